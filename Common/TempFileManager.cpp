#include "Common/TempFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

TTempFileManager::TTempFileManager(TTempFolder folder, std::string prefix, std::string suffix)
    : prefix_(std::move(prefix)), suffix_(std::move(suffix)) {
  systemTempPath_ = SystemTempPath();
  const std::string name = PrivateTempFolderName();
  // The folder may vanish under us while another process removes it empty: made again then.
  bool privateFolder = false;
  for (int attempt = 0; folder == TTempFolder::Private && attempt < kTempFolderAttempts && !privateFolder;
       ++attempt) {
    privateFolder = ForcePrivateFolder(systemTempPath_, name);
    if (!privateFolder && errno != ENOENT) break;
  }
  rootTempPath_ = privateFolder ? systemTempPath_ + name + "/" : systemTempPath_;
  tempPath_ = rootTempPath_;
}

TTempFileManager::~TTempFileManager() {
  // Files handed over (not deleted) leave the signal list with the list.
  if (deleteFilesOnDestroy_) Clear();
  // Only our private folder is removed, and only when empty (rmdir refuses otherwise).
  if (tempPath_ != systemTempPath_) {
    std::string folder = tempPath_;
    folder.pop_back();
    ::rmdir(folder.c_str());
  }
}

bool TTempFileManager::EnsureTempPath() const {
  return tempPath_ == systemTempPath_ || ForcePrivateFolder(systemTempPath_, PrivateTempFolderName());
}

int TTempFileManager::CreateListedFile(TListedFile& file) const {
  // Another process of ours may remove the shared private folder when it empties it, between our
  // check and our create: the folder is made again and the create retried.
  for (int attempt = 0; attempt < kTempFolderAttempts; ++attempt) {
    if (!EnsureTempPath()) {
      if (errno == ENOENT) continue;
      return -1;
    }
    std::string name;
    const int fd = TakeFreshName(
        tempPath_, prefix_, suffix_,
        [this](const char* fresh) {
          return ::open((tempPath_ + fresh).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        },
        name, file.OnSignal);
    if (fd >= 0) {
      file.Name = tempPath_ + name;
      return fd;
    }
    if (errno != ENOENT || tempPath_ == systemTempPath_) return -1;
  }
  errno = ENOENT;
  return -1;
}

std::filesystem::path TTempFileManager::CreateTempFile() {
  TListedFile& file = tempFileList_.emplace_back();
  const int fd = CreateListedFile(file);
  if (fd < 0) {
    tempFileList_.pop_back();
    return {};
  }
  ::close(fd);
  return file.Name;
}

int TTempFileManager::CreateUnnamedTempFile() {
  for (int attempt = 0; attempt < kTempFolderAttempts; ++attempt) {
    if (!EnsureTempPath()) {
      if (errno == ENOENT) continue;
      return -1;
    }
    // O_EXCL: the file can never be given a name later either.
    const int fd = ::open(tempPath_.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno == ENOENT && tempPath_ != systemTempPath_) continue;
    // Some file systems have no unnamed files (EOPNOTSUPP; EISDIR before Linux 3.11): there the file
    // loses its name right after it is made, and is on the signal list for that moment.
    if (errno != EOPNOTSUPP && errno != EISDIR) return -1;
    TListedFile named;
    const int made = CreateListedFile(named);
    if (made >= 0) ::unlink(named.Name.c_str());
    return made;
  }
  errno = ENOENT;
  return -1;
}

bool TTempFileManager::Remove(const std::filesystem::path& file) {
  const auto found = std::find_if(tempFileList_.begin(), tempFileList_.end(),
                                  [&](const TListedFile& listed) { return listed.Name == file; });
  if (found == tempFileList_.end()) return false;
  std::error_code ec;
  std::filesystem::remove(found->Name, ec);
  tempFileList_.erase(found);  // off the signal list once it is gone
  return true;
}

void TTempFileManager::ForgetVanishedFiles() {
  tempFileList_.remove_if([](const TListedFile& file) {
    struct stat info {};
    return ::lstat(file.Name.c_str(), &info) != 0 && errno == ENOENT;
  });
}

void TTempFileManager::Clear() {
  for (const TListedFile& file : tempFileList_) {
    std::error_code ec;
    std::filesystem::remove(file.Name, ec);  // a file we cannot delete is left; the next one is tried
  }
  tempFileList_.clear();
}

std::vector<std::filesystem::path> TTempFileManager::Files() const {
  std::vector<std::filesystem::path> names;
  for (const TListedFile& file : tempFileList_)
    names.push_back(file.Name);
  return names;
}
