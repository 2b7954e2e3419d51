// Outline nodes: titles through PDFDocEncoding and UTF-16, colours, font styles, destinations, the guards
// against looping and endless links, and the outlines of corpus files compared with qpdf.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CatalogTestSupport.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/KV_Utils.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "support/PdfBuilder.h"

namespace {

// "depth<TAB>title<TAB>object number<TAB>open" per node, depth first, children after their parent.
std::string DescribeOutline(TPdfOutlineTree& tree) {
  std::string out;
  std::function<void(TPdfOutlineNode*, int)> walk = [&](TPdfOutlineNode* node, int depth) {
    for (; node; node = node->NextNode()) {
      out += IntToStr(depth) + "\t" + node->Title() + "\t" + IntToStr(node->Dictionary()->ObjectID()) + "\t" +
             (node->Count() >= 0 ? "1" : "0") + "\n";
      walk(node->FirstNode(), depth + 1);
    }
  };
  if (tree.RootNode()) walk(tree.RootNode()->FirstNode(), 0);
  return out;
}

// Counts the nodes reachable by following every link, with no guard of the caller's own.
size_t CountNodes(TPdfOutlineNode* root) {
  size_t count = 0;
  std::vector<TPdfOutlineNode*> stack{root};
  while (!stack.empty()) {
    TPdfOutlineNode* node = stack.back();
    stack.pop_back();
    if (!node) continue;
    ++count;
    stack.push_back(node->NextNode());
    stack.push_back(node->FirstNode());
  }
  return count;
}

class OutlineTest : public CatalogTestBase {};

// A title reads by its mark, else through PDFDocEncoding, as the information dictionary's does.
TEST_F(OutlineTest, TitlesInEveryEncodingReadAsTheInformationReadsThem) {
  TPdfCatalog& catalog = Open(BuildTitlesInEveryEncodingPdf());
  std::vector<std::string> titles;
  for (TPdfOutlineNode* node = catalog.Outlines().RootNode()->FirstNode(); node; node = node->NextNode())
    titles.push_back(node->Title());
  EXPECT_EQ(titles, (std::vector<std::string>{"\u2022\u2020\u2014\u2026\uFB01\uFB02\u20AC", "Gr\u00FC\u00DFe",
                                              "a\u00A0b", "x\u20AC", "OK"}));
  std::string info;
  ASSERT_TRUE(Object(20)->LookupUnicodeString("Title", info));
  EXPECT_EQ(info, titles.front());
}

TEST_F(OutlineTest, ItemPropertiesReadAndWrite) {
  TPdfCatalog& catalog =
      Open({{1, "<< /Type /Catalog /Outlines 2 0 R >>"},
            {2, "<< /First 3 0 R /Last 3 0 R /Count 1 >>"},
            {3, "<< /Title <FEFF00410042> /Parent 2 0 R /C [1 0 0.5] /F 3 /Dest [4 0 R /Fit] >>"},
            {4, "<< /Type /Page >>"}});
  TPdfOutlineNode* item = catalog.Outlines().RootNode()->FirstNode();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Title(), "AB");
  EXPECT_EQ(item->Color(), 0x8000FFu);  // red 255, green 0, blue 128
  EXPECT_EQ(item->FontStyles(), (TOutlineFontStyles{osBold, osItalic}));
  EXPECT_EQ(item->Destination(), "[4 0 R /Fit]");
  EXPECT_EQ(item->Count(), 0);
  EXPECT_EQ(catalog.Outlines().RootNode()->Count(), 1);
  EXPECT_EQ(item->NextNode(), nullptr);
  EXPECT_EQ(item->FirstNode(), nullptr);

  item->Dictionary()->SetModified(false);
  item->SetTitle("Übersicht €");
  item->SetColor(0x00FF00);
  item->SetFontStyles({osItalic});
  EXPECT_TRUE(item->Dictionary()->Modified());
  EXPECT_EQ(item->Title(), "Übersicht €");
  EXPECT_EQ(item->Color(), 0x00FF00u);
  EXPECT_EQ(item->FontStyles(), TOutlineFontStyles{osItalic});
}

TEST_F(OutlineTest, DestinationKinds) {
  TPdfCatalog& catalog = Open({{1, "<< /Outlines 2 0 R >>"},
                               {2, "<< /First 3 0 R >>"},
                               {3, "<< /Title (a) /Dest (chapter) /Next 4 0 R >>"},
                               {4, "<< /Title (b) /Dest /Named /Next 5 0 R >>"},
                               {5, "<< /Title (c) /Dest 7 /C [1 0] >>"}});
  TPdfOutlineNode* first = catalog.Outlines().RootNode()->FirstNode();
  EXPECT_EQ(first->Destination(), "chapter");
  EXPECT_EQ(first->NextNode()->Destination(), "Named");
  EXPECT_EQ(first->NextNode()->NextNode()->Destination(), "");
  EXPECT_EQ(first->NextNode()->NextNode()->Color(), 0u);  // /C of two numbers is no colour
}

