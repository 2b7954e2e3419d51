// Font repair of TrueType programs as PDF files carry them, and the table validation it ends with.
#include <gtest/gtest.h>

#include <filesystem>

#include "Font/SfntTestSupport.h"
#include "Libraries/Font/FontRepair.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::unique_ptr<TTrueTypeSfntWrapper> Load(const std::vector<uint8_t>& bytes) {
  TMemoryStream stream{std::vector<uint8_t>(bytes)};
  auto font = std::make_unique<TTrueTypeSfntWrapper>();
  font->LoadFromStream(stream);
  return font;
}

// fontTools opens the font with checksum checks and reports what the test asks about it.
std::string Inspect(const fs::path& file, const std::string& expression) {
  const std::string script =
      "import sys, logging\n"
      "from fontTools.ttLib import TTFont\n"
      "log = []\n"
      "class H(logging.Handler):\n"
      "    def emit(self, r): log.append(r.getMessage())\n"
      "logging.getLogger('fontTools').addHandler(H())\n"
      "f = TTFont(sys.argv[1], checkChecksums=2, lazy=False)\n"
      "print(" +
      expression + ", log)\n";
  std::string out;
  RunProgram({"/usr/bin/python3", "-c", script, file.string()}, &out);
  return out;
}

}  // namespace

TEST(FontRepairTest, AllOptionsRebuildCmapNamesAndGlyphs) {
  auto loaded = Load(ReadBytes(DejaVuCutFixture()));
  TTrueTypeSfntWrapper& font = *loaded;
  const int32_t glyphs = font.Maxp().NumGlyphs;
  TFontData data;
  data.FontName = "Repaired Face";
  // Codes 32 and 65 on glyph 0 (as a careless PDF producer writes them), 66 on glyph 3.
  data.AddCharcode(0, 0, 0);
  data.AddCharcode(32, 0, 300);
  data.AddCharcode(65, 0, 600);
  data.AddCharcode(66, 3, 600);
  TFontRepair repair;
  repair.ProgramName = "Tallowin";
  repair.RepairOptions = TFontRepairOptions::FromBits(63);
  repair.RepairTrueTypeFont(font, data);

  // One copy of glyph 0 for both codes, the bullet after it.
  EXPECT_EQ(font.Maxp().NumGlyphs, glyphs + 2);
  TCustomCMapItem* windows = font.CMap().FindCmap(3, 1);
  ASSERT_NE(windows, nullptr);
  EXPECT_NE(font.CMap().FindCmap(1, 0), nullptr);
  EXPECT_EQ(windows->CharacterCodeToGlyphIndex(32), glyphs);
  EXPECT_EQ(windows->CharacterCodeToGlyphIndex(65), glyphs);
  EXPECT_EQ(windows->CharacterCodeToGlyphIndex(66), 3);
  EXPECT_EQ(windows->CharacterCodeToGlyphIndex(183), glyphs + 1);
  EXPECT_EQ(windows->CharacterCodeToGlyphIndex(182), glyphs);  // the paragraph sign on the space glyph
  EXPECT_EQ(data.PostscriptName, "Repaired_Face");
  TttName& names = font.Names();
  names.SelectPlatformAndEncoding(3, 1);
  EXPECT_EQ(names.FamilyName(), "Repaired Face");
  EXPECT_EQ(names.GetByIndex(ntDescription), "extracted by Tallowin");
  EXPECT_EQ(font.Post().GlyphCount(), font.Maxp().NumGlyphs);
  EXPECT_EQ(font.Os_2().Version, 2);

  TMemoryStream out;
  font.SaveToStream(out);
  TScratchDir dir;
  out.SaveToFile(dir / "repaired.ttf");
  if (fs::exists("/usr/bin/python3"))
    EXPECT_EQ(Inspect(dir / "repaired.ttf",
                      "f['maxp'].numGlyphs - len(f['glyf'].glyphs), "
                      "f.getGlyphOrder().index(f.getBestCmap()[183])"),
              "0 " + std::to_string(glyphs + 1) + " []\n");
}

