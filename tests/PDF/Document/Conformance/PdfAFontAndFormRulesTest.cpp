// The PDF/A-1b rules of fonts, annotations and forms, one row of a table for each: a one-page file that
// breaks the rule is joined with PDF/A-1b asked for, and either the written file carries no claim and
// the join names the rule, or the rule's repair holds in the written file and the claim stands. Files
// that keep the rules (fonts of every kind of program among them) keep the claim. Rules a join cannot
// break (it writes the output intent itself) are checked on the file as written.
//
// The font programs are made for the table by fontTools (tiny TrueType and CFF fonts with known glyphs
// and widths) or are the installed Type 1 program of Nimbus Sans; written files are read back with qpdf
// and fontTools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Common/TextFormat.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/PDF/Document/Conformance/PdfConformance.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "support/IccProfileSupport.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"
#include "support/Type1FileSupport.h"

namespace fs = std::filesystem;

namespace {

// ---- The harness ----

// What a join with PDF/A-1b asked for made of a file: whether the written file claims conformance, and
// the run's warnings.
struct TPdfAJoined {
  bool Claimed = false;
  std::vector<std::string> Warnings;
  fs::path Output;
};

TPdfAJoined JoinAsPdfA(const std::string& pdf, const fs::path& folder, const std::string& name) {
  TPdfAJoined result;
  const fs::path input = folder / (name + ".pdf");
  result.Output = folder / (name + ".out.pdf");
  WriteBytes(input, pdf);
  TDocumentList list;
  list.Add(input.string());
  TSandrel engine;
  TPdfSaveOptions options = engine.SaveOptions();
  options.Include(soPDFA1BConform);
  engine.SetSaveOptions(options);
  engine.OnWarning = [&](TObject*, const std::string& text) { result.Warnings.push_back(text); };
  EXPECT_TRUE(engine.MergeFiles(list, result.Output.string(), true));
  TPdfDocument written;
  EXPECT_TRUE(written.OpenDocument(result.Output.string())) << written.LastError();
  result.Claimed = written.ConformanceLevel() == clPDFA1b;
  return result;
}

// Whether the join named the rule of that code as one the written file does not keep.
bool NamesUnmet(const TPdfAJoined& joined, int32_t code) {
  const std::string rule = ConformanceErrorMessage(code);
  return std::any_of(joined.Warnings.begin(), joined.Warnings.end(), [&](const std::string& warning) {
    return warning.find("nicht eingehalten") != std::string::npos && warning.find(rule) != std::string::npos;
  });
}

// The codes the checker finds on the file as it is, run as on a written file.
std::vector<int32_t> FoundAsWritten(const std::string& pdf, const fs::path& folder, const std::string& name) {
  const fs::path file = folder / (name + ".pdf");
  WriteBytes(file, pdf);
  TPdfDocument document;
  EXPECT_TRUE(document.OpenDocument(file.string())) << document.LastError();
  TPdfAConformance checker(&document);
  checker.ValidateAll();
  std::vector<int32_t> codes;
  for (const TConformanceFinding& finding : checker.Findings())
    if (!finding.Fixed) codes.push_back(finding.Code);
  return codes;
}

// What a python program with fontTools and qpdf prints.
std::string PythonOutput(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string out;
  EXPECT_EQ(RunProgram(argv, &out), 0) << out;
  return TrimBlanks(out);
}

// ---- Fixtures ----

// A tiny font made by fontTools: glyphs .notdef, space, A, B and C (widths 500, 250, 600, 650 and 700
// in a 1000-unit em), as a TrueType program with one (3,1) subtable ("tt"), one (3,0) subtable at
// 0xF000 ("ttsym"), (1,0) and (3,0) ("ttsym2"), an OpenType font with CFF outlines ("otf"), or its
// bare CFF table ("cff").
std::string TinyFont(const std::string& kind) {
  static const std::string script = R"(
import sys, io
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
names = ['.notdef', 'space', 'A', 'B', 'C']
widths = {'.notdef': 500, 'space': 250, 'A': 600, 'B': 650, 'C': 700}
codes = {32: 'space', 65: 'A', 66: 'B', 67: 'C'}
def outline(pen, name):
    if name == 'space': return
    w = widths[name]
    pen.moveTo((50, 0)); pen.lineTo((w - 50, 0)); pen.lineTo((w - 50, 700)); pen.lineTo((50, 700)); pen.closePath()
def base(ttf):
    fb = FontBuilder(1000, isTTF=ttf)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(codes)
    if ttf:
        glyphs = {}
        for n in names:
            pen = TTGlyphPen(None); outline(pen, n); glyphs[n] = pen.glyph()
        fb.setupGlyf(glyphs)
    else:
        strings = {}
        for n in names:
            pen = T2CharStringPen(widths[n], None); outline(pen, n); strings[n] = pen.getCharString()
        fb.setupCFF('Tiny', {'FullName': 'Tiny'}, strings, {})
    fb.setupHorizontalMetrics({n: (widths[n], 50) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({'familyName': 'Tiny', 'styleName': 'Regular'})
    fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    return fb.font
def subtable(fmt, pid, eid, mapping):
    t = CmapSubtable.newSubtable(fmt)
    t.platformID, t.platEncID, t.language, t.cmap = pid, eid, 0, mapping
    return t
def saved(font):
    out = io.BytesIO(); font.save(out); return out.getvalue()
symbol = {0xF000 + c: n for c, n in codes.items()}
kind = sys.argv[1]
if kind == 'otf': data = saved(base(False))
elif kind == 'cff': data = TTFont(io.BytesIO(saved(base(False)))).reader['CFF ']
else:
    f = base(True)
    f['cmap'].tables = {'tt': [subtable(4, 3, 1, codes)], 'ttsym': [subtable(4, 3, 0, symbol)],
                        'ttsym2': [subtable(0, 1, 0, dict(codes)), subtable(4, 3, 0, symbol)]}[kind]
    data = saved(f)
sys.stdout.write(data.hex())
)";
  const std::string hex = PythonOutput(script, {kind});
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The installed Type 1 program of Nimbus Sans as a font file takes it, the number of its glyphs but
// .notdef, and the widths of A, B and C as fontTools reads them from its charstrings.
struct TType1Face {
  TEmbeddableType1 Program;
  int GlyphsButNotdef = 0;
  std::string WidthsOfABC;
};

const TType1Face& NimbusSansType1() {
  static const TType1Face face = [] {
    TType1Face result;
    std::string file;
    RunProgram({"fc-match", "-f", "%{file}", "Nimbus Sans:style=Regular:fontformat=Type 1"}, &file);
    result.Program = EmbeddableType1(ReadBytes(TrimBlanks(file)));
    const std::string out = PythonOutput(R"(
import sys
from fontTools.t1Lib import T1Font
from fontTools.pens.basePen import NullPen
f = T1Font(sys.argv[1]); f.parse(); cs = f['CharStrings']
ws = []
for n in 'ABC':
    g = cs[n]; g.draw(NullPen()); ws.append(str(g.width))
print(len([k for k in cs.keys() if k != '.notdef']), ' '.join(ws))
)",
                                         {TrimBlanks(file)});
    std::istringstream(out) >> result.GlyphsButNotdef;
    result.WidthsOfABC = out.substr(out.find(' ') + 1);
    return result;
  }();
  return face;
}

std::string RuleStream(const std::string& entries, const std::string& data) {
  return PdfStreamObject(data, entries);
}

// A file of one page of 300 x 200 drawn by content with the resources, the objects of more (numbers from
// 10); pageExtra goes into the page, catalogExtra into the catalog.
std::string RulePage(const std::string& resources, const std::string& content,
                     const std::vector<std::pair<int32_t, std::string>>& more = {},
                     const std::string& pageExtra = "", const std::string& catalogExtra = "") {
  std::vector<std::pair<int32_t, std::string>> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << " + resources +
              " >> /Contents 4 0 R " + pageExtra + " >>"},
      {4, RuleStream("", content)},
  };
  objects.insert(objects.end(), more.begin(), more.end());
  return BuildPdfFromObjects(objects);
}

