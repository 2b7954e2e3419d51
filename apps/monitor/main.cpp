// vendrelwatch: the printer monitor in the notification area.
#include <QApplication>
#include <iostream>

#include "Common/RemoveOnSignal.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/DesktopPlatform.h"
#include "apps/joiner/QtPrompts.h"
#include "apps/monitor/MonitorForm.h"

using namespace vendrelwatch;
#include "apps/monitor/PrevInst.h"
#include "printer/MonitorLink.h"

int main(int argc, char** argv) {
  // Ended by a signal, the program takes along the folders of test pages it was printing.
  InstallRemoveOnSignal();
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
