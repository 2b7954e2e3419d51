// Embedded subset fonts replaced by installed faces (TrueType outlines compared glyph by glyph, Type 1
// charstrings byte by byte), and the embedded programs written to the install folder and registered.
// The documents are made here: a line in DejaVu Sans whose font our own save embeds as a subset, and a
// Type 1 font carrying an installed Type 1 program under a subset name.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "Common/TempFileManager.h"
#include "Libraries/Font/FontData.h"
#include "Libraries/Font/FontPlatform.h"
#include "Libraries/Font/FontPlatformLinux.h"
#include "Libraries/Font/PostScriptInterpreter.h"
#include "Libraries/Font/SystemFonts.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/FontExtract.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Fonts/FontReplace.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Fonts/Type1EmbeddedFont.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfStreamFilter.h"
#include "support/HostileInputs.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

void UseSystemFontPlatform();

namespace {

constexpr const char* kLine = "Hello Subset World 2026";

std::string FormatHex4(uint16_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 12], kDigits[(value >> 8) & 15], kDigits[(value >> 4) & 15], kDigits[value & 15]};
}

std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(RunProgram(argv, &out), 0) << argv[0];
  return out;
}

// A file holds streams only as indirect objects.
void MakeStreamsIndirect(TPdfBaseObject& object, TPdfObjectManager& objects) {
  if (auto* array = dynamic_cast<TPdfArray*>(&object)) {
    for (int32_t i = 0; i < array->Count(); ++i)
      MakeStreamsIndirect(*array->Items(i), objects);
    return;
  }
  auto* dict = dynamic_cast<TPdfDictionary*>(&object);
  if (!dict) return;
  std::vector<std::string> keys;
  for (const auto& entry : dict->Entries())
    keys.push_back(entry.Key);
  for (const std::string& key : keys) {
    TPdfBaseObject* value = dict->Lookup(key);
    if (auto* stream = dynamic_cast<TPdfStream*>(value))
      dict->Add(key, objects.AddObjectRef(stream->Clone()));
    else if (value)
      MakeStreamsIndirect(*value, objects);
  }
}

// A one-page document showing kLine with font /F1 (described by `font`), saved to `file`.
void SaveLineDocument(const fs::path& file, std::unique_ptr<TPdfDictionary> font,
                      TFontEmbeddingMode embedding = TFontEmbeddingMode::feDoNotChange) {
  TPdfDocument document;
  document.NewDocument();
  TPdfObjPageAttributes* page = document.Pages().InsertPage(0);
  page->InitEmptyPage(400, 120);
  TPdfDictionary* resources = nullptr;
  if (!page->LookupDictionary("Resources", resources)) resources = page->AddDictionary("Resources");
  MakeStreamsIndirect(*font, document.PdfObjectManager());
  resources->AddDictionary("Font")->Add("F1", document.PdfObjectManager().AddObjectRef(std::move(font)));
  const std::string content = std::string("BT /F1 24 Tf 20 50 Td (") + kLine + ") Tj ET\n";
  page->Content()->AppendContent(TextBytes(content));
  document.PdfFontManager()->SetFontEmbedding(embedding);
  document.SaveToFile(file.string(), {});
}

std::unique_ptr<TPdfDictionary> TrueTypeFontDict(const std::string& baseFont) {
  auto font = std::make_unique<TPdfDictionary>();
  font->AddName("Type", "Font");
  font->AddName("Subtype", "TrueType");
  font->AddName("BaseFont", baseFont);
  font->AddName("Encoding", "WinAnsiEncoding");
  return font;
}

// A one-page document showing "Hello" in a Type 0 subset of DejaVu Sans (two-byte glyph-index codes,
// Identity-H) made by our own writer; edit may change the CID font dictionary first. Gives the glyph
// of each character.
std::map<char32_t, uint16_t> SaveType0HelloDocument(
    const fs::path& file, const std::function<void(TPdfObjectManager&, TPdfDictionary&)>& edit = {}) {
  TPdfDocument document;
  document.NewDocument();
  TPdfObjPageAttributes* page = document.Pages().InsertPage(0);
  page->InitEmptyPage(400, 120);
  TType0FontSubset font;
  if (!document.PdfFontManager()->CreateType0TrueTypeSubset(document.PdfObjectManager(), "DejaVu Sans",
                                                            U"Hello", font))
    return {};
  if (edit) {
    auto* type0 = dynamic_cast<TPdfDictionary*>(ResolvedObject(font.FontRef.get()));
    TPdfArray* descendants = nullptr;
    if (!type0 || !type0->LookupArray("DescendantFonts", descendants)) return {};
    auto* cidFont = dynamic_cast<TPdfDictionary*>(ResolvedObject(descendants->Items(0)));
    if (!cidFont) return {};
    edit(document.PdfObjectManager(), *cidFont);
  }
  TPdfDictionary* resources = nullptr;
  if (!page->LookupDictionary("Resources", resources)) resources = page->AddDictionary("Resources");
  resources->AddDictionary("Font")->Add("F1", std::move(font.FontRef));
  std::string content = "BT /F1 24 Tf 20 50 Td <";
  for (const char32_t ch : std::u32string(U"Hello"))
    content += FormatHex4(font.Glyphs.at(ch));
  page->Content()->AppendContent(TextBytes(content + "> Tj ET\n"));
  document.SaveToFile(file.string(), {});
  return font.Glyphs;
}

// Grey levels of a coarse rendering of page 1.
std::vector<uint8_t> Render(const fs::path& file) {
  const fs::path stem = file.parent_path() / (file.stem().string() + "-page");
  Output({"pdftoppm", "-r", "36", "-gray", "-singlefile", file.string(), stem.string()});
  const std::vector<uint8_t> pgm = ReadBytes(stem.string() + ".pgm");
  size_t pos = 0;
  for (int separators = 0; separators < 4 && pos < pgm.size(); ++pos)
    if (pgm[pos] == '\n' || pgm[pos] == ' ') ++separators;
  return {pgm.begin() + std::ptrdiff_t(pos), pgm.end()};
}

// An opened document and the font object of its /F1, entered in the cache as the resource load does.
struct TOpenedFont {
  TPdfDocument Document;
  std::shared_ptr<TPdfFontManager> Manager;
  TPdfDictionary* Fonts = nullptr;
  TCachedFontItemPtr Item;
  int32_t ObjectId = -1;

  explicit TOpenedFont(const fs::path& file) {
    EXPECT_TRUE(Document.OpenDocument(file.string(), true)) << file;
    Manager = std::dynamic_pointer_cast<TPdfFontManager>(Document.PdfFontManager());
    TPdfDictionary* resources = nullptr;
    TPdfReference* reference = nullptr;
    if (!Document.Pages().Page(0)->LookupDictionary("Resources", resources) ||
        !resources->LookupDictionary("Font", Fonts) || !Fonts->LookupReference("F1", reference))
      return;
    ObjectId = reference->ObjectID();
    auto* dict = dynamic_cast<TPdfDictionary*>(
        Document.PdfObjectManager().GetObjectByID(ObjectId, reference->GenerationID()));
    if (!dict) return;
    std::string subtype;
    dict->LookupName("Subtype", subtype);
    std::unique_ptr<TPdfDictBaseFont> font;
    if (subtype == "Type0")
      font = std::make_unique<TPdfDictFontType0>(&Document.PdfObjectManager(), Document.PdfFontManager());
    else if (subtype == "TrueType")
      font = std::make_unique<TPdfDictFontTrueType>(&Document.PdfObjectManager(), Document.PdfFontManager());
    else
      font = std::make_unique<TPdfDictFontType1>(&Document.PdfObjectManager(), Document.PdfFontManager());
    font->LoadFont(*dict);
    Item = AsCachedFontItem(Manager->AddFont("/F1", ObjectId, reference->GenerationID(), std::move(font)));
  }

