#include "printer/DBusPrinterServer.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "Platform/Process.h"
#include "Platform/XdgFolders.h"
#include "printer/GioLibrary.h"
#include "printer/Protocol.h"
#include "printer/VariantText.h"

namespace fs = std::filesystem;

namespace {

std::mutex busLock;
GPid privateBusPid = 0;
std::string busAddress;             // of the shared connection
GDBusConnection* shared = nullptr;  // kept for the life of the process
int privateServerPidfd = -1;        // the printer server started here on the private bus

// How long the end of this program waits for the server it started on its private bus to end.
constexpr int kPrivateServerEndWaitMs = 10000;

// The private bus ends with this program, and the server started on it with the bus: its conversions
// end and its folders go. This program waits for that, so that its end does not cut it short (the
// first process of a container, or of "unshare --pid", takes every other one of it along when it ends).
void StopPrivateBus() {
  if (privateBusPid <= 0) return;
  kill(privateBusPid, SIGTERM);
  waitpid(privateBusPid, nullptr, 0);
  const int server = std::exchange(privateServerPidfd, -1);
  if (server < 0) return;
  pollfd ended{server, POLLIN, 0};
  while (poll(&ended, 1, kPrivateServerEndWaitMs) < 0 && errno == EINTR) {
  }
  close(server);
}

// Keeps hold of the server process started on the private bus, so that the end of this program can wait
// for its end (a handle of the process itself: its number may go to another process meanwhile).
void HoldPrivateServer(int pid) {
  std::lock_guard lock(busLock);
  if (privateBusPid <= 0 || pid <= 0 || privateServerPidfd >= 0) return;
  privateServerPidfd = int(syscall(SYS_pidfd_open, pid, 0));
}

// The daemon is our own child (not started through an intermediate process), so this ends it with us
// even when we are killed. The signal follows the thread that started it, so only the main thread
// asks for it.
bool onMainThread = false;
void DieWithParent(gpointer) {
  if (onMainThread) prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// The session bus of the environment, empty when there is none.
std::string SessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &info) == 0 &&
      S_ISSOCK(info.st_mode))
    return "unix:path=" + std::string(runtime) + "/bus";
  return {};
}

// Starts "dbus-daemon --session" for this process; it ends with the process. It listens on an abstract
// socket of its own: the session default makes a socket file in /tmp that a daemon ended by a signal
// leaves behind.
std::string StartPrivateBus() {
  char program[] = "dbus-daemon";
  char session[] = "--session";
  char nofork[] = "--nofork";
  char print[] = "--print-address=1";
  std::random_device random;
  std::string listen = "--address=unix:abstract=/tmp/kv-bus-" + std::to_string(getpid()) + "-" +
                       std::to_string(random()) + std::to_string(random());
  char* argv[] = {program, session, nofork, print, listen.data(), nullptr};
  gint out = -1;
  GError* error = nullptr;
  onMainThread = gettid() == getpid();
  if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL |
                                                         G_SPAWN_DO_NOT_REAP_CHILD),
                                DieWithParent, nullptr, &privateBusPid, nullptr, &out, nullptr, &error)) {
    g_clear_error(&error);
    return {};
  }
  std::atexit(StopPrivateBus);
  std::string address;
  char c;
  for (ssize_t n; (n = read(out, &c, 1)) == 1 || (n < 0 && errno == EINTR);)
    if (n == 1 && c == '\n')
      break;
    else if (n == 1)
      address += c;
  close(out);
  return address;
}

GDBusConnection* SharedConnection() {
  std::lock_guard lock(busLock);
  if (shared && !g_dbus_connection_is_closed(shared)) return G_DBUS_CONNECTION(g_object_ref(shared));
  g_clear_object(&shared);
  std::string address = SessionBusAddress();
  if (address.empty()) {
    static const std::string privateAddress = StartPrivateBus();
    address = privateAddress;
  }
  if (address.empty()) return nullptr;
  GError* error = nullptr;
  shared = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (!shared) return nullptr;
  g_dbus_connection_set_exit_on_close(shared, FALSE);
  busAddress = address;
  return G_DBUS_CONNECTION(g_object_ref(shared));
}

