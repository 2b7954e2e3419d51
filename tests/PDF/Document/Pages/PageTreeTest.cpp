// The page tree: walking (typed objects in the table, inheritance, repairs of loops, repeated and
// direct kids, deep nesting), insertion, validity and balance, rebuilding, annotation names and the
// write-back of changed content and resources before a save.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "Common/WorkTally.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "PagesTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace pages_test;

std::string Page(int32_t parent, std::string_view extra = "") {
  return "<< /Type /Page /Parent " + IntToStr(parent) + " 0 R " + std::string(extra) + " >>";
}

// The objects as a file cut short before its table holds them.
std::string ObjectsOnly(const std::vector<std::pair<int32_t, std::string>>& objects) {
  std::string out = "%PDF-1.5\n";
  for (const auto& [number, body] : objects)
    out += IntToStr(number) + " 0 obj\n" + body + "\nendobj\n";
  return out;
}

TPdfArray* Kids(TPdfDictionary& node) {
  TPdfArray* kids = nullptr;
  node.LookupArray("Kids", kids);
  return kids;
}

TEST(PageTreeWalk, TypesEveryNodeAndPageInTheTable) {
  auto pdf = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>"},
                                          {3, Page(2)},
                                          {4, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>"},
                                          {5, Page(4)}}));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 2);
  TPdfObjectManager& om = *pdf->Manager;
  EXPECT_EQ(pdf->Tree->Page(0), om.GetObjectByID(3, 0));
  EXPECT_EQ(pdf->Tree->Page(1), om.GetObjectByID(5, 0));
  auto* inner = dynamic_cast<TPdfDictPageNode*>(om.GetObjectByID(4, 0));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(pdf->Tree->RootNode(), om.GetObjectByID(2, 0));
  EXPECT_EQ(pdf->Tree->Page(1)->Parent(), inner);
  EXPECT_EQ(inner->Parent(), pdf->Tree->RootNode());
  // A second walk after Clear keeps the typed objects it handed out.
  TPdfObjPageAttributes* first = pdf->Tree->Page(0);
  pdf->Tree->Clear();
  ASSERT_EQ(pdf->Tree->PageCount(), 2);
  EXPECT_EQ(pdf->Tree->Page(0), first);
  EXPECT_FALSE(om.IsRepaired());
}

TEST(PageTreeWalk, InheritsResourcesBoxesAndRotation) {
  auto pdf = OpenPdf(BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2,
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] /Rotate 180 /Resources 5 0 R "
        "/CropBox [10 10 200 300] >>"},
       {3, Page(2, "/Rotate 90 /MediaBox [0 0 100 100]")},
       {4, Page(2)},
       {5, "<< /Font << >> >>"}}));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 2);
  TPdfObjPageAttributes& own = *pdf->Tree->Page(0);
  TPdfObjPageAttributes& inheriting = *pdf->Tree->Page(1);
  EXPECT_EQ(own.Rotate(), 90);
  EXPECT_EQ(own.MediaBox().Right(), 100);
  EXPECT_EQ(inheriting.Rotate(), 180);
  EXPECT_FALSE(inheriting.ContainsKey("Rotate"));
  EXPECT_EQ(inheriting.MediaBox().Right(), 300);
  EXPECT_EQ(inheriting.MediaBox().Bottom(), 400);
  EXPECT_EQ(inheriting.CropBox().Left, 10);
  // Shared resources stay shared: the page gets the reference, not a copy of the dictionary.
  ASSERT_NE(inheriting.Lookup("Resources"), nullptr);
  EXPECT_EQ(inheriting.Lookup("Resources")->ObjectType(), otReference);
}

TEST(PageTreeWalk, LoopsAreCutAndRepeatedPagesBecomeCopies) {
  // Page 3 twice, then a kid that leads back to the root, then a node that holds itself.
  auto pdf =
      OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                   {2, "<< /Type /Pages /Kids [3 0 R 3 0 R 2 0 R 4 0 R] /Count 3 >>"},
                                   {3, Page(2)},
                                   {4, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 1 >>"},
                                   {5, Page(4)}}));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 3);
  EXPECT_TRUE(pdf->Manager->IsRepaired());
  EXPECT_EQ(pdf->Tree->Page(0)->ObjectID(), 3);
  EXPECT_GT(pdf->Tree->Page(1)->ObjectID(), 5);
  EXPECT_EQ(pdf->Tree->Page(2)->ObjectID(), 5);
  EXPECT_EQ(Kids(*pdf->Tree->RootNode())->Count(), 3);
  EXPECT_TRUE(pdf->Tree->RootNode()->Modified());
  EXPECT_EQ(Kids(*static_cast<TPdfDictionary*>(pdf->Manager->GetObjectByID(4, 0)))->Count(), 1);
  EXPECT_TRUE(pdf->Tree->CheckTreeIsValid());
}

