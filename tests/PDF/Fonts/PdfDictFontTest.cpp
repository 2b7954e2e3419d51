// The font dictionary classes: reading simple, composite and Type 3 fonts, writing encodings and
// widths back, and the font item that wraps a font for text code.
#include <gtest/gtest.h>

#include <filesystem>

#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Fonts/PdfFontItem.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/TestSupport.h"

namespace {

// Builds font dictionaries in memory, loads them through the TrueType, Type 1, Type 0 and Type 3
// classes and checks what the load reads, derives or writes back. A font object is itself a
// dictionary, so most tests fill it and pass it to its own LoadFont; the test of Type 3 resources
// loads from a separate one. Entries have to be in place before LoadFont, because a font that has
// been loaded does not read them again. Where a test asks about the built encoding or adds
// characters to it, PrepareEncoding comes after the load, followed by InitEncoding when characters
// are added or decoded.
std::unique_ptr<TPdfArray> Numbers(std::initializer_list<double> values) {
  auto array = std::make_unique<TPdfArray>();
  for (const double value : values)
    array->AddNumber(float(value));
  return array;
}

// The bytes go straight into the decoded data and the stream is marked as decoded, so no filter
// entry is needed for the fonts to read them.
std::unique_ptr<TPdfStream> StreamOf(const std::string& bytes) {
  auto stream = std::make_unique<TPdfStream>();
  stream->DecodedData().WriteString(bytes);
  stream->SetDecoded();
  return stream;
}

// A prefix is dropped only when six capital letters stand before the plus, so the digit in AB1DEF
// keeps that one. An escape needs two hexadecimal digits: #20 becomes a space and then an
// underscore, while #2 at the end and #me stay as they are. The name of 25 letters is cut to 20,
// which with the underscore and the ten characters of the parameter makes 31. With an empty
// parameter even the subset prefix stays.
TEST(PdfDictFont, BaseFontNamesAreCleanedAndMadeUnique) {
  struct TCase {
    const char* Name;
    const char* Param;
    const char* Expected;
  };
  const TCase cases[] = {
      {"ABCDEF+Arial#20Bold", "x", "Arial_Bold_x"},
      {"AB1DEF+Font", "x", "AB1DEF+Font_x"},
      {"Name#2", "x", "Name#2_x"},
      {"Na#me", "x", "Na#me_x"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "0123456789", "ABCDEFGHIJKLMNOPQRST_0123456789"},
      {"ABCDEF+Arial", "", "ABCDEF+Arial"},
  };
  for (const TCase& test : cases) {
    TPdfDictFontTrueType font(nullptr, nullptr);
    font.SetFontNameParam(test.Param);
    font.AddName("BaseFont", test.Name);
    auto descriptor = std::make_unique<TPdfDictionary>();
    // A program that is no sfnt font makes the load fail, after the name is set.
    descriptor->Add("FontFile2", StreamOf("not a font"));
    font.Add("FontDescriptor", std::move(descriptor));
    EXPECT_THROW(font.LoadFont(font), Exception) << test.Name;
    EXPECT_EQ(font.BaseFontName(), test.Expected) << test.Name;
    // The raw name keeps the prefix and the escapes as the dictionary has them.
    EXPECT_EQ(font.RawBaseFontname(), test.Name);
  }
}

TEST(PdfDictFont, DescriptorBoxIsNormalisedAndWrittenBack) {
  TPdfDictFontTrueType font(nullptr, nullptr);
  font.AddName("BaseFont", "Custom");
  TPdfDictionary* descriptor = font.AddDictionary("FontDescriptor");
  // Both pairs of corners are the wrong way round: 500 and -100 are swapped in x, 800 and -200 in
  // y.
  descriptor->Add("FontBBox", Numbers({500, 800, -100, -200}));
  // In the flags of a PDF descriptor 64 is italic, 4 is symbolic and 262144 asks for bold, so one
  // number feeds both the font flags and the styles tested below.
  descriptor->AddInteger("Flags", 64 | 4 | 262144);
  EXPECT_TRUE(font.LoadFont(font));
  EXPECT_EQ(font.FontBBox().Items(), (std::vector<int32_t>{-100, -200, 500, 800}));
  TPdfArray* written = nullptr;
  // The sorted box replaces the one in the descriptor itself, so loading changes the dictionary it
  // reads.
  ASSERT_TRUE(descriptor->LookupArray("FontBBox", written));
  int32_t first = 0;
  written->GetIntValue(0, first);
  EXPECT_EQ(first, -100);
  EXPECT_TRUE(font.FontFlags().Contains(ffItalic));
  EXPECT_TRUE(font.FontFlags().Contains(ffSymbolic));
  EXPECT_TRUE(font.FontStyles().Contains(fsItalic));
  EXPECT_TRUE(font.FontStyles().Contains(fsBold));
  EXPECT_FALSE(font.IsSubset());
  // A second load reads nothing.
  font.AddName("BaseFont", "Other");
  // The repeated call still reports success, but the name stays the one found by the first load.
  EXPECT_TRUE(font.LoadFont(font));
  EXPECT_EQ(font.BaseFontName(), "Custom");
}

TEST(PdfDictFont, SimpleFontWidths) {
  struct TCase {
    std::initializer_list<double> Widths;
    bool FixedPitch;
    double Average;
  };
  // Zero widths count neither for the pitch nor for the average: 500, 500, 0, 500 is fixed pitch
  // with 1500 / 3 = 500. An empty array gives the default average of 600 and is not taken as fixed
  // pitch.
  const TCase cases[] = {{{500, 500, 0, 500}, true, 500}, {{500, 600}, false, 550}, {{}, false, 600}};
  for (const TCase& test : cases) {
    TPdfDictFontTrueType font(nullptr, nullptr);
    font.AddName("BaseFont", "Custom");
    font.AddInteger("FirstChar", 32);
    font.Add("Widths", Numbers(test.Widths));
    font.LoadFont(font);
    EXPECT_EQ(font.IsFixedPitch(), test.FixedPitch) << test.Widths.size();
    EXPECT_EQ(font.AvgWidth(), test.Average) << test.Widths.size();
  }
  TPdfDictFontTrueType missing(nullptr, nullptr);
  missing.AddName("BaseFont", "Custom");
  missing.AddInteger("FirstChar", 65);
  missing.Add("Widths", Numbers({0, 700}));
  // The missing width is rounded, 250.4 to 250, and serves codes outside the array, such as 0x20
  // below FirstChar 65. Code 0x41 is inside the array, so its explicit 0 stays 0 and is not
  // replaced by 250.
  missing.AddDictionary("FontDescriptor")->AddNumber("MissingWidth", 250.4);
  missing.LoadFont(missing);
  EXPECT_EQ(missing.CharWidth(0x20), 250);
  EXPECT_EQ(missing.CharWidth(0x41), 0);
  EXPECT_EQ(missing.CharWidth(0x42), 700);
  // Codes of width 0 count 600 in a text width.
  EXPECT_EQ(missing.TextWidth("AB"), 600 + 700);
}

TEST(PdfDictFont, StandardType1Fonts) {
  // Helvetica with WinAnsi: published widths through the 8-bit code page ("Ä", a bullet).
  TPdfDictFontType1 helvetica(nullptr, nullptr);
  helvetica.AddName("BaseFont", "Helvetica");
  helvetica.AddName("Encoding", "WinAnsiEncoding");
  EXPECT_TRUE(helvetica.LoadFont(helvetica));
  // The text is UTF-8 and holds three characters. The last one, U+0081, becomes code 0x81, which
  // WinAnsi shows as a bullet of width 350, so the sum is 1684.
  EXPECT_EQ(helvetica.TextWidth("AÄ\xC2\x81"), 667 + 667 + 350);
  // Symbol ignores a named encoding but takes /Differences.
  TPdfDictFontType1 symbol(nullptr, nullptr);
  symbol.AddName("BaseFont", "Symbol");
  TPdfDictionary* encoding = symbol.AddDictionary("Encoding");
  // This name must have no effect: with WinAnsi as the base, code 'a' would be the letter a and
  // not alpha.
  encoding->AddName("BaseEncoding", "WinAnsiEncoding");
  auto differences = std::make_unique<TPdfArray>();
  differences->AddInteger(65);
  differences->AddName("Delta");
  encoding->Add("Differences", std::move(differences));
  symbol.LoadFont(symbol);
  EXPECT_EQ(symbol.FontEncoding().EncodingArray().GetItem('a'), "alpha");
  EXPECT_EQ(symbol.FontEncoding().EncodingArray().GetItem('A'), "Delta");
  // The font has no Widths entry, so 631 is the built-in width of alpha, found through the name in
  // the encoding.
  EXPECT_EQ(symbol.CharWidth('a'), 631);
  // An unknown name without widths measures like Helvetica.
  TPdfDictFontType1 unknown(nullptr, nullptr);
  unknown.AddName("BaseFont", "NoSuchFont");
  EXPECT_TRUE(unknown.LoadFont(unknown));
  EXPECT_EQ(unknown.CharWidth('A'), 667);
  // Without a descriptor the box is this fixed default, so callers get a usable box even for a
  // font nobody knows.
  EXPECT_EQ(unknown.FontBBox().Items(), (std::vector<int32_t>{-100, -250, 900, 850}));
}

TEST(PdfDictFont, TrueTypeEncodingNames) {
  // /StandardEncoding is no name the TrueType reader takes: a symbolic font keeps an empty table, a
  // non-symbolic one reads its codes by the standard encoding all the same.
  for (const bool symbolic : {true, false}) {
    TPdfDictFontTrueType standard(nullptr, nullptr);
    standard.AddName("BaseFont", "Custom");
    standard.AddName("Encoding", "StandardEncoding");
    // Flag 4 marks the font as symbolic, 32 as non-symbolic.
    standard.AddDictionary("FontDescriptor")->AddInteger("Flags", symbolic ? 4 : 32);
    TStringArray names(256);
    // Called on its own before the load, LoadEncoding leaves the table empty for both kinds of
    // font. The names of the non-symbolic font therefore come from a later step of LoadFont.
    standard.LoadEncoding(names);
    EXPECT_EQ(names.GetItem('A'), "");
    standard.LoadFont(standard);
    EXPECT_EQ(standard.FontEncoding().EncodingArray().GetItem('A'), symbolic ? "" : "A");
  }
  TPdfDictFontTrueType differences(nullptr, nullptr);
  differences.AddName("BaseFont", "Custom");
  auto array = std::make_unique<TPdfArray>();
  // The number sets the code of the next name, so only code 200 is changed and the rest keeps the
  // base encoding.
  array->AddInteger(200);
  array->AddName("Euro");
  differences.AddDictionary("Encoding")->Add("Differences", std::move(array));
  differences.LoadFont(differences);
  EXPECT_EQ(differences.FontEncoding().EncodingArray().GetItem('A'), "A");  // StandardEncoding first
  EXPECT_EQ(differences.FontEncoding().EncodingArray().GetItem(200), "Euro");
}

TEST(PdfDictFont, SavedEncodingsUseNamesWhereTheyCan) {
  TPdfDictFontTrueType font(nullptr, nullptr);
  TStringArray names(256);
  TPdfDictBaseFont::LoadEncodingByName("WinAnsiEncoding", names);
  // The table equals a predefined encoding, so the entry is written as a plain name and not as a
  // dictionary.
  font.SaveEncoding(names);
  std::string name;
  EXPECT_TRUE(font.LookupName("Encoding", name));
  EXPECT_EQ(name, "WinAnsiEncoding");
  // Two neighbouring codes now differ from WinAnsi, so the plain name no longer describes the
  // table and a dictionary takes its place.
  names.SetItem(128, "a");
  names.SetItem(129, "b");
  font.SaveEncoding(names);
  TPdfDictionary* dict = nullptr;
  ASSERT_TRUE(font.LookupDictionary("Encoding", dict));
  EXPECT_TRUE(dict->LookupName("BaseEncoding", name));
  EXPECT_EQ(name, "WinAnsiEncoding");
  TPdfArray* written = nullptr;
  ASSERT_TRUE(dict->LookupArray("Differences", written));
  // Neighbouring codes share one start number: 128, a, b. A number for each name would give four
  // elements.
  ASSERT_EQ(written->Count(), 3);
  int32_t code = 0;
  std::string first, second;
  EXPECT_TRUE(written->GetIntValue(0, code));
  EXPECT_EQ(code, 128);
  EXPECT_TRUE(written->GetNameValue(1, first));
  EXPECT_TRUE(written->GetNameValue(2, second));
  EXPECT_EQ(first + second, "ab");
}

TEST(PdfDictFont, AddingCharactersToAWinAnsiFont) {
  TPdfDictFontTrueType font(nullptr, nullptr);
  font.AddName("BaseFont", "Custom");
  font.AddName("Encoding", "WinAnsiEncoding");
  font.AddInteger("FirstChar", 65);
  font.Add("Widths", Numbers({722}));
  font.LoadFont(font);
  // The encoding has to be prepared and initialised after the load and before characters are
  // added.
  font.PrepareEncoding();
  font.FontEncoding().InitEncoding(false);
  // Each pair is a Unicode value and a width. U+00E9 already has code 233 in WinAnsi, so the
  // encoding can stay a plain name while the widths grow from the single code 65 up to LastChar
  // 233.
  EXPECT_TRUE(font.AddCharactersToEncoding({{0xE9, 556}}));
  EXPECT_EQ(font.CharWidth(233), 556);
  std::string name;
  EXPECT_TRUE(font.LookupName("Encoding", name));
  EXPECT_EQ(name, "WinAnsiEncoding");
  int32_t lastChar = 0;
  font.LookupInteger("LastChar", lastChar);
  EXPECT_EQ(lastChar, 233);
  // A character without a free code, or without a glyph name, fails and writes nothing.
  EXPECT_FALSE(font.AddCharactersToEncoding({{0x10FFF, 500}}));

  // Codes 1..255 all named and all with a width: no code is free.
  TPdfDictFontTrueType full(nullptr, nullptr);
  full.AddName("BaseFont", "Custom");
  TPdfDictionary* encoding = full.AddDictionary("Encoding");
  encoding->AddName("BaseEncoding", "WinAnsiEncoding");
  auto differences = std::make_unique<TPdfArray>();
  differences->AddInteger(1);
  for (int32_t code = 1; code < 256; ++code)
    differences->AddName("g" + std::to_string(code));
  encoding->Add("Differences", std::move(differences));
  full.AddInteger("FirstChar", 1);
  // The 255 widths start at code 1, so code 0 has no width here. The call below fails all the
  // same, which shows that code 0 is not given out to a new character.
  auto widths = std::make_unique<TPdfArray>();
  for (int32_t code = 1; code < 256; ++code)
    widths->AddInteger(500);
  full.Add("Widths", std::move(widths));
  full.LoadFont(full);
  full.PrepareEncoding();
  full.FontEncoding().InitEncoding(false);
  EXPECT_FALSE(full.AddCharactersToEncoding({{0xE9, 556}}));
  // The width of code 233 is still the 500 from the array and not the 556 asked for, so a failed
  // call leaves the widths alone.
  EXPECT_EQ(full.CharWidth(233), 500) << "nothing written";
}

TEST(PdfDictFont, CompositeFonts) {
  TPdfDictFontType0 two(nullptr, nullptr);
  auto descendants = std::make_unique<TPdfArray>();
  // A composite font must have exactly one descendant. Two of them make LoadFont return false,
  // whereas the malformed widths at the end of this test throw.
  descendants->Add(std::make_unique<TPdfDictionary>());
  descendants->Add(std::make_unique<TPdfDictionary>());
  two.Add("DescendantFonts", std::move(descendants));
  EXPECT_FALSE(two.LoadFont(two));

  TPdfDictFontType0 font(nullptr, nullptr);
  font.AddName("BaseFont", "MSMincho");
  auto cid = std::make_unique<TPdfDictionary>();
  cid->AddName("Subtype", "CIDFontType2");
  // Registry, ordering and supplement together choose the descendant's CMap and the map used to
  // turn its CIDs into Unicode.
  TPdfDictionary* info = cid->AddDictionary("CIDSystemInfo");
  info->AddString("Registry", "Adobe");
  info->AddString("Ordering", "Japan1");
  info->AddInteger("Supplement", 2);
  auto w = std::make_unique<TPdfArray>();
  // The W array mixes two forms. A number followed by an array lists widths of consecutive CIDs,
  // so CID 1 is 500 and CID 2 is 600. Three numbers give one width to a range, so CIDs 10 to 20
  // are all 300.
  w->AddInteger(1);
  w->Add(Numbers({500, 600}));
  for (const int32_t value : {10, 20, 300})
    w->AddInteger(value);
  cid->Add("W", std::move(w));
  descendants = std::make_unique<TPdfArray>();
  descendants->Add(std::move(cid));
  font.Add("DescendantFonts", std::move(descendants));
  ASSERT_TRUE(font.LoadFont(font));
  EXPECT_EQ(font.FontType(), ftType0);
  // The font has no Encoding entry, and Identity-H is what it falls back to.
  EXPECT_EQ(font.CmapName(), "Identity-H");
  EXPECT_EQ(font.BaseFontName(), "MSMincho");
  TCustomCIDFont& descendant = *font.DescendantFont();
  EXPECT_EQ(descendant.CMapName(), "UniJIS-UTF16-H");
  EXPECT_EQ(descendant.GetUnicodeMapname("Identity-H"), "Adobe-Japan1-UCS2");
  // Only the horizontal identity name is replaced by the map of the collection; the vertical one
  // comes back unchanged.
  EXPECT_EQ(descendant.GetUnicodeMapname("Identity-V"), "Identity-V");
  EXPECT_EQ(descendant.CIDWidths().GetCharWidth(1), 500);
  EXPECT_EQ(descendant.CIDWidths().GetCharWidth(2), 600);
  EXPECT_EQ(descendant.CIDWidths().GetCharWidth(15), 300);
  // CID 21 lies just past the range 10 to 20 and there is no DW entry, so it gets the default of
  // 1000.
  EXPECT_EQ(descendant.CIDWidths().GetCharWidth(21), 1000);
  // Two-byte codes through the Identity CMap, Unicode through the collection's named map.
  font.PrepareEncoding();
  font.FontEncoding().InitEncoding(false);
  TPdfFontItem item("F1", &font, 1);
  item.Initialize();
  int32_t pos = 1, code, bytes, unicode, pdfWidth, fontWidth;
  // The string needs its explicit length because it starts with a zero byte. Positions count from
  // 1, so reading the two bytes 00 02 moves pos from 1 to 3 and gives code 2, whose width is the
  // 600 from the W array.
  item.GetCharacterInfo(std::string("\x00\x02\x00\x0F", 4), pos, code, bytes, unicode, pdfWidth, fontWidth);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(pdfWidth, 600);
  EXPECT_TRUE(item.HasMultipleByteCharCode());

  // A malformed width array is an error of the load.
  TPdfDictFontType0 bad(nullptr, nullptr);
  cid = std::make_unique<TPdfDictionary>();
  cid->AddName("Subtype", "CIDFontType0");
  // After 1 and 2 a third number would have to follow to give the width of the range.
  cid->Add("W", Numbers({1, 2}));
  descendants = std::make_unique<TPdfArray>();
  descendants->Add(std::move(cid));
  bad.Add("DescendantFonts", std::move(descendants));
  EXPECT_THROW(bad.LoadFont(bad), Exception);
}

TEST(PdfDictFont, UnicodeMapNamesOfCMapsAndCollections) {
  struct Case {
    const char* Ordering;
    const char* CMap;
    const char* Expected;
  };
  // With the ordering UCS the CMap name is returned as it is. The other orderings here give Adobe,
  // the ordering and UCS2, whether the CMap is Identity-H, a named one such as KSC-EUC-H, or
  // empty.
  for (const Case& c :
       {Case{"UCS", "Identity-H", "Identity-H"}, Case{"Japan1", "Identity-H", "Adobe-Japan1-UCS2"},
        Case{"GB1", "", "Adobe-GB1-UCS2"}, Case{"UCS", "Identity-V", "Identity-V"},
        Case{"Korea1", "KSC-EUC-H", "Adobe-Korea1-UCS2"}}) {
    TPdfDictFontType0 font(nullptr, nullptr);
    auto cid = std::make_unique<TPdfDictionary>();
    cid->AddName("Subtype", "CIDFontType2");
    TPdfDictionary* info = cid->AddDictionary("CIDSystemInfo");
    info->AddString("Registry", "Adobe");
    info->AddString("Ordering", c.Ordering);
    info->AddInteger("Supplement", 0);
    auto descendants = std::make_unique<TPdfArray>();
    descendants->Add(std::move(cid));
    font.Add("DescendantFonts", std::move(descendants));
    ASSERT_TRUE(font.LoadFont(font)) << c.Ordering;
    EXPECT_EQ(font.DescendantFont()->GetUnicodeMapname(c.CMap), c.Expected) << c.Ordering << " " << c.CMap;
  }
}

TEST(PdfDictFont, PredefinedCMapNames) {
  struct TCase {
    const char* Ordering;
    int32_t Supplement;
    const char* Expected;
  };
  // The supplement matters as well as the ordering: Japan1 has a name at supplement 2 but none at
  // 6. An empty result means that no predefined CMap fits.
  const TCase cases[] = {{"Japan1", 2, "UniJIS-UTF16-H"}, {"Japan1", 6, ""},
                         {"Identity", 0, "Identity-H"},   {"Korea1", 1, "UniKS-UTF16-H"},
                         {"GB1", 0, "UniGB-UTF16-H"},     {"UCS", 0, ""}};
  for (const TCase& test : cases)
    EXPECT_EQ(GetPredefinedCMapName("Adobe", test.Ordering, test.Supplement, wmHorizontal), test.Expected)
        << test.Ordering << " " << test.Supplement;
  // Vertical writing changes only the ending, from H to V.
  EXPECT_EQ(GetPredefinedCMapName("Adobe", "Japan1", 1, wmVertical), "UniJIS-UTF16-V");
  // The ordering is known, but under another registry it gives no name.
  EXPECT_EQ(GetPredefinedCMapName("Other", "Japan1", 1, wmHorizontal), "");
}

TEST(PdfDictFont, CidToGidMapCollectsTheCidsOfAGlyph) {
  const std::filesystem::path file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(file)) KV_SKIP_MISSING() << "DejaVuSans.ttf is not installed";
  const std::vector<uint8_t> bytes = ReadBytes(file);
  TPdfDictFontType0 font(nullptr, nullptr);
  font.AddName("BaseFont", "ABCDEF+DejaVuSans");
  auto cid = std::make_unique<TPdfDictionary>();
  cid->AddName("Subtype", "CIDFontType2");
  // The map holds two bytes for each CID, high byte first: CID 0 is glyph 0, and CIDs 1 and 2 are
  // both glyph 5. The length 6 is given because the data contains zero bytes.
  cid->Add("CIDToGIDMap", StreamOf(std::string("\x00\x00\x00\x05\x00\x05", 6)));
  auto program = std::make_unique<TPdfStream>();
  program->DecodedData().WriteBuffer(bytes);
  program->SetDecoded();
  cid->AddDictionary("FontDescriptor")->Add("FontFile2", std::move(program));
  auto descendants = std::make_unique<TPdfArray>();
  descendants->Add(std::move(cid));
  font.Add("DescendantFonts", std::move(descendants));
  ASSERT_TRUE(font.LoadFont(font));
  // The six capitals before the plus in the base font name mark the font as a subset.
  EXPECT_TRUE(font.IsSubset());
  EXPECT_TRUE(font.IsTrueType());
  font.PrepareEncoding();
  const TPdfEncoding& encoding = font.FontEncoding();
  // Entries are looked up by glyph index below, so there must be enough of them before 4 and 5 are
  // used.
  ASSERT_GT(encoding.NumCharsetEntries(), 6);
  EXPECT_EQ(encoding.GetCharsetEntry(5).FontFileCharcodes(), (std::vector<int32_t>{1, 2}));
  // No CID leads to glyph 4, and such a glyph gets the single code 0 and not an empty list.
  EXPECT_EQ(encoding.GetCharsetEntry(4).FontFileCharcodes(), (std::vector<int32_t>{0}));
}