  TPdfDictBaseFont& Font() const { return *Item->BaseFont(); }
};

// Writes the replacement into the opened document in the old font's place and checks the saved file:
// sound for qpdf, the original's text, and coarsely its look (the installed face draws the glyphs
// the subset drew). Returns the file.
fs::path ExpectReplacementShowsTheSame(TOpenedFont& opened, TPdfDictionary& replacement,
                                       const fs::path& original) {
  TPdfObjectManager& objects = opened.Document.PdfObjectManager();
  std::unique_ptr<TPdfDictionary> copy = replacement.Clone();
  MakeStreamsIndirect(*copy, objects);
  opened.Fonts->Add("F1", objects.AddObjectRef(std::move(copy)));
  const fs::path out = original.parent_path() / "replaced.pdf";
  opened.Document.SaveToFile(out.string(), {});
  EXPECT_NE(Output({"qpdf", "--check", out.string()}).find("No syntax or stream encoding errors"),
            std::string::npos);
  EXPECT_EQ(Output({"pdftotext", out.string(), "-"}), Output({"pdftotext", original.string(), "-"}));
  const std::vector<uint8_t> before = Render(original), after = Render(out);
  EXPECT_EQ(before.size(), after.size());
  size_t inked = 0, differing = 0;
  for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    inked += before[i] < 128;
    differing += std::abs(int(before[i]) - int(after[i])) > 96;
  }
  EXPECT_GT(inked, 100u);
  EXPECT_LT(differing, inked / 10);
  return out;
}

class FontReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSystemFontPlatform();
    for (const char* tool : {"pdffonts", "pdftotext", "pdftoppm", "qpdf"})
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
    TTrueTypeSfntWrapper face;
    if (!face.LoadFromSystem("DejaVu Sans", {})) KV_SKIP_MISSING() << "DejaVu Sans is not installed";
    SaveLineDocument(dir_ / "subset.pdf", TrueTypeFontDict("DejaVuSans"), TFontEmbeddingMode::feSubset);
    ASSERT_TRUE(std::regex_search(Output({"pdffonts", Subset().string()}),
                                  std::regex("[A-Z]{6}\\+DejaVuSans +TrueType .* yes +yes")))
        << "the fixture embeds a subset: " << Output({"pdffonts", Subset().string()});
  }

  fs::path Subset() const { return dir_ / "subset.pdf"; }

  TScratchDir dir_;
};

TEST_F(FontReplaceTest, TrueTypeSubsetGivesWayToTheInstalledFace) {
  TOpenedFont opened(Subset());
  ASSERT_TRUE(opened.Item);
  ASSERT_TRUE(opened.Font().IsSubset());
  const TCachedFontItemPtr old = opened.Item;
  std::vector<TCachedFontItemPtr> loaded{old, old};
  ReplaceSubsetFonts(*opened.Manager, loaded);

  ASSERT_NE(loaded[0], old) << "the replacement takes the old item's place";
  TPdfDictBaseFont* replaced = loaded[0]->BaseFont();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->FontType(), ftType0);
  EXPECT_TRUE(replaced->IsSystemFont());
  EXPECT_FALSE(replaced->HasFontProgram()) << "the replacement names the installed face";
  EXPECT_EQ(loaded[0]->GetPsName(), "/F1");
  EXPECT_EQ(opened.Manager->Cache().LookupBaseFont(opened.ObjectId, 0, true), replaced);
  EXPECT_EQ(loaded[1], old) << "the same font is tried once";
  EXPECT_FALSE(loaded[0]->OriginalFont()) << "every matched glyph has a code in the installed face";

  // The Type 0 dictionary: a one-byte identity CMap, the installed face as CIDFontType2 and a ToUnicode
  // map that returns the text.
  TPdfDictionary& type0 = *replaced->FontDict();
  std::string name;
  ASSERT_TRUE(type0.LookupName("BaseFont", name));
  EXPECT_EQ(name, "DejaVu Sans");
  TPdfStream* encoding = nullptr;
  ASSERT_TRUE(type0.LookupStream("Encoding", encoding));
  const std::string cmap = encoding->DecodedStreamAsString();
  EXPECT_NE(cmap.find("<00> <FF>\r\nendcodespacerange"), std::string::npos) << cmap;
  EXPECT_NE(cmap.find("<00> <FF> 0\r\nendcidrange"), std::string::npos) << cmap;
  TPdfArray* descendants = nullptr;
  TPdfDictionary* cidFont = nullptr;
  ASSERT_TRUE(type0.LookupArray("DescendantFonts", descendants));
  ASSERT_TRUE(descendants->GetDictionaryValue(0, cidFont));
  ASSERT_TRUE(cidFont->LookupName("Subtype", name));
  EXPECT_EQ(name, "CIDFontType2");
  EXPECT_EQ(replaced->FontEncoding().GetUnicode('H', 'H'), 'H');

  // Written into the document in the old font's place, it shows the same text in the same look.
  const fs::path out = ExpectReplacementShowsTheSame(opened, type0, Subset());
  const std::string fonts = Output({"pdffonts", out.string()});
  EXPECT_TRUE(std::regex_search(fonts, std::regex("\nDejaVu ?Sans +CID TrueType +Custom +no +no +yes")))
      << fonts;
}

TEST_F(FontReplaceTest, CompositeSubsetKeepsItsCMapAndText) {
  const fs::path file = dir_ / "type0.pdf";
  const std::map<char32_t, uint16_t> glyphs = SaveType0HelloDocument(file);
  ASSERT_FALSE(glyphs.empty());
  TOpenedFont opened(file);
  ASSERT_TRUE(opened.Item);
  ASSERT_EQ(opened.Font().FontType(), ftType0);
  std::vector<TCachedFontItemPtr> loaded{opened.Item};
  ReplaceSubsetFonts(*opened.Manager, loaded);
  ASSERT_NE(loaded[0], opened.Item);
  TPdfDictBaseFont& replaced = *loaded[0]->BaseFont();
  std::string encoding;
  ASSERT_TRUE(replaced.FontDict()->LookupName("Encoding", encoding));
  EXPECT_EQ(encoding, "Identity-H");
  for (const char32_t ch : std::u32string(U"Helo"))
    EXPECT_EQ(replaced.FontEncoding().GetUnicode(glyphs.at(ch), glyphs.at(ch)), int32_t(ch)) << char(ch);
}

