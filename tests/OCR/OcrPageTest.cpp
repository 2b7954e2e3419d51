// Recognition of whole pages: pictures of a sentence drawn at 300 and 150 dpi, joined with OCR, are found
// word for word, each word's invisible text lies over its picture, the layer changes nothing that is
// seen, a skewed scan gives the same words, and a cancel stops the recognition within one poll.
#include <gtest/gtest.h>

#include <chrono>

#include "Common/TextFormat.h"
#include "Export/OCR/ImageOcrPage.h"
#include "Libraries/PDF/Engine/DocumentList.h"
#include "Libraries/Tesseract/TesseractOcrIntf.h"
#include "OCR/OcrTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace ocr_test;

constexpr const char* kSentence = "Quick brown foxes jump over seven lazy dogs";
constexpr int32_t kGerman = 7;

#define KV_REQUIRE_OCR()                                                                              \
  do {                                                                                                \
    if (!EnglishInstalled()) GTEST_SKIP() << "English OCR data (tesseract-ocr-eng) is not installed"; \
    if (!ProgramAvailable("convert") || !ProgramAvailable("pdftotext"))                               \
      GTEST_SKIP() << "ImageMagick and poppler-utils are needed";                                     \
  } while (false)

std::vector<TMergerOcrChar> Recognize(const TBitmap32& bitmap, float width, float height) {
  TImageOcrPageOptions options;
  options.Language = kEnglish;
  std::vector<TMergerOcrChar> words;
  EXPECT_TRUE(RecognizeImagePage(bitmap, width, height, options, words));
  return words;
}

std::vector<std::string> Texts(const std::vector<TFoundWord>& words) {
  std::vector<std::string> texts;
  for (const auto& w : words)
    texts.push_back(w.Text);
  return texts;
}

std::vector<std::string> Split(const std::string& sentence) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t end; (end = sentence.find(' ', start)) != std::string::npos; start = end + 1)
    words.push_back(sentence.substr(start, end - start));
  words.push_back(sentence.substr(start));
  return words;
}

// Joins the pictures into out, with the OCR adapter as the engine's OCR handler when ocr is set.
void Join(const std::vector<std::filesystem::path>& pictures, const std::filesystem::path& out, bool ocr,
          int32_t language = kEnglish) {
  TDocumentList list;
  for (const auto& picture : pictures)
    list.Add(picture.string());
  TSandrel engine;
  engine.SetImageOCR(ocr);
  engine.OnImageOcr = [language](TObject*, TBitmap32& image, float width, float height,
                                 std::vector<TMergerOcrChar>& words) {
    TImageOcrPageOptions options;
    options.Language = language;
    return RecognizeImagePage(image, width, height, options, words);
  };
  ASSERT_TRUE(engine.MergeFiles(list, out.string(), false));
}

TEST(OcrJoinTest, EveryWordIsFoundWhereItWasDrawn) {
  KV_REQUIRE_OCR();
  TScratchDir dir;
  const auto drawn = RenderSentence(dir / "300.png", kSentence, 300, 14);
  RenderSentence(dir / "150.png", kSentence, 150, 14);
  Join({dir / "300.png", dir / "150.png"}, dir / "ocr.pdf", true);
  for (const int page : {1, 2}) {
    SCOPED_TRACE("page " + std::to_string(page));
    const auto found = PdfToTextWords(dir / "ocr.pdf", page);
    ASSERT_EQ(Texts(found), Split(kSentence));
    for (size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE(found[i].Text);
      EXPECT_NEAR(found[i].XMin, drawn[i].X, 3.0);
      // The invisible word covers the printed one: selecting it highlights what is seen.
      const double width = InkWidth(drawn[i].Text, 14);
      EXPECT_GE(found[i].XMax - found[i].XMin, 0.95 * width);
      EXPECT_LE(found[i].XMax - found[i].XMin, 1.05 * width);
      // The baseline lies within the word's box, near its lower edge.
      EXPECT_LT(found[i].YMin, drawn[i].Y);
      EXPECT_NEAR(found[i].YMax, drawn[i].Y, 5.0);
    }
  }
  // The layer is invisible: the pages render the same with and without it.
  Join({dir / "300.png", dir / "150.png"}, dir / "plain.pdf", false);
  std::string withLayer, without;
  ASSERT_EQ(RunProgram({"pdftoppm", "-r", "36", "-gray", (dir / "ocr.pdf").string()}, &withLayer), 0);
  ASSERT_EQ(RunProgram({"pdftoppm", "-r", "36", "-gray", (dir / "plain.pdf").string()}, &without), 0);
  EXPECT_FALSE(withLayer.empty());
  EXPECT_TRUE(withLayer == without);
  EXPECT_TRUE(PdfToTextWords(dir / "plain.pdf", 1).empty());
}

