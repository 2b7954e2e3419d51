// Another program on the printer's bus for the tests, speaking the printer's protocol itself on a
// connection of its own: it can try other clients' objects, and take job events without answering.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "printer/DBusPrinterServer.h"
#include "printer/Protocol.h"

// Another program on the printer's bus, speaking the protocol itself on a connection of its own. It
// may receive events on an object that never answers them.
class TOtherClient {
 public:
  TOtherClient() {
    context_ = g_main_context_new();
    conn_ = g_dbus_connection_new_for_address_sync(
        PrinterBusAddress().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~TOtherClient() {
    for (GDBusMethodInvocation* call : held_)
      g_object_unref(call);
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_main_context_unref(context_);
  }

  // Calls a method of the printer: the last part of the error's name ("AccessDenied"), or "" on success.
  std::string Call(const char* method, GVariant* params, GVariant** reply = nullptr,
                   std::string* message = nullptr) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(conn_, vendrel::kBusName, vendrel::kObjectPath,
                                                   vendrel::kPrinterInterface, method, params, nullptr,
                                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, nullptr, &error);
    if (answer) {
      if (reply)
        *reply = answer;
      else
        g_variant_unref(answer);
      return "";
    }
    gchar* remote = g_dbus_error_get_remote_error(error);
    std::string name = remote ? remote : "Failed";
    g_free(remote);
    g_dbus_error_strip_remote_error(error);
    if (message) *message = error->message;
    g_clear_error(&error);
    return name.substr(name.rfind('.') + 1);
  }
  uint32_t Number(const char* method, GVariant* params) {
    GVariant* reply = nullptr;
    if (!Call(method, params, &reply).empty()) return 0;
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    g_variant_unref(reply);
    return value;
  }

  // Subscribes to the job events on an object that takes every event and never answers.
  bool SubscribeWithoutAnswering() {
    static const char xml[] =
        "<node><interface name='org.korvalen.Vendrel.Events'><method name='Event'><arg type='i' "
        "direction='in'/>"
        "<arg type='av' direction='in'/><arg type='i' direction='out'/></method></interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
          static_cast<TOtherClient*>(data)->held_.push_back(
              G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
        },
        nullptr,
        nullptr,
        {}};
    // Its calls are taken in a context of its own, read only when the test counts them; so is the
    // server's word that it was dropped.
    g_main_context_push_thread_default(context_);
    const guint registered = g_dbus_connection_register_object(conn_, "/stalled", node->interfaces[0],
                                                               &vtable, this, nullptr, nullptr);
    g_dbus_connection_signal_subscribe(
        conn_, nullptr, vendrel::kPrinterInterface, vendrel::kDroppedFromEventsSignal, vendrel::kObjectPath,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer data) { static_cast<TOtherClient*>(data)->dropped_ = true; },
        this, nullptr);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    printer_ = Number("CreatePrinter", g_variant_new("(s)", "7.0.3"));
    monitor_ = Number("GetObject", g_variant_new("(ui)", printer_, vendrel::printer_index::PrinterMonitor));
    cookie_ = Number("Advise",
                     g_variant_new("(uso)", monitor_, vendrel::kServerVersions[11].EventsIid, "/stalled"));
    return registered && cookie_;
  }
  // How many events reached the object that never answers.
  size_t EventsHeld() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    return held_.size();
  }
  // Whether the server said that it dropped this client from the events.
  bool Dropped() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    return dropped_;
  }
  // Whether the server still sends it events (when it does, it is subscribed again as it was).
  bool StillSubscribed() {
    std::string message;
    const std::string answer = Call("Unadvise", g_variant_new("(uu)", monitor_, cookie_), nullptr, &message);
    if (answer.empty()) {  // it was: subscribe again as it was
      cookie_ = Number("Advise",
                       g_variant_new("(uso)", monitor_, vendrel::kServerVersions[11].EventsIid, "/stalled"));
      return true;
    }
    return false;
  }

 private:
  GMainContext* context_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;
  uint32_t printer_ = 0, monitor_ = 0, cookie_ = 0;
  bool dropped_ = false;
};
