// Atomic replacement: whatever happens while the new content is written, the target is either the old
// file byte for byte or the complete new one, and no temporary file is left behind.
#include "Common/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "support/LinkPlanter.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = "old content\n";

size_t FilesIn(const fs::path& folder) {
  return size_t(std::distance(fs::directory_iterator(folder), {}));
}

// Writes part of the new content and then fails or drops it, in each of the ways a writer can.
TEST(AtomicFileTest, AbandonedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
  TScratchDir dir;
  const fs::path target = dir / "data.bin";
  WriteBytes(target, kOld);

  EXPECT_THROW(WriteFileAtomically(target,
                                   [](TStream& file) -> bool {
                                     file.WriteString("half of the new cont");
                                     throw std::runtime_error("disk gone");
                                   }),
               std::runtime_error);
  EXPECT_EQ(ReadFileText(target), kOld);
  EXPECT_EQ(FilesIn(dir.Path()), 1u);

  EXPECT_FALSE(WriteFileAtomically(target, [](TStream& file) {
    file.WriteString("aborted by the user");
    return false;
  }));
  EXPECT_EQ(ReadFileText(target), kOld);
  EXPECT_EQ(FilesIn(dir.Path()), 1u);

  // A target its owner may not write is meant to stay as it is.
  fs::permissions(target, fs::perms::owner_read);
  bool called = false;
  EXPECT_THROW(WriteFileAtomically(target,
                                   [&](TStream&) {
                                     called = true;
                                     return true;
                                   }),
               EFCreateError);
  EXPECT_FALSE(called);
  EXPECT_EQ(ReadFileText(target), kOld);
  EXPECT_EQ(FilesIn(dir.Path()), 1u);

  EXPECT_THROW(WriteFileAtomically(dir / "missing" / "data.bin", [](TStream&) { return true; }),
               EFCreateError);
  EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

// The sync may start before the last checks of the new file: the commit then waits for it, and a file
// given up after it started goes as any other.
TEST(AtomicFileTest, ASyncStartedBeforeTheCommitEndsWithItOrWithTheDrop) {
  TScratchDir dir;
  const fs::path target = dir / "data.bin";
  WriteBytes(target, kOld);
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "given up");
    {
      TAtomicFile file(target);
      file.Stream().WriteString("new content\n");
      file.BeginSync();
      file.BeginSync();  // once is enough
      EXPECT_EQ(ReadFileText(target), kOld);
      if (commit) file.Commit();
    }
    EXPECT_EQ(ReadFileText(target), commit ? "new content\n" : kOld);
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
    WriteBytes(target, kOld);
  }
}

TEST(AtomicFileTest, ReplacementKeepsTheModeAndTheSymbolicLink) {
  TScratchDir dir;
  const fs::path real = dir / "real.bin";
  WriteBytes(real, kOld);
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(real, mode, fs::perm_options::replace);
  fs::create_symlink("real.bin", dir / "link.bin");

  EXPECT_TRUE(WriteFileAtomically(dir / "link.bin", [](TStream& file) {
    file.WriteString("new content");
    return true;
  }));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.bin")));
  EXPECT_EQ(ReadFileText(real), "new content");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask, mode);
  EXPECT_EQ(FilesIn(dir.Path()), 2u);

  // Not following links: the link itself is replaced by the new file; what it named stays as it was.
  TAtomicWriteOptions options;
  options.FollowLink = false;
  EXPECT_TRUE(WriteFileAtomically(
      dir / "link.bin",
      [](TStream& file) {
        file.WriteString("own file");
        return true;
      },
      options));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "link.bin")));
  EXPECT_EQ(ReadFileText(dir / "link.bin"), "own file");
  EXPECT_EQ(ReadFileText(real), "new content");
}

