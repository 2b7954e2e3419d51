// Font repair of TrueType programs as PDF files carry them, and the table validation it ends with.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <ft2build.h>
#include FT_FREETYPE_H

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
  if (MachineHasFile("/usr/bin/python3")) {
    EXPECT_EQ(Inspect(dir / "repaired.ttf",
                      "f['maxp'].numGlyphs - len(f['glyf'].glyphs), "
                      "f.getGlyphOrder().index(f.getBestCmap()[183])"),
              "0 " + std::to_string(glyphs + 1) + " []\n");
  }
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
  // A description that maps no code to a glyph of the font fails with that cause.
  TFontData empty;
  empty.AddCharcode(65, 900, 500);
  TFontRepair cmapOnly;
  cmapOnly.RepairOptions = {fontRepairOption_Cmap};
  try {
    cmapOnly.RepairTrueTypeFont(*Load(ReadBytes(DejaVuCutFixture())), empty);
    FAIL();
  } catch (const ESfntError& e) {
    EXPECT_STREQ(e.what(), "Die Schrift \"DejaVu Sans\" ordnet keinem Zeichen eine Glyphe zu.");
  }
  // A PostScript name (as a damaged name table gives it) is cleaned, not refused.
  TFontData badName;
  badName.AddCharcode(65, 1, 500);
  badName.PostscriptName = "Bad Name";
  TFontRepair names;
  names.RepairOptions = {fontRepairOption_Name};
  names.RepairTrueTypeFont(*Load(ReadBytes(DejaVuCutFixture())), badName);
  EXPECT_EQ(badName.PostscriptName, "Bad_Name");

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

namespace {

// The tables of an sfnt file by tag, and a file made of such tables again (offsets, alignment and
// checksums as a writer sets them).
std::map<std::string, std::vector<uint8_t>> SfntTables(const std::vector<uint8_t>& font) {
  std::map<std::string, std::vector<uint8_t>> tables;
  TSfntReader reader(font);
  reader.Seek(4);
  const uint16_t count = reader.U16();
  for (uint16_t i = 0; i < count; ++i) {
    reader.Seek(12 + 16 * size_t(i));
    const uint32_t tag = reader.U32();
    reader.U32();
    const uint32_t offset = reader.U32(), length = reader.U32();
    const std::string name = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
    tables[name].assign(font.begin() + offset, font.begin() + offset + length);
  }
  return tables;
}

std::vector<uint8_t> SfntFile(const std::map<std::string, std::vector<uint8_t>>& tables) {
  std::vector<uint8_t> out;
  TSfntWriter writer(out);
  writer.U32(0x00010000);
  writer.U16(uint32_t(tables.size()));
  writer.U16(0);
  writer.U16(0);
  writer.U16(0);
  uint32_t offset = uint32_t(12 + 16 * tables.size());
  for (const auto& [tag, bytes] : tables) {
    writer.U32(SfntTagOf(tag.c_str()));
    writer.U32(0);
    writer.U32(offset);
    writer.U32(uint32_t(bytes.size()));
    offset += uint32_t((bytes.size() + 3) / 4 * 4);
  }
  for (const auto& [tag, bytes] : tables) {
    writer.Bytes(bytes);
    for (size_t pad = bytes.size(); pad % 4 != 0; ++pad)
      writer.U8(0);
  }
  return out;
}

// What FreeType says of every glyph of the font: empty when it opens the font and loads them all.
std::string FreeTypeComplaint(const std::vector<uint8_t>& bytes) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return "no FreeType";
  std::string complaint;
  FT_Face face;
  if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face) != 0) {
    complaint = "not opened";
  } else {
    for (FT_Long g = 0; g < face->num_glyphs && complaint.empty(); ++g)
      if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE) != 0) complaint = "glyph " + std::to_string(g);
    // Hinted at a size too: the glyph's instructions run.
    if (complaint.empty() && FT_Set_Pixel_Sizes(face, 0, 24) != 0) complaint = "no size";
    for (FT_Long g = 0; g < face->num_glyphs && complaint.empty(); ++g)
      if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_DEFAULT) != 0)
        complaint = "hinted glyph " + std::to_string(g);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return complaint;
}

}  // namespace

