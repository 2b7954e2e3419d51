#include "apps/joiner/Runs/Runners.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "Common/Numbers.h"
#include "Common/TempFileManager.h"
#include "Libraries/Msg/MsgAttachments.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Document/SavePipeline.h"
#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"
#include "Platform/GnuGetText.h"
#include "Platform/SystemPlatform.h"
#include "Platform/SystemUtils.h"
#include "Platform/XdgFolders.h"
#include "apps/joiner/Engines/Processor/Linearizer.h"
#include "apps/joiner/Engines/Processor/ProcessorServer.h"
#include "apps/joiner/Runs/JoinContract.h"

namespace {

// The run under way in this process, for what is said when the display is lost: written on the main
// thread as runs begin and end, read by the thread that notices the loss.
struct TRunUnderWay {
  bool Running = false;
  bool Split = false;
  std::string Target;  // a join's output, a split's folder
  TFileIdentity Before;
};

std::mutex& RunUnderWayLock() {
  static std::mutex lock;
  return lock;
}

TRunUnderWay& RunUnderWay() {
  static TRunUnderWay run;
  return run;
}

void RecordRunBegins(bool split, const std::string& target, const TFileIdentity& before) {
  const std::lock_guard<std::mutex> hold(RunUnderWayLock());
  RunUnderWay() = {true, split, target, before};
}

void RecordRunEnds() {
  const std::lock_guard<std::mutex> hold(RunUnderWayLock());
  RunUnderWay() = {};
}

constexpr const char* kMailSubject = "Per E-Mail senden: ";
constexpr const char* kLeftOutText = "ausgelassen: %s";

bool IsFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

// Without a display a document viewer, file manager or mail editor would start where nobody sees it,
// or in the terminal waiting for an answer; the batch run says what it left out instead.
bool HelpersAllowed(const IRunnerHost& host, const std::string& what) {
  if (host.HasDisplay()) return true;
  std::cerr << "Tallowin: " << TranslateFilledText("keine Anzeige, nicht ausgeführt: " + what) << "\n";
  return false;
}

// A status line with text after it.
TStatusText StatusAfter(const TStatusText& line, const std::string& text) {
  std::vector<std::string> parts = line.Parts;
  if (parts.size() == 1 && parts.front().empty()) parts.clear();
  parts.push_back(text);
  return TStatusText(std::move(parts));
}

// A cancelled split's closing status: the cancel, and the parts it wrote, which stay, with their folder.
TStatusText SplitCancelledStatus(const std::vector<std::string>& parts) {
  if (parts.empty()) return TStatusText(std::vector<std::string>{kSplitCancelledText, kSplitNoPartKept});
  std::set<std::filesystem::path> folders;
  for (const std::string& part : parts)
    folders.insert(std::filesystem::path(part).parent_path());
  const std::string count = IntToStr(int64_t(parts.size()));
  return TStatusText(std::vector<std::string>{
      kSplitCancelledText, folders.size() == 1
                               ? FormatMessageText(kSplitPartsKept, {count, folders.begin()->string()})
                               : FormatMessageText(kSplitPartsKeptBeside, {count})});
}

void OpenDocument(const std::string& fileName, TLateOpenError lateError) {
  const std::string name = ExtractFileName(fileName);
  OpenWithReport(
      fileName, [name](TOpenURIError error) { return OpenErrorMessage(name, error); }, std::move(lateError));
}

void ShowFolderOf(const std::string& fileName, TLateOpenError lateError) {
  // The folder of a bare name ("out.pdf" from a jobs file) is the working folder.
  std::error_code error;
  const std::string file = std::filesystem::absolute(fileName, error).string();
  const std::string folder = ExtractFilePath(file);
  ShowFolderWithReport(
      file, [folder](TOpenURIError error) { return FolderOpenErrorMessage(folder, error); },
      std::move(lateError));
}

// The version of a PDF file's header ("%PDF-2.0" gives 2 and 0), 0 and 0 when there is none.
std::pair<int, int> PdfHeaderVersion(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  char header[8] = {};
  file.read(header, sizeof header);
  const auto digit = [&header](size_t at) {
    return header[at] >= '0' && header[at] <= '9' ? header[at] - '0' : 0;
  };
  if (file.gcount() < 8 || std::string_view(header, 5) != "%PDF-" || header[6] != '.') return {0, 0};
  return {digit(5), digit(7)};
}

// Embeds the attachments of the messages into the target; a PDF/A-1b file may hold none, so there each
// is named as left out. The texts to warn of: those, and what of a damaged message could not be read.
std::vector<std::string> EmbedMessageAttachments(const std::vector<std::string>& messages,
                                                 TPdfDocument& target, bool pdfA) {
  std::vector<std::string> texts;
  for (const std::string& message : messages) {
    std::vector<std::string> unread;
    if (!pdfA) {
      EmbedMsgAttachmentsInto(message, target, &unread);
    } else {
      for (const std::string& name : MsgAttachmentNames(message, &unread))
        texts.push_back(FormatMessageText(kPdfAAttachmentLeftOut,
                                          {name, std::filesystem::path(message).filename().string()}));
    }
    for (const std::string& line : unread)
      texts.push_back(FormatMessageText(kMessageNotWhollyRead, {line}));
  }
  return texts;
}

// The same into a written PDF file, saved in place; raises when the file cannot be read or saved.
std::vector<std::string> EmbedMessageAttachments(const std::vector<std::string>& messages,
                                                 const std::string& pdfFile) {
  if (messages.empty()) return {};
  TPdfDocument document;
  if (!document.OpenDocument(pdfFile, false)) throw Exception(document.LastError());
  struct TClose {
    TPdfDocument& Document;
    ~TClose() { Document.CloseDocument(); }
  } close{document};
  std::vector<std::string> texts = EmbedMessageAttachments(messages, document, false);
  document.SaveToFile(pdfFile, TPdfSaveOptions{soRemoveUnusedObjects});
  return texts;
}

// A linearized copy cut short (a full temporary folder) is no linearized file: the plain one is delivered.
constexpr const char* kLinearizedCutShort = "Die linearisierte Datei ist unvollständig.";
bool WholeLinearizedCopy(const std::string& file, const std::function<void(const std::string&)>& warn) {
  if (IsWholeLinearizedFile(file)) return true;
  warn(kLinearizedCutShort);
  return false;
}

// Why a join of the inputs into the output cannot run with these options, before anything is read; empty
// when it can. An output that is an input (the join would read what it replaces); an output in a folder
// that does not exist (the built-in engine's join makes no folders, and a mistyped one is not made for
// it); passwords the options cannot protect the output with (OutputPasswordError).
std::string MergeRefusal(const TInputDocuments& inputs, const std::string& outputFile,
                         const TPdfOutputOptions& options, bool pdfA) {
  const TSameFileAs isOutput(outputFile);
  for (const TInputDocument& input : inputs)
    if (isOutput(input.FileName)) return FormatMessageText(kMergeOutputIsInput, {outputFile});
  if (const std::string folder = std::filesystem::path(outputFile).parent_path().string();
      !folder.empty() && !IsFolder(folder))
    return FormatMessageText(kOutputFolderMissing, {folder});
  return OutputPasswordError(options, pdfA);
}

void PlayResultSound(const std::string& soundName) {
  TSystemPlatform& platform = GetSystemPlatform();
  const std::string own = platform.GetProgramPath() + soundName;
  if (IsExistingFile(own)) {
    platform.PlaySoundFile(own);
    return;
  }
  if (const std::string system = SystemNotificationSound(); !system.empty()) platform.PlaySoundFile(system);
}

TFileIdentity IdentityOf(const struct stat& info) {
  return {true, uint64_t(info.st_dev), uint64_t(info.st_ino),
          int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, int64_t(info.st_size)};
}

}  // namespace

