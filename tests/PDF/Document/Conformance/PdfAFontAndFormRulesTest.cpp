// The PDF/A-1b rules of fonts, annotations and forms, one row of the table each (PdfARuleTable.h): an
// input that breaks the rule is joined with PDF/A-1b asked for, and either the written file carries no
// claim and the join names the rule, or the rule's repair holds in the written file and the claim
// stands. Inputs that keep the rules (fonts of every kind of program among them) keep the claim.
//
// The font programs are made for the table by fontTools (tiny TrueType and CFF fonts with known glyphs
// and widths) or are the installed Type 1 program of Nimbus Sans; written files are read back with qpdf.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/PDF/Document/Conformance/PdfARuleTable.h"
#include "tests/support/Type1FileSupport.h"

namespace pdfa_font_form_rows {

using pdfa_rule_table::CmykIntent;
using pdfa_rule_table::PdfARuleRows;
using pdfa_rule_table::QpdfGives;
using pdfa_rule_table::QpdfHolds;
using pdfa_rule_table::TPdfAInput;
using pdfa_rule_table::TPdfARuleRow;
using pdfa_rule_table::TRepairCheck;

// What a python program with fontTools prints.
std::string PythonOutput(const std::string& script, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string out;
  EXPECT_EQ(RunProgram(argv, &out), 0) << out;
  return TrimBlanks(out);
}

// A tiny font made by fontTools: glyphs .notdef, space, A, B and C (widths 500, 250, 600, 650 and 700
// in a 1000-unit em), as a TrueType program with one (3,1) subtable ("tt"), one (3,0) subtable at
// 0xF000 ("ttsym"), (1,0) and (3,0) ("ttsym2"), an OpenType font with CFF outlines ("otf"), or its
// bare CFF table ("cff").
std::string TinyFont(const std::string& kind) {
  static std::map<std::string, std::string> made;
  if (const auto found = made.find(kind); found != made.end()) return found->second;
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
  return made[kind] = bytes;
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

// A row whose input's fonts are made with fontTools or are installed ones.
TPdfARuleRow FontRow(std::string rule, std::string variant, std::function<void(TPdfAInput&)> change,
                     int32_t code, TRepairCheck repaired = {}) {
  TPdfARuleRow row =
      pdfa_rule_table::Row(std::move(rule), std::move(variant), std::move(change), code, std::move(repaired));
  row.FontTools = true;
  return row;
}

const std::string kShowABC = "BT /F1 24 Tf 20 100 Td (ABC) Tj ET";
// The widths of codes 32 to 67 of the tiny font: space, nothing, then A, B and C.
std::string TinyWidths() {
  std::string widths = "/FirstChar 32 /LastChar 67 /Widths [250";
  for (int code = 33; code < 65; ++code)
    widths += " 0";
  return widths + " 600 650 700]";
}

// The page shows content in the font 10 (its entries given), whose descriptor 11 (flags and more given)
// holds the program 12 under the key.
void ShowInFont(TPdfAInput& in, const std::string& fontEntries, const std::string& descriptorEntries,
                const std::string& programKey, const std::string& programEntries, const std::string& program,
                const std::string& content = kShowABC) {
  in.Resources = "/Font << /F1 10 0 R >>";
  in.Content = content;
  in.Objects[10] = "<< " + fontEntries + " /FontDescriptor 11 0 R >>";
  in.Objects[11] =
      "<< /Type /FontDescriptor /FontName /Tiny /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 "
      "/Descent -200 /CapHeight 700 /StemV 80 " +
      descriptorEntries + " /" + programKey + " 12 0 R >>";
  in.Objects[12] = PdfStreamObject(program, programEntries);
}

void ShowInTrueType(TPdfAInput& in, const std::string& fontEntries, const std::string& flags = "/Flags 32",
                    const std::string& program = TinyFont("tt"), const std::string& content = kShowABC) {
  ShowInFont(in, fontEntries, flags, "FontFile2", "/Length1 " + IntToStr(int64_t(program.size())), program,
             content);
}

const std::string kTinyTrueType = "/Type /Font /Subtype /TrueType /BaseFont /Tiny /Encoding /WinAnsiEncoding";

// The widths of the tiny font's glyphs as the /W of a CID font whose CIDs are its glyph indices.
const std::string kTinyCidWidths = "/W [0 [500 250 600 650 700]]";

// The page shows the content in a Type 0 font over a CIDFontType2 of the tiny TrueType program (glyph
// indices: space 1, A 2, B 3, C 4), with the encoding given (a CMap stream, when there is one, is
// object 14) and the entries of the CID font and its descriptor given.
void ShowInCidFont(TPdfAInput& in, const std::string& encoding, const std::string& cidEntries,
                   const std::string& content, const std::string& name = "Tiny",
                   const std::string& descriptorEntries = "") {
  const std::string program = TinyFont("tt");
  in.Resources = "/Font << /F1 10 0 R >>";
  in.Content = content;
  in.Objects[10] = "<< /Type /Font /Subtype /Type0 /BaseFont /" + name + " /Encoding " + encoding +
                   " /DescendantFonts [13 0 R] >>";
  in.Objects[11] = "<< /Type /FontDescriptor /FontName /" + name +
                   " /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
                   "/CapHeight 700 /StemV 80 /FontFile2 12 0 R " +
                   descriptorEntries + " >>";
  in.Objects[12] = PdfStreamObject(program, "/Length1 " + IntToStr(int64_t(program.size())));
  in.Objects[13] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                   " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                   "/FontDescriptor 11 0 R " +
                   cidEntries + " >>";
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
  return PdfStreamObject(data, "/Type /CMap /CMapName /Tiny-H /WMode " + IntToStr(dictionaryMode) +
                                   " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + ordering +
                                   ") /Supplement 0 >>");
}

// A glyph procedure drawing a square of width 1000, set by d0 or by d1.
const char* const kType3Glyph = "1000 0 d0 100 0 800 800 re f";
const char* const kType3GlyphByD1 = "1000 0 0 0 1000 1000 d1 100 0 800 800 re f";

// The page shows "ab" in a Type 3 font whose glyphs are drawn by the procedure given, with /Widths
// given.
void ShowInType3(TPdfAInput& in, const std::string& widths, const std::string& procedure = kType3Glyph) {
  in.Resources = "/Font << /F1 10 0 R >>";
  in.Content = "BT /F1 24 Tf 20 100 Td (ab) Tj ET";
  in.Objects[10] =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /a 11 0 R /b 11 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b] >> "
      "/FirstChar 97 /LastChar 98 /Widths " +
      widths + " >>";
  in.Objects[11] = PdfStreamObject(procedure);
}

// The installed Type 1 program of Nimbus Sans as the program of a font showing ABC; the font is a
// subset by its name where subset is true, and the descriptor's further entries are given.
void ShowInNimbusSans(TPdfAInput& in, bool subset, const std::string& descriptorEntries = "/Flags 32") {
  const TType1Face& nimbus = NimbusSansType1();
  ShowInFont(in,
             "/Type /Font /Subtype /Type1 /BaseFont /" + std::string(subset ? "ABCDEF+" : "") +
                 "NimbusSans-Regular /FirstChar 65 /LastChar 67 /Widths [" + nimbus.WidthsOfABC + "]",
             descriptorEntries, "FontFile",
             "/Length1 " + IntToStr(int64_t(nimbus.Program.Length1)) + " /Length2 " +
                 IntToStr(int64_t(nimbus.Program.Length2)) + " /Length3 " +
                 IntToStr(int64_t(nimbus.Program.Length3)),
             nimbus.Program.Data);
}

// A font of a CFF program (FontFile3 of the subtype given) showing the content.
void ShowInCff(TPdfAInput& in, const std::string& subtype, const std::string& program,
               const std::string& content = kShowABC) {
  ShowInFont(
      in, "/Type /Font /Subtype /Type1 /BaseFont /Tiny /FirstChar 65 /LastChar 68 /Widths [600 650 700 600]",
      "/Flags 32", "FontFile3", "/Subtype /" + subtype, program, content);
}

// B, C and A by their glyph indices, and one byte each through a CMap of one-byte codes.
const std::string kGlyphsBCA = "BT /F1 24 Tf 20 100 Td <000300040002> Tj ET";
const std::string kBytesBCA = "BT /F1 24 Tf 20 100 Td <030402> Tj ET";
const std::string kMapped = "/CIDToGIDMap /Identity " + kTinyCidWidths;

// The first font descriptor's /CharSet in the written file.
const std::string kWrittenCharSet =
    "(lambda s: s[2:] if s.startswith('u:') else s)([get(v['/CharSet']) for v in values() if "
    "isinstance(v, dict) and v.get('/Type') == '/FontDescriptor' and '/CharSet' in v][0])";

// The written CharSet names every glyph of the Nimbus Sans program.
TRepairCheck CharSetNamesEveryGlyph() {
  return [](const std::filesystem::path& written) {
    return QpdfGives("(lambda c: (c.count('/'), '/A/' in c))(" + kWrittenCharSet + ")",
                     "(" + IntToStr(NimbusSansType1().GlyphsButNotdef) + ", True)")(written);
  };
}

std::vector<TPdfARuleRow> FontRows() {
  const std::string randomBytes = [] {
    std::string bytes;
    uint32_t state = 87;
    for (int i = 0; i < 300; ++i) {
      state = state * 1103515245 + 12345;
      bytes += char(state >> 16);
    }
    return bytes;
  }();
  std::vector<TPdfARuleRow> rows = {
      // 6.3.2: the entries of a font dictionary.
      FontRow(
          "6.3.2-1", "no Type",
          [](TPdfAInput& in) {
            ShowInTrueType(in,
                           "/Subtype /TrueType /BaseFont /Tiny /Encoding /WinAnsiEncoding " + TinyWidths());
          },
          kConfFontType,
          QpdfHolds("all(v.get('/Type') == '/Font' for v in values() if isinstance(v, dict) and "
                    "v.get('/Subtype') == '/TrueType')")),
      FontRow(
          "6.3.2-2", "unknown kind",
          [](TPdfAInput& in) {
            ShowInTrueType(in, "/Type /Font /Subtype /Type2 /BaseFont /Tiny " + TinyWidths());
          },
          kConfFontSubtype),
      FontRow(
          "6.3.2-3", "",
          [](TPdfAInput& in) {
            ShowInTrueType(in, "/Type /Font /Subtype /TrueType /Encoding /WinAnsiEncoding " + TinyWidths());
          },
          kConfFontBaseFont),
      FontRow(
          "6.3.2-4", "",
          [](TPdfAInput& in) { ShowInTrueType(in, kTinyTrueType + " /LastChar 67 /Widths [600 650 700]"); },
          kConfFontFirstChar),
      FontRow(
          "6.3.2-5", "",
          [](TPdfAInput& in) { ShowInTrueType(in, kTinyTrueType + " /FirstChar 65 /Widths [600 650 700]"); },
          kConfFontLastChar),
      FontRow(
          "6.3.2-6", "one width short",
          [](TPdfAInput& in) {
            ShowInTrueType(in, kTinyTrueType + " /FirstChar 65 /LastChar 67 /Widths [600 650]");
          },
          kConfFontWidthsCount),
      FontRow(
          "6.3.2-7", "OpenType program", [](TPdfAInput& in) { ShowInCff(in, "OpenType", TinyFont("otf")); },
          kConfFontProgramKind),
      // 6.3.3: composite fonts.
      FontRow(
          "6.3.3.1-1", "CMap of another collection",
          [](TPdfAInput& in) {
            ShowInCidFont(in, "14 0 R", kMapped, kBytesBCA);
            in.Objects[14] = OneByteCMap("Japan1", 0, 0);
          },
          kConfCidSystemInfo),
      FontRow(
          "6.3.3.2-1", "",
          [](TPdfAInput& in) { ShowInCidFont(in, "/Identity-H", kTinyCidWidths, kGlyphsBCA); },
          kConfCidToGidMap,
          QpdfHolds("all('/CIDToGIDMap' in v for v in values() if isinstance(v, dict) and "
                    "v.get('/Subtype') == '/CIDFontType2')")),
      FontRow(
          "6.3.3.3-1", "CMap only named",
          [](TPdfAInput& in) { ShowInCidFont(in, "/UniJIS-UCS2-H", kMapped, kGlyphsBCA); },
          kConfCMapNotEmbedded),
      FontRow(
          "6.3.3.3-2", "writing modes that differ",
          [](TPdfAInput& in) {
            ShowInCidFont(in, "14 0 R", kMapped, kBytesBCA);
            in.Objects[14] = OneByteCMap("Identity", 1, 0);
          },
          kConfCMapWMode),
      // 6.3.4 to 6.3.7: programs.
      FontRow(
          "6.3.4-1", "no program and no installed face",
          [](TPdfAInput& in) {
            in.Resources = "/Font << /F1 10 0 R >>";
            in.Content = kShowABC;
            in.Objects[10] =
                "<< /Type /Font /Subtype /TrueType /BaseFont /NoSuchFaceQxz " + TinyWidths() + " >>";
          },
          kConfFontNotEmbedded),
      FontRow(
          "6.3.5-1", "a glyph the program lacks",
          [](TPdfAInput& in) {
            ShowInTrueType(in, kTinyTrueType + " /FirstChar 65 /LastChar 68 /Widths [600 650 700 600]",
                           "/Flags 32", TinyFont("tt"), "BT /F1 24 Tf 20 100 Td (ABCD) Tj ET");
          },
          kConfGlyphMissing),
      FontRow(
          "6.3.5-1", "a glyph the CFF program lacks",
          [](TPdfAInput& in) {
            ShowInCff(in, "Type1C", TinyFont("cff"), "BT /F1 24 Tf 20 100 Td (ABCD) Tj ET");
          },
          kConfGlyphMissing),
      FontRow(
          "6.3.5-1", "a CID the program lacks",
          [](TPdfAInput& in) {
            ShowInCidFont(in, "/Identity-H", kMapped, "BT /F1 24 Tf 20 100 Td <0009> Tj ET");
          },
          kConfGlyphMissing),
      FontRow(
          "6.3.5-1", "program of 300 random bytes",
          [randomBytes](TPdfAInput& in) {
            ShowInTrueType(in, kTinyTrueType + " " + TinyWidths(), "/Flags 32", randomBytes);
          },
          kConfFontUnreadable),
      FontRow(
          "6.3.5-2", "Type 1 subset without CharSet", [](TPdfAInput& in) { ShowInNimbusSans(in, true); },
          kConfCharSet, CharSetNamesEveryGlyph()),
      FontRow(
          "6.3.5-2", "Type 1 subset whose CharSet misses glyphs",
          [](TPdfAInput& in) { ShowInNimbusSans(in, true, "/Flags 32 /CharSet (/A/B)"); }, kConfCharSet,
          CharSetNamesEveryGlyph()),
      // CIDs 0, 2, 3 and 4 have outlines (bits 7, 5, 4, 3 of the first byte); the set names 0 and 2.
      FontRow(
          "6.3.5-3", "CIDSet that misses CIDs",
          [](TPdfAInput& in) {
            ShowInCidFont(in, "/Identity-H", kMapped, kGlyphsBCA, "ABCDEF+Tiny", "/CIDSet 14 0 R");
            in.Objects[14] = PdfStreamObject("\xA0");
          },
          kConfCidSetIncomplete,
          QpdfGives(
              "data([v for v in values() if isinstance(v, dict) and v.get('/Type') == '/FontDescriptor' "
              "and '/CIDSet' in v][0]['/CIDSet']).hex()",
              "b8")),
      FontRow(
          "6.3.6-1", "width of A stated wider",
          [](TPdfAInput& in) {
            ShowInTrueType(in, kTinyTrueType + " /FirstChar 65 /LastChar 67 /Widths [900 650 700]");
          },
          kConfGlyphWidth),
      FontRow(
          "6.3.6-1", "CID widths of the default",
          [](TPdfAInput& in) { ShowInCidFont(in, "/Identity-H", "/CIDToGIDMap /Identity", kGlyphsBCA); },
          kConfGlyphWidth),
      FontRow(
          "6.3.7-1", "non-symbolic TrueType in StandardEncoding",
          [](TPdfAInput& in) {
            ShowInTrueType(in, "/Type /Font /Subtype /TrueType /BaseFont /Tiny /Encoding /StandardEncoding " +
                                   TinyWidths());
          },
          kConfTrueTypeEncoding),
      FontRow(
          "6.3.7-2", "symbolic TrueType with an encoding",
          [](TPdfAInput& in) {
            ShowInTrueType(in, kTinyTrueType + " " + TinyWidths(), "/Flags 4", TinyFont("ttsym"));
          },
          kConfTrueTypeEncoding),
      FontRow(
          "6.3.7-3", "symbolic TrueType of two cmap subtables",
          [](TPdfAInput& in) {
            ShowInTrueType(in, "/Type /Font /Subtype /TrueType /BaseFont /Tiny " + TinyWidths(), "/Flags 4",
                           TinyFont("ttsym2"));
          },
          kConfSymbolicCmaps),
  };
  // The widths of a Type 3 font against those its glyphs set, by d0 and by d1.
  for (const auto& [setBy, procedure] : {std::pair{"d0", kType3Glyph}, std::pair{"d1", kType3GlyphByD1}})
    rows.push_back(FontRow(
        "6.3.6-1", std::string("Type 3 widths that differ from ") + setBy,
        [procedure](TPdfAInput& in) { ShowInType3(in, "[500 1000]", procedure); }, kConfGlyphWidth));
  return rows;
}

const std::string kAppearance = "/Type /XObject /Subtype /Form /BBox [0 0 40 20]";
const std::string kWidget = "/Type /Annot /Subtype /Widget /F 4 /Rect [20 20 160 40] /P 3 0 R";
const std::string kSquare = "/Type /Annot /Subtype /Square /F 4 /Rect [20 20 60 60] /P 3 0 R";
const std::string kTextField = "/FT /Tx /T (name) /V (Maria Muster) /DA (/Helv 12 Tf 0 g)";
// The form's default appearance and resources: Helvetica, object 20.
const std::string kHelvetica = "/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 20 0 R >> >>";
const std::string kHelveticaFont =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// The page has the annotation 10 with the objects given (numbers from 10), and a form of the entries
// given where there are any.
void Annotated(TPdfAInput& in, const std::map<int32_t, std::string>& objects, const std::string& form = "") {
  in.Page = "/Annots [10 0 R]";
  for (const auto& [number, body] : objects)
    in.Objects[number] = body;
  if (!form.empty()) in.Catalog = "/AcroForm << " + form + " >>";
}

// The page has the annotation 10 of the entries given, and two drawings (11, 12) it may use.
void AnnotatedWith(TPdfAInput& in, const std::string& entries) {
  const std::string drawing = PdfStreamObject("0 0 1 rg 0 0 40 20 re f", kAppearance);
  Annotated(in, {{10, "<< " + entries + " >>"}, {11, drawing}, {12, drawing}});
}

// The written file's first annotation: its subtype, its /F, the keys of its /AP with the kind of each
// value (a stream, or the states of a dictionary), and whether the form asks the reader to draw
// ("need", or "-").
TRepairCheck WrittenAnnotationIs(const std::string& expected) {
  return QpdfGives(
      "(lambda a, form: ' '.join([a['/Subtype'][1:], str(get(a.get('/F', 0))), ' '.join(k[1:] + ':' + "
      "('stream' if isstream(v) else 'states(' + ','.join(sorted(s[1:] for s in get(v))) + ')' if "
      "isinstance(get(v), dict) else 'none') for k, v in sorted(get(a.get('/AP', {})).items())), 'need' if "
      "get(form.get('/NeedAppearances', False)) is True else "
      "'-']))(get(get(get(get(get(root['/Pages'])['/Kids'])"
      "[0])['/Annots'])[0]), get(root.get('/AcroForm', {})))",
      expected);
}

std::vector<TPdfARuleRow> AnnotationRows() {
  using pdfa_rule_table::Row;
  TPdfARuleRow later = Row(
      "6.5.2-1", "a kind of a later version",
      [](TPdfAInput& in) { AnnotatedWith(in, kSquare + " /Subtype /Polygon /Vertices [20 20 60 20 40 60]"); },
      kConfAnnotationType,
      QpdfHolds("all(v.get('/Subtype') != '/Polygon' for v in values() if isinstance(v, dict))"));
  later.Warned = "Für PDF/A-1b entfernt: Anmerkungstyp nicht erlaubt: \"Polygon\"";
  // Colours of the annotation itself under the CMYK intent the join keeps for the page's CMYK content.
  const auto colouredUnderCmyk = [](const std::string& colours) {
    return [colours](TPdfAInput& in) {
      CmykIntent(in);
      in.Content = "0 0 0 1 k 0 0 100 100 re f";
      Annotated(in, {{10, "<< " + kSquare + " " + colours + " /AP << /N 11 0 R >> >>"},
                     {11, PdfStreamObject("0 0 0 1 k 0 0 40 20 re f", kAppearance)}});
    };
  };
  return {
      later,
      Row(
          "6.5.3-1", "CA above 1",
          [](TPdfAInput& in) { AnnotatedWith(in, kSquare + " /CA 1.5 /AP << /N 11 0 R >>"); },
          kConfAnnotationAlpha),
      Row(
          "6.5.3-2", "hidden and not printed",
          [](TPdfAInput& in) {
            AnnotatedWith(in, "/Type /Annot /Subtype /Square /F 2 /Rect [20 20 60 60] /AP << /N 11 0 R >>");
          },
          kConfAnnotationFlags, WrittenAnnotationIs("Square 4 N:stream -")),
      Row("6.5.3-3", "border colour under a CMYK intent", colouredUnderCmyk("/C [1 0 0]"),
          kConfAnnotationColour),
      Row("6.5.3-3", "inside colour under a CMYK intent", colouredUnderCmyk("/IC [0 0 1]"),
          kConfAnnotationColour),
      Row(
          "6.5.3-4", "rollover and down appearances",
          [](TPdfAInput& in) { AnnotatedWith(in, kSquare + " /AP << /N 11 0 R /R 12 0 R /D 12 0 R >>"); },
          kConfAppearanceKeys, WrittenAnnotationIs("Square 4 N:stream -")),
      Row(
          "6.5.3-5", "button drawn by a stream",
          [](TPdfAInput& in) {
            AnnotatedWith(in, kWidget + " /FT /Btn /Ff 65536 /T (push) /AP << /N 11 0 R >>");
          },
          kConfButtonAppearance, WrittenAnnotationIs("Widget 4 N:states(Off) -")),
      Row(
          "6.5.3-5", "check box drawn by a stream",
          [](TPdfAInput& in) {
            AnnotatedWith(in, kWidget + " /FT /Btn /T (tick) /V /Yes /AS /Yes /AP << /N 11 0 R >>");
          },
          kConfButtonAppearance, WrittenAnnotationIs("Widget 4 N:states(Yes) -")),
      Row(
          "6.5.3-6", "states of a square, one in force",
          [](TPdfAInput& in) {
            AnnotatedWith(in, kSquare + " /AS /On /AP << /N << /On 11 0 R /Off 12 0 R >> >>");
          },
          kConfAppearanceNotStream, WrittenAnnotationIs("Square 4 N:stream -")),
      Row(
          "6.5.3-6", "states of a square, none in force",
          [](TPdfAInput& in) { AnnotatedWith(in, kSquare + " /AP << /N << /On 11 0 R /Off 12 0 R >> >>"); },
          kConfAppearanceNotStream),
  };
}

// A form's widgets are found on their pages as well as among the fields.
std::vector<TPdfARuleRow> FormRows() {
  using pdfa_rule_table::Row;
  return {
      Row(
          "6.9-1", "fields to be drawn by the reader",
          [](TPdfAInput& in) {
            Annotated(in,
                      {{10, "<< " + kWidget + " " + kTextField + " /AP << /N 11 0 R >> >>"},
                       {11, PdfStreamObject("", kAppearance)},
                       {20, kHelveticaFont}},
                      "/Fields [10 0 R] /NeedAppearances true " + kHelvetica);
          },
          kConfNeedAppearances, WrittenAnnotationIs("Widget 4 N:stream -")),
      Row(
          "6.9-1", "widget whose kids name itself",
          [](TPdfAInput& in) {
            Annotated(in,
                      {{10, "<< " + kWidget + " " + kTextField + " /Kids [10 0 R] >>"}, {20, kHelveticaFont}},
                      "/Fields [10 0 R] /NeedAppearances true " + kHelvetica);
          },
          kConfNeedAppearances, WrittenAnnotationIs("Widget 4 N:stream -")),
      Row(
          "6.9-2", "text field without a drawing",
          [](TPdfAInput& in) {
            Annotated(in, {{10, "<< " + kWidget + " " + kTextField + " >>"}, {20, kHelveticaFont}},
                      "/Fields [10 0 R] " + kHelvetica);
          },
          kConfFieldWithoutAppearance, WrittenAnnotationIs("Widget 4 N:stream -")),
      Row(
          "6.9-2", "push button without a drawing",
          [](TPdfAInput& in) {
            Annotated(in, {{10, "<< " + kWidget + " /FT /Btn /Ff 65536 /T (push) >>"}}, "/Fields [10 0 R]");
          },
          kConfFieldWithoutAppearance),
      Row(
          "6.9-2", "widget whose kids name itself",
          [](TPdfAInput& in) {
            Annotated(in,
                      {{10, "<< " + kWidget + " " + kTextField + " /Kids [10 0 R] >>"}, {20, kHelveticaFont}},
                      "/Fields [10 0 R] " + kHelvetica);
          },
          kConfFieldWithoutAppearance, WrittenAnnotationIs("Widget 4 N:stream -")),
      Row(
          "6.9-2", "widget of a field without kids",
          [](TPdfAInput& in) {
            Annotated(in,
                      {{10, "<< " + kWidget + " /Parent 11 0 R >>"},
                       {11, "<< " + kTextField + " /Kids [] >>"},
                       {20, kHelveticaFont}},
                      "/Fields [11 0 R] " + kHelvetica);
          },
          kConfFieldWithoutAppearance, WrittenAnnotationIs("Widget 4 N:stream -")),
      Row(
          "6.9-2", "widget only on its page",
          [](TPdfAInput& in) {
            Annotated(in, {{10, "<< " + kWidget + " " + kTextField + " >>"}});
          },
          kConfFieldWithoutAppearance, WrittenAnnotationIs("Widget 4 N:stream -")),
  };
}

}  // namespace pdfa_font_form_rows

