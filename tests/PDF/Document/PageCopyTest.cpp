#include "Libraries/PDF/Document/PageCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Common/WorkTally.h"
#include "Libraries/PDF/Document/Catalog/PdfDictCatalog.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "tests/support/PdfBuilder.h"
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
std::string QpdfJson(const fs::path& file, const std::string& key, const std::string& script,
                     const std::string& secondKey = "") {
  std::vector<std::string> argv = {"qpdf", "--json", "--json-key=" + key};
  if (!secondKey.empty()) argv.push_back("--json-key=" + secondKey);
  argv.push_back(file.string());
  const std::string json = RunTool(argv);
  TScratchDir scratch;
  WriteBytes(scratch / "in.json", json);
  return RunTool({"python3", "-c", "import json,sys\nd=json.load(open(sys.argv[1]))\n" + script,
                  (scratch / "in.json").string()});
}

// Outline items kept when the 1-based pages [first, last] are taken: those whose destination lies
// there, and those with kept items below them.
const char* kOutlineScript = R"(
first, last = 6, 16
def walk(items):
    n = 0
    for o in items:
        p = o.get('destpageposfrom1')
        below = walk(o['kids'])
        if below or (p is not None and first <= p <= last):
            n += 1 + below
    return n
)";

class PageCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_CORPUS();
    for (const char* tool : {"qpdf", "pdfinfo", "python3"})
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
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

  // Bookmarks: those of pages 6..16 of the first file and those above them, every one that has a
  // destination leading to a page of the result.
  const std::string sourceCount = QpdfJson(Corpus("page-labels-and-outlines.pdf"), "outlines",
                                           std::string(kOutlineScript) + "print(walk(d['outlines']))");
  const std::string script = R"(
def items(l):
    return [o for x in l for o in [x] + items(x['kids'])]
found = items(d['outlines'])
print(len(found), bool(found) and all(o['destpageposfrom1'] or o['kids'] for o in found))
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

// The fields of a second form join the first one: qpdf finds every widget in the joined form, and
// the second file's fields, whose names the first file uses too, keep their own values under new names.
TEST_F(PageCopyTest, SecondFormsFieldsJoinTheFirstForm) {
  TPdfDocument target;
  target.NewDocument();
  CopyPages(OpenSource("fields-two-pages.pdf"), {0, 1}, target);
  CopyPages(OpenSource("field-types.pdf"), {0}, target);
  const fs::path out = scratch_ / "two-forms.pdf";
  target.SaveToFile(out.string(), {});
  std::string warnings;
  RunProgram(
      {"sh", "-c", "qpdf --check \"$0\" 2>&1 >/dev/null; qpdf --json \"$0\" 2>&1 >/dev/null", out.string()},
      &warnings);
  EXPECT_EQ(warnings, "");
  const char* names = "print(sorted(set(f['fullname'] for f in d['acroform']['fields'])))";
  const char* values =
      "print(sorted(set((f['fullname'], str(f['value'])) for f in d['acroform']['fields'])))";
  const std::string first = QpdfJson(Corpus("fields-two-pages.pdf"), "acroform", names);
  const std::string second = QpdfJson(Corpus("field-types.pdf"), "acroform", names);
  const std::string expected =
      RunTool({"python3", "-c",
               "import ast,sys\na=ast.literal_eval(sys.argv[1]);b=ast.literal_eval(sys.argv[2])\n"
               "print(sorted(set(a) | {n + '_2' if n in a else n for n in b}))",
               first, second});
  EXPECT_EQ(QpdfJson(out, "acroform", names), expected);
  // Each file's values stay with its own fields.
  const std::string secondValues = QpdfJson(Corpus("field-types.pdf"), "acroform", values);
  const std::string joinedValues = QpdfJson(out, "acroform", values);
  EXPECT_EQ(RunTool({"python3", "-c",
                     "import ast,sys\na=ast.literal_eval(sys.argv[1]);b=ast.literal_eval(sys.argv[2])\n"
                     "print(all((n + '_2', v) in b for n, v in a))",
                     secondValues, joinedValues}),
            "True\n");
}

