// The invisible text layer of an image page: the recognised words written in text render mode 3 (neither
// filled nor stroked) in the standard font Helvetica over the image, so that the page can be searched
// and its text copied while only the image is seen.
#pragma once

#include <string>
#include <vector>

#include "Libraries/PDF/Engine/Sandrel.h"

class TPdfObjPageAttributes;

// Appends the layer to the page's content and adds the font resource under the first free name F1,
// F2, ...; an empty word list changes nothing.
void AddOcrTextLayer(TPdfObjPageAttributes& page, const std::vector<TMergerOcrChar>& words);

// The content bytes of the layer for a font resource name (empty for no words).
std::string OcrTextLayerContent(const std::vector<TMergerOcrChar>& words, const std::string& fontName);

// UTF-8 text as WinAnsiEncoding codes; characters the encoding lacks become spaces.
std::string UnicodeToWinAnsi(const std::string& text);

// A number of the layer: 0, +-0.00001 for tiny magnitudes, else fixed-point with at most `decimals`
// decimals after rounding to 8 significant digits, trailing zeros and point removed.
std::string FormatOcrNumber(double value, int decimals);
