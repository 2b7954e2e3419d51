// The window program of Tallowin, started by the program in its place when a display is there: the
// main window, and the batch runs that show their progress in a tray icon and may ask for passwords.
// Started on its own without a display it runs the batch modes as the program does.
#include <unistd.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Common/RemoveOnSignal.h"
#include "Libraries/Codec/RasterFormats/Registration.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "apps/joiner/Batch/Startup.h"
#include "apps/joiner/Batch/WindowlessBatch.h"
#include "apps/joiner/Runs/Runners.h"
#include "apps/joiner/Window/ClosedFromOutside.h"
#include "apps/joiner/Window/MainForm.h"
#include "apps/shared/Window/DesktopPlatform.h"

int main(int argc, char** argv) {
  PrepareProgramStart();
  // The whole command line is the program's: read here, before the GUI toolkit, which would act on words
  // of its own ("-platform", "-display", "-style") wherever they stand, values of switches included.
  const TTallowinCommandLine commandLine(std::vector<std::string>(argv, argv + argc));
  if (const std::optional<int> status = AnswerInformationSwitch(commandLine)) return *status;
  // Without a display that answers the window is never shown: only the batch modes can run, on the
  // offscreen platform, and nothing may wait for a person. Started by the program, this one takes what
  // the program's probe found.
  const TAnsweringDisplays displays = DisplaysOfTheRun();
  bool headless = !displays.Any();
  if (headless) {
    // Said as the program says it, in the run's language, with the usage.
    if (NothingToRunWithoutDisplay(commandLine)) return RunWindowlessBatch(commandLine);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // A display lost during the run (its compositor or X server ended) ends the program: what a write had
  // under a temporary name goes (a file without a name goes with the process), and standard error says
  // what became of the run.
  KeepToolkitMessagesOffStandardError([] {
    RemoveRegisteredNow();
    std::cerr << "Tallowin: " << LostDisplayText() << std::endl;
    ::_exit(1);
  });

  // The image formats are known before any window asks for them; the services object answers screen,
  // cursor and keys from Qt and asks its folder question through the window's prompts.
  RegisterRasterFormats();
  // Installed fonts are found, measured and registered through fontconfig and FreeType.
  UseSystemFontPlatform();
  TFormMain* window = nullptr;
  RegisterDesktopPlatform([&window]() -> IPrompts* { return window ? &window->Prompts() : nullptr; });

  // The toolkit gets the program's name and the platforms to try.
  TToolkitArguments toolkit(argv[0], displays);
  QApplication app(toolkit.Argc(), toolkit.Argv());
  // A display answered, but no platform of the toolkit could start on it (its plugin missing or failing):
  // as without a display, the batch runs unseen and the window is not offered.
  if (!headless && toolkit.NoDisplayStarted()) {
    if (NothingToRunWithoutDisplay(commandLine)) return RunWindowlessBatch(commandLine);
    headless = true;
  }
  // Qt takes the whole locale from the environment; numbers stay locale-free whatever it says.
  std::setlocale(LC_NUMERIC, "C");
  TFormMain form(TallowinConfig(), commandLine, headless);
  window = &form;
  // The program ends when its main window closes, and only then: a batch run shows no main window, so
  // the last window closed is a question of the run, and answering it must not end the run.
  QApplication::setQuitOnLastWindowClosed(false);
  // A window destroyed by another client closes as a Close would (the main window's run cancelled).
  const TWindowsDestroyedByOthers watch([&window](QWidget* gone) {
    if (window && gone == window)
      window->WindowGone();
    else
      CloseOnceUnwound(gone);
  });
  if (form.ShowAtStart()) form.show();
  const int status = app.exec();
  // However the loop ended, a run under way is cancelled before the status is read: a batch that did
  // not reach its end never ends as a success.
  form.close();
  window = nullptr;
  return status != 0 ? status : form.ExitCode();
}
