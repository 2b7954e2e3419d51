// Joins and splits of corpus files, checked with qpdf and pdfinfo. They need the document model's page
// copying and saving and are skipped, with the reason, while those are missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

// Number of outline items (all levels) and of entries in the /Fields of the document's form, from
// qpdf's JSON. qpdf's status 3 ("succeeded with warnings") is accepted here; the joins check for
// warnings themselves.
std::pair<int, int> OutlineAndFieldCount(const fs::path& file) {
  const std::string out = QpdfJsonScript(file,
                                         "form=get(root.get('/AcroForm',{}))\n"
                                         "def n(items): return sum(1+n(i.get('kids',[])) for i in items)\n"
                                         "print(n(d.get('outlines',[])), len(get(form.get('/Fields',[]))) if "
                                         "form else 0)\n",
                                         {"outlines"});
  int outlines = -1, fields = -1;
  if (sscanf(out.c_str(), "%d %d", &outlines, &fields) != 2) return {-1, -1};
  return {outlines, fields};
}

}  // namespace

TEST(SandrelJoinTest, JoinsPlainAndRepairedFilesWithOutlineAndForm) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  WriteBytes(dir / "out.pdf", "old target");
  TDocumentList list;
  list.Add(Corpus("11-pages.pdf"), "2-4", 0, true);
  list.Add(Corpus("page-labels-and-outlines.pdf"));
  list.Add(Corpus("fields-two-pages.pdf"));
  list.Add(Corpus("bad-xref-entry.pdf"));  // damaged, repaired on open
  list.Add(Corpus("field-types.pdf"));     // a second form: its fields join the first one
  TSandrel engine;
  engine.Document().Info().SetKeywords(" Report ");
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "out.pdf").string(), true));

  std::string report;
  EXPECT_TRUE(QpdfCheckPasses(dir / "out.pdf", &report)) << report;
  EXPECT_EQ(PageCountOf(dir / "out.pdf"), 3 + 30 + 2 + 1 + 1);
  EXPECT_EQ(PdfInfoField(dir / "out.pdf", "Keywords:"),
            "Report, 11-pages.pdf, page-labels-and-outlines.pdf, fields-two-pages.pdf, "
            "bad-xref-entry.pdf, field-types.pdf");
  EXPECT_EQ(OutlineAndFieldCount(dir / "out.pdf"),
            std::make_pair(OutlineAndFieldCount(Corpus("page-labels-and-outlines.pdf")).first,
                           OutlineAndFieldCount(Corpus("fields-two-pages.pdf")).second +
                               OutlineAndFieldCount(Corpus("field-types.pdf")).second));
  // Every widget of both forms is reachable from the joined one.
  std::string warnings;
  RunProgram({"sh", "-c", "qpdf --json \"$0\" 2>&1 >/dev/null", (dir / "out.pdf").string()}, &warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"out.pdf"});
}

// Encrypted inputs are joined as plain pages; the owner is asked once for two files with one password.
TEST(SandrelJoinTest, JoinsEncryptedInputsAskingOnce) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  TDocumentList list;
  list.Add(Corpus("enc-R2,V1,U=view,O=master.pdf"), "1-2", 0, true);
  list.Add(Corpus("enc-XI-R6,V5,U=view,O=master.pdf"), "3", 0, true);
  list.Add(Corpus("20-pages.pdf"));  // user password "user"
  TSandrel engine;
  engine.PasswordList().push_back("user");
  int requests = 0;
  engine.OnPassword = [&](TObject*, const std::string&, std::string& password, bool&) {
    ++requests;
    password = "view";
  };
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "out.pdf").string(), true));
  EXPECT_EQ(requests, 1);
  std::string report;
  EXPECT_TRUE(QpdfCheckPasses(dir / "out.pdf", &report)) << report;
  EXPECT_EQ(PageCountOf(dir / "out.pdf"), 2 + 1 + 20);
  EXPECT_EQ(PdfInfoField(dir / "out.pdf", "Encrypted:"), "no");
}

