// The options each kind of document sends to its print job, in order, for every server version group.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "Printer/FakePrinterServer.h"
#include "printer/BriscoMonitor.h"
#include "support/TestSupport.h"

namespace {

// Puts one space between entries and none at either end, so a whole log can be compared with one
// expected line.
std::string Joined(const std::vector<std::string>& log) {
  std::string text;
  for (const auto& line : log)
    text += (text.empty() ? "" : " ") + line;
  return text;
}

// One expected log for a kind on several server versions. Expected may hold the shorthand C, which
// Expand writes out before the comparison.
struct TOptionCase {
  int Kind;
  std::vector<int> Versions;  // positions: 0 = 6.0 ... 11 = 7.0.3
  std::string Expected;
};

// The three pdf options with their default values, in the order that most rows below share. Rows
// with another order spell them out, such as kind 6 on position 1.
constexpr char C[] = "pdf.112=0 pdf.24=0 pdf.116=0";

// Writes out each C that stands as a word of its own: "job=18 C print" becomes "job=18 pdf.112=0
// pdf.24=0 pdf.116=0 print".
std::string Expand(const char* pattern) {
  std::string text = pattern;
  // A C counts only when a space follows it, so one at the very end would stay as it is. The
  // search also ends at the first "C " that has no space before it. The inserted text holds no "C
  // ", so the loop comes to an end.
  for (size_t at; (at = text.find("C ")) != std::string::npos && (at == 0 || text[at - 1] == ' ');)
    text.replace(at, 1, C);
  return text;
}

// Pairs of a heading style and its level, 1 to 9, as one string. The single quotes belong to the
// expected text, because the fake logs string values in quotes.
const std::string kDepth =
    "'Überschrift 1|1|Überschrift 2|2|Überschrift 3|3|Überschrift 4|4|Überschrift 5|5|Überschrift 6|6|"
    "Überschrift 7|7|Überschrift 8|8|Überschrift 9|9'";

// Gives each test its own fake state and scratch directory. Within one test both carry over from
// print to print, so a planned failure, a code or a registry key stays in force until the test
// changes it.
class PrintJobOptions : public ::testing::Test {
 protected:
  // Shared with the fake server and its objects, so a test can change the answers while a client
  // is alive.
  std::shared_ptr<TFakeState> state = std::make_shared<TFakeState>();
  TScratchDir dir;

