// Name trees and number trees: reading nodes, lookups with their cache and limits, listing embedded
// files, page labels, and the guards against trees that loop; corpus trees compared with qpdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CatalogTestSupport.h"

namespace {

class NameTreeTest : public CatalogTestBase {
 protected:
  // A name tree rooted at object 2 of a file with the given further objects.
  TPdfCustomNameTree& TreeAt(std::map<int32_t, std::string> objects, int32_t root = 2) {
    objects[1] = "<< /Type /Catalog >>";
    Open(objects);
    tree_.Initialize(Object(root));
    return tree_;
  }

  static std::vector<std::string> NamesOf(TPdfNameTreeNode& node) {
    std::vector<std::string> names;
    for (const auto& entry : node.Names())
      names.push_back(entry.Name);
    return names;
  }

  TEmbeddedFilesTree tree_;
};

TEST_F(NameTreeTest, NodesReadPairsAndKids) {
  TPdfCustomNameTree& tree = TreeAt({{2, "<< /Kids [3 0 R 2 0 R 4 0 R 5] /Names [(r) 1] >>"},
                                     {3, "<< /Names [(a) 10 /b 11 (c) 12 (odd)] >>"},
                                     {4, "<< /Kids [6 0 R] >>"},
                                     {6, "<< /Names [(z) 7 0 R] >>"},
                                     {7, "(seven)"}});
  TPdfNameTreeNode& root = *tree.Root();
  EXPECT_EQ(root.NodeType(), nttRoot);
  ASSERT_EQ(root.ChildCount(), 2);  // itself and a number are no kids
  EXPECT_EQ(root.Child(0)->NodeType(), nttLeaf);
  EXPECT_EQ(root.Child(1)->NodeType(), nttIntermediate);
  EXPECT_EQ(NamesOf(root), std::vector<std::string>{"r"});
  // A name key is skipped; the unpaired last element is ignored.
  EXPECT_EQ(NamesOf(*root.Child(0)), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(root.Child(1)->Names().empty());  // intermediate nodes hold no names
  TPdfBaseObject* seven = tree.Lookup("z");
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->ObjectType(), otString);  // the value comes resolved
  EXPECT_EQ(tree.Lookup("Z"), nullptr);      // exact comparison
  EXPECT_EQ(tree.Lookup("missing"), nullptr);
  EXPECT_THROW(root.Child(2), EArgumentOutOfRangeException);
}

// /Kids that name an ancestor (not only the node itself) and subtrees shared by several parents: the
// nodes stay finite and a lookup visits each dictionary once.
TEST_F(NameTreeTest, LoopingAndSharedKidsEnd) {
  TPdfCustomNameTree& tree = TreeAt({{2, "<< /Kids [3 0 R 3 0 R] >>"},
                                     {3, "<< /Kids [4 0 R 2 0 R] >>"},
                                     {4, "<< /Kids [3 0 R 5 0 R 6 0 R] >>"},
                                     {5, "<< /Names [(y) 2] >>"},
                                     {6, "<< /Names [(leaf) 3] /Kids [2 0 R] >>"}});
  EXPECT_EQ(tree.Lookup("nothing"), nullptr);
  TPdfBaseObject* y = tree.Lookup("y");
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(static_cast<TPdfNumber*>(y)->AsInteger(), 2);
  TPdfNameTreeNode& kid = *tree.Root()->Child(0);
  ASSERT_EQ(kid.ChildCount(), 1);  // 2 0 R is the root, an ancestor
  TPdfNameTreeNode& grandchild = *kid.Child(0);
  ASSERT_EQ(grandchild.ChildCount(), 2);  // 3 0 R is its parent
  EXPECT_EQ(grandchild.Child(1)->NodeType(), nttLeaf);
  EXPECT_EQ(grandchild.Child(1)->ChildCount(), 0);  // a leaf reads no /Kids
}

TEST_F(NameTreeTest, LookupCachesAfterManyNodesAndStopsAtTheLimit) {
  // 2,000 leaves, direct dictionaries in the root's /Kids; the searched name lies in the last one.
  std::string kids;
  for (int i = 0; i < 2000; ++i)
    kids += "<< /Names [(n" + IntToStr(i) + ") " + IntToStr(i) + "] >> ";
  TPdfCustomNameTree& tree = TreeAt({{2, "<< /Kids [" + kids + "] >>"}});
  TPdfBaseObject* last = tree.Lookup("n1999");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(static_cast<TPdfNumber*>(last)->AsInteger(), 1999);
  EXPECT_EQ(tree.Lookup("absent"), nullptr);
  EXPECT_EQ(tree.Lookup("n5"), tree.Root()->Child(5)->Names()[0].NameObject);
  // Answers that took more than 1000 nodes come from the cache from now on, even when the tree
  // changes underneath: the leaf's entry is gone, the cached object stays.
  tree.Root()->Child(1999)->Clear();
  tree.Root()->Child(1999)->MarkLoaded();
  EXPECT_EQ(tree.Lookup("n1999"), last);
  tree.Root()->Child(5)->Clear();
  tree.Root()->Child(5)->MarkLoaded();
  EXPECT_EQ(tree.Lookup("n5"), nullptr);  // found within a few nodes: not cached

  // More than 100,000 nodes: a name beyond the limit is not found.
  std::string many;
  for (int i = 0; i <= kMaxTreeWalkNodes; ++i)
    many += "<<>>";
  TPdfCustomNameTree& huge = TreeAt({{2, "<< /Kids [" + many + "<< /Names [(deep) 1] >>] >>"}});
  EXPECT_EQ(huge.Lookup("deep"), nullptr);
}

TEST_F(NameTreeTest, CatalogDestsOnlyAreNotReadAsTreeNodes) {
  TPdfCatalog& catalog = Open({{1, "<< /Dests 2 0 R >>"},
                               {2, "<< /Names [3 0 R /Fit] /Kids [3 0 R /XYZ] /Intro [3 0 R /Fit] >>"},
                               {3, "<< /Type /Page /Kids [] >>"}});
  // Destinations named "Names" and "Kids" are destinations, not tree structure.
  EXPECT_EQ(NamesOf(*catalog.Names().Dests().Root()), (std::vector<std::string>{"Names", "Kids", "Intro"}));
  EXPECT_EQ(catalog.Names().Dests().Root()->ChildCount(), 0);
  TPdfBaseObject* intro = catalog.Names().Dests().Lookup("Intro");
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(intro->ObjectType(), otArray);
}

TEST_F(NameTreeTest, EmbeddedFilesListedOnFirstCall) {
  TPdfCatalog& catalog =
      Open({{1, "<< /Names << /EmbeddedFiles 2 0 R >> >>"},
            {2, "<< /Kids [3 0 R] /Names [(r) << /UF <FEFF00DC> /F (u) >>] >>"},
            {3, "<< /Names [(a) 4 0 R (b) << /F (only-f.txt) >> (c) << /Desc (none) >> (d) 5] >>"},
            {4, "<< /Type /Filespec /F (a.txt) /UF (a-unicode.txt) >>"}});
  TEmbeddedFilesTree& files = catalog.Names().EmbeddedFiles();
  EXPECT_EQ(files.Count(), 3 + 0 + 0);  // r, a, b; c has no name and d is no dictionary
  std::vector<TEmbeddedFileEntry> list;
  ASSERT_TRUE(files.GetFiles(list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Filename, "Ü");
  EXPECT_EQ(list[1].Filename, "a-unicode.txt");
  EXPECT_EQ(list[1].Obj, Object(4));
  EXPECT_EQ(list[2].Filename, "only-f.txt");

  TEmbeddedFilesTree empty;
  EXPECT_FALSE(empty.GetFiles(list));
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_TRUE(list.empty());
}

TEST_F(NameTreeTest, NumberTreesAndPageLabels) {
  TPdfCatalog& catalog =
      Open({{1, "<< /PageLabels 2 0 R >>"},
            {2, "<< /Kids [3 0 R 4 0 R 2 0 R] >>"},
            {3, "<< /Nums [0 << /S /R >> 3 << /S /a /St 26 >> 1.5 << /S /D >> /x 1] >>"},
            {4,
             "<< /Nums [6 << /P (A-) /S /D /St 8 >> 8 << /P (\\376\\377\\000B) >> 9 << /S /Q >> 10 5 "
             "11 << /S /r /St 3999 >> 12 << /S /R /St 200000 >> 13 << /S /A /St -2 >>] >>"}});
  std::vector<TPdfNumberTreeEntry> entries;
  ASSERT_TRUE(catalog.PageLabels().GetEntries(entries));
  std::vector<int32_t> keys;
  for (const auto& entry : entries)
    keys.push_back(entry.Number);
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 3, 6, 8, 9, 10, 11, 12, 13}));  // 1.5 and /x are no keys

  const std::pair<int32_t, const char*> labels[] = {{0, "I"},  {2, "III"},        {3, "z"},       {4, "aa"},
                                                    {5, "bb"}, {6, "A-8"},        {7, "A-9"},     {8, "B"},
                                                    {9, ""},   {11, "mmmcmxcix"}, {12, "200000"}, {13, "-2"}};
  for (const auto& [page, label] : labels)
    EXPECT_EQ(catalog.PageLabels().GetLabel(page), label) << page;
  EXPECT_EQ(catalog.PageLabels().GetLabel(10), std::nullopt);  // the value 5 is no label dictionary
  EXPECT_EQ(catalog.PageLabels().GetLabel(-1), std::nullopt);
}

