#include "Common/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"
#include "Common/Threads.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAtomicCannotCreate = "Datei \"%s\" kann nicht erstellt werden. %s";
constexpr const char* kAtomicReplaced = "Die Datei wurde beim Schreiben durch eine andere ersetzt.";

// The file a symbolic link points to (followed to its end); the path itself otherwise.
fs::path ResolveLink(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
  const fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

// Whether the name in the folder is the file itself (not a link to it, not another file).
bool NameHolds(int folder, const std::string& name, dev_t device, ino_t inode) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == device &&
         info.st_ino == inode;
}

// Whether a link failed for want of hard links on the file system (FAT and exFAT through FUSE: EPERM).
bool NoHardLinks(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// Renames over an empty placeholder created at the name only while it was free, and only while the
// name still holds that placeholder: a file that took the name meanwhile is never replaced. 0 or the
// errno (EEXIST: the name is taken); a placeholder left behind by a failed rename is removed.
int RenameOverPlaceholder(int folder, const std::string& from, const std::string& to) {
  const int placeholder =
      ::openat(folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (placeholder < 0) return errno;
  struct stat made {};
  const bool known = ::fstat(placeholder, &made) == 0;
  ::close(placeholder);
  if (!known || !NameHolds(folder, to, made.st_dev, made.st_ino)) return EEXIST;
  if (::renameat(folder, from.c_str(), folder, to.c_str()) == 0) return 0;
  const int error = errno;
  if (NameHolds(folder, to, made.st_dev, made.st_ino)) ::unlinkat(folder, to.c_str(), 0);
  return error;
}

// Renames without replacing: the file systems that lack the flag get a link and an unlink, which
// fails on a taken name the same way; those that have no hard links either get the placeholder.
int RenameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) {
    if (!NoHardLinks(errno)) return errno;
    return RenameOverPlaceholder(folder, from, to);
  }
  ::unlinkat(folder, from.c_str(), 0);
  return 0;
}

