/*
 * Converts PDF text bytes to UTF-8, picking the decoder by the first two bytes.
 */
#include "Libraries/PDF/Document/Catalog/PdfDocEncoding.h"

#include <cstdint>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

std::string PdfDocEncodingToUtf8(std::string_view bytes) {
  std::string text;
  // One byte each is the minimum; characters outside ASCII need more, so the string may still
  // grow.
  text.reserve(bytes.size());
  for (const char byte : bytes)
    AppendUtf8(text, PdfDocEncodingToChar(uint8_t(byte)));
  return text;
}

std::string PdfTitleStringToUtf8(std::string_view bytes) {
  if (bytes.size() >= 3) {
    const uint8_t first = uint8_t(bytes[0]);
    const uint8_t second = uint8_t(bytes[1]);
    if ((first == 0xFE && second == 0xFF) || (first == 0xFF && second == 0xFE))
      return PdfTextStringToUnicode(bytes);
  }
  return PdfDocEncodingToUtf8(bytes);
}
