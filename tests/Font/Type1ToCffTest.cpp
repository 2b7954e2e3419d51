// Type 1 programs as CFF fonts: the font set fontTools reads back, the fallback to Type 1 charstrings,
// and a converted font embedded in a PDF file that renders like the original program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/Type1ToType2.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"
#include "support/Type1FileSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSans = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

// Latin Modern is not required here, so a test that uses it has to look for those files itself.
bool HaveTools() {
  return fs::exists(kSans) && fs::exists("/usr/bin/pdffonts") && fs::exists("/usr/bin/pdftoppm") &&
         std::system("/usr/bin/python3 -c 'import fontTools' 2>/dev/null") == 0;
}

std::string Output(const std::string& command, const fs::path& log) {
  // The exit status is dropped on purpose of the interface: callers judge a command by the text it
  // printed, errors included, since stderr goes to the same log. Reusing a log path overwrites the
  // earlier text.
  std::system((command + " > '" + log.string() + "' 2>&1").c_str());
  const std::vector<uint8_t> bytes = ReadBytes(log);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(Type1ToCff, ConvertedFontReadsBackWithTheSameOutlines) {
  if (!HaveTools()) KV_SKIP_MISSING() << "URW fonts, poppler-utils or fontTools missing (scripts/setup.sh)";
  TScratchDir scratch;
  for (const fs::path& file : {kSans, fs::path("/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb")}) {
    if (!MachineHasFile(file)) continue;
    SCOPED_TRACE(file.string());
    TMemoryStream stream;
    stream.LoadFromFile(file);
    TType1FontProgram program;
    ASSERT_TRUE(program.LoadFromStream(stream));
    TCffFont cff;
    EXPECT_TRUE(ConvertType1ToCff(program, cff));
    // The charstring type belongs to the font, not to a single glyph, so 2 here means the whole
    // font was converted.
    EXPECT_EQ(cff.FontDict(0).CharStringType, 2);
    const fs::path out = scratch / (file.stem().string() + ".cff");
    TMemoryStream bytes;
    cff.SaveToStream(bytes);
    bytes.SaveToFile(out);
    const std::string log =
        Output("/usr/bin/python3 " KV_SOURCE_ROOT "tests/Font/scripts/compare_type2_outlines.py '" +
                   file.string() + "' '" + out.string() + "'",
               scratch / "log.txt");
    // The leading blank matters: "10 differ" contains "0 differ" but not " 0 differ".
    EXPECT_NE(log.find(" 0 differ"), std::string::npos) << log;

    // Converting twice into the same font set is a mistake of the caller.
    EXPECT_THROW(ConvertType1ToCff(program, cff), EAssertionFailed);
  }
}

TEST(Type1ToCff, ProgramsThatDoNotConvertKeepType1Charstrings) {
  // No glyphs at all, and one glyph the converter refuses (a line after closepath without a move).
  const std::string head =
      "%!FontType1\n/F 12 dict begin /FontName /Mini def /FontType 1 def /PaintType 0 def "
      "/Encoding StandardEncoding def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox {0 0 500 500} def "
      "/Private 3 dict dup begin /lenIV -1 def /Subrs 0 array def end def ";
  // The glyph is a PostScript string, and lenIV -1 in the head means its bytes are not encrypted.
  // 0x8b is 139 and encodes 0; 0xf8 0x88 is 248 136 and encodes (248 - 247) * 256 + 136 + 108 =
  // 500.
  const std::string good = "(\x8b\xf8\x88\x0d\x0e)";  // 0 500 hsbw endchar
  // After the same width come 0 0 rmoveto, 10 hlineto (0x95 is 149, thus 10) and closepath. The
  // second 10 hlineto then has no current subpath to continue.
  const std::string bad =
      "(\x8b\xf8\x88\x0d\x8b\x8b\x15\x95\x06\x09\x95\x06\x0e)";  // ... closepath 10 hlineto
  // glyphCount goes with the /CharStrings text beside it. In the second case .notdef alone would
  // convert, so it shows that one refused glyph puts the whole font back to Type 1 charstrings.
  for (const auto& [charstrings, glyphCount] :
       {std::pair{std::string("/CharStrings 0 dict def "), 0},
        std::pair{"/CharStrings 2 dict dup begin /.notdef " + good + " def /A " + bad + " def end def ",
                  2}}) {
    TMemoryStream stream(head + charstrings + "currentdict end /Mini exch definefont pop\n");
    TType1FontProgram program;
    ASSERT_TRUE(program.LoadFromStream(stream));
    ASSERT_EQ(program.CharstringsDict.Count(), glyphCount);
    TCffFont cff;
    // False reports the fallback, not an unusable result: the checks below need cff to be filled,
    // with every glyph present, and to survive saving and loading.
    EXPECT_FALSE(ConvertType1ToCff(program, cff));
    EXPECT_EQ(cff.FontDict(0).CharStringType, 1);
    ASSERT_EQ(cff.FontDict(0).CharsetCount(), glyphCount);
    TCffFont reread;
    EXPECT_TRUE(reread.LoadFromBytes(cff.SaveToBytes()));
    // Widths and space flags come from the Type 1 charstrings themselves (defaultWidthX is 0); the
    // font set without glyphs reads back with an empty .notdef.
    if (glyphCount == 0) continue;
    // Has to run before the loop, which reads the width and space flag of each entry.
    reread.ComputeCharacterWidths();
    for (int32_t i = 0; i < reread.FontDict(0).CharsetCount(); ++i) {
      const TCffCharSetEntry& glyph = reread.FontDict(0).CharsetEntry(i);
      SCOPED_TRACE(glyph.Charname());
      // Both glyphs start with the same 0 500 hsbw, while only A draws anything, so .notdef is the
      // one counted as a space.
      EXPECT_EQ(glyph.CharWidth, 500);
      EXPECT_EQ(glyph.IsSpaceChar, glyph.Charname() == ".notdef");
    }
  }
}

namespace {

// Installed Type 1 programs: a sample of text, symbol and TeX fonts, or every one with
// KV_ALL_TYPE1_FONTS set.
std::vector<fs::path> InstalledType1Programs() {
  std::vector<fs::path> all;
  for (const char* dir : {"/usr/share/fonts/type1/urw-base35", "/usr/share/texmf/fonts/type1/public/lm"}) {
    // With an error code the iterator of a missing directory is simply at its end instead of
    // throwing, so either font set may be absent.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
      if (entry.path().extension() == ".t1" || entry.path().extension() == ".pfb")
        all.push_back(entry.path());
  }
  // The order carries over to the page numbers of the PDF, so it must not depend on the file
  // system.
  std::sort(all.begin(), all.end());
  if (std::getenv("KV_ALL_TYPE1_FONTS") != nullptr) return all;
  const std::vector<std::string> sample = {"NimbusSans-Regular.t1",
                                           "StandardSymbolsPS.t1",
                                           "D050000L.t1",
                                           "lmr10.pfb",
                                           "lmmi10.pfb",
                                           "lmtt10.pfb"};
  // Names are matched without their directory; sample fonts that are not installed are just absent
  // from the result.
  std::erase_if(all, [&](const fs::path& file) {
    return std::find(sample.begin(), sample.end(), file.filename().string()) == sample.end();
  });
  return all;
}

// Adds a page (objects first..first+4) that shows every code 0..255 in 16 rows of 16 cells of 1000 units
// each, in a font without /Encoding (so its program's encoding decides) embedded as fontFileEntry.
void AddAllCodesPage(std::vector<std::pair<int32_t, std::string>>& objects, int32_t first,
                     const std::string& fontName, const std::string& fontFileEntry,
                     const std::string& streamDict, const std::string& fontData) {
  // At 16 points a cell of 1000 units is 16 points wide, so 16 cells take 256 and leave a margin
  // of 8 on each side of the 272 point page. T* comes before each row, which puts the baselines at
  // 314 down to 74.
  std::string content = "BT /F1 16 Tf 16 TL 8 330 Td";
  for (int row = 0; row < 16; ++row) {
    content += " T* <";
    for (int col = 0; col < 16; ++col) {
      // Two digits and the terminator; the largest code is 15 * 16 + 15 = 255, written FF.
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", row * 16 + col);
      content += hex;
    }
    content += "> Tj";
  }
  content += " ET";
  // Every code advances by the same width whatever the embedded program says, so both versions of
  // a font place their glyphs in the same cells and can be compared pixel by pixel.
  std::string widths;
  for (int i = 0; i < 256; ++i)
    widths += "1000 ";
  auto ref = [&](int32_t k) { return std::to_string(first + k) + " 0 R"; };
  // The parent is fixed as object 2, so the caller has to provide the page tree under that number.
  objects.emplace_back(first, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 272 340] /Contents " + ref(1) +
                                  " /Resources << /Font << /F1 " + ref(2) + " >> >> >>");
  // Length counts the content alone, without the line break put before endstream.
  objects.emplace_back(
      first + 1, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  objects.emplace_back(first + 2, "<< /Type /Font /Subtype /Type1 /BaseFont /" + fontName +
                                      " /FirstChar 0 /LastChar 255 /Widths [" + widths +
                                      "] /FontDescriptor " + ref(3) + " >>");
  objects.emplace_back(first + 3, "<< /Type /FontDescriptor /FontName /" + fontName +
                                      " /Flags 4 /FontBBox [-200 -300 1100 1000] /ItalicAngle 0 /Ascent 900 "
                                      "/Descent -200 /CapHeight 700 /StemV 80 /" +
                                      fontFileEntry + " " + ref(4) + " >>");
  // The data may hold any bytes, zeros included, so its length is taken from the string's size.
  // streamDict carries the keys that differ between the two ways of embedding.
  objects.emplace_back(first + 4, "<< /Length " + std::to_string(fontData.size()) + " " + streamDict +
                                      " >>\nstream\n" + fontData + "\nendstream");
}

}  // namespace

TEST(Type1ToCff, EveryCodeOfTheProgramKeepsItsGlyphAndRendersTheSame) {
  // The converted font keeps the program's whole encoding (more than 96 of Latin Modern's 221 codes,
  // and codes of glyphs that several codes name), read back by fontTools; embedded as Type 1C without
  // /Encoding it draws every code as the original program does.
  if (!HaveTools()) KV_SKIP_MISSING() << "URW fonts, poppler-utils or fontTools missing (scripts/setup.sh)";
  TScratchDir scratch;
  const std::vector<fs::path> programs = InstalledType1Programs();
  ASSERT_FALSE(programs.empty());
  std::string list;
  // The catalog can already refer to object 2, which is added after the loop, when all pages are
  // known.
  std::vector<std::pair<int32_t, std::string>> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  std::string kids;
  // Objects 1 and 2 are taken by the catalog and the page tree.
  int32_t next = 3;
  for (const fs::path& file : programs) {
    SCOPED_TRACE(file.string());
    // The bytes are needed twice, to load the program and to embed it unchanged as the reference.
    const std::vector<uint8_t> original = ReadBytes(file);
    TMemoryStream stream(original);
    TType1FontProgram program;
    ASSERT_TRUE(program.LoadFromStream(stream));
    TCffFont cff;
    // Here the fallback to Type 1 charstrings is a failure: the FontFile3 page and the search for
    // "Type 1C" below rely on a full conversion.
    ASSERT_TRUE(ConvertType1ToCff(program, cff));
    const std::vector<uint8_t> cffBytes = cff.SaveToBytes();
    const fs::path cffFile = scratch / (file.stem().string() + ".cff");
    WriteBytes(cffFile, BytesText(cffBytes));
    // One line per font, the original and the converted file separated by a tab, for the
    // comparison script.
    list += file.string() + "\t" + cffFile.string() + "\n";

    const TEmbeddableType1 type1 = EmbeddableType1(original);
    // The order of the two calls decides the pages: the original program comes first, the
    // converted font second. The pixel comparison at the end relies on it.
    AddAllCodesPage(objects, next, program.FontName, "FontFile",
                    "/Length1 " + std::to_string(type1.Length1) + " /Length2 " +
                        std::to_string(type1.Length2) + " /Length3 " + std::to_string(type1.Length3),
                    type1.Data);
    AddAllCodesPage(objects, next + 5, program.FontName, "FontFile3", "/Subtype /Type1C",
                    BytesText(cffBytes));
    kids += std::to_string(next) + " 0 R " + std::to_string(next + 5) + " 0 R ";
    // Each font uses two pages of five objects: the first one takes 3 to 7 and 8 to 12, and the
    // next starts at 13.
    next += 10;
  }
  objects.emplace_back(
      2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(2 * programs.size()) + " >>");
  const fs::path pdf = scratch / "codes.pdf";
  WriteBytes(pdf, BuildPdfFromObjects(objects));
  const fs::path listFile = scratch / "list.txt";
  WriteBytes(listFile, list);

  const std::string fonts = Output("/usr/bin/pdffonts '" + pdf.string() + "'", scratch / "fonts.txt");
  EXPECT_NE(fonts.find("Type 1C"), std::string::npos) << fonts;
  const std::string compared =
      Output("/usr/bin/python3 " KV_SOURCE_ROOT "tests/Font/scripts/compare_encodings.py '" +
                 listFile.string() + "'",
             scratch / "encodings.txt");
  // The blank after the name makes it match as a whole word in the script's output.
  for (const fs::path& file : programs)
    EXPECT_NE(compared.find("ok " + file.filename().string() + " "), std::string::npos) << compared;
  EXPECT_NE(compared.find("ok lmr10.pfb 221"), std::string::npos) << compared;

  // At 72 dpi one point is one pixel, so a page is 272 by 340 pixels and each code has a cell of
  // 16 by 16.
  ASSERT_EQ(RunProgram({"/usr/bin/pdftoppm", "-r", "72", "-gray", pdf.string(), (scratch / "p").string()}),
            0);
  // pdftoppm pads page numbers to the width of the last one. Six programs make 12 pages, so the
  // first file is p-01.pgm.
  const int digits = 2 * programs.size() >= 10 ? (2 * programs.size() >= 100 ? 3 : 2) : 1;
  for (size_t f = 0; f < programs.size(); ++f) {
    SCOPED_TRACE(programs[f].filename().string());
    auto pageFile = [&](size_t page) {
      std::string number = std::to_string(page);
      // The min keeps the unsigned subtraction from wrapping when the number is already longer
      // than digits.
      number.insert(0, size_t(digits) - std::min(number.size(), size_t(digits)), '0');
      return scratch / ("p-" + number + ".pgm");
    };
    // Pages count from 1, so program 0 has pages 1 and 2, program 1 has pages 3 and 4.
    const std::vector<uint8_t> reference = ReadBytes(pageFile(2 * f + 1));
    const std::vector<uint8_t> converted = ReadBytes(pageFile(2 * f + 2));
    // Must stop the test when it fails, since the loop below uses the size of reference to index
    // both images.
    ASSERT_EQ(reference.size(), converted.size());
    size_t differing = 0, inked = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      // Small differences in gray come from antialiasing and are tolerated; only a step of more
      // than 64 counts. The loop covers the whole file, but the short image header is the same in
      // both.
      if (std::abs(int(reference[i]) - int(converted[i])) > 64) ++differing;
      if (reference[i] < 128) ++inked;
    }
    EXPECT_GT(inked, size_t(500));  // a math font draws few of its glyphs at codes 0..255
    // At most about two percent of the inked pixels may differ: with 5000 inked ones, 99 pass and
    // 100 fail. Measuring against ink rather than page area keeps the white background from hiding
    // a wrong glyph.
    EXPECT_LT(differing, inked / 50) << "pixels differ between the Type 1 and the converted font";
  }
}