// The name under which a descriptor's file can be linked or opened again, whatever its own name is.
std::string AtomicProcPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Whether the name is one of the temporary names of a target: the stem, 1 to 8 hex digits, ".tmp".
bool IsAtomicTemporaryName(std::string_view name, std::string_view stem) {
  constexpr std::string_view suffix = ".tmp";
  if (name.size() <= stem.size() + suffix.size() || !name.starts_with(stem) || !name.ends_with(suffix))
    return false;
  const std::string_view digits = name.substr(stem.size(), name.size() - stem.size() - suffix.size());
  return digits.size() <= 8 && std::all_of(digits.begin(), digits.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

EAtomicWriteError::EAtomicWriteError(const std::string& target, std::string cause, int error)
    : EFCreateError(FormatMessageText(kAtomicCannotCreate, {target, cause})),
      cause_(std::move(cause)),
      error_(error) {}

TAtomicFile::TAtomicFile(const fs::path& targetPath, const TAtomicWriteOptions& options)
    : target_(options.FollowLink ? ResolveLink(targetPath) : targetPath), options_(options) {
  name_ = target_.filename().string();
  if (name_.empty() || name_ == "." || name_ == "..") Fail(SystemErrorText(EISDIR), EISDIR);
  folderPath_ = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  // A folder the user may write to and enter but not list serves as well: O_PATH needs no right to read.
  folder_ = ::open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) Fail(SystemErrorText(errno), errno);
  try {
    struct stat existing {};
    if (::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      if (options.NoReplace) Fail(SystemErrorText(EEXIST), EEXIST);
      if (S_ISDIR(existing.st_mode)) Fail(SystemErrorText(EISDIR), EISDIR);
      if (S_ISREG(existing.st_mode)) {
        if (!options.ReplaceReadOnly && (existing.st_mode & S_IWUSR) == 0)
          Fail(SystemErrorText(EACCES), EACCES);
        keepMode_ = existing.st_mode & 0777 & options.KeptModeMask;
      }
    }
    // Long names leave room for the prefix and suffix within the system's limit on a name.
    tempStem_ = "." + name_.substr(0, 200) + ".";
    // A replaced file's mode is given once the content is complete; a new file gets the usual mode (the
    // umask applies).
    const unsigned mode = keepMode_ ? 0600 : options.NewFileMode;
    int fd = options.NamedTemporary ? -1 : CreateUnnamed(mode);
    if (fd < 0) {
      // Here killed writers leave their files under temporary names; elsewhere only one killed in the
      // moment between the link and the rename would, and the folder is not listed on every write for it.
      RemoveAbandonedTemporaries();
      fd = CreateNamed(mode);
    }
    struct stat written {};
    ::fstat(fd, &written);
    device_ = written.st_dev;
    inode_ = written.st_ino;
    stream_ = std::make_unique<TFileStream>(fd, target_);
  } catch (...) {
    removeOnSignal_.reset();
    ::close(folder_);
    folder_ = -1;
    throw;
  }
}

TAtomicFile::~TAtomicFile() {
  EndSync();
  if (!committed_) Drop();
  if (folder_ >= 0) ::close(folder_);
}

void TAtomicFile::Fail(const std::string& cause, int error) const {
  throw EAtomicWriteError(target_.string(), cause, error);
}

// The file systems that have no unnamed files refuse O_TMPFILE (vfat, exFAT and NTFS through FUSE, NFS,
// SMB, most other FUSE file systems: EOPNOTSUPP; kernels before 3.11: EISDIR); the file gets its name
// through /proc, so without /proc it could never get one. Either way the named file serves, and it also
// reports what keeps a folder from taking any file at all.
int TAtomicFile::CreateUnnamed(unsigned mode) {
  const int fd = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat opened {
  }, throughProc{};
  if (::fstat(fd, &opened) != 0 || ::stat(AtomicProcPath(fd).c_str(), &throughProc) != 0 ||
      opened.st_dev != throughProc.st_dev || opened.st_ino != throughProc.st_ino) {
    ::close(fd);
    return -1;
  }
  // Locked before it has any name, so no later write ever takes it for a killed writer's file.
  ::flock(fd, LOCK_EX);
  return fd;
}

int TAtomicFile::TakeTemporaryName(const std::function<int(const char* name)>& take) {
  const int result = TakeFreshName(folderPath_, tempStem_, ".tmp", take, tempName_, removeOnSignal_);
  if (result < 0) Fail(SystemErrorText(errno), errno);
  return result;
}

int TAtomicFile::CreateNamed(unsigned mode) {
  const int fd = TakeTemporaryName([&](const char* name) {
    return ::openat(folder_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  });
  // A write of the same target that lists the folder in the moment before the lock may take this file
  // for a killed writer's and remove it: this write then fails at the commit, naming the target.
  ::flock(fd, LOCK_EX);
  return fd;
}

void TAtomicFile::LinkUnderTemporaryName() {
  const std::string source = AtomicProcPath(stream_->Descriptor());
  // A new link never replaces a name that is taken (a planted link included): EEXIST.
  TakeTemporaryName(
      [&](const char* name) { return ::linkat(AT_FDCWD, source.c_str(), folder_, name, AT_SYMLINK_FOLLOW); });
}

// A writer killed while its file had a temporary name (on a file system without unnamed files, or in
// the moment between the name and the rename) leaves it behind: a file of this user's under a temporary
// name of this target whose lock nobody holds, since a live writer holds it until the file is in place.
void TAtomicFile::RemoveAbandonedTemporaries() {
  RemoveAbandonedFiles(folder_,
                       [this](const std::string& name) { return IsAtomicTemporaryName(name, tempStem_); });
}

void RemoveAbandonedFiles(
    int folder, const std::function<bool(const std::string& name)>& named,
    const std::function<bool(const std::string& name, const struct stat& file)>& abandoned) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;  // a folder we may not list keeps what it holds
  DIR* listing = ::fdopendir(listed);
  if (!listing) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (!named(name)) continue;
    // Only a regular file is opened (a device or a FIFO never is), and only one of our own.
    struct stat file {};
    if (::fstatat(folder, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
        file.st_uid != ::geteuid() || (abandoned && !abandoned(name, file)))
      continue;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_dev == file.st_dev && opened.st_ino == file.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NameHolds(folder, name, opened.st_dev, opened.st_ino))
      ::unlinkat(folder, name.c_str(), 0);
    ::close(fd);
  }
  ::closedir(listing);
}

bool IsTemporaryFileName(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(suffix)) return false;
  const size_t dot = name.substr(0, name.size() - suffix.size()).rfind('.');
  return dot != std::string_view::npos && dot >= 2 && IsAtomicTemporaryName(name, name.substr(0, dot + 1));
}

void TAtomicFile::Drop() {
  // Only the file written here goes; whatever else took its name is not ours to remove. An unnamed file
  // goes with its descriptor.
  if (!tempName_.empty() && NameHolds(folder_, tempName_, device_, inode_))
    ::unlinkat(folder_, tempName_.c_str(), 0);
  stream_.reset();
  removeOnSignal_.reset();
}

