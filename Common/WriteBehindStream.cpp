#include "Common/WriteBehindStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "Common/Exceptions.h"
#include "Common/Threads.h"

namespace {

// Bytes handed over at a time, and what may wait for the thread at most: the producer waits beyond.
constexpr size_t kWriteBehindBlock = 256 * 1024;
constexpr int64_t kWriteBehindQueuedBytes = 8 * 1024 * 1024;
// Each waiting copy holds a descriptor.
constexpr size_t kWriteBehindQueuedJobs = 64;
constexpr size_t kWriteBehindCopyBlock = 64 * 1024;
// Blocks handed over before they are full and smaller than this are copied out, and the block is kept.
constexpr size_t kWriteBehindSmallBlock = 16 * 1024;
// A sleeping thread is woken for this much work at once (bytes written or copied), or this many jobs,
// and a writer waiting for room when half the queue is free: waking a thread costs more than a small
// job (tens of microseconds on a virtual machine).
constexpr int64_t kWriteBehindWakeWork = 16 * 1024 * 1024;
constexpr size_t kWriteBehindWakeJobs = kWriteBehindQueuedJobs / 2;
// Bytes written before the system is told to start writing them to the disk, and before the file is
// synced (the sync's cost grows with what it finds to make durable: on the thread of its own, the more
// of it is done beside the producer).
constexpr int64_t kWriteBehindWritebackBytes = 8 * 1024 * 1024;
constexpr int64_t kWriteBehindSyncBytes = 32 * 1024 * 1024;

// The name of the file behind a descriptor, for an error text.
std::string DescriptorFileName(int fd) {
  char name[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), name, sizeof name - 1);
  return length > 0 ? std::string(name, size_t(length)) : link;
}

}  // namespace

TWriteBehindStream::TWriteBehindStream(TFileStream& file) : file_(file) {
  position_ = blockStart_ = file.Position();
  writtenEnd_ = writebackFrom_ = syncedTo_ = position_;
  size_ = file.GetSize();
  block_.reserve(kWriteBehindBlock);
  // Nothing passes between the threads that one allocates and the other frees: freeing what another
  // thread allocated makes both wait for the allocator's lock.
  ring_.resize(kWriteBehindQueuedJobs);
  spare_.reserve(kWriteBehindQueuedJobs + 1);
  // Where the system starts no thread (a limit on its tasks), the writes are made as they come.
  TryStartThread(worker_, [this] { Work(); });
}

TWriteBehindStream::~TWriteBehindStream() {
  try {
    SubmitBlock();
  } catch (...) {
    // The error was the thread's; nothing can be reported from here.
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workerWakes_.notify_one();
  if (worker_.joinable()) worker_.join();
  syncerWakes_.notify_one();
  if (syncer_.joinable()) syncer_.join();
}

int64_t TWriteBehindStream::Read(void* buffer, int64_t count) {
  Flush();
  file_.SetPosition(position_);
  const int64_t got = file_.Read(buffer, count);
  if (got > 0) position_ += got;
  return got;
}

int64_t TWriteBehindStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (failed_.load(std::memory_order_relaxed)) RaisePending();
  if (position_ != blockStart_ + int64_t(block_.size())) {
    SubmitBlock();
    blockStart_ = position_;
  }
  // A block is handed over once full, never grown past its size: a write longer than its room goes on
  // in the next block (a vector grown for it would double, and stay so).
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (int64_t left = count; left > 0;) {
    const auto take = std::min<int64_t>(left, int64_t(kWriteBehindBlock - std::min(block_.size(), kWriteBehindBlock)));
    block_.insert(block_.end(), in, in + take);
    in += take;
    left -= take;
    position_ += take;
    if (block_.size() >= kWriteBehindBlock) SubmitBlock();
  }
  size_ = std::max(size_, position_);
  return count;
}

int64_t TWriteBehindStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == TSeekOrigin::Current) target = position_ + offset;
  if (origin == TSeekOrigin::End) target = size_ + offset;
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

void TWriteBehindStream::SetSize(int64_t newSize) {
  Flush();
  file_.SetSize(newSize);
  size_ = newSize;
  position_ = blockStart_ = newSize;
}

