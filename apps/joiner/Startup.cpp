/*
 * Settles a run's settings at its start, saves them at its end, and carries display findings into
 * the program that takes over the same process. Command-line choices overwrite loaded values, so
 * loading comes first. The findings travel in an environment variable that the first read removes.
 */
#include "apps/joiner/Startup.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Platform/SystemPlatform.h"
#include "apps/joiner/LanguageHelp.h"

TBatchKind StartupSettings(TTallowinConfiguration& config, const TTallowinCommandLine& commandLine) {
  try {
    config.Load();
  } catch (...) {
    // A throw may leave some values already read; the reset drops them.
    config.Initialize();
  }
  const TLanguageChoice language = commandLine.Language();
  if (language.Kind == TLanguageChoice::lcUserInterface)
    config.SetDefaultLanguage();
  else if (language.Kind == TLanguageChoice::lcId)
    config.Language = language.Id;
  if (const std::optional<TMergeSplitMode> mode = commandLine.Mode()) config.Mode = *mode;
  return commandLine.Refused() ? TBatchKind::bkNone : commandLine.BatchKind();
}

void BindRunLanguage(const TTallowinCommandLine& commandLine) {
  TTallowinConfiguration& config = TallowinConfig();
  StartupSettings(config, commandLine);
  SwitchLanguage(config.Language, GetSystemPlatform().GetProgramPath());
}

void ClosingSettings(TTallowinConfiguration& config, TMergeSplitMode activeTab, bool batchProcessing) {
  config.Mode = activeTab;
  // Language and mode from a batch run's command line thus stay out of the file.
  if (batchProcessing) return;
  try {
    config.Save();
  } catch (...) {
    // Nothing is reported at exit.
  }
}

void HandDisplaysOver(const TAnsweringDisplays& displays) {
  const std::string word =
      std::to_string(::getpid()) + (displays.X11 ? " 1" : " 0") + (displays.Wayland ? " 1" : " 0");
  ::setenv(kHandedDisplaysEnv, word.c_str(), 1);
}

TAnsweringDisplays DisplaysOfTheRun() {
  const char* handed = std::getenv(kHandedDisplaysEnv);
  // Copied before unsetenv, which may invalidate the pointer from getenv.
  const std::string word = handed ? handed : "";
  ::unsetenv(kHandedDisplaysEnv);
  // Only this process's own: the program becomes the window program in the same process, and a word
  // inherited from elsewhere (a program this one started, started again) says nothing of this run.
  const std::string own = std::to_string(::getpid()) + " ";
  // For process 4711, "4711 1 0" has 5 + 3 characters: flags at 5 and 7, a space at 6. Checking
  // the size first keeps these indexes in range.
  if (word.size() == own.size() + 3 && word.starts_with(own) && word[own.size() + 1] == ' ') {
    const char x11 = word[own.size()], wayland = word[own.size() + 2];
    if ((x11 == '0' || x11 == '1') && (wayland == '0' || wayland == '1'))
      return TAnsweringDisplays{x11 == '1', wayland == '1'};
  }
  return AnsweringDisplays();
}
