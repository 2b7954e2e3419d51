// The font service of a document: the counted font-item cache, the fonts added by name, the tags, the
// font files it writes, the embedding of installed faces when a document is saved (checked with
// pdffonts, pdftotext and pdftoppm), and the Type 0 font of the OCR text layer for words outside
// WinAnsiEncoding.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/OcrTextLayer.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

// The installed fonts through fontconfig (the font library's platform; its header is not mixed with
// the PDF font headers here).
void UseSystemFontPlatform();

namespace {

// A font object that counts how often it is freed.
class TCountedFont : public TPdfDictFontType1 {
 public:
  // The dictionary lives only as long as the constructor, so LoadFont must run here, after the
  // last entry is added. The counter belongs to the test and must outlive the font.
  TCountedFont(int* freed, std::string baseFont = "Helvetica", bool embedded = false)
      : TPdfDictFontType1(nullptr, nullptr), freed_(freed) {
    TPdfDictionary dict;
    dict.AddName("Type", "Font");
    dict.AddName("Subtype", "Type1");
    dict.AddName("BaseFont", baseFont);
    // An empty FontFile stream is enough to make the font count as embedded; no real font program
    // is needed for the cache tests.
    if (embedded) {
      TPdfDictionary* descriptor = dict.AddDictionary("FontDescriptor");
      descriptor->Add("FontFile", std::make_unique<TPdfStream>());
    }
    LoadFont(dict);
  }
  // Adds one per destruction, so a count of 1 shows one free and a higher count than fonts made
  // would show a double free.
  ~TCountedFont() override { ++*freed_; }

