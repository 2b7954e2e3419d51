// Inputs whose file ends early (a download that stopped): what the reader mended and every page and part
// that lost data are named, the whole pages are joined as they are, and a page whose content was cut
// keeps its whole operations, so that the written file reads whole in other readers. And inputs of a
// newer version than the one chosen for the written file: the version chosen is written, and what of an
// input it does not know is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/Document/CatalogCopy.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "support/HostileInputs.h"
#include "support/PageRenderSupport.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"
#include "tests/support/PdfBuilder.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

struct TEngineRun {
  bool Written = false;
  std::vector<std::string> Warnings;
  std::vector<std::string> Errors;
};

TEngineRun JoinAll(const std::vector<std::string>& inputs, const fs::path& output,
                   std::optional<TSandrel::TPdfVersionPair> version = std::nullopt) {
  TSandrel engine;
  TEngineRun run;
  engine.OnWarning = [&](TObject*, const std::string& text) { run.Warnings.push_back(text); };
  engine.OnError = [&](TObject*, const std::string& text) { run.Errors.push_back(text); };
  engine.SetForcedVersion(version);
  if (version) {
    engine.Document().Version().SetMajor(version->first);
    engine.Document().Version().SetMinor(version->second);
  }
  TDocumentList list;
  for (const std::string& input : inputs)
    list.Add(input);
  run.Written = engine.MergeFiles(list, output.string(), false);
  return run;
}

// The first share of the file's bytes, as a download that stopped leaves it.
fs::path CutCopy(const std::string& file, int percent, const fs::path& to) {
  const std::vector<uint8_t> bytes = ReadBytes(file);
  WriteBytes(
      to, std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * size_t(percent) / 100)));
  return to;
}

// pdftoppm's picture of a page; what it said on standard error goes to errors.
std::string RenderedPage(const fs::path& file, int page, std::string* errors = nullptr) {
  std::string out;
  const std::string p = IntToStr(page);
  const TScratchDir scratch;  // not beside the file, which may be the corpus's
  EXPECT_EQ(RunProgram({"sh", "-c", "pdftoppm -r 20 -f \"$1\" -l \"$1\" \"$2\" 2>\"$3\"", "sh", p,
                        file.string(), (scratch / "errors").string()},
                       &out),
            0);
  if (errors) *errors = ReadFileText(scratch / "errors");
  return out;
}

// What a join of one cut input kept: its pages, those that look as the uncut file's page of the same
// number, and those the warnings name. Every page is either whole or named.
struct TKept {
  int Pages = 0;
  int Whole = 0;
  std::set<int> Named;
};

TKept JoinCutInput(const fs::path& original, const fs::path& cut, const fs::path& out) {
  TEngineRun run;
  TKept kept;
  TSandrel engine;
  engine.OnWarning = [&](TObject*, const std::string& text) { run.Warnings.push_back(text); };
  engine.OnError = [&](TObject*, const std::string& text) { run.Errors.push_back(text); };
  TDocumentList list;
  list.Add(cut.string());
  try {
    run.Written = engine.MergeFiles(list, out.string(), false);
  } catch (const Exception& error) {
    // A join of nothing: the input that held no page said why, naming itself.
    EXPECT_EQ(error.Message(), kMergeNoPages);
    EXPECT_EQ(run.Errors.size(), 1u);
    if (!run.Errors.empty()) EXPECT_NE(run.Errors[0].find(cut.string()), std::string::npos) << run.Errors[0];
    return kept;
  }
  if (!run.Written) {
    ADD_FAILURE() << "nothing written";
    return kept;
  }
  EXPECT_TRUE(run.Errors.empty()) << testing::PrintToString(run.Errors);
  std::string report;
  EXPECT_TRUE(QpdfCheckPasses(out, &report)) << report;
  const TRenderedPages before = RenderedPages(original, out.string() + ".before");
  const TRenderedPages after = RenderedPages(out, out.string() + ".after");
  kept.Pages = int(after.size());
  for (const std::string& warning : run.Warnings)
    kept.Named.merge(NamedPages(warning, cut.string()));
  for (const auto& [page, picture] : after) {
    const auto uncut = before.find(page);
    const bool whole = uncut != before.end() && uncut->second == picture;
    kept.Whole += whole ? 1 : 0;
    EXPECT_TRUE(whole || kept.Named.count(page)) << "page " << page << " neither whole nor named";
  }
  return kept;
}

