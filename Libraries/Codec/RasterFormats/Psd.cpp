#include "Libraries/Codec/RasterFormats/Psd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/Stream.h"
#include "Libraries/Codec/ByteView.h"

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

// The composite picture of a Photoshop file: header, three sections skipped by their lengths, then
// the planes one channel after the other, raw or run-length coded row by row.
struct TPsdLayout {
  unsigned channels = 0, depth = 0, mode = 0;
  int width = 0, height = 0;
  size_t dataStart = 0;  // after the compression code
  uint16_t compression = 0;
};

constexpr uint16_t kModeGray = 1, kModeRGB = 3;

TPsdLayout ReadLayout(std::span<const uint8_t> data) {
  CheckRange(data, 0, 26, "Photoshop header");
  if (std::memcmp(data.data(), "8BPS\0\1", 6) != 0) throw ERasterFormatError("not a Photoshop file");
  TPsdLayout layout;
  layout.channels = BE16(data, 12);
  const uint32_t height = BE32(data, 14), width = BE32(data, 18);
  layout.depth = BE16(data, 22);
  layout.mode = BE16(data, 24);
  if (layout.mode != kModeGray && layout.mode != kModeRGB)
    throw ERasterFormatError("Photoshop colour mode " + std::to_string(layout.mode) + " is not supported");
  if (layout.depth != 8 && layout.depth != 16)
    throw ERasterFormatError("Photoshop depth of " + std::to_string(layout.depth) + " bits is not supported");
  const unsigned colours = layout.mode == kModeRGB ? 3 : 1;
  if (layout.channels < colours || layout.channels > 56)
    throw ERasterFormatError("invalid Photoshop channel count");
  CheckRasterSize(width, height);
  layout.width = int(width);
  layout.height = int(height);
  uint64_t at = 26;
  for (int section = 0; section < 3; ++section) {  // colour mode data, image resources, layers and masks
    const uint32_t length = BE32(data, size_t(at));
    CheckRange(data, at + 4, length, "Photoshop section");
    at += 4 + uint64_t(length);
  }
  layout.compression = BE16(data, size_t(at));
  if (layout.compression > 1)
    throw ERasterFormatError("unsupported Photoshop compression " + std::to_string(layout.compression));
  layout.dataStart = size_t(at) + 2;
  return layout;
}

// The first `wanted` planes as bytes (16-bit samples by their high byte); every count is checked
// against the data before it is used.
std::vector<std::vector<uint8_t>> DecodePlanes(std::span<const uint8_t> data, const TPsdLayout& layout,
                                               unsigned wanted) {
  const size_t rowBytes = size_t(layout.width) * (layout.depth / 8);
  const size_t h = size_t(layout.height);
  std::vector<std::vector<uint8_t>> planes(wanted);
  std::vector<uint8_t> row(rowBytes);
  size_t at = layout.dataStart;
  std::vector<uint16_t> rowLengths;
  if (layout.compression == 1) {
    CheckRange(data, at, uint64_t(layout.channels) * h * 2, "Photoshop row table");
    rowLengths.resize(layout.channels * h);
    for (size_t i = 0; i < rowLengths.size(); ++i)
      rowLengths[i] = BE16(data, at + 2 * i);
    at += rowLengths.size() * 2;
  }
  for (unsigned c = 0; c < wanted; ++c) {
    std::vector<uint8_t>& plane = planes[c];
    plane.resize(size_t(layout.width) * h);
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* source;
      if (layout.compression == 0) {
        CheckRange(data, at, rowBytes, "Photoshop picture data");
        source = data.data() + at;
        at += rowBytes;
      } else {
        // PackBits: n < 128 copies n + 1 bytes, n > 128 repeats the next byte 257 - n times.
        const size_t length = rowLengths[c * h + y];
        CheckRange(data, at, length, "Photoshop picture data");
        const uint8_t* in = data.data() + at;
        size_t i = 0, filled = 0;
        while (i < length && filled < rowBytes) {
          const uint8_t n = in[i++];
          if (n < 128) {
            const size_t count = std::min({size_t(n) + 1, rowBytes - filled, length - i});
            std::memcpy(row.data() + filled, in + i, count);
            filled += count;
            i += count;
          } else if (n > 128 && i < length) {
            const size_t count = std::min(size_t(257 - n), rowBytes - filled);
            std::memset(row.data() + filled, in[i++], count);
            filled += count;
          }
        }
        if (filled < rowBytes) throw ERasterFormatError("a Photoshop picture row ends early");
        source = row.data();
        at += length;
      }
      uint8_t* out = plane.data() + y * size_t(layout.width);
      const size_t step = layout.depth / 8;
      for (size_t x = 0; x < size_t(layout.width); ++x)
        out[x] = source[x * step];
    }
  }
  return planes;
}

// The composite as ARGB; an extra channel is its alpha, taken as it stands (as other readers do).
void DecodeComposite(std::span<const uint8_t> data, TBitmap32& bitmap) {
  const TPsdLayout layout = ReadLayout(data);
  const unsigned colours = layout.mode == kModeRGB ? 3 : 1;
  const bool alpha = layout.channels > colours;
  const auto planes = DecodePlanes(data, layout, colours + (alpha ? 1 : 0));
  bitmap.SetSize(layout.width, layout.height);
  TColor32* out = bitmap.Bits();
  for (size_t i = 0, n = bitmap.PixelCount(); i < n; ++i) {
    const uint8_t a = alpha ? planes[colours][i] : 0xFF;
    out[i] = colours == 3 ? Color32(planes[0][i], planes[1][i], planes[2][i], a)
                          : Color32(planes[0][i], planes[0][i], planes[0][i], a);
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
    const TPsdLayout layout = ReadLayout(bytes);
    props.Width = layout.width;
    props.Height = layout.height;
    props.Pages = 1;
    props.XRes = props.YRes = 72;
    props.Orientation = TRasterImageOrientation::rioNotSpecified;
    ReadPhotoshopExifResolution(bytes, props.XRes, props.YRes);
    stream.Seek(0, TSeekOrigin::Beginning);
    return true;
  } catch (const std::exception& error) {
    return Refuse(error.what());
  }
}

void TPSDRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int) {
  const std::vector<uint8_t> bytes = ReadWholeStream(stream);
  DecodeComposite(bytes, bitmap);
  width_ = bitmap.Width();
  height_ = bitmap.Height();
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
  const size_t n = bitmap.PixelCount();
  out.reserve(out.size() + n * 4);
  for (int shift : {16, 8, 0, 24})
    for (size_t i = 0; i < n; ++i)
      out.push_back(uint8_t(bitmap.Bits()[i] >> shift));
  stream.WriteBuffer(out);
}
