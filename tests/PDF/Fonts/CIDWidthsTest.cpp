// Widths of CID fonts: lookups and the /W array.
#include <gtest/gtest.h>

#include <vector>

#include "Libraries/PDF/Fonts/CIDWidths.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

namespace {

std::string WArray(TCIDWidths& widths, int32_t defaultWidth) {
  TPdfArray array;
  array.AddInteger(99);  // cleared first
  widths.SaveToPdfArray(array, defaultWidth);
  return array.AsString();
}

TEST(CIDWidths, Lookups) {
  TCIDWidths widths;
  widths.DefaultWidth = 1000;
  EXPECT_EQ(widths.GetCharWidth(5), 1000);
  widths.Add(30, 30, 700);
  widths.Add(10, 20, 300);
  widths.SortByEntry();
  const std::pair<int32_t, int32_t> cases[] = {{9, 1000},  {10, 300}, {15, 300},  {20, 300},
                                               {21, 1000}, {30, 700}, {31, 1000}, {-5, 1000}};
  for (const auto& [cid, width] : cases)
    EXPECT_EQ(widths.GetCharWidth(cid), width) << cid;
  widths.WritingMode = wmVertical;
  EXPECT_EQ(widths.GetCharWidth(9), -1000);
  EXPECT_EQ(widths.GetCharWidth(10), 300);

  TCIDWidths copy;
  copy.DefaultVerticalMetrics.VerticalDisplacement = -500;
  copy.Assign(widths);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.DefaultWidth, 1000);
  EXPECT_EQ(copy.GetCharWidth(0), -500);  // the vertical metrics are not copied

  std::vector<int32_t> simple(256, 0);
  simple[65] = 722;
  simple[32] = 278;
  copy.Assign(simple);  // adds without clearing
  EXPECT_EQ(copy.Count(), 4);
  EXPECT_EQ(copy.Item(0).First, 10);
  EXPECT_EQ(copy.Item(1).First, 30);
  EXPECT_EQ(copy.Item(2).First, 32);
  EXPECT_THROW(copy.Assign(std::vector<int32_t>(255, 0)), EAssertionFailed);
}

TEST(CIDWidths, WArray) {
  {
    TCIDWidths widths;
    EXPECT_EQ(WArray(widths, 1000), "[]");
  }
  {
    TCIDWidths widths;
    widths.Add(1, 4, 500);
    EXPECT_EQ(WArray(widths, 1000), "[1 4 500]");
  }
  {
    TCIDWidths widths;
    const int32_t w[] = {500, 600, 700, 700, 700, 800};
    for (int32_t cid = 1; cid <= 6; ++cid)
      widths.Add(cid, cid, w[cid - 1]);
    EXPECT_EQ(WArray(widths, 1000), "[1 [500 600] 3 5 700 6 [800]]");
  }
  {
    TCIDWidths widths;
    widths.Add(20, 20, 300);
    widths.Add(10, 11, 300);
    EXPECT_EQ(WArray(widths, 1000), "[10 11 300 20 [300]]");
  }
  {
    TCIDWidths widths;  // every CID at the default width
    widths.Add(1, 50, 1000);
    EXPECT_EQ(WArray(widths, 1000), "[]");
  }
  {
    TCIDWidths widths;
    widths.Add(7, 7, 250);
    EXPECT_EQ(WArray(widths, 1000), "[7 [250]]");
  }
  {
    TCIDWidths widths;  // a run broken by a CID at the default width
    widths.Add(1, 2, 500);
    widths.Add(3, 3, 1000);
    widths.Add(4, 4, 500);
    widths.Add(5, 5, 600);
    EXPECT_EQ(WArray(widths, 1000), "[1 2 500 4 [500 600]]");
  }
  {
    // A run over the whole CID range is written as one range, not walked CID by CID.
    TCIDWidths widths;
    widths.Add(0, 2147483646, 500);
    widths.Add(2147483647, 2147483647, 500);
    EXPECT_EQ(WArray(widths, 1000), "[0 2147483647 500]");
  }
  {
    TCIDWidths widths;  // overlapping exceptions
    widths.Add(5, 5, 300);
    widths.Add(5, 5, 400);
    TPdfArray array;
    EXPECT_THROW(widths.SaveToPdfArray(array, 1000), EAssertionFailed);
  }
}

}  // namespace
