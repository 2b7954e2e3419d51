// Downloads that stopped: every file of the corpus, and files made from three of them with a classic table,
// with cross-reference streams, linearized with either, and with an incremental update, cut at 33, 50
// and 80 % of its length and joined on its own through the runner as a batch joins it. Every page of the
// uncut file either comes out whole (it renders as before the cut) or a warning or error of the run names
// it; and the join keeps at least as many pages whole as `mutool clean` and qpdf's recovery of the same
// cuts. The same holds of the processor's join, which takes a damaged input as the built-in engine
// mends it: both engines name the same pages of each cut.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Common/Numbers.h"
#include "JoinerTestSupport.h"
#include "apps/joiner/Engines/JoinEngine.h"
#include "support/PageRenderSupport.h"
#include "support/TestSupport.h"

// A namespace of its own: the test program is built as one unit with others.
namespace cut_corpus_test {

namespace fs = std::filesystem;

constexpr int kCutPercents[] = {33, 50, 80};
// Our two engines (the built-in engine and the processor) and the peers.
constexpr const char* kEngines[] = {"ours", "processor"};
constexpr const char* kTools[] = {"ours", "processor", "mutool", "qpdf"};

// The jobs, run by as many threads as the machine has cores, while the calling thread does work of its own.
class TJobPool {
 public:
  explicit TJobPool(std::vector<std::function<void()>> jobs) : jobs_(std::move(jobs)) {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        for (size_t job; (job = next_++) < jobs_.size();)
          jobs_[job]();
      });
  }
  ~TJobPool() {
    for (std::thread& thread : threads_)
      thread.join();
  }
  TJobPool(const TJobPool&) = delete;
  TJobPool& operator=(const TJobPool&) = delete;

 private:
  std::vector<std::function<void()>> jobs_;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> threads_;
};

std::string QpdfShows(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"qpdf"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string out;
  RunProgram(argv, &out);
  return out;
}

std::string TenDigits(int64_t value) {
  std::string text = IntToStr(value);
  return std::string(text.size() < 10 ? 10 - text.size() : 0, '0') + text;
}

// The file with an incremental update: every third page gets a box drawn over its content and the
// document new information; the update's section a classic table or, with streamSection, an uncompressed
// cross-reference stream.
std::string WithUpdate(const fs::path& file, bool streamSection) {
  std::string bytes = ReadFileText(file);
  if (!bytes.ends_with("\n")) bytes += "\n";
  const std::string trailer = QpdfShows({"--show-object=trailer", file.string()});
  std::smatch match;
  if (!std::regex_search(trailer, match, std::regex("/Size ([0-9]+)"))) return {};
  int64_t number = std::stoll(match[1]);
  if (!std::regex_search(trailer, match, std::regex("/Root ([0-9]+ [0-9]+ R)"))) return {};
  const std::string root = match[1];
  const std::string id =
      std::regex_search(trailer, match, std::regex("/ID \\[[^\\]]*\\]")) ? match.str() : "";
  const size_t lastPointer = bytes.rfind("startxref");
  if (lastPointer == std::string::npos) return {};
  const int64_t previous = std::stoll(bytes.substr(bytes.find_first_of("0123456789", lastPointer)));

  const std::string shown = QpdfShows({"--show-pages", file.string()});
  std::vector<std::string> pages;
  const std::regex pageLine("page [0-9]+: ([0-9]+) 0 R");
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), pageLine); it != std::sregex_iterator();
       ++it)
    pages.push_back((*it)[1]);
  std::vector<std::pair<int64_t, int64_t>> rows;  // object number, offset
  const auto add = [&](int64_t object, const std::string& body) {
    rows.emplace_back(object, int64_t(bytes.size()));
    bytes += IntToStr(object) + " 0 obj\n" + body + "\nendobj\n";
  };
  const std::regex contents("/Contents ([0-9]+ [0-9]+ R|\\[[^\\]]*\\])");
  for (size_t i = 0; i < pages.size(); i += 3) {
    const std::string box = "q 0 0 1 rg 20 20 120 80 re f Q";
    add(number, "<< /Length " + IntToStr(int64_t(box.size())) + " >>\nstream\n" + box + "\nendstream");
    std::string page = QpdfShows({"--show-object=" + pages[i], file.string()});
    while (!page.empty() && std::isspace(uint8_t(page.back())))
      page.pop_back();
    std::string old;
    if (std::regex_search(page, match, contents)) {
      old = match[1];
      page.erase(size_t(match.position(0)), size_t(match.length(0)));
    }
    if (old.starts_with("[")) old = old.substr(1, old.size() - 2);
    page = page.substr(0, page.size() - 2) + "/Contents [ " + old + " " + IntToStr(number) + " 0 R ] >>";
    add(std::stoll(pages[i]), page);
    ++number;
  }
  add(number, "<< /Title (Updated) /Producer (cut test) >>");
  const int64_t info = number++;
  const int64_t section = int64_t(bytes.size());
  const std::string fields = "/Size " + IntToStr(number + (streamSection ? 1 : 0)) + " /Root " + root +
                             " /Info " + IntToStr(info) + " 0 R /Prev " + IntToStr(previous) + " " + id;
  std::sort(rows.begin(), rows.end());
  if (streamSection) {
    rows.emplace_back(number, section);
    std::string data, index;
    for (const auto& [object, offset] : rows) {
      data += char(1);
      for (int shift = 24; shift >= 0; shift -= 8)
        data += char((offset >> shift) & 0xFF);
      data += std::string(2, '\0');
      index += IntToStr(object) + " 1 ";
    }
    bytes += IntToStr(number) + " 0 obj\n<< /Type /XRef /W [1 4 2] /Index [" + index + "] " + fields +
             " /Length " + IntToStr(int64_t(data.size())) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  } else {
    bytes += "xref\n0 1\n0000000000 65535 f \n";
    for (const auto& [object, offset] : rows)
      bytes += IntToStr(object) + " 1\n" + TenDigits(offset) + " 00000 n \n";
    bytes += "trailer\n<< " + fields + " >>\n";
  }
  return bytes + "startxref\n" + IntToStr(section) + "\n%%EOF\n";
}

