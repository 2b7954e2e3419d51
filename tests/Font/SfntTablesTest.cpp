// The table classes read and written field by field, on small hand-made tables.
#include <gtest/gtest.h>

#include "Common/WorkTally.h"
#include "Libraries/Font/FontUtils.h"
#include "Libraries/Font/TTFCMap.h"
#include "Libraries/Font/TTFGlyf.h"
#include "Libraries/Font/TTFName.h"
#include "Libraries/Font/TTFOS2.h"
#include "support/TestSupport.h"

namespace {

std::vector<uint8_t> HeadBytes(uint16_t flags, uint16_t macStyle, int16_t direction) {
  std::vector<uint8_t> bytes;
  TSfntWriter w(bytes);
  w.U32(0x00010000);
  w.U32(0x00020000);
  w.U32(0x12345678);
  w.U32(0x5F0F3CF5);
  w.U16(flags);
  w.U16(2048);
  w.I64(0);
  w.I64(3600);
  for (int v : {-10, -20, 30, 40})
    w.I16(v);
  w.U16(macStyle);
  w.U16(9);
  w.I16(direction);
  w.I16(1);
  w.I16(0);
  return bytes;
}

// A name table whose count records (name IDs 0, 1, ...) all point at one UTF-16 string of length
// bytes.
std::vector<uint8_t> NamesOfOneString(uint16_t count, uint16_t length) {
  std::vector<uint8_t> bytes;
  TSfntWriter w(bytes);
  w.U16(0);
  w.U16(count);
  w.U16(6 + 12 * uint32_t(count));
  for (uint16_t i = 0; i < count; ++i)
    for (uint32_t field : {3u, 1u, 0x409u, uint32_t(i), uint32_t(length), 0u})
      w.U16(field);
  for (uint16_t i = 0; i < length / 2; ++i)
    w.U16('A' + i % 26);
  return bytes;
}

}  // namespace

TEST(SfntTablesTest, HeadKeepsItsBitsAndWritesTheFixedFields) {
  TttHead head;
  head.LoadFromBytes(HeadBytes(0x380B, 0x0041, -1));
  EXPECT_EQ(head.Flags, TTrueTypeHeaderFlags({hfBaseLine, hfSideBearing, hfForcePPEM, hfLossless, hfConverted,
                                              hfClearTypeOptimized}));
  EXPECT_EQ(head.MacStyles, TMacStyles({msBold, msExtended}));
  EXPECT_EQ(head.FontDirectionHint, fdhRightToLeft);
  EXPECT_EQ(head.OffsetType, otLong);
  EXPECT_EQ(head.CreationDate, 0);
  EXPECT_EQ(head.ModificationDate, 3600);
  std::vector<uint8_t> expected = HeadBytes(0x380B, 0x0041, 2);
  for (size_t i = 8; i < 12; ++i)
    expected[i] = 0;  // the font writer fills in the adjustment
  EXPECT_EQ(head.SaveToBytes(), expected);

  head.UnitsPerEm = 8;
  head.SaveToBytes();
  EXPECT_EQ(head.UnitsPerEm, 16);
}

TEST(SfntTablesTest, DamagedHeadsFailWithTheirTexts) {
  TttHead head;
  std::vector<uint8_t> bytes = HeadBytes(0, 0, 0);
  bytes.resize(40);
  try {
    head.LoadFromBytes(bytes);
    FAIL();
  } catch (const ESfntError& e) {
    EXPECT_STREQ(e.what(), "Ungültige Länge im TrueType Header (40 Bytes).");
  }
  bytes = HeadBytes(0, 0, 0);
  bytes[12] = 0;
  EXPECT_THROW(head.LoadFromBytes(bytes), ESfntError);
}

TEST(SfntTablesTest, ChecksumsPadTheLastWord) {
  EXPECT_EQ(SfntChecksum(ByteList({0, 0, 0, 1, 2})), 0x02000001u);
  EXPECT_EQ(SfntChecksum({}), 0u);
  EXPECT_EQ(SfntChecksum(ByteList({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2})), 1u);
}