 private:
  int* freed_;
};

// Two items are built on one font object: the first hands over ownership, the second passes only
// the raw pointer. The cache has to recognise the pointer and share its entry, or the font would
// be freed twice.
TEST(FontCacheTest, ItemsOnOneFontShareOneEntryThatIsFreedOnce) {
  int freed = 0;
  {
    TPdfBaseFontItemCache cache;
    auto owned = std::make_unique<TCountedFont>(&freed);
    // The raw pointer is taken before the move, because owned is empty afterwards.
    TPdfDictBaseFont* font = owned.get();
    TCachedFontItemPtr first = cache.CreateFontItem("/F1", -1, -1, std::move(owned), false, nullptr);
    TCachedFontItemPtr second = cache.CreateFontItem("/F2", font, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetFontID(), first->GetFontID() + 1);
    // Two items give a count of 3, so the count is not simply the number of items.
    EXPECT_EQ(cache.RefCount(font), 3);
    EXPECT_EQ(cache.GetFontByID(first->GetFontID()), first);
    first.reset();
    second.reset();
    EXPECT_EQ(freed, 0);  // the id map still holds both
    // With the caller's pointers already reset, Clear drops the last holders, and the count goes
    // from 0 to 1 at this point.
    cache.Clear();
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(cache.EntryCount(), 0);
    EXPECT_FALSE(cache.GetFontByID(1));
  }
  // Checked again after the cache is destroyed: its destructor must not free a font that Clear has
  // already released.
  EXPECT_EQ(freed, 1);

  // An item the caller keeps past Clear and past the cache itself frees its font exactly once.
  freed = 0;
  // Declared outside the block so that it outlives the cache made inside it.
  TCachedFontItemPtr kept;
  {
    TPdfBaseFontItemCache cache;
    kept = cache.CreateFontItem("/F1", 4, 0, std::make_unique<TCountedFont>(&freed), false, nullptr);
    cache.Clear();
    EXPECT_EQ(freed, 0);
    // After Clear the kept item is the last holder of the font, so resetting it is what frees it.
    kept.reset();
    EXPECT_EQ(freed, 1);
    // This time the cache is destroyed without a Clear while the item is still held. The font is
    // freed with the cache, which brings the count to 2, and the later reset of the item must add
    // nothing.
    kept = cache.CreateFontItem("/F1", 4, 0, std::make_unique<TCountedFont>(&freed), false, nullptr);
  }
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(kept->GetBasefontname(), "");  // its font went with the cache; the item stays harmless
  kept.reset();
  EXPECT_EQ(freed, 2);
}

// Two fonts can stand under one object number only when the second is entered as a replacement of
// the first. The test then checks which of the two each lookup returns.
TEST(FontCacheTest, ObjectIdsReplacementsAndNames) {
  int freed = 0;
  TPdfBaseFontItemCache cache;
  TCachedFontItemPtr original =
      cache.CreateFontItem("/F1", 5, 0, std::make_unique<TCountedFont>(&freed), false, nullptr);
  // Object 5 0 is already taken, and this call passes neither the replacement flag nor an original
  // item, so it is refused.
  EXPECT_THROW(cache.CreateFontItem("/F1", 5, 0, std::make_unique<TCountedFont>(&freed), false, nullptr),
               Exception);
  // The same object number is accepted here because the flag is set and the original is named. The
  // base font has a subset tag and the embedded flag, which the lookups by name below depend on.
  TCachedFontItemPtr replacement = cache.CreateFontItem(
      "/F1", 5, 0, std::make_unique<TCountedFont>(&freed, "ABCDEF+Arial,Bold", true), true, original);
  // The lookup by object number now gives the replacement. The original is still reachable through
  // LookupBaseFont with false, or through the replacement's OriginalFont.
  EXPECT_EQ(cache.GetFontByObjectID(5, 0), replacement);
  EXPECT_EQ(cache.LookupBaseFont(5, 0, false), original->BaseFont());
  EXPECT_EQ(cache.LookupBaseFont(5, 0, true), replacement->BaseFont());
  EXPECT_EQ(replacement->OriginalFont(), original);
  int32_t objectId = 0, generationId = 0;
  // The reverse lookup, from font to object number, works for a replacement too and gives the
  // number it shares with the original.
  EXPECT_TRUE(cache.GetObjectID(replacement->BaseFont(), objectId, generationId));
  EXPECT_EQ(objectId, 5);

  // Only embedded subsets are found by name; underline and strike-out of the request do not count. An
  // embedded font takes no styles from its name (",Bold"), so a bold request finds none.
  cache.CreateFontItem("/F2", 6, 0, std::make_unique<TCountedFont>(&freed, "Arial,Bold"), false, nullptr);
  // The name is matched without its subset tag and its style suffix: "ABCDEF+Arial,Bold" answers
  // to "Arial".
  EXPECT_EQ(cache.GetFontByName("Arial", TFontStyles{fsUnderline, fsStrikeOut}), replacement);
  EXPECT_FALSE(cache.GetFontByName("Arial", TFontStyles{fsBold}));
  // A Helvetica font is in the cache as the original of object 5 0, but it is not embedded, so the
  // lookup by name passes over it.
  EXPECT_FALSE(cache.GetFontByName("Helvetica", {}));
}

TEST(FontCacheTest, TagsAndNames) {
  // The tag is month, day, hour and second with two digits each. tm_mon counts from 0, so month 0,
  // day 1, hour 0 and second 5 give 01 01 00 05.
  std::tm time{};
  time.tm_mon = 0;
  time.tm_mday = 1;
  time.tm_sec = 5;
  EXPECT_EQ(GetFontNameTag(time), "01010005");
  time = {};
  time.tm_mon = 2;
  time.tm_mday = 7;
  time.tm_hour = 14;
  // The minute is set to show that it does not enter the tag: month 2, day 7, 14:05:09 gives 03 07
  // 14 09, with no 05 in it.
  time.tm_min = 5;
  time.tm_sec = 9;
  EXPECT_EQ(GetFontNameTag(time), "03071409");
  EXPECT_EQ(GetFontNameTag().size(), 8u);

  // The tag counts up like a number with the digits A to Z, carrying to the left: AZZZZZ becomes
  // BAAAAA. The last tag, ZZZZZZ, stays as it is instead of wrapping round to AAAAAA.
  const std::pair<const char*, const char*> tags[] = {
      {"AAAAAA", "AAAAAB"}, {"AAAAAZ", "AAAABA"}, {"AZZZZZ", "BAAAAA"}, {"ZZZZZZ", "ZZZZZZ"}};
  for (const auto& [tag, next] : tags)
    EXPECT_EQ(NextSubsetTag(tag), next) << tag;

  // Plus signs, spaces, dots, slashes and the other special characters each become one underscore,
  // so "../../" turns into six and no path separator survives. An empty name gives "_", so there
  // is always something to name a file with.
  const std::pair<const char*, const char*> files[] = {{"ABCDEF+Arial Bold", "ABCDEF_Arial_Bold"},
                                                       {"../../etc/passwd", "______etc_passwd"},
                                                       {"a:b*c?d<e>f|g\\h\"i", "a_b_c_d_e_f_g_h_i"},
                                                       {"", "_"}};
  for (const auto& [name, form] : files)
    EXPECT_EQ(FontFileNameForm(name), form) << name;

  // A width becomes the default only when it occurs more than ten times: eleven times 500 gives
  // 500, ten times gives 1000, the value PDF assumes when a CID font states no default width. In
  // the mixed list 600 occurs just ten times and loses to 500.
  EXPECT_EQ(DefaultCIDWidth(std::vector<int32_t>(11, 500)), 500);
  std::vector<int32_t> mixed(11, 500);
  mixed.insert(mixed.end(), 10, 600);
  EXPECT_EQ(DefaultCIDWidth(mixed), 500);
  EXPECT_EQ(DefaultCIDWidth(std::vector<int32_t>(10, 500)), 1000);
}

TEST(FontManagerTest, SettingsAndDocumentFonts) {
  TPdfFontManager manager;
  EXPECT_EQ(manager.GetOcrMode(), TFontOCRMode::ocrNone);
  EXPECT_FALSE(manager.GetHasTTFSubset());
  EXPECT_TRUE(manager.RegisteredFonts().empty());
  // The folder is kept with a trailing slash. The setter adds one when it is missing and does not
  // double one that is there, as the two calls below show.
  EXPECT_EQ(manager.FontInstallDirectory().back(), '/');
  EXPECT_TRUE(manager.ReplaceSubsetFont());
  manager.SetFontInstallDirectory("/tmp/fonts");
  EXPECT_EQ(manager.FontInstallDirectory(), "/tmp/fonts/");
  manager.SetFontInstallDirectory("/tmp/fonts/");
  EXPECT_EQ(manager.FontInstallDirectory(), "/tmp/fonts/");
  manager.SetOcrMode(TFontOCRMode::ocrAutomatic);
  EXPECT_EQ(manager.CurrentOcrMode(), TFontOCRMode::ocrAutomatic);

  // Without a document there is nowhere to put a font dictionary.
  EXPECT_THROW(manager.AddOrFindDocumentFontRef("Helvetica", {}), Exception);

  TPdfDocument document;
  document.NewDocument();
  // The document hands out its service as the interface. The cast on the next line checks which
  // class is behind it.
  const std::shared_ptr<IFontManager> service = document.PdfFontManager();
  ASSERT_TRUE(std::dynamic_pointer_cast<TPdfFontManager>(service)) << "a document makes its own font service";
  // Document fonts are told apart by name and styles together: the same pair gives the same object
  // again, while Helvetica in bold gets an object of its own.
  const auto first = service->AddOrFindDocumentFontRef("Helvetica", {});
  const auto second = service->AddOrFindDocumentFontRef("Helvetica", {});
  const auto bold = service->AddOrFindDocumentFontRef("Helvetica", TFontStyles{fsBold});
  EXPECT_EQ(first->ObjectID(), second->ObjectID());
  EXPECT_NE(first->ObjectID(), bold->ObjectID());
  // The reference is resolved through the object manager, which shows that the font dictionary was
  // really entered in the document.
  auto* dict = dynamic_cast<TPdfDictionary*>(
      document.PdfObjectManager().GetObjectByID(first->ObjectID(), first->GenerationID()));
  ASSERT_TRUE(dict);
  std::string value;
  EXPECT_TRUE(dict->LookupName("Encoding", value));
  EXPECT_EQ(value, "WinAnsiEncoding");

  // Standard items are not entered in the cache.
  const TFontItemPtr a = service->CreateStandardFontItem("DefaultFontRes", "Arial");
  const TFontItemPtr b = service->CreateStandardFontItem("DefaultFontRes", "Arial");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_FALSE(service->GetFontByID(a->GetFontID()));

  // A cached font with an object goes into a /Font dictionary as a reference.
  int freed = 0;
  // The counted font is entered under the object number of the Helvetica dictionary made above,
  // because only a font with an object can go into a resource dictionary as a reference.
  const TFontItemPtr item =
      service->AddFont("/F1", first->ObjectID(), 0, std::make_unique<TCountedFont>(&freed));
  TPdfDictionary fonts;
  // The key in the dictionary is the name given here, F9, and not the name "/F1" the item was
  // added under.
  service->AddFontToResourceDict("F9", item->GetFontID(), fonts);
  TPdfReference* reference = nullptr;
  ASSERT_TRUE(fonts.LookupReference("F9", reference));
  EXPECT_EQ(reference->ObjectID(), first->ObjectID());
  // The service was declared before the counter and so outlives it. The cache has to let go of the
  // counted font here, while the counter still exists; the item, declared after the counter, is
  // destroyed before it.
  service->ClearCache();
}

TEST(FontManagerTest, FontFilesStayInTheInstallFolder) {
  TScratchDir dir;
  TPdfFontManager manager;
  // The test does not create this folder itself; the first write below has to find or make it.
  manager.SetFontInstallDirectory((dir / "fonts").string());
  const std::vector<uint8_t> program(100, 7);
  // The name tries to climb out of the folder. The plus sign, two dots and a slash become four
  // underscores, and the slash after x a fifth, so the file lands directly in the install folder.
  const std::string file = manager.WriteFontFile("ABCDEF+../x/Name", ".ttf", program);
  EXPECT_EQ(fs::path(file).parent_path(), dir / "fonts");
  EXPECT_EQ(fs::path(file).filename(), "ABCDEF____x_Name.ttf");
  EXPECT_EQ(ReadBytes(file), program);
  // The flag was false on a new manager and turns true once a font file is written. ClearCache at
  // the end of the test sets it back.
  EXPECT_TRUE(manager.GetHasTTFSubset());
  // The same program again: the file is taken as it is; a different one gets a free name.
  EXPECT_EQ(manager.WriteFontFile("ABCDEF+../x/Name", ".ttf", program), file);
  const std::string other = manager.WriteFontFile("ABCDEF+../x/Name", ".ttf", std::vector<uint8_t>(50, 1));
  EXPECT_EQ(fs::path(other).filename(), "ABCDEF____x_Name_1.ttf");
  // This program differs from both files already there, so the base name and the _1 form are
  // passed over and _2 is used.
  const std::string third = manager.WriteFontFile("ABCDEF+../x/Name", ".ttf", std::vector<uint8_t>(60, 2));
  EXPECT_EQ(fs::path(third).filename(), "ABCDEF____x_Name_2.ttf");
  EXPECT_EQ(ReadBytes(other), std::vector<uint8_t>(50, 1)) << "the second file is left as it was";
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir / "fonts")) {
    (void)entry;
    ++count;
  }
  // Four writes leave three files, because the second write of the same program used the file of
  // the first.
  EXPECT_EQ(count, 3u) << "no temporary file is left behind";
  manager.ClearCache();
  EXPECT_FALSE(manager.GetHasTTFSubset());
}

