// The structure tree container and the process-wide map of standard structure types.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Libraries/PDF/Document/Catalog/PdfStructTree.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

namespace {

// Checks the fixed lookup from structure type names to enum values, then the tree that owns
// structure elements. Elements are handed over as unique_ptr and used afterwards through the raw
// pointers AddChild returns. Class attribute sets enter the tree either lent by address or moved
// in, and Clear() must treat the two differently.
TEST(PdfStructTreeTest, StandardNamesMapExactly) {
  EXPECT_EQ(StandardStructureTypes().size(), 44u);
  EXPECT_EQ(FindStandardStructureType("H3"), TStructureType::stHeadingLevel3);
  EXPECT_EQ(FindStandardStructureType("TOCI"), TStructureType::stTOCItem);
  EXPECT_EQ(FindStandardStructureType("Document"), TStructureType::stDocument);
  EXPECT_EQ(FindStandardStructureType("Form"), TStructureType::stForm);
  EXPECT_EQ(FindStandardStructureType("h3"), std::nullopt);
  EXPECT_EQ(FindStandardStructureType("Artifact"), std::nullopt);
}

TEST(PdfStructTreeTest, MapIsBuiltOnceAcrossThreads) {
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of the presized vector, so no lock is needed.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &StandardStructureTypes(); });
  // Joining makes the writes visible to the comparison below; destroying a joinable thread would
  // end the process.
  for (auto& thread : threads)
    thread.join();
  for (const void* map : seen)
    EXPECT_EQ(map, seen[0]);
}

TEST(PdfStructTreeTest, ClearFreesOwnedAttributeSetsOnly) {
  TPdfStructTree tree;
  TPdfCustomStructElement* part = tree.AddChild(std::make_unique<TPdfCustomStructElement>());
  part->AddChild(std::make_unique<TPdfCustomStructElement>());
  EXPECT_EQ(part->Parent(), &tree);
  EXPECT_EQ(part->Child(0)->Parent(), part);
  // Two elements were added, but the second hangs below part, so the root counts one.
  EXPECT_EQ(tree.Count(), 1);
  tree.RoleMap()["Heading"] = "H1";

  TStructAttributes borrowed;
  borrowed.Add("Placement", std::string("Block"));
  // borrowed is declared after tree and dies before it; Clear() has dropped the map's pointer by
  // then.
  tree.AddClass("lent", &borrowed);
  auto owned = std::make_unique<TStructAttributes>();
  owned->Add("Width", 12.5);
  TStructAttributes* kept = tree.AddClass("own", std::move(owned));
  EXPECT_TRUE(kept->IsOwnedByClassMap);
  EXPECT_FALSE(borrowed.IsOwnedByClassMap);
  EXPECT_EQ(tree.FindClass("own"), kept);

  tree.Clear();
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_TRUE(tree.RoleMap().empty());
  EXPECT_EQ(tree.ClassCount(), 0);
  EXPECT_EQ(tree.FindClass("lent"), nullptr);
  // The lent set is alive and unchanged (a sanitizer run catches a free of it).
  ASSERT_EQ(borrowed.Count(), 1);
  EXPECT_EQ(borrowed.Values()[0].Name, "Placement");
  EXPECT_THROW(tree.Child(0), EArgumentOutOfRangeException);
}

TEST(PdfStructTreeTest, DeepHierarchyFreesWithoutRecursion) {
  auto tree = std::make_unique<TPdfStructTree>();
  TPdfCustomStructElement* element = tree.get();
  // Each new element becomes the next parent, giving one chain 200000 levels deep.
  for (int i = 0; i < 200000; ++i)
    element = element->AddChild(std::make_unique<TPdfCustomStructElement>());
  tree.reset();  // must not exhaust the stack
  SUCCEED();
}

}  // namespace
