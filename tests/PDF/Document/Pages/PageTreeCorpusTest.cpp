// Page counts, boxes and rotation of the real files, compared with what qpdf reports for the same files
// (inherited values included), and the damaged trees of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "PagesTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace pages_test;

struct TExpectedPage {
  double Media[4];
  double Crop[4];
  int32_t Rotate;
};

// qpdf's view of each file, by file name; files qpdf does not open cleanly are absent.
std::map<std::string, std::vector<TExpectedPage>> QpdfPages(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> argv = {"python3",
                                   (TestSourceDir() / "PDF/Document/Pages/qpdf_pages.py").string()};
  for (const auto& file : files)
    argv.push_back(file.string());
  std::string out;
  EXPECT_EQ(RunProgram(argv, &out), 0);
  std::map<std::string, std::vector<TExpectedPage>> result;
  std::istringstream lines(out);
  std::string line;
  std::string current;
  bool skipped = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "file") {
      words >> current;
      current = std::filesystem::path(current).filename().string();
      skipped = false;
    } else if (word == "skip") {
      skipped = true;
      result.erase(current);
    } else if (word == "pages" && !skipped) {
      result[current];
    } else if (word == "page" && !skipped) {
      TExpectedPage page{};
      std::string index, mb, cb, rot;
      words >> index >> mb;
      for (double& value : page.Media) {
        words >> word;
        value = ParseReal(word).value_or(-1);
      }
      words >> cb;
      for (double& value : page.Crop) {
        words >> word;
        value = ParseReal(word).value_or(-1);
      }
      words >> rot >> word;
      page.Rotate = int32_t(ParseInt(word).value_or(-1));
      result[current].push_back(page);
    }
  }
  return result;
}

TEST(PageTreeCorpus, CountsBoxesAndRotationMatchQpdf) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf"))
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  const auto expected = QpdfPages(files);
  ASSERT_GT(expected.size(), 50u);
  int compared = 0;
  for (const auto& file : files) {
    const auto found = expected.find(file.filename().string());
    if (found == expected.end()) continue;
    SCOPED_TRACE(file.filename().string());
    std::unique_ptr<TOpenedPdf> pdf;
    try {
      pdf = OpenPdfFile(file.string());
    } catch (const Exception& error) {
      ADD_FAILURE() << "cannot open: " << error.Message();
      continue;
    }
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->Tree->PageCount(), int32_t(found->second.size()));
    for (size_t i = 0; i < found->second.size(); ++i) {
      const TExpectedPage& want = found->second[i];
      const TPdfObjPageAttributes& page = *pdf->Tree->Page(int32_t(i));
      const TBounds media = page.MediaBox();
      const TBounds crop = page.CropBox();
      const double gotMedia[4] = {media.Left, media.Top, media.Right(), media.Bottom()};
      const double gotCrop[4] = {crop.Left, crop.Top, crop.Right(), crop.Bottom()};
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(gotMedia[k], want.Media[k], 0.01) << "page " << i;
        EXPECT_NEAR(gotCrop[k], want.Crop[k], 0.01) << "page " << i;
      }
      EXPECT_EQ(page.Rotate(), want.Rotate) << "page " << i;
    }
    ++compared;
  }
  EXPECT_GT(compared, 50);
}

TEST(PageTreeCorpus, DamagedTreesOfTheCorpus) {
  KV_REQUIRE_CORPUS();
  const std::filesystem::path dir = CorpusDir() / "pdf";
  // A kid that names the root again.
  auto loop = OpenPdfFile((dir / "pages-loop.pdf").string());
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->Tree->PageCount(), 1);
  EXPECT_TRUE(loop->Manager->IsRepaired());
  EXPECT_TRUE(loop->Tree->CheckTreeIsValid());
  // A hundred nested nodes whose last holds only itself: no page is reachable through the tree, so the
  // one page object of the file is the page.
  auto deep = OpenPdfFile((dir / "deep-pages.pdf").string());
  ASSERT_TRUE(deep);
  ASSERT_EQ(deep->Tree->PageCount(), 1);
  EXPECT_EQ(deep->Tree->Page(0)->ObjectID(), 2);
  EXPECT_TRUE(deep->Manager->IsRepaired());
  EXPECT_TRUE(deep->Tree->CheckTreeIsValid());
  // Pages that share their content streams: every page once, in order.
  auto shared = OpenPdfFile((dir / "duplicate-pages.pdf").string());
  ASSERT_TRUE(shared);
  ASSERT_EQ(shared->Tree->PageCount(), 7);
  for (int32_t i = 0; i < 7; ++i)
    EXPECT_EQ(shared->Tree->Page(i)->ObjectID(), 4 + i);
  EXPECT_TRUE(shared->Tree->CheckTreeIsValid());
}

}  // namespace