// A burst of the cut input: the number of parts written and the pages (from 1) the warnings name.
std::pair<size_t, std::set<int>> SplitCutInput(const fs::path& cut, const fs::path& folder) {
  TSandrel splitter;
  std::vector<std::string> warnings;
  splitter.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  fs::create_directories(folder);
  EXPECT_TRUE(splitter.SplitBurst(cut.string(), folder.string()));
  std::set<int> named;
  for (const std::string& warning : warnings)
    named.merge(NamedPages(warning, cut.string()));
  return {FolderNames(folder).size(), named};
}

// A page of 300 x 200 points in tree 2, with Helvetica (object 3) as F1 and the contents given.
std::string TextPage(int32_t contents) {
  return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> "
         "/Contents " +
         IntToStr(contents) + " 0 R >>";
}

std::string TextContent(const std::string& text) {
  return PdfStreamObject("BT /F1 24 Tf 20 100 Td (" + text + ") Tj ET");
}

// A file of one page per text, each page's content drawing its text: objects 4, 6, ... are the pages,
// each followed by its content.
std::vector<std::pair<int32_t, std::string>> TextPages(const std::vector<std::string>& texts) {
  std::vector<std::pair<int32_t, std::string>> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, ""},
      {3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
  std::string kids;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int32_t page = 4 + 2 * int32_t(i);
    kids += IntToStr(page) + " 0 R ";
    objects.push_back({page, TextPage(page + 1)});
    objects.push_back({page + 1, TextContent(texts[i])});
  }
  objects[1].second =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + IntToStr(int64_t(texts.size())) + " >>";
  return objects;
}

// The file written whole and cut before the first occurrence of what after the last one of header, and
// the cut one joined (JoinCutInput); the cut file is cut.pdf in the folder.
TKept CutAndJoin(const fs::path& folder, const std::string& file, const std::string& header,
                 const std::string& what) {
  WriteBytes(folder / "whole.pdf", file);
  WriteBytes(folder / "cut.pdf", file.substr(0, file.find(what, file.rfind(header))));
  return JoinCutInput(folder / "whole.pdf", folder / "cut.pdf", folder / "out.pdf");
}

// The objects appended to the file as an update with its own table and a trailer that chains to the
// file's last table.
std::string AppendUpdate(const std::string& file,
                         const std::vector<std::pair<int32_t, std::string>>& objects) {
  std::string out = file;
  std::map<int32_t, size_t> offsets;
  int32_t size = 0;
  for (const auto& [number, body] : objects) {
    offsets[number] = out.size();
    out += IntToStr(number) + " 0 obj\n" + body + "\nendobj\n";
    size = std::max(size, number + 1);
  }
  const size_t table = out.size();
  out += "xref\n";
  for (const auto& [number, offset] : offsets) {
    char line[32];
    snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += IntToStr(number) + " 1\n" + line;
  }
  const std::string previous = file.substr(file.rfind("startxref\n") + 10);
  out += "trailer\n<< /Size " + IntToStr(size) + " /Root 1 0 R /Prev " +
         previous.substr(0, previous.find('\n')) + " >>\nstartxref\n" + IntToStr(int64_t(table)) +
         "\n%%EOF\n";
  return out;
}

}  // namespace

