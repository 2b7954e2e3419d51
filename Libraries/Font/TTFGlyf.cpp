/*
 * Decodes glyph outlines from a block of raw table bytes, writes them back, and compares, measures
 * and repairs them. The table object keeps only the bytes; glyph queries take offsets from Loca
 * and decode a fresh simple, composite or empty glyph, so both must be loaded first. A glyph that
 * cannot be read becomes an empty one rather than an error. Walks through composite glyphs recurse
 * by glyph index under a depth limit, and the comparing and measuring ones also spend a work
 * budget. ResortGlyphTable replaces bytes and offsets together, while SoundGlyphs leaves the table
 * alone and hands back new bytes.
 */
#include "Libraries/Font/TTFGlyf.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>

namespace {

// Composite component flags.
constexpr uint16_t kArgsAreWords = 0x0001;
// When clear, the two arguments are point numbers to match instead of offsets, which also makes
// byte-sized arguments unsigned.
constexpr uint16_t kArgsAreXYValues = 0x0002;
// Reading, sizing and writing test the three scale flags in the same order (one scale, x/y scale,
// two-by-two), so a component with several of them set is handled alike in all three. Keep the
// orders in step.
constexpr uint16_t kHaveScale = 0x0008;
constexpr uint16_t kMoreComponents = 0x0020;
constexpr uint16_t kHaveXYScale = 0x0040;
constexpr uint16_t kHaveTwoByTwo = 0x0080;
constexpr uint16_t kHaveInstructions = 0x0100;

double ReadF2Dot14(TSfntReader& reader) {
  return reader.I16() / 16384.0;
}
// Inverse of ReadF2Dot14, rounded to the nearest 1/16384: 1.5 becomes 24576. A value that was read
// comes back as the same word, because dividing by 16384 is exact in a double.
int32_t F2Dot14(double value) {
  return int32_t(std::nearbyint(value * 16384));
}

}  // namespace

std::vector<uint8_t> TGlyphData::SaveToBytes() {
  std::vector<uint8_t> bytes;
  TSfntWriter writer(bytes);
  DoSave(writer);
  return bytes;
}

// Takes the common 10 bytes, five signed words, and leaves the reader at the type-specific data.
// With fewer bytes left, no field is changed.
bool TGlyphData::LoadHeader(TSfntReader& reader) {
  if (!reader.Has(10)) return false;
  NumberOfContours = reader.I16();
  xMin = reader.I16();
  yMin = reader.I16();
  xMax = reader.I16();
  yMax = reader.I16();
  return true;
}

bool TGlyphData::DoLoad(std::span<const uint8_t> bytes) {
  TSfntReader reader(bytes);
  return LoadHeader(reader);
}

// Writes the box only. The simple and composite writers put the contour count in front of it
// themselves, because that word comes first in the data.
void TGlyphData::DoSave(TSfntWriter& writer) {
  for (int16_t value : {xMin, yMin, xMax, yMax})
    writer.I16(value);
}

// ---- simple glyphs

bool TSimpleGlyphContour::IsEqual(const TSimpleGlyphContour& other, int32_t xDiff) const {
  // Flags and y must match exactly, while x may be equal or differ by exactly xDiff in either
  // direction. With xDiff 30, an x of 100 matches 70, 100 or 130 but not 120.
  if (points_.size() != other.points_.size()) return false;
  for (size_t i = 0; i < points_.size(); ++i) {
    const auto& a = points_[i];
    const auto& b = other.points_[i];
    if (a.Flag != b.Flag || a.yCoord != b.yCoord) return false;
    if (a.xCoord != b.xCoord && std::abs(a.xCoord - b.xCoord) != xDiff) return false;
  }
  return true;
}

void TSimpleGlyphData::SetNumberOfContours(int32_t count) {
  // Drops all contours held so far, points included, and starts again with empty ones; a negative
  // count gives none.
  contours_.assign(size_t(std::max(count, 0)), {});
  NumberOfContours = int16_t(count);
}

int32_t TSimpleGlyphData::PointCount() const {
  int32_t count = 0;
  for (const auto& contour : contours_)
    count += contour.PointCount();
  return count;
}

void TSimpleGlyphData::RemoveEmptyContours() {
  // An empty contour would be written with the same end point as the one before it, so these have
  // to go before saving when strictly growing end points are wanted. NumberOfContours is brought
  // back in line with the list.
  std::erase_if(contours_, [](const TSimpleGlyphContour& contour) { return contour.PointCount() == 0; });
  NumberOfContours = int16_t(contours_.size());
}

bool TSimpleGlyphData::IsSpace() const {
  // Bit 0 marks a point on the curve. A glyph with no such point counts as a space, whether it has
  // no points at all or only control points.
  for (const auto& contour : contours_)
    for (const auto& point : contour.Points())
      if (point.Flag & 1) return false;
  return true;
}

