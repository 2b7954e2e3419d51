#include "Libraries/PDF/Fonts/BuiltInFonts.h"

#include <string>

#include "Common/TextEncoding.h"

namespace {

struct TAlias {
  const char* Alias;
  const char* Font;
};

// Searched in order: the longer, more specific names come before the names they contain.
constexpr TAlias kAliases[] = {
    {"Arial,BoldItalic", "Helvetica-BoldOblique"},
    {"Arial-BoldItalicMT", "Helvetica-BoldOblique"},
    {"Arial,Bold", "Helvetica-Bold"},
    {"Arial-BoldMT", "Helvetica-Bold"},
    {"Arial,Italic", "Helvetica-Oblique"},
    {"Arial-ItalicMT", "Helvetica-Oblique"},
    {"Arial", "Helvetica"},
    {"TimesNewRoman,BoldItalic", "Times-BoldItalic"},
    {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic"},
    {"TimesNewRoman,Bold", "Times-Bold"},
    {"TimesNewRomanPS-BoldMT", "Times-Bold"},
    {"TimesNewRoman,Italic", "Times-Italic"},
    {"TimesNewRomanPS-ItalicMT", "Times-Italic"},
    {"TimesNewRoman", "Times-Roman"},
    {"CourierNew,BoldItalic", "Courier-BoldOblique"},
    {"CourierNewPS-BoldItalicMT", "Courier-BoldOblique"},
    {"CourierNew,Bold", "Courier-Bold"},
    {"CourierNewPS-BoldMT", "Courier-Bold"},
    {"CourierNew,Italic", "Courier-Oblique"},
    {"CourierNewPS-ItalicMT", "Courier-Oblique"},
    {"CourierNew", "Courier"},
    {"Helvetica-BoldOblique", "Helvetica-BoldOblique"},
    {"Helvetica-Bold", "Helvetica-Bold"},
    {"Helvetica-Oblique", "Helvetica-Oblique"},
    {"Helvetica", "Helvetica"},
    {"Times-BoldItalic", "Times-BoldItalic"},
    {"Times-Bold", "Times-Bold"},
    {"Times-Italic", "Times-Italic"},
    {"Times-Roman", "Times-Roman"},
    {"Courier-BoldOblique", "Courier-BoldOblique"},
    {"Courier-Bold", "Courier-Bold"},
    {"Courier-Oblique", "Courier-Oblique"},
    {"Courier", "Courier"},
    {"ZapfDingbats", "ZapfDingbats"},
    {"Symbol", "Symbol"},
};

const TBuiltInFontWidths* ByExactName(std::string_view name) {
  for (const TBuiltInFontWidths& font : BuiltInFontWidthTable())
    if (SameTextAscii(font.Name, name)) return &font;
  return nullptr;
}

}  // namespace

const TBuiltInFontWidths* TPdfBuiltInFonts::FindFont(std::string_view fontName) const {
  if (fontName.empty()) return nullptr;
  if (const TBuiltInFontWidths* font = ByExactName(fontName)) return font;
  std::string hyphenated = AsciiLower(fontName);
  for (char& ch : hyphenated)
    if (ch == ' ') ch = '-';
  if (const TBuiltInFontWidths* font = ByExactName(hyphenated)) return font;
  for (const TAlias& alias : kAliases)
    if (fontName.find(alias.Alias) != std::string_view::npos) return ByExactName(alias.Font);
  return nullptr;
}

bool TPdfBuiltInFonts::IsSymbolic(const TBuiltInFontWidths& font) {
  const std::string_view name = font.Name;
  return name == "Symbol" || name == "ZapfDingbats";
}

const TPdfBuiltInFonts& GetBuiltInFonts() {
  static const TPdfBuiltInFonts fonts;
  return fonts;
}
