// Binding a server version, the client's job events and how a print-out decides success or failure.
#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "Printer/FakePrinterServer.h"
#include "printer/BriscoMonitor.h"
#include "printer/PrinterConversion.h"
#include "printer/Protocol.h"
#include "support/TestSupport.h"

namespace {

// The tests count this status as a whole string to learn how many server versions a client tried,
// so it has to equal the client's text exactly.
constexpr char kStarting[] = "PDF Druckmonitor wird gestartet..";

// The test and the fake servers share one state: a test sets what the server offers, runs a
// client, then reads the counters and log from it. The state and both lists keep growing over all
// clients of a test, so steps that count or index entries clear them first.
class PrinterClient : public ::testing::Test {
 protected:
  std::shared_ptr<TFakeState> state = std::make_shared<TFakeState>();
  TScratchDir dir;
  std::vector<std::string> statuses, errors;

  // Each call gives a new, inactive client with its own fake server, but over the same state and
  // the same registry file, so a key written between two calls is seen by the later client. The
  // handlers capture the fixture, which outlives the clients because those are locals of the test
  // bodies.
  std::unique_ptr<TBriscoMonitor> Client() {
    auto client = std::make_unique<TBriscoMonitor>(std::make_shared<TFakeServer>(state),
                                                   TRegistry(dir / "registry.ini"));
    client->OnStatus = [this](TBriscoMonitor&, const std::string& text) { statuses.push_back(text); };
    client->OnError = [this](TBriscoMonitor&, const std::string& text) { errors.push_back(text); };
    return client;
  }
};

TEST_F(PrinterClient, BindsEachVersionWithItsStatusCount) {
  // The numbers are indexes into the version table, and the fake offers just the one. The driver's
  // enumerator is the index plus one: index 11 gives 12, pdPrinter703.
  for (int version = 0; version < 12; ++version) {
    state->Versions = {version};
    statuses.clear();
    auto client = Client();
    client->SetActive(true);
    EXPECT_TRUE(client->Active());
    EXPECT_EQ(static_cast<int>(client->InstalledPrinterDriver()), version + 1);
    // A starting status before every attempt but those for 6.2.9, 6.2 and 6.0, then an empty one.
    int expected = 0;
    // The client tries from the newest version down, so the loop walks the attempts made until the
    // offered one binds. Version 5 takes 11 to 5, seven statuses; version 3 takes nine attempts
    // less one silent one, eight. Versions 1 and 0 both give nine, because the attempt for index 0
    // is silent and the lower end stops at 1.
    for (int v = 11; v >= std::max(version, 1); --v)
      expected += (v != 3 && v != 2);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kStarting), expected) << version;
    EXPECT_EQ(statuses.back(), "");
    EXPECT_EQ(client->TempPath(), "/tmp/fake/");
    EXPECT_EQ(state->Advised, 1);
    // The client is destroyed here while the state lives on, so that its count of advised sinks
    // can still be read.
    client.reset();
    EXPECT_EQ(state->Advised, 0) << "freeing the client unadvises its sink";
  }
}

TEST_F(PrinterClient, NoServerReportsNotInstalledOrTheFailure) {
  auto client = Client();
  client->SetActive(true);
  EXPECT_FALSE(client->Active());
  // With no version offered all twelve are tried, and those for indexes 3, 2 and 0 send no
  // starting status: 12 - 3 = 9.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kStarting), 9);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(
      errors[0],
      "\"Korvalen Vendrel\" konnte nicht gestartet werden.\r\nFehlermeldung: '\"Korvalen Vendrel 7\" wurde "
      "nicht korrekt installiert.'");
  EXPECT_EQ(client->InstalledPrinterDriver(), TInstalledPrinterDriver::pdUnknown);

  // With the 6.0 class registered, the failure itself is named.
  TRegistry(dir / "registry.ini")
      .CreateKey(TRegistryRoot::ClassesRoot,
                 std::string("CLSID\\") + vendrel::kServerVersions[0].PrinterClass + "\\TypeLib");
  // The first client's error is still in the list; left there, the size would be 2 and errors[0]
  // the old text.
  errors.clear();
  auto second = Client();
  second->SetActive(true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(
      errors[0],
      "\"Korvalen Vendrel\" konnte nicht gestartet werden.\r\nFehlermeldung: 'Klasse nicht registriert'");

  // A print-out then fails with that text and prints nothing.
  errors.clear();
  // A file already under the output name must not make the print-out look successful. The input
  // a.odt is never created in this test, so the expected text also shows that the failed start is
  // what gets reported, not the absent document.
  WriteBytes(dir / "out.pdf", "stale");
  EXPECT_FALSE(second->PrintOut((dir / "a.odt").string(), (dir / "out.pdf").string()));
  EXPECT_EQ(
      second->LastError(),
      "\"Korvalen Vendrel\" konnte nicht gestartet werden.\r\nFehlermeldung: 'Klasse nicht registriert'");
  EXPECT_TRUE(state->Log.empty());
}

