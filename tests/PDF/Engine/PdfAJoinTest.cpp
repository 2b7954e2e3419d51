// PDF/A-1b joins checked with tools of their own: pdffonts for the fonts of visible text, qpdf's JSON for
// transparency groups, annotation flags, form flags, attachments and the output intent, pdfinfo -meta
// for the PDF/A identification (present only where the file conforms), and pdftoppm for the look of
// every page beside its source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Common/TextFormat.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Platform/GnuGetText.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"
#include "tests/PDF/Document/Conformance/PdfARuleTable.h"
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
    // name, type words, encoding, emb, sub, uni, object and generation ("[none]" for a direct font)
    const size_t embedded = fields.size() - (!fields.empty() && fields.back() == "[none]" ? 4 : 5);
    if (fields.size() >= 6) fonts.emplace_back(fields[0], fields[embedded] == "yes");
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
std::vector<std::vector<uint8_t>> RenderJoinedPages(const fs::path& file, const fs::path& folder) {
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

// A page that shows text in a Type 3 font whose glyphs are filled squares, draws an inline image, and
// has a filled-in text field whose appearance is empty (the form asks readers to draw it).
std::string DrawnThingsPdf() {
  const std::string glyph = "1000 0 d0 100 0 800 800 re f";
  const std::string content =
      "BT /T3 24 Tf 72 700 Td (abab) Tj ET\n"
      "q 100 0 0 100 72 500 cm BI /W 2 /H 2 /BPC 8 /CS /G /F /AHx ID 00FF80FF> EI Q\n"
      "BT /F1 14 Tf 72 450 Td (Name:) Tj ET\n";
  const auto stream = [](const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + IntToStr(int32_t(data.size())) + " >>\nstream\n" + data +
           "\nendstream";
  };
  return BuildPdfFromObjects({
      {1,
       "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] /NeedAppearances true /DA (/Helv 0 Tf "
       "0 g) /DR << /Font << /Helv 6 0 R >> >> >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /T3 4 0 R /F1 6 0 R >> "
       ">> /Contents 5 0 R /Annots [10 0 R] >>"},
      {4,
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
       "/CharProcs << /a 7 0 R /b 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] >> "
       "/FirstChar 97 /LastChar 98 /Widths [1000 1000] >>"},
      {5, stream("", content)},
      {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
      {7, stream("", glyph)},
      {10,
       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Maria Muster) /DA (/Helv 12 Tf 0 g) /F 4 "
       "/P 3 0 R /Rect [130 440 330 465] /AP << /N 11 0 R >> >>"},
      {11, stream("/Subtype /Form /BBox [0 0 200 25]", "/Tx BMC EMC")},
  });
}

// Whether a word is made of shapes and dingbats only (U+2500 to U+27BF): the mark of a check box or
// radio button, which a reader that draws the fields itself writes as text and a file's own
// appearance may draw as a path.
bool IsFieldMark(const std::string& word) {
  if (word.empty() || word.size() % 3 != 0) return false;
  for (size_t i = 0; i < word.size(); i += 3)
    if (uint8_t(word[i]) != 0xE2 || uint8_t(word[i + 1]) < 0x94 || uint8_t(word[i + 1]) > 0x9F) return false;
  return true;
}

// The words pdftotext finds, sorted, marks of fields left out: what a file says, whatever order a
// reader takes it in.
std::vector<std::string> SortedWords(const fs::path& file) {
  std::string out;
  RunProgram({"pdftotext", "-q", file.string(), "-"}, &out);
  std::istringstream words(out);
  std::vector<std::string> list;
  for (std::string word; words >> word;)
    if (!IsFieldMark(word)) list.push_back(word);
  std::sort(list.begin(), list.end());
  return list;
}

struct TPdfAJoinCase {
  const char* Name;
  std::vector<fs::path> Inputs;
  bool Conforms;
  std::vector<std::string> Warnings;       // each must be among the run's warnings (a part of one)
  std::vector<std::string> InvisibleOnly;  // fonts that only invisible text uses
  // Words of field values that a reader drawing the source's fields itself leaves out, and the file
  // drawn here shows.
  std::vector<std::string> Gained = {};
};

}  // namespace

