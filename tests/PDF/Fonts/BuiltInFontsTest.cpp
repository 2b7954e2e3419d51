// The 14 standard fonts: which names denote them, their widths and encodings (checked against the URW
// metric twins' .afm files), and font dictionaries reading widths.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"

namespace {

// IsBuiltInFont takes its argument by reference and may rewrite it, so each case gives both the
// answer and the text left behind. A refused name must come back unchanged.
TEST(BuiltInFonts, NamesAndAliases) {
  // name, result, name afterwards
  const std::tuple<const char*, bool, const char*> cases[] = {
      {"Helvetica", true, "Helvetica"},
      {"helvetica", true, "helvetica"},  // found as it is, so it keeps its case
      {"Times Roman", true, "times-roman"},
      {"Arial,Bold", true, "Helvetica-Bold"},
      {"ArialMT", true, "Helvetica"},
      {"Arial-BoldItalicMT", true, "Helvetica-BoldOblique"},
      {"ABCDEF+Arial-BoldMT", true, "Helvetica-Bold"},
      {"TimesNewRomanPS-BoldItalicMT", true, "Times-BoldItalic"},
      {"CourierNewPS-BoldMT", true, "Courier-Bold"},
      {"MyArialFont", true, "Helvetica"},
      {"ZapfDingbats", true, "ZapfDingbats"},
      {"Verdana", false, "Verdana"},
      {"SymbolMT", false, "SymbolMT"},
      {"", false, ""},
  };
  for (const auto& [name, expected, after] : cases) {
    // A fresh string for each case, because the call may replace its contents.
    std::string text = name;
    EXPECT_EQ(GlobalBuiltInFonts().IsBuiltInFont(text), expected) << name;
    EXPECT_EQ(text, after) << name;
  }
  // The lookup by name ignores case but knows no aliases. A name such as "Arial" has to go through
  // IsBuiltInFont first, which turns it into a name this lookup accepts; the lower-case
  // "times-roman" it can leave behind is found as well.
  EXPECT_EQ(GlobalBuiltInFonts().BuiltInFontByName("TIMES-roman")->FontName, "Times-Roman");
  EXPECT_EQ(GlobalBuiltInFonts().BuiltInFontByName("Arial"), nullptr);
}

TEST(BuiltInFonts, FontTableAndTellingWidths) {
  const TPdfBuiltInFonts& fonts = GlobalBuiltInFonts();
  ASSERT_EQ(fonts.Count(), 14);
  // Glyph counts are pinned for these five fonts only; the loop still checks the average width of
  // all 14.
  const std::map<std::string, int> glyphCounts = {
      {"Courier", 261}, {"Helvetica", 229}, {"Helvetica-Bold", 230}, {"Symbol", 190}, {"ZapfDingbats", 202}};
  for (int i = 0; i < fonts.Count(); ++i) {
    const TPdfBuiltInFont& font = fonts.GetItem(i);
    if (glyphCounts.contains(font.FontName)) {
      EXPECT_EQ(font.GlyphCount(), glyphCounts.at(font.FontName));
    }
    // The average is the rounded mean of the widths, except Helvetica's 667.
    double sum = 0;
    // The sum is kept as a double, so that the division below keeps its fraction and lround can
    // round it; integer division would cut it off.
    for (const auto& [name, width] : font.NamesWidth())
      sum += width;
    const int mean = int(std::lround(sum / font.GlyphCount()));
    EXPECT_EQ(font.AvgWidth, font.FontName == "Helvetica" ? 667 : mean) << font.FontName;
  }
  // 600 is also the answer for a glyph the font lacks, as "nosuchglyph" in Times-Roman and "a1" in
  // Helvetica show. A width of 600 therefore does not prove that the glyph exists.
  const std::tuple<const char*, const char*, int> widths[] = {
      {"Helvetica", "space", 278},   {"Helvetica", "A", 667},
      {"Helvetica", "bullet", 350},  {"Helvetica", "Euro", 556},
      {"Helvetica-Bold", "A", 722},  {"Helvetica-Bold", "dbldaggerumlaut", 556},
      {"Times-Roman", "space", 250}, {"Times-Roman", "a", 444},
      {"Times-Roman", "minus", 564}, {"Times-Italic", "A", 611},
      {"Symbol", "Euro", 500},       {"Symbol", "space", 250},
      {"Symbol", "apple", 790},      {"ZapfDingbats", "space", 278},
      {"ZapfDingbats", "a1", 974},   {"Courier", "Euro", 600},
      {"Courier", "lira", 600},      {"Helvetica", "a1", 600},
      {"Helvetica", "Zcaron", 611},  {"Times-Roman", "nosuchglyph", 600},
  };
  for (const auto& [font, glyph, width] : widths)
    EXPECT_EQ(fonts.BuiltInFontByName(font)->GetCharWidth(glyph), width) << font << " " << glyph;
}

TEST(BuiltInFonts, CodeLookups) {
  // These lookups give the code of a glyph name, or -1 when the encoding has no such name. Names
  // are case-sensitive, so "Space" is not found.
  EXPECT_EQ(WinAnsiCodeFromName("space"), 32);
  EXPECT_EQ(WinAnsiCodeFromName("hyphen"), 0x2D);
  EXPECT_EQ(WinAnsiCodeFromName("Euro"), 0x80);
  // Several WinAnsi codes name the bullet, and the lowest wins: 0x7F, not the 0x95 of
  // Windows-1252.
  EXPECT_EQ(WinAnsiCodeFromName("bullet"), 0x7F);
  EXPECT_EQ(WinAnsiCodeFromName("apple"), -1);
  EXPECT_EQ(WinAnsiCodeFromName("Space"), -1);
  EXPECT_EQ(MacOSRomanCodeFromName("apple"), 0xF0);
  EXPECT_EQ(MacRomanCodeFromName("apple"), -1);
  // The two Mac tables differ at 0xDB: it is the currency sign in MacRoman and the Euro in Mac OS
  // Roman. The apple at 0xF0 exists only in the latter.
  EXPECT_EQ(MacRomanCodeFromName("currency"), 0xDB);
  EXPECT_EQ(MacOSRomanCodeFromName("Euro"), 0xDB);
  EXPECT_EQ(MacRomanCodeFromName("space"), 0x20);
  EXPECT_EQ(SymbolCodeFromName("Euro"), 0xA0);
  EXPECT_EQ(SymbolCodeFromName("element"), 0xCE);
  EXPECT_EQ(SymbolCodeFromName("space"), 32);
  // A font can have a width for a glyph that its encoding cannot reach: Symbol's "apple" is 790
  // wide but has no code.
  EXPECT_EQ(SymbolCodeFromName("apple"), -1);
  // Unlike the lookups above, this one returns a Unicode value, not a code in the font. An unknown
  // name gives 32 and not -1, so the result alone cannot tell it from "space".
  EXPECT_EQ(ZapfDingbatsUnicodeFromName("space"), 0x20);
  EXPECT_EQ(ZapfDingbatsUnicodeFromName("a1"), 0x2701);
  EXPECT_EQ(ZapfDingbatsUnicodeFromName("a4"), 0x260E);
  EXPECT_EQ(ZapfDingbatsUnicodeFromName("a71"), 0x25CF);
  EXPECT_EQ(ZapfDingbatsUnicodeFromName("a100"), 0x275E);
  EXPECT_EQ(ZapfDingbatsUnicodeFromName("a191"), 0x27BE);
  EXPECT_EQ(ZapfDingbatsUnicodeFromName("a999"), 32);
}

TEST(BuiltInFonts, EncodingTablesAgreeWithWindows1252AndTheGlyphList) {
  // Every WinAnsi code above 0x1F names the glyph of its Windows-1252 character, except the codes
  // Windows leaves undefined (bullets) and the second space and hyphen.
  for (int code = 0x20; code < 256; ++code) {
    // Each code is taken to Unicode along two independent paths: as a byte through the code page,
    // and as a glyph name through the mapper. For 0x80 both must arrive at U+20AC.
    const std::string utf8 = CodePageToUtf8(std::string(1, char(code)));
    // One UTF-16 unit is enough for the comparison, as no Windows-1252 character lies above
    // U+FFFF.
    const std::u16string units = Utf8ToUtf16(utf8);
    const int32_t unicode = GlobalNameUnicodeMapper().GetUnicode(WinAnsiEncodingTable[size_t(code)]);
    if (code == 0x7F || code == 0x81 || code == 0x8D || code == 0x8F || code == 0x90 || code == 0x9D)
      EXPECT_STREQ(WinAnsiEncodingTable[size_t(code)], "bullet");
    else if (code == 0xA0)
      EXPECT_STREQ(WinAnsiEncodingTable[size_t(code)], "space");
    else if (code == 0xAD)
      EXPECT_STREQ(WinAnsiEncodingTable[size_t(code)], "hyphen");
    else
      EXPECT_EQ(unicode, int32_t(units.at(0))) << code;
  }
  for (int code = 0; code < 0x20; ++code)
    EXPECT_STREQ(WinAnsiEncodingTable[size_t(code)], ".notdef");
  // Mac OS Roman fills exactly 16 more codes than the MacRoman encoding.
  int differing = 0;
  // The string_view on the left makes this a comparison of text; two bare char pointers would be
  // compared by address. Each difference adds 1.
  for (int code = 0; code < 256; ++code)
    differing += std::string_view(MacRomanEncodingTable[size_t(code)]) != MacOSRomanTable[size_t(code)];
  EXPECT_EQ(differing, 16);
  // Spot checks of entries that are easily mistaken: in StandardEncoding 0x27 is the curly
  // quoteright, not the straight ASCII apostrophe.
  EXPECT_STREQ(StandardEncodingTable[0x27], "quoteright");
  EXPECT_STREQ(MacExpertEncodingTable[0x57], "fi");
  EXPECT_STREQ(SymbolEncodingTable[0x7F], "space");
  EXPECT_STREQ(SymbolEncodingTable[0xF0], "space");
  EXPECT_STREQ(ZapfDingbatsEncodingTable[0x8D], "a96");
  EXPECT_STREQ(ZapfDingbatsEncodingTable[0x8E], "");
  EXPECT_STREQ(ZapfDingbatsEncodingTable[0x10], ".notdef");
}

// name -> (code, width) of an .afm file.
std::map<std::string, std::pair<int, int>> ReadAfm(const std::string& path) {
  // A file that cannot be opened gives an empty map, so the caller has to check for that.
  std::map<std::string, std::pair<int, int>> glyphs;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    // The blank after the C matters: it keeps out header lines such as CapHeight or Comment.
    if (!line.starts_with("C ")) continue;
    std::istringstream in(line);
    std::string word, name;
    int code = 0, width = 0;
    in >> word >> code;
    // A line like "C 78 ; WX 722 ; N N ; B ..." is read word by word. The value is taken together
    // with its key, so the glyph called N is not mistaken for another key; semicolons and other
    // keys are passed over.
    while (in >> word) {
      if (word == "WX") in >> width;
      if (word == "N") in >> name;
    }
    glyphs[name] = {code, width};
  }
  return glyphs;
}

