// A picture of palette entries kept as its file stores them, at 1, 2, 4 or 8 bits a pixel: a page of it
// takes the entries and the palette, not 32-bit pixels (a two-colour picture a thirty-second of the
// memory of its bitmap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Libraries/Codec/BilevelPicture.h"
#include "Libraries/Codec/Bitmap32.h"

// RowBytes() a row, rows from the top, the first pixel in the highest bits of its byte.
struct TIndexedPicture {
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 8;  // 1, 2, 4 or 8
  // One colour (with its alpha) for every value a pixel can take: 2 to the power of BitsPerPixel entries.
  std::vector<TColor32> Palette;
  std::vector<uint8_t> Rows;

  size_t RowBytes() const { return (size_t(Width) * size_t(BitsPerPixel) + 7) / 8; }
  bool Empty() const { return Width <= 0 || Height <= 0; }
  uint8_t Index(int x, int y) const {
    const uint8_t* row = Rows.data() + size_t(y) * RowBytes();
    if (BitsPerPixel == 8) return row[x];
    const int perByte = 8 / BitsPerPixel, shift = 8 - BitsPerPixel * (x % perByte + 1);
    return uint8_t((row[x / perByte] >> shift) & ((1u << BitsPerPixel) - 1));
  }
  void SetIndex(int x, int y, uint8_t index) {
    uint8_t* row = Rows.data() + size_t(y) * RowBytes();
    if (BitsPerPixel == 8) {
      row[x] = index;
      return;
    }
    const int perByte = 8 / BitsPerPixel, shift = 8 - BitsPerPixel * (x % perByte + 1);
    const unsigned mask = ((1u << BitsPerPixel) - 1) << shift;
    row[x / perByte] = uint8_t((row[x / perByte] & ~mask) | ((unsigned(index) << shift) & mask));
  }
  // Sizes the picture at bits a pixel, every pixel index (and its palette 2^bits entries of opaque black).
  void Reset(int width, int height, int bits, uint8_t index = 0);
};

// The picture at the fewest bits a pixel (1, 2, 4 or 8) that the first `entries` entries of its palette
// and every index its pixels name need; its palette grows to 2^bits entries of opaque black, or is cut
// to them.
void PackIndexedPicture(TIndexedPicture& picture, size_t entries);

// What the pixels of a picture use of its palette: whether every entry they use is opaque black or
// opaque white, or gray (red, green and blue alike), and whether one is not opaque.
struct TIndexedColours {
  bool BlackAndWhite = true;
  bool Gray = true;
  bool Transparent = false;
};
TIndexedColours IndexedColoursOf(const TIndexedPicture& picture);

// The first of the entries nearest to white (the largest sum of red, green and blue): the entry of the
// pixels a damaged file does not give, which its bitmap shows white.
uint8_t WhitestEntry(const std::vector<TColor32>& palette);

// The black-and-white picture of one whose pixels use only opaque black and white entries.
TBilevelPicture BilevelPictureOf(const TIndexedPicture& picture);
