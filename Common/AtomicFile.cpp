#include "Common/AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "Common/Exceptions.h"
#include "Common/RemoveOnSignal.h"

namespace fs = std::filesystem;

namespace {

std::string RandomSuffix() {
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

}  // namespace

bool WriteFileAtomically(const fs::path& targetPath, const std::function<bool(TStream&)>& write,
                         const TAtomicWriteOptions& options) {
  const fs::path target = options.FollowLink ? ResolveLink(targetPath) : targetPath;
  std::error_code error;
  const fs::file_status existing = fs::symlink_status(target, error);
  const bool exists = fs::is_regular_file(existing);
  if (exists && !options.ReplaceReadOnly &&
      (existing.permissions() & fs::perms::owner_write) == fs::perms::none)
    throw EFCreateError(std::strerror(EACCES));
  const fs::perms mode = existing.permissions() & fs::perms::mask;

  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path temp;
  std::unique_ptr<TFileStream> file;
  // The name is on the signal list before the file exists: a signal that comes just after the file
  // is created still finds it there.
  std::optional<TRemoveOnSignal> removeOnSignal;
  for (int attempt = 0; !file; ++attempt) {
    temp = folder / ("." + target.filename().string() + "." + RandomSuffix() + ".tmp");
    removeOnSignal.emplace(temp.string());
    try {
      // A new file gets the usual mode (the umask applies); a replaced one keeps the old file's mode,
      // set once the content is complete.
      file = std::make_unique<TFileStream>(temp, TFileMode::CreateNew, exists ? 0600 : options.NewFileMode);
    } catch (const EFCreateError&) {
      // A name that is taken belongs to another file: it leaves the list at once.
      removeOnSignal.reset();
      // Only a name that is taken is worth another try; a folder we cannot write to is not.
      if (attempt >= 8 || !fs::exists(fs::symlink_status(temp, error))) throw;
    }
  }
  try {
    const bool keep = write(*file);
    if (keep) file->Sync();
    file.reset();
    if (!keep) {
      fs::remove(temp, error);
      return false;
    }
    if (exists) fs::permissions(temp, mode, error);
    fs::rename(temp, target, error);
    if (error) throw EFCreateError(error.message());
    return true;
  } catch (...) {
    file.reset();
    fs::remove(temp, error);
    throw;
  }
}

bool KeepBackupCopy(const fs::path& path, int maxCopies) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return true;
  for (int n = 0; n < maxCopies; ++n) {
    const fs::path copy = path.string() + (n == 0 ? std::string(".bak") : ".bak." + std::to_string(n));
    if (fs::exists(fs::symlink_status(copy, error))) continue;
    return fs::copy_file(path, copy, fs::copy_options::none, error) && !error;
  }
  return false;
}
