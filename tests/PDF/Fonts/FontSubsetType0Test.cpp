// Type 0 subset fonts written from the glyph records of an installed TrueType face: records given by
// glyph index or by character, the caller's widths, the descriptor, and the saved file as other
// readers see it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Fonts/PdfFontSubset.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfTypes.h"
#include "support/FontTextSupport.h"
#include "support/TestSupport.h"

namespace {

// Builds TrueType subset fonts from lists of glyph records and checks both the PDF objects and
// what other programs read from the saved file. The fixture loads the face once for its own cmap
// lookups, so expected glyph indices come from the face rather than from the subset code. A test
// fills a TPdfTrueTypeFontSubsetData, passes it to a create function that completes the records in
// place, then follows the returned font through its descendant to the descriptor. The subset tag
// is shared state: it goes in by reference and moves on after each tagged font, so the order of
// calls decides the names. The last test swaps the global font platform for faces cut by a script.
constexpr const char* kType0Face = "DejaVu Sans";

class Type0SubsetTest : public ::testing::Test {
 protected:
  // The face is loaded here once to learn whether it is installed and to get its (3,1) cmap, the
  // Windows Unicode one. cmap_ is taken before the move, so it relies on probe_ taking over that
  // same loaded face.
  void SetUp() override {
    UseSystemFontPlatform();
    document_.NewDocument();
    TPdfTrueTypeFontSubsetData probe;
    probe.Fontname = kType0Face;
    if (!probe.LoadOpenTypeFont()) KV_SKIP_MISSING() << kType0Face << " is not installed";
    cmap_ = probe.OpenTypeFont()->CMap().FindCmap(3, 1);
    ASSERT_TRUE(cmap_);
    probe_ = std::move(probe);
  }

  int32_t GlyphOf(char32_t ch) const { return cmap_->CharacterCodeToGlyphIndex(int32_t(ch)); }

  // -1 means "not given": Record('H', 300) leaves the glyph and width to be found, and Record(-1,
  // 301, g) leaves the character to be found from glyph g.
  static TPdfTrueTypeFontSubsetGlyphData Record(int32_t unicode, int32_t code, int32_t glyph = -1,
                                                int32_t width = -1) {
    TPdfTrueTypeFontSubsetGlyphData record;
    record.Unicode = unicode;
    record.Charcode = code;
    record.GlyphIndex = glyph;
    record.PdfCharWidth = width;
    return record;
  }

  // Each call returns data whose face is not loaded yet, with the records in the order given, so
  // tests can address them by position afterwards.
  static TPdfTrueTypeFontSubsetData Data(std::vector<TPdfTrueTypeFontSubsetGlyphData> glyphs) {
    TPdfTrueTypeFontSubsetData data;
    data.Fontname = kType0Face;
    for (const TPdfTrueTypeFontSubsetGlyphData& glyph : glyphs)
      data.GlyphDataList.Add(glyph);
    return data;
  }

  // data is not const because the create function writes the missing glyph indices, characters and
  // codes back into its records. Tests read those results from data, not from the returned font.
  TPdfSubsetFont Subset(TPdfTrueTypeFontSubsetData& data) {
    return CreateType0TrueTypeSubset(document_.PdfObjectManager(), data, tag_);
  }

  // The cast is unchecked, so callers first assert that font.Font is set.
  static TPdfDictionary& Dict(const TPdfSubsetFont& font) {
    return static_cast<TPdfDictionary&>(*font.FontRef->AsObject());
  }

  // ASSERT macros need a void function, so the helpers that return a reference use EXPECT. A Type
  // 0 font has exactly one descendant, and that one carries the widths and the descriptor.
  static TPdfDictionary& CidFont(const TPdfSubsetFont& font) {
    TPdfArray* descendants = nullptr;
    TPdfDictionary* cid = nullptr;
    EXPECT_TRUE(Dict(font).LookupArray("DescendantFonts", descendants));
    EXPECT_TRUE(descendants && descendants->Count() == 1 && descendants->GetDictionaryValue(0, cid));
    return *cid;
  }

  static TPdfDictionary& Descriptor(const TPdfSubsetFont& font) {
    TPdfDictionary* descriptor = nullptr;
    EXPECT_TRUE(CidFont(font).LookupDictionary("FontDescriptor", descriptor));
    return *descriptor;
  }

