// Uniquely named temporary files in the user's private temporary folder, deleted again when the
// manager is cleared or destroyed.
//
// The folder is "Korvalen-<uid>" under $TMPDIR (default /tmp), mode 0700. A folder of that name that
// is a symbolic link or belongs to another user is never used; files then go straight into the temp
// folder, each created exclusively with mode 0600. Managers share the folder, each deletes only the
// files it created, and the last one to leave it empty removes it; the temp folder itself is never
// removed.
//
// A file is on the signal list (Common/RemoveOnSignal.h) from before it exists until it is deleted or
// handed over (DeleteFilesOnDestroy false), so a program ended by a signal takes it along. A file whose
// name nobody needs is better made without one (CreateUnnamedTempFile): nothing of it outlives the
// program however it ends.
#pragma once

#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "Common/RemoveOnSignal.h"

// Where a manager makes its files: in the user's private folder, or straight in the system temp folder
// (the files of the platform's temp-file-name service).
enum class TTempFolder { Private, System };

class TTempFileManager {
 public:
  // Files are named "<prefix>r<pid>-<start>-<hex digits><suffix>": the process that made them and when
  // it started, so that a later run can tell the files of runs that ended without removing theirs.
  explicit TTempFileManager(TTempFolder folder = TTempFolder::Private, std::string prefix = "~",
                            std::string suffix = ".tmp");
  ~TTempFileManager();
  TTempFileManager(const TTempFileManager&) = delete;
  TTempFileManager& operator=(const TTempFileManager&) = delete;

  // The full path of a new, empty file in TempPath; empty on failure.
  std::filesystem::path CreateTempFile();
  // A new file in TempPath that has no name, open for reading and writing (the caller owns the
  // descriptor); -1 with errno set on failure.
  int CreateUnnamedTempFile();
  // Deletes one of this manager's files and takes it off the list; false when it is not on the list.
  bool Remove(const std::filesystem::path& file);
  // Takes off the list the files that are gone (deleted by whoever used them).
  void ForgetVanishedFiles();
  // Deletes every file this manager created that still exists; the list is emptied.
  void Clear();

  // The folder in which files are created, with a trailing delimiter.
  const std::string& TempPath() const { return tempPath_; }
  void SetDeleteFilesOnDestroy(bool value) { deleteFilesOnDestroy_ = value; }
  std::vector<std::filesystem::path> Files() const;

  // The system temp folder ($TMPDIR or /tmp) with a trailing delimiter.
  static std::string SystemTempPath();
  // Makes sure that base/name is a private folder of this user (created with mode 0700 when
  // missing); false when it cannot be created or is not safe to use.
  static bool ForcePrivateFolder(const std::string& base, const std::string& name);
  // Removes from the user's private folder the files of runs that no longer live (a run killed, or ended
  // by a crash, takes nothing along); the files of live runs stay. Returns how many went.
  static int RemoveFilesOfEndedRuns();

 private:
  struct TListedFile {
    std::filesystem::path Name;
    std::optional<TRemoveOnSignal> OnSignal;
  };
  // Makes the private folder again when another manager removed it empty; false (errno set) when it
  // cannot be had. Always true for the system temp folder.
  bool EnsureTempPath() const;
  // Creates a file under a fresh name that is on the signal list before the file has it; its open
  // descriptor, -1 with errno set on failure.
  int CreateListedFile(TListedFile& file) const;

  std::string systemTempPath_;
  std::string rootTempPath_;
  std::string tempPath_;
  std::string prefix_;
  std::string suffix_;
  std::list<TListedFile> tempFileList_;
  bool deleteFilesOnDestroy_ = true;
};

// The name of the private folder below the temp folder for the current user.
std::string PrivateTempFolderName();
