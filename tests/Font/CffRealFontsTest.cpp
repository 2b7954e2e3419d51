// The CFF programs of the installed OpenType fonts (URW base 35, Latin Modern) read, written back and
// read again; fontTools reads the same values, names, charsets and FDSelect, and the same charstrings
// from what we wrote; FreeType measures the same advance widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Font/CffTestSupport.h"
#include "Libraries/Font/CffFont.h"
#include "support/TestSupport.h"

namespace {

using namespace cfftest;

namespace fs = std::filesystem;

const fs::path kUrwFolder = "/usr/share/fonts/opentype/urw-base35";
const fs::path kLatinModernFolder = "/usr/share/texmf/fonts/opentype/public/lm";

std::vector<fs::path> InstalledOtfFonts() {
  std::vector<fs::path> files;
  for (const fs::path& folder : {kUrwFolder, kLatinModernFolder}) {
    std::error_code error;
    // With the error code a folder that cannot be opened gives an empty range instead of an
    // exception, so a machine with only one of the two font sets still yields its fonts.
    for (const auto& entry : fs::directory_iterator(folder, error))
      if (entry.path().extension() == ".otf") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the fonts come in the same order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// The bytes of the "CFF " table of an OpenType font.
std::vector<uint8_t> CffTable(const fs::path& file) {
  const std::vector<uint8_t> font = ReadBytes(file);
  TSfntReader reader(font);
  reader.Seek(4);
  const uint16_t tables = reader.U16();
  for (uint16_t i = 0; i < tables; ++i) {
    // The table directory follows a 12-byte header in records of 16 bytes, so record 2 starts at
    // 12 + 32 = 44.
    reader.Seek(12 + 16 * size_t(i));
    const uint32_t tag = reader.U32();
    // The checksum is not used, but it has to be read to get to the offset behind it.
    reader.U32();
    const uint32_t offset = reader.U32(), length = reader.U32();
    // The sum is formed in 64 bits. In 32 bits an offset of 0xFFFFFFF0 with a length of 0x20 would
    // wrap to 0x10 and pass the test.
    if (tag == SfntTag("CFF ") && uint64_t(offset) + length <= font.size())
      return {font.begin() + offset, font.begin() + offset + length};
  }
  // An empty result means that no CFF table lies within the file.
  return {};
}

class CffRealFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts_ = InstalledOtfFonts();
    // Without fonts the loops of the tests would run zero times, and the widths test would pass
    // without comparing anything.
    if (fonts_.empty() || !fs::exists("/usr/bin/python3"))
      KV_SKIP_MISSING() << "OpenType CFF fonts or python missing";
  }
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path file = dir_ / name;
    WriteBytes(file, std::string(bytes.begin(), bytes.end()));
    return file;
  }
  std::vector<fs::path> fonts_;
  TScratchDir dir_;
};

// Every glyph's charstring, by name (the CID for a CID-keyed font).
std::map<std::string, std::vector<uint8_t>> Charstrings(TCffFont& cff) {
  std::map<std::string, std::vector<uint8_t>> glyphs;
  TCffTopDictData& top = cff.FontDict(0);
  // Keyed by name, the maps compare equal whatever the glyph order. If two glyphs shared a name,
  // the later one would replace the earlier.
  for (int32_t i = 0; i < top.CharsetCount(); ++i)
    glyphs[top.CharsetEntry(i).Charname()] = top.CharsetEntry(i).Charstring().Bytes();
  return glyphs;
}

}  // namespace

TEST_F(CffRealFontsTest, EveryFontReadsAsFontToolsReadsItAndWritesBackTheSameCharstrings) {
  // The arguments grow by three files per font, and python is started once after the loop for all
  // of them.
  std::vector<std::string> arguments = {"/usr/bin/python3", "-c", kDescribeWithFontTools};
  for (const fs::path& file : fonts_) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> original = CffTable(file);
    ASSERT_FALSE(original.empty());
    TCffFont cff;
    ASSERT_TRUE(cff.LoadFromBytes(original));
    ASSERT_EQ(cff.Count(), 1);
    // The description and the charstrings are taken before saving, so they stand for the font as
    // it was read.
    const std::string description = Describe(cff);
    const auto glyphs = Charstrings(cff);
    const std::vector<uint8_t> saved = cff.SaveToBytes();
    TCffFont again;
    ASSERT_TRUE(again.LoadFromBytes(saved));
    EXPECT_EQ(Describe(again), description);
    EXPECT_EQ(Charstrings(again), glyphs);
    // The files of all fonts share one scratch folder, so the stems must differ between the two
    // font folders; an equal stem would overwrite files python has yet to read.
    const std::string stem = file.stem().string();
    arguments.push_back(Write(stem + ".cff", original).string());
    arguments.push_back(Write(stem + ".saved.cff", saved).string());
    arguments.push_back(
        Write(stem + ".txt", std::vector<uint8_t>(description.begin(), description.end())).string());
  }
  std::string out;
  RunProgram(arguments, &out);
  EXPECT_EQ(out, "ok\n");
}

TEST_F(CffRealFontsTest, AdvanceWidthsEqualFreeTypes) {
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  for (const fs::path& file : fonts_) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> bytes = CffTable(file);
    TCffFont cff;
    ASSERT_TRUE(cff.LoadFromBytes(bytes));
    // CharWidth is read below only after this call has worked the widths out.
    cff.ComputeCharacterWidths();
    std::map<std::string, int32_t> ours;
    TCffTopDictData& top = cff.FontDict(0);
    for (int32_t i = 0; i < top.CharsetCount(); ++i)
      ours[top.CharsetEntry(i).Charname()] = top.CharsetEntry(i).CharWidth;
    // FreeType reads the bare CFF program, so the advances come from the charstrings.
    FT_Face face;
    // FreeType does not copy the memory it is given, so bytes has to live until FT_Done_Face at
    // the end of the round.
    ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
    ASSERT_EQ(face->num_glyphs, top.CharsetCount());
    int32_t compared = 0;
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
      char name[128] = {};
      ASSERT_EQ(FT_Get_Glyph_Name(face, FT_UInt(g), name, sizeof name), 0);
      // Without scaling FreeType reports the advance in font units, the same measure as CharWidth.
      ASSERT_EQ(FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
      // This has to precede the lookup below: operator[] would insert a missing name with width 0
      // and hide that we do not know the glyph.
      ASSERT_TRUE(ours.count(name)) << name;
      EXPECT_EQ(ours[name], face->glyph->metrics.horiAdvance) << name;
      ++compared;
    }
    // A face without glyphs would otherwise pass with nothing compared.
    EXPECT_GT(compared, 0);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
}
