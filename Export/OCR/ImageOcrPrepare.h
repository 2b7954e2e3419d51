// Preparing a picture for recognition: upsampling to the engine's resolution (within the pixel limit of
// the raster formats), black-and-white conversion, and optional skew correction. The preparation keeps
// what it did, so that word boxes found on the prepared picture can be mapped back onto the original.
#pragma once

#include <functional>
#include <string>

#include "Libraries/Codec/BilevelPicture.h"
#include "Libraries/Codec/Bitmap32.h"

inline constexpr const char* kPrepareUpsampling = "Bildneuberechnung auf %d DPI";
inline constexpr const char* kPrepareGray = "Bildumwandlung in Graustufen";
inline constexpr const char* kPrepareDetectRotation = "Bildrotation wird ermittelt";
inline constexpr const char* kPrepareRotating = "Bild wird gedreht";

// The most pixels a picture is enlarged to for recognition: an A3 page at 300 dots per inch and some.
// Enlarging further makes nothing more legible; a larger picture is recognised as it is.
inline constexpr uint64_t kMostRecognitionPixels = uint64_t(24) << 20;

// The resolution, in dots per inch, of a side of so many pixels shown over so many points.
int PictureDpi(int pixels, double points);

class TBitmap32ImageOcrPrepare {
 public:
  int UpsamplingDPI = 300;  // 0 switches upsampling off
  bool AutoRotate = false;
  std::function<bool()> OnCheckAbort;
  std::function<void(const std::string&)> OnStatus;

  // Target becomes the prepared picture, black and white; nothing happens to an empty source or at a
  // resolution of 0.
  void Prepare(const TBitmap32& source, TBitmap32& target, int ppiX, int ppiY);
  // The same at a bit a pixel (a set bit white), with no 32-bit copy of the source: only a picture that
  // is enlarged is copied (at most kMostRecognitionPixels), and a turned one is a new picture of a bit a
  // pixel.
  void PrepareBilevel(const TBitmap32& source, TBilevelPicture& target, int ppiX, int ppiY);
  // The scale Prepare enlarges a picture of width x height pixels at the resolution by (1: none): up to
  // UpsamplingDPI, within the raster pixel limit and kMostRecognitionPixels.
  double ScaleFor(int width, int height, int ppiX, int ppiY) const;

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
