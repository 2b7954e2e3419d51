/*
 * Takes a snapshot of one font's names, styles and metrics, and passes character questions on to
 * the encoding of that font. Initialize copies values from the font object, picks the installed
 * face for the screen and, for a TrueType font, refines ascent, descent and space width from that
 * face; until it has run, the getters return the member defaults. Questions about codes, widths
 * and Unicode values bypass the snapshot: they fetch the font through BaseFont() at call time and
 * give a neutral answer when it returns null. The space character data is shared state, written by
 * Initialize and overwritten by SetSpaceCharInfo.
 */
#include "Libraries/PDF/Fonts/PdfFontItem.h"

#include <cmath>

#include "Common/TextEncoding.h"
#include "Libraries/Font/FindFont.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Fonts/PdfDictType0Font.h"
#include "Libraries/PDF/Fonts/PdfDictType3Font.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

TPdfFontItem::TPdfFontItem(std::string psName, TPdfDictBaseFont* baseFont, int32_t fontId, bool ownsBaseFont)
    : baseFont_(baseFont), ownsBaseFont_(ownsBaseFont), psName_(std::move(psName)), fontId_(fontId) {}

// A release callback takes precedence over the ownership flag, so the font is never both handed
// back and deleted here. With neither set, the font object is left alone. The stored pointer is
// used rather than BaseFont(), which a derived item can override to return null.
TPdfFontItem::~TPdfFontItem() {
  if (releaseBaseFont_)
    releaseBaseFont_(baseFont_);
  else if (ownsBaseFont_)
    delete baseFont_;
}

