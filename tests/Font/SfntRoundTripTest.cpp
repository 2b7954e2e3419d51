// Real installed fonts read and written back, subsets of them, checked with fontTools and FreeType.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "Common/TextEncoding.h"
#include "Font/SfntTestSupport.h"
#include "Libraries/Font/TTFsfnt.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kLiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
const fs::path kZenHei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// The stream ends with this function, so the returned font must not need it any more. FontIndex
// has to be set before loading, because it selects the member of a collection. A load error is not
// caught and fails the calling test.
std::unique_ptr<TTrueTypeSfntWrapper> LoadFont(const fs::path& file, uint32_t index = 0) {
  TMemoryStream stream(ReadBytes(file));
  auto font = std::make_unique<TTrueTypeSfntWrapper>();
  font->FontIndex = index;
  font->LoadFromStream(stream);
  return font;
}

// Runs a fontTools script on the font file; the script prints "ok" when every check holds.
std::string FontTools(const std::string& script, const fs::path& font, const std::string& argument = "") {
  std::string out;
  // The script sees the font as sys.argv[1] and the argument as sys.argv[2], which is present even
  // when empty. A script that dies early never prints its "ok", so the caller's comparison fails
  // without a look at the exit status.
  RunProgram({"/usr/bin/python3", "-c", script, font.string(), argument}, &out);
  return out;
}

class SfntRoundTripTest : public ::testing::Test {
 protected:
  // Only DejaVu Sans and Python are required of every test. The tests look for other fonts
  // themselves and pass over those that are not installed.
  void SetUp() override {
    if (!fs::exists(kDejaVuSans) || !fs::exists("/usr/bin/python3"))
      KV_SKIP_MISSING() << "fonts or fontTools missing";
  }
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path file = dir_ / name;
    WriteBytes(file, std::string(bytes.begin(), bytes.end()));
    return file;
  }
  // GoogleTest builds a new fixture object for each test, so file names need to be unique only
  // within one test.
  TScratchDir dir_;
};

}  // namespace

