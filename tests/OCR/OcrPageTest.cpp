// Recognition of whole pages: pictures of a sentence drawn at 300 and 150 dpi, joined with OCR, are found
// word for word, each word's invisible text lies over its picture, the layer changes nothing that is
// seen, a skewed scan gives the same words, and a cancel stops the recognition within one poll.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string_view>

#include "Common/Stream.h"
#include "Common/TextFormat.h"
#include "Export/OCR/ImageOcrPage.h"
#include "Export/OCR/ImageOcrPrepare.h"
#include "Libraries/Codec/PngCodec.h"
#include "Libraries/Codec/RasterFormatError.h"
#include "Libraries/PDF/Engine/DocumentList.h"
#include "Libraries/Tesseract/TesseractOcrIntf.h"
#include "OCR/OcrTestSupport.h"
#include "support/PngBytes.h"
#include "support/TestSupport.h"

namespace {

using namespace ocr_test;

constexpr const char* kSentence = "Quick brown foxes jump over seven lazy dogs";
constexpr int32_t kGerman = 7;

#define KV_REQUIRE_OCR()                                                                                   \
  do {                                                                                                     \
    if (!EnglishInstalled()) KV_SKIP_MISSING() << "English OCR data (tesseract-ocr-eng) is not installed"; \
    KV_REQUIRE_PROGRAMS("convert", "pdftotext");                                                           \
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

// Joins the pictures into out, with the OCR adapter as the engine's OCR handler when ocr is set, on
// threads pictures at a time (0: one per processor).
void Join(const std::vector<std::filesystem::path>& pictures, const std::filesystem::path& out, bool ocr,
          int32_t language = kEnglish, unsigned threads = 1) {
  TDocumentList list;
  for (const auto& picture : pictures)
    list.Add(picture.string());
  TSandrel engine;
  engine.SetImageOCR(ocr);
  engine.SetImageThreads(threads);
  engine.OnImageOcr = [language](TObject*, TBitmap32& image, float width, float height,
                                 TOcrResolution resolution, std::vector<TMergerOcrChar>& words) {
    TImageOcrPageOptions options;
    options.Language = language;
    options.DpiX = resolution.X;
    options.DpiY = resolution.Y;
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

// The sentence in JPEG files is found as in its PNG, word for word where it was drawn: printed in black
// ink on a gray tint in CMYK (passed through), arithmetic-coded or stored mirrored (decoded: their black
// ink came out at 183 over the tint at 211, and no word was found), and stored turned under an Exif
// orientation (passed through, turned by the page, the words turned with it).
TEST(OcrJoinTest, CmykAndTurnedJpegsAreReadAsThePng) {
  KV_REQUIRE_OCR();
  for (const char* tool : {"jpegtran", "exiftool"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  TScratchDir dir;
  const auto drawn = RenderSentence(dir / "300.png", kSentence, 300, 14);
  auto made = [&](const std::string& name) { return (dir / name).string(); };
  auto run = [](const std::vector<std::string>& argv) { ASSERT_EQ(RunProgram(argv), 0) << argv.front(); };
  run({"convert", made("300.png"), "+level", "0%,40%", "-colorspace", "CMYK", "-quality", "92",
       made("cmyk.jpg")});
  run({"jpegtran", "-arithmetic", "-copy", "all", "-outfile", made("arithmetic.jpg"), made("cmyk.jpg")});
  // Its edge blocks trimmed, so that the flip is exact; the margin they held was white.
  run({"jpegtran", "-flip", "horizontal", "-trim", "-copy", "all", "-outfile", made("mirrored.jpg"),
       made("cmyk.jpg")});
  run({"exiftool", "-q", "-overwrite_original", "-Orientation=2", "-n", made("mirrored.jpg")});
  run({"convert", made("300.png"), "-rotate", "-90", "-quality", "92", made("turned.jpg")});
  run({"exiftool", "-q", "-overwrite_original", "-Orientation=6", "-n", made("turned.jpg")});
  const std::vector<std::string> names = {"cmyk.jpg", "arithmetic.jpg", "mirrored.jpg", "turned.jpg"};
  std::vector<std::filesystem::path> pictures;
  for (const std::string& name : names)
    pictures.push_back(dir / name);
  Join(pictures, dir / "ocr.pdf", true);
  for (size_t page = 1; page <= names.size(); ++page) {
    SCOPED_TRACE(names[page - 1]);
    const auto found = PdfToTextWords(dir / "ocr.pdf", int(page));
    ASSERT_EQ(Texts(found), Split(kSentence));
    for (size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE(found[i].Text);
      EXPECT_NEAR(found[i].XMin, drawn[i].X, 3.0);
      EXPECT_NEAR(found[i].YMax, drawn[i].Y, 5.0);
    }
  }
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
  // The noise is seeded so that every run reads the same picture.
  std::vector<std::string> argv = {"convert", "-seed",     "5",         "-size", "2400x900", "xc:white",
                                   "-font",   kDejaVuSans, "-pointsize", "42",   "-fill",    "black"};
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
    KV_SKIP_MISSING() << "German OCR data (tesseract-ocr-deu) is not installed";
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

// Runs this test program again for the cases of filter, with the environment's own settings and extra
// ones, its standard error into errors when given; the peak resident memory of that run in KiB, -1 when
// it did not pass.
long PeakKbOfRun(const std::string& filter, const std::vector<std::string>& extra,
                 const std::filesystem::path& errors = {}) {
  std::vector<std::string> environment(extra);
  // Not the sanitizer's settings the run is given, nor the shard of the cases this run is one of.
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view setting(*entry);
    if (!setting.starts_with("ASAN_OPTIONS=") && !setting.starts_with("GTEST_"))
      environment.emplace_back(setting);
  }
  std::vector<char*> envp, argv;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", only = "--gtest_filter=" + filter;
  argv = {self.data(), only.data(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errors.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

// The join of OcrMemoryTest, in a process of its own: the output file, then the pictures, each after a
// "|", in KV_OCR_MEMORY_JOIN.
TEST(OcrMemoryTest, JoinOfItsOwn) {
  const char* given = std::getenv("KV_OCR_MEMORY_JOIN");
  if (!given) GTEST_SKIP() << "the join of OcrMemoryTest.RecognitionStaysWithinItsMemory";
  std::vector<std::filesystem::path> files;
  std::string rest = given;
  for (size_t bar; (bar = rest.find('|')) != std::string::npos; rest = rest.substr(bar + 1))
    files.emplace_back(rest.substr(0, bar));
  files.emplace_back(rest);
  const std::filesystem::path out = files.front();
  files.erase(files.begin());
  Join(files, out, true, kEnglish, 0);
}

// A join with OCR, pictures recognised side by side, stays within its memory: a 300 dpi scan saved
// without a resolution is recognised at 300 dpi (it was taken for 72 dpi and enlarged four times: 1.37
// GB), three white strips of 65000 x 3 pixels are not enlarged to 300 dpi on a page grown to the
// smallest page side (5 GB), and a camera photo marked 72 dpi (a page of 55 x 41 inches) is recognised
// as it is (1.9 GB). Measured by the peak resident memory of the join's process, with the allocator of
// the sanitizers keeping little of what was freed; the words of the scan and the photo are found.
TEST(OcrMemoryTest, RecognitionStaysWithinItsMemory) {
  KV_REQUIRE_OCR();
  TScratchDir dir;
  std::vector<std::string> scan = {"convert", "-size",     "2480x3508",  "xc:white",
                                   "-font",   kDejaVuSans, "-pointsize", "40"};
  for (int line = 0; line < 12; ++line)
    scan.insert(scan.end(),
                {"-annotate", "+200+" + std::to_string(300 + line * 200), "Minutes of the meeting"});
  scan.insert(scan.end(), {"-depth", "8", "-colorspace", "Gray", "+set", "density",
                           "PNG:" + (dir / "scan.png").string()});
  ASSERT_EQ(RunProgram(scan), 0);
  ASSERT_EQ(ReadFileText(dir / "scan.png").find("pHYs"), std::string::npos);
  ASSERT_EQ(RunProgram({"convert",
                        "-size",
                        "1000x750",
                        "xc:white",
                        "-resize",
                        "4000x3000!",
                        "-font",
                        kDejaVuSans,
                        "-pointsize",
                        "90",
                        "-annotate",
                        "+300+700",
                        "Figures of the quarter",
                        "-units",
                        "PixelsPerInch",
                        "-density",
                        "72",
                        "-quality",
                        "90",
                        (dir / "photo.jpg").string()}),
            0);
  TBitmap32 strip(65000, 3);
  strip.Clear(clWhite32);
  std::string join = (dir / "out.pdf").string() + "|" + (dir / "scan.png").string();
  for (int i = 0; i < 3; ++i) {
    const auto file = dir / ("strip" + std::to_string(i) + ".png");
    TMemoryStream png;
    WritePng(png, strip, 0, 0, 0);
    WriteBytes(file, std::string(png.Bytes().begin(), png.Bytes().end()));
    join += "|" + file.string();
  }
  join += "|" + (dir / "photo.jpg").string();
  const long peakKb = PeakKbOfRun("OcrMemoryTest.JoinOfItsOwn",
                                  {"KV_OCR_MEMORY_JOIN=" + join,
                                   "ASAN_OPTIONS=detect_stack_use_after_return=0:quarantine_size_mb=16:"
                                   "thread_local_quarantine_size_kb=256"});
  ASSERT_GT(peakKb, 0) << "the join failed";
  EXPECT_LT(peakKb, 900 * 1024);
  std::string text;
  ASSERT_EQ(RunProgram({"pdftotext", (dir / "out.pdf").string(), "-"}, &text), 0);
  EXPECT_NE(text.find("Minutes of the meeting"), std::string::npos) << text;
  EXPECT_NE(text.find("Figures of the quarter"), std::string::npos) << text;
}

// Rows of 8-bit gray of a text drawn by ImageMagick on a white strip of width x height pixels.
std::string TextStrip(int width, int height, int pointSize, const std::string& text) {
  std::string rows;
  EXPECT_EQ(RunProgram({"convert", "-size", std::to_string(width) + "x" + std::to_string(height), "xc:white",
                        "-font", kDejaVuSans, "-pointsize", std::to_string(pointSize), "-annotate",
                        "+40+" + std::to_string(height * 2 / 3), text, "-depth", "8", "gray:-"},
                       &rows),
            0);
  EXPECT_EQ(rows.size(), size_t(width) * size_t(height));
  return rows;
}

// A gray PNG of width x height pixels, white but for text strips (TextStrip) whose first rows are the
// keys of strips.
std::string PageWithStrips(uint32_t width, uint32_t height, const std::map<uint32_t, std::string>& strips) {
  return PngOfRows(width, height, 8, 0, "", [&](uint32_t y) {
    auto strip = strips.upper_bound(y);
    if (strip != strips.begin()) {
      --strip;
      const uint32_t row = y - strip->first;
      if (size_t(row + 1) * width <= strip->second.size())
        return strip->second.substr(size_t(row) * width, width);
    }
    return std::string(width, '\xFF');
  });
}

// Pictures larger than the engine reads at once are recognised in overlapping pieces, and nothing the
// engine remarks reaches the program's standard error. A receipt of 1200 x 40000 pixels (the engine
// reads no side above 32767: it gave no text, no warning and the engine's "Image too large") has the words
// of its top and its bottom, and each line once, also those around where its two pieces meet; a blank
// gray page of 10000 x 10000 pixels is recognised within some 1.1 GB (its black-and-white picture was
// made of copies of 32 bits a pixel: a blank page of 16000 x 16000 took 3.26 GB), with the engine's
// "Empty page!!" kept to itself. Measured by the peak resident memory of the join's process.
TEST(OcrMemoryTest, LargePicturesAreReadInPieces) {
  KV_REQUIRE_OCR();
  TScratchDir dir;
  // The pieces share rows 20459 to 20970; the line at 20500 lies whole in both, the one at 20800 across
  // the first one's end.
  std::map<uint32_t, std::string> strips = {{100, TextStrip(1200, 200, 48, "Receipt begins here")},
                                            {39500, TextStrip(1200, 200, 48, "Total amount due")}};
  for (const uint32_t y : {20500u, 20800u})
    strips[y] = TextStrip(1200, 200, 48, "Line " + std::to_string(y) + " paid");
  WriteBytes(dir / "receipt.png", PageWithStrips(1200, 40000, strips));
  WriteBytes(dir / "blank.png", PageWithStrips(10000, 10000, {}));
  const std::vector<std::string> asan = {
      "ASAN_OPTIONS=detect_stack_use_after_return=0:quarantine_size_mb=16:"
      "thread_local_quarantine_size_kb=256"};
  auto joined = [&](const char* picture) {
    std::vector<std::string> environment = asan;
    environment.push_back("KV_OCR_MEMORY_JOIN=" + (dir / (std::string(picture) + ".pdf")).string() + "|" +
                          (dir / (std::string(picture) + ".png")).string());
    const long peakKb = PeakKbOfRun("OcrMemoryTest.JoinOfItsOwn", environment, dir / "errors.txt");
    const std::string errors = ReadFileText(dir / "errors.txt");
    EXPECT_GT(peakKb, 0) << "the join failed: " << errors;
    for (const char* remark : {"Image too large", "Empty page", "Invalid resolution", "Estimated internal"})
      EXPECT_EQ(errors.find(remark), std::string::npos) << errors;
    return peakKb;
  };
  joined("receipt");
  std::string text;
  ASSERT_EQ(RunProgram({"pdftotext", (dir / "receipt.pdf").string(), "-"}, &text), 0);
  for (const char* line : {"Receipt begins here", "Total amount due", "Line 20500 paid", "Line 20800 paid"}) {
    size_t found = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      ++found;
    EXPECT_EQ(found, 1u) << line << "\n" << text;
  }
  const long blankKb = joined("blank");
  EXPECT_LT(blankKb, 1100 * 1024) << "the bitmap alone takes 400 MB";
}

// The pieces a prepared picture is read in: one for a picture the engine takes whole, else pieces of
// no side above the engine's 32767 pixels, about kMostRecognitionPixels each, starting at whole bytes
// across, overlapping their neighbours; the parts whose words they keep cover the picture, each pixel
// once, and lie inside their pieces at least a quarter of the overlap from a piece's inner edges.
TEST(OcrPiecesTest, PiecesCoverThePictureAndKeepEachPixelOnce) {
  struct TCase {
    int width, height;
    size_t pieces;
  };
  const std::vector<TCase> cases = {
      {2480, 3508, 1}, {4096, 6144, 1},    {1200, 40000, 2}, {40000, 300, 2},
      {7016, 9921, 4}, {16000, 16000, 11}, {65000, 3, 2},    {100, 32768, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::vector<TOcrPiece> pieces = OcrPiecesOf(c.width, c.height);
    EXPECT_EQ(pieces.size(), c.pieces);
    std::vector<int> keptRows(size_t(c.height), 0), keptColumns(size_t(c.width), 0);
    for (const TOcrPiece& p : pieces) {
      EXPECT_LE(p.Width, kMostEngineSide);
      EXPECT_LE(p.Height, kMostEngineSide);
      EXPECT_EQ(p.Left % 8, 0);
      EXPECT_LE(uint64_t(p.Width) * uint64_t(p.Height),
                std::max(kMostRecognitionPixels + uint64_t(kOcrPieceOverlap) * uint64_t(p.Width),
                         uint64_t(p.Width) * 4 * kOcrPieceOverlap));
      EXPECT_GE(p.KeepLeft, p.Left + (p.Left ? kOcrPieceOverlap / 4 : 0));
      EXPECT_LE(p.KeepRight, p.Left + p.Width - (p.Left + p.Width < c.width ? kOcrPieceOverlap / 4 : 0));
      EXPECT_GE(p.KeepTop, p.Top + (p.Top ? kOcrPieceOverlap / 4 : 0));
      EXPECT_LE(p.KeepBottom, p.Top + p.Height - (p.Top + p.Height < c.height ? kOcrPieceOverlap / 4 : 0));
      if (p.Left == 0)
        for (int y = p.KeepTop; y < p.KeepBottom; ++y)
          ++keptRows[size_t(y)];
      if (p.Top == 0)
        for (int x = p.KeepLeft; x < p.KeepRight; ++x)
          ++keptColumns[size_t(x)];
    }
    EXPECT_EQ(std::count(keptRows.begin(), keptRows.end(), 1), c.height);
    EXPECT_EQ(std::count(keptColumns.begin(), keptColumns.end(), 1), c.width);
  }
}

// The resolution a picture is recognised at and how far it is enlarged for that: its file's resolution
// where the file states one a device has and the picture is no larger than 48 inches at it, else 300
// dpi (a scan saved without one, a camera photo marked 72 dpi, a strip, an absurd resolution); enlarged
// to 300 dpi up to kMostRecognitionPixels, never shrunk. The memory announced for the recognition is
// that of the enlarged picture: a scan at 150 dpi needs what the same scan at 300 dpi needs and its
// enlarged copy, and no picture more than one of kMostRecognitionPixels.
TEST(OcrMemoryTest, ResolutionAndEnlargementFollowThePixels) {
  struct TCase {
    int width, height, dpiX, dpiY;
    bool stated;
    int ocrX, ocrY;
    double scale;  // 0: up to kMostRecognitionPixels
  };
  const std::vector<TCase> cases = {
      {2480, 3508, 300, 300, true, 300, 300, 1},
      {2480, 3508, 72, 72, false, 300, 300, 1},  // the format's default, not the file's
      {1240, 1754, 150, 150, true, 150, 150, 2},
      {800, 600, 200, 100, true, 200, 100, 3},
      {40, 30, 10, 10, true, 10, 10, 30},
      {4000, 3000, 100, 100, true, 100, 100, 0},  // 40 inches: three times would be 108 million pixels
      {3456, 2592, 72, 72, true, 72, 72, 0},      // 48 inches
      {3457, 2592, 72, 72, true, 300, 300, 1},
      {4000, 3000, 72, 72, true, 300, 300, 1},  // a camera's photo: 55 inches
      {65000, 3, 72, 72, true, 300, 300, 1},
      {65000, 3, 72, 72, false, 300, 300, 1},
      {400, 300, 32768, 32768, true, 300, 300, 1},
      {400, 300, 1, 1, true, 300, 300, 1},
      {400, 300, 300, 0, true, 300, 300, 1},
      {400, 300, 20000, 20000, true, 20000, 20000, 1},
  };
  TBitmap32ImageOcrPrepare prepare;
  ASSERT_EQ(prepare.UpsamplingDPI, kRecognitionDpi);
  const double most = double(kMostRecognitionPixels);
  // A picture of kMostRecognitionPixels at 300 dpi, not enlarged, and its enlarged copy.
  const uint64_t mostBytes =
      RecognitionWorkingBytes(4096, 6144, 300, 300, kRecognitionDpi) + 4 * kMostRecognitionPixels;
  ASSERT_EQ(uint64_t(4096) * 6144, kMostRecognitionPixels);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                 std::to_string(c.dpiX) + " x " + std::to_string(c.dpiY) + (c.stated ? "" : ", not stated"));
    const TOcrResolution resolution = OcrResolution(c.width, c.height, c.dpiX, c.dpiY, c.stated);
    EXPECT_EQ(resolution.X, c.ocrX);
    EXPECT_EQ(resolution.Y, c.ocrY);
    const double scale = prepare.ScaleFor(c.width, c.height, resolution.X, resolution.Y);
    const uint64_t bytes =
        RecognitionWorkingBytes(c.width, c.height, resolution.X, resolution.Y, kRecognitionDpi);
    if (c.scale == 0) {
      const double pixels = c.width * scale * c.height * scale;
      EXPECT_GT(scale, 1);
      EXPECT_LT(scale, double(kRecognitionDpi) / std::min(resolution.X, resolution.Y));
      EXPECT_LE(pixels, most);
      EXPECT_GT(pixels, most * 0.999);
      EXPECT_LE(bytes, mostBytes);
      EXPECT_GT(bytes, mostBytes * 0.999);
      continue;
    }
    EXPECT_DOUBLE_EQ(scale, c.scale);
    const int enlargedWidth = int(c.width * c.scale), enlargedHeight = int(c.height * c.scale);
    const uint64_t copy = c.scale > 1 ? 4 * uint64_t(enlargedWidth) * uint64_t(enlargedHeight) : 0;
    EXPECT_EQ(bytes, RecognitionWorkingBytes(enlargedWidth, enlargedHeight, kRecognitionDpi, kRecognitionDpi,
                                             kRecognitionDpi) +
                         copy);
  }
  // A picture larger than the cap is recognised as it is; no enlargement when it is switched off; the
  // raster pixel limit caps as well, where it is the lower.
  EXPECT_EQ(prepare.ScaleFor(8000, 8000, 100, 100), 1);
  EXPECT_EQ(prepare.ScaleFor(0, 3000, 100, 100), 1);
  EXPECT_EQ(prepare.ScaleFor(1240, 1754, 0, 150), 1);
  SetRasterPixelLimit(uint64_t(1) << 20);
  const double limited = prepare.ScaleFor(500, 500, 100, 100);
  SetRasterPixelLimit(0);
  EXPECT_NEAR(limited, std::sqrt(double(1 << 20) / (500.0 * 500.0)), 1e-9);
  prepare.UpsamplingDPI = 0;
  EXPECT_EQ(prepare.ScaleFor(1240, 1754, 150, 150), 1);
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