// Files of the layouts the corpus has few of, made from three of its files: name -> path.
std::map<std::string, fs::path> MadeFiles(const fs::path& folder) {
  std::map<std::string, fs::path> made;
  for (const char* source :
       {"page-labels-and-outlines.pdf", "shared-images.pdf", "11-pages-with-labels.pdf"}) {
    const fs::path from = CorpusDir() / "pdf" / source;
    const std::string stem = from.stem().string();
    const std::vector<std::pair<std::string, std::vector<std::string>>> layouts{
        {"table", {"--object-streams=disable"}},
        {"streams", {"--object-streams=generate"}},
        {"lin-table", {"--linearize", "--object-streams=disable"}},
        {"lin-streams", {"--linearize", "--object-streams=generate"}}};
    for (const auto& [layout, options] : layouts) {
      const fs::path to = folder / (stem + "~" + layout + ".pdf");
      std::vector<std::string> argv{"qpdf"};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.push_back(from.string());
      argv.push_back(to.string());
      RunProgram(argv);
      if (fs::exists(to)) made[to.filename().string()] = to;
    }
    for (const auto& [base, layout, streamSection] :
         {std::tuple{"table", "update", false}, std::tuple{"lin-streams", "lin-update", true}}) {
      const fs::path from = folder / (stem + "~" + base + ".pdf");
      const fs::path to = folder / (stem + "~" + layout + ".pdf");
      if (!fs::exists(from)) continue;
      const std::string bytes = WithUpdate(from, streamSection);
      if (bytes.empty()) continue;
      WriteBytes(to, bytes);
      made[to.filename().string()] = to;
    }
  }
  return made;
}

// The file as it was at the end of the revision before the one a cut of length bytes falls in, and at
// the end of that one, where these are earlier revisions than the last. Nothing in the cut tells of the
// revisions it lost whole, nor of the changes of the revision it cut that lie after the cut.
std::vector<std::string> RevisionsAroundCut(const std::string& bytes, size_t length) {
  std::vector<size_t> before, after;
  for (size_t found = bytes.find("%%EOF"); found != std::string::npos;
       found = bytes.find("%%EOF", found + 5)) {
    size_t end = found + 5;
    while (end < bytes.size() && (bytes[end] == '\r' || bytes[end] == '\n'))
      ++end;
    if (bytes.find_first_not_of(" \t\r\n\f", end) == std::string::npos) break;
    (end <= length ? before : after).push_back(end);
  }
  std::vector<std::string> revisions;
  if (!before.empty()) revisions.push_back(bytes.substr(0, before.back()));
  if (!after.empty()) revisions.push_back(bytes.substr(0, after.front()));
  return revisions;
}

