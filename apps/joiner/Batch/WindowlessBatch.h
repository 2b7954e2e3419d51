// A batch run without a display: nobody can see a window or answer a question, so none is made. The
// run needs neither the GUI toolkit nor its platform plugin; the main thread runs a small event loop of
// its own (calls posted by the worker, the 200 ms poll of a running join) until the batch closes.
//
// What the window would show goes where a person at a terminal sees it: error boxes and password
// prompts as one line on standard error each (a prompt is answered with cancel), status texts nowhere.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "apps/joiner/Runs/Runners.h"

class TBatchController;

// Without a display: an error box's text, and a password prompt given up, as a line on standard error.
void ShowErrorWithoutDisplay(const std::string& german);
void GiveUpPasswordWithoutDisplay(const std::string& fileName);

class TWindowlessHost : public IRunnerHost {
 public:
  TWindowlessHost();

  // Runs posted calls and, while a run is going, the poll of every interval, until CloseMainWindow.
  // An error a call raises goes to onError instead of leaving the loop.
  void RunUntilClosed(const std::function<void()>& poll,
                      const std::function<void(const std::string&)>& onError,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(200));
  bool Closed() const;
  // The batch whose lines the prompts given up join, counted with them; standard error without one.
  void SetBatch(TBatchController* batch) { batch_ = batch; }

  void ShowStatus(const TStatusText&) override {}
  void ShowErrorStatus(const TStatusText&) override {}
  void ShowErrorBox(const std::string& text) override;
  void SetRunning(bool running, bool split) override;
  void ShowProgress(int) override {}
  bool AskPassword(const std::string& fileName, std::string& password, bool again) override;
  int AskQuestion(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons) override;
  void PostToMainThread(std::function<void()> call) override;
  void RunOnMainThread(std::function<void()> call) override;
  void ProcessPendingEvents() override;
  void CloseMainWindow() override;
  void SetTrayIconVisible(bool) override {}
  bool HasDisplay() const override { return false; }

 private:
  // The oldest posted call, or an empty one.
  std::function<void()> TakePosted();
  void RunGuarded(const std::function<void()>& call);

  const std::thread::id mainThread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
  bool running_ = false;
  bool closed_ = false;
  std::function<void(const std::string&)> onError_;
  TBatchController* batch_ = nullptr;
};

// The whole batch run of a command line that asks for one (settings, language, the jobs); returns the
// program's exit status. programFolder holds the catalogues ("" for the program's own folder).
int RunWindowlessBatch(const TTallowinCommandLine& commandLine, const std::string& programFolder = "");
