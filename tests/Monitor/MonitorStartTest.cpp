// Starting the monitor: one instance per program file (also after a crash), its lock files gone when it
// ends, its autostart entry; and the programs installed as a desktop program.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <QImage>
#include "Common/SystemErrorText.h"
#include "Common/TempFileManager.h"

#include "MonitorTestSupport.h"
#include "apps/monitor/Autostart.h"
#include "apps/monitor/MonitorForm.h"
#include "apps/monitor/PrevInst.h"
#include "printer/MonitorLink.h"
#include "support/FakeCompositor.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

namespace fs = std::filesystem;

namespace {

TEST(MonitorInstance, OneLockPerProgramPath) {
  TScratchDir dir;
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "runtime");
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  EXPECT_EQ(InstanceLockFiles("/opt/a/vendrelwatch"), InstanceLockFiles("/opt/a/vendrelwatch"));
  EXPECT_NE(InstanceLockFiles("/opt/a/vendrelwatch"), InstanceLockFiles("/opt/b/vendrelwatch"));
  const auto files = InstanceLockFiles("/opt/a/vendrelwatch");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fs::path(files[1]).parent_path(), dir / "runtime");
  {
    TInstanceLock first, second, elsewhere;
    EXPECT_FALSE(first.CheckPrevInstance("/opt/a/vendrelwatch"));
    EXPECT_TRUE(second.CheckPrevInstance("/opt/a/vendrelwatch"));
    EXPECT_FALSE(second.Held());
    EXPECT_FALSE(elsewhere.CheckPrevInstance("/opt/b/vendrelwatch"));
  }
  // Released with its holder.
  TInstanceLock again;
  EXPECT_FALSE(again.CheckPrevInstance("/opt/a/vendrelwatch"));
}

// An instance that ends removes its lock files, while it still holds their locks. A start that opened one
// just before and gets its lock after finds that file gone, and opens the name again: it never runs
// beside the start that made the name anew. A file that another start gave the name meanwhile stays.
TEST(MonitorInstance, AnEndingInstanceRemovesItsLockFilesAndMisleadsNoStart) {
  TScratchDir dir;
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "runtime");
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  const std::string program = "/opt/e/vendrelwatch";
  const std::vector<std::string> files = InstanceLockFiles(program);
  ASSERT_EQ(files.size(), 2u);
  const auto there = [&files] {
    return std::count_if(files.begin(), files.end(),
                         [](const std::string& file) { return fs::exists(file); });
  };
  auto first = std::make_unique<TInstanceLock>();
  ASSERT_FALSE(first->CheckPrevInstance(program));
  EXPECT_EQ(there(), 2);
  // A start that opened the first file just before the first instance ended.
  const int late = open(files[0].c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(late, 0);
  EXPECT_EQ(LockOpenedFile(late, files[0]), TLockOutcome::HeldByOther);
  first.reset();
  EXPECT_EQ(there(), 0);
  // The lock comes free on a file that is gone: it is no instance's lock, before another start made the
  // name anew and after.
  EXPECT_EQ(LockOpenedFile(late, files[0]), TLockOutcome::Gone);
  auto second = std::make_unique<TInstanceLock>();
  EXPECT_FALSE(second->CheckPrevInstance(program));
  EXPECT_EQ(there(), 2);
  EXPECT_EQ(LockOpenedFile(late, files[0]), TLockOutcome::Gone);
  close(late);
  TInstanceLock third;
  EXPECT_TRUE(third.CheckPrevInstance(program));
  // The temp folder's file replaced under the second (a cleaner, another start): it stays when the second
  // ends, the second's own goes.
  WriteBytes(dir / "other", "");
  fs::rename(dir / "other", files[0]);
  second.reset();
  EXPECT_TRUE(fs::exists(files[0]));
  EXPECT_FALSE(fs::exists(files[1]));
}