TFileIdentity FileIdentity(const std::string& fileName) {
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0) return {};
  return IdentityOf(info);
}

TRunOutput MakeRunOutput(const TPdfOutputOptions& options, bool pdfA) {
  TRunOutput output;
  output.Title = options.Title;
  output.Author = options.Author;
  output.Subject = options.Subject;
  output.Keywords = options.Keywords;
  if (!options.OwnerPassword.empty() || !options.Userpassword.empty())
    output.Security = TOutputSecurity{options.OwnerPassword, options.Userpassword, options.Permissions,
                                      options.EncryptionMethod, options.CryptAlgorithm};
  output.PdfA = pdfA;
  output.Linearize = options.Linearize;
  output.Version = TargetVersionOf(options.SaveLevel);
  return output;
}

std::string OutputPasswordError(const TPdfOutputOptions& options, bool pdfA) {
  // Passwords the user chose that this run cannot have: a file without them is not the one asked for.
  if (options.PasswordsLost) return FormatMessageText(kPasswordsUnavailable, {options.PasswordsLostCause});
  if (options.OwnerPassword.empty() && options.Userpassword.empty()) return {};
  // A PDF/A-1 file is never encrypted: it is said before anything is read, not once all is.
  if (pdfA) return kSavePdfAEncrypted;
  // Neither engine guesses a method for passwords the settings say not to encrypt with.
  if (options.EncryptionMethod == emNoEncryption) return kPasswordsWithoutEncryption;
  return PasswordMethodError(options.Userpassword, options.OwnerPassword, options.EncryptionMethod);
}

std::string SystemNotificationSound() {
  std::vector<std::string> dirs{UserDataDir()};
  for (const std::string& dir : SystemDataDirs())
    dirs.push_back(dir);
  for (const std::string& dir : dirs) {
    const std::string candidate = dir + "/sounds/freedesktop/stereo/complete.oga";
    if (!dir.empty() && IsExistingFile(candidate)) return candidate;
  }
  return {};
}

// --- TJoinRunner ---------------------------------------------------------------------------------

TJoinRunner::TJoinRunner(TTallowinConfiguration& config, IRunnerHost& host,
                         const TTallowinCommandLine& commandLine)
    : config_(config),
      host_(host),
      lateErrors_(std::make_shared<TCallbackBox>(
          [&host](std::function<void()> call) { host.PostToMainThread(std::move(call)); })),
      commandLine_(commandLine) {}

TJoinRunner::~TJoinRunner() {
  lateErrors_->Close();
  CancelAndWait();
}

struct TJoinRunner::TOutputRecord {
  std::mutex Mutex;
  std::optional<TFileIdentity> Placed;  // the file that took the output's name, as it was then
  bool ReplacedOther = false;           // it replaced a file that came or changed after the choice
};

TJoinRequest TJoinRunner::BuildJoinRequest(const TInputDocuments& inputs, const std::string& outputFile,
                                           bool pdfA, bool abortOnError, bool processor) {
  TJoinRequest request;
  request.Inputs = inputs;
  request.OutputFile = outputFile;
  // The file a join replaces goes to the trash, in a batch run (which asks nothing) as in the window
  // (whose save dialog asked): the user can still have it back.
  request.TrashReplacedOutput = true;
  request.AbortOnError = abortOnError;
  if (config_.SavePasswords) request.Passwords = config_.Passwords.Strings();
  request.ImageOCR = config_.MergeOptions.ImageOCR;
  request.OcrLanguage = config_.MergeOptions.OcrLanguage;
  request.LanguageServer = config_.MergeOptions.LanguageServer;
  request.Output = MakeRunOutput(config_.MergeOptions.OutputOptions, pdfA);
  request.CheckResult = [inputs, outputFile, security = request.Output.Security, abortOnError, processor](
                            const std::vector<TMergeItemOutcome>& outcomes, const std::string& written) {
    std::optional<TOutputSecurity> expected = security;
    // The processor encrypts with the method the written file's version decides where the method is
    // "compatible", and grants what its method can say of the privileges asked (the rest is warned of).
    if (processor && expected) {
      if (ProcessorEncryption(expected->EncryptionMethod) < 0)
        expected->EncryptionMethod = std::apply(CompatibleEncryptionMethod, PdfHeaderVersion(written));
      expected->Permissions = ProcessorPrivilegesGranted(expected->EncryptionMethod, expected->Permissions);
    }
    return CheckJoin(inputs, outcomes, written, outputFile, expected, abortOnError);
  };
  request.OnPlacing = [record = outputRecord_](const std::string& written) {
    const TFileIdentity placed = FileIdentity(written);
    const std::lock_guard<std::mutex> hold(record->Mutex);
    record->Placed = placed;
  };
  request.ConfirmReplace = [this](const TReplacedFile& replaced) { ConfirmReplace(replaced); };
  return request;
}

