// The content parser and writer: tokens, operand taking, number reading and writing, text and
// marked-content operators, inline images, comments, progress.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Libraries/PDF/Content/PostScriptParser.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

namespace {

std::span<const uint8_t> Span(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct TParsed {
  std::unique_ptr<TPostScriptParser> Parser = std::make_unique<TPostScriptParser>(nullptr, nullptr);
  TPSObjectList& List() { return Parser->ObjectList(); }
  std::string Written() { return Parser->SaveToString(); }
};

TParsed Parse(std::string_view text) {
  TParsed parsed;
  parsed.Parser->LoadFromBytes(Span(text));
  return parsed;
}

// The written form of one operator parsed alone.
std::string RoundTrip(std::string_view text) {
  TParsed parsed = Parse(text);
  std::string out = parsed.Written();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(PostScriptParser, PageOperatorsWriteOnePerLine) {
  TParsed parsed = Parse("q 1 0 0 1 72 720 cm BT /F1 12 Tf (Hi) Tj ET Q");
  ASSERT_EQ(parsed.List().Count(), 7);
  EXPECT_FALSE(parsed.List().HasError());
  EXPECT_EQ(parsed.Written(), "q\n1 0 0 1 72 720 cm\nBT\n/F1 12 Tf\n(Hi)Tj\nET\nQ\n");
  parsed.Parser->DebugOutput = true;
  EXPECT_EQ(parsed.Written().substr(0, 3), "q\r\n");
  const auto& font = static_cast<const TPSTextSetFont&>(parsed.List().Items(3));
  EXPECT_EQ(font.FontName(), "/F1");
  EXPECT_EQ(font.FontSize(), 12);
}

TEST(PostScriptParser, OperatorsRoundTrip) {
  const std::pair<const char*, const char*> cases[] = {
      {"5 w", "5 w"},
      {"0.333333 w", "0.333333 w"},
      {"1.23456789 0 m", "1.23456789 0 m"},
      {"0 0.740338 0.543555 0 0 0 cm", "0 0.740338 0.543555 0 0 0 cm"},
      {"1.1999 w", "1.1999 w"},
      {"3e9 0 m", "2147483647 0 m"},
      {"-2147483646.5 0 l", "-2147483647 0 l"},
      {"123456789 0 m", "123456789 0 m"},
      {"1e-40 0 m", "0 0 m"},
      {"-0 -0.0 m", "0 0 m"},
      {"1234.56789 0 m", "1234.56789 0 m"},
      {"0.000001 0 m", "0.000001 0 m"},
      {"--5 w", "-5 w"},
      {"abc w", "0 w"},
      {"1e39 w", "2147483647 w"},
      {"1.0 J", "0 J"},
      {"1.0 j", "1 j"},
      {"300 J", "44 J"},
      {"[3 2] 0 d", "[3 2]0 d"},
      {"[] 0 d", "[]0 d"},
      {"0.2 0.4 0.6 /P1 scn", "0.2 0.4 0.6 /P1 scn"},
      {"0.5/P0 scn", "0.5 /P0 scn"},
      {"/Im#201 Do", "/Im#201 Do"},
      {"/Sh1 sh", "/Sh1 sh"},
      {"/GS1 gs", "/GS1 gs"},
      {"/Perceptual ri", "/Perceptual ri"},
      {"/CS0 cs /CS1 CS", "/CS0 cs\n/CS1 CS"},
      {"1 0 0 1 0 0 Tm", "1 0 0 1 0 0 Tm"},
      {"0 0 612 792 re", "0 0 612 792 re"},
      {"1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y", "1 2 3 4 5 6 c\n1 2 3 4 v\n1 2 3 4 y"},
      {"0 0 0 1 k 1 0 0 RG 0.5 g", "0 0 0 1 k\n1 0 0 RG\n0.5 g"},
      {"500 0 d0 500 0 0 -10 480 700 d1", "500 0 d0\n500 0 0 -10 480 700 d1"},
      {"2 Tr 1.5 Tc 2 Tw 90 Tz 14 TL 3 Ts", "2 Tr\n1.5 Tc\n2 Tw\n90 Tz\n14 TL\n3 Ts"},
      {"(Hello) Tj", "(Hello)Tj"},
      {"<48656C6C6F> Tj", "(Hello)Tj"},
      {"<48656C6C6F\n> Tj", "(Hello)Tj"},
      {"<41 4> Tj", "(A@)Tj"},
      {"(a\\051b) Tj", "(a\\)b)Tj"},
      {"(\xE9\x01) '", "(\\351\\001)'"},
      {"1 2 (x) \"", "1 2 (x) \""},
      {"[(A)-120(B)30(D)] TJ", "[(A)-120(B)30(D)]TJ"},
      {"[-50(A)] TJ", "[-50(A)]TJ"},
      {"[1e-40(A)] TJ", "[(A)]TJ"},
      {"[(A) 10 20 (B)] TJ", "[(A)30(B)]TJ"},
      {"/Artifact BMC EMC", "/Artifact BMC\nEMC"},
      {"/Span <</MCID 0>> BDC", "/Span <</MCID 0\n>> BDC"},
      {"/Span <</A#20B 1>> BDC", "/Span <</A#20B 1\n>> BDC"},
      {"/Span <</Alt (a>b) /E (<<\\)> >>) >> BDC", "/Span <</Alt (a>b)\n/E (<<\\)> >>)\n>> BDC"},
      {"/Im#289 <</A 1>> BDC /#28#29 /P DP", "/Im#289 <</A 1\n>> BDC\n/#28#29 /P DP"},
      {"/OC /oc1 BDC", "/OC /oc1 BDC"},
      {"/Tag /Name DP", "/Tag /Name DP"},
      {"BT/F1 12 Tf ET", "BT\n/F1 12 Tf\nET"},
      {"q 1 0 0 1 0 0 BT ET Q", "q\nBT\nET\nQ"},
      {"% page 1\nq", "%page 1\nq"},
      {"q%c\nQ", "q\n%c\nQ"},
      {"% \nQ", "% \nQ"},
  };
  for (const auto& [input, written] : cases)
    EXPECT_EQ(RoundTrip(input), written) << input;
}

TEST(PostScriptParser, OperandsAsTaken) {
  TParsed parsed = Parse("/P0 <</MCID 2>> BDC /Im#4A Do 0.2 0.4 0.6 /P1 scn 1 m");
  const auto& marked = static_cast<const TPSMarkedContentPropBegin&>(parsed.List().Items(0));
  EXPECT_EQ(marked.TagName(), "P0");
  ASSERT_NE(marked.TagProperties(), nullptr);
  EXPECT_EQ(marked.TagProperties()->ObjectType(), otDictionary);
  EXPECT_EQ(static_cast<const TPSInvokeXObject&>(parsed.List().Items(1)).XObject(), "/ImJ");
  const auto& color = static_cast<const TPSSetICCBasedColor&>(parsed.List().Items(2));
  EXPECT_EQ(color.ArgumentCount(), 4);
  EXPECT_EQ(color.Arguments().Strings(3), "/P1");
  // "m" with a single operand takes nothing; the operand is left over.
  const auto& move = static_cast<const TPSMoveTo&>(parsed.List().Items(3));
  EXPECT_EQ(move.X, 0);
  EXPECT_TRUE(parsed.List().HasError());

  TParsed array = Parse("[(A)-120(B)] TJ");
  const auto& text = static_cast<const TPSTextExt&>(array.List().Items(0));
  ASSERT_EQ(text.Items().size(), 2u);
  EXPECT_EQ(text.Items()[1].Text, "B");
  EXPECT_EQ(text.Items()[1].GlyphOffset, -120);
}

// Arrays, dictionaries, "q" and "BT" nest up to the limit; one level more stops the parse there.
TEST(PostScriptParser, NestingStopsAtTheLimit) {
  auto repeat = [](std::string_view text, int32_t times) {
    std::string out;
    for (int32_t i = 0; i < times; ++i)
      out += text;
    return out;
  };
  const int32_t limit = kMaxContentNesting;
  TParsed balanced = Parse(repeat("q ", limit) + repeat("Q ", limit) + repeat("q Q ", 3 * limit));
  EXPECT_FALSE(balanced.List().HasError());
  EXPECT_EQ(balanced.List().Count(), 8 * limit);
  EXPECT_FALSE(Parse("/P <</A <</B [[1]]>>>> DP").List().HasError());

  const std::pair<std::string, int32_t> tooDeep[] = {
      {repeat("q ", limit + 1) + "0 0 m", limit},
      {repeat("BT ", limit + 1) + "ET", limit},
      {repeat("[", limit + 1) + "] TJ", 0},
      {"/P " + repeat("<<", limit + 1) + " DP 1 w", 0},
  };
  for (const auto& [text, count] : tooDeep) {
    TParsed parsed = Parse(text);
    EXPECT_TRUE(parsed.List().HasError()) << text.substr(0, 8);
    EXPECT_EQ(parsed.List().Count(), count) << text.substr(0, 8);
  }
}

// An operator with a very long run of operands takes them in one go (one insert at the front each
// took quadratic time: minutes for a few hundred thousand).
TEST(PostScriptParser, LongOperandRunsAreTakenInLinearTime) {
  constexpr int32_t kRun = 300000;
  std::string numbers;
  for (int32_t i = 0; i < kRun; ++i)
    numbers += "1 ";
  const std::string cases[] = {numbers + "scn", "[" + numbers + "] 0 d", "BI " + numbers + "ID x\nEI Q"};
  for (const std::string& text : cases) {
    TParsed parsed = Parse(text);
    ASSERT_GE(parsed.List().Count(), 1);
    EXPECT_FALSE(parsed.List().HasError()) << text.substr(text.size() - 8);
    const TPSObjectWrapper& first = parsed.List().Items(0);
    int32_t taken = 0;
    if (const auto* color = dynamic_cast<const TPSSetCIEBasedColor*>(&first))
      taken = color->Arguments().Count();
    if (const auto* dash = dynamic_cast<const TPSSetDash*>(&first)) taken = dash->Count();
    if (const auto* image = dynamic_cast<const TPSInLineImage*>(&first)) taken = image->CommandList().Count();
    EXPECT_EQ(taken, kRun) << text.substr(text.size() - 8);
  }
}

TEST(PostScriptParser, LeftoversAndBadOperandsAreReported) {
  EXPECT_TRUE(Parse("1 2").List().HasError());
  // Operands before a string operator are not swallowed into its text.
  EXPECT_TRUE(Parse("1 2 (x) Tj").List().HasError());
  EXPECT_TRUE(Parse("1 2 /P <<>> BDC").List().HasError());
  // An operand the operator leaves would move past the operators up to the one that takes it.
  EXPECT_TRUE(Parse("100 0 M 0 0 (x) \"").List().HasError());
  // Properties that cannot be read leave nothing to write back.
  EXPECT_TRUE(Parse("/P <</A (x>> BDC EMC").List().HasError());
  EXPECT_TRUE(Parse("(never closed Tj").List().HasError());
  // "ID" without "BI": the operands before it are no image dictionary.
  EXPECT_TRUE(Parse("EMM 0.5/ 1 ID \x80\nEI Q").List().HasError());
  EXPECT_TRUE(Parse("(a) SC").List().HasError());
  EXPECT_TRUE(Parse("Do").List().HasError());
  EXPECT_TRUE(Parse("1 2 re").List().HasError());
  EXPECT_TRUE(Parse("[(A)-d 0.5/P0 scn").List().HasError());
  // A tag or shading that is no name would be written back as a name and a string.
  EXPECT_TRUE(Parse("(a b) BMC").List().HasError());
  EXPECT_TRUE(Parse("(a b) MP").List().HasError());
  EXPECT_TRUE(Parse("(x) sh").List().HasError());
  EXPECT_TRUE(Parse("\x01 Do").List().HasError());
  EXPECT_TRUE(Parse(std::string("\0EMC Do", 7)).List().HasError());
  EXPECT_FALSE(Parse("/Artifact BMC /Sh1 sh EMC").List().HasError());
  // An operator inside an inline image's dictionary.
  EXPECT_TRUE(Parse("BI /W 1 0 w /H 1 ID x\nEI Q").List().HasError());
  EXPECT_FALSE(Parse("").List().HasError());

  TPostScriptParser parser(nullptr, nullptr);
  EXPECT_THROW(parser.LoadFromBytes(Span(std::string(70000, '1') + " w")), EPsOperandError);
  EXPECT_THROW(parser.LoadFromBytes(Span("q 1e400 w")), EPsOperandError);
  EXPECT_EQ(parser.ObjectList().Count(), 1);  // what came before the failing operator stays
  // The message quotes the operand that failed, whichever of the two it is.
  for (const auto& [text, quoted] : {std::pair{"1e999 0 m", "\"1e999\""},
                                     {"0 1e999 l", "\"1e999\""},
                                     {"5 1e999 m", "\"1e999\""},
                                     {"1e999 7 l", "\"1e999\""}}) {
    try {
      parser.LoadFromBytes(Span(text));
      ADD_FAILURE() << text << " did not raise";
    } catch (const EPsOperandError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(quoted)) << text;
    }
  }
  EXPECT_NO_THROW(parser.LoadFromBytes(Span("1e-999 w")));
  EXPECT_THROW(parser.SetProgress(nullptr), EAssertionFailed);
}

TEST(PostScriptParser, OperatorLookupUsesTheSortedTable) {
  EXPECT_EQ(FindOperator("BDC"), psMarkedContentPropsBegin);
  EXPECT_EQ(FindOperator("\""), psTextSpacing);
  EXPECT_EQ(FindOperator("scn"), psColorNonStrokingICC);
  EXPECT_EQ(FindOperator("EI"), psNone);
  EXPECT_EQ(FindOperator("-1"), psNone);
  EXPECT_EQ(FindOperator("/q"), psNone);
  EXPECT_EQ(FindOperator("Qq"), psNone);
}

TEST(PostScriptParser, Comments) {
  TParsed parsed = Parse("% note\n%\n% at the end");
  ASSERT_EQ(parsed.List().Count(), 1);
  std::string text;
  ASSERT_TRUE(IsCommentObject(parsed.List().Items(0), text));
  EXPECT_EQ(text, "note");
}

TEST(PostScriptParser, InlineImages) {
  std::string data(16, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(0x80 + i * 7);
  data[3] = 'E';
  data[4] = 'I';
  data[5] = 'x';  // "EI" inside the data, not followed by white space
  const std::string content = "BI /W 4 /H 4 /BPC 8 /CS /G ID " + data + "\nEI Q\n% after\n";
  TParsed parsed = Parse(content);
  ASSERT_EQ(parsed.List().Count(), 3);
  const auto& image = static_cast<const TPSInLineImage&>(parsed.List().Items(0));
  EXPECT_EQ(image.ImageData(), data + "\n");
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.BitsPerComponent(), 8);
  EXPECT_EQ(image.ColorSpaceName(), "DeviceGray");
  EXPECT_EQ(parsed.List().Items(1).PostScriptType(), psGraphicStateRestore);
  EXPECT_EQ(parsed.List().Items(2).PostScriptType(), psMarkedContentPointProps);
  EXPECT_FALSE(parsed.List().HasError());
  EXPECT_EQ(parsed.Written(), "BI\n/W 4 /H 4 /BPC 8 /CS /G ID " + data + "\nEI \nQ\n%after\n");

  // The written image parses back to the same bytes.
  TParsed again = Parse(parsed.Written());
  EXPECT_EQ(static_cast<const TPSInLineImage&>(again.List().Items(0)).ImageData(), data + "\n");

  TParsed empty = Parse("BI /W 1 /H 1 ID EI Q");
  EXPECT_EQ(static_cast<const TPSInLineImage&>(empty.List().Items(0)).ImageData(), "");
  EXPECT_EQ(empty.List().Count(), 2);

  // "EI" as the very last bytes is not accepted; the image takes the rest and the parse says so.
  TParsed open = Parse("BI /W 1 ID abcEI");
  EXPECT_EQ(static_cast<const TPSInLineImage&>(open.List().Items(0)).ImageData(), "abcEI");
  EXPECT_TRUE(open.List().HasError());

  TParsed ascii85 = Parse("BI /W 1 /F /A85 ID\n  ab~>\nEI Q");
  EXPECT_EQ(static_cast<const TPSInLineImage&>(ascii85.List().Items(0)).ImageData(), "ab~>");
  EXPECT_EQ(ascii85.List().Count(), 2);
}

TEST(PostScriptParser, InlineImageDictionary) {
  struct TCase {
    const char* Dictionary;
    const char* ColorSpace;
    TStreamFilters Filters;
  };
  const TCase cases[] = {
      {"/CS /RGB /F [/AHx /DCT]", "DeviceRGB", TStreamFilters{sfASCIIHex, sfDCT}},
      {"/CS /CS0 /F /AHx", "CS0", TStreamFilters{sfASCIIHex}},
      {"/CS [/I /RGB 1 <00FF>] /f /AHx", "Indexed", TStreamFilters{sfASCIIHex}},
      {"/BPC 1 /F /ahx", "DeviceGray", TStreamFilters{}},
      {"/BPC 8", "", TStreamFilters{}},
  };
  for (const TCase& test : cases) {
    TParsed parsed = Parse(std::string("BI ") + test.Dictionary + " ID\nxyz\nEI\n");
    const auto& image = static_cast<const TPSInLineImage&>(parsed.List().Items(0));
    EXPECT_EQ(image.ColorSpaceName(), test.ColorSpace) << test.Dictionary;
    EXPECT_TRUE(image.Filters() == test.Filters) << test.Dictionary;
  }
  TParsed decode = Parse("BI /D [1 1] /IM true ID\nx\nEI\n");
  const auto& image = static_cast<const TPSInLineImage&>(decode.List().Items(0));
  EXPECT_EQ(image.DecodeArray(), (TDecodeArray{1, 1}));
  EXPECT_TRUE(image.IsImageMask());
}

TEST(PostScriptParser, ProgressEveryQuarterKilobyte) {
  struct TRecorder : TPdfProgressObject {
    std::vector<int32_t> Percents;
    std::vector<std::string> Texts;
    bool RaiseProgressDetailEvent(int32_t percent) override {
      Percents.push_back(percent);
      return true;
    }
    void RaiseStatusDetailEvent(const std::string& text) override { Texts.push_back(text); }
  };
  auto recorder = std::make_shared<TRecorder>();
  TPostScriptParser parser(nullptr, nullptr);
  parser.SetProgress(recorder);
  parser.LoadFromBytes(Span(std::string(999, ' ') + "q"));
  EXPECT_EQ(recorder->Percents, (std::vector<int32_t>{26, 51, 77, 0}));
  EXPECT_EQ(recorder->Texts, (std::vector<std::string>{"Postscript wird gelesen....", ""}));

  recorder->SetAbortFlag();
  parser.LoadFromBytes(Span(std::string(600, ' ') + "q Q"));
  EXPECT_EQ(parser.ObjectList().Count(), 0);
}

TEST(PostScriptParser, DefaultAppearanceFontNames) {
  EXPECT_EQ(ContentDefaultAppearanceFontNames("/Helv 0 Tf 0 g /ZaDb 12 Tf"),
            (std::vector<std::string>{"Helv", "ZaDb"}));
  EXPECT_TRUE(ContentDefaultAppearanceFontNames("").empty());
}

}  // namespace

namespace {

// Faulty content is an error (and kept as it stands); valid content whose rewrite could read otherwise
// is only kept as it stands; the rest may be rewritten.
TEST(PostScriptParser, ErrorsAndContentKeptAsWrittenAreApart) {
  struct TCase {
    std::string Text;
    bool Error;
    bool Keep;
  };
  const TCase cases[] = {
      {"q 1 0 0 1 72 720 cm BT /F1 12 Tf (Hi) Tj ET Q", false, false},
      // Operands "BT" discards: valid, but they decided how the words around them split ("1 q/x gs"
      // is one operand, "q/x gs" two operators).
      {"q 1 0 0 1 0 0 BT ET Q", false, true},
      {"1 q/x gs BT ET", false, true},
      // An operator word run into a name splits or not by the operands before it.
      {"1 0 0 1 72 cm/P0 scn", false, true},
      // Operands an operator leaves, which a later "BT" discards.
      {"1 2 (x) Tj BT ET", false, true},
      // The image's end is known by the ten bytes after "EI"; written back with single spaces, the
      // "A" of the name comes within ten and the end would not be found.
      {"q BI /W 1 /H 1 /BPC 8 /CS /G ID x\nEI\n    0 0 m /A1 gs Q", false, true},
      {"q BI /W 1 /H 1 /BPC 8 /CS /G ID x\nEI\n0 0 m 1 1 l S Q", false, false},
      {"1 2", true, true},
      {"1 2 re", true, true},
      {"(never closed Tj", true, true},
      {"BI /W 1 /H 1 /BPC 8 /CS /G ID x", true, true},
  };
  for (const TCase& test : cases) {
    TParsed parsed = Parse(test.Text);
    EXPECT_EQ(parsed.List().HasError(), test.Error) << test.Text;
    EXPECT_EQ(parsed.List().KeepOriginal(), test.Keep) << test.Text;
  }
  TParsed cleared = Parse("1 2");
  cleared.List().Clear();
  EXPECT_FALSE(cleared.List().HasError());
  EXPECT_FALSE(cleared.List().KeepOriginal());
}

}  // namespace