// Why a candidate program cannot be started, empty when it can.
std::string NotStartable(const fs::path& program) {
  struct stat info {};
  if (stat(program.c_str(), &info) != 0) return TranslateText("Datei nicht gefunden");
  if (!S_ISREG(info.st_mode) || access(program.c_str(), X_OK) != 0) return TranslateText("nicht ausführbar");
  return {};
}

// The server program: $KV_VENDREL_SERVER when set, else the one beside the running program, else the
// one on PATH. Empty when none can be started, with `why` naming each place looked at and its reason.
std::string ServerProgram(std::string& why) {
  if (const char* env = std::getenv(vendrel::kServerProgramEnv); env && *env) {
    const std::string reason = NotStartable(env);
    if (reason.empty()) return env;
    why = std::string(vendrel::kServerProgramEnv) + "=" + env + ": " + reason;
    return {};
  }
  std::error_code ec;
  const fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / vendrel::kServerProgram;
  const std::string besideReason = ec ? TranslateText("Datei nicht gefunden") : NotStartable(beside);
  if (besideReason.empty()) return beside.string();
  if (std::string found = FindProgramOnPath(vendrel::kServerProgram); !found.empty()) return found;
  why = FormatMessageText(TranslateText("%s nicht gefunden"), {vendrel::kServerProgram}) + " (" +
        beside.string() + ": " + besideReason + "; PATH: " + TranslateText("Datei nicht gefunden") + ")";
  return {};
}

// How long a client waits for a server of another program file to finish its jobs and end: as long as a
// print job may take.
constexpr int kRetireWaitMs = 600000;

// The log of a server started here, its standard error: "Korvalen/vendrel-printer.log" in the user's
// state folder, appended to (it is begun anew at a start that finds it past kServerLogBytes, so that it
// stays small); -1 where it cannot be had, and the server's lines go nowhere.
constexpr off_t kServerLogBytes = 1 << 20;

int OpenServerLog() {
  const std::string state = UserStateDir();
  if (state.empty()) return -1;
  const fs::path folder = fs::path(state) / "Korvalen";
  std::error_code ec;
  fs::create_directories(folder, ec);
  const int fd = open((folder / "vendrel-printer.log").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  struct stat info {};
  if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > kServerLogBytes && ftruncate(fd, 0) != 0) {
    // A log that cannot be begun anew is appended to.
  }
  return fd;
}

std::string ErrorText(GError* error) {
  if (!error) return "unknown D-Bus failure";
  g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

}  // namespace

GDBusConnection* PrinterBusConnection() {
  return SharedConnection();
}

std::string PrinterBusAddress() {
  GDBusConnection* conn = SharedConnection();
  if (!conn) return {};
  g_object_unref(conn);
  std::lock_guard lock(busLock);
  return busAddress;
}

struct TDBusPrinterServer::TImpl : std::enable_shared_from_this<TImpl> {
  GDBusConnection* Conn = nullptr;
  GMainContext* Context = nullptr;
  GDBusNodeInfo* EventsNode = nullptr;
  bool TriedStart = false;
  bool RetireChecked = false;  // the running server's program file was compared with this one's
  std::string StartFailure;
  struct TRegistration {
    guint Id;
    IEventTarget* Target;
  };
  std::map<uint32_t, TRegistration> Registrations;  // by cookie
  uint32_t NextPath = 1;

  ~TImpl() {
    for (auto& [cookie, reg] : Registrations)
      g_dbus_connection_unregister_object(Conn, reg.Id);
    if (EventsNode) g_dbus_node_info_unref(EventsNode);
    if (Context) g_main_context_unref(Context);
    if (Conn) g_object_unref(Conn);
  }

  GDBusConnection* Connection() {
    if (!Conn)
      throw EPrinterServerStartError(TranslateText(
          "kein D-Bus: weder ein Sitzungsbus noch ein eigener Bus (dbus-daemon) ist erreichbar"));
    return Conn;
  }

