#include "Libraries/Codec/WindowsBitmap.h"

#include <algorithm>
#include <bit>
#include <climits>

#include "Common/TextFormat.h"
#include "Common/WorkTally.h"
#include "Libraries/Codec/ByteView.h"

namespace {

constexpr size_t kFileHeaderSize = 14;

// One colour channel described by a bit mask, scaled to 8 bits by repeating its bits (a 5-bit 28
// becomes 231), as other readers do.
struct TChannel {
  int shift = 0;
  int bits = 0;
  uint32_t max = 0;
  explicit TChannel(uint32_t mask) {
    if (!mask) return;
    shift = std::countr_zero(mask);
    // Only the contiguous low part of the mask counts.
    bits = std::countr_one(mask >> shift);
    max = bits >= 32 ? UINT32_MAX : (uint32_t(1) << bits) - 1;
  }
  uint8_t operator()(uint32_t v) const {
    if (!bits) return 0;
    const uint64_t value = (v >> shift) & max;
    uint64_t spread = 0;
    int have = 0;
    while (have < 8) {
      spread = spread << bits | value;
      have += bits;
    }
    return uint8_t(spread >> (have - 8));
  }
};

void CheckSize(const TBitmapInfo& info) {
  CheckRasterSize(info.Width, info.Height);
}

// Rows are stored bottom-up unless the header says otherwise.
inline int TargetRow(const TBitmapInfo& info, int storedRow) {
  return info.TopDown ? storedRow : info.Height - 1 - storedRow;
}

inline TColor32 PaletteColor(const TBitmapInfo& info, unsigned index) {
  return index < info.Palette.size() ? info.Palette[index] : clBlack32;
}

// How many stored rows of uncompressed pixels from pixelOffset the data hold whole (rows padded to 4
// bytes; the last row may miss its padding). Without warnings to tell of rows missing, all must be there
// (else it raises); with them, a file cut in its pixel data keeps the rows it has, and the rest of the
// picture is left for the caller to fill, with a warning. A file that ends before its first row raises.
int StoredRowsThere(std::span<const uint8_t> data, size_t pixelOffset, const TBitmapInfo& info,
                    std::vector<std::string>* warnings) {
  const uint64_t stride = DibRowSize(uint64_t(info.Width), info.BitCount);
  const uint64_t lastRow = (uint64_t(info.Width) * info.BitCount + 7) / 8;
  const uint64_t there = data.size() - std::min<uint64_t>(data.size(), pixelOffset);
  const uint64_t rows =
      there < lastRow ? 0 : std::min<uint64_t>(uint64_t(info.Height), (there - lastRow) / stride + 1);
  if (rows == uint64_t(info.Height)) return info.Height;
  if (!warnings || rows == 0)
    CheckRange(data, pixelOffset, stride * uint64_t(info.Height - 1) + lastRow, "die Bilddaten");
  warnings->push_back(FormatMessageText(
      "die Datei endet in den Bilddaten: %d von %d Zeilen gelesen, der Rest des Bildes bleibt weiß",
      {std::to_string(rows), std::to_string(info.Height)}));
  return int(rows);
}

// Uncompressed pixels: bytes from pixelOffset, rows padded to 4 bytes; the last row may miss its
// padding. Only the first storedRows are read; the other rows become white. Returns whether the
// picture carries alpha values of its own.
bool DecodeUncompressed(std::span<const uint8_t> data, size_t pixelOffset, const TBitmapInfo& info,
                        TBitmap32& bitmap, int storedRows, uint64_t& beyondTable) {
  const uint64_t stride = DibRowSize(uint64_t(info.Width), info.BitCount);

  uint32_t red = info.RedMask, green = info.GreenMask, blue = info.BlueMask, alpha = info.AlphaMask;
  const bool masked = info.Compression == biBitFields || info.Compression == biAlphaBitFields;
  if (!masked) {
    if (info.BitCount == 16) red = 0x7C00, green = 0x03E0, blue = 0x001F, alpha = 0;
    if (info.BitCount == 32) red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0xFF000000;
  }
  const TChannel r(red), g(green), b(blue), a(alpha);
  const int w = info.Width;
  const bool ownAlpha = info.BitCount == 32 || alpha != 0;
  // White, and with alpha 0 where the picture has alpha: a picture whose own alpha is all 0 is opaque.
  for (int y = storedRows; y < info.Height; ++y)
    std::fill_n(bitmap.ScanLine(TargetRow(info, y)), w, ownAlpha ? clWhite32 & 0x00FFFFFF : clWhite32);
  for (int y = 0; y < storedRows; ++y) {
    const uint8_t* src = data.data() + pixelOffset + size_t(stride) * size_t(y);
    TColor32* row = bitmap.ScanLine(TargetRow(info, y));
    switch (info.BitCount) {
      case 1:
      case 2:
      case 4: {
        const unsigned bits = info.BitCount, perByte = 8 / bits, valueMask = (1u << bits) - 1;
        for (int x = 0; x < w; ++x) {
          const unsigned shift = 8 - bits * (unsigned(x) % perByte + 1);
          const unsigned index = (src[unsigned(x) / perByte] >> shift) & valueMask;
          beyondTable += index >= info.Palette.size();
          row[x] = PaletteColor(info, index);
        }
        break;
      }
      case 8:
        for (int x = 0; x < w; ++x) {
          beyondTable += src[x] >= info.Palette.size();
          row[x] = PaletteColor(info, src[x]);
        }
        break;
      case 24:
        for (int x = 0; x < w; ++x, src += 3)
          row[x] = Color32(src[2], src[1], src[0]);
        break;
      case 16:
        for (int x = 0; x < w; ++x, src += 2) {
          const uint32_t v = uint32_t(src[0] | src[1] << 8);
          row[x] = Color32(r(v), g(v), b(v), alpha ? a(v) : 0xFF);
        }
        break;
      case 32:
        if (!masked) {
          for (int x = 0; x < w; ++x, src += 4)
            row[x] = Color32(src[2], src[1], src[0], src[3]);
        } else {
          for (int x = 0; x < w; ++x, src += 4) {
            const uint32_t v =
                uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16 | uint32_t(src[3]) << 24;
            row[x] = Color32(r(v), g(v), b(v), alpha ? a(v) : 0xFF);
          }
        }
        break;
    }
  }
  return ownAlpha;
}

// The codes of run-length data may skip to the end of a row or move far ahead (end of line, delta),
// so a few bytes can span a large picture; no real run-length bitmap has more pixels for a byte of its
// data than this (a row of 4,096 pixels ended at once by its two bytes has 2,048).
constexpr uint64_t kRunLengthPixelsPerByte = 4096;

// How run-length data ended: with the last row or an end-of-picture code (complete) or early, and the
// runs and groups that went past the end of their stored row, padding included (cut at the picture's
// width: the rest of each is damage, dropped), with the first row (from the top, counting from 1) one
// did so in.
struct TRunLengthRead {
  bool Complete = false;
  int Overruns = 0;
  int FirstOverrunRow = 0;
};

// Run-length pixels (8 or 4 bits): runs and absolute groups, end of line, end of picture and delta
// moves, each pixel handed to put(row from the top, column, palette index); pixels no code reaches are
// left as they are (the caller gives them palette entry 0). Rows are stored from the bottom, or from the
// top when the header says so (as some writers store them). Data that end early, or a code that leaves
// the picture, end it.
//
// Every code is checked against the row before it is drawn: a run or group that goes past the end of
// its row is cut there, and a delta that moves past the row's end or the picture's top ends the
// picture. So the column never leaves the row, and the work is one step per code plus one per pixel
// drawn.
template <class TPut>
TRunLengthRead DecodeRunLength(std::span<const uint8_t> data, size_t pixelOffset, const TBitmapInfo& info,
                               TPut put) {
  const bool four = info.Compression == biRLE4;
  const int w = info.Width, h = info.Height;
  size_t at = pixelOffset;
  int x = 0, y = 0;  // 0 <= x <= w; y counts stored rows from the bottom
  TRunLengthRead read;
  // Writers may code a row at the width of a stored row, padded to 4 bytes: what only covers the
  // padding is no damage.
  const unsigned paddedWidth = unsigned(DibRowSize(uint64_t(w), four ? 4 : 8) * (four ? 2 : 1));
  // The pixels of a code that fit the rest of the row; index(i) gives the palette index of pixel i.
  auto draw = [&](unsigned count, auto index) {
    const unsigned fit = std::min(count, unsigned(w - x));
    const int target = TargetRow(info, y);
    if (count > paddedWidth - unsigned(x) && read.Overruns++ == 0) read.FirstOverrunRow = target + 1;
    TallyWork(fit);
    for (unsigned i = 0; i < fit; ++i)
      put(target, x + int(i), index(i));
    x += int(fit);
  };
  while (at + 1 < data.size() && y < h) {
    const uint8_t count = data[at], value = data[at + 1];
    at += 2;
    TallyWork(1);
    if (count) {
      draw(count, [&](unsigned i) { return four ? (i % 2 ? value & 0x0Fu : unsigned(value) >> 4) : value; });
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      read.Complete = true;
      return read;
    } else if (value == 2) {  // delta
      if (at + 1 >= data.size()) return read;
      const int dx = data[at], dy = data[at + 1];
      at += 2;
      if (dx > w - x || dy > h - y) return read;
      x += dx;
      y += dy;
    } else {  // absolute group of 'value' pixels, padded to a 16-bit boundary
      const size_t bytes = four ? (value + 1u) / 2 : value;
      if (bytes > data.size() - at) return read;
      const uint8_t* group = data.data() + at;
      draw(value, [&](unsigned i) {
        return four ? (i % 2 ? group[i / 2] & 0x0Fu : unsigned(group[i / 2]) >> 4) : unsigned(group[i]);
      });
      at += (bytes + 1) & ~size_t(1);
    }
  }
  // Writers may leave out the last end of line or end of picture.
  read.Complete = y >= h || (y == h - 1 && x == w);
  return read;
}

// The warnings of run-length data read despite damage.
void ReportRunLength(const TRunLengthRead& read, std::vector<std::string>* warnings) {
  if (!warnings) return;
  if (read.Overruns)
    warnings->push_back(FormatMessageText(
        "die lauflängenkodierten Bilddaten reichen %d-mal über das Ende einer Zeile hinaus (zuerst in "
        "Zeile %d); was darüber hinausgeht, wurde verworfen",
        {std::to_string(read.Overruns), std::to_string(read.FirstOverrunRow)}));
  if (!read.Complete)
    warnings->push_back(
        "die lauflängenkodierten Bilddaten enden vor dem Ende des Bildes oder sind beschädigt; "
        "der Rest des Bildes bleibt leer");
}

std::string UnsupportedCompression(uint32_t compression) {
  if (compression == biJPEG || compression == biPNG)
    return FormatMessageText("die Bitmap enthält ihr Bild als %s-Daten, die hier nicht gelesen werden",
                             {compression == biJPEG ? "JPEG" : "PNG"});
  return FormatMessageText("Bitmap-Kompression %d wird nicht unterstützt", {std::to_string(compression)});
}

// Pixels whose palette entry the colour table lacks (it was cut short by the pixel data, or they name an
// entry past the colours it declares) are painted black: said, with how many and the table's size.
void ReportBeyondTable(uint64_t pixels, const TBitmapInfo& info, std::vector<std::string>* warnings) {
  if (!warnings || pixels == 0) return;
  warnings->push_back(FormatMessageText(
      "%d Pixel verweisen auf Farben hinter den %d Einträgen der Farbtabelle (angegeben sind %d) und "
      "wurden schwarz gemalt",
      {std::to_string(pixels), std::to_string(info.Palette.size()), std::to_string(info.ColorsDeclared)}));
}

// A picture whose alpha bytes are all 0 had no alpha at all: it is opaque.
void OpaqueWhenAlphaAllZero(TBitmap32& bitmap) {
  const TColor32* p = bitmap.Bits();
  const size_t n = bitmap.PixelCount();
  for (size_t i = 0; i < n; ++i)
    if (p[i] >> 24) return;
  bitmap.ResetAlpha(0xFF);
}

void DecodePixels(std::span<const uint8_t> data, size_t pixelOffset, const TBitmapInfo& info,
                  TBitmap32& bitmap, std::vector<std::string>* warnings) {
  uint64_t beyondTable = 0;
  switch (info.Compression) {
    case biRGB:
    case biBitFields:
    case biAlphaBitFields:
      CheckSize(info);
      bitmap.SetSize(info.Width, info.Height);
      if (DecodeUncompressed(data, pixelOffset, info, bitmap,
                             StoredRowsThere(data, pixelOffset, info, warnings), beyondTable))
        OpaqueWhenAlphaAllZero(bitmap);
      break;
    case biRLE8:
    case biRLE4: {
      const TRasterDecodeScope scope(data.size() - std::min(data.size(), pixelOffset),
                                     kRunLengthPixelsPerByte);
      CheckSize(info);
      bitmap.SetSize(info.Width, info.Height);
      bitmap.Clear(PaletteColor(info, 0));
      ReportRunLength(DecodeRunLength(data, pixelOffset, info,
                                      [&](int row, int x, unsigned index) {
                                        beyondTable += index >= info.Palette.size();
                                        bitmap.ScanLine(row)[x] = PaletteColor(info, index);
                                      }),
                      warnings);
      break;
    }
    default:
      throw ERasterFormatError(UnsupportedCompression(info.Compression));
  }
  ReportBeyondTable(beyondTable, info, warnings);
}

}  // namespace

