// The table validation of the sfnt font object: makes an extracted or rebuilt font consistent enough
// to be installed and rendered.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Libraries/Font/FontUtils.h"
#include "Libraries/Font/TTFsfnt.h"

namespace {

// A kern table whose every subtable lies inside it: version 0 with 16-bit headers (format 0 pairs
// counted from nPairs, as readers take them), or version 1 with 32-bit lengths.
bool KernTableIsSound(const std::vector<uint8_t>& bytes) {
  TSfntReader reader(bytes);
  // The first 16 bits tell the layouts apart: 0 is the version 0 header, and anything else is read
  // again below as a 32-bit version.
  if (reader.U16() == 0) {
    const uint16_t count = reader.U16();
    for (uint16_t i = 0; i < count; ++i) {
      const size_t at = reader.Position();
      reader.U16();
      const size_t length = reader.U16();
      const uint16_t coverage = reader.U16();
      if (reader.Short()) return false;
      size_t needed = length;
      // The high byte of coverage is the format. For format 0 the size comes from the pair count,
      // 14 header bytes and 6 per pair, because the 16-bit length overflows in large tables: 11000
      // pairs need 66014 bytes.
      if ((coverage >> 8) == 0) {
        const size_t pairs = reader.U16();
        needed = 14 + 6 * pairs;
      }
      // The minimum of 6 is the subtable header; it also makes sure that each round moves forward.
      if (needed < 6 || at + needed > bytes.size()) return false;
      reader.Seek(at + needed);
    }
    // Catches a table that ends before its subtable count, where the loop never runs.
    return !reader.Short();
  }
  reader.Seek(0);
  if (reader.U32() != 0x00010000) return false;
  const uint32_t count = reader.U32();
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = reader.Position();
    const size_t length = reader.U32();
    // A version 1 subtable header takes 8 bytes, so a smaller length is refused; this also bounds
    // the loop by the table size, however large the count is.
    if (reader.Short() || length < 8 || at + length > bytes.size()) return false;
    reader.Seek(at + length);
  }
  return true;
}

}  // namespace

void TTrueTypeSfntWrapper::GetFontMetricParams(TttGlyphMetric& metric) const {
  metric = {};
  const int32_t glyphCount = maxp_.NumGlyphs;
  if (glyphCount <= 0) return;
  // The average covers every glyph, empty ones included, and is summed in 64 bits. GetMetric
  // repeats its last entry if hmtx has fewer records than maxp has glyphs.
  int64_t sum = 0;
  for (int32_t i = 0; i < glyphCount; ++i)
    sum += hmtx_.GetMetric(i).advanceWidth;
  const int32_t average = int32_t(sum / glyphCount);
  // Glyphs whose lowest point lies above half the em stay out of the font-wide box and maxima.
  const int32_t half = head_.UnitsPerEm / 2;
  // One budget for following composite glyphs through the whole font.
  TComponentBudget components = glyf_.ComponentBudget();
  // If no glyph qualifies, start stays at the glyph count and the second loop does not run.
  int32_t start = glyphCount;
  for (int32_t i = 0; i < glyphCount; ++i) {
    if (glyf_.IsEmptyGlyph(i) || !glyf_.GetGlyphMetrics(i, metric, components)) continue;
    if (metric.yMin <= half) {
      // The first glyph that qualifies seeds the result. Starting from zeros instead would hide
      // minima above zero, such as a smallest left bearing of 20.
      hmtx_.ComputeMetrics(i, metric.xMin, metric.xMax, metric.AdvanceWidthMax, metric.MinLeftSideBearing,
                           metric.MinRightSideBearing, metric.xMaxExtent);
      start = i;
      break;
    }
  }
  for (int32_t i = start + 1; i < glyphCount; ++i) {
    TttGlyphMetric glyph;
    if (!glyf_.GetGlyphMetrics(i, glyph, components) || glyph.yMin > half) continue;
    hmtx_.ComputeMetrics(i, glyph.xMin, glyph.xMax, glyph.AdvanceWidthMax, glyph.MinLeftSideBearing,
                         glyph.MinRightSideBearing, glyph.xMaxExtent);
    metric.xMin = std::min(metric.xMin, glyph.xMin);
    metric.yMin = std::min(metric.yMin, glyph.yMin);
    metric.MinLeftSideBearing = std::min(metric.MinLeftSideBearing, glyph.MinLeftSideBearing);
    metric.MinRightSideBearing = std::min(metric.MinRightSideBearing, glyph.MinRightSideBearing);
    metric.xMax = std::max(metric.xMax, glyph.xMax);
    metric.yMax = std::max(metric.yMax, glyph.yMax);
    metric.NumberOfSimpleContours = std::max(metric.NumberOfSimpleContours, glyph.NumberOfSimpleContours);
    metric.NumberOfSimplePoints = std::max(metric.NumberOfSimplePoints, glyph.NumberOfSimplePoints);
    metric.NumberOfCompositeContours =
        std::max(metric.NumberOfCompositeContours, glyph.NumberOfCompositeContours);
    metric.NumberOfCompositePoints = std::max(metric.NumberOfCompositePoints, glyph.NumberOfCompositePoints);
    metric.NumberOfComponentElements =
        std::max(metric.NumberOfComponentElements, glyph.NumberOfComponentElements);
    metric.ComponentDepth = std::max(metric.ComponentDepth, glyph.ComponentDepth);
    metric.InstructionSize = std::max(metric.InstructionSize, glyph.InstructionSize);
    metric.AdvanceWidthMax = std::max(metric.AdvanceWidthMax, glyph.AdvanceWidthMax);
    metric.xMaxExtent = std::max(metric.xMaxExtent, glyph.xMaxExtent);
  }
  metric.xAvgCharWidth = average;
}

