#include "Libraries/PDF/Content/ColorRenderer.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

// Closes a profile with its last shared owner.
TCmsProfile Own(cmsHPROFILE handle) {
  TCmsProfile profile;
  if (handle) profile.Handle = std::shared_ptr<void>(handle, [](void* h) { cmsCloseProfile(h); });
  return profile;
}

// The sRGB transfer function (IEC 61966-2.1) sampled at 1024 points, as v2 profiles carry it.
cmsToneCurve* BuildSrgbCurve() {
  constexpr int kEntries = 1024;
  std::array<cmsUInt16Number, kEntries> table{};
  for (int i = 0; i < kEntries; ++i) {
    const double v = double(i) / (kEntries - 1);
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    table[size_t(i)] = cmsUInt16Number(std::lround(linear * 65535.0));
  }
  return cmsBuildTabulatedToneCurve16(nullptr, kEntries, table.data());
}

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
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (!profile) return {};
  const TCmsProfile guard = Own(profile);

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
  cmsWriteTag(profile, cmsSigChromaticAdaptationTag, nullptr);
  if (!WriteText(profile, cmsSigProfileDescriptionTag, "sRGB IEC61966-2.1") ||
      !WriteText(profile, cmsSigCopyrightTag, "No copyright, use freely"))
    return {};

  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size < 128) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
  bytes.resize(size);
  // The header gets a fixed creation date and platform, so the profile is the same bytes in every
  // build and every run (saved files stay comparable).
  const uint16_t created[6] = {2000, 8, 11, 19, 51, 59};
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

const std::vector<uint8_t>& BuiltInRgbProfile() {
  static const std::vector<uint8_t> profile = MakeBuiltInRgbProfile();
  return profile;
}

TCmsProfile OpenCmsProfile(const uint8_t* data, size_t size) {
  if (!data || size < 128 || size > std::numeric_limits<cmsUInt32Number>::max()) return {};
  return Own(cmsOpenProfileFromMem(data, cmsUInt32Number(size)));
}

TCmsProfile OpenCmsProfile(const std::vector<uint8_t>& bytes) {
  return OpenCmsProfile(bytes.data(), bytes.size());
}

bool TColorRenderer::Initialize(const std::string& displayProfileFileName, TMemoryStream* outputIntent) {
  FCmsOutputProfile = {};
  displayProfile_ = {};
  if (!displayProfileFileName.empty()) {
    displayProfile_ = Own(cmsOpenProfileFromFile(displayProfileFileName.c_str(), "r"));
    if (!displayProfile_)
      RaiseEvent(OnError, this,
                 std::string("Das Monitorprofil kann nicht geöffnet werden: ") + displayProfileFileName);
  }
  if (outputIntent && !outputIntent->Bytes().empty())
    FCmsOutputProfile = OpenCmsProfile(outputIntent->Bytes());
  else
    FCmsOutputProfile = OpenCmsProfile(BuiltInRgbProfile());
  return bool(FCmsOutputProfile);
}

bool TColorRenderer::GetICCInfo(TMemoryStream* stream, TICCInfo& info) {
  if (!stream || stream->Bytes().size() < 10) return false;
  const TCmsProfile profile = OpenCmsProfile(stream->Bytes());
  if (!profile) return false;
  info.Version = cmsGetProfileVersion(profile.Handle.get());
  info.ColorSpace = DeviceColorSpaceOf(cmsGetColorSpace(profile.Handle.get()));
  return true;
}

void TPdfResourceManager::Clear() {
  FCmsOutputProfile = {};
  byObject_.clear();
  colorSpaces_.clear();
  shared_.clear();
  currentResourceId_ = 1;
}

TPsCustomColorSpace* TPdfResourceManager::AddColorSpaceResource(TPdfBaseObject* colorSpace) {
  int32_t resourceId = -1;
  return AddColorSpaceResource(colorSpace, resourceId);
}

TPsCustomColorSpace* TPdfResourceManager::AddColorSpaceResource(TPdfBaseObject* colorSpace,
                                                                int32_t& resourceId) {
  std::lock_guard guard(lock_);
  resourceId = -1;
  if (!colorSpace) return nullptr;
  const std::pair<int32_t, int32_t> key{colorSpace->ObjectID(), colorSpace->GenerationID()};
  if (key.first > 0)
    if (const auto found = byObject_.find(key); found != byObject_.end()) {
      resourceId = found->second->ResourceID;
      return found->second->Space.get();
    }
  if (TPdfBaseObject* resolved = colorSpace->AsObject(); resolved && resolved->ObjectType() == otName) {
    std::string name = static_cast<TPdfName*>(resolved)->Name();
    if (name == "CalCMYK") name = "DeviceCMYK";
    static const std::map<std::string, TPsColorSpaceType> kShared = {{"DeviceRGB", cstDeviceRgb},
                                                                     {"DeviceCMYK", cstDeviceCmyk},
                                                                     {"DeviceGray", cstDeviceGray},
                                                                     {"Pattern", cstPattern}};
    if (const auto kind = kShared.find(name); kind != kShared.end()) {
      std::unique_ptr<TPsCustomColorSpace>& space = shared_[name];
      if (!space) space = CreateColorSpaceOfType(kind->second);
      return space.get();
    }
  }
  psProfile_.IccOutputProfile = FCmsOutputProfile.Handle.get();
  auto resource = std::make_unique<TColorSpaceResource>();
  resource->Space = CreateColorSpace(colorSpace, &psProfile_, Resolver());
  if (key.first <= 0) resource->DirectObject = colorSpace->Clone();
  resource->ResourceID = currentResourceId_++;
  resourceId = resource->ResourceID;
  TPsCustomColorSpace* space = resource->Space.get();
  if (key.first > 0) byObject_[key] = resource.get();
  colorSpaces_.push_back(std::move(resource));
  return space;
}
