// The printer as a neighbour of the programs and users beside it: a server started on demand holds
// nothing of the program that started it, a printed copy gives nobody more access than its document, a
// private folder that another user took is a refusal, long names and a server that ends in the middle of
// a job are said in the run's words, and a server of a removed or replaced install ends once its jobs
// are done.
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "Common/SystemErrorText.h"
#include "Common/TempFileManager.h"
#include "Common/TextEncoding.h"
#include "Printer/PrinterServerFixture.h"
#include "printer/DBusPrinterServer.h"
#include "printer/PrinterConversion.h"

namespace fs = std::filesystem;

namespace {

// `vendrel-printer --submit DOCUMENT` on this process's bus with more of the environment (NAME=VALUE):
// its exit status and what it said on both its outputs.
std::pair<int, std::string> SubmitOnThisBus(const fs::path& document,
                                            std::vector<std::string> environment = {}) {
  std::vector<std::string> command = {"env", "DBUS_SESSION_BUS_ADDRESS=" + PrinterBusAddress()};
  command.insert(command.end(), environment.begin(), environment.end());
  command.insert(command.end(),
                 {"/bin/sh", "-c", "exec \"$0\" --submit \"$1\" 2>&1", KV_PRINTER_SERVER, document.string()});
  std::string said;
  const int status = RunProgram(command, &said);
  return {status, said};
}

class PrinterNeighbour : public PrinterServer {
 protected:
  // The fake office, printing into dir/out.
  void PrintIntoOut(const std::string& behaviour = "", const std::string& more = "") {
    ConfigureFakeOffice(
        "{\"pdf\": \"" + SmallPdf().string() + "\"" + behaviour + "}",
        "output_folder_mode = folder\noutput_folder = " + (dir / "out").string() + "\n" + more);
  }
};

// A server started by `--submit` (and so by any client) is a daemon of its own: the caller's $(...) ends
// with the caller, and the server keeps nothing of it - not its output, not its folder, not its session.
// What it says goes to its log.
TEST_F(PrinterNeighbour, AServerStartedOnDemandHoldsNothingOfItsCaller) {
  PrintIntoOut();
  EndServerOfTheBus();
  fs::create_directories(dir / "caller");
  WriteBytes(dir / "caller" / "a.txt", "a");
  std::string said;
  EXPECT_EQ(ShellEndsWithin(
                600,
                "cd \"$1\" && out=$(env DBUS_SESSION_BUS_ADDRESS=\"$2\" \"$3\" --submit a.txt 2>&1); "
                "echo \"done $out\"",
                {(dir / "caller").string(), PrinterBusAddress(), KV_PRINTER_SERVER}, said, dir / "said.txt"),
            0);
  EXPECT_EQ(said, "done " + (dir / "out" / "a.pdf").string() + "\n");
  const int server = PrinterServerPid();
  ASSERT_GT(server, 0);
  const fs::path process = "/proc/" + std::to_string(server);
  EXPECT_EQ(fs::read_symlink(process / "cwd"), "/");
  EXPECT_EQ(fs::read_symlink(process / "fd/0"), "/dev/null");
  EXPECT_EQ(fs::read_symlink(process / "fd/1"), "/dev/null");
  EXPECT_TRUE(
      fs::equivalent(fs::read_symlink(process / "fd/2"), ConfigDir() / "state/Korvalen/vendrel-printer.log"));
  EXPECT_EQ(getsid(server), server);
  EXPECT_NE(getsid(server), getsid(0));
  const auto [status, missing] = SubmitOnThisBus(dir / "caller" / "missing.txt");
  EXPECT_EQ(status, 1);
  EXPECT_NE(ServerLog().find((dir / "caller" / "missing.txt").string() + "): the document cannot be opened"),
            std::string::npos)
      << ServerLog();
}

// The printed copy of a document gives nobody access that the document does not: its permission bits are
// at most the document's (and the umask's), also where it replaces a file that gave more.
TEST_F(PrinterNeighbour, APrintedCopyGivesNoMoreAccessThanItsDocument) {
  PrintIntoOut();
  const mode_t umaskNow = umask(022);
  umask(umaskNow);
  const auto modeOf = [](const fs::path& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
  };
  for (const int mode : {0600, 0640, 0444, 0666}) {
    SCOPED_TRACE(mode);
    const fs::path document = dir / ("secret-" + std::to_string(mode) + ".txt");
    WriteBytes(document, "secret");
    chmod(document.c_str(), mode_t(mode));
    const auto [status, said] = SubmitOnThisBus(document);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(modeOf(said.substr(0, said.size() - 1)), int(mode & 0666 & ~umaskNow));
  }
  WriteBytes(dir / "secret.txt", "secret");
  chmod((dir / "secret.txt").c_str(), 0600);
  WriteBytes(dir / "open.pdf", "an open file");
  chmod((dir / "open.pdf").c_str(), 0644);
  auto client = Client(nullptr, nullptr);
  ASSERT_TRUE(client->PrintOut((dir / "secret.txt").string(), (dir / "open.pdf").string()))
      << client->LastError();
  EXPECT_EQ(modeOf(dir / "open.pdf"), 0600);
}

// Where the user's private temp folder cannot be had - a link, a file, or another user's folder at its
// name - the job is refused with the folder and the cause, and nothing goes to the folder all users
// share, or to where a link leads.
TEST_F(PrinterNeighbour, APrivateFolderTakenByAnotherIsARefusalThatSaysWhy) {
  PrintIntoOut();
  WriteBytes(dir / "letter.txt", "letter");
  fs::create_directories(dir / "own-config" / "Korvalen");
  fs::copy_file(ConfigDir() / "Korvalen" / vendrel::kServerConfigName,
                dir / "own-config" / "Korvalen" / vendrel::kServerConfigName);
  const fs::path shared = dir / "shared-tmp", taken = shared / PrivateTempFolderName();
  fs::create_directories(dir / "elsewhere");
  struct TCase {
    const char* name;
    std::function<void()> take;
    const char* cause;
  };
  const std::vector<TCase> cases{
      {"link", [&] { fs::create_symlink(dir / "elsewhere", taken); },
       "an seiner Stelle steht ein symbolischer Link"},
      {"file", [&] { WriteBytes(taken, "another user's"); }, "an seiner Stelle steht eine Datei"},
      {"another user's folder",
       [&] {
         fs::create_directory(taken);
         if (chown(taken.c_str(), 65534, 65534) != 0) fs::remove(taken);
       },
       "er gehört einem anderen Benutzer"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(shared);
    fs::create_directories(shared);
    c.take();
    if (!fs::exists(fs::symlink_status(taken))) continue;  // only root gives a folder to another user
    std::string said;
    const int status = RunProgram(
        {"env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_RUNTIME_DIR", "LANGUAGE=de",
         "TMPDIR=" + shared.string(), "XDG_CONFIG_HOME=" + (dir / "own-config").string(), "/bin/sh", "-c",
         "exec \"$0\" --submit \"$1\" 2>&1", KV_PRINTER_SERVER, (dir / "letter.txt").string()},
        &said);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "vendrel-printer: " + (dir / "letter.txt").string() +
                        ": kein privater Ordner für Druckaufträge \"" + taken.string() + "\": " + c.cause +
                        "\n");
    EXPECT_EQ(EntriesBelow(dir / "elsewhere"), std::vector<fs::path>{});
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(shared))
      left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{taken});
    EXPECT_FALSE(fs::exists(dir / "out" / "letter.pdf"));
  }
}

