// The client against the real printer server program on a private bus: binding the configured
// version, real conversions of every document kind, the time limit, and a user's print job.
#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "Common/TempFileManager.h"
#include "Msg/MsgFixture.h"
#include "Platform/GnuGetText.h"
#include "Platform/Process.h"
#include "Platform/Registry.h"
#include "Platform/XdgFolders.h"
#include "Printer/OtherPrinterClient.h"
#include "Printer/PrinterServerFixture.h"
#include "printer/BriscoMonitor.h"
#include "printer/DBusPrinterServer.h"
#include "printer/PrinterSettingsFile.h"
#include "printer/Protocol.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST_F(PrinterServer, ClientBindsTheConfiguredVersion) {
  std::vector<std::string> statuses, errors;
  // Nothing served and nothing registered: not installed. (The server registers what it serves, and the
  // registrations stay; a repeated run of this test starts from none again.)
  Configure("versions =\n");
  fs::remove(TRegistry::DefaultFile());
  {
    auto client = Client(&statuses, &errors);
    client->SetActive(true);
    EXPECT_FALSE(client->Active());
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "PDF Druckmonitor wird gestartet.."), 9);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("wurde nicht korrekt installiert."), std::string::npos) << errors[0];
    // Without a session bus the printer starts a private one, on an abstract socket: no socket file
    // is left behind however the daemon ends.
    EXPECT_EQ(PrinterBusAddress().rfind("unix:abstract=", 0), 0u) << PrinterBusAddress();
  }
  for (const auto& [version, driver, library] :
       std::vector<std::tuple<std::string, TInstalledPrinterDriver, std::string>>{
           {"6.2.9", TInstalledPrinterDriver::pdPrinter629, "6.2"},
           {"6.0", TInstalledPrinterDriver::pdPrinter60, "6.0"},
           {"7.0.1, 6.3", TInstalledPrinterDriver::pdPrinter701, "7.0"}}) {
    Configure("versions = " + version + "\n");
    statuses.clear();
    errors.clear();
    auto client = Client(&statuses, &errors);
    client->SetActive(true);
    EXPECT_TRUE(client->Active()) << version;
    EXPECT_EQ(client->InstalledPrinterDriver(), driver);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(statuses.back(), "");
    EXPECT_EQ(client->GetLibraryVersion(), library);
    EXPECT_EQ(client->OutputFolderFriendlyName(), "Desktop");
    EXPECT_FALSE(client->TempPath().empty());
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "PDF Druckmonitor wird gestartet.."), 3);
  // Once 6.0 was served its class is registered, so a failing start now names the failure.
  Configure("versions =\n");
  errors.clear();
  auto client = Client(&statuses, &errors);
  client->SetActive(true);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "\"Korvalen Vendrel\" konnte nicht gestartet werden.\r\nFehlermeldung: 'Klasse nicht "
            "registriert: 6.0'");
  EXPECT_EQ(PrinterVersionText(), "PDF-Drucker nicht verfügbar");
}

std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  RunProgram(argv, &out);
  return out;
}

// Each font of a PDF by pdffonts: its name, and its "emb" and "sub" columns ("yes no").
std::vector<std::pair<std::string, std::string>> FontEmbedding(const fs::path& pdf) {
  std::istringstream lines(Output({"pdffonts", pdf.string()}));
  std::vector<std::pair<std::string, std::string>> fonts;
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) {
    std::istringstream words(line);
    const std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    // After two header lines: name, type (one word or more), encoding, emb, sub, uni, object, generation.
    if (n >= 2 && w.size() >= 7) fonts.emplace_back(w[0], w[w.size() - 5] + " " + w[w.size() - 4]);
  }
  return fonts;
}

// Runs this thread's main context (where the clients' events arrive) until the condition holds, at most
// `polls` rounds of 20 ms; whether it holds.
bool PumpUntil(const std::function<bool()>& condition, int polls = 3000) {
  for (int n = 0; n < polls && !condition(); ++n) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!condition()) usleep(20000);
  }
  return condition();
}

// A user's job submitted on the bus connection of this process's clients, so that its events reach
// their handlers while it runs: its reply, the PDF's path, or the error's text.
struct TSubmission {
  bool Done = false;
  std::string Pdf, Error;
};

std::unique_ptr<TSubmission> SubmitOnOwnBus(const std::string& document) {
  auto submission = std::make_unique<TSubmission>();
  GDBusConnection* conn = PrinterBusConnection();
  g_dbus_connection_call(
      conn, vendrel::kBusName, vendrel::kObjectPath, vendrel::kPrinterInterface, "SubmitJob",
      g_variant_new("(@ay)",
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, document.data(), document.size(), 1)),
      G_VARIANT_TYPE("(ay)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 600000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<TSubmission*>(data);
        GError* error = nullptr;
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
          GVariant* bytes = nullptr;
          g_variant_get(reply, "(@ay)", &bytes);
          gsize size = 0;
          const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
          s->Pdf.assign(data, size);
          g_variant_unref(bytes);
          g_variant_unref(reply);
        } else {
          g_dbus_error_strip_remote_error(error);
          s->Error = error->message;
          g_clear_error(&error);
        }
        s->Done = true;
      },
      submission.get());
  g_object_unref(conn);
  return submission;
}

struct TKindCase {
  const char* File;
  const char* Words;
  bool Bookmarks;
  bool Tagged;
};

// One process per kind, so that the conversions run side by side.
class PrintsKind : public PrinterServer, public ::testing::WithParamInterface<TKindCase> {};

