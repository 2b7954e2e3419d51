/*
 * Builds the table of the 14 standard PDF fonts and answers name lookups on it and on the
 * glyph-name tables. The constructor of TPdfBuiltInFonts joins each row of fixed metrics with the
 * width list at the same index. Font names are resolved in stages, from a direct match through a
 * normalised spelling to an alias found inside the name. GlobalBuiltInFonts holds the shared
 * instance, which is constant once built. The glyph lookups are linear searches in which the first
 * match wins.
 */
#include "Libraries/PDF/Fonts/BuiltInFonts.h"

#include <algorithm>

#include "Common/TextEncoding.h"

namespace {

// The metrics of one font. Its width list is tied to it by the row's position in kFonts, not by a
// field.
struct TFontRow {
  const char* Name;
  TPdfFontEncodingType Encoding;
  int32_t Ascent;
  int32_t Descent;
  int32_t AvgWidth;
};

// In the order of StandardFontWidthLists. Helvetica keeps the average of 667 that the metrics the
// system has always used give it.
constexpr TFontRow kFonts[14] = {
    {"Courier", feWinAnsiEncoding, 629, -157, 600},
    {"Courier-Bold", feWinAnsiEncoding, 629, -157, 600},
    {"Courier-BoldOblique", feWinAnsiEncoding, 629, -157, 600},
    {"Courier-Oblique", feWinAnsiEncoding, 629, -157, 600},
    {"Helvetica", feWinAnsiEncoding, 718, -207, 667},
    {"Helvetica-Bold", feWinAnsiEncoding, 718, -207, 557},
    {"Helvetica-BoldOblique", feWinAnsiEncoding, 718, -207, 557},
    {"Helvetica-Oblique", feWinAnsiEncoding, 718, -207, 537},
    {"Symbol", feSymbolEncoding, 1340, -293, 587},
    {"Times-Bold", feWinAnsiEncoding, 683, -217, 534},
    {"Times-BoldItalic", feWinAnsiEncoding, 683, -217, 519},
    {"Times-Italic", feWinAnsiEncoding, 683, -217, 509},
    {"Times-Roman", feWinAnsiEncoding, 683, -217, 513},
    {"ZapfDingbats", feZapfDingbatsEncoding, 1198, -281, 746},
};

// Alias is compared with lower-cased text in which blanks have become hyphens, so it must hold
// neither capitals nor blanks. Font must be spelled as in kFonts, since IsBuiltInFont hands it to
// the caller.
struct TAlias {
  const char* Alias;
  const char* Font;
};

// Keep the array size equal to the number of rows: with too few rows the remaining entries would
// hold null pointers, which the sort by length would read.
constexpr TAlias kAliases[50] = {
    {"arial", "Helvetica"},
    {"arial,bold", "Helvetica-Bold"},
    {"arial,bolditalic", "Helvetica-BoldOblique"},
    {"arial-bold", "Helvetica-Bold"},
    {"arial-bolditalic", "Helvetica-BoldOblique"},
    {"arial-bolditalicmt", "Helvetica-BoldOblique"},
    {"arial,italic", "Helvetica-Oblique"},
    {"arial-boldmt", "Helvetica-Bold"},
    {"arial-italic", "Helvetica-Oblique"},
    {"arial-italicmt", "Helvetica-Oblique"},
    {"arial-mt", "Helvetica"},
    {"arialmt", "Helvetica"},
    {"courier,bold", "Courier-Bold"},
    {"courier,italic", "Courier-Oblique"},
    {"courier,bolditalic", "Courier-BoldOblique"},
    {"couriernew", "Courier"},
    {"couriernew,bold", "Courier-Bold"},
    {"couriernew,bolditalic", "Courier-BoldOblique"},
    {"couriernew,italic", "Courier-Oblique"},
    {"couriernew-bold", "Courier-Bold"},
    {"couriernew-bolditalic", "Courier-BoldOblique"},
    {"couriernew-italic", "Courier-Oblique"},
    {"couriernewps-bolditalicmt", "Courier-BoldOblique"},
    {"couriernewps-boldmt", "Courier-Bold"},
    {"couriernewps-italicmt", "Courier-Oblique"},
    {"couriernewpsmt", "Courier"},
    {"helvetica,bold", "Helvetica-Bold"},
    {"helvetica,bolditalic", "Helvetica-BoldOblique"},
    {"helvetica,italic", "Helvetica-Oblique"},
    {"helvetica-bolditalic", "Helvetica-BoldOblique"},
    {"helvetica-italic", "Helvetica-Oblique"},
    {"timesnewroman", "Times-Roman"},
    {"timesnewromanps", "Times-Roman"},
    {"timesnewroman,bold", "Times-Bold"},
    {"timesnewroman,bolditalic", "Times-BoldItalic"},
    {"times-bold-italic", "Times-BoldItalic"},
    {"times-bold,italic", "Times-BoldItalic"},
    {"times,bold,italic", "Times-BoldItalic"},
    {"timesbolditalic", "Times-BoldItalic"},
    {"timesnewroman,italic", "Times-Italic"},
    {"timesnewroman-bold", "Times-Bold"},
    {"timesnewroman-bolditalic", "Times-BoldItalic"},
    {"timesnewroman-italic", "Times-Italic"},
    {"timesnewromanps-bold", "Times-Bold"},
    {"timesnewromanps-bolditalic", "Times-BoldItalic"},
    {"timesnewromanps-bolditalicmt", "Times-BoldItalic"},
    {"timesnewromanps-boldmt", "Times-Bold"},
    {"timesnewromanps-italic", "Times-Italic"},
    {"timesnewromanps-italicmt", "Times-Italic"},
    {"timesnewromanpsmt", "Times-Roman"},
};

// The aliases from the longest to the shortest, those of equal length in table order, so that the
// most specific name that occurs in a font name decides.
const std::vector<const TAlias*>& AliasesLongestFirst() {
  // Sorted once, on the first call. The pointers stay valid because they refer to the static table
  // kAliases.
  static const std::vector<const TAlias*> sorted = [] {
    std::vector<const TAlias*> rows;
    for (const TAlias& alias : kAliases)
      rows.push_back(&alias);
    std::stable_sort(rows.begin(), rows.end(), [](const TAlias* a, const TAlias* b) {
      return std::string_view(a->Alias).size() > std::string_view(b->Alias).size();
    });
    return rows;
  }();
  return sorted;
}

// Scans upwards from code 0, so a glyph that a table lists under several codes yields the lowest
// one. The comparison is case-sensitive, as glyph names such as "A" and "a" differ only in case.
int32_t LowestCode(const std::array<const char*, 256>& table, std::string_view glyphName) {
  for (size_t code = 0; code < table.size(); ++code)
    if (glyphName == table[code]) return int32_t(code);
  return -1;
}

}  // namespace

