// IFontItem: the interface through which text code uses a font: metrics, the code, width and Unicode
// value of each character, and text widths. The font service hands items out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Font/FontPlatform.h"
#include "Libraries/PDF/Fonts/FontTypes.h"
#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"

class IFontItem;
using TFontItemPtr = std::shared_ptr<IFontItem>;

class IFontItem {
 public:
  virtual ~IFontItem() = default;
  // Ascender and descender in em (the standard-font item gives glyph units; only the ratio matters to
  // its callers).
  virtual double GetAscender() const = 0;
  virtual double GetDescender() const = 0;
  virtual std::string GetBasefontname() const = 0;
  virtual std::string GetWinFontName() const = 0;
  virtual void SetWinFontName(const std::string&) {}
  virtual TPdfFontType GetFonttype() const { return ftUnknownFont; }
  virtual bool GetIsSubset() const = 0;
  virtual std::string GetPsName() const { return {}; }
  virtual bool GetRegistered() const { return false; }
  virtual std::string GetFontfilename() const { return {}; }
  virtual TFontDescriptorFlags GetFontFlags() const { return {}; }
  virtual TWritingMode GetWritingMode() const { return wmHorizontal; }
  virtual TFontStyles GetFontStyles() const = 0;
  virtual bool GetIsFixedPitch() const = 0;
  virtual double GetAvgWidth() const = 0;
  virtual double GetSpaceCharWidth() const = 0;
  // The Type 3 glyph cache of a Type 3 font, else nullptr.
  virtual void* GetType3GlyphCache() const { return nullptr; }
  virtual int32_t GetLinegap() const { return 0; }
  virtual int32_t GetUnitsPerEM() const { return 1000; }
  virtual bool GetIsTrueTypeFont() const { return false; }
  virtual bool GetIsPdfEmbedable() const { return false; }
  virtual double GetWinOs2Ascent() const { return 0; }
  virtual double GetWinOs2Descent() const { return 0; }
  virtual double GetWinExternalLeading() const { return 0; }
  // Reads the character code at the 1-based position of a shown string and advances the position.
  virtual void GetCharacterInfo(const std::string& text, int32_t& textPos, int32_t& charcode,
                                int32_t& numCharcodeBytes, int32_t& unicode, int32_t& pdfCharWidth,
                                int32_t& fontCharWidth) {
    charcode = textPos >= 1 && size_t(textPos) <= text.size() ? uint8_t(text[size_t(textPos - 1)]) : -1;
    numCharcodeBytes = 1;
    unicode = -1;
    pdfCharWidth = fontCharWidth = 0;
    ++textPos;
  }
  virtual void GetVerticalDisplacement(int32_t, int32_t& w1y, int32_t& vx, int32_t& vy) { w1y = vx = vy = 0; }
  virtual void RememberUsedMapping(int32_t, int32_t, int32_t, int32_t, int32_t) {}
  virtual bool GetUnicodeAndPdfWidth(int32_t, int32_t& unicode, int32_t& pdfCharWidth) {
    unicode = -1;
    pdfCharWidth = 0;
    return false;
  }
  virtual bool HasMultipleByteCharCode() { return false; }
  virtual void GetCharacterEncoding(int32_t, int32_t, int32_t& charcode, int32_t& numCharcodeBytes,
                                    int32_t& pdfCharWidth, int32_t& fontCharWidth) {
    charcode = -1;
    numCharcodeBytes = 1;
    pdfCharWidth = fontCharWidth = 0;
  }
  void GetCharCode(int32_t unicode, int32_t& charcode, int32_t& numCharcodeBytes) {
    int32_t pdfWidth = 0, fontWidth = 0;
    GetCharacterEncoding(unicode, 0, charcode, numCharcodeBytes, pdfWidth, fontWidth);
  }
  // The character codes of a run (bytes of the font's encoding) as UTF-8 text; the options say which
  // ligatures are spelt out.
  virtual std::string MappedCodeStringToUnicodeString(const std::string& codes,
                                                      TCmapToUnicodeMapOptions mapOptions) const = 0;
  virtual int32_t GetFontCharWidth(int32_t) { return 0; }
  virtual bool GetTextWidth(const std::u16string&, double, double& textWidth) {
    textWidth = 0;
    return false;
  }
  virtual int32_t GetAdjustedFontCharacterWidth(int32_t) { return 0; }
  virtual double GetAdjustedFontCharacterScale(int32_t) { return 1.0; }
  virtual void SetSpaceCharInfo(int32_t, int32_t, int32_t, int32_t) {}
  virtual void GetSpaceCharInfo(int32_t& charcode, int32_t& numCharcodeBytes, int32_t& pdfCharWidth,
                                int32_t& fontCharWidth) const {
    charcode = -1;
    numCharcodeBytes = 1;
    pdfCharWidth = fontCharWidth = 0;
  }
  virtual bool GetIsSystemFont() const { return false; }
  virtual TFontItemPtr GetOriginalFont() const { return nullptr; }
  virtual int32_t GetFontID() const = 0;
  virtual bool GetHasSpaceChar() const { return false; }
  virtual bool GetNeedWidthAdjust() const { return false; }
  virtual bool GetNeedsUnicodeRemap() const { return false; }
  virtual bool IsCharacterMappedInFont(int32_t) { return false; }
  virtual bool IsCharacterPdfEncoded(int32_t, int32_t) { return false; }
  virtual bool AddCharactersToEncoding(const std::vector<TUnicodeWithEntry>&) { return false; }
  virtual void FontOCR() {}
  // The implementing object (a TPdfFontItem for items of the font service), else nullptr.
  virtual void* GetPdfFontItem() { return nullptr; }
};
