// PNG files written byte by byte with zlib for the picture tests: pictures larger than ImageMagick makes
// within its limits, in layouts chosen to the bit.
#pragma once

#include <lcms2.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The png with the chunks inserted right after its header chunk (IHDR).
inline std::string PngWithChunks(const std::string& png, const std::string& chunks) {
  constexpr size_t kAfterHeader = 8 + 12 + 13;
  return png.substr(0, kAfterHeader) + chunks + png.substr(kAfterHeader);
}

// An iCCP chunk holding the profile.
inline std::string IccpChunkOf(const std::vector<uint8_t>& profile) {
  uLongf packedSize = compressBound(uLong(profile.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, profile.data(), uLong(profile.size()),
                9) != Z_OK)
    throw std::runtime_error("deflate failed");
  packed.resize(packedSize);
  return PngChunkOf("iCCP", std::string("Wide RGB\0\0", 10) + packed);
}

// An eXIf chunk whose first directory holds the orientation tag (274) with the value, in the byte order
// of intel ("II") or motorola ("MM"); claimedEntries: the count of entries the directory claims (1 holds).
inline std::string ExifOrientationChunkOf(int value, bool intel, uint16_t claimedEntries = 1) {
  std::string tiff = intel ? std::string("II") : std::string("MM");
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      tiff += char(v >> (8 * (intel ? i : bytes - 1 - i)));
  };
  put(42, 2);
  put(8, 4);
  put(claimedEntries, 2);
  put(274, 2);
  put(3, 2);
  put(1, 4);
  put(uint32_t(value), 2);
  put(0, 2);
  put(0, 4);  // no further directory
  return PngChunkOf("eXIf", tiff);
}

// The ICC profile (version 2.1) of a wide RGB space, Adobe's of 1998: its primaries, white point D65 and
// gamma 563/256.
inline std::vector<uint8_t> WideRgbProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  if (!profile) throw std::runtime_error("no profile");
  cmsSetProfileVersion(profile, 2.1);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  const bool saved = cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  if (!saved) throw std::runtime_error("profile not saved");
  bytes.resize(size);
  return bytes;
}
