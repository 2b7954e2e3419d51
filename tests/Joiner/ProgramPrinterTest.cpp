// The printer as the joining program's batch meets it when a list holds an office document: the server the
// run starts holds nothing of the run (a shell's $(...) around the run ends with it), a private temp
// folder that cannot be had is named with its cause in the run's language, a server that ends in the
// middle of the conversion is said so, and a server of another program file is replaced by the run's own.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Common/TempFileManager.h"
#include "JoinerTestSupport.h"
#include "Printer/PrinterServerFixture.h"
#include "printer/BriscoMonitor.h"
#include "printer/Protocol.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The joining program, beside the printer server it starts: <build>/bin, the test program in <build>/tests.
fs::path TallowinBeside() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "Tallowin";
}

class ProgramPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(TallowinBeside())) KV_SKIP_MISSING() << "Tallowin built beside the tests";
    KV_REQUIRE_PROGRAMS("dbus-daemon");
    for (const char* name : {"first.pdf", "second.pdf"})
      fs::copy_file(ExamplesDir() / name, dir_ / name);
    unsetenv("XDG_STATE_HOME");
    unsetenv(vendrel::kServerProgramEnv);
    WriteBytes(dir_ / "letter.docx", "x");
    WriteBytes(dir_ / "list.txt", "first.pdf\nletter.docx\n");
  }

  // The printer's office replaced by the test's fake one, printing every document as second.pdf, with
  // more members of its behaviour (tests/Printer/fake_office.py).
  void FakeOffice(const std::string& more = "") {
    WriteBytes(dir_ / "behaviour.json", "{\"pdf\": \"" + (dir_ / "second.pdf").string() + "\"" + more + "}");
    fs::create_directories(home_.Config() / "Korvalen");
    WriteBytes(home_.Config() / "Korvalen" / vendrel::kServerConfigName,
               "versions = 7.0.3\noffice_helper = " KV_PRINTER_TEST_DIR "/fake_office.py\nsoffice = " +
                   (dir_ / "behaviour.json").string() + "\n");
  }

  // A batch join of list.txt into out.pdf in English, on the bus given (none: a bus of its own), with more
  // of the environment (NAME=VALUE): its exit status and what it said.
  std::pair<int, std::string> Join(const std::string& bus, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> command = {
        "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS"};
    if (!bus.empty()) command.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), {"/bin/sh", "-c",
                                   "cd \"$1\" && exec \"$0\" -SETLANG 1033 -Mode Merge -Input "
                                   "list.txt -Output out.pdf 2>&1",
                                   TallowinBeside().string(), dir_.Path().string()});
    std::string said;
    const int status = RunProgram(command, &said);
    return {status, said};
  }

  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
};

// A run that starts the printer on the session bus, captured by a shell's $(...), ends with the run:
// the server holds nothing of it, neither its output nor its folder nor its session.
TEST_F(ProgramPrinter, ACapturedRunWithAnOfficeDocumentEndsWithTheRun) {
  FakeOffice();
  EndServerOfTheBus();
  std::string said;
  EXPECT_EQ(
      ShellEndsWithin(600,
                      "cd \"$1\" && out=$(env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=\"$2\" "
                      "\"$3\" -Mode Merge -Input list.txt -Output out.pdf 2>&1); echo \"done $?\"",
                      {dir_.Path().string(), PrinterBusAddress(), TallowinBeside().string()}, said,
                      dir_ / "said.txt"),
      0);
  EXPECT_EQ(said, "done 0\n");
  EXPECT_EQ(PdfinfoPageCount(dir_ / "out.pdf"),
            PdfinfoPageCount(dir_ / "first.pdf") + PdfinfoPageCount(dir_ / "second.pdf"));
  const int server = PrinterServerPid();
  ASSERT_GT(server, 0);
  const fs::path process = "/proc/" + std::to_string(server);
  EXPECT_EQ(fs::read_symlink(process / "cwd"), "/");
  EXPECT_EQ(fs::read_symlink(process / "fd/1"), "/dev/null");
  EXPECT_TRUE(fs::equivalent(fs::read_symlink(process / "fd/2"),
                             home_.Home() / ".local/state/Korvalen/vendrel-printer.log"));
  EXPECT_EQ(getsid(server), server);
  EndServerOfTheBus();
}

// A temp folder that is missing, or a private folder that a link took, is named with its cause in the
// run's language, and the document is not joined.
TEST_F(ProgramPrinter, APrivateFolderThatCannotBeHadIsNamedWithItsCause) {
  FakeOffice();
  WriteBytes(dir_ / "a-file", "a file");
  fs::create_directories(dir_ / "shared");
  fs::create_symlink(dir_ / "home", dir_ / "shared" / PrivateTempFolderName());
  for (const auto& [temp, cause] : std::vector<std::pair<fs::path, std::string>>{
           {dir_ / "a-file" / "tmp", "Not a directory"},
           {dir_ / "shared", "a symbolic link stands in its place"}}) {
    SCOPED_TRACE(temp);
    const auto [status, said] = Join("", {"TMPDIR=" + temp.string()});
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("no private folder for converted documents \"" +
                        (temp / PrivateTempFolderName()).string() + "\": " + cause),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("letter.docx"), std::string::npos) << said;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "shared"), fs::directory_iterator()), 1);
}

// A server that ends in the middle of the conversion (killed) is said so in the run's words.
TEST_F(ProgramPrinter, AServerEndedMidConversionIsSaidSo) {
  const fs::path pids = dir_ / "pids";
  FakeOffice(", \"gate\": \"" + (dir_ / "never").string() + "\", \"pids\": \"" + pids.string() + "\"");
  std::thread killer([&] { KillServerOnceHeld(pids); });
  const auto [status, said] = Join("");
  killer.join();
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(
      said.find("The process is no longer available while printing; File: 'letter.docx' (the printer server "
                "ended before the job was done)"),
      std::string::npos)
      << said;
}

// A run that meets a server of another program file on the session bus (another install, an older
// version) has it end and converts with its own.
TEST_F(ProgramPrinter, ARunMeetingAServerOfAnotherProgramUsesItsOwn) {
  FakeOffice();
  EndServerOfTheBus();
  fs::create_directories(dir_ / "other");
  fs::copy_file(TallowinBeside().parent_path() / vendrel::kServerProgram,
                dir_ / "other" / vendrel::kServerProgram);
  setenv(vendrel::kServerProgramEnv, (dir_ / "other" / vendrel::kServerProgram).c_str(), 1);
  {
    TBriscoMonitor starter;
    starter.SetActive(true);
    ASSERT_TRUE(starter.Active());
  }
  unsetenv(vendrel::kServerProgramEnv);
  const int other = PrinterServerPid();
  ASSERT_TRUE(RunsProgramFile(other, dir_ / "other" / vendrel::kServerProgram));
  const auto [status, said] = Join(PrinterBusAddress());
  EXPECT_EQ(status, 0) << said;
  EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(other); }));
  EXPECT_TRUE(RunsProgramFile(PrinterServerPid(), TallowinBeside().parent_path() / vendrel::kServerProgram));
  EndServerOfTheBus();
}

}  // namespace
