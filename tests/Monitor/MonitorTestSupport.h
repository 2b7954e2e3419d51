// What the monitor tests share: the application object (offscreen unless the caller chose a platform),
// a private environment with its own bus, config folders and printer server, a fake notification
// service on that bus, and an observing printer client that reads the settings each job got.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Shared/Window/WindowTestSupport.h"
#include "apps/monitor/Balloons.h"
#include "printer/BriscoMonitor.h"
#include "printer/DBusPrinterServer.h"
#include "printer/Protocol.h"
#include "support/TestSupport.h"

inline QApplication& MonitorApplication() {
  return TestApplication();
}

// One notification as the service received it.
struct TNotification {
  std::string App, Icon, Summary, Body;
  int TimeoutMs = 0;
};

// Owns org.freedesktop.Notifications on the printer's bus and records every Notify call.
class TFakeNotifications {
 public:
  std::vector<TNotification> received;

  bool Start() {
    conn_ = PrinterBusConnection();
    if (!conn_) return false;
    static const char xml[] =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar *app, *icon, *summary, *body;
          guint32 replaces;
          GVariantIter *actions, *hints;
          gint32 timeout;
          g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                        &hints, &timeout);
          static_cast<TFakeNotifications*>(data)->received.push_back({app, icon, summary, body, timeout});
          g_variant_iter_free(actions);
          g_variant_iter_free(hints);
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        },
        nullptr,
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications",
                                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(conn_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
    // Owning the name is asynchronous: wait until the bus names us as its owner.
    return registration_ && WaitFor([this] { return Owned(); }, kHangGuardMs);
  }

  // Waits until every balloon the program has sent so far has come here: the queued events are served,
  // then a balloon of the test's own goes the way the program's go (one connection keeps their order)
  // and is waited for, and forgotten. False when it does not come.
  bool Drain() {
    QCoreApplication::sendPostedEvents();
    static int drains = 0;
    const std::string marker = "drained " + std::to_string(++drains);
    TDesktopBalloons().ShowBalloon("test", marker, 1, TBalloonIcon::Information, {});
    const auto arrived = [&] {
      return std::find_if(received.begin(), received.end(),
                          [&](const TNotification& shown) { return shown.Body == marker; }) != received.end();
    };
    if (!WaitFor(arrived, kHangGuardMs)) return false;
    std::erase_if(received, [&](const TNotification& shown) { return shown.Body == marker; });
    return true;
  }

  ~TFakeNotifications() {
    if (owner_) g_bus_unown_name(owner_);
    if (registration_) g_dbus_connection_unregister_object(conn_, registration_);
    if (conn_) g_object_unref(conn_);
  }

 private:
  bool Owned() {
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

  GDBusConnection* conn_ = nullptr;
  unsigned registration_ = 0, owner_ = 0;
};

// Balloons kept in memory, for windows that need no bus.
class TRecordedBalloons : public IBalloons {
 public:
  std::vector<TNotification> shown;
  bool delivered = true;  // false: as without a notification service
  void ShowBalloon(const std::string& title, const std::string& text, int timeoutMs, TBalloonIcon icon,
                   std::function<void()> undelivered) override {
    shown.push_back({"", icon == TBalloonIcon::Error ? "error" : "information", title, text, timeoutMs});
    if (!delivered && undelivered) undelivered();
  }
};

// Each test process gets its own config folders and, with no session bus in its environment, its own
// private bus, on which the printer client starts the server program. The server keeps the folders it
// started with, so they live as long as the process.
class MonitorEnvironment : public ::testing::Test {
 protected:
  TScratchDir dir;

  static const std::filesystem::path& ProcessDir() {
    static TProcessScratchDir folder;
    return folder.Path();
  }

  void SetUp() override {
    KV_REQUIRE_PROGRAMS("dbus-daemon");
    MonitorApplication();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", Private("runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", Private("config").c_str(), 1);
    setenv("XDG_STATE_HOME", Private("state").c_str(), 1);  // the log of the printer server it starts
    setenv("XDG_CONFIG_DIRS", Private("system-config").c_str(), 1);
    setenv("TMPDIR", Private("tmp").c_str(), 1);
    setenv(vendrel::kServerProgramEnv, KV_PRINTER_SERVER, 1);
    std::filesystem::create_directories(ProcessDir() / "config" / "Korvalen");
  }

  static std::string Private(const std::string& name) {
    const auto folder = ProcessDir() / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return folder.string();
  }

  static void Configure(const std::string& text) {
    std::ofstream(ProcessDir() / "config" / "Korvalen" / vendrel::kServerConfigName) << text;
  }

  // A stand-in for the office that turns any document into one small PDF at once.
  void ConfigureQuickPrinter() {
    WriteBytes(
        dir / "small.pdf",
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count "
        "1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 "
        "R>>\n%%EOF\n");
    // The office helper's stand-in copies it to each output at once.
    std::ofstream(dir / "behaviour.json") << "{\"pdf\": \"" << (dir / "small.pdf").string() << "\"}";
    Configure("versions = 7.0.3\noffice_helper = " KV_PRINTER_TEST_DIR "/fake_office.py\nsoffice = " +
              (dir / "behaviour.json").string() + "\n");
  }
};
