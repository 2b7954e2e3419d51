#include "Libraries/PDF/Document/PageCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The calling order of a join: target pages first, then outline and form, then the page contents.
void CopyPages(TPdfDocument& source, const std::vector<int32_t>& indexes, TPdfDocument& target) {
  TPdfObjectIdMap map;
  std::vector<int32_t> places;
  for (int32_t index : indexes) {
    places.push_back(target.PageCount());
    TPdfObjPageAttributes* page = target.Pages().InsertPage(target.PageCount());
    map[source.Pages().Page(index)->ObjectID()] = page->ObjectID();
  }
  AppendOutline(target, source, map);
  AppendAcroForm(target, source, map);
  for (size_t i = 0; i < indexes.size(); ++i)
    CopyPageTo(source, *source.Pages().Page(indexes[i]), target, places[i], map);
  target.SetNeedsFullSave(true);
}

std::string RunTool(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(RunProgram(argv, &out), 0) << argv[0] << " " << argv.back() << "\n" << out;
  return out;
}

// "Page N size/rot" lines of pdfinfo for pages first..last, page numbers taken out.
std::vector<std::string> PageGeometry(const fs::path& file, int first, int last) {
  const std::string info = RunTool({"pdfinfo", "-f", IntToStr(first), "-l", IntToStr(last), file.string()});
  std::vector<std::string> lines;
  const std::regex line(R"(Page +\d+ (size|rot): +(.*))");
  for (std::sregex_iterator it(info.begin(), info.end(), line), end; it != end; ++it)
    lines.push_back((*it)[1].str() + " " + (*it)[2].str());
  return lines;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A python3 script over qpdf's JSON of the file; its output.
std::string QpdfJson(const fs::path& file, const std::string& key, const std::string& script) {
  const std::string json = RunTool({"qpdf", "--json", "--json-key=" + key, file.string()});
  TScratchDir scratch;
  WriteBytes(scratch / "in.json", json);
  return RunTool({"python3", "-c", "import json,sys\nd=json.load(open(sys.argv[1]))\n" + script,
                  (scratch / "in.json").string()});
}

// Outline items whose destination lies in the 1-based pages [first, last], counted only below kept
// parents (a dropped bookmark takes its children with it); and every item of a file with its page.
const char* kOutlineScript = R"(
first, last = 6, 16
def walk(items):
    n = 0
    for o in items:
        p = o.get('destpageposfrom1')
        if p is not None and first <= p <= last:
            n += 1 + walk(o['kids'])
    return n
)";

class PageCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_CORPUS();
    for (const char* tool : {"qpdf", "pdfinfo", "python3"})
      if (!ProgramAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TPdfDocument& OpenSource(const std::string& name, const std::string& password = "") {
    sources_.push_back(std::make_unique<TPdfDocument>());
    TPdfDocument& document = *sources_.back();
    if (!password.empty())
      document.PasswordHandler().OnPassword = [password](TObject*, std::string& answer, bool&) {
        answer = password;
      };
    EXPECT_TRUE(document.OpenDocument((CorpusDir() / "pdf" / name).string(), true))
        << name << document.LastError();
    EXPECT_TRUE(document.IsAuthenticated()) << name;
    return document;
  }
  fs::path Corpus(const std::string& name) const { return CorpusDir() / "pdf" / name; }

  TScratchDir scratch_;
  std::vector<std::unique_ptr<TPdfDocument>> sources_;
};

TEST_F(PageCopyTest, JoinedRangesKeepGeometryOutlineAndFields) {
  TPdfDocument target;
  target.NewDocument();
  CopyPages(OpenSource("page-labels-and-outlines.pdf"), {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, target);
  CopyPages(OpenSource("inherited-rotate.pdf"), {0}, target);
  CopyPages(OpenSource("fields-two-pages.pdf"), {1}, target);
  const fs::path out = scratch_ / "joined.pdf";
  target.SaveToFile(out.string(), {});
  RunTool({"qpdf", "--check", out.string()});

  const std::vector<std::string> expected =
      Concat(Concat(PageGeometry(Corpus("page-labels-and-outlines.pdf"), 6, 16),
                    PageGeometry(Corpus("inherited-rotate.pdf"), 1, 1)),
             PageGeometry(Corpus("fields-two-pages.pdf"), 2, 2));
  EXPECT_EQ(PageGeometry(out, 1, 13), expected);
  EXPECT_EQ(RunTool({"qpdf", "--show-npages", out.string()}), "13\n");

  // Bookmarks: those of pages 6..16 of the first file, every one leading to a page of the result.
  const std::string sourceCount = QpdfJson(Corpus("page-labels-and-outlines.pdf"), "outlines",
                                           std::string(kOutlineScript) + "print(walk(d['outlines']))");
  const std::string script = R"(
def items(l):
    return [o for x in l for o in [x] + items(x['kids'])]
found = items(d['outlines'])
print(len(found), bool(found) and all(o['destpageposfrom1'] for o in found))
)";
  const std::string result = QpdfJson(out, "outlines", script);
  EXPECT_EQ(result, sourceCount.substr(0, sourceCount.size() - 1) + " True\n");
  EXPECT_NE(sourceCount, "0\n");

  // Form fields: those with a widget on page 2 of the form file, now on page 13.
  const std::string fieldScript =
      "f = d['acroform']['fields']\nprint(len(f), sorted(set(x['pageposfrom1'] for x in f)))";
  const std::string sourceFields =
      QpdfJson(Corpus("fields-two-pages.pdf"), "acroform",
               "print(len([x for x in d['acroform']['fields'] if x['pageposfrom1'] == 2]))");
  EXPECT_EQ(QpdfJson(out, "acroform", fieldScript),
            sourceFields.substr(0, sourceFields.size() - 1) + " [13]\n");
}

