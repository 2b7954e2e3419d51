// What one engine's splits write over a run: a later part never takes the place of a part written
// before (it gets a name of its own and says so), a file the user had is handed over to be kept and
// named, and the progress moves through every mode as the parts are written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/TextFormat.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "support/PdfBuilder.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

using TSplitCall = std::function<bool(TSandrel&, const std::string& input, const std::string& folder)>;

const TSplitCall kBurst = [](TSandrel& e, const std::string& in, const std::string& out) {
  return e.SplitBurst(in, out);
};
const TSplitCall kAtPage2 = [](TSandrel& e, const std::string& in, const std::string& out) {
  return e.SplitAtPage(in, out, 2);
};
const TSplitCall kAfter2 = [](TSandrel& e, const std::string& in, const std::string& out) {
  return e.SplitAfterNPages(in, out, 2);
};
const TSplitCall kEvenOdd = [](TSandrel& e, const std::string& in, const std::string& out) {
  return e.SplitEvenOdd(in, out);
};

// The bytes and inode of every file in the folder, by name.
std::map<std::string, std::pair<std::string, ino_t>> FolderState(const fs::path& folder) {
  std::map<std::string, std::pair<std::string, ino_t>> state;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    state[entry.path().filename().string()] = {ReadFileText(entry.path()), info.st_ino};
  }
  return state;
}

// Two inputs of one run split into one folder, in every mode: two files of one name from two folders,
// and "a.pdf" of 12 pages beside "a1.pdf" of 2, whose bursts both make a11.pdf and a12.pdf. The parts of
// the first stay as they were written; each part of the second whose name the first took gets the first
// free name "<stem> (k).pdf", and a warning names both. Nothing the run wrote is handed over to be kept
// as a replaced file.
TEST(SplitRunTest, ALaterPartNeverReplacesOneTheRunWrote) {
  KV_REQUIRE_JOINING();
  struct TCase {
    const char* name;
    TSplitCall split;
    std::pair<std::string, int> first, second;  // input (folder/name) and pages
    std::vector<std::string> renamed;           // the second's parts that took another name
    std::vector<std::string> secondParts;       // every part of the second, as written
  };
  const std::vector<TCase> cases = {
      {"burst",
       kBurst,
       {"x/report.pdf", 3},
       {"y/report.pdf", 4},
       {"report1.pdf", "report2.pdf", "report3.pdf"},
       {"report1 (2).pdf", "report2 (2).pdf", "report3 (2).pdf", "report4.pdf"}},
      {"at page",
       kAtPage2,
       {"x/report.pdf", 4},
       {"y/report.pdf", 4},
       {"report1-2.pdf", "report3-4.pdf"},
       {"report1-2 (2).pdf", "report3-4 (2).pdf"}},
      {"after N pages",
       kAfter2,
       {"x/report.pdf", 4},
       {"y/report.pdf", 5},
       {"report1-2.pdf", "report3-4.pdf"},
       {"report1-2 (2).pdf", "report3-4 (2).pdf", "report5-5.pdf"}},
      {"odd and even",
       kEvenOdd,
       {"x/report.pdf", 3},
       {"y/report.pdf", 2},
       {"report-odd.pdf", "report-even.pdf"},
       {"report-odd (2).pdf", "report-even (2).pdf"}},
      {"other names, one part name",
       kBurst,
       {"x/a.pdf", 12},
       {"y/a1.pdf", 2},
       {"a11.pdf", "a12.pdf"},
       {"a11 (2).pdf", "a12 (2).pdf"}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    TScratchDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    for (const auto& [input, pages] : {test.first, test.second}) {
      fs::create_directories((dir / input).parent_path());
      WriteBytes(dir / input, BuildPagesPdf(pages));
    }
    // A file the user has under the first free name is passed over too.
    if (test.renamed.size() == 3) WriteBytes(out / "report2 (2).pdf", "the user's");
    std::vector<std::string> warnings;
    int handedOver = 0;
    TSandrel engine;
    engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
    engine.OnReplacedFile = [&](TObject*, const std::string&, const TReplacedFile&) {
      ++handedOver;
      return std::function<void()>();
    };
    ASSERT_TRUE(test.split(engine, (dir / test.first.first).string(), out.string()));
    const auto firstParts = FolderState(out);
    ASSERT_TRUE(test.split(engine, (dir / test.second.first).string(), out.string()));
    const auto after = FolderState(out);
    for (const auto& [name, state] : firstParts)
      EXPECT_EQ(after.at(name), state) << name;
    std::vector<std::string> expected;
    for (std::string part : test.secondParts) {
      if (part == "report2 (2).pdf") part = "report2 (3).pdf";
      expected.push_back((out / part).string());
      EXPECT_GT(PageCountOf(out / part), 0) << part;
    }
    EXPECT_EQ(engine.OutputFiles(), expected);
    EXPECT_EQ(handedOver, 0);
    std::vector<std::string> said;
    for (const std::string& warning : warnings)
      if (warning.find("in diesem Lauf") != std::string::npos) said.push_back(warning);
    std::vector<std::string> renamedTexts;
    for (const std::string& name : test.renamed) {
      const std::string to = *std::find_if(expected.begin(), expected.end(), [&](const std::string& part) {
        return fs::path(part).filename().string().starts_with(fs::path(name).stem().string() + " (");
      });
      renamedTexts.push_back(FormatMessageText(kSplitPartRenamed, {(out / name).string(), to}));
    }
    EXPECT_EQ(said, renamedTexts);
    EXPECT_EQ(after.size(), firstParts.size() + test.secondParts.size());
  }
}

// A part that replaces a file the user had (beside its source, the default) hands it over to be kept
// before it takes its name, and the run names it; a part written before in the run is not handed over.
TEST(SplitRunTest, AFileTheUserHadIsHandedOverAndNamed) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  WriteBytes(dir / "a.pdf", BuildPagesPdf(2));
  WriteBytes(dir / "a1.pdf", "the user's own");
  std::vector<std::string> warnings, handedOver;
  TSandrel engine;
  engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  engine.OnReplacedFile = [&](TObject*, const std::string& target, const TReplacedFile& replaced) {
    handedOver.push_back(target);
    EXPECT_EQ(ReadFileText(replaced.Path), "the user's own");
    return std::function<void()>();
  };
  ASSERT_TRUE(engine.SplitBurst((dir / "a.pdf").string(), ""));
  EXPECT_EQ(handedOver, std::vector<std::string>{(dir / "a1.pdf").string()});
  EXPECT_EQ(warnings,
            std::vector<std::string>{FormatMessageText(kSplitReplacedExisting, {(dir / "a1.pdf").string()})});
  EXPECT_EQ(PageCountOf(dir / "a1.pdf"), 1);
}

