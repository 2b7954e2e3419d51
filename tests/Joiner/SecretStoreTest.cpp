/*
 * Exercises the desktop secret store against a missing session bus and a mute one, using the
 * shared call counters to tell a request never made from one abandoned at its limit.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "JoinerTestSupport.h"
#include "apps/joiner/Settings/SecretStore.h"

namespace {

using namespace std::chrono;

TEST(SecretStoreTest, WithoutASessionBusNothingIsAsked) {
  TScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  TScratchDir dir;
  // With no address set, bus libraries may fall back to a socket in this folder; an empty one
  // keeps the user's real bus out of reach.
  TScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().string());
  auto calls = std::make_shared<TSecretStoreCalls>();
  const auto store = CreateDesktopSecretStore(milliseconds(5000), calls);
  EXPECT_EQ(store->Lookup("/x/Tallowin.xml"), std::nullopt);
  EXPECT_FALSE(store->Store("/x/Tallowin.xml", "geheim"));
  EXPECT_FALSE(store->Clear("/x/Tallowin.xml"));
  EXPECT_EQ(calls->Asked, 0);
}

// A bus that accepts the connection and never answers: the call gives up at its own time limit, not at
// the bus library's far longer one.
TEST(SecretStoreTest, ASilentBusIsGivenUpOnInTime) {
  TScratchDir dir;
  const std::string socketPath = (dir.Path() / "bus").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below adds no terminator, so the strict bound leaves a zero byte of the cleared
  // struct after the path.
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Nothing calls accept: the kernel completes connections from the backlog, and the client then
  // waits for a reply.
  ASSERT_EQ(::listen(listener, 4), 0);

  TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
  auto calls = std::make_shared<TSecretStoreCalls>();
  const auto store = CreateDesktopSecretStore(milliseconds(400), calls);
  EXPECT_EQ(store->Lookup("/x/Tallowin.xml"), std::nullopt);
  EXPECT_EQ(calls->Asked, 1);
  EXPECT_EQ(calls->GivenUp, 1);
  ::close(listener);
}

}  // namespace
