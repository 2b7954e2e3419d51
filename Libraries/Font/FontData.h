// The PDF-side description of a font: names, styles, metrics and the list of character code, glyph
// index and width entries that font repair and the cmap builders read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Libraries/Font/ArrayTypes.h"
#include "Libraries/Font/FontPlatform.h"

struct TCharCodeGlyphIndex {
  int32_t CharCode = 0;
  int32_t GlyphIndex = 0;
  int32_t CharWidth = 0;
};

class TCharCodeGlyphIndexList {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  void Clear() { items_.clear(); }
  void Add(int32_t charCode, int32_t glyphIndex, int32_t charWidth) {
    items_.push_back({charCode, glyphIndex, charWidth});
  }
  void SortByCharCode();
  void SortByGlyphIndex();
  // The getters and the setter raise for an index outside the list.
  int32_t GetCharCode(int32_t i) const { return Item(i).CharCode; }
  int32_t GetGlyphIndex(int32_t i) const { return Item(i).GlyphIndex; }
  int32_t GetCharWidth(int32_t i) const { return Item(i).CharWidth; }
  void SetGlyphIndex(int32_t i, int32_t glyphIndex);
  const std::vector<TCharCodeGlyphIndex>& Items() const { return items_; }

 private:
  const TCharCodeGlyphIndex& Item(int32_t i) const;
  std::vector<TCharCodeGlyphIndex> items_;
};

class TFontData {
 public:
  TFontData() : fontBBox_(4) {}

  // Zeroes the metrics and empties the names; styles, the largest width and the entries stay.
  void Clear();
  void AddCharcode(int32_t charCode, int32_t glyphIndex, int32_t charWidth) {
    list_.Add(charCode, glyphIndex, charWidth);
  }
  int32_t NumCharcodes() const { return list_.Count(); }
  TCharCodeGlyphIndexList& CharCodeGlyphIndexList() { return list_; }
  TIntArray& FontBBox() { return fontBBox_; }

  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t UPM = 0;
  double LineGap = 0;
  int32_t FirstChar = 0;
  int32_t LastChar = 0;
  std::string FontName;
  std::string FamilyName;
  std::string PostscriptName;
  TFontStyles FontStyles;
  int32_t Weight = 0;
  bool IsFixedPitch = false;
  double ItalicAngle = 0;
  int32_t UnderlinePosition = 0;
  int32_t UnderlineThickness = 0;
  int32_t MaxCharWidth = 0;

 private:
  TIntArray fontBBox_;
  TCharCodeGlyphIndexList list_;
};
