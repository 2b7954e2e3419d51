// Small types that the PDF font classes share with the font program library.
#pragma once

#include <cstdint>

#include "Libraries/Font/FontOCR.h"

enum TWritingMode : uint8_t { wmHorizontal, wmVertical };
