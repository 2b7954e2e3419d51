// ASCIIHex, ASCII85 and run-length codecs.
#include <array>
#include <cstdio>

#include "Common/Numbers.h"
#include "Libraries/PDF/Filters/CodecSupport.h"
#include "Libraries/PDF/Filters/StreamUtils.h"

using filters_detail::CheckDecodeLimit;

namespace {

constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Digit values of the hexadecimal alphabet; -1 for every other byte.
constexpr std::array<int8_t, 256> MakeHexValues() {
  std::array<int8_t, 256> values{};
  for (auto& v : values)
    v = -1;
  for (int c = '0'; c <= '9'; ++c)
    values[c] = int8_t(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    values[c] = int8_t(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    values[c] = int8_t(c - 'A' + 10);
  return values;
}
constexpr std::array<int8_t, 256> kHexValues = MakeHexValues();

bool IsHexWhiteSpace(uint8_t c) {
  return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// ASCII85 also skips the backspace character.
bool IsAscii85WhiteSpace(uint8_t c) {
  return c == 8 || IsHexWhiteSpace(c);
}

std::string HexByte(uint8_t c) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", unsigned(c));
  return text;
}

}  // namespace

// ASCIIHex

std::vector<uint8_t> ASCIIHexEncode(std::span<const uint8_t> source) {
  std::vector<uint8_t> out;
  out.reserve(source.size() * 2 + source.size() / 32 + 1);
  size_t onLine = 0;
  for (const uint8_t byte : source) {
    out.push_back(uint8_t(kLowerHexDigits[byte >> 4]));
    out.push_back(uint8_t(kLowerHexDigits[byte & 15]));
    if (++onLine == 32) {
      out.push_back('\n');
      onLine = 0;
    }
  }
  out.push_back('>');
  return out;
}

std::vector<uint8_t> ASCIIHexDecode(std::span<const uint8_t> source) {
  std::vector<uint8_t> out;
  out.reserve(source.size() / 2 + 1);
  int high = -1;  // the first digit of a pair, while its partner is awaited
  for (const uint8_t c : source) {
    if (IsHexWhiteSpace(c)) continue;
    if (c == '>') break;
    const int value = kHexValues[c];
    if (value < 0)
      throw Exception("Ungültiges Zeichen im hexadizimal kodierten String oder Stream: #" + IntToStr(c));
    if (high < 0) {
      high = value;
    } else {
      out.push_back(uint8_t(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(uint8_t(high * 16));
  return out;
}

// ASCII85

std::vector<uint8_t> ASCII85Encode(std::span<const uint8_t> source) {
  std::vector<uint8_t> out;
  out.reserve(source.size() / 4 * 5 + source.size() / 52 * 2 + 8);
  size_t lineLength = 0;
  for (size_t pos = 0; pos < source.size();) {
    const size_t n = std::min<size_t>(4, source.size() - pos);
    uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i)
      group = (group << 8) | (i < n ? source[pos + i] : 0);
    pos += n;
    if (n == 4 && group == 0) {
      out.push_back('z');
      continue;
    }
    char digits[5];
    for (int i = 4; i >= 0; --i) {
      digits[i] = char(group % 85 + 33);
      group /= 85;
    }
    out.insert(out.end(), digits, digits + n + 1);
    lineLength += 5;
    if (lineLength > 64 && pos < source.size()) {
      out.push_back('\r');
      out.push_back('\n');
      lineLength = 0;
    }
  }
  out.push_back('~');
  out.push_back('>');
  return out;
}

std::vector<uint8_t> ASCII85Decode(std::span<const uint8_t> source, size_t maxOutput) {
  std::vector<uint8_t> out;
  out.reserve(std::min(source.size() / 5 * 4 + 4, maxOutput));
  uint32_t digits[5];
  int count = 0;
  for (size_t pos = 0; pos < source.size(); ++pos) {
    const uint8_t c = source[pos];
    if (IsAscii85WhiteSpace(c)) continue;
    if (c == '~') {
      size_t next = pos + 1;
      while (next < source.size() && IsAscii85WhiteSpace(source[next]))
        ++next;
      // Data that end right after "~" report the "~" itself.
      const uint8_t marker = next < source.size() ? source[next] : c;
      if (marker != '>') RaiseAssertion("ASCII85 Decoder: Invalid EOF marker $" + HexByte(marker) + ".");
      break;
    }
    if (c == 'z') {
      if (count != 0) RaiseAssertion("Illegal character in ASCII85Decode: $" + HexByte(c));
      CheckDecodeLimit(out.size() + 4, maxOutput);
      out.insert(out.end(), 4, 0);
      continue;
    }
    if (c < '!' || c > 'u') continue;
    digits[count++] = c - '!';
    if (count == 5) {
      // Groups above 2^32 - 1 wrap, as 32-bit arithmetic does.
      uint32_t value = 0;
      for (const uint32_t d : digits)
        value = value * 85 + d;
      CheckDecodeLimit(out.size() + 4, maxOutput);
      out.push_back(uint8_t(value >> 24));
      out.push_back(uint8_t(value >> 16));
      out.push_back(uint8_t(value >> 8));
      out.push_back(uint8_t(value));
      count = 0;
    }
  }
  switch (count) {
    case 1:
      throw Exception("Illegal length in ASCII85Decode.");
    case 2: {
      const uint32_t v = digits[0] * 52200625u + digits[1] * 614125u;
      out.push_back(uint8_t((v >> 24) + ((v & 0xFFFFFF) != 0 ? 1 : 0)));
      break;
    }
    case 3: {
      const uint32_t v = digits[0] * 52200625u + digits[1] * 614125u + digits[2] * 7225u + 65535u;
      out.push_back(uint8_t(v >> 24));
      out.push_back(uint8_t(v >> 16));
      break;
    }
    case 4: {
      const uint32_t v = ((digits[0] * 85 + digits[1]) * 85 + digits[2]) * 85 * 85 + digits[3] * 85 + 84;
      out.push_back(uint8_t(v >> 24));
      out.push_back(uint8_t(v >> 16));
      out.push_back(uint8_t(v >> 8));
      break;
    }
    default:
      break;
  }
  CheckDecodeLimit(out.size(), maxOutput);
  return out;
}

// Run-length

std::vector<uint8_t> RunLengthEncode(std::span<const uint8_t> source) {
  std::vector<uint8_t> out;
  if (source.empty()) return out;
  out.reserve(source.size() + source.size() / 127 + 2);
  const size_t size = source.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t first = source[i];
    size_t run = 1;
    while (run < 127 && i + run < size && source[i + run] == first)
      ++run;
    if (run >= 2) {
      out.push_back(uint8_t(257 - run));
      out.push_back(first);
      i += run;
      continue;
    }
    // A literal ends before the next byte equal to its first byte, so that byte can start a run.
    size_t count = 1;
    while (count < 127 && i + count < size && source[i + count] != first)
      ++count;
    out.push_back(uint8_t(count - 1));
    out.insert(out.end(), source.begin() + i, source.begin() + i + count);
    i += count;
  }
  out.push_back(128);
  return out;
}

std::vector<uint8_t> RunLengthDecode(std::span<const uint8_t> source, size_t maxOutput) {
  std::vector<uint8_t> out;
  out.reserve(std::min(source.size() * 2, maxOutput));
  const size_t size = source.size();
  size_t pos = 0;
  while (pos < size) {
    const unsigned length = source[pos++];
    if (length == 128) break;
    if (length < 128) {
      const size_t count = length + 1;
      // A literal that the data cut short is skipped; its bytes are read as length bytes.
      if (size - pos < count) continue;
      CheckDecodeLimit(out.size() + count, maxOutput);
      out.insert(out.end(), source.begin() + pos, source.begin() + pos + count);
      pos += count;
    } else {
      if (pos >= size) break;
      const size_t count = 257 - length;
      CheckDecodeLimit(out.size() + count, maxOutput);
      out.insert(out.end(), count, source[pos++]);
    }
  }
  return out;
}