TEST_F(SfntRoundTripTest, DejaVuAndLiberationWriteBackTheSameTables) {
  // With checkChecksums=2 a wrong table checksum raises an exception, and the handler collects log
  // messages so that a mere warning also prevents the "ok". Fields listed in the pop loop are left
  // out of the comparison. For loca it is enough that the table can be read, since glyph offsets
  // may differ while the outlines stay equal. Glyph coordinates are compared up to the first
  // difference, and cmap subtables by platform and encoding.
  const char* script = R"(
import sys, logging
from fontTools.ttLib import TTFont
log = []
class H(logging.Handler):
    def emit(self, r): log.append(r.getMessage())
logging.getLogger('fontTools').addHandler(H())
src, out = sys.argv[1], sys.argv[2]
a = TTFont(src); b = TTFont(out, checkChecksums=2)
bad = []
for tag in ['head', 'hhea', 'maxp', 'hmtx', 'OS/2', 'name', 'post', 'cmap', 'glyf', 'loca']:
    ta, tb = a[tag], b[tag]
    if tag == 'glyf':
        for g in a.getGlyphOrder():
            if ta[g].getCoordinates(ta)[0] != tb[g].getCoordinates(tb)[0]: bad.append('glyf ' + g); break
        continue
    if tag == 'cmap':
        for t in ta.tables:
            u = tb.getcmap(t.platformID, t.platEncID)
            if u is None or u.cmap != t.cmap: bad.append('cmap %d %d' % (t.platformID, t.platEncID))
        continue
    if tag == 'name':
        if sorted((n.platformID, n.platEncID, n.langID, n.nameID, n.toUnicode()) for n in ta.names) != \
           sorted((n.platformID, n.platEncID, n.langID, n.nameID, n.toUnicode()) for n in tb.names): bad.append('name')
        continue
    if tag == 'loca':
        continue
    da, db = dict(vars(ta)), dict(vars(tb))
    for d in (da, db):
        for k in ['checkSumAdjustment', 'numberOfHMetrics', 'fsType', 'tableTag', 'mapping', 'extraNames']: d.pop(k, None)
    if tag == 'OS/2': da['panose'], db['panose'] = vars(ta.panose), vars(tb.panose)
    if tag == 'hmtx': da, db = ta.metrics, tb.metrics
    if tag == 'post': da['glyphOrder'] = db['glyphOrder'] = None
    if da != db: bad.append(tag + ' ' + str([k for k in da if da.get(k) != db.get(k)]))
# the whole file sums to the magic number
data = open(out, 'rb').read()
import struct
s = sum(struct.unpack('>%dI' % (len(data) // 4), data)) & 0xFFFFFFFF
if s != 0xB1B0AFBA: bad.append('file checksum %x' % s)
print('ok' if not bad and not log else str(bad) + str(log))
)";
  for (const fs::path& file :
       {kDejaVuSans, kLiberationSans, fs::path("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"),
        fs::path("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")}) {
    if (!MachineHasFile(file)) continue;
    auto font = LoadFont(file);
    // The name is reused for each font, which works because the script has finished with the file
    // before the next pass.
    const fs::path out = Write("out.ttf", SaveSfnt(*font));
    EXPECT_EQ(FontTools(script, file, out.string()), "ok\n") << file;
  }
}

namespace {

// The subset keeps the glyph count, maps exactly the kept characters, resolves every composite to the
// source's outline and leaves every other glyph empty.
const char* kCheckSubset = R"(
import sys, logging
from fontTools.ttLib import TTFont
log = []
class H(logging.Handler):
    def emit(self, r): log.append(r.getMessage())
logging.getLogger('fontTools').addHandler(H())
src, out, text = sys.argv[1], sys.argv[2], sys.argv[3]
a = TTFont(src, fontNumber=0) if src.endswith('.ttc') else TTFont(src)
b = TTFont(out, checkChecksums=2)
bad = []
if len(a.getGlyphOrder()) != len(b.getGlyphOrder()): bad.append('glyph count')
ca, cb = a.getBestCmap(), b['cmap'].getcmap(3, 1).cmap
if len(b['cmap'].tables) != 1: bad.append('subtables')
if cb != {ord(c): ca[ord(c)] for c in set(text)}: bad.append('cmap')
ga, gb = a['glyf'], b['glyf']
used = set()
def walk(g):
    used.add(g)
    if ga[g].isComposite():
        for c in ga[g].components: walk(c.glyphName)
for c in set(text): walk(ca[ord(c)])
for g in b.getGlyphOrder():
    if g in used:
        if ga[g].getCoordinates(ga) != gb[g].getCoordinates(gb): bad.append('outline ' + g)
    elif gb[g].numberOfContours != 0: bad.append('kept ' + g)
if not any(ga[g].isComposite() and any(ga[c.glyphName].isComposite() for c in ga[g].components) for g in used) \
   and 'nested' in sys.argv[4:]: bad.append('no nested composite in the text')
print('ok' if not bad and not log else str(bad) + str(log))
)";

}  // namespace

TEST_F(SfntRoundTripTest, SubsetsKeepUsedGlyphsAndEmptyTheRest) {
  struct TCase {
    fs::path file;
    std::u32string text;
  };
  // U+01FA is a composite whose base is itself composite (A with ring, then acute).
  const TCase cases[] = {{kDejaVuSans, U"Hello, Ǻǻ Äpfel über Straße!"},
                         {kLiberationSans, U"Grüße aus Köln €"},
                         {kZenHei, U"中文字体 Text"}};
  for (const TCase& c : cases) {
    if (!MachineHasFile(c.file)) continue;
    auto font = LoadFont(c.file);
    TTrueTypeSubsetFontData subset;
    std::string utf8;
    // The same characters go to the subset and, as UTF-8, to the script, which derives the
    // expected cmap and glyphs from them. Repeated characters do no harm there, as the script
    // works on a set.
    for (const char32_t ch : c.text) {
      subset.AddUnicode(ch);
      AppendUtf8(utf8, ch);
    }
    // The subset is made in the loaded font itself, so the save below writes the reduced font. The
    // script therefore reads the source again from its file.
    font->CreateSubset(subset);
    const auto bytes = SaveSfnt(*font);
    const fs::path out = Write("subset.ttf", bytes);
    std::string result;
    // The word "nested" makes the script fail unless a used glyph has a component that is itself
    // composite. It guards the DejaVu case against a text that no longer covers such glyphs.
    RunProgram({"/usr/bin/python3", "-c", kCheckSubset, c.file.string(), out.string(), utf8,
                c.file == kDejaVuSans ? "nested" : ""},
               &result);
    EXPECT_EQ(result, "ok\n") << c.file;
    // The glyph count stays the same, so the saving has to come from data that is dropped, such as
    // the outlines of unused glyphs. The limit catches a subset that still carries most of them.
    EXPECT_LT(bytes.size(), fs::file_size(c.file) / 2) << c.file;
  }
}

TEST_F(SfntRoundTripTest, LargeSubsetsKeepEveryCodeGlyphAndName) {
  // Every other CJK ideograph (more than a format 4 subtable of 65,535 bytes holds) and a character
  // beyond the first plane: fontTools opens the subset, maps every character to the source's glyph,
  // finds the outline of the one beyond the first plane and reads every glyph name, those past index
  // 32,767 of the post table included.
  if (!fs::exists(kZenHei)) KV_SKIP_MISSING() << "WenQuanYi Zen Hei is not installed";
  auto font = LoadFont(kZenHei);
  TTrueTypeSubsetFontData subset;
  // Taking every second code leaves no two neighbours, so each needs its own format 4 segment of 8
  // bytes. The loop adds 10,451 characters, and 10,451 * 8 = 83,608 bytes is already past the
  // 65,535 limit.
  for (char32_t ch = 0x4E00; ch <= 0x9FA5; ch += 2)
    subset.AddUnicode(ch);
  // This is the first code that does not fit in 16 bits, so format 4 cannot hold it and the script
  // expects a format 12 subtable under platform 3, encoding 10.
  subset.AddUnicode(0x10000);
  font->CreateSubset(subset);
  const fs::path out = Write("subset.ttf", SaveSfnt(*font));
  // The full mapping is checked through getBestCmap, which prefers the format 12 subtable. The
  // format 4 subtable is checked only for its presence, format and length, not for which
  // characters it holds. No log handler is installed here, so warnings do not affect the result.
  const char* script = R"(
import sys
from fontTools.ttLib import TTFont
a = TTFont(sys.argv[1], fontNumber=0, lazy=True)
b = TTFont(sys.argv[2], checkChecksums=2)
bad = []
ca, cb = a.getBestCmap(), b.getBestCmap()
wanted = {c: ca[c] for c in list(range(0x4E00, 0x9FA6, 2)) + [0x10000]}
if cb != wanted: bad.append('cmap %d of %d' % (len(set(cb.items()) & set(wanted.items())), len(wanted)))
narrow = b['cmap'].getcmap(3, 1)
if narrow is None or narrow.format != 4 or narrow.length > 65535: bad.append('format 4')
if b['cmap'].getcmap(3, 10) is None or b['cmap'].getcmap(3, 10).format != 12: bad.append('format 12')
if b['glyf'][ca[0x10000]].numberOfContours <= 0: bad.append('U+10000 lost its outline')
if b.getGlyphOrder() != a.getGlyphOrder(): bad.append('glyph names')
print('ok' if not bad else bad)
)";
  EXPECT_EQ(FontTools(script, kZenHei, out.string()), "ok\n");
}

