// The font dictionary classes that the document model needs: a simple font read once from its
// dictionary (base-font name, widths, styles, whether a font program is embedded), with the width of a
// text at size 1000. Type 1 and TrueType fonts share this reading.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfObjectManager;

class TPdfDictBaseFont : public TPdfDictionary {
 public:
  TPdfDictBaseFont(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);

  // Reads the font from fontDict once (callers pass the object itself); later calls return the first
  // result. True when the font is usable: it has a /BaseFont and widths, its own or those of a standard
  // font.
  bool LoadFont(const TPdfDictionary& fontDict);
  bool Loaded() const { return loaded_; }

  // The /BaseFont name as read by LoadFont.
  const std::string& BaseFontName() const { return baseFontName_; }
  // The width of the text (UTF-8, turned into single-byte codes through the 8-bit code page) at size
  // 1000: the sum of the codes' widths, a width of 0 counting as 600.
  int32_t TextWidth(std::string_view text) const;
  // The width of one code as read; 0 when the font gives none.
  int32_t CharWidth(uint8_t code) const { return widths_[code]; }

  bool Embeddable() const { return embeddable_; }
  bool HasFontProgram() const { return hasFontProgram_; }
  bool Bold() const { return bold_; }
  bool Italic() const { return italic_; }

  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  const TFontManagerPtr& PdfFontManager() const { return fontManager_; }

 protected:
  void DoInitialize(TPdfDictType& dictType) override { dictType = dtFont; }
  void DoAssign(const TPdfBaseObject& source) override;

 private:
  void ReadWidths(const TPdfDictionary& fontDict);

  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  bool loaded_ = false;
  bool usable_ = false;
  bool embeddable_ = false;
  bool hasFontProgram_ = false;
  bool bold_ = false;
  bool italic_ = false;
  std::string baseFontName_;
  std::array<int32_t, 256> widths_{};
};

class TPdfDictFontType1 : public TPdfDictBaseFont {
 public:
  using TPdfDictBaseFont::TPdfDictBaseFont;

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfDictFontType1>(PdfObjectManager(), PdfFontManager());
  }
};

class TPdfDictFontTrueType : public TPdfDictBaseFont {
 public:
  using TPdfDictBaseFont::TPdfDictBaseFont;

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfDictFontTrueType>(PdfObjectManager(), PdfFontManager());
  }
};