TPdfBuiltInFont::TPdfBuiltInFont(std::string fontName, TPdfFontEncodingType encoding, int32_t ascent,
                                 int32_t descent, int32_t avgWidth)
    : FontName(std::move(fontName)),
      Encoding(encoding),
      Ascent(ascent),
      Descent(descent),
      AvgWidth(avgWidth) {}

int32_t TPdfBuiltInFont::GetCharWidth(std::string_view glyphName) const {
  // The map is keyed by std::string, so the lookup needs a temporary copy of the name. A listed
  // width of 0 is returned as 0; only an unlisted name gets the fallback.
  const auto found = namesWidth_.find(std::string(glyphName));
  return found == namesWidth_.end() ? 600 : found->second;
}

const std::array<const char*, 256>& TPdfBuiltInFont::EncodingTable() const {
  if (Encoding == feSymbolEncoding) return SymbolEncodingTable;
  if (Encoding == feZapfDingbatsEncoding) return ZapfDingbatsEncodingTable;
  // Every encoding other than the two symbolic ones ends up here.
  return WinAnsiEncodingTable;
}

TPdfBuiltInFonts::TPdfBuiltInFonts() {
  // The index serves both tables, so reordering kFonts without StandardFontWidthLists would give
  // fonts the widths of others.
  for (size_t i = 0; i < std::size(kFonts); ++i) {
    const TFontRow& row = kFonts[i];
    AddBuiltInFont(row.Name, StandardFontWidthLists[i], row.Encoding, row.Ascent, row.Descent, row.AvgWidth);
  }
}