TBitmapInfo ParseBitmapInfo(std::span<const uint8_t> data, size_t infoOffset, size_t tableLimit) {
  TBitmapInfo info;
  info.HeaderSize = LE32(data, infoOffset);
  switch (info.HeaderSize) {
    case 12:
    case 16:  // OS/2 2.x, cut after the depth
    case 40:
    case 52:
    case 56:
    case 64:  // OS/2 2.x
    case 108:
    case 124:
      break;
    default:
      throw ERasterFormatError(
          FormatMessageText("unbekannte Größe %d des Bitmap-Kopfes", {std::to_string(info.HeaderSize)}));
  }
  CheckRange(data, infoOffset, info.HeaderSize, "den Bitmap-Kopf");
  const size_t h = infoOffset;
  int64_t height;
  size_t paletteEntry = 4;
  if (info.HeaderSize == 12) {
    info.Width = LE16(data, h + 4);
    height = LE16(data, h + 6);
    info.Planes = LE16(data, h + 8);
    info.BitCount = LE16(data, h + 10);
    paletteEntry = 3;
  } else {
    info.Width = int32_t(LE32(data, h + 4));
    height = int32_t(LE32(data, h + 8));
    info.Planes = LE16(data, h + 12);
    info.BitCount = LE16(data, h + 14);
    if (info.HeaderSize > 16) {
      info.Compression = LE32(data, h + 16);
      info.SizeImage = LE32(data, h + 20);
      info.XPelsPerMeter = int32_t(LE32(data, h + 24));
      info.YPelsPerMeter = int32_t(LE32(data, h + 28));
      info.ColorsUsed = LE32(data, h + 32);
    }
    // OS/2 2.x numbers its compressions apart from Windows from 3 on (Huffman coding, 24-bit runs).
    if ((info.HeaderSize == 16 || info.HeaderSize == 64) && info.Compression >= biBitFields)
      throw ERasterFormatError(FormatMessageText("OS/2-Bitmap-Kompression %d wird nicht unterstützt",
                                                 {std::to_string(info.Compression)}));
    if (info.HeaderSize >= 52 && info.HeaderSize != 64) {
      info.RedMask = LE32(data, h + 40);
      info.GreenMask = LE32(data, h + 44);
      info.BlueMask = LE32(data, h + 48);
    }
    if (info.HeaderSize >= 56 && info.HeaderSize != 64) info.AlphaMask = LE32(data, h + 52);
  }
  info.TopDown = height < 0;
  height = height < 0 ? -height : height;
  if (info.Width <= 0 || height <= 0 || height > INT_MAX)
    throw ERasterFormatError(FormatMessageText("ungültige Bitmap-Größe %d x %d",
                                               {std::to_string(info.Width), std::to_string(height)}));
  info.Height = int32_t(height);

  const uint32_t c = info.Compression;
  // A picture held as a JPEG or PNG file has the depth of that file (the header says 0).
  const bool embedded = c == biJPEG || c == biPNG;
  constexpr uint16_t kDepths[] = {1, 2, 4, 8, 16, 24, 32};
  if (!embedded && std::find(std::begin(kDepths), std::end(kDepths), info.BitCount) == std::end(kDepths))
    throw ERasterFormatError(FormatMessageText("eine Bitmap-Farbtiefe von %d Bit wird nicht unterstützt",
                                               {std::to_string(info.BitCount)}));
  const bool valid =
      embedded || c == biRGB || (c == biRLE8 && info.BitCount == 8) || (c == biRLE4 && info.BitCount == 4) ||
      ((c == biBitFields || c == biAlphaBitFields) && (info.BitCount == 16 || info.BitCount == 32));
  if (!valid) throw ERasterFormatError(UnsupportedCompression(c));

  size_t at = h + info.HeaderSize;
  // A 40-byte header is followed by the masks it has no room for.
  if (info.HeaderSize == 40 && (c == biBitFields || c == biAlphaBitFields)) {
    info.RedMask = LE32(data, at);
    info.GreenMask = LE32(data, at + 4);
    info.BlueMask = LE32(data, at + 8);
    at += 12;
    if (c == biAlphaBitFields) {
      info.AlphaMask = LE32(data, at);
      at += 4;
    }
  }
  if (c == biBitFields && info.HeaderSize < 56) info.AlphaMask = 0;

  if (!embedded && info.BitCount <= 8) {
    const uint32_t most = 1u << info.BitCount;
    uint64_t count = info.ColorsUsed == 0 ? most : std::min(info.ColorsUsed, most);
    info.ColorsDeclared = uint32_t(count);
    const size_t limit = tableLimit > 0 ? std::min(tableLimit, data.size()) : data.size();
    count = std::min<uint64_t>(count, (limit - std::min(limit, at)) / paletteEntry);
    // Pixel data right behind the header leave no room for the colour table the pixels index: their own
    // bytes are no colours.
    if (count == 0 && tableLimit > 0)
      throw ERasterFormatError(
          FormatMessageText("die Bitmap von %d Bit je Pixel hat keine Farbtabelle: ihre Bilddaten beginnen "
                            "gleich hinter dem Kopf",
                            {std::to_string(info.BitCount)}));
    info.Palette.resize(size_t(count));
    for (size_t i = 0; i < count; ++i, at += paletteEntry)
      info.Palette[i] = Color32(data[at + 2], data[at + 1], data[at]);
  }
  info.TableEnd = at;
  return info;
}