// ---- embedding at save time ----

class FontEmbeddingTest : public ::testing::Test {
 protected:
  // The font platform has to be set before the probe, which looks for an installed face. The probe
  // embeds Arial into a throwaway document, so a machine without a suitable face skips the tests
  // instead of failing them.
  void SetUp() override {
    UseSystemFontPlatform();
    for (const char* tool : {"pdffonts", "pdftotext", "pdftoppm", "qpdf"})
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
    TPdfDocument document;
    document.NewDocument();
    std::string tag = "AAAAAA", reason;
    TPdfDictionary probe;
    probe.AddName("Subtype", "TrueType");
    probe.AddName("BaseFont", "Arial");
    if (!EmbedSimpleFont(document.PdfObjectManager(), probe, false, tag, reason))
      KV_SKIP_MISSING() << "no installed TrueType face stands in for Arial: " << reason;
  }

  // A page with a standard font without widths (/F1 Helvetica) and a TrueType font with widths and
  // WinAnsiEncoding (/F2 Arial,Bold), none of them embedded.
  static void MakeDocument(TPdfDocument& document) {
    document.NewDocument();
    TPdfObjectManager& objects = document.PdfObjectManager();
    TPdfObjPageAttributes* page = document.Pages().InsertPage(0);
    page->InitEmptyPage(400, 200);
    TPdfDictionary* resources = nullptr;
    // A new page may already have a Resources dictionary. It is reused if so, since the fonts must
    // go into the one the page draws with.
    if (!page->LookupDictionary("Resources", resources)) resources = page->AddDictionary("Resources");
    TPdfDictionary* fonts = resources->AddDictionary("Font");
    auto helvetica = std::make_unique<TPdfDictionary>();
    helvetica->AddName("Type", "Font");
    helvetica->AddName("Subtype", "Type1");
    helvetica->AddName("BaseFont", "Helvetica");
    fonts->Add("F1", objects.AddObjectRef(std::move(helvetica)));
    auto arial = std::make_unique<TPdfDictionary>();
    arial->AddName("Type", "Font");
    arial->AddName("Subtype", "TrueType");
    arial->AddName("BaseFont", "Arial,Bold");
    arial->AddName("Encoding", "WinAnsiEncoding");
    // Widths must hold one entry for each code from FirstChar to LastChar, here 255 - 32 + 1 =
    // 224, which is what the loop below adds. Change the range and the loop together.
    arial->AddInteger("FirstChar", 32);
    arial->AddInteger("LastChar", 255);
    auto widths = std::make_unique<TPdfArray>();
    // The metrics of Arial Bold are those of Helvetica-Bold.
    const TPdfBuiltInFont* bold = GlobalBuiltInFonts().BuiltInFontByName("Helvetica-Bold");
    for (int32_t code = 32; code < 256; ++code) {
      // A code without a glyph name still gets an entry, with width 0; leaving it out would shift
      // the widths of all later codes.
      const char* name = WinAnsiEncodingTable[size_t(code)];
      widths->AddInteger(bold && name ? bold->GetCharWidth(name) : 0);
    }
    arial->Add("Widths", std::move(widths));
    fonts->Add("F2", objects.AddObjectRef(std::move(arial)));
    // The doubled backslashes reach the PDF as single ones: \( and \) are literal parentheses, and
    // \337 is octal for code 223, the sharp s in WinAnsiEncoding. The text search for "Straße"
    // depends on that code.
    const std::string content =
        "BT /F1 18 Tf 20 150 Td (Hello Helvetica \\(1\\) Fonts) Tj ET\n"
        "BT /F2 18 Tf 20 100 Td (Bold Arial Stra\\337e 2026) Tj ET\n";
    page->Content()->AppendContent(TextBytes(content));
  }

