#include "apps/joiner/Batch/Startup.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Common/DynamicLibrary.h"
#include "Common/Numbers.h"
#include "Common/RemoveOnSignal.h"
#include "Common/TempFileManager.h"
#include "Platform/ErrorMessages.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemPlatform.h"
#include "apps/joiner/Settings/LanguageHelp.h"
#include "printer/PrinterConversion.h"

namespace {

// How long a display on another host may take to accept a connection (an ssh tunnel's port answers at
// once; a host that drops the packets would otherwise hold the start for the system's TCP timeout).
constexpr int kRemoteDisplayWaitMs = 5000;

// A stream socket of the family connected to the address, waiting at most waitMs for a connection that
// is under way; true when it was accepted.
bool Connects(int family, const sockaddr* address, socklen_t length, int waitMs) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool connected = ::connect(fd, address, length) == 0;
  // A local listener whose queue is full is there all the same.
  if (!connected && errno == EAGAIN) connected = true;
  if (!connected && errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected = ::poll(&wait, 1, waitMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                error == 0;
  }
  ::close(fd);
  return connected;
}

// A local socket by its path, or in the abstract namespace (the path after a NUL byte).
bool UnixSocketAnswers(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const socklen_t length =
      socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, kRemoteDisplayWaitMs);
}

// A Wayland compositor behind the socket: it answers a display sync (the first request of every client)
// with the callback's "done" event. A socket that accepts and closes, or says nothing (a compositor that
// ended or hangs, something else listening under the name), is none: the GUI toolkit would abort on it,
// or wait with it.
bool WaylandCompositorAnswers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  // Not blocking: a listener whose queue is full accepts nobody, and counts as none.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // wl_display (object 1) request 0, sync, with the new callback object 2; words in host byte order.
  constexpr uint32_t kDisplay = 1, kCallback = 2, kMessageSize = 12;
  const uint32_t sync[3] = {kDisplay, kMessageSize << 16, kCallback};
  bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::send(fd, sync, sizeof sync, MSG_NOSIGNAL) == ssize_t(sizeof sync);
  // The first event is the callback's "done" (object 2, event 0); all eight bytes of its header count.
  uint32_t header[2] = {};
  size_t got = 0;
  while (answers && got < sizeof header) {
    pollfd wait{fd, POLLIN, 0};
    const int polled = ::poll(&wait, 1, kRemoteDisplayWaitMs);
    if (polled < 0 && errno == EINTR) continue;
    const ssize_t read =
        polled == 1 ? ::recv(fd, reinterpret_cast<char*>(header) + got, sizeof header - got, 0) : 0;
    if (read < 0 && errno == EINTR) continue;
    answers = read > 0;
    if (answers) got += size_t(read);
  }
  ::close(fd);
  return answers && header[0] == kCallback && (header[1] & 0xFFFF) == 0;
}

// The X server a DISPLAY value names ("[host]:number[.screen]"): a local one by its socket (abstract or
// in /tmp/.X11-unix), one on another host (an ssh tunnel's "localhost:10.0") by its TCP port.
bool XServerSocketAnswers(std::string_view display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = display.substr(0, colon);
  const std::string_view rest = display.substr(colon + 1);
  const std::string_view digits = rest.substr(0, rest.find('.'));
  const std::optional<int64_t> number = ParseInt(digits);
  if (digits.empty() || !number || *number < 0 || *number > 65535 - 6000) return false;
  if (host.ends_with(':')) return false;  // DECnet, which no server here speaks
  if (host.starts_with('/')) return UnixSocketAnswers(std::string(host), false);
  if (host.empty() || host == "unix") {
    const std::string socket = "/tmp/.X11-unix/X" + std::string(digits);
    return UnixSocketAnswers(socket, true) || UnixSocketAnswers(socket, false);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(std::string(host).c_str(), std::to_string(6000 + *number).c_str(), &hints, &found) != 0)
    return false;
  bool answers = false;
  for (const addrinfo* at = found; at && !answers; at = at->ai_next)
    answers = Connects(at->ai_family, at->ai_addr, at->ai_addrlen, kRemoteDisplayWaitMs);
  ::freeaddrinfo(found);
  return answers;
}

