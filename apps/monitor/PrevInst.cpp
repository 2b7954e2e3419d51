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
#include <string_view>

#include "Common/Exceptions.h"
#include "Common/RemoveOnSignal.h"
#include "Common/SystemErrorText.h"
#include "Common/TempFileManager.h"
#include "Common/TextFormat.h"

namespace {

constexpr const char* kNoLockFolder = "Kein eigener Ordner für die Sperrdatei des Druckmonitors: %s";

// How often a lock file that went between its opening and its locking is opened again: each time another
// instance ended (or a cleaner removed the file) in between.
constexpr int kLockAttempts = 16;

void AddProblem(std::string& problems, const std::string& place, int error) {
  problems += (problems.empty() ? "" : "; ") + place + ": " + SystemErrorText(error);
}

// Whether a folder can hold the lock: a folder of this user's that nobody else may write to, so that
// no other user can make, replace or hold the lock file in it. 0, or the reason as an error number.
int FolderError(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EPERM;
  return 0;
}

// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache), with a trailing delimiter; empty when
// neither is known.
std::string UserCacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
    return std::string(cache) + "/";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.cache/";
  return {};
}

// FNV-1a: the lock's name depends on what it is made of alone.
uint64_t NameHash(std::string_view text, uint64_t hash = 14695981039346656037ull) {
  for (unsigned char c : text)
    hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The file that fd has open is still there, under the name file.
bool NameGivesFile(int fd, const std::string& file) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::lstat(file.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

TLockOutcome LockOpenedFile(int fd, const std::string& file) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return TLockOutcome::Failed;
    // An instance that is ending holds the lock of a file it has removed already.
    return NameGivesFile(fd, file) ? TLockOutcome::HeldByOther : TLockOutcome::Gone;
  }
  // The lock of a file its instance removed as it ended, taken after that: the name is free again, or
  // another start holds the file it gives now.
  return NameGivesFile(fd, file) ? TLockOutcome::Taken : TLockOutcome::Gone;
}

std::vector<std::string> InstanceLockFiles(const std::string& programPath, std::string* problems) {
  const auto lockName = [](uint64_t hash) {
    char name[48];
    std::snprintf(name, sizeof name, "vendrelwatch-%016llx.lock", static_cast<unsigned long long>(hash));
    return std::string(name);
  };
  const std::string name = lockName(NameHash(programPath));
  std::string unused;
  std::string& reasons = problems ? *problems : unused;
  std::vector<std::string> folders;
  // Only folders of the user's own: never the shared temp root, where anyone may create the name first.
  const std::string temp = TTempFileManager::SystemTempPath() + PrivateTempFolderName();
  const bool tempHolds =
      TTempFileManager::ForcePrivateFolder(TTempFileManager::SystemTempPath(), PrivateTempFolderName());
  if (tempHolds)
    folders.push_back(temp);
  else
    AddProblem(reasons, temp, errno);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    if (const int error = FolderError(runtime); error == 0)
      folders.push_back(runtime);
    else
      AddProblem(reasons, runtime, error);
  } else {
    AddProblem(reasons, "XDG_RUNTIME_DIR", ENOENT);
  }
  std::vector<std::string> files;
  for (std::string& folder : folders) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    files.push_back(folder + name);
  }
  // Where another user took the temp folder's name, the user's cache folder takes its place for every
  // start, with or without a runtime folder, so that they still see each other. A home may be shared
  // by several computers: there the lock is this computer's own.
  if (!tempHolds) {
    const std::string cache = UserCacheFolder();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    if (cache.empty())
      AddProblem(reasons, "XDG_CACHE_HOME", ENOENT);
    else if (TTempFileManager::ForcePrivateFolder(cache, "Korvalen"))
      files.push_back(cache + "Korvalen/" + lockName(NameHash(programPath, NameHash(host) ^ 1)));
    else
      AddProblem(reasons, cache + "Korvalen", errno);
  }
  return files;
}

TInstanceLock::TInstanceLock() = default;

TInstanceLock::~TInstanceLock() {
  Release();
}

void TInstanceLock::Release() {
  for (THeld& held : held_) {
    // Off the signal's list first: once the file is gone its name may be another start's.
    held.OnSignal.reset();
    // Removed while the lock is still held, and only while the name gives this instance's file: a start
    // that opened it meanwhile finds it removed once it gets the lock, and opens the name again.
    if (NameGivesFile(held.Fd, held.File)) ::unlink(held.File.c_str());
    ::close(held.Fd);
  }
  held_.clear();
}

bool TInstanceLock::CheckPrevInstance(const std::string& programPath) {
  if (Held()) return false;
  std::string problems;
  for (const std::string& file : InstanceLockFiles(programPath, &problems)) {
    for (int attempt = 1;; ++attempt) {
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) {
        AddProblem(problems, file, errno);
        break;
      }
      const TLockOutcome outcome = LockOpenedFile(fd, file);
      const int error = errno;
      if (outcome == TLockOutcome::Taken) {
        // Only a file this instance holds is on the signal's list: another's is never removed.
        held_.push_back({fd, file, std::make_unique<TRemoveOnSignal>(file)});
        break;
      }
      ::close(fd);
      if (outcome == TLockOutcome::HeldByOther) {
        Release();
        return true;
      }
      if (outcome == TLockOutcome::Failed || attempt == kLockAttempts) {
        AddProblem(problems, file, outcome == TLockOutcome::Failed ? error : EAGAIN);
        break;
      }
    }
  }
  if (!Held()) throw Exception(FormatMessageText(kNoLockFolder, {problems}));
  return false;
}