TEST_P(PrintsKind, ToAPdfThatOtherToolsRead) {
  KV_REQUIRE_PROGRAMS("soffice", "mutool");
  const TKindCase& c = GetParam();
  Configure("versions = 7.0.3\n");
  // Paths with quotes, blanks and "$(...)" reach the converter as they are.
  const fs::path docs = dir / "documents with 'quotes' $(x)";
  fs::create_directories(docs);
  ASSERT_EQ(RunProgram({"python3", KV_PRINTER_TEST_DIR "/make_documents.py", docs.string()}), 0);
  std::ofstream(docs / "notes.txt") << "Plain text notes\nsecond line\n";
  if (std::string(c.File) == "slides.pptx") {  // made by the office suite itself from the flat file
    ASSERT_EQ(RunProgram({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                          "--headless", "--norestore", "--convert-to", "pptx", "--outdir", docs.string(),
                          (docs / "slides.fodp").string()}),
              0);
  }

  std::vector<std::string> statuses, errors;
  auto client = Client(&statuses, &errors);
  std::vector<int32_t> inits;
  client->OnInitPrintJob[11] = [&](TBriscoMonitor&, int32_t uID, const std::shared_ptr<IServerObject>& info) {
    inits.push_back(uID);
    // Per-job settings changed here reach the job before it runs.
    info->GetObject(vendrel::jobinfo_index::PDFSetting)->Put(vendrel::setting_index::FontEmbedding, 2);
    return true;
  };
  // Bookmarks and tags as the configuration asks: on for the office suite's own files, off for Word files.
  client->Configuration().WordPrintJob.ConvertBookmarks = false;
  client->Configuration().WordPrintJob.NativeOfficeDocStructureTags = false;

  const fs::path out = dir / (std::string(c.File) + ".pdf");
  ASSERT_TRUE(client->PrintOut((docs / c.File).string(), out.string())) << client->LastError();
  EXPECT_EQ(inits.size(), 1u);
  EXPECT_TRUE(errors.empty());
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "PDF Druckvorgang wird gestartet.."), statuses.end());
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Seite 1 wird gedruckt.."), statuses.end());
  EXPECT_EQ(statuses.back(), "");
  const std::string info = Output({"pdfinfo", out.string()});
  EXPECT_NE(info.find("Pages:"), std::string::npos);
  EXPECT_EQ(info.find("Tagged:          yes") != std::string::npos, c.Tagged) << info;
  EXPECT_NE(Output({"pdftotext", out.string(), "-"}).find(c.Words), std::string::npos);
  if (std::string(c.File) == "page.html") {
    // The whole page on one page: heading, paragraph and picture.
    EXPECT_NE(Output({"pdftotext", out.string(), "-"}).find("Web Heading"), std::string::npos);
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    const std::string images = Output({"pdfimages", "-list", out.string()});
    EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;  // two header lines, one picture
  }
  const std::string outlines = Output({"qpdf", "--json", "--json-key=outlines", out.string()});
  EXPECT_EQ(outlines.find("\"title\"") != std::string::npos, c.Bookmarks) << outlines;
  if (c.Bookmarks) {
    EXPECT_NE(outlines.find("Odt Second Chapter"), std::string::npos);
  }
  // The job's private folder is gone.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(client->TempPath(), ec))
    EXPECT_EQ(entry.path().filename().string().rfind("vendrel-job-", 0), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(PrinterServer, PrintsKind,
                         ::testing::Values(TKindCase{"document.odt", "Writer body words", true, true},
                                           TKindCase{"document.docx", "Word body text", false, false},
                                           TKindCase{"table.xlsx", "Quarterly", false, false},
                                           TKindCase{"slides.pptx", "Closing slide words", false, false},
                                           TKindCase{"notes.txt", "Plain text notes", false, false},
                                           TKindCase{"page.html", "Web paragraph words", false, false},
                                           TKindCase{"page.xps", "Fixed page words", false, false}),
                         [](const auto& info) {
                           std::string name = info.param.File;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// A document converts from what it holds, whatever its kind: pictures, texts, sections, sheets,
// stylesheets and frames it links, by absolute or relative file address or from a server, are not
// loaded (the linked picture is 24 x 24 pixels, which nothing else in these documents is; the linked
// text says "Secretmarker"), and no request reaches the server.
TEST_F(PrinterServer, ConversionsLoadNoLinkedContent) {
  KV_REQUIRE_PROGRAMS("soffice", "pdfimages");
  Configure("versions = 7.0.3\n");
  TLoopbackServer server("p { color: red }");
  ASSERT_EQ(RunProgram({"python3", KV_PRINTER_TEST_DIR "/make_linked_documents.py", dir.Path().string(),
                        server.Address(), "soffice"}),
            0);
  auto client = Client(nullptr, nullptr);
  for (const char* name : {"page.html", "relative.html", "linked.odt", "linked.docx", "linked.fodt",
                           "linked.rtf", "linked.doc", "linked.fods", "linked.fodp", "notes.txt"}) {
    SCOPED_TRACE(name);
    const fs::path out = dir / (std::string(name) + ".pdf");
    ASSERT_TRUE(client->PrintOut((dir / "docs" / name).string(), out.string())) << client->LastError();
    const std::string text = Output({"pdftotext", out.string(), "-"});
    EXPECT_NE(text.find("Linked words"), std::string::npos) << text;
    EXPECT_EQ(text.find("Secretmarker"), std::string::npos) << text;
    std::istringstream images(Output({"pdfimages", "-list", out.string()}));
    std::string line;
    while (std::getline(images, line)) {
      std::istringstream columns(line);
      std::string page, number, type, width, height;
      columns >> page >> number >> type >> width >> height;
      EXPECT_FALSE(width == "24" && height == "24") << line;
    }
  }
  EXPECT_EQ(server.Paths(), std::vector<std::string>{});
}

// Reviewed documents of every office kind convert, one after the other in one office instance: comments
// (kept as PDF notes, as the printer's settings ask by default), tracked changes and footnotes. A Writer
// document with a comment used to end the office while it was laid out.
TEST_F(PrinterServer, ReviewedDocumentsConvertWithTheirComments) {
  KV_REQUIRE_PROGRAMS("soffice", "qpdf");
  Configure("versions = 7.0.3\n");
  ASSERT_EQ(RunProgram({"python3", KV_PRINTER_TEST_DIR "/make_reviewed_documents.py", dir.Path().string()}),
            0);
  auto client = Client(nullptr, nullptr);
  struct TReviewed {
    const char* File;
    bool Footnote;
  };
  for (const TReviewed& doc : {TReviewed{"reviewed.fodt", true}, TReviewed{"reviewed.odt", true},
                               TReviewed{"reviewed.docx", true}, TReviewed{"reviewed.rtf", true},
                               TReviewed{"reviewed.fods", false}, TReviewed{"reviewed.fodp", false}}) {
    SCOPED_TRACE(doc.File);
    const fs::path out = dir / (std::string(doc.File) + ".pdf");
    ASSERT_TRUE(client->PrintOut((dir / doc.File).string(), out.string())) << client->LastError();
    const std::string text = Output({"pdftotext", out.string(), "-"});
    EXPECT_NE(text.find("Reviewed body words"), std::string::npos) << text;
    EXPECT_NE(text.find("Closing words"), std::string::npos) << text;
    EXPECT_EQ(text.find("Footnote words") != std::string::npos, doc.Footnote) << text;
    const std::string objects = Output({"qpdf", "--qdf", "--object-streams=disable", out.string(), "-"});
    EXPECT_NE(objects.find("/Subtype /Text"), std::string::npos) << "the comment is no PDF note";
  }
}

// The office embeds subsets; the job's font embedding (or the printer's settings file) decides what the
// PDF holds: no programs (the fonts named and re-encoded by glyph names), subsets, or the whole
// installed faces. The text stays extractable in each. The office's start, each conversion, its
// finishing and the client's answers to the job's events are given limits that no busy machine
// reaches: the test waits for what they do, never for a clock.
TEST_F(PrinterServer, FontEmbeddingAndPdfAOfTheJobAndThePrinterShapeThePdf) {
  KV_REQUIRE_PROGRAMS("soffice", "pdffonts");
  const std::string unreachedLimits =
      "conversion_timeout_ms = 900000\noffice_start_timeout_ms = 900000\nevent_timeout_ms = 900000\n";
  Configure("versions = 7.0.3\n" + unreachedLimits);
  ASSERT_EQ(RunProgram({"python3", KV_PRINTER_TEST_DIR "/make_documents.py", dir.Path().string()}), 0);
  for (const auto& [embedding, emb, sub] : std::vector<std::tuple<int32_t, std::string, std::string>>{
           {0, "no", "no"}, {1, "yes", "yes"}, {2, "yes", "no"}}) {
    SCOPED_TRACE(embedding);
    auto client = Client(nullptr, nullptr);
    client->OnInitPrintJob[11] = [embedding](TBriscoMonitor&, int32_t,
                                             const std::shared_ptr<IServerObject>& info) {
      info->GetObject(vendrel::jobinfo_index::PDFSetting)
          ->Put(vendrel::setting_index::FontEmbedding, embedding);
      return true;
    };
    const fs::path out = dir / ("fonts" + std::to_string(embedding) + ".pdf");
    ASSERT_TRUE(client->PrintOut((dir / "document.odt").string(), out.string())) << client->LastError();
    const auto fonts = FontEmbedding(out);
    EXPECT_GE(fonts.size(), 2u);
    for (const auto& [name, columns] : fonts) {
      EXPECT_EQ(columns, emb + " " + sub) << name;
      EXPECT_EQ(name.find('+') == std::string::npos, embedding != 1) << name;
    }
    const std::string text = Output({"pdftotext", out.string(), "-"});
    EXPECT_NE(text.find("Writer body words"), std::string::npos) << text;
    EXPECT_NE(text.find("Odt Second Chapter"), std::string::npos) << text;
  }
  // The printer's settings file, for jobs that set nothing themselves: no fonts; PDF/A-1b, which keeps
  // its fonts embedded whatever the embedding says.
  for (const auto& [settings, columns, pdfa] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"font_embedding = none\n", "no no", false},
           {"font_embedding = none\npdfa = 1b\n", "yes yes", true}}) {
    SCOPED_TRACE(settings);
    Configure("versions = 7.0.3\n" + unreachedLimits + settings);
    auto client = Client(nullptr, nullptr);
    const fs::path out = dir / "settings.pdf";
    ASSERT_TRUE(client->PrintOut((dir / "document.odt").string(), out.string())) << client->LastError();
    for (const auto& [name, found] : FontEmbedding(out))
      EXPECT_EQ(found, columns) << name;
    EXPECT_EQ(Output({"pdfinfo", "-meta", out.string()}).find("pdfaid:part") != std::string::npos, pdfa);
    EXPECT_NE(Output({"pdftotext", out.string(), "-"}).find("Writer body words"), std::string::npos);
  }
}

// What a job is given applies to that job alone. What a client puts on the printer's settings reaches
// new jobs once it is stored, and storing writes the settings file, where the settings dialog reads it.
TEST_F(PrinterServer, StoredSettingsAreWhatTheNextJobGets) {
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}", "font_embedding = none\n");
  std::ofstream(dir / "a.txt") << "a";
  auto client = Client(nullptr, nullptr);
  std::vector<int32_t> seen;   // each job's embedding as it starts
  std::optional<int32_t> own;  // given to the next job
  client->OnInitPrintJob[11] = [&](TBriscoMonitor&, int32_t, const std::shared_ptr<IServerObject>& info) {
    auto setting = info->GetObject(vendrel::jobinfo_index::PDFSetting);
    seen.push_back(setting->GetInt(vendrel::setting_index::FontEmbedding));
    if (own) setting->Put(vendrel::setting_index::FontEmbedding, *own);
    return true;
  };
  const auto print = [&] {
    const bool printed = client->PrintOut((dir / "a.txt").string(), (dir / "a.pdf").string());
    EXPECT_TRUE(printed) << client->LastError();
  };
  print();
  own = 2;
  print();
  own.reset();
  print();
  auto setting = client->Printer(TInstalledPrinterDriver::pdPrinter703)
                     ->GetObject(vendrel::printer_index::PrinterSetting);
  setting->Put(vendrel::setting_index::FontEmbedding, 2);
  EXPECT_EQ(setting->GetInt(vendrel::setting_index::FontEmbedding), 2);  // its own edit, not stored
  print();
  setting->Invoke(vendrel::setting_index::Store, {});
  print();
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 0, 0, 2}));

  const fs::path file = ConfigDir() / "Korvalen" / vendrel::kServerConfigName;
  TBriscoPrinterConfiguration saved;
  ASSERT_TRUE(LoadPrinterSettings(file, saved));
  EXPECT_EQ(saved.Font.FontEmbedding, TFontEmbedding::feFullset);
  const std::string text = ReadFileText(file);
  EXPECT_NE(text.find("versions = 7.0.3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("font_embedding = full\n"), std::string::npos) << text;
  // Another client sees the stored value.
  auto other = Client(nullptr, nullptr);
  other->SetActive(true);
  ASSERT_TRUE(other->Active());
  EXPECT_EQ(other->Printer(TInstalledPrinterDriver::pdPrinter703)
                ->GetObject(vendrel::printer_index::PrinterSetting)
                ->GetInt(vendrel::setting_index::FontEmbedding),
            2);
}

TEST_F(PrinterServer, MissingDocumentFailsWithItsCode) {
  Configure("versions = 7.0.3\n");
  auto client = Client(nullptr, nullptr);
  EXPECT_FALSE(client->PrintOut((dir / "missing.odt").string(), (dir / "missing.pdf").string()));
  EXPECT_EQ(
      client->LastError(),
      "Fehler beim Öffnen des verknüpften Dokuments; Datei: 'missing.odt' (the document cannot be opened)");
  EXPECT_FALSE(fs::exists(dir / "missing.pdf"));
}

// A message prints as a text of its header and body, which the office suite converts; a file that
// is no message fails like a document that cannot be opened.
TEST_F(PrinterServer, MessagesPrintAsTheirText) {
  const fs::path seen = dir / "seen.txt";
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\", \"copy\": \"" + seen.string() + "\"}");
  WriteBytes(dir / "mail.msg", MakeMsgFile({MsgText(0x0037, "Status report"), MsgText(0x0C1A, "Ann Example"),
                                            MsgText(0x0C1F, "ann@example.org"), MsgText(0x0E04, "Bob"),
                                            MsgText(0x1000, "First line.\r\nSecond line.")}));
  auto client = Client(nullptr, nullptr);
  ASSERT_TRUE(client->PrintOut((dir / "mail.msg").string(), (dir / "mail.pdf").string()))
      << client->LastError();
  const auto text = ReadBytes(seen);
  EXPECT_EQ(
      std::string(text.begin(), text.end()),
      "\xEF\xBB\xBF"
      "Betreff: Status report\nVon: Ann Example <ann@example.org>\nAn: Bob\n\nFirst line.\r\nSecond line.\n");

  // Not a message; a directory of more entries than a message holds; a damaged message of which
  // nothing can be read (its root links an unused entry, its one stream is cut off). Each fails, and
  // the server goes on.
  std::vector<TRawDirEntry> cutOff{{"Root Entry", 5, kRawNoEntry, kRawNoEntry, 3}, {"__substg1.0_0037001F"}};
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"bad.msg", "not a message"},
                                                        {"deep.msg", MakeSiblingChainMsg(50000)},
                                                        {"cut.msg", MakeRawCompoundFile(cutOff)}}) {
    SCOPED_TRACE(name);
    WriteBytes(dir / name, bytes);
    EXPECT_FALSE(client->PrintOut((dir / name).string(), (dir / "bad.pdf").string()));
    // The code's text, then the server's cause, which names the message.
    EXPECT_EQ(
        client->LastError().rfind("Fehler beim Öffnen des verknüpften Dokuments; Datei: '" + name + "' (", 0),
        0u)
        << client->LastError();
    EXPECT_NE(client->LastError().find((dir / name).string()), std::string::npos) << client->LastError();
    EXPECT_FALSE(fs::exists(dir / "bad.pdf"));
  }
  ASSERT_TRUE(client->PrintOut((dir / "mail.msg").string(), (dir / "mail.pdf").string()))
      << client->LastError();
}

