// Where the joining program keeps the passwords of its settings: the desktop's secret store, asked
// with a time limit, so that a missing or stuck secret service (a batch run on a server, a locked
// keyring that would prompt) never holds the program up.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

class ISecretStore {
 public:
  virtual ~ISecretStore() = default;
  // The secret kept under the key; an empty text when the store answered and holds none, nullopt
  // when no store answered in time.
  virtual std::optional<std::string> Lookup(const std::string& key) = 0;
  // Keeps the secret under the key, replacing an older one; false when no store took it.
  virtual bool Store(const std::string& key, const std::string& secret) = 0;
  // Removes the secret under the key; false when no store answered.
  virtual bool Clear(const std::string& key) = 0;
  // Why no store answered the last call (a German text, filled in); empty when that is not known.
  virtual std::string WhyUnanswered() const { return {}; }
};

// Why the desktop's store did not answer.
inline constexpr const char* kSecretNoSessionBus = "keine Sitzung des Desktops (kein Sitzungsbus)";
inline constexpr const char* kSecretNoAnswer = "keine Antwort in %s s";

// What a desktop store has asked of the bus: the calls it made, and those it gave up at its time limit.
struct TSecretStoreCalls {
  std::atomic<int> Asked{0};
  std::atomic<int> GivenUp{0};
};

// The freedesktop secret service over the session bus. Each call gives up after the timeout; without
// a session bus no call is tried at all. The calls are counted in calls when one is given.
std::unique_ptr<ISecretStore> CreateDesktopSecretStore(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
    std::shared_ptr<TSecretStoreCalls> calls = nullptr);
