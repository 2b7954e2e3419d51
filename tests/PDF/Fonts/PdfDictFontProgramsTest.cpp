// Font dictionaries that take their glyphs from embedded CFF, Type 1 and OpenType programs, and the
// simple subset fonts written from installed faces.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "Common/TextEncoding.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Fonts/PdfFontItem.h"
#include "Libraries/PDF/Fonts/PdfFontSubset.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "support/FontTextSupport.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The fixture directory comes in as a macro from the build, while the two URW faces are looked for
// at fixed Linux paths. The tests that need those faces check for the files first.
const fs::path kFonts = fs::path(KV_FIXTURE_DIR) / "fonts";
const fs::path kUrwType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const fs::path kUrwOpenType = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// A stream whose decoded data is the program, with /Subtype when given.
std::unique_ptr<TPdfStream> ProgramStream(std::vector<uint8_t> program, const std::string& subtype) {
  // The bytes go straight into the decoded buffer and the stream is marked as decoded, so no
  // filter is named in the dictionary. The vector is moved in, so callers that need their copy
  // again pass it by value from a const original.
  auto stream = std::make_unique<TPdfStream>();
  stream->SetDictionary(std::make_unique<TPdfDictionary>());
  if (!subtype.empty()) stream->Dictionary()->AddName("Subtype", subtype);
  stream->DecodedData().Bytes() = std::move(program);
  stream->SetDecoded();
  return stream;
}

// The glyph count and first names fontTools reads from a Type 1 or CFF program or an OpenType font;
// empty without python.
std::string FontToolsGlyphOrder(const fs::path& file) {
  // An empty result stands for "no opinion": callers leave out the cross-check or skip the test,
  // so a machine without Python does not fail here.
  if (!fs::exists("/usr/bin/python3")) return {};
  std::string out;
  // The file extension picks the parser, so a bare CFF program has to be saved as .cff before it
  // is passed in. The output is the count, a space and at most six names, such as "4 .notdef
  // cid00005 cid00009 cid00300", and callers cut the count off at the first space.
  RunProgram({"/usr/bin/python3", "-c",
              "import sys\n"
              "from fontTools.cffLib import CFFFontSet\n"
              "from fontTools.ttLib import TTFont\n"
              "from fontTools.t1Lib import T1Font\n"
              "p = sys.argv[1]\n"
              "if p.endswith('.t1'):\n"
              "    t = T1Font(p); t.parse(); o = list(t.font['CharStrings'].keys())\n"
              "elif p.endswith('.cff'):\n"
              "    c = CFFFontSet(); c.decompile(open(p, 'rb'), None); o = c[c.fontNames[0]].charset\n"
              "else:\n"
              "    o = TTFont(p).getGlyphOrder()\n"
              "print(len(o), ' '.join(o[:6]))\n",
              file.string()},
             &out);
  return out;
}

// The installed fonts as the font platform while the object lives; the platform before it afterwards.
struct TSystemPlatformInUse {
  // The old platform is read in the initializer list, before the body installs the system one; the
  // other way round the destructor would put back the wrong pointer.
  TSystemPlatformInUse() : previous(font_platform_detail::Installed().load()) { UseSystemFontPlatform(); }
  ~TSystemPlatformInUse() { SetFontPlatform(previous); }
  // A borrowed pointer: the destructor hands it back to SetFontPlatform and does not delete it.
  TFontPlatform* previous;
};

// A composite font (Identity-H) whose CIDFontType0 descendant embeds the CFF program, with a
// ToUnicode CMap when one is given.
std::unique_ptr<TPdfDictFontType0> CidFontOverProgram(std::vector<uint8_t> program,
                                                      const std::string& toUnicode) {
  // Both constructor arguments are null because the font stands alone, outside a document; all its
  // parts are direct objects added below.
  auto font = std::make_unique<TPdfDictFontType0>(nullptr, nullptr);
  font->AddName("Subtype", "Type0");
  font->AddName("BaseFont", "ABCDEF+CidTest");
  font->AddName("Encoding", "Identity-H");
  // Without a map the key is left out altogether, so the text has to be found by way of the
  // embedded program.
  if (!toUnicode.empty())
    font->Add("ToUnicode", ProgramStream(std::vector<uint8_t>(toUnicode.begin(), toUnicode.end()), ""));
  auto cid = std::make_unique<TPdfDictionary>();
  cid->AddName("Subtype", "CIDFontType0");
  // Adobe-Identity-0 names no real character collection, so the CIDs by themselves say nothing
  // about Unicode.
  TPdfDictionary* info = cid->AddDictionary("CIDSystemInfo");
  info->AddString("Registry", "Adobe");
  info->AddString("Ordering", "Identity");
  info->AddInteger("Supplement", 0);
  // The subtype is CIDFontType0C whatever the program holds. One test relies on this to pass a
  // program that is not CID-keyed.
  cid->AddDictionary("FontDescriptor")->Add("FontFile3", ProgramStream(std::move(program), "CIDFontType0C"));
  auto descendants = std::make_unique<TPdfArray>();
  descendants->Add(std::move(cid));
  font->Add("DescendantFonts", std::move(descendants));
  return font;
}

// One row of the table below. Program is a function rather than a stream because a unique_ptr
// cannot be copied out of an initializer list, and each row gets a fresh stream when its turn
// comes.
struct TProgramCase {
  const char* Title;
  std::function<std::unique_ptr<TPdfStream>()> Program;
  const char* Key;       // descriptor key of the program
  const char* Encoding;  // /Encoding name, none when empty
  std::string Codes;     // shown
  std::string Text;      // read
  TPdfFontType Type;     // after the encoding is prepared
  bool Readable;         // the program is taken apart
};

