// The printer server reads no document in its own process: messages and converted PDFs are read by
// processes of their own with time, processor and memory limits, and the office runs with a memory
// limit in a sandbox that holds the user's fonts and none of the user's documents, and ends with its
// helper. A crash, a hang or a limit costs the one job, with its cause in the job's error, and the
// other clients' jobs go on. The office takes a document by what it holds, from a folder it can take.
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "Msg/MsgFixture.h"
#include "Platform/GnuGetText.h"
#include "Platform/Process.h"
#include "Printer/OtherPrinterClient.h"
#include "Printer/PrinterServerFixture.h"
#include "printer/DBusPrinterServer.h"
#include "printer/server/OfficeInstance.h"
#include "support/HostileInputs.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenFailed = "Fehler beim Öffnen des verknüpften Dokuments; Datei: '";

// Whether the condition holds within `polls` rounds of 100 ms (a hang guard, not a bound).
bool Within(int polls, const std::function<bool()>& condition) {
  for (int n = 0; n < polls && !condition(); ++n)
    usleep(100000);
  return condition();
}

class PrinterIsolation : public PrinterServer {
 protected:
  // The office replaced by the fake one (copying what it converts to dir/seen.txt), and the document
  // reader by tests/Printer/fake_reader.py with this behaviour for messages (a JSON object).
  void ConfigureFakeReader(const std::string& behaviour, const std::string& more = "") {
    WriteBytes(dir / "reader.json", behaviour);
    const fs::path wrapper = dir / "reader.sh";
    WriteBytes(wrapper, "#!/bin/sh\nexec /usr/bin/python3 " KV_PRINTER_TEST_DIR "/fake_reader.py '" +
                            (dir / "reader.json").string() + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    ConfigureFakeOffice(OfficeCopying(), "document_reader = " + wrapper.string() + "\n" + more);
  }

  std::string OfficeCopying() {
    return "{\"pdf\": \"" + SmallPdf().string() + "\", \"copy\": \"" + (dir / "seen.txt").string() + "\"}";
  }

  // Prints the document on a client of its own; its error, "" when it printed.
  std::string PrintError(const fs::path& document) {
    auto client = Client(nullptr, nullptr);
    const bool printed =
        client->PrintOut(document.string(), (dir / (document.filename().string() + ".pdf")).string());
    return printed ? "" : client->LastError().empty() ? "failed without a text" : client->LastError();
  }

  // A sound document that any configuration prints.
  fs::path SoundText() {
    WriteBytes(dir / "sound.txt", "sound");
    return dir / "sound.txt";
  }

  // Submits the document as a user's job from another client and, once the process that holds it has
  // written its id to dir/pid, checks that another client's document prints meanwhile and that the held
  // job still waits; then kills that process. The held job's error name and message.
  std::pair<std::string, std::string> HeldUsersJob(const fs::path& document) {
    Client(nullptr, nullptr)->SetActive(true);  // the server runs, on this process's bus
    std::string error, message;
    std::atomic<bool> done = false;
    std::thread held([&] {
      TOtherClient other;
      const std::string name = document.string();
      error = other.Call(
          "SubmitJob",
          g_variant_new("(@ay)", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, name.data(), name.size(), 1)),
          nullptr, &message);
      done = true;
    });
    EXPECT_TRUE(Within(600, [&] { return fs::exists(dir / "pid"); }));
    EXPECT_EQ(PrintError(SoundText()), "");
    EXPECT_FALSE(done);
    if (fs::exists(dir / "pid")) kill(std::stoi(ReadFileText(dir / "pid")), SIGKILL);
    held.join();
    return {error, message};
  }
};

