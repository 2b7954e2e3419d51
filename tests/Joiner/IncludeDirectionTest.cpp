// The programs' folders include one another in one direction only. Within the joining program the window
// builds on everything below it, the batch on the runs, the runs on the engines, the processor's engine
// on the engines' common door, the door on the settings, the settings on the documents; nothing below
// includes what stands above it. What both programs share (apps/shared) includes neither program, and
// neither program includes the other. The GUI toolkit belongs to the windows alone (the joining
// program's window, the shared window pieces, the monitor) and libqpdf to its module alone, so the
// program without a display and the processor's client load neither.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgramsFolder = "apps";

// The toolkit-free part of what both programs share, and its window pieces.
const std::string kShared = "shared", kSharedWindow = "shared/Window";

// Each folder of the programs (relative to apps/) and the folders its files may include besides their
// own. The joining program's folders without a window take only the toolkit-free shared part.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"joiner/Window",
     {"joiner/Batch", "joiner/Runs", "joiner/Engines/Processor", "joiner/Engines/Processor/Qpdf",
      "joiner/Engines", "joiner/Settings", "joiner/Documents", kShared, kSharedWindow}},
    {"joiner/Batch",
     {"joiner/Runs", "joiner/Engines/Processor", "joiner/Engines", "joiner/Settings", "joiner/Documents",
      kShared}},
    {"joiner/Runs",
     {"joiner/Engines/Processor", "joiner/Engines/Processor/Qpdf", "joiner/Engines", "joiner/Settings",
      "joiner/Documents", kShared}},
    {"joiner/Engines/Processor",
     {"joiner/Engines/Processor/Qpdf", "joiner/Engines", "joiner/Settings", "joiner/Documents", kShared}},
    {"joiner/Engines/Processor/Qpdf", {}},
    {"joiner/Engines", {"joiner/Settings", "joiner/Documents", kShared}},
    {"joiner/Settings", {"joiner/Documents", kShared}},
    {"joiner/Documents", {kShared}},
    {kShared, {}},
    {kSharedWindow, {kShared}},
    {"monitor", {kShared, kSharedWindow}},
};

// Outside libraries that only some folders include: the GUI toolkit (<QWidget>, <QtCore/...>) and
// libqpdf.
const std::vector<std::pair<std::regex, std::set<std::string>>> kOwnedLibraries = {
    {std::regex("^Q[A-Za-z]"), {"joiner/Window", kSharedWindow, "monitor"}},
    {std::regex("^qpdf/"), {"joiner/Engines/Processor/Qpdf"}}};

struct TIncludeScan {
  std::vector<std::string> Wrong;  // "file:line: include", the file relative to apps/
  size_t ProgramIncludes = 0;      // includes of the programs' own files that were looked at
};

// The folder of a file of the programs, relative to apps/ ("joiner/Runs", "monitor"; "joiner" for the
// program's folder itself); none for a file outside apps/.
std::optional<std::string> FolderInPrograms(const fs::path& file, const fs::path& programs) {
  const fs::path relative = file.lexically_normal().lexically_relative(programs);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative.parent_path().generic_string();
}

// Every include of the programs' sources below root (the project's folder) that goes the wrong way. A
// quoted name is read from the project's folder, as the programs name their headers, or from the
// including file's folder when it names none or begins with a dot. A source outside the table's folders
// counts as wrong, so that a new folder is given its place.
TIncludeScan ScanIncludes(const fs::path& root) {
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  const fs::path programs = (root / kProgramsFolder).lexically_normal();
  TIncludeScan scan;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(programs)) {
    const fs::path& file = entry.path();
    if (!entry.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cpp")) continue;
    const std::string name = file.lexically_relative(programs).generic_string();
    const std::string from = FolderInPrograms(file, programs).value_or("");
    const auto allowed = kMayInclude.find(from);
    if (allowed == kMayInclude.end()) {
      scan.Wrong.push_back(name + ": in no folder of the table");
      continue;
    }
    std::ifstream in(file);
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      const std::string target = match[2];
      const std::string where = name + ":" + std::to_string(number) + ": " + target;
      if (match[1] == "<") {
        for (const auto& [pattern, owners] : kOwnedLibraries)
          if (std::regex_search(target, pattern) && !owners.contains(from)) scan.Wrong.push_back(where);
        continue;
      }
      // A name of no folder ("Runners.h") or one beginning with a dot is the including file's neighbour.
      const bool besideFile = target.starts_with('.') || target.find('/') == std::string::npos;
      const std::optional<std::string> to =
          FolderInPrograms(besideFile ? file.parent_path() / target : root / target, programs);
      if (!to) continue;
      ++scan.ProgramIncludes;
      if (*to != from && !allowed->second.contains(*to)) scan.Wrong.push_back(where);
    }
  }
  return scan;
}

TEST(IncludeDirection, TheProgramsFoldersIncludeOneWayOnly) {
  const TIncludeScan scan = ScanIncludes(TestSourceDir().parent_path());
  EXPECT_TRUE(scan.Wrong.empty()) << ::testing::PrintToString(scan.Wrong);
  // The scan read the programs: their files include one another more than a hundred times.
  EXPECT_GT(scan.ProgramIncludes, 100u);
}