  // Two-byte codes of the glyphs.
  static std::string Codes(std::initializer_list<int32_t> glyphs) {
    std::string codes;
    // High byte first, as Identity-H reads codes: glyph 0x0123 becomes the bytes 01 23. The code
    // shown is the glyph index itself, not the Charcode of a record.
    for (const int32_t g : glyphs)
      codes += {char(g >> 8), char(g & 0xFF)};
    return codes;
  }

  TPdfDocument document_;
  // The tag for the next font. A tagged subset uses it and leaves the following one here, AAAAAA
  // then AAAAAB.
  std::string tag_ = "AAAAAA";
  TPdfTrueTypeFontSubsetData probe_;
  // Borrowed from the face held by probe_, so it must not be used after probe_ is cleared or
  // loaded again.
  const TCustomCMapItem* cmap_ = nullptr;
};

TEST_F(Type0SubsetTest, RecordsByGlyphOrCharacterWithTheCallersWidths) {
  // One record for each way of asking: by character, by glyph alone, and by character with a width
  // of the caller's. The codes 300 and 301 differ from the characters on purpose, so that the
  // checks below can see them replaced.
  TPdfTrueTypeFontSubsetData data = Data({Record('H', 300), Record(-1, 301, GlyphOf(U'Ж')),
                                          Record(' ', 32, -1, 250), Record('i', 'i', -1, 777)});
  TPdfSubsetFont font = Subset(data);
  ASSERT_TRUE(font.Font);
  EXPECT_EQ(font.Font->FontType(), ftType0);
  EXPECT_TRUE(font.Font->IsSystemFont());
  // The glyph record is completed: its character from the cmap, the code is the character.
  EXPECT_EQ(data.GlyphDataList.Items(1).Unicode, 0x416);
  // The caller's 301 is gone: 0x416 is the character found for the glyph. In the same way the 300
  // of H becomes 'H'.
  EXPECT_EQ(data.GlyphDataList.Items(1).Charcode, 0x416);
  EXPECT_EQ(data.GlyphDataList.Items(0).GlyphIndex, GlyphOf(U'H'));
  EXPECT_EQ(data.GlyphDataList.Items(0).Charcode, 'H');
  // Reading the glyph codes back as text goes through the font's own mapping to Unicode, in an
  // order unlike that of the records.
  EXPECT_EQ(ShownText(*font.Font, Codes({GlyphOf('H'), GlyphOf('i'), GlyphOf(' '), GlyphOf(U'Ж')})), "Hi Ж");
  // The caller's widths, and the face's where none is given (DejaVu Sans H: 752).
  TPdfEncoding& encoding = font.Font->FontEncoding();
  // Widths are looked up by glyph index, as that is the code in this font.
  EXPECT_EQ(encoding.GetPdfCharacterWidth(GlyphOf('i')), 777);
  EXPECT_EQ(encoding.GetPdfCharacterWidth(GlyphOf(' ')), 250);
  EXPECT_EQ(encoding.GetPdfCharacterWidth(GlyphOf('H')), 752);
  // The space is reported by its glyph index too, with the caller's 250 rather than the face's own
  // width.
  EXPECT_EQ(std::pair(font.SpaceCode, font.SpaceWidth), std::pair(GlyphOf(' '), 250));

  // The names: BaseFont is the full name with the tag, the descriptor the name without it.
  EXPECT_EQ(font.BaseFont, "AAAAAA+DejaVu Sans");
  EXPECT_EQ(tag_, "AAAAAB");
  std::string name;
  EXPECT_TRUE(Dict(font).LookupName("BaseFont", name) && name == "AAAAAA+DejaVu Sans");
  EXPECT_TRUE(Dict(font).LookupName("Encoding", name) && name == "Identity-H");
  TPdfDictionary& cid = CidFont(font);
  EXPECT_TRUE(cid.LookupName("Subtype", name) && name == "CIDFontType2");
  EXPECT_TRUE(cid.LookupName("BaseFont", name) && name == "AAAAAA+DejaVu Sans");
  // Without this entry the PDF default is Identity, so a CID is the glyph index in the program.
  // That is what lets glyph indices serve as codes.
  EXPECT_FALSE(cid.ContainsKey("CIDToGIDMap"));
  TPdfDictionary& descriptor = Descriptor(font);
  EXPECT_TRUE(descriptor.LookupName("FontName", name) && name == "DejaVu Sans");
  EXPECT_TRUE(descriptor.LookupByteString("FontFamily", name) && name == "DejaVu Sans");
  int32_t flags = 0, angle = -1;
  EXPECT_TRUE(descriptor.LookupInteger("Flags", flags) && descriptor.LookupInteger("ItalicAngle", angle));
  EXPECT_EQ(std::pair(flags, angle), std::pair(34, 0));
  EXPECT_TRUE(descriptor.ContainsKey("FontFile2"));
  TPdfStream* toUnicode = nullptr;
  EXPECT_TRUE(Dict(font).LookupStream("ToUnicode", toUnicode));

  // Subset needs an lvalue, and dereferencing the unique_ptr gives one that lives to the end of
  // the statement. An empty list yields a result with a null Font.
  EXPECT_FALSE(Subset(*std::make_unique<TPdfTrueTypeFontSubsetData>(Data({}))).Font) << "no glyphs";
}

TEST_F(Type0SubsetTest, DefaultWidthIsTheWidthOfMoreThanTenGlyphs) {
  struct Case {
    int32_t Narrow, Wide;  // glyph counts of width 500 and 600
    int32_t DW;            // 0: none written
  };
  // Eleven glyphs of one width are enough and ten are not. With 11 of each the result is 500,
  // which is both the smaller width and the one met first; with 3 and 12 the larger group wins.
  for (const Case c : {Case{11, 10, 500}, Case{10, 0, 0}, Case{11, 11, 500}, Case{3, 12, 600}}) {
    std::vector<TPdfTrueTypeFontSubsetGlyphData> glyphs;
    // The largest case has 22 glyphs, 'A' to 'V', so each record is a different letter and no
    // width is counted for a repeated character.
    for (int32_t i = 0; i < c.Narrow + c.Wide; ++i)
      glyphs.push_back(Record('A' + i, 'A' + i, -1, i < c.Narrow ? 500 : 600));
    TPdfTrueTypeFontSubsetData data = Data(glyphs);
    TPdfSubsetFont font = Subset(data);
    ASSERT_TRUE(font.Font);
    // Starts at 0 to match the cases without an entry. The lookup result is ignored because a
    // missing DW is a valid outcome here.
    int32_t dw = 0;
    CidFont(font).LookupInteger("DW", dw);
    EXPECT_EQ(dw, c.DW) << c.Narrow << "/" << c.Wide;
    // Every glyph keeps its width through /DW and /W.
    for (int32_t i = 0; i < c.Narrow + c.Wide; ++i)
      EXPECT_EQ(font.Font->FontEncoding().GetPdfCharacterWidth(GlyphOf(char32_t('A' + i))),
                i < c.Narrow ? 500 : 600)
          << c.Narrow << "/" << c.Wide << " glyph " << i;
  }
}

TEST_F(Type0SubsetTest, WithoutEmbeddingNoProgramNoTagAndStillAToUnicodeStream) {
  TPdfTrueTypeFontSubsetData data = Data({Record('A', 300), Record(0x416, 301)});
  // Switching embedding off also drops the tag from the name and leaves tag_ unused for the next
  // font. A face whose licence forbids embedding behaves differently: see the restricted face
  // below, which is still tagged.
  data.FontEmbedding = false;
  TPdfSubsetFont font = Subset(data);
  ASSERT_TRUE(font.Font);
  EXPECT_EQ(font.BaseFont, "DejaVu Sans");
  EXPECT_EQ(tag_, "AAAAAA");
  EXPECT_FALSE(Descriptor(font).ContainsKey("FontFile2"));
  // /ToUnicode names a stream: a name there is no valid entry, and readers would lose the text.
  TPdfStream* toUnicode = nullptr;
  EXPECT_TRUE(Dict(font).LookupStream("ToUnicode", toUnicode));
  EXPECT_EQ(ShownText(*font.Font, Codes({GlyphOf('A'), GlyphOf(U'Ж')})), "AЖ");
}

TEST_F(Type0SubsetTest, GlyphRecordsAndClear) {
  // Adding only stores what was passed. No face is loaded here, so the missing fields stay at -1
  // until a font is created.
  TPdfTrueTypeFontSubsetData data = Data({});
  data.GlyphDataList.AddByUnicode('A', 300);
  data.GlyphDataList.AddByUnicode('B', 301, 640);
  data.GlyphDataList.AddByGlyphIndex(GlyphOf(U'Ж'), 302);
  // The same glyph again with another code: the list keeps both records and does not merge them.
  data.GlyphDataList.AddByGlyphIndex(GlyphOf(U'Ж'), 303, 700);
  struct Case {
    int32_t GlyphIndex, Unicode, Charcode, PdfCharWidth;
  };
  const Case expected[] = {
      {-1, 'A', 300, -1}, {-1, 'B', 301, 640}, {GlyphOf(U'Ж'), -1, 302, -1}, {GlyphOf(U'Ж'), -1, 303, 700}};
  ASSERT_EQ(data.GlyphDataList.Count(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    const TPdfTrueTypeFontSubsetGlyphData& glyph = data.GlyphDataList.Items(i);
    const Case& c = expected[i];
    EXPECT_EQ(std::tuple(glyph.GlyphIndex, glyph.Unicode, glyph.Charcode, glyph.PdfCharWidth),
              std::tuple(c.GlyphIndex, c.Unicode, c.Charcode, c.PdfCharWidth))
        << i;
  }
  // With four records the valid positions are 0 to 3, so 4 and -1 are the nearest positions
  // outside on either side.
  EXPECT_THROW(data.GlyphDataList.Items(4), EArgumentOutOfRangeException);
  EXPECT_THROW(data.GlyphDataList.Items(-1), EArgumentOutOfRangeException);

  // Clear empties the list; the face stays, and the next load reads it again.
  TTrueTypeSfntWrapper* face = data.LoadOpenTypeFont();
  ASSERT_TRUE(face);
  EXPECT_EQ(data.LoadOpenTypeFont(), face) << "loaded once";
  data.Clear();
  EXPECT_EQ(data.GlyphDataList.Count(), 0);
  EXPECT_EQ(data.OpenTypeFont(), face);
  // A different address shows that the face was read again, not handed back from before Clear.
  TTrueTypeSfntWrapper* again = data.LoadOpenTypeFont();
  EXPECT_TRUE(again && again != face);
}

// The contour counts fontTools reads for glyph indices of a TrueType program; empty without python.
std::string FontToolsContours(const std::filesystem::path& file, const std::vector<int32_t>& glyphs) {
  if (!std::filesystem::exists("/usr/bin/python3")) return {};
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                   "import sys\n"
                                   "from fontTools.ttLib import TTFont\n"
                                   "f = TTFont(sys.argv[1]); order = f.getGlyphOrder(); glyf = f['glyf']\n"
                                   "print(' '.join(str(max(glyf[order[int(g)]].numberOfContours, 0))"
                                   " for g in sys.argv[2:]))\n",
                                   file.string()};
  for (const int32_t g : glyphs)
    argv.push_back(std::to_string(g));
  std::string out;
  RunProgram(argv, &out);
  return out;
}

TEST_F(Type0SubsetTest, SavedSubsetsReadBackWithTheirGlyphs) {
  for (const char* tool : {"pdffonts", "pdftotext", "qpdf"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  TScratchDir dir;
  TPdfObjPageAttributes* page = document_.Pages().InsertPage(0);
  page->InitEmptyPage(400, 200);
  TPdfDictionary* resources = nullptr;
  // An empty page may or may not bring its own resources, so both cases end with one dictionary to
  // hold the fonts.
  if (!page->LookupDictionary("Resources", resources)) resources = page->AddDictionary("Resources");
  TPdfDictionary* fonts = resources->AddDictionary("Font");

  // F1: Ж given only by its glyph index. F2: "Q" drawn with the glyph of "&", a glyph its character
  // does not reach through the cmap.
  const std::u32string text = U"Hi Жук";
  std::vector<TPdfTrueTypeFontSubsetGlyphData> glyphs;
  // All characters but Ж are given by character, with the code 0 left for the create function to
  // fill in.
  for (const char32_t ch : text)
    glyphs.push_back(ch == U'Ж' ? Record(-1, 0, GlyphOf(ch)) : Record(int32_t(ch), 0));
  TPdfTrueTypeFontSubsetData first = Data(glyphs);
  TPdfTrueTypeFontSubsetData second = Data({Record('Q', 0, GlyphOf('&'))});
  std::string content;
  std::vector<std::vector<uint8_t>> programs;
  int32_t n = 0;
  // Both fonts draw on the same tag_, so the order fixes the names checked below: first gets
  // AAAAAA and second AAAAAB.
  for (TPdfTrueTypeFontSubsetData* data : {&first, &second}) {
    TPdfSubsetFont font = Subset(*data);
    ASSERT_TRUE(font.Font);
    TPdfStream* program = nullptr;
    ASSERT_TRUE(Descriptor(font).LookupStream("FontFile2", program));
    // Copied now because the descriptor is reached through font.FontRef, which is moved into the
    // page resources at the end of the loop body.
    programs.push_back(program->DecodedStreamAsByteArray());
    std::string hex;
    // Must run after Subset: only then do records given by character have a glyph index. Each is
    // written as four hex digits, so glyph 43 gives 002B.
    for (const TPdfTrueTypeFontSubsetGlyphData& glyph : data->GlyphDataList) {
      char four[8];
      std::snprintf(four, sizeof four, "%04X", unsigned(glyph.GlyphIndex));
      hex += four;
    }
    const std::string key = "F" + std::to_string(++n);
    // The baselines are at 150 for F1 and 100 for F2, far enough apart for pdftotext to report two
    // lines.
    content += "BT /" + key + " 18 Tf 20 " + std::to_string(200 - 50 * n) + " Td <" + hex + "> Tj ET\n";
    fonts->Add(key, std::move(font.FontRef));
  }
  page->Content()->AppendContent(TextBytes(content));
  const std::string file = (dir / "type0.pdf").string();
  document_.SaveToFile(file, {});

  std::string out;
  // qpdf returns 0 only when it finds neither errors nor warnings.
  ASSERT_EQ(RunProgram({"qpdf", "--check", file}, &out), 0) << out;
  ASSERT_EQ(RunProgram({"pdffonts", file}, &out), 0);
  // The two "yes" columns are pdffonts' embedded and subset flags.
  EXPECT_TRUE(
      std::regex_search(out, std::regex(R"(AAAAAA\+DejaVu Sans\s+CID TrueType\s+Identity-H\s+yes\s+yes)")))
      << out;
  EXPECT_TRUE(
      std::regex_search(out, std::regex(R"(AAAAAB\+DejaVu Sans\s+CID TrueType\s+Identity-H\s+yes\s+yes)")))
      << out;
  RunProgram({"pdftotext", file, "-"}, &out);
  // Q and not & shows that the text follows the character of the record, not the glyph drawn. The
  // form feed ends the page.
  EXPECT_EQ(out, "Hi Жук\nQ\n\n\f");

  // The glyph given by index has its outline in the reduced program, an unused one has none; the glyph
  // chosen against the cmap keeps the whole program.
  WriteBytes(dir / "first.ttf", std::string(programs[0].begin(), programs[0].end()));
  WriteBytes(dir / "second.ttf", std::string(programs[1].begin(), programs[1].end()));
  const std::string reduced =
      FontToolsContours(dir / "first.ttf", {GlyphOf(U'Ж'), GlyphOf('H'), GlyphOf('Z')});
  if (reduced.empty()) KV_SKIP_MISSING() << "fontTools is needed";
  EXPECT_EQ(reduced, "1 1 0\n") << "contours of Ж, H, Z";
  // Z was not asked for, yet it still has its one contour here, unlike the 0 in the reduced
  // program. That is how the whole program is recognised.
  EXPECT_EQ(FontToolsContours(dir / "second.ttf", {GlyphOf('&'), GlyphOf('Z')}), "2 1\n") << "of &, Z";
}

// Installed faces made from a small TrueType program: "Symbol Cut" with a symbol (3,0) cmap, and
// "Restricted Cut" whose licence forbids embedding.
class TCutFacePlatform : public TNullFontPlatform {
 public:
  std::map<std::string, std::filesystem::path> Files;
  // A name missing from Files acts as a face that is not installed. The file is read at each load,
  // so the paths may be set before the files are written. The style is ignored.
  std::unique_ptr<TStream> LoadFontFromSystem(const std::string& name, TFontStyles) override {
    const auto it = Files.find(name);
    return it == Files.end() ? nullptr : std::make_unique<TMemoryStream>(ReadBytes(it->second));
  }
};

TEST(SubsetFacesTest, SymbolicAndRestrictedFaces) {
  TScratchDir dir;
  TCutFacePlatform platform;
  platform.Files = {{"Symbol Cut", dir / "symbol.ttf"}, {"Restricted Cut", dir / "restricted.ttf"}};
  std::string out;
  // The script reloads the source face before adding the symbol cmap, so the symbolic face does
  // not carry the fsType 2 that marks the restricted one. The missing python check comes first and
  // keeps the script from being started.
  if (!std::filesystem::exists("/usr/bin/python3") ||
      RunProgram({"/usr/bin/python3", "-c",
                  "import sys\n"
                  "from fontTools.ttLib import TTFont\n"
                  "from fontTools.ttLib.tables._c_m_a_p import CmapSubtable\n"
                  "f = TTFont(sys.argv[1])\n"
                  "f['OS/2'].fsType = 2; f.save(sys.argv[3])\n"
                  "f = TTFont(sys.argv[1])\n"
                  "t = CmapSubtable.newSubtable(4); t.platformID = 3; t.platEncID = 0; t.language = 0\n"
                  "t.cmap = {0xF020: 'space', 0xF041: 'a'}\n"
                  "f['cmap'].tables.append(t); f.save(sys.argv[2])\n",
                  (std::filesystem::path(KV_FIXTURE_DIR) / "fonts" / "dejavu-cut.ttf").string(),
                  platform.Files["Symbol Cut"].string(), platform.Files["Restricted Cut"].string()},
                 &out) != 0)
    KV_SKIP_MISSING() << "fontTools is needed: " << out;
  SetFontPlatform(&platform);
  // The platform is global and points at a local object. A destructor resets it even when an
  // ASSERT returns early, and being declared after platform it runs before platform is destroyed.
  struct TRestore {
    ~TRestore() { SetFontPlatform(nullptr); }
  } restore;
  TPdfDocument document;
  document.NewDocument();
  std::string tag = "AAAAAA";

  // The symbolic face: no /Encoding, no /ToUnicode, /Flags 4, the program written.
  TPdfTrueTypeFontSubsetData symbol;
  symbol.Fontname = "Symbol Cut";
  // The character is the private use value that the added cmap holds, 0xF041, while the code shown
  // in the PDF is 0x41.
  symbol.GlyphDataList.AddByUnicode(0xF041, 0x41);
  TPdfSubsetFont symbolFont = CreateSimpleTrueTypeSubset(document.PdfObjectManager(), symbol, tag);
  ASSERT_TRUE(symbolFont.Font);
  auto& symbolDict = static_cast<TPdfDictionary&>(*symbolFont.FontRef->AsObject());
  EXPECT_FALSE(symbolDict.ContainsKey("Encoding"));
  EXPECT_FALSE(symbolDict.ContainsKey("ToUnicode"));
  TPdfDictionary* descriptor = nullptr;
  ASSERT_TRUE(symbolDict.LookupDictionary("FontDescriptor", descriptor));
  int32_t flags = 0;
  EXPECT_TRUE(descriptor->LookupInteger("Flags", flags));
  EXPECT_EQ(flags, 4);
  EXPECT_TRUE(descriptor->ContainsKey("FontFile2"));
  EXPECT_EQ(symbol.GlyphDataList.Items(0).GlyphIndex, 3) << "the glyph of 0xF041 in the symbol cmap";
  EXPECT_EQ(tag, "AAAAAB");

  // The restricted face: no program in either form, but the name is tagged and the tag advances.
  for (const bool type0 : {false, true}) {
    SCOPED_TRACE(type0 ? "Type 0" : "simple");
    TPdfTrueTypeFontSubsetData restricted;
    restricted.Fontname = "Restricted Cut";
    restricted.GlyphDataList.AddByUnicode('A', 65);
    // A copy, because the call below changes tag, and the name must carry the value from before
    // the call.
    const std::string expectedTag = tag;
    TPdfSubsetFont font = type0 ? CreateType0TrueTypeSubset(document.PdfObjectManager(), restricted, tag)
                                : CreateSimpleTrueTypeSubset(document.PdfObjectManager(), restricted, tag);
    ASSERT_TRUE(font.Font);
    EXPECT_TRUE(font.BaseFont.starts_with(expectedTag + "+")) << font.BaseFont;
    EXPECT_NE(tag, expectedTag);
    auto& dict = static_cast<TPdfDictionary&>(*font.FontRef->AsObject());
    // A simple font holds its descriptor itself, so cid starts at the font dictionary and moves to
    // the descendant only for Type 0.
    TPdfDictionary* cid = &dict;
    TPdfArray* descendants = nullptr;
    if (type0) {
      ASSERT_TRUE(dict.LookupArray("DescendantFonts", descendants) &&
                  descendants->GetDictionaryValue(0, cid));
    }
    ASSERT_TRUE(cid->LookupDictionary("FontDescriptor", descriptor));
    EXPECT_FALSE(descriptor->ContainsKey("FontFile2"));
  }
  // Three tagged fonts were made, using AAAAAA, AAAAAB and AAAAAC, so AAAAAD is next.
  EXPECT_EQ(tag, "AAAAAD");
}

}  // namespace
