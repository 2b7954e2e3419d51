#include "apps/joiner/Settings/SecretStore.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "Common/DynamicLibrary.h"
#include "Common/TextFormat.h"
#include "printer/GioLibrary.h"

namespace {

// libsecret (with libgcrypt) is loaded on the first password kept or looked up; without it passwords
// are kept as without a session bus.
struct TSecretApi {
  decltype(&::secret_password_lookup_sync) lookup_sync = nullptr;
  decltype(&::secret_password_store_sync) store_sync = nullptr;
  decltype(&::secret_password_clear_sync) clear_sync = nullptr;
  decltype(&::secret_password_free) free = nullptr;
};

// Why libsecret cannot be used, once SecretApi has found it so.
std::string& SecretApiError() {
  static std::string reason;
  return reason;
}

const TSecretApi* SecretApi() {
  static const std::optional<TSecretApi> api = []() -> std::optional<TSecretApi> {
    std::string& reason = SecretApiError();
    void* library = OpenLibraryOnFirstUse("libsecret-1.so.0", "password", reason);
    TSecretApi t;
    if (!library || !BindSymbol(library, "secret_password_lookup_sync", t.lookup_sync) ||
        !BindSymbol(library, "secret_password_store_sync", t.store_sync) ||
        !BindSymbol(library, "secret_password_clear_sync", t.clear_sync) ||
        !BindSymbol(library, "secret_password_free", t.free)) {
      if (reason.empty()) reason = "the password library libsecret-1.so.0 is incomplete";
      return std::nullopt;
    }
    return t;
  }();
  return api ? &*api : nullptr;
}

const SecretSchema* SettingsSchema() {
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
  return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Cancels a blocking call from a second thread once the time limit has passed.
class TWatchdog {
 public:
  TWatchdog(GCancellable* cancellable, std::chrono::milliseconds timeout, std::atomic<int>* givenUp)
      : thread_([this, cancellable, timeout, givenUp] {
          std::unique_lock lock(mutex_);
          if (done_.wait_for(lock, timeout, [this] { return finished_; })) return;
          g_cancellable_cancel(cancellable);
          fired_ = true;
          if (givenUp) ++*givenUp;
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  // The time limit cancelled the call (read once the call has returned).
  bool Fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::atomic<bool> fired_{false};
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
  TDesktopSecretStore(std::chrono::milliseconds timeout, std::shared_ptr<TSecretStoreCalls> calls)
      : timeout_(timeout), calls_(std::move(calls)) {}

  std::optional<std::string> Lookup(const std::string& key) override {
    const TSecretApi* api = Api();
    if (!api) return std::nullopt;
    TGError error;
    gchar* secret = nullptr;
    Call([&](GCancellable* cancellable) {
      secret = api->lookup_sync(SettingsSchema(), cancellable, &error.error, "settings-file", key.c_str(),
                                nullptr);
    });
    if (Failed(error)) return std::nullopt;
    std::string result = secret ? std::string(secret) : std::string();
    if (secret) api->free(secret);
    return result;
  }

  bool Store(const std::string& key, const std::string& secret) override {
    const TSecretApi* api = Api();
    if (!api) return false;
    TGError error;
    gboolean stored = FALSE;
    Call([&](GCancellable* cancellable) {
      stored =
          api->store_sync(SettingsSchema(), SECRET_COLLECTION_DEFAULT, "Korvalen Sandrel", secret.c_str(),
                          cancellable, &error.error, "settings-file", key.c_str(), nullptr);
    });
    return !Failed(error) && stored;
  }

  bool Clear(const std::string& key) override {
    const TSecretApi* api = Api();
    if (!api) return false;
    TGError error;
    Call([&](GCancellable* cancellable) {
      api->clear_sync(SettingsSchema(), cancellable, &error.error, "settings-file", key.c_str(), nullptr);
    });
    return !Failed(error);
  }

  std::string WhyUnanswered() const override { return whyUnanswered_; }

 private:
  // The library when a session bus is there to ask; the reason noted otherwise.
  const TSecretApi* Api() {
    whyUnanswered_.clear();
    if (!SessionBusAvailable()) {
      whyUnanswered_ = kSecretNoSessionBus;
      return nullptr;
    }
    const TSecretApi* api = SecretApi();
    if (!api) whyUnanswered_ = SecretApiError();
    return api;
  }
  // The call failed: its error, or the time limit that cancelled it, is noted.
  bool Failed(const TGError& error) {
    if (!error.error) return false;
    whyUnanswered_ = timedOut_ ? FormatMessageText(kSecretNoAnswer, {std::to_string(timeout_.count() / 1000)})
                               : std::string(error.error->message ? error.error->message : "");
    return true;
  }

  template <class F>
  void Call(F&& call) {
    GCancellable* cancellable = g_cancellable_new();
    if (calls_) ++calls_->Asked;
    {
      TWatchdog watchdog(cancellable, timeout_, calls_ ? &calls_->GivenUp : nullptr);
      call(cancellable);
      timedOut_ = watchdog.Fired();
    }
    g_object_unref(cancellable);
  }

  std::chrono::milliseconds timeout_;
  std::shared_ptr<TSecretStoreCalls> calls_;
  std::string whyUnanswered_;
  bool timedOut_ = false;
};

}  // namespace

std::unique_ptr<ISecretStore> CreateDesktopSecretStore(std::chrono::milliseconds timeout,
                                                       std::shared_ptr<TSecretStoreCalls> calls) {
  return std::make_unique<TDesktopSecretStore>(timeout, std::move(calls));
}
