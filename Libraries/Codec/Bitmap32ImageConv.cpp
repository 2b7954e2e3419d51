/*
 * Turns whole bitmaps into facts or new pictures: a colour class, a black-and-white version, a
 * skew angle, a rotated copy; and a cubic curve into points. The bitmap and the one-bit variants
 * share their core: AdaptiveThreshold expands the bits of AdaptiveThresholdBits, both
 * DetectSkewAngle overloads hand an edge test to SkewAngleOf, and both rotations take their
 * geometry from RotationMap. In one-bit pictures a set bit is white and the leftmost pixel of a
 * byte is its top bit. The functions keep no state between calls; only TColorClassifier gathers
 * its answer over several.
 */
#include "Libraries/Codec/Bitmap32ImageConv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "Libraries/Codec/BilevelPicture.h"

// The class moves one way, from black and white to gray to colour, so the rows of a picture may
// come in pieces of any size. 0xFF808080 makes it gray, 0xFF808081 colour.
void TColorClassifier::Add(std::span<const TColor32> pixels) {
  for (const TColor32 c : pixels) {
    if (AlphaComponent(c) < 0xFF) hasAlpha_ = true;
    // Once colour is found, the rest is scanned for alpha alone.
    if (colorClass_ == bccColor) {
      if (hasAlpha_) return;  // the answer cannot change any more
      continue;
    }
    const uint8_t r = RedComponent(c), g = GreenComponent(c), b = BlueComponent(c);
    if (r != g || g != b)
      colorClass_ = bccColor;
    else if (r != 0 && r != 0xFF)
      colorClass_ = bccGray;
  }
}

TBitmapColorClass ClassifyBitmapColors(const TBitmap32& bitmap) {
  // Alpha plays no part: the scan can stop at the first coloured pixel.
  TColorClassifier classifier;
  const TColor32* p = bitmap.Bits();
  // Add goes on looking for alpha after a colour, so the pixels go in blocks and the class is
  // checked between them: 10000 pixels make blocks of 4096, 4096 and 1808.
  for (size_t i = 0, n = bitmap.PixelCount(); i < n && classifier.ColorClass() != bccColor; i += 4096)
    classifier.Add({p + i, std::min<size_t>(4096, n - i)});
  return classifier.ColorClass();
}

bool ClassifyBitmapColorsAndAlpha(const TBitmap32& bitmap, TBitmapColorClass& colorClass, bool& hasAlpha) {
  if (bitmap.Empty()) {
    colorClass = bccNone;
    hasAlpha = false;
    return false;
  }
  TColorClassifier classifier;
  // One call over the whole picture, as the first transparent pixel may be the last one.
  classifier.Add({bitmap.Bits(), bitmap.PixelCount()});
  colorClass = classifier.ColorClass();
  hasAlpha = classifier.HasAlpha();
  return true;
}

// The alpha of color is stored too; pixels with an alpha of 128 to 254 stay partly transparent.
void ReplaceTransparentPixels(TBitmap32& bitmap, TColor32 color) {
  TColor32* p = bitmap.Bits();
  for (size_t i = 0, n = bitmap.PixelCount(); i < n; ++i)
    if (AlphaComponent(p[i]) < 128) p[i] = color;
  bitmap.Changed();
}