// Links that loop end: a /Next chain back into itself, a child naming its own parent and an item whose
// /First is itself. Every node reachable by a caller without guards is finite.
TEST_F(OutlineTest, LoopingLinksEnd) {
  TPdfCatalog& catalog = Open({{1, "<< /Outlines 2 0 R >>"},
                               {2, "<< /First 3 0 R >>"},
                               {3, "<< /Title (A) /Next 4 0 R /First 5 0 R >>"},
                               {4, "<< /Title (B) /Next 3 0 R /First 4 0 R >>"},
                               {5, "<< /Title (A1) /Next 3 0 R >>"}});
  // A chain stops before an item it already holds; an item that is its own ancestor shows no children.
  EXPECT_EQ(DescribeOutline(catalog.Outlines()),
            "0\tA\t3\t1\n"
            "1\tA1\t5\t1\n"
            "1\tA\t3\t1\n"  // A's child names A again: shown, without children
            "1\tB\t4\t1\n"  // ... and follows A's /Next to B, whose /First is B itself
            "2\tB\t4\t1\n"
            "2\tA\t3\t1\n"
            "0\tB\t4\t1\n"  // B's /Next (A) is already in the top chain
            "1\tB\t4\t1\n"
            "1\tA\t3\t1\n"  // below B, A is no ancestor and shows its children
            "2\tA1\t5\t1\n"
            "2\tA\t3\t1\n"
            "2\tB\t4\t1\n");
  EXPECT_EQ(CountNodes(catalog.Outlines().RootNode()), 13u);
}

TEST_F(OutlineTest, LongChainAndDeepNestingStayBounded) {
  std::map<int32_t, std::string> objects{{1, "<< /Outlines 2 0 R >>"}, {2, "<< /First 10 0 R >>"}};
  // 150,000 siblings, more than a tree holds.
  constexpr int32_t kSiblings = 150000;
  for (int32_t i = 0; i < kSiblings; ++i)
    objects[10 + i] = i + 1 < kSiblings ? "<< /Next " + IntToStr(11 + i) + " 0 R >>" : "<< >>";
  TPdfCatalog& catalog = Open(objects);
  const size_t reachable = CountNodes(catalog.Outlines().RootNode());
  EXPECT_EQ(reachable, size_t(kMaxOutlineNodes));
  catalog.Outlines().Clear();  // frees the chain without recursion

  // 300 levels of /First.
  std::map<int32_t, std::string> deep{{1, "<< /Outlines 2 0 R >>"}, {2, "<< /First 10 0 R >>"}};
  for (int32_t i = 0; i < 300; ++i)
    deep[10 + i] = i + 1 < 300 ? "<< /First " + IntToStr(11 + i) + " 0 R >>" : "<< >>";
  TPdfCatalog& deepCatalog = Open(deep);
  EXPECT_EQ(CountNodes(deepCatalog.Outlines().RootNode()), size_t(kMaxOutlineDepth + 1));
}

TEST_F(OutlineTest, ClearedNodeRebuildsItsLinks) {
  TPdfCatalog& catalog = Open({{1, "<< /Outlines 2 0 R >>"},
                               {2, "<< /First 3 0 R >>"},
                               {3, "<< /Title (A) /Next 4 0 R >>"},
                               {4, "<< /Title (B) >>"}});
  TPdfOutlineNode* first = catalog.Outlines().RootNode()->FirstNode();
  ASSERT_NE(first->NextNode(), nullptr);
  first->Clear();
  ASSERT_NE(first->NextNode(), nullptr);
  EXPECT_EQ(first->NextNode()->Title(), "B");
}

// Titles, nesting, object numbers and open state of every corpus outline equal what qpdf reads, the
// file whose outline loops included.
TEST_F(OutlineTest, CorpusOutlinesMatchQpdf) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_QPDF_AND_PYTHON();
  const std::string script =
      "out=sys.stdout\n"
      "def w(items, depth):\n"
      "  for o in items:\n"
      "    out.write('%d\\t%s\\t%s\\t%d\\n' % (depth, o['title'], o['object'].split()[0], 1 if o['open'] "
      "else 0))\n"
      "    w(o['kids'], depth + 1)\n"
      "w(d['outlines'], 0)\n";
  int compared = 0;
  for (const char* file :
       {"page-labels-and-outlines.pdf", "outlines-with-loop.pdf", "outlines-with-actions.pdf", "V4.pdf",
        "V4-aes.pdf", "lin1.pdf", "hybrid-xref.pdf", "good17.pdf", "badlin1.pdf"}) {
    const std::filesystem::path path = CorpusDir() / "pdf" / file;
    const std::string expected = QpdfJsonQuery(path, "outlines", script);
    ASSERT_FALSE(expected.empty()) << file;
    TPdfCatalog& catalog = OpenCorpus(file);
    EXPECT_EQ(DescribeOutline(catalog.Outlines()), expected) << file;
    ++compared;
  }
  EXPECT_EQ(compared, 9);
}

}  // namespace
