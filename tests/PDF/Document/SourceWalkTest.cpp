// Which pages and document parts of a source reach data its file lost, judged from what a copy takes.
#include "Libraries/PDF/Document/SourceWalk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Common/WorkTally.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestSupport.h"

namespace {

// The file without its cross-reference table and trailer, and without the end of its last object: a
// download that stopped there. The reader rebuilds the table from the objects it finds.
std::string CutBeforeTable(const std::string& file, size_t lostOfLastObject) {
  const size_t table = file.rfind("\nxref\n") + 1;
  return file.substr(0, table - lostOfLastObject);
}

std::vector<bool> PagesLosingData(TPdfDocument& document, const std::vector<int32_t>& order) {
  TSourceWalk walk(document);
  std::vector<bool> lost(size_t(document.PageCount()), false);
  for (const int32_t page : order)
    lost[size_t(page)] = walk.PageLosesData(*document.Pages().GetPageAttributes(page));
  return lost;
}

}  // namespace

// An annotation and its pop-up refer to each other; the annotation also refers to an object the file
// lost. Whichever of the two pages that show them is walked first, both reach the loss; a page whose
// annotation points back to another page (/P) does not take that page's loss; a content stream the end
// of the file cut off is a loss; a reference to an object a sound file does not have stands for null.
TEST(SourceWalk, PagesReachingLostDataAreFoundWhateverTheOrder) {
  const std::string content = PdfStreamObject("BT /F1 9 Tf (x) Tj ET");
  const std::vector<std::pair<int32_t, std::string>> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 30 0 R /PageLabels << /Nums [0 << /S /D >>] >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources 10 0 R /Contents 11 0 R >>"},
      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Annots [20 0 R] >>"},
      {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Annots [21 0 R] >>"},
      {6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Annots [22 0 R] /Resources 10 0 R >>"},
      {7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 23 0 R >>"},
      {10, "<< /Font << /F1 12 0 R >> >>"},
      {11, content},
      {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      // The pop-up is the first reference the walk takes from the annotation, the lost object the second.
      {20, "<< /Type /Annot /Subtype /Text /Data 99 0 R /Popup 21 0 R /Rect [0 0 1 1] >>"},
      {21, "<< /Type /Annot /Subtype /Popup /Parent 20 0 R /Rect [0 0 1 1] >>"},
      {22, "<< /Type /Annot /Subtype /Text /P 5 0 R /Rect [0 0 1 1] >>"},
      {23, PdfStreamObject("BT /F1 9 Tf (the rest of the page) Tj ET")},
  };
  TScratchDir dir;
  const std::string whole = BuildPdfFromObjects(objects);
  // Cut inside the last content stream: its "endstream" and what follows are gone.
  WriteBytes(dir / "cut.pdf", CutBeforeTable(whole, 30));
  WriteBytes(dir / "sound.pdf", whole);

  struct TCase {
    const char* Name;
    const char* File;
    std::vector<int32_t> Order;
    std::vector<bool> Lost;
  };
  const std::vector<TCase> cases = {
      {"annotation first", "cut.pdf", {0, 1, 2, 3, 4}, {false, true, true, false, true}},
      {"pop-up first", "cut.pdf", {4, 3, 2, 1, 0}, {false, true, true, false, true}},
      {"sound file", "sound.pdf", {0, 1, 2, 3, 4}, {false, false, false, false, false}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument((dir / test.File).string(), true));
    ASSERT_EQ(document.PageCount(), 5);
    EXPECT_EQ(document.IsRepaired(), std::string(test.File) == "cut.pdf");
    EXPECT_EQ(PagesLosingData(document, test.Order), test.Lost);
  }

  // The catalog's parts: the outline object is gone, the page labels stand in the catalog itself.
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument((dir / "cut.pdf").string(), true));
  TSourceWalk walk(document);
  EXPECT_TRUE(walk.ValueLosesData(document.Catalog().Lookup("Outlines")));
  EXPECT_FALSE(walk.ValueLosesData(document.Catalog().Lookup("PageLabels")));
}

// Every object is read once however many pages lead to it: pages sharing a long chain of objects cost
// their own size and the chain's once. (The pages draw what leads to the chain: a resource nothing draws
// does not count.)
TEST(SourceWalk, SharedObjectsAreWalkedOnce) {
  constexpr int32_t kPages = 3000, kChain = 3000, kFirstLink = 10000;
  std::vector<std::pair<int32_t, std::string>> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                          {5, "<< /XObject << /X0 10000 0 R >> >>"},
                                                          {6, PdfStreamObject("/X0 Do")}};
  std::string kids;
  for (int32_t i = 0; i < kPages; ++i) {
    kids += IntToStr(100 + i) + " 0 R ";
    objects.push_back(
        {100 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources 5 0 R /Contents 6 0 R >>"});
  }
  objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + IntToStr(kPages) + " >>"});
  // The chain ends in an object the file lost.
  for (int32_t k = 0; k < kChain; ++k)
    objects.push_back({kFirstLink + k, "<< /Next " + IntToStr(kFirstLink + k + 1) + " 0 R >>"});
  TScratchDir dir;
  WriteBytes(dir / "chain.pdf", CutBeforeTable(BuildPdfFromObjects(objects), 0));
  TPdfDocument document;
  ASSERT_TRUE(document.OpenDocument((dir / "chain.pdf").string(), true));
  ASSERT_EQ(document.PageCount(), kPages);
  document.Pages().PageReferences();
  TSourceWalk walk(document);
  int32_t lost = 0;
  const TWorkTally walked;
  for (int32_t i = 0; i < kPages; ++i)
    lost += walk.PageLosesData(*document.Pages().GetPageAttributes(i)) ? 1 : 0;
  EXPECT_EQ(lost, kPages);
  EXPECT_LE(walked.Steps(), 16 * (kPages + kChain));
}
