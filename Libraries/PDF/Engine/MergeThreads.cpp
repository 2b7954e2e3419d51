#include "Libraries/PDF/Engine/MergeThreads.h"

#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>

#include "Common/Numbers.h"
#include "Common/Threads.h"
#include "Platform/ErrorMessages.h"
#include "Platform/SystemUtils.h"

namespace fs = std::filesystem;

namespace {

std::string TwoDigits(int64_t value) {
  return (value < 10 ? "0" : "") + IntToStr(value);
}

class TStopwatch {
 public:
  int64_t ElapsedSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

std::string FormatDuration(int64_t seconds) {
  return TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" + TwoDigits(seconds % 60);
}

TCustomSplitMergeThread::TCustomSplitMergeThread() : FMerger(std::make_unique<TSandrel>()) {
  FMerger->OnStatus = [this](TObject*, const std::string& text) { RelayStatus(text); };
  FMerger->OnError = [this](TObject*, const std::string& text) { SetErrorMsg(text); };
  FMerger->OnWarning = [this](TObject*, const std::string& text) {
    std::lock_guard lock(FTextLock);
    FWarnings.push_back(text);
  };
  FMerger->OnProgress = [this](TObject*, TPercent percent) { FProgressPercent = percent; };
  FMerger->OnPassword = [this](TObject*, const std::string&, std::string& password, bool& cancel) {
    RelayPassword(password, cancel);
  };
  FMerger->OnNeedPDFConversion = [this](TObject*, const std::string& fileName, std::string& pdfFileName,
                                        std::string& pageRange) {
    RelayConversion(fileName, pdfFileName, pageRange);
  };
  FMerger->OnImageOcr = [this](TObject*, TBitmap32& image, float width, float height,
                               TOcrResolution resolution, std::vector<TMergerOcrChar>& characters) {
    characters.clear();
    return OnImageOcr ? OnImageOcr(FMerger.get(), image, width, height, resolution, characters) : false;
  };
}

TCustomSplitMergeThread::~TCustomSplitMergeThread() {
  WaitFor();
}

void TCustomSplitMergeThread::Start() {
  if (FThread.joinable()) return;
  // Where the system starts no thread, the run is refused with the cause (nothing was read or written).
  FThread = StartThread([this] { Run(); });
}

void TCustomSplitMergeThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TCustomSplitMergeThread::Run() {
  // The relay goes in only for an owner that looks at the target before its save: without one the
  // engine writes each input's pages to the new file as the join goes (its streamed save) instead of
  // holding the whole target in memory.
  if (OnPostProcessing) {
    FMerger->OnPostProcessing = [this](TObject*, TPdfDocument& document) {
      OnPostProcessing(FMerger.get(), document);
    };
  }
  try {
    Execute();
    FRanToEnd = true;
  } catch (const std::exception& error) {
    SetErrorMsg(GetExceptionMessage(&error));
  }
  if (OnTerminate) OnTerminate(*this);
}

void TCustomSplitMergeThread::CancelMerging() {
  FMerger->Cancel();
  // A run whose output is on disk whole has finished: its status stays what it is.
  if (!Finished()) RelayStatus(kThreadCancelRequested);
}

std::string TCustomSplitMergeThread::StatusMsg() const {
  std::lock_guard lock(FTextLock);
  return FStatusMsg;
}

std::string TCustomSplitMergeThread::ErrorMsg() const {
  std::lock_guard lock(FTextLock);
  return FErrorMsg;
}

std::vector<std::string> TCustomSplitMergeThread::Errors() const {
  std::lock_guard lock(FTextLock);
  return FErrors;
}

std::vector<std::string> TCustomSplitMergeThread::Warnings() const {
  std::lock_guard lock(FTextLock);
  return FWarnings;
}

void TCustomSplitMergeThread::SetStatusMsg(const std::string& text) {
  std::lock_guard lock(FTextLock);
  FStatusMsg = text;
}

void TCustomSplitMergeThread::SetErrorMsg(const std::string& text) {
  std::lock_guard lock(FTextLock);
  FErrorMsg = text;
  FErrors.push_back(text);
}

void TCustomSplitMergeThread::RelayStatus(const std::string& text) {
  // Once the output is on disk whole the status follows the run again: a cancel that came after the
  // join's file took its name, or after the split's last part took its, stopped nothing.
  SetStatusMsg(FMerger->Cancelled() && !Finished() ? std::string(kThreadCancelRequested) : text);
}

void TCustomSplitMergeThread::RunSynchronized(const std::function<void()>& call) {
  if (Synchronize)
    Synchronize(call);
  else
    call();
}

void TCustomSplitMergeThread::RelayPassword(std::string& password, bool& cancel) {
  const std::string fileName = FMerger->CurrentFilename();
  SetStatusMsg(FormatMessageText(kThreadPasswordRequired, {ExtractFileName(fileName)}));
  // The request and its answer travel in locals captured by the call, which the worker waits for.
  std::string answer = password;
  bool cancelled = cancel;
  RunSynchronized([&] {
    if (OnPassword) OnPassword(this, fileName, answer, cancelled);
  });
  password = answer;
  cancel = cancelled;
}

void TCustomSplitMergeThread::RelayConversion(const std::string& fileName, std::string& pdfFileName,
                                              std::string& pageRange) {
  SetStatusMsg(FormatMessageText(kThreadConverting, {ExtractFileName(fileName)}));
  const std::string current = FMerger->CurrentFilename();
  std::string converted = pdfFileName;
  std::string range = pageRange;
  RunSynchronized([&] {
    if (OnNeedPDFConversion && !current.empty()) OnNeedPDFConversion(this, current, converted, range);
  });
  // The range goes to the owner but not back: the converted file is joined with the item's own range.
  pdfFileName = converted;
}

void TTallowinThread::Execute() {
  const TStopwatch stopwatch;
  try {
    Merger().MergeFiles(InputFiles(), FOutputFile, AbortOnError());
  } catch (const std::bad_alloc&) {
    // The inputs' own shortages are said with each; what remains is the writing of the join.
    throw EMergerException(FormatMessageText(kMergeWriteNoMemory, {FOutputFile}));
  }
  RelayStatus(FormatMessageText(kThreadMergeDone, {FormatDuration(stopwatch.ElapsedSeconds())}));
}

void TPdfSplitThread::Execute() {
  const TStopwatch stopwatch;
  std::string folder = FOutputDir;
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if (!folder.empty()) {
    std::error_code error;
    if (!fs::is_directory(folder, error) && (!fs::create_directories(folder, error) || error))
      throw EMergerException(FormatMessageText(kThreadCannotCreateFolder, {folder}));
  }
  FOutputFiles.clear();
  for (int32_t i = 0; i < InputFiles().Count(); ++i) {
    if (Merger().Cancelled()) return;
    const std::string& fileName = InputFiles()[i].FileName();
    // An input that cannot be split is that input's error, and the split goes on with the next one, as a
    // join does with its inputs. Every such error names its input. The parts an input left before it
    // failed, or before a cancel stopped it, are on disk and are the run's parts as much as the others.
    Merger().ClearOutputFiles();
    const auto keepParts = [this] {
      const std::vector<std::string>& parts = Merger().OutputFiles();
      FOutputFiles.insert(FOutputFiles.end(), parts.begin(), parts.end());
    };
    try {
      const bool whole = SplitInput(fileName);
      keepParts();
      if (!whole && Merger().Cancelled()) return;
    } catch (const std::exception& error) {
      keepParts();
      const std::string text =
          std::string_view(error.what()).find(fileName) != std::string_view::npos
              ? std::string(error.what())
              : FormatMessageText(kThreadSplitInputFailed, {fileName, GetExceptionMessage(&error)});
      if (AbortOnError()) throw EMergerException(text);
      SetErrorMsg(text);
    }
  }
  // Every input was split or said why not: a cancel from now on comes after the last part.
  FAllSplit = true;
  RelayStatus(FormatMessageText(kThreadSplitDone, {FormatDuration(stopwatch.ElapsedSeconds())}));
}

bool TPdfSplitThread::SplitInput(const std::string& fileName) {
  TSandrel& merger = Merger();
  switch (FSplitMode) {
    case smBurst:
      return merger.SplitBurst(fileName, FOutputDir);
    case smAtPage:
      return merger.SplitAtPage(fileName, FOutputDir, FPageNo);
    case smAfterNPages:
      return merger.SplitAfterNPages(fileName, FOutputDir, FPageNo);
    case smEvenOdd:
      return merger.SplitEvenOdd(fileName, FOutputDir);
  }
  return true;
}
