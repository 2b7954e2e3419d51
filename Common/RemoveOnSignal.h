// Files and folders that must not outlive a program ended by a signal: the temporary files a write fills
// before it replaces its target, the files of the temporary-file managers, and a run's private folders of
// converted or extracted documents. A program that installs the handlers (InstallRemoveOnSignal) removes
// everything registered at the moment SIGTERM, SIGINT, SIGHUP, SIGQUIT or SIGPIPE (its messages' reader
// gone) arrives, then ends by that signal as it would have without them. SIGXFSZ is ignored: a write beyond
// the limit of a file's size fails with "File too large", which the writer says as it says any failed write,
// and removes its file. Nothing can be done for SIGKILL: folders are locked for that
// (Common/LockedFolders.h), so that the next start tells a killed run's folder from a live one, and files
// that nobody needs to name have no name at all.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Installs the handlers; called once, early, by a program's main.
void InstallRemoveOnSignal();

// Removes everything registered at once, as a signal would, for a program about to end without one (its
// display gone); safe in a signal handler.
void RemoveRegisteredNow();

// Keeps a file, or a folder with everything in it, on the list while it lives. Registering never fails:
// the list grows as needed, and only when no memory is left for it is a name not removed on a signal.
class TRemoveOnSignal {
 public:
  // A file; a folder with everything in it; a folder that is removed only when it is empty (after
  // everything else registered has gone).
  enum class TKind { File, Folder, EmptyFolder };
  explicit TRemoveOnSignal(const std::string& name, TKind kind = TKind::File);
  ~TRemoveOnSignal();
  TRemoveOnSignal(const TRemoveOnSignal&) = delete;
  TRemoveOnSignal& operator=(const TRemoveOnSignal&) = delete;

  struct TSlot;

 private:
  TSlot* slot_ = nullptr;
};

// Gives a new file a fresh name in the folder, "<stem><1 to 8 hex digits><suffix>", through `take`,
// which creates or links the file under the name it is given (relative to the folder) and returns a
// result of 0 or more, or below 0 with errno set. The name is on the signal list before the file has
// it, so that a signal coming just after still finds it there. A name that is taken already (EEXIST) is
// another's file: it leaves the list at once and another name is tried, a few times. Returns what `take`
// returned, with `name` and `registration` set; below 0 with errno set (and both empty) on failure.
int TakeFreshName(const std::filesystem::path& folder, const std::string& stem, const std::string& suffix,
                  const std::function<int(const char* name)>& take, std::string& name,
                  std::optional<TRemoveOnSignal>& registration);