// A program whose subroutines each call the next 200 times: the conversion gives up at the first
// such glyph and keeps Type 1 charstrings; their check stops each glyph at its own budget, and once
// the program's budget is spent, the glyphs after it become endchar unread. With few such glyphs the
// last glyph is kept.
TEST(Type1ToCff, CallsThatMultiplyEndWithinTheProgramBudget) {
  const std::vector<uint8_t> sound = {139, 248, 136, 13, 14};            // 0 500 hsbw endchar
  // 139 encodes 0 and 10 is callsubr, so each of these glyphs enters the chain at subroutine 0.
  const std::vector<uint8_t> fanned = {139, 248, 136, 13, 139, 10, 14};  // ... 0 callsubr endchar
  for (const auto& [multiplying, lastKept] : {std::pair{2, true}, std::pair{40, false}}) {
    SCOPED_TRACE(multiplying);
    TType1FontProgram program;
    program.FontName = "Fanned";
    program.FontMatrix.Assign(std::vector<double>{0.001, 0, 0, 0.001, 0, 0});
    program.FontBBox.Assign(std::vector<int32_t>{0, 0, 500, 500});
    // The charstrings and subroutines below are plain bytes, so the program has to say they are
    // not encoded.
    program.PrivateDict.LenIV = -1;
    program.PrivateDict.Subrs.SetCount(5);
    // Levels 0 to 3 each call the next one 200 times and level 4 only returns. Run in full, a
    // single glyph would make 200 to the fourth power, or 1.6 billion, calls of the last level.
    for (uint8_t level = 0; level < 5; ++level) {
      std::vector<uint8_t>& body = program.PrivateDict.Subrs.GetItem(level).Bytes();
      for (int k = 0; k < 200 && level < 4; ++k)
        body.insert(body.end(), {uint8_t(139 + level + 1), 10});  // level+1 callsubr
      // 11 is return, which ends every subroutine, also the last one that calls nothing.
      body.push_back(11);
    }
    // The order of adding fixes the indexes checked below: .notdef is 0, the multiplying glyphs
    // are 1 to multiplying, and "last" is multiplying + 1.
    program.CharstringsDict.Add(".notdef", sound);
    for (int i = 0; i < multiplying; ++i)
      program.CharstringsDict.Add("f" + std::to_string(i), fanned);
    program.CharstringsDict.Add("last", sound);

    TCffFont cff;
    EXPECT_FALSE(ConvertType1ToCff(program, cff));
    TCffTopDictData& top = cff.FontDict(0);
    EXPECT_EQ(top.CharStringType, 1);
    ASSERT_EQ(top.CharsetCount(), multiplying + 2);
    EXPECT_EQ(top.CharsetEntry(0).Charstring().Bytes(), sound);
    // Every multiplying glyph ends as a bare endchar, whether it ran out of its own budget or came
    // after the program's was spent.
    for (int i = 1; i <= multiplying; ++i)
      EXPECT_EQ(top.CharsetEntry(i).Charstring().Bytes(), std::vector<uint8_t>{14}) << i;
    // With 2 such glyphs "last" is entry 3 and keeps its bytes. With 40 it is entry 41, and
    // although sound in itself it is replaced too.
    EXPECT_EQ(top.CharsetEntry(multiplying + 1).Charstring().Bytes(),
              lastKept ? sound : std::vector<uint8_t>{14});
  }
}

