/*
 * Serves the built-in standard fonts through IFontItem, with no font dictionary or font program
 * behind them. The factory finds the font in the global built-in table and wraps that entry; the
 * item then answers metrics, styles and widths from it on each call.
 */
#include "Libraries/PDF/Fonts/FontItem.h"

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"

namespace {

class TStandardFontItem : public IFontItem {
 public:
  TStandardFontItem(const TPdfBuiltInFont& font, std::string resourceName, std::string winName)
      : font_(font), resourceName_(std::move(resourceName)), winName_(std::move(winName)) {}

  double GetAscender() const override { return font_.Ascent; }
  double GetDescender() const override { return font_.Descent; }
  std::string GetBasefontname() const override { return font_.FontName; }
  std::string GetWinFontName() const override { return winName_; }
  bool GetIsSubset() const override { return false; }
  // Styles are read from the name alone: "Helvetica-BoldOblique" gives both fsBold and fsItalic,
  // "Courier" neither.
  TFontStyles GetFontStyles() const override {
    const std::string_view name = font_.FontName;
    TFontStyles styles;
    if (name.find("Bold") != std::string_view::npos) styles.Include(fsBold);
    if (name.find("Oblique") != std::string_view::npos || name.find("Italic") != std::string_view::npos)
      styles.Include(fsItalic);
    return styles;
  }
  bool GetIsFixedPitch() const override { return font_.FontName.starts_with("Courier"); }
  double GetAvgWidth() const override { return font_.AvgWidth; }
  // Slot 32 of the encoding table names the glyph shown for the space code; an empty slot gives
  // width 0.
  double GetSpaceCharWidth() const override {
    const char* space = font_.EncodingTable()[32];
    return space ? font_.GetCharWidth(space) : 0;
  }
  int32_t GetFontID() const override { return 0; }
  std::string MappedCodeStringToUnicodeString(const std::string& codes,
                                              TCmapToUnicodeMapOptions) const override {
    // The map options have no effect here: ligatures are not treated specially.
    return CodePageToUtf8(codes);
  }

 private:
  // Held by reference, so the built-in table's entry must outlive the item.
  const TPdfBuiltInFont& font_;
  std::string resourceName_;
  std::string winName_;
};

}  // namespace

// Returns null for a name that is not built in. The item reports the caller's fontName as its
// Windows name but the table entry's name as its base font name.
TFontItemPtr CreateStandardFontItem(const std::string& resourceName, const std::string& fontName) {
  std::string name = fontName;
  if (!GlobalBuiltInFonts().IsBuiltInFont(name)) return nullptr;
  const TPdfBuiltInFont* font = GlobalBuiltInFonts().BuiltInFontByName(name);
  if (!font) return nullptr;
  return std::make_shared<TStandardFontItem>(*font, resourceName, fontName);
}
