#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "JoinerTestSupport.h"
#include "apps/joiner/SecretStore.h"

namespace {

using namespace std::chrono;

milliseconds Elapsed(steady_clock::time_point start) {
  return duration_cast<milliseconds>(steady_clock::now() - start);
}

TEST(SecretStoreTest, WithoutASessionBusNothingIsAsked) {
  TScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  TScratchDir dir;
  TScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().string());
  const auto store = CreateDesktopSecretStore(milliseconds(5000));
  const auto start = steady_clock::now();
  EXPECT_EQ(store->Lookup("/x/Tallowin.xml"), std::nullopt);
  EXPECT_FALSE(store->Store("/x/Tallowin.xml", "geheim"));
  EXPECT_LT(Elapsed(start), milliseconds(500));
}

// A bus that accepts the connection and never answers: the call gives up at its time limit.
TEST(SecretStoreTest, ASilentBusIsGivenUpOnInTime) {
  TScratchDir dir;
  const std::string socketPath = (dir.Path() / "bus").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  TScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
  const auto store = CreateDesktopSecretStore(milliseconds(400));
  const auto start = steady_clock::now();
  EXPECT_EQ(store->Lookup("/x/Tallowin.xml"), std::nullopt);
  EXPECT_LT(Elapsed(start), milliseconds(3000));
  ::close(listener);
}

}  // namespace
