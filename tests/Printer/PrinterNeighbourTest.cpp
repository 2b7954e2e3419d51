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

}  // namespace
