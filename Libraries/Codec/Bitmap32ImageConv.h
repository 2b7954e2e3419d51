// Operations on whole bitmaps shared by the image and OCR code: the colour test that decides how a
// picture is stored, transparency replacement, adaptive black-and-white conversion, skew estimate
// and rotation; and the flattening of a cubic curve into points.
#pragma once

#include <span>
#include <vector>

#include "Libraries/Codec/BilevelPicture.h"
#include "Libraries/Codec/Bitmap32.h"

// Colour classes of a picture.
enum TBitmapColorClass : int { bccNone = 0, bccColor = 1, bccGray = 2, bccBlackWhite = 3 };

// Colour when some pixel's red, green and blue differ; else gray when some component is neither 0
// nor 255; else black and white (also for an empty bitmap). Alpha plays no part.
TBitmapColorClass ClassifyBitmapColors(const TBitmap32& bitmap);
// The same class, and whether any pixel's alpha is below 255; false (class none) for an empty bitmap.
bool ClassifyBitmapColorsAndAlpha(const TBitmap32& bitmap, TBitmapColorClass& colorClass, bool& hasAlpha);

// The same test over pixels handed in a few at a time (the rows of a picture that is never held whole).
class TColorClassifier {
 public:
  void Add(std::span<const TColor32> pixels);
  TBitmapColorClass ColorClass() const { return colorClass_; }
  bool HasAlpha() const { return hasAlpha_; }

 private:
  TBitmapColorClass colorClass_ = bccBlackWhite;
  bool hasAlpha_ = false;
};

// Every pixel whose alpha is below 128 becomes color.
void ReplaceTransparentPixels(TBitmap32& bitmap, TColor32 color);

// Target becomes a black-and-white copy of source (they may be the same bitmap): a pixel is white
// when it is lighter than 85 % of the mean of the window around it (half a window of one sixteenth
// of the width, at least one pixel).
void AdaptiveThreshold(const TBitmap32& source, TBitmap32& target);
// The same black-and-white picture at one bit a pixel, made holding no more than a few sums a column
// besides it; with transparentIsWhite a pixel whose alpha is below 128 counts as white.
TBilevelPicture AdaptiveThresholdBits(const TBitmap32& source, bool transparentIsWhite);

// The angle in degrees (within -maxAngle to maxAngle, in tenths) by which the lower edges of dark
// areas (gray below threshold) are turned; positive for lines falling to the right. A picture
// without such edges gives 0.
double DetectSkewAngle(const TBitmap32& bitmap, int maxAngle, int threshold);
// The same of a black-and-white picture (its black pixels are the dark ones).
double DetectSkewAngle(const TBilevelPicture& picture, int maxAngle);

// Target becomes source turned counter-clockwise by angle degrees. Angles that round to a multiple
// of 90 are exact quarter turns; others grow the target to hold the turned picture, with opaque
// black corners (or the background given).
void RotateBitmap(const TBitmap32& source, TBitmap32& target, double angle, TColor32 background = clBlack32);
// The picture turned as RotateBitmap turns a bitmap, each pixel taking the nearest one of the source,
// with white corners.
TBilevelPicture RotateBilevel(const TBilevelPicture& source, double angle);
// The map from source to target position that RotateBitmap uses for an angle that is no quarter turn,
// and the target's size.
TAffineTransform RotationMap(int width, int height, double angle, int& newWidth, int& newHeight);

// Curves of the graphic model.
struct TPdfPoint {
  double X = 0;
  double Y = 0;
};
enum TPdfLineType { ltLine, ltBezier };
struct TPdfShape {
  TPdfLineType LineType = ltLine;
  TPdfPoint StartPoint, StartCtrlPoint, EndCtrlPoint, EndPoint;
};
struct TPdfBezierPoint {
  TPdfPoint Point;
  float Value = 0;  // the curve parameter t of the point
};
using TPdfBezierPoints = std::vector<TPdfBezierPoint>;

// The points of a cubic curve, subdivided until each piece is flat, sorted by their parameter and
// ending with the end point at t = 1.
void FlattenBezier(const TPdfShape& shape, TPdfBezierPoints& points);
