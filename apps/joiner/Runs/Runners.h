// Starting joins and splits, watching the running worker and finishing the run: the request built from
// the settings, the 200 ms poll, status and errors, learned passwords, and the after-run actions.
//
// The window side (status bar, tray balloons, message boxes, the thread hops) is the host's; without a
// display the host writes what a message box would show to standard error and asks nobody anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/SystemPlatform.h"
#include "apps/joiner/Documents/OpenErrors.h"
#include "apps/joiner/Engines/JoinEngine.h"
#include "apps/joiner/Engines/Processor/PdfProcessor.h"
#include "apps/joiner/Runs/PdfConversion.h"
#include "apps/joiner/Settings/CommandLine.h"
#include "apps/joiner/Settings/TallowinConfig.h"
#include "apps/shared/Prompts.h"

// A status line as German texts (placeholders filled in), shown translated and joined by "; ". It is
// kept in German so that a language switch translates it again.
struct TStatusText {
  std::vector<std::string> Parts;
  TStatusText(std::string german) : Parts{std::move(german)} {}
  TStatusText(const char* german) : Parts{german} {}
  explicit TStatusText(std::vector<std::string> parts) : Parts(std::move(parts)) {}
  // In the bound catalogue's language.
  std::string Translated() const;
};

class IRunnerHost {
 public:
  virtual ~IRunnerHost() = default;
  // The status label (with an information balloon while the tray icon shows).
  virtual void ShowStatus(const TStatusText& text) = 0;
  // The status label with an error balloon.
  virtual void ShowErrorStatus(const TStatusText& text) = 0;
  // An error the user has to acknowledge (the application's error box).
  virtual void ShowErrorBox(const std::string& text) = 0;
  // A run begins or ends: progress bar, the tab's button, the 200 ms poll.
  virtual void SetRunning(bool running, bool split) = 0;
  virtual void ShowProgress(int percent) = 0;
  // The password dialog; false when cancelled. again: the password given before was wrong.
  virtual bool AskPassword(const std::string& fileName, std::string& password, bool again) = 0;
  // A message box with the given kind and buttons; the result of the button pressed (mrCancel when
  // nobody can answer).
  virtual int AskQuestion(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons) = 0;
  // Runs the call on the main thread later; may be called from any thread.
  virtual void PostToMainThread(std::function<void()> call) = 0;
  // Runs the call on the main thread and waits for it; called from a worker thread.
  virtual void RunOnMainThread(std::function<void()> call) = 0;
  // Handles what is posted to the main thread, while the main thread waits for a worker.
  virtual void ProcessPendingEvents() = 0;
  virtual void CloseMainWindow() = 0;
  // The tray icon of batch runs.
  virtual void SetTrayIconVisible(bool visible) = 0;
  // Someone can see what a helper program opens (documents, folders, the mail editor).
  virtual bool HasDisplay() const = 0;
};

// How a join ended, for the batch modes.
struct TRunResult {
  std::string OutputFile;
  bool Cancelled = false;
  std::vector<std::string> Errors;  // every error reported, in order
  // Inputs joined despite damage, each naming its file; they do not make the run fail.
  std::vector<std::string> Warnings;
  // The output's name holds the file this run wrote (not an older one of that name, nor another's).
  bool Written = false;
  bool Succeeded() const { return !Cancelled && Errors.empty(); }
};

// Which file a name leads to and when it was last written: tells a newly written output from an old one.
struct TFileIdentity {
  bool Exists = false;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Modified = 0;
  int64_t Size = 0;  // a file rewritten within one tick of the clock may differ in its length alone
  bool operator==(const TFileIdentity&) const = default;
};
TFileIdentity FileIdentity(const std::string& fileName);

class TJoinRunner {
 public:
  TJoinRunner(TTallowinConfiguration& config, IRunnerHost& host, const TTallowinCommandLine& commandLine);
  ~TJoinRunner();
  TJoinRunner(const TJoinRunner&) = delete;
  TJoinRunner& operator=(const TJoinRunner&) = delete;

  void SetEngine(std::shared_ptr<IJoinEngine> engine) { engine_ = std::move(engine); }
  void SetProcessorFactory(std::function<std::unique_ptr<IPdfProcessor>()> factory) {
    processorFactory_ = std::move(factory);
  }
  // The FontEmbedding switch, for documents converted by the printer.
  void SetFontEmbedding(TMergeFontEmbedding value) { fontEmbedding_ = value; }
  // Where conversions reach the printer (the D-Bus printer when unset).
  void SetPrinterServerFactory(std::function<std::shared_ptr<IPrinterServer>()> factory) {
    printerServer_ = std::move(factory);
  }
  bool BatchProcessing() const { return batchProcessing_; }
  void SetBatchProcessing(bool value) { batchProcessing_ = value; }

