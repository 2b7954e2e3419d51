// Joins whose pictures are decoded (and recognised) on several threads ahead of the join: the file
// must come out byte for byte as from a join that does one picture after the other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <utility>

#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/Codec/RasterFormats/Png.h"
#include "Libraries/Codec/RasterFormats/Registration.h"
#include "Libraries/PDF/Engine/ImagePagePipeline.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "tests/PDF/Engine/EngineTestSupport.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

std::string FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The bytes of a written file less what differs from one run to the next (dates and the file
// identifier, both of fixed length).
std::string StableBytes(const fs::path& file) {
  static const std::regex changing(R"((/CreationDate|/ModDate) ?\([^)]*\)|/ID ?\[[^\]]*\])");
  return std::regex_replace(FileBytes(file), changing, "");
}

struct TJoinResult {
  bool Done = false;
  std::vector<std::string> Errors;
  std::multiset<std::string> Seen;  // the pictures the handler was given
};

// Joins list into out with a handler that names each picture it is given as its one word; later
// pictures are recognised faster, so that they finish first when several run at once.
TJoinResult JoinWithOcr(const TDocumentList& list, const fs::path& out, unsigned threads,
                        int cancelAtWidth = 0, bool ocr = true) {
  TJoinResult result;
  std::mutex lock;
  TSandrel engine;
  engine.SetImageOCR(ocr);
  engine.SetImageThreads(threads);
  engine.OnError = [&](TObject*, const std::string& text) { result.Errors.push_back(text); };
  engine.OnImageOcr = [&](TObject*, TBitmap32& image, float, float, TOcrResolution,
                          std::vector<TMergerOcrChar>& words) {
    const std::string name = std::to_string(image.Width()) + "x" + std::to_string(image.Height());
    {
      std::lock_guard guard(lock);
      result.Seen.insert(name);
    }
    if (image.Width() == cancelAtWidth) engine.Cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, 60 - image.Width())));
    TMergerOcrChar word;
    word.Position.X = 1;
    word.Position.Y = 5;
    word.FontSize = 4;
    word.Text = "w" + name;
    words.push_back(word);
    return true;
  };
  result.Done = engine.MergeFiles(list, out.string(), false);
  return result;
}

}  // namespace

// Pictures, a picture that cannot be read, a PDF, a JPEG and pages picked out of a TIFF: the pages, their
// order, their words and the errors are those of the join that takes one picture at a time.
TEST(ImagePagePipelineTest, ParallelJoinWritesTheSameFile) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("convert");
  TScratchDir dir;
  TDocumentList list;
  for (int i = 0; i < 6; ++i) {
    const std::string file = (dir / ("p" + std::to_string(i) + ".png")).string();
    ASSERT_EQ(
        RunProgram({"convert", "-size", std::to_string(10 + 8 * i) + "x20", "gradient:white-navy", file}), 0);
    list.Add(file);
    if (i == 1) {
      std::ofstream((dir / "bad.png").string()) << "\x89PNG\r\n\x1a\n but nothing more";
      list.Add((dir / "bad.png").string());
    }
    if (i == 3) list.Add(Corpus("11-pages.pdf"));
    if (i == 4) {
      ASSERT_EQ(RunProgram({"convert", "-size", "16x12", "xc:orange", (dir / "photo.jpg").string()}), 0);
      list.Add((dir / "photo.jpg").string());
    }
  }
  const std::string tiff = (dir / "three.tif").string();
  ASSERT_EQ(RunProgram({"convert", "-size", "20x20", "xc:red", "xc:lime", "-size", "22x20", "xc:blue", tiff}),
            0);
  list.Add(tiff, "1,3", 3, true);
  // Pictures of as many pixels, which decode into the memory of the ones before them.
  for (const char* colour : {"red", "blue", "green", "white"}) {
    const std::string file = (dir / (std::string(colour) + ".png")).string();
    const std::string size = colour[0] == 'b' ? "20x30" : "30x20";
    ASSERT_EQ(RunProgram({"convert", "-size", size, "gradient:" + std::string(colour) + "-black", file}), 0);
    list.Add(file);
  }

  const TJoinResult one = JoinWithOcr(list, dir / "one.pdf", 1);
  ASSERT_TRUE(one.Done);
  ASSERT_EQ(one.Errors.size(), 1u);
  EXPECT_NE(one.Errors[0].find("bad.png"), std::string::npos) << one.Errors[0];
  EXPECT_EQ(one.Seen.size(), 13u);
  for (const unsigned threads : {0u, 3u}) {
    SCOPED_TRACE(threads);
    const TJoinResult many = JoinWithOcr(list, dir / "many.pdf", threads);
    ASSERT_TRUE(many.Done);
    EXPECT_EQ(many.Errors, one.Errors);
    EXPECT_EQ(many.Seen, one.Seen);  // each picture once
    EXPECT_TRUE(StableBytes(dir / "many.pdf") == StableBytes(dir / "one.pdf"));
  }
  EXPECT_EQ(PageCountOf(dir / "one.pdf"), 7 + 11 + 2 + 4);
  // Without OCR the pictures are decoded ahead just the same, and the JPEG file is passed through.
  ASSERT_TRUE(JoinWithOcr(list, dir / "one.pdf", 1, 0, false).Done);
  ASSERT_TRUE(JoinWithOcr(list, dir / "many.pdf", 0, 0, false).Done);
  EXPECT_TRUE(StableBytes(dir / "many.pdf") == StableBytes(dir / "one.pdf"));
}

