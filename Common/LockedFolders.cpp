/*
 * Makes, locks and clears away work folders, with an flock on the folder itself as the sign of
 * life. Creation and cleanup both go through LockFolder, so a cleanup that gets the lock knows
 * that no live run holds it. TRunFolder keeps the descriptor from its constructor to the end of
 * its destructor.
 */
#include "Common/LockedFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "Common/SystemErrorText.h"
#include "Common/TempFileManager.h"

namespace fs = std::filesystem;

namespace {

// Opens and locks the folder; -1 when it cannot be opened or another process holds the lock.
int LockFolder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // LOCK_NB makes a held lock an immediate failure, so a cleanup passes over live folders instead
  // of waiting for their owners.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int CreateLockedFolder(const fs::path& root, const std::string& prefix, fs::path& folder, std::string& why) {
  // A process starting just now may take the lock of a folder that is not locked yet and remove it: the
  // folder is then made anew.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string pattern = (root / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {  // mode 0700
      why = SystemErrorText(errno);
      return -1;
    }
    const int fd = LockFolder(pattern);
    struct stat held {
    }, named{};
    // The lock belongs to the opened inode, not to the name. Comparing inode and device shows that
    // the path still leads to the locked folder and was not removed between mkdtemp and flock.
    if (fd >= 0 && fstat(fd, &held) == 0 && lstat(pattern.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      folder = pattern;
      return fd;
    }
    if (fd >= 0) close(fd);
  }
  why = "the folder was taken away while it was made";
  return -1;
}

int RemoveAbandonedFolders(const fs::path& root, const std::string& prefix) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix) || !it->is_directory(ec) || it->is_symlink(ec))
      continue;
    const int fd = LockFolder(it->path());
    if (fd < 0) continue;  // in use by a live process
    std::error_code removeError;
    if (fs::remove_all(it->path(), removeError) > 0) ++removed;
    // Closed only after the removal, so the lock is held while the contents go.
    close(fd);
  }
  return removed;
}

TRunFolderRoot RunFolderRoot() {
  const std::string base = TTempFileManager::SystemTempPath();
  if (TTempFileManager::ForcePrivateFolder(base, PrivateTempFolderName()))
    return {fs::path(base) / PrivateTempFolderName(), true};
  return {fs::path(base), false};
}

int RemoveAbandonedRunFolders(const std::string& prefix) {
  const TRunFolderRoot root = RunFolderRoot();
  return root.Private ? RemoveAbandonedFolders(root.Path, prefix) : 0;
}

TRunFolder::TRunFolder(const fs::path& root, const std::string& prefix) {
  fs::path made;
  lock_ = CreateLockedFolder(root, prefix, made, error_);
  if (lock_ < 0) return;
  path_ = std::move(made);
  removeOnSignal_.emplace(path_.string(), TRemoveOnSignal::TKind::Folder);
}

TRunFolder::~TRunFolder() {
  if (path_.empty()) return;
  std::error_code error;
  fs::remove_all(path_, error);
  // The registration outlasts the removal, so a signal in the middle of it still finds the folder
  // listed; the lock goes last, keeping other processes' cleanups out until then.
  removeOnSignal_.reset();
  close(lock_);
}