TEST_F(NameTreeTest, PageLabelsOfElevenPagesWithLabels) {
  KV_REQUIRE_CORPUS();
  TPdfCatalog& catalog = OpenCorpus("11-pages-with-labels.pdf");
  std::vector<std::string> labels;
  for (int32_t page = 0; page < 11; ++page)
    labels.push_back(catalog.PageLabels().GetLabel(page).value_or("<none>"));
  EXPECT_EQ(labels, (std::vector<std::string>{"pre-", "pre-", "pre-", "pre-", "iv", "v", "vi", "vii", "p",
                                              "q", "r"}));
}

// The ranges of every corpus file with page labels equal qpdf's: key, style, start and prefix.
TEST_F(NameTreeTest, CorpusPageLabelRangesMatchQpdf) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_QPDF_AND_PYTHON();
  const std::string script =
      "for r in d['pagelabels']:\n"
      "  l = r['label']\n"
      "  sys.stdout.write('%d %s %s %s\\n' % (r['index'], l.get('/S', '-')[1:] if '/S' in l else '-',\n"
      "                   l.get('/St', 1), l.get('/P', 'u:')[2:] or '-'))\n";
  for (const char* file : {"11-pages-with-labels.pdf", "page-labels-and-outlines.pdf", "duplicate-pages.pdf",
                           "V4.pdf", "lin1.pdf"}) {
    const std::string expected = QpdfJsonQuery(CorpusDir() / "pdf" / file, "pagelabels", script);
    ASSERT_FALSE(expected.empty()) << file;
    TPdfCatalog& catalog = OpenCorpus(file);
    std::vector<TPdfNumberTreeEntry> entries;
    ASSERT_TRUE(catalog.PageLabels().GetEntries(entries)) << file;
    std::string actual;
    for (const auto& entry : entries) {
      auto* label = dynamic_cast<TPdfDictionary*>(entry.Value);
      ASSERT_NE(label, nullptr);
      std::string style;
      std::string prefix;
      int32_t start = 1;
      if (!label->LookupName("S", style)) style = "-";
      if (!label->LookupInteger("St", start)) start = 1;
      label->LookupUnicodeString("P", prefix);
      actual += IntToStr(entry.Number) + " " + style + " " + IntToStr(start) + " " +
                (prefix.empty() ? "-" : prefix) + "\n";
    }
    EXPECT_EQ(actual, expected) << file;
  }
}

