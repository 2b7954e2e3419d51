#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "apps/joiner/Batch/Startup.h"
#include "apps/joiner/Settings/CommandLine.h"
#include "support/FakeCompositor.h"

namespace {

namespace fs = std::filesystem;

TTallowinCommandLine Line(std::vector<std::string> args) {
  args.insert(args.begin(), "Tallowin");
  return TTallowinCommandLine(std::move(args));
}

TEST(SwitchesTest, LanguageSwitches) {
  using C = TLanguageChoice;
  struct TCase {
    std::vector<std::string> args;
    TLanguageChoice expected;
  };
  const std::vector<TCase> cases = {
      {{"-SETLANG", "Native"}, {C::lcUserInterface, 0}},
      {{"/LANGID", "System"}, {C::lcUserInterface, 0}},
      {{"-setlang", "nAtIvE"}, {C::lcUserInterface, 0}},
      {{"-SETLANG", "1.031"}, {C::lcId, 1031}},
      {{"-SETLANG", "1036"}, {C::lcId, 1036}},
      {{"/SetLang", "de-1031x"}, {C::lcId, 1031}},
      // A blank SETLANG value falls back to LANGID.
      {{"-SETLANG", "", "-LANGID", "1033"}, {C::lcId, 1033}},
      {{"-SETLANG", "  ", "-LANGID", "System"}, {C::lcUserInterface, 0}},
      {{"-Mode", "Split"}, {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    const TTallowinCommandLine line = Line(test.args);
    EXPECT_EQ(line.Refusals(), std::vector<std::string>{});
    EXPECT_EQ(line.Language(), test.expected);
  }
}

// Every word of a command line is a switch, a switch's value or a plain argument; whatever the run
// would not use refuses the whole command line, naming the switch, the value or the word.
TEST(SwitchesTest, CommandLinesAsTypedAreReadOrRefused) {
  TScratchDir dir;
  const std::string jobs = (dir / "jobs.txt").string();
  const std::string other = (dir / "other.txt").string();
  for (const std::string& file : {jobs, other})
    WriteBytes(file, "x");
  using K = TBatchKind;
  const auto format = [](const char* pattern, std::initializer_list<std::string_view> values) {
    return FormatMessageText(pattern, values);
  };
  struct TCase {
    std::vector<std::string> args;
    K kind;
    std::vector<std::string> refusals;
    std::string linesFile = "";
  };
  const std::vector<TCase> cases = {
      // Sound command lines.
      {{}, K::bkNone, {}},
      {{"-Mode", "Split"}, K::bkNone, {}},
      {{"-Mode", "Merge", "-Input", "l.txt", "-Output", "o.pdf"}, K::bkListFile, {}},
      {{"/INPUT", "l.txt", "/output", "o.pdf", "-FontEmbedding", "subset", "-Open", "-Silent"},
       K::bkListFile,
       {}},
      // A list that is not there still asks for the list join, which names it.
      {{"-Input", "fehlt.txt", "-Output", "o.pdf"}, K::bkListFile, {}},
      {{jobs}, K::bkLinesFile, {}, jobs},
      {{"\"" + jobs + "\""}, K::bkLinesFile, {}, jobs},
      {{"  " + jobs + " "}, K::bkLinesFile, {}, jobs},
      {{"-Open", jobs, "/Silent"}, K::bkLinesFile, {}, jobs},
      {{"fehlt.txt"}, K::bkLinesFile, {}, "fehlt.txt"},
      // An absolute path is a plain argument unless it names a switch.
      {{"/Open", jobs}, K::bkLinesFile, {}, jobs},
      // A value is never a jobs file, whatever file it names.
      {{"-Mode", "Merge", "-Output", other}, K::bkNone, {kCmdNoInput}},
      {{"-Output", other, "-Open"}, K::bkNone, {kCmdNoInput}},
      {{"-Silent"}, K::bkNone, {kCmdNoInput}},
      {{"-FontEmbedding", "Full"}, K::bkNone, {kCmdNoInput}},
      // Repeated and competing switches.
      {{"-Input", "l1.txt", "-Input", "l2.txt", "-Output", "o.pdf"},
       K::bkListFile,
       {format(kCmdSwitchRepeated, {"Input"})}},
      {{"-Input", "l.txt", "-Output", "a.pdf", "/OUTPUT", "b.pdf"},
       K::bkListFile,
       {format(kCmdSwitchRepeated, {"Output"})}},
      {{"-Open", "-open", jobs}, K::bkLinesFile, {format(kCmdSwitchRepeated, {"Open"})}, jobs},
      {{"-Input", "l.txt", "-Output", "o.pdf", jobs}, K::bkListFile, {format(kCmdWordBesideList, {jobs})}},
      {{jobs, other}, K::bkLinesFile, {format(kCmdSecondLinesFile, {other, jobs})}, jobs},
      {{jobs, "-Output", "o.pdf"}, K::bkLinesFile, {format(kCmdSwitchNotForLinesFile, {"Output"})}, jobs},
      {{"-FontEmbedding", "None", jobs},
       K::bkLinesFile,
       {format(kCmdSwitchNotForLinesFile, {"FontEmbedding"})},
       jobs},
      {{"-SETLANG", "1031", "-LANGID", "1033"}, K::bkNone, {kCmdLanguageTwice}},
      // Values outside the allowed ones, switches without their value, unknown switches.
      {{"-Mode", "Foo"}, K::bkNone, {format(kCmdValueNotAllowed, {"Foo", "Mode", "Merge, Split"})}},
      {{"-Input", "l.txt", "-Output", "o.pdf", "-FontEmbedding", "Bogus"},
       K::bkListFile,
       {format(kCmdValueNotAllowed, {"Bogus", "FontEmbedding", "None, Subset, Full"})}},
      {{"-SETLANG", "Deutsch"},
       K::bkNone,
       {format(kCmdValueNotAllowed, {"Deutsch", "SetLang", "Native, System oder eine Sprachnummer"})}},
      {{"-LANGID", "99999999999"},
       K::bkNone,
       {format(kCmdValueNotAllowed, {"99999999999", "LangId", "Native, System oder eine Sprachnummer"})}},
      {{"-SETLANG", ""},
       K::bkNone,
       {format(kCmdValueNotAllowed, {"", "SetLang", "Native, System oder eine Sprachnummer"})}},
      {{"-Input", "-Output", "o.pdf"}, K::bkListFile, {format(kCmdSwitchWithoutValue, {"Input"})}},
      {{"-Mode"}, K::bkNone, {format(kCmdSwitchWithoutValue, {"Mode"})}},
      {{"-Input", "l.txt", "-Output"}, K::bkListFile, {format(kCmdSwitchWithoutValue, {"Output"})}},
      {{"--SETLANG", "1031"}, K::bkLinesFile, {format(kCmdUnknownSwitch, {"--SETLANG"})}, "1031"},
      {{"-Inptu", "l.txt"}, K::bkLinesFile, {format(kCmdUnknownSwitch, {"-Inptu"})}, "l.txt"},
      {{"-"}, K::bkNone, {format(kCmdUnknownSwitch, {"-"})}},
      // A value is a value: one that is a switch of another spelling, or blanks where a file is named,
      // is refused, and "--help" or "--version" stands alone.
      {{"-Input", "l.txt", "-Output", "--Silent"},
       K::bkListFile,
       {format(kCmdValueIsSwitch, {"--Silent", "Output"})}},
      {{"-Input", "l.txt", "-Output", "-"}, K::bkListFile, {format(kCmdValueIsSwitch, {"-", "Output"})}},
      {{"-Mode", "--Split"}, K::bkNone, {format(kCmdValueIsSwitch, {"--Split", "Mode"})}},
      {{"-Input", "l.txt", "-Output", "   "}, K::bkListFile, {format(kCmdSwitchWithoutValue, {"Output"})}},
      {{"-Input", "", "-Output", "o.pdf"}, K::bkListFile, {format(kCmdSwitchWithoutValue, {"Input"})}},
      {{"-Input", "l.txt", "-Output", "--help"},
       K::bkListFile,
       {format(kCmdSwitchWithoutValue, {"Output"}), format(kCmdInformationAlone, {"--help"})}},
      {{"-Output", "o.pdf", "--version"},
       K::bkNone,
       {format(kCmdInformationAlone, {"--version"}), kCmdNoInput}},
      {{jobs, "--help"}, K::bkLinesFile, {format(kCmdInformationAlone, {"--help"})}, jobs},
      {{"--help", "--version"}, K::bkNone, {format(kCmdInformationAlone, {"--help"})}},
      // The toolkit's own words are not the program's.
      {{"-platform", "xcb", "-Input", "l.txt", "-Output", "o.pdf"},
       K::bkListFile,
       {format(kCmdUnknownSwitch, {"-platform"}), format(kCmdWordBesideList, {"xcb"})}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.args));
    const TTallowinCommandLine line = Line(test.args);
    EXPECT_EQ(line.Refusals(), test.refusals);
    EXPECT_EQ(line.BatchKind(), test.kind);
    EXPECT_EQ(line.LinesFile(), test.linesFile);
  }
  // The values of a sound command line.
  const TTallowinCommandLine line =
      Line({"/MODE", "split", "-input", "l.txt", "-Output", "-o.pdf", "-fontembedding", "FULL"});
  EXPECT_TRUE(line.Refusals().empty());
  EXPECT_EQ(line.Mode(), TMergeSplitMode::msmSplit);
  EXPECT_EQ(line.SwitchValue("Input"), "l.txt");
  EXPECT_EQ(line.SwitchValue("OUTPUT"), "-o.pdf");
  EXPECT_EQ(line.FontEmbedding(), TMergeFontEmbedding::mfeFull);
  EXPECT_FALSE(line.Open());
  EXPECT_EQ(line.Information(), TInformationSwitch::isNone);
  EXPECT_EQ(Line({}).FontEmbedding(), TMergeFontEmbedding::mfeDoNotChange);
  // Alone, "--help" and "--version" are sound and ask for their answer.
  for (const auto& [word, information] : std::vector<std::pair<std::string, TInformationSwitch>>{
           {"--help", TInformationSwitch::isHelp}, {"--VERSION", TInformationSwitch::isVersion}}) {
    const TTallowinCommandLine alone = Line({word});
    EXPECT_TRUE(alone.Refusals().empty()) << word;
    EXPECT_EQ(alone.Information(), information) << word;
    EXPECT_EQ(alone.BatchKind(), K::bkNone) << word;
  }
}

// A stream socket, closed with the object.
struct TTestSocket {
  int fd = -1;
  TTestSocket() = default;
  explicit TTestSocket(int descriptor) : fd(descriptor) {}
  TTestSocket(TTestSocket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  TTestSocket& operator=(TTestSocket&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~TTestSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// A local socket bound to the path (abstract: in the abstract namespace), listening when asked; none
// when the address is taken.
TTestSocket BoundLocalSocket(const std::string& path, bool abstract, bool listening) {
  TTestSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // The leading NUL of an abstract name, or the terminating one of a path.
  const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listening && ::listen(socket.fd, 4) != 0))
    return {};
  return socket;
}

TTestSocket ListeningTcpSocket(int port) {
  TTestSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd, 4) != 0)
    return {};
  return socket;
}

// An X server on a listening socket, as far as the start of a connection goes: it lets every client in,
// refuses it as a server does a client without its cookie, or never answers the client's setup.
class TFakeXServer {
 public:
  enum TAnswer { aLetIn, aRefuse, aSilent };
  TFakeXServer(TTestSocket listener, TAnswer answer) : listener_(std::move(listener)), answer_(answer) {
    if (listener_.fd >= 0 && ::pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread([this] { Serve(); });
  }
  ~TFakeXServer() {
    if (thread_.joinable()) {
      ::close(stop_[1]);
      thread_.join();
      ::close(stop_[0]);
    }
  }
  bool Listens() const { return thread_.joinable(); }

 private:
  void Serve() {
    std::vector<TTestSocket> held;
    for (;;) {
      pollfd wait[2] = {{listener_.fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(wait, 2, -1) < 0 || wait[1].revents) return;
      TTestSocket client(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC));
      // The setup request: byte order, version, then the lengths of the authorization's name and data,
      // each padded to four bytes. A client that only looked whether the socket answers sends nothing.
      uint8_t request[12];
      if (client.fd < 0 || !ReadAll(client.fd, request, sizeof request)) continue;
      const auto padded = [&request](size_t at) {
        return (size_t(request[at] | request[at + 1] << 8) + 3) / 4 * 4;
      };
      std::vector<uint8_t> authorization(padded(6) + padded(8));
      if (!ReadAll(client.fd, authorization.data(), authorization.size())) continue;
      std::vector<uint8_t> reply(8, 0);
      reply[2] = 11;  // the protocol's version
      if (answer_ == aLetIn) {
        // The fixed part of a server's description, with no screens: status 1, 32 more bytes.
        reply[0] = 1;
        reply[6] = 8;
        reply.resize(40, 0);
        reply[14] = 0x20;  // resource id base 0x00200000
        reply[16] = 0xFF;  // resource id mask 0x001FFFFF
        reply[17] = 0xFF;
        reply[18] = 0x1F;
      } else if (answer_ == aRefuse) {
        const std::string reason = "No protocol specified\n";
        reply[1] = uint8_t(reason.size());
        reply[6] = uint8_t((reason.size() + 3) / 4);
        reply.insert(reply.end(), reason.begin(), reason.end());
        reply.resize(8 + reply[6] * 4, 0);
      } else {
        held.push_back(std::move(client));
        continue;
      }
      if (::write(client.fd, reply.data(), reply.size()) != ssize_t(reply.size())) continue;
    }
  }
  static bool ReadAll(int fd, uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t got = ::read(fd, data + done, size - done);
      if (got <= 0) return false;
      done += size_t(got);
    }
    return true;
  }

