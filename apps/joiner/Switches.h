// The joining program's command line: "/NAME value" or "-NAME value" switches (SETLANG or LANGID,
// MODE, Input, Output, FontEmbedding, Open, Silent), or one plain argument naming a lines batch file.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/joiner/TallowinTypes.h"

class TTallowinCommandLine {
 public:
  // The arguments, the program itself first.
  explicit TTallowinCommandLine(std::vector<std::string> args) : args_(std::move(args)) {}
  // The running program's own arguments.
  static TTallowinCommandLine FromProcess();

  const std::vector<std::string>& Args() const { return args_; }
  // Some argument is "-" or "/" followed by the name, ignoring ASCII case.
  bool HasSwitch(std::string_view name) const;
  // The argument after the first one that equals the name without its own first character; empty
  // when none does.
  std::string SwitchValue(std::string_view name) const;

  bool Silent() const { return HasSwitch("Silent"); }
  bool Open() const { return HasSwitch("Open"); }

 private:
  std::vector<std::string> args_;
};

// What the language switches ask for.
struct TLanguageChoice {
  enum TKind { lcKeep, lcUserInterface, lcId } Kind = lcKeep;
  int32_t Id = 0;
  bool operator==(const TLanguageChoice&) const = default;
};
// SETLANG, else (when its value is blank) LANGID: "Native" or "System" select the user's interface
// language; any other value keeps only its ASCII digits and is read as a decimal number ("1.031"
// gives 1031); a value without a number keeps the language as loaded.
TLanguageChoice ReadLanguageSwitch(const TTallowinCommandLine& commandLine);

// MODE: "Merge" or "Split" (any case); nothing for other values.
std::optional<TMergeSplitMode> ReadModeSwitch(const TTallowinCommandLine& commandLine);

// "None", "Subset", "Full" (any case); everything else leaves the embedding alone.
TMergeFontEmbedding ParseFontEmbedding(std::string_view value);

// The one plain argument naming an existing file, for the lines batch mode; empty unless exactly one
// argument does. Arguments are trimmed and lose enclosing double quotes; those starting with "-", and
// those starting with "/" that name a switch of this program, are skipped (any other "/" starts an
// absolute path). The value of a switch counts like any other argument.
std::string GetBatchFileName(const TTallowinCommandLine& commandLine);

enum class TBatchKind { bkNone, bkListFile, bkLinesFile };
// The list-file join when Input names an existing file, else the lines join when GetBatchFileName
// names one, else none.
TBatchKind DetectBatchKind(const TTallowinCommandLine& commandLine);

// Without a display there is no window to show instead: an Input switch with a value asks for the
// list-file join even when that file is missing, so that the run names it; otherwise as DetectBatchKind.
TBatchKind DetectBatchKindWithoutDisplay(const TTallowinCommandLine& commandLine);

// An existing file that is no folder.
bool IsExistingFile(const std::string& path);

// The usage lines of --help.
void PrintUsage(std::ostream& out);
// A display to show windows on (X11 or Wayland).
bool DisplayAvailable();
// Without a display only the batch modes run: true, with the reason and the usage on standard error,
// when the command line asks for neither.
bool NothingToRunWithoutDisplay(const TTallowinCommandLine& commandLine);
// The window program beside the program, which takes over when a display is there.
inline constexpr const char* kWindowProgramName = "tallowin-window";
