// The engine-neutral half of the OCR: where a bitmap's words land on the page, how the words of a line
// get one top, one font size and one baseline, the rotation the text elements carry, and what is
// reported about quality and failures. The engine is a stand-in that reports fixed words.
#include <gtest/gtest.h>

#include <functional>

#include "Export/OCR/CustomImageOcr.h"
#include "OCR/OcrTestSupport.h"

namespace {

class TScriptedOcr : public TCustomImageOcr {
 public:
  std::function<bool(TScriptedOcr&, bool& rotated)> Run;
  int Runs = 0;

  using TCustomImageOcr::AddTextInfo;
  using TCustomImageOcr::SetOCRConfidence;

 protected:
  bool DoExecute(const TBitmap32&, bool& rotated, bool&) override {
    ++Runs;
    return Run(*this, rotated);
  }
};

struct TModelRun {
  TPdfTextList List;
  TScriptedOcr Ocr;
  std::vector<std::string> Statuses, Errors;

  TModelRun() {
    List.SetDefaultFontItem(ocr_test::OcrDefaultFontItem());
    Ocr.SetTextList(&List);
    Ocr.OnStatus = [this](TObject*, const std::string& text) { Statuses.push_back(text); };
    Ocr.OnError = [this](TObject*, const std::string& text) { Errors.push_back(text); };
  }
  // A 200 x 100 pixel bitmap on a 100 x 50 point rectangle at (10, 20): half a point per pixel.
  bool Execute(int width = 200, int height = 100, double right = 110, double bottom = 70) {
    bool languageFailed = false;
    return Ocr.Execute(TBitmap32(width, height), {10, 20, right, bottom}, languageFailed);
  }
  const TPdfText& Text(int32_t i) const { return dynamic_cast<const TPdfText&>(*List.Item(i)); }
};

TEST(OcrResultModelTest, BitmapsTooSmallOnThePageAreNotRecognised) {
  TModelRun run;
  run.Ocr.Run = [](TScriptedOcr& ocr, bool&) {
    ocr.AddTextInfo("Wort", {0, 0, 20, 10}, {}, 0, "Arial");
    return true;
  };
  bool languageFailed = false;
  EXPECT_TRUE(run.Ocr.Execute(TBitmap32(40, 40), {0, 0, 30, 30}, languageFailed));
  EXPECT_DOUBLE_EQ(run.Ocr.RatioX(), 0.75);
  EXPECT_EQ(run.List.Count(), 1);
  EXPECT_FALSE(run.Ocr.Execute(TBitmap32(40, 40), {0, 0, 9, 30}, languageFailed));
  EXPECT_FALSE(run.Ocr.Execute(TBitmap32(), {0, 0, 90, 30}, languageFailed));
  EXPECT_EQ(run.Ocr.Runs, 1);
}

// Words the engine gives without lines are grouped by their boxes; a group shares its mean top and
// height, one font size (its median word height) and so one baseline.
TEST(OcrResultModelTest, WordsWithoutLinesAreAlignedByTheirBoxes) {
  TModelRun run;
  run.Ocr.Run = [](TScriptedOcr& ocr, bool&) {
    ocr.AddTextInfo("eins", {0, 20, 40, 40}, {}, 0, "Arial");     // top 20, bottom 40
    ocr.AddTextInfo("zwei", {50, 24, 90, 42}, {}, 0, "Arial");    // 2 points lower at the top
    ocr.AddTextInfo("drei", {100, 36, 140, 56}, {}, 0, "Arial");  // 8 points lower: a line of its own
    return true;
  };
  ASSERT_TRUE(run.Execute());
  ASSERT_EQ(run.List.Count(), 3);
  const TPdfText &one = run.Text(0), &two = run.Text(1), &three = run.Text(2);
  EXPECT_DOUBLE_EQ(one.Bounds().Top, two.Bounds().Top);
  EXPECT_DOUBLE_EQ(one.Bounds().Height, two.Bounds().Height);
  EXPECT_DOUBLE_EQ(one.Bounds().Top, 20 + (10 + 12) / 2.0);
  EXPECT_DOUBLE_EQ(one.FontSize(), two.FontSize());
  EXPECT_DOUBLE_EQ(one.BaseLine().Y, two.BaseLine().Y);
  EXPECT_NE(three.BaseLine().Y, one.BaseLine().Y);
  EXPECT_DOUBLE_EQ(three.FontSize(), 10);   // 20 pixels high
  EXPECT_DOUBLE_EQ(three.RealWidth(), 20);  // the box's width
}

// Words of the engine's lines take the line's size and the baseline the engine measured, whatever
// their own ink; without the line's size, its median word height.
TEST(OcrResultModelTest, EngineLinesGiveOneSizeAndOneBaseline) {
  TModelRun run;
  run.Ocr.Run = [](TScriptedOcr& ocr, bool&) {
    const auto base = [](double x, double y, double length, int32_t line, double size) {
      return TOcrWordBaseline{.X = x, .Y = y, .Length = length, .Line = line, .LineFontSize = size};
    };
    // "Müller" is taller than "und", which has neither ascenders nor descenders.
    ocr.AddTextInfo("Müller", {0, 10, 60, 40}, {}, 0, "Arial", base(0, 40, 60, 0, 36));
    ocr.AddTextInfo("und", {70, 22, 100, 40}, {}, 0, "Arial", base(70, 40, 30, 0, 36));
    ocr.AddTextInfo("Söhne", {110, 8, 170, 40}, {}, 0, "Arial", base(110, 40, 60, 0, 36));
    // A line without a size: the median of 10, 14 and 30 pixels.
    for (const double x : {0.0, 50.0, 100.0})
      ocr.AddTextInfo("x",
                      {x, 60, x + 30,
                       60.0 + (x == 0    ? 10
                               : x == 50 ? 14
                                         : 30)},
                      {}, 0, "Arial", base(x, 80, 30, 1, 0));
    return true;
  };
  ASSERT_TRUE(run.Execute());
  ASSERT_EQ(run.List.Count(), 6);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(run.Text(i).FontSize(), 18);
    EXPECT_DOUBLE_EQ(run.Text(i).BaseLine().Y, 20 + 40 * 0.5);
    EXPECT_DOUBLE_EQ(run.Text(i).Bounds().Top, run.Text(0).Bounds().Top);
  }
  EXPECT_DOUBLE_EQ(run.Text(1).BaseLine().X, 10 + 70 * 0.5);
  EXPECT_DOUBLE_EQ(run.Text(1).RealWidth(), 15);
  for (int32_t i = 3; i < 6; ++i)
    EXPECT_DOUBLE_EQ(run.Text(i).FontSize(), 7);
}

