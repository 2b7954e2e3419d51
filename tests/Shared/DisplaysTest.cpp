// The displays a program with a window may start on: only those whose server lets this user in answer,
// and the GUI toolkit is sent to those.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/PlatformTestSupport.h"
#include "apps/shared/Displays.h"
#include "support/FakeCompositor.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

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
TEST(Displays, OnlyDisplaysThatAcceptAConnectionAnswer) {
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

}  // namespace