TEST_F(PageCopyTest, OutlinesAppendAfterTheOldOnes) {
  TPdfDocument target;
  target.NewDocument();
  CopyPages(OpenSource("fields-two-pages.pdf"), {0, 1}, target);
  TPdfDocument& outlines = OpenSource("outlines-with-actions.pdf");
  std::vector<int32_t> all(30);
  for (int32_t i = 0; i < 30; ++i)
    all[size_t(i)] = i;
  CopyPages(OpenSource("page-labels-and-outlines.pdf"), all, target);
  CopyPages(outlines, all, target);
  const fs::path out = scratch_ / "two-outlines.pdf";
  target.SaveToFile(out.string(), {});
  RunTool({"qpdf", "--check", out.string()});
  // The first file's bookmarks come first; those written with GoTo actions follow, every one leading
  // to its page of the result (pages 33 to 62).
  const std::string titles = QpdfJson(out, "outlines", "print([o['title'][:6] for o in d['outlines']])");
  EXPECT_EQ(titles.rfind("['Isís 1", 0), 0u) << titles;
  const char* pagesOfItems = R"(
def items(l):
    return [o for x in l for o in [x] + items(x['kids'])]
print(sorted(o['destpageposfrom1'] for o in items(d['outlines']) if o['destpageposfrom1']))
)";
  const std::string sourcePages = QpdfJson(Corpus("outlines-with-actions.pdf"), "outlines", pagesOfItems);
  const std::string joinedPages = QpdfJson(out, "outlines", pagesOfItems);
  EXPECT_NE(sourcePages, "[]\n");
  // Every source item's page, moved by the 32 pages before it, is among the joined file's.
  const std::string check =
      RunTool({"python3", "-c",
               "import ast,sys\na=ast.literal_eval(sys.argv[1]);b=ast.literal_eval(sys.argv[2])\n"
               "print(all(p + 32 in b for p in a), len(b) - len(a))",
               sourcePages, joinedPages});
  // The 11 bookmarks of the first outline file lead to pages of the result as well.
  EXPECT_EQ(check, "True 11\n");
}

// Files made by the tests themselves: only the independent tools are needed.
class PageCopyFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"qpdf", "pdfinfo", "python3"})
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  }
  // The PDF of the objects written to the scratch folder and opened.
  TPdfDocument& OpenBuilt(const std::string& name,
                          const std::vector<std::pair<int32_t, std::string>>& objects,
                          const std::string& trailer = "/Root 1 0 R") {
    const fs::path file = scratch_ / name;
    WriteBytes(file, BuildPdfFromObjects(objects, trailer));
    sources_.push_back(std::make_unique<TPdfDocument>());
    TPdfDocument& document = *sources_.back();
    EXPECT_TRUE(document.OpenDocument(file.string(), true)) << name << " " << document.LastError();
    return document;
  }
  // Joins every page of the source into a new file; its path.
  fs::path JoinAll(TPdfDocument& source, const std::string& name, std::vector<int32_t> pages = {}) {
    if (pages.empty())
      for (int32_t i = 0; i < source.PageCount(); ++i)
        pages.push_back(i);
    TPdfDocument target;
    target.NewDocument();
    CopyPages(source, pages, target);
    const fs::path out = scratch_ / name;
    target.SaveToFile(out.string(), {});
    RunTool({"qpdf", "--check", out.string()});
    return out;
  }

  TScratchDir scratch_;
  std::vector<std::unique_ptr<TPdfDocument>> sources_;
};

// How many page objects the file's page tree lists, and how many different ones.
const char* kDistinctPages = "p = [x['object'] for x in d['pages']]\nprint(len(p), len(set(p)))";

