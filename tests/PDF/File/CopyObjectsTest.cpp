// Copying objects between documents (shared objects once, generations, /Parent, LZW streams, cycles)
// and the clean-up before a full save (threads, outline, named destinations, form fonts).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Libraries/PDF/File/CopyObjects.h"
#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "SaveTestSupport.h"

namespace {

using namespace savetest;

// Follows a reference to its target through AsObject() before checking the type, so direct and
// indirect values are treated alike. Null and anything but a dictionary give null, which lets
// calls be nested, but a caller that dereferences the result relies on the entry being there.
TPdfDictionary* Dict(TPdfBaseObject* object) {
  TPdfBaseObject* target = object ? object->AsObject() : nullptr;
  return target && target->ObjectType() == otDictionary ? static_cast<TPdfDictionary*>(target) : nullptr;
}

// Reads the number as written in the dictionary and does not look up the target. A missing key
// gives -1, which matches no object number, so a lost entry fails the comparison instead of
// crashing the test.
int32_t RefNumber(const TPdfDictionary& dictionary, const char* key) {
  TPdfReference* reference = nullptr;
  return dictionary.LookupReference(key, reference) ? reference->ObjectID() : -1;
}

// Two pages sharing a font of generation 1 (a number reused by an incremental update) and an image;
// the first item of the LZW example stream of the format's reference as the image data.
std::string TwoPagesSharingResources() {
  std::string file = BuildPdf(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 1 R >> /XObject << /I 6 0 R >> >> >>"},
       {4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 1 R >> /XObject << /I 6 0 R >> >> >>"},
       {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
       {6, StreamBody(std::string("\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", 9), "/Filter /LZWDecode")}});
  // Object 5 carries generation 1 in its header and its table line ("xref\n0 7\n", 20 bytes a line).
  file.replace(file.find("5 0 obj"), 7, "5 1 obj");
  // "xref\n" and "0 7\n" are 9 bytes, the lines of objects 0 to 4 another 100, and the ten-digit
  // offset 10 more, which lands on the " 00000" of object 5. Both replacements keep the length, so
  // the offsets in the table stay right. The search finds the table first, because "startxref"
  // comes after it.
  file.replace(file.find("xref\n") + 9 + 20 * 5 + 10, 6, " 00001");
  return file;
}

TEST(CopyObjectsTest, SharedObjectsAreCopiedOnceAndLzwBecomesFlate) {
  TScratchDir dir;
  auto source = OpenBytes(dir, "in.pdf", TwoPagesSharingResources());
  ASSERT_TRUE(source);
  TPdfObjectManagerImpl destination;
  destination.NewDocument();
  // Maps source numbers to destination numbers. Both calls must share it: with a map of its own,
  // the second call could not know that font 5 and image 6 were already copied.
  TPdfObjectIdMap map;
  auto first = source->CopyObjects(source->GetObjectByID(3, 0), destination, map);
  // Page 4 has already been reached through the first page's /Parent and /Kids, so this call
  // starts from an object the map knows.
  auto second = source->CopyObjects(source->GetObjectByID(4, 0), destination, map);
  ASSERT_TRUE(first && second);

  auto fontOf = [](TPdfBaseObject& page) {
    TPdfDictionary* fonts =
        Dict(Dict(static_cast<TPdfDictionary&>(page).Lookup("Resources"))->Lookup("Font"));
    // Gives the number that the copied page itself refers to, which is the destination's number
    // and need not be 5.
    return RefNumber(*fonts, "F1");
  };
  // One font, referenced by both copies, with generation 0; /Parent took the page tree (and with it
  // both pages) along, so each page is in the map once.
  EXPECT_EQ(fontOf(*first), fontOf(*second));
  EXPECT_EQ(map.count(5), 1u);
  EXPECT_EQ(map.at(5), fontOf(*first));
  // The source font had generation 1, yet the copy must be found under generation 0.
  EXPECT_NE(destination.GetObjectByID(fontOf(*first), 0), nullptr);
  // The catalog is the one object of six that is missing, since neither the pages nor their tree
  // refer to it.
  EXPECT_EQ(map.size(), 5u);  // pages 2, 3, 4, font 5, image 6
  EXPECT_TRUE(first->Modified());
  auto* copiedTree = Dict(destination.GetObjectByID(map.at(2), 0));
  ASSERT_NE(copiedTree, nullptr);
  TPdfArray* kids = nullptr;
  ASSERT_TRUE(copiedTree->LookupArray("Kids", kids));
  // References inside copied objects must be rewritten too: /Kids has to name the copy's number,
  // not the source's 3.
  EXPECT_EQ(static_cast<TPdfReference*>(kids->Items(0))->ObjectID(), map.at(3));

  auto* image = static_cast<TPdfStream*>(destination.GetObjectByID(map.at(6), 0));
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->FilterList().HasFilter(sfFlate));
  EXPECT_FALSE(image->FilterList().HasFilter(sfLZW));
  // The decoded text is compared rather than the raw bytes, which differ once the filter has
  // changed.
  EXPECT_EQ(image->DecodedStreamAsString(), "-----A---B");
  EXPECT_EQ(CopyObjects(nullptr, destination, map), nullptr);

  // The copied page goes under the destination's own page tree; what it dragged along through
  // /Parent is unreachable then, and the saved file is clean.
  if (!MachineHasPrograms({"qpdf"})) return;
  auto* pages = static_cast<TPdfDictionary*>(destination.GetPageTreeRoot());
  // /Parent has to be set while first still owns the page, because the move into AddObjectRef
  // below leaves it empty.
  static_cast<TPdfDictionary&>(*first).AddReferenceCopy("Parent", *destination.GetPagesReference());
  TPdfArray* ownKids = nullptr;
  pages->LookupArray("Kids", ownKids);
  // The destination takes the page over and hands back the reference that /Kids needs; without
  // that entry the page would not be reachable from the catalog.
  ownKids->Add(destination.AddObjectRef(std::move(first)));
  pages->AddInteger("Count", 1);
  ASSERT_TRUE(SaveTo(destination, dir / "out.pdf"));
  std::string report;
  EXPECT_EQ(QpdfCheck(dir / "out.pdf", &report), 0) << report;
  // The second page was never added to the destination, and the copy of page 4 hung on the
  // dragged-along tree alone. After the save its entry must therefore be a free one.
  EXPECT_EQ(destination.Entries().FindCurrentEntryByObjectID(map.at(4))->RefType(), xtFree);
}

// ---- Clean-up before a full save ----

struct TCleanupCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and consist of
  // letters, digits and underscores.
  const char* Name;
  std::map<int32_t, std::string> Objects;  // catalog 1, pages 2 with page 3 only; 4 is a removed page
  // Runs after the clean-up on the same manager, so it sees the changed objects in memory and not
  // a saved file.
  std::function<void(TPdfObjectManagerImpl&)> Check;
};

