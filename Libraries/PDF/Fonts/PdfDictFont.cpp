#include "Libraries/PDF/Fonts/PdfDictFont.h"

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Font descriptor flags.
constexpr int32_t kFlagItalic = 1 << 6;
constexpr int32_t kFlagForceBold = 1 << 18;

}  // namespace

TPdfDictBaseFont::TPdfDictBaseFont(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : objectManager_(objectManager), fontManager_(std::move(fontManager)) {
  Initialize();
}

void TPdfDictBaseFont::DoAssign(const TPdfBaseObject& source) {
  TPdfDictionary::DoAssign(source);
  // What was read belongs to the entries just replaced.
  loaded_ = false;
  usable_ = false;
}

bool TPdfDictBaseFont::LoadFont(const TPdfDictionary& fontDict) {
  if (loaded_) return usable_;
  loaded_ = true;
  widths_.fill(0);
  fontDict.LookupName("BaseFont", baseFontName_);
  embeddable_ = true;
  int32_t flags = 0;
  TPdfDictionary* descriptor = nullptr;
  if (fontDict.LookupDictionary("FontDescriptor", descriptor)) {
    descriptor->LookupInteger("Flags", flags);
    hasFontProgram_ = descriptor->ContainsKey("FontFile") || descriptor->ContainsKey("FontFile2") ||
                      descriptor->ContainsKey("FontFile3");
  }
  bold_ = (flags & kFlagForceBold) != 0 || baseFontName_.find("Bold") != std::string::npos;
  italic_ = (flags & kFlagItalic) != 0 || baseFontName_.find("Italic") != std::string::npos ||
            baseFontName_.find("Oblique") != std::string::npos;
  ReadWidths(fontDict);
  bool anyWidth = false;
  for (const int32_t width : widths_)
    anyWidth = anyWidth || width != 0;
  usable_ = !baseFontName_.empty() && anyWidth;
  return usable_;
}

void TPdfDictBaseFont::ReadWidths(const TPdfDictionary& fontDict) {
  TPdfArray* widths = nullptr;
  if (fontDict.LookupArray("Widths", widths)) {
    int32_t firstChar = 0;
    fontDict.LookupInteger("FirstChar", firstChar);
    // Only the codes a simple font has are taken, however long the array claims to be.
    for (int32_t i = 0; i < widths->Count() && firstChar + i < 256; ++i) {
      if (firstChar + i < 0) continue;
      double width = 0;
      TPdfBaseObject* item = widths->Items(i);
      if (item->ObjectType() == otReference) item = item->AsObject();
      if (item && item->ObjectType() == otNumber) width = static_cast<TPdfNumber*>(item)->AsSingle();
      widths_[size_t(firstChar + i)] = int32_t(width + (width < 0 ? -0.5 : 0.5));
    }
    return;
  }
  // A standard font without widths of its own: its published widths, for the encoding a standard
  // font dictionary made here names (WinAnsi) or its built-in one; codes without a glyph stay 0.
  std::string standardName = baseFontName_;
  const TPdfBuiltInFonts& builtInFonts = GlobalBuiltInFonts();
  if (!builtInFonts.IsBuiltInFont(standardName)) return;
  const TPdfBuiltInFont* builtIn = builtInFonts.BuiltInFontByName(standardName);
  if (!builtIn) return;
  const std::array<const char*, 256>& names = builtIn->EncodingTable();
  for (size_t code = 0; code < 256; ++code) {
    const std::string_view name = names[code];
    // Symbol's codes without a glyph hold "space" too.
    if (builtIn->Encoding == feSymbolEncoding && name == "space" && code != 32) continue;
    if (!name.empty() && name != ".notdef" && builtIn->NamesWidth().contains(std::string(name)))
      widths_[code] = builtIn->GetCharWidth(name);
  }
}

int32_t TPdfDictBaseFont::TextWidth(std::string_view text) const {
  int32_t total = 0;
  for (const char ch : Utf8ToCodePage(text)) {
    const int32_t width = widths_[uint8_t(ch)];
    total += width == 0 ? 600 : width;
  }
  return total;
}