  bool Running() const { return worker_ != nullptr; }
  // The errors and warnings of the last run (of the running one, as far as it has got).
  const TRunResult& LastResult() const { return result_; }
  // A run refused before it started: its refusal is the last run's only message (nothing of an earlier
  // run stays listed).
  void RefusedBeforeStart(const std::string& text);
  // A join of the inputs into the output; the end is reported through OnMergeFinished.
  void StartMerge(const TInputDocuments& inputs, const std::string& outputFile, bool pdfA, bool abortOnError);
  void StartSplit(const TInputDocuments& inputs, const std::string& outputDir, bool abortOnError);
  // The 200 ms poll of the running worker.
  void Poll();
  // The cancel button.
  void CancelMerging();
  // Closing the window: cancels a running worker and waits for its end, handling its requests.
  void CancelAndWait();

  void ExecuteMergeAction(const std::string& fileName, TMergeAction action);
  void ExecuteSplitAction(const std::string& folder, const std::vector<std::string>& files,
                          TSplitAction action);

  // The status and error events of runs (also of conversion and worker requests).
  void MergerStatusEvent(const std::string& text);
  void MergerErrorEvent(const std::string& text);
  void SplitterErrorEvent(const std::string& text);
  // An input the engine cannot read: printed to PDF; the PDF, or "" when that failed. Why it failed
  // goes to error when given, else it is reported as an error of the run. (Fonts of the PDF that the
  // FontEmbedding switch did not reach are a warning of the run, read off the window's thread.)
  std::string MergerNeedPDFConversionEvent(const std::string& fileName, std::string* error = nullptr);

  // Called on the main thread when a join has ended, however it ended (the batch modes go on from
  // there instead of closing the window at once).
  std::function<void(const TRunResult&)> OnMergeFinished;
  // Told on the worker's thread as a long step of a run begins (TWorkerEvents::OnLongStep); the worker
  // goes on when it returns. Set before a run starts.
  std::function<void(TLongStep step)> OnLongStep;
  // An after-run action of a batch run that failed after the run had ended (its opener, late): the batch
  // reports it (standard error, the exit status); without a batch the error box shows it.
  std::function<void(const std::string& text)> OnLateActionError;

 private:
  // processor: the check expects the file as the processor encrypts it (the method its version decides
  // and the privileges the method can say).
  TJoinRequest BuildJoinRequest(const TInputDocuments& inputs, const std::string& outputFile, bool pdfA,
                                bool abortOnError, bool processor);
  // The question before a join replaces a file that came, or changed, after its name was chosen; raises
  // to keep that file. A batch asks nobody: it replaces it, as it replaces the outputs it finds.
  void ConfirmReplace(const TReplacedFile& replaced);
  // Whether the output's name holds the file the running join put there.
  bool OutputWritten() const;
  // The status line, after the run's closing words, says why an action that hands over the run's file
  // (open, show in its folder, e-mail) did nothing: the run wrote no file (a split: no part).
  void SayActionNotTaken(bool split, int action);
  // processor: the e-mails printed for the join get their attachments in their own PDFs (the processor
  // has no target to embed them in).
  TWorkerEvents MakeWorkerEvents(bool split, bool processor = false);
  // What the processor's join did not do of what was asked (its file is delivered as written), each a
  // warning with its reason.
  void ReportProcessorLeftOut();
  void MergeThreadTerminate();
  void SplitThreadTerminate();
  void FinishMerge();
  // Appends the passwords the engine learned that the settings lack, when passwords are kept.
  void MergeLearnedPasswords(const IRunWorker& worker);
  void RecordError(const std::string& text);
  // The errors of an ended worker become the run's errors, every one in order.
  void TakeWorkerErrors(const IRunWorker& worker);
  // The written join's linearized copy, by the processor or else by the linearizer alone; false (the
  // reasons given as warnings) when the file stays plain. Runs on the worker's thread.
  bool LinearizeWrittenJoin(const std::string& input, const std::string& output, const std::string& password,
                            const TWorkerCalls& calls) const;
  // A run whose file could not be linearized says so, as a warning, once its file is written.
  void ReportNotLinearized(const std::string& written);
  // An error raised to the user: a message box when someone can answer it.
  void RaiseToUser(const std::string& text);
  // The closing status of a run that reported errors: its status when it went through (a join: its file
  // is written), else the error that ended it, and the inputs left out with the cause of each.
  TStatusText ClosingStatus(const std::string& status, const std::string& error, bool wentThrough) const;
  // A failure of an after-run action: after the run's closing status in the status line, among the
  // run's errors, and in an error box.
  void ReportActionError(const std::string& text);
  // The status line as shown, with text after it.
  TStatusText AfterShownLine(const std::string& text) const;
  // The password prompt for a document; false when cancelled (or the window closes).
  bool AskPassword(const std::string& fileName, std::string& password);
  // The worker's status in the status line, when it is not shown yet.
  void ShowWorkerStatus();
  // The host's status line, remembered: a late error of an after-run action adds to it.
  void ShowStatus(const TStatusText& text);
  void ShowErrorStatus(const TStatusText& text);
  // Where an opener that fails after its wait reports: the run's errors, the status line and a box.
  TLateOpenError LateOpenerErrors();
  // The split's parts opened one after the other, until one fails, at once or after its wait; the
  // parts not opened are named in one message (the run's errors, the status line, a box), which the
  // parts whose openers fail later join: a box that has been shown is followed by one naming them all.
  struct TPartsOpening;
  void OpenSplitParts(const std::vector<std::string>& files);
  void ReportPartsNotOpened(TPartsOpening& opening);

