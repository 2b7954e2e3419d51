#include "Common/RemoveOnSignal.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>

// A slot is taken (busy) while its name is written or removed, and ready once the name is complete;
// the handler reads only ready slots. Everything here is touched from a signal handler: plain arrays
// and lock-free atomics only.
namespace {
enum : int { kSlotFree = 0, kSlotBusy = 1, kSlotReady = 2 };
}  // namespace

struct TRemoveOnSignal::TSlot {
  std::atomic<int> State{kSlotFree};
  TRemoveOnSignal::TKind Kind = TRemoveOnSignal::TKind::File;
  char Name[PATH_MAX];
};

namespace {

// The slots come in blocks: a block is added when all before it are taken (by the registering thread,
// never by the handler) and stays for the life of the process, so the handler walks the chain without a
// lock while it grows.
constexpr int kRemoveSlotsPerBlock = 32;
struct TRemoveSlotBlock {
  TRemoveOnSignal::TSlot Slots[kRemoveSlotsPerBlock];
  std::atomic<TRemoveSlotBlock*> Next{nullptr};
};
TRemoveSlotBlock firstRemoveBlock;
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<TRemoveSlotBlock*>::is_always_lock_free);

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
  RemoveRegisteredNow();
  // Ends as the signal would have ended the program: the parent sees the same status.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigemptyset(&standard.sa_mask);
  ::sigaction(signalNumber, &standard, nullptr);
  ::raise(signalNumber);
}

std::string FreshNameDigits() {
  static thread_local std::mt19937 generator{std::random_device{}()};
  char text[16];
  const auto result = std::to_chars(text, text + sizeof text, uint32_t(generator()), 16);
  return std::string(text, result.ptr);
}

}  // namespace

void RemoveRegisteredNow() {
  using TKind = TRemoveOnSignal::TKind;
  // The folders that go only when empty go last, when what was in them has gone.
  for (const bool emptyFolders : {false, true})
    for (TRemoveSlotBlock* block = &firstRemoveBlock; block; block = block->Next.load())
      for (TRemoveOnSignal::TSlot& slot : block->Slots) {
        if (slot.State.load() != kSlotReady || (slot.Kind == TKind::EmptyFolder) != emptyFolders) continue;
        if (slot.Kind == TKind::Folder)
          RemoveFolderOnSignal(slot.Name);
        else if (slot.Kind == TKind::EmptyFolder)
          ::rmdir(slot.Name);
        else
          ::unlink(slot.Name);
      }
}

void InstallRemoveOnSignal() {
  // A write beyond the limit of a file's size fails (EFBIG) instead of ending the program without a word;
  // the writer says why and removes what it wrote.
  struct sigaction fileSize {};
  if (::sigaction(SIGXFSZ, nullptr, &fileSize) == 0 && fileSize.sa_handler == SIG_DFL) {
    fileSize.sa_handler = SIG_IGN;
    ::sigemptyset(&fileSize.sa_mask);
    fileSize.sa_flags = 0;
    ::sigaction(SIGXFSZ, &fileSize, nullptr);
  }
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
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
  for (TRemoveSlotBlock* block = &firstRemoveBlock; block;) {
    for (TSlot& slot : block->Slots) {
      int expected = kSlotFree;
      if (!slot.State.compare_exchange_strong(expected, kSlotBusy)) continue;
      std::memcpy(slot.Name, fileName.c_str(), fileName.size() + 1);
      slot.Kind = kind;
      slot.State.store(kSlotReady);
      slot_ = &slot;
      return;
    }
    TRemoveSlotBlock* next = block->Next.load();
    if (!next) {
      auto* made = new (std::nothrow) TRemoveSlotBlock;
      if (!made) return;
      // Another thread may have added a block meanwhile: then that one is used (`next` holds it).
      if (block->Next.compare_exchange_strong(next, made))
        next = made;
      else
        delete made;
    }
    block = next;
  }
}

TRemoveOnSignal::~TRemoveOnSignal() {
  if (slot_) slot_->State.store(kSlotFree);
}

int TakeFreshName(const std::filesystem::path& folder, const std::string& stem, const std::string& suffix,
                  const std::function<int(const char* name)>& take, std::string& name,
                  std::optional<TRemoveOnSignal>& registration) {
  for (int attempt = 0;; ++attempt) {
    name = stem + FreshNameDigits() + suffix;
    registration.emplace((folder / name).string());
    const int result = take(name.c_str());
    if (result >= 0) return result;
    const int error = errno;
    registration.reset();
    name.clear();
    // Only a taken name is worth another try; a folder we cannot write to is not.
    if (error != EEXIST || attempt >= 8) {
      errno = error;
      return -1;
    }
  }
}
