// The fonts of a PDF the printer made that its font embedding left as the office wrote them, read back
// by the joining program to name them.
#include <gtest/gtest.h>

#include "apps/joiner/Runs/PdfConversion.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A composite CFF font (twice, under two subset tags), a Type 1 font in CFF form, a simple TrueType
// font embedded whole, one still a subset, and one without a program.
std::string PrintedPdf() {
  std::vector<std::pair<int32_t, std::string>> objects =
      CffCompositeFontObjects(4, "ABCDEF+NotoSansCJKjp-Regular");
  const auto second = CffCompositeFontObjects(8, "UVWXYZ+NotoSansCJKjp-Regular");
  objects.insert(objects.end(), second.begin(), second.end());
  objects.insert(
      objects.end(),
      {{12, "<< /Type /Font /Subtype /Type1 /BaseFont /GHIJKL+Serif /FontDescriptor 13 0 R >>"},
       {13, "<< /Type /FontDescriptor /FontName /GHIJKL+Serif /FontFile3 7 0 R >>"},
       {14, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor 15 0 R >>"},
       {15, "<< /Type /FontDescriptor /FontName /DejaVuSans /FontFile2 16 0 R >>"},
       {16, PdfStreamObject("TTF", "/Length1 3")},
       {17, "<< /Type /Font /Subtype /TrueType /BaseFont /MNOPQR+LiberationSerif /FontDescriptor 18 0 R >>"},
       {18, "<< /Type /FontDescriptor /FontName /MNOPQR+LiberationSerif /FontFile2 16 0 R >>"},
       {19, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>"}});
  return BuildPdfWithFonts(objects, {4, 8, 12, 14, 17, 19});
}

TEST(ConvertedFonts, FontsTheEmbeddingCouldNotChangeAreNamedOnceEach) {
  TScratchDir dir;
  WriteBytes(dir / "printed.pdf", PrintedPdf());
  WriteBytes(dir / "plain.pdf", BuildPagesPdf(1));
  WriteBytes(dir / "broken.pdf", "%PDF-1.7\nnot a document");
  struct TCase {
    const char* file;
    TFontEmbedding embedding;
    std::vector<std::string> kept;
  };
  const std::vector<TCase> cases{
      // Under full a simple TrueType font under its name alone carries the whole face.
      {"printed.pdf", TFontEmbedding::feFullset, {"NotoSansCJKjp-Regular", "Serif", "LiberationSerif"}},
      // Under none every simple TrueType font that still carries a program was left alone.
      {"printed.pdf",
       TFontEmbedding::feNone,
       {"NotoSansCJKjp-Regular", "Serif", "DejaVuSans", "LiberationSerif"}},
      {"plain.pdf", TFontEmbedding::feFullset, {}},
      {"broken.pdf", TFontEmbedding::feNone, {}},
      {"missing.pdf", TFontEmbedding::feFullset, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(int(c.embedding)));
    EXPECT_EQ(FontsKeptAsConverted((dir / c.file).string(), c.embedding), c.kept);
  }
}

}  // namespace