TEST(FontRepairTest, DamagedFontsComeOutWholeOrFailWithTheirCause) {
  // Each damage is repaired with every option into a font that fontTools reads table by table, glyph by
  // glyph, and FreeType opens with every glyph; or the repair fails with the reader's own text.
  const std::vector<uint8_t> good = ReadBytes(DejaVuCutFixture());
  const auto tables = SfntTables(good);
  auto damaged = [&](const std::function<void(std::map<std::string, std::vector<uint8_t>>&)>& damage) {
    auto copy = tables;
    damage(copy);
    return SfntFile(copy);
  };
  const uint16_t glyphCount = uint16_t(tables.at("maxp")[4] << 8 | tables.at("maxp")[5]);
  const bool longLoca = tables.at("head")[51] == 1;
  auto locaOffset = [&](std::vector<uint8_t>& loca, size_t i, uint32_t value) {
    TSfntWriter writer(loca);
    longLoca ? writer.PutU32(4 * i, value) : writer.PutU16(2 * i, value / 2);
  };
  struct TCase {
    const char* what;
    std::vector<uint8_t> font;
  };
  const std::vector<TCase> cases = {
      {"glyf with bytes past loca's last offset", damaged([](auto& t) {
         t["glyf"].insert(t["glyf"].end(), {1, 2, 3, 4, 5, 6, 7, 8});
       })},
      {"loca pointing past the end of glyf",
       damaged([&](auto& t) { locaOffset(t["loca"], glyphCount, uint32_t(t["glyf"].size() + 400)); })},
      {"a glyph of garbage", damaged([&](auto& t) {
         // Glyph 2 keeps its contour count; what follows it is noise.
         std::vector<uint8_t>& glyf = t["glyf"];
         std::fill(glyf.begin() + 44, glyf.begin() + 90, 0x7F);
       })},
      {"a kern table cut short", damaged([](auto& t) {
         // Version 0, one format 0 subtable that promises 50 pairs and holds 2.
         t["kern"] =
             ByteList({0, 0, 0, 1, 0, 0, 1, 50, 0, 1, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0xFF, 0xF0});
       })},
      {"no post table", damaged([](auto& t) { t.erase("post"); })},
      {"an unknown cmap subtable beside a sound one", damaged([](auto& t) {
         // A second record (3,10) pointing at a format 99 subtable appended to the table.
         std::vector<uint8_t>& cmap = t["cmap"];
         TSfntReader reader(cmap);
         reader.Seek(2);
         const uint16_t count = reader.U16();
         std::vector<uint8_t> rebuilt(cmap.begin(), cmap.begin() + 4 + 8 * count);
         rebuilt.insert(rebuilt.end(), 8, 0);
         TSfntWriter writer(rebuilt);
         writer.PutU16(2, count + 1u);
         for (uint16_t i = 0; i < count; ++i) {
           reader.Seek(4 + 8 * size_t(i) + 4);
           writer.PutU32(4 + 8 * size_t(i) + 4, reader.U32() + 8);
         }
         const size_t unknownAt = cmap.size() + 8;
         writer.PutU32(4 + 8 * size_t(count), 0x0003000A);
         writer.PutU32(4 + 8 * size_t(count) + 4, uint32_t(unknownAt));
         rebuilt.insert(rebuilt.end(), cmap.begin() + 4 + 8 * count, cmap.end());
         rebuilt.insert(rebuilt.end(), {0, 99, 0, 8, 0, 0, 0, 0});
         cmap = rebuilt;
       })},
  };
  TScratchDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TFontData data;
    data.FontName = "Damaged";
    for (int32_t code = 'A'; code <= 'D'; ++code)
      data.AddCharcode(code, code - 'A' + 1, 600);
    data.AddCharcode(32, 0, 300);
    TFontRepair repair;
    repair.RepairOptions = TFontRepairOptions::FromBits(63);
    TMemoryStream stream{std::vector<uint8_t>(c.font)};
    try {
      repair.RepairTrueTypeFont(&stream, data);
    } catch (const Exception& e) {
      ADD_FAILURE() << "repair failed: " << e.what();
      continue;
    }
    const std::vector<uint8_t> repaired = stream.Bytes();
    EXPECT_EQ(FreeTypeComplaint(repaired), "");
    const fs::path file = dir / "repaired.ttf";
    WriteBytes(file, BytesText(repaired));
    if (MachineHasFile("/usr/bin/python3")) {
      EXPECT_EQ(Inspect(file,
                        "[f[t] is not None for t in f.keys()] and 'ok', "
                        "[f['glyf'][g].numberOfContours for g in f.getGlyphOrder()][-1], "
                        "sorted(f.getBestCmap())[:3]"),
                "ok 1 [32, 65, 66] []\n");
    }
  }

  // A font cut anywhere fails with the reader's text, never with an assertion.
  for (size_t size : {size_t(20), good.size() / 3, good.size() / 2, good.size() - 30}) {
    SCOPED_TRACE(size);
    TFontData data;
    data.AddCharcode(65, 1, 600);
    TFontRepair repair;
    repair.RepairOptions = TFontRepairOptions::FromBits(63);
    TMemoryStream stream{std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(size))};
    try {
      repair.RepairTrueTypeFont(&stream, data);
      EXPECT_EQ(FreeTypeComplaint(stream.Bytes()), "");
    } catch (const EAssertionFailed& e) {
      ADD_FAILURE() << e.what();
    } catch (const Exception&) {
    }
  }
}

