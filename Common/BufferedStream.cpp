#include "Common/BufferedStream.h"

#include <algorithm>
#include <cstring>

#include "Common/Exceptions.h"

// TStreamDecorator

TStreamDecorator::TStreamDecorator(TStream* stream, bool ownsStream)
    : stream_(stream), ownsStream_(ownsStream) {}

TStreamDecorator::~TStreamDecorator() {
  if (ownsStream_) delete stream_;
}

int64_t TStreamDecorator::Read(void* buffer, int64_t count) {
  return stream_ ? stream_->Read(buffer, count) : 0;
}

int64_t TStreamDecorator::Write(const void* buffer, int64_t count) {
  return stream_ ? stream_->Write(buffer, count) : 0;
}

int64_t TStreamDecorator::Seek(int64_t offset, TSeekOrigin origin) {
  KV_ASSERT_MSG(stream_ != nullptr, "No inner stream");
  return stream_->Seek(offset, origin);
}

void TStreamDecorator::SetSize(int64_t newSize) {
  if (stream_) stream_->SetSize(newSize);
}

void TStreamDecorator::SetStream(TStream* stream) {
  if (stream == stream_) return;
  std::exception_ptr error;
  try {
    DoBeforeStreamChange();
  } catch (...) {
    error = std::current_exception();
  }
  if (ownsStream_) delete stream_;
  stream_ = stream;
  DoAfterStreamChange();
  if (error) std::rethrow_exception(error);
}

void TStreamDecorator::DoAfterStreamChange() {
  RaiseEvent(AfterStreamChange, this);
}

void TStreamDecorator::DoBeforeStreamChange() {
  RaiseEvent(BeforeStreamChange, this);
}

// TBufferedStream

TBufferedStream::TBufferedStream(TStream* stream, bool ownsStream, int32_t bufferSize)
    : TStreamDecorator(stream, ownsStream) {
  SetBufferSize(bufferSize);
  // An owned inner stream is freed by the base destructor when this raises.
  if (dynamic_cast<TMemoryStream*>(stream) != nullptr)
    RaiseAssertion("Buffered stream useless for TMemoryStream");
  if (stream) position_ = stream->Position();
  FillBuffer();
}

TBufferedStream::~TBufferedStream() {
  try {
    Flush();
  } catch (...) {
    // Nothing can be reported from a destructor; writers flush explicitly to see the error.
  }
}

void TBufferedStream::Flush() {
  TStream* inner = Stream();
  if (!inner || bufferMaxModifiedPos_ <= 0) return;
  inner->SetPosition(bufferStart_);
  const int32_t count = bufferMaxModifiedPos_;
  // A short write (a full disk) must never pass as success.
  if (inner->Write(buffer_.get(), count) != count) throw EWriteError("Stream-Schreibfehler");
  bufferMaxModifiedPos_ = 0;
  streamSize_ = 0;
}

bool TBufferedStream::FillBuffer() {
  return FillBufferAt(position_);
}

bool TBufferedStream::FillBufferAt(int64_t start) {
  Flush();
  if (bufferCapacity_ != size_t(bufferSize_)) {
    // A file read whole takes a buffer of its size: filling it with zeros first would touch it twice.
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(bufferSize_));
    bufferCapacity_ = size_t(bufferSize_);
  }
  TStream* inner = Stream();
  if (inner) {
    inner->SetPosition(start);
    bufferCurrentSize_ = int32_t(inner->Read(buffer_.get(), bufferSize_));
  } else {
    bufferCurrentSize_ = 0;
  }
  bufferStart_ = start;
  return bufferCurrentSize_ > position_ - start;
}

int64_t TBufferedStream::GetBufferedSize() {
  int64_t size = streamSize_;
  if (size == 0) size = Stream() ? Stream()->GetSize() : 0;
  size = std::max(size, bufferStart_ + bufferMaxModifiedPos_);
  streamSize_ = size;
  return size;
}

