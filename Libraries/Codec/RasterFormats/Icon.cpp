/*
 * Reads one picture out of a Windows or Apple icon file and writes a bitmap as a Windows icon with
 * a single entry. Both readers check the container first, choose an entry, and pass its bytes to
 * the decoder its content calls for. The TIconTarget they share decides how far they go: with a
 * Bitmap the picture is decoded, without one its size is reported. TIconFileRasterFormat calls
 * either reader through reader_, so properties and loading follow one path for both formats.
 * Failures come back as false with `why` filled or as ERasterFormatError; the Apple reader catches
 * the latter to try its next kind.
 */
#include "Libraries/Codec/RasterFormats/Icon.h"

#include <algorithm>
#include <cstring>

#include "Common/Stream.h"
#include "Libraries/Codec/ByteView.h"
#include "Libraries/Codec/Jpeg2000Codec.h"
#include "Libraries/Codec/PngCodec.h"
#include "Libraries/Codec/WindowsBitmap.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool StartsWithPng(std::span<const uint8_t> data) {
  return data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0;
}

// A PNG picture inside the file, decoded or only its size read.
void ReadIconPng(std::span<const uint8_t> data, TIconTarget& target) {
  // ReadPng and ReadPngHeader take a stream, so the span is copied into one of its own, and the
  // PNG reader sees nothing of the file around the picture.
  TMemoryStream stream(std::vector<uint8_t>(data.begin(), data.end()));
  const TPngHeader header = target.Bitmap ? ReadPng(stream, *target.Bitmap) : ReadPngHeader(stream);
  target.Width = header.Width;
  target.Height = header.Height;
}

// --- Windows icons -------------------------------------------------------------------------------

struct TIconEntry {
  // One byte each, so 256 does not fit and is stored as 0.
  uint8_t width, height;
  uint32_t size, offset;
};

// --- Apple icons ---------------------------------------------------------------------------------

constexpr int kIt32Side = 128;
// 128 * 128 = 16384 bytes, so the three planes together take 49152.
constexpr size_t kIt32Plane = size_t(kIt32Side) * kIt32Side;

// Marks a place in the file rather than holding a copy: offset and size are only good for the span
// they were read from.
struct TIcnsElement {
  char type[5] = {};
  size_t offset = 0;  // of the data, after the 8-byte element head
  size_t size = 0;
};

// The 24-bit 128-pixel picture: three run-length coded planes (red, green, blue). Decoding stops
// once the planes are full; data that ends before they are fails. The planes are small, so they are
// decoded also when only the size is asked for: that the picture can be read is part of the answer.
void DecodeIt32(std::span<const uint8_t> data, std::span<const uint8_t> mask, bool hasMask,
                TIconTarget& target) {
  // Four leading zero bytes are skipped. Read as data they would be two literals of one zero byte
  // each and would shift all planes by two pixels.
  size_t at = data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 0 ? 4 : 0;
  std::vector<uint8_t> planes(3 * kIt32Plane);
  size_t filled = 0;
  while (at < data.size() && filled < planes.size()) {
    const uint8_t control = data[at++];
    if (control & 0x80) {
      // A repeat code as the very last byte has no value to repeat; the check below then reports
      // the short data.
      if (at >= data.size()) break;
      // Control 0x80 repeats the next byte 128 - 125 = 3 times, 0xFF 130 times. A run may cross
      // from one plane into the next but is cut at the end of the last.
      const size_t run = std::min(size_t(control) - 125, planes.size() - filled);
      std::memset(planes.data() + filled, data[at++], run);
      filled += run;
    } else {
      // Control 0x00 copies 1 byte, 0x7F copies 128, limited by the room left and by the input
      // left, so neither buffer is overrun.
      const size_t literal = std::min({size_t(control) + 1, planes.size() - filled, data.size() - at});
      std::memcpy(planes.data() + filled, data.data() + at, literal);
      filled += literal;
      at += literal;
    }
  }
  if (filled < planes.size()) throw ERasterFormatError("das Symbolbild von 128 Pixeln endet vorzeitig");
  // The mask is uncompressed, one alpha byte per pixel. A longer one is accepted and its tail
  // ignored; a missing one makes the picture opaque.
  if (hasMask && mask.size() < kIt32Plane)
    throw ERasterFormatError("die Transparenzmaske des Symbols ist zu kurz");
  target.Width = target.Height = kIt32Side;
  if (!target.Bitmap) return;
  TBitmap32& bitmap = *target.Bitmap;
  bitmap.SetSize(kIt32Side, kIt32Side);
  TColor32* out = bitmap.Bits();
  for (size_t i = 0; i < kIt32Plane; ++i)
    out[i] = Color32(planes[i], planes[kIt32Plane + i], planes[2 * kIt32Plane + i], hasMask ? mask[i] : 0xFF);
}

}  // namespace

