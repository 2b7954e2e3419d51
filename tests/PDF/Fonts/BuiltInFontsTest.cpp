// The 14 standard fonts: which names denote them, their widths, and font dictionaries reading widths.
#include <gtest/gtest.h>

#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"

namespace {

TEST(BuiltInFonts, NamesAndAliases) {
  const std::pair<const char*, const char*> cases[] = {
      {"Helvetica", "Helvetica"},
      {"helvetica-bold", "Helvetica-Bold"},
      {"Times Roman", "Times-Roman"},
      {"Arial,Bold", "Helvetica-Bold"},
      {"ABCDEF+Arial-BoldMT", "Helvetica-Bold"},
      {"ArialMT", "Helvetica"},
      {"TimesNewRomanPS-ItalicMT", "Times-Italic"},
      {"CourierNew", "Courier"},
      {"ZapfDingbats", "ZapfDingbats"},
      {"SymbolMT", "Symbol"},
      {"Verdana", nullptr},
      {"", nullptr},
  };
  for (const auto& [name, font] : cases) {
    const TBuiltInFontWidths* found = GetBuiltInFonts().FindFont(name);
    if (!font) {
      EXPECT_EQ(found, nullptr) << name;
      EXPECT_FALSE(GetBuiltInFonts().IsBuiltInFont(name));
    } else {
      ASSERT_NE(found, nullptr) << name;
      EXPECT_STREQ(found->Name, font) << name;
    }
  }
}

TEST(BuiltInFonts, PublishedWidths) {
  const auto& fonts = GetBuiltInFonts();
  EXPECT_EQ(fonts.FindFont("Helvetica")->Widths['A'], 667);
  EXPECT_EQ(fonts.FindFont("Times-Roman")->Widths['a'], 444);
  EXPECT_EQ(fonts.FindFont("Courier")->Widths[0xE4], 600);    // adieresis in WinAnsi
  EXPECT_EQ(fonts.FindFont("Helvetica")->Widths[0x80], 556);  // Euro
  EXPECT_EQ(fonts.FindFont("Helvetica")->Widths[0x81], 0);    // no glyph
  EXPECT_EQ(fonts.FindFont("Symbol")->Widths['a'], 631);      // alpha in the built-in encoding
}

TEST(FontDictionary, WidthsFromTheDictionaryOrTheStandardTable) {
  TPdfDictFontType1 standard(nullptr, nullptr);
  standard.AddName("BaseFont", "Helvetica");
  EXPECT_TRUE(standard.LoadFont(standard));
  // "Ä" goes through the 8-bit code page; code 0x81 has no width and counts as 600.
  EXPECT_EQ(standard.TextWidth("AÄ\xC2\x81"), 667 + 667 + 600);

  TPdfDictFontTrueType own(nullptr, nullptr);
  own.AddName("BaseFont", "Custom,BoldItalic");
  own.AddInteger("FirstChar", 250);
  auto widths = std::make_unique<TPdfArray>();
  for (int i = 0; i < 100; ++i)  // more entries than codes: the rest is ignored
    widths->AddInteger(100 + i);
  own.Add("Widths", std::move(widths));
  auto descriptor = std::make_unique<TPdfDictionary>();
  descriptor->AddInteger("Flags", 1 << 6);
  own.Add("FontDescriptor", std::move(descriptor));
  EXPECT_TRUE(own.LoadFont(own));
  EXPECT_EQ(own.CharWidth(250), 100);
  EXPECT_EQ(own.CharWidth(255), 105);
  EXPECT_TRUE(own.Italic());
  EXPECT_TRUE(own.Bold());
  EXPECT_FALSE(own.HasFontProgram());
  // A later call returns the first result without reading again.
  own.AddName("BaseFont", "Other");
  EXPECT_TRUE(own.LoadFont(own));
  EXPECT_EQ(own.BaseFontName(), "Custom,BoldItalic");

  TPdfDictFontType1 unknown(nullptr, nullptr);
  unknown.AddName("BaseFont", "NoSuchFont");
  EXPECT_FALSE(unknown.LoadFont(unknown));
  EXPECT_EQ(unknown.TextWidth("ab"), 1200);
}

}  // namespace
