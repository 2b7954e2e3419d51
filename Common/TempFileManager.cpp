#include "Common/TempFileManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace {

// Tries at a file while other managers remove the shared folder empty: each try that loses that race
// costs a few system calls, and with several threads coming and going a handful of tries is not
// always enough.
constexpr int kTempFolderAttempts = 256;

}  // namespace

std::string PrivateTempFolderName() {
  return "Korvalen-" + std::to_string(::getuid());
}

std::string TTempFileManager::SystemTempPath() {
  const char* env = std::getenv("TMPDIR");
  std::string path = (env && *env) ? env : "/tmp";
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  if (!ec) path = canonical.string();
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool TTempFileManager::ForcePrivateFolder(const std::string& base, const std::string& name) {
  std::string folder = base;
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += name;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::lstat(folder.c_str(), &info) != 0) return false;
  }
  // Someone else's folder or a link planted under our name is never used.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    errno = EPERM;
    return false;
  }
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

TTempFileManager::TTempFileManager() {
  systemTempPath_ = SystemTempPath();
  const std::string name = PrivateTempFolderName();
  // The folder may vanish under us while another process removes it empty: made again then.
  bool privateFolder = false;
  for (int attempt = 0; attempt < kTempFolderAttempts && !privateFolder; ++attempt) {
    privateFolder = ForcePrivateFolder(systemTempPath_, name);
    if (!privateFolder && errno != ENOENT) break;
  }
  rootTempPath_ = privateFolder ? systemTempPath_ + name + "/" : systemTempPath_;
  tempPath_ = rootTempPath_;
}

TTempFileManager::~TTempFileManager() {
  if (deleteFilesOnDestroy_) Clear();
  // Only our private folder is removed, and only when empty (rmdir refuses otherwise).
  if (tempPath_ != systemTempPath_) {
    std::string folder = tempPath_;
    folder.pop_back();
    ::rmdir(folder.c_str());
  }
}

std::filesystem::path TTempFileManager::CreateTempFile() {
  // Another process of ours may remove the shared private folder when it empties it, between our
  // check and our create: the folder is made again and the create retried.
  for (int attempt = 0; attempt < kTempFolderAttempts; ++attempt) {
    if (tempPath_ != systemTempPath_) {
      const std::string name = PrivateTempFolderName();
      if (!ForcePrivateFolder(systemTempPath_, name)) {
        if (errno == ENOENT) continue;
        return {};
      }
    }
    std::string pattern = tempPath_ + "~XXXXXX.tmp";
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
      if (errno == ENOENT && tempPath_ != systemTempPath_) continue;
      return {};
    }
    ::close(fd);
    tempFileList_.emplace_back(pattern);
    return tempFileList_.back();
  }
  return {};
}

void TTempFileManager::Clear() {
  for (const auto& file : tempFileList_) {
    std::error_code ec;
    std::filesystem::remove(file, ec);  // a file we cannot delete is left; the next one is tried
  }
  tempFileList_.clear();
}
