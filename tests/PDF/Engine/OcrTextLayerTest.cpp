// The invisible text layer: its exact content bytes, font-size changes, the WinAnsi conversion and
// escapes, and the font resource it adds to a page.
#include <gtest/gtest.h>

#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Engine/OcrTextLayer.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

namespace {

// A width left at 0 means the word has no measured width, so it is written without stretching or a
// following space.
TMergerOcrChar Word(float x, float y, float size, std::string text, float width = 0) {
  TMergerOcrChar w;
  w.Position.X = x;
  w.Position.Y = y;
  w.FontSize = size;
  w.Text = std::move(text);
  w.Width = width;
  return w;
}

std::string ContentOf(TPdfObjPageAttributes& page) {
  // The bytes are copied into a string, so a snapshot taken before a change to the page can still
  // be compared afterwards.
  const auto& bytes = page.Content()->Content().Bytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST(OcrTextLayerTest, TwoWordsGiveTheExactContent) {
  const std::string content =
      OcrTextLayerContent({Word(72, 700, 12, "first"), Word(110.5f, 700, 12, "second")}, "F1");
  // Only the first word is placed absolutely, by Tm; the second is moved relative to it, 110.5 -
  // 72 = 38.5. Its size is unchanged, so no second Tf follows.
  EXPECT_EQ(
      content,
      "q\nBT\n1 0 0 1 72 700 Tm\n0 0 0 rg\n3 Tr\n/F1 12 Tf\n(first) Tj\n38.5 0 Td\n(second) Tj\nET\nQ\n");
}

// Words with widths are stretched to them (in Helvetica "first" is 1.611 em wide, "second" 3.224 em and
// "line" 1.556 em),
// and a space follows each word whose line goes on, so that the line reads as one phrase.
TEST(OcrTextLayerTest, WordsWithWidthsAreStretchedAndSpaced) {
  const std::string content =
      OcrTextLayerContent({Word(72, 700, 12, "first", 38.664f), Word(120, 700, 12, "second", 50),
                           Word(72, 686, 10, "line", 12), Word(100, 686, 10, "end", 0)},
                          "F1");
  // The stretch is the width over the natural width, without the added space: 38.664 / (1.611 *
  // 12) = 200 %, 50 / (3.224 * 12) = 129.24 %, 12 / (1.556 * 10) = 77.12 %. Tz stays in force
  // until changed, so "end", which has no width, needs 100 Tz to undo the 77.12.
  EXPECT_EQ(content,
            "q\nBT\n1 0 0 1 72 700 Tm\n0 0 0 rg\n3 Tr\n/F1 12 Tf\n"
            "200 Tz\n(first ) Tj\n48 0 Td\n"
            "129.24 Tz\n(second) Tj\n-48 -14 Td\n/F1 10 Tf\n"
            "77.12 Tz\n(line ) Tj\n28 0 Td\n"
            "100 Tz\n(end) Tj\nET\nQ\n");
}

// The size in force, not the size the word asked for, is what the word is stretched from.
TEST(OcrTextLayerTest, StretchFollowsTheSizeInForce) {
  // At the 12 points in force, 1.556 * 12 = 18.672 is exactly the width given. Stretching from the
  // requested 12.4 would give about 96.8 % and write a Tz.
  const std::string content =
      OcrTextLayerContent({Word(0, 0, 12, "line", 18.672f), Word(20, 0, 12.4f, "line", 18.672f)}, "F1");
  EXPECT_EQ(content.find("12.4 Tf"), std::string::npos);
  EXPECT_EQ(content.find("Tz"), std::string::npos) << content;  // 100 % both times
}

TEST(OcrTextLayerTest, FontSizeChangesBelowHalfAPointWriteNoTf) {
  // Each step is 0.4, but the last word is 0.8 away from the 12 first set, and still gets no Tf of
  // its own.
  const std::string small =
      OcrTextLayerContent({Word(0, 0, 12, "a"), Word(10, 0, 12.4f, "b"), Word(20, 0, 12.8f, "c")}, "F1");
  EXPECT_EQ(small.find("12.4 Tf"), std::string::npos);
  EXPECT_EQ(small.find("12.8 Tf"), std::string::npos);
  const std::string big = OcrTextLayerContent({Word(0, 0, 12, "a"), Word(10, -14.25f, 13, "b")}, "F1");
  EXPECT_NE(big.find("10 -14.25 Td\n/F1 13 Tf\n(b) Tj"), std::string::npos) << big;
}

TEST(OcrTextLayerTest, NumbersAndTextConversions) {
  // The second argument caps the decimals and does not pad them: 612 stays whole, while 100.1234
  // loses its fourth decimal.
  EXPECT_EQ(FormatOcrNumber(612, 3), "612");
  EXPECT_EQ(FormatOcrNumber(10.50, 1), "10.5");
  EXPECT_EQ(FormatOcrNumber(100.1234, 3), "100.123");
  EXPECT_EQ(FormatOcrNumber(0, 3), "0");
  EXPECT_EQ(FormatOcrNumber(-0.000001, 3), "-0.00001");
  EXPECT_EQ(FormatOcrNumber(123456.789, 3), "123456.79");  // 8 significant digits first

  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // \xDF escape.
  EXPECT_EQ(UnicodeToWinAnsi("Straße"),
            "Stra\xDF"
            "e");
  EXPECT_EQ(UnicodeToWinAnsi("€ 5"), "\x80 5");
  // Letters without a WinAnsi code become one space per character, not per UTF-8 byte: three
  // letters in six bytes give three spaces.
  EXPECT_EQ(UnicodeToWinAnsi("Мир"), "   ");
  // Parentheses delimit a PDF string and the backslash escapes within it, so each must be written
  // with a backslash before it.
  const std::string escaped = OcrTextLayerContent({Word(1, 1, 10, "a(b)c\\d")}, "F1");
  EXPECT_NE(escaped.find("(a\\(b\\)c\\\\d) Tj"), std::string::npos) << escaped;
}

TEST(OcrTextLayerTest, PageGetsTheFontUnderTheFirstFreeName) {
  TPdfDocument document;
  document.NewDocument();
  TPdfObjPageAttributes* page = document.Pages().InsertPage(0);
  page->InitEmptyPage(200, 100);
  const std::string before = ContentOf(*page);

  // An empty word list must leave the page alone: the content stays the same, and the font count
  // checked below is still 0.
  AddOcrTextLayer(*page, {});
  EXPECT_EQ(ContentOf(*page), before);
  TPdfDictionary* resources = nullptr;
  if (!page->LookupDictionary("Resources", resources)) resources = page->AddDictionary("Resources");
  TPdfDictionary* fonts = nullptr;
  if (!resources->LookupDictionary("Font", fonts)) fonts = resources->AddDictionary("Font");
  EXPECT_EQ(fonts->Count(), 0);
  // An empty dictionary is enough to take the name F1, which forces the layer on to F2.
  fonts->Add("F1", std::make_unique<TPdfDictionary>());
  AddOcrTextLayer(*page, {Word(10, 20, 9, "Wort"), Word(40, 20, 14, "zwei")});
  TPdfDictionary* font = nullptr;
  // The pointer obtained before the call is used again, so the font must land in the page's
  // existing dictionary. The ASSERT stops the test before a null font is read.
  ASSERT_TRUE(fonts->LookupDictionary("F2", font));
  std::string value;
  ASSERT_TRUE(font->LookupName("BaseFont", value));
  EXPECT_EQ(value, "Helvetica");
  ASSERT_TRUE(font->LookupName("Encoding", value));
  EXPECT_EQ(value, "WinAnsiEncoding");
  const std::string content = ContentOf(*page);
  // The sizes differ by 5 points, so each word writes its own Tf, both under the new name.
  EXPECT_NE(content.find("/F2 9 Tf"), std::string::npos);
  EXPECT_NE(content.find("/F2 14 Tf"), std::string::npos);
  EXPECT_EQ(content.find("/F1 "), std::string::npos);
}

}  // namespace