// A page named twice, directly and through a node with inherited values: every place shows a page of
// its own with what is passed down to that place, and the tree holds no object twice. The node named
// a second time is not expanded again.
TEST(PageTreeWalk, APageNamedAtSeveralPlacesIsShownAtEach) {
  auto pdf = OpenPdf(BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R 4 0 R] /Count 5 /MediaBox [0 0 300 400] /Rotate 90 >>"},
       {3, Page(2, "/Contents 5 0 R")},
       {4,
        "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] /Rotate 180 "
        "/Resources << /Font << >> >> >>"},
       {5, StreamBody("", "0 0 m")}}));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 3);
  EXPECT_TRUE(pdf->Manager->IsRepaired());
  struct TExpected {
    double Right;
    int32_t Rotate;
    bool Resources;
  };
  const TExpected expected[] = {{300, 90, false}, {200, 180, true}, {300, 90, false}};
  std::set<const TPdfObjPageAttributes*> distinct;
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TPdfObjPageAttributes& page = *pdf->Tree->Page(i);
    distinct.insert(&page);
    EXPECT_EQ(page.MediaBox().Right(), expected[i].Right);
    EXPECT_EQ(page.Rotate(), expected[i].Rotate);
    EXPECT_EQ(page.ContainsKey("Resources"), expected[i].Resources);
    // The copies share what the page refers to; only the page dictionary is their own.
    ASSERT_NE(page.Lookup("Contents"), nullptr);
    EXPECT_EQ(page.Lookup("Contents")->ObjectID(), 5);
    // Each page is listed by the node its /Parent names.
    auto* parent = dynamic_cast<TPdfDictPageNode*>(page.LookupAndResolve("Parent"));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(page.Parent(), parent);
  }
  EXPECT_EQ(distinct.size(), 3u);
  // The second naming of node 4 is gone from /Kids.
  ASSERT_EQ(Kids(*pdf->Tree->RootNode())->Count(), 3);
  EXPECT_EQ(Kids(*pdf->Tree->RootNode())->Items(1)->ObjectID(), 4);
  pdf->Tree->RebuildPageTree();
  EXPECT_TRUE(pdf->Tree->CheckTreeIsValid());
  EXPECT_EQ(pdf->Tree->PageCount(), 3);
}

// A tree of 1.5 KB whose every node names the next twice has 2^40 paths: each node is expanded once,
// so the pages are those the file lists (the last node's page and its repeat), not a copy per path.
TEST(PageTreeWalk, NodesNamedTwiceLevelAfterLevelAreExpandedOnce) {
  constexpr int32_t kLevels = 40;
  std::vector<std::pair<int32_t, std::string>> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  for (int32_t level = 0; level < kLevels; ++level) {
    const std::string next = IntToStr(3 + level) + " 0 R";
    objects.emplace_back(2 + level, "<< /Type /Pages /Kids [" + next + " " + next + "] /Count 2 >>");
  }
  objects.emplace_back(2 + kLevels, "<< /Type /Page >>");
  const std::string file = BuildPdfFromObjects(objects);
  EXPECT_LT(file.size(), 4096u);
  auto pdf = OpenPdf(file);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->Tree->PageCount(), 2);
  EXPECT_TRUE(pdf->Manager->IsRepaired());
  for (int32_t level = 0; level + 1 < kLevels; ++level)
    EXPECT_EQ(Kids(*static_cast<TPdfDictionary*>(pdf->Manager->GetObjectByID(2 + level, 0)))->Count(), 1)
        << level;
}

// A node that names another node 200,000 times, and one page 150,000 times: the repeats of the node
// and those of the page past the copy limit leave /Kids in one pass at the end of the walk, and every
// copy takes its place without moving the kids after it, so the walk stays linear in the kids.
TEST(PageTreeWalk, ManyRepeatedKidsCostTheirNumberNotItsSquare) {
  std::string kids;
  for (int32_t i = 0; i < 200000; ++i)
    kids += "3 0 R ";
  std::string pages;
  for (int32_t i = 0; i < 150000; ++i)
    pages += "4 0 R ";
  auto pdf =
      OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                   {2, "<< /Type /Pages /Kids [" + kids + "] /Count 1 >>"},
                                   {3, "<< /Type /Pages /Parent 2 0 R /Kids [" + pages + "] /Count 1 >>"},
                                   {4, "<< /Type /Page /MediaBox [0 0 10 10] >>"}}));
  ASSERT_TRUE(pdf);
  int32_t count = 0;
  {
    // Each kid is moved at most once: taking out or putting in kids one at a time moved all after them.
    TWorkTally moved;
    count = pdf->Tree->PageCount();
    EXPECT_LE(moved.Steps(), 2 * (200000 + 150000));
  }
  EXPECT_EQ(count, 100001);
  EXPECT_EQ(Kids(*pdf->Tree->RootNode())->Count(), 1);
  EXPECT_EQ(Kids(*static_cast<TPdfDictionary*>(pdf->Manager->GetObjectByID(3, 0)))->Count(), 100001);
  EXPECT_TRUE(pdf->Manager->IsRepaired());
  // The repeats of the page past the limit are counted as pages left out (those of the node are not:
  // its pages are all there), also by a second walk of the tree they were cut from.
  EXPECT_EQ(pdf->Tree->PagesLeftOut(), 150000 - 100001);
  pdf->Tree->Clear();
  EXPECT_EQ(pdf->Tree->PageCount(), 100001);
  EXPECT_EQ(pdf->Tree->PagesLeftOut(), 150000 - 100001);
}

TEST(PageTreeWalk, DirectPageBecomesIndirectInItsPlace) {
  auto pdf = OpenPdf(BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R << /Type /Page /MediaBox [0 0 50 60] >>] /Count 2 >>"},
       {3, Page(2)}}));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 2);
  TPdfReference* element = nullptr;
  ASSERT_TRUE(Kids(*pdf->Tree->RootNode())->GetReferenceValue(1, element));
  EXPECT_EQ(element->AsObject(), pdf->Tree->Page(1));
  EXPECT_EQ(pdf->Tree->Page(1)->MediaBox().Bottom(), 60);
  EXPECT_TRUE(pdf->Manager->IsRepaired());
}

TEST(PageTreeWalk, RootThatIsAPageGivesOnePage) {
  auto pdf =
      OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Page >>"}}));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 1);
  EXPECT_EQ(static_cast<TPdfDictPageNode*>(pdf->Tree->Page(0)), pdf->Tree->RootNode());
  // Inserting a second page first turns the root into a proper tree.
  pdf->Tree->InsertPage(1);
  EXPECT_EQ(pdf->Tree->PageCount(), 2);
  EXPECT_TRUE(pdf->Tree->CheckTreeIsValid());
}

