// What the PDF/A checks may cost on crafted input: content that inflates far beyond its size in the
// file is read only as far as the document's budget reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "tests/PDF/Document/Catalog/CatalogTestSupport.h"
#include "tests/support/HostileInputs.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string BoundsStream(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" + data +
         "\nendstream";
}

std::string Twice(const std::string& data) {
  return Deflated(Deflated(data));
}

const char* const kTwiceFlate = "/Filter [/FlateDecode /FlateDecode]";

class PdfABoundsTest : public ::testing::Test {
 protected:
  TPdfDocument& Open(const std::map<int32_t, std::string>& objects) {
    const fs::path file = scratch_ / ("in" + IntToStr(int64_t(documents_.size())) + ".pdf");
    WriteBytes(file, BuildPdf(objects));
    documents_.push_back(std::make_unique<TPdfDocument>());
    EXPECT_TRUE(documents_.back()->OpenDocument(file.string())) << documents_.back()->LastError();
    return *documents_.back();
  }

  TScratchDir scratch_;
  std::vector<std::unique_ptr<TPdfDocument>> documents_;
};

// Content of millions of operators behind a few kilobytes, on the page or in a form it draws: the
// PDF/A save reads it only as far as the document's budget, gives up the claim and names the page.
TEST_F(PdfABoundsTest, ContentBeyondTheBudgetGivesUpTheClaimNamingThePage) {
  std::string operators;
  for (int i = 0; i < (1 << 24); ++i)
    operators += "q Q\n";
  const std::string bomb = Twice(operators);
  ASSERT_LT(bomb.size(), size_t(64) << 10);
  struct TCase {
    const char* Name;
    std::map<int32_t, std::string> Objects;
  };
  const std::string pageStart = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R ";
  const std::vector<TCase> cases = {
      {"page", {{3, pageStart + ">>"}, {5, BoundsStream(kTwiceFlate, bomb)}}},
      {"form",
       {{3, pageStart + "/Resources << /XObject << /Fm 6 0 R >> >> >>"},
        {5, BoundsStream("", "/Fm Do")},
        {6,
         BoundsStream(std::string("/Type /XObject /Subtype /Form /BBox [0 0 9 9] ") + kTwiceFlate, bomb)}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<int32_t, std::string> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}};
    for (const auto& [number, body] : c.Objects)
      objects[number] = body;
    TPdfDocument& document = Open(objects);
    TPdfSaveOptions options;
    options.Include(soPDFA1BConform);
    const fs::path out = scratch_ / (std::string(c.Name) + ".pdf");
    // 33 million operators parsed whole took gigabytes and minutes.
    const int64_t grown = PeakMemoryGrowthKb([&] { document.SaveToFile(out.string(), options); });
    EXPECT_GE(grown, 0);
    EXPECT_LT(grown, 768 << 10);
    const double seconds = ProcessorSecondsOf([&] { document.SaveToFile(out.string(), options); });
    EXPECT_LT(seconds, 60.0);
    EXPECT_TRUE(document.PdfAReport().Asked);
    EXPECT_FALSE(document.PdfAReport().Claimed);
    const std::vector<TConformanceFinding>& findings = document.PdfAReport().Findings;
    EXPECT_NE(
        std::find(findings.begin(), findings.end(), TConformanceFinding{kConfContentBudget, 0, "", false}),
        findings.end());
    EXPECT_TRUE(fs::exists(out));
  }
}

}  // namespace