// A page that /Kids names again, directly and through a node passing down other values, is joined at
// every place, each time with the size and rotation of its place; no output page is shared.
TEST_F(PageCopyFixtureTest, PagesNamedTwiceAreJoinedAtEveryPlace) {
  TPdfDocument& source = OpenBuilt(
      "twice.pdf", {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                    {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 3 /MediaBox [0 0 300 400] >>"},
                    {3, "<< /Type /Page /Parent 2 0 R >>"},
                    {4,
                     "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 250] "
                     "/Rotate 90 >>"}});
  ASSERT_EQ(source.PageCount(), 3);
  EXPECT_TRUE(source.IsRepaired());
  const fs::path out = JoinAll(source, "twice-joined.pdf");
  EXPECT_EQ(RunTool({"qpdf", "--show-npages", out.string()}), "3\n");
  EXPECT_EQ(QpdfJson(out, "pages", kDistinctPages), "3 3\n");
  EXPECT_EQ(PageGeometry(out, 1, 3),
            (std::vector<std::string>{"size 300 x 400 pts", "rot 0", "size 200 x 250 pts", "rot 90",
                                      "size 300 x 400 pts", "rot 0"}));
  // The source document saved by itself shows the same, without a page object listed twice.
  const fs::path saved = scratch_ / "twice-saved.pdf";
  source.SaveToFile(saved.string(), {});
  RunTool({"qpdf", "--check", saved.string()});
  EXPECT_EQ(QpdfJson(saved, "pages", kDistinctPages), "3 3\n");
  EXPECT_EQ(PageGeometry(saved, 1, 3), PageGeometry(out, 1, 3));
}

// A file whose catalog leads to no page: the page objects of the file, in file order, are joined.
TEST_F(PageCopyFixtureTest, PagesOfAFileWithoutUsableTreeAreJoined) {
  for (const std::string& catalog :
       {std::string("<< /Type /Catalog >>"), std::string("<< /Type /Catalog /Pages 9 0 R >>")}) {
    SCOPED_TRACE(catalog);
    TPdfDocument& source = OpenBuilt("loose.pdf", {{1, catalog},
                                                   {3, "<< /Type /Page /MediaBox [0 0 100 200] >>"},
                                                   {2, "<< /Type /Page /MediaBox [0 0 300 400] >>"}});
    ASSERT_TRUE(source.IsOpen());
    ASSERT_EQ(source.PageCount(), 2);
    EXPECT_TRUE(source.IsRepaired());
    const fs::path out = JoinAll(source, "loose-joined.pdf");
    EXPECT_EQ(RunTool({"qpdf", "--show-npages", out.string()}), "2\n");
    EXPECT_EQ(PageGeometry(out, 1, 2),
              (std::vector<std::string>{"size 100 x 200 pts", "rot 0", "size 300 x 400 pts", "rot 0"}));
  }
}

// Three forms joined: a clashing name takes the first number free in both forms, a name the input
// itself uses is left alone, fields keep their own form's default appearance, and its fonts and
// signature flags join the joined form.
TEST_F(PageCopyFixtureTest, FieldsOfLaterFormsAreRenamedWhereTheirNamesAreTaken) {
  const auto form = [&](const std::string& name, const std::string& formEntries,
                        const std::vector<std::string>& fields) {
    std::vector<std::pair<int32_t, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" +
                std::string(fields.size() > 1 ? "5 0 R 7 0 R" : "5 0 R") + "] " + formEntries + " >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" +
                std::string(fields.size() > 1 ? "5 0 R 7 0 R" : "5 0 R") + "] >>"},
        {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}};
    for (size_t i = 0; i < fields.size(); ++i)
      objects.push_back({int32_t(5 + 2 * i), "<< /Type /Annot /Subtype /Widget /FT /Tx /P 3 0 R /Rect [10 " +
                                                 IntToStr(int64_t(10 + 40 * i)) + " 100 " +
                                                 IntToStr(int64_t(40 + 40 * i)) + "] " + fields[i] + " >>"});
    return &OpenBuilt(name, objects);
  };
  TPdfDocument* sources[] = {
      form("a.pdf", "/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 6 0 R >> >>", {"/T (name) /V (a)"}),
      form("b.pdf", "/DA (/Cour 9 Tf 0 g) /DR << /Font << /Cour 6 0 R >> >> /SigFlags 1",
           {"/T (name) /V (b)", "/T (name_2) /V (b2) /DA (/Helv 12 Tf 0 g)"}),
      form("c.pdf", "/DA (/Helv 0 Tf 0 g)", {"/T (name) /V (c)"})};
  TPdfDocument target;
  target.NewDocument();
  for (TPdfDocument* source : sources)
    CopyPages(*source, {0}, target);
  const fs::path out = scratch_ / "three-forms.pdf";
  target.SaveToFile(out.string(), {});
  RunTool({"qpdf", "--check", out.string()});
  EXPECT_EQ(
      QpdfJson(out, "acroform", "print([(f['fullname'], f['value']) for f in d['acroform']['fields']])"),
      "[('name', 'u:a'), ('name_3', 'u:b'), ('name_2', 'u:b2'), ('name_4', 'u:c')]\n");
  TPdfDictionary* joined = nullptr;
  TPdfDictionary* resources = nullptr;
  TPdfDictionary* fonts = nullptr;
  ASSERT_TRUE(target.Catalog().LookupDictionary("AcroForm", joined));
  TPdfArray* fields = nullptr;
  ASSERT_TRUE(joined->LookupArray("Fields", fields));
  std::vector<std::string> appearances;
  for (int32_t i = 0; i < fields->Count(); ++i) {
    TPdfDictionary* field = nullptr;
    std::string appearance;
    const bool own = fields->GetDictionaryValue(i, field) && field->LookupString("DA", appearance);
    appearances.push_back(own ? appearance : "(form)");
  }
  EXPECT_EQ(appearances, (std::vector<std::string>{"(form)", "/Cour 9 Tf 0 g", "/Helv 12 Tf 0 g", "(form)"}));
  ASSERT_TRUE(joined->LookupDictionary("DR", resources) && resources->LookupDictionary("Font", fonts));
  EXPECT_TRUE(fonts->ContainsKey("Helv") && fonts->ContainsKey("Cour"));
  int32_t flags = 0;
  EXPECT_TRUE(joined->LookupInteger("SigFlags", flags));
  EXPECT_EQ(flags, 1);
}