TEST(PdfDictFont, Type3FontsScaleByTheirMatrix) {
  TPdfDictFontType3 font(nullptr, nullptr);
  // This matrix is ten times the usual 0.001, so widths and box are multiplied by ten to reach
  // units of 1/1000: the width 50 becomes 500 and the box 0, -10, 80, 90 becomes 0, -100, 800,
  // 900. Ascent and descent are the top and bottom of that box.
  font.Add("FontMatrix", Numbers({0.01, 0, 0, 0.01, 0, 0}));
  font.Add("FontBBox", Numbers({0, -10, 80, 90}));
  font.AddInteger("FirstChar", 97);
  font.Add("Widths", Numbers({50, 60}));
  TPdfDictionary* procs = font.AddDictionary("CharProcs");
  // The d1 operator gives a width of 0 and the box -10, -20, 600, 700. The width of the character
  // still comes from the Widths array.
  procs->Add("a", StreamOf("0 0 -10 -20 600 700 d1\n0 0 m 1 1 l f\n"));
  procs->Add("b", StreamOf("500 0 d0\n"));
  procs->AddInteger("c", 5);  // no stream: left out
  ASSERT_TRUE(font.LoadFont(font));
  EXPECT_EQ(font.CharWidth('a'), 500);
  EXPECT_EQ(font.FontBBox().Items(), (std::vector<int32_t>{0, -100, 800, 900}));
  EXPECT_EQ(font.Ascent(), 900);
  EXPECT_EQ(font.Descent(), -100);
  TType3GlyphCache& cache = font.GlyphCache();
  ASSERT_EQ(cache.Count(), 2);
  EXPECT_EQ(cache.Glyph(cache.IndexOfName("a")).UniCode(), 0x61);
  EXPECT_EQ(cache.Glyph(cache.IndexOfName("b")).UniCode(), 0x62);
  EXPECT_EQ(cache.IndexOfName("c"), -1);
  // This is 700 + 20 from the d1 box of glyph a, without the factor of ten that the font box gets.
  EXPECT_EQ(cache.MaxGlyphHeight(), 720);
  ASSERT_NE(cache.Glyph(0).PostscriptList(), nullptr);

  // Names outside the glyph list give their numbers; a 5-element matrix is ignored.
  TPdfDictFontType3 numbered(nullptr, nullptr);
  numbered.Add("FontMatrix", Numbers({0.01, 0, 0, 0.01, 0}));
  procs = numbered.AddDictionary("CharProcs");
  procs->Add("g1", StreamOf("0 0 d0\n"));
  procs->Add("g2", StreamOf("0 0 d0\n"));
  numbered.LoadFont(numbered);
  // The default matrix stays in force, so the first element is 0.001 and not 0.01.
  EXPECT_EQ(numbered.FontMatrix().GetItem(0), 0.001);
  EXPECT_EQ(numbered.GlyphCache().Glyph(0).UniCode(), 1);
  EXPECT_EQ(numbered.GlyphCache().Glyph(1).UniCode(), 2);
}

