// Real Type 1 fonts: the URW base fonts (.t1), Latin Modern (.pfb) and a PFA made from one with t1ascii.
// Each defines exactly one font whose widths are those of its .afm file, and every glyph converts to a
// Type 2 charstring that draws the same outline (checked with fontTools).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Libraries/Font/Type1Charstring.h"
#include "Libraries/Font/Type1ToType2.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kUrwDir = "/usr/share/fonts/type1/urw-base35";
const fs::path kLmDir = "/usr/share/texmf/fonts/type1/public/lm";
const fs::path kLmAfmDir = "/usr/share/texmf/fonts/afm/public/lm";

// Afm is derived from the program's file name and not checked for existence; a missing one shows
// up later as an empty width map, which ExpectWidthsOfAfm reports as a failure.
struct TFontFile {
  fs::path Program;
  fs::path Afm;
};

// A few fonts of each kind in every run (the whole set takes long under the sanitizers);
// KV_ALL_TYPE1_FONTS=1 takes every installed font.
bool IsSampleFont(const fs::path& file) {
  static const char* const kSample[] = {"C059-Italic.t1",       "NimbusSans-Bold.t1", "StandardSymbolsPS.t1",
                                        "Z003-MediumItalic.t1", "D050000L.t1",        "lmr10.pfb",
                                        "lmtt10.pfb",           "lmsy10.pfb",         "lmex10.pfb"};
  // Only the presence of the variable counts, so even KV_ALL_TYPE1_FONTS=0 selects every font.
  if (std::getenv("KV_ALL_TYPE1_FONTS")) return true;
  return std::find(std::begin(kSample), std::end(kSample), file.filename().string()) != std::end(kSample);
}

std::vector<TFontFile> InstalledType1Fonts() {
  std::vector<TFontFile> fonts;
  for (const auto& [dir, extension, afmDir] :
       {std::tuple{kUrwDir, ".t1", kUrwDir}, std::tuple{kLmDir, ".pfb", kLmAfmDir}}) {
    // Iterating a directory that does not exist would throw. Skipping it lets the tests run with
    // one of the two font sets, and with neither the list is empty and the tests skip.
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == extension && IsSampleFont(entry.path()))
        fonts.push_back({entry.path(), afmDir / entry.path().filename().replace_extension(".afm")});
  }
  // Directory iteration has no defined order; sorting gives the same order of fonts in every run.
  std::sort(fonts.begin(), fonts.end(),
            [](const TFontFile& a, const TFontFile& b) { return a.Program < b.Program; });
  return fonts;
}

// Glyph name to advance width, from the character metrics of an .afm file.
std::map<std::string, double> ReadAfmWidths(const fs::path& afm) {
  std::map<std::string, double> widths;
  std::ifstream in(afm);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 matches only at the start of the line, so this keeps the character
    // metric lines and passes over the header and kerning data.
    if (line.rfind("C ", 0) != 0) continue;
    std::string name;
    // Stays -1 if the line has no WX field, so such a glyph fails the width comparison unless its
    // own width is -1.
    double width = -1;
    std::istringstream fields(line);
    // For "C 65 ; WX 667 ; N A ;" the pieces are "C 65 ", " WX 667 " and " N A ". Reading words
    // with >> drops the blanks around them, leaving key WX with 667 and key N with A.
    for (std::string field; std::getline(fields, field, ';');) {
      std::istringstream words(field);
      std::string key;
      words >> key;
      if (key == "WX") words >> width;
      if (key == "N") words >> name;
    }
    if (!name.empty()) widths[name] = width;
  }
  return widths;
}

TType1FontProgram LoadProgram(const fs::path& file) {
  TMemoryStream stream;
  stream.LoadFromFile(file);
  TType1FontProgram program;
  // An ASSERT cannot be used in a function that returns a value, so after a failed load the caller
  // still gets the program and goes on with it.
  EXPECT_TRUE(program.LoadFromStream(stream));
  return program;
}

void ExpectWidthsOfAfm(const TType1FontProgram& program, const fs::path& afm) {
  const std::map<std::string, double> widths = ReadAfmWidths(afm);
  ASSERT_FALSE(widths.empty()) << afm;
  TType1ToType2 glyphs(program);
  // Both arrays are indexed by glyph number and must stay in step. The pointers refer to streams
  // obtained from glyphs, so glyphs has to outlive every use of charstrings.
  std::vector<const TMemoryStream*> charstrings;
  std::vector<std::string> names;
  for (int32_t i = 0; i < glyphs.GlyphCount(); ++i) {
    charstrings.push_back(&glyphs.DecodedGlyph(i));
    names.push_back(program.CharstringsDict.GetCharName(i));
  }
  // Subroutines are stored in the program in encoded form and are decoded here with its LenIV,
  // while the glyphs come already decoded from DecodedGlyph.
  TStreamArray subrs;
  subrs.SetCount(program.PrivateDict.Subrs.Count());
  for (int32_t i = 0; i < subrs.Count(); ++i)
    TType1CharstringsDict::DecodeCharstring(program.PrivateDict.Subrs.GetItem(i), subrs.GetItem(i),
                                            program.PrivateDict.LenIV);
  int32_t compared = 0;
  TType1Charstring charstring;
  for (int32_t i = 0; i < glyphs.GlyphCount(); ++i) {
    const auto it = widths.find(names[size_t(i)]);
    // A glyph the .afm does not list is no error. The opposite case, a listed glyph that the
    // program lacks, is caught by the count after the loop.
    if (it == widths.end()) continue;
    // One object serves all glyphs, so the state of the previous one is cleared before each load.
    charstring.Clear();
    charstring.LoadFromStream(glyphs.DecodedGlyph(i), charstrings, names, subrs);
    EXPECT_TRUE(charstring.IsValid()) << names[size_t(i)];
    // The glyph's width is its wx truncated; the .afm writes it with decimals where it has them.
    EXPECT_EQ(charstring.Width(), int32_t(it->second)) << names[size_t(i)];
    ++compared;
  }
  // With 300 names in the .afm and 310 glyphs in the program, the ten extra ones are skipped and
  // compared must still reach 300.
  EXPECT_EQ(compared, int32_t(widths.size())) << "glyphs of the .afm missing from the program";
}

