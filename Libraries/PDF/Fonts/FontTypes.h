// Small types that the PDF font classes share with the font program library. They live here until
// that library declares them itself; the names are the same, so only this include changes then.
#pragma once

#include <cstdint>

enum TWritingMode : uint8_t { wmHorizontal, wmVertical };
