// Text elements and lists: font information from the text state, turned bounds, and the ownership of
// shared and cloned lists.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Common/Exceptions.h"
#include "Export/Graphic/PdfText.h"

namespace {

// Checks how text elements, text lists, group regions and clip paths compute their bounds and
// derived values, and who owns what after assigning, cloning or moving them. One fixed font stands
// behind the text elements, so expected numbers can be worked out by hand. AddWord leaves its
// element in the caller's list, while TextElement hands out a free-standing clone that tests can
// keep or move into a group. The current page rotation is state outside the lists, so the test
// that changes it also has to bring it back to 0.
class TFixedFontItem : public IFontItem {
 public:
  double GetAscender() const override { return 900; }
  // Negative because it lies below the baseline: the full height is 900 - (-200) = 1100, the
  // divisor in the expected ascent factor.
  double GetDescender() const override { return -200; }
  std::string GetBasefontname() const override { return "Test"; }
  std::string GetWinFontName() const override { return "Test"; }
  bool GetIsSubset() const override { return false; }
  TFontStyles GetFontStyles() const override { return {fsBold}; }
  bool GetIsFixedPitch() const override { return false; }
  double GetAvgWidth() const override { return 500; }
  double GetSpaceCharWidth() const override { return 250; }
  // Differs from -1, the id a run reports when it has no font item.
  int32_t GetFontID() const override { return 1; }
  // Codes come back unchanged and the options are ignored, so for this font the codes and their
  // Unicode text are the same string.
  std::string MappedCodeStringToUnicodeString(const std::string& codes,
                                              TCmapToUnicodeMapOptions) const override {
    return codes;
  }
};

// The returned pointer belongs to the list and is valid only while the list keeps the element. The
// base line starts at the top left corner of the bounds, which is also the point the tests turn
// the word about.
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

  // A state without a font is refused with an assertion when the text is added, not later when its
  // font information is read.
  TTextState noFont;
  EXPECT_THROW(list.AddText("x", noFont, {}, {}, 10, 1, 0, nullptr, nullptr, {}), EAssertionFailed);
}

TEST(PdfTextTest, BoundsFollowTheAngle) {
  TPdfTextList list;
  const TPdfRect flat = AddWord(list, 0, {100, 50, 40, 10}, 40)->DimRect();
  EXPECT_EQ(flat, (TPdfRect{100, 50, 140, 60}));
  // The word turns about its corner (100, 50). Its width of 40 now runs upwards, from y 50 to 10,
  // and its height of 10 runs to the right, from x 100 to 110. The sides are compared with a
  // tolerance because sine and cosine round.
  const TPdfRect turned = AddWord(list, 90, {100, 50, 40, 10}, 40)->DimRect();
  EXPECT_NEAR(turned.Left, 100, 1e-9);
  EXPECT_NEAR(turned.Top, 10, 1e-9);
  EXPECT_NEAR(turned.Right - turned.Left, 10, 1e-9);
  EXPECT_NEAR(turned.Bottom - turned.Top, 40, 1e-9);
  // The smallest rectangle around both words: the top of 10 comes from the turned one, the right
  // edge of 140 and the bottom of 60 from the flat one.
  EXPECT_EQ(list.DimRect(), (TPdfRect{100, 10, 140, 60}));
}

TEST(PdfTextTest, SharedListsLeaveTheItemsClonedListsOwnThem) {
  TPdfTextList source;
  AddWord(source, 0, {1, 2, 3, 4}, 3);
  {
    // The inner scope destroys the sharing list before the source is read again. If that list
    // owned the items, source.Item(0) would dangle from there on.
    TPdfTextList shared;
    shared.Assign(source);
    EXPECT_FALSE(shared.FreeObjects());
    EXPECT_EQ(shared.Item(0), source.Item(0));
  }
  EXPECT_EQ(dynamic_cast<TPdfText*>(source.Item(0))->Text(), "w");  // still alive (ASan would tell)
  auto clone = source.Clone();
  auto* copy = dynamic_cast<TPdfTextList*>(clone.get());
  // Stops the test here, since the lines below dereference the pointer.
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->Count(), 1);
  EXPECT_NE(copy->Item(0), source.Item(0));
  EXPECT_EQ(dynamic_cast<TPdfText*>(copy->Item(0))->Text(), "w");
}

}  // namespace

namespace {

// The one concrete group kind the tests need.
class TTestGroupRegion : public TPdfCustomGroupRegion {
 public:
  explicit TTestGroupRegion(TPdfGroupType type) : TPdfCustomGroupRegion(type) {}

