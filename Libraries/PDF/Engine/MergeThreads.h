// Worker threads of a join (TTallowinThread) and of a split (TPdfSplitThread). Each owns one engine
// with a new target document and a private copy of the input list, turns the engine's status, error
// and progress into three fields that the main thread polls, and takes password and conversion
// requests to the main thread through the Synchronize helper the program supplies (a direct call when
// none is set: batch runs and tests).
//
// The polled fields are guarded: the texts by a mutex, the percent as an atomic, so a poll always sees
// a whole, recent value.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/PDF/Engine/DocumentList.h"
#include "Libraries/PDF/Engine/Sandrel.h"

inline constexpr const char* kThreadCancelRequested = "Abbruchanforderung..";
inline constexpr const char* kThreadPasswordRequired = "Kennwort erforderlich für \"%s\"";
inline constexpr const char* kThreadConverting = "Dokument \"%s\" wird in PDF konvertiert..";
inline constexpr const char* kThreadMergeDone = "Zusammenführung abgeschlossen (Dauer: %s)";
inline constexpr const char* kThreadSplitDone = "Auftrennung abgeschlossen (Dauer: %s)";
inline constexpr const char* kThreadCannotCreateFolder = "Verzeichnis konnte nicht erzeugt werden: %s";
// An error of one input of a split whose text does not name the input: the input and the error.
inline constexpr const char* kThreadSplitInputFailed = "Fehler beim Auftrennen von \"%s\": %s";

// Runs the call on the program's main thread and returns when it has run.
using TSynchronizeProc = std::function<void(const std::function<void()>& call)>;

// Elapsed seconds as a time of day, "hh:mm:ss".
std::string FormatDuration(int64_t seconds);

class TCustomSplitMergeThread : public TObject {
 public:
  TCustomSplitMergeThread();
  ~TCustomSplitMergeThread() override;  // waits for the thread
  TCustomSplitMergeThread(const TCustomSplitMergeThread&) = delete;
  TCustomSplitMergeThread& operator=(const TCustomSplitMergeThread&) = delete;

  // Starts the thread once; OnTerminate runs on the worker after Execute. Where the system starts no
  // thread, raises with the cause (Common/Threads.h).
  void Start();
  void WaitFor();
  // Main thread: asks the engine to stop at its next test.
  void CancelMerging();

  TDocumentList& InputFiles() { return FInputFiles; }
  TSandrel& Merger() { return *FMerger; }
  const TSandrel& Merger() const { return *FMerger; }
  bool AbortOnError() const { return FAbortOnError; }
  void SetAbortOnError(bool value) { FAbortOnError = value; }
  bool ImageOcr() const { return FMerger->ImageOCR(); }
  void SetImageOcr(bool value) { FMerger->SetImageOCR(value); }

  std::string StatusMsg() const;
  // The latest error; Errors holds every error of the run in order, none replaced by a later one.
  std::string ErrorMsg() const;
  std::vector<std::string> Errors() const;
  // The engine's warnings of the run in order (damaged inputs joined as far as they could be read).
  std::vector<std::string> Warnings() const;
  TPercent ProgressPercent() const { return FProgressPercent; }
  // After the end: Execute went through to its end (its last status is its own), not ended by an error.
  bool RanToEnd() const { return FRanToEnd; }
  // Thread-safe: what the run writes is on disk whole (the join's file has the output's name; the split
  // wrote every part of every input it could split). From then on a cancel stops nothing: the run has
  // finished, and its status says so.
  virtual bool Finished() const = 0;

  TMergerPasswordEvent OnPassword;
  TNeedPDFConversionEvent OnNeedPDFConversion;
  TMergerImageOcrEvent OnImageOcr;
  TPostProcessingEvent OnPostProcessing;
  // Called on the worker thread once Execute has ended.
  std::function<void(TCustomSplitMergeThread& sender)> OnTerminate;
  TSynchronizeProc Synchronize;

 protected:
  virtual void Execute() = 0;
  void SetStatusMsg(const std::string& text);
  void SetErrorMsg(const std::string& text);
  // Sends the status through the relay: once a cancel is asked for, every status reads the cancel text.
  void RelayStatus(const std::string& text);
  void RunSynchronized(const std::function<void()>& call);

 private:
  void Run();
  void RelayPassword(std::string& password, bool& cancel);
  void RelayConversion(const std::string& fileName, std::string& pdfFileName, std::string& pageRange);

  std::unique_ptr<TSandrel> FMerger;
  mutable std::mutex FTextLock;
  std::string FStatusMsg;
  std::string FErrorMsg;
  std::vector<std::string> FErrors;
  std::vector<std::string> FWarnings;
  std::atomic<TPercent> FProgressPercent{0};
  std::atomic<bool> FRanToEnd{false};
  TDocumentList FInputFiles;
  bool FAbortOnError = false;
  std::thread FThread;
};

// Each descendant waits for the thread in its own destructor, before its fields go away.
class TTallowinThread : public TCustomSplitMergeThread {
 public:
  ~TTallowinThread() override { WaitFor(); }
  const std::string& OutputFile() const { return FOutputFile; }
  void SetOutputFile(const std::string& value) { FOutputFile = value; }
  bool Finished() const override { return Merger().TargetPlaced(); }

 protected:
  void Execute() override;

 private:
  std::string FOutputFile;
};

class TPdfSplitThread : public TCustomSplitMergeThread {
 public:
  ~TPdfSplitThread() override { WaitFor(); }
  TPdfSplitMode SplitMode() const { return FSplitMode; }
  void SetSplitMode(TPdfSplitMode value) { FSplitMode = value; }
  const std::string& OutputDir() const { return FOutputDir; }
  void SetOutputDir(const std::string& value) { FOutputDir = value; }
  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t value) { FPageNo = value; }
  // Read after the thread has ended: every part the run wrote, of all its inputs, in order (also those
  // written before a cancel or an input's error stopped it).
  const std::vector<std::string>& OutputFiles() const { return FOutputFiles; }
  bool Finished() const override { return FAllSplit; }

 protected:
  void Execute() override;

 private:
  // False when a cancel stopped the input's split.
  bool SplitInput(const std::string& fileName);

  TPdfSplitMode FSplitMode = smBurst;
  std::string FOutputDir;
  int32_t FPageNo = 1;
  std::vector<std::string> FOutputFiles;
  std::atomic<bool> FAllSplit{false};
};
