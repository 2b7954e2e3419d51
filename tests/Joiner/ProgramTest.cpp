// The real program, run without a display in both batch forms.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <sstream>

#include "Common/TempFileManager.h"
#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Msg/MsgFixture.h"
#include "Platform/GnuGetText.h"
#include "Platform/Registry.h"
#include "Platform/Trash.h"
#include "apps/joiner/Batch/BatchModes.h"
#include "apps/joiner/Batch/Startup.h"
#include "apps/joiner/Engines/JoinEngine.h"
#include "apps/joiner/Settings/TallowinConfig.h"
#include "printer/DBusPrinterServer.h"
#include "printer/Protocol.h"
#include "support/FakeCompositor.h"
#include "support/HostileInputs.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"
#include "tests/support/PdfBuilder.h"

namespace {

namespace fs = std::filesystem;

fs::path ProgramFile() {
  // The test program lives in <build>/tests, the joining program in <build>/bin.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "Tallowin";
}

// The words that run the program in the folder through env, with its standard error in stderr.txt
// there: env's own (variables to unset or set) first, then the environment's (NAME=VALUE words).
std::vector<std::string> TallowinWords(std::vector<std::string> words,
                                       const std::vector<std::string>& environment, const fs::path& folder,
                                       const std::vector<std::string>& args,
                                       const fs::path& program = ProgramFile()) {
  words.insert(words.end(), environment.begin(), environment.end());
  words.insert(words.end(), {"sh", "-c", "cd \"$1\" && shift && exec \"$@\" 2>stderr.txt", "sh",
                             folder.string(), program.string()});
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Starts the words (TallowinWords) without waiting; the process id, or -1.
pid_t SpawnWords(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

const std::vector<std::string> kNoDisplay{
    "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS"};

// Runs the program in the folder with its output streams captured in files, without a display unless
// the environment (NAME=VALUE words) names one.
int RunTallowin(const fs::path& folder, const std::vector<std::string>& args, std::string& errors,
                const std::vector<std::string>& environment = {}, const fs::path& program = ProgramFile()) {
  const int status = RunProgram(TallowinWords(kNoDisplay, environment, folder, args, program));
  const auto bytes = ReadBytes(folder / "stderr.txt");
  errors.assign(bytes.begin(), bytes.end());
  return status;
}

// RunTallowin, watching the program as it runs: each time it waits in open() for a writer of one of the
// pipes, it is let go by one and that is counted in waits.
int RunTallowinWatched(const fs::path& folder, const std::vector<std::string>& args, std::string& errors,
                       const std::vector<std::string>& environment, const std::vector<fs::path>& pipes,
                       int& waits) {
  const pid_t pid = SpawnWords(TallowinWords(kNoDisplay, environment, folder, args));
  if (pid < 0) return -1;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (WaitsForPipePartner("/proc/" + std::to_string(pid))) {
      ++waits;
      ReleasePipeReaders(pipes);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  errors = ReadFileText(folder / "stderr.txt");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PdfPages(const fs::path& file) {
  std::string out;
  if (RunProgram({"pdfinfo", file.string()}, &out) != 0) return -1;
  const size_t at = out.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 6));
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(ProgramFile())) KV_SKIP_MISSING() << "Tallowin is not built: " << ProgramFile();
    for (const char* name : {"first.pdf", "second.pdf"})
      fs::copy_file(ExamplesDir() / name, dir_ / name);
  }
  // The printer's office replaced by the test's fake one, which prints every document as second.pdf;
  // `more` adds members to its behaviour (tests/Printer/fake_office.py).
  void UseFakeOffice(const std::string& more = "") {
    WriteBytes(dir_ / "behaviour.json", "{\"pdf\": \"" + (dir_ / "second.pdf").string() + "\"" + more + "}");
    fs::create_directories(home_.Config() / "Korvalen");
    WriteBytes(home_.Config() / "Korvalen" / vendrel::kServerConfigName,
               "versions = 7.0.3\noffice_helper = " KV_PRINTER_TEST_DIR "/fake_office.py\nsoffice = " +
                   (dir_ / "behaviour.json").string() + "\n");
    unsetenv(vendrel::kServerProgramEnv);
  }
  // An e-mail with three attachments, and a list that joins it after first.pdf.
  void WriteMessageWithThreeAttachments() {
    WriteBytes(
        dir_ / "mail.msg",
        MakeMsgFile({MsgText(0x0037, "Three files"), MsgText(0x1000, "See attached."),
                     MsgAttachment(0, "report.txt", "attached report"),
                     MsgAttachment(1, "figures.csv", "1,2,3"), MsgAttachment(2, "notes.txt", "notes")}));
    WriteBytes(dir_ / "list.txt", "first.pdf\nmail.msg\n");
  }
  // The engine chosen in the settings (the processor installed).
  // `more` changes other settings before they are saved.
  void ChooseEngine(TMergeEngine engine, const std::function<void(TTallowinConfiguration&)>& more = {}) {
    const std::string id = vendrel::kServerVersions[11].PrinterClass;
    TRegistry().WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
    TTallowinConfiguration settings;
    settings.SetSecretStore(nullptr);
    settings.SetFileName(home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml");
    settings.MergeOptions.Engine = engine;
    if (more) more(settings);
    // These settings and no others: a save keeps what an earlier window left in the file (its tab, say)
    // where these do not differ from the defaults.
    fs::remove(settings.FileName());
    settings.Save();
  }
  // What the runs on a private X server need and the machine lacks (the engine, Xvfb, xdotool, qpdf);
  // empty when it has everything.
  static std::string MissingForScreenRuns() {
    if (!CreateNativeJoinEngine()) return "the program has no engine built in";
    for (const char* tool : {"Xvfb", "xdotool", "qpdf"})
      if (!ProgramAvailable(tool)) return std::string(tool) + " is not installed";
    return {};
  }
  // z.pdf: first.pdf with the password "zeta".
  void WriteLockedCopy() {
    ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "zeta", "zo", "256", "--", (dir_ / "first.pdf").string(),
                          (dir_ / "z.pdf").string()}),
              0);
  }
  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
};

// Both forms join and put an existing output in the trash as the new file replaces it; while the
// program has no engine built in, each run fails with that message and a non-zero status.
TEST_F(ProgramTest, BatchFormsRunHeadless) {
  WriteBytes(dir_ / "list.txt", "first.pdf\nsecond.pdf\n");
  WriteBytes(dir_ / "jobs.txt", "lines.pdf;first.pdf\nlines.pdf;second.pdf\nsingle.pdf;second.pdf\n");
  struct TCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, int>> outputs;  // file and page count
  };
  const std::vector<TCase> cases = {
      {"list file", {"-Mode", "Merge", "-Input", "list.txt", "-Output", "out.pdf"}, {{"out.pdf", 3}}},
      {"lines file", {"jobs.txt"}, {{"lines.pdf", 3}, {"single.pdf", 2}}},
  };
  const bool engineBuiltIn = CreateNativeJoinEngine() != nullptr;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    for (const auto& [output, pages] : test.outputs)
      WriteBytes(dir_ / output, "old " + output);
    std::string errors;
    const int status = RunTallowin(dir_.Path(), test.args, errors);
    for (const auto& [output, pages] : test.outputs) {
      const auto trashed = ReadBytes(home_.Data() / "Trash" / "files" / output);
      EXPECT_EQ(std::string(trashed.begin(), trashed.end()), "old " + output);
      if (engineBuiltIn) {
        EXPECT_EQ(PdfPages(dir_ / output), pages) << output;
      }
    }
    if (engineBuiltIn) {
      EXPECT_EQ(status, 0) << errors;
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(errors.find("PDF engine not available"), std::string::npos) << errors;
    }
    fs::remove_all(home_.Data() / "Trash");
  }
  // A batch run saves no settings.
  EXPECT_FALSE(fs::exists(home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml"));
}

// An output replaced on a tmpfs (the temporary folder of several distributions) goes to a trash under
// its own name: the tmpfs's own trash, or, where the tmpfs has none, the home trash on another file
// system (a copy); only where no trash takes it is the run refused, saying why, and the old output stays.
TEST_F(ProgramTest, AnOutputReplacedOnATmpfsGoesToATrash) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  WriteBytes(dir_ / "list.txt", (dir_ / "first.pdf").string() + "\n");
  std::string why;
  const std::optional<bool> passed = InPrivateMounts(
      [&] {
        const fs::path disk = dir_ / "disk", homeFs = dir_ / "homefs";
        MountTmpfs(homeFs);
        const fs::path homeTrash = homeFs / "data/Trash";
        const std::string uid = std::to_string(::getuid());
        struct TCase {
          const char* name;
          std::function<void()> prepare;
          fs::path trashed;  // where the old output is, empty when the run is refused
        };
        const std::vector<TCase> cases = {
            {"the tmpfs's own trash", [] {}, disk / (".Trash-" + uid) / "files/out.pdf"},
            {"the home trash", [&] { WriteBytes(disk / (".Trash-" + uid), ""); },
             homeTrash / "files/out.pdf"},
            {"no trash",
             [&] {
               WriteBytes(disk / (".Trash-" + uid), "");
               fs::create_directories(homeTrash);
               WriteBytes(homeTrash / "info", "");
             },
             {}},
        };
        for (const TCase& test : cases) {
          SCOPED_TRACE(test.name);
          fs::remove_all(homeFs / "data");
          MountTmpfs(disk);
          test.prepare();
          WriteBytes(disk / "out.pdf", "old output");
          std::string errors;
          const int status = RunTallowin(
              dir_.Path(),
              {"-SETLANG", "1031", "-Silent", "-Input", "list.txt", "-Output", (disk / "out.pdf").string()},
              errors, {"XDG_DATA_HOME=" + (homeFs / "data").string()});
          if (test.trashed.empty()) {
            EXPECT_EQ(status, 1) << errors;
            const std::string notADirectory = "Ist kein Verzeichnis";  // the system's cause, in German too
            const std::string reasons = FormatMessageText(
                kTrashAlsoRefusedText,
                {FormatMessageText(kTrashRefusedText, {(disk / (".Trash-" + uid)).string(), notADirectory}),
                 homeTrash.string(), notADirectory});
            EXPECT_NE(
                errors.find(FormatMessageText(OutputNotTrashedText, {(disk / "out.pdf").string(), reasons})),
                std::string::npos)
                << errors;
            EXPECT_EQ(ReadFileText(disk / "out.pdf"), "old output");
          } else {
            EXPECT_EQ(status, 0) << errors;
            EXPECT_EQ(PdfPages(disk / "out.pdf"), PdfPages(dir_ / "first.pdf"));
            EXPECT_EQ(ReadFileText(test.trashed), "old output");
          }
          // Nothing is left beside the output under another name.
          std::vector<std::string> names;
          for (const auto& entry : fs::directory_iterator(disk))
            if (!entry.path().filename().string().starts_with(".Trash"))
              names.push_back(entry.path().filename());
          EXPECT_EQ(names, std::vector<std::string>{"out.pdf"});
          ::umount2(disk.c_str(), MNT_DETACH);
        }
      },
      why);
  if (!passed) KV_SKIP_MISSING() << why;
  EXPECT_TRUE(*passed);
}

// An existing output on a read-only file system is refused before anything is read, naming the system's
// cause (no "in use": nothing mends it by waiting) in the run's language, German or English, whatever the
// environment's; the old output stays.
TEST_F(ProgramTest, AnOutputOnAReadOnlyFileSystemIsRefusedWithTheCause) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  WriteBytes(dir_ / "list.txt", (dir_ / "first.pdf").string() + "\n");
  std::string why;
  const std::optional<bool> passed = InPrivateMounts(
      [&] {
        const fs::path disk = dir_ / "disk";
        MountTmpfs(disk);
        WriteBytes(disk / "out.pdf", "old output");
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        const std::string output = (disk / "out.pdf").string();
        for (const auto& [language, refusal] : std::vector<std::pair<std::string, std::string>>{
                 {"1031",
                  FormatMessageText(kMergeOutputNotReplaceable, {output, "Das Dateisystem ist nur lesbar"})},
                 {"9", "The output file cannot be replaced: \"" + output + "\" (Read-only file system)"}}) {
          SCOPED_TRACE(language);
          std::string errors;
          EXPECT_EQ(
              RunTallowin(dir_.Path(),
                          {"-SETLANG", language, "-Silent", "-Input", "list.txt", "-Output", output}, errors),
              1);
          EXPECT_NE(errors.find(refusal), std::string::npos) << errors;
          EXPECT_EQ(ReadFileText(disk / "out.pdf"), "old output");
        }
      },
      why);
  if (!passed) KV_SKIP_MISSING() << why;
  EXPECT_TRUE(*passed);
}

// "-Output /dev/stdout" with standard output sent to a file, as root: the output is a link, which the
// program neither writes through nor replaces. Here a link of the same kind in a folder of the test.
TEST_F(ProgramTest, AnOutputThatIsALinkIsRefused) {
  WriteBytes(dir_ / "list.txt", "first.pdf\n");
  fs::create_symlink("/proc/self/fd/1", dir_ / "stdout.pdf");
  const int status =
      RunProgram({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "sh", "-c",
                  "cd \"$1\" && exec \"$2\" -SETLANG 1031 -Silent -Input list.txt -Output stdout.pdf "
                  ">out.pdf 2>stderr.txt",
                  "sh", dir_.Path().string(), ProgramFile().string()});
  EXPECT_NE(status, 0);
  const std::string errors = ReadFileText(dir_ / "stderr.txt");
  EXPECT_NE(errors.find(FormatMessageText(kMergeOutputIsLink, {"stdout.pdf"})), std::string::npos) << errors;
  EXPECT_TRUE(fs::is_symlink(dir_ / "stdout.pdf"));
  EXPECT_EQ(ReadFileText(dir_ / "out.pdf"), "");
  EXPECT_FALSE(fs::exists(home_.Data() / "Trash/files/stdout.pdf"));
}

