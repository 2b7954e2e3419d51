// The font service loading the fonts of a resource dictionary into prepared items, copying fonts into
// another document (checked with qpdf, pdffonts and pdftotext), glyph recognition through a
// recognizer the caller gives, and the word-range setting of the encodings.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>

#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/OcrTextLayer.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Progress/PdfProgress.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

// Declared at global scope because a declaration inside the unnamed namespace below would name a
// different function with internal linkage, and the link would fail. The tests that need an
// installed face call it as their first step.
void UseSystemFontPlatform();

namespace {

// Stops a test with a clear message when the document has no service, instead of letting it
// dereference a null pointer. The reference that comes back does not keep the service alive, so
// use it while the document exists.
IFontManager& Service(const TPdfDocument& document) {
  if (!document.PdfFontManager()) throw std::runtime_error("the document has no font service");
  return *document.PdfFontManager();
}

// Builds the smallest font dictionary the tests need. An empty subtype leaves the key out, which
// is how the "no subtype" entry is made. There is no descriptor and so no embedded program; tests
// that want one add it to the returned dictionary before handing it to the object manager.
std::unique_ptr<TPdfDictionary> SimpleFont(const std::string& subtype, const std::string& baseFont) {
  auto dict = std::make_unique<TPdfDictionary>();
  dict->AddName("Type", "Font");
  if (!subtype.empty()) dict->AddName("Subtype", subtype);
  dict->AddName("BaseFont", baseFont);
  dict->AddName("Encoding", "WinAnsiEncoding");
  return dict;
}

// Reads one code through the item's encoding. Positions count from 1, so pos starts there for a
// one-character string. The other outputs are required by the call and dropped; a result of 0
// means that no character was written.
int32_t UnicodeOf(IFontItem& item, char code) {
  int32_t pos = 1, charcode = 0, bytes = 0, unicode = 0, pdfWidth = 0, fontWidth = 0;
  item.GetCharacterInfo(std::string(1, code), pos, charcode, bytes, unicode, pdfWidth, fontWidth);
  return unicode;
}

// Six page entries of different kinds go through one load, then the result is checked from three
// sides: the list's names and order, the font objects behind the items, and the ids by which the
// service finds them again.
TEST(FontResourceTest, LoadsEachEntryOnceAndAppendsInheritedFonts) {
  TPdfDocument document;
  document.NewDocument();
  TPdfObjectManager& objects = document.PdfObjectManager();
  IFontManager& service = Service(document);
  TPdfDictionary resources;
  TPdfDictionary* fonts = resources.AddDictionary("Font");
  // The object manager takes the dictionary and hands back a reference. Cloning that reference
  // gives two resource names with the same object number, which the check for a shared font object
  // further down depends on.
  const std::unique_ptr<TPdfReference> helvetica = objects.AddObjectRef(SimpleFont("Type1", "Helvetica"));
  fonts->Add("F1", helvetica->Clone());
  fonts->Add("F2", helvetica->Clone());                  // the same font object under a second name
  fonts->Add("F3", SimpleFont("TrueType", "Arial"));     // direct dictionary
  fonts->Add("F4", SimpleFont("OpenType", "Whatever"));  // no such subtype: skipped
  fonts->Add("F5", SimpleFont("", "Times-Roman"));       // no subtype: read as Type 1
  fonts->AddInteger("F6", 12);                           // neither dictionary nor reference

  auto inherited = std::make_shared<TPdfFontList>();
  inherited->AddFont(service.CreateStandardFontItem("/F1", "Courier"));  // name taken by the page
  inherited->AddFont(service.CreateStandardFontItem("/F9", "Courier"));

  const TFontsPtr list = service.AddFontResource(resources, inherited);
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (int32_t i = 0; i < list->GetCount(); ++i)
    names.push_back(list->GetItem(i)->GetPsName());
  // Of the page's six entries F4 and F6 drop out, which leaves four in dictionary order. The
  // inherited /F1 loses to the page's own and /F9 is appended, which makes five. Names in the list
  // carry a leading slash, the dictionary keys do not.
  EXPECT_EQ(names, (std::vector<std::string>{"/F1", "/F2", "/F3", "/F5", "/F9"}));
  // Five items have the indexes 0 to 4, so 5 is the first one past the end and has to throw
  // instead of giving a null item.
  EXPECT_THROW(list->GetItem(5), Exception);

  auto* f1 = static_cast<TPdfFontItem*>(list->GetFontByName("/F1")->GetPdfFontItem());
  auto* f2 = static_cast<TPdfFontItem*>(list->GetFontByName("/F2")->GetPdfFontItem());
  ASSERT_TRUE(f1 && f2 && f1->BaseFont());
  EXPECT_EQ(f1->BaseFont(), f2->BaseFont()) << "one font object for one document object";
  // Sharing stops at the font object: each resource name still gets its own item with its own id,
  // so a lookup by id can tell /F1 from /F2.
  EXPECT_NE(f1->GetFontID(), f2->GetFontID());
  // Both encoding stages must have run by the time the load returns. The character lookups below
  // use the items straight away, with no further call to set them up.
  EXPECT_TRUE(f1->BaseFont()->HasInitState(bisPrepareEncoding));
  EXPECT_TRUE(f1->BaseFont()->HasInitState(bisInitEncoding));
  // The font id is the object number, an underscore and the generation: object 4 of generation 0
  // has the id "4_0". The map file names in the recognition tests are built from the same id.
  EXPECT_EQ(f1->BaseFont()->FontID(), std::to_string(helvetica->ObjectID()) + "_0");
  EXPECT_EQ(UnicodeOf(*f1, 'A'), 'A');
  EXPECT_EQ(UnicodeOf(*f2, '\x80'), 0x20AC) << "WinAnsi code 128 is the euro sign";
  EXPECT_EQ(service.GetFontByID(f1->GetFontID()).get(), f1);

  int32_t objectId = 0, generationId = 0;
  const TCachedFontItemPtr f3 =
      AsCachedFontItem(service.GetFontByID(list->GetFontByName("/F3")->GetFontID()));
  ASSERT_TRUE(f3);
  // The call has to write its outputs even when it returns false: objectId starts at 0, so the -1
  // checked next can only come from the call.
  EXPECT_FALSE(service.GetObjectIDAndGenID(*f3, objectId, generationId));
  EXPECT_EQ(objectId, -1);
  EXPECT_EQ(f3->BaseFont()->FontID(), "") << "a direct dictionary has no font id";
  EXPECT_EQ(list->GetFontByName("/F5")->GetFonttype(), ftType1);

  // A second load of the same dictionary finds the cached font objects.
  const TFontsPtr again = service.AddFontResource(resources);
  // No inherited list is passed this time, so the count is the page's own four: /F1, /F2, /F3 and
  // /F5.
  ASSERT_EQ(again->GetCount(), 4);
  EXPECT_EQ(static_cast<TPdfFontItem*>(again->GetItem(0)->GetPdfFontItem())->BaseFont(), f1->BaseFont());

  // Without /Font, exactly the inherited fonts.
  TPdfDictionary empty;
  // With no page font to compete for the name, the inherited /F1 is kept as well, which gives two
  // items instead of the single /F9 appended above.
  EXPECT_EQ(service.AddFontResource(empty, inherited)->GetCount(), 2);
  service.ClearCache();
}

// Stops a load halfway, at a moment chosen by looking into the service from inside the abort
// check, and then verifies that the half-loaded items have left every index: by font id and by
// object number.
TEST(FontResourceTest, AnAbortGivesNothingAndLeavesNoItems) {
  TPdfDocument document;
  document.NewDocument();
  IFontManager& service = Service(document);
  auto progress = std::make_shared<TPdfProgressObject>();
  service.SetProgress(progress);
  TPdfDictionary resources;
  TPdfDictionary* fonts = resources.AddDictionary("Font");
  const std::unique_ptr<TPdfReference> font =
      document.PdfObjectManager().AddObjectRef(SimpleFont("Type1", "Helvetica"));
  fonts->Add("F1", font->Clone());
  fonts->Add("F2", font->Clone());
  // The abort comes once the encoding of the loaded font is prepared.
  bool abortAfterPrepare = true;
  // A new service numbers its items from 1, so id 1 is the item of the first entry. Checks that
  // come before that item exists, or before its encoding is prepared, answer no and let the load
  // go on. The handler captures by reference, so the flag below can switch it off without setting
  // a new one.
  progress->SetOnCheckAbort([&](TObject*, bool& aborted) {
    const TCachedFontItemPtr first = AsCachedFontItem(service.GetFontByID(1));
    aborted = abortAfterPrepare && first && first->BaseFont()->HasInitState(bisPrepareEncoding);
  });
  // An aborted load gives an empty list, not a null pointer, so the count can be read directly.
  // Ids 1 and 2 are those the two entries would have had.
  EXPECT_EQ(service.AddFontResource(resources)->GetCount(), 0);
  EXPECT_FALSE(service.GetFontByID(1));
  EXPECT_FALSE(service.GetFontByID(2));
  EXPECT_FALSE(service.GetFontByObjectID(font->ObjectID(), 0));

  // Two things are undone before loading again: the handler stops asking for an abort, and the
  // progress object drops the flag it kept from the first one. The full count of 2 then shows that
  // the abort left nothing behind that blocks a later load.
  abortAfterPrepare = false;
  progress->ResetAbortFlag();
  EXPECT_EQ(service.AddFontResource(resources)->GetCount(), 2);
  service.ClearCache();
}

// The dictionary says TrueType and stores its program under FontFile2, but the bytes are a Type 1
// program. Loading has to go by the bytes and correct the document's dictionary to match, not just
// choose the right reader.
TEST(FontResourceTest, TrueTypeDictionaryWithType1ProgramIsReadAsType1) {
  const fs::path file = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
  if (!fs::exists(file)) KV_SKIP_MISSING() << "Type 1 fonts missing (scripts/setup.sh)";
  const std::vector<uint8_t> program = ReadBytes(file);
  TPdfDocument document;
  document.NewDocument();
  TPdfObjectManager& objects = document.PdfObjectManager();
  auto font = SimpleFont("TrueType", "Minimal");
  auto stream = std::make_unique<TPdfStream>();
  TMemoryStream data(program);
  stream->EncodeStream(data);
  // A PDF stream has to be an indirect object, so the program goes to the object manager and the
  // descriptor holds a reference to it.
  font->AddDictionary("FontDescriptor")->Add("FontFile2", objects.AddObjectRef(std::move(stream)));
  // Taken before ownership moves to the object manager two lines down. The document keeps the
  // dictionary alive, so the pointer shows the changes that loading makes in place.
  TPdfDictionary* dict = font.get();
  TPdfDictionary resources;
  resources.AddDictionary("Font")->Add("F1", objects.AddObjectRef(std::move(font)));
  const TFontsPtr list = Service(document).AddFontResource(resources);
  ASSERT_EQ(list->GetCount(), 1);
  std::string subtype;
  EXPECT_TRUE(dict->LookupName("Subtype", subtype));
  EXPECT_EQ(subtype, "Type1");
  TPdfDictionary* descriptor = nullptr;
  ASSERT_TRUE(dict->LookupDictionary("FontDescriptor", descriptor));
  // The program's key has moved and was not duplicated: a Type 1 program belongs under FontFile,
  // and a leftover FontFile2 would still announce TrueType data to other readers.
  EXPECT_TRUE(descriptor->ContainsKey("FontFile"));
  EXPECT_FALSE(descriptor->ContainsKey("FontFile2"));
  Service(document).ClearCache();
}

// Runs the same broken font twice with opposite answers from the damage handler. Yes replaces the
// font and the load completes; no lets the error out of AddFontResource as an exception.
TEST(FontResourceTest, DamagedFontIsReplacedUnlessTheHandlerSaysNo) {
  for (const bool goOn : {true, false}) {
    TPdfDocument document;
    document.NewDocument();
    TPdfObjectManager& objects = document.PdfObjectManager();
    IFontManager& service = Service(document);
    auto font = SimpleFont("TrueType", "Broken");
    // Removed so that the WinAnsiEncoding found after loading must have been written by the
    // replacement and cannot be left over from the helper.
    font->DeleteKey("Encoding");
    auto program = std::make_unique<TPdfStream>();
    // The ten bytes of "not a font", which no font reader can take for a program.
    TMemoryStream junk(std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
    program->EncodeStream(junk);
    font->AddDictionary("FontDescriptor")->Add("FontFile2", objects.AddObjectRef(std::move(program)));
    TPdfDictionary* dict = font.get();
    TPdfDictionary resources;
    TPdfDictionary* fonts = resources.AddDictionary("Font");
    fonts->Add("F1", objects.AddObjectRef(std::move(font)));
    // A sound font beside the broken one: the count of 2 shows that replacing one entry does not
    // cost the other, and the single question shows that the sound one is not reported.
    fonts->Add("F2", objects.AddObjectRef(SimpleFont("Type1", "Helvetica")));
    int asked = 0;
    // The return value decides what happens to the font. The handler also checks that the sender
    // is the service it was set on and that the reason for the damage is passed along as text.
    service.SetOnFontDamaged([&](IFontManager* sender, const std::string&, const std::string& error) {
      ++asked;
      EXPECT_EQ(sender, &service);
      EXPECT_FALSE(error.empty());
      return goOn;
    });
    // The exception leaves no list to inspect, so this pass clears the cache and ends here. The
    // checks below belong to the pass that goes on.
    if (!goOn) {
      EXPECT_THROW(service.AddFontResource(resources), Exception);
      service.ClearCache();
      continue;
    }
    const TFontsPtr list = service.AddFontResource(resources);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(list->GetCount(), 2);
    std::string value;
    // The replacement is made in the document's own dictionary: new base font, explicit encoding,
    // and no descriptor, so the unreadable program is no longer reachable from the font. The
    // document is marked as repaired because its content has changed.
    EXPECT_TRUE(dict->LookupName("BaseFont", value));
    EXPECT_EQ(value, "Arial");
    EXPECT_TRUE(dict->LookupName("Encoding", value));
    EXPECT_EQ(value, "WinAnsiEncoding");
    EXPECT_FALSE(dict->ContainsKey("FontDescriptor"));
    EXPECT_TRUE(objects.IsRepaired());
    EXPECT_EQ(UnicodeOf(*list->GetItem(0), 'A'), 'A');
    service.ClearCache();
  }
}

// A ToUnicode map whose damage the parser reports is a damaged map, not a damaged font: the font loads
// as it is, without the mappings the map could not give.
TEST(FontResourceTest, DamagedToUnicodeLeavesTheFontLoaded) {
  // Two kinds of damage: a range over codes 41 to 42 whose array of targets is empty, and a map
  // that builds on another map whose name is unknown.
  for (const char* map :
       {"1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <41> <42> [] endbfrange",
        "/Unknown-H usecmap 1 begincodespacerange <00> <FF> endcodespacerange"}) {
    SCOPED_TRACE(map);
    TPdfDocument document;
    document.NewDocument();
    TPdfObjectManager& objects = document.PdfObjectManager();
    IFontManager& service = Service(document);
    auto font = SimpleFont("Type1", "Helvetica");
    auto toUnicode = std::make_unique<TPdfStream>();
    // The braces matter: with parentheses the line would be parsed as the declaration of a
    // function taking a std::string parameter named map.
    TMemoryStream text{std::string(map)};
    toUnicode->EncodeStream(text);
    font->Add("ToUnicode", objects.AddObjectRef(std::move(toUnicode)));
    TPdfDictionary* dict = font.get();
    TPdfDictionary resources;
    resources.AddDictionary("Font")->Add("F1", objects.AddObjectRef(std::move(font)));
    int asked = 0;
    // Answers yes, so a wrong report would not throw but replace the font. The count of 0 and the
    // unchanged base font below are what rule that out.
    service.SetOnFontDamaged([&](IFontManager*, const std::string&, const std::string&) {
      ++asked;
      return true;
    });
    const TFontsPtr list = service.AddFontResource(resources);
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(list->GetCount(), 1);
    std::string value;
    EXPECT_TRUE(dict->LookupName("BaseFont", value));
    EXPECT_EQ(value, "Helvetica");
    // The damaged map stays in the dictionary. Loading does without it but does not edit the
    // document, unlike the replacement of a damaged font in the test before.
    EXPECT_TRUE(dict->ContainsKey("ToUnicode"));
    service.ClearCache();
  }
}

// A recognizer that reads every glyph as "x" and records what it was asked.
class TFakeRecognizer : public IFontOCR {
 public:
  // Gives the caller a list with one entry, which RecognizeGlyphs later writes to. The program
  // counts as readable when its stream has any bytes at all, so no real glyph parsing takes place.
  bool LoadFontGlyphs(TStream& program, std::unique_ptr<TFontOcrDataList>& glyphs) override {
    calls.push_back("glyphs");
    glyphs = std::make_unique<TFontOcrDataList>();
    glyphs->Add(1, 1, true);
    return program.GetSize() > 0;
  }
  void FinishRecognition() override { calls.push_back("finish"); }
  // Logs the file name without its folder, because the scratch folder is not known to the expected
  // strings. It returns success and leaves the list alone, which is enough for the service to skip
  // recognition.
  bool LoadMapping(const std::string& file, TFontOcrDataList&) override {
    calls.push_back("load " + fs::path(file).filename().string());
    return true;
  }
  // Writes to entry 0 and so needs a list that is not empty; LoadFontGlyphs supplies that entry.
  bool RecognizeGlyphs(TFontOcrDataList& glyphs) override {
    calls.push_back("recognize");
    glyphs.GetItem(0).CharacterOcrData.OcrCode1 = 'x';
    return true;
  }
  // Recorded although no expected sequence contains it: a call to it would lengthen the log and
  // break the exact comparisons.
  void ReviewMapping(TFontOcrDataList&) override { calls.push_back("review"); }
  // Logs the name and writes no file, so a saved result cannot turn up later as a mapping to be
  // loaded.
  void SaveMapping(const TFontOcrDataList&, const std::string& file) override {
    calls.push_back("save " + fs::path(file).filename().string());
  }
  // Left out of the log on purpose: the expected sequences cover recognition steps, and attaching
  // progress is not one of them.
  void AttachProgress(std::shared_ptr<IPdfProgress>) override {}
  std::vector<std::string> calls;
};

// Goes through the conditions for recognition one at a time: mode, language event, embedded
// program, and not yet recognised. The recognizer's log must stay empty until all of them hold.
TEST(FontOcrTest, RecognizesEmbeddedFontsOnlyWhenAskedAndOnlyOnce) {
  UseSystemFontPlatform();
  TScratchDir dir;
  TPdfDocument document;
  document.NewDocument();
  IFontManager& service = Service(document);
  std::string tag = "AAAAAA";
  TType0FontSubset subset;
  if (!CreateType0TrueTypeFont(document.PdfObjectManager(), kOcrUnicodeFace, false, false, U"Hi", true, true,
                               tag, subset))
    KV_SKIP_MISSING() << "no installed " << kOcrUnicodeFace;
  TPdfDictionary resources;
  TPdfDictionary* fonts = resources.AddDictionary("Font");
  fonts->Add("F1", subset.FontRef->Clone());
  fonts->Add("F2", document.PdfObjectManager().AddObjectRef(SimpleFont("Type1", "Helvetica")));
  auto recognizer = std::make_shared<TFakeRecognizer>();
  // The subset comes from an installed face, which would otherwise take its place before recognition.
  service.SetReplaceSubsetFont(false);
  service.SetFontOCR(recognizer);
  // The folder and the name prefix combine with the font id into the map's path: with id "12_0"
  // the files are maps/doc_12_0.map and maps/doc_12_0.xml.
  service.SetFontMappingCachePath((dir / "maps").string());
  service.SetFontMapDirectoryName("doc_");

  // Mode ocrNone, or no language event: the recognizer is not asked.
  service.AddFontResource(resources);
  // The mode alone is not enough: no language event is set yet, so this second load must not reach
  // the recognizer either. Its list supplies the items used below.
  service.SetOcrMode(ocrAutomatic);
  const TFontsPtr list = service.AddFontResource(resources);
  EXPECT_TRUE(recognizer->calls.empty());

  int asked = 0;
  // Set after loading, so the questions counted here come from the FontOCR calls on the items. It
  // agrees to one language id and refuses the others.
  service.SetOnInstallFontOcrLanguageEvent([&asked](IFontItem*, int32_t language) {
    ++asked;
    return language == 7;
  });
  const TFontItemPtr font = list->GetFontByName("/F1");
  const TFontItemPtr standard = list->GetFontByName("/F2");
  standard->FontOCR();  // not embedded: never recognised
  EXPECT_EQ(asked, 0);
  // A ".map" file of an earlier run is read and the result saved under the ".xml" name.
  const std::string id = static_cast<TPdfFontItem*>(font->GetPdfFontItem())->BaseFont()->FontID();
  // The folder is made by hand because the map file has to be there before the service looks for
  // it. The file's content does not matter, since the fake recognizer does not read it.
  fs::create_directories(dir / "maps");
  WriteBytes((dir / "maps" / ("doc_" + id + ".map")).string(), "m");
  font->FontOCR();
  // There is no "recognize" between load and save: a mapping that loads takes the place of
  // recognition. The interface test further down has no such file and gets "recognize" in the
  // second position.
  EXPECT_EQ(recognizer->calls, (std::vector<std::string>{"glyphs", "load doc_" + id + ".map",
                                                         "save doc_" + id + ".xml", "finish"}));
  font->FontOCR();
  EXPECT_EQ(recognizer->calls.size(), 4u) << "a recognised font is not asked about again";
  // Still 1 after the second FontOCR call, so a recognised font is turned away before the language
  // question, not just before the recognizer.
  EXPECT_EQ(asked, 1);
  service.ClearCache();
}

// Works on a bare service with no document. The path getter does more than read: it creates the
// folder and reports failure with an empty string.
TEST(FontOcrTest, MapFileFolderIsMadeOnDemand) {
  TScratchDir dir;
  TPdfFontManager service;
  EXPECT_EQ(service.GetFontMapFilepath(), "");
  // Two missing levels and a trailing slash in one path: both folders have to be made, and the
  // result must contain a single slash before the prefix, as in "a/b/x_".
  service.SetFontMappingCachePath((dir / "a" / "b/").string());
  service.SetFontMapDirectoryName("x_");
  EXPECT_EQ(service.GetFontMapFilepath(), (dir / "a" / "b").string() + "/x_");
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  // A regular file where a parent folder would have to be makes creating the folder fail whatever
  // rights the user has, so the failure case does not depend on permissions.
  WriteBytes((dir / "file").string(), {'f'});
  service.SetFontMappingCachePath((dir / "file" / "sub").string());
  EXPECT_EQ(service.GetFontMapFilepath(), "") << "a folder that cannot be made gives no prefix";
}

// A caller that holds only the interface reaches every font of the document: each row goes through
// IFontManager alone.
TEST(FontServiceInterfaceTest, DocumentServiceAnswersThroughTheInterface) {
  UseSystemFontPlatform();
  TScratchDir dir;
  TPdfDocument document, target;
  document.NewDocument();
  target.NewDocument();
  // Held as shared pointers to the interface because ImportFont takes the source service in that
  // form, and so that the calls below cannot reach members of the implementing class.
  const std::shared_ptr<IFontManager> service = document.PdfFontManager();
  const std::shared_ptr<IFontManager> targetService = target.PdfFontManager();
  TPdfObjectManager& objects = document.PdfObjectManager();
  const std::unique_ptr<TPdfReference> helvetica = objects.AddObjectRef(SimpleFont("Type1", "Helvetica"));
  TPdfDictionary resources;
  TPdfDictionary* fonts = resources.AddDictionary("Font");
  fonts->Add("F1", helvetica->Clone());
  fonts->Add("F2", SimpleFont("Type1", "Courier"));  // direct dictionary
  std::string tag = "AAAAAA";
  TType0FontSubset subset;
  // The face may not be installed. The test then runs without /F3 instead of being skipped: the
  // expected count drops from 3 to 2, the row that needs the subset passes at once, and the
  // recognition part is left out.
  const bool haveSubset =
      CreateType0TrueTypeFont(objects, kOcrUnicodeFace, false, false, U"Hi", true, true, tag, subset);
  if (haveSubset) fonts->Add("F3", subset.FontRef->Clone());
  auto inherited = std::make_shared<TPdfFontList>();
  inherited->AddFont(service->CreateStandardFontItem("/F1", "Times-Roman"));  // name taken by the page
  inherited->AddFont(service->CreateStandardFontItem("/F9", "Times-Roman"));
  auto recognizer = std::make_shared<TFakeRecognizer>();
  service->SetReplaceSubsetFont(false);
  service->SetFontOCR(recognizer);
  service->SetFontMappingCachePath((dir / "maps").string());
  service->SetFontMapDirectoryName("doc_");
  // Agrees to every language, so that the recognition mode is the one condition still holding
  // recognition back in the last part of the test.
  service->SetOnInstallFontOcrLanguageEvent([](IFontItem*, int32_t) { return true; });

  // The same resources are loaded twice, without and with inherited fonts, so that the rows can
  // compare the two lists.
  const TFontsPtr own = service->AddFontResource(resources);
  const TFontsPtr all = service->AddFontResource(resources, inherited);
  ASSERT_EQ(own->GetCount(), haveSubset ? 3 : 2);
  const TFontItemPtr f1 = own->GetFontByName("/F1");
  const TFontItemPtr f2 = own->GetFontByName("/F2");
  ASSERT_TRUE(f1 && f2);
  // Shared by the rows below, which capture them by reference. A row that reads one of these
  // outputs first fills it with its own call, so the values do not carry over from row to row.
  int32_t objectId = 0, generationId = 0;
  TPdfDictionary fontDict;
  TPdfReference* reference = nullptr;
  struct TCase {
    const char* what;
    std::function<bool()> check;
  };
  const std::vector<TCase> cases = {
      {"without inherited fonts only the page's own", [&] { return !own->GetFontByName("/F9"); }},
      {"inherited fonts follow, a taken name stays the page's",
       [&] {
         // Two inherited fonts add just one item because /F1 is taken. /F9 is the same item object
         // as in the inherited list, not a copy, and /F1 still answers Helvetica, not the
         // inherited Times-Roman.
         return all->GetCount() == own->GetCount() + 1 &&
                all->GetFontByName("/F9") == inherited->GetItem(1) &&
                all->GetFontByName("/F1")->GetBasefontname() == "Helvetica";
       }},
      {"by font id", [&] { return service->GetFontByID(f1->GetFontID()) == f1; }},
      {"an unknown font id", [&] { return !service->GetFontByID(-5); }},
      {"by object number",
       [&] {
         // Compares the base font name and not the item, because several items can stand for one
         // object number, as /F1 and /F2 did in the first test.
         const TFontItemPtr item = service->GetFontByObjectID(helvetica->ObjectID(), 0);
         return item && item->GetBasefontname() == "Helvetica";
       }},
      {"an unknown object number", [&] { return !service->GetFontByObjectID(9999, 0); }},
      {"by name finds embedded subsets only", [&] { return !service->GetFontByName("Helvetica", {}); }},
      {"an embedded subset read from the document is found by its name without tag",
       [&] {
         if (!haveSubset) return true;
         const TFontItemPtr f3 = own->GetFontByName("/F3");
         // A subset's name starts with six letters and a plus sign, such as "AAAAAA+", so dropping
         // seven characters leaves the plain face name to search for.
         const TFontItemPtr found = service->GetFontByName(subset.BaseFont.substr(7), {});
         return f3 && f3->GetIsSubset() && found && found->GetFontID() == f3->GetFontID();
       }},
      {"object number of a cached item",
       [&] {
         return service->GetObjectIDAndGenID(*f1, objectId, generationId) &&
                objectId == helvetica->ObjectID() && generationId == 0;
       }},
      {"a direct dictionary has no object number",
       [&] { return !service->GetObjectIDAndGenID(*f2, objectId, generationId); }},
      {"a standard item is no cached item",
       [&] { return !service->GetObjectIDAndGenID(*inherited->GetItem(0), objectId, generationId); }},
      {"entered into a /Font dictionary as a reference",
       [&] {
         // A font that already is an object in the document is entered by its existing number, so
         // the new resource dictionary shares it and the document gains no second copy.
         return service->AddFontToResourceDict("F7", f1->GetFontID(), fontDict) &&
                fontDict.LookupReference("F7", reference) && reference->ObjectID() == helvetica->ObjectID();
       }},
      {"a font without object is entered as a new copy",
       [&] {
         // The font came from a direct dictionary and has no number to refer to, so the service
         // has to add an object first. The reference must then lead to a dictionary for Courier in
         // this document's object manager.
         if (!service->AddFontToResourceDict("F6", f2->GetFontID(), fontDict) ||
             !fontDict.LookupReference("F6", reference))
           return false;
         auto* copy = dynamic_cast<TPdfDictionary*>(objects.GetObjectByID(reference->ObjectID(), 0));
         std::string baseFont;
         return copy && copy->LookupName("BaseFont", baseFont) && baseFont == "Courier";
       }},
      {"an unknown font id is not entered",
       [&] { return !service->AddFontToResourceDict("F8", -5, fontDict) && !fontDict.ContainsKey("F8"); }},
      {"imported into another document's service",
       [&] {
         // The copy has to be registered with the target's service, found there by its own id, and
         // backed by an object of the target document.
         const TFontItemPtr copy = targetService->ImportFont(f1, service);
         if (!copy || targetService->GetFontByID(copy->GetFontID()) != copy ||
             !targetService->GetObjectIDAndGenID(*copy, objectId, generationId))
           return false;
         auto* dict =
             dynamic_cast<TPdfDictionary*>(target.PdfObjectManager().GetObjectByID(objectId, generationId));
         std::string baseFont;
         // Importing the same item again must return the first copy. Otherwise each page that uses
         // the font would add another copy to the target.
         return dict && dict->LookupName("BaseFont", baseFont) && baseFont == "Helvetica" &&
                targetService->ImportFont(f1, service) == copy;
       }},
  };
  for (const TCase& c : cases)
    EXPECT_TRUE(c.check()) << c.what;

  // The recognizer is asked by font id once the mode asks for it, and once only.
  EXPECT_EQ(service->GetFontOcrIntf(), recognizer);
  if (haveSubset) {
    const TFontItemPtr f3 = own->GetFontByName("/F3");
    ASSERT_TRUE(f3);
    EXPECT_TRUE(recognizer->calls.empty()) << "loaded without recognition";
    // An unknown id is passed over without an exception. The next call uses a valid id but still
    // runs in the mode that asks for no recognition, so neither may add to the log.
    service->FontOCR(-5);
    service->FontOCR(f3->GetFontID());
    EXPECT_TRUE(recognizer->calls.empty()) << "mode ocrNone";
    service->SetOcrMode(ocrAutomatic);
    service->FontOCR(f3->GetFontID());
    // Four steps again, but this time the second is "recognize": no map file was placed in the
    // folder, so there is nothing to load.
    ASSERT_EQ(recognizer->calls.size(), 4u);
    EXPECT_EQ(recognizer->calls[1], "recognize");
    // rfind with position 0 can match only at the very start, which makes this a prefix test. The
    // rest of the name holds the font id.
    EXPECT_EQ(recognizer->calls[2].rfind("save doc_", 0), 0u) << recognizer->calls[2];
    service->FontOCR(f3->GetFontID());
    EXPECT_EQ(recognizer->calls.size(), 4u);
  }
  service->ClearCache();
  targetService->ClearCache();
}

// Every setting given through the interface is what the service then works with.
TEST(FontServiceInterfaceTest, SettingsAreReadBack) {
  TScratchDir dir;
  const std::shared_ptr<IFontManager> service = CreateFontManager();
  // The interface has no getter for several settings, so those are read from the implementing
  // class. A cast to a reference throws if the factory returns some other class, which saves a
  // null check.
  const auto& impl = dynamic_cast<const TPdfFontManager&>(*service);
  const auto recognizer = std::make_shared<TFakeRecognizer>();
  const auto progress = std::make_shared<TPdfProgressObject>();
  int changes = 0;
  // Filled with a line beforehand, so the empty list at the end shows that the call replaced the
  // content and did not append to it.
  std::vector<std::string> registered = {"stale=line"};
  struct TSetting {
    const char* what;
    std::function<void()> set;
    std::function<bool()> readBack;
  };
  // All rows work on one service and their settings add up. A row pairs a setter with a check that
  // runs right after it.
  const std::vector<TSetting> settings = {
      {"ocr mode and the mode in force", [&] { service->SetOcrMode(ocrAskForRemapping); },
       [&] {
         return service->GetOcrMode() == ocrAskForRemapping && impl.CurrentOcrMode() == ocrAskForRemapping;
       }},
      {"recognizer", [&] { service->SetFontOCR(recognizer); },
       [&] { return service->GetFontOcrIntf() == recognizer; }},
      {"install folder gets a delimiter", [&] { service->SetFontInstallDirectory((dir / "fonts").string()); },
       [&] { return impl.FontInstallDirectory() == (dir / "fonts").string() + "/"; }},
      {"extraction and installation flags",
       [&] {
         // Replacement of subsets is given false while the others are given true, because it is on
         // unless switched off, as the subset replacement test below relies on. Setting it to true
         // would show nothing.
         service->SetExtractSubsets(true);
         service->SetInstallFonts(true);
         service->SetInstallPrivate(true);
         service->SetInstallFontsFromMem(true);
         service->SetReplaceSubsetFont(false);
       },
       [&] {
         return impl.ExtractSubsets() && impl.InstallFonts() && impl.InstallPrivate() &&
                impl.InstallFontsFromMem() && !impl.ReplaceSubsetFont();
       }},
      {"mapping cache folder and name",
       [&] {
         service->SetFontMappingCachePath((dir / "maps").string());
         service->SetFontMapDirectoryName("m_");
       },
       [&] { return service->GetFontMapFilepath() == (dir / "maps").string() + "/m_"; }},
      {"Type 3 fonts as text", [&] { service->SetRenderType3Options({roRenderAsText}); },
       [&] { return impl.RenderType3Options().Contains(roRenderAsText); }},
      {"word ranges", [&] { service->SetCheckMsWordUnicodeRanges(true); },
       [&] { return service->GetCheckMsWordUnicodeRanges(); }},
      {"progress", [&] { service->SetProgress(progress); },
       [&] { return service->GetProgress() == progress; }},
      {"mapping event",
       [&] {
         service->SetOnFontOcrMapping([](const TFontOcrDataList&, TFontOcrResult& r) { r = ocrCancel; });
       },
       [&] {
         // Starts from the opposite result, so ocrCancel can only come from calling the stored
         // handler.
         TFontOcrResult result = ocrSuccess;
         const TFontOCRMappingEvent event = service->GetFontOcrMappingEvent();
         if (event) event(TFontOcrDataList(), result);
         return result == ocrCancel;
       }},
      {"language event",
       [&] { service->SetOnInstallFontOcrLanguageEvent([](IFontItem*, int32_t id) { return id == 7; }); },
       [&] {
         const TInstallFontOcrLanguageEvent event = service->GetInstallFontOcrLanguageEvent();
         return event && event(nullptr, 7) && !event(nullptr, 8);
       }},
      {"private folder is made", [&] { service->SetPrivateFontsDirectory((dir / "private").string()); },
       [&] { return fs::is_directory(dir / "private"); }},
      {"no fonts changed without registered fonts",
       [&] {
         // Counts 1 for a call from this service and 100 for any other sender, so a failure tells
         // the two apart. The expected 0 means the event must not fire at all, although it is
         // asked for explicitly.
         service->SetOnFontsChanged(
             [&](IFontManager* sender) { changes += sender == service.get() ? 1 : 100; });
         service->SendFontsChangedEvent();
       },
       [&] { return changes == 0; }},
      {"the registered-font list replaces the caller's", [&] { service->GetRegisteredFonts(registered); },
       [&] { return registered.empty(); }},
  };
  for (const TSetting& setting : settings) {
    setting.set();
    EXPECT_TRUE(setting.readBack()) << setting.what;
  }
}

// An embedded subset of an installed face, replaced by that face while resources load: when a glyph
// of the subset is one the installed face reaches by no character, the replacement cannot stand for
// it alone and keeps the subset's item as its original; otherwise the subset's item goes.
TEST(FontSubsetReplaceTest, UnencodedInstalledGlyphKeepsTheSubsetItem) {
  UseSystemFontPlatform();
  TTrueTypeSfntWrapper face;
  if (!face.LoadFromSystem(kOcrUnicodeFace, {})) KV_SKIP_MISSING() << "no installed " << kOcrUnicodeFace;
  const int32_t glyphs = face.Glyph().GlyphCount;
  // Platform 3, encoding 1 is the Windows Unicode character map. What the test needs from it is
  // read here, because the loop below clears the face's maps.
  TCustomCMapItem* unicodeMap = face.CMap().FindCmap(3, 1);
  ASSERT_TRUE(unicodeMap);
  TGlyphToCmapCodesMapping codes;
  // Turns the map around: the result is indexed by glyph and lists the characters that lead to it,
  // for glyphs 0 to glyphs - 1.
  unicodeMap->ExportMapping(codes, 0, glyphs - 1);
  const int32_t letterA = unicodeMap->CharacterCodeToGlyphIndex('A');
  int32_t unencoded = -1;
  // Starts at 1 because glyph 0 is the missing-glyph shape. A glyph past the end of the list
  // counts as having no character, and glyphs without an outline are passed over because they draw
  // nothing that could be lost.
  for (int32_t g = 1; g < glyphs && unencoded < 0; ++g)
    if ((size_t(g) >= codes.size() || codes[size_t(g)].empty()) && !face.Glyph().IsEmptyGlyph(g))
      unencoded = g;
  // A lookup that finds nothing gives glyph 0, so a value above 0 means that the face really has
  // the letter.
  ASSERT_GT(letterA, 0);
  if (unencoded < 0) KV_SKIP_MISSING() << "every glyph of the face has a character";

  struct TCase {
    const char* what;
    int32_t glyph;  // the glyph the embedded program draws for "A"
    bool keepsOriginal;
  };
  // Both cases embed the same outlines and differ in the glyph that code 65 draws. With the
  // unencoded glyph, no character of the installed face gives that shape, so the subset is still
  // needed; with the real A the installed face can do everything.
  for (const TCase& c :
       {TCase{"glyph without character", unencoded, true}, TCase{"the letter A", letterA, false}}) {
    SCOPED_TRACE(c.what);
    // The whole installed program with a cmap that knows only "A".
    face.CMap().Clear();
    TCharCodeGlyphIndexList map;
    // The single entry sends "A" to the case's glyph. The map was cleared first, so the entry of
    // the previous pass is gone as well.
    map.Add('A', c.glyph, 0);
    face.CMap().Add_3_1_Map(map);
    TMemoryStream program;
    face.SaveToStream(program);

    TPdfDocument document;
    document.NewDocument();
    TPdfObjectManager& objects = document.PdfObjectManager();
    // The six letters and the plus sign are the PDF mark of a subset, and the descriptor repeats
    // the same name.
    auto font = SimpleFont("TrueType", "ABCDEF+DejaVuSans");
    // First and last code are both 65, so the Widths array needs 65 - 65 + 1 = 1 entry.
    font->AddInteger("FirstChar", 'A');
    font->AddInteger("LastChar", 'A');
    auto widths = std::make_unique<TPdfArray>();
    widths->AddInteger(600);
    font->Add("Widths", std::move(widths));
    TPdfDictionary* descriptor = font->AddDictionary("FontDescriptor");
    descriptor->AddName("FontName", "ABCDEF+DejaVuSans");
    descriptor->AddInteger("Flags", 32);
    auto stream = std::make_unique<TPdfStream>();
    // Saving the face left the stream at its end, so it is rewound before its bytes are encoded
    // into the PDF stream.
    program.SetPosition(0);
    stream->EncodeStream(program);
    descriptor->Add("FontFile2", objects.AddObjectRef(std::move(stream)));
    TPdfDictionary resources;
    resources.AddDictionary("Font")->Add("F1", objects.AddObjectRef(std::move(font)));

    const std::shared_ptr<IFontManager> service = document.PdfFontManager();
    const TFontsPtr list = service->AddFontResource(resources);
    ASSERT_EQ(list->GetCount(), 1);
    const TCachedFontItemPtr item = AsCachedFontItem(list->GetItem(0));
    ASSERT_TRUE(item && item->BaseFont());
    // The embedded font was a simple TrueType font, so a composite type here shows that the item
    // now stands on the installed face.
    ASSERT_EQ(item->BaseFont()->FontType(), ftType0) << "replaced by the installed face";
    const TCachedFontItemPtr original = AsCachedFontItem(item->GetOriginalFont());
    // The case without an original is a real result to check, so a null item is expected here and
    // the checks on the kept font are made conditional.
    EXPECT_EQ(bool(original), c.keepsOriginal);
    if (original) {
      ASSERT_TRUE(original->BaseFont());
      EXPECT_EQ(original->BaseFont()->FontType(), ftTrueType);
      EXPECT_EQ(original->BaseFont()->FontName(), "ABCDEF+DejaVuSans");
      EXPECT_TRUE(original->BaseFont()->HasInitState(bisInitEncoding)) << "the kept font is prepared too";
      EXPECT_EQ(service->GetFontByID(original->GetFontID()), original) << "the kept item stays in the cache";
    }
    service->ClearCache();
  }
}

TEST(FontEncodingRangesTest, WordRangesKeepCombiningMarksOutOfMappedCodes) {
  // An embedded subset whose ToUnicode gives one glyph the combining acute accent (U+0301): without the
  // word ranges that character stands for the glyph, with them it may not and the glyph gets another.
  UseSystemFontPlatform();
  for (const bool wordRanges : {false, true}) {
    SCOPED_TRACE(wordRanges ? "word ranges" : "all ranges");
    TPdfDocument document;
    document.NewDocument();
    IFontManager& service = Service(document);
    service.SetReplaceSubsetFont(false);
    // Has to be set before the fonts load: the encoding is initialised during the load, and the
    // choice of characters for its glyphs is made from this setting.
    service.SetCheckMsWordUnicodeRanges(wordRanges);
    std::string tag = "AAAAAA";
    TType0FontSubset subset;
    if (!CreateType0TrueTypeFont(document.PdfObjectManager(), kOcrUnicodeFace, false, false, U"A\u0301", true,
                                 true, tag, subset))
      KV_SKIP_MISSING() << "no installed " << kOcrUnicodeFace;
    // One glyph for the letter and one for the accent. With fewer, the accent would be absent and
    // both passes below would say nothing about the ranges.
    ASSERT_EQ(subset.Glyphs.size(), 2u) << "the face has the accent";
    TPdfDictionary resources;
    resources.AddDictionary("Font")->Add("F1", subset.FontRef->Clone());
    const TFontsPtr list = service.AddFontResource(resources);
    ASSERT_EQ(list->GetCount(), 1);
    IFontItem& font = *list->GetItem(0);
    EXPECT_TRUE(font.IsCharacterMappedInFont('A'));
    // Not-equal ties both passes into one line: with wordRanges false the accent must be mapped,
    // with true it must not. The letter A above is expected in both.
    EXPECT_NE(font.IsCharacterMappedInFont(0x0301), wordRanges);
    service.ClearCache();
  }
}

// Per font line of pdffonts: type and embedding.
std::vector<std::string> FontTypes(const fs::path& file) {
  std::string out;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns one.
  EXPECT_EQ(RunProgram({"pdffonts", file.string()}, &out), 0);
  std::vector<std::string> rows;
  std::istringstream lines(out);
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) {
    // The first two lines of the output are the column titles and the rule below them.
    if (n < 2) continue;
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;)
      fields.push_back(w);
    // Columns are counted from the end, since a type can be several words. "AAAAAA+X CID TrueType
    // Identity-H yes yes yes 8 0" has nine fields: the loop joins fields 1 to 3, and fields 4 and
    // 5 are the embedded and subset columns. The row becomes "CID TrueType Identity-H emb yes sub
    // yes", so a comparison of rows covers the encoding too.
    if (fields.size() < 7) continue;
    std::string type;
    for (size_t i = 1; i + 5 < fields.size(); ++i)
      type += (type.empty() ? "" : " ") + fields[i];
    rows.push_back(type + " emb " + fields[fields.size() - 5] + " sub " + fields[fields.size() - 4]);
  }
  return rows;
}