bool TSimpleGlyphData::DoLoad(std::span<const uint8_t> bytes) {
  TSfntReader reader(bytes);
  lenient_ = false;
  // Only a positive contour count is a simple glyph; composite glyphs carry -1 and are read by
  // TCompositeGlyphList.
  if (!LoadHeader(reader) || NumberOfContours <= 0) return false;
  const size_t contourCount = size_t(NumberOfContours);
  // Room for one end point per contour plus the instruction length word that follows them.
  if (!reader.Has(2 * contourCount + 2)) return false;
  std::vector<uint16_t> ends(contourCount);
  for (size_t i = 0; i < contourCount; ++i) {
    ends[i] = reader.U16();
    if (i > 0 && ends[i] < ends[i - 1]) return false;
    // Engines read end points as signed numbers that grow with every contour.
    if ((i > 0 && ends[i] == ends[i - 1]) || ends[i] > kMaxGlyphPoints - 1) lenient_ = true;
  }
  // End points are inclusive indexes over the whole glyph, so the last one gives the total: ends 3
  // and 7 mean 8 points in two contours of 4.
  const size_t pointCount = size_t(ends.back()) + 1;
  const uint16_t instructionLength = reader.U16();
  if (!reader.Has(instructionLength)) return false;
  const auto instructions = reader.Bytes(instructionLength);
  instructions_.assign(instructions.begin(), instructions.end());

  std::vector<uint8_t> flags;
  flags.reserve(pointCount);
  // One flag byte can stand for up to 256 points: bit 0x08 says that a count of further repeats
  // follows. Flag 0x09 with count 4 yields five entries.
  while (flags.size() < pointCount) {
    if (!reader.Has(1)) return false;
    const uint8_t flag = reader.U8();
    size_t repeat = 1;
    if (flag & 0x08) {
      if (!reader.Has(1)) return false;
      repeat += reader.U8();
    }
    // A repeat running past the last point is cut to fit and the glyph marked as leniently read,
    // which makes SoundGlyphs write it again.
    if (repeat > pointCount - flags.size()) lenient_ = true;
    flags.insert(flags.end(), std::min(repeat, pointCount - flags.size()), flag);
  }
  std::vector<int32_t> xs(pointCount), ys(pointCount);
  // Coordinates are stored as differences from the previous point. With shortBit set, one byte
  // holds the size and sameBit its sign (set is positive); without it, sameBit means no change and
  // no bytes, and otherwise a signed word follows. All x values come before the y values, so the
  // two calls cannot be swapped.
  auto readCoordinates = [&](std::vector<int32_t>& values, uint8_t shortBit, uint8_t sameBit) {
    for (size_t i = 0; i < pointCount; ++i) {
      const uint8_t flag = flags[i];
      if (flag & shortBit) {
        if (!reader.Has(1)) return false;
        const int32_t value = reader.U8();
        values[i] = (flag & sameBit) ? value : -value;
      } else if (flag & sameBit) {
        values[i] = 0;
      } else {
        if (!reader.Has(2)) return false;
        values[i] = reader.I16();
      }
    }
    return true;
  };
  if (!readCoordinates(xs, 0x02, 0x10) || !readCoordinates(ys, 0x04, 0x20)) return false;

  contours_.assign(contourCount, {});
  // The point index and the running position carry on across contours, since differences are taken
  // over the whole glyph. A contour whose end equals the previous one gets no points: with ends 3
  // and 3 the index is already 4 when the second contour starts.
  size_t point = 0;
  int32_t x = 0, y = 0;
  for (size_t c = 0; c < contourCount; ++c) {
    auto& points = contours_[c].Points();
    for (; point <= ends[c]; ++point) {
      x += xs[point];
      y += ys[point];
      points.push_back({uint8_t(flags[point] & 1), x, y});
    }
  }
  // The reader now stands just after the last y value, so this length leaves out any padding
  // behind the glyph.
  glyphLength_ = uint32_t(reader.Position());
  return true;
}

// Builds the three point arrays apart from each other, because they are stored one after another.
// DoSave and DoGetSize both go through here, which keeps the reported size equal to the bytes
// written.
void TSimpleGlyphData::Encode(std::vector<uint8_t>& flagBytes, std::vector<uint8_t>& xs,
                              std::vector<uint8_t>& ys) const {
  TSfntWriter xWriter(xs), yWriter(ys);
  std::vector<uint8_t> flags;
  int32_t lastX = 0, lastY = 0;
  // Picks the shortest form for a difference and returns its flag bits: 0 takes no bytes, -20
  // becomes the byte 20 with shortBit alone, and 300 becomes a word with neither bit.
  auto code = [](int32_t delta, TSfntWriter& writer, uint8_t shortBit, uint8_t sameBit) -> uint8_t {
    if (delta == 0) return sameBit;
    if (std::abs(delta) < 256) {
      writer.U8(uint32_t(std::abs(delta)));
      return delta >= 0 ? uint8_t(shortBit | sameBit) : shortBit;
    }
    writer.I16(delta);
    return 0;
  };
  for (const auto& contour : contours_)
    for (const auto& point : contour.Points()) {
      uint8_t flag = point.Flag & 1;
      flag |= code(point.xCoord - lastX, xWriter, 0x02, 0x10);
      flag |= code(point.yCoord - lastY, yWriter, 0x04, 0x20);
      lastX = point.xCoord;
      lastY = point.yCoord;
      flags.push_back(flag);
    }
  // Runs of equal flags are packed as a flag and a count of further repeats. The count is one
  // byte, so a run stops at 256, stored as 255. Runs of one or two are written plainly because
  // packing would not make them shorter.
  for (size_t i = 0; i < flags.size();) {
    size_t run = 1;
    while (i + run < flags.size() && flags[i + run] == flags[i] && run < 256)
      ++run;
    if (run <= 2) {
      flagBytes.insert(flagBytes.end(), run, flags[i]);
    } else {
      flagBytes.push_back(flags[i] | 0x08);
      flagBytes.push_back(uint8_t(run - 1));
    }
    i += run;
  }
}

