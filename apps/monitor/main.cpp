// vendrelwatch: the printer monitor in the notification area.
#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "Common/RemoveOnSignal.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemPlatform.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/DesktopPlatform.h"
#include "apps/joiner/LanguageHelp.h"
#include "apps/joiner/QtPrompts.h"
#include "apps/joiner/Switches.h"
#include "apps/monitor/MonitorForm.h"

using namespace vendrelwatch;
#include "apps/monitor/PrevInst.h"
#include "printer/MonitorLink.h"

int main(int argc, char** argv) {
  // Ended by a signal, the program takes along the folders of test pages it was printing.
  InstallRemoveOnSignal();
  // The monitor lives in the tray of a display. Without one that answers (none named, a stale DISPLAY
  // in an ssh or cron shell, an X server that refuses this user) it says so, where the toolkit would
  // abort; a platform the user chose stays the user's.
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); !platform || !*platform) {
    const TAnsweringDisplays displays = AnsweringDisplays();
    if (!displays.Any()) {
      const int language = GetSystemPlatform().GetUserUILanguage() & 0xFF;
      SwitchLanguage(language == 7 || language == 12 ? language : 9, GetSystemPlatform().GetProgramPath(),
                     "Vendrelwatch", "Vendrel");
      std::cerr << "vendrelwatch: " << TranslateText(kMonitorNeedsDisplay) << "\n";
      return 1;
    }
    if (const char* answering = WindowPlatformFor(displays)) ::setenv("QT_QPA_PLATFORM", answering, 1);
  }
  QApplication app(argc, argv);
  const std::string program = ProgramFileName();
  TInstanceLock instance;
  std::string startProblem;
  try {
    if (instance.CheckPrevInstance(program)) {
      // The running monitor shows itself; this start ends quietly either way.
      ActivateRunningMonitor();
      return 0;
    }
  } catch (const std::exception& e) {
    // Told on standard error and, once the language is known, in a message box.
    std::cerr << "vendrelwatch: " << e.what() << "\n";
    startProblem = e.what();
  }
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName("vendrelwatch");
  QApplication::setApplicationDisplayName(kMonitorTitle);
  QApplication::setWindowIcon(MonitorIcon());

  TQtPrompts prompts(nullptr);
  RegisterDesktopPlatform([&prompts]() -> IPrompts* { return &prompts; });
  TDesktopBalloons balloons;
  TMonitorSetup setup;
  setup.Prompts = &prompts;
  setup.Balloons = &balloons;
  setup.ProgramFile = program;
  setup.ProgramFolder = GetSystemPlatform().GetProgramPath();
  setup.StartProblem = startProblem;
  TFormMain form(std::move(setup));
  if (!startProblem.empty()) return 1;
  return app.exec();
}