// Command lines as a user types them: each runs what it asks for, or is refused with its reason and
// status 2 before anything is read or written. A switch's value is never read as a jobs file, and every
// document a list names is joined or the run says why and fails.
TEST_F(ProgramTest, CommandLinesAsTyped) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  // A PDF file whose bytes hold a line a jobs file would run.
  const std::string report = ReadFileText(dir_ / "first.pdf") + "\nvictim.pdf;second.pdf\n";
  WriteBytes(dir_ / "report.pdf", report);
  WriteBytes(dir_ / "list.txt", "first.pdf\nsecond.pdf\n");
  WriteBytes(dir_ / "jobs.txt", "victim.pdf;second.pdf\n");
  WriteBytes(dir_ / "other.txt", "x");
  fs::copy_file(dir_ / "second.pdf", dir_ / ".scan.pdf");
  fs::copy_file(dir_ / "second.pdf", dir_ / "K\xe4se.pdf");
  WriteBytes(dir_ / "no-pages.pdf", BuildPagesPdf(0));
  WriteBytes(dir_ / "dot-list.txt", "first.pdf\n.scan.pdf\n");
  WriteBytes(dir_ / "zero-list.txt", "first.pdf\nno-pages.pdf\nsecond.pdf\n");
  WriteBytes(dir_ / "nul-list.txt", std::string("first.pdf\nsecond.pdf\0.txt\n", 26));
  WriteBytes(dir_ / "cp-list.txt", "first.pdf\nK\xe4se.pdf\n");
  WriteBytes(dir_ / "no-output.txt", "k1.pdf;first.pdf\n;second.pdf\n");
  WriteBytes(dir_ / "no-separator.txt", "k1.pdf;first.pdf\nsecond.pdf\n");
  WriteBytes(dir_ / "self-list.txt", "first.pdf\nself-list.txt\nsecond.pdf\n");
  WriteBytes(dir_ / "self-jobs.txt", "k1.pdf;first.pdf\nk1.pdf;self-jobs.txt\n");
  WriteBytes(dir_ / "blank-output.txt", "k1.pdf;first.pdf\n   ;second.pdf\n");
  // Lists whose first letters a picture's begin with, and PDF files whose header is not at their start.
  const std::string bmf = "BMF-Bescheid-2024-Einkommensteuer-final.pdf";
  WriteBytes(dir_ / "bmf-jobs.txt", bmf + ";first.pdf\n");
  fs::copy_file(dir_ / "second.pdf", dir_ / "GIF-Archiv.pdf");
  WriteBytes(dir_ / "gif-list.txt", "GIF-Archiv.pdf\nfirst.pdf\n");
  WriteBytes(dir_ / "junk.pdf", "a line of junk\n" + report);
  WriteBytes(dir_ / "bom.pdf", "\xEF\xBB\xBF" + report);
  // After a UTF-16 mark, the same line in UTF-16 (at an even offset) would run.
  std::string utf16Report = "\xFF\xFE" + ReadFileText(dir_ / "first.pdf");
  if (utf16Report.size() % 2) utf16Report += '\n';
  for (const char c : std::string_view("\r\nvictim.pdf;second.pdf\r\n"))
    utf16Report += std::string{c, '\0'};
  WriteBytes(dir_ / "bom16.pdf", utf16Report);
  // Documents of the office and the web the programs read, holding the same line.
  WriteBytes(dir_ / "letter.rtf", "{\\rtf1\\ansi\nvictim.pdf;second.pdf\\par\n}\n");
  WriteBytes(dir_ / "page.html", "<html>\n<body>\nvictim.pdf;second.pdf\n</body>\n</html>\n");
  const int first = PdfPages(dir_ / "first.pdf");
  const int second = PdfPages(dir_ / "second.pdf");
  const auto text = [](const char* pattern, std::initializer_list<std::string_view> values) {
    return FormatMessageText(pattern, values);
  };
  struct TCase {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> messages;                 // lines on standard error, after "Tallowin: "
    std::vector<std::pair<std::string, int>> written;  // the outputs and their pages
  };
  const std::vector<TCase> cases = {
      {{"-Mode", "Merge", "-Output", "report.pdf"}, 2, {kCmdNoInput}, {}},
      {{"-Input", "missing-list.txt", "-Output", "report.pdf"},
       1,
       {text(kBatchFileNotFound, {"missing-list.txt"})},
       {}},
      {{"-Input", "list.txt", "-Input", "jobs.txt", "-Output", "out.pdf"},
       2,
       {text(kCmdSwitchRepeated, {"Input"})},
       {}},
      {{"-Input", "list.txt", "-Output", "a.pdf", "-Output", "b.pdf"},
       2,
       {text(kCmdSwitchRepeated, {"Output"})},
       {}},
      {{"-Input", "list.txt", "-Output", "out.pdf", "jobs.txt"},
       2,
       {text(kCmdWordBesideList, {"jobs.txt"})},
       {}},
      {{"jobs.txt", "-Output", "out.pdf"}, 2, {text(kCmdSwitchNotForLinesFile, {"Output"})}, {}},
      {{"jobs.txt", "other.txt"}, 2, {text(kCmdSecondLinesFile, {"other.txt", "jobs.txt"})}, {}},
      {{"-Mode", "Foo", "-Input", "list.txt", "-Output", "out.pdf"},
       2,
       {text(kCmdValueNotAllowed, {"Foo", "Mode", "Merge, Split"})},
       {}},
      {{"-Input", "list.txt", "-Output", "out.pdf", "-FontEmbedding", "Bogus"},
       2,
       {text(kCmdValueNotAllowed, {"Bogus", "FontEmbedding", "None, Subset, Full"})},
       {}},
      {{"-Input", "list.txt", "-Output"}, 2, {text(kCmdSwitchWithoutValue, {"Output"})}, {}},
      {{"-Input", "list.txt", "-Outptu", "out.pdf"}, 2, {text(kCmdUnknownSwitch, {"-Outptu"})}, {}},
      // The batch joins, and says that it does.
      {{"-Mode", "Split", "-Input", "list.txt", "-Output", "out.pdf"},
       0,
       {kBatchModeSplitJoins},
       {{"out.pdf", first + second}}},
      {{"report.pdf"}, 1, {text(kBatchFileIsDocument, {"report.pdf"})}, {}},
      {{"-Input", "dot-list.txt", "-Output", "out.pdf"}, 0, {}, {{"out.pdf", first + second}}},
      {{"-Input", "zero-list.txt", "-Output", "out.pdf"},
       1,
       {"out.pdf: " + text(kMergeItemNoPages, {"no-pages.pdf"})},
       {{"out.pdf", first + second}}},
      // A list is text: a file with NUL bytes is none.
      {{"-Input", "nul-list.txt", "-Output", "out.pdf"},
       1,
       {text(kBatchFileIsDocument, {"nul-list.txt"})},
       {}},
      {{"junk.pdf"}, 1, {text(kBatchFileIsDocument, {"junk.pdf"})}, {}},
      {{"bom.pdf"}, 1, {text(kBatchFileIsDocument, {"bom.pdf"})}, {}},
      {{"bom16.pdf"}, 1, {text(kBatchFileIsDocument, {"bom16.pdf"})}, {}},
      {{"letter.rtf"}, 1, {text(kBatchFileIsDocument, {"letter.rtf"})}, {}},
      {{"page.html"}, 1, {text(kBatchFileIsDocument, {"page.html"})}, {}},
      {{"bmf-jobs.txt"}, 0, {}, {{bmf, first}}},
      {{"-Input", "gif-list.txt", "-Output", "out.pdf"}, 0, {}, {{"out.pdf", second + first}}},
      {{"blank-output.txt"},
       1,
       {text(kBatchLineWithoutOutput, {"2", "blank-output.txt"})},
       {{"k1.pdf", first}}},
      // One reading decides: a switch's value is its value, and "--help" or "--version" stands alone.
      {{"-Input", "list.txt", "-Output", "--Silent"},
       2,
       {text(kCmdValueIsSwitch, {"--Silent", "Output"})},
       {}},
      {{"-Input", "list.txt", "-Output", "   "}, 2, {text(kCmdSwitchWithoutValue, {"Output"})}, {}},
      {{"-Input", "list.txt", "-Output", "--help"},
       2,
       {text(kCmdSwitchWithoutValue, {"Output"}), text(kCmdInformationAlone, {"--help"})},
       {}},
      {{"-Input", "list.txt", "-Output", "out.pdf", "--version"},
       2,
       {text(kCmdInformationAlone, {"--version"})},
       {}},
      {{"jobs.txt", "--help"}, 2, {text(kCmdInformationAlone, {"--help"})}, {}},
      {{"-Input", "cp-list.txt", "-Output", "out.pdf"}, 0, {}, {{"out.pdf", first + second}}},
      {{"no-output.txt"}, 1, {text(kBatchLineWithoutOutput, {"2", "no-output.txt"})}, {{"k1.pdf", first}}},
      {{"no-separator.txt"},
       1,
       {text(kBatchLineWithoutSeparator, {"2", "no-separator.txt"})},
       {{"k1.pdf", first}}},
      // A list is never one of its own documents: the others are joined, and the run fails.
      {{"-Input", "self-list.txt", "-Output", "out.pdf"},
       1,
       {text(kBatchListNamesItself, {"self-list.txt"})},
       {{"out.pdf", first + second}}},
      {{"self-jobs.txt"}, 1, {text(kBatchListNamesItself, {"self-jobs.txt"})}, {{"k1.pdf", first}}},
  };
  const std::vector<std::string> outputs{"out.pdf", "a.pdf",    "b.pdf", "victim.pdf",
                                         "k1.pdf",  "--Silent", bmf};
  for (const TCase& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    for (const std::string& name : outputs)
      fs::remove(dir_ / name);
    std::vector<std::string> args{"-SETLANG", "1031"};
    args.insert(args.end(), test.args.begin(), test.args.end());
    std::string errors;
    EXPECT_EQ(RunTallowin(dir_.Path(), args, errors), test.status) << errors;
    for (const std::string& message : test.messages)
      EXPECT_NE(errors.find("Tallowin: " + message + "\n"), std::string::npos) << message << " in\n"
                                                                               << errors;
    if (test.status == 2) {
      EXPECT_NE(errors.find("Tallowin --help"), std::string::npos) << errors;
    }
    std::vector<std::string> expected, found;
    for (const auto& [output, pages] : test.written) {
      expected.push_back(output);
      EXPECT_EQ(PdfPages(dir_ / output), pages) << output;
    }
    for (const std::string& name : outputs)
      if (fs::exists(dir_ / name)) found.push_back(name);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(ReadFileText(dir_ / "report.pdf"), report);
  }
  // A refused command line saves no settings either.
  EXPECT_FALSE(fs::exists(home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml"));

  // Alone, "--help" prints the usage in the run's language, which offers no batch that splits, and
  // "--version" the version.
  std::string usage, version;
  for (const auto& [language, said] : std::vector<std::pair<std::string, std::string>>{
           {"en_US.UTF-8", "Usage:\n  Tallowin -Input LISTFILE -Output FILE "},
           {"de_DE.UTF-8", "Aufruf:\n  Tallowin -Input LISTENDATEI -Output DATEI "}}) {
    ASSERT_EQ(
        RunProgram({"env", "-u", "LANGUAGE", "LC_ALL=" + language, "LANG=" + language,
                    "XDG_CONFIG_HOME=" + (dir_ / "fresh-config").string(), ProgramFile().string(), "--help"},
                   &usage),
        0);
    EXPECT_NE(usage.find(said), std::string::npos) << usage;
    EXPECT_NE(usage.find(language == "en_US.UTF-8" ? "Batch runs always join"
                                                   : "Ein Stapellauf führt immer zusammen"),
              std::string::npos)
        << usage;
    EXPECT_EQ(usage.find("Split] [-Input"), std::string::npos) << usage;
  }
  ASSERT_EQ(RunProgram({ProgramFile().string(), "--version"}, &version), 0);
  EXPECT_EQ(version, "Tallowin " KV_VERSION "\n");
}

// A display that does not answer (a stale DISPLAY in an ssh or cron shell, the socket a compositor left
// behind) is no display: the batch runs without a window, as without one. The window program started
// on such a line refuses words of the GUI toolkit before the toolkit acts on them.
TEST_F(ProgramTest, AnUnreachableDisplayRunsTheBatchWithoutAWindow) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  WriteBytes(dir_ / "list.txt", "first.pdf\nsecond.pdf\n");
  int number = 4000;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
    ++number;
  const std::string deadDisplay = "DISPLAY=:" + std::to_string(number);
  // A compositor's socket that nobody listens on any more.
  const fs::path deadSocket = dir_ / "wayland-0";
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, deadSocket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(socket);
  const int pages = PdfPages(dir_ / "first.pdf") + PdfPages(dir_ / "second.pdf");
  for (const std::vector<std::string>& environment : std::vector<std::vector<std::string>>{
           {deadDisplay},
           {"WAYLAND_DISPLAY=" + deadSocket.string()},
           {deadDisplay, "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=" + dir_.Path().string()}}) {
    SCOPED_TRACE(::testing::PrintToString(environment));
    fs::remove(dir_ / "out.pdf");
    std::string errors;
    EXPECT_EQ(RunTallowin(dir_.Path(), {"-Silent", "-Input", "list.txt", "-Output", "out.pdf"}, errors,
                          environment),
              0)
        << errors;
    EXPECT_EQ(PdfPages(dir_ / "out.pdf"), pages);
  }
  // An X server that is there but refuses this user (the desktop's cookie is another user's: su, a cron
  // job): the batch runs here, where the toolkit would end in its abort, and says nothing of it.
  if (MachineHasPrograms({"xvfb-run"})) {
    fs::remove(dir_ / "out.pdf");
    WriteBytes(dir_ / "no-cookie", "");
    EXPECT_EQ(RunProgram({"xvfb-run", "-a", "env", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS",
                          "XAUTHORITY=" + (dir_ / "no-cookie").string(), "sh", "-c",
                          "cd \"$1\" && shift && exec \"$@\" 2>stderr.txt", "sh", dir_.Path().string(),
                          ProgramFile().string(), "-Silent", "-Input", "list.txt", "-Output", "out.pdf"}),
              0);
    EXPECT_EQ(ReadFileText(dir_ / "stderr.txt"), "");
    EXPECT_EQ(PdfPages(dir_ / "out.pdf"), pages);
  }
  fs::remove(dir_ / "out.pdf");
  std::string errors;
  EXPECT_EQ(RunTallowin(dir_.Path(),
                        {"-SETLANG", "1031", "-platform", "xcb", "-Input", "list.txt", "-Output", "out.pdf"},
                        errors, {deadDisplay}, ProgramFile().parent_path() / "tallowin-window"),
            2)
      << errors;
  EXPECT_NE(errors.find("Tallowin: " + FormatMessageText(kCmdUnknownSwitch, {"-platform"}) + "\n"),
            std::string::npos)
      << errors;
  EXPECT_FALSE(fs::exists(dir_ / "out.pdf"));
}

// A Wayland socket with no compositor behind it (one that accepts and closes, one that says nothing) is
// no display: the batch joins without a window. Where the compositor answers but the GUI toolkit cannot
// start on it (here it closes the toolkit's own connection), the window program runs the batch without a
// window all the same, and without a word of the toolkit's; with nothing to run it says that it needs a
// display, where the toolkit would abort.
TEST_F(ProgramTest, AWaylandSocketWithoutACompositorRunsTheBatchWithoutAWindow) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  WriteBytes(dir_ / "list.txt", "first.pdf\nsecond.pdf\n");
  const int pages = PdfPages(dir_ / "first.pdf") + PdfPages(dir_ / "second.pdf");
  using A = TFakeCompositor::TAnswer;
  const fs::path window = ProgramFile().parent_path() / "tallowin-window";
  const TSocketFolder runtime;
  ASSERT_FALSE(runtime.Path().empty());
  struct TCase {
    std::vector<A> answers;  // the program's question, the window program's, the toolkit's connection
    fs::path program;
  };
  int number = 0;
  // The last two answer every round trip but offer no globals, so no window can be made on them.
  for (const TCase& test : std::vector<TCase>{{{A::aClose}, ProgramFile()},
                                              {{A::aSilent}, ProgramFile()},
                                              {{A::aAnswer, A::aAnswer, A::aClose}, ProgramFile()},
                                              {{A::aAnswer, A::aClose}, window},
                                              {{A::aAnswer}, window},
                                              {{A::aAnswer}, ProgramFile()}}) {
    const std::string name = "wayland-" + std::to_string(++number);
    SCOPED_TRACE(name + " " + test.program.filename().string());
    const TFakeCompositor compositor(runtime.Path() + "/" + name, test.answers);
    ASSERT_TRUE(compositor.Listens());
    const std::vector<std::string> environment{"-u",
                                               "QT_QPA_PLATFORM",
                                               "-u",
                                               "WAYLAND_SOCKET",
                                               "WAYLAND_DISPLAY=" + name,
                                               "XDG_RUNTIME_DIR=" + runtime.Path()};
    fs::remove(dir_ / "out.pdf");
    std::string errors;
    EXPECT_EQ(RunTallowin(dir_.Path(), {"-Silent", "-Input", "list.txt", "-Output", "out.pdf"}, errors,
                          environment, test.program),
              0)
        << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(PdfPages(dir_ / "out.pdf"), pages);
  }
  const TFakeCompositor compositor(runtime.Path() + "/wayland-window", {A::aAnswer, A::aClose});
  std::string errors;
  EXPECT_EQ(RunTallowin(dir_.Path(), {"-SETLANG", "1031"}, errors,
                        {"-u", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY=wayland-window",
                         "XDG_RUNTIME_DIR=" + runtime.Path()},
                        window),
            2)
      << errors;
  EXPECT_EQ(errors.rfind("Tallowin: keine Anzeige; ohne Anzeige laufen nur die Stapelmodi.\nTallowin ", 0),
            0u)
      << errors;
  // Without a runtime folder the toolkit would complain first; only the program's messages are said.
  EXPECT_EQ(
      RunTallowin(dir_.Path(), {"-SETLANG", "1031", "-Silent", "-Input", "fehlt.txt", "-Output", "x.pdf"},
                  errors, {"-u", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM=offscreen"}, window),
      1);
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("Tallowin: ")) << errors;
  EXPECT_NE(errors.find("Datei nicht gefunden: \"fehlt.txt\""), std::string::npos) << errors;
}

