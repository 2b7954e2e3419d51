// The font platform over fontconfig and FreeType, the installed font list and the base font
// substitution.
#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Libraries/Font/FindFont.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/Font/SystemFonts.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/Font/Type1FontProgram.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// One file stands for each package. The tests also open the bold and the serif italic DejaVu
// faces, which have to be installed along with it.
bool HaveFonts() {
  return fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") &&
         fs::exists("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc");
}

// Rewinds first, so the result is the whole stream wherever its position was; the position is
// moved by the call.
std::vector<uint8_t> Bytes(TStream& stream) {
  stream.SetPosition(0);
  return stream.ReadToEnd();
}

const fs::path kUrwType1Dir = "/usr/share/fonts/type1/urw-base35";

// Probes the two programs that are measured straight from their files; the other styles are
// reached through fontconfig by name.
bool HaveUrwType1() {
  return fs::exists(kUrwType1Dir / "NimbusSans-Regular.t1") &&
         fs::exists(kUrwType1Dir / "NimbusRoman-Italic.t1");
}

}  // namespace

TEST(FontPlatformTest, InstalledFontsAreFoundMeasuredAndRead) {
  if (!HaveFonts()) KV_SKIP_MISSING() << "fonts missing";
  TFontPlatformLinux platform;
  TInstalledFace face;
  ASSERT_TRUE(platform.FindFace("DejaVu Sans", {fsBold}, face));
  EXPECT_EQ(face.File.filename(), "DejaVuSans-Bold.ttf");
  // An unknown family is reported in three ways: FindFace returns false, loading returns null, and
  // asking for metrics throws. Callers have to handle the one that belongs to their call.
  EXPECT_FALSE(platform.FindFace("No Such Family Anywhere", {}, face));
  EXPECT_EQ(platform.LoadFontFromSystem("No Such Family Anywhere", {}), nullptr);
  EXPECT_THROW(platform.GetFontMetrics("No Such Family Anywhere", {}), EFontPlatformError);

  const TFontMetrics metrics = platform.GetFontMetrics("DejaVu Sans", {});
  EXPECT_EQ(metrics.fomEMSquare, 2048);
  EXPECT_EQ(metrics.fomAscent, 1901);
  // The descent is a positive distance here, while TSystemFont::HHeaDescent gives the same 483
  // units of this face as -483.
  EXPECT_EQ(metrics.fomDescent, 483);
  std::vector<int32_t> widths;
  // Both ends of the code range are included, so 'A' to 'B' gives two widths. They are scaled to
  // 1000 units per em: 1401 * 1000 / 2048 = 684.08 becomes 684, and 1405 gives 686.
  ASSERT_TRUE(platform.GetCharacterWidths("DejaVu Sans", {}, 'A', 'B', widths));
  // 1401 and 1405 units of a 2048 em.
  EXPECT_EQ(widths, (std::vector<int32_t>{684, 686}));
  // The vector is reused: it has to come back with one width, not with this one appended to the
  // two from before. 1303 * 1000 / 2048 = 636.2 becomes 636.
  ASSERT_TRUE(platform.GetCharacterWidths("DejaVu Sans", {}, 0x80, 0x80, widths));
  EXPECT_EQ(widths, std::vector<int32_t>{636});  // the euro sign of the 8-bit code page: 1303 units
  double ascent = 0, descent = 0;
  int32_t units = 0;
  ASSERT_TRUE(platform.GetAscentDescentEM("DejaVu Sans", {}, ascent, descent, units));
  EXPECT_EQ(units, 2048);
  // Ascent is also given per 1000 units of the em, but unrounded: 1901 / 2.048 is about 928.22.
  // The units value still carries the font's own 2048.
  EXPECT_NEAR(ascent, 1901 / 2.048, 0.01);
  EXPECT_TRUE(platform.IsTrueTypeFont("DejaVu Sans"));
  EXPECT_TRUE(platform.IsOpenTypeFont("DejaVu Sans"));
  const auto head = platform.LoadFontTableFromSystem("DejaVu Sans", {}, SfntTag("head"));
  ASSERT_NE(head, nullptr);
  // A head table is 54 bytes long. The padding that aligns it to four bytes in the file would make
  // it 56, so the stream holds the table's true length.
  EXPECT_EQ(head->GetSize(), 54);
  const auto& names = platform.ScreenFonts();
  // The binary search finds the name dependably only in a sorted list, so this checks the order as
  // well as the presence.
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "DejaVu Sans"));
}

