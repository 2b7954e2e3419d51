// Widths and repairs of CFF fonts, and a bare CFF program wrapped into an OpenType font.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Font/CffTestSupport.h"
#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/FontRepair.h"
#include "support/TestSupport.h"

using namespace cfftest;

TEST(CffRepairTest, UnreadableGlyphGetsDefaultWidthAndIsNoSpace) {
  TCffFont cff;
  BuildNameKeyed(cff);
  TCffFont font;
  ASSERT_TRUE(font.LoadFromBytes(cff.SaveToBytes()));
  TCffTopDictData& top = font.FontDict(0);
  // Glyph 2 ("A") follows the space glyph; its charstring becomes an add operator.
  top.CharsetEntry(2).Charstring().Bytes() = {139, 139, 12, 10, 14};
  font.ComputeCharacterWidths();
  EXPECT_TRUE(top.CharsetEntry(1).IsSpaceChar);
  EXPECT_EQ(top.CharsetEntry(2).CharWidth, 500);
  EXPECT_FALSE(top.CharsetEntry(2).IsSpaceChar);
}

TEST(CffRepairTest, CodesMatrixAndCharstringTypeRepairs) {
  TCffFont cff;
  BuildNameKeyed(cff);
  TCffTopDictData& top = cff.FontDict(0);
  top.CharsetEntry(1).Charcode = 300;
  top.CharsetEntry(2).Charcode = 255;
  cff.RepairCharcodes();
  EXPECT_EQ(top.CharsetEntry(1).Charcode, kCffNoCharCode);
  EXPECT_EQ(top.CharsetEntry(2).Charcode, 255);

  top.CharStringType = 1;
  const std::vector<uint8_t> before = top.CharsetEntry(0).Charstring().Bytes();
  EXPECT_FALSE(cff.RepairCharstrings());
  EXPECT_EQ(top.CharsetEntry(0).Charstring().Bytes(), before);

  TCffFont cid;
  BuildCidKeyed(cid);
  TCffTopDictData& cidTop = cid.FontDict(0);
  TCffCidDictData& fd0 = cidTop.FdArray().CidFontDict(0);
  // Only one explicit matrix: nothing changes.
  cid.RepairMatrix();
  EXPECT_FALSE(fd0.HasFontMatrix());
  EXPECT_DOUBLE_EQ(cidTop.FontMatrix().GetItem(0), 0.001);
  fd0.SetFontMatrix({1, 0, 0, 1, 0, 0});
  cid.RepairMatrix();
  EXPECT_EQ(fd0.FontMatrix().GetItem(0), double(0.001f));
  EXPECT_EQ(fd0.FontMatrix().GetItem(3), double(0.001f));
  EXPECT_EQ(fd0.FontMatrix().GetItem(1), 0.0);
  EXPECT_EQ(cidTop.FontMatrix().Items(), (std::vector<double>{1, 0, 0, 1, 0, 0}));
  EXPECT_TRUE(cidTop.HasFontMatrix());
}

TEST(CffRepairTest, RepairCharstringsDropsDotsectionOnlyWhereItCan) {
  TCffFont cff;
  BuildNameKeyed(cff);
  TCffTopDictData& top = cff.FontDict(0);
  // B: width 100, hstem, rmoveto, dotsection, rlineto, endchar.
  TMemoryStream& b = top.CharsetEntry(0).Charstring();
  b.Bytes() = {139 + 100, 239, 189, 1, 139, 139, 21, 12, 0, 189, 189, 5, 14};
  EXPECT_TRUE(cff.RepairCharstrings());
  EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{239, 239, 189, 1, 139, 139, 21, 189, 189, 5, 14}));
  // A dotsection inside a subroutine stays where it is, and so does the glyph that calls it; the
  // program still wraps into an OpenType font.
  TMemoryStream& a = top.CharsetEntry(4).Charstring();
  const std::vector<uint8_t> calls = a.Bytes();
  top.PrivateDict().LocalSubrs().Items(0).Bytes() = {239, 239, 5, 12, 0, 11};  // rlineto dotsection return
  EXPECT_TRUE(cff.RepairCharstrings());
  EXPECT_EQ(a.Bytes(), calls);
  EXPECT_EQ(top.PrivateDict().LocalSubrs().Items(0).Bytes(), (std::vector<uint8_t>{239, 239, 5, 12, 0, 11}));
  TMemoryStream program(cff.SaveToBytes());
  TFontData data;
  data.UPM = 1000;
  data.AddCharcode(65, 4, 600);
  TFontRepair repair;
  repair.RepairOptions = {fontRepairOption_Cmap, fontRepairOption_Hmtx, fontRepairOption_Name};
  EXPECT_NO_THROW(repair.WrapCFF(program, program, &data));
  // A dotsection in a glyph that calls a subroutine cannot be re-encoded: the glyph stays.
  a.Bytes() = {248, 236, 139, 139, 21, 12, 0, 32, 10, 14};
  const std::vector<uint8_t> before = a.Bytes();
  EXPECT_FALSE(cff.RepairCharstrings());
  EXPECT_EQ(a.Bytes(), before);
}