// The embedding choice reaches the font service of the target when it is written.
TEST(SandrelJoinTest, FontEmbeddingGoesToTheFontService) {
  KV_REQUIRE_JOINING();
  // A service of its own, installed through the factory, that embeds nothing.
  struct TRecordingFontService : TPdfFontManager {
    void EmbedDocumentFonts() override {}
  };
  SetFontManagerFactory([]() -> TFontManagerPtr { return std::make_shared<TRecordingFontService>(); });
  struct TRestore {
    ~TRestore() { SetFontManagerFactory(nullptr); }
  } restore;
  TScratchDir dir;
  TDocumentList list;
  list.Add(Corpus("minimal.pdf"));
  TSandrel engine;
  engine.SetFontEmbedding(TFontEmbeddingMode::feFull);
  ASSERT_TRUE(engine.Document().PdfFontManager());
  EXPECT_EQ(engine.Document().PdfFontManager()->FontEmbedding(), TFontEmbeddingMode::feDoNotChange);
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "out.pdf").string(), true));
  EXPECT_EQ(engine.Document().PdfFontManager()->FontEmbedding(), TFontEmbeddingMode::feFull);
}

// An outline item whose page is not taken is dropped with its children.
TEST(SandrelJoinTest, OutlineFollowsThePageRange) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  TDocumentList list;
  list.Add(Corpus("page-labels-and-outlines.pdf"), "1", 0, true);
  TSandrel engine;
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "out.pdf").string(), true));
  EXPECT_EQ(PageCountOf(dir / "out.pdf"), 1);
  EXPECT_LT(OutlineAndFieldCount(dir / "out.pdf").first,
            OutlineAndFieldCount(Corpus("page-labels-and-outlines.pdf")).first);
}

TEST(SandrelJoinTest, AMissingInputFollowsTheAbortSetting) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  TDocumentList list;
  list.Add(Corpus("minimal.pdf"));
  list.Add((dir / "missing.pdf").string());
  list.Add(Corpus("11-pages.pdf"), "odd", 0, true);
  {
    TSandrel engine;
    std::vector<std::string> errors;
    engine.OnError = [&](TObject*, const std::string& text) { errors.push_back(text); };
    ASSERT_TRUE(engine.MergeFiles(list, (dir / "out.pdf").string(), false));
    EXPECT_EQ(errors,
              std::vector<std::string>{FormatMessageText(kMergeNotFound, {(dir / "missing.pdf").string()})});
    EXPECT_EQ(PageCountOf(dir / "out.pdf"), 1 + 6);
  }
  fs::remove(dir / "out.pdf");
  TSandrel engine;
  EXPECT_THROW(engine.MergeFiles(list, (dir / "out.pdf").string(), true), EMergerException);
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

// A cancel in the middle of copying, or while the file is written, leaves no output and the old target
// as it was.
TEST(SandrelJoinTest, CancellingMidJoinKeepsTheOldTarget) {
  KV_REQUIRE_JOINING();
  for (const std::string& when : {std::string("Seite 7 wird angefügt."), std::string(kMergeStatusSaving)}) {
    SCOPED_TRACE(when);
    TScratchDir dir;
    WriteBytes(dir / "out.pdf", "old target");
    TDocumentList list;
    list.Add(Corpus("11-pages.pdf"));
    list.Add(Corpus("page-labels-and-outlines.pdf"));
    TSandrel engine;
    // Page 7 is announced in both page passes: the cancel comes in the second.
    int seen = 0;
    const int cancelAt = when == kMergeStatusSaving ? 1 : 2;
    engine.OnStatus = [&](TObject*, const std::string& text) {
      if (text == when && ++seen == cancelAt) engine.Cancel();
    };
    EXPECT_FALSE(engine.MergeFiles(list, (dir / "out.pdf").string(), true));
    EXPECT_EQ(ReadFileText(dir / "out.pdf"), "old target");
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"out.pdf"});
  }
}

// The target's version is at least 1.3 and at least that of every input.
TEST(SandrelJoinTest, VersionFloorFollowsTheInputs) {
  KV_REQUIRE_JOINING();
  struct TCase {
    const char* input;
    int targetMinor;
    std::string expected;
  };
  for (const TCase& test :
       {TCase{"annotations-rotated-90.pdf", 4, "1.6"}, TCase{"inline-images.pdf", 3, "1.3"}}) {
    SCOPED_TRACE(test.input);
    TScratchDir dir;
    TDocumentList list;
    list.Add(Corpus(test.input));
    TSandrel engine;
    engine.Document().Version().SetMinor(test.targetMinor);
    ASSERT_TRUE(engine.MergeFiles(list, (dir / "out.pdf").string(), true));
    EXPECT_EQ(PdfInfoField(dir / "out.pdf", "PDF version:"), test.expected);
  }
}