bool IsPackedDib(std::span<const uint8_t> h, uint64_t fileSize) {
  if (h.size() < 40) return false;
  const uint32_t headerSize = LE32(h, 0);
  if (headerSize != 40 && headerSize != 108 && headerSize != 124) return false;
  const int64_t width = int32_t(LE32(h, 4)), height = int32_t(LE32(h, 8));
  const uint16_t planes = LE16(h, 12), bits = LE16(h, 14);
  const uint32_t compression = LE32(h, 16), imageSize = LE32(h, 20), colours = LE32(h, 32);
  if (width <= 0 || height == 0 || planes != 1) return false;
  const uint64_t rows = uint64_t(height < 0 ? -height : height);
  const uint64_t uncompressed = DibRowSize(uint64_t(width), bits) * rows;
  uint64_t pixels = 0, masks = 0;
  switch (compression) {
    case biRGB:
      if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
      pixels = uncompressed;
      break;
    case biBitFields:
    case biAlphaBitFields:
      if (bits != 16 && bits != 32) return false;
      pixels = uncompressed;
      if (headerSize == 40) masks = compression == biBitFields ? 12 : 16;
      break;
    case biRLE8:
    case biRLE4:
      if (bits != (compression == biRLE8 ? 8 : 4) || height < 0) return false;
      pixels = imageSize;
      break;
    case biJPEG:
    case biPNG:
      if (bits != 0 || colours != 0) return false;
      pixels = imageSize;
      break;
    default:
      return false;
  }
  if (pixels == 0 || (imageSize != 0 && imageSize != pixels)) return false;
  // A colour table of the colours it declares, only for palette entries.
  if (bits > 8 && colours != 0) return false;
  const uint64_t entries = bits == 0 || bits > 8 ? 0 : colours == 0 ? uint64_t(1) << bits : colours;
  if (entries > (uint64_t(1) << std::min<uint16_t>(bits, 8))) return false;
  return headerSize + masks + 4 * entries + pixels == fileSize;
}

