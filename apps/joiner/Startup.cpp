#include "apps/joiner/Startup.h"

TBatchKind StartupSettings(TTallowinConfiguration& config, const TTallowinCommandLine& commandLine) {
  try {
    config.Load();
  } catch (...) {
    config.Initialize();
  }
  const TLanguageChoice language = ReadLanguageSwitch(commandLine);
  if (language.Kind == TLanguageChoice::lcUserInterface)
    config.SetDefaultLanguage();
  else if (language.Kind == TLanguageChoice::lcId)
    config.Language = language.Id;
  if (const std::optional<TMergeSplitMode> mode = ReadModeSwitch(commandLine)) config.Mode = *mode;
  return DetectBatchKind(commandLine);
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