// PDF 2.0 and catalog versions: a 2.0 header, or a catalog /Version above the header, raise the
// target to the highest of its inputs, major version included; a version set before the join stays
// where no input is higher. pdftoppm renders the result.
TEST(SandrelJoinTest, VersionFollowsPdf20AndCatalogVersions) {
  KV_REQUIRE_JOINING();
  const auto file = [](const std::string& header, const std::string& catalogVersion) {
    const std::string version = catalogVersion.empty() ? "" : " /Version /" + catalogVersion;
    return BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R" + version + " >>"},
                                {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}},
                               "/Root 1 0 R", header + "\n");
  };
  struct TCase {
    const char* Name;
    std::vector<std::string> Inputs;
    std::pair<int, int> Chosen;  // {0, 0}: none
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"pdf 2.0", {file("%PDF-2.0", "")}, {0, 0}, "2.0"},
      {"catalog above header", {file("%PDF-1.4", "1.7")}, {0, 0}, "1.7"},
      {"catalog below header", {file("%PDF-1.6", "1.4")}, {0, 0}, "1.6"},
      {"catalog 2.0", {file("%PDF-1.7", "2.0")}, {0, 0}, "2.0"},
      {"catalog not a version", {file("%PDF-1.4", "x.9")}, {0, 0}, "1.4"},
      {"1.5 then 2.0", {file("%PDF-1.5", ""), file("%PDF-2.0", "")}, {0, 0}, "2.0"},
      {"2.0 then 1.7", {file("%PDF-2.0", ""), file("%PDF-1.7", "")}, {0, 0}, "2.0"},
      {"chosen 1.6 above", {file("%PDF-1.4", "")}, {1, 6}, "1.6"},
      {"chosen 1.7 below 2.0", {file("%PDF-2.0", "")}, {1, 7}, "2.0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScratchDir dir;
    TDocumentList list;
    for (size_t i = 0; i < c.Inputs.size(); ++i) {
      const fs::path input = dir / ("in" + std::to_string(i) + ".pdf");
      WriteBytes(input, c.Inputs[i]);
      list.Add(input.string());
    }
    TSandrel engine;
    if (c.Chosen.first) {
      engine.Document().Version().SetMajor(c.Chosen.first);
      engine.Document().Version().SetMinor(c.Chosen.second);
    }
    const fs::path out = dir / "out.pdf";
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    EXPECT_EQ(ReadFileText(out).substr(0, 9), "%PDF-" + c.Expected + "\n");
    EXPECT_EQ(PdfInfoField(out, "PDF version:"), c.Expected);
    EXPECT_EQ(RunProgram({"pdftoppm", "-r", "9", "-png", out.string(), (dir / "page").string()}), 0);
  }
}

// A page's own box without area gives way to the box it inherits, as readers show the page; a sound
// own box stays, and so does a small one.
TEST(SandrelJoinTest, ABoxWithoutAreaYieldsToTheInheritedOne) {
  KV_REQUIRE_JOINING();
  struct TCase {
    const char* Name;
    std::string PageBoxes;
    std::string Expected;  // pdfinfo's page size
  };
  const std::vector<TCase> cases = {
      {"empty media box", "/MediaBox [0 0 0 0]", "300 x 400 pts"},
      {"media box a line", "/MediaBox [10 10 10 500]", "300 x 400 pts"},
      {"media box of text", "/MediaBox [(a) 0 0 0]", "300 x 400 pts"},
      {"own sound box", "/MediaBox [0 0 200 100]", "200 x 100 pts"},
      {"empty crop box", "/CropBox [0 0 0 0]", "250 x 350 pts"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScratchDir dir;
    const fs::path input = dir / "in.pdf";
    WriteBytes(
        input,
        BuildPdfFromObjects(
            {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] " +
                     std::string(c.Name == std::string("empty crop box") ? "/CropBox [0 0 250 350]" : "") +
                     " >>"},
             {3, "<< /Type /Page /Parent 2 0 R " + c.PageBoxes + " >>"}}));
    TDocumentList list;
    list.Add(input.string());
    TSandrel engine;
    const fs::path out = dir / "out.pdf";
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    EXPECT_EQ(PdfInfoField(out, "Page size:"), c.Expected);
  }
}

