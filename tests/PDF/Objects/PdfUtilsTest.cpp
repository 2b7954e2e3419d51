/*
 * Pins down the text-level helpers of the PDF library: string bodies, name escapes, text strings,
 * dates, keyword search in streams and small lookups. Tables of inputs are run against exact
 * results, and where a writer has a matching reader the output is read back too, so the two have
 * to change together. Date results depend on the process time zone and on the clock behind the
 * current time, which guard objects set for one scope. The search tests reuse one stream, so a
 * call starts where earlier lines left its position.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/KV_Utils.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "support/TestSupport.h"

using namespace std::chrono;

namespace {

// Sets the process time zone (TZ) for the life of the object.
bool ZoneInstalled(const std::string& zone) {
  // UTC is answered without a look at the disk, so its cases run even on a machine that has no
  // zone files.
  return zone == "UTC" || MachineHasFile("/usr/share/zoneinfo/" + zone);
}

TPdfDateTime At(int64_t unixSeconds) {
  return TPdfDateTime{seconds{unixSeconds}};
}

// A fixed "now" for the parser's fallbacks: 2030-05-06 07:08:09 UTC.
TPdfDateTime FixedNow() {
  return At(1904281689);
}

// Makes FixedNow the parser's source of the current time for one scope. The destructor sets the
// source to null instead of restoring a former one, so an inner instance would end the effect of
// an outer one.
class TFixedClock {
 public:
  TFixedClock() { SetPdfClockSource(&FixedNow); }
  ~TFixedClock() { SetPdfClockSource(nullptr); }
};

}  // namespace

TEST(PdfUtilsTest, HexConversions) {
  EXPECT_EQ(BinToHexAnsi(std::string_view("\x00\xFF\x4a", 3)), "00FF4A");
  EXPECT_EQ(HexToBin("4a4B"), "\x4A\x4B");
  EXPECT_EQ(HexToBin("4G"), "\x40");  // a non-digit counts as 0
  EXPECT_EQ(HexToBin("<>"), "");
  EXPECT_THROW(HexToBin("414"), EAssertionFailed);
  try {
    HexToBin("414");
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Hexstring must be a multiple of two"), std::string::npos);
  }
  EXPECT_EQ(HexStringToBin("C4"), "\xC4");
  EXPECT_EQ(UnicodeToByteString("A\xE2\x82\xAC"), "A\xAC");  // U+20AC keeps its low byte
}

TEST(PdfUtilsTest, LiteralStringBodies) {
  struct Case {
    std::string body, bytes;
  };
  // An octal escape takes three digits at most: \1234 is octal 123, which is 0x53, followed by the
  // character 4. The expected bytes are split into two literals there because a C++ hex escape
  // would swallow the next digit.
  const Case unescape[] = {
      {"\\(", "("},
      {"\\)", ")"},
      {"\\101", "A"},
      {"\\9", "\x09"},
      {"\\1234",
       "\x53"
       "4"},
      {"a\r\nb\\n", "a\nb\n"},  // with a backslash in the body, CR LF becomes LF
      {"a\r\nb", "a\r\nb"},     // without one the body stays as it is
      {"x\\\r\ny", "xy"},       // line continuation
      {"x\\\ny", "xy"},
      {"\\q\\", "q"},  // unknown escape keeps the byte; a trailing backslash is dropped
      {"\\\\\\t\\b\\f\\r", "\\\t\b\f\r"},
  };
  for (const Case& c : unescape)
    EXPECT_EQ(UnescapePdfLiteral(c.body), c.bytes) << c.body;

  EXPECT_EQ(EscapePdfLiteral("()\\"), "\\(\\)\\\\");
  EXPECT_EQ(EscapePdfLiteral("\r\x01\xE4z"), "\\r\\001\\344z");
  EXPECT_EQ(EscapePdfLiteral("\r\x01\xE4z", false), "\\r\\001\xE4z");  // page content keeps high bytes
  // Holds each byte value once, so the round trips below cover control bytes, both parentheses,
  // the backslash and the high half.
  const std::string all = [] {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
      bytes += char(i);
    return bytes;
  }();
  EXPECT_EQ(UnescapePdfLiteral(EscapePdfLiteral(all)), all);
  EXPECT_EQ(UnescapePdfLiteral(EscapePdfLiteral(all, false)), all);

  // Characters outside the code page are not turned into control bytes by their low byte.
  EXPECT_EQ(EscapePdfLiteralUnicode("(a)\x01\xC3\xA4"), "\\(a\\)\\001\xE4");
  EXPECT_EQ(EscapePdfLiteralUnicode("\xC4\x81"), "?");  // U+0101 is not in the code page
}

TEST(PdfUtilsTest, NameEscapingRoundTrips) {
  EXPECT_EQ(EncodePdfName("A B"), "A#20B");
  EXPECT_EQ(EncodePdfName("Plain"), "Plain");
  // "#" and bytes outside printable ASCII are escaped, so the name reads back as it was.
  EXPECT_EQ(EncodePdfName("A#B"), "A#23B");
  EXPECT_EQ(EncodePdfName("\xE2\x82\xAC"), "#E2#82#AC");
  EXPECT_EQ(EncodePdfName("a/(b)"), "a#2F#28b#29");

  EXPECT_EQ(DecodePdfName("A#20B"), "A B");
  // A broken escape ends the name: the text before the # is kept and the rest is dropped, so even
  // the B of A#ZZB is lost.
  EXPECT_EQ(DecodePdfName("A#2"), "A");
  EXPECT_EQ(DecodePdfName("A#ZZB"), "A");

  for (std::string name : {"A#B",
                           "Stra\xC3\x9F"
                           "e \xE2\x82\xAC",
                           "x\x01y\x7F", "#", "%{}[]<>"})
    EXPECT_EQ(DecodePdfName(EncodePdfName(name)), name);
}

// A leading FE FF, FF FE or EF BB BF selects big-endian UTF-16, little-endian UTF-16 or UTF-8.
// Without a whole mark the bytes go one by one through PDFDocEncoding, where 0x80 is a bullet and
// 0xA0 the euro sign; bytes with no character there, such as 0x7F, become U+FFFD.
TEST(PdfUtilsTest, TextStringsReadByTheirMarkElsePdfDocEncoding) {
  struct TCase {
    std::string Bytes;
    std::u32string Expected;
  } cases[] = {
      {std::string("\xFE\xFF\x00\x41", 4), U"A"},
      {std::string("\xFF\xFE\x41\x00", 4), U"A"},
      // A dangling byte after the last code unit is dropped, as other readers do.
      {std::string("\xFE\xFF\x00", 3), U""},
      {std::string("\xFE\xFF\x00\x4F\x00\x4B\x41", 7), U"OK"},
      {std::string("\xFF\xFE\x4F\x00\x4B\x00\x41", 7), U"OK"},
      {"\xFE\xFF", U""},  // an empty UTF-16 string, as every reader takes it
      {"\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
       "e",
       U"Gr\u00FC\u00DFe"},
      {"\xEF\xBB\xBF\xFFx", U"\uFFFDx"},
      {"\x80\x81\x84\x83\x93\x94\xA0", U"\u2022\u2020\u2014\u2026\uFB01\uFB02\u20AC"},
      {"\x7F\x18\x9F\xAD\xE9\x01", U"\uFFFD\u02D8\uFFFD\uFFFD\u00E9\uFFFD"},
      {std::string("a\x00", 2), std::u32string(U"a\0", 2)},
      {"\xFE", U"\u00FE"},
  };
  for (const TCase& c : cases) {
    std::string expected;
    for (char32_t ch : c.Expected)
      AppendUtf8(expected, ch);
    EXPECT_EQ(PdfTextStringToUnicode(c.Bytes), expected) << BinToHexAnsi(c.Bytes);
  }
}

TEST(PdfUtilsTest, TextStringsWrittenInLatinPdfDocEncodingElseUtf16) {
  // Single bytes must read back as the same text. A no-break space as byte 0xA0 would return as a
  // euro sign, so it goes out as UTF-16. A character beyond U+FFFF needs a surrogate pair: U+1F600
  // less 0x10000 is 0xF600, whose upper and lower ten bits give D83D and DE00.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"\xC3\xA4", "\xE4"},
      {"\xE2\x82\xAC", "\xFE\xFF\x20\xAC"},
      {"\xE2\x80\xA2\xC2\xAD", std::string("\xFE\xFF\x20\x22\x00\xAD", 6)},  // bullet, soft hyphen
      {"a\xC2\xA0"
       "b",
       std::string("\xFE\xFF\x00\x61\x00\xA0\x00\x62", 8)},  // no-break space
      {"\xC2\x80", std::string("\xFE\xFF\x00\x80", 4)},
      {"\xF0\x9F\x98\x80", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)},
      {"\xC3\xBE\xC3\xBF", std::string("\xFE\xFF\x00\xFE\x00\xFF", 6)},  // would read as a mark
      {"\xC3\xAF\xC2\xBB\xC2\xBFx", std::string("\xFE\xFF\x00\xEF\x00\xBB\x00\xBF\x00x", 10)},
      {"", ""},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(UnicodeToPdfTextString(text), bytes) << text;
    EXPECT_EQ(PdfTextStringToUnicode(bytes), text) << text;
  }
}

TEST(PdfUtilsTest, PdfDateWrittenInEachZone) {
  // Expected texts computed once with Python's zoneinfo.
  struct Case {
    const char* zone;
    int64_t utc;
    const char* text;
  };
  // 1709303400 is 14:30 UTC on 1 March 2024, so Berlin writes 15:30 with +01'00'. 1711848600 falls
  // half an hour after Berlin's change to summer time and so has +02'00'. 1730615400 lies in the
  // hour that New York passes through twice in autumn, where the offset alone tells the second
  // 01:30 from the first.
  const Case cases[] = {
      {"UTC", 1709303400, "D:20240301143000Z"},
      {"Europe/Berlin", 1709303400, "D:20240301153000+01'00'"},
      {"Europe/Berlin", 1721087999, "D:20240716015959+02'00'"},
      {"Europe/Berlin", 946681200, "D:20000101000000+01'00'"},
      {"Europe/Berlin", 1711848600, "D:20240331033000+02'00'"},
      {"America/New_York", 1709303400, "D:20240301093000-05'00'"},
      {"America/New_York", 1711848600, "D:20240330213000-04'00'"},
      {"America/New_York", 1730615400, "D:20241103013000-05'00'"},
      {"Asia/Kolkata", 1709303400, "D:20240301200000+05'30'"},
      {"America/St_Johns", 1709303400, "D:20240301110000-03'30'"},
      {"America/St_Johns", 1721087999, "D:20240715212959-02'30'"},
      {"Australia/Adelaide", 1709303400, "D:20240302010000+10'30'"},
      {"Australia/Adelaide", 1721087999, "D:20240716092959+09'30'"},
      {"Pacific/Chatham", 1709303400, "D:20240302041500+13'45'"},
      {"Pacific/Chatham", 1721087999, "D:20240716124459+12'45'"},
      {"Asia/Kathmandu", 946681200, "D:20000101044500+05'45'"},
  };
  for (const Case& c : cases) {
    if (!ZoneInstalled(c.zone)) continue;
    TScopedTimeZone zone(c.zone);
    EXPECT_EQ(DateTimeToPdfDate(At(c.utc)), c.text) << c.zone;
    // Read back, the text names the same instant.
    EXPECT_EQ(PdfDateToDateTime(c.text), At(c.utc)) << c.zone;
  }
}

TEST(PdfUtilsTest, PdfDateWithoutZoneIsLocalTime) {
  struct Case {
    const char* zone;
    const char* text;
    int64_t utc;
  };
  // Noon in Berlin on 1 March is 11:00 UTC, so its value is 3600 less than the UTC row; Chatham,
  // 13 hours 45 minutes ahead, is 49500 less.
  const Case cases[] = {
      {"UTC", "D:20240301120000", 1709294400},
      {"Europe/Berlin", "D:20240301120000", 1709290800},
      {"Europe/Berlin", "D:20240715081530", 1721024130},
      {"America/New_York", "D:20240715081530", 1721045730},
      {"Asia/Kolkata", "D:20240301120000", 1709274600},
      {"America/St_Johns", "D:20240715081530", 1721040330},
      {"Pacific/Chatham", "D:20240301120000", 1709244900},
  };
  for (const Case& c : cases) {
    if (!ZoneInstalled(c.zone)) continue;
    TScopedTimeZone zone(c.zone);
    EXPECT_EQ(PdfDateToDateTime(c.text), At(c.utc)) << c.zone;
    EXPECT_EQ(PdfDateToDateTime(c.text + 2), At(c.utc)) << "without D: in " << c.zone;
  }
}

TEST(PdfUtilsTest, PdfDateForms) {
  TScopedTimeZone zone("UTC");
  // The fallback rows compare against FixedNow; with the real clock their result would change from
  // run to run. The zone is fixed as well, since texts without an offset are read as local time.
  TFixedClock clock;
  const TPdfDateTime march1Noon = sys_days{2024y / March / 1} + 12h;
  struct Case {
    const char* text;
    TPdfDateTime utc;
  };
  // An offset is local time minus UTC, so it is subtracted: noon at +02'00' is 10:00 UTC, noon at
  // -05'30' is 17:30 UTC.
  const Case cases[] = {
      {"D:2024", sys_days{2024y / January / 1}},
      {"D:20240301120000Z", march1Noon},
      {"D:20240301120000Z00'00'", march1Noon},
      {"D:20240301120000+02'00'", march1Noon - 2h},
      {"D:20240301120000-05'30'", march1Noon + 5h + 30min},
      // Writers differ in the apostrophes; every form keeps its full offset.
      {"D:20240301120000+05'30", march1Noon - 5h - 30min},
      {"D:20240301120000+0530", march1Noon - 5h - 30min},
      {"D:20240301120000+02", march1Noon - 2h},
      {"d:20240301", sys_days{2024y / March / 1}},
      // Not a date: the current time.
      {"", FixedNow()},
      {"D:0000", FixedNow()},
      {"D:20241301", FixedNow()},
      {"hello", FixedNow()},
      {"D:2024030112xx00", FixedNow()},
      // A date that does not exist stands for today at midnight.
      {"D:20240230", sys_days{2030y / May / 6}},
      // An hour out of range is left out.
      {"D:2024030125", sys_days{2024y / March / 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PdfDateToDateTime(c.text), c.utc) << c.text;
}

TEST(PdfUtilsTest, LocalDisplayText) {
  EXPECT_EQ(DateTimeToLocalString(kNullDateTime), "--");
  {
    TScopedTimeZone zone("UTC");
    const std::string text = DateTimeToLocalString(At(1709303400));
    EXPECT_EQ(text.find("UTC"), std::string::npos) << text;
    EXPECT_NE(text.find("14:30:00"), std::string::npos) << text;
  }
  if (ZoneInstalled("Asia/Kolkata")) {
    TScopedTimeZone zone("Asia/Kolkata");
    const std::string text = DateTimeToLocalString(At(1709303400));
    EXPECT_NE(text.find("20:00:00"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" UTC+5h")) << text;
  }
  if (ZoneInstalled("America/St_Johns")) {
    TScopedTimeZone zone("America/St_Johns");
    const std::string text = DateTimeToLocalString(At(1709303400));
    EXPECT_TRUE(text.ends_with(" UTC-3h") || text.ends_with(" UTC-2h")) << text;
  }
}

TEST(PdfUtilsTest, StreamSearchForward) {
  std::string data(200000, 'x');
  // The nine letters take bytes 65530 to 65538, across the block border at 65536, so a search that
  // looked at each block by itself would miss them.
  data.replace(65530, 12, "startxref123");  // straddles the first 64 KiB block
  data.replace(150000, 12, "startxref456");
  TMemoryStream stream(data);
  EXPECT_EQ(StreamSearch(stream, "startxref"), 65530);
  EXPECT_EQ(stream.Position(), 65530);
  // A hit leaves the position on its first byte, and the search begins at the position, so without
  // this step the same match would be found again.
  stream.SetPosition(65531);
  EXPECT_EQ(StreamSearch(stream, "startxref"), 150000);
  stream.SetPosition(150001);
  EXPECT_EQ(StreamSearch(stream, "startxref"), -1);
  // After a miss the position is at the end of the data, so a caller that still needs the old one
  // has to save it.
  EXPECT_EQ(stream.Position(), int64_t(data.size()));
  EXPECT_THROW(StreamSearch(stream, std::string(65537, 'a')), EAssertionFailed);
}

TEST(PdfUtilsTest, StreamSearchBackward) {
  std::string data(150000, ' ');
  data.replace(0, 5, "%%EOF");
  data.replace(70000, 5, "%%EOF");
  data.replace(149990, 5, "%%EOF");
  TMemoryStream stream(data);
  stream.Seek(0, TSeekOrigin::End);
  EXPECT_EQ(StreamSearchBackward(stream, "%%EOF"), 149990);
  EXPECT_EQ(stream.Position(), 149990);
  // A match may end with the byte at the position, not after it.
  stream.SetPosition(149993);
  // The marker at 149990 ends with byte 149994, beyond 149993, so the earlier one is returned.
  EXPECT_EQ(StreamSearchBackward(stream, "%%EOF"), 70000);
  stream.SetPosition(69999);
  EXPECT_EQ(StreamSearchBackward(stream, "%%EOF"), 0);  // a match at the very start is found too
  TMemoryStream empty;
  EXPECT_EQ(StreamSearchBackward(empty, "%%EOF"), -1);
  stream.SetPosition(3);
  EXPECT_EQ(StreamSearchBackward(stream, "%%EOF"), -1);
  // Unlike the forward search, a miss leaves the position where it was.
  EXPECT_EQ(stream.Position(), 3);
}

TEST(PdfUtilsTest, SmallHelpers) {
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('G'), -1);
  EXPECT_TRUE(IsPdfDelimiter('%'));
  EXPECT_TRUE(IsPdfDelimiter('\f'));
  EXPECT_FALSE(IsPdfDelimiter('#'));
  EXPECT_EQ(GetFallbackFontName(true), "Courier New");
  EXPECT_EQ(GetFallbackFontName(false), "Arial");
  const TCaseInsensitiveComparer comparer;
  EXPECT_TRUE(comparer.Equals("", ""));
  EXPECT_FALSE(comparer.Equals("", "a"));
  EXPECT_TRUE(comparer.Equals("Helvetica", "HELVETICA"));
  // Texts that compare equal must hash alike, or a hashed container would miss a key that differs
  // only in case.
  EXPECT_EQ(comparer.GetHashCode("Helvetica"), comparer.GetHashCode("hELVETICA"));
  EXPECT_EQ(comparer.GetHashCode(""), 0u);
}