// The header of a printed message is in the language of the client that started the server: the client
// hands its own to the server, which reads its catalogue beside it; a language the server has no
// catalogue of is English, as in the programs. The next server started by a German client writes
// German again.
TEST_F(PrinterServer, MessageHeadersSpeakTheLanguageOfTheClientThatStartedTheServer) {
  const fs::path seen = dir / "seen.txt";
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\", \"copy\": \"" + seen.string() + "\"}");
  WriteBytes(dir / "mail.msg",
             MakeMsgFile({MsgText(0x0037, "Report"), MsgText(0x0C1A, "Ann"), MsgText(0x0E04, "Bob"),
                          MsgText(0x0E03, "Carl"), MsgText(0x1000, "Body")}));
  const fs::path catalogue = fs::path(KV_PRINTER_SERVER).parent_path() / "Language" / "vendrel-printer.en";
  ASSERT_TRUE(fs::exists(catalogue)) << catalogue;
  // The server that runs goes, so that the next print starts one with the client's language.
  const auto stopServer = [] {
    if (const int server = PrinterServerPid(); server > 0) kill(server, SIGKILL);
    ASSERT_TRUE(WaitUntil([] { return PrinterServerPid() == 0; }));
  };
  const auto header = [&] {
    auto client = Client(nullptr, nullptr);
    EXPECT_TRUE(client->PrintOut((dir / "mail.msg").string(), (dir / "mail.pdf").string()))
        << client->LastError();
    const std::string text = ReadFileText(seen);
    return text.substr(0, text.find("\n\n"));
  };
  for (const auto& [language, expected] : std::vector<std::pair<std::string, std::string>>{
           {"en", "\xEF\xBB\xBFSubject: Report\nFrom: Ann\nTo: Bob\nCc: Carl"},
           {"fr", "\xEF\xBB\xBFSubject: Report\nFrom: Ann\nTo: Bob\nCc: Carl"},
           {"de",
            "\xEF\xBB\xBF"
            "Betreff: Report\nVon: Ann\nAn: Bob\nCc: Carl"}}) {
    SCOPED_TRACE(language);
    stopServer();
    // The client's own catalogue stands in for any of its languages.
    if (language != "de")
      ASSERT_TRUE(BindTextDomainFile(catalogue, language));
    else
      BindTextDomainFile({}, "de");
    EXPECT_EQ(header(), expected);
  }
  stopServer();
}

