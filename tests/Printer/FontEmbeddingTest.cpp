// The printer's font embedding on PDFs the office wrote, with two versions of one face installed: the
// one fontconfig may list first lacks glyphs the office drew with the other.
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "printer/server/FontEmbedding.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A flat text document in "Kvtest Sans", one paragraph a line.
void WriteKvtestDocument(const fs::path& file, const std::vector<std::string>& lines) {
  std::string paragraphs;
  for (const std::string& line : lines)
    paragraphs += "<text:p text:style-name=\"K\">" + line + "</text:p>";
  std::ofstream(file, std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
         "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
         "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
         "office:mimetype=\"application/"
         "vnd.oasis.opendocument.text\"><office:font-face-decls><style:font-face "
         "style:name=\"Kvtest Sans\" svg:font-family=\"'Kvtest Sans'\"/></office:font-face-decls>"
         "<office:automatic-styles><style:style style:name=\"K\" "
         "style:family=\"paragraph\"><style:text-properties "
         "style:font-name=\"Kvtest Sans\" fo:font-size=\"14pt\" style:font-name-complex=\"Kvtest Sans\" "
         "style:font-size-complex=\"14pt\"/></style:style></"
         "office:automatic-styles><office:body><office:text>"
      << paragraphs << "</office:text></office:body></office:document>";
}

std::string ToolOutput(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(RunProgram(argv, &out), 0) << argv[0] << ": " << out;
  return out;
}

// The "emb sub" columns of the one font pdffonts lists.
std::string KvtestEmbedding(const fs::path& pdf) {
  const std::string list = ToolOutput({"pdffonts", pdf.string()});
  const size_t at = list.find("KvtestSans");
  if (at == std::string::npos) return "missing: " + list;
  const std::string line = list.substr(at, list.find('\n', at) - at);
  for (const char* columns : {"yes yes", "yes no", "no no"})
    if (line.find(std::string(" ") + columns + " ") != std::string::npos) return columns;
  return line;
}

// The page drawn at 100 dpi, as the bytes of a picture file.
std::string Drawn(const fs::path& pdf) {
  const fs::path picture = pdf.string() + ".ppm";
  ToolOutput({"pdftoppm", "-r", "100", "-singlefile", pdf.string(), pdf.string()});
  const auto bytes = ReadBytes(picture);
  return {bytes.begin(), bytes.end()};
}

TEST(PrinterFontEmbedding, FontsChangeOnlyWhereTheInstalledFaceDrawsEveryGlyphAlike) {
  const fs::path source = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!ProgramAvailable("soffice") || !ProgramAvailable("pdftoppm") || !fs::exists(source) ||
      RunProgram({"/usr/bin/python3", "-c", "import fontTools"}) != 0)
    KV_SKIP_MISSING() << "soffice, pdftoppm, DejaVu Sans or fontTools missing";
  TScratchDir dir;
  const fs::path faces = dir / "faces";
  ASSERT_EQ(RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/make_face_versions.py", source.string(),
                        faces.string()}),
            0);
  // This process, the office and the renderer see both versions.
  setenv("FONTCONFIG_FILE", (faces / "fonts.conf").c_str(), 1);
  struct TUnset {
    ~TUnset() { unsetenv("FONTCONFIG_FILE"); }
  } unset;

  // Letters the old version reaches through no character; Arabic, which the office shapes into
  // joined forms that no character of their own reaches.
  WriteKvtestDocument(dir / "letters.fodt", {"Tiếng Việt ẵ ướ", "שלום עולם"});
  WriteKvtestDocument(dir / "joined.fodt", {"مرحبا بالعالم"});
  const std::string helper = (fs::path(KV_PRINTER_SERVER).parent_path() / "vendrel-office").string();
  std::string answers;
  ASSERT_EQ(
      RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/office_convert.py", helper, "soffice",
                  (dir / "office").string(), (dir / "letters.fodt").string(), (dir / "letters.pdf").string(),
                  (dir / "joined.fodt").string(), (dir / "joined.pdf").string()},
                 &answers),
      0)
      << answers;

  struct TCase {
    const char* pdf;
    TPrinterFontEmbedding embedding;
    const char* columns;  // what pdffonts says of the font afterwards
    const char* kept;     // what the kept line says, "" for none
  };
  const std::vector<TCase> cases{
      // The first installed version that draws every glyph alike is embedded whole.
      {"letters.pdf", TPrinterFontEmbedding::Full, "yes no", ""},
      // A viewer may take either version: the program stays, as the old one lacks glyphs.
      {"letters.pdf", TPrinterFontEmbedding::None, "yes yes", "old.ttf differs: code"},
      {"joined.pdf", TPrinterFontEmbedding::Full, "yes yes", "is drawn otherwise"},
      {"joined.pdf", TPrinterFontEmbedding::None, "yes yes", "is drawn otherwise"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.pdf) + " " + std::to_string(int(c.embedding)));
    const fs::path office = dir / c.pdf, copy = dir / ("changed-" + std::string(c.pdf));
    fs::copy_file(office, copy, fs::copy_options::overwrite_existing);
    std::string why;
    std::vector<std::string> kept;
    ASSERT_TRUE(ApplyFontEmbedding(copy, c.embedding, why, &kept)) << why;
    EXPECT_EQ(KvtestEmbedding(copy), c.columns);
    if (*c.kept) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].rfind("KvtestSans: ", 0), 0u) << kept[0];
      EXPECT_NE(kept[0].find(c.kept), std::string::npos) << kept[0];
    } else {
      EXPECT_TRUE(kept.empty()) << kept.front();
    }
    // The page shows what the office drew, and its text is still there.
    EXPECT_EQ(Drawn(copy), Drawn(office));
    EXPECT_EQ(ToolOutput({"pdftotext", copy.string(), "-"}), ToolOutput({"pdftotext", office.string(), "-"}));
  }
}

