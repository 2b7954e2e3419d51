#include "Libraries/Codec/RasterFormats/Psd.h"

#include <cmath>
#include <cstring>

#include "Common/Stream.h"
#include "Libraries/Codec/ByteView.h"

// stb_image, reduced to its Photoshop reader, compiled into this unit only.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PSD
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS (1 << 24)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr uint16_t kExifResource = 1058;

// A rational value of a TIFF directory entry; false when the entry is not one or lies outside.
bool TiffRational(std::span<const uint8_t> tiff, bool little, size_t entry, double& value) {
  auto u16 = [&](size_t at) { return little ? LE16(tiff, at) : BE16(tiff, at); };
  auto u32 = [&](size_t at) { return little ? LE32(tiff, at) : BE32(tiff, at); };
  if (u16(entry + 2) != 5) return false;  // RATIONAL
  const uint32_t at = u32(entry + 8);
  const uint32_t numerator = u32(at), denominator = u32(size_t(at) + 4);
  if (denominator == 0) return false;
  value = double(numerator) / denominator;
  return true;
}

// X and Y resolution and their unit from the first directory of a TIFF structure.
bool ExifResolution(std::span<const uint8_t> tiff, int& dpiX, int& dpiY) {
  if (tiff.size() < 8) return false;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return false;
  auto u16 = [&](size_t at) { return little ? LE16(tiff, at) : BE16(tiff, at); };
  auto u32 = [&](size_t at) { return little ? LE32(tiff, at) : BE32(tiff, at); };
  const size_t directory = u32(4);
  const unsigned count = u16(directory);
  double x = 0, y = 0;
  bool hasX = false, hasY = false;
  unsigned unit = 2;
  for (unsigned i = 0; i < count; ++i) {
    const size_t entry = directory + 2 + size_t(i) * 12;
    switch (u16(entry)) {
      case 282:
        hasX = TiffRational(tiff, little, entry, x);
        break;
      case 283:
        hasY = TiffRational(tiff, little, entry, y);
        break;
      case 296:
        unit = u16(entry + 8);
        break;
    }
  }
  const double factor = unit == 2 ? 1.0 : unit == 3 ? 2.54 : 0.0;
  if (factor == 0) return false;
  if (hasX && std::isfinite(x * factor) && x * factor < 1e9) dpiX = int(std::nearbyint(x * factor));
  if (hasY && std::isfinite(y * factor) && y * factor < 1e9) dpiY = int(std::nearbyint(y * factor));
  return hasX || hasY;
}

// Checks that the sections and the composite picture's data lie inside the file, so that a cut
// file fails instead of decoding to zeros.
void CheckPsdLayout(std::span<const uint8_t> data) {
  CheckRange(data, 0, 26, "Photoshop header");
  const uint64_t channels = BE16(data, 12), height = BE32(data, 14), width = BE32(data, 18),
                 depth = BE16(data, 22);
  uint64_t at = 26;
  for (int section = 0; section < 3; ++section) {  // colour mode data, image resources, layers and masks
    const uint32_t length = BE32(data, size_t(at));
    CheckRange(data, at + 4, length, "Photoshop section");
    at += 4 + uint64_t(length);
  }
  const uint16_t compression = BE16(data, size_t(at));
  at += 2;
  const uint64_t rowBytes = (width * depth + 7) / 8;
  if (compression == 0) {
    CheckRange(data, at, channels * height * rowBytes, "Photoshop picture data");
  } else if (compression == 1) {
    const uint64_t rows = channels * height;
    CheckRange(data, at, rows * 2, "Photoshop row table");
    uint64_t packed = 0;
    for (uint64_t row = 0; row < rows; ++row)
      packed += BE16(data, size_t(at + row * 2));
    CheckRange(data, at + rows * 2, packed, "Photoshop picture data");
  } else {
    throw ERasterFormatError("unsupported Photoshop compression " + std::to_string(compression));
  }
}

}  // namespace