// Index 11 is the first version tried, so one successful binding costs exactly one create call,
// and the counter shows whether a second activation bound again.
TEST_F(PrinterClient, ActivatesOnceAndRebindsAfterDeactivation) {
  state->Versions = {11};
  auto client = Client();
  client->SetActive(true);
  client->SetActive(true);
  EXPECT_EQ(state->CreateCalls, 1);
  EXPECT_EQ(client->GetLibraryVersion(), "7.3");
  client->SetActive(false);
  EXPECT_EQ(state->Advised, 0);
  // Deactivation drops the event sink but keeps the knowledge of which version was bound.
  EXPECT_EQ(client->InstalledPrinterDriver(), TInstalledPrinterDriver::pdPrinter703);
  client->SetActive(true);
  EXPECT_EQ(state->CreateCalls, 2);
}

// The client is never activated explicitly, so asking for the name has to reach the server by
// itself.
TEST_F(PrinterClient, OutputFolderNames) {
  state->Versions = {11};
  auto client = Client();
  for (const auto& [mode, name] : std::vector<std::pair<int, std::string>>{
           {0, "Desktop"}, {1, "Eigene Dateien"}, {2, "/srv/pdf"}, {3, ""}}) {
    // The mode changes under a client that is already in use, so each call must read it afresh.
    // Mode 2 answers with the folder's path, and a mode without a name, here 3, with an empty
    // text.
    state->OutputFolderMode = mode;
    EXPECT_EQ(client->OutputFolderFriendlyName(), name);
  }
  // A new client is needed for this check, as the one above is already bound to version 11.
  state->Versions = {};
  EXPECT_EQ(Client()->OutputFolderFriendlyName(), "");
}

TEST_F(PrinterClient, JobEventsAndTheIgnoreList) {
  state->Versions = {8};
  auto client = Client();
  std::vector<std::string> seen;
  // The init handlers are held per version, and slot 8 belongs to the version offered above. The
  // handler refuses job 19 alone.
  client->OnInitPrintJob[8] = [&](TBriscoMonitor&, int32_t uID, const std::shared_ptr<IServerObject>&) {
    seen.push_back("init " + std::to_string(uID));
    return uID != 19;
  };
  client->OnPrintJobFinished = [&](TBriscoMonitor&, int32_t uID, int32_t code, const std::string& file) {
    seen.push_back("end " + std::to_string(uID) + " " + std::to_string(code) + " " + file);
    return true;
  };
  client->SetActive(true);
  client->IgnorePrintJob(17);
  // Activation has already sent its starting statuses, which would spoil the check that an ignored
  // job sends none.
  statuses.clear();
  auto info = std::make_shared<TFakeObject>(state, "info");
  EXPECT_EQ(PlayEvent(*state, 1, {{17, info}, {0, info}}), 0);
  EXPECT_EQ(PlayEvent(*state, 3, {{17, nullptr}}), 0);
  EXPECT_EQ(PlayEvent(*state, 4, {{17, nullptr}, {0, nullptr}}), 0);
  EXPECT_EQ(PlayEvent(*state, 5, {{17, nullptr}, {0, nullptr}}), 0);
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(seen.empty());
  // The update of an ignored job still records its output file.
  EXPECT_EQ(PlayEvent(*state, 2, {{17, info}, {0, info}}), 0);
  // Job 18 is not on the ignore list and sends neither an init nor an update, so its end can name
  // only the output file that job 17's update left behind.
  EXPECT_EQ(PlayEvent(*state, 4, {{18, nullptr}, {0, nullptr}}), 0);
  EXPECT_EQ(PlayEvent(*state, 5, {{18, nullptr}, {-7, nullptr}}), 0);
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"Seite 1 wird gedruckt..", "PDF Druckvorgang abgeschlossen.."}));
  // The second argument of event 5 reaches the finish handler as the code, here -7, while the
  // closing status is the same as for a job without an error.
  EXPECT_EQ(seen, std::vector<std::string>{"end 18 -7 /out/from-info.pdf"});
  // An init handler that answers False gives -1.
  EXPECT_EQ(PlayEvent(*state, 1, {{19, info}, {0, info}}), -1);
  EXPECT_EQ(PlayEvent(*state, 1, {{20, info}, {0, info}}), 0);
}

