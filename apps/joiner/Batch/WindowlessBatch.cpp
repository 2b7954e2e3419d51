/*
 * Runs a batch without a window, writing its errors to standard error. RunWindowlessBatch loads
 * the settings, turns away command lines it cannot run, connects host, runner and controller, and
 * posts the start of the batch as the first call. RunUntilClosed then works through posted calls
 * and polls the runner until CloseMainWindow is called. The queue and the running and closed flags
 * are shared between threads under one mutex.
 */
#include "apps/joiner/Batch/WindowlessBatch.h"

#include <future>
#include <iostream>

#include "Common/Exceptions.h"
#include "Platform/ErrorMessages.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemPlatform.h"
#include "apps/joiner/Batch/BatchModes.h"
#include "apps/joiner/Batch/Startup.h"
#include "apps/joiner/Engines/Processor/PdfProcessor.h"
#include "apps/shared/LanguageHelp.h"

// The thread that constructs the host counts as the main thread, so it must also be the one in
// RunUntilClosed.
TWindowlessHost::TWindowlessHost() : mainThread_(std::this_thread::get_id()) {}

void ShowErrorWithoutDisplay(const std::string& german) {
  std::cerr << "Tallowin: " << ElideMiddle(TranslateFilledText(german), kMaxShownText) << "\n";
}

void GiveUpPasswordWithoutDisplay(const std::string& fileName) {
  std::cerr << "Tallowin: " << TranslateFilledText(PasswordGivenUpText(fileName)) << "\n";
}

void TWindowlessHost::ShowErrorBox(const std::string& german) {
  ShowErrorWithoutDisplay(german);
}

bool TWindowlessHost::AskPassword(const std::string& fileName, std::string& password, bool) {
  if (batch_)
    batch_->PasswordGivenUp(fileName);
  else
    GiveUpPasswordWithoutDisplay(fileName);
  password.clear();
  return false;
}

// Nobody can answer, so each question counts as cancelled.
int TWindowlessHost::AskQuestion(const std::string&, TMsgDlgType, TMsgDlgButtons) {
  return mrCancel;
}

void TWindowlessHost::SetRunning(bool running, bool) {
  std::lock_guard lock(mutex_);
  running_ = running;
}

void TWindowlessHost::PostToMainThread(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(call));
  }
  wake_.notify_one();
}

void TWindowlessHost::RunOnMainThread(std::function<void()> call) {
  // Queuing and waiting here would block the only thread that empties the queue.
  if (std::this_thread::get_id() == mainThread_) {
    call();
    return;
  }
  // The worker waits until the main thread has run the call; an error it raises comes back here.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  PostToMainThread([call = std::move(call), done] {
    try {
      call();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

// An empty function means the queue is empty, which ends the loop in ProcessPendingEvents. The
// call is run after the lock is released, so it may post further calls itself.
std::function<void()> TWindowlessHost::TakePosted() {
  std::lock_guard lock(mutex_);
  if (posted_.empty()) return {};
  std::function<void()> call = std::move(posted_.front());
  posted_.pop_front();
  return call;
}

void TWindowlessHost::RunGuarded(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    const std::string text = GetExceptionMessage(std::current_exception());
    if (onError_)
      onError_(text);
    else
      ShowErrorBox(text);
  }
}

void TWindowlessHost::ProcessPendingEvents() {
  while (std::function<void()> call = TakePosted())
    RunGuarded(call);
}

void TWindowlessHost::CloseMainWindow() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_one();
}

bool TWindowlessHost::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void TWindowlessHost::RunUntilClosed(const std::function<void()>& poll,
                                     const std::function<void(const std::string&)>& onError,
                                     std::chrono::milliseconds interval) {
  onError_ = onError;
  auto nextPoll = std::chrono::steady_clock::now() + interval;
  for (;;) {
    ProcessPendingEvents();
    std::unique_lock lock(mutex_);
    if (closed_) break;
    // While nothing runs there is nothing to poll, so the thread sleeps until a call or the close.
    // The deadline starts afresh afterwards, as the old one may be long past.
    if (!running_) {
      wake_.wait(lock, [this] { return closed_ || !posted_.empty(); });
      nextPoll = std::chrono::steady_clock::now() + interval;
      continue;
    }
    // A posted call leaves nextPoll as it is: with an interval of 100 ms, a call at 40 ms still
    // leaves the poll due at 100 ms.
    if (wake_.wait_until(lock, nextPoll, [this] { return closed_ || !posted_.empty(); })) continue;
    // The poll may post calls or close the host, which take this same mutex.
    lock.unlock();
    nextPoll = std::chrono::steady_clock::now() + interval;
    RunGuarded(poll);
  }
  onError_ = nullptr;
}

int RunWindowlessBatch(const TTallowinCommandLine& commandLine, const std::string& programFolder) {
  TTallowinConfiguration& config = TallowinConfig();
  const TBatchKind kind = StartupSettings(config, commandLine);
  SwitchLanguage(config.Language,
                 programFolder.empty() ? GetSystemPlatform().GetProgramPath() : programFolder, "Tallowin",
                 "Tallowin");
  // Refused in the run's language, before anything is read or written.
  if (commandLine.Refused()) return ReportRefusals(commandLine);
  if (kind == TBatchKind::bkNone) return ReportNoDisplay();
  TWindowlessHost host;
  TJoinRunner runner(config, host, commandLine);
  runner.SetEngine(CreateNativeJoinEngine());
  runner.SetProcessorFactory(&CreatePdfProcessor);
  TBatchController batch(runner, config, commandLine, host);
  host.SetBatch(&batch);
  // Started from inside the loop, so that an exception while starting reaches batch.Abort through
  // RunGuarded.
  host.PostToMainThread([&batch, kind] {
    if (kind == TBatchKind::bkListFile)
      batch.RunListFile();
    else
      batch.RunLinesFile();
  });
  host.RunUntilClosed([&runner] { runner.Poll(); }, [&batch](const std::string& text) { batch.Abort(text); });
  ClosingSettings(config, config.Mode, runner.BatchProcessing());
  runner.CancelAndWait();
  return batch.ExitCode();
}