size_t BitmapInfoOffset(std::span<const uint8_t> head, uint64_t fileSize) {
  if (head.size() >= kFileHeaderSize && head[0] == 'B' && head[1] == 'M') return kFileHeaderSize;
  if (IsPackedDib(head, fileSize)) return 0;
  throw ERasterFormatError("die Datei ist keine Windows-Bitmap-Datei");
}

TBitmapInfo ReadBitmapHeaders(std::span<const uint8_t> file, uint32_t& pixelOffset) {
  if (BitmapInfoOffset(file, file.size()) == 0) {  // the pixels follow the colour table
    const TBitmapInfo info = ParseBitmapInfo(file, 0);
    pixelOffset = uint32_t(info.TableEnd);
    return info;
  }
  pixelOffset = LE32(file, 10);
  const TBitmapInfo info = ParseBitmapInfo(file, kFileHeaderSize, pixelOffset);
  if (pixelOffset < kFileHeaderSize + info.HeaderSize || pixelOffset >= file.size())
    throw ERasterFormatError(FormatMessageText("der Beginn der Bilddaten (%d) liegt außerhalb der Datei",
                                               {std::to_string(pixelOffset)}));
  return info;
}

std::span<const uint8_t> EmbeddedPictureData(std::span<const uint8_t> file, uint32_t pixelOffset,
                                             const TBitmapInfo& info) {
  const std::span<const uint8_t> rest = file.subspan(std::min<size_t>(pixelOffset, file.size()));
  return info.SizeImage != 0 && info.SizeImage < rest.size() ? rest.first(info.SizeImage) : rest;
}

