// PNG reading and writing through libpng for the bitmap type: the PNG format and the PNG pictures
// inside icon files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Libraries/Codec/BilevelPicture.h"
#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/Codec/IndexedPicture.h"

class TStream;

struct TPngHeader {
  int Width = 0;
  int Height = 0;
  bool HasPhysicalSize = false;
  int PhysicalUnit = 0;  // 1: pixels per metre, 0: aspect ratio only
  uint32_t PixelsPerUnitX = 0;
  uint32_t PixelsPerUnitY = 0;
  int BitsPerPixel = 0;  // as stored: bit depth times channels
  // The orientation tag (274) of the file's Exif data (eXIf), 0 when it has none.
  int ExifOrientation = 0;
  // The ICC profile the file's colours are given in (iCCP); empty when it names none.
  std::vector<uint8_t> IccProfile;
};

// Whether the stream holds the PNG signature at its current position (the position is kept).
bool IsPngStream(TStream& stream);

// Reads the chunks before the pixel data from the current position. Raises ERasterFormatError.
TPngHeader ReadPngHeader(TStream& stream);

// Decodes the PNG at the current position into the bitmap (with its alpha). progress, when given,
// is called with the percentage done. Raises ERasterFormatError for damaged data and pictures above
// the pixel limit; with warnings given, damage read past is a warning there instead: data that end or
// break off after some rows (the rows read are kept, the rest is left transparent; of an interlaced
// picture the passes read, the pixels they did not reach taken from the passes before, as the picture
// shows while it loads), chunks whose checksum does not fit, damage behind the last row. Data cut short
// are all decoded: the pieces read near the end ask for no more than the stream holds.
TPngHeader ReadPng(TStream& stream, TBitmap32& bitmap, const std::function<void(int percent)>& progress = {},
                   std::vector<std::string>* warnings = nullptr);

// Reads a PNG stored as gray at one bit a pixel into the picture as it stands (no 32-bit pixels are
// made), with damage read past as ReadPng reads it with warnings (rows not read stay white); false, with
// nothing read, for a PNG stored otherwise.
bool ReadPngBits(TStream& stream, TBilevelPicture& picture, TPngHeader& header,
                 std::vector<std::string>& warnings);

// Reads a PNG stored as palette entries (1, 2, 4 or 8 bits a pixel) as they stand, with its palette and
// the alpha of its entries, damage read past as ReadPngBits reads it (pixels not read take the entry
// nearest to white); false, with nothing read, for a PNG stored otherwise.
bool ReadPngIndexed(TStream& stream, TIndexedPicture& picture, TPngHeader& header,
                    std::vector<std::string>& warnings);

// Reads a PNG stored as gray without transparency (at any depth) as 8-bit samples, a byte a pixel from
// the top left (16-bit samples are scaled down), with damage read past as ReadPngBits reads it (rows not
// read are white); false, with nothing read, for a PNG stored otherwise.
bool ReadPngGray(TStream& stream, std::vector<uint8_t>& samples, TPngHeader& header,
                 std::vector<std::string>& warnings);

// Reads the rows of a PNG that is not interlaced one at a time, as the 32-bit pixels ReadPng makes of
// them, and hands each to visit; no picture is held. Raises as ReadPng does, and for an interlaced PNG.
TPngHeader ScanPngRows(TStream& stream, const std::function<void(std::span<const TColor32> row)>& visit);

// Writes the bitmap as PNG (RGB when every pixel is opaque, else RGBA) with the resolution as its
// physical pixel size and the given time as its modification time (0: none).
void WritePng(TStream& stream, const TBitmap32& bitmap, int dpiX, int dpiY, int64_t unixTime);