// Page 3 stays in the tree; page 4 was removed from it.
std::map<int32_t, std::string> WithPages(std::map<int32_t, std::string> objects) {
  // emplace leaves an existing number alone, so a case that brings its own object 2, 3 or 4 would
  // keep it. Page 4 is missing from /Kids but still exists as an object, so references to it
  // resolve to a page that is no longer in the tree.
  objects.emplace(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objects.emplace(3, "<< /Type /Page /Parent 2 0 R >>");
  objects.emplace(4, "<< /Type /Page >>");
  return objects;
}

// For objects a case is sure to have: the number must exist with generation 0 and be a dictionary,
// as neither is checked here.
TPdfDictionary& Object(TPdfObjectManagerImpl& manager, int32_t number) {
  return static_cast<TPdfDictionary&>(*manager.GetObjectByID(number, 0));
}

class CleanupTest : public ::testing::TestWithParam<TCleanupCase> {};

TEST_P(CleanupTest, RepairsWhatRemovedPagesLeaveBehind) {
  TScratchDir dir;
  auto manager = OpenBytes(dir, "in.pdf", BuildPdf(WithPages(GetParam().Objects)));
  ASSERT_TRUE(manager && manager->ReadAllObjects());
  TPdfDictTrailer trailer(manager.get());
  // The clean-up is handed a trailer with nothing but /Root, so threads, outline, names and form
  // have to be found from the catalog.
  trailer.AddReferenceCopy("Root", *manager->GetRootReference());
  CleanupBeforeSave(trailer);
  GetParam().Check(*manager);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanupTest,
    ::testing::Values(
        TCleanupCase{"ThreadOnRemovedPageDisappears",
                     {{1, "<< /Type /Catalog /Pages 2 0 R /Threads [5 0 R] >>"},
                      {5, "<< /F 6 0 R >>"},
                      {6, "<< /P 4 0 R /N 6 0 R /V 6 0 R /T 5 0 R >>"}},
                     [](TPdfObjectManagerImpl& m) {
                       // The single bead lies on the removed page and links to itself. Without it
                       // the thread is empty, so the thread loses /F and the catalog its whole
                       // /Threads entry.
                       EXPECT_FALSE(Object(m, 1).ContainsKey("Threads"));
                       EXPECT_FALSE(Object(m, 5).ContainsKey("F"));
                     }},
        TCleanupCase{"ThreadKeepsItsBeadsOnRemainingPagesInARing",
                     {{1, "<< /Type /Catalog /Pages 2 0 R /Threads [5 0 R] >>"},
                      {5, "<< /F 6 0 R >>"},
                      {6, "<< /P 4 0 R /N 7 0 R /V 8 0 R /T 5 0 R >>"},
                      {7, "<< /P 3 0 R /N 8 0 R /V 6 0 R >>"},
                      {8, "<< /P 3 0 R /N 6 0 R /V 7 0 R >>"}},
                     [](TPdfObjectManagerImpl& m) {
                       // The ring 6, 7, 8 loses its first bead, so the thread has to start at 7.
                       EXPECT_EQ(RefNumber(Object(m, 5), "F"), 7);
                       EXPECT_EQ(RefNumber(Object(m, 7), "N"), 8);
                       // With two beads left, the next and the previous bead of 7 are both 8.
                       EXPECT_EQ(RefNumber(Object(m, 7), "V"), 8);
                       // Bead 6 carried the link back to the thread. It has to move to the new
                       // first bead, which had no /T before.
                       EXPECT_EQ(RefNumber(Object(m, 7), "T"), 5);
                       // Bead 8 pointed to the dropped bead 6 and must now close the ring at 7.
                       EXPECT_EQ(RefNumber(Object(m, 8), "N"), 7);
                       EXPECT_FALSE(Object(m, 8).ContainsKey("T"));
                     }},
        TCleanupCase{"OutlineItemsOfRemovedPages",
                     // 6 -> removed page, no children: gone. 7 -> removed page, children: stays
                     // without /Dest. 8 -> a kept page. 9 (child of 7) -> kept page.
                     {{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>"},
                      {5, "<< /First 6 0 R /Last 8 0 R /Count 4 >>"},
                      {6, "<< /Title (a) /Dest [4 0 R /Fit] /Next 7 0 R >>"},
                      {7,
                       "<< /Title (b) /Dest [4 0 R /Fit] /Prev 6 0 R /Next 8 0 R /First 9 0 R /Last 9 0 R "
                       "/Count 1 >>"},
                      {8, "<< /Title (c) /A << /S /GoTo /D [3 0 R /Fit] >> /Prev 7 0 R >>"},
                      {9, "<< /Title (d) /Dest [3 0 R /Fit] >>"}},
                     [](TPdfObjectManagerImpl& m) {
                       TPdfDictionary& outlines = Object(m, 5);
                       // Of the chain 6, 7, 8 the first item goes, so /First moves on while /Last
                       // stays.
                       EXPECT_EQ(RefNumber(outlines, "First"), 7);
                       EXPECT_EQ(RefNumber(outlines, "Last"), 8);
                       int32_t count = 0;
                       EXPECT_TRUE(outlines.LookupInteger("Count", count));
                       EXPECT_EQ(count, 3);  // 7, its open child 9, and 8
                       EXPECT_FALSE(Object(m, 7).ContainsKey("Dest"));
                       // Item 7 is now the first of its level, and a /Prev would still lead to the
                       // dropped item 6.
                       EXPECT_FALSE(Object(m, 7).ContainsKey("Prev"));
                       EXPECT_EQ(RefNumber(Object(m, 7), "Next"), 8);
                       // Item 8 reaches its page through a /GoTo action instead of /Dest, and has
                       // to be kept just the same.
                       EXPECT_EQ(RefNumber(Object(m, 8), "Prev"), 7);
                     }},
        TCleanupCase{"ClosedOutlineItemStaysClosed",
                     {{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>"},
                      {5, "<< /First 6 0 R /Last 6 0 R /Count 1 >>"},
                      {6, "<< /Title (a) /Dest [3 0 R /Fit] /First 7 0 R /Last 9 0 R /Count -3 >>"},
                      {7, "<< /Title (b) /Dest [4 0 R] /Next 8 0 R >>"},
                      {8, "<< /Title (c) /Dest [3 0 R] /Prev 7 0 R /Next 9 0 R >>"},
                      {9, "<< /Title (d) /Dest (named) /Prev 8 0 R >>"}},
                     [](TPdfObjectManagerImpl& m) {
                       // 7 points to a removed page, and a named destination without a /Dests tree
                       // is not valid: only 8 remains.
                       int32_t count = 0;
                       EXPECT_TRUE(Object(m, 6).LookupInteger("Count", count));
                       // A negative count marks a closed item, and its size is the number of items
                       // that opening it would show. Of three children one is left, so -3 becomes
                       // -1 and not 1.
                       EXPECT_EQ(count, -1);
                       EXPECT_EQ(RefNumber(Object(m, 6), "First"), 8);
                       EXPECT_EQ(RefNumber(Object(m, 6), "Last"), 8);
                     }},
        TCleanupCase{"NamedDestinationsTreeEmptiesAndLimitsShrink",
                     {{1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 5 0 R >> >>"},
                      {5, "<< /Kids [6 0 R 7 0 R] >>"},
                      {6, "<< /Limits [(a) (b)] /Names [(a) [4 0 R /Fit] (b) << /D [4 0 R /Fit] >>] >>"},
                      {7, "<< /Limits [(c) (e)] /Names [(c) [3 0 R /Fit] (d) [3 0 R] (e) [4 0 R]] >>"}},
                     [](TPdfObjectManagerImpl& m) {
                       TPdfArray* kids = nullptr;
                       ASSERT_TRUE(Object(m, 5).LookupArray("Kids", kids));
                       // Leaf 6 loses both names, one with a direct array and one with a
                       // dictionary holding /D, so the empty leaf must leave /Kids as well.
                       ASSERT_EQ(kids->Count(), 1);
                       EXPECT_EQ(static_cast<TPdfReference*>(kids->Items(0))->ObjectID(), 7);
                       TPdfArray* limits = nullptr;
                       ASSERT_TRUE(Object(m, 7).LookupArray("Limits", limits));
                       std::string low;
                       std::string high;
                       EXPECT_TRUE(limits->GetByteStringValue(0, low) && limits->GetByteStringValue(1, high));
                       // Leaf 7 loses (e), so its limits shrink from (c) (e) to (c) (d). Both ends
                       // are compared in one string.
                       EXPECT_EQ(low + high, "cd");
                     }},
        TCleanupCase{"UnusedOwnFormFontsGo",
                     {{1,
                       "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA (/KV_Unused 0 Tf) "
                       "/DR << /Font << /KV_Used 6 0 R /KV_Unused 6 0 R /Helv 6 0 R >> >> >> >>"},
                      {5, "<< /T (parent) /Kids [7 0 R] >>"},
                      {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                      {7, "<< /T (kid) /DA (0 g /KV_Used 12 Tf) >>"}},
                     [](TPdfObjectManagerImpl& m) {
                       TPdfDictionary* form = Dict(Object(m, 1).Lookup("AcroForm"));
                       TPdfDictionary* fonts = Dict(Dict(form->Lookup("DR"))->Lookup("Font"));
                       // The name is used by field 7, which is reached through the /Kids of field
                       // 5, so the search has to go below the entries of /Fields. All three names
                       // refer to font 6, which means that use is judged by name and not by font
                       // object.
                       EXPECT_TRUE(fonts->ContainsKey("KV_Used"));
                       EXPECT_TRUE(fonts->ContainsKey("Helv"));        // not ours: never removed
                       EXPECT_FALSE(fonts->ContainsKey("KV_Unused"));  // the form's own /DA is not read
                     }}),
    [](const ::testing::TestParamInfo<TCleanupCase>& info) { return std::string(info.param.Name); });

TEST(CopyObjectsCleanupTest, OutlineNestedDeeperThanAnyStack) {
  // Each outline item is the only child of the one before: 200,000 levels.
  constexpr int32_t kLevels = 200000;
  std::map<int32_t, std::string> objects{{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>"},
                                         {5, "<< /First 6 0 R /Last 6 0 R >>"}};
  // Objects 6 to 200005 form the chain. The first one reads /First 7 0 R /Last 7 0 R, and the last
  // one has no child entries.
  for (int32_t i = 0; i < kLevels; ++i) {
    const int32_t number = 6 + i;
    const std::string child = i + 1 < kLevels ? " /First " + IntToStr(number + 1) + " 0 R /Last " +
                                                    IntToStr(number + 1) + " 0 R /Count 1"
                                              : "";
    objects[number] = "<< /Dest [3 0 R]" + child + " >>";
  }
  TScratchDir dir;
  auto manager = OpenBytes(dir, "in.pdf", BuildPdf(WithPages(objects)));
  ASSERT_TRUE(manager);
  TPdfDictTrailer trailer(manager.get());
  trailer.AddReferenceCopy("Root", *manager->GetRootReference());
  // A clean-up that called itself once per level would risk running out of stack here, so reaching
  // the checks below is part of the test.
  CleanupBeforeSave(trailer);
  int32_t count = 0;
  EXPECT_TRUE(Object(*manager, 5).LookupInteger("Count", count));
  // Each /Count 1 in the file understates what lies below it, and the root has none. The expected
  // total shows that counts are worked out anew, with all levels open and therefore counted.
  EXPECT_EQ(count, kLevels);
}

}  // namespace
