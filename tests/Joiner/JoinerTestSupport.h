// Stand-ins for the joining program's tests: a secret store in memory, a window host that records
// what it was asked to show, and an engine whose workers run on a thread and do what the test says.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/PlatformTestSupport.h"
#include "Platform/Registry.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/Engines/Processor/PdfProcessor.h"
#include "apps/joiner/Runs/Runners.h"
#include "printer/Protocol.h"
#include "support/TestSupport.h"

// A counter of the process's I/O ("rchar": bytes read so far, "wchar": written); "self" for this process.
// -1 once it cannot be read.
inline int64_t IoCounter(const std::string& pid, const std::string& counter) {
  std::ifstream io("/proc/" + pid + "/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with(counter + ":")) return std::stoll(line.substr(counter.size() + 1));
  return -1;
}

// Whether the task waits in open() for the other end of a pipe: its folder in /proc ("/proc/PID",
// "/proc/self/task/TID"). No time decides it: the kernel says where the task sleeps.
inline bool WaitsForPipePartner(const std::string& task) {
  std::ifstream in(task + "/wchan");
  std::string where;
  std::getline(in, where);
  return where == "wait_for_partner";
}
// Lets such a task go: each pipe is opened for writing without waiting, which wakes its readers, and
// closed.
inline void ReleasePipeReaders(const std::vector<std::filesystem::path>& pipes) {
  for (const std::filesystem::path& pipe : pipes)
    if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
}

// Registers the newest processor in the registry of the private home, so that a run may choose it.
inline void RegisterNewestProcessor() {
  TRegistry registry;
  const std::string id = vendrel::kServerVersions[11].PrinterClass;
  registry.WriteString(TRegistryRoot::ClassesRoot, "CLSID\\" + id + "\\TypeLib", "", id);
}

class TMemorySecretStore : public ISecretStore {
 public:
  bool answers = true;
  std::map<std::string, std::string> secrets;
  int stores = 0;

  std::optional<std::string> Lookup(const std::string& key) override {
    if (!answers) return std::nullopt;
    auto found = secrets.find(key);
    return found == secrets.end() ? std::string() : found->second;
  }
  bool Store(const std::string& key, const std::string& secret) override {
    if (!answers) return false;
    ++stores;
    secrets[key] = secret;
    return true;
  }
  bool Clear(const std::string& key) override {
    if (!answers) return false;
    secrets.erase(key);
    return true;
  }
};

// The main thread is the test's thread; posted calls wait in a queue until RunPosted.
class TRecordingHost : public IRunnerHost {
 public:
  bool display = true;
  bool passwordAnswer = false;
  std::string passwordGiven;
  std::vector<std::string> passwordRequests;  // the file of each prompt
  std::vector<bool> passwordAgain;            // each prompt said the password before was wrong
  std::function<void()> onAskPassword;        // runs while the prompt is open
  std::vector<std::string> statuses, errorStatuses, boxes;
  std::vector<int> progress;
  int closes = 0;
  bool running = false;

  std::function<void(const std::string&)> onStatus;  // also told each status shown
  void ShowStatus(const TStatusText& text) override {
    statuses.push_back(text.Translated());
    if (onStatus) onStatus(statuses.back());
  }
  void ShowErrorStatus(const TStatusText& text) override { errorStatuses.push_back(text.Translated()); }
  void ShowErrorBox(const std::string& text) override { boxes.push_back(text); }
  void SetRunning(bool value, bool) override { running = value; }
  void ShowProgress(int percent) override { progress.push_back(percent); }
  bool AskPassword(const std::string& fileName, std::string& password, bool again) override {
    passwordRequests.push_back(fileName);
    passwordAgain.push_back(again);
    if (onAskPassword) onAskPassword();
    password = passwordGiven;
    return passwordAnswer;
  }
  int AskQuestion(const std::string& message, TMsgDlgType, TMsgDlgButtons) override {
    questions.push_back(message);
    return questionAnswer;
  }
  std::vector<std::string> questions;
  int questionAnswer = mrCancel;
  void PostToMainThread(std::function<void()> call) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(call));
  }
  void RunOnMainThread(std::function<void()> call) override { call(); }
  // Whether a call waits to be run on the main thread.
  bool HasPosted() {
    std::lock_guard lock(mutex_);
    return !posted_.empty();
  }
  void ProcessPendingEvents() override { RunPosted(); }
  void CloseMainWindow() override { ++closes; }
  void SetTrayIconVisible(bool) override {}
  bool HasDisplay() const override { return display; }

  // Runs the posted calls (and those they post) until none is left, having waited waitMs for more: in
  // naps of 5 ms while none is there (a busy machine makes them longer, never fewer).
  void RunPosted(int waitMs = 0) {
    for (int naps = waitMs / 5;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (!posted_.empty()) {
          call = std::move(posted_.front());
          posted_.pop_front();
        }
      }
      if (call) {
        call();
        continue;
      }
      if (naps-- <= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

// What a fake worker does on its thread: it may set the error, write the output, learn passwords.
struct TFakeRunScript {
  std::string error;
  bool writeOutput = true;
  bool cancelled = false;
  std::vector<std::string> learnedPasswords;
  bool askPassword = false;
  std::string question;     // asked through OnRequest when set
  int questionDelayMs = 0;  // waited before the question
  std::shared_ptr<std::atomic<int>> questionAnswer = std::make_shared<std::atomic<int>>(-1);  // its answer
  std::vector<std::string> earlierErrors;  // reported before error, each replacing the last
  std::vector<std::string> warnings;       // the run's warnings, in order
  bool ranToEnd = true;                    // false: the error ended the run
  std::vector<std::string> outputFiles;    // a split's parts on disk
  // While running: the status and progress shown, until the gate (when given) opens.
  std::string runningStatus;
  int runningProgress = 100;
  std::shared_ptr<std::atomic<bool>> gate;
};

class TFakeWorker : public IRunWorker {
 public:
  TFakeWorker(TJoinRequest request, TWorkerEvents events, TFakeRunScript script)
      : request_(std::move(request)), events_(std::move(events)), script_(std::move(script)) {}
  ~TFakeWorker() override {
    if (thread_.joinable()) thread_.join();
  }
  void Start() override {
    thread_ = std::thread([this] {
      if (script_.askPassword) {
        std::string password;
        bool cancel = false;
        events_.OnPassword("secret.pdf", password, cancel);
        std::lock_guard lock(mutex_);
        passwordAnswer_ = cancel ? std::optional<std::string>() : password;
      }
      if (!script_.question.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(script_.questionDelayMs));
        // -2: nobody was there to ask.
        const int answer = events_.OnRequest
                               ? events_.OnRequest(script_.question, int(TMsgDlgType::mtConfirmation),
                                                   MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}))
                               : -2;
        *script_.questionAnswer = answer;
      }
      {
        std::lock_guard lock(mutex_);
        status_ = script_.runningStatus;
        progress_ = script_.runningProgress;
      }
      while (script_.gate && !*script_.gate)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (script_.writeOutput) {
        // As the engine does: the old output goes to the trash only when the new one replaces it.
        if (request_.TrashReplacedOutput && std::filesystem::exists(request_.OutputFile))
          DeleteToRecycleBin(request_.OutputFile, false);
        WriteBytes(request_.OutputFile, "%PDF-1.4\n%%EOF\n");
        if (request_.OnPlacing) request_.OnPlacing(request_.OutputFile);
      }
      {
        std::lock_guard lock(mutex_);
        error_ = script_.error;
        status_ = "fertig";
        progress_ = 100;
      }
      events_.OnTerminate();
    });
  }
  void CancelMerging() override { cancelled_ = true; }
  std::string StatusMsg() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::string ErrorMsg() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }
  std::vector<std::string> Errors() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> errors = script_.earlierErrors;
    if (!error_.empty()) errors.push_back(error_);
    return errors;
  }
  int ProgressPercent() const override {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<std::string> Warnings() const override { return script_.warnings; }
  bool Cancelled() const override { return script_.cancelled || cancelled_; }
  bool RanToEnd() const override { return script_.ranToEnd; }
  std::vector<std::string> PasswordList() const override {
    std::vector<std::string> list = request_.Passwords.value_or(std::vector<std::string>());
    list.insert(list.end(), script_.learnedPasswords.begin(), script_.learnedPasswords.end());
    return list;
  }
  std::vector<std::string> OutputFiles() const override { return script_.outputFiles; }
  std::optional<std::string> PasswordAnswer() const {
    std::lock_guard lock(mutex_);
    return passwordAnswer_;
  }

 private:
  TJoinRequest request_;
  TWorkerEvents events_;
  TFakeRunScript script_;
  mutable std::mutex mutex_;
  std::string status_, error_;
  int progress_ = 0;
  std::optional<std::string> passwordAnswer_;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

class TFakeEngine : public IJoinEngine {
 public:
  TFakeRunScript script;
  std::vector<TJoinRequest> joins;
  TFakeWorker* lastWorker = nullptr;

  std::unique_ptr<IRunWorker> CreateJoinWorker(const TJoinRequest& request, TWorkerEvents events) override {
    joins.push_back(request);
    auto worker = std::make_unique<TFakeWorker>(request, std::move(events), script);
    lastWorker = worker.get();
    return worker;
  }
  bool fakeSplits = false;  // splits run the script too (writing nothing); else there is no split worker
  std::unique_ptr<IRunWorker> CreateSplitWorker(const TSplitRequest& request, TWorkerEvents events) override {
    if (!fakeSplits) return nullptr;
    TJoinRequest join;
    join.Inputs = request.Inputs;
    TFakeRunScript split = script;
    split.writeOutput = false;
    auto worker = std::make_unique<TFakeWorker>(join, std::move(events), split);
    lastWorker = worker.get();
    return worker;
  }
};

// What a batch run said of one file joined on its own, and whether it refused the file.
struct TOneFileJoin {
  std::vector<std::string> Said;  // its warnings, then its errors
  bool Refused = false;           // nothing written, or an error names the file
};

// Joins inputs into output through the runner of a batch run from a shell without a display, with the
// engine given, and waits for its end; what the run asked and showed stays in host.
inline TRunResult RunBatchJoin(TTallowinConfiguration& config, TTallowinCommandLine& commandLine,
                               TRecordingHost& host, const TInputDocuments& inputs, const std::string& output,
                               TMergeEngine engine) {
  config.MergeOptions.Engine = engine;
  host.display = false;
  TJoinRunner runner(config, host, commandLine);
  runner.SetEngine(CreateNativeJoinEngine());
  runner.SetProcessorFactory(&CreatePdfProcessor);
  runner.SetBatchProcessing(true);
  bool ended = false;
  TRunResult result;
  runner.OnMergeFinished = [&](const TRunResult& finished) {
    result = finished;
    ended = true;
  };
  runner.StartMerge(inputs, output, false, false);
  // A guard against a hang: a busy machine may give the worker its turn late.
  for (int i = 0; i < 60000 && !ended; ++i)
    host.RunPosted(10);
  EXPECT_TRUE(ended) << output;
  return result;
}

// Joins input on its own into output through the runner of a batch run from a shell without a display,
// with the engine named ("processor"; any other name is the built-in engine), and waits for its end.
inline TOneFileJoin JoinOneFile(TTallowinConfiguration& config, TTallowinCommandLine& commandLine,
                                const std::filesystem::path& input, const std::filesystem::path& output,
                                const std::string& engine) {
  TRecordingHost host;
  const TRunResult result =
      RunBatchJoin(config, commandLine, host, {{input.string(), ""}}, output.string(),
                   engine == "processor" ? TMergeEngine::meBrisco : TMergeEngine::meNative);
  TOneFileJoin joined;
  joined.Said = result.Warnings;
  joined.Said.insert(joined.Said.end(), result.Errors.begin(), result.Errors.end());
  const std::string name = input.filename().string();
  joined.Refused = !std::filesystem::exists(output) ||
                   std::any_of(result.Errors.begin(), result.Errors.end(), [&name](const std::string& error) {
                     return error.find(name) != std::string::npos;
                   });
  return joined;
}

// Joins through the runner as a batch run from a shell without a display does, with either engine, into
// out.pdf of a scratch folder with a private home.
class TBatchJoinFixture : public ::testing::Test {
 protected:
  TBatchJoinFixture() {
    config_.SetSecretStore(nullptr);
    config_.MergeOptions.Action = TMergeAction::maNone;
    RegisterNewestProcessor();
    runner_.SetEngine(CreateNativeJoinEngine());
    runner_.SetProcessorFactory(&CreatePdfProcessor);
    runner_.SetBatchProcessing(true);
    host_.display = false;
    runner_.OnMergeFinished = [this](const TRunResult& result) { results_.push_back(result); };
  }
  // Joins the inputs into out.pdf with the engine (as PDF/A when asked) and waits for its end.
  TRunResult Join(TMergeEngine engine, const TInputDocuments& inputs, bool pdfA = false) {
    config_.MergeOptions.Engine = engine;
    results_.clear();
    std::filesystem::remove(output_);
    runner_.StartMerge(inputs, output_, pdfA, false);
    for (int i = 0; i < 60000 && runner_.Running(); ++i)
      host_.RunPosted(10);
    EXPECT_EQ(results_.size(), 1u);
    return results_.empty() ? TRunResult{} : results_.back();
  }

  TScratchDir dir_;
  TPrivateHome home_{dir_.Path()};
  std::string output_ = (dir_ / "out.pdf").string();
  TTallowinConfiguration config_;
  TRecordingHost host_;
  TTallowinCommandLine commandLine_{{"Tallowin"}};
  TJoinRunner runner_{config_, host_, commandLine_};
  std::vector<TRunResult> results_;
};