  // Calls the method and runs this thread's main context until the reply is there.
  GVariant* Call(const char* busName, const char* path, const char* iface, const char* method,
                 GVariant* params, const GVariantType* replyType, int timeoutMs) {
    struct TWait {
      bool Done = false;
      GVariant* Reply = nullptr;
      GError* Error = nullptr;
    } wait;
    g_main_context_push_thread_default(Context);
    g_dbus_connection_call(
        Connection(), busName, path, iface, method, params, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        timeoutMs, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* w = static_cast<TWait*>(data);
          w->Reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &w->Error);
          w->Done = true;
        },
        &wait);
    g_main_context_pop_thread_default(Context);
    while (!wait.Done)
      g_main_context_iteration(Context, TRUE);
    if (!wait.Reply) {
      // A remote error's message leads with its name, which stripping takes off.
      const std::string jobFailed = "GDBus.Error:" + std::string(vendrel::kErrorPrefix) + "PrintFailed:";
      const bool failedJob = wait.Error && std::string(wait.Error->message).starts_with(jobFailed);
      const bool ended =
          busName == std::string(vendrel::kBusName) && PrinterServerEndedWithoutReply(wait.Error);
      const std::string text = ErrorText(wait.Error);
      if (failedJob) throw EPrintJobFailed(text, text);
      if (ended) throw EPrinterServerEnded(TranslateText(kPrinterServerEndedText));
      throw EPrinterServerError(text);
    }
    return wait.Reply;
  }

  GVariant* CallServer(const char* method, GVariant* params, const char* replyType, int timeoutMs = 60000) {
    return Call(vendrel::kBusName, vendrel::kObjectPath, vendrel::kPrinterInterface, method, params,
                G_VARIANT_TYPE(replyType), timeoutMs);
  }

  bool ServerRuns() {
    GVariant* reply =
        Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
             g_variant_new("(s)", vendrel::kBusName), G_VARIANT_TYPE("(b)"), 10000);
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }

  // The unique name of the connection that owns the printer's name, empty when none does. A server that
  // ends meanwhile (one asked to retire) owns none.
  std::string ServerOwner() {
    if (!ServerRuns()) return {};
    GVariant* reply = nullptr;
    try {
      reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                   g_variant_new("(s)", vendrel::kBusName), G_VARIANT_TYPE("(s)"), 10000);
    } catch (const EPrinterServerError&) {
      if (!ServerRuns()) return {};
      throw;
    }
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string name = owner ? owner : "";
    g_variant_unref(reply);
    return name;
  }

  void Sleep(int ms) {
    bool done = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &done, nullptr);
    g_source_attach(timer, Context);
    while (!done)
      g_main_context_iteration(Context, TRUE);
    g_source_unref(timer);
  }

  // Starts the server when none answers; true when it did. A failure is kept, so that the activation's
  // attempts for every server version report the same cause without trying again.
  bool EnsureServer() {
    if (!StartFailure.empty()) throw EPrinterServerStartError(StartFailure);
    try {
      if (TriedStart) return false;
      if (ServerRuns() && !RetireServerOfAnotherProgram()) return false;
      TriedStart = true;
      StartServer();
      return true;
    } catch (const EPrinterServerStartError& e) {
      StartFailure = e.what();
      throw;
    } catch (const std::exception& e) {
      StartFailure = TranslateText("der D-Bus lehnt ab: ") + e.what();
      throw EPrinterServerStartError(StartFailure);
    }
  }

  // The process of the connection `owner`, 0 when it has gone meanwhile.
  int ServerPid(const std::string& owner) {
    GVariant* reply = nullptr;
    try {
      reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "GetConnectionUnixProcessID", g_variant_new("(s)", owner.c_str()), G_VARIANT_TYPE("(u)"),
                   10000);
    } catch (const EPrinterServerError&) {
      if (ServerOwner() != owner) return 0;
      throw;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return int(pid);
  }

  // A server that runs another program file than the one this program starts (an install removed or
  // replaced, another version) is asked to end once its jobs are done; true once it has, so that this
  // program starts its own. A server of the same file, or one that cannot be told apart, stays.
  bool RetireServerOfAnotherProgram() {
    if (RetireChecked) return false;
    RetireChecked = true;
    std::string why;
    const std::string own = ServerProgram(why);
    const std::string owner = ServerOwner();
    struct stat ownFile {
    }, running{};
    if (own.empty() || owner.empty()) return false;
    const int pid = ServerPid(owner);
    if (pid <= 0) return ServerOwner().empty();  // it ended meanwhile
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (stat(own.c_str(), &ownFile) != 0 || stat(exe.c_str(), &running) != 0 ||
        (ownFile.st_dev == running.st_dev && ownFile.st_ino == running.st_ino))
      return false;
    std::error_code ec;
    const std::string other = fs::read_symlink(exe, ec).string();
    const auto says = [&](const char* text, const std::string& cause) {
      return EPrinterServerStartError(
          FormatMessageText(TranslateText(text), {other, std::to_string(pid), cause}));
    };
    try {
      g_variant_unref(CallServer("Retire", nullptr, "(b)"));
    } catch (const EPrinterServerError& e) {
      // An older server, which cannot be asked.
      throw says(
          "der laufende Druckerserver ist ein anderes Programm (%s, Prozess %s) und lässt sich nicht "
          "bitten zu enden: %s",
          e.what());
    }
    // It ends once its jobs are done; meanwhile another client may have started the next one.
    for (int waited = 0; waited < kRetireWaitMs; waited += 50) {
      const std::string now = ServerOwner();
      if (now != owner) return now.empty();
      Sleep(50);
    }
    throw says("der laufende Druckerserver ist ein anderes Programm (%s, Prozess %s) und endete nicht: %s",
               TranslateText("seine Aufträge laufen noch"));
  }

  void StartServer() {
    std::string why;
    const std::string program = ServerProgram(why);
    if (program.empty()) throw EPrinterServerStartError(why);
    // It joins the bus this process uses, which may be a private one, and speaks this program's
    // language (the texts of the messages it prints), else English as the programs do where they have
    // no catalogue of a language; a server already running keeps its own.
    std::string programArg = program;
    char* argv[] = {programArg.data(), nullptr};
    gchar** env =
        g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", PrinterBusAddress().c_str(), TRUE);
    const std::string language = CurrentLanguageCode();
    const std::string languages = language == "de" || language == "en" ? language : language + ":en";
    env = g_environ_setenv(env, "LANGUAGE", languages.c_str(), TRUE);
    // A daemon of its own, which outlives this program like a service and holds nothing of it: GLib forks
    // twice, the server runs in a session of its own, in the root folder, with nothing on its input and
    // output and its log as its standard error. So a caller that waits for this program's output (a
    // shell's $(...), a script, ssh) is not held by the server, nor is this program's folder.
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int log = OpenServerLog();
    GError* error = nullptr;
    GPid spawned = 0;
    const bool started = g_spawn_async_with_fds(
        "/", argv, env, G_SPAWN_DEFAULT, [](gpointer) { setsid(); }, nullptr, &spawned, nothing, nothing,
        log >= 0 ? log : nothing, &error);
    g_strfreev(env);
    if (log >= 0) close(log);
    if (nothing >= 0) close(nothing);
    if (!started)
      throw EPrinterServerStartError(program + ": " + TranslateText("Start fehlgeschlagen: ") +
                                     ErrorText(error));
    HoldPrivateServer(spawned);
    for (int waited = 0; waited < 20000; waited += 50) {
      if (ServerRuns()) return;
      Sleep(50);
    }
    throw EPrinterServerStartError(program + ": " + TranslateText("antwortet nicht auf dem D-Bus"));
  }

  uint32_t Register(IEventTarget* target, std::string& path);
};

