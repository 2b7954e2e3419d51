// The event loop of a batch run without a window: calls from the worker run on the main thread (their
// errors come back to the worker), the poll runs only while a run is going, an error of a posted call
// goes to the batch, and closing ends the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "apps/joiner/Batch/WindowlessBatch.h"

TEST(WindowlessHostTest, WorkerCallsRunOnTheMainThreadAndTheirErrorsComeBack) {
  TWindowlessHost host;
  const std::thread::id mainThread = std::this_thread::get_id();
  std::thread::id ranOn;
  std::string workerSaw;
  std::thread worker([&] {
    host.RunOnMainThread([&] { ranOn = std::this_thread::get_id(); });
    try {
      host.RunOnMainThread([] { throw std::runtime_error("kaputt"); });
    } catch (const std::exception& error) {
      workerSaw = error.what();
    }
    host.CloseMainWindow();
  });
  std::vector<std::string> errors;
  host.RunUntilClosed([] {}, [&](const std::string& text) { errors.push_back(text); });
  worker.join();
  EXPECT_EQ(ranOn, mainThread);
  EXPECT_EQ(workerSaw, "kaputt");
  EXPECT_TRUE(errors.empty());  // the worker's own call raised to the worker, not to the batch
  EXPECT_TRUE(host.Closed());
}

TEST(WindowlessHostTest, PollsOnlyWhileRunningAndReportsErrorsOfPostedCalls) {
  TWindowlessHost host;
  std::atomic<int> polls{0};
  std::vector<std::string> errors;
  host.PostToMainThread([] { throw std::runtime_error("Datei defekt"); });
  host.PostToMainThread([&] { host.SetRunning(true, false); });
  host.RunUntilClosed(
      [&] {
        if (++polls == 3) {
          host.SetRunning(false, false);
          // Idle now: nothing polls until this posted call closes the loop.
          host.PostToMainThread([&] { host.CloseMainWindow(); });
        }
      },
      [&](const std::string& text) { errors.push_back(text); }, std::chrono::milliseconds(5));
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(errors, std::vector<std::string>{"Datei defekt"});
  // Questions nobody can answer are answered with cancel.
  std::string password = "x";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(host.AskPassword("/tmp/geheim.pdf", password, false));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("geheim.pdf"), std::string::npos);
  EXPECT_TRUE(password.empty());
  EXPECT_EQ(host.AskQuestion("Sprache installieren?", TMsgDlgType::mtConfirmation, {}), mrCancel);
}
