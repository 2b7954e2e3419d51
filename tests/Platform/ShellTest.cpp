#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Process.h"
#include "Platform/SystemPlatformLinux.h"
#include "Platform/SystemUtils.h"
#include "Platform/Trash.h"
#include "PlatformTestSupport.h"

namespace {

// File names a document or a user may bring along.
const char* const kHostileNames[] = {
    "with space.pdf", "it's \"quoted\".pdf", "$(touch pwned).pdf", "line\nbreak.pdf", "semi;colon&amp.pdf",
};

// Whether the process is still a child of ours, running or a zombie nobody reaped.
bool StillOurChild(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent == ::getpid();
}

class ShellTest : public ::testing::Test {
 protected:
  // An opener counts as started only once its wait is over: the fakes, which end at once, give their
  // verdict within it however busy the machine is.
  ShellTest() { platform_.SetOpenerWait(std::chrono::milliseconds(kHangGuardMs)); }

  TScratchDir dir_;
  TFakePrograms fakes_{dir_ / "bin"};
  TSystemPlatformLinux platform_;
};

TEST_F(ShellTest, OpenURIPassesHostileNamesAsOneArgument) {
  fakes_.Add("xdg-open");
  for (const char* name : kHostileNames) {
    const std::string file = (dir_ / name).string();
    WriteBytes(file, "x");
    EXPECT_EQ(platform_.OpenURI(file), TOpenURIError::oeSuccess) << name;
    EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{file}) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));

  EXPECT_EQ(platform_.OpenURI("https://example.org/a b?c=$(id)"), TOpenURIError::oeSuccess);
  EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{"https://example.org/a b?c=$(id)"});
}

TEST_F(ShellTest, OpenURIRefusalsAndErrors) {
  fakes_.Add("xdg-open");
  WriteBytes(dir_ / "-rf", "x");
  EXPECT_EQ(platform_.OpenURI("-rf"), TOpenURIError::oeAccessDenied);
  EXPECT_EQ(platform_.OpenURI("--help"), TOpenURIError::oeAccessDenied);
  EXPECT_EQ(platform_.OpenURI((dir_ / "missing.pdf").string()), TOpenURIError::oeNotFound);
  EXPECT_EQ(platform_.OpenURI(""), TOpenURIError::oeNotFound);
  EXPECT_FALSE(fakes_.Args("xdg-open")) << "the opener must not have run";
}

// The opener's exit status is its verdict: one that fails at once (no program for the kind, no
// browser) is a failure of the open.
TEST_F(ShellTest, AnOpenerThatFailsIsAFailedOpen) {
  const std::string file = (dir_ / "doc.unknownkind").string();
  WriteBytes(file, "x");
  for (const auto& [exitCode, expected] :
       std::vector<std::pair<int, TOpenURIError>>{{0, TOpenURIError::oeSuccess},
                                                  {2, TOpenURIError::oeNotFound},
                                                  {3, TOpenURIError::oeUnknown},
                                                  {4, TOpenURIError::oeUnknown}}) {
    fakes_.Add("xdg-open", exitCode);
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform_.OpenURI(file), expected) << exitCode;
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("konnte nicht geöffnet werden") != std::string::npos, exitCode != 0) << errors;
    EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{file});
  }
  EXPECT_EQ(OpenURIErrorText(TOpenURIError::oeUnknown), "Kein Programm konnte die Datei öffnen");
}