// The dash sends the extracted text to standard output, so no file is left behind.
std::string Text(const fs::path& file) {
  std::string out;
  EXPECT_EQ(RunProgram({"pdftotext", file.string(), "-"}, &out), 0);
  return out;
}

// Judges by the sentence qpdf prints for a sound file and not by its exit status. Output that
// lacks the sentence, including no output at all, gives false.
bool QpdfClean(const fs::path& file) {
  std::string out;
  RunProgram({"qpdf", "--check", file.string()}, &out);
  return out.find("No syntax or stream encoding errors") != std::string::npos;
}

// Inserts at the front, so in a document that had no pages the new one is page 0. Resources are
// reused if the page already has them and created otherwise. The font dictionary passes to the
// page, and its keys have to be the names that the content selects with Tf.
void AddPage(TPdfDocument& document, const std::string& content, std::unique_ptr<TPdfDictionary> fonts) {
  TPdfObjPageAttributes* page = document.Pages().InsertPage(0);
  page->InitEmptyPage(400, 200);
  TPdfDictionary* resources = nullptr;
  if (!page->LookupDictionary("Resources", resources)) resources = page->AddDictionary("Resources");
  resources->Add("Font", std::move(fonts));
  page->Content()->AppendContent(TextBytes(content));
}

// Makes a file with two embedded fonts, reads it back, imports both fonts into a new document, and
// lets outside tools compare the two files. Both pages get the same content string, so the text
// can agree only if each code still selects the same glyph in the copied fonts.
TEST(ImportFontTest, ImportedFontsKeepTypeEmbeddingAndText) {
  UseSystemFontPlatform();
  TScratchDir dir;
  const fs::path sourceFile = dir / "source.pdf";
  std::string content;
  {
    // A source page with an embedded TrueType font (/F1) and an embedded Type 0 subset (/F2).
    TPdfDocument source;
    source.NewDocument();
    TPdfObjectManager& objects = source.PdfObjectManager();
    auto trueType = SimpleFont("TrueType", "Arial");
    std::string tag = "AAAAAA", reason;
    if (!EmbedSimpleFont(objects, *trueType, false, tag, reason)) KV_SKIP_MISSING() << reason;
    TType0FontSubset type0;
    if (!CreateType0TrueTypeFont(objects, kOcrUnicodeFace, false, false, U"Жук", true, true, tag, type0))
      KV_SKIP_MISSING() << "no installed " << kOcrUnicodeFace;
    auto fonts = std::make_unique<TPdfDictionary>();
    fonts->Add("F1", objects.AddObjectRef(std::move(trueType)));
    fonts->Add("F2", type0.FontRef->Clone());
    char hex[16];
    std::string cyrillic;
    // The composite font takes two-byte codes that are glyph numbers, so each letter becomes four
    // hex digits: glyph 0x3A is written as 003A. A letter missing from the subset makes at()
    // throw.
    for (const char32_t c : std::u32string(U"Жук")) {
      std::snprintf(hex, sizeof hex, "%04X", unsigned(type0.Glyphs.at(c)));
      cyrillic += hex;
    }
    content =
        "BT /F1 18 Tf 20 150 Td (Imported Arial 42) Tj ET\nBT /F2 18 Tf 20 100 Td <" + cyrillic + "> Tj ET\n";
    AddPage(source, content, std::move(fonts));
    // The block ends here so that the document which built the fonts is gone. The import below
    // then works from what was read out of the file, not from objects left in memory.
    source.SaveToFile(sourceFile.string(), {});
  }
  ASSERT_TRUE(QpdfClean(sourceFile));

  TPdfDocument source;
  ASSERT_TRUE(source.OpenDocument(sourceFile.string(), true));
  TPdfDictionary* resources = nullptr;
  ASSERT_TRUE(source.Pages().Page(0)->LookupDictionary("Resources", resources));
  const TFontsPtr sourceFonts = Service(source).AddFontResource(*resources);
  ASSERT_EQ(sourceFonts->GetCount(), 2);

  const fs::path copyFile = dir / "copy.pdf";
  {
    TPdfDocument target;
    target.NewDocument();
    IFontManager& service = Service(target);
    auto fonts = std::make_unique<TPdfDictionary>();
    for (const char* name : {"F1", "F2"}) {
      const TFontItemPtr imported =
          service.ImportFont(sourceFonts->GetFontByName(std::string("/") + name), source.PdfFontManager());
      ASSERT_TRUE(imported) << name;
      EXPECT_EQ(imported, service.ImportFont(sourceFonts->GetFontByName(std::string("/") + name),
                                             source.PdfFontManager()))
          << "a second import gives the first copy";
      // The page needs a reference, and the item does not give one directly. The object number is
      // looked up in the target's service and a new reference is bound to the target's object
      // manager; the source's numbers would mean nothing there.
      int32_t objectId = 0, generationId = 0;
      ASSERT_TRUE(
          service.GetObjectIDAndGenID(*service.GetFontByID(imported->GetFontID()), objectId, generationId));
      fonts->Add(name, std::make_unique<TPdfReference>(objectId, generationId, &target.PdfObjectManager()));
    }
    AddPage(target, content, std::move(fonts));
    target.SaveToFile(copyFile.string(), {});
    // Cleared after saving, once the page's references have been written out.
    service.ClearCache();
  }
  Service(source).ClearCache();
  EXPECT_TRUE(QpdfClean(copyFile));
  EXPECT_EQ(FontTypes(copyFile), FontTypes(sourceFile));
  // Guards the comparison above, since two empty lists would also be equal.
  EXPECT_EQ(FontTypes(copyFile).size(), 2u);
  EXPECT_EQ(Text(copyFile), Text(sourceFile));
  // Guards the comparison above in the same way: the two texts could match while both lack the
  // Cyrillic word.
  EXPECT_NE(Text(copyFile).find("Жук"), std::string::npos) << Text(copyFile);
}