// The corpus file cut at half its length: its pages 7 to 30 lost their content, page 6 the end of its
// content, and the outline is gone. Joined after a whole file: what the reader mended and the pages and
// the outline that lost data are named, the whole pages look as in the file before the cut, and page 6
// keeps its whole operations (its content ends with its text object closed), which every reader reads.
// Cut at 65 % the last eight pages lost their content, page 22 only the object of its content's length.
TEST(CutInputs, WhatWasLostIsNamedAndTheWrittenFileIsWhole) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdftoppm");
  TScratchDir dir;
  const std::string original = Corpus("page-labels-and-outlines.pdf");
  struct TCase {
    int Percent;
    std::vector<TPdfRepair> Repairs;
    const char* Pages;
  };
  const std::vector<TCase> cases = {
      {50, {TPdfRepair::prCutShort, TPdfRepair::prXRefRebuilt, TPdfRepair::prTrailerMade}, "6-30"},
      {65, {TPdfRepair::prXRefRebuilt, TPdfRepair::prTrailerMade}, "23-30"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Percent);
    const fs::path cut = CutCopy(original, test.Percent, dir / ("cut" + IntToStr(test.Percent) + ".pdf"));
    const fs::path out = dir / ("out" + IntToStr(test.Percent) + ".pdf");
    const TEngineRun run = JoinAll({Corpus("11-pages.pdf"), cut.string()}, out);
    ASSERT_TRUE(run.Written);
    EXPECT_TRUE(run.Errors.empty()) << testing::PrintToString(run.Errors);
    std::vector<std::string> expected;
    for (const TPdfRepair repair : test.Repairs)
      expected.push_back(FormatMessageText(kMergeInputRepaired, {cut.string(), RepairText(repair)}));
    expected.push_back(FormatMessageText(kMergePagesDamaged, {cut.string(), test.Pages}));
    expected.push_back(FormatMessageText(kMergePartDamaged, {cut.string(), CatalogPartText("/Outlines")}));
    EXPECT_EQ(run.Warnings, expected);

    std::string report;
    EXPECT_TRUE(QpdfCheckPasses(out, &report)) << report;
    EXPECT_EQ(PageCountOf(out), 41);
    for (int page = 1; page <= 5; ++page)
      EXPECT_EQ(RenderedPage(out, 11 + page), RenderedPage(original, page)) << page;
    std::string errors;
    RenderedPage(out, 11 + 6, &errors);
    EXPECT_EQ(errors, "");
  }
}

