// Small types that the PDF font classes share with the font program library. They live here until
// that library declares them itself; the names are the same, so only this include changes then.
#pragma once

#include <cstdint>

enum TWritingMode : uint8_t { wmHorizontal, wmVertical };

// What glyph recognition found for one glyph: the best and the second-best character with their
// probabilities; -1 where there is none.
struct TFontCharacterOcrData {
  int32_t OcrCode1 = -1;
  float OcrPropability1 = 0;
  int32_t OcrCode2 = -1;
  float OcrPropability2 = 0;
};