// A composite font is copied with its one descendant; a source that has since gained a second one is
// copied without, and a /DW2 of other than two numbers becomes an empty array.
TEST(ImportFontTest, CompositeFontsCopyOneDescendantAndTwoNumberDW2) {
  struct Case {
    int32_t Descendants;
    std::vector<int32_t> DW2;
    std::vector<int32_t> CopiedDW2;
  };
  int32_t n = 0;
  // The first case copies both numbers unchanged, the second has three and must come out empty,
  // and the third has two descendants and must lose the whole key. The running number makes the
  // font names differ between cases.
  for (const Case& c : {Case{1, {880, -1000}, {880, -1000}}, Case{1, {880, -1000, 5}, {}}, Case{2, {}, {}}}) {
    SCOPED_TRACE(++n);
    TPdfDocument source;
    source.NewDocument();
    TPdfObjectManager& objects = source.PdfObjectManager();
    auto cid = std::make_unique<TPdfDictionary>();
    cid->AddName("Type", "Font");
    cid->AddName("Subtype", "CIDFontType2");
    cid->AddName("BaseFont", "Composite" + std::to_string(n));
    TPdfDictionary* info = cid->AddDictionary("CIDSystemInfo");
    info->AddString("Registry", "Adobe");
    info->AddString("Ordering", "Identity");
    info->AddInteger("Supplement", 0);
    if (!c.DW2.empty()) {
      auto dw2 = std::make_unique<TPdfArray>();
      for (const int32_t v : c.DW2)
        dw2->AddInteger(v);
      cid->Add("DW2", std::move(dw2));
    }
    auto type0 = std::make_unique<TPdfDictionary>();
    type0->AddName("Type", "Font");
    type0->AddName("Subtype", "Type0");
    type0->AddName("BaseFont", "Composite" + std::to_string(n));
    type0->AddName("Encoding", "Identity-H");
    TPdfArray* descendants = nullptr;
    {
      auto list = std::make_unique<TPdfArray>();
      // Kept because the array moves into the font dictionary, and the third case still has to add
      // to it after the font has loaded.
      descendants = list.get();
      list->Add(objects.AddObjectRef(std::move(cid)));
      type0->Add("DescendantFonts", std::move(list));
    }
    TPdfDictionary resources;
    resources.AddDictionary("Font")->Add("F1", objects.AddObjectRef(std::move(type0)));
    const TFontsPtr list = Service(source).AddFontResource(resources);
    const TFontItemPtr item = list->GetFontByName("/F1");
    ASSERT_TRUE(item);
    // Added between loading and importing: the font loads with one descendant, and the import has
    // to go by what the dictionary holds at the time of copying.
    if (c.Descendants == 2) descendants->Add(std::make_unique<TPdfDictionary>());
    item->SetWinFontName("Composite" + std::to_string(n));

    TPdfDocument target;
    target.NewDocument();
    IFontManager& service = Service(target);
    const TFontItemPtr copy = service.ImportFont(item, source.PdfFontManager());
    ASSERT_TRUE(copy);
    int32_t objectId = 0, generationId = 0;
    ASSERT_TRUE(service.GetObjectIDAndGenID(*service.GetFontByID(copy->GetFontID()), objectId, generationId));
    auto* dict =
        dynamic_cast<TPdfDictionary*>(target.PdfObjectManager().GetObjectByID(objectId, generationId));
    ASSERT_TRUE(dict);
    TPdfArray* copied = nullptr;
    if (c.Descendants == 2) {
      EXPECT_FALSE(dict->ContainsKey("DescendantFonts"));
    } else {
      ASSERT_TRUE(dict->LookupArray("DescendantFonts", copied));
      TPdfDictionary* copiedCid = nullptr;
      ASSERT_TRUE(copied->Count() == 1 && copied->GetDictionaryValue(0, copiedCid));
      TPdfArray* dw2 = nullptr;
      // The key itself must exist in the copy even when its value was rejected: the second case
      // expects an empty array, not a missing entry.
      ASSERT_TRUE(copiedCid->LookupArray("DW2", dw2));
      std::vector<int32_t> values;
      for (int32_t i = 0; i < dw2->Count(); ++i) {
        int32_t v = 0;
        EXPECT_TRUE(dw2->GetIntValue(i, v));
        values.push_back(v);
      }
      EXPECT_EQ(values, c.CopiedDW2);
    }
    service.ClearCache();
    Service(source).ClearCache();
  }
}