// A cancel while pictures are recognised side by side ends the join at once, without a file.
TEST(ImagePagePipelineTest, CancelStopsTheParallelJoin) {
  KV_REQUIRE_JOINING();
  KV_REQUIRE_PROGRAMS("convert");
  TScratchDir dir;
  TDocumentList list;
  for (int i = 0; i < 12; ++i) {
    const std::string file = (dir / ("p" + std::to_string(i) + ".png")).string();
    ASSERT_EQ(RunProgram({"convert", "-size", std::to_string(10 + i) + "x10", "xc:gray", file}), 0);
    list.Add(file);
  }
  const TJoinResult result = JoinWithOcr(list, dir / "out.pdf", 2, 12);
  EXPECT_FALSE(result.Done);
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  EXPECT_LT(result.Seen.size(), 12u);  // the pictures queued after the cancel were never recognised
}

namespace {

// A GIF of 35 bytes: one pixel on a logical screen of side x side pixels.
std::string ScreenBombGif(int side) {
  std::string gif = "GIF89a";
  gif += {char(side & 0xFF), char(side >> 8), char(side & 0xFF), char(side >> 8)};
  gif += {'\x80', '\0', '\0'};  // a global table of two colours
  gif += {'\0', '\0', '\0', '\xFF', '\xFF', '\xFF'};
  gif += {',', '\0', '\0', '\0', '\0', '\1', '\0', '\1', '\0', '\0'};  // a 1 x 1 frame at 0, 0
  gif += {'\2', '\2', '\x44', '\1', '\0', ';'};  // clear, index 0, end; then the trailer
  return gif;
}

}  // namespace

// Four GIFs of 35 bytes that each declare a screen of 16000 x 16000 pixels (a gigabyte of bitmap) are
// refused with their cause, in the join that decodes ahead on four threads as in the one that does not,
// and the join's memory hardly grows; the picture after them joins.
TEST(ImagePagePipelineTest, DecompressionBombsAreRefusedWithTheirCause) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  TDocumentList list;
  for (int i = 0; i < 4; ++i) {
    const fs::path file = dir / ("bomb" + std::to_string(i) + ".gif");
    WriteBytes(file, ScreenBombGif(16000));
    ASSERT_EQ(fs::file_size(file), 35u);
    list.Add(file.string());
  }
  const fs::path small = dir / "small.gif";
  WriteBytes(small, ScreenBombGif(200));  // 40,000 pixels: in proportion for any file
  list.Add(small.string());
  for (const unsigned threads : {4u, 1u}) {
    SCOPED_TRACE(threads);
    TJoinResult result;
    const int64_t grewKiB =
        PeakMemoryGrowthKiB([&] { result = JoinWithOcr(list, dir / "out.pdf", threads, 0, false); });
    if (grewKiB >= 0) {
      EXPECT_LT(grewKiB, 64 * 1024) << "a gigabyte of bitmap per picture would show here";
    }
    ASSERT_TRUE(result.Done);
    ASSERT_EQ(result.Errors.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(result.Errors[size_t(i)].find("bomb" + std::to_string(i) + ".gif"), std::string::npos);
      EXPECT_NE(result.Errors[size_t(i)].find("16000 x 16000 Pixeln aus 35 Bytes"), std::string::npos)
          << result.Errors[size_t(i)];
      EXPECT_NE(result.Errors[size_t(i)].find("Dekompressionsbombe"), std::string::npos);
    }
    EXPECT_EQ(PageCountOf(dir / "out.pdf"), 1);
  }
}

