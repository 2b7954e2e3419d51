// IFontItem: one usable font of a document's font service, as the text-list model reads it, and the
// standard-font item the OCR text list is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

class IFontItem {
 public:
  virtual ~IFontItem() = default;
  // Metrics in glyph-space units (thousandths of the size); only their ratio matters to callers.
  virtual double GetAscender() const = 0;
  virtual double GetDescender() const = 0;
  virtual std::string GetBasefontname() const = 0;
  virtual std::string GetWinFontName() const = 0;
  virtual bool GetIsSubset() const = 0;
  virtual TFontStyles GetFontStyles() const = 0;
  virtual bool GetIsFixedPitch() const = 0;
  virtual double GetAvgWidth() const = 0;
  virtual double GetSpaceCharWidth() const = 0;
  virtual int32_t GetFontID() const = 0;
  // The character codes of a run (bytes of the font's encoding) as UTF-8 text.
  virtual std::string MappedCodeStringToUnicodeString(const std::string& codes) const = 0;
};

using TFontItemPtr = std::shared_ptr<IFontItem>;

// An item for one of the 14 standard fonts (or a name that denotes one, such as "Arial"), under the
// given resource name; nullptr for a name that denotes none.
TFontItemPtr CreateStandardFontItem(const std::string& resourceName, const std::string& fontName);
