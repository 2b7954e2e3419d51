#include "Libraries/PDF/Engine/MergeThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>

#include "support/PdfBuilder.h"
#include "tests/PDF/Engine/EngineTestSupport.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

// A stand-in for the program's main thread: Synchronize queues the call and waits until the test
// thread, polling like the window's timer, has run it.
class TMainThread {
 public:
  TSynchronizeProc Synchronizer() {
    return [this](const std::function<void()>& call) {
      std::promise<void> done;
      std::future<void> finished = done.get_future();
      {
        std::lock_guard lock(mutex_);
        calls_.push_back([&] {
          call();
          done.set_value();
        });
      }
      finished.wait();
    };
  }
  // Runs what is queued; true when something ran.
  bool RunPending() {
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard lock(mutex_);
      calls.swap(calls_);
    }
    for (auto& call : calls)
      call();
    return !calls.empty();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

// Polls the worker the way the window does until it has ended, running the synchronised calls.
void PollUntilDone(TCustomSplitMergeThread& thread, std::atomic<bool>& ended, TMainThread* main = nullptr,
                   const std::function<void()>& onPoll = {}) {
  while (!ended) {
    if (main) main->RunPending();
    (void)thread.StatusMsg();
    (void)thread.ErrorMsg();
    (void)thread.ProgressPercent();
    if (onPoll) onPoll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread.WaitFor();
}

}  // namespace

TEST(MergeThreadsTest, ACancelBeforeTheStartEndsTheJoinWithoutOutput) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  WriteBytes(dir / "out.pdf", "old target");
  TTallowinThread thread;
  thread.InputFiles().Add(Corpus("11-pages.pdf"));
  thread.SetOutputFile((dir / "out.pdf").string());
  std::atomic<bool> ended{false};
  thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
  thread.CancelMerging();
  thread.Start();
  PollUntilDone(thread, ended);
  EXPECT_EQ(thread.StatusMsg(), kThreadCancelRequested);
  EXPECT_EQ(thread.ErrorMsg(), "");
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"out.pdf"});
  const auto bytes = ReadBytes(dir / "out.pdf");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old target");
}

// The password request runs on the main thread while the worker waits, with the item's path, and the
// status names the file meanwhile; a password entered once serves the second input too.
TEST(MergeThreadsTest, PasswordRequestsRunOnTheMainThread) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  TMainThread main;
  TTallowinThread thread;
  thread.Synchronize = main.Synchronizer();
  const std::string first = Corpus("enc-R2,V1,U=view,O=master.pdf");
  thread.InputFiles().Add(first);
  thread.InputFiles().Add(Corpus("enc-R3,V2,U=view,O=master.pdf"));
  thread.SetOutputFile((dir / "out.pdf").string());
  const auto mainId = std::this_thread::get_id();
  std::vector<std::string> askedFor;
  std::string statusWhileAsking;
  thread.OnPassword = [&](TObject*, const std::string& file, std::string& password, bool&) {
    EXPECT_EQ(std::this_thread::get_id(), mainId);
    askedFor.push_back(file);
    statusWhileAsking = thread.StatusMsg();
    password = "view";
  };
  std::atomic<bool> ended{false};
  thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
  thread.Start();
  PollUntilDone(thread, ended, &main);
  EXPECT_EQ(askedFor, std::vector<std::string>{first});
  EXPECT_EQ(statusWhileAsking, FormatMessageText(kThreadPasswordRequired, {"enc-R2,V1,U=view,O=master.pdf"}));
  EXPECT_EQ(thread.Merger().PasswordList(), std::vector<std::string>{"view"});
  EXPECT_EQ(thread.ErrorMsg(), "");
  EXPECT_TRUE(thread.StatusMsg().starts_with("Zusammenführung abgeschlossen (Dauer: ")) << thread.StatusMsg();
}