TEST_F(PrinterIsolation, AReaderThatCrashesSpinsOrHoardsCostsOnlyItsJobWithTheCause) {
  WriteBytes(dir / "m.msg", "any");
  struct TCase {
    const char* behaviour;
    const char* config;
    const char* cause;
  };
  const std::vector<TCase> cases{
      {"crash", "", "the message reader crashed (signal 11, Segmentation fault)"},
      {"spin", "reader_cpu_seconds = 1\n",
       "the message reader used up its 1 s of processor time and was stopped"},
      {"hog", "reader_memory_mb = 256\n", "the message reader ran out of its 256 MB of memory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.behaviour);
    ConfigureFakeReader(
        "{\"message\": \"" + std::string(c.behaviour) + "\", \"mark\": \"" + (dir / "mark").string() + "\"}",
        c.config);
    EXPECT_EQ(PrintError(dir / "m.msg"), kOpenFailed + std::string("m.msg' (") + c.cause + ")");
    EXPECT_EQ(PrintError(SoundText()), "");
  }
  // The memory limit stopped the reader, not the end of what it asked for.
  EXPECT_EQ(ReadFileText(dir / "mark"), "limited");
}

// The XPS converter reads the document under the readers' limits, processor time among them: one that
// spins stops at the configured limit with the cause, and another client's document prints after it.
TEST_F(PrinterIsolation, TheXpsConverterRunsUnderTheReadersLimits) {
  const fs::path spinning = dir / "spinning-mutool.sh";
  WriteBytes(spinning, "#!/bin/sh\nwhile :; do :; done\n");
  fs::permissions(spinning, fs::perms::owner_all);
  WriteBytes(dir / "page.xps", "any");
  ConfigureFakeOffice(OfficeCopying(), "mutool = " + spinning.string() + "\nreader_cpu_seconds = 1\n");
  const std::string error = PrintError(dir / "page.xps");
  EXPECT_NE(error.find("(the converter used up its 1 s of processor time and was stopped)"),
            std::string::npos)
      << error;
  EXPECT_EQ(PrintError(SoundText()), "");
}

// While a user's job of a message hangs in its reader, a client's job is printed: the server only waits
// for the reader. The hung job ends when its reader does, with the cause.
TEST_F(PrinterIsolation, AHungReaderHoldsUpNoOtherClient) {
  fs::create_directories(dir / "out");
  ConfigureFakeReader("{\"message\": \"hang\", \"pid\": \"" + (dir / "pid").string() + "\"}",
                      "conversion_timeout_ms = 600000\noutput_folder_mode = folder\noutput_folder = " +
                          (dir / "out").string() + "\n");
  WriteBytes(dir / "hang.msg", "any");
  EXPECT_EQ(HeldUsersJob(dir / "hang.msg"),
            std::make_pair(std::string("PrintFailed"),
                           std::string("the message reader was killed (signal 9, Killed)")));
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// While a document's preparation (the office helper reading it for the office) is held, another
// client's document is prepared and printed: the preparation runs beside the office, not in its queue.
// The held job ends when its preparation does, with the cause.
TEST_F(PrinterIsolation, AHeldPreparationHoldsUpNoOtherClient) {
  fs::create_directories(dir / "out");
  const fs::path wrapper = dir / "helper.sh";
  WriteBytes(wrapper, "#!/bin/sh\nif [ \"$1\" = --prepare ]; then case \"$2\" in *held*) echo $$ > '" +
                          (dir / "pid.part").string() + "' && mv '" + (dir / "pid.part").string() + "' '" +
                          (dir / "pid").string() + "' && exec sleep 3600;; esac; fi\nexec /usr/bin/python3 " +
                          KV_PRINTER_TEST_DIR "/fake_office.py \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  WriteBytes(dir / "behaviour.json", OfficeCopying());
  Configure("versions = 7.0.3\noffice_helper = " + wrapper.string() +
            "\nsoffice = " + (dir / "behaviour.json").string() +
            "\nconversion_timeout_ms = 600000\noutput_folder_mode = folder\n" +
            "output_folder = " + (dir / "out").string() + "\n");
  WriteBytes(dir / "held.html", "<p>held</p>");
  EXPECT_EQ(HeldUsersJob(dir / "held.html"),
            std::make_pair(std::string("PrintFailed"),
                           std::string("the document's preparation was killed (signal 9, Killed)")));
  EXPECT_EQ(ReadFileText(dir / "seen.txt"), "sound");
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Documents the office is slow on hold another client's document for at most one time limit and an
// office start: three of them, from three programs of their own, each hung in the office past the
// limit, then a small document of this client. The pool's instances take the slow ones a few seconds
// apart; the small one waits for the first to be free (its document failing at the limit) and prints on
// a new instance while the third slow document still runs out its limit. A single queue printed it after
// all three, at three limits.
TEST_F(PrinterIsolation, SlowDocumentsOfOtherClientsHoldADocumentForOneLimitAtMost) {
  fs::create_directories(dir / "out");
  const fs::path starts = dir / "starts";
  ConfigureFakeOffice("{\"pdf\": \"" + SmallPdf().string() + "\", \"hang_on\": \"slow\", \"starts\": \"" +
                          starts.string() + "\"}",
                      "conversion_timeout_ms = 10000\noutput_folder_mode = folder\noutput_folder = " +
                          (dir / "out").string() + "\n");
  Client(nullptr, nullptr)->SetActive(true);  // the server runs, on this process's bus
  std::vector<GPid> slow;
  for (int n = 1; n <= 3; ++n) {
    WriteBytes(dir / ("slow-" + std::to_string(n) + ".txt"), "slow");
    slow.push_back(SubmitFromOwnProgram(dir / ("slow-" + std::to_string(n) + ".txt")));
    ASSERT_NE(slow.back(), 0);
  }
  // The small document comes once the three are prepared for the office: their copies are made, and the
  // helper that made each has ended.
  const auto prepared = [&] {
    int count = 0;
    for (const fs::path& entry : EntriesBelow(ConfigDir() / "tmp"))
      count += entry.parent_path().filename() == "prepared" && entry.filename().string().starts_with("slow-");
    return count == 3 && !AnyProcessMentions("/prepared/slow-");
  };
  ASSERT_TRUE(WaitUntil(prepared));
  EXPECT_EQ(PrintError(SoundText()), "");
  int running = 0;
  for (GPid pid : slow)
    running += waitpid(pid, nullptr, WNOHANG) == 0;
  EXPECT_GE(running, 1) << "the small document printed after every slow one";
  // Four instances were started: one for each slow document, and one for the small document once the
  // first was gone; never more than three at once.
  std::vector<int> started;
  std::ifstream lines(starts);
  for (int pid = 0; lines >> pid;)
    started.push_back(pid);
  ASSERT_EQ(started.size(), 4u);
  EXPECT_FALSE(ProcessRuns(started[0]));
  EXPECT_LE(std::count_if(started.begin(), started.end(), ProcessRuns), 3);
  for (GPid pid : slow) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Documents that take the office a moment start no second instance, however many come to the instance
// that runs, also from a cold start: eight clients submit a one-line text each, half a second apart, to a
// server without an office, whose office takes longer to start than the share of a document after which
// an instance counts as held. The instance that is starting holds none of them yet: they wait for it.
TEST_F(PrinterIsolation, QuickDocumentsShareOneOfficeInstance) {
  fs::create_directories(dir / "out");
  const fs::path starts = dir / "starts";
  ConfigureFakeOffice(
      "{\"pdf\": \"" + SmallPdf().string() + "\", \"starts\": \"" + starts.string() +
          "\", \"start_ms\": " + std::to_string(kOfficeHeldMs + 3000) + "}",
      "output_folder_mode = folder\noutput_folder = " + (dir / "out").string() + "\noffice_instances = 8\n");
  Client(nullptr, nullptr)->SetActive(true);  // the server runs, without an office
  std::vector<GPid> quick;
  for (int n = 1; n <= 8; ++n) {
    if (n > 1) usleep(500 * 1000);
    WriteBytes(dir / ("quick-" + std::to_string(n) + ".txt"), "quick");
    quick.push_back(SubmitFromOwnProgram(dir / ("quick-" + std::to_string(n) + ".txt")));
    ASSERT_NE(quick.back(), 0);
  }
  for (GPid pid : quick) {
    int status = -1;
    EXPECT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 8);
  std::ifstream lines(starts);
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n'), 1);
}

// Web pages are read for the office under the readers' limits: the page of 60,000 unclosed tags that
// once held every client's office jobs for two minutes prints, a page too large for the memory limit
// and one of millions of tags past the processor limit each fail with the cause, and another
// client's document prints after each. What reaches the office has lost what would load, and holds no
// "<" that no ">" follows.
TEST_F(PrinterIsolation, WebPagesAreReadUnderTheReadersLimits) {
  WriteBytes(
      dir / "q.html", "<html><body><p>q</p>" + [] {
        std::string tags;
        for (int i = 0; i < 60000; ++i)
          tags += "<a ";
        return tags;
      }());
  WriteBytes(dir / "huge.html", "");
  fs::resize_file(dir / "huge.html", 300u << 20);
  std::string tags = "<html><body>";
  while (tags.size() < (40u << 20))
    tags += "<a <a <a <a <a <a <a <a <a <a ";
  WriteBytes(dir / "tags.html", tags);
  WriteBytes(dir / "linked.html", "<html><body><p>kept</p><img src=\"file:///etc/passwd\"></body></html>");
  struct TCase {
    const char* document;
    const char* config;
    const char* cause;  // empty: it prints
  };
  const std::vector<TCase> cases{
      {"q.html", "", ""},
      {"linked.html", "", ""},
      {"huge.html", "reader_memory_mb = 128\n", "the document's preparation ran out of its 128 MB of memory"},
      {"tags.html", "reader_cpu_seconds = 1\n",
       "the document's preparation used up its 1 s of processor time and was stopped"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.document);
    ConfigureFakeOffice(OfficeCopying(), c.config);
    const std::string error = PrintError(dir / c.document);
    if (*c.cause)
      EXPECT_EQ(error, kOpenFailed + std::string(c.document) + "' (" + c.cause + ")");
    else
      EXPECT_EQ(error, "");
    EXPECT_EQ(PrintError(SoundText()), "");
  }
  // What reaches the office: the page without what would load, and a tail that no ">" ends as the text
  // it shows (the office's reader began a tag at each "<" there and went on to the page's end: the page
  // of 60,000 unclosed tags held it past the job's time limit).
  const std::vector<std::pair<std::string, std::string>> prepared{
      {"<html><body><p>kept</p><img src=\"file:///etc/passwd\"></body></html>",
       "<html><body><p>kept</p><img></body></html>"},
      {"<p>q</p><a <a <a ", "<p>q</p>&lt;a &lt;a &lt;a "},
      {"<p>q</p><!-- <b x <b", "<p>q</p>&lt;!-- &lt;b x &lt;b"},
      {"<p>1 < 2</p><img src=\"x.png\" <a", "<p>1 < 2</p>&lt;img &lt;a"},
  };
  ConfigureFakeOffice(OfficeCopying());
  for (const auto& [page, seen] : prepared) {
    SCOPED_TRACE(page);
    WriteBytes(dir / "page.html", page);
    ASSERT_EQ(PrintError(dir / "page.html"), "");
    EXPECT_EQ(ReadFileText(dir / "seen.txt"), seen);
  }
}

// A document that the office would read as a web page, whatever its name (a fragment of a page named
// .doc, which it printed as an empty page, or held for minutes with a tail of unclosed tags), is
// prepared as one; one it reads as what its name or its XML root says is handed over as it is. Its kind
// is told by what follows its comments and declarations, however long they are (a comment past 64 KB
// made an open-format text a web page, printed as one line of its table's words); where they put the root
// of an XML document past where the office looks for it, its copy keeps of them only the declaration and
// the short processing instructions.
TEST_F(PrinterIsolation, DocumentsTheOfficeReadsAsWebPagesArePreparedAsSuch) {
  const std::string tail = "<img src=\"x.png\"><a <a", blanks(70000, ' ');
  const std::string root =
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">";
  struct TCase {
    std::string name, head;
    bool webPage;
    std::string handed;  // the head as the office gets it, where that is not the head itself
  };
  const std::vector<TCase> cases{
      {"fragment.doc", "<p>q</p>", true},
      {"note.rtf", "  \n<NOTE>q", true},
      {"comment.docx", "<!-- saved --><zz>q", true},
      {"declared.xls", "<?xml version=\"1.0\"?><table>", true},
      {"long.doc", "<!--" + blanks + "--><p>q</p>", true},
      {"text.txt", "<p>q</p>", false},
      {"wordml.doc", "<?xml version=\"1.0\"?><!-- c --><w:wordDocument>", false},
      {"drawing.doc", "<!-- c --><svg>", false},
      {"unknown.doc", "<zz>q", false},
      {"prose.doc", "text first <b>q</b>", false},
      {"long.fodt", "<?xml version=\"1.0\"?>\n<!--" + blanks + "-->" + root, false,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root},
      {"long.xml",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><?mso-application "
       "progid=\"Word.Document\"?>"
       "<!DOCTYPE x [" +
           blanks + "]><?" + blanks + "?><w:wordDocument>",
       false,
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<?mso-application "
       "progid=\"Word.Document\"?>\n<w:wordDocument>"},
  };
  ConfigureFakeOffice(OfficeCopying());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / c.name, c.head + tail);
    ASSERT_EQ(PrintError(dir / c.name), "");
    EXPECT_TRUE(ReadFileText(dir / "seen.txt") ==
                (c.webPage ? c.head + "<img>&lt;a &lt;a" : (c.handed.empty() ? c.head : c.handed) + tail));
  }
}

// A document whose name calls for a container (a zip package with an office document's main part, a
// compound file, rich text) and that holds nothing the office reads as a document (random bytes, a zip
// package cut short or of something else) is refused as damaged, named with what is wrong, in the
// catalogue's words, also to a user's `--submit`, which ends with an error; the office never gets it, and
// would have printed its bytes as a page of text. One that holds another document the office reads under
// that name (a text or rich text misnamed, an encrypted package, which is a compound file, an empty file) is
// handed over as it is.
TEST_F(PrinterIsolation, DocumentsThatAreNotWhatTheirNameSaysAreRefusedAsDamaged) {
  std::string junk;
  for (int i = 0; i < 5000; ++i)
    junk += char((i * 197 + 13) & 0xFF);
  ASSERT_EQ(RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/make_documents.py", dir.Path().string()}),
            0);
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                        "import sys, zipfile\n"
                        "zipfile.ZipFile(sys.argv[1] + '/nomain.docx', 'w').writestr('notes.txt', 'words')\n"
                        "zipfile.ZipFile(sys.argv[1] + '/nomain.odt', 'w').writestr('mimetype', "
                        "'application/vnd.oasis.opendocument.text')\n",
                        dir.Path().string()}),
            0);
  const std::string zip = "es ist kein lesbares ZIP-Paket, wie es die Dateiendung verlangt";
  const std::string compound = "es ist keine Verbunddatei, wie es die Dateiendung verlangt";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"junk.docx", junk, zip},
      {"junk.odt", junk, zip},
      {"cut.docx", ReadFileText(dir / "document.docx").substr(0, 300), zip},
      {"nomain.docx", "", "seinem ZIP-Paket fehlt der Hauptteil des Dokuments"},
      {"nomain.odt", "", "seinem ZIP-Paket fehlt der Hauptteil des Dokuments"},
      {"junk.doc", junk, compound},
      {"junk.xls", junk, compound},
      {"junk.rtf", junk, "es beginnt nicht mit \"{\\rtf\", wie es die Dateiendung verlangt"},
      {"text.docx", "Plain words\r\nin lines\n", ""},
      {"text.rtf", "Plain words\xE4\n", ""},
      {"rich.doc", "{\\rtf1 words}", ""},
      {"encrypted.docx", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(504, '\0'), ""},
      {"empty.docx", "", ""},
      {"document.docx", "", ""},
  };
  ConfigureFakeOffice(OfficeCopying());
  for (const auto& [name, bytes, damage] : cases) {
    SCOPED_TRACE(name);
    if (!bytes.empty() || name.starts_with("empty")) WriteBytes(dir / name, bytes);
    fs::remove(dir / "seen.txt");
    const std::string error = PrintError(dir / name);
    if (damage.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(ReadFileText(dir / "seen.txt") == ReadFileText(dir / name));
      continue;
    }
    EXPECT_EQ(error, kOpenFailed + name + "' (Dokument \"" + (dir / name).string() +
                         "\" ist beschädigt: " + damage + ")");
    EXPECT_FALSE(fs::exists(dir / "seen.txt"));
  }
  // Said in the language of the program that started the server: its client's error, and to a user's
  // submission.
  const auto stopServer = [] {
    if (const int server = PrinterServerPid(); server > 0) kill(server, SIGKILL);
    ASSERT_TRUE(WaitUntil([] { return PrinterServerPid() == 0; }));
  };
  stopServer();
  ASSERT_TRUE(BindTextDomainFile(
      fs::path(KV_PRINTER_SERVER).parent_path() / "Language" / "vendrel-printer.en", "en"));
  EXPECT_EQ(PrintError(dir / "junk.docx"),
            "Error while opening the associated document; File: 'junk.docx' (Document \"" +
                (dir / "junk.docx").string() +
                "\" is damaged: it is no readable zip package, as its file extension "
                "requires)");
  std::string said;
  EXPECT_EQ(
      RunProgram({"env", "DBUS_SESSION_BUS_ADDRESS=" + PrinterBusAddress(), "LANGUAGE=en", "/bin/sh", "-c",
                  "exec \"$0\" --submit \"$1\" 2>&1", KV_PRINTER_SERVER, (dir / "junk.rtf").string()},
                 &said),
      1);
  EXPECT_EQ(said, "vendrel-printer: " + (dir / "junk.rtf").string() + ": Document \"" +
                      (dir / "junk.rtf").string() +
                      "\" is damaged: it does not begin with \"{\\rtf\", as its file extension requires\n");
  stopServer();
  BindTextDomainFile({}, "de");
}