void TJoinRunner::ConfirmReplace(const TReplacedFile& replaced) {
  struct stat info {};
  if (::fstatat(replaced.Folder, replaced.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  const TFileIdentity found = IdentityOf(info);
  // The file that was there when the name was chosen: the choice took it (the save dialog asked).
  if (found == outputBefore_) return;
  // Another window or run wrote it meanwhile: the window asks as the save dialog asks of a file that is
  // there; a batch replaces it, as it replaces the outputs it finds, and says so.
  if (!batchProcessing_) {
    const std::string& output = replaced.Path.string();
    int answer = mrNo;
    host_.RunOnMainThread([&] {
      if (!closing_ && worker_ && !worker_->Cancelled())
        answer = host_.AskQuestion(TranslateFilledText(FormatMessageText(kOutputAppearedQuestion, {output})),
                                   TMsgDlgType::mtConfirmation,
                                   MsgDlgButtons({TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}));
    });
    if (answer != mrYes) throw Exception(FormatMessageText(kOutputAppearedKept, {output}));
  }
  const std::lock_guard<std::mutex> hold(outputRecord_->Mutex);
  outputRecord_->ReplacedOther = true;
}

bool TJoinRunner::OutputWritten() const {
  std::optional<TFileIdentity> placed;
  if (outputRecord_) {
    const std::lock_guard<std::mutex> hold(outputRecord_->Mutex);
    placed = outputRecord_->Placed;
  }
  return placed && FileIdentity(result_.OutputFile) == *placed;
}

TWorkerEvents TJoinRunner::MakeWorkerEvents(bool split, bool processor) {
  const uint64_t generation = generation_;
  TWorkerEvents events;
  events.OnTerminate = [this, generation, split] {
    host_.PostToMainThread([this, generation, split] {
      if (generation != generation_ || !worker_) return;
      split ? SplitThreadTerminate() : MergeThreadTerminate();
    });
  };
  events.OnPassword = [this](const std::string& fileName, std::string& password, bool& cancel) {
    password.clear();
    cancel = true;
    // The worker has said whose password it waits for: the status line says it as the question opens,
    // not at the poll's next tick, which may come while the question is open or never before it.
    host_.RunOnMainThread([&] {
      ShowWorkerStatus();
      cancel = !AskPassword(fileName, password);
    });
    if (cancel) password.clear();
  };
  // Printed on the main thread (the printer client belongs to it, and the window is served while it
  // waits for the printer) while the worker waits. What the printed PDF holds is read back here, on the
  // worker's thread. A failed conversion raises its cause here, inside the engine's join of the item: the
  // engine reports it as that item's error, once, and goes on or stops as for any failing item.
  events.OnNeedPDFConversion = [this, processor, embedding = fontEmbedding_](const std::string& fileName) {
    std::string pdf, error;
    // A run cancelled meanwhile converts nothing more.
    host_.RunOnMainThread([&] {
      if (!closing_ && !(worker_ && worker_->Cancelled()))
        pdf = MergerNeedPDFConversionEvent(fileName, &error);
    });
    if (pdf.empty()) {
      if (!error.empty()) throw Exception(error);
      return pdf;
    }
    std::vector<std::string> warnings;
    if (std::string fonts = ConvertedFontsWarning(fileName, pdf, embedding); !fonts.empty())
      warnings.push_back(std::move(fonts));
    // The attachments of an e-mail come with its printed pages, as with the built-in engine.
    if (processor && IsMessageFile(fileName))
      for (std::string& text : EmbedMessageAttachments({fileName}, pdf))
        warnings.push_back(std::move(text));
    if (!warnings.empty())
      host_.RunOnMainThread([&] {
        for (const std::string& text : warnings) {
          requestWarnings_.push_back(text);
          MergerStatusEvent(text);
        }
      });
    return pdf;
  };
  // The processor linearizes the written join (or each part of a split), or else the linearizer alone
  // does, on the worker's thread: the window goes on answering, and a cancel or a closing window stops
  // it at once. A file that stays plain is delivered all the same, with a warning.
  events.OnLinearize = [this, step = OnLongStep](const std::string& input, const std::string& output,
                                                 const std::string& password, const TWorkerCalls& calls) {
    if (calls.Cancelled()) return false;
    // The step has begun once the linearizer first asks whether to go on.
    bool begun = false;
    TWorkerCalls asked = calls;
    asked.Cancelled = [&] {
      if (!begun && step) step(TLongStep::lsLinearize);
      begun = true;
      return calls.Cancelled();
    };
    const bool linearized = LinearizeWrittenJoin(input, output, password, asked);
    if (!linearized && !calls.Cancelled()) notLinearized_ = true;
    return linearized;
  };
  events.OnLongStep = OnLongStep;
  // Asked on the worker thread, answered on the main thread; a closing window answers cancel, so the
  // worker never waits for a window that is going away. A batch run asks nothing.
  if (batchProcessing_) return events;
  events.OnRequest = [this](const std::string& message, int type, int buttons) {
    int result = mrCancel;
    host_.RunOnMainThread([&] {
      if (!closing_ && worker_)
        result = host_.AskQuestion(message, TMsgDlgType(type), TMsgDlgButtons(buttons));
    });
    return result;
  };
  return events;
}

void TJoinRunner::StartMerge(const TInputDocuments& inputs, const std::string& outputFile, bool pdfA,
                             bool abortOnError) {
  if (Running()) return;  // one run at a time
  result_ = TRunResult{};
  result_.OutputFile = outputFile;
  outputBefore_ = FileIdentity(outputFile);
  outputRecord_ = std::make_shared<TOutputRecord>();
  RecordRunBegins(false, outputFile, outputBefore_);
  notLinearized_ = false;
  shownStatus_.clear();
  shownProgress_ = -1;
  shownWarnings_ = 0;
  shownErrors_ = 0;
  passwordFile_.clear();
  passwordAnswered_ = false;
  // Refused before anything is touched, whichever engine would run.
  if (const std::string text = MergeRefusal(inputs, outputFile, config_.MergeOptions.OutputOptions, pdfA);
      !text.empty()) {
    ShowErrorStatus(text);
    RecordError(text);
    RaiseToUser("Fehler beim Zusammenführen: " + text);
    FinishMerge();
    return;
  }
  // Both engines run on a worker thread: the window keeps drawing, and Cancel and Close act.
  const bool processor = config_.MergeOptions.Engine == TMergeEngine::meBrisco;
  try {
    const std::shared_ptr<IJoinEngine> engine =
        processor ? (processorFactory_ ? CreateProcessorJoinEngine(processorFactory_) : nullptr) : engine_;
    if (!engine) throw Exception(processor ? ProcessorNotAvailableText : EngineNotAvailableText);
    ++generation_;
    requestErrors_.clear();
    requestWarnings_.clear();
    TJoinRequest request = BuildJoinRequest(inputs, outputFile, pdfA, abortOnError, processor);
    // The processor's join neither linearizes nor sets the version: it says so when it has written.
    notLinearized_ = !processor && request.Output.Linearize && !CanLinearize();
    if (const std::string text = EncryptionRaisesVersionText(request.Output); !processor && !text.empty())
      requestWarnings_.push_back(text);
    TWorkerEvents events = MakeWorkerEvents(false, processor);
    // The attachments of the e-mails printed for the join go into the target itself; a PDF/A-1b file
    // may hold none, so there each is named as left out.
    if (!processor && std::any_of(inputs.begin(), inputs.end(),
                                  [](const TInputDocument& input) { return IsMessageFile(input.FileName); }))
      events.OnPostProcessing = [this, pdfA = request.Output.PdfA](TPdfDocument& target) {
        if (!conversion_) return;
        for (const std::string& text : EmbedMessageAttachments(conversion_->Messages(), target, pdfA))
          host_.RunOnMainThread([&] {
            requestWarnings_.push_back(text);
            MergerStatusEvent(text);
          });
      };
    worker_ = engine->CreateJoinWorker(request, std::move(events));
    workerIsSplit_ = false;
    processorRun_ = processor;
    runOutput_ = request.Output;
    host_.SetRunning(true, false);
    polling_ = true;
    worker_->Start();
  } catch (const std::exception& error) {
    worker_.reset();
    polling_ = false;
    host_.SetRunning(false, false);
    const std::string text = GetExceptionMessage(&error);
    ShowErrorStatus(text);
    RecordError(text);
    RaiseToUser("Fehler beim Zusammenführen: " + text);
    FinishMerge();
  }
}

void TJoinRunner::ReportProcessorLeftOut() {
  const auto warn = [this](const std::string& text) {
    result_.Warnings.push_back(text);
    MergerStatusEvent(text);
  };
  const std::string& outputFile = result_.OutputFile;
  if (const std::optional<TOutputSecurity>& security = runOutput_.Security) {
    // The method the file's version decided, as the check found it.
    TEncryptionMethod method = security->EncryptionMethod;
    if (ProcessorEncryption(method) < 0)
      method = std::apply(CompatibleEncryptionMethod, PdfHeaderVersion(outputFile));
    if ((method == emRC4_40 || method == emRC4_128) && PdfHeaderVersion(outputFile).first >= 2)
      warn(kMergeRc4InPdf20);
    for (const std::string& text : ProcessorPrivilegeWarnings(method, security->Permissions))
      warn(text);
  }
  if (runOutput_.PdfA) warn(ProcessorJoinNotPdfAText);
  if (runOutput_.Version.Version) warn(ProcessorJoinKeepsVersionText);
  if (runOutput_.Linearize) {
    result_.Warnings.push_back(ProcessorJoinNotLinearizedText);
    notLinearized_ = true;
  }
}

void TJoinRunner::StartSplit(const TInputDocuments& inputs, const std::string& outputDir, bool abortOnError) {
  if (Running()) return;
  const TSplitOptions& options = config_.SplitOptions;
  TSplitRequest request;
  switch (options.Mode) {
    case TSplitMode::smBurst:
      request.Mode = TEngineSplitMode::esBurst;
      break;
    case TSplitMode::smAtPage:
      request.Mode = TEngineSplitMode::esAtPage;
      request.PageNo = options.AtPage;
      break;
    case TSplitMode::smAfterNPages:
      request.Mode = TEngineSplitMode::esAfterNPages;
      request.PageNo = options.AfterNPages;
      break;
    case TSplitMode::smEvenOdd:
      request.Mode = TEngineSplitMode::esEvenOdd;
      break;
    case TSplitMode::smEven:
    case TSplitMode::smOdd:
      // No engine mode: nothing is registered, so closing the window waits for no worker.
      RaiseAssertion("Assertion fehlgeschlagen");
  }
  for (const std::string& text :
       {std::string(engine_ ? "" : EngineNotAvailableText),
        OutputPasswordError(options.OutputOptions, options.OutputOptions.SaveAsPDFA)})
    if (!text.empty()) {
      RefusedBeforeStart(text);
      throw Exception(text);
    }
  request.Inputs = inputs;
  request.OutputDir = outputDir;
  request.AbortOnError = abortOnError;
  if (config_.SavePasswords) request.Passwords = config_.Passwords.Strings();
  request.Output = MakeRunOutput(options.OutputOptions, options.OutputOptions.SaveAsPDFA);
  notLinearized_ = request.Output.Linearize && !CanLinearize();
  result_ = TRunResult{};
  result_.OutputFile = outputDir;
  shownStatus_.clear();
  shownProgress_ = -1;
  shownWarnings_ = 0;
  shownErrors_ = 0;
  passwordFile_.clear();
  passwordAnswered_ = false;
  ++generation_;
  worker_ = engine_->CreateSplitWorker(request, MakeWorkerEvents(true));
  RecordRunBegins(true, outputDir, {});
  workerIsSplit_ = true;
  splitOutputDir_ = outputDir;
  splitInputCount_ = inputs.size();
  host_.SetRunning(true, true);
  polling_ = true;
  try {
    worker_->Start();
  } catch (...) {
    RecordRunEnds();
    worker_.reset();
    polling_ = false;
    host_.SetRunning(false, true);
    throw;
  }
}

void TJoinRunner::Poll() {
  if (!worker_ || !polling_) return;
  // A run that does not abort on errors goes on past an input it could not use: each error is shown
  // once as it comes, and the status and the bar go on after it. The first error is the run's error
  // event (a box where the error mode asks for one); the later ones show in the status line, and the
  // end of the run names them all.
  if (const std::vector<std::string> errors = worker_->Errors(); errors.size() > shownErrors_) {
    const bool first = shownErrors_ == 0;
    shownErrors_ = errors.size();
    const std::string error = errors.back();
    if (!first) {
      shownStatus_ = error;
      ShowErrorStatus(error);
      return;
    }
    // Polling pauses while the event runs: a message box runs the event loop, which may end the run.
    polling_ = false;
    const uint64_t generation = generation_;
    workerIsSplit_ ? SplitterErrorEvent(error) : MergerErrorEvent(error);
    if (worker_ && generation == generation_) polling_ = true;
    return;
  }
  ShowWorkerStatus();
  // A warning stays in the status line until the next status replaces it.
  if (const std::vector<std::string> warnings = worker_->Warnings(); warnings.size() > shownWarnings_) {
    shownWarnings_ = warnings.size();
    ShowStatus(warnings.back());
  }
  if (const int progress = worker_->ProgressPercent(); progress != shownProgress_) {
    shownProgress_ = progress;
    host_.ShowProgress(progress);
  }
}

void TJoinRunner::ShowWorkerStatus() {
  if (!worker_) return;
  if (const std::string status = worker_->StatusMsg(); status != shownStatus_) MergerStatusEvent(status);
}

bool TJoinRunner::AskPassword(const std::string& fileName, std::string& password) {
  if (closing_) return false;
  // The engine asks again for the same document only when the answer before did not open it.
  const bool again = passwordAnswered_ && fileName == passwordFile_;
  const bool answered = host_.AskPassword(fileName, password, again);
  passwordFile_ = fileName;
  passwordAnswered_ = answered;
  return answered;
}

void TJoinRunner::CancelMerging() {
  if (worker_) worker_->CancelMerging();
}

void TJoinRunner::CancelAndWait() {
  closing_ = true;
  try {
    if (worker_) worker_->CancelMerging();
    // The worker may wait for an answer from the main thread, so the main thread keeps handling them.
    while (worker_) {
      host_.ProcessPendingEvents();
      if (worker_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (...) {
    worker_.reset();
  }
  closing_ = false;
}

std::string TJoinRunner::MergerNeedPDFConversionEvent(const std::string& fileName, std::string* error) {
  if (!conversion_) conversion_ = std::make_unique<TPdfConversion>(printerServer_);
  return conversion_->Convert(
      fileName, fontEmbedding_, [this](const std::string& text) { MergerStatusEvent(text); },
      [this, error](const std::string& text) {
        if (error) {
          *error = text;
          return;
        }
        MergerErrorEvent(text);
      });
}

void TJoinRunner::ShowStatus(const TStatusText& text) {
  shownLine_ = text;
  host_.ShowStatus(text);
}

void TJoinRunner::ShowErrorStatus(const TStatusText& text) {
  shownLine_ = text;
  host_.ShowErrorStatus(text);
}

TLateOpenError TJoinRunner::LateOpenerErrors() {
  // An after-run action's opener that fails once the run has ended (no viewer for the kind, found out
  // after seconds) is one more message of that run: the status keeps the run's closing words before
  // it, and an error box shows it while the runner lives.
  const uint64_t generation = generation_;
  return LateErrorsThrough(lateErrors_, [this, generation](const std::string& text) {
    if (generation == generation_) result_.Errors.push_back(text);
    ShowErrorStatus(AfterShownLine(text));
    if (batchProcessing_ && OnLateActionError)
      OnLateActionError(text);
    else
      RaiseToUser(text);
  });
}

struct TJoinRunner::TPartsOpening {
  std::vector<std::string> Names;  // of the parts, in their order
  uint64_t Generation = 0;         // the run whose errors the message joins
  std::mutex Mutex;                // the rest is the main thread's, these the openers' too:
  std::vector<bool> NotOpened;     // failed, or never handed to the opener
  std::string Cause;               // the system's text of the first failure
  bool Failed = false;
  bool Opening = true;  // the parts are still being handed over: the end of that reports
  bool Reported = false;
  TStatusText Before{std::string()};  // the status line before the message
  std::string LastMessage;            // the message as it stands in the run's errors
  bool BoxOpen = false;               // a box of the message is open
  std::string BoxShown;               // the message the last box showed
};

void TJoinRunner::OpenSplitParts(const std::vector<std::string>& files) {
  auto opening = std::make_shared<TPartsOpening>();
  for (const std::string& file : files)
    opening->Names.push_back(ExtractFileName(file));
  opening->NotOpened.assign(files.size(), false);
  opening->Generation = generation_;
  const auto failed = [opening](size_t part, const std::string& cause) {
    std::lock_guard lock(opening->Mutex);
    opening->NotOpened[part] = true;
    if (!opening->Failed) opening->Cause = cause;
    opening->Failed = true;
  };
  for (size_t part = 0; part < files.size(); ++part) {
    {
      // Once one failed, the others would fail alike (the opener has nothing for the kind): they wait.
      std::lock_guard lock(opening->Mutex);
      if (opening->Failed) {
        std::fill(opening->NotOpened.begin() + std::ptrdiff_t(part), opening->NotOpened.end(), true);
        break;
      }
    }
    try {
      // A late failure arrives on the opener's thread; it is told on the main thread, after the parts have
      // been handed over, never in a box that would hold up the wait for the next opener.
      OpenWithReport(
          files[part], [](TOpenURIError error) { return OpenURIErrorText(error); },
          [this, opening, part, failed, box = lateErrors_](const std::string& cause) {
            failed(part, cause);
            box->Post([this, opening] {
              if (!opening->Opening) ReportPartsNotOpened(*opening);
            });
          });
    } catch (const std::exception& error) {
      failed(part, GetExceptionMessage(&error));
    }
  }
  opening->Opening = false;
  bool anyFailed = false;
  {
    std::lock_guard lock(opening->Mutex);
    anyFailed = opening->Failed;
  }
  if (anyFailed) ReportPartsNotOpened(*opening);
}

void TJoinRunner::ReportPartsNotOpened(TPartsOpening& opening) {
  std::string names, cause;
  {
    std::lock_guard lock(opening.Mutex);
    for (size_t part = 0; part < opening.Names.size(); ++part)
      if (opening.NotOpened[part]) names += (names.empty() ? "" : ", ") + opening.Names[part];
    cause = opening.Cause;
  }
  const std::string text = FormatMessageText(kPartsNotOpenedText, {names, cause});
  if (opening.Reported && text == opening.LastMessage) return;
  // One message for the whole action: a later failure rewrites it where it stands.
  if (opening.Generation == generation_) {
    const auto earlier = std::find(result_.Errors.begin(), result_.Errors.end(), opening.LastMessage);
    if (opening.Reported && earlier != result_.Errors.end())
      *earlier = text;
    else
      result_.Errors.push_back(text);
  }
  opening.LastMessage = text;
  if (!opening.Reported) opening.Before = shownLine_;
  opening.Reported = true;
  ShowErrorStatus(StatusAfter(opening.Before, text));
  // Never two boxes at once, and each names every part not opened so far: a part whose opener fails
  // while a box is open (the box runs the event loop) is named in the next one, when that closes.
  if (opening.BoxOpen) return;
  while (opening.BoxShown != opening.LastMessage) {
    opening.BoxShown = opening.LastMessage;
    opening.BoxOpen = true;
    RaiseToUser(opening.BoxShown);
    opening.BoxOpen = false;
  }
}

void TJoinRunner::MergerStatusEvent(const std::string& text) {
  shownStatus_ = text;
  ShowStatus(text);
}

void TJoinRunner::MergerErrorEvent(const std::string& text) {
  shownStatus_ = text;
  ShowErrorStatus(text);
  RecordError(text);
  if (config_.MergeOptions.ErrorMode == TMergeErrorMode::emRaise && !commandLine_.Silent()) RaiseToUser(text);
}

void TJoinRunner::SplitterErrorEvent(const std::string& text) {
  shownStatus_ = text;
  ShowErrorStatus(text);
  RecordError(text);
  // As the join's: errors set to be ignored show in the status line only. A split goes on past an
  // input it cannot split, so whether the poll saw such an error before the end must not decide
  // whether a box comes.
  if (config_.SplitOptions.ErrorMode == TMergeErrorMode::emRaise && !commandLine_.Silent()) RaiseToUser(text);
}

void TJoinRunner::RecordError(const std::string& text) {
  result_.Errors.push_back(text);
}

void TJoinRunner::RefusedBeforeStart(const std::string& text) {
  result_ = TRunResult{};
  RecordError(text);
}

void TJoinRunner::TakeWorkerErrors(const IRunWorker& worker) {
  // The poll saw the latest error at best; the worker kept them all, in order (a failed conversion
  // among them, as its item's error), the errors of what the main thread did for the worker after them.
  result_.Errors.clear();
  for (const std::string& error : worker.Errors())
    result_.Errors.push_back(error);
  result_.Warnings = worker.Warnings();
  result_.Warnings.insert(result_.Warnings.end(), requestWarnings_.begin(), requestWarnings_.end());
  requestWarnings_.clear();
  result_.Errors.insert(result_.Errors.end(), requestErrors_.begin(), requestErrors_.end());
  requestErrors_.clear();
}

bool TJoinRunner::LinearizeWrittenJoin(const std::string& input, const std::string& output,
                                       const std::string& password, const TWorkerCalls& calls) const {
  // The reasons are warnings: the plain file is still the join the user asked for. A cancelled run
  // gives none: its file is not delivered.
  auto warn = [&calls](const std::string& text) {
    if (!calls.Cancelled()) calls.Warning(text);
  };
  std::unique_ptr<IPdfProcessor> processor = processorFactory_ ? processorFactory_() : nullptr;
  if (processor) {
    processor->OnStatus = calls.Status;
    processor->Cancelled = calls.Cancelled;
    // A processor that cannot be bound is no failure: libqpdf stands in for it.
    std::vector<std::string> activationErrors;
    processor->OnError = [&activationErrors](const std::string& text) { activationErrors.push_back(text); };
    if (!processor->Activate()) processor.reset();
  }
  // The status says what is done, whichever linearizes, not that a processor is being bound.
  calls.Status(kLinearizingText);
  if (processor) {
    bool reported = false;
    processor->OnError = [&](const std::string& text) {
      reported = true;
      warn(text);
    };
    const bool linearized = processor->Linearize(input, output, password);
    calls.Status("");
    if (!linearized && !reported) warn("Linearisierung fehlgeschlagen");
    return linearized && WholeLinearizedCopy(output, warn);
  }
  try {
    LinearizePdfFile(input, output, password, calls.Cancelled);
    calls.Status("");
    return WholeLinearizedCopy(output, warn);
  } catch (const std::exception& error) {
    warn(GetExceptionMessage(&error));
    return false;
  }
}

void TJoinRunner::ReportNotLinearized(const std::string& written) {
  if (!notLinearized_ || written.empty()) return;
  MergerStatusEvent(NotLinearizedText);
  result_.Warnings.push_back(NotLinearizedText);
}

void TJoinRunner::RaiseToUser(const std::string& text) {
  // A batch run without a display writes its errors to standard error when it ends, and so does a silent
  // one, which never waits for a person; a silent window says them in its status line.
  if (commandLine_.Silent() || (batchProcessing_ && !host_.HasDisplay())) return;
  host_.ShowErrorBox(text);
}

void TJoinRunner::MergeThreadTerminate() {
  polling_ = false;
  std::unique_ptr<IRunWorker> worker = std::move(worker_);
  host_.SetRunning(false, false);
  ShowStatus(worker->StatusMsg());
  TakeWorkerErrors(*worker);
  // The last warning outlasts the closing status; a cancel or an error replaces it.
  if (!result_.Warnings.empty()) ShowStatus(result_.Warnings.back());
  if (worker->Cancelled()) {
    ShowStatus(kMergeCancelledText);
    result_.Cancelled = true;
    worker.reset();
    FinishMerge();
    return;
  }
  const std::string error = worker->ErrorMsg();
  // What the run wrote, and nothing else of that name, is what it hands over.
  const bool written = result_.Written = OutputWritten();
  if (!error.empty()) {
    ShowErrorStatus(ClosingStatus(worker->StatusMsg(), error, written));
    // Under emIgnore the after-run action still runs; only emRaise stops here.
    if (config_.MergeOptions.ErrorMode == TMergeErrorMode::emRaise) {
      RaiseToUser("Fehler beim Zusammenführen: " + error);
      worker.reset();
      FinishMerge();
      return;
    }
  }
  MergeLearnedPasswords(*worker);
  worker.reset();
  if (result_.OutputFile.empty()) {
    // Without a name there is no file to speak of; the engine has said why, unless it said nothing.
    if (result_.Errors.empty()) RecordError(kMergeNoOutputFile);
  } else if (!written) {
    // An older file of that name, left as it was (a full disk, an input that gave no page), is no result.
    RecordError(FormatMessageText(kOutputNotWritten, {result_.OutputFile}));
    SayActionNotTaken(false, int(config_.MergeOptions.Action));
  } else {
    bool replacedOther = false;
    {
      const std::lock_guard<std::mutex> hold(outputRecord_->Mutex);
      replacedOther = outputRecord_->ReplacedOther;
    }
    if (replacedOther) {
      const std::string text = FormatMessageText(kOutputAppearedReplaced, {result_.OutputFile});
      result_.Warnings.push_back(text);
      MergerStatusEvent(text);
    }
    if (processorRun_ && error.empty()) ReportProcessorLeftOut();
    ReportNotLinearized(result_.OutputFile);
    try {
      ExecuteMergeAction(result_.OutputFile, config_.MergeOptions.Action);
    } catch (const std::exception& exception) {
      ReportActionError(GetExceptionMessage(&exception));
    }
  }
  FinishMerge();
}

void TJoinRunner::SayActionNotTaken(bool split, int action) {
  std::string text;
  if (split) {
    const auto kind = TSplitAction(action);
    text = kind == TSplitAction::saOpenDocuments ? kNotOpenedNoPart
           : kind == TSplitAction::saOpenFolder  ? kFolderNotShownNoPart
           : kind == TSplitAction::saEMail       ? kNoMailNoPart
                                                 : "";
  } else {
    const auto kind = TMergeAction(action);
    const char* pattern = kind == TMergeAction::maOpenFile     ? kNotOpenedNotWritten
                          : kind == TMergeAction::maOpenFolder ? kFolderNotShownNotWritten
                          : kind == TMergeAction::maEMail      ? kNoMailNotWritten
                                                               : nullptr;
    if (pattern) text = FormatMessageText(pattern, {result_.OutputFile});
  }
  if (text.empty()) return;
  result_.Warnings.push_back(text);
  ShowErrorStatus(AfterShownLine(text));
}

void TJoinRunner::ReportActionError(const std::string& text) {
  ShowErrorStatus(AfterShownLine(text));
  RecordError(text);
  RaiseToUser(text);
}

TStatusText TJoinRunner::AfterShownLine(const std::string& text) const {
  return StatusAfter(shownLine_, text);
}

TStatusText TJoinRunner::ClosingStatus(const std::string& status, const std::string& error,
                                       bool wentThrough) const {
  // A run that went through closes with its own status; one that did not, with the error that ended
  // it. Every other error of the run is an input left out, each named.
  std::vector<std::string> leftOut = result_.Errors;
  std::string head = status;
  if (!wentThrough || status.empty()) {
    head = error;
    if (const auto last = std::find(leftOut.rbegin(), leftOut.rend(), error); last != leftOut.rend())
      leftOut.erase(std::next(last).base());
  }
  if (leftOut.empty()) return head;
  // "head; ausgelassen: first; second; ...", each part translated by itself.
  std::vector<std::string> parts{head, FormatMessageText(kLeftOutText, {leftOut.front()})};
  parts.insert(parts.end(), std::next(leftOut.begin()), leftOut.end());
  return TStatusText(std::move(parts));
}

std::string TStatusText::Translated() const {
  std::string text;
  for (const std::string& part : Parts) {
    const std::string translated = TranslateFilledText(part);
    if (translated.empty()) continue;
    if (!text.empty()) {
      // A sentence's full stop gives way to the separator ("3 Teile geschrieben; ausgelassen: ..."); an
      // ellipsis stays.
      if (text.back() == '.' && (text.size() < 2 || text[text.size() - 2] != '.')) text.pop_back();
      text += "; ";
    }
    text += translated;
  }
  return text;
}

void TJoinRunner::SplitThreadTerminate() {
  RecordRunEnds();
  polling_ = false;
  std::unique_ptr<IRunWorker> worker = std::move(worker_);
  host_.SetRunning(false, true);
  ShowStatus(worker->StatusMsg());
  TakeWorkerErrors(*worker);
  // As after a join, the last warning (a part that gave up its PDF/A claim) outlasts the closing status.
  if (!result_.Warnings.empty()) ShowStatus(result_.Warnings.back());
  if (worker->Cancelled()) {
    result_.Cancelled = true;
    ShowStatus(SplitCancelledStatus(worker->OutputFiles()));
    return;
  }
  const std::string error = worker->ErrorMsg();
  if (!error.empty()) {
    // Each input that could not be split is named; the split went on with the others. One that split
    // none of its inputs closes with the last error, as a join that wrote nothing.
    const bool splitAny = worker->RanToEnd() && result_.Errors.size() < splitInputCount_;
    ShowErrorStatus(ClosingStatus(worker->StatusMsg(), error, splitAny));
    if (config_.SplitOptions.ErrorMode == TMergeErrorMode::emRaise) {
      RaiseToUser("Fehler beim Auftrennen: " + error);
      return;
    }
  }
  MergeLearnedPasswords(*worker);
  const std::vector<std::string> files = worker->OutputFiles();
  worker.reset();
  if (!files.empty()) ReportNotLinearized(files.back());
  try {
    ExecuteSplitAction(splitOutputDir_, files, config_.SplitOptions.Action);
  } catch (const std::exception& exception) {
    ReportActionError(GetExceptionMessage(&exception));
  }
}

void TJoinRunner::MergeLearnedPasswords(const IRunWorker& worker) {
  if (!config_.SavePasswords) return;
  for (const std::string& password : worker.PasswordList())
    if (config_.Passwords.IndexOf(password) < 0) config_.Passwords.Add(password);
}

std::string LostDisplayText() {
  const std::lock_guard<std::mutex> hold(RunUnderWayLock());
  const TRunUnderWay& run = RunUnderWay();
  std::string text = TranslateText(kDisplayLostText);
  if (!run.Running) return text;
  if (run.Split) return text + " " + TranslateText(kDisplayLostSplitText);
  const bool written = IsExistingFile(run.Target) && FileIdentity(run.Target) != run.Before;
  return text + " " +
         FormatMessageText(TranslateText(written ? kDisplayLostJoinWritten : kDisplayLostJoinNotWritten),
                           {run.Target});
}

void TJoinRunner::FinishMerge() {
  RecordRunEnds();
  // The converted documents go with the run that read them.
  conversion_.reset();
  // The result stays until the next run begins: the window lists its messages.
  const TRunResult result = result_;
  if (OnMergeFinished)
    OnMergeFinished(result);
  else if (batchProcessing_)
    host_.CloseMainWindow();
}

void TJoinRunner::ExecuteMergeAction(const std::string& fileName, TMergeAction action) {
  switch (action) {
    case TMergeAction::maNone:
      break;
    case TMergeAction::maOpenFile:
      if (HelpersAllowed(host_, "öffnen " + fileName)) OpenDocument(fileName, LateOpenerErrors());
      break;
    case TMergeAction::maOpenFolder:
      if (HelpersAllowed(host_, "Ordner zeigen " + fileName)) ShowFolderOf(fileName, LateOpenerErrors());
      break;
    case TMergeAction::maEMail: {
      if (!HelpersAllowed(host_, "E-Mail " + fileName)) break;
      const std::vector<std::string> attachments{fileName};
      std::string errorText;
      if (!GetSystemPlatform().SendEMail("", "", kMailSubject + ExtractFileName(fileName), "", &attachments,
                                         &errorText))
        throw Exception(errorText);
      break;
    }
    case TMergeAction::maPlaySound:
      PlayResultSound("Merged.wav");
      break;
    case TMergeAction::maClose:
      host_.CloseMainWindow();
      break;
  }
}

void TJoinRunner::ExecuteSplitAction(const std::string& folder, const std::vector<std::string>& files,
                                     TSplitAction action) {
  // Parts saved beside their sources have no one folder to show.
  if (!IsFolder(folder)) return;
  // A split that wrote no part hands nothing over.
  if (files.empty() && (action == TSplitAction::saOpenDocuments || action == TSplitAction::saOpenFolder ||
                        action == TSplitAction::saEMail))
    return SayActionNotTaken(true, int(action));
  switch (action) {
    case TSplitAction::saNone:
      break;
    case TSplitAction::saOpenDocuments:
      if (HelpersAllowed(host_, "öffnen " + folder)) OpenSplitParts(files);
      break;
    case TSplitAction::saOpenFolder:
      if (HelpersAllowed(host_, "Ordner zeigen " + folder)) ShowFolderOf(files.front(), LateOpenerErrors());
      break;
    case TSplitAction::saEMail: {
      if (!HelpersAllowed(host_, "E-Mail " + folder)) break;
      std::string subject = kMailSubject;
      for (const std::string& file : files)
        subject += ExtractFileName(file) + "; ";
      std::string errorText;
      if (!GetSystemPlatform().SendEMail("", "", subject, "", &files, &errorText)) throw Exception(errorText);
      break;
    }
    case TSplitAction::saPlaySound:
      PlayResultSound("Split.wav");
      break;
    case TSplitAction::saClose:
      host_.CloseMainWindow();
      break;
  }
}
