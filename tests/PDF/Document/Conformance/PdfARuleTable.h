// The rules of PDF/A-1b as a table: one row per rule, each an input that claims PDF/A-1b and breaks that
// one rule. A row runs the checker on its input as on a file as written (the check the save runs on its
// own output), then joins the input with PDF/A-1b asked for and looks at the written file with tools of
// their own: either the file carries no PDF/A identification and the run names the broken rule, or the
// join repaired what broke it, the file claims to conform and the repair holds there.
//
// The rows live in two files (file structure, graphics, transparency, actions and metadata in one; fonts,
// annotations and forms in the other), each giving its list below; one parameterized test runs them all,
// and a test over every rule id of the checklist tells an id without a row (ExpectRowsCover).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Document/SavePipeline.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "tests/support/IccProfileSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestSupport.h"

namespace pdfa_rule_table {

namespace fs = std::filesystem;

// The metadata packet of an input that claims PDF/A-1b; extra goes into its description (properties of
// the schemas it declares).
inline std::string PdfAXmp(const std::string& extra = "", const std::string& namespaces = "") {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"" +
         namespaces + ">\n<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n" +
         extra + "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// The bytes of an sRGB display profile of version 2.1, the kind an output intent of PDF/A-1 holds.
inline std::string SrgbProfileBytes() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsSetProfileVersion(profile, 2.1);
  const std::vector<uint8_t> bytes = SaveProfile(profile);
  return std::string(bytes.begin(), bytes.end());
}

// A CMYK output profile of version 2, as the output intent of a print file holds it.
inline std::string CmykProfileBytes() {
  const std::vector<uint8_t> bytes = SimpleCmykProfile();
  return std::string(bytes.begin(), bytes.end());
}

// An input of one page that claims PDF/A-1b and keeps every rule: a gray line on the page, an sRGB
// output intent, the identification in its metadata, a file identifier. A row changes the part that
// breaks its rule. Objects 1 to 9 are the input's own (1 catalog, 2 page tree, 3 page, 4 metadata,
// 5 content, 6 information dictionary, 7 output profile); a row's objects are numbered from 10.
struct TPdfAInput {
  std::string Catalog;    // further catalog entries
  std::string Page;       // further page entries
  std::string Resources;  // the entries of the page's resource dictionary
  std::string Content = "0 0 m 100 100 l S";
  std::string ContentEntries;   // further entries of the content stream's dictionary
  std::string Xmp = PdfAXmp();  // empty: the catalog has no metadata
  std::string MetadataEntries;  // further entries of the metadata stream's dictionary
  std::string Info;             // the information dictionary's entries; none: no dictionary
  bool OutputIntent = true;
  std::string Trailer = "/ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]";
  std::string Header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::map<int32_t, std::string> Objects;
};

inline std::string BuildPdfAInput(const TPdfAInput& input) {
  std::map<int32_t, std::string> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R " + std::string(input.Xmp.empty() ? "" : "/Metadata 4 0 R ") +
              std::string(input.OutputIntent ? "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 "
                                               "/OutputConditionIdentifier (sRGB IEC61966-2.1) "
                                               "/DestOutputProfile 7 0 R >>] "
                                             : "") +
              input.Catalog + " >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << " +
              input.Resources + " >> " + input.Page + " >>"},
      {5, PdfStreamObject(input.Content, input.ContentEntries)},
  };
  if (!input.Xmp.empty())
    objects[4] = PdfStreamObject(input.Xmp, "/Type /Metadata /Subtype /XML " + input.MetadataEntries);
  if (!input.Info.empty()) objects[6] = "<< " + input.Info + " >>";
  if (input.OutputIntent) objects[7] = PdfStreamObject(SrgbProfileBytes(), "/N 3");
  for (const auto& [number, body] : input.Objects)
    objects[number] = body;
  std::string trailer = "/Root 1 0 R " + input.Trailer;
  if (!input.Info.empty()) trailer += " /Info 6 0 R";
  return BuildPdfFromObjects({objects.begin(), objects.end()}, trailer, input.Header);
}

// The input's sRGB output intent takes a CMYK profile instead.
inline void CmykIntent(TPdfAInput& in) {
  in.Objects[7] = PdfStreamObject(CmykProfileBytes(), "/N 4");
}

// What a written file must show where the join repaired the rule; an empty text when it holds, else
// what is wrong.
using TRepairCheck = std::function<std::string(const fs::path& written)>;