// The X keyboard library reads a string of the server's past its end, which the sanitizer's strict string
// checks would take for the programs' fault (the window tests drop them the same way).
constexpr const char* kXAsanOptions = "ASAN_OPTIONS=detect_leaks=0";

// The program started from a terminal on a private X server (standard error in stderr.txt of the
// folder), acted on through the server as a person acts: xdotool finds its windows, types into them and
// presses keys, or destroys a window as another client may. Ended by SIGKILL if the test leaves it.
class TOnScreenRun {
 public:
  TOnScreenRun(const TXvfb& x, const fs::path& folder, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {})
      : display_(x.Display()) {
    pid_ = SpawnWords(TallowinWords({"env", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "-u",
                                     "DBUS_SESSION_BUS_ADDRESS", "DISPLAY=" + display_, kXAsanOptions},
                                    environment, folder, args));
  }
  ~TOnScreenRun() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  TOnScreenRun(const TOnScreenRun&) = delete;
  TOnScreenRun& operator=(const TOnScreenRun&) = delete;

  // The first viewable window whose name matches the pattern, once there; empty when the program ended
  // before it showed one (or hangs without it).
  std::string Window(const std::string& pattern, int polls = kPolls) {
    for (int poll = 0; poll < polls; ++poll) {
      std::string found;
      Xdotool({"search", "--onlyvisible", "--name", pattern}, &found);
      if (const size_t end = found.find('\n'); end != std::string::npos && end > 0)
        return found.substr(0, end);
      if (pid_ <= 0 || ::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return {};
  }
  // The window that keys pressed in another open, matched by pattern, once there; the keys pressed
  // again while none shows: a press that comes before the window takes keys is lost, and one that only
  // opened a menu leaves it open (Escape closes it before the next). Empty when none came or the program
  // ended.
  std::string OpenWith(const std::string& window, const std::vector<std::string>& keys,
                       const std::string& pattern) {
    for (int presses = 0; presses < 60; ++presses) {
      std::vector<std::string> words{"windowfocus", window};
      for (const std::string& key : keys)
        words.insert(words.end(), {"key", key});
      Xdotool(words);
      if (std::string opened = Window(pattern, 150); !opened.empty() || pid_ <= 0) return opened;
      Xdotool({"windowfocus", window, "key", "Escape"});
    }
    return {};
  }
  // Return pressed in the window until it has gone (a path typed into a file dialog may first only
  // close the list of completions); false when it stays.
  bool ReturnUntilGone(const std::string& window) const {
    for (int presses = 0; presses < 20; ++presses) {
      Xdotool({"windowfocus", window, "key", "Return"});
      for (int poll = 0; poll < kPressPolls; ++poll) {
        std::string visible;
        Xdotool({"search", "--onlyvisible", "--name", "."}, &visible);
        if (("\n" + visible).find("\n" + window + "\n") == std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }
  // xdotool's words on this server; its status.
  int Xdotool(std::vector<std::string> words, std::string* out = nullptr) const {
    words.insert(words.begin(), {"env", "DISPLAY=" + display_, "xdotool"});
    return RunProgram(words, out);
  }
  // The screen as a picture in TALLOWIN_KEEP_SHOTS, when that names a folder, for a person to look at;
  // taken again while the windows have not drawn themselves yet (a screen of a few colours).
  void KeepScreen(const std::string& name) const {
    const char* keep = std::getenv("TALLOWIN_KEEP_SHOTS");
    if (!keep || !*keep) return;
    const std::string file = (fs::path(keep) / name).string();
    for (int tries = 0; tries < 50; ++tries) {
      RunProgram({"import", "-display", display_, "-window", "root", file});
      std::string colours;
      RunProgram({"identify", "-format", "%k", file}, &colours);
      if (std::atoi(colours.c_str()) > 16) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // The program's exit status once it has ended (128 + the signal that ended it); -1 for a program that
  // does not end by itself (it is killed).
  int Wait() {
    for (int poll = 0; pid_ > 0 && poll < kPolls; ++poll) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    if (pid_ <= 0) return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return -1;
  }

 private:
  // The polls of a wait for the program (a guard against a hang, not a measure of its speed).
  static constexpr int kPollMs = 20;
  static constexpr int kPolls = kHangGuardMs / kPollMs;

 public:
  // The polls after a key press before it is pressed again: long enough for a busy machine to take the
  // first press, since a second one that comes while the first is still being taken is a press too many.
  static constexpr int kPressPolls = 250;

 private:
  std::string display_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// A platform the environment names (a Wayland user's profile on an X display, a misspelt name) is tried
// first and passed over where it cannot start: the batch joins, with the window program too, and says
// nothing of it.
TEST_F(ProgramTest, APlatformTheEnvironmentNamesIsTriedAndNeverAborts) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("Xvfb");
  const TXvfb x;
  ASSERT_FALSE(x.Display().empty());
  WriteBytes(dir_ / "list.txt", "first.pdf\nsecond.pdf\n");
  const int pages = PdfPages(dir_ / "first.pdf") + PdfPages(dir_ / "second.pdf");
  for (const char* platform : {"wayland", "waylnd", "wayland;xcb", " xcb "}) {
    for (const fs::path& program : {ProgramFile(), ProgramFile().parent_path() / "tallowin-window"}) {
      SCOPED_TRACE(std::string(platform) + " " + program.filename().string());
      fs::remove(dir_ / "out.pdf");
      std::string errors;
      EXPECT_EQ(
          RunTallowin(dir_.Path(), {"-Silent", "-Input", "list.txt", "-Output", "out.pdf"}, errors,
                      {"DISPLAY=" + x.Display(), std::string("QT_QPA_PLATFORM=") + platform, kXAsanOptions},
                      program),
          0)
          << errors;
      EXPECT_EQ(errors, "");
      EXPECT_EQ(PdfPages(dir_ / "out.pdf"), pages);
    }
  }
}

// The display lost while a join waits in the window (here for a password): the program ends saying so
// on standard error, in the run's language, with what became of the run: its output was not written,
// and nothing of it is left.
TEST_F(ProgramTest, ADisplayLostDuringAWindowedJoinSaysWhatBecameOfTheRun) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "view", "master", "256", "--", (dir_ / "first.pdf").string(),
                        (dir_ / "locked.pdf").string()}),
            0);
  WriteBytes(dir_ / "list.txt", "second.pdf\nlocked.pdf\n");
  for (const char* language : {"1031", "1033"}) {
    SCOPED_TRACE(language);
    TXvfb x;
    ASSERT_FALSE(x.Display().empty());
    TOnScreenRun run(x, dir_.Path(), {"-SETLANG", language, "-Input", "list.txt", "-Output", "out.pdf"});
    // The password box is on the screen: the join waits in the window.
    EXPECT_FALSE(run.Window(language == std::string("1031") ? "^Kennwort$" : "^Password$").empty())
        << ReadFileText(dir_ / "stderr.txt");
    x.Kill();
    EXPECT_EQ(run.Wait(), 1);
    const std::string said = ReadFileText(dir_ / "stderr.txt");
    EXPECT_EQ(said,
              language == std::string("1031")
                  ? "Tallowin: Die Verbindung zur Anzeige ist abgebrochen; das Programm endet. Die "
                    "Ausgabedatei \"out.pdf\" wurde nicht geschrieben.\n"
                  : "Tallowin: The connection to the display was lost; the program ends. The output file "
                    "\"out.pdf\" was not written.\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.pdf"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"first.pdf", "home", "list.txt", "locked.pdf", "second.pdf",
                                               "stderr.txt"}));
  }
}

// A batch run from a terminal on a desktop asks its questions in windows of its own, the main window
// never shown: the run goes on as the question was answered, whichever engine joins. The password typed
// into the real box joins the document and the run succeeds; the box cancelled, or destroyed by another
// client, leaves that document out and the run fails; none ends the run early or as a success.
TEST_F(ProgramTest, ABatchOnADesktopGoesOnAsItsPasswordQuestionIsAnswered) {
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  WriteLockedCopy();
  WriteBytes(dir_ / "l.txt", "first.pdf\nz.pdf\n");
  const int pages = PdfPages(dir_ / "first.pdf");
  using TWords = std::vector<std::string>;
  struct TCase {
    TMergeEngine engine;
    const char* language;
    std::vector<TWords> answer;  // xdotool's commands, each on the box's window
    int status;
    int pages;
  };
  const std::vector<TWords> typed{TWords{"type", "--delay", "30", "zeta"}, TWords{"key", "Return"}};
  const std::vector<TWords> escape{TWords{"key", "Escape"}}, destroy{TWords{"windowclose"}};
  for (const TCase& test : std::vector<TCase>{{TMergeEngine::meNative, "1031", typed, 0, 2 * pages},
                                              {TMergeEngine::meBrisco, "1033", typed, 0, 2 * pages},
                                              {TMergeEngine::meNative, "1033", escape, 1, pages},
                                              {TMergeEngine::meBrisco, "1031", destroy, 1, pages}}) {
    const bool german = test.language == std::string("1031");
    const std::string engine = test.engine == TMergeEngine::meNative ? "built-in" : "processor";
    SCOPED_TRACE(engine + " " + test.language + " " + test.answer.front().front());
    ChooseEngine(test.engine);
    fs::remove(dir_ / "out.pdf");
    const TXvfb x;
    ASSERT_FALSE(x.Display().empty());
    TOnScreenRun run(x, dir_.Path(),
                     {"-SETLANG", test.language, "-Mode", "Merge", "-Input", "l.txt", "-Output", "out.pdf"});
    const std::string box = run.Window(german ? "^Kennwort$" : "^Password$");
    ASSERT_FALSE(box.empty()) << ReadFileText(dir_ / "stderr.txt");
    run.KeepScreen("batch-password-" + engine + "-" + test.language + ".png");
    // Typed and pressed into the box (it has the focus), or the box destroyed.
    for (std::vector<std::string> words : test.answer) {
      if (words[0] == "windowclose")
        words.push_back(box);
      else
        words.insert(words.begin(), {"windowfocus", box});
      EXPECT_EQ(run.Xdotool(words), 0);
    }
    const std::string said = [&] {
      const int status = run.Wait();
      EXPECT_EQ(status, test.status);
      return ReadFileText(dir_ / "stderr.txt");
    }();
    EXPECT_EQ(PdfPages(dir_ / "out.pdf"), test.pages) << said;
    if (test.status == 0)
      EXPECT_EQ(said, "");
    else
      EXPECT_NE(said.find("z.pdf"), std::string::npos) << said;
  }
}

// The main window destroyed by another client ends the program as a Close would: idle, with the
// settings saved and the status 0; during a run (here one that waits for a password, the box over the
// window), with the run cancelled, that said on standard error, nothing written and the status 1.
// Everything is done as a person does it: the menu by its keys, the file and save dialogs typed into.
TEST_F(ProgramTest, AMainWindowDestroyedByAnotherClientEndsTheProgramAsACloseWould) {
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  WriteLockedCopy();
  const fs::path settings = home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml";
  for (const char* language : {"1031", "1033"}) {
    SCOPED_TRACE(language);
    fs::remove(settings);
    const TXvfb x;
    ASSERT_FALSE(x.Display().empty());
    TOnScreenRun run(x, dir_.Path(), {"-SETLANG", language});
    const std::string window = run.Window("Sandrel");
    ASSERT_FALSE(window.empty()) << ReadFileText(dir_ / "stderr.txt");
    run.KeepScreen(std::string("window-idle-") + language + ".png");
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_EQ(run.Xdotool({"windowclose", window}), 0);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(ReadFileText(dir_ / "stderr.txt"), "");
    EXPECT_TRUE(fs::exists(settings));
  }
  for (const char* language : {"1031", "1033"}) {
    SCOPED_TRACE(std::string("run ") + language);
    const bool german = language == std::string("1031");
    fs::remove(dir_ / "out.pdf");
    const TXvfb x;
    ASSERT_FALSE(x.Display().empty());
    TOnScreenRun run(x, dir_.Path(), {"-SETLANG", language});
    const std::string window = run.Window("Sandrel");
    ASSERT_FALSE(window.empty()) << ReadFileText(dir_ / "stderr.txt");
    // File, Add: the document typed into the file dialog (its title found by ASCII letters alone: the
    // window names xdotool reads come in the locale of the test, which may be C).
    const std::string add = run.OpenWith(window, {german ? "alt+d" : "alt+f", german ? "h" : "a"},
                                         german ? "[Hh]inzuf" : "[Aa]dd");
    ASSERT_FALSE(add.empty()) << ReadFileText(dir_ / "stderr.txt");
    EXPECT_EQ(run.Xdotool({"windowfocus", add, "type", "--delay", "10", (dir_ / "z.pdf").string()}), 0);
    ASSERT_TRUE(run.ReturnUntilGone(add));
    // Merge (Ctrl+M), saved as out.pdf: the join asks for the password.
    const std::string save = run.OpenWith(window, {"ctrl+m"}, german ? "speichern unter" : "[Ss]ave");
    ASSERT_FALSE(save.empty()) << ReadFileText(dir_ / "stderr.txt");
    EXPECT_EQ(run.Xdotool({"windowfocus", save, "key", "ctrl+a", "type", "--delay", "10",
                           (dir_ / "out.pdf").string()}),
              0);
    ASSERT_TRUE(run.ReturnUntilGone(save));
    ASSERT_FALSE(run.Window(german ? "^Kennwort$" : "^Password$").empty())
        << ReadFileText(dir_ / "stderr.txt");
    run.KeepScreen(std::string("window-run-") + language + ".png");
    EXPECT_EQ(run.Xdotool({"windowclose", window}), 0);
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_EQ(ReadFileText(dir_ / "stderr.txt"),
              "Tallowin: " +
                  std::string(german ? "Zusammenführen wurde abgebrochen" : "Merging was cancelled") + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.pdf"));
  }
}

// A document viewer of the test's own, registered in the private home as the desktop's program for PDF
// files, folders and mail (xdg-mime default, with a desktop entry of its own): each start adds its
// argument to its log, as one line, and ends with the exit code given (1: the opener fails).
class TTestViewer {
 public:
  TTestViewer(const fs::path& folder, const TPrivateHome& home, int exitCode = 0)
      : log_(folder / "viewer.log") {
    const fs::path script = folder / "kvtestviewer.sh";
    WriteBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log_.string() + "'\nexit " +
                           std::to_string(exitCode) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(home.Data() / "applications");
    WriteBytes(home.Data() / "applications" / "kvtestviewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" + script.string() +
                   " %u\nMimeType=application/pdf;inode/directory;x-scheme-handler/mailto;\n");
    for (const char* type : {"application/pdf", "inode/directory", "x-scheme-handler/mailto"})
      EXPECT_EQ(RunProgram({"xdg-mime", "default", "kvtestviewer.desktop", type}), 0) << type;
  }
  // What it was started with, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream lines(ReadFileText(log_));
    for (std::string line; std::getline(lines, line);)
      calls.push_back(line);
    return calls;
  }
  void Clear() const { fs::remove(log_); }

 private:
  fs::path log_;
};

// A desktop of no known kind, so that the opener asks the MIME defaults of the private home.
const std::vector<std::string> kPlainDesktop{
    "XDG_CURRENT_DESKTOP=", "DESKTOP_SESSION=", "KDE_FULL_SESSION=", "GNOME_DESKTOP_SESSION_ID="};

// An output a run of yesterday wrote: a PDF of one page, which the desktop's viewer opens.
const std::string kYesterday = BuildPagesPdf(1);

// Fills the file system the folder is on (a small tmpfs) with one file, until it takes no byte more.
void FillDisk(const fs::path& folder) {
  const int file = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  const std::string block(4096, 'x');
  for (size_t size = block.size(); size > 0; size /= 2)
    while (::write(file, block.data(), size) == ssize_t(size)) {
    }
  ::close(file);
}

// Runs body with mounts of its own, where disk is a full file system (a small tmpfs) holding prev.pdf
// (kYesterday); nullopt, with the reason in why, where no such file system can be made (not root).
std::optional<bool> OnAFullDisk(const fs::path& disk, const std::function<void()>& body, std::string& why) {
  return InPrivateMounts(
      [&] {
        MountTmpfs(disk);
        WriteBytes(disk / "prev.pdf", kYesterday);
        FillDisk(disk);
        body();
      },
      why);
}

// The batch's "-Open" opens the file each group wrote and nothing else: a group whose one document is
// empty (0 bytes) leaves yesterday's output of its name as it was, opens nothing, says so, and the run
// ends with status 1. Run from a desktop (a display), silent, in both batch forms, with either engine;
// the viewer is the test's own. Nothing is opened is known once the program has ended.
TEST_F(ProgramTest, ABatchOnADesktopOpensOnlyWhatItWrote) {
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  const TTestViewer viewer(dir_.Path(), home_);
  WriteBytes(dir_ / "empty.pdf", "");
  WriteBytes(dir_ / "jobs.txt", "out1.pdf;empty.pdf\ngood.pdf;first.pdf\n");
  WriteBytes(dir_ / "list.txt", "empty.pdf\n");
  const std::string notOpened = "out1.pdf: " + FormatMessageText(kNotOpenedNotWritten, {"out1.pdf"});
  const TXvfb x;
  ASSERT_FALSE(x.Display().empty());
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    ChooseEngine(engine);
    for (const auto& [args, opened] :
         std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
             {{"-SETLANG", "1031", "-Silent", "-Open", "jobs.txt"}, {"good.pdf"}},
             {{"-SETLANG", "1031", "-Silent", "-Open", "-Input", "list.txt", "-Output", "out1.pdf"}, {}}}) {
      SCOPED_TRACE(std::string(engine == TMergeEngine::meNative ? "built-in " : "processor ") + args[4]);
      WriteBytes(dir_ / "out1.pdf", kYesterday);
      fs::remove(dir_ / "good.pdf");
      viewer.Clear();
      TOnScreenRun run(x, dir_.Path(), args, kPlainDesktop);
      EXPECT_EQ(run.Wait(), 1);
      const std::string said = ReadFileText(dir_ / "stderr.txt");
      EXPECT_EQ(viewer.Calls(), opened) << said;
      EXPECT_EQ(ReadFileText(dir_ / "out1.pdf"), kYesterday);
      EXPECT_NE(said.find("Tallowin: " + notOpened + "\n"), std::string::npos) << said;
    }
  }
}