// Conversion requests run on the main thread; item errors reach ErrorMsg; a cancel made on the main
// thread during the third request stops the run before the fourth item.
TEST(MergeThreadsTest, ConversionErrorsAndCancelTravelBetweenTheThreads) {
  TScratchDir dir;
  TMainThread main;
  TTallowinThread thread;
  thread.Synchronize = main.Synchronizer();
  for (int i = 1; i <= 5; ++i) {
    const fs::path file = dir / ("letter" + std::to_string(i) + ".docx");
    WriteBytes(file, "PK\3\4");
    thread.InputFiles().Add(file.string(), "2", 0, true);
  }
  thread.SetOutputFile((dir / "out.pdf").string());
  const auto mainId = std::this_thread::get_id();
  std::vector<std::string> requests;
  thread.OnNeedPDFConversion = [&](TObject*, const std::string& file, std::string& pdf, std::string& range) {
    EXPECT_EQ(std::this_thread::get_id(), mainId);
    EXPECT_EQ(range, "2");
    EXPECT_EQ(thread.StatusMsg(), FormatMessageText(kThreadConverting, {fs::path(file).filename().string()}));
    requests.push_back(fs::path(file).filename());
    if (requests.size() == 3) thread.CancelMerging();
    pdf.clear();
  };
  std::atomic<bool> ended{false};
  thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
  thread.Start();
  PollUntilDone(thread, ended, &main);
  EXPECT_EQ(requests, (std::vector<std::string>{"letter1.docx", "letter2.docx", "letter3.docx"}));
  EXPECT_EQ(thread.StatusMsg(), kThreadCancelRequested);
  EXPECT_EQ(thread.ErrorMsg(), FormatMessageText(kMergeUnsupportedType, {".docx"}));
  EXPECT_TRUE(thread.Merger().Cancelled());
  EXPECT_EQ(FolderNames(dir.Path()).size(), 5u);
}

// ErrorMsg shows the latest error; Errors keeps every one of the run in order, the closing one last.
TEST(MergeThreadsTest, EveryErrorOfTheRunIsKept) {
  TScratchDir dir;
  WriteBytes(dir / "damaged.pdf", "%PDF-1.4\nnothing of a PDF\n");
  WriteBytes(dir / "letter.docx", "PK\3\4");
  TTallowinThread thread;
  for (const char* name : {"missing.pdf", "damaged.pdf", "letter.docx"})
    thread.InputFiles().Add((dir / name).string());
  thread.SetOutputFile((dir / "out.pdf").string());
  std::atomic<bool> ended{false};
  thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
  thread.Start();
  PollUntilDone(thread, ended);
  const std::vector<std::string> errors = thread.Errors();
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], FormatMessageText(kMergeNotFound, {(dir / "missing.pdf").string()}));
  EXPECT_TRUE(
      errors[1].starts_with("PDF-Dokument konnte nicht geöffnet werden (\"" + (dir / "damaged.pdf").string()))
      << errors[1];
  EXPECT_EQ(errors[2], FormatMessageText(kMergeUnsupportedType, {".docx"}));
  EXPECT_EQ(errors[3], kMergeNoPages);
  EXPECT_EQ(thread.ErrorMsg(), kMergeNoPages);
}

TEST(MergeThreadsTest, ASplitIntoAFolderThatCannotBeMadeWritesNothing) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  WriteBytes(dir / "file", "x");
  TPdfSplitThread thread;
  thread.InputFiles().Add(Corpus("11-pages.pdf"));
  thread.SetOutputDir((dir / "file" / "parts/").string());
  std::atomic<bool> ended{false};
  thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
  thread.Start();
  PollUntilDone(thread, ended);
  EXPECT_EQ(thread.ErrorMsg(),
            FormatMessageText(kThreadCannotCreateFolder, {(dir / "file" / "parts").string()}));
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"file"});
}

