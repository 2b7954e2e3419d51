#include "Libraries/PDF/Objects/PdfUtils.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/KV_Utils.h"

using namespace std::chrono;

namespace {

std::atomic<TPdfClockSource> clockSource{nullptr};

// Searches read the stream in blocks of this size; a forward pattern may not be longer.
constexpr size_t kSearchBlock = 65536;

// Local time of a UTC instant, with its offset in tm_gmtoff.
std::optional<std::tm> ToLocal(TPdfDateTime utc) {
  const time_t when = utc.time_since_epoch().count();
  std::tm local{};
  if (!localtime_r(&when, &local)) return std::nullopt;
  return local;
}

// A local wall-clock time taken to UTC under the zone's rules for that date.
TPdfDateTime LocalToUtc(sys_seconds naive) {
  const sys_days day = floor<days>(naive);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{naive - day};
  std::tm local{};
  local.tm_year = int(ymd.year()) - 1900;
  local.tm_mon = int(unsigned(ymd.month())) - 1;
  local.tm_mday = int(unsigned(ymd.day()));
  local.tm_hour = int(time.hours().count());
  local.tm_min = int(time.minutes().count());
  local.tm_sec = int(time.seconds().count());
  local.tm_isdst = -1;
  return TPdfDateTime{seconds{mktime(&local)}};
}

// Characters [first, first + count) of the text (1-based, clipped at the end) as an integer.
std::optional<int64_t> Field(std::string_view text, size_t first, size_t count) {
  if (first - 1 >= text.size()) return std::nullopt;
  return ParseInt(text.substr(first - 1, count));
}

// Reads as much as the stream gives, up to count bytes.
size_t ReadUpTo(TStream& stream, char* buffer, size_t count) {
  size_t total = 0;
  while (total < count) {
    const int64_t got = stream.Read(buffer + total, int64_t(count - total));
    if (got <= 0) break;
    total += size_t(got);
  }
  return total;
}

}  // namespace

void SetPdfClockSource(TPdfClockSource source) {
  clockSource.store(source);
}

TPdfDateTime PdfNow() {
  if (const TPdfClockSource source = clockSource.load()) return source();
  return floor<seconds>(system_clock::now());
}

std::string DateTimeToPdfDate(TPdfDateTime utc) {
  const std::optional<std::tm> local = ToLocal(utc);
  if (!local) return "D:19700101000000Z";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "D:%04d%02d%02d%02d%02d%02d", local->tm_year + 1900, local->tm_mon + 1,
                local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
  std::string text = buffer;
  const long offset = local->tm_gmtoff;
  if (offset == 0) return text + "Z";
  const long magnitude = offset < 0 ? -offset : offset;
  std::snprintf(buffer, sizeof buffer, "%c%02ld'%02ld'", offset < 0 ? '-' : '+', magnitude / 3600,
                (magnitude % 3600) / 60);
  return text + buffer;
}

TPdfDateTime PdfDateToDateTime(std::string_view input) {
  std::string s(input);
  if (s.size() > 1 && IsDigitChar(uint8_t(s[0]))) s = "D:" + s;
  if (!(s.size() > 2 && (s[0] == 'D' || s[0] == 'd') && s[1] == ':')) return PdfNow();

  const int64_t year = Field(s, 3, 4).value_or(-1);
  const int64_t month = s.size() >= 8 ? Field(s, 7, 2).value_or(-1) : 1;
  const int64_t day = s.size() >= 10 ? Field(s, 9, 2).value_or(-1) : 1;
  // The year is tested as a 16-bit unsigned value, so an unreadable year (-1) still passes here and
  // then names no existing date.
  if (uint16_t(year) == 0 || month < 1 || month > 12 || day < 1 || day > 31) return PdfNow();

  sys_seconds naive;
  const year_month_day date{std::chrono::year(int(year)), std::chrono::month(unsigned(month)),
                            std::chrono::day(unsigned(day))};
  if (year >= 1 && year <= 9999 && date.ok()) {
    naive = sys_days(date);
  } else {
    // A date that does not exist stands for today.
    const std::optional<std::tm> today = ToLocal(PdfNow());
    if (!today) return PdfNow();
    naive = sys_days(year_month_day{std::chrono::year(today->tm_year + 1900),
                                    std::chrono::month(unsigned(today->tm_mon + 1)),
                                    std::chrono::day(unsigned(today->tm_mday))});
  }

  const int64_t hour = s.size() >= 12 ? Field(s, 11, 2).value_or(-1) : 0;
  const int64_t minute = s.size() >= 14 ? Field(s, 13, 2).value_or(-1) : 0;
  const int64_t second = s.size() >= 16 ? Field(s, 15, 2).value_or(-1) : 0;
  if (hour < 0 || minute < 0 || second < 0) return PdfNow();
  if (hour < 24 && minute < 60 && second < 60) naive += hours(hour) + minutes(minute) + seconds(second);

  const char zone = s.size() > 16 ? s[16] : 0;
  if (zone == 'Z') return naive;
  if (zone != '+' && zone != '-') return LocalToUtc(naive);

  // +HH'mm' as written by most producers; the closing apostrophe, the apostrophe after the hours and
  // the minutes themselves are optional (writers differ), so every form keeps its full offset.
  int64_t offsetHours = s.size() >= 19 ? Field(s, 18, 2).value_or(0) : 0;
  size_t minutePos = 20;
  if (minutePos <= s.size() && s[minutePos - 1] == '\'') ++minutePos;
  int64_t offsetMinutes = s.size() >= minutePos + 1 ? Field(s, minutePos, 2).value_or(0) : 0;
  if (offsetHours < 0 || offsetHours > 23) offsetHours = 0;
  if (offsetMinutes < 0 || offsetMinutes > 59) offsetMinutes = 0;
  const seconds offset = hours(offsetHours) + minutes(offsetMinutes);
  return zone == '+' ? naive - offset : naive + offset;
}

