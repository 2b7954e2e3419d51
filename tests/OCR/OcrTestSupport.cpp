/*
 * Makes test pictures with a known text layout and reads back what the OCR code produced from
 * them. RenderSentence places words in points, converts the places to pixels for one convert
 * command and returns the places in points; LoadPng loads such a picture with its resolution, and
 * PdfToTextWords lists the words of a PDF page in points too, so drawn and found words compare
 * directly. InkWidth gives an expected word width straight from the font outlines. A static object
 * points the configuration folder at a private place for as long as the process runs.
 */
#include "OCR/OcrTestSupport.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <regex>

#include "Common/Stream.h"
#include "Common/TextEncoding.h"
#include "Export/OCR/OcrTextMeasure.h"
#include "Libraries/Codec/PngCodec.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/Tesseract/TesseractUtils.h"
#include "support/TestSupport.h"

namespace ocr_test {

TFontItemPtr OcrDefaultFontItem() {
  return CreateFontManager()->CreateStandardFontItem("DefaultFontRes", "Arial");
}

namespace {

// Language packs a test downloads go below a folder of the test run, never into the user's settings;
// the folder goes with the run.
struct TPrivateOcrConfig {
  // The process id keeps test programs that run at the same time out of each other's folders. As a
  // member it is ready before the constructor body uses it.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kv-ocr-config-" + std::to_string(::getpid()));
  TPrivateOcrConfig() {
    std::filesystem::create_directories(folder);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  ~TPrivateOcrConfig() {
    std::error_code error;
    // With an error code a failed removal is only recorded; an exception leaving the destructor
    // would end the process.
    std::filesystem::remove_all(folder, error);
  }
};
const TPrivateOcrConfig privateOcrConfig;

std::string Num(double v) {
  char buffer[32];
  // Rounds to whole pixels, so a 10 point font at 300 dpi (41.67 pixels) is drawn at 42.
  std::snprintf(buffer, sizeof buffer, "%.0f", v);
  return buffer;
}

}  // namespace

bool EnglishInstalled() {
  return IsOcrLanguageInstalled(kEnglish);
}

std::vector<TDrawnWord> RenderSentence(const std::filesystem::path& png, const std::string& sentence, int dpi,
                                       double size, double skewDegrees) {
  const double px = dpi / 72.0;
  std::vector<TDrawnWord> words;
  // The third argument stays empty until all words are measured; the picture's width is not known
  // before.
  std::vector<std::string> argv = {"convert",   "-size", "",      "xc:white",   "-font",
                                   kDejaVuSans, "-fill", "black", "-pointsize", Num(size * px)};
  double x = 36, width = 0;
  const double y = 54;
  const double space = MeasureTextWidth("DejaVu Sans", " ", size);
  size_t start = 0;
  while (start < sentence.size()) {
    size_t end = sentence.find(' ', start);
    if (end == std::string::npos) end = sentence.size();
    const std::string word = sentence.substr(start, end - start);
    words.push_back({word, x, y});
    argv.insert(argv.end(), {"-annotate", "+" + Num(x * px) + "+" + Num(y * px), word});
    // The position advances in unrounded points, so pixel rounding does not add up along the line.
    // Each word is drawn at the nearest pixel while its returned place stays exact.
    x += MeasureTextWidth("DejaVu Sans", word, size) + space;
    start = end + 1;
  }
  width = x + 36;
  argv[2] = Num(width * px) + "x" + Num(90 * px);
  // The turn comes after the words are drawn and moves the whole picture, so the returned places
  // are those before the turn. The white background fills the corners it opens.
  if (skewDegrees != 0)
    argv.insert(argv.end(), {"-background", "white", "-rotate", std::to_string(skewDegrees)});
  // Stores the resolution in the file, where LoadPng finds it.
  argv.insert(argv.end(), {"-units", "PixelsPerInch", "-density", std::to_string(dpi), "-type", "Grayscale",
                           png.string()});
  EXPECT_EQ(RunProgram(argv), 0);
  return words;
}

double InkWidth(const std::string& word, double size) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return 0;
  double units = 0, first = 0, last = 0;
  if (FT_New_Face(library, kDejaVuSans, 0, &face) == 0) {
    size_t pos = 0;
    // NextUtf8Char moves pos on before the glyph is loaded, so skipping a glyph that fails to load
    // cannot repeat it.
    while (pos < word.size()) {
      const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(NextUtf8Char(word, pos)));
      // Unscaled metrics are in font units, free of pixel rounding; the size is applied once,
      // after the loop.
      if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) continue;
      const FT_Glyph_Metrics& m = face->glyph->metrics;
      if (units == 0) first = double(m.horiBearingX);
      // Overwritten for each glyph, so the right-hand gap of the last one remains.
      last = double(m.horiAdvance - m.horiBearingX - m.width);
      units += double(m.horiAdvance);
    }
    // Takes the empty gaps at both ends off the summed advances, then scales: with 2048 units per
    // em, 1024 units at 12 points are 6 points.
    units = (units - first - last) * size / double(face->units_per_EM);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return units;
}

TBitmap32 LoadPng(const std::filesystem::path& png, int* dpi) {
  const std::vector<uint8_t> bytes = ReadBytes(png);
  TMemoryStream stream;
  stream.WriteBuffer(bytes);
  // Writing leaves the position at the end; reading has to start at the front.
  stream.SetPosition(0);
  TBitmap32 bitmap;
  const TPngHeader header = ReadPng(stream, bitmap);
  // PNG counts pixels per metre when the unit is 1: 11811 * 0.0254 + 0.5 is cut to 300. A file
  // without a usable resolution counts as 72 dpi.
  if (dpi)
    *dpi = header.PhysicalUnit == 1 && header.PixelsPerUnitX > 0 ? int(header.PixelsPerUnitX * 0.0254 + 0.5)
                                                                 : 72;
  return bitmap;
}

std::vector<TFoundWord> PdfToTextWords(const std::filesystem::path& pdf, int page) {
  std::string out;
  EXPECT_EQ(RunProgram({"pdftotext", "-bbox", "-f", std::to_string(page), "-l", std::to_string(page),
                        pdf.string(), "-"},
                       &out),
            0);
  std::vector<TFoundWord> words;
  // The delimiter "re" is needed because the pattern itself contains a parenthesis followed by a
  // quote. Escapes such as &amp; stay undecoded in the word's text.
  const std::regex word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), word); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    words.push_back({m[5], std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
  }
  return words;
}

}  // namespace ocr_test
