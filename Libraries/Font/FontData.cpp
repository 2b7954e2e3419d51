/*
 * Orders and edits the character code entries of a font and resets its metrics and names. Both
 * sorts reorder the same vector, so an index is good only until the next sort.
 */
#include "Libraries/Font/FontData.h"

#include <algorithm>

#include "Common/Exceptions.h"

void TCharCodeGlyphIndexList::SortByCharCode() {
  std::sort(items_.begin(), items_.end(),
            [](const auto& a, const auto& b) { return a.CharCode < b.CharCode; });
}

void TCharCodeGlyphIndexList::SortByGlyphIndex() {
  std::sort(items_.begin(), items_.end(),
            [](const auto& a, const auto& b) { return a.GlyphIndex < b.GlyphIndex; });
}

const TCharCodeGlyphIndex& TCharCodeGlyphIndexList::Item(int32_t i) const {
  if (i < 0 || i >= Count()) throw Exception("List index out of bounds (" + std::to_string(i) + ")");
  return items_[size_t(i)];
}

void TCharCodeGlyphIndexList::SetGlyphIndex(int32_t i, int32_t glyphIndex) {
  // Called only for its range check: it raises before the unchecked write below could touch memory
  // outside the vector.
  Item(i);
  items_[size_t(i)].GlyphIndex = glyphIndex;
}

void TFontData::Clear() {
  Ascent = Descent = UPM = 0;
  LineGap = 0;
  FirstChar = LastChar = 0;
  Weight = 0;
  ItalicAngle = 0;
  UnderlinePosition = UnderlineThickness = 0;
  IsFixedPitch = false;
  fontBBox_.Reset();
  FontName.clear();
  FamilyName.clear();
  PostscriptName.clear();
}
