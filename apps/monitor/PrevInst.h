// One running monitor per program file. The first instance holds an exclusive lock on a file named
// after the program's full path; the kernel drops the lock when the process ends in any way (a crash or
// kill -9 included), so a new start after that runs. Copies of the program in other folders use other
// lock files and run side by side.
#pragma once

#include <string>

// The lock file of a program path: "vendrelwatch-<hash of the path>.lock" in $XDG_RUNTIME_DIR, else in
// the user's private temp folder.
std::string InstanceLockFile(const std::string& programPath);

class TInstanceLock {
 public:
  TInstanceLock() = default;
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // True when another instance of the program holds the lock, so this one must end. Raises an
  // Exception with the system's text when the lock file cannot be opened.
  bool CheckPrevInstance(const std::string& programPath);
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