// A join that runs out of room over an earlier output (on a full disk) opens nothing, with either
// engine: the old file stays, and the run says why it opened nothing.
TEST_F(ProgramTest, ABatchOnAFullDiskOpensNothing) {
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  const TTestViewer viewer(dir_.Path(), home_);
  const TXvfb x;
  ASSERT_FALSE(x.Display().empty());
  const fs::path disk = dir_ / "disk";
  WriteBytes(dir_ / "list.txt", "first.pdf\nsecond.pdf\n");
  std::string why;
  const std::optional<bool> passed = OnAFullDisk(
      disk,
      [&] {
        const std::string output = (disk / "prev.pdf").string();
        for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
          SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
          ChooseEngine(engine);
          viewer.Clear();
          TOnScreenRun run(x, dir_.Path(),
                           {"-SETLANG", "1031", "-Silent", "-Open", "-Input", "list.txt", "-Output", output},
                           kPlainDesktop);
          EXPECT_EQ(run.Wait(), 1);
          const std::string said = ReadFileText(dir_ / "stderr.txt");
          EXPECT_EQ(viewer.Calls(), std::vector<std::string>{}) << said;
          EXPECT_EQ(ReadFileText(disk / "prev.pdf"), kYesterday);
          EXPECT_NE(said.find(FormatMessageText(kNotOpenedNotWritten, {output})), std::string::npos) << said;
        }
      },
      why);
  if (!passed) KV_SKIP_MISSING() << why;
  EXPECT_TRUE(*passed);
}

// A silent batch never waits for a person: with "show in folder" as the join's action, a jobs file that
// names its output by a bare name has the working folder shown; where the folder cannot be shown (the
// opener fails), the run says so on standard error and ends with status 1, no box in its way. The run
// waits for the opener's verdict a few seconds at most (an opener may stay as long as its viewer): the
// opener that fails is one of the test's own that fails at once, since the desktop's, slowed by a busy
// machine, may fail only after the run stopped waiting for it.
TEST_F(ProgramTest, ASilentBatchShowsTheWorkingFolderAndWaitsForNobody) {
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  ChooseEngine(TMergeEngine::meNative, [](TTallowinConfiguration& settings) {
    settings.MergeOptions.Action = TMergeAction::maOpenFolder;
  });
  WriteBytes(dir_ / "jobs.txt", "fresh.pdf;first.pdf\n");
  const TXvfb x;
  ASSERT_FALSE(x.Display().empty());
  const std::string folder = dir_.Path().string() + "/";
  for (const int viewerExit : {0, 1}) {
    SCOPED_TRACE(viewerExit == 0 ? "shown" : "the opener fails");
    const TTestViewer viewer(dir_.Path(), home_);
    viewer.Clear();
    fs::remove(dir_ / "fresh.pdf");
    std::vector<std::string> environment = kPlainDesktop;
    if (viewerExit != 0) {
      const fs::path opener = dir_ / "failing-opener" / "xdg-open";
      fs::create_directories(opener.parent_path());
      // As the desktop's opener ends when the program it started fails; the viewer's log has the call.
      WriteBytes(opener,
                 "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir_ / "viewer.log").string() + "'\nexit 4\n");
      fs::permissions(opener, fs::perms::owner_all);
      const char* path = std::getenv("PATH");
      environment.push_back("PATH=" + opener.parent_path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    TOnScreenRun run(x, dir_.Path(), {"-SETLANG", "1031", "-Silent", "jobs.txt"}, environment);
    EXPECT_EQ(run.Wait(), viewerExit);
    const std::string said = ReadFileText(dir_ / "stderr.txt");
    EXPECT_EQ(PdfPages(dir_ / "fresh.pdf"), PdfPages(dir_ / "first.pdf"));
    EXPECT_EQ(viewer.Calls(), std::vector<std::string>{folder}) << said;
    if (viewerExit == 0) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find("Tallowin: fresh.pdf: Fehler beim Öffnen des Ordners \"" + folder + "\""),
                std::string::npos)
          << said;
    }
  }
}

// The window program driven as a person drives it (xdotool: menus by their keys, dialogs typed into,
// tabs and buttons pressed with the pointer, a button pressed once it shows enabled): the steps a window
// test takes, in German.
class TWindowSteps {
 public:
  TWindowSteps(TOnScreenRun& run, const TXvfb& x, std::string window)
      : run_(run), display_(x.Display()), window_(std::move(window)) {}
  // File, Add, the document typed into the file dialog: on the tab shown.
  bool Add(const fs::path& file) {
    const std::string add = run_.OpenWith(window_, {"alt+d", "h"}, "[Hh]inzuf");
    return !add.empty() && run_.Xdotool({"windowfocus", add, "type", "--delay", "10", file.string()}) == 0 &&
           run_.ReturnUntilGone(add);
  }
  // Merge (Ctrl+M) into the output typed into the save dialog; a file there is replaced, as the dialog's
  // question asks ("Ja"). Return is pressed again while it only closed the list of completions.
  bool Merge(const fs::path& output) {
    const std::string save = run_.OpenWith(window_, {"ctrl+m"}, "speichern unter");
    if (save.empty() ||
        run_.Xdotool({"windowfocus", save, "key", "ctrl+a", "type", "--delay", "10", output.string()}) != 0)
      return false;
    for (int presses = 0; presses < 20; ++presses) {
      run_.Xdotool({"windowfocus", save, "key", "Return"});
      for (int poll = 0; poll < TOnScreenRun::kPressPolls; ++poll) {
        const int open = Count("speichern unter");
        if (open == 0) return true;
        if (open == 2) {
          run_.Xdotool({"key", "alt+j"});
          return WaitUntil([&] { return Count("speichern unter") == 0; }, 20);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }
  // The tab at the left (0) or right (1), by the pointer.
  void Tab(int tab) { Click(tab == 0 ? 93 : 258, 36); }
  // The split tab's run button (at the window's lower right), pressed by the pointer once it is enabled:
  // once the document's pages are known. beforePress runs just before.
  bool Split(const std::function<void()>& beforePress) {
    const auto [width, height] = Size();
    const int x = width - 73, y = height - 58;
    if (!WaitUntil([&] { return Dark(x - 30, y - 6, 60, 12); }, /*pollMs=*/20)) return false;
    if (beforePress) beforePress();
    Click(x, y);
    return true;
  }
  // The keys pressed in the window (a box) until it has gone: a press that comes before the window takes
  // keys is lost. False when it stays.
  bool PressUntilGone(const std::string& window, const std::string& keys) {
    for (int presses = 0; presses < 20; ++presses) {
      run_.Xdotool({"windowfocus", "--sync", window, "key", keys});
      for (int poll = 0; poll < TOnScreenRun::kPressPolls; ++poll) {
        std::string visible;
        run_.Xdotool({"search", "--onlyvisible", "--name", "."}, &visible);
        if (("\n" + visible).find("\n" + window + "\n") == std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }
  // Waits until no run goes on (a file must be in the merge list): the merge's save dialog opens then,
  // and is cancelled. The after-run action is done by then: the window's thread ran it before.
  bool WaitForTheRunsEnd() {
    const std::string save = run_.OpenWith(window_, {"ctrl+m"}, "speichern unter");
    return !save.empty() && run_.Xdotool({"windowfocus", save, "key", "Escape"}) == 0 &&
           WaitUntil([&] { return Count("speichern unter") == 0; }, 20);
  }
  // The last run's messages (the status bar's button at its right end, by the pointer), on the screen
  // for a picture; then closed.
  bool ShowMessages(const std::string& picture) {
    const auto [width, height] = Size();
    std::string shown;
    for (int clicks = 0; clicks < 20 && shown.empty(); ++clicks) {
      Click(width - 77, height - 14);
      shown = run_.Window("Meldungen des letzten", 50);
    }
    if (shown.empty()) return false;
    run_.KeepScreen(picture);
    return run_.ReturnUntilGone(shown);
  }

 private:
  std::pair<int, int> Size() const {
    std::string shape;
    run_.Xdotool({"getwindowgeometry", "--shell", window_}, &shape);
    const auto value = [&shape](const std::string& key) {
      const size_t at = shape.find(key + "=");
      return at == std::string::npos ? 0 : std::atoi(shape.c_str() + at + key.size() + 1);
    };
    return {value("WIDTH"), value("HEIGHT")};
  }
  void Click(int x, int y) {
    run_.Xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
  }
  int Count(const std::string& pattern) const {
    std::string found;
    run_.Xdotool({"search", "--onlyvisible", "--name", pattern}, &found);
    return int(std::count(found.begin(), found.end(), '\n'));
  }
  // Whether the window's area holds dark writing (an enabled button's caption; a disabled one's is grey).
  bool Dark(int x, int y, int width, int height) const {
    std::string darkest;
    RunProgram({"import", "-display", display_, "-window", window_, "-crop",
                std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                    std::to_string(y),
                "-colorspace", "Gray", "-format", "%[fx:minima]", "info:"},
               &darkest);
    return !darkest.empty() && std::atof(darkest.c_str()) < 0.3;
  }

  TOnScreenRun& run_;
  std::string display_;
  std::string window_;
};

// A join or split started in the window that writes nothing hands nothing over: a join of an empty
// document over an earlier output, a split of a document emptied after it was listed, and, on a full
// disk, a join over an earlier output and a split into a folder there. The viewer (the test's own) is
// not started, the old output stays, and the program, closed, ends idle with status 0. A split that
// wrote its parts opens them, the same way.
TEST_F(ProgramTest, AWindowRunHandsOverOnlyWhatItWrote) {
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  const TTestViewer viewer(dir_.Path(), home_);
  const TXvfb x;
  ASSERT_FALSE(x.Display().empty());
  WriteBytes(dir_ / "empty.pdf", "");
  WriteBytes(dir_ / "two.pdf", BuildPagesPdf(2));
  const auto runCase = [&](const std::string& name, bool split, const fs::path& input, const fs::path& target,
                           const std::function<void()>& beforeRun, const std::vector<std::string>& opened) {
    SCOPED_TRACE(name);
    ChooseEngine(TMergeEngine::meNative, [&](TTallowinConfiguration& settings) {
      settings.MergeOptions.Action = TMergeAction::maOpenFile;
      settings.SplitOptions.Action = TSplitAction::saOpenDocuments;
      settings.SplitOptions.SaveInSameFolder = false;
      settings.SplitOptions.OutputDir = target.string();
    });
    viewer.Clear();
    TOnScreenRun run(x, dir_.Path(), {"-SETLANG", "1031"}, kPlainDesktop);
    const std::string window = run.Window("Sandrel");
    ASSERT_FALSE(window.empty()) << ReadFileText(dir_ / "stderr.txt");
    TWindowSteps steps(run, x, window);
    if (split) {
      // A document in the merge list, for the end of the run to be told by; then the split tab.
      ASSERT_TRUE(steps.Add(dir_ / "first.pdf"));
      steps.Tab(1);
      ASSERT_TRUE(steps.Add(input));
      ASSERT_TRUE(steps.Split(beforeRun));
    } else {
      ASSERT_TRUE(steps.Add(input));
      ASSERT_TRUE(steps.Merge(target));
    }
    ASSERT_TRUE(steps.WaitForTheRunsEnd()) << ReadFileText(dir_ / "stderr.txt");
    run.KeepScreen("handed-over-" + name + ".png");
    // What the run says of what it did not hand over, listed whole.
    if (opened.empty()) {
      EXPECT_TRUE(steps.ShowMessages("handed-over-" + name + "-messages.png"));
    }
    EXPECT_EQ(run.Xdotool({"windowclose", window}), 0);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(ReadFileText(dir_ / "stderr.txt"), "");
    EXPECT_EQ(viewer.Calls(), opened);
  };
  // The split of a document that has its pages opens its parts: the pointer finds the button.
  fs::create_directories(dir_ / "parts");
  runCase("split", true, dir_ / "two.pdf", dir_ / "parts", {},
          {(dir_ / "parts/two1.pdf").string(), (dir_ / "parts/two2.pdf").string()});
  WriteBytes(dir_ / "prev.pdf", kYesterday);
  runCase("join-empty", false, dir_ / "empty.pdf", dir_ / "prev.pdf", {}, {});
  EXPECT_EQ(ReadFileText(dir_ / "prev.pdf"), kYesterday);
  WriteBytes(dir_ / "soon-empty.pdf", BuildPagesPdf(2));
  fs::remove_all(dir_ / "parts");
  fs::create_directories(dir_ / "parts");
  runCase("split-emptied", true, dir_ / "soon-empty.pdf", dir_ / "parts",
          [&] { WriteBytes(dir_ / "soon-empty.pdf", ""); }, {});
  EXPECT_TRUE(fs::is_empty(dir_ / "parts"));

  const fs::path disk = dir_ / "disk";
  std::string why;
  const std::optional<bool> passed = OnAFullDisk(
      disk,
      [&] {
        runCase("join-full-disk", false, dir_ / "two.pdf", disk / "prev.pdf", {}, {});
        EXPECT_EQ(ReadFileText(disk / "prev.pdf"), kYesterday);
        runCase("split-full-disk", true, dir_ / "two.pdf", disk, {}, {});
      },
      why);
  if (!passed) KV_SKIP_MISSING() << why;
  EXPECT_TRUE(*passed);
}

// Two windows join into one file: the first waits for a password while the second writes the file. When
// the first has its join, the file at the name is one that came after the name was chosen: the window
// asks, as the save dialog asks of a file that is there. "Nein" keeps the second window's file (the first
// opens nothing and says so); "Ja" replaces it, the second's file in the trash, and opens the first's.
TEST_F(ProgramTest, TwoWindowsJoiningIntoOneFileAskBeforeTheLaterReplaces) {
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  WriteLockedCopy();
  const TTestViewer viewer(dir_.Path(), home_);
  ChooseEngine(TMergeEngine::meNative, [](TTallowinConfiguration& settings) {
    settings.MergeOptions.Action = TMergeAction::maOpenFile;
  });
  const fs::path same = dir_ / "same.pdf";
  const int firstPages = PdfPages(dir_ / "first.pdf"), secondPages = PdfPages(dir_ / "second.pdf");
  ASSERT_NE(firstPages, secondPages);
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "Ja" : "Nein");
    fs::remove(same);
    fs::remove_all(home_.Data() / "Trash");
    viewer.Clear();
    const TXvfb x;
    ASSERT_FALSE(x.Display().empty());
    TOnScreenRun first(x, dir_.Path(), {"-SETLANG", "1031"}, kPlainDesktop);
    const std::string firstWindow = first.Window("Sandrel");
    ASSERT_FALSE(firstWindow.empty()) << ReadFileText(dir_ / "stderr.txt");
    TWindowSteps firstSteps(first, x, firstWindow);
    ASSERT_TRUE(firstSteps.Add(dir_ / "z.pdf"));
    ASSERT_TRUE(firstSteps.Merge(same));
    const std::string password = first.Window("^Kennwort$");
    ASSERT_FALSE(password.empty());

    // The second window, beside the first, joins into the same name and writes it.
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    TOnScreenRun second(x, other, {"-SETLANG", "1031"}, kPlainDesktop);
    std::string secondWindow;
    ASSERT_TRUE(WaitUntil([&] {
      std::string found;
      second.Xdotool({"search", "--onlyvisible", "--name", "Sandrel"}, &found);
      std::istringstream lines(found);
      for (std::string line; std::getline(lines, line);)
        if (line != firstWindow) secondWindow = line;
      return !secondWindow.empty();
    }));
    TWindowSteps secondSteps(second, x, secondWindow);
    ASSERT_TRUE(secondSteps.Add(dir_ / "second.pdf"));
    ASSERT_TRUE(secondSteps.Merge(same));
    ASSERT_TRUE(secondSteps.WaitForTheRunsEnd());
    EXPECT_EQ(PdfPages(same), secondPages);
    EXPECT_EQ(second.Xdotool({"windowclose", secondWindow}), 0);
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(viewer.Calls(), std::vector<std::string>{same.string()});

    // The first window's password given: its join is done, and it asks before it replaces the file.
    EXPECT_EQ(first.Xdotool({"windowfocus", password, "type", "--delay", "30", "zeta"}), 0);
    EXPECT_EQ(first.Xdotool({"windowfocus", password, "key", "Return"}), 0);
    const std::string question = first.Window("^Best");
    ASSERT_FALSE(question.empty()) << ReadFileText(dir_ / "stderr.txt");
    first.KeepScreen("two-windows-question.png");
    ASSERT_TRUE(firstSteps.PressUntilGone(question, replace ? "alt+j" : "alt+n"));
    ASSERT_TRUE(firstSteps.WaitForTheRunsEnd());
    first.KeepScreen(std::string("two-windows-") + (replace ? "replaced" : "kept") + ".png");
    EXPECT_EQ(first.Xdotool({"windowclose", firstWindow}), 0);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(ReadFileText(dir_ / "stderr.txt"), "");
    if (replace) {
      EXPECT_EQ(PdfPages(same), firstPages);
      EXPECT_EQ(PdfPages(home_.Data() / "Trash/files/same.pdf"), secondPages);
      EXPECT_EQ(viewer.Calls(), (std::vector<std::string>{same.string(), same.string()}));
    } else {
      EXPECT_EQ(PdfPages(same), secondPages);
      EXPECT_FALSE(fs::exists(home_.Data() / "Trash/files/same.pdf"));
      EXPECT_EQ(viewer.Calls(), std::vector<std::string>{same.string()});
    }
  }
}

// A compositor that accepts and never answers is waited for once in a run: the program's probe finds it
// silent and hands that to the window program, which neither probes it again nor tries the toolkit on it,
// though the environment names its platform; the batch joins on the X server beside it.
TEST_F(ProgramTest, ASilentCompositorIsProbedOnceForTheRun) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("Xvfb");
  const TXvfb x;
  ASSERT_FALSE(x.Display().empty());
  const TSocketFolder runtime;
  ASSERT_FALSE(runtime.Path().empty());
  WriteBytes(dir_ / "list.txt", "first.pdf\nsecond.pdf\n");
  const int pages = PdfPages(dir_ / "first.pdf") + PdfPages(dir_ / "second.pdf");
  for (const fs::path& program : {ProgramFile(), ProgramFile().parent_path() / "tallowin-window"}) {
    SCOPED_TRACE(program.filename().string());
    const std::string name = "wayland-" + program.filename().string();
    const TFakeCompositor compositor(runtime.Path() + "/" + name, {TFakeCompositor::aSilent});
    ASSERT_TRUE(compositor.Listens());
    fs::remove(dir_ / "out.pdf");
    std::string errors;
    EXPECT_EQ(RunTallowin(dir_.Path(), {"-Silent", "-Input", "list.txt", "-Output", "out.pdf"}, errors,
                          {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + name,
                           "XDG_RUNTIME_DIR=" + runtime.Path(), kXAsanOptions},
                          program),
              0)
        << errors;
    EXPECT_EQ(errors, "");
    EXPECT_EQ(PdfPages(dir_ / "out.pdf"), pages);
    EXPECT_EQ(compositor.Connections(), 1u);
  }
  // A word for another process is not taken for this one's: the window program probes for itself.
  const TFakeCompositor compositor(runtime.Path() + "/wayland-other", {TFakeCompositor::aSilent});
  ASSERT_TRUE(compositor.Listens());
  fs::remove(dir_ / "out.pdf");
  std::string errors;
  EXPECT_EQ(RunTallowin(dir_.Path(), {"-Silent", "-Input", "list.txt", "-Output", "out.pdf"}, errors,
                        {"DISPLAY=" + x.Display(), "WAYLAND_DISPLAY=wayland-other",
                         "XDG_RUNTIME_DIR=" + runtime.Path(), std::string(kHandedDisplaysEnv) + "=1 0 0",
                         kXAsanOptions},
                        ProgramFile().parent_path() / "tallowin-window"),
            0)
      << errors;
  EXPECT_EQ(PdfPages(dir_ / "out.pdf"), pages);
  EXPECT_EQ(compositor.Connections(), 1u);
}

// A password nobody can give without a display is one more message of the run: the prompts given up
// are counted with the others of their kind, by the program and by the window program alike.
TEST_F(ProgramTest, PasswordPromptsGivenUpAreCountedLikeTheOtherMessages) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("qpdf");
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "view", "master", "256", "--", (dir_ / "first.pdf").string(),
                        (dir_ / "locked.pdf").string()}),
            0);
  const int shown = TBatchController::kMaxMessagesOfAKind;
  std::string list = "first.pdf\n";
  for (int i = 0; i < shown + 5; ++i)
    list += "locked.pdf\n";
  WriteBytes(dir_ / "list.txt", list);
  const std::string givenUp = TranslateFilledText(PasswordGivenUpText("locked.pdf"));
  for (const fs::path& program : {ProgramFile(), ProgramFile().parent_path() / "tallowin-window"}) {
    SCOPED_TRACE(program.filename().string());
    std::string errors;
    EXPECT_EQ(RunTallowin(dir_.Path(), {"-SETLANG", "1031", "-Input", "list.txt", "-Output", "out.pdf"},
                          errors, {}, program),
              1);
    size_t lines = 0;
    for (size_t at = errors.find("Tallowin: " + givenUp + "\n"); at != std::string::npos;
         at = errors.find("Tallowin: " + givenUp + "\n", at + 1))
      ++lines;
    EXPECT_EQ(lines, size_t(shown)) << errors.substr(0, 2000);
    EXPECT_NE(errors.find(FormatMessageText(kBatchMoreMessages, {"5", givenUp})), std::string::npos)
        << errors.substr(errors.size() > 2000 ? errors.size() - 2000 : 0);
  }
}

