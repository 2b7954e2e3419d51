#include "Libraries/Codec/RasterFormats/Psd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/Stream.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/ByteView.h"
#include "Libraries/Codec/ColorProfile.h"

namespace {

constexpr uint16_t kExifResource = 1058, kResolutionResource = 1005;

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

// The image resource id of a Photoshop file's section of image resources: its data, or an empty span.
// Each resource is "8BIM", its id, a Pascal name padded to an even length, the size and the data,
// itself padded to an even length.
std::span<const uint8_t> ImageResource(std::span<const uint8_t> file, uint16_t wanted) {
  try {
    size_t at = 26;
    at += 4 + size_t(BE32(file, at));
    const uint64_t end = uint64_t(at) + 4 + BE32(file, at);
    at += 4;
    while (at + 12 <= end && at + 12 <= file.size()) {
      if (std::memcmp(&file[at], "8BIM", 4) != 0) return {};
      const uint16_t id = BE16(file, at + 4);
      CheckRange(file, at + 6, 1, "den Ressourcennamen");
      const size_t nameLength = (size_t(file[at + 6]) + 2) & ~size_t(1);
      const size_t sizeAt = at + 6 + nameLength;
      const uint32_t size = BE32(file, sizeAt);
      CheckRange(file, sizeAt + 4, size, "die Bildressource");
      if (id == wanted) return file.subspan(sizeAt + 4, size);
      at = sizeAt + 4 + ((size_t(size) + 1) & ~size_t(1));
    }
  } catch (const ERasterFormatError&) {
  }
  return {};
}

constexpr uint16_t kIccProfileResource = 1039, kTransparencyIndexResource = 1047;

enum TPsdMode : uint16_t { kModeBitmap = 0, kModeGray = 1, kModeIndexed = 2, kModeRGB = 3, kModeCMYK = 4 };

// The composite picture of a Photoshop file: header, three sections skipped by their lengths, then
// the planes one channel after the other, raw or run-length coded row by row.
struct TPsdLayout {
  unsigned channels = 0, depth = 0, mode = 0;
  unsigned colours = 0;  // the channels that make the colour; one more is the alpha
  int width = 0, height = 0;
  size_t rowBytes = 0;
  std::span<const uint8_t> palette;  // indexed: 256 reds, 256 greens, 256 blues
  size_t dataStart = 0;              // after the compression code
  uint16_t compression = 0;
};

TPsdLayout ReadLayout(std::span<const uint8_t> data) {
  CheckRange(data, 0, 26, "den Photoshop-Kopf");
  if (std::memcmp(data.data(), "8BPS\0\1", 6) != 0)
    throw ERasterFormatError("die Datei ist keine Photoshop-Datei");
  TPsdLayout layout;
  layout.channels = BE16(data, 12);
  const uint32_t height = BE32(data, 14), width = BE32(data, 18);
  layout.depth = BE16(data, 22);
  layout.mode = BE16(data, 24);
  switch (layout.mode) {
    case kModeBitmap:
    case kModeGray:
    case kModeIndexed:
      layout.colours = 1;
      break;
    case kModeRGB:
      layout.colours = 3;
      break;
    case kModeCMYK:
      layout.colours = 4;
      break;
    default:
      throw ERasterFormatError(FormatMessageText("der Photoshop-Farbmodus %d wird nicht unterstützt",
                                                 {std::to_string(layout.mode)}));
  }
  const bool depthFits = layout.mode == kModeBitmap    ? layout.depth == 1
                         : layout.mode == kModeIndexed ? layout.depth == 8
                                                       : layout.depth == 8 || layout.depth == 16;
  if (!depthFits)
    throw ERasterFormatError(FormatMessageText("eine Photoshop-Farbtiefe von %d Bit wird nicht unterstützt",
                                               {std::to_string(layout.depth)}));
  if (layout.channels < layout.colours || layout.channels > 56)
    throw ERasterFormatError("ungültige Zahl der Photoshop-Kanäle");
  CheckRasterSize(width, height);
  layout.width = int(width);
  layout.height = int(height);
  layout.rowBytes = layout.depth == 1 ? (size_t(width) + 7) / 8 : size_t(width) * (layout.depth / 8);
  uint64_t at = 26;
  for (int section = 0; section < 3; ++section) {  // colour mode data, image resources, layers and masks
    const uint32_t length = BE32(data, size_t(at));
    CheckRange(data, at + 4, length, "einen Photoshop-Abschnitt");
    if (section == 0 && layout.mode == kModeIndexed) {
      if (length < 768) throw ERasterFormatError("die Photoshop-Farbtabelle fehlt");
      layout.palette = data.subspan(size_t(at) + 4, 768);
    }
    at += 4 + uint64_t(length);
  }
  layout.compression = BE16(data, size_t(at));
  if (layout.compression > 1)
    throw ERasterFormatError(FormatMessageText("die Photoshop-Kompression %d wird nicht unterstützt",
                                               {std::to_string(layout.compression)}));
  layout.dataStart = size_t(at) + 2;
  return layout;
}

// The rows of the first `wanted` planes, one at a time. Where every row lies, and that the data hold
// them all, is checked before the picture is allocated, so that its size stays in proportion to the
// file's.
class TPsdRows {
 public:
  TPsdRows(std::span<const uint8_t> data, const TPsdLayout& layout, unsigned wanted)
      : data_(data), layout_(layout), row_(layout.rowBytes) {
    const uint64_t rows = uint64_t(layout.channels) * uint64_t(layout.height);
    const uint64_t wantedRows = uint64_t(wanted) * uint64_t(layout.height);
    if (layout.compression == 0) {
      CheckRange(data, layout.dataStart, wantedRows * layout.rowBytes, "die Photoshop-Bilddaten");
      return;
    }
    CheckRange(data, layout.dataStart, rows * 2, "die Photoshop-Zeilentabelle");
    // A run repeats at most 128 bytes for every two bytes of a row.
    const uint64_t shortest = 2 * ((uint64_t(layout.rowBytes) + 127) / 128);
    offsets_.resize(size_t(wantedRows));
    uint64_t at = layout.dataStart + rows * 2;
    for (size_t i = 0; i < offsets_.size(); ++i) {
      const uint16_t length = BE16(data, layout.dataStart + 2 * i);
      if (length < shortest) throw ERasterFormatError("eine Photoshop-Bildzeile endet vorzeitig");
      offsets_[i] = at;
      at += length;
    }
    CheckRange(data, layout.dataStart + rows * 2, at - (layout.dataStart + rows * 2),
               "die Photoshop-Bilddaten");
    lengthsAt_ = layout.dataStart;
  }

