// The shell's seam to the joining engine: a join or split request becomes a worker thread with its own
// engine and target document, configured from the request before the thread starts.
#include <memory>

#include "Export/OCR/ImageOcrPage.h"
#include "Libraries/PDF/Document/Info/PdfDictInfo.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/MergeThreads.h"
#include "Libraries/PDF/File/FileErrorTexts.h"
#include "Libraries/PDF/Security/SecurityHandler.h"
#include "Platform/SystemUtils.h"
#include "apps/joiner/Engines/EngineOcr.h"
#include "apps/joiner/Engines/JoinEngine.h"

namespace {

// The pages the list counted go along: the join's bar counts them from the start.
void FillInputs(const TInputDocuments& inputs, TDocumentList& list) {
  for (const TInputDocument& input : inputs)
    list.Add(input.FileName, input.PageRange, input.PageCount, true);
}

// The output settings that go into a written document: information, security and version.
void ApplyDocumentOutput(const TRunOutput& output, TPdfDocument& target) {
  TPdfDictInfo& info = target.Info();
  info.SetTitle(output.Title);
  info.SetAuthor(output.Author);
  info.SetSubject(output.Subject);
  info.SetKeywords(output.Keywords);
  if (output.Version.Version) {
    target.Version().SetMajor(output.Version.Version->first);
    target.Version().SetMinor(output.Version.Version->second);
  }
  if (output.Security) {
    TSecurityParams params;
    FillSecurityParams(*output.Security, params);
    target.AddSecurity(&params);
  }
}

// The output settings that shape every save of the engine: PDF/A, linearization, the kind of
// cross-reference, and the version chosen, which the inputs then do not raise.
void ApplySaveOutput(const TRunOutput& output, TSandrel& merger) {
  TPdfSaveOptions options = merger.SaveOptions();
  if (output.PdfA) options.Include(soPDFA1BConform);
  // Without a linearizer the save would only write the file twice to end where it began.
  if (output.Linearize && CanLinearize()) options.Include(soLinearize);
  if (output.Version.CompressXRef) options.Include(soCompressXRef);
  merger.SetSaveOptions(options);
  merger.SetForcedVersion(output.Version.Version);
}

// What a long step of the engine's run asks and tells: the engine's cancel, its status and warnings.
TWorkerCalls CallsOf(TSandrel& merger) {
  TWorkerCalls calls;
  calls.Cancelled = [&merger] { return merger.Cancelled(); };
  calls.Status = [&merger](const std::string& text) { RaiseEvent(merger.OnStatus, &merger, text); };
  calls.Warning = [&merger](const std::string& text) { RaiseEvent(merger.OnWarning, &merger, text); };
  return calls;
}

// A written document is linearized by the shell's linearizer, when the output asks for it, on the
// worker's thread.
void HookLinearizer(const TRunOutput& output, const decltype(TWorkerEvents::OnLinearize)& linearize,
                    TSandrel& merger, TPdfDocument& target) {
  if (!output.Linearize || !linearize) return;
  target.OnLinearize = [linearize, &merger](TObject*, const std::string& input, const std::string& linearized,
                                            const std::string& password) {
    return linearize(input, linearized, password, CallsOf(merger));
  };
}

// A cancel that came while a long step ran stops the run before its file takes the output's name.
void StopWhenCancelled(const TSandrel& merger) {
  if (merger.Cancelled()) throw EAbort(kUserAbort);
}

// The file an output replaces goes to the trash; a cancel that came meanwhile takes it back out, and the
// new file does not take the name.
std::function<void()> TrashReplaced(const TSandrel& merger, const decltype(TWorkerEvents::OnLongStep)& step,
                                    const std::string& target, const TReplacedFile& replaced) {
  StopWhenCancelled(merger);
  if (step) step(TLongStep::lsTrash);
  std::function<void()> undo = KeepReplacedInTrash(target, replaced);
  if (merger.Cancelled()) {
    undo();
    throw EAbort(kUserAbort);
  }
  return undo;
}

constexpr const char* kOcrLanguageDownloading = "OCR-Sprachpaket wird geladen..";

}  // namespace

