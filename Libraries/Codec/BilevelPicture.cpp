/*
 * Packs 32-bit pixels into single bits by a threshold on red, and unpacks them to pure black or
 * white, so a round trip keeps only that decision.
 */
#include "Libraries/Codec/BilevelPicture.h"

#include <algorithm>

#include "Libraries/Codec/RasterFormatError.h"

TBilevelPicture BilevelPictureOf(const TBitmap32& bitmap) {
  TBilevelPicture picture;
  picture.Width = bitmap.Width();
  picture.Height = bitmap.Height();
  const size_t rowBytes = picture.RowBytes();
  // The loop only sets bits, so black pixels and the padding rely on this zero fill. Pixel 10 is
  // mask 0x20 in byte 1.
  picture.Rows.assign(rowBytes * size_t(std::max(picture.Height, 0)), 0);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const TColor32* row = bitmap.ScanLine(y);
    uint8_t* out = picture.Rows.data() + size_t(y) * rowBytes;
    for (int x = 0; x < bitmap.Width(); ++x)
      if (RedComponent(row[x]) >= 128) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return picture;
}

void ExpandBilevelPicture(const TBilevelPicture& picture, TBitmap32& bitmap) {
  CheckRasterSize(picture.Width, picture.Height);
  // Uncleared memory is enough because the loops write each pixel.
  bitmap.SetSizeUncleared(picture.Width, picture.Height);
  const size_t rowBytes = picture.RowBytes();
  for (int y = 0; y < picture.Height; ++y) {
    const uint8_t* bits = picture.Rows.data() + size_t(y) * rowBytes;
    TColor32* row = bitmap.ScanLine(y);
    for (int x = 0; x < picture.Width; ++x)
      row[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? clWhite32 : clBlack32;
  }
}
