// The pieces of a CFF font set: header and INDEX reading, strings, DICT numbers, charset, encoding
// and FDSelect formats, and the DICT values a font writes back.
#include <gtest/gtest.h>

#include "Font/CffTestSupport.h"
#include "Libraries/Font/CffFont.h"
#include "support/TestSupport.h"

using namespace cfftest;

namespace {

// A CFF header, the given Name INDEX bytes, and empty Top DICT, String and Global Subr INDEXes.
std::vector<uint8_t> FontSet(std::vector<uint8_t> header, const std::vector<uint8_t>& nameIndex) {
  header.insert(header.end(), nameIndex.begin(), nameIndex.end());
  header.insert(header.end(), {0, 0, 0, 0, 0, 0});
  return header;
}

std::vector<uint8_t> WriteOperand(double value) {
  std::vector<uint8_t> out;
  TSfntWriter writer(out);
  CffWriteDictOperand(writer, value);
  EXPECT_EQ(out.size(), CffDictOperandSize(value)) << value;
  return out;
}

TCffDictData ParseDict(const std::vector<uint8_t>& bytes) {
  TCffDictData dict;
  TSfntReader reader(bytes);
  dict.LoadFromStream(reader, uint32_t(bytes.size()));
  return dict;
}

}  // namespace

TEST(CffStructuresTest, HeadersAndIndexesAreCheckedAgainstTheData) {
  TCffFont cff;
  EXPECT_FALSE(cff.LoadFromBytes(std::vector<uint8_t>{1, 0, 4}));
  EXPECT_FALSE(cff.LoadFromBytes(FontSet({0, 0, 4, 1}, {0, 0})));
  EXPECT_FALSE(cff.LoadFromBytes(FontSet({1, 1, 4, 1}, {0, 0})));
  TMemoryStream three(std::vector<uint8_t>{1, 0, 4});
  EXPECT_FALSE(IsCffFontStream(three));
  // Empty INDEXes: no fonts.
  ASSERT_TRUE(cff.LoadFromBytes(FontSet({1, 0, 4, 1}, {0, 0})));
  EXPECT_EQ(cff.Count(), 0);
  // hdrSize 6: the Name INDEX starts at byte 6, and is written there again.
  ASSERT_TRUE(cff.LoadFromBytes(FontSet({1, 0, 6, 1, 0xEE, 0xEE}, {0, 0})));
  const std::vector<uint8_t> written = cff.SaveToBytes();
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 8),
            (std::vector<uint8_t>{1, 0, 6, 1, 0, 0, 0, 0}));
  // A last offset past the end, decreasing offsets, an offSize of 5.
  EXPECT_FALSE(cff.LoadFromBytes(FontSet({1, 0, 4, 1}, {0, 1, 1, 1, 40, 'A'})));
  EXPECT_FALSE(cff.LoadFromBytes(FontSet({1, 0, 4, 1}, {0, 2, 1, 1, 3, 2, 'A', 'B'})));
  EXPECT_FALSE(cff.LoadFromBytes(FontSet({1, 0, 4, 1}, {0, 1, 5, 0, 0, 0, 0, 1})));
  // A count whose offsets are not there is refused before anything is sized.
  EXPECT_FALSE(cff.LoadFromBytes(std::vector<uint8_t>{1, 0, 4, 1, 0xFF, 0xFF, 4, 0, 0}));
}

TEST(CffStructuresTest, CharStringsIndexThatCannotHoldItsCountIsRefused) {
  // One font whose Top DICT points at a CharStrings INDEX claiming 65,535 entries in 112 bytes of
  // font: read as sound it left one empty glyph.
  // Header, Name INDEX ("F"), Top DICT INDEX (CharStrings at 25), empty String and Global Subr INDEXes.
  std::vector<uint8_t> bytes = {1, 0, 4, 1, 0, 1, 1, 1, 2, 'F'};
  bytes.insert(bytes.end(), {0, 1, 1, 1, 7, 29, 0, 0, 0, 25, 17, 0, 0, 0, 0});
  ASSERT_EQ(bytes.size(), 25u);
  bytes.insert(bytes.end(), {0xFF, 0xFF, 1, 1, 2, 14});
  bytes.resize(112, 0);
  TCffFont cff;
  EXPECT_EQ(RaisedBy([&] { cff.LoadFromBytes(bytes); }),
            "CharStrings INDEX at offset 25: 65535 entries do not fit in the 87 bytes from there to the end "
            "of the font");
  // The same font with the count it holds (one glyph) loads.
  bytes[25] = 0;
  bytes[26] = 1;
  ASSERT_TRUE(cff.LoadFromBytes(bytes));
  EXPECT_EQ(cff.FontDict(0).CharsetCount(), 1);
  EXPECT_EQ(cff.FontDict(0).CharsetEntry(0).Charstring().GetSize(), 1);
}