bool ReadPhotoshopExifResolution(std::span<const uint8_t> file, int& dpiX, int& dpiY) {
  try {
    // Header (26 bytes), colour mode data, then the image resources: "8BIM", id, padded Pascal
    // name, size, data padded to an even length.
    size_t at = 26;
    at += 4 + size_t(BE32(file, at));
    const uint64_t end = uint64_t(at) + 4 + BE32(file, at);
    at += 4;
    while (at + 12 <= end && at + 12 <= file.size()) {
      if (std::memcmp(&file[at], "8BIM", 4) != 0) return false;
      const uint16_t id = BE16(file, at + 4);
      CheckRange(file, at + 6, 1, "resource name");
      const size_t nameLength = (size_t(file[at + 6]) + 2) & ~size_t(1);
      const size_t sizeAt = at + 6 + nameLength;
      const uint32_t size = BE32(file, sizeAt);
      CheckRange(file, sizeAt + 4, size, "image resource");
      if (id == kExifResource) return ExifResolution(file.subspan(sizeAt + 4, size), dpiX, dpiY);
      at = sizeAt + 4 + ((size_t(size) + 1) & ~size_t(1));
    }
  } catch (const ERasterFormatError&) {
  }
  return false;
}

bool TPSDRasterFormat::DoCanLoad(TStream& stream) {
  uint8_t head[12];
  stream.Seek(0, TSeekOrigin::Beginning);
  const int64_t got = ReadAtMost(stream, head, 12);
  stream.Seek(-got, TSeekOrigin::Current);
  return got == 12 && std::memcmp(head, "8BPS\0\1\0\0\0\0\0\0", 12) == 0;
}

bool TPSDRasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  try {
    const std::vector<uint8_t> bytes = ReadWholeStream(stream);
    int w = 0, h = 0, components = 0;
    if (bytes.size() > INT32_MAX ||
        !stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &components))
      return false;
    props.Width = w;
    props.Height = h;
    props.Pages = 1;
    props.XRes = props.YRes = 72;
    props.Orientation = TRasterImageOrientation::rioNotSpecified;
    ReadPhotoshopExifResolution(bytes, props.XRes, props.YRes);
    stream.Seek(0, TSeekOrigin::Beginning);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TPSDRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int) {
  const std::vector<uint8_t> bytes = ReadWholeStream(stream);
  int w = 0, h = 0, components = 0;
  if (bytes.size() > INT32_MAX ||
      !stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &components))
    throw ERasterFormatError("not a Photoshop file this reader knows");
  CheckRasterSize(w, h);
  CheckPsdLayout(bytes);
  std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
      stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &components, 4), stbi_image_free);
  if (!rgba) throw ERasterFormatError(std::string("damaged Photoshop file: ") + stbi_failure_reason());
  bitmap.SetSize(w, h);
  const stbi_uc* p = rgba.get();
  TColor32* out = bitmap.Bits();
  for (size_t i = 0, n = bitmap.PixelCount(); i < n; ++i, p += 4)
    out[i] = Color32(p[0], p[1], p[2], p[3]);
  width_ = w;
  height_ = h;
  ReadPhotoshopExifResolution(bytes, dpiX_, dpiY_);
  bitmap.Changed();
}

void TPSDRasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  if (bitmap.Empty() || bitmap.Width() > 30000 || bitmap.Height() > 30000)
    throw ERasterFormatError("bitmap size not possible in a Photoshop file");
  std::vector<uint8_t> out;
  auto be16 = [&](uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  };
  auto be32 = [&](uint32_t v) {
    be16(v >> 16);
    be16(v & 0xFFFF);
  };
  const uint8_t signature[] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  out.insert(out.end(), std::begin(signature), std::end(signature));
  be16(4);  // red, green, blue, alpha
  be32(uint32_t(bitmap.Height()));
  be32(uint32_t(bitmap.Width()));
  be16(8);
  be16(3);  // RGB
  be32(0);  // colour mode data
  be32(0);  // image resources
  be32(0);  // layers and masks
  be16(0);  // raw planes
  // The composite of a Photoshop file is matted with white where it is not opaque.
  const size_t n = bitmap.PixelCount();
  out.reserve(out.size() + n * 4);
  for (int shift : {16, 8, 0, 24}) {
    for (size_t i = 0; i < n; ++i) {
      const TColor32 p = bitmap.Bits()[i];
      const unsigned value = (p >> shift) & 0xFF, alpha = AlphaComponent(p);
      out.push_back(shift == 24 ? uint8_t(alpha)
                                : uint8_t((value * alpha + 255 * (255 - alpha) + 127) / 255));
    }
  }
  stream.WriteBuffer(out);
}