void TSimpleGlyphData::DoSave(TSfntWriter& writer) {
  writer.I16(int32_t(contours_.size()));
  TGlyphData::DoSave(writer);
  // Turns contour sizes back into inclusive end points: sizes 4 and 4 give 3 and 7.
  int32_t total = 0;
  for (const auto& contour : contours_) {
    total += contour.PointCount();
    writer.U16(uint32_t(total - 1));
  }
  writer.U16(uint32_t(instructions_.size()));
  writer.Bytes(instructions_);
  std::vector<uint8_t> flags, xs, ys;
  Encode(flags, xs, ys);
  writer.Bytes(flags);
  writer.Bytes(xs);
  writer.Bytes(ys);
}

uint32_t TSimpleGlyphData::DoGetSize() const {
  std::vector<uint8_t> flags, xs, ys;
  Encode(flags, xs, ys);
  // The 10 is the contour count and box, and the 2 the instruction length word. The flags and
  // coordinates have to be encoded to learn their size, so this costs as much as writing them.
  return uint32_t(10 + 2 * contours_.size() + 2 + instructions_.size() + flags.size() + xs.size() +
                  ys.size());
}

bool TSimpleGlyphData::HasEqualContours(const TGlyphData& other) const {
  const auto* simple = dynamic_cast<const TSimpleGlyphData*>(&other);
  if (!simple || simple->contours_.size() != contours_.size() || contours_.empty()) return false;
  // The distance between the left edges is the one sideways shift the points may show, so a glyph
  // still matches a copy that was moved horizontally. Glyphs without contours never match.
  const int32_t xDiff = std::abs(xMin - other.xMin);
  for (size_t i = 0; i < contours_.size(); ++i)
    if (!contours_[i].IsEqual(simple->contours_[i], xDiff)) return false;
  return true;
}

bool TSimpleGlyphData::HasSimilarContours(const TGlyphData& other) const {
  const auto* simple = dynamic_cast<const TSimpleGlyphData*>(&other);
  if (!simple || simple->contours_.size() != contours_.size() || contours_.empty()) return false;
  // The tests run from cheap to costly: point counts within 5, the same bounding box, shared
  // positions, then total movement. Contour borders are ignored from here on, as the points are
  // joined into one list.
  if (std::abs(PointCount() - simple->PointCount()) > 5) return false;
  auto allPoints = [](const TSimpleGlyphData& glyph) {
    std::vector<TSimpleGlyphDataPoint> points;
    for (const auto& contour : glyph.contours_)
      points.insert(points.end(), contour.Points().begin(), contour.Points().end());
    return points;
  };
  const auto mine = allPoints(*this);
  const auto theirs = allPoints(*simple);
  if (mine.empty() || theirs.empty()) return false;
  auto box = [](const std::vector<TSimpleGlyphDataPoint>& points) {
    std::array<int32_t, 4> b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const auto& p : points) {
      b[0] = std::min(b[0], p.xCoord);
      b[1] = std::min(b[1], p.yCoord);
      b[2] = std::max(b[2], p.xCoord);
      b[3] = std::max(b[3], p.yCoord);
    }
    return b;
  };
  if (box(mine) != box(theirs)) return false;
  std::set<std::pair<int32_t, int32_t>> theirPositions;
  for (const auto& p : theirs)
    theirPositions.insert({p.xCoord, p.yCoord});
  size_t shared = 0;
  for (const auto& p : mine)
    shared += theirPositions.count({p.xCoord, p.yCoord});
  // The share is taken of this glyph's points, so swapping the two glyphs can change the answer.
  // More than 80% is needed: 8 of 10 fails, 9 of 10 passes.
  if (double(shared) / double(mine.size()) <= 0.8) return false;
  // Adds up the travel from point to point separately for right, left, up and down. Each total may
  // differ by at most 5 units, which tells apart outlines that share positions but visit them in
  // another order.
  auto movement = [](const std::vector<TSimpleGlyphDataPoint>& points) {
    std::array<int64_t, 4> sums{};
    for (size_t i = 1; i < points.size(); ++i) {
      const int64_t dx = points[i].xCoord - points[i - 1].xCoord;
      const int64_t dy = points[i].yCoord - points[i - 1].yCoord;
      (dx > 0 ? sums[0] : sums[1]) += std::abs(dx);
      (dy > 0 ? sums[2] : sums[3]) += std::abs(dy);
    }
    return sums;
  };
  const auto a = movement(mine);
  const auto b = movement(theirs);
  for (size_t i = 0; i < 4; ++i)
    if (std::abs(a[i] - b[i]) > 5) return false;
  return true;
}

// ---- composite glyphs

