// What a split part and a join keep of the pages they take, read back with qpdf: links between the
// part's pages (also to later ones), outline entries and form fields of its pages, and page labels
// renumbered to the pages of the written file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A report of five pages labelled i, ii, 1, 2, 3. Page 1 links to pages 2, 3 and 4 (the last through a
// GoTo action) and to page 5; page 4 links back to page 1. Each page has an outline entry; pages 2 and 5
// each hold a text field.
std::string LinkedReportPdf() {
  auto page = [](int32_t number, const std::string& annots) {
    return std::pair<int32_t, std::string>{
        2 + number, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + annots + "] >>"};
  };
  auto link = [](int32_t number, const std::string& to) {
    return std::pair<int32_t, std::string>{number,
                                           "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] " + to + " >>"};
  };
  auto field = [](int32_t number, const std::string& name, int32_t onPage) {
    return std::pair<int32_t, std::string>{number, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + name +
                                                       ") /Rect [0 0 50 20] /P " + IntToStr(2 + onPage) +
                                                       " 0 R >>"};
  };
  std::vector<std::pair<int32_t, std::string>> objects{
      {1,
       "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> 2 << /S /D >>] >> /Outlines 20 0 "
       "R "
       "/AcroForm << /Fields [30 0 R 31 0 R] /CO [31 0 R 30 0 R] >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>"},
      page(1, "10 0 R 11 0 R 12 0 R 13 0 R"),
      page(2, "30 0 R"),
      page(3, ""),
      page(4, "14 0 R"),
      page(5, "31 0 R"),
      link(10, "/Dest [4 0 R /Fit]"),
      link(11, "/Dest [5 0 R /XYZ 0 200 0]"),
      link(12, "/A << /S /GoTo /D [6 0 R /Fit] >>"),
      link(13, "/Dest [7 0 R /Fit]"),
      link(14, "/Dest [3 0 R /Fit]"),
      {20, "<< /Type /Outlines /First 21 0 R /Last 25 0 R /Count 5 >>"},
      field(30, "f2", 2),
      field(31, "f5", 5),
  };
  for (int32_t i = 1; i <= 5; ++i) {
    std::string item =
        "<< /Title (P" + IntToStr(i) + ") /Parent 20 0 R /Dest [" + IntToStr(2 + i) + " 0 R /Fit]";
    if (i > 1) item += " /Prev " + IntToStr(19 + i) + " 0 R";
    if (i < 5) item += " /Next " + IntToStr(21 + i) + " 0 R";
    objects.push_back({20 + i, item + " >>"});
  }
  return BuildPdfFromObjects(objects);
}

// qpdf's view of a file, one line each: the page labels as a reader shows them, the links as
// "page>target", the outline entries as "title@page" and the form's fields as "name@page" (pages from 1).
std::string Carried(const fs::path& file) {
  const std::string script = R"(
import json, subprocess, sys
r = subprocess.run(['qpdf', '--json', '--json-key=pages', '--json-key=outlines', '--json-key=acroform',
                    '--json-key=pagelabels', '--json-key=qpdf', sys.argv[1]], capture_output=True)
assert r.returncode in (0, 3), r.stderr
d = json.loads(r.stdout)
objs = d['qpdf'][1]
def get(v):
    while isinstance(v, str) and v.endswith(' R'): v = objs['obj:' + v]['value']
    return v
pages = [p['object'] for p in d['pages']]
def roman(n):
    out = ''
    for v, s in ((1000,'m'),(900,'cm'),(500,'d'),(400,'cd'),(100,'c'),(90,'xc'),(50,'l'),(40,'xl'),(10,'x'),(9,'ix'),(5,'v'),(4,'iv'),(1,'i')):
        while n >= v: out += s; n -= v
    return out
labels = []
ranges = d.get('pagelabels', [])
for n in range(len(pages)):
    found = [r for r in ranges if r['index'] <= n]
    if not found: labels.append(str(n + 1)); continue
    r = found[-1]; l = r['label']; number = l.get('/St', 1) + n - r['index']; style = l.get('/S', '')
    text = {'/D': str(number), '/r': roman(number), '/R': roman(number).upper()}.get(style, '')
    labels.append(l.get('/P', '').removeprefix('u:') + text)
links = []
for n, p in enumerate(pages):
    for a in get(get(objs['obj:' + p]['value']).get('/Annots', [])):
        a = get(a)
        if a.get('/Subtype') != '/Link': continue
        dest = a.get('/Dest') or get(a.get('/A', {})).get('/D')
        dest = get(dest)
        links.append('%d>%s' % (n + 1, pages.index(dest[0]) + 1 if dest and dest[0] in pages else '?'))
def outline(items):
    return [i['title'].removeprefix('u:') + '@' + str(i['destpageposfrom1']) for i in items] + \
           sum((outline(i['kids']) for i in items), [])
fields = ['%s@%s' % (f['fullname'].removeprefix('u:'), f['pageposfrom1']) for f in d['acroform']['fields']]
print('labels', ','.join(labels))
print('links', ','.join(links))
print('outline', ','.join(outline(d['outlines'])))
print('fields', ','.join(fields))
)";
  std::string out;
  if (RunProgram({"python3", "-c", script, file.string()}, &out) != 0) return "qpdf failed: " + out;
  return out;
}

class SandrelCarryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_PROGRAMS("qpdf", "python3");
    WriteBytes(dir / "report.pdf", LinkedReportPdf());
  }
  TScratchDir dir;
};

// Each part has its own pages' links (a link to a page left in the other part is dropped, not left
// dangling), outline entries, fields and labels; the parts are what a reader expects of them.
TEST_F(SandrelCarryTest, APartKeepsWhatBelongsToItsPages) {
  TSandrel engine;
  ASSERT_TRUE(engine.SplitAtPage((dir / "report.pdf").string(), dir.Path().string(), 4));
  EXPECT_EQ(Carried(dir / "report1-4.pdf"),
            "labels i,ii,1,2\nlinks 1>2,1>3,1>4,4>1\noutline P1@1,P2@2,P3@3,P4@4\nfields f2@2\n");
  EXPECT_EQ(Carried(dir / "report5-5.pdf"), "labels 3\nlinks \noutline P5@1\nfields f5@1\n");
  // The odd pages: page 1's link to page 3 and 5 stay, those to the even pages go.
  ASSERT_TRUE(engine.SplitEvenOdd((dir / "report.pdf").string(), dir.Path().string()));
  EXPECT_EQ(Carried(dir / "report-odd.pdf"),
            "labels i,1,3\nlinks 1>2,1>3\noutline P1@1,P3@2,P5@3\nfields f5@3\n");
  for (const char* part : {"report1-4.pdf", "report5-5.pdf", "report-odd.pdf", "report-even.pdf"}) {
    std::string check;
    EXPECT_EQ(RunProgram({"qpdf", "--check", (dir / part).string()}, &check), 0) << part << "\n" << check;
  }
  // Page 4's link leads to page 1, which this part does not hold.
  EXPECT_EQ(Carried(dir / "report-even.pdf"), "labels ii,2\nlinks \noutline P2@1,P4@2\nfields f2@1\n");
  // The calculation order lists the part's own fields only.
  const char* order = "print([get(get(f)['/T']) for f in get(get(root['/AcroForm']).get('/CO', []))])\n";
  EXPECT_EQ(QpdfJsonScript(dir / "report1-4.pdf", order), "['u:f2']\n");
  EXPECT_EQ(QpdfJsonScript(dir / "report5-5.pdf", order), "['u:f5']\n");
}