TEST(BuiltInFonts, WidthsAndBuiltInEncodingsAgreeWithTheUrwMetrics) {
  const std::string folder = "/usr/share/fonts/type1/urw-base35/";
  // One file stands for the whole font set. Without it the test is skipped, but once it is there,
  // a missing twin fails the assertion in the loop.
  if (!std::ifstream(folder + "NimbusSans-Regular.afm"))
    KV_SKIP_MISSING() << "fonts-urw-base35 is not installed";
  const std::pair<const char*, const char*> twins[] = {
      {"Courier", "NimbusMonoPS-Regular"},
      {"Courier-Bold", "NimbusMonoPS-Bold"},
      {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
      {"Courier-Oblique", "NimbusMonoPS-Italic"},
      {"Helvetica", "NimbusSans-Regular"},
      {"Helvetica-Bold", "NimbusSans-Bold"},
      {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
      {"Helvetica-Oblique", "NimbusSans-Italic"},
      {"Symbol", "StandardSymbolsPS"},
      {"Times-Bold", "NimbusRoman-Bold"},
      {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
      {"Times-Italic", "NimbusRoman-Italic"},
      {"Times-Roman", "NimbusRoman-Regular"},
      {"ZapfDingbats", "D050000L"},
  };
  for (const auto& [fontName, twin] : twins) {
    const auto afm = ReadAfm(folder + twin + ".afm");
    ASSERT_FALSE(afm.empty()) << twin;
    const TPdfBuiltInFont* font = GlobalBuiltInFonts().BuiltInFontByName(fontName);
    int compared = 0;
    // Only glyphs known to both sides are compared. Names missing from the twin are passed over,
    // and the count below keeps that from hiding a wholesale mismatch.
    for (const auto& [glyph, width] : font->NamesWidth()) {
      if (!afm.contains(glyph)) continue;  // Courier's extra names, Helvetica-Bold's dbldaggerumlaut
      // The metrics the system ships give the Symbol Euro 500 where the twin has 750.
      if (std::string_view(fontName) == "Symbol" && glyph == "Euro") continue;
      EXPECT_EQ(width, afm.at(glyph).second) << fontName << " " << glyph;
      ++compared;
    }
    // Symbol sets this bound: it has 190 glyphs, and its Euro is left out above.
    EXPECT_GE(compared, 189) << fontName;
    // The built-in encodings of Symbol and ZapfDingbats are the twins' encodings (the twin keeps
    // "apple" at 0x80 where Symbol has no glyph).
    if (font->Encoding == feWinAnsiEncoding) continue;
    // The check runs from the twin to the table only, so codes the twin leaves free may hold
    // anything, such as the "space" Symbol has at 0x7F.
    for (const auto& [glyph, codeWidth] : afm) {
      const int code = codeWidth.first;
      // A negative code marks a glyph that the metrics list without an encoding; used as an index
      // it would lie outside the table.
      if (code < 0 || glyph == "apple") continue;
      EXPECT_STREQ(font->EncodingTable()[size_t(code)], glyph.c_str()) << fontName << " " << code;
    }
  }
}

}  // namespace
