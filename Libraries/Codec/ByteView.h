// Bounds-checked reads of little- and big-endian fields from bytes of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Common/Stream.h"
#include "Common/TextFormat.h"

#include "Libraries/Codec/RasterFormatError.h"

// Raises ERasterFormatError unless count bytes at offset lie inside data; what names them (in the
// messages' language, the object of "zu kurz für").
inline void CheckRange(std::span<const uint8_t> data, uint64_t offset, uint64_t count, const char* what) {
  if (offset > data.size() || count > data.size() - offset)
    throw ERasterFormatError(FormatMessageText("die Daten sind zu kurz für %s", {what}));
}

inline uint16_t LE16(std::span<const uint8_t> d, size_t at) {
  CheckRange(d, at, 2, "ein Feld");
  return uint16_t(d[at] | d[at + 1] << 8);
}
inline uint32_t LE32(std::span<const uint8_t> d, size_t at) {
  CheckRange(d, at, 4, "ein Feld");
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}
inline uint16_t BE16(std::span<const uint8_t> d, size_t at) {
  CheckRange(d, at, 2, "ein Feld");
  return uint16_t(d[at] << 8 | d[at + 1]);
}
inline uint32_t BE32(std::span<const uint8_t> d, size_t at) {
  CheckRange(d, at, 4, "ein Feld");
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | uint32_t(d[at + 3]);
}

// Reads up to count bytes; fewer only at the end of the stream.
inline int64_t ReadAtMost(TStream& stream, void* buffer, int64_t count) {
  int64_t got = 0;
  while (got < count) {
    const int64_t n = stream.Read(static_cast<uint8_t*>(buffer) + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// The whole stream from its start.
inline std::vector<uint8_t> ReadWholeStream(TStream& stream) {
  stream.Seek(0, TSeekOrigin::Beginning);
  return stream.ReadToEnd();
}
