// The program a user starts, where the machine's limits bite: a limit on tasks that lets no thread
// start, memory that runs out, few open files, a limit on the size of a file, an output folder removed
// while the run goes on, the terminal's signals, and a run in another PID namespace that shares the
// temporary folder. Each run ends saying what it did and what it did not write, never by an abort, and
// leaves nothing behind.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Common/TempFileManager.h"
#include "JoinerTestSupport.h"
#include "apps/joiner/Engines/JoinEngine.h"
#include "apps/joiner/Settings/TallowinConfig.h"
#include "printer/Protocol.h"
#include "support/TestSupport.h"
#include "tests/support/PdfBuilder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path LimitsProgramFile() {
  // The test program lives in <build>/tests, the joining program in <build>/bin.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "Tallowin";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif

// What a run is started under, in its own process before the program starts (as `ulimit` in a shell).
struct TRunLimits {
  // At most so many tasks (threads), counted for a user of the run's own that nothing else runs as:
  // root's tasks are not limited.
  rlim_t Tasks = 0;
  rlim_t OpenFiles = 0;
  rlim_t FileSize = 0;
  bool IgnoreFileSize = false;             // SIGXFSZ ignored by whoever starts the program
  std::vector<std::string> Environment{};  // NAME=VALUE, added
  std::vector<std::string> Before{};       // a program the run is started through (unshare ...)
};

// A user id no process has: 2,000,000,000 and the test's process number.
uid_t OwnUser() {
  return uid_t(2000000000u + unsigned(::getpid()));
}

// Gives the folder and everything in it to the user, for a run as that user.
void GiveTo(const fs::path& folder, uid_t user) {
  ::lchown(folder.c_str(), user, gid_t(user));
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    ::lchown(entry.path().c_str(), user, gid_t(user));
}

