// Uniquely named temporary files in the user's private temporary folder, deleted again when the
// manager is cleared or destroyed.
//
// The folder is "Korvalen-<uid>" under $TMPDIR (default /tmp), mode 0700. A folder of that name that
// is a symbolic link or belongs to another user is never used; files then go straight into the temp
// folder, each created exclusively with mode 0600. Managers share the folder, each deletes only the
// files it created, and the last one to leave it empty removes it; the temp folder itself is never
// removed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TTempFileManager {
 public:
  TTempFileManager();
  ~TTempFileManager();
  TTempFileManager(const TTempFileManager&) = delete;
  TTempFileManager& operator=(const TTempFileManager&) = delete;

  // The full path of a new, empty file in TempPath; empty on failure.
  std::filesystem::path CreateTempFile();
  // Deletes every file this manager created that still exists; the list is emptied.
  void Clear();

  // The folder in which files are created, with a trailing delimiter.
  const std::string& TempPath() const { return tempPath_; }
  void SetDeleteFilesOnDestroy(bool value) { deleteFilesOnDestroy_ = value; }
  const std::vector<std::filesystem::path>& Files() const { return tempFileList_; }

  // The system temp folder ($TMPDIR or /tmp) with a trailing delimiter.
  static std::string SystemTempPath();
  // Makes sure that base/name is a private folder of this user (created with mode 0700 when
  // missing); false when it cannot be created or is not safe to use.
  static bool ForcePrivateFolder(const std::string& base, const std::string& name);

 private:
  std::string systemTempPath_;
  std::string rootTempPath_;
  std::string tempPath_;
  std::vector<std::filesystem::path> tempFileList_;
  bool deleteFilesOnDestroy_ = true;
};

// The name of the private folder below the temp folder for the current user.
std::string PrivateTempFolderName();