namespace {

// Whether both arguments fit one byte each: signed offsets, or unsigned point numbers.
bool ArgumentsFitBytes(const TCompositeGlyphData& c) {
  // An offset of 200 needs a word, as a signed byte ends at 127, but point number 200 still fits a
  // byte.
  const int32_t low = (c.Flags & kArgsAreXYValues) ? -128 : 0;
  const int32_t high = (c.Flags & kArgsAreXYValues) ? 127 : 255;
  return c.XOffset >= low && c.XOffset <= high && c.YOffset >= low && c.YOffset <= high;
}

}  // namespace

uint32_t TCompositeGlyphData::GetSize() const {
  // Flags and glyph index take 4 bytes, the arguments 2 or 4. The width follows from the values
  // and not from the stored flag, just as DoSave chooses it.
  uint32_t size = ArgumentsFitBytes(*this) ? 6 : 8;
  if (Flags & kHaveScale)
    size += 2;
  else if (Flags & kHaveXYScale)
    size += 4;
  else if (Flags & kHaveTwoByTwo)
    size += 8;
  return size;
}

bool TCompositeGlyphList::DoLoad(std::span<const uint8_t> bytes) {
  TSfntReader reader(bytes);
  if (!LoadHeader(reader)) return false;
  components_.clear();
  lenient_ = false;
  uint16_t flags = 0;
  do {
    // At this point flags still belongs to the previous component. Instructions follow the last
    // component only, so the bit on an earlier one is ignored and noted as a lenient read.
    lenient_ |= (flags & kHaveInstructions) != 0;
    if (!reader.Has(4)) return false;
    TCompositeGlyphData component;
    flags = component.Flags = reader.U16();
    component.GlyphIndex = reader.U16();
    if (flags & kArgsAreWords) {
      if (!reader.Has(4)) return false;
      component.XOffset = reader.I16();
      component.YOffset = reader.I16();
    } else {
      if (!reader.Has(2)) return false;
      // Offsets are signed; point numbers (without the x/y flag) are not.
      const bool isSigned = flags & kArgsAreXYValues;
      component.XOffset = isSigned ? reader.I8() : reader.U8();
      component.YOffset = isSigned ? reader.I8() : reader.U8();
    }
    const size_t scaleBytes = (flags & kHaveScale)      ? 2
                              : (flags & kHaveXYScale)  ? 4
                              : (flags & kHaveTwoByTwo) ? 8
                                                        : 0;
    if (!reader.Has(scaleBytes)) return false;
    if (flags & kHaveScale) {
      component.Scale = ReadF2Dot14(reader);
    } else if (flags & kHaveXYScale) {
      component.XScale = ReadF2Dot14(reader);
      component.YScale = ReadF2Dot14(reader);
    } else if (flags & kHaveTwoByTwo) {
      component.XScale = ReadF2Dot14(reader);
      component.Scale01 = ReadF2Dot14(reader);
      component.Scale10 = ReadF2Dot14(reader);
      component.YScale = ReadF2Dot14(reader);
    }
    components_.push_back(component);
  } while (flags & kMoreComponents);
  instructions_.clear();
  // The loop has left the last component's flags here, and they alone decide whether instructions
  // follow.
  if (flags & kHaveInstructions) {
    if (!reader.Has(2)) return false;
    const uint16_t length = reader.U16();
    if (!reader.Has(length)) return false;
    const auto instructions = reader.Bytes(length);
    instructions_.assign(instructions.begin(), instructions.end());
  }
  glyphLength_ = uint32_t(reader.Position());
  return true;
}

void TCompositeGlyphList::DoSave(TSfntWriter& writer) {
  writer.I16(-1);
  TGlyphData::DoSave(writer);
  for (size_t i = 0; i < components_.size(); ++i) {
    const TCompositeGlyphData& c = components_[i];
    const bool last = i + 1 == components_.size();
    // These three bits depend on a component's place and values, so they are worked out afresh.
    // Components can therefore be removed or their arguments changed without touching the bits, as
    // ResolveComposite does.
    uint16_t flags = c.Flags & ~(kMoreComponents | kHaveInstructions | kArgsAreWords);
    if (!last) flags |= kMoreComponents;
    if (last && !instructions_.empty()) flags |= kHaveInstructions;
    const bool words = !ArgumentsFitBytes(c);
    if (words) flags |= kArgsAreWords;
    writer.U16(flags);
    writer.U16(c.GlyphIndex);
    if (words) {
      writer.I16(c.XOffset);
      writer.I16(c.YOffset);
    } else {
      writer.U8(uint32_t(c.XOffset));
      writer.U8(uint32_t(c.YOffset));
    }
    if (flags & kHaveScale) {
      writer.I16(F2Dot14(c.Scale));
    } else if (flags & kHaveXYScale) {
      writer.I16(F2Dot14(c.XScale));
      writer.I16(F2Dot14(c.YScale));
    } else if (flags & kHaveTwoByTwo) {
      for (double value : {c.XScale, c.Scale01, c.Scale10, c.YScale})
        writer.I16(F2Dot14(value));
    }
  }
  if (!instructions_.empty()) {
    writer.U16(uint32_t(instructions_.size()));
    writer.Bytes(instructions_);
  }
}