// However many and however large the pictures, those the pipeline holds (decoding, done and waiting, or
// kept for reuse) never take more memory together than its budget plus the one picture of the join; with
// a budget smaller than one picture the join still gets every picture, one after the other.
TEST(ImagePagePipelineTest, PicturesInFlightStayWithinTheMemoryBudget) {
  TScratchDir dir;
  RegisterRasterFormats();
  const TBitmap32 pattern(1000, 1000);  // 4,000,000 bytes of bitmap
  TPNGRasterFormat().SaveImageToFile(dir / "p.png", pattern);
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back((dir / ("p" + std::to_string(i) + ".png")).string());
    fs::copy_file(dir / "p.png", files.back());
  }
  constexpr uint64_t kPicture = 4'000'000;
  for (const uint64_t budget : {uint64_t(10'000'000), uint64_t(1'000'000)}) {
    SCOPED_TRACE(budget);
    auto resolve = [&](int32_t item, std::string& fileName) {
      fileName = files[size_t(item)];
      return TImagePagePipeline::TSource{RasterFormatClassOf<TPNGRasterFormat>(), {0}};
    };
    std::atomic<int> started{0};
    TImagePagePipeline pipeline(
        int32_t(files.size()), 4, resolve, [&](TDecodedPicture&) { ++started; }, budget);
    // The join begins once the pipeline is at work (a hang guard, not a bound).
    ASSERT_TRUE(WaitUntil([&] { return started > 0; }));
    int fromPipeline = 0;
    for (const std::string& file : files) {
      std::unique_ptr<TDecodedPicture> picture = pipeline.Take(file, 0);
      if (picture) {
        ++fromPipeline;
        ASSERT_FALSE(picture->DecodeError);
      } else {  // not begun yet: the join decodes it itself
        picture = std::make_unique<TDecodedPicture>();
        TPNGRasterFormat format;
        DecodePicture(format, file, 0, *picture);
      }
      EXPECT_EQ(picture->Bitmap.Width(), 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the page is written
      pipeline.Recycle(std::move(picture->Bitmap));
    }
    EXPECT_GT(fromPipeline, 0);
    EXPECT_LE(pipeline.PeakBytes(), budget + kPicture);
  }
}

namespace pipeline_gates {

// Where the decoder of each picture stops until the test lets it on: before it asks for the memory of
// its picture ("start"), and after it got it, before it ends ("finish"); and what it has reached
// ("reserved": it holds its picture's memory). The test drives the threads through the orders it wants.
struct TGates {
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::string> open, reached;

  void Open(const std::string& gate) {
    {
      std::lock_guard guard(lock);
      open.insert(gate);
    }
    changed.notify_all();
  }
  // Waits until the gate is open (a hang guard: it opens by itself after kHangGuardMs).
  void Pass(const std::string& gate) {
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, std::chrono::milliseconds(kHangGuardMs),
                          [&] { return open.count(gate) > 0; }))
      ADD_FAILURE() << gate << " was never opened";
  }
  void Reach(const std::string& event) {
    {
      std::lock_guard guard(lock);
      reached.insert(event);
    }
    changed.notify_all();
  }
  bool Reached(const std::string& event) {
    std::lock_guard guard(lock);
    return reached.count(event) > 0;
  }
};

TGates* gates = nullptr;

// A picture of 1000 x 1000 pixels (4,000,000 bytes of bitmap) that decodes through the gates of its name.
class TGatedFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TGatedFormat";

 protected:
  void DoLoadImageFromFile(const std::filesystem::path& fileName, TBitmap32& bitmap, int) override {
    const std::string name = fileName.string();
    gates->Pass(name + ":start");
    CheckRasterSize(1000, 1000);  // where the pipeline admits the picture's memory
    gates->Reach(name + ":reserved");
    gates->Pass(name + ":finish");
    bitmap.SetSize(1000, 1000);
    width_ = height_ = 1000;
  }
};

constexpr uint64_t kPicture = 4'000'000, kBudget = 10'000'000;

