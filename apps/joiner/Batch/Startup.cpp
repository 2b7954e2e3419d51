#include "apps/joiner/Batch/Startup.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "Common/RemoveOnSignal.h"
#include "Common/TempFileManager.h"
#include "Platform/ErrorMessages.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemPlatform.h"
#include "apps/shared/LanguageHelp.h"
#include "printer/PrinterConversion.h"

void PrepareProgramStart() {
  // Ended by a signal, the program takes the temporary file of an output it was writing with it, and
  // its folder of converted documents; those that killed runs left go now, with their temporary files.
  InstallRemoveOnSignal();
  TPrinterConversionFolder::RemoveFoldersOfEndedRuns();
  TTempFileManager::RemoveFilesOfEndedRuns();
  // The OCR library's threads wait for work asleep (the user may set otherwise): spinning, as they do by
  // default, they take the processors from each other on a busy machine. Set before any thread starts,
  // since the runtime reads it once, when the library is loaded.
  ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
}

TBatchKind StartupSettings(TTallowinConfiguration& config, const TTallowinCommandLine& commandLine) {
  try {
    config.Load();
  } catch (...) {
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
  SwitchLanguage(config.Language, GetSystemPlatform().GetProgramPath(), "Tallowin", "Tallowin");
}

std::string ClosingSettings(TTallowinConfiguration& config, TMergeSplitMode activeTab, bool batchProcessing) {
  config.Mode = activeTab;
  if (batchProcessing) return {};
  try {
    config.Save();
  } catch (...) {
    // The user's choices of this run are lost: said by the caller.
    return GetExceptionMessage(std::current_exception());
  }
  return {};
}

void HandDisplaysOver(const TAnsweringDisplays& displays) {
  const std::string word =
      std::to_string(::getpid()) + (displays.X11 ? " 1" : " 0") + (displays.Wayland ? " 1" : " 0");
  ::setenv(kHandedDisplaysEnv, word.c_str(), 1);
}

TAnsweringDisplays DisplaysOfTheRun() {
  const char* handed = std::getenv(kHandedDisplaysEnv);
  const std::string word = handed ? handed : "";
  ::unsetenv(kHandedDisplaysEnv);
  // Only this process's own: the program becomes the window program in the same process, and a word
  // inherited from elsewhere (a program this one started, started again) says nothing of this run.
  const std::string own = std::to_string(::getpid()) + " ";
  if (word.size() == own.size() + 3 && word.starts_with(own) && word[own.size() + 1] == ' ') {
    const char x11 = word[own.size()], wayland = word[own.size() + 2];
    if ((x11 == '0' || x11 == '1') && (wayland == '0' || wayland == '1'))
      return TAnsweringDisplays{x11 == '1', wayland == '1'};
  }
  return AnsweringDisplays();
}

void PrintUsage(std::ostream& out) {
  // The synopsis lines name the switches and their values as they are typed; the words for what is
  // given in their place, and the explanations, are in the run's language.
  out << "Tallowin " << KV_VERSION << "\n"
      << TranslateText(kUsageHeading) << "\n"
      << "  Tallowin -Input " << TranslateText(kUsageListFile) << " -Output " << TranslateText(kUsageFile)
      << " [-FontEmbedding None|Subset|Full] [-Open] [-Silent] [-SetLang ID]\n"
      << "      " << TranslateText(kUsageJoinsList) << "\n"
      << "  Tallowin [-Open] [-Silent] [-SetLang ID] " << TranslateText(kUsageJobFile) << "\n"
      << "      " << TranslateText(kUsageJoinsJobs) << "\n"
      << "  Tallowin [-Mode Merge|Split] [-SetLang ID]\n"
      << "      " << TranslateText(kUsageWindow) << "\n"
      << TranslateText(kUsageBatchJoins) << "\n";
}

std::optional<int> AnswerInformationSwitch(const TTallowinCommandLine& commandLine) {
  if (commandLine.Refused()) return std::nullopt;
  switch (commandLine.Information()) {
    case TInformationSwitch::isVersion:
      std::cout << "Tallowin " << KV_VERSION << "\n";
      return 0;
    case TInformationSwitch::isHelp:
      BindRunLanguage(commandLine);
      PrintUsage(std::cout);
      return 0;
    case TInformationSwitch::isNone:
      break;
  }
  return std::nullopt;
}

int ReportRefusals(const TTallowinCommandLine& commandLine) {
  for (const std::string& refusal : commandLine.Refusals())
    std::cerr << "Tallowin: " << TranslateFilledText(refusal) << "\n";
  std::cerr << "Tallowin: "
            << TranslateText("Nichts wurde gelesen oder geschrieben; Tallowin --help zeigt die Aufrufe")
            << "\n";
  return 2;
}

bool NothingToRunWithoutDisplay(const TTallowinCommandLine& commandLine) {
  return !commandLine.Refused() && commandLine.BatchKind() == TBatchKind::bkNone;
}

int ReportNoDisplay() {
  std::cerr << "Tallowin: " << TranslateText(kNoDisplayForWindow) << "\n";
  PrintUsage(std::cerr);
  return 2;
}