uint32_t TCompositeGlyphList::DoGetSize() const {
  uint32_t size = 10;
  for (const auto& component : components_)
    size += component.GetSize();
  if (!instructions_.empty()) size += uint32_t(instructions_.size()) + 2;
  return size;
}

// ---- the table

void TttGlyf::DoLoad(TSfntReader& reader) {
  // Only copies the bytes. Glyphs are decoded on request, when Loca can supply their offsets.
  const auto bytes = reader.Bytes(reader.Remaining());
  data_.assign(bytes.begin(), bytes.end());
}

std::span<const uint8_t> TttGlyf::GlyphBytes(int32_t glyphIndex) const {
  if (!Loca) return {};
  const uint32_t start = Loca->GetOffset(glyphIndex);
  const uint32_t end = Loca->GetOffset(glyphIndex + 1);
  // Equal or reversed offsets and a start beyond the data give an empty span; an end beyond the
  // data is cut to it.
  if (end <= start || start >= data_.size()) return {};
  return std::span<const uint8_t>(data_).subspan(start, std::min<size_t>(end, data_.size()) - start);
}

bool TttGlyf::IsEmptyGlyph(int32_t glyphIndex) const {
  // Also true without Loca, so callers may use Loca freely once this has returned false. Reversed
  // offsets do not count as empty here, unlike in GlyphBytes.
  return !Loca || Loca->GetOffset(glyphIndex + 1) == Loca->GetOffset(glyphIndex);
}

bool TttGlyf::IsCompositeGlyph(int32_t glyphIndex) const {
  if (IsEmptyGlyph(glyphIndex) || data_.empty()) return false;
  const uint32_t start = Loca->GetOffset(glyphIndex);
  if (start >= data_.size() || data_.size() - start < 2) return false;
  // Looks only at the big-endian contour count, without decoding the glyph, so a true result does
  // not promise that the glyph can be read.
  return int16_t(data_[start] << 8 | data_[start + 1]) == -1;
}

bool TttGlyf::GetCompositeGlyph(int32_t glyphIndex, TCompositeGlyphList& composite) const {
  if (!IsCompositeGlyph(glyphIndex)) return false;
  const auto glyph = CreateGlyphData(glyphIndex);
  // A glyph marked composite may still fail to load and come back empty; the cast below depends on
  // this check. The caller's object is left as it was on failure.
  if (glyph->GlyphType() != gtCompositeGlyph) return false;
  composite = static_cast<const TCompositeGlyphList&>(*glyph);
  return true;
}

// Never returns null: missing data, a contour count of 0 or below -1, and a failed load all give
// an empty glyph. Callers can use the result without a check and tell failure by its type.
std::unique_ptr<TGlyphData> TttGlyf::CreateGlyphData(int32_t glyphIndex) const {
  const size_t length = data_.size();
  if (length == 0 || !Loca) return std::make_unique<TEmptyGlyphData>();
  const uint32_t start = Loca->GetOffset(glyphIndex);
  // The start is compared with the length before the subtraction, which is unsigned and would
  // otherwise wrap round.
  if (start == Loca->GetOffset(glyphIndex + 1) || start > length || length - start < 10)
    return std::make_unique<TEmptyGlyphData>();
  const int16_t contours = int16_t(data_[start] << 8 | data_[start + 1]);
  std::unique_ptr<TGlyphData> glyph;
  if (contours > 0)
    glyph = std::make_unique<TSimpleGlyphData>();
  else if (contours == -1)
    glyph = std::make_unique<TCompositeGlyphList>();
  else
    return std::make_unique<TEmptyGlyphData>();
  // A glyph ends where loca says; only an out-of-order loca (before the glyphs are sorted again) leaves
  // the rest of the block to the glyph.
  const uint32_t next = Loca->GetOffset(glyphIndex + 1);
  // With 1000 bytes of data and a start of 100, a next offset of 160 gives 60 bytes, while one of
  // 40 gives the remaining 900.
  const size_t extent = next > start ? std::min<size_t>(next, length) - start : length - start;
  if (!glyph->LoadFromGlyphData(std::span<const uint8_t>(data_).subspan(start, extent)))
    return std::make_unique<TEmptyGlyphData>();
  return glyph;
}

bool TttGlyf::GetGlyphLength(int32_t glyphIndex, uint32_t& length) const {
  length = CreateGlyphData(glyphIndex)->GlyphLength();
  return true;
}

bool TttGlyf::CompareGlyphsBinary(int32_t glyphIndex, const TttGlyf& other, int32_t otherIndex) const {
  if (!Loca || !other.Loca || data_.empty()) return false;
  const uint32_t start = Loca->GetOffset(glyphIndex), end = Loca->GetOffset(glyphIndex + 1);
  const uint32_t otherStart = other.Loca->GetOffset(otherIndex),
                 otherEnd = other.Loca->GetOffset(otherIndex + 1);
  if (end < start || otherEnd < otherStart) return false;
  const uint32_t length = end - start, otherLength = otherEnd - otherStart;
  // Lengths are compared in units of 4 bytes, so padding does not make glyphs differ: 13 and 16
  // both count as 4 units, and the first 13 bytes are then compared. The 64-bit sum keeps the
  // rounding from overflowing.
  if ((uint64_t(length) + 3) / 4 != (uint64_t(otherLength) + 3) / 4) return false;
  if (end > data_.size() || otherEnd > other.data_.size()) return false;
  const uint32_t n = std::min(length, otherLength);
  return std::equal(data_.begin() + start, data_.begin() + start + n, other.data_.begin() + otherStart);
}

