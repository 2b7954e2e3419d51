#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/SmallObjectPool.h"

namespace {

using TPool = TSmallObjectPool;

TEST(SmallObjectPool, BlocksOfEverySizeAreAlignedDisjointAndReused) {
  TPool pool;
  // Below, at and past the class edges, the largest pooled size, and sizes that bypass the pool.
  for (size_t size : {size_t(1), size_t(16), size_t(17), size_t(56), size_t(80), size_t(255), size_t(256),
                      size_t(257), size_t(4096)}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 300; ++i) {
      auto* block = static_cast<uint8_t*>(pool.Allocate(size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % TPool::kGranule, 0u);
      std::memset(block, i & 0xFF, size);
      blocks.push_back(block);
    }
    // A block that overlapped another would have lost its fill.
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(blocks[i][0], i & 0xFF) << i;
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(blocks[i][size - 1], i & 0xFF) << i;

    const TPool::TStatistics afterFirstRound = pool.Statistics();
    for (uint8_t* block : blocks)
      pool.Deallocate(block, size);
    // The blocks just freed serve the next round: nothing new is carved.
    for (uint8_t*& block : blocks)
      block = static_cast<uint8_t*>(pool.Allocate(size));
    EXPECT_EQ(pool.Statistics().CarvedBytes, afterFirstRound.CarvedBytes);
    for (uint8_t* block : blocks)
      pool.Deallocate(block, size);
  }
  // Only the pooled sizes were carved, in blocks rounded up to their class.
  EXPECT_GT(pool.Statistics().CarvedBytes, 0u);
  EXPECT_EQ(pool.Statistics().CarvedBytes % TPool::kGranule, 0u);
  pool.Deallocate(nullptr, 16);
}

// A thread that only allocates and one that only frees: the freed blocks must flow back to the
// allocating thread, so the pool never holds much more than the blocks alive at once.
TEST(SmallObjectPool, ProducerAndConsumerThreadsStayBounded) {
  TPool pool;
  constexpr size_t kSize = 64;
  constexpr int kGroups = 2000;
  constexpr int kGroupSize = 100;
  constexpr size_t kMaxQueuedGroups = 4;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<void*>> queue;
  bool done = false;

  std::thread producer([&] {
    for (int g = 0; g < kGroups; ++g) {
      std::vector<void*> group;
      for (int i = 0; i < kGroupSize; ++i)
        group.push_back(pool.Allocate(kSize));
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return queue.size() < kMaxQueuedGroups; });
      queue.push_back(std::move(group));
      changed.notify_all();
    }
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  });
  std::thread consumer([&] {
    for (;;) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !queue.empty() || done; });
      if (queue.empty()) return;
      std::vector<void*> group = std::move(queue.front());
      queue.pop_front();
      changed.notify_all();
      lock.unlock();
      for (void* block : group)
        pool.Deallocate(block, kSize);
    }
  });
  producer.join();
  consumer.join();

  // At most (queue + the group being built + the group being freed) blocks were alive at once; the
  // slack is two batches in the freeing thread's cache and one newly carved batch.
  const size_t batchBlocks = TPool::kBatchBytes / kSize;
  const size_t peakLive = (kMaxQueuedGroups + 2) * kGroupSize;
  const TPool::TStatistics statistics = pool.Statistics();
  EXPECT_LE(statistics.CarvedBytes, (peakLive + 3 * batchBlocks + 1) * kSize);
  EXPECT_LE(statistics.ChunkBytes, 2 * TPool::kChunkSize);
  // Both threads have ended: every block is back in the depot.
  EXPECT_EQ(statistics.DepotFreeBytes, statistics.CarvedBytes);
}

TEST(SmallObjectPool, EndingThreadReturnsItsCacheToTheDepot) {
  TPool pool;
  std::thread([&] {
    std::vector<void*> small, large;
    for (int i = 0; i < 10; ++i) {
      small.push_back(pool.Allocate(32));
      large.push_back(pool.Allocate(200));
    }
    for (void* block : small)
      pool.Deallocate(block, 32);
    for (void* block : large)
      pool.Deallocate(block, 200);
    // Twenty blocks are too few to reach the depot while the thread runs.
    EXPECT_EQ(pool.Statistics().DepotFreeBytes, 0u);
  }).join();
  const TPool::TStatistics returned = pool.Statistics();
  EXPECT_GT(returned.CarvedBytes, 0u);
  EXPECT_EQ(returned.DepotFreeBytes, returned.CarvedBytes);

  // Another thread is served from the depot before anything new is carved.
  void* block = pool.Allocate(200);
  EXPECT_EQ(pool.Statistics().CarvedBytes, returned.CarvedBytes);
  pool.Deallocate(block, 200);
}

// Frees its block when the thread ends, after the thread's pool caches are gone (it was made first).
struct TFreedAtThreadExit {
  TPool* Pool = nullptr;
  void* Block = nullptr;
  ~TFreedAtThreadExit() {
    if (Pool == nullptr) return;
    Pool->Deallocate(Block, 96);
    Pool->Deallocate(Pool->Allocate(96), 96);
  }
};

TEST(SmallObjectPool, BlocksUsedWhileTheThreadEndsGoStraightToTheDepot) {
  TPool pool;
  std::thread([&] {
    thread_local TFreedAtThreadExit freedLater;
    freedLater.Pool = &pool;
    freedLater.Block = pool.Allocate(96);
  }).join();
  const TPool::TStatistics statistics = pool.Statistics();
  EXPECT_GT(statistics.CarvedBytes, 0u);
  EXPECT_EQ(statistics.DepotFreeBytes, statistics.CarvedBytes);
}

// A thread's cache for a destroyed pool must never serve a new pool, even one at the same address.
TEST(SmallObjectPool, NewPoolAtTheAddressOfADestroyedOneStartsFresh) {
  std::optional<TPool> pool;
  pool.emplace();
  pool->Deallocate(pool->Allocate(48), 48);
  pool.reset();
  pool.emplace();
  void* block = pool->Allocate(48);
  std::memset(block, 0xAB, 48);
  EXPECT_GT(pool->Statistics().CarvedBytes, 0u);
  pool->Deallocate(block, 48);
}

TEST(SmallObjectPool, PdfObjectsUseTheSharedPoolUnlessAddressSanitizerWatches) {
  // Blocks taken out of the depot or carved: the ones alive or cached by threads.
  const auto handedOut = [] {
    const TPool::TStatistics statistics = TPool::Shared().Statistics();
    return statistics.CarvedBytes - statistics.DepotFreeBytes;
  };
  const size_t before = handedOut();
  std::vector<std::unique_ptr<TPdfBaseObject>> numbers;
  for (int i = 0; i < 20000; ++i)
    numbers.push_back(TPdfNumber::CreateAsInteger(i));
  const size_t after = handedOut();
  if (KV_SMALL_OBJECT_POOL_BYPASSED)
    EXPECT_EQ(after, before);
  else
    EXPECT_GT(after, before);
}

}  // namespace