  TTestSocket listener_;
  TAnswer answer_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A display answers when its server lets this user in: a named one whose server has gone (a stale
// DISPLAY, a compositor's socket left behind), and an X server that refuses the user (no cookie for it)
// or never answers, are none, whatever the variables say.
TEST(SwitchesTest, OnlyDisplaysThatAcceptAConnectionAnswer) {
  TScratchDir dir;
  TScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt),
      handed("WAYLAND_SOCKET", std::nullopt), runtime("XDG_RUNTIME_DIR", dir.Path().string());
  EXPECT_FALSE(AnsweringDisplays().Any());
  const auto x11With = [](const std::string& value) {
    ::setenv("DISPLAY", value.c_str(), 1);
    return AnsweringDisplays().X11;
  };
  // X servers on display numbers nobody uses, in the abstract namespace as the servers listen.
  const auto localServer = [](TFakeXServer::TAnswer answer, std::string& number) {
    for (int at = 4000; at < 5000; ++at)
      if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(at)))
        if (TTestSocket socket = BoundLocalSocket("/tmp/.X11-unix/X" + std::to_string(at), true, true);
            socket.fd >= 0) {
          number = std::to_string(at);
          return std::make_unique<TFakeXServer>(std::move(socket), answer);
        }
    return std::unique_ptr<TFakeXServer>();
  };
  std::string n;
  auto x11 = localServer(TFakeXServer::aLetIn, n);
  ASSERT_TRUE(x11 && x11->Listens());
  for (const std::string& value : {":" + n, ":" + n + ".0", "unix:" + n}) {
    EXPECT_TRUE(x11With(value)) << value;
  }
  x11.reset();
  EXPECT_FALSE(x11With(":" + n));
  for (const char* value : {"nonsense", ":", ":x", "host::0"}) {
    EXPECT_FALSE(x11With(value)) << value;
  }
  // A server that refuses this user (a desktop of another user, a cron job without the cookie), and one
  // that never finishes the setup: the toolkit would abort, or wait with it.
  for (const TFakeXServer::TAnswer answer : {TFakeXServer::aRefuse, TFakeXServer::aSilent}) {
    const auto server = localServer(answer, n);
    ASSERT_TRUE(server && server->Listens());
    EXPECT_FALSE(x11With(":" + n)) << answer;
  }
  // One on another host, reached by its TCP port (an ssh tunnel's "localhost:10.0").
  TTestSocket tcp;
  int remote = 4000;
  for (; remote < 5000 && tcp.fd < 0; ++remote)
    tcp = ListeningTcpSocket(6000 + remote);
  ASSERT_GE(tcp.fd, 0);
  auto tcpServer = std::make_unique<TFakeXServer>(std::move(tcp), TFakeXServer::aLetIn);
  EXPECT_TRUE(x11With("localhost:" + std::to_string(remote - 1) + ".0"));
  tcpServer.reset();
  EXPECT_FALSE(x11With("localhost:" + std::to_string(remote - 1) + ".0"));
  ::unsetenv("DISPLAY");