TEST(PdfAJoin, OutputConformsOrSaysWhyNot) {
  KV_REQUIRE_JOINING();
  for (const char* tool : {"pdffonts", "pdftoppm", "pdftotext", "python3"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  const pdfa_rule_table::TInstalledFonts fonts;
  TScratchDir dir;
  WriteBytes(dir / "transparency.pdf", TransparencyPdf());
  WriteBytes(dir / "drawn.pdf", DrawnThingsPdf());
  std::vector<TPdfAJoinCase> cases = {
      {"plain", {Corpus("11-pages.pdf")}, true, {}, {}},
      {"forms",
       {Corpus("field-types.pdf"), Corpus("form-filled-by-acrobat.pdf"), Corpus("link-annots.pdf"),
        Corpus("annotations-rotated-90.pdf")},
       true,
       {"Für PDF/A-1b entfernt: Dateianhang: \"attachment1.txt\" (Seite 9, aus "
        "\"annotations-rotated-90.pdf\")"},
       {},
       // "salad πʬ": the form's Helvetica has no glyphs for the last word.
       {"\xcf\x80\xca\xac"}},
      // A comment whose icon is drawn at 60 % opacity: real transparency, which keeps the page group.
      {"translucent comment",
       {Corpus("fields-two-pages.pdf")},
       false,
       {"Für PDF/A-1b entfernt: Dateianhang: \"attachment1.txt\" (Seite 1, aus \"fields-two-pages.pdf\")",
        "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Transparenz verwendet "
        "(Pfadobjekt mit \"ca\"-Wert < 1.0) (Seite 2, aus \"fields-two-pages.pdf\")"},
       {}},
      {"type 3 font, inline image, field drawn by the reader", {dir / "drawn.pdf"}, true, {}, {}},
      {"transparency",
       {dir / "transparency.pdf"},
       false,
       {"PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Transparenz verwendet "
        "(Pfadobjekt mit \"ca\"-Wert < 1.0) (Seite 2, aus \"transparency.pdf\")"},
       {"Courier"}},
  };
  // Ghostscript's standard fonts without their programs.
  if (MachineHasPrograms({"gs"})) {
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
  if (MachineHasPrograms({"soffice"})) {
    WriteBytes(dir / "letter.txt", "Dear reader,\n\nthese lines come from the office suite.\n");
    RunProgram({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                "--convert-to", "pdf", "--outdir", dir.Path().string(), (dir / "letter.txt").string()});
    EXPECT_TRUE(fs::exists(dir / "letter.pdf")) << "the office suite wrote no file";
    if (fs::exists(dir / "letter.pdf")) cases.push_back({"office", {dir / "letter.pdf"}, true, {}, {}});
  }

  for (const TPdfAJoinCase& test : cases) {
    SCOPED_TRACE(test.Name);
    std::vector<std::string> warnings;
    const fs::path out = dir / (std::string(test.Name) + ".out.pdf");
    ASSERT_TRUE(pdfa_rule_table::JoinPdfA(test.Inputs, out, warnings));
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

    // It says what its sources say, and every page looks as its source does.
    std::vector<std::string> sourceWords;
    for (const fs::path& input : test.Inputs) {
      const std::vector<std::string> words = SortedWords(input);
      sourceWords.insert(sourceWords.end(), words.begin(), words.end());
    }
    std::sort(sourceWords.begin(), sourceWords.end());
    const std::vector<std::string> writtenWords = SortedWords(out);
    std::vector<std::string> lost, gained;
    std::set_difference(sourceWords.begin(), sourceWords.end(), writtenWords.begin(), writtenWords.end(),
                        std::back_inserter(lost));
    std::set_difference(writtenWords.begin(), writtenWords.end(), sourceWords.begin(), sourceWords.end(),
                        std::back_inserter(gained));
    EXPECT_TRUE(lost.empty() && gained == test.Gained)
        << "lost " << ::testing::PrintToString(lost) << "\ngained " << ::testing::PrintToString(gained);
    std::vector<std::vector<uint8_t>> sources;
    for (size_t i = 0; i < test.Inputs.size(); ++i)
      for (auto& page :
           RenderJoinedPages(test.Inputs[i], dir / (std::string(test.Name) + "-in" + IntToStr(int32_t(i)))))
        sources.push_back(std::move(page));
    const std::vector<std::vector<uint8_t>> written =
        RenderJoinedPages(out, dir / (std::string(test.Name) + "-out"));
    ASSERT_EQ(written.size(), sources.size());
    for (size_t i = 0; i < written.size(); ++i)
      EXPECT_LE(DifferingPermille(written[i], sources[i]), 5) << "page " << i + 1;
  }
}

namespace {

// The engine writes PDF/A-1b; its warnings go to warnings.
void WritePdfA(TSandrel& engine, std::vector<std::string>& warnings) {
  TPdfSaveOptions options = engine.SaveOptions();
  options.Include(soPDFA1BConform);
  engine.SetSaveOptions(options);
  engine.OnWarning = [&warnings](TObject*, const std::string& text) { warnings.push_back(text); };
}

}  // namespace

// The parts of a PDF/A-1b split: each conforms or says why not, naming its page by its number in the
// source and the source; what every part loses (the attachments) is named once.
TEST(PdfAJoin, SplitPartsConformOrSayWhyNot) {
  KV_REQUIRE_JOINING();
  const pdfa_rule_table::TInstalledFonts fonts;
  TScratchDir dir;
  TSandrel engine;
  std::vector<std::string> warnings;
  WritePdfA(engine, warnings);
  ASSERT_TRUE(engine.SplitBurst(Corpus("fields-two-pages.pdf"), dir.Path().string()));
  ASSERT_EQ(engine.OutputFiles().size(), 2u);
  EXPECT_NE(PdfInfoMeta(engine.OutputFiles()[0]).find("pdfaid:part"), std::string::npos);
  EXPECT_EQ(PdfInfoMeta(engine.OutputFiles()[1]).find("pdfaid:part"), std::string::npos);
  EXPECT_EQ(
      warnings,
      (std::vector<std::string>{
          "Für PDF/A-1b entfernt: Dokument enthält eingebettete Dateien: \"attachment1.txt\" (aus "
          "\"fields-two-pages.pdf\")",
          "Für PDF/A-1b entfernt: Dateianhang: \"attachment1.txt\" (Seite 1, aus "
          "\"fields-two-pages.pdf\")",
          FormatMessageText(kMergeNotCarried, {Corpus("fields-two-pages.pdf"),
                                               "Strukturbaum für die Barrierefreiheit (/StructTreeRoot)"}),
          "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Transparenz "
          "verwendet (Transparenzgruppe) (Seite 2, aus \"fields-two-pages.pdf\")",
          "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Transparenz "
          "verwendet (Pfadobjekt mit \"ca\"-Wert < 1.0) (Seite 2, aus \"fields-two-pages.pdf\")",
          "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Transparenz "
          "verwendet (Füllobjekt mit \"CA\"-Wert < 1.0) (Seite 2, aus \"fields-two-pages.pdf\")"}));
}

namespace {

// A page whose description (/Metadata) states a title, an author and a subject, and more beside them when
// asked: rights and a second author. Its information dictionary states none of them.
std::string DescribedPage(bool more) {
  const std::string packet =
      std::string(
          "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
          "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
          "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
          "xmp:CreatorTool=\"Writer\" pdf:Producer=\"Old producer\"><dc:format>application/pdf</dc:format>"
          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Quartalsbericht</rdf:li></rdf:Alt></dc:title>"
          "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Zahlen</rdf:li></rdf:Alt>"
          "</dc:description><dc:creator><rdf:Seq><rdf:li>Anna Berg</rdf:li>") +
      (more ? "<rdf:li>Max Roth</rdf:li></rdf:Seq></dc:creator><dc:rights><rdf:Alt><rdf:li "
              "xml:lang=\"x-default\">Alle Rechte vorbehalten</rdf:li></rdf:Alt></dc:rights>"
            : "</rdf:Seq></dc:creator>") +
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"},
                              {4, PdfStreamObject(packet, "/Type /Metadata /Subtype /XML")}});
}

}  // namespace

// A PDF/A-1b join keeps the title, author and subject that the description of its first input that has one
// gives, as a join without PDF/A keeps them (both were emptied before, with "/Metadata" named): the
// information dictionary and the description written say them alike (poppler reads both), and the file
// conforms (our checker on the written file, qpdf). A description that says no more gives no warning; one
// that also holds rights and a second author names only that part. The parts of a PDF/A-1b split keep
// them too.
TEST(PdfAJoin, TheFirstDescriptionsTitleAuthorAndSubjectStay) {
  KV_REQUIRE_JOINING();
  for (const char* tool : {"pdfinfo", "qpdf"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  TScratchDir dir;
  WriteBytes(dir / "plain.pdf",
             BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"}}));
  WriteBytes(dir / "described.pdf", DescribedPage(false));
  WriteBytes(dir / "more.pdf", DescribedPage(true));
  const auto expectDescribed = [](const fs::path& file) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_EQ(PdfInfoField(file, "Title:"), "Quartalsbericht");
    EXPECT_EQ(PdfInfoField(file, "Author:"), "Anna Berg");
    EXPECT_EQ(PdfInfoField(file, "Subject:"), "Zahlen");
    const std::string meta = PdfInfoMeta(file);
    for (const char* said : {"Quartalsbericht", "Anna Berg", "Zahlen", "pdfaid:part"})
      EXPECT_NE(meta.find(said), std::string::npos) << said << " not in\n" << meta;
    EXPECT_EQ(meta.find("Max Roth"), std::string::npos);
    EXPECT_TRUE(CheckWrittenPdfA(file.string()).empty());
    std::string qpdf;
    EXPECT_EQ(RunProgram({"qpdf", "--check", file.string()}, &qpdf), 0) << qpdf;
  };
  const std::string notRepeated = FormatMessageText(
      kMergeNotCarried,
      {(dir / "more.pdf").string(),
       "Angaben der XMP-Metadaten, die die Dokumentinformation nicht wiederholt (/Metadata)"});
  struct TCase {
    std::vector<fs::path> inputs;
    std::vector<std::string> warnings;
  };
  for (const TCase& c : {TCase{{dir / "plain.pdf", dir / "described.pdf", dir / "more.pdf"}, {}},
                         TCase{{dir / "more.pdf", dir / "described.pdf"}, {notRepeated}}}) {
    std::vector<std::string> warnings;
    ASSERT_TRUE(pdfa_rule_table::JoinPdfA(c.inputs, dir / "out.pdf", warnings));
    EXPECT_EQ(warnings, c.warnings);
    expectDescribed(dir / "out.pdf");
  }
  TSandrel engine;
  std::vector<std::string> warnings;
  WritePdfA(engine, warnings);
  fs::create_directories(dir / "parts");
  ASSERT_TRUE(engine.SplitBurst((dir / "more.pdf").string(), (dir / "parts").string()));
  ASSERT_EQ(engine.OutputFiles().size(), 1u);
  EXPECT_EQ(warnings, std::vector<std::string>{notRepeated});
  expectDescribed(engine.OutputFiles().front());
}

// A form that asks readers to draw its fields joined with one that does not, in both orders: the
// fields of the asking form are drawn anew from their values, the joined form does not ask, and the
// pages of the other input look as they did (a reader drawing all fields anew would lose the list box's
// selection and change the radio marks there).
TEST(FormJoin, OnlyTheFieldsThatNeedItAreDrawnAnew) {
  KV_REQUIRE_JOINING();
  for (const char* tool : {"pdftoppm", "pdftotext", "python3"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  const pdfa_rule_table::TInstalledFonts fonts;
  TScratchDir dir;
  const fs::path drawn = Corpus("fields-two-pages.pdf"), asking = Corpus("field-types.pdf");
  const std::vector<std::vector<uint8_t>> drawnPages = RenderJoinedPages(drawn, dir / "drawn");
  ASSERT_EQ(drawnPages.size(), 2u);
  for (const bool askingFirst : {false, true}) {
    SCOPED_TRACE(askingFirst ? "asking form first" : "asking form second");
    TDocumentList list;
    list.Add((askingFirst ? asking : drawn).string());
    list.Add((askingFirst ? drawn : asking).string());
    TSandrel engine;
    const fs::path out = dir / (askingFirst ? "asking-first.pdf" : "asking-second.pdf");
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    EXPECT_EQ(QpdfView(out).NeedAppearances, 0);
    const std::vector<std::vector<uint8_t>> pages =
        RenderJoinedPages(out, dir / (askingFirst ? "out-first" : "out-second"));
    ASSERT_EQ(pages.size(), 3u);
    const size_t first = askingFirst ? 1 : 0;
    for (size_t i = 0; i < drawnPages.size(); ++i)
      EXPECT_EQ(DifferingPermille(pages[first + i], drawnPages[i]), 0) << "page " << first + i + 1;
    // The values of the asking form still show.
    std::string text;
    RunProgram({"pdftotext", "-q", out.string(), "-"}, &text);
    for (const char* value : {"salad", "five", "eight"})
      EXPECT_NE(text.find(value), std::string::npos) << value;
  }
}

// A form filler's output: the form asks readers to draw its fields anew, and the drawings in the file
// show the values before filling in (a text field, a radio group whose value chose another button), or
// nothing of a value in Greek and Cyrillic or of a checked check box. A Caret comment, which PDF/A-1
// does not know, has a pop-up pointing back to it and an appearance that is a transparency group.
// Joined under PDF/A-1b, the file conforms: every field shows its value, the flag is gone, and neither
// the Caret nor anything of it is written.
TEST(PdfAJoin, StaleFieldDrawingsAreRedrawnAndRemovedCommentsLeaveNothing) {
  KV_REQUIRE_JOINING();
  for (const char* tool : {"pdffonts", "pdftotext", "python3"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  const pdfa_rule_table::TInstalledFonts fonts;
  TScratchDir dir;
  const auto stream = [](const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + IntToStr(int32_t(data.size())) + " >>\nstream\n" + data +
           "\nendstream";
  };
  const std::string widget = "/Type /Annot /Subtype /Widget /F 4 /P 3 0 R ";
  const std::string form = "/Subtype /Form /BBox [0 0 200 25] /Resources << /Font << /Helv 6 0 R >> >>";
  WriteBytes(
      dir / "filled.pdf",
      BuildPdfFromObjects({
          {1,
           "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 12 0 R 20 0 R 25 0 R] "
           "/NeedAppearances true "
           "/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 6 0 R >> >> >> >>"},
          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
          {3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> "
           "/Contents 5 0 R /Annots [10 0 R 12 0 R 21 0 R 22 0 R 25 0 R 30 0 R 31 0 R] >>"},
          {5, stream("", "BT /F1 14 Tf 72 700 Td (Form) Tj ET")},
          {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
          {10, "<< " + widget +
                   "/FT /Tx /T (name) /V (NEW VALUE) /DA (/Helv 12 Tf 0 g) /Rect [72 600 272 625] "
                   "/AP << /N 11 0 R >> >>"},
          {11, stream(form, "/Tx BMC BT /Helv 12 Tf 2 8 Td (OLD VALUE) Tj ET EMC")},
          {12, "<< " + widget +
                   "/FT /Tx /T (city) /V <FEFF03A903BC03AD03B303B1002004160443043A> "
                   "/DA (/Helv 12 Tf 0 g) /Rect [72 550 272 575] /AP << /N 13 0 R >> >>"},
          {13, stream(form, "/Tx BMC BT /Helv 12 Tf 2 8 Td ( ) Tj ET EMC")},
          {20, "<< /FT /Btn /Ff 49152 /T (choice) /V /second /Kids [21 0 R 22 0 R] >>"},
          {21, "<< " + widget +
                   "/Parent 20 0 R /Rect [72 500 84 512] /AS /first /AP << /N << /first 23 0 R "
                   "/Off 24 0 R >> >> >>"},
          {22, "<< " + widget +
                   "/Parent 20 0 R /Rect [92 500 104 512] /AS /Off /AP << /N << /second 23 0 R "
                   "/Off 24 0 R >> >> >>"},
          {23, stream("/Subtype /Form /BBox [0 0 12 12]", "0 g 3 3 6 6 re f")},
          {24, stream("/Subtype /Form /BBox [0 0 12 12]", "0 G 0.5 0.5 11 11 re S")},
          // A check box checked by its value, with no drawing of its checked state.
          {25, "<< " + widget + "/FT /Btn /T (agreed) /V /Yes /Rect [120 500 132 512] >>"},
          {30,
           "<< /Type /Annot /Subtype /Caret /F 4 /Rect [300 600 320 620] /Contents (insert) /Popup 31 0 R "
           "/AP << /N 32 0 R >> >>"},
          {31, "<< /Type /Annot /Subtype /Popup /F 4 /Rect [320 600 420 700] /Parent 30 0 R >>"},
          {32, stream("/Subtype /Form /BBox [0 0 20 20] /Group << /S /Transparency >>",
                      "0 0 1 rg 0 0 m 10 20 l 20 0 l f")},
      }));
  std::vector<std::string> warnings;
  const fs::path out = dir / "out.pdf";
  ASSERT_TRUE(pdfa_rule_table::JoinPdfA({dir / "filled.pdf"}, out, warnings));
  EXPECT_NE(PdfInfoMeta(out).find("pdfaid:part"), std::string::npos) << ::testing::PrintToString(warnings);
  EXPECT_NE(
      std::find(
          warnings.begin(), warnings.end(),
          "Für PDF/A-1b entfernt: Anmerkungstyp nicht erlaubt: \"Caret\" (Seite 1, aus \"filled.pdf\")"),
      warnings.end())
      << ::testing::PrintToString(warnings);
  EXPECT_EQ(QpdfView(out).NeedAppearances, 0);
  for (const auto& [font, embedded] : PdfFonts(out))
    EXPECT_TRUE(embedded) << font;

  std::string text;
  RunProgram({"pdftotext", "-q", out.string(), "-"}, &text);
  for (const char* shown : {"NEW VALUE", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xd0\x96\xd1\x83\xd0\xba"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in:\n" << text;
  EXPECT_EQ(text.find("OLD VALUE"), std::string::npos) << text;

  // The font of the Greek and Cyrillic value is a subset that maps its CIDs as glyph indices and names
  // the CIDs its program holds: CID 0 and every glyph with an outline, none beyond the program's
  // glyphs, and a few only (not the face's thousands).
  const std::string cidFonts =
      "import base64,io,json,subprocess,sys\n"
      "from fontTools.ttLib import TTFont\n"
      "r=subprocess.run(['qpdf','--json=2','--json-stream-data=inline','--decode-level=generalized',"
      "sys.argv[1]],capture_output=True)\n"
      "objs=json.loads(r.stdout)['qpdf'][1]\n"
      "def data(ref): return base64.b64decode(objs['obj:'+ref]['stream']['data'])\n"
      "for key,o in sorted(objs.items()):\n"
      "  v=o.get('value')\n"
      "  if not isinstance(v,dict) or v.get('/Subtype')!='/CIDFontType2': continue\n"
      "  d=objs['obj:'+v['/FontDescriptor']]['value']\n"
      "  f=TTFont(io.BytesIO(data(d['/FontFile2'])))\n"
      "  bits=data(d['/CIDSet']) if '/CIDSet' in d else b''\n"
      "  cids={i for i in range(len(bits)*8) if bits[i//8]>>(7-i%8)&1}\n"
      "  order=f.getGlyphOrder()\n"
      "  outlined={i for i,n in enumerate(order) if f['glyf'][n].numberOfContours!=0}\n"
      "  print(v.get('/CIDToGIDMap'),0 in cids,outlined<=cids,max(cids,default=0)<len(order),len(cids)<32)\n";
  std::string cidView;
  ASSERT_EQ(RunProgram({"python3", "-c", cidFonts, out.string()}, &cidView), 0) << cidView;
  EXPECT_EQ(cidView, "/Identity True True True True\n");
  std::string checked;
  RunProgram({"qpdf", "--check", out.string()}, &checked);
  EXPECT_NE(checked.find("No syntax or stream encoding errors"), std::string::npos) << checked;
  // The value is drawn: the field's box holds ink.
  const fs::path box = dir / "city";
  ASSERT_EQ(RunProgram({"pdftoppm", "-q", "-gray", "-r", "72", "-x", "72", "-y", "217", "-W", "200", "-H",
                        "25", "-singlefile", out.string(), box.string()}),
            0);
  const std::vector<uint8_t> pixels = ReadBytes(box.string() + ".pgm");
  ASSERT_GT(pixels.size(), size_t(200 * 25));
  EXPECT_GT(std::count_if(pixels.end() - 200 * 25, pixels.end(), [](uint8_t pixel) { return pixel < 128; }),
            40);

  // The radio buttons show the value's choice, and no object of the comment is left.
  const std::string script =
      "import json,subprocess,sys\n"
      "r=subprocess.run(['qpdf','--json',sys.argv[1]],capture_output=True)\n"
      "j=json.loads(r.stdout)\n"
      "print(' '.join(f['fullname']+'='+f['annotation'].get('appearancestate','') "
      "for f in j['acroform']['fields'] if f['isradiobutton']))\n"
      "kinds=[v['value'].get('/Subtype') for k,v in j['qpdf'][1].items() if k.startswith('obj:') and "
      "isinstance(v.get('value'),dict)]\n"
      "print(sum(k in ('/Caret','/Popup') for k in kinds))\n";
  std::string view;
  ASSERT_EQ(RunProgram({"python3", "-c", script, out.string()}, &view), 0) << view;
  EXPECT_EQ(view, "choice=/Off choice=/second\n0\n");
}

// The warnings of a PDF/A-1b join in an English run: each part of them is translated (the finding, the
// file it names, the page and the input), and a picture in CMYK, which the RGB output intent does not
// cover, is named with its page and input.
TEST(PdfAJoin, WarningsTranslateWholeAndNameTheirPage) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("msgfmt");
  const pdfa_rule_table::TInstalledFonts fonts;
  TScratchDir dir;
  ASSERT_EQ(RunProgram({"msgfmt", "-o", (dir / "Tallowin.en").string(),
                        (TestSourceDir().parent_path() / "apps/joiner/Language/Tallowin.en.po").string()}),
            0);
  const std::string picture =
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
      "/ColorSpace /DeviceCMYK /Length 4 >>\nstream\n\x10\x20\x30\x40\nendstream";
  const std::string draw = "q 99 0 0 99 9 9 cm /Im Do Q";
  WriteBytes(dir / "cmyk.pdf",
             BuildPdfFromObjects({
                 {1, "<< /Type /Catalog /Pages 2 0 R >>"},
                 {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                 {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
                 {4,
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im 5 0 R "
                  ">> >> /Contents 6 0 R >>"},
                 {5, picture},
                 {6, "<< /Length " + IntToStr(int32_t(draw.size())) + " >>\nstream\n" + draw + "\nendstream"},
             }));
  std::vector<std::string> warnings;
  ASSERT_TRUE(pdfa_rule_table::JoinPdfA({Corpus("fields-two-pages.pdf"), dir / "cmyk.pdf"}, dir / "out.pdf",
                                        warnings));
  EXPECT_NE(
      std::find(warnings.begin(), warnings.end(),
                "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: CMYK Farbraum "
                "verwendet aber PDF/A OutputIntent ist nicht CMYK (Seite 4, aus \"cmyk.pdf\")"),
      warnings.end())
      << ::testing::PrintToString(warnings);

  ASSERT_TRUE(BindTextDomainFile(dir / "Tallowin.en", "en"));
  std::vector<std::string> english;
  for (const std::string& warning : warnings)
    english.push_back(TranslateFilledText(warning));
  BindTextDomainFile({}, "de");
  EXPECT_NE(std::find(english.begin(), english.end(),
                      "Removed for PDF/A-1b: File attachment: \"attachment1.txt\" (page 1, from "
                      "\"fields-two-pages.pdf\")"),
            english.end())
      << ::testing::PrintToString(english);
  for (const std::string& text : english)
    for (const char* german : {"Seite", " aus ", "Dateianhang", "entfernt", "nicht", "verwendet", "Farbraum"})
      EXPECT_EQ(text.find(german), std::string::npos) << text;
}

// Content that a membership dictionary hides (/P /AllOff over a shown group, /VE [/Not group]) on a form
// or an annotation keeps the layers and gives up the claim, so no reader shows it; one that a membership
// dictionary shows lets the layers go and the file conform.
TEST(PdfAJoin, ContentHiddenByMembershipStaysHidden) {
  for (const char* tool : {"pdfinfo", "pdftotext"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  const pdfa_rule_table::TInstalledFonts fonts;
  struct TCase {
    const char* Name;
    const char* Membership;  // the dictionary marking the form's or the annotation's content
    bool OnAnnotation;
    bool Hidden;
  };
  for (const TCase& c :
       {TCase{"all off", "/P /AllOff", false, true}, TCase{"not", "/VE [/Not 5 0 R]", false, true},
        TCase{"all on of two", "/OCGs [5 0 R 6 0 R] /P /AllOn", false, true},
        TCase{"annotation", "/P /AllOff", true, true}, TCase{"any on", "/P /AnyOn", false, false}}) {
    SCOPED_TRACE(c.Name);
    TScratchDir dir;
    const std::string text = "BT /F1 12 Tf 20 100 Td (marked words) Tj ET";
    const std::string form = PdfStreamObject(
        text,
        "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F1 7 0 R >> >> /OC 9 0 R");
    const std::string draw = c.OnAnnotation ? "" : "/Fm Do";
    const std::string membership =
        std::string("<< /Type /OCMD ") +
        (std::string(c.Membership).find("/OCGs") == std::string::npos ? "/OCGs [5 0 R] " : "") +
        c.Membership + " >>";
    WriteBytes(
        dir / "ocmd.pdf",
        BuildPdfFromObjects({
            {1,
             "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R] /D << /ON [5 0 R] /OFF [6 "
             "0 R] >> >> >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << "
                            "/Fm 8 0 R >> >> /Contents 4 0 R") +
                    (c.OnAnnotation ? " /Annots [10 0 R]" : "") + " >>"},
            {4, PdfStreamObject(draw)},
            {5, "<< /Type /OCG /Name (Shown) >>"},
            {6, "<< /Type /OCG /Name (Hidden) >>"},
            {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
            {8, form},
            {9, membership},
            {10,
             "<< /Type /Annot /Subtype /Square /Rect [10 10 190 190] /F 4 /OC 9 0 R /AP << /N 8 0 R >> "
             ">>"},
        }));
    std::vector<std::string> warnings;
    const fs::path out = dir / "out.pdf";
    ASSERT_TRUE(pdfa_rule_table::JoinPdfA({dir / "ocmd.pdf"}, out, warnings));
    std::string meta, words;
    RunProgram({"pdfinfo", "-meta", out.string()}, &meta);
    RunProgram({"pdftotext", "-q", out.string(), "-"}, &words);
    const std::string kept =
        "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: Dokument "
        "enthält optionalen Inhalt (Seite 1, aus \"ocmd.pdf\")";
    if (c.Hidden) {
      EXPECT_NE(std::find(warnings.begin(), warnings.end(), kept), warnings.end())
          << ::testing::PrintToString(warnings);
      EXPECT_EQ(meta.find("pdfaid:part"), std::string::npos);
      if (!c.OnAnnotation) {
        EXPECT_EQ(words.find("marked words"), std::string::npos) << words;
      }
    } else {
      EXPECT_EQ(std::find(warnings.begin(), warnings.end(), kept), warnings.end());
      EXPECT_NE(meta.find("pdfaid:part"), std::string::npos) << ::testing::PrintToString(warnings);
      EXPECT_NE(words.find("marked words"), std::string::npos) << words;
    }
  }
}

namespace {

std::string SeenStream(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + IntToStr(int32_t(data.size())) + " >>\nstream\n" + data +
         "\nendstream";
}

// A file of one page of 200 x 200 drawn by content with the resources, and the objects of more
// (numbers from 10); pageExtra goes into the page dictionary, catalogExtra into the catalog.
std::string SeenPage(const std::string& resources, const std::string& content,
                     const std::vector<std::pair<int32_t, std::string>>& more = {},
                     const std::string& pageExtra = "", const std::string& catalogExtra = "") {
  std::vector<std::pair<int32_t, std::string>> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << " + resources +
              " >> /Contents 4 0 R " + pageExtra + " >>"},
      {4, SeenStream("", content)},
  };
  objects.insert(objects.end(), more.begin(), more.end());
  return BuildPdfFromObjects(objects);
}

// Forms 10 .. 10 + depth - 1, each drawing the next, the last with the resources and content given.
std::vector<std::pair<int32_t, std::string>> NestedForms(int depth, const std::string& resources,
                                                         const std::string& content,
                                                         const std::string& firstContent = "/F Do") {
  std::vector<std::pair<int32_t, std::string>> forms;
  for (int i = 0; i < depth; ++i) {
    const bool last = i == depth - 1;
    forms.emplace_back(
        10 + i, SeenStream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << " +
                               (last ? resources : "/XObject << /F " + IntToStr(11 + i) + " 0 R >>") + " >>",
                           last     ? content
                           : i == 0 ? firstContent
                                    : "/F Do"));
  }
  return forms;
}

// The widths of the codes 32 to 126 in the installed face fontconfig gives for the pattern, each code
// by its glyph in StandardEncoding (standard) or WinAnsiEncoding: a reader that stands in a face for a
// font without its program scales the face's glyphs to the font's widths, so the widths are the
// face's own.
std::string FaceWidths(const std::string& pattern, bool standard) {
  const std::string script =
      "import subprocess,sys\n"
      "from fontTools.ttLib import TTFont\n"
      "f=TTFont(subprocess.run(['fc-match','-f','%{file}',sys.argv[1]],capture_output=True,text=True).stdout)"
      "\n"
      "cmap=f.getBestCmap(); upm=f['head'].unitsPerEm; out=[]\n"
      "for c in range(32,127):\n"
      "  u={39:0x2019,96:0x2018}.get(c,c) if sys.argv[2]=='1' else c\n"
      "  g=cmap.get(u); out.append(str(round(f['hmtx'][g][0]*1000/upm)) if g else '0')\n"
      "print(' '.join(out))\n";
  std::string widths;
  RunProgram({"/usr/bin/python3", "-c", script, pattern, standard ? "1" : "0"}, &widths);
  return "/FirstChar 32 /LastChar 126 /Widths [" + TrimBlanks(widths) + "]";
}

// A TrueType font of the installed DejaVu Sans without its program.
std::string DejaVuSans(const std::string& more, bool standard) {
  return "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans " + FaceWidths("DejaVu Sans", standard) +
         " " + more + " >>";
}

// What the written file says of its fonts, one line per font dictionary: its name without a subset
// tag, its /Encoding ("-" for none, "dict" for a dictionary), its descriptor's flags, and the
// (platform.encoding) pairs of its TrueType program's cmap ("-" without one).
std::vector<std::string> WrittenFonts(const fs::path& file) {
  const std::string script =
      "import base64,io,json,subprocess,sys\n"
      "from fontTools.ttLib import TTFont\n"
      "r=subprocess.run(['qpdf','--json=2','--json-stream-data=inline','--decode-level=generalized',"
      "sys.argv[1]],capture_output=True)\n"
      "objs=json.loads(r.stdout)['qpdf'][1]\n"
      "def get(v):\n"
      "  while isinstance(v,str) and v.endswith(' R'): v=objs['obj:'+v].get('value',{})\n"
      "  return v\n"
      "for key,o in sorted(objs.items()):\n"
      "  v=o.get('value')\n"
      "  if not isinstance(v,dict) or v.get('/Type')!='/Font': continue\n"
      "  d=get(v.get('/FontDescriptor',{}))\n"
      "  cmap='-'\n"
      "  if '/FontFile2' in d:\n"
      "    f=TTFont(io.BytesIO(base64.b64decode(objs['obj:'+d['/FontFile2']]['stream']['data'])))\n"
      "    cmap=','.join('%d.%d'%(t.platformID,t.platEncID) for t in f['cmap'].tables)\n"
      "  enc=get(v.get('/Encoding','-'))\n"
      "  print(v.get('/BaseFont','').lstrip('/').split('+')[-1],enc if isinstance(enc,str) else 'dict',"
      "get(d.get('/Flags',0)),cmap)\n";
  std::string out;
  std::vector<std::string> fonts;
  if (RunProgram({"/usr/bin/python3", "-c", script, file.string()}, &out) != 0) return fonts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    fonts.push_back(line);
  return fonts;
}

// How many dictionaries of the file hold one of the keys (by default /AF or /EF).
int DictionariesWithKeys(const fs::path& file, const std::string& keys = "/AF /EF") {
  std::string out;
  RunProgram({"python3", "-c",
              "import json,subprocess,sys\n"
              "r=subprocess.run(['qpdf','--json','--json-key=qpdf',sys.argv[1]],capture_output=True)\n"
              "keys=sys.argv[2].split()\n"
              "print(sum(any(k in v for k in keys) for v in (o.get('value') for o in "
              "json.loads(r.stdout)['qpdf'][1].values()) if isinstance(v,dict)))",
              file.string(), keys},
             &out);
  return out.empty() ? -1 : std::stoi(out);
}

struct TSeenWholeCase {
  const char* Name;
  std::string Pdf;
  bool Claimed;
  std::vector<std::string> Warnings;  // each is among the run's warnings
  std::function<void(const fs::path& out)> Check = {};
};

}  // namespace

// A PDF/A-1b join claims conformance only of what its checks saw whole: transparency in patterns of
// pattern cells and in forms beyond the walk's depth, content that does not parse, associated files,
// profiles that are no profiles; and what the fixer repairs (an associated file, a TrueType font it
// embeds, an installed Type 1 face) looks as it did.
TEST(PdfAJoin, ClaimsOnlyWhatWasSeenWhole) {
  KV_REQUIRE_JOINING();
  for (const char* tool : {"pdffonts", "pdftoppm", "python3"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  const pdfa_rule_table::TInstalledFonts fonts;
  TScratchDir dir;
  const std::string notMet = "PDF/A-1b nicht eingehalten, die Datei wurde ohne PDF/A-Kennung geschrieben: ";
  const std::string alpha = "Transparenz verwendet (Pfadobjekt mit \"ca\"-Wert < 1.0) (Seite 1, aus \"";
  const std::string tooDeep =
      "Seiteninhalt nicht vollständig geprüft (mehr als 32 Ebenen geschachtelt) (Seite 1, aus \"";
  const std::string shading =
      "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 50 0] /Function << "
      "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> /ExtGState << /ca 0.3 >> >>";
  const std::string tiling =
      "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 50] "
      "/XStep 50 /YStep 50 ";
  const std::string fillWithPattern = "/Pattern cs /P scn 0 0 200 200 re f";
  const std::string randomBytes = [] {
    std::string bytes;
    uint32_t state = 12345;
    for (int i = 0; i < 200; ++i) {
      state = state * 1103515245 + 12345;
      bytes += char(state >> 16);
    }
    return bytes;
  }();
  const std::string type1Italic =
      "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Italic " +
      FaceWidths("Nimbus Sans:style=Italic:fontformat=CFF", true) +
      " /FontDescriptor << /Type /FontDescriptor /FontName /NimbusSans-Italic /Flags 96 /ItalicAngle -12 "
      "/FontBBox [-200 -300 1100 1000] /Ascent 730 /Descent -220 /CapHeight 730 /StemV 80 >> >>";
  std::vector<std::pair<int32_t, std::string>> deepFont =
      NestedForms(40, "/Font << /T 60 0 R >>", "BT /T 24 Tf 20 100 Td (deep text) Tj ET");
  deepFont.emplace_back(60, DejaVuSans("/Encoding /WinAnsiEncoding", false));
  const std::vector<TSeenWholeCase> cases = {
      {"shading pattern with alpha in a tiling cell",
       SeenPage("/Pattern << /P 10 0 R >>", fillWithPattern,
                {{10, SeenStream(tiling + "/Resources << /Pattern << /S 11 0 R >> >>",
                                 "/Pattern cs /S scn 0 0 50 50 re f")},
                 {11, shading}}),
       false,
       {notMet + alpha}},
      {"alpha in the cell of a pattern in a tiling cell",
       SeenPage("/Pattern << /P 10 0 R >>", fillWithPattern,
                {{10, SeenStream(tiling + "/Resources << /Pattern << /Q 11 0 R >> >>",
                                 "/Pattern cs /Q scn 0 0 50 50 re f")},
                 {11, SeenStream(tiling + "/Resources << /ExtGState << /G << /ca 0.3 >> >> >>",
                                 "/G gs 0 0 25 25 re f")}}),
       false,
       {notMet + alpha}},
      {"alpha forty forms deep",
       SeenPage("/XObject << /F 10 0 R >>", "/F Do",
                NestedForms(40, "/ExtGState << /G << /ca 0.3 >> >>", "/G gs 0 0 99 99 re f")),
       false,
       {notMet + tooDeep, notMet + alpha}},
      {"font without its program forty forms deep",
       SeenPage("/XObject << /F 10 0 R >>", "/F Do", deepFont),
       false,
       {notMet + tooDeep}},
      {"alpha under a form that does not parse",
       SeenPage("/XObject << /F 10 0 R >>", "/F Do",
                NestedForms(2, "/ExtGState << /G << /ca 0.3 >> >>", "/G gs 0 0 99 99 re f", "/F Do 1 2")),
       false,
       {notMet + "Seiteninhalt nicht vollständig geprüft (Inhalt nicht lesbar) (Seite 1, aus \"",
        notMet + alpha}},
      {"associated file of a page",
       SeenPage(
           "", "0 0 m 200 200 l S",
           {{10,
             "<< /Type /Filespec /F (note.txt) /UF (note.txt) /AFRelationship /Data /EF << /F 11 0 R >> >>"},
            {11, SeenStream("/Type /EmbeddedFile", "a note")}},
           "/AF [10 0 R]"),
       true,
       {"Für PDF/A-1b entfernt: Dokument enthält eingebettete Dateien: \"note.txt\" (Seite 1, aus \""},
       [](const fs::path& out) { EXPECT_EQ(DictionariesWithKeys(out), 0); }},
      // The quote stands where WinAnsiEncoding names another glyph: a symbolic font, its codes mapped by
      // one (3,0) subtable.
      {"TrueType font without an encoding",
       SeenPage("/Font << /T 10 0 R >>", "BT /T 24 Tf 20 100 Td (Don't stop) Tj ET",
                {{10, DejaVuSans("", true)}}),
       true,
       {},
       [](const fs::path& out) {
         EXPECT_EQ(WrittenFonts(out), std::vector<std::string>{"DejaVuSans - 4 3.0"});
       }},
      {"TrueType font whose differences WinAnsiEncoding has",
       SeenPage("/Font << /T 10 0 R >>", "BT /T 24 Tf 20 100 Td (plain words) Tj ET",
                {{10, DejaVuSans("/Encoding << /Differences [39 /quotesingle 96 /grave] >>", false)}}),
       true,
       {},
       [](const fs::path& out) {
         const std::vector<std::string> written = WrittenFonts(out);
         ASSERT_EQ(written.size(), 1u);
         EXPECT_TRUE(written[0].starts_with("DejaVuSans /WinAnsiEncoding 32 3.1")) << written[0];
       }},
      // What calls itself a page is judged where it is met, and what only a /Parent reaches is judged.
      {"graphics state that calls itself a page",
       SeenPage("/ExtGState << /G << /Type /Page /ca 0.3 >> >>", "/G gs 0 0 99 99 re f"),
       false,
       {notMet + alpha}},
      {"script of a field only its widget's parent reaches",
       SeenPage(
           "", "0 0 m 200 200 l S",
           {{10,
             "<< /Type /Annot /Subtype /Widget /F 4 /Rect [20 20 120 40] /P 3 0 R /Parent 11 0 R /AP << "
             "/N 12 0 R >> >>"},
            {11,
             "<< /FT /Tx /T (hidden) /V (v) /Kids [10 0 R] /AA << /K << /S /JavaScript /JS (app.alert(1)) "
             ">> >> >>"},
            {12, SeenStream("/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "0 0 1 rg 0 0 100 20 re f")}},
           "/Annots [10 0 R]", "/AcroForm << /Fields [] >>"),
       true,
       {"Für PDF/A-1b entfernt: Zusätzliche Aktionen (AA) nicht erlaubt (Seite 1, aus \""},
       [](const fs::path& out) { EXPECT_EQ(DictionariesWithKeys(out, "/AA /JS"), 0); }},
      {"image profile of random bytes",
       SeenPage("/XObject << /Im 10 0 R >>", "q 99 0 0 99 9 9 cm /Im Do Q",
                {{10, SeenStream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                 "/ColorSpace [/ICCBased 11 0 R]",
                                 "\x80\x40\x20")},
                 {11, SeenStream("/N 3", randomBytes)}}),
       false,
       {notMet + "Ungültiger ICC Stream (Seite 1, aus \""}},
      {"font no installed face has",
       SeenPage(
           "/Font << /T 10 0 R >>", "BT /T 24 Tf 20 100 Td (Hi) Tj ET",
           {{10,
             "<< /Type /Font /Subtype /TrueType /BaseFont /NoSuchFaceQxz /FirstChar 72 /LastChar 105 >>"}}),
       false,
       {notMet +
        "Schrift ist nicht eingebettet: \"NoSuchFaceQxz\" (keine installierte Schrift dieses Namens) "
        "(Seite 1, aus \""}},
      {"Type 1 face installed under the font's name",
       SeenPage("/Font << /T 10 0 R >>", "BT /T 24 Tf 20 100 Td (Italic words) Tj ET", {{10, type1Italic}}),
       true,
       {},
       [](const fs::path& out) {
         EXPECT_EQ(PdfFonts(out), (std::vector<std::pair<std::string, bool>>{{"NimbusSans-Italic", true}}));
       }},
  };
  std::map<std::string, std::vector<std::string>> warningsOf;
  for (const TSeenWholeCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string stem = std::string(test.Name).substr(0, 24);
    const fs::path in = dir / (stem + ".pdf");
    WriteBytes(in, test.Pdf);
    std::vector<std::string> warnings;
    const fs::path out = dir / (stem + ".out.pdf");
    ASSERT_TRUE(pdfa_rule_table::JoinPdfA({in}, out, warnings));
    EXPECT_EQ(PdfInfoMeta(out).find("pdfaid:part") != std::string::npos, test.Claimed);
    for (const std::string& expected : test.Warnings)
      EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                              [&](const std::string& warning) { return warning.starts_with(expected); }))
          << expected << "\namong:\n"
          << ::testing::PrintToString(warnings);
    if (test.Claimed) {
      for (const std::string& warning : warnings)
        EXPECT_EQ(warning.find("nicht eingehalten"), std::string::npos) << warning;
    }
    if (test.Check) test.Check(out);
    warningsOf[test.Name] = warnings;
    const std::vector<std::vector<uint8_t>> source = RenderJoinedPages(in, dir / (stem + "-in"));
    const std::vector<std::vector<uint8_t>> written = RenderJoinedPages(out, dir / (stem + "-out"));
    ASSERT_EQ(written.size(), 1u);
    ASSERT_EQ(source.size(), 1u);
    EXPECT_LE(DifferingPermille(written[0], source[0]), 5);
  }
  // The reasons are translated with the rest.
  if (!MachineHasPrograms({"msgfmt"})) return;
  ASSERT_EQ(RunProgram({"msgfmt", "-o", (dir / "Tallowin.en").string(),
                        (TestSourceDir().parent_path() / "apps/joiner/Language/Tallowin.en.po").string()}),
            0);
  ASSERT_TRUE(BindTextDomainFile(dir / "Tallowin.en", "en"));
  for (const auto& [name, english] :
       {std::pair{"alpha forty forms deep",
                  "Page content not checked completely (nested more than 32 levels deep) (page 1"},
        std::pair{"font no installed face has",
                  "Font is not embedded: \"NoSuchFaceQxz\" (no installed font of this name) (page 1"}}) {
    std::vector<std::string> translated;
    for (const std::string& warning : warningsOf[name])
      translated.push_back(TranslateFilledText(warning));
    EXPECT_TRUE(std::any_of(translated.begin(), translated.end(), [&](const std::string& text) {
      return text.find(english) != std::string::npos;
    })) << ::testing::PrintToString(translated);
  }
  BindTextDomainFile({}, "de");
}