  // Row y of plane c: valid until the next call.
  const uint8_t* Row(unsigned c, int y) {
    const size_t index = size_t(c) * size_t(layout_.height) + size_t(y);
    if (layout_.compression == 0) return data_.data() + layout_.dataStart + index * layout_.rowBytes;
    const size_t length = BE16(data_, lengthsAt_ + 2 * index);
    const uint8_t* in = data_.data() + offsets_[index];
    // PackBits: n < 128 copies n + 1 bytes, n > 128 repeats the next byte 257 - n times.
    const size_t rowBytes = layout_.rowBytes;
    size_t i = 0, filled = 0;
    while (i < length && filled < rowBytes) {
      const uint8_t n = in[i++];
      if (n < 128) {
        const size_t count = std::min({size_t(n) + 1, rowBytes - filled, length - i});
        std::memcpy(row_.data() + filled, in + i, count);
        filled += count;
        i += count;
      } else if (n > 128 && i < length) {
        const size_t count = std::min(size_t(257 - n), rowBytes - filled);
        std::memset(row_.data() + filled, in[i++], count);
        filled += count;
      }
    }
    if (filled < rowBytes) throw ERasterFormatError("eine Photoshop-Bildzeile endet vorzeitig");
    return row_.data();
  }

 private:
  std::span<const uint8_t> data_;
  const TPsdLayout& layout_;
  std::vector<uint8_t> row_;
  std::vector<uint64_t> offsets_;
  size_t lengthsAt_ = 0;
};

// Sample x of a row as 8 bits; 16-bit samples are rounded to the nearest 8-bit value.
uint8_t PsdSample8(const uint8_t* row, size_t x, unsigned depth) {
  if (depth == 8) return row[x];
  const unsigned v = unsigned(row[2 * x]) << 8 | row[2 * x + 1];
  return uint8_t((v * 2 + 257) / 514);
}

// The composite as ARGB. An extra channel is its alpha, taken as it stands (as other readers do);
// CMYK goes to sRGB through the file's profile where it has a CMYK one, else by the plain formula.
void DecodeComposite(std::span<const uint8_t> data, TBitmap32& bitmap) {
  const TPsdLayout layout = ReadLayout(data);
  const unsigned colours = layout.colours;
  const bool alpha = layout.channels > colours && layout.depth != 1;
  TPsdRows rows(data, layout, colours + (alpha ? 1 : 0));
  int transparentIndex = -1;
  if (layout.mode == kModeIndexed) {
    const std::span<const uint8_t> index = ImageResource(data, kTransparencyIndexResource);
    if (index.size() >= 2) transparentIndex = BE16(index, 0);
  }
  TCmsTransform transform;
  if (layout.mode == kModeCMYK)
    transform =
        ProfileToSrgbTransform(ImageResource(data, kIccProfileResource), TYPE_CMYK_8_REV, cmsSigCmykData);
  const size_t w = size_t(layout.width);
  std::vector<uint8_t> samples(layout.mode == kModeCMYK ? w * 4 : 0), rgb(transform ? w * 3 : 0);

  bitmap.SetSizeUncleared(layout.width, layout.height);
  for (int y = 0; y < layout.height; ++y) {
    TColor32* out = bitmap.ScanLine(y);
    if (layout.mode == kModeBitmap) {
      const uint8_t* bits = rows.Row(0, y);
      for (size_t x = 0; x < w; ++x)
        out[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? clBlack32 : clWhite32;  // a set bit is ink
    } else if (layout.mode == kModeIndexed) {
      const uint8_t* index = rows.Row(0, y);
      const auto& p = layout.palette;
      for (size_t x = 0; x < w; ++x) {
        const uint8_t i = index[x];
        out[x] = i == transparentIndex ? clTransparent32 : Color32(p[i], p[256 + i], p[512 + i]);
      }
    } else if (layout.mode == kModeGray) {
      const uint8_t* gray = rows.Row(0, y);
      for (size_t x = 0; x < w; ++x) {
        const uint8_t v = PsdSample8(gray, x, layout.depth);
        out[x] = Color32(v, v, v);
      }
    } else if (layout.mode == kModeRGB) {
      for (unsigned c = 0; c < 3; ++c) {
        const uint8_t* plane = rows.Row(c, y);
        const int shift = 16 - 8 * int(c);
        for (size_t x = 0; x < w; ++x)
          out[x] = (c == 0 ? 0xFF000000u : out[x]) | TColor32(PsdSample8(plane, x, layout.depth)) << shift;
      }
    } else {
      // Stored CMYK is inverted: 255 is no ink.
      for (unsigned c = 0; c < 4; ++c) {
        const uint8_t* plane = rows.Row(c, y);
        for (size_t x = 0; x < w; ++x)
          samples[x * 4 + c] = PsdSample8(plane, x, layout.depth);
      }
      if (transform) {
        cmsDoTransform(transform.get(), samples.data(), rgb.data(), cmsUInt32Number(w));
        for (size_t x = 0; x < w; ++x)
          out[x] = Color32(rgb[x * 3], rgb[x * 3 + 1], rgb[x * 3 + 2]);
      } else {
        for (size_t x = 0; x < w; ++x) {
          const unsigned k = samples[x * 4 + 3];
          auto channel = [&](unsigned c) { return uint8_t((c * k + 127) / 255); };
          out[x] = Color32(channel(samples[x * 4]), channel(samples[x * 4 + 1]), channel(samples[x * 4 + 2]));
        }
      }
    }
    if (alpha) {
      const uint8_t* plane = rows.Row(colours, y);
      for (size_t x = 0; x < w; ++x)
        out[x] = (out[x] & 0x00FFFFFF) | TColor32(PsdSample8(plane, x, layout.depth)) << 24;
    }
  }
}

}  // namespace

bool ReadPhotoshopResolution(std::span<const uint8_t> file, int& dpiX, int& dpiY) {
  const std::span<const uint8_t> exif = ImageResource(file, kExifResource);
  try {
    int x = 0, y = 0;
    if (!exif.empty() && ExifResolution(exif, x, y) && SoundDpi(x) && SoundDpi(y)) {
      dpiX = x;
      dpiY = y;
      return true;
    }
  } catch (const ERasterFormatError&) {
  }
  // Horizontal resolution (16.16 fixed point), its display unit, the width's display unit, then the same
  // for the vertical.
  const std::span<const uint8_t> resolution = ImageResource(file, kResolutionResource);
  if (resolution.size() < 16) return false;
  const int x = SoundDpi(BE32(resolution, 0) / 65536.0), y = SoundDpi(BE32(resolution, 8) / 65536.0);
  if (!x || !y) return false;
  dpiX = x;
  dpiY = y;
  return true;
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
    ReadPhotoshopResolution(bytes, props.XRes, props.YRes);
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
  resolutionStated_ = ReadPhotoshopResolution(bytes, dpiX_, dpiY_);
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