// The opener often runs the document's program in its own foreground: one still running after the
// wait counts as success, it is reaped when it ends (no zombie), and its late failure, however late,
// is reported to the caller and on standard error.
TEST_F(ShellTest, TheOpenerRunsDetached) {
  const std::string file = (dir_ / "doc.unknownkind").string();
  WriteBytes(file, "x");
  // The fake openers run until the test lets them end, then fail as one without a viewer does.
  const std::filesystem::path gate = dir_ / "gate";
  fakes_.Add("xdg-open", 3, "while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done");
  platform_.SetOpenerWait(std::chrono::milliseconds(200));
  testing::internal::CaptureStderr();
  const TProcessResult started = OpenWithDesktop(file);
  std::mutex lock;
  std::vector<TOpenURIError> lateFailures;
  EXPECT_EQ(platform_.OpenURI(file,
                              [&](TOpenURIError error) {
                                std::lock_guard guard(lock);
                                lateFailures.push_back(error);
                              }),
            TOpenURIError::oeSuccess);
  ASSERT_TRUE(started.Started());
  EXPECT_FALSE(started.finished);
  EXPECT_TRUE(StillOurChild(started.pid));
  WriteBytes(gate, "");

  // The openers end now and are reaped then: their process entries go away.
  bool reaped = false;
  for (int i = 0; i < 3000 && !reaped; ++i) {
    reaped = !StillOurChild(started.pid);
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(reaped) << "the opener was left a zombie";
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard guard(lock);
      if (!lateFailures.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(lateFailures, std::vector<TOpenURIError>{TOpenURIError::oeUnknown});
  }
  EXPECT_EQ(fakes_.Args("xdg-open"), std::vector<std::string>{file});
  // The failure is written before the process is reaped.
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("\"" + file + "\" konnte nicht geöffnet werden (Exit-Code 3)"), std::string::npos)
      << errors;
}

TEST_F(ShellTest, UntrustedURIsOpenOnlyWebAndMailAddresses) {
  fakes_.Add("xdg-open");
  for (const char* uri :
       {"http://example.org/", "HTTPS://example.org/x", "mailto:a@example.org?subject=Hi"}) {
    EXPECT_EQ(platform_.OpenUntrustedURI(uri), TOpenURIError::oeSuccess) << uri;
    EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{uri});
  }
  WriteBytes(dir_ / "evil.desktop", "x");
  const std::vector<std::string> refused{"file:///etc/passwd",
                                         "javascript:alert(1)",
                                         (dir_ / "evil.desktop").string(),
                                         "smb://host/share",
                                         "-http://x",
                                         "http://x/\n--help",
                                         ""};
  for (const auto& uri : refused)
    EXPECT_EQ(platform_.OpenUntrustedURI(uri), TOpenURIError::oeAccessDenied) << uri;
  EXPECT_FALSE(fakes_.Args("xdg-open"));
}

// The folder's opener answers as OpenURI's does: a missing folder, an opener that fails.
TEST_F(ShellTest, ShowDirectoryOpensTheFolder) {
  fakes_.Add("xdg-open");
  EXPECT_EQ(platform_.ShowDirectoryForFile((dir_ / "a b/file.pdf").string()), TOpenURIError::oeNotFound);
  EXPECT_FALSE(fakes_.Args("xdg-open")) << "a missing folder is not handed on";
  std::filesystem::create_directories(dir_ / "a b");
  EXPECT_EQ(platform_.ShowDirectoryForFile((dir_ / "a b/file.pdf").string()), TOpenURIError::oeSuccess);
  EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{(dir_ / "a b/").string()});
  fakes_.Add("xdg-open", 3);
  EXPECT_EQ(platform_.ShowDirectoryForFile((dir_ / "a b/file.pdf").string()), TOpenURIError::oeUnknown);
}

TEST_F(ShellTest, ShellOpenFileStartsTheProgramInTheFilesFolder) {
  fakes_.Add("viewer", 0, "pwd > '" + (dir_ / "viewer.cwd").string() + "'");
  fakes_.Add("xdg-open");
  std::filesystem::create_directories(dir_ / "docs");
  for (const char* name : kHostileNames) {
    const std::string file = (dir_ / "docs" / name).string();
    WriteBytes(file, "x");
    ASSERT_TRUE(ShellOpenFile(file, "viewer")) << name;
    EXPECT_EQ(fakes_.WaitForArgs("viewer"), std::vector<std::string>{file}) << name;
    std::filesystem::remove(fakes_.Folder() / "viewer.args");
    ASSERT_TRUE(ShellOpenFile(file, "")) << name;
    EXPECT_EQ(fakes_.TakeArgs("xdg-open"), std::vector<std::string>{file}) << name;
  }
  std::ifstream cwd(dir_ / "viewer.cwd");
  std::string folder;
  std::getline(cwd, folder);
  EXPECT_EQ(folder, (dir_ / "docs").string());

  EXPECT_FALSE(ShellOpenFile("-x.pdf", "viewer"));
  EXPECT_FALSE(ShellOpenFile("--version", ""));
  EXPECT_FALSE(ShellOpenFile((dir_ / "x").string(), "no-such-program-here"));
}