// One file (uncut, or one of its cuts) with what each tool made of it.
struct TItem {
  std::string Name;
  fs::path File;
  // The index of the uncut item of the same file (its own index when uncut).
  size_t Uncut = 0;
  std::vector<fs::path> Revisions;              // a cut's earlier revisions (RevisionsAroundCut)
  std::map<std::string, TRenderedPages> Pages;  // "source", "revision0", ... and each tool's output
  std::map<std::string, fs::path> Outputs;
  std::map<std::string, std::vector<std::string>> Said;  // by engine: warnings and errors
  std::map<std::string, bool> Refused;                   // by engine: the run failed, naming the file
};

class CutCorpusTest : public ::testing::Test {
 protected:
  CutCorpusTest() {
    config_.SetSecretStore(nullptr);
    config_.MergeOptions.Action = TMergeAction::maNone;
    config_.MergeOptions.Engine = TMergeEngine::meNative;
    config_.SavePasswords = false;
    RegisterNewestProcessor();
  }

  void SetUp() override {
    KV_REQUIRE_CORPUS();
    for (const char* tool : {"pdftoppm", "qpdf", "mutool"})
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  }

  // Our join of the item's file through the runner of a batch run, with the engine named ("ours" for the
  // built-in engine, "processor").
  void JoinOurs(TItem& item, const std::string& engine) {
    const TOneFileJoin joined =
        JoinOneFile(config_, commandLine_, item.File, item.Outputs.at(engine), engine);
    item.Said[engine] = joined.Said;
    item.Refused[engine] = joined.Refused;
  }

  TScratchDir dir_;
  TPrivateHome home_{dir_.Path() / "home"};
  TTallowinConfiguration config_;
  TTallowinCommandLine commandLine_{{"Tallowin"}};
};

// Pages an output keeps whole: each of its pages that renders as a page of the uncut file (or as that page
// in the same tool's output of the uncut file), every uncut page taken once.
int KeptWhole(const TRenderedPages& output, const TRenderedPages& source, const TRenderedPages& uncutOutput) {
  std::multiset<std::string> left;
  std::map<std::string, std::string> alike;  // a picture of the tool's uncut output -> the source's
  for (const auto& [number, picture] : source) {
    left.insert(picture);
    if (const auto found = uncutOutput.find(number); found != uncutOutput.end())
      alike[found->second] = picture;
  }
  int kept = 0;
  for (const auto& [number, picture] : output) {
    auto found = left.find(picture);
    if (found == left.end())
      if (const auto same = alike.find(picture); same != alike.end()) found = left.find(same->second);
    if (found == left.end()) continue;
    left.erase(found);
    ++kept;
  }
  return kept;
}