// In a folder others may write to, another user replaces the temporary file with a link to a private
// file, again and again, while the target is written over and over. Every write either puts its content
// in place as a file of its own with the old target's mode, or fails naming the target; the private file
// keeps its mode and content throughout, and what the writer leaves behind is only the other user's. A
// file that has its temporary name while it is written gets swapped often; one that has a name only for
// the moment before its rename seldom is.
TEST(AtomicFileTest, LinkSwappedForTheTemporaryFileIsNeverFollowed) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named while written" : "unnamed while written");
    TScratchDir dir;
    const fs::path secret = dir / "secret";
    WriteBytes(secret, "secret");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    const fs::path target = shared / "out.pdf";
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    TAtomicWriteOptions options;
    options.FollowLink = false;
    options.NamedTemporary = named;
    TLinkPlanter planter(shared, ".out.pdf.", secret);
    int placed = 0, refused = 0;
    for (int round = 0; round < 2000 && (round < 40 || placed == 0 || (named && refused == 0)); ++round) {
      // The old target as it was before each write (a failed write may have lost it).
      fs::remove(target);
      WriteBytes(target, "old");
      fs::permissions(target, mode, fs::perm_options::replace);
      const std::string content = "%PDF-1.4 round " + std::to_string(round) + std::string(64 * 1024, 'x');
      try {
        WriteFileAtomically(target, content, options);
        ++placed;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_TRUE(ReadFileText(target) == content) << "round " << round;
        EXPECT_EQ(fs::symlink_status(target).permissions() & fs::perms::mask, mode);
      } catch (const EAtomicWriteError& failure) {
        ++refused;
        EXPECT_NE(failure.Message().find(target.string()), std::string::npos) << failure.Message();
      }
      ASSERT_EQ(fs::status(secret).permissions() & fs::perms::mask,
                fs::perms::owner_read | fs::perms::owner_write);
      ASSERT_EQ(ReadFileText(secret), "secret");
    }
    planter.Stop();
    EXPECT_GT(placed, 0);
    if (named) {
      EXPECT_GT(refused, 0);
    }
    EXPECT_GE(planter.Swaps(), refused);
    for (const auto& entry : fs::directory_iterator(shared))
      if (entry.path() != target) {
        EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path();
      }
  }
}

// Ended in the middle of a write, a writer leaves nothing in the folder. Its new file has no name yet;
// where it has one (on file systems without unnamed files), a signal the program handles takes it
// along, and what SIGKILL leaves is removed by the next write of the same target.
TEST(AtomicFileTest, WriterEndedMidwayLeavesNothingBehind) {
  struct TCase {
    bool named;
    int signal;
  };
  for (const TCase test : {TCase{false, SIGKILL}, TCase{true, SIGTERM}, TCase{true, SIGKILL}}) {
    SCOPED_TRACE(std::string(test.named ? "named" : "unnamed") + " while written, " + strsignal(test.signal));
    TScratchDir dir;
    const fs::path target = dir / "big.pdf";
    WriteBytes(target, kOld);
    TAtomicWriteOptions options;
    options.NamedTemporary = test.named;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::signal(SIGTERM, SIG_DFL);
      InstallRemoveOnSignal();
      TAtomicFile file(target, options);
      file.Stream().WriteString(std::string(4 << 20, 'x'));
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      for (;;)
        ::pause();  // the end of the write never comes: only the signal
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer never got midway";
    ::close(ready[0]);
    // Midway, only a named file is to be seen.
    EXPECT_EQ(FilesIn(dir.Path()), test.named ? 2u : 1u);
    ::kill(writer, test.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == test.signal) << status;
    EXPECT_EQ(ReadFileText(target), kOld);
    EXPECT_EQ(FilesIn(dir.Path()), test.named && test.signal == SIGKILL ? 2u : 1u);
    EXPECT_TRUE(WriteFileAtomically(target, "new", options));
    EXPECT_EQ(ReadFileText(target), "new");
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
  }
}