void TTrueTypeSfntWrapper::ComputeAscentDescentFromGlyphBoundingBox(double& ascent, double& descent) const {
  ascent = descent = 0;
  TFontRect box;
  // Without glyph data or a box both results stay 0, which ValidateTables takes as a sign to use
  // its fallbacks.
  if (glyf_.GlyphData().empty() || !glyf_.GetMaxBBox(box) || glyf_.GlyphCount == 0) return;
  if (box.Top < box.Bottom) return;  // no glyph with an outline
  ascent = std::abs(box.Top);
  descent = -std::abs(box.Bottom);
}

void TTrueTypeSfntWrapper::MakeGlyphsSound() {
  // Each glyph is one whole glyph inside glyf, at an offset of a multiple of 4, that engines read: a
  // glyph loca places past glyf's end, or one of noise, becomes empty; what loca adds past a glyph's
  // own bytes goes; broken flags and components are rewritten.
  if (loca_.OffsetCount() <= 1) return;
  // loca holds one offset more than there are glyphs, the last one marking the end of the data.
  const int32_t count = loca_.OffsetCount() - 1;
  std::vector<std::vector<uint8_t>> glyphs;
  // SoundGlyphs supplies the bytes for each glyph and reports whether a rebuild is due; the loop
  // below only looks for further reasons in loca.
  bool rebuild = glyf_.SoundGlyphs(count, glyphs);
  const uint32_t size = uint32_t(glyf_.GlyphData().size());
  for (int32_t i = 0; i < count && !rebuild; ++i) {
    const uint32_t start = loca_.GetOffset(i), end = loca_.GetOffset(i + 1);
    const uint32_t length = end >= start ? end - start : 0;
    // Up to 3 bytes of padding are accepted: a 13-byte glyph may fill a slot of 16, but one of 17
    // forces a rebuild.
    rebuild = start % 4 != 0 || end > size || length > glyphs[size_t(i)].size() + 3;
  }
  if (!rebuild) return;
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets(size_t(count) + 1, 0);
  for (int32_t i = 0; i < count; ++i) {
    offsets[size_t(i)] = uint32_t(data.size());
    data.insert(data.end(), glyphs[size_t(i)].begin(), glyphs[size_t(i)].end());
    // Pads to the next multiple of 4, so 13 bytes become 16. An empty glyph adds nothing, and its
    // offset equals the next one, which is how loca marks it.
    data.resize((data.size() + 3) / 4 * 4, 0);
  }
  offsets.back() = uint32_t(data.size());
  // Offsets and data are replaced together, since the new offsets fit only the new data.
  loca_.Offsets() = std::move(offsets);
  glyf_.LoadGlyphDataFromBytes(std::move(data));
}