TEST(FontRepairTest, OptionRulesAndTheBareStream) {
  auto loaded = Load(ReadBytes(DejaVuCutFixture()));
  TTrueTypeSfntWrapper& font = *loaded;
  TFontData data;
  data.AddCharcode(65, 1, 500);
  TFontRepair bulletAlone;
  bulletAlone.RepairOptions = {fontRepairOption_AddBulletGlyph};
  try {
    bulletAlone.RepairTrueTypeFont(font, data);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("can only be used with repair cmap option", 0), 0u) << e.what();
  }
  TFontData empty;
  TFontRepair cmapOnly;
  cmapOnly.RepairOptions = {fontRepairOption_Cmap};
  EXPECT_THROW(cmapOnly.RepairTrueTypeFont(*Load(ReadBytes(DejaVuCutFixture())), empty), EAssertionFailed);
  TFontData badName;
  badName.AddCharcode(65, 1, 500);
  badName.PostscriptName = "Bad Name";
  TFontRepair names;
  names.RepairOptions = {fontRepairOption_Name};
  EXPECT_THROW(names.RepairTrueTypeFont(*Load(ReadBytes(DejaVuCutFixture())), badName), EAssertionFailed);

  // A font file repaired from its own description keeps its mapping.
  TFontRepair repair;
  repair.RepairOptions = {fontRepairOption_Cmap, fontRepairOption_Name};
  TMemoryStream stream(ReadBytes(DejaVuCutFixture()));
  repair.RepairTrueTypeFont(&stream);
  const auto repaired = Load(stream.Bytes());
  const auto original = Load(ReadBytes(DejaVuCutFixture()));
  for (int32_t code : {int32_t('A'), int32_t('a'), 0xC5, 0x1FA})
    EXPECT_EQ(repaired->CMap().GetGlyphIndex(code), original->CMap().GetGlyphIndex(code)) << code;
  TMemoryStream nothing;
  repair.RepairTrueTypeFont(&nothing);
  EXPECT_EQ(nothing.GetSize(), 0);
}

// A font of 1.7 KB: sixteen levels of composites, each using the level below eight times. The repair's
// validation adds up components within its visit and font budgets and ends.
TEST(FontRepairTest, CompositesThatMultiplyDoNotStallTheValidation) {
  auto loaded = Load(ReadBytes(DejaVuCutFixture()));
  TTrueTypeSfntWrapper& font = *loaded;
  // Glyph 0: one contour of three points.
  std::vector<uint8_t> glyf =
      ByteList({0, 1, 0, 0, 0, 0, 0, 100, 0, 100, 0, 2, 0, 0, 0x37, 0x37, 0x37, 0, 50, 50, 0, 0, 50});
  std::vector<uint32_t> offsets = {0};
  for (int level = 1; level <= 16; ++level) {
    glyf.resize((glyf.size() + 3) / 4 * 4);
    offsets.push_back(uint32_t(glyf.size()));
    glyf.insert(glyf.end(), {0xFF, 0xFF, 0, 0, 0, 0, 0, 100, 0, 100});
    for (int k = 0; k < 8; ++k)
      glyf.insert(glyf.end(), {0, uint8_t(k < 7 ? 0x22 : 0x02), 0, uint8_t(level - 1), 0, 0});
  }
  glyf.resize((glyf.size() + 3) / 4 * 4);
  offsets.push_back(uint32_t(glyf.size()));
  font.Loca().OffsetType = otLong;
  font.Loca().SetOffsetCount(int32_t(offsets.size()));
  for (size_t i = 0; i < offsets.size(); ++i)
    font.Loca().SetOffset(int32_t(i), offsets[i]);
  font.Glyph().LoadGlyphDataFromBytes(glyf);
  font.Glyph().GlyphCount = font.Maxp().NumGlyphs = 17;
  font.Hmtx().SetNumGlyphs(17);
  const std::vector<uint8_t> file = SaveSfnt(font);
  EXPECT_LT(file.size(), 4096u);

  auto hostile = Load(file);
  TFontData data;
  data.FontName = "Multiplied";
  data.AddCharcode(65, 16, 600);
  TFontRepair repair;
  repair.RepairOptions = TFontRepairOptions::FromBits(63);
  repair.RepairTrueTypeFont(*hostile, data);
  EXPECT_GT(hostile->Maxp().MaxCompositeContours, 0);
  EXPECT_LE(hostile->Maxp().MaxCompositeContours, kMaxComponentVisits);
  EXPECT_LE(hostile->Maxp().MaxComponentDepth, kMaxComponentDepth + 1);
}
