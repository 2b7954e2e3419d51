/*
 * Loads a Type 3 font, whose glyphs are drawing procedures held in the font dictionary instead of
 * an embedded font program. Loading fills the matrix, box, glyph procedures, widths and encoding
 * in that order, since the matrix yields the scale for the box and widths. The glyph cache is
 * initialized from the font last. A separate call switches the font to being rendered as Arial
 * text.
 */
#include "Libraries/PDF/Fonts/PdfDictType3Font.h"

#include <cmath>

#include "Libraries/PDF/Objects/PdfStream.h"

TPdfDictFontType3::TPdfDictFontType3(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : TPdfDictBaseFont(objectManager, std::move(fontManager)),
      glyphCache_(std::make_unique<TType3GlyphCache>()),
      charProcs_(std::make_unique<TPdfDictionary>()) {}

TPdfDictFontType3::~TPdfDictFontType3() = default;

void TPdfDictFontType3::PrepareRenderAsText() {
  baseFontName_ = "Arial";
  FontEncoding().SetBasefontname("Arial");
  FontEncoding().SetEncodingType(etType3AsTextEncoding);
}

bool TPdfDictFontType3::DoLoadFont(TPdfDictionary& fontDict) {
  if (!fontDict.LookupName("Subtype", subType_)) fontDict.LookupName("SubType", subType_);
  fontDict.LookupInteger("FirstChar", firstChar_);
  fontDict.LookupInteger("LastChar", lastChar_);
  fontDict.LookupName("Name", aliasName_);
  TPdfDictionary* descriptor = nullptr;
  if (fontDict.LookupDictionary("FontDescriptor", descriptor)) LoadFontDescriptor(*descriptor);
  const double defaults[6] = {0.001, 0, 0, 0.001, 0, 0};
  for (int32_t i = 0; i < 6; ++i)
    fontMatrix_.SetItem(i, defaults[i]);
  TPdfArray* matrix = nullptr;
  if (fontDict.LookupArray("FontMatrix", matrix) && matrix->Count() == 6) {
    // Read into a buffer first, so that one non-numeric entry leaves the whole default matrix in
    // place rather than a mix of both.
    std::array<double, 6> values{};
    bool numbers = true;
    for (int32_t i = 0; i < 6 && numbers; ++i)
      numbers = matrix->GetDoubleValue(i, values[size_t(i)]);
    if (numbers)
      for (int32_t i = 0; i < 6; ++i)
        fontMatrix_.SetItem(i, values[size_t(i)]);
  }
  // Converts glyph units to thousandths of a text unit: a first entry of 0.001 gives 1, while 0.01
  // gives 10, so a box edge of 75 becomes 750. A zero entry falls back to 1, which keeps the box
  // and widths from collapsing to zero.
  const double scale = fontMatrix_.GetItem(0) != 0 ? fontMatrix_.GetItem(0) * 1000 : 1;
  TPdfRect box;
  if (fontDict.LookupRect("FontBBox", box)) {
    const double values[4] = {box.Left, box.Top, box.Right, box.Bottom};
    // The clamp keeps huge values within int32_t range before the cast.
    for (int32_t i = 0; i < 4; ++i)
      fontBBox_.SetItem(i, int32_t(std::clamp(std::nearbyint(values[i] * scale), -1e9, 1e9)));
  }
  ascent_ = std::abs(fontBBox_.GetItem(3));
  descent_ = -std::abs(fontBBox_.GetItem(1));
  TPdfDictionary* charProcs = nullptr;
  if (fontDict.LookupDictionary("CharProcs", charProcs)) charProcs_->Assign(*charProcs, false);
  TPdfEncoding& encoding = FontEncoding();
  LoadSimpleFontWidthArray(encoding.Widths(), scale);
  encoding.SetEncodingType(etSimpleFontEncoding);
  LoadEncoding(encoding.EncodingArray());
  TPdfStream* toUnicode = nullptr;
  if (fontDict.LookupStream("ToUnicode", toUnicode))
    if (TStream* data = DecodedFontProgram(*toUnicode)) encoding.ReadToUnicodeCMap(data);
  // Takes the whole font, so it stays after the steps that fill it.
  glyphCache_->Initialize(*this);
  fontType_ = ftType3;
  isTrueTypeFont_ = false;
  return true;
}