struct TPdfARuleRow {
  std::string Rule;     // the rule's id ("6.1.12-1")
  std::string Variant;  // what tells two rows of one rule apart; may be empty
  std::function<std::string()> Input;
  // The finding that names the broken rule: the checker names it on the input, and a join that gives
  // up the claim names it.
  int32_t Code = 0;
  // Empty: the join writes no claim. Otherwise the join repairs the input and the check holds on the
  // written file.
  TRepairCheck Repaired;
  // Whether the checker is run on the input: not where the input is no PDF/A-1 file the checker could
  // take up (its claim or its structure is what the row breaks) and the check lies in the writer.
  bool CheckInput = true;
  // Where the join repaired the rule by taking something away: the beginning of the warning that names
  // what went. Empty: none is looked for.
  std::string Warned;
  // The input's fonts are made with fontTools or are installed ones, without which the row cannot run.
  bool FontTools = false;
};

// The rows of each file of the table.
std::vector<TPdfARuleRow> FileGraphicsActionsMetadataRows();
std::vector<TPdfARuleRow> FontAnnotationFormRows();

// Whether fontTools can be imported and fontconfig asked for the installed fonts.
inline bool FontToolsAvailable() {
  static const bool available =
      ProgramAvailable("fc-match") && RunProgram({"/usr/bin/python3", "-c", "import fontTools"}) == 0;
  return available;
}

// A row whose input is the conforming one with the changes made by change.
inline TPdfARuleRow Row(std::string rule, std::string variant, std::function<void(TPdfAInput&)> change,
                        int32_t code, TRepairCheck repaired = {}) {
  TPdfARuleRow row;
  row.Rule = std::move(rule);
  row.Variant = std::move(variant);
  row.Input = [change = std::move(change)] {
    TPdfAInput input;
    change(input);
    return BuildPdfAInput(input);
  };
  row.Code = code;
  row.Repaired = std::move(repaired);
  return row;
}

// A row whose input is the conforming one's bytes as change leaves them.
inline TPdfARuleRow BytesRow(std::string rule, std::string variant,
                             std::function<std::string(std::string)> change, int32_t code,
                             TRepairCheck repaired, std::function<void(TPdfAInput&)> parts = {}) {
  TPdfARuleRow row;
  row.Rule = std::move(rule);
  row.Variant = std::move(variant);
  row.Input = [change = std::move(change), parts = std::move(parts)] {
    TPdfAInput input;
    if (parts) parts(input);
    return change(BuildPdfAInput(input));
  };
  row.Code = code;
  row.Repaired = std::move(repaired);
  return row;
}

// The text with its first `from` replaced by `to`; the text unchanged (and the row failing) without one.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A row in test messages: its rule and variant.
inline void PrintTo(const TPdfARuleRow& row, std::ostream* out) {
  *out << row.Rule << (row.Variant.empty() ? "" : " (" + row.Variant + ")");
}