TBilevelPicture AdaptiveThresholdBits(const TBitmap32& source, bool transparentIsWhite) {
  const int w = source.Width(), h = source.Height();
  TBilevelPicture bits;
  if (w <= 0 || h <= 0) return bits;
  bits.Width = w;
  bits.Height = h;
  const size_t rowBytes = bits.RowBytes();
  // Rows start out black, so the loop below has to set bits for white pixels only.
  bits.Rows.assign(rowBytes * size_t(h), 0);
  // Half the window: an eighth of the width halved, but never less than a pixel, so that narrow
  // pictures still compare each pixel with its neighbours.
  const int s = std::max(1, int(std::nearbyint(std::nearbyint(w / 8.0) / 2.0)));
  // The same gray must go into and out of the column sums, so adding, removing and comparing share
  // this function.
  auto grayOf = [&](TColor32 c) -> uint64_t {
    return transparentIsWhite && AlphaComponent(c) < 128 ? 255 : GrayOf(c);
  };
  // The sums of each column over the rows of the window, moved down a row at a time: a row comes in at
  // the bottom, one leaves at the top, read again from the source. Only these sums and their running
  // sum along the row are held.
  std::vector<uint64_t> columns(size_t(w), 0), running(size_t(w) + 1, 0);
  auto add = [&](int y, bool in) {
    const TColor32* row = source.ScanLine(y);
    for (int x = 0; x < w; ++x)
      in ? columns[size_t(x)] += grayOf(row[x]) : columns[size_t(x)] -= grayOf(row[x]);
  };
  // Row 0 sees the rows 0 to s; the main loop therefore moves the window from row 1 on.
  for (int y = 0; y <= std::min(s, h - 1); ++y)
    add(y, true);
  for (int y = 0; y < h; ++y) {
    if (y > 0) {
      // With s = 2, row 3 lets row 5 in and row 0 out. A row leaves only after it came in, so the
      // unsigned sums cannot fall below zero.
      if (y + s < h) add(y + s, true);
      if (y - s - 1 >= 0) add(y - s - 1, false);
    }
    // running[x] is the sum of the columns before x, which gives the sum of any stretch of columns
    // by one subtraction.
    for (int x = 0; x < w; ++x)
      running[size_t(x) + 1] = running[size_t(x)] + columns[size_t(x)];
    // Near the edges the window is cut off, and the mean is taken over the pixels that remain.
    const uint64_t rows = uint64_t(std::min(y + s, h - 1) - std::max(y - s, 0) + 1);
    const TColor32* in = source.ScanLine(y);
    uint8_t* out = bits.Rows.data() + size_t(y) * rowBytes;
    for (int x = 0; x < w; ++x) {
      const int x1 = std::max(x - s, 0), x2 = std::min(x + s, w - 1);
      // The window includes its first row and column.
      const uint64_t count = uint64_t(x2 - x1 + 1) * rows;
      const uint64_t sum = running[size_t(x2) + 1] - running[size_t(x1)];
      // Tests gray > 0.85 x sum / count without dividing. With a mean of 200 a gray of 171 turns
      // white (17000 < 17100) and 170 stays black. A window of pure black stays black, as 0 < 0
      // fails.
      if (85 * sum < 100 * grayOf(in[x]) * count) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  return bits;
}

void AdaptiveThreshold(const TBitmap32& source, TBitmap32& target) {
  // The bits are complete before target is resized, which is what lets source and target be the
  // same bitmap. An empty source leaves target as it was.
  const TBilevelPicture bits = AdaptiveThresholdBits(source, false);
  if (bits.Empty()) return;
  target.SetSize(bits.Width, bits.Height);
  const size_t rowBytes = bits.RowBytes();
  for (int y = 0; y < bits.Height; ++y) {
    TColor32* row = target.ScanLine(y);
    const uint8_t* in = bits.Rows.data() + size_t(y) * rowBytes;
    for (int x = 0; x < bits.Width; ++x)
      row[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? clWhite32 : clBlack32;
  }
  target.Changed();
}

namespace {

// The skew estimate over a picture of width x height whose pixel (x, y) darkEdge tells to be dark with a
// light one below it (DetectSkewAngle).
template <class TDarkEdge>
double SkewAngleOf(int w, int h, int maxAngle, TDarkEdge darkEdge) {
  // A Hough transform: each edge pixel votes, for every angle tried, for the line through it at
  // that angle. The angles of the strongest lines are then averaged.
  if (w <= 0 || h <= 0 || maxAngle <= 0) return 0;
  // Steps of a tenth of a degree: maxAngle = 10 gives 200 angles from -10.0 to 9.9, the upper end
  // left out.
  const int k = int(std::nearbyint(2 * maxAngle / 0.1));
  const int distances = 2 * (w + h);
  std::vector<uint32_t> counters(size_t(k) * size_t(distances));
  std::vector<double> sines(static_cast<size_t>(k)), cosines(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) {
    const double theta = (-maxAngle + 0.1 * i) * std::numbers::pi / 180.0;
    sines[size_t(i)] = std::sin(theta);
    cosines[size_t(i)] = std::cos(theta);
  }
  // The last row is left out because darkEdge reads the row below.
  for (int y = 0; y + 1 < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!darkEdge(x, y)) continue;
      for (int i = 0; i < k; ++i) {
        // The distance of the line from the origin, moved up by w because x times the sine can be
        // as large as nearly w. At angle 0 it is y + w, so the pixels of a level edge share one
        // counter.
        const int d = int(y * cosines[size_t(i)] - x * sines[size_t(i)] + w);
        if (d >= 0 && d < distances) ++counters[size_t(i) + size_t(d) * size_t(k)];
      }
    }
  }
  // The 20 strongest counters, highest first; of equal counters the earlier one stays.
  struct TPeak {
    uint32_t count = 0;
    size_t index = 0;
  };
  std::array<TPeak, 20> peaks{};
  for (size_t index = 0; index < counters.size(); ++index) {
    const uint32_t count = counters[index];
    // The weakest peak is the bar to pass. Empty counters fail it from the start, so a peak with
    // count 0 is a free slot.
    if (count <= peaks.back().count) continue;
    size_t slot = peaks.size() - 1;
    while (slot > 0 && peaks[slot - 1].count < count) {
      peaks[slot] = peaks[slot - 1];
      --slot;
    }
    peaks[slot] = TPeak{count, index};
  }
  // Only counters that something voted for count; a blank page is not skewed.
  double sum = 0;
  int found = 0;
  for (const TPeak& peak : peaks) {
    if (peak.count == 0) continue;
    // The angle is the fast index of the counters: with k = 200 and maxAngle = 10, index 4100
    // leaves 100, which is 0 degrees.
    sum += double(peak.index % size_t(k)) * 0.1 - maxAngle;
    ++found;
  }
  return found ? sum / found : 0;
}

}  // namespace

double DetectSkewAngle(const TBitmap32& bitmap, int maxAngle, int threshold) {
  return SkewAngleOf(bitmap.Width(), bitmap.Height(), maxAngle, [&](int x, int y) {
    return GrayOf(bitmap.ScanLine(y)[x]) < threshold && GrayOf(bitmap.ScanLine(y + 1)[x]) >= threshold;
  });
}

double DetectSkewAngle(const TBilevelPicture& picture, int maxAngle) {
  const size_t rowBytes = picture.RowBytes();
  return SkewAngleOf(picture.Width, picture.Height, maxAngle, [&](int x, int y) {
    const uint8_t* row = picture.Rows.data() + size_t(y) * rowBytes;
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    // Adding rowBytes reaches the same column one row down.
    return !(row[x >> 3] & bit) && (row[rowBytes + size_t(x >> 3)] & bit);
  });
}

// Goes through the target and asks the inverse map for the source position, so that no target
// pixel is left without a value. RotationMap sets the target's size, which has to be known before
// its rows are laid out.
TBilevelPicture RotateBilevel(const TBilevelPicture& source, double angle) {
  TBilevelPicture target;
  if (source.Empty()) return target;
  const TAffineTransform inverse =
      RotationMap(source.Width, source.Height, angle, target.Width, target.Height).Inverse();
  // The size is measured between pixel centres and cut to whole numbers, so a picture of 1 x 1
  // would get 0.
  target.Width = std::max(target.Width, 1);
  target.Height = std::max(target.Height, 1);
  const size_t rowBytes = target.RowBytes(), sourceRowBytes = source.RowBytes();
  target.Rows.assign(rowBytes * size_t(target.Height), 0);
  const double maxX = source.Width - 0.5, maxY = source.Height - 0.5;
  for (int y = 0; y < target.Height; ++y) {
    uint8_t* out = target.Rows.data() + size_t(y) * rowBytes;
    for (int x = 0; x < target.Width; ++x) {
      double sx = 0, sy = 0;
      inverse.Map(x, y, sx, sy);
      bool white = true;  // the corners the turn uncovers
      // A source pixel reaches half a pixel to each side of its centre. The upper bounds are
      // exclusive, so rounding cannot give an index past the last pixel.
      if (sx >= -0.5 && sy >= -0.5 && sx < maxX && sy < maxY) {
        const size_t ix = size_t(std::max(0.0, std::nearbyint(sx))),
                     iy = size_t(std::max(0.0, std::nearbyint(sy)));
        white = source.Rows[iy * sourceRowBytes + (ix >> 3)] & (0x80 >> (ix & 7));
      }
      if (white) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  return target;
}

void RotateBitmap(const TBitmap32& source, TBitmap32& target, double angle, TColor32 background) {
  // Resizing target would destroy the source, so a copy is turned instead.
  if (&source == &target) {
    const TBitmap32 copy(source);
    RotateBitmap(copy, target, angle, background);
    return;
  }
  const double rounded = std::nearbyint(angle);
  // 89.6 counts as 90, and 0.4 as 0, which is a plain copy. For -90 the quarters come to -1, then
  // 3, a clockwise turn.
  if (std::fmod(rounded, 90.0) == 0 && std::isfinite(rounded)) {
    // Quarter turns, any multiple of 90 in either direction.
    const int quarters = int(std::fmod(std::fmod(rounded / 90.0, 4.0) + 4.0, 4.0));
    target.Assign(source);
    if (quarters == 1) target.RotateCounterClockwise();
    if (quarters == 2) target.Rotate180();
    if (quarters == 3) target.RotateClockwise();
    target.Changed();
    return;
  }
  int newWidth = 0, newHeight = 0;
  const TAffineTransform map = RotationMap(source.Width(), source.Height(), angle, newWidth, newHeight);
  // The open update holds OnChange back while target is cleared and half drawn. Clear has to come
  // before the drawing, which leaves the corners untouched.
  target.BeginUpdate();
  target.SetSize(newWidth, newHeight);
  target.Clear(background);
  target.DrawTransformed(source, map);
  target.EndUpdate();
}

// Sizes are spans between the outer pixel centres. 101 x 51 turned by 45 degrees spans 0.7071 x
// (100 + 50) = 106.07 both ways, so the target is 106 x 106 and the centre moves from (50, 25) to
// (53.03, 53.03).
TAffineTransform RotationMap(int width, int height, double angle, int& newWidth, int& newHeight) {
  const double a = angle * std::numbers::pi / 180.0;
  const double c = std::abs(std::cos(a)), s = std::abs(std::sin(a));
  const double w = c * (width - 1) + s * (height - 1), h = s * (width - 1) + c * (height - 1);
  TAffineTransform map;
  map.Rotate((width - 1) / 2.0, (height - 1) / 2.0, angle);
  map.Translate((w - (width - 1)) / 2.0, (h - (height - 1)) / 2.0);
  newWidth = int(w);
  newHeight = int(h);
  return map;
}

namespace {

TPdfPoint Middle(const TPdfPoint& a, const TPdfPoint& b) {
  return {(a.X + b.X) / 2, (a.Y + b.Y) / 2};
}

// A point goes behind those of equal t, so points keep the order in which they came.
void InsertSorted(TPdfBezierPoints& points, const TPdfPoint& p, float t) {
  const auto at = std::upper_bound(points.begin(), points.end(), t,
                                   [](float value, const TPdfBezierPoint& q) { return value < q.Value; });
  points.insert(at, TPdfBezierPoint{p, t});
}

// Subdivides (p0, p1, p2, p3) over (t0, t1) with an explicit stack, so that no input can recurse
// without end (a non-finite point is flat at once).
void Subdivide(TPdfPoint p0, TPdfPoint p1, TPdfPoint p2, TPdfPoint p3, TPdfBezierPoints& points) {
  // A piece of the curve with its own control points, the stretch of t it covers and the number of
  // halvings behind it.
  struct TPiece {
    TPdfPoint p0, p1, p2, p3;
    double t0, t1;
    int depth;
  };
  std::vector<TPiece> stack{{p0, p1, p2, p3, 0.0, 1.0, 0}};
  while (!stack.empty()) {
    const TPiece piece = stack.back();
    stack.pop_back();
    // How far the inner control points are from even spacing on the chord; a straight, evenly
    // spaced piece gives 0.
    const double roughness = std::abs(piece.p0.X + piece.p2.X - 2 * piece.p1.X) +
                             std::abs(piece.p1.X + piece.p3.X - 2 * piece.p2.X) +
                             std::abs(piece.p0.Y + piece.p2.Y - 2 * piece.p1.Y) +
                             std::abs(piece.p1.Y + piece.p3.Y - 2 * piece.p2.Y);
    // Written as a negation so that NaN counts as flat. Only the end of a piece is stored; its
    // start is the end of the piece before, or the point FlattenBezier put in first.
    if (!(roughness >= 0.2) || piece.depth >= 16) {
      InsertSorted(points, piece.p3, float(piece.t1));
      continue;
    }
    // De Casteljau's halving: centre lies on the curve at tm. Each halving cuts the roughness to a
    // quarter or less, so 10 needs at most three (2.5, 0.625, 0.156).
    const TPdfPoint a = Middle(piece.p0, piece.p1), b = Middle(piece.p1, piece.p2),
                    c = Middle(piece.p2, piece.p3);
    const TPdfPoint ab = Middle(a, b), bc = Middle(b, c), centre = Middle(ab, bc);
    const double tm = (piece.t0 + piece.t1) / 2;
    // The second half is pushed first so the first half comes off the stack first.
    stack.push_back({centre, bc, c, piece.p3, tm, piece.t1, piece.depth + 1});
    stack.push_back({piece.p0, a, ab, centre, piece.t0, tm, piece.depth + 1});
  }
}

}  // namespace

// LineType is not looked at: the four points are taken as a cubic curve whatever it says. A flat
// curve gives just its start and end.
void FlattenBezier(const TPdfShape& shape, TPdfBezierPoints& points) {
  points.clear();
  points.reserve(128);
  points.push_back(TPdfBezierPoint{shape.StartPoint, 0.0f});
  Subdivide(shape.StartPoint, shape.StartCtrlPoint, shape.EndCtrlPoint, shape.EndPoint, points);
  if (points.back().Value < 1.0f) points.push_back(TPdfBezierPoint{shape.EndPoint, 1.0f});
}
