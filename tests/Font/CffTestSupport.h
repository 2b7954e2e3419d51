// What the CFF tests share: two small fonts built here, and a text description of the first font of
// a CFF font set (Top and Private values, ROS, FDSelect, the charset by SID), made from our objects
// and, by the script below, from fontTools' reading of a file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Libraries/Font/CffFont.h"

namespace cfftest {

inline std::string Num(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// The space goes before a value, not between values, so an empty list adds nothing and its line is
// the bare key. The script's lst() does the same, and the two must stay alike.
inline std::string List(const std::vector<double>& values) {
  std::string text;
  for (const double v : values)
    text += " " + Num(v);
  return text;
}

// One line per key, in the order in which the script's private() emits them. The texts are
// compared line by line, so a key added, renamed or moved here needs the same change there. The
// prefix is "FD0.", "FD1." and so on for a CID-keyed font, and empty for a name-keyed one.
inline std::string DescribePrivate(TCffPrivateDictData& p, const std::string& prefix) {
  std::string d;
  const std::pair<const char*, const TCffDelta*> deltas[] = {
      {"BlueValues", &p.BlueValues},   {"OtherBlues", &p.OtherBlues},
      {"FamilyBlues", &p.FamilyBlues}, {"FamilyOtherBlues", &p.FamilyOtherBlues},
      {"StemSnapH", &p.StemSnapH},     {"StemSnapV", &p.StemSnapV}};
  // Values() holds absolute numbers, not the differences a DICT stores: stored 10 10 15 is listed
  // as 10 20 35.
  for (const auto& [name, delta] : deltas)
    d += prefix + name + List(delta->Values()) + "\n";
  d += prefix + "BlueScale " + Num(p.BlueScale) + "\n" + prefix + "BlueShift " + Num(p.BlueShift) + "\n";
  d += prefix + "BlueFuzz " + Num(p.BlueFuzz) + "\n" + prefix + "StdHW " + Num(p.StdHW) + "\n";
  d += prefix + "StdVW " + Num(p.StdVW) + "\n" + prefix + "ForceBold " + Num(p.ForceBold) + "\n";
  d += prefix + "LanguageGroup " + Num(p.LanguageGroup) + "\n";
  d += prefix + "ExpansionFactor " + Num(p.ExpansionFactor) + "\n";
  d += prefix + "defaultWidthX " + Num(p.DefaultWidthX) + "\n" + prefix + "nominalWidthX " +
       Num(p.NominalWidthX) + "\n";
  // Only the number of subroutines is described, not their bytes.
  d += prefix + "Subrs " + std::to_string(p.LocalSubrs().Count()) + "\n";
  return d;
}

// What we read, in the form the fontTools script below prints.
inline std::string Describe(TCffFont& cff) {
  // Font 0 is described, so the set must hold at least one font.
  TCffTopDictData& top = cff.FontDict(0);
  std::string d = "name " + cff.Fontname(0) + "\n";
  const std::pair<const char*, const std::string*> texts[] = {
      {"version", &top.Version},   {"Notice", &top.Notice},          {"Copyright", &top.CopyRight},
      {"FullName", &top.FullName}, {"FamilyName", &top.FamiliyName}, {"Weight", &top.Weight}};
  // An unset text still gets its line, the key and a trailing space, as the script prints '' for a
  // missing one.
  for (const auto& [name, text] : texts)
    d += std::string(name) + " " + *text + "\n";
  // The script keeps the fraction of ItalicAngle, so -15.5 must come through whole, while it cuts
  // the other numbers of this group to integers.
  d += "isFixedPitch " + Num(top.IsFixedPitch) + "\nItalicAngle " + Num(top.ItalicAngle) + "\n";
  d += "UnderlinePosition " + Num(top.UnderLinePosition) + "\nUnderlineThickness " +
       Num(top.UnderLineThickness) + "\n";
  d += "PaintType " + Num(top.PaintType) + "\nCharstringType " + Num(top.CharStringType) + "\n";
  d += "UniqueID " + Num(top.UniqueID) + "\n";
  d += "FontBBox" +
       List({double(top.FontBBox.GetItem(0)), double(top.FontBBox.GetItem(1)),
             double(top.FontBBox.GetItem(2)), double(top.FontBBox.GetItem(3))}) +
       "\n";
  d += "FontMatrix" + List(top.FontMatrix().Items()) + "\n";
  // For a name-keyed font the line must come out as "ROS", three spaces and "0": two empty strings
  // and supplement 0, which the script spells out as '  0'.
  d += "ROS " + top.RosRegistry() + " " + top.RosOrdering() + " " + Num(top.RosSupplement()) + "\n";
  // A CID-keyed font has its Private values in the font DICTs, one block for each; a name-keyed
  // font has a single block in the Top DICT.
  if (top.IsCidFont()) {
    d += "CIDCount " + Num(top.CidCount()) + "\n";
    for (int32_t i = 0; i < top.FdArray().Count(); ++i)
      d += DescribePrivate(top.FdArray().CidFontDict(i).PrivateDict(), "FD" + std::to_string(i) + ".");
    // The font DICT number of each glyph, in glyph index order.
    std::string fds = "FDSelect";
    for (int32_t i = 0; i < top.CharsetCount(); ++i)
      fds += " " + std::to_string(top.FdSelect().FontDictIndex(i));
    d += fds + "\n";
  } else {
    d += DescribePrivate(top.PrivateDict(), "");
  }
  // Names by SID order for a name-keyed font; the script sorts its charset the same way.
  std::string names = "charset";
  // For a CID-keyed font the names are CID_0, CID_1 and so on, and the script turns fontTools' cid
  // names and .notdef into that form.
  for (int32_t i = 0; i < top.CharsetCount(); ++i)
    names += " " + top.CharsetEntry(i).Charname();
  d += names + "\n";
  return d;
}

// Run with python3 -c and arguments in threes: the original font, the font as saved, and a text
// file holding Describe's output. It compares its own description of the original with that text,
// then checks that the saved font has the same charstrings and description. It prints "ok", or the
// first differing line of a font plus any failed check. The defaults in it stand in for operators
// missing from a DICT, so they must equal those our objects start with.
inline const char* const kDescribeWithFontTools = R"(
import io, sys
from fontTools.cffLib import CFFFontSet
def num(v): return '%.6g' % v
def lst(vs): return ''.join(' ' + num(v) for v in vs)
def load(path):
    cff = CFFFontSet()
    with open(path, 'rb') as f: cff.decompile(io.BytesIO(f.read()), None)
    return cff
def private(p, prefix):
    out = []
    for k in ('BlueValues', 'OtherBlues', 'FamilyBlues', 'FamilyOtherBlues', 'StemSnapH', 'StemSnapV'):
        v = getattr(p, k, None) or []
        if k.startswith('StemSnap') and any(b < a + 1 for a, b in zip(v, v[1:])): v = v[:1]
        out.append(prefix + k + lst(v))
    for k, default in (('BlueScale', 0.039625), ('BlueShift', 7), ('BlueFuzz', 1), ('StdHW', -1), ('StdVW', -1),
                       ('ForceBold', 0), ('LanguageGroup', 0), ('ExpansionFactor', 0.06),
                       ('defaultWidthX', 0), ('nominalWidthX', 0)):
        v = p.rawDict.get(k, default)
        if k in ('BlueShift', 'BlueFuzz', 'LanguageGroup', 'defaultWidthX', 'nominalWidthX'): v = int(v)
        out.append(prefix + k + ' ' + num(v))
    subrs = p.rawDict.get('Subrs') and p.Subrs
    out.append(prefix + 'Subrs ' + str(len(subrs) if subrs else 0))
    return out
def describe(cff):
    name = cff.fontNames[0]
    top = cff[name]
    raw = top.rawDict
    out = ['name ' + name]
    for k in ('version', 'Notice', 'Copyright', 'FullName', 'FamilyName', 'Weight'):
        out.append(k + ' ' + (raw.get(k) and getattr(top, k) or ''))
    for k, default in (('isFixedPitch', 0), ('ItalicAngle', 0), ('UnderlinePosition', -100),
                       ('UnderlineThickness', 50), ('PaintType', 0), ('CharstringType', 2), ('UniqueID', -1)):
        v = raw.get(k, default)
        out.append(k + ' ' + num(v if k == 'ItalicAngle' else int(v)))
    out.append('FontBBox' + lst(int(v) for v in raw.get('FontBBox', [0, 0, 0, 0])))
    out.append('FontMatrix' + lst(raw.get('FontMatrix', [0.001, 0, 0, 0.001, 0, 0])))
    cid = 'ROS' in raw
    out.append('ROS ' + (' '.join([top.ROS[0], top.ROS[1], num(top.ROS[2])]) if cid else '  0'))
    charset = top.charset
    if cid:
        out.append('CIDCount ' + num(raw.get('CIDCount', 8720)))
        for i, fd in enumerate(top.FDArray):
            out += private(fd.Private, 'FD%d.' % i)
        out.append('FDSelect' + ''.join(' %d' % v for v in top.FDSelect))
        out.append('charset' + ''.join(' CID_%d' % int(n[3:]) if n != '.notdef' else ' CID_0' for n in charset))
    else:
        out += private(top.Private, '')
        sid = {n: cff.strings.getSID(n) for n in charset}
        out.append('charset' + ''.join(' ' + n for n in sorted(charset, key=lambda n: sid[n])))
    return '\n'.join(out) + '\n'
def charstrings(cff):
    top = cff[cff.fontNames[0]]
    cs = top.CharStrings
    return {n: cs.charStringsIndex[cs.charStrings[n]].bytecode if cs.charStringsAreIndexed
            else cs.charStrings[n].bytecode for n in top.charset}
bad = []
args = sys.argv[1:]
for i in range(0, len(args), 3):
    original, saved, ours = args[i:i + 3]
    expected = describe(load(original))
    got = open(ours, encoding='latin-1').read()
    if expected != got:
        for a, b in zip(expected.splitlines(), got.splitlines()):
            if a != b: bad.append('%s: fontTools %r, we %r' % (original, a[:200], b[:200])); break
        else: bad.append('%s: line count' % original)
    rewritten = load(saved)
    if charstrings(load(original)) != charstrings(rewritten): bad.append(saved + ': charstrings differ')
    if describe(rewritten) != expected: bad.append(saved + ': fontTools reads other values back')
print('\n'.join(bad) if bad else 'ok')
)";

inline TMemoryStream Charstring(std::initializer_list<uint8_t> bytes) {
  return TMemoryStream(std::vector<uint8_t>(bytes));
}

// .notdef, space (width 250), A (width 600, drawn by local subroutine 0), B (hinted, default width),
// and a glyph with a custom name and code 200, which makes the encoding a custom one.
inline void BuildNameKeyed(TCffFont& cff) {
  TCffTopDictData& top = cff.AddFont("Test-Regular");
  // These three texts are not standard strings, so they take SIDs 391 to 393 and "Aring.alt" gets
  // 394. CffWriterTest counts on that; another custom text here would shift it.
  top.Version = "1.000";
  top.FullName = "Test Regular";
  top.FamiliyName = "Test";
  top.ItalicAngle = -12;
  top.UnderLinePosition = -120;
  top.SetFontMatrix({0.001, 0, 0, 0.001, 0, 0});
  top.FontBBox.Assign(std::vector<int32_t>{-50, -200, 1000, 900});
  TCffPrivateDictData& priv = top.PrivateDict();
  // Absolute values; as DICT differences they are -10 10 700 10.
  priv.BlueValues.LoadFromValues({-10, 0, 700, 710});
  priv.StdHW = 50;
  // The values must grow, or the writer cuts the list to its first one.
  priv.StemSnapH.LoadFromValues({50, 60});
  // Differs from the default 0.06, so that it is really written.
  priv.ExpansionFactor = 0.1;
  priv.DefaultWidthX = 500;
  priv.LocalSubrs().SetCount(1);
  // A glyph calls this with operand byte 32, which is 32 - 139 = -107; the bias of 107 for a small
  // INDEX makes it subroutine 0.
  priv.LocalSubrs().Items(0).WriteBuffer(std::vector<uint8_t>{239, 239, 5, 11});  // 100 100 rlineto return
  struct Glyph {
    const char* name;
    int32_t code;
    std::vector<uint8_t> charstring;
  };
  // Listed out of SID order on purpose of the tests: they read back as .notdef, space, A, B,
  // Aring.alt, and "/A" loses its slash. A width is an extra first operand: "/A" has 600 0 0
  // before rmoveto, which takes two, so 600 is the width. B has just the two that hstem takes and
  // falls back to DefaultWidthX, 500.
  const Glyph glyphs[] = {
      {"B", 66, {239, 189, 1, 139, 139, 21, 189, 189, 5, 14}},  // hstem, rmoveto, rlineto
      {".notdef", 0, {14}},
      {"Aring.alt", 200, {139, 139, 21, 189, 189, 5, 14}},
      {"space", 32, {247, 142, 14}},                     // width 250
      {"/A", 65, {248, 236, 139, 139, 21, 32, 10, 14}},  // width 600, callsubr 0
  };
  for (const Glyph& g : glyphs) {
    TMemoryStream charstring(g.charstring);
    top.Charset().Add(g.name, g.code, charstring);
  }
}

// CIDs 0 to 11 spread over three font DICTs (CID mod 3) of default widths 500, 1000 and 1500; the
// font DICTs 1 and 2 have a local subroutine each, which their glyphs call.
inline void BuildCidKeyed(TCffFont& cff) {
  TCffTopDictData& top = cff.AddFont("TestCID");
  top.MakeCidKeyed("Adobe", "Identity", 0);
  top.CidFontName = "TestCID";
  top.SetFontMatrix({0.001, 0, 0, 0.001, 0, 0});
  for (int32_t fd = 0; fd < 3; ++fd) {
    TCffCidDictData& dict = top.FdArray().Add();
    dict.CidFontName = "TestCID-FD" + std::to_string(fd);
    // 500, 1000 and 1500 differ so that a glyph's width shows which font DICT it was resolved
    // through.
    dict.PrivateDict().DefaultWidthX = 500 * (fd + 1);
    dict.PrivateDict().BlueValues.LoadFromValues({0, 10.0 * fd});
    // Font DICT 0 stays without subroutines, so both cases are written and read.
    if (fd > 0) {
      dict.PrivateDict().LocalSubrs().SetCount(1);
      // 100 0 rlineto return. These 4 bytes make an INDEX of 2 + 1 + 2 + 4 = 9 bytes, the distance
      // CffWriterTest expects between the local Subrs of font DICTs 1 and 2.
      dict.PrivateDict().LocalSubrs().Items(0).WriteBuffer(std::vector<uint8_t>{239, 139, 5, 11});
    }
  }
  // The values are appended below by glyph index, so an entry left in the list would shift them
  // all.
  top.FdSelect().FdValues().clear();
  for (int32_t cid = 0; cid < 12; ++cid) {
    // CIDs of font DICT 0 are a lone endchar, as there is no subroutine to call. The others move
    // by 0 0 and call subroutine 0 of their own font DICT. No charstring has a width operand, so
    // CID 4, in font DICT 1, is 1000 wide.
    TMemoryStream charstring = cid % 3 == 0 ? Charstring({14}) : Charstring({139, 139, 21, 32, 10, 14});
    top.Charset().Add(cid, charstring);
    top.FdSelect().FdValues().push_back(uint8_t(cid % 3));
  }
}

}  // namespace cfftest