// Output passwords the settings keep in the desktop's keyring, which a run without a session bus cannot
// reach (cron, ssh, a timer): each form of the batch writes nothing under its output's name and fails,
// naming the cause.
TEST_F(ProgramTest, ABatchWhosePasswordsCannotBeHadWritesNothing) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  TTallowinConfiguration settings;
  settings.SetSecretStore(nullptr);
  settings.SetFileName(home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml");
  settings.MergeOptions.OutputOptions.Userpassword = "geheim";
  settings.Save();
  WriteBytes(dir_ / "list.txt", "first.pdf\n");
  WriteBytes(dir_ / "jobs.txt", "jobs.pdf;first.pdf\n");
  const std::string refusal = FormatMessageText(
      kPasswordsUnavailable, {FormatMessageText(kKeyringUnreachableBecause, {kSecretNoSessionBus})});
  for (const auto& [args, output] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-SETLANG", "1031", "-Input", "list.txt", "-Output", "out.pdf"}, "out.pdf"},
           {{"-SETLANG", "1031", "jobs.txt"}, "jobs.pdf"}}) {
    SCOPED_TRACE(output);
    WriteBytes(dir_ / output, "yesterday's");
    std::string errors;
    EXPECT_EQ(RunTallowin(dir_.Path(), args, errors, {"-u", "XDG_RUNTIME_DIR"}), 1) << errors;
    EXPECT_NE(errors.find(refusal), std::string::npos) << errors;
    EXPECT_EQ(ReadFileText(dir_ / output), "yesterday's");
  }
}

// A pipe where the settings file belongs, or a link to one, is never opened so that it could block: the
// batch, without a display and with one (the window program's), joins with the defaults and says once
// what it passed over; the window, closed, says that it cannot save there and leaves the pipe as it is.
TEST_F(ProgramTest, APipeForTheSettingsIsPassedOverAndNeverReplaced) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  const fs::path settings = home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml";
  fs::create_directories(settings.parent_path());
  const fs::path pipe = dir_ / "settings-pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  WriteBytes(dir_ / "list.txt", "first.pdf\nsecond.pdf\n");
  const int pages = PdfPages(dir_ / "first.pdf") + PdfPages(dir_ / "second.pdf");
  const std::unique_ptr<TXvfb> x = ProgramAvailable("Xvfb") ? std::make_unique<TXvfb>() : nullptr;
  for (const bool link : {false, true}) {
    fs::remove(settings);
    if (link)
      fs::create_symlink(pipe, settings);
    else
      ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    const std::string said =
        "Tallowin: " +
        FormatMessageText(kSettingsNotRead, {FormatMessageText(kFileIsPipe, {settings.string()})}) + "\n";
    for (const bool display : {false, true}) {
      SCOPED_TRACE(std::string(link ? "link" : "pipe") + (display ? " with a display" : ""));
      if (display && (!x || x->Display().empty())) continue;
      const std::vector<std::string> environment =
          display ? std::vector<std::string>{"DISPLAY=" + x->Display(), kXAsanOptions}
                  : std::vector<std::string>{};
      fs::remove(dir_ / "out.pdf");
      std::string errors;
      // A run that waits in open() for a writer is let go by one, and fails the test.
      int waits = 0;
      const int status = RunTallowinWatched(
          dir_.Path(), {"-SETLANG", "1031", "-Silent", "-Input", "list.txt", "-Output", "out.pdf"}, errors,
          environment, {pipe, settings}, waits);
      EXPECT_EQ(waits, 0) << "the run waited for a writer of the settings";
      EXPECT_EQ(status, 0) << errors;
      EXPECT_EQ(errors, said);
      EXPECT_EQ(PdfPages(dir_ / "out.pdf"), pages);
    }
    EXPECT_EQ(link, fs::is_symlink(fs::symlink_status(settings)));
    EXPECT_TRUE(fs::is_fifo(fs::status(settings)));
  }
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  ASSERT_FALSE(x->Display().empty());
  TOnScreenRun run(*x, dir_.Path(), {"-SETLANG", "1031"});
  const std::string window = run.Window("Sandrel");
  ASSERT_FALSE(window.empty()) << ReadFileText(dir_ / "stderr.txt");
  EXPECT_EQ(run.Xdotool({"windowclose", window}), 0);
  const std::string box = run.Window("^Fehler$");
  ASSERT_FALSE(box.empty()) << ReadFileText(dir_ / "stderr.txt");
  run.KeepScreen("settings-pipe-not-saved.png");
  EXPECT_TRUE(run.ReturnUntilGone(box));
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(settings)));
  EXPECT_TRUE(fs::is_fifo(fs::status(settings)));
}

// Settings another program holds locked past the wait: the batch joins nothing and says why; the window
// works with the defaults, and its close writes only what was changed in it (the language its command
// line chose, one that is nobody's default) over the file, once the lock is free.
TEST_F(ProgramTest, SettingsLockedByAnotherProgramAreNeitherIgnoredNorOverwritten) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  const fs::path file = home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml";
  {
    TTallowinConfiguration settings;
    settings.SetSecretStore(nullptr);
    settings.SetFileName(file);
    settings.MergeOptions.OutputOptions.Title = "Bericht";
    settings.SplitOptions.AtPage = 5;
    settings.Language = 1031;
    settings.Save();
  }
  const int lock = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  WriteBytes(dir_ / "list.txt", "first.pdf\n");
  std::string errors;
  EXPECT_EQ(
      RunTallowin(dir_.Path(), {"-SETLANG", "1031", "-Input", "list.txt", "-Output", "out.pdf"}, errors), 1);
  EXPECT_EQ(errors, "Tallowin: " + FormatMessageText(kBatchSettingsLocked, {file.string(), "4"}) + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.pdf"));
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) {
    ::close(lock);
    KV_SKIP_MISSING() << missing;
  }
  const TXvfb x;
  ASSERT_FALSE(x.Display().empty());
  TOnScreenRun run(x, dir_.Path(), {"-SETLANG", "1036"});
  const std::string window = run.Window("Sandrel");
  ::close(lock);
  ASSERT_FALSE(window.empty()) << ReadFileText(dir_ / "stderr.txt");
  EXPECT_EQ(run.Xdotool({"windowclose", window}), 0);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(ReadFileText(dir_ / "stderr.txt"), "");
  TTallowinConfiguration read;
  read.SetSecretStore(nullptr);
  read.SetFileName(file);
  read.Load();
  EXPECT_EQ(read.MergeOptions.OutputOptions.Title, "Bericht");
  EXPECT_EQ(read.SplitOptions.AtPage, 5);
  EXPECT_EQ(read.Language, 1036);
}

// Two windows on one home folder: the language one of them was given (one that is nobody's default)
// and saved when it closed stays when the other, untouched, closes after it.
TEST_F(ProgramTest, TwoWindowsOnOneHomeKeepEachOthersSettings) {
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  const fs::path file = home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml";
  const TXvfb x;
  ASSERT_FALSE(x.Display().empty());
  fs::create_directories(dir_ / "untouched");
  fs::create_directories(dir_ / "french");
  TOnScreenRun untouched(x, dir_ / "untouched", {});
  const std::string first = untouched.Window("Sandrel");
  ASSERT_FALSE(first.empty()) << ReadFileText(dir_ / "untouched/stderr.txt");
  TOnScreenRun french(x, dir_ / "french", {"-SETLANG", "1036"});
  // The second window of that name.
  std::string second;
  ASSERT_TRUE(WaitUntil([&] {
    std::string found;
    french.Xdotool({"search", "--onlyvisible", "--name", "Sandrel"}, &found);
    std::istringstream ids(found);
    for (std::string id; std::getline(ids, id);)
      if (!id.empty() && id != first) second = id;
    return !second.empty();
  })) << ReadFileText(dir_ / "french/stderr.txt");
  EXPECT_EQ(french.Xdotool({"windowclose", second}), 0);
  EXPECT_EQ(french.Wait(), 0);
  const auto language = [&file] {
    TTallowinConfiguration read;
    read.SetSecretStore(nullptr);
    read.SetFileName(file);
    read.Load();
    return read.Language;
  };
  EXPECT_EQ(language(), 1036);
  EXPECT_EQ(untouched.Xdotool({"windowclose", first}), 0);
  EXPECT_EQ(untouched.Wait(), 0);
  EXPECT_EQ(language(), 1036);
  EXPECT_EQ(ReadFileText(dir_ / "untouched/stderr.txt"), "");
}