  TTallowinConfiguration& config_;
  IRunnerHost& host_;
  // An opened result whose opener fails later is reported on the main thread, while the runner lives.
  std::shared_ptr<TCallbackBox> lateErrors_;
  const TTallowinCommandLine& commandLine_;
  std::shared_ptr<IJoinEngine> engine_;
  std::function<std::unique_ptr<IPdfProcessor>()> processorFactory_;
  bool batchProcessing_ = false;
  bool closing_ = false;

  std::unique_ptr<IRunWorker> worker_;
  bool workerIsSplit_ = false;
  bool processorRun_ = false;  // the running (or last) join is the processor's
  TRunOutput runOutput_;       // and what it was asked to write
  std::string splitOutputDir_;
  size_t splitInputCount_ = 0;
  bool polling_ = false;
  std::string shownStatus_;
  TStatusText shownLine_{std::string()};  // what the status line shows, as its German parts
  int shownProgress_ = -1;
  size_t shownWarnings_ = 0;
  size_t shownErrors_ = 0;
  TRunResult result_;
  TFileIdentity outputBefore_;  // the join's output as it was before the join (when its name was chosen)
  // What the running join's worker learned of its output on its thread (read once it has ended).
  struct TOutputRecord;
  std::shared_ptr<TOutputRecord> outputRecord_;
  // The document the last password was asked for, and whether an answer was given: asked again for
  // it, that answer was wrong.
  std::string passwordFile_;
  bool passwordAnswered_ = false;
  // The running run asked for linearization and its file stayed plain (set on the worker's thread).
  std::atomic<bool> notLinearized_{false};
  uint64_t generation_ = 0;  // which worker a posted end belongs to
  TMergeFontEmbedding fontEmbedding_ = TMergeFontEmbedding::mfeDoNotChange;
  std::function<std::shared_ptr<IPrinterServer>()> printerServer_;
  std::unique_ptr<TPdfConversion> conversion_;  // made by the run's first conversion
  std::vector<std::string> requestErrors_;      // errors of the main-thread requests of the running join
  std::vector<std::string> requestWarnings_;    // and their warnings
};

// An attachment of an e-mail that a PDF/A-1b join leaves out (the file may embed none).
inline constexpr const char* kPdfAAttachmentLeftOut =
    "Anhang \"%s\" der Nachricht \"%s\" wurde nicht übernommen: PDF/A-1b erlaubt keine eingebetteten Dateien";

// The status of a join the user cancelled.
inline constexpr const char* kMergeCancelledText = "Zusammenführen wurde abgebrochen";

// The status a cancelled split leaves after its cancel text: how many parts it wrote and kept, and in
// which folder (several: each part beside its document); or that it wrote none.
inline constexpr const char* kSplitCancelledText = "Auftrennen wurde abgebrochen";
inline constexpr const char* kSplitPartsKept = "Teile geschrieben und behalten: %d, in \"%s\"";
inline constexpr const char* kSplitPartsKeptBeside =
    "Teile geschrieben und behalten: %d, jeweils neben ihrem Dokument";
