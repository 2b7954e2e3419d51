/*
 * Checks TBitmap32 on small bitmaps whose results can be worked out by hand or compared with a
 * second way of getting them. It covers turns and mirrors, sizing and copying, resampling, drawing
 * through a transform, and the stream round trip with its change events. Pixels must match
 * exactly; only mapped coordinates get a tolerance.
 */
#include "Codec/CodecTestSupport.h"
#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Libraries/Codec/Bitmap32.h"

namespace {

// A 3 x 2 bitmap whose pixels are numbered 1 to 6 row by row:
//   1 2 3
//   4 5 6
TBitmap32 Numbered() {
  TBitmap32 b(3, 2);
  for (int i = 0; i < 6; ++i)
    b.Bits()[i] = TColor32(i + 1);
  return b;
}

std::vector<TColor32> PixelsOf(const TBitmap32& b) {
  return {b.Bits(), b.Bits() + b.PixelCount()};
}

TEST(Bitmap32, QuarterTurnsAndMirrors) {
  struct Case {
    void (TBitmap32::*op)();
    int width, height;
    std::vector<TColor32> pixels;
  };
  // Quarter turns swap width and height: clockwise, the left column read upwards (4, 1) becomes
  // the top row.
  const Case cases[] = {
      {&TBitmap32::RotateClockwise, 2, 3, {4, 1, 5, 2, 6, 3}},
      {&TBitmap32::RotateCounterClockwise, 2, 3, {3, 6, 2, 5, 1, 4}},
      {&TBitmap32::Rotate180, 3, 2, {6, 5, 4, 3, 2, 1}},
      {&TBitmap32::FlipHorizontal, 3, 2, {3, 2, 1, 6, 5, 4}},
      {&TBitmap32::FlipVertical, 3, 2, {4, 5, 6, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    TBitmap32 b = Numbered();
    (b.*c.op)();
    EXPECT_EQ(b.Width(), c.width);
    EXPECT_EQ(b.Height(), c.height);
    EXPECT_EQ(PixelsOf(b), c.pixels);
  }
}

TEST(Bitmap32, SizeClearAlphaAndCopies) {
  TBitmap32 b(4, 3);
  EXPECT_EQ(b.Pixel(3, 2), clTransparent32);
  b.Clear(0x80123456);
  b.ResetAlpha();
  EXPECT_EQ(b.Pixel(1, 1), 0xFF123456u);
  TBitmap32 copy = b;
  // Writing to the copy must leave the original alone, so the two may not share pixels.
  copy.SetPixel(0, 0, clBlack32);
  EXPECT_EQ(b.Pixel(0, 0), 0xFF123456u);
  b.SetSize(0, 7);
  EXPECT_TRUE(b.Empty());
  EXPECT_THROW(b.SetSize(-1, 2), Exception);
}

TEST(Bitmap32, BilinearResampling) {
  TBitmap32 b(2, 1);
  b.SetPixel(0, 0, Color32(0, 0, 0));
  b.SetPixel(1, 0, Color32(200, 100, 0));
  TBitmap32 wide;
  b.ResampleTo(wide, 4, 1);
  // Pixel centres of the target at 0.125, 0.375, 0.625, 0.875 of the width.
  EXPECT_EQ(wide.Pixel(0, 0), Color32(0, 0, 0));
  // Target pixel 1 has its centre at 0.375 * 2 - 0.5 = 0.25 between the source pixels, so red is
  // 0.25 * 200 = 50. The outer pixels fall beyond the source centres and take the edge colour.
  EXPECT_EQ(wide.Pixel(1, 0), Color32(50, 25, 0));
  EXPECT_EQ(wide.Pixel(2, 0), Color32(150, 75, 0));
  EXPECT_EQ(wide.Pixel(3, 0), Color32(200, 100, 0));
  TBitmap32 same;
  const TBitmap32 pattern = PatternBitmap(17, 9, true);
  pattern.ResampleTo(same, 17, 9);
  ExpectSamePixels(same, pattern);
}

TEST(Bitmap32, AffineDrawing) {
  const TBitmap32 source = PatternBitmap(8, 6);
  TBitmap32 target(8, 6);
  target.DrawTransformed(source, TAffineTransform());
  ExpectSamePixels(target, source);
  // A half turn about the centre is the 180 degree turn.
  TAffineTransform half;
  // Whole coordinates are pixel centres, so the middle of 8 x 6 pixels is (3.5, 2.5) and (0, 0)
  // lands on (7, 5).
  half.Rotate(3.5, 2.5, 180);
  // The target still holds the source from the first drawing; clearing it keeps old pixels from
  // passing for drawn ones.
  target.Clear(clBlack32);
  target.DrawTransformed(source, half);
  TBitmap32 turned = source;
  turned.Rotate180();
  ExpectSamePixels(target, turned);
  // Counter-clockwise on screen: the point right of the centre goes above it.
  TAffineTransform quarter;
  quarter.Rotate(0, 0, 90);
  double x, y;
  quarter.Map(1, 0, x, y);
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(y, -1, 1e-12);
}

TEST(Bitmap32, WindowsBitmapRoundTripAndChangeEvents) {
  const TBitmap32 pattern = PatternBitmap(13, 7, true);
  TMemoryStream stream;
  pattern.SaveToStream(stream);
  stream.SetPosition(0);
  TBitmap32 back;
  int changes = 0;
  back.OnChange = [&](TObject*) { ++changes; };
  back.LoadFromStream(stream);
  ExpectSamePixels(back, pattern);
  EXPECT_EQ(changes, 1);
  // Changed inside an update is held back, and the inner EndUpdate does not release it; the
  // outermost one reports it, once.
  back.BeginUpdate();
  back.Changed();
  back.BeginUpdate();
  back.EndUpdate();
  EXPECT_EQ(changes, 1);
  back.EndUpdate();
  EXPECT_EQ(changes, 2);
}

}  // namespace