namespace {

// Font files for the damage tables: the installed DejaVu Sans and Liberation Serif.
const std::vector<fs::path> kDamageFaces = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"};

// What fontTools says of each file: "ok <glyphs>" or "refused ..." per line.
std::vector<std::string> FontToolsVerdicts(const std::vector<fs::path>& files) {
  std::vector<std::string> args = {"/usr/bin/python3", KV_SOURCE_ROOT "tests/Font/scripts/load_fonts.py"};
  for (const fs::path& file : files)
    args.push_back(file.string());
  std::string out;
  RunProgram(args, &out);
  std::vector<std::string> lines;
  for (size_t start = 0; start < out.size();) {
    const size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

}  // namespace

TEST(FontRepairTest, BitFlipsInGlyphsRepairIntoFontsEveryReaderLoads) {
  for (const fs::path& face : kDamageFaces)
    if (!fs::exists(face)) KV_SKIP_MISSING() << face << " is not installed";
  if (!fs::exists("/usr/bin/python3")) KV_SKIP_MISSING() << "python3 is needed";
  std::mt19937 random(59);
  TScratchDir dir;
  std::vector<fs::path> files;
  for (const fs::path& face : kDamageFaces) {
    const std::vector<uint8_t> original = ReadBytes(face);
    auto tables = SfntTables(original);
    for (int copy = 0; copy < 6; ++copy) {
      auto damaged = tables;
      std::vector<uint8_t>& glyf = damaged["glyf"];
      for (int flip = 0; flip < 30; ++flip) {
        const size_t bit = random() % (glyf.size() * 8);
        glyf[bit / 8] ^= uint8_t(1 << (bit % 8));
      }
      TMemoryStream stream(SfntFile(damaged));
      TFontRepair repair;
      repair.RepairOptions = TFontRepairOptions::FromBits(63);
      const std::string label = face.stem().string() + "-" + std::to_string(copy);
      try {
        repair.RepairTrueTypeFont(&stream);
      } catch (const Exception& e) {
        ADD_FAILURE() << label << ": " << e.what();
        continue;
      }
      EXPECT_EQ(FreeTypeComplaint(stream.Bytes()), "") << label;
      files.push_back(dir / (label + ".ttf"));
      WriteBytes(files.back(), BytesText(stream.Bytes()));
    }
  }
  const std::vector<std::string> verdicts = FontToolsVerdicts(files);
  ASSERT_EQ(verdicts.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(verdicts[i].rfind("ok ", 0), 0u) << files[i].filename() << ": " << verdicts[i];
}

TEST(FontRepairTest, BrokenGlyphsAreRewrittenAsEnginesReadThem) {
  // The cut DejaVu Sans: glyph 5 is a composite of glyphs 4 and 6 (components of 6 bytes from byte 10),
  // glyph 6 a simple glyph of four points in 28 bytes at 350 in glyf.
  const auto tables = SfntTables(ReadBytes(DejaVuCutFixture()));
  constexpr size_t kComposite = 326, kSecond = kComposite + 16, kSimple = 350;
  struct TCase {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* glyphs;  // glyphs 5 and 6 afterwards: components or contours with points
  };
  const std::vector<TCase> cases = {
      {"a composite that uses itself", [](auto& glyf) { TSfntWriter(glyf).PutU16(kSecond + 2, 5); },
       "['c1', 's1/4']"},
      {"a component past the last glyph", [](auto& glyf) { TSfntWriter(glyf).PutU16(kSecond + 2, 900); },
       "['c1', 's1/4']"},
      {"points matched that are not there",
       [](auto& glyf) {
         glyf[kSecond + 1] &= ~0x02;  // the arguments name points
         glyf[kSecond + 4] = glyf[kSecond + 5] = 200;
       },
       "['c2', 's1/4']"},
      {"flags repeated past the last point",
       [](auto& glyf) {
         // One contour of three points, a flag repeated for six, then three words of x and of y.
         const std::vector<uint8_t> glyph = ByteList({0,    1, 0, 0,  0, 0,  0, 100, 0, 100, 0, 2,  0, 0,
                                                      0x09, 5, 0, 10, 0, 50, 0, 90,  0, 10,  0, 90, 0, 10});
         std::copy(glyph.begin(), glyph.end(), glyf.begin() + kSimple);
       },
       "['c2', 's1/3']"},
  };
  TScratchDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto damaged = tables;
    c.damage(damaged["glyf"]);
    TFontData data;
    data.FontName = "Damaged";
    data.AddCharcode('A', 2, 600);
    data.AddCharcode(0x1FA, 5, 600);
    TFontRepair repair;
    repair.RepairOptions = TFontRepairOptions::FromBits(63);
    TMemoryStream stream(SfntFile(damaged));
    repair.RepairTrueTypeFont(&stream, data);
    EXPECT_EQ(FreeTypeComplaint(stream.Bytes()), "");
    const fs::path file = dir / "repaired.ttf";
    WriteBytes(file, BytesText(stream.Bytes()));
    if (!MachineHasFile("/usr/bin/python3")) continue;
    EXPECT_EQ(FontToolsVerdicts({file}), std::vector<std::string>{"ok 8"});  // the bullet added
    EXPECT_EQ(Inspect(file,
                      "[(lambda g: 'c%d' % len(g.components) if g.isComposite() else "
                      "'s%d/%d' % (g.numberOfContours, len(g.getCoordinates(f['glyf'])[0])))"
                      "(f['glyf'][n]) for n in f.getGlyphOrder()[5:7]]"),
              std::string(c.glyphs) + " []\n");
  }
}

TEST(FontRepairTest, FontsWithoutTheTablesOfTheirGlyphsFailWithTheCause) {
  const auto tables = SfntTables(ReadBytes(DejaVuCutFixture()));
  struct TCase {
    std::function<void(std::map<std::string, std::vector<uint8_t>>&)> damage;
    TFontRepairOptions options;
    const char* cause;
  };
  const TFontRepairOptions all = TFontRepairOptions::FromBits(63);
  const TFontRepairOptions fileRepair = {fontRepairOption_Cmap, fontRepairOption_Name};
  const std::vector<TCase> cases = {
      {[](auto& t) { t.erase("head"); }, all, "Der Schrift fehlt die Tabelle \"head\"."},
      {[](auto& t) { t.erase("maxp"); }, all, "Der Schrift fehlt die Tabelle \"maxp\"."},
      {[](auto& t) { t.erase("hhea"); }, all, "Der Schrift fehlt die Tabelle \"hhea\"."},
      {[](auto& t) { t.erase("loca"); }, all, "Der Schrift fehlt die Tabelle \"loca\"."},
      {[](auto& t) { t.erase("glyf"); }, fileRepair, "Der Schrift fehlt die Tabelle \"glyf\"."},
      // Widths come from the description only when the repair is asked to.
      {[](auto& t) { t.erase("hmtx"); }, fileRepair, "Der Schrift fehlt die Tabelle \"hmtx\"."},
      {[](auto& t) { TSfntWriter(t["maxp"]).PutU16(4, 0); }, all, "Die Schrift enthält keine Glyphen."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.cause);
    auto damaged = tables;
    c.damage(damaged);
    TFontData data;
    data.AddCharcode('A', 2, 600);
    TFontRepair repair;
    repair.RepairOptions = c.options;
    TMemoryStream stream(SfntFile(damaged));
    try {
      repair.RepairTrueTypeFont(&stream, data);
      ADD_FAILURE() << "repaired";
    } catch (const ESfntError& e) {
      EXPECT_STREQ(e.what(), c.cause);
    }
  }
}

TEST(FontRepairTest, FontWithoutWidthsTakesThoseOfTheDescription) {
  const auto tables = SfntTables(ReadBytes(DejaVuCutFixture()));
  const std::vector<std::pair<const char*, std::function<void(std::map<std::string, std::vector<uint8_t>>&)>>>
      cases = {{"no hmtx", [](auto& t) { t.erase("hmtx"); }},
               {"hhea counting no long metrics", [](auto& t) { TSfntWriter(t["hhea"]).PutU16(34, 0); }}};
  for (const auto& [what, damage] : cases) {
    SCOPED_TRACE(what);
    auto damaged = tables;
    damage(damaged);
    // Code 32 on glyph 0 as careless producers write it: the copy of glyph 0 takes the width too.
    TFontData data;
    data.AddCharcode(32, 0, 300);
    data.AddCharcode('A', 2, 600);
    data.AddCharcode('a', 3, 550);
    TFontRepair repair;
    repair.RepairOptions = TFontRepairOptions::FromBits(63);
    TMemoryStream stream(SfntFile(damaged));
    repair.RepairTrueTypeFont(&stream, data);
    ASSERT_EQ(FreeTypeComplaint(stream.Bytes()), "");
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(library, stream.Bytes().data(), FT_Long(stream.Bytes().size()), 0, &face),
              0);
    for (const auto& [code, width] : {std::pair{' ', 614}, {'A', 1228}, {'a', 1126}}) {
      ASSERT_EQ(FT_Load_Char(face, FT_ULong(code), FT_LOAD_NO_SCALE), 0);
      EXPECT_EQ(face->glyph->metrics.horiAdvance, width) << code;  // 2048 units to the em
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
}

TEST(FontRepairTest, FontOfEveryGlyphIndexKeepsItsCount) {
  // 65,535 glyphs, the most an sfnt font can number: no copy of glyph 0 and no bullet fit in, so the
  // codes stay on the glyphs the description gives.
  auto loaded = Load(ReadBytes(DejaVuCutFixture()));
  TTrueTypeSfntWrapper& font = *loaded;
  const uint32_t end = font.Loca().GetOffset(font.Maxp().NumGlyphs);
  font.Loca().SetOffsetCount(65536);
  for (int32_t i = font.Maxp().NumGlyphs + 1; i < 65536; ++i)
    font.Loca().SetOffset(i, end);
  font.Glyph().GlyphCount = font.Maxp().NumGlyphs = 65535;
  font.Hmtx().SetNumGlyphs(65535);
  TMemoryStream stream(SaveSfnt(font));
  TFontData data;
  data.AddCharcode(32, 0, 300);
  data.AddCharcode('A', 2, 600);
  TFontRepair repair;
  repair.RepairOptions = TFontRepairOptions::FromBits(63);
  repair.RepairTrueTypeFont(&stream, data);
  const auto repaired = Load(stream.Bytes());
  EXPECT_EQ(repaired->Maxp().NumGlyphs, 65535);
  EXPECT_LE(repaired->CMap().GetGlyphIndex(32), 0);
  EXPECT_EQ(repaired->CMap().GetGlyphIndex('A'), 2);
  EXPECT_EQ(FreeTypeComplaint(stream.Bytes()), "");
}

TEST(FontRepairTest, DirectoryClaimingMoreTablesKeepsTheRealOnes) {
  const fs::path face = kDamageFaces.front();
  if (!fs::exists(face)) KV_SKIP_MISSING() << face << " is not installed";
  std::vector<uint8_t> bytes = ReadBytes(face);
  const size_t tableCount = SfntTables(bytes).size();
  TSfntWriter(bytes).PutU16(4, 200);  // the records after the real ones are table data
  TMemoryStream stream(bytes);
  TFontRepair repair;
  repair.RepairOptions = {fontRepairOption_Cmap, fontRepairOption_Name};
  repair.RepairTrueTypeFont(&stream);
  std::set<std::string> written;
  for (const auto& [tag, table] : SfntTables(stream.Bytes()))
    written.insert(tag);
  std::set<std::string> original;
  for (const auto& [tag, table] : SfntTables(ReadBytes(face)))
    original.insert(tag);
  EXPECT_EQ(tableCount, original.size());
  // The repair drops DSIG and PCLT and nothing else it did not make.
  for (const std::string& tag : written)
    EXPECT_TRUE(original.count(tag)) << tag;
  EXPECT_GE(written.size() + 2, original.size());
  EXPECT_EQ(FreeTypeComplaint(stream.Bytes()), "");
}

// 6,000 composite glyphs, each made of the next one and the last of glyph 0: the repair follows the
// chain only as deep as engines nest components, and every glyph loads.
TEST(FontRepairTest, LongChainsOfComponentsEndAtTheDepthEnginesFollow) {
  auto loaded = Load(ReadBytes(DejaVuCutFixture()));
  TTrueTypeSfntWrapper& font = *loaded;
  constexpr uint32_t kGlyphs = 6000;
  // Glyph 0: one contour of three points.
  std::vector<uint8_t> glyf =
      ByteList({0, 1, 0, 0, 0, 0, 0, 100, 0, 100, 0, 2, 0, 0, 0x37, 0x37, 0x37, 0, 50, 50, 0, 0, 50, 0});
  std::vector<uint32_t> offsets = {0};
  for (uint32_t g = 1; g < kGlyphs; ++g) {
    offsets.push_back(uint32_t(glyf.size()));
    const uint32_t next = g + 1 < kGlyphs ? g + 1 : 0;
    glyf.insert(glyf.end(),
                {0xFF, 0xFF, 0, 0, 0, 0, 0, 100, 0, 100, 0, 0x02, uint8_t(next >> 8), uint8_t(next), 0, 0});
  }
  offsets.push_back(uint32_t(glyf.size()));
  font.Loca().OffsetType = otLong;
  font.Loca().Offsets() = offsets;
  font.Glyph().LoadGlyphDataFromBytes(glyf);
  font.Glyph().GlyphCount = font.Maxp().NumGlyphs = kGlyphs;
  font.Hmtx().SetNumGlyphs(kGlyphs);
  TMemoryStream stream(SaveSfnt(font));
  TFontData data;
  data.AddCharcode('A', 1, 600);
  TFontRepair repair;
  repair.RepairOptions = TFontRepairOptions::FromBits(63);
  repair.RepairTrueTypeFont(&stream, data);
  EXPECT_EQ(FreeTypeComplaint(stream.Bytes()), "");
  const auto repaired = Load(stream.Bytes());
  EXPECT_LE(repaired->Maxp().MaxComponentDepth, kMaxComponentDepth);
  EXPECT_TRUE(repaired->Glyph().IsCompositeGlyph(1)) << "the chain is cut, not dropped";
}