void TPdfFontItem::Initialize() {
  fontType_ = ftUnknownFont;
  isFixedPitch_ = false;
  baseFontname_.clear();
  winFontname_.clear();
  isSubset_ = false;
  fontFlags_ = {};
  writingMode_ = wmHorizontal;
  fontStyles_ = {};
  registered_ = false;
  fontfilename_.clear();
  ascender_ = 0.905;
  descender_ = -0.211;
  avgWidth_ = 0.6;
  type3GlyphCache_ = nullptr;
  spaceCharCode_ = -1;
  spacePdfCharWidth_ = spaceFontCharWidth_ = 0;
  spaceNumCharcodeBytes_ = 1;
  lineGap_ = 0;
  unitsPerEM_ = 1000;
  // Set before the font is looked up, so an item without a font also counts as initialized and
  // keeps the defaults above.
  initialized_ = true;
  TPdfDictBaseFont* const fontObject = BaseFont();
  if (!fontObject) return;
  TPdfDictBaseFont& font = *fontObject;
  // Entries are scaled by 0.001, and a matrix with fewer than six entries is padded with 0 instead
  // of being read past its end.
  for (size_t i = 0; i < 6; ++i)
    fontMatrix_[i] =
        i < size_t(font.FontMatrix().Count()) ? font.FontMatrix().GetItem(int32_t(i)) * 0.001 : 0;
  // Thousandths of an em become em units: 600 turns into 0.6, the scale of the default above.
  avgWidth_ = font.AvgWidth() * 0.001;
  baseFontname_ = font.BaseFontName();
  fontType_ = font.FontType();
  isFixedPitch_ = font.IsFixedPitch();
  isSubset_ = font.IsSubset();
  fontFlags_ = font.FontFlags();
  writingMode_ = font.WritingMode();
  fontStyles_ = font.FontStyles();
  registered_ = font.Registered();
  fontfilename_ = font.FontFileName();
  lineGap_ = font.LineGap();
  isSystemFont_ = font.IsSystemFont();
  // A font reporting 0 keeps the default of 1000, so users of the value never get a zero divisor
  // from here.
  if (font.UnitsPerEM() != 0) unitsPerEM_ = font.UnitsPerEM();
  // Only the address is kept; the cache stays with the Type 3 font object, so the pointer must not
  // be used after that cache is gone.
  if (auto* type3 = dynamic_cast<TPdfDictFontType3*>(fontObject)) type3GlyphCache_ = &type3->GlyphCache();
  // Subset and system fonts keep their own name and styles. Other fonts go through substitution,
  // which replaces the styles copied above together with the name, because the face is later
  // loaded by that pair.
  if (isSubset_ || isSystemFont_) {
    winFontname_ = baseFontname_;
  } else {
    std::string cmapName;
    // Only composite fonts supply a CMap name for the search; for others it stays empty.
    if (auto* type0 = dynamic_cast<TPdfDictFontType0*>(fontObject)) cmapName = type0->CmapName();
    std::string face;
    TFontStyles styles;
    if (FindSubstituteFont(baseFontname_, cmapName, face, styles)) {
      winFontname_ = face;
      fontStyles_ = styles;
    } else {
      winFontname_ = GetFallbackFontName(isFixedPitch_);
      fontStyles_ = {};
    }
  }
  // Fonts that are not TrueType stop here with the default ascender and descender and a space
  // width of 0, so GetHasSpaceChar returns false for them until SetSpaceCharInfo supplies a width.
  if (!font.IsTrueType()) return;
  TTrueTypeSfntWrapper face;
  face.LoadGlyphs = false;
  face.CMap().IgnoreErrors = true;
  // A face that fails to load is treated like one that isn't installed: the defaults stay and the
  // exception doesn't reach the caller.
  try {
    if (!face.LoadFromSystem(winFontname_, fontStyles_)) return;
  } catch (const Exception&) {
    return;
  }
  const double unitsPerEm = face.Header().UnitsPerEm;
  if (unitsPerEm <= 0) return;
  // Platform 3, encoding 1 is the Windows Unicode cmap. Glyph 0 is the missing glyph, so its width
  // must not pass for that of a space. The advance is converted to thousandths of an em: 512 units
  // at 2048 per em give 250.
  if (const TCustomCMapItem* cmap = face.CMap().FindCmap(3, 1)) {
    const int32_t glyph = cmap->CharacterCodeToGlyphIndex(0x20);
    if (glyph > 0)
      spaceFontCharWidth_ =
          int32_t(std::nearbyint(face.Hmtx().GetMetric(glyph).advanceWidth / unitsPerEm * 1000));
  }
  const TttOS_2& os2 = face.Os_2();
  double winAscent = os2.usWinAscent;
  const double winDescent = std::abs(double(os2.usWinDescent));
  // Raises the ascent until ascent and descent together fill one em. With 2048 units per em,
  // ascent 1400 and descent 400, the ascent becomes 1648, giving an ascender of about 0.805 and a
  // descender of about -0.195.
  if (winAscent + winDescent < unitsPerEm) winAscent = unitsPerEm - winDescent;
  ascender_ = winAscent / unitsPerEm;
  descender_ = -double(os2.usWinDescent) / unitsPerEm;
  const TttHhea& hhea = face.Hhea();
  // A system font rising more than one em above the baseline takes the hhea values instead. Their
  // descender is already signed, so it isn't negated as the OS/2 one is.
  if (ascender_ > 1 && isSystemFont_) {
    ascender_ = hhea.Ascender / unitsPerEm;
    descender_ = hhea.Descender / unitsPerEm;
  }
  // These stay in the face's font units, unlike ascender_ and descender_, and use the unraised
  // OS/2 ascent.
  winOs2Ascent_ = os2.usWinAscent;
  winOs2Descent_ = os2.usWinDescent;
  // The line gap counts only as far as the Windows height doesn't already contain it. With a gap
  // of 100, a Windows height of 2000 and an hhea height of 1950, 50 remains; at a Windows height
  // of 2100 the result would be -50 and is cut to 0.
  winExternalLeading_ = std::max(0.0, double(hhea.LineGap) - ((double(os2.usWinAscent) + os2.usWinDescent) -
                                                              (hhea.Ascender - hhea.Descender)));
}

