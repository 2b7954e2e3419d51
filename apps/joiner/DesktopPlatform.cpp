/*
 * Answers screen, cursor, key and folder-dialog requests from Qt where Qt can be asked. Every
 * override of TSystemPlatformDesktop checks QtAnswers() at each call, so the same object changes
 * its source once the application object exists. On a no, the methods that return measurements or
 * a choice pass the call to TSystemPlatformLinux, the key tests report not pressed, and the cursor
 * shape and the event pump do nothing. RegisterDesktopPlatform hands over the factory that builds
 * the object.
 */
#include "apps/joiner/DesktopPlatform.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QScreen>
#include <QStyleHints>
#include <QThread>

namespace {

// Qt answers only on the thread of the application object.
bool QtAnswers() {
  // The order matters: the instance must exist before its thread is read, and the cast rejects an
  // application object without GUI support. The screen test comes last because callers dereference
  // primaryScreen() without checking it again.
  return QCoreApplication::instance() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
         QThread::currentThread() == QCoreApplication::instance()->thread() &&
         QGuiApplication::primaryScreen();
}

}  // namespace

int TSystemPlatformDesktop::GetScreenHeight() {
  return QtAnswers() ? QGuiApplication::primaryScreen()->geometry().height()
                     : TSystemPlatformLinux::GetScreenHeight();
}

int TSystemPlatformDesktop::GetScreenWidth() {
  return QtAnswers() ? QGuiApplication::primaryScreen()->geometry().width()
                     : TSystemPlatformLinux::GetScreenWidth();
}

void TSystemPlatformDesktop::GetScreenWorkArea(int& Height, int& Width) {
  if (!QtAnswers()) return TSystemPlatformLinux::GetScreenWorkArea(Height, Width);
  // availableGeometry() leaves out panels and docks, unlike the full geometry() the height and
  // width methods use.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  Height = area.height();
  Width = area.width();
}

void TSystemPlatformDesktop::ReadScreenResolution(int& ResolutionX, int& ResolutionY) {
  if (!QtAnswers()) return TSystemPlatformLinux::ReadScreenResolution(ResolutionX, ResolutionY);
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Adding 0.5 before the cut to int rounds to the nearest whole number: 95.6 becomes 96.1, then
  // 96.
  ResolutionX = int(screen->logicalDotsPerInchX() + 0.5);
  ResolutionY = int(screen->logicalDotsPerInchY() + 0.5);
}

void TSystemPlatformDesktop::WhileWaitingForOpener() {
  if (QtAnswers()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool TSystemPlatformDesktop::FolderDialog(const std::string& ATitle, std::string& ADir) {
  // Asked anew at each call, since the callback may be empty or give null until a window exists.
  IPrompts* prompts = prompts_ ? prompts_() : nullptr;
  if (!prompts || !QtAnswers()) return TSystemPlatformLinux::FolderDialog(ATitle, ADir);
  return prompts->SelectFolder(ATitle, ADir);
}

bool TSystemPlatformDesktop::GetCursorPos(int& X, int& Y) {
  if (!QtAnswers()) return TSystemPlatformLinux::GetCursorPos(X, Y);
  const QPoint at = QCursor::pos();
  X = at.x();
  Y = at.y();
  return true;
}

// Qt stacks override cursors, so the loop empties the stack before one shape is pushed; otherwise
// a single crDefault would only uncover the shape set before.
void TSystemPlatformDesktop::SetScreenCursor(int ACursor) {
  if (!QtAnswers()) return;
  // One override at a time: a cursor replaces whatever was set, the default removes it.
  while (QGuiApplication::overrideCursor())
    QGuiApplication::restoreOverrideCursor();
  if (ACursor != crDefault) QGuiApplication::setOverrideCursor(ScreenCursorShape(ACursor));
}

Qt::CursorShape ScreenCursorShape(int cursor) {
  switch (cursor) {
    case crHourGlass:
      return Qt::WaitCursor;
    case crDragCopy:
      return Qt::DragCopyCursor;
    default:
      return Qt::ArrowCursor;
  }
}

uint32_t TSystemPlatformDesktop::GetDoubleClickInterval() {
  return QtAnswers() ? uint32_t(QGuiApplication::styleHints()->mouseDoubleClickInterval())
                     : TSystemPlatformLinux::GetDoubleClickInterval();
}

bool TSystemPlatformDesktop::IsShiftKeyPressed() {
  // queryKeyboardModifiers() asks for the state at this moment; keyboardModifiers() would give the
  // state as of the last event Qt handled.
  return QtAnswers() && QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool TSystemPlatformDesktop::IsControlKeyPressed() {
  return QtAnswers() && QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

bool TSystemPlatformDesktop::IsAltKeyPressed() {
  return QtAnswers() && QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

bool RegisterDesktopPlatform(std::function<IPrompts*()> prompts) {
  // The factory keeps the callback and gives each object it makes a copy.
  return SetSystemPlatformFactory([prompts = std::move(prompts)]() -> std::unique_ptr<TSystemPlatform> {
    return std::make_unique<TSystemPlatformDesktop>(prompts);
  });
}