TEST(Type1ToCff, ItalicAngleAndFixedPitchAreThoseOfTheProgram) {
  // Programs write ItalicAngle as a real (URW's -15.0 too) and the key isFixedPitch with a small i.
  if (!HaveTools()) KV_SKIP_MISSING() << "URW fonts, poppler-utils or fontTools missing (scripts/setup.sh)";
  const fs::path urw = "/usr/share/fonts/type1/urw-base35", lm = "/usr/share/texmf/fonts/type1/public/lm";
  const std::vector<fs::path> programs = {urw / "C059-Italic.t1", urw / "NimbusRoman-Italic.t1",
                                          urw / "NimbusMonoPS-Italic.t1", lm / "lmri10.pfb",
                                          lm / "lmtt10.pfb"};
  TScratchDir scratch;
  // Both texts get one line per font in the same order, so the script, which follows list, prints
  // its lines in the order of ours.
  std::string list, ours;
  for (const fs::path& file : programs) {
    if (!MachineHasFile(file)) continue;
    TMemoryStream stream(ReadBytes(file));
    TType1FontProgram program;
    ASSERT_TRUE(program.LoadFromStream(stream)) << file;
    TCffFont cff;
    ASSERT_TRUE(ConvertType1ToCff(program, cff)) << file;
    const fs::path cffFile = scratch / (file.stem().string() + ".cff");
    WriteBytes(cffFile, BytesText(cff.SaveToBytes()));
    list += file.string() + "\t" + cffFile.string() + "\n";
    char line[200];
    // The format has to match the one in the script, because the two outputs are compared as text;
    // %g writes -15.0 as -15 on both sides.
    std::snprintf(line, sizeof line, "%s %g %d\n", file.filename().c_str(), program.ItalicAngle,
                  int(program.IsFixedPitch));
    ours += line;
  }
  const fs::path listFile = scratch / "list.txt";
  WriteBytes(listFile, list);
  // fontTools reads the Type 1 program's font information, then the converted font's Top DICT.
  std::string theirs;
  // If the converted Top DICT disagrees with the program, the script prints an additional line.
  // The single comparison of ours with theirs therefore checks the loaded program and the
  // converted font at once.
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", R"(
import io, sys
from fontTools.cffLib import CFFFontSet
from fontTools.t1Lib import T1Font
for line in open(sys.argv[1]):
    t1, cff = line.rstrip("\n").split("\t")
    font = T1Font(t1)
    font.parse()
    info = font.font["FontInfo"]
    cffset = CFFFontSet()
    cffset.decompile(io.BytesIO(open(cff, "rb").read()), None)
    top = cffset[cffset.fontNames[0]]
    if (top.ItalicAngle, top.isFixedPitch) != (info["ItalicAngle"], info["isFixedPitch"]):
        print("converted differently:", t1, top.ItalicAngle, top.isFixedPitch)
    print("%s %g %d" % (t1.rsplit("/", 1)[1], info["ItalicAngle"], info["isFixedPitch"]))
)",
                        listFile.string()},
                       &theirs),
            0);
  EXPECT_EQ(ours, theirs);
  // A fixed value with a fraction, so the test cannot pass on empty output or on angles that were
  // all read as 0 or rounded.
  EXPECT_NE(ours.find("NimbusRoman-Italic.t1 -15.5 0"), std::string::npos) << ours;
}