// A settings folder that takes no file (a read-only file system): closing the window says once, in the
// run's language, that the settings were not saved.
TEST_F(ProgramTest, AWindowWhoseSettingsCannotBeSavedSaysSoWhenItCloses) {
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  const fs::path folder = home_.Config() / "Korvalen" / "Sandrel";
  std::string why;
  const std::optional<bool> passed = InPrivateMounts(
      [&] {
        MountTmpfs(folder);
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        for (const auto& [language, title] :
             std::vector<std::pair<std::string, std::string>>{{"1031", "^Fehler$"}, {"1033", "^Error$"}}) {
          SCOPED_TRACE(language);
          const TXvfb x;
          ASSERT_FALSE(x.Display().empty());
          TOnScreenRun run(x, dir_.Path(), {"-SETLANG", language});
          const std::string window = run.Window("Sandrel");
          ASSERT_FALSE(window.empty()) << ReadFileText(dir_ / "stderr.txt");
          EXPECT_EQ(run.Xdotool({"windowclose", window}), 0);
          const std::string box = run.Window(title);
          ASSERT_FALSE(box.empty()) << ReadFileText(dir_ / "stderr.txt");
          run.KeepScreen("settings-not-saved-" + language + ".png");
          EXPECT_TRUE(run.ReturnUntilGone(box));
          EXPECT_EQ(run.Wait(), 0);
          // One box only: the program has ended with it.
          EXPECT_EQ(ReadFileText(dir_ / "stderr.txt"), "");
        }
      },
      why);
  if (!passed) KV_SKIP_MISSING() << why;
  EXPECT_TRUE(*passed);
}

// A title written into the settings by hand with character references from A0 to FF reaches the joined
// file as those characters.
TEST_F(ProgramTest, CharacterReferencesOfTheSettingsReachTheTitle) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("pdfinfo");
  const fs::path file = home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml";
  TTallowinConfiguration settings;
  settings.SetSecretStore(nullptr);
  settings.SetFileName(file);
  settings.MergeOptions.OutputOptions.Title = "TITLE";
  settings.Save();
  std::string xml = ReadFileText(file);
  const size_t at = xml.find("<Title>TITLE</Title>");
  ASSERT_NE(at, std::string::npos) << xml;
  WriteBytes(file, xml.replace(at, 20, "<Title>a&#xA0;b|&#xE4;</Title>"));
  WriteBytes(dir_ / "list.txt", "first.pdf\n");
  std::string errors;
  ASSERT_EQ(RunTallowin(dir_.Path(), {"-Input", "list.txt", "-Output", "out.pdf"}, errors), 0) << errors;
  std::string info;
  RunProgram({"pdfinfo", "-enc", "UTF-8", (dir_ / "out.pdf").string()}, &info);
  EXPECT_NE(info.find("Title:           a\u00A0b|\u00E4\n"), std::string::npos) << info;
}

// The program's argument vector for execv, over words (the program's path and the arguments), which it
// points into.
std::vector<char*> ProgramArgv(std::vector<std::string>& words, const std::vector<std::string>& args) {
  words = {ProgramFile().string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// The most memory the program held at once (kilobytes) for a batch run in the folder, and its status.
long PeakMemoryKb(const fs::path& folder, const std::vector<std::string>& args, int& status) {
  // Everything the child needs is made before the fork: it only changes folder and streams and starts.
  std::vector<std::string> words;
  std::vector<char*> argv = ProgramArgv(words, args);
  // The sanitizer keeps freed blocks for a while; here they count as freed.
  std::string sanitizer = "ASAN_OPTIONS=quarantine_size_mb=0";
  std::vector<char*> envp;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    if (variable.starts_with("ASAN_OPTIONS="))
      sanitizer = std::string(variable) + ":quarantine_size_mb=0";
    else if (!variable.starts_with("DISPLAY=") && !variable.starts_with("WAYLAND_DISPLAY=") &&
             !variable.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      envp.push_back(*entry);
  }
  envp.push_back(sanitizer.data());
  envp.push_back(nullptr);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(null);
  struct rusage usage {};
  int wait = 0;
  ::wait4(child, &wait, 0, &usage);
  status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return usage.ru_maxrss;
}

// A list is read a line at a time: 15 MB of blank lines, or of names that are not there, cost about the
// list's size, not a multiple of its line count.
TEST_F(ProgramTest, ALargeListIsReadInMemoryNearItsSize) {
  const size_t size = 15 << 20;
  std::string missing;
  for (int i = 0; missing.size() < size; ++i)
    missing += "missing-" + std::to_string(i) + ".pdf\n";
  WriteBytes(dir_ / "missing.txt", missing);
  WriteBytes(dir_ / "blank.txt", std::string(size, '\n'));
  WriteBytes(dir_ / "one.txt", "\n");
  int status = 0;
  const long small = PeakMemoryKb(dir_.Path(), {"-Input", "one.txt", "-Output", "out.pdf"}, status);
  EXPECT_EQ(status, 1);  // nothing to join
  for (const char* list : {"blank.txt", "missing.txt"}) {
    SCOPED_TRACE(list);
    const long large = PeakMemoryKb(dir_.Path(), {"-Input", list, "-Output", "out.pdf"}, status);
    EXPECT_EQ(status, 1);
    EXPECT_LT(large - small, long(4 * size / 1024)) << small << " KB for one line, " << large << " KB";
  }
}

// What a batch run writes on standard error is in the language chosen, the engine's own texts too.
TEST_F(ProgramTest, ErrorsOnStandardErrorFollowTheLanguage) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  WriteBytes(dir_ / "list.txt", "missing.pdf\n");
  struct TCase {
    const char* language;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::vector<TCase> cases{
      {"9",
       {"-Input", "list.txt", "-Output", "out.pdf"},
       {"Tallowin: File not found: \"missing.pdf\"", "Tallowin: out.pdf: No input files given"}},
      {"9", {"-Input", "list.txt"}, {"Tallowin: (no output file): No output file given"}},
      {"1031",
       {"-Input", "list.txt", "-Output", "out.pdf"},
       {"Tallowin: Datei nicht gefunden: \"missing.pdf\"",
        "Tallowin: out.pdf: Keine Eingabedateien angegeben"}},
  };
  for (const TCase& test : cases) {
    std::vector<std::string> args{"-SETLANG", test.language};
    args.insert(args.end(), test.args.begin(), test.args.end());
    std::string errors;
    EXPECT_EQ(RunTallowin(dir_.Path(), args, errors), 1);
    for (const std::string& line : test.lines)
      EXPECT_NE(errors.find(line + "\n"), std::string::npos) << line << " in\n" << errors;
  }
}

// A list that names a file cut short (a download that stopped inside the content of its second page):
// the batch joins it, says on standard error in the run's language what its reader mended and which
// pages lost data, and ends with status 0; the written file passes qpdf's check.
TEST_F(ProgramTest, ACutInputIsJoinedAndWhatItLostIsNamed) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("qpdf");
  const std::string file =
      BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>"},
                           {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R >>"},
                           {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 8 0 R >>"},
                           {6, PdfStreamObject("0 0 1 rg 10 10 50 50 re f")},
                           {7, PdfStreamObject("1 0 0 rg 10 10 50 50 re f 0 1 0 rg 80 80 50 50 re f")},
                           {8, PdfStreamObject("0 g 0 0 200 200 re f")}});
  WriteBytes(dir_ / "cut.pdf", file.substr(0, file.find("80 80 50")));
  WriteBytes(dir_ / "list.txt", "first.pdf\ncut.pdf\n");
  std::string errors;
  ASSERT_EQ(RunTallowin(dir_.Path(), {"-SETLANG", "9", "-Input", "list.txt", "-Output", "out.pdf"}, errors),
            0)
      << errors;
  for (const char* line :
       {"PDF document \"cut.pdf\" is damaged and was repaired while reading: the file ends early.",
        "PDF document \"cut.pdf\": pages 2-3 are damaged; what of them could be read whole was taken."})
    EXPECT_NE(errors.find(line), std::string::npos) << line << " in\n" << errors;
  EXPECT_EQ(PdfPages(dir_ / "out.pdf"), PdfPages(dir_ / "first.pdf") + 3);
  std::string shown;
  EXPECT_EQ(RunProgram({"qpdf", "--check", (dir_ / "out.pdf").string()}, &shown), 0) << shown;
  EXPECT_NE(shown.find("No syntax or stream encoding errors"), std::string::npos) << shown;
}

// Pictures in a batch list become pages of their own beside the PDF files.
TEST_F(ProgramTest, BatchJoinsPictures) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("convert", "pdfimages");
  ASSERT_EQ(RunProgram({"convert", "-size", "30x20", "xc:red", (dir_ / "red.png").string()}), 0);
  ASSERT_EQ(RunProgram({"convert", "-size", "30x20", "xc:blue", (dir_ / "blue.jpg").string()}), 0);
  WriteBytes(dir_ / "list.txt", "first.pdf\nred.png\nblue.jpg\n");
  std::string errors;
  EXPECT_EQ(RunTallowin(dir_.Path(), {"-Mode", "Merge", "-Input", "list.txt", "-Output", "out.pdf"}, errors),
            0)
      << errors;
  EXPECT_EQ(PdfPages(dir_ / "out.pdf"), PdfPages(dir_ / "first.pdf") + 2);
  std::string list;
  ASSERT_EQ(RunProgram({"pdfimages", "-list", (dir_ / "out.pdf").string()}, &list), 0);
  // The encoding column of each picture: the PNG's pixels are Flate-encoded, the JPEG passed through.
  std::istringstream lines(list);
  std::vector<std::string> encodings;
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 9 && fields >> field; ++i) {
    }
    encodings.push_back(field);
  }
  EXPECT_EQ(encodings, (std::vector<std::string>{"image", "jpeg"})) << list;
}

// The issue's batch as a user runs it with either engine chosen in the settings: a statement protected
// by an owner password alone, a PDF saved without ".pdf" and two pictures join without a question and
// without the printer, the JPEG passed through.
TEST_F(ProgramTest, EitherEngineBatchJoinsByContentWithoutAQuestion) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  for (const char* tool : {"qpdf", "convert", "pdfimages"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  UseFakeOffice(", \"record\": \"" + (dir_ / "requests").string() + "\"");
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "", "secret", "128", "--print=none", "--use-aes=y", "--",
                        (dir_ / "first.pdf").string(), (dir_ / "statement.pdf").string()}),
            0);
  fs::copy_file(dir_ / "second.pdf", dir_ / "report");
  ASSERT_EQ(RunProgram({"convert", "-size", "30x20", "xc:red", (dir_ / "red.png").string()}), 0);
  ASSERT_EQ(RunProgram({"convert", "-size", "30x20", "xc:blue", (dir_ / "blue.jpg").string()}), 0);
  WriteBytes(dir_ / "list.txt", "statement.pdf\nreport\nred.png\nblue.jpg\n");
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    ChooseEngine(engine);
    fs::remove(dir_ / "out.pdf");
    std::string errors, images;
    EXPECT_EQ(
        RunTallowin(dir_.Path(), {"-SETLANG", "1031", "-Input", "list.txt", "-Output", "out.pdf"}, errors), 0)
        << errors;
    EXPECT_EQ(errors.find("Kennwort"), std::string::npos) << errors;
    EXPECT_EQ(PdfPages(dir_ / "out.pdf"), PdfPages(dir_ / "first.pdf") + PdfPages(dir_ / "second.pdf") + 2);
    ASSERT_EQ(RunProgram({"pdfimages", "-list", (dir_ / "out.pdf").string()}, &images), 0);
    EXPECT_NE(images.find(" jpeg "), std::string::npos) << images;
    EXPECT_FALSE(fs::exists(dir_ / "requests"));
  }
}

// Office documents, a web page, a text and an e-mail are printed to PDF by the printer server, which
// the program finds beside itself and starts on a private bus of its own (no session bus, no
// display); the e-mail's attachment travels into the joined file. One office instance serves every
// document, so this is the one heavy case.
TEST_F(ProgramTest, BatchJoinsOfficeDocumentsAndMessagesThroughThePrinter) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  for (const char* tool : {"soffice", "mutool", "dbus-daemon", "convert", "pdfdetach", "pdftotext"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  ASSERT_EQ(RunProgram({"python3", KV_PRINTER_TEST_DIR "/make_documents.py", dir_.Path().string()}), 0);
  fs::rename(dir_ / "document.odt", dir_ / "B.odt");
  fs::rename(dir_ / "document.docx", dir_ / "C.docx");
  fs::rename(dir_ / "first.pdf", dir_ / "A.pdf");
  WriteBytes(dir_ / "D.msg",
             MakeMsgFile({MsgText(0x0037, "Quarterly Mail Subject"), MsgText(0x0C1A, "Mail Sender"),
                          MsgText(0x1000, "Mail body sentence."),
                          MsgAttachment(0, "report.txt", "attached report")}));
  // A damaged message: what lies past the loop in its directory (the attachments) cannot be read, and
  // the run says so, naming it.
  WriteBytes(dir_ / "D2.msg", WithDirectorySectorLoop(MakeMsgFile(
                                  {MsgText(0x0037, "Looping Mail Subject"), MsgText(0x1000, "Looping body."),
                                   MsgAttachment(0, "lost.txt", "x"), MsgAttachment(1, "lost2.txt", "y")})));
  ASSERT_EQ(RunProgram({"convert", "-size", "30x20", "xc:blue", (dir_ / "E.jpg").string()}), 0);
  fs::rename(dir_ / "page.html", dir_ / "F.html");
  WriteBytes(dir_ / "G.txt", "Plain text words\n");
  // Files that open with an XML declaration and are no SVG picture: a flat presentation (two slides)
  // and an XHTML page saved as .html.
  fs::rename(dir_ / "slides.fodp", dir_ / "H.fodp");
  WriteBytes(dir_ / "I.html",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
             "Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html "
             "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>X</title></head><body><p>Strict page "
             "words</p></body></html>\n");
  WriteBytes(dir_ / "list.txt",
             "A.pdf\nB.odt\nC.docx\nD.msg\nD2.msg\nE.jpg\nF.html\nG.txt\nH.fodp\nI.html\n");
  unsetenv(vendrel::kServerProgramEnv);
  std::string errors;
  EXPECT_EQ(RunTallowin(dir_.Path(), {"-Input", "list.txt", "-Output", "out.pdf", "-FontEmbedding", "Full"},
                        errors),
            0)
      << errors;
  EXPECT_NE(errors.find("D2.msg\": the directory's sector chain loops"), std::string::npos) << errors;
  // Each converted document and the picture are one page, the presentation two.
  EXPECT_EQ(PdfPages(dir_ / "out.pdf"), PdfPages(dir_ / "A.pdf") + 7 + 2 + 1);
  std::string text, attachments;
  ASSERT_EQ(RunProgram({"pdftotext", (dir_ / "out.pdf").string(), "-"}, &text), 0);
  for (const char* words :
       {"Writer body words", "Word body text", "Quarterly Mail Subject", "Mail Sender", "Mail body sentence.",
        "Looping Mail Subject", "Web Heading", "Web paragraph words", "Plain text words",
        "Closing slide words", "Strict page words"})
    EXPECT_NE(text.find(words), std::string::npos) << words;
  ASSERT_EQ(RunProgram({"pdfdetach", "-list", (dir_ / "out.pdf").string()}, &attachments), 0);
  EXPECT_NE(attachments.find("report.txt"), std::string::npos) << attachments;

  // Without a printer the documents fail, each named with what was looked for and why it failed, and
  // the rest is still joined.
  WriteBytes(dir_ / "not-a-program", "x");
  for (const auto& [program, why] : std::vector<std::pair<std::string, std::string>>{
           {"no-printer", "Datei nicht gefunden"}, {"not-a-program", "nicht ausführbar"}}) {
    setenv(vendrel::kServerProgramEnv, (dir_ / program).c_str(), 1);
    WriteBytes(dir_ / "list.txt", "A.pdf\nC.docx\n");
    EXPECT_EQ(RunTallowin(dir_.Path(), {"-SETLANG", "1031", "-Input", "list.txt", "-Output", "partial.pdf"},
                          errors),
              1);
    EXPECT_NE(errors.find("C.docx"), std::string::npos) << errors;
    EXPECT_NE(errors.find("konnte nicht gestartet werden"), std::string::npos) << errors;
    EXPECT_NE(errors.find((dir_ / program).string() + ": " + why), std::string::npos) << errors;
    EXPECT_EQ(PdfPages(dir_ / "partial.pdf"), PdfPages(dir_ / "A.pdf"));
  }
  unsetenv(vendrel::kServerProgramEnv);
}

// What a run says on standard error about its pictures is in one language, the run's: the refusal of a
// picture with its cause, the damage of one read as far as possible, and the lines after them.
TEST_F(ProgramTest, StandardErrorSpeaksTheRunsLanguage) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("convert");
  ASSERT_EQ(RunProgram({"convert", "-size", "100x80", "gradient:red-blue", "-colors", "64",
                        (dir_ / "whole.gif").string()}),
            0);
  const std::string gif = ReadFileText(dir_ / "whole.gif");
  WriteBytes(dir_ / "half.gif", gif.substr(0, gif.size() / 2));
  WriteBytes(dir_ / "odd.bmp",
             "BM" + std::string(12, '\0') + std::string("\x14\0\0\0", 4) + std::string(40, '\1'));
  WriteBytes(dir_ / "list.txt", "odd.bmp\nhalf.gif\n");
  struct TCase {
    const char* language;
    std::vector<std::string> said, unsaid;
  };
  const std::vector<TCase> cases = {
      {"1033",
       {"odd.bmp\" could not be loaded. unknown bitmap header size 20",
        "half.gif\" is damaged and was read as far as possible: the pixel data end after"},
       {"Bild", "nicht", "beschädigt", "Bitmap-Kopf"}},
      {"1031",
       {"odd.bmp\" konnte nicht geladen werden. unbekannte Größe 20 des Bitmap-Kopfes",
        "half.gif\" ist beschädigt und wurde so weit wie möglich gelesen: die Bilddaten enden nach"},
       {"image", "could not", "damaged", "header", "data"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.language);
    std::string errors;
    EXPECT_EQ(RunTallowin(dir_.Path(), {"-SETLANG", c.language, "-Input", "list.txt", "-Output", "out.pdf"},
                          errors),
              1);
    for (const std::string& text : c.said)
      EXPECT_NE(errors.find(text), std::string::npos) << text << " in\n" << errors;
    for (const std::string& text : c.unsaid)
      EXPECT_EQ(errors.find(text), std::string::npos) << text << " in\n" << errors;
    EXPECT_EQ(PdfPages(dir_ / "out.pdf"), 1);
  }
}

// The details of a document that cannot be opened are in the run's language too, each line of a
// cause of several lines (the catalog not found, the object that could not be read, why).
TEST_F(ProgramTest, OpenErrorsOfAnEnglishRunAreEnglish) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  WriteBytes(dir_ / "deep.pdf",
             BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R /Z " + std::string(600, '[') + " >>"},
                                  {2, "<< /Type /Pages /Kids [] /Count 0 >>"}},
                                 "/Root 1 0 R", "%PDF-1.4\n"));
  WriteBytes(dir_ / "list.txt", "first.pdf\ndeep.pdf\n");
  std::string errors;
  EXPECT_EQ(
      RunTallowin(dir_.Path(), {"-SETLANG", "1033", "-Input", "list.txt", "-Output", "out.pdf"}, errors), 1);
  for (const char* said : {"PDF root object not found", "Error while reading an object (1 0 obj)",
                           "PDF objects are nested too deeply (more than 500 levels)"})
    EXPECT_NE(errors.find(said), std::string::npos) << said << " in\n" << errors;
  for (const char* unsaid : {"Stammobjekt", "Einlesen", "verschachtelt", "Datei", "nicht"})
    EXPECT_EQ(errors.find(unsaid), std::string::npos) << unsaid << " in\n" << errors;
}

