/*
 * Converts between raw bytes and the two written forms of a PDF string, hexadecimal digits and an
 * escaped literal body, and formats a date for display. The hexadecimal writers share one
 * template, while UnescapePdfLiteral and EscapePdfLiteral are the two directions of the literal
 * form. The functions keep no state between calls.
 */
#include "Libraries/PDF/Objects/KV_Utils.h"

#include <ctime>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

template <class Bytes>
std::string HexOf(const Bytes& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // A plain char may be negative, and shifting it would then index outside the digit table. Byte
    // 0x4A gives 4 and 10, so "4A".
    const auto byte = uint8_t(b);
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 15];
  }
  return out;
}

// The value of a hexadecimal digit; any other character counts as 0.
uint8_t NibbleOrZero(char ch) {
  const int value = HexDigitValue(uint8_t(ch));
  return value < 0 ? 0 : uint8_t(value);
}

}  // namespace

std::string BinToHexAnsi(std::string_view bytes) {
  return HexOf(bytes);
}
std::string BinToHexAnsi(std::span<const uint8_t> bytes) {
  return HexOf(bytes);
}
std::string BinToHexString(std::string_view bytes) {
  return HexOf(bytes);
}

std::string HexToBin(std::string_view hex) {
  if (hex == "<>") return {};
  KV_ASSERT_MSG(hex.size() % 2 == 0, "Hexstring must be a multiple of two");
  std::string out;
  out.reserve(hex.size() / 2);
  // The even length checked above keeps hex[i + 1] inside the text. "4G" gives 0x40, since G
  // counts as 0.
  for (size_t i = 0; i < hex.size(); i += 2)
    out += char((NibbleOrZero(hex[i]) << 4) | NibbleOrZero(hex[i + 1]));
  return out;
}

std::string HexStringToBin(std::string_view text) {
  return HexToBin(Utf8ToCodePage(text));
}

std::string UnicodeToByteString(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  std::string out;
  out.reserve(units.size());
  // A character outside the 16-bit range is two UTF-16 units and so becomes two bytes.
  for (char16_t unit : units)
    out += char(unit & 0xFF);
  return out;
}

bool IsDigitChar(char32_t ch) {
  return ch >= '0' && ch <= '9';
}
bool IsDigitByte(uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

std::string UnescapePdfLiteral(std::string_view body) {
  if (body == "\\(") return "(";
  if (body == "\\)") return ")";
  // Without a backslash the body is returned as it is, so a CR in it is turned into LF only when
  // the body also holds an escape.
  if (body.find('\\') == std::string_view::npos) return std::string(body);

  std::string out;
  out.reserve(body.size());
  const size_t n = body.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t c = uint8_t(body[i]);
    if (c == '\r') {
      // An end of line inside the string is one LF, whatever form it had.
      if (i + 1 == n) break;
      out += '\n';
      i += (body[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c != '\\') {
      out += char(c);
      ++i;
      continue;
    }
    if (i + 1 == n) break;  // a lone backslash at the end stands for nothing
    const uint8_t e = uint8_t(body[i + 1]);
    if (IsDigitByte(e)) {
      // Up to three digits, taken as octal digits.
      unsigned value = 0;
      size_t j = i + 1;
      // "\101" gives 1 * 64 + 0 * 8 + 1 = 65, the letter A. The limit of three digits makes
      // "\0053" the byte 5 followed by the character 3.
      while (j < n && j < i + 4 && IsDigitByte(uint8_t(body[j])))
        value = value * 8 + unsigned(body[j++] - '0');
      // Three digits can exceed a byte: "\501" is 321, and the mask leaves 65.
      out += char(value & 0xFF);
      i = j;
      continue;
    }
    i += 2;
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case '(':
      case ')':
      case '\\':
        out += char(e);
        break;
      case '\r':
        // Line continuation; the LF of a CR LF belongs to it.
        if (i < n && body[i] == '\n') ++i;
        break;
      default:
        // An unknown escape loses its backslash and keeps the character. A LF after the backslash
        // is below 32 and vanishes, which makes it a line continuation too.
        if (e >= 32 && e != 255) out += char(e);
        break;
    }
  }
  return out;
}

std::string EscapePdfLiteral(std::string_view bytes, bool octalAbove127) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    const uint8_t c = uint8_t(ch);
    switch (c) {
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '(':
      case ')':
      case '\\':
        out += '\\';
        out += char(c);
        continue;
      default:
        break;
    }
    if (c < 32 || (c >= 128 && octalAbove127)) {
      // Byte 200 is written as \310: 200 >> 6 is 3, 25 & 7 is 1 and 200 & 7 is 0. Writing all
      // three digits keeps a digit that follows from being read as part of the escape.
      out += '\\';
      out += char('0' + (c >> 6));
      out += char('0' + ((c >> 3) & 7));
      out += char('0' + (c & 7));
    } else {
      out += char(c);
    }
  }
  return out;
}

// The escaped form holds ASCII only, so the bytes are the text.
std::string EscapePdfLiteralToText(std::string_view bytes) {
  return EscapePdfLiteral(bytes);
}

std::string DateTimeToLocalString(TPdfDateTime utc) {
  if (utc == kNullDateTime) return "--";
  const time_t when = utc.time_since_epoch().count();
  std::tm local{};
  if (!localtime_r(&when, &local)) return "--";
  char buffer[128];
  const size_t length = std::strftime(buffer, sizeof buffer, "%x %X", &local);
  std::string text(buffer, length);

  // The zone suffix shows the offset in force now, in whole hours.
  const time_t now = PdfNow().time_since_epoch().count();
  std::tm current{};
  if (localtime_r(&now, &current)) {
    // tm_gmtoff is in seconds east of UTC. 19800 (five and a half hours) gives 5, and an offset of
    // less than one hour either way adds no suffix.
    const long hours = current.tm_gmtoff / 3600;
    if (hours > 0) text += " UTC+" + std::to_string(hours) + "h";
    if (hours < 0) text += " UTC-" + std::to_string(-hours) + "h";
  }
  return text;
}