TEST(CffStructuresTest, LongNameIsPassedOverAndTheCountsThenDisagree) {
  TCffFont cff;
  BuildNameKeyed(cff);
  cff.SetFontname(0, std::string(2048, 'N'));
  ASSERT_TRUE(cff.LoadFromBytes(cff.SaveToBytes()));
  EXPECT_EQ(cff.FontDict(0).CharsetCount(), 5);  // what follows the name was read in place
  EXPECT_THROW(cff.Count(), EAssertionFailed);
}

TEST(CffStructuresTest, StringsAndSubroutineBias) {
  TCffStringIndex strings;
  const std::vector<uint8_t> bytes = {0, 3, 1, 1, 2, 2, 4, 'A', 'B', 'C'};  // "A", "", "BC"
  TSfntReader reader(bytes);
  ASSERT_TRUE(strings.LoadFromStream(reader));
  EXPECT_EQ(strings.CffString(391), "A");
  EXPECT_EQ(strings.CffString(392), "");
  EXPECT_EQ(strings.CffString(393), "BC");
  EXPECT_EQ(strings.CffString(394), "");
  EXPECT_EQ(strings.CffString(0), ".notdef");
  EXPECT_EQ(strings.CffString(390), "Semibold");
  EXPECT_EQ(strings.AddString("space"), 1);
  EXPECT_EQ(strings.AddString("Foo"), 394);
  EXPECT_EQ(strings.AddString("Foo"), 394);
  for (const auto& [count, bias] :
       {std::pair{0, 107}, {1239, 107}, {1240, 1131}, {33899, 1131}, {33900, 32768}})
    EXPECT_EQ(CffSubrBias(count), bias) << count;
  // The offSize follows the largest offset.
  TCffSubrIndex subrs;
  subrs.SetCount(1);
  subrs.Items(0).WriteBuffer(std::vector<uint8_t>(254, 11));
  EXPECT_EQ(subrs.GetByteSize(), 2 + 1 + 2 + 254u);
  subrs.Items(0).WriteBuffer(std::vector<uint8_t>{11});
  EXPECT_EQ(subrs.GetByteSize(), 2 + 1 + 4 + 255u);
}

TEST(CffStructuresTest, DictNumbersReadAndWrite) {
  const std::pair<std::vector<uint8_t>, double> reads[] = {{{28, 0xFF, 0x38}, -200},
                                                           {{29, 0xFF, 0xFF, 0x7F, 0xFF}, -32769},
                                                           {{0xF7, 0x00}, 108},
                                                           {{0xFE, 0xFF}, -1131},
                                                           {{0x8B}, 0},
                                                           {{30, 0xE2, 0xA2, 0x5F}, -2.25},
                                                           {{30, 0x1A, 0x5C, 0x3F}, 0.0015}};
  for (const auto& [bytes, value] : reads) {
    std::vector<uint8_t> entry = bytes;
    entry.push_back(17);
    const TCffDictData dict = ParseDict(entry);
    ASSERT_EQ(dict.Entries().size(), 1u);
    EXPECT_DOUBLE_EQ(dict.Entries()[0].RealOperand(0), value);
  }
  const std::pair<double, std::vector<uint8_t>> writes[] = {{0.001, {30, 0xA0, 0x01, 0xFF}},
                                                            {-2.25, {30, 0xE2, 0xA2, 0x5F}},
                                                            {0.5, {30, 0xA5, 0xFF}},
                                                            {100, {0xEF}},
                                                            {107, {0xF6}},
                                                            {-107, {0x20}},
                                                            {108, {0xF7, 0x00}},
                                                            {1131, {0xFA, 0xFF}},
                                                            {1132, {0x1C, 0x04, 0x6C}},
                                                            {-108, {0xFB, 0x00}},
                                                            {-1131, {0xFE, 0xFF}},
                                                            {-1132, {0x1C, 0xFB, 0x94}},
                                                            {32767, {0x1C, 0x7F, 0xFF}},
                                                            {32768, {0x1D, 0, 0, 0x80, 0}},
                                                            {-32769, {0x1D, 0xFF, 0xFF, 0x7F, 0xFF}}};
  for (const auto& [value, bytes] : writes)
    EXPECT_EQ(WriteOperand(value), bytes) << value;
  // An escaped operator after six operands; operands without an operator make no entry.
  const TCffDictData matrix = ParseDict({139, 139, 139, 139, 139, 139, 12, 7, 139, 139});
  ASSERT_EQ(matrix.Entries().size(), 1u);
  EXPECT_EQ(matrix.Entries()[0].wOperator, 3079);
  EXPECT_EQ(matrix.Entries()[0].OperandCount(), 6);
  // More than 48 operands keep 48.
  std::vector<uint8_t> many(60, 139);
  many.push_back(6);
  EXPECT_EQ(ParseDict(many).Entries()[0].OperandCount(), 48);
  TCffDictEntry entry;
  entry.Set(0, {-2.7, 2});
  EXPECT_EQ(entry.IntOperand(0), -2);
  EXPECT_FALSE(entry.BoolOperand(1));
  TCffDelta delta;
  delta.LoadFromValues({10, 20, 35});
  entry.SetDelta1Entry(6, delta);
  EXPECT_EQ(entry.Operands, (std::vector<double>{10, 10, 15}));
  delta.LoadDeltaValuesFromArray({10, 10, 15});
  EXPECT_EQ(delta.Values(), (std::vector<double>{10, 20, 35}));
}

