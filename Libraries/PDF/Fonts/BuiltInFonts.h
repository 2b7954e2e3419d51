// The fixed knowledge about the 14 standard fonts of PDF and the single-byte encodings that PDF names:
// metrics and glyph widths of the 14 fonts, which font names denote them (TrueType aliases such as
// Arial included), the seven 256-entry glyph-name tables and small lookups from glyph name to code or
// Unicode value. All of it is built once and only read afterwards, so any thread may use it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Libraries/PDF/Objects/PdfTypes.h"

struct TGlyphWidth {
  const char* Name;
  int32_t Width;
};

struct TGlyphCodeRow {
  const char* Name;
  int32_t Code;  // a code 0..255, or a Unicode value
};

// Glyph names by code 0..255 (generated tables, see scripts/gen-font-tables.py).
extern const std::array<const char*, 256> WinAnsiEncodingTable;
extern const std::array<const char*, 256> MacRomanEncodingTable;
// The whole Mac OS Roman character set, as TrueType (1,0) cmap subtables use it.
extern const std::array<const char*, 256> MacOSRomanTable;
extern const std::array<const char*, 256> MacExpertEncodingTable;
extern const std::array<const char*, 256> StandardEncodingTable;
// Codes without a glyph hold "space".
extern const std::array<const char*, 256> SymbolEncodingTable;
// Codes without a glyph hold the empty string (0x00-0x1F ".notdef").
extern const std::array<const char*, 256> ZapfDingbatsEncodingTable;
// The named glyphs of the Symbol font with their codes.
extern const std::array<TGlyphCodeRow, 189> SymbolCodeTable;
// The glyphs of ZapfDingbats with their Unicode values.
extern const std::array<TGlyphCodeRow, 202> ZapfDingbatsUnicodeTable;
// The glyph widths of the 14 fonts, in the order of the font table.
extern const std::array<std::span<const TGlyphWidth>, 14> StandardFontWidthLists;

class TPdfBuiltInFont {
 public:
  TPdfBuiltInFont(std::string fontName, TPdfFontEncodingType encoding, int32_t ascent, int32_t descent,
                  int32_t avgWidth);

  const std::string FontName;
  const TPdfFontEncodingType Encoding;
  const int32_t Ascent;
  const int32_t Descent;
  const int32_t AvgWidth;

  void AddWidth(std::string_view glyphName, int32_t width) { namesWidth_[std::string(glyphName)] = width; }
  // The width listed for the glyph name (exact case); 600 when the name is not listed.
  int32_t GetCharWidth(std::string_view glyphName) const;
  int32_t GlyphCount() const { return int32_t(namesWidth_.size()); }
  const std::unordered_map<std::string, int32_t>& NamesWidth() const { return namesWidth_; }
  // The glyph names by code of the encoding the font uses by itself: WinAnsi for the text fonts, the
  // built-in ones of Symbol and ZapfDingbats.
  const std::array<const char*, 256>& EncodingTable() const;

 private:
  std::unordered_map<std::string, int32_t> namesWidth_;
};

class TPdfBuiltInFonts {
 public:
  TPdfBuiltInFonts();

  int32_t Count() const { return int32_t(items_.size()); }
  const TPdfBuiltInFont& GetItem(int32_t index) const { return *items_.at(size_t(index)); }

  // The first font, in table order, whose name equals name ignoring ASCII case; nullptr when none.
  const TPdfBuiltInFont* BuiltInFontByName(std::string_view name) const;
  // Whether the name denotes a standard font: the name itself (kept as it is); else the name
  // lower-cased with blanks turned into hyphens (name becomes that text); else the longest alias of
  // the TrueType faces that occurs in that text (name becomes the standard font's name).
  bool IsBuiltInFont(std::string& name) const;

 private:
  TPdfBuiltInFont& AddBuiltInFont(std::string_view name, std::span<const TGlyphWidth> widths,
                                  TPdfFontEncodingType encoding, int32_t ascent, int32_t descent,
                                  int32_t avgWidth);
  std::vector<std::unique_ptr<TPdfBuiltInFont>> items_;
};

// The process-wide table, built on first use.
const TPdfBuiltInFonts& GlobalBuiltInFonts();

// Whether the name is one of the 14 standard font names, exactly.
bool IsStandardFontName(std::string_view name);

// The lowest code whose entry in the table equals the glyph name exactly; -1 when none.
int32_t WinAnsiCodeFromName(std::string_view glyphName);
int32_t MacRomanCodeFromName(std::string_view glyphName);
int32_t MacOSRomanCodeFromName(std::string_view glyphName);
// The code of a Symbol glyph; -1 when the font has no such glyph.
int32_t SymbolCodeFromName(std::string_view glyphName);
// The Unicode value of a ZapfDingbats glyph; 32 when the font has no such glyph.
int32_t ZapfDingbatsUnicodeFromName(std::string_view glyphName);
