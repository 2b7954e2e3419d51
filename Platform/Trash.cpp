#include "Platform/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Platform/XdgFolders.h"

namespace {

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

bool EnsureFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// Renames without ever replacing an existing item; 0 or the errno.
int MoveNoReplace(const std::string& source, const std::string& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: test, then rename.
  if (::access(target.c_str(), F_OK) == 0) return EEXIST;
  return std::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string EncodeTrashPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool MoveToHomeTrash(const std::string& path, const std::string& recordedPath) {
  std::error_code ec;
  const std::filesystem::path source = std::filesystem::absolute(path, ec).lexically_normal();
  const std::filesystem::path recorded =
      recordedPath.empty() ? source : std::filesystem::absolute(recordedPath, ec).lexically_normal();
  struct stat info {};
  if (ec || ::lstat(source.c_str(), &info) != 0) return false;
  const std::string dataDir = UserDataDir();
  if (dataDir.empty()) return false;
  const std::string trash = dataDir + "/Trash";
  if (!EnsureFolder(trash + "/files") || !EnsureFolder(trash + "/info")) return false;

  std::string base = recorded.filename().string();
  if (base.empty() || base == "." || base == "..") return false;
  const std::string record =
      "[Trash Info]\nPath=" + EncodeTrashPath(recorded.string()) + "\nDeletionDate=" + DeletionDate() + "\n";
  TAtomicWriteOptions options;
  options.FollowLink = false;
  options.NoReplace = true;
  options.NewFileMode = 0600;
  for (int attempt = 1; attempt < 10000; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "." + IntToStr(attempt);
    const std::string infoFile = trash + "/info/" + name + ".trashinfo";
    // The record takes its name only while it is free, complete or not at all.
    try {
      WriteFileAtomically(infoFile, record, options);
    } catch (const EAtomicWriteError& failure) {
      if (failure.ErrorNumber() == EEXIST) continue;
      return false;
    } catch (const Exception&) {
      return false;
    }
    const std::string target = trash + "/files/" + name;
    const int moved = MoveNoReplace(source.string(), target);
    if (moved == 0) return true;
    ::unlink(infoFile.c_str());
    // A leftover item without a record still owns its name: take the next one.
    if (moved != EEXIST) return false;
  }
  return false;
}
