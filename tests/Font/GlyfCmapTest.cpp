// Glyph data and cmap subtables: the coding rules, the edits the library makes itself, and damaged
// input.
#include <gtest/gtest.h>

#include "Libraries/Font/TTFCMap.h"
#include "Libraries/Font/TTFGlyf.h"
#include "support/TestSupport.h"

namespace {

// A glyf block with loca for the given glyphs, each padded to 4 bytes.
struct TGlyphTable {
  explicit TGlyphTable(const std::vector<std::vector<uint8_t>>& glyphs) {
    loca.OffsetType = otLong;
    loca.SetOffsetCount(int32_t(glyphs.size()) + 1);
    std::vector<uint8_t> data;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      loca.SetOffset(int32_t(i), uint32_t(data.size()));
      data.insert(data.end(), glyphs[i].begin(), glyphs[i].end());
      data.resize((data.size() + 3) / 4 * 4);
    }
    loca.SetOffset(int32_t(glyphs.size()), uint32_t(data.size()));
    glyf.Loca = &loca;
    glyf.GlyphCount = int32_t(glyphs.size());
    glyf.LoadGlyphDataFromBytes(data);
  }
  TttLoca loca;
  TttGlyf glyf;
};

std::vector<uint8_t> Composite(std::initializer_list<int> components) {
  std::vector<uint8_t> bytes = ByteList({0xFF, 0xFF, 0, 0, 0, 0, 0, 10, 0, 10});
  const size_t count = components.size();
  size_t i = 0;
  for (int glyph : components) {
    const int flags = 0x0002 | (++i < count ? 0x0020 : 0);
    for (int b : {0, flags, 0, glyph, 1, 2})
      bytes.push_back(uint8_t(b));
  }
  return bytes;
}

// Two contours: (10,0) on, (20,0) off; then (120,0) on. Deltas 10, 10, 100.
const std::vector<uint8_t> kTwoContours =
    ByteList({0, 2, 0, 10, 0, 0, 0, 120, 0, 0, 0, 1, 0, 2, 0, 0, 0x33, 0x32, 0x33, 10, 10, 100});

}  // namespace

TEST(GlyfTest, SimpleGlyphsKeepPositionsAcrossContoursAndWriteBackTheSameBytes) {
  TSimpleGlyphData glyph;
  ASSERT_TRUE(glyph.LoadFromGlyphData(kTwoContours));
  EXPECT_EQ(glyph.GlyphLength(), kTwoContours.size());
  ASSERT_EQ(glyph.ContourCount(), 2);
  EXPECT_EQ(glyph.GetItem(0).GetItem(1).xCoord, 20);
  EXPECT_EQ(glyph.GetItem(0).GetItem(1).Flag, 0);
  EXPECT_EQ(glyph.GetItem(1).GetItem(0).xCoord, 120);
  EXPECT_EQ(glyph.SaveToBytes(), kTwoContours);
  EXPECT_EQ(glyph.GetSize(), kTwoContours.size());
  EXPECT_FALSE(glyph.IsSpace());
}

