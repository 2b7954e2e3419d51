// A picture its file stores in CMYK, kept in its four inks: a page of it takes them as they are (a
// conversion to RGB would change every colour), and only what needs RGB pixels (the recognition of its
// words) gets them, through ToRgbBitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "Libraries/Codec/Bitmap32.h"

struct TCmykPicture {
  // The samples as the file stores them: each pixel's four bytes, in memory order, are its cyan,
  // magenta, yellow and black. They are held in a bitmap's pixels so that the picture turns as a bitmap
  // turns (ApplyOrientation).
  TBitmap32 Samples;
  // The file stores the samples inverted, 0 for full ink (an Adobe segment says so, as Adobe's writers
  // store them); else 0 is no ink.
  bool Inverted = false;
  // The file's ICC profile (empty when it has none).
  std::vector<uint8_t> Profile;

  int Width() const { return Samples.Width(); }
  int Height() const { return Samples.Height(); }
  bool Empty() const { return Samples.Empty(); }
};

// The RGB pixels of the picture, opaque: through its profile to sRGB where Little CMS takes the profile as
// one of CMYK, else each colour as the inks cover white (red = (1 - cyan) x (1 - black), and so on), so
// that black ink alone comes out black. target may be picture.Samples itself (converted in place).
void CmykToRgbBitmap(const TCmykPicture& picture, TBitmap32& target);
