#include "Libraries/PDF/Objects/SmallObjectPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

using TPool = TSmallObjectPool;

// A free block holds the link to the next free block of its list.
struct TPoolFreeBlock {
  TPoolFreeBlock* Next;
};

// Free blocks of one size class, linked through the blocks themselves.
struct TPoolFreeList {
  TPoolFreeBlock* Head = nullptr;
  size_t Count = 0;

  void Push(void* block) {
    auto* freeBlock = static_cast<TPoolFreeBlock*>(block);
    freeBlock->Next = Head;
    Head = freeBlock;
    ++Count;
  }
  void* Pop() {
    TPoolFreeBlock* block = Head;
    Head = block->Next;
    --Count;
    return block;
  }
  // Moves the first `count` blocks (at most Count) into a list of their own.
  TPoolFreeList Split(size_t count) {
    TPoolFreeList front;
    front.Count = std::min(count, Count);
    if (front.Count == 0) return front;
    front.Head = Head;
    TPoolFreeBlock* last = Head;
    for (size_t i = 1; i < front.Count; ++i)
      last = last->Next;
    Head = last->Next;
    last->Next = nullptr;
    Count -= front.Count;
    return front;
  }
  // Moves every block of `other` to this list.
  void Append(TPoolFreeList& other) {
    while (other.Count > 0)
      Push(other.Pop());
  }
};

constexpr size_t PoolSizeClassOf(size_t size) {
  return size == 0 ? 0 : (size - 1) / TPool::kGranule;
}
constexpr size_t PoolBlockSizeOf(size_t sizeClass) {
  return (sizeClass + 1) * TPool::kGranule;
}
constexpr size_t PoolBatchCountOf(size_t sizeClass) {
  return TPool::kBatchBytes / PoolBlockSizeOf(sizeClass);
}
static_assert(PoolBlockSizeOf(PoolSizeClassOf(TPool::kMaxBlockSize)) == TPool::kMaxBlockSize);
static_assert(PoolSizeClassOf(TPool::kMaxBlockSize) == TPool::kClassCount - 1);
static_assert(sizeof(TPoolFreeBlock) <= TPool::kGranule);
static_assert(TPool::kGranule <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
static_assert(TPool::kChunkSize >= TPool::kBatchBytes);

}  // namespace

struct TSmallObjectPool::TDepot {
  mutable std::mutex Mutex;
  // Batches of at least one batch count each, and the blocks that came back in smaller numbers.
  std::array<std::vector<TPoolFreeList>, kClassCount> Batches;
  std::array<TPoolFreeList, kClassCount> Loose;
  std::vector<void*> Chunks;
  std::byte* Cursor = nullptr;  // the uncarved rest of the newest chunk
  size_t Remaining = 0;
  TStatistics Counters;

  TDepot() = default;
  TDepot(const TDepot&) = delete;
  TDepot& operator=(const TDepot&) = delete;
  ~TDepot() {
    for (void* chunk : Chunks)
      ::operator delete(chunk);
  }

  // The rest under the lock.

  // Never raises, since it serves operator delete: without memory for the list of batches the blocks
  // stay loose.
  void PutBlocks(size_t sizeClass, TPoolFreeList blocks) noexcept {
    if (blocks.Count == 0) return;
    Counters.DepotFreeBytes += blocks.Count * PoolBlockSizeOf(sizeClass);
    TPoolFreeList& loose = Loose[sizeClass];
    if (blocks.Count < PoolBatchCountOf(sizeClass)) {
      loose.Append(blocks);
      if (loose.Count < PoolBatchCountOf(sizeClass)) return;
      blocks = std::exchange(loose, {});
    }
    try {
      Batches[sizeClass].push_back(blocks);
    } catch (const std::bad_alloc&) {
      loose.Append(blocks);
    }
  }

  // A batch from the depot, else newly carved blocks; never empty.
  TPoolFreeList TakeBlocks(size_t sizeClass) {
    TPoolFreeList blocks;
    if (!Batches[sizeClass].empty()) {
      blocks = Batches[sizeClass].back();
      Batches[sizeClass].pop_back();
    } else if (Loose[sizeClass].Count > 0) {
      blocks = Loose[sizeClass];
      Loose[sizeClass] = {};
    } else {
      return Carve(sizeClass);
    }
    Counters.DepotFreeBytes -= blocks.Count * PoolBlockSizeOf(sizeClass);
    return blocks;
  }

  TPoolFreeList Carve(size_t sizeClass) {
    const size_t blockSize = PoolBlockSizeOf(sizeClass);
    if (Remaining < blockSize) {
      // The little left of the old chunk stays unused.
      Chunks.reserve(Chunks.size() + 1);
      Cursor = static_cast<std::byte*>(::operator new(kChunkSize));
      Chunks.push_back(Cursor);
      Remaining = kChunkSize;
      Counters.ChunkBytes += kChunkSize;
    }
    const size_t count = std::min(PoolBatchCountOf(sizeClass), Remaining / blockSize);
    TPoolFreeList blocks;
    for (size_t i = 0; i < count; ++i)
      blocks.Push(Cursor + (count - 1 - i) * blockSize);  // handed out in address order
    Cursor += count * blockSize;
    Remaining -= count * blockSize;
    Counters.CarvedBytes += count * blockSize;
    return blocks;
  }
};