// A content stream compressed with Flate and cut inside its data: what the decompression still gives is
// kept up to its last whole operation, and written compressed anew; the page after it lost its content.
TEST(CutInputs, ACompressedContentKeepsItsWholeOperations) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdftotext");
  std::string text = "BT /F1 10 Tf 20 780 Td 12 TL\n";
  for (int line = 1; line <= 60; ++line)
    text +=
        "(line " + IntToStr(line) + " of a page whose words do not repeat " + IntToStr(line * 7919) + ") '\n";
  text += "ET\n";
  const std::string packed = Deflated(text);
  const std::string file = BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources 6 0 R /Contents 7 0 R >>"},
       {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources 6 0 R /Contents 8 0 R >>"},
       {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources 6 0 R /Contents 9 0 R >>"},
       {6, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"},
       {7, PdfStreamObject("BT /F1 10 Tf 20 780 Td (first page) Tj ET")},
       {8, PdfStreamObject(packed, "/Filter /FlateDecode")},
       {9, PdfStreamObject("BT /F1 10 Tf 20 780 Td (third page) Tj ET")}});
  // Cut in the middle of the compressed data of page 2.
  const size_t data = file.find("stream\n", file.find("8 0 obj")) + 7;
  TScratchDir dir;
  WriteBytes(dir / "cut.pdf", file.substr(0, data + packed.size() / 2));
  const TEngineRun run = JoinAll({(dir / "cut.pdf").string()}, dir / "out.pdf");
  ASSERT_TRUE(run.Written);
  EXPECT_NE(std::find(run.Warnings.begin(), run.Warnings.end(),
                      FormatMessageText(kMergePagesDamaged, {(dir / "cut.pdf").string(), "2-3"})),
            run.Warnings.end())
      << testing::PrintToString(run.Warnings);
  std::string report;
  EXPECT_TRUE(QpdfCheckPasses(dir / "out.pdf", &report)) << report;
  EXPECT_EQ(PageCountOf(dir / "out.pdf"), 3);
  std::string shown;
  ASSERT_EQ(RunProgram({"pdftotext", "-f", "2", "-l", "2", (dir / "out.pdf").string(), "-"}, &shown), 0);
  // The first lines stand whole, the last ones are gone.
  EXPECT_NE(shown.find("line 1 of a page whose words do not repeat 7919"), std::string::npos) << shown;
  EXPECT_NE(shown.find("line 5 of"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("line 60 of"), std::string::npos) << shown;
  ASSERT_EQ(RunProgram({"pdftotext", "-f", "1", "-l", "1", (dir / "out.pdf").string(), "-"}, &shown), 0);
  EXPECT_NE(shown.find("first page"), std::string::npos);
}

// What a cut takes from an update, and an object it cuts off: the page that shows an older version of its
// objects because the cut lost the newer one, or a dictionary the end of the file cut off, is named. A
// reference to a number reused under another generation names a deleted object (null), no damage; and a
// file cut just before its last "startxref" keeps its newest revision and says what it mended.
TEST(CutInputs, PagesShowingWhatACutLeftOfAnUpdateAreNamed) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  const auto beforeLastPointer = [](const std::string& bytes) {
    return bytes.substr(0, bytes.rfind("startxref"));
  };
  const auto share = [](int percent) {
    return
        [percent](const std::string& bytes) { return bytes.substr(0, bytes.size() * size_t(percent) / 100); };
  };
  const std::string page =
      BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {4, PdfStreamObject("0 0 1 rg 10 10 50 50 re f")},
                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"}});
  // Cut right after the page's /MediaBox: the dictionary holds that much, whole.
  const std::string pageCut = page.substr(0, page.find(" /Contents 4 0 R"));
  const struct {
    const char* Name;
    std::string Source;
    std::function<std::string(const std::string&)> Cut;
    std::vector<TPdfRepair> Repairs;
    const char* Pages;           // nullptr: no page named
    const char* Font = nullptr;  // the font the page shows
  } cases[] = {
      {"gen1.pdf", ReadFileText(Corpus("gen1.pdf")), nullptr, {}, nullptr},
      {"gen1.pdf before its last pointer",
       ReadFileText(Corpus("gen1.pdf")),
       beforeLastPointer,
       {TPdfRepair::prStartXRef},
       nullptr,
       "Times-Roman"},
      {"incremental-3.pdf before its last pointer",
       ReadFileText(Corpus("incremental-3.pdf")),
       beforeLastPointer,
       {TPdfRepair::prStartXRef},
       nullptr},
      // The update's font dictionary stands whole, the font it leads to is cut: the older font stands.
      {"gen1.pdf at 80 %",
       ReadFileText(Corpus("gen1.pdf")),
       share(80),
       {TPdfRepair::prUpdateCut},
       "1",
       "Helvetica"},
      // The update's content is cut: the older content stands.
      {"bad11.pdf at 80 %", ReadFileText(Corpus("bad11.pdf")), share(80), {TPdfRepair::prUpdateCut}, "1"},
      {"a page cut after its /MediaBox",
       pageCut,
       nullptr,
       {TPdfRepair::prXRefRebuilt, TPdfRepair::prTrailerMade},
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path input = dir / "input.pdf";
    WriteBytes(input, c.Cut ? c.Cut(c.Source) : c.Source);
    const TEngineRun run = JoinAll({input.string()}, dir / "out.pdf");
    ASSERT_TRUE(run.Written);
    EXPECT_TRUE(run.Errors.empty()) << testing::PrintToString(run.Errors);
    std::vector<std::string> expected;
    for (const TPdfRepair repair : c.Repairs)
      expected.push_back(FormatMessageText(kMergeInputRepaired, {input.string(), RepairText(repair)}));
    if (c.Pages) expected.push_back(FormatMessageText(kMergePageDamaged, {input.string(), c.Pages}));
    EXPECT_EQ(run.Warnings, expected);
    std::string fonts;
    if (c.Font && MachineHasPrograms({"pdffonts"})) {
      EXPECT_EQ(RunProgram({"pdffonts", (dir / "out.pdf").string()}, &fonts), 0);
      EXPECT_NE(fonts.find(c.Font), std::string::npos) << fonts;
    }
  }
}

// A sound file that refers to an object it does not have (which stands for null) is no damaged file.
TEST(CutInputs, ADanglingReferenceOfASoundFileIsNoDamage) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  WriteBytes(dir / "dangling.pdf",
             BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 40 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                  {3,
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << /Font << "
                                   "/F1 41 0 R >> >> /Contents 4 0 R >>"},
                                  {4, PdfStreamObject("0 g")}}));
  const TEngineRun run = JoinAll({(dir / "dangling.pdf").string()}, dir / "out.pdf");
  ASSERT_TRUE(run.Written);
  EXPECT_EQ(run.Warnings, std::vector<std::string>{});
}