TEST(CffStructuresTest, DictValuesWrittenBack) {
  // A font with nothing set writes only charset, CharStrings and Private in its Top DICT, and an
  // empty Private DICT; its String INDEX holds "dummy".
  TCffFont plain;
  TCffTopDictData& top = plain.AddFont("Plain");
  TMemoryStream notdef = Charstring({14});
  top.Charset().Add(".notdef", 0, notdef);
  TCffFont read;
  ASSERT_TRUE(read.LoadFromBytes(plain.SaveToBytes()));
  std::vector<uint16_t> ops;
  for (const TCffDictEntry& e : read.FontDict(0).Entries())
    ops.push_back(e.wOperator);
  EXPECT_EQ(ops, (std::vector<uint16_t>{15, 17, 18}));
  EXPECT_EQ(read.FontDict(0).PrivateDictSize(), 0u);
  EXPECT_EQ(read.StringIndex().CffString(391), "dummy");
  EXPECT_EQ(read.FontDict(0).FontMatrix().Items(), (std::vector<double>{0.001, 0, 0, 0.001, 0, 0}));
  EXPECT_EQ(read.FontDict(0).UnderLinePosition, -100);

  // Private values: the defaults are not written, a stem snap that does not grow is cut.
  TCffFont cff;
  BuildNameKeyed(cff);
  TCffPrivateDictData& priv = cff.FontDict(0).PrivateDict();
  priv.BlueScale = 0.039625;
  priv.ExpansionFactor = 0;  // becomes 0.06, not written
  priv.StemSnapV.LoadFromValues({80, 90, 90.5});
  cff.FontDict(0).ItalicAngle = -15.5;  // as URW's italics give it
  ASSERT_TRUE(read.LoadFromBytes(cff.SaveToBytes()));
  TCffPrivateDictData& again = read.FontDict(0).PrivateDict();
  EXPECT_EQ(again.StemSnapV.Values(), std::vector<double>{80});
  EXPECT_EQ(again.StemSnapH.Values(), (std::vector<double>{50, 60}));
  EXPECT_EQ(again.ExpansionFactor, 0.06);
  for (const TCffDictEntry& e : again.Entries()) {
    EXPECT_NE(e.wOperator, CffEscaped(9));
    EXPECT_NE(e.wOperator, CffEscaped(18));
  }
  EXPECT_EQ(read.FontDict(0).ItalicAngle, -15.5);
  EXPECT_EQ(read.FontDict(0).Version, "1.000");
}