// The progress of every mode rises as the parts are copied and saved, never back, to its end; a mode of
// two parts moves within them.
TEST(SplitRunTest, TheProgressMovesInEveryMode) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  WriteBytes(dir / "long.pdf", BuildPagesPdf(40));
  const TSplitCall atPage20 = [](TSandrel& e, const std::string& in, const std::string& out) {
    return e.SplitAtPage(in, out, 20);
  };
  const TSplitCall after5 = [](TSandrel& e, const std::string& in, const std::string& out) {
    return e.SplitAfterNPages(in, out, 5);
  };
  for (const auto& [name, split] : std::vector<std::pair<const char*, TSplitCall>>{
           {"burst", kBurst}, {"at page", atPage20}, {"after N pages", after5}, {"odd and even", kEvenOdd}}) {
    SCOPED_TRACE(name);
    const fs::path out = dir / name;
    fs::create_directories(out);
    std::vector<int> progress;
    TSandrel engine;
    engine.OnProgress = [&](TObject*, TPercent percent) { progress.push_back(percent); };
    ASSERT_TRUE(split(engine, (dir / "long.pdf").string(), out.string()));
    // The modes that close with 0 (all but the split at a page) do so once, at their end.
    ASSERT_GE(progress.size(), 2u);
    if (progress.back() == 0) progress.pop_back();
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << testing::PrintToString(progress);
    EXPECT_EQ(progress.back(), 100) << testing::PrintToString(progress);
    const std::set<int> values(progress.begin(), progress.end());
    EXPECT_GE(values.size(), 10u) << testing::PrintToString(progress);
  }
}

}  // namespace
