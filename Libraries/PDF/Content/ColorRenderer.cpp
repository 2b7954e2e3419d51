/*
 * Builds an sRGB ICC profile in memory and sets up the Little CMS transform that turns an output
 * intent's colours into 8-bit display RGB. Handles from Little CMS are wrapped in shared owners as
 * soon as they are obtained, so early returns release them. Initialize starts by dropping the
 * previous state through Finalize, then settles the display profile, the source profile and the
 * pixel format before it creates the transform. Profiles from memory pass the size checks of
 * OpenCmsProfile, whether they serve Initialize or GetICCInfo.
 */
#include "Libraries/PDF/Content/ColorRenderer.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>

namespace {

// Closes a profile with its last shared owner.
TCmsProfile Own(cmsHPROFILE handle) {
  // A null handle gives an empty profile, so the result of an open call can be passed in directly
  // and tested afterwards.
  TCmsProfile profile;
  if (handle) profile.Handle = std::shared_ptr<void>(handle, [](void* h) { cmsCloseProfile(h); });
  return profile;
}

// The sRGB transfer function (IEC 61966-2.1) sampled at 1024 points, as v2 profiles carry it.
cmsToneCurve* BuildSrgbCurve() {
  constexpr int kEntries = 1024;
  std::array<cmsUInt16Number, kEntries> table{};
  for (int i = 0; i < kEntries; ++i) {
    // Dividing by 1023 puts the last entry exactly at 1.0, stored as 65535. The linear branch
    // covers entries 0 to 41, since 0.04045 * 1023 is about 41.4; the power curve starts at 42.
    const double v = double(i) / (kEntries - 1);
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    table[size_t(i)] = cmsUInt16Number(std::lround(linear * 65535.0));
  }
  return cmsBuildTabulatedToneCurve16(nullptr, kEntries, table.data());
}

// cmsWriteTag stores its own copy of the text, so the MLU is freed whether or not the write
// succeeded.
bool WriteText(cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  if (!mlu) return false;
  const bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
  cmsMLUfree(mlu);
  return ok;
}

void PutBigEndian16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = uint8_t(value >> 8);
  bytes[offset + 1] = uint8_t(value);
}

// The array reference of five takes a literal of four characters and its NUL; the NUL is not
// written.
void PutSignature(std::vector<uint8_t>& bytes, size_t offset, const char (&text)[5]) {
  for (size_t i = 0; i < 4; ++i)
    bytes[offset + i] = uint8_t(text[i]);
}

std::vector<uint8_t> MakeBuiltInRgbProfile() {
  // sRGB primaries and D65 white; Little CMS adapts the colorants to D50 as the ICC connection space
  // demands.
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
  cmsToneCurve* curve = BuildSrgbCurve();
  if (!curve) return {};
  // One curve serves all three channels. The profile keeps its own copy, so it is freed once,
  // before the result is checked.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (!profile) return {};
  const TCmsProfile guard = Own(profile);

  // The version has to be set before the text tags are written, because Little CMS picks the tag
  // type from it.
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigDisplayClass);
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigXYZData);
  cmsSetHeaderFlags(profile, 0);
  cmsSetHeaderManufacturer(profile, 0x6E6F6E65);  // "none"
  cmsSetHeaderModel(profile, 0);
  cmsSetHeaderAttributes(profile, 0);
  cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
  // Version 2 convention: the media white point is the device white (D65) and there is no
  // chromatic-adaptation tag; readers derive the adaptation from the white point.
  cmsCIEXYZ white;
  cmsxyY2XYZ(&white, &d65);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, &white);
  // Writing null deletes the tag that cmsCreateRGBProfile has put in.
  cmsWriteTag(profile, cmsSigChromaticAdaptationTag, nullptr);
  if (!WriteText(profile, cmsSigProfileDescriptionTag, "sRGB IEC61966-2.1") ||
      !WriteText(profile, cmsSigCopyrightTag, "No copyright, use freely"))
    return {};

  cmsUInt32Number size = 0;
  // The first call, without a buffer, yields the size. Refusing less than the 128-byte ICC header
  // also keeps the patches below, up to byte 43, in range.
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size < 128) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
  bytes.resize(size);
  // The header gets a fixed creation date and platform, so the profile is the same bytes in every
  // build and every run (saved files stay comparable).
  const uint16_t created[6] = {2000, 8, 11, 19, 51, 59};
  // Six big-endian fields fill bytes 24 to 35, from the year to the seconds; the seconds, 59, land
  // at 34 as 00 3B.
  for (size_t i = 0; i < 6; ++i)
    PutBigEndian16(bytes, 24 + 2 * i, created[i]);
  PutSignature(bytes, 40, "APPL");
  return bytes;
}

