// Type 1 programs as CFF fonts: the font set fontTools reads back, the fallback to Type 1 charstrings,
// and a converted font embedded in a PDF file that renders like the original program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Libraries/Font/Type1ToType2.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSans = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

bool HaveTools() {
  return fs::exists(kSans) && fs::exists("/usr/bin/pdffonts") && fs::exists("/usr/bin/pdftoppm") &&
         std::system("/usr/bin/python3 -c 'import fontTools' 2>/dev/null") == 0;
}

std::string Output(const std::string& command, const fs::path& log) {
  std::system((command + " > '" + log.string() + "' 2>&1").c_str());
  const std::vector<uint8_t> bytes = ReadBytes(log);
  return std::string(bytes.begin(), bytes.end());
}

// A one-page PDF that shows a line of text in the font, embedded as fontFileEntry.
std::string TextPdf(const std::string& fontName, const std::string& fontFileEntry,
                    const std::string& streamDict, const std::string& fontData) {
  std::string widths;
  for (int i = 32; i <= 126; ++i)
    widths += "600 ";
  const std::string content =
      "BT /F1 28 Tf 10 60 Td (Quick brown fox 0123) Tj 0 -34 Td (jumps, AVWAY!) Tj ET";
  return BuildPdfFromObjects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 110] /Contents 4 0 R "
       "/Resources << /Font << /F1 5 0 R >> >> >>"},
      {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
      {5, "<< /Type /Font /Subtype /Type1 /BaseFont /" + fontName + " /FirstChar 32 /LastChar 126 /Widths [" +
              widths + "] /FontDescriptor 6 0 R >>"},
      {6, "<< /Type /FontDescriptor /FontName /" + fontName +
              " /Flags 32 /FontBBox [-200 -300 1100 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 "
              "/CapHeight 700 /StemV 80 /" +
              fontFileEntry + " 7 0 R >>"},
      {7, "<< /Length " + std::to_string(fontData.size()) + " " + streamDict + " >>\nstream\n" + fontData +
              "\nendstream"},
  });
}

}  // namespace

