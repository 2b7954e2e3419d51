// The limits an archival (PDF/A-1) file keeps on every value, in its objects as in the operands of its
// content, and what the bytes of a content stream break of them and of the syntax of content: hex
// strings of an odd count or with other characters than hex digits, numbers, strings, names, arrays and
// dictionaries beyond their limits, and words that are no operator of PDF 1.4.
//
// The scan reads the bytes once, front to back, and holds no more than the containers open at a time;
// the inline images it meets end where the content parser ends them (ContentUse.h parses the same
// bytes), so both read the same operators. Content that does not end well (a string or array left
// open) is the parser's to tell: the scan judges what it read.
#pragma once

#include <cstdint>
#include <span>

namespace pdfa_limits {

inline constexpr int64_t kMinInteger = -2147483648LL;
inline constexpr int64_t kMaxInteger = 2147483647LL;
inline constexpr double kMaxReal = 32767.0;
inline constexpr size_t kMaxStringBytes = 65535;
inline constexpr size_t kMaxNameBytes = 127;
inline constexpr int32_t kMaxArrayItems = 8191;
inline constexpr int32_t kMaxDictionaryEntries = 4095;
inline constexpr int32_t kMaxSaveDepth = 28;
inline constexpr int32_t kMaxColourants = 8;
inline constexpr int64_t kMaxCid = 65535;
inline constexpr int64_t kMaxIndirectObjects = 8388607;

}  // namespace pdfa_limits

// The white-space and delimiter bytes of PDF syntax (-1, no byte, is neither).
inline bool IsPdfWhiteByte(int c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
inline bool IsPdfDelimiterByte(int c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

// What a content stream breaks, as bits.
enum TContentSyntaxFault : uint16_t {
  csfHexOddDigits = 1,       // a hex string of an odd count of digits
  csfHexBadDigit = 2,        // a hex string with a character that is no hex digit nor white space
  csfIntegerBelow = 4,       // an integer below kMinInteger
  csfIntegerAbove = 8,       // an integer above kMaxInteger
  csfRealRange = 16,         // a real beyond plus or minus kMaxReal
  csfLongString = 32,        // a string of more than kMaxStringBytes bytes
  csfLongName = 64,          // a name of more than kMaxNameBytes bytes
  csfLongArray = 128,        // an array of more than kMaxArrayItems items
  csfLargeDictionary = 256,  // a dictionary of more than kMaxDictionaryEntries entries
  csfUnknownOperator = 512,  // a word that is no operator of PDF 1.4 (also between BX and EX)
  csfPostScript = 1024,      // the PS operator: PostScript for the printer
};

// The faults of the content's bytes, as TContentSyntaxFault bits; 0 when it keeps every rule.
uint16_t ContentSyntaxFaults(std::span<const uint8_t> content);

class TPdfStream;

// Whether an embedded CMap maps a code to a CID above pdfa_limits::kMaxCid (in its cidrange, cidchar or
// notdefrange sections). A CMap that cannot be decoded, or decodes to more than kMaxCMapBytes and 64
// bytes for each it holds, counts as one that does: what was not read is not known to keep the limit.
inline constexpr int64_t kMaxCMapBytes = 16 << 20;
bool CMapCidsBeyondLimit(TPdfStream& cmap);