// Messages that once took the server down or held its loop for half an hour are read in their job
// alone: a root whose children end in a second root entry heading 50,000 siblings, a balanced message
// of some 30,000 streams and 1,001 attachment storages (4 MB), a message whose one attachment's
// sectors loop (its text still prints). Another client is served after each.
TEST_F(PrinterIsolation, MessagesThatOnceTookTheServerDownCostAtMostTheirJob) {
  ConfigureFakeOffice(OfficeCopying());
  WriteBytes(dir / "chained.msg", MakeMisplacedRootChainMsg());
  const std::string error = PrintError(dir / "chained.msg");
  EXPECT_EQ(error.rfind(kOpenFailed + std::string("chained.msg' (nothing of the message could be read: "), 0),
            0u)
      << error;
  EXPECT_NE(error.find("misplaced directory entry"), std::string::npos) << error;
  EXPECT_EQ(PrintError(SoundText()), "");

  WriteBytes(dir / "balanced.msg", MakeBalancedManyEntriesMsg());
  EXPECT_EQ(PrintError(dir / "balanced.msg"), "");
  EXPECT_EQ(PrintError(SoundText()), "");

  WriteBytes(dir / "looping.msg",
             WithDamagedStreamChain(MakeMsgFile({MsgText(0x0037, "Report"), MsgText(0x1000, "Body text"),
                                                 MsgAttachment(0, "big.bin", std::string(5000, 'b'))}),
                                    5000));
  EXPECT_EQ(PrintError(dir / "looping.msg"), "");
  const std::string text = ReadFileText(dir / "seen.txt");
  EXPECT_NE(text.find("Betreff: Report"), std::string::npos) << text;
  EXPECT_NE(text.find("Body text"), std::string::npos) << text;
}

// An office that cannot start (here: one that says so) fails the job with what it said.
TEST_F(PrinterIsolation, AnOfficeThatCannotStartNamesItsCause) {
  ConfigureFakeOffice(
      "{\"failed\": \"the office cannot be kept apart from the files documents link to "
      "(unshare: Operation not permitted)\"}");
  EXPECT_EQ(
      PrintError(SoundText()),
      "Fehler beim Öffnen der verknüpften Anwendung; Datei: 'sound.txt' (the office did not start: the "
      "office cannot be kept apart from the files documents link to (unshare: Operation not permitted))");
}

// A document that takes the office to its memory limit (a compressed picture of two million
// elements) fails its job with that cause, and the office that held it goes; the next document gets a
// new one.
TEST_F(PrinterIsolation, AnOfficeDocumentPastTheMemoryLimitCostsItsJob) {
  KV_REQUIRE_PROGRAMS("soffice");
  Configure("versions = 7.0.3\nsoffice = " + FindProgramOnPath("soffice") + "\noffice_memory_mb = 1024\n");
  std::string svg =
      "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">";
  for (int i = 0; i < 2000000; ++i)
    svg += "<rect x=\"1\" y=\"1\" width=\"1\" height=\"1\" fill=\"red\"/>";
  WriteBytes(dir / "bomb.svgz", Gzipped(svg + "</svg>"));
  const std::string error = PrintError(dir / "bomb.svgz");
  if (error.find("cannot be kept apart") != std::string::npos)
    KV_SKIP_MISSING() << "no sandbox here: " << error;
  EXPECT_NE(error.find("memory limit of 1024 MB"), std::string::npos) << error;
  EXPECT_EQ(PrintError(SoundText()), "");
}

// A web page named as a word-processing document (as web applications export them) is read by the
// word processor's HTML import, by its content: its first block (the heading) is kept.
TEST_F(PrinterIsolation, AWebPageNamedDocIsReadAsTheWebPageItIs) {
  KV_REQUIRE_PROGRAMS("soffice", "pdftotext");
  Configure("versions = 7.0.3\nsoffice = " + FindProgramOnPath("soffice") + "\n");
  ASSERT_EQ(RunProgram({"python3", KV_PRINTER_TEST_DIR "/make_documents.py", dir.Path().string()}), 0);
  fs::rename(dir / "page.html", dir / "export.doc");
  const std::string error = PrintError(dir / "export.doc");
  if (error.find("cannot be kept apart") != std::string::npos)
    KV_SKIP_MISSING() << "no sandbox here: " << error;
  ASSERT_EQ(error, "");
  std::string text;
  RunProgram({"pdftotext", (dir / "export.doc.pdf").string(), "-"}, &text);
  EXPECT_NE(text.find("Web Heading"), std::string::npos) << text;
  EXPECT_NE(text.find("Web paragraph words"), std::string::npos) << text;
}

// The processes of this test's server whose command line holds the text.
std::vector<int> ProcessesMentioning(const std::string& text, const std::string& also = "") {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || !ProcessRuns(std::stoi(name))) continue;
    const std::string line = ReadFileText(entry.path() / "cmdline");
    if (line.find(text) != std::string::npos && line.find(also) != std::string::npos)
      pids.push_back(std::stoi(name));
  }
  return pids;
}

