// Small types that the PDF font classes share with the font program library.
#pragma once

#include <cstdint>

#include "Libraries/Font/FontOCR.h"

enum TWritingMode : uint8_t { wmHorizontal, wmVertical };

// The kind of a font dictionary or of the program it embeds.
enum TPdfFontType : uint8_t {
  ftUnknownFont,
  ftType0,
  ftType1,
  ftType3,
  ftTrueType,
  ftType1C,
  ftCIDFont,
  ftCIDFontType0,
  ftCIDFontType2,
  ftOpenType
};
