/*
 * Checks the basic layer the program rests on: code page and UTF conversion, number text,
 * assertion text, and memory and file streams. The tests share no fixture; those that need files
 * make their own scratch folder, and those on numbers switch to a German locale for their own
 * scope. Two things outlast a test's objects: the language set for system error texts, and
 * whatever the run's environment provides, such as installed locales. A test that needs a missing
 * locale skips, or goes on without it where its expectations hold in any locale.
 */
#include <gtest/gtest.h>

#include <locale.h>

#include <cstdio>
#include <limits>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/Stream.h"
#include "Common/SystemErrorText.h"
#include "Common/TextEncoding.h"
#include "support/TestSupport.h"

namespace {

TEST(CodePage, EveryByteSurvivesRoundTrip) {
  // Holds the zero byte too, so the conversions must go by the string's length and not stop at a
  // terminator.
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += char(b);
  const std::string utf8 = CodePageToUtf8(all);
  bool lossless = true;
  EXPECT_EQ(Utf8ToCodePage(utf8, &lossless), all);
  EXPECT_TRUE(lossless);
}

TEST(CodePage, KnownMappings) {
  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in Windows-1252; they map to the code point
  // of the same number, without which the 256-byte round trip would lose them.
  struct Case {
    uint8_t byte;
    char32_t ch;
  } cases[] = {{0x80, 0x20AC}, {0x81, 0x81},  {0x8D, 0x8D},   {0x8F, 0x8F}, {0x90, 0x90},
               {0x9D, 0x9D},   {0x9F, 0x178}, {0x92, 0x2019}, {0xE4, 0xE4}, {0x41, 0x41}};
  for (const auto& c : cases) {
    EXPECT_EQ(CodePageToChar(c.byte), c.ch) << int(c.byte);
    uint8_t back = 0;
    ASSERT_TRUE(CharToCodePage(c.ch, back));
    EXPECT_EQ(back, c.byte);
  }
  bool lossless = true;
  // The euro sign has a byte, 0x80; U+4E2D has none, so it becomes a question mark and clears the
  // flag.
  EXPECT_EQ(Utf8ToCodePage("\xE2\x82\xAC \xE4\xB8\xAD", &lossless), "\x80 ?");
  EXPECT_FALSE(lossless);
}

TEST(Utf, Utf16RoundTripIncludingSurrogatesAndInvalidInput) {
  const std::string text = "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // A ä € 😀
  const std::u16string wide = Utf8ToUtf16(text);
  // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(wide, (std::u16string{u'A', 0xE4, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  EXPECT_EQ(Utf8ToUtf16("\xC3"), std::u16string(1, 0xFFFD))
      << "a truncated sequence is not read past the end";
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), std::u16string(1, 0xFFFD)) << "overlong forms are refused";
}

TEST(Utf, WellFormedUtf8AndItsRepair) {
  // The number of replacement characters depends on the fault: a complete but forbidden sequence
  // (C0 AF, ED A0 80) becomes one, while a sequence cut short becomes one per byte, three for F0
  // 9F 98.
  const struct {
    std::string Bytes;
    bool Valid;
    std::string Repaired;
  } cases[] = {
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"caf\xE9", false, "caf\xEF\xBF\xBD"},                              // a Latin-1 name
      {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},                             // the replacement character itself
      {"\xC0\xAF", false, "\xEF\xBF\xBD"},                                // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD"},                            // a surrogate
      {"a\xF0\x9F\x98", false, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.Bytes), c.Valid) << c.Bytes;
    EXPECT_EQ(ToValidUtf8(c.Bytes), c.Repaired) << c.Bytes;
    EXPECT_TRUE(IsValidUtf8(ToValidUtf8(c.Bytes)));
  }
}

