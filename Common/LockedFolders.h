// Private work folders below the temporary folder (a printer job's, an office instance's, a join's
// converted documents). Each holds a lock for as long as its creator keeps the descriptor open, and the
// kernel drops the lock when the creator ends in any way; so a folder that a killed or crashed process
// left behind, converted documents and all, is told apart from one in use and removed at the next start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Common/RemoveOnSignal.h"

// Creates "<root>/<prefix>XXXXXX" with mode 0700 and locks it. Returns the descriptor that holds the
// lock (closing it releases the lock), -1 with `why` on failure.
int CreateLockedFolder(const std::filesystem::path& root, const std::string& prefix,
                       std::filesystem::path& folder, std::string& why);
// Removes every "<root>/<prefix>*" folder whose lock nobody holds; returns how many went.
int RemoveAbandonedFolders(const std::filesystem::path& root, const std::string& prefix);

// Where the folders of runs go: the user's private temp folder, else the system temp folder itself
// (Private false).
struct TRunFolderRoot {
  std::filesystem::path Path;
  bool Private = false;
};
TRunFolderRoot RunFolderRoot();
// Removes the "<prefix>*" folders of runs that ended without removing theirs (killed) from the private
// temp folder; those of live runs stay. Nothing is removed from a temp folder that all users share,
// where the names are not ours alone. Returns how many went.
int RemoveAbandonedRunFolders(const std::string& prefix);

// A locked folder of one run: removed with everything in it when the object goes, and by a signal that
// ends the program (InstallRemoveOnSignal); a run killed otherwise leaves it for RemoveAbandonedFolders.
class TRunFolder {
 public:
  TRunFolder(const std::filesystem::path& root, const std::string& prefix);
  ~TRunFolder();
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;

  // Empty when the folder could not be made; Error() then says why.
  const std::filesystem::path& Path() const { return path_; }
  const std::string& Error() const { return error_; }

 private:
  std::filesystem::path path_;
  std::string error_;
  int lock_ = -1;
  std::optional<TRemoveOnSignal> removeOnSignal_;
};