TEST(PdfDictFont, Type3ResourcesComeFromTheDictionaryTheFontWasLoadedFrom) {
  // A font of a document: its entries are in the dictionary it is loaded from.
  TPdfDictionary dict;
  dict.AddName("Subtype", "Type3");
  dict.Add("FontMatrix", Numbers({0.001, 0, 0, 0.001, 0, 0}));
  dict.AddDictionary("CharProcs")->Add("a", StreamOf("500 0 d0\n"));
  TPdfDictionary* resources = dict.AddDictionary("Resources");
  resources->AddDictionary("ExtGState");
  TPdfDictFontType3 font(nullptr, nullptr);
  ASSERT_TRUE(font.LoadFont(dict));
  // The cache holds a pointer to the very dictionary inside dict and no copy, so dict has to live
  // as long as the cache uses it.
  EXPECT_EQ(font.GlyphCache().ResourceDict(), resources);

  // Without /Resources there are none.
  dict.DeleteKey("Resources");
  // A new font object is needed, because one that is already loaded would not look at dict again.
  TPdfDictFontType3 bare(nullptr, nullptr);
  ASSERT_TRUE(bare.LoadFont(dict));
  EXPECT_EQ(bare.GlyphCache().ResourceDict(), nullptr);
}

TEST(PdfFontItem, ItemWithoutFontKeepsTheDefaults) {
  TPdfFontItem item("F1", nullptr, 3);
  item.Initialize();
  // Ascender, descender and average width are fractions of the font size, while the units per em
  // stay at 1000.
  EXPECT_EQ(item.GetAscender(), 0.905);
  EXPECT_EQ(item.GetDescender(), -0.211);
  EXPECT_EQ(item.GetAvgWidth(), 0.6);
  EXPECT_EQ(item.GetUnitsPerEM(), 1000);
  EXPECT_FALSE(item.GetHasSpaceChar());
  EXPECT_FALSE(item.GetNeedsUnicodeRemap());
  EXPECT_EQ(item.GetFontID(), 3);
  // The width starts at 1 so that the test can see the failing call set it to 0.
  double width = 1;
  EXPECT_FALSE(item.GetTextWidth(u"a", 10, width));
  EXPECT_EQ(width, 0);
}

}  // namespace
