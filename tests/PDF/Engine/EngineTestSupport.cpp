/*
 * Runs pdfinfo and qpdf on finished files and turns their output into values the tests can
 * compare; a trial merge of a corpus file tells whether joining works at all.
 */
#include "tests/PDF/Engine/EngineTestSupport.h"

#include <algorithm>
#include <sstream>

#include "Libraries/PDF/Engine/Sandrel.h"

namespace engine_test {

std::string JoiningUnavailableReason() {
  // A static local is initialised once per process, so later calls reuse the first call's answer.
  static const std::string reason = [] {
    TScratchDir dir;
    TDocumentList list;
    list.Add(Corpus("minimal.pdf"));
    try {
      TSandrel engine;
      engine.MergeFiles(list, (dir / "probe.pdf").string(), true);
      return std::string();
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  }();
  return reason;
}

int PageCountOf(const std::filesystem::path& file) {
  const std::string pages = PdfInfoField(file, "Pages:");
  return pages.empty() ? -1 : std::stoi(pages);
}

std::string PdfInfoField(const std::filesystem::path& file, const std::string& label) {
  std::string out;
  if (RunProgram({"pdfinfo", file.string()}, &out) != 0) return {};
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(label)) continue;
    // With three blanks after the label "Pages:", the search starts at offset 6 and finds the
    // value at 9.
    const size_t value = line.find_first_not_of(' ', label.size());
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  return {};
}

bool QpdfCheckPasses(const std::filesystem::path& file, std::string* report) {
  std::string out;
  const int status = RunProgram({"qpdf", "--check", file.string()}, &out);
  // Filled before the status is judged, so a failing check still hands over its output.
  if (report) *report = out;
  return status == 0;
}

std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  // directory_iterator promises no order, so sorting keeps comparisons repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace engine_test