// A CIDToGIDMap of four million CIDs (8 MB inflated from a few KB) beside a font dictionary that
// reaches 65,536 CIDs: the replacement reads the map as far as the font's encoding does, so its cost
// stays that of 65,536 CIDs, and the subset is replaced as with a map of the font's own length.
TEST_F(FontReplaceTest, LongCidToGidMapIsReadAsFarAsTheFontReaches) {
  const fs::path file = dir_ / "longmap.pdf";
  // Each of the first 4096 CIDs its own glyph, then none as far as a font dictionary reaches, and
  // from CID 65,536 on all of them glyph 1.
  std::string map(size_t(2) << 22, '\0');
  for (size_t cid = 0; cid < map.size() / 2; ++cid) {
    const uint16_t glyph = cid < 4096 ? uint16_t(cid) : cid >= 65536 ? 1 : 0;
    map[2 * cid] = char(glyph >> 8);
    map[2 * cid + 1] = char(glyph & 0xFF);
  }
  const std::string deflated = Deflated(map);
  ASSERT_LT(deflated.size(), 32000u);
  const std::map<char32_t, uint16_t> glyphs =
      SaveType0HelloDocument(file, [&](TPdfObjectManager& objects, TPdfDictionary& cidFont) {
        auto stream = std::make_unique<TPdfStream>();
        stream->Dictionary()->AddName("Filter", "FlateDecode");
        stream->PdfStream().WriteBuffer(deflated.data(), int64_t(deflated.size()));
        cidFont.Add("CIDToGIDMap", objects.AddObjectRef(std::move(stream)));
      });
  ASSERT_FALSE(glyphs.empty());
  ASSERT_LT(fs::file_size(file), 100000u);
  TOpenedFont opened(file);
  ASSERT_TRUE(opened.Item);
  auto* descendant =
      dynamic_cast<TCIDFontType2*>(dynamic_cast<TPdfDictFontType0&>(opened.Font()).DescendantFont());
  ASSERT_TRUE(descendant);
  EXPECT_EQ(descendant->CidToGidMap().size(), size_t(TCIDFontType2::kMaxCidToGidEntries));

  // The memory of the step, measured on a copy of the process; then the step itself.
  const int64_t growthKb = PeakMemoryGrowthKb([&] {
    std::vector<TCachedFontItemPtr> loaded{opened.Item};
    ReplaceSubsetFonts(*opened.Manager, loaded);
  });
  ASSERT_GE(growthKb, 0);
  EXPECT_LT(growthKb, 128 * 1024);
  std::vector<TCachedFontItemPtr> loaded{opened.Item};
  ReplaceSubsetFonts(*opened.Manager, loaded);
  ASSERT_NE(loaded[0], opened.Item);
  for (const char32_t ch : std::u32string(U"Helo"))
    EXPECT_EQ(loaded[0]->BaseFont()->FontEncoding().GetUnicode(glyphs.at(ch), glyphs.at(ch)), int32_t(ch))
        << char(ch);
}

TEST_F(FontReplaceTest, GlyphsFoundNowhereKeepTheSubset) {
  // Every advance width made odd: no installed glyph has it, so no glyph finds a partner.
  TOpenedFont opened(Subset());
  ASSERT_TRUE(opened.Item && opened.Font().FontFile());
  TPdfStream& program = *opened.Font().FontFile();
  TTrueTypeSfntWrapper sfnt;
  TMemoryStream bytes(program.DecodedStreamAsByteArray());
  sfnt.LoadFromStream(bytes);
  for (int32_t g = 0; g < sfnt.Hmtx().NumGlyphs(); ++g)
    sfnt.Hmtx().SetMetric(g, {7, 0});
  TMemoryStream changed;
  sfnt.SaveToStream(changed);
  program.EncodeStream(changed);
  // A font object that reads the changed program.
  TPdfDictFontTrueType font(&opened.Document.PdfObjectManager(), opened.Document.PdfFontManager());
  font.LoadFont(*opened.Font().FontDict());

  std::unique_ptr<TPdfDictFontType0> replacement;
  bool keepOld = true;
  EXPECT_FALSE(CanReplaceTrueTypeEmbeddedFont(*opened.Manager, font, replacement, keepOld));
  EXPECT_FALSE(replacement);
  EXPECT_FALSE(keepOld);

  std::vector<TCachedFontItemPtr> loaded{AsCachedFontItem(
      opened.Manager->AddFont("/F2", -1, -1,
                              std::make_unique<TPdfDictFontTrueType>(&opened.Document.PdfObjectManager(),
                                                                     opened.Document.PdfFontManager())))};
  loaded[0]->BaseFont()->LoadFont(*opened.Font().FontDict());
  const TCachedFontItemPtr before = loaded[0];
  ReplaceSubsetFonts(*opened.Manager, loaded);
  EXPECT_EQ(loaded[0], before);
  EXPECT_TRUE(before->BaseFont()->HasInitState(bisSubsetReplaced)) << "not tried again";
}

TEST(FontReplaceHostileTest, DamagedProgramsAreLeftAloneOrNamedInTheError) {
  UseSystemFontPlatform();
  TScratchDir dir;
  TPdfDocument document;
  document.NewDocument();
  TPdfObjectManager& objects = document.PdfObjectManager();
  auto manager = std::dynamic_pointer_cast<TPdfFontManager>(document.PdfFontManager());
  manager->SetFontInstallDirectory((dir / "fonts").string());
  manager->SetExtractSubsets(true);
  // An sfnt header that promises tables the data does not hold, and bytes that are no font at all.
  const std::vector<std::vector<uint8_t>> programs = {
      {0, 1, 0, 0, 0, 9, 0, 128, 0, 3, 0, 16, 'g', 'l', 'y', 'f', 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xF0},
      std::vector<uint8_t>(300, 0xEE)};
  int extracted = 0;
  for (const std::vector<uint8_t>& bytes : programs) {
    auto dict = TrueTypeFontDict("ABCDEF+DejaVuSans");
    auto stream = std::make_unique<TPdfStream>();
    TMemoryStream data(bytes);
    stream->EncodeStream(data);
    TPdfDictionary* descriptor = dict->AddDictionary("FontDescriptor");
    descriptor->AddName("FontName", "ABCDEF+DejaVuSans");
    descriptor->Add("FontFile2", objects.AddObjectRef(std::move(stream)));
    TPdfDictionary* kept = dict.get();
    objects.AddTempObject(std::move(dict));
    std::vector<TCachedFontItemPtr> loaded{AsCachedFontItem(manager->AddFont(
        "/F1", -1, -1, std::make_unique<TPdfDictFontTrueType>(&objects, document.PdfFontManager())))};
    TPdfDictBaseFont& font = *loaded[0]->BaseFont();
    try {
      font.LoadFont(*kept);  // the loader may turn the program down already
    } catch (const std::exception&) {
    }
    const TCachedFontItemPtr before = loaded[0];
    ReplaceSubsetFonts(*manager, loaded);
    EXPECT_EQ(loaded[0], before);
    EXPECT_EQ(font.HasInitState(bisSubsetReplaced), font.IsSubset()) << "tried once when it is a subset";
    std::unique_ptr<TPdfDictFontType0> replacement;
    bool keepOld = false;
    EXPECT_FALSE(CanReplaceTrueTypeEmbeddedFont(*manager, font, replacement, keepOld));
    if (!font.FontFile()) continue;
    ++extracted;
    try {
      ExtractFontProgram(*manager, font, *DecodedFontProgram(*font.FontFile()));
      ADD_FAILURE() << "a program that cannot be repaired is not written";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find("Schrift \"ABCDEF+DejaVuSans\" konnte nicht repariert werden"),
                std::string::npos)
          << error.what();
    }
  }
  EXPECT_GT(extracted, 0);
  EXPECT_FALSE(fs::exists(dir / "fonts") && !fs::is_empty(dir / "fonts"));
}