namespace {

// What reading a glyph cost: its bytes, and its points or components (a few bytes of repeated flags
// stand for many points).
size_t ReadingWork(const TGlyphData& glyph) {
  size_t items = 0;
  if (const auto* simple = dynamic_cast<const TSimpleGlyphData*>(&glyph))
    items = size_t(simple->PointCount());
  else if (const auto* composite = dynamic_cast<const TCompositeGlyphList*>(&glyph))
    items = size_t(composite->Count());
  // The constant 1 makes even an empty glyph cost something, so long lists of empty components
  // still use up the budget.
  return 1 + glyph.GlyphLength() + items;
}

}  // namespace

TComponentBudget TttGlyf::ComponentBudget() const {
  // Real fonts read each component glyph a few times over; the floor keeps small fonts clear of it.
  return TComponentBudget((size_t(256) << 10) + 64 * data_.size());
}

bool TttGlyf::CompareContours(int32_t glyphIndex, const TttGlyf& other, int32_t otherIndex, bool similar,
                              int32_t depth, TComponentBudget& budget) const {
  const auto mine = CreateGlyphData(glyphIndex);
  const auto theirs = other.CreateGlyphData(otherIndex);
  budget.Spend(ReadingWork(*mine) + ReadingWork(*theirs));
  // Two composite glyphs get past this line, since the outline tests accept simple glyphs only.
  // They are then compared pairwise by component glyph, in order; offsets and scales play no part.
  if (similar ? mine->HasSimilarContours(*theirs) : mine->HasEqualContours(*theirs)) return true;
  const auto* a = dynamic_cast<const TCompositeGlyphList*>(mine.get());
  const auto* b = dynamic_cast<const TCompositeGlyphList*>(theirs.get());
  if (!a || !b || a->Count() != b->Count() || depth >= kMaxComponentDepth) return false;
  // Components beyond the glyph's budget are not compared: the glyphs count as different.
  for (int32_t i = 0; i < a->Count(); ++i)
    if (!budget.Visit() || !CompareContours(a->GetItem(i).GlyphIndex, other, b->GetItem(i).GlyphIndex,
                                            similar, depth + 1, budget))
      return false;
  return true;
}

bool TttGlyf::EqualContours(int32_t glyphIndex, const TttGlyf& other, int32_t otherIndex) const {
  TComponentBudget budget = ComponentBudget();
  return CompareContours(glyphIndex, other, otherIndex, false, 0, budget);
}

bool TttGlyf::SimilarContours(int32_t glyphIndex, const TttGlyf& other, int32_t otherIndex) const {
  TComponentBudget budget = ComponentBudget();
  return CompareContours(glyphIndex, other, otherIndex, true, 0, budget);
}

bool TttGlyf::GetMaxBBox(TFontRect& box) const {
  if (GlyphCount == 0) {
    box = {};
    return true;
  }
  if (data_.empty()) return false;
  // Starts with the extremes reversed, so the first glyph with an outline replaces all four.
  box = {INT32_MAX, -INT32_MAX, -INT32_MAX, INT32_MAX};
  for (int32_t i = 0; i < GlyphCount; ++i) {
    if (IsEmptyGlyph(i)) continue;
    const uint32_t start = Loca->GetOffset(i);
    if (start > data_.size() || data_.size() - start < 10) return false;
    // Skips the contour count and reads just the four box words, which is much cheaper than
    // decoding each outline.
    TSfntReader reader(std::span<const uint8_t>(data_).subspan(start + 2, 8));
    const int16_t x0 = reader.I16(), y0 = reader.I16(), x1 = reader.I16(), y1 = reader.I16();
    box.Left = std::min<int32_t>(box.Left, x0);
    box.Bottom = std::min<int32_t>(box.Bottom, y0);
    box.Right = std::max<int32_t>(box.Right, x1);
    box.Top = std::max<int32_t>(box.Top, y1);
  }
  return true;
}

void TttGlyf::AddComponentTotals(int32_t glyphIndex, int32_t depth, std::vector<int32_t>& path,
                                 TttGlyphMetric& metric, int32_t& deepest, TComponentBudget& budget) const {
  // A component that refers back to a glyph on the current path, nests too deep, or lies beyond the
  // budget adds nothing.
  if (depth > kMaxComponentDepth || std::find(path.begin(), path.end(), glyphIndex) != path.end()) return;
  if (!budget.Visit()) return;
  const auto glyph = CreateGlyphData(glyphIndex);
  budget.Spend(ReadingWork(*glyph));
  // Simple glyphs end the recursion. A glyph used by several components is added once for each
  // use, as it is drawn that often.
  if (const auto* simple = dynamic_cast<const TSimpleGlyphData*>(glyph.get())) {
    metric.NumberOfCompositeContours += simple->ContourCount();
    metric.NumberOfCompositePoints += simple->PointCount();
    return;
  }
  const auto* composite = dynamic_cast<const TCompositeGlyphList*>(glyph.get());
  if (!composite) return;
  // Only composite glyphs raise the depth, so simple components leave it where it was.
  deepest = std::max(deepest, depth);
  path.push_back(glyphIndex);
  for (int32_t i = 0; i < composite->Count(); ++i)
    AddComponentTotals(composite->GetItem(i).GlyphIndex, depth + 1, path, metric, deepest, budget);
  // The path holds just the chain of ancestors. Removing the glyph again lets a sibling use it
  // without being taken for a loop.
  path.pop_back();
}