TEST_F(CutCorpusTest, EveryPageNotKeptWholeIsNamed) {
  std::map<std::string, fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(CorpusDir() / "pdf"))
    if (entry.path().extension() == ".pdf") files[entry.path().filename().string()] = entry.path();
  std::map<std::string, fs::path> made = MadeFiles(dir_.Path());
  EXPECT_EQ(made.size(), 18u);
  files.merge(made);

  std::vector<TItem> items;
  for (const auto& [name, file] : files) {
    const size_t uncut = items.size();
    const std::string stem = fs::path(name).stem().string();
    items.push_back({name, file, uncut});
    const std::string bytes = ReadFileText(file);
    for (const int percent : kCutPercents) {
      const fs::path cut = dir_ / (stem + "@" + IntToStr(percent) + ".pdf");
      WriteBytes(cut, bytes.substr(0, bytes.size() * size_t(percent) / 100));
      TItem& item = items.emplace_back(TItem{name + " cut at " + IntToStr(percent) + " %", cut, uncut});
      for (const std::string& revision : RevisionsAroundCut(bytes, bytes.size() * size_t(percent) / 100)) {
        item.Revisions.push_back(dir_ / (stem + "@" + IntToStr(percent) + "-revision" +
                                         IntToStr(int64_t(item.Revisions.size())) + ".pdf"));
        WriteBytes(item.Revisions.back(), revision);
      }
    }
  }
  for (size_t i = 0; i < items.size(); ++i)
    for (const char* tool : kTools)
      items[i].Outputs[tool] = dir_ / (IntToStr(int64_t(i)) + "-" + tool + ".pdf");

  // The peers and the pictures of the files run on the other cores while our joins run here.
  std::vector<std::function<void()>> peerJobs;
  for (size_t i = 0; i < items.size(); ++i)
    peerJobs.push_back(
        [&item = items[i], uncut = items[i].Uncut == i, folder = dir_ / ("r" + IntToStr(int64_t(i)))] {
          RunProgram({"mutool", "clean", item.File.string(), item.Outputs.at("mutool").string()});
          RunProgram({"qpdf", item.File.string(), item.Outputs.at("qpdf").string()});
          if (uncut) item.Pages["source"] = RenderedPages(item.File, folder);
          for (size_t k = 0; k < item.Revisions.size(); ++k)
            item.Pages["revision" + IntToStr(int64_t(k))] = RenderedPages(item.Revisions[k], folder);
          for (const char* tool : {"mutool", "qpdf"})
            item.Pages[tool] = RenderedPages(item.Outputs.at(tool), folder);
        });
  {
    TJobPool peers(std::move(peerJobs));
    for (TItem& item : items)
      for (const char* engine : kEngines)
        JoinOurs(item, engine);
  }
  // Each job fills a slot made here: two jobs of one item must not insert into its map at once.
  std::vector<std::function<void()>> ourJobs;
  for (size_t i = 0; i < items.size(); ++i)
    for (const char* engine : kEngines)
      ourJobs.push_back(
          [&pages = items[i].Pages[engine], &output = items[i].Outputs.at(engine),
           folder = dir_ / ("o" + IntToStr(int64_t(i)) + engine)] { pages = RenderedPages(output, folder); });
  { TJobPool ours(std::move(ourJobs)); }

  std::map<std::string, int> kept, unnamed;
  int cuts = 0;
  std::string report;
  for (const TItem& item : items) {
    const TItem& uncut = items[item.Uncut];
    const TRenderedPages& source = uncut.Pages.at("source");
    if (&item == &uncut || source.empty()) continue;
    ++cuts;
    std::map<std::string, int> keptHere;
    for (const char* tool : kTools)
      kept[tool] += keptHere[tool] = KeptWhole(item.Pages.at(tool), source, uncut.Pages.at(tool));
    std::map<std::string, std::set<int>> namedBy;
    for (const char* engine : kEngines) {
      // Our engines keep every page in its place: page n is whole when it renders as page n did.
      if (item.Refused.at(engine)) continue;
      std::set<int>& named = namedBy[engine];
      for (const std::string& text : item.Said.at(engine))
        named.merge(NamedPages(text));
      // A page that shows the revision the cut falls in or the one before, as they were, counts too
      // (RevisionsAroundCut).
      std::vector<int> lost;
      const TRenderedPages& ours = item.Pages.at(engine);
      const auto shows = [&ours](int number, const TRenderedPages& as) {
        const auto found = ours.find(number);
        const auto other = as.find(number);
        return found != ours.end() && other != as.end() && found->second == other->second;
      };
      for (const auto& page : source) {
        const int number = page.first;
        bool whole = shows(number, source) || shows(number, uncut.Pages.at(engine));
        for (size_t k = 0; k < item.Revisions.size(); ++k)
          whole = whole || shows(number, item.Pages.at("revision" + IntToStr(int64_t(k))));
        if (!whole && !named.count(number)) lost.push_back(number);
      }
      unnamed[engine] += int(lost.size());
      if (lost.empty()) continue;
      report += item.Name + " (" + engine + "): pages " + testing::PrintToString(lost) +
                " damaged and named nowhere; the run said:\n";
      for (const std::string& text : item.Said.at(engine))
        report += "  " + text + "\n";
    }
    // Both engines read a damaged file alike. Where they differ on the whole file already (the processor
    // refuses a file whose attachments alone are encrypted, EngineParityTest), they differ on its cuts.
    if (uncut.Refused.at("ours") == uncut.Refused.at("processor")) {
      EXPECT_EQ(item.Refused.at("ours"), item.Refused.at("processor")) << item.Name;
      EXPECT_EQ(namedBy["ours"], namedBy["processor"]) << item.Name;
      EXPECT_EQ(keptHere["ours"], keptHere["processor"]) << item.Name;
    }
  }
  std::cout << cuts << " cuts; pages kept whole: ours " << kept["ours"] << " (processor " << kept["processor"]
            << "), mutool " << kept["mutool"] << ", qpdf " << kept["qpdf"]
            << "; damaged and named nowhere: ours " << unnamed["ours"] << " (processor "
            << unnamed["processor"] << ")\n";
  EXPECT_GE(cuts, 300);
  EXPECT_EQ(unnamed["ours"], 0) << report;
  EXPECT_EQ(unnamed["processor"], 0) << report;
  for (const char* engine : kEngines) {
    EXPECT_GE(kept[engine], kept["mutool"]) << engine;
    EXPECT_GE(kept[engine], kept["qpdf"]) << engine;
  }
}

}  // namespace cut_corpus_test
