/*
 * Holds a picture as one unbroken block of 32-bit pixels and turns, flips, scales and draws it
 * through an affine map. Sizing goes through Allocate, which decides whether memory is zeroed or
 * used again. Scaling and drawing both walk the target's pixels, compute the matching source
 * position and blend the four pixels around it. Changes are reported through Changed, which stays
 * silent while an update is open.
 */
#include "Libraries/Codec/Bitmap32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Libraries/Codec/WindowsBitmap.h"

void TAffineTransform::Rotate(double cx, double cy, double degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  const double s = std::sin(a), c = std::cos(a);
  // Applied after the current map: p' = R (p - centre) + centre, with y pointing down so that a
  // positive angle turns counter-clockwise on screen.
  Translate(-cx, -cy);
  // Each new coefficient needs an old pair, so the old map is copied before A, C and E are
  // overwritten. At 90 degrees about the origin s is 1 and c is 0, and (1, 0) goes to (0, -1),
  // which is up on screen.
  const TAffineTransform m = *this;
  A = c * m.A + s * m.B;
  C = c * m.C + s * m.D;
  E = c * m.E + s * m.F;
  B = -s * m.A + c * m.B;
  D = -s * m.C + c * m.D;
  F = -s * m.E + c * m.F;
  Translate(cx, cy);
}

void TAffineTransform::Translate(double dx, double dy) {
  E += dx;
  F += dy;
}

TAffineTransform TAffineTransform::Inverse() const {
  const double det = A * D - B * C;
  if (det == 0 || !std::isfinite(det)) throw Exception("singular transformation");
  TAffineTransform r;
  r.A = D / det;
  r.B = -B / det;
  r.C = -C / det;
  r.D = A / det;
  // The shift is undone with the inverted coefficients, so they must be set first. For a scale of
  // 2 and a shift of 10, r.A is 0.5 and r.E is -5: 4 maps to 18, and 18 back to 4.
  r.E = -(r.A * E + r.C * F);
  r.F = -(r.B * E + r.D * F);
  return r;
}

void TBitmap32::SetSize(int width, int height) {
  Allocate(width, height, true);
}

void TBitmap32::SetSizeUncleared(int width, int height) {
  Allocate(width, height, false);
}

// An uncleared request keeps the block when the pixel count matches, so 200 x 100 can become 100 x
// 200 with the old pixels still in it; the caller must then write them all. One zero side makes
// both sides zero. The old block is released only after the new one is obtained, so a failed
// allocation leaves the picture as it was.
void TBitmap32::Allocate(int width, int height, bool cleared) {
  if (width < 0 || height < 0) throw Exception("invalid bitmap size");
  if (width == 0 || height == 0) {
    bits_.reset();
    width_ = height_ = 0;
    return;
  }
  const uint64_t count = uint64_t(width) * uint64_t(height);
  if (count > SIZE_MAX / sizeof(TColor32)) throw std::bad_alloc();
  // The memory of as many pixels serves again: fresh memory costs a page fault per page on first use.
  if (!cleared && bits_ && count == PixelCount()) {
    width_ = width;
    height_ = height;
    return;
  }
  // calloc hands out zeroed pages without touching them, which matters for large pictures that a
  // decoder overwrites anyway; memory that was freed before would be cleared by calloc, which a
  // decoder writing every pixel does without.
  auto* memory = static_cast<TColor32*>(cleared ? std::calloc(size_t(count), sizeof(TColor32))
                                                : std::malloc(size_t(count) * sizeof(TColor32)));
  if (!memory) throw std::bad_alloc();
  bits_.reset(memory);
  width_ = width;
  height_ = height;
}

// Takes over size and pixels only; the update count and the OnChange handler stay this bitmap's
// own.
void TBitmap32::Assign(const TBitmap32& other) {
  SetSize(other.width_, other.height_);
  if (!Empty()) std::memcpy(bits_.get(), other.bits_.get(), PixelCount() * sizeof(TColor32));
}

void TBitmap32::Clear(TColor32 color) {
  std::fill_n(bits_.get(), PixelCount(), color);
}

void TBitmap32::ResetAlpha(uint8_t alpha) {
  const TColor32 a = TColor32(alpha) << 24;
  TColor32* p = bits_.get();
  for (size_t i = 0, n = PixelCount(); i < n; ++i)
    p[i] = (p[i] & 0x00FFFFFF) | a;
}

void TBitmap32::RotateClockwise() {
  if (Empty()) return;
  TBitmap32 turned(height_, width_);
  for (int y = 0; y < height_; ++y) {
    const TColor32* row = ScanLine(y);
    // The top row becomes the rightmost column: in a picture 3 wide and 2 high, pixel (0, 0) lands
    // in column 1 of row 0.
    const int column = height_ - 1 - y;
    for (int x = 0; x < width_; ++x)
      turned.ScanLine(x)[column] = row[x];
  }
  *this = std::move(turned);
}

// Mirror image of the clockwise turn: the row index becomes the column, and the leftmost pixel
// goes to the bottom row.
void TBitmap32::RotateCounterClockwise() {
  if (Empty()) return;
  TBitmap32 turned(height_, width_);
  for (int y = 0; y < height_; ++y) {
    const TColor32* row = ScanLine(y);
    for (int x = 0; x < width_; ++x)
      turned.ScanLine(width_ - 1 - x)[y] = row[x];
  }
  *this = std::move(turned);
}