TDeviceColorSpace DeviceColorSpaceOf(cmsColorSpaceSignature signature) {
  switch (signature) {
    case cmsSigGrayData:
      return dcsGray;
    case cmsSigRgbData:
      return dcsRGB;
    case cmsSigCmykData:
      return dcsCMYK;
    default:
      return dcsUnknown;
  }
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. A failed
// build is kept too, as an empty vector.
const std::vector<uint8_t>& BuiltInRgbProfile() {
  static const std::vector<uint8_t> profile = MakeBuiltInRgbProfile();
  return profile;
}

TCmsProfile OpenCmsProfile(const uint8_t* data, size_t size) {
  // The upper limit protects the cast to Little CMS's 32-bit size.
  if (!data || size < 128 || size > std::numeric_limits<cmsUInt32Number>::max()) return {};
  return Own(cmsOpenProfileFromMem(data, cmsUInt32Number(size)));
}

TCmsProfile OpenCmsProfile(const std::vector<uint8_t>& bytes) {
  return OpenCmsProfile(bytes.data(), bytes.size());
}

namespace {

std::shared_ptr<void> OwnTransform(cmsHTRANSFORM transform) {
  if (!transform) return {};
  return std::shared_ptr<void>(transform, [](void* t) { cmsDeleteTransform(t); });
}

TCmsProfile OpenProfileFile(const std::string& fileName) {
  std::error_code error;
  // With the error code, a missing or inaccessible path gives an empty profile instead of an
  // exception.
  if (!std::filesystem::is_regular_file(fileName, error)) return {};
  return Own(cmsOpenProfileFromFile(fileName.c_str(), "r"));
}

}  // namespace

void TColorRenderer::Finalize() {
  transform_.reset();
  displayProfile_ = {};
  FCmsOutputProfile = {};
  TransferFuncs.fill(nullptr);
}

bool TColorRenderer::Initialize(const std::string& displayProfileFileName, TMemoryStream* outputIntent) {
  Finalize();
  FCache = {};
  // Without a display profile name this succeeds with no transform.
  if (displayProfileFileName.empty()) return true;
  isDeviceRGB_ = false;
  displayProfile_ = OpenProfileFile(displayProfileFileName);
  if (displayProfile_) displayProfileName_ = displayProfileFileName;
  // The transform writes TYPE_RGB_8, so a display profile that is unreadable or not RGB is
  // replaced by sRGB.
  if (!displayProfile_ || cmsGetColorSpace(displayProfile_.Handle.get()) != cmsSigRgbData)
    displayProfile_ = Own(cmsCreate_sRGBProfile());

  TCmsProfile outputIntentProfile;
  // Only an absent or empty output intent falls back to sRGB; one with unreadable bytes makes the
  // call fail.
  if (outputIntent && !outputIntent->Bytes().empty()) {
    outputIntentProfile = OpenCmsProfile(outputIntent->Bytes());
  } else {
    isDeviceRGB_ = true;
    outputIntentProfile = Own(cmsCreate_sRGBProfile());
  }
  if (!outputIntentProfile) return false;

  cmsUInt32Number inputFormat = 0;
  int32_t channels = 0;
  // Format and channel count must agree: TYPE_CMYK_8 reads four bytes per pixel, so channels is 4.
  switch (cmsGetColorSpace(outputIntentProfile.Handle.get())) {
    case cmsSigCmykData:
      inputFormat = TYPE_CMYK_8;
      channels = 4;
      break;
    case cmsSigGrayData:
      inputFormat = TYPE_GRAY_8;
      channels = 1;
      break;
    case cmsSigRgbData:
      inputFormat = TYPE_RGB_8;
      channels = 3;
      break;
    default:
      // An output intent of another colour space (Lab, for one) cannot describe device colours: the
      // caller treats it like an unreadable one.
      return false;
  }
  const cmsUInt32Number flags = blackPointCompensation_ ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
  transform_ = OwnTransform(cmsCreateTransform(outputIntentProfile.Handle.get(), inputFormat,
                                               displayProfile_.Handle.get(), TYPE_RGB_8,
                                               INTENT_RELATIVE_COLORIMETRIC, flags));
  numChannels_ = channels;
  // Moved last, because the transform above is created from this handle.
  FCmsOutputProfile = std::move(outputIntentProfile);
  return true;
}

// On false, info is left untouched. A readable profile of another colour space, such as Lab, still
// answers true, with dcsUnknown.
bool TColorRenderer::GetICCInfo(TMemoryStream* stream, TICCInfo& info) {
  if (!stream || stream->Bytes().size() < 10) return false;
  const TCmsProfile profile = OpenCmsProfile(stream->Bytes());
  if (!profile) return false;
  info.Version = cmsGetProfileVersion(profile.Handle.get());
  info.ColorSpace = DeviceColorSpaceOf(cmsGetColorSpace(profile.Handle.get()));
  return true;
}
