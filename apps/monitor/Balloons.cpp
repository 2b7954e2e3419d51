/*
 * Sends a balloon as an asynchronous Notify call and routes failure to the caller's fallback: at
 * once when there is no connection, otherwise from the reply callback on the main loop.
 */
#include "apps/monitor/Balloons.h"

#include <gio/gio.h>

#include <memory>

#include "printer/DBusPrinterServer.h"

void TDesktopBalloons::ShowBalloon(const std::string& title, const std::string& text, int timeoutMs,
                                   TBalloonIcon icon, std::function<void()> undelivered) {
  GDBusConnection* conn = PrinterBusConnection();
  if (!conn) {
    if (undelivered) undelivered();
    return;
  }
  // Both stay empty; g_variant_new takes their contents and clears them, so no builder needs
  // clearing here.
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Invalid UTF-8 would make GVariant refuse the message.
  gchar* body = g_utf8_make_valid(text.c_str(), -1);
  gchar* summary = g_utf8_make_valid(title.c_str(), -1);
  // The answer comes on the main loop; only a failed call is of interest.
  g_dbus_connection_call(
      conn, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", "Vendrelwatch", 0u,
                    icon == TBalloonIcon::Error ? "dialog-error" : "dialog-information", summary, body,
                    &actions, &hints, timeoutMs),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy made for the call, so it is freed whether or not the fallback
        // runs.
        std::unique_ptr<std::function<void()>> undelivered(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        // A null reply also covers the 5000 ms call timeout, which is separate from timeoutMs, the
        // balloon's display time.
        if (!reply && *undelivered) (*undelivered)();
      },
      new std::function<void()>(std::move(undelivered)));
  // g_variant_new has copied both strings, so they can go before the answer comes.
  g_free(body);
  g_free(summary);
  g_object_unref(conn);
}