const std::string kShowABC = "BT /F1 24 Tf 20 100 Td (ABC) Tj ET";
// The widths of codes 32 to 67 of the tiny font: space, nothing, then A, B and C.
std::string TinyWidths() {
  std::string widths = "/FirstChar 32 /LastChar 67 /Widths [250";
  for (int code = 33; code < 65; ++code)
    widths += " 0";
  return widths + " 600 650 700]";
}

// A page showing ABC in the font 10 (its entries given), whose descriptor 11 (flags and more given)
// holds the program 12 under the key; objects of more beside.
std::string FontPage(const std::string& fontEntries, const std::string& descriptorEntries,
                     const std::string& programKey, const std::string& programEntries,
                     const std::string& program, const std::string& content = kShowABC,
                     std::vector<std::pair<int32_t, std::string>> more = {}) {
  more.insert(more.begin(),
              {{10, "<< " + fontEntries + " /FontDescriptor 11 0 R >>"},
               {11,
                "<< /Type /FontDescriptor /FontName /Tiny /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent "
                "800 /Descent -200 /CapHeight 700 /StemV 80 " +
                    descriptorEntries + " /" + programKey + " 12 0 R >>"},
               {12, RuleStream(programEntries, program)}});
  return RulePage("/Font << /F1 10 0 R >>", content, more);
}

