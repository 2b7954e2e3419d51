// A font item reads mapped codes back as text with the caller's ligature options.
#include <gtest/gtest.h>

#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Fonts/PdfFontItem.h"

namespace {

TEST(FontItemMapOptions, LigaturesAreSpeltOutAsAsked) {
  // A subset font taken apart by glyph name: "A" and the ligature "f_i", which has no character of its own.
  TPdfDictFontType1 font(nullptr, nullptr);
  TPdfEncoding& encoding = font.FontEncoding();
  encoding.SetEncodingMapType(emtCharName);
  encoding.AddCffCharsetEntry("A", {0x41}, 0, 500, false);
  encoding.AddCffCharsetEntry("f_i", {0x06}, 1, 500, false);
  encoding.InitEncoding(true);
  const int32_t key = encoding.GetCharsetEntry(1).MappedCharcode;
  ASSERT_TRUE(key > 0x20 && key <= 0xFF) << key;
  const std::string mapped = {char(key), char(encoding.GetCharsetEntry(0).MappedCharcode)};

  TPdfFontItem item("F1", &font, 1);
  const IFontItem& asked = item;
  struct Case {
    TCmapToUnicodeMapOptions Options;
    const char* Text;
  };
  for (const Case& c : {Case{{umoReplaceAllLigatures}, "fiA"},
                        Case{{umoReplaceNonUnicodeLigatures}, "\uFB01A"}, Case{{}, "A"}})
    EXPECT_EQ(asked.MappedCodeStringToUnicodeString(mapped, c.Options), c.Text) << c.Text;
}

}  // namespace