// The URW faces come both as Type 1 programs and as OpenType; fontconfig's first choice is the
// OpenType one, a Type 1 program must be asked for.
TEST(FontPlatformTest, Type1ProgramsAreFoundBesideOtherFormatsOfTheFace) {
  if (!HaveUrwType1() || !HaveFonts()) KV_SKIP_MISSING() << "URW Type 1 fonts missing (fonts-urw-base35)";
  TFontPlatformLinux platform;
  // The name may be a family in either case or a PostScript name, and the style picks the face
  // within the family. A style the family lacks does not make the search fail.
  const struct {
    const char* name;
    TFontStyles styles;
    const char* fontName;
  } cases[] = {
      {"Nimbus Sans", {}, "NimbusSans-Regular"},
      {"nimbus sans", {fsBold}, "NimbusSans-Bold"},
      {"Nimbus Sans", {fsItalic}, "NimbusSans-Italic"},
      {"Nimbus Sans", {fsBold, fsItalic}, "NimbusSans-BoldItalic"},
      {"NimbusSans-Regular", {}, "NimbusSans-Regular"},  // a PostScript name
      {"Nimbus Roman", {fsItalic}, "NimbusRoman-Italic"},
      {"D050000L", {fsBold}, "D050000L"},  // no bold face: the nearest one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.fontName);
    const std::unique_ptr<TStream> stream = platform.LoadType1FontFromSystem(c.name, c.styles);
    ASSERT_NE(stream, nullptr);
    TType1FontProgram program;
    ASSERT_TRUE(program.TryLoadFromStream(*stream));
    // Parsing alone would also accept a program of the wrong style; the name inside the program
    // shows which face was chosen.
    EXPECT_EQ(program.FontName, c.fontName);
  }
  EXPECT_EQ(platform.LoadType1FontFromSystem("DejaVu Sans", {}), nullptr) << "TrueType only";
  EXPECT_EQ(platform.LoadType1FontFromSystem("No Such Family Anywhere", {}), nullptr);
  EXPECT_EQ(platform.LoadType1FontFromSystem("", {}), nullptr);
}

