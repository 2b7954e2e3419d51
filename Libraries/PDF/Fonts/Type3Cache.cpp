/*
 * Turns the /CharProcs of a Type 3 font into glyph entries with Unicode values and heights. The
 * cache's Initialize copies the font's metrics, creates an entry per stream procedure, maps the
 * names to Unicode, and only then parses each procedure to find the largest height. The encoding,
 * the resources and the stream objects are borrowed, so the font and its document must outlive the
 * cache.
 */
#include "Libraries/PDF/Fonts/Type3Cache.h"

#include <cmath>

#include "Common/Exceptions.h"
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "Libraries/PDF/Fonts/PdfDictType3Font.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Nine digits at most, so the value (up to 999999999) fits an int32_t and std::stoi cannot
// overflow.
bool IsDecimal(std::string_view text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
}

// The number a glyph name stands for: the whole name, or the text after its first character that
// is no part of a number ("g65", "a65" and "65" give 65); -1 when there is none.
int32_t NumberOfName(std::string_view name) {
  if (IsDecimal(name)) return std::stoi(std::string(name));
  // Only the first character outside a number is a split point: "uni65" leaves "ni65" and gives
  // -1, while "1a2" gives 2.
  for (size_t i = 0; i < name.size(); ++i)
    if (!IsNumberChar(name[i])) {
      const std::string_view rest = name.substr(i + 1);
      return IsDecimal(rest) ? std::stoi(std::string(rest)) : -1;
    }
  return -1;
}

}  // namespace

// nameHash_ is declared before charName_, so the hash is taken while charName still holds its
// text, before the move.
TType3Glyph::TType3Glyph(std::string charName, TPdfBaseObject* streamObj, int32_t objectId,
                         int32_t generationId)
    : nameHash_(TType3GlyphCache::HashName(charName)),
      objectId_(objectId),
      generationId_(generationId),
      charName_(std::move(charName)),
      streamObj_(streamObj) {}

bool TType3Glyph::Initialize() {
  if (parsed_ || !streamObj_) return false;
  // Set before any check, so a procedure that fails is not tried again.
  parsed_ = true;
  TPdfBaseObject* object = streamObj_->AsObject();
  if (!object || object->ObjectType() != otStream) return false;
  try {
    auto* stream = static_cast<TPdfStream*>(object);
    stream->DecodeStream(false);
    TMemoryStream& data = stream->DecodedData();
    if (data.GetSize() > kMaxType3GlyphBytes) return false;
    parser_ = std::make_unique<TPostScriptParser>(nullptr, nullptr);
    parser_->LoadFromStream(data);
    TPSObjectList& list = parser_->ObjectList();
    if (list.Count() == 0) return false;
    // The height comes from the box of a leading d1 operator: -10 to 700 gives 710. Glyphs that
    // start otherwise keep 0.
    if (list.Items(0).PostScriptType() == psSetCacheDeviceType3) {
      const auto& d1 = static_cast<const TPSSetGlypWidthType3&>(list.Items(0));
      height_ = std::abs(d1.UpperRighty() - d1.LowerLefty());
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// The FNV-1a hash; the cast keeps bytes above 127 from being sign-extended.
uint32_t TType3GlyphCache::HashName(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (const char c : name)
    hash = (hash ^ uint8_t(c)) * 16777619u;
  return hash;
}

int32_t TType3GlyphCache::IndexOfName(std::string_view glyphName) const {
  const uint32_t hash = HashName(glyphName);
  // The hash rules out most entries cheaply; the names are still compared, as different names can
  // share a hash.
  for (size_t i = 0; i < glyphs_.size(); ++i)
    if (glyphs_[i]->NameHash() == hash && glyphs_[i]->CharName() == glyphName) return int32_t(i);
  return -1;
}

void TType3GlyphCache::Initialize(TPdfDictFontType3& font) {
  Clear();
  encoding_ = &font.FontEncoding();
  name_ = font.FontName();
  for (size_t i = 0; i < 6; ++i)
    fontMatrix_[i] = font.FontMatrix().GetItem(int32_t(i));
  bbox_ = {double(font.FontBBox().GetItem(0)), double(font.FontBBox().GetItem(1)),
           double(font.FontBBox().GetItem(2)), double(font.FontBBox().GetItem(3))};
  // The entries of a font read from a document are in the dictionary it was loaded from, not on the
  // font object itself.
  resourceDict_ = nullptr;
  const TPdfDictionary& source = font.FontDict() ? *font.FontDict() : font;
  source.LookupDictionary("Resources", resourceDict_);
  const TNameUnicodeMapper& mapper = GlobalNameUnicodeMapper();
  int32_t named = 0;
  for (const TPdfDictionary::TEntry& entry : font.CharProcs().Entries()) {
    if (!entry.Value) continue;
    int32_t objectId = -1, generationId = 0;
    if (entry.Value->ObjectType() == otReference) {
      objectId = entry.Value->ObjectID();
      generationId = entry.Value->GenerationID();
    }
    TPdfBaseObject* object = entry.Value->AsObject();
    if (!object || object->ObjectType() != otStream) continue;
    auto& glyph =
        *glyphs_.emplace_back(std::make_unique<TType3Glyph>(entry.Key, object, objectId, generationId));
    glyph.SetUniCode(mapper.GetUnicode(entry.Key));
    if (glyph.UniCode() != -1) ++named;
  }
  // Numbers in names count only if the mapper knew none of the names. One known name is enough to
  // leave "g65" at -1.
  if (named == 0)
    for (const auto& glyph : glyphs_) {
      const int32_t number = NumberOfName(glyph->CharName());
      if (number != -1 && glyph->UniCode() == -1) glyph->SetUniCode(number);
    }
  for (const auto& glyph : glyphs_) {
    glyph->Initialize();
    maxGlyphHeight_ = std::max(maxGlyphHeight_, glyph->Height());
  }
}