 protected:
  // Supplies just an empty group of the same type. The items and stacking orders that a finished
  // clone carries are added by Clone, so a group kind with fields of its own would have to copy
  // them here.
  std::unique_ptr<TPdfCustomGroupRegion> CloneGroup() const override {
    return std::make_unique<TTestGroupRegion>(GroupType());
  }
};

// The local list owns the element it creates and dies on return, so a clone is handed out instead.
// Clone returns the base type; release and the cast pass ownership on to a pointer of the concrete
// type, which is known because AddText made the element.
std::unique_ptr<TPdfText> TextElement(double angle, const TBounds& bounds, const TPdfPoint& baseLine) {
  TTextState state;
  state.Font = std::make_shared<TFixedFontItem>();
  state.TextRender = 2;
  TPdfTransformParams transform;
  transform.Rotation = angle;
  TPdfTextList list;
  list.AddText("word", state, bounds, baseLine, 12, bounds.Width, 7, nullptr, nullptr, transform);
  auto copy = list.Item(0)->Clone();
  return std::unique_ptr<TPdfText>(static_cast<TPdfText*>(copy.release()));
}

// The angle is rounded to whole degrees within 0 to 359 first, and the rest is computed from the
// rounded value. For -30.4 that gives 330 and an offset of 50 - 57.7 = -7.7, cut towards zero to
// -7; the unrounded angle would give -8. Likewise 359.6 becomes 0 and keeps the offset at exactly
// 50.
TEST(PdfTextTest, RotationInfoNormalisesTheAngleAndFindsLineAndLeftEdge) {
  struct TCase {
    double Angle;
    int32_t Normalised;
    int64_t Offset;
    double UnrotatedLeft;
  };
  // Bounds left 100, baseline at y 50, page not turned.
  const TCase cases[] = {
      {0, 0, 50, 100},
      {30, 30, 107,
       100 * std::cos(-std::numbers::pi / 6) +
           50 * std::sin(-std::numbers::pi / 6)},  // 50 + tan 30° x 100, truncated
      {90, 90, 100, -50},                          // upright: the bounds left
      {-90, 270, 100, 50},
      {359.6, 0, 50, 100},
      {-30.4, 330, -7,
       100 * std::cos(-11 * std::numbers::pi / 6) + 50 * std::sin(-11 * std::numbers::pi / 6)},
  };
  for (const TCase& test : cases) {
    // The bounds end at y 40 + 10 = 50, right on the base line.
    auto text = TextElement(test.Angle, {100, 40, 30, 10}, {100, 50});
    const TPdfTextRotationInfo& info = text->UpdateRotationInfo();
    EXPECT_EQ(info.Angle, test.Normalised) << test.Angle;
    EXPECT_EQ(info.Offset, test.Offset) << test.Angle;
    EXPECT_NEAR(info.UnrotatedLeft, test.UnrotatedLeft, 1e-9) << test.Angle;
    EXPECT_EQ(info.ZOrder, 7);
  }
  // Once a line id is set, setting a different one throws and leaves the first in place.
  TPdfTextRotationInfo info;
  info.SetLineID(3);
  EXPECT_THROW(info.SetLineID(4), EAssertionFailed);
  EXPECT_EQ(info.LineID(), 3);
}

TEST(PdfTextTest, RunsAreTheTextsOwnOrOneOverTheWholeText) {
  auto text = TextElement(0, {0, 0, 30, 10}, {0, 10});
  TPdfTextRunPropertiesList single = text->FillRunPropertiesList();
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].FirstChar, 0);
  // LastChar is inclusive: "word" runs from 0 to 3, so the length is 3 - 0 + 1 = 4.
  EXPECT_EQ(single[0].LastChar, 3);
  EXPECT_EQ(single[0].Length(), 4);
  EXPECT_EQ(single[0].FontItem, text->FontInfo().Font());
  EXPECT_EQ(single[0].FontSize, 12);
  EXPECT_EQ(single[0].RenderMode, 2);
  EXPECT_EQ(single[0].WinFontname, "Test");
  EXPECT_EQ(single[0].FontID(), 1);
  EXPECT_EQ(single[0].SpaceCharWidth(), 250);
  EXPECT_EQ(single[0].WordSpacing(), 0);

  // The two runs leave out index 2 on purpose, so text built from the runs can be told from the
  // whole text.
  auto runs = std::make_unique<TPdfTextRunPropertiesList>(2);
  (*runs)[0].FirstChar = 0;
  (*runs)[0].LastChar = 1;
  (*runs)[0].CharacterSpacing = 1.5f;
  (*runs)[0].IsWordSpacing = true;
  (*runs)[0].Attributes = std::make_unique<TPdfTextAttributes>();
  (*runs)[0].Attributes->UnderlineWidth = 0.5;
  (*runs)[1].FirstChar = 3;
  (*runs)[1].LastChar = 3;
  text->SetRunProperties(std::move(runs));
  TPdfTextRunPropertiesList own = text->FillRunPropertiesList();
  ASSERT_EQ(own.size(), 2u);
  // Word spacing is the run's character spacing where IsWordSpacing is set. 1.5 has an exact float
  // value, so comparing it with a double is exact.
  EXPECT_EQ(own[0].WordSpacing(), 1.5);
  EXPECT_EQ(own[1].FontID(), -1);  // no font item
  ASSERT_NE(own[0].Attributes, nullptr);
  // The filled list holds its own copy of the attributes, so changing or dropping it leaves the
  // element's runs alone.
  EXPECT_NE(own[0].Attributes.get(), (*text->RunProperties())[0].Attributes.get());
  EXPECT_EQ(own[0].Attributes->UnderlineWidth, 0.5);
  EXPECT_EQ(text->UnicodeText(), "wod");  // the runs' characters only
}