// Writes "G name width hex" per glyph and has fontTools compare the outlines with the original font.
void ExpectSameOutlines(const fs::path& file, const TScratchDir& scratch) {
  const TType1FontProgram program = LoadProgram(file);
  TType1ToType2 glyphs(program);
  // The full file name keeps its extension, so lmr10.pfb and the lmr10.pfa made from it get
  // separate dumps in the same directory.
  const fs::path dump = scratch / (file.filename().string() + ".txt");
  std::ofstream out(dump);
  for (int32_t i = 0; i < glyphs.GlyphCount(); ++i) {
    TMemoryStream type2;
    // A failed conversion leaves only this function, before fontTools is run; the calling test
    // goes on with the next font.
    ASSERT_TRUE(glyphs.ConvertGlyph(i, type2)) << program.CharstringsDict.GetCharName(i);
    out << "G " << program.CharstringsDict.GetCharName(i) << ' ';
    // Bytes are split into two hex digits by hand because streaming a uint8_t would write it as a
    // character; 0x8b becomes "8b".
    static const char* digits = "0123456789abcdef";
    for (uint8_t b : type2.Bytes())
      out << digits[b >> 4] << digits[b & 15];
    out << '\n';
  }
  // Closing flushes the dump, which the Python process started below has to find complete.
  out.close();
  const std::string command = "/usr/bin/python3 " KV_SOURCE_ROOT
                              "tests/Font/scripts/compare_type2_outlines.py '" +
                              file.string() + "' '" + dump.string() + "' > '" + dump.string() + ".log' 2>&1";
  const std::vector<uint8_t> log = ReadBytes(dump.string() + ".log");
  EXPECT_EQ(std::system(command.c_str()), 0) << std::string(log.begin(), log.end());
}

}  // namespace

TEST(Type1FontFiles, EachDefinesOneFontWithTheWidthsOfItsAfm) {
  const std::vector<TFontFile> fonts = InstalledType1Fonts();
  if (fonts.empty()) KV_SKIP_MISSING() << "no Type 1 fonts installed (scripts/setup.sh installs them)";
  for (const TFontFile& font : fonts) {
    SCOPED_TRACE(font.Program.string());
    const TType1FontProgram program = LoadProgram(font.Program);
    // These are expectations, not assertions, so one bad font does not keep the remaining ones
    // from being checked.
    EXPECT_EQ(program.DefinedFontCount, 1);
    EXPECT_FALSE(program.FontName.empty());
    EXPECT_EQ(program.FontMatrix.Count(), 6);
    EXPECT_GT(program.CharstringsDict.Count(), 0);
    ExpectWidthsOfAfm(program, font.Afm);
  }
}

TEST(Type1FontFiles, EveryGlyphConvertsToTheSameType2Outline) {
  if (!fs::exists("/usr/bin/python3") ||
      std::system("/usr/bin/python3 -c 'import fontTools' 2>/dev/null") != 0)
    KV_SKIP_MISSING() << "fontTools for /usr/bin/python3 is not installed";
  std::vector<fs::path> files;
  for (const TFontFile& font : InstalledType1Fonts())
    files.push_back(font.Program);
  if (files.empty()) KV_SKIP_MISSING() << "no Type 1 fonts installed (scripts/setup.sh installs them)";
  // Holds the converted PFA as well as the dumps, so it has to live until the last file has been
  // compared.
  TScratchDir scratch;
  // The text form, made with t1ascii from a segmented font.
  const fs::path pfb = kLmDir / "lmr10.pfb";
  if (MachineHasFile(pfb) && MachineHasFile("/usr/bin/t1ascii")) {
    const fs::path pfa = scratch / "lmr10.pfa";
    ASSERT_EQ(std::system(("/usr/bin/t1ascii '" + pfb.string() + "' '" + pfa.string() + "'").c_str()), 0);
    const TType1FontProgram program = LoadProgram(pfa);
    EXPECT_EQ(program.DefinedFontCount, 1);
    // The PFA is the same font in another container, so the .afm of the .pfb applies to it
    // unchanged.
    ExpectWidthsOfAfm(program, kLmAfmDir / "lmr10.afm");
    // From here the PFA is treated like an installed font and goes through the same outline
    // comparison.
    files.push_back(pfa);
  }
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    ExpectSameOutlines(file, scratch);
  }
}