// A face installed as a Type 1 program alone is measured by FreeType; the values agree with the
// metrics file shipped beside the program.
TEST(FontPlatformTest, Type1ProgramsAreMeasuredWithoutSfntTables) {
  if (!HaveUrwType1()) KV_SKIP_MISSING() << "URW Type 1 fonts missing (fonts-urw-base35)";
  const struct {
    const char* file;
    int32_t italicAngle, capHeight, xHeight, underline;
    TFontRect box;
  } cases[] = {
      {"NimbusSans-Regular.t1", 0, 729, 524, -151, {-210, 1075, 1032, -299}},
      {"NimbusRoman-Italic.t1", -15, 653, 432, -105, {-169, 951, 1085, -270}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The bytes go straight to the measuring function, so neither the platform nor fontconfig's
    // choice of format has a part in the result.
    const TFontMetrics metrics = FreeTypeFontMetrics(ReadFileBytes(kUrwType1Dir / c.file));
    EXPECT_EQ(metrics.fomEMSquare, 1000);
    EXPECT_EQ(metrics.fomItalicAngle, c.italicAngle);
    EXPECT_EQ(metrics.fomCapEmHeight, c.capHeight);
    // The x-height may differ from the listed value by up to 12 units; the other values have to
    // match exactly.
    EXPECT_NEAR(metrics.fomXHeight, c.xHeight, 12);
    EXPECT_EQ(metrics.fomUnderlinePosition, c.underline);
    EXPECT_EQ(
        std::tuple(metrics.fomBBox.Left, metrics.fomBBox.Top, metrics.fomBBox.Right, metrics.fomBBox.Bottom),
        std::tuple(c.box.Left, c.box.Top, c.box.Right, c.box.Bottom));
    // For these programs the ascent and descent are the extremes of the bounding box, with the
    // sign of the bottom turned: a box from 1075 down to -299 gives 1075 and 299.
    EXPECT_EQ(metrics.fomAscent, c.box.Top);
    EXPECT_EQ(metrics.fomDescent, -c.box.Bottom);
  }
  // Four bytes that begin like a PostScript header are not enough to be a font. They and empty
  // input end in the platform's own exception, not in zeroed metrics.
  const std::vector<uint8_t> notAFont = {'%', '!', 'P', 'S'};
  EXPECT_THROW(FreeTypeFontMetrics(notAFont), EFontPlatformError);
  EXPECT_THROW(FreeTypeFontMetrics({}), EFontPlatformError);
}

TEST(FontPlatformTest, CollectionMembersAreCutOutAsFontsOfTheirOwn) {
  if (!HaveFonts()) KV_SKIP_MISSING() << "fonts missing";
  TFontPlatformLinux platform;
  const int32_t index = platform.GetFontIndexInTTC("WenQuanYi Zen Hei Mono", {});
  // Indices count from zero, so the mono face is the second member of the collection. A font in a
  // plain file has no index and gives -1, which must not be confused with member 0.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(platform.GetFontIndexInTTC("DejaVu Sans", {}), -1);
  const auto stream = platform.LoadFontFromSystem("WenQuanYi Zen Hei Mono", {});
  ASSERT_NE(stream, nullptr);
  const std::vector<uint8_t> bytes = Bytes(*stream);
  TSfntReader reader(bytes);
  // In an sfnt file the table count follows the 4-byte version, and the 16-byte table records
  // begin at byte 12.
  reader.Seek(4);
  const uint16_t tables = reader.U16();
  for (uint16_t i = 0; i < tables; ++i) {
    // The offset field sits 8 bytes into a record, after the tag and the checksum. For the second
    // record that is 12 + 16 + 8 = 36.
    reader.Seek(12 + 16 * size_t(i) + 8);
    const uint32_t offset = reader.U32();
    EXPECT_EQ(offset % 4, 0u);
    // Offsets have to count from the start of the cut-out font and lie behind its directory. With
    // ten tables the first possible offset is 12 + 160 = 172.
    EXPECT_GE(offset, 12 + 16u * tables);
  }
  TTrueTypeSfntWrapper font;
  // LoadFromSystem takes no platform argument and asks the one installed globally, so the local
  // platform is installed for the length of that call.
  SetFontPlatform(&platform);
  const bool loaded = font.LoadFromSystem("WenQuanYi Zen Hei Mono", {});
  // Uninstalled before the result is asserted: a failing ASSERT_TRUE leaves the test at once, and
  // the global pointer would then outlive the local platform.
  SetFontPlatform(nullptr);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(font.FontCount(), 1u);
  TttName& name = font.Names();
  // Names are read for the selected pair of platform and encoding; 3 and 1 are Windows with
  // Unicode.
  name.SelectPlatformAndEncoding(3, 1);
  EXPECT_EQ(name.FamilyName(), "WenQuanYi Zen Hei Mono");
}

TEST(FontPlatformTest, PrivateRegistrationComesAndGoes) {
  if (!HaveFonts()) KV_SKIP_MISSING() << "fonts missing";
  // A copy of a small font under a family name of its own.
  TMemoryStream source(ReadBytes(fs::path(KV_FIXTURE_DIR) / "fonts" / "dejavu-cut.ttf"));
  TTrueTypeSfntWrapper font;
  font.LoadFromStream(source);
  // The family is stored separately for Windows Unicode (3, 1) and Macintosh Roman (1, 0), and
  // each may also carry a preferred family. All of them are renamed, since a name left over could
  // still list the font under its old family.
  for (const auto& [platformID, encodingID] : std::vector<std::pair<int, int>>{{3, 1}, {1, 0}}) {
    font.Names().SelectPlatformAndEncoding(platformID, encodingID);
    font.Names().SetByIndex(ntFamilyName, "Korvalen Probe");
    font.Names().SetByIndex(ntPreferredFamily, "Korvalen Probe");
  }
  TMemoryStream written;
  font.SaveToStream(written);
  TScratchDir dir;
  const fs::path file = dir / "probe.ttf";
  written.SaveToFile(file);

  TFontPlatformLinux platform;
  TInstalledFace face;
  // A blank file name is refused with false and registers nothing.
  EXPECT_FALSE(platform.RegisterFont("   ", fsPrivate));
  ASSERT_TRUE(platform.RegisterFont(file.string(), fsPrivate));
  ASSERT_TRUE(platform.FindFace("Korvalen Probe", {}, face));
  EXPECT_EQ(face.File, file);
  // The file has to be gone before the same font is registered from memory; otherwise the later
  // lookups could be answered by the file.
  ASSERT_TRUE(platform.UnRegisterFont(file.string(), fsPrivate));
  EXPECT_FALSE(platform.FindFace("Korvalen Probe", {}, face));

  // The handle is the only key for taking the font out again. Zero means that nothing was
  // registered, as the empty stream at the end shows.
  const uintptr_t handle = platform.RegisterFontFromMemory(written);
  ASSERT_NE(handle, 0u);
  EXPECT_NE(platform.LoadFontFromSystem("Korvalen Probe", {}), nullptr);
  EXPECT_TRUE(platform.UnRegisterFontFromMemory(handle));
  EXPECT_EQ(platform.LoadFontFromSystem("Korvalen Probe", {}), nullptr);
  EXPECT_EQ(platform.RegisterFontFromMemory(TMemoryStream()), 0u);
}

TEST(SystemFontsTest, ListMatchesFontconfigUnderAFixtureConfiguration) {
  if (!HaveFonts() || !ProgramAvailable("fc-list")) KV_SKIP_MISSING() << "fonts or fc-list missing";
  TScratchDir dir;
  fs::create_directories(dir / "fonts");
  for (const char* file : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf",
                           "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"})
    fs::copy_file(file, dir / "fonts" / fs::path(file).filename());
  // The extension test keeps out other formats of the same face: the checks below rely on Nimbus
  // Roman having no Type 1 program in this configuration.
  for (const auto& entry : fs::directory_iterator("/usr/share/fonts/opentype/urw-base35"))
    if (entry.path().filename().string().rfind("NimbusRoman-Regular", 0) == 0 &&
        entry.path().extension() == ".otf")
      fs::copy_file(entry.path(), dir / "fonts" / entry.path().filename());
  // Nimbus Sans as a Type 1 program only: the Type 1 search finds it, and no longer Nimbus Roman.
  const bool type1 = HaveUrwType1();
  if (type1) fs::copy_file(kUrwType1Dir / "NimbusSans-Regular.t1", dir / "fonts" / "NimbusSans-Regular.t1");
  // The configuration names one font directory and a cache inside the scratch directory, so
  // neither the machine's other fonts nor an existing cache can influence the list.
  const fs::path config = dir / "fonts.conf";
  std::ofstream(config)
      << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n<dir>"
      << (dir / "fonts").string() << "</dir>\n<cachedir>" << (dir / "cache").string()
      << "</cachedir>\n</fontconfig>\n";
  FcConfig* fc = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoad(fc, reinterpret_cast<const FcChar8*>(config.c_str()), FcTrue));
  // Parsing only reads the settings; this step scans the directory and builds the font set. It has
  // to come before Fill, which would find no fonts otherwise.
  ASSERT_TRUE(FcConfigBuildFonts(fc));
  TSystemFonts fonts(fc);
  fonts.Fill();

  std::string listed;
  // The variable is set for the child process alone and points fc-list at the same configuration.
  // Only the first family name of each face is printed, one per line.
  ASSERT_EQ(RunProgram({"/usr/bin/env", "FONTCONFIG_FILE=" + config.string(), "fc-list", "--format",
                        "%{family[0]}\\n"},
                       &listed),
            0);
  // fc-list prints a line for each face, so DejaVu Sans comes twice, for the regular and the bold
  // file. The set folds these into one family.
  std::set<std::string> expected;
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) expected.insert(line);
  const std::vector<std::string> names = fonts.Names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  // Returns the address of the list's own entry, so that the search results below can be compared
  // by identity and not just by name.
  const auto find = [&](const std::string& name) -> const TSystemFont* {
    for (int32_t i = 0; i < fonts.Count(); ++i)
      if (fonts.GetFont(i).Name() == name) return &fonts.GetFont(i);
    return nullptr;
  };
  const TSystemFont* sans = find("DejaVu Sans");
  ASSERT_NE(sans, nullptr);
  // The set names the styles beyond the regular face. The copied italic belongs to DejaVu Serif, a
  // family of its own, and adds nothing here.
  EXPECT_EQ(sans->AvailableStyles(), TFontStyles({fsBold}));
  EXPECT_EQ(sans->UnitsPerEm(), 2048);
  EXPECT_EQ(sans->HHeaAscent(), 1901);
  EXPECT_EQ(sans->HHeaDescent(), -483);
  EXPECT_TRUE(fonts.IsOpenTypeFont("DejaVu Sans"));
  // This lookup is case-sensitive, unlike the platform's Type 1 search, which accepts "nimbus
  // sans".
  EXPECT_FALSE(fonts.IsOpenTypeFont("dejavu sans"));

  std::vector<std::string> candidates = {"DejaVuSans", "ABCDEF+DejaVu Sans,Bold"};
  std::vector<const TSystemFont*> ranked;
  // The candidates are normalised in place: "ABCDEF+DejaVu Sans,Bold" loses its tag, space and
  // comma. The ascent, descent and units passed are those of DejaVu Sans, which has to rank first.
  fonts.FindTrueTypeFonts(candidates, 1901, -483, 2048, ranked);
  ASSERT_FALSE(ranked.empty());
  EXPECT_EQ(ranked[0], sans);
  EXPECT_EQ(candidates[1], "DejaVuSansBold");
  if (const TSystemFont* nimbus = find("Nimbus Roman")) {
    EXPECT_EQ(nimbus->FontType(), sftPostscriptOpenType);
    EXPECT_FALSE(nimbus->HasType1Program());
    // The vector still holds the TrueType result, so finding it empty also shows that a search
    // clears what it is given.
    fonts.FindType1Fonts("Nimbus-Roman", ranked);
    EXPECT_TRUE(ranked.empty()) << "OpenType only";
  }
  fonts.FindType1Fonts("DejaVu-Sans", ranked);
  EXPECT_TRUE(ranked.empty()) << "TrueType only";
  if (type1) {
    const TSystemFont* sansType1 = find("Nimbus Sans");
    ASSERT_NE(sansType1, nullptr);
    EXPECT_EQ(sansType1->FontType(), sftType1);
    // Both spellings lead to the one family: the hyphen does not count, the subset tag is dropped,
    // and the face's PostScript name serves as well as the family name.
    for (const char* name : {"Nimbus-Sans", "ABCDEF+NimbusSans-Regular"}) {
      fonts.FindType1Fonts(name, ranked);
      EXPECT_EQ(ranked, std::vector<const TSystemFont*>{sansType1}) << name;
    }
    // Built on the same configuration, the platform sees just the copied fonts. Only the regular
    // program is there, so a request for bold has to fall back to it.
    TFontPlatformLinux platform(fc);
    const auto program = platform.LoadType1FontFromSystem("Nimbus Sans", {fsBold});
    ASSERT_NE(program, nullptr) << "the nearest style of the configuration's faces";
    EXPECT_EQ(Bytes(*program), ReadFileBytes(kUrwType1Dir / "NimbusSans-Regular.t1"));
    // Nimbus Roman is present only as OpenType: the Type 1 search must not hand that file out,
    // while the general load finds it.
    EXPECT_EQ(platform.LoadType1FontFromSystem("Nimbus Roman", {}), nullptr);
    EXPECT_NE(platform.LoadFontFromSystem("Nimbus Roman", {}), nullptr);
    // Measured from the program: no sfnt tables to read.
    EXPECT_EQ(platform.GetFontMetrics("Nimbus Sans", {}).fomCapEmHeight, 729);
    std::vector<int32_t> widths;
    ASSERT_TRUE(platform.GetCharacterWidths("Nimbus Sans", {}, 'A', 'B', widths));
    // A Type 1 em of 1000 units needs no scaling, so these are the program's own widths.
    EXPECT_EQ(widths, (std::vector<int32_t>{667, 667}));
  }
  // Gives back the configuration created by this test, after the last lookup that uses it.
  FcConfigDestroy(fc);
}