TEST(PageTreeWalk, ThousandsOfLevelsNeitherOverflowNorHang) {
  constexpr int32_t kDepth = 20000;
  std::vector<std::pair<int32_t, std::string>> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  for (int32_t level = 0; level < kDepth; ++level) {
    const int32_t number = 2 + level;
    objects.emplace_back(number, "<< /Type /Pages /Count 1 /Kids [" + IntToStr(number + 1) + " 0 R] " +
                                     (level ? "/Parent " + IntToStr(number - 1) + " 0 R" : std::string()) +
                                     " >>");
  }
  objects.emplace_back(2 + kDepth, Page(1 + kDepth, "/MediaBox [0 0 1 1]"));
  auto pdf = OpenPdf(BuildPdfFromObjects(objects));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 1);
  EXPECT_TRUE(pdf->Tree->CheckTreeIsValid());
  EXPECT_TRUE(pdf->Tree->CheckTreeIsBalanced());
  pdf->Tree->RebuildPageTree();
  EXPECT_EQ(pdf->Tree->RootNode()->KidCount(), 1);
  // A tiny page keeps its size.
  EXPECT_EQ(pdf->Tree->Page(0)->MediaBox().Right(), 1);
}

TEST(PageTreeWalk, NoPagesDictionaryGivesNoPages) {
  auto pdf = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "[1 2 3]"}}));
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->Tree->PageCount(), 0);
  EXPECT_EQ(pdf->Tree->RootNode(), nullptr);
  EXPECT_FALSE(pdf->Tree->CheckTreeIsValid());
}

// When the catalog's tree gives no page, the page objects of the file are the pages, in file order,
// with what their /Parent chains pass down; they get a tree of their own.
TEST(PageTreeWalk, PagesOutsideABrokenTreeAreTakenInFileOrder) {
  const std::string parent = "<< /Type /Pages /Kids 7 0 R /MediaBox [0 0 200 300] /Rotate 90 >>";
  struct TCase {
    const char* Name;
    std::string Catalog;
    std::string Trailer;
  };
  const TCase cases[] = {
      {"no /Pages", "<< /Type /Catalog >>", "/Root 1 0 R"},
      {"/Pages not a dictionary", "<< /Type /Catalog /Pages 7 0 R >>", "/Root 1 0 R"},
      {"/Pages missing", "<< /Type /Catalog /Pages 9 0 R >>", "/Root 1 0 R"},
      {"a loop only", "<< /Type /Catalog /Pages 5 0 R >>", "/Root 1 0 R"},
      {"direct /Root without /Pages", "<< /Type /Catalog >>", "/Root << /Type /Catalog >>"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    // Object 4 stands before object 3 in the file.
    auto pdf = OpenPdf(BuildPdfFromObjects({{1, test.Catalog},
                                            {4, "<< /Type /Page /Parent 6 0 R /MediaBox [0 0 50 60] >>"},
                                            {3, "<< /Type /Page /Parent 6 0 R >>"},
                                            {5, "<< /Type /Pages /Kids [5 0 R] /Count 1 >>"},
                                            {6, parent},
                                            {7, "42"},
                                            {8, "<< /Type /Page /Kids [] >>"}},
                                           test.Trailer));
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->Tree->PageCount(), 2);
    EXPECT_TRUE(pdf->Manager->IsRepaired());
    EXPECT_EQ(pdf->Tree->Page(0)->ObjectID(), 4);
    EXPECT_EQ(pdf->Tree->Page(1)->ObjectID(), 3);
    EXPECT_EQ(pdf->Tree->Page(0)->MediaBox().Bottom(), 60);
    EXPECT_EQ(pdf->Tree->Page(1)->MediaBox().Bottom(), 300);
    EXPECT_EQ(pdf->Tree->Page(1)->Rotate(), 90);
    EXPECT_TRUE(pdf->Tree->CheckTreeIsValid());
    // The new tree is the catalog's, so a second walk finds the same pages through it.
    pdf->Tree->Clear();
    ASSERT_EQ(pdf->Tree->PageCount(), 2);
    EXPECT_EQ(pdf->Tree->Page(0)->ObjectID(), 4);
    pdf->Tree->InsertPage(2);
    EXPECT_EQ(pdf->Tree->PageCount(), 3);
  }
}

// Pages inside an object stream stand at the stream's place in the file, in the stream's order.
TEST(PageTreeWalk, PagesInAnObjectStreamAreTakenInItsOrder) {
  KV_REQUIRE_PROGRAMS("python3");
  const char* script = R"(
import sys, zlib
out = bytearray(b'%PDF-1.5\n')
offsets = {}
def obj(n, body):
    offsets[n] = len(out)
    out.extend(b'%d 0 obj\n' % n + body + b'\nendobj\n')
obj(1, b'<< /Type /Catalog >>')
obj(3, b'<< /Type /Page /MediaBox [0 0 30 30] >>')
head, data = b'', b''
for n, body in [(4, b'<< /Type /Page /MediaBox [0 0 40 40] >>'), (2, b'<< /Type /Page /MediaBox [0 0 20 20] >>')]:
    head += b'%d %d ' % (n, len(data))
    data += body + b'\n'
packed = zlib.compress(head + data)
obj(5, b'<< /Type /ObjStm /N 2 /First %d /Filter /FlateDecode /Length %d >>\nstream\n' % (len(head), len(packed))
    + packed + b'\nendstream')
xref = len(out)
rows = [(0, 0, 65535), (1, offsets[1], 0), (2, 5, 1), (1, offsets[3], 0), (2, 5, 0), (1, offsets[5], 0), (1, xref, 0)]
table = b''.join(bytes([t]) + o.to_bytes(4, 'big') + g.to_bytes(2, 'big') for t, o, g in rows)
out.extend(b'6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n' % len(table)
           + table + b'\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n' % xref)
sys.stdout.buffer.write(out)
)";
  std::string bytes;
  ASSERT_EQ(RunProgram({"python3", "-c", script}, &bytes), 0);
  auto pdf = OpenPdf(bytes);
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 3);
  EXPECT_EQ(pdf->Tree->Page(0)->ObjectID(), 3);
  EXPECT_EQ(pdf->Tree->Page(1)->ObjectID(), 4);
  EXPECT_EQ(pdf->Tree->Page(2)->ObjectID(), 2);
  EXPECT_EQ(pdf->Tree->Page(2)->MediaBox().Right(), 20);
}

