// A stream decorator, and a read/write cache (of 4096 bytes by default) over any stream but an in-memory
// one; a reader also finds the block read before the one held.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Common/Stream.h"

// Forwards every operation to an inner stream, which it may own.
class TStreamDecorator : public TStream {
 public:
  TStreamDecorator(TStream* stream, bool ownsStream);
  ~TStreamDecorator() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;

  TStream* Stream() const { return stream_; }
  // Replaces the inner stream (the old one is freed when owned).
  void SetStream(TStream* stream);
  bool OwnsStream() const { return ownsStream_; }
  void SetOwnsStream(bool value) { ownsStream_ = value; }

  TNotifyEvent AfterStreamChange;
  TNotifyEvent BeforeStreamChange;

 protected:
  virtual void DoAfterStreamChange();
  virtual void DoBeforeStreamChange();

 private:
  TStream* stream_ = nullptr;
  bool ownsStream_ = false;
};

class TBufferedStream : public TStreamDecorator {
 public:
  // Starts at the inner stream's current position and reads the first block (of bufferSize bytes) at
  // once. Raises an assertion error over an in-memory stream, where a cache is useless.
  TBufferedStream(TStream* stream, bool ownsStream, int32_t bufferSize = 4096);
  // Flushes; an error of that last flush cannot be reported from here, so writers call Flush first.
  ~TBufferedStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  // Writes back the cache, then lets the inner stream copy; the cache starts empty after the copy.
  int64_t CopyFromDescriptor(int fd, int64_t offset, int64_t count) override;

  // Writes the modified part of the cache to the inner stream; raises EWriteError when the inner
  // stream takes fewer bytes than given.
  virtual void Flush();

  int32_t BufferSize() const { return bufferSize_; }
  void SetBufferSize(int32_t value) { bufferSize_ = value > 0 ? value : 4096; }

 protected:
  virtual int64_t GetBufferedSize();
  // Reads the block at the position; false when it holds nothing there.
  virtual bool FillBuffer();
  // Reads the block from start (at most the position), false when it holds nothing at the position.
  bool FillBufferAt(int64_t start);
  void DoBeforeStreamChange() override;
  void DoAfterStreamChange() override;

 private:
  // Left uninitialised: only the bytes read or written into it (bufferCurrentSize_) are ever used.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferCapacity_ = 0;
  int32_t bufferCurrentSize_ = 0;
  int32_t bufferMaxModifiedPos_ = 0;
  int32_t bufferSize_ = 4096;
  int64_t bufferStart_ = 0;
  int64_t position_ = 0;
  int64_t streamSize_ = 0;
  // The block read before the one held, as it was read (none after a write): a second block for readers.
  std::unique_ptr<uint8_t[]> spare_;
  size_t spareCapacity_ = 0;
  int32_t spareSize_ = 0;
  int64_t spareStart_ = 0;

  // Exchanges the held block (written back, unmodified) and the spare.
  void SwapBlocks();
};