inline constexpr const char* kSplitNoPartKept = "Kein Teil wurde geschrieben";

// A run, or a group of a jobs file, that left its output file unwritten.
inline constexpr const char* kOutputNotWritten = "Die Ausgabedatei wurde nicht geschrieben: %s";
// What an after-run action that hands over the run's file did not do, and why: the run wrote no file
// (the output's name, when it holds one, holds an older file), or a split wrote no part.
inline constexpr const char* kNotOpenedNotWritten = "Nichts geöffnet: \"%s\" wurde nicht geschrieben";
inline constexpr const char* kFolderNotShownNotWritten =
    "Kein Ordner gezeigt: \"%s\" wurde nicht geschrieben";
inline constexpr const char* kNoMailNotWritten = "Keine E-Mail erstellt: \"%s\" wurde nicht geschrieben";
inline constexpr const char* kNotOpenedNoPart = "Nichts geöffnet: kein Teil wurde geschrieben";
inline constexpr const char* kFolderNotShownNoPart = "Kein Ordner gezeigt: kein Teil wurde geschrieben";
inline constexpr const char* kNoMailNoPart = "Keine E-Mail erstellt: kein Teil wurde geschrieben";
// A file at the output's name that came, or changed, after the name was chosen: the question before the
// join replaces it (as the save dialog asks of a file that is there), the error when the answer keeps it,
// and what the status says when it was replaced.
inline constexpr const char* kOutputAppearedQuestion =
    "Die Datei \"%s\" existiert bereits: sie ist entstanden oder wurde geändert, seit ihr Name gewählt "
    "wurde.\r\nSoll sie überschrieben werden?";
inline constexpr const char* kOutputAppearedKept =
    "Die Datei \"%s\" ist entstanden oder wurde geändert, seit ihr Name gewählt wurde, und wurde nicht "
    "ersetzt";
inline constexpr const char* kOutputAppearedReplaced =
    "Die vorhandene Datei \"%s\" ist entstanden oder wurde geändert, seit ihr Name gewählt wurde, und "
    "wurde ersetzt; die bisherige liegt im Papierkorb.";
// A join into a folder that does not exist: the folder.
inline constexpr const char* kOutputFolderMissing = "Der Ordner der Ausgabedatei existiert nicht: \"%s\"";
// The split's parts that "open documents" did not open, and the first cause.
inline constexpr const char* kPartsNotOpenedText =
    "Diese Dokumente wurden nicht geöffnet: %s\r\nFehlermeldung: %s";

// A part of an e-mail that could not be read (the reader's line names the message and the part).
inline constexpr const char* kMessageNotWhollyRead = "Nachricht nicht vollständig gelesen: %s";

// What the program says when its display is lost (the compositor or X server ended) and it ends, and
// what became of the run that was under way.
inline constexpr const char* kDisplayLostText =
    "Die Verbindung zur Anzeige ist abgebrochen; das Programm endet.";
inline constexpr const char* kDisplayLostJoinNotWritten = "Die Ausgabedatei \"%s\" wurde nicht geschrieben.";
inline constexpr const char* kDisplayLostJoinWritten = "Die Ausgabedatei \"%s\" wurde geschrieben.";
inline constexpr const char* kDisplayLostSplitText =
    "Das Auftrennen wurde nicht beendet; die schon geschriebenen Teile bleiben.";
// That text, in the bound catalogue's language, for the run under way in this process (a join: whether
// its output was written); callable from any thread.
std::string LostDisplayText();

// The run's output options as the engine takes them.
TRunOutput MakeRunOutput(const TPdfOutputOptions& options, bool pdfA);
// Why a run with these options cannot protect its output with the passwords given (passwords set that
// the run could not have; PDF/A-1 asked for, which allows no encryption; no encryption method chosen for
// them, or a character the method cannot hold), as the error text; empty when it can or nothing is
// protected.
std::string OutputPasswordError(const TPdfOutputOptions& options, bool pdfA);
inline constexpr const char* kPasswordsWithoutEncryption =
    "Kennwörter sind gesetzt, aber keine Verschlüsselungsmethode (Einstellung EncryptionMethod: "
    "emNoEncryption).";

// The system's completion sound of the desktop's sound theme; empty when none is installed.
std::string SystemNotificationSound();