// Kids whose objects are missing, cannot be parsed or are no dictionary keep their places as empty
// pages: of the size a node passes down, else of the nearest readable page before them, else after.
// A second walk finds the same stand-ins.
TEST(PageTreeWalk, UnreadablePagesKeepTheirPlacesAsEmptyPages) {
  auto pdf = OpenPdf(BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [9 0 R 3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 6 >>"},
       {3, Page(2, "/MediaBox [0 0 100 200] /Contents 8 0 R")},
       {4, "<< /Type /Pages /Parent 2 0 R /Kids [11 0 R] /Count 1 /MediaBox [0 0 300 400] >>"},
       {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 (cut short"},
       {6, Page(2, "/MediaBox [0 0 500 600]")},
       {7, "42"},
       {8, StreamBody("", "0 0 m")}}));
  ASSERT_TRUE(pdf);
  for (int32_t walk = 0; walk < 2; ++walk) {
    SCOPED_TRACE(walk);
    if (walk == 1) pdf->Tree->Clear();
    ASSERT_EQ(pdf->Tree->PageCount(), 6);
    EXPECT_TRUE(pdf->Manager->IsRepaired());
    const bool standIn[] = {true, false, true, true, false, true};
    const double right[] = {100, 100, 300, 100, 500, 500};
    for (int32_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      TPdfObjPageAttributes& page = *pdf->Tree->Page(i);
      EXPECT_EQ(page.IsStandIn(), standIn[i]);
      EXPECT_EQ(page.MediaBox().Right(), right[i]);
      EXPECT_EQ(page.ContainsKey("Contents"), i == 1);
    }
    EXPECT_EQ(pdf->Tree->Page(1)->ObjectID(), 3);
    EXPECT_EQ(pdf->Tree->Page(4)->ObjectID(), 6);
  }
}

// A tree of nothing but unreadable kids gives way to the page objects of the file, when it has any.
TEST(PageTreeWalk, ATreeOfOnlyUnreadableKidsGivesWayToThePagesOfTheFile) {
  auto loose = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                            {2, "<< /Type /Pages /Kids [9 0 R] /Count 1 >>"},
                                            {3, "<< /Type /Page /MediaBox [0 0 70 80] >>"}}));
  ASSERT_TRUE(loose);
  ASSERT_EQ(loose->Tree->PageCount(), 1);
  EXPECT_EQ(loose->Tree->Page(0)->ObjectID(), 3);
  EXPECT_FALSE(loose->Tree->Page(0)->IsStandIn());
  auto none = OpenPdf(BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [9 0 R 9 0 R] /Count 2 >>"}}));
  ASSERT_TRUE(none);
  ASSERT_EQ(none->Tree->PageCount(), 2);
  EXPECT_TRUE(none->Tree->Page(0)->IsStandIn());
  EXPECT_TRUE(none->Tree->Page(1)->IsStandIn());
}

// A stand-in never takes the number of an object the file refers to and lost, whether the reference
// stands in the file's bytes or inside a compressed object stream: nothing that referred to the lost
// object reaches the stand-in. A copy of a stand-in is one too.
TEST(PageTreeWalk, AStandInTakesNoNumberTheFileRefersTo) {
  const std::string packedPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents 8 0 R >>";
  const std::string header = "4 0 ";
  const std::string packed = FlateStreamBody(header + packedPage);
  auto pdf = OpenPdf(ObjectsOnly({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R 6 0 R 4 0 R] /Count 3 >>"},
                                  {3, Page(2, "/MediaBox [0 0 50 50] /Contents 7 0 R")},
                                  {5, packed.substr(0, 3) + "/Type /ObjStm /N 1 /First " +
                                          IntToStr(int64_t(header.size())) + " " + packed.substr(3)}}));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 3);
  TPdfObjPageAttributes& standIn = *pdf->Tree->Page(1);
  ASSERT_TRUE(standIn.IsStandIn());
  // 6, 7 and 8 are the file's (lost), 5 the object stream's.
  EXPECT_EQ(standIn.ObjectID(), 9);
  EXPECT_EQ(pdf->Tree->Page(2)->ObjectID(), 4);
  for (const int32_t lost : {6, 7, 8})
    EXPECT_EQ(pdf->Manager->GetObjectByID(lost, 0), nullptr) << lost;
  EXPECT_EQ(pdf->Tree->Page(0)->LookupAndResolve("Contents"), nullptr);
  const std::unique_ptr<TPdfBaseObject> copy = standIn.Clone();
  EXPECT_TRUE(static_cast<TPdfObjPageAttributes&>(*copy).IsStandIn());
}

