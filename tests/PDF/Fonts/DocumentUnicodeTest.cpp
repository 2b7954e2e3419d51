// The text of fonts as producers write them: the document's ToUnicode before every guess (XeTeX-like
// ranges to characters beyond the first plane, composite fonts without a program, simple and Type 3
// fonts, a space the ToUnicode names), and a Type 1 program's own encoding before StandardEncoding
// (pdfTeX-like fonts without /Encoding). Each file is also read by pdftotext, which must agree.
#include <gtest/gtest.h>

#include <filesystem>

#include "Font/SfntTestSupport.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "support/PageTextSupport.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"
#include "support/Type1FileSupport.h"

namespace {

namespace fs = std::filesystem;

// Builds one-page PDF files in memory, each with a font set up in one particular way, and checks
// that PageText and pdftotext both read the expected characters. The helpers at the top make the
// parts: stream objects, ToUnicode CMaps, a font with a symbol cmap and an embedded Type 1
// program. OnePageTextFile joins them with the fixed objects of the page. The test collects its
// cases first and then writes, reads and compares them one after the other. It needs pdftotext on
// the machine, and the last case also needs an installed Nimbus Sans program.
std::string PdfStreamText(const std::string& dict, const std::string& data) {
  // Length counts the data alone, without the line break before endstream. With 10 bytes of data
  // and an empty dict this gives "<< /Length 10 >>".
  return "<< /Length " + std::to_string(data.size()) + (dict.empty() ? "" : " " + dict) + " >>\nstream\n" +
         data + "\nendstream";
}

// For composite fonts with two-byte codes, so the blocks have to write their codes with four hex
// digits.
std::string ToUnicodeCMap2(const std::string& blocks) {
  return PdfStreamText("",
                       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
                       "1 begincodespacerange <0000> <FFFF> endcodespacerange " +
                           blocks + " endcmap CMapName currentdict /CMap defineresource pop end end");
}

// For simple fonts, whose codes are one byte and take two hex digits in the blocks.
std::string ToUnicodeCMap1(const std::string& blocks) {
  return PdfStreamText("",
                       "begincmap 1 begincodespacerange <00> <FF> endcodespacerange " + blocks + " endcmap");
}

// A one-page file whose page shows `content` with font 5 (and objects 6.. as given).
std::string OnePageTextFile(const std::string& content,
                            std::vector<std::pair<int32_t, std::string>> fontObjects) {
  // Numbers 1 to 4 are taken by the page, and its resources point at 5. The caller's objects must
  // therefore start with the font as 5 and include everything that font refers to.
  std::vector<std::pair<int32_t, std::string>> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
       "/Resources << /Font << /F1 5 0 R >> >> >>"},
      {4, PdfStreamText("", "BT /F1 20 Tf 10 40 Td " + content + " ET")}};
  objects.insert(objects.end(), fontObjects.begin(), fontObjects.end());
  return BuildPdfFromObjects(objects);
}

// The cut DejaVu Sans with a symbol cmap: F00A and F020 on the space glyph, F041 on A (glyph 2).
std::string DejaVuWithSymbolCmap() {
  TMemoryStream stream(ReadBytes(DejaVuCutFixture()));
  TTrueTypeSfntWrapper font;
  font.LoadFromStream(stream);
  // A symbol cmap keeps byte codes from 0xF000 up, so the byte 0x0A in the page text is found as
  // 0xF00A and 0x41 as 0xF041.
  auto map = std::make_unique<TCMapItemFormat4>();
  map->AddCharCode(0xF00A, 1);
  map->AddCharCode(0xF020, 1);
  map->AddCharCode(0xF041, 2);
  // Platform 3 with encoding 0 marks the subtable as a Microsoft symbol cmap; without it the
  // 0xF0xx codes would read as ordinary Unicode.
  map->PlatformID = 3;
  map->EncodingID = 0;
  // The font's own subtables go first, so that the symbol one is the only way from a code to a
  // glyph.
  font.CMap().Clear();
  font.CMap().AddCMap(std::move(map));
  return BytesText(SaveSfnt(font));
}