// `why` is set ahead of each group of checks, so it matters only when the result is false. Errors
// of the picture decoders are not caught here and reach the caller as exceptions.
bool ReadBestIcon(std::span<const uint8_t> file, TIconTarget& target, std::string& why) {
  why = "die Datei ist keine Windows-Symboldatei";
  if (file.size() < 20 || LE16(file, 0) != 0 || LE16(file, 2) != 1) return false;
  const unsigned count = LE16(file, 4);
  // Six bytes of head and 16 per entry: three entries need at least 54 bytes. Past this check the
  // loop below can index the directory freely.
  if (count == 0 || 6 + size_t(count) * 16 > file.size()) {
    why = "das Verzeichnis der Symboldatei fehlt oder ist abgeschnitten";
    return false;
  }
  std::vector<TIconEntry> entries(count);
  for (unsigned i = 0; i < count; ++i) {
    const size_t at = 6 + size_t(i) * 16;
    entries[i] = {file[at], file[at + 1], LE32(file, at + 8), LE32(file, at + 12)};
    // This covers the whole directory: one oblong entry ends the read by exception, even if
    // another would have been chosen.
    if (entries[i].width != entries[i].height)
      throw ERasterFormatError("ein Symbolbild ist nicht quadratisch");
  }
  // A 256-pixel picture (size bytes 0) wins at once; otherwise the one larger in both directions.
  const TIconEntry* best = &entries[0];
  const TIconEntry* large = nullptr;
  for (const TIconEntry& e : entries) {
    if (e.width == 0 && e.height == 0 && e.size != 0) {
      large = &e;
      break;
    }
    // Strictly larger, so among equal sizes the first entry stays: 16, 48, 32, 48 gives the
    // second.
    if (e.width > best->width && e.height > best->height) best = &e;
  }
  const TIconEntry& chosen = large ? *large : *best;
  // The offset is tested first because the subtraction is unsigned and would wrap for an offset
  // past the end.
  if (chosen.offset > file.size() || chosen.size > file.size() - chosen.offset || chosen.size == 0) {
    why = "das Symbolbild liegt außerhalb der Datei";
    return false;
  }
  const std::span<const uint8_t> picture = file.subspan(chosen.offset, chosen.size);
  if (StartsWithPng(picture)) {
    ReadIconPng(picture, target);
    return true;
  }
  if (chosen.width == 0) {
    why = "das Symbolbild von 256 Pixeln ist kein PNG-Bild";
    return false;
  }
  if (target.Bitmap) {
    // The size comes from the decoded picture, not from the directory bytes.
    ReadIconDib(picture, *target.Bitmap);
    target.Width = target.Bitmap->Width();
    target.Height = target.Bitmap->Height();
  } else {
    // The stored height covers the picture and its mask.
    const TBitmapInfo info = ParseBitmapInfo(picture, 0);
    // A stored height of 96 means 48 rows of picture; a stored 1 would halve to 0 and is raised to
    // 1.
    target.Width = info.Width;
    target.Height = std::max(1, info.Height / 2);
  }
  return true;
}

// Works in two passes: the first lists all elements and refuses the file at the first bad length,
// the second tries the pictures by preference. A damaged container therefore fails as a whole,
// while a damaged picture only costs that kind.
bool ReadBestIcns(std::span<const uint8_t> file, TIconTarget& target, std::string& why) {
  why = "die Datei ist keine Apple-Symboldatei";
  if (file.size() < 8 || std::memcmp(file.data(), "icns", 4) != 0) return false;
  if (BE32(file, 4) != file.size()) {
    why = "die Länge der Apple-Symboldatei stimmt nicht mit ihrer Größe überein";
    return false;
  }
  std::vector<TIcnsElement> elements;
  for (size_t at = 8; at < file.size();) {
    if (file.size() - at < 8) {
      why = "ein Element der Apple-Symboldatei ist abgeschnitten";
      return false;
    }
    const uint32_t length = BE32(file, at + 4);
    // The length includes the 8-byte head. A smaller value would wrap the size below, and 0 would
    // keep the loop on the same element forever.
    if (length < 8 || length > file.size() - at) {
      why = "die Länge eines Elements der Apple-Symboldatei passt nicht in die Datei";
      return false;
    }
    TIcnsElement element;
    std::memcpy(element.type, &file[at], 4);
    element.offset = at + 8;
    element.size = length - 8;
    elements.push_back(element);
    at += length;
  }
  // Returns the first element of the type. The pointer goes into `elements`, which must not grow
  // from here on.
  auto find = [&](const char* type) -> const TIcnsElement* {
    for (const TIcnsElement& e : elements)
      if (std::memcmp(e.type, type, 4) == 0) return &e;
    return nullptr;
  };
  // Stays the answer only if none of the kinds below is present; otherwise the last failure
  // replaces it.
  why = "die Apple-Symboldatei enthält kein lesbares Bild";
  // The order of this list decides, not the order in the file.
  for (const char* type :
       {"ic10", "ic09", "ic14", "ic08", "ic13", "ic07", "it32", "ic12", "icp6", "icp5", "ic11"}) {
    const TIcnsElement* element = find(type);
    if (!element) continue;
    const std::span<const uint8_t> data = file.subspan(element->offset, element->size);
    try {
      if (std::strcmp(type, "it32") == 0) {
        const TIcnsElement* mask = find("t8mk");
        DecodeIt32(data, mask ? file.subspan(mask->offset, mask->size) : std::span<const uint8_t>(),
                   mask != nullptr, target);
      } else if (StartsWithPng(data)) {
        ReadIconPng(data, target);
      } else if (target.Bitmap) {
        // The scope is given the size of this element, not of the whole file, and must stay open
        // while the decoder runs.
        const TRasterDecodeScope scope(data.size());
        DecodeJpeg2000(data, *target.Bitmap);
        target.Width = target.Bitmap->Width();
        target.Height = target.Bitmap->Height();
      } else {
        ReadJpeg2000Size(data, target.Width, target.Height);
      }
      return true;
    } catch (const ERasterFormatError& e) {
      // This picture cannot be read; the next kind may.
      why = e.Message();
    }
  }
  return false;
}

