// Simple fonts of subtype Type 1 (also those whose program is CFF or CFF-based OpenType): the
// dictionary, its descriptor, the embedded program and the one-byte encoding built from them.
#pragma once

#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"

class TPdfDictFontType1 : public TPdfDictBaseFont {
 public:
  using TPdfDictBaseFont::TPdfDictBaseFont;

  // The kind of the embedded program: ftUnknownFont until one is loaded, then ftType1, ftType1C or
  // ftOpenType.
  TPdfFontType EmbeddedFontType() const { return embeddedFontType_; }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfDictFontType1>(PdfObjectManager(), PdfFontManager());
  }
  bool DoAddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes) override;
  bool DoLoadFont(TPdfDictionary& fontDict) override;
  void DoLoadEncoding(TStringArray& encoding) override;
  bool DoPrepareEncoding() override;

 private:
  void LoadEmbeddedCharset();
  // Glyph names of the font's own encoding as charset entries, while the program itself is not taken
  // apart.
  void LoadNamedCharset();

  TPdfFontType embeddedFontType_ = ftUnknownFont;
};