TEST_F(PrinterServer, ExplicitOutputNeverAsksAndTheDocumentIsOneText) {
  const fs::path requests = dir / "requests";
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\", \"record\": \"" + requests.string() +
                      "\"}");
  // Quotes, blanks, a backslash and "$(...)" reach the office as they are.
  const fs::path document = dir / "odd 'name' \"quoted\" back\\slash $(touch injected).odt";
  WriteBytes(document, "x");
  WriteBytes(dir / "page.HTML", "<p>x</p>");
  auto client = Client(nullptr, nullptr);
  client->UiFileDialog = true;  // the job has an explicit output file, so nobody is asked
  // A setting changed while the job starts is the one the conversion gets.
  client->OnInitPrintJob[11] = [](TBriscoMonitor&, int32_t, const std::shared_ptr<IServerObject>& info) {
    info->GetObject(vendrel::jobinfo_index::PDFSetting)->Put(vendrel::setting_index::FontEmbedding, 2);
    return true;
  };
  const fs::path out = dir / "explicit.pdf";
  ASSERT_TRUE(client->PrintOut(document.string(), out.string())) << client->LastError();
  EXPECT_EQ(ReadBytes(out), ReadBytes(dir / "small.pdf"));
  client->OnInitPrintJob[11] = nullptr;
  ASSERT_TRUE(client->PrintOut((dir / "page.HTML").string(), (dir / "page.pdf").string()))
      << client->LastError();
  EXPECT_FALSE(fs::exists(dir / "injected"));
  EXPECT_FALSE(fs::exists("injected"));
  std::ifstream in(requests);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  // The document's copy of its name, escaped for JSON, and the output, inside the job's private folder.
  EXPECT_NE(
      lines[0].find("/prepared/odd 'name' \\\"quoted\\\" back\\\\slash $(touch injected).odt\",\"out\":\""),
      std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("{\"in\":\"" + ConfigDir().string() + "/tmp/"), 0u) << lines[0];
  EXPECT_NE(lines[0].find("/vendrel-job-"), std::string::npos) << lines[0];
  EXPECT_NE(
      lines[0].find("\"import\":\"\",\"options\":{\"ExportBookmarks\":true,\"UseTaggedPDF\":true,"
                    "\"ExportFormFields\":true,\"ExportNotes\":true,\"IsSkipEmptyPages\":false,"
                    "\"EmbedStandardFonts\":true,\"ReduceImageResolution\":true,\"MaxImageResolution\":300,"
                    "\"UseLosslessCompression\":false,\"Quality\":85}}"),
      std::string::npos)
      << lines[0];
  // Web pages are read by the word processor's HTML import, whatever the case of their extension.
  EXPECT_NE(lines[1].find("\"import\":\"HTML (StarWriter)\""), std::string::npos) << lines[1];
}

// A word-processing document whose conversion hangs is given up once, at the limit, with the whole
// office instance (its processes and its folder, temporary files included): the print is not
// retried, and the next document gets a new instance. The stand-in office writes what the test looks
// at before the limit begins, so a limit that passes before it reads the document changes nothing.
// The limit holds for the document's preparation too: where a busy machine makes that outlast it, the
// print is tried again with twice the limit.
TEST_F(PrinterServer, HungConversionIsKilledAtItsLimitAndNotRetried) {
  WriteBytes(dir / "hang.docx", "x");
  WriteBytes(dir / "hang.pdf", "stale");
  std::vector<std::string> errors;
  auto client = Client(nullptr, &errors);
  int inits = 0;
  client->OnInitPrintJob[11] = [&](TBriscoMonitor&, int32_t, const std::shared_ptr<IServerObject>&) {
    ++inits;
    return true;
  };
  fs::path starts, pids;
  bool printed = true;
  for (int limitMs = 3000; limitMs <= 96000; limitMs *= 2) {
    starts = dir / ("starts" + std::to_string(limitMs));
    pids = dir / ("pids" + std::to_string(limitMs));
    ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\", \"starts\": \"" + starts.string() +
                            "\", \"hang\": true, \"pids\": \"" + pids.string() + "\"}",
                        "conversion_timeout_ms = " + std::to_string(limitMs) + "\n");
    errors.clear();
    inits = 0;
    printed = client->PrintOut((dir / "hang.docx").string(), (dir / "hang.pdf").string());
    if (printed ||
        client->LastError().find("the document's preparation did not end within") == std::string::npos)
      break;
  }
  EXPECT_FALSE(printed);
  EXPECT_EQ(client->LastError(),
            "Zeitüberschreitung; Datei: 'hang.docx' (the conversion did not end in time and was stopped)");
  EXPECT_EQ(errors, std::vector<std::string>{client->LastError()});
  EXPECT_EQ(inits, 1);
  // Not retried: a second try would have needed a second instance, the hung one being gone.
  std::ifstream lines(starts);
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n'), 1);
  EXPECT_EQ(ReadBytes(dir / "hang.pdf"), std::vector<uint8_t>({'s', 't', 'a', 'l', 'e'}));
  // The helper and the office it started end (or are zombies left for their parent to reap): killed
  // a moment ago, they may take a while to be gone on a busy machine.
  std::ifstream in(pids);
  int pid = 0, count = 0;
  while (count < 2 && in >> pid) {
    ++count;
    EXPECT_TRUE(WaitUntil([pid] { return !ProcessRuns(pid); })) << "process " << pid << " still runs";
  }
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(PrivateFolders(ConfigDir() / "tmp").empty());
  // The local socket the killed office listened on goes with it.
  std::string socketPath;
  std::ifstream(pids.string() + ".socket") >> socketPath;
  ASSERT_FALSE(socketPath.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath))) << socketPath;

  // The next document starts a new instance.
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}");
  EXPECT_TRUE(client->PrintOut((dir / "hang.docx").string(), (dir / "next.pdf").string()))
      << client->LastError();
}