TEST_F(PrinterClient, AnnouncedJobsMatchByIdAndOutputFile) {
  state->Versions = {8};
  auto client = Client();
  std::vector<int32_t> inits;
  client->OnInitPrintJob[8] = [&](TBriscoMonitor&, int32_t uID, const std::shared_ptr<IServerObject>&) {
    inits.push_back(uID);
    return true;
  };
  client->SetActive(true);
  auto info = std::make_shared<TFakeObject>(state, "info");  // writes /out/from-info.pdf
  // Only event 1 carries the info object with the output file; events 3 and 5 bring just the id. A
  // job matched by its file must therefore be remembered by id, or its later events would reach
  // the client.
  auto job = [&](int32_t uID) {
    PlayEvent(*state, 1, {{uID, info}, {0, info}});
    PlayEvent(*state, 3, {{uID, nullptr}});
    PlayEvent(*state, 5, {{uID, nullptr}, {0, nullptr}});
  };
  // Announced by output file before it starts: the next job writing that file, and only that one.
  client->IgnorePrintJob(0, "/out/from-info.pdf");
  statuses.clear();
  // Job 30 uses up the announcement, so job 31 is served although it writes the same file.
  job(30);
  EXPECT_TRUE(inits.empty());
  EXPECT_TRUE(statuses.empty());
  job(31);
  // An id with another output file, and a file that no job writes, leave the jobs to the client.
  client->IgnorePrintJob(32, "/out/other.pdf");
  client->IgnorePrintJob(0, "/out/never.pdf");
  job(32);
  // Job 32 was announced by id, but with /out/other.pdf while it writes /out/from-info.pdf. Where
  // an entry has both an id and a file, both must match.
  EXPECT_EQ(inits, (std::vector<int32_t>{31, 32}));
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "PDF Druckvorgang abgeschlossen.."), 2);
  // The list keeps the newest entries only.
  inits.clear();
  // One id more than the limit is added, which pushes out the oldest, 100. That job is served
  // again, while the newest, 100 plus the limit, is still ignored.
  for (int32_t uID = 100; uID < 100 + int32_t(TBriscoMonitor::kIgnoreListLimit) + 1; ++uID)
    client->IgnorePrintJob(uID);
  job(100);
  job(100 + int32_t(TBriscoMonitor::kIgnoreListLimit));
  EXPECT_EQ(inits, std::vector<int32_t>{100});
}

TEST_F(PrinterClient, SuccessNeedsTheEndEventAndANewFile) {
  state->Versions = {11};
  state->Kind = 13;
  WriteBytes(dir / "a.odt", "x");
  const std::string out = (dir / "out.pdf").string();
  // Write holds the bytes the fake puts into the output file, where an empty text writes nothing.
  // Stale puts an older file there beforehand. Error is the exact LastError, empty on success.
  struct TCase {
    const char* Name;
    std::string Write;
    bool SendEnd;
    int32_t EndCode;
    bool Stale;
    bool Expected;
    std::string Error;
  };
  // Neither sign is enough alone: an end with code 0 over an untouched old file fails, and so does
  // a written file without an end event. Code -19 gives the same text as a file that was not
  // written, so the message does not tell these two apart.
  const std::vector<TCase> cases = {
      {"written and ended", "%PDF", true, 0, false, true, ""},
      {"written over a stale file", "%PDF", true, 0, true, true, ""},
      {"stale file, nothing written", "", true, 0, true, false, "Ausgabedatei kann nicht angelegt werden"},
      {"no end event", "%PDF", false, 0, false, false, "Unbekannter Fehler"},
      {"ended with an error", "%PDF", true, -19, false, false, "Ausgabedatei kann nicht angelegt werden"},
  };
  for (const auto& c : cases) {
    // The output of the case before would otherwise act as a stale file in a case that wants none.
    std::filesystem::remove(out);
    if (c.Stale) WriteBytes(out, "old");
    state->WriteOutput = c.Write;
    state->SendEnd = c.SendEnd;
    state->EndCode = c.EndCode;
    errors.clear();
    auto client = Client();
    EXPECT_EQ(client->PrintOut((dir / "a.odt").string(), out), c.Expected) << c.Name;
    EXPECT_EQ(client->LastError(), c.Error) << c.Name;
    // A failure reaches OnError exactly once, and a success not at all.
    EXPECT_EQ(errors.size(), c.Expected ? 0u : 1u) << c.Name;
  }
}

