// Simple fonts written into a document for a set of glyphs of an installed face: one-byte codes, the
// face's program (TrueType outlines under /FontFile2, CFF outlines as /Type1C under /FontFile3, reduced
// to the glyphs used where the licence allows), the descriptor, /FirstChar /LastChar /Widths, and an
// encoding with a ToUnicode map where WinAnsiEncoding does not name the glyphs. An installed Type 1
// face is written whole under /FontFile. Each function returns the font object loaded from the new
// dictionary, ready for a font item.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/FontPlatform.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"

class TPdfObjectManager;
class TPdfReference;

// One glyph wanted; a field of -1 is filled from the face (Unicode from the cmap's codes of the glyph,
// the glyph from the cmap, the width from hmtx).
struct TPdfTrueTypeFontSubsetGlyphData {
  int32_t GlyphIndex = -1;
  int32_t Unicode = -1;
  int32_t Charcode = -1;
  int32_t PdfCharWidth = -1;
};

// The glyphs of a subset font in the caller's order. A record is given by Unicode value or by glyph
// index, each with its code, and with the width in PDF units or -1 for the face's own.
class TPdfTrueTypeFontSubsetGlyphDataList {
 public:
  int32_t Count() const { return int32_t(list_.size()); }
  // The record at index; EArgumentOutOfRangeException outside 0..Count-1.
  TPdfTrueTypeFontSubsetGlyphData& Items(int32_t index);
  const TPdfTrueTypeFontSubsetGlyphData& Items(int32_t index) const;
  void Clear() { list_.clear(); }
  void AddByUnicode(int32_t unicode, int32_t charcode, int32_t pdfCharWidth = -1) {
    list_.push_back({-1, unicode, charcode, pdfCharWidth});
  }
  void AddByGlyphIndex(int32_t glyphIndex, int32_t charcode, int32_t pdfCharWidth = -1) {
    list_.push_back({glyphIndex, -1, charcode, pdfCharWidth});
  }
  // A record with every field as given.
  void Add(const TPdfTrueTypeFontSubsetGlyphData& glyph) { list_.push_back(glyph); }

  auto begin() { return list_.begin(); }
  auto end() { return list_.end(); }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  std::vector<TPdfTrueTypeFontSubsetGlyphData> list_;
};

// What a subset font is made of: the installed face, whether its program is written (FontEmbedding)
// and reduced to the glyphs used (CreateSubset), and the glyphs.
class TPdfTrueTypeFontSubsetData {
 public:
  std::string Fontname;
  TFontStyles FontStyles;
  bool FontEmbedding = true;
  bool CreateSubset = true;
  bool IsSymbolFont = false;
  TPdfTrueTypeFontSubsetGlyphDataList GlyphDataList;

  // Empties the glyph list; the faces loaded stay, but the next Load... call loads them again.
  void Clear();
  // The installed face as an sfnt program, loaded on first use; nullptr when it cannot be loaded.
  TTrueTypeSfntWrapper* LoadOpenTypeFont();
  // The face's CFF table as a CFF program (after LoadOpenTypeFont); nullptr when it has none.
  TCffFont* LoadCffFont();
  TTrueTypeSfntWrapper* OpenTypeFont() const { return openType_.get(); }

 private:
  std::unique_ptr<TTrueTypeSfntWrapper> openType_;
  std::unique_ptr<TCffFont> cff_;
  bool openTypeTried_ = false;
  bool cffTried_ = false;
};
// The same record for an installed Type 1 face.
class TPdfType1FontSubsetData : public TPdfTrueTypeFontSubsetData {};

// A font written by one of the functions below.
struct TPdfSubsetFont {
  std::unique_ptr<TPdfDictBaseFont> Font;  // loaded from the dictionary, encoding initialised
  std::unique_ptr<TPdfReference> FontRef;  // the font dictionary
  int32_t ObjectId = 0;                    // of the font dictionary
  int32_t GenerationId = 0;
  std::string BaseFont;
  // The space glyph's code and width, 0 when the glyphs have no space.
  int32_t SpaceCode = 32;
  int32_t SpaceWidth = 0;
};

// Whether the glyphs fit the simple form: every code in 0..255, none twice, and for a non-symbolic face
// with TrueType outlines no Unicode value without a standard glyph name. False asks for a Type 0 font.
// A negative code is an error of the caller.
bool FitsSimpleSubset(TPdfTrueTypeFontSubsetData& data);

// The simple TrueType form (a face with CFF outlines gives a /Type1 font with a /Type1C program). The
// subset tag prefixes the name when FontEmbedding is set and then advances. nullptr Font when the face
// cannot be loaded or no glyph has a code; codes outside 0..255 or used twice are errors of the caller.
TPdfSubsetFont CreateSimpleTrueTypeSubset(TPdfObjectManager& objectManager, TPdfTrueTypeFontSubsetData& data,
                                          std::string& subsetTag);

// The Type 0 form: two-byte glyph-index codes (Identity-H, CIDs are glyph indices), the caller's widths
// as /DW and /W, a ToUnicode map of every glyph to its record's character. Each record's Charcode
// becomes its Unicode value. The subset tag prefixes the name when FontEmbedding is set and then
// advances. nullptr Font when the face cannot be loaded or there are no glyphs; a record whose Unicode
// value cannot be found is an error of the caller.
TPdfSubsetFont CreateType0TrueTypeSubset(TPdfObjectManager& objectManager, TPdfTrueTypeFontSubsetData& data,
                                         std::string& subsetTag);

// A /Type1 font carrying the installed Type 1 face whole, WinAnsiEncoding, for the code range of the
// glyphs (capped at 255). nullptr Font without glyphs or when the face is no installed Type 1 face;
// widths the platform cannot give raise an error naming the face.
TPdfSubsetFont CreateType1Subset(TPdfObjectManager& objectManager, TPdfType1FontSubsetData& data);
