// The encoding of a font: how it is built for standard, subset and CID fonts, and what text code asks
// of it (Unicode of a code, code of a Unicode value, widths, ligatures, glyph recognition results).
#include <gtest/gtest.h>

#include "Common/Stream.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/PdfEncoding.h"

namespace {

// Builds encodings by hand, from name tables, glyph entries, CMaps and widths, and asks them to
// translate in both directions. The inputs go in first; InitEncoding then gives the glyphs their
// mapped codes, with true in the tests that add glyph entries and false in the others. Reading
// goes from a code to such a key and from the key to text, so glyphs with the same Unicode value
// can still be told apart. Writing goes from a key or Unicode value back to a code. A null name in
// a table is stored as an empty one.
void FillTable(TPdfEncoding& encoding, const std::array<const char*, 256>& table) {
  for (int32_t c = 0; c < 256; ++c)
    encoding.EncodingArray().SetItem(c, table[size_t(c)] ? table[size_t(c)] : "");
}

// The code space is one byte wide, so codes in the body are written with two hexadecimal digits.
// The stream ends with this call, so the encoding must have read it by then.
void ReadToUnicode(TPdfEncoding& encoding, const std::string& body) {
  TMemoryStream stream;
  stream.WriteString("begincmap\n1 begincodespacerange <00> <FF> endcodespacerange\n" + body + "\nendcmap\n");
  encoding.ReadToUnicodeCMap(&stream);
}

TEST(PdfEncoding, StandardWinAnsiFontRemapsRepeatedGlyphs) {
  TPdfEncoding encoding(nullptr, nullptr);
  FillTable(encoding, WinAnsiEncodingTable);
  encoding.SetStandardFontName("Helvetica");
  encoding.InitEncoding(false);
  encoding.InitEncoding(false);  // a second call changes nothing
  ASSERT_EQ(encoding.NumCharsetEntries(), 256);
  EXPECT_TRUE(encoding.IsStandardFont());
  EXPECT_TRUE(encoding.NeedsUnicodeRemap());
  const TPdfCharsetEntry& space = encoding.GetCharsetEntry(0x20);
  const TPdfCharsetEntry& nbsp = encoding.GetCharsetEntry(0xA0);
  EXPECT_EQ(space.UniCode, 0x20);
  EXPECT_EQ(nbsp.UniCode, 0x20);
  // Repeated glyphs get keys from 0x7F upwards in code order. The six bullets below take 0x7F to
  // 0x84, so the second space at 0xA0 gets 0x85 and code 0xAD gets 0x86.
  EXPECT_EQ(nbsp.MappedCharcode, 0x85);
  EXPECT_EQ(encoding.GetCharsetEntry(0xAD).MappedCharcode, 0x86);
  // The repeated bullets, in code order.
  const int32_t bullets[] = {0x81, 0x8D, 0x8F, 0x90, 0x95, 0x9D};
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(encoding.GetCharsetEntry(bullets[i]).MappedCharcode, 0x7F + i) << i;
  // Codes below 0x20 also count as spaces, but they share the key 0x20 and use up none of the
  // private keys.
  for (int32_t c = 0; c < 0x20; ++c) {
    EXPECT_EQ(encoding.GetCharsetEntry(c).Charname, "space") << c;
    EXPECT_EQ(encoding.GetCharsetEntry(c).MappedCharcode, 0x20) << c;
  }
  // Code to key and key back to text.
  EXPECT_EQ(encoding.GetUnicode(0xA0, 0xA0), 0x85);
  EXPECT_EQ(encoding.MappedCodeStringToUnicodeString(u"\u0085A", {}), u" A");
  // Writing: the first code of the space wins, the remapped key finds code 0xA0.
  int32_t code, bytes, pdfWidth, fontWidth;
  // A requested width of 0 means that the width is not compared.
  encoding.GetCharacterEncoding(0x41, 0, code, bytes, pdfWidth, fontWidth);
  EXPECT_EQ(code, 0x41);
  EXPECT_EQ(bytes, 1);
  encoding.GetCharacterEncoding(0x85, 0, code, bytes, pdfWidth, fontWidth);
  EXPECT_EQ(code, 0xA0);
}

TEST(PdfEncoding, SymbolDeltaIsTheGreekLetter) {
  TPdfEncoding encoding(nullptr, nullptr);
  FillTable(encoding, SymbolEncodingTable);
  encoding.SetStandardFontName("Symbol");
  encoding.InitEncoding(false);
  const int32_t code = SymbolCodeFromName("Delta");
  ASSERT_GE(code, 0);
  // The Adobe Glyph List gives the name Delta the increment sign U+2206, so Symbol needs its own
  // rule to read it as the Greek letter.
  EXPECT_EQ(encoding.GetCharsetEntry(code).UniCode, 0x394);
}

// A subset font taken apart by glyph name (a CFF or Type 1 program).
class NamedSubset : public ::testing::Test {
 protected:
  NamedSubset() : encoding(nullptr, nullptr) { encoding.SetEncodingMapType(emtCharName); }
  // The current count is passed as the glyph index, so entries are numbered from 0 in the order of
  // the Add calls, and the tests look them up by that number.
  void Add(const std::string& name, int32_t code, int32_t width = 500, bool space = false) {
    encoding.AddCffCharsetEntry(name, {code}, encoding.NumCharsetEntries(), width, space);
  }
  TPdfEncoding encoding;
};

// The map reads both codes as U+0041. The entry added second wins because its code 0x41 equals
// that value, so the order of adding does not decide.
TEST_F(NamedSubset, GlyphsOfTheSameValueKeepTheOneAtItsOwnCode) {
  Add("A.alt", 0x61);
  Add("A", 0x41);
  ReadToUnicode(encoding, "2 beginbfchar <41> <0041> <61> <0041> endbfchar");
  encoding.InitEncoding(true);
  EXPECT_EQ(encoding.GetCharsetEntry(1).MappedCharcode, 0x41);
  // The loser still reads as A, under a private key.
  const TPdfCharsetEntry& alt = encoding.GetCharsetEntry(0);
  EXPECT_NE(alt.MappedCharcode, 0x41);
  EXPECT_GT(alt.MappedCharcode, 0x20);
  EXPECT_EQ(alt.UniCode, 0x41);
  // GetUnicode returns the private key and not U+0041; only the conversion of the mapped string
  // brings back the letter.
  const int32_t key = encoding.GetUnicode(0x61, 0x61);
  EXPECT_EQ(encoding.MappedCodeStringToUnicodeString(std::u16string(1, char16_t(key)), {}), u"A");
}

TEST_F(NamedSubset, UnknownGlyphsGetFreeKeysAndLigaturesTheirText) {
  Add("g123", 0x05);
  Add("f_i", 0x06);
  encoding.InitEncoding(true);
  const TPdfCharsetEntry& unknown = encoding.GetCharsetEntry(0);
  // The name says nothing about a character and code 5 is a control code, so the glyph gets a free
  // key above the space, and neither 0xB6 nor 0xB7 is used for it.
  EXPECT_GT(unknown.MappedCharcode, 0x20);
  EXPECT_NE(unknown.MappedCharcode, 0xB6);
  EXPECT_NE(unknown.MappedCharcode, 0xB7);
  const TPdfCharsetEntry& ligature = encoding.GetCharsetEntry(1);
  EXPECT_EQ(ligature.Ligatures, u"\uFB01");
  const std::u16string key(1, char16_t(ligature.MappedCharcode));
  // The ligature has a Unicode value of its own, U+FB01. Replacing all ligatures spells it out as
  // fi, replacing only those without a value keeps U+FB01, and with no option the text comes out
  // empty.
  EXPECT_EQ(encoding.MappedCodeStringToUnicodeString(key, {umoReplaceAllLigatures}), u"fi");
  EXPECT_EQ(encoding.MappedCodeStringToUnicodeString(key, {umoReplaceNonUnicodeLigatures}), u"\uFB01");
  EXPECT_EQ(encoding.MappedCodeStringToUnicodeString(key, {}), u"");
  // A code beyond the one-byte range gives 0 and no error.
  EXPECT_EQ(encoding.GetPdfCharacterWidth(300), 0);
}

TEST_F(NamedSubset, RecognitionConflictsFallBackToTheSecondChoice) {
  Add("a", 1);
  Add("b", 2);
  TFontOcrDataList list;
  encoding.InitOcrDataList(list, false);
  ASSERT_EQ(list.Count(), 2);
  // Each result holds a first choice with its confidence, then a second one, with -1 for none.
  // Both glyphs claim 0x41; 0.9 beats 0.7, so the second glyph falls back to 0x42.
  list.GetItem(0).CharacterOcrData = {0x41, 0.9f, -1, 0};
  list.GetItem(1).CharacterOcrData = {0x41, 0.7f, 0x42, 0.6f};
  encoding.SetFontOcrUnicodes(list);
  EXPECT_EQ(encoding.GetCharsetEntry(0).OcrCode, 0x41);
  EXPECT_EQ(encoding.GetCharsetEntry(1).OcrCode, 0x42);
  encoding.InitEncoding(true);
  // The recognised value wins over the glyph name, which would have given 0x62.
  EXPECT_EQ(encoding.GetUnicode(2, 2), 0x42);
}

TEST(PdfEncoding, TwoSpaceGlyphsGiveTheSpaceToTheBetterOne) {
  struct TCase {
    bool SecondAtCode32;
    int32_t Winner;
  };
  for (const TCase& test : {TCase{false, 0}, TCase{true, 1}}) {
    TPdfEncoding encoding(nullptr, nullptr);
    encoding.SetEncodingMapType(emtUnicode);
    encoding.SetTTCmap(cmt_3_1);
    encoding.AddTrueTypeCharsetEntry("uni00A0", {0xA0}, 1, false, 250, true);
    // Both glyphs are marked as spaces. At 0x2000 the second one loses to the no-break space added
    // first, but at code 0x20 it takes the key.
    encoding.AddTrueTypeCharsetEntry("blank", {test.SecondAtCode32 ? 0x20 : 0x2000}, 2, false, 250, true);
    FillTable(encoding, WinAnsiEncodingTable);
    encoding.InitEncoding(true);
    EXPECT_EQ(encoding.GetCharsetEntry(test.Winner).MappedCharcode, 0x20) << test.SecondAtCode32;
  }
}

TEST(PdfEncoding, WritingKeepsTheRememberedCodeAndHonoursTheWidth) {
  TPdfEncoding encoding(nullptr, nullptr);
  encoding.SetEncodingMapType(emtUnicode);
  encoding.SetTTCmap(cmt_3_1);
  encoding.AddTrueTypeCharsetEntry("A", {0x41}, 1, true, 600, false);
  FillTable(encoding, WinAnsiEncodingTable);
  encoding.Widths().SetItem(0x41, 600);
  encoding.InitEncoding(true);
  int32_t code, bytes, pdfWidth, fontWidth;
  encoding.GetCharacterEncoding(0x41, 0, code, bytes, pdfWidth, fontWidth);
  EXPECT_EQ(code, 0x41);
  EXPECT_EQ(pdfWidth, 600);
  // Within 49 units of the font width a code is found, 60 away none is.
  encoding.GetCharacterEncoding(0x41, 640, code, bytes, pdfWidth, fontWidth);
  EXPECT_EQ(code, 0x41);
  encoding.GetCharacterEncoding(0x41, 660, code, bytes, pdfWidth, fontWidth);
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(encoding.IsCharacterPdfEncoded(0x41, 660));
  // From now on U+0041 is also tied to code 0x99 with width 700. The request for 660 that failed
  // before succeeds, as 700 is only 40 away.
  encoding.RememberUsedMapping(0x99, 1, 0x41, 700, 700);
  encoding.GetCharacterEncoding(0x41, 660, code, bytes, pdfWidth, fontWidth);
  EXPECT_EQ(code, 0x99);
  EXPECT_EQ(pdfWidth, 700);
  EXPECT_TRUE(encoding.IsCharacterMappedInFont(0x41));
  EXPECT_FALSE(encoding.IsCharacterMappedInFont(0x42));
  // A code the font does not have reads as itself, but is reported as unknown.
  int32_t unicode = 0;
  EXPECT_FALSE(encoding.GetUnicode(0x42, 0x42, unicode));
  EXPECT_EQ(unicode, 0x42);
}

TEST(PdfEncoding, CidFontWithoutProgramReadsThroughItsCMaps) {
  TPdfEncoding encoding(nullptr, nullptr);
  TMemoryStream cmap;
  cmap.WriteString(
      "begincmap\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 begincidrange <0000> <FFFF> 0 endcidrange\nendcmap\n");
  encoding.SetCMap(&cmap);
  TMemoryStream toUnicode;
  toUnicode.WriteString(
      "begincmap\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0010> <0012> <0410> endbfrange\nendcmap\n");
  encoding.ReadToUnicodeCMap(&toUnicode);
  TCIDWidths widths;
  widths.DefaultWidth = 1000;
  widths.Add(0x11, 0x11, 480);
  encoding.SetPdfCIDCharacterWidths(widths);
  encoding.InitEncoding(false);
  EXPECT_TRUE(encoding.HasMultipleByteCharCode());
  int32_t bytes = 0;
  EXPECT_EQ(encoding.GetCharcode(std::string("\x00\x11", 2), 1, bytes), 0x11);
  EXPECT_EQ(bytes, 2);
  EXPECT_EQ(encoding.GetUnicode(0x11, encoding.GetCID(0x11)), 0x411);
  // A code without an entry in the map gives -1 here and does not stand for itself.
  EXPECT_EQ(encoding.GetUnicode(0x20, 0x20), -1);
  EXPECT_EQ(encoding.GetPdfCharacterWidth(0x11), 480);
  EXPECT_EQ(encoding.GetPdfCharacterWidth(0x12), 1000);
  int32_t code, pdfWidth, fontWidth;
  // The way back uses the same range: 0x412 is its third value, which gives code 0x12 in two
  // bytes.
  encoding.GetCharacterEncoding(0x412, 0, code, bytes, pdfWidth, fontWidth);
  EXPECT_EQ(code, 0x12);
  EXPECT_EQ(bytes, 2);
  EXPECT_TRUE(encoding.IsCharacterMappedInFont(0x410));
  EXPECT_FALSE(encoding.IsCharacterMappedInFont(0x41));
}

}  // namespace