// Fonts of other kinds than simple TrueType (a composite font with a CFF program, as the office writes
// its CJK fonts; a Type 1 font in CFF form; a TrueType font whose program is CFF) keep the office's
// subsets under "none" and "full" alike, and each is named; fonts without a program, and the CID font
// inside the composite one, are not.
TEST(PrinterFontEmbedding, FontsOfOtherKindsAreNamedAsKept) {
  TScratchDir dir;
  std::vector<std::pair<int32_t, std::string>> objects =
      CffCompositeFontObjects(4, "ABCDEF+NotoSansCJKjp-Regular");
  objects.insert(objects.end(),
                 {{8, "<< /Type /Font /Subtype /Type1 /BaseFont /GHIJKL+Serif /FontDescriptor 9 0 R >>"},
                  {9, "<< /Type /FontDescriptor /FontName /GHIJKL+Serif /FontFile3 7 0 R >>"},
                  {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                  {11, "<< /Type /Font /Subtype /TrueType /BaseFont /MNOPQR+Sans /FontDescriptor 12 0 R >>"},
                  {12, "<< /Type /FontDescriptor /FontName /MNOPQR+Sans /FontFile3 7 0 R >>"}});
  const std::string pdf = BuildPdfWithFonts(objects, {4, 8, 10, 11});
  for (const TPrinterFontEmbedding embedding : {TPrinterFontEmbedding::None, TPrinterFontEmbedding::Full}) {
    WriteBytes(dir / "fonts.pdf", pdf);
    std::string why;
    std::vector<std::string> kept;
    ASSERT_TRUE(ApplyFontEmbedding(dir / "fonts.pdf", embedding, why, &kept)) << why;
    EXPECT_EQ(kept,
              (std::vector<std::string>{
                  "NotoSansCJKjp-Regular: a composite font with a CFF program keeps its subset (only simple "
                  "TrueType fonts are changed)",
                  "Serif: a Type1 font with a CFF program keeps its subset (only simple TrueType fonts are "
                  "changed)",
                  "Sans: a TrueType font with a CFF program keeps its subset (only simple TrueType fonts are "
                  "changed)"}));
    EXPECT_EQ(ReadFileText(dir / "fonts.pdf"), pdf);
  }
}

}  // namespace