// The first form asks readers to draw its fields, and one of its values no installed face can show:
// its fields are drawn when the second form joins, the joined form keeps asking, and the fields are
// not drawn again as further forms join (each join would redraw every field before it).
TEST_F(PageCopyFixtureTest, TheFirstFormsStaleFieldsAreDrawnOnce) {
  const auto form = [&](const std::string& name, const std::string& formEntries, const std::string& field) {
    return &OpenBuilt(
        name, {{1,
                "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R] /DA (/Helv 0 Tf 0 "
                "g) " +
                    formEntries + " >> >>"},
               {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
               {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R 7 0 R] >>"},
               {5, "<< /Type /Annot /Subtype /Widget /FT /Tx /P 3 0 R /Rect [10 10 100 40] " + field + " >>"},
               {7,
                "<< /Type /Annot /Subtype /Widget /FT /Tx /P 3 0 R /Rect [10 50 100 80] /T "
                "(unassigned) /V <FEFF0378> >>"}});
  };
  TPdfDocument* first = form("a.pdf", "/NeedAppearances true", "/T (name) /V (first)");
  TPdfDocument target;
  target.NewDocument();
  CopyPages(*first, {0}, target);
  const auto drawing = [&](int32_t fieldIndex) {
    TPdfDictionary* joined = nullptr;
    TPdfArray* fields = nullptr;
    TPdfDictionary* field = nullptr;
    TPdfDictionary* appearance = nullptr;
    TPdfStream* normal = nullptr;
    if (!target.Catalog().LookupDictionary("AcroForm", joined) || !joined->LookupArray("Fields", fields) ||
        !fields->GetDictionaryValue(fieldIndex, field) || !field->LookupDictionary("AP", appearance) ||
        !appearance->LookupStream("N", normal))
      return std::string("(none)");
    const std::vector<uint8_t>& bytes = normal->DecodedStream().Bytes();
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(drawing(0), "(none)");  // a file joined on its own is left to the reader
  CopyPages(*form("b.pdf", "", "/T (second) /V (b)"), {0}, target);
  EXPECT_NE(drawing(0).find("(first) Tj"), std::string::npos) << drawing(0);
  EXPECT_EQ(drawing(1), "(none)");
  // Changed after it was drawn: a later join that drew it again would show the change.
  TPdfDictionary* joined = nullptr;
  TPdfArray* fields = nullptr;
  TPdfDictionary* field = nullptr;
  ASSERT_TRUE(target.Catalog().LookupDictionary("AcroForm", joined) &&
              joined->LookupArray("Fields", fields) && fields->GetDictionaryValue(0, field));
  field->AddString("V", "changed");
  CopyPages(*form("c.pdf", "", "/T (third) /V (c)"), {0}, target);
  EXPECT_NE(drawing(0).find("(first) Tj"), std::string::npos) << drawing(0);
  bool asks = false;
  EXPECT_TRUE(joined->LookupBoolean("NeedAppearances", asks) && asks);
}

// Bookmarks written with GoTo actions and named destinations (the /Names tree and the catalog's
// /Dests) lead to the copied pages; a bookmark whose page was not taken keeps its place, without a
// destination, for the bookmarks below it, and one with nothing below it is left out. A bookmark whose
// name leads to no page stays as the title it is in the source.
TEST_F(PageCopyFixtureTest, BookmarksWithActionsAndNamesFollowTheirPages) {
  const auto page = [](int height) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 " + IntToStr(height) + "] >>";
  };
  TPdfDocument& source = OpenBuilt(
      "named.pdf",
      {{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /Dests 30 0 R /Names << /Dests 31 0 R >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
       {3, page(100)},
       {4, page(200)},
       {5, page(300)},
       {10, "<< /Type /Outlines /First 11 0 R /Last 16 0 R /Count 6 >>"},
       {11, "<< /Title (Action) /Parent 10 0 R /Next 12 0 R /A << /S /GoTo /D [3 0 R /Fit] >> >>"},
       {12,
        "<< /Title (Named) /Parent 10 0 R /Prev 11 0 R /Next 14 0 R /First 13 0 R /Last 13 0 R /Count 1 "
        "/Dest (chapter two) >>"},
       {13, "<< /Title (Old name) /Parent 12 0 R /Dest /old >>"},
       {14,
        "<< /Title (Page two) /Parent 10 0 R /Prev 12 0 R /Next 15 0 R /A << /S /GoTo /D (chapter two) >> "
        ">>"},
       // A name that leads to itself leads nowhere.
       {15, "<< /Title (Loop) /Parent 10 0 R /Prev 14 0 R /Next 16 0 R /Dest (loop) >>"},
       // Some writers give the page by its number.
       {16, "<< /Title (By number) /Parent 10 0 R /Prev 15 0 R /Dest [2 /Fit] >>"},
       {30, "<< /old << /D [5 0 R /XYZ 0 300 0] >> >>"},
       {31, "<< /Names [(chapter two) 32 0 R (loop) 33 0 R] >>"},
       {32, "[4 0 R /FitH 150]"},
       {33, "<< /D (loop) >>"}});
  ASSERT_EQ(source.PageCount(), 3);
  const char* tree = R"(
def show(l):
    return [(o['title'], o['destpageposfrom1'], show(o['kids'])) for o in l]
print(show(d['outlines']))
)";
  EXPECT_EQ(
      QpdfJson(JoinAll(source, "all.pdf"), "outlines", tree),
      "[('Action', 1, []), ('Named', 2, [('Old name', 3, [])]), ('Page two', 2, []), ('Loop', None, []), "
      "('By number', 3, [])]\n");
  EXPECT_EQ(
      QpdfJson(JoinAll(source, "first-last.pdf", {0, 2}), "outlines", tree),
      "[('Action', 1, []), ('Named', None, [('Old name', 2, [])]), ('Loop', None, []), ('By number', 2, "
      "[])]\n");
  // The destinations are explicit ones on the copied pages, with their view kept.
  const std::string views = QpdfJson(JoinAll(source, "views.pdf"), "qpdf",
                                     "o = d['qpdf'][1]\nprint(sorted(str(v['value']['/Dest'][1:]) for v in "
                                     "o.values() if isinstance(v.get('value'), "
                                     "dict) and '/Dest' in v['value']))");
  EXPECT_EQ(
      views,
      "[\"['/Fit']\", \"['/Fit']\", \"['/FitH', 150]\", \"['/FitH', 150]\", \"['/XYZ', 0, 300, 0]\"]\n");
}