// Each font is allocated on its own, so references and pointers to it stay valid when items_
// grows. If a width list names a glyph twice, the later width replaces the earlier one.
TPdfBuiltInFont& TPdfBuiltInFonts::AddBuiltInFont(std::string_view name, std::span<const TGlyphWidth> widths,
                                                  TPdfFontEncodingType encoding, int32_t ascent,
                                                  int32_t descent, int32_t avgWidth) {
  items_.push_back(std::make_unique<TPdfBuiltInFont>(std::string(name), encoding, ascent, descent, avgWidth));
  TPdfBuiltInFont& font = *items_.back();
  for (const TGlyphWidth& width : widths)
    font.AddWidth(width.Name, width.Width);
  return font;
}

const TPdfBuiltInFont* TPdfBuiltInFonts::BuiltInFontByName(std::string_view name) const {
  for (const auto& font : items_)
    if (SameTextAscii(font->FontName, name)) return font.get();
  return nullptr;
}

// The argument is both input and result, and it is left unchanged when nothing matches. The stages
// run from strict to loose, so a real standard name is never replaced through an alias.
bool TPdfBuiltInFonts::IsBuiltInFont(std::string& name) const {
  if (BuiltInFontByName(name)) return true;
  std::string lowered = AsciiLower(name);
  // Lets a name written with blanks match the hyphenated spellings: "Arial Bold" becomes
  // "arial-bold", which the alias table maps to Helvetica-Bold.
  std::replace(lowered.begin(), lowered.end(), ' ', '-');
  if (BuiltInFontByName(lowered)) {
    // The caller gets the lower-case text here, not the spelling of the table: "Times Roman"
    // becomes "times-roman". BuiltInFontByName still finds that, but IsStandardFontName, being
    // exact, does not accept it.
    name = lowered;
    return true;
  }
  for (const TAlias* alias : AliasesLongestFirst()) {
    // The alias may stand anywhere in the text, so prefixes and suffixes do no harm:
    // "ABCDEF+Arial,Bold" contains "arial,bold". That one is tried before the shorter "arial",
    // which would lose the bold style.
    if (lowered.find(alias->Alias) != std::string::npos) {
      name = alias->Font;
      return true;
    }
  }
  return false;
}

const TPdfBuiltInFonts& GlobalBuiltInFonts() {
  // The language guarantees that a local static is initialised once even when several threads
  // arrive together.
  static const TPdfBuiltInFonts fonts;
  return fonts;
}

int32_t WinAnsiCodeFromName(std::string_view glyphName) {
  return LowestCode(WinAnsiEncodingTable, glyphName);
}

int32_t MacRomanCodeFromName(std::string_view glyphName) {
  return LowestCode(MacRomanEncodingTable, glyphName);
}

int32_t MacOSRomanCodeFromName(std::string_view glyphName) {
  return LowestCode(MacOSRomanTable, glyphName);
}

int32_t SymbolCodeFromName(std::string_view glyphName) {
  for (const TGlyphCodeRow& row : SymbolCodeTable)
    if (glyphName == row.Name) return row.Code;
  return -1;
}

// The fallback 32 is the code of a space, so callers cannot recognise an unknown name by a
// negative value as they can with the other lookups.
int32_t ZapfDingbatsUnicodeFromName(std::string_view glyphName) {
  for (const TGlyphCodeRow& row : ZapfDingbatsUnicodeTable)
    if (glyphName == row.Name) return row.Code;
  return 32;
}

bool IsStandardFontName(std::string_view name) {
  const TPdfBuiltInFont* font = GlobalBuiltInFonts().BuiltInFontByName(name);
  // The lookup ignores case, so the spelling is compared again: "helvetica" finds Helvetica but is
  // rejected. One candidate is enough because no two names in kFonts differ only in case.
  return font && font->FontName == name;
}