// A forced version is the version written by a join and by every part of a split, whatever the inputs'
// versions; what an input holds that the version does not know is named once for the input, with the
// version it came with. Without a forced version the file takes the highest version of its inputs and
// names nothing. What an input holds decides, not the version its header states: a file headed 1.4 that
// holds layers and a JPEG 2000 picture, forced to 1.4, names both, in the join and in the split; forced
// to 1.5 it names neither.
TEST(ForcedVersion, IsWrittenAndWhatItDoesNotKnowIsNamed) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  WriteBytes(
      dir / "layers.pdf",
      BuildPdfFromObjects(
          {{1,
            "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R] /D << /ON [5 0 R] >> >> "
            "/Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 3 >> >> >>"},
           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
           {3,
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << /XObject << /X 4 0 R >> >> "
            "/Contents 6 0 R >>"},
           {4, PdfStreamObject("0 0 9 9 re f", "/Type /XObject /Subtype /Form /BBox [0 0 9 9] /OC 5 0 R")},
           {5, "<< /Type /OCG /Name (Layer) >>"},
           {6, PdfStreamObject("/X Do")}},
          "/Root 1 0 R", "%PDF-1.6\n"));
  WriteBytes(
      dir / "holds.pdf",
      BuildPdfFromObjects(
          {{1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R] /D << /ON [5 0 R] >> >> >>"},
           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
           {3,
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << /XObject << /X 4 0 R /I 7 0 "
            "R >> >> /Contents 6 0 R >>"},
           {4, PdfStreamObject("0 0 9 9 re f", "/Type /XObject /Subtype /Form /BBox [0 0 9 9] /OC 5 0 R")},
           {5, "<< /Type /OCG /Name (Layer) >>"},
           {6, PdfStreamObject("/X Do q 9 0 0 9 0 0 cm /I Do Q")},
           {7, PdfStreamObject("jp2 data",
                               "/Type /XObject /Subtype /Image /Width 1 /Height 1 /Filter "
                               "/JPXDecode")}},
          "/Root 1 0 R", "%PDF-1.4\n"));
  const std::string layers = (dir / "layers.pdf").string(), holds = (dir / "holds.pdf").string();
  struct TCase {
    const char* Name;  // the input's name, without .pdf
    std::optional<TSandrel::TPdfVersionPair> Forced;
    const char* Header;
    std::vector<std::string> Warnings;  // in the order the join and the split give them
  };
  const std::vector<TCase> cases = {
      {"layers",
       TSandrel::TPdfVersionPair{1, 4},
       "%PDF-1.4",
       {FormatMessageText(kMergeFeatureAboveVersion, {layers, "Ebenen (optionale Inhalte)", "1.5", "1.4"}),
        FormatMessageText(kMergeFeatureAboveVersion, {layers, "Erweiterungen (/Extensions)", "1.7", "1.4"})}},
      {"layers",
       TSandrel::TPdfVersionPair{1, 5},
       "%PDF-1.5",
       {FormatMessageText(kMergeFeatureAboveVersion, {layers, "Erweiterungen (/Extensions)", "1.7", "1.5"})}},
      {"layers", std::nullopt, "%PDF-1.6", {}},
      {"holds",
       TSandrel::TPdfVersionPair{1, 4},
       "%PDF-1.4",
       {FormatMessageText(kMergeFeatureAboveVersion, {holds, "Ebenen (optionale Inhalte)", "1.5", "1.4"}),
        FormatMessageText(kMergeFeatureAboveVersion, {holds, "JPEG-2000-Bilder", "1.5", "1.4"})}},
      {"holds", TSandrel::TPdfVersionPair{1, 5}, "%PDF-1.5", {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.Name) + " " + test.Header);
    const std::string input = (dir / (std::string(test.Name) + ".pdf")).string();
    const TEngineRun run = JoinAll({input}, dir / "out.pdf", test.Forced);
    ASSERT_TRUE(run.Written);
    EXPECT_EQ(run.Warnings, test.Warnings);
    EXPECT_EQ(ReadFileText(dir / "out.pdf").substr(0, 8), test.Header);
    std::string report;
    EXPECT_TRUE(QpdfCheckPasses(dir / "out.pdf", &report)) << report;

    // Every part of a split is written as the version chosen, and names the same once for the source.
    TSandrel splitter;
    std::vector<std::string> warnings;
    splitter.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
    splitter.SetForcedVersion(test.Forced);
    splitter.OnSplitPart = [&](TObject*, TPdfDocument& part) {
      if (!test.Forced) return;
      part.Version().SetMajor(test.Forced->first);
      part.Version().SetMinor(test.Forced->second);
    };
    fs::remove_all(dir / "parts");
    fs::create_directories(dir / "parts");
    ASSERT_TRUE(splitter.SplitBurst(input, (dir / "parts").string()));
    EXPECT_EQ(warnings, test.Warnings);
    EXPECT_EQ(ReadFileText(dir / "parts" / (std::string(test.Name) + "1.pdf")).substr(0, 8), test.Header);
  }
}