// The lines of a page as pdftotext gives them, blanks collapsed.
std::vector<std::string> TextLines(const std::filesystem::path& pdf, bool layout) {
  std::string out;
  std::vector<std::string> argv = {"pdftotext", pdf.string(), "-"};
  if (layout) argv.insert(argv.begin() + 1, "-layout");
  EXPECT_EQ(RunProgram(argv, &out), 0);
  std::vector<std::string> lines;
  std::string line;
  for (const char c : out + "\n") {
    if (c == '\n' || c == '\f') {
      if (!TrimBlanks(line).empty()) lines.push_back(TrimBlanks(line));
      line.clear();
    } else if (c != ' ' || (!line.empty() && line.back() != ' ')) {
      line += c;
    }
  }
  return lines;
}

std::string AllLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  return text;
}

size_t LineHolding(const std::vector<std::string>& lines, const std::string& phrase) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(phrase) != std::string::npos) return i;
  return std::string::npos;
}

// A scan of two columns, turned by a degree and a half and noisy: a reader gives every printed line
// whole, the left column before the right one.
TEST(OcrReadingTest, TurnedTwoColumnPageReadsLineByLine) {
  KV_REQUIRE_OCR();
  const std::vector<std::string> left = {"Every morning the old baker", "opened his small shop early",
                                         "and sold fresh bread to all", "the people living nearby who",
                                         "came before going to work"};
  const std::vector<std::string> right = {"Later in the day he cleaned", "the ovens and counted coins",
                                          "while his daughter wrote the", "orders for the next week in",
                                          "a thick book with red covers"};
  TScratchDir dir;
  std::vector<std::string> argv = {"convert",   "-size",      "2400x900", "xc:white", "-font",
                                   kDejaVuSans, "-pointsize", "42",       "-fill",    "black"};
  for (size_t i = 0; i < left.size(); ++i) {
    const std::string y = std::to_string(150 + 130 * i);
    argv.insert(argv.end(), {"-annotate", "+100+" + y, left[i], "-annotate", "+1300+" + y, right[i]});
  }
  argv.insert(argv.end(), {"-background", "white", "-rotate", "1.5", "-gravity", "center", "-extent",
                           "2400x900", "-attenuate", "0.2", "+noise", "Gaussian", "-colorspace", "Gray",
                           "-units", "PixelsPerInch", "-density", "300", (dir / "columns.png").string()});
  ASSERT_EQ(RunProgram(argv), 0);
  Join({dir / "columns.png"}, dir / "columns.pdf", true);
  const auto lines = TextLines(dir / "columns.pdf", false);
  size_t previous = 0;
  for (const auto* column : {&left, &right})
    for (const std::string& phrase : *column) {
      SCOPED_TRACE(phrase);
      const size_t at = LineHolding(lines, phrase);
      ASSERT_NE(at, std::string::npos) << AllLines(lines);
      EXPECT_GE(at, previous);  // in reading order
      previous = at;
    }
  const auto layoutLines = TextLines(dir / "columns.pdf", true);
  for (const auto* column : {&left, &right})
    for (const std::string& phrase : *column)
      EXPECT_NE(LineHolding(layoutLines, phrase), std::string::npos) << phrase;
}

// German words with umlauts are found as a phrase in both of pdftotext's modes.
TEST(OcrReadingTest, GermanPhraseIsFound) {
  KV_REQUIRE_OCR();
  if (!IsOcrLanguageInstalled(kGerman))
    GTEST_SKIP() << "German OCR data (tesseract-ocr-deu) is not installed";
  TScratchDir dir;
  ASSERT_EQ(RunProgram({"convert",
                        "-size",
                        "2000x500",
                        "xc:white",
                        "-font",
                        kDejaVuSans,
                        "-pointsize",
                        "42",
                        "-fill",
                        "black",
                        "-annotate",
                        "+100+150",
                        "Die Firma Müller und Söhne liefert",
                        "-annotate",
                        "+100+260",
                        "schöne Möbel für große Häuser.",
                        "-units",
                        "PixelsPerInch",
                        "-density",
                        "300",
                        (dir / "german.png").string()}),
            0);
  Join({dir / "german.png"}, dir / "german.pdf", true, kGerman);
  for (const bool layout : {false, true}) {
    const auto lines = TextLines(dir / "german.pdf", layout);
    EXPECT_NE(LineHolding(lines, "Müller und Söhne"), std::string::npos) << AllLines(lines);
    EXPECT_NE(LineHolding(lines, "schöne Möbel für große Häuser"), std::string::npos);
  }
  // The binding's UNLV text (Latin-1 from the engine) comes as UTF-8.
  TOcr ocr;
  ocr.SetDataPath(GetTesseractDataPath(kGerman));
  ocr.SetLanguageCode("deu");
  ocr.SetActive(true);
  ocr.SetImage(LoadPng(dir / "german.png"));
  EXPECT_NE(ocr.UnlvText().find("Müller und Söhne"), std::string::npos) << ocr.UnlvText();
}

