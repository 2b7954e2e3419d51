// Windows of the joining program that are closed from outside it: a window another client destroys on
// the X server, and the close that waits until the questions and menus over a window are gone.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <functional>

class QWidget;

// A window of the program that another client destroys on the X server (a session tool, "xdotool
// windowclose") is one the toolkit never hears of again: the program would stay, with no window, until
// killed. While this object lives (it needs the application object), each such top-level window is
// handed to onGone on the main thread, from the event loop; the program then closes it as a person's
// Close would (CloseOnceUnwound).
class TWindowsDestroyedByOthers : public QAbstractNativeEventFilter {
 public:
  explicit TWindowsDestroyedByOthers(std::function<void(QWidget* gone)> onGone);
  ~TWindowsDestroyedByOthers() override;
  TWindowsDestroyedByOthers(const TWindowsDestroyedByOthers&) = delete;
  TWindowsDestroyedByOthers& operator=(const TWindowsDestroyedByOthers&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  std::function<void(QWidget*)> onGone_;
};

// Closes the window as its close button would, once nothing stands over it: the questions and menus
// open over it are closed first (a question closed so is cancelled), and the close waits for their
// loops to end, so that it never runs inside one of them.
void CloseOnceUnwound(QPointer<QWidget> window);