TEST_F(PrinterClient, FailuresReadTheJobCodesAndNeverRaise) {
  state->Versions = {11};
  state->Kind = 2;
  WriteBytes(dir / "Brief.txt", "x");
  const std::string in = (dir / "Brief.txt").string(), out = (dir / "out.pdf").string();
  // Arms one print failure, prints with a new client and returns its error, after checking that
  // OnError received that same text once and nothing else.
  auto run = [&] {
    state->PrintFailures = 1;
    errors.clear();
    auto client = Client();
    EXPECT_FALSE(client->PrintOut(in, out));
    EXPECT_EQ(errors, std::vector<std::string>{client->LastError()});
    return client->LastError();
  };
  // The printer's PrintJob keeps a conversion error: its text with the file name.
  state->Codes = {{16018, -53}, {18018, -53}};
  EXPECT_EQ(run(), "Dokument ist kennwortgeschützt; Datei: 'Brief.txt'");
  // Else its printer error.
  state->Codes = {{16020, -6}};
  // The assignment replaces all codes, so the conversion error of the run before is gone and the
  // printer error is reached. Its text names no file.
  EXPECT_EQ(run(), "Nicht genügend Speicher verfügbar");
  // Else the wrapped failure, which names the generic job's own code.
  state->Codes = {{18018, -4}};
  // The failure's own words stay in front here, and the text for code -4 follows in brackets with
  // the file name.
  EXPECT_EQ(run(), "print failed (Fehler bei der Konvertierung; Datei: 'Brief.txt')");
  // Codes that cannot be read leave the failure's own text, and nothing is raised.
  state->Codes = {};
  state->CodesFail = true;
  state->Kind = 4;
  EXPECT_EQ(run(), "print failed");
  // A kind the bound version has no job for prints nothing and says so.
  state->CodesFail = false;
  state->Versions = {1};
  state->Kind = 10;
  // The runs before have filled the log, and the check below needs it to show this print-out
  // alone.
  state->Log.clear();
  statuses.clear();
  auto client = Client();
  EXPECT_FALSE(client->PrintOut(in, out));
  EXPECT_TRUE(state->Log.empty());
  EXPECT_EQ(client->LastError(), "Keine zur Dateiendung verknüpfte Anwendung gefunden; Datei: 'Brief.txt'");
  // The status naming the document is sent although no job is printed. It is searched for among
  // the others, since starting statuses are in the list too.
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Word Dokument \"Brief.txt\" wird konvertiert"),
            statuses.end());
}

// A local document is named in its status by its file name alone, as Brief.txt is above; an
// address must not be cut down to b.html. The result of the print-out is not checked here.
TEST_F(PrinterClient, WebAddressStatusNamesTheWholeAddress) {
  state->Versions = {11};
  state->Kind = 3;
  state->WriteOutput = "%PDF";
  auto client = Client();
  client->PrintOut("https://example.org/a/b.html", (dir / "out.pdf").string());
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      "Webseite \"https://example.org/a/b.html\" wird konvertiert"),
            statuses.end());
}

}  // namespace