// Cut files of the corpus and linearized files of their own ("fast web view", with and without object
// streams; the tree stands at the end): every page the file still holds is joined as it was, and every
// other page of the count the file had (its tree's, or its linearization parameters') is named. A file
// cut before its first page holds none, and says so. The counts are printed.
TEST(CutInputs, EveryPageACutFileHeldIsKeptAndEveryOtherNamed) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdftoppm");
  TScratchDir dir;
  const std::string outlines = Corpus("page-labels-and-outlines.pdf");
  const fs::path linearized = dir / "linearized.pdf";
  const fs::path packed = dir / "linearized-packed.pdf";
  ASSERT_EQ(RunProgram({"qpdf", "--linearize", outlines, linearized.string()}), 0);
  ASSERT_EQ(RunProgram({"qpdf", "--linearize", "--object-streams=generate", outlines, packed.string()}), 0);
  struct TCase {
    std::string File;
    int Percent;  // of the length, or, above 100, the bytes kept
    int Pages;
    // The pages of the uncut file whose every object (the page, its contents and resources, as qpdf's
    // table places them) lies in the part kept: each is kept whole, and no other page can be.
    int Whole;
  };
  const std::vector<TCase> cases = {
      {Corpus("good17.pdf"), 1703, 30, 0}, {Corpus("bad11.pdf"), 80, 1, 0}, {outlines, 33, 30, 0},
      {Corpus("lin1.pdf"), 50, 30, 11},    {linearized.string(), 10, 0, 0}, {linearized.string(), 33, 30, 3},
      {linearized.string(), 50, 30, 11},   {packed.string(), 10, 0, 0},     {packed.string(), 33, 30, 5},
      {packed.string(), 50, 30, 12},
  };
  int index = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE(fs::path(test.File).filename().string() + " " + IntToStr(test.Percent));
    const std::vector<uint8_t> bytes = ReadBytes(test.File);
    const size_t keep = test.Percent > 100 ? size_t(test.Percent) : bytes.size() * size_t(test.Percent) / 100;
    const fs::path cut = dir / ("cut" + IntToStr(++index) + ".pdf");
    WriteBytes(cut, std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(keep)));
    const TKept kept = JoinCutInput(test.File, cut, dir / ("out" + IntToStr(index) + ".pdf"));
    EXPECT_EQ(kept.Pages, test.Pages);
    EXPECT_EQ(kept.Whole, test.Whole);
    std::cout << fs::path(test.File).filename().string() << " cut at " << test.Percent << ": " << kept.Pages
              << " pages, " << kept.Whole << " whole, " << kept.Named.size() << " named\n";
  }
}