// Type 1 charstrings (CharstringType 1) whose subroutines each call the next 200 times: every
// glyph stops at its own budget, and once the font's budget is spent the glyphs after it keep the
// default width unread. With few such glyphs the budget lasts and the last glyph is measured.
TEST(CffRepairTest, Type1CharstringWidthsStayWithinTheFontBudget) {
  for (const auto& [multiplying, lastWidth] : {std::pair{2, 700}, std::pair{40, 1}}) {
    SCOPED_TRACE(multiplying);
    TCffFont cff;
    TCffTopDictData& top = cff.AddFont("Fanned");
    top.CharStringType = 1;
    TCffPrivateDictData& priv = top.PrivateDict();
    priv.DefaultWidthX = 1;
    priv.LocalSubrs().SetCount(5);
    for (uint8_t level = 0; level < 5; ++level) {
      std::vector<uint8_t> body;
      for (int k = 0; k < 200 && level < 4; ++k)
        body.insert(body.end(), {uint8_t(139 + level + 1), 10});  // level+1 callsubr
      body.push_back(11);
      priv.LocalSubrs().Items(level).WriteBuffer(body);
    }
    TMemoryStream sound(std::vector<uint8_t>{139, 248, 236, 13, 14});  // 0 600 hsbw endchar
    TMemoryStream fanned(
        std::vector<uint8_t>{139, 248, 136, 13, 139, 10, 14});  // 0 500 hsbw 0 callsubr endchar
    top.Charset().Add(".notdef", 0, sound);
    for (int i = 0; i < multiplying; ++i)
      top.Charset().Add("f" + std::to_string(i), -1, fanned);
    TMemoryStream last = Charstring({139, 249, 80, 13, 14});  // 0 700 hsbw endchar
    top.Charset().Add("last", -1, last);
    cff.ComputeCharacterWidths();
    EXPECT_EQ(top.CharsetEntry(0).CharWidth, 600);
    for (int i = 1; i <= multiplying; ++i)
      EXPECT_EQ(top.CharsetEntry(i).CharWidth, 1) << i;
    EXPECT_EQ(top.CharsetEntry(multiplying + 1).CharWidth, lastWidth);
  }
}

class WrapCffTest : public ::testing::Test {
 protected:
  TFontData Description() {
    TFontData data;
    data.UPM = 1000;
    data.FontBBox().Assign(std::vector<int32_t>{-100, -200, 1000, 900});
    data.FontName = "Wrapped Test";
    for (const auto& [code, glyph, width] : {std::tuple{32, 1, 250}, {65, 2, 600}, {66, 3, 500}})
      data.AddCharcode(code, glyph, width);
    return data;
  }
  TScratchDir dir_;
};

TEST_F(WrapCffTest, NameKeyedProgramBecomesAnOpenTypeFontThatFreeTypeAndFontToolsRead) {
  TCffFont cff;
  BuildNameKeyed(cff);
  TMemoryStream stream(cff.SaveToBytes());
  TFontData data = Description();
  TFontRepair repair;
  repair.RepairOptions = {fontRepairOption_Cmap, fontRepairOption_Hmtx, fontRepairOption_Name};
  repair.ProgramName = "tests";
  repair.WrapCFF(stream, stream, &data);  // one stream for both, as the PDF fonts pass it
  const std::vector<uint8_t> bytes = stream.Bytes();
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(bytes[0], 'O');

  TTrueTypeSfntWrapper font;
  TMemoryStream again(bytes);
  font.LoadFromStream(again);
  EXPECT_EQ(font.Header().XMin, -100);
  EXPECT_EQ(font.Header().YMin, -200);
  EXPECT_EQ(font.Header().XMax, 1000);
  EXPECT_EQ(font.Header().YMax, 900);
  EXPECT_EQ(font.Header().UnitsPerEm, 1000);
  EXPECT_EQ(font.Hhea().Ascender, 900);
  // The program inside names the font as the description does.
  TCffFont inner;
  ASSERT_TRUE(inner.LoadFromBytes(font.CFF().Data()));
  EXPECT_EQ(inner.Fontname(0), "Wrapped Test");

  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
  EXPECT_TRUE(FT_IS_SFNT(face));
  EXPECT_EQ(FT_Get_Char_Index(face, 'A'), 2u);
  ASSERT_EQ(FT_Load_Glyph(face, 2, FT_LOAD_NO_SCALE), 0);
  EXPECT_EQ(face->glyph->metrics.horiAdvance, 600);
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  if (!MachineHasFile("/usr/bin/python3")) return;
  const auto file = dir_ / "wrapped.otf";
  WriteBytes(file, std::string(bytes.begin(), bytes.end()));
  std::string out;
  RunProgram({"/usr/bin/python3", "-c", R"(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
cff = f['CFF '].cff
print(sorted(f.keys())[:3], cff.fontNames[0], f.getBestCmap()[65], f['hmtx']['A'][0])
)",
              file.string()},
             &out);
  EXPECT_EQ(out, "['CFF ', 'GlyphOrder', 'OS/2'] Wrapped Test A 600\n");
}

