// vendrelwatch: the printer monitor in the notification area.
#include <unistd.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "Common/RemoveOnSignal.h"
#include "Common/TextFormat.h"
#include "Platform/CommandLine.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemPlatform.h"
#include "Platform/SystemUtils.h"
#include "apps/monitor/MonitorForm.h"
#include "apps/shared/Displays.h"
#include "apps/shared/LanguageHelp.h"
#include "apps/shared/Window/DesktopPlatform.h"
#include "apps/shared/Window/QtPrompts.h"

using namespace vendrelwatch;
#include "apps/monitor/PrevInst.h"
#include "printer/MonitorLink.h"

namespace {

// The monitor's messages before its window exists are in the user's language, as its window's are.
void BindMonitorLanguage() {
  const int language = GetSystemPlatform().GetUserUILanguage() & 0xFF;
  SwitchLanguage(language == 7 || language == 12 ? language : 9, GetSystemPlatform().GetProgramPath(),
                 "Vendrelwatch", "Vendrel");
}

int SayNoDisplay() {
  BindMonitorLanguage();
  std::cerr << "vendrelwatch: " << TranslateText(kMonitorNeedsDisplay) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Ended by a signal, the program takes along the folders of test pages it was printing.
  InstallRemoveOnSignal();
  // The monitor takes no arguments: the toolkit never sees any (it would act on "-display" or "-platform"
  // itself, and abort where they name nothing it can use), and each one given is refused.
  if (argc > 1) {
    BindMonitorLanguage();
    for (int i = 1; i < argc; ++i) {
      const std::string_view word = argv[i];
      const char* reason =
          word.starts_with('-') || word.starts_with('/') ? kCmdUnknownSwitch : kMonitorTakesNoArguments;
      std::cerr << "vendrelwatch: " << TranslateFilledText(FormatMessageText(reason, {word})) << "\n";
    }
    std::cerr << "vendrelwatch: " << TranslateText(kMonitorNotStarted) << "\n";
    return 2;
  }
  // The monitor lives in the tray of a display. Without one that answers (none named, a stale DISPLAY
  // in an ssh or cron shell, an X server that refuses this user, a compositor that does not answer) it
  // says so, where the toolkit would abort. A platform the user chose is tried first, and where it
  // cannot start the displays' own are (TToolkitArguments).
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool platformChosen = platform && *platform;
  const TAnsweringDisplays displays = AnsweringDisplays();
  if (!platformChosen && !displays.Any()) return SayNoDisplay();
  // A display lost later (its compositor or X server ended) ends the monitor, saying so.
  KeepToolkitMessagesOffStandardError([] {
    RemoveRegisteredNow();
    std::cerr << "vendrelwatch: " << TranslateText(kMonitorDisplayLost) << std::endl;
    ::_exit(1);
  });
  TToolkitArguments toolkit(argv[0], displays);
  QApplication app(toolkit.Argc(), toolkit.Argv());
  // No platform of the toolkit could start on the display that answered (its plugin missing or failing).
  if (toolkit.NoDisplayStarted()) return SayNoDisplay();
  const std::string program = ProgramFileName();
  // What the start has to say (the causes from the system among it) is said in the monitor's language.
  BindMonitorLanguage();
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("vendrelwatch");
  QApplication::setApplicationDisplayName(kMonitorTitle);
  QApplication::setWindowIcon(MonitorIcon());
  TQtPrompts prompts(nullptr);
  TInstanceLock instance;
  std::string startProblem;
  try {
    if (instance.CheckPrevInstance(program)) {
      // The running monitor shows itself. Where it does not answer (no session bus between the two),
      // this start says so itself, where the user sees it and on standard error.
      if (ActivateRunningMonitor()) return 0;
      const std::string running = TranslateText(kMonitorRunningText);
      std::cerr << "vendrelwatch: " << running << "\n";
      prompts.MessageDlg(running, TMsgDlgType::mtInformation, MsgDlgButtons({TMsgDlgBtn::mbOK}), "");
      return 0;
    }
  } catch (const std::exception& e) {
    // Told on standard error and in a message box.
    std::cerr << "vendrelwatch: " << TranslateFilledText(e.what()) << "\n";
    startProblem = e.what();
  }
  RegisterDesktopPlatform([&prompts]() -> IPrompts* { return &prompts; });
  TDesktopBalloons balloons;
  TMonitorSetup setup;
  setup.Prompts = &prompts;
  setup.Balloons = &balloons;
  setup.ProgramFile = program;
  setup.ProgramFolder = GetSystemPlatform().GetProgramPath();
  setup.StartProblem = startProblem;
  setup.TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  TFormMain form(std::move(setup));
  if (!startProblem.empty()) return 1;
  return app.exec();
}