// Whether the runtime folder is named or not, usable or not, two starts of one program see each other.
TEST(MonitorInstance, TheRuntimeFolderNeitherSplitsNorStopsTheMonitors) {
  TScratchDir dir;
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "runtime");
  WriteBytes(dir / "file", "x");
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  const std::string program = "/opt/c/vendrelwatch";
  const std::vector<std::optional<std::string>> runtimes = {std::nullopt, (dir / "runtime").string(),
                                                            (dir / "file").string()};
  for (const auto& firstRuntime : runtimes)
    for (const auto& secondRuntime : runtimes) {
      const auto use = [](const std::optional<std::string>& runtime) {
        if (runtime)
          setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
        else
          unsetenv("XDG_RUNTIME_DIR");
      };
      const std::string name =
          (firstRuntime ? *firstRuntime : "unset") + " then " + (secondRuntime ? *secondRuntime : "unset");
      use(firstRuntime);
      TInstanceLock first, second;
      // A runtime folder that cannot hold the lock file (here a file) is passed over.
      EXPECT_FALSE(first.CheckPrevInstance(program)) << name;
      use(secondRuntime);
      EXPECT_TRUE(second.CheckPrevInstance(program)) << name;
    }
  // No place at all for a lock file: the start is refused, naming each place and why.
  setenv("TMPDIR", (dir / "file").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir / "file").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "file").c_str(), 1);
  TInstanceLock failing;
  try {
    failing.CheckPrevInstance(program);
    ADD_FAILURE() << "no lock file can be made, yet the start went on";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "file").string() + ": " + SystemErrorText(ENOTDIR)),
              std::string::npos)
        << e.what();
  }
}

// The lock lives only where no other user can make or hold it: a private temp folder whose name
// another user took, or a runtime folder others may write to, is passed over, never the shared temp
// folder itself. The user's cache folder takes the temp folder's place, for starts with and without a
// runtime folder alike; with no such place the start is refused with the reasons.
TEST(MonitorInstance, NoOtherUserCanHoldTheLock) {
  TScratchDir dir;
  const fs::path tmp = dir / "tmp", runtime = dir / "runtime", cache = dir / "cache";
  fs::create_directories(tmp);
  fs::create_directories(runtime);
  WriteBytes(dir / "file", "x");
  setenv("TMPDIR", tmp.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "file").c_str(), 1);
  const std::string program = "/opt/d/vendrelwatch";
  // Another user's folder under our private name: made here as root, else as a folder anyone may use.
  const fs::path taken = tmp / PrivateTempFolderName();
  fs::create_directories(taken);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(taken.c_str(), 0777), 0);
  } else {
    fs::remove(taken);
    WriteBytes(taken, "not a folder");
  }
  fs::permissions(runtime, fs::perms::all);
  {
    TInstanceLock lock;
    try {
      lock.CheckPrevInstance(program);
      ADD_FAILURE() << "the start went on with a lock others can hold";
    } catch (const Exception& e) {
      for (const std::string& reason :
           {runtime.string() + ": " + SystemErrorText(EPERM),
            (dir / "file" / "Korvalen").string() + ": " + SystemErrorText(ENOTDIR)})
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  // The user's cache folder holds it, made private; a start without the runtime folder and one with it
  // made private again see each other there.
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  TInstanceLock lock;
  EXPECT_FALSE(lock.CheckPrevInstance(program));
  std::vector<std::string> files = InstanceLockFiles(program);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).parent_path(), cache / "Korvalen");
  EXPECT_EQ(fs::status(cache / "Korvalen").permissions(), fs::perms::owner_all);
  fs::permissions(runtime, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  TInstanceLock second;
  EXPECT_TRUE(second.CheckPrevInstance(program));
  files = InstanceLockFiles(program);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fs::path(files[0]).parent_path(), runtime);
  // The shared folder never gets one.
  for (const auto& entry : fs::directory_iterator(tmp))
    EXPECT_FALSE(entry.path().filename().string().starts_with("vendrelwatch-")) << entry.path();
}

// Without a display that answers, the monitor says so and ends, in the user's language, where the
// toolkit would abort; likewise with an X server that refuses the user.
TEST(MonitorWithoutDisplay, SaysSoAndEnds) {
  for (const char* display : {"", ":99", "/nowhere/X0:0"}) {
    SCOPED_TRACE(display);
    std::string said;
    const int status =
        RunProgram({"sh", "-c", "\"$0\" \"$@\" 2>&1", "env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY",
                    "-u", "WAYLAND_SOCKET", "LC_ALL=de_DE.UTF-8", "LANGUAGE=", "LANG=de_DE.UTF-8",
                    "ASAN_OPTIONS=detect_leaks=0", std::string("DISPLAY=") + display, KV_MONITOR_PROGRAM},
                   &said);
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(said,
              "vendrelwatch: Keine Anzeige: der PDF-Druckmonitor braucht eine Anzeige mit Infobereich.\n");
  }
}

