/*
 * Measures a text by adding up the unscaled advances of its glyphs and scaling the sum to the font
 * size. A lookup goes from the font name through Fontconfig to a file and from there to a FreeType
 * face, which stays open in one process-wide cache. The measuring function holds the cache's lock
 * for its whole run, so the helpers below it rely on that lock and take none.
 */
#include "Export/OCR/OcrTextMeasure.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>

#include "Common/TextEncoding.h"

namespace {

// One FreeType library and the faces loaded so far; FreeType objects are used under the lock only.
struct TFaceCache {
  std::mutex lock;
  FT_Library library = nullptr;
  std::map<std::string, FT_Face> faces;

  // Faces go before the library: FT_Done_FreeType frees the faces it still owns, and closing one
  // afterwards would touch freed memory.
  ~TFaceCache() {
    for (auto& [name, face] : faces)
      if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

TFaceCache& Cache() {
  static TFaceCache cache;
  return cache;
}

std::string FontFileFor(const std::string& name) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  if (!pattern) return {};
  // Both substitutions have to run before FcFontMatch, which expects a completed pattern.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string file;
  FcChar8* path = nullptr;
  // The path belongs to the match, so it is copied into the string before the match is destroyed.
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
    file = reinterpret_cast<const char*>(path);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return file;
}

FT_Face FaceFor(TFaceCache& cache, const std::string& name) {
  auto it = cache.faces.find(name);
  if (it != cache.faces.end()) return it->second;
  FT_Face face = nullptr;
  if (!cache.library && FT_Init_FreeType(&cache.library) != 0) cache.library = nullptr;
  const std::string file = FontFileFor(name);
  if (cache.library && !file.empty() && FT_New_Face(cache.library, file.c_str(), 0, &face) != 0)
    face = nullptr;
  // A failed load is stored as null too, so an unusable name is not searched for again with every
  // text.
  cache.faces.emplace(name, face);
  return face;
}

}  // namespace

double MeasureTextWidth(const std::string& fontName, const std::string& text, double fontSize) {
  TFaceCache& cache = Cache();
  std::lock_guard guard(cache.lock);
  FT_Face face = FaceFor(cache, fontName);
  size_t pos = 0;
  if (!face || face->units_per_EM == 0) {
    size_t count = 0;
    while (pos < text.size()) {
      NextUtf8Char(text, pos);
      ++count;
    }
    return double(count) * fontSize * 0.5;
  }
  double units = 0;
  while (pos < text.size()) {
    const char32_t ch = NextUtf8Char(text, pos);
    const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(ch));
    // Unscaled loading gives the advance in font units, so no size need be set on the shared face.
    // A glyph that fails to load adds nothing.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
      units += double(face->glyph->advance.x);
  }
  // With 2048 units per em, a sum of 1024 at size 12 gives 6 points.
  return units * fontSize / double(face->units_per_EM);
}
