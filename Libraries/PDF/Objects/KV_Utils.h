// Byte-level helpers of the PDF library: hexadecimal text, the body of literal strings, and the display
// text of a date. Byte strings are std::string holding raw bytes; text is UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Libraries/PDF/Objects/PdfTypes.h"

// Parse-error texts of the tokenizer.
inline constexpr const char* kErrUnexpectedEndOfFile = "Unerwartetes Dateiende";
inline constexpr const char* kErrUnterminatedString = "Nicht abgeschlossener String";
inline constexpr const char* kErrInvalidHexCharacter =
    "Ungültiges Zeichen im hexadizimal kodierten String oder Stream";

// Two upper-case hexadecimal digits per byte, high nibble first.
std::string BinToHexAnsi(std::string_view bytes);
std::string BinToHexAnsi(std::span<const uint8_t> bytes);
std::string BinToHexString(std::string_view bytes);

// Pairs of hexadecimal digits to bytes; "<>" gives nothing, a digit that is not hexadecimal counts as
// 0, an odd count is an assertion failure.
std::string HexToBin(std::string_view hex);
// The same for text: the text is taken through the 8-bit code page first.
std::string HexStringToBin(std::string_view text);

// One byte per UTF-16 code unit of the text: its low 8 bits.
std::string UnicodeToByteString(std::string_view text);

bool IsDigitChar(char32_t ch);
bool IsDigitByte(uint8_t byte);

// Decodes / encodes the body of a literal string (without its parentheses). Bytes above 127 are
// written as octal escapes unless `octalAbove127` is false (page content keeps them as they are).
std::string UnescapePdfLiteral(std::string_view body);
std::string EscapePdfLiteral(std::string_view bytes, bool octalAbove127 = true);
std::string EscapePdfLiteralToText(std::string_view bytes);

// A UTC date-time as local display text with the zone's whole hours ("--" for kNullDateTime).
std::string DateTimeToLocalString(TPdfDateTime utc);
