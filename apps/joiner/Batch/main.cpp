// Tallowin: joins PDF files, images and other documents into one PDF, and splits PDF files.
//
// The program itself carries no GUI toolkit: a batch run without a display asks nobody anything and runs
// here, without a window, an application object or a platform plugin. Everything else (the window, and
// batch runs a person may follow on the screen) is the window program beside it, which takes over this
// process with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Libraries/Codec/RasterFormats/Registration.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Platform/SystemPlatform.h"
#include "apps/joiner/Batch/Startup.h"
#include "apps/joiner/Batch/WindowlessBatch.h"

int main(int argc, char** argv) {
  PrepareProgramStart();
  const TTallowinCommandLine commandLine(std::vector<std::string>(argv, argv + argc));
  if (const std::optional<int> status = AnswerInformationSwitch(commandLine)) return *status;
  // Only a display that accepts a connection gets the window program: with a stale DISPLAY (an ssh or
  // cron shell) or a compositor that has gone, the batch runs here as without a display. What the probe
  // found goes with the run: the window program does not wait on the displays again.
  if (const TAnsweringDisplays displays = AnsweringDisplays(); displays.Any()) {
    HandDisplaysOver(displays);
    const std::string window = GetSystemPlatform().GetProgramPath() + kWindowProgramName;
    ::execv(window.c_str(), argv);
    std::cerr << "Tallowin: " << window << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  RegisterRasterFormats();
  UseSystemFontPlatform();
  // Without a batch job it says, in the run's language, that only those run without a display.
  return RunWindowlessBatch(commandLine);
}
