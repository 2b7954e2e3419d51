// Joins whose pictures are decoded (and recognised) on several threads ahead of the join: the file
// must come out byte for byte as from a join that does one picture after the other.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "Libraries/Codec/Bitmap32.h"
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
  engine.OnImageOcr = [&](TObject*, TBitmap32& image, float, float, std::vector<TMergerOcrChar>& words) {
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
  if (!ProgramAvailable("convert")) GTEST_SKIP() << "convert is not installed (scripts/setup.sh)";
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
  if (!ProgramAvailable("convert")) GTEST_SKIP() << "convert is not installed (scripts/setup.sh)";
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