TEST_F(FontReplaceTest, ExtractedProgramsGoToTheInstallFolderOnce) {
  TOpenedFont opened(Subset());
  ASSERT_TRUE(opened.Item);
  TPdfFontManager& manager = *opened.Manager;
  const fs::path folder = dir_ / "fonts";
  manager.SetFontInstallDirectory(folder.string());
  TStream& program = *DecodedFontProgram(*opened.Font().FontFile());

  EXPECT_EQ(ExtractFontProgram(manager, opened.Font(), program), "") << "extraction is off";
  EXPECT_FALSE(fs::exists(folder));

  manager.SetExtractSubsets(true);
  const std::string file = ExtractFontProgram(manager, opened.Font(), program);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(fs::path(file).parent_path(), folder);
  EXPECT_TRUE(std::regex_match(fs::path(file).filename().string(), std::regex("[A-Z]{6}_DejaVuSans\\.ttf")))
      << file;
  EXPECT_TRUE(manager.GetHasTTFSubset());
  // The same program again finds its file; a different program of the same name gets "_1".
  EXPECT_EQ(ExtractFontProgram(manager, opened.Font(), program), file);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  const std::string other = manager.WriteFontFile(opened.Font().BaseFontName(), ".ttf", {1, 2, 3});
  EXPECT_EQ(fs::path(other).filename().string(), fs::path(file).stem().string() + "_1.ttf");

  // The repaired program loads as a font with the glyphs of the embedded one.
  if (RunProgram({"python3", "-c", "import fontTools"}) == 0) {
    TTrueTypeSfntWrapper embedded;
    program.SetPosition(0);
    embedded.LoadFromStream(program);
    std::string glyphs;
    const int rc = RunProgram(
        {"python3", "-c",
         "import sys; from fontTools.ttLib import TTFont; print(TTFont(sys.argv[1])['maxp'].numGlyphs)",
         file},
        &glyphs);
    ASSERT_EQ(rc, 0) << glyphs;
    // The repair adds a bullet glyph when the program maps none; every other glyph is the embedded one's.
    EXPECT_GE(std::stoi(glyphs), embedded.Maxp().NumGlyphs);
    EXPECT_LE(std::stoi(glyphs), embedded.Maxp().NumGlyphs + 1);
  }

  // Installed for this process and removed again with its file.
  manager.SetInstallFonts(true);
  TPdfDictFontTrueType second(&opened.Document.PdfObjectManager(), opened.Document.PdfFontManager());
  second.LoadFont(*opened.Font().FontDict());
  std::string installedName;
  manager.SetOnFontInstallEvent(
      [&](IFontManager*, const std::string& name, const std::string&) { installedName = name; });
  EXPECT_EQ(ExtractFontProgram(manager, second, program), file);
  EXPECT_TRUE(second.Registered());
  EXPECT_EQ(installedName, second.BaseFontName());
  ASSERT_EQ(manager.RegisteredFonts().size(), 1u);
  EXPECT_FALSE(manager.RegisterFont(second.BaseFontName(), "again", file)) << "registered once";
  EXPECT_EQ(ExtractFontProgram(manager, second, program), "") << "an installed font is left alone";
  manager.UnRegisterFonts();
  EXPECT_TRUE(manager.RegisteredFonts().empty());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(FontReplaceTest, ExtractionStepTellsEveryFontItsFile) {
  TOpenedFont opened(Subset());
  ASSERT_TRUE(opened.Item);
  opened.Manager->SetFontInstallDirectory((dir_ / "fonts").string());
  opened.Manager->SetExtractSubsets(true);
  ExtractAndInstallFonts(*opened.Manager, {opened.Item, opened.Item});
  EXPECT_TRUE(opened.Font().HasInitState(bisInstalled));
  EXPECT_TRUE(fs::exists(opened.Font().FontFileName())) << opened.Font().FontFileName();

  // Registered from memory: no file, and the font counts as installed.
  TPdfDictFontTrueType fromMemory(&opened.Document.PdfObjectManager(), opened.Document.PdfFontManager());
  fromMemory.LoadFont(*opened.Font().FontDict());
  opened.Manager->SetInstallFontsFromMem(true);
  int changes = 0;
  opened.Manager->SetOnFontsChanged([&](IFontManager*) { ++changes; });
  EXPECT_EQ(ExtractFontProgram(*opened.Manager, fromMemory, *DecodedFontProgram(*fromMemory.FontFile())), "");
  EXPECT_TRUE(fromMemory.Registered());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "fonts"), fs::directory_iterator()), 1);
  opened.Manager->UnRegisterFonts();
  EXPECT_EQ(changes, 2) << "the memory registration is removed again";

  TFontData data;
  opened.Font().PrepareEncoding();
  opened.Font().FontEncoding().InitEncoding(opened.Font().IsSubset());
  FillRepairFontData(opened.Font(), data);
  EXPECT_EQ(data.FontName, opened.Font().BaseFontName());
  EXPECT_EQ(data.Weight, opened.Font().FontWeight() ? opened.Font().FontWeight() : 400);
  EXPECT_GT(data.NumCharcodes(), 10) << "the glyphs of the text";
}

// Two loads of one document extract its program into one file, which goes with the last service that
// uses it when no font was registered from it; a font is registered only when it was. A folder where no
// file can be made leaves the program to registration from memory, and the load goes on.
TEST_F(FontReplaceTest, ExtractedFilesAreSharedByLoadsAndGoWithTheirServices) {
  const fs::path folder = dir_ / "fonts";
  auto load = [&](TPdfDocument& document, const fs::path& installFolder, bool install = false) {
    EXPECT_TRUE(document.OpenDocument(Subset().string(), true));
    auto manager = std::dynamic_pointer_cast<TPdfFontManager>(document.PdfFontManager());
    manager->SetFontInstallDirectory(installFolder.string());
    manager->SetExtractSubsets(true);
    manager->SetInstallFonts(install);
    manager->SetReplaceSubsetFont(false);
    TPdfDictionary* resources = nullptr;
    EXPECT_TRUE(document.Pages().Page(0)->LookupDictionary("Resources", resources));
    const TFontsPtr fonts = manager->AddFontResource(*resources);
    EXPECT_EQ(fonts->GetCount(), 1);
    return fonts->GetItem(0);
  };
  std::string file;
  {
    auto first = std::make_unique<TPdfDocument>();
    TPdfDocument second;
    TFontItemPtr one = load(*first, folder), two = load(second, folder);
    file = one->GetFontfilename();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(two->GetFontfilename(), file) << "the same program under the same name";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_FALSE(one->GetRegistered()) << "written, not registered";
    one.reset();
    two.reset();
    first.reset();
    EXPECT_TRUE(fs::exists(file)) << "the second load still uses it";
  }
  EXPECT_FALSE(fs::exists(file)) << "no font was registered from it";

  // Registered, the file stays with the font until the registrations are removed.
  {
    TPdfDocument document;
    TFontItemPtr item = load(document, folder, true);
    auto manager = std::dynamic_pointer_cast<TPdfFontManager>(document.PdfFontManager());
    EXPECT_TRUE(item->GetRegistered());
    file = item->GetFontfilename();
    EXPECT_TRUE(fs::exists(file));
    manager->UnRegisterFonts();
    EXPECT_FALSE(fs::exists(file));
  }

  // Registered, and the service gone without removing the registrations: the file serves the process
  // to its end and goes with it (a child process that ends normally; it notes whether the file was
  // still there once the service had gone).
  {
    const fs::path childFolder = dir_ / "child-fonts", seen = dir_ / "child-saw";
    EXPECT_EXIT(
        {
          std::string registered;
          {
            TPdfDocument document;
            TFontItemPtr item = load(document, childFolder, true);
            registered = item->GetRegistered() ? item->GetFontfilename() : "";
          }
          WriteBytes(seen, !registered.empty() && fs::exists(registered) ? "kept" : "gone");
          std::exit(0);
        },
        [](int status) { return WIFEXITED(status); }, "");
    EXPECT_EQ(ReadFileText(seen), "kept");
    ASSERT_TRUE(fs::is_directory(childFolder)) << "the child wrote its file there";
    EXPECT_TRUE(fs::is_empty(childFolder));
  }

  // No folder can be made below a file: the program is registered from memory.
  WriteBytes(dir_ / "file", "not a folder");
  TPdfDocument document;
  const TFontItemPtr item = load(document, dir_ / "file" / "fonts");
  EXPECT_TRUE(item->GetRegistered());
  EXPECT_EQ(item->GetFontfilename(), "");
  auto manager = std::dynamic_pointer_cast<TPdfFontManager>(document.PdfFontManager());
  EXPECT_EQ(manager->WriteFontFile(std::string(300, 'x'), ".ttf", {1, 2, 3}), "")
      << "a name no file can have";
}