TEST(CffStructuresTest, CharsetEncodingAndFdSelectFormats) {
  // Charset sizes by format: one long run, a short run, scattered SIDs.
  const std::pair<std::vector<uint16_t>, uint32_t> charsets[] = {{{}, 5}, {{}, 4}, {{5, 9, 13}, 7}};
  std::vector<uint16_t> run300, run20;
  for (uint16_t sid = 1; sid <= 300; ++sid)
    run300.push_back(sid);
  for (uint16_t sid = 1; sid <= 20; ++sid)
    run20.push_back(sid);
  const std::vector<uint16_t>* lists[] = {&run300, &run20, &charsets[2].first};
  for (size_t k = 0; k < 3; ++k) {
    TCffCharsetList list;
    list.Add().SID = 0;
    for (const uint16_t sid : *lists[k])
      list.Add().SID = sid;
    TCffCharSetData data(list);
    std::vector<uint8_t> out;
    TSfntWriter writer(out);
    data.SaveToStream(writer);
    EXPECT_EQ(out.size(), charsets[k].second) << k;
    EXPECT_EQ(data.ByteSize(), charsets[k].second) << k;
    // Read back over fresh glyphs.
    TCffCharsetList back;
    for (size_t i = 0; i <= lists[k]->size(); ++i)
      back.Add();
    TSfntReader reader(out);
    TCffCharSetData(back).LoadFromStream(reader, back.Count());
    for (size_t i = 0; i < lists[k]->size(); ++i)
      EXPECT_EQ(back.Entry(int32_t(i + 1)).SID, (*lists[k])[i]);
  }
  // Format 1 range of 10 starting at glyph 5 of 8 assigns glyphs 5 to 7 only.
  TCffCharsetList eight;
  for (int i = 0; i < 8; ++i)
    eight.Add();
  const std::vector<uint8_t> ranges = {1, 0, 1, 3, 0, 50, 10};
  TSfntReader rangeReader(ranges);
  TCffCharSetData(eight).LoadFromStream(rangeReader, 8);
  EXPECT_EQ(eight.Entry(4).SID, 4);
  EXPECT_EQ(eight.Entry(5).SID, 50);
  EXPECT_EQ(eight.Entry(7).SID, 52);

  // Codes 65, 66, 67 on glyphs of custom SIDs: format 1 with one range, 4 bytes.
  TCffCharsetList glyphs;
  glyphs.Add().SID = 0;
  for (int k = 0; k < 3; ++k) {
    TCffCharSetEntry& g = glyphs.Add();
    g.SID = uint16_t(400 + k);
    g.Charcode = 65 + k;
  }
  TCffTopDictEncoding encoding(glyphs);
  EXPECT_EQ(encoding.ByteSize(), 4u);
  EXPECT_EQ(encoding.EncodingType(), cffEtUserDefined);
  // A supplement: code 197 for the glyph of SID 401 is written and read back.
  glyphs.AddSupplementalCharCode(401, 197);
  std::vector<uint8_t> out;
  TSfntWriter writer(out);
  encoding.SaveToStream(writer);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x81, 1, 65, 2, 1, 197, 0x01, 0x91}));
  TCffCharsetList back;
  for (int k = 0; k < 4; ++k)
    back.Add().SID = uint16_t(k == 0 ? 0 : 399 + k);
  TSfntReader reader(out);
  TCffTopDictEncoding(back).LoadFromStream(reader, 100);
  EXPECT_EQ(back.Entry(3).Charcode, 67);
  ASSERT_EQ(back.Entry(2).NumSupplCharCodes(), 1);
  EXPECT_EQ(back.Entry(2).SupplementalCharCode(0), 197);
  EXPECT_THROW(back.Entry(2).SupplementalCharCode(1), ECffError);

  // FDSelect: all in FD 0 is format 3 (8 bytes) from 7 glyphs on.
  TCffFdSelect fds;
  fds.Resize(7);
  EXPECT_EQ(fds.GetByteSize(7), 8u);
  EXPECT_EQ(fds.GetByteSize(6), 7u);
  EXPECT_EQ(fds.FontDictIndex(-1), 0);
  EXPECT_EQ(fds.FontDictIndex(7), 0);
  fds.FdValues() = {0, 0, 1, 1, 1, 2, 2, 2, 2, 0};
  std::vector<uint8_t> fdBytes;
  TSfntWriter fdWriter(fdBytes);
  fds.SaveToStream(fdWriter, 10);
  TCffFdSelect read;
  TSfntReader fdReader(fdBytes);
  read.LoadFromStream(fdReader, 10);
  EXPECT_EQ(read.FdValues(), fds.FdValues());
}