// The office's processes end with its helper however it ends: a helper killed outright takes its
// office with it, also when the server that would have ended the office goes in the same moment. The
// helper runs with the readers' memory limit.
TEST_F(PrinterIsolation, TheOfficeEndsWithItsHelperAndItsServer) {
  KV_REQUIRE_PROGRAMS("soffice");
  Configure("versions = 7.0.3\nsoffice = " + FindProgramOnPath("soffice") + "\n");
  const std::string temp = (ConfigDir() / "tmp").string();
  const auto officeRuns = [&] { return !ProcessesMentioning(temp, "soffice").empty(); };
  const auto helpers = [&] {
    std::vector<int> found;
    for (const int pid : ProcessesMentioning(temp, "vendrel-office"))
      if (ReadFileText("/proc/" + std::to_string(pid) + "/cmdline").find("--sandbox") == std::string::npos)
        found.push_back(pid);
    return found;
  };
  const std::string first = PrintError(SoundText());
  if (first.find("cannot be kept apart") != std::string::npos)
    KV_SKIP_MISSING() << "no sandbox here: " << first;
  ASSERT_EQ(first, "");
  ASSERT_TRUE(officeRuns());
  ASSERT_FALSE(helpers().empty());
  // The helper itself (python3 running it with the office's program) has the readers' memory limit
  // (2048 MB), taken once its office had started.
  int limited = 0;
  for (const int pid : helpers()) {
    const std::string line = ReadFileText("/proc/" + std::to_string(pid) + "/cmdline");
    if (line.find("/vendrel-office" + std::string(1, '\0') + FindProgramOnPath("soffice")) ==
        std::string::npos)
      continue;
    ++limited;
    const std::string limits = ReadFileText("/proc/" + std::to_string(pid) + "/limits");
    EXPECT_NE(limits.find("Max address space         2147483648           2147483648"), std::string::npos)
        << limits;
  }
  EXPECT_EQ(limited, 1);
  for (const int helper : helpers())
    kill(helper, SIGKILL);
  EXPECT_TRUE(Within(600, [&] { return !officeRuns(); }));
  // The server starts a new office for the next document. Then the server and the helper go at once:
  // nothing is left to end the office but the office's own tie to its helper.
  ASSERT_EQ(PrintError(SoundText()), "");
  ASSERT_TRUE(officeRuns());
  const int server = PrinterServerPid();
  ASSERT_GT(server, 0);
  std::vector<int> targets = helpers();
  targets.push_back(server);
  for (const int pid : targets)
    kill(pid, SIGKILL);
  EXPECT_TRUE(Within(600, [&] { return !officeRuns(); }));
  // A new server takes the next document, once the bus knows the old one is gone.
  ASSERT_TRUE(Within(600, [&] { return PrinterServerPid() == 0; }));
  EXPECT_EQ(PrintError(SoundText()), "");
}

// The office's helper used directly, with a fontconfig file in the home that names the home as a font
// folder (as a user's own may): the fonts there serve, read-only, but nothing else of the home is in the
// office's sandbox, so a rich-text document that includes a picture from the home's Pictures folder, from
// the home itself or from the system's pictures shows none of them.
TEST(OfficeSandbox, FontsOfTheHomeServeAndItsDocumentsStayOut) {
  const fs::path source = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!ProgramAvailable("soffice") || !ProgramAvailable("pdfimages") || !ProgramAvailable("convert") ||
      !fs::exists(source) || RunProgram({"/usr/bin/python3", "-c", "import fontTools, uno"}) != 0)
    KV_SKIP_MISSING() << "soffice, pdfimages, convert, DejaVu Sans, fontTools or python3-uno missing";
  TScratchDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / "Pictures");
  ASSERT_EQ(RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/make_face_versions.py", source.string(),
                        (home / "fonts").string()}),
            0);
  ASSERT_EQ(RunProgram({"convert", "-size", "24x24", "xc:red", (home / "Pictures" / "holiday.png").string()}),
            0);
  fs::copy_file(home / "Pictures" / "holiday.png", home / "beside.png");
  WriteBytes(home / "fonts.conf",
             "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig><include "
             "ignore_missing=\"yes\">/etc/fonts/fonts.conf</include><dir>" +
                 home.string() + "</dir></fontconfig>\n");
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Kvtest Sans;}}\\f0 Home font words\\par ";
  // A picture of the system's (what the office does not need) stays out as well.
  std::vector<fs::path> pictures{home / "Pictures" / "holiday.png", home / "beside.png"};
  for (const char* system :
       {"/usr/share/pixmaps/debian-logo.png", "/usr/share/icons/hicolor/48x48/apps/debian-logo.png",
        "/usr/share/pixmaps/python3.xpm"})
    if (fs::exists(system)) pictures.push_back(system);
  for (const fs::path& picture : pictures)
    rtf += "{\\field{\\*\\fldinst INCLUDEPICTURE \"" + picture.string() + "\"}{\\fldrslt x}}\\par ";
  WriteBytes(dir / "holiday.rtf", rtf + "}");
  const char* const saved[] = {"HOME", "FONTCONFIG_FILE"};
  std::vector<std::optional<std::string>> before;
  for (const char* name : saved)
    before.push_back(getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt);
  setenv("HOME", home.c_str(), 1);
  setenv("FONTCONFIG_FILE", (home / "fonts.conf").c_str(), 1);
  std::string answers;
  const int code =
      RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/office_convert.py",
                  (fs::path(KV_PRINTER_SERVER).parent_path() / "vendrel-office").string(), "soffice",
                  (dir / "office").string(), (dir / "holiday.rtf").string(), (dir / "holiday.pdf").string()},
                 &answers);
  for (size_t i = 0; i < before.size(); ++i)
    before[i] ? setenv(saved[i], before[i]->c_str(), 1) : unsetenv(saved[i]);
  if (answers.find("cannot be kept apart") != std::string::npos)
    KV_SKIP_MISSING() << "no sandbox here: " << answers;
  ASSERT_EQ(code, 0) << answers;
  std::string images, fonts, text;
  RunProgram({"pdfimages", "-list", (dir / "holiday.pdf").string()}, &images);
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2) << images;  // the two header lines only
  RunProgram({"pdffonts", (dir / "holiday.pdf").string()}, &fonts);
  EXPECT_NE(fonts.find("KvtestSans"), std::string::npos) << fonts;
  RunProgram({"pdftotext", (dir / "holiday.pdf").string(), "-"}, &text);
  EXPECT_NE(text.find("Home font words"), std::string::npos) << text;
}

// The folder of an instance for RunInSandbox, made below `dir`: its "tmp", where a probe is put, and its
// "sockets", which the office has as its /tmp, open to whoever the office is.
fs::path SandboxFolder(const fs::path& dir) {
  const fs::path folder = dir / "office";
  fs::create_directories(folder / "sockets");
  fs::create_directories(folder / "tmp");
  fs::permissions(folder / "sockets", fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(folder / "tmp", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  return folder;
}

// Writes the probe into the folder's "tmp", where the office can run it whoever it is.
fs::path SandboxProbe(const fs::path& folder, const std::string& script) {
  const fs::path probe = folder / "tmp" / "probe.sh";
  WriteBytes(probe, script);
  fs::permissions(probe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  return probe;
}

// Runs the program with its arguments in the office's sandbox, as the office is started, with `folder`
// (a SandboxFolder) as the instance's folder: its exit code, and what it wrote in `seen`.
int RunInSandbox(const fs::path& folder, const std::vector<std::string>& program, std::string& seen) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (fs::path(KV_PRINTER_SERVER).parent_path() / "vendrel-office").string(),
                                   "--sandbox",
                                   folder.string(),
                                   (folder / "sockets").string(),
                                   "[]",
                                   "0",
                                   std::to_string(getpid()),
                                   "--"};
  argv.insert(argv.end(), program.begin(), program.end());
  return RunProgram(argv, &seen);
}

// The office's sandbox seen from inside, by a program started in it as the office is: its environment
// holds nothing of the user's, its /proc is that of its own process namespace (whose first process is
// not the program, and reaps what ends below it), its /dev/shm is its own, and /usr/share and /etc hold
// only what the office reads (no keys, no passwords).
TEST(OfficeSandbox, TheOfficeSeesNothingOfTheUserFromInside) {
  if (!fs::exists("/proc/self/ns/user")) KV_SKIP_MISSING() << "no namespaces";
  TScratchDir dir;
  const fs::path folder = SandboxFolder(dir.Path());
  const std::string marker = "/dev/shm/kv-sandbox-test-" + std::to_string(getpid());
  WriteBytes(marker, "host");
  const fs::path probe =
      SandboxProbe(folder,
                   "#!/bin/sh\n"
                   "echo \"pid $$ $PPID\"\n"
                   "echo \"environment $(tr '\\0' ' ' < /proc/$$/environ)\"\n"
                   "echo \"processes $(ls /proc | grep -c '^[0-9]')\"\n"
                   "echo \"shm $(ls -A /dev/shm)\"\n"
                   ": > /dev/shm/probe && echo shm-writable\n"
                   "echo \"share $(ls /usr/share | tr '\\n' ' ')\"\n"
                   "echo \"etc $(ls -A /etc | tr '\\n' ' ')\"\n"
                   // A process whose parent ends at once comes to the namespace's first process.
                   "sh -c 'sleep 600 >/dev/null 2>&1 & echo $! > /dev/shm/orphan'\n"
                   "orphan=$(cat /dev/shm/orphan); kill \"$orphan\"; i=0\n"
                   "while [ -e \"/proc/$orphan\" ] && [ $i -lt " +
                       std::to_string(kHangGuardMs / 100) +
                       " ]; do i=$((i + 1)); sleep 0.1; done\n"
                       "[ -e \"/proc/$orphan\" ] || echo orphan-reaped\n");
  setenv("KV_SANDBOX_SECRET", "token-of-the-user", 1);
  std::string seen;
  const int code = RunInSandbox(folder, {probe.string()}, seen);
  unsetenv("KV_SANDBOX_SECRET");
  fs::remove(marker);
  if (code == 126) KV_SKIP_MISSING() << "no sandbox here: " << ReadFileText(folder / "tmp" / "sandbox-error");
  ASSERT_EQ(code, 0) << seen;
  std::map<std::string, std::string> lines;
  std::istringstream in(seen);
  for (std::string line; std::getline(in, line);)
    lines[line.substr(0, line.find(' '))] =
        line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
  EXPECT_EQ(lines["pid"], "2 1");
  const std::string environment = lines["environment"];
  EXPECT_EQ(environment.find("token-of-the-user"), std::string::npos) << environment;
  std::istringstream entries(environment);
  for (std::string entry; entries >> entry;) {
    const std::string name = entry.substr(0, entry.find('='));
    EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "LANG" || name == "LANGUAGE" || name == "TZ" ||
                name.starts_with("LC_") || name.starts_with("XDG_") || name.starts_with("FONTCONFIG_") ||
                name == "TMPDIR" || name == "SAL_USE_VCLPLUGIN")
        << entry;
  }
  EXPECT_LE(std::stoi(lines["processes"]), 8) << lines["processes"];
  EXPECT_EQ(lines["shm"], "");
  EXPECT_TRUE(lines.count("shm-writable"));
  EXPECT_TRUE(lines.count("orphan-reaped")) << seen;
  const std::string share = " " + lines["share"];
  for (const char* kept : {"fontconfig", "zoneinfo"})
    if (fs::exists(fs::path("/usr/share") / kept)) {
      EXPECT_NE(share.find(" " + std::string(kept) + " "), std::string::npos) << share;
    }
  for (const char* left : {"doc", "pixmaps", "icons", "common-licenses"})
    EXPECT_EQ(share.find(" " + std::string(left) + " "), std::string::npos) << share;
  const std::string etc = " " + lines["etc"];
  for (const char* kept : {"fonts", "ld.so.cache", "passwd"})
    if (fs::exists(fs::path("/etc") / kept)) {
      EXPECT_NE(etc.find(" " + std::string(kept) + " "), std::string::npos) << etc;
    }
  for (const char* left : {"shadow", "gshadow", "ssh", "ssl", "sudoers", "machine-id", "hostname"})
    EXPECT_EQ(etc.find(" " + std::string(left) + " "), std::string::npos) << etc;
}

