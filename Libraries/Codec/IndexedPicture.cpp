#include "Libraries/Codec/IndexedPicture.h"

#include <array>

TIndexedColours IndexedColoursOf(const TIndexedPicture& picture) {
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

TBilevelPicture BilevelPictureOf(const TIndexedPicture& picture) {
  TBilevelPicture bilevel;
  bilevel.Width = picture.Width;
  bilevel.Height = picture.Height;
  const size_t rowBytes = bilevel.RowBytes();
  bilevel.Rows.assign(rowBytes * size_t(bilevel.Height), 0);
  for (int y = 0; y < picture.Height; ++y) {
    uint8_t* out = bilevel.Rows.data() + size_t(y) * rowBytes;
    for (int x = 0; x < picture.Width; ++x)
      if (RedComponent(picture.Palette[picture.Index(x, y)]) >= 128) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return bilevel;
}
