// The typed catalog: made by the object manager once registered, its sub-objects re-read on every
// assignment, and its typed properties (page layout and mode, language, viewer preferences, mark
// information, extensions, collection, base URI, optional content, security store).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CatalogTestSupport.h"
#include "Libraries/PDF/Document/Info/PdfMetaData.h"

namespace {

// Fixture for a catalog in three settings: inside an open document, through the base class's Open
// and OpenCorpus; detached from its file, through CatalogWith; and default constructed, with no
// entries at all. The detached and empty ones show what the typed properties do with direct values
// and with absent ones, the document ones how they follow references.
class PdfDictCatalogTest : public CatalogTestBase {
 protected:
  // A catalog of its own with the given direct entries (no file behind it).
  static std::unique_ptr<TPdfCatalog> CatalogWith(const std::string& body) {
    auto catalog = std::make_unique<TPdfCatalog>();
    // Parsing through a file keeps the test close to what documents hold.
    std::unique_ptr<TPdfObjectManager> manager = CreatePdfObjectManager();
    TPasswordHandler passwords;
    // A fatal ASSERT_ needs a function returning void, so a failed open is recorded with
    // EXPECT_TRUE here. Object 1 is the only object of the file and its root.
    EXPECT_TRUE(
        manager->OpenDocument(std::make_unique<TMemoryStream>(BuildPdf({{1, body}})), {}, &passwords));
    // The manager ends with this function while the catalog lives on, so bodies passed in hold
    // direct values and no references to other objects.
    catalog->Assign(*manager->GetRootObject(), false);
    return catalog;
  }
};

// The outline and the name tree sit behind references, the labels and the old-style /Dests
// directly in the catalog, so both ways of storing a part are read.
TEST_F(PdfDictCatalogTest, ObjectManagerMakesTypedCatalogAndItReadsItsParts) {
  TPdfCatalog& catalog = Open({{1,
                                "<< /Type /Catalog /Outlines 2 0 R /PageLabels << /Nums [0 << /S /r >>] >> "
                                "/Names << /Dests 3 0 R >> /Dests << /old [4 0 R /Fit] >> >>"},
                               {2, "<< /First 5 0 R >>"},
                               {3, "<< /Names [(new) [4 0 R /XYZ]] >>"},
                               {4, "<< /Type /Page >>"},
                               {5, "<< /Title (Intro) >>"}});
  EXPECT_EQ(catalog.DictType(), dtCatalog);
  ASSERT_NE(catalog.Outlines().RootNode(), nullptr);
  EXPECT_EQ(catalog.Outlines().RootNode()->FirstNode()->Title(), "Intro");
  // Page indexes count from 0 and the range starts there in lower-case roman: index 0 is "i",
  // index 1 is "ii".
  EXPECT_EQ(catalog.PageLabels().GetLabel(1), "ii");
  // The catalog's own /Dests come first, the /Names tree after them.
  const auto& dests = catalog.Names().Dests().Root()->Names();
  // One entry comes from a dictionary key (/old), the other from a string in the tree (new); both
  // end up in the root's list. The size is asserted because the next lines index into it.
  ASSERT_EQ(dests.size(), 2u);
  EXPECT_EQ(dests[0].Name, "old");
  EXPECT_EQ(dests[1].Name, "new");
  EXPECT_NE(catalog.Names().Dests().Lookup("old"), nullptr);
  EXPECT_NE(catalog.Names().Dests().Lookup("new"), nullptr);

  // A copy is a catalog with parts of its own.
  std::unique_ptr<TPdfCatalog> copy = catalog.Clone();
  EXPECT_EQ(copy->PageLabels().GetLabel(2), "iii");
}

// Re-assigning drops every part read from the old entries, so none points into freed objects: a catalog
// without page labels or outline has none afterwards.
TEST_F(PdfDictCatalogTest, AssignRereadsPartsFromTheNewEntries) {
  // Every part is read once before the second Assign, so that one kept from the old entries would
  // show up in the checks after it.
  std::unique_ptr<TPdfCatalog> catalog = CatalogWith(
      "<< /PageLabels << /Nums [0 << /P (x) >>] >> /Outlines << /First << /Title (t) >> >> "
      "/Collection << >> /OCProperties << /OCGs [] >> >>");
  // A range with a prefix /P but no style /S gives the prefix alone, without a number.
  EXPECT_EQ(catalog->PageLabels().GetLabel(0), "x");
  ASSERT_NE(catalog->Outlines().RootNode(), nullptr);
  EXPECT_EQ(catalog->Collection().View(), cvDetails);
  ASSERT_NE(catalog->OCProperties(), nullptr);

  std::unique_ptr<TPdfCatalog> plain = CatalogWith("<< /Type /Catalog >>");
  catalog->Assign(*plain, false);
  EXPECT_FALSE(catalog->PageLabels().HasNodes());
  // No labels at all gives nullopt, which differs from a label that is an empty text.
  EXPECT_EQ(catalog->PageLabels().GetLabel(0), std::nullopt);
  EXPECT_EQ(catalog->Outlines().RootNode(), nullptr);
  // Absence shows in two ways: Collection() still returns an object, whose dictionary is null,
  // while OCProperties() itself returns null. Callers must test the right one.
  EXPECT_EQ(catalog->Collection().Dictionary(), nullptr);
  EXPECT_EQ(catalog->OCProperties(), nullptr);
}

TEST_F(PdfDictCatalogTest, ClearEmptiesEverythingButKeepsMetadataObjects) {
  std::unique_ptr<TPdfCatalog> catalog = CatalogWith(
      "<< /Names << /EmbeddedFiles << /Names [] >> >> /Extensions << /ADBE << /BaseVersion /1.7 "
      "/ExtensionLevel 3 >> >> >>");
  EXPECT_EQ(catalog->Extensions().AdobeExtensionLevel(), 3);
  EXPECT_EQ(catalog->Extensions().AdobeBaseVersion(), "1.7");
  // The address is kept to compare after Clear: a caller's reference to the metadata has to stay
  // valid.
  TPdfMetaData* metaData = &catalog->MetaData();
  // The page index and the role map are set through their accessors here, not read from the
  // entries, so Clear has to reset them as well as empty the dictionary.
  catalog->SetStructTreePageIndex(4);
  catalog->StructTree().RoleMap()["Custom"] = "P";
  catalog->Clear();
  EXPECT_EQ(catalog->Count(), 0);
  EXPECT_EQ(catalog->Names().Root(), nullptr);
  // -1 stands for no extension level, where the entries gave 3 before.
  EXPECT_EQ(catalog->Extensions().AdobeExtensionLevel(), -1);
  EXPECT_EQ(catalog->StructTreePageIndex(), -1);
  EXPECT_TRUE(catalog->StructTree().RoleMap().empty());
  EXPECT_EQ(&catalog->MetaData(), metaData);
}

// The two fallbacks differ: an unusable layout reads as plNotSpecified, an unknown or missing mode
// as pmUseNone. The third row gives the layout as a string, which does not count as a name
// although its text would match.
TEST_F(PdfDictCatalogTest, PageLayoutAndModeIgnoreCaseAndFallBack) {
  struct TCase {
    const char* Entries;
    TPdfPageLayout Layout;
    TPdfPageMode Mode;
  } cases[] = {
      {"/PageLayout /onecolumn /PageMode /UseNone", plOneColumn, pmUseNone},
      {"/PageLayout /TwoPageRight /PageMode /Whatever", plTwoPageRight, pmUseNone},
      {"/PageLayout (SinglePage) /PageMode /useoutlines", plNotSpecified, pmUseOutlines},
      {"/PageMode /UseAttachments", plNotSpecified, pmUseAttachments},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TPdfCatalog> catalog = CatalogWith(std::string("<< ") + c.Entries + " >>");
    EXPECT_EQ(catalog->PageLayout(), c.Layout) << c.Entries;
    EXPECT_EQ(catalog->PageMode(), c.Mode) << c.Entries;
  }

  TPdfCatalog catalog;
  catalog.SetPageLayout(plTwoColumnLeft);
  std::string name;
  EXPECT_TRUE(catalog.LookupName("PageLayout", name));
  EXPECT_EQ(name, "TwoColumnLeft");
  EXPECT_TRUE(catalog.Modified());
  // Setting plNotSpecified removes the key, whereas pmUseNone below is written out as the name
  // UseNone.
  catalog.SetPageLayout(plNotSpecified);
  EXPECT_FALSE(catalog.ContainsKey("PageLayout"));
  catalog.SetPageMode(pmUseNone);
  EXPECT_TRUE(catalog.LookupName("PageMode", name));
  EXPECT_EQ(name, "UseNone");
  catalog.SetPageMode(pmUseOC);
  EXPECT_EQ(catalog.PageMode(), pmUseOC);
}

TEST_F(PdfDictCatalogTest, LanguageIdAndLanguage) {
  // The ID covers the language without its region: "EN-us" gives 9 whatever its case, leading
  // blanks are skipped, and an unknown or missing language gives 0.
  EXPECT_EQ(CatalogWith("<< /Lang (EN-us) >>")->LanguageID(), 9);
  EXPECT_EQ(CatalogWith("<< /Lang (  de) >>")->LanguageID(), 7);
  EXPECT_EQ(CatalogWith("<< /Lang (xx) >>")->LanguageID(), 0);
  EXPECT_EQ(CatalogWith("<< >>")->LanguageID(), 0);
  EXPECT_EQ(CatalogWith("<< /Lang (ko-KR) >>")->LanguageID(), 18);

  TPdfCatalog catalog;
  std::string lang;
  // Only the low byte picks the language: 0x0407 gives 7, hence "de-de", and 0x0409 gives 9, hence
  // "en-en" and not a regional form.
  catalog.SetLanguageID(0x0407);
  EXPECT_TRUE(catalog.LookupString("Lang", lang));
  EXPECT_EQ(lang, "de-de");
  catalog.SetLanguageID(0x0409);
  EXPECT_EQ(catalog.Language(), "en-en");
  catalog.SetLanguageID(0x0416);  // low byte 0x16 = 22: the first "pt" row
  EXPECT_EQ(catalog.Language(), "pt-pt");
  catalog.SetModified(false);
  // 99 matches no language, so the call leaves both the entry and the modified flag as they were.
  catalog.SetLanguageID(99);
  EXPECT_EQ(catalog.Language(), "pt-pt");
  EXPECT_FALSE(catalog.Modified());

  catalog.SetLanguage("Ελληνικά");
  EXPECT_EQ(catalog.Language(), "Ελληνικά");
  // A text of blanks counts as no language and removes the key.
  catalog.SetLanguage("  ");
  EXPECT_FALSE(catalog.ContainsKey("Lang"));
}

TEST_F(PdfDictCatalogTest, ViewerPreferencesMarkModifiedOnlyOnChange) {
  TPdfCatalog catalog;
  EXPECT_FALSE(catalog.ViewerPreferences().HideToolBar());
  catalog.ViewerPreferences().SetHideToolBar(true);
  EXPECT_TRUE(catalog.Modified());
  TPdfDictionary* preferences = nullptr;
  // The first change creates the /ViewerPreferences dictionary in the catalog. Its key is spelled
  // HideToolbar, unlike the method name.
  ASSERT_TRUE(catalog.LookupDictionary("ViewerPreferences", preferences));
  bool value = false;
  EXPECT_TRUE(preferences->LookupBoolean("HideToolbar", value) && value);
  // The flag is cleared so that only the next call could set it; writing the value already there
  // must not.
  catalog.SetModified(false);
  catalog.ViewerPreferences().SetHideToolBar(true);
  EXPECT_FALSE(catalog.Modified());

  catalog.ViewerPreferences().SetDuplex("DuplexFlipLongEdge");
  EXPECT_TRUE(catalog.Modified());
  EXPECT_EQ(catalog.ViewerPreferences().Duplex(), "DuplexFlipLongEdge");
  catalog.SetModified(false);
  catalog.ViewerPreferences().SetDuplex("DuplexFlipLongEdge");
  EXPECT_FALSE(catalog.Modified());

  std::unique_ptr<TPdfCatalog> file =
      CatalogWith("<< /ViewerPreferences << /FitWindow (true) /Direction (R2L) >> >>");
  EXPECT_FALSE(file->ViewerPreferences().FitWindow());  // a string is no Boolean
  // /Direction is a string here, not a name, and so reads as empty.
  EXPECT_EQ(file->ViewerPreferences().Direction(), "");
}

TEST_F(PdfDictCatalogTest, MarkInfoIsSaved) {
  TPdfCatalog& catalog = Open({{1, "<< /MarkInfo 2 0 R >>"}, {2, "<< /Marked true >>"}});
  EXPECT_TRUE(catalog.MarkInfo().Marked());
  EXPECT_FALSE(catalog.MarkInfo().Suspects());
  catalog.SetModified(false);
  catalog.MarkInfo().SetSuspects(true);
  EXPECT_TRUE(catalog.MarkInfo().Suspects());
  // The change lies in the table's /MarkInfo object; both it and the catalog must be written.
  EXPECT_TRUE(catalog.Modified());
  EXPECT_TRUE(Object(2)->Modified());

  // With no /MarkInfo entry to start from, a value set still reads back.
  TPdfCatalog fresh;
  fresh.MarkInfo().SetMarked(true);
  EXPECT_TRUE(fresh.MarkInfo().Marked());
}

TEST_F(PdfDictCatalogTest, CollectionViewAndNavigator) {
  // Without /View the collection shows details, and an unknown letter gives cvNoCollection. Case
  // matters here, unlike for the page layout: /T is a tile view, /t is not.
  struct TCase {
    const char* Collection;
    TPdfCollectionView View;
  } cases[] = {
      {"<< >>", cvDetails},         {"<< /View /T >>", cvTile},         {"<< /View /H >>", cvHidden},
      {"<< /View /C >>", cvCustom}, {"<< /View /X >>", cvNoCollection}, {"<< /View /t >>", cvNoCollection}};
  for (const TCase& c : cases)
    EXPECT_EQ(CatalogWith(std::string("<< /Collection ") + c.Collection + " >>")->Collection().View(), c.View)
        << c.Collection;

  std::unique_ptr<TPdfCatalog> catalog = CatalogWith(
      "<< /Collection << /Navigator << /Name (Nav) /Version (1.0) /Names [(a) /skip (b)] /SWF (n.swf) >> >> "
      ">>");
  TPdfNavigator& navigator = catalog->Collection().Navigator();
  EXPECT_EQ(navigator.Name(), "Nav");
  EXPECT_EQ(navigator.Version(), "1.0");
  // The name /skip between the two strings is left out and the order of the rest is kept.
  EXPECT_EQ(navigator.Names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(navigator.SWF(), "n.swf");
  EXPECT_EQ(CatalogWith("<< >>")->Collection().View(), cvNoCollection);
}

TEST_F(PdfDictCatalogTest, BaseUriAcroFormPieceInfoAndSecurityStore) {
  TPdfCatalog& catalog = Open({{1, "<< /URI 2 0 R /AcroForm 3 0 R /PieceInfo 4 /DSS << /Certs [5 0 R] >> >>"},
                               {2, "<< /Base (http://example.com/) >>"},
                               {3, "<< /Fields [] >>"},
                               {5, "<< /Length 0 >>\nstream\n\nendstream"}});
  EXPECT_EQ(catalog.BaseURI(), "http://example.com/");
  // The form is the very object of the document's table, not a copy, so changes made through it
  // reach object 3.
  EXPECT_EQ(catalog.AcroForm(), Object(3));
  // /PieceInfo is the integer 4, not a dictionary, and so reads as null.
  EXPECT_EQ(catalog.PieceInfo(), nullptr);
  ASSERT_NE(catalog.DSS().Certs(), nullptr);
  EXPECT_EQ(catalog.DSS().Certs()->Count(), 1);

  catalog.SetBaseURI("http://example.org/ä");
  EXPECT_EQ(catalog.BaseURI(), "http://example.org/ä");
  TPdfCatalog fresh;
  EXPECT_EQ(fresh.BaseURI(), "");
  EXPECT_EQ(fresh.DSS().Dictionary(), nullptr);
  // There is no /URI dictionary yet; the setter has to provide one and mark the catalog modified.
  fresh.SetBaseURI("x");
  EXPECT_EQ(fresh.BaseURI(), "x");
  EXPECT_TRUE(fresh.Modified());
}

TEST_F(PdfDictCatalogTest, StructureTreeDeletesAndPropertyKeys) {
  std::unique_ptr<TPdfCatalog> catalog =
      CatalogWith("<< /Type /Catalog /StructTreeRoot << /Type /StructTreeRoot >> /Pages 7 >>");
  catalog->DeleteStructureTree();
  EXPECT_FALSE(catalog->ContainsKey("StructTreeRoot"));
  EXPECT_TRUE(catalog->Modified());
  // The indexed accessors reach the keys of the catalog.
  EXPECT_EQ(catalog->GetIntegerByIndex(TPdfCatalog::kPages), 7);
  EXPECT_EQ(catalog->GetIntegerByIndex(15), 0);
}

TEST_F(PdfDictCatalogTest, CorpusCatalogs) {
  KV_REQUIRE_CORPUS();
  TPdfCatalog& extensions = OpenCorpus("extensions-adbe.pdf");
  EXPECT_EQ(extensions.Extensions().AdobeBaseVersion(), "1.7");
  EXPECT_EQ(extensions.Extensions().AdobeExtensionLevel(), 2);
  TPdfCatalog& tagged = OpenCorpus("field-types.pdf");
  EXPECT_TRUE(tagged.MarkInfo().Marked());
  EXPECT_EQ(tagged.LanguageID(), 9);
  EXPECT_NE(tagged.AcroForm(), nullptr);
  TPdfDictionary* structure = nullptr;
  EXPECT_TRUE(tagged.LookupDictionary("StructTreeRoot", structure));
  EXPECT_EQ(OpenCorpus("V4.pdf").PageMode(), pmUseOutlines);
}

// Every corpus file, damaged ones included, opens with the typed catalog and all its parts read to an
// end: the whole outline, the trees, the labels of the first pages and the optional content.
TEST_F(PdfDictCatalogTest, EveryCorpusFileReadsToTheEnd) {
  KV_REQUIRE_CORPUS();
  int32_t opened = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Each file gets a new manager; the catalog reference and node pointers of the previous round
    // have gone out of scope by then.
    manager_ = CreatePdfObjectManager();
    try {
      if (!manager_->OpenDocument(entry.path().string(), {}, &passwords_, true)) continue;
      manager_->Authenticate(amOpenDocument);
    } catch (const Exception&) {
      continue;  // files that cannot be repaired are the object manager's to refuse
    }
    // Counted only once opening and authenticating have passed without an exception.
    ++opened;
    TPdfCatalog& catalog = Catalog();
    // An explicit stack instead of recursion, so long sibling chains cost no call depth. The root
    // may be null and is then skipped in the loop.
    std::vector<TPdfOutlineNode*> stack{catalog.Outlines().RootNode()};
    size_t nodes = 0;
    while (!stack.empty()) {
      TPdfOutlineNode* node = stack.back();
      stack.pop_back();
      if (!node) continue;
      ++nodes;
      node->Title();
      stack.push_back(node->NextNode());
      stack.push_back(node->FirstNode());
    }
    // The walk remembers no visited nodes, so with looping links it ends only because the tree
    // itself limits how many nodes it hands out.
    EXPECT_LE(nodes, size_t(kMaxOutlineNodes));
    std::vector<TEmbeddedFileEntry> files;
    catalog.Names().EmbeddedFiles().GetFiles(files);
    // The results of this lookup and the reads below are not checked: the point is that they
    // return, even on damaged trees.
    catalog.Names().Dests().Lookup("none");
    for (int32_t page = 0; page < 5; ++page)
      catalog.PageLabels().GetLabel(page);
    catalog.OCProperties();
    // A copy reads the same parts again.
    std::unique_ptr<TPdfCatalog> copy = catalog.Clone();
    EXPECT_EQ(copy->Outlines().RootNode() != nullptr, catalog.Outlines().RootNode() != nullptr);
  }
  // Files that fail to open are skipped silently, so this lower limit keeps the test from passing
  // when hardly any were read.
  EXPECT_GT(opened, 90);
}

}  // namespace