void TAtomicFile::BeginSync() {
  if (committed_ || sync_.joinable()) return;
  const int fd = stream_->Descriptor();
  // Where the system starts no thread, Commit syncs as it would have.
  TryStartThread(sync_, [this, fd] { syncError_ = ::fsync(fd) == 0 ? 0 : errno; });
}

void TAtomicFile::EndSync() {
  if (sync_.joinable()) sync_.join();
}

void TAtomicFile::Commit() {
  if (committed_) return;
  const int fd = stream_->Descriptor();
  if (sync_.joinable()) {
    EndSync();
    if (syncError_ != 0) Fail(SystemErrorText(syncError_), syncError_);
  } else if (::fsync(fd) != 0) {
    Fail(SystemErrorText(errno), errno);
  }
  if (keepMode_ && ::fchmod(fd, *keepMode_) != 0) Fail(SystemErrorText(errno), errno);
  const bool unnamed = tempName_.empty();
  if (unnamed && options_.NoReplace) {
    // The new link takes the target's name only while it is free.
    if (::linkat(AT_FDCWD, AtomicProcPath(fd).c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) != 0)
      Fail(SystemErrorText(errno), errno);
  } else {
    if (unnamed) LinkUnderTemporaryName();
    // Another name in the temporary file's place is not moved over the target.
    if (!NameHolds(folder_, tempName_, device_, inode_)) Fail(kAtomicReplaced, 0);
    if (options_.NoReplace) {
      if (const int error = RenameNoReplace(folder_, tempName_, name_)) Fail(SystemErrorText(error), error);
    } else if (options_.KeepReplaced) {
      ReplaceKeepingOld();
    } else if (::renameat(folder_, tempName_.c_str(), folder_, name_.c_str()) != 0) {
      Fail(SystemErrorText(errno), errno);
    }
  }
  // The temporary name may have been swapped in the moment before the rename: then the target's name
  // holds what was moved instead, and the file written here is in no place.
  if (!NameHolds(folder_, name_, device_, inode_)) Fail(kAtomicReplaced, 0);
  committed_ = true;
  removeOnSignal_.reset();
  ::flock(fd, LOCK_UN);
}

void TAtomicFile::ReplaceKeepingOld() {
  // The old file is kept while it still has its name, so no moment leaves it under a hidden one. Another
  // writer of the same target may give the name to a file of its own meanwhile: the file kept must be
  // the one the rename takes the name from, so a name that changed hands is looked at again.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat old {};
    if (::fstatat(folder_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) Fail(SystemErrorText(errno), errno);
      // Nothing to keep: the name is taken only while it is still free.
      const int error = RenameNoReplace(folder_, tempName_, name_);
      if (error == 0) return;
      if (error != EEXIST) Fail(SystemErrorText(error), error);
      continue;
    }
    const std::function<void()> undo =
        options_.KeepReplaced(TReplacedFile{folder_, name_, target_, old.st_dev, old.st_ino});
    if (!NameHolds(folder_, name_, old.st_dev, old.st_ino)) {
      if (undo) undo();
      continue;
    }
    if (::renameat(folder_, tempName_.c_str(), folder_, name_.c_str()) != 0) {
      const int error = errno;
      if (undo) undo();
      Fail(SystemErrorText(error), error);
    }
    return;
  }
  Fail(kAtomicReplaced, 0);
}

bool WriteFileAtomically(const fs::path& target, const std::function<bool(TStream&)>& write,
                         const TAtomicWriteOptions& options) {
  TAtomicFile file(target, options);
  if (!write(file.Stream())) return false;
  file.Commit();
  return true;
}

bool WriteFileAtomically(const fs::path& target, std::string_view bytes, const TAtomicWriteOptions& options) {
  return WriteFileAtomically(
      target,
      [bytes](TStream& file) {
        file.WriteString(bytes);
        return true;
      },
      options);
}

bool KeepBackupCopy(const fs::path& path, int maxCopies) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return true;
  TAtomicWriteOptions options;
  options.FollowLink = false;
  options.NoReplace = true;
  options.NewFileMode = 0600;
  for (int n = 0; n < maxCopies; ++n) {
    const fs::path copy = path.string() + (n == 0 ? std::string(".bak") : ".bak." + std::to_string(n));
    try {
      return WriteFileAtomically(
          copy,
          [&](TStream& out) {
            TFileStream in(path, TFileMode::OpenRead);
            return out.CopyFrom(in, 0) >= 0;
          },
          options);
    } catch (const EAtomicWriteError& failure) {
      if (failure.ErrorNumber() != EEXIST) return false;
    } catch (const Exception&) {
      return false;
    }
  }
  return false;
}