TEST(SystemFontsTest, AddClearAndAssignTo) {
  if (!HaveFonts()) KV_SKIP_MISSING() << "fonts missing";
  TScratchDir dir;
  fs::create_directories(dir / "fonts");
  for (const char* file : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"})
    fs::copy_file(file, dir / "fonts" / fs::path(file).filename());
  const fs::path config = dir / "fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" << (dir / "fonts").string()
                        << "</dir>\n<cachedir>" << (dir / "cache").string() << "</cachedir>\n</fontconfig>\n";
  FcConfig* fc = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoad(fc, reinterpret_cast<const FcChar8*>(config.c_str()), FcTrue));
  ASSERT_TRUE(FcConfigBuildFonts(fc));
  TSystemFonts fonts(fc);
  fonts.Fill();
  ASSERT_EQ(fonts.Count(), 1);
  // A copy, so that the comparisons below do not depend on where the entry lies once Add has made
  // the list grow.
  const TSystemFont filled = fonts.GetFont(0);

  // An added family is described from its faces as the filled one is, under the names given.
  const TSystemFont& added = fonts.Add("DejaVu Sans", "Given-PS");
  EXPECT_EQ(added.Name(), "DejaVu Sans");
  EXPECT_EQ(added.PostscriptName(), "Given-PS");
  EXPECT_EQ(added.FontType(), filled.FontType());
  EXPECT_EQ(added.UnitsPerEm(), 2048);
  EXPECT_EQ(added.HHeaAscent(), filled.HHeaAscent());
  EXPECT_EQ(added.AvailableStyles(), TFontStyles({fsBold}));
  EXPECT_EQ(added.Panose(), filled.Panose());
  // A family with no installed face is listed without a description.
  const TSystemFont& missing = fonts.Add("No Such Family", "");
  EXPECT_EQ(missing.FontType(), sftUnknown);
  EXPECT_EQ(missing.UnitsPerEm(), 0);
  // Add does not merge equal names: the filled DejaVu Sans, the added one and the family without a
  // face each have an entry.
  ASSERT_EQ(fonts.Count(), 3);

  // The stale entry has to disappear: AssignTo replaces the contents, giving three entries and not
  // four.
  std::vector<std::pair<std::string, const TSystemFont*>> names = {{"old", nullptr}};
  fonts.AssignTo(names);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1].first, "DejaVu Sans");
  // The pointer leads to the list's own entry, not to a copy, so it must not be used after Clear.
  EXPECT_EQ(names[1].second, &fonts.GetFont(1));
  EXPECT_EQ(names[2].first, "No Such Family");
  fonts.Clear();
  EXPECT_EQ(fonts.Count(), 0);
  EXPECT_THROW(fonts.GetFont(0), Exception);
  FcConfigDestroy(fc);
}