// The default install folder is this user's private folder below the temporary folder, made with mode
// 0700. With that name taken by a link, nothing is written at all (not into the shared temporary
// folder); a file planted under a font's name is never taken for its program; and removing the
// registrations deletes the files the service wrote, never a font the caller registered.
TEST(FontInstallFolderTest, PrivateFolderPlantedFilesAndTheCallersFonts) {
  UseSystemFontPlatform();
  TScratchDir dir;
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  setenv("TMPDIR", dir.Path().c_str(), 1);
  struct TRestore {
    std::string value;
    bool had;
    ~TRestore() { had ? setenv("TMPDIR", value.c_str(), 1) : unsetenv("TMPDIR"); }
  } restore{saved, previous != nullptr};
  TPdfDocument document;
  document.NewDocument();
  auto manager = std::dynamic_pointer_cast<TPdfFontManager>(document.PdfFontManager());
  const fs::path font = fs::path(KV_FIXTURE_DIR) / "fonts" / "dejavu-cut.ttf";
  const std::vector<uint8_t> program = ReadBytes(font);
  const fs::path privateFolder = dir / PrivateTempFolderName();

  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", privateFolder);
  EXPECT_EQ(manager->WriteFontFile("Planted", ".ttf", program), "");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_FALSE(fs::exists(dir / "Planted.ttf"));
  fs::remove(privateFolder);

  const std::string written = manager->WriteFontFile("Planted", ".ttf", program);
  EXPECT_EQ(fs::path(written), privateFolder / "Planted.ttf");
  EXPECT_EQ(fs::status(privateFolder).permissions() & fs::perms::all, fs::perms::owner_all);
  // A file of the same size that the service did not write: the program goes to a new one.
  std::vector<uint8_t> planted = program;
  planted[100] ^= 0xFF;
  WriteBytes(privateFolder / "Other.ttf", std::string(planted.begin(), planted.end()));
  const std::string other = manager->WriteFontFile("Other", ".ttf", program);
  EXPECT_EQ(fs::path(other), privateFolder / "Other_1.ttf");
  EXPECT_EQ(ReadBytes(other), program);
  EXPECT_EQ(manager->WriteFontFile("Other", ".ttf", program), other) << "the program finds its own file";

  const fs::path mine = dir / "mine.ttf";
  fs::copy_file(font, mine);
  ASSERT_TRUE(manager->RegisterFont("Mine", "Mine", mine.string()));
  ASSERT_TRUE(manager->RegisterFont("Extracted", "Extracted", written));
  manager->UnRegisterFonts();
  EXPECT_TRUE(fs::exists(mine)) << "the caller's font stays";
  EXPECT_FALSE(fs::exists(written));
}

// ---- Type 1 ----

// Serves installed Type 1 programs by face name (regular style only); fontconfig would hand out the
// OpenType version of a family that comes in both forms.
class TType1Platform : public TNullFontPlatform {
 public:
  std::unique_ptr<TStream> LoadFontFromSystem(const std::string& name, TFontStyles styles) override {
    const auto found = Programs.find(name);
    if (found == Programs.end() || !styles.Empty()) return nullptr;
    return std::make_unique<TMemoryStream>(found->second);
  }
  std::map<std::string, std::vector<uint8_t>> Programs;
};

// Sets the platform for the life of the object and puts the one before it back.
struct TPlatformGuard {
  explicit TPlatformGuard(TFontPlatform& platform) : previous(font_platform_detail::Installed().load()) {
    SetFontPlatform(&platform);
  }
  ~TPlatformGuard() { SetFontPlatform(previous); }
  TFontPlatform* previous;
};

// The file of an installed Type 1 face, empty when there is none.
std::string Type1File(const std::string& family) {
  std::string out;
  if (RunProgram({"fc-list", family + ":style=Regular:fontformat=Type 1", "file"}, &out) != 0) return {};
  out = out.substr(0, out.find('\n'));
  if (const size_t colon = out.rfind(':'); colon != std::string::npos) out.resize(colon);
  return out;
}

TEST(FontReplaceType1Test, CharstringsOfTheSameProgramReplaceTheSubset) {
  UseSystemFontPlatform();
  std::vector<const TSystemFont*> faces;
  GetSystemFonts().FindType1Fonts("NimbusRoman-Regular", faces);
  const std::string roman = Type1File("Nimbus Roman"), sans = Type1File("Nimbus Sans");
  if (faces.empty() || roman.empty() || sans.empty()) KV_SKIP_MISSING() << "no installed Type 1 faces";
  const std::string face = faces.front()->Name();
  TType1Platform platform;
  platform.Programs[face] = ReadBytes(roman);
  const TPlatformGuard guard(platform);

  TPdfDocument document;
  document.NewDocument();
  TPdfObjectManager& objects = document.PdfObjectManager();
  auto program = std::make_unique<TPdfStream>();
  TType1EmbeddedFont embedded;
  ASSERT_TRUE(embedded.SaveToPDFStream(face, {}, *program));
  auto dict = std::make_unique<TPdfDictionary>();
  dict->AddName("Type", "Font");
  dict->AddName("Subtype", "Type1");
  dict->AddName("BaseFont", "ABCDEF+NimbusRoman-Regular");
  dict->AddName("Encoding", "WinAnsiEncoding");
  dict->AddInteger("FirstChar", 65);
  dict->AddInteger("LastChar", 66);
  auto widths = std::make_unique<TPdfArray>();
  widths->AddInteger(722);
  widths->AddInteger(667);
  dict->Add("Widths", std::move(widths));
  TPdfDictionary* descriptor = dict->AddDictionary("FontDescriptor");
  descriptor->AddName("FontName", "ABCDEF+NimbusRoman-Regular");
  descriptor->AddInteger("Flags", 32);
  descriptor->Add("FontFile", objects.AddObjectRef(std::move(program)));
  auto manager = std::dynamic_pointer_cast<TPdfFontManager>(document.PdfFontManager());
  TPdfDictFontType1 font(&objects, document.PdfFontManager());
  font.LoadFont(*dict);
  ASSERT_TRUE(font.IsSubset());

  // The installed face under that name holds another program (another UniqueID): never used.
  platform.Programs[face] = ReadBytes(sans);
  std::unique_ptr<TPdfDictFontType0> replacement;
  EXPECT_FALSE(CanReplaceType1EmbeddedFont(*manager, font, replacement));
  EXPECT_FALSE(replacement);

  platform.Programs[face] = ReadBytes(roman);
  ASSERT_TRUE(CanReplaceType1EmbeddedFont(*manager, font, replacement));
  ASSERT_TRUE(replacement);
  EXPECT_TRUE(replacement->IsSystemFont());
  TPdfDictionary& type0 = *replacement->FontDict();
  TPdfArray* descendants = nullptr;
  TPdfDictionary* cidFont = nullptr;
  ASSERT_TRUE(type0.LookupArray("DescendantFonts", descendants));
  ASSERT_TRUE(descendants->GetDictionaryValue(0, cidFont));
  std::string subtype;
  ASSERT_TRUE(cidFont->LookupName("Subtype", subtype));
  EXPECT_EQ(subtype, "CIDFontType0");
  // The old widths as CID widths with default 0, and each code of a paired glyph mapped to the
  // installed program's code of the same glyph.
  TPdfArray* w = nullptr;
  ASSERT_TRUE(cidFont->LookupArray("W", w));
  TPdfArray* run = nullptr;
  int32_t first = 0, a = 0, b = 0;
  ASSERT_TRUE(w->GetIntValue(0, first) && w->GetArrayValue(1, run) && run->GetIntValue(0, a) &&
              run->GetIntValue(1, b));
  EXPECT_EQ(std::vector<int32_t>({first, a, b}), std::vector<int32_t>({65, 722, 667}));
  EXPECT_EQ(replacement->FontEncoding().GetUnicode('A', 'A'), 'A');
  EXPECT_EQ(replacement->FontEncoding().GetUnicode('B', 'B'), 'B');

  // A Type 1 program is written as it is, but not registered.
  TScratchDir dir;
  manager->SetFontInstallDirectory((dir / "fonts").string());
  manager->SetExtractSubsets(true);
  manager->SetInstallFonts(true);
  const std::string file = ExtractFontProgram(*manager, font, *DecodedFontProgram(*font.FontFile()));
  EXPECT_EQ(fs::path(file).filename(), "ABCDEF_NimbusRoman-Regular.pfb");
  EXPECT_EQ(ReadBytes(file), DecodedFontProgram(*font.FontFile())->ReadToEnd());
  EXPECT_TRUE(manager->RegisteredFonts().empty());
}