// The X server lets this user in: libxcb, the GUI toolkit's own connection, loaded for the question,
// sets up a connection with the user's authorization in a child process, which is ended after the wait
// a connection is given. A server that refuses the user (no cookie for it: the desktop of another user,
// a cron job, su) or never finishes the setup is none: the toolkit would abort, or wait with it.
bool XServerLetsUserIn(const std::string& display) {
  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(answer[0]);
    ::close(answer[1]);
    return false;
  }
  if (child == 0) {
    // The library's reason for a refusal is no message of the program's.
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) ::dup2(null, STDERR_FILENO);
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    void* (*xcbConnect)(const char*, int*) = nullptr;
    int (*xcbHasError)(void*) = nullptr;
    const bool letIn = xcb && BindSymbol(xcb, "xcb_connect", xcbConnect) &&
                       BindSymbol(xcb, "xcb_connection_has_error", xcbHasError) &&
                       xcbHasError(xcbConnect(display.c_str(), nullptr)) == 0;
    ::_exit(letIn && ::write(answer[1], "1", 1) == 1 ? 0 : 1);
  }
  ::close(answer[1]);
  // The child says yes on the pipe, or closes it without a word when it ends.
  pollfd wait{answer[0], POLLIN, 0};
  int polled;
  while ((polled = ::poll(&wait, 1, kRemoteDisplayWaitMs)) < 0 && errno == EINTR) {
  }
  char said = 0;
  const bool letIn = polled == 1 && ::read(answer[0], &said, 1) == 1 && said == '1';
  ::close(answer[0]);
  if (polled != 1) ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return letIn;
}

// A server is there, and it lets this user in.
bool XServerAnswers(const std::string& display) {
  return XServerSocketAnswers(display) && XServerLetsUserIn(display);
}

}  // namespace

void PrepareProgramStart() {
  // Ended by a signal, the program takes the temporary file of an output it was writing with it, and
  // its folder of converted documents; those that killed runs left go now, with their temporary files.
  InstallRemoveOnSignal();
  TPrinterConversionFolder::RemoveFoldersOfEndedRuns();
  TTempFileManager::RemoveFilesOfEndedRuns();
  // The OCR library's threads wait for work asleep (the user may set otherwise): spinning, as they do by
  // default, they take the processors from each other on a busy machine. Set before any thread starts,
  // since the runtime reads it once, when the library is loaded.
  ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
}

TBatchKind StartupSettings(TTallowinConfiguration& config, const TTallowinCommandLine& commandLine) {
  try {
    config.Load();
  } catch (...) {
    config.Initialize();
  }
  const TLanguageChoice language = commandLine.Language();
  if (language.Kind == TLanguageChoice::lcUserInterface)
    config.SetDefaultLanguage();
  else if (language.Kind == TLanguageChoice::lcId)
    config.Language = language.Id;
  if (const std::optional<TMergeSplitMode> mode = commandLine.Mode()) config.Mode = *mode;
  return commandLine.Refused() ? TBatchKind::bkNone : commandLine.BatchKind();
}

void BindRunLanguage(const TTallowinCommandLine& commandLine) {
  TTallowinConfiguration& config = TallowinConfig();
  StartupSettings(config, commandLine);
  SwitchLanguage(config.Language, GetSystemPlatform().GetProgramPath());
}

std::string ClosingSettings(TTallowinConfiguration& config, TMergeSplitMode activeTab, bool batchProcessing) {
  config.Mode = activeTab;
  if (batchProcessing) return {};
  try {
    config.Save();
  } catch (...) {
    // The user's choices of this run are lost: said by the caller.
    return GetExceptionMessage(std::current_exception());
  }
  return {};
}

void HandDisplaysOver(const TAnsweringDisplays& displays) {
  const std::string word =
      std::to_string(::getpid()) + (displays.X11 ? " 1" : " 0") + (displays.Wayland ? " 1" : " 0");
  ::setenv(kHandedDisplaysEnv, word.c_str(), 1);
}

