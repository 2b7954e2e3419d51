// Text conversions: UTF-8 (our text type), UTF-16 code units, and the 8-bit code page (Windows-1252).
//
// The 8-bit code page maps every byte to one character and back: the five bytes that Windows-1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the characters of the same number, so all
// 256 bytes survive a round trip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The character a code-page byte stands for.
char32_t CodePageToChar(uint8_t byte);
// The code-page byte for a character; false when the code page has none.
bool CharToCodePage(char32_t ch, uint8_t& byte);

// Code-page bytes to UTF-8.
std::string CodePageToUtf8(std::string_view bytes);
// UTF-8 to code-page bytes; characters without a byte become '?', and *lossless (when given) is
// cleared.
std::string Utf8ToCodePage(std::string_view utf8, bool* lossless = nullptr);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Decodes the next character of UTF-8 text at pos and advances pos; invalid bytes give U+FFFD.
char32_t NextUtf8Char(std::string_view utf8, size_t& pos);
void AppendUtf8(std::string& out, char32_t ch);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// The bytes as UTF-8 text: each byte that is not part of a well-formed character becomes U+FFFD.
std::string ToValidUtf8(std::string_view bytes);

// ASCII-only case conversion and comparison (locale-independent).
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);
// 0-9, a-f and A-F, whatever the locale.
constexpr bool IsAsciiHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
