// The CFF programs of the installed OpenType fonts (URW base 35, Latin Modern) read, written back and
// read again; fontTools reads the same values, names, charsets and FDSelect, and the same charstrings
// from what we wrote; FreeType measures the same advance widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Libraries/Font/CffFont.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const fs::path kUrwFolder = "/usr/share/fonts/opentype/urw-base35";
const fs::path kLatinModernFolder = "/usr/share/texmf/fonts/opentype/public/lm";

std::vector<fs::path> InstalledOtfFonts() {
  std::vector<fs::path> files;
  for (const fs::path& folder : {kUrwFolder, kLatinModernFolder}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
      if (entry.path().extension() == ".otf") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The bytes of the "CFF " table of an OpenType font.
std::vector<uint8_t> CffTable(const fs::path& file) {
  const std::vector<uint8_t> font = ReadBytes(file);
  TSfntReader reader(font);
  reader.Seek(4);
  const uint16_t tables = reader.U16();
  for (uint16_t i = 0; i < tables; ++i) {
    reader.Seek(12 + 16 * size_t(i));
    const uint32_t tag = reader.U32();
    reader.U32();
    const uint32_t offset = reader.U32(), length = reader.U32();
    if (tag == SfntTag("CFF ") && uint64_t(offset) + length <= font.size())
      return {font.begin() + offset, font.begin() + offset + length};
  }
  return {};
}

std::string Num(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string List(const std::vector<double>& values) {
  std::string text;
  for (const double v : values)
    text += " " + Num(v);
  return text;
}

std::string DescribePrivate(TCffPrivateDictData& p, const std::string& prefix) {
  std::string d;
  const std::pair<const char*, const TCffDelta*> deltas[] = {
      {"BlueValues", &p.BlueValues},   {"OtherBlues", &p.OtherBlues},
      {"FamilyBlues", &p.FamilyBlues}, {"FamilyOtherBlues", &p.FamilyOtherBlues},
      {"StemSnapH", &p.StemSnapH},     {"StemSnapV", &p.StemSnapV}};
  for (const auto& [name, delta] : deltas)
    d += prefix + name + List(delta->Values()) + "\n";
  d += prefix + "BlueScale " + Num(p.BlueScale) + "\n" + prefix + "BlueShift " + Num(p.BlueShift) + "\n";
  d += prefix + "BlueFuzz " + Num(p.BlueFuzz) + "\n" + prefix + "StdHW " + Num(p.StdHW) + "\n";
  d += prefix + "StdVW " + Num(p.StdVW) + "\n" + prefix + "ForceBold " + Num(p.ForceBold) + "\n";
  d += prefix + "LanguageGroup " + Num(p.LanguageGroup) + "\n";
  d += prefix + "ExpansionFactor " + Num(p.ExpansionFactor) + "\n";
  d += prefix + "defaultWidthX " + Num(p.DefaultWidthX) + "\n" + prefix + "nominalWidthX " +
       Num(p.NominalWidthX) + "\n";
  d += prefix + "Subrs " + std::to_string(p.LocalSubrs().Count()) + "\n";
  return d;
}

// What we read, in the form the fontTools script below prints.
std::string Describe(TCffFont& cff) {
  TCffTopDictData& top = cff.FontDict(0);
  std::string d = "name " + cff.Fontname(0) + "\n";
  const std::pair<const char*, const std::string*> texts[] = {
      {"version", &top.Version},   {"Notice", &top.Notice},          {"Copyright", &top.CopyRight},
      {"FullName", &top.FullName}, {"FamilyName", &top.FamiliyName}, {"Weight", &top.Weight}};
  for (const auto& [name, text] : texts)
    d += std::string(name) + " " + *text + "\n";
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
  d += "ROS " + top.RosRegistry() + " " + top.RosOrdering() + " " + Num(top.RosSupplement()) + "\n";
  if (top.IsCidFont()) {
    d += "CIDCount " + Num(top.CidCount()) + "\n";
    for (int32_t i = 0; i < top.FdArray().Count(); ++i)
      d += DescribePrivate(top.FdArray().CidFontDict(i).PrivateDict(), "FD" + std::to_string(i) + ".");
    std::string fds = "FDSelect";
    for (int32_t i = 0; i < top.CharsetCount(); ++i)
      fds += " " + std::to_string(top.FdSelect().FontDictIndex(i));
    d += fds + "\n";
  } else {
    d += DescribePrivate(top.PrivateDict(), "");
  }
  // Names by SID order for a name-keyed font; the script sorts its charset the same way.
  std::string names = "charset";
  for (int32_t i = 0; i < top.CharsetCount(); ++i)
    names += " " + top.CharsetEntry(i).Charname();
  d += names + "\n";
  return d;
}

const char* const kDescribeWithFontTools = R"(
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
        out.append(k + ' ' + num(int(raw.get(k, default))))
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

class CffRealFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts_ = InstalledOtfFonts();
    if (fonts_.empty() || !fs::exists("/usr/bin/python3"))
      GTEST_SKIP() << "OpenType CFF fonts or python missing";
  }
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path file = dir_ / name;
    WriteBytes(file, std::string(bytes.begin(), bytes.end()));
    return file;
  }
  std::vector<fs::path> fonts_;
  TScratchDir dir_;
};

