/*
 * Converts between UTF-8, UTF-16 and the code page one character at a time, with char32_t as the
 * form in between. Text is decoded by NextUtf8Char and characters are encoded by AppendUtf8; both
 * turn what they cannot accept into U+FFFD instead of failing. NextUtf8Char moves pos by at least
 * one byte on every call, which is what ends the loops that have no increment of their own.
 */
#include "Common/TextEncoding.h"

namespace {

// Characters of the bytes 0x80..0x9F; the undefined ones map to themselves.
constexpr char16_t kHighControls[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char32_t CodePageToChar(uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

// Characters that share their number with their byte skip the table; the others are searched for,
// so U+20AC at index 0 gives 0x80. U+0080 is not in the table and gives false, with byte left
// untouched.
bool CharToCodePage(char32_t ch, uint8_t& byte) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
    byte = uint8_t(ch);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == ch) {
      byte = uint8_t(0x80 + i);
      return true;
    }
  }
  return false;
}

void AppendUtf8(std::string& out, char32_t ch) {
  // Surrogates and numbers past U+10FFFF have no UTF-8 form.
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
  if (ch < 0x80) {
    out += char(ch);
  } else if (ch < 0x800) {
    // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    out += char(0xC0 | (ch >> 6));
    out += char(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += char(0xE0 | (ch >> 12));
    out += char(0x80 | ((ch >> 6) & 0x3F));
    out += char(0x80 | (ch & 0x3F));
  } else {
    out += char(0xF0 | (ch >> 18));
    out += char(0x80 | ((ch >> 12) & 0x3F));
    out += char(0x80 | ((ch >> 6) & 0x3F));
    out += char(0x80 | (ch & 0x3F));
  }
}

// The caller must make sure that pos < s.size(); the first byte is read unchecked.
char32_t NextUtf8Char(std::string_view s, size_t& pos) {
  const auto b0 = uint8_t(s[pos]);
  int extra = 0;
  char32_t ch = 0;
  // The smallest value that needs this many bytes; anything below it is an overlong form, such as
  // C0 80 for U+0000.
  char32_t min = 0;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, ch = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, ch = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, ch = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // The last byte needed is at pos + extra, so a character cut off by the end of the text stops
  // here, before any read past it.
  if (pos + extra >= s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto b = uint8_t(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: C3
      // 41 gives U+FFFD, then 'A'.
      ++pos;
      return 0xFFFD;
    }
    ch = (ch << 6) | (b & 0x3F);
  }
  pos += extra + 1;
  if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0xFFFD;
  return ch;
}

namespace {
// Decodes one character; false when the bytes at pos are not a well-formed one (pos then moves by one).
bool NextWellFormedChar(std::string_view bytes, size_t& pos, char32_t& ch) {
  const size_t start = pos;
  ch = NextUtf8Char(bytes, pos);
  // U+FFFD stands for a malformed byte unless the text spells it (EF BF BD).
  return ch != 0xFFFD || (pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD");
}
}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  char32_t ch;
  for (size_t pos = 0; pos < bytes.size();)
    if (!NextWellFormedChar(bytes, pos, ch)) return false;
  return true;
}

std::string ToValidUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  char32_t ch;
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    if (NextWellFormedChar(bytes, pos, ch))
      out.append(bytes.substr(start, pos - start));
    else
      AppendUtf8(out, 0xFFFD);
  }
  return out;
}

std::string CodePageToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes)
    AppendUtf8(out, CodePageToChar(uint8_t(c)));
  return out;
}

// *lossless is only ever cleared, so the caller sets it to true first.
std::string Utf8ToCodePage(std::string_view utf8, bool* lossless) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    uint8_t byte = 0;
    // Malformed input arrives here as U+FFFD, which has no code-page byte, and so counts as a loss
    // too.
    if (CharToCodePage(NextUtf8Char(utf8, pos), byte)) {
      out += char(byte);
    } else {
      out += '?';
      if (lossless) *lossless = false;
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    const char32_t ch = NextUtf8Char(utf8, pos);
    // U+1F600 leaves 0xF600 after the subtraction; its upper ten bits give D83D, its lower ten
    // DE00.
    if (ch >= 0x10000) {
      out += char16_t(0xD800 + ((ch - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((ch - 0x10000) & 0x3FF));
    } else {
      out += char16_t(ch);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t ch = utf16[i];
    // A surrogate without its partner fails this test and is made U+FFFD by AppendUtf8.
    if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      ch = 0x10000 + ((ch - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, ch);
  }
  return out;
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z and stay as they are.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