bool TIcoRasterFormat::DoCanLoad(TStream& stream) {
  uint8_t head[6];
  stream.Seek(0, TSeekOrigin::Beginning);
  if (stream.GetSize() <= 6 || stream.Read(head, 6) != 6) return false;
  return head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0 && (head[4] || head[5]);
}

void TIcoRasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  if (bitmap.Empty() || bitmap.Width() > 256 || bitmap.Height() > 256)
    throw ERasterFormatError("an icon picture must be between 1 and 256 pixels wide and high");
  // A 256-pixel picture is stored as PNG, smaller ones as a 32-bit picture with its mask.
  std::vector<uint8_t> picture;
  const int w = bitmap.Width(), h = bitmap.Height();
  if (w == 256 || h == 256) {
    TMemoryStream png;
    WritePng(png, bitmap, 0, 0, 0);
    picture = png.TakeBytes();
  } else {
    std::vector<uint8_t> file = WriteWindowsBitmap(bitmap);
    // An icon holds the picture without the 14-byte file header, beginning at the info header,
    // whose height field is at byte 8.
    picture.assign(file.begin() + 14, file.end());
    // Here h is at most 255, so the doubled height fits two bytes: 255 gives 510, stored as 0xFE,
    // 0x01.
    picture[8] = uint8_t(2 * h);  // the height counts the mask as well
    picture[9] = uint8_t((2 * h) >> 8);
    const size_t maskStride = size_t(DibRowSize(uint64_t(w), 1));
    // The mask has one bit per pixel, bottom row first, leftmost pixel in the highest bit: x = 10
    // sets 0x20 in byte 1. Only alpha 0 sets a bit; partly transparent pixels do not.
    for (int y = h - 1; y >= 0; --y) {
      std::vector<uint8_t> row(maskStride);
      for (int x = 0; x < w; ++x)
        if (AlphaComponent(bitmap.Pixel(x, y)) == 0) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
      picture.insert(picture.end(), row.begin(), row.end());
    }
  }
  // The 6-byte head and the start of the one 16-byte entry. Masking with 0xFF turns 256 into the 0
  // that the reader expects.
  std::vector<uint8_t> out = {0, 0, 1, 0, 1, 0, uint8_t(w & 0xFF), uint8_t(h & 0xFF), 0, 0, 1, 0, 32, 0};
  // Picture size, then its offset 6 + 16 = 22, both lowest byte first.
  for (uint32_t v : {uint32_t(picture.size()), uint32_t(22)})
    for (int i = 0; i < 4; ++i)
      out.push_back(uint8_t(v >> (8 * i)));
  out.insert(out.end(), picture.begin(), picture.end());
  stream.WriteBuffer(out);
}

bool TIcnsRasterFormat::DoCanLoad(TStream& stream) {
  uint8_t head[4];
  stream.Seek(0, TSeekOrigin::Beginning);
  return stream.GetSize() >= 5 && stream.Read(head, 4) == 4 && std::memcmp(head, "icns", 4) == 0;
}

bool TIconFileRasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  props.Pages = 1;
  props.XRes = props.YRes = 96;
  props.Orientation = TRasterImageOrientation::rioNotSpecified;
  // Without a Bitmap the reader only determines the size.
  TIconTarget size;
  std::string why;
  const bool ok = reader_(ReadWholeStream(stream), size, why);
  props.Width = size.Width;
  props.Height = size.Height;
  return ok ? true : Refuse(why);
}

void TIconFileRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int) {
  std::string why;
  TIconTarget target{&bitmap};
  // A refusal becomes an exception here, since loading has no result to return; the fields below
  // keep their former values then.
  if (!reader_(ReadWholeStream(stream), target, why)) throw ERasterFormatError(why);
  width_ = bitmap.Width();
  height_ = bitmap.Height();
  imageCount_ = 1;
  dpiX_ = dpiY_ = 96;
  bitmap.Changed();
}