// F1 with no program for help pages: what the desktop's opener prints stays off standard error, where
// the program says its one line.
TEST_F(ProgramTest, TheOpenersOwnOutputStaysOffStandardError) {
  if (const std::string missing = MissingForScreenRuns(); !missing.empty()) KV_SKIP_MISSING() << missing;
  TFakePrograms fakes(dir_ / "bin");
  fakes.Add(
      "xdg-open", 3,
      "i=0; while [ $i -lt 20 ]; do echo \"xdg-open: noise $i\" >&2; echo \"said $i\"; i=$((i+1)); done");
  const TXvfb x;
  ASSERT_FALSE(x.Display().empty());
  TOnScreenRun run(x, dir_.Path(), {"-SETLANG", "1031"});
  const std::string window = run.Window("Sandrel");
  ASSERT_FALSE(window.empty()) << ReadFileText(dir_ / "stderr.txt");
  const std::string box = run.OpenWith(window, {"F1"}, "^Fehler$");
  ASSERT_FALSE(box.empty()) << ReadFileText(dir_ / "stderr.txt");
  EXPECT_TRUE(fakes.WaitForArgs("xdg-open").has_value());
  EXPECT_TRUE(run.ReturnUntilGone(box));
  EXPECT_EQ(run.Xdotool({"windowclose", window}), 0);
  EXPECT_EQ(run.Wait(), 0);
  const std::string errors = ReadFileText(dir_ / "stderr.txt");
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_TRUE(errors.starts_with("xdg-open: \"") &&
              errors.ends_with(" konnte nicht geöffnet werden (Exit-Code 3)\n"))
      << errors;
  EXPECT_EQ(errors.find("noise"), std::string::npos) << errors;
}

// A join of an e-mail embeds each of its attachments once: from the message, not again from the PDF
// the printer made of it.
TEST_F(ProgramTest, AMessagesAttachmentsAreEmbeddedOnce) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  for (const char* tool : {"dbus-daemon", "pdfdetach"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  UseFakeOffice();
  WriteMessageWithThreeAttachments();
  // With either engine.
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    ChooseEngine(engine);
    fs::remove(dir_ / "out.pdf");
    std::string errors, attachments;
    ASSERT_EQ(RunTallowin(dir_.Path(), {"-Input", "list.txt", "-Output", "out.pdf"}, errors), 0) << errors;
    ASSERT_EQ(RunProgram({"pdfdetach", "-list", (dir_ / "out.pdf").string()}, &attachments), 0);
    EXPECT_NE(attachments.find("3 embedded files"), std::string::npos) << attachments;
    for (const char* name : {"report.txt", "figures.csv", "notes.txt"})
      EXPECT_NE(attachments.find(name), std::string::npos) << attachments;
  }
}

// A join under -FontEmbedding Full of a document the office prints with a CJK font in CFF form, which
// the printer cannot embed otherwise: the run names the font and the document in a warning, and the
// join goes through.
TEST_F(ProgramTest, FontsTheEmbeddingCouldNotReachAreNamedWithTheirDocument) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("dbus-daemon");
  // The test's office prints every document as second.pdf.
  WriteBytes(dir_ / "second.pdf",
             BuildPdfWithFonts(CffCompositeFontObjects(4, "ABCDEF+NotoSansCJKjp-Regular"), {4}));
  UseFakeOffice();
  WriteBytes(dir_ / "letter.docx", "x");
  WriteBytes(dir_ / "list.txt", "first.pdf\nletter.docx\n");
  std::string errors;
  EXPECT_EQ(
      RunTallowin(dir_.Path(),
                  {"-SETLANG", "1033", "-Input", "list.txt", "-Output", "out.pdf", "-FontEmbedding", "Full"},
                  errors),
      0)
      << errors;
  EXPECT_NE(
      errors.find("Fonts of \"letter.docx\" stay as the conversion embedded them: NotoSansCJKjp-Regular\n"),
      std::string::npos)
      << errors;
  EXPECT_EQ(PdfPages(dir_ / "out.pdf"), PdfPages(dir_ / "first.pdf") + 1);
}

// A compressed SVG picture (".svgz") is a picture by its content and its name, with the bounds of any
// SVG picture: one that inflates past them is refused with the cause, and neither reaches the printer.
TEST_F(ProgramTest, CompressedSvgIsAPictureAndNeverReachesThePrinter) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  UseFakeOffice(", \"record\": \"" + (dir_ / "requests").string() + "\"");
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">";
  WriteBytes(dir_ / "drawing.svgz", Gzipped(head + "<rect width=\"20\" height=\"10\" fill=\"blue\"/></svg>"));
  WriteBytes(dir_ / "bomb.svgz", Gzipped(head + std::string(size_t(70) << 20, ' ') + "</svg>"));
  // Named otherwise, the compressed picture is known by what it holds.
  fs::copy_file(dir_ / "drawing.svgz", dir_ / "drawing.bin");
  WriteBytes(dir_ / "list.txt", "first.pdf\ndrawing.svgz\ndrawing.bin\nbomb.svgz\n");
  std::string errors;
  EXPECT_EQ(
      RunTallowin(dir_.Path(), {"-SETLANG", "1031", "-Input", "list.txt", "-Output", "out.pdf"}, errors), 1);
  EXPECT_NE(errors.find("bomb.svgz"), std::string::npos) << errors;
  EXPECT_NE(errors.find("größer als 64 MB"), std::string::npos) << errors;
  EXPECT_EQ(PdfPages(dir_ / "out.pdf"), PdfPages(dir_ / "first.pdf") + 2);
  EXPECT_FALSE(fs::exists(dir_ / "requests"));
}

// A PDF/A-1b join of an e-mail: the file may embed none of its attachments, so each is named as left out;
// the rest of the join conforms (the printed message stands in as a plain PDF, from the test's office
// helper).
TEST_F(ProgramTest, PdfAJoinOfAMessageNamesEachAttachmentLeftOut) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  for (const char* tool : {"dbus-daemon", "pdfdetach", "pdfinfo", "pdffonts"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  TTallowinConfiguration settings;
  settings.SetSecretStore(nullptr);
  settings.SetFileName(home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml");
  settings.MergeOptions.OutputOptions.SaveAsPDFA = true;
  settings.Save();
  UseFakeOffice();
  WriteMessageWithThreeAttachments();
  std::string errors;
  EXPECT_EQ(
      RunTallowin(dir_.Path(), {"-SETLANG", "1031", "-Input", "list.txt", "-Output", "out.pdf"}, errors), 0)
      << errors;
  for (const char* name : {"report.txt", "figures.csv", "notes.txt"})
    EXPECT_NE(errors.find("Anhang \"" + std::string(name) +
                          "\" der Nachricht \"mail.msg\" wurde nicht übernommen: PDF/A-1b erlaubt keine "
                          "eingebetteten Dateien"),
              std::string::npos)
        << errors;
  std::string attachments, meta, fonts;
  ASSERT_EQ(RunProgram({"pdfdetach", "-list", (dir_ / "out.pdf").string()}, &attachments), 0);
  EXPECT_NE(attachments.find("0 embedded files"), std::string::npos) << attachments;
  RunProgram({"pdfinfo", "-meta", (dir_ / "out.pdf").string()}, &meta);
  EXPECT_NE(meta.find("pdfaid:part"), std::string::npos) << meta;
  RunProgram({"pdffonts", (dir_ / "out.pdf").string()}, &fonts);
  // The column "emb" of every font, the fifth word from the end of its line.
  std::istringstream lines(fonts);
  std::string line;
  for (int row = 0; std::getline(lines, line); ++row) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;)
      fields.push_back(word);
    if (row >= 2 && fields.size() >= 7) EXPECT_EQ(fields[fields.size() - 5], "yes") << line;
  }
  EXPECT_EQ(PdfPages(dir_ / "out.pdf"), PdfPages(dir_ / "first.pdf") + PdfPages(dir_ / "second.pdf"));
}

// A document the office cannot convert is sent to it once, and the run names the cause once, in the
// run's language, without a second cause of its own; the rest is joined and the run fails.
TEST_F(ProgramTest, FailedConversionIsTriedOnceAndNamedOnce) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("dbus-daemon");
  const fs::path record = dir_ / "requests.txt";
  WriteBytes(dir_ / "behaviour.json", "{\"pdf\": \"" + (dir_ / "first.pdf").string() +
                                          "\", \"error\": \"the document is damaged\", \"record\": \"" +
                                          record.string() + "\"}");
  fs::create_directories(home_.Config() / "Korvalen");
  WriteBytes(home_.Config() / "Korvalen" / vendrel::kServerConfigName,
             "versions = 7.0.3\noffice_helper = " KV_PRINTER_TEST_DIR "/fake_office.py\nsoffice = " +
                 (dir_ / "behaviour.json").string() + "\n");
  WriteBytes(dir_ / "letter.docx", "x");
  WriteBytes(dir_ / "list.txt", "first.pdf\nletter.docx\n");
  unsetenv(vendrel::kServerProgramEnv);
  std::string errors;
  EXPECT_EQ(
      RunTallowin(dir_.Path(), {"-SETLANG", "1033", "-Input", "list.txt", "-Output", "out.pdf"}, errors), 1);
  const std::string requests = ReadFileText(record);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 1) << requests;
  // The run's own lines (the printer it started keeps its log apart).
  size_t causes = 0;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Tallowin:", 0) == 0 && line.find("the document is damaged") != std::string::npos)
      ++causes;
  EXPECT_EQ(causes, 1u) << errors;
  EXPECT_NE(errors.find("letter.docx"), std::string::npos) << errors;
  for (const char* other : {"not supported", "nicht unterst", "Fehler"})
    EXPECT_EQ(errors.find(other), std::string::npos) << other << " in\n" << errors;
  EXPECT_EQ(PdfPages(dir_ / "out.pdf"), PdfPages(dir_ / "first.pdf"));
}

// Whether the process runs (a zombie waiting for its parent counts as gone).
bool ProcessAlive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// What the printer server and its office instance keep below a temp folder: job and instance folders,
// and the office's temporary files.
std::vector<std::string> PrinterLeftovers(const fs::path& temp) {
  std::vector<std::string> found;
  for (const fs::path& entry : EntriesBelow(temp)) {
    const std::string name = entry.filename().string();
    if (name.starts_with("vendrel-job-") || name.starts_with("vendrel-office-") || name.starts_with("lu"))
      found.push_back(entry.string());
  }
  return found;
}

