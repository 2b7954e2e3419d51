// A pool for the many small objects of the PDF object model (numbers, names, references, arrays and
// dictionaries), which the general allocator serves slowly when a join creates, copies and frees
// millions of them.
//
// Blocks come in size classes of 16 bytes up to kMaxBlockSize; anything larger goes to ::operator new.
// They are carved from chunks of kChunkSize bytes, which the pool keeps until it is destroyed.
//
// Each thread keeps a cache of free blocks per size class, so that allocating and freeing take no
// lock. The caches trade blocks with a depot shared by all threads, in batches, under a mutex:
// - a cache that grows past two batches of a class hands one batch to the depot;
// - an empty cache takes a batch from the depot, and only when the depot has none is a new batch
//   carved from a chunk;
// - a thread's caches go to the depot when the thread ends.
// The blocks the pool holds are therefore bounded by the peak of live blocks plus at most two batches
// per class for every running thread and the rest of the current chunk, whatever the threads do: a
// thread that only frees feeds the depot from which a thread that only allocates takes.
//
// A block may be freed on any thread, but only to the pool it came from, with the size it was asked
// for. Destroying a pool frees its chunks: every block it handed out must have been freed by then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// AddressSanitizer cannot see use-after-free or leaks inside the pool's chunks; builds with it give
// the PDF objects to the plain allocator instead.
#if defined(__SANITIZE_ADDRESS__)
#define KV_SMALL_OBJECT_POOL_BYPASSED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_SMALL_OBJECT_POOL_BYPASSED 1
#endif
#endif
#ifndef KV_SMALL_OBJECT_POOL_BYPASSED
#define KV_SMALL_OBJECT_POOL_BYPASSED 0
#endif

class TSmallObjectPool {
 public:
  static constexpr size_t kGranule = 16;
  static constexpr size_t kMaxBlockSize = 256;
  static constexpr size_t kClassCount = kMaxBlockSize / kGranule;
  static constexpr size_t kChunkSize = 64 * 1024;
  // The bytes of one batch moved between a thread's cache and the depot.
  static constexpr size_t kBatchBytes = 8 * 1024;

  struct TStatistics {
    size_t ChunkBytes = 0;      // taken from the system for chunks
    size_t CarvedBytes = 0;     // handed out of chunks as blocks so far
    size_t DepotFreeBytes = 0;  // free blocks waiting in the depot
  };

  TSmallObjectPool();
  ~TSmallObjectPool();
  TSmallObjectPool(const TSmallObjectPool&) = delete;
  TSmallObjectPool& operator=(const TSmallObjectPool&) = delete;

  // A block of at least `size` bytes, aligned to kGranule.
  void* Allocate(size_t size);
  // Takes back a block of Allocate with the same size; nullptr is ignored.
  void Deallocate(void* block, size_t size);

  TStatistics Statistics() const;

  // The pool of the PDF objects; never destroyed, so objects may be freed during the program's exit.
  static TSmallObjectPool& Shared();

 private:
  struct TDepot;
  struct TThreadCache;
  struct TThreadCaches;

  // This thread's cache for this pool; nullptr once the thread is ending and its caches are gone, or
  // when there is no memory for a cache. Without a cache the depot serves each block under its lock.
  TThreadCache* CacheOfThisThread();
  TThreadCache* FindOrAddCacheOfThisThread();
  // The slow paths under the depot's lock; `cache` is nullptr on a thread that is ending. Refill takes
  // a batch from the depot and returns one of its blocks; Drain hands the depot a batch of the cache,
  // or the one block when there is no cache.
  void* Refill(TThreadCache* cache, size_t sizeClass);
  void Drain(TThreadCache* cache, size_t sizeClass, void* block);

  // The cache last used on this thread, the caches of this thread (one per pool), and whether they
  // have been returned because the thread is ending.
  static thread_local TThreadCache* lastCache_;
  static thread_local TThreadCaches threadCaches_;
  static thread_local bool threadEnding_;

  const uint64_t id_;
  // Shared with the caches of the threads, which return their blocks while the depot lives.
  const std::shared_ptr<TDepot> depot_;
};