std::string TrueTypePage(const std::string& fontEntries, const std::string& flags = "/Flags 32",
                         const std::string& program = TinyFont("tt"), const std::string& content = kShowABC) {
  return FontPage(fontEntries, flags, "FontFile2", "/Length1 " + IntToStr(int64_t(program.size())), program,
                  content);
}

const std::string kTinyTrueType = "/Type /Font /Subtype /TrueType /BaseFont /Tiny /Encoding /WinAnsiEncoding";

// The widths of the tiny font's glyphs as the /W of a CID font whose CIDs are its glyph indices.
const std::string kTinyCidWidths = "/W [0 [500 250 600 650 700]]";

// A page showing the content in a Type 0 font over a CIDFontType2 of the tiny TrueType program (glyph
// indices: space 1, A 2, B 3, C 4), with the encoding given (a CMap stream, when there is one, is
// object 14) and the entries of the CID font and its descriptor given.
std::string CidFontPage(const std::string& encoding, const std::string& cidEntries,
                        const std::string& content, std::vector<std::pair<int32_t, std::string>> more = {},
                        const std::string& name = "Tiny", const std::string& descriptorEntries = "") {
  const std::string program = TinyFont("tt");
  more.insert(more.begin(),
              {{10, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding " + encoding +
                        " /DescendantFonts [13 0 R] >>"},
               {11, "<< /Type /FontDescriptor /FontName /" + name +
                        " /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
                        "/CapHeight 700 /StemV 80 /FontFile2 12 0 R " +
                        descriptorEntries + " >>"},
               {12, RuleStream("/Length1 " + IntToStr(int64_t(program.size())), program)},
               {13, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                        "/FontDescriptor 11 0 R " +
                        cidEntries + " >>"}});
  return RulePage("/Font << /F1 10 0 R >>", content, more);
}

// An embedded CMap of one-byte codes, each code its CID, of the collection and writing modes given (in
// its dictionary and in its data).
std::string OneByteCMap(const std::string& ordering, int dictionaryMode, int dataMode) {
  const std::string data =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (" +
      ordering + ") /Supplement 0 >> def /CMapName /Tiny-H def /CMapType 1 def /WMode " + IntToStr(dataMode) +
      " def 1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <00> <FF> 0 endcidrange "
      "endcmap "
      "CMapName currentdict /CMap defineresource pop end end";
  return RuleStream("/Type /CMap /CMapName /Tiny-H /WMode " + IntToStr(dictionaryMode) +
                        " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + ordering + ") /Supplement 0 >>",
                    data);
}

// A page showing "ab" in a Type 3 font whose glyphs are squares of width 1000 (d0), with /Widths given.
std::string Type3Page(const std::string& widths) {
  return RulePage(
      "/Font << /F1 10 0 R >>", "BT /F1 24 Tf 20 100 Td (ab) Tj ET",
      {{10,
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /a 11 0 R /b 11 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] >> "
        "/FirstChar 97 /LastChar 98 /Widths " +
            widths + " >>"},
       {11, RuleStream("", "1000 0 d0 100 0 800 800 re f")}});
}

// A page with the annotations given (objects 10 on), and a form over the fields given.
std::string AnnotatedPage(const std::string& annots,
                          const std::vector<std::pair<int32_t, std::string>>& objects,
                          const std::string& form = "") {
  return RulePage("", "0 0 m 300 200 l S", objects, "/Annots [" + annots + "]",
                  form.empty() ? "" : "/AcroForm << " + form + " >>");
}

