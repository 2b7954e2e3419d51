// The table of the 14 standard fonts of PDF: which names denote them, and their advance widths.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct TBuiltInFontWidths {
  const char* Name;
  // Width per character code: WinAnsiEncoding for the text fonts, the built-in encoding for Symbol and
  // ZapfDingbats; 0 where the code has no glyph.
  std::array<int16_t, 256> Widths;
};

// The 14 fonts in a fixed order (Courier, Helvetica and Times families, then Symbol and ZapfDingbats).
const std::array<TBuiltInFontWidths, 14>& BuiltInFontWidthTable();

class TPdfBuiltInFonts {
 public:
  // The standard font that a name denotes, or nullptr: the exact name ignoring case, else the name
  // lower-cased with blanks turned into hyphens, else the first alias of the table that occurs in the
  // name (so "ABCDEF+Arial,Bold" and "Arial-BoldMT" both denote Helvetica-Bold).
  const TBuiltInFontWidths* FindFont(std::string_view fontName) const;
  bool IsBuiltInFont(std::string_view fontName) const { return FindFont(fontName) != nullptr; }
  // Whether the font uses its own built-in encoding rather than a text encoding.
  static bool IsSymbolic(const TBuiltInFontWidths& font);
};

// The process-wide table.
const TPdfBuiltInFonts& GetBuiltInFonts();
