/*
 * Turns the program's arguments into typed choices: language, mode, font embedding and the kind of
 * batch. The readers are free functions over one TTallowinCommandLine and find named switches
 * through HasSwitch and SwitchValue; the search for a plain file argument walks Args itself. A
 * value that is not recognised gives a neutral result instead of an error. The batch choice
 * depends on which files exist at the moment of the call, so the same command line can give
 * different answers at different times.
 */
#include "apps/joiner/Switches.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/XMLStorage/Storage.h"
#include "Platform/CommandLine.h"

namespace {

// A switch left out of this list would have its "/NAME" form tested as an absolute path by
// GetBatchFileName.
constexpr std::string_view kSwitchNames[] = {"SETLANG", "LANGID",        "MODE", "Input",
                                             "Output",  "FontEmbedding", "Open", "Silent"};

bool NamesSwitch(std::string_view argument) {
  if (argument.empty() || argument.front() != '/') return false;
  for (std::string_view name : kSwitchNames)
    if (SameTextAscii(argument.substr(1), name)) return true;
  return false;
}

}  // namespace

TTallowinCommandLine TTallowinCommandLine::FromProcess() {
  return TTallowinCommandLine(ProgramArguments());
}

bool TTallowinCommandLine::HasSwitch(std::string_view name) const {
  return HasCmdLineSwitch(name, args_);
}

std::string TTallowinCommandLine::SwitchValue(std::string_view name) const {
  return GetCmdLineSwitchValue(name, args_);
}

TLanguageChoice ReadLanguageSwitch(const TTallowinCommandLine& commandLine) {
  if (!commandLine.HasSwitch("SETLANG") && !commandLine.HasSwitch("LANGID")) return {};
  std::string value = commandLine.SwitchValue("SETLANG");
  if (TrimStorageText(value).empty()) value = commandLine.SwitchValue("LANGID");
  if (SameTextAscii(value, "Native") || SameTextAscii(value, "System"))
    return {TLanguageChoice::lcUserInterface, 0};
  std::string digits;
  for (char c : value)
    if (c >= '0' && c <= '9') digits += c;
  const std::optional<int64_t> id = ParseInt(digits);
  // The range is checked before the cast narrows the number: 2147483648 keeps the loaded language
  // rather than wrapping to a negative id.
  if (!id || *id > INT32_MAX) return {};
  return {TLanguageChoice::lcId, int32_t(*id)};
}

std::optional<TMergeSplitMode> ReadModeSwitch(const TTallowinCommandLine& commandLine) {
  const std::string value = commandLine.SwitchValue("MODE");
  if (SameTextAscii(value, "Merge")) return TMergeSplitMode::msmMerge;
  if (SameTextAscii(value, "Split")) return TMergeSplitMode::msmSplit;
  return std::nullopt;
}

TMergeFontEmbedding ParseFontEmbedding(std::string_view value) {
  if (SameTextAscii(value, "None")) return TMergeFontEmbedding::mfeNone;
  if (SameTextAscii(value, "Subset")) return TMergeFontEmbedding::mfeSubset;
  if (SameTextAscii(value, "Full")) return TMergeFontEmbedding::mfeFull;
  return TMergeFontEmbedding::mfeDoNotChange;
}

std::string GetBatchFileName(const TTallowinCommandLine& commandLine) {
  std::string found;
  int count = 0;
  const std::vector<std::string>& args = commandLine.Args();
  // Starts at 1 because the program itself is an existing file and would be counted.
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view argument = TrimStorageText(args[i]);
    // A lone quote is both front and back; the length test keeps size() - 2 from wrapping around.
    if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"')
      argument = argument.substr(1, argument.size() - 2);
    if (argument.empty() || argument.front() == '-' || NamesSwitch(argument)) continue;
    if (IsExistingFile(std::string(argument))) {
      // Counts arguments, not distinct files: "-Output old.pdf jobs.txt" with both files present
      // gives 2, and so does one file named twice; either way the result is empty.
      ++count;
      found = argument;
    }
  }
  return count == 1 ? found : std::string();
}

TBatchKind DetectBatchKind(const TTallowinCommandLine& commandLine) {
  // Input has to be tested first: in "-Input list.txt" GetBatchFileName finds list.txt as well,
  // and would turn the list-file join into a lines join.
  if (IsExistingFile(commandLine.SwitchValue("Input"))) return TBatchKind::bkListFile;
  if (IsExistingFile(GetBatchFileName(commandLine))) return TBatchKind::bkLinesFile;
  return TBatchKind::bkNone;
}

TBatchKind DetectBatchKindWithoutDisplay(const TTallowinCommandLine& commandLine) {
  if (!TrimStorageText(commandLine.SwitchValue("Input")).empty()) return TBatchKind::bkListFile;
  return DetectBatchKind(commandLine);
}

bool IsExistingFile(const std::string& path) {
  std::error_code error;
  // The error_code overload makes a failed lookup, such as an unreadable folder, count as no file
  // instead of throwing.
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

void PrintUsage(std::ostream& out) {
  out << "Tallowin " << KV_VERSION << "\n"
      << "Usage: Tallowin [-Mode Merge|Split] [-Input LISTFILE] [-Output FILE]\n"
      << "                [-FontEmbedding None|Subset|Full] [-Open] [-Silent] [-SetLang ID]\n"
      << "       Tallowin JOBFILE   (lines of the form output;input)\n";
}

bool DisplayAvailable() {
  // Only looks for a non-empty variable; no connection is tried, so a display named here may still
  // not answer.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

bool NothingToRunWithoutDisplay(const TTallowinCommandLine& commandLine) {
  if (DetectBatchKindWithoutDisplay(commandLine) != TBatchKind::bkNone) return false;
  std::cerr << "Tallowin: no display; only the batch modes run without one.\n";
  PrintUsage(std::cerr);
  return true;
}
