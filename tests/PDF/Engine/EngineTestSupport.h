// Shared helpers of the engine tests: corpus inputs, the independent checkers, and a probe whether the
// document model can copy and save pages yet (the join and split tests need both).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace engine_test {

inline std::string Corpus(const std::string& name) {
  return (CorpusDir() / "pdf" / name).string();
}

// Empty when a one-page join can be written; otherwise the reason it cannot.
std::string JoiningUnavailableReason();

#define KV_REQUIRE_JOINING()                                                                            \
  do {                                                                                                  \
    KV_REQUIRE_CORPUS();                                                                                \
    KV_REQUIRE_PROGRAMS("qpdf", "pdfinfo");                                                             \
    ASSERT_EQ(engine_test::JoiningUnavailableReason(), "") << "the corpus's minimal.pdf does not join"; \
  } while (false)

// pdfinfo's page count; -1 when pdfinfo fails.
int PageCountOf(const std::filesystem::path& file);
// A line of pdfinfo's output without its label ("Keywords:" and the like).
std::string PdfInfoField(const std::filesystem::path& file, const std::string& label);
bool QpdfCheckPasses(const std::filesystem::path& file, std::string* report = nullptr);
// The files of a folder, names only, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder);

}  // namespace engine_test