// Covers the details of copying a simple font (widths, descriptor, program), then when a second
// import returns the first copy, and last what is refused.
TEST(ImportFontTest, CopiesOnlyWhatAFontNeeds) {
  TPdfDocument source;
  source.NewDocument();
  TPdfObjectManager& objects = source.PdfObjectManager();
  auto widthsFont = SimpleFont("Type1", "Helvetica");
  // Codes 65 to 67 need three widths, and the middle one is a null. It has to keep its place: if
  // it were dropped, the 600 of code 67 would move to code 66.
  widthsFont->AddInteger("FirstChar", 65);
  widthsFont->AddInteger("LastChar", 67);
  auto widths = std::make_unique<TPdfArray>();
  widths->AddInteger(500);
  widths->Add(std::make_unique<TPdfNull>());
  widths->AddInteger(600);
  widthsFont->Add("Widths", std::move(widths));
  TPdfDictionary* descriptor = widthsFont->AddDictionary("FontDescriptor");
  descriptor->AddName("FontName", "Helvetica");
  auto program = std::make_unique<TPdfStream>();  // stored unfiltered
  TMemoryStream bytes(std::vector<uint8_t>{'%', '!', 'P', 'S'});
  program->EncodeStream(bytes);
  program->Dictionary()->AddName("Subtype", "OpenType");
  descriptor->Add("FontFile3", objects.AddObjectRef(std::move(program)));
  TPdfDictionary resources;
  TPdfDictionary* fonts = resources.AddDictionary("Font");
  fonts->Add("F1", objects.AddObjectRef(std::move(widthsFont)));
  auto type3 = SimpleFont("Type3", "Glyphs");
  type3->AddDictionary("CharProcs");
  type3->AddRect("FontBBox", TPdfRect{0, 0, 1000, 1000});
  fonts->Add("F2", objects.AddObjectRef(std::move(type3)));
  fonts->Add("F3", objects.AddObjectRef(SimpleFont("Type1", "Courier")));
  const TFontsPtr list = Service(source).AddFontResource(resources);
  ASSERT_TRUE(list->GetFontByName("/F1"));

  TPdfDocument target;
  target.NewDocument();
  IFontManager& service = Service(target);
  list->GetFontByName("/F1")->SetWinFontName("Helvetica");
  const TFontItemPtr copy = service.ImportFont(list->GetFontByName("/F1"), source.PdfFontManager());
  ASSERT_TRUE(copy);
  int32_t objectId = 0, generationId = 0;
  ASSERT_TRUE(service.GetObjectIDAndGenID(*service.GetFontByID(copy->GetFontID()), objectId, generationId));
  auto* dict = dynamic_cast<TPdfDictionary*>(target.PdfObjectManager().GetObjectByID(objectId, generationId));
  ASSERT_TRUE(dict);
  TPdfArray* copiedWidths = nullptr;
  ASSERT_TRUE(dict->LookupArray("Widths", copiedWidths));
  ASSERT_EQ(copiedWidths->Count(), 3);
  // Starts at -1 so that the 0 checked below must have been read from the array.
  int32_t middle = -1;
  EXPECT_TRUE(copiedWidths->GetIntValue(1, middle));
  EXPECT_EQ(middle, 0) << "a width that is no number becomes 0";
  TPdfDictionary* copiedDescriptor = nullptr;
  TPdfStream* copiedProgram = nullptr;
  ASSERT_TRUE(dict->LookupDictionary("FontDescriptor", copiedDescriptor));
  ASSERT_TRUE(copiedDescriptor->LookupStream("FontFile3", copiedProgram));
  std::string filter, subtype;
  // The source stream had no filter, so the copy has been compressed on the way. Its Subtype is
  // carried over, because FontFile3 needs it to say which kind of program it holds, and the
  // decoded bytes are unchanged.
  EXPECT_TRUE(copiedProgram->Dictionary()->LookupName("Filter", filter));
  EXPECT_EQ(filter, "FlateDecode");
  EXPECT_TRUE(copiedProgram->Dictionary()->LookupName("Subtype", subtype));
  EXPECT_EQ(subtype, "OpenType");
  EXPECT_EQ(copiedProgram->DecodedStreamAsString(), "%!PS");

  EXPECT_EQ(service.ImportFont(list->GetFontByName("/F1"), source.PdfFontManager()), copy);

  // Without a program, another item of the same face, differing in letter case only, is the same
  // import; with a program, the program decides.
  const TFontItemPtr courier = service.ImportFont(list->GetFontByName("/F3"), source.PdfFontManager());
  ASSERT_TRUE(courier);
  const TFontItemPtr other = Service(source).CreateStandardFontItem("/F7", "Courier");
  std::string face = list->GetFontByName("/F3")->GetWinFontName();
  // Upper-cases the name that the loaded item reports, so the two items differ in letter case
  // whatever that name is.
  for (char& c : face)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  other->SetWinFontName(face);
  EXPECT_EQ(service.ImportFont(other, source.PdfFontManager()), courier);
  // Has the same face name as the first import but no program, while that import carries one. The
  // name alone must not make them the same font.
  const TFontItemPtr helvetica = Service(source).CreateStandardFontItem("/F8", "Helvetica");
  helvetica->SetWinFontName("Helvetica");
  EXPECT_NE(service.ImportFont(helvetica, source.PdfFontManager()), copy);

  // A Type 3 font is not imported, and an item without a font object gives nothing.
  if (const TFontItemPtr glyphs = list->GetFontByName("/F2")) {
    // Named first, so that an empty name cannot be the reason why the import gives nothing.
    glyphs->SetWinFontName("Glyph procedures");
    EXPECT_FALSE(service.ImportFont(glyphs, source.PdfFontManager()));
  }
  // The item is built with a null font object. The import answers with a null item and does not
  // throw.
  EXPECT_FALSE(service.ImportFont(std::make_shared<TPdfFontItem>("/T", nullptr, 0), source.PdfFontManager()));
  service.ClearCache();
  Service(source).ClearCache();
}

}  // namespace
