// Helpers shared by the codec sources; not part of the public interface.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/PDF/Filters/StreamUtils.h"

namespace filters_detail {

// Ends inflate on every path out of a codec, exceptions from progress handlers and sinks included.
class TInflater {
 public:
  TInflater() : code_(inflateInit(&stream_)) {}
  ~TInflater() {
    if (code_ == Z_OK) inflateEnd(&stream_);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
  int InitCode() const { return code_; }
  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_{};
  int code_;
};

// Raises EDecodeLimitExceeded naming the limit.
[[noreturn]] void RaiseDecodeLimit(size_t maxOutput);

inline void CheckDecodeLimit(size_t size, size_t maxOutput) {
  if (size > maxOutput) RaiseDecodeLimit(maxOutput);
}

// Output of a decoder that runs either whole or in pieces: the byte forms keep all of it for Take; a
// decoder in pieces hands it on to next, in pieces of at most kPieceSize bytes, whenever that many have
// gathered, and at Flush. Raises
// EDecodeLimitExceeded once more than maxOutput bytes came out in all. Once next stopped, what comes
// after is dropped: the decoder looks at Stopped to stop early.
class TDecodeOutput {
 public:
  static constexpr size_t kPieceSize = 65536;
  explicit TDecodeOutput(size_t maxOutput, std::function<bool(std::span<const uint8_t>)> next = {})
      : next_(std::move(next)), maxOutput_(maxOutput) {
    Rearm();
  }
  void Reserve(size_t bytes) { buffer_.reserve(std::min(bytes, maxOutput_)); }
  void Push(uint8_t byte) {
    buffer_.push_back(byte);
    if (buffer_.size() >= threshold_) Overflow();
  }
  void Append(std::span<const uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (buffer_.size() >= threshold_) Overflow();
  }
  void AppendRepeated(size_t count, uint8_t byte) {
    buffer_.insert(buffer_.end(), count, byte);
    if (buffer_.size() >= threshold_) Overflow();
  }
  bool Stopped() const { return stopped_; }
  // Hands on what gathered (nothing for the byte forms); false once next stopped.
  bool Flush() {
    if (next_ && !buffer_.empty()) {
      produced_ += buffer_.size();
      const std::span<const uint8_t> all(buffer_);
      for (size_t at = 0; at < all.size() && !stopped_; at += kPieceSize)
        stopped_ = !next_(all.subspan(at, std::min(kPieceSize, all.size() - at)));
      buffer_.clear();
      Rearm();
    }
    return !stopped_;
  }
  std::vector<uint8_t> Take() { return std::move(buffer_); }

 private:
  // The size at which the buffer is looked at again: one byte past the limit, or a full piece.
  void Rearm() {
    const size_t left = maxOutput_ - produced_;
    const size_t room = left == SIZE_MAX ? left : left + 1;
    threshold_ = next_ ? std::min(room, kPieceSize) : room;
  }
  void Overflow() {
    if (produced_ + buffer_.size() > maxOutput_) RaiseDecodeLimit(maxOutput_);
    Flush();
  }

  std::function<bool(std::span<const uint8_t>)> next_;
  std::vector<uint8_t> buffer_;
  size_t maxOutput_;
  size_t produced_ = 0;
  size_t threshold_ = 0;
  bool stopped_ = false;
};

// A decoder in pieces (with an Output() kept whole) run over the whole source: the byte form.
template <class Decoder>
std::vector<uint8_t> DecodeWhole(Decoder& decoder, std::span<const uint8_t> source) {
  decoder.Write(source);
  decoder.Finish();
  return decoder.Output().Take();
}

// The whole content of a stream from its start. A memory stream's own buffer is returned without a copy;
// any other stream is read into holder.
std::span<const uint8_t> SourceBytes(TStream& source, std::vector<uint8_t>& holder);

// Empties dest and makes bytes its content, position at the end. A memory stream takes the vector over.
void ReplaceContents(TStream& dest, std::vector<uint8_t>&& bytes);

// Runs a byte-form codec on the stream form's arguments.
template <class Codec>
void RunOnStreams(TStream& source, TStream& dest, Codec&& codec) {
  std::vector<uint8_t> holder;
  std::vector<uint8_t> result = codec(SourceBytes(source, holder));
  ReplaceContents(dest, std::move(result));
}

}  // namespace filters_detail
