/*
 * Builds small document lists in memory and checks that assigning replaces and detaches the
 * entries, that a bad index raises, and that ampersands in a display name are doubled.
 */
#include "Libraries/PDF/Engine/DocumentList.h"

#include <gtest/gtest.h>

#include "Common/Exceptions.h"

TEST(DocumentListTest, AssignCopiesItemsInOrderWithoutSharingThem) {
  TDocumentList source;
  source.Add("/in/a.pdf", "1-2", 5, true);
  source.Add("/in/b.pdf");
  TDocumentList copy;
  // An entry already in the target shows that Assign replaces the list; appending would give a
  // count of 3.
  copy.Add("/old/x.pdf");
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[0].FileName(), "/in/a.pdf");
  EXPECT_EQ(copy[0].PageRange(), "1-2");
  EXPECT_EQ(copy[0].PageCount(), 5);
  EXPECT_TRUE(copy[0].Checked());
  EXPECT_EQ(copy[1].FileName(), "/in/b.pdf");
  EXPECT_EQ(copy[1].PageRange(), "");
  EXPECT_EQ(copy[1].PageCount(), 0);
  EXPECT_FALSE(copy[1].Checked());

  copy[0].SetPageRange("3");
  EXPECT_EQ(source[0].PageRange(), "1-2");
  EXPECT_NE(&copy[0], &source[0]);

  copy.Assign(TDocumentList());
  EXPECT_EQ(copy.Count(), 0);
}

TEST(DocumentListTest, IndexOutsideTheListRaises) {
  TDocumentList list;
  list.Add("a.pdf");
  EXPECT_NO_THROW(list.Items(0));
  // With one entry only index 0 is valid, so -1 and 1 are the nearest misses on either side.
  for (int32_t index : {-1, 1}) {
    try {
      list.Items(index);
      ADD_FAILURE() << index;
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), kArgumentOutOfRange);
    }
  }
}

TEST(DocumentListTest, DisplaynameDoublesAmpersandsOfTheFilePart) {
  TDocumentItem item;
  for (const auto& [path, expected] :
       std::vector<std::pair<std::string, std::string>>{{"/home/u/R&D/A&B.pdf", "A&&B.pdf"},
                                                        {"A&B&&C.pdf", "A&&B&&&&C.pdf"},
                                                        {"/x/plain.pdf", "plain.pdf"}}) {
    // The same item is reused, so its name must follow the latest path.
    item.SetFileName(path);
    EXPECT_EQ(item.Displayname(), expected) << path;
  }
}