TEST(GlyfTest, FlagRepeatsAndDamagedGlyphs) {
  // Flag 0x09 repeated twice: three on-curve points with int16 deltas.
  const auto repeated =
      ByteList({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 9, 2, 0, 1, 0, 1, 0, 1, 0, 2, 0, 2, 0, 2});
  TSimpleGlyphData glyph;
  ASSERT_TRUE(glyph.LoadFromGlyphData(repeated));
  EXPECT_EQ(glyph.PointCount(), 3);
  EXPECT_EQ(glyph.GetItem(0).GetItem(2).xCoord, 3);
  EXPECT_EQ(glyph.GetItem(0).GetItem(2).yCoord, 6);

  // Decreasing end points, a cut-off glyph and contour counts 0 and -2 give empty glyphs.
  const auto decreasing = ByteList({0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 0, 1, 1, 1, 1});
  std::vector<uint8_t> cut = kTwoContours;
  cut.resize(cut.size() - 2);
  TGlyphTable table({decreasing, cut, ByteList({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                     ByteList({0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0}), ByteList({0, 1, 0, 0})});
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(table.glyf.CreateGlyphData(i)->GlyphType(), gtEmptyGlyph) << i;
    TttGlyphMetric metric;
    EXPECT_FALSE(table.glyf.GetGlyphMetrics(i, metric)) << i;
  }
}

TEST(GlyfTest, ManyEqualFlagsGoInRunsOf256) {
  TSimpleGlyphData glyph;
  glyph.SetNumberOfContours(1);
  glyph.GetItem(0).SetPointCount(300);
  for (int i = 0; i < 300; ++i)
    glyph.GetItem(0).SetItem(i, {1, 0, 0});
  const auto bytes = glyph.SaveToBytes();
  // Header, one end point, the instruction length, then 0x39 with 255 repeats and 0x39 with 43.
  EXPECT_EQ(bytes.size(), 10 + 2 + 2 + 4u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 14, bytes.end()), ByteList({0x39, 255, 0x39, 43}));
}

TEST(GlyfTest, CompositeScalesAndSignedOffsets) {
  const auto bytes = ByteList({0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 5, 0xFF, 5, 0x20, 0});
  TCompositeGlyphList composite;
  ASSERT_TRUE(composite.LoadFromGlyphData(bytes));
  ASSERT_EQ(composite.Count(), 1);
  EXPECT_EQ(composite.GetItem(0).XOffset, -1);
  EXPECT_EQ(composite.GetItem(0).YOffset, 5);
  EXPECT_EQ(composite.GetItem(0).Scale, 0.5);
  EXPECT_EQ(composite.SaveToBytes(), bytes);
  composite.Components()[0].XOffset = -300;
  const auto words = composite.SaveToBytes();
  EXPECT_EQ(words[11], 0x0B);
  EXPECT_EQ(words.size(), bytes.size() + 2);
}

TEST(GlyfTest, CompositeLoopsEndAtTheDepthLimit) {
  // Glyph 1 uses glyph 2, which uses glyph 1 and the simple glyph 0; glyph 3 uses itself.
  TGlyphTable table({kTwoContours, Composite({2}), Composite({1, 0}), Composite({3})});
  TttGlyphMetric metric;
  ASSERT_TRUE(table.glyf.GetGlyphMetrics(1, metric));
  EXPECT_EQ(metric.NumberOfCompositeContours, 2);
  EXPECT_EQ(metric.NumberOfComponentElements, 1);
  EXPECT_EQ(metric.ComponentDepth, 2);
  ASSERT_TRUE(table.glyf.GetGlyphMetrics(3, metric));
  EXPECT_EQ(metric.ComponentDepth, 1);
  EXPECT_FALSE(table.glyf.EqualContours(3, table.glyf, 1));
  EXPECT_FALSE(table.glyf.EqualContours(3, table.glyf, 3));
  EXPECT_TRUE(table.glyf.SimilarContours(0, table.glyf, 0));
}