  // A failing tool is reported without ending the test, and whatever it printed is still returned,
  // so callers can compare it or put it in their messages.
  static std::string Run(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(RunProgram(argv, &out), 0) << argv[0];
    return out;
  }

  // Per font line of pdffonts: name, type, emb, sub.
  static std::vector<std::vector<std::string>> Fonts(const fs::path& file) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(Run({"pdffonts", file.string()}));
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
      // The first two lines are the column titles and the dashes under them.
      if (n++ < 2) continue;
      std::istringstream words(line);
      std::vector<std::string> fields;
      for (std::string w; words >> w;)
        fields.push_back(w);
      // name, type words..., encoding, emb, sub, uni, object, id
      if (fields.size() >= 7)
        rows.push_back({fields[0], fields[1], fields[fields.size() - 5], fields[fields.size() - 4]});
    }
    return rows;
  }

  // Grey levels of a small rendering, one byte per pixel.
  static std::vector<uint8_t> Render(const fs::path& file, const fs::path& stem) {
    // At 36 dpi a point is half a pixel, so the 400 by 200 page becomes 200 by 100 grey bytes.
    // With -singlefile the output is named after the stem alone, without a page number, which the
    // read below relies on.
    Run({"pdftoppm", "-r", "36", "-gray", "-singlefile", file.string(), stem.string()});
    const std::vector<uint8_t> pgm = ReadBytes(stem.string() + ".pgm");
    // Header "P5\nW H\n255\n"
    size_t pos = 0;
    // Four separators end the four header fields P5, width, height and 255. The loop steps past
    // the fourth before it stops, so pos is at the first pixel; in a file cut short it stops at
    // the end and the result is empty.
    for (int fields = 0; fields < 4 && pos < pgm.size(); ++pos)
      if (pgm[pos] == '\n' || pgm[pos] == ' ') ++fields;
    return {pgm.begin() + std::ptrdiff_t(pos), pgm.end()};
  }
};