  // A compositor's socket, absolute or in the runtime folder, answers when the compositor answers a
  // client's first round trip; one left behind by a compositor that has gone refuses the connection, and
  // a socket that accepts and closes, or never says a word, has no compositor behind it.
  const TFakeCompositor live((dir / "wayland-live").string(), {TFakeCompositor::aAnswer});
  const TFakeCompositor closing((dir / "wayland-closing").string(), {TFakeCompositor::aClose});
  const TFakeCompositor silent((dir / "wayland-silent").string(), {TFakeCompositor::aSilent});
  const TTestSocket dead = BoundLocalSocket((dir / "wayland-dead").string(), false, false);
  ASSERT_TRUE(live.Listens() && closing.Listens() && silent.Listens());
  ASSERT_GE(dead.fd, 0);
  for (const auto& [value, answers] :
       std::vector<std::pair<std::string, bool>>{{(dir / "wayland-live").string(), true},
                                                 {"wayland-live", true},
                                                 {(dir / "wayland-dead").string(), false},
                                                 {"wayland-dead", false},
                                                 {"wayland-missing", false},
                                                 {"wayland-closing", false},
                                                 {"wayland-silent", false}}) {
    ::setenv("WAYLAND_DISPLAY", value.c_str(), 1);
    EXPECT_EQ(AnsweringDisplays().Wayland, answers) << value;
  }
  // The toolkit is sent to the display that answers; with both, the session's own is tried first.
  EXPECT_EQ(WindowPlatformFor({true, false}), "xcb");
  EXPECT_EQ(WindowPlatformFor({false, true}), "wayland");
  EXPECT_EQ(WindowPlatformFor({false, false}), "");
  {
    TScopedEnv session("XDG_SESSION_TYPE", "wayland");
    EXPECT_EQ(WindowPlatformFor({true, true}), "wayland;xcb");
  }
  TScopedEnv session("XDG_SESSION_TYPE", "x11");
  EXPECT_EQ(WindowPlatformFor({true, true}), "xcb;wayland");
}

TEST(SwitchesTest, StartupAppliesLanguageAndMode) {
  TScratchDir dir;
  TTallowinConfiguration config;
  config.SetFileName(dir / "Tallowin.xml");
  config.SetSecretStore(nullptr);
  config.Language = 1;
  config.Save();
  EXPECT_EQ(StartupSettings(config, Line({"-SETLANG", "1.031", "-mode", "SPLIT"})), TBatchKind::bkNone);
  EXPECT_EQ(config.Language, 1031);
  EXPECT_EQ(config.Mode, TMergeSplitMode::msmSplit);
  // A refused command line asks for no batch; a language it names well is still taken, to say why.
  EXPECT_EQ(StartupSettings(config, Line({"-LANGID", "System", "-MODE", "Other", "-Input", "l.txt"})),
            TBatchKind::bkNone);
  EXPECT_EQ(config.Language, GetSystemPlatform().GetUserUILanguage());
  EXPECT_EQ(config.Mode, TMergeSplitMode::msmMerge);  // as loaded
  StartupSettings(config, Line({"-SETLANG", "keine"}));
  EXPECT_EQ(config.Language, 1);  // as loaded
}

}  // namespace
