#include "Common/RemoveOnSignal.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int kRemoveOnSignalSlots = 32;

// A slot is taken (busy) while its name is written or removed, and ready once the name is complete;
// the handler reads only ready slots. Everything here is touched from a signal handler: plain arrays
// and lock-free atomics only.
enum : int { kSlotFree = 0, kSlotBusy = 1, kSlotReady = 2 };
struct TRemoveSlot {
  std::atomic<int> State{kSlotFree};
  bool Folder = false;
  char Name[PATH_MAX];
};
TRemoveSlot removeSlots[kRemoveOnSignalSlots];
static_assert(std::atomic<int>::is_always_lock_free);

// How deep a registered folder is emptied: the folders registered hold files, and at most a few levels of
// folders of their own.
constexpr int kRemoveOnSignalDepth = 4;

// Empties the open folder, its subfolders down to `depth` levels. System calls only, as in a signal
// handler; a link is removed, never followed.
void EmptyFolderOnSignal(int folder, int depth) {
  alignas(8) char listing[2048];
  // Entries removed while the folder is listed may hide others from the same listing: it is listed again
  // until a pass finds nothing, a few times at most.
  for (int pass = 0; pass < 8; ++pass) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return;
    bool found = false;
    for (ssize_t got; (got = ::getdents64(folder, listing, sizeof listing)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(listing + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        found = true;
        if (entry->d_type != DT_DIR && ::unlinkat(folder, name, 0) == 0) continue;
        if (depth <= 0) continue;
        const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) continue;
        EmptyFolderOnSignal(inner, depth - 1);
        ::close(inner);
        ::unlinkat(folder, name, AT_REMOVEDIR);
      }
    }
    if (!found) return;
  }
}

void RemoveFolderOnSignal(const char* name) {
  const int folder = ::open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  EmptyFolderOnSignal(folder, kRemoveOnSignalDepth);
  ::close(folder);
  ::rmdir(name);
}

void RemoveRegisteredAndEnd(int signalNumber) {
  for (TRemoveSlot& slot : removeSlots) {
    if (slot.State.load() != kSlotReady) continue;
    if (slot.Folder)
      RemoveFolderOnSignal(slot.Name);
    else
      ::unlink(slot.Name);
  }
  // Ends as the signal would have ended the program: the parent sees the same status.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigemptyset(&standard.sa_mask);
  ::sigaction(signalNumber, &standard, nullptr);
  ::raise(signalNumber);
}

}  // namespace

void InstallRemoveOnSignal() {
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    // A signal ignored by whoever started the program (nohup, a background job) stays ignored.
    if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = RemoveRegisteredAndEnd;
    ::sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESETHAND;
    ::sigaction(signalNumber, &handler, nullptr);
  }
}

TRemoveOnSignal::TRemoveOnSignal(const std::string& fileName, TKind kind) {
  if (fileName.empty() || fileName.size() >= PATH_MAX) return;
  for (int i = 0; i < kRemoveOnSignalSlots; ++i) {
    int expected = kSlotFree;
    if (!removeSlots[i].State.compare_exchange_strong(expected, kSlotBusy)) continue;
    std::memcpy(removeSlots[i].Name, fileName.c_str(), fileName.size() + 1);
    removeSlots[i].Folder = kind == TKind::Folder;
    removeSlots[i].State.store(kSlotReady);
    slot_ = i;
    return;
  }
}

TRemoveOnSignal::~TRemoveOnSignal() {
  if (slot_ >= 0) removeSlots[slot_].State.store(kSlotFree);
}