TEST_F(FontEmbeddingTest, FullAndSubsetEmbeddingKeepTextAndLook) {
  TScratchDir dir;
  {
    // This copy is saved without choosing an embedding mode and serves as the reference for text
    // and look in both rounds below.
    TPdfDocument document;
    MakeDocument(document);
    document.SaveToFile((dir / "plain.pdf").string(), {});
  }
  for (const auto mode : {TFontEmbeddingMode::feFull, TFontEmbeddingMode::feSubset}) {
    const bool subset = mode == TFontEmbeddingMode::feSubset;
    const fs::path out = dir / (subset ? "subset.pdf" : "full.pdf");
    TPdfDocument document;
    MakeDocument(document);
    // The mode has to be set before SaveToFile, since the faces are embedded during the save.
    document.PdfFontManager()->SetFontEmbedding(mode);
    document.SaveToFile(out.string(), {});

    EXPECT_NE(Run({"qpdf", "--check", out.string()}).find("No syntax or stream encoding errors"),
              std::string::npos)
        << out;
    const auto fonts = Fonts(out);
    ASSERT_EQ(fonts.size(), 2u) << Run({"pdffonts", out.string()});
    for (const auto& font : fonts) {
      EXPECT_EQ(font[1], "TrueType") << font[0];
      EXPECT_EQ(font[2], "yes") << font[0] << " embedded";
      EXPECT_EQ(font[3], subset ? "yes" : "no") << font[0] << " subset";
      // A subset is marked by six capital letters and a plus sign before its name. A fully
      // embedded font must not have such a tag.
      EXPECT_EQ(std::regex_match(font[0], std::regex("[A-Z]{6}\\+.*")), subset) << font[0];
    }
    EXPECT_EQ(Run({"pdftotext", out.string(), "-"}), Run({"pdftotext", (dir / "plain.pdf").string(), "-"}));

    const auto original = Render(dir / "plain.pdf", dir / "plain");
    const auto embedded = Render(out, dir / (subset ? "subset" : "full"));
    // The pixels are compared by index, so both renderings must have the same size before the loop
    // runs.
    ASSERT_EQ(original.size(), embedded.size());
    size_t differing = 0, inked = 0;
    for (size_t i = 0; i < original.size(); ++i) {
      // A pixel darker than half grey counts as ink. A difference of up to 96 grey levels is
      // tolerated, because the edges of glyphs from another face are smoothed a little
      // differently.
      if (original[i] < 128) ++inked;
      if (std::abs(int(original[i]) - int(embedded[i])) > 96) ++differing;
    }
    // With more than 100 inked pixels the limit on the next line is at least 10, so the comparison
    // does not rest on a nearly blank page.
    EXPECT_GT(inked, 100u);
    EXPECT_LT(differing, inked / 10) << "the embedded faces draw the text where the original did";
  }
  const auto full = fs::file_size(dir / "full.pdf"), sub = fs::file_size(dir / "subset.pdf");
  EXPECT_LT(sub * 2, full) << "a subset keeps only the glyphs the fonts can show";

  // Pages of the embedded file joined into a new document keep their fonts.
  TSandrel engine;
  TDocumentList list;
  list.Add((dir / "subset.pdf").string());
  list.Add((dir / "full.pdf").string());
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "joined.pdf").string(), true));
  EXPECT_NE(
      Run({"qpdf", "--check", (dir / "joined.pdf").string()}).find("No syntax or stream encoding errors"),
      std::string::npos);
  const auto joined = Fonts(dir / "joined.pdf");
  // Each of the two files brings its two fonts, and the joined file keeps all four instead of
  // merging those of the same face.
  ASSERT_EQ(joined.size(), 4u);
  for (const auto& font : joined)
    EXPECT_EQ(font[2], "yes") << font[0];
  const std::string text = Run({"pdftotext", (dir / "joined.pdf").string(), "-"});
  EXPECT_NE(text.find("Bold Arial Straße 2026"), std::string::npos) << text;
}