int HexDigitValue(char32_t ch) {
  if (ch >= '0' && ch <= '9') return int(ch - '0');
  if (ch >= 'A' && ch <= 'F') return int(ch - 'A' + 10);
  if (ch >= 'a' && ch <= 'f') return int(ch - 'a' + 10);
  return -1;
}

bool IsPdfDelimiter(char32_t ch) {
  switch (ch) {
    case 0:
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

std::string EncodePdfName(std::string_view name) {
  const auto needsEscape = [](uint8_t b) { return b < 0x21 || b > 0x7E || b == '#' || IsPdfDelimiter(b); };
  if (std::none_of(name.begin(), name.end(), [&](char c) { return needsEscape(uint8_t(c)); }))
    return std::string(name);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size() + 8);
  for (char c : name) {
    const uint8_t b = uint8_t(c);
    if (needsEscape(b)) {
      out += '#';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodePdfName(std::string_view name) {
  if (name.find('#') == std::string_view::npos) return std::string(name);
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '#') {
      out += name[i];
      continue;
    }
    if (i + 2 >= name.size()) break;
    const int high = HexDigitValue(uint8_t(name[i + 1]));
    const int low = HexDigitValue(uint8_t(name[i + 2]));
    if (high < 0 || low < 0) break;
    out += char(high * 16 + low);
    i += 2;
  }
  return out;
}

namespace {

constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace

std::string PdfTextStringToUnicode(std::string_view bytes) {
  const bool bigEndian = bytes.starts_with(kUtf16BigEndianMark);
  if (bigEndian || bytes.starts_with(kUtf16LittleEndianMark)) {
    // A byte left over after the last whole code unit is a broken writer's: it stands for no character.
    const std::string_view rest = bytes.substr(2, (bytes.size() - 2) & ~size_t(1));
    std::u16string units;
    units.reserve(rest.size() / 2);
    for (size_t i = 0; i < rest.size(); i += 2) {
      const uint8_t a = uint8_t(rest[i]), b = uint8_t(rest[i + 1]);
      units += bigEndian ? char16_t((a << 8) | b) : char16_t((b << 8) | a);
    }
    return Utf16ToUtf8(units);
  }
  if (bytes.starts_with(kUtf8Mark)) return ToValidUtf8(bytes.substr(kUtf8Mark.size()));
  std::string text;
  text.reserve(bytes.size());
  for (const char byte : bytes)
    AppendUtf8(text, PdfDocEncodingToChar(uint8_t(byte)));
  return text;
}

std::string UnicodeToPdfTextString(std::string_view text) {
  // PDFDocEncoding where it holds every character as the byte of the character's own number (Latin-1
  // less the codes the encoding gives other characters or none), else UTF-16 with its mark: every reader
  // reads both, and none can take a byte from 80 to A0 for anything but what the encoding says.
  std::string bytes;
  bytes.reserve(text.size());
  bool fits = true;
  for (size_t pos = 0; pos < text.size() && fits;) {
    const char32_t ch = NextUtf8Char(text, pos);
    fits = ch <= 0xFF && PdfDocEncodingToChar(uint8_t(ch)) == ch;
    bytes += char(ch);
  }
  // Text that begins like a byte-order mark ("\u00FE\u00FF...") would read back as another encoding.
  const bool readsAsMark = bytes.starts_with(kUtf16BigEndianMark) || bytes.starts_with(kUtf16LittleEndianMark) ||
                           bytes.starts_with(kUtf8Mark);
  if (fits && !readsAsMark) return bytes;
  std::string out(kUtf16BigEndianMark);
  for (char16_t unit : Utf8ToUtf16(text)) {
    out += char(unit >> 8);
    out += char(unit & 0xFF);
  }
  return out;
}

std::string EscapePdfLiteralUnicode(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const char32_t ch = NextUtf8Char(text, pos);
    if (ch < 128) {
      // The escapes of plain bytes; characters from 128 on are left for the code page.
      const char byte = char(ch);
      escaped += EscapePdfLiteral(std::string_view(&byte, 1));
    } else {
      AppendUtf8(escaped, ch);
    }
  }
  return Utf8ToCodePage(escaped);
}

namespace {

constexpr char32_t kPdfDocUndefined = 0xFFFD;
// 0x18..0x1F: spacing diacritics.
constexpr char32_t kPdfDocDiacritics[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// 0x80..0xA0: typographic characters and the euro sign; 0x9F is undefined.
constexpr char32_t kPdfDocHighRange[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A,           0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02,           0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, kPdfDocUndefined, 0x20AC};

}  // namespace

char32_t PdfDocEncodingToChar(uint8_t byte) {
  if (byte == 0 || byte == 0x09 || byte == 0x0A || byte == 0x0D) return byte;
  if (byte < 0x18) return kPdfDocUndefined;
  if (byte < 0x20) return kPdfDocDiacritics[byte - 0x18];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kPdfDocUndefined;
  if (byte <= 0xA0) return kPdfDocHighRange[byte - 0x80];
  if (byte == 0xAD) return kPdfDocUndefined;
  return byte;  // the rest is Latin-1
}

bool CharToPdfDocEncoding(char32_t ch, uint8_t& byte) {
  if (ch == kPdfDocUndefined) return false;
  if (ch <= 0xFF && PdfDocEncodingToChar(uint8_t(ch)) == ch) {
    byte = uint8_t(ch);
    return true;
  }
  for (size_t i = 0; i < std::size(kPdfDocDiacritics); ++i)
    if (kPdfDocDiacritics[i] == ch) {
      byte = uint8_t(0x18 + i);
      return true;
    }
  for (size_t i = 0; i < std::size(kPdfDocHighRange); ++i)
    if (kPdfDocHighRange[i] == ch) {
      byte = uint8_t(0x80 + i);
      return true;
    }
  return false;
}

int64_t StreamSearch(TStream& stream, std::string_view pattern) {
  KV_ASSERT_MSG(pattern.size() <= kSearchBlock, "buffer to small");
  if (pattern.empty()) return -1;
  const std::boyer_moore_searcher searcher(pattern.begin(), pattern.end());
  // Most searches end near where they start (a header at the first byte): the first block is small and
  // the blocks grow up to the full size.
  std::vector<char> block;
  size_t blockSize = std::max<size_t>(1024, pattern.size());
  int64_t blockStart = stream.Position();
  for (;;) {
    block.resize(blockSize);
    blockSize = std::min(blockSize * 4, kSearchBlock);
    const size_t got = ReadUpTo(stream, block.data(), block.size());
    const auto end = block.begin() + ptrdiff_t(got);
    const auto match = searcher(block.begin(), end).first;
    if (match != end) {
      const int64_t offset = blockStart + (match - block.begin());
      stream.SetPosition(offset);
      return offset;
    }
    if (got < block.size()) return -1;
    // Step back so that a match across the block boundary is seen whole in the next block.
    blockStart += int64_t(got - (pattern.size() - 1));
    stream.SetPosition(blockStart);
  }
}

int64_t StreamSearchBackward(TStream& stream, std::string_view pattern) {
  const int64_t size = stream.GetSize();
  const int64_t start = stream.Position();
  const auto length = int64_t(pattern.size());
  if (size <= 0 || length == 0) return -1;
  const int64_t fullBlock = std::max<int64_t>(int64_t(kSearchBlock), 2 * length);
  // As forwards: the blocks start small ("startxref" stands in the last bytes) and grow.
  int64_t blockSize = std::max<int64_t>(1024, 2 * length);
  // The match may end with the byte at the position, or with the last byte at the end of the data.
  int64_t end = (start >= size || start < 0) ? size : start + 1;
  std::vector<char> block;
  while (end >= length) {
    const int64_t first = std::max<int64_t>(0, end - blockSize);
    blockSize = std::min(blockSize * 4, fullBlock);
    block.resize(size_t(end - first));
    stream.SetPosition(first);
    block.resize(ReadUpTo(stream, block.data(), block.size()));
    const auto match = std::find_end(block.begin(), block.end(), pattern.begin(), pattern.end());
    if (match != block.end()) {
      const int64_t offset = first + (match - block.begin());
      stream.SetPosition(offset);
      return offset;
    }
    if (first == 0) break;
    end = first + length - 1;
  }
  stream.SetPosition(start);
  return -1;
}

std::string GetFallbackFontName(bool fixedPitch) {
  return fixedPitch ? "Courier New" : "Arial";
}

bool TCaseInsensitiveComparer::Equals(std::string_view left, std::string_view right) const {
  if (left.empty() || right.empty()) return left.empty() && right.empty();
  return SameTextAscii(left, right);
}

size_t TCaseInsensitiveComparer::GetHashCode(std::string_view value) const {
  if (value.empty()) return 0;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the upper-cased bytes
  for (char c : value) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    hash = (hash ^ uint8_t(c)) * 1099511628211ull;
  }
  return size_t(hash);
}