// The program ended in the middle of a conversion, killed, by Ctrl-C (which reaches its whole process
// group) or by SIGTERM, on a bus of its own or on a session bus it shares with the printer server: the
// conversion ends, the office instance goes with its folder and temporary files, and no job folder
// stays. The run's own folder of converted documents goes with a signal it can handle; a killed run's
// goes at the next start of the program, while that of a run going on stays. The office helper is the
// test's stand-in, which hangs on its document.
TEST_F(ProgramTest, EndedMidConversionLeavesNoOfficeAndNoJobFolder) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("dbus-daemon");
  const fs::path pids = dir_ / "pids";
  WriteBytes(dir_ / "behaviour.json", "{\"pdf\": \"" + (dir_ / "first.pdf").string() +
                                          "\", \"hang\": true, \"pids\": \"" + pids.string() + "\"}");
  fs::create_directories(home_.Config() / "Korvalen");
  WriteBytes(home_.Config() / "Korvalen" / vendrel::kServerConfigName,
             "versions = 7.0.3\noffice_helper = " KV_PRINTER_TEST_DIR "/fake_office.py\nsoffice = " +
                 (dir_ / "behaviour.json").string() + "\n");
  WriteBytes(dir_ / "letter.docx", "x");
  WriteBytes(dir_ / "list.txt", "first.pdf\nletter.docx\n");
  struct TCase {
    const char* name;
    bool sharedBus;
    int signal;
  };
  // The runs' folders of converted documents, by the process they belong to ("convert-<pid>-").
  const auto runFolders = [&](const std::string& prefix) {
    int count = 0;
    for (const fs::path& entry : EntriesBelow(home_.Temp()))
      count += entry.filename().string().starts_with(prefix);
    return count;
  };
  for (const TCase& test :
       {TCase{"own bus, killed", false, SIGKILL}, TCase{"own bus, Ctrl-C", false, SIGINT},
        TCase{"own bus, SIGTERM", false, SIGTERM}, TCase{"shared session bus, killed", true, SIGKILL}}) {
    SCOPED_TRACE(test.name);
    fs::remove(pids);
    std::string program = ProgramFile().string(), input = "-Input", list = "list.txt", output = "-Output",
                target = "out.pdf";
    char* argv[] = {program.data(), input.data(), list.data(), output.data(), target.data(), nullptr};
    gchar** env = g_get_environ();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", vendrel::kServerProgramEnv})
      env = g_environ_unsetenv(env, name);
    // The shared bus is this test program's own, which outlives the joining program.
    if (test.sharedBus)
      env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", PrinterBusAddress().c_str(), TRUE);
    GPid pid = 0;
    const bool spawned = g_spawn_async(
        dir_.Path().c_str(), argv, env,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                 G_SPAWN_STDERR_TO_DEV_NULL),
        [](gpointer) { setpgid(0, 0); }, nullptr, &pid, nullptr);
    g_strfreev(env);
    ASSERT_TRUE(spawned);
    for (int waited = 0; waited < 120000 && !fs::exists(pids); waited += 50)
      usleep(50000);
    ASSERT_TRUE(fs::exists(pids)) << "the conversion never started";
    ASSERT_FALSE(PrinterLeftovers(home_.Temp()).empty());  // it runs: folders and files are there
    const std::string ownFolder = "convert-" + std::to_string(pid) + "-";
    ASSERT_EQ(runFolders(ownFolder), 1);
    kill(test.signal == SIGINT ? -pid : pid, test.signal);
    waitpid(pid, nullptr, 0);
    std::ifstream in(pids);
    int helper = 0, office = 0, server = 0;
    in >> helper >> office >> server;
    const auto clean = [&] {
      return !ProcessAlive(helper) && !ProcessAlive(office) && (test.sharedBus || !ProcessAlive(server)) &&
             PrinterLeftovers(home_.Temp()).empty();
    };
    WaitUntil(clean, 50);
    EXPECT_FALSE(ProcessAlive(helper));
    EXPECT_FALSE(ProcessAlive(office));
    // On its own bus the server ends with the bus; on a shared one it stays, as a service does.
    EXPECT_EQ(ProcessAlive(server), test.sharedBus);
    EXPECT_EQ(PrinterLeftovers(home_.Temp()), std::vector<std::string>{});
    EXPECT_EQ(runFolders(ownFolder), test.signal == SIGKILL ? 1 : 0);
  }
  // The last run was killed; beside its folder, one of a run that goes on (its lock held).
  ASSERT_EQ(runFolders("convert-"), 1);
  const fs::path live = home_.Temp() / PrivateTempFolderName() / "convert-1-live";
  fs::create_directories(live);
  WriteBytes(live / "1.pdf", "%PDF-1.4 converted");
  const int held = open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  // Any start clears up, one that converts nothing too.
  std::string errors;
  EXPECT_EQ(RunTallowin(dir_.Path(), {"--version"}, errors), 0) << errors;
  EXPECT_EQ(runFolders("convert-"), 1);
  EXPECT_TRUE(fs::exists(live / "1.pdf"));
  close(held);
  fs::remove_all(live);
}

// Without a display nobody can answer a password prompt: each encrypted input is given up after one
// line on standard error, and the other inputs are joined.
TEST_F(ProgramTest, HeadlessPasswordPromptsTakeOneLinePerDocument) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  KV_REQUIRE_PROGRAMS("qpdf");
  for (const char* name : {"locked1.pdf", "locked2.pdf"})
    RunProgram({"qpdf", "--encrypt", "view", "master", "256", "--", (dir_ / "first.pdf").string(),
                (dir_ / name).string()});
  WriteBytes(dir_ / "list.txt", "locked1.pdf\nsecond.pdf\nlocked2.pdf\n");
  std::string errors;
  // German texts whatever the machine's language.
  EXPECT_EQ(
      RunTallowin(dir_.Path(), {"-SETLANG", "1031", "-Input", "list.txt", "-Output", "out.pdf"}, errors), 1);
  std::vector<std::string> prompts;
  for (size_t at = errors.find("Kennwort für"); at != std::string::npos;
       at = errors.find("Kennwort für", at + 1))
    prompts.push_back(errors.substr(at, errors.find('\n', at) - at));
  ASSERT_EQ(prompts.size(), 2u) << errors;
  EXPECT_NE(prompts[0].find("\"locked1.pdf\""), std::string::npos) << prompts[0];
  EXPECT_NE(prompts[1].find("\"locked2.pdf\""), std::string::npos) << prompts[1];
  EXPECT_EQ(PdfPages(dir_ / "out.pdf"), 2);
}

// A batch run without a display is the program alone: no GUI toolkit, and none of the libraries that
// only some inputs need (OCR, TIFF, the processor's libqpdf, messages, passwords, decryption, ZIP
// archives, EXIF, the printer's D-Bus client and so GLib) unless an input needs them, as the dynamic
// loader's own record of the run shows.
TEST_F(ProgramTest, ABatchRunLoadsNoWindowAndNoLibraryItDoesNotUse) {
  if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
  WriteBytes(dir_ / "list.txt", "first.pdf\nsecond.pdf\n");
  ::setenv("LD_DEBUG", "files", 1);
  std::string errors;
  const int status = RunTallowin(dir_.Path(), {"-Input", "list.txt", "-Output", "out.pdf"}, errors);
  ::unsetenv("LD_DEBUG");
  EXPECT_EQ(status, 0) << errors;
  EXPECT_EQ(PdfPages(dir_ / "out.pdf"), 3);
  std::vector<std::string> loaded;
  for (size_t at = errors.find("file="); at != std::string::npos; at = errors.find("file=", at + 1))
    loaded.push_back(errors.substr(at + 5, errors.find_first_of(" \t\n", at) - at - 5));
  ASSERT_FALSE(loaded.empty()) << "the loader recorded nothing";
  for (const std::string& library : loaded)
    for (const char* unused :
         {"libQt6", "libtesseract", "libqpdf", "libtiff", "liblept", "tallowin-qpdf", "libgsf", "libsecret",
          "libcrypto", "libzip", "libgio", "libgobject", "libglib", "libexif"})
      EXPECT_EQ(library.find(unused), std::string::npos) << library;
}

// Without a display and nothing to run the program says so in the run's language, with the usage; a
// list file that is not there is a batch run that fails naming it.
TEST_F(ProgramTest, WithoutDisplayAndBatchNothingWaits) {
  std::string errors;
  for (const auto& [language, said, usage] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"1033", "Tallowin: no display; only the batch modes run without one.\nTallowin ", "\nUsage:\n"},
           {"1031", "Tallowin: keine Anzeige; ohne Anzeige laufen nur die Stapelmodi.\nTallowin ",
            "\nAufruf:\n"}}) {
    EXPECT_EQ(RunTallowin(dir_.Path(), {"-SETLANG", language}, errors), 2);
    EXPECT_EQ(errors.rfind(said, 0), 0u) << errors;
    EXPECT_NE(errors.find(usage), std::string::npos) << errors;
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-SETLANG", "1031", "-Input", "fehlt.txt", "-Output", "x.pdf"},
                                             {"-SETLANG", "1031", "-Input", "fehlt.txt"}}) {
    EXPECT_EQ(RunTallowin(dir_.Path(), args, errors), 1) << errors;
    EXPECT_NE(errors.find("Datei nicht gefunden: \"fehlt.txt\""), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Anzeige"), std::string::npos) << errors;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.pdf"));
}

// Ended by a signal while it writes its output, the program ends by that signal and leaves nothing
// beside the output, killed (SIGKILL) as well.
TEST_F(ProgramTest, EndedBySignalLeavesNoTemporaryOutput) {
  std::string lines;
  for (int i = 0; i < 4000; ++i)
    lines += i % 2 ? "first.pdf\n" : "second.pdf\n";
  WriteBytes(dir_ / "list.txt", lines);
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(dir_.Path()))
    before.push_back(entry.path().filename().string());
  std::sort(before.begin(), before.end());
  const auto entries = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signalNumber));
    const std::string program = ProgramFile().string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setpgid(0, 0);
      ::signal(signalNumber, SIG_DFL);
      if (::chdir(dir_.Path().c_str()) != 0) ::_exit(127);
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
        ::unsetenv(name);
      ::execl(program.c_str(), program.c_str(), "-Mode", "Merge", "-Input", "list.txt", "-Output", "out.pdf",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The signal comes once the output is being written.
    int polls = 0;
    for (; polls < 12000 && !WritesNewFileIn(pid, dir_.Path()); ++polls)
      ::usleep(5000);
    ASSERT_TRUE(WritesNewFileIn(pid, dir_.Path())) << "the join never began to write";
    ::kill(pid, signalNumber);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    EXPECT_EQ(entries(), before);
  }
}

// A child running the program in the folder without a display, with its standard error in stderr.txt;
// `limit` > 0 caps the size of every file it writes (a full disk: writes past it fail).
pid_t StartTallowin(const fs::path& folder, const std::vector<std::string>& args, rlim_t limit = 0) {
  std::vector<std::string> words;
  std::vector<char*> argv = ProgramArgv(words, args);
  const std::string errors = (folder / "stderr.txt").string();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  ::signal(SIGTERM, SIG_DFL);
  if (limit > 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit cap { limit, limit };
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
    ::unsetenv(name);
  const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (::chdir(folder.c_str()) != 0 || err < 0 || ::dup2(err, 2) < 0) ::_exit(127);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// The bytes the process has written so far (its I/O counter); -1 once it cannot be read.
int64_t BytesWrittenBy(pid_t pid) {
  return IoCounter(std::to_string(pid), "wchar");
}

// The joins of the tests below, with either engine: many short documents into out.pdf.
class ProgramJoinTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
    KV_REQUIRE_PROGRAMS("qpdf");
    std::string lines;
    for (int i = 0; i < 240; ++i)
      lines += i % 2 ? "first.pdf\n" : "second.pdf\n";
    WriteBytes(dir_ / "list.txt", lines);
    pages_ = 120 * PdfPages(dir_ / "first.pdf") + 120 * PdfPages(dir_ / "second.pdf");
  }
  // out.pdf is the old file or the whole join; what else the folder holds: the inputs, the list, the
  // program's standard error and at most the old file beside the output, waiting for the trash.
  void ExpectOldOrWholeOutput() {
    const fs::path out = dir_ / "out.pdf";
    ASSERT_TRUE(fs::exists(out)) << "the output's name is empty";
    if (ReadFileText(out) != kOld) {
      EXPECT_EQ(RunProgram({"qpdf", "--check", out.string()}), 0);
      EXPECT_EQ(PdfPages(out), pages_);
    }
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name == "first.pdf" || name == "second.pdf" || name == "list.txt" || name == "out.pdf" ||
          name == "stderr.txt" || name == "home")
        continue;
      EXPECT_TRUE(name.starts_with(".out.pdf.") && ReadFileText(entry.path()) == kOld) << name << " left";
      fs::remove(entry.path());
    }
  }
  const std::vector<std::string> args_{"-Input", "list.txt", "-Output", "out.pdf"};
  const std::string kOld = "old output";
  int pages_ = 0;
};

// A join over an existing output ended at points counted by the bytes it has written (the output is
// about `size` of them; the processor writes it once, beside the output, and renames it): whenever
// it ends, by SIGKILL or SIGTERM, the output's name holds the old file or the whole new one.
TEST_F(ProgramJoinTest, EndedAtAnyPointTheOutputIsOldOrWhole) {
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    ChooseEngine(engine);
    WriteBytes(dir_ / "out.pdf", kOld);
    std::string errors;
    ASSERT_EQ(RunTallowin(dir_.Path(), args_, errors), 0) << errors;
    const int64_t size = int64_t(fs::file_size(dir_ / "out.pdf"));
    int killed = 0;  // runs the signal ended
    for (const auto& [eighths, signalNumber] : std::vector<std::pair<int, int>>{{1, SIGKILL},
                                                                                {4, SIGKILL},
                                                                                {7, SIGKILL},
                                                                                {8, SIGKILL},
                                                                                {9, SIGKILL},
                                                                                {12, SIGKILL},
                                                                                {15, SIGKILL},
                                                                                {16, SIGKILL},
                                                                                {17, SIGKILL},
                                                                                {8, SIGTERM}}) {
      SCOPED_TRACE(IntToStr(eighths) + "/8 of the output written, " + strsignal(signalNumber));
      WriteBytes(dir_ / "out.pdf", kOld);
      const pid_t pid = StartTallowin(dir_.Path(), args_);
      ASSERT_GT(pid, 0);
      // Polled until the child has written so much, or has ended.
      const int64_t point = size * eighths / 8;
      int status = 0;
      bool ended = false;
      WaitUntil(
          [&] {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            return ended || BytesWrittenBy(pid) >= point;
          },
          1);
      if (!ended) {
        ::kill(pid, signalNumber);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ended = WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
        killed += ended ? 1 : 0;
      }
      ExpectOldOrWholeOutput();
      fs::remove_all(home_.Data() / "Trash");
    }
    // The points within the run were reached before it ended.
    EXPECT_GE(killed, 3);
  }
}

// On a disk without hard links, unnamed files or renames that refuse a taken name (FAT and exFAT through
// FUSE, stood in for by a shim loaded into the program), a join to a new name is written, and one over
// an existing output replaces it, the old file copied into the trash, with either engine; nothing else
// is left beside the output.
TEST_F(ProgramJoinTest, ADiskWithoutHardLinksTakesNewAndReplacedOutputs) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::vector<std::string> shim{
      "LD_PRELOAD=" KV_NO_HARD_LINKS_SHIM,
      std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    ChooseEngine(engine);
    fs::remove(dir_ / "out.pdf");
    fs::remove_all(home_.Data() / "Trash");
    std::string errors;
    EXPECT_EQ(RunTallowin(dir_.Path(), args_, errors, shim), 0) << errors;
    EXPECT_EQ(PdfPages(dir_ / "out.pdf"), pages_);
    WriteBytes(dir_ / "out.pdf", kOld);
    EXPECT_EQ(RunTallowin(dir_.Path(), args_, errors, shim), 0) << errors;
    EXPECT_EQ(PdfPages(dir_ / "out.pdf"), pages_);
    EXPECT_EQ(ReadFileText(home_.Data() / "Trash/files/out.pdf"), kOld);
    ExpectOldOrWholeOutput();
  }
}

// A join that runs out of room (every file it writes is capped below the size of the output) fails with
// a non-zero status and leaves the existing output as it was, with either engine, which says so as the
// other does, in the run's language: the output with the system's cause, and that it was not written.
TEST_F(ProgramJoinTest, ARunOutOfRoomKeepsTheOldOutput) {
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    ChooseEngine(engine);
    fs::remove(dir_ / "out.pdf");
    std::string errors;
    ASSERT_EQ(RunTallowin(dir_.Path(), args_, errors), 0) << errors;
    const rlim_t cap = rlim_t(fs::file_size(dir_ / "out.pdf") / 2);
    WriteBytes(dir_ / "out.pdf", kOld);
    std::vector<std::string> german{"-SETLANG", "1031"};
    german.insert(german.end(), args_.begin(), args_.end());
    const pid_t pid = StartTallowin(dir_.Path(), german, cap);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    const std::string said = ReadFileText(dir_ / "stderr.txt");
    EXPECT_NE(said.find("Datei \"out.pdf\" kann nicht geschrieben werden. Die Datei ist zu groß"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(FormatMessageText(kOutputNotWritten, {"out.pdf"})), std::string::npos) << said;
    EXPECT_EQ(ReadFileText(dir_ / "out.pdf"), kOld);
    EXPECT_FALSE(fs::exists(home_.Data() / "Trash" / "files" / "out.pdf"));
    ExpectOldOrWholeOutput();
  }
}

TEST(ExamplesTest, ExamplePdfsAreValid) {
  KV_REQUIRE_PROGRAMS("qpdf");
  for (const char* name : {"first.pdf", "second.pdf"})
    EXPECT_EQ(RunProgram({"qpdf", "--check", (ExamplesDir() / name).string()}), 0) << name;
  EXPECT_EQ(PdfPages(ExamplesDir() / "second.pdf"), 2);
}

}  // namespace