TEST_F(WrapCffTest, SmallCidKeyedProgramIsPaddedToCid254) {
  TCffFont cff;
  TCffTopDictData& top = cff.AddFont("Pad");
  top.MakeCidKeyed("Adobe", "Identity", 0);
  top.FdArray().Add();
  for (const int32_t cid : {0, 1, 3}) {
    TMemoryStream charstring = Charstring({uint8_t(139 + cid), 14});
    top.Charset().Add(cid, charstring);
  }
  TMemoryStream stream(cff.SaveToBytes());
  TMemoryStream wrapped;
  TFontData data = Description();
  TFontRepair repair;
  repair.WrapCFF(stream, wrapped, &data);
  TCffFont padded;
  ASSERT_TRUE(padded.LoadFromBytes(stream.Bytes()));
  TCffTopDictData& result = padded.FontDict(0);
  ASSERT_EQ(result.CharsetCount(), 255);
  EXPECT_EQ(result.CidCount(), 255);
  std::vector<bool> seen(255, false);
  for (int32_t i = 0; i < 255; ++i)
    seen[result.CharsetEntry(i).SID] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 255);
  // CID 2 comes right after the three glyphs and copies glyph 0.
  EXPECT_EQ(result.CharsetEntry(3).SID, 2);
  EXPECT_EQ(result.CharsetEntry(3).Charstring().Bytes(), (std::vector<uint8_t>{139, 14}));
  EXPECT_EQ(result.CharsetEntry(2).Charstring().Bytes(), (std::vector<uint8_t>{142, 14}));
  EXPECT_EQ(data.FontName, "Wrapped Test");
}

namespace {

// The advance width of every glyph of a font by glyph name, as FreeType reads them; empty when the font
// does not open, and "refused" for a glyph it does not load.
std::map<std::string, int64_t> FreeTypeWidthsByName(const std::vector<uint8_t>& bytes) {
  std::map<std::string, int64_t> widths;
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return widths;
  FT_Face face;
  if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face) == 0) {
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
      char name[64] = "";
      FT_Get_Glyph_Name(face, FT_UInt(g), name, sizeof name);
      widths[name] =
          FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE) == 0 ? face->glyph->metrics.horiAdvance : -1;
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return widths;
}

}  // namespace

TEST_F(WrapCffTest, ProgramKeepsEveryGlyphWithItsWidthBesideAShortDescription) {
  // The program of Latin Modern Roman, described (as a PDF subset font is) by 40 of its glyphs.
  const std::filesystem::path face = "/usr/share/texmf/fonts/opentype/public/lm/lmroman10-regular.otf";
  if (!std::filesystem::exists(face)) KV_SKIP_MISSING() << face << " is not installed";
  const std::vector<uint8_t> file = ReadBytes(face);
  TTrueTypeSfntWrapper original;
  TMemoryStream stream(file);
  original.LoadFromStream(stream);
  TCffFont program;
  ASSERT_TRUE(program.LoadFromBytes(original.CFF().Data()));
  program.ComputeCharacterWidths();
  TFontData data;
  data.UPM = 1000;
  data.FontName = "LMRoman10-Regular";
  for (int32_t g = 1; g <= 40; ++g)
    data.AddCharcode(0xE000 + g, g, program.FontDict(0).CharsetEntry(g).CharWidth);
  TMemoryStream wrapped(original.CFF().Data());
  TFontRepair repair;
  repair.RepairOptions = TFontRepairOptions::FromBits(63);
  repair.WrapCFF(wrapped, wrapped, &data);

  const std::map<std::string, int64_t> before = FreeTypeWidthsByName(file),
                                       after = FreeTypeWidthsByName(wrapped.Bytes());
  EXPECT_GT(before.size(), 800u);
  EXPECT_EQ(after, before) << "every glyph with the width of the program";

  // Bytes that are no CFF program fail with that cause.
  TMemoryStream noise(std::vector<uint8_t>(400, 0xEE));
  try {
    repair.WrapCFF(noise, noise, &data);
    ADD_FAILURE() << "wrapped";
  } catch (const ESfntError& e) {
    EXPECT_STREQ(e.what(), "Das CFF-Programm der Schrift kann nicht gelesen werden.");
  }
}
