/*
 * Turns a picture into the black-and-white one the engine reads: enlarge if the resolution is low,
 * threshold, then straighten if asked. The scale and the inverse turn of the last run stay in the
 * object, and MapToSource depends on them, so it has to be called after the preparation and before
 * the next one.
 */
#include "Export/OCR/ImageOcrPrepare.h"

#include <algorithm>
#include <cmath>

#include "Common/Exceptions.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/Bitmap32ImageConv.h"
#include "Libraries/Codec/RasterFormatError.h"

int PictureDpi(int pixels, double points) {
  // 2480 pixels over 595 points give 300. Without a size the result is 0, which PrepareBilevel
  // takes as nothing to do.
  return points > 0 ? int(std::nearbyint(72.0 * pixels / points)) : 0;
}

double TBitmap32ImageOcrPrepare::ScaleFor(int width, int height, int ppiX, int ppiY) const {
  if (width <= 0 || height <= 0 || ppiX <= 0 || ppiY <= 0 || UpsamplingDPI == 0 ||
      (ppiX >= UpsamplingDPI && ppiY >= UpsamplingDPI))
    return 1;
  // The coarser direction decides: 150 by 200 dots per inch with a target of 300 gives 2.
  const double wanted = double(UpsamplingDPI) / double(std::min(ppiX, ppiY));
  const double pixels = double(width) * double(height);
  const double limit = double(std::min<uint64_t>(RasterPixelLimit(), kMostRecognitionPixels));
  // Over the limit, the scale is the one that just fills it: 5000 x 4000 pixels wanted at 2 get
  // about 1.12 under kMostRecognitionPixels.
  const double scale = pixels * wanted * wanted <= limit ? wanted : std::sqrt(limit / pixels);
  // A picture already beyond the limit would get a root below 1; it is never shrunk.
  return std::max(scale, 1.0);
}

void TBitmap32ImageOcrPrepare::Prepare(const TBitmap32& source, TBitmap32& target, int ppiX, int ppiY) {
  TBilevelPicture prepared;
  PrepareBilevel(source, prepared, ppiX, ppiY);
  if (!prepared.Empty()) ExpandBilevelPicture(prepared, target);
}

void TBitmap32ImageOcrPrepare::PrepareBilevel(const TBitmap32& source, TBilevelPicture& target, int ppiX,
                                              int ppiY) {
  if (source.Empty() || ppiX == 0 || ppiY == 0) return;
  upsamplingScale_ = 1;
  rotationAngle_ = 0;
  unrotate_ = {};
  {
    // Only an enlarged picture is a copy of 32 bits a pixel (at most kMostRecognitionPixels); the source
    // is thresholded as it stands.
    TBitmap32 enlarged;
    if (UpsamplingDPI != 0 && (ppiX < UpsamplingDPI || ppiY < UpsamplingDPI)) {
      try {
        const double scale = ScaleFor(source.Width(), source.Height(), ppiX, ppiY);
        if (scale > 1) {
          Status(FormatMessageText(kPrepareUpsampling, {std::to_string(UpsamplingDPI)}));
          const int width = int(std::nearbyint(source.Width() * scale));
          const int height = int(std::nearbyint(source.Height() * scale));
          CheckRasterSize(width, height);
          source.ResampleTo(enlarged, width, height);
          upsamplingScale_ = scale;
          Status("");
        }
      } catch (const std::exception&) {
        // A failed enlargement is not fatal: the source is thresholded instead, and the scale has
        // to return to 1 to match it.
        enlarged = TBitmap32();
        upsamplingScale_ = 1;
      }
    }
    Status(kPrepareGray);
    // Transparent pixels count as white.
    target = AdaptiveThresholdBits(enlarged.Empty() ? source : enlarged, true);
  }
  if (!AutoRotate) return;
  if (OnCheckAbort && OnCheckAbort()) return;
  Status(kPrepareDetectRotation);
  try {
    const double angle = DetectSkewAngle(target, 10);
    // Tilts of up to one degree are left as they are, and so are results of ten or more.
    if (std::abs(angle) > 1 && std::abs(angle) < 10) {
      Status(kPrepareRotating);
      int width = 0, height = 0;
      // Taken before target is replaced, because the map needs the size of the unturned picture.
      unrotate_ = RotationMap(target.Width, target.Height, angle, width, height).Inverse();
      target = RotateBilevel(target, angle);
      rotationAngle_ = angle;
    }
  } catch (const std::exception&) {
    unrotate_ = {};
    rotationAngle_ = 0;
  }
  Status("");
}

void TBitmap32ImageOcrPrepare::MapToSource(double x, double y, double& sourceX, double& sourceY) const {
  double ux = 0, uy = 0;
  // Undone in reverse order, the turn first and then the enlargement: unturned at scale 2, (600,
  // 400) becomes (300, 200).
  unrotate_.Map(x, y, ux, uy);
  sourceX = ux / upsamplingScale_;
  sourceY = uy / upsamplingScale_;
}
