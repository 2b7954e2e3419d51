#include "apps/monitor/Balloons.h"

#include <gio/gio.h>

#include "printer/DBusPrinterServer.h"

void TDesktopBalloons::ShowBalloon(const std::string& title, const std::string& text, int timeoutMs,
                                   TBalloonIcon icon) {
  GDBusConnection* conn = PrinterBusConnection();
  if (!conn) return;
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Invalid UTF-8 would make GVariant refuse the message.
  gchar* body = g_utf8_make_valid(text.c_str(), -1);
  gchar* summary = g_utf8_make_valid(title.c_str(), -1);
  g_dbus_connection_call(conn, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", "Vendrelwatch", 0u,
                                       icon == TBalloonIcon::Error ? "dialog-error" : "dialog-information",
                                       summary, body, &actions, &hints, timeoutMs),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  g_free(body);
  g_free(summary);
  g_object_unref(conn);
}