// Every glyph's charstring, by name (the CID for a CID-keyed font).
std::map<std::string, std::vector<uint8_t>> Charstrings(TCffFont& cff) {
  std::map<std::string, std::vector<uint8_t>> glyphs;
  TCffTopDictData& top = cff.FontDict(0);
  for (int32_t i = 0; i < top.CharsetCount(); ++i)
    glyphs[top.CharsetEntry(i).Charname()] = top.CharsetEntry(i).Charstring().Bytes();
  return glyphs;
}

}  // namespace

TEST_F(CffRealFontsTest, EveryFontReadsAsFontToolsReadsItAndWritesBackTheSameCharstrings) {
  std::vector<std::string> arguments = {"/usr/bin/python3", "-c", kDescribeWithFontTools};
  for (const fs::path& file : fonts_) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> original = CffTable(file);
    ASSERT_FALSE(original.empty());
    TCffFont cff;
    ASSERT_TRUE(cff.LoadFromBytes(original));
    ASSERT_EQ(cff.Count(), 1);
    const std::string description = Describe(cff);
    const auto glyphs = Charstrings(cff);
    const std::vector<uint8_t> saved = cff.SaveToBytes();
    TCffFont again;
    ASSERT_TRUE(again.LoadFromBytes(saved));
    EXPECT_EQ(Describe(again), description);
    EXPECT_EQ(Charstrings(again), glyphs);
    const std::string stem = file.stem().string();
    arguments.push_back(Write(stem + ".cff", original).string());
    arguments.push_back(Write(stem + ".saved.cff", saved).string());
    arguments.push_back(
        Write(stem + ".txt", std::vector<uint8_t>(description.begin(), description.end())).string());
  }
  std::string out;
  RunProgram(arguments, &out);
  EXPECT_EQ(out, "ok\n");
}

TEST_F(CffRealFontsTest, AdvanceWidthsEqualFreeTypes) {
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  for (const fs::path& file : fonts_) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> bytes = CffTable(file);
    TCffFont cff;
    ASSERT_TRUE(cff.LoadFromBytes(bytes));
    cff.ComputeCharacterWidths();
    std::map<std::string, int32_t> ours;
    TCffTopDictData& top = cff.FontDict(0);
    for (int32_t i = 0; i < top.CharsetCount(); ++i)
      ours[top.CharsetEntry(i).Charname()] = top.CharsetEntry(i).CharWidth;
    // FreeType reads the bare CFF program, so the advances come from the charstrings.
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
    ASSERT_EQ(face->num_glyphs, top.CharsetCount());
    int32_t compared = 0;
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
      char name[128] = {};
      ASSERT_EQ(FT_Get_Glyph_Name(face, FT_UInt(g), name, sizeof name), 0);
      ASSERT_EQ(FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
      ASSERT_TRUE(ours.count(name)) << name;
      EXPECT_EQ(ours[name], face->glyph->metrics.horiAdvance) << name;
      ++compared;
    }
    EXPECT_GT(compared, 0);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
}