// A join's conversions are refused in the same way, naming the folder and the system's cause in the run's
// language, where the temp folder is missing or the private folder was taken.
TEST_F(PrinterNeighbour, AJoinsConversionFolderThatCannotBeHadIsNamedWithItsCause) {
  WriteBytes(dir / "not-a-folder", "a file");
  const fs::path missing = dir / "not-a-folder" / "tmp";
  const std::string before = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  const auto conversionError = [&](const fs::path& temp) {
    setenv("TMPDIR", temp.c_str(), 1);
    TPrinterConversionFolder folder;
    std::string error;
    EXPECT_TRUE(folder.Convert((dir / "any.docx").string(), std::nullopt, error).empty());
    setenv("TMPDIR", before.c_str(), 1);
    return error;
  };
  EXPECT_EQ(conversionError(missing), "kein privater Ordner für konvertierte Dokumente \"" +
                                          (missing / PrivateTempFolderName()).string() +
                                          "\": " + SystemErrorText(ENOTDIR));
  fs::create_directories(dir / "shared-tmp");
  fs::create_symlink(dir.Path(), dir / "shared-tmp" / PrivateTempFolderName());
  EXPECT_EQ(conversionError(dir / "shared-tmp"), "kein privater Ordner für konvertierte Dokumente \"" +
                                                     (dir / "shared-tmp" / PrivateTempFolderName()).string() +
                                                     "\": an seiner Stelle steht ein symbolischer Link");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "shared-tmp"), fs::directory_iterator()), 1);
}