// A copied page keeps its boxes as they are: small pages their size, damaged boxes their damage (shown
// at the default size by readers, as in the source).
TEST_F(PageCopyFixtureTest, CopiedPagesKeepTheirBoxes) {
  TPdfDocument& source = OpenBuilt(
      "boxes.pdf", {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                    {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>"},
                    {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
                    {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /TrimBox [0 0 0.5 0.5] >>"},
                    {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] >>"},
                    {6, "<< /Type /Page /Parent 2 0 R /MediaBox 8 0 R /CropBox [0 0 0 0] >>"},
                    {7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20000 9 0 R] >>"},
                    {8, "[0 0 595.5 842]"},
                    {9, "300"}});
  ASSERT_EQ(source.PageCount(), 5);
  const fs::path out = JoinAll(source, "boxes-joined.pdf");
  const char* boxes = R"(
o = d['qpdf'][1]
def res(v):
    return o['obj:' + v]['value'] if isinstance(v, str) and v.endswith(' R') else v
for p in d['pages']:
    page = o['obj:' + p['object']]['value']
    print([(k, [res(x) for x in res(page[k])]) for k in ('/MediaBox', '/CropBox', '/TrimBox') if k in page])
)";
  const std::string copied = QpdfJson(out, "qpdf", boxes, "pages");
  EXPECT_EQ(copied, QpdfJson(scratch_ / "boxes.pdf", "qpdf", boxes, "pages"));
  EXPECT_EQ(copied.substr(0, copied.find('\n')), "[('/MediaBox', [0, 0, 10, 10])]");
  EXPECT_EQ(PageGeometry(out, 1, 5), PageGeometry(scratch_ / "boxes.pdf", 1, 5));
}

}  // namespace

// A copied page keeps what it says of itself (transparency group, user unit, private data) and the
// numbers of what it uses as they were written; links into the source's structure tree and article
// threads stay behind.
TEST_F(PageCopyFixtureTest, CopiedPagesKeepTheirOwnEntriesAndNumbers) {
  TPdfDocument& source = OpenBuilt(
      "entries.pdf",
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceRGB /I "
        "true >> "
        "/UserUnit 2 /PieceInfo << /Kv << /Private 1 >> >> /StructParents 4 /B [5 0 R] "
        "/Resources << /Pattern << /P1 << /PatternType 2 /Matrix [0.0000125 0 0 0.0000125 0.333333333 0] "
        "/Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> >> >> >>"},
       {5, "<< /T 6 0 R /P 3 0 R >>"},
       {6, "<< /F 5 0 R >>"}});
  ASSERT_EQ(source.PageCount(), 1);
  const fs::path out = JoinAll(source, "entries-joined.pdf");
  const char* page = R"(