// Starts the program in the folder without a display, its standard error into stderr.txt there.
pid_t StartLimited(const fs::path& folder, const std::vector<std::string>& args, const TRunLimits& limits) {
  std::vector<std::string> words = limits.Before;
  words.push_back(LimitsProgramFile().string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> settings;
  const auto given = [&limits](const std::string& name) {
    return std::any_of(limits.Environment.begin(), limits.Environment.end(),
                       [&name](const std::string& setting) { return setting.starts_with(name + "="); });
  };
  for (char** entry = environ; *entry; ++entry) {
    const std::string setting = *entry;
    const std::string name = setting.substr(0, setting.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "DBUS_SESSION_BUS_ADDRESS" &&
        name != vendrel::kServerProgramEnv && name != "ASAN_OPTIONS" && !given(name))
      settings.push_back(setting);
  }
  // A library preloaded (HeapLimit.cpp) comes before the sanitizer's; the leak check at the end takes a
  // thread of its own, which a limit on tasks may refuse.
  const char* asan = std::getenv("ASAN_OPTIONS");
  settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0" +
                     (limits.Tasks > 0 ? ":detect_leaks=0" : ""));
  settings.insert(settings.end(), limits.Environment.begin(), limits.Environment.end());
  std::vector<char*> argv, envp;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& setting : settings)
    envp.push_back(setting.data());
  envp.push_back(nullptr);
  const std::string errors = (folder / "stderr.txt").string();
  const uid_t user = OwnUser();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
    ::signal(signalNumber, SIG_DFL);
  if (limits.IgnoreFileSize) ::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit noCore { 0, 0 };
  ::setrlimit(RLIMIT_CORE, &noCore);
  const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (::chdir(folder.c_str()) != 0 || err < 0 || out < 0 || ::dup2(err, 2) < 0 || ::dup2(out, 1) < 0)
    ::_exit(127);
  for (const auto& [resource, value] :
       {std::pair{RLIMIT_NOFILE, limits.OpenFiles}, std::pair{RLIMIT_FSIZE, limits.FileSize}})
    if (value > 0) {
      const struct rlimit cap { value, value };
      if (::setrlimit(resource, &cap) != 0) ::_exit(127);
    }
  if (limits.Tasks > 0) {
    const struct rlimit cap { limits.Tasks, limits.Tasks };
    if (::setrlimit(RLIMIT_NPROC, &cap) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid_t(user)) != 0 ||
        ::setuid(user) != 0)
      ::_exit(127);
  }
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string Shown(int status) {
  if (WIFSIGNALED(status)) return std::string("ended by ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(WEXITSTATUS(status));
}

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(LimitsProgramFile()))
      KV_SKIP_MISSING() << "Tallowin is not built: " << LimitsProgramFile();
    if (!CreateNativeJoinEngine()) KV_SKIP_MISSING() << "the program has no engine built in";
    for (const char* name : {"first.pdf", "second.pdf"})
      fs::copy_file(ExamplesDir() / name, dir_ / name);
    firstPages_ = PdfinfoPageCount(dir_ / "first.pdf");
  }
  // The settings a run reads: the engine, and the fast web view.
  void Choose(TMergeEngine engine, bool linearize = false) {
    RegisterNewestProcessor();
    TTallowinConfiguration settings;
    settings.SetSecretStore(nullptr);
    settings.SetFileName(home_.Config() / "Korvalen" / "Sandrel" / "Tallowin.xml");
    settings.MergeOptions.Engine = engine;
    settings.MergeOptions.OutputOptions.Linearize = linearize;
    // These settings and no others: a save keeps what the file held where these equal the defaults.
    fs::remove(settings.FileName());
    settings.Save();
  }
  // The printer's office replaced by the test's fake one, which prints every document as second.pdf
  // once the file "release" is there, and notes each request in "requests".
  void UseWaitingOffice() {
    WriteBytes(dir_ / "behaviour.json", "{\"pdf\": \"" + (dir_ / "second.pdf").string() +
                                            "\", \"record\": \"" + (dir_ / "requests").string() +
                                            "\", \"gate\": \"" + (dir_ / "release").string() + "\"}");
    fs::create_directories(home_.Config() / "Korvalen");
    WriteBytes(home_.Config() / "Korvalen" / vendrel::kServerConfigName,
               "versions = 7.0.3\noffice_helper = " KV_PRINTER_TEST_DIR "/fake_office.py\nsoffice = " +
                   (dir_ / "behaviour.json").string() + "\n");
  }
  // Runs the program with the limits in English; its status (as waitpid gives it) and standard error.
  int Run(const std::vector<std::string>& args, const TRunLimits& limits, std::string& errors) {
    const int status = WaitFor(Start(args, limits));
    errors = ReadFileText(dir_ / "stderr.txt");
    return status;
  }
  pid_t Start(const std::vector<std::string>& args, const TRunLimits& limits) {
    std::vector<std::string> english{"-SETLANG", "1033"};
    english.insert(english.end(), args.begin(), args.end());
    return StartLimited(dir_.Path(), english, limits);
  }
  // What the runs left in the temporary folder: its entries, at any depth.
  std::vector<std::string> TemporaryLeftovers() {
    std::vector<std::string> names;
    for (const fs::path& entry : EntriesBelow(home_.Temp()))
      names.push_back(entry.lexically_relative(home_.Temp()).string());
    return names;
  }

  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
  int firstPages_ = 0;
  const std::string kOld = "old output";
};