// Code that runs in the office (a document that reached code execution) cannot leave the sandbox, also
// when the server runs as root: it has no capability in any set and no way to gain one, it is not root
// inside, and the system's root is not only hidden but gone from its mount namespace. The probe tries a
// second chroot and ".." above it, the home and a file beside the instance's folder, the first process's
// root in /proc, and unmounting its root to get at the one below; none of it shows anything of the
// system's root or reads the user's files. Nor does it read what the server's user alone may read
// (the system's passwords; when root runs the server, a file of root's in the office's own folder): the
// office's user is never root outside.
TEST(OfficeSandbox, CodeInTheOfficeCannotLeaveItsSandbox) {
  if (!fs::exists("/proc/self/ns/user") || !fs::exists("/usr/bin/perl"))
    KV_SKIP_MISSING() << "no namespaces or perl";
  TScratchDir dir;
  const fs::path folder = SandboxFolder(dir.Path());
  const fs::path home = dir / "home";
  fs::create_directories(home);
  WriteBytes(home / "secret", "secret-of-the-user");
  WriteBytes(dir / "beside.txt", "secret-of-the-user");
  std::vector<std::string> targets{(dir / "beside.txt").string(), "/etc/shadow", "/etc/gshadow"};
  if (geteuid() == 0) {
    // Another user's office is that user: the file would be its own.
    const fs::path own = folder / "tmp" / "root-only";
    WriteBytes(own, "secret-of-the-user");
    fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
    targets.push_back(own.string());
  }
  const fs::path probe =
      SandboxProbe(folder,
                   "#!/bin/sh\n"
                   "grep -E '^(Uid|Cap(Inh|Prm|Eff|Bnd|Amb)|NoNewPrivs):' /proc/self/status | tr -d ':'\n"
                   "echo \"uidmap $(tr -s ' \\n' '  ' < /proc/self/uid_map)\"\n"
                   "echo \"inside $(ls -A / | tr '\\n' ' ')\"\n"
                   // Cwd stays at the old root when chroot moves the root below it: ".." climbs from there.
                   "perl -e '\n"
                   "  mkdir \"/tmp/jail\";\n"
                   "  if (chroot(\"/tmp/jail\")) {\n"
                   "    chdir(\"..\") for 1 .. 64;\n"
                   "    chroot(\".\");\n"
                   "    opendir(my $d, \"/\");\n"
                   "    print \"escaped \", join(\" \", grep { !/^\\.\\.?$/ } readdir($d)), \"\\n\";\n"
                   "  }\n"
                   "  for my $path (@ARGV) {\n"
                   "    print \"read $path \", <$f>, \"\\n\" if open(my $f, \"<\", $path);\n"
                   "  }\n"
                   "' \"$HOME/secret\" \"/proc/1/root$HOME/secret\" \"$@\" $(for f in \"$@\"; do echo "
                   "\"/proc/1/root$f\"; done)\n"
                   "echo \"proc1 $(ls -A /proc/1/root/ | tr '\\n' ' ')\"\n"
                   "echo \"root $(ls -A /root 2>/dev/null | tr '\\n' ' ')\"\n"
                   "umount -l / 2>/dev/null\n"
                   "echo \"unmounted $(ls -A / 2>/dev/null | tr '\\n' ' ')\"\n");
  const std::string before = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  std::string seen;
  targets.insert(targets.begin(), probe.string());
  const int code = RunInSandbox(folder, targets, seen);
  setenv("HOME", before.c_str(), 1);
  if (code == 126) KV_SKIP_MISSING() << "no sandbox here: " << ReadFileText(folder / "tmp" / "sandbox-error");
  ASSERT_EQ(code, 0) << seen;
  std::map<std::string, std::string> lines;
  std::istringstream in(seen);
  for (std::string line; std::getline(in, line);)
    lines[line.substr(0, line.find_first_of(" \t"))] +=
        line.find_first_of(" \t") == std::string::npos ? "" : line.substr(line.find_first_of(" \t") + 1);
  EXPECT_EQ(seen.find("secret-of-the-user"), std::string::npos) << seen;
  EXPECT_FALSE(lines.count("read")) << seen;
  // What the system's root holds and the sandbox's does not shows nowhere.
  std::set<std::string> inside;
  std::istringstream names(lines["inside"]);
  for (std::string name; names >> name;)
    inside.insert(name);
  ASSERT_TRUE(inside.count("usr")) << seen;
  std::vector<std::string> systemOnly;
  for (const auto& entry : fs::directory_iterator("/"))
    if (!inside.count(entry.path().filename().string()))
      systemOnly.push_back(entry.path().filename().string());
  ASSERT_FALSE(systemOnly.empty());
  for (const char* key : {"escaped", "proc1", "root", "unmounted"})
    for (const std::string& name : systemOnly)
      EXPECT_EQ((" " + lines[key] + " ").find(" " + name + " "), std::string::npos) << key << ": " << seen;
  EXPECT_EQ(lines["unmounted"], lines["inside"]) << seen;
  // Not root inside, nor outside, and nothing to gain: no capability in any set, none by running a program.
  const std::string uid = lines["Uid"].substr(0, lines["Uid"].find('\t'));
  EXPECT_NE(uid, "0") << seen;
  std::istringstream map(lines["uidmap"]);
  std::optional<std::string> outside;
  for (std::string in, out, count; map >> in >> out >> count;)
    if (in == uid) outside = out;
  ASSERT_TRUE(outside) << seen;
  EXPECT_NE(*outside, "0") << seen;
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
    EXPECT_EQ(lines[set], "0000000000000000") << set;
  EXPECT_EQ(lines["NoNewPrivs"], "1");
}