const std::string kAppearance = "/Type /XObject /Subtype /Form /BBox [0 0 40 20]";
const std::string kWidget = "/Type /Annot /Subtype /Widget /F 4 /Rect [20 20 160 40] /P 3 0 R";

// The first annotation of the written file as qpdf reads it: its subtype, its /F, the keys of its /AP
// with the kind of each value (stream, or the states of a dictionary), and /NeedAppearances of the form.
std::string WrittenAnnotation(const fs::path& file) {
  return PythonOutput(R"(
import json, subprocess, sys
r = subprocess.run(['qpdf', '--json', '--json-key=qpdf', sys.argv[1]], capture_output=True)
objs = json.loads(r.stdout)['qpdf'][1]
def get(v):
    while isinstance(v, str) and v.endswith(' R'):
        o = objs['obj:' + v]; v = o['stream']['dict'] if 'stream' in o else o['value']
    return v
def kind(v):
    if isinstance(v, str) and v.endswith(' R') and 'stream' in objs['obj:' + v]: return 'stream'
    v = get(v)
    return 'states(' + ','.join(sorted(k.lstrip('/') for k in v)) + ')' if isinstance(v, dict) else 'none'
root = get(objs['trailer']['value']['/Root'])
page = get(get(root['/Pages'])['/Kids'][0])
a = get(get(page['/Annots'])[0])
ap = get(a.get('/AP', {}))
form = get(root.get('/AcroForm', {}))
print(a['/Subtype'].lstrip('/'), get(a.get('/F', 0)), ' '.join(k.lstrip('/') + ':' + kind(v) for k, v in sorted(ap.items())),
      'need' if get(form.get('/NeedAppearances', False)) is True else '-')
)",
                      {file.string()});
}

// The /CharSet of the first font descriptor of the written file, and the /CIDSet bytes in hexadecimal.
std::string WrittenSet(const fs::path& file, const std::string& key) {
  return PythonOutput(R"(
import base64, json, subprocess, sys
r = subprocess.run(['qpdf', '--json=2', '--json-stream-data=inline', '--decode-level=generalized', sys.argv[1]],
                   capture_output=True)
objs = json.loads(r.stdout)['qpdf'][1]
for o in objs.values():
    v = o.get('value', {})
    if isinstance(v, dict) and v.get('/Type') == '/FontDescriptor' and sys.argv[2] in v:
        s = v[sys.argv[2]]
        if sys.argv[2] == '/CIDSet': print(base64.b64decode(objs['obj:' + s]['stream']['data']).hex())
        else: print(s[2:] if s.startswith('u:') else s)
)",
                      {file.string(), "/" + key});
}

struct TRuleRow {
  const char* Rule;  // the rule's row in the checklist, or what the file keeps
  std::string Pdf;
  bool Claimed;                // the written file claims conformance
  std::vector<int32_t> Unmet;  // rules the join names as not kept
  std::function<void(const TPdfAJoined&)> Check = {};
};

class PdfARuleRows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"qpdf", "fc-match"})
      if (!ProgramAvailable(tool)) GTEST_SKIP() << tool << " is needed";
    if (RunProgram({"/usr/bin/python3", "-c", "import fontTools"}) != 0)
      GTEST_SKIP() << "fontTools is needed";
    UseSystemFontPlatform();
  }
  void TearDown() override { SetFontPlatform(previous_); }

  void Run(const std::vector<TRuleRow>& rows) {
    for (const TRuleRow& row : rows) {
      SCOPED_TRACE(row.Rule);
      std::string name = row.Rule;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
      const TPdfAJoined joined = JoinAsPdfA(row.Pdf, dir_.Path(), name);
      EXPECT_EQ(joined.Claimed, row.Claimed) << ::testing::PrintToString(joined.Warnings);
      for (const int32_t code : row.Unmet)
        EXPECT_TRUE(NamesUnmet(joined, code))
            << ConformanceErrorMessage(code) << " among " << ::testing::PrintToString(joined.Warnings);
      if (row.Claimed)
        for (const std::string& warning : joined.Warnings)
          EXPECT_EQ(warning.find("nicht eingehalten"), std::string::npos) << warning;
      if (row.Check) row.Check(joined);
    }
  }

  TScratchDir dir_;
  TFontPlatform* previous_ = &GetFontPlatform();
};

}  // namespace