// Image pages of a join with OCR get the words the OCR adapter finds in their pictures. Its status and
// error texts go where the engine's own go, and the engine's cancel stops the recognition. A missing
// language is fetched from the language server only when the user says yes to the worker's question;
// without someone to ask (a batch run) or without a server nothing is fetched, and the status names the
// package that holds the language.
TMergerImageOcrEvent ImageOcrHandler(TSandrel& merger, const TJoinRequest& request,
                                     const TWorkerEvents& events) {
  TImageOcrPageOptions base;
  base.Language = request.OcrLanguage;
  if (events.OnRequest) {
    base.LanguageServer = request.LanguageServer;
    // The adapter's dialog kinds, button bits and results have the values of the shell's prompts.
    base.OnInstallOcrLanguageRequest =
        [ask = events.OnRequest](TObject*, const std::string& message, const std::string&, TMsgDlgType type,
                                 TMsgDlgButtons buttons) { return ask(message, int(type), int(buttons)); };
    // The download says so in the status and stops on the worker's cancel; the bar stays on the join's
    // one scale, which a download's own percentages would send back.
    base.OnOcrLanguageDownload = [&merger](TObject*, const std::vector<std::string>& urls,
                                           const std::string& file) {
      RaiseEvent(merger.OnStatus, &merger, std::string(kOcrLanguageDownloading));
      const bool done = DownloadUrlToFile(
          urls, file, [&merger](int64_t, int64_t, bool& cancel) { cancel = merger.Cancelled(); });
      RaiseEvent(merger.OnStatus, &merger, std::string());
      return done;
    };
  }
  return [&merger, base](TObject* sender, TBitmap32& image, float width, float height,
                         TOcrResolution resolution, std::vector<TMergerOcrChar>& words) {
    TImageOcrPageOptions options = base;
    options.DpiX = resolution.X;
    options.DpiY = resolution.Y;
    if (const auto* engine = dynamic_cast<const TSandrel*>(sender))
      options.FontManager = engine->Document().PdfFontManager();
    options.OnStatus = [&merger](TObject*, const std::string& text) {
      RaiseEvent(merger.OnStatus, &merger, text);
    };
    options.OnError = [&merger](TObject*, const std::string& text) {
      RaiseEvent(merger.OnError, &merger, text);
    };
    options.OnProgress = [&merger](TObject*, int, bool& abort) { abort = merger.Cancelled(); };
    return RecognizeImagePage(image, width, height, options, words);
  };
}

namespace {

class TNativeWorker : public IRunWorker {
 public:
  TNativeWorker(std::unique_ptr<TCustomSplitMergeThread> thread, TWorkerEvents events)
      : thread_(std::move(thread)), events_(std::move(events)) {
    thread_->OnPassword = [this](TObject*, const std::string& fileName, std::string& password, bool& cancel) {
      if (events_.OnPassword) {
        events_.OnPassword(fileName, password, cancel);
      } else {
        password.clear();
        cancel = true;
      }
    };
    thread_->OnNeedPDFConversion = [this](TObject*, const std::string& fileName, std::string& pdfFileName,
                                          std::string&) {
      if (events_.OnNeedPDFConversion) pdfFileName = events_.OnNeedPDFConversion(fileName);
    };
    if (events_.OnPostProcessing)
      thread_->OnPostProcessing = [this](TObject*, TPdfDocument& target) {
        events_.OnPostProcessing(target);
      };
    thread_->OnTerminate = [this](TCustomSplitMergeThread& thread) {
      // What the run held of its document goes here, on the worker's thread: freeing a long document
      // takes time that grows with it, and the window's thread handles the end. The engine keeps what
      // the end is told by (its flags, passwords and parts).
      thread.Merger().Document().CloseDocument();
      if (events_.OnTerminate) events_.OnTerminate();
    };
  }
  ~TNativeWorker() override { thread_.reset(); }  // the thread's destructor waits for it

  void Start() override { thread_->Start(); }
  void CancelMerging() override { thread_->CancelMerging(); }
  std::string StatusMsg() const override { return thread_->StatusMsg(); }
  std::string ErrorMsg() const override { return thread_->ErrorMsg(); }
  std::vector<std::string> Errors() const override { return thread_->Errors(); }
  std::vector<std::string> Warnings() const override { return thread_->Warnings(); }
  int ProgressPercent() const override { return thread_->ProgressPercent(); }
  // A cancel that came after the run's output was on disk whole (the join's file, the split's last part)
  // stopped nothing.
  bool Cancelled() const override { return thread_->Merger().Cancelled() && !thread_->Finished(); }
  bool RanToEnd() const override { return thread_->RanToEnd(); }
  // Read after the end of the run, when the worker no longer changes them.
  std::vector<std::string> PasswordList() const override { return thread_->Merger().PasswordList(); }
  std::vector<std::string> OutputFiles() const override {
    if (const auto* split = dynamic_cast<const TPdfSplitThread*>(thread_.get())) return split->OutputFiles();
    return thread_->Merger().OutputFiles();
  }