TEST(OcrSkewTest, SkewedScanGivesTheSameWords) {
  KV_REQUIRE_OCR();
  TScratchDir dir;
  RenderSentence(dir / "skewed.png", kSentence, 300, 14, 3.0);
  const TBitmap32 bitmap = LoadPng(dir / "skewed.png");
  const float width = float(int(72.0 / 300 * bitmap.Width() + 0.5));
  const float height = float(int(72.0 / 300 * bitmap.Height() + 0.5));
  const auto words = Recognize(bitmap, width, height);
  std::vector<std::string> texts;
  for (const auto& w : words)
    texts.push_back(w.Text);
  EXPECT_EQ(texts, Split(kSentence));
  // The words were turned back onto the page: each starts right of the one before and near its line.
  for (size_t i = 1; i < words.size(); ++i)
    EXPECT_GT(words[i].Position.X, words[i - 1].Position.X);
}

TEST(OcrCancelTest, CancelStopsWithinOnePoll) {
  KV_REQUIRE_OCR();
  TScratchDir dir;
  // Forty lines of text keep the engine busy for longer than one poll.
  std::vector<std::string> argv = {"convert", "-size",     "2400x3200",  "xc:white",
                                   "-font",   kDejaVuSans, "-pointsize", "40"};
  for (int line = 0; line < 40; ++line)
    argv.insert(argv.end(), {"-annotate", "+60+" + std::to_string(100 + line * 75),
                             "The quick brown fox jumps over the lazy dog again and again."});
  argv.insert(argv.end(), {"-units", "PixelsPerInch", "-density", "300", (dir / "long.png").string()});
  ASSERT_EQ(RunProgram(argv), 0);
  const TBitmap32 bitmap = LoadPng(dir / "long.png");
  TPdfTextList list;
  list.SetDefaultFontItem(OcrDefaultFontItem());
  TImageOcrTesseract3 ocr;
  ocr.SetTextList(&list);
  ocr.SetLanguage(kEnglish);
  // The run polls the engine once a poll interval; a cancel is passed on at one poll, and the next
  // wake-up returns without polling again, whatever the engine is doing then.
  bool cancelled = false;
  int pollsAfterCancel = 0;
  ocr.OnProgress = [&](TObject*, int, bool& abort) {
    if (cancelled) {
      ++pollsAfterCancel;
      return;
    }
    // The first poll at which the engine is recognising words asks it to stop.
    if (ocr.EngineProgress() > 0 && ocr.EngineProgress() < 100) {
      cancelled = true;
      abort = true;
    }
  };
  int waitingForCancel = 0;
  ocr.OnStatus = [&](TObject*, const std::string& text) {
    if (text == kOcrWaitingForCancel) ++waitingForCancel;
  };
  bool languageFailed = false;
  const double w = bitmap.Width() * 72.0 / 300, h = bitmap.Height() * 72.0 / 300;
  EXPECT_FALSE(ocr.Execute(bitmap, {0, 0, w, h}, languageFailed));
  ASSERT_TRUE(cancelled) << "the recognition ended before a poll saw it working";
  EXPECT_EQ(pollsAfterCancel, 0);
  EXPECT_EQ(waitingForCancel, 1);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(languageFailed);
}

// The binding reads its picture from a Windows bitmap file, 1-bit or colour; no other kind of file.
TEST(OcrBindingFileTest, PictureFromBitmapFile) {
  KV_REQUIRE_OCR();
  TScratchDir dir;
  RenderSentence(dir / "page.png", kSentence, 300, 14);
  ASSERT_EQ(RunProgram({"convert", (dir / "page.png").string(), "-type", "TrueColor",
                        "BMP3:" + (dir / "colour.bmp").string()}),
            0);
  ASSERT_EQ(RunProgram({"convert", (dir / "page.png").string(), "-monochrome",
                        "BMP3:" + (dir / "bilevel.bmp").string()}),
            0);
  const TBitmap32 source = LoadPng(dir / "page.png");
  TOcr ocr;
  ocr.SetActive(true);
  for (const char* name : {"colour.bmp", "bilevel.bmp"}) {
    SCOPED_TRACE(name);
    ocr.SetPictureFileName((dir / name).string());
    EXPECT_EQ(Split(TrimBlanks(ocr.Utf8Text())), Split(kSentence));
    EXPECT_NE(ocr.Handle(), nullptr);
    EXPECT_EQ(Split(TrimBlanks(ocr.UnlvText())), Split(kSentence));  // the same results, read again
    EXPECT_EQ(ocr.PictureWidth(), source.Width());
    EXPECT_EQ(ocr.PictureHeight(), source.Height());
  }
  ocr.SetPictureFileName((dir / "missing.bmp").string());
  EXPECT_EQ(ocr.Utf8Text(), "");
  ocr.SetPictureFileName((dir / "page.png").string());
  EXPECT_THROW(ocr.Utf8Text(), EAssertionFailed);
}

}  // namespace