  // Prints a document of the kind on the version and returns what reached the server after the kind query.
  std::string Run(int kind, int version, const std::string& name = "input.dat") {
    // CreatePrinter throws for any other version, so the client has to end up with this one.
    state->Versions = {version};
    state->Kind = kind;
    state->Log.clear();
    state->WriteOutput = "%PDF-1.4\n";
    // The input has to exist: a missing file can turn pdf.112 from 0 to -1, as the test of the
    // generic job shows.
    WriteBytes(dir / name, "content");
    // The client is new for each run, but the registry file is the same one, so keys written
    // earlier in the test are still seen.
    TBriscoMonitor client(std::make_shared<TFakeServer>(state), TRegistry(dir / "registry.ini"));
    EXPECT_TRUE(client.PrintOut((dir / name).string(), (dir / "out.pdf").string())) << client.LastError();
    // The next run starts without an output file left over from this one.
    std::filesystem::remove(dir / "out.pdf");
    return Joined(state->Log);
  }
};

// Compares whole logs, so an extra, missing or misplaced option fails the test as much as a wrong
// value does.
TEST_F(PrintJobOptions, EveryKindAndVersionGroupSendsItsOptionsInOrder) {
  const std::string word8Tail = "job.10=120000 job.12=120000 job.14=120000 job.46=0 job.48=0 print";
  const std::string word10Times = "job.10=120000 job.12=120000 job.14=120000";
  // The versions are samples from a group, not a range: {0, 7} runs positions 0 and 7 only. Kind 1
  // shows why groups matter: its option sits at job.29 up to position 7 and at job.33 from
  // position 8, and positions 10 and 11 use job=35 instead of job=17.
  const std::vector<TOptionCase> cases = {
      {1, {0, 7}, "job=17 C job.29=-1 print"},
      {1, {8, 9}, "job=17 C job.33=-1 print"},
      {1, {10, 11}, "job=35 C job.33=-1 job.59=0 print"},
      {2, {0, 1, 11}, "job=18 C print"},
      {3, {0, 7}, "job=19 sub=28 C sub.9=' ' sub.11=' ' sub.21=0 sub.7() print"},
      {3, {8, 11}, "job=19 sub=32 C sub.9=' ' sub.11=' ' sub.21=0 sub.7() print"},
      {4, {0, 11}, "job=16 C print"},
      {12, {2, 11}, "job=16 C print"},
      {5, {0, 7}, "job=20 C job.29=0 job.33=-1 job.35=-1 job.37=0 job.39=0 print"},
      {5, {8, 9}, "job=20 C job.33=0 job.37=-1 job.39=-1 job.41=0 job.43=0 print"},
      {5, {10, 11}, "job=36 C job.33=0 job.53=0 job.37=-1 job.39=0 job.41=0 print"},
      {6, {0, 7}, "job=25 job.29=0 C print"},
      {6, {1}, "job=25 job.29=0 pdf.112=0 pdf.116=0 pdf.24=0 print"},
      {6, {8, 11}, "job=25 job.33=0 C print"},
      {7, {0, 7}, "job=21 C job.28=0 print"},
      {7, {8, 9}, "job=21 C job.32=0 print"},
      {7, {10, 11}, "job=38 job.44=0 C job.32=0 print"},
      {8,
       {0},
       ("job=22 pdf.24=0 pdf.116=0 pdf.112=0 job.29=-1 job.31=-1 job.33=" + kDepth + " job.56=-1 " +
        word8Tail)},
      {8, {1}, ("job=22 C job.29=-1 job.31=-1 job.33=" + kDepth + " job.56=-1 " + word8Tail)},
      {8, {2, 7}, ("job=22 C job.29=-1 job.31=-1 job.33=" + kDepth + " " + word8Tail)},
      {9, {0, 1}, "job=31 C job.42=-1 job.46=0 print"},
      {9, {2, 7}, "job=31 C job.42=-1 job.46=0 sub=28 sub.9=-1 sub=28 sub.11=0 sub=28 sub.7() print"},
      {9, {8, 9}, "job=31 C job.46=-1 job.50=0 sub=32 sub.9=-1 sub=32 sub.11=0 sub=32 sub.7() print"},
      {9,
       {10, 11},
       "job=31 C job.46=-1 job.55=-1 job.50=0 sub=32 sub.9=-1 sub=32 sub.11=0 sub=32 sub.7() print"},
      {10, {2, 7}, ("job=32 C job.29=-1 job.31=1 " + word10Times + " job.42=0 job.64=0 print")},
      {10, {8}, ("job=32 C job.33=-1 job.35=1 " + word10Times + " job.46=0 job.68=0 print")},
      {10,
       {9},
       ("job=32 C job.33=-1 job.35=1 " + word10Times + " job.46=0 job.52=0 job.68=0 job.60=-1 print")},
      {10,
       {10, 11},
       ("job=32 C job.33=-1 job.35=1 " + word10Times +
        " job.46=0 job.52=0 job.54=-1 job.58=0 job.68=0 job.60=-1 job.64=-1 print")},
      {13, {5, 7}, "job=33 C job.29=-1 job.31=-1 job.33=-1 job.35=-1 job.37=0 job.39=0 print"},
      {13, {8, 11}, "job=33 C job.33=-1 job.35=-1 job.37=-1 job.39=-1 job.41=0 job.43=0 print"},
      {14, {5}, "job=34 C job.31=-1 job.33=-1 print"},
      {14, {6, 7}, "job=34 C job.31=-1 print"},
      {14, {8, 11}, "job=34 C job.35=-1 print"},
      {0, {0, 11}, "job=16 C print"},
      {11, {3}, "job=16 C print"},
  };
  for (const auto& c : cases)
    for (int version : c.Versions)
      EXPECT_EQ(Run(c.Kind, version), Expand(c.Expected.c_str()))
          << "kind " << c.Kind << " version " << version;
}

TEST_F(PrintJobOptions, ConfigurationValuesReachTheirPositions) {
  // Non-default values show that each position carries its own field.
  state->Versions = {11};
  state->Kind = 5;
  state->WriteOutput = "%PDF-1.4\n";
  WriteBytes(dir / "slides.pptx", "x");
  // One client serves all three prints, so settings made for the first still hold for the later
  // ones.
  TBriscoMonitor client(std::make_shared<TFakeServer>(state), TRegistry(dir / "registry.ini"));
  // This setting and Security.Enabled together turn pdf.112 and pdf.24 from 0 to -1, here and in
  // the second print below.
  client.UiFileDialog = true;
  client.Configuration().Security.Enabled = true;
  auto& ppt = client.Configuration().PPTPrintJob;
  // The five values expected for these fields, 2, -1, 0, 1 and 8, differ from each other and from
  // the defaults 0, 0, -1, 0 and 0, so two fields that trade places would show. Booleans go out as
  // -1 for true and 0 for false.
  ppt.ColorType = TPPTColorType::pctMonochrome;
  ppt.OptimizeForScreen = true;
  ppt.FrameSlides = false;
  ppt.HandoutOrder = TPPTHandoutOrder::phoVertFirst;
  ppt.OutputType = TPPTOutputType::potOutline;
  EXPECT_TRUE(client.PrintOut((dir / "slides.pptx").string(), (dir / "out.pdf").string()));
  EXPECT_EQ(Joined(state->Log),
            "job=36 pdf.112=-1 pdf.24=-1 pdf.116=0 job.33=2 job.53=-1 job.37=0 job.39=1 job.41=8 print");

  state->Log.clear();
  state->Kind = 3;
  // The header arrives with one space added, 'Kopf ', while the untouched sub.11 stays a single
  // space.
  client.Configuration().IEPrintJob.Header = "Kopf";
  client.Configuration().IEPrintJob.PrintBGColor = true;
  client.PrintOut("https://example.org/page", (dir / "out2.pdf").string());
  EXPECT_EQ(Joined(state->Log),
            "job=19 sub=32 pdf.112=-1 pdf.24=-1 pdf.116=0 sub.9='Kopf ' sub.11=' ' sub.21=-1 sub.7() print");

  state->Log.clear();
  // The kind comes from the fake's answer, so the same .pptx file now prints as kind 10.
  state->Kind = 10;
  client.Configuration().WordPrintJob.ConvertBookmarks = false;
  client.PrintOut((dir / "slides.pptx").string(), (dir / "out3.pdf").string());
  // The default row for kind 10 on position 11 has job.35=1, so a 0 here can only come from
  // ConvertBookmarks. The space in the searched text marks the end of the value.
  EXPECT_NE(Joined(state->Log).find("job.35=0 "), std::string::npos) << Joined(state->Log);
}

TEST_F(PrintJobOptions, GenericJobAsksForALocationOnlyForMissingInputsExceptOn61) {
  state->Kind = 2;
  state->WriteOutput = "%PDF-1.4\n";
  for (const auto& [version, expected] :
       std::vector<std::pair<int, std::string>>{{2, "job=18 pdf.112=-1 pdf.24=0 pdf.116=0 print"},
                                                {1, "job=18 pdf.112=0 pdf.24=0 pdf.116=0 print"}}) {
    state->Versions = {version};
    state->Log.clear();
    TBriscoMonitor client(std::make_shared<TFakeServer>(state), TRegistry(dir / "registry.ini"));
    // missing.txt is never written. The print still reaches the server, and only pdf.112 differs:
    // -1 on position 2 and 0 on position 1, which is 6.1.
    client.PrintOut((dir / "missing.txt").string(), (dir / "out.pdf").string());
    EXPECT_EQ(Joined(state->Log), expected) << version;
    std::filesystem::remove(dir / "out.pdf");
  }
}

TEST_F(PrintJobOptions, KindsAdjustedByExtensionAndVersion) {
  // .wri is always word processing; on 7.x that needs an office of version 12 or newer.
  state->Kind = 2;
  // The first six characters are the job request, such as "job=18", which shows the kind the
  // client settled on.
  EXPECT_EQ(Run(2, 11, "letter.wri").substr(0, 6), "job=18");
  // Has to come after the check above, which expects job=18 without this key. The key stays in the
  // registry file for the remaining runs of this test.
  TRegistry(dir / "registry.ini").CreateKey(TRegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Office\\14.0");
  // The upper-case extension shows that case does not matter.
  EXPECT_EQ(Run(2, 11, "letter.WRI").substr(0, 6), "job=32");
  EXPECT_EQ(Run(2, 5, "letter.wri").substr(0, 6), "job=22");
  // Only 7.0.2 takes .vcf as a message and web pages as extended web pages.
  EXPECT_EQ(Run(0, 10, "card.vcf").substr(0, 6), "job=34");
  EXPECT_EQ(Run(0, 11, "card.vcf").substr(0, 6), "job=16");
  EXPECT_EQ(Run(3, 10, "page.html").substr(0, 6), "job=31");
  EXPECT_EQ(Run(3, 11, "page.html").substr(0, 6), "job=19");
  // A kind query that fails counts as generic.
  EXPECT_EQ(Run(-100, 11, "doc.xyz").substr(0, 6), "job=18");
}

TEST_F(PrintJobOptions, RetriesAndFallBackToTheGenericJob) {
  WriteBytes(dir / "a.doc", "x");
  std::string lastError;
  // Prints a.doc with the given number of failing print calls and returns the success together
  // with the log. When the log holds job.48=0, as for kind 8, the part up to and including it is
  // cut off, so the result begins at the first print; otherwise the whole log comes back.
  auto print = [&](int kind, int version, int failures) {
    state->Versions = {version};
    state->Kind = kind;
    state->PrintFailures = failures;
    state->WriteOutput = "%PDF-1.4\n";
    state->Log.clear();
    TBriscoMonitor client(std::make_shared<TFakeServer>(state), TRegistry(dir / "registry.ini"));
    const bool ok = client.PrintOut((dir / "a.doc").string(), (dir / "out.pdf").string());
    // Kept outside the lambda because the client is gone when it returns.
    lastError = client.LastError();
    std::filesystem::remove(dir / "out.pdf");
    std::string log = Joined(state->Log);
    // The 9 skips the eight characters of "job.48=0" and the space after them.
    return std::make_pair(
        ok, log.substr(log.find("job.48=0") == std::string::npos ? 0 : log.find("job.48=0") + 9));
  };
  // 6.2: one retry with hyperlinks and bookmarks off.
  EXPECT_EQ(print(8, 2, 1), std::make_pair(true, std::string("print job.29=0 job.31=0 print")));
  // 6.3: after the retry, the generic job.
  EXPECT_EQ(print(8, 5, 2), std::make_pair(true, std::string("print job.29=0 job.31=0 print job=18 " +
                                                             std::string(C) + " print")));
  // 6.0: no retry.
  EXPECT_FALSE(print(8, 0, 1).first);
  // Word extended: retry with its first two positions off.
  const auto ex = print(10, 11, 1);
  EXPECT_TRUE(ex.first);
  // Kind 10 has no job.48, so the log still holds the options sent before the first print, and the
  // test searches for the part around the retry.
  EXPECT_NE(ex.second.find("print job.33=0 job.35=0 print"), std::string::npos) << ex.second;
  // Messages: retry without converting attachments.
  const auto mail = print(14, 6, 1);
  EXPECT_NE(mail.second.find("print job.31=0 print"), std::string::npos) << mail.second;
  // A print stopped at its time limit would hang again, a document that cannot be opened or converted
  // fails again, and a server whose codes cannot be read is gone: neither retried nor handed to the
  // generic job. Without its code the print's own failure is the cause.
  for (const int code : {-17, -4, -37, 0}) {
    // The third number is the position at which the client requests the job of that kind: 32 for
    // kind 10, 22 for kind 8 and 34 for kind 14.
    for (const auto& [kind, version, position] :
         std::vector<std::tuple<int, int, int>>{{10, 11, 32}, {8, 5, 22}, {14, 6, 34}}) {
      SCOPED_TRACE(testing::Message() << "code " << code << ", kind " << kind);
      // The key joins position and index: 32 * 1000 + 18 = 32018 is index 18 of job 32. Other jobs
      // and index 20 have no entry and answer -1.
      state->Codes = {{position * 1000 + 18, code}};
      // A code of 0 stands for the case where reading fails: the fake then throws before it looks
      // at Codes.
      state->CodesFail = code == 0;
      // Only one failure is planned, so a second print would succeed and turn the result true.
      const auto failed = print(kind, version, 1);
      EXPECT_FALSE(failed.first);
      // Exactly one print entry proves that no retry took place; the next check does the same for
      // the generic job.
      EXPECT_EQ(std::count(state->Log.begin(), state->Log.end(), "print"), 1) << failed.second;
      EXPECT_EQ(std::count(state->Log.begin(), state->Log.end(), "job=18"), 0) << failed.second;
      EXPECT_NE(lastError.find("print failed"), std::string::npos) << lastError;
    }
  }
  state->Codes.clear();
  state->CodesFail = false;
}

// Embedding is expected on positions 10 and 11, also when the print succeeds only at its second
// attempt (one failure on position 10). Two failures on position 11, or a print on position 9,
// must leave the callback uncalled.
TEST_F(PrintJobOptions, MessagesOnNewestServersEmbedTheirAttachmentsAfterAGoodPrint) {
  WriteBytes(dir / "mail.msg", "x");
  for (const auto& [version, failures, embeds] :
       std::vector<std::tuple<int, int, bool>>{{11, 0, true}, {10, 1, true}, {11, 2, false}, {9, 0, false}}) {
    state->Versions = {version};
    state->Kind = 14;
    state->PrintFailures = failures;
    state->WriteOutput = "%PDF-1.4\n";
    TBriscoMonitor client(std::make_shared<TFakeServer>(state), TRegistry(dir / "registry.ini"));
    std::vector<std::string> statuses, embedded;
    client.OnStatus = [&](TBriscoMonitor&, const std::string& text) { statuses.push_back(text); };
    // Only file names are recorded, so the expected text does not depend on the scratch directory.
    client.EmbedMsgAttachments = [&](const std::string& message, const std::string& pdf) {
      embedded.push_back(std::filesystem::path(message).filename().string() + " into " +
                         std::filesystem::path(pdf).filename().string());
    };
    client.PrintOut((dir / "mail.msg").string(), (dir / "out.pdf").string());
    std::filesystem::remove(dir / "out.pdf");
    EXPECT_EQ(embedded,
              embeds ? std::vector<std::string>{"mail.msg into out.pdf"} : std::vector<std::string>{})
        << version << "/" << failures;
    // The status text has to appear once when attachments are embedded, also after a retry, and
    // not at all otherwise.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Outlook Dateianhänge werden konvertiert"),
              embeds ? 1 : 0);
  }
}

}  // namespace