namespace {

// Compares whole entries. A test that expects an entry to be absent also passes when its text is
// misspelt, so such strings must follow the fake's log format exactly.
bool Logged(const TFakeState& state, const std::string& entry) {
  return std::find(state.Log.begin(), state.Log.end(), entry) != state.Log.end();
}

TEST(PrinterConversionFolder, ConvertsIntoAPrivateFolderRemovedAfterwards) {
  auto state = std::make_shared<TFakeState>();
  state->Versions = {11};
  state->Kind = 13;
  state->SendInit = true;
  state->WriteOutput = "%PDF-1.4\n";
  TScratchDir dir;
  WriteBytes(dir / "a.odt", "x");
  std::filesystem::path folder;
  {
    // The inner block ends the converter's life before the last check, which needs the folder's
    // path but not the object. The factory copies the shared pointer, so the servers it makes all
    // report to this one state.
    TPrinterConversionFolder conversions([state] { return std::make_shared<TFakeServer>(state); });
    folder = conversions.Folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    std::string error;
    const auto first = conversions.Convert((dir / "a.odt").string(), TFontEmbedding::feFullset, error);
    EXPECT_EQ(first, folder / "1.pdf") << error;
    EXPECT_TRUE(std::filesystem::exists(first));
    // Security and signature stay off, no file dialog.
    EXPECT_TRUE(Logged(*state, "pdf.112=0"));

    // The fake now writes nothing, so the second conversion returns an empty path with a reason
    // and leaves no 2.pdf behind.
    state->WriteOutput.clear();
    EXPECT_TRUE(conversions.Convert((dir / "a.odt").string(), TFontEmbedding::feSubset, error).empty());
    EXPECT_EQ(error, "Ausgabedatei kann nicht angelegt werden");
    EXPECT_FALSE(std::filesystem::exists(folder / "2.pdf"));

    // A second run has a folder of its own.
    TPrinterConversionFolder other([state] { return std::make_shared<TFakeServer>(state); });
    EXPECT_NE(other.Folder(), folder);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The font embedding is the job's own, set as the job starts on 6.3.2.1 and later; older servers get
// none, and the printer's settings are never changed or stored.
TEST(PrinterConversionFolder, FontEmbeddingByServerVersion) {
  // An empty embedding means that the caller asks for none, and then no value may be set at all,
  // which differs from feNone, which sets 0.
  struct TCase {
    int version;
    std::optional<TFontEmbedding> embedding;
    std::vector<std::string> logged, absent;
  };
  // Entries with "pdf." belong to the job and those with "setting." to the printer. The values are
  // 0 for feNone, 1 for feSubset and 2 for feFullset. Index 6 is the lowest that takes an
  // embedding; index 5 still converts, but the request leaves no trace in the log.
  const std::vector<TCase> cases{
      {11, TFontEmbedding::feNone, {"pdf.12=0"}, {"setting.12=0", "setting.9()"}},
      {8, TFontEmbedding::feFullset, {"pdf.12=2"}, {"setting.12=2", "setting.9()"}},
      {11, std::nullopt, {}, {"setting.9()", "setting.12=1", "pdf.12=1"}},
      {6, TFontEmbedding::feSubset, {"pdf.12=1"}, {"setting.12=1", "setting.9()"}},
      {7, TFontEmbedding::feFullset, {"pdf.12=2"}, {"setting.9()"}},
      {6, std::nullopt, {}, {"pdf.12=1", "setting.9()"}},
      {5, TFontEmbedding::feNone, {}, {"pdf.12=0", "setting.12=0"}},
  };
  TScratchDir dir;
  WriteBytes(dir / "a.odt", "x");
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.version);
    // Each case needs a state of its own, because an entry logged by an earlier case would break a
    // later check for absence.
    auto state = std::make_shared<TFakeState>();
    state->Versions = {test.version};
    state->Kind = 13;
    state->SendInit = true;
    state->WriteOutput = "%PDF-1.4\n";
    TPrinterConversionFolder conversions([state] { return std::make_shared<TFakeServer>(state); });
    std::string error;
    EXPECT_FALSE(conversions.Convert((dir / "a.odt").string(), test.embedding, error).empty()) << error;
    for (const std::string& entry : test.logged)
      EXPECT_TRUE(Logged(*state, entry)) << entry;
    for (const std::string& entry : test.absent)
      EXPECT_FALSE(Logged(*state, entry)) << entry;
  }
}

// The state offers no version, so nothing can be bound. An empty path signals the failure, and the
// error must hold some text, whatever its wording.
TEST(PrinterConversionFolder, NoPrinterFailsWithAReason) {
  auto state = std::make_shared<TFakeState>();
  TScratchDir dir;
  WriteBytes(dir / "a.odt", "x");
  TPrinterConversionFolder conversions([state] { return std::make_shared<TFakeServer>(state); });
  std::string error;
  EXPECT_TRUE(conversions.Convert((dir / "a.odt").string(), std::nullopt, error).empty());
  EXPECT_FALSE(error.empty());
}

}  // namespace
