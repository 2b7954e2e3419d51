#include "Common/TempFileManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace {

// Points TMPDIR at a scratch folder for one test.
class TempFileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    ::setenv("TMPDIR", dir_.Path().c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  std::filesystem::path PrivateFolder() const { return dir_.Path() / PrivateTempFolderName(); }

  TScratchDir dir_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(TempFileManagerTest, CreatesPrivateFolderAndUniqueEmptyFiles) {
  TTempFileManager manager;
  EXPECT_EQ(manager.TempPath(), PrivateFolder().string() + "/");
  struct stat info {};
  ASSERT_EQ(::stat(PrivateFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const auto a = manager.CreateTempFile();
  const auto b = manager.CreateTempFile();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), PrivateFolder());
  EXPECT_EQ(a.filename().string().front(), '~');
  EXPECT_EQ(std::filesystem::file_size(a), 0u);
  ASSERT_EQ(::stat(a.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "files are private to the user";
}

TEST_F(TempFileManagerTest, ManagersShareFolderAndDeleteOnlyTheirOwnFiles) {
  auto first = std::make_unique<TTempFileManager>();
  auto second = std::make_unique<TTempFileManager>();
  const auto mine = first->CreateTempFile();
  const auto theirs = second->CreateTempFile();
  first->Clear();
  EXPECT_FALSE(std::filesystem::exists(mine));
  EXPECT_TRUE(std::filesystem::exists(theirs));
  first.reset();
  EXPECT_TRUE(std::filesystem::exists(PrivateFolder())) << "still holds the second manager's file";
  second.reset();
  EXPECT_FALSE(std::filesystem::exists(PrivateFolder()));
  EXPECT_TRUE(std::filesystem::exists(dir_.Path())) << "the temp root itself is never removed";
}

TEST_F(TempFileManagerTest, ManagersComingAndGoingAtOnceAllCreateTheirFiles) {
  // Every manager removes the shared folder when it leaves it empty; one that creates a file just
  // then must make the folder again rather than fail (parallel saves of several processes).
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 1500; ++i) {
        TTempFileManager manager;
        if (manager.CreateTempFile().empty()) ++failures;
      }
    });
  for (std::thread& worker : workers)
    worker.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(TempFileManagerTest, ClearSkipsFilesAlreadyGoneAndEmptiesList) {
  TTempFileManager manager;
  const auto gone = manager.CreateTempFile();
  const auto kept = manager.CreateTempFile();
  std::filesystem::remove(gone);
  manager.Clear();
  EXPECT_TRUE(manager.Files().empty());
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST_F(TempFileManagerTest, FilesOutliveManagerWhenAsked) {
  std::filesystem::path kept;
  {
    TTempFileManager manager;
    manager.SetDeleteFilesOnDestroy(false);
    kept = manager.CreateTempFile();
  }
  EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST_F(TempFileManagerTest, PlantedSymlinkIsNotUsedAndNotFollowed) {
  TScratchDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.Path(), PrivateFolder());
  TTempFileManager manager;
  EXPECT_EQ(manager.TempPath(), dir_.Path().string() + "/") << "falls back to the temp folder itself";
  const auto file = manager.CreateTempFile();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.parent_path(), dir_.Path());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
}

// As any user: root writes into any folder.
TEST_F(TempFileManagerTest, UnwritableTempFolderGivesEmptyName) {
  std::filesystem::permissions(dir_.Path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const TAsOtherUser user;
  TTempFileManager manager;
  EXPECT_TRUE(manager.CreateTempFile().empty());
}

TEST_F(TempFileManagerTest, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) KV_SKIP_MISSING() << "root, to give a folder to another user";
  std::filesystem::create_directory(PrivateFolder());
  ASSERT_EQ(::chown(PrivateFolder().c_str(), 65534, 65534), 0);
  TTempFileManager manager;
  EXPECT_EQ(manager.TempPath(), dir_.Path().string() + "/");
  const auto file = manager.CreateTempFile();
  EXPECT_EQ(file.parent_path(), dir_.Path());
}

// The names in a folder, sorted, but the locks of the runs that made files there.
std::vector<std::string> TempNamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (!IsRunLockName(entry.path().filename().string())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A program ended by a signal takes along the files its managers hold, as many as there are (a join of
// many converted documents), those made straight in the temp folder too. A file that a manager handed
// over, or whose name another file took after its manager deleted it, is not its to take. A file without
// a name is never seen at all.
TEST_F(TempFileManagerTest, ASignalTakesAlongWhatTheManagersHoldAndNothingElse) {
  const int status = StatusOfChildEndedBySignal(
      SIGTERM,
      [&] {
        static TTempFileManager many;
        for (int i = 0; i < 100; ++i)
          if (many.CreateTempFile().empty()) throw std::runtime_error("no file");
        const std::filesystem::path removed = many.CreateTempFile();
        if (!many.Remove(removed) || std::filesystem::exists(removed))
          throw std::runtime_error("not removed");
        WriteBytes(removed, "another's");
        {
          TTempFileManager owner;
          owner.SetDeleteFilesOnDestroy(false);
          WriteBytes(owner.CreateTempFile(), "handed over");
        }
        static TTempFileManager system(TTempFolder::System, "tmp");
        if (system.CreateTempFile().parent_path() != dir_.Path()) throw std::runtime_error("not in TMPDIR");
        static const int unnamed = many.CreateUnnamedTempFile();
        if (unnamed < 0 || ::write(unnamed, "x", 1) != 1) throw std::runtime_error("no unnamed file");
      },
      [&] {
        // Midway: the hundred files, the one handed over and another's; none for the unnamed file.
        EXPECT_EQ(TempNamesIn(PrivateFolder()).size(), 102u);
        EXPECT_EQ(TempNamesIn(dir_.Path()).size(), 2u);
      });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::vector<std::string> left;
  for (const std::string& name : TempNamesIn(PrivateFolder()))
    left.push_back(ReadFileText(PrivateFolder() / name));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"another's", "handed over"}));
  EXPECT_EQ(TempNamesIn(dir_.Path()), std::vector<std::string>{PrivateTempFolderName()});
}