 private:
  std::unique_ptr<TCustomSplitMergeThread> thread_;
  TWorkerEvents events_;
};

TPdfSplitMode SplitModeOf(TEngineSplitMode mode) {
  switch (mode) {
    case TEngineSplitMode::esBurst:
      return smBurst;
    case TEngineSplitMode::esAtPage:
      return smAtPage;
    case TEngineSplitMode::esAfterNPages:
      return smAfterNPages;
    case TEngineSplitMode::esEvenOdd:
      return smEvenOdd;
  }
  return smBurst;
}

class TNativeJoinEngine : public IJoinEngine {
 public:
  std::unique_ptr<IRunWorker> CreateJoinWorker(const TJoinRequest& request, TWorkerEvents events) override {
    auto thread = std::make_unique<TTallowinThread>();
    FillInputs(request.Inputs, thread->InputFiles());
    thread->SetOutputFile(request.OutputFile);
    thread->SetAbortOnError(request.AbortOnError);
    thread->SetImageOcr(request.ImageOCR);
    // Pictures are decoded ahead of the join; the OCR handler below may run on several threads at once.
    thread->Merger().SetImageThreads(0);
    if (request.ImageOCR) thread->OnImageOcr = ImageOcrHandler(thread->Merger(), request, events);
    if (request.Passwords) thread->Merger().PasswordList() = *request.Passwords;
    TSandrel& merger = thread->Merger();
    ApplyDocumentOutput(request.Output, merger.Document());
    ApplySaveOutput(request.Output, merger);
    HookLinearizer(request.Output, events.OnLinearize, merger, merger.Document());
    if (request.TrashReplacedOutput)
      merger.OnReplacedFile = [&merger, step = events.OnLongStep, confirm = request.ConfirmReplace](
                                  TObject*, const std::string& target, const TReplacedFile& replaced) {
        StopWhenCancelled(merger);
        if (confirm) confirm(replaced);
        return TrashReplaced(merger, step, target, replaced);
      };
    // The runner checks the finished join before it takes the output's name.
    if (request.CheckResult || request.OnPlacing)
      merger.OnReplaceTarget = [check = request.CheckResult, placing = request.OnPlacing, &merger,
                                step = events.OnLongStep](TObject*, const std::string&,
                                                          const std::string& written) {
        if (check) {
          if (step) step(TLongStep::lsCheckWritten);
          const TJoinCheck found = check(merger.ItemOutcomes(), written);
          StopWhenCancelled(merger);
          for (const std::string& error : found.Errors)
            RaiseEvent(merger.OnError, &merger, error);
          for (const std::string& warning : found.Warnings)
            RaiseEvent(merger.OnWarning, &merger, warning);
        }
        if (placing) placing(written);
      };
    return std::make_unique<TNativeWorker>(std::move(thread), std::move(events));
  }

  std::unique_ptr<IRunWorker> CreateSplitWorker(const TSplitRequest& request, TWorkerEvents events) override {
    auto thread = std::make_unique<TPdfSplitThread>();
    FillInputs(request.Inputs, thread->InputFiles());
    thread->SetOutputDir(request.OutputDir);
    thread->SetSplitMode(SplitModeOf(request.Mode));
    thread->SetPageNo(request.PageNo);
    thread->SetAbortOnError(request.AbortOnError);
    if (request.Passwords) thread->Merger().PasswordList() = *request.Passwords;
    // Every part is a new document: it gets the output settings as the target of a join does.
    TSandrel& merger = thread->Merger();
    ApplySaveOutput(request.Output, merger);
    merger.OnSplitPart = [output = request.Output, linearize = events.OnLinearize, &merger](
                             TObject*, TPdfDocument& part) {
      ApplyDocumentOutput(output, part);
      HookLinearizer(output, linearize, merger, part);
    };
    // A part never takes the place of a file the user had: one that is an input of the run is refused,
    // any other goes to the trash once the part has its name.
    merger.OnReplaceTarget = [inputs = request.Inputs](TObject*, const std::string& part,
                                                       const std::string&) {
      const TSameFileAs isPart(part);
      for (const TInputDocument& input : inputs)
        if (isPart(input.FileName)) throw EMergerException(FormatMessageText(kMergeOutputIsInput, {part}));
    };
    merger.OnReplacedFile = [&merger, step = events.OnLongStep](TObject*, const std::string& part,
                                                                const TReplacedFile& replaced) {
      return TrashReplaced(merger, step, part, replaced);
    };
    return std::make_unique<TNativeWorker>(std::move(thread), std::move(events));
  }
};

}  // namespace

std::shared_ptr<IJoinEngine> CreateNativeJoinEngine() {
  return std::make_shared<TNativeJoinEngine>();
}
