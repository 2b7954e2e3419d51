/*
 * Lists the installed font families through fontconfig and searches that list for fonts that can
 * replace a wanted one. TSystemFaceList groups the listed faces by family, and Describe turns one
 * family into a TSystemFont, with ReadMetrics opening the font file through FreeType. Fill
 * rebuilds the whole list, while Add appends a single font to it. The searches and AssignTo hand
 * out pointers into fonts_, so these end with the next Fill at the latest.
 */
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
  // fontconfig leaves value alone when the pattern lacks the property, so the fallback survives.
  FcPatternGetInteger(pattern, object, 0, &value);
  return value;
}

// Metrics of one face as the font states them (the table of the shipped fonts that the enumeration
// once relied on is replaced by the fonts' own hhea values).
void ReadMetrics(FT_Library library, const std::string& file, int index, TSystemFontType& type,
                 int32_t* values, std::array<uint8_t, 10>& panose) {
  FT_Face face = nullptr;
  // A file that cannot be opened leaves the type, the metrics and the panose as the caller set
  // them.
  if (FT_New_Face(library, file.c_str(), index, &face) != 0) return;
  // Brings metrics to thousandths of an em: an ascender of 1900 at 2048 units per em becomes 928.
  // Faces that are not scalable state no units per em, and 1.0 avoids dividing by zero.
  const double scale = face->units_per_EM ? 1000.0 / face->units_per_EM : 1.0;
  values[0] = int32_t(std::lround(face->ascender * scale));
  // FreeType gives a descender below the baseline as a negative number; the stored descent is
  // positive.
  values[1] = int32_t(std::lround(-face->descender * scale));
  // The angle is a 16.16 fixed-point number, so -786432 means -12 degrees.
  if (const auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
    values[2] = int32_t(std::lround(post->italicAngle / 65536.0));
  if (const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    // The OS/2 table has a cap height only from version 2 on; older tables leave the slot as it
    // was.
    if (os2->version >= 2) values[3] = int32_t(std::lround(os2->sCapHeight * scale));
    std::copy(std::begin(os2->panose), std::end(os2->panose), panose.begin());
  }
  if (const auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
    // These three stay in font units, unscaled, because FindTrueTypeFonts compares them for exact
    // equality.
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
  // FreeType may return null here, which a std::string must not be built from. A format that
  // matches none of the cases below leaves type unchanged.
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

// Makes names from different sources comparable by dropping a subset prefix of six capitals and a
// plus, then spaces, hyphens, pluses and commas: "ABCDEF+Some Font-Bold" becomes "SomeFontBold".
// Case is kept, so a caller that wants to ignore it must compare accordingly.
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

// The face that speaks for one family: the plainest (lowest weight distance from regular, upright); the
// family's other faces add its styles.
struct TSystemFamilyFace {
  // Borrowed from the font set of the TSystemFaceList that made this record, so it must not
  // outlive that list.
  FcPattern* pattern = nullptr;
  int rank = 0;
  TFontStyles styles;
  bool type1 = false;
};

namespace {

// The faces fontconfig lists under the configuration, by family.
class TSystemFaceList {
 public:
  // Every face, or with a family name only that family's faces.
  TSystemFaceList(FcConfig* config, const std::string& family) {
    FcPattern* pattern = FcPatternCreate();
    if (!family.empty())
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // The listed patterns carry only the properties named here. One that is missing would read as
    // its fallback later, so a new property used by Describe has to be added to this call.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_POSTSCRIPT_NAME, FC_FILE, FC_INDEX, FC_WEIGHT,
                                            FC_SLANT, FC_SYMBOL, FC_FONTFORMAT, nullptr);
    set_ = FcFontList(config, pattern, objects);
    // The result does not depend on the query objects, so both can be released now, while set_
    // must stay as long as families_ points into it.
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    for (int i = 0; set_ && i < set_->nfont; ++i) {
      FcPattern* face = set_->fonts[i];
      const std::string name = FontconfigString(face, FC_FAMILY);
      if (name.empty() || name[0] == '@') continue;
      // A face lists its family under each of its names; the search keeps to the one asked for.
      if (!family.empty() && name != family) continue;
      const int weight = PatternInteger(face, FC_WEIGHT, FC_WEIGHT_REGULAR);
      const int slant = PatternInteger(face, FC_SLANT, FC_SLANT_ROMAN);
      // The 1000 outweighs the weight differences on fontconfig's scale, so an upright bold face
      // (200 - 80 = 120) is preferred to a regular italic one (1000).
      const int rank = std::abs(weight - FC_WEIGHT_REGULAR) + (slant != FC_SLANT_ROMAN ? 1000 : 0);
      auto [at, added] = families_.emplace(name, TSystemFamilyFace{face, rank, {}, false});
      TSystemFamilyFace& entry = at->second;
      // On equal rank the face listed first stays.
      if (!added && rank < entry.rank) {
        entry.pattern = face;
        entry.rank = rank;
      }
      // From here on each face counts, not just the chosen one: a family has a Type 1 program or a
      // bold style as soon as one of its faces does.
      if (IsType1FontFile(FontconfigString(face, FC_FONTFORMAT), FontconfigString(face, FC_FILE)))
        entry.type1 = true;
      if (weight >= FC_WEIGHT_BOLD) entry.styles.Include(fsBold);
      if (slant != FC_SLANT_ROMAN) entry.styles.Include(fsItalic);
    }
  }
  ~TSystemFaceList() {
    if (set_) FcFontSetDestroy(set_);
  }
  // A copy would destroy the same font set a second time.
  TSystemFaceList(const TSystemFaceList&) = delete;
  TSystemFaceList& operator=(const TSystemFaceList&) = delete;

  const std::map<std::string, TSystemFamilyFace>& Families() const { return families_; }

 private:
  FcFontSet* set_ = nullptr;
  std::map<std::string, TSystemFamilyFace> families_;
};

}  // namespace

void TSystemFonts::Describe(TSystemFont& font, const TSystemFamilyFace& face, FT_LibraryRec_* library) {
  FcBool symbol = FcFalse;
  FcPatternGetBool(face.pattern, FC_SYMBOL, 0, &symbol);
  // Reads the name, so the caller has to set name_ before calling Describe.
  font.symbolFont_ = symbol || SameTextAscii(font.name_, "zapfdingbats");
  font.availableStyles_ = face.styles;
  font.hasType1Program_ = face.type1;
  // The slot numbers are an agreement with ReadMetrics and must change in both places. Without a
  // FreeType library, or with an unreadable file, they all stay 0.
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
}

void TSystemFonts::Fill() {
  fonts_.clear();
  const TSystemFaceList faces(config_, "");
  FT_Library library = nullptr;
  // If this fails, library stays null and the families are still listed, only without metrics.
  FT_Init_FreeType(&library);
  for (const auto& [family, face] : faces.Families()) {
    TSystemFont font;
    font.name_ = family;
    font.postscriptName_ = FontconfigString(face.pattern, FC_POSTSCRIPT_NAME);
    Describe(font, face, library);
    fonts_.push_back(std::move(font));
  }
  if (library) FT_Done_FreeType(library);
  std::sort(fonts_.begin(), fonts_.end(), [](const auto& a, const auto& b) { return a.name_ < b.name_; });
}

// Appends the font even when fontconfig does not know the family; it then has only its names.
// Neither duplicates nor the sorted order of Fill are looked after.
const TSystemFont& TSystemFonts::Add(const std::string& familyName, const std::string& postscriptName) {
  TSystemFont font;
  font.name_ = familyName;
  font.postscriptName_ = postscriptName;
  // An empty family would make TSystemFaceList list every face instead of none.
  if (!familyName.empty()) {
    const TSystemFaceList faces(config_, familyName);
    if (const auto found = faces.Families().find(familyName); found != faces.Families().end()) {
      FT_Library library = nullptr;
      FT_Init_FreeType(&library);
      Describe(font, found->second, library);
      if (library) FT_Done_FreeType(library);
    }
  }
  fonts_.push_back(std::move(font));
  return fonts_.back();
}

void TSystemFonts::AssignTo(std::vector<std::pair<std::string, const TSystemFont*>>& names) const {
  names.clear();
  for (const auto& font : fonts_)
    names.emplace_back(font.name_, &font);
}

// Ranks the TrueType families by how well they fit, best first. The caller's nameList is
// normalized in place, so it comes back changed.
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
    // Scores add up over the candidates. For the family "Some Font", the candidates "SomeFont" and
    // "SomeFont-Bold" give 3 + 2 = 5, and matching hhea values make it 6. An empty family name is
    // kept out because it would be found in every candidate.
    for (const auto& candidate : nameList) {
      if (candidate == normalized)
        score += 3;
      else if (!normalized.empty() && candidate.find(normalized) != std::string::npos)
        score += 2;
    }
    if (font.hheaAscent_ == hheaAscender && font.hheaDescent_ == hheaDescender &&
        font.unitsPerEm_ == unitsPerEm)
      score += 1;
    // Matching metrics alone score 1, enough to be listed behind the fonts that match by name.
    if (score > 0) ranked.push_back({score, &font});
  }
  // A stable sort, so that fonts with equal scores keep their order in fonts_.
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
    // Either name may match, ignoring ASCII case. The PostScript name is tried only if it differs
    // from the family name, as it would give the same answer otherwise.
    if (SameTextAscii(NormalizeFontName(font.name_), wanted) ||
        (font.postscriptName_ != font.name_ &&
         SameTextAscii(NormalizeFontName(font.postscriptName_), wanted)))
      fontList.push_back(&font);
  }
}

bool TSystemFonts::IsOpenTypeFont(const std::string& name) const {
  // The first font with exactly this name decides. Both TrueType kinds give true; Type 1 and
  // CFF-based fonts give false, as does an unknown name.
  for (const auto& font : fonts_)
    if (font.name_ == name) return font.fontType_ == sftTrueType || font.fontType_ == sftTrueTypeOpenType;
  return false;
}

const TSystemFonts& GetSystemFonts() {
  static std::once_flag once;
  static std::unique_ptr<TSystemFonts> fonts;
  // Threads that arrive during the first call wait until the list is filled. If Fill throws, the
  // flag stays unset and the next caller starts over. Fonts installed after that first call do not
  // appear.
  std::call_once(once, [] {
    fonts = std::make_unique<TSystemFonts>();
    fonts->Fill();
  });
  return *fonts;
}