TEST(PdfDictFontPrograms, SimpleFontsReadTheirEmbeddedPrograms) {
  if (!fs::exists(kUrwType1) || !fs::exists(kUrwOpenType))
    KV_SKIP_MISSING() << "URW fonts missing (scripts/setup.sh)";
  // The lambdas in the table capture both vectors by reference, so these must live as long as the
  // table. Each call copies the bytes, which leaves them whole for later rows.
  const std::vector<uint8_t> type1 = ReadBytes(kUrwType1);
  const std::vector<uint8_t> cff = ReadBytes(kFonts / "name-keyed.cff");
  // In the row that shows "Stra\xDF" "e" the literal is split because a hex escape takes in all
  // hex digits that follow it, and "e" is one. "\xC4rger" needs no split, since "r" is not a hex
  // digit.
  const TProgramCase cases[] = {
      // The built-in (standard) encoding of the Type 1 program, converted to CFF.
      {"Type 1", [&] { return ProgramStream(type1, ""); }, "FontFile", "", "Hello, World", "Hello, World",
       ftType1C, true},
      // The custom built-in encoding of a bare CFF program: A=65, B=66, space=32.
      {"CFF", [&] { return ProgramStream(cff, "Type1C"); }, "FontFile3", "", "AB BA", "AB BA", ftType1C,
       true},
      {"Type 1 filed as CFF", [&] { return ProgramStream(type1, "Type1C"); }, "FontFile3", "WinAnsiEncoding",
       "Stra\xDF"
       "e",
       "Straße", ftType1C, true},
      {"OpenType", [&] { return ProgramStream(ReadBytes(kUrwOpenType), "OpenType"); }, "FontFile3",
       "WinAnsiEncoding", "\xC4rger", "Ärger", ftOpenType, true},
      // Programs that cannot be read leave the font to its encoding and widths.
      {"damaged Type 1",
       [&] {
         // Eight bytes that begin like a Type 1 header and then open a procedure that is never
         // closed.
         return ProgramStream({'%', '!', 'P', 'S', '-', 'x', ' ', '{'}, "");
       },
       "FontFile", "WinAnsiEncoding", "Hi", "Hi", ftType1, false},
      {"truncated CFF",
       [&] {
         // Cuts the fixture after 40 bytes, which presumes that the file is at least that long.
         return ProgramStream({cff.begin(), cff.begin() + 40}, "Type1C");
       },
       "FontFile3", "WinAnsiEncoding", "Hi", "Hi", ftType1, false},
  };
  for (const TProgramCase& c : cases) {
    SCOPED_TRACE(c.Title);
    // The font object is itself the PDF dictionary it is loaded from, so the entries are added to
    // it first and LoadFont is then given the same object.
    TPdfDictFontType1 font(nullptr, nullptr);
    font.AddName("Subtype", "Type1");
    font.AddName("BaseFont", "ABCDEF+Embedded");
    if (*c.Encoding) font.AddName("Encoding", c.Encoding);
    TPdfDictionary* descriptor = font.AddDictionary("FontDescriptor");
    descriptor->Add(c.Key, c.Program());
    TPdfStream* original = nullptr;
    ASSERT_TRUE(descriptor->LookupStream(c.Key, original));
    // The nested macros check two things at once: no exception leaves the load, and it reports
    // success. That includes the two rows whose program cannot be read, which show their failure
    // through ProgramError instead.
    ASSERT_NO_THROW(EXPECT_TRUE(font.LoadFont(font)));
    EXPECT_TRUE(font.IsSubset());
    EXPECT_EQ(font.ProgramError().empty(), c.Readable) << font.ProgramError();
    // PrepareEncoding has to come before InitEncoding and before the type check, because it is the
    // step that turns a readable Type 1 program into CFF and so changes FontType from ftType1 to
    // ftType1C.
    ASSERT_NO_THROW(font.PrepareEncoding());
    font.FontEncoding().InitEncoding(font.IsSubset());
    EXPECT_EQ(font.FontType(), c.Type);
    EXPECT_EQ(ShownText(font, c.Codes), c.Text);
    // The title is wrapped in a string_view so that the characters are compared; two const char
    // pointers would be compared by address.
    if (std::string_view(c.Title) == "Type 1 filed as CFF") {
      // The program goes under the key of Type 1 programs, without the CFF subtype.
      TPdfStream* moved = nullptr;
      EXPECT_FALSE(descriptor->ContainsKey("FontFile3"));
      ASSERT_TRUE(descriptor->LookupStream("FontFile", moved));
      EXPECT_FALSE(moved->Dictionary()->ContainsKey("Subtype"));
    }
    // The remaining checks look at the glyph set taken from the program, which the unreadable rows
    // do not have.
    if (!c.Readable) continue;
    // The smallest program here has A, B and space beside .notdef, four glyphs, so more than three
    // entries is a bound that each readable row can meet.
    EXPECT_GT(font.FontEncoding().NumCharsetEntries(), 3);
    EXPECT_NE(font.FontEncoding().EncodingMapType(), emtUnknown);
  }
}

// A Type 1 program that fails while it runs keeps the font it defined before; one that fails before
// defining a font leaves the font to its encoding, with the loader's reason. Neither raises.
TEST(PdfDictFontPrograms, Type1ProgramsThatFailWhileRunningAreKeptOrNamed) {
  // The bytes are a Type 1 charstring inside a PostScript string. 0x8B is 139 - 139 = 0, and 0xF8
  // 0x88 is (248 - 247) * 256 + 136 + 108 = 500, which gives the side bearing and width for hsbw
  // (0x0D); 0x0E is endchar.
  const std::string glyph = "(\x8b\xf8\x88\x0d\x0e)";  // 0 500 hsbw endchar
  // lenIV -1 says that the charstrings are not encrypted, so the raw bytes of the glyph can be
  // placed in the text as they are. The font counts as defined once definefont has run, which is
  // what the two orders below turn on.
  const std::string font =
      "/Mini 9 dict dup begin /FontName /Mini def /FontType 1 def /PaintType 0 def "
      "/Encoding StandardEncoding def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox {0 0 500 500} def "
      "/Private 2 dict dup begin /lenIV -1 def /Subrs 0 array def end def /CharStrings 3 dict dup begin "
      "/.notdef " +
      glyph + " def /A " + glyph + " def /B " + glyph + " def end def end definefont pop\n";
  // Each fragment is expected to stop the interpreter, so what follows it in the program is not
  // reached.
  for (const char* fault : {"0 1.5 3 {} for", "(key) 1 def", "(abc) cvx exec"}) {
    for (const bool definedFirst : {true, false}) {
      SCOPED_TRACE(std::string(fault) + (definedFirst ? " after the font" : " before the font"));
      // With the fragment first, definefont is never reached and the loader counts 0 fonts. With
      // the fragment last, the font already exists and the error is not reported.
      const std::string program =
          "%!FontType1\n" + (definedFirst ? font + fault : fault + std::string(" ") + font);
      TPdfDictFontType1 dict(nullptr, nullptr);
      dict.AddName("Subtype", "Type1");
      dict.AddName("BaseFont", "ABCDEF+Mini");
      dict.AddName("Encoding", "WinAnsiEncoding");
      dict.AddDictionary("FontDescriptor")
          ->Add("FontFile", ProgramStream(std::vector<uint8_t>(program.begin(), program.end()), ""));
      ASSERT_NO_THROW(EXPECT_TRUE(dict.LoadFont(dict)));
      if (definedFirst)
        EXPECT_EQ(dict.ProgramError(), "");
      else
        EXPECT_NE(dict.ProgramError().find("0 fonts in fontprogram"), std::string::npos)
            << dict.ProgramError();
      ASSERT_NO_THROW(dict.PrepareEncoding());
      dict.FontEncoding().InitEncoding(dict.IsSubset());
      // The text is the same in both orders, because WinAnsiEncoding in the dictionary gives the
      // codes their characters even when the program yields no font.
      EXPECT_EQ(ShownText(dict, "AB"), "AB");
    }
  }
}