// The run's list names the parts of every input, in order, also when its last input cannot be split
// (here an empty file): the after-run actions act on all of them.
TEST(MergeThreadsTest, ASplitThreadListsThePartsOfEveryInput) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  TPdfSplitThread thread;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "e.pdf"}) {
    if (std::string(name) == "e.pdf")
      WriteBytes(dir / name, "");
    else
      fs::copy_file(Corpus(std::string(name) == "b.pdf" ? "11-pages.pdf" : "minimal.pdf"), dir / name);
    thread.InputFiles().Add((dir / name).string());
  }
  thread.SetSplitMode(smAfterNPages);
  thread.SetPageNo(6);
  const fs::path parts = dir / "parts" / "deeper";
  thread.SetOutputDir(parts.string());
  std::atomic<bool> ended{false};
  thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
  thread.Start();
  PollUntilDone(thread, ended);
  EXPECT_NE(thread.ErrorMsg().find("e.pdf"), std::string::npos) << thread.ErrorMsg();
  EXPECT_EQ(thread.OutputFiles(),
            (std::vector<std::string>{(parts / "a1-1.pdf").string(), (parts / "b1-6.pdf").string(),
                                      (parts / "b7-11.pdf").string(), (parts / "c1-1.pdf").string()}));
  EXPECT_EQ(FolderNames(parts), (std::vector<std::string>{"a1-1.pdf", "b1-6.pdf", "b7-11.pdf", "c1-1.pdf"}));
}

// An input that cannot be split is that input's error, named, and the split goes on with the next one;
// only a run asked to stop at the first error stops there. After page 8, a file of 8 pages is as
// unsplittable as one of 5.
TEST(MergeThreadsTest, ASplitGoesOnPastAnInputItCannotSplit) {
  for (const bool abortOnError : {false, true}) {
    SCOPED_TRACE(abortOnError ? "abort on error" : "go on");
    TScratchDir dir;
    TPdfSplitThread thread;
    for (const auto& [name, pages] : std::vector<std::pair<std::string, int>>{
             {"eight.pdf", 8}, {"eleven.pdf", 11}, {"five.pdf", 5}, {"thirty.pdf", 30}}) {
      WriteBytes(dir / name, BuildPagesPdf(pages));
      thread.InputFiles().Add((dir / name).string());
    }
    thread.SetSplitMode(smAtPage);
    thread.SetPageNo(8);
    thread.SetAbortOnError(abortOnError);
    thread.SetOutputDir((dir / "parts").string());
    std::atomic<bool> ended{false};
    thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
    thread.Start();
    PollUntilDone(thread, ended);
    const auto tooShort = [&](const char* name) {
      return FormatMessageText(kSplitTooFewPages, {(dir / name).string(), "8"});
    };
    if (abortOnError) {
      EXPECT_EQ(thread.Errors(), std::vector<std::string>{tooShort("eight.pdf")});
      EXPECT_FALSE(thread.RanToEnd());
      EXPECT_TRUE(FolderNames(dir / "parts").empty());
      continue;
    }
    EXPECT_EQ(thread.Errors(), (std::vector<std::string>{tooShort("eight.pdf"), tooShort("five.pdf")}));
    EXPECT_TRUE(thread.RanToEnd());
    EXPECT_TRUE(thread.StatusMsg().starts_with("Auftrennung abgeschlossen")) << thread.StatusMsg();
    EXPECT_EQ(FolderNames(dir / "parts"), (std::vector<std::string>{"eleven1-8.pdf", "eleven9-11.pdf",
                                                                    "thirty1-8.pdf", "thirty9-30.pdf"}));
  }
}

// An error whose text does not name the input it came from gets the input's name.
TEST(MergeThreadsTest, ASplitErrorNamesItsInput) {
  TScratchDir dir;
  TPdfSplitThread thread;
  for (const char* name : {"a.pdf", "b.pdf"}) {
    WriteBytes(dir / name, BuildPagesPdf(2));
    thread.InputFiles().Add((dir / name).string());
  }
  thread.Merger().OnSplitPart = [](TObject*, TPdfDocument&) { throw EMergerException("Datenträger voll"); };
  std::atomic<bool> ended{false};
  thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
  thread.Start();
  PollUntilDone(thread, ended);
  EXPECT_EQ(thread.Errors(),
            (std::vector<std::string>{
                FormatMessageText(kThreadSplitInputFailed, {(dir / "a.pdf").string(), "Datenträger voll"}),
                FormatMessageText(kThreadSplitInputFailed, {(dir / "b.pdf").string(), "Datenträger voll"})}));
}

