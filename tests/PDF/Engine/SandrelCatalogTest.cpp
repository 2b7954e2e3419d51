// What a join carries besides the pages: layers (optional content), attachments, links by named
// destination, attachments under a crypt filter of their own, and the bounds on damaged page trees; and
// what the parts of a split carry of their source, or name once for it.
// Checked with pdftoppm (what each page shows), pdfdetach (the attachments) and qpdf (structure).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "Libraries/PDF/Security/SecurityHandler.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "Platform/GnuGetText.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"

namespace fs = std::filesystem;

// Everything here is in a namespace of its own: the test program is built as one unit with others.
namespace sandrel_catalog_test {

std::string Stream(const std::string& data, const std::string& entries = "") {
  return "<< " + entries + " /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" + data +
         "\nendstream";
}

// One page: a blue square always shown, a red one in the group Draft (hidden by /OFF) and a green one in
// Notes (shown).
std::string LayersPdf() {
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] "
        "/Order [5 0 R 6 0 R] >> >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Properties << /L1 5 0 R "
        "/L2 6 0 R >> >> /Contents 4 0 R >>"},
       {4, Stream("0 0 1 rg 10 10 50 50 re f /OC /L1 BDC 1 0 0 rg 100 100 80 80 re f EMC "
                  "/OC /L2 BDC 0 1 0 rg 10 100 50 50 re f EMC")},
       {5, "<< /Type /OCG /Name (Draft) >>"},
       {6, "<< /Type /OCG /Name (Notes) >>"}});
}

// Two pages under /BaseState /OFF: the group Shown is switched on, Hidden stays off. Page 1 draws in both
// groups, also through a form whose own /OC names Hidden; page 2 draws in Shown only.
std::string BaseStateOffPdf() {
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [7 0 R 8 0 R] /D << /BaseState /OFF "
        "/ON [8 0 R] >> >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
       {3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Properties << /H 7 0 R "
        "/S 8 0 R >> /XObject << /Fm 9 0 R >> >> /Contents 5 0 R >>"},
       {4,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Properties << /S 8 0 R >> >> "
        "/Contents 6 0 R >>"},
       {5,
        Stream("/OC /H BDC 1 0 0 rg 10 10 80 80 re f EMC /OC /S BDC 0 0 1 rg 100 100 80 80 re f EMC /Fm Do")},
       {6, Stream("/OC /S BDC 0 0 0 rg 50 50 100 100 re f EMC")},
       {7, "<< /Type /OCG /Name (Hidden) >>"},
       {8, "<< /Type /OCG /Name (Shown) >>"},
       {9, Stream("0 1 0 rg 100 10 80 80 re f",
                  "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /OC 7 0 R")}});
}

// Each page rendered at 20 dpi in gray, in page order.
std::vector<std::vector<uint8_t>> RenderEachPage(const fs::path& file, const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<std::vector<uint8_t>> pages;
  if (RunProgram({"pdftoppm", "-q", "-gray", "-r", "20", file.string(), (folder / "p").string()}) != 0)
    return pages;
  std::vector<fs::path> names;
  for (const auto& item : fs::directory_iterator(folder))
    names.push_back(item.path());
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names)
    pages.push_back(ReadBytes(name));
  return pages;
}

struct TJoinRun {
  bool Written = false;
  std::vector<std::string> Warnings;
};

void AskForPdfA1b(TSandrel& engine) {
  TPdfSaveOptions options = engine.SaveOptions();
  options.Include(soPDFA1BConform);
  engine.SetSaveOptions(options);
}

TJoinRun Join(const std::vector<std::pair<fs::path, std::string>>& inputs, const fs::path& out,
              bool pdfA = false, const std::string& password = "") {
  TSandrel engine;
  if (!password.empty()) engine.PasswordList().push_back(password);
  if (pdfA) AskForPdfA1b(engine);
  TJoinRun run;
  engine.OnWarning = [&](TObject*, const std::string& text) { run.Warnings.push_back(text); };
  TDocumentList list;
  for (const auto& [file, range] : inputs)
    list.Add(file.string(), range, 0, true);
  run.Written = engine.MergeFiles(list, out.string(), true);
  return run;
}

