// The operating-system services object of a program with a window: screen, cursor and keys come
// from Qt, the folder dialog from the window's prompts. Asked off the main thread or before the
// application object exists, it answers as the display-less object does.
#pragma once

#include <Qt>
#include <functional>
#include <string>
#include <vector>

#include "Platform/SystemPlatformLinux.h"
#include "apps/shared/Displays.h"
#include "apps/shared/Prompts.h"

class TSystemPlatformDesktop : public TSystemPlatformLinux {
 public:
  // prompts gives the prompts of the moment (none before the window exists).
  explicit TSystemPlatformDesktop(std::function<IPrompts*()> prompts) : prompts_(std::move(prompts)) {}

  int GetScreenHeight() override;
  int GetScreenWidth() override;
  void GetScreenWorkArea(int& Height, int& Width) override;
  bool FolderDialog(const std::string& ATitle, std::string& ADir) override;

  bool GetCursorPos(int& X, int& Y) override;
  void SetScreenCursor(int ACursor) override;
  uint32_t GetDoubleClickInterval() override;
  bool IsShiftKeyPressed() override;
  bool IsControlKeyPressed() override;
  bool IsAltKeyPressed() override;

 protected:
  void ReadScreenResolution(int& ResolutionX, int& ResolutionY) override;
  // The windows keep drawing themselves while the opener is waited for; what a person types or clicks
  // waits until the opener has answered.
  void WhileWaitingForOpener() override;

 private:
  std::function<IPrompts*()> prompts_;
};

// Cursor numbers of SetScreenCursor.
constexpr int crDefault = 0;
constexpr int crHourGlass = -11;
// Files or rows dragged over the document list: they are taken into the list there.
constexpr int crDragCopy = -23;

// The Qt cursor shape of a cursor number; the arrow for numbers without a shape of their own.
Qt::CursorShape ScreenCursorShape(int cursor);

// Makes the process-wide services object a TSystemPlatformDesktop; false when it exists already.
bool RegisterDesktopPlatform(std::function<IPrompts*()> prompts);

// The arguments the GUI toolkit gets: the program's name and the platform it starts on, found in a child
// process first: the platforms the environment names (QT_QPA_PLATFORM), then those of the displays that
// answer; a platform of a display that does not answer (xcb, wayland) is never tried, since the trial
// would wait on it where the probe already has. A platform whose plugin is missing, fails to start, or cannot
// show a window (the toolkit would abort the program, or end it) is passed over; where none starts the
// program runs on "offscreen", without a display (unless the environment named "offscreen" itself). The
// platform is an argument, not the environment, so that the programs the window starts choose their own.
class TToolkitArguments {
 public:
  TToolkitArguments(const char* program, const TAnsweringDisplays& displays);
  TToolkitArguments(const TToolkitArguments&) = delete;
  TToolkitArguments& operator=(const TToolkitArguments&) = delete;
  // Kept by the application object for its lifetime.
  int& Argc() { return argc_; }
  char** Argv() { return argv_.data(); }
  // Once the application object exists: none of the displays' platforms could start, and the toolkit
  // runs on "offscreen".
  bool NoDisplayStarted() const;

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
  int argc_ = 0;
  bool chosen_ = false;
  bool noDisplay_ = false;
  bool offscreenChosen_ = false;  // the environment named "offscreen"
};

// Keeps the GUI toolkit's own warnings (a platform that could not start, a runtime folder it missed) off
// standard error, where only the program's messages, in the run's language, belong; the toolkit's
// fatal errors still go there. With QT_LOGGING_RULES set, as a developer sets it, everything goes through.
// The toolkit ends the program when the connection to its display breaks (the compositor or X server
// ended), telling it only in such a warning: displayLost, when given, is called then instead, once, on
// the thread that noticed it; it says what became of the run and ends the program itself.
void KeepToolkitMessagesOffStandardError(std::function<void()> displayLost = {});
