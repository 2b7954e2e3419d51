// The X server's own pointer, moved and pressed through its test extension: the program receives the
// events through the platform as it receives a person's, drags and drops included. For runs under
// Xvfb; a drag runs an event loop of its own, so the gestures are stepped by a timer.
#pragma once

#ifdef KV_HAVE_XTEST

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QAbstractItemView>
#include <QDrag>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <cstdlib>

#include "WindowTestSupport.h"

class TRealPointer {
 public:
  TRealPointer() {
    int screenNumber = 0;
    conn_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
      xcb_screen_next(&screens);
    if (screens.rem > 0) root_ = screens.data->root;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(conn_, &xcb_test_id);
    ready_ = root_ != XCB_NONE && extension && extension->present;
  }
  ~TRealPointer() { xcb_disconnect(conn_); }
  TRealPointer(const TRealPointer&) = delete;
  TRealPointer& operator=(const TRealPointer&) = delete;

  bool Ready() const { return ready_; }
  void MoveTo(QPoint global) {
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(global.x()),
                        int16_t(global.y()), 0);
    Sync();
  }
  void Button(bool press) {
    xcb_test_fake_input(conn_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE,
                        0, 0, 0);
    Sync();
  }

 private:
  // The server has handled every request sent so far once it answers this one.
  void Sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  bool ready_ = false;
};

// Records where the widget last saw a press and a drag move, as the program received them.
class TSeenEvents : public QObject {
 public:
  explicit TSeenEvents(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
  QPoint press{-1, -1}, dragMove{-1, -1};

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress)
      press = static_cast<QMouseEvent*>(event)->position().toPoint();
    else if (event->type() == QEvent::DragMove)
      dragMove = static_cast<QDropEvent*>(event)->position().toPoint();
    return false;
  }
};

// Presses on a point of the list, drags to another point of it in small steps and releases there once
// the list has seen the drag arrive; true when the drop was made and the drag has ended.
inline bool RealDragInList(TRealPointer& pointer, QAbstractItemView& view, QPoint from, QPoint to) {
  QWidget* port = view.viewport();
  TSeenEvents seen(port);
  enum { kPress, kPressed, kMoving, kReleased } step = kPress;
  QPoint at = from;
  const auto near = [](QPoint a, QPoint b) { return (a - b).manhattanLength() <= 2; };
  QTimer timer;
  timer.setInterval(15);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    switch (step) {
      case kPress:
        pointer.MoveTo(port->mapToGlobal(from));
        pointer.Button(true);
        step = kPressed;
        break;
      case kPressed:
        // The list has the press where it was made: the gesture goes on.
        if (near(seen.press, from)) step = kMoving;
        break;
      case kMoving:
        if (at != to) {
          const QPoint left = to - at;
          const auto stepOf = [](int d) { return d > 4 ? 4 : d < -4 ? -4 : d; };
          at += QPoint(stepOf(left.x()), stepOf(left.y()));
          pointer.MoveTo(port->mapToGlobal(at));
        } else if (near(seen.dragMove, to)) {
          pointer.Button(false);
          step = kReleased;
          timer.stop();
        } else {
          pointer.MoveTo(port->mapToGlobal(at + QPoint(0, 1)));  // a further move, should one be lost
          pointer.MoveTo(port->mapToGlobal(at));
        }
        break;
      case kReleased:
        break;
    }
  });
  timer.start();
  const bool done = WaitFor([&] { return step == kReleased && !view.findChild<QDrag*>(); }, 60000);
  timer.stop();
  if (step != kReleased) pointer.Button(false);
  return done;
}

#endif
