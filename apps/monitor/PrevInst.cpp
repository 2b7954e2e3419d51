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

std::string InstanceLockFile(const std::string& programPath) {
  // FNV-1a over the path: the name depends on the path alone.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : programPath)
    hash = (hash ^ c) * 1099511628211ull;
  char name[48];
  std::snprintf(name, sizeof name, "vendrelwatch-%016llx.lock", static_cast<unsigned long long>(hash));
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    folder = runtime;
  } else {
    folder = TTempFileManager::SystemTempPath();
    if (TTempFileManager::ForcePrivateFolder(folder, PrivateTempFolderName()))
      folder += PrivateTempFolderName();
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + name;
}

TInstanceLock::~TInstanceLock() {
  if (fd_ >= 0) close(fd_);
}

bool TInstanceLock::CheckPrevInstance(const std::string& programPath) {
  if (fd_ >= 0) return false;
  const std::string file = InstanceLockFile(programPath);
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Exception(file + ": " + std::strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return true;
    throw Exception(file + ": " + std::strerror(error));
  }
  fd_ = fd;
  return false;
}
