// The printer server reads no document in its own process: messages and converted PDFs are read by
// processes of their own with time, processor and memory limits, and the office runs with a memory
// limit in a sandbox that holds the user's fonts and none of the user's documents, and ends with its
// helper. A crash, a hang or a limit costs the one job, with its cause in the job's error, and the
// other clients' jobs go on. The office takes a document by what it holds, from a folder it can take.
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "Msg/MsgFixture.h"
#include "Platform/Process.h"
#include "Printer/OtherPrinterClient.h"
#include "Printer/PrinterServerFixture.h"
#include "printer/DBusPrinterServer.h"
#include "support/HostileInputs.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenFailed = "Fehler beim Öffnen des verknüpften Dokuments; Datei: '";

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
};

// Whether the condition holds within `polls` rounds of 100 ms (a hang guard, not a bound).
bool Within(int polls, const std::function<bool()>& condition) {
  for (int n = 0; n < polls && !condition(); ++n)
    usleep(100000);
  return condition();
}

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

// While a user's job of a message hangs in its reader, a client's job is printed: the server only waits
// for the reader. The hung job ends when its reader does, with the cause.
TEST_F(PrinterIsolation, AHungReaderHoldsUpNoOtherClient) {
  fs::create_directories(dir / "out");
  ConfigureFakeReader("{\"message\": \"hang\", \"pid\": \"" + (dir / "pid").string() + "\"}",
                      "conversion_timeout_ms = 600000\noutput_folder_mode = folder\noutput_folder = " +
                          (dir / "out").string() + "\n");
  WriteBytes(dir / "hang.msg", "any");
  Client(nullptr, nullptr)->SetActive(true);  // the server runs, on this process's bus
  std::string hungError, hungMessage;
  bool hungDone = false;
  std::thread hung([&] {
    TOtherClient other;
    const std::string document = (dir / "hang.msg").string();
    hungError = other.Call(
        "SubmitJob",
        g_variant_new("(@ay)",
                      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, document.data(), document.size(), 1)),
        nullptr, &hungMessage);
    hungDone = true;
  });
  ASSERT_TRUE(Within(600, [&] { return fs::exists(dir / "pid"); }));
  EXPECT_EQ(PrintError(SoundText()), "");
  EXPECT_FALSE(hungDone);
  kill(std::stoi(ReadFileText(dir / "pid")), SIGKILL);
  hung.join();
  EXPECT_EQ(hungError, "PrintFailed");
  EXPECT_EQ(hungMessage, "the message reader was killed (signal 9, Killed)");
  EXPECT_TRUE(fs::is_empty(dir / "out"));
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
  if (!ProgramAvailable("soffice")) GTEST_SKIP() << "soffice missing";
  Configure("versions = 7.0.3\nsoffice = " + FindProgramOnPath("soffice") + "\noffice_memory_mb = 1024\n");
  std::string svg =
      "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">";
  for (int i = 0; i < 2000000; ++i)
    svg += "<rect x=\"1\" y=\"1\" width=\"1\" height=\"1\" fill=\"red\"/>";
  WriteBytes(dir / "bomb.svgz", Gzipped(svg + "</svg>"));
  const std::string error = PrintError(dir / "bomb.svgz");
  if (error.find("cannot be kept apart") != std::string::npos) GTEST_SKIP() << "no sandbox here: " << error;
  EXPECT_NE(error.find("memory limit of 1024 MB"), std::string::npos) << error;
  EXPECT_EQ(PrintError(SoundText()), "");
}

// A web page named as a word-processing document (as web applications export them) is read by the
// word processor's HTML import, by its content: its first block (the heading) is kept.
TEST_F(PrinterIsolation, AWebPageNamedDocIsReadAsTheWebPageItIs) {
  if (!ProgramAvailable("soffice") || !ProgramAvailable("pdftotext"))
    GTEST_SKIP() << "soffice or pdftotext missing";
  Configure("versions = 7.0.3\nsoffice = " + FindProgramOnPath("soffice") + "\n");
  ASSERT_EQ(RunProgram({"python3", KV_PRINTER_TEST_DIR "/make_documents.py", dir.Path().string()}), 0);
  fs::rename(dir / "page.html", dir / "export.doc");
  const std::string error = PrintError(dir / "export.doc");
  if (error.find("cannot be kept apart") != std::string::npos) GTEST_SKIP() << "no sandbox here: " << error;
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
// office with it, also when the server that would have ended the office goes in the same moment.
TEST_F(PrinterIsolation, TheOfficeEndsWithItsHelperAndItsServer) {
  if (!ProgramAvailable("soffice")) GTEST_SKIP() << "soffice missing";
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
  if (first.find("cannot be kept apart") != std::string::npos) GTEST_SKIP() << "no sandbox here: " << first;
  ASSERT_EQ(first, "");
  ASSERT_TRUE(officeRuns());
  ASSERT_FALSE(helpers().empty());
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
// office's sandbox, so a rich-text document that includes a picture from the home's Pictures folder or
// from the home itself shows neither.
TEST(OfficeSandbox, FontsOfTheHomeServeAndItsDocumentsStayOut) {
  const fs::path source = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!ProgramAvailable("soffice") || !ProgramAvailable("pdfimages") || !ProgramAvailable("convert") ||
      !fs::exists(source) || RunProgram({"/usr/bin/python3", "-c", "import fontTools, uno"}) != 0)
    GTEST_SKIP() << "soffice, pdfimages, convert, DejaVu Sans, fontTools or python3-uno missing";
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
  for (const fs::path& picture : {home / "Pictures" / "holiday.png", home / "beside.png"})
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
    GTEST_SKIP() << "no sandbox here: " << answers;
  ASSERT_EQ(code, 0) << answers;
  std::string images, fonts, text;
  RunProgram({"pdfimages", "-list", (dir / "holiday.pdf").string()}, &images);
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2) << images;  // the two header lines only
  RunProgram({"pdffonts", (dir / "holiday.pdf").string()}, &fonts);
  EXPECT_NE(fonts.find("KvtestSans"), std::string::npos) << fonts;
  RunProgram({"pdftotext", (dir / "holiday.pdf").string(), "-"}, &text);
  EXPECT_NE(text.find("Home font words"), std::string::npos) << text;
}

// Where no user namespace can be made (here: a namespace whose limit of further ones is 0), the office
// does not start and its helper says why.
TEST(OfficeSandbox, WithoutUserNamespacesTheHelperSaysWhy) {
  if (!ProgramAvailable("soffice") || !ProgramAvailable("unshare") ||
      RunProgram({"unshare", "-Ur", "sh", "-c", "echo 0 > /proc/sys/user/max_user_namespaces"}) != 0)
    GTEST_SKIP() << "soffice missing, or no namespace whose own may be limited";
  TScratchDir dir;
  WriteBytes(dir / "a.txt", "a");
  std::string answers;
  EXPECT_NE(RunProgram({"unshare", "-Ur", "sh", "-c",
                        "echo 0 > /proc/sys/user/max_user_namespaces && exec /usr/bin/python3 \"$0\" \"$@\"",
                        KV_PRINTER_TEST_DIR "/office_convert.py",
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
  if (!ProgramAvailable("soffice")) GTEST_SKIP() << "soffice missing";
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
  if (error.find("cannot be kept apart") != std::string::npos) GTEST_SKIP() << "no sandbox here: " << error;
  EXPECT_EQ(error, "");
}

}  // namespace