TEST(Numbers, FormatIsLocaleIndependent) {
  TScopedLocale german("de_DE.UTF-8");
  // Without the locale installed the table below still runs, but then proves nothing about the
  // decimal comma.
  if (german.Active()) {
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    EXPECT_STREQ(printed, "1,5") << "the German locale is really in force";
  }
  // Trailing zeros and a bare point are dropped, and a value that rounds to zero loses its sign.
  // The tie -12.5 goes to the even -12. The last two values exceed the int64_t maximum of about
  // 9.22e18, so formatting through a 64-bit integer would fail on them.
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {{1.5, 5, "1.5"},
               {595.28, 5, "595.28"},
               {-0.000001, 5, "0"},
               {3.0, 5, "3"},
               {1.0 / 3, 5, "0.33333"},
               {2.0 / 3, 2, "0.67"},
               {-12.5, 0, "-12"},
               {1e20, 5, "100000000000000000000"},
               {9.3e18, 1, "9300000000000000000"}};
  for (const auto& c : cases)
    EXPECT_EQ(FormatReal(c.value, c.decimals), c.text) << c.value;
  // The minimum has no positive counterpart in int64_t, so negating it before printing the digits
  // would overflow.
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(Numbers, ParseWholeTextOnly) {
  TScopedLocale german("de_DE.UTF-8");
  EXPECT_EQ(ParseReal("1.25"), 1.25);
  EXPECT_EQ(ParseReal("+7"), 7.0);
  // Under the German locale strtod would accept the comma; here the point is the decimal sign
  // whatever the locale.
  EXPECT_FALSE(ParseReal("1,25"));
  EXPECT_FALSE(ParseReal(""));
  EXPECT_EQ(ParseInt("-42"), -42);
  EXPECT_FALSE(ParseInt("42x"));
  EXPECT_FALSE(ParseInt("99999999999999999999")) << "overflow is refused, not wrapped";
}

TEST(Assertion, TextNamesUnitAndLineAndStaysOn) {
  try {
    KV_ASSERT(1 + 1 == 3);
    FAIL() << "assertion did not raise";
  } catch (const EAssertionFailed& e) {
    const std::string text = e.what();
    // A search from position 0 backwards can match only at the start, so this is a prefix check;
    // the line number is left out because it moves with edits.
    EXPECT_EQ(text.rfind("Assertion fehlgeschlagen (tests/Common/CoreRuntimeTest, Zeile ", 0), 0u) << text;
  }
  // An empty message gets the default text, while a given one replaces it. The source root and the
  // extension are cut from the path; a path outside the root loses just the extension.
  EXPECT_EQ(AssertionText("", KV_SOURCE_ROOT "Libraries/PDF/PdfXRef.cpp", 12),
            "Assertion fehlgeschlagen (Libraries/PDF/PdfXRef, Zeile 12)");
  EXPECT_EQ(AssertionText("Buffered stream useless for TMemoryStream", "x/y.cpp", 3),
            "Buffered stream useless for TMemoryStream (x/y, Zeile 3)");
}

TEST(Streams, MemoryStreamSemantics) {
  TMemoryStream memory;
  memory.WriteString("hello");
  // Seeking past the end is allowed and the write fills the gap: five bytes, five zeros and the
  // "!" make 11.
  EXPECT_EQ(memory.Seek(10, TSeekOrigin::Beginning), 10);
  memory.WriteString("!");
  EXPECT_EQ(memory.GetSize(), 11);
  EXPECT_EQ(memory.Bytes()[7], 0) << "the gap is zero-filled";
  EXPECT_EQ(memory.Seek(-1, TSeekOrigin::Beginning), -1);
  memory.SetPosition(3);
  char out[20];
  // Read returns what is left, 11 - 3 = 8, whereas ReadBuffer below raises because just two of its
  // five bytes remain.
  EXPECT_EQ(memory.Read(out, 20), 8);
  memory.SetPosition(9);
  EXPECT_THROW(memory.ReadBuffer(out, 5), EReadError);
}

TEST(Streams, FileErrorsNameTheFile) {
  TScratchDir dir;
  const auto missing = dir / "missing.pdf";
  try {
    TFileStream file(missing, TFileMode::OpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "opening for reading never creates the file";
  WriteBytes(dir / "exists", "x");
  EXPECT_THROW(TFileStream(dir / "exists", TFileMode::CreateNew), EFCreateError);
  // On Linux, open() succeeds on a folder for reading, so the refusal can't be left to that call.
  EXPECT_THROW(TFileStream(dir.Path(), TFileMode::OpenRead), EFOpenError) << "a folder is not a file";
}

// A file's errors are the program's own German texts, translated where they are shown, and the system's
// cause in them is in the run's language, whatever language the environment asks the C library for.
TEST(Streams, FileErrorsSayTheSystemsCauseInTheRunsLanguage) {
  // Opened just to learn whether the locale exists; the test never switches to it.
  const locale_t german = ::newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", locale_t(0));
  if (!german) KV_SKIP_MISSING() << "no German locale (scripts/setup.sh makes it)";
  ::freelocale(german);
  TScratchDir dir;
  const auto missing = dir / "missing.pdf";
  struct TCase {
    std::string language, notFound, full;
  };
  // The language is not reset after the loop, so English, the last case, stays in force for later
  // tests that expect English causes.
  for (const TCase& test : {TCase{"de", "Datei oder Verzeichnis nicht gefunden",
                                  "Auf dem Gerät ist kein Speicherplatz mehr verfügbar"},
                            TCase{"en", "No such file or directory", "No space left on device"}}) {
    SCOPED_TRACE(test.language);
    SetSystemErrorLanguage(test.language);
    try {
      TFileStream file(missing, TFileMode::OpenRead);
      // Unlike FAIL, this doesn't return from the test, so the write error and the other language
      // are still checked.
      ADD_FAILURE() << "opened";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Datei \"" + missing.string() + "\" kann nicht geöffnet werden. " + test.notFound);
    }
    // Linux's /dev/full opens normally and fails writes with ENOSPC, which gives a full disk
    // without filling one.
    TFileStream full("/dev/full", TFileMode::OpenReadWrite);
    try {
      full.WriteBuffer("x", 1);
      ADD_FAILURE() << "written";
    } catch (const EWriteError& e) {
      EXPECT_EQ(std::string(e.what()), "Datei \"/dev/full\" kann nicht geschrieben werden. " + test.full);
    }
  }
}

TEST(Streams, CopyFromAndLargeOffsets) {
  TScratchDir dir;
  TFileStream file(dir / "sparse.bin", TFileMode::Create);
  // The cast must come before the shift: 5 << 30 is 5368709120, too large for a 32-bit int.
  const int64_t far = int64_t(5) << 30;  // past 4 GiB, written sparsely
  file.SetPosition(far);
  file.WriteString("end");
  EXPECT_EQ(file.GetSize(), far + 3);
  // CopyFrom reads from the source's current position, which the write left at the end; the copy
  // of three bytes then brings it back there, so one more byte can't be had.
  file.SetPosition(far);
  TMemoryStream copy;
  EXPECT_EQ(copy.CopyFrom(file, 3), 3);
  EXPECT_EQ(std::string(copy.Bytes().begin(), copy.Bytes().end()), "end");
  EXPECT_THROW(copy.CopyFrom(file, 1), EReadError) << "a source that ends early raises";
}

}  // namespace
