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

// The displays that answer are probed once for a run: the program hands what it found to the window
// program it becomes (through its environment, for that process alone), and the window program takes it
// rather than probing again, so a display that accepts and never answers costs its wait once.
void HandDisplaysOver(const TAnsweringDisplays& displays);
// What the program found, when it handed it to this process (the word is then taken out of the
// environment, so the programs this one starts probe for themselves); else the displays probed now.
TAnsweringDisplays DisplaysOfTheRun();
// The environment word that carries them: the process's id, then 1 or 0 for the X server and for the
// compositor ("4711 1 0").
inline constexpr char kHandedDisplaysEnv[] = "KV_TALLOWIN_DISPLAYS";
