// The whole-table operations of a save: dropping unreachable objects (also cancelled, also over a
// reference chain far deeper than any stack), compressing unfiltered streams, the FDF section with its
// gaps and free list, the modified-object collection of an update, and taking object streams apart.
#include <gtest/gtest.h>

#include <string>

#include "Libraries/PDF/File/ObjectStream.h"
#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "Libraries/PDF/File/TableWalk.h"
#include "Libraries/PDF/File/XRefRead.h"
#include "Libraries/PDF/File/XRefWrite.h"
#include "SaveTestSupport.h"

namespace {

using namespace savetest;

std::unique_ptr<TPdfDictTrailer> TrailerOf(TPdfObjectManagerImpl& manager) {
  auto trailer = std::make_unique<TPdfDictTrailer>(&manager);
  trailer->AddReferenceCopy("Root", *manager.GetRootReference());
  return trailer;
}

// Catalog 1, pages 2, page 3 with content 4 (its /Length in 5), an image 6 that nothing references
// any more, a free number 7, and an object 8 that only the orphaned image references.
std::string OrphanedImageFile() {
  return BuildPdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                   {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                   {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
                   {4, "<< /Length 5 0 R >>\nstream\n0 0 10 10 re f\nendstream"},
                   {5, "15"},
                   {6, StreamBody("abc", "/Type /XObject /Subtype /Image /Width 1 /Height 1 /SMask 8 0 R")},
                   {8, "<< /Type /XObject >>"}});
}

// The orphaned-image file, opened and loaded whole.
class OrphanedImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = OpenBytes(dir, "in.pdf", OrphanedImageFile());
    ASSERT_TRUE(manager && manager->ReadAllObjects());
  }
  TScratchDir dir;
  std::unique_ptr<TPdfObjectManagerImpl> manager;
};

TEST_F(OrphanedImageTest, RemoveUnusedObjectsDropsWhatTheTrailerCannotReach) {
  TXRefEntries& table = manager->Entries();
  table.RemovePreviousVersion();
  ASSERT_TRUE(table.RemoveUnusedObjects(*TrailerOf(*manager)));

  for (int32_t number : {1, 2, 3, 4})
    EXPECT_NE(table.FindEntry(number, 0), nullptr) << number;
  // The image and what only it referenced are gone, and so is the /Length object: lengths are
  // written anew, so the reached stream lost its /Length.
  for (int32_t number : {5, 6, 8})
    EXPECT_EQ(table.FindCurrentEntryByObjectID(number), nullptr) << number;
  const TXRef* free = table.FindCurrentEntryByObjectID(7);
  ASSERT_NE(free, nullptr);
  EXPECT_EQ(free->RefType(), xtFree);
  auto* content = static_cast<TPdfStream*>(table.FindEntry(4, 0)->DirectObject());
  EXPECT_FALSE(content->Dictionary()->ContainsKey("Length"));
}

TEST_F(OrphanedImageTest, CancelledRemoveUnusedObjectsRemovesNothing) {
  TXRefEntries& table = manager->Entries();
  table.RemovePreviousVersion();
  const int32_t before = table.GetEntryCount();
  // The user cancels while the walk is under way.
  manager->Progress()->SetOnProgressDetail(
      [](TObject*, int32_t percent, bool& abort) { abort = percent > 0; });
  EXPECT_FALSE(table.RemoveUnusedObjects(*TrailerOf(*manager)));
  EXPECT_EQ(table.GetEntryCount(), before);
  EXPECT_NE(table.FindEntry(6, 0), nullptr);
}

TEST(TableWalkTest, WalksFollowAChainDeeperThanAnyStack) {
  // 300,000 dictionaries each referencing the next: a recursive walk would overflow the stack.
  constexpr int32_t kDepth = 300000;
  TPdfObjectManagerImpl manager;
  manager.NewDocument();
  std::unique_ptr<TPdfReference> next;
  for (int32_t i = 0; i < kDepth; ++i) {
    auto item = std::make_unique<TPdfDictionary>();
    if (next) item->Add("Next", std::move(next));
    next = manager.AddObjectRef(std::move(item));
  }
  TPdfDictionary catalog;
  catalog.Assign(*manager.GetRootObject(), false);
  catalog.Add("Chain", std::move(next));
  manager.SetCatalog(catalog);
  auto orphan = manager.AddObjectRef(std::make_unique<TPdfDictionary>());

  TXRefEntries& table = manager.Entries();
  table.RemovePreviousVersion();
  ASSERT_TRUE(table.RemoveUnusedObjects(*TrailerOf(manager)));
  EXPECT_EQ(table.FindCurrentEntryByObjectID(orphan->ObjectID()), nullptr);
  EXPECT_NE(table.FindEntry(3, 0), nullptr);  // the far end of the chain was reached
}

