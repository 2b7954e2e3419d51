/*
 * Carries two messages over the printer's bus: the client side makes short blocking calls to the
 * monitor's well-known name, and the service side answers them. Start exports the object first and
 * then claims the name. Incoming calls reach a dispatch lambda, which checks them and runs the
 * stored handlers; these live in a shared state that the registration holds as well. The
 * destructor undoes both steps.
 */
#include "printer/MonitorLink.h"

#include <gio/gio.h>

#include "printer/DBusPrinterServer.h"
#include "printer/GioLibrary.h"
#include "printer/VariantText.h"

namespace {

// GDBus compares the arguments of an incoming call with this signature before it runs the dispatch
// lambda, so the types here and the "(iv)" format on both sides have to change together.
constexpr char kIntrospection[] =
    "<node><interface name='org.korvalen.Vendrelwatch'>"
    "<method name='IgnorePrintJob'><arg type='i' name='job' direction='in'/>"
    "<arg type='v' name='output_file' direction='in'/></method>"
    "<method name='Activate'/>"
    "</interface></node>";

constexpr int kAnnounceTimeoutMs = 3000;

}  // namespace

namespace {

// Calls a method of the running monitor and waits briefly for its answer; true when one answered.
bool CallRunningMonitor(const char* method, GVariant* parameters) {
  GDBusConnection* conn = PrinterBusConnection();
  if (!conn) {
    // Without a call nobody takes over the floating parameters, so they are sunk and released
    // here; otherwise g_dbus_connection_call_sync consumes them.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return false;
  }
  GError* error = nullptr;
  // An error reply, a timeout and an absent monitor all give a null reply. NO_AUTO_START keeps the
  // bus from launching a monitor for the call.
  GVariant* reply = g_dbus_connection_call_sync(
      conn, vendrelwatch::kBusName, vendrelwatch::kObjectPath, vendrelwatch::kInterface, method, parameters,
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnnounceTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(conn);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool AnnounceOwnPrintJob(const std::string& outputFile, int32_t uID) {
  if (outputFile.empty() && uID == 0) return false;
  return CallRunningMonitor("IgnorePrintJob", g_variant_new("(iv)", uID, TextVariant(outputFile)));
}

bool ActivateRunningMonitor() {
  return CallRunningMonitor("Activate", nullptr);
}

struct TMonitorService::TState {
  THandler Handler;
  TActivateHandler OnActivate;
  GDBusConnection* Conn = nullptr;
};

TMonitorService::TMonitorService(THandler handler, TActivateHandler onActivate)
    : state_(std::make_shared<TState>()) {
  state_->Handler = std::move(handler);
  state_->OnActivate = std::move(onActivate);
}

TMonitorService::~TMonitorService() {
  if (!state_->Conn) return;
  if (registration_) {
    g_dbus_connection_unregister_object(state_->Conn, registration_);
    // Dropping one reference need not close the connection, so the name is given back explicitly.
    GVariant* reply = g_dbus_connection_call_sync(state_->Conn, "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "ReleaseName", g_variant_new("(s)", vendrelwatch::kBusName),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  g_object_unref(state_->Conn);
}

bool TMonitorService::Start() {
  if (registration_) return true;
  if (!state_->Conn) state_->Conn = PrinterBusConnection();
  if (!state_->Conn) return false;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer data) {
        TState* state = static_cast<std::shared_ptr<TState>*>(data)->get();
        // Activate is handled first because its empty argument tuple would not fit the "(iv)"
        // unpacking below.
        if (std::string(method) == "Activate") {
          if (state->OnActivate) state->OnActivate();
          g_dbus_method_invocation_return_value(invocation, nullptr);
          return;
        }
        gint32 uID = 0;
        GVariant* fileValue = nullptr;
        g_variant_get(params, "(iv)", &uID, &fileValue);
        // The output file is a file name: bytes, which need not be UTF-8.
        const std::optional<std::string> file = VariantText(fileValue);
        g_variant_unref(fileValue);
        if (std::string(method) != "IgnorePrintJob" || !file || (uID == 0 && file->empty())) {
          g_dbus_method_invocation_return_dbus_error(invocation,
                                                     "org.korvalen.Vendrelwatch.Error.InvalidArgs",
                                                     "a job id or an output file is needed");
          return;
        }
        // The handler runs before the reply is sent, so once AnnounceOwnPrintJob returns true the
        // handler has already seen the job.
        if (state->Handler) state->Handler(uID, *file);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  // The state outlives the registration: the last reference goes with the registration's free function.
  auto* hold = new std::shared_ptr<TState>(state_);
  // The object is registered before the name is requested, so that a caller who finds the name
  // also finds the object.
  registration_ = g_dbus_connection_register_object(
      state_->Conn, vendrelwatch::kObjectPath, node->interfaces[0], &vtable, hold,
      [](gpointer data) { delete static_cast<std::shared_ptr<TState>*>(data); }, nullptr);
  g_dbus_node_info_unref(node);
  if (!registration_) return false;  // whether GLib freed `hold` then depends on its version: keep it
  GVariant* reply = g_dbus_connection_call_sync(
      state_->Conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", vendrelwatch::kBusName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  // Stays 0 when the request itself fails, which counts as a refusal, as does 3, the bus's answer
  // when another program owns the name.
  guint32 answer = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  if (answer != 1 && answer != 4) {  // neither the new nor the old owner
    // Unregistering lets GLib free the held state, and the zero id makes the destructor skip
    // ReleaseName for a name this service does not own.
    g_dbus_connection_unregister_object(state_->Conn, registration_);
    registration_ = 0;
    return false;
  }
  return true;
}
