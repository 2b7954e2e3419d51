/*
 * Drives a progress hub with recording handlers and compares the exact order of what they receive.
 * The tests cover the filter that lets percentages only rise, the cancel flag that stops reporting
 * until it is reset, and the saved messages that bring back an outer status with its percentage.
 * Further tests move handlers between hubs, check percentage rounding, and let one thread report
 * while another changes handlers and cancels.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Libraries/PDF/Progress/PdfProgress.h"

namespace {

// Records what the hub reports, as "kind:value" lines.
struct TRecorder {
  // Appends are not locked, so the threaded test counts with atomics instead of using this
  // recorder.
  std::vector<std::string> lines;
  // The returned handler captures this, so the recorder must stay alive while the hub can still
  // call it.
  TStatusEvent Status(const std::string& kind) {
    return [this, kind](TObject*, const std::string& text) { lines.push_back(kind + ":" + text); };
  }
  // The abort argument is left untouched, so recording never cancels the work being reported.
  TProgressEvent Progress(const std::string& kind) {
    return [this, kind](TObject*, int32_t percent, bool&) {
      lines.push_back(kind + ":" + std::to_string(percent));
    };
  }
};

using Lines = std::vector<std::string>;

TEST(PdfProgress, PercentagesOnlyRiseExceptZero) {
  auto hub = std::make_shared<TPdfProgressObject>();
  TRecorder rec;
  hub->SetOnProgressTotal(rec.Progress("total"));
  hub->SetOnProgressDetail(rec.Progress("detail"));
  hub->SetOnHideProgress(rec.Progress("hidden"));
  // The second 10 is dropped as well as the 5, since a percentage must exceed the last one, while
  // 0 passes as a restart. Dropped values still return true: the result says whether to continue,
  // not whether a handler ran.
  for (const int p : {10, 5, 10, 20, 0})
    EXPECT_TRUE(hub->RaiseProgressTotalEvent(p));
  EXPECT_EQ(rec.lines, (Lines{"total:10", "total:20", "total:0"}));

  rec.lines.clear();
  hub->ShowProgress(false);
  EXPECT_FALSE(hub->GetIsShowProgress());
  hub->RaiseProgressDetailEvent(10);
  hub->RaiseProgressDetailEvent(5);
  hub->RaiseStatusDetailEvent("not shown");
  EXPECT_EQ(rec.lines, (Lines{"hidden:10", "hidden:5"})) << "hidden detail goes unfiltered elsewhere";
  hub->ShowProgress(true);
  // Had the hidden 10 been remembered as the last position, this 5 would be filtered out.
  hub->RaiseProgressDetailEvent(5);
  EXPECT_EQ(rec.lines.back(), "detail:5") << "hidden percentages did not move the last position";
}

TEST(PdfProgress, CancelFlag) {
  auto hub = std::make_shared<TPdfProgressObject>();
  TRecorder rec;
  EXPECT_FALSE(hub->CheckAbort()) << "no handlers: nothing to poll";
  hub->SetOnProgressDetail(rec.Progress("detail"));
  EXPECT_FALSE(hub->CheckAbort());
  EXPECT_EQ(rec.lines, (Lines{"detail:1"})) << "the detail handler is polled with 1";

  hub->SetOnProgressTotal(rec.Progress("total"));
  hub->SetAbortFlag();
  rec.lines.clear();
  EXPECT_FALSE(hub->RaiseProgressTotalEvent(50));
  EXPECT_FALSE(hub->RaiseProgressDetailEvent(50));
  EXPECT_TRUE(hub->GetAborted());
  EXPECT_TRUE(rec.lines.empty()) << "no handler runs once cancelled";
  hub->ResetAbortFlag();
  EXPECT_TRUE(hub->RaiseProgressTotalEvent(50));

  // Handlers cancel through their flag argument.
  hub->SetOnProgressTotal([](TObject*, int32_t percent, bool& abort) { abort = percent >= 60; });
  EXPECT_TRUE(hub->RaiseProgressTotalEvent(55));
  EXPECT_FALSE(hub->RaiseProgressTotalEvent(60));
  // Returning 60 made the handler set the abort, and that sticks in the hub; without the reset the
  // checks below would start out cancelled.
  hub->ResetAbortFlag();
  int checks = 0;
  hub->SetOnCheckAbort([&](TObject* sender, bool& aborted) {
    EXPECT_EQ(sender, hub.get());
    aborted = ++checks >= 2;
  });
  // This query makes checks 1 and gets false, the next makes it 2 and gets true. The third finds
  // the flag set, so the count stays at 2.
  EXPECT_FALSE(hub->GetAborted());
  EXPECT_TRUE(hub->CheckAbort());
  EXPECT_TRUE(hub->GetAborted());
  EXPECT_EQ(checks, 2) << "once set, the flag is answered without asking";
}

TEST(PdfProgress, NestedStatusGivesTheCallerBack) {
  auto hub = std::make_shared<TPdfProgressObject>();
  TRecorder rec;
  hub->SetOnStatusDetail(rec.Status("status"));
  hub->SetOnProgressDetail(rec.Progress("detail"));
  hub->RaiseStatusDetailEventSaveMessage("A");
  hub->RaiseProgressDetailEvent(40);
  hub->RaiseStatusDetailEventSaveMessage("B");
  // The nested step restarts at 0, which passes the filter although 40 was already shown. The
  // restore then reports 40 again after 70, a step back that an ordinary report could not make.
  hub->RaiseProgressDetailEvent(0);
  hub->RaiseProgressDetailEvent(70);
  hub->RaiseStatusDetailEventRestoreMessage();
  EXPECT_EQ(rec.lines,
            (Lines{"status:A", "detail:40", "status:B", "detail:0", "detail:70", "status:A", "detail:40"}));
  rec.lines.clear();
  // 41 gets through only because the restore also put the last position back to 40; measured
  // against 70 it would be dropped.
  hub->RaiseProgressDetailEvent(41);
  hub->RaiseStatusDetailEventRestoreMessage();
  EXPECT_EQ(rec.lines, (Lines{"detail:41", "status:", "detail:41"}))
      << "the outermost restore ends the status";

  // The outermost message is gone: a later pair of saves does not bring it back.
  rec.lines.clear();
  hub->RaiseStatusDetailEventSaveMessage("C");
  hub->RaiseStatusDetailEventRestoreMessage();
  EXPECT_EQ(rec.lines, (Lines{"status:C", "status:", "detail:41"}));
}

TEST(PdfProgress, StatusErrorsAndEventCopies) {
  auto hub = std::make_shared<TPdfProgressObject>();
  TRecorder rec;
  hub->SetOnStatusTotal(rec.Status("total"));
  hub->SetOnForcedStatusTotal(rec.Status("forcedTotal"));
  hub->SetOnForcedStatusDetail(rec.Status("forcedDetail"));
  hub->SetOnError(rec.Status("error"));
  hub->RaiseStatusTotalEvent("Erstelle Objekttabelle...");
  hub->RaiseForcedStatusTotalEvent("x");
  hub->RaiseForcedStatusDetailEvent("y");
  hub->RaiseErrorEvent("kaputt");
  EXPECT_EQ(rec.lines,
            (Lines{"total:Erstelle Objekttabelle...", "forcedTotal:x", "forcedDetail:y", "error:kaputt"}));
  EXPECT_EQ(hub->LastError(), "kaputt");

  // Redirect for a while through a scratch hub, then give the events back.
  TPdfProgressObject saved;
  // The handlers are copied into the argument, so the hub keeps its own until they are
  // disconnected. Restoring copies too, which is why saved still holds its error handler at the
  // end.
  hub->SaveEvents(saved);
  hub->DisconnectProgressEvents();
  EXPECT_FALSE(hub->GetOnStatusTotal());
  rec.lines.clear();
  hub->RaiseStatusTotalEvent("lost");
  hub->RestoreEvents(saved);
  hub->RaiseStatusTotalEvent("back");
  EXPECT_EQ(rec.lines, (Lines{"total:back"}));
  EXPECT_TRUE(saved.GetOnError());
  EXPECT_FALSE(saved.GetOnHideProgress());
}

TEST(PdfProgress, CalcPercent) {
  // Exact halves round to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and
  // gives 38. Results are held to 0 through 100, and a zero or negative total gives 0 instead of
  // dividing.
  struct Case {
    int32_t total, part, expected;
  } cases[] = {{0, 5, 0},   {3, 1, 33},  {8, 1, 12},  {8, 3, 38}, {4, 9, 100},
               {200, 1, 0}, {200, 3, 2}, {10, -3, 0}, {-4, 1, 0}, {7, 7, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(CalcPercent(c.total, c.part), c.expected) << c.total << " " << c.part;
}

// Run under ThreadSanitizer (build-filters-tsan): a worker reports and polls while the main thread
// rewires handlers and cancels.
TEST(PdfProgress, CancelFromAnotherThread) {
  auto hub = std::make_shared<TPdfProgressObject>();
  std::atomic<int> reports{0};
  hub->SetOnProgressDetail([&](TObject*, int32_t, bool&) { ++reports; });
  hub->SetOnStatusDetail([](TObject*, const std::string&) {});
  std::atomic<bool> started{false};
  std::atomic<int> steps{0};
  std::thread worker([&] {
    started = true;
    // Only the cancel flag ends this loop. The counter wraps from 100 to 0, the one lower value
    // that the rising filter accepts.
    for (int i = 0; !hub->GetAborted(); i = (i + 1) % 101) {
      hub->RaiseStatusDetailEventSaveMessage("Objekte werden komprimiert...");
      hub->RaiseProgressDetailEvent(i);
      hub->RaiseStatusDetailEventRestoreMessage();
      ++steps;
    }
  });
  // Waiting for 100 full rounds makes sure the handler changes below overlap with a worker that is
  // already reporting.
  while (!started || steps < 100)
    std::this_thread::yield();
  for (int i = 0; i < 100; ++i)
    hub->SetOnProgressTotal([](TObject*, int32_t, bool&) {});
  hub->ShowProgress(false);
  hub->ShowProgress(true);
  hub->SetAbortFlag();
  // The worker uses locals by reference, so it must finish before they go out of scope; joining
  // before the flag is set would block forever.
  worker.join();
  EXPECT_TRUE(hub->GetAborted());
  EXPECT_FALSE(hub->RaiseProgressDetailEvent(100));
  EXPECT_GT(reports.load(), 0);
}

}  // namespace