// Sixteen levels of composites, each using the level below eight times: the depth bound holds, but
// the components of one glyph multiply to 8^16. Adding up or comparing one glyph visits at most
// kMaxComponentVisits components, and a walk over the font stops following components once the font's
// work is spent.
TEST(GlyfTest, CompositesThatMultiplyStopAtTheVisitAndFontBudgets) {
  std::vector<std::vector<uint8_t>> glyphs = {kTwoContours};
  for (int level = 1; level <= 16; ++level)
    glyphs.push_back(
        Composite({level - 1, level - 1, level - 1, level - 1, level - 1, level - 1, level - 1, level - 1}));
  for (int i = 0; i < 300; ++i)
    glyphs.push_back(Composite({15}));
  TGlyphTable table(glyphs);
  TttGlyphMetric metric;
  ASSERT_TRUE(table.glyf.GetGlyphMetrics(16, metric));
  // Two contours per visit of glyph 0, within the visits of one glyph.
  EXPECT_GT(metric.NumberOfCompositeContours, 2 * kMaxComponentVisits / 2);
  EXPECT_LE(metric.NumberOfCompositeContours, 2 * kMaxComponentVisits);
  EXPECT_LE(metric.ComponentDepth, kMaxComponentDepth + 1);
  // Equal down to the leaves, but past the visits of one comparison: counted as different.
  EXPECT_TRUE(table.glyf.EqualContours(2, table.glyf, 2));
  EXPECT_FALSE(table.glyf.EqualContours(16, table.glyf, 16));
  EXPECT_FALSE(table.glyf.SimilarContours(16, table.glyf, 16));

  // One budget for the whole walk: the last glyphs that use the multiplying glyph add up nothing.
  TComponentBudget budget = table.glyf.ComponentBudget();
  int32_t followed = 0;
  for (int32_t i = 17; i < table.glyf.GlyphCount; ++i) {
    ASSERT_TRUE(table.glyf.GetGlyphMetrics(i, metric, budget));
    followed += metric.NumberOfCompositeContours > 0 ? 1 : 0;
  }
  EXPECT_GT(followed, 0);
  EXPECT_LT(followed, 300);
}

TEST(GlyfTest, ResortLaysGlyphsOutInOrder) {
  TGlyphTable table({kTwoContours, Composite({0}), kTwoContours});
  // Store glyph 2 first, then 0, then 1 (24, 24 and 16 bytes).
  auto& data = table.glyf.GlyphData();
  ASSERT_EQ(data.size(), 64u);
  std::vector<uint8_t> shuffled(data.begin() + 40, data.end());
  shuffled.insert(shuffled.end(), data.begin(), data.begin() + 40);
  table.loca.Offsets() = {24, 48, 0, 24};
  table.glyf.LoadGlyphDataFromBytes(shuffled);
  table.glyf.ResortGlyphTable();
  EXPECT_EQ(table.loca.GetOffset(0), 0u);
  EXPECT_TRUE(table.loca.IsWellOrdered());
  EXPECT_EQ(table.loca.GetOffset(3), table.glyf.GlyphData().size());
  EXPECT_EQ(table.glyf.CreateGlyphData(1)->GlyphType(), gtCompositeGlyph);
  EXPECT_TRUE(table.glyf.CompareGlyphsBinary(0, table.glyf, 2));
}

TEST(CmapTest, Format4ReadsSegmentsAndRebuildsThemCompactly) {
  TCMapItemFormat4 map;
  TCMapItemFormat4Segment delta;
  delta.StartCode = 0x20;
  delta.EndCode = 0x7E;
  delta.Delta = 0xFFE3;
  map.AddSegment(delta);
  TCMapItemFormat4Segment ids;
  ids.StartCode = 0x100;
  ids.EndCode = 0x102;
  ids.Delta = 2;
  ids.GlyphIds = {5, 0, 7};
  map.AddSegment(ids);
  EXPECT_EQ(map.CharacterCodeToGlyphIndex(0x41), 0x24);
  EXPECT_EQ(map.CharacterCodeToGlyphIndex(0x100), 7);
  EXPECT_EQ(map.CharacterCodeToGlyphIndex(0x101), 0);
  EXPECT_EQ(map.CharacterCodeToGlyphIndex(0x102), 9);
  EXPECT_EQ(map.CharacterCodeToGlyphIndex(0x10000), -1);
  EXPECT_EQ(map.CharacterCodeToGlyphIndex(-5), 0);

  std::vector<uint8_t> bytes;
  TSfntWriter writer(bytes);
  map.SaveToStream(writer);
  TSfntReader reader(bytes);
  EXPECT_EQ(reader.U16(), 4);
  EXPECT_EQ(reader.U16(), bytes.size());
  reader.U16();
  // The delta run, the arrays of 0x100 and 0x102 (0x101 maps to nothing) and the terminator.
  EXPECT_EQ(reader.U16(), 2 * 4);
  TCMapItemFormat4 read;
  reader.Seek(2);
  read.LoadFromStream(reader);
  for (int code : {0x20, 0x41, 0x7E, 0x100, 0x101, 0x102, 0x103})
    EXPECT_EQ(read.CharacterCodeToGlyphIndex(code), map.CharacterCodeToGlyphIndex(code)) << code;
}