TBitmapInfo ReadWindowsBitmap(std::span<const uint8_t> file, TBitmap32& bitmap,
                              std::vector<std::string>* warnings) {
  uint32_t pixelOffset = 0;
  const TBitmapInfo info = ReadBitmapHeaders(file, pixelOffset);
  DecodePixels(file, pixelOffset, info, bitmap, warnings);
  return info;
}

bool ReadWindowsBitmapIndexed(std::span<const uint8_t> file, TIndexedPicture& picture, TBitmapInfo& info,
                              std::vector<std::string>* warnings) {
  uint32_t pixelOffset = 0;
  info = ReadBitmapHeaders(file, pixelOffset);
  const uint32_t c = info.Compression;
  if (info.BitCount > 8 || (c != biRGB && c != biRLE8 && c != biRLE4)) return false;
  const bool runLength = c != biRGB;
  const uint64_t pixelBytes = file.size() - pixelOffset;
  const TRasterDecodeScope scope(pixelBytes, runLength ? kRunLengthPixelsPerByte : kBombPixelsPerByte);
  CheckRasterSize(info.Width, info.Height, info.BitCount);
  picture.Reset(info.Width, info.Height, info.BitCount);
  std::copy_n(info.Palette.begin(), std::min(info.Palette.size(), picture.Palette.size()),
              picture.Palette.begin());
  if (runLength) {
    ReportRunLength(
        DecodeRunLength(file, pixelOffset, info,
                        [&](int row, int x, unsigned index) { picture.SetIndex(x, row, uint8_t(index)); }),
        warnings);
  } else {
    // Rows stored as the picture holds them, padded to 4 bytes (the last one may miss its padding); rows
    // the file does not hold take the entry nearest to white.
    const uint64_t stride = DibRowSize(uint64_t(info.Width), info.BitCount), rowBytes = picture.RowBytes();
    const int rows = StoredRowsThere(file, pixelOffset, info, warnings);
    if (rows < info.Height) {
      TIndexedPicture white;
      white.Reset(info.Width, 1, info.BitCount, WhitestEntry(info.Palette));
      for (int y = rows; y < info.Height; ++y)
        std::copy_n(white.Rows.data(), rowBytes, picture.Rows.data() + size_t(TargetRow(info, y)) * rowBytes);
    }
    for (int y = 0; y < rows; ++y)
      std::copy_n(file.data() + pixelOffset + size_t(stride) * size_t(y), rowBytes,
                  picture.Rows.data() + size_t(TargetRow(info, y)) * rowBytes);
  }
  if (info.Palette.size() < picture.Palette.size()) {  // entries the table lacks are black
    uint64_t beyondTable = 0;
    for (int y = 0; y < picture.Height; ++y)
      for (int x = 0; x < picture.Width; ++x)
        beyondTable += picture.Index(x, y) >= info.Palette.size();
    ReportBeyondTable(beyondTable, info, warnings);
  }
  return true;
}

