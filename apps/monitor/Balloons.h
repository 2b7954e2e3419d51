// Balloon tips of the tray icon, shown by the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
#pragma once

#include <functional>
#include <string>

enum class TBalloonIcon { Information, Error };

class IBalloons {
 public:
  virtual ~IBalloons() = default;
  // undelivered runs on the main thread, later or at once, when nothing took the balloon (no bus, no
  // notification service, or the service refused it), so that the caller can show it another way.
  virtual void ShowBalloon(const std::string& title, const std::string& text, int timeoutMs,
                           TBalloonIcon icon, std::function<void()> undelivered) = 0;
};

// Sends each balloon to the notification service without waiting for its answer; a failed call is
// reported to undelivered when its answer comes.
class TDesktopBalloons : public IBalloons {
 public:
  void ShowBalloon(const std::string& title, const std::string& text, int timeoutMs, TBalloonIcon icon,
                   std::function<void()> undelivered) override;
};