// A subset of an installed Type 1 program as a PDF writer makes it: only the glyphs named (and
// .notdef) stay in the CharStrings; the private part is decrypted, cut and encrypted again. `edit`
// changes the clear text (the font dictionary's entries); the charstring of the glyph `altered` gets
// another last byte. Empty when the program has no CharStrings.
std::vector<uint8_t> Type1SubsetOf(const std::vector<uint8_t>& program, const std::set<std::string>& keep,
                                   const std::function<std::string(std::string)>& edit = {},
                                   const std::string& altered = {}) {
  const TType1ProgramParts parts = FindType1ProgramParts(program);
  std::string clear(program.begin(), program.begin() + parts.Length1);
  const std::vector<uint8_t> cipher(program.begin() + parts.Length1,
                                    program.begin() + parts.Length1 + parts.Length2);
  const std::vector<uint8_t> decrypted = Type1Decrypt(cipher, 55665);
  const std::string plain(decrypted.begin(), decrypted.end());
  const size_t dict = plain.find("/CharStrings ");
  const size_t begin = plain.find("begin", dict);
  if (dict == std::string::npos || begin == std::string::npos) return {};
  const size_t countEnd = plain.find(' ', dict + 13);
  std::string kept;
  int32_t count = 0;
  size_t pos = begin + 5;
  // Each entry: /name length RD <length bytes> ND, ended by a line end.
  while (true) {
    const size_t slash = plain.find_first_not_of(" \t\r\n", pos);
    if (slash == std::string::npos || plain[slash] != '/') break;
    const size_t nameEnd = plain.find(' ', slash);
    const size_t lengthEnd = plain.find(' ', nameEnd + 1);
    const size_t dataStart = plain.find(' ', lengthEnd + 1) + 1;
    const size_t length = std::stoul(plain.substr(nameEnd + 1, lengthEnd - nameEnd - 1));
    const size_t entryEnd = plain.find('\n', dataStart + length) + 1;
    const std::string name = plain.substr(slash + 1, nameEnd - slash - 1);
    if (name == ".notdef" || keep.count(name)) {
      std::string entry = plain.substr(pos, entryEnd - pos);
      if (name == altered) entry[dataStart + length - 1 - pos] ^= 0x5A;
      kept += entry;
      ++count;
    }
    pos = entryEnd;
  }
  const std::string cut = plain.substr(0, dict + 13) + std::to_string(count) +
                          plain.substr(countEnd, begin + 5 - countEnd) + kept + plain.substr(pos);
  if (edit) clear = edit(clear);
  std::vector<uint8_t> out(clear.begin(), clear.end());
  const std::string encrypted = Type1Encrypt(cut);
  out.insert(out.end(), encrypted.begin(), encrypted.end());
  out.insert(out.end(), program.begin() + parts.Length1 + parts.Length2, program.end());
  return out;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The installed fonts, with a record of the styles each Type 1 program was asked for in.
class TType1RequestLog : public TFontPlatform {
 public:
  TFontMetrics GetFontMetrics(const std::string& name, TFontStyles styles) override {
    return SystemFontPlatform().GetFontMetrics(name, styles);
  }
  bool GetCharacterWidths(const std::string& name, TFontStyles styles, int32_t first, int32_t last,
                          std::vector<int32_t>& widths) override {
    return SystemFontPlatform().GetCharacterWidths(name, styles, first, last, widths);
  }
  std::unique_ptr<TStream> LoadFontFromSystem(const std::string& name, TFontStyles styles) override {
    return SystemFontPlatform().LoadFontFromSystem(name, styles);
  }
  const std::vector<std::string>& ScreenFonts() override { return SystemFontPlatform().ScreenFonts(); }
  std::unique_ptr<TStream> LoadType1FontFromSystem(const std::string& name, TFontStyles styles) override {
    Styles.push_back((styles.Contains(fsBold) ? 1 : 0) | (styles.Contains(fsItalic) ? 2 : 0));
    return SystemFontPlatform().LoadType1FontFromSystem(name, styles);
  }
  std::vector<int32_t> Styles;
};

const fs::path kNimbusSansType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

// A Type 1 font showing kLine from a subset of the installed Nimbus Sans program.
class Type1SubsetReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"pdffonts", "pdftotext", "pdftoppm", "qpdf"})
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
    if (!fs::exists(kNimbusSansType1)) KV_SKIP_MISSING() << "fonts-urw-base35 is not installed";
    std::vector<const TSystemFont*> faces;
    GetSystemFonts().FindType1Fonts("NimbusSans-Regular", faces);
    if (faces.empty()) KV_SKIP_MISSING() << "fontconfig lists no Type 1 Nimbus Sans";
    program_ = ReadBytes(kNimbusSansType1);
    for (const char ch : std::string(kLine))
      glyphs_.insert(StandardEncodingName(uint8_t(ch)));
    ASSERT_TRUE(SystemFontPlatform().GetCharacterWidths("Nimbus Sans", {}, 32, 126, widths_));
  }

  // Saves a document whose font carries the subset (with the clear text edited) and returns it; extra
  // glyphs are kept too, encoded from code 128 on.
  fs::path Save(const std::string& name, const std::function<std::string(std::string)>& edit = {},
                const std::string& altered = {}, const std::vector<std::string>& extra = {}) {
    std::set<std::string> keep = glyphs_;
    if (!altered.empty()) keep.insert(altered);
    keep.insert(extra.begin(), extra.end());
    const std::vector<uint8_t> subset = Type1SubsetOf(program_, keep, edit, altered);
    EXPECT_FALSE(subset.empty());
    TMemoryStream check(subset);
    TType1FontProgram read;
    EXPECT_TRUE(read.TryLoadFromStream(check));
    EXPECT_EQ(read.CharstringsDict.Count(), int32_t(keep.size()) + 1) << "the glyphs kept and .notdef";
    const TType1ProgramParts parts = FindType1ProgramParts(subset);
    auto stream = std::make_unique<TPdfStream>();
    stream->SetDictionary(std::make_unique<TPdfDictionary>());
    stream->DecodedData().WriteBuffer(subset.data(), int64_t(subset.size()));
    stream->SetDecoded();
    stream->FilterList().Add(sfFlate);
    stream->Dictionary()->AddInteger("Length1", int32_t(parts.Length1));
    stream->Dictionary()->AddInteger("Length2", int32_t(parts.Length2));
    stream->Dictionary()->AddInteger("Length3", int32_t(subset.size() - parts.Length1 - parts.Length2));
    auto font = std::make_unique<TPdfDictionary>();
    font->AddName("Type", "Font");
    font->AddName("Subtype", "Type1");
    font->AddName("BaseFont", "KVTYPE+NimbusSans-Regular");
    if (extra.empty()) {
      font->AddName("Encoding", "WinAnsiEncoding");
    } else {
      TPdfDictionary* encoding = font->AddDictionary("Encoding");
      encoding->AddName("BaseEncoding", "WinAnsiEncoding");
      auto differences = std::make_unique<TPdfArray>();
      differences->AddInteger(128);
      for (const std::string& glyph : extra)
        differences->Add(std::make_unique<TPdfName>(glyph));
      encoding->Add("Differences", std::move(differences));
    }
    font->AddInteger("FirstChar", 32);
    font->AddInteger("LastChar", 126);
    auto widths = std::make_unique<TPdfArray>();
    for (const int32_t width : widths_)
      widths->AddInteger(width);
    font->Add("Widths", std::move(widths));
    TPdfDictionary* descriptor = font->AddDictionary("FontDescriptor");
    descriptor->AddName("Type", "FontDescriptor");
    descriptor->AddName("FontName", "KVTYPE+NimbusSans-Regular");
    descriptor->AddInteger("Flags", 32);
    descriptor->Add("FontBBox", [] {
      auto box = std::make_unique<TPdfArray>();
      for (const int32_t v : {-210, -299, 1032, 1075})
        box->AddInteger(v);
      return box;
    }());
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, int32_t>>{
             {"ItalicAngle", 0}, {"Ascent", 1075}, {"Descent", -299}, {"CapHeight", 729}, {"StemV", 85}})
      descriptor->AddInteger(key, value);
    descriptor->Add("FontFile", std::move(stream));
    const fs::path file = dir_ / (name + ".pdf");
    SaveLineDocument(file, std::move(font));
    return file;
  }

  TScratchDir dir_;
  std::vector<uint8_t> program_;
  std::set<std::string> glyphs_;
  std::vector<int32_t> widths_;
};

