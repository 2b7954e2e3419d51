// The content-stream parser: operators and operands as the callers read them, inline images, and the
// damage it steps over without losing the rest of the stream.
#include <gtest/gtest.h>

#include <string>

#include "Libraries/PDF/Content/PostScriptParser.h"

namespace {

TPSObjectList& Parse(TPostScriptParser& parser, const std::string& text) {
  parser.LoadFromBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return parser.ObjectList();
}

TEST(PostScriptParser, OperatorsAndOperandsInContentOrder) {
  TPostScriptParser parser(nullptr, nullptr);
  const TPSObjectList& list =
      Parse(parser,
            "q /GS1 gs /Perceptual ri /CS0 CS /DeviceRGB cs 10.5 -20 m 30 40 l S\n"
            "BT /F#31 12.5 Tf (a\\(b\\)) Tj [(x) -5 (y)] TJ ET /Im0 Do Q % comment Do\n");
  EXPECT_FALSE(list.HasError());
  std::vector<TPostScriptCommand> types;
  for (const auto& item : list.List())
    types.push_back(item->PostScriptType());
  EXPECT_EQ(types, (std::vector<TPostScriptCommand>{
                       psSaveState, psGraphicState, psRenderingIntent, psColorSpaceStroking,
                       psColorSpaceNonStroking, psMoveTo, psLineTo, psStroke, psBeginText, psFontName,
                       psShowText, psShowTextArray, psEndText, psInvokeXObject, psRestoreState}));
  EXPECT_EQ(list.Items(1).OperandAsText(0), "/GS1");
  EXPECT_EQ(list.Items(2).OperandName(0), "Perceptual");
  EXPECT_EQ(list.Items(3).OperandName(0), "CS0");
  EXPECT_EQ(list.Items(5).X(), 10.5);
  EXPECT_EQ(list.Items(5).Y(), -20);
  EXPECT_EQ(list.Items(6).X(), 30);
  const auto& font = static_cast<const TPSTextSetFont&>(list.Items(9));
  EXPECT_EQ(font.FontName(), "F1");
  EXPECT_EQ(font.FontSize(), 12.5);
  EXPECT_EQ(list.Items(10).Operand(0)->ObjectType(), otString);
  EXPECT_EQ(static_cast<TPdfString*>(list.Items(10).Operand(0))->TextAsByteString(), "a(b)");
  EXPECT_EQ(list.Items(11).Operand(0)->ObjectType(), otArray);
  EXPECT_EQ(list.Items(13).OperandName(0), "Im0");
}

TEST(PostScriptParser, InlineImages) {
  TPostScriptParser parser(nullptr, nullptr);
  // The second image's data hold "EI" inside; its /L says where they end.
  const TPSObjectList& list = Parse(parser,
                                    "BI /W 2 /H 1 /CS /RGB /BPC 8 /F [/AHx /LZW] ID 0a0b EI Q\n"
                                    "BI /W 1 /H 1 /CS [/I /RGB 1 <00>] /L 6 ID x EI y EI q\n"
                                    "BI /CS /CMYK /Filter /LZWDecode ID \x01\x02 EI");
  EXPECT_FALSE(list.HasError());
  ASSERT_EQ(list.Count(), 5);
  const auto& first = static_cast<const TPSInLineImage&>(list.Items(0));
  EXPECT_EQ(first.PostScriptType(), psImageData);
  EXPECT_TRUE(first.HasLzwFilter());
  EXPECT_EQ(first.ColorSpaceName(), "DeviceRGB");
  EXPECT_EQ(std::string(first.Data().begin(), first.Data().end()), "0a0b");
  EXPECT_EQ(list.Items(1).PostScriptType(), psRestoreState);
  const auto& second = static_cast<const TPSInLineImage&>(list.Items(2));
  EXPECT_FALSE(second.HasLzwFilter());
  EXPECT_EQ(second.ColorSpaceName(), "Indexed");
  EXPECT_EQ(std::string(second.Data().begin(), second.Data().end()), "x EI y");
  EXPECT_EQ(list.Items(3).PostScriptType(), psSaveState);
  const auto& third = static_cast<const TPSInLineImage&>(list.Items(4));
  EXPECT_TRUE(third.HasLzwFilter());
  EXPECT_EQ(third.ColorSpaceName(), "DeviceCMYK");
}

TEST(PostScriptParser, DamageIsSteppedOver) {
  struct TCase {
    const char* Text;
    bool Error;
    int32_t Count;
  };
  const TCase cases[] = {
      {"1 0 0 RG 5 w", false, 2},
      {"1 0 RG 5 w", true, 2},                // too few operands
      {"foo 5 w", true, 2},                   // unknown operator
      {"BX foo EX 5 w", false, 4},            // allowed in a compatibility section
      {"(open 5 w", true, 0},                 // the string runs to the end
      {"] 5 w", true, 1},                     // a stray closing bracket
      {"<00 5 w", true, 0},                   // a hex string without end swallows the rest
      {"[1 2 Tj 5 w", true, 2},               // operator inside an open array
      {"BI /W 1 ID nodata", true, 1},         // inline image without EI
      {"1 2 3", true, 0},                     // operands without operator
      {"/N << /A 1 /B >> BDC EMC", true, 2},  // key without value
  };
  for (const TCase& test : cases) {
    TPostScriptParser parser(nullptr, nullptr);
    const TPSObjectList& list = Parse(parser, test.Text);
    EXPECT_EQ(list.HasError(), test.Error) << test.Text;
    EXPECT_EQ(list.Count(), test.Count) << test.Text;
  }
}

TEST(PostScriptParser, DeepNestingStopsCleanly) {
  TPostScriptParser parser(nullptr, nullptr);
  const TPSObjectList& list = Parse(parser, "q " + std::string(200000, '[') + " Q");
  EXPECT_TRUE(list.HasError());
  ASSERT_GE(list.Count(), 1);
  EXPECT_EQ(list.Items(0).PostScriptType(), psSaveState);
}

TEST(PostScriptParser, DefaultAppearanceFontNames) {
  EXPECT_EQ(ContentDefaultAppearanceFontNames("/Helv 0 Tf 0 g /ZaDb 12 Tf"),
            (std::vector<std::string>{"Helv", "ZaDb"}));
  EXPECT_TRUE(ContentDefaultAppearanceFontNames("0 g").empty());
  RegisterContentParser();
  EXPECT_EQ(DefaultAppearanceFontNames("/F#31 9 Tf"), (std::vector<std::string>{"F1"}));
  SetDefaultAppearanceParser(nullptr);
}

}  // namespace