void TBitmap32::Rotate180() {
  // Rows follow each other without gaps, so reversing the whole block reverses both the row order
  // and each row.
  std::reverse(bits_.get(), bits_.get() + PixelCount());
}

void TBitmap32::FlipHorizontal() {
  for (int y = 0; y < height_; ++y)
    std::reverse(ScanLine(y), ScanLine(y) + width_);
}

void TBitmap32::FlipVertical() {
  // The two indices meet in the middle, so the centre row of an odd height stays in place.
  for (int top = 0, bottom = height_ - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(ScanLine(top), ScanLine(top) + width_, ScanLine(bottom));
}

namespace {

// Blends four pixels channel by channel with 8-bit weights (fx, fy from 0 to 256).
inline TColor32 Bilinear(TColor32 p00, TColor32 p10, TColor32 p01, TColor32 p11, unsigned fx, unsigned fy) {
  // The four weights add up to 65536, hence the shift by 16 below, with 32768 added to round.
  // Halfway between 0 and 255 (fx 128, fy 0) the result is 128. The largest sum still fits 32
  // bits.
  const unsigned w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
  TColor32 result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const unsigned v = ((p00 >> shift) & 0xFF) * w00 + ((p10 >> shift) & 0xFF) * w10 +
                       ((p01 >> shift) & 0xFF) * w01 + ((p11 >> shift) & 0xFF) * w11;
    result |= TColor32((v + 32768) >> 16) << shift;
  }
  return result;
}

// The source sample at (x, y), pixel centres on whole numbers, edges repeated.
inline TColor32 SampleBilinear(const TBitmap32& source, double x, double y) {
  const int w = source.Width(), h = source.Height();
  // Clamping comes first: it repeats the edges and makes the truncation to int below a true floor.
  x = std::clamp(x, 0.0, double(w - 1));
  y = std::clamp(y, 0.0, double(h - 1));
  const int x0 = int(x), y0 = int(y);
  const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  // Rounding can bring a weight to 256, which takes the second pixel entirely.
  const unsigned fx = unsigned((x - x0) * 256.0 + 0.5), fy = unsigned((y - y0) * 256.0 + 0.5);
  const TColor32* r0 = source.ScanLine(y0);
  const TColor32* r1 = source.ScanLine(y1);
  return Bilinear(r0[x0], r0[x1], r1[x0], r1[x1], fx, fy);
}

}  // namespace

void TBitmap32::ResampleTo(TBitmap32& target, int width, int height) const {
  // Resizing the target would wipe the pixels still to be read, so scaling onto itself reads from
  // a copy.
  if (&target == this) {
    TBitmap32 copy(*this);
    copy.ResampleTo(target, width, height);
    return;
  }
  target.SetSize(width, height);
  if (target.Empty() || Empty()) return;
  const double scaleX = double(width_) / width, scaleY = double(height_) / height;
  // Column positions are the same for each row and are computed once. Pixel centres are aligned:
  // from 4 to 2 pixels, target 0 reads at 0.5, midway between source pixels 0 and 1.
  std::vector<double> sourceX(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x)
    sourceX[size_t(x)] = (x + 0.5) * scaleX - 0.5;
  for (int y = 0; y < height; ++y) {
    const double sy = (y + 0.5) * scaleY - 0.5;
    TColor32* row = target.ScanLine(y);
    for (int x = 0; x < width; ++x)
      row[x] = SampleBilinear(*this, sourceX[size_t(x)], sy);
  }
  target.Changed();
}

// Going backwards from each target pixel leaves no holes when the map enlarges. Samples replace
// the target's pixels, alpha included, without blending, and a map that cannot be inverted throws
// before anything is drawn.
void TBitmap32::DrawTransformed(const TBitmap32& source, const TAffineTransform& map) {
  if (Empty() || source.Empty()) return;
  const TAffineTransform inverse = map.Inverse();
  // A pixel reaches half a unit around its centre, so a source 10 wide covers -0.5 up to but not
  // including 9.5; target pixels outside keep their content.
  const double maxX = source.Width() - 0.5, maxY = source.Height() - 0.5;
  for (int y = 0; y < height_; ++y) {
    TColor32* row = ScanLine(y);
    for (int x = 0; x < width_; ++x) {
      double sx, sy;
      inverse.Map(x, y, sx, sy);
      if (sx < -0.5 || sy < -0.5 || sx >= maxX || sy >= maxY) continue;
      row[x] = SampleBilinear(source, sx, sy);
    }
  }
  Changed();
}

void TBitmap32::LoadFromStream(TStream& stream) {
  const std::vector<uint8_t> bytes = stream.ReadToEnd();
  ReadWindowsBitmap(bytes, *this);
  Changed();
}

void TBitmap32::SaveToStream(TStream& stream) const {
  stream.WriteBuffer(WriteWindowsBitmap(*this));
}

// Updates nest: only the outermost end raises the event, once, whether or not anything changed. A
// surplus call does nothing.
void TBitmap32::EndUpdate() {
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

// Clear, ResetAlpha, the turns and the flips do not call this themselves.
void TBitmap32::Changed() {
  if (updateCount_ == 0) RaiseEvent(OnChange, this);
}