TEST_F(PdfARuleRows, Fonts) {
  const TType1Face& nimbus = NimbusSansType1();
  const std::string type1Entries =
      "/Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusSans-Regular /FirstChar 65 "
      "/LastChar 67 /Widths [" +
      nimbus.WidthsOfABC + "]";
  const std::string type1Lengths = "/Length1 " + IntToStr(int64_t(nimbus.Program.Length1)) + " /Length2 " +
                                   IntToStr(int64_t(nimbus.Program.Length2)) + " /Length3 " +
                                   IntToStr(int64_t(nimbus.Program.Length3));
  const std::string cff = TinyFont("cff");
  const std::string type1C =
      "/Type /Font /Subtype /Type1 /BaseFont /Tiny /FirstChar 65 /LastChar 68 "
      "/Widths [600 650 700 600]";
  const std::string randomBytes = [] {
    std::string bytes;
    uint32_t state = 87;
    for (int i = 0; i < 300; ++i) {
      state = state * 1103515245 + 12345;
      bytes += char(state >> 16);
    }
    return bytes;
  }();
  const std::string identity = "/Identity-H";
  const std::string mapped = "/CIDToGIDMap /Identity " + kTinyCidWidths;
  // B, C and A by their glyph indices, and one byte each through a CMap of one-byte codes.
  const std::string glyphsBCA = "BT /F1 24 Tf 20 100 Td <000300040002> Tj ET";
  const std::string bytesBCA = "BT /F1 24 Tf 20 100 Td <030402> Tj ET";
  Run({
      // What keeps the rules keeps the claim.
      {"TrueType program", TrueTypePage(kTinyTrueType + " " + TinyWidths()), true, {}},
      {"symbolic TrueType program",
       TrueTypePage("/Type /Font /Subtype /TrueType /BaseFont /Tiny " + TinyWidths(), "/Flags 4",
                    TinyFont("ttsym")),
       true,
       {}},
      {"CFF program", FontPage(type1C, "/Flags 32", "FontFile3", "/Subtype /Type1C", cff), true, {}},
      {"Type 1 program with its CharSet",
       FontPage(
           "/Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular /FirstChar 65 /LastChar 67 /Widths [" +
               nimbus.WidthsOfABC + "]",
           "/Flags 32", "FontFile", type1Lengths, nimbus.Program.Data),
       true,
       {}},
      {"composite font of TrueType outlines", CidFontPage(identity, mapped, glyphsBCA), true, {}},
      {"composite font with an embedded CMap",
       CidFontPage("14 0 R", mapped, bytesBCA, {{14, OneByteCMap("Identity", 0, 0)}}),
       true,
       {}},
      {"Type 3 widths as the glyphs draw", Type3Page("[1000 1000]"), true, {}},
      // 6.3.2: the entries of a font dictionary.
      {"6.3.2-1 no /Type",
       TrueTypePage("/Subtype /TrueType /BaseFont /Tiny /Encoding /WinAnsiEncoding " + TinyWidths()),
       true,
       {}},
      {"6.3.2-2 unknown kind",
       TrueTypePage("/Type /Font /Subtype /Type2 /BaseFont /Tiny " + TinyWidths()),
       false,
       {kConfFontSubtype}},
      {"6.3.2-3 no /BaseFont",
       TrueTypePage("/Type /Font /Subtype /TrueType /Encoding /WinAnsiEncoding " + TinyWidths()),
       false,
       {kConfFontBaseFont}},
      {"6.3.2-4 no /FirstChar",
       TrueTypePage(kTinyTrueType + " /LastChar 67 /Widths [600 650 700]"),
       false,
       {kConfFontFirstChar}},
      {"6.3.2-5 no /LastChar",
       TrueTypePage(kTinyTrueType + " /FirstChar 65 /Widths [600 650 700]"),
       false,
       {kConfFontLastChar}},
      {"6.3.2-6 widths one short",
       TrueTypePage(kTinyTrueType + " /FirstChar 65 /LastChar 67 /Widths [600 650]"),
       false,
       {kConfFontWidthsCount}},
      {"6.3.2-7 FontFile3 of an OpenType font",
       FontPage(type1C, "/Flags 32", "FontFile3", "/Subtype /OpenType", TinyFont("otf")),
       false,
       {kConfFontProgramKind}},
      // 6.3.3: composite fonts.
      {"6.3.3.1-1 CMap of another collection",
       CidFontPage("14 0 R", mapped, bytesBCA, {{14, OneByteCMap("Japan1", 0, 0)}}),
       false,
       {kConfCidSystemInfo}},
      {"6.3.3.2-1 no CIDToGIDMap", CidFontPage(identity, kTinyCidWidths, glyphsBCA), true, {}},
      {"6.3.3.3-1 CMap only named",
       CidFontPage("/UniJIS-UCS2-H", mapped, glyphsBCA),
       false,
       {kConfCMapNotEmbedded}},
      {"6.3.3.3-2 writing modes that differ",
       CidFontPage("14 0 R", mapped, bytesBCA, {{14, OneByteCMap("Identity", 1, 0)}}),
       false,
       {kConfCMapWMode}},
      // 6.3.4 to 6.3.7: programs.
      {"6.3.4-1 no program and no installed face",
       RulePage("/Font << /F1 10 0 R >>", kShowABC,
                {{10, "<< /Type /Font /Subtype /TrueType /BaseFont /NoSuchFaceQxz " + TinyWidths() + " >>"}}),
       false,
       {kConfFontNotEmbedded}},
      {"6.3.5-1 a glyph the program lacks",
       TrueTypePage(kTinyTrueType + " /FirstChar 65 /LastChar 68 /Widths [600 650 700 600]", "/Flags 32",
                    TinyFont("tt"), "BT /F1 24 Tf 20 100 Td (ABCD) Tj ET"),
       false,
       {kConfGlyphMissing}},
      {"6.3.5-1 a glyph the CFF program lacks",
       FontPage(type1C, "/Flags 32", "FontFile3", "/Subtype /Type1C", cff,
                "BT /F1 24 Tf 20 100 Td (ABCD) Tj ET"),
       false,
       {kConfGlyphMissing}},
      {"6.3.5-1 a CID the program lacks",
       CidFontPage(identity, mapped, "BT /F1 24 Tf 20 100 Td <0009> Tj ET"),
       false,
       {kConfGlyphMissing}},
      {"6.3.5-2 Type 1 subset without CharSet",
       FontPage(type1Entries, "/Flags 32", "FontFile", type1Lengths, nimbus.Program.Data),
       true,
       {},
       [&](const TPdfAJoined& joined) {
         const std::string charSet = WrittenSet(joined.Output, "CharSet");
         EXPECT_EQ(std::count(charSet.begin(), charSet.end(), '/'), nimbus.GlyphsButNotdef) << charSet;
         EXPECT_NE(charSet.find("/A/"), std::string::npos);
       }},
      {"6.3.5-2 Type 1 subset whose CharSet misses glyphs",
       FontPage(type1Entries, "/Flags 32 /CharSet (/A/B)", "FontFile", type1Lengths, nimbus.Program.Data),
       true,
       {},
       [&](const TPdfAJoined& joined) {
         const std::string charSet = WrittenSet(joined.Output, "CharSet");
         EXPECT_EQ(std::count(charSet.begin(), charSet.end(), '/'), nimbus.GlyphsButNotdef) << charSet;
       }},
      // CIDs 0, 2, 3 and 4 have outlines (bits 7, 5, 4, 3 of the first byte); the set names 0 and 2.
      {"6.3.5-3 CIDSet that misses CIDs",
       CidFontPage(identity, mapped, glyphsBCA, {{14, RuleStream("", "\xA0")}}, "ABCDEF+Tiny",
                   "/CIDSet 14 0 R"),
       true,
       {},
       [](const TPdfAJoined& joined) { EXPECT_EQ(WrittenSet(joined.Output, "CIDSet"), "b8"); }},
      {"6.3.6-1 width of A stated wider",
       TrueTypePage(kTinyTrueType + " /FirstChar 65 /LastChar 67 /Widths [900 650 700]"),
       false,
       {kConfGlyphWidth}},
      {"6.3.6-1 CID widths of the default",
       CidFontPage(identity, "/CIDToGIDMap /Identity", glyphsBCA),
       false,
       {kConfGlyphWidth}},
      {"6.3.6-1 Type 3 widths that differ from d0", Type3Page("[500 1000]"), false, {kConfGlyphWidth}},
      {"6.3.7-1 non-symbolic TrueType in StandardEncoding",
       TrueTypePage("/Type /Font /Subtype /TrueType /BaseFont /Tiny /Encoding /StandardEncoding " +
                    TinyWidths()),
       false,
       {kConfTrueTypeEncoding}},
      {"6.3.7-2 symbolic TrueType with an encoding",
       TrueTypePage(kTinyTrueType + " " + TinyWidths(), "/Flags 4", TinyFont("ttsym")),
       false,
       {kConfTrueTypeEncoding}},
      {"6.3.7-3 symbolic TrueType of two cmap subtables",
       TrueTypePage("/Type /Font /Subtype /TrueType /BaseFont /Tiny " + TinyWidths(), "/Flags 4",
                    TinyFont("ttsym2")),
       false,
       {kConfSymbolicCmaps}},
      {"program of 300 random bytes",
       TrueTypePage(kTinyTrueType + " " + TinyWidths(), "/Flags 32", randomBytes),
       false,
       {kConfFontUnreadable}},
  });
}