// A linearized file cut short has lost its tree (it stands at the end): its pages are taken as they
// stand in the file, its first page (/O) first, and the pages its parameters claim beyond them stand in
// at the end, of the size of the last page found. What the parameters claim is believed only as far as
// the bytes held can pay for: a claim of millions of pages gives a few hundred.
TEST(PageTreeWalk, ACutLinearizedFileKeepsTheClaimedPageCount) {
  const auto file = [](int64_t claimed) {
    return ObjectsOnly(
        {{9, "<< /Linearized 1 /L 90000 /N " + IntToStr(claimed) + " /O 7 /E 500 /H [600 80] /T 80000 >>"},
         {1, "<< /Type /Catalog /Pages 20 0 R >>"},
         {3, Page(20, "/MediaBox [0 0 30 30]")},
         {7, Page(20, "/MediaBox [0 0 70 70]")},
         {4, Page(20, "/MediaBox [0 0 40 40]")}});
  };
  auto pdf = OpenPdf(file(5));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 5);
  const int32_t objects[] = {7, 3, 4};
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    TPdfObjPageAttributes& page = *pdf->Tree->Page(i);
    EXPECT_EQ(page.IsStandIn(), i >= 3);
    if (i < 3) EXPECT_EQ(page.ObjectID(), objects[i]);
    EXPECT_EQ(page.MediaBox().Right(), i < 3 ? 10.0 * objects[i] : 40);
  }
  EXPECT_TRUE(pdf->Tree->CheckTreeIsValid());
  // Fewer claimed than found: the pages found.
  auto fewer = OpenPdf(file(1));
  ASSERT_TRUE(fewer);
  EXPECT_EQ(fewer->Tree->PageCount(), 3);
  auto hostile = OpenPdf(file(2000000000));
  ASSERT_TRUE(hostile);
  EXPECT_GT(hostile->Tree->PageCount(), 5);
  EXPECT_LE(hostile->Tree->PageCount(), 3 + 256);
}

TEST(PageTreeWalk, AnEmptyTreeStaysEmptyBesideStrayPages) {
  auto pdf = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                          {3, "<< /Type /Page >>"}}));
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->Tree->PageCount(), 0);
  EXPECT_FALSE(pdf->Manager->IsRepaired());
}

TEST(PageTreeList, IndexErrorsAndFindPage) {
  auto pdf = NewPdf();
  for (int i = 0; i < 5; ++i)
    pdf->Tree->InsertPage(i);
  try {
    pdf->Tree->GetPageAttributes(5);
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Ungültige Seitenreferenzierung (Seite 6). Das Dokument enthält 5 Seiten.");
  }
  try {
    pdf->Tree->InsertPage(7);
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Index für Seite ausserhalb des gültigen Bereichs.");
  }
  TPdfNumber three;
  three.SetAsInteger(3);
  TPdfNumber five;
  five.SetAsInteger(5);
  TPdfNumber minus;
  minus.SetAsInteger(-1);
  EXPECT_EQ(pdf->Tree->FindPage(&three), 3);
  EXPECT_EQ(pdf->Tree->FindPage(&five), -1);
  EXPECT_EQ(pdf->Tree->FindPage(&minus), -1);
  EXPECT_EQ(pdf->Tree->FindPage(nullptr), -1);
  EXPECT_EQ(pdf->Tree->FindPage(pdf->Tree->Page(4)), 4);
  const std::unique_ptr<TPdfReference> reference = TPdfReference::CreateReference(
      pdf->Tree->Page(2)->ObjectID(), pdf->Tree->Page(2)->GenerationID(), pdf->Manager.get());
  EXPECT_EQ(pdf->Tree->FindPage(reference.get()), 2);
}

TEST(PageTreeList, InsertPageKeepsOrderCountsAndParents) {
  auto pdf = NewPdf();
  TPdfObjPageAttributes* first = pdf->Tree->InsertPage(0);
  EXPECT_EQ(pdf->Tree->RootNode()->PageCount(), 1);
  TPdfArray* box = nullptr;
  ASSERT_TRUE(first->LookupArray("MediaBox", box));
  EXPECT_EQ(box->AsString(), "[0 0 595 842]");
  TPdfObjPageAttributes* last = pdf->Tree->InsertPage(1);
  TPdfObjPageAttributes* middle = pdf->Tree->InsertPage(1);
  ASSERT_EQ(pdf->Tree->PageCount(), 3);
  EXPECT_EQ(pdf->Tree->Page(0), first);
  EXPECT_EQ(pdf->Tree->Page(1), middle);
  EXPECT_EQ(pdf->Tree->Page(2), last);
  TPdfArray* kids = Kids(*pdf->Tree->RootNode());
  ASSERT_EQ(kids->Count(), 3);
  EXPECT_EQ(kids->Items(1)->AsObject(), middle);
  EXPECT_EQ(pdf->Tree->RootNode()->PageCount(), 3);
  EXPECT_EQ(middle->LookupAndResolve("Parent"), pdf->Tree->RootNode());
  EXPECT_TRUE(pdf->Tree->CheckTreeIsValid());
}

TEST(PageTreeList, CountingUpALoopingParentChainEnds) {
  // The inner node names itself as its parent.
  auto pdf = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                          {3, "<< /Type /Pages /Parent 3 0 R /Kids [4 0 R] /Count 1 >>"},
                                          {4, Page(3)}}));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 1);
  pdf->Tree->InsertPage(1);
  EXPECT_EQ(static_cast<TPdfDictionary*>(pdf->Manager->GetObjectByID(3, 0))->Lookup("Count")->AsString(),
            "2");
  EXPECT_FALSE(pdf->Tree->CheckTreeIsValid());
}

TEST(PageTreeChecks, BalanceLimitIsTwentyKids) {
  for (const int32_t kids : {20, 21}) {
    auto pdf = NewPdf();
    for (int32_t i = 0; i < kids; ++i)
      pdf->Tree->InsertPage(i);
    EXPECT_TRUE(pdf->Tree->CheckTreeIsValid());
    EXPECT_EQ(pdf->Tree->CheckTreeIsBalanced(), kids == 20) << kids;
  }
}

TEST(PageTreeChecks, WrongCountOrParentIsInvalid) {
  const std::vector<std::string> roots = {
      "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",  // count too high
      "<< /Type /Pages /Kids [3 0 R] >>",           // no count
      "<< /Kids [3 0 R] /Count 1 >>",               // no type
  };
  for (const std::string& root : roots) {
    auto pdf =
        OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, root}, {3, Page(2)}}));
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->Tree->PageCount(), 1) << root;
    EXPECT_FALSE(pdf->Tree->CheckTreeIsValid()) << root;
  }
  auto orphan = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                             {3, "<< /Type /Page >>"}}));
  ASSERT_EQ(orphan->Tree->PageCount(), 1);
  EXPECT_FALSE(orphan->Tree->CheckTreeIsValid());
}