// qpdf's check passes and says nothing of loops or damage.
void ExpectCleanCheck(const fs::path& file) {
  std::string out;
  const int status = RunProgram({"sh", "-c", "qpdf --check \"$0\" 2>&1", file.string()}, &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

// Layers keep what they show and hide on every page of the join, also for an input whose base state is
// OFF and for the same file joined twice (whose copies share its groups); pdftoppm shows each page as it
// shows its source.
TEST(SandrelCatalogTest, HiddenLayersStayHiddenOnEveryPage) {
  KV_REQUIRE_PROGRAMS("pdftoppm", "qpdf");
  TScratchDir dir;
  WriteBytes(dir / "layers.pdf", LayersPdf());
  WriteBytes(dir / "base-off.pdf", BaseStateOffPdf());
  const fs::path out = dir / "out.pdf";
  ASSERT_TRUE(
      Join({{dir / "layers.pdf", ""}, {dir / "base-off.pdf", ""}, {dir / "layers.pdf", ""}}, out).Written);
  ExpectCleanCheck(out);

  std::vector<std::vector<uint8_t>> sources;
  for (const char* name : {"layers.pdf", "base-off.pdf", "layers.pdf"})
    for (auto& page :
         RenderEachPage(dir / name, dir / (std::string(name) + "-" + IntToStr(int64_t(sources.size())))))
      sources.push_back(std::move(page));
  const std::vector<std::vector<uint8_t>> joined = RenderEachPage(out, dir / "out");
  ASSERT_EQ(joined.size(), 4u);
  ASSERT_EQ(sources.size(), 4u);
  for (size_t i = 0; i < joined.size(); ++i)
    EXPECT_TRUE(joined[i] == sources[i]) << "page " << i + 1;
  // Every group of each input is there once, hidden ones in /OFF; the layer panel lists the groups of the
  // first file once, which both its copies share.
  EXPECT_EQ(QpdfJsonScript(out,
                           "oc=get(root['/OCProperties']); D=get(oc['/D'])\n"
                           "names=lambda l:sorted(get(get(g)['/Name'])[2:] for g in get(l))\n"
                           "print(names(oc['/OCGs']),names(D.get('/OFF',[])),len(get(D['/Order'])))\n"),
            "['Draft', 'Hidden', 'Notes', 'Shown'] ['Draft', 'Hidden'] 2\n");
}

// The parts of a split show and hide what their pages did.
TEST(SandrelCatalogTest, SplitPartsKeepTheirLayers) {
  KV_REQUIRE_PROGRAMS("pdftoppm");
  TScratchDir dir;
  WriteBytes(dir / "base-off.pdf", BaseStateOffPdf());
  TSandrel engine;
  ASSERT_TRUE(engine.SplitBurst((dir / "base-off.pdf").string(), dir.Path().string()));
  ASSERT_EQ(engine.OutputFiles().size(), 2u);
  const std::vector<std::vector<uint8_t>> sources = RenderEachPage(dir / "base-off.pdf", dir / "in");
  ASSERT_EQ(sources.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<std::vector<uint8_t>> part =
        RenderEachPage(engine.OutputFiles()[i], dir / ("part" + IntToStr(int64_t(i))));
    ASSERT_EQ(part.size(), 1u);
    EXPECT_TRUE(part[0] == sources[i]) << "part " << i + 1;
  }
}

// PDF/A-1 allows no optional content: a join whose layers hide something keeps them and gives up the claim,
// naming the page that would change; one whose layers hide nothing drops them and conforms.
TEST(SandrelCatalogTest, PdfAJoinKeepsHiddenLayersHiddenOrSaysWhy) {
  KV_REQUIRE_PROGRAMS("pdftoppm", "pdfinfo");
  TScratchDir dir;
  WriteBytes(dir / "base-off.pdf", BaseStateOffPdf());
  std::string shown = LayersPdf();
  shown.replace(shown.find("/OFF [5 0 R]"), 12, "/ON  [5 0 R]");
  WriteBytes(dir / "shown.pdf", shown);

  const TJoinRun hiding = Join({{dir / "base-off.pdf", ""}}, dir / "hiding.pdf", true);
  ASSERT_TRUE(hiding.Written);
  EXPECT_EQ(
      hiding.Warnings,
      std::vector<std::string>{"PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: "
                               "Dokument enthält optionalen Inhalt (Seite 1, aus \"base-off.pdf\")"});
  std::string meta;
  RunProgram({"pdfinfo", "-meta", (dir / "hiding.pdf").string()}, &meta);
  EXPECT_EQ(meta.find("pdfaid:part"), std::string::npos);
  EXPECT_TRUE(RenderEachPage(dir / "hiding.pdf", dir / "hiding") ==
              RenderEachPage(dir / "base-off.pdf", dir / "in"));

  const TJoinRun showing = Join({{dir / "shown.pdf", ""}}, dir / "showing.pdf", true);
  ASSERT_TRUE(showing.Written);
  EXPECT_EQ(showing.Warnings,
            std::vector<std::string>{"Für PDF/A-1b entfernt: Dokument enthält optionalen Inhalt"});
  RunProgram({"pdfinfo", "-meta", (dir / "showing.pdf").string()}, &meta);
  EXPECT_NE(meta.find("pdfaid:part"), std::string::npos);
  EXPECT_TRUE(RenderEachPage(dir / "showing.pdf", dir / "showing") ==
              RenderEachPage(dir / "shown.pdf", dir / "in2"));
}

// A page and two attachments in the /EmbeddedFiles tree, one of them in a kid node, keys "a" and "b".
std::string AttachmentsPdf() {
  return BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles 4 0 R >> >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                              {4, "<< /Kids [5 0 R] >>"},
                              {5, "<< /Limits [(a) (b)] /Names [(a) 6 0 R (b) 7 0 R] >>"},
                              {6, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 8 0 R >> >>"},
                              {7, "<< /Type /Filespec /F (b.txt) /EF << /F 9 0 R >> >>"},
                              {8, Stream("first file\n", "/Type /EmbeddedFile")},
                              {9, Stream("second file\n", "/Type /EmbeddedFile")}});
}

// pdfdetach's list: "N embedded files" and one name a line, sorted after the first line.
std::string DetachList(const fs::path& file) {
  std::string out;
  RunProgram({"sh", "-c", "pdfdetach -list \"$0\" 2>&1", file.string()}, &out);
  return out;
}

// Every input's attachments come along under keys of their own (two files of the same attachments, and
// the corpus file with three; the same file listed again brings its attachments once); a PDF/A-1 join
// names each one it leaves out.
TEST(SandrelCatalogTest, AttachmentsOfEveryInputAreCarriedOrNamed) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("pdfdetach", "qpdf");
  TScratchDir dir;
  WriteBytes(dir / "attached.pdf", AttachmentsPdf());
  WriteBytes(dir / "also-attached.pdf", AttachmentsPdf());
  const fs::path corpus = CorpusDir() / "pdf" / "add-attachments-1.pdf";
  const fs::path out = dir / "out.pdf";
  ASSERT_TRUE(Join({{dir / "attached.pdf", ""},
                    {dir / "also-attached.pdf", ""},
                    {corpus, ""},
                    {dir / "attached.pdf", ""}},
                   out)
                  .Written);
  ExpectCleanCheck(out);
  const std::string list = DetachList(out);
  EXPECT_EQ(list.substr(0, list.find('\n')), "7 embedded files") << list;
  // The corpus file's attachments keep their names.
  const std::string corpusList = DetachList(corpus);
  EXPECT_EQ(corpusList.substr(0, corpusList.find('\n')), "3 embedded files");
  for (size_t at = corpusList.find(": "); at != std::string::npos; at = corpusList.find(": ", at + 1))
    EXPECT_NE(list.find(corpusList.substr(at, corpusList.find('\n', at) - at)), std::string::npos) << list;
  // The keys are unique and sorted, and every file holds its data.
  EXPECT_EQ(QpdfJsonScript(out,
                           "t=get(get(root['/Names'])['/EmbeddedFiles']); n=get(t['/Names'])\n"
                           "keys=[get(n[i])[2:] for i in range(0,len(n),2)]\n"
                           "print(len(keys), len(set(keys)), keys==sorted(keys), [k for k in keys if not "
                           "k.startswith('auto')])\n"),
            "7 7 True ['a', 'a_2', 'b', 'b_2']\n");
  std::string data;
  RunProgram({"sh", "-c", "cd \"$0\" && pdfdetach -saveall \"$1\" && cat a.txt b.txt", dir.Path().string(),
              out.string()},
             &data);
  EXPECT_EQ(data, "first file\nsecond file\n");

  const TJoinRun pdfA = Join({{dir / "attached.pdf", ""}}, dir / "pdfa.pdf", true);
  ASSERT_TRUE(pdfA.Written);
  EXPECT_EQ(
      pdfA.Warnings,
      (std::vector<std::string>{
          "Für PDF/A-1b entfernt: Dokument enthält eingebettete Dateien: \"a.txt\" (aus \"attached.pdf\")",
          "Für PDF/A-1b entfernt: Dokument enthält eingebettete Dateien: \"b.txt\" (aus \"attached.pdf\")"}));
  EXPECT_EQ(DetachList(dir / "pdfa.pdf").substr(0, 1), "0");
}

// Three pages; page 1 has links by name: (chap2) through the /Names /Dests tree to page 2, /old through
// the catalog's /Dests to page 3, a GoTo action to (chap2), and a GoTo to (chap3), a name whose value is a
// dictionary holding /D (page 3).
std::string NamedLinksPdf() {
  const auto link = [](int32_t x, const std::string& target) {
    return "<< /Type /Annot /Subtype /Link /Rect [" + IntToStr(x) + " 10 " + IntToStr(x + 20) + " 30] " +
           target + " >>";
  };
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(chap2) [4 0 R /Fit] (chap3) << /D [5 0 "
        "R "
        "/XYZ 0 100 0] >>] >> >> /Dests << /old [5 0 R /Fit] >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [6 0 R 7 0 R 8 0 R 9 0 R] >>"},
       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
       {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
       {6, link(10, "/Dest (chap2)")},
       {7, link(40, "/Dest /old")},
       {8, link(70, "/A << /S /GoTo /D (chap2) >>")},
       {9, link(100, "/A 10 0 R")},
       {10, "<< /S /GoTo /D (chap3) >>"}});
}

// Per page with links, "page: targets" (1-based), where a target is found through the file's own
// destinations as a reader would (arrays, the /Dests tree and dictionary); "?" for one that leads nowhere.
std::string LinkTargets(const fs::path& file) {
  return QpdfJsonScript(file,
                        "names=get(get(root.get('/Names',{})).get('/Dests',{})).get('/Names',[])\n"
                        "tree={get(names[i]):names[i+1] for i in range(0,len(names)-1,2)}\n"
                        "old=get(root.get('/Dests',{}))\n"
                        "def where(d):\n"
                        "  for _ in range(5):\n"
                        "    d=get(d)\n"
                        "    if isinstance(d,list): return str(pageIndex.get(d[0],-1)+1)\n"
                        "    if isinstance(d,dict): d=d.get('/D'); continue\n"
                        "    if d is None: return '?'\n"
                        "    d=tree.get(d, old.get(d))\n"
                        "  return '?'\n"
                        "for i,p in enumerate(pages):\n"
                        "  t=[]\n"
                        "  for a in get(p.get('/Annots',[])):\n"
                        "    a=get(a)\n"
                        "    t.append(where(a['/Dest'] if '/Dest' in a else get(a.get('/A',{})).get('/D')))\n"
                        "  if t: print(str(i+1)+': '+' '.join(t))\n");
}

