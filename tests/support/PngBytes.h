// PNG files written byte by byte with zlib for the picture tests: pictures larger than ImageMagick makes
// within its limits, in layouts chosen to the bit.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// One chunk: length, type, data and checksum.
inline std::string PngChunkOf(const char* type, const std::string& data) {
  std::string chunk;
  for (int i = 3; i >= 0; --i)
    chunk += char(uint32_t(data.size()) >> (8 * i));
  const std::string body = type + data;
  chunk += body;
  const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
  for (int i = 3; i >= 0; --i)
    chunk += char(crc >> (8 * i));
  return chunk;
}

// A PNG of width x height pixels of bitDepth bits and colorType (0 gray, 3 palette, ...), not interlaced,
// whose rows (their bytes without the filter byte, which is 0) row(y) gives; with a PLTE chunk of the
// palette (3 bytes an entry) when it is not empty.
inline std::string PngOfRows(uint32_t width, uint32_t height, int bitDepth, int colorType,
                             const std::string& palette, const std::function<std::string(uint32_t y)>& row) {
  std::string raw;
  for (uint32_t y = 0; y < height; ++y)
    raw += '\0' + row(y);
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9) != Z_OK)
    throw std::runtime_error("deflate failed");
  packed.resize(packedSize);
  std::string header;
  for (const uint32_t v : {width, height})
    for (int i = 3; i >= 0; --i)
      header += char(v >> (8 * i));
  header += {char(bitDepth), char(colorType), '\0', '\0', '\0'};
  return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunkOf("IHDR", header) +
         (palette.empty() ? std::string() : PngChunkOf("PLTE", palette)) + PngChunkOf("IDAT", packed) +
         PngChunkOf("IEND", "");
}