TEST_F(PdfARuleRows, AnnotationsAndForms) {
  const std::string square = "/Type /Annot /Subtype /Square /F 4 /Rect [20 20 60 60] /P 3 0 R";
  const std::string drawing = RuleStream(kAppearance, "0 0 1 rg 0 0 40 20 re f");
  const auto annotation = [&](const std::string& entries,
                              std::vector<std::pair<int32_t, std::string>> more = {}) {
    more.insert(more.begin(), {10, "<< " + entries + " >>"});
    more.emplace_back(11, drawing);
    more.emplace_back(12, drawing);
    return AnnotatedPage("10 0 R", more);
  };
  const auto written = [](const std::string& expected) {
    return [expected](const TPdfAJoined& joined) { EXPECT_EQ(WrittenAnnotation(joined.Output), expected); };
  };
  const std::string textField = "/FT /Tx /T (name) /V (Maria Muster) /DA (/Helv 12 Tf 0 g)";
  const std::string helvetica = "/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 20 0 R >> >>";
  const std::pair<int32_t, std::string> helveticaFont = {
      20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
  Run({
      // 6.5: annotations.
      {"annotation kept as it is",
       annotation(square + " /AP << /N 11 0 R >>"),
       true,
       {},
       written("Square 4 N:stream -")},
      {"6.5.2-1 a kind of a later version",
       annotation(square + " /Subtype /Polygon /Vertices [20 20 60 20 40 60]"),
       true,
       {},
       [](const TPdfAJoined& joined) {
         EXPECT_TRUE(std::any_of(joined.Warnings.begin(), joined.Warnings.end(),
                                 [](const std::string& warning) {
                                   return warning.starts_with(
                                       "Für PDF/A-1b entfernt: Anmerkungstyp nicht erlaubt: \"Polygon\"");
                                 }))
             << ::testing::PrintToString(joined.Warnings);
       }},
      {"6.5.3-1 CA above 1",
       annotation(square + " /CA 1.5 /AP << /N 11 0 R >>"),
       false,
       {kConfAnnotationAlpha}},
      {"6.5.3-2 hidden and not printed",
       annotation("/Type /Annot /Subtype /Square /F 2 /Rect [20 20 60 60] /AP << /N 11 0 R >>"),
       true,
       {},
       written("Square 4 N:stream -")},
      {"6.5.3-4 rollover and down appearances",
       annotation(square + " /AP << /N 11 0 R /R 12 0 R /D 12 0 R >>"),
       true,
       {},
       written("Square 4 N:stream -")},
      {"6.5.3-5 button drawn by a stream",
       annotation(kWidget + " /FT /Btn /Ff 65536 /T (push) /AP << /N 11 0 R >>"),
       true,
       {},
       written("Widget 4 N:states(Off) -")},
      {"6.5.3-5 check box drawn by a stream",
       annotation(kWidget + " /FT /Btn /T (tick) /V /Yes /AS /Yes /AP << /N 11 0 R >>"),
       true,
       {},
       written("Widget 4 N:states(Yes) -")},
      {"6.5.3-6 states of a square, one in force",
       annotation(square + " /AS /On /AP << /N << /On 11 0 R /Off 12 0 R >> >>"),
       true,
       {},
       written("Square 4 N:stream -")},
      {"6.5.3-6 states of a square, none in force",
       annotation(square + " /AP << /N << /On 11 0 R /Off 12 0 R >> >>"),
       false,
       {kConfAppearanceNotStream}},
      // 6.9: forms; a widget is found on its page as well as among the fields.
      {"6.9-1 fields to be drawn by the reader",
       AnnotatedPage("10 0 R",
                     {{10, "<< " + kWidget + " " + textField + " /AP << /N 11 0 R >> >>"},
                      {11, RuleStream(kAppearance, "")},
                      helveticaFont},
                     "/Fields [10 0 R] /NeedAppearances true " + helvetica),
       true,
       {},
       written("Widget 4 N:stream -")},
      {"6.9-2 widget without a drawing",
       AnnotatedPage("10 0 R", {{10, "<< " + kWidget + " " + textField + " >>"}, helveticaFont},
                     "/Fields [10 0 R] " + helvetica),
       true,
       {},
       written("Widget 4 N:stream -")},
      {"6.9-2 push button without a drawing",
       AnnotatedPage("10 0 R", {{10, "<< " + kWidget + " /FT /Btn /Ff 65536 /T (push) >>"}},
                     "/Fields [10 0 R]"),
       false,
       {kConfFieldWithoutAppearance}},
      {"6.9-2 widget whose kids name itself",
       AnnotatedPage("10 0 R",
                     {{10, "<< " + kWidget + " " + textField + " /Kids [10 0 R] >>"}, helveticaFont},
                     "/Fields [10 0 R] /NeedAppearances true " + helvetica),
       true,
       {},
       written("Widget 4 N:stream -")},
      {"6.9-2 widget of a field without kids",
       AnnotatedPage("10 0 R",
                     {{10, "<< " + kWidget + " /Parent 11 0 R >>"},
                      {11, "<< " + textField + " /Kids [] >>"},
                      helveticaFont},
                     "/Fields [11 0 R] " + helvetica),
       true,
       {},
       written("Widget 4 N:stream -")},
      {"6.9-2 widget only on its page",
       AnnotatedPage("10 0 R", {{10, "<< " + kWidget + " " + textField + " >>"}}),
       true,
       {},
       written("Widget 4 N:stream -")},
  });
}

// An annotation's own colours are RGB colours, which only an RGB output intent covers: a join writes
// that intent, so the rule is checked on files as written, under a CMYK intent and under an RGB one.
TEST_F(PdfARuleRows, AnnotationColoursNeedAnRgbIntent) {
  const std::vector<uint8_t> profile = SimpleCmykProfile();
  const std::string xmp =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"1\" "
      "pdfaid:conformance=\"B\"/></rdf:RDF>"
      "</x:xmpmeta><?xpacket end=\"w\"?>";
  const auto page = [&](const std::string& colours) {
    return BuildPdfFromObjects(
        {{1,
          "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /OutputIntents [<< /Type /OutputIntent /S "
          "/GTS_PDFA1 "
          "/OutputConditionIdentifier (CMYK) /DestOutputProfile 6 0 R >>] >>"},
         {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
         {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Annots [10 0 R] >>"},
         {4, RuleStream("", "0 0 m 300 200 l S")},
         {5, RuleStream("/Type /Metadata /Subtype /XML", xmp)},
         {6, RuleStream("/N 4", std::string(profile.begin(), profile.end()))},
         {10,
          "<< /Type /Annot /Subtype /Square /F 4 /Rect [20 20 60 60] " + colours + " /AP << /N 11 0 R >> >>"},
         {11, RuleStream(kAppearance, "0 0 0 1 k 0 0 40 20 re f")}},
        "/Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]",
        "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  };
  for (const std::string& colours : {"/C [1 0 0]", "/IC [0 0 1]"}) {
    const std::vector<int32_t> found = FoundAsWritten(page(colours), dir_.Path(), "colours");
    EXPECT_NE(std::find(found.begin(), found.end(), kConfAnnotationColour), found.end())
        << colours << ": " << ::testing::PrintToString(found);
  }
  EXPECT_EQ(FoundAsWritten(page(""), dir_.Path(), "plain"), std::vector<int32_t>{});
}
