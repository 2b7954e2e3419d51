// Type 3 fonts: a simple font whose glyphs are content-stream procedures. The dictionary is read like
// that of a simple font and the procedures go into a glyph cache.
#pragma once

#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"
#include "Libraries/PDF/Fonts/Type3Cache.h"

class TPdfDictFontType3 : public TPdfDictBaseFont {
 public:
  TPdfDictFontType3(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfDictFontType3() override;

  // Shows the font's text in a standard face instead of its glyph procedures.
  void PrepareRenderAsText();

  TType3GlyphCache& GlyphCache() { return *glyphCache_; }
  TPdfDictionary& CharProcs() { return *charProcs_; }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfDictFontType3>(PdfObjectManager(), PdfFontManager());
  }
  bool DoLoadFont(TPdfDictionary& fontDict) override;
  bool DoPrepareEncoding() override { return true; }

 private:
  std::unique_ptr<TType3GlyphCache> glyphCache_;
  std::unique_ptr<TPdfDictionary> charProcs_;
};