std::vector<pdfa_rule_table::TPdfARuleRow> pdfa_rule_table::FontAnnotationFormRows() {
  using namespace pdfa_font_form_rows;
  std::vector<TPdfARuleRow> rows;
  for (auto part : {FontRows(), AnnotationRows(), FormRows()})
    rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

namespace pdfa_font_form_rows {

INSTANTIATE_TEST_SUITE_P(FontsAnnotationsForms, PdfARuleRows,
                         ::testing::ValuesIn(pdfa_rule_table::FontAnnotationFormRows()),
                         pdfa_rule_table::RowName);

// Fonts of every kind of program, and an annotation, that keep the rules keep the claim.
TEST(PdfAFontAndFormRules, InputsThatKeepTheRulesAreClaimed) {
  if (!pdfa_rule_table::FontToolsAvailable()) KV_SKIP_MISSING() << "fontTools and fc-match are needed";
  pdfa_rule_table::ExpectEachIsClaimed({
      {"TrueType program", [](TPdfAInput& in) { ShowInTrueType(in, kTinyTrueType + " " + TinyWidths()); }},
      {"symbolic TrueType program",
       [](TPdfAInput& in) {
         ShowInTrueType(in, "/Type /Font /Subtype /TrueType /BaseFont /Tiny " + TinyWidths(), "/Flags 4",
                        TinyFont("ttsym"));
       }},
      {"CFF program", [](TPdfAInput& in) { ShowInCff(in, "Type1C", TinyFont("cff")); }},
      {"Type 1 program", [](TPdfAInput& in) { ShowInNimbusSans(in, false); }},
      {"composite font of TrueType outlines",
       [](TPdfAInput& in) { ShowInCidFont(in, "/Identity-H", kMapped, kGlyphsBCA); }},
      {"composite font with an embedded CMap",
       [](TPdfAInput& in) {
         ShowInCidFont(in, "14 0 R", kMapped, kBytesBCA);
         in.Objects[14] = OneByteCMap("Identity", 0, 0);
       }},
      {"Type 3 widths as the glyphs draw", [](TPdfAInput& in) { ShowInType3(in, "[1000 1000]"); }},
      {"Type 3 widths as the glyphs draw by d1",
       [](TPdfAInput& in) { ShowInType3(in, "[1000 1000]", kType3GlyphByD1); }},
      {"annotation kept as it is",
       [](TPdfAInput& in) { AnnotatedWith(in, kSquare + " /AP << /N 11 0 R >>"); },
       WrittenAnnotationIs("Square 4 N:stream -")},
  });
}

}  // namespace pdfa_font_form_rows
