// Every corpus file that opens is saved in full; qpdf must find the result clean, and poppler must
// render its first page exactly as it renders the first page of the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SaveTestSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace savetest;

// Page 1 at a low resolution as PNG bytes; empty when poppler cannot render it.
std::vector<uint8_t> RenderFirstPage(const fs::path& file, const fs::path& prefix) {
  if (RunProgram({"pdftoppm", "-q", "-r", "20", "-f", "1", "-l", "1", "-singlefile", "-png", file.string(),
                  prefix.string()}) != 0)
    return {};
  std::error_code error;
  if (!fs::exists(prefix.string() + ".png", error)) return {};
  return ReadBytes(prefix.string() + ".png");
}

// qpdf's exit codes by severity: clean, warnings, errors, anything else.
int Severity(int check) {
  switch (check) {
    case 0:
      return 0;
    case 3:
      return 1;
    case 2:
      return 2;
    default:
      return 3;
  }
}

// incremental-3.pdf deletes the page's content stream in its last revision; the page still names it.
// The save rightly writes no content (qpdf reads the file the same way), while poppler falls back to
// the deleted object of the first revision. stream-line-enders.pdf ends the line of its streams' keyword
// oddly (a lone CR, the data on the keyword's own line, no line end at all): the save keeps their data
// as their lengths give them, as qpdf reads them too, while poppler loses the page's text.
bool KnownRenderingDifference(const fs::path& file) {
  return file.filename() == "incremental-3.pdf" || file.filename() == "stream-line-enders.pdf";
}

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(CorpusDir() / "pdf"))
    if (item.path().extension() == ".pdf") files.push_back(item.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(SaveCorpusTest, SavedFilesCheckCleanAndRenderTheSame) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAM("qpdf");
  KV_REQUIRE_PROGRAM("pdftoppm");
  TScratchDir dir;
  int32_t saved = 0;
  for (const fs::path& file : CorpusFiles()) {
    SCOPED_TRACE(file.filename().string());
    std::unique_ptr<TPdfObjectManagerImpl> manager;
    try {
      manager = OpenFile(file);
      // Files that need a password other than the empty one are not this test's business.
      if (!manager || !manager->Authenticate(amOpenDocument)) continue;
    } catch (const Exception&) {
      continue;  // damage that cannot be repaired
    }
    const fs::path out = dir / ("saved-" + file.filename().string());
    TPdfSaveContext context;
    try {
      ASSERT_TRUE(manager->SaveToFile(out.string(), context));
    } catch (const Exception& error) {
      ADD_FAILURE() << "save failed: " << error.Message();
      continue;
    }
    ++saved;
    // Clean, unless the original already has the fault (damaged stream data, loops in the page
    // tree, odd content tokens): the save must never make a file worse.
    std::string report;
    const int check = QpdfCheck(out, &report);
    EXPECT_LE(Severity(check), Severity(QpdfCheck(file))) << "qpdf --check gives " << check << "\n" << report;

    const std::vector<uint8_t> before = RenderFirstPage(file, dir / "before");
    if (before.empty() || KnownRenderingDifference(file)) continue;
    EXPECT_TRUE(RenderFirstPage(out, dir / "after") == before) << "page 1 renders differently";
    fs::remove(dir / "before.png");
    fs::remove(dir / "after.png");
  }
  EXPECT_GT(saved, 60);
}

}  // namespace