TEST(PdfTextTest, AssignCopiesTheOptionalPartsDeeply) {
  auto source = TextElement(30, {5, 6, 7, 8}, {5, 14});
  // Rotation info does not exist until it is asked for. Without this call the source would have
  // none, and there would be nothing to copy.
  source->UpdateRotationInfo();
  source->SetAttributes(std::make_unique<TPdfTextAttributes>());
  source->Attributes()->AnnotationType = gatUnderline;
  source->SetRunProperties(std::make_unique<TPdfTextRunPropertiesList>(1));
  TPdfText copy;
  copy.Assign(*source);
  EXPECT_EQ(copy.Text(), "word");
  EXPECT_EQ(copy.ZOrder(), 7);
  EXPECT_EQ(copy.FontInfo().Angle(), 30);
  ASSERT_NE(copy.RotationInfo(), nullptr);
  EXPECT_NE(copy.RotationInfo(), source->RotationInfo());
  EXPECT_EQ(copy.RotationInfo()->Angle, 30);
  ASSERT_NE(copy.Attributes(), nullptr);
  EXPECT_NE(copy.Attributes(), source->Attributes());
  EXPECT_EQ(copy.Attributes()->AnnotationType, gatUnderline);
  ASSERT_NE(copy.RunProperties(), nullptr);
  EXPECT_NE(copy.RunProperties(), source->RunProperties());
  source.reset();  // the copy's parts outlive the source (ASan would tell)
  EXPECT_EQ(copy.RunProperties()->size(), 1u);

  // A source without the optional parts clears them.
  copy.Assign(*TextElement(0, {0, 0, 1, 1}, {0, 1}));
  // Null again, although the copy held all three parts before: assigning replaces the old state
  // rather than merging into it.
  EXPECT_EQ(copy.RotationInfo(), nullptr);
  EXPECT_EQ(copy.Attributes(), nullptr);
  EXPECT_EQ(copy.RunProperties(), nullptr);
}

TEST(PdfTextTest, AssigningATextListSetsTheCurrentPageRotation) {
  TPdfTextList turned;
  turned.SetPageRotation(90);
  TPdfTextList plain;
  turned.SetPageRotation(90);
  plain.SetPageRotation(0);
  // A starting value other than 0, left behind by another test in the process, would make the 90
  // below prove nothing.
  ASSERT_EQ(CurrentTextPageRotation(), 0);
  TPdfTextList shared;
  shared.Assign(turned);
  EXPECT_EQ(CurrentTextPageRotation(), 90);
  // Checks the change in the other direction and also puts the shared value back for later tests.
  shared.Assign(plain);
  EXPECT_EQ(CurrentTextPageRotation(), 0);
}

TEST(PdfGraphicsTest, GroupRegionsTakeTheirOwnBoundsAndStackingOrder) {
  TTestGroupRegion group(grtSoftmask);
  group.Add(TextElement(0, {10, 20, 30, 5}, {10, 25}));
  EXPECT_TRUE(group.IsSoftmaskGroupRegion());
  EXPECT_FALSE(TTestGroupRegion(grtSegment).IsSoftmaskGroupRegion());
  EXPECT_FALSE(group.Item(0)->IsSoftmaskGroupRegion());
  // Left 10 + width 30 = 40 and top 20 + height 5 = 25.
  EXPECT_EQ(group.DimRect(), (TPdfRect{10, 20, 40, 25}));  // no group rectangle: the items'
  group.SetGroupRect({0, 0, 100, 100});
  EXPECT_EQ(group.DimRect(), (TPdfRect{0, 0, 100, 100}));
  // The element inside has stacking order 7, but the group does not borrow it: both orders throw
  // until SetGroupZOrders has been called.
  EXPECT_THROW(group.ZOrder(), EAssertionFailed);
  EXPECT_THROW(group.MaxZOrder(), EAssertionFailed);
  group.SetGroupZOrders(3, 9);
  EXPECT_EQ(group.ZOrder(), 3);
  EXPECT_EQ(group.MaxZOrder(), 9);

  auto clone = group.Clone();
  auto* copy = dynamic_cast<TTestGroupRegion*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GroupType(), grtSoftmask);
  EXPECT_EQ(copy->RegionType(), rtGroup);
  // The orders set on the group travel with the clone, while its items are new objects.
  EXPECT_EQ(copy->ZOrder(), 3);
  ASSERT_EQ(copy->Count(), 1);
  EXPECT_NE(copy->Item(0), group.Item(0));
}