// Links whose destination is a name (in /Dest or a GoTo action) lead to the same page in the join, also
// when two inputs use the same names; a link to a page not taken is left out.
TEST(SandrelCatalogTest, LinksByNamedDestinationLeadToTheirPages) {
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  TScratchDir dir;
  WriteBytes(dir / "links.pdf", NamedLinksPdf());
  EXPECT_EQ(LinkTargets(dir / "links.pdf"), "1: 2 3 2 3\n");
  const fs::path out = dir / "out.pdf";
  ASSERT_TRUE(
      Join({{dir / "links.pdf", ""}, {dir / "links.pdf", ""}, {dir / "links.pdf", "1-2"}}, out).Written);
  ExpectCleanCheck(out);
  EXPECT_EQ(LinkTargets(out), "1: 2 3 2 3\n4: 5 6 5 6\n7: 8 8\n");
}

// Two pages with names of their own in a tree with a kid: (chap2), as the links file names a page, but on
// page 1; (end) on page 2; (intro) on page 1 at a place, through a dictionary's /D; and /appendix in the
// catalog's /Dests dictionary on page 1.
std::string OtherNamesPdf() {
  return BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R /Dests << /appendix [3 0 R /Fit] >> /Names << /Dests 5 0 R >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
       {5, "<< /Kids [6 0 R] >>"},
       {6,
        "<< /Limits [(chap2) (intro)] /Names [(chap2) [3 0 R /Fit] (end) [4 0 R /Fit] (intro) << /D [3 0 R "
        "/XYZ 0 100 0] >>] >>"}});
}

// Every input's named destinations reach the join's tree under their names, those of the catalog's /Dests
// dictionary too, each leading to its copied page (so that a reader opened at a name finds it). A name an
// earlier input holds and one whose page was not taken stay out, named in one warning for their input,
// which counts them and shows the first few (in English too); an input without names adds none.
TEST(SandrelCatalogTest, NamedDestinationsOfEveryInputAreCarriedOrNamed) {
  KV_REQUIRE_PROGRAMS("qpdf", "python3", "msgfmt");
  TScratchDir dir;
  WriteBytes(dir / "links.pdf", NamedLinksPdf());
  WriteBytes(dir / "other.pdf", OtherNamesPdf());
  WriteBytes(dir / "plain.pdf",
             BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}}));
  const fs::path out = dir / "out.pdf";
  const TJoinRun run =
      Join({{dir / "links.pdf", ""}, {dir / "other.pdf", "1"}, {dir / "plain.pdf", ""}}, out);
  ASSERT_TRUE(run.Written);
  const std::string other = (dir / "other.pdf").string();
  const std::string leftOut = "Nicht übernommen aus \"" + other +
                              "\": 2 benannte Ziele, deren Name schon vergeben oder deren Seite nicht "
                              "übernommen ist: \"chap2\", \"end\"";
  EXPECT_EQ(run.Warnings, std::vector<std::string>{leftOut});
  ExpectCleanCheck(out);
  EXPECT_EQ(QpdfJsonScript(out,
                           "def pairs(n):\n"
                           "  n=get(n); r=list(get(n.get('/Names',[])))\n"
                           "  for k in get(n.get('/Kids',[])): r+=pairs(k)\n"
                           "  return r\n"
                           "p=pairs(get(root['/Names'])['/Dests']); keys=[get(k)[2:] for k in p[0::2]]\n"
                           "print(keys==sorted(keys), '/Dests' in root)\n"
                           "print([(k,pageIndex[get(d)[0]]+1,get(d)[1:]) for k,d in zip(keys,p[1::2])])\n"),
            "True False\n"
            "[('appendix', 4, ['/Fit']), ('chap2', 2, ['/Fit']), ('chap3', 3, ['/XYZ', 0, 100, 0]), "
            "('intro', 4, ['/XYZ', 0, 100, 0]), ('old', 3, ['/Fit'])]\n");
  EXPECT_EQ(LinkTargets(out), "1: 2 3 2 3\n");

  ASSERT_TRUE(Join({{dir / "plain.pdf", ""}}, dir / "plain-out.pdf").Written);
  EXPECT_EQ(QpdfJsonScript(dir / "plain-out.pdf", "print('/Names' in root)\n"), "False\n");

  // Past the first few names the rest are counted; no names, no warning.
  EXPECT_EQ(DestinationsLeftOutText("x.pdf", {}), "");
  EXPECT_EQ(DestinationsLeftOutText("x.pdf", {"a", "b", "c", "d", "e", "f", "g"}),
            "Nicht übernommen aus \"x.pdf\": 7 benannte Ziele, deren Name schon vergeben oder deren Seite "
            "nicht übernommen ist: \"a\", \"b\", \"c\", \"d\", \"e\", …");
  ASSERT_EQ(RunProgram({"msgfmt", "-o", (dir / "Tallowin.en").string(),
                        (TestSourceDir().parent_path() / "apps/joiner/Language/Tallowin.en.po").string()}),
            0);
  ASSERT_TRUE(BindTextDomainFile(dir / "Tallowin.en", "en"));
  const std::string english = TranslateFilledText(leftOut);
  BindTextDomainFile({}, "de");
  EXPECT_EQ(english, "Not carried over from \"" + other +
                         "\": 2 named destinations whose name is taken already or whose page is not carried "
                         "over: \"chap2\", \"end\"");
}

// Two pages, each with the widget of a signed field: "First" is its own widget on page 1, "Second" has
// its widget on page 2 as a kid.
std::string TwoSignaturesPdf() {
  const std::string value = "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <00> >>";
  return BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] /SigFlags 3 >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>"},
       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [7 0 R] >>"},
       {5,
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (First) /V 8 0 R /Rect [10 10 90 40] /P 3 0 R /F 4 "
        ">>"},
       {6, "<< /FT /Sig /T (Second) /V 9 0 R /Kids [7 0 R] >>"},
       {7, "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /Rect [10 10 90 40] /P 4 0 R /F 4 >>"},
       {8, value},
       {9, value}});
}

// A join names the signatures whose fields it carries and only those: a field whose widget is on a page
// left out is not in the join, and nothing is said of it.
TEST(SandrelCatalogTest, SignaturesOfPagesLeftOutAreNotNamed) {
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  TScratchDir dir;
  const fs::path input = dir / "signed.pdf";
  WriteBytes(input, TwoSignaturesPdf());
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {"First", "Second"}}, {"1", {"First"}}, {"2", {"Second"}}};
  for (const auto& [range, fields] : cases) {
    SCOPED_TRACE(range);
    const fs::path out = dir / ("out" + std::string(range) + ".pdf");
    const TJoinRun run = Join({{input, range}}, out);
    ASSERT_TRUE(run.Written);
    std::vector<std::string> expected;
    std::string carried;
    for (const std::string& field : fields) {
      expected.push_back(FormatMessageText(kMergeSignatureRemoved, {field, input.string()}));
      carried += (carried.empty() ? "'" : ", '") + field + "'";
    }
    EXPECT_EQ(run.Warnings, expected);
    EXPECT_EQ(QpdfJsonScript(
                  out, "print([get(get(f)['/T'])[2:] for f in get(get(root['/AcroForm'])['/Fields'])])\n"),
              "[" + carried + "]\n");
  }
}

constexpr const char* kAttachmentText = "attachment text\n";