// An unnamed file is a file like another while it is open, and private; it never shows in the folder.
TEST_F(TempFileManagerTest, UnnamedFilesHaveNoNameAndArePrivate) {
  TTempFileManager manager;
  const int fd = manager.CreateUnnamedTempFile();
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  EXPECT_EQ(info.st_nlink, 0u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::pwrite(fd, "data", 4, 0), 4);
  char back[4] = {};
  EXPECT_EQ(::pread(fd, back, 4, 0), 4);
  EXPECT_EQ(std::string(back, 4), "data");
  EXPECT_TRUE(TempNamesIn(PrivateFolder()).empty());
  ::close(fd);
}

}  // namespace

// The files of a run that was killed (nothing of the run took them along) are removed at the next
// start; those of runs that live, this one and another, stay, and so does a file of the folder that no
// run of ours named.
TEST_F(TempFileManagerTest, FilesOfEndedRunsGoAtTheNextStart) {
  TTempFileManager own;
  own.SetDeleteFilesOnDestroy(false);
  const std::filesystem::path ownFile = own.CreateTempFile();
  ASSERT_FALSE(ownFile.empty());
  // A child that made a file and was killed, and one that made a file and still runs.
  int ready[2][2];
  pid_t children[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::pipe(ready[i]), 0);
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      TTempFileManager manager;
      manager.SetDeleteFilesOnDestroy(false);
      const bool made = !manager.CreateTempFile().empty();
      (void)!::write(ready[i][1], made ? "y" : "n", 1);
      for (;;)
        ::pause();
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[i][0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
  }
  ::kill(children[0], SIGKILL);
  ASSERT_EQ(::waitpid(children[0], nullptr, 0), children[0]);
  WriteBytes(PrivateFolder() / "notes.txt", "not a run's");
  ASSERT_EQ(TempNamesIn(PrivateFolder()).size(), 4u);
  EXPECT_EQ(TTempFileManager::RemoveFilesOfEndedRuns(), 1);
  const std::string killedMark = "r" + std::to_string(children[0]) + "-";
  const std::string liveMark = "r" + std::to_string(children[1]) + "-";
  // The live run keeps its file and its lock; of the killed one neither stays.
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PrivateFolder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(killedMark), std::string::npos) << name << " of the killed run stayed";
    live += name.find(liveMark) != std::string::npos;
  }
  EXPECT_EQ(live, 2);
  EXPECT_TRUE(std::filesystem::exists(ownFile));
  EXPECT_TRUE(std::filesystem::exists(PrivateFolder() / "notes.txt"));
  ::kill(children[1], SIGKILL);
  ASSERT_EQ(::waitpid(children[1], nullptr, 0), children[1]);
  for (auto& pipe : ready) {
    ::close(pipe[0]);
    ::close(pipe[1]);
  }
  std::filesystem::remove(ownFile);
}
