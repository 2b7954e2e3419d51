// Reading back what a font object shows: the text our encoding gives the codes of a shown string.
#pragma once

#include <string>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"
#include "Libraries/PDF/Fonts/PdfFontItem.h"

// The text our encoding reads for the codes of a shown string (UTF-8).
inline std::string ShownText(TPdfDictBaseFont& font, const std::string& codes) {
  TPdfFontItem item("F1", &font, 1);
  std::u16string keys;
  for (int32_t pos = 1; size_t(pos) <= codes.size();) {
    int32_t code, length, unicode, pdfWidth, fontWidth;
    item.GetCharacterInfo(codes, pos, code, length, unicode, pdfWidth, fontWidth);
    if (unicode > 0 && unicode <= 0xFFFF) keys += char16_t(unicode);
  }
  return Utf16ToUtf8(item.MappedCodeStringToUnicodeString(keys, {}));
}