// An instance idle past its limit ends with its processes and folder; the next document starts another.
TEST_F(PrinterServer, IdleOfficeInstanceEnds) {
  const fs::path pids = dir / "pids";
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\", \"pids\": \"" + pids.string() + "\"}",
                      "office_idle_ms = 300\n");
  WriteBytes(dir / "a.odt", "x");
  auto client = Client(nullptr, nullptr);
  ASSERT_TRUE(client->PrintOut((dir / "a.odt").string(), (dir / "a.pdf").string())) << client->LastError();
  std::ifstream in(pids);
  int helper = 0, office = 0;
  in >> helper >> office;
  ASSERT_TRUE(helper > 0 && office > 0);
  const auto ended = [&] {
    return !ProcessRuns(helper) && !ProcessRuns(office) && PrivateFolders(ConfigDir() / "tmp").empty();
  };
  EXPECT_TRUE(WaitUntil(ended));
  EXPECT_TRUE(client->PrintOut((dir / "a.odt").string(), (dir / "b.pdf").string())) << client->LastError();
}

// The real office stopped at a short limit for its start: neither its folders nor its temporary files
// stay in the temp folder.
TEST_F(PrinterServer, OfficeStoppedAtItsStartLimitLeavesNothingBehind) {
  KV_REQUIRE_PROGRAMS("soffice");
  // The office by its full path: an instance that an earlier test left running names it otherwise, so
  // this one starts anew.
  Configure("versions = 7.0.3\nsoffice = " + FindProgramOnPath("soffice") +
            "\noffice_start_timeout_ms = 300\n");
  std::ofstream(dir / "slow.txt") << "text";
  auto client = Client(nullptr, nullptr);
  EXPECT_FALSE(client->PrintOut((dir / "slow.txt").string(), (dir / "slow.pdf").string()));
  EXPECT_EQ(client->LastError(),
            "Zeitüberschreitung; Datei: 'slow.txt' (the office did not start in time and was stopped)");
  for (const fs::path& entry : EntriesBelow(ConfigDir() / "tmp"))
    EXPECT_FALSE(entry.filename().string().starts_with("lu")) << entry;
  EXPECT_TRUE(PrivateFolders(ConfigDir() / "tmp").empty());
  // No process runs in the instance's folder any more (the office names its profile there). Processes
  // killed a moment ago may take a little while to be gone on a busy machine.
  EXPECT_TRUE(WaitUntil([] { return !AnyProcessMentions((ConfigDir() / "tmp").string()); }));
}

TEST_F(PrinterServer, SubmittedUserJobReachesEveryClient) {
  KV_REQUIRE_PROGRAMS("soffice");
  Configure("versions = 7.0.3\n");
  std::vector<std::string> statuses;
  auto client = Client(&statuses, nullptr);
  client->SetActive(true);
  ASSERT_TRUE(client->Active());
  auto setting = client->Printer(TInstalledPrinterDriver::pdPrinter703)
                     ->GetObject(vendrel::printer_index::PrinterSetting);
  setting->Put(vendrel::setting_index::OutputFolderMode, 2);
  setting->Put(vendrel::setting_index::OutputFolderPath, (dir / "out").string());
  setting->Invoke(vendrel::setting_index::Store, {});
  EXPECT_EQ(client->OutputFolderFriendlyName(), (dir / "out").string());
  std::string finished;
  client->OnPrintJobFinished = [&](TBriscoMonitor&, int32_t, int32_t code, const std::string& file) {
    finished = std::to_string(code) + " " + file;
    return true;
  };
  std::ofstream(dir / "letter.txt") << "Submitted letter";

  // The submit command waits for its job; this client sees the job's events meanwhile.
  std::string program = KV_PRINTER_SERVER, submit = "--submit", document = (dir / "letter.txt").string();
  char* argv[] = {program.data(), submit.data(), document.data(), nullptr};
  GPid pid = 0;
  gint out = -1;
  gchar** env =
      g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", PrinterBusAddress().c_str(), TRUE);
  const bool spawned = g_spawn_async_with_pipes(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                                nullptr, &pid, nullptr, &out, nullptr, nullptr);
  g_strfreev(env);
  ASSERT_TRUE(spawned);
  bool done = false;
  gint status = -1;
  struct TExit {
    bool* Done;
    gint* Status;
  } exit{&done, &status};
  g_child_watch_add(
      pid,
      [](GPid p, gint s, gpointer data) {
        auto* e = static_cast<TExit*>(data);
        *e->Status = s;
        *e->Done = true;
        g_spawn_close_pid(p);
      },
      &exit);
  // The job does not wait for this client: its events may still be on their way when the command ends.
  // It starts the office, which a busy machine may take long to do: the wait is five times the guard.
  PumpUntil([&] { return done && !finished.empty(); }, 5 * kHangGuardMs / 20);
  ASSERT_TRUE(done);
  std::string printed;
  char buffer[512];
  for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;)
    printed.append(buffer, size_t(n));
  close(out);
  EXPECT_EQ(status, 0);
  const fs::path target = dir / "out" / "letter.pdf";
  EXPECT_EQ(printed, target.string() + "\n");
  EXPECT_EQ(finished, "0 " + target.string());
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "PDF Druckvorgang abgeschlossen.."), statuses.end());
  EXPECT_NE(Output({"pdftotext", target.string(), "-"}).find("Submitted letter"), std::string::npos);
}

