// CFF font sets built here, written, read back by us, by fontTools and by FreeType: a name-keyed font
// with local subroutines and a custom encoding, and a CID-keyed font with three font DICTs.
#include <gtest/gtest.h>

#include <filesystem>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Font/CffTestSupport.h"
#include "Libraries/Font/CffFont.h"
#include "support/TestSupport.h"

namespace {

using namespace cfftest;
namespace fs = std::filesystem;

class CffWriterTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path file = dir_ / name;
    WriteBytes(file, std::string(bytes.begin(), bytes.end()));
    return file;
  }
  // fontTools reads the file as we read it back.
  void ExpectFontToolsAgrees(const fs::path& file, TCffFont& reread) {
    if (!MachineHasFile("/usr/bin/python3")) return;
    const std::string description = Describe(reread);
    const fs::path text = Write("ours.txt", std::vector<uint8_t>(description.begin(), description.end()));
    std::string out;
    RunProgram(
        {"/usr/bin/python3", "-c", kDescribeWithFontTools, file.string(), file.string(), text.string()},
        &out);
    EXPECT_EQ(out, "ok\n") << description;
  }
  // FreeType's advance of every glyph index of the bare CFF program.
  static std::vector<int32_t> FreeTypeAdvances(const std::vector<uint8_t>& bytes) {
    std::vector<int32_t> advances;
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) return advances;
    FT_Face face;
    if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face) == 0) {
      for (FT_Long g = 0; g < face->num_glyphs; ++g)
        advances.push_back(FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0
                               ? int32_t(face->glyph->metrics.horiAdvance)
                               : -1);
      FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return advances;
  }
  TScratchDir dir_;
};

}  // namespace

TEST_F(CffWriterTest, NameKeyedFontReadsBackAsWrittenByUsFontToolsAndFreeType) {
  TCffFont cff;
  BuildNameKeyed(cff);
  const std::vector<uint8_t> bytes = cff.SaveToBytes();
  TCffFont again;
  ASSERT_TRUE(again.LoadFromBytes(bytes));
  EXPECT_EQ(Describe(again), Describe(cff));
  TCffTopDictData& top = again.FontDict(0);
  // Standard names first in SID order, then the custom name.
  std::vector<std::string> names;
  for (int32_t i = 0; i < top.CharsetCount(); ++i)
    names.push_back(top.CharsetEntry(i).Charname());
  EXPECT_EQ(names, (std::vector<std::string>{".notdef", "space", "A", "B", "Aring.alt"}));
  EXPECT_EQ(top.CharsetEntry(4).SID, kCffStandardStringCount + 3);  // after the three DICT strings
  EXPECT_EQ(top.Charset().EncodingType(), cffEtUserDefined);
  EXPECT_EQ(top.CharsetEntry(4).Charcode, 200);
  EXPECT_EQ(top.CharsetEntry(2).Charcode, 65);
  EXPECT_EQ(top.PrivateDict().ExpansionFactor, 0.1);
  EXPECT_EQ(top.PrivateDict().LocalSubrsOffset, top.PrivateDictSize());
  again.ComputeCharacterWidths();
  std::vector<int32_t> widths;
  for (int32_t i = 0; i < top.CharsetCount(); ++i)
    widths.push_back(top.CharsetEntry(i).CharWidth);
  EXPECT_EQ(widths, (std::vector<int32_t>{500, 250, 600, 500, 500}));
  EXPECT_TRUE(top.CharsetEntry(1).IsSpaceChar);
  EXPECT_FALSE(top.CharsetEntry(2).IsSpaceChar);
  EXPECT_EQ(FreeTypeAdvances(bytes), widths);
  const fs::path file = Write("name-keyed.cff", bytes);
  ExpectFontToolsAgrees(file, again);
  // Written again unchanged, the bytes are the same.
  EXPECT_EQ(again.SaveToBytes(), bytes);
}

TEST_F(CffWriterTest, CidKeyedFontWithThreeFontDictsReadsBack) {
  TCffFont cff;
  BuildCidKeyed(cff);
  const std::vector<uint8_t> bytes = cff.SaveToBytes();
  TCffFont again;
  ASSERT_TRUE(again.LoadFromBytes(bytes));
  TCffTopDictData& top = again.FontDict(0);
  ASSERT_TRUE(top.IsCidFont());
  EXPECT_EQ(top.RosRegistry(), "Adobe");
  EXPECT_EQ(top.CidCount(), 12);
  // ROS comes first.
  ASSERT_FALSE(top.Entries().empty());
  EXPECT_EQ(top.Entries()[0].wOperator, CffEscaped(30));
  ASSERT_EQ(top.FdArray().Count(), 3);
  // The Private DICTs follow the FDArray, then the local Subrs, each Subrs offset pointing past the
  // later Private DICTs and the earlier local Subrs.
  uint32_t previousPrivate = 0;
  for (int32_t fd = 0; fd < 3; ++fd) {
    TCffCidDictData& dict = top.FdArray().CidFontDict(fd);
    EXPECT_EQ(dict.CidFontName, "TestCID-FD" + std::to_string(fd));
    EXPECT_GT(dict.PrivateDictOffset(), previousPrivate);
    previousPrivate = dict.PrivateDictOffset();
    EXPECT_EQ(dict.PrivateDict().LocalSubrs().Count(), fd > 0 ? 1 : 0);
  }
  EXPECT_EQ(top.FdArray().CidFontDict(2).PrivateDict().LocalSubrsOffset,
            top.FdArray().CidFontDict(2).PrivateDictSize() + 9);  // past FD 1's subroutine INDEX
  std::vector<int32_t> widths;
  again.ComputeCharacterWidths();
  for (int32_t i = 0; i < top.CharsetCount(); ++i) {
    EXPECT_EQ(top.FdSelect().FontDictIndex(i), i % 3);
    EXPECT_EQ(top.CharsetEntry(i).Charname(), "CID_" + std::to_string(i));
    widths.push_back(top.CharsetEntry(i).CharWidth);
    EXPECT_EQ(top.CharsetEntry(i).CharWidth, 500 * (i % 3 + 1));
  }
  EXPECT_EQ(FreeTypeAdvances(bytes), widths);
  const fs::path file = Write("cid-keyed.cff", bytes);
  ExpectFontToolsAgrees(file, again);
  EXPECT_EQ(again.SaveToBytes(), bytes);

  // The same font as fontTools writes it reads the same.
  if (!MachineHasFile("/usr/bin/python3")) return;
  const fs::path rewritten = dir_ / "fonttools.cff";
  std::string out;
  RunProgram({"/usr/bin/python3", "-c", R"(
import io, sys
from fontTools.cffLib import CFFFontSet
cff = CFFFontSet()
cff.decompile(io.BytesIO(open(sys.argv[1], 'rb').read()), None)
class Font: recalcBBoxes = False
out = io.BytesIO()
cff.compile(out, Font())
open(sys.argv[2], 'wb').write(out.getvalue())
print('ok')
)",
              file.string(), rewritten.string()},
             &out);
  ASSERT_EQ(out, "ok\n");
  TCffFont fromFontTools;
  ASSERT_TRUE(fromFontTools.LoadFromBytes(ReadBytes(rewritten)));
  EXPECT_EQ(Describe(fromFontTools), Describe(again));
}
