#include "apps/joiner/Settings/CommandLine.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "Common/DynamicLibrary.h"
#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/XMLStorage/Storage.h"
#include "Platform/CommandLine.h"
#include "Platform/GnuGetText.h"
#include "apps/joiner/Batch/Startup.h"

namespace {

struct TSwitchSpec {
  std::string_view Name;
  bool TakesValue;
};

constexpr TSwitchSpec kSwitchSpecs[] = {{"SetLang", true}, {"LangId", true}, {"Mode", true},
                                        {"Input", true},   {"Output", true}, {"FontEmbedding", true},
                                        {"Open", false},   {"Silent", false}};

// The switches that only a batch run uses.
constexpr std::string_view kBatchOnlySwitches[] = {"Input", "Output", "FontEmbedding", "Open", "Silent"};
// The switches whose value names a file: a blank name names none.
constexpr std::string_view kFileSwitches[] = {"Input", "Output"};

// "--help" or "--version", in any case.
TInformationSwitch InformationNamed(std::string_view word) {
  word = TrimStorageText(word);
  if (SameTextAscii(word, "--help")) return TInformationSwitch::isHelp;
  if (SameTextAscii(word, "--version")) return TInformationSwitch::isVersion;
  return TInformationSwitch::isNone;
}

// The switch a word names: "-" or "/" and a switch's name, in any case; nullptr for any other word.
const TSwitchSpec* SwitchNamed(std::string_view word) {
  word = TrimStorageText(word);
  if (word.size() < 2 || (word.front() != '-' && word.front() != '/')) return nullptr;
  for (const TSwitchSpec& spec : kSwitchSpecs)
    if (SameTextAscii(word.substr(1), spec.Name)) return &spec;
  return nullptr;
}

// A word that is a switch rather than a value: "--" and a name (no switch of the program is spelt so,
// and "--Silent" means one), or a lone "-".
bool LooksLikeSwitch(std::string_view word) {
  word = TrimStorageText(word);
  return word == "-" || (word.size() > 2 && word.starts_with("--"));
}

// A plain argument as the lines batch reads it: trimmed, without enclosing double quotes.
std::string_view PlainWord(std::string_view word) {
  word = TrimStorageText(word);
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
  return word;
}

template <class T>
struct TNamedValue {
  std::string_view Name;
  T Value;
};

// The value given to a switch among the allowed ones, compared without case; else a refusal naming the
// value and the allowed ones.
template <class T, size_t N>
std::optional<T> ChosenValue(std::string_view text, std::string_view switchName,
                             const TNamedValue<T> (&values)[N], std::vector<std::string>& refusals) {
  std::string allowed;
  for (const auto& [name, value] : values) {
    if (SameTextAscii(text, name)) return value;
    allowed += (allowed.empty() ? "" : ", ") + std::string(name);
  }
  refusals.push_back(FormatMessageText(kCmdValueNotAllowed, {text, switchName, allowed}));
  return std::nullopt;
}

constexpr TNamedValue<TMergeSplitMode> kModeValues[] = {{"Merge", TMergeSplitMode::msmMerge},
                                                        {"Split", TMergeSplitMode::msmSplit}};
constexpr TNamedValue<TMergeFontEmbedding> kFontEmbeddingValues[] = {
    {"None", TMergeFontEmbedding::mfeNone},
    {"Subset", TMergeFontEmbedding::mfeSubset},
    {"Full", TMergeFontEmbedding::mfeFull}};

// A language value: "Native" or "System", else the decimal number its ASCII digits make.
std::optional<TLanguageChoice> ParseLanguageValue(std::string_view value) {
  if (SameTextAscii(value, "Native") || SameTextAscii(value, "System"))
    return TLanguageChoice{TLanguageChoice::lcUserInterface, 0};
  std::string digits;
  for (char c : value)
    if (c >= '0' && c <= '9') digits += c;
  const std::optional<int64_t> id = ParseInt(digits);
  if (!id || *id > INT32_MAX) return std::nullopt;
  return TLanguageChoice{TLanguageChoice::lcId, int32_t(*id)};
}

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

TTallowinCommandLine::TTallowinCommandLine(std::vector<std::string> args) : args_(std::move(args)) {
  Read();
}

TTallowinCommandLine TTallowinCommandLine::FromProcess() {
  return TTallowinCommandLine(ProgramArguments());
}

void TTallowinCommandLine::Read() {
  std::vector<std::string> plainWords;
  std::string_view informationWord;
  for (size_t i = 1; i < args_.size(); ++i) {
    const std::string& word = args_[i];
    if (const TInformationSwitch information = InformationNamed(word);
        information != TInformationSwitch::isNone) {
      if (information_ == TInformationSwitch::isNone) {
        informationWord = TrimStorageText(word);
        information_ = information;
      }
      continue;
    }
    const TSwitchSpec* spec = SwitchNamed(word);
    if (!spec) {
      // "-" always leads a switch; "/" leads one only before a switch's name, else an absolute path.
      if (TrimStorageText(word).starts_with('-')) {
        refusals_.push_back(FormatMessageText(kCmdUnknownSwitch, {word}));
      } else if (const std::string_view plain = PlainWord(word); !plain.empty()) {
        plainWords.emplace_back(plain);
      }
      continue;
    }
    TGiven given{spec->Name, {}, false};
    if (spec->TakesValue) {
      // The next word is the value, unless it is a switch itself: then the value was left out.
      if (i + 1 >= args_.size() || SwitchNamed(args_[i + 1]) ||
          InformationNamed(args_[i + 1]) != TInformationSwitch::isNone) {
        given.ValueRefused = true;
        refusals_.push_back(FormatMessageText(kCmdSwitchWithoutValue, {spec->Name}));
      } else if (const std::string& value = args_[++i]; LooksLikeSwitch(value)) {
        // Taken for a value it would name a file "--Silent"; taken for a switch it is none of ours.
        given.ValueRefused = true;
        refusals_.push_back(FormatMessageText(kCmdValueIsSwitch, {value, spec->Name}));
      } else if (TrimStorageText(value).empty() &&
                 std::ranges::any_of(kFileSwitches,
                                     [&](std::string_view name) { return name == spec->Name; })) {
        given.ValueRefused = true;
        refusals_.push_back(FormatMessageText(kCmdSwitchWithoutValue, {spec->Name}));
      } else {
        given.Value = value;
      }
    }
    if (Given(spec->Name))
      refusals_.push_back(FormatMessageText(kCmdSwitchRepeated, {spec->Name}));
    else
      given_.push_back(std::move(given));
  }
  // "--help" and "--version" print and end: whatever else the line asks would not be done.
  if (information_ != TInformationSwitch::isNone && args_.size() > 2)
    refusals_.push_back(FormatMessageText(kCmdInformationAlone, {informationWord}));
  CheckValues();
  CheckForm(plainWords);
}

void TTallowinCommandLine::CheckValues() {
  // A switch without a value it can take is refused already.
  const auto valueOf = [this](std::string_view name) {
    const TGiven* given = Given(name);
    return given && !given->ValueRefused ? given : nullptr;
  };
  if (const TGiven* mode = valueOf("Mode"))
    mode_ = ChosenValue(mode->Value, mode->Name, kModeValues, refusals_);
  if (const TGiven* embedding = valueOf("FontEmbedding"))
    fontEmbedding_ = ChosenValue(embedding->Value, embedding->Name, kFontEmbeddingValues, refusals_)
                         .value_or(TMergeFontEmbedding::mfeDoNotChange);
  // A blank SETLANG leaves the language to LANGID; two languages would drop one of them.
  const TGiven* setLang = valueOf("SetLang");
  const TGiven* langId = valueOf("LangId");
  const bool setLangBlank = !setLang || TrimStorageText(setLang->Value).empty();
  if (!setLangBlank && langId && !TrimStorageText(langId->Value).empty()) {
    refusals_.push_back(kCmdLanguageTwice);
  } else if (setLang || langId) {
    const TGiven& language = setLangBlank && langId ? *langId : *setLang;
    if (const std::optional<TLanguageChoice> choice = ParseLanguageValue(language.Value))
      language_ = *choice;
    else
      refusals_.push_back(FormatMessageText(
          kCmdValueNotAllowed, {language.Value, language.Name, "Native, System oder eine Sprachnummer"}));
  }
}

void TTallowinCommandLine::CheckForm(const std::vector<std::string>& plainWords) {
  if (Given("Input")) {
    batchKind_ = TBatchKind::bkListFile;
    for (const std::string& word : plainWords)
      refusals_.push_back(FormatMessageText(kCmdWordBesideList, {word}));
    return;
  }
  if (!plainWords.empty()) {
    batchKind_ = TBatchKind::bkLinesFile;
    linesFile_ = plainWords.front();
    for (size_t i = 1; i < plainWords.size(); ++i)
      refusals_.push_back(FormatMessageText(kCmdSecondLinesFile, {plainWords[i], linesFile_}));
    // The lines name the outputs, and the settings' font embedding serves their conversions.
    for (std::string_view name : {"Output", "FontEmbedding"})
      if (Given(name)) refusals_.push_back(FormatMessageText(kCmdSwitchNotForLinesFile, {name}));
    return;
  }
  for (std::string_view name : kBatchOnlySwitches)
    if (Given(name)) {
      refusals_.push_back(kCmdNoInput);
      return;
    }
}

const TTallowinCommandLine::TGiven* TTallowinCommandLine::Given(std::string_view name) const {
  for (const TGiven& given : given_)
    if (SameTextAscii(given.Name, name)) return &given;
  return nullptr;
}

bool TTallowinCommandLine::HasSwitch(std::string_view name) const {
  return Given(name) != nullptr;
}

std::string TTallowinCommandLine::SwitchValue(std::string_view name) const {
  const TGiven* given = Given(name);
  return given ? given->Value : std::string();
}

bool IsExistingFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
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
