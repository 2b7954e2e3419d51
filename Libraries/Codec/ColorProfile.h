// Colour profiles of pictures: transforms from a file's embedded ICC profile to 8-bit sRGB, through
// Little CMS.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <span>

struct TCmsTransformCloser {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TCmsTransform = std::unique_ptr<void, TCmsTransformCloser>;

// A transform from pixels of inputType (a Little CMS pixel type) described by the profile to 8-bit RGB
// rows (TYPE_RGB_8) in sRGB, relative colorimetric; none when the profile cannot be read or describes
// another colour space than expected.
TCmsTransform ProfileToSrgbTransform(std::span<const uint8_t> profile, cmsUInt32Number inputType,
                                     cmsColorSpaceSignature expected);
