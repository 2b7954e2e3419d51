// Windows bitmap (DIB) decoding and encoding for the bitmap type, the BMP format, icon pictures and
// the row reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/Codec/IndexedPicture.h"

// Compression codes of the information header.
enum : uint32_t {
  biRGB = 0,
  biRLE8 = 1,
  biRLE4 = 2,
  biBitFields = 3,
  biJPEG = 4,
  biPNG = 5,
  biAlphaBitFields = 6
};

// The information header and colour table of a DIB, checked against the bytes that exist.
struct TBitmapInfo {
  uint32_t HeaderSize = 0;  // 12 (core), 40, 52, 56, 108 or 124
  int32_t Width = 0;
  int32_t Height = 0;  // always positive
  bool TopDown = false;
  uint16_t Planes = 1;
  uint16_t BitCount = 0;
  uint32_t Compression = biRGB;
  uint32_t ColorsUsed = 0;
  // The colours a picture of palette entries says its table has (ColorsUsed, or 2^BitCount for 0).
  uint32_t ColorsDeclared = 0;
  // The bytes of its pixel data the header states (0 where it states none).
  uint32_t SizeImage = 0;
  uint32_t RedMask = 0, GreenMask = 0, BlueMask = 0, AlphaMask = 0;
  // The resolution the header states in pixels per metre (0 where it has none).
  int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
  // The colour table as opaque colours, at most 2^BitCount entries for 1 to 8 bits.
  std::vector<TColor32> Palette;
  // Offset (in the span given to the parser) just after the header, masks and colour table.
  size_t TableEnd = 0;
};

// Whether the first bytes of a file of fileSize bytes (40 at least) are a packed DIB: a bitmap without its
// file header, as the clipboard holds one. It is known by its content alone: an information header of 40,
// 108 or 124 bytes with one plane, a depth and compression that go together, and sizes that agree: the
// header, its masks, colour table and pixel data fill the file exactly. (Its header size field holds NUL
// bytes, so no text is ever taken for one.)
bool IsPackedDib(std::span<const uint8_t> head, uint64_t fileSize);

// The headers of a Windows bitmap file ("BM") or of a packed DIB (IsPackedDib), and where its pixel data
// begin; raises ERasterFormatError for a file that is neither.
TBitmapInfo ReadBitmapHeaders(std::span<const uint8_t> file, uint32_t& pixelOffset);
// Where the information header of such a file begins, from its first bytes: 14 or 0.
size_t BitmapInfoOffset(std::span<const uint8_t> head, uint64_t fileSize);

// The picture a bitmap holds as a JPEG or PNG file (compression biJPEG or biPNG): its bytes from the
// pixel data, as many as the header states (the rest of the file where it states none).
std::span<const uint8_t> EmbeddedPictureData(std::span<const uint8_t> file, uint32_t pixelOffset,
                                             const TBitmapInfo& info);

// Parses the information header at infoOffset. tableLimit bounds the colour table (a file's pixel
// data offset); 0 means the end of the data. Raises ERasterFormatError for headers it does not
// know, impossible sizes, data too short for the header, and a picture of palette entries whose
// tableLimit leaves no room for a single colour.
TBitmapInfo ParseBitmapInfo(std::span<const uint8_t> data, size_t infoOffset, size_t tableLimit = 0);

// Bytes per stored row of an uncompressed DIB (rows are padded to 4 bytes), in 64 bits.
inline uint64_t DibRowSize(uint64_t width, unsigned bitCount) {
  return ((width * bitCount + 31) / 32) * 4;
}

// Decodes a Windows bitmap file (or a packed DIB): file header, information header, colour table, and the
// pixels at the file header's data offset; returns the header. A picture whose alpha bytes are all 0 comes
// out opaque. Run-length data that end early or are damaged are read as far as they go, the rest of the
// picture having the first colour of the table, and a warning is added to warnings when given; so are
// uncompressed data cut short (their rows there are read, the rest is white), which raise without
// warnings, and pixels of entries beyond the colour table (a table cut short by the pixel data), which
// are black. A picture held as JPEG or PNG data is refused, naming it (EmbeddedPictureData gives it).
TBitmapInfo ReadWindowsBitmap(std::span<const uint8_t> file, TBitmap32& bitmap,
                              std::vector<std::string>* warnings = nullptr);

// Reads a Windows bitmap file (or a packed DIB) of palette entries (1, 2, 4 or 8 bits, uncompressed or
// run-length) as its entries with its palette (entries beyond the table opaque black), damage read past
// and named as ReadWindowsBitmap reads it; false for a file of other pixels. info receives the header.
bool ReadWindowsBitmapIndexed(std::span<const uint8_t> file, TIndexedPicture& picture, TBitmapInfo& info,
                              std::vector<std::string>* warnings = nullptr);

// Decodes a DIB as icon files hold it: information header at offset 0, the height counting the
// colour picture and the 1-bit transparency mask below it.
void ReadIconDib(std::span<const uint8_t> dib, TBitmap32& bitmap);

// A Windows bitmap file with 32 bits per pixel, bottom-up, 40-byte information header.
std::vector<uint8_t> WriteWindowsBitmap(const TBitmap32& bitmap);