bool TttGlyf::GetGlyphMetrics(int32_t glyphIndex, TttGlyphMetric& metric) const {
  TComponentBudget budget = ComponentBudget();
  return GetGlyphMetrics(glyphIndex, metric, budget);
}

bool TttGlyf::GetGlyphMetrics(int32_t glyphIndex, TttGlyphMetric& metric, TComponentBudget& budget) const {
  // The caller may pass one budget through many glyphs; this marks where the next one begins.
  budget.StartGlyph();
  const auto glyph = CreateGlyphData(glyphIndex);
  if (glyph->GlyphType() == gtEmptyGlyph) return false;
  metric.xMin = glyph->xMin;
  metric.xMax = glyph->xMax;
  metric.yMin = glyph->yMin;
  metric.yMax = glyph->yMax;
  metric.InstructionSize = glyph->InstructionLength();
  metric.NumberOfSimpleContours = metric.NumberOfSimplePoints = 0;
  metric.NumberOfCompositeContours = metric.NumberOfCompositePoints = 0;
  metric.NumberOfComponentElements = metric.ComponentDepth = 0;
  if (const auto* simple = dynamic_cast<const TSimpleGlyphData*>(glyph.get())) {
    metric.NumberOfSimpleContours = simple->ContourCount();
    metric.NumberOfSimplePoints = simple->PointCount();
    return true;
  }
  // The cast holds because empty and simple glyphs have already returned.
  const auto& composite = static_cast<const TCompositeGlyphList&>(*glyph);
  metric.NumberOfComponentElements = composite.Count();
  // Starting the path with the glyph itself stops a component that refers back to it.
  std::vector<int32_t> path{glyphIndex};
  int32_t deepest = 0;
  for (int32_t i = 0; i < composite.Count(); ++i)
    AddComponentTotals(composite.GetItem(i).GlyphIndex, 1, path, metric, deepest, budget);
  // Simple components alone leave deepest at 0 and give depth 1; a composite among the direct
  // components gives at least 2.
  metric.ComponentDepth = deepest + 1;
  return true;
}

void TttGlyf::ResortGlyphTable() {
  if (data_.empty() || !Loca || Loca->OffsetCount() < 1) return;
  std::vector<uint8_t> block;
  // The new offsets and bytes are built on the side, because CreateGlyphData and GetOffset need
  // the old ones until the loop ends.
  std::vector<uint32_t> offsets(size_t(Loca->OffsetCount()), 0);
  for (int32_t i = 0; i + 1 < Loca->OffsetCount(); ++i) {
    offsets[size_t(i)] = uint32_t(block.size());
    const auto glyph = CreateGlyphData(i);
    // The bytes the glyph really consists of, as its reading consumed them.
    const uint32_t size = glyph->GlyphLength();
    if (size > 0) {
      const uint32_t start = Loca->GetOffset(i);
      block.insert(block.end(), data_.begin() + start, data_.begin() + start + size);
      // Pads each glyph with zeros to a multiple of 4, so 13 bytes take 16. Glyphs without
      // readable data add nothing and share their offset with the next glyph.
      block.resize((block.size() + 3) / 4 * 4, 0);
    }
  }
  // The extra last entry marks the end of the last glyph.
  offsets.back() = uint32_t(block.size());
  Loca->Offsets() = std::move(offsets);
  data_ = std::move(block);
  Length = int32_t(data_.size());
}

