// Files that must not outlive a program ended by a signal: the temporary files a write fills before it
// replaces its target. A program that installs the handlers (InstallRemoveOnSignal) removes every file
// registered at the moment SIGTERM, SIGINT or SIGHUP arrives, then ends by that signal as it would have
// without them. Nothing can be done for SIGKILL.
#pragma once

#include <string>

// Installs the handlers; called once, early, by a program's main.
void InstallRemoveOnSignal();

// Keeps a file on the list while it lives. Registering never fails: past the list's room the file is
// simply not removed on a signal.
class TRemoveOnSignal {
 public:
  explicit TRemoveOnSignal(const std::string& fileName);
  ~TRemoveOnSignal();
  TRemoveOnSignal(const TRemoveOnSignal&) = delete;
  TRemoveOnSignal& operator=(const TRemoveOnSignal&) = delete;

 private:
  int slot_ = -1;
};