// A cut inside a page's dictionary of a file whose tree came before its pages: the pages before it are
// joined and split as they were, the page cut and every page after it (all lost) stand in as empty
// pages, each named, and no stand-in takes the number of an object the file still refers to.
TEST(CutInputs, APageCutInItsDictionaryAndThoseAfterItAreNamed) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdftoppm");
  TScratchDir dir;
  std::vector<std::string> texts;
  for (int page = 1; page <= 12; ++page)
    texts.push_back("Page " + IntToStr(page));
  const TKept kept = CutAndJoin(dir.Path(), BuildPdfFromObjects(TextPages(texts)), "\n10 0 obj", "/MediaBox");
  const fs::path cut = dir / "cut.pdf";
  EXPECT_EQ(kept.Pages, 12);
  EXPECT_EQ(kept.Whole, 3);
  EXPECT_EQ(kept.Named, (std::set<int>{4, 5, 6, 7, 8, 9, 10, 11, 12}));

  EXPECT_EQ(SplitCutInput(cut, dir / "parts"), std::make_pair(size_t(12), kept.Named));
  const TRenderedPages whole = RenderedPages(dir / "whole.pdf", dir / "whole");
  ASSERT_EQ(whole.size(), 12u);
  for (int page = 1; page <= 3; ++page)
    EXPECT_EQ(RenderedPages(dir / "parts" / ("cut" + IntToStr(page) + ".pdf"), dir / "part"),
              (TRenderedPages{{1, whole.at(page)}}));
}

// A file saved again incrementally whose update holds a new tree of seven kids (the old page revised and
// six new pages), cut inside the dictionary of the last new page: the update's tree stands with its whole
// pages; the revised page whose new content the cut lost shows its earlier version and is named; the lost
// page is an empty page, named. A join and a split keep and name the same.
TEST(CutInputs, ACutUpdateKeepsItsTreeAndNamesWhatItLost) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("pdftoppm", "pdftotext");
  TScratchDir dir;
  const std::string first = BuildPdfFromObjects(TextPages({"First revision"}));
  std::vector<std::pair<int32_t, std::string>> update = {
      {2, "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R 10 0 R 12 0 R 14 0 R 16 0 R] /Count 7 >>"}};
  for (int32_t page = 6; page <= 14; page += 2) {
    update.push_back({page, TextPage(page + 1)});
    update.push_back({page + 1, TextContent("Added page " + IntToStr(page / 2 - 1))});
  }
  update.push_back({4, TextPage(18)});
  update.push_back({16, TextPage(17)});
  update.push_back({17, TextContent("Added page 7")});
  update.push_back({18, TextContent("Revised page 1")});
  const TKept kept = CutAndJoin(dir.Path(), AppendUpdate(first, update), "\n16 0 obj", "/MediaBox");
  const fs::path cut = dir / "cut.pdf";
  EXPECT_EQ(kept.Pages, 7);
  EXPECT_EQ(kept.Whole, 5);
  EXPECT_EQ(kept.Named, (std::set<int>{1, 7}));
  std::string shown;
  ASSERT_EQ(RunProgram({"pdftotext", "-f", "1", "-l", "1", (dir / "out.pdf").string(), "-"}, &shown), 0);
  EXPECT_NE(shown.find("First revision"), std::string::npos) << shown;

  EXPECT_EQ(SplitCutInput(cut, dir / "parts"), std::make_pair(size_t(7), kept.Named));
}