// A page of an input whose object is missing or cannot be read is joined as an empty page of its
// neighbour's size, so that the pages keep their numbers, and a warning names the file and the page;
// a split does the same for its parts.
TEST(SandrelJoinTest, AnUnreadablePageIsJoinedEmptyAndNamed) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  const fs::path input = dir / "damaged.pdf";
  WriteBytes(input, BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                         {2, "<< /Type /Pages /Kids [3 0 R 9 0 R 4 0 R] /Count 3 >>"},
                                         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"},
                                         {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] >>"}}));
  const std::string warning = FormatMessageText(kMergePageUnreadable, {"2", input.string()});
  TDocumentList list;
  list.Add(input.string());
  TSandrel engine;
  std::vector<std::string> warnings;
  engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  const fs::path out = dir / "out.pdf";
  ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
  EXPECT_EQ(warnings, std::vector<std::string>{warning});
  EXPECT_EQ(PageCountOf(out), 3);
  std::string sizes;
  RunProgram({"pdfinfo", "-f", "1", "-l", "3", out.string()}, &sizes);
  EXPECT_TRUE(std::regex_search(sizes, std::regex("Page +2 size: +200 x 300 pts"))) << sizes;
  EXPECT_TRUE(std::regex_search(sizes, std::regex("Page +3 size: +400 x 500 pts"))) << sizes;
  std::string report;
  EXPECT_TRUE(QpdfCheckPasses(out, &report)) << report;

  // A page range without the lost page joins without a warning.
  warnings.clear();
  TDocumentList some;
  some.Add(input.string(), "3", 0, true);
  TSandrel other;
  other.OnWarning = engine.OnWarning;
  ASSERT_TRUE(other.MergeFiles(some, out.string(), true));
  EXPECT_TRUE(warnings.empty());

  TSandrel splitter;
  splitter.OnWarning = engine.OnWarning;
  ASSERT_TRUE(splitter.SplitBurst(input.string(), (dir / "parts").string()));
  EXPECT_EQ(warnings, std::vector<std::string>{warning});
}

// Outline items that open a web address do not depend on a page: they stay in a join, with their link
// and the actions that follow it; an item whose action starts a program stays without it, named.
TEST(SandrelJoinTest, OutlineItemsWithAWebLinkAreKept) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  const fs::path input = dir / "in.pdf";
  WriteBytes(input, BuildPdfFromObjects(
                        {{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>"},
                         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                         {4, "<< /Type /Outlines /First 5 0 R /Last 9 0 R /Count 5 >>"},
                         {5, "<< /Title (Seite) /Parent 4 0 R /Next 6 0 R /Dest [3 0 R /Fit] >>"},
                         {6,
                          "<< /Title (Web) /Parent 4 0 R /Prev 5 0 R /Next 7 0 R "
                          "/A << /S /URI /URI (https://example.org/a) >> >>"},
                         {7, "<< /Title (Web weiter) /Parent 4 0 R /Prev 6 0 R /Next 8 0 R /A 10 0 R >>"},
                         {8,
                          "<< /Title (Programm) /Parent 4 0 R /Prev 7 0 R /Next 9 0 R "
                          "/A << /S /Launch /F (calc.exe) >> >>"},
                         {9, "<< /Title (Leer) /Parent 4 0 R /Prev 8 0 R /A << /S /URI /URI 3 >> >>"},
                         {10, "<< /S /URI /URI 11 0 R /Next << /S /GoTo /D [3 0 R /Fit] >> >>"},
                         {11, "(https://example.org/b)"}}));
  TDocumentList list;
  list.Add(input.string());
  TSandrel engine;
  std::vector<std::string> warnings;
  engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  const fs::path out = dir / "out.pdf";
  ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
  EXPECT_EQ(warnings,
            std::vector<std::string>{FormatMessageText(
                kMergeNotCarried,
                {input.string(), "Lesezeichen-Aktion \"Launch\" (die Lesezeichen bleiben ohne sie)"})});
  // Each item: its title, its web address or "-", whether it has a destination and whether its action
  // goes on.
  const std::string script =
      "import json,subprocess,sys\n"
      "r=subprocess.run(['qpdf','--json','--json-key=qpdf',sys.argv[1]],capture_output=True)\n"
      "objs=json.loads(r.stdout)['qpdf'][1]\n"
      "def get(v):\n"
      "  while isinstance(v,str) and v.endswith(' R'): v=objs['obj:'+v]['value']\n"
      "  return v\n"
      "item=get(get(objs['trailer']['value']['/Root'])['/Outlines']).get('/First')\n"
      "while item:\n"
      "  d=get(item); a=get(d.get('/A',{})); u=get(a.get('/URI','u:-'))\n"
      "  print(get(d['/Title'])[2:], u[2:] if isinstance(u,str) else u, '/Dest' in d, '/Next' in a)\n"
      "  item=d.get('/Next')\n";
  std::string items;
  ASSERT_EQ(RunProgram({"python3", "-c", script, out.string()}, &items), 0) << items;
  EXPECT_EQ(items,
            "Seite - True False\n"
            "Web https://example.org/a False False\n"
            "Web weiter https://example.org/b False True\n"
            "Programm - False False\n"
            "Leer 3 False False\n");
}