// The number of pages below a node, and whether every level holds pages at one depth.
int32_t CountLeaves(TPdfDictPageNode& node, int32_t depth, std::vector<int32_t>& pageDepths) {
  if (dynamic_cast<TPdfObjPageAttributes*>(&node)) {
    pageDepths.push_back(depth);
    return 1;
  }
  int32_t count = 0;
  TPdfArray* kids = Kids(node);
  for (int32_t i = 0; kids && i < kids->Count(); ++i) {
    auto* kid = dynamic_cast<TPdfDictPageNode*>(kids->Items(i)->AsObject());
    EXPECT_NE(kid, nullptr);
    if (!kid) continue;
    EXPECT_EQ(kid->LookupAndResolve("Parent"), &node);
    count += CountLeaves(*kid, depth + 1, pageDepths);
  }
  EXPECT_EQ(node.PageCount(), count);
  EXPECT_LE(node.KidCount(), 10);
  return count;
}

TEST(PageTreeRebuild, BalancedTreesOfEverySize) {
  struct TCase {
    int32_t Pages;
    int32_t Depth;
    std::vector<int32_t> RootKidPages;
  };
  const TCase cases[] = {{1, 1, {1}},
                         {10, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
                         {11, 2, {10, 1}},
                         {25, 2, {10, 10, 5}},
                         {101, 3, {100, 1}}};
  for (const TCase& test : cases) {
    auto pdf = NewPdf();
    // Inserted out of order, so the rebuild must follow the list.
    for (int32_t i = 0; i < test.Pages; ++i)
      pdf->Tree->InsertPage(i / 2);
    std::vector<TPdfObjPageAttributes*> order;
    for (int32_t i = 0; i < test.Pages; ++i)
      order.push_back(pdf->Tree->Page(i));
    pdf->Tree->RebuildPageTree();
    TPdfDictPageNode& root = *pdf->Tree->RootNode();
    std::vector<int32_t> depths;
    EXPECT_EQ(CountLeaves(root, 0, depths), test.Pages);
    for (const int32_t depth : depths)
      EXPECT_EQ(depth, test.Depth) << test.Pages;
    std::vector<int32_t> kidPages;
    for (int32_t i = 0; i < root.KidCount(); ++i)
      kidPages.push_back(dynamic_cast<TPdfObjPageAttributes*>(Kids(root)->Items(i)->AsObject())
                             ? 1
                             : static_cast<TPdfDictPageNode*>(Kids(root)->Items(i)->AsObject())->PageCount());
    EXPECT_EQ(kidPages, test.RootKidPages) << test.Pages;
    EXPECT_TRUE(pdf->Tree->CheckTreeIsValid());
    EXPECT_TRUE(pdf->Tree->CheckTreeIsBalanced());
    // The catalog in the object manager names the new root; a fresh walk finds the same order.
    TPdfReference* pages = nullptr;
    ASSERT_TRUE(pdf->Manager->GetRootObject()->LookupReference("Pages", pages));
    EXPECT_EQ(pages->AsObject(), &root);
    pdf->Tree->Clear();
    ASSERT_EQ(pdf->Tree->PageCount(), test.Pages);
    for (int32_t i = 0; i < test.Pages; ++i)
      EXPECT_EQ(pdf->Tree->Page(i), order[size_t(i)]);
    // qpdf reads the same tree from the objects written out plainly.
    if (MachineHasPrograms({"qpdf"})) {
      TScratchDir dir;
      const std::string file = (dir / "tree.pdf").string();
      WriteBytes(file, WritePlainly(*pdf->Manager));
      std::string out;
      EXPECT_EQ(RunProgram({"qpdf", "--check", file}, &out), 0) << test.Pages;
      EXPECT_EQ(RunProgram({"qpdf", "--show-npages", file}, &out), 0);
      EXPECT_EQ(out, IntToStr(test.Pages) + "\n");
    }
  }
}

// Appending in balanced form: every page keeps the parent it got on arrival, nodes never hold more than
// ten kids, all pages stand at one depth, and pages held before are hung into the form first.
TEST(PageTreeAppend, PagesKeepTheirFirstParentAndTheTreeStaysBalanced) {
  for (const int32_t before : {0, 3}) {
    for (const int32_t appended : {1, 10, 11, 100, 101, 1234}) {
      auto pdf = NewPdf();
      for (int32_t i = 0; i < before; ++i)
        pdf->Tree->InsertPage(i / 2);
      std::vector<TPdfObjPageAttributes*> order;
      for (int32_t i = 0; i < before; ++i)
        order.push_back(pdf->Tree->Page(i));
      pdf->Tree->BeginBalancedAppend();
      std::vector<const TPdfBaseObject*> parents;
      for (TPdfObjPageAttributes* page : order)
        parents.push_back(page->LookupAndResolve("Parent"));
      for (int32_t i = 0; i < appended; ++i) {
        order.push_back(pdf->Tree->InsertPage(pdf->Tree->PageCount()));
        parents.push_back(order.back()->LookupAndResolve("Parent"));
      }
      const int32_t total = before + appended;
      ASSERT_EQ(pdf->Tree->PageCount(), total);
      std::vector<int32_t> depths;
      EXPECT_EQ(CountLeaves(*pdf->Tree->RootNode(), 0, depths), total);
      EXPECT_EQ(std::set<int32_t>(depths.begin(), depths.end()).size(), 1u) << total;
      EXPECT_TRUE(pdf->Tree->CheckTreeIsValid()) << total;
      EXPECT_TRUE(pdf->Tree->CheckTreeIsBalanced()) << total;
      for (int32_t i = 0; i < total; ++i) {
        EXPECT_EQ(pdf->Tree->Page(i), order[size_t(i)]);
        EXPECT_EQ(order[size_t(i)]->LookupAndResolve("Parent"), parents[size_t(i)]) << i;
      }
      // Only appending keeps the form.
      EXPECT_THROW(pdf->Tree->InsertPage(0), Exception);
    }
  }
}

// A page written out keeps its place and number; it is read again once the table holds it, and a
// clear error names it while it cannot be read.
TEST(PageTreeAppend, WrittenPagesKeepTheirPlaceAndAreReadAgain) {
  auto pdf = NewPdf();
  pdf->Tree->BeginBalancedAppend();
  for (int32_t i = 0; i < 3; ++i)
    pdf->Tree->InsertPage(i);
  TPdfObjPageAttributes* middle = pdf->Tree->Page(1);
  const int32_t number = middle->ObjectID();
  auto generic = std::make_unique<TPdfDictionary>();
  generic->AddName("Type", "Page");
  generic->Add("Parent", middle->Lookup("Parent")->Clone());
  pdf->Tree->PageWritten(1, number);
  EXPECT_TRUE(pdf->Tree->IsWritten(1));
  EXPECT_TRUE(pdf->Tree->HasWrittenPages());
  EXPECT_EQ(pdf->Tree->FindPage(pdf->Tree->Page(2)), 2);
  // Standing for what a reader of the written file finds under the number.
  pdf->Manager->ReplaceDirectObject(middle, std::move(generic));
  TPdfObjPageAttributes* again = pdf->Tree->Page(1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ObjectID(), number);
  EXPECT_FALSE(pdf->Tree->HasWrittenPages());
  EXPECT_EQ(again->Parent(), pdf->Tree->Page(0)->Parent());

  pdf->Tree->PageWritten(2, 999999);
  try {
    pdf->Tree->Page(2);
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(error.Message().find("Seite 3"), std::string::npos) << error.Message();
  }
}

TEST(PageTreeRebuild, InheritedRotationSurvivesTheOldNodes) {
  auto pdf = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90 >>"},
                                          {3, Page(2)}}));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 1);
  pdf->Tree->RebuildPageTree();
  pdf->Tree->Clear();
  ASSERT_EQ(pdf->Tree->PageCount(), 1);
  EXPECT_EQ(pdf->Tree->Page(0)->Rotate(), 90);
}

