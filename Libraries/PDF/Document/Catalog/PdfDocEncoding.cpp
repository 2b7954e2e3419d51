#include "Libraries/PDF/Document/Catalog/PdfDocEncoding.h"

#include <cstdint>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

constexpr char32_t kUndefined = 0xFFFD;

// 0x18..0x1F: spacing diacritics.
constexpr char32_t kDiacritics[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};

// 0x80..0xA0: typographic characters and the euro sign; 0x9F is undefined.
constexpr char32_t kHighRange[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A,     0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02,     0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, kUndefined, 0x20AC};

}  // namespace

char32_t PdfDocEncodingToChar(uint8_t byte) {
  if (byte == 0 || byte == 0x09 || byte == 0x0A || byte == 0x0D) return byte;
  if (byte < 0x18) return kUndefined;
  if (byte < 0x20) return kDiacritics[byte - 0x18];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kUndefined;
  if (byte <= 0xA0) return kHighRange[byte - 0x80];
  if (byte == 0xAD) return kUndefined;
  return byte;  // the rest is Latin-1
}

std::string PdfDocEncodingToUtf8(std::string_view bytes) {
  std::string text;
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