int64_t TWriteBehindStream::CopyFromDescriptor(int fd, int64_t offset, int64_t count) {
  if (count <= 0) return 0;
  if (failed_.load(std::memory_order_relaxed)) RaisePending();
  SubmitBlock();
  // Without a descriptor of its own the thread cannot copy: the caller writes the bytes itself.
  const int source = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (source < 0) return 0;
  TJob job;
  job.Target = position_;
  job.Source = source;
  job.Offset = offset;
  job.Count = count;
  Submit(std::move(job));
  position_ += count;
  size_ = std::max(size_, position_);
  blockStart_ = position_;
  return count;
}

void TWriteBehindStream::Flush() {
  SubmitBlock();
  std::unique_lock lock(mutex_);
  if (workerWaiting_ && queued_ > 0) workerWakes_.notify_one();
  producerWaiting_ = true;
  producerWakes_.wait(lock, [this] { return queued_ == 0 && !busy_ && !syncAsked_ && !syncing_; });
  producerWaiting_ = false;
  if (error_) std::rethrow_exception(error_);
}

void TWriteBehindStream::Discard() {
  block_.clear();
  std::lock_guard lock(mutex_);
  syncAsked_ = false;  // the file goes: there is nothing to make durable
  if (!error_) {
    error_ = std::make_exception_ptr(
        EWriteError(FileWriteErrorText(file_.FileName(), "Die Datei wurde aufgegeben.")));
    failed_.store(true, std::memory_order_relaxed);
  }
}

void TWriteBehindStream::RaisePending() {
  std::lock_guard lock(mutex_);
  if (error_) std::rethrow_exception(error_);
}

void TWriteBehindStream::SubmitBlock() {
  if (block_.empty()) return;
  TJob job;
  job.Target = blockStart_;
  if (block_.size() < kWriteBehindSmallBlock) {
    // A few bytes before a copied stream body (its dictionary) go in a vector of their own size: handing
    // over the whole block would make a new one of full size for every stream.
    job.Bytes.assign(block_.begin(), block_.end());
    block_.clear();
  } else {
    job.Bytes.swap(block_);
  }
  blockStart_ += int64_t(job.Bytes.size());
  Submit(std::move(job));
  std::lock_guard lock(mutex_);
  // Blocks come back from the thread; the ones not needed are freed here, where they were made.
  while (!spare_.empty()) {
    if (block_.capacity() < kWriteBehindBlock && spare_.back().capacity() <= 2 * kWriteBehindBlock)
      block_.swap(spare_.back());
    spare_.pop_back();
  }
  block_.clear();
  if (block_.capacity() < kWriteBehindBlock) block_.reserve(kWriteBehindBlock);
}

void TWriteBehindStream::Submit(TJob job) {
  if (!worker_.joinable()) return RunHere(job);
  std::unique_lock lock(mutex_);
  const auto room = [this] {
    return error_ || (queuedBytes_ <= kWriteBehindQueuedBytes && queued_ < ring_.size());
  };
  if (!room()) {
    if (workerWaiting_) workerWakes_.notify_one();
    producerWaiting_ = true;
    producerWakes_.wait(lock, [this] { return error_ || HalfFree(); });
    producerWaiting_ = false;
  }
  if (error_) {
    if (job.Source >= 0) ::close(job.Source);
    std::rethrow_exception(error_);
  }
  queuedBytes_ += int64_t(job.Bytes.size());
  queuedWork_ += job.Source >= 0 ? job.Count : int64_t(job.Bytes.size());
  ring_[(first_ + queued_) % ring_.size()] = std::move(job);
  ++queued_;
  // A busy thread finds the job when it is done.
  const bool wake =
      workerWaiting_ && (queuedWork_ >= kWriteBehindWakeWork || queued_ >= kWriteBehindWakeJobs);
  lock.unlock();
  if (wake) workerWakes_.notify_one();
}

bool TWriteBehindStream::HalfFree() const {
  return queuedBytes_ <= kWriteBehindQueuedBytes / 2 && queued_ <= ring_.size() / 2;
}