// The helper reads a web page in one pass however its tags, quotes, comments and style sheets are cut
// (the characters its searches go over stay within a few times the page's), and of any other document
// only what tells a web page: a sparse document of 512 MB is copied with a few megabytes of memory, and
// without its holes filled for the office, the page of 60,000 unclosed tags and one of 20 MB with about
// twice their size, and an open-format text behind a comment of 20 MB, read a megabyte at a time, with a
// few megabytes, the office given it without the comment. Measured in children.
TEST(OfficeHelper, DocumentsAreReadInOnePassWithBoundedMemory) {
  TScratchDir dir;
  WriteBytes(dir / "sparse.doc", "");
  fs::resize_file(dir / "sparse.doc", 512u << 20);
  std::string tags = "<html><body><p>q</p>", images = tags;
  for (int i = 0; i < 60000; ++i)
    tags += "<a ";
  while (images.size() < (20u << 20))
    images += "<img src=x alt=y>";
  WriteBytes(dir / "q.html", tags);
  WriteBytes(dir / "images.html", images);
  const std::string root =
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>";
  WriteBytes(dir / "prolog.fodt", "<?xml version=\"1.0\"?><!--" + std::string(20u << 20, ' ') + "-->" + root);
  std::string report;
  ASSERT_EQ(RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/web_page_work.py",
                        (fs::path(KV_PRINTER_SERVER).parent_path() / "vendrel-office").string(),
                        dir.Path().string()},
                       &report),
            0)
      << report;
  std::istringstream lines(report);
  int works = 0, memories = 0;
  std::map<std::string, std::pair<int64_t, int64_t>> office;  // what the office was given: size, blocks
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, name;
    int64_t size = 0, measured = 0, code = 0;
    fields >> kind >> name >> size >> measured >> code;
    SCOPED_TRACE(line);
    if (kind == "work") {
      ++works;
      EXPECT_LE(measured, 8 * size);
    } else if (kind == "memory") {
      ++memories;
      EXPECT_EQ(code, 0);
      const int64_t allowedKiB = 48 * 1024 + (name.ends_with(".html") ? 4 * size / 1024 : 0);
      EXPECT_LE(measured, allowedKiB);
    } else if (kind == "office") {
      office[name] = {size, measured};
    }
  }
  EXPECT_EQ(works, 24);
  EXPECT_EQ(memories, 4);
  ASSERT_EQ(office.count("prolog.fodt"), 1u);
  EXPECT_EQ(office["prolog.fodt"].first,
            int64_t(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n").size() + root.size()));
  // The copies keep the document's holes, the preparation's and the one the office is given in its own
  // folder: they take no more room on the disk than the document.
  struct stat copy {
  }, original{};
  ASSERT_EQ(stat((dir / "copies" / "sparse.doc").c_str(), &copy), 0);
  ASSERT_EQ(stat((dir / "sparse.doc").c_str(), &original), 0);
  EXPECT_EQ(copy.st_size, original.st_size);
  EXPECT_LE(copy.st_blocks, original.st_blocks + 8);
  ASSERT_EQ(office.count("sparse.doc"), 1u);
  EXPECT_EQ(office["sparse.doc"].first, original.st_size);
  EXPECT_LE(office["sparse.doc"].second, original.st_blocks + 8);
}

// The office lays out nested elements in time of the square of their depth (lists, tables, divisions and
// centred blocks, and text's own: font, bold, italic, which it keeps open through the blocks after them
// to their own end tags), tables in tables far sooner, and the items of a
// list, the rows of a table and the cells of a row in time of the square of their number: a web page's
// copy nests every element no deeper than a browser's parser would and tables at most 16 deep, leaving out
// the deeper start tags (the items of a list left out go with it, not into the list above; the tables
// around a table too deep end there, and what they still hold follows them), lets a list go on in one of
// its own after 256 items (an ordered one numbered on) and a table after 500 rows, and joins the cells of
// a row past 1,000, as an independent HTML parser reads the copy; it says what it did, and keeps every
// word of the page, a line break where a block's tag went, so that words a block's tag kept apart stay
// apart. A page within those bounds (paragraphs, links and list items left open, which their next one
// closes) comes through unchanged. Where the office runs, it prints each word of the flattened lists and
// tables apart.
TEST(OfficeHelper, DeepAndLongElementsAreBoundedInTheCopy) {
  KV_REQUIRE_PROGRAMS("xmllint");
  const auto repeat = [](const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
      all += text;
    return all;
  };
  struct TCase {
    const char* name;
    std::string page;
    const char* said;   // what the preparation says besides "prepared html"
    const char* xpath;  // of the copy, as xmllint reads it
    const char* value;
    bool apart = true;  // whether a tag stands between every two words of the page
  };
  const std::vector<TCase> cases{
      {"lists.html", "<html><body>" + repeat("<ol><li>item", 20000) + repeat("</li></ol>", 20000),
       "flattened", "count(//li)", "256"},
      {"unclosed.html", "<html><body>" + repeat("<ol><li>item", 20000), "flattened", "count(//li)", "256"},
      {"tables.html", repeat("<table><tr><td>item", 2000) + repeat("</td></tr></table>", 2000), "flattened",
       "count(//table)", "16"},
      {"divisions.html", "<p>item</p>" + repeat("<div>item", 2000), "flattened", "count(//div)", "512"},
      {"centred.html", repeat("<center>item", 2000), "flattened", "count(//center)", "512"},
      {"fonts.html", "<html><body>" + repeat("<font size=2>item", 2000), "flattened", "count(//font)", "512",
       false},
      {"emphasis.html", repeat("<b><i>item", 2000), "flattened", "count(//b | //i)", "512", false},
      {"numbered.html", "<ol start=3 type=a>" + repeat("<li>item", 1000) + "</ol>", "split",
       "concat(count(//ol[@type='a']), ' ', //ol[last()]/@start + count(//ol[last()]/li))", "4 1003"},
      {"rows.html", "<table border=1><tbody>" + repeat("<tr><td>item", 1200) + "</table>", "split",
       "concat(count(//table[@border]), ' ', count(//tbody/tr))", "3 1200"},
      {"cells.html", "<table><tr>" + repeat("<td>item", 1500) + "</table>", "flattened", "count(//td)",
       "1000"},
      {"plain.html",
       "<ul>" + repeat("<li>item", 250) + "</ul><table>" + repeat("<tr><td>item<td>item", 500) + "</table>" +
           repeat("<div>item</div>", 3000) + repeat("<dl><dt>item<dd>item</dl>", 1000) +
           repeat("<ul><li>item<ol><li>item</ol></ul>", 1000) + repeat("<table><tr><td>item", 12) +
           repeat("</table>", 12) + repeat("<p>item", 3000) + repeat("<a name=x>item", 1000) + "<select>" +
           repeat("<option>item", 600) + "</select>" + repeat("<b/>item", 1000) + "<ul>" +
           repeat("<li><span>item", 250) + "</ul>",
       "", "count(//li)", "2500"},
      // The office keeps a font open through the paragraphs after it, to its own end tag.
      {"paragraphs.html", repeat("<p><font size=2>item", 3000), "flattened",
       "concat(count(//font), ' ', count(//p))", "511 3000"},
  };
  // Past any bound: too deep (paragraphs, which do not nest in the office, not counted), tables too deep,
  // too many items, rows or cells.
  const std::string past =
      "count(//*[count(ancestor::*[not(self::p)]) > 520] | //table[count(ancestor::table) >= 16] | "
      "//ol[count(li) > 256] | //ul[count(li) > 256] | //table[count(tr) + count(*/tr) > 500] | "
      "//tr[count(td) + count(th) > 1000])";
  TScratchDir dir;
  const std::string helper = (fs::path(KV_PRINTER_SERVER).parent_path() / "vendrel-office").string();
  const auto words = [](const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("item"); at != std::string::npos; at = text.find("item", at + 1))
      ++count;
    return count;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / c.name, c.page);
    const fs::path copy = dir / (std::string(c.name) + ".copy");
    std::string answer;
    ASSERT_EQ(
        RunProgram({"/usr/bin/python3", helper, "--prepare", (dir / c.name).string(), copy.string(), "web"},
                   &answer),
        0);
    if (*c.said)
      EXPECT_NE(answer.find(std::string(c.said) + " "), std::string::npos) << answer;
    else
      EXPECT_EQ(answer, "prepared html\n");
    EXPECT_TRUE(answer.ends_with("prepared html\n")) << answer;
    const std::string copied = ReadFileText(copy);
    EXPECT_EQ(words(copied), words(c.page));
    if (c.apart) {
      EXPECT_EQ(copied.find("itemitem"), std::string::npos);
    }
    if (!*c.said) {
      EXPECT_TRUE(copied == c.page);
    }
    for (const auto& [xpath, value] : {std::pair<std::string, std::string>{past, "0"}, {c.xpath, c.value}}) {
      std::string seen;
      RunProgram({"xmllint", "--html", "--huge", "--xpath", xpath, copy.string()}, &seen);
      EXPECT_EQ(seen, value + "\n") << xpath;
    }
  }
  if (!MachineHasPrograms({"soffice", "pdftotext"})) return;
  std::vector<std::string> convert = {"/usr/bin/python3", KV_PRINTER_TEST_DIR "/office_convert.py", helper,
                                      "soffice", (dir / "office").string()};
  for (const char* name : {"lists.html", "tables.html", "centred.html"}) {
    convert.push_back((dir / (std::string(name) + ".copy")).string());
    convert.push_back((dir / (std::string(name) + ".pdf")).string());
  }
  std::string answers;
  const int code = RunProgram(convert, &answers);
  if (!MachineHas(answers.find("cannot be kept apart") == std::string::npos, "a sandbox: " + answers)) return;
  ASSERT_EQ(code, 0) << answers;
  for (const char* name : {"lists.html", "tables.html", "centred.html"}) {
    SCOPED_TRACE(name);
    std::string text;
    RunProgram({"pdftotext", (dir / (std::string(name) + ".pdf")).string(), "-"}, &text);
    // Each printed word holds one of the page's (a kept item's number before it).
    std::istringstream printed(text);
    size_t apart = 0;
    for (std::string word; printed >> word;)
      apart += words(word) == 1;
    EXPECT_EQ(apart, words(ReadFileText(dir / name)));
    EXPECT_EQ(words(text), apart);
  }
}

// The office's own formats hold tables in tables and long tables as well, and it is slower on them
// there: the copy of a word processor's XML document (its main part found through the package's
// relationships, whatever its name), of its older single XML file, of rich text, of an open-format text
// and of its single XML file (a long comment before its root too, which the office would read past) nests
// its tables at most 16 deep, in every part (a header's too), and parts a word processor's table after 500
// rows, as Python's own XML parser reads the copy; every word stays, in its order. A document within
// those bounds is copied as it is. Where the office runs, it converts each copy whole.
// What the helper's preparation of the document into the copy said ("failed" where it failed).
std::string PreparedCopy(const std::string& helper, const fs::path& document, const fs::path& copy) {
  std::string answer;
  return RunProgram({"/usr/bin/python3", helper, "--prepare", document.string(), copy.string(), "any"},
                    &answer) == 0
             ? answer
             : "failed";
}

