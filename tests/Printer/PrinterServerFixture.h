// The printer server program on a private bus of the test process, for the tests that drive it: the
// fixture that configures it, and what the tests look for of its processes and folders.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/TempFileManager.h"
#include "Platform/Process.h"
#include "printer/BriscoMonitor.h"
#include "printer/DBusPrinterServer.h"
#include "printer/Protocol.h"
#include "support/TestSupport.h"

// Each test process gets its own config folder and, with no session bus in its environment, its
// own private bus, on which the client starts the server program. The server keeps the config
// folder it started with, so the folder lives as long as the process.
class PrinterServer : public ::testing::Test {
 protected:
  TScratchDir dir;

  static const std::filesystem::path& ConfigDir() {
    static TProcessScratchDir config;
    return config.Path();
  }

  void SetUp() override {
    KV_REQUIRE_PROGRAMS("dbus-daemon");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_CONFIG_HOME", ConfigDir().c_str(), 1);
    // The log of the server the client starts (its standard error).
    setenv("XDG_STATE_HOME", (ConfigDir() / "state").c_str(), 1);
    setenv(vendrel::kServerProgramEnv, KV_PRINTER_SERVER, 1);
    std::filesystem::create_directories(ConfigDir() / "Korvalen");
    // The server started from here keeps its job folders below this process's own temp folder.
    std::filesystem::create_directories(ConfigDir() / "tmp");
    setenv("TMPDIR", (ConfigDir() / "tmp").c_str(), 1);
  }

  // What the server the client started wrote to its log.
  static std::string ServerLog() {
    std::ifstream in(ConfigDir() / "state" / "Korvalen" / "vendrel-printer.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void Configure(const std::string& text) {
    std::ofstream(ConfigDir() / "Korvalen" / vendrel::kServerConfigName) << text;
  }

  // The office helper replaced by tests/Printer/fake_office.py with this behaviour (a JSON object).
  void ConfigureFakeOffice(const std::string& behaviour, const std::string& more = "") {
    std::ofstream(dir / "behaviour.json") << behaviour;
    Configure("versions = 7.0.3\noffice_helper = " KV_PRINTER_TEST_DIR "/fake_office.py\nsoffice = " +
              (dir / "behaviour.json").string() + "\n" + more);
  }

  std::filesystem::path SmallPdf() {
    WriteBytes(dir / "small.pdf",
               "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count "
               "1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
               "trailer<</Root 1 0 R>>\n%%EOF\n");
    return dir / "small.pdf";
  }

  std::unique_ptr<TBriscoMonitor> Client(std::vector<std::string>* statuses,
                                         std::vector<std::string>* errors) {
    auto client = std::make_unique<TBriscoMonitor>();
    client->OnStatus = [statuses](TBriscoMonitor&, const std::string& text) {
      if (statuses) statuses->push_back(text);
    };
    client->OnError = [errors](TBriscoMonitor&, const std::string& text) {
      if (errors) errors->push_back(text);
    };
    return client;
  }
};

// The process that owns the printer's name on its bus; 0 when the bus says none does, -1 when the bus
// could not be asked or gave no answer (so that a wait for the server to be gone goes on).
inline int PrinterServerPid() {
  GDBusConnection* conn = PrinterBusConnection();
  if (!conn) return -1;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", vendrel::kBusName), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kHangGuardMs, nullptr, &error);
  g_object_unref(conn);
  if (!reply) {
    const bool noOwner = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    g_clear_error(&error);
    return noOwner ? 0 : -1;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return int(pid);
}

// Whether some process's command line holds the text.
inline bool AnyProcessMentions(const std::string& text) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (line.find(text) != std::string::npos && entry.path().filename() != std::to_string(getpid()))
      return true;
  }
  return false;
}

// The job and office folders of the printer server below a temp folder.
inline std::vector<std::filesystem::path> PrivateFolders(const std::filesystem::path& temp) {
  std::vector<std::filesystem::path> found;
  for (const std::filesystem::path& entry : EntriesBelow(temp)) {
    const std::string name = entry.filename().string();
    if (name.starts_with("vendrel-job-") || name.starts_with("vendrel-office-")) found.push_back(entry);
  }
  return found;
}

// Submits the document as a user's print job from a program of its own (`vendrel-printer --submit`) on
// the printer's bus: its process id (to be reaped by the caller), 0 when it could not be started.
inline GPid SubmitFromOwnProgram(const std::filesystem::path& document) {
  const std::vector<std::string> args = {"env", "DBUS_SESSION_BUS_ADDRESS=" + PrinterBusAddress(),
                                         KV_PRINTER_SERVER, "--submit", document.string()};
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &pid, nullptr))
    return 0;
  return pid;
}

// Runs `sh -c LINE sh ARGS...` in a process group of its own, its standard output and error in `said`,
// until it ends or `polls` rounds of 100 ms have passed (a hang guard: a process that ends returns at
// once). Its exit status, or -1 when it was still running, whereupon it is killed with its group.
inline int ShellEndsWithin(int polls, const std::string& line, const std::vector<std::string>& args,
                           std::string& said, const std::filesystem::path& output) {
  std::vector<std::string> words = {"/bin/sh", "-c", line + " >\"$0\" 2>&1", output.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async(
          nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, [](gpointer) { setpgid(0, 0); }, nullptr,
          &pid, nullptr))
    return -2;
  int status = 0;
  bool ended = false;
  for (int n = 0; n <= polls && !(ended = waitpid(pid, &status, WNOHANG) == pid); ++n)
    usleep(100000);
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  said = ReadFileText(output);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends the server of this process's bus, if one runs, and waits until the bus knows.
inline void EndServerOfTheBus() {
  if (const int server = PrinterServerPid(); server > 0) kill(server, SIGKILL);
  ASSERT_TRUE(WaitUntil([] { return PrinterServerPid() == 0; }));
}

// Whether the process runs the program file.
inline bool RunsProgramFile(int pid, const std::filesystem::path& program) {
  struct stat running {
  }, file{};
  return pid > 0 && stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) == 0 &&
         stat(program.c_str(), &file) == 0 && file.st_ino == running.st_ino && file.st_dev == running.st_dev;
}

// Once the fake office wrote its process ids (tests/Printer/fake_office.py, "pids"), kills the server
// they name and the office's stand-in, which would outlive its helper; the file goes.
inline void KillServerOnceHeld(const std::filesystem::path& pids) {
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(pids); }));
  std::ifstream in(pids);
  int helper = 0, office = 0, server = 0;
  in >> helper >> office >> server;
  for (const int pid : {server, office})
    if (pid > 0) kill(pid, SIGKILL);
  std::filesystem::remove(pids);
}