// A name too long for the folder with the number of a second print is shortened so that "<stem> (1).pdf"
// fits (never inside a character), and so is one too long already for its ".pdf".
TEST_F(PrinterNeighbour, LongNamesAreShortenedToFitTheirNumber) {
  PrintIntoOut();
  fs::create_directories(dir / "long");
  struct TCase {
    std::string stem, extension;
    std::vector<std::string> printed;
  };
  std::string umlauts;
  for (int i = 0; i < 125; ++i)
    umlauts += "\xC3\xA4";
  const std::vector<TCase> cases{
      {std::string(251, 'x'), ".txt", {std::string(251, 'x') + ".pdf", std::string(247, 'x') + " (1).pdf"}},
      {std::string(253, 'y'), ".t", {std::string(251, 'y') + ".pdf", std::string(247, 'y') + " (1).pdf"}},
      {umlauts + "z", ".txt", {umlauts + "z.pdf", umlauts.substr(0, 246) + " (1).pdf"}},
  };
  for (const TCase& c : cases) {
    const fs::path document = dir / "long" / (c.stem + c.extension);
    WriteBytes(document, "long");
    for (const std::string& name : c.printed) {
      const auto [status, said] = SubmitOnThisBus(document);
      EXPECT_EQ(status, 0) << said;
      EXPECT_EQ(said, (dir / "out" / name).string() + "\n");
      EXPECT_TRUE(IsValidUtf8(said));
    }
  }
}

// A server that ends in the middle of a job (killed) is said so in the run's words: by the submit command
// and by a program's print-out, which names the document.
TEST_F(PrinterNeighbour, AServerEndedMidJobIsSaidInTheRunsWords) {
  const fs::path pids = dir / "pids";
  PrintIntoOut(", \"gate\": \"" + (dir / "never").string() + "\", \"pids\": \"" + pids.string() + "\"");
  EndServerOfTheBus();
  WriteBytes(dir / "held.txt", "held");
  std::thread killer([&] { KillServerOnceHeld(pids); });
  const auto [status, said] = SubmitOnThisBus(dir / "held.txt", {"LANGUAGE=de"});
  killer.join();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(said, "vendrel-printer: " + (dir / "held.txt").string() +
                      ": der Druckerserver endete, bevor der Auftrag fertig war\n");

  ASSERT_TRUE(WaitUntil([] { return PrinterServerPid() == 0; }));
  std::thread again([&] { KillServerOnceHeld(pids); });
  auto client = Client(nullptr, nullptr);
  EXPECT_FALSE(client->PrintOut((dir / "held.txt").string(), (dir / "held.pdf").string()));
  again.join();
  EXPECT_EQ(
      client->LastError(),
      "Prozess nicht mehr verfügbar beim Drucken; Datei: 'held.txt' (der Druckerserver endete, bevor der "
      "Auftrag fertig war)");
}