// A page whose font is object 2147483647, the largest number a reference can name: the file opens
// undamaged, its text survives a join, and a save of the file itself (with a cross-reference table and
// with a stream) keeps the object under its number. Poppler refuses such numbers, qpdf reads them (and
// only warns that /Size, one more, is beyond its integers).
TEST(SandrelJoinTest, TheLargestObjectNumberIsKept) {
  KV_REQUIRE_JOINING();
  const std::string content = "BT /F1 24 Tf 20 80 Td (Hallo) Tj ET";
  const std::vector<std::pair<int64_t, std::string>> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
       "/Resources << /Font << /F1 2147483647 0 R >> >> >>"},
      {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
      {2147483647, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
  std::string file = "%PDF-1.4\n";
  std::vector<int64_t> offsets;
  for (const auto& [number, body] : objects) {
    offsets.push_back(int64_t(file.size()));
    file += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t xref = file.size();
  const auto line = [](int64_t offset) {
    char text[32];
    snprintf(text, sizeof text, "%010lld 00000 n \n", static_cast<long long>(offset));
    return std::string(text);
  };
  file += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t i = 0; i < 4; ++i)
    file += line(offsets[i]);
  file += "2147483647 1\n" + line(offsets[4]) + "trailer\n<< /Size 2147483648 /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";

  TScratchDir dir;
  const fs::path input = dir / "in.pdf";
  WriteBytes(input, file);
  const auto text = [](const fs::path& pdf) {
    std::string out;
    RunProgram({"pdftotext", pdf.string(), "-"}, &out);
    return out;
  };
  const auto qpdfFont = [](const fs::path& pdf) {
    std::string out;
    const int status = RunProgram({"qpdf", "--show-object=2147483647", pdf.string()}, &out);
    return (status == 0 || status == 3) ? out.substr(0, out.find('\n')) : "qpdf failed";
  };
  const std::string font = "<< /BaseFont /Helvetica /Subtype /Type1 /Type /Font >>";
  ASSERT_EQ(qpdfFont(input), font);

  TDocumentList list;
  list.Add(input.string());
  TSandrel engine;
  const fs::path joined = dir / "joined.pdf";
  ASSERT_TRUE(engine.MergeFiles(list, joined.string(), true));
  EXPECT_TRUE(QpdfCheckPasses(joined, nullptr));
  EXPECT_NE(text(joined).find("Hallo"), std::string::npos);

  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "cross-reference stream" : "cross-reference table");
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument(input.string())) << document.LastError();
    EXPECT_FALSE(document.IsRepaired());
    document.Info().SetTitle("Neu");
    TPdfSaveOptions options;
    if (stream) options.Include(soCompressXRef);
    const fs::path saved = dir / (stream ? "saved-stream.pdf" : "saved-table.pdf");
    document.SaveToFile(saved.string(), options);
    std::string report;
    const int status = RunProgram({"qpdf", "--check", saved.string()}, &report);
    EXPECT_TRUE(status == 0 || status == 3) << report;
    EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
    EXPECT_EQ(qpdfFont(saved), font);
    EXPECT_NE(ReadFileText(saved).find("/Size 2147483648"), std::string::npos);
  }
}