TAnsweringDisplays DisplaysOfTheRun() {
  const char* handed = std::getenv(kHandedDisplaysEnv);
  const std::string word = handed ? handed : "";
  ::unsetenv(kHandedDisplaysEnv);
  // Only this process's own: the program becomes the window program in the same process, and a word
  // inherited from elsewhere (a program this one started, started again) says nothing of this run.
  const std::string own = std::to_string(::getpid()) + " ";
  if (word.size() == own.size() + 3 && word.starts_with(own) && word[own.size() + 1] == ' ') {
    const char x11 = word[own.size()], wayland = word[own.size() + 2];
    if ((x11 == '0' || x11 == '1') && (wayland == '0' || wayland == '1'))
      return TAnsweringDisplays{x11 == '1', wayland == '1'};
  }
  return AnsweringDisplays();
}

void PrintUsage(std::ostream& out) {
  // The synopsis lines name the switches and their values as they are typed; the words for what is
  // given in their place, and the explanations, are in the run's language.
  out << "Tallowin " << KV_VERSION << "\n"
      << TranslateText(kUsageHeading) << "\n"
      << "  Tallowin -Input " << TranslateText(kUsageListFile) << " -Output " << TranslateText(kUsageFile)
      << " [-FontEmbedding None|Subset|Full] [-Open] [-Silent] [-SetLang ID]\n"
      << "      " << TranslateText(kUsageJoinsList) << "\n"
      << "  Tallowin [-Open] [-Silent] [-SetLang ID] " << TranslateText(kUsageJobFile) << "\n"
      << "      " << TranslateText(kUsageJoinsJobs) << "\n"
      << "  Tallowin [-Mode Merge|Split] [-SetLang ID]\n"
      << "      " << TranslateText(kUsageWindow) << "\n"
      << TranslateText(kUsageBatchJoins) << "\n";
}

std::optional<int> AnswerInformationSwitch(const TTallowinCommandLine& commandLine) {
  if (commandLine.Refused()) return std::nullopt;
  switch (commandLine.Information()) {
    case TInformationSwitch::isVersion:
      std::cout << "Tallowin " << KV_VERSION << "\n";
      return 0;
    case TInformationSwitch::isHelp:
      BindRunLanguage(commandLine);
      PrintUsage(std::cout);
      return 0;
    case TInformationSwitch::isNone:
      break;
  }
  return std::nullopt;
}

int ReportRefusals(const TTallowinCommandLine& commandLine) {
  for (const std::string& refusal : commandLine.Refusals())
    std::cerr << "Tallowin: " << TranslateFilledText(refusal) << "\n";
  std::cerr << "Tallowin: "
            << TranslateText("Nichts wurde gelesen oder geschrieben; Tallowin --help zeigt die Aufrufe")
            << "\n";
  return 2;
}

TAnsweringDisplays AnsweringDisplays() {
  TAnsweringDisplays displays;
  if (const char* display = std::getenv("DISPLAY"); display && *display)
    displays.X11 = XServerAnswers(display);
  if (const char* socket = std::getenv("WAYLAND_SOCKET"); socket && *socket) {
    displays.Wayland = true;  // a connection handed over by whoever started the program
  } else if (const char* name = std::getenv("WAYLAND_DISPLAY"); name && *name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] == '/')
      displays.Wayland = WaylandCompositorAnswers(name);
    else if (runtime && *runtime)
      displays.Wayland = WaylandCompositorAnswers(std::string(runtime) + "/" + name);
  }
  return displays;
}

std::string WindowPlatformFor(const TAnsweringDisplays& displays) {
  if (displays.X11 && !displays.Wayland) return "xcb";
  if (displays.Wayland && !displays.X11) return "wayland";
  if (!displays.Any()) return {};
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return session && std::string_view(session) == "wayland" ? "wayland;xcb" : "xcb;wayland";
}

bool NothingToRunWithoutDisplay(const TTallowinCommandLine& commandLine) {
  return !commandLine.Refused() && commandLine.BatchKind() == TBatchKind::bkNone;
}

int ReportNoDisplay() {
  std::cerr << "Tallowin: " << TranslateText(kNoDisplayForWindow) << "\n";
  PrintUsage(std::cerr);
  return 2;
}