TEST_F(Type1SubsetReplaceTest, InstalledProgramStandsInForItsSubset) {
  const TPlatformGuard platform(SystemFontPlatform());
  const fs::path subset = Save("subset");
  EXPECT_TRUE(std::regex_search(Output({"pdffonts", subset.string()}),
                                std::regex("KVTYPE\\+NimbusSans-Regular +Type 1 +WinAnsi +yes +yes")))
      << Output({"pdffonts", subset.string()});
  ASSERT_EQ(Output({"pdftotext", subset.string(), "-"}), std::string(kLine) + "\n\n\f");

  TOpenedFont opened(subset);
  ASSERT_TRUE(opened.Item);
  ASSERT_EQ(opened.Font().FontType(), ftType1);
  ASSERT_TRUE(opened.Font().IsSubset());
  std::vector<TCachedFontItemPtr> loaded{opened.Item};
  ReplaceSubsetFonts(*opened.Manager, loaded);
  ASSERT_NE(loaded[0], opened.Item) << "the installed Type 1 program holds every glyph of the subset";
  TPdfDictBaseFont& replaced = *loaded[0]->BaseFont();
  EXPECT_TRUE(replaced.IsSystemFont());
  EXPECT_FALSE(replaced.HasFontProgram());
  TPdfArray* descendants = nullptr;
  TPdfDictionary* cidFont = nullptr;
  std::string name;
  ASSERT_TRUE(replaced.FontDict()->LookupArray("DescendantFonts", descendants));
  ASSERT_TRUE(descendants->GetDictionaryValue(0, cidFont));
  ASSERT_TRUE(cidFont->LookupName("BaseFont", name));
  EXPECT_EQ(name, "Nimbus Sans");
  for (const char ch : std::string("HeloSbtWrd2"))
    EXPECT_EQ(replaced.FontEncoding().GetUnicode(uint8_t(ch), uint8_t(ch)), ch) << ch;

  // In the document in the old font's place: the same text, drawn by the installed face.
  ExpectReplacementShowsTheSame(opened, *replaced.FontDict(), subset);
}

TEST_F(Type1SubsetReplaceTest, ReplacementReadsEveryCodeAsItsCharacter) {
  // Codes whose glyphs the installed program's own encoding places elsewhere (the en dash and the fi
  // ligature sit at 177 and 174 of StandardEncoding) read as those characters, not as those codes.
  const TPlatformGuard platform(SystemFontPlatform());
  TOpenedFont opened(Save("dash", {}, {}, {"endash", "fi", "quoteright"}));
  ASSERT_TRUE(opened.Item);
  std::vector<TCachedFontItemPtr> loaded{opened.Item};
  ReplaceSubsetFonts(*opened.Manager, loaded);
  ASSERT_NE(loaded[0], opened.Item);
  TPdfEncoding& encoding = loaded[0]->BaseFont()->FontEncoding();
  EXPECT_EQ(encoding.GetUnicode(128, 128), 0x2013);
  EXPECT_EQ(encoding.GetUnicode(129, 129), 0xFB01);
  EXPECT_EQ(encoding.GetUnicode(130, 130), 0x2019);
  EXPECT_EQ(encoding.GetUnicode('H', 'H'), 'H');
}

TEST_F(Type1SubsetReplaceTest, OnlyTheSameProgramWithEveryShownGlyphReplacesTheSubset) {
  TType1RequestLog log;
  const TPlatformGuard platform(log);
  const auto tryReplace = [&](const fs::path& file) {
    TOpenedFont opened(file);
    EXPECT_TRUE(opened.Item && opened.Font().IsSubset());
    std::unique_ptr<TPdfDictFontType0> replacement;
    const bool replaced =
        opened.Item && CanReplaceType1EmbeddedFont(*opened.Manager, opened.Font(), replacement);
    EXPECT_EQ(replaced, replacement != nullptr);
    return replaced;
  };
  ASSERT_TRUE(tryReplace(Save("plain")));
  EXPECT_EQ(log.Styles.front(), 0) << "a regular program is tried as regular first";

  // A glyph the installed program draws otherwise: "fi" has no code under WinAnsiEncoding and is
  // passed over, "H" is shown and keeps the subset.
  EXPECT_TRUE(tryReplace(Save("unused", {}, "fi")));
  EXPECT_FALSE(tryReplace(Save("used", {}, "H")));

  // Every charstring matches, but the program is another one by its UniqueID.
  log.Styles.clear();
  EXPECT_FALSE(tryReplace(Save("unique", [](std::string clear) {
    return Replaced(clear, "/FontName /NimbusSans-Regular def",
                    "/FontName /NimbusSans-Regular def\n/UniqueID 5012345 def");
  })));
  EXPECT_EQ(log.Styles.size(), 12u) << "four styles for each of the three names";

  // A weight in lower case is tried bold first, then the other styles in their order.
  log.Styles.clear();
  EXPECT_FALSE(tryReplace(Save(
      "weight", [](std::string clear) { return Replaced(clear, "/Weight (Regular)", "/Weight (bold)"); })));
  ASSERT_GE(log.Styles.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(log.Styles.begin(), log.Styles.begin() + 4),
            (std::vector<int32_t>{1, 0, 2, 3}));
}

// ---- text of other scripts ----

// Lines in Cyrillic, Greek, Arabic, Hebrew and Chinese, with the face to show each in. Installed faces
// give some of their glyphs to several characters (Latin, Greek and Cyrillic letters alike, Arabic
// letters and their presentation forms).
const std::vector<std::pair<std::string, std::string>> kScriptLines = {
    {"DejaVu Sans", "Съёмка со сцены, Ёж и Сова"},
    {"Liberation Serif", "Сова сидит, ёлка стоит, Ссс ооо"},
    {"DejaVu Sans", "Ελληνικά κείμενα ϲ ο"},
    {"DejaVu Sans", "مرحبا بالعالم كتاب"},
    {"DejaVu Sans", "שלום עולם"},
    {"WenQuanYi Zen Hei", "你好世界，中文文本"}};