// A Wayland socket with no compositor behind it, and a compositor on which the GUI toolkit cannot start
// (it closes the toolkit's own connection), are no display either.
TEST(MonitorWithoutDisplay, AWaylandSocketWithoutACompositorIsNone) {
  const TSocketFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  using A = TFakeCompositor::TAnswer;
  int number = 0;
  for (const std::vector<A>& answers : std::vector<std::vector<A>>{{A::aClose}, {A::aAnswer, A::aClose}}) {
    const std::string name = "wayland-" + std::to_string(++number);
    SCOPED_TRACE(name);
    const TFakeCompositor compositor(dir.Path() + "/" + name, answers);
    ASSERT_TRUE(compositor.Listens());
    std::string said;
    const int status =
        RunProgram({"sh", "-c", "\"$0\" \"$@\" 2>&1", "env", "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u",
                    "WAYLAND_SOCKET", "LC_ALL=de_DE.UTF-8", "LANGUAGE=", "LANG=de_DE.UTF-8",
                    "ASAN_OPTIONS=detect_leaks=0", "WAYLAND_DISPLAY=" + name, "XDG_RUNTIME_DIR=" + dir.Path(),
                    KV_MONITOR_PROGRAM},
                   &said);
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(said,
              "vendrelwatch: Keine Anzeige: der PDF-Druckmonitor braucht eine Anzeige mit Infobereich.\n");
  }
}

// Without a place for its lock the monitor says so on standard error in its own language, the system's
// causes included: here English (the first language asked for is Spanish, which the monitor does not
// speak), although the C library would give its causes in German. The monitor then waits in its box.
TEST(MonitorLock, TheErrorIsSaidInTheMonitorsLanguage) {
  TScratchDir dir;
  WriteBytes(dir / "file", "x");
  const std::string blocked = (dir / "file").string();
  const fs::path said = dir / "said.txt";
  std::vector<std::string> words{"sh",
                                 "-c",
                                 "exec \"$0\" \"$@\" 2>'" + said.string() + "' >/dev/null",
                                 "env",
                                 "-u",
                                 "DBUS_SESSION_BUS_ADDRESS",
                                 "QT_QPA_PLATFORM=offscreen",
                                 "LANGUAGE=es:de",
                                 "LC_ALL=de_DE.UTF-8",
                                 "ASAN_OPTIONS=detect_leaks=0",
                                 "TMPDIR=" + blocked,
                                 "XDG_RUNTIME_DIR=" + blocked,
                                 "XDG_CACHE_HOME=" + blocked,
                                 KV_MONITOR_PROGRAM};
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                            &pid, nullptr));
  const auto line = [&] { return ReadFileText(said); };
  const bool told = WaitFor([&] { return line().find('\n') != std::string::npos; }, kHangGuardMs);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(told) << line();
  const std::string text = line();
  EXPECT_TRUE(text.starts_with("vendrelwatch: No folder of your own for the printer monitor's lock file: "))
      << text;
  EXPECT_NE(text.find(blocked + ": Not a directory"), std::string::npos) << text;
}

// The monitor takes no arguments: the GUI toolkit's own ("-display", "-platform") and any other word are
// refused with the reasons and status 2, before the toolkit could act on them, whatever the display.
TEST(MonitorArguments, AreRefusedBeforeTheToolkitSeesThem) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-display", ":97"}, {"-platform", "wayland"}, {"--help"}, {"Bericht.pdf"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::vector<std::string> argv{"sh",
                                  "-c",
                                  "\"$0\" \"$@\" 2>&1",
                                  "env",
                                  "LC_ALL=de_DE.UTF-8",
                                  "LANGUAGE=",
                                  "LANG=de_DE.UTF-8",
                                  "ASAN_OPTIONS=detect_leaks=0",
                                  "QT_QPA_PLATFORM=offscreen",
                                  KV_MONITOR_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string said;
    EXPECT_EQ(RunProgram(argv, &said), 2) << said;
    std::string expected;
    for (const std::string& word : args)
      expected += "vendrelwatch: " +
                  (word.starts_with('-')
                       ? "Unbekannter Schalter \"" + word + "\""
                       : "Das Argument \"" + word +
                             "\" wird nicht verwendet: der PDF-Druckmonitor nimmt keine Argumente") +
                  "\n";
    EXPECT_EQ(said, expected + "vendrelwatch: Der PDF-Druckmonitor wurde nicht gestartet.\n");
  }
}

