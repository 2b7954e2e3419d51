// The processor's join on a worker thread of its own, as the built-in engine's runs: the window keeps
// drawing and its Cancel and Close act while the processor works, and the runner polls the same status,
// progress and errors. The processor takes the inputs as the built-in engine does (ProcessorClient.h);
// the worker gives it the shell's answers (passwords, conversions, the language question of OCR).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Common/TextFormat.h"
#include "Common/Threads.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/MergeThreads.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Platform/ErrorMessages.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/Engines/EngineOcr.h"
#include "apps/joiner/Engines/JoinEngine.h"
#include "apps/joiner/Engines/Processor/PdfProcessor.h"

namespace {

constexpr const char* kProcessorJoinFailed = "Fehler beim Zusammenführen";

class TProcessorWorker : public IRunWorker {
 public:
  TProcessorWorker(std::unique_ptr<IPdfProcessor> processor, TJoinRequest request, TWorkerEvents events)
      : processor_(std::move(processor)), request_(std::move(request)), events_(std::move(events)) {}
  ~TProcessorWorker() override {
    if (thread_.joinable()) thread_.join();
  }

  void Start() override {
    // Where the system starts no thread, the run is refused with the cause.
    if (!thread_.joinable()) thread_ = StartThread([this] { Run(); });
  }
  void CancelMerging() override {
    cancelled_ = true;
    // A join whose file holds the output's name has finished: its status stays what it is.
    if (!placed_) SetStatus(kThreadCancelRequested);
  }
  std::string StatusMsg() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::string ErrorMsg() const override {
    std::lock_guard lock(mutex_);
    return errors_.empty() ? std::string() : errors_.back();
  }
  std::vector<std::string> Errors() const override {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::vector<std::string> Warnings() const override {
    std::lock_guard lock(mutex_);
    return warnings_;
  }
  int ProgressPercent() const override { return progress_; }
  bool Cancelled() const override { return cancelled_ && !placed_; }
  bool RanToEnd() const override { return ranToEnd_; }
  // Read after the end of the run.
  std::vector<std::string> PasswordList() const override { return processor_->KnownPasswords; }
  std::vector<std::string> OutputFiles() const override { return {}; }

 private:
  void SetStatus(const std::string& text) {
    std::lock_guard lock(mutex_);
    status_ = text;
  }
  // Once a cancel is asked for, every later status reads the cancel text.
  void RelayStatus(const std::string& text) {
    SetStatus(cancelled_ && !placed_ ? std::string(kThreadCancelRequested) : text);
  }
  void AddError(const std::string& text) {
    std::lock_guard lock(mutex_);
    errors_.push_back(text);
  }
  void AddWarning(const std::string& text) {
    std::lock_guard lock(mutex_);
    warnings_.push_back(text);
  }
  bool HasErrors() const {
    std::lock_guard lock(mutex_);
    return !errors_.empty();
  }

  void Run() {
    const auto start = std::chrono::steady_clock::now();
    try {
      ranToEnd_ = Join();
    } catch (const std::exception& error) {
      AddError(GetExceptionMessage(&error));
    }
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    RelayStatus(FormatMessageText(kThreadMergeDone, {FormatDuration(seconds)}));
    if (events_.OnTerminate) events_.OnTerminate();
  }

  void Connect(IPdfProcessor& processor) {
    processor.OnStatus = [this](const std::string& text) { RelayStatus(text); };
    processor.OnError = [this](const std::string& text) { AddError(text); };
    processor.OnWarning = [this](const std::string& text) { AddWarning(text); };
    processor.OnProgress = [this](int percent) { progress_ = percent; };
    processor.Cancelled = [this] { return cancelled_.load(); };
    processor.OnPassword = [this](const std::string& fileName, std::string& password, bool& cancel) {
      SetStatus(FormatMessageText(kThreadPasswordRequired, {ExtractFileName(fileName)}));
      password.clear();
      cancel = true;
      if (events_.OnPassword) events_.OnPassword(fileName, password, cancel);
    };
    if (events_.OnNeedPDFConversion)
      processor.OnNeedPDFConversion = [this](const std::string& fileName) {
        SetStatus(FormatMessageText(kThreadConverting, {ExtractFileName(fileName)}));
        return events_.OnNeedPDFConversion(fileName);
      };
    if (request_.ImageOCR)
      processor.OnPictureEngine = [this](TSandrel& engine) {
        engine.SetImageOCR(true);
        engine.OnImageOcr = ImageOcrHandler(engine, request_, events_);
      };
    processor.KnownPasswords = request_.Passwords.value_or(std::vector<std::string>());
  }

  // The join; true when its file took the output's name.
  bool Join() {
    IPdfProcessor& processor = *processor_;
    Connect(processor);
    if (!processor.Activate()) {
      if (!HasErrors()) AddError(processor.LastError());
      return false;
    }
    const std::string& outputFile = request_.OutputFile;
    const TRunOutput& output = request_.Output;
    // The join is written once, beside the output, with its information and its encryption: no other
    // copy of it (no plain one of a join to be protected) is ever on disk. The runner's check looks at it
    // before it takes the output's name; the file it replaces then goes to the trash.
    TProcessorJoinOutput& file = processor.JoinOutput;
    file.WriteInfo = !output.Title.empty() || !output.Author.empty() || !output.Subject.empty() ||
                     !output.Keywords.empty();
    file.Title = output.Title;
    file.Author = output.Author;
    file.Subject = output.Subject;
    file.Keywords = output.Keywords;
    file.Security = output.Security;
    bool checked = false;
    file.BeforeCommit = [&](const std::string& written) {
      if (cancelled_) return false;
      checked = true;
      try {
        // The output is looked at as the commit takes it: what the engine refuses is not replaced.
        if (std::string text = OutputRefusalText(outputFile); !text.empty()) throw EMergerException(text);
        if (request_.CheckResult) {
          const TJoinCheck found = request_.CheckResult(processor.InputOutcomes(), written);
          for (const std::string& error : found.Errors)
            AddError(error);
          for (const std::string& warning : found.Warnings)
            AddWarning(warning);
        }
        if (request_.OnPlacing) request_.OnPlacing(written);
      } catch (const std::exception& error) {
        AddError(GetExceptionMessage(&error));
        return false;
      }
      placed_ = true;
      return true;
    };
    if (request_.TrashReplacedOutput)
      file.KeepReplaced = [&outputFile, confirm = request_.ConfirmReplace](const TReplacedFile& replaced) {
        if (confirm) confirm(replaced);
        return KeepReplacedInTrash(outputFile, replaced);
      };
    const bool joined = processor.MergeFiles(request_.Inputs, outputFile, request_.AbortOnError);
    if (cancelled_ && !placed_) return false;
    // Nothing was written: what the join made of its inputs is said all the same. Where every input was
    // read and none gave a page (each range selected none), the join has none, as the built-in engine says.
    if (!checked) {
      const bool readEach = !HasErrors();
      for (const std::string& error : InputPageErrors(request_.Inputs, processor.InputOutcomes()))
        AddError(error);
      const std::vector<TMergeItemOutcome>& outcomes = processor.InputOutcomes();
      if (readEach && !joined && !cancelled_ && !outcomes.empty() &&
          std::none_of(outcomes.begin(), outcomes.end(),
                       [](const TMergeItemOutcome& each) { return each.Taken > 0; }))
        AddError(kMergeNoPages);
    }
    if (!joined && !HasErrors())
      AddError(processor.LastError().empty() ? std::string(kProcessorJoinFailed) : processor.LastError());
    return placed_;
  }

  std::unique_ptr<IPdfProcessor> processor_;
  const TJoinRequest request_;
  const TWorkerEvents events_;
  mutable std::mutex mutex_;
  std::string status_;
  std::vector<std::string> errors_, warnings_;
  std::atomic<int> progress_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> placed_{false};  // the join's file has taken (or is taking) the output's name
  std::atomic<bool> ranToEnd_{false};
  std::thread thread_;
};

class TProcessorJoinEngine : public IJoinEngine {
 public:
  explicit TProcessorJoinEngine(std::function<std::unique_ptr<IPdfProcessor>()> factory)
      : factory_(std::move(factory)) {}

  std::unique_ptr<IRunWorker> CreateJoinWorker(const TJoinRequest& request, TWorkerEvents events) override {
    std::unique_ptr<IPdfProcessor> processor = factory_ ? factory_() : nullptr;
    if (!processor) throw Exception(ProcessorNotAvailableText);
    return std::make_unique<TProcessorWorker>(std::move(processor), request, std::move(events));
  }
  // The processor splits nothing.
  std::unique_ptr<IRunWorker> CreateSplitWorker(const TSplitRequest&, TWorkerEvents) override {
    return nullptr;
  }

 private:
  std::function<std::unique_ptr<IPdfProcessor>()> factory_;
};

}  // namespace

std::shared_ptr<IJoinEngine> CreateProcessorJoinEngine(
    std::function<std::unique_ptr<IPdfProcessor>()> factory) {
  return std::make_shared<TProcessorJoinEngine>(std::move(factory));
}
