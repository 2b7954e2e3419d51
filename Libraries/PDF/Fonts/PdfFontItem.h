// The font service's font item: it wraps one font dictionary object and its encoding, keeps a
// snapshot of the font's metrics and names taken by Initialize, finds the installed face that stands
// in for the font on screen, and forwards character questions to the encoding.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Libraries/PDF/Fonts/FontItem.h"
#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"

class TPdfFontItem : public IFontItem {
 public:
  // Called when an item that belongs to a cache goes away, with its base font (the cache then decides
  // whether the font object is freed). An item without one owns its base font.
  using TReleaseBaseFont = std::function<void(TPdfDictBaseFont*)>;

  TPdfFontItem(std::string psName, TPdfDictBaseFont* baseFont, int32_t fontId, bool ownsBaseFont = false);
  ~TPdfFontItem() override;
  TPdfFontItem(const TPdfFontItem&) = delete;
  TPdfFontItem& operator=(const TPdfFontItem&) = delete;

  // Takes the snapshot; may run again (each run starts from the defaults).
  void Initialize();

  // The font object; an item of a cache reports none once that cache is gone.
  virtual TPdfDictBaseFont* BaseFont() const { return baseFont_; }
  // Initialize has run.
  bool Initialized() const { return initialized_; }
  bool BaseFontInitialized() const { return baseFontInitialized_; }
  void SetBaseFontInitialized(bool value) { baseFontInitialized_ = value; }
  void SetReleaseBaseFont(TReleaseBaseFont release) { releaseBaseFont_ = std::move(release); }
  void SetOriginalFont(TFontItemPtr original) { originalFont_ = std::move(original); }
  const std::array<double, 6>& FontMatrix() const { return fontMatrix_; }
  // Mapped codes to the Unicode text they stand for, with the ligature options.
  std::u16string MappedCodeStringToUnicodeString(std::u16string_view mappedString,
                                                 TCmapToUnicodeMapOptions mapOptions) const;

  double GetAscender() const override { return ascender_; }
  double GetDescender() const override { return descender_; }
  std::string GetBasefontname() const override { return baseFontname_; }
  std::string GetWinFontName() const override { return winFontname_; }
  void SetWinFontName(const std::string& value) override { winFontname_ = value; }
  TPdfFontType GetFonttype() const override { return fontType_; }
  bool GetIsSubset() const override { return isSubset_; }
  std::string GetPsName() const override { return psName_; }
  bool GetRegistered() const override { return registered_; }
  std::string GetFontfilename() const override { return fontfilename_; }
  TFontDescriptorFlags GetFontFlags() const override { return fontFlags_; }
  TWritingMode GetWritingMode() const override { return writingMode_; }
  TFontStyles GetFontStyles() const override { return fontStyles_; }
  bool GetIsFixedPitch() const override { return isFixedPitch_; }
  double GetAvgWidth() const override { return avgWidth_; }
  double GetSpaceCharWidth() const override { return spaceFontCharWidth_ / 1000.0; }
  void* GetType3GlyphCache() const override { return type3GlyphCache_; }
  int32_t GetLinegap() const override { return lineGap_; }
  int32_t GetUnitsPerEM() const override { return unitsPerEM_; }
  bool GetIsTrueTypeFont() const override { return baseFont_ && baseFont_->IsTrueType(); }
  bool GetIsPdfEmbedable() const override {
    return isSystemFont_ || (baseFont_ && baseFont_->IsPdfEmbedable());
  }
  double GetWinOs2Ascent() const override { return winOs2Ascent_; }
  double GetWinOs2Descent() const override { return winOs2Descent_; }
  double GetWinExternalLeading() const override { return winExternalLeading_; }
  void GetCharacterInfo(const std::string& text, int32_t& textPos, int32_t& charcode,
                        int32_t& numCharcodeBytes, int32_t& unicode, int32_t& pdfCharWidth,
                        int32_t& fontCharWidth) override;
  void GetVerticalDisplacement(int32_t charcode, int32_t& w1y, int32_t& vx, int32_t& vy) override;
  void RememberUsedMapping(int32_t charcode, int32_t numCharcodeBytes, int32_t unicode, int32_t pdfCharWidth,
                           int32_t fontCharWidth) override;
  bool GetUnicodeAndPdfWidth(int32_t charcode, int32_t& unicode, int32_t& pdfCharWidth) override;
  bool HasMultipleByteCharCode() override;
  void GetCharacterEncoding(int32_t unicode, int32_t requestedCharWidth, int32_t& charcode,
                            int32_t& numCharcodeBytes, int32_t& pdfCharWidth,
                            int32_t& fontCharWidth) override;
  // The codes as Latin-1 bytes of mapped codes; one code per byte or per CMap code.
  std::string MappedCodeStringToUnicodeString(const std::string& codes,
                                              TCmapToUnicodeMapOptions mapOptions) const override;
  int32_t GetFontCharWidth(int32_t charcode) override;
  bool GetTextWidth(const std::u16string& text, double fontSize, double& textWidth) override;
  int32_t GetAdjustedFontCharacterWidth(int32_t charcode) override;
  double GetAdjustedFontCharacterScale(int32_t charcode) override;
  void SetSpaceCharInfo(int32_t charcode, int32_t numCharcodeBytes, int32_t pdfCharWidth,
                        int32_t fontCharWidth) override;
  void GetSpaceCharInfo(int32_t& charcode, int32_t& numCharcodeBytes, int32_t& pdfCharWidth,
                        int32_t& fontCharWidth) const override;
  bool GetIsSystemFont() const override { return isSystemFont_; }
  TFontItemPtr GetOriginalFont() const override { return originalFont_; }
  int32_t GetFontID() const override { return fontId_; }
  bool GetHasSpaceChar() const override;
  bool GetNeedWidthAdjust() const override;
  bool GetNeedsUnicodeRemap() const override;
  bool IsCharacterMappedInFont(int32_t unicode) override;
  bool IsCharacterPdfEncoded(int32_t unicode, int32_t charWidth) override;
  bool AddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes) override;
  // Glyph recognition of an embedded font through the recognizer its font service was given; nothing
  // without a font service, a recognizer or a subset font.
  void FontOCR() override;
  void* GetPdfFontItem() override { return this; }

 private:
  TPdfDictBaseFont* baseFont_;
  bool ownsBaseFont_;
  bool baseFontInitialized_ = false;
  bool initialized_ = false;
  TReleaseBaseFont releaseBaseFont_;
  std::string psName_;
  double ascender_ = 0.905, descender_ = -0.211;
  std::string baseFontname_, winFontname_;
  TPdfFontType fontType_ = ftUnknownFont;
  bool isFixedPitch_ = false, isSubset_ = false;
  TFontDescriptorFlags fontFlags_;
  TWritingMode writingMode_ = wmHorizontal;
  TFontStyles fontStyles_;
  double avgWidth_ = 0.6;
  std::array<double, 6> fontMatrix_{};
  double winOs2Ascent_ = 0, winOs2Descent_ = 0, winExternalLeading_ = 0;
  int32_t spacePdfCharWidth_ = 0, spaceFontCharWidth_ = 0, spaceCharCode_ = -1, spaceNumCharcodeBytes_ = 1;
  bool registered_ = false;
  std::string fontfilename_;
  void* type3GlyphCache_ = nullptr;
  int32_t lineGap_ = 0, unitsPerEM_ = 1000;
  bool isSystemFont_ = false;
  TFontItemPtr originalFont_;
  int32_t hasMultipleByteCharCode_ = 0;
  int32_t fontId_;
};