TEST(OcrResultModelTest, TextElementsCarryTheTurnOfThePicture) {
  const struct {
    int32_t sideRotation;
    bool rotatedImages;
    double rotation;
  } cases[] = {{0, false, 0}, {3, false, 357}, {2, true, 358}, {0, true, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sideRotation);
    TModelRun run;
    run.Ocr.Run = [&](TScriptedOcr& ocr, bool& rotated) {
      ocr.SetSideRotation(c.sideRotation);
      rotated = c.rotatedImages;
      ocr.AddTextInfo("a", {0, 0, 10, 10}, {}, 0, "Arial");
      return true;
    };
    ASSERT_TRUE(run.Execute());
    EXPECT_EQ(run.Text(0).TransformParams().Rotation, c.rotation);
  }
}

TEST(OcrResultModelTest, QualityErrorsAndUnknownFonts) {
  TModelRun good;
  good.Ocr.Run = [](TScriptedOcr& ocr, bool&) {
    ocr.SetOCRConfidence(87);
    ocr.AddTextInfo("a", {0, 0, 10, 10}, {}, 0, "Arial");
    return true;
  };
  ASSERT_TRUE(good.Execute());
  // The quality the engine gave is what the status line says.
  ASSERT_FALSE(good.Statuses.empty());
  EXPECT_EQ(good.Statuses.back(), "OCR-Erkennungsqualität: 87 Prozent");

  TModelRun failing;
  failing.Ocr.Run = [](TScriptedOcr&, bool&) -> bool { throw Exception("kaputt"); };
  EXPECT_FALSE(failing.Execute());
  EXPECT_EQ(failing.Errors,
            (std::vector<std::string>{"Fehler beim Ausführen der OCR-Texterkennung: 'kaputt'"}));
  EXPECT_TRUE(failing.Statuses.empty());  // no quality without a result

  TModelRun verdana;
  verdana.Ocr.Run = [](TScriptedOcr& ocr, bool&) {
    ocr.AddTextInfo("a", {0, 0, 10, 10}, {}, 0, "Verdana");
    return true;
  };
  EXPECT_THROW(verdana.Execute(), EAssertionFailed);
}

}  // namespace
