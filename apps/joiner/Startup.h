// What the joining program does with its settings and command line when its window is made and when
// it closes, apart from the window itself.
#pragma once

#include "apps/joiner/Switches.h"
#include "apps/joiner/TallowinConfig.h"

// Loads the settings (the defaults on any failure), applies the language and MODE switches, and tells
// which batch mode the command line asks for (none when the command line is refused).
TBatchKind StartupSettings(TTallowinConfiguration& config, const TTallowinCommandLine& commandLine);

// Binds the catalogue of the run's language: the settings' language, or the one the command line names.
void BindRunLanguage(const TTallowinCommandLine& commandLine);

// Stores the tab shown last and, unless a batch ran, saves the settings; failures are swallowed.
void ClosingSettings(TTallowinConfiguration& config, TMergeSplitMode activeTab, bool batchProcessing);
