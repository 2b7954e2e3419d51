// The displays a program with a window can start on: those the environment names that answer, probed
// without the GUI toolkit (which would abort on a display it cannot use, or wait on one that never
// answers), and the toolkit's platforms for them.
#pragma once

#include <string>

// The displays the environment names that answer: an X server (DISPLAY: its local socket, or its TCP
// port on another host) that lets this user in, and a Wayland compositor (WAYLAND_SOCKET, or the socket
// WAYLAND_DISPLAY names, absolute or in XDG_RUNTIME_DIR). A display that is named but does not accept a
// connection (a stale DISPLAY in an ssh or cron shell, a compositor that has ended), and an X server
// that refuses this user (no authorization for it), are none.
struct TAnsweringDisplays {
  bool X11 = false;
  bool Wayland = false;
  bool Any() const { return X11 || Wayland; }
};
TAnsweringDisplays AnsweringDisplays();
// The GUI toolkit's platforms for the displays that answer, in the order they are tried, when the
// environment does not choose one: "xcb" when only the X server answers (a dead Wayland socket beside it
// is not tried), "wayland" when only the compositor does, both when both do (the session's own first);
// empty when none answers.
std::string WindowPlatformFor(const TAnsweringDisplays& displays);