class MonitorProgram : public MonitorEnvironment {
 protected:
  // Starts the monitor program (the build's unless another is named) in the private environment (with the
  // variables given over it, and its standard error in the file when one is named); its process id.
  GPid Start(const std::vector<std::pair<std::string, std::string>>& variables = {},
             const std::string& errors = "", std::string program = KV_MONITOR_PROGRAM) {
    std::string shell = "sh", flag = "-c", redirect = "exec \"$0\" 2>\"$1\"", file = errors;
    char* plain[] = {program.data(), nullptr};
    char* redirected[] = {shell.data(), flag.data(), redirect.data(), program.data(), file.data(), nullptr};
    char** argv = errors.empty() ? plain : redirected;
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", PrinterBusAddress().c_str(), TRUE);
    env = g_environ_setenv(env, "QT_QPA_PLATFORM", "offscreen", TRUE);
    env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_DIRS", blocked.c_str(), TRUE);
    for (const auto& [name, value] : variables)
      env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
    GPid pid = 0;
    const bool spawned =
        g_spawn_async(nullptr, argv, env, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                      nullptr, nullptr, &pid, nullptr);
    g_strfreev(env);
    return spawned ? pid : 0;
  }

  // Whether some process holds the program's lock, read from /proc/locks: trying the lock ourselves
  // could make a starting monitor believe another one runs.
  static bool Locked() {
    struct stat info {};
    if (stat(InstanceLockFiles(KV_MONITOR_PROGRAM).front().c_str(), &info) != 0) return false;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::string number, kind, mode, access, pid, device;
      fields >> number >> kind >> mode >> access >> pid >> device;
      if (kind == "FLOCK" && device.substr(device.rfind(':') + 1) == std::to_string(info.st_ino)) return true;
    }
    return false;
  }

  // Waits for the process to end; its exit status, -1 when it still runs after the time.
  static int Wait(GPid pid, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  static bool Eventually(const std::function<bool()>& condition, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

  // Below a regular file: no entry for all users can be found there.
  std::string blocked;
  void SetUp() override {
    MonitorEnvironment::SetUp();
    if (IsSkipped()) return;
    WriteBytes(dir / "not-a-folder", "x");
    blocked = (dir / "not-a-folder" / "xdg").string();
    Configure("versions =\n");  // no printer needed to start
  }
};

// A platform the environment names that cannot start on the display there (a Wayland user's profile on
// an X server, a misspelt name) is passed over, and the monitor runs; when that display goes away, the
// monitor ends saying so.
TEST_F(MonitorProgram, APlatformTheEnvironmentNamesNeverAbortsAndALostDisplayIsSaid) {
  KV_REQUIRE_PROGRAMS("Xvfb");
  for (const char* platform : {"wayland", "waylnd"}) {
    SCOPED_TRACE(platform);
    TXvfb x;
    ASSERT_FALSE(x.Display().empty());
    const std::string said = (dir / "said.txt").string();
    const GPid pid = Start({{"QT_QPA_PLATFORM", platform},
                            {"DISPLAY", x.Display()},
                            {"LC_ALL", "de_DE.UTF-8"},
                            {"LANGUAGE", ""},
                            {"LANG", "de_DE.UTF-8"}},
                           said);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Eventually([] { return Locked(); }, kHangGuardMs));
    EXPECT_EQ(Wait(pid, 0), -1) << ReadFileText(said);
    x.Kill();
    EXPECT_EQ(Wait(pid, kHangGuardMs), 1);
    EXPECT_EQ(ReadFileText(said),
              "vendrelwatch: Die Verbindung zur Anzeige ist abgebrochen; der Monitor endet.\n");
    for (const std::string& file : InstanceLockFiles(KV_MONITOR_PROGRAM))
      EXPECT_FALSE(fs::exists(file)) << file;
  }
}