TEST(PdfGraphicsTest, SegmentGroupsDissolveIntoPlainRegionsOfBlocksOnly) {
  // Groups dissolve in the first two region types; the table is the counter-case that must keep
  // its segment group.
  for (TRegionType type : {rtNone, rtTextBlock, rtTable}) {
    TCustomGraphicRegion block(type);
    auto segment = std::make_unique<TTestGroupRegion>(grtSegment);
    segment->Add(TextElement(0, {0, 0, 1, 1}, {0, 1}));
    segment->Add(TextElement(0, {2, 0, 1, 1}, {2, 1}));
    // Taken before the move below, which leaves segment empty. The pointer does not own the
    // element and serves only to compare identity afterwards.
    TCustomGraphic* const segmentItem = segment->Item(1);
    block.Add(std::move(segment));
    block.Add(std::make_unique<TTestGroupRegion>(grtVector));
    block.DissolveSegmentGroups();
    // The count is the same in both cases: a dissolved group is replaced at its own index by one
    // plain region, and its elements are not spread into the block.
    ASSERT_EQ(block.Count(), 2);
    const bool dissolves = type != rtTable;
    EXPECT_EQ(dynamic_cast<TPdfCustomGroupRegion*>(block.Item(0)) == nullptr, dissolves) << int(type);
    // This cast succeeds in both cases, because a group is itself a graphic region. The region
    // type tells them apart.
    auto* first = dynamic_cast<TCustomGraphicRegion*>(block.Item(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->RegionType(), dissolves ? rtNone : rtGroup);
    ASSERT_EQ(first->Count(), 2);
    EXPECT_EQ(first->Item(1), segmentItem);  // the same elements, now owned by the plain region
    EXPECT_NE(dynamic_cast<TPdfCustomGroupRegion*>(block.Item(1)), nullptr);  // other groups stay
  }
}

TEST(PdfGraphicsTest, ClipPathBoundsFollowTheirType) {
  TPdfClipPath path;
  path.ClipPathType = cptPath;
  path.ClipPath = {{ltLine, {-5, 10}, {}, {}, {0, 0}}, {ltBezier, {0, 0}, {0, 100}, {100, 100}, {100, 0}}};
  const TPdfRect curve = path.DimRect();
  EXPECT_EQ(curve.Left, -5);
  EXPECT_EQ(curve.Top, 0);
  EXPECT_EQ(curve.Right, 100);
  // At the middle of the curve the two control points at y 100 weigh 3/8 each, so the peak is 3/8
  // x 100 + 3/8 x 100 = 75. The tolerance allows for flattening into straight pieces.
  EXPECT_NEAR(curve.Bottom, 75, 0.5);  // the flattened arc's top, not its control points

  TPdfClipPath rect;
  rect.ClipPathType = cptRect;
  rect.ClipRect = {200, 200, 210, 220};
  TPdfClipPath outline;
  outline.ClipPathType = cptTextOutline;
  // Two contours, the second of a single point. The bounds cover the points of both: -1 and 8 come
  // from the second, 2 and 3 from the first.
  outline.ClipTextOutline = {{{1, 2}, {3, 4}}, {{-1, 8}}};
  EXPECT_EQ(outline.DimRect(), (TPdfRect{-1, 2, 3, 8}));
  auto word = TextElement(0, {50, 60, 10, 5}, {50, 65});
  TPdfClipPath text;
  text.ClipPathType = cptText;
  // The clip path only points to the word, so word must outlive this path and the copy placed in
  // the command's list.
  text.ClipText = word.get();
  EXPECT_EQ(text.DimRect(), (TPdfRect{50, 60, 60, 65}));
  EXPECT_EQ(TPdfClipPath().DimRect(), TPdfRect{});

  TPdfClipPathCmd command;
  // The joined bounds mix the entries: the left edge of -5 comes from the path, the right edge of
  // 210 and the bottom of 220 from the rectangle.
  command.ClipList = {path, rect, text};
  const TPdfRect all = command.DimRect();
  EXPECT_EQ(all.Left, -5);
  EXPECT_EQ(all.Right, 210);
  EXPECT_EQ(all.Bottom, 220);
}

}  // namespace