TEST(PdfDictFontPrograms, Type1ProgramsBecomeCffWithTheirGlyphsAndWidths) {
  if (!fs::exists(kUrwType1)) KV_SKIP_MISSING() << "URW fonts missing (scripts/setup.sh)";
  TPdfDictFontType1 font(nullptr, nullptr);
  font.AddName("Subtype", "Type1");
  font.AddName("BaseFont", "NimbusSans-Regular");
  font.AddDictionary("FontDescriptor")->Add("FontFile", ProgramStream(ReadBytes(kUrwType1), ""));
  ASSERT_TRUE(font.LoadFont(font));
  // Loading alone leaves the font as Type 1; the conversion happens in PrepareEncoding, as the
  // second type check shows.
  EXPECT_EQ(font.FontType(), ftType1);
  // The dictionary has no FontBBox, so a positive item 3, the upper edge of the box, cannot have
  // come from the descriptor.
  EXPECT_EQ(font.FontBBox().GetItem(3) > 0, true) << "the box comes from the program";
  font.PrepareEncoding();
  font.FontEncoding().InitEncoding(true);
  // The font now draws from the CFF form of the program; the document's stream is left as it was.
  EXPECT_EQ(font.FontType(), ftType1C);
  EXPECT_EQ(font.EmbeddedFontType(), ftType1C);
  ASSERT_NE(font.FontFile(), nullptr);
  EXPECT_EQ(FontSubtype(*font.FontFile()->Dictionary()), "Type1C");
  EXPECT_TRUE(font.IsPdfEmbedable());
  // The CFF charset, the encoding's entries and the CharStrings of the parsed Type 1 program must
  // agree in number, otherwise the conversion has lost or invented a glyph.
  const int32_t glyphs = font.CffFont().FontDict(0).CharsetCount();
  EXPECT_EQ(font.FontEncoding().NumCharsetEntries(), glyphs);
  EXPECT_EQ(font.Type1FontProgram().CharstringsDict.Count(), glyphs);
  // The metrics of Nimbus Sans are those of Helvetica.
  TPdfFontItem item("F1", &font, 1);
  // Widths are in thousandths of the em. The code is kept as a char for readability and cast to
  // uint8_t for the lookup.
  for (const auto& [code, width] : {std::pair{'H', 722}, {' ', 278}, {'e', 556}})
    EXPECT_EQ(font.FontEncoding().GetFontCharacterWidth(uint8_t(code)), width) << code;
  // fontTools counts the glyphs of the same program.
  const std::string order = FontToolsGlyphOrder(kUrwType1);
  if (!order.empty()) {
    EXPECT_EQ(order.substr(0, order.find(' ')), std::to_string(glyphs)) << order;
  }
}

// The embedded CFF and Type 1 programs of the corpus give the encoding one entry per glyph that
// fontTools finds in the same program.
TEST(PdfDictFontPrograms, CorpusProgramsGiveEveryGlyphAnEntry) {
  KV_REQUIRE_CORPUS();
  // A trial run on a small fixture finds out whether fontTools works at all, before the whole
  // corpus is opened.
  if (FontToolsGlyphOrder(kFonts / "name-keyed.cff").empty()) KV_SKIP_MISSING() << "fontTools is needed";
  TScratchDir dir;
  int32_t checked = 0;
  for (const auto& file : fs::directory_iterator(CorpusDir() / "pdf")) {
    if (file.path().extension() != ".pdf") continue;
    TPdfDocument document;
    // A file that does not open is passed over, since this test is about fonts and not about
    // opening documents.
    if (!document.OpenDocument(file.path().string(), true)) continue;
    // Every object, to the end of the numbers in use (fonts of forms and annotations too).
    for (int32_t id = 1, misses = 0; misses < 64; ++id) {
      // Numbers may have gaps, so the scan ends only after 64 missing objects in a row; a gap of
      // 63 is still crossed. Objects are asked for with generation 0.
      TPdfBaseObject* object = document.PdfObjectManager().GetObjectByID(id, 0);
      misses = object ? 0 : misses + 1;
      // The cast of a null object gives null, so missing objects and those that are no dictionary
      // are both dropped by the test below.
      auto* dict = dynamic_cast<TPdfDictionary*>(object);
      std::string type;
      if (!dict || !dict->LookupName("Type", type) || type != "Font" || FontSubtype(*dict) != "Type1")
        continue;
      TPdfDictFontType1 font(&document.PdfObjectManager(), nullptr);
      // Fonts without an embedded program have nothing to compare with fontTools.
      if (!font.LoadFont(*dict) || !font.FontFile()) continue;
      font.PrepareEncoding();
      // Programs that started as Type 1 pass this filter too once PrepareEncoding has converted
      // them, so what is written out below may be the converted CFF and not the bytes in the PDF.
      if (font.EmbeddedFontType() != ftType1C) continue;
      // The counter gives each program a file name of its own and also counts the comparisons
      // made. The .cff ending selects the bare CFF parser in FontToolsGlyphOrder.
      const fs::path program = dir / (std::to_string(++checked) + ".cff");
      const std::vector<uint8_t>& bytes = font.FontFile()->DecodedStream().Bytes();
      WriteBytes(program, std::string(bytes.begin(), bytes.end()));
      const std::string order = FontToolsGlyphOrder(program);
      EXPECT_EQ(order.substr(0, order.find(' ')), std::to_string(font.FontEncoding().NumCharsetEntries()))
          << file.path().filename() << " " << font.BaseFontName();
    }
  }
  // Without this the test would pass when the filters above had skipped every font.
  EXPECT_GT(checked, 0) << "the corpus holds embedded CFF programs";
}

// A CID-keyed CFF program with CIDs that are not its glyph indices; glyph g is `width` units wide.
std::vector<uint8_t> CidProgram(const std::vector<int32_t>& cids) {
  // The list is indexed by glyph and holds the CIDs, so its first element has to be 0 for .notdef.
  TCffFont cff;
  TCffTopDictData& top = cff.AddFont("CidTest");
  top.MakeCidKeyed("Adobe", "Identity", 0);
  // A CID-keyed font needs at least one font dictionary in its FDArray for the glyphs to belong
  // to.
  top.FdArray().Add();
  for (size_t g = 0; g < cids.size(); ++g) {
    // In a charstring a byte from 32 to 246 stands for itself less 139, so glyph g gets the
    // operand 10 * g: glyph 3 has the byte 169, which is 30. Before endchar (14) a single operand
    // is the width, relative to nominalWidthX. Past 11 glyphs the byte would exceed 246 and be
    // read as the start of a longer number.
    TMemoryStream charstring(std::vector<uint8_t>{uint8_t(139 + 10 * g), 14});
    top.Charset().Add(cids[g], charstring);
  }
  return cff.SaveToBytes();
}