// A page with one attachment (a.txt) whose stream names its crypt filter itself (entries), in a file
// that opens without a password and encrypts nothing else; attachments open with "secret" (/EFF AttCF).
// AttCF and the document's StdCF use the same AES-256 file key. encrypt says whether the data are encrypted
// (not for Identity), flate whether they are compressed before.
std::string OwnCryptFilterPdf(const std::string& entries, bool encrypt, bool flate) {
  TSecurityParams params;
  params.SetFilter("Standard");
  params.SetEncryptionMethod(emAES_256);
  params.SetUserPassword("secret");
  params.SetOwnerPassword("owner");
  params.SetEncryptMetadata(true);
  params.SetFileID(std::vector<uint8_t>(16, 0x5A));
  TPdfStandardSecurityHandler handler;
  handler.Initialize(params);
  TPdfDictionary dictionary;
  handler.SaveToDictionary(dictionary);
  dictionary.AddName("StmF", "Identity");
  dictionary.AddName("StrF", "Identity");
  TPdfDictionary* filters = nullptr;
  TPdfDictionary* standard = nullptr;
  EXPECT_TRUE(dictionary.LookupDictionary("CF", filters) && filters->LookupDictionary("StdCF", standard));
  if (standard) {
    standard->AddName("AuthEvent", "EFOpen");
    filters->Add("AttCF", standard->Clone());
  }
  dictionary.AddName("EFF", "AttCF");
  TMemoryStream written;
  dictionary.SaveToStream(written, TPdfSaveContext());
  const std::span<const uint8_t> text = TextBytes(kAttachmentText);
  std::vector<uint8_t> bytes = flate ? FlateEncode(text) : std::vector<uint8_t>(text.begin(), text.end());
  if (encrypt) {
    TMemoryStream data(std::move(bytes));
    handler.EncryptStream(data, 5, 0, "StdCF");
    bytes.assign(data.View().begin(), data.View().end());
  }
  return BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a) 4 0 R] >> >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
       {4, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 5 0 R >> >>"},
       {5, Stream(std::string(bytes.begin(), bytes.end()), "/Type /EmbeddedFile " + entries)},
       {6, std::string(written.View().begin(), written.View().end())}},
      "/Root 1 0 R /Encrypt 6 0 R /ID "
      "[<5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A><5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A>]");
}

// An attachment written decrypted names no crypt filter any more, whether it named one alone, first in a
// chain, or the identity filter: readers of a file without /Encrypt refuse such a stream.
TEST(SandrelCatalogTest, DecryptedAttachmentsCarryNoCryptFilter) {
  KV_REQUIRE_PROGRAMS("pdfdetach", "qpdf");
  struct TCase {
    const char* Name;
    const char* Entries;
    bool Encrypted, Flate;
  };
  for (const TCase& c : {
           TCase{"alone in an array", "/Filter [/Crypt] /DecodeParms << /Name /AttCF >>", true, false},
           TCase{"a name", "/Filter /Crypt /DecodeParms << /Name /AttCF >>", true, false},
           TCase{"first of a chain", "/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /AttCF >> null]",
                 true, true},
           TCase{"identity", "/Filter /Crypt", false, false},
           TCase{"identity by name in a chain",
                 "/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null]", false, true},
       }) {
    SCOPED_TRACE(c.Name);
    TScratchDir dir;
    WriteBytes(dir / "in.pdf", OwnCryptFilterPdf(c.Entries, c.Encrypted, c.Flate));
    const fs::path out = dir / "out.pdf";
    const TJoinRun run = Join({{dir / "in.pdf", ""}}, out, false, "secret");
    ASSERT_TRUE(run.Written);
    EXPECT_EQ(run.Warnings, std::vector<std::string>{});
    ExpectCleanCheck(out);
    EXPECT_EQ(ReadFileText(out).find("/Crypt"), std::string::npos);
    std::string detached;
    RunProgram({"sh", "-c", "cd \"$0\" && pdfdetach -saveall \"$1\" 2>&1 && cat a.txt", dir.Path().string(),
                out.string()},
               &detached);
    EXPECT_EQ(detached, kAttachmentText);
  }
}

// A page with annotations that its page tree names repeats times.
std::string RepeatedPagePdf(int32_t annotations, int32_t repeats) {
  std::vector<std::pair<int32_t, std::string>> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  std::string annots, kids;
  for (int32_t i = 0; i < annotations; ++i) {
    annots += IntToStr(4 + i) + " 0 R ";
    objects.push_back({4 + i, "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] >>"});
  }
  for (int32_t i = 0; i < repeats; ++i)
    kids += "3 0 R ";
  objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + IntToStr(repeats) + " >>"});
  objects.push_back({3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + annots + "] >>"});
  return BuildPdfFromObjects(objects);
}

// A page that the page tree names 20,000 times brings its 500 annotations along with every copy: the
// copies stop once what they bring reaches the bound (about two thousand copies of such a page, where
// 100,000 copies of a bare page are taken), the rest are left out with a warning, and the file stays
// small (the whole would be some 100 MB).
TEST(SandrelCatalogTest, RepeatedPagesAreBoundedByWhatTheyBringAlong) {
  KV_REQUIRE_PROGRAMS("qpdf");
  constexpr int32_t kAnnotations = 500, kRepeats = 20000;
  TScratchDir dir;
  WriteBytes(dir / "repeated.pdf", RepeatedPagePdf(kAnnotations, kRepeats));
  const fs::path out = dir / "out.pdf";
  const TJoinRun run = Join({{dir / "repeated.pdf", ""}}, out);
  ASSERT_TRUE(run.Written);
  ExpectCleanCheck(out);
  const int pages = engine_test::PageCountOf(out);
  EXPECT_GT(pages, 1000);
  EXPECT_LE(int64_t(pages - 1) * (kAnnotations + 1), 1000000);
  EXPECT_EQ(run.Warnings,
            std::vector<std::string>{FormatMessageText(
                kMergePagesLeftOut, {IntToStr(kRepeats - pages), (dir / "repeated.pdf").string()})});
  EXPECT_LT(fs::file_size(out), 16u << 20);
}

// A page that carries /Kids and /Count as if it were a node (listing the tree's root and itself) is
// copied as a page: no tree keys, no copy of the source's tree, and qpdf finds no loop.
TEST(SandrelCatalogTest, PageWithTreeKeysIsCopiedAsAPage) {
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  TScratchDir dir;
  WriteBytes(
      dir / "in.pdf",
      BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                           {3,
                            "<< /Type /Page /Parent 2 0 R /Kids [2 0 R 3 0 R] /Count 2 /MediaBox [0 0 200 "
                            "200] /Contents 5 0 R >>"},
                           {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                           {5, Stream("0 0 1 rg 10 10 50 50 re f")}}));
  const fs::path out = dir / "out.pdf";
  ASSERT_TRUE(Join({{dir / "in.pdf", ""}}, out).Written);
  ExpectCleanCheck(out);
  // Every node in the file is one of the tree's own: none came along with the page.
  EXPECT_EQ(
      QpdfJsonScript(out,
                     "nodes={k[4:] for k,v in objs.items() if isinstance(v.get('value'),dict) and "
                     "v['value'].get('/Type')=='/Pages'}\n"
                     "tree=set(); todo=[objs['trailer']['value']['/Root']]\n"
                     "todo=[get(todo[0])['/Pages']]\n"
                     "while todo:\n"
                     "  k=todo.pop()\n"
                     "  if k in tree or '/Kids' not in get(k): continue\n"
                     "  tree.add(k); todo+=get(get(k)['/Kids'])\n"
                     "print(len(pages), [sorted(set(p)&{'/Kids','/Count'}) for p in pages], nodes==tree)\n"),
      "2 [[], []] True\n");
}

// ---- Every key of an input's catalog and pages is carried or named ----