// The order of the steps matters: glyphs are repaired before they are measured, the measurements
// feed maxp, head and hhea, and OS/2 reads the head and hhea values set just before it. The hhea
// ascender and descender are written three times, the first two as inputs for later steps.
void TTrueTypeSfntWrapper::ValidateTables(TFontStyles styles) {
  const bool bold = styles.Contains(fsBold), italic = styles.Contains(fsItalic);
  // A digital signature covers the font's bytes, which the steps below change, so it would no
  // longer match.
  RemoveTable(SfntTag("DSIG"));
  RemoveTable(SfntTag("PCLT"));
  // Runs backwards so that removing an entry does not shift those still to be visited.
  for (size_t i = tables_.size(); i-- > 0;) {
    auto* unknown = dynamic_cast<TttUnknownTable*>(tables_[i]);
    // cff_ also derives from TttUnknownTable, so the cast finds it and it has to be exempted by
    // address.
    if (unknown && unknown != &cff_ && unknown->Data().empty()) RemoveTable(unknown->TableTag());
  }
  glyf_.CalcLocaValues();
  const bool trueType = outlineType_ == otfTrueType;
  // Has to precede GetFontMetricParams, so that the maxima and boxes describe the glyphs that will
  // be saved.
  if (trueType) MakeGlyphsSound();
  TttGlyphMetric metric;
  if (trueType) {
    GetFontMetricParams(metric);
    maxp_.MaxContours = metric.NumberOfSimpleContours;
    maxp_.MaxPoints = metric.NumberOfSimplePoints;
    maxp_.MaxCompositePoints = metric.NumberOfCompositePoints;
    maxp_.MaxCompositeContours = metric.NumberOfCompositeContours;
    maxp_.MaxComponentElements = metric.NumberOfComponentElements;
    maxp_.MaxComponentDepth = metric.ComponentDepth;
    maxp_.MaxSizeOfInstructions = metric.InstructionSize;
  }
  // head
  if (head_.Version == 0) head_.Version = 0x00010000;
  // The flag announces advance widths that do not scale linearly, and it stays only if both LTSH
  // and hdmx are present.
  if (!FindTable(SfntTag("LTSH")) || !FindTable(SfntTag("hdmx"))) head_.Flags.Exclude(hfAdvanceWidths);
  if (trueType) {
    head_.XMin = int16_t(metric.xMin);
    head_.XMax = int16_t(metric.xMax);
    head_.YMin = int16_t(metric.yMin);
    head_.YMax = int16_t(metric.yMax);
  }
  head_.MacStyles = {};
  if (bold) head_.MacStyles.Include(msBold);
  if (italic) head_.MacStyles.Include(msItalic);
  if (head_.CreationDate == 0) head_.CreationDate = FontNow();
  head_.ModificationDate = FontNow();
  // hhea, first pass
  hhea_.Version = 0x00010000;
  // Saves the incoming Windows metrics in hhea before they are recomputed below; the ratio r1 is
  // taken from them.
  hhea_.Ascender = os2_.usWinAscent;
  hhea_.Descender = -os2_.usWinDescent;
  hhea_.LineGap = 0;
  if (trueType) {
    hhea_.AdvanceWidthMax = metric.AdvanceWidthMax;
    hhea_.MinLeftSideBearing = metric.MinLeftSideBearing;
    hhea_.MinRightSideBearing = metric.MinRightSideBearing;
    hhea_.XMaxExtent = metric.xMaxExtent;
  }
  // OS/2
  os2_.Version = 2;
  double ascent = 0, descent = 0;
  ComputeAscentDescentFromGlyphBoundingBox(ascent, descent);
  // A box reaching 5000 units or more either way is ignored and the earlier values stay. A result
  // of 0, as without glyph data, is stored and leads into the fallback.
  if (std::abs(ascent) < 5000 && std::abs(descent) < 5000) {
    os2_.usWinAscent = std::abs(int32_t(ascent));
    os2_.usWinDescent = std::abs(int32_t(descent));
  }
  if (os2_.usWinAscent == 0 || os2_.usWinDescent == 0) {
    // The ascent's share of the total height shows whether a pair is plausible. With no glyph data
    // and incoming metrics of 1900 and 500, r1 is about 0.79 and both values return; if neither
    // ratio fits, 1854 and 434 are used.
    const double r1 = hhea_.Descender != 0 ? std::abs(hhea_.Ascender) /
                                                 double(std::abs(hhea_.Ascender) + std::abs(hhea_.Descender))
                                           : 0;
    const double r2 =
        head_.YMin != 0 ? std::abs(head_.YMax) / double(std::abs(head_.YMax) + std::abs(head_.YMin)) : 0;
    int32_t newAscent = 1854, newDescent = 434;
    if (r1 > 0.5 && r1 < 0.9) {
      newAscent = hhea_.Ascender;
      // Negative here, as hhea holds it; the std::abs below turns it into the positive form of
      // usWinDescent.
      newDescent = hhea_.Descender;
    } else if (r2 > 0.5 && r2 < 0.9) {
      newAscent = head_.YMax;
      newDescent = -head_.YMin;
    }
    // Only the value that is 0 is replaced; the other keeps its result from the glyph box.
    if (os2_.usWinAscent == 0) os2_.usWinAscent = newAscent;
    if (os2_.usWinDescent == 0) os2_.usWinDescent = newDescent;
    os2_.usWinAscent = std::abs(os2_.usWinAscent);
    os2_.usWinDescent = std::abs(os2_.usWinDescent);
  }
  // Only a zero typographic value is filled: from the Windows metric, then hhea, then a constant.
  if (os2_.sTypoAscender == 0)
    os2_.sTypoAscender = os2_.usWinAscent ? os2_.usWinAscent : hhea_.Ascender ? hhea_.Ascender : 700;
  if (os2_.sTypoDescender == 0)
    os2_.sTypoDescender = os2_.usWinDescent ? -os2_.usWinDescent : hhea_.Descender ? hhea_.Descender : -300;
  if (os2_.sTypoAscender < 0) os2_.sTypoAscender = 1;
  if (os2_.sTypoDescender > 0) os2_.sTypoDescender = -1;
  // An interim value; the last hhea step replaces the ascender and falls back on this descender if
  // usWinDescent is 0.
  hhea_.Ascender = os2_.sTypoAscender;
  hhea_.Descender = os2_.sTypoDescender;
  uint32_t ranges[4] = {};
  for (int32_t row = 1; row <= kUnicodeRangeCount; ++row) {
    const TUnicodeRange& range = GetUnicodeRange(row);
    bool mapped = false;
    // One cmap subtable with a character in the range is enough, so the search ends at the first
    // match.
    for (int32_t i = 0; i < cmap_.Count() && !mapped; ++i)
      mapped = cmap_.GetItem(i).ExistsCharCodeInRange(int32_t(range.First), int32_t(range.Last));
    if (mapped) ranges[range.Bit / 32] |= 1u << (range.Bit % 32);
  }
  // Bits 48, 49, 50 and 59 each bring bit 51 with them. All lie in the second word, hence the
  // shift by 32: bit 59 is tested as bit 27, and bit 51 is set as bit 19.
  if (ranges[1] & ((1u << (48 - 32)) | (1u << (49 - 32)) | (1u << (50 - 32)) | (1u << (59 - 32))))
    ranges[1] |= 1u << (51 - 32);
  os2_.ulUnicodeRange1 = ranges[0];
  os2_.ulUnicodeRange2 = ranges[1];
  os2_.ulUnicodeRange3 = ranges[2];
  os2_.ulUnicodeRange4 = ranges[3];
  int32_t first = 0, last = 0xFFFF;
  cmap_.CalcFirstAndLastChar(first, last);
  os2_.usFirstCharIndex = first;
  os2_.usLastCharIndex = last;
  // Declares bit 0 alone, Latin 1, whatever cmap contains.
  os2_.ulCodePageRange1 = 1;
  os2_.ulCodePageRange2 = 0;
  if (os2_.usBreakChar == 0) os2_.usBreakChar = 32;
  if (int32_t(post_.IsFixedPitch) > 0) os2_.XAvgCharWidth = hhea_.AdvanceWidthMax;
  // Overrides the fixed-pitch value for TrueType outlines, so the line above has a lasting effect
  // for PostScript outlines only.
  if (trueType) os2_.XAvgCharWidth = metric.xAvgCharWidth;
  // Weights round to the nearest hundred, halves upwards: 349 becomes 300 and 350 becomes 400.
  // Values outside 100 to 900 become 400.
  if (os2_.usWeightClass < 100 || os2_.usWeightClass > 900)
    os2_.usWeightClass = 400;
  else
    os2_.usWeightClass = (os2_.usWeightClass + 50) / 100 * 100;
  if (os2_.usWidthClass < 1 || os2_.usWidthClass > 9) os2_.usWidthClass = 4;
  // 0x20 is bold, 0x01 italic and 0x40 regular. Regular excludes the other two, so either style
  // clears it and it is set only when both are absent. These bits must agree with MacStyles in
  // head.
  if (bold) {
    os2_.fsSelection = (os2_.fsSelection | 0x20) & ~0x40;
  } else {
    os2_.fsSelection &= ~0x20;
  }
  if (italic) {
    os2_.fsSelection = (os2_.fsSelection | 0x01) & ~0x40;
  } else {
    os2_.fsSelection &= ~0x01;
  }
  if (!bold && !italic) os2_.fsSelection |= 0x40;
  const double upm = head_.UnitsPerEm;
  // Fills only fields that are 0, so values from the font survive. With an em of 2048 the sizes
  // become 205, the strikeout position 410 and its thickness 102.
  auto fill = [](int32_t& field, double value) {
    if (field == 0) field = int32_t(std::nearbyint(value));
  };
  fill(os2_.ySubscriptXSize, upm / 10);
  fill(os2_.ySubscriptYSize, upm / 10);
  fill(os2_.ySuperscriptXSize, upm / 10);
  fill(os2_.ySuperscriptYSize, upm / 10);
  fill(os2_.yStrikeoutPosition, upm / 5);
  fill(os2_.yStrikeoutSize, upm / 20);
  // post
  if (post_.Version != 0x00010000 && post_.Version != 0x00020000 && post_.Version != 0x00030000)
    post_.Version = 0x00010000;
  // name
  name_.SortByPlatformEncodingLanguageNameID();
  const std::string version = "Version " + std::to_string((head_.FontRevision >> 16) & 0xFF) + "." +
                              std::to_string(head_.FontRevision & 0xFF);
  // Writes the version string once for each platform and encoding that cmap uses, so the name
  // records match the character maps.
  for (int32_t i = 0; i < cmap_.Count(); ++i) {
    name_.SelectPlatformAndEncoding(cmap_.GetItem(i).PlatformID, cmap_.GetItem(i).EncodingID);
    name_.SetByIndex(ntVersionString, version);
  }
  // Tables kept as read that the file cut short, and a kern table whose subtables run past its end,
  // would make the font unreadable: they go.
  for (size_t i = tables_.size(); i-- > 0;) {
    auto* unknown = dynamic_cast<TttUnknownTable*>(tables_[i]);
    // The CFF program is exempt, since removing it would take away the outlines.
    if (!unknown || unknown == &cff_) continue;
    if (unknown->Truncated || (unknown->TableTag() == SfntTag("kern") && !KernTableIsSound(unknown->Data())))
      RemoveTable(unknown->TableTag());
  }
  // hhea, final
  hhea_.Ascender = os2_.usWinAscent;
  // The final hhea descender mirrors the Windows descent. If that is 0, the copy goes the other
  // way, and a descender of -300 gives a usWinDescent of 300.
  if (os2_.usWinDescent != 0)
    hhea_.Descender = -os2_.usWinDescent;
  else if (hhea_.Descender < 0)
    os2_.usWinDescent = -hhea_.Descender;
  // post names
  while (post_.GlyphCount() < maxp_.NumGlyphs)
    post_.AddGlyphName("G" + std::to_string(post_.GlyphCount()));
}