TEST(PdfDictFontPrograms, CidFontsMapCidsToTheGlyphsOfTheirProgram) {
  // From glyph 1 on, CID and glyph index differ, so code that mixes up the two shows at once.
  const std::vector<int32_t> cids = {0, 5, 9, 300};
  const std::vector<uint8_t> program = CidProgram(cids);
  TScratchDir dir;
  WriteBytes(dir / "cid.cff", std::string(program.begin(), program.end()));
  const std::string order = FontToolsGlyphOrder(dir / "cid.cff");
  if (!order.empty()) {
    // fontTools names the glyphs of a CID-keyed program by their CID, padded to five digits, which
    // makes the charset readable from outside.
    EXPECT_EQ(order, "4 .notdef cid00005 cid00009 cid00300\n");
  }

  // The map sends CIDs 5, 9 and 300 (0x012C) to A, B and Z, so the expected text shows which CID
  // each code reached.
  auto makeFont = [](std::vector<uint8_t> bytes) {
    const std::string map =
        "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "3 beginbfchar <0005> <0041> <0009> <0042> <012C> <005A> endbfchar\n"
        "endcmap\n";
    return CidFontOverProgram(std::move(bytes), map);
  };

  std::unique_ptr<TPdfDictFontType0> font = makeFont(program);
  ASSERT_TRUE(font->LoadFont(*font));
  EXPECT_TRUE(font->IsCidKeyed());
  font->PrepareEncoding();
  font->FontEncoding().InitEncoding(true);
  // The static_cast checks nothing at run time; it holds because CidFontOverProgram makes the
  // descendant a CIDFontType0.
  auto& descendant = static_cast<TCIDFontType0&>(*font->DescendantFont());
  EXPECT_EQ(descendant.EmbeddedFontType(), ftType1C);
  TPdfEncoding& encoding = font->FontEncoding();
  // This must be an ASSERT, because the loop below uses each entry's GlyphIndex as an index into
  // cids.
  ASSERT_EQ(encoding.NumCharsetEntries(), int32_t(cids.size()));
  for (int32_t i = 0; i < encoding.NumCharsetEntries(); ++i) {
    const TPdfCharsetEntry& entry = encoding.GetCharsetEntry(i);
    // The expected CID is looked up by the entry's own GlyphIndex and not by i, so the order of
    // the entries does not matter.
    EXPECT_EQ(entry.FirstFontfileCharcode(), cids[size_t(entry.GlyphIndex)]) << entry.Charname;
  }
  // The length 6 is given because the codes contain zero bytes, at which a plain C string would
  // end. The codes are 5, 300 and 9, deliberately not in glyph order, and read as A, Z, B.
  EXPECT_EQ(ShownText(*font, std::string("\x00\x05\x01\x2C\x00\x09", 6)), "AZB");

  // A program that does not read: the descendant is no valid font, and nothing escapes the load.
  std::unique_ptr<TPdfDictFontType0> damaged = makeFont({program.begin(), program.begin() + 30});
  // The return value is left unchecked on purpose of scope: what counts is that nothing is thrown
  // and that the descendant reports itself as invalid.
  ASSERT_NO_THROW(damaged->LoadFont(*damaged));
  EXPECT_FALSE(damaged->DescendantFont()->IsValidFont());
  ASSERT_NO_THROW(damaged->PrepareEncoding());
  EXPECT_EQ(damaged->FontEncoding().NumCharsetEntries(), 0);
}

// A CID font over a CFF program that is not CID-keyed (Latin Modern Roman's): CID n is the program's
// glyph n, whatever order the glyph set is held in.
TEST(PdfDictFontPrograms, CidFontOverANameKeyedProgramDrawsCidNWithGlyphN) {
  const fs::path face = "/usr/share/texmf/fonts/opentype/public/lm/lmroman10-regular.otf";
  if (!fs::exists(face)) KV_SKIP_MISSING() << face << " is not installed";
  // The wrapper stays alive for the whole test, since its CFF table feeds the font and its cmap
  // later supplies the expected glyph numbers.
  TTrueTypeSfntWrapper otf;
  TMemoryStream file(ReadBytes(face));
  otf.LoadFromStream(file);
  std::unique_ptr<TPdfDictFontType0> font = CidFontOverProgram(otf.CFF().Data(), "");
  ASSERT_TRUE(font->LoadFont(*font));
  EXPECT_FALSE(font->IsCidKeyed());
  font->PrepareEncoding();
  font->FontEncoding().InitEncoding(true);

  // The CIDs of "Hello" are the glyphs the font's own cmap gives the letters.
  std::string codes;
  for (const char ch : std::string("Hello")) {
    const int32_t glyph = otf.CMap().GetGlyphIndex(uint8_t(ch));
    // Glyph 0 would mean that the cmap lacks the letter. Glyph 1 is ruled out as well, as it is
    // the one examined separately below.
    ASSERT_GT(glyph, 1);
    // Identity-H reads two bytes per code, high byte first, so glyph 0x0123 would be written as 01
    // 23.
    codes += {char(glyph >> 8), char(glyph & 0xFF)};
  }
  EXPECT_EQ(ShownText(*font, codes), "Hello");
  // CID 1 is the program's second glyph (fontTools names the glyph order), not what sorts after .notdef.
  const std::string order = FontToolsGlyphOrder(face);
  TPdfEncoding& encoding = font->FontEncoding();
  // An empty glyph order ends the loop before its first pass, so without Python this check is left
  // out while the text check above still counts.
  for (int32_t i = 0; i < encoding.NumCharsetEntries() && !order.empty(); ++i)
    if (encoding.GetCharsetEntry(i).FirstFontfileCharcode() == 1) {
      // The line reads as the count, then .notdef, then the name of glyph 1, so the third word is
      // the one wanted.
      std::istringstream words(order);
      std::string count, notdef, second;
      words >> count >> notdef >> second;
      EXPECT_EQ(encoding.GetCharsetEntry(i).Charname, second);
      // If glyph 1 of this face were the space, the comparison above could not tell the program's
      // own order from the standard one, where space follows .notdef.
      EXPECT_NE(second, "space");
    }
}