// A PDF 2.0 page whose catalog associates two files (/AF), one of them also in the attachments' tree,
// and whose page associates a third.
std::string AssociatedFilesPdf() {
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /AF [5 0 R 6 0 R] /Names << /EmbeddedFiles << /Names [(both.txt) 6 0 "
        "R] >> >> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /AF [7 0 R] >>"},
       {5,
        "<< /Type /Filespec /F (catalog.txt) /UF (catalog.txt) /AFRelationship /Data /EF << /F 8 0 R >> >>"},
       {6, "<< /Type /Filespec /F (both.txt) /UF (both.txt) /AFRelationship /Source /EF << /F 9 0 R >> >>"},
       {7, "<< /Type /Filespec /F (page.txt) /UF (page.txt) /AFRelationship /Data /EF << /F 10 0 R >> >>"},
       {8, Stream("catalog only\n", "/Type /EmbeddedFile")},
       {9, Stream("in both\n", "/Type /EmbeddedFile")},
       {10, Stream("of the page\n", "/Type /EmbeddedFile")}},
      "/Root 1 0 R", "%PDF-2.0\n");
}

// Associated files of the catalog and of pages come along with their data, each input's its own; a file
// both associated and in the attachments' tree is one object there and here. A PDF/A-1 join removes
// them and names each with its input.
TEST(SandrelCatalogTest, AssociatedFilesAreCarriedOrNamed) {
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  TScratchDir dir;
  WriteBytes(dir / "af.pdf", AssociatedFilesPdf());
  WriteBytes(dir / "af-too.pdf", AssociatedFilesPdf());
  const fs::path out = dir / "out.pdf";
  const TJoinRun run = Join({{dir / "af.pdf", ""}, {dir / "af-too.pdf", ""}}, out);
  ASSERT_TRUE(run.Written);
  EXPECT_EQ(run.Warnings, std::vector<std::string>{});
  ExpectCleanCheck(out);
  EXPECT_EQ(QpdfJsonScript(out,
                           "ef=lambda f: data(get(get(f)['/EF'])['/F'])\n"
                           "af=get(root['/AF'])\n"
                           "tree=get(get(get(root['/Names'])['/EmbeddedFiles'])['/Names'])\n"
                           "print([ef(f) for f in af])\n"
                           "print([k for k in af if k in tree[1::2]]==tree[1::2], len(set(af)))\n"
                           "print([[ef(f) for f in get(p.get('/AF',[]))] for p in pages])\n"),
            "['catalog only\\n', 'in both\\n', 'catalog only\\n', 'in both\\n']\n"
            "True 4\n"
            "[['of the page\\n'], ['of the page\\n']]\n");

  const TJoinRun pdfA = Join({{dir / "af.pdf", ""}}, dir / "pdfa.pdf", true);
  ASSERT_TRUE(pdfA.Written);
  const std::string removed = "Für PDF/A-1b entfernt: Dokument enthält eingebettete Dateien: ";
  EXPECT_EQ(pdfA.Warnings, (std::vector<std::string>{removed + "\"both.txt\" (aus \"af.pdf\")",
                                                     removed + "\"catalog.txt\" (aus \"af.pdf\")",
                                                     removed + "\"page.txt\" (Seite 1, aus \"af.pdf\")"}));
  EXPECT_EQ(
      QpdfJsonScript(dir / "pdfa.pdf",
                     "print(sorted(set(root)&{'/AF'}), [sorted(set(p)&{'/AF'}) for p in pages], "
                     "[k for k,v in objs.items() if 'stream' in v and v['stream']['dict'].get('/Type')=="
                     "'/EmbeddedFile'])\n"),
      "[] [[]] []\n");
}