void ReadIconDib(std::span<const uint8_t> dib, TBitmap32& bitmap) {
  TBitmapInfo info = ParseBitmapInfo(dib, 0);
  if (info.Compression != biRGB && info.Compression != biBitFields)
    throw ERasterFormatError("die Kompression des Symbolbildes wird nicht unterstützt");
  // The stored height covers the picture and its mask.
  const int fullHeight = info.Height;
  info.Height = std::max(1, fullHeight / 2);
  info.TopDown = false;
  DecodePixels(dib, info.TableEnd, info, bitmap, nullptr);
  const bool ownAlpha = info.BitCount == 32 && std::any_of(bitmap.Bits(), bitmap.Bits() + bitmap.PixelCount(),
                                                           [](TColor32 p) { return (p >> 24) != 0xFF; });
  if (ownAlpha) return;
  // The 1-bit mask below the picture: a set bit is a transparent pixel. A missing mask leaves the
  // picture opaque.
  const uint64_t maskStart =
      info.TableEnd + DibRowSize(uint64_t(info.Width), info.BitCount) * uint64_t(info.Height);
  const uint64_t maskStride = DibRowSize(uint64_t(info.Width), 1);
  if (maskStart > dib.size() || maskStride * uint64_t(info.Height) > dib.size() - maskStart) return;
  for (int y = 0; y < info.Height; ++y) {
    const uint8_t* mask = dib.data() + maskStart + maskStride * uint64_t(y);
    TColor32* row = bitmap.ScanLine(info.Height - 1 - y);
    for (int x = 0; x < info.Width; ++x)
      if (mask[x / 8] & (0x80 >> (x % 8))) row[x] = clTransparent32;
  }
}

std::vector<uint8_t> WriteWindowsBitmap(const TBitmap32& bitmap) {
  const uint64_t pixelBytes = uint64_t(bitmap.PixelCount()) * 4;
  const uint64_t fileSize = kFileHeaderSize + 40 + pixelBytes;
  if (fileSize > UINT32_MAX) throw ERasterFormatError("bitmap too large for a Windows bitmap file");
  std::vector<uint8_t> out;
  out.reserve(size_t(fileSize));
  auto u16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  out.push_back('B');
  out.push_back('M');
  u32(uint32_t(fileSize));
  u32(0);
  u32(kFileHeaderSize + 40);
  u32(40);
  u32(uint32_t(bitmap.Width()));
  u32(uint32_t(bitmap.Height()));
  u16(1);
  u16(32);
  u32(biRGB);
  u32(uint32_t(pixelBytes));
  u32(0);
  u32(0);
  u32(0);
  u32(0);
  for (int y = bitmap.Height() - 1; y >= 0; --y) {
    const TColor32* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x)
      u32(row[x]);
  }
  return out;
}
