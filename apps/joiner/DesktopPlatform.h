// The operating-system services object of the program with a window: screen, cursor and keys come
// from Qt, the folder dialog from the window's prompts. Asked off the main thread or before the
// application object exists, it answers as the display-less object does.
#pragma once

#include <Qt>
#include <functional>

#include "Platform/SystemPlatformLinux.h"
#include "apps/joiner/Prompts.h"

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