// A replaced file kept by the caller: the caller keeps it while it still has the target's name, and
// only then does the new file take the name. When the caller refuses, the old file stays and the new one
// goes; a name that changed hands while the caller kept the file is looked at again, and what was kept
// of the file no longer there is taken back. Nothing else is left behind.
TEST(AtomicFileTest, AReplacedFileIsKeptBeforeTheNewOneTakesItsName) {
  struct TCase {
    const char* name;
    bool named;
    bool oldThere;
    bool refuse;
    bool swapped;  // another writer puts a file of its own at the name while the first one is kept
  };
  for (const TCase test :
       {TCase{"kept", false, true, false, false}, TCase{"named, kept", true, true, false, false},
        TCase{"refused", false, true, true, false}, TCase{"named, refused", true, true, true, false},
        TCase{"swapped meanwhile", false, true, false, true},
        TCase{"nothing to replace", false, false, false, false}}) {
    SCOPED_TRACE(test.name);
    TScratchDir dir, away;
    const fs::path target = dir / "out.pdf";
    if (test.oldThere) WriteBytes(target, kOld);
    int calls = 0, undone = 0;
    TAtomicWriteOptions options;
    options.NamedTemporary = test.named;
    options.KeepReplaced = [&](const TReplacedFile& replaced) -> std::function<void()> {
      ++calls;
      EXPECT_EQ(replaced.Path, target);
      EXPECT_EQ(replaced.Name, "out.pdf");
      struct stat info {};
      EXPECT_EQ(::fstatat(replaced.Folder, replaced.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW), 0);
      EXPECT_EQ(info.st_ino, replaced.Inode);
      const std::string kept = (away / ("kept" + std::to_string(calls))).string();
      EXPECT_EQ(::linkat(replaced.Folder, replaced.Name.c_str(), AT_FDCWD, kept.c_str(), 0), 0);
      if (test.refuse) {
        fs::remove(kept);
        throw std::runtime_error("trash full");
      }
      if (test.swapped && calls == 1) {
        WriteBytes(dir / "theirs", "their output");
        fs::rename(dir / "theirs", target);
      }
      return [&undone, kept] {
        ++undone;
        fs::remove(kept);
      };
    };
    if (test.refuse)
      EXPECT_THROW(WriteFileAtomically(target, "new", options), std::runtime_error);
    else
      EXPECT_TRUE(WriteFileAtomically(target, "new", options));
    EXPECT_EQ(calls, !test.oldThere ? 0 : test.swapped ? 2 : 1);
    EXPECT_EQ(undone, test.swapped ? 1 : 0);
    EXPECT_EQ(ReadFileText(target), test.refuse ? kOld : "new");
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(away.Path()))
      kept.push_back(ReadFileText(entry.path()));
    const std::vector<std::string> expected = !test.oldThere || test.refuse ? std::vector<std::string>{}
                                              : test.swapped ? std::vector<std::string>{"their output"}
                                                             : std::vector<std::string>{kOld};
    EXPECT_EQ(kept, expected);
  }
}

// A writer killed at any step while the old file is kept leaves it under its own name or kept, and no
// file under a hidden name holds it.
TEST(AtomicFileTest, WriterKilledWhileTheOldFileIsKeptNeverHidesIt) {
  for (const bool afterKeeping : {false, true}) {
    for (const bool named : {false, true}) {
      SCOPED_TRACE(std::string(afterKeeping ? "after keeping" : "before keeping") + (named ? ", named" : ""));
      TScratchDir dir, away;
      const fs::path target = dir / "out.pdf";
      WriteBytes(target, kOld);
      const pid_t writer = ::fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        TAtomicWriteOptions options;
        options.NamedTemporary = named;
        options.KeepReplaced = [&](const TReplacedFile& replaced) -> std::function<void()> {
          if (afterKeeping)
            ::linkat(replaced.Folder, replaced.Name.c_str(), AT_FDCWD, (away / "kept").c_str(), 0);
          ::raise(SIGKILL);
          return {};
        };
        WriteFileAtomically(target, "new", options);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(writer, &status, 0), writer);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      EXPECT_EQ(ReadFileText(target), kOld);
      EXPECT_EQ(fs::exists(away / "kept"), afterKeeping);
      for (const auto& entry : fs::directory_iterator(dir.Path()))
        if (entry.path() != target) {
          EXPECT_NE(ReadFileText(entry.path()), kOld) << entry.path();
        }
      // The next write of the target takes away only what the killed writer wrote.
      TAtomicWriteOptions next;
      next.NamedTemporary = true;
      EXPECT_TRUE(WriteFileAtomically(target, "next", next));
      EXPECT_EQ(FilesIn(dir.Path()), 1u);
    }
  }
}