// With no printer running, the submit command starts it as every client does: on a session bus that
// has none, and from a plain shell without a bus (on a bus of its own, which ends with it and takes the
// server along). Where none can be started it says why, in the run's language, and fails.
TEST_F(PrinterServer, SubmitStartsThePrinterOrSaysWhyNot) {
  KV_REQUIRE_PROGRAMS("dbus-run-session");
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}",
                      "output_folder_mode = folder\noutput_folder = " + (dir / "out").string() + "\n");
  const std::string document = (dir / "letter.txt").string();
  WriteBytes(document, "letter");
  // The servers these start keep their settings and private folders apart from the one of this process's
  // bus, which the other tests share: a server's start clears what a killed one left in its folders.
  fs::create_directories(dir / "own-config" / "Korvalen");
  fs::copy_file(ConfigDir() / "Korvalen" / vendrel::kServerConfigName,
                dir / "own-config" / "Korvalen" / vendrel::kServerConfigName);
  fs::create_directories(dir / "own-tmp");
  const std::vector<std::string> ownFolders = {"XDG_CONFIG_HOME=" + (dir / "own-config").string(),
                                               "TMPDIR=" + (dir / "own-tmp").string()};
  // The exit status and what the command said: on standard output, or with errors on standard error
  // (where the bus daemon may speak up too).
  const auto submit = [&](std::vector<std::string> command, bool errors) {
    command.insert(command.begin(), {"sh", "-c", errors ? "\"$@\" 2>&1 >/dev/null" : "\"$@\"", "sh", "env"});
    command.insert(command.begin() + 5, ownFolders.begin(), ownFolders.end());
    for (const std::string& word : {std::string(KV_PRINTER_SERVER), std::string("--submit"), document})
      command.push_back(word);
    std::string said;
    const int status = RunProgram(command, &said);
    return std::pair(status, said);
  };
  const std::vector<std::string> noBus = {"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_RUNTIME_DIR"};
  for (const auto& bus : {std::vector<std::string>{"dbus-run-session", "--"}, noBus}) {
    SCOPED_TRACE(bus.front());
    fs::remove(dir / "out" / "letter.pdf");
    const auto [status, said] = submit(bus, false);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, (dir / "out" / "letter.pdf").string() + "\n");
    EXPECT_EQ(ReadBytes(dir / "out" / "letter.pdf"), ReadBytes(dir / "small.pdf"));
  }
  const std::string missing = (dir / "no-server").string();
  for (const auto& [language, text] :
       {std::pair<std::string, std::string>{"de",
                                            "\"Korvalen Vendrel\" konnte nicht gestartet werden.\n"
                                            "Fehlermeldung: 'KV_VENDREL_SERVER=" +
                                                missing + ": Datei nicht gefunden'"},
        {"en", "\"Korvalen Vendrel\" could not be started.\nError message: 'KV_VENDREL_SERVER=" + missing +
                   ": file not found'"}}) {
    std::vector<std::string> command = noBus;
    command.push_back("LANGUAGE=" + language);
    command.push_back(std::string(vendrel::kServerProgramEnv) + "=" + missing);
    const auto [status, said] = submit(command, true);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "vendrel-printer: " + document + ": " + text + "\n");
  }
}

// File names are bytes: an output folder and documents whose names are not UTF-8 are printed to, read
// back and reported as they are, by the submit command and by a client, and the server runs on.
TEST_F(PrinterServer, NamesThatAreNotUtf8AreCarriedAsBytes) {
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}");
  auto client = Client(nullptr, nullptr);
  client->SetActive(true);
  ASSERT_TRUE(client->Active());
  const fs::path folder = dir / "caf\xE9";
  auto setting = client->Printer(TInstalledPrinterDriver::pdPrinter703)
                     ->GetObject(vendrel::printer_index::PrinterSetting);
  setting->Put(vendrel::setting_index::OutputFolderMode, 2);
  setting->Put(vendrel::setting_index::OutputFolderPath, folder.string());
  setting->Invoke(vendrel::setting_index::Store, {});
  EXPECT_EQ(setting->GetText(vendrel::setting_index::OutputFolderPath), folder.string());
  std::string finished;  // every job's output file, as the monitor reads it
  client->OnPrintJobFinished = [&](TBriscoMonitor&, int32_t, int32_t, const std::string& file) {
    finished = file;
    return true;
  };
  const fs::path document = dir / "lettre \xE9t\xE9.txt";
  WriteBytes(document, "letter");

  std::string program = KV_PRINTER_SERVER, submit = "--submit", file = document.string(), printed;
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + PrinterBusAddress();
  EXPECT_EQ(RunProgram({"env", bus, program, submit, file}, &printed), 0);
  const fs::path target = folder / "lettre \xE9t\xE9.pdf";
  EXPECT_EQ(printed, target.string() + "\n");
  EXPECT_EQ(ReadBytes(target), ReadBytes(dir / "small.pdf"));
  EXPECT_TRUE(PumpUntil([&] { return finished == target.string(); })) << finished;
  EXPECT_EQ(client->KeptJobEnds(), 0u);  // a job it only watched leaves nothing behind in it

  const fs::path out = dir / "sortie \xE9.pdf";
  EXPECT_TRUE(client->PrintOut(document.string(), out.string())) << client->LastError();
  EXPECT_EQ(ReadBytes(out), ReadBytes(dir / "small.pdf"));
  EXPECT_EQ(finished, out.string());
  EXPECT_EQ(client->GetLibraryVersion(), "7.0");  // the server still runs
  EXPECT_EQ(client->KeptJobEnds(), 1u);           // its own print-out's
}

// A user's job reserves its output name when it is submitted: two documents of one name get two PDFs,
// and a link planted at the reserved name before the job ends is replaced, not written through.
TEST_F(PrinterServer, OutputNamesAreReservedAndLinksNeverFollowed) {
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}");
  auto client = Client(nullptr, nullptr);
  client->SetActive(true);
  ASSERT_TRUE(client->Active());
  const fs::path shared = dir / "shared";
  auto setting = client->Printer(TInstalledPrinterDriver::pdPrinter703)
                     ->GetObject(vendrel::printer_index::PrinterSetting);
  setting->Put(vendrel::setting_index::OutputFolderMode, 2);
  setting->Put(vendrel::setting_index::OutputFolderPath, shared.string());
  setting->Invoke(vendrel::setting_index::Store, {});
  WriteBytes(dir / "precious.txt", "precious");
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  WriteBytes(dir / "a" / "report.txt", "a");
  WriteBytes(dir / "b" / "report.txt", "b");
  // Jobs submitted on this process's connection wait for its handlers: the link is in place in time.
  std::vector<std::string> reserved;
  client->OnInitPrintJob[11] = [&](TBriscoMonitor&, int32_t, const std::shared_ptr<IServerObject>& info) {
    const std::string name = info->GetText(vendrel::jobinfo_index::JobOutputFile);
    reserved.push_back(name);
    if (reserved.size() == 1) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name))) << name;  // taken at submission
      fs::remove(name);
      fs::create_symlink(dir / "precious.txt", name);
    }
    return true;
  };
  auto first = SubmitOnOwnBus((dir / "a" / "report.txt").string());
  auto second = SubmitOnOwnBus((dir / "b" / "report.txt").string());
  ASSERT_TRUE(PumpUntil([&] { return first->Done && second->Done; }));
  EXPECT_EQ(first->Error + second->Error, "");
  EXPECT_NE(first->Pdf, second->Pdf);
  for (const std::string& pdf : {first->Pdf, second->Pdf}) {
    EXPECT_EQ(fs::path(pdf).parent_path(), shared) << pdf;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(pdf))) << pdf;
    EXPECT_EQ(ReadBytes(pdf), ReadBytes(dir / "small.pdf")) << pdf;
  }
  EXPECT_EQ(reserved.size(), 2u);
  EXPECT_EQ(ReadFileText(dir / "precious.txt"), "precious");

  // A job that fails gives its name back.
  auto missing = SubmitOnOwnBus((dir / "missing.txt").string());
  ASSERT_TRUE(PumpUntil([&] { return missing->Done; }));
  EXPECT_NE(missing->Error, "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(shared / "missing.pdf")));
}