TEST_F(ShellTest, AssociatedAppNameFromTheMimeDatabaseAndDesktopEntry) {
  TPrivateHome home(dir_.Path());
  fakes_.Add("xdg-mime", 0,
             "case \"$2\" in filetype) echo application/pdf ;; default) echo viewer.desktop ;; esac");
  std::filesystem::create_directories(home.Data() / "applications");
  WriteBytes(home.Data() / "applications/viewer.desktop",
             "[Desktop Entry]\nType=Application\nName[de]=Betrachter\nName=Document Viewer\n[Action "
             "x]\nName=Other\n");
  const std::string file = (dir_ / "it's $(x).pdf").string();
  WriteBytes(file, "%PDF-1.4");
  EXPECT_EQ(platform_.GetAssociatedAppFriendlyName(file), "Document Viewer");
  EXPECT_EQ(fakes_.Args("xdg-mime"), (std::vector<std::string>{"query", "default", "application/pdf"}));
  EXPECT_EQ(platform_.GetAssociatedAppFriendlyName("-x.pdf"), "");
  fakes_.Add("xdg-mime", 0, "echo");
  EXPECT_EQ(platform_.GetAssociatedAppFriendlyName(file), "");
}

TEST(Trash, OwnTrashRecordsTheOriginalPath) {
  TScratchDir dir;
  TPrivateHome home(dir.Path());
  for (const char* name : {"with space.txt", "line\nbreak%.txt"}) {
    const auto file = dir / name;
    WriteBytes(file, "content");
    ASSERT_TRUE(MoveToHomeTrash(file.string())) << name;
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto trash = home.Data() / "Trash";
    EXPECT_EQ(ReadBytes(trash / "files" / name).size(), 7u);
    const auto info = ReadBytes(trash / "info" / (std::string(name) + ".trashinfo"));
    const std::string text(info.begin(), info.end());
    EXPECT_EQ(text.rfind("[Trash Info]\nPath=" + EncodeTrashPath(file.string()) + "\nDeletionDate=", 0), 0u)
        << text;
  }
  EXPECT_EQ(EncodeTrashPath("/a b/line\n%.txt"), "/a%20b/line%0A%25.txt");

  // The same name again takes the next free name; the first item stays.
  WriteBytes(dir / "with space.txt", "second");
  ASSERT_TRUE(MoveToHomeTrash((dir / "with space.txt").string()));
  EXPECT_EQ(ReadBytes(home.Data() / "Trash/files/with space.txt").size(), 7u);
  EXPECT_EQ(ReadBytes(home.Data() / "Trash/files/with space.txt.2").size(), 6u);
  EXPECT_TRUE(std::filesystem::exists(home.Data() / "Trash/info/with space.txt.2.trashinfo"));
  EXPECT_FALSE(MoveToHomeTrash((dir / "missing").string()));
}

// The record of a trash entry: its Path line.
std::string RecordedPath(const std::string& record) {
  const std::string text = ReadFileText(record);
  const size_t at = text.find("\nPath=");
  return at == std::string::npos ? std::string() : text.substr(at + 6, text.find('\n', at + 6) - at - 6);
}