int64_t TBufferedStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t remaining = count;
  while (remaining > 0) {
    if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferCurrentSize_) {
      // At the end of the stream (its size as known to Seek): a reader looking past the last line
      // costs no call to the system.
      if (position_ >= GetBufferedSize()) break;
      TStream* inner = Stream();
      if (inner && remaining >= bufferSize_) {
        // A read as large as the buffer goes straight into the caller's memory: passing it through the
        // buffer would only copy it twice. The buffer keeps what it holds (written back first).
        Flush();
        inner->SetPosition(position_);
        const int64_t got = inner->Read(out + (count - remaining), remaining);
        if (got <= 0) break;
        position_ += got;
        remaining -= got;
        continue;
      }
      Flush();
      // A reader going back and forth between two places of the file (a page and its resources) finds
      // both: the block read before the one held stays.
      if (spareSize_ > 0 && position_ >= spareStart_ && position_ < spareStart_ + spareSize_) {
        SwapBlocks();
        continue;
      }
      const int64_t heldStart = bufferStart_;
      const int64_t heldEnd = bufferStart_ + bufferCurrentSize_;
      int64_t start = position_;
      if (bufferCurrentSize_ > 0 && position_ < heldStart) {
        // A reader that goes back before the block it holds (the objects near a file's end, read from
        // the last one back) finds the next ones in the new block: it ends half a block after the
        // position (room for the object read there, even by a reader that reads in blocks of that
        // size), or where the held block ends.
        start = std::max<int64_t>(0, std::min(heldEnd, position_ + bufferSize_ / 2) - bufferSize_);
      } else if (bufferCurrentSize_ > 0 && position_ > heldEnd) {
        // A jump ahead keeps a quarter block before the position: the objects just before it (read
        // next, as often as not) are in the block too. A reader going on where the block ends reads on
        // from there.
        start = std::max<int64_t>(heldEnd, position_ - bufferSize_ / 4);
      }
      // The held block becomes the spare; the new one is read into the spare's memory.
      SwapBlocks();
      if (!FillBufferAt(start)) {
        // Nothing at the end of the stream: the block held before is still whole, so a reader that
        // looked past the end and goes back (to the last lines of a file, again) finds it there.
        SwapBlocks();
        break;
      }
    }
    const int64_t offset = position_ - bufferStart_;
    const int64_t n = std::min<int64_t>(remaining, bufferCurrentSize_ - offset);
    std::memcpy(out + (count - remaining), buffer_.get() + offset, size_t(n));
    position_ += n;
    remaining -= n;
  }
  return count - remaining;
}

void TBufferedStream::SwapBlocks() {
  std::swap(buffer_, spare_);
  std::swap(bufferCapacity_, spareCapacity_);
  std::swap(bufferCurrentSize_, spareSize_);
  std::swap(bufferStart_, spareStart_);
}

int64_t TBufferedStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  spareSize_ = 0;  // the bytes written may be among those it holds
  int64_t remaining = count;
  while (remaining > 0) {
    // A position past the cached data (the stream grew through SetSize) starts a new block there:
    // the cache bytes before it are left over from an earlier block and must not be flushed.
    if (position_ < bufferStart_ || position_ > bufferStart_ + bufferCurrentSize_ ||
        position_ >= bufferStart_ + int64_t(bufferCapacity_) || bufferCapacity_ == 0)
      FillBuffer();
    const int64_t p = position_ - bufferStart_;
    const int64_t n = std::min<int64_t>(remaining, int64_t(bufferCapacity_) - p);
    std::memcpy(buffer_.get() + p, in + (count - remaining), size_t(n));
    bufferCurrentSize_ = int32_t(std::max<int64_t>(bufferCurrentSize_, p + n));
    bufferMaxModifiedPos_ = int32_t(std::max<int64_t>(bufferMaxModifiedPos_, p + n));
    position_ += n;
    remaining -= n;
  }
  return count;
}

int64_t TBufferedStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target;
  switch (origin) {
    case TSeekOrigin::Beginning:
      target = offset;
      break;
    case TSeekOrigin::Current:
      target = position_ + offset;
      break;
    case TSeekOrigin::End:
      target = GetBufferedSize() + offset;
      break;
    default:
      return -1;
  }
  if (target < 0) return -1;
  position_ = target;
  if (Stream()) {
    const int64_t size = GetBufferedSize();
    if (size < position_) position_ = size;
  }
  return position_;
}

int64_t TBufferedStream::CopyFromDescriptor(int fd, int64_t offset, int64_t count) {
  TStream* inner = Stream();
  if (!inner || count <= 0) return 0;
  Flush();
  inner->SetPosition(position_);
  const int64_t done = inner->CopyFromDescriptor(fd, offset, count);
  if (done <= 0) return 0;
  spareSize_ = 0;
  // The copied bytes may cover cached ones: the cache starts again, empty, after them. Writing there
  // then needs no read of what follows (usually nothing, at the end of the file).
  position_ += done;
  bufferStart_ = position_;
  bufferCurrentSize_ = 0;
  bufferMaxModifiedPos_ = 0;
  streamSize_ = 0;
  return done;
}

void TBufferedStream::SetSize(int64_t newSize) {
  TStreamDecorator::SetSize(newSize);
  spareSize_ = 0;
  if (newSize < bufferStart_ + bufferMaxModifiedPos_)
    bufferMaxModifiedPos_ = int32_t(std::max<int64_t>(0, newSize - bufferStart_));
  if (newSize < bufferStart_ + bufferCurrentSize_)
    bufferCurrentSize_ = int32_t(std::max<int64_t>(0, newSize - bufferStart_));
  streamSize_ = 0;
  if (Stream()) position_ = Stream()->Position();
}

void TBufferedStream::DoBeforeStreamChange() {
  TStreamDecorator::DoBeforeStreamChange();
  Flush();
}

void TBufferedStream::DoAfterStreamChange() {
  TStreamDecorator::DoAfterStreamChange();
  bufferCurrentSize_ = 0;
  bufferStart_ = 0;
  bufferMaxModifiedPos_ = 0;
  spareSize_ = 0;
  position_ = Stream() ? Stream()->Position() : 0;
}
