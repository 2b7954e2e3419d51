/*
 * Builds a Little CMS transform from an embedded profile to sRGB, or returns null for the caller
 * to fall back on.
 */
#include "Libraries/Codec/ColorProfile.h"

namespace {

struct TCmsProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using TCmsProfileHandle = std::unique_ptr<void, TCmsProfileCloser>;

}  // namespace

TCmsTransform ProfileToSrgbTransform(std::span<const uint8_t> profile, cmsUInt32Number inputType,
                                     cmsColorSpaceSignature expected) {
  if (profile.empty()) return nullptr;
  const TCmsProfileHandle source(cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size())));
  if (!source || cmsGetColorSpace(source.get()) != expected) return nullptr;
  const TCmsProfileHandle srgb(cmsCreate_sRGBProfile());
  if (!srgb) return nullptr;
  // The transform stays usable after both profiles are closed on return; a failed creation also
  // gives null.
  return TCmsTransform(
      cmsCreateTransform(source.get(), inputType, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
}