// Keeps the file at the path in a trash while it keeps its name (KeepInTrash); false with the reason.
bool Keep(const std::filesystem::path& file, TTrashEntry& entry, std::string& reason) {
  const int folder = ::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  const bool kept = KeepInTrash(folder, file.filename().string(), info.st_dev, info.st_ino, entry, reason);
  ::close(folder);
  return kept;
}

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A file about to be replaced goes to the trash under its own name while it keeps that name: as a second
// link in the trash of its own file system (the home trash where that is on it, else the file system's
// own, made when missing), else as a copy in the home trash; where no trash takes it, every trash tried
// is named. Taken out again, only the file under its own name stays.
TEST(Trash, AFileAboutToBeReplacedGoesToATrashOfItsOwnName) {
  TScratchDir dir;
  {
    TPrivateHome home(dir.Path());
    WriteBytes(dir / "report.pdf", "replaced");
    TTrashEntry entry;
    std::string reason;
    ASSERT_TRUE(Keep(dir / "report.pdf", entry, reason)) << reason;
    EXPECT_EQ(entry.File, (home.Data() / "Trash/files/report.pdf").string());
    EXPECT_EQ(InodeOf(entry.File), InodeOf((dir / "report.pdf").string()));
    EXPECT_EQ(RecordedPath(entry.Record), EncodeTrashPath((dir / "report.pdf").string()));
    RemoveFromTrash(entry);
    EXPECT_FALSE(std::filesystem::exists(entry.File) || std::filesystem::exists(entry.Record));
    EXPECT_EQ(ReadFileText(dir / "report.pdf"), "replaced");
  }

  // A tmpfs, and the home on a file system of its own.
  std::string why;
  const std::optional<bool> passed = InPrivateMounts(
      [&] {
        const std::filesystem::path disk = dir / "disk", homeFs = dir / "homefs";
        MountTmpfs(homeFs);
        TScopedEnv data("XDG_DATA_HOME", (homeFs / "data").string());
        const std::filesystem::path homeTrash = homeFs / "data/Trash";
        const std::string uid = std::to_string(::getuid());
        struct TCase {
          const char* name;
          std::function<void()> prepare;
          std::string trash;  // below the disk's top, "home" for the home trash, "" for none
        };
        const std::vector<TCase> cases = {
            {"the file system's trash is made", [] {}, ".Trash-" + uid},
            {"a shared trash with the sticky bit", [&] { ::mkdir((disk / ".Trash").c_str(), 01777); },
             ".Trash/" + uid},
            {"a shared trash without it is not used", [&] { ::mkdir((disk / ".Trash").c_str(), 0777); },
             ".Trash-" + uid},
            {"no trash there: the home's", [&] { WriteBytes(disk / (".Trash-" + uid), ""); }, "home"},
            {"no trash at all",
             [&] {
               WriteBytes(disk / (".Trash-" + uid), "");
               std::filesystem::create_directories(homeTrash);
               WriteBytes(homeTrash / "info", "");
             },
             ""},
        };
        for (const TCase& test : cases) {
          SCOPED_TRACE(test.name);
          std::filesystem::remove_all(homeFs / "data");
          MountTmpfs(disk);
          test.prepare();
          const std::filesystem::path file = disk / "sub dir/out.pdf";
          std::filesystem::create_directories(file.parent_path());
          WriteBytes(file, "old output");
          TTrashEntry entry;
          std::string reason;
          const bool kept = Keep(file, entry, reason);
          EXPECT_EQ(ReadFileText(file), "old output");
          if (test.trash.empty()) {
            EXPECT_FALSE(kept);
            EXPECT_NE(reason.find((disk / (".Trash-" + uid)).string()), std::string::npos) << reason;
            EXPECT_NE(reason.find(homeTrash.string()), std::string::npos) << reason;
          } else if (test.trash == "home") {
            ASSERT_TRUE(kept) << reason;
            EXPECT_EQ(entry.File, (homeTrash / "files/out.pdf").string());
            EXPECT_NE(InodeOf(entry.File), InodeOf(file.string()));
            EXPECT_EQ(ReadFileText(entry.File), "old output");
            EXPECT_EQ(RecordedPath(entry.Record), EncodeTrashPath(file.string()));
          } else {
            ASSERT_TRUE(kept) << reason;
            EXPECT_EQ(entry.File, (disk / test.trash / "files/out.pdf").string());
            EXPECT_EQ(InodeOf(entry.File), InodeOf(file.string()));
            EXPECT_EQ(RecordedPath(entry.Record), "sub%20dir/out.pdf");
            struct stat trash {};
            ASSERT_EQ(::lstat((disk / test.trash).c_str(), &trash), 0);
            EXPECT_EQ(trash.st_mode & 07777, 0700u);
          }
          if (kept) {
            RemoveFromTrash(entry);
            EXPECT_FALSE(std::filesystem::exists(entry.File) || std::filesystem::exists(entry.Record));
          }
          ::umount2(disk.c_str(), MNT_DETACH);
        }
      },
      why);
  if (!passed) KV_SKIP_MISSING() << why;
  EXPECT_TRUE(*passed);
}

// Run by the case below under the shim (no hard links, so the file is copied into the home trash) with
// the process killed as the copy's file is created; skipped elsewhere.
TEST(TrashKilledDuringCopy, KeepsTheFile) {
  const char* file = std::getenv("KV_TRASH_KEEP");
  if (!file) GTEST_SKIP() << "run under the shim by the case below";
  TTrashEntry entry;
  std::string reason;
  Keep(file, entry, reason);
  ADD_FAILURE() << "not killed during the copy: " << reason;
}

