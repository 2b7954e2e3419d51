// Text, name and date conversions of the PDF library, and byte searches in streams.
//
// A PDF name is held as its bytes, with the "#" escapes of the file already decoded. Names made from our
// own text therefore hold UTF-8 bytes; on output every byte outside the printable ASCII range, every
// delimiter and "#" itself is written as "#" and two hexadecimal digits, so any name reads back exactly
// as it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

// The current date-time used by the date parser's fallbacks; tests may replace the source (nullptr
// restores the system clock).
using TPdfClockSource = TPdfDateTime (*)();
void SetPdfClockSource(TPdfClockSource source);
TPdfDateTime PdfNow();

// "D:YYYYMMDDHHmmSS" in local time followed by "Z" or the offset as +HH'mm'.
std::string DateTimeToPdfDate(TPdfDateTime utc);
// A PDF date (with or without "D:", any length from the year on) to UTC; text that is no date gives
// the current date-time. Never raises.
TPdfDateTime PdfDateToDateTime(std::string_view text);

// The value of a hexadecimal digit, -1 for any other character.
int HexDigitValue(char32_t ch);
// NUL, TAB, LF, FF, CR, space and % ( ) / < > [ ] { }.
bool IsPdfDelimiter(char32_t ch);

// Escapes a name for writing: white space, delimiters, "#" and bytes outside 33..126 become "#" and two
// hexadecimal digits. The same for every version written: a name left unescaped in a file of an old
// version reads back as another name (or as other objects) to every reader of today.
std::string EncodePdfName(std::string_view name);
// Decodes the "#" escapes of a name read from a file; a broken escape ends the name.
std::string DecodePdfName(std::string_view name);

// PDF text strings, the one reading and the one writing of every text a document holds (titles,
// document information, field names and values, annotation texts, file names). Reading: FE FF and
// UTF-16 big-endian, FF FE and UTF-16 little-endian, EF BB BF and UTF-8, else PDFDocEncoding. Writing:
// PDFDocEncoding when it holds every character as the byte of its own number (and the bytes do not
// begin like one of those marks), else FE FF and UTF-16 big-endian. Text is UTF-8.
std::string PdfTextStringToUnicode(std::string_view bytes);
std::string UnicodeToPdfTextString(std::string_view text);
// Escapes text for the body of a literal string; the result is in the 8-bit code page.
std::string EscapePdfLiteralUnicode(std::string_view text);

// The character that a PDFDocEncoding byte stands for; U+FFFD for the codes the encoding leaves
// undefined, U+0000 for 0.
char32_t PdfDocEncodingToChar(uint8_t byte);
// The PDFDocEncoding byte of a character; false when the encoding has none for it.
bool CharToPdfDocEncoding(char32_t ch, uint8_t& byte);

// The offset of the first occurrence of pattern at or after the stream's position, the stream then
// positioned there; -1 (stream at the end) when there is none. Patterns above 64 KiB are refused.
int64_t StreamSearch(TStream& stream, std::string_view pattern);
// The offset of the last occurrence that ends at or before the byte at the stream's position (the last
// byte when the position is at the end), the stream then positioned there; -1 when there is none.
int64_t StreamSearchBackward(TStream& stream, std::string_view pattern);

// The installed font that stands in for a missing one.
std::string GetFallbackFontName(bool fixedPitch);

// Text equality ignoring the case of ASCII letters, with a hash that agrees with it.
struct TCaseInsensitiveComparer {
  bool Equals(std::string_view left, std::string_view right) const;
  size_t GetHashCode(std::string_view value) const;
  bool operator()(std::string_view left, std::string_view right) const { return Equals(left, right); }
  size_t operator()(std::string_view value) const { return GetHashCode(value); }
};
