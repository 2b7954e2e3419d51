#include "Common/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

#include "Common/TextFormat.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAtomicCannotCreate = "Datei \"%s\" kann nicht erstellt werden. %s";
constexpr const char* kAtomicReplaced = "Die Datei wurde beim Schreiben durch eine andere ersetzt.";

std::string AtomicRandomSuffix() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  char text[16];
  const auto result = std::to_chars(text, text + sizeof text, uint32_t(generator()), 16);
  return std::string(text, result.ptr);
}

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

// Renames without replacing: the file systems that lack the flag get a link and an unlink, which
// fails on a taken name the same way.
int RenameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
  ::unlinkat(folder, from.c_str(), 0);
  return 0;
}

}  // namespace

EAtomicWriteError::EAtomicWriteError(const std::string& target, std::string cause, int error)
    : EFCreateError(FormatMessageText(kAtomicCannotCreate, {target, cause})),
      cause_(std::move(cause)),
      error_(error) {}

TAtomicFile::TAtomicFile(const fs::path& targetPath, const TAtomicWriteOptions& options)
    : target_(options.FollowLink ? ResolveLink(targetPath) : targetPath), options_(options) {
  const auto fail = [this](int error) {
    throw EAtomicWriteError(target_.string(), std::strerror(error), error);
  };
  name_ = target_.filename().string();
  if (name_.empty() || name_ == "." || name_ == "..") fail(EISDIR);
  const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  // A folder the user may write to and enter but not list serves as well: O_PATH needs no right to read.
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) fail(errno);
  try {
    struct stat existing {};
    if (::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      if (options.NoReplace) fail(EEXIST);
      if (S_ISDIR(existing.st_mode)) fail(EISDIR);
      if (S_ISREG(existing.st_mode)) {
        if (!options.ReplaceReadOnly && (existing.st_mode & S_IWUSR) == 0) fail(EACCES);
        keepMode_ = existing.st_mode & 0777;
      }
    }
    // Long names leave room for the prefix and suffix within the system's limit on a name.
    const std::string stem = "." + name_.substr(0, 200) + ".";
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
      tempName_ = stem + AtomicRandomSuffix() + ".tmp";
      // The name is on the signal list before the file exists: a signal that comes just after the file
      // is created still finds it there.
      removeOnSignal_.emplace((folder / tempName_).string());
      // A replaced file's mode is given once the content is complete; a new file gets the usual mode
      // (the umask applies).
      fd = ::openat(folder_, tempName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    keepMode_ ? 0600 : options.NewFileMode);
      if (fd >= 0) break;
      const int error = errno;
      // A name that is taken belongs to another file: it leaves the list at once. Only a taken name is
      // worth another try; a folder we cannot write to is not.
      removeOnSignal_.reset();
      if (error != EEXIST || attempt >= 8) fail(error);
    }
    struct stat written {};
    ::fstat(fd, &written);
    device_ = written.st_dev;
    inode_ = written.st_ino;
    stream_ = std::make_unique<TFileStream>(fd, target_);
  } catch (...) {
    ::close(folder_);
    folder_ = -1;
    throw;
  }
}

TAtomicFile::~TAtomicFile() {
  if (!committed_) Drop();
  if (folder_ >= 0) ::close(folder_);
}

void TAtomicFile::Drop() {
  stream_.reset();
  // Only the file written here goes; whatever else took its name is not ours to remove.
  if (!tempName_.empty() && NameHolds(folder_, tempName_, device_, inode_))
    ::unlinkat(folder_, tempName_.c_str(), 0);
  removeOnSignal_.reset();
}

void TAtomicFile::Commit() {
  if (committed_) return;
  const auto fail = [this](std::string cause, int error) {
    throw EAtomicWriteError(target_.string(), std::move(cause), error);
  };
  const int fd = stream_->Descriptor();
  if (::fsync(fd) != 0) fail(std::strerror(errno), errno);
  if (keepMode_ && ::fchmod(fd, *keepMode_) != 0) fail(std::strerror(errno), errno);
  // Another name in the temporary file's place is not moved over the target.
  if (!NameHolds(folder_, tempName_, device_, inode_)) fail(kAtomicReplaced, 0);
  if (options_.NoReplace) {
    if (const int error = RenameNoReplace(folder_, tempName_, name_)) fail(std::strerror(error), error);
  } else if (::renameat(folder_, tempName_.c_str(), folder_, name_.c_str()) != 0) {
    fail(std::strerror(errno), errno);
  }
  // The temporary name may have been swapped in the moment before the rename: then the target's name
  // holds what was moved instead, and the file written here is in no place.
  if (!NameHolds(folder_, name_, device_, inode_)) fail(kAtomicReplaced, 0);
  committed_ = true;
  removeOnSignal_.reset();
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
