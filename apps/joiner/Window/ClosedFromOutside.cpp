#include "apps/joiner/Window/ClosedFromOutside.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <cstring>

namespace {

// What the X server tells of a window that was destroyed (DestroyNotify, to the window's own client,
// which selects its structure events): the code, then at byte 8 the window.
constexpr uint8_t kXDestroyNotify = 17;
constexpr size_t kXDestroyedWindowAt = 8;

// How often a close waiting for a loop to end looks again.
constexpr int kUnwindPollMs = 10;

}  // namespace

TWindowsDestroyedByOthers::TWindowsDestroyedByOthers(std::function<void(QWidget* gone)> onGone)
    : onGone_(std::move(onGone)) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

TWindowsDestroyedByOthers::~TWindowsDestroyedByOthers() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TWindowsDestroyedByOthers::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const uint8_t*>(message);
  // The top bit marks an event another client sent: nobody but the server says a window is gone.
  if (event[0] != kXDestroyNotify) return false;
  uint32_t id = 0;
  std::memcpy(&id, event + kXDestroyedWindowAt, sizeof id);
  // A window the toolkit destroyed itself (closed, or made anew) is no longer its widget's.
  QWidget* widget = QWidget::find(WId(id));
  if (!widget || !widget->isWindow() || widget->internalWinId() != WId(id)) return false;
  QMetaObject::invokeMethod(
      widget,
      [onGone = onGone_, gone = QPointer<QWidget>(widget)] {
        if (gone) onGone(gone);
      },
      Qt::QueuedConnection);
  return false;
}

void CloseOnceUnwound(QPointer<QWidget> window) {
  if (!window) return;
  QWidget* modal = QApplication::activeModalWidget();
  QWidget* over = QApplication::activePopupWidget();
  if (!over && modal && modal != window) over = modal;
  const auto again = [window](int afterMs) {
    QTimer::singleShot(afterMs, QCoreApplication::instance(), [window] { CloseOnceUnwound(window); });
  };
  if (over) {
    over->close();
    again(0);
    return;
  }
  // The window's own question closes from within its loop; anything else waits until the loops over
  // the program's own have ended.
  if (modal != window && QThread::currentThread()->loopLevel() > 1) {
    again(kUnwindPollMs);
    return;
  }
  window->close();
}