// One tag is passed by reference through all the refused calls. It has to come out unchanged, or
// later subsets would skip tags that nobody uses.
TEST_F(FontEmbeddingTest, FontsWithProgramsOrWithoutFaceStayAsTheyAre) {
  TPdfDocument document;
  document.NewDocument();
  std::string tag = "AAAAAA", reason;
  TPdfDictionary symbol;
  symbol.AddName("Subtype", "Type1");
  symbol.AddName("BaseFont", "Symbol");
  EXPECT_FALSE(EmbedSimpleFont(document.PdfObjectManager(), symbol, true, tag, reason));
  EXPECT_EQ(reason, kFontEmbedSymbol);
  TPdfDictionary embedded;
  embedded.AddName("Subtype", "TrueType");
  embedded.AddName("BaseFont", "Arial");
  // An empty program stream is enough: a font whose descriptor already has a FontFile2 entry is
  // left alone.
  embedded.AddDictionary("FontDescriptor")->Add("FontFile2", std::make_unique<TPdfStream>());
  EXPECT_FALSE(EmbedSimpleFont(document.PdfObjectManager(), embedded, true, tag, reason));
  TPdfDictionary type3;
  type3.AddName("Subtype", "Type3");
  EXPECT_FALSE(EmbedSimpleFont(document.PdfObjectManager(), type3, true, tag, reason));
  EXPECT_EQ(tag, "AAAAAA") << "only embedded subsets use up a tag";

  // A Type 0 font without a program: no tag, and still a ToUnicode map (not a name).
  TType0FontSubset named;
  // The font is made without a program here. The space in the family name is dropped for BaseFont,
  // and Glyphs is keyed by Unicode character, not by glyph number.
  ASSERT_TRUE(CreateType0TrueTypeFont(document.PdfObjectManager(), "DejaVu Sans", false, false,
                                      U"Жa\U0001F600", false, false, tag, named));
  EXPECT_EQ(named.BaseFont, "DejaVuSans");
  EXPECT_EQ(tag, "AAAAAA");
  EXPECT_EQ(named.Glyphs.count(U'Ж'), 1u);
  auto* type0 = dynamic_cast<TPdfDictionary*>(named.FontRef->AsObject());
  ASSERT_TRUE(type0);
  TPdfStream* toUnicode = nullptr;
  // LookupStream succeeds only if the entry is a stream, which rules out a predefined name in its
  // place.
  EXPECT_TRUE(type0->LookupStream("ToUnicode", toUnicode));
}