// Where the system lets no further thread start (a limit on the user's tasks, a service's TasksMax, a
// container's pids limit), pictures are still decoded and packed, by fewer threads or by the join's own;
// a run that cannot start its worker is refused, saying why. Never an abort.
TEST_F(LimitsTest, ThreadsTheSystemRefusesMeanFewerWorkersOrARefusalThatSaysWhy) {
  if (::geteuid() != 0) KV_SKIP_MISSING() << "root (tasks counted for a user of the run's own)";
  KV_REQUIRE_PROGRAMS("convert");
  std::string list = "first.pdf\n";
  const int pictures = 6;
  for (int i = 0; i < pictures; ++i) {
    const std::string name = "picture" + std::to_string(i) + ".png";
    ASSERT_EQ(RunProgram({"convert", "-size", "900x700", "plasma:fractal", "-seed", std::to_string(i),
                          (dir_ / name).string()}),
              0);
    list += name + "\n";
  }
  WriteBytes(dir_ / "list.txt", list);
  const std::vector<std::string> args{"-Input", "list.txt", "-Output", "out.pdf"};
  for (const rlim_t tasks : {rlim_t(1), rlim_t(2), rlim_t(3), rlim_t(4)}) {
    SCOPED_TRACE("tasks " + std::to_string(tasks));
    WriteBytes(dir_ / "out.pdf", kOld);
    GiveTo(dir_.Path(), OwnUser());
    std::string errors;
    const int status = Run(args, TRunLimits{.Tasks = tasks}, errors);
    ASSERT_TRUE(WIFEXITED(status)) << Shown(status) << "\n" << errors;
    if (tasks == 1) {
      // Only the program's own thread: the join's worker cannot start.
      EXPECT_EQ(WEXITSTATUS(status), 1) << errors;
      EXPECT_NE(errors.find("No further thread can be started: Resource temporarily unavailable"),
                std::string::npos)
          << errors;
      EXPECT_EQ(ReadFileText(dir_ / "out.pdf"), kOld);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
      EXPECT_EQ(PdfinfoPageCount(dir_ / "out.pdf"), firstPages_ + pictures);
    }
    fs::remove_all(home_.Data() / "Trash");
  }
}

// Memory that runs out while a large book is read: both engines say so in the run's words, naming the
// book, and join the other documents. Never an abort, never the library's name of the error.
TEST_F(LimitsTest, MemoryThatRunsOutIsSaidWithTheDocument) {
  // The sanitizer's allocator ends a program whose memory runs out, and a limit of the address space
  // would not let it start: there memory runs out through the preloaded limit.
  if (!kAddressSanitized) GTEST_SKIP() << "memory is limited for the sanitized build (HeapLimit.cpp)";
  KV_REQUIRE_PROGRAMS("pdfinfo");
  WriteBytes(dir_ / "book.pdf", BuildPagesPdf(200000));
  WriteBytes(dir_ / "list.txt", "first.pdf\nbook.pdf\nsecond.pdf\n");
  const TRunLimits limits{.Environment = {"LD_PRELOAD=" KV_HEAP_LIMIT_SHIM, "KV_HEAP_LIMIT_MB=48"}};
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    Choose(engine);
    std::string errors;
    const int status = Run({"-Input", "list.txt", "-Output", "out.pdf"}, limits, errors);
    ASSERT_TRUE(WIFEXITED(status)) << Shown(status) << "\n" << errors;
    EXPECT_EQ(WEXITSTATUS(status), 1) << errors;
    EXPECT_NE(errors.find("Tallowin: out.pdf: Not enough memory to join \"book.pdf\"\n"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("bad_alloc"), std::string::npos) << errors;
    EXPECT_EQ(PdfinfoPageCount(dir_ / "out.pdf"), firstPages_ + PdfinfoPageCount(dir_ / "second.pdf"));
    EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
    fs::remove(dir_ / "out.pdf");
  }
}

// With few files allowed open (ulimit -n 16), both engines join a hundred documents: the processor
// keeps within the process's limit as the built-in engine does.
TEST_F(LimitsTest, FewOpenFilesStillJoinEveryDocument) {
  KV_REQUIRE_PROGRAMS("pdfinfo");
  const int documents = 100;
  std::string list;
  for (int i = 0; i < documents; ++i) {
    const std::string name = "document" + std::to_string(i) + ".pdf";
    fs::copy_file(dir_ / "first.pdf", dir_ / name);
    list += name + "\n";
  }
  WriteBytes(dir_ / "list.txt", list);
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    Choose(engine);
    std::string errors;
    const int status = Run({"-Input", "list.txt", "-Output", "out.pdf"}, TRunLimits{.OpenFiles = 16}, errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Shown(status) << "\n" << errors;
    EXPECT_EQ(PdfinfoPageCount(dir_ / "out.pdf"), documents * firstPages_);
    fs::remove(dir_ / "out.pdf");
  }
}

