// A run's private folder: gone when a signal the program can handle ends it, left by a killed program
// for the next start, which removes it and leaves the folders of runs that go on alone.
#include "Common/LockedFolders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/RemoveOnSignal.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(RunFolderTest, SignalTakesTheFolderAlongAndAKilledRunsGoesAtTheNextStart) {
  struct TCase {
    int signal;
    bool left;
  };
  for (const TCase test :
       {TCase{SIGTERM, false}, TCase{SIGHUP, false}, TCase{SIGINT, false}, TCase{SIGKILL, true}}) {
    SCOPED_TRACE(strsignal(test.signal));
    TScratchDir root;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
      for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT})
        ::signal(signalNumber, SIG_DFL);
      InstallRemoveOnSignal();
      TRunFolder folder(root.Path(), "convert-" + std::to_string(::getpid()) + "-");
      if (folder.Path().empty()) ::_exit(1);
      // Converted documents, and what their conversion extracted a few levels down.
      WriteBytes(folder.Path() / "1.pdf", "%PDF-1.4 converted");
      fs::create_directories(folder.Path() / "pages" / "images");
      WriteBytes(folder.Path() / "pages" / "images" / "2.png", "png");
      fs::create_symlink(root.Path(), folder.Path() / "pages" / "link");
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      for (;;)
        ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the run never made its folder";
    ::close(ready[0]);
    ASSERT_EQ(NamesIn(root.Path()).size(), 1u);
    ::kill(run, test.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == test.signal) << status;
    EXPECT_EQ(NamesIn(root.Path()).size(), test.left ? 1u : 0u);

    // The next start, while another run goes on.
    TRunFolder live(root.Path(), "convert-" + std::to_string(::getpid()) + "-");
    ASSERT_FALSE(live.Path().empty()) << live.Error();
    WriteBytes(live.Path() / "1.pdf", "%PDF-1.4 converted");
    EXPECT_EQ(RemoveAbandonedFolders(root.Path(), "convert-"), test.left ? 1 : 0);
    EXPECT_EQ(NamesIn(root.Path()), std::vector<std::string>{live.Path().filename().string()});
    EXPECT_TRUE(fs::exists(live.Path() / "1.pdf"));
  }
}

}  // namespace
