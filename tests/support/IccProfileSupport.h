// Colour profiles made with Little CMS in tests.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

// The bytes of a profile, which is closed.
inline std::vector<uint8_t> SaveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}
