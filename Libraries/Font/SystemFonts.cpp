#include "Libraries/Font/SystemFonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_FONT_FORMATS_H

#include <algorithm>
#include <cmath>
#include <map>

#include "Common/TextEncoding.h"
#include "Libraries/Font/FontPlatformLinux.h"

namespace {

int PatternInteger(FcPattern* pattern, const char* object, int fallback) {
  int value = fallback;
  FcPatternGetInteger(pattern, object, 0, &value);
  return value;
}

// Metrics of one face as the font states them (the table of the shipped fonts that the enumeration
// once relied on is replaced by the fonts' own hhea values).
void ReadMetrics(FT_Library library, const std::string& file, int index, TSystemFontType& type,
                 int32_t* values, std::array<uint8_t, 10>& panose) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, file.c_str(), index, &face) != 0) return;
  const double scale = face->units_per_EM ? 1000.0 / face->units_per_EM : 1.0;
  values[0] = int32_t(std::lround(face->ascender * scale));
  values[1] = int32_t(std::lround(-face->descender * scale));
  if (const auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
    values[2] = int32_t(std::lround(post->italicAngle / 65536.0));
  if (const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    if (os2->version >= 2) values[3] = int32_t(std::lround(os2->sCapHeight * scale));
    std::copy(std::begin(os2->panose), std::end(os2->panose), panose.begin());
  }
  if (const auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
    values[4] = hhea->Ascender;
    values[5] = hhea->Descender;
    values[6] = face->units_per_EM;
  }
  // With a length of 0 FreeType only tells whether (and how long) the table is there.
  auto hasTable = [face](FT_ULong tag) {
    FT_ULong length = 0;
    return FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) == 0;
  };
  const bool glyf = hasTable(FT_MAKE_TAG('g', 'l', 'y', 'f'));
  const bool layout = hasTable(FT_MAKE_TAG('G', 'S', 'U', 'B')) || hasTable(FT_MAKE_TAG('G', 'P', 'O', 'S'));
  const std::string format = FT_Get_Font_Format(face) ? FT_Get_Font_Format(face) : "";
  if (format == "TrueType")
    type = glyf && layout ? sftTrueTypeOpenType : sftTrueType;
  else if (format == "CFF" && FT_IS_SFNT(face))
    type = sftPostscriptOpenType;
  else if (format == "Type 1")
    type = sftType1;
  FT_Done_Face(face);
}

}  // namespace

