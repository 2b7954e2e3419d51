// PDF/A-1b joins checked with tools of their own: pdffonts for the fonts of visible text, qpdf's JSON for
// transparency groups, annotation flags, form flags, attachments and the output intent, pdfinfo -meta
// for the PDF/A identification (present only where the file conforms), and pdftoppm for the look of
// every page beside its source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

// The fonts pdffonts lists: name and whether it is embedded.
std::vector<std::pair<std::string, bool>> PdfFonts(const fs::path& file) {
  std::string out;
  std::vector<std::pair<std::string, bool>> fonts;
  if (RunProgram({"pdffonts", file.string()}, &out) != 0) return fonts;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;)
      fields.push_back(word);
    // name, type words, encoding, emb, sub, uni, object, generation
    if (fields.size() >= 7) fonts.emplace_back(fields[0], fields[fields.size() - 5] == "yes");
  }
  return fonts;
}

// What qpdf's JSON shows of the rules: page groups with /S /Transparency, annotations without the print
// flag or with a hiding flag, /NeedAppearances true, an /EmbeddedFiles tree, FileAttachment
// annotations, and how many /OutputIntents entries the catalog has.
struct TQpdfView {
  int PageGroups = -1, Unprinted = -1, NeedAppearances = -1, EmbeddedFiles = -1, FileAttachments = -1,
      OutputIntents = -1;
};

TQpdfView QpdfView(const fs::path& file) {
  const std::string script =
      "import json,subprocess,sys\n"
      "r=subprocess.run(['qpdf','--json','--json-key=qpdf',sys.argv[1]],capture_output=True)\n"
      "assert r.returncode in (0,3)\n"
      "objs=json.loads(r.stdout)['qpdf'][1]\n"
      "def get(v):\n"
      "  while isinstance(v,str) and v.endswith(' R'): v=objs['obj:'+v]['value']\n"
      "  return v\n"
      "root=get(objs['trailer']['value']['/Root'])\n"
      "groups=unprinted=attach=0\n"
      "def pages(node,seen):\n"
      "  node=get(node)\n"
      "  if id(node) in seen: return\n"
      "  seen.add(id(node))\n"
      "  if '/Kids' in node:\n"
      "    for k in get(node['/Kids']): yield from pages(k,seen)\n"
      "  else: yield node\n"
      "for p in pages(root['/Pages'],set()):\n"
      "  g=get(p.get('/Group',{}))\n"
      "  groups+=get(g.get('/S',''))=='/Transparency'\n"
      "  for a in get(p.get('/Annots',[])):\n"
      "    a=get(a); f=get(a.get('/F',0))\n"
      "    unprinted+=(not f&4) or bool(f&35)\n"
      "    attach+=get(a.get('/Subtype'))=='/FileAttachment'\n"
      "form=get(root.get('/AcroForm',{}))\n"
      "need=get(form.get('/NeedAppearances',False))==True\n"
      "names=get(root.get('/Names',{}))\n"
      "print(groups,unprinted,int(need),int('/EmbeddedFiles' in names),attach,"
      "len(get(root.get('/OutputIntents',[]))))\n";
  std::string out;
  TQpdfView view;
  if (RunProgram({"python3", "-c", script, file.string()}, &out) == 0)
    std::istringstream(out) >> view.PageGroups >> view.Unprinted >> view.NeedAppearances >>
        view.EmbeddedFiles >> view.FileAttachments >> view.OutputIntents;
  return view;
}

std::string PdfInfoMeta(const fs::path& file) {
  std::string out;
  RunProgram({"pdfinfo", "-meta", file.string()}, &out);
  return out;
}

// The pages rendered at 36 dpi, gray: one PGM image each, in page order.
std::vector<std::vector<uint8_t>> RenderPages(const fs::path& file, const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<std::vector<uint8_t>> pages;
  if (RunProgram({"pdftoppm", "-q", "-gray", "-r", "36", file.string(), (folder / "p").string()}) != 0)
    return pages;
  std::vector<fs::path> names;
  for (const auto& item : fs::directory_iterator(folder))
    names.push_back(item.path());
  std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() != b.string().size() ? a.string().size() < b.string().size() : a < b;
  });
  for (const fs::path& name : names)
    pages.push_back(ReadBytes(name));
  return pages;
}

// The share of pixels that differ by more than a shade, in thousandths (1000 for a different size).
int DifferingPermille(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1000;
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i)
    differing += std::abs(int(a[i]) - int(b[i])) > 24;
  return int(differing * 1000 / a.size());
}

