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
//
// An instance that ends removes its lock files, while it still holds their locks. A start that opened
// such a file just before it went may then lock it: it checks that the file it locked is still the one
// the name gives, and opens the name again where it is not, so that two starts never each hold a lock of
// their own. A file left by an instance that could not remove it (killed) is taken by the next start.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TRemoveOnSignal;

// The lock files of a program path: "vendrelwatch-<hash of the path>.lock" in the user's private temp
// folder and, when set, in $XDG_RUNTIME_DIR, each where that folder is the user's own; in the cache
// folder (named after the path and the computer) when the temp folder is not. problems, when
// given, receives each place passed over and why.
std::vector<std::string> InstanceLockFiles(const std::string& programPath, std::string* problems = nullptr);

// Locking a lock file that fd has open under its name file.
enum class TLockOutcome {
  Taken,        // locked, and the name still gives this file
  HeldByOther,  // another instance holds it
  Gone,         // the file was removed or replaced since it was opened: its name is to be opened again
  Failed        // the system refused the lock (errno says why)
};
TLockOutcome LockOpenedFile(int fd, const std::string& file);

class TInstanceLock {
 public:
  TInstanceLock();
  // Releases the locks, removing their files.
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

  // True when another instance of the program holds a lock, so this one must end. Raises an Exception
  // naming every place and the system's reason when no lock can be taken. The files locked are removed
  // by a signal that ends the program too.
  bool CheckPrevInstance(const std::string& programPath);
  bool Held() const { return !held_.empty(); }

 private:
  struct THeld {
    int Fd = -1;
    std::string File;
    std::unique_ptr<TRemoveOnSignal> OnSignal;
  };
  void Release();
  std::vector<THeld> held_;
};