// A TrueType program with a symbol cmap beside its Unicode one: the symbol cmap maps 0xF041 to "a",
// the Unicode one 0x41 to "A". Which one a font reads depends on whether it is symbolic.
TEST(PdfDictFontPrograms, SymbolicTrueTypeFontsReadTheSymbolCmap) {
  TScratchDir dir;
  const fs::path program = dir / "symbol.ttf";
  std::string out;
  // The script adds a (3, 0) subtable to a copy of the fixture. Its keys are 0xF000 plus the code,
  // the usual place for symbol fonts, so code 0x41 is found at 0xF041. Python's absence is tested
  // first, so the script is not started in vain.
  if (!fs::exists("/usr/bin/python3") ||
      RunProgram({"/usr/bin/python3", "-c",
                  "import sys\n"
                  "from fontTools.ttLib import TTFont\n"
                  "from fontTools.ttLib.tables._c_m_a_p import CmapSubtable\n"
                  "f = TTFont(sys.argv[1])\n"
                  "t = CmapSubtable.newSubtable(4); t.platformID = 3; t.platEncID = 0; t.language = 0\n"
                  "t.cmap = {0xF020: 'space', 0xF041: 'a'}\n"
                  "f['cmap'].tables.append(t); f.save(sys.argv[2])\n",
                  (kFonts / "dejavu-cut.ttf").string(), program.string()},
                 &out) != 0)
    KV_SKIP_MISSING() << "fontTools is needed: " << out;
  // The two cmaps give different glyphs for the same code, so GlyphOfA shows that the chosen cmap
  // is really used and not just reported.
  struct Case {
    const char* Title;
    const char* Encoding;  // empty: none
    int32_t Flags;
    T_tt_cmap_type Cmap;
    int32_t GlyphOfA;  // the glyph code 0x41 shows: 2 "A", 3 "a"
  };
  // Flag 32 means nonsymbolic and 4 symbolic. In these rows the named encoding settles the matter,
  // not the flag: without an encoding the (3, 0) cmap is read despite flag 32, and with
  // MacRomanEncoding the (3, 1) cmap is read despite flag 4.
  for (const Case& c : {Case{"no encoding", "", 32, cmt_3_0, 3},
                        Case{"MacRoman, symbolic", "MacRomanEncoding", 4, cmt_3_1, 2},
                        Case{"WinAnsi", "WinAnsiEncoding", 32, cmt_3_1, 2}}) {
    SCOPED_TRACE(c.Title);
    TPdfDictFontTrueType font(nullptr, nullptr);
    font.AddName("Subtype", "TrueType");
    font.AddName("BaseFont", "ABCDEF+SymbolCut");
    if (*c.Encoding) font.AddName("Encoding", c.Encoding);
    TPdfDictionary* descriptor = font.AddDictionary("FontDescriptor");
    descriptor->AddInteger("Flags", c.Flags);
    descriptor->Add("FontFile2", ProgramStream(ReadBytes(program), ""));
    ASSERT_TRUE(font.LoadFont(font));
    font.PrepareEncoding();
    font.FontEncoding().InitEncoding(true);
    TPdfEncoding& encoding = font.FontEncoding();
    EXPECT_EQ(encoding.TTCmap(), c.Cmap);
    // Stays at -1 if no entry has code 0x41, a value that no row expects, so a missing entry fails
    // the check.
    int32_t glyph = -1;
    for (int32_t i = 0; i < encoding.NumCharsetEntries(); ++i)
      if (encoding.GetCharsetEntry(i).FirstFontfileCharcode() == 0x41)
        glyph = encoding.GetCharsetEntry(i).GlyphIndex;
    EXPECT_EQ(glyph, c.GlyphOfA);
  }
}

// Simple subset fonts of installed faces, written into a document that shows text with them.
class SimpleSubsetTest : public ::testing::Test {
 protected:
  // The tests name their faces instead of giving files, so the system platform has to be in place
  // before one is loaded.
  void SetUp() override {
    UseSystemFontPlatform();
    document_.NewDocument();
  }

  // Glyph records for the characters at the codes given (code = Latin-1 value unless given).
  static TPdfTrueTypeFontSubsetData Glyphs(const std::string& face, const std::u32string& text,
                                           std::vector<int32_t> codes = {}) {
    TPdfTrueTypeFontSubsetData data;
    data.Fontname = face;
    // The fallback works per character: a code list shorter than the text covers its beginning,
    // and the rest use their own code point. With "AB" and {65}, B still gets 66.
    for (size_t i = 0; i < text.size(); ++i)
      data.GlyphDataList.AddByUnicode(int32_t(text[i]), i < codes.size() ? codes[i] : int32_t(text[i]));
    return data;
  }

  // A face that cannot be loaded gives an empty result with a null Font, which tests use to skip.
  // tag_ is passed along and moves on with each embedded subset, so the order of calls within a
  // test decides the tags.
  TPdfSubsetFont Subset(TPdfTrueTypeFontSubsetData&& data) {
    if (!data.LoadOpenTypeFont()) return {};
    return CreateSimpleTrueTypeSubset(document_.PdfObjectManager(), data, tag_);
  }

  // Goes through the object manager by number, so it sees the object as the document holds it. The
  // result must come from a successful subset, as the pointer is dereferenced unchecked.
  TPdfDictionary& Dict(const TPdfSubsetFont& font) {
    return static_cast<TPdfDictionary&>(
        *document_.PdfObjectManager().GetObjectByID(font.ObjectId, font.GenerationId));
  }

  TPdfDocument document_;
  // The tag for the next embedded subset, not the one last used.
  std::string tag_ = "AAAAAA";
};

