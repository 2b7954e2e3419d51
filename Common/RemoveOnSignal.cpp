#include "Common/RemoveOnSignal.h"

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
  char Name[PATH_MAX];
};
TRemoveSlot removeSlots[kRemoveOnSignalSlots];
static_assert(std::atomic<int>::is_always_lock_free);

void RemoveRegisteredAndEnd(int signalNumber) {
  for (TRemoveSlot& slot : removeSlots)
    if (slot.State.load() == kSlotReady) ::unlink(slot.Name);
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

TRemoveOnSignal::TRemoveOnSignal(const std::string& fileName) {
  if (fileName.empty() || fileName.size() >= PATH_MAX) return;
  for (int i = 0; i < kRemoveOnSignalSlots; ++i) {
    int expected = kSlotFree;
    if (!removeSlots[i].State.compare_exchange_strong(expected, kSlotBusy)) continue;
    std::memcpy(removeSlots[i].Name, fileName.c_str(), fileName.size() + 1);
    removeSlots[i].State.store(kSlotReady);
    slot_ = i;
    return;
  }
}

TRemoveOnSignal::~TRemoveOnSignal() {
  if (slot_ >= 0) removeSlots[slot_].State.store(kSlotFree);
}