// A run that wrote nothing says so whatever else failed (here a document not found), with either engine:
// every file it writes is capped below the size of the join, so the old output stays.
TEST_F(LimitsTest, ARunThatWroteNothingSaysSoWhateverElseFailed) {
  WriteBytes(dir_ / "list.txt", "first.pdf\nmissing.pdf\nsecond.pdf\n");
  const std::vector<std::string> args{"-Input", "list.txt", "-Output", "out.pdf"};
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    Choose(engine);
    std::string errors;
    ASSERT_EQ(Run(args, {}, errors), 1 << 8) << errors;
    const rlim_t cap = rlim_t(fs::file_size(dir_ / "out.pdf") / 2);
    WriteBytes(dir_ / "out.pdf", kOld);
    const int status = Run(args, TRunLimits{.FileSize = cap, .IgnoreFileSize = true}, errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << Shown(status) << "\n" << errors;
    EXPECT_NE(errors.find("Tallowin: out.pdf: The output file was not written: out.pdf\n"), std::string::npos)
        << errors;
    EXPECT_EQ(ReadFileText(dir_ / "out.pdf"), kOld);
    fs::remove(dir_ / "out.pdf");
  }
}

// The processor's messages are one line each, also where more than 200 of a kind are counted in one
// line, which shows the first of them whole. Here each of 205 encrypted documents needs a decrypted copy,
// and the temporary folder takes none (it is a file).
TEST_F(LimitsTest, TheProcessorsMessagesAreOneLineEach) {
  KV_REQUIRE_PROGRAMS("qpdf");
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "", "owner", "256", "--", (dir_ / "first.pdf").string(),
                        (dir_ / "locked.pdf").string()}),
            0);
  std::string list;
  for (int i = 0; i < 205; ++i) {
    const std::string name = "locked" + std::to_string(i) + ".pdf";
    fs::copy_file(dir_ / "locked.pdf", dir_ / name);
    list += name + "\n";
  }
  WriteBytes(dir_ / "list.txt", list);
  WriteBytes(dir_ / "no-folder", "");
  Choose(TMergeEngine::meBrisco);
  std::string errors;
  const int status = Run({"-Input", "list.txt", "-Output", "out.pdf"},
                         TRunLimits{.Environment = {"TMPDIR=" + (dir_ / "no-folder").string()}}, errors);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << Shown(status) << "\n" << errors;
  EXPECT_EQ(errors.find('\r'), std::string::npos) << errors;
  std::istringstream lines(errors);
  std::string first, counted;
  int processorLines = 0, otherLines = 0;
  for (std::string line; std::getline(lines, line);) {
    otherLines += !line.starts_with("Tallowin: ");
    if (line.find("\"Korvalen PDF processor\" error. Error message: ") != std::string::npos) {
      if (first.empty()) first = line.substr(std::string("Tallowin: ").size());
      ++processorLines;
    }
    if (line.find("more messages of this kind not shown, the first: ") != std::string::npos) counted = line;
  }
  EXPECT_EQ(otherLines, 0) << "lines that are no message of their own in\n" << errors;
  EXPECT_EQ(processorLines, 201) << errors;  // 200 shown, and the count
  ASSERT_NE(first.find("\"locked0.pdf\" could not be merged: The temporary file cannot be created."),
            std::string::npos)
      << errors;
  EXPECT_EQ(counted, "Tallowin: 5 more messages of this kind not shown, the first: " +
                         std::string(first).replace(first.find("locked0.pdf"), 11, "locked200.pdf"))
      << errors;
}

