// The start of the joining program, apart from its window: what it answers instead of running (--help,
// --version, a refused command line, no display for the window), how the program hands the displays
// that answer (apps/shared/Displays.h) to the window program, and what it does with its settings and
// command line when its window is made and when it closes.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "apps/joiner/Settings/CommandLine.h"
#include "apps/joiner/Settings/TallowinConfig.h"
#include "apps/shared/Displays.h"

// The usage of --help: the heading, the words standing for what is given, the explanations.
inline constexpr const char* kUsageHeading = "Aufruf:";
inline constexpr const char* kUsageListFile = "LISTENDATEI";
inline constexpr const char* kUsageFile = "DATEI";
inline constexpr const char* kUsageJobFile = "AUFTRAGSDATEI";
inline constexpr const char* kUsageJoinsList =
    "führt die Dateien der LISTENDATEI (eine je Zeile) in DATEI zusammen";
inline constexpr const char* kUsageJoinsJobs =
    "führt nach den Zeilen der AUFTRAGSDATEI zusammen (Ausgabedatei;Dokument)";
inline constexpr const char* kUsageWindow = "das Fenster, auf der angegebenen Seite";
inline constexpr const char* kUsageBatchJoins =
    "Ein Stapellauf führt immer zusammen; Auftrennen gibt es nur im Fenster.";

// What both programs do first, before any thread starts: a signal that ends the program takes the
// temporary files of what it was writing with it, and what killed runs left behind goes now.
void PrepareProgramStart();

// The usage lines of --help, in the bound catalogue's language.
void PrintUsage(std::ostream& out);
// A sound command line of "--help" or "--version": the answer on standard output (the usage in the run's
// language), and the exit status 0;
// nothing otherwise (a refused one is reported where it runs).
std::optional<int> AnswerInformationSwitch(const TTallowinCommandLine& commandLine);
// The refusals of the command line on standard error, in the bound catalogue's language, with a pointer
// to --help; returns the exit status of a refused command line (2).
int ReportRefusals(const TTallowinCommandLine& commandLine);
// Without a display only the batch modes run: true when a sound command line asks for neither (a
// refused one is reported where it runs).
bool NothingToRunWithoutDisplay(const TTallowinCommandLine& commandLine);
// Says so on standard error, in the bound catalogue's language, with the usage; returns the exit
// status (2).
int ReportNoDisplay();
inline constexpr const char* kNoDisplayForWindow = "keine Anzeige; ohne Anzeige laufen nur die Stapelmodi.";
// The window program beside the program, which takes over when a display is there.
inline constexpr const char* kWindowProgramName = "tallowin-window";

// Loads the settings (the defaults on any failure), applies the language and MODE switches, and tells
// which batch mode the command line asks for (none when the command line is refused).
TBatchKind StartupSettings(TTallowinConfiguration& config, const TTallowinCommandLine& commandLine);

// Binds the catalogue of the run's language: the settings' language, or the one the command line names.
void BindRunLanguage(const TTallowinCommandLine& commandLine);

// Stores the tab shown last and, unless a batch ran, saves the settings; why they were not saved (a
// German text), empty when they were or a batch ran.
std::string ClosingSettings(TTallowinConfiguration& config, TMergeSplitMode activeTab, bool batchProcessing);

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