TEST(SfntTablesTest, HmtxCollapsesTrailingWidthsAndReadsShortTables) {
  TttHmtx hmtx;
  hmtx.SetNumGlyphs(4);
  const uint16_t widths[] = {500, 600, 600, 600};
  for (int i = 0; i < 4; ++i)
    hmtx.SetMetric(i, {widths[i], int16_t(i)});
  EXPECT_EQ(hmtx.NumHorizontalMetrics(), 2);
  EXPECT_EQ(hmtx.SaveToBytes().size(), 12u);
  EXPECT_EQ(hmtx.GetMetric(10).lsb, 3);

  // Three long metrics, then left side bearings for glyphs 3 and 4 (16 bytes), or only glyph 3 (14).
  for (const auto& [length, lastLsb] : std::vector<std::pair<size_t, int>>{{16, 9}, {14, 0}}) {
    std::vector<uint8_t> bytes = ByteList({1, 0, 0, 1, 2, 0, 0, 2, 3, 0, 0, 3, 0, 7, 0, 9});
    bytes.resize(length);
    TttHmtx read;
    read.SetLoadParams(3, 5);
    read.LoadFromBytes(bytes);
    EXPECT_EQ(read.GetMetric(3).advanceWidth, 0x300);
    EXPECT_EQ(read.GetMetric(3).lsb, 7);
    EXPECT_EQ(read.GetMetric(4).lsb, lastLsb);
  }
  TttHmtx unset;
  EXPECT_THROW(unset.LoadFromBytes(ByteList({0, 1, 0, 1})), ESfntError);
}

TEST(SfntTablesTest, MaxpAndLocaFollowTheirVersions) {
  TttMaxp maxp;
  maxp.Initialize(otfPostscript);
  EXPECT_EQ(maxp.SaveToBytes().size(), 6u);
  std::vector<uint8_t> bytes = ByteList({0, 1, 0, 0, 0, 5});
  bytes.resize(32, 0);
  maxp.LoadFromBytes(bytes);
  EXPECT_EQ(maxp.NumGlyphs, 5);
  EXPECT_EQ(maxp.MaxComponentElements, 16);
  EXPECT_EQ(maxp.MaxFunctionDefs, 64);

  TttLoca loca;
  loca.OffsetType = otSmall;
  loca.SetOffsetCount(2);
  loca.LoadFromBytes(ByteList({0, 0x10, 0, 0x08}));
  EXPECT_EQ(loca.GetOffset(0), 32u);
  EXPECT_FALSE(loca.IsWellOrdered());
  EXPECT_EQ(loca.SaveToBytes(), ByteList({0, 0x10, 0, 0x08}));
}

TEST(SfntTablesTest, Os2EmbeddingRightsAndVersionSizes) {
  struct TCase {
    uint16_t fsType;
    TEmbeddingRights rights;
    uint16_t written;
  };
  for (const TCase& c :
       {TCase{0x0004, erPreviewAndPrintEmbedding, 0x0004}, TCase{0x0104, erNoSubsetting, 0x0100},
        TCase{0x0102, erRestrictedLicenseEmbedding, 0x0002}, TCase{0x0200, erInstallableEmbedding, 0}}) {
    std::vector<uint8_t> bytes(96, 0);
    bytes[1] = 3;
    bytes[8] = uint8_t(c.fsType >> 8);
    bytes[9] = uint8_t(c.fsType);
    TttOS_2 os2;
    os2.LoadFromBytes(bytes);
    EXPECT_EQ(os2.EmbeddingRights, c.rights) << c.fsType;
    const auto written = os2.SaveToBytes();
    EXPECT_EQ(written[8] << 8 | written[9], c.written) << c.fsType;
  }
  for (const auto& [version, size] :
       std::vector<std::pair<int, size_t>>{{0, 78}, {1, 86}, {3, 96}, {5, 100}}) {
    std::vector<uint8_t> bytes(100, 0xFF);
    bytes[0] = 0;
    bytes[1] = uint8_t(version);
    TttOS_2 os2;
    os2.LoadFromBytes(bytes);
    EXPECT_EQ(os2.XAvgCharWidth, -1);
    EXPECT_EQ(os2.usWinDescent, 65535);
    EXPECT_EQ(os2.SaveToBytes().size(), size) << version;
  }
  EXPECT_EQ(GetUnicodeRange(61).Bit, 59);
  EXPECT_EQ(GetUnicodeRange(11).First, 0x530u);
}

