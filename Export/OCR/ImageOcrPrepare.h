// Preparing a picture for recognition: upsampling to the engine's resolution (within the pixel limit of
// the raster formats), black-and-white conversion, and optional skew correction. The preparation keeps
// what it did, so that word boxes found on the prepared picture can be mapped back onto the original.
#pragma once

#include <functional>
#include <string>

#include "Libraries/Codec/Bitmap32.h"

inline constexpr const char* kPrepareUpsampling = "Bildneuberechnung auf %d DPI";
inline constexpr const char* kPrepareGray = "Bildumwandlung in Graustufen";
inline constexpr const char* kPrepareDetectRotation = "Bildrotation wird ermittelt";
inline constexpr const char* kPrepareRotating = "Bild wird gedreht";

class TBitmap32ImageOcrPrepare {
 public:
  int UpsamplingDPI = 300;  // 0 switches upsampling off
  bool AutoRotate = false;
  std::function<bool()> OnCheckAbort;
  std::function<void(const std::string&)> OnStatus;

  void Prepare(const TBitmap32& source, TBitmap32& target, int ppiX, int ppiY);

  double UpsamplingScale() const { return upsamplingScale_; }
  double RotationAngle() const { return rotationAngle_; }
  // A point of the prepared picture as a point of the source picture.
  void MapToSource(double x, double y, double& sourceX, double& sourceY) const;

 private:
  void Status(const std::string& text) const {
    if (OnStatus) OnStatus(text);
  }

  double upsamplingScale_ = 1;
  double rotationAngle_ = 0;
  TAffineTransform unrotate_;  // prepared (turned) picture to upsampled picture
};