// A pipeline of four threads over the gated pictures p0 to p5, with room for two of them in its budget.
struct TGatedPipeline {
  TGates gates;
  const bool bound = (pipeline_gates::gates = &gates, true);  // before the threads start
  TImagePagePipeline pipeline;
  TGatedPipeline()
      : pipeline(
            6, 4,
            [](int32_t item, std::string& fileName) {
              fileName = "p" + std::to_string(item);
              return TImagePagePipeline::TSource{RasterFormatClassOf<TGatedFormat>(), {0}};
            },
            [](TDecodedPicture&) {}, kBudget) {}
  ~TGatedPipeline() {
    for (int i = 0; i < 6; ++i)  // nothing waits at a gate when the pipeline ends
      for (const char* stage : {":start", ":finish"})
        gates.Open("p" + std::to_string(i) + stage);
  }
  // Lets the picture's decoder ask for its memory, and waits until it holds it (true) or waits for room.
  bool Admitted(const std::string& name) {
    gates.Open(name + ":start");
    EXPECT_TRUE(
        WaitUntil([&] { return gates.Reached(name + ":reserved") || pipeline.WaitingForMemory() > 0; }));
    return gates.Reached(name + ":reserved");
  }
  // The picture, once its decoder may finish, as the join takes it: decoded on its own thread when the
  // pipeline has not begun it.
  std::unique_ptr<TDecodedPicture> Take(const std::string& name) {
    gates.Open(name + ":start");
    gates.Open(name + ":finish");
    std::unique_ptr<TDecodedPicture> picture = pipeline.Take(name, 0);
    if (!picture) {
      picture = std::make_unique<TDecodedPicture>();
      TGatedFormat format;
      DecodePicture(format, name, 0, *picture);
    }
    EXPECT_TRUE(!picture->DecodeError && picture->Bitmap.Width() == 1000) << name;
    return picture;
  }
};

}  // namespace pipeline_gates

// The worst orders of the threads, driven one step after the other: the pictures after the join's next
// one hold the budget, the next one goes beyond it, and the join keeps that picture while its page is
// written. The one after it then waits until the join hands the picture back; it went ahead before, and
// four pictures were held where the budget has room for two and the join's one.
TEST(ImagePagePipelineTest, TheJoinsPictureIsTheOnlyOneBeyondTheBudget) {
  using namespace pipeline_gates;
  TGatedPipeline run;
  EXPECT_TRUE(run.Admitted("p2"));
  EXPECT_TRUE(run.Admitted("p3"));
  EXPECT_TRUE(run.Admitted("p0"));  // beyond the budget: the join takes it next
  EXPECT_EQ(run.pipeline.PeakBytes(), kBudget / kPicture * kPicture + kPicture);
  std::unique_ptr<TDecodedPicture> first = run.Take("p0");
  EXPECT_FALSE(run.Admitted("p1"));  // the join still holds p0
  EXPECT_LE(run.pipeline.PeakBytes(), kBudget + kPicture);
  run.pipeline.Recycle(std::move(first->Bitmap));
  EXPECT_TRUE(WaitUntil([&] { return run.gates.Reached("p1:reserved"); }));
  for (const char* name : {"p1", "p2", "p3", "p4", "p5"})
    run.pipeline.Recycle(std::move(run.Take(name)->Bitmap));
  EXPECT_LE(run.pipeline.PeakBytes(), kBudget + kPicture);
}

// A picture given room beyond the budget that the join then skips (its item failed) keeps that room until
// its decoder ends: the picture the join waits for instead waits for it, rather than going beyond the
// budget as well.
TEST(ImagePagePipelineTest, ASkippedPictureBeyondTheBudgetKeepsTheOthersWithinIt) {
  using namespace pipeline_gates;
  TGatedPipeline run;
  EXPECT_TRUE(run.Admitted("p2"));
  EXPECT_TRUE(run.Admitted("p3"));
  EXPECT_TRUE(run.Admitted("p0"));  // beyond the budget, and kept at work
  std::unique_ptr<TDecodedPicture> second;
  std::atomic<bool> taken{false};
  std::thread join([&] {
    second = run.Take("p1");  // p0 is skipped
    taken = true;
  });
  EXPECT_TRUE(
      WaitUntil([&] { return run.pipeline.WaitingForMemory() > 0 || run.gates.Reached("p1:reserved"); }));
  EXPECT_FALSE(run.gates.Reached("p1:reserved"));
  EXPECT_LE(run.pipeline.PeakBytes(), kBudget + kPicture);
  run.gates.Open("p0:finish");  // p0's decoder ends, and gives its room back
  EXPECT_TRUE(WaitUntil([&] { return taken.load(); }));
  join.join();
  ASSERT_TRUE(second);
  run.pipeline.Recycle(std::move(second->Bitmap));
  for (const char* name : {"p2", "p3", "p4", "p5"})
    run.pipeline.Recycle(std::move(run.Take(name)->Bitmap));
  EXPECT_LE(run.pipeline.PeakBytes(), kBudget + kPicture);
}