namespace {

class TDBusObject : public IServerObject {
 public:
  TDBusObject(std::shared_ptr<TDBusPrinterServer::TImpl> impl, uint32_t id, bool owned)
      : impl_(std::move(impl)), id_(id), owned_(owned) {}
  ~TDBusObject() override {
    if (!owned_ || !impl_->Conn) return;
    // Nobody waits for the release.
    g_dbus_connection_call(impl_->Conn, vendrel::kBusName, vendrel::kObjectPath, vendrel::kPrinterInterface,
                           "Release", g_variant_new("(u)", id_), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                           nullptr, nullptr, nullptr);
  }

  void Put(int index, const TServerValue& value) override {
    g_variant_unref(impl_->CallServer("Put", g_variant_new("(uiv)", id_, index, ToVariant(value)), "()"));
  }
  TServerValue Get(int index) override {
    GVariant* reply = impl_->CallServer("Get", g_variant_new("(ui)", id_, index), "(v)");
    return FromReply(reply);
  }
  std::shared_ptr<IServerObject> GetObject(int index) override {
    GVariant* reply = impl_->CallServer("GetObject", g_variant_new("(ui)", id_, index), "(u)");
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return std::make_shared<TDBusObject>(impl_, id, true);
  }
  TServerValue Invoke(int index, const std::vector<TServerValue>& args) override {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    for (const auto& a : args)
      g_variant_builder_add(&builder, "v", ToVariant(a));
    // A print job takes as long as the server lets its conversion run; a server that stops answering
    // altogether is given up after ten minutes.
    GVariant* reply =
        impl_->CallServer("Invoke", g_variant_new("(uiav)", id_, index, &builder), "(v)", 600000);
    return FromReply(reply);
  }
  uint32_t Advise(const std::string& eventsIid, IEventTarget* target) override {
    std::string path;
    const uint32_t local = impl_->Register(target, path);
    GVariant* reply = nullptr;
    try {
      reply =
          impl_->CallServer("Advise", g_variant_new("(uso)", id_, eventsIid.c_str(), path.c_str()), "(u)");
    } catch (...) {
      Drop(local);
      throw;
    }
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    cookies_[cookie] = local;
    return cookie;
  }
  void Unadvise(uint32_t cookie) override {
    const auto it = cookies_.find(cookie);
    if (it != cookies_.end()) {
      Drop(it->second);
      cookies_.erase(it);
    }
    g_variant_unref(impl_->CallServer("Unadvise", g_variant_new("(uu)", id_, cookie), "()"));
  }

