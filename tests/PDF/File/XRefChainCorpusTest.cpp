// Every corpus file through the chain reader, compared with an independent reader, under a time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "Libraries/PDF/File/XRefChain.h"
#include "PDF/File/XRefReadTestSupport.h"
#include "support/TestSupport.h"

namespace {

struct TChainResult {
  bool Raised = false;
  std::string Error;
  bool Repaired = false;
  size_t Updates = 0;
  std::vector<std::string> Lines;
};

TChainResult ReadChain(const std::filesystem::path& file) {
  TChainResult result;
  TMemoryStream stream(ReadBytes(file));
  const int64_t start = FindPdfHeaderPosition(stream);
  TTestFileResolver resolver(stream, start);
  TXRefEntries table(&resolver);
  resolver.SetTable(&table);
  TPdfUpdateList updates;
  TPdfXRefChainReader reader(stream, nullptr, nullptr, nullptr);
  reader.SetStartPosition(start);
  // Objects inside object streams are loaded by the object manager; a /Root there counts as usable.
  reader.IsUsableTrailer = [](const TPdfDictTrailer& trailer) {
    return trailer.ContainsKey("Root") || trailer.ContainsKey("Encrypt");
  };
  try {
    reader.ReadXRefChain(table, updates);
  } catch (const Exception& e) {
    result.Raised = true;
    result.Error = e.Message();
  }
  result.Repaired = reader.IsRepaired();
  result.Updates = updates.size();
  result.Lines = InUseEntryLines(table);
  return result;
}

std::vector<std::string> QpdfEntryLines(const std::filesystem::path& file, int& exitCode) {
  std::string out;
  exitCode = RunProgram({"qpdf", "--show-xref", file.string()}, &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.find(": uncompressed;") != std::string::npos || line.find(": compressed;") != std::string::npos)
      lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Of lines "N/G: ...", for each N the one with the highest G.
std::map<std::string, std::pair<int, std::string>> NewestPerNumber(const std::vector<std::string>& lines) {
  std::map<std::string, std::pair<int, std::string>> newest;
  for (const std::string& line : lines) {
    const size_t slash = line.find('/');
    const int generation = std::stoi(line.substr(slash + 1));
    auto& slot = newest[line.substr(0, slash)];
    if (slot.second.empty() || generation > slot.first) slot = {generation, line};
  }
  return newest;
}

TEST(XRefChainCorpus, EveryFileReadsOrFailsClearlyInTime) {
  KV_REQUIRE_CORPUS();
  const bool haveQpdf = MachineHasPrograms({"qpdf"});
  int compared = 0;
  for (const auto& item : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    if (item.path().extension() != ".pdf") continue;
    SCOPED_TRACE(item.path().filename().string());
    std::promise<TChainResult> promise;
    auto future = promise.get_future();
    std::thread([file = item.path(), p = std::move(promise)]() mutable {
      p.set_value(ReadChain(file));
    }).detach();
    ASSERT_EQ(future.wait_for(std::chrono::milliseconds(kHangGuardMs)), std::future_status::ready)
        << "reading hangs";
    TChainResult ours = future.get();
    if (ours.Raised) {
      EXPECT_FALSE(ours.Error.empty());
      continue;
    }
    if (!haveQpdf) continue;
    int exitCode = -1;
    const std::vector<std::string> expected = QpdfEntryLines(item.path(), exitCode);
    std::vector<std::string> lines = ours.Lines;
    std::sort(lines.begin(), lines.end());
    // 0: read as it is; 3: read with warnings (repaired). Other codes: qpdf cannot read the file (or
    // not without a password), so there is nothing to compare with.
    if (exitCode == 0) {
      EXPECT_EQ(lines, expected) << "ours repaired: " << ours.Repaired;
      ++compared;
    } else if (exitCode == 3) {
      // A rebuilt table keeps one object per number, the newest; the other reader keeps every
      // generation it found. The newest generation of each number must agree.
      EXPECT_EQ(NewestPerNumber(lines), NewestPerNumber(expected));
      ++compared;
    }
  }
  if (haveQpdf) {
    EXPECT_GT(compared, 50);
  }
}

}  // namespace
