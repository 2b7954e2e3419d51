// A black-and-white picture kept at one bit a pixel, and its conversions to and from the 32-bit bitmap.
// A page scanned in black and white takes a thirty-second of the memory of its bitmap this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Libraries/Codec/Bitmap32.h"

// (Width + 7) / 8 bytes a row, rows from the top, the first pixel in the highest bit, a set bit white,
// the bits beyond the width 0.
struct TBilevelPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rows;
  // The file's own data of the picture, when they are CCITT Group 4 data (K < 0, no uncompressed mode,
  // rows not byte-aligned, the first pixel in the highest bit) that decode to Rows without a fault; a
  // caller may store them as they stand. Group4Inverted: their white runs show black.
  std::vector<uint8_t> Group4;
  bool Group4Inverted = false;

  size_t RowBytes() const { return (size_t(Width) + 7) / 8; }
  bool Empty() const { return Width <= 0 || Height <= 0; }
};

// The picture of a bitmap: a pixel is white when its red component is 128 or more.
TBilevelPicture BilevelPictureOf(const TBitmap32& bitmap);

// The bitmap of a picture: opaque black and white. Raises what CheckRasterSize raises for such a bitmap.
void ExpandBilevelPicture(const TBilevelPicture& picture, TBitmap32& bitmap);