void TWriteBehindStream::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queued_ == 0 && !stopping_) {
      workerWaiting_ = true;
      workerWakes_.wait(lock, [this] { return queued_ > 0 || stopping_; });
      workerWaiting_ = false;
    }
    if (queued_ == 0) return;
    TJob job = std::move(ring_[first_]);
    first_ = (first_ + 1) % ring_.size();
    --queued_;
    busy_ = true;
    const bool skip = bool(error_);
    lock.unlock();
    std::exception_ptr failure;
    if (!skip) {
      try {
        Run(job);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (job.Source >= 0) ::close(job.Source);
    lock.lock();
    busy_ = false;
    queuedBytes_ -= int64_t(job.Bytes.size());
    queuedWork_ -= job.Source >= 0 ? job.Count : int64_t(job.Bytes.size());
    if (failure) Fail(failure);
    if (job.Bytes.capacity() > 0) spare_.push_back(std::move(job.Bytes));
    if (producerWaiting_ && (error_ || HalfFree() || (queued_ == 0 && !busy_))) producerWakes_.notify_one();
  }
}

void TWriteBehindStream::RunHere(TJob& job) {
  struct TCloseSource {
    TJob& Job;
    ~TCloseSource() {
      if (Job.Source >= 0) ::close(Job.Source);
    }
  } closeSource{job};
  // Under the lock: the syncing thread may set the error meanwhile.
  RaisePending();
  try {
    Run(job);
  } catch (...) {
    std::lock_guard lock(mutex_);
    Fail(std::current_exception());
    throw;
  }
}

void TWriteBehindStream::Fail(std::exception_ptr error) {
  if (error_) return;
  error_ = std::move(error);
  failed_.store(true, std::memory_order_relaxed);
}

void TWriteBehindStream::StartWriteback(int64_t end) {
  writtenEnd_ = std::max(writtenEnd_, end);
  if (writtenEnd_ - writebackFrom_ < kWriteBehindWritebackBytes) return;
  // Only a start: the call returns once the writing is queued, and what it cannot start the sync does.
  ::sync_file_range(file_.Descriptor(), writebackFrom_, writtenEnd_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
  writebackFrom_ = writtenEnd_;
  if (writtenEnd_ - syncedTo_ < kWriteBehindSyncBytes) return;
  syncedTo_ = writtenEnd_;
  std::lock_guard lock(mutex_);
  // A sync still under way is asked for once more: it ends before the next starts.
  syncAsked_ = true;
  // Without a thread of its own, the last sync does it all.
  if (!syncer_.joinable() && !TryStartThread(syncer_, [this] { SyncWhenAsked(); })) syncAsked_ = false;
  syncerWakes_.notify_one();
}

void TWriteBehindStream::SyncWhenAsked() {
  std::unique_lock lock(mutex_);
  for (;;) {
    syncerWakes_.wait(lock, [this] { return syncAsked_ || stopping_; });
    if (!syncAsked_) return;
    syncAsked_ = false;
    syncing_ = true;
    lock.unlock();
    // An error of a sync is reported once: it is kept here for the producer, which must not take the
    // file as durable.
    std::exception_ptr failure;
    try {
      file_.Sync();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    syncing_ = false;
    if (failure) Fail(failure);
    if (producerWaiting_) producerWakes_.notify_one();
  }
}

void TWriteBehindStream::Run(TJob& job) {
  file_.SetPosition(job.Target);
  if (job.Source < 0) {
    file_.WriteBuffer(job.Bytes);
    StartWriteback(job.Target + int64_t(job.Bytes.size()));
    return;
  }
  int64_t done =
      std::clamp<int64_t>(file_.CopyFromDescriptor(job.Source, job.Offset, job.Count), 0, job.Count);
  // What the system did not copy (between file systems it copies nothing) goes through memory.
  if (done < job.Count) copyBuffer_.resize(kWriteBehindCopyBlock);
  while (done < job.Count) {
    const auto want = size_t(std::min<int64_t>(job.Count - done, int64_t(kWriteBehindCopyBlock)));
    const ssize_t got = ::pread(job.Source, copyBuffer_.data(), want, job.Offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0)
      throw EReadError("Datei \"" + DescriptorFileName(job.Source) + "\" ist kürzer als angegeben");
    file_.WriteBuffer(copyBuffer_.data(), got);
    done += got;
  }
  StartWriteback(job.Target + job.Count);
}