// The password question of a split, on the main thread, is for the file being split, and the status
// names it meanwhile.
TEST(MergeThreadsTest, ASplitAsksForThePasswordOfTheFileItSplits) {
  KV_REQUIRE_CORPUS();
  TScratchDir dir;
  TMainThread main;
  TPdfSplitThread thread;
  thread.Synchronize = main.Synchronizer();
  const std::string first = Corpus("enc-R2,V1,U=view,O=master.pdf");
  const std::string second = Corpus("enc-R3,V2,U=view,O=master.pdf");
  thread.InputFiles().Add(first);
  thread.InputFiles().Add(second);
  thread.SetSplitMode(smBurst);
  thread.SetOutputDir(dir.Path().string());
  std::vector<std::string> askedFor, statusWhileAsking;
  thread.OnPassword = [&](TObject*, const std::string& file, std::string&, bool& cancel) {
    askedFor.push_back(file);
    statusWhileAsking.push_back(thread.StatusMsg());
    cancel = true;
  };
  std::atomic<bool> ended{false};
  thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
  thread.Start();
  PollUntilDone(thread, ended, &main);
  EXPECT_EQ(askedFor, (std::vector<std::string>{first, second}));
  EXPECT_EQ(statusWhileAsking,
            (std::vector<std::string>{
                FormatMessageText(kThreadPasswordRequired, {"enc-R2,V1,U=view,O=master.pdf"}),
                FormatMessageText(kThreadPasswordRequired, {"enc-R3,V2,U=view,O=master.pdf"})}));
  EXPECT_EQ(thread.Errors().size(), 2u);
}

TEST(MergeThreadsTest, DurationIsShownAsATimeOfDay) {
  EXPECT_EQ(FormatDuration(0), "00:00:00");
  EXPECT_EQ(FormatDuration(3723), "01:02:03");
}

// The post-processing relay reaches the engine only when the owner has a handler, so that a join
// without one is free to write its pages out as it goes; with one, the handler sees the target once.
TEST(MergeThreadsTest, PostProcessingIsRelayedOnlyToAnOwnerThatHasAHandler) {
  KV_REQUIRE_JOINING();
  TScratchDir dir;
  for (const bool withHandler : {false, true}) {
    SCOPED_TRACE(withHandler ? "handler" : "none");
    TTallowinThread thread;
    thread.InputFiles().Add(Corpus("11-pages.pdf"), "1-2", 0, true);
    thread.SetOutputFile((dir / "out.pdf").string());
    int calls = 0;
    int pages = 0;
    if (withHandler) {
      thread.OnPostProcessing = [&](TObject*, TPdfDocument& document) {
        ++calls;
        pages = document.PageCount();
      };
    }
    std::atomic<bool> ended{false};
    thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
    thread.Start();
    PollUntilDone(thread, ended);
    EXPECT_EQ(thread.ErrorMsg(), "");
    EXPECT_EQ(bool(thread.Merger().OnPostProcessing), withHandler);
    EXPECT_EQ(calls, withHandler ? 1 : 0);
    EXPECT_EQ(pages, withHandler ? 2 : 0);
    EXPECT_EQ(PageCountOf(dir / "out.pdf"), 2);
  }
}

