// Helpers shared by the codec sources; not part of the public interface.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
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