 private:
  static GVariant* ToVariant(const TServerValue& value) {
    if (const auto* i = std::get_if<int32_t>(&value)) return g_variant_new_int32(*i);
    return TextVariant(std::get<std::string>(value));
  }
  static TServerValue FromReply(GVariant* reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    TServerValue result = int32_t(0);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
      result = g_variant_get_int32(value);
    else if (auto text = VariantText(value))
      result = std::move(*text);
    g_variant_unref(value);
    return result;
  }
  void Drop(uint32_t local) {
    const auto it = impl_->Registrations.find(local);
    if (it == impl_->Registrations.end()) return;
    g_dbus_connection_unregister_object(impl_->Conn, it->second.Id);
    impl_->Registrations.erase(it);
  }

  std::shared_ptr<TDBusPrinterServer::TImpl> impl_;
  uint32_t id_;
  bool owned_;
  std::map<uint32_t, uint32_t> cookies_;  // server cookie -> local registration
};

struct TCallContext {
  std::weak_ptr<TDBusPrinterServer::TImpl> Impl;
  uint32_t Local;
};

void HandleEvent(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* call = static_cast<TCallContext*>(data);
  auto impl = call->Impl.lock();
  const auto reg = impl ? impl->Registrations.find(call->Local) : decltype(impl->Registrations.end()){};
  if (!impl || reg == impl->Registrations.end()) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.korvalen.Vendrel.Error.NoSink", "no sink");
    return;
  }
  gint32 dispId = 0;
  GVariantIter* iter = nullptr;
  g_variant_get(params, "(iav)", &dispId, &iter);
  std::vector<TEventArg> positional;
  GVariant* item = nullptr;
  while (g_variant_iter_next(iter, "v", &item)) {
    TEventArg arg;
    if (g_variant_is_of_type(item, G_VARIANT_TYPE_INT32)) arg.Int = g_variant_get_int32(item);
    g_variant_unref(item);
    positional.push_back(std::move(arg));
  }
  g_variant_iter_free(iter);
  // The second argument of the init and update events is the job information object.
  if ((dispId == vendrel::evInit || dispId == vendrel::evUpdate) && positional.size() >= 2)
    positional[1].Object =
        std::make_shared<TDBusObject>(impl, static_cast<uint32_t>(positional[1].Int), false);
  TDispParams dispParams;
  dispParams.Args.assign(positional.rbegin(), positional.rend());
  int32_t value = 0;
  std::string why;
  const HRESULT_T hr = reg->second.Target->Invoke(dispId, DISPATCH_METHOD_, dispParams, &value, &why);
  if (hr != S_OK_) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", hr);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.korvalen.Vendrel.Error.EventFailed",
                                               (std::string(code) + (why.empty() ? "" : ": " + why)).c_str());
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", value));
}

}  // namespace

