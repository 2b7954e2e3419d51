// Simple fonts of subtype TrueType: the dictionary, its descriptor, the embedded sfnt program and the
// one-byte encoding built from them; new characters can be added to the font's encoding.
#pragma once

#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"

class TPdfDictFontTrueType : public TPdfDictBaseFont {
 public:
  using TPdfDictBaseFont::TPdfDictBaseFont;

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfDictFontTrueType>(PdfObjectManager(), PdfFontManager());
  }
  bool DoAddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes) override;
  bool DoLoadFont(TPdfDictionary& fontDict) override;
  void DoLoadEncoding(TStringArray& encoding) override;
  bool DoPrepareEncoding() override;

 private:
  void LoadEmbeddedCharset();
};
