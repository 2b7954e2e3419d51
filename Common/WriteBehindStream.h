// A write-only front for a file that hands its writes to a thread of its own, so that the system's
// work of writing (and of copying file to file) runs beside the producer's instead of after it. Where
// the system starts no thread (a limit on its tasks), the producer writes itself.
//
// The file is on its way to being made durable (synced before it takes its place): every few dozen
// megabytes written, a third thread syncs what is there, so that the disk's work of making it durable
// runs beside the producer's too, and the last sync finds only the end of the file left to do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/Stream.h"

class TWriteBehindStream : public TStream {
 public:
  // Writes into file, which must outlive this stream and is left alone while this stream is in use.
  // Starts at the file's current position.
  explicit TWriteBehindStream(TFileStream& file);
  // Waits for every write; an error of those cannot be reported from here, so writers call Flush.
  ~TWriteBehindStream() override;
  TWriteBehindStream(const TWriteBehindStream&) = delete;
  TWriteBehindStream& operator=(const TWriteBehindStream&) = delete;

  // Reading waits for every write first.
  int64_t Read(void* buffer, int64_t count) override;
  // Takes every byte; an error of the file shows in a later call (Flush at the latest).
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t newSize) override;
  // Takes all count bytes: the thread copies them file to file where the system can, through memory
  // otherwise. The descriptor is duplicated, so the caller may close fd at once. A source found
  // shorter than count is an error of a later call.
  int64_t CopyFromDescriptor(int fd, int64_t offset, int64_t count) override;

  // Waits until everything written has reached the file (and a sync under way has ended); raises the
  // first error met on the way.
  void Flush();
  // The file is given up (it is about to be deleted): what still waits is not written, and every later
  // call raises.
  void Discard();
  // An error was met: every later call raises it.
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  struct TJob {
    int64_t Target = 0;
    std::vector<uint8_t> Bytes;  // written at Target, or
    int Source = -1;             // count bytes of this descriptor (owned) from Offset copied there
    int64_t Offset = 0;
    int64_t Count = 0;
  };

  void Submit(TJob job);
  void SubmitBlock();
  void WaitIdle(std::unique_lock<std::mutex>& lock);
  void RaisePending();
  // Under the lock: the queue is at most half full.
  bool HalfFree() const;
  void Work();
  void Run(TJob& job);
  // Every few megabytes written: the system starts putting them on the disk at once, and every few
  // dozen the syncing thread is asked to sync the file.
  void StartWriteback(int64_t end);
  void SyncWhenAsked();
  // Under the lock: an error met on the way, kept for every later call.
  void Fail(std::exception_ptr error);
  // Without a thread (the system started none): the job done by the caller.
  void RunHere(TJob& job);

  TFileStream& file_;
  std::vector<uint8_t> block_;  // bytes from blockStart_ on, not yet handed over
  int64_t blockStart_ = 0;
  int64_t position_ = 0;
  int64_t size_ = 0;

  std::mutex mutex_;
  std::condition_variable workerWakes_;    // a job came, or the stream ends
  std::condition_variable producerWakes_;  // room in the queue, or a job done
  std::vector<TJob> ring_;                 // the jobs waiting: queued_ of them from first_ on, in order
  size_t first_ = 0;
  size_t queued_ = 0;
  std::vector<std::vector<uint8_t>> spare_;  // written blocks, back from the thread
  int64_t queuedBytes_ = 0;                  // bytes held by the jobs waiting
  int64_t queuedWork_ = 0;                   // bytes the jobs waiting write or copy
  bool busy_ = false;
  bool stopping_ = false;
  // Who sleeps on its condition: the other side wakes it only then.
  bool workerWaiting_ = false;
  bool producerWaiting_ = false;
  std::exception_ptr error_;
  std::atomic<bool> failed_{false};  // error_ is set: read without the lock on every write
  std::vector<uint8_t> copyBuffer_;  // the thread's own, for copies the system does not make
  // The thread's own: where the written bytes end, and up to where the system was told to start
  // writing them to the disk.
  int64_t writtenEnd_ = 0;
  int64_t writebackFrom_ = 0;
  int64_t syncedTo_ = 0;                 // where the written bytes ended when the last sync was asked for
  std::condition_variable syncerWakes_;  // a sync is asked for, or the stream ends
  bool syncAsked_ = false;
  bool syncing_ = false;
  std::thread syncer_;  // started with the first sync asked for
  // Not joinable where the system started no thread.
  std::thread worker_;
};