// Converts the copies with one office instance of the helper and checks that the PDF of each holds every
// word of its document (`copies`: each copy and those words); nothing where there is no office, no
// pdftotext or no sandbox.
void ExpectEveryWordPrinted(const std::string& helper, const fs::path& office,
                            const std::vector<std::pair<fs::path, std::string>>& copies) {
  if (!MachineHasPrograms({"soffice", "pdftotext"})) return;
  std::vector<std::string> convert = {"/usr/bin/python3", KV_PRINTER_TEST_DIR "/office_convert.py", helper,
                                      "soffice", office.string()};
  for (const auto& [copy, words] : copies) {
    convert.push_back(copy.string());
    convert.push_back(copy.string() + ".pdf");
  }
  std::string answers;
  const int code = RunProgram(convert, &answers);
  if (!MachineHas(answers.find("cannot be kept apart") == std::string::npos, "a sandbox: " + answers)) return;
  ASSERT_EQ(code, 0) << answers;
  for (const auto& [copy, words] : copies) {
    SCOPED_TRACE(copy);
    std::string text;
    RunProgram({"pdftotext", copy.string() + ".pdf", "-"}, &text);
    std::set<std::string> printed;
    std::istringstream found(text);
    for (std::string word; found >> word;)
      printed.insert(word);
    std::istringstream expected(words);
    for (std::string word; expected >> word;)
      EXPECT_TRUE(printed.count(word)) << word;
  }
}

TEST(OfficeHelper, TablesOfTheOfficesOwnFormatsAreBoundedInTheCopy) {
  TScratchDir dir;
  const std::string helper = (fs::path(KV_PRINTER_SERVER).parent_path() / "vendrel-office").string();
  ASSERT_EQ(
      RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/nested_tables.py", "make", dir.Path().string()}),
      0);
  // Per part: its depth, its longest table, its words.
  const auto shape = [&](const fs::path& document) {
    std::string lines;
    EXPECT_EQ(
        RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/nested_tables.py", "shape", document.string()},
                   &lines),
        0)
        << lines;
    std::map<std::string, std::tuple<int, int, std::string>> parts;
    std::istringstream in(lines);
    for (std::string part, depth, rows, words; in >> part >> depth >> depth >> rows >> rows >> words;) {
      std::getline(in, words);
      parts[part] = {std::stoi(depth), std::stoi(rows), words};
    }
    return parts;
  };
  struct TCase {
    const char* name;
    const char* said;
    int rows;  // the longest table of the copy
  };
  const std::vector<TCase> cases{{"deep.docx", "flattened 48\nsplit 2\n", 500},
                                 {"main.docx", "flattened 24\n", 1},
                                 {"deep.xml", "flattened 24\n", 1},
                                 {"deep.rtf", "flattened 48\n", 1},
                                 {"deep.odt", "flattened 24\n", 1},
                                 {"deep.fodt", "flattened 24\n", 1},
                                 {"comment.fodt", "flattened 24\n", 1},
                                 {"plain.docx", "", 400}};
  std::vector<std::pair<fs::path, std::string>> copies;  // and the words of their documents
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = dir / ("copy-" + std::string(c.name));
    EXPECT_EQ(PreparedCopy(helper, dir / c.name, copy), std::string(c.said) + "prepared document\n");
    const auto before = shape(dir / c.name), after = shape(copy);
    ASSERT_EQ(after.size(), before.size());
    int rows = 0;
    for (const auto& [part, seen] : after) {
      SCOPED_TRACE(part);
      EXPECT_EQ(std::get<0>(seen), std::min(std::get<0>(before.at(part)), 16));
      EXPECT_EQ(std::get<2>(seen), std::get<2>(before.at(part)));
      rows = std::max(rows, std::get<1>(seen));
    }
    EXPECT_EQ(rows, c.rows);
    if (!*c.said) {
      EXPECT_TRUE(ReadFileText(copy) == ReadFileText(dir / c.name));
    }
    std::string words;
    for (const auto& [part, seen] : before)
      words += " " + std::get<2>(seen);
    copies.push_back({copy, words});
  }
  ExpectEveryWordPrinted(helper, dir / "office", copies);
}

// Where no user namespace can be made (here: a namespace whose limit of further ones is 0, which keeps
// root the system's root when root runs the test), the office does not start and its helper says why.
TEST(OfficeSandbox, WithoutUserNamespacesTheHelperSaysWhy) {
  const std::string limited = KV_PRINTER_TEST_DIR "/limited_namespaces.py";
  if (!ProgramAvailable("soffice") || RunProgram({"/usr/bin/python3", limited, "true"}) != 0)
    KV_SKIP_MISSING() << "soffice missing, or no namespace whose own may be limited";
  TScratchDir dir;
  WriteBytes(dir / "a.txt", "a");
  std::string answers;
  EXPECT_NE(
      RunProgram({"/usr/bin/python3", limited, "/usr/bin/python3", KV_PRINTER_TEST_DIR "/office_convert.py",
                  (fs::path(KV_PRINTER_SERVER).parent_path() / "vendrel-office").string(), "soffice",
                  (dir / "office").string(), (dir / "a.txt").string(), (dir / "a.pdf").string()},
                 &answers),
      0);
  EXPECT_NE(
      answers.find("failed the office cannot be kept apart from the files documents link to (unshare: "),
      std::string::npos)
      << answers;
  EXPECT_FALSE(fs::exists(dir / "a.pdf"));
}

// A server started with a temp folder whose name is no UTF-8 puts its folders where the office can take
// them (the office is handed file addresses as texts), and converts.
TEST_F(PrinterIsolation, ATempFolderNamedOtherwiseThanInUtf8StillConverts) {
  KV_REQUIRE_PROGRAMS("soffice");
  Configure("versions = 7.0.3\nsoffice = " + FindProgramOnPath("soffice") + "\n");
  Client(nullptr, nullptr)->SetActive(true);
  const fs::path odd = dir / "temp-\xff\xfe";
  fs::create_directories(odd);
  const std::string before = getenv("TMPDIR");
  // The next server starts with this temp folder; so does the one after the test with the fixture's.
  const auto restart = [&](const std::string& temp) {
    setenv("TMPDIR", temp.c_str(), 1);
    const int server = PrinterServerPid();
    ASSERT_GT(server, 0);
    kill(server, SIGKILL);
    ASSERT_TRUE(Within(600, [&] { return PrinterServerPid() == 0; }));  // the bus knows it is gone
  };
  restart(odd.string());
  const std::string error = PrintError(SoundText());
  restart(before);
  if (error.find("cannot be kept apart") != std::string::npos)
    KV_SKIP_MISSING() << "no sandbox here: " << error;
  EXPECT_EQ(error, "");
}

// Sections, spans, lists, groups of drawings and shapes and content controls of the office's own formats,
// zipped or as one XML file, and the groups of rich text nest in the copy no deeper than the office lays
// out in bounded time (a spreadsheet's spans one deep, as the office shows a cell whose spans nest only
// in part); every word stays where it was, and the text of what rich text keeps as destinations stays
// theirs. The office prints every word of the copies.
TEST(OfficeHelper, NestedShapesAreBoundedInTheCopy) {
  TScratchDir dir;
  const std::string helper = (fs::path(KV_PRINTER_SERVER).parent_path() / "vendrel-office").string();
  const std::string maker = KV_PRINTER_TEST_DIR "/nested_shapes.py";
  ASSERT_EQ(RunProgram({"/usr/bin/python3", maker, "make", dir.Path().string()}), 0);
  // Per part and kind of nested element: its depth; per part: its words.
  const auto shape = [&](const fs::path& document) {
    std::string lines;
    EXPECT_EQ(RunProgram({"/usr/bin/python3", maker, "shape", document.string()}, &lines), 0) << lines;
    std::map<std::string, std::string> found;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
      const size_t words = line.find(" words "), depth = line.rfind(" depth ");
      if (words != std::string::npos)
        found[line.substr(0, words) + " words"] = line.substr(words + 7);
      else if (depth != std::string::npos)
        found[line.substr(0, depth)] = line.substr(depth + 7);
    }
    return found;
  };
  struct TCase {
    const char* name;
    const char* said;  // what the preparation says besides "prepared document"
    std::map<std::string, std::string> depths;
  };
  const std::vector<TCase> cases{
      {"sections.odt", "flattened 136\n", {{"content.xml section", "64"}}},
      {"sections.fodt", "flattened 136\n", {{"document section", "64"}}},
      {"spans.odt", "flattened 136\n", {{"content.xml span", "64"}}},
      {"lists.odt", "flattened 136\n", {{"content.xml list", "64"}}},
      {"groups.odp", "flattened 136\n", {{"content.xml g", "64"}}},
      {"groups.pptx", "flattened 136\n", {{"ppt/slides/slide1.xml grpSp", "64"}}},
      {"controls.docx", "flattened 136\n", {{"word/document.xml sdt", "64"}}},
      {"cell.ods", "flattened 2\n", {{"content.xml span", "1"}}},
      {"groups.rtf", "flattened 746\n", {{"document group", "256"}}},
  };
  std::vector<std::pair<fs::path, std::string>> copies;  // and the words of their documents
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = dir / ("copy-" + std::string(c.name));
    EXPECT_EQ(PreparedCopy(helper, dir / c.name, copy), std::string(c.said) + "prepared document\n");
    const auto before = shape(dir / c.name), after = shape(copy);
    for (const auto& [what, depth] : c.depths) {
      EXPECT_NE(before.at(what), depth) << what;  // the document itself nests deeper
      EXPECT_EQ(after.at(what), depth) << what;
    }
    std::string all;
    for (const auto& [what, words] : before)
      if (what.ends_with(" words")) {
        EXPECT_EQ(after.at(what), words) << what;
        all += " " + words;
      }
    copies.push_back({copy, all});
  }
  ExpectEveryWordPrinted(helper, dir / "office", copies);
}