// Fonts named in PostScript style are found among the installed faces by family and style, and the
// descriptor of each embedded face states what its program says (read with fontTools from the
// embedded program, and from the installed Type 1 file for a standard font): the slant to a
// hundredth, fixed pitch, and the italic flag.
TEST_F(FontEmbeddingTest, DescriptorsStateWhatTheEmbeddedProgramSays) {
  if (!fs::exists("/usr/bin/python3")) KV_SKIP_MISSING() << "python3 with fontTools is needed";
  TScratchDir dir;
  TPdfDocument document;
  document.NewDocument();
  // Gives null when the font has no descriptor, so the callers check the result before they
  // dereference it.
  const auto descriptorOf = [](const TPdfDictionary& font) {
    TPdfDictionary* descriptor = nullptr;
    font.LookupDictionary("FontDescriptor", descriptor);
    return descriptor;
  };
  const auto expectDescriptor = [](const TPdfDictionary& descriptor, double angle, bool fixed) {
    // The starting value lies far from a real slant, so a missing entry fails the comparison of
    // angles as well.
    double stated = 99;
    int32_t flags = 0;
    EXPECT_TRUE(descriptor.LookupReal("ItalicAngle", stated));
    // Rounding to a hundredth moves the angle by at most 0.005; the tolerance is just above that.
    EXPECT_NEAR(stated, angle, 0.006);
    // Inside a lambda an ASSERT leaves only the lambda, so the test itself goes on with the next
    // font.
    ASSERT_TRUE(descriptor.LookupInteger("Flags", flags));
    // In the descriptor flags of PDF, 1 stands for fixed pitch and 64 for italic. Italic is
    // expected exactly when the program states a slant other than zero.
    EXPECT_EQ((flags & 1) != 0, fixed) << "fixed pitch, flags " << flags;
    EXPECT_EQ((flags & 64) != 0, angle != 0) << "italic, flags " << flags;
  };

  struct TCase {
    const char* BaseFont;
    const char* Family;  // of the face embedded
    bool Sloped;
  };
  // The cases cover a style after a hyphen, a style after a comma, no style at all, and in the
  // last one a family that is stood in for by another.
  for (const TCase& test : std::vector<TCase>{{"LiberationMono", "Liberation Mono", false},
                                              {"LiberationSerif-Italic", "Liberation Serif", true},
                                              {"DejaVuSans-Oblique", "DejaVu Sans", true},
                                              {"DejaVuSansMono,Oblique", "DejaVu Sans Mono", true},
                                              {"TimesNewRoman,Italic", "Liberation Serif", true}}) {
    SCOPED_TRACE(test.BaseFont);
    TPdfDictionary font;
    font.AddName("Subtype", "TrueType");
    font.AddName("BaseFont", test.BaseFont);
    std::string tag = "AAAAAA", reason;
    ASSERT_TRUE(EmbedSimpleFont(document.PdfObjectManager(), font, false, tag, reason)) << reason;
    const TPdfDictionary* descriptor = descriptorOf(font);
    ASSERT_NE(descriptor, nullptr);
    TPdfStream* program = nullptr;
    ASSERT_TRUE(descriptor->LookupStream("FontFile2", program));
    const fs::path file = dir / "face.ttf";
    const std::vector<uint8_t>& bytes = program->DecodedStream().Bytes();
    WriteBytes(file, std::string(bytes.begin(), bytes.end()));
    std::string out;
    // The script reads the extracted program independently of the library: its first line has the
    // slant and the pitch flag, its second the family name, which is name record 1.
    ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                          "import sys\nfrom fontTools.ttLib import TTFont\nf=TTFont(sys.argv[1])\n"
                          "print(f['post'].italicAngle, int(f['post'].isFixedPitch!=0))\n"
                          "print(f['name'].getDebugName(1))\n",
                          file.string()},
                         &out),
              0);
    std::istringstream lines(out);
    double angle = 0;
    int fixed = 0;
    std::string family;
    lines >> angle >> fixed;
    // Reading the numbers leaves the line break behind; std::ws skips it. The family is read as a
    // whole line because it contains spaces.
    std::getline(lines >> std::ws, family);
    EXPECT_EQ(family, test.Family);
    EXPECT_EQ(angle != 0, test.Sloped) << angle;
    expectDescriptor(*descriptor, angle, fixed != 0);
  }

  // Standard Type 1 fonts get the installed programs of their faces.
  for (const auto& [baseFont, face] :
       {std::pair{"Times-Italic", "Nimbus Roman:italic"}, std::pair{"Courier", "Nimbus Mono PS"}}) {
    SCOPED_TRACE(baseFont);
    std::string file;
    RunProgram({"fc-match", "-f", "%{file}", std::string(face) + ":fontformat=Type 1"}, &file);
    // fc-match answers with the nearest face even when nothing fits the pattern, so the file
    // extension decides whether a Type 1 program was found. Without one the font is skipped.
    if (!file.ends_with(".pfb") && !file.ends_with(".t1")) continue;
    std::string out;
    ASSERT_EQ(
        RunProgram({"/usr/bin/python3", "-c",
                    "import sys\nfrom fontTools.t1Lib import T1Font\nf=T1Font(sys.argv[1])\nf.parse()\n"
                    "i=f.font['FontInfo']\nprint(i.get('ItalicAngle',0), int(bool(i.get('isFixedPitch'))))\n",
                    file},
                   &out),
        0);
    double angle = 0;
    int fixed = 0;
    // The script prints 0 for an entry the font lacks, so both numbers are there to read.
    std::istringstream(out) >> angle >> fixed;
    TPdfDictionary font;
    font.AddName("Subtype", "Type1");
    font.AddName("BaseFont", baseFont);
    std::string tag = "AAAAAA", reason;
    TEmbeddedPrograms written;
    bool added = false;
    ASSERT_TRUE(EmbedFontProgram(document.PdfObjectManager(), font, tag, written, reason, added)) << reason;
    ASSERT_NE(descriptorOf(font), nullptr);
    expectDescriptor(*descriptorOf(font), angle, fixed != 0);
  }
}

