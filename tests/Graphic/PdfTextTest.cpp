// Text elements and lists: font information from the text state, turned bounds, and the ownership of
// shared and cloned lists.
#include <gtest/gtest.h>

#include "Common/Exceptions.h"
#include "Export/Graphic/PdfText.h"

namespace {

class TFixedFontItem : public IFontItem {
 public:
  double GetAscender() const override { return 900; }
  double GetDescender() const override { return -200; }
  std::string GetBasefontname() const override { return "Test"; }
  std::string GetWinFontName() const override { return "Test"; }
  bool GetIsSubset() const override { return false; }
  TFontStyles GetFontStyles() const override { return {fsBold}; }
  bool GetIsFixedPitch() const override { return false; }
  double GetAvgWidth() const override { return 500; }
  double GetSpaceCharWidth() const override { return 250; }
  int32_t GetFontID() const override { return 1; }
  std::string MappedCodeStringToUnicodeString(const std::string& codes,
                                              TCmapToUnicodeMapOptions) const override {
    return codes;
  }
};

TPdfText* AddWord(TPdfTextList& list, double angle, const TBounds& bounds, double realWidth) {
  TTextState state;
  state.Font = std::make_shared<TFixedFontItem>();
  TPdfTransformParams transform;
  transform.Rotation = angle;
  transform.ScaleX = transform.ScaleY = 2;
  return list.AddText("w", state, bounds, {bounds.Left, bounds.Top}, 12, realWidth, 1, nullptr, nullptr,
                      transform);
}

TEST(PdfTextTest, FontInformationComesFromTheStateAndTheTransformation) {
  TPdfTextList list;
  const TPdfText* text = AddWord(list, 0, {100, 50, 40, 10}, 40);
  EXPECT_DOUBLE_EQ(text->FontInfo().HorizScaling(), 1);
  EXPECT_DOUBLE_EQ(text->FontInfo().BoldCharDiff(), 0.72);
  EXPECT_DOUBLE_EQ(text->FontInfo().AscentDescentFactor(), 900.0 / 1100.0);
  EXPECT_DOUBLE_EQ(text->FontInfo().MinSpaceWidth(), 150);

  TTextState noFont;
  EXPECT_THROW(list.AddText("x", noFont, {}, {}, 10, 1, 0, nullptr, nullptr, {}), EAssertionFailed);
}

TEST(PdfTextTest, BoundsFollowTheAngle) {
  TPdfTextList list;
  const TPdfRect flat = AddWord(list, 0, {100, 50, 40, 10}, 40)->DimRect();
  EXPECT_EQ(flat, (TPdfRect{100, 50, 140, 60}));
  const TPdfRect turned = AddWord(list, 90, {100, 50, 40, 10}, 40)->DimRect();
  EXPECT_NEAR(turned.Left, 100, 1e-9);
  EXPECT_NEAR(turned.Top, 10, 1e-9);
  EXPECT_NEAR(turned.Right - turned.Left, 10, 1e-9);
  EXPECT_NEAR(turned.Bottom - turned.Top, 40, 1e-9);
  EXPECT_EQ(list.DimRect(), (TPdfRect{100, 10, 140, 60}));
}

TEST(PdfTextTest, SharedListsLeaveTheItemsClonedListsOwnThem) {
  TPdfTextList source;
  AddWord(source, 0, {1, 2, 3, 4}, 3);
  {
    TPdfTextList shared;
    shared.Assign(source);
    EXPECT_FALSE(shared.FreeObjects());
    EXPECT_EQ(shared.Item(0), source.Item(0));
  }
  EXPECT_EQ(dynamic_cast<TPdfText*>(source.Item(0))->Text(), "w");  // still alive (ASan would tell)
  auto clone = source.Clone();
  auto* copy = dynamic_cast<TPdfTextList*>(clone.get());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->Count(), 1);
  EXPECT_NE(copy->Item(0), source.Item(0));
  EXPECT_EQ(dynamic_cast<TPdfText*>(copy->Item(0))->Text(), "w");
}

}  // namespace