// A copy of the server program, as another install (or an older version) of it.
fs::path OtherInstall(const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(KV_PRINTER_SERVER, folder / vendrel::kServerProgram, fs::copy_options::overwrite_existing);
  return folder / vendrel::kServerProgram;
}

// A server whose program file is removed or replaced (an uninstall, an upgrade) finishes the jobs it
// runs, takes no new one and ends; the next client starts the program installed now.
TEST_F(PrinterNeighbour, AServerWhoseProgramWentEndsOnceItsJobsAreDone) {
  const fs::path gate = dir / "gate", record = dir / "requests.txt";
  PrintIntoOut(", \"gate\": \"" + gate.string() + "\", \"record\": \"" + record.string() + "\"");
  WriteBytes(dir / "letter.txt", "letter");
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    EndServerOfTheBus();
    fs::remove(gate);
    fs::remove(record);
    const fs::path old = OtherInstall(dir / "old" / "bin");
    setenv(vendrel::kServerProgramEnv, old.c_str(), 1);
    std::atomic<bool> printed = false;
    std::string error;
    std::thread job([&] {
      auto client = Client(nullptr, nullptr);
      printed = client->PrintOut((dir / "letter.txt").string(), (dir / "letter.pdf").string());
      error = client->LastError();
    });
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(record); }));  // the job is with the office
    const int server = PrinterServerPid();
    EXPECT_TRUE(RunsProgramFile(server, old));
    if (replaced) {
      WriteBytes(dir / "old" / "new", "the next version");
      fs::rename(dir / "old" / "new", old);
    } else {
      fs::remove(old);
    }
    setenv(vendrel::kServerProgramEnv, KV_PRINTER_SERVER, 1);
    WriteBytes(gate, "open");
    job.join();
    EXPECT_TRUE(printed) << error;
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(server); }));
  }
  auto client = Client(nullptr, nullptr);
  EXPECT_TRUE(client->PrintOut((dir / "letter.txt").string(), (dir / "letter.pdf").string()))
      << client->LastError();
  EXPECT_TRUE(RunsProgramFile(PrinterServerPid(), KV_PRINTER_SERVER));
}

// A client that meets a server of another program file than its own (another install, an older version)
// has it end once its jobs are done and starts its own: a program's print-out and the submit command.
TEST_F(PrinterNeighbour, AClientMeetingAServerOfAnotherProgramStartsItsOwn) {
  PrintIntoOut();
  WriteBytes(dir / "letter.txt", "letter");
  for (const bool submit : {false, true}) {
    SCOPED_TRACE(submit ? "submit" : "print-out");
    EndServerOfTheBus();
    const fs::path other = OtherInstall(dir / "other" / "bin");
    setenv(vendrel::kServerProgramEnv, other.c_str(), 1);
    {
      auto starter = Client(nullptr, nullptr);
      starter->SetActive(true);
      ASSERT_TRUE(starter->Active());
    }
    const int old = PrinterServerPid();
    ASSERT_TRUE(RunsProgramFile(old, other));
    setenv(vendrel::kServerProgramEnv, KV_PRINTER_SERVER, 1);
    if (submit) {
      const auto [status, said] = SubmitOnThisBus(dir / "letter.txt");
      EXPECT_EQ(status, 0) << said;
    } else {
      auto client = Client(nullptr, nullptr);
      EXPECT_TRUE(client->PrintOut((dir / "letter.txt").string(), (dir / "letter.pdf").string()))
          << client->LastError();
    }
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(old); }));
    EXPECT_TRUE(RunsProgramFile(PrinterServerPid(), KV_PRINTER_SERVER));
  }
}

}  // namespace