// A row's name for the test's name: the rule id and variant with every other character an underscore.
inline std::string RowName(const ::testing::TestParamInfo<TPdfARuleRow>& info) {
  std::string name = "r" + info.param.Rule + (info.param.Variant.empty() ? "" : "_" + info.param.Variant);
  for (char& c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c = '_';
  return name;
}

// What a small Python program prints of the written file: the value of an expression on qpdf's JSON
// view of it, which may use `objs` (every object by "obj:N G R"), `get` (follows references; a stream
// gives its dictionary), `isstream` (a reference to a stream), `root`, `trailer`, `values()` (every
// dictionary and array, at every depth) and `data(ref)` (the decoded bytes of a stream). The text
// printed, or "error: ..." when the program fails.
inline std::string QpdfValue(const fs::path& file, const std::string& expression) {
  const std::string script =
      "import json,subprocess,sys\n"
      "r=subprocess.run(['qpdf','--json','--json-key=qpdf','--json-stream-data=none',sys.argv[1]],"
      "capture_output=True)\n"
      "objs=json.loads(r.stdout)['qpdf'][1]\n"
      "def get(v):\n"
      "  while isinstance(v,str) and v.endswith(' R'):\n"
      "    o=objs.get('obj:'+v,{})\n"
      "    v=o['stream']['dict'] if 'stream' in o else o.get('value')\n"
      "  return v\n"
      "def isstream(v):\n"
      "  return isinstance(v,str) and v.endswith(' R') and 'stream' in objs.get('obj:'+v,{})\n"
      "def data(ref):\n"
      "  return subprocess.run(['qpdf','--show-object='+ref.split()[0],'--filtered-stream-data',sys.argv[1]],"
      "capture_output=True).stdout\n"
      "def values():\n"
      "  out=[]\n"
      "  def walk(v):\n"
      "    if isinstance(v,dict):\n"
      "      out.append(v)\n"
      "      for x in v.values(): walk(x)\n"
      "    elif isinstance(v,list):\n"
      "      out.append(v)\n"
      "      for x in v: walk(x)\n"
      "  for k,o in objs.items():\n"
      "    walk(o['stream']['dict'] if 'stream' in o else o.get('value'))\n"
      "  return out\n"
      "trailer=objs['trailer']['value']\n"
      "root=get(trailer['/Root'])\n"
      "print(" +
      expression + ")\n";
  std::string out;
  if (RunProgram({"python3", "-c", script, file.string()}, &out) != 0) return "error: " + out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// Whether the condition holds on qpdf's view of the file (QpdfValue): "True", "False" or "error: ...".
inline std::string QpdfQuery(const fs::path& file, const std::string& condition) {
  return QpdfValue(file, "bool(" + condition + ")");
}

// A repair check that holds where the expression on qpdf's view of the written file gives expected.
inline TRepairCheck QpdfGives(const std::string& expression, const std::string& expected) {
  return [expression, expected](const fs::path& written) {
    const std::string answer = QpdfValue(written, expression);
    return answer == expected ? std::string() : expression + " gives " + answer + ", not " + expected;
  };
}

// A repair check that holds where the condition on qpdf's view of the written file is true.
inline TRepairCheck QpdfHolds(const std::string& expression) {
  return [expression](const fs::path& written) {
    const std::string answer = QpdfQuery(written, expression);
    return answer == "True" ? std::string() : expression + " gives " + answer;
  };
}

// A repair check on the written file's bytes.
inline TRepairCheck BytesHold(std::function<bool(const std::string&)> holds, std::string what) {
  return [holds = std::move(holds), what = std::move(what)](const fs::path& written) {
    const std::vector<uint8_t> bytes = ReadBytes(written);
    return holds(std::string(bytes.begin(), bytes.end())) ? std::string() : what;
  };
}

inline bool HasFinding(const std::vector<TConformanceFinding>& findings, int32_t code) {
  return std::any_of(findings.begin(), findings.end(), [&](const TConformanceFinding& finding) {
    return finding.Code == code && !finding.Fixed;
  });
}

inline std::string FindingCodes(const std::vector<TConformanceFinding>& findings) {
  std::string codes;
  for (const TConformanceFinding& finding : findings)
    codes += IntToStr(finding.Code) + (finding.Fixed ? "(fixed) " : " ");
  return codes;
}

// The fonts installed on the machine serve the join as they serve the program; the platform before is
// put back.
struct TInstalledFonts {
  TFontPlatform* Previous = &GetFontPlatform();
  TInstalledFonts() { UseSystemFontPlatform(); }
  ~TInstalledFonts() { SetFontPlatform(Previous); }
};

// Joins the inputs into out with PDF/A-1b asked for, collecting the run's warnings and, in report, how
// the save went.
inline bool JoinPdfA(const std::vector<fs::path>& inputs, const fs::path& out,
                     std::vector<std::string>& warnings, TPdfASaveReport* report = nullptr) {
  TDocumentList list;
  for (const fs::path& input : inputs)
    list.Add(input.string());
  TSandrel engine;
  TPdfSaveOptions options = engine.SaveOptions();
  options.Include(soPDFA1BConform);
  engine.SetSaveOptions(options);
  engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  const bool joined = engine.MergeFiles(list, out.string(), true);
  if (report) *report = engine.Document().PdfAReport();
  return joined;
}

// Checks the row: the checker on its input, then the join with PDF/A-1b.
inline void ExpectRowHolds(const TPdfARuleRow& row) {
  for (const char* tool : {"qpdf", "pdfinfo", "python3"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  if (row.FontTools && !FontToolsAvailable()) KV_SKIP_MISSING() << "fontTools is needed";
  const TInstalledFonts fonts;
  TScratchDir dir;
  const fs::path input = dir / "input.pdf", written = dir / "written.pdf";
  WriteBytes(input, row.Input());
  const std::string expected = ConformanceErrorMessage(row.Code);
  ASSERT_FALSE(expected.empty()) << "the code " << row.Code << " has no text";

  if (row.CheckInput) {
    const std::vector<TConformanceFinding> findings = CheckWrittenPdfA(input.string());
    EXPECT_TRUE(HasFinding(findings, row.Code))
        << "the checker does not name " << row.Code << " on the input; it names " << FindingCodes(findings);
  }

  std::vector<std::string> warnings;
  TPdfASaveReport report;
  ASSERT_TRUE(JoinPdfA({input}, written, warnings, &report));
  EXPECT_TRUE(report.Asked);

  std::string meta;
  RunProgram({"pdfinfo", "-meta", written.string()}, &meta);
  const bool claims = meta.find("pdfaid:part") != std::string::npos;
  EXPECT_EQ(claims, report.Claimed);
  const std::string notMet = FormatMessageText(kMergePdfANotMet, {expected});
  const auto named = std::any_of(warnings.begin(), warnings.end(),
                                 [&](const std::string& warning) { return warning.starts_with(notMet); });
  if (!row.Repaired) {
    EXPECT_FALSE(claims) << "the written file claims PDF/A-1b";
    EXPECT_TRUE(named) << "no warning begins with \"" << notMet << "\" among\n"
                       << ::testing::PrintToString(warnings);
    return;
  }
  // A file that claims is sound to qpdf too (an input's content that cannot be read stays unreadable
  // in a file that gives the claim up).
  std::string qpdf;
  EXPECT_NE(RunProgram({"qpdf", "--check", written.string()}, &qpdf), 2) << qpdf;
  EXPECT_TRUE(claims) << "the written file does not claim PDF/A-1b; the run warned\n"
                      << ::testing::PrintToString(warnings) << "\nfindings " << FindingCodes(report.Findings);
  for (const std::string& warning : warnings)
    EXPECT_FALSE(warning.starts_with(FormatMessageText(kMergePdfANotMet, {""}))) << warning;
  if (!row.Warned.empty())
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                            [&](const std::string& warning) { return warning.starts_with(row.Warned); }))
        << "no warning begins with \"" << row.Warned << "\" among\n"
        << ::testing::PrintToString(warnings);
  const std::string wrong = row.Repaired(written);
  EXPECT_TRUE(wrong.empty()) << "the repair does not hold on the written file: " << wrong;
  // The checker finds nothing on the written file either.
  const std::vector<TConformanceFinding> again = CheckWrittenPdfA(written.string());
  EXPECT_TRUE(again.empty()) << FindingCodes(again);
}

// An input that keeps every rule: the checker finds nothing on it, and the join claims PDF/A-1b for
// what it writes (where written is given, that holds there too).
inline void ExpectConformingInputIsClaimed(const std::string& bytes, const TRepairCheck& writtenHolds = {}) {
  for (const char* tool : {"pdfinfo", "qpdf", "python3"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  const TInstalledFonts fonts;
  TScratchDir dir;
  const fs::path input = dir / "input.pdf", written = dir / "written.pdf";
  WriteBytes(input, bytes);
  const std::vector<TConformanceFinding> findings = CheckWrittenPdfA(input.string());
  EXPECT_TRUE(findings.empty()) << "the checker names " << FindingCodes(findings);
  std::vector<std::string> warnings;
  TPdfASaveReport report;
  ASSERT_TRUE(JoinPdfA({input}, written, warnings, &report));
  EXPECT_TRUE(report.Claimed) << FindingCodes(report.Findings) << ::testing::PrintToString(warnings);
  std::string meta;
  RunProgram({"pdfinfo", "-meta", written.string()}, &meta);
  EXPECT_NE(meta.find("pdfaid:part"), std::string::npos);
  if (writtenHolds) {
    const std::string wrong = writtenHolds(written);
    EXPECT_TRUE(wrong.empty()) << wrong;
  }
}

// Inputs that keep every rule, each the conforming one with its changes: each is claimed.
struct TConformingCase {
  const char* Name;
  std::function<void(TPdfAInput&)> Change;
  TRepairCheck Written = {};  // what holds on the written file besides
};
inline void ExpectEachIsClaimed(const std::vector<TConformingCase>& cases) {
  for (const TConformingCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TPdfAInput input;
    test.Change(input);
    ExpectConformingInputIsClaimed(BuildPdfAInput(input), test.Written);
  }
}

// Every id listed has a row, and every row's id is listed.
inline void ExpectRowsCover(const std::vector<TPdfARuleRow>& rows, const std::vector<std::string>& ids) {
  const std::set<std::string> listed(ids.begin(), ids.end());
  EXPECT_EQ(listed.size(), ids.size()) << "an id is listed twice";
  std::set<std::string> covered;
  for (const TPdfARuleRow& row : rows) {
    EXPECT_TRUE(listed.contains(row.Rule)) << row.Rule << " is not a rule of the sections listed";
    covered.insert(row.Rule);
  }
  for (const std::string& id : ids)
    EXPECT_TRUE(covered.contains(id)) << id << " has no row";
}

class PdfARuleRows : public ::testing::TestWithParam<TPdfARuleRow> {};

}  // namespace pdfa_rule_table
