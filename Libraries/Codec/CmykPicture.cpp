#include "Libraries/Codec/CmykPicture.h"

#include <cstring>

#include "Libraries/Codec/ColorProfile.h"

namespace {

// The share of white an ink of 0 to 255 leaves, times the share another leaves, rounded.
inline uint8_t Covered(unsigned ink, unsigned black) {
  return uint8_t(((255 - ink) * (255 - black) + 127) / 255);
}

}  // namespace

void CmykToRgbBitmap(const TCmykPicture& picture, TBitmap32& target) {
  const int width = picture.Width(), height = picture.Height();
  const TCmsTransform transform = ProfileToSrgbTransform(
      picture.Profile, picture.Inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, cmsSigCmykData);
  if (&target != &picture.Samples) target.SetSizeUncleared(width, height);
  // A row at a time through a copy of its samples, so that the target may be the samples themselves.
  std::vector<uint8_t> samples(size_t(width) * 4), rgb(transform ? size_t(width) * 3 : 0);
  for (int y = 0; y < height; ++y) {
    std::memcpy(samples.data(), picture.Samples.ScanLine(y), samples.size());
    TColor32* out = target.ScanLine(y);
    if (transform) {
      cmsDoTransform(transform.get(), samples.data(), rgb.data(), cmsUInt32Number(width));
      for (int x = 0; x < width; ++x)
        out[x] = Color32(rgb[size_t(x) * 3], rgb[size_t(x) * 3 + 1], rgb[size_t(x) * 3 + 2]);
      continue;
    }
    const uint8_t flip = picture.Inverted ? 0xFF : 0x00;
    for (int x = 0; x < width; ++x) {
      const uint8_t* s = samples.data() + size_t(x) * 4;
      const unsigned c = s[0] ^ flip, m = s[1] ^ flip, ye = s[2] ^ flip, k = s[3] ^ flip;
      out[x] = Color32(Covered(c, k), Covered(m, k), Covered(ye, k));
    }
  }
}