// A cancel stops the parts after the one being written: every part that took its name stays and is
// listed, the last one before the cancel included. A cancel that comes as the split's very last part
// takes its name stops nothing: the split has finished, and its status says so. (The cancel is asked
// for while the part is about to take its name, which it then still takes.)
TEST(MergeThreadsTest, ACancelKeepsThePartsWrittenAndOneAfterTheLastStopsNothing) {
  struct TCase {
    const char* name;
    TPdfSplitMode mode;
    int32_t pageNo;
    std::vector<int> pages;  // of the inputs a.pdf, b.pdf, ...
    int cancelAtPart;        // the cancel comes as this part (from 1, over the run) takes its name
    std::vector<std::string> kept;
    bool finished;
  };
  const std::vector<TCase> cases = {
      {"burst, at the second of four", smBurst, 1, {4}, 2, {"a1.pdf", "a2.pdf"}, false},
      {"burst, at the last", smBurst, 1, {4}, 4, {"a1.pdf", "a2.pdf", "a3.pdf", "a4.pdf"}, true},
      {"at a page, at the first part", smAtPage, 2, {4}, 1, {"a1-2.pdf"}, false},
      {"odd and even, at the odd part", smEvenOdd, 0, {4}, 1, {"a-odd.pdf"}, false},
      {"after 2 pages, at the last part of the first input",
       smAfterNPages,
       2,
       {4, 3},
       2,
       {"a1-2.pdf", "a3-4.pdf"},
       false},
      {"after 2 pages, at the last part of the last input",
       smAfterNPages,
       2,
       {4, 3},
       4,
       {"a1-2.pdf", "a3-4.pdf", "b1-2.pdf", "b3-3.pdf"},
       true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    TScratchDir dir;
    TPdfSplitThread thread;
    for (size_t i = 0; i < test.pages.size(); ++i) {
      const fs::path input = dir / (std::string(1, char('a' + i)) + ".pdf");
      WriteBytes(input, BuildPagesPdf(test.pages[i]));
      thread.InputFiles().Add(input.string());
    }
    thread.SetSplitMode(test.mode);
    thread.SetPageNo(test.pageNo);
    thread.SetOutputDir((dir / "parts").string());
    int parts = 0;
    thread.Merger().OnReplaceTarget = [&](TObject*, const std::string&, const std::string&) {
      if (++parts == test.cancelAtPart) thread.CancelMerging();
    };
    std::atomic<bool> ended{false};
    thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
    thread.Start();
    PollUntilDone(thread, ended);
    EXPECT_EQ(thread.ErrorMsg(), "");
    std::vector<std::string> listed;
    for (const std::string& file : thread.OutputFiles())
      listed.push_back(fs::path(file).filename().string());
    EXPECT_EQ(listed, test.kept);
    std::vector<std::string> onDisk = test.kept;
    std::sort(onDisk.begin(), onDisk.end());
    EXPECT_EQ(FolderNames(dir / "parts"), onDisk);
    EXPECT_EQ(thread.Finished(), test.finished);
    if (test.finished)
      EXPECT_TRUE(thread.StatusMsg().starts_with("Auftrennung abgeschlossen")) << thread.StatusMsg();
    else
      EXPECT_EQ(thread.StatusMsg(), kThreadCancelRequested);
  }
}

// A join's file that took the output's name has finished the join, whatever cancel came as it did: the
// closing status is the join's own.
TEST(MergeThreadsTest, ACancelAsTheJoinsFileTakesItsNameStopsNothing) {
  TScratchDir dir;
  WriteBytes(dir / "a.pdf", BuildPagesPdf(3));
  TTallowinThread thread;
  thread.InputFiles().Add((dir / "a.pdf").string());
  thread.SetOutputFile((dir / "out.pdf").string());
  thread.Merger().OnReplaceTarget = [&](TObject*, const std::string&, const std::string&) {
    thread.CancelMerging();
  };
  std::atomic<bool> ended{false};
  thread.OnTerminate = [&](TCustomSplitMergeThread&) { ended = true; };
  thread.Start();
  PollUntilDone(thread, ended);
  EXPECT_TRUE(thread.Finished());
  EXPECT_TRUE(thread.StatusMsg().starts_with("Zusammenführung abgeschlossen")) << thread.StatusMsg();
  EXPECT_EQ(thread.ErrorMsg(), "");
  EXPECT_TRUE(fs::exists(dir / "out.pdf"));
}
