// Atomic replacement: whatever happens while the new content is written, the target is either the old
// file byte for byte or the complete new one, and no temporary file is left behind.
#include "Common/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Common/Exceptions.h"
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

}  // namespace