// A damaged subtable whose segments overlap: the first segment that holds a code maps it, and the
// others are cut to what is left, so a font repeating full-range segments costs no more than one.
TEST(CmapTest, Format4OverlappingSegmentsAreCutToWhatNoEarlierOneHolds) {
  struct TRaw {
    uint16_t Start, End, Delta;
    bool Ids;
  };
  std::vector<TRaw> raw = {{0x41, 0x43, 0, true}, {0x100, 0x1FF, 3, false}};
  for (int i = 0; i < 200; ++i)
    raw.push_back({0, 0xFFFE, 5, false});
  raw.push_back({0xFFFF, 0xFFFF, 1, false});
  raw.push_back({0x30, 0x39, 9, false});  // after the terminator: never read
  const uint16_t segCount = uint16_t(raw.size());
  std::vector<uint8_t> bytes;
  TSfntWriter writer(bytes);
  for (uint32_t v : {4u, 0u, 0u, 2u * segCount, 0u, 0u, 0u})
    writer.U16(v);
  for (const TRaw& r : raw)
    writer.U16(r.End);
  writer.U16(0);
  for (const TRaw& r : raw)
    writer.U16(r.Start);
  for (const TRaw& r : raw)
    writer.U16(r.Delta);
  for (size_t k = 0; k < raw.size(); ++k)
    writer.U16(raw[k].Ids ? uint32_t(2 * (segCount - k)) : 0u);
  for (uint32_t id : {10u, 11u, 12u})
    writer.U16(id);
  TSfntReader reader(bytes);
  reader.Seek(2);
  TCMapItemFormat4 map;
  map.LoadFromStream(reader);
  EXPECT_EQ(map.NumCharcodes(), 0xFFFF);
  const std::pair<int, int> expected[] = {{0x41, 10},     {0x43, 12},     {0x44, 0x49},
                                          {0x20, 0x25},   {0x100, 0x103}, {0x1FF, 0x202},
                                          {0x200, 0x205}, {0x35, 0x3A},   {0xFFFE, 3}};
  for (const auto& [code, glyph] : expected)
    EXPECT_EQ(map.CharacterCodeToGlyphIndex(code), glyph) << code;
  // Written back and read again, every code keeps its glyph.
  std::vector<uint8_t> written;
  TSfntWriter out(written);
  map.SaveToStream(out);
  TSfntReader again(written);
  again.Seek(2);
  TCMapItemFormat4 read;
  read.LoadFromStream(again);
  for (const auto& [code, glyph] : expected)
    EXPECT_EQ(read.CharacterCodeToGlyphIndex(code), glyph) << code;
}

TEST(CmapTest, Format4EditsMergeNeighbours) {
  TCMapItemFormat4 map;
  map.AddCharCode(0x41, 10);
  map.AddCharCode(0x43, 12);
  map.AddCharCode(0x42, 11);
  ASSERT_EQ(map.Count(), 1);
  EXPECT_EQ(map.Segment(0).StartCode, 0x41);
  EXPECT_EQ(map.Segment(0).EndCode, 0x43);
  EXPECT_EQ(map.NumCharcodes(), 3);
  // 95 codes with consecutive glyphs built one by one end in one delta segment plus the terminator.
  TCMapItemFormat4 run;
  for (int code = 0x20; code <= 0x7E; ++code)
    run.AddCharCode(uint16_t(code), uint16_t(code - 29));
  std::vector<uint8_t> bytes;
  TSfntWriter writer(bytes);
  run.SaveToStream(writer);
  EXPECT_EQ(bytes.size(), 32u);
  EXPECT_EQ(run.Count(), 2);
}

