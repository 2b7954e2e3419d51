/*
 * Works on pictures of packed palette indexes: sums up which colours the pixels really use, turns
 * a black-and-white picture into a bilevel one, and repacks a picture at fewer bits a pixel.
 * Pixels are reached through Index and SetIndex, so the loops are the same at every depth.
 */
#include "Libraries/Codec/IndexedPicture.h"

#include <algorithm>
#include <array>

TIndexedColours IndexedColoursOf(const TIndexedPicture& picture) {
  // Entries no pixel names are left out of the result, so an unused coloured entry does not make a
  // gray picture coloured.
  std::array<bool, 256> used{};
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x)
      used[picture.Index(x, y)] = true;
  TIndexedColours colours;
  for (size_t i = 0; i < picture.Palette.size() && i < used.size(); ++i) {
    if (!used[i]) continue;
    const TColor32 c = picture.Palette[i];
    const bool gray = RedComponent(c) == GreenComponent(c) && GreenComponent(c) == BlueComponent(c);
    colours.Gray = colours.Gray && gray;
    colours.BlackAndWhite = colours.BlackAndWhite && gray &&
                            (RedComponent(c) == 0 || RedComponent(c) == 0xFF) && AlphaComponent(c) == 0xFF;
    colours.Transparent = colours.Transparent || AlphaComponent(c) != 0xFF;
  }
  return colours;
}

uint8_t WhitestEntry(const std::vector<TColor32>& palette) {
  size_t whitest = 0;
  // Starting below zero lets an all-black palette yield entry 0; on a tie the first entry stays.
  int lightest = -1;
  for (size_t i = 0; i < palette.size() && i < 256; ++i) {
    const int light = RedComponent(palette[i]) + GreenComponent(palette[i]) + BlueComponent(palette[i]);
    if (light > lightest) lightest = light, whitest = i;
  }
  return uint8_t(whitest);
}

TBilevelPicture BilevelPictureOf(const TIndexedPicture& picture) {
  TBilevelPicture bilevel;
  bilevel.Width = picture.Width;
  bilevel.Height = picture.Height;
  const size_t rowBytes = bilevel.RowBytes();
  bilevel.Rows.assign(rowBytes * size_t(bilevel.Height), 0);
  for (int y = 0; y < picture.Height; ++y) {
    uint8_t* out = bilevel.Rows.data() + size_t(y) * rowBytes;
    // Red alone decides, as the entries used are black or white. Pixel 10 sets bit 0x20 of byte 1.
    for (int x = 0; x < picture.Width; ++x)
      if (RedComponent(picture.Palette[picture.Index(x, y)]) >= 128) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return bilevel;
}

void TIndexedPicture::Reset(int width, int height, int bits, uint8_t index) {
  Width = width;
  Height = height;
  BitsPerPixel = bits;
  Palette.assign(size_t(1) << bits, clBlack32);
  // The index is doubled up until it fills the byte: at 2 bits, index 1 goes 0x01, 0x05, 0x55. It
  // must fit in the given bits, or it spills into its neighbours.
  uint8_t fill = index;
  for (int filled = bits; filled < 8; filled *= 2)
    fill = uint8_t(fill | fill << filled);
  Rows.assign(RowBytes() * size_t(std::max(height, 0)), fill);
}

void PackIndexedPicture(TIndexedPicture& picture, size_t entries) {
  // A pixel may name an entry beyond the palette (opaque black): it is kept.
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x)
      entries = std::max<size_t>(entries, size_t(picture.Index(x, y)) + 1);
  // Five entries need 4 bits, since 2 bits hold only four and 3 is not a depth used.
  int bits = 1;
  while (bits < 8 && (size_t(1) << bits) < entries)
    bits *= 2;
  // No smaller depth will do: the rows stay and only the palette is brought to full length.
  if (bits >= picture.BitsPerPixel) {
    picture.Palette.resize(size_t(1) << picture.BitsPerPixel, clBlack32);
    return;
  }
  TIndexedPicture packed;
  packed.Reset(picture.Width, picture.Height, bits);
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x)
      packed.SetIndex(x, y, picture.Index(x, y));
  // Reset made the new palette opaque black, which is what entries beyond the old one keep.
  std::copy_n(picture.Palette.begin(), std::min(picture.Palette.size(), packed.Palette.size()),
              packed.Palette.begin());
  picture = std::move(packed);
}
