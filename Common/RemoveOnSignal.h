// Files and folders that must not outlive a program ended by a signal: the temporary files a write fills
// before it replaces its target, and a run's private folders of converted or extracted documents. A
// program that installs the handlers (InstallRemoveOnSignal) removes everything registered at the moment
// SIGTERM, SIGINT or SIGHUP arrives, then ends by that signal as it would have without them. Nothing can
// be done for SIGKILL: folders are locked for that (Common/LockedFolders.h), so that the next start tells
// a killed run's folder from a live one.
#pragma once

#include <string>

// Installs the handlers; called once, early, by a program's main.
void InstallRemoveOnSignal();

// Keeps a file, or a folder with everything in it, on the list while it lives. Registering never fails:
// past the list's room the name is simply not removed on a signal.
class TRemoveOnSignal {
 public:
  enum class TKind { File, Folder };
  explicit TRemoveOnSignal(const std::string& name, TKind kind = TKind::File);
  ~TRemoveOnSignal();
  TRemoveOnSignal(const TRemoveOnSignal&) = delete;
  TRemoveOnSignal& operator=(const TRemoveOnSignal&) = delete;

 private:
  int slot_ = -1;
};