// Two files of one name removed for PDF/A-1 are two lines, each naming the input it came from.
TEST(SandrelCatalogTest, PdfARemovalNamesEveryAttachmentOfOneName) {
  TScratchDir dir;
  const auto attached = [](const std::string& text) {
    return BuildPdfFromObjects({{1,
                                 "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a) 4 0 "
                                 "R] >> >> >>"},
                                {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                                {4, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 5 0 R >> >>"},
                                {5, Stream(text, "/Type /EmbeddedFile")}});
  };
  WriteBytes(dir / "one.pdf", attached("one\n"));
  WriteBytes(dir / "two.pdf", attached("two\n"));
  const TJoinRun run = Join({{dir / "one.pdf", ""}, {dir / "two.pdf", ""}}, dir / "out.pdf", true);
  ASSERT_TRUE(run.Written);
  const std::string removed = "Für PDF/A-1b entfernt: Dokument enthält eingebettete Dateien: \"a.txt\" ";
  EXPECT_EQ(run.Warnings,
            (std::vector<std::string>{removed + "(aus \"one.pdf\")", removed + "(aus \"two.pdf\")"}));
}

// A page whose catalog holds what a join cannot carry: an open action that runs a script, document
// actions, scripts, an XFA form, a key of some program's own, a page mode other than the first input's,
// and page actions. Its page also has a link whose GoTo action is followed by one to a name.
std::string ScriptedPdf() {
  return BuildPdfFromObjects(
      {{1,
        "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >> /AA << /WC "
        "<< /S "
        "/JavaScript /JS (close) >> >> /KvPrivate 7 /Names << /JavaScript << /Names [(init) << /S "
        "/JavaScript "
        "/JS (init) >>] >> /Dests << /Names [(last) [4 0 R /Fit]] >> >> /AcroForm << /Fields [] /XFA 6 0 R "
        ">> "
        "/PageMode /UseThumbs /Lang (de-DE) /Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 8 >> "
        ">> >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
       {3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /AA << /O << /S /JavaScript /JS (open) >> >> "
        "/Annots [5 0 R] >>"},
       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
       {5,
        "<< /Type /Annot /Subtype /Link /Rect [10 10 30 30] /A << /S /GoTo /D [3 0 R /Fit] /Next [<< /S "
        "/GoTo "
        "/D (last) >>] >> >>"},
       {6, Stream("<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"/>")}});
}

// A description that holds two packets gives the join its first; the second is named.
TEST(SandrelCatalogTest, FurtherPacketsOfADescriptionAreNamed) {
  KV_REQUIRE_PROGRAMS("pdfinfo");
  TScratchDir dir;
  WriteBytes(dir / "two.pdf", BuildTwoXmpPacketsPdf());
  const TJoinRun run = Join({{dir / "two.pdf", ""}}, dir / "out.pdf");
  ASSERT_TRUE(run.Written);
  EXPECT_EQ(run.Warnings, std::vector<std::string>{FormatMessageText(
                              kMergeNotCarried,
                              {(dir / "two.pdf").string(), "Weitere XMP-Pakete der Metadaten (/Metadata)"})});
  std::string meta;
  RunProgram({"pdfinfo", "-meta", (dir / "out.pdf").string()}, &meta);
  EXPECT_NE(meta.find("First"), std::string::npos) << meta;
  EXPECT_EQ(meta.find("Second"), std::string::npos) << meta;
}

// Each part of an input's catalog and pages that the join does not carry is named once, with the input;
// inputs holding none of them give no word. Nothing of the scripts reaches the join, the first input's
// page mode stands, a language only a later input sets is taken, extensions keep the higher level, and
// the action that follows a link's GoTo leads to its page by an explicit destination.
TEST(SandrelCatalogTest, UncarriedPartsOfEveryInputAreNamed) {
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  TScratchDir dir;
  WriteBytes(
      dir / "plain.pdf",
      BuildPdfFromObjects({{1,
                            "<< /Type /Catalog /Pages 2 0 R /PageMode /UseNone /Extensions << /ADBE << "
                            "/BaseVersion /1.7 /ExtensionLevel 3 >> >> >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}}));
  WriteBytes(dir / "scripted.pdf", ScriptedPdf());
  const fs::path out = dir / "out.pdf";
  const TJoinRun run =
      Join({{dir / "plain.pdf", ""}, {dir / "scripted.pdf", ""}, {dir / "plain.pdf", ""}}, out);
  ASSERT_TRUE(run.Written);
  std::vector<std::string> expected;
  for (const char* part : {"Aktion beim Öffnen (/OpenAction)", "Aktionen des Dokuments (/AA)", "/KvPrivate",
                           "Dokument-JavaScript (/Names/JavaScript)", "XFA-Formular (/XFA)",
                           "Anzeigemodus (/PageMode)", "Seitenaktionen (/AA)"})
    expected.push_back(FormatMessageText(kMergeNotCarried, {(dir / "scripted.pdf").string(), part}));
  EXPECT_EQ(run.Warnings, expected);
  ExpectCleanCheck(out);
  EXPECT_EQ(QpdfJsonScript(
                out,
                "print(sorted(k for k in root if k not in ('/Type','/Pages')), "
                "sorted(get(root.get('/Names',{}))), sorted(get(root.get('/AcroForm',{}))), "
                "root['/PageMode'], [sorted(set(p)&{'/AA'}) for p in pages])\n"
                "print(get(root['/Lang'])[2:], get(get(root['/Extensions'])['/ADBE'])['/ExtensionLevel'])\n"
                "a=get(get(get(pages[1]['/Annots'])[0])['/A'])\n"
                "print(pageIndex[get(a['/D'])[0]], [pageIndex[get(get(n)['/D'])[0]] for n in "
                "get(a['/Next'])])\n"),
            "['/AcroForm', '/Extensions', '/Lang', '/Names', '/PageMode'] ['/Dests'] ['/Fields'] /UseNone "
            "[[], [], [], []]\n"
            "de-DE 8\n"
            "1 [2]\n");
}

// A PDF the join converted from another document is carried by the same rule, but what it holds beyond
// its pages is the converter's own and is not named: the same file given as a PDF is, in full.
TEST(SandrelCatalogTest, PartsOfAConvertedDocumentAreNotNamed) {
  KV_REQUIRE_PROGRAMS("qpdf", "python3");
  TScratchDir dir;
  WriteBytes(dir / "plain.pdf",
             BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R /PageMode /UseNone >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}}));
  WriteBytes(dir / "scripted.pdf", ScriptedPdf());
  WriteBytes(dir / "letter.odt", "not a PDF");
  TSandrel engine;
  std::vector<std::string> warnings;
  engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  engine.OnNeedPDFConversion = [&](TObject*, const std::string&, std::string& pdf, std::string&) {
    pdf = (dir / "scripted.pdf").string();
  };
  TDocumentList list;
  for (const char* name : {"plain.pdf", "letter.odt", "scripted.pdf"})
    list.Add((dir / name).string(), "", 0, true);
  const fs::path out = dir / "out.pdf";
  ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
  std::vector<std::string> expected;
  for (const char* part : {"Aktion beim Öffnen (/OpenAction)", "Aktionen des Dokuments (/AA)", "/KvPrivate",
                           "Dokument-JavaScript (/Names/JavaScript)", "XFA-Formular (/XFA)",
                           "Anzeigemodus (/PageMode)", "Seitenaktionen (/AA)"})
    expected.push_back(FormatMessageText(kMergeNotCarried, {(dir / "scripted.pdf").string(), part}));
  // The converted file took the name both hold.
  expected.push_back(DestinationsLeftOutText((dir / "scripted.pdf").string(), {"last"}));
  EXPECT_EQ(warnings, expected);
  ExpectCleanCheck(out);
  // Nothing of the converted file's scripts reached the join either.
  EXPECT_EQ(
      QpdfJsonScript(out,
                     "print(len(pages), sorted(k for k in root if k not in ('/Type','/Pages')), "
                     "sorted(get(root.get('/Names',{}))), [sorted(set(p)&{'/AA'}) for p in pages])\n"),
      "5 ['/AcroForm', '/Extensions', '/Lang', '/Names', '/PageMode'] ['/Dests'] [[], [], [], [], []]\n");
}

// A signed input keeps its signature field and what the field shows, without the value that would fail
// its check in the joined file; the join says so, naming the field and the input.
TEST(SandrelCatalogTest, SignedInputsLoseTheirSignatureValueOnly) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("pdfsig", "qpdf", "python3");
  TScratchDir dir;
  const fs::path signedFile = CorpusDir() / "pdf" / "digitally-signed.pdf";
  std::string report;
  RunProgram({"sh", "-c", "pdfsig \"$0\" 2>&1", signedFile.string()}, &report);
  ASSERT_NE(report.find("Signature is Valid"), std::string::npos) << report;
  const fs::path out = dir / "out.pdf";
  const TJoinRun run = Join({{signedFile, ""}, {CorpusDir() / "pdf" / "minimal.pdf", ""}}, out);
  ASSERT_TRUE(run.Written);
  EXPECT_EQ(run.Warnings, std::vector<std::string>{FormatMessageText(kMergeSignatureRemoved,
                                                                     {"Signature2", signedFile.string()})});
  ExpectCleanCheck(out);
  RunProgram({"sh", "-c", "pdfsig \"$0\" 2>&1", out.string()}, &report);
  EXPECT_EQ(report.find("Digest Mismatch"), std::string::npos) << report;
  EXPECT_NE(report.find("The signature form field is not signed."), std::string::npos) << report;
  EXPECT_EQ(QpdfJsonScript(out,
                           "f=get(get(root['/AcroForm'])['/Fields'])[0]; w=get(f)\n"
                           "print(get(w['/T'])[2:], w['/FT'], '/V' in w, '/AP' in w, "
                           "f in get(pages[0]['/Annots']), get(root['/AcroForm']).get('/SigFlags'))\n"),
            "Signature2 /Sig False True True 1\n");

  // A split says the same of its parts.
  TSandrel splitter;
  std::vector<std::string> warnings;
  splitter.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  ASSERT_TRUE(splitter.SplitBurst(signedFile.string(), dir.Path().string()));
  ASSERT_EQ(splitter.OutputFiles().size(), 1u);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          FormatMessageText(kSplitSignatureRemoved, {"Signature2", signedFile.string()})});
  RunProgram({"sh", "-c", "pdfsig \"$0\" 2>&1", splitter.OutputFiles()[0]}, &report);
  EXPECT_NE(report.find("The signature form field is not signed."), std::string::npos) << report;
}

// The bound on copies of repeated pages holds for the whole join: the same file three times makes no
// more copies than it does once, and each input whose repeats are left out is named.
TEST(SandrelCatalogTest, RepeatedPagesAreBoundedOverTheWholeJoin) {
  constexpr int32_t kAnnotations = 500, kRepeats = 1200;
  TScratchDir dir;
  const fs::path repeated = dir / "repeated.pdf";
  WriteBytes(repeated, RepeatedPagePdf(kAnnotations, kRepeats));
  const fs::path out = dir / "out.pdf";
  const TJoinRun run = Join({{repeated, ""}, {repeated, ""}, {repeated, ""}}, out);
  ASSERT_TRUE(run.Written);
  // One page of each input is no copy; the copies together stay within the one bound.
  const int pages = engine_test::PageCountOf(out);
  EXPECT_GT(pages, kRepeats);
  EXPECT_LE(int64_t(pages - 3) * (kAnnotations + 1), 1000000);
  ASSERT_EQ(run.Warnings.size(), 2u) << ::testing::PrintToString(run.Warnings);
  EXPECT_EQ(run.Warnings[1],
            FormatMessageText(kMergePagesLeftOut, {IntToStr(kRepeats - 1), repeated.string()}));
}

// ---- A split carries every key of its source's catalog and pages into its parts, or names it ----

// Three pages of a PDF 2.0 file holding what every part carries (two attachments in the tree, one of
// them and a third associated with the document, a page mode and a language) and what no part carries
// (an open action, a key of some program's own, document JavaScript, an XFA form and the actions of
// pages 1 and 2, which most splits put into two parts). The first attachment holds data.
std::string SplitSourcePdf(const std::string& data = "first file\n", int32_t pageCount = 3) {
  std::string kids;
  std::vector<std::pair<int32_t, std::string>> objects{
      {1,
       "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >> /PageMode "
       "/UseAttachments /Lang (de-DE) /KvPrivate 7 /Names << /EmbeddedFiles << /Names [(a) 6 0 R (b) 7 0 R] "
       ">> /JavaScript << /Names [(init) << /S /JavaScript /JS (init) >>] >> >> /AF [7 0 R 8 0 R] "
       "/AcroForm << /Fields [] /XFA 12 0 R >> >>"},
      {6, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 9 0 R >> >>"},
      {7, "<< /Type /Filespec /F (b.txt) /UF (b.txt) /AFRelationship /Data /EF << /F 10 0 R >> >>"},
      {8, "<< /Type /Filespec /F (c.txt) /UF (c.txt) /AFRelationship /Source /EF << /F 11 0 R >> >>"},
      {9, Stream(data, "/Type /EmbeddedFile")},
      {10, Stream("second file\n", "/Type /EmbeddedFile")},
      {11, Stream("third file\n", "/Type /EmbeddedFile")},
      {12, Stream("<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"/>")}};
  for (int32_t i = 0; i < pageCount; ++i) {
    const int32_t number = 20 + i;
    kids += IntToStr(number) + " 0 R ";
    objects.push_back({number, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]" +
                                   std::string(i < 2 ? " /AA << /O << /S /JavaScript /JS (open) >> >>" : "") +
                                   " >>"});
  }
  objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + IntToStr(pageCount) + " >>"});
  return BuildPdfFromObjects(objects, "/Root 1 0 R", "%PDF-2.0\n");
}

enum class TSplitKind { Burst, AtPage, AfterNPages, EvenOdd };

struct TSplitRun {
  bool Done = false;
  std::vector<std::string> Warnings;
  std::vector<std::string> Parts;
};

TSplitRun SplitFile(const fs::path& input, TSplitKind kind, const fs::path& folder, bool pdfA = false) {
  TSandrel engine;
  if (pdfA) AskForPdfA1b(engine);
  TSplitRun run;
  engine.OnWarning = [&](TObject*, const std::string& text) { run.Warnings.push_back(text); };
  fs::create_directories(folder);
  const std::string in = input.string(), out = folder.string();
  switch (kind) {
    case TSplitKind::Burst:
      run.Done = engine.SplitBurst(in, out);
      break;
    case TSplitKind::AtPage:
      run.Done = engine.SplitAtPage(in, out, 1);
      break;
    case TSplitKind::AfterNPages:
      run.Done = engine.SplitAfterNPages(in, out, 2);
      break;
    case TSplitKind::EvenOdd:
      run.Done = engine.SplitEvenOdd(in, out);
      break;
  }
  run.Parts = engine.OutputFiles();
  return run;
}

// The first line of pdfdetach's list: "N embedded files".
std::string AttachmentCount(const fs::path& file) {
  const std::string list = DetachList(file);
  return list.substr(0, list.find('\n'));
}

// Every part of every kind of split holds the source's attachments with their data (pdfdetach reads
// those of the tree), its associated files, settings and version; what no part holds (the open action,
// the unknown key, the scripts, the XFA form, the pages' actions) is named once for the source in the
// words of a join, also where several parts leave it behind and where a split opens its source twice.
TEST(SandrelCatalogTest, SplitPartsCarryWhatAJoinCarriesAndNameTheRestOnce) {
  KV_REQUIRE_PROGRAMS("qpdf", "python3", "pdfdetach");
  TScratchDir dir;
  const fs::path source = dir / "source.pdf";
  WriteBytes(source, SplitSourcePdf());
  std::vector<std::string> named;
  for (const char* part :
       {"Aktion beim Öffnen (/OpenAction)", "/KvPrivate", "Dokument-JavaScript (/Names/JavaScript)",
        "XFA-Formular (/XFA)", "Seitenaktionen (/AA)"})
    named.push_back(FormatMessageText(kMergeNotCarried, {source.string(), part}));
  const std::pair<TSplitKind, size_t> kinds[] = {{TSplitKind::Burst, 3},
                                                 {TSplitKind::AtPage, 2},
                                                 {TSplitKind::AfterNPages, 2},
                                                 {TSplitKind::EvenOdd, 2}};
  for (const auto& [kind, partCount] : kinds) {
    SCOPED_TRACE(int(kind));
    const TSplitRun run = SplitFile(source, kind, dir / ("parts" + IntToStr(int(kind))));
    ASSERT_TRUE(run.Done);
    EXPECT_EQ(run.Warnings, named);
    ASSERT_EQ(run.Parts.size(), partCount);
    for (const std::string& part : run.Parts) {
      SCOPED_TRACE(part);
      ExpectCleanCheck(part);
      EXPECT_EQ(AttachmentCount(part), "2 embedded files");
      EXPECT_EQ(QpdfJsonScript(part,
                               "ef=lambda f: data(get(get(f)['/EF'])['/F'])\n"
                               "tree=get(get(get(root['/Names'])['/EmbeddedFiles'])['/Names'])\n"
                               "print(d['qpdf'][0]['pdfversion'], sorted(k for k in root if k not in "
                               "('/Type','/Pages')), sorted(get(root['/Names'])), root['/PageMode'], "
                               "get(root['/Lang'])[2:], sorted(get(root['/AcroForm'])), "
                               "[p for p in pages if '/AA' in p])\n"
                               "print([get(k)[2:]+':'+ef(f) for k,f in zip(tree[0::2],tree[1::2])], "
                               "[ef(f) for f in get(root['/AF'])], get(root['/AF'])[0]==tree[3])\n"),
                "2.0 ['/AF', '/AcroForm', '/Lang', '/Names', '/PageMode'] ['/EmbeddedFiles'] "
                "/UseAttachments de-DE ['/Fields'] []\n"
                "['a:first file\\n', 'b:second file\\n'] ['second file\\n', 'third file\\n'] True\n");
    }
  }
}

// The attachments go into every part within a bound over the whole split: a burst that would copy a
// large attachment into each of its pages gives its parts none and says so once, while a split into two
// parts of the same file carries it. A PDF/A-1 split, whose parts may hold no attachment, names each
// file it removes once for the source, not once for every part. The corpus file's attachments reach
// its part with their names.
TEST(SandrelCatalogTest, SplitAttachmentsAreBoundedOrNamedOnce) {
  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("pdfdetach");
  TScratchDir dir;
  const fs::path large = dir / "large.pdf";
  WriteBytes(large, SplitSourcePdf(std::string(size_t(8) << 20, 'x'), 20));
  const TSplitRun burst = SplitFile(large, TSplitKind::Burst, dir / "burst");
  ASSERT_TRUE(burst.Done);
  ASSERT_EQ(burst.Parts.size(), 20u);
  ASSERT_EQ(burst.Warnings.size(), 6u) << ::testing::PrintToString(burst.Warnings);
  EXPECT_EQ(burst.Warnings[3], FormatMessageText(kSplitAttachmentsTooLarge, {large.string(), "20"}));
  for (const std::string& part : {burst.Parts.front(), burst.Parts.back()}) {
    EXPECT_EQ(AttachmentCount(part), "0 embedded files");
    EXPECT_LT(fs::file_size(part), 100000u);
  }
  const TSplitRun halves = SplitFile(large, TSplitKind::AtPage, dir / "halves");
  ASSERT_TRUE(halves.Done);
  EXPECT_EQ(halves.Warnings.size(), 5u) << ::testing::PrintToString(halves.Warnings);
  for (const std::string& part : halves.Parts)
    EXPECT_EQ(AttachmentCount(part), "2 embedded files");

  const fs::path source = dir / "source.pdf";
  WriteBytes(source, SplitSourcePdf());
  const TSplitRun pdfA = SplitFile(source, TSplitKind::Burst, dir / "pdfa", true);
  ASSERT_TRUE(pdfA.Done);
  ASSERT_EQ(pdfA.Parts.size(), 3u);
  std::vector<std::string> removed;
  for (const std::string& warning : pdfA.Warnings)
    if (warning.find("eingebettete Dateien") != std::string::npos) removed.push_back(warning);
  const std::string files = "Für PDF/A-1b entfernt: Dokument enthält eingebettete Dateien: ";
  EXPECT_EQ(removed, (std::vector<std::string>{files + "\"a.txt\" (aus \"source.pdf\")",
                                               files + "\"b.txt\" (aus \"source.pdf\")",
                                               files + "\"c.txt\" (aus \"source.pdf\")"}))
      << ::testing::PrintToString(pdfA.Warnings);
  for (const std::string& part : pdfA.Parts)
    EXPECT_EQ(AttachmentCount(part), "0 embedded files");

  const fs::path corpus = CorpusDir() / "pdf" / "add-attachments-1.pdf";
  const TSplitRun corpusRun = SplitFile(corpus, TSplitKind::Burst, dir / "corpus");
  ASSERT_TRUE(corpusRun.Done);
  EXPECT_EQ(corpusRun.Warnings, std::vector<std::string>{});
  ASSERT_EQ(corpusRun.Parts.size(), 1u);
  const std::string sourceList = DetachList(corpus);
  EXPECT_EQ(sourceList.substr(0, sourceList.find('\n')), "3 embedded files");
  EXPECT_EQ(DetachList(corpusRun.Parts[0]), sourceList);
}

// groupCount layers, all of them in /OCGs and in the layer panel (/Order), over pageCount pages, and a
// language and viewer preferences that hold bulk numbers. Page 1 draws a red square in the first layer
// (L0), which the default configuration hides, and a green one in the second (L1); the other pages draw
// in no layer.
std::string ManyLayersPdf(int32_t groupCount, int32_t pageCount, int32_t bulk) {
  const int32_t firstGroup = 10 + pageCount;
  const auto group = [&](int32_t i) { return IntToStr(firstGroup + i) + " 0 R"; };
  std::vector<std::pair<int32_t, std::string>> objects;
  std::string groups, kids, numbers;
  for (int32_t i = 0; i < groupCount; ++i) {
    groups += group(i) + " ";
    objects.push_back({firstGroup + i, "<< /Type /OCG /Name (L" + IntToStr(i) + ") >>"});
  }
  for (int32_t i = 0; i < pageCount; ++i) {
    kids += IntToStr(10 + i) + " 0 R ";
    objects.push_back({10 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " +
                                   (i == 0 ? "/Contents 3 0 R /Resources << /Properties << /A " + group(0) +
                                                 " /B " + group(1) + " >> >> >>"
                                           : std::string("/Contents 4 0 R >>"))});
  }
  for (int32_t i = 0; i < bulk; ++i)
    numbers += "0 ";
  objects.push_back({1,
                     "<< /Type /Catalog /Pages 2 0 R /Lang (de-DE) /ViewerPreferences << /DisplayDocTitle "
                     "true /KvBulk [" +
                         numbers + "] >> /OCProperties << /OCGs [" + groups + "] /D << /OFF [" + group(0) +
                         "] /Order [" + groups + "] >> >> >>"});
  objects.push_back({2, "<< /Type /Pages /Kids [" + kids + "] /Count " + IntToStr(pageCount) + " >>"});
  objects.push_back({3, Stream("0 0 1 rg 10 10 50 50 re f /OC /A BDC 1 0 0 rg 100 100 80 80 re f EMC "
                               "/OC /B BDC 0 1 0 rg 10 100 50 50 re f EMC")});
  objects.push_back({4, Stream("0 0 0 rg 50 50 100 100 re f")});
  return BuildPdfFromObjects(objects);
}

// The catalog keys of a part besides its pages; the number of its layers, those its default
// configuration hides and the first two it shows; and the number in its layer panel.
std::string LayersSummary(const fs::path& part) {
  return QpdfJsonScript(part,
                        "oc=get(root.get('/OCProperties',{})); D=get(oc.get('/D',{}))\n"
                        "names=lambda l:[get(get(g)['/Name'])[2:] for g in get(l)]\n"
                        "print(sorted(k for k in root if k not in ('/Type','/Pages')), "
                        "len(get(oc.get('/OCGs',[]))), names(D.get('/OFF',[])), names(D.get('/ON',[]))[:2], "
                        "len(get(D.get('/Order',[]))))\n");
}

// The layers and the settings go into every part within the split's bound as the attachments do: a
// burst of a file with 20 000 layers and bulky viewer preferences into 40 parts gives no part either and
// names each once, and all parts together stay far smaller than the source. A part still hides what its
// page hid: the layers its page draws in come with it, and only those. A split of the same file into two
// parts carries them whole.
TEST(SandrelCatalogTest, SplitLayersAndSettingsAreBoundedOrNamedOnce) {
  KV_REQUIRE_PROGRAMS("qpdf", "python3", "pdftoppm");
  TScratchDir dir;
  const fs::path source = dir / "layers.pdf";
  WriteBytes(source, ManyLayersPdf(20000, 40, 100000));
  const TSplitRun burst = SplitFile(source, TSplitKind::Burst, dir / "burst");
  ASSERT_TRUE(burst.Done);
  ASSERT_EQ(burst.Parts.size(), 40u);
  std::vector<std::string> named;
  for (const char* part :
       {"Sprache (/Lang)", "Anzeigeeinstellungen (/ViewerPreferences)", "Ebenen (/OCProperties)"})
    named.push_back(FormatMessageText(kMergeNotCarried, {source.string(), part}));
  EXPECT_EQ(burst.Warnings, named);
  uintmax_t written = 0;
  for (const std::string& part : burst.Parts)
    written += fs::file_size(part);
  EXPECT_LT(written, fs::file_size(source) / 10);
  EXPECT_EQ(LayersSummary(burst.Parts[0]), "['/OCProperties'] 2 ['L0'] ['L1'] 0\n");
  EXPECT_EQ(LayersSummary(burst.Parts[1]), "[] 0 [] [] 0\n");
  ExpectCleanCheck(burst.Parts[0]);
  const std::vector<std::vector<uint8_t>> sourcePages = RenderEachPage(source, dir / "in");
  const std::vector<std::vector<uint8_t>> firstPart = RenderEachPage(burst.Parts[0], dir / "part1");
  ASSERT_EQ(sourcePages.size(), 40u);
  ASSERT_EQ(firstPart.size(), 1u);
  EXPECT_TRUE(firstPart[0] == sourcePages[0]);

  const TSplitRun halves = SplitFile(source, TSplitKind::AtPage, dir / "halves");
  ASSERT_TRUE(halves.Done);
  EXPECT_EQ(halves.Warnings, std::vector<std::string>{});
  ASSERT_EQ(halves.Parts.size(), 2u);
  for (const std::string& part : halves.Parts) {
    SCOPED_TRACE(part);
    ExpectCleanCheck(part);
    EXPECT_EQ(LayersSummary(part),
              "['/Lang', '/OCProperties', '/ViewerPreferences'] 20000 ['L0'] ['L1', 'L2'] 20000\n");
  }
}

}  // namespace sandrel_catalog_test