// The server runs in a folder of its own: a relative output folder lies in the user's home, and the
// job names it; relative names of documents and output files are refused with the name.
TEST_F(PrinterServer, RelativeNamesAreResolvedInTheHomeOrRefused) {
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}");
  auto client = Client(nullptr, nullptr);
  client->SetActive(true);
  ASSERT_TRUE(client->Active());
  auto printer = client->Printer(TInstalledPrinterDriver::pdPrinter703);
  auto setting = printer->GetObject(vendrel::printer_index::PrinterSetting);
  const std::string relative = "kv-printer-test-" + std::to_string(getpid()) + "/out";
  setting->Put(vendrel::setting_index::OutputFolderMode, 2);
  setting->Put(vendrel::setting_index::OutputFolderPath, relative);
  setting->Invoke(vendrel::setting_index::Store, {});
  WriteBytes(dir / "note.txt", "note");
  auto submitted = SubmitOnOwnBus((dir / "note.txt").string());
  ASSERT_TRUE(PumpUntil([&] { return submitted->Done; }));
  EXPECT_EQ(submitted->Pdf, (fs::path(HomeDir()) / relative / "note.pdf").string()) << submitted->Error;
  std::error_code ec;
  fs::remove_all(fs::path(HomeDir()) / fs::path(relative).parent_path(), ec);

  auto refused = SubmitOnOwnBus("note.txt");
  ASSERT_TRUE(PumpUntil([&] { return refused->Done; }));
  EXPECT_NE(refused->Error.find("\"note.txt\" is not named by a full path"), std::string::npos)
      << refused->Error;
  for (const auto& [in, out, named] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"note.txt", (dir / "x.pdf").string(), "\"note.txt\""},
           {(dir / "note.txt").string(), "x.pdf", "\"x.pdf\""}}) {
    auto job = printer->GetObject(vendrel::printer_index::PrintJob);
    try {
      job->Invoke(vendrel::job_index::PrintFile, {in, out});
      ADD_FAILURE() << in << " " << out << " printed";
    } catch (const EPrinterServerError& e) {
      EXPECT_NE(std::string(e.what()).find(named + " is not named by a full path"), std::string::npos)
          << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

// Only the options an object has are kept, each with its kind of value and a text of sane length.
TEST_F(PrinterServer, PutKeepsOnlyTheOptionsTheObjectHas) {
  Configure("versions = 7.0.3\n");
  auto client = Client(nullptr, nullptr);
  client->SetActive(true);
  ASSERT_TRUE(client->Active());
  auto printer = client->Printer(TInstalledPrinterDriver::pdPrinter703);
  auto setting = printer->GetObject(vendrel::printer_index::PrinterSetting);
  auto plain = printer->GetObject(vendrel::printer_index::PrintJob);
  auto excel = printer->GetObject(vendrel::printer_index::ExcelPrintJobEx);
  const struct {
    std::shared_ptr<IServerObject> Object;
    int Index;
    TServerValue Value;
    const char* Refusal;  // empty: accepted
  } cases[] = {
      {setting, 99999, 1, "no setting at position 99999"},
      {setting, vendrel::setting_index::OutputFolderPath, std::string(40000, 'a'), "longer than the 32768"},
      {setting, vendrel::setting_index::FontEmbedding, std::string("full"), "takes an integer"},
      {setting, vendrel::setting_index::OutputFolderPath, 5, "takes a text"},
      {plain, 33, 1, "no setting at position 33"},
      {excel, 29, 1, "no setting at position 29"},  // the 6.x position
      {setting, vendrel::setting_index::OutputFolderPath, std::string("/srv/pdf"), ""},
      {setting, 110, 0, ""},
      {excel, 33, -1, ""},
      {excel, 59, 0, ""},
      {plain, vendrel::job_index::FileTimeout, 5000, ""},
  };
  for (const auto& c : cases) {
    std::string refusal;
    try {
      c.Object->Put(c.Index, c.Value);
    } catch (const EPrinterServerError& e) {
      refusal = e.what();
    }
    if (*c.Refusal)
      EXPECT_NE(refusal.find(c.Refusal), std::string::npos) << c.Index << ": " << refusal;
    else
      EXPECT_EQ(refusal, "") << c.Index;
  }
  EXPECT_EQ(setting->GetText(vendrel::setting_index::OutputFolderPath), "/srv/pdf");
}

// Another program on the bus can neither use nor change this client's objects: its printer, its job,
// its event connection. The refusal says why, and this client's printing goes on unharmed.
TEST_F(PrinterServer, AnotherClientsObjectsAreRefused) {
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}");
  std::vector<std::string> statuses;
  auto client = Client(&statuses, nullptr);
  client->SetActive(true);
  ASSERT_TRUE(client->Active());
  auto job =
      client->Printer(TInstalledPrinterDriver::pdPrinter703)->GetObject(vendrel::printer_index::PrintJob);
  job->Put(vendrel::job_index::FileTimeout, 60000);
  TOtherClient other;
  // The objects of this client are among the numbers the server handed out last.
  const uint32_t newest = other.Number("CreatePrinter", g_variant_new("(s)", "7.0.3"));
  ASSERT_GT(newest, 0u);
  std::vector<uint32_t> foreign;
  for (uint32_t id = newest > 100 ? newest - 100 : 1; id < newest; ++id) {
    std::string message;
    if (other.Call("Get", g_variant_new("(ui)", id, 0), nullptr, &message) == "AccessDenied") {
      foreign.push_back(id);
      EXPECT_EQ(message, "object " + std::to_string(id) + " belongs to another client");
    }
  }
  ASSERT_GE(foreign.size(), 4u);  // printer, monitor, job and the job's settings
  for (uint32_t id : foreign) {
    EXPECT_EQ(other.Call("Put",
                         g_variant_new("(uiv)", id, vendrel::job_index::FileTimeout, g_variant_new_int32(1))),
              "AccessDenied");
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string((dir / "in.txt").c_str()));
    g_variant_builder_add(&args, "v", g_variant_new_string((dir / "stolen.pdf").c_str()));
    EXPECT_EQ(other.Call("Invoke", g_variant_new("(uiav)", id, vendrel::job_index::PrintFile, &args)),
              "AccessDenied");
    EXPECT_EQ(other.Call("GetObject", g_variant_new("(ui)", id, vendrel::job_index::PDFSetting)),
              "AccessDenied");
    for (uint32_t cookie = 1; cookie < 8; ++cookie)
      EXPECT_EQ(other.Call("Unadvise", g_variant_new("(uu)", id, cookie)), "AccessDenied");
  }
  EXPECT_FALSE(fs::exists(dir / "stolen.pdf"));
  // The client still prints with its own settings and still hears of its jobs.
  WriteBytes(dir / "mine.txt", "mine");
  EXPECT_TRUE(client->PrintOut((dir / "mine.txt").string(), (dir / "mine.pdf").string()))
      << client->LastError();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "PDF Druckvorgang abgeschlossen.."), statuses.end());
}

// A client that takes job events and never answers (a stopped monitor): with a limit far longer than
// the test, every job still ends at once, it is sent one event and no more while that one is open,
// and the client that prints hears all of its jobs.
TEST_F(PrinterServer, ClientThatNeverAnswersHoldsUpNoJob) {
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}", "event_timeout_ms = 86400000\n");
  std::vector<std::string> statuses;
  auto client = Client(&statuses, nullptr);
  client->SetActive(true);  // the server runs on this process's bus
  ASSERT_TRUE(client->Active());
  TOtherClient stalled;
  ASSERT_TRUE(stalled.SubscribeWithoutAnswering());
  WriteBytes(dir / "a.txt", "a");
  for (const char* out : {"a.pdf", "b.pdf", "c.pdf"})
    ASSERT_TRUE(client->PrintOut((dir / "a.txt").string(), (dir / out).string())) << client->LastError();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "PDF Druckvorgang abgeschlossen.."), 3);
  EXPECT_TRUE(PumpUntil([&] { return stalled.EventsHeld() > 0; }));
  EXPECT_EQ(stalled.EventsHeld(), 1u);
  EXPECT_FALSE(stalled.Dropped());
}