TEST_F(SfntRoundTripTest, SubsetOutlinesMatchUnderFreeType) {
  auto font = LoadFont(kDejaVuSans);
  TTrueTypeSubsetFontData subset;
  const std::u32string text = U"Ǻǻ Åå ffi";
  for (const char32_t ch : text)
    subset.AddUnicode(ch);
  font->CreateSubset(subset);
  const auto bytes = SaveSfnt(*font);
  // FreeType does not copy the memory given to FT_New_Memory_Face. Both this vector and the
  // subset's bytes must stay alive and unchanged until their faces are released.
  const auto source = ReadBytes(kDejaVuSans);

  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face original, reduced;
  ASSERT_EQ(FT_New_Memory_Face(library, source.data(), FT_Long(source.size()), 0, &original), 0);
  ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &reduced), 0);
  EXPECT_EQ(reduced->num_glyphs, original->num_glyphs);
  for (const char32_t ch : text) {
    const FT_UInt glyph = FT_Get_Char_Index(original, ch);
    // A subset keeps the source's glyph numbering, so the index from the original face must also
    // be the one the reduced face returns.
    ASSERT_EQ(FT_Get_Char_Index(reduced, ch), glyph) << uint32_t(ch);
    // Without scaling and hinting FreeType gives coordinates in font units, so the points can be
    // compared exactly.
    ASSERT_EQ(FT_Load_Glyph(original, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
    ASSERT_EQ(FT_Load_Glyph(reduced, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
    // Each face has its own glyph slot, which its next load overwrites. The two references are
    // valid together, but only within this pass.
    const FT_Outline& a = original->glyph->outline;
    const FT_Outline& b = reduced->glyph->outline;
    // Must be an ASSERT, because the loop below indexes both point arrays with the first one's
    // count. A blank such as the space passes with zero points.
    ASSERT_EQ(a.n_points, b.n_points) << uint32_t(ch);
    for (int i = 0; i < a.n_points; ++i) {
      EXPECT_EQ(a.points[i].x, b.points[i].x);
      EXPECT_EQ(a.points[i].y, b.points[i].y);
    }
    EXPECT_EQ(original->glyph->advance.x, reduced->glyph->advance.x);
  }
  FT_Done_Face(original);
  FT_Done_Face(reduced);
  FT_Done_FreeType(library);
}

namespace {

// Releases the face and the library when a failed ASSERT leaves the test early.
struct TFreeType {
  TFreeType() { FT_Init_FreeType(&library); }
  ~TFreeType() {
    // The face goes first because FT_Done_FreeType destroys the library it belongs to. It is still
    // null if no font was opened.
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

}  // namespace

TEST_F(SfntRoundTripTest, CmapsMapLikeFreeType) {
  for (const fs::path& file : {kDejaVuSans, kLiberationSans}) {
    if (!MachineHasFile(file)) continue;
    const auto font = LoadFont(file);
    TFreeType ft;
    ASSERT_EQ(FT_New_Face(ft.library, file.c_str(), 0, &ft.face), 0);
    for (int m = 0; m < ft.face->num_charmaps; ++m) {
      // FreeType's list drives the loop, so each charmap it offers must also be found by the
      // wrapper. A subtable that FreeType does not list is not compared.
      FT_CharMap charmap = ft.face->charmaps[m];
      const TCustomCMapItem* item = font->CMap().FindCmap(charmap->platform_id, charmap->encoding_id);
      ASSERT_NE(item, nullptr) << charmap->platform_id << " " << charmap->encoding_id;
      ASSERT_EQ(FT_Set_Charmap(ft.face, charmap), 0);
      // Platform 1 is the Macintosh one, checked here for single-byte codes. The others run to the
      // last Unicode code point, so codes a subtable cannot hold must come out as unmapped too.
      const uint32_t last = charmap->platform_id == 1 ? 0xFF : 0x10FFFF;
      int mismatches = 0;
      // Five mismatches end the charmap, which keeps a broken one from reporting up to a million
      // failures.
      for (uint32_t code = 0; code <= last && mismatches < 5; ++code) {
        // FreeType returns 0 for an unmapped code. A negative result is raised to 0 so that both
        // ways of saying "no glyph" compare equal.
        const int32_t ours = std::max(item->CharacterCodeToGlyphIndex(int32_t(code)), 0);
        if (ours != int32_t(FT_Get_Char_Index(ft.face, code))) {
          ++mismatches;
          ADD_FAILURE() << file << " " << charmap->platform_id << "/" << charmap->encoding_id << " code "
                        << code;
        }
      }
    }
  }
}

TEST_F(SfntRoundTripTest, GlyphsWrittenAgainGiveFreeTypesOutlines) {
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"}) {
    const fs::path file = fs::path("/usr/share/fonts/truetype/dejavu") / name;
    if (!MachineHasFile(file)) continue;
    const auto font = LoadFont(file);
    const TttGlyf& glyf = font->Glyph();
    TFreeType ft;
    ASSERT_EQ(FT_New_Face(ft.library, file.c_str(), 0, &ft.face), 0);
    int checked = 0;
    for (int32_t g = 0; g < glyf.GlyphCount; ++g) {
      const auto glyph = glyf.CreateGlyphData(g);
      // Written and read again, every glyph stands for the same data.
      TttLoca loca;
      // One glyph takes two offsets, its start and its end. Only the end is set below, and the
      // start is expected to be 0: a glyph of 50 bytes has the offsets 0 and 50.
      loca.SetOffsetCount(2);
      std::vector<uint8_t> bytes = glyph->SaveToBytes();
      loca.SetOffset(1, uint32_t(bytes.size()));
      TttGlyf again;
      // This is a plain pointer to a local. It stays valid because loca is declared before the
      // table that uses it and so is destroyed after it.
      again.Loca = &loca;
      again.GlyphCount = 1;
      again.LoadGlyphDataFromBytes(bytes);
      const auto reread = again.CreateGlyphData(0);
      ASSERT_EQ(reread->GlyphType(), glyph->GlyphType()) << name << " " << g;
      if (glyph->GlyphType() == gtCompositeGlyph) {
        // The source's bytes may run on past the written data, for example with padding, so only
        // as many as were written are compared. Composites stop here and are not compared with
        // FreeType's outline.
        EXPECT_EQ(bytes, std::vector<uint8_t>(glyf.GlyphBytes(g).begin(),
                                              glyf.GlyphBytes(g).begin() + ptrdiff_t(bytes.size())));
        continue;
      }
      // What remains besides simple glyphs has no contours to compare, so it counts only for the
      // type check above.
      if (glyph->GlyphType() != gtSimpleGlyph) continue;
      ASSERT_EQ(FT_Load_Glyph(ft.face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
      const FT_Outline& outline = ft.face->glyph->outline;
      // The cast is valid because the reread glyph was just shown to have the same type as this
      // simple one. Using the reread glyph puts both the writer and the reader to the test.
      const auto& simple = static_cast<const TSimpleGlyphData&>(*reread);
      // FreeType places the outline so that its left edge lies at the left side bearing.
      const int32_t shift = font->Hmtx().GetMetric(g).lsb - simple.xMin;
      ASSERT_EQ(simple.ContourCount(), outline.n_contours) << name << " " << g;
      // FreeType keeps the points of all contours in one array, so this index runs on from one
      // contour to the next.
      int point = 0;
      for (int32_t c = 0; c < simple.ContourCount(); ++c) {
        for (const auto& p : simple.GetItem(c).Points()) {
          // Stops before the array accesses below if the reread glyph has more points than
          // FreeType's outline.
          ASSERT_LT(point, outline.n_points);
          EXPECT_EQ(p.xCoord + shift, outline.points[point].x) << name << " " << g;
          EXPECT_EQ(p.yCoord, outline.points[point].y) << name << " " << g;
          // Bit 0 marks a point on the curve both in the glyph's flags and in FreeType's tags. The
          // other bits mean different things and are left out.
          EXPECT_EQ(p.Flag & 1, outline.tags[point] & 1) << name << " " << g;
          ++point;
        }
        // FreeType stores the index of each contour's last point: contours of 4 and 3 points end
        // at 3 and 6. This also catches a contour with too few points.
        EXPECT_EQ(point - 1, outline.contours[c]);
      }
      ++checked;
    }
    // Only simple glyphs are counted, so a font whose outlines were mostly skipped cannot pass
    // unnoticed.
    EXPECT_GT(checked, 1000) << name;
  }
}

// Every installed TrueType and OpenType font, and each member of the collections, is loaded and
// written back; fontTools opens every result with checksum checks and no warning.
TEST_F(SfntRoundTripTest, EveryInstalledFontWritesBackCleanly) {
  // One Python process checks all files at the end. Accessing f[tag] matters because fontTools
  // decodes a table only when it is asked for. The try block lets the run continue after a bad
  // font, so the result names every one that failed.
  std::vector<std::string> arguments = {"/usr/bin/python3", "-c", R"(
import sys, logging
from fontTools.ttLib import TTFont
log = []
class H(logging.Handler):
    def emit(self, r): log.append(r.getMessage())
logging.getLogger('fontTools').addHandler(H())
bad = []
for path in sys.argv[1:]:
    try:
        f = TTFont(path, checkChecksums=2)
        for tag in ('head', 'hhea', 'maxp', 'cmap', 'name', 'post', 'OS/2'):
            if tag in f: f[tag]
    except Exception as e:
        bad.append(path + ': ' + str(e))
print('ok' if not bad and not log else str(bad) + str(log))
)"};
  int count = 0;
  for (const char* root : {"/usr/share/fonts/truetype", "/usr/share/fonts/opentype"}) {
    if (!MachineHasFile(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".ttf" && extension != ".otf" && extension != ".ttc") continue;
      TMemoryStream source(ReadBytes(entry.path()));
      // The number of members is known only after a load, so the loop starts with one and takes
      // the real count from the first pass.
      uint32_t members = 1;
      for (uint32_t index = 0; index < members; ++index) {
        TTrueTypeSfntWrapper font;
        font.FontIndex = index;
        // The same stream serves every member and the previous load has moved its position, so it
        // is rewound each time.
        source.SetPosition(0);
        font.LoadFromStream(source);
        members = font.FontCount();
        // Each member is written as a single font, so ".ttc" becomes ".ttf" while ".otf" stays as
        // it is. The running number keeps the names apart, since all files must still exist when
        // the script runs.
        const fs::path out = Write(std::to_string(count++) + extension.substr(0, 3) + "f", SaveSfnt(font));
        arguments.push_back(out.string());
      }
    }
  }
  std::string result;
  RunProgram(arguments, &result);
  EXPECT_EQ(result, "ok\n");
  // Guards against a run that found hardly any fonts, in which case the script would have nothing
  // to object to.
  EXPECT_GT(count, 20);
}