TEST(TableWalkTest, CompressUncompressedStreamsLeavesXmpPlain) {
  TScratchDir dir;
  auto manager =
      OpenBytes(dir, "in.pdf",
                BuildPdf({{1, "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>"},
                          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                          {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"},
                          {4, StreamBody("0 0 10 10 re f")},
                          {5, StreamBody("<x:xmpmeta/>", "/Type /metadata /Subtype /xml")}}));
  ASSERT_TRUE(manager && manager->ReadAllObjects());
  manager->Entries().CompressUncompressedStreams(*TrailerOf(*manager));
  auto* content = static_cast<TPdfStream*>(manager->GetObjectByID(4, 0));
  auto* xmp = static_cast<TPdfStream*>(manager->GetObjectByID(5, 0));
  EXPECT_TRUE(content->FilterList().HasFilter(sfFlate));
  EXPECT_EQ(content->DecodedStreamAsString(), "0 0 10 10 re f");
  EXPECT_EQ(xmp->FilterList().Count(), 0);
}

TEST(TableWalkTest, SaveMainCrossRefSectionFreesGapsAndLinksTheFreeList) {
  // 1, 2 and 5 are reachable; 3 is in use but unreachable; 4 does not exist.
  TScratchDir dir;
  auto manager = OpenBytes(
      dir, "in.fdf", BuildPdf({{1, "<< /FDF 2 0 R >>"}, {2, "<< /F 5 0 R >>"}, {3, "(lost)"}, {5, "(x)"}}));
  ASSERT_TRUE(manager && manager->ReadAllObjects());
  TXRefEntries& table = manager->Entries();
  const int32_t update = manager->GetUpdateCount();
  TPdfXRefSection section(manager.get(), nullptr);
  section.Trailer()->AddReferenceCopy("Root", *manager->GetRootReference());
  table.SaveMainCrossRefSection(section, update);

  std::vector<std::string> rows;
  for (const auto& entry : section.Entries())
    rows.push_back(IntToStr(entry->ObjectID()) + (entry->RefType() == xtFree ? "f" : "n") +
                   IntToStr(entry->GenerationID()) + ">" +
                   (entry->RefType() == xtFree ? IntToStr(entry->Offset()) : ""));
  // In use first (sorted), then the free list from its head: 0 -> 3 -> 4 -> end.
  EXPECT_EQ(rows, (std::vector<std::string>{"1n0>", "2n0>", "5n0>", "0f65535>3", "3f1>4", "4f0>0"}));
  EXPECT_EQ(table.FindCurrentEntryByObjectID(3)->RefType(), xtFree);
}

TEST_F(OrphanedImageTest, SaveUpdateTakesOnlyModifiedObjects) {
  TXRefEntries& table = manager->Entries();
  table.ResetModified();
  manager->GetObjectByID(3, 0)->SetModified(true);
  TPdfXRefSection section(manager.get(), nullptr);
  table.SaveUpdate(section);
  ASSERT_EQ(section.Count(), 1);
  EXPECT_EQ(section.GetXRefEntry(0)->ObjectID(), 3);
  EXPECT_EQ(section.GetXRefEntry(0)->DirectObject(), nullptr);  // the table keeps the object

  table.ResetModified();
  TPdfXRefSection none(manager.get(), nullptr);
  table.SaveUpdate(none);
  EXPECT_EQ(none.Count(), 0);
}

TEST(TableWalkTest, RemoveV1_5CompressionLeavesNoObjectStream) {
  KV_REQUIRE_CORPUS();
  auto manager = OpenFile(CorpusDir() / "pdf" / "object-stream.pdf");
  ASSERT_TRUE(manager && manager->ReadAllObjects());
  TXRefEntries& table = manager->Entries();
  int32_t compressed = 0;
  table.ForEachEntry([&](const TXRef& entry) { compressed += entry.RefType() == xtCompressed; });
  ASSERT_GT(compressed, 0);
  table.RemoveV1_5Compression();
  table.ForEachEntry([&](const TXRef& entry) {
    EXPECT_NE(entry.RefType(), xtCompressed) << entry.ObjectID();
    EXPECT_EQ(dynamic_cast<const TPdfObjectStream*>(entry.DirectObject()), nullptr) << entry.ObjectID();
    EXPECT_EQ(dynamic_cast<const TPdfXRefStream*>(entry.DirectObject()), nullptr) << entry.ObjectID();
  });
}

}  // namespace