TEST_F(SimpleSubsetTest, EncodingWidthsAndTags) {
  TPdfSubsetFont plain = Subset(Glyphs("DejaVu Sans", U"AB"));
  if (!plain.Font) KV_SKIP_MISSING() << "DejaVu Sans is not installed";
  TPdfDictionary& dict = Dict(plain);
  int32_t first = 0, last = 0;
  std::string encoding;
  EXPECT_TRUE(dict.LookupInteger("FirstChar", first) && dict.LookupInteger("LastChar", last));
  EXPECT_EQ(std::pair(first, last), std::pair(65, 66));
  EXPECT_TRUE(dict.LookupName("Encoding", encoding));
  EXPECT_EQ(encoding, "WinAnsiEncoding");
  // WinAnsiEncoding already says what A and B mean, so no ToUnicode map is written.
  EXPECT_FALSE(dict.ContainsKey("ToUnicode"));
  EXPECT_EQ(plain.BaseFont, "AAAAAA+DejaVu Sans");
  EXPECT_EQ(plain.Font->FontType(), ftTrueType);
  EXPECT_TRUE(plain.Font->IsSystemFont());
  EXPECT_EQ(plain.Font->FontEncoding().GetPdfCharacterWidth(65), 684) << "DejaVu Sans A";
  TPdfDictionary* descriptor = nullptr;
  ASSERT_TRUE(dict.LookupDictionary("FontDescriptor", descriptor));
  EXPECT_TRUE(descriptor->ContainsKey("FontFile2"));
  int32_t flags = 0;
  EXPECT_TRUE(descriptor->LookupInteger("Flags", flags));
  // 34 is 32 (nonsymbolic) plus 2 (serif) in the flag bits of a font descriptor.
  EXPECT_EQ(flags, 34);

  // U+2200 is no WinAnsi character: a difference and a ToUnicode map say what code 128 shows.
  TPdfSubsetFont other = Subset(Glyphs("DejaVu Sans", U"\u2200a", {128, 97}));
  ASSERT_TRUE(other.Font);
  EXPECT_EQ(other.BaseFont, "AAAAAB+DejaVu Sans");
  TPdfDictionary* differences = nullptr;
  ASSERT_TRUE(Dict(other).LookupDictionary("Encoding", differences));
  TPdfArray* list = nullptr;
  ASSERT_TRUE(differences->LookupArray("Differences", list));
  // Code 97 is not listed because it shows "a" in WinAnsi as well; a difference is written just
  // for the code that departs from the base encoding.
  EXPECT_EQ(list->AsString(), "[128 /universal]");
  std::string base;
  EXPECT_TRUE(differences->LookupName("BaseEncoding", base));
  EXPECT_EQ(base, "WinAnsiEncoding");
  EXPECT_TRUE(Dict(other).ContainsKey("ToUnicode"));
  // The literal is split so that the "a" is not read as a third hex digit of the escape.
  EXPECT_EQ(ShownText(*other.Font,
                      "\x80"
                      "a"),
            "\u2200a");

  // Only code 0: no widths array. Without embedding: no program, no tag, and the tag stays.
  TPdfTrueTypeFontSubsetData zero = Glyphs("DejaVu Sans", U"A", {0});
  // With embedding off no program is written, so the name needs no subset tag and the counter is
  // not used up.
  zero.FontEmbedding = false;
  TPdfSubsetFont named = Subset(std::move(zero));
  ASSERT_TRUE(named.Font);
  EXPECT_FALSE(Dict(named).ContainsKey("Widths"));
  EXPECT_EQ(named.BaseFont, "DejaVu Sans");
  // Two embedded subsets have moved the tag from AAAAAA to AAAAAC, and the font that is merely
  // named has left it there.
  EXPECT_EQ(tag_, "AAAAAC");
  EXPECT_FALSE(named.Font->IsSubset());

  // Codes beyond one byte, or one code twice, ask for the Type 0 form.
  TPdfTrueTypeFontSubsetData wide = Glyphs("DejaVu Sans", U"AB", {65, 300});
  EXPECT_FALSE(FitsSimpleSubset(wide));
  TPdfTrueTypeFontSubsetData twice = Glyphs("DejaVu Sans", U"AB", {65, 65});
  EXPECT_FALSE(FitsSimpleSubset(twice));
  TPdfTrueTypeFontSubsetData fits = Glyphs("DejaVu Sans", U"AB");
  EXPECT_TRUE(FitsSimpleSubset(fits));
  // FitsSimpleSubset is the question to ask beforehand; writing the simple form for a doubled code
  // is refused with an exception.
  EXPECT_THROW(Subset(std::move(twice)), EAssertionFailed);
}