TEST(Type1ToCff, ConvertedFontReadsBackWithTheSameOutlines) {
  if (!HaveTools()) GTEST_SKIP() << "URW fonts, poppler-utils or fontTools missing (scripts/setup.sh)";
  TScratchDir scratch;
  for (const fs::path& file : {kSans, fs::path("/usr/share/texmf/fonts/type1/public/lm/lmr10.pfb")}) {
    if (!fs::exists(file)) continue;
    SCOPED_TRACE(file.string());
    TMemoryStream stream;
    stream.LoadFromFile(file);
    TType1FontProgram program;
    ASSERT_TRUE(program.LoadFromStream(stream));
    TCffFont cff;
    EXPECT_TRUE(ConvertType1ToCff(program, cff));
    EXPECT_EQ(cff.FontDict(0).CharStringType, 2);
    const fs::path out = scratch / (file.stem().string() + ".cff");
    TMemoryStream bytes;
    cff.SaveToStream(bytes);
    bytes.SaveToFile(out);
    const std::string log =
        Output("/usr/bin/python3 " KV_SOURCE_ROOT "tests/Font/scripts/compare_type2_outlines.py '" +
                   file.string() + "' '" + out.string() + "'",
               scratch / "log.txt");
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
  const std::string good = "(\x8b\xf8\x88\x0d\x0e)";  // 0 500 hsbw endchar
  const std::string bad =
      "(\x8b\xf8\x88\x0d\x8b\x8b\x15\x95\x06\x09\x95\x06\x0e)";  // ... closepath 10 hlineto
  for (const auto& [charstrings, glyphCount] :
       {std::pair{std::string("/CharStrings 0 dict def "), 0},
        std::pair{"/CharStrings 2 dict dup begin /.notdef " + good + " def /A " + bad + " def end def ",
                  2}}) {
    TMemoryStream stream(head + charstrings + "currentdict end /Mini exch definefont pop\n");
    TType1FontProgram program;
    ASSERT_TRUE(program.LoadFromStream(stream));
    ASSERT_EQ(program.CharstringsDict.Count(), glyphCount);
    TCffFont cff;
    EXPECT_FALSE(ConvertType1ToCff(program, cff));
    EXPECT_EQ(cff.FontDict(0).CharStringType, 1);
    ASSERT_EQ(cff.FontDict(0).CharsetCount(), glyphCount);
    TCffFont reread;
    EXPECT_TRUE(reread.LoadFromBytes(cff.SaveToBytes()));
    // Widths and space flags come from the Type 1 charstrings themselves (defaultWidthX is 0); the
    // font set without glyphs reads back with an empty .notdef.
    if (glyphCount == 0) continue;
    reread.ComputeCharacterWidths();
    for (int32_t i = 0; i < reread.FontDict(0).CharsetCount(); ++i) {
      const TCffCharSetEntry& glyph = reread.FontDict(0).CharsetEntry(i);
      SCOPED_TRACE(glyph.Charname());
      EXPECT_EQ(glyph.CharWidth, 500);
      EXPECT_EQ(glyph.IsSpaceChar, glyph.Charname() == ".notdef");
    }
  }
}

TEST(Type1ToCff, EmbeddedAsType1CItRendersLikeTheOriginal) {
  if (!HaveTools()) GTEST_SKIP() << "URW fonts, poppler-utils or fontTools missing (scripts/setup.sh)";
  TScratchDir scratch;
  const std::vector<uint8_t> original = ReadBytes(kSans);
  TMemoryStream stream(original);
  TType1FontProgram program;
  ASSERT_TRUE(program.LoadFromStream(stream));
  TCffFont cff;
  ASSERT_TRUE(ConvertType1ToCff(program, cff));
  const std::vector<uint8_t> cffBytes = cff.SaveToBytes();

  // The original program: clear text up to the line end after "eexec", the binary part, the trailer.
  const std::string text(original.begin(), original.end());
  const size_t eexec = text.find("eexec");
  ASSERT_NE(eexec, std::string::npos);
  const size_t binary = text.find_first_not_of("\r\n\t ", eexec + 5);
  const size_t trailer = text.rfind("cleartomark");
  size_t end = trailer;
  while (end > binary && std::string("0\r\n ").find(text[end - 1]) != std::string::npos)
    --end;
  const std::string lengths = "/Length1 " + std::to_string(binary) + " /Length2 " +
                              std::to_string(end - binary) + " /Length3 " + std::to_string(text.size() - end);

  const fs::path converted = scratch / "converted.pdf", reference = scratch / "reference.pdf";
  WriteBytes(converted, TextPdf(program.FontName, "FontFile3", "/Subtype /Type1C",
                                std::string(cffBytes.begin(), cffBytes.end())));
  WriteBytes(reference, TextPdf(program.FontName, "FontFile", lengths, text));

  const std::string fonts = Output("/usr/bin/pdffonts '" + converted.string() + "'", scratch / "fonts.txt");
  EXPECT_NE(fonts.find("Type 1C"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find(" yes "), std::string::npos) << fonts;

  for (const fs::path& pdf : {converted, reference})
    ASSERT_EQ(std::system(("/usr/bin/pdftoppm -r 144 -gray '" + pdf.string() + "' '" +
                           (scratch / pdf.stem()).string() + "'")
                              .c_str()),
              0);
  const std::vector<uint8_t> a = ReadBytes(scratch / "converted-1.pgm");
  const std::vector<uint8_t> b = ReadBytes(scratch / "reference-1.pgm");
  ASSERT_EQ(a.size(), b.size());
  size_t differing = 0, inked = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::abs(int(a[i]) - int(b[i])) > 32) ++differing;
    if (b[i] < 128) ++inked;
  }
  EXPECT_GT(inked, size_t(2000));
  EXPECT_LT(differing, inked / 100) << "pixels differ between the Type 1 and the converted font";
}

// A program whose subroutines each call the next 200 times: the conversion gives up at the first
// such glyph and keeps Type 1 charstrings; their check stops each glyph at its own budget, and once
// the program's budget is spent, the glyphs after it become endchar unread. With few such glyphs the
// last glyph is kept.
TEST(Type1ToCff, CallsThatMultiplyEndWithinTheProgramBudget) {
  const std::vector<uint8_t> sound = {139, 248, 136, 13, 14};            // 0 500 hsbw endchar
  const std::vector<uint8_t> fanned = {139, 248, 136, 13, 139, 10, 14};  // ... 0 callsubr endchar
  for (const auto& [multiplying, lastKept] : {std::pair{2, true}, std::pair{40, false}}) {
    SCOPED_TRACE(multiplying);
    TType1FontProgram program;
    program.FontName = "Fanned";
    program.FontMatrix.Assign(std::vector<double>{0.001, 0, 0, 0.001, 0, 0});
    program.FontBBox.Assign(std::vector<int32_t>{0, 0, 500, 500});
    program.PrivateDict.LenIV = -1;
    program.PrivateDict.Subrs.SetCount(5);
    for (uint8_t level = 0; level < 5; ++level) {
      std::vector<uint8_t>& body = program.PrivateDict.Subrs.GetItem(level).Bytes();
      for (int k = 0; k < 200 && level < 4; ++k)
        body.insert(body.end(), {uint8_t(139 + level + 1), 10});  // level+1 callsubr
      body.push_back(11);
    }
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
    for (int i = 1; i <= multiplying; ++i)
      EXPECT_EQ(top.CharsetEntry(i).Charstring().Bytes(), std::vector<uint8_t>{14}) << i;
    EXPECT_EQ(top.CharsetEntry(multiplying + 1).Charstring().Bytes(),
              lastKept ? sound : std::vector<uint8_t>{14});
  }
}
