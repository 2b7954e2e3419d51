// Balloon tips of the tray icon, shown by the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
#pragma once

#include <string>

enum class TBalloonIcon { Information, Error };

class IBalloons {
 public:
  virtual ~IBalloons() = default;
  virtual void ShowBalloon(const std::string& title, const std::string& text, int timeoutMs,
                           TBalloonIcon icon) = 0;
};

// Sends each balloon to the notification service without waiting for its answer; with no service (or
// no bus) the balloon is dropped, as on a desktop without a notification area.
class TDesktopBalloons : public IBalloons {
 public:
  void ShowBalloon(const std::string& title, const std::string& text, int timeoutMs,
                   TBalloonIcon icon) override;
};