// A burst of a long book with many bookmarks: each part visits its own entries and those above them,
// not the whole outline again (2,000 parts times 20,000 entries), and still gets them.
TEST_F(SandrelCarryTest, ABurstVisitsEachOutlineEntryForItsPageOnly) {
  constexpr int32_t kPages = 2000;
  constexpr int32_t kPerPage = 10;  // a chapter entry and nine below it
  // Objects: pages 3.., chapters from 10,000, their entries from 20,000, the outline's root 9,999.
  std::vector<std::pair<int32_t, std::string>> objects{
      {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 9999 0 R >>"}};
  std::string kids;
  const auto chapter = [](int32_t page) { return 10000 + page; };
  const auto entry = [](int32_t page, int32_t k) { return 20000 + page * kPerPage + k; };
  const auto ref = [](int32_t number) { return IntToStr(number) + " 0 R"; };
  for (int32_t p = 0; p < kPages; ++p) {
    kids += ref(3 + p) + " ";
    objects.push_back({3 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
    const std::string dest = " /Dest [" + ref(3 + p) + " /Fit]";
    std::string item = "<< /Title (C" + IntToStr(p + 1) + ") /Parent 9999 0 R" + dest + " /First " +
                       ref(entry(p, 1)) + " /Last " + ref(entry(p, kPerPage - 1));
    if (p > 0) item += " /Prev " + ref(chapter(p - 1));
    if (p + 1 < kPages) item += " /Next " + ref(chapter(p + 1));
    objects.push_back({chapter(p), item + " >>"});
    for (int32_t k = 1; k < kPerPage; ++k) {
      std::string sub =
          "<< /Title (C" + IntToStr(p + 1) + "." + IntToStr(k) + ") /Parent " + ref(chapter(p)) + dest;
      if (k > 1) sub += " /Prev " + ref(entry(p, k - 1));
      if (k + 1 < kPerPage) sub += " /Next " + ref(entry(p, k + 1));
      objects.push_back({entry(p, k), sub + " >>"});
    }
  }
  objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + IntToStr(kPages) + " >>"});
  objects.push_back(
      {9999, "<< /Type /Outlines /First " + ref(chapter(0)) + " /Last " + ref(chapter(kPages - 1)) + " >>"});
  WriteBytes(dir / "book.pdf", BuildPdfFromObjects(objects));

  TSandrel engine;
  std::vector<std::string> warnings;
  engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  ASSERT_TRUE(engine.SplitBurst((dir / "book.pdf").string(), dir.Path().string()));
  ASSERT_EQ(engine.OutputFiles().size(), size_t(kPages));
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  // Each part: the root, its chapter and the nine below it; a walk of the whole outline per part would
  // count 40 million.
  EXPECT_LE(engine.CarryVisits(), int64_t(kPages) * (kPerPage + 1));
  for (const int32_t page : {1, 1000, kPages}) {
    std::string outline = "outline C" + IntToStr(page) + "@1";
    for (int32_t k = 1; k < kPerPage; ++k)
      outline += ",C" + IntToStr(page) + "." + IntToStr(k) + "@1";
    const std::string carried = Carried(dir / ("book" + IntToStr(page) + ".pdf"));
    EXPECT_NE(carried.find(outline + "\n"), std::string::npos) << carried;
  }
}

// A join keeps each input's labels, renumbered to its place; pages of an input without labels are
// numbered by their place in the joined file. Without any labelled input the file gets none.
TEST_F(SandrelCarryTest, AJoinKeepsEachInputsPageLabels) {
  WriteBytes(dir / "plain.pdf", BuildPagesPdf(2));
  TDocumentList list;
  list.Add((dir / "report.pdf").string());
  list.Add((dir / "plain.pdf").string());
  list.Add((dir / "report.pdf").string(), "2-3", 0, true);
  TSandrel engine;
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "joined.pdf").string(), true));
  const std::string joined = Carried(dir / "joined.pdf");
  EXPECT_EQ(joined.substr(0, joined.find('\n')), "labels i,ii,1,2,3,6,7,ii,1");

  TDocumentList plain;
  plain.Add((dir / "plain.pdf").string());
  plain.Add((dir / "plain.pdf").string());
  TSandrel second;
  ASSERT_TRUE(second.MergeFiles(plain, (dir / "plain-joined.pdf").string(), true));
  std::string labels;
  RunProgram({"qpdf", "--json", "--json-key=pagelabels", (dir / "plain-joined.pdf").string()}, &labels);
  EXPECT_NE(labels.find("\"pagelabels\": []"), std::string::npos) << labels;
}

// Titles in each encoding a text string may have read the same after a join and in the parts of a split,
// and a title of the join's own holding a no-break space is not written as the byte that stands for the
// euro sign.
TEST_F(SandrelCarryTest, TitlesReadTheSameThroughAJoinAndASplit) {
  WriteBytes(dir / "titles.pdf", BuildTitlesInEveryEncodingPdf());
  WriteBytes(dir / "plain.pdf", BuildPagesPdf(1));
  TDocumentList list;
  list.Add((dir / "plain.pdf").string());
  list.Add((dir / "titles.pdf").string());
  TSandrel engine;
  engine.Document().Info().SetTitle("a\u00A0b");
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "joined.pdf").string(), true));
  EXPECT_EQ(QpdfJsonScript(dir / "joined.pdf", kPrintOutlineAndInfoTitles, {"outlines"}),
            std::string(kTitlesInEveryEncodingRead) + "\n'a\\xa0b'\n");

  ASSERT_TRUE(engine.SplitBurst((dir / "titles.pdf").string(), dir.Path().string()));
  const auto outline = [&](const char* part) {
    const std::string read = QpdfJsonScript(dir / part, kPrintOutlineAndInfoTitles, {"outlines"});
    return read.substr(0, read.find('\n'));
  };
  EXPECT_EQ(outline("titles1.pdf"), R"(['\u2022\u2020\u2014\u2026\ufb01\ufb02\u20ac', 'Gr\xfc\xdfe'])");
  EXPECT_EQ(outline("titles2.pdf"), R"(['a\xa0b', 'x\u20ac', 'OK'])");
}

}  // namespace