TEST_F(FontEmbeddingTest, Type0SubsetKeepsGlyphsOfEveryPlane) {
  // A character beyond the first plane (found through the face's (3,10) subtable) keeps its outline in
  // the embedded subset, as a character of the first plane does.
  const fs::path face = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
  if (!fs::exists(face) || RunProgram({"/usr/bin/python3", "-c", "import fontTools"}) != 0)
    KV_SKIP_MISSING() << "WenQuanYi Zen Hei or fontTools missing";
  TScratchDir dir;
  TPdfDocument document;
  document.NewDocument();
  std::string tag = "AAAAAA";
  TType0FontSubset subset;
  // U+4E2D lies in the first plane and U+10000 is the first character beyond it, so one subset has
  // to serve both.
  ASSERT_TRUE(CreateType0TrueTypeFont(document.PdfObjectManager(), "WenQuanYi Zen Hei", false, false,
                                      U"\u4E2D\U00010000", true, true, tag, subset));
  ASSERT_EQ(subset.Glyphs.count(U'\U00010000'), 1u);
  auto* type0 = dynamic_cast<TPdfDictionary*>(subset.FontRef->AsObject());
  ASSERT_TRUE(type0);
  TPdfArray* descendants = nullptr;
  TPdfDictionary* cidFont = nullptr;
  TPdfDictionary* descriptor = nullptr;
  TPdfStream* program = nullptr;
  // The program of a Type 0 font sits in the descriptor of its descendant CID font. Each lookup
  // uses the pointer the one before it filled in, and && stops the chain at the first that fails.
  ASSERT_TRUE(type0->LookupArray("DescendantFonts", descendants) &&
              descendants->GetDictionaryValue(0, cidFont) &&
              cidFont->LookupDictionary("FontDescriptor", descriptor) &&
              descriptor->LookupStream("FontFile2", program));
  const fs::path file = dir / "subset.ttf";
  WriteBytes(file, BytesText(program->DecodedStreamAsByteArray()));
  std::string out;
  // The glyph names come from the character map of the installed face and the outlines from the
  // subset. fontNumber picks the first face of the collection file. If the script fails, its
  // output does not match the expected text, so its exit code need not be checked.
  RunProgram({"/usr/bin/python3", "-c",
              "import sys\n"
              "from fontTools.ttLib import TTFont\n"
              "a = TTFont(sys.argv[1], fontNumber=0, lazy=True); b = TTFont(sys.argv[2])\n"
              "print([b['glyf'][a.getBestCmap()[c]].numberOfContours > 0 for c in (0x4E2D, 0x10000)])\n",
              face.string(), file.string()},
             &out);
  EXPECT_EQ(out, "[True, True]\n");
}

TEST_F(FontEmbeddingTest, CyrillicOcrLayerIsFoundByPdftotext) {
  TScratchDir dir;
  TPdfDocument document;
  document.NewDocument();
  TPdfObjPageAttributes* page = document.Pages().InsertPage(0);
  page->InitEmptyPage(400, 100);
  const auto word = [](float x, std::string text) {
    TMergerOcrChar w;
    w.Position.X = x;
    w.Position.Y = 50;
    w.FontSize = 12;
    w.Text = std::move(text);
    return w;
  };
  // The words share one baseline, and their x positions leave gaps that pdftotext must read as
  // single spaces. Cyrillic, Latin and Greek are mixed on purpose.
  AddOcrTextLayer(*page, {word(10, "Привет"), word(60, "мир"), word(86, "and"), word(110, "Ελλάδα")});
  const fs::path out = dir / "ocr.pdf";
  // No embedding mode is set here, yet the font of the Cyrillic and Greek words must come out
  // embedded and as a subset.
  document.SaveToFile(out.string(), {});
  EXPECT_NE(Run({"qpdf", "--check", out.string()}).find("No syntax or stream encoding errors"),
            std::string::npos);
  const std::string text = Run({"pdftotext", out.string(), "-"});
  EXPECT_NE(text.find("Привет мир and Ελλάδα"), std::string::npos) << text;
  const auto fonts = Fonts(out);
  // Four words in three scripts give only two fonts, so the Cyrillic and Greek words share one.
  // Its type reads "CID" because Fonts keeps just the first word of the type.
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_EQ(fonts[1][1], "CID");
  EXPECT_EQ(fonts[1][2], "yes");
  EXPECT_EQ(fonts[1][3], "yes");
}

}  // namespace