TEST(SfntTablesTest, NamesShareTheirBytesAndDropBlanks) {
  TttName name;
  name.SelectPlatformAndEncoding(3, 1);
  name.AddName(ntFamilyName, "Arial");
  name.AddName(ntFullFontName, "Arial Bold");
  name.AddName(ntDesigner, "   ");
  const auto bytes = name.SaveToBytes();
  EXPECT_EQ(name.Count(), 2);
  ASSERT_EQ(bytes.size(), 6 + 2 * 12 + 20u);
  // The family name's record points at offset 0 of the full name's bytes.
  EXPECT_EQ(bytes[6 + 11], 0);
  TttName read;
  read.LoadFromBytes(bytes);
  read.SelectPlatformAndEncoding(3, 1);
  EXPECT_EQ(read.FullFontName(), "Arial Bold");

  TttName german;
  german.SelectPlatformAndEncoding(3, 1);
  german.LanguageID = 1031;
  for (int id : {1, 2, 4})
    german.AddName(id, "Fett");
  TttName reread;
  reread.LoadFromBytes(german.SaveToBytes());
  EXPECT_TRUE(reread.ExistsEncoding(3, 1));
  EXPECT_EQ(reread.GetByIndex(4), "");
  TttName none;
  EXPECT_THROW(none.AddName(1, "x"), EAssertionFailed);
}

TEST(SfntTablesTest, NameRecordsSharingTheirTextStayWithinABudgetOfTheTable) {
  // 300 records of one 8 KB string: a 12 KB table that would be read as 2.4 MB of text.
  const std::vector<uint8_t> crafted = NamesOfOneString(300, 8192);
  TttName refused;
  EXPECT_NE(RaisedBy([&] { refused.LoadFromBytes(crafted); }).find("name table: its records refer to more"),
            std::string::npos);

  // A font naming itself alike a hundred times shares one string, is read whole and written with the
  // string stored once.
  TttName shared;
  shared.LoadFromBytes(NamesOfOneString(100, 4096));
  ASSERT_EQ(shared.Count(), 100);
  EXPECT_EQ(shared.GetNameEntry(99).NameValue.substr(0, 4), "ABCD");
  EXPECT_EQ(shared.SaveToBytes().size(), 6 + 12 * 100 + 4096u);

  // At the scale of a real attack (12,000 records of one 64 KB string, 144 KB) reading stops as
  // early: without the bound it held 1.4 GB.
  const std::vector<uint8_t> large = NamesOfOneString(12000, 65534);
  const int64_t growth = PeakMemoryGrowthKiB([&] {
    TttName name;
    EXPECT_THROW(name.LoadFromBytes(large), ESfntError);
  });
  EXPECT_LT(growth, 64 * 1024);

  // Distinct names are written up to the 64 KB of text the records' 16-bit offsets address; past that
  // the table is refused rather than written with offsets cut short, and it is refused early. Each new
  // name is looked for in the text stored before it, within a budget: searched without one, and to the
  // end, the 20,000 names would search some 20 GB.
  for (const int count : {500, 20000}) {
    TttName many;
    many.SelectPlatformAndEncoding(3, 1);
    for (int id = 0; id < count; ++id)
      many.AddName(id, "Name number " + std::to_string(id * 7919) + " of a long list of distinct names");
    std::vector<uint8_t> written;
    TWorkTally searched;
    const std::string raised = RaisedBy([&] { written = many.SaveToBytes(); });
    EXPECT_LE(searched.Steps(), int64_t(64) << 20);
    if (count == 20000) {
      EXPECT_NE(raised.find("name table: the names need more than the 64 KB"), std::string::npos);
      continue;
    }
    TttName reread;
    reread.LoadFromBytes(written);
    reread.SelectPlatformAndEncoding(3, 1);
    EXPECT_EQ(reread.GetByIndex(499), "Name number 3951581 of a long list of distinct names");
  }
}

TEST(SfntTablesTest, PostNamesUseStandardIndexesAndShareStrings) {
  TttPost post;
  post.Initialize(otfTrueType);
  post.Version = 0x00020000;
  for (const char* name : {".notdef", "A", "B", "space", "custom", "custom"})
    post.AddGlyphName(name);
  const auto bytes = post.SaveToBytes();
  TSfntReader reader(bytes);
  reader.Seek(32);
  EXPECT_EQ(reader.U16(), 6);
  const uint16_t expected[] = {0, 36, 37, 3, 258, 258};
  for (uint16_t index : expected)
    EXPECT_EQ(reader.U16(), index);
  TttPost read;
  read.LoadFromBytes(bytes);
  EXPECT_EQ(read.GetGlyphname(4), "custom");
  EXPECT_EQ(read.GetGlyphIndex("a"), -1);
  EXPECT_EQ(read.GetGlyphname(9), "");
  EXPECT_THROW(read.LoadFromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end() - 3)), ESfntError);
}