o = d['qpdf'][1]
def res(v):
    return o['obj:' + v]['value'] if isinstance(v, str) and v.endswith(' R') else v
p = o['obj:' + d['pages'][0]['object']]['value']
print(sorted(k for k in p if k not in ('/Type', '/Parent', '/MediaBox', '/Resources', '/Rotate', '/Contents')))
print(res(p['/Group']), p['/UserUnit'], res(p['/PieceInfo']))
print(res(res(res(p['/Resources'])['/Pattern'])['/P1'])['/Matrix'])
)";
  EXPECT_EQ(QpdfJson(out, "qpdf", page, "pages"),
            "['/Group', '/PieceInfo', '/UserUnit']\n"
            "{'/CS': '/DeviceRGB', '/I': True, '/S': '/Transparency'} 2 {'/Kv': {'/Private': 1}}\n"
            "[1.25e-05, 0, 0, 1.25e-05, 0.333333333, 0]\n");
}

// ---- Structures a crafted file may give: every walk ends, and its work grows with what the file holds,
// not with the paths through it ----

namespace {

// The document of the objects (object 1 the catalog), written to the folder and opened.
std::unique_ptr<TPdfDocument> OpenObjects(const TScratchDir& scratch,
                                          const std::vector<std::pair<int32_t, std::string>>& objects) {
  const fs::path file = scratch / "crafted.pdf";
  WriteBytes(file, BuildPdfFromObjects(objects));
  auto document = std::make_unique<TPdfDocument>();
  EXPECT_TRUE(document->OpenDocument(file.string(), true)) << document->LastError();
  return document;
}

// The items of the outline's top level, in /Next order (each once).
int32_t TopLevelItems(TPdfDocument& document) {
  TPdfDictionary* outlines = nullptr;
  TPdfDictionary* item = nullptr;
  if (!document.Catalog().LookupDictionary("Outlines", outlines) ||
      !outlines->LookupDictionary("First", item))
    return 0;
  std::set<const TPdfDictionary*> seen;
  while (item && seen.insert(item).second) {
    TPdfDictionary* next = nullptr;
    item = item->LookupDictionary("Next", next) ? next : nullptr;
  }
  return int32_t(seen.size());
}

}  // namespace

