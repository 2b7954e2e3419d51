#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "Platform/PlatformTestSupport.h"
#include "apps/joiner/Runs/JoinContract.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A sound file of `pages` pages under a two-level tree, the page `deep` (from 0, -1 for none) holding
// resources nested `levels` arrays deep, each page with a content stream of `contentBytes` bytes.
std::string WrittenJoin(int pages, int deep = -1, int levels = 0, size_t contentBytes = 16,
                        int claimed = -1) {
  std::vector<std::pair<int32_t, std::string>> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  // Two nodes under the root, as a writer that balances its tree makes them.
  const int half = pages / 2;
  std::string nodes[2];
  const int32_t firstPage = 10;
  for (int i = 0; i < pages; ++i) {
    const int32_t page = firstPage + 2 * i, content = page + 1;
    const std::string nested = i == deep ? " /Properties << /P0 " + std::string(size_t(levels), '[') +
                                               std::string(size_t(levels), ']') + " >>"
                                         : "";
    objects.push_back({page, "<< /Type /Page /Parent " + std::string(i < half ? "3" : "4") +
                                 " 0 R /MediaBox [0 0 200 200] /Contents " + IntToStr(content) +
                                 " 0 R /Resources <<" + nested + " >> >>"});
    objects.push_back({content, PdfStreamObject(std::string(contentBytes, ' '))});
    nodes[i < half ? 0 : 1] += IntToStr(page) + " 0 R ";
  }
  objects.push_back(
      {3, "<< /Type /Pages /Parent 2 0 R /Kids [" + nodes[0] + "] /Count " + IntToStr(half) + " >>"});
  objects.push_back(
      {4, "<< /Type /Pages /Parent 2 0 R /Kids [" + nodes[1] + "] /Count " + IntToStr(pages - half) + " >>"});
  objects.push_back(
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count " + IntToStr(claimed < 0 ? pages : claimed) + " >>"});
  return BuildPdfFromObjects(objects);
}

class JoinContractTest : public ::testing::Test {
 protected:
  // The check of the file as the output of a join of `pages` pages; the reason when it was refused.
  std::string Refusal(const std::string& bytes, int64_t pages, std::vector<std::string>* warnings = nullptr) {
    WriteBytes(written_, bytes);
    try {
      const std::vector<std::string> found =
          CheckWrittenJoin(written_.string(), "out.pdf", pages, std::nullopt,
                           [](int64_t page) { return "input" + IntToStr(page); });
      if (warnings) *warnings = found;
      return {};
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  static std::string Refused(const char* reason) {
    return FormatMessageText(kJoinWrittenRefused, {"out.pdf", reason});
  }

  TScratchDir dir_;
  fs::path written_ = dir_.Path() / "written.pdf";
};

// A sound file passes; one that needs mending (a cross-reference that points beside its objects, a
// page tree whose count differs from its pages, a page that is not there) is refused as incomplete; one
// of other pages than the join took is refused with both numbers.
TEST_F(JoinContractTest, WrittenFileMustNeedNoMending) {
  EXPECT_EQ(Refusal(WrittenJoin(6), 6), "");
  std::string shifted = WrittenJoin(6);
  shifted.insert(shifted.find("10 0 obj"), "\n\n\n");
  EXPECT_EQ(Refusal(shifted, 6), Refused(kJoinWrittenNotWhole));
  EXPECT_EQ(Refusal(WrittenJoin(6, -1, 0, 16, 7), 6), Refused(kJoinWrittenNotWhole));
  std::string missing = WrittenJoin(6);
  missing.replace(missing.find("[3 0 R 4 0 R]"), 13, "[3 0 R 99 0 R]");
  EXPECT_EQ(Refusal(missing, 6), Refused(kJoinWrittenNotWhole));
  EXPECT_EQ(
      Refusal(WrittenJoin(6), 7),
      FormatMessageText(kJoinWrittenRefused, {"out.pdf", FormatMessageText(kJoinWrittenPages, {"6", "7"})}));
}

// A page nested deeper than our reader goes is no damage of the written file: the check passes it,
// and says which page of which input it could not look into; the same page within the limit says nothing.
TEST_F(JoinContractTest, APageNestedBeyondTheReaderIsNamedNotRefused) {
  std::vector<std::string> warnings;
  EXPECT_EQ(Refusal(WrittenJoin(6, 4, 800), 6, &warnings), "");
  EXPECT_EQ(warnings, std::vector<std::string>{FormatMessageText(kJoinWrittenPageTooDeep, {"5", "input4"})});
  EXPECT_EQ(Refusal(WrittenJoin(6, 4, 100), 6, &warnings), "");
  EXPECT_TRUE(warnings.empty());
}

// The check reads the cross-reference, the trailer and the page tree, never a page's content: what it
// reads of a file of large pages is a small part of the file.
TEST_F(JoinContractTest, TheCheckReadsNoPageContent) {
  // Pages far larger than a block the reader takes at once: the blocks around each page's dictionary are
  // a small part of the file, its content is most of it.
  const std::string bytes = WrittenJoin(20, -1, 0, 500000);
  WriteBytes(written_, bytes);
  const int64_t before = IoCounter("self", "rchar");
  ASSERT_GE(before, 0);
  EXPECT_TRUE(CheckWrittenJoin(written_.string(), "out.pdf", 20, std::nullopt).empty());
  const int64_t read = IoCounter("self", "rchar") - before;
  EXPECT_LT(read, int64_t(bytes.size() / 10)) << read << " of " << bytes.size() << " bytes read";
}

}  // namespace
