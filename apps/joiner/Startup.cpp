#include "apps/joiner/Startup.h"

#include "Platform/SystemPlatform.h"
#include "apps/joiner/LanguageHelp.h"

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
  SwitchLanguage(config.Language, GetSystemPlatform().GetProgramPath());
}

void ClosingSettings(TTallowinConfiguration& config, TMergeSplitMode activeTab, bool batchProcessing) {
  config.Mode = activeTab;
  if (batchProcessing) return;
  try {
    config.Save();
  } catch (...) {
    // Nothing is reported at exit.
  }
}