std::string NormalizeFontName(const std::string& name) {
  std::string text = name;
  const size_t plus = text.find('+');
  if (plus == 6 && std::all_of(text.begin(), text.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    text.erase(0, 7);
  std::erase_if(text, [](char c) { return c == ' ' || c == '-' || c == '+' || c == ','; });
  return text;
}

TSystemFonts::TSystemFonts(_FcConfig* config) : config_(config) {
  FcInit();
}

const TSystemFont& TSystemFonts::GetFont(int32_t index) const {
  if (index < 0 || index >= Count())
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  return fonts_[size_t(index)];
}

std::vector<std::string> TSystemFonts::Names() const {
  std::vector<std::string> names;
  for (const auto& font : fonts_)
    names.push_back(font.name_);
  return names;
}

void TSystemFonts::Fill() {
  fonts_.clear();
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_POSTSCRIPT_NAME, FC_FILE, FC_INDEX, FC_WEIGHT,
                                          FC_SLANT, FC_SYMBOL, FC_FONTFORMAT, nullptr);
  FcFontSet* set = FcFontList(config_, pattern, objects);
  // One entry per family: the plainest face (lowest weight distance from regular, upright) speaks for it.
  struct TFace {
    FcPattern* pattern;
    int rank;
  };
  std::map<std::string, TFace> families;
  std::map<std::string, TFontStyles> styles;
  std::map<std::string, bool> type1;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcPattern* face = set->fonts[i];
    const std::string family = FontconfigString(face, FC_FAMILY);
    if (family.empty() || family[0] == '@') continue;
    const int weight = PatternInteger(face, FC_WEIGHT, FC_WEIGHT_REGULAR);
    const int slant = PatternInteger(face, FC_SLANT, FC_SLANT_ROMAN);
    if (IsType1FontFile(FontconfigString(face, FC_FONTFORMAT), FontconfigString(face, FC_FILE)))
      type1[family] = true;
    if (weight >= FC_WEIGHT_BOLD) styles[family].Include(fsBold);
    if (slant != FC_SLANT_ROMAN) styles[family].Include(fsItalic);
    const int rank = std::abs(weight - FC_WEIGHT_REGULAR) + (slant != FC_SLANT_ROMAN ? 1000 : 0);
    auto [at, added] = families.emplace(family, TFace{face, rank});
    if (!added && rank < at->second.rank) at->second = {face, rank};
  }
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  for (const auto& [family, face] : families) {
    TSystemFont font;
    font.name_ = family;
    font.postscriptName_ = FontconfigString(face.pattern, FC_POSTSCRIPT_NAME);
    FcBool symbol = FcFalse;
    FcPatternGetBool(face.pattern, FC_SYMBOL, 0, &symbol);
    font.symbolFont_ = symbol || SameTextAscii(family, "zapfdingbats");
    font.availableStyles_ = styles[family];
    font.hasType1Program_ = type1[family];
    int32_t values[7] = {};
    if (library)
      ReadMetrics(library, FontconfigString(face.pattern, FC_FILE), PatternInteger(face.pattern, FC_INDEX, 0),
                  font.fontType_, values, font.panose_);
    font.ascent_ = values[0];
    font.descent_ = values[1];
    font.italicAngle_ = values[2];
    font.capHeight_ = values[3];
    font.hheaAscent_ = values[4];
    font.hheaDescent_ = values[5];
    font.unitsPerEm_ = values[6];
    fonts_.push_back(std::move(font));
  }
  if (library) FT_Done_FreeType(library);
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  std::sort(fonts_.begin(), fonts_.end(), [](const auto& a, const auto& b) { return a.name_ < b.name_; });
}

void TSystemFonts::FindTrueTypeFonts(std::vector<std::string>& nameList, int32_t hheaAscender,
                                     int32_t hheaDescender, int32_t unitsPerEm,
                                     std::vector<const TSystemFont*>& fontList) const {
  fontList.clear();
  for (auto& name : nameList)
    name = NormalizeFontName(name);
  std::vector<std::pair<int, const TSystemFont*>> ranked;
  for (const auto& font : fonts_) {
    if (font.fontType_ != sftTrueType && font.fontType_ != sftTrueTypeOpenType) continue;
    const std::string normalized = NormalizeFontName(font.name_);
    int score = 0;
    for (const auto& candidate : nameList) {
      if (candidate == normalized)
        score += 3;
      else if (!normalized.empty() && candidate.find(normalized) != std::string::npos)
        score += 2;
    }
    if (font.hheaAscent_ == hheaAscender && font.hheaDescent_ == hheaDescender &&
        font.unitsPerEm_ == unitsPerEm)
      score += 1;
    if (score > 0) ranked.push_back({score, &font});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [score, font] : ranked)
    fontList.push_back(font);
}

void TSystemFonts::FindType1Fonts(const std::string& name, std::vector<const TSystemFont*>& fontList) const {
  fontList.clear();
  if (name.empty()) return;
  const std::string wanted = NormalizeFontName(name);
  for (const auto& font : fonts_) {
    // Only a Type 1 program can stand in for an embedded one: a family that is installed as
    // PostScript-flavoured OpenType alone has none.
    if (!font.hasType1Program_) continue;
    if (SameTextAscii(NormalizeFontName(font.name_), wanted) ||
        (font.postscriptName_ != font.name_ &&
         SameTextAscii(NormalizeFontName(font.postscriptName_), wanted)))
      fontList.push_back(&font);
  }
}

bool TSystemFonts::IsOpenTypeFont(const std::string& name) const {
  for (const auto& font : fonts_)
    if (font.name_ == name) return font.fontType_ == sftTrueType || font.fontType_ == sftTrueTypeOpenType;
  return false;
}

const TSystemFonts& GetSystemFonts() {
  static std::once_flag once;
  static std::unique_ptr<TSystemFonts> fonts;
  std::call_once(once, [] {
    fonts = std::make_unique<TSystemFonts>();
    fonts->Fill();
  });
  return *fonts;
}