// A page that paints with a fill alpha of one half, beside one with an unused half-transparent graphics
// state and a transparency group; both show text in Helvetica, the second also invisible text in
// Courier, which may stay without its program.
std::string TransparencyPdf() {
  const std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  const std::string group = "/Group << /S /Transparency /CS /DeviceRGB >>";
  const std::string first = "BT /F1 24 Tf 72 700 Td (Plain page) Tj ET";
  const std::string second =
      "BT /F1 24 Tf 72 700 Td (Half red square) Tj ET /GS1 gs 1 0 0 rg 100 100 200 200 re f "
      "BT 3 Tr /F2 12 Tf 72 72 Td (hidden words) Tj ET";
  return BuildPdfFromObjects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + group +
           " /Resources << /Font << /F1 5 0 R >> /ExtGState << /GSx << /ca 0.5 >> >> >> /Contents 7 0 R >>"},
      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + group +
              " /Resources << /Font << /F1 5 0 R /F2 6 0 R >> /ExtGState << /GS1 << /ca 0.5 >> >> >>"
              " /Contents 8 0 R >>"},
      {5, font},
      {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
      {7, "<< /Length " + IntToStr(int32_t(first.size())) + " >>\nstream\n" + first + "\nendstream"},
      {8, "<< /Length " + IntToStr(int32_t(second.size())) + " >>\nstream\n" + second + "\nendstream"},
  });
}

// The installed fonts serve the test as they serve the program; the platform before is put back.
struct TInstalledFonts {
  TFontPlatform* Previous = &GetFontPlatform();
  TInstalledFonts() { UseSystemFontPlatform(); }
  ~TInstalledFonts() { SetFontPlatform(Previous); }
};

struct TJoinCase {
  const char* Name;
  std::vector<fs::path> Inputs;
  bool Conforms;
  std::vector<std::string> Warnings;       // each must be among the run's warnings (a part of one)
  std::vector<std::string> InvisibleOnly;  // fonts that only invisible text uses
};

}  // namespace