TEST(SystemFontsTest, NamesAreNormalised) {
  EXPECT_EQ(NormalizeFontName("ABCDEF+Arial,Bold"), "ArialBold");
  EXPECT_EQ(NormalizeFontName("Times-Roman"), "TimesRoman");
  // A subset tag is six capital letters and a plus sign. Lower-case letters are part of the name,
  // so only the plus sign goes.
  EXPECT_EQ(NormalizeFontName("abcdef+Arial"), "abcdefArial");
}

namespace {

// Replaces just the list of installed names, which makes the substitution independent of the fonts
// on the machine.
class TScreenFonts : public TNullFontPlatform {
 public:
  const std::vector<std::string>& ScreenFonts() override { return names_; }

 private:
  // Arial is left out on purpose of the cases below: where they expect it, it has to come from the
  // substitution table.
  std::vector<std::string> names_{"Times New Roman", "Helvetica", "DejaVu Sans"};
};

}  // namespace

TEST(FindFontTest, BaseFontNamesMapToInstalledFacesAndTheTable) {
  // The platform is global state shared with other tests. It is saved here and put back at the
  // end; the checks between are EXPECTs, so a failed one does not skip that.
  TFontPlatform* const previous = font_platform_detail::Installed().load();
  // Asked before the installed fonts are reachable, and again once they are.
  SetFontPlatform(nullptr);
  std::string unknown;
  TFontStyles none;
  // This miss must not be remembered: the same name has to give DejaVu Sans once a platform lists
  // it.
  EXPECT_FALSE(FindSubstituteFont("DejaVuSans", "", unknown, none)) << "the null platform knows no font";
  TScreenFonts platform;
  SetFontPlatform(&platform);
  struct TCase {
    const char* base;
    const char* cmap;
    bool found;
    const char* face;
    TFontStyles styles;
  };
  // An installed name wins over the table, so Helvetica stays itself while Helvetica-BoldOblique
  // becomes Arial in bold italic. DejaVuSans matches the installed name despite the space. For an
  // unknown base name the CMap can decide: GBK-EUC-H yields a face, UniGB-UCS2-H does not.
  const TCase cases[] = {
      {"ABCDEF+Arial,Bold", "", true, "Arial", {fsBold}},
      {"Helvetica", "", true, "Helvetica", {}},
      {"Helvetica-BoldOblique", "", true, "Arial", {fsBold, fsItalic}},
      {"TimesNewRomanPS-BoldItalicMT", "", false, "", {}},
      {"courier", "", true, "Courier New", {}},
      {"Times New Roman", "", true, "Times New Roman", {}},
      {"DejaVuSans", "", true, "DejaVu Sans", {}},
      {"Unknown", "GBK-EUC-H", true, "Arial Unicode MS", {}},
      {"Unknown", "UniGB-UCS2-H", false, "", {}},
      {"", "", false, "", {}},
  };
  for (const TCase& c : cases) {
    // Both outputs start with values no case expects, so a miss has to clear the face and the
    // styles instead of leaving them untouched.
    std::string face = "x";
    TFontStyles styles = {fsUnderline};
    EXPECT_EQ(FindSubstituteFont(c.base, c.cmap, face, styles), c.found) << c.base;
    EXPECT_EQ(face, c.face) << c.base;
    EXPECT_EQ(styles, c.styles) << c.base;
  }
  // The Shift_JIS name read one byte per character.
  std::string face;
  TFontStyles styles;
  // This call passes no CMap name, so the base name alone has to lead to the face.
  EXPECT_TRUE(FindSubstituteFont("\xC2\x82l\xC2\x82r\xC2\x96\xC2\xBE\xC2\x92\xC2\xA9", face, styles));
  EXPECT_EQ(face, "KozMinPr6N-Regular");
  // The local platform is about to be destroyed, so the global pointer has to stop referring to it
  // first.
  SetFontPlatform(previous);
}