// Outline items whose /Next leads to themselves or back to the first, a field whose /Kids names itself
// twice and sixty levels of fields that each name the next twice (2^60 paths through 61 fields): each
// item and field is walked once.
TEST(PageCopyBounds, OutlineAndFieldLoopsEnd) {
  struct TCase {
    const char* Name;
    std::string Item5Next;  // the /Next of the first item
    std::string Item8;      // a second item, when there is one
    int32_t Items;
  };
  for (const TCase& c :
       std::vector<TCase>{{"an item followed by itself", "5 0 R", "", 1},
                          {"a chain back to its first item", "8 0 R",
                           "<< /Title (b) /Parent 4 0 R /Dest [3 0 R /Fit] /Next 5 0 R >>", 2}}) {
    SCOPED_TRACE(c.Name);
    std::vector<std::pair<int32_t, std::string>> objects = {
        {1,
         "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R /AcroForm << /Fields [6 0 R 7 0 R 100 0 R] >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [6 0 R 160 0 R] >>"},
        {4, "<< /Type /Outlines /First 5 0 R /Last 5 0 R >>"},
        {5, "<< /Title (a) /Parent 4 0 R /Dest [3 0 R /Fit] /Next " + c.Item5Next + " >>"},
        {6, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 10 10] /P 3 0 R >>"},
        {7, "<< /T (loop) /Kids [7 0 R 7 0 R] >>"}};
    if (!c.Item8.empty()) objects.push_back({8, c.Item8});
    for (int32_t level = 0; level < 60; ++level) {
      const std::string next = IntToStr(101 + level) + " 0 R";
      objects.push_back(
          {100 + level, "<< /T (l" + IntToStr(level) + ") /Kids [" + next + " " + next + "] >>"});
    }
    objects.push_back(
        {160, "<< /Type /Annot /Subtype /Widget /Parent 159 0 R /Rect [0 0 10 10] /P 3 0 R >>"});
    TScratchDir scratch;
    auto source = OpenObjects(scratch, objects);
    ASSERT_EQ(source->PageCount(), 1);
    TPdfDocument target;
    target.NewDocument();
    RunUnderHangGuard("the copy", [&] { CopyPages(*source, {0}, target); });
    EXPECT_EQ(TopLevelItems(target), c.Items);
    TPdfDictionary* form = nullptr;
    TPdfArray* fields = nullptr;
    ASSERT_TRUE(target.Catalog().LookupDictionary("AcroForm", form));
    ASSERT_TRUE(form->LookupArray("Fields", fields));
    EXPECT_EQ(fields->Count(), 3);
  }
}

// One page named 20,000 times in /Kids (each place a page of its own), every other one taken: every
// copy costs what it copies, not what the source holds, so the join stays linear in its pages.
TEST(PageCopyBounds, ManyCopiesOfOnePageStayLinear) {
  constexpr int32_t kPlaces = 20000;
  std::string kids;
  for (int32_t i = 0; i < kPlaces; ++i)
    kids += "3 0 R ";
  TScratchDir scratch;
  auto source = OpenObjects(
      scratch,
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + IntToStr(kPlaces) + " >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] /Contents 5 0 R >>"},
       {4, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /P 3 0 R >>"},
       {5, "<< /Length 5 >>\nstream\n0 0 m\nendstream"}});
  ASSERT_EQ(source->PageCount(), kPlaces);
  std::vector<int32_t> everyOther;
  for (int32_t i = 0; i < kPlaces; i += 2)
    everyOther.push_back(i);
  TPdfDocument target;
  target.NewDocument();
  {
    // Walking the source's pages for every copy, or what earlier copies made, counted their product.
    TWorkTally walked;
    CopyPages(*source, everyOther, target);
    EXPECT_LE(walked.Steps(), 20 * kPlaces);
  }
  ASSERT_EQ(target.PageCount(), kPlaces / 2);
  // The pages share the one annotation and the one content stream they all name.
  TPdfArray* first = nullptr;
  TPdfArray* last = nullptr;
  ASSERT_TRUE(target.Pages().Page(0)->LookupArray("Annots", first));
  ASSERT_TRUE(target.Pages().Page(kPlaces / 2 - 1)->LookupArray("Annots", last));
  EXPECT_EQ(first->Items(0)->ObjectID(), last->Items(0)->ObjectID());
}
