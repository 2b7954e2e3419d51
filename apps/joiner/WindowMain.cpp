// The window program of Tallowin, started by the program in its place when a display is there: the
// main window, and the batch runs that show their progress in a tray icon and may ask for passwords.
// Started on its own without a display it runs the batch modes as the program does.
#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Common/RemoveOnSignal.h"
#include "Libraries/Codec/RasterFormats/Registration.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "apps/joiner/DesktopPlatform.h"
#include "apps/joiner/MainForm.h"
#include "apps/joiner/WindowlessBatch.h"
#include "printer/PrinterConversion.h"

int main(int argc, char** argv) {
  // Ended by a signal, the program takes the temporary file of an output it was writing with it, and
  // its folder of converted documents; those that killed runs left go now.
  InstallRemoveOnSignal();
  TPrinterConversionFolder::RemoveFoldersOfEndedRuns();
  // The OCR library's threads wait for work asleep (the user may set otherwise): spinning, as they do by
  // default, they take the processors from each other on a busy machine. Set before any thread starts,
  // since the runtime reads it once, when the library is loaded.
  setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
  const std::vector<std::string> args(argv, argv + argc);
  if (const std::optional<int> status = AnswerInformationSwitch(args)) return *status;
  const TTallowinCommandLine commandLine(args);
  // Without a display the window is never shown: only the batch modes can run, on the offscreen
  // platform, and nothing may wait for a person.
  const bool headless = !DisplayAvailable();
  if (headless) {
    // Said as the program says it, in the run's language, with the usage.
    if (NothingToRunWithoutDisplay(commandLine)) return RunWindowlessBatch(commandLine);
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); !platform || !*platform)
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }

  // The image formats are known before any window asks for them; the services object answers screen,
  // cursor and keys from Qt and asks its folder question through the window's prompts.
  RegisterRasterFormats();
  // Installed fonts are found, measured and registered through fontconfig and FreeType.
  UseSystemFontPlatform();
  TFormMain* window = nullptr;
  RegisterDesktopPlatform([&window]() -> IPrompts* { return window ? &window->Prompts() : nullptr; });

  QApplication app(argc, argv);
  // Qt takes the whole locale from the environment; numbers stay locale-free whatever it says.
  std::setlocale(LC_NUMERIC, "C");
  TFormMain form(TallowinConfig(), commandLine, headless);
  window = &form;
  if (form.ShowAtStart()) form.show();
  const int status = app.exec();
  window = nullptr;
  return status != 0 ? status : form.ExitCode();
}