TEST(PdfAJoin, OutputConformsOrSaysWhyNot) {
  KV_REQUIRE_JOINING();
  for (const char* tool : {"pdffonts", "pdftoppm", "python3"})
    if (!ProgramAvailable(tool)) GTEST_SKIP() << tool << " is needed";
  const TInstalledFonts fonts;
  TScratchDir dir;
  WriteBytes(dir / "transparency.pdf", TransparencyPdf());
  std::vector<TJoinCase> cases = {
      {"plain", {Corpus("11-pages.pdf")}, true, {}, {}},
      {"forms",
       {Corpus("field-types.pdf"), Corpus("form-filled-by-acrobat.pdf"), Corpus("link-annots.pdf"),
        Corpus("annotations-rotated-90.pdf")},
       true,
       {"Für PDF/A-1b entfernt: Dateianhang: \"attachment1.txt\" (Seite 9, aus "
        "\"annotations-rotated-90.pdf\")"},
       {}},
      // A comment whose icon is drawn at 60 % opacity: real transparency, which keeps the page group.
      {"translucent comment",
       {Corpus("fields-two-pages.pdf")},
       false,
       {"Für PDF/A-1b entfernt: Dateianhang: \"attachment1.txt\" (Seite 1, aus \"fields-two-pages.pdf\")",
        "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Transparenz verwendet "
        "(Pfadobjekt mit \"ca\"-Wert < 1.0) (Seite 2, aus \"fields-two-pages.pdf\")"},
       {}},
      {"transparency",
       {dir / "transparency.pdf"},
       false,
       {"PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Transparenz verwendet "
        "(Pfadobjekt mit \"ca\"-Wert < 1.0) (Seite 2, aus \"transparency.pdf\")"},
       {"Courier"}},
  };
  // Ghostscript's standard fonts without their programs.
  if (ProgramAvailable("gs")) {
    WriteBytes(dir / "fonts.ps",
               "%!PS\n/Times-Roman findfont 24 scalefont setfont 72 700 moveto (Times Roman text) show\n"
               "/Helvetica-Bold findfont 18 scalefont setfont 72 650 moveto (Helvetica bold words) show\n"
               "/Courier findfont 14 scalefont setfont 72 600 moveto (Courier text) show\n"
               "/Symbol findfont 20 scalefont setfont 72 550 moveto (abgdp) show\nshowpage\n");
    EXPECT_EQ(RunProgram({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                          "-dEmbedAllFonts=false", "-sOutputFile=" + (dir / "gs.pdf").string(),
                          (dir / "fonts.ps").string()}),
              0);
    cases.push_back({"ghostscript", {dir / "gs.pdf"}, true, {}, {}});
  }
  // The office suite's own PDF.
  if (ProgramAvailable("soffice")) {
    WriteBytes(dir / "letter.txt", "Dear reader,\n\nthese lines come from the office suite.\n");
    RunProgram({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                "--convert-to", "pdf", "--outdir", dir.Path().string(), (dir / "letter.txt").string()});
    if (fs::exists(dir / "letter.pdf")) cases.push_back({"office", {dir / "letter.pdf"}, true, {}, {}});
  }

  for (const TJoinCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TDocumentList list;
    for (const fs::path& input : test.Inputs)
      list.Add(input.string());
    TSandrel engine;
    TPdfSaveOptions options = engine.SaveOptions();
    options.Include(soPDFA1BConform);
    engine.SetSaveOptions(options);
    std::vector<std::string> warnings;
    engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
    const fs::path out = dir / (std::string(test.Name) + ".out.pdf");
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    std::string check;
    EXPECT_TRUE(QpdfCheckPasses(out, &check)) << check;

    for (const auto& [font, embedded] : PdfFonts(out)) {
      if (std::find(test.InvisibleOnly.begin(), test.InvisibleOnly.end(), font) == test.InvisibleOnly.end()) {
        EXPECT_TRUE(embedded) << font;
      }
    }
    const TQpdfView view = QpdfView(out);
    EXPECT_EQ(view.Unprinted, 0);
    EXPECT_EQ(view.NeedAppearances, 0);
    EXPECT_EQ(view.EmbeddedFiles, 0);
    EXPECT_EQ(view.FileAttachments, 0);
    EXPECT_EQ(view.OutputIntents, 1);
    // A page group stays only on the page that really paints transparently.
    EXPECT_EQ(view.PageGroups, test.Conforms ? 0 : 1);
    const std::string meta = PdfInfoMeta(out);
    EXPECT_EQ(meta.find("pdfaid:part") != std::string::npos, test.Conforms) << meta;
    for (const std::string& expected : test.Warnings)
      EXPECT_TRUE(std::any_of(
          warnings.begin(), warnings.end(),
          [&](const std::string& warning) { return warning.find(expected) != std::string::npos; }))
          << expected << "\namong:\n"
          << ::testing::PrintToString(warnings);
    if (test.Conforms) {
      for (const std::string& warning : warnings)
        EXPECT_EQ(warning.find("nicht eingehalten"), std::string::npos) << warning;
    }

    // Every page looks as its source does.
    std::vector<std::vector<uint8_t>> sources;
    for (size_t i = 0; i < test.Inputs.size(); ++i)
      for (auto& page :
           RenderPages(test.Inputs[i], dir / (std::string(test.Name) + "-in" + IntToStr(int32_t(i)))))
        sources.push_back(std::move(page));
    const std::vector<std::vector<uint8_t>> written =
        RenderPages(out, dir / (std::string(test.Name) + "-out"));
    ASSERT_EQ(written.size(), sources.size());
    for (size_t i = 0; i < written.size(); ++i)
      EXPECT_LE(DifferingPermille(written[i], sources[i]), 5) << "page " << i + 1;
  }
}

// The parts of a PDF/A-1b split: each conforms or says why not, naming its page and the source.
TEST(PdfAJoin, SplitPartsConformOrSayWhyNot) {
  KV_REQUIRE_JOINING();
  const TInstalledFonts fonts;
  TScratchDir dir;
  TSandrel engine;
  TPdfSaveOptions options = engine.SaveOptions();
  options.Include(soPDFA1BConform);
  engine.SetSaveOptions(options);
  std::vector<std::string> warnings;
  engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  ASSERT_TRUE(engine.SplitBurst(Corpus("fields-two-pages.pdf"), dir.Path().string()));
  ASSERT_EQ(engine.OutputFiles().size(), 2u);
  EXPECT_NE(PdfInfoMeta(engine.OutputFiles()[0]).find("pdfaid:part"), std::string::npos);
  EXPECT_EQ(PdfInfoMeta(engine.OutputFiles()[1]).find("pdfaid:part"), std::string::npos);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "Für PDF/A-1b entfernt: Dateianhang: \"attachment1.txt\" (Seite 1, aus "
                "\"fields-two-pages.pdf\")",
                "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Transparenz "
                "verwendet (Pfadobjekt mit \"ca\"-Wert < 1.0) (Seite 1, aus \"fields-two-pages.pdf\")",
                "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Transparenz "
                "verwendet (Füllobjekt mit \"CA\"-Wert < 1.0) (Seite 1, aus \"fields-two-pages.pdf\")",
                "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Transparenz "
                "verwendet (Transparenzgruppe) (Seite 1, aus \"fields-two-pages.pdf\")"}));
}