// Decodes the code at the 1-based textPos and moves textPos behind it, so callers can loop over a
// string. Without a font it reports code -1 and still advances by one.
void TPdfFontItem::GetCharacterInfo(const std::string& text, int32_t& textPos, int32_t& charcode,
                                    int32_t& numCharcodeBytes, int32_t& unicode, int32_t& pdfCharWidth,
                                    int32_t& fontCharWidth) {
  charcode = -1;
  numCharcodeBytes = 1;
  unicode = -1;
  pdfCharWidth = fontCharWidth = 0;
  if (!BaseFont()) {
    ++textPos;
    return;
  }
  TPdfEncoding& encoding = BaseFont()->FontEncoding();
  charcode = encoding.GetCharcode(text, textPos, numCharcodeBytes);
  // Starting from the code itself gives the CID a defined value even if the mapping finds none;
  // the result of the mapping is deliberately not checked here, unlike in GetUnicodeAndPdfWidth.
  int32_t cid = charcode;
  encoding.MapCharcodeToCID(charcode, cid);
  unicode = encoding.GetUnicode(charcode, cid);
  // Widths are looked up by CID, not by the character code.
  pdfCharWidth = encoding.GetPdfCharacterWidth(cid);
  fontCharWidth = encoding.GetFontCharacterWidth(cid);
  // Advancing by at least one byte keeps a caller's loop from standing still on a byte count of 0.
  textPos += std::max(numCharcodeBytes, 1);
}

void TPdfFontItem::GetVerticalDisplacement(int32_t charcode, int32_t& w1y, int32_t& vx, int32_t& vy) {
  if (!BaseFont()) {
    w1y = vx = vy = 0;
    return;
  }
  BaseFont()->FontEncoding().GetVerticalDisplacement(charcode, w1y, vx, vy);
}

void TPdfFontItem::RememberUsedMapping(int32_t charcode, int32_t numCharcodeBytes, int32_t unicode,
                                       int32_t pdfCharWidth, int32_t fontCharWidth) {
  if (BaseFont())
    BaseFont()->FontEncoding().RememberUsedMapping(charcode, numCharcodeBytes, unicode, pdfCharWidth,
                                                   fontCharWidth);
}

// Stricter than GetCharacterInfo: a code without a CID or without a Unicode value makes it return
// false, with the width left at 0.
bool TPdfFontItem::GetUnicodeAndPdfWidth(int32_t charcode, int32_t& unicode, int32_t& pdfCharWidth) {
  unicode = -1;
  pdfCharWidth = 0;
  if (!BaseFont()) return false;
  TPdfEncoding& encoding = BaseFont()->FontEncoding();
  int32_t cid = charcode;
  if (!encoding.MapCharcodeToCID(charcode, cid)) return false;
  if (!encoding.GetUnicode(charcode, cid, unicode)) return false;
  pdfCharWidth = encoding.GetPdfCharacterWidth(cid);
  return true;
}

// The answer is cached: 0 means not asked yet, 1 no, 2 yes. Initialize doesn't clear it, so the
// encoding type has to be settled before the first call; a call without a font fixes the answer at
// no.
bool TPdfFontItem::HasMultipleByteCharCode() {
  if (hasMultipleByteCharCode_ == 0)
    hasMultipleByteCharCode_ = BaseFont() && BaseFont()->FontEncoding().HasMultipleByteCharCode() ? 2 : 1;
  return hasMultipleByteCharCode_ == 2;
}

void TPdfFontItem::GetCharacterEncoding(int32_t unicode, int32_t requestedCharWidth, int32_t& charcode,
                                        int32_t& numCharcodeBytes, int32_t& pdfCharWidth,
                                        int32_t& fontCharWidth) {
  if (!BaseFont()) {
    IFontItem::GetCharacterEncoding(unicode, requestedCharWidth, charcode, numCharcodeBytes, pdfCharWidth,
                                    fontCharWidth);
    return;
  }
  BaseFont()->FontEncoding().GetCharacterEncoding(unicode, requestedCharWidth, charcode, numCharcodeBytes,
                                                  pdfCharWidth, fontCharWidth);
}

std::u16string TPdfFontItem::MappedCodeStringToUnicodeString(std::u16string_view mappedString,
                                                             TCmapToUnicodeMapOptions mapOptions) const {
  // Without an encoding the codes are returned unchanged, as if they were already Unicode.
  if (!BaseFont()) return std::u16string(mappedString);
  return BaseFont()->FontEncoding().MappedCodeStringToUnicodeString(mappedString, mapOptions);
}

