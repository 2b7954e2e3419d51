// Composite (Type 0) fonts and their descendant CID fonts: the CMap (named or embedded), the ToUnicode
// map, the CID widths and the glyph set of the CFF-based or TrueType program; the predefined CMap that
// fits a character collection, and the Unicode CMap named for a CMap.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Libraries/PDF/Fonts/CIDWidths.h"
#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"
#include "Libraries/PDF/Fonts/Type1EmbeddedFont.h"

class TCustomCIDFont {
 public:
  TCustomCIDFont();
  virtual ~TCustomCIDFont() = default;

  void LoadCidFontDict(TPdfDictionary& cidFontDict) { DoLoadCidFontDict(cidFontDict); }
  void AddCharSetToEncoding(TPdfEncoding& encoding) { DoAddCharSetToEncoding(encoding); }
  void SaveWidthToPdfArray(TPdfArray& widthArray, int32_t defaultWidth) {
    widths_.SaveToPdfArray(widthArray, defaultWidth);
  }
  std::string GetUnicodeMapname(std::string_view cmapName) const;

  TPdfFontType FontType() const { return GetFontType(); }
  TCIDWidths& CIDWidths() { return widths_; }
  const std::string& BaseFont() const { return baseFont_; }
  TWritingMode WritingMode() const { return writingMode_; }
  void SetWritingMode(TWritingMode mode) {
    writingMode_ = mode;
    widths_.WritingMode = mode;
  }
  const std::string& Registry() const { return registry_; }
  const std::string& Ordering() const { return ordering_; }
  int32_t Supplement() const { return supplement_; }
  const std::string& CMapName() const { return cmapName_; }
  bool ExistsUnicodemap() const { return existsUnicodemap_; }
  bool IsValidFont() const { return isValidFont_; }
  TPdfStream* FontFile() const { return fontFile_; }

 protected:
  virtual void DoLoadCidFontDict(TPdfDictionary& cidFontDict);
  virtual TPdfFontType GetFontType() const { return ftUnknownFont; }
  virtual void DoAddCharSetToEncoding(TPdfEncoding&) {}

  void LoadWidthArray(const TPdfArray& widthArray);
  void LoadCIDSystemInfo(TPdfBaseObject& systemInfo);

  TCIDWidths widths_;
  std::string baseFont_;
  TWritingMode writingMode_ = wmHorizontal;
  std::string registry_;
  std::string ordering_;
  int32_t supplement_ = 0;
  std::string cmapName_;
  bool existsUnicodemap_ = false;
  bool isValidFont_ = true;
  TPdfStream* fontFile_ = nullptr;
};

class TCIDFontType0 : public TCustomCIDFont {
 public:
  explicit TCIDFontType0(TPdfDictionary* descriptor);
  ~TCIDFontType0() override;

  bool IsCidKeyed() const { return isCidKeyed_; }
  TPdfFontType EmbeddedFontType() const { return fontType_; }
  // The CFF program once read (of an OpenType program: its CFF table, read with the glyph set).
  TCffFont& CffFont() const { return embeddedFont_->CffFont(); }
  const TType1FontProgram& Type1FontProgram() const { return embeddedFont_->Type1FontProgram(); }

 protected:
  TPdfFontType GetFontType() const override { return fontType_; }
  void DoAddCharSetToEncoding(TPdfEncoding& encoding) override;

 private:
  bool isCidKeyed_ = false;
  std::unique_ptr<TType1EmbeddedFont> embeddedFont_;
  TPdfFontType fontType_ = ftUnknownFont;
};

class TCIDFontType2 : public TCustomCIDFont {
 public:
  explicit TCIDFontType2(TPdfDictionary* descriptor);

  TStream* CidToGidStream() const { return cidToGidStream_; }
  // The glyph index of each CID as the CIDToGIDMap stream gives it, two bytes per CID from CID 0,
  // for at most kMaxCidToGidEntries CIDs (the CIDs a font dictionary can reach); empty without a map.
  std::vector<uint16_t> CidToGidMap() const;
  static constexpr int32_t kMaxCidToGidEntries = 65536;

 protected:
  void DoLoadCidFontDict(TPdfDictionary& cidFontDict) override;
  TPdfFontType GetFontType() const override { return ftTrueType; }
  void DoAddCharSetToEncoding(TPdfEncoding& encoding) override;

 private:
  TStream* cidToGidStream_ = nullptr;  // not owned
};

// The predefined CMap of a character collection for the writing mode; empty when none fits.
std::string GetPredefinedCMapName(std::string_view registry, std::string_view ordering, int32_t supplement,
                                  TWritingMode writingMode);

class TPdfDictFontType0 : public TPdfDictBaseFont {
 public:
  TPdfDictFontType0(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfDictFontType0() override;

  TCustomCIDFont* DescendantFont() const { return descendantFont_.get(); }
  const std::string& CmapName() const { return cmapName_; }
  TStream* CmapStream() const { return cmapStream_; }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfDictFontType0>(PdfObjectManager(), PdfFontManager());
  }
  bool DoAddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes) override;
  bool DoLoadFont(TPdfDictionary& fontDict) override;
  bool DoPrepareEncoding() override;

 private:
  bool LoadDescendantFont(TPdfDictionary& fontDict);
  TPdfDictionary* DescendantDict() const;
  void BuildToUnicodeFromInstalledFont(const std::string& faceName, TFontStyles styles);
  void AdjustWidthsFromInstalledFont();

  std::unique_ptr<TCustomCIDFont> descendantFont_;
  std::string cmapName_;
  TStream* cmapStream_ = nullptr;  // not owned
  TStream* unicodeMap_ = nullptr;  // not owned
};
