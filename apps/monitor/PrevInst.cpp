#include "apps/monitor/PrevInst.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Common/Exceptions.h"
#include "Common/TempFileManager.h"

std::vector<std::string> InstanceLockFiles(const std::string& programPath) {
  // FNV-1a over the path: the name depends on the path alone.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : programPath)
    hash = (hash ^ c) * 1099511628211ull;
  char name[48];
  std::snprintf(name, sizeof name, "vendrelwatch-%016llx.lock", static_cast<unsigned long long>(hash));
  std::vector<std::string> folders;
  std::string temp = TTempFileManager::SystemTempPath();
  if (TTempFileManager::ForcePrivateFolder(temp, PrivateTempFolderName())) temp += PrivateTempFolderName();
  folders.push_back(temp);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    folders.push_back(runtime);
  std::vector<std::string> files;
  for (std::string& folder : folders) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    files.push_back(folder + name);
  }
  return files;
}

TInstanceLock::~TInstanceLock() {
  Release();
}

void TInstanceLock::Release() {
  for (int fd : fds_)
    close(fd);
  fds_.clear();
}

bool TInstanceLock::CheckPrevInstance(const std::string& programPath) {
  if (Held()) return false;
  std::string failures;
  for (const std::string& file : InstanceLockFiles(programPath)) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      failures += (failures.empty() ? "" : "; ") + file + ": " + std::strerror(errno);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) {
        Release();
        return true;
      }
      failures += (failures.empty() ? "" : "; ") + file + ": " + std::strerror(error);
      continue;
    }
    fds_.push_back(fd);
  }
  if (!Held()) throw Exception(failures);
  return false;
}
