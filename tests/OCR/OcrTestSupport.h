// Pictures of text made with ImageMagick in a Debian font, and the words poppler finds in a PDF page,
// for the OCR tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/PDF/Fonts/FontItem.h"

namespace ocr_test {

inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr int kEnglish = 9;

// One word drawn at a known place: the left end of its baseline, in points from the top left corner.
struct TDrawnWord {
  std::string Text;
  double X = 0;
  double Y = 0;
};

// Draws the words of a sentence on one line at the given resolution into a PNG file (white paper,
// black text of `size` points), optionally turned by `skewDegrees`. Returns the words with their places.
std::vector<TDrawnWord> RenderSentence(const std::filesystem::path& png, const std::string& sentence, int dpi,
                                       double size, double skewDegrees = 0);
// The width of a word's ink in DejaVu Sans at a size in points: from the left edge of its first glyph's
// outline to the right edge of its last one.
double InkWidth(const std::string& word, double size);
// Reads a PNG into a bitmap; its resolution into dpi.
TBitmap32 LoadPng(const std::filesystem::path& png, int* dpi = nullptr);
// A word as pdftotext -bbox reports it, in points from the top left corner.
struct TFoundWord {
  std::string Text;
  double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
};
// The words of one page.
std::vector<TFoundWord> PdfToTextWords(const std::filesystem::path& pdf, int page);

// The font of the invisible text, as the OCR layer takes it from a document's font service.
TFontItemPtr OcrDefaultFontItem();

// Whether the English data can be found; tests skip without it.
bool EnglishInstalled();

}  // namespace ocr_test