TEST(PageTreeNames, NamesOnlyPagesWithSeveralAnnotations) {
  auto pdf = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                                          {3, Page(2, "/Annots [5 0 R]")},
                                          {4, Page(2, "/Annots [6 0 R 7 0 R]")},
                                          {5, "<< /Type /Annot /Subtype /Text >>"},
                                          {6, "<< /Type /Annot /Subtype /Text /NM (keep) /Rect [1 2 3 4] >>"},
                                          {7, "<< /Type /Annot /Subtype /Text /Rect [1 2 3 4] >>"}}));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->Tree->PageCount(), 2);
  pdf->Tree->Add_NM_Enties();
  auto annotation = [&](int32_t number) {
    return static_cast<TPdfDictionary*>(pdf->Manager->GetObjectByID(number, 0));
  };
  std::string name;
  EXPECT_FALSE(annotation(5)->LookupString("NM", name));
  EXPECT_EQ(annotation(5)->Lookup("Rect")->AsString(), "[0 0 0 0]");
  ASSERT_TRUE(annotation(6)->LookupString("NM", name));
  EXPECT_EQ(name, "keep");
  ASSERT_TRUE(annotation(7)->LookupString("NM", name));
  ASSERT_EQ(name.size(), 36u);
  for (const size_t dash : {8u, 13u, 18u, 23u})
    EXPECT_EQ(name[dash], '-');
  EXPECT_TRUE(annotation(7)->Modified());
}

// ---- Writing back ----

class PageTreeWriteBack : public ::testing::Test {
 protected:
  void Open(const std::string& pageContents, std::vector<std::pair<int32_t, std::string>> extra) {
    std::vector<std::pair<int32_t, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, Page(2, "/Contents " + pageContents + " /Resources << /Font << /F1 9 0 R >> /XObject << >> >>")},
        {4, Page(2, "/Contents 10 0 R")},
        {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
    objects.insert(objects.end(), extra.begin(), extra.end());
    pdf_ = OpenPdf(BuildPdfFromObjects(objects));
    ASSERT_TRUE(pdf_);
    ASSERT_EQ(pdf_->Tree->PageCount(), 2);
  }

  // The page's /Contents as written back: the stream and its decoded text.
  std::string ContentsText(int32_t page) {
    TPdfBaseObject* contents = pdf_->Tree->Page(page)->LookupAndResolve("Contents");
    EXPECT_NE(contents, nullptr);
    if (!contents || contents->ObjectType() != otStream) return "<no stream>";
    auto copy = static_cast<TPdfStream*>(contents)->Clone();
    return copy->DecodedStreamAsString();
  }

  std::unique_ptr<TOpenedPdf> pdf_;
};

TEST_F(PageTreeWriteBack, UnchangedContentIsNotTouched) {
  Open("10 0 R", {{10, FlateStreamBody("BT /F1 12 Tf (Hi) Tj ET")}});
  TPdfObjPageAttributes& page = *pdf_->Tree->Page(0);
  EXPECT_EQ(page.Content()->PostScriptList().Count(), 4);
  EXPECT_FALSE(page.PageEmpty());
  pdf_->Tree->PrepareWriting();
  EXPECT_EQ(page.Lookup("Contents")->AsString(), "10 0 R");
  // The table's stream was never decoded in place.
  EXPECT_FALSE(static_cast<TPdfStream*>(pdf_->Manager->GetObjectByID(10, 0))->IsDecoded());
}