// An output folder removed while the join runs is not made again: the write is refused with the cause,
// by either engine, and no folder is there afterwards. The folder goes while a document is being printed
// (the office waits for the test's word).
TEST_F(LimitsTest, AnOutputFolderRemovedDuringTheRunIsNotMadeAgain) {
  KV_REQUIRE_PROGRAMS("dbus-daemon");
  UseWaitingOffice();
  WriteBytes(dir_ / "letter.txt", "a letter");
  WriteBytes(dir_ / "list.txt", "first.pdf\nletter.txt\nsecond.pdf\n");
  for (const TMergeEngine engine : {TMergeEngine::meNative, TMergeEngine::meBrisco}) {
    SCOPED_TRACE(engine == TMergeEngine::meNative ? "built-in" : "processor");
    Choose(engine);
    fs::remove(dir_ / "requests");
    fs::remove(dir_ / "release");
    fs::create_directory(dir_ / "gone");
    const pid_t pid = Start({"-Input", "list.txt", "-Output", "gone/out.pdf"}, {});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_ / "requests"); }, /*pollMs=*/20))
        << "nothing was printed";
    fs::remove_all(dir_ / "gone");
    WriteBytes(dir_ / "release", "");
    const int status = WaitFor(pid);
    const std::string errors = ReadFileText(dir_ / "stderr.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << Shown(status) << "\n" << errors;
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
    EXPECT_NE(errors.find("Tallowin: gone/out.pdf: The output file was not written: gone/out.pdf\n"),
              std::string::npos)
        << errors;
  }
}

// Ended from the terminal with Ctrl-\\ (SIGQUIT to its process group) while it linearizes the join, the
// run takes its temporary files along, and the private temporary folder it made; a run that ends as it
// should leaves that folder neither.
TEST_F(LimitsTest, QuitFromTheTerminalLeavesNoTemporaryFile) {
  std::string list;
  for (int i = 0; i < 2000; ++i)
    list += i % 2 ? "first.pdf\n" : "second.pdf\n";
  WriteBytes(dir_ / "list.txt", list);
  Choose(TMergeEngine::meNative, true);
  const std::vector<std::string> args{"-Input", "list.txt", "-Output", "out.pdf"};
  std::string errors;
  ASSERT_EQ(Run(args, {}, errors), 0) << errors;
  EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
  const int pages = PdfinfoPageCount(dir_ / "out.pdf");
  WriteBytes(dir_ / "out.pdf", kOld);
  const fs::path privateFolder = home_.Temp() / PrivateTempFolderName();
  // The plain file being linearized is the run's temporary file.
  const auto plainFile = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(privateFolder, error))
      if (entry.path().filename().string().starts_with("~")) return true;
    return false;
  };
  const pid_t pid = Start(args, {});
  ASSERT_TRUE(WaitUntil(plainFile, /*pollMs=*/5)) << "the join was never linearized";
  ::kill(-pid, SIGQUIT);
  const int status = WaitFor(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << Shown(status);
  EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
  if (ReadFileText(dir_ / "out.pdf") != kOld) EXPECT_EQ(PdfinfoPageCount(dir_ / "out.pdf"), pages);
  // The linearizer, of the same process group, has gone too.
  EXPECT_TRUE(WaitUntil([&] { return RunProgram({"pgrep", "-f", home_.Temp().string()}) == 1; }));
}