// Small programs whose files each include one thing: those going the wrong way are found, by name and
// line, and those going the right way are not.
TEST(IncludeDirection, AWrongWayIncludeIsFound) {
  struct TCase {
    std::string File;  // below the program's folder
    std::string Line;
    bool Wrong;
  };
  const std::vector<TCase> cases = {
      {"joiner/Engines/Processor/EngineIntoRuns.cpp", "#include \"apps/joiner/Runs/Runners.h\"", true},
      {"joiner/Engines/DoorIntoProcessor.cpp", "#include \"apps/joiner/Engines/Processor/PdfProcessor.h\"",
       true},
      {"joiner/Runs/RunsIntoWindow.cpp", "#include \"apps/joiner/Window/MainForm.h\"", true},
      {"joiner/Runs/RunsIntoWindowRelative.cpp", "#include \"../Window/MainForm.h\"", true},
      {"joiner/Batch/BatchIntoWindow.h", "  #  include \"apps/joiner/Window/MainForm.h\"", true},
      {"joiner/Settings/SettingsIntoRuns.cpp", "#include \"apps/joiner/Runs/Runners.h\"", true},
      {"joiner/Documents/DocumentsIntoSettings.cpp", "#include \"apps/joiner/Settings/TallowinConfig.h\"",
       true},
      {"joiner/Runs/ToolkitInRuns.cpp", "#include <QWidget>", true},
      {"joiner/Engines/Processor/QpdfInProcessor.cpp", "#include <qpdf/QPDF.hh>", true},
      {"joiner/Elsewhere/NewFolder.cpp", "#include <string>", true},
      {"joiner/Runs/RunsIntoTheProgramsFolder.cpp", "#include \"apps/joiner/Loose.h\"", true},
      // The batch carries no toolkit, not even through the shared window pieces.
      {"joiner/Batch/BatchIntoSharedWindow.cpp", "#include \"apps/shared/Window/DesktopPlatform.h\"", true},
      {"joiner/Window/WindowIntoMonitor.cpp", "#include \"apps/monitor/MonitorForm.h\"", true},
      {"shared/SharedIntoJoiner.cpp", "#include \"apps/joiner/Settings/TallowinConfig.h\"", true},
      {"shared/SharedIntoMonitor.h", "#include \"apps/monitor/MonitorForm.h\"", true},
      {"shared/SharedIntoItsWindow.cpp", "#include \"apps/shared/Window/MessageBox.h\"", true},
      {"shared/ToolkitInShared.cpp", "#include <QString>", true},
      {"shared/Window/SharedWindowIntoJoiner.cpp", "#include \"apps/joiner/Window/MainForm.h\"", true},
      {"shared/Window/SharedWindowIntoJoinerRelative.cpp", "#include \"../../joiner/Runs/Runners.h\"", true},
      {"monitor/MonitorIntoJoiner.cpp", "#include \"apps/joiner/Runs/Runners.h\"", true},
      {"monitor/QpdfInMonitor.cpp", "#include <qpdf/QPDF.hh>", true},
      {"joiner/Window/WindowIntoBatch.cpp", "#include \"apps/joiner/Batch/Startup.h\"", false},
      {"joiner/Window/ToolkitInWindow.cpp", "#include <QWidget>", false},
      {"joiner/Window/WindowIntoSharedWindow.cpp", "#include \"apps/shared/Window/QtPrompts.h\"", false},
      {"joiner/Runs/RunsIntoProcessor.cpp", "#include \"apps/joiner/Engines/Processor/PdfProcessor.h\"",
       false},
      {"joiner/Runs/RunsIntoShared.cpp", "#include \"apps/shared/Prompts.h\"", false},
      {"joiner/Engines/Processor/ProcessorIntoDoor.cpp", "#include \"apps/joiner/Engines/JoinEngine.h\"",
       false},
      {"joiner/Engines/Processor/Qpdf/Module.cpp", "#include <qpdf/QPDF.hh>", false},
      {"joiner/Settings/Beside.cpp", "#include \"Beside.h\"", false},
      {"joiner/Settings/Beside.h", "#include <queue>", false},
      {"joiner/Documents/Library.cpp", "#include \"Libraries/PDF/Document/PdfDocument.h\"", false},
      {"joiner/Documents/DocumentsIntoShared.cpp", "#include \"apps/shared/Opener.h\"", false},
      {"shared/Window/SharedWindowIntoShared.cpp", "#include \"apps/shared/LanguageHelp.h\"", false},
      {"shared/Window/ToolkitInSharedWindow.cpp", "#include <QDialog>", false},
      {"shared/Library.cpp", "#include \"Platform/SystemUtils.h\"", false},
      {"monitor/MonitorIntoSharedWindow.cpp", "#include \"apps/shared/Window/Translation.h\"", false},
      {"monitor/MonitorIntoShared.cpp", "#include \"apps/shared/Updater.h\"", false},
      {"monitor/ToolkitInMonitor.cpp", "#include <QSystemTrayIcon>", false},
      {"monitor/Beside.cpp", "#include \"PrevInst.h\"", false},
  };
  const TScratchDir root;
  std::set<std::string> expected;
  for (const TCase& c : cases) {
    const fs::path file = root.Path() / kProgramsFolder / c.File;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "// " << c.File << "\n" << c.Line << "\n";
    if (c.Wrong) expected.insert(c.File);
  }
  std::set<std::string> found;
  for (const std::string& wrong : ScanIncludes(root.Path()).Wrong) {
    const std::string file = wrong.substr(0, wrong.find(':'));
    found.insert(file);
    // Each names the line of the include, but for a file in no folder of the table.
    if (file != "joiner/Elsewhere/NewFolder.cpp") EXPECT_TRUE(wrong.starts_with(file + ":2: ")) << wrong;
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