TEST(CmapTest, TableReadsRecordsAndRejectsUnknownFormats) {
  TttCmap cmap;
  TCharCodeGlyphIndexList list;
  for (const auto& [code, glyph] :
       std::vector<std::pair<int, int>>{{32, 3}, {65, 36}, {8364, 100}, {-1, 0}, {70000, 5}})
    list.Add(code, glyph, 0);
  cmap.Add_1_0_Map(list);
  cmap.Add_3_1_Map(list);
  EXPECT_EQ(cmap.GetGlyphIndex(219), 100);  // only the Macintosh subtable maps it
  const auto bytes = cmap.SaveToBytes();
  TttCmap read;
  read.LoadFromBytes(bytes);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.FindCmap(1, 0)->CharacterCodeToGlyphIndex(65), 36);
  EXPECT_EQ(read.FindCmap(1, 0)->CharacterCodeToGlyphIndex(0), 0);
  EXPECT_EQ(read.FindCmap(3, 1)->CharacterCodeToGlyphIndex(8364), 100);

  std::vector<uint8_t> unknown = ByteList({0, 0,  0, 2, 0, 3,  0, 1, 0, 0,  0, 20, 0, 3, 0, 1, 0, 0,
                                           0, 32, 0, 6, 0, 10, 0, 0, 0, 65, 0, 1,  0, 9, 0, 5, 0, 0});
  TttCmap strict;
  try {
    strict.LoadFromBytes(unknown);
    FAIL();
  } catch (const ESfntError& e) {
    EXPECT_STREQ(e.what(), "Unbekannte CMAP Tabelle (Formatnummer: 5)");
  }
  TttCmap lenient;
  lenient.IgnoreErrors = true;
  lenient.LoadFromBytes(unknown);
  // Only the unknown subtable is passed over; the format 6 one still maps.
  ASSERT_EQ(lenient.Count(), 1);
  EXPECT_EQ(lenient.GetItem(0).FormatType(), cftFormat6);

  // A thousand records that all name one subtable: no more than a font could need are read.
  std::vector<uint8_t> many;
  TSfntWriter writer(many);
  writer.U16(0);
  writer.U16(1000);
  for (uint32_t i = 0; i < 1000; ++i) {
    writer.U16(3);
    writer.U16(i);
    writer.U32(4 + 8 * 1000);
  }
  for (uint32_t v : {6u, 12u, 0u, 65u, 1u, 36u})
    writer.U16(v);
  TttCmap capped;
  capped.LoadFromBytes(many);
  EXPECT_EQ(capped.Count(), 64);
  EXPECT_EQ(capped.FindCmap(3, 0)->CharacterCodeToGlyphIndex(65), 36);
}

TEST(CmapTest, LongFormatsAndTheSubsetterLookup) {
  TCMapItemFormat12 groups;
  groups.Groups = {{0x1F600, 0x1F64F, 200}};
  EXPECT_EQ(groups.CharacterCodeToGlyphIndex(0x1F601), 201);
  std::vector<uint8_t> bytes;
  TSfntWriter writer(bytes);
  groups.SaveToStream(writer);
  TCMapItemFormat12 read;
  TSfntReader reader(bytes);
  reader.Seek(2);
  read.LoadFromStream(reader);
  EXPECT_EQ(read.CharacterCodeToGlyphIndex(0x1F64F), 279);

  TCMapItemFormat4 symbol;
  symbol.AddCharCode(0xF041, 7);
  EXPECT_EQ(LookupGlyphIndex(&symbol, 0x41, false, true), 7);
  EXPECT_EQ(LookupGlyphIndex(&symbol, 0x41, false, false), -1);
  EXPECT_EQ(LookupGlyphIndex(nullptr, 0x41, false, false), 0);
  TCMapItemFormat0 mac;
  mac.SetGlyphIndex(9, 128);  // MacRoman 128 is WinAnsi 196 (A dieresis)
  EXPECT_EQ(LookupGlyphIndex(&mac, 196, true, false), 9);
  EXPECT_EQ(LookupGlyphIndex(&mac, 0x100, true, false), 0);
}
