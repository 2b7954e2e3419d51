#include "Common/TempFileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>
#include <fstream>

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
  for (std::thread& worker : workers) worker.join();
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

TEST_F(TempFileManagerTest, UnwritableTempFolderGivesEmptyName) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  std::filesystem::permissions(dir_.Path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  TTempFileManager manager;
  EXPECT_TRUE(manager.CreateTempFile().empty());
}

TEST_F(TempFileManagerTest, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  std::filesystem::create_directory(PrivateFolder());
  ASSERT_EQ(::chown(PrivateFolder().c_str(), 65534, 65534), 0);
  TTempFileManager manager;
  EXPECT_EQ(manager.TempPath(), dir_.Path().string() + "/");
  const auto file = manager.CreateTempFile();
  EXPECT_EQ(file.parent_path(), dir_.Path());
}

}  // namespace