uint32_t TDBusPrinterServer::TImpl::Register(IEventTarget* target, std::string& path) {
  const uint32_t local = NextPath++;
  path = "/org/korvalen/VendrelClient/p" + std::to_string(getpid()) + "_" +
         std::to_string(reinterpret_cast<uintptr_t>(this)) + "_" + std::to_string(local);
  static const GDBusInterfaceVTable vtable = {HandleEvent, nullptr, nullptr, {}};
  GError* error = nullptr;
  // Events are delivered to this thread's context, which the calls run while they wait.
  g_main_context_push_thread_default(Context);
  const guint id = g_dbus_connection_register_object(
      Connection(), path.c_str(), EventsNode->interfaces[0], &vtable,
      new TCallContext{weak_from_this(), local},
      [](gpointer data) { delete static_cast<TCallContext*>(data); }, &error);
  g_main_context_pop_thread_default(Context);
  if (!id) throw EPrinterServerError(ErrorText(error));
  Registrations[local] = {id, target};
  return local;
}

namespace {

// A client on the printer's bus that waits in this thread's context.
std::shared_ptr<TDBusPrinterServer::TImpl> BusClient() {
  auto impl = std::make_shared<TDBusPrinterServer::TImpl>();
  impl->Conn = SharedConnection();
  impl->Context = g_main_context_ref_thread_default();
  return impl;
}

}  // namespace

TDBusPrinterServer::TDBusPrinterServer() : impl_(BusClient()) {
  impl_->EventsNode = g_dbus_node_info_new_for_xml(vendrel::kEventsIntrospection, nullptr);
}

bool EnsurePrinterServer() {
  return BusClient()->EnsureServer();
}

bool PrinterServerEndedWithoutReply(GError* error) {
  if (!error || !g_dbus_error_is_remote_error(error)) return false;
  gchar* remote = g_dbus_error_get_remote_error(error);
  const bool noReply = std::string(remote ? remote : "") == "org.freedesktop.DBus.Error.NoReply";
  g_free(remote);
  // The bus's text for a recipient that left; a bus that gave up waiting while the server runs says
  // otherwise.
  return noReply && (std::string(error->message).find("disconnected") != std::string::npos ||
                     PrinterServerOwner().empty());
}

std::string PrinterServerOwner() {
  try {
    return BusClient()->ServerOwner();
  } catch (const EPrinterServerError&) {
    return {};
  }
}

TDBusPrinterServer::~TDBusPrinterServer() = default;

std::shared_ptr<IServerObject> TDBusPrinterServer::CreatePrinter(int version) {
  impl_->EnsureServer();
  GVariant* reply = impl_->CallServer("CreatePrinter",
                                      g_variant_new("(s)", vendrel::kServerVersions.at(version).Text), "(u)");
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  return std::make_shared<TDBusObject>(impl_, id, true);
}

std::shared_ptr<IPrinterServer> DefaultPrinterServer() {
  return std::make_shared<TDBusPrinterServer>();
}