TEST_F(PageTreeWriteBack, ChangedContentGetsAStreamOfItsOwn) {
  // Both pages share stream 10: changing the first must leave the second as it was.
  Open("10 0 R", {{10, FlateStreamBody("q Q")}});
  TPdfObjPageAttributes& page = *pdf_->Tree->Page(0);
  const std::string extra = " 0 0 m 10 10 l S";
  page.Content()->AppendContent(std::span(reinterpret_cast<const uint8_t*>(extra.data()), extra.size()));
  pdf_->Tree->PrepareWriting();
  EXPECT_NE(page.Lookup("Contents")->AsString(), "10 0 R");
  EXPECT_EQ(ContentsText(0), "q Q 0 0 m 10 10 l S");
  EXPECT_EQ(pdf_->Tree->Page(1)->Lookup("Contents")->AsString(), "10 0 R");
  EXPECT_EQ(ContentsText(1), "q Q");
  EXPECT_TRUE(page.Modified());
  // Compressed as the original was.
  auto* written = static_cast<TPdfStream*>(page.LookupAndResolve("Contents"));
  EXPECT_TRUE(written->FilterList().HasFilter(sfFlate));
}

TEST_F(PageTreeWriteBack, DirectWritesIntoTheDecodedDataCountAsChanges) {
  Open("10 0 R", {{10, FlateStreamBody("q Q")}});
  TMemoryStream& data = pdf_->Tree->Page(0)->ContentStream();
  data.Seek(0, TSeekOrigin::End);
  data.WriteString(" n");
  pdf_->Tree->PrepareWriting();
  EXPECT_EQ(ContentsText(0), "q Q n");
}

// Content that does not compress to a few bytes, so that cutting its Flate data loses some of it.
std::string VariedContent() {
  std::string text;
  for (int32_t i = 0; i < 2000; ++i)
    text += IntToStr(int64_t(i) * 7919 % 10007) + " " + IntToStr(i) + " m ";
  return text;
}

TEST_F(PageTreeWriteBack, DamagedContentIsKeptEvenWhenChanged) {
  const std::string text = VariedContent();
  struct TCase {
    const char* Name;
    std::string Body;
  };
  const TCase cases[] = {
      {"flate cut short", FlateStreamBody("BT " + text + " ET", 40)},
      {"not flate at all", StreamBody("/Filter /FlateDecode", "this is no zlib data")},
      {"bad first stage of a chain", StreamBody("/Filter [/ASCIIHexDecode /FlateDecode]", "zz")},
  };
  for (const TCase& test : cases) {
    Open("10 0 R", {{10, test.Body}});
    TPdfObjPageAttributes& page = *pdf_->Tree->Page(0);
    try {
      const std::string extra = " n";
      page.Content()->AppendContent(std::span(reinterpret_cast<const uint8_t*>(extra.data()), extra.size()));
    } catch (const Exception&) {
      // Content that cannot be read at all cannot be extended either.
    }
    EXPECT_FALSE(page.Content()->DecodedCleanly()) << test.Name;
    pdf_->Tree->PrepareWriting();
    EXPECT_EQ(page.Lookup("Contents")->AsString(), "10 0 R") << test.Name;
  }
}

TEST_F(PageTreeWriteBack, ReplacedContentOfADamagedStreamIsWritten) {
  Open("10 0 R", {{10, FlateStreamBody(VariedContent(), 100)}});
  TPdfObjContentStream& content = *pdf_->Tree->Page(0)->Content();
  const std::string fresh = "0 g 0 0 10 10 re f";
  content.SetContent(std::span(reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size()));
  EXPECT_TRUE(content.DecodedCleanly());
  pdf_->Tree->PrepareWriting();
  EXPECT_EQ(ContentsText(0), fresh);
}

TEST_F(PageTreeWriteBack, ArrayContentIsJoinedAndWrittenAsOneStream) {
  Open("[10 0 R 11 0 R 12 0 R]",
       {{10, StreamBody("", "q")}, {11, StreamBody("", "1 0 0 RG\r")}, {12, FlateStreamBody("Q")}});
  TPdfObjPageAttributes& page = *pdf_->Tree->Page(0);
  EXPECT_EQ(Text(page.ContentStream()), "q\n1 0 0 RG\rQ");
  EXPECT_TRUE(page.Content()->DecodedCleanly());
  pdf_->Tree->PrepareWriting();
  EXPECT_EQ(page.Lookup("Contents")->ObjectType(), otArray);  // unchanged: the array stays
  const std::string extra = "\nn";
  page.Content()->AppendContent(std::span(reinterpret_cast<const uint8_t*>(extra.data()), extra.size()));
  pdf_->Tree->PrepareWriting();
  EXPECT_EQ(page.Lookup("Contents")->ObjectType(), otReference);
  EXPECT_EQ(ContentsText(0), "q\n1 0 0 RG\rQ\nn");
}

TEST_F(PageTreeWriteBack, ChangedResourcesReplaceThePagesAndDropEmptySubDictionaries) {
  Open("10 0 R", {{10, StreamBody("", "")}});
  TPdfObjPageAttributes& page = *pdf_->Tree->Page(0);
  TPdfObjPageAttributes& other = *pdf_->Tree->Page(1);
  (void)other.Resources();  // made, not changed: its page stays as it is
  TPdfObjResourceDictionary& resources = *page.Resources();
  resources.AddName("Marker", "Yes");
  resources.SetModified(true);
  pdf_->Tree->PrepareWriting();
  TPdfDictionary* written = nullptr;
  ASSERT_TRUE(page.LookupDictionary("Resources", written));
  EXPECT_NE(written, &resources);
  EXPECT_TRUE(written->ContainsKey("Marker"));
  EXPECT_TRUE(written->ContainsKey("Font"));
  EXPECT_FALSE(written->ContainsKey("XObject"));
  EXPECT_FALSE(resources.ContainsKey("XObject"));
  EXPECT_FALSE(other.ContainsKey("Resources"));
}

}  // namespace