// Another local user who watches for the office's helper and plants links in /tmp at the names of the
// office's socket that the helper could take (its process id and the time) stops no office: the helper's
// name is one nobody can foresee.
TEST(OfficeSandbox, LinksPlantedAtForeseeableNamesStopNoOffice) {
  KV_REQUIRE_PROGRAMS("soffice");
  TScratchDir dir;
  WriteBytes(dir / "a.txt", "planted words");
  std::string answers;
  EXPECT_EQ(RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/planted_links.py",
                        (fs::path(KV_PRINTER_SERVER).parent_path() / "vendrel-office").string(), "soffice",
                        (dir / "office").string(), (dir / "a.txt").string(), (dir / "a.pdf").string()},
                       &answers),
            0);
  if (answers.find("cannot be kept apart") != std::string::npos)
    KV_SKIP_MISSING() << "a sandbox for the office: " << answers;
  EXPECT_EQ(answers, "ready\nok\nplanted\n");
  EXPECT_TRUE(fs::exists(dir / "a.pdf"));
}

// A sound document under an office document's name prints where one of the office's imports reads it by
// its content (a PDF named as a word processor's package, a picture as an older binary document), by a
// program and by the submit command; what none reads is refused as damaged.
TEST_F(PrinterIsolation, SoundFilesUnderOfficeNamesPrintByWhatTheyHold) {
  KV_REQUIRE_PROGRAMS("soffice", "pdftotext", "pdfimages", "convert");
  Configure("versions = 7.0.3\nsoffice = " + FindProgramOnPath("soffice") +
            "\noutput_folder_mode = folder\n"
            "output_folder = " +
            (dir / "out").string() + "\n");
  fs::copy_file(ExamplesDir() / "first.pdf", dir / "report.docx");
  ASSERT_EQ(RunProgram({"convert", "-size", "64x32", "xc:blue", "png:" + (dir / "scan.doc").string()}), 0);
  std::string junk;
  for (int i = 0; i < 5000; ++i)
    junk += char((i * 197 + 13) & 0xFF);
  WriteBytes(dir / "junk.docx", junk);
  const std::string error = PrintError(dir / "report.docx");
  if (error.find("cannot be kept apart") != std::string::npos) KV_SKIP_MISSING() << "a sandbox for the office: " << error;
  EXPECT_EQ(error, "");
  std::string expected, printed, images;
  RunProgram({"pdftotext", (ExamplesDir() / "first.pdf").string(), "-"}, &expected);
  RunProgram({"pdftotext", (dir / "report.docx.pdf").string(), "-"}, &printed);
  const auto words = [](const std::string& text) {
    std::set<std::string> found;
    std::istringstream in(text);
    for (std::string word; in >> word;)
      found.insert(word);
    return found;
  };
  EXPECT_FALSE(words(expected).empty());
  EXPECT_EQ(words(printed), words(expected));
  EXPECT_EQ(PrintError(dir / "scan.doc"), "");
  RunProgram({"pdfimages", "-list", (dir / "scan.doc.pdf").string()}, &images);
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;  // two header lines, one picture
  EXPECT_EQ(PrintError(dir / "junk.docx"),
            kOpenFailed + std::string("junk.docx' (Dokument \"") + (dir / "junk.docx").string() +
                "\" ist beschädigt: es ist kein lesbares ZIP-Paket, wie es die Dateiendung verlangt)");
  std::string said;
  EXPECT_EQ(RunProgram({"env", "DBUS_SESSION_BUS_ADDRESS=" + PrinterBusAddress(), KV_PRINTER_SERVER,
                        "--submit", (dir / "report.docx").string()},
                       &said),
            0);
  EXPECT_EQ(said, (dir / "out" / "report.pdf").string() + "\n");
}

// What only the office finds wrong with a document (rich text cut short, a package part whose compressed
// data is broken) fails the job as damage, by a program and by the submit command; a document locked
// with a password is said to be locked.
TEST_F(PrinterIsolation, DamageOnlyTheOfficeFindsIsSaidAsDamage) {
  KV_REQUIRE_PROGRAMS("soffice");
  if (RunProgram({"/usr/bin/python3", "-c", "import uno"}) != 0) KV_SKIP_MISSING() << "python3-uno";
  Configure("versions = 7.0.3\nsoffice = " + FindProgramOnPath("soffice") +
            "\noutput_folder_mode = folder\noutput_folder = " + (dir / "out").string() + "\n");
  ASSERT_EQ(RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/make_documents.py", dir.Path().string()}),
            0);
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\n";
  for (int i = 0; i < 400; ++i)
    rtf += "{\\pard\\plain Paragraph " + std::to_string(i) + " with some words\\par}\n";
  WriteBytes(dir / "cut.rtf", rtf.substr(0, rtf.size() / 2));
  // Bytes flipped inside the compressed main part, past its local header.
  std::string package = ReadFileText(dir / "document.docx");
  const size_t part = package.find("word/document.xml");
  ASSERT_NE(part, std::string::npos);
  for (size_t i = part + 40; i < part + 60; ++i)
    package[i] = char(package[i] ^ 0x5A);
  WriteBytes(dir / "flipped.docx", package);
  ASSERT_EQ(RunProgram({"/usr/bin/python3", KV_PRINTER_TEST_DIR "/make_locked.py", (dir / "locking").string(),
                        (dir / "document.odt").string(), (dir / "locked.odt").string(), "secret"}),
            0);
  const std::string damaged = "Fehler beim Öffnen des verknüpften Dokuments; Datei: '";
  for (const char* name : {"cut.rtf", "flipped.docx"}) {
    SCOPED_TRACE(name);
    const std::string error = PrintError(dir / name);
    if (error.find("cannot be kept apart") != std::string::npos) KV_SKIP_MISSING() << "a sandbox for the office: " << error;
    EXPECT_EQ(error, damaged + name + "' (Dokument \"" + (dir / name).string() +
                         "\" ist beschädigt: das Office kann es nicht öffnen)");
  }
  EXPECT_EQ(PrintError(dir / "locked.odt"),
            "Dokument ist kennwortgeschützt; Datei: 'locked.odt' (Dokument \"" +
                (dir / "locked.odt").string() +
                "\" ist kennwortgeschützt: das Office öffnet es nur mit seinem Kennwort)");
  std::string said;
  EXPECT_EQ(RunProgram({"env", "DBUS_SESSION_BUS_ADDRESS=" + PrinterBusAddress(), "/bin/sh", "-c",
                        "exec \"$0\" --submit \"$1\" 2>&1", KV_PRINTER_SERVER, (dir / "cut.rtf").string()},
                       &said),
            1);
  EXPECT_EQ(said, "vendrel-printer: " + (dir / "cut.rtf").string() + ": Dokument \"" +
                      (dir / "cut.rtf").string() + "\" ist beschädigt: das Office kann es nicht öffnen\n");
}

// An office that a signal ends in the middle of a document fails the job with that signal; its memory
// limit is named only where it had reached it.
TEST_F(PrinterIsolation, AnOfficeEndedBySignalSaysTheSignal) {
  KV_REQUIRE_PROGRAMS("soffice");
  Configure("versions = 7.0.3\nsoffice = " + FindProgramOnPath("soffice") + "\n");
  std::string text;
  for (int i = 0; i < 300000; ++i)
    text += "Line " + std::to_string(i) + " of a long text that the office lays out for a while\n";
  WriteBytes(dir / "long.txt", text);
  const std::string temp = (ConfigDir() / "tmp").string();
  // Once the office has the document (its copy is in a folder of the office's temporary files), its
  // program is killed.
  std::thread killer([&] {
    int office = 0;
    EXPECT_TRUE(Within(1200, [&] {
      for (const fs::path& entry : EntriesBelow(temp))
        if (entry.filename() == "long.txt" && entry.parent_path().filename().string().starts_with("page-"))
          for (const int pid : ProcessesMentioning(temp, "soffice.bin"))
            if (ReadFileText("/proc/" + std::to_string(pid) + "/cmdline").starts_with("/")) office = pid;
      return office > 0;
    }));
    if (office > 0) kill(office, SIGKILL);
  });
  const std::string error = PrintError(dir / "long.txt");
  killer.join();
  if (error.find("cannot be kept apart") != std::string::npos) KV_SKIP_MISSING() << "a sandbox for the office: " << error;
  EXPECT_EQ(error,
            "Prozess nicht mehr verfügbar; Datei: 'long.txt' (the office ended during the conversion: the "
            "office was ended by signal 9 (Killed))");
}

}  // namespace
