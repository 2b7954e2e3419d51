// Glyph names and Unicode values, checked against fontTools' copy of the Adobe Glyph List.
#include <gtest/gtest.h>

#include <sstream>

#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "support/TestSupport.h"

namespace {

// Checks the shared name mapper in both directions: glyph names to code points, code points to one
// preferred name, and underscore names to ligature text. A name without a value gives -1, a value
// without a name gives .notdef, and a failed ligature gives an empty string. The last test runs
// the whole list from fontTools through the same lookup and checks the order of the built-in
// table.
const TNameUnicodeMapper& Mapper() {
  return GlobalNameUnicodeMapper();
}

TEST(NameUnicodeMapper, NamesToCodePoints) {
  // A suffix after a dot is dropped for "A.swash" but not for "uni20AC.alt". "NULL" is a real 0,
  // distinct from the -1 of unknown names.
  const std::pair<const char*, int32_t> cases[] = {
      {"u20AC", 0x20AC},
      {"uni20ac", 0x20AC},
      {"Euro", 0x20AC},
      {"euro", 0x20AC},
      {"uni20AC.alt", -1},
      {"A.swash", 0x41},
      {"zz", -1},
      {"u12G4", -1},
      {"qofhatafsegol", 0x05E7},
      {"dalethatafpatah", 0x05D3},
      {".notdef", -1},
      {"NULL", 0},
      {"afii62834", 0xFEF5},
      {"space", 0x20},
      {"", -1},
      {"uni0041", 0x41},
      {"u0041x", -1},
      {"a.", 0x61},
  };
  for (const auto& [name, value] : cases)
    EXPECT_EQ(Mapper().GetUnicode(name), value) << name;
}

TEST(NameUnicodeMapper, PreferredNames) {
  // Where several names share a value, this fixes which one is returned: 0x2206 gives "increment",
  // though "Delta" has that value in the Adobe list.
  const std::pair<int32_t, const char*> cases[] = {
      {0x20, "space"},
      {0x20AC, "Euro"},
      {0xE000, ".notdef"},
      {70000, ".notdef"},
      {-1, ".notdef"},
      {0x0000, "NULL"},
      {0x00A0, "nonbreakingspace"},
      {0x00AD, "softhyphen"},
      {0x00B5, "mu1"},
      {0x0394, "Deltagreek"},
      {0x2206, "increment"},
      {0x2126, "Omega"},
      {0x03A9, "Omegagreek"},
      {0x41, "A"},
  };
  for (const auto& [value, name] : cases)
    EXPECT_EQ(Mapper().GetGlyphName(value), name) << value;
}

TEST(NameUnicodeMapper, Ligatures) {
  // Parts with a ligature character of their own become that character; others, such as T_h, are
  // spelled out. One unknown part or no underscore gives nothing.
  EXPECT_EQ(Mapper().TranslateLigature("f_l"), u"\uFB02");
  EXPECT_EQ(Mapper().TranslateLigature("f_f_i"), u"\uFB03");
  EXPECT_EQ(Mapper().TranslateLigature("T_h"), u"Th");
  EXPECT_EQ(Mapper().TranslateLigature("a_b"), u"ab");
  EXPECT_EQ(Mapper().TranslateLigature("f_xyz"), u"");
  EXPECT_EQ(Mapper().TranslateLigature("fi"), u"");
  EXPECT_EQ(Mapper().TranslateLigature("_"), u"");
  EXPECT_EQ(TNameUnicodeMapper::GetUnicodeLigature(0xFB05), u"\u017Ft");
  EXPECT_EQ(TNameUnicodeMapper::GetUnicodeLigature(0xFB01), u"fi");
  EXPECT_EQ(TNameUnicodeMapper::GetUnicodeLigature(0x41), u"");
}

TEST(NameUnicodeMapper, AgreesWithTheAdobeGlyphListOfFontTools) {
  KV_REQUIRE_PROGRAMS("/usr/bin/python3");
  std::string out;
  // Names that stand for a sequence are reduced to their first code point, which is what
  // GetUnicode returns.
  const int rc = RunProgram({"/usr/bin/python3", "-c",
                             "import fontTools.agl as a\n"
                             "for l in a._aglText.splitlines():\n"
                             "  if l and not l.startswith('#'):\n"
                             "    n,v=l.split(';'); print(n, int(v.split()[0],16))\n"},
                            &out);
  if (rc != 0) KV_SKIP_MISSING() << "python3-fonttools is not installed";
  std::istringstream lines(out);
  std::string name;
  int32_t value = 0;
  int rows = 0;
  while (lines >> name >> value) {
    ++rows;
    EXPECT_EQ(Mapper().GetUnicode(name), value) << name;
  }
  // Guards against empty or short output, which would let the loop pass with little compared.
  EXPECT_EQ(rows, 4281);
  EXPECT_EQ(GlyphNameList.size(), 4291u);
  // Strictly ascending order also rules out duplicate names.
  for (size_t i = 1; i < GlyphNameList.size(); ++i)
    ASSERT_LT(std::string_view(GlyphNameList[i - 1].Name), std::string_view(GlyphNameList[i].Name));
}

}  // namespace
