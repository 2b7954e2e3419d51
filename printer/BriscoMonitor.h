// The printer client: binds the newest printer server version that can be started, turns the
// server's job announcements into its own status and job events, and prints single documents to PDF.
//
// A client belongs to the thread that created it; the job events of every print job on the printer
// reach it on that thread while it waits in (or between) calls to the server. It never raises to its
// caller: failures go to OnError and LastError.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Registry.h"
#include "printer/PrinterErrors.h"
#include "printer/PrinterEventsSink.h"
#include "printer/PrinterServer.h"
#include "printer/VendrelConfig.h"

enum class TInstalledPrinterDriver {
  pdUnknown,
  pdPrinter60,
  pdPrinter61,
  pdPrinter62,
  pdPrinter629,
  pdPrinter6216,
  pdPrinter63,
  pdPrinter6321,
  pdPrinter6323,
  pdPrinter70,
  pdPrinter701,
  pdPrinter702,
  pdPrinter703
};

class TBriscoMonitor {
 public:
  using TStatusEvent = std::function<void(TBriscoMonitor& sender, const std::string& text)>;
  using TProgressEvent = std::function<void(TBriscoMonitor& sender, int position, int max)>;
  using TPrintJobInitEvent =
      std::function<bool(TBriscoMonitor& sender, int32_t uID, const std::shared_ptr<IServerObject>& jobInfo)>;
  using TPrintJobFinishedEvent =
      std::function<bool(TBriscoMonitor& sender, int32_t uID, int32_t errCode, const std::string& fileName)>;

  // server: nullptr uses the D-Bus server, reached on first activation. registry: where the installed
  // classes and office versions are looked up.
  explicit TBriscoMonitor(std::shared_ptr<IPrinterServer> server = nullptr, TRegistry registry = TRegistry());
  ~TBriscoMonitor();
  TBriscoMonitor(const TBriscoMonitor&) = delete;
  TBriscoMonitor& operator=(const TBriscoMonitor&) = delete;

  bool Active() const { return active_; }
  void SetActive(bool value);
  TInstalledPrinterDriver InstalledPrinterDriver() const { return installed_; }
  TBriscoPrinterConfiguration& Configuration() { return config_; }
  // The client object of a server version (nullptr while not connected), to reach its settings.
  std::shared_ptr<IServerObject> Printer(TInstalledPrinterDriver version) const;
  bool UiFileDialog = false;
  const std::string& LastError() const { return lastError_; }
  // The server's temporary folder once bound, else empty.
  const std::string& TempPath() const { return tempPath_; }

  // Prints the document into the PDF file OutFileName. True when the server's job for it ended
  // without error and wrote a new output file (with UiFileDialog, wherever the user saved it).
  bool PrintOut(const std::string& inFileName, const std::string& outFileName);
  // "major.minor" of the bound server, empty when none can be bound.
  std::string GetLibraryVersion();
  // This client reports nothing more of that job (its update event still records the output file).
  void IgnorePrintJob(int32_t uID);
  // The same for the job with this id that writes this output file; with uID 0, for the next job that
  // writes it (announced before the job starts, so its init event is skipped too). The list keeps the
  // newest kIgnoreListLimit entries, and a job's entry goes at its end event.
  void IgnorePrintJob(int32_t uID, const std::string& outputFile);
  static constexpr size_t kIgnoreListLimit = 64;
  // How many job ends the client keeps: those seen during the last print-out only.
  size_t KeptJobEnds() const { return jobEnds_.size(); }
  // "Desktop", "Eigene Dateien" or the printer's output folder; empty when unknown.
  std::string OutputFolderFriendlyName();

  TStatusEvent OnStatus, OnError;
  TProgressEvent OnProgress;  // declared for callers, never raised
  // One init event per server version, 6.0 first (the order of TInstalledPrinterDriver without pdUnknown).
  std::array<TPrintJobInitEvent, 12> OnInitPrintJob;
  TPrintJobFinishedEvent OnPrintJobFinished;
  // Embeds a message's attachments into the PDF printed from it (servers 7.0.2 and 7.0.3, when the
  // configuration asks for it); raises on failure. Nothing is embedded while it is unset.
  std::function<void(const std::string& message, const std::string& pdf)> EmbedMsgAttachments;

 private:
  struct TBranch;
  void Activate();
  void Deactivate();
  void ReportStatus(const std::string& text);
  void ReportError(const std::string& text);
  bool Ignored(int32_t uID) const;
  // At a job's init: whether an entry names it, binding an entry announced by output file to its id.
  bool ClaimIgnored(int32_t uID, const std::string& outputFile);
  int BoundVersion() const { return active_ ? static_cast<int>(installed_) - 1 : -1; }
  void RunBranch(int kind, const std::string& in, const std::string& out);

  int32_t HandleInit(int version, int32_t uID, const std::shared_ptr<IServerObject>& jobInfo);
  int32_t HandleUpdate(int32_t uID, const std::shared_ptr<IServerObject>& jobInfo);
  int32_t HandleStart(int32_t uID);
  int32_t HandlePage(int32_t uID, int32_t page);
  int32_t HandleEnd(int32_t uID, int32_t errCode);

  std::shared_ptr<IPrinterServer> server_;
  TRegistry registry_;
  std::array<std::shared_ptr<IServerObject>, 12> printers_;
  std::array<std::unique_ptr<TBriscoPrinterEventsSink>, 12> sinks_;
  struct TIgnoredJob {
    int32_t Id = 0;
    std::string OutputFile;  // empty: any job with the id
    bool Bound = false;      // known to be that job: by id alone, or matched at its init event
  };
  std::deque<TIgnoredJob> ignoreList_;
  TBriscoPrinterConfiguration config_;
  bool active_ = false;
  TInstalledPrinterDriver installed_ = TInstalledPrinterDriver::pdUnknown;
  std::string tempPath_;
  std::string outputFileName_;
  std::string lastError_;
  std::string activationError_;
  // End events seen while a print-out runs: job id and error code.
  std::vector<std::pair<int32_t, int32_t>> jobEnds_;
  bool printing_ = false;
  // The id of the job the last print call started, as the server answered it.
  int32_t printedJob_ = 0;
};

// The library version of the printer server, or "PDF-Drucker nicht verfügbar".
std::string PrinterVersionText();
// The newest office version (15 down to 10) registered on the machine, 0 when none.
int InstalledOfficeVersion(const TRegistry& registry);