// What a write of a target removes as left by killed writers: a regular file of this user's under one
// of the target's temporary names that no live writer holds. The file of a writer that goes on stays,
// and so does everything else.
TEST(AtomicFileTest, NextWriteRemovesOnlyWhatKilledWritersLeft) {
  TScratchDir dir;
  const fs::path target = dir / "out.pdf";
  struct TCase {
    const char* name;
    bool removed;
  };
  const std::vector<TCase> cases = {
      {".out.pdf.1f3a9c.tmp", true},     {".out.pdf.0.tmp", true},     {".out.pdf.notes.tmp", false},
      {".out.pdf.123456789.tmp", false}, {".out.pdf.1F3A.tmp", false}, {".out.pdf..tmp", false},
      {".other.pdf.1f3a.tmp", false},    {"out.pdf.1f3a.tmp", false},  {".out.pdf.1f3a.tmp.x", false},
  };
  for (const TCase& test : cases)
    WriteBytes(dir / test.name, "left");
  WriteBytes(dir / "kept", "kept");
  fs::create_symlink(dir / "kept", dir / ".out.pdf.ab.tmp");
  fs::create_directory(dir / ".out.pdf.cd.tmp");
  const bool root = ::geteuid() == 0;
  if (root) {  // another user's file
    WriteBytes(dir / ".out.pdf.ef.tmp", "theirs");
    ASSERT_EQ(::chown((dir / ".out.pdf.ef.tmp").c_str(), 65534, 65534), 0);
  }
  TAtomicWriteOptions named;
  named.NamedTemporary = true;
  TAtomicFile live(target, named);
  live.Stream().WriteString("live");
  EXPECT_TRUE(WriteFileAtomically(target, "other", named));
  for (const TCase& test : cases)
    EXPECT_EQ(fs::exists(dir / test.name), !test.removed) << test.name;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / ".out.pdf.ab.tmp")));
  EXPECT_EQ(ReadFileText(dir / "kept"), "kept");
  EXPECT_TRUE(fs::is_directory(dir / ".out.pdf.cd.tmp"));
  if (root) {
    EXPECT_TRUE(fs::exists(dir / ".out.pdf.ef.tmp"));
  }
  live.Commit();
  EXPECT_EQ(ReadFileText(target), "live");
}

// A name the file may only take while it is free (backup copies, trash records), and the copies kept of
// a file before it is written over.
TEST(AtomicFileTest, NamesTakenOnlyWhileFree) {
  TScratchDir dir;
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named while written" : "unnamed while written");
    TScratchDir folder;
    TAtomicWriteOptions noReplace;
    noReplace.NoReplace = true;
    noReplace.NamedTemporary = named;
    const auto write = [&](const fs::path& target, const std::string& text) {
      return WriteFileAtomically(target, text, noReplace);
    };
    EXPECT_TRUE(write(folder / "free.txt", "first"));
    try {
      write(folder / "free.txt", "second");
      ADD_FAILURE() << "a taken name was replaced";
    } catch (const EAtomicWriteError& failure) {
      EXPECT_EQ(failure.ErrorNumber(), EEXIST);
      EXPECT_NE(failure.Message().find((folder / "free.txt").string()), std::string::npos);
    }
    // A dangling link holds its name too.
    fs::create_symlink(folder / "nowhere", folder / "link.txt");
    EXPECT_THROW(write(folder / "link.txt", "x"), EAtomicWriteError);
    EXPECT_EQ(ReadFileText(folder / "free.txt"), "first");
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
    EXPECT_EQ(FilesIn(folder.Path()), 2u);
  }
  WriteFileAtomically(dir / "free.txt", "first");

  EXPECT_TRUE(KeepBackupCopy(dir / "free.txt"));
  EXPECT_TRUE(KeepBackupCopy(dir / "free.txt"));
  EXPECT_EQ(ReadFileText(dir / "free.txt.bak"), "first");
  EXPECT_EQ(ReadFileText(dir / "free.txt.bak.1"), "first");
  EXPECT_TRUE(KeepBackupCopy(dir / "absent.txt"));
  EXPECT_EQ(FilesIn(dir.Path()), 3u);
}

