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
// program however it ends. A killed run leaves its named files; the next run removes them, telling them
// from a live run's by a lock the live run holds (RemoveFilesOfEndedRuns). The private folder goes when
// the last process that used it ends, leaving it empty (also when a signal ends it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/RemoveOnSignal.h"

// Where a manager makes its files: in the user's private folder, or straight in the system temp folder
// (the files of the platform's temp-file-name service).
enum class TTempFolder { Private, System };

class TTempFileManager {
 public:
  // Files are named "<prefix>r<pid>-<id>-<hex digits><suffix>": in the private folder <id> names the
  // run's lock there, the file "r<pid>-<id>.lock" the run holds locked while it has files there (to its
  // end once it handed one over), so that a later run can tell the files of runs that ended without
  // removing theirs, also those of runs in another PID namespace that shares the folder (to which the
  // process number means another process, or none). Where no lock can be had, <id> is the process's
  // start (in clock ticks after boot).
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
  // missing); false when it cannot be created or is not safe to use. The user's private temp folder
  // (PrivateTempFolderName) made sure of so is removed when the process ends, if it is empty then.
  static bool ForcePrivateFolder(const std::string& base, const std::string& name);
  // Removes from the user's private folder the files of runs that no longer live (a run killed, or ended
  // by a crash, takes nothing along), and their locks; the files of live runs, whose locks are held,
  // stay. Returns how many files went.
  static int RemoveFilesOfEndedRuns();

 private:
  struct TListedFile {
    std::filesystem::path Name;
    std::optional<TRemoveOnSignal> OnSignal;
    uint64_t LockId = 0;  // the run's lock its mark names; 0 for none
  };
  // Makes the private folder again when another manager removed it empty; false (errno set) when it
  // cannot be had. Always true for the system temp folder.
  bool EnsureTempPath() const;
  // Creates a file under a fresh name that is on the signal list before the file has it; its open
  // descriptor, -1 with errno set on failure.
  int CreateListedFile(TListedFile& file) const;
  // The file is gone: the run's lock its mark names no longer covers it.
  void LetLock(TListedFile& file) const;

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
// Whether the name is that of a run's lock in the private folder ("r<pid>-<id>.lock").
bool IsRunLockName(std::string_view name);