// A window of the X server the way a person finds it: the first visible one whose name matches the
// pattern (xdotool), once it shows; empty when none shows.
std::string WindowOn(const TXvfb& x, const std::string& pattern) {
  for (int poll = 0; poll < kHangGuardMs / 50; ++poll) {
    std::string found;
    RunProgram({"env", "DISPLAY=" + x.Display(), "xdotool", "search", "--onlyvisible", "--name", pattern},
               &found);
    if (const std::string id = found.substr(0, found.find('\n')); !id.empty()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// The window's name as the X server holds it.
std::string WindowName(const TXvfb& x, const std::string& window) {
  std::string name;
  RunProgram({"env", "DISPLAY=" + x.Display(), "xdotool", "getwindowname", window}, &name);
  return name.substr(0, name.find('\n'));
}

// Return pressed in the window, as a person presses it, until the window has gone; false when it stays.
bool ReturnUntilGone(const TXvfb& x, const std::string& window) {
  for (int presses = 0; presses < 20; ++presses) {
    RunProgram({"env", "DISPLAY=" + x.Display(), "xdotool", "windowfocus", window, "key", "Return"});
    for (int poll = 0; poll < 50; ++poll) {
      std::string visible;
      RunProgram({"env", "DISPLAY=" + x.Display(), "xdotool", "search", "--onlyvisible", "--name", "."},
                 &visible);
      if (("\n" + visible).find("\n" + window + "\n") == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return false;
}

// Ends a program the test started where the test left it running (a failed assertion).
struct TEndedWithTheTest {
  GPid pid = 0;
  ~TEndedWithTheTest() {
    if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) != 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// The screen as a picture in VENDRELWATCH_KEEP_SHOTS, when that names a folder, for a person to look at.
void KeepScreen(const TXvfb& x, const std::string& name) {
  const char* keep = std::getenv("VENDRELWATCH_KEEP_SHOTS");
  if (keep && *keep)
    RunProgram({"import", "-display", x.Display(), "-window", "root", (fs::path(keep) / name).string()});
}

// Where the desktop shows no notification area and no notification service takes what the monitor says,
// it says it in message boxes, in the run's language, which a person answers on the X server: that
// nothing of it can be seen, once its start has given a panel time to come up, and to a second start,
// that it runs already. A start that reaches no running monitor while one holds the lock says it itself.
TEST_F(MonitorProgram, WithoutANotificationAreaItSaysSoInBoxesUnderXvfb) {
  KV_REQUIRE_PROGRAMS("Xvfb", "xdotool");
  ConfigureQuickPrinter();
  TXvfb x;
  ASSERT_FALSE(x.Display().empty());
  const std::vector<std::pair<std::string, std::string>> english = {
      {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.Display()}, {"LC_ALL", ""},         {"LC_MESSAGES", ""},
      {"LANGUAGE", ""},           {"LANG", "en_US.UTF-8"},  {"WAYLAND_DISPLAY", ""}};
  const std::string said = (dir / "said.txt").string();
  const GPid first = Start(english, said);
  ASSERT_GT(first, 0);
  const TEndedWithTheTest firstEnds{first};
  const std::string noTray = WindowOn(x, "^Information");
  ASSERT_FALSE(noTray.empty()) << ReadFileText(said);
  KeepScreen(x, "monitor-without-tray.png");
  EXPECT_TRUE(WindowName(x, noTray).starts_with("Information")) << WindowName(x, noTray);
  EXPECT_EQ(
      ReadFileText(said),
      "vendrelwatch: The PDF printer monitor is running, but this desktop has no notification area: its "
      "icon and its menu cannot be shown.\n");
  EXPECT_TRUE(ReturnUntilGone(x, noTray));

  // A second start ends at once; the first says in a box that it runs already.
  const GPid second = Start(english);
  ASSERT_GT(second, 0);
  const TEndedWithTheTest secondEnds{second};
  EXPECT_EQ(Wait(second, kHangGuardMs), 0);
  const std::string running = WindowOn(x, "^Information");
  ASSERT_FALSE(running.empty());
  KeepScreen(x, "monitor-second-start.png");
  EXPECT_TRUE(ReturnUntilGone(x, running));
  EXPECT_EQ(Wait(first, 0), -1);
  kill(first, SIGTERM);
  EXPECT_EQ(Wait(first, kHangGuardMs), 128 + SIGTERM);
  for (const std::string& file : InstanceLockFiles(KV_MONITOR_PROGRAM))
    EXPECT_FALSE(fs::exists(file)) << file;

  // The lock held where no call reaches (here: by the test itself): the start says it itself.
  TInstanceLock held;
  ASSERT_FALSE(held.CheckPrevInstance(KV_MONITOR_PROGRAM));
  const std::string saidAlone = (dir / "alone.txt").string();
  const GPid alone = Start(english, saidAlone);
  ASSERT_GT(alone, 0);
  const TEndedWithTheTest aloneEnds{alone};
  const std::string box = WindowOn(x, "^Information");
  ASSERT_FALSE(box.empty()) << ReadFileText(saidAlone);
  KeepScreen(x, "monitor-unreached.png");
  EXPECT_TRUE(ReturnUntilGone(x, box));
  EXPECT_EQ(Wait(alone, kHangGuardMs), 0);
  EXPECT_EQ(ReadFileText(saidAlone), "vendrelwatch: The PDF printer monitor is already running.\n");
}

TEST_F(MonitorProgram, SecondStartEndsAndACrashReleasesTheLock) {
  const fs::path entry = fs::path(getenv("XDG_CONFIG_HOME")) / "autostart" / kAutostartFileName;
  fs::remove(entry);
  const GPid first = Start();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(Eventually([] { return Locked(); }, kHangGuardMs));
  // The second start ends at once, successfully, and the first goes on and shows itself with a balloon
  // saying that it runs already (in the language of the environment), and, as it has no notification
  // area here (offscreen), why nothing of it shows.
  TFakeNotifications notifications;
  ASSERT_TRUE(notifications.Start());
  const auto running = [&] {
    for (const TNotification& n : notifications.received)
      if (n.Body == vendrelwatch::kMonitorRunningNoTray ||
          n.Body ==
              "The PDF printer monitor is already running, but this desktop has no notification area: "
              "its icon and its menu cannot be shown.")
        return n.Icon == "dialog-information";
    return false;
  };
  // Once the first owns its bus name, a second start can reach it.
  ASSERT_TRUE(WaitFor(
      [] {
        GDBusConnection* conn = PrinterBusConnection();
        if (!conn) return false;
        GVariant* reply = g_dbus_connection_call_sync(
            conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", vendrelwatch::kBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
            nullptr, nullptr);
        g_object_unref(conn);
        gboolean owned = FALSE;
        if (reply) {
          g_variant_get(reply, "(b)", &owned);
          g_variant_unref(reply);
        }
        return owned == TRUE;
      },
      kHangGuardMs));
  const GPid second = Start();
  ASSERT_GT(second, 0);
  EXPECT_EQ(Wait(second, kHangGuardMs), 0);
  EXPECT_EQ(Wait(first, 0), -1);
  EXPECT_TRUE(WaitFor(running));
  // After kill -9 the next start runs.
  kill(first, SIGKILL);
  Wait(first, 10000);
  const GPid third = Start();
  ASSERT_GT(third, 0);
  EXPECT_TRUE(Eventually([] { return Locked(); }, kHangGuardMs));
  EXPECT_EQ(Wait(third, 300), -1);
  // The user's autostart entry names the program, one file however often it started.
  // (A start rewrites it through a temporary file beside it, which may still be there for a moment.)
  const auto files = [&] {
    return std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator());
  };
  EXPECT_TRUE(Eventually([&] { return fs::exists(entry) && files() == 1; }, kHangGuardMs));
  EXPECT_EQ(files(), 1);
  EXPECT_NE(ReadFileText(entry).find(std::string("\nExec=\"") + KV_MONITOR_PROGRAM + "\"\n"),
            std::string::npos);
  kill(third, SIGTERM);
  if (Wait(third, 10000) < 0) {
    kill(third, SIGKILL);
    Wait(third, 10000);
  }
}

// The program takes its test pages' folders along when a signal ends it: it handles the signals that end
// a program (the window test sees the folders go by them). Its start removes the folders that killed
// runs left, and keeps those of a run that goes on.
TEST_F(MonitorProgram, HandlesTheEndingSignalsAndRemovesWhatKilledRunsLeft) {
  const fs::path root = fs::path(getenv("TMPDIR")) / PrivateTempFolderName();
  const fs::path killed = root / "testpage-killed", live = root / "testpage-live";
  for (const fs::path& folder : {killed, live}) {
    fs::create_directories(folder);
    WriteBytes(folder / "Testseite.txt", "page");
  }
  const int held = open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const GPid pid = Start();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Eventually([&] { return !fs::exists(killed); }, kHangGuardMs));
  EXPECT_TRUE(fs::exists(live / "Testseite.txt"));
  // The signals caught, from /proc/<pid>/status.
  uint64_t caught = 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigCgt:")) caught = std::stoull(line.substr(7), nullptr, 16);
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
    EXPECT_TRUE(caught & (uint64_t(1) << (signalNumber - 1))) << strsignal(signalNumber);
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid, kHangGuardMs), 128 + SIGTERM);
  close(held);
  // Its lock files went with it.
  for (const std::string& file : InstanceLockFiles(KV_MONITOR_PROGRAM))
    EXPECT_FALSE(fs::exists(file)) << file;
}

// The user's own entry, whoever runs the program (root too, as these tests may): nothing is written
// for every user of the machine, even where that folder could be written. One an administrator put
// there is respected.
TEST(MonitorAutostart, OnlyTheUsersOwnEntryIsWritten) {
  TScratchDir dir;
  setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir / "etc").c_str(), 1);
  fs::create_directories(dir / "etc");
  const fs::path machine = dir / "etc" / "autostart" / kAutostartFileName;
  const fs::path user = dir / "home" / "autostart" / kAutostartFileName;
  EXPECT_EQ(RegisterAutostart("Korvalen Vendrel-Monitor", "/opt/v/vendrelwatch"), user.string());
  EXPECT_FALSE(fs::exists(machine.parent_path()));
  EXPECT_EQ(ReadFileText(user),
            "[Desktop Entry]\nType=Application\nName=Korvalen Vendrel-Monitor\nExec=\"/opt/v/vendrelwatch\"\n"
            "Terminal=false\nNoDisplay=true\n");
  // Written anew for another path, with the path quoted for the Exec key.
  EXPECT_EQ(RegisterAutostart("Korvalen Vendrel-Monitor", "/opt/it's \"odd\" $HOME 100%\\x/vendrelwatch"),
            user.string());
  EXPECT_NE(
      ReadFileText(user).find("\nExec=\"/opt/it's \\\\\"odd\\\\\" \\\\$HOME 100%%\\\\\\\\x/vendrelwatch\"\n"),
      std::string::npos)
      << ReadFileText(user);
  EXPECT_EQ(std::distance(fs::directory_iterator(user.parent_path()), fs::directory_iterator()), 1);
  // An entry for all users exists: the user's is left as it is.
  fs::create_directories(machine.parent_path());
  WriteBytes(machine, "[Desktop Entry]\n");
  EXPECT_EQ(RegisterAutostart("Korvalen Vendrel-Monitor", "/opt/w/vendrelwatch"), "");
  EXPECT_EQ(ReadFileText(user).find("/opt/w/"), std::string::npos);
  EXPECT_THROW(AutostartEntry("Korvalen Vendrel-Monitor", "/opt/a\nb"), Exception);
}

// `cmake --install` of a Release build into a prefix of its own gives each window program a desktop entry
// in share/applications that the desktop's tools take, whose Exec is the program in the prefix's bin/
// and whose Icon the icon theme there holds at every size; the programs are stripped, start from there
// and find what lies beside them (their catalogues, the join's helpers); the monitor removes its lock
// files when it ends.
TEST_F(MonitorProgram, TheInstallPutsTheProgramsIntoTheDesktopsMenu) {
  KV_REQUIRE_PROGRAMS("desktop-file-validate", "readelf", "qpdf");
  const fs::path prefix = dir / "a prefix";
  std::string said;
  ASSERT_EQ(
      RunProgram({"cmake", "--install", KV_BUILD_DIR, "--config", "Release", "--prefix", prefix.string()},
                 &said),
      0)
      << said;
  const fs::path bin = prefix / "bin";
  for (const auto& [entry, program] : std::vector<std::pair<std::string, std::string>>{
           {"org.korvalen.Tallowin.desktop", "tallowin-window"},
           {"org.korvalen.Vendrelwatch.desktop", "vendrelwatch"}}) {
    SCOPED_TRACE(entry);
    const fs::path file = prefix / "share" / "applications" / entry;
    std::string verdict;
    EXPECT_EQ(RunProgram({"desktop-file-validate", file.string()}, &verdict), 0) << verdict;
    EXPECT_EQ(verdict, "");
    const std::string text = ReadFileText(file);
    EXPECT_NE(text.find("\nExec=\"" + (bin / program).string() + "\"\n"), std::string::npos) << text;
    // English, as the programs speak to every language but German, and German for German.
    EXPECT_NE(text.find("\nComment[de]="), std::string::npos) << text;
    std::smatch icon;
    ASSERT_TRUE(std::regex_search(text, icon, std::regex("\nIcon=([^\n]+)\n"))) << text;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
      const fs::path picture = prefix / "share" / "icons" / "hicolor" /
                               (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                               (icon[1].str() + ".png");
      EXPECT_EQ(QImage(QString::fromStdString(picture.string())).size(), QSize(size, size)) << picture;
    }
  }
  for (const char* program : {"Tallowin", "tallowin-window", "tallowin-linearize", "tallowin-qpdf.so",
                              "vendrelwatch", "vendrel-printer"}) {
    std::string sections;
    EXPECT_EQ(RunProgram({"readelf", "-S", (bin / program).string()}, &sections), 0) << program;
    EXPECT_EQ(sections.find(".symtab"), std::string::npos) << program << " is not stripped";
  }
  // The window program answers; the batch joins the example list with what lies beside it.
  std::string version;
  EXPECT_EQ(RunProgram({(bin / "tallowin-window").string(), "--version"}, &version), 0);
  EXPECT_EQ(version, "Tallowin " KV_VERSION "\n");
  const fs::path joined = dir / "joined.pdf";
  EXPECT_EQ(RunProgram({"sh", "-c",
                        "cd \"$0\" && exec env -u DISPLAY -u WAYLAND_DISPLAY \"$1\" -Input examples/list.txt "
                        "-Output \"$2\"",
                        TestSourceDir().parent_path().string(), (bin / "Tallowin").string(), joined.string()},
                       &said),
            0)
      << said;
  std::string pages;
  RunProgram({"qpdf", "--show-npages", joined.string()}, &pages);
  EXPECT_EQ(pages, "3\n");
  // The monitor refuses an argument in English, from its catalogue beside it.
  EXPECT_EQ(RunProgram({"sh", "-c", "\"$0\" \"$@\" 2>&1", "env", "LC_ALL=", "LANGUAGE=", "LANG=en_US.UTF-8",
                        "QT_QPA_PLATFORM=offscreen", (bin / "vendrelwatch").string(), "word"},
                       &said),
            2);
  EXPECT_NE(said.find("the PDF printer monitor takes no arguments"), std::string::npos) << said;
  // Started from the prefix it holds its lock files while it runs, and takes them along when it ends.
  const std::vector<std::string> locks = InstanceLockFiles((bin / "vendrelwatch").string());
  const GPid monitor = Start({}, "", (bin / "vendrelwatch").string());
  ASSERT_GT(monitor, 0);
  const TEndedWithTheTest monitorEnds{monitor};
  EXPECT_TRUE(Eventually(
      [&] {
        return std::all_of(locks.begin(), locks.end(),
                           [](const std::string& lock) { return fs::exists(lock); });
      },
      kHangGuardMs));
  kill(monitor, SIGTERM);
  EXPECT_EQ(Wait(monitor, kHangGuardMs), 128 + SIGTERM);
  for (const std::string& lock : locks)
    EXPECT_FALSE(fs::exists(lock)) << lock;
}

}  // namespace