// The memory a slow step announces (the OCR's enlarged copies and its engine) counts in the budget: where
// a picture and its step need more than half of it, no more than one runs beside the one the join waits
// for, however many threads there are; every picture still comes out.
TEST(ImagePagePipelineTest, StepsWorkingMemoryCountsInTheBudget) {
  TScratchDir dir;
  RegisterRasterFormats();
  TPNGRasterFormat().SaveImageToFile(dir / "p.png", TBitmap32(1000, 1000));  // 4,000,000 bytes of bitmap
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back((dir / ("p" + std::to_string(i) + ".png")).string());
    fs::copy_file(dir / "p.png", files.back());
  }
  constexpr uint64_t kPicture = 4'000'000, kStep = 30'000'000, kBudget = 40'000'000;
  std::atomic<int> running{0}, most{0}, started{0};
  auto resolve = [&](int32_t item, std::string& fileName) {
    fileName = files[size_t(item)];
    return TImagePagePipeline::TSource{RasterFormatClassOf<TPNGRasterFormat>(), {0}};
  };
  auto step = [&](TDecodedPicture&) {
    ++started;
    ReserveRasterWork(kStep);
    const int now = ++running;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
      ;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the recognition works
    --running;
  };
  TImagePagePipeline pipeline(int32_t(files.size()), 4, resolve, step, kBudget);
  // The join begins once the pipeline is at work (a hang guard, not a bound).
  for (int polls = 0; started == 0 && polls < 3000; ++polls)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int fromPipeline = 0;
  for (const std::string& file : files) {
    const std::unique_ptr<TDecodedPicture> picture = pipeline.Take(file, 0);
    if (!picture) continue;  // not begun yet: the join would decode it itself
    ++fromPipeline;
    EXPECT_FALSE(picture->DecodeError);
    EXPECT_FALSE(picture->StepError);
  }
  EXPECT_GT(fromPipeline, 0);
  EXPECT_LE(most, 2);
  EXPECT_LE(pipeline.PeakBytes(), kBudget + kPicture + kStep);
}

// A join of PNG pictures whose pages take the files' pixel data as they stand holds no bitmap of them:
// they are only read row by row for their colours, so that its memory does not grow with the pictures
// decoded side by side (eight of 4 MB of bitmap each here). A PNG of another colour class than its kind
// (gray pixels in an RGB file) and a join with OCR still get a bitmap.
TEST(ImagePagePipelineTest, StoredPngPicturesHoldNoBitmap) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  RegisterRasterFormats();
  TBitmap32 colour(1000, 1000), gray(40, 30);
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x)
      colour.SetPixel(x, y, Color32(uint8_t(x), uint8_t(y), uint8_t(x + y)));
  gray.Clear(Color32(90, 90, 90));
  TPNGRasterFormat().SaveImageToFile(dir / "colour.png", colour);
  TPNGRasterFormat().SaveImageToFile(dir / "gray-in-rgb.png", gray);

  TPNGRasterFormat format;
  TDecodedPicture stored, decoded, asGray;
  DecodePicture(format, (dir / "colour.png").string(), 0, stored, false);
  EXPECT_TRUE(stored.Bitmap.Empty());
  EXPECT_FALSE(stored.StoredPixels.empty());
  EXPECT_EQ(stored.Width, 1000);
  EXPECT_EQ(stored.ColorClass, bccColor);
  DecodePicture(format, (dir / "colour.png").string(), 0, decoded, true);
  EXPECT_EQ(decoded.Bitmap.Width(), 1000);
  EXPECT_TRUE(decoded.StoredPixels.empty());
  DecodePicture(format, (dir / "gray-in-rgb.png").string(), 0, asGray, false);
  EXPECT_EQ(asGray.Bitmap.Width(), 40);
  EXPECT_EQ(asGray.ColorClass, bccGray);

  TDocumentList list;
  for (int i = 0; i < 8; ++i) {
    const fs::path copy = dir / ("p" + std::to_string(i) + ".png");
    fs::copy_file(dir / "colour.png", copy);
    list.Add(copy.string());
  }
  TJoinResult result;
  const int64_t grewKiB =
      PeakMemoryGrowthKiB([&] { result = JoinWithOcr(list, dir / "out.pdf", 4, 0, false); });
  ASSERT_TRUE(result.Done);
  EXPECT_EQ(PageCountOf(dir / "out.pdf"), 8);
  if (grewKiB >= 0) {
    EXPECT_LT(grewKiB, 12 * 1024) << "bitmaps of 4 MB each would show here";
  }
}