TEST(CffStructuresTest, GlyphsAreHeldInSidOrderAfterLoading) {
  TCffFont cff;
  TCffTopDictData& top = cff.AddFont("Order");
  for (const char* name : {".notdef", "B", "A"}) {
    TMemoryStream charstring = Charstring({14});
    top.Charset().Add(name, 0, charstring);
  }
  std::vector<uint8_t> bytes = cff.SaveToBytes();
  TCffFont read;
  ASSERT_TRUE(read.LoadFromBytes(bytes));
  EXPECT_EQ(read.FontDict(0).CharsetEntry(1).Charname(), "A");
  EXPECT_EQ(read.FontDict(0).CharsetEntry(2).Charname(), "B");
  EXPECT_EQ(read.FontDict(0).CharsetEntry(2).SID, 35);
}

TEST(CffStructuresTest, TopDictsSharingTheirCharstringsAreRefused) {
  // 200 fonts whose Top DICTs all point at one CharStrings INDEX of 64 KiB would copy 13 MB.
  const int32_t fonts = 200;
  auto index = [](int32_t count, uint32_t entrySize, std::vector<uint8_t>& out) {
    out.insert(out.end(), {uint8_t(count >> 8), uint8_t(count), 4});
    for (int32_t i = 0; i <= count; ++i) {
      const uint32_t offset = 1 + uint32_t(i) * entrySize;
      out.insert(out.end(),
                 {uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)});
    }
  };
  std::vector<uint8_t> bytes = {1, 0, 4, 1};
  index(fonts, 1, bytes);
  bytes.insert(bytes.end(), size_t(fonts), 'F');
  const size_t topIndex = bytes.size();
  index(fonts, 6, bytes);
  const uint32_t charstrings = uint32_t(topIndex + 3 + (fonts + 1) * 4 + fonts * 6 + 4);
  for (int32_t i = 0; i < fonts; ++i)
    bytes.insert(bytes.end(), {29, uint8_t(charstrings >> 24), uint8_t(charstrings >> 16),
                               uint8_t(charstrings >> 8), uint8_t(charstrings), 17});
  bytes.insert(bytes.end(), {0, 0, 0, 0});
  ASSERT_EQ(bytes.size(), charstrings);
  index(1, 65536, bytes);
  bytes.insert(bytes.end(), 65535, 139);
  bytes.push_back(14);
  TCffFont cff;
  EXPECT_FALSE(cff.LoadFromBytes(bytes));
  // One font reading the same INDEX loads.
  bytes[5] = 1;
  std::vector<uint8_t> one = {1, 0, 4, 1, 0, 1, 1, 1, 2, 'F'};
  const uint32_t at = uint32_t(one.size() + 5 + 6 + 4);
  one.insert(one.end(),
             {0, 1, 1, 1, 7, 29, uint8_t(at >> 24), uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at), 17});
  one.insert(one.end(), {0, 0, 0, 0});
  one.insert(one.end(), bytes.begin() + charstrings, bytes.end());
  ASSERT_TRUE(cff.LoadFromBytes(one));
  EXPECT_EQ(cff.FontDict(0).CharsetEntry(0).Charstring().GetSize(), 65536);
}

TEST(CffStructuresTest, PredefinedExpertCharsetsNameTheGlyphsAndWriteBack) {
  for (const auto& [charset, third] :
       {std::pair{uint8_t(1), "exclamsmall"}, {uint8_t(2), "dollaroldstyle"}}) {
    // Header, Name INDEX, a Top DICT of charset and CharStrings (at 23), empty String and Global
    // Subr INDEXes, then three glyphs that are endchar alone.
    std::vector<uint8_t> bytes = {
        1, 0, 4, 1, 0, 1, 1, 1, 2, 'F', 0, 1, 1, 1, 5, uint8_t(139 + charset), 15, 139 + 23, 17, 0, 0, 0, 0};
    bytes.insert(bytes.end(), {0, 3, 1, 1, 2, 3, 4, 14, 14, 14});
    TCffFont cff;
    ASSERT_TRUE(cff.LoadFromBytes(bytes)) << int(charset);
    EXPECT_EQ(cff.FontDict(0).CharsetEntry(2).Charname(), third);
    TCffFont again;
    ASSERT_TRUE(again.LoadFromBytes(cff.SaveToBytes()));
    ASSERT_EQ(again.FontDict(0).CharsetCount(), 3);
    EXPECT_EQ(again.FontDict(0).CharsetEntry(1).Charname(), "space");
    EXPECT_EQ(again.FontDict(0).CharsetEntry(2).Charname(), third);
  }
}