// Killed while it copies a file into the home trash, a run leaves no record that names an item that is
// not there; the next run removes what the killed ones left (their reservations, their copies' files,
// a record an earlier version wrote before its item came) and keeps the file. A record another program
// wrote a moment ago stays.
TEST(Trash, AKillDuringTheCopyLeavesNoRecordWithoutItsFile) {
  namespace fs = std::filesystem;
  TScratchDir dir;
  TPrivateHome home(dir.Path());
  WriteBytes(dir / "report.pdf", "replaced");
  const fs::path trash = home.Data() / "Trash";
  fs::create_directories(trash / "files");
  fs::create_directories(trash / "info");
  const std::string record = "[Trash Info]\nPath=/elsewhere/x.pdf\nDeletionDate=2024-01-01T00:00:00\n";
  WriteBytes(trash / "info/old.pdf.trashinfo", record);
  fs::last_write_time(trash / "info/old.pdf.trashinfo",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  WriteBytes(trash / "info/coming.pdf.trashinfo", record);
  // The child runs the one case whichever shard of the cases this process runs.
  const char* asan = std::getenv("ASAN_OPTIONS");
  constexpr int kKills = 3;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(kill);
    std::string out;
    RunProgram({"sh", "-c", "\"$@\" >/dev/null; echo status $?", "sh", "env", "-u", "GTEST_TOTAL_SHARDS",
                "-u", "GTEST_SHARD_INDEX", "LD_PRELOAD=" KV_NO_HARD_LINKS_SHIM,
                "KV_KILL_ON_CREATE_IN=" + fs::canonical(trash / "files").string(),
                "KV_TRASH_KEEP=" + (dir / "report.pdf").string(),
                std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0",
                fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=TrashKilledDuringCopy.*"},
               &out);
    EXPECT_EQ(out, "status 137\n");
    for (const auto& entry : fs::directory_iterator(trash / "info")) {
      const std::string name = entry.path().filename().string();
      if (fs::file_size(entry.path()) == 0 || name == "old.pdf.trashinfo" || name == "coming.pdf.trashinfo")
        continue;
      EXPECT_TRUE(fs::exists(trash / "files" / name.substr(0, name.size() - 10))) << name;
    }
  }
  EXPECT_EQ(ReadFileText(dir / "report.pdf"), "replaced");
  TTrashEntry entry;
  std::string reason;
  ASSERT_TRUE(Keep(dir / "report.pdf", entry, reason)) << reason;
  EXPECT_EQ(entry.File, (trash / "files/report.pdf").string());
  std::set<std::string> records, files;
  for (const auto& item : fs::directory_iterator(trash / "info"))
    records.insert(item.path().filename().string());
  for (const auto& item : fs::directory_iterator(trash / "files"))
    files.insert(item.path().filename().string());
  EXPECT_EQ(records, (std::set<std::string>{"report.pdf.trashinfo", "coming.pdf.trashinfo"}));
  EXPECT_EQ(files, std::set<std::string>{"report.pdf"});
  EXPECT_EQ(RecordedPath(entry.Record), EncodeTrashPath((dir / "report.pdf").string()));
}

TEST(Trash, DeleteToRecycleBinUsesThePrivateTrash) {
  TScratchDir dir;
  TPrivateHome home(dir.Path());
  std::filesystem::create_directories(dir / "folder to delete/inner");
  WriteBytes(dir / "folder to delete/inner/f.txt", "x");
  WriteBytes(dir / "-dash.txt", "x");
  ASSERT_TRUE(DeleteToRecycleBin((dir / "folder to delete").string(), false));
  EXPECT_FALSE(std::filesystem::exists(dir / "folder to delete"));
  EXPECT_TRUE(std::filesystem::exists(home.Data() / "Trash/files/folder to delete/inner/f.txt"));
  // A name with a leading "-" is passed as a path, never as an option.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  const bool dashed = DeleteToRecycleBin("-dash.txt", false);
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(dashed);
  EXPECT_TRUE(std::filesystem::exists(home.Data() / "Trash/files/-dash.txt"));
  EXPECT_FALSE(DeleteToRecycleBin((dir / "missing").string(), false));
}

}  // namespace
