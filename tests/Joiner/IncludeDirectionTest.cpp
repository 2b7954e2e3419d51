// The joining program's folders include one another in one direction only: the window builds on
// everything below it, the batch on the runs, the runs on the engines, the processor's engine on the
// engines' common door, the door on the settings, the settings on the documents; nothing below includes
// what stands above it. The GUI toolkit is the window's alone and libqpdf its module's alone, so the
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

const fs::path kJoinerFolder = "apps/joiner";

// Each folder of the program and the folders its files may include besides their own.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"Window",
     {"Batch", "Runs", "Engines/Processor", "Engines/Processor/Qpdf", "Engines", "Settings", "Documents"}},
    {"Batch", {"Runs", "Engines/Processor", "Engines", "Settings", "Documents"}},
    {"Runs", {"Engines/Processor", "Engines/Processor/Qpdf", "Engines", "Settings", "Documents"}},
    {"Engines/Processor", {"Engines/Processor/Qpdf", "Engines", "Settings", "Documents"}},
    {"Engines/Processor/Qpdf", {}},
    {"Engines", {"Settings", "Documents"}},
    {"Settings", {"Documents"}},
    {"Documents", {}},
};

// Outside libraries that only one folder includes: the GUI toolkit (<QWidget>, <QtCore/...>) and libqpdf.
const std::vector<std::pair<std::regex, std::string>> kOwnedLibraries = {
    {std::regex("^Q[A-Za-z]"), "Window"}, {std::regex("^qpdf/"), "Engines/Processor/Qpdf"}};

struct TIncludeScan {
  std::vector<std::string> Wrong;  // "file:line: include", the file relative to the program's folder
  size_t ProgramIncludes = 0;      // includes of the program's own files that were looked at
};

// The folder of a file of the program, relative to the program's folder ("" for the program's folder
// itself); none for a file outside it.
std::optional<std::string> FolderInProgram(const fs::path& file, const fs::path& program) {
  const fs::path relative = file.lexically_normal().lexically_relative(program);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative.parent_path().generic_string();
}

// Every include of the program's sources below root (the project's folder) that goes the wrong way. A
// quoted name is read from the project's folder, as the program names its headers, or from the including
// file's folder when it names none or begins with a dot. A source outside the table's folders counts as
// wrong, so that a new folder is given its place.
TIncludeScan ScanIncludes(const fs::path& root) {
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  const fs::path program = (root / kJoinerFolder).lexically_normal();
  TIncludeScan scan;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(program)) {
    const fs::path& file = entry.path();
    if (!entry.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cpp")) continue;
    const std::string name = file.lexically_relative(program).generic_string();
    const std::string from = FolderInProgram(file, program).value_or("");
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
        for (const auto& [pattern, owner] : kOwnedLibraries)
          if (std::regex_search(target, pattern) && from != owner) scan.Wrong.push_back(where);
        continue;
      }
      // A name of no folder ("Runners.h") or one beginning with a dot is the including file's neighbour.
      const bool besideFile = target.starts_with('.') || target.find('/') == std::string::npos;
      const std::optional<std::string> to =
          FolderInProgram(besideFile ? file.parent_path() / target : root / target, program);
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
  // The scan read the program: its files include one another more than a hundred times.
  EXPECT_GT(scan.ProgramIncludes, 100u);
}

// A small program whose files each include one thing: those going the wrong way are found, by name and
// line, and those going the right way are not.
TEST(IncludeDirection, AWrongWayIncludeIsFound) {
  struct TCase {
    std::string File;  // below the program's folder
    std::string Line;
    bool Wrong;
  };
  const std::vector<TCase> cases = {
      {"Engines/Processor/EngineIntoRuns.cpp", "#include \"apps/joiner/Runs/Runners.h\"", true},
      {"Engines/DoorIntoProcessor.cpp", "#include \"apps/joiner/Engines/Processor/PdfProcessor.h\"", true},
      {"Runs/RunsIntoWindow.cpp", "#include \"apps/joiner/Window/MainForm.h\"", true},
      {"Runs/RunsIntoWindowRelative.cpp", "#include \"../Window/MainForm.h\"", true},
      {"Batch/BatchIntoWindow.h", "  #  include \"apps/joiner/Window/MainForm.h\"", true},
      {"Settings/SettingsIntoRuns.cpp", "#include \"apps/joiner/Runs/Prompts.h\"", true},
      {"Documents/DocumentsIntoSettings.cpp", "#include \"apps/joiner/Settings/TallowinConfig.h\"", true},
      {"Runs/ToolkitInRuns.cpp", "#include <QWidget>", true},
      {"Engines/Processor/QpdfInProcessor.cpp", "#include <qpdf/QPDF.hh>", true},
      {"Elsewhere/NewFolder.cpp", "#include <string>", true},
      {"Runs/RunsIntoTheProgramsFolder.cpp", "#include \"apps/joiner/Loose.h\"", true},
      {"Window/WindowIntoBatch.cpp", "#include \"apps/joiner/Batch/Startup.h\"", false},
      {"Window/ToolkitInWindow.cpp", "#include <QWidget>", false},
      {"Runs/RunsIntoProcessor.cpp", "#include \"apps/joiner/Engines/Processor/PdfProcessor.h\"", false},
      {"Engines/Processor/ProcessorIntoDoor.cpp", "#include \"apps/joiner/Engines/JoinEngine.h\"", false},
      {"Engines/Processor/Qpdf/Module.cpp", "#include <qpdf/QPDF.hh>", false},
      {"Settings/Beside.cpp", "#include \"Beside.h\"", false},
      {"Settings/Beside.h", "#include <queue>", false},
      {"Documents/Library.cpp", "#include \"Libraries/PDF/Document/PdfDocument.h\"", false},
  };
  const TScratchDir root;
  std::set<std::string> expected;
  for (const TCase& c : cases) {
    const fs::path file = root.Path() / kJoinerFolder / c.File;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "// " << c.File << "\n" << c.Line << "\n";
    if (c.Wrong) expected.insert(c.File);
  }
  std::set<std::string> found;
  for (const std::string& wrong : ScanIncludes(root.Path()).Wrong) {
    const std::string file = wrong.substr(0, wrong.find(':'));
    found.insert(file);
    // Each names the line of the include, but for a file in no folder of the table.
    if (file != "Elsewhere/NewFolder.cpp") EXPECT_TRUE(wrong.starts_with(file + ":2: ")) << wrong;
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