// A run beyond the limit of a file's size ends saying "File too large" (it is not ended by SIGXFSZ
// without a word), and keeps the old output. A run whose messages' reader goes away (SIGPIPE, as in
// "| head -1") leaves its output whole where the messages come after the join is written (warnings), the
// old output or the whole new one where they come as it goes (errors). None leaves a temporary file.
TEST_F(LimitsTest, FileSizeLimitAndALostReaderLeaveTheOutputOldOrWhole) {
  KV_REQUIRE_PROGRAMS("qpdf");
  WriteBytes(dir_ / "list.txt", "first.pdf\nsecond.pdf\n");
  const std::vector<std::string> args{"-Input", "list.txt", "-Output", "out.pdf"};
  std::string errors;
  ASSERT_EQ(Run(args, {}, errors), 0) << errors;
  const int pages = PdfinfoPageCount(dir_ / "out.pdf");
  const rlim_t cap = rlim_t(fs::file_size(dir_ / "out.pdf") / 2);
  WriteBytes(dir_ / "out.pdf", kOld);
  const int status = Run(args, TRunLimits{.FileSize = cap}, errors);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << Shown(status) << "\n" << errors;
  EXPECT_NE(errors.find("File too large"), std::string::npos) << errors;
  EXPECT_EQ(ReadFileText(dir_ / "out.pdf"), kOld);
  EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
  // A document whose action on opening is not carried over: a warning each.
  WriteBytes(
      dir_ / "action.pdf",
      BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS (1) >> >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}}));
  std::string warned, failed;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "action" + std::to_string(i) + ".pdf";
    fs::copy_file(dir_ / "action.pdf", dir_ / name);
    warned += name + "\n";
    failed += "missing" + std::to_string(i) + ".pdf\n";
  }
  struct TCase {
    const char* name;
    std::string list;
    int pages;
    bool whole;  // the messages come once the join is written
  };
  for (const TCase& test : {TCase{"warnings", warned, 300, true},
                            TCase{"errors", failed + "first.pdf\nsecond.pdf\n", pages, false}}) {
    SCOPED_TRACE(test.name);
    WriteBytes(dir_ / "list.txt", test.list);
    WriteBytes(dir_ / "out.pdf", kOld);
    const std::string command =
        "cd '" + dir_.Path().string() +
        "' && env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS '" +
        LimitsProgramFile().string() +
        "' -Input list.txt -Output out.pdf 2>&1 | head -1 >/dev/null; echo ${PIPESTATUS[0]}";
    std::string shown;
    ASSERT_EQ(RunProgram({"bash", "-c", command}, &shown), 0);
    if (test.whole || ReadFileText(dir_ / "out.pdf") != kOld) {
      EXPECT_EQ(PdfinfoPageCount(dir_ / "out.pdf"), test.pages) << "status " << shown;
      EXPECT_EQ(RunProgram({"qpdf", "--check", (dir_ / "out.pdf").string()}), 0);
    }
    EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".out.pdf")) << entry.path();
  }
}

// A run in a PID namespace of its own (a container, "unshare -p") that shares the temporary folder with
// the host keeps its temporary files while a run on the host starts and clears up what ended runs left:
// the host's run tells the live run by its lock, not by a process number that means another process on
// the host. Here the run in the namespace holds a decrypted copy while a document is being printed.
TEST_F(LimitsTest, ARunInAnotherPidNamespaceKeepsItsTemporaryFiles) {
  if (::geteuid() != 0) KV_SKIP_MISSING() << "root (a PID namespace of its own)";
  KV_REQUIRE_PROGRAMS("dbus-daemon", "unshare", "qpdf");
  ASSERT_EQ(RunProgram({"qpdf", "--encrypt", "", "owner", "256", "--", (dir_ / "first.pdf").string(),
                        (dir_ / "locked.pdf").string()}),
            0);
  UseWaitingOffice();
  WriteBytes(dir_ / "letter.txt", "a letter");
  WriteBytes(dir_ / "list.txt", "locked.pdf\nletter.txt\n");
  Choose(TMergeEngine::meBrisco);
  const fs::path privateFolder = home_.Temp() / PrivateTempFolderName();
  const auto decryptedCopies = [&] {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(privateFolder, error))
      if (entry.path().filename().string().starts_with("~")) names.push_back(entry.path().filename());
    return names;
  };
  const pid_t pid = Start({"-Input", "list.txt", "-Output", "out.pdf"},
                          TRunLimits{.Before = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"}});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_ / "requests"); }, /*pollMs=*/20))
      << "nothing was printed: " << ReadFileText(dir_ / "stderr.txt");
  const std::vector<std::string> live = decryptedCopies();
  // The decrypted copy (and whatever else the live run holds there).
  ASSERT_FALSE(live.empty());
  std::string errors;
  const int host = WaitFor(StartLimited(dir_ / "home", {"--version"}, {}));
  EXPECT_TRUE(WIFEXITED(host) && WEXITSTATUS(host) == 0) << Shown(host);
  EXPECT_EQ(decryptedCopies(), live);
  WriteBytes(dir_ / "release", "");
  const int status = WaitFor(pid);
  errors = ReadFileText(dir_ / "stderr.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Shown(status) << "\n" << errors;
  EXPECT_EQ(PdfinfoPageCount(dir_ / "out.pdf"), firstPages_ + PdfinfoPageCount(dir_ / "second.pdf"));
  EXPECT_EQ(TemporaryLeftovers(), std::vector<std::string>{});
}

}  // namespace