// A Type 1 program is embedded with the sizes of its parts, which have to match the data. They are
// taken from the finished file, so any change to the program must be made before this call.
std::string Type1FontFileStream(const std::vector<uint8_t>& file) {
  const TEmbeddableType1 type1 = EmbeddableType1(file);
  return PdfStreamText("/Length1 " + std::to_string(type1.Length1) + " /Length2 " +
                           std::to_string(type1.Length2) + " /Length3 " + std::to_string(type1.Length3),
                       type1.Data);
}

// Fills the widths between two used codes: from FirstChar 10 to LastChar 65 there are 56 entries,
// one for the space, 54 zeros and one for A.
std::string RepeatedText(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

const fs::path kNimbusSansProgram = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

}  // namespace

TEST(DocumentUnicodeTest, TextComesFromTheDocumentThenFromTheProgram) {
  // Checked up front, because each case asserts that the program ran and ended with 0.
  for (const char* tool : {"pdftotext"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  const std::string dejavu = BytesText(ReadBytes(DejaVuCutFixture()));
  // Left open on purpose: each case adds its font file, if it has one, and the closing brackets.
  // Flags 4 calls the font symbolic.
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /F /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
      "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80";
  // The file is held as bytes and reaches the disk only in the loop, and what names the case in a
  // failure message.
  struct TCase {
    const char* what;
    std::string file;
    std::string text;  // without white space, as pdftotext reads it too
  };
  // Each expected text shows which source won. <0001> to <0003> from D835DC00 gives U+1D400 to
  // U+1D402. In "ЖB" the ToUnicode names only 0x41, so 0x42 falls back to the plain B of the
  // encoding. /Differences starts at 65, so A, B and C read as ffi, Th and fi. The Type 3 range
  // gives U+2605 and then U+2606 for the second code. <410A41> is an A, a space and an A, and the
  // space is not part of the expected text.
  std::vector<TCase> cases = {
      {"a XeTeX-like range of codes to a surrogate pair",
       OnePageTextFile(
           "<000100020003> Tj",
           {{5,
             "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+DejaVuSans /Encoding /Identity-H "
             "/DescendantFonts [7 0 R] /ToUnicode 6 0 R >>"},
            {6, ToUnicodeCMap2("1 beginbfrange <0001> <0003> <D835DC00> endbfrange")},
            {7,
             "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+DejaVuSans /CIDSystemInfo << "
             "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R "
             "/CIDToGIDMap /Identity >>"},
            {8, descriptor + " /FontFile2 9 0 R >>"},
            {9, PdfStreamText("", dejavu)}}),
       "\U0001D400\U0001D401\U0001D402"},
      {"a composite font without program, its own ToUnicode before the collection's map",
       OnePageTextFile(
           "<00010002> Tj",
           {{5,
             "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPro-Regular /Encoding /Identity-H "
             "/DescendantFonts [7 0 R] /ToUnicode 6 0 R >>"},
            {6, ToUnicodeCMap2("2 beginbfchar <0001> <0416> <0002> <0443> endbfchar")},
            {7,
             "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPro-Regular /CIDSystemInfo << "
             "/Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 8 0 R >>"},
            {8, descriptor + " >>"}}),
       "Жу"},
      {"a composite font without program, its ToUnicode giving several characters and a surrogate pair",
       OnePageTextFile(
           "<00010002000300040005> Tj",
           {{5,
             "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPro-Regular /Encoding /Identity-H "
             "/DescendantFonts [7 0 R] /ToUnicode 6 0 R >>"},
            {6, ToUnicodeCMap2("5 beginbfchar <0001> <0048> <0002> <0069> <0003> <00660069> "
                               "<0004> <D835DC00D835DC01D835DC02> <0005> <D83DDE00> endbfchar")},
            {7,
             "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPro-Regular /CIDSystemInfo << "
             "/Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 8 0 R >>"},
            {8, descriptor + " >>"}}),
       "Hifi\U0001D400\U0001D401\U0001D402\U0001F600"},
      {"ligature names in the /Differences of a simple font without program",
       OnePageTextFile("(ABC) Tj", {{5,
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << "
                                     "/Differences [65 /f_f_i /T_h /f_i] >> >>"}}),
       "ffiThfi"},
      {"a simple font without program and its ToUnicode",
       OnePageTextFile("(AB) Tj",
                       {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>"},
                        {6, ToUnicodeCMap1("1 beginbfchar <41> <0416> endbfchar")}}),
       "ЖB"},
      {"a Type 3 font and its ToUnicode",
       OnePageTextFile(
           "(AB) Tj",
           {{5,
             "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
             "/CharProcs << /g1 7 0 R /g2 7 0 R >> /Encoding << /Type /Encoding /Differences [65 /g1 /g2] "
             ">> /FirstChar 65 /LastChar 66 /Widths [1000 1000] /ToUnicode 6 0 R >>"},
            {6, ToUnicodeCMap1("1 beginbfrange <41> <42> <2605> endbfrange")},
            {7, PdfStreamText("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f")}}),
       "★☆"},
      {"a space the ToUnicode names in a symbolic TrueType subset",
       OnePageTextFile("<410A41> Tj",
                       {{5,
                         "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans /FirstChar 10 "
                         "/LastChar 65 /Widths [600 " +
                             RepeatedText("0 ", 54) + "700] /FontDescriptor 7 0 R /ToUnicode 6 0 R >>"},
                        {6, ToUnicodeCMap1("2 beginbfchar <0A> <0020> <41> <0041> endbfchar")},
                        {7, descriptor + " /FontFile2 8 0 R >>"},
                        {8, PdfStreamText("", DejaVuWithSymbolCmap())}}),
       "AA"},
  };
  // pdfTeX-like: a program whose own encoding puts the period at 0x3A and the bullet at 0x0F (as the
  // TeX math fonts do, where StandardEncoding has a colon and nothing), embedded without /Encoding.
  if (MachineHasFile(kNimbusSansProgram)) {
    // The program is edited as text, which works because the encoding stands in its readable first
    // part.
    std::string program = BytesText(ReadBytes(kNimbusSansProgram));
    const std::string standard = "/Encoding StandardEncoding def";
    // Must stop the test here: without the line to replace, the position passed to replace would
    // lie outside the string.
    ASSERT_NE(program.find(standard), std::string::npos);
    // Fills all 256 codes with .notdef and then sets 15, 58 and 97. A reader that took
    // StandardEncoding instead would show a colon for 58 and nothing for 15.
    program.replace(program.find(standard), standard.size(),
                    "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 15 /bullet put\n"
                    "dup 58 /period put\ndup 97 /a put\nreadonly def");
    // The page shows octal 072, a and octal 017, which are the codes 58, 97 and 15, so the text is
    // a period, an a and a bullet. The font has no /Encoding, which leaves the program as the
    // source.
    cases.push_back(
        {"a TeX-like program's own encoding",
         OnePageTextFile(
             "(\\072a\\017) Tj",
             {{5, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+CMMI /FontDescriptor 6 0 R >>"},
              {6, descriptor + " /FontFile 7 0 R >>"},
              {7, Type1FontFileStream(std::vector<uint8_t>(program.begin(), program.end()))}}),
         ".a•"});
  }

  TScratchDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one file name. The document of a case is gone at the end of its round,
    // before the next one overwrites the file.
    const fs::path file = dir / "case.pdf";
    WriteBytes(file, c.file);
    std::string theirs;
    // The dash sends the text to standard output, where RunProgram collects it.
    ASSERT_EQ(RunProgram({"pdftotext", "-q", "-raw", file.string(), "-"}, &theirs), 0);
    // Blanks and line breaks depend on the layout guesses of pdftotext, and a form feed ends each
    // page, so only the characters themselves are compared.
    std::erase_if(theirs, [](char ch) { return ch == ' ' || ch == '\n' || ch == '\f'; });
    // Only an expectation, so our own reading is still checked when pdftotext disagrees.
    EXPECT_EQ(theirs, c.text) << "pdftotext";
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument(file.string(), true));
    // New for each case, because object 5 is another font in each file. Declared after the
    // document, so the fonts are destroyed before it.
    std::map<int32_t, std::unique_ptr<TPdfDictBaseFont>> fonts;
    const std::optional<std::string> ours =
        PageText(*document.Pages().Page(0), document.PdfObjectManager(), fonts, false);
    // Has to hold before the value is taken out in the next line.
    ASSERT_TRUE(ours);
    // Ours is compared as it comes, without removing white space, so PageText itself has to leave
    // out the space between the two A's.
    EXPECT_EQ(*ours, c.text);
  }
}
