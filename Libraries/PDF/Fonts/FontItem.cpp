#include "Libraries/PDF/Fonts/FontItem.h"

#include <cstring>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"

namespace {

// Ascender and descender of the standard families, from their font metrics.
struct TFamilyMetrics {
  const char* Prefix;
  double Ascender;
  double Descender;
};
constexpr TFamilyMetrics kFamilies[] = {
    {"Courier", 629, -157}, {"Helvetica", 718, -207},    {"Times", 683, -217},
    {"Symbol", 1010, -293}, {"ZapfDingbats", 820, -143},
};

class TStandardFontItem : public IFontItem {
 public:
  TStandardFontItem(const TBuiltInFontWidths& font, std::string resourceName, std::string winName)
      : font_(font), resourceName_(std::move(resourceName)), winName_(std::move(winName)) {
    for (const auto& family : kFamilies)
      if (std::strncmp(font.Name, family.Prefix, std::strlen(family.Prefix)) == 0) family_ = &family;
    int count = 0;
    for (const int16_t w : font.Widths)
      if (w > 0) {
        avgWidth_ += w;
        ++count;
      }
    if (count) avgWidth_ /= count;
  }

  double GetAscender() const override { return family_ ? family_->Ascender : 750; }
  double GetDescender() const override { return family_ ? family_->Descender : -250; }
  std::string GetBasefontname() const override { return font_.Name; }
  std::string GetWinFontName() const override { return winName_; }
  bool GetIsSubset() const override { return false; }
  TFontStyles GetFontStyles() const override {
    const std::string_view name = font_.Name;
    TFontStyles styles = 0;
    if (name.find("Bold") != std::string_view::npos) styles |= fsBold;
    if (name.find("Oblique") != std::string_view::npos || name.find("Italic") != std::string_view::npos)
      styles |= fsItalic;
    return styles;
  }
  bool GetIsFixedPitch() const override { return std::strncmp(font_.Name, "Courier", 7) == 0; }
  double GetAvgWidth() const override { return avgWidth_; }
  double GetSpaceCharWidth() const override { return font_.Widths[32]; }
  int32_t GetFontID() const override { return 0; }
  std::string MappedCodeStringToUnicodeString(const std::string& codes) const override {
    return CodePageToUtf8(codes);
  }

 private:
  const TBuiltInFontWidths& font_;
  const TFamilyMetrics* family_ = nullptr;
  std::string resourceName_;
  std::string winName_;
  double avgWidth_ = 0;
};

}  // namespace

TFontItemPtr CreateStandardFontItem(const std::string& resourceName, const std::string& fontName) {
  const TBuiltInFontWidths* font = GetBuiltInFonts().FindFont(fontName);
  if (!font) return nullptr;
  return std::make_shared<TStandardFontItem>(*font, resourceName, fontName);
}
