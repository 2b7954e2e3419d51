// Colour profiles made with Little CMS in tests.
#pragma once

#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// The bytes of a profile, which is closed. Little CMS stamps a profile with the time it was made; the
// header gets a fixed date instead, so that a profile made twice is the same bytes whenever it is made
// (two inputs made a second apart would otherwise bring two output intents).
inline std::vector<uint8_t> SaveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  const uint16_t created[6] = {2020, 1, 2, 3, 4, 5};  // year, month, day, hour, minute, second
  for (size_t i = 0; i < 6 && bytes.size() >= 36; ++i) {
    bytes[24 + 2 * i] = uint8_t(created[i] >> 8);
    bytes[25 + 2 * i] = uint8_t(created[i]);
  }
  return bytes;
}

// An empty CMYK output profile of version 2 with a Lab connection space and a D50 white; its tables
// are the caller's to write.
inline cmsHPROFILE NewCmykOutputProfile() {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  return profile;
}

// A CMYK output profile of the simplest printing model (red = (1 - c)(1 - k) in sRGB, and back with
// as much black as possible), so that converted colours can be checked by eye: sRGB red prints as
// magenta and yellow ink, and those inks show red again.
inline std::vector<uint8_t> SimpleCmykProfile() {
  struct TCargo {
    cmsHTRANSFORM ToLab, FromLab;
  };
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  TCargo cargo{cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0),
               cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  auto toLab = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* data) -> cmsInt32Number {
    const auto& transforms = *static_cast<TCargo*>(data);
    const double k = in[3] / 65535.0;
    const double rgb[3] = {(1 - in[0] / 65535.0) * (1 - k), (1 - in[1] / 65535.0) * (1 - k),
                           (1 - in[2] / 65535.0) * (1 - k)};
    cmsCIELab value;
    cmsDoTransform(transforms.ToLab, rgb, &value, 1);
    cmsFloat2LabEncoded(out, &value);
    return 1;
  };
  auto fromLab = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* data) -> cmsInt32Number {
    const auto& transforms = *static_cast<TCargo*>(data);
    cmsCIELab value;
    cmsLabEncoded2Float(&value, in);
    double rgb[3];
    cmsDoTransform(transforms.FromLab, &value, rgb, 1);
    for (double& channel : rgb)
      channel = channel < 0 ? 0 : channel > 1 ? 1 : channel;
    const double k = 1 - std::max({rgb[0], rgb[1], rgb[2]});
    for (int i = 0; i < 3; ++i)
      out[i] = cmsUInt16Number(k >= 1 ? 0 : (1 - rgb[i] - k) / (1 - k) * 65535 + 0.5);
    out[3] = cmsUInt16Number(k * 65535 + 0.5);
    return 1;
  };
  cmsHPROFILE profile = NewCmykOutputProfile();
  cmsPipeline* forward = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* forwardGrid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(forwardGrid, toLab, &cargo, 0);
  cmsPipelineInsertStage(forward, cmsAT_END, forwardGrid);
  cmsWriteTag(profile, cmsSigAToB0Tag, forward);
  cmsPipelineFree(forward);
  cmsPipeline* backward = cmsPipelineAlloc(nullptr, 3, 4);
  cmsStage* backwardGrid = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
  cmsStageSampleCLut16bit(backwardGrid, fromLab, &cargo, 0);
  cmsPipelineInsertStage(backward, cmsAT_END, backwardGrid);
  for (cmsTagSignature tag : {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag})
    cmsWriteTag(profile, tag, backward);
  cmsPipelineFree(backward);
  cmsDeleteTransform(cargo.ToLab);
  cmsDeleteTransform(cargo.FromLab);
  return SaveProfile(profile);
}