TEST(SandrelSplitTest, SplitModesWriteTheNamedParts) {
  KV_REQUIRE_JOINING();
  struct TCase {
    const char* name;
    std::function<bool(TSandrel&, const std::string&, const std::string&)> split;
    std::vector<std::pair<std::string, int>> parts;  // file and page count, in writing order
  };
  const std::vector<TCase> cases = {
      {"burst of 3",
       [](TSandrel& e, const std::string& in, const std::string& out) { return e.SplitBurst(in, out); },
       {{"report1.pdf", 1}, {"report2.pdf", 1}, {"report3.pdf", 1}}},
      {"at page 4",
       [](TSandrel& e, const std::string& in, const std::string& out) { return e.SplitAtPage(in, out, 4); },
       {{"report1-4.pdf", 4}, {"report5-11.pdf", 7}}},
      {"after 5 pages",
       [](TSandrel& e, const std::string& in, const std::string& out) {
         return e.SplitAfterNPages(in, out, 5);
       },
       {{"report1-5.pdf", 5}, {"report6-10.pdf", 5}, {"report11-11.pdf", 1}}},
      {"odd and even",
       [](TSandrel& e, const std::string& in, const std::string& out) { return e.SplitEvenOdd(in, out); },
       {{"report-odd.pdf", 6}, {"report-even.pdf", 5}}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    TScratchDir dir;
    const bool burst = std::string(test.name).starts_with("burst");
    // The burst runs on a 3-page cut of the 11-page file to keep it short.
    const fs::path input = dir / "report.pdf";
    if (burst)
      ASSERT_EQ(RunProgram({"qpdf", Corpus("11-pages.pdf"), "--pages", ".", "1-3", "--", input.string()}), 0);
    else
      fs::copy_file(Corpus("11-pages.pdf"), input);
    fs::create_directory(dir / "parts");
    TSandrel engine;
    std::vector<int> progress;
    engine.OnProgress = [&](TObject*, TPercent percent) { progress.push_back(percent); };
    ASSERT_TRUE(test.split(engine, input.string(), (dir / "parts").string()));
    std::vector<std::string> expected;
    for (const auto& [name, pages] : test.parts) {
      expected.push_back((dir / "parts" / name).string());
      EXPECT_EQ(PageCountOf(dir / "parts" / name), pages) << name;
      EXPECT_TRUE(QpdfCheckPasses(dir / "parts" / name)) << name;
    }
    EXPECT_EQ(engine.OutputFiles(), expected);
    if (burst) {
      // The page steps 0, 33, 67 and the closing 0, with the save's own percentages in between.
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.front(), 0);
      EXPECT_EQ(progress.back(), 0);
      const auto at33 = std::find(progress.begin(), progress.end(), 33);
      EXPECT_NE(std::find(at33, progress.end(), 67), progress.end()) << ::testing::PrintToString(progress);
    }
    EXPECT_FALSE(engine.Document().IsOpen());
  }
}

TEST(SandrelSplitTest, SplitEdgeCases) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  const fs::path input = dir / "one.pdf";
  fs::copy_file(Corpus("minimal.pdf"), input);
  TSandrel engine;
  const auto raised = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const EMergerException& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  // A folder that does not exist: the parts go beside the input. The empty even part names its source.
  EXPECT_EQ(raised([&] { engine.SplitEvenOdd(input.string(), (dir / "nowhere").string()); }),
            "PDF-Dokument enthält keine Seiten (\"" + input.string() + "\")");
  EXPECT_TRUE(fs::exists(dir / "one-odd.pdf"));
  EXPECT_FALSE(fs::exists(dir / "one-even.pdf"));
  // After the last page or past it: said with the file's name, nothing written (at the last page the
  // first part would only copy the file, the second be empty).
  for (const int page : {1, 2}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(raised([&] { engine.SplitAtPage(input.string(), dir.Path().string(), page); }),
              "PDF-Dokument \"" + input.string() + "\" hat nicht mehr als " + std::to_string(page) +
                  " Seiten und wird nicht aufgeteilt.");
    EXPECT_FALSE(fs::exists(dir / ("one1-" + std::to_string(page) + ".pdf")));
  }
  // A part size below 1 selects no page instead of looping.
  EXPECT_THROW(engine.SplitAfterNPages(input.string(), dir.Path().string(), 0), EMergerException);
  // An encrypted input with a known password: no request, and the parts are written without encryption.
  engine.PasswordList().push_back("user");
  engine.OnPassword = [](TObject*, const std::string&, std::string&, bool& cancel) {
    ADD_FAILURE() << "asked for a password";
    cancel = true;
  };
  ASSERT_TRUE(engine.SplitAfterNPages(Corpus("20-pages.pdf"), dir.Path().string(), 10));
  std::string out;
  RunProgram({"qpdf", "--show-encryption", (dir / "20-pages1-10.pdf").string()}, &out);
  EXPECT_NE(out.find("File is not encrypted"), std::string::npos) << out;
}
