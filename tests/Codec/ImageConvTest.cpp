#include <bit>
#include <cmath>

#include "Codec/CodecTestSupport.h"
#include "Libraries/Codec/Bitmap32ImageConv.h"

namespace {

TBitmap32 Filled(int w, int h, TColor32 color) {
  TBitmap32 b(w, h);
  b.Clear(color);
  return b;
}

TEST(ImageConv, ColourClasses) {
  TBitmap32 b = Filled(4, 3, clWhite32);
  b.SetPixel(1, 1, clBlack32);
  EXPECT_EQ(ClassifyBitmapColors(b), bccBlackWhite);
  TBitmapColorClass cls;
  bool alpha = true;
  ASSERT_TRUE(ClassifyBitmapColorsAndAlpha(b, cls, alpha));
  EXPECT_EQ(cls, bccBlackWhite);
  EXPECT_FALSE(alpha);
  b.SetPixel(2, 2, Color32(255, 255, 255, 254));
  ASSERT_TRUE(ClassifyBitmapColorsAndAlpha(b, cls, alpha));
  EXPECT_TRUE(alpha);
  b.SetPixel(3, 0, Color32(128, 128, 128));
  EXPECT_EQ(ClassifyBitmapColors(b), bccGray);
  b.SetPixel(0, 2, Color32(255, 0, 0, 0));  // whatever its alpha
  EXPECT_EQ(ClassifyBitmapColors(b), bccColor);
  // Colour found first, transparency later: both are reported.
  TBitmap32 late = Filled(3, 1, Color32(1, 2, 3));
  late.SetPixel(2, 0, Color32(1, 2, 3, 7));
  ASSERT_TRUE(ClassifyBitmapColorsAndAlpha(late, cls, alpha));
  EXPECT_EQ(cls, bccColor);
  EXPECT_TRUE(alpha);
  TBitmap32 empty;
  EXPECT_EQ(ClassifyBitmapColors(empty), bccBlackWhite);
  EXPECT_FALSE(ClassifyBitmapColorsAndAlpha(empty, cls, alpha));
  EXPECT_EQ(cls, bccNone);

  TBitmap32 holes = Filled(2, 1, Color32(9, 9, 9, 127));
  holes.SetPixel(1, 0, Color32(9, 9, 9, 128));
  ReplaceTransparentPixels(holes, clWhite32);
  EXPECT_EQ(holes.Pixel(0, 0), clWhite32);
  EXPECT_EQ(holes.Pixel(1, 0), Color32(9, 9, 9, 128));
}

TEST(ImageConv, AdaptiveThreshold) {
  TBitmap32 out;
  AdaptiveThreshold(Filled(40, 30, clWhite32), out);
  EXPECT_EQ(ClassifyBitmapColors(out), bccBlackWhite);
  EXPECT_EQ(out.Pixel(39, 29), clWhite32);
  AdaptiveThreshold(Filled(40, 30, clBlack32), out);
  EXPECT_EQ(out.Pixel(20, 15), clBlack32);
  // Narrow pictures keep their light pixels (the window is at least a pixel wide).
  for (int width : {1, 3, 8}) {
    AdaptiveThreshold(Filled(width, 5, clWhite32), out);
    EXPECT_EQ(out.Pixel(width - 1, 4), clWhite32) << width;
  }
  // Dark text on an uneven light background: the text is black, the background white.
  TBitmap32 page(64, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t light = uint8_t(150 + x);
      page.SetPixel(x, y, (y == 16 && x > 10 && x < 50) ? Color32(40, 40, 40) : Color32(light, light, light));
    }
  AdaptiveThreshold(page, page);  // in place
  EXPECT_EQ(page.Pixel(30, 16), clBlack32);
  EXPECT_EQ(page.Pixel(30, 5), clWhite32);
  EXPECT_EQ(page.Pixel(60, 16), clWhite32);
}

// The black-and-white picture at a bit a pixel is the one a window average of every pixel gives, taken
// here the slow way (pixel by pixel over the whole window), transparent pixels white when asked; the
// bitmap form is the same picture.
TEST(ImageConv, AdaptiveThresholdBitsAreTheWindowAverage) {
  for (const auto& [width, height] : {std::pair{53, 41}, std::pair{7, 90}, std::pair{120, 3}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    TBitmap32 picture(width, height);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        seed = seed * 1103515245 + 12345;
        const uint8_t v = uint8_t(seed >> 16), a = uint8_t(seed >> 8);
        picture.SetPixel(x, y, Color32(v, uint8_t(v / 2 + x), uint8_t(255 - v), a < 40 ? a : 255));
      }
    const int s = std::max(1, int(std::nearbyint(std::nearbyint(width / 8.0) / 2.0)));
    for (const bool transparentIsWhite : {false, true}) {
      auto gray = [&](int x, int y) -> uint64_t {
        const TColor32 c = picture.Pixel(x, y);
        return transparentIsWhite && AlphaComponent(c) < 128 ? 255 : GrayOf(c);
      };
      const TBilevelPicture bits = AdaptiveThresholdBits(picture, transparentIsWhite);
      ASSERT_EQ(bits.Width, width);
      ASSERT_EQ(bits.Height, height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          uint64_t sum = 0, count = 0;
          for (int wy = std::max(y - s, 0); wy <= std::min(y + s, height - 1); ++wy)
            for (int wx = std::max(x - s, 0); wx <= std::min(x + s, width - 1); ++wx, ++count)
              sum += gray(wx, wy);
          const bool white = 85 * sum < 100 * gray(x, y) * count;
          ASSERT_EQ(bool(bits.Rows[size_t(y) * bits.RowBytes() + size_t(x / 8)] & (0x80 >> (x % 8))), white)
              << x << ", " << y << (transparentIsWhite ? " transparent white" : "");
        }
      if (transparentIsWhite) continue;
      TBitmap32 expanded;
      ExpandBilevelPicture(bits, expanded);
      TBitmap32 thresholded;
      AdaptiveThreshold(picture, thresholded);
      ExpectSamePixels(thresholded, expanded);
    }
  }
}

// A white page with black lines of text, three pixels high.
TBitmap32 LinedPage() {
  TBitmap32 page = Filled(300, 200, clWhite32);
  for (int line = 30; line < 180; line += 25)
    for (int y = line; y < line + 3; ++y)
      for (int x = 20; x < 280; ++x)
        page.SetPixel(x, y, clBlack32);
  return page;
}

TEST(ImageConv, SkewEstimateAndRotation) {
  const TBitmap32 page = LinedPage();
  EXPECT_NEAR(DetectSkewAngle(page, 10, 128), 0.0, 0.15);
  TBitmap32 turned;
  RotateBitmap(page, turned, 3);  // counter-clockwise: the lines rise to the right
  EXPECT_GT(turned.Width(), page.Width());
  const double estimate = DetectSkewAngle(turned, 10, 128);
  EXPECT_NEAR(estimate, -3.0, 0.3);
  TBitmap32 levelled;
  RotateBitmap(turned, levelled, estimate);
  EXPECT_NEAR(DetectSkewAngle(levelled, 10, 128), 0.0, 0.3);
  // A blank page is not skewed; no edges, no angle.
  EXPECT_EQ(DetectSkewAngle(Filled(50, 40, clWhite32), 10, 128), 0.0);
  TBitmap32 empty;
  EXPECT_EQ(DetectSkewAngle(empty, 10, 128), 0.0);
}

// A black-and-white picture gives the skew estimate of its bitmap, and turns as its bitmap turns, to
// within the pixels along the edges, where the bitmap's turn blends neighbours.
TEST(ImageConv, BlackAndWhitePicturesTurnAsTheirBitmaps) {
  const TBitmap32 page = LinedPage();
  TBitmap32 turned;
  RotateBitmap(page, turned, 3, clWhite32);
  const TBilevelPicture bits = BilevelPictureOf(page), turnedBits = RotateBilevel(bits, 3);
  EXPECT_EQ(DetectSkewAngle(turnedBits, 10), DetectSkewAngle(BilevelPictureOf(turned), 10));
  EXPECT_EQ(DetectSkewAngle(BilevelPictureOf(turned), 10), DetectSkewAngle(turned, 10, 128));
  ASSERT_EQ(turnedBits.Width, turned.Width());
  ASSERT_EQ(turnedBits.Height, turned.Height());
  const TBilevelPicture fromBitmap = BilevelPictureOf(turned);
  int differing = 0, black = 0;
  for (size_t i = 0; i < fromBitmap.Rows.size(); ++i) {
    differing += std::popcount(uint8_t(fromBitmap.Rows[i] ^ turnedBits.Rows[i]));
    black += 8 - std::popcount(turnedBits.Rows[i]);
  }
  EXPECT_GT(black, 6 * 3 * 250);
  EXPECT_LT(differing, black / 5);
  EXPECT_EQ(DetectSkewAngle(TBilevelPicture(), 10), 0.0);
}

TEST(ImageConv, RotationSizesAndQuarterTurns) {
  const TBitmap32 source = PatternBitmap(30, 20);
  TBitmap32 target;
  RotateBitmap(source, target, 90.4);
  TBitmap32 expected = source;
  expected.RotateCounterClockwise();
  ExpectSamePixels(target, expected);
  RotateBitmap(source, target, -90);
  expected = source;
  expected.RotateClockwise();
  ExpectSamePixels(target, expected);
  RotateBitmap(source, target, 0.3);
  ExpectSamePixels(target, source);
  RotateBitmap(source, target, 45);
  EXPECT_EQ(target.Width(), int((29 + 19) * std::sqrt(0.5)));
  EXPECT_EQ(target.Height(), int((29 + 19) * std::sqrt(0.5)));
  EXPECT_EQ(target.Pixel(0, 0), clBlack32);
  EXPECT_EQ(AlphaComponent(target.Pixel(target.Width() / 2, target.Height() / 2)), 0xFF);
}

TEST(ImageConv, FlattensCurves) {
  TPdfBezierPoints points;
  TPdfShape straight{ltBezier, {0, 0}, {1, 1}, {2, 2}, {3, 3}};
  FlattenBezier(straight, points);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].Value, 1.0f);
  EXPECT_EQ(points[1].Point.X, 3);

  TPdfShape arc{ltBezier, {0, 0}, {0, 100}, {100, 100}, {100, 0}};
  FlattenBezier(arc, points);
  ASSERT_GT(points.size(), 8u);
  for (size_t i = 1; i < points.size(); ++i) {
    EXPECT_LT(points[i - 1].Value, points[i].Value);
    // Every point lies on the curve.
    const double t = points[i].Value, u = 1 - t;
    EXPECT_NEAR(points[i].Point.Y, 3 * u * u * t * 100 + 3 * u * t * t * 100, 1e-3);
  }
  EXPECT_EQ(points.back().Value, 1.0f);
  // Absurd coordinates end in bounded work.
  TPdfShape wild{ltBezier, {0, 0}, {1e300, -1e300}, {-1e300, 1e300}, {NAN, 0}};
  FlattenBezier(wild, points);
  EXPECT_LE(points.size(), 70000u);
}

}  // namespace
