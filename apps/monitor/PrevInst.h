// One running monitor per program file. The first instance holds an exclusive lock on a file named
// after the program's full path; the kernel drops the lock when the process ends in any way (a crash or
// kill -9 included), so a new start after that runs. Copies of the program in other folders use other
// lock files and run side by side.
//
// The lock is taken in the user's private temp folder and, when $XDG_RUNTIME_DIR is set, there as well:
// an instance started with the variable and one started without it share the temp folder's lock, and
// a temp folder cleaned under a running monitor still leaves the runtime folder's. Only folders of the
// user's own that nobody else may write to hold a lock: a lock file another user could make or hold
// would keep the monitor from starting. When the temp folder's name is another user's, the lock goes
// to the user's cache folder (Korvalen below $XDG_CACHE_HOME or ~/.cache, private as the others) in its
// place. A place that cannot hold one is passed over; only when none can is the start refused, with each
// place and why.
#pragma once

#include <string>
#include <vector>

// The lock files of a program path: "vendrelwatch-<hash of the path>.lock" in the user's private temp
// folder and, when set, in $XDG_RUNTIME_DIR, each where that folder is the user's own; in the cache
// folder (named after the path and the computer) when the temp folder is not. problems, when
// given, receives each place passed over and why.
std::vector<std::string> InstanceLockFiles(const std::string& programPath, std::string* problems = nullptr);

class TInstanceLock {
 public:
  TInstanceLock() = default;
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // True when another instance of the program holds a lock, so this one must end. Raises an Exception
  // naming every place and the system's reason when no lock can be taken.
  bool CheckPrevInstance(const std::string& programPath);
  bool Held() const { return !fds_.empty(); }

 private:
  void Release();
  std::vector<int> fds_;
};
