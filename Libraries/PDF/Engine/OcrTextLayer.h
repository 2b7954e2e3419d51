// The invisible text layer of an image page: the recognised words written in text render mode 3 (neither
// filled nor stroked) in the standard font Helvetica over the image, so that the page can be searched
// and its text copied while only the image is seen.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Libraries/PDF/Engine/Sandrel.h"

class TPdfObjPageAttributes;

// The face that writes the words WinAnsiEncoding cannot hold (Greek, Cyrillic, Chinese, ...).
inline constexpr const char* kOcrUnicodeFace = "DejaVu Sans";

// The font of the words outside WinAnsiEncoding: a Type 0 font with glyph indices as two-byte codes.
struct TOcrUnicodeFont {
  std::string Name;                     // resource name
  std::map<char32_t, uint16_t> Glyphs;  // the glyph of each character the face has
  std::map<uint16_t, int32_t> Widths;   // their advances, thousandths of the font size
};

// Appends the layer to the page's content and adds the font resource under the first free name F1,
// F2, ...; an empty word list changes nothing. The words' positions are those on the page as it is
// shown: on a page turned by its /Rotate (or whose media box does not begin at 0 0) the layer is drawn
// through the matrix that takes them there. Words with characters outside WinAnsiEncoding get a
// subset of an installed face that has them (a Type 0 font with a ToUnicode map, under the next free
// name); without such a face they are written as spaces.
void AddOcrTextLayer(TPdfObjPageAttributes& page, const std::vector<TMergerOcrChar>& words);

// The content bytes of the layer for a font resource name (empty for no words); with a Unicode font,
// the words that need it are written in it. A word with a width gets the horizontal scaling (Tz) that
// stretches it to that width, and a space after it when the next word lies on the same baseline.
std::string OcrTextLayerContent(const std::vector<TMergerOcrChar>& words, const std::string& fontName,
                                const TOcrUnicodeFont* unicodeFont = nullptr);

// UTF-8 text as WinAnsiEncoding codes; characters the encoding lacks become spaces.
std::string UnicodeToWinAnsi(const std::string& text);
// Whether the text holds a character that WinAnsiEncoding lacks and that is not a control or space.
bool NeedsUnicodeFont(const std::string& text);

// A number of the layer: 0, +-0.00001 for tiny magnitudes, else fixed-point with at most `decimals`
// decimals after rounding to 8 significant digits, trailing zeros and point removed.
std::string FormatOcrNumber(double value, int decimals);