// At its limit the silent client is dropped from the events, and told so; the others keep theirs.
TEST_F(PrinterServer, ClientThatMissesItsLimitIsDroppedFromTheEvents) {
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\"}", "event_timeout_ms = 2000\n");
  auto client = Client(nullptr, nullptr);
  client->SetActive(true);
  ASSERT_TRUE(client->Active());
  TOtherClient stalled;
  ASSERT_TRUE(stalled.SubscribeWithoutAnswering());
  WriteBytes(dir / "a.txt", "a");
  ASSERT_TRUE(client->PrintOut((dir / "a.txt").string(), (dir / "a.pdf").string())) << client->LastError();
  // The server's own word, however long the limit takes to pass on a busy machine.
  ASSERT_TRUE(PumpUntil([&] { return stalled.Dropped(); }));
  EXPECT_FALSE(stalled.StillSubscribed());
  ASSERT_TRUE(client->PrintOut((dir / "a.txt").string(), (dir / "b.pdf").string())) << client->LastError();
  EXPECT_EQ(stalled.EventsHeld(), 1u);
}

// Work folders of a server that was killed (a converted document still inside) go at the next start;
// one that a running server holds stays. So do the links the killed server's office left beside the
// sockets of offices (in /tmp), and only those.
TEST_F(PrinterServer, AbandonedWorkFoldersGoAtTheNextStart) {
  Configure("versions = 7.0.3\n");
  auto client = Client(nullptr, nullptr);
  client->SetActive(true);  // a server runs on this bus
  ASSERT_TRUE(client->Active());
  const fs::path root = ConfigDir() / "tmp" / PrivateTempFolderName();
  for (const char* name :
       {"vendrel-job-killed1", "vendrel-office-killed2", "vendrel-job-held", "vendrel-office-held"}) {
    fs::create_directories(root / name);
    WriteBytes(root / name / "document.pdf", "%PDF-1.4 converted");
  }
  std::vector<int> held;
  for (const char* name : {"vendrel-job-held", "vendrel-office-held"}) {
    held.push_back(open((root / name).c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(held.back(), 0);
    ASSERT_EQ(flock(held.back(), LOCK_EX | LOCK_NB), 0);
  }
  // Links as the office helper makes them: /tmp/OSL_PIPE_<uid>_<pipe> -> <instance>/sockets/<same name>.
  const std::string linkPrefix =
      "OSL_PIPE_" + std::to_string(getuid()) + "_kv-office-test" + std::to_string(getpid()) + "-";
  struct TSocketLink {
    const char* Name;
    fs::path Folder;  // where the link leads
    bool Stays;
  };
  const std::vector<TSocketLink> links = {
      {"killed", root / "vendrel-office-killed2", false},  // its folder goes at this start
      {"gone", root / "vendrel-office-long-gone", false},  // its folder went earlier
      {"held", root / "vendrel-office-held", true},        // a running server's office
      {"other", root / "someone-elses", true},             // not an office's folder at all
  };
  for (const TSocketLink& link : links) {
    const std::string name = linkPrefix + link.Name;
    fs::remove("/tmp/" + name);
    fs::create_symlink(link.Folder / "sockets" / name, "/tmp/" + name);
  }
  // Another start on the same bus clears up before it finds the printer's name taken.
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + PrinterBusAddress();
  EXPECT_EQ(RunProgram({"env", bus, KV_PRINTER_SERVER}, nullptr), 3);
  EXPECT_FALSE(fs::exists(root / "vendrel-job-killed1"));
  EXPECT_FALSE(fs::exists(root / "vendrel-office-killed2"));
  EXPECT_TRUE(fs::exists(root / "vendrel-job-held" / "document.pdf"));
  EXPECT_TRUE(fs::exists(root / "vendrel-office-held" / "document.pdf"));
  for (const TSocketLink& link : links) {
    const fs::path path = "/tmp/" + linkPrefix + link.Name;
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(path)), link.Stays) << link.Name;
    fs::remove(path);
  }
  for (const int fd : held)
    close(fd);
  fs::remove_all(root / "vendrel-job-held");
  fs::remove_all(root / "vendrel-office-held");
}

// The configuration file is read when it changed, not at every call: a file padded to just under its
// limit is opened once for many clients (counted by the openings of the files in its folder), again once
// it is rewritten, a file touched into the future is as settled as one written long ago, a line that
// names one version thousands of times registers it once (the registry is opened a few times, not once
// a name), and a FIFO put at its name holds up no call (the defaults hold then).
TEST_F(PrinterServer, TheConfigurationIsReadWhenItChanges) {
  const fs::path file = ConfigDir() / "Korvalen" / vendrel::kServerConfigName;
  Configure("versions = 6.2.9\n# " + std::string(15u << 20, 'p') + "\n");
  // Written long ago as far as its times say, so that its stamp shows every later change.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto driver = [&] {
    auto client = Client(nullptr, nullptr);
    client->SetActive(true);
    return client->InstalledPrinterDriver();
  };
  ASSERT_EQ(driver(), TInstalledPrinterDriver::pdPrinter629);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Closings are watched too, so that no two events in a row are the same (which the kernel would fold
  // into one).
  ASSERT_GE(inotify_add_watch(watch, file.parent_path().c_str(), IN_OPEN | IN_CLOSE), 0);
  // How often the file of that name was opened since the last look.
  std::map<std::string, int> opened;
  const auto openings = [&](const std::string& name) {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++opened[event->len ? event->name : ""];
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    return std::exchange(opened[name], 0);
  };
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(driver(), TInstalledPrinterDriver::pdPrinter629);
  EXPECT_EQ(openings(vendrel::kServerConfigName), 0);
  Configure("versions = 6.2.16\n");
  EXPECT_EQ(driver(), TInstalledPrinterDriver::pdPrinter6216);
  EXPECT_GE(openings(vendrel::kServerConfigName), 1);

  std::string versions = "versions = ";
  for (int i = 0; i < 5000; ++i)
    versions += "6.2.9,";
  Configure(versions + "\n");
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
  openings("registry.ini");
  EXPECT_EQ(driver(), TInstalledPrinterDriver::pdPrinter629);
  EXPECT_LE(openings("registry.ini"), 4);
  openings(vendrel::kServerConfigName);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(driver(), TInstalledPrinterDriver::pdPrinter629);
  EXPECT_EQ(openings(vendrel::kServerConfigName), 0);
  close(watch);

  fs::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(driver(), TInstalledPrinterDriver::pdPrinter703);
  fs::remove(file);
}

// A configuration file with one very long line is read whole: the version after it is served.
TEST_F(PrinterServer, LongLineInTheConfigurationHidesNoKey) {
  Configure("# " + std::string(3u << 20, 'x') + "\nversions = 6.2.9\n");
  auto client = Client(nullptr, nullptr);
  client->SetActive(true);
  EXPECT_EQ(client->InstalledPrinterDriver(), TInstalledPrinterDriver::pdPrinter629);
}

}  // namespace