struct TSmallObjectPool::TThreadCache {
  uint64_t PoolId;
  std::weak_ptr<TDepot> Depot;
  std::array<TPoolFreeList, kClassCount> Lists;
};

struct TSmallObjectPool::TThreadCaches {
  std::vector<std::unique_ptr<TThreadCache>> Caches;

  TThreadCaches() = default;
  TThreadCaches(const TThreadCaches&) = delete;
  TThreadCaches& operator=(const TThreadCaches&) = delete;
  // The thread is ending: its blocks go to the depots of the pools that still exist.
  ~TThreadCaches() {
    threadEnding_ = true;
    lastCache_ = nullptr;
    for (const auto& cache : Caches)
      ReturnToDepot(*cache);
  }

  static void ReturnToDepot(TThreadCache& cache) {
    const std::shared_ptr<TDepot> depot = cache.Depot.lock();
    if (!depot) return;  // the pool is gone, and its chunks with it
    std::lock_guard lock(depot->Mutex);
    for (size_t sizeClass = 0; sizeClass < kClassCount; ++sizeClass)
      depot->PutBlocks(sizeClass, std::exchange(cache.Lists[sizeClass], {}));
  }
};

thread_local TSmallObjectPool::TThreadCache* TSmallObjectPool::lastCache_ = nullptr;
thread_local TSmallObjectPool::TThreadCaches TSmallObjectPool::threadCaches_;
thread_local bool TSmallObjectPool::threadEnding_ = false;

namespace {
// Pool ids are never reused, so a cache left behind by a destroyed pool never serves a new one.
std::atomic<uint64_t> nextSmallObjectPoolId{1};
}  // namespace

TSmallObjectPool::TSmallObjectPool() : id_(nextSmallObjectPoolId++), depot_(std::make_shared<TDepot>()) {}

TSmallObjectPool::~TSmallObjectPool() = default;

TSmallObjectPool& TSmallObjectPool::Shared() {
  static TSmallObjectPool* const pool = new TSmallObjectPool;
  return *pool;
}

inline TSmallObjectPool::TThreadCache* TSmallObjectPool::CacheOfThisThread() {
  TThreadCache* cache = lastCache_;
  if (cache != nullptr && cache->PoolId == id_) return cache;
  return FindOrAddCacheOfThisThread();
}

TSmallObjectPool::TThreadCache* TSmallObjectPool::FindOrAddCacheOfThisThread() {
  if (threadEnding_) return nullptr;
  std::vector<std::unique_ptr<TThreadCache>>& caches = threadCaches_.Caches;
  auto found =
      std::find_if(caches.begin(), caches.end(), [&](const auto& cache) { return cache->PoolId == id_; });
  if (found == caches.end()) {
    // The caches of pools that are gone are dropped here.
    std::erase_if(caches, [](const auto& cache) { return cache->Depot.expired(); });
    try {
      caches.push_back(std::make_unique<TThreadCache>(TThreadCache{id_, depot_, {}}));
    } catch (const std::bad_alloc&) {
      return nullptr;  // served by the depot directly, as an ending thread is
    }
    found = caches.end() - 1;
  }
  lastCache_ = found->get();
  return lastCache_;
}

void* TSmallObjectPool::Allocate(size_t size) {
  if (size > kMaxBlockSize) return ::operator new(size);
  const size_t sizeClass = PoolSizeClassOf(size);
  TThreadCache* cache = CacheOfThisThread();
  if (cache != nullptr && cache->Lists[sizeClass].Count > 0) [[likely]]
    return cache->Lists[sizeClass].Pop();
  return Refill(cache, sizeClass);
}

[[gnu::noinline]] void* TSmallObjectPool::Refill(TThreadCache* cache, size_t sizeClass) {
  std::lock_guard lock(depot_->Mutex);
  TPoolFreeList blocks = depot_->TakeBlocks(sizeClass);
  void* block = blocks.Pop();
  if (cache != nullptr)
    cache->Lists[sizeClass] = blocks;
  else
    depot_->PutBlocks(sizeClass, blocks);  // a thread that is ending keeps no cache
  return block;
}

void TSmallObjectPool::Deallocate(void* block, size_t size) {
  if (block == nullptr) return;
  if (size > kMaxBlockSize) {
    ::operator delete(block);  // unsized: not every compiler offers the sized form by default
    return;
  }
  const size_t sizeClass = PoolSizeClassOf(size);
  TThreadCache* cache = CacheOfThisThread();
  if (cache != nullptr) [[likely]] {
    TPoolFreeList& list = cache->Lists[sizeClass];
    list.Push(block);
    // Past two batches one goes to the depot, so a thread that only frees holds no more than that.
    if (list.Count <= 2 * PoolBatchCountOf(sizeClass)) [[likely]]
      return;
    block = nullptr;
  }
  Drain(cache, sizeClass, block);
}

[[gnu::noinline]] void TSmallObjectPool::Drain(TThreadCache* cache, size_t sizeClass, void* block) {
  TPoolFreeList blocks;
  if (cache != nullptr)
    blocks = cache->Lists[sizeClass].Split(PoolBatchCountOf(sizeClass));
  else
    blocks.Push(block);  // a thread that is ending keeps no cache
  std::lock_guard lock(depot_->Mutex);
  depot_->PutBlocks(sizeClass, blocks);
}

TSmallObjectPool::TStatistics TSmallObjectPool::Statistics() const {
  std::lock_guard lock(depot_->Mutex);
  return depot_->Counters;
}
