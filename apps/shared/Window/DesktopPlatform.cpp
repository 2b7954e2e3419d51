#include "apps/shared/Window/DesktopPlatform.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QScreen>
#include <QStyleHints>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Qt answers only on the thread of the application object.
bool QtAnswers() {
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
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  Height = area.height();
  Width = area.width();
}

void TSystemPlatformDesktop::ReadScreenResolution(int& ResolutionX, int& ResolutionY) {
  if (!QtAnswers()) return TSystemPlatformLinux::ReadScreenResolution(ResolutionX, ResolutionY);
  const QScreen* screen = QGuiApplication::primaryScreen();
  ResolutionX = int(screen->logicalDotsPerInchX() + 0.5);
  ResolutionY = int(screen->logicalDotsPerInchY() + 0.5);
}

void TSystemPlatformDesktop::WhileWaitingForOpener() {
  if (QtAnswers()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool TSystemPlatformDesktop::FolderDialog(const std::string& ATitle, std::string& ADir) {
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
  return QtAnswers() && QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool TSystemPlatformDesktop::IsControlKeyPressed() {
  return QtAnswers() && QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

bool TSystemPlatformDesktop::IsAltKeyPressed() {
  return QtAnswers() && QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

bool RegisterDesktopPlatform(std::function<IPrompts*()> prompts) {
  return SetSystemPlatformFactory([prompts = std::move(prompts)]() -> std::unique_ptr<TSystemPlatform> {
    return std::make_unique<TSystemPlatformDesktop>(prompts);
  });
}

namespace {

// How long the toolkit may take to start on a display in the trial below.
constexpr int kToolkitTrialMs = 20000;

// The platform the toolkit starts on, given the platforms to try, found in a child process: a plugin
// that is missing or fails to start makes the toolkit abort, or end the process (a compositor that
// breaks the connection), which costs the child alone. Empty when the child named none in time.
std::string PlatformThatStarts(const char* program, const std::string& platforms) {
  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(answer[0]);
    ::close(answer[1]);
    return {};
  }
  if (child == 0) {
    ::close(answer[0]);
    // A plugin that gives up ends the process with exit(): the parent's objects are not this child's to
    // tear down (their files, their folders), so the child's end skips them.
    std::atexit([] { ::_exit(1); });
    // What the toolkit says of its trial is no message of the program's.
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) ::dup2(null, STDERR_FILENO);
    std::string name = program, flag = "-platform", list = platforms;
    char* args[] = {name.data(), flag.data(), list.data(), nullptr};
    int count = 3;
    const QGuiApplication trial(count, args);
    // A connection the display breaks after it was made shows in the first round trip.
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    // A display that took the connection but offers nothing to show a window on (a compositor without
    // its globals) ends the toolkit at the first window: one is made here, never shown.
    if (!QGuiApplication::primaryScreen()) ::_exit(1);
    QWindow probe;
    probe.create();
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    const QByteArray started = QGuiApplication::platformName().toUtf8();
    ::_exit(::write(answer[1], started.constData(), size_t(started.size())) == started.size() ? 0 : 1);
  }
  ::close(answer[1]);
  // The child names the platform and ends, or ends without a word.
  std::string started;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kToolkitTrialMs);
  for (bool ended = false; !ended;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{answer[0], POLLIN, 0};
    const int polled = ::poll(&wait, 1, int(std::max<int64_t>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    char buffer[64];
    const ssize_t got = polled == 1 ? ::read(answer[0], buffer, sizeof buffer) : -1;
    if (got < 0 && errno == EINTR) continue;
    if (got > 0 && started.size() < 256) started.append(buffer, size_t(got));
    ended = got <= 0;
    if (polled == 0) started.clear();
  }
  ::close(answer[0]);
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return started;
}

}  // namespace

namespace {

// The entries of a platform list ("wayland;xcb", each maybe with options after a ":"), blanks trimmed,
// empty ones left out.
std::vector<std::string> PlatformEntries(std::string_view list) {
  std::vector<std::string> entries;
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(';', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(at, end - at);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
      entry.remove_suffix(1);
    if (!entry.empty()) entries.emplace_back(entry);
    at = end + 1;
  }
  return entries;
}

// The entry of the list whose platform (the name before its options) is the one named.
std::string EntryOf(const std::vector<std::string>& entries, const std::string& platform) {
  for (const std::string& entry : entries)
    if (entry.substr(0, entry.find(':')) == platform) return entry;
  return {};
}

// A platform of a display that the probe found silent (an X server that refuses or never finishes the
// setup, a compositor that accepts and never answers): the toolkit would only wait on it, or fail.
bool DisplayKnownSilent(const std::string& entry, const TAnsweringDisplays& displays) {
  const std::string platform = entry.substr(0, entry.find(':'));
  if (platform == "xcb") return !displays.X11;
  if (platform == "wayland" || platform.starts_with("wayland-")) return !displays.Wayland;
  return false;
}

std::string JoinedEntries(const std::vector<std::string>& entries) {
  std::string list;
  for (const std::string& entry : entries)
    list += (list.empty() ? "" : ";") + entry;
  return list;
}

}  // namespace

TToolkitArguments::TToolkitArguments(const char* program, const TAnsweringDisplays& displays) {
  words_.emplace_back(program);
  // The platforms the environment names (QT_QPA_PLATFORM) come first: where one of them starts it is the
  // user's choice. Where none does (a Wayland user's profile on an X display, a misspelt name), the
  // platforms of the displays that answer follow, and "offscreen" last, without a display. Each is tried
  // in the child first, whatever the environment says, since the toolkit would abort on a name it does
  // not know or end the program on a display it cannot use.
  const char* environment = std::getenv("QT_QPA_PLATFORM");
  std::vector<std::string> chosen = PlatformEntries(environment ? environment : "");
  const bool named = !chosen.empty();
  // The displays were probed already: a platform of one that does not answer is not tried again.
  std::erase_if(chosen,
                [&displays](const std::string& entry) { return DisplayKnownSilent(entry, displays); });
  const std::vector<std::string> answering = PlatformEntries(WindowPlatformFor(displays));
  // Without a display the toolkit needs no trial on its own "offscreen", nor where the user chose it.
  const bool offscreenOnly = chosen.size() == 1 && chosen.front() == "offscreen";
  // "offscreen" counts as a display only where the user named it.
  offscreenChosen_ = !EntryOf(chosen, "offscreen").empty();
  // Where the environment named only platforms of silent displays, the toolkit must not read it either.
  if (!offscreenOnly && (named || !answering.empty())) {
    chosen_ = true;
    std::string started;
    std::string entry;
    // A platform that starts in the list may still end the child at its first window; the displays'
    // own are then tried by themselves.
    for (const std::vector<std::string>* tried : {&std::as_const(chosen), &answering}) {
      if (tried->empty()) continue;
      std::vector<std::string> list = *tried;
      if (tried == &chosen) list.insert(list.end(), answering.begin(), answering.end());
      list.emplace_back("offscreen");
      started = PlatformThatStarts(program, JoinedEntries(list));
      entry = started.empty() ? std::string() : EntryOf(list, started);
      if (!entry.empty() && (started != "offscreen" || offscreenChosen_)) break;
    }
    noDisplay_ = entry.empty() || (started == "offscreen" && !offscreenChosen_);
    words_.emplace_back("-platform");
    words_.push_back(noDisplay_ ? std::string("offscreen") : entry + ";offscreen");
  }
  for (std::string& word : words_)
    argv_.push_back(word.data());
  argv_.push_back(nullptr);
  argc_ = int(words_.size());
}

bool TToolkitArguments::NoDisplayStarted() const {
  return noDisplay_ ||
         (chosen_ && !offscreenChosen_ && QGuiApplication::platformName() == QLatin1String("offscreen"));
}

namespace {

std::function<void()>& DisplayLostHandler() {
  static std::function<void()> handler;
  return handler;
}

// The toolkit's last word before it ends the program for a broken connection to its display.
bool SaysDisplayLost(const QString& text) {
  return text.startsWith(QLatin1String("The Wayland connection")) ||
         text.startsWith(QLatin1String("The X11 connection broke"));
}

}  // namespace

void KeepToolkitMessagesOffStandardError(std::function<void()> displayLost) {
  DisplayLostHandler() = std::move(displayLost);
  static const QtMessageHandler toolkitDefault = qInstallMessageHandler(nullptr);
  static bool everything = false;
  const char* rules = std::getenv("QT_LOGGING_RULES");
  everything = rules && *rules;
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if ((everything || type == QtFatalMsg) && toolkitDefault) toolkitDefault(type, context, text);
    if (type == QtFatalMsg || !SaysDisplayLost(text) || !DisplayLostHandler()) return;
    // Told once; a second thread that notices it waits for the first to end the program, rather than
    // end it in the middle of what the first says.
    static std::atomic_flag told = ATOMIC_FLAG_INIT;
    if (told.test_and_set()) {
      for (;;)
        ::pause();
    }
    DisplayLostHandler()();
  });
}
