// Bounds-checked reads of little- and big-endian fields from bytes of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Libraries/Codec/RasterFormatError.h"

// Raises ERasterFormatError unless count bytes at offset lie inside data.
inline void CheckRange(std::span<const uint8_t> data, uint64_t offset, uint64_t count, const char* what) {
  if (offset > data.size() || count > data.size() - offset)
    throw ERasterFormatError(std::string(what) + " lies beyond the end of the data");
}

inline uint16_t LE16(std::span<const uint8_t> d, size_t at) {
  CheckRange(d, at, 2, "field");
  return uint16_t(d[at] | d[at + 1] << 8);
}
inline uint32_t LE32(std::span<const uint8_t> d, size_t at) {
  CheckRange(d, at, 4, "field");
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}
inline uint16_t BE16(std::span<const uint8_t> d, size_t at) {
  CheckRange(d, at, 2, "field");
  return uint16_t(d[at] << 8 | d[at + 1]);
}
inline uint32_t BE32(std::span<const uint8_t> d, size_t at) {
  CheckRange(d, at, 4, "field");
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | uint32_t(d[at + 3]);
}