TEST_F(PageCopyTest, OnePageOfManyStaysSmall) {
  TPdfDocument& source = OpenSource("20-pages.pdf", "user");
  ASSERT_EQ(source.PageCount(), 20);
  const auto split = [&](const std::vector<int32_t>& pages, const std::string& name) {
    TPdfDocument target;
    target.NewDocument();
    TPdfObjectIdMap map;
    for (int32_t index : pages)
      CopyPageTo(source, *source.Pages().Page(index), target, target.PageCount(), map);
    const fs::path out = scratch_ / name;
    target.SaveToFile(out.string(), {});
    RunTool({"qpdf", "--check", out.string()});
    return int64_t(fs::file_size(out));
  };
  std::vector<int32_t> all(20);
  for (int32_t i = 0; i < 20; ++i)
    all[size_t(i)] = i;
  const int64_t whole = split(all, "all.pdf");
  const int64_t one = split({7}, "one.pdf");
  EXPECT_LT(one * 5, whole) << one << " of " << whole;
  EXPECT_EQ(RunTool({"qpdf", "--show-npages", (scratch_ / "one.pdf").string()}), "1\n");
}

// Links and widgets that lead to pages not taken are cut: no page of the source comes along.
TEST_F(PageCopyTest, ReferencesToPagesNotTakenAreCut) {
  const std::string pageObjects =
      "objects = d['qpdf'][1].values()\n"
      "print(sum(1 for o in objects if isinstance(o.get('value'), dict) and o['value'].get('/Type') == "
      "'/Page'))";
  for (const auto& [file, index] : std::vector<std::pair<std::string, int32_t>>{
           {"link-annots.pdf", 0}, {"link-annots.pdf", 3}, {"fields-two-pages.pdf", 0}}) {
    TPdfDocument& source = OpenSource(file);
    TPdfDocument target;
    target.NewDocument();
    CopyPages(source, {index}, target);
    const fs::path out = scratch_ / ("cut-" + IntToStr(index) + "-" + file);
    target.SaveToFile(out.string(), {});
    RunTool({"qpdf", "--check", out.string()});
    EXPECT_EQ(QpdfJson(out, "qpdf", pageObjects), "1\n") << file << " page " << index;
  }
}

TEST_F(PageCopyTest, CopyingAgainFillsTheSamePageAndDropsPageActions) {
  TPdfDocument& source = OpenSource("11-pages.pdf");
  TPdfObjPageAttributes& sourcePage = *source.Pages().Page(2);
  sourcePage.AddDictionary("AA");
  sourcePage.AddName("OpenAction", "x");
  sourcePage.AddDictionary("Names");
  sourcePage.DeleteKey("CropBox");
  TPdfDocument target;
  target.NewDocument();
  TPdfObjectIdMap map;
  TPdfObjPageAttributes* first = CopyPageTo(source, sourcePage, target, 0, map);
  EXPECT_EQ(map.at(sourcePage.ObjectID()), first->ObjectID());
  TPdfObjPageAttributes* again = CopyPageTo(source, sourcePage, target, 0, map);
  EXPECT_EQ(first, again);
  EXPECT_EQ(target.PageCount(), 1);
  for (const char* key : {"AA", "OpenAction", "Names", "CropBox"})
    EXPECT_FALSE(first->ContainsKey(key)) << key;
  EXPECT_TRUE(first->ContainsKey("MediaBox"));
}

TEST_F(PageCopyTest, SecondFormIsNotTakenAndOutlinesAppendAfterTheOldOnes) {
  TPdfDocument target;
  target.NewDocument();
  CopyPages(OpenSource("fields-two-pages.pdf"), {0, 1}, target);
  TPdfObjectIdMap map;
  TPdfDocument& second = OpenSource("field-types.pdf");
  EXPECT_FALSE(AppendAcroForm(target, second, map));

  TPdfDocument& outlines = OpenSource("outlines-with-actions.pdf");
  std::vector<int32_t> all(30);
  for (int32_t i = 0; i < 30; ++i)
    all[size_t(i)] = i;
  CopyPages(OpenSource("page-labels-and-outlines.pdf"), all, target);
  CopyPages(outlines, all, target);
  const fs::path out = scratch_ / "two-outlines.pdf";
  target.SaveToFile(out.string(), {});
  RunTool({"qpdf", "--check", out.string()});
  // Bookmarks with actions instead of destinations are dropped; the first file's come first.
  const std::string titles = QpdfJson(out, "outlines", "print([o['title'][:6] for o in d['outlines']])");
  EXPECT_EQ(titles.rfind("['Isís 1", 0), 0u) << titles;
}

}  // namespace