TEST_F(SimpleSubsetTest, SavedSubsetsKeepTextAndLook) {
  for (const char* tool : {"pdffonts", "pdftotext", "pdftoppm", "qpdf"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  TScratchDir dir;
  // The same text twice: as code points for choosing glyphs, and as WinAnsi bytes for the page
  // content, where ß is the single byte 0xDF.
  const std::u32string text = U"Subset Stra\u00DFe 2026";
  const std::string shown =
      "Subset Stra\xDF"
      "e 2026";
  // The same page with embedded subsets and with the fonts only named.
  for (const bool embed : {true, false}) {
    // Each pass has its own document and its own tag counter, so the embedded fonts are AAAAAA and
    // AAAAAB whatever was made before.
    TPdfDocument document;
    document.NewDocument();
    TPdfObjPageAttributes* page = document.Pages().InsertPage(0);
    page->InitEmptyPage(400, 200);
    TPdfDictionary* resources = nullptr;
    if (!page->LookupDictionary("Resources", resources)) resources = page->AddDictionary("Resources");
    TPdfDictionary* fonts = resources->AddDictionary("Font");
    std::string tag = "AAAAAA";
    int32_t n = 0;
    for (const char* face : {"DejaVu Sans", "Nimbus Sans"}) {
      // A code given twice does not fit a simple font, so repeated characters are dropped first:
      // the 18 characters of the text leave 13.
      std::u32string unique;
      for (const char32_t ch : text)
        if (unique.find(ch) == std::u32string::npos) unique += ch;
      TPdfTrueTypeFontSubsetData data = Glyphs(face, unique);
      data.FontEmbedding = embed;
      if (!data.LoadOpenTypeFont()) KV_SKIP_MISSING() << face << " is not installed";
      TPdfSubsetFont font = CreateSimpleTrueTypeSubset(document.PdfObjectManager(), data, tag);
      ASSERT_TRUE(font.Font) << face;
      EXPECT_EQ(ShownText(*font.Font, shown), "Subset Straße 2026") << face;
      // The reference is moved into the page resources, so the text check that uses the font comes
      // before it. The names F1 and F2 follow the order of the faces and must match the content
      // stream.
      fonts->Add("F" + std::to_string(++n), std::move(font.FontRef));
    }
    // The text holds no parenthesis or backslash, so it can stand in a PDF literal string without
    // escapes.
    const std::string content =
        "BT /F1 18 Tf 20 150 Td (" + shown + ") Tj ET\nBT /F2 18 Tf 20 100 Td (" + shown + ") Tj ET\n";
    page->Content()->AppendContent(TextBytes(content));
    document.SaveToFile((dir / (embed ? "subset.pdf" : "named.pdf")).string(), {});
  }
  const std::string file = (dir / "subset.pdf").string();
  std::string out;
  ASSERT_EQ(RunProgram({"qpdf", "--check", file}, &out), 0) << out;
  ASSERT_EQ(RunProgram({"pdffonts", file}, &out), 0);
  // Each font a tagged subset, embedded: the TrueType face and the CFF face (Type 1C).
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(AAAAAA\+DejaVu Sans\s+TrueType\s+WinAnsi\s+yes\s+yes)")))
      << out;
  // The base font is the face's own name, NimbusSans-Regular, not the family name "Nimbus Sans"
  // that was asked for.
  EXPECT_TRUE(
      std::regex_search(out, std::regex(R"(AAAAAB\+NimbusSans-Regular\s+Type 1C\s+WinAnsi\s+yes\s+yes)")))
      << out;
  std::string ours, theirs;
  RunProgram({"pdftotext", file, "-"}, &ours);
  RunProgram({"pdftotext", (dir / "named.pdf").string(), "-"}, &theirs);
  // Two lines for the two fonts, and the form feed with which pdftotext ends a page.
  EXPECT_EQ(ours, "Subset Straße 2026\nSubset Straße 2026\n\n\f");
  EXPECT_EQ(ours, theirs);

  // The subsets draw what the installed faces draw.
  auto grey = [&](const std::string& name) {
    // At 36 dpi a point is half a pixel, so the page of 400 by 200 points becomes 200 by 100
    // pixels.
    RunProgram({"pdftoppm", "-r", "36", "-gray", "-singlefile", (dir / (name + ".pdf")).string(),
                (dir / name).string()});
    const std::vector<uint8_t> pgm = ReadBytes(dir / (name + ".pgm"));
    // A grey PGM holds one byte per pixel after a short header, so the last 20000 bytes are the
    // picture and the header need not be parsed. The min keeps the start of the range inside a
    // file that came out shorter.
    return std::vector<uint8_t>(pgm.end() - std::min<ptrdiff_t>(ptrdiff_t(pgm.size()), 200 * 100), pgm.end());
  };
  const std::vector<uint8_t> embedded = grey("subset"), named = grey("named");
  ASSERT_EQ(embedded.size(), named.size());
  size_t inked = 0, differing = 0;
  // Ink is counted in the rendering of the installed faces. A pixel differs only beyond 96 of 255
  // grey levels, which lets slight differences at glyph edges pass. With 250 inked pixels, at most
  // 24 may differ.
  for (size_t i = 0; i < named.size(); ++i) {
    inked += named[i] < 128;
    differing += std::abs(int(named[i]) - int(embedded[i])) > 96;
  }
  // Rules out a nearly blank page, on which the comparison would say nothing.
  EXPECT_GT(inked, 100u);
  EXPECT_LT(differing, inked / 10);
}

TEST_F(SimpleSubsetTest, TheServiceChoosesTheSimpleOrTheType0Form) {
  // The subset service is reached through the concrete manager class, so the cast also checks that
  // the document uses that class.
  auto* manager = dynamic_cast<TPdfFontManager*>(document_.PdfFontManager().get());
  ASSERT_TRUE(manager);
  TPdfTrueTypeFontSubsetData simple = Glyphs("DejaVu Sans", U"AB");
  if (!simple.LoadOpenTypeFont()) KV_SKIP_MISSING() << "DejaVu Sans is not installed";
  const TCachedFontItemPtr one = AsCachedFontItem(manager->CreateTrueTypeSubset(simple));
  ASSERT_TRUE(one && one->BaseFont());
  EXPECT_EQ(one->BaseFont()->FontType(), ftTrueType);
  // Code 300 does not fit one byte, so the same call has to choose the composite form here.
  TPdfTrueTypeFontSubsetData wide = Glyphs("DejaVu Sans", U"A\u0416", {65, 300});
  const TCachedFontItemPtr two = AsCachedFontItem(manager->CreateTrueTypeSubset(wide));
  ASSERT_TRUE(two && two->BaseFont());
  EXPECT_EQ(two->BaseFont()->FontType(), ftType0);
  // Both forms draw on one tag counter: the two subsets took AAAAAA and AAAAAB.
  EXPECT_EQ(manager->SubsetID(), "AAAAAC");
}

// An installed Type 1 face: its program file, Helvetica's metrics and widths unless they fail.
class TType1FacePlatform : public TNullFontPlatform {
 public:
  // Turned off in the middle of a test to make the width query report failure while the rest of
  // the face still works.
  bool Measurable = true;
  // Name and style are ignored, so a request for whatever face gets the same program.
  std::unique_ptr<TStream> LoadFontFromSystem(const std::string&, TFontStyles) override {
    return std::make_unique<TMemoryStream>(ReadBytes(kUrwType1));
  }
  TFontMetrics GetFontMetrics(const std::string&, TFontStyles) override {
    TFontMetrics metrics;
    // With 1000 units to the em the widths below are already in the thousandths that a PDF font
    // uses.
    metrics.fomEMSquare = 1000;
    metrics.fomCapEmHeight = 718;
    return metrics;
  }
  bool GetCharacterWidths(const std::string&, TFontStyles, int32_t first, int32_t last,
                          std::vector<int32_t>& widths) override {
    // Expects last to be no smaller than first; the slot for code c is c - first.
    widths.assign(size_t(last - first + 1), 0);
    for (int32_t c = first; c <= last; ++c)
      widths[size_t(c - first)] = c == 'A' ? 667 : c == 'B' ? 667 : 500;
    // The widths are filled in even when the query fails, so a caller has to go by the return
    // value and not by the contents.
    return Measurable;
  }
};

TEST(PdfType1Subset, CarriesTheWholeProgramForTheCodeRange) {
  if (!fs::exists(kUrwType1)) KV_SKIP_MISSING() << "URW fonts missing (scripts/setup.sh)";
  // Declared before the restoring object, so it is destroyed after it: objects go in reverse
  // order, and the global pointer is cleared while the platform still exists.
  TType1FacePlatform platform;
  SetFontPlatform(&platform);
  struct TRestore {
    ~TRestore() { SetFontPlatform(nullptr); }
  } restore;
  TPdfDocument document;
  document.NewDocument();
  TPdfType1FontSubsetData data;
  data.Fontname = "Nimbus Sans";
  EXPECT_FALSE(CreateType1Subset(document.PdfObjectManager(), data).Font) << "no glyphs";
  // The codes are out of order and one exceeds a byte, which shows that the range is built from
  // the lowest code and capped: 65 to 255, not 66 to 400.
  for (const int32_t code : {66, 65, 400}) {
    TPdfTrueTypeFontSubsetGlyphData glyph;
    glyph.Charcode = code;
    data.GlyphDataList.Add(glyph);
  }
  TPdfSubsetFont font = CreateType1Subset(document.PdfObjectManager(), data);
  ASSERT_TRUE(font.Font);
  EXPECT_EQ(font.BaseFont, "NimbusSans-Regular");
  EXPECT_EQ(font.Font->FontType(), ftType1C) << "the program reads and converts";
  EXPECT_EQ(std::pair(font.Font->FirstChar(), font.Font->LastChar()), std::pair(65, 255));
  EXPECT_EQ(font.Font->FontEncoding().GetPdfCharacterWidth(65), 667);
  // Code 0xC4 was not among the glyphs asked for, yet it reads as Ä, because the range covers it
  // and the whole program is carried.
  EXPECT_EQ(ShownText(*font.Font, "AB\xC4"), "ABÄ");
  TPdfDictionary* descriptor = nullptr;
  ASSERT_TRUE(
      static_cast<TPdfDictionary*>(font.FontRef->AsObject())->LookupDictionary("FontDescriptor", descriptor));
  TPdfStream* program = nullptr;
  // The dictionary still holds the Type 1 program under FontFile, even though the font object
  // works with the converted CFF form.
  ASSERT_TRUE(descriptor->LookupStream("FontFile", program));
  // Length2 is the size of the encrypted portion, which a reader of an embedded Type 1 program
  // needs in order to find its parts.
  EXPECT_TRUE(program->Dictionary()->ContainsKey("Length2"));

  // With the same glyphs as before, the widths are now the sole thing that fails, so the exception
  // can be put down to them.
  platform.Measurable = false;
  EXPECT_THROW(CreateType1Subset(document.PdfObjectManager(), data), EFontPlatformError);
}

// The installed Type 1 face itself, found beside its OpenType form, embedded and checked by the
// independent tools.
TEST(PdfType1Subset, InstalledFaceIsEmbeddedAsItsType1Program) {
  for (const char* tool : {"pdffonts", "pdftotext", "qpdf"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  if (!fs::exists(kUrwType1)) KV_SKIP_MISSING() << "URW fonts missing (fonts-urw-base35)";
  const TSystemPlatformInUse platform;
  TScratchDir dir;
  // Written as the inside of a PDF literal string: the parentheses are escaped, and the octal 374
  // is 3 * 64 + 7 * 8 + 4 = 252, or 0xFC, the WinAnsi code of ü.
  const std::string shown = "Type 1 \\(Nimbus\\) \\374ber 2026";
  TPdfDocument document;
  document.NewDocument();
  TPdfObjPageAttributes* page = document.Pages().InsertPage(0);
  page->InitEmptyPage(400, 200);
  TPdfType1FontSubsetData data;
  data.Fontname = "Nimbus Sans";
  // The digit 0 of "2026" is not in this list. It is shown all the same, since the font covers the
  // whole range from the space (32) to ü (252).
  for (const char32_t code : std::u32string(U" 126()TypeNimbusr\u00FC")) {
    TPdfTrueTypeFontSubsetGlyphData glyph;
    glyph.Charcode = int32_t(code);
    data.GlyphDataList.Add(glyph);
  }
  TPdfSubsetFont font = CreateType1Subset(document.PdfObjectManager(), data);
  ASSERT_TRUE(font.Font);
  EXPECT_EQ(font.BaseFont, "NimbusSans-Regular");
  EXPECT_EQ(std::pair(font.Font->FirstChar(), font.Font->LastChar()), std::pair(32, 0xFC));
  EXPECT_EQ(font.Font->FontEncoding().GetPdfCharacterWidth('T'), 611) << "the face's own width";
  TPdfDictionary* resources = nullptr;
  if (!page->LookupDictionary("Resources", resources)) resources = page->AddDictionary("Resources");
  resources->AddDictionary("Font")->Add("F1", std::move(font.FontRef));
  const std::string content = "BT /F1 24 Tf 20 100 Td (" + shown + ") Tj ET\n";
  page->Content()->AppendContent(TextBytes(content));
  const std::string file = (dir / "type1.pdf").string();
  document.SaveToFile(file, {});

  std::string out;
  ASSERT_EQ(RunProgram({"qpdf", "--check", file}, &out), 0) << out;
  ASSERT_EQ(RunProgram({"pdffonts", file}, &out), 0);
  // The leading line break in the pattern makes sure that no tag stands before the name, and the
  // final "no" says that the font is not a subset.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nNimbusSans-Regular\s+Type 1\s+WinAnsi\s+yes\s+no)")))
      << "the whole program, embedded: " << out;
  RunProgram({"pdftotext", file, "-"}, &out);
  EXPECT_EQ(out, "Type 1 (Nimbus) \u00FCber 2026\n\n\f");
}

// The descriptors of fonts made from installed faces say how the face slants and whether it is
// monospaced, as its program does (URW's italics slant by reals such as -15.5).
TEST(PdfFontSubsetDescriptors, SlantAndPitchAreThoseOfTheFace) {
  const TSystemPlatformInUse platform;
  struct TCase {
    const char* Face;
    TFontStyles Styles;
    bool Type1;
    double Angle;
    int32_t Flags;
  };
  // To the common 34 the italic faces add 64 and the monospaced ones 1. The angles, -15.5 among
  // them, are exact in binary, so comparing doubles for equality is sound here.
  const std::vector<TCase> cases = {{"Nimbus Roman", {fsItalic}, true, -15.5, 34 | 64},
                                    {"Nimbus Mono PS", {}, true, 0, 34 | 1},
                                    {"DejaVu Sans", {fsItalic}, false, -11, 34 | 64},
                                    {"DejaVu Sans Mono", {}, false, 0, 34 | 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Face);
    TPdfDocument document;
    document.NewDocument();
    TPdfSubsetFont font;
    if (c.Type1) {
      // Missing faces drop their row and let the others run. This one file stands for the whole
      // set of URW Type 1 faces.
      if (!MachineHasFile(kUrwType1)) continue;
      TPdfType1FontSubsetData data;
      data.Fontname = c.Face;
      data.FontStyles = c.Styles;
      TPdfTrueTypeFontSubsetGlyphData glyph;
      glyph.Charcode = 'A';
      data.GlyphDataList.Add(glyph);
      font = CreateType1Subset(document.PdfObjectManager(), data);
    } else {
      TPdfTrueTypeFontSubsetData data;
      data.Fontname = c.Face;
      data.FontStyles = c.Styles;
      data.GlyphDataList.AddByUnicode('A', 'A');
      if (!data.LoadOpenTypeFont()) continue;
      std::string tag = "AAAAAA";
      font = CreateSimpleTrueTypeSubset(document.PdfObjectManager(), data, tag);
    }
    ASSERT_TRUE(font.Font);
    TPdfDictionary* descriptor = nullptr;
    ASSERT_TRUE(static_cast<TPdfDictionary*>(font.FontRef->AsObject())
                    ->LookupDictionary("FontDescriptor", descriptor));
    // The starting values 1 and 0 match no row, so an entry that is absent from the descriptor
    // cannot pass for the expected one.
    double angle = 1;
    int32_t flags = 0;
    EXPECT_TRUE(descriptor->LookupReal("ItalicAngle", angle) && descriptor->LookupInteger("Flags", flags));
    EXPECT_EQ(angle, c.Angle);
    EXPECT_EQ(flags, c.Flags);
  }
}

}  // namespace