// Run under the shim that makes the file system one without hard links, unnamed files or renames that
// refuse a taken name (FAT and exFAT through FUSE); skipped elsewhere. A new name is taken only while it
// is free, also when another file takes it after the write began; a plain replacement works.
TEST(AtomicFileWithoutHardLinks, NewNamesAreTakenOnlyWhileFree) {
  if (!std::getenv("KV_UNDER_NO_HARD_LINKS")) GTEST_SKIP() << "run under the shim by the case below";
  TScratchDir dir;
  WriteBytes(dir / "a", "a");
  ASSERT_NE(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
  ASSERT_EQ(errno, EPERM);
  TAtomicWriteOptions noReplace;
  noReplace.NoReplace = true;
  TAtomicWriteOptions keeping;  // as an engine's output: what it would replace is kept first
  int kept = 0;
  keeping.KeepReplaced = [&kept](const TReplacedFile&) -> std::function<void()> {
    ++kept;
    return {};
  };
  for (const TAtomicWriteOptions* options : {&noReplace, &keeping}) {
    SCOPED_TRACE(options == &noReplace ? "no replace" : "keeping the replaced");
    TScratchDir folder;
    EXPECT_TRUE(WriteFileAtomically(folder / "new.pdf", "new", *options));
    EXPECT_EQ(ReadFileText(folder / "new.pdf"), "new");
    EXPECT_EQ(FilesIn(folder.Path()), 1u);
    // Another file takes the name while the new one is written: it stays, and the write fails or
    // keeps it first.
    {
      TAtomicFile file(folder / "late.pdf", *options);
      file.Stream().WriteString("mine");
      WriteBytes(folder / "late.pdf", "theirs");
      if (options == &noReplace) {
        try {
          file.Commit();
          ADD_FAILURE() << "a name taken meanwhile was replaced";
        } catch (const EAtomicWriteError& failure) {
          EXPECT_EQ(failure.ErrorNumber(), EEXIST);
        }
        EXPECT_EQ(ReadFileText(folder / "late.pdf"), "theirs");
      } else {
        file.Commit();
        EXPECT_EQ(kept, 1);
        EXPECT_EQ(ReadFileText(folder / "late.pdf"), "mine");
      }
    }
    EXPECT_EQ(FilesIn(folder.Path()), 2u);
  }
  // Replacing a file needs neither.
  WriteFileAtomically(dir / "a", "replaced");
  EXPECT_EQ(ReadFileText(dir / "a"), "replaced");
  EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

TEST(AtomicFileTest, WritesOnAFileSystemWithoutHardLinks) {
  // The child runs the one case whichever shard of the cases this process runs.
  std::string out;
  const char* asan = std::getenv("ASAN_OPTIONS");
  EXPECT_EQ(
      RunProgram({"env", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX",
                  "LD_PRELOAD=" KV_NO_HARD_LINKS_SHIM, "KV_UNDER_NO_HARD_LINKS=1",
                  std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0",
                  fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=AtomicFileWithoutHardLinks.*"},
                 &out),
      0)
      << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

}  // namespace