std::string TPdfFontItem::MappedCodeStringToUnicodeString(const std::string& codes,
                                                          TCmapToUnicodeMapOptions mapOptions) const {
  std::u16string mapped;
  mapped.reserve(codes.size());
  for (const char c : codes)
    mapped += char16_t(uint8_t(c));
  return Utf16ToUtf8(MappedCodeStringToUnicodeString(mapped, mapOptions));
}

int32_t TPdfFontItem::GetFontCharWidth(int32_t charcode) {
  return BaseFont() ? BaseFont()->FontEncoding().GetFontCharacterWidth(charcode) : 0;
}

bool TPdfFontItem::GetTextWidth(const std::u16string& text, double fontSize, double& textWidth) {
  textWidth = 0;
  return BaseFont() && BaseFont()->FontEncoding().GetTextWidth(text, fontSize, textWidth);
}

int32_t TPdfFontItem::GetAdjustedFontCharacterWidth(int32_t charcode) {
  return BaseFont() ? BaseFont()->FontEncoding().GetAdjustedFontCharacterWidth(charcode) : 0;
}

double TPdfFontItem::GetAdjustedFontCharacterScale(int32_t charcode) {
  // The neutral value is 1.0 here, not 0 as for widths, because it is a scale factor.
  return BaseFont() ? BaseFont()->FontEncoding().GetAdjustedFontCharacterScale(charcode) : 1.0;
}

// Replaces the space data as a group; running Initialize again discards it.
void TPdfFontItem::SetSpaceCharInfo(int32_t charcode, int32_t numCharcodeBytes, int32_t pdfCharWidth,
                                    int32_t fontCharWidth) {
  spaceCharCode_ = charcode;
  spaceNumCharcodeBytes_ = numCharcodeBytes;
  spacePdfCharWidth_ = pdfCharWidth;
  spaceFontCharWidth_ = fontCharWidth;
}

void TPdfFontItem::GetSpaceCharInfo(int32_t& charcode, int32_t& numCharcodeBytes, int32_t& pdfCharWidth,
                                    int32_t& fontCharWidth) const {
  charcode = spaceCharCode_;
  numCharcodeBytes = spaceNumCharcodeBytes_;
  pdfCharWidth = spacePdfCharWidth_;
  fontCharWidth = spaceFontCharWidth_;
}

// A system font needs no known code for its space, only a width measured from the face. Other
// fonts need a code set through SetSpaceCharInfo as well, and a width of 0 means no space for
// both.
bool TPdfFontItem::GetHasSpaceChar() const {
  return (isSystemFont_ || spaceCharCode_ != -1) && spaceFontCharWidth_ != 0;
}

bool TPdfFontItem::GetNeedWidthAdjust() const {
  return BaseFont() && BaseFont()->FontEncoding().DifferentPdfAndFontCharWidth();
}

bool TPdfFontItem::GetNeedsUnicodeRemap() const {
  return BaseFont() && BaseFont()->FontEncoding().NeedsUnicodeRemap();
}

bool TPdfFontItem::IsCharacterMappedInFont(int32_t unicode) {
  return BaseFont() && BaseFont()->FontEncoding().IsCharacterMappedInFont(unicode);
}

bool TPdfFontItem::IsCharacterPdfEncoded(int32_t unicode, int32_t charWidth) {
  return BaseFont() && BaseFont()->FontEncoding().IsCharacterPdfEncoded(unicode, charWidth);
}

bool TPdfFontItem::AddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes) {
  return BaseFont() && BaseFont()->AddCharactersToEncoding(unicodes);
}

void TPdfFontItem::FontOCR() {
  TPdfDictBaseFont* font = BaseFont();
  if (!font) return;
  // Recognition runs only if the font's manager really is a TPdfFontManager; with another kind or
  // none, the cast yields null and nothing happens.
  if (auto* service = dynamic_cast<TPdfFontManager*>(font->PdfFontManager().get()))
    service->RecognizeFontItem(*this);
}
