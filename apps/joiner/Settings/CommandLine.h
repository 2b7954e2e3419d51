// The joining program's command line: "/NAME value" or "-NAME value" switches (SETLANG or LANGID,
// MODE, Input, Output, FontEmbedding, Open, Silent), or one plain argument naming a lines batch file.
//
// The command line is read once, here, and the window and the batch runs take what they use from that
// reading: every word is a switch, a switch's value or a plain argument, and a command line that holds
// something the run would not use (an unknown or repeated switch, a switch without its value, a value
// outside the allowed ones, a word beside the batch form it competes with) is refused as a whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CommandLine.h"
#include "apps/joiner/Settings/TallowinTypes.h"

// What the language switches ask for.
struct TLanguageChoice {
  enum TKind { lcKeep, lcUserInterface, lcId } Kind = lcKeep;
  int32_t Id = 0;
  bool operator==(const TLanguageChoice&) const = default;
};

// The batch form a command line asks for: the list file of the Input switch, or the one plain
// argument as a lines file ("output;input" per line).
enum class TBatchKind { bkNone, bkListFile, bkLinesFile };

// What "--help" or "--version" asks the program to print instead of running.
enum class TInformationSwitch { isNone, isHelp, isVersion };

class TTallowinCommandLine {
 public:
  // The arguments, the program itself first.
  explicit TTallowinCommandLine(std::vector<std::string> args);
  // The running program's own arguments.
  static TTallowinCommandLine FromProcess();

  const std::vector<std::string>& Args() const { return args_; }
  // The switch was given ("-" or "/" and its name, in any case).
  bool HasSwitch(std::string_view name) const;
  // The value given to the switch; empty when it was not given.
  std::string SwitchValue(std::string_view name) const;

  bool Silent() const { return HasSwitch("Silent"); }
  bool Open() const { return HasSwitch("Open"); }
  // SETLANG, else (when its value is blank) LANGID: "Native" or "System" select the user's interface
  // language; any other value keeps only its ASCII digits and is read as a decimal number ("1.031"
  // gives 1031).
  TLanguageChoice Language() const { return language_; }
  // MODE: "Merge" or "Split" (any case).
  std::optional<TMergeSplitMode> Mode() const { return mode_; }
  // FontEmbedding: "None", "Subset" or "Full" (any case); mfeDoNotChange without the switch.
  TMergeFontEmbedding FontEmbedding() const { return fontEmbedding_; }

  // "--help" or "--version", read as a switch (a switch's value is a value, whatever it reads); it
  // stands alone: beside any other word the command line is refused.
  TInformationSwitch Information() const { return information_; }

  // Which batch form runs: the Input switch asks for the list file, else the one plain argument is
  // the lines file (whether or not the files are there: the run names what is missing).
  TBatchKind BatchKind() const { return batchKind_; }
  // The lines file: the one plain argument, trimmed and without enclosing double quotes.
  const std::string& LinesFile() const { return linesFile_; }
  // Why the command line is refused (German texts, filled in), in the order of the words; empty when
  // it is sound. A refused command line runs nothing.
  const std::vector<std::string>& Refusals() const { return refusals_; }
  bool Refused() const { return !refusals_.empty(); }

 private:
  struct TGiven {
    std::string_view Name;  // as the switch table spells it
    std::string Value;
    bool ValueRefused = false;  // missing, blank where a file is named, or a word that is a switch
  };
  void Read();
  void CheckValues();
  void CheckForm(const std::vector<std::string>& plainWords);
  const TGiven* Given(std::string_view name) const;

  std::vector<std::string> args_;
  std::vector<TGiven> given_;
  TInformationSwitch information_ = TInformationSwitch::isNone;
  TLanguageChoice language_;
  std::optional<TMergeSplitMode> mode_;
  TMergeFontEmbedding fontEmbedding_ = TMergeFontEmbedding::mfeDoNotChange;
  TBatchKind batchKind_ = TBatchKind::bkNone;
  std::string linesFile_;
  std::vector<std::string> refusals_;
};

// The refusals of a command line (and kCmdUnknownSwitch of Platform/CommandLine.h).
inline constexpr const char* kCmdSwitchWithoutValue = "Dem Schalter -%s fehlt sein Wert";
inline constexpr const char* kCmdValueIsSwitch =
    "Der Wert \"%s\" für -%s ist ein Schalter, kein Wert; ein Dateiname, der mit \"-\" beginnt, wird mit "
    "\"./\" davor angegeben";
inline constexpr const char* kCmdInformationAlone =
    "\"%s\" steht allein: neben ihm wird nichts ausgeführt, die übrigen Argumente würden übergangen";
inline constexpr const char* kCmdSwitchRepeated = "Der Schalter -%s ist mehrfach angegeben";
inline constexpr const char* kCmdValueNotAllowed = "Ungültiger Wert \"%s\" für -%s; erlaubt: %s";
inline constexpr const char* kCmdLanguageTwice =
    "Die Schalter -SetLang und -LangId nennen beide eine Sprache; nur einer ist erlaubt";
inline constexpr const char* kCmdWordBesideList =
    "Das Argument \"%s\" wird nicht verwendet: mit -Input kommen die Dokumente aus der Listendatei";
inline constexpr const char* kCmdSecondLinesFile =
    "Das Argument \"%s\" wird nicht verwendet: es gibt nur eine Auftragsdatei (\"%s\")";
inline constexpr const char* kCmdSwitchNotForLinesFile =
    "Der Schalter -%s gilt nicht für eine Auftragsdatei: ihre Zeilen nennen Ausgabedatei und Dokument";
inline constexpr const char* kCmdNoInput =
    "Keine Eingabe angegeben: -Input mit einer Listendatei, oder eine Auftragsdatei als einziges Argument";
// A batch run joins; splitting is done in the window.
inline constexpr const char* kBatchModeSplitJoins =
    "-Mode Split: ein Stapellauf führt immer zusammen; Auftrennen gibt es nur im Fenster";
