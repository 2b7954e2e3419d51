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
