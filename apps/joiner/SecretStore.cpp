/*
 * Keeps one secret per settings file in the desktop's secret service through libsecret. Each
 * operation first checks that a session bus can be expected, then makes the blocking libsecret
 * call on the caller's own thread while a second thread cancels it at the time limit. A missing
 * bus, a libsecret error and a timeout look alike to the caller: no value from a lookup, false
 * from the others.
 */
#include "apps/joiner/SecretStore.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

const SecretSchema* SettingsSchema() {
  // Without SECRET_SCHEMA_DONT_MATCH_NAME the schema's name takes part in the matching, so
  // changing it, or the attribute's name, makes secrets already stored unfindable.
  static const SecretSchema schema = {
      "Korvalen.Sandrel.Settings",
      SECRET_SCHEMA_NONE,
      {{"settings-file", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// A session bus to ask: the address in the environment, else the per-user bus socket. Without one,
// the bus library would try to launch a bus of its own, which needs a display.
bool SessionBusAvailable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info {};
  // With XDG_RUNTIME_DIR=/run/user/1000 this tests /run/user/1000/bus, which must be a socket, not
  // just exist.
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Cancels a blocking call from a second thread once the time limit has passed.
class TWatchdog {
 public:
  TWatchdog(GCancellable* cancellable, std::chrono::milliseconds timeout)
      : thread_([this, cancellable, timeout] {
          std::unique_lock lock(mutex_);
          // The predicate covers a call that finished before this wait began, and spurious
          // wake-ups.
          if (!done_.wait_for(lock, timeout, [this] { return finished_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    // Joining ensures that the thread no longer uses the cancellable or these members once the
    // destructor returns.
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  // Declared last: the thread starts in the constructor and uses the members above at once.
  std::thread thread_;
};

struct TGError {
  GError* error = nullptr;
  ~TGError() {
    if (error) g_error_free(error);
  }
};

class TDesktopSecretStore : public ISecretStore {
 public:
  explicit TDesktopSecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::optional<std::string> Lookup(const std::string& key) override {
    if (!SessionBusAvailable()) return std::nullopt;
    TGError error;
    gchar* secret = nullptr;
    Call([&](GCancellable* cancellable) {
      secret = secret_password_lookup_sync(SettingsSchema(), cancellable, &error.error, "settings-file",
                                           key.c_str(), nullptr);
    });
    if (error.error) return std::nullopt;
    // No entry is not an error: it gives an empty string, while nullopt means the store gave no
    // answer.
    std::string result = secret ? std::string(secret) : std::string();
    if (secret) secret_password_free(secret);
    return result;
  }

  bool Store(const std::string& key, const std::string& secret) override {
    if (!SessionBusAvailable()) return false;
    TGError error;
    gboolean stored = FALSE;
    Call([&](GCancellable* cancellable) {
      stored = secret_password_store_sync(SettingsSchema(), SECRET_COLLECTION_DEFAULT, "Korvalen Sandrel",
                                          secret.c_str(), cancellable, &error.error, "settings-file",
                                          key.c_str(), nullptr);
    });
    return stored && !error.error;
  }

  bool Clear(const std::string& key) override {
    if (!SessionBusAvailable()) return false;
    TGError error;
    Call([&](GCancellable* cancellable) {
      secret_password_clear_sync(SettingsSchema(), cancellable, &error.error, "settings-file", key.c_str(),
                                 nullptr);
    });
    // The call's own result is false also when nothing matched; only an error counts, so clearing
    // an absent entry succeeds.
    return !error.error;
  }

 private:
  template <class F>
  void Call(F&& call) {
    GCancellable* cancellable = g_cancellable_new();
    {
      // The inner scope ends the watchdog before the cancellable is released.
      TWatchdog watchdog(cancellable, timeout_);
      call(cancellable);
    }
    g_object_unref(cancellable);
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<ISecretStore> CreateDesktopSecretStore(std::chrono::milliseconds timeout) {
  return std::make_unique<TDesktopSecretStore>(timeout);
}