namespace {

// One glyph on its way to a sound glyph table.
struct TGlyphShape {
  enum : uint8_t { kUnread, kResolving, kResolved } State = kUnread;
  std::unique_ptr<TGlyphData> Glyph;
  // The points and contours it draws, its components' included, and how deep its components nest.
  int32_t Points = 0, Contours = 0, Height = 0;
  // Set when the stored bytes no longer describe the glyph, so that it must be encoded again.
  bool Rewritten = false;
  // Kept apart from Glyph, which is replaced by an empty one when no component survives.
  bool Composite = false;
};

// Takes away the components of a composite glyph that engines cannot follow (see SoundGlyphs), after
// its components; `depth` is how far the walk that reached it has nested.
void ResolveComposite(std::vector<TGlyphShape>& shapes, int32_t glyph, int32_t depth) {
  // This reference stays valid through the recursion because the shapes are never resized.
  TGlyphShape& shape = shapes[size_t(glyph)];
  auto& composite = static_cast<TCompositeGlyphList&>(*shape.Glyph);
  // Marks the glyph as being on the current walk; a component that leads back to it is then seen
  // as a loop and dropped.
  shape.State = TGlyphShape::kResolving;
  std::vector<TCompositeGlyphData> kept;
  for (TCompositeGlyphData component : composite.Components()) {
    const int32_t index = component.GlyphIndex;
    bool usable = index < int32_t(shapes.size()) && shapes[size_t(index)].State != TGlyphShape::kResolving;
    if (usable && shapes[size_t(index)].State == TGlyphShape::kUnread) {
      // Unread here means composite: the other glyphs were resolved when they were read.
      usable = depth + 1 < kMaxComponentDepth;
      if (usable) ResolveComposite(shapes, index, depth + 1);
    }
    const TGlyphShape* part = usable ? &shapes[size_t(index)] : nullptr;
    // Totals count only the components kept so far, so one that would reach the point limit is
    // left out while a smaller one after it may still fit.
    if (!part || part->Height + 1 > kMaxComponentDepth || shape.Points + part->Points >= kMaxGlyphPoints) {
      shape.Rewritten = true;
      continue;
    }
    // Arguments that match points name a point placed before and one of the component.
    if (!(component.Flags & kArgsAreXYValues) &&
        (component.XOffset < 0 || component.XOffset >= shape.Points || component.YOffset < 0 ||
         component.YOffset >= part->Points)) {
      // Turned into a plain offset of zero, the component is still drawn, unshifted. With 12
      // points placed and 8 in the component, valid numbers are 0 to 11 and 0 to 7.
      component.Flags |= kArgsAreXYValues;
      component.XOffset = component.YOffset = 0;
      shape.Rewritten = true;
    }
    shape.Points += part->Points;
    shape.Contours += part->Contours;
    shape.Height = std::max(shape.Height, part->Height + 1);
    kept.push_back(component);
  }
  // Replacing the glyph destroys the list that composite refers to, so composite must not be used
  // after that branch.
  if (kept.empty())
    shape.Glyph = std::make_unique<TEmptyGlyphData>();
  else
    composite.Components() = std::move(kept);
  shape.State = TGlyphShape::kResolved;
}

}  // namespace

bool TttGlyf::SoundGlyphs(int32_t glyphCount, std::vector<std::vector<uint8_t>>& glyphs) const {
  const int32_t count = std::max(glyphCount, 0);
  std::vector<TGlyphShape> shapes(static_cast<size_t>(count));
  // One entry per glyph, in index order; an entry left empty means a glyph without an outline.
  glyphs.assign(size_t(count), {});
  bool changed = false;
  // The bytes a glyph keeps: its own, or written again.
  auto keep = [&](int32_t i, TGlyphShape& shape) {
    changed |= shape.Rewritten;
    if (shape.Glyph->GlyphType() == gtEmptyGlyph) return;
    if (shape.Rewritten) {
      glyphs[size_t(i)] = shape.Glyph->SaveToBytes();
      return;
    }
    // Copies only what the glyph's reading consumed, within the range loca gives it, so trailing
    // padding is dropped.
    const auto bytes =
        GlyphBytes(i).first(std::min<size_t>(shape.Glyph->GlyphLength(), GlyphBytes(i).size()));
    glyphs[size_t(i)].assign(bytes.begin(), bytes.end());
  };
  // Simple glyphs are settled (and let go, their points can be many) as they are read; composite ones
  // wait for their components.
  for (int32_t i = 0; i < count; ++i) {
    TGlyphShape& shape = shapes[size_t(i)];
    shape.Glyph = CreateGlyphData(i);
    // Bytes that could not be read as a glyph are given up, and that counts as a change.
    shape.Rewritten = shape.Glyph->GlyphType() == gtEmptyGlyph && !GlyphBytes(i).empty();
    if (const auto* composite = dynamic_cast<TCompositeGlyphList*>(shape.Glyph.get())) {
      // Staying unread is what sends this glyph to ResolveComposite later.
      shape.Rewritten = composite->ReadLeniently();
      shape.Composite = true;
      continue;
    }
    if (auto* simple = dynamic_cast<TSimpleGlyphData*>(shape.Glyph.get())) {
      // Lenient reading may have left contours without points. They are removed before the counts
      // are taken, and encoding the glyph again gives it regular end points and flag runs.
      if (simple->ReadLeniently()) {
        simple->RemoveEmptyContours();
        shape.Rewritten = true;
      }
      shape.Points = simple->PointCount();
      shape.Contours = simple->ContourCount();
      if (shape.Points >= kMaxGlyphPoints || shape.Contours == 0) {
        shape.Glyph = std::make_unique<TEmptyGlyphData>();
        shape.Points = shape.Contours = 0;
        shape.Rewritten = true;
      }
    }
    shape.State = TGlyphShape::kResolved;
    // Must come before the glyph is let go, since it needs the outline; composite glyphs later use
    // only the counts.
    keep(i, shape);
    shape.Glyph = std::make_unique<TEmptyGlyphData>();
  }
  // Many composite glyphs are already resolved by now, as components of an earlier one, and the
  // state check keeps their totals from being added twice.
  for (int32_t i = 0; i < count; ++i)
    if (shapes[size_t(i)].State == TGlyphShape::kUnread) ResolveComposite(shapes, i, 0);
  // Runs after all of them are resolved, when their component lists are final.
  for (int32_t i = 0; i < count; ++i)
    if (shapes[size_t(i)].Composite) keep(i, shapes[size_t(i)]);
  return changed;
}