// The attachments of corpus files equal qpdf's list: the file-spec dictionary and its preferred name.
TEST_F(NameTreeTest, CorpusAttachmentsMatchQpdf) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_QPDF_AND_PYTHON();
  const std::string script =
      "rows = sorted('%s %s' % (v['filespec'].split()[0], v['preferredname']) for v in "
      "d['attachments'].values())\n"
      "sys.stdout.write(''.join(r + '\\n' for r in rows))\n";
  for (const char* file : {"add-attachments-1.pdf", "copy-attachments-2.pdf", "annotations-rotated-90.pdf",
                           "fields-two-pages.pdf"}) {
    const std::string expected = QpdfJsonQuery(CorpusDir() / "pdf" / file, "attachments", script);
    ASSERT_FALSE(expected.empty()) << file;
    TPdfCatalog& catalog = OpenCorpus(file);
    std::vector<TEmbeddedFileEntry> files;
    ASSERT_TRUE(catalog.Names().EmbeddedFiles().GetFiles(files)) << file;
    std::vector<std::string> rows;
    for (const auto& entry : files)
      rows.push_back(IntToStr(entry.Obj->ObjectID()) + " " + entry.Filename);
    std::sort(rows.begin(), rows.end());
    std::string actual;
    for (const auto& row : rows)
      actual += row + "\n";
    EXPECT_EQ(actual, expected) << file;
  }
}

// The trees of the corpus's tree test files, reached by object number: name-tree.pdf's tree (object 8),
// whose keys include byte 0x80 (read through the 8-bit code page, like every name looked up), and the
// trees of number-tree.pdf, some of which name themselves among their kids.
TEST_F(NameTreeTest, CorpusTreeFiles) {
  KV_REQUIRE_CORPUS();
  OpenCorpus("name-tree.pdf");
  TPdfCustomNameTree names;
  names.Initialize(Object(8));
  for (const char* name :
       {"01 one", "11 elephant", "15 fifteen", "20 twenty", "29 twenty-nine", "07 sev€n"}) {
    TPdfBaseObject* value = names.Lookup(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(value->ObjectType(), otString);
  }
  EXPECT_EQ(static_cast<TPdfString*>(names.Lookup("12 twelve"))->Text(), "twelve!");
  EXPECT_EQ(names.Lookup("02 two"), nullptr);

  // Every number tree of the file reads to an end, loops included.
  OpenCorpus("number-tree.pdf");
  int32_t trees = 0;
  for (int32_t number = 1; number < 40; ++number) {
    TPdfDictionary* dictionary = Object(number);
    if (!dictionary || (!dictionary->ContainsKey("Kids") && !dictionary->ContainsKey("Nums"))) continue;
    TPdfCustomNumberTree tree;
    tree.Initialize(dictionary);
    std::vector<TPdfNumberTreeEntry> entries;
    EXPECT_TRUE(tree.GetEntries(entries)) << number;
    if (number == 8) {
      std::vector<int32_t> keys;
      for (const auto& entry : entries)
        keys.push_back(entry.Number);
      EXPECT_EQ(keys, (std::vector<int32_t>{1, 2, 3, 5, 6, 9, 11, 12, 15, 19, 20, 22, 23, 29}));
    }
    ++trees;
  }
  EXPECT_GT(trees, 10);
}

}  // namespace
