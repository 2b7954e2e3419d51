// The typed information dictionary: the program text, /Trapped in its spellings, and the stamping of
// a new and of a modified document.
#include <gtest/gtest.h>

#include <chrono>

#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

using namespace std::chrono;

// A fixed time that stands in for the current one, so that the date stamps of TPdfDictInfo can be
// compared exactly. The tests that stamp a dictionary, through New or SetModified, hold a
// TFixedClock while they do so. The others need no clock: they check how the program text is
// formed, how /Trapped is read and written, how text is encoded and what a clone keeps.
const TPdfDateTime kFixedNow = sys_days{2021y / March / 4} + 10h + 20min + 30s;

// Replaces the clock source for as long as the object lives. The destructor removes it even when a
// failed ASSERT leaves the test early. It must be a named variable, since a temporary would be
// gone before the next statement.
class TFixedClock {
 public:
  TFixedClock() {
    SetPdfClockSource([] { return kFixedNow; });
  }
  ~TFixedClock() { SetPdfClockSource(nullptr); }
};

TEST(PdfDictInfo, ProgramTextTakesTheNameUpToItsFirstDotAndTheVersion) {
  struct TCase {
    const char* exe;
    const char* version;
    const char* expected;
  };
  const TCase cases[] = {
      {"/opt/kv/Tallowin.exe", "1.0.0.0", "Korvalen Tallowin (Version 1.0.0.0)"},
      {"Vendrelwatch.x.exe", "2.3.4.5 Beta", "Korvalen Vendrelwatch (Version 2.3.4.5 Beta)"},
      {"/usr/bin/tallowin", "1.0.0.0", "Korvalen tallowin (Version 1.0.0.0)"},  // no dot: whole name
      {"/usr/bin/.hidden", "1.0.0.0", "Korvalen .hidden (Version 1.0.0.0)"},    // empty part: whole name
      {"Tallowin.exe", "0.0.0.0", "Korvalen Tallowin"},                         // no version part
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FormatPdfProgramText(c.exe, c.version), c.expected) << c.exe;
}

TEST(PdfDictInfo, ProgramTextOfTheRunningProgramCarriesTheBuildVersion) {
  EXPECT_EQ(PdfProgramText(), "Korvalen pdf_tests (Version " KV_VERSION ".0)");
}

TEST(PdfDictInfo, TrappedReadsNamesAndStringsInAnyCase) {
  struct TCase {
    bool asName;
    const char* value;
    TPdfTrappedInfo expected;
  };
  const TCase cases[] = {
      {false, "true", tiTrue},         {true, "unknown", tiUnknown}, {true, "FALSE", tiFalse},
      {true, "Maybe", tiNotSpecified}, {false, "", tiNotSpecified},
  };
  for (const TCase& c : cases) {
    TPdfDictInfo info;
    if (c.asName)
      info.AddName("Trapped", c.value);
    else
      info.AddString("Trapped", c.value);
    EXPECT_EQ(info.Trapped(), c.expected) << c.value;
  }
  TPdfDictInfo info;
  info.DeleteKey("Trapped");
  EXPECT_EQ(info.Trapped(), tiNotSpecified);
}

// tiNotSpecified does not survive a round trip: it is written as /Unknown, which reads back as
// tiUnknown.
TEST(PdfDictInfo, TrappedWritesUnknownForBothUndecidedValues) {
  TPdfDictInfo info;
  std::string name;
  for (auto [value, expected] :
       {std::pair{tiTrue, "True"}, {tiFalse, "False"}, {tiNotSpecified, "Unknown"}, {tiUnknown, "Unknown"}}) {
    info.SetTrapped(value);
    ASSERT_TRUE(info.LookupName("Trapped", name));
    EXPECT_EQ(name, expected);
  }
}

TEST(PdfDictInfo, NewKeepsOnlyTheProgramAndTheDates) {
  const TFixedClock clock;
  TPdfDictInfo info;
  info.SetTitle("old title");
  info.SetModified(false);
  info.New();
  // The four entries are Creator, Producer, CreationDate and ModDate; a title left over would make
  // it five.
  EXPECT_EQ(info.Count(), 4);
  EXPECT_EQ(info.Creator(), PdfProgramText());
  EXPECT_EQ(info.Producer(), PdfProgramText());
  EXPECT_EQ(info.CreationDate(), kFixedNow);
  EXPECT_EQ(info.ModifiedDate(), kFixedNow);
  EXPECT_FALSE(info.ContainsKey("Title"));
  EXPECT_TRUE(info.Modified());
}

TEST(PdfDictInfo, SetModifiedOverwritesTheProducerACallerStored) {
  const TFixedClock clock;
  TPdfDictInfo info;
  // An old date, so that the check below fails unless SetModified really replaces it.
  info.AddDate("ModDate", sys_days{1999y / January / 1});
  info.SetProducer("Someone else");
  info.SetModified();
  EXPECT_EQ(info.Producer(), PdfProgramText());
  EXPECT_EQ(info.ModifiedDate(), kFixedNow);
}

TEST(PdfDictInfo, SettersMarkModifiedAndKeepTextBeyondTheCodePage) {
  TPdfDictInfo info;
  EXPECT_FALSE(info.Modified());
  // The two Japanese characters have no place in the code page, so the whole title must be written
  // as UTF-16, marked by the leading bytes FE FF.
  info.SetTitle("Grüße – 日本");
  EXPECT_TRUE(info.Modified());
  EXPECT_EQ(info.Title(), "Grüße – 日本");
  std::string bytes;
  ASSERT_TRUE(info.LookupByteString("Title", bytes));
  EXPECT_EQ(bytes.substr(0, 2), "\xFE\xFF");  // written as UTF-16, not squeezed into the code page
  info.SetAuthor("Müller");
  ASSERT_TRUE(info.LookupByteString("Author", bytes));
  EXPECT_EQ(bytes, "M\xFCller");  // code page when every character fits
}

TEST(PdfDictInfo, CopiesStayTyped) {
  TPdfDictInfo info;
  info.SetKeywords("a b");
  // Clone returns the derived type, so Keywords can be called on the copy without a cast.
  const std::unique_ptr<TPdfDictInfo> copy = info.Clone();
  EXPECT_EQ(copy->Keywords(), "a b");
  EXPECT_EQ(copy->DictType(), dtInfo);
}

}  // namespace