// The lines written by the office suite (simple TrueType subsets), and drawn by cairo through the SVG
// renderer (CID TrueType subsets); the files that the installed programs could make.
std::vector<fs::path> ScriptDocuments(const fs::path& dir) {
  std::string styles, paragraphs;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"500\" height=\"220\">\n";
  for (size_t i = 0; i < kScriptLines.size(); ++i) {
    const auto& [face, line] = kScriptLines[i];
    const std::string style = "S" + std::to_string(i), family = "'" + face + "'";
    styles += "<style:style style:name=\"" + style + "\" style:family=\"paragraph\"><style:text-properties " +
              "fo:font-family=\"" + family + "\" style:font-family-asian=\"" + family +
              "\" style:font-family-complex=\"" + family + "\"/></style:style>\n";
    paragraphs += "<text:p text:style-name=\"" + style + "\">" + line + "</text:p>\n";
    svg += "<text x=\"10\" y=\"" + std::to_string(30 * (i + 1)) + "\" font-family=\"" + face +
           "\" font-size=\"18\">" + line + "</text>\n";
  }
  WriteBytes(
      dir / "scripts.fodt",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n<office:automatic-styles>\n" +
          styles + "</office:automatic-styles>\n<office:body><office:text>\n" + paragraphs +
          "</office:text></office:body></office:document>\n");
  WriteBytes(dir / "scripts.svg", svg + "</svg>\n");
  std::vector<fs::path> files;
  if (MachineHasPrograms({"soffice"})) {
    RunProgram({"timeout", "300", "soffice", "--headless",
                "-env:UserInstallation=file://" + (dir / "profile").string(), "--convert-to", "pdf",
                "--outdir", dir.string(), (dir / "scripts.fodt").string()});
    EXPECT_TRUE(fs::exists(dir / "scripts.pdf")) << "the office suite wrote no file";
    if (fs::exists(dir / "scripts.pdf")) files.push_back(dir / "scripts.pdf");
  }
  if (MachineHasPrograms({"rsvg-convert"})) {
    EXPECT_EQ(RunProgram({"rsvg-convert", "-f", "pdf", "-o", (dir / "cairo.pdf").string(),
                          (dir / "scripts.svg").string()}),
              0);
    if (fs::exists(dir / "cairo.pdf")) files.push_back(dir / "cairo.pdf");
  }
  return files;
}

TEST(FontReplaceScriptsTest, ReplacementsReadAsTheDocumentWrote) {
  UseSystemFontPlatform();
  for (const char* tool : {"pdftotext", "qpdf"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  TScratchDir dir;
  const std::vector<fs::path> files = ScriptDocuments(dir.Path());
  if (files.empty()) KV_SKIP_MISSING() << "neither the office suite nor rsvg-convert could write the lines";
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument(file.string(), true));
    auto manager = std::dynamic_pointer_cast<TPdfFontManager>(document.PdfFontManager());
    TPdfDictionary* resources = nullptr;
    TPdfDictionary* fonts = nullptr;
    ASSERT_TRUE(document.Pages().Page(0)->LookupDictionary("Resources", resources) &&
                resources->LookupDictionary("Font", fonts));
    // Every font of the page loaded as the resource load does, then the subset fonts replaced.
    std::vector<std::string> keys;
    std::vector<TCachedFontItemPtr> loaded;
    for (const auto& entry : fonts->Entries()) {
      TPdfReference* reference = nullptr;
      if (!fonts->LookupReference(entry.Key, reference)) continue;
      auto* dict = dynamic_cast<TPdfDictionary*>(
          document.PdfObjectManager().GetObjectByID(reference->ObjectID(), reference->GenerationID()));
      ASSERT_TRUE(dict);
      std::string subtype;
      dict->LookupName("Subtype", subtype);
      std::unique_ptr<TPdfDictBaseFont> font;
      if (subtype == "Type0")
        font = std::make_unique<TPdfDictFontType0>(&document.PdfObjectManager(), document.PdfFontManager());
      else
        font =
            std::make_unique<TPdfDictFontTrueType>(&document.PdfObjectManager(), document.PdfFontManager());
      font->LoadFont(*dict);
      keys.push_back(entry.Key);
      loaded.push_back(AsCachedFontItem(manager->AddFont("/" + entry.Key, reference->ObjectID(),
                                                         reference->GenerationID(), std::move(font))));
    }
    const std::vector<TCachedFontItemPtr> before = loaded;
    ReplaceSubsetFonts(*manager, loaded);
    size_t replaced = 0;
    for (size_t i = 0; i < loaded.size(); ++i) {
      if (loaded[i] == before[i]) continue;
      ++replaced;
      std::unique_ptr<TPdfDictionary> copy = loaded[i]->BaseFont()->FontDict()->Clone();
      MakeStreamsIndirect(*copy, document.PdfObjectManager());
      fonts->Add(keys[i], document.PdfObjectManager().AddObjectRef(std::move(copy)));
    }
    EXPECT_EQ(replaced, loaded.size()) << "every subset is one of an installed face";
    // The document with the installed faces in place of its subsets reads as it did.
    const fs::path out = dir / ("replaced-" + file.filename().string());
    document.SaveToFile(out.string(), {});
    EXPECT_NE(Output({"qpdf", "--check", out.string()}).find("No syntax or stream encoding errors"),
              std::string::npos);
    const std::string original = Output({"pdftotext", file.string(), "-"});
    EXPECT_EQ(Output({"pdftotext", out.string(), "-"}), original);
    // The letters the installed faces share with other scripts are there to be kept.
    EXPECT_NE(original.find(kScriptLines[0].second), std::string::npos);
    EXPECT_NE(original.find(kScriptLines[1].second), std::string::npos);
  }
}

// ---- private fonts ----

// Records what is registered; refuses a file the first time when asked to.
class TRecordingPlatform : public TNullFontPlatform {
 public:
  bool RegisterFont(const std::string& location, TFontScope scope) override {
    Calls.push_back(fs::path(location.substr(0, location.find('|'))).filename().string() +
                    (location.find('|') != std::string::npos
                         ? "|" + fs::path(location.substr(location.find('|') + 1)).filename().string()
                         : std::string()));
    Scopes.push_back(scope);
    return std::find(RefuseOnce.begin(), RefuseOnce.end(), Calls.back()) == RefuseOnce.end() ||
           std::count(Calls.begin(), Calls.end(), Calls.back()) > 1;
  }

  std::vector<std::string> Calls;
  std::vector<TFontScope> Scopes;
  std::vector<std::string> RefuseOnce;
};

TEST(PrivateFontsTest, FolderFontsAreRegisteredForThisProcessInOrder) {
  TScratchDir dir;
  const fs::path folder = dir / "private";
  TRecordingPlatform platform;
  platform.RefuseOnce = {"b.ttf", "a.otf"};
  const TPlatformGuard guard(platform);
  TPdfFontManager manager;
  manager.SetPrivateFontsDirectory(" \\ ");
  manager.SetPrivateFontsDirectory(folder.string());
  EXPECT_TRUE(fs::is_directory(folder)) << "a missing folder is made";
  EXPECT_TRUE(platform.Calls.empty());

  fs::copy_file(fs::path(KV_FIXTURE_DIR) / "fonts" / "dejavu-cut.ttf", folder / "b.ttf");
  WriteBytes(folder / "a.otf", "not a font");
  WriteBytes(folder / "c.ttc", "collection");
  WriteBytes(folder / "d.ttf.old", "kept aside");
  WriteBytes(folder / "Face.pfb", "program");
  WriteBytes(folder / "Face.pfm", "metrics");
  WriteBytes(folder / "Lone.pfb", "program without metrics");
  fs::create_symlink(folder / "b.ttf", folder / "link.ttf");
  manager.SetPrivateFontsDirectory(folder.string());

  // b.ttf is refused, repaired and taken on the second try; a.otf cannot be repaired; links and
  // ".old" files are passed over; a Type 1 program goes with its metrics file.
  EXPECT_EQ(platform.Calls,
            std::vector<std::string>({"b.ttf", "b.ttf", "c.ttc", "a.otf", "Face.pfm|Face.pfb"}));
  for (const TFontScope scope : platform.Scopes)
    EXPECT_EQ(scope, fsPrivate);
  EXPECT_TRUE(manager.RegisteredFonts().empty()) << "folder fonts are not the manager's own";
}

}  // namespace
