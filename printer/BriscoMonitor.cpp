/*
 * Drives one printer server at a time to turn documents into PDF files and passes on what the
 * server announces about its jobs. A print-out binds a server on demand, settles the document's
 * kind from the server's answer, the extension and the bound version, and then fills a matching
 * job object with the configuration and starts it. Meanwhile the event handlers record job ends
 * and the latest output file in members that the print-out reads afterwards. Success is judged
 * from those records and from the output file's stamp, not from the print call returning.
 * BoundVersion must be 0 or more before printers_ is indexed with it, so entry points activate
 * first and then check it.
 */
#include "printer/BriscoMonitor.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "printer/Protocol.h"

namespace {

constexpr char kStarting[] = "PDF Druckmonitor wird gestartet..";
constexpr const char* kStartFailed = kPrinterStartFailedText;
constexpr char kNotInstalled[] = "\"Korvalen Vendrel 7\" wurde nicht korrekt installiert.";

// Identity of a file, to tell a file the job wrote from one that was there before.
struct TFileStamp {
  // A default stamp stands for "no such file". Two of them compare equal, so PrintOut tests Exists
  // as well as the difference from the earlier stamp.
  bool Exists = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  int64_t MTimeNs = 0, Size = 0;
  bool operator==(const TFileStamp&) const = default;
};

// An empty name, a failing stat and anything that is not a regular file, such as a folder, give
// the default stamp. stat follows symbolic links, so a link to a regular file counts as that file.
TFileStamp Stamp(const std::string& file) {
  struct stat info {};
  if (file.empty() || stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // Seconds and nanoseconds are joined into one number: 5 s and 20 ns become 5000000020. A file
  // rewritten within the same second can thus still be told from the earlier one.
  return {true, info.st_dev, info.st_ino, int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          int64_t(info.st_size)};
}

bool FileExists(const std::string& file) {
  return Stamp(file).Exists;
}

// Both slash kinds separate folders, so "C:\docs\a.doc" and "/docs/a.doc" both give "a.doc". A
// name without a slash comes back whole, and one ending in a slash gives an empty string.
std::string FilePart(const std::string& file) {
  const size_t slash = file.find_last_of("/\\");
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The dot is looked for in the last path part only, so "my.dir/readme" has no extension. The
// result keeps its dot: "A.HTML" gives ".html".
std::string LowerExt(const std::string& file) {
  const std::string name = FilePart(file);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : AsciiLower(name.substr(dot));
}

template <typename E>
int Ordinal(E value) {
  return static_cast<int>(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

TBriscoMonitor::TBriscoMonitor(std::shared_ptr<IPrinterServer> server, TRegistry registry)
    : server_(std::move(server)), registry_(std::move(registry)) {
  // v is the position in the version list and is captured by value. Only the init event needs it,
  // to pick the matching OnInitPrintJob entry; the other events are handled alike for each
  // version. The handlers hold a bare this pointer, so the sinks must not outlive the client.
  for (int v = 0; v < 12; ++v) {
    auto sink = std::make_unique<TBriscoPrinterEventsSink>(v);
    sink->OnPrinterInit = [this, v](auto&, int32_t uID, auto info) { return HandleInit(v, uID, info); };
    sink->OnPrinterUpdate = [this](auto&, int32_t uID, auto info) { return HandleUpdate(uID, info); };
    sink->OnPrinterStart = [this](auto&, int32_t uID) { return HandleStart(uID); };
    sink->OnPageStart = [this](auto&, int32_t uID, int32_t page) { return HandlePage(uID, page); };
    sink->OnPrinterEnd = [this](auto&, int32_t uID, int32_t code) { return HandleEnd(uID, code); };
    sinks_[v] = std::move(sink);
  }
}

TBriscoMonitor::~TBriscoMonitor() {
  try {
    // The sinks go first, while the printers and the members their handlers use still exist.
    for (auto& sink : sinks_)
      sink.reset();
    for (auto& printer : printers_)
      printer.reset();
  } catch (...) {
  }
}

std::shared_ptr<IServerObject> TBriscoMonitor::Printer(TInstalledPrinterDriver version) const {
  // The enum is one ahead of the list because pdUnknown is 0: pdPrinter60 (1) gives position 0,
  // pdPrinter703 (12) gives 11, and pdUnknown gives -1 and so nullptr.
  const int v = static_cast<int>(version) - 1;
  return v >= 0 && v < 12 ? printers_[v] : nullptr;
}

void TBriscoMonitor::ReportStatus(const std::string& text) {
  if (OnStatus) OnStatus(*this, text);
}

void TBriscoMonitor::ReportError(const std::string& text) {
  if (OnError) OnError(*this, text);
}

// Standard and other exceptions end here, so callers learn of a failed activation from
// BoundVersion being -1, not from a throw. The text stays in activationError_, where PrintOut
// picks it up as its own cause of failure.
void TBriscoMonitor::SetActive(bool value) {
  if (value == active_) return;
  try {
    if (value)
      Activate();
    else
      Deactivate();
  } catch (const std::exception& e) {
    activationError_ = FormatMessageText(kStartFailed, {e.what()});
    ReportError(activationError_);
  } catch (...) {
    activationError_ = FormatMessageText(kStartFailed, {"?"});
    ReportError(activationError_);
  }
}

void TBriscoMonitor::Activate() {
  // Cleared for each attempt, so that a later PrintOut does not report the cause of an earlier
  // one.
  activationError_.clear();
  if (!server_) server_ = DefaultPrinterServer();
  // Newest first; 6.0 is the last resort and reports why nothing could be bound.
  for (int v = 11; v >= 1; --v) {
    // Versions 3 and 2 are tried without announcing the start again. tempPath_ needs no clearing
    // for them, since the first pass (v = 11) has emptied it and it is filled only just before
    // returning.
    if (v != 3 && v != 2) {
      ReportStatus(kStarting);
      tempPath_.clear();
    }
    // Stays in place when no version binds, so InstalledPrinterDriver then answers pdUnknown.
    installed_ = TInstalledPrinterDriver::pdUnknown;
    // Creating the object, Initialize and connecting the sink must all succeed for a version to
    // count as bound. A failure in one of them moves on to the next older version without
    // reporting an error.
    try {
      printers_[v] = server_->CreatePrinter(v);
      printers_[v]->Invoke(
          vendrel::printer_index::Initialize,
          {std::string(vendrel::kServerVersions[v].Is7 ? "Korvalen Vendrel 7" : "Korvalen Vendrel 6")});
      sinks_[v]->Connect(printers_[v]->GetObject(vendrel::printer_index::PrinterMonitor));
      // Set last of the binding steps. Until installed_ follows below, BoundVersion still gives -1
      // (0 - 1).
      active_ = true;
    } catch (const std::exception&) {
      continue;
    }
    // The folder is optional: a server that cannot name it stays bound, with tempPath_ empty.
    try {
      tempPath_ = printers_[v]->GetText(vendrel::printer_index::TempPath);
    } catch (const std::exception&) {
    }
    installed_ = static_cast<TInstalledPrinterDriver>(v + 1);
    ReportStatus("");
    return;
  }
  try {
    printers_[0] = server_->CreatePrinter(0);
    printers_[0]->Invoke(vendrel::printer_index::Initialize, {std::string("Korvalen Vendrel 6")});
  } catch (const EPrinterServerStartError& e) {
    // No server program could be started or reached: that is the cause to name, whatever is registered.
    activationError_ = FormatMessageText(kStartFailed, {e.what()});
    ReportError(activationError_);
    return;
  } catch (const std::exception& e) {
    // The registry decides which cause is named: with the class registered, the server's own
    // message is the useful one; without it, the text says that the printer is not installed
    // correctly.
    std::vector<std::string> missing;
    const bool registered =
        CheckComClassesRegistered(registry_, {vendrel::kServerVersions[0].PrinterClass}, missing);
    activationError_ = FormatMessageText(kStartFailed, {registered ? std::string(e.what()) : kNotInstalled});
    ReportError(activationError_);
    return;
  }
  installed_ = TInstalledPrinterDriver::pdPrinter60;
  sinks_[0]->Connect(printers_[0]->GetObject(vendrel::printer_index::PrinterMonitor));
  // Reached only when Connect has succeeded. If Connect throws, SetActive catches it and
  // BoundVersion stays -1, because it looks at active_ before installed_.
  active_ = true;
  try {
    tempPath_ = printers_[0]->GetText(vendrel::printer_index::TempPath);
  } catch (const std::exception&) {
  }
  ReportStatus("");
}

// The sink is disconnected while its printer object still exists. installed_ keeps its value, so
// InstalledPrinterDriver goes on naming the last bound version; active_ alone makes BoundVersion
// -1.
void TBriscoMonitor::Deactivate() {
  const int v = BoundVersion();
  if (v >= 0) {
    sinks_[v]->Disconnect();
    printers_[v].reset();
  }
  active_ = false;
}

// Binds a server when none is bound and leaves it bound. SetActive does not throw for a failed
// start, hence the check of the version; major 7 and minor 0 give "7.0".
std::string TBriscoMonitor::GetLibraryVersion() {
  try {
    SetActive(true);
    const int v = BoundVersion();
    if (v < 0) return {};
    return std::to_string(printers_[v]->GetInt(vendrel::printer_index::LibraryVersionMajor)) + "." +
           std::to_string(printers_[v]->GetInt(vendrel::printer_index::LibraryVersionMinor));
  } catch (...) {
    return {};
  }
}

void TBriscoMonitor::IgnorePrintJob(int32_t uID) {
  IgnorePrintJob(uID, std::string());
}

void TBriscoMonitor::IgnorePrintJob(int32_t uID, const std::string& outputFile) {
  if (uID == 0 && outputFile.empty()) return;  // would match nothing
  // The oldest entry makes room: with 64 entries in the list, the next call drops the first one
  // before adding its own.
  if (ignoreList_.size() >= kIgnoreListLimit) ignoreList_.pop_front();
  // An entry with only an id is bound at once, such as {7, "", true}, and silences job 7 from now
  // on. One with a file, such as {0, "/tmp/a.pdf", false}, has no effect until ClaimIgnored
  // matches it at a job's init.
  ignoreList_.push_back({uID, outputFile, uID != 0 && outputFile.empty()});
}

// Unbound entries do not count, even when their id fits: their output file has not been compared
// yet, and the start, page and end events do not carry it.
bool TBriscoMonitor::Ignored(int32_t uID) const {
  return std::any_of(ignoreList_.begin(), ignoreList_.end(),
                     [&](const auto& e) { return e.Bound && e.Id == uID; });
}

bool TBriscoMonitor::ClaimIgnored(int32_t uID, const std::string& outputFile) {
  for (auto& e : ignoreList_) {
    // A bound entry is compared by id alone. An unbound one needs the same output file, letter for
    // letter, and an id that is 0 or equal. With {0, "/tmp/a.pdf"}, job 12 writing "/tmp/a.pdf"
    // turns the entry into a bound one for 12, and its later events are then skipped by id. The
    // first match wins, so a second unbound entry for the same file remains for another job.
    if (e.Bound ? e.Id != uID : (e.Id != 0 && e.Id != uID) || e.OutputFile != outputFile) continue;
    e.Id = uID;
    e.Bound = true;
    return true;
  }
  return false;
}

std::string TBriscoMonitor::OutputFolderFriendlyName() {
  try {
    SetActive(true);
    const int v = BoundVersion();
    if (v < 0) return {};
    auto setting = printers_[v]->GetObject(vendrel::printer_index::PrinterSetting);
    // Modes 0 and 1 give a fixed German folder name; only mode 2 reads a path from the printer.
    // Other modes and failures give an empty string.
    switch (setting->GetInt(vendrel::setting_index::OutputFolderMode)) {
      case 0:
        return "Desktop";
      case 1:
        return "Eigene Dateien";
      case 2:
        return setting->GetText(vendrel::setting_index::OutputFolderPath);
      default:
        return {};
    }
  } catch (...) {
    return {};
  }
}

// ---------------------------------------------------------------------------------------------------
// Job events

int32_t TBriscoMonitor::HandleInit(int version, int32_t uID, const std::shared_ptr<IServerObject>& jobInfo) {
  if (!jobInfo) {
    // Without job information there is no output file to compare, so only an entry already bound
    // to this id can excuse the job.
    if (Ignored(uID)) return 0;
    throw EPrinterServerError("no job information");
  }
  outputFileName_ = jobInfo->GetText(vendrel::jobinfo_index::JobOutputFile);
  // Comes before the status text and the init event, so an ignored job raises neither. Its output
  // file has been recorded by then all the same.
  if (ClaimIgnored(uID, outputFileName_)) return 0;
  ReportStatus("PDF Druckmonitor wird initialisiert..");
  // A handler returning false answers the server with -1; without a handler the answer is 0.
  if (OnInitPrintJob[version]) return OnInitPrintJob[version](*this, uID, jobInfo) ? 0 : -1;
  return 0;
}

int32_t TBriscoMonitor::HandleUpdate(int32_t, const std::shared_ptr<IServerObject>& jobInfo) {
  if (!jobInfo) throw EPrinterServerError("no job information");
  // The name may differ from the one at init; HandleEnd passes on the one recorded last.
  outputFileName_ = jobInfo->GetText(vendrel::jobinfo_index::JobOutputFile);
  return 0;
}

int32_t TBriscoMonitor::HandleStart(int32_t uID) {
  if (Ignored(uID)) return 0;
  ReportStatus("PDF Druckvorgang wird gestartet..");
  return 0;
}

int32_t TBriscoMonitor::HandlePage(int32_t uID, int32_t page) {
  if (Ignored(uID)) return 0;
  // The server counts pages from 0, so page 0 is shown as "Seite 1". The sum is made in 64 bits so
  // that the highest 32-bit page number cannot overflow.
  ReportStatus(FormatMessageText("Seite %d wird gedruckt..", {std::to_string(int64_t(page) + 1)}));
  return 0;
}

int32_t TBriscoMonitor::HandleEnd(int32_t uID, int32_t errCode) {
  // Only a print-out asks for the ends it saw; a monitor that never prints keeps none.
  if (printing_) jobEnds_.emplace_back(uID, errCode);
  // Must be read before the erase below, which removes the very entry that answers it.
  const bool ignored = Ignored(uID);
  // The job is over: its entries, matched or not, have nothing left to match.
  std::erase_if(ignoreList_, [&](const auto& e) { return e.Id == uID; });
  // The job's end is already in jobEnds_ here, so PrintOut can judge its own job even when that
  // job is ignored.
  if (ignored) return 0;
  ReportStatus("PDF Druckvorgang abgeschlossen..");
  if (OnPrintJobFinished) return OnPrintJobFinished(*this, uID, errCode, outputFileName_) ? 0 : -1;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Printing

int InstalledOfficeVersion(const TRegistry& registry) {
  // Goes by the presence of the version's key under LocalMachine. A registry that raises counts as
  // no office, so PrintOut then prints Word documents on 7.x as kind 2.
  try {
    for (int n = 15; n >= 10; --n)
      if (registry.KeyExists(TRegistryRoot::LocalMachine,
                             "SOFTWARE\\Microsoft\\Office\\" + std::to_string(n) + ".0"))
        return n;
  } catch (...) {
  }
  return 0;
}

std::string PrinterVersionText() {
  try {
    // A client of its own, bound for this question and released on return. It has no OnError
    // handler, so a failed start shows only as the empty version.
    TBriscoMonitor client;
    const std::string version = client.GetLibraryVersion();
    if (!version.empty()) return version;
  } catch (...) {
  }
  return "PDF-Drucker nicht verfügbar";
}

namespace {

// Status text of each kind's branch; nullptr for the default branch.
const char* BranchStatus(int kind) {
  switch (kind) {
    case 1:
      return "Excel Arbeitsmappe \"%s\" wird konvertiert";
    case 2:
      return "Datei \"%s\" wird konvertiert";
    case 3:
    case 9:
      return "Webseite \"%s\" wird konvertiert";
    case 4:
      return "Bild \"%s\" wird konvertiert";
    case 5:
      return "PowerPoint Presentation \"%s\" wird konvertiert";
    case 6:
      return "MS-Publisher Dokument \"%s\" wird konvertiert";
    case 7:
      return "Visio Dokument \"%s\" wird konvertiert";
    case 8:
    case 10:
      return "Word Dokument \"%s\" wird konvertiert";
    case 12:
      return "XPS Dokument \"%s\" wird konvertiert";
    case 13:
      return "Open-Office Dokument \"%s\" wird konvertiert";
    case 14:
      return "Outlook Dokument \"%s\" wird konvertiert";
    default:
      return nullptr;
  }
}

// Whether the bound version (position in the version list) has a job for the kind.
bool BranchHasJob(int kind, int v) {
  // v counts from 0 for 6.0, so 2 is 6.2, 5 is 6.3 and 7 is the last 6.x. PrintOut turns kind 8
  // into 10 or 2 from v = 8 on before asking here.
  switch (kind) {
    case 8:
      return v <= 7;
    case 10:
    case 12:
      return v >= 2;
    case 13:
    case 14:
      return v >= 5;
    default:
      return true;
  }
}

}  // namespace

// The options of one kind's print job, in the order the server expects them.
struct TBriscoMonitor::TBranch {
  TBriscoMonitor& Client;
  std::shared_ptr<IServerObject> Printer;
  int V;  // bound version, 0 (6.0) to 11 (7.0.3)
  // References, not copies: the strings must live until Run returns. RunBranch meets this by
  // passing its own locals or its parameters.
  const std::string& In;
  const std::string& Out;

  bool Is7() const { return V >= 8; }
  const TBriscoPrinterConfiguration& Config() const { return Client.config_; }

  std::shared_ptr<IServerObject> Job(int index) { return Printer->GetObject(index); }

  enum class TOrder { Normal, SecurityFirst, SignatureBeforeSecurity };
  // The same three values are sent whichever order is chosen; only the sequence changes.
  // SecurityFirst is used for kind 8 on 6.0, SignatureBeforeSecurity for kind 6 on 6.1, and Normal
  // elsewhere.
  void Common(IServerObject& job, bool ask, TOrder order = TOrder::Normal) {
    using namespace vendrel::setting_index;
    auto put = [&](int index, bool value) {
      job.GetObject(vendrel::job_index::PDFSetting)->Put(index, ComBool(value));
    };
    const bool security = Config().Security.Enabled, signature = Config().Signature.Enabled;
    switch (order) {
      case TOrder::Normal:
        put(AskOutputLocation, ask);
        put(SecurityEnabled, security);
        put(SignatureEnabled, signature);
        break;
      case TOrder::SecurityFirst:
        put(SecurityEnabled, security);
        put(SignatureEnabled, signature);
        put(AskOutputLocation, ask);
        break;
      case TOrder::SignatureBeforeSecurity:
        put(AskOutputLocation, ask);
        put(SignatureEnabled, signature);
        put(SecurityEnabled, security);
        break;
    }
  }

  void Print(IServerObject& job) {
    // The answered id is what PrintOut looks for in jobEnds_. The job's end event may arrive while
    // this call is still waiting, before the id is known, which is why ends are collected first
    // and matched later. An answer that is not a number is kept as 0.
    const TServerValue id = job.Invoke(vendrel::job_index::PrintFile, {In, Out});
    Client.printedJob_ = std::holds_alternative<int32_t>(id) ? std::get<int32_t>(id) : 0;
  }

  // Whether printing the job once more, with settings switched off or as another kind of job, may
  // succeed where its last print failed: only when the server names no cause (unknown) or a failure
  // of the print step itself. A document that hangs the converter hangs it again, one that cannot be
  // opened or converted fails again, and a server that no longer answers (its code cannot be read)
  // fails every print: these are printed once, and their cause is said once.
  static bool RetryMayHelp(IServerObject& job) {
    try {
      const int32_t code = job.GetInt(vendrel::job_index::ConversionError);
      return code == -1 || code == -3 || code == -6;
    } catch (const std::exception&) {
      return false;
    }
  }

  // When the first print fails, the named settings are switched off and it is printed once more.
  void PrintWithRetry(IServerObject& job, std::initializer_list<int> offIndices) {
    try {
      Print(job);
    } catch (const std::exception&) {
      // Rethrows the first failure unchanged, so Wrapped and PrintOut still see its type and
      // cause.
      if (!RetryMayHelp(job)) throw;
      for (int index : offIndices)
        job.Put(index, 0);
      // A second success stores its own id in printedJob_, so an end event of the failed first job
      // under another id does not count against it. The settings stay off on the job object
      // afterwards.
      Print(job);
    }
  }

  // A failing print names the job's conversion error; when that cannot be read (the server is gone),
  // the print's own failure is the cause said.
  void Wrapped(IServerObject& job, const std::function<void()>& print) {
    try {
      print();
    } catch (const std::exception& e) {
      // A server that ended has no codes to read: the failure says so as it is.
      if (dynamic_cast<const EPrinterServerEnded*>(&e)) throw;
      // The server's cause of a failed job goes on with the failure.
      const auto* failed = dynamic_cast<const EPrintJobFailed*>(&e);
      // The exception type is kept: PrintOut recognises EPrintJobFailed and adds its cause to the
      // message, which would be lost if each failure became a plain EPrinterServerError. raise
      // throws in both cases, so nothing after a call to it runs.
      const auto raise = [&](const std::string& text) {
        if (failed) throw EPrintJobFailed(text, failed->Cause());
        throw EPrinterServerError(text);
      };
      int32_t code = 0;
      try {
        code = job.GetInt(vendrel::job_index::ConversionError);
      } catch (const std::exception&) {
        raise(e.what());
      }
      raise(std::string(e.what()) + " (" + ConversionErrorText(code, In) + ")");
    }
  }

  void Run(int kind);
};

// Each case takes its job object, puts the settings and prints. What it throws travels through
// RunBranch to PrintOut, which makes the error text from it. Setting positions belong to one job
// type, so the same number means different things in different cases.
void TBriscoMonitor::TBranch::Run(int kind) {
  using namespace vendrel::printer_index;
  const bool ui = Client.UiFileDialog;
  // For example, position 29 on 6.x is position 33 on 7.x.
  const int k = Is7() ? 4 : 0;  // kind-specific positions move by four on 7.x
  const bool ex = V >= 10;      // 7.0.2 and 7.0.3 have the Ex interfaces
  switch (kind) {
    case 1: {
      auto job = Job(ex ? ExcelPrintJobEx : ExcelPrintJob);
      Common(*job, ui);
      job->Put(29 + k, ComBool(Config().ExcelPrintJob.PrintAllSheets));
      if (ex) job->Put(59, ComBool(Config().ExcelPrintJob.OptimizeForScreen));
      Print(*job);
      break;
    }
    case 2: {
      auto job = Job(GenericPrintJob);
      // The condition groups as (V == 1 or the file exists) ? ui : true. An input that is not a
      // file, such as a web address, therefore asks for the output location even with UiFileDialog
      // off, except on 6.1.
      Common(*job, V == 1 || FileExists(In) ? ui : true);
      Wrapped(*job, [&] { Print(*job); });
      break;
    }
    case 3: {
      auto job = Job(IEPrintJob);
      auto page = job->GetObject(Is7() ? vendrel::job_index::SubSetting7 : vendrel::job_index::SubSetting6);
      Common(*job, ui);
      const auto& ie = Config().IEPrintJob;
      // The added space means that an empty header or footer is sent as " " rather than as an
      // empty string.
      page->Put(9, ie.Header + " ");
      page->Put(11, ie.Footer + " ");
      page->Put(21, ComBool(ie.PrintBGColor));
      page->Invoke(7, {});
      if (V == 0)
        Print(*job);
      else
        Wrapped(*job, [&] { Print(*job); });
      break;
    }
    case 4:
    case 12: {
      auto job = Job(PrintJob);
      Common(*job, ui);
      Print(*job);
      break;
    }
    case 5: {
      const auto& ppt = Config().PPTPrintJob;
      auto job = Job(ex ? PowerPointPrintJobEx : PowerPointPrintJob);
      Common(*job, ui);
      // A value beyond the range is not sent, so the job keeps whatever it had. The same holds for
      // the other Ordinal checks in this method.
      if (Ordinal(ppt.ColorType) <= 2) job->Put(29 + k, Ordinal(ppt.ColorType));
      if (!ex) job->Put(33 + k, ComBool(ppt.FitToPage));
      if (ex) job->Put(53, ComBool(ppt.OptimizeForScreen));
      // The Ex job has its own layout: FrameSlides is at 35 on 6.x, at 39 on 7.0 and 7.0.1, and at
      // 37 on 7.0.2 and 7.0.3. The two settings below follow two and four positions later.
      job->Put(ex ? 37 : 35 + k, ComBool(ppt.FrameSlides));
      if (Ordinal(ppt.HandoutOrder) <= 1) job->Put(ex ? 39 : 37 + k, Ordinal(ppt.HandoutOrder));
      if (Ordinal(ppt.OutputType) <= 8) job->Put(ex ? 41 : 39 + k, Ordinal(ppt.OutputType));
      Print(*job);
      break;
    }
    case 6: {
      auto job = Job(PublisherPrintJob);
      const int graphics = Ordinal(Config().PublisherPrintJob.PrintGraphics);
      if (graphics <= 2) job->Put(29 + k, graphics);
      Common(*job, ui, V == 1 ? TOrder::SignatureBeforeSecurity : TOrder::Normal);
      Print(*job);
      break;
    }
    case 7: {
      const auto& visio = Config().VisioPrintJob;
      auto job = Job(ex ? VisioPrintJobEx : VisioPrintJob);
      if (ex) job->Put(44, ComBool(visio.OptimizeForScreen));
      Common(*job, ui);
      if (Ordinal(visio.PaperOrientation) <= 1) job->Put(28 + k, Ordinal(visio.PaperOrientation));
      Print(*job);
      break;
    }
    // Reached on 6.x only, because PrintOut replaces kind 8 on 7.x; the positions therefore need
    // no k.
    case 8: {
      const auto& word = Config().WordPrintJob;
      auto job = Job(WordPrintJob);
      Common(*job, ui, V == 0 ? TOrder::SecurityFirst : TOrder::Normal);
      job->Put(29, ComBool(word.ConvertHyperlinks));
      job->Put(31, ComBool(word.ConvertBookmarks));
      if (!word.BookmarkDepth.empty()) job->Put(33, word.BookmarkDepth);
      if (V <= 1) job->Put(56, ComBool(word.FitInvalidMargins));
      for (int index : {10, 12, 14})
        job->Put(index, 120000);
      job->Put(46, 0);
      job->Put(48, 0);
      // The newer the version, the more is tried. 6.0 and 6.1 print once; the next two versions
      // print again with hyperlinks and bookmarks off; versions 4 to 7 then also try a generic
      // job. A document on 6.3 can thus be printed up to three times.
      if (V <= 1) {
        Wrapped(*job, [&] { Print(*job); });
      } else if (V <= 3) {
        Wrapped(*job, [&] { PrintWithRetry(*job, {29, 31}); });
      } else {
        try {
          PrintWithRetry(*job, {29, 31});
        } catch (const std::exception&) {
          // The code is read from the Word job after its last print; a cause that another kind of
          // job would not cure ends the attempts here.
          if (!RetryMayHelp(*job)) throw;
          auto generic = Job(GenericPrintJob);
          Common(*generic, ui);
          Wrapped(*generic, [&] { Print(*generic); });
        }
      }
      break;
    }
    case 9: {
      auto job = Job(IEExtendedPrintJob);
      Common(*job, ui);
      job->Put(42 + k, kComTrue);
      if (ex) job->Put(55, kComTrue);
      job->Put(46 + k, 0);
      // 6.0 and 6.1 print without the sub-settings and without the conversion error added to the
      // message.
      if (V >= 2) {
        const int sub = Is7() ? vendrel::job_index::SubSetting7 : vendrel::job_index::SubSetting6;
        job->GetObject(sub)->Put(9, kComTrue);
        job->GetObject(sub)->Put(11, 0);
        job->GetObject(sub)->Invoke(7, {});
        Wrapped(*job, [&] { Print(*job); });
      } else {
        Print(*job);
      }
      break;
    }
    case 10: {
      const auto& word = Config().WordPrintJob;
      auto job = Job(WordPrintJobEx);
      Common(*job, ui);
      job->Put(29 + k, ComBool(word.ConvertHyperlinks));
      // Sent as a plain 1 or 0, not through ComBool like its neighbours.
      job->Put(31 + k, word.ConvertBookmarks ? 1 : 0);
      for (int index : {10, 12, 14})
        job->Put(index, 120000);
      job->Put(42 + k, 0);
      if (V >= 9) job->Put(52, ComBool(word.OptimizeForScreen));
      if (ex) {
        job->Put(54, ComBool(word.IncludeDocProps));
        job->Put(58, 0);
      }
      // This is position 68 on 7.x, so it does not touch position 64, which is written below for
      // 7.0.2 and 7.0.3.
      job->Put(64 + k, 0);
      // Position 60 carries a fixed value on 7.0.1, while 7.0.2 and 7.0.3 take NativeOfficePDF
      // there.
      if (V == 9) job->Put(60, kComTrue);
      if (ex) {
        job->Put(60, ComBool(word.NativeOfficePDF));
        job->Put(64, ComBool(word.NativeOfficeDocStructureTags));
      }
      Wrapped(*job, [&] { PrintWithRetry(*job, {29 + k, 31 + k}); });
      break;
    }
    case 13: {
      const auto& oo = Config().OpenOfficePrintJob;
      auto job = Job(OpenOfficePrintJob);
      Common(*job, ui);
      job->Put(29 + k, ComBool(oo.ConvertBookmarks));
      job->Put(31 + k, ComBool(oo.ProduceDocStructureTags));
      job->Put(33 + k, ComBool(oo.ConvertFormFields));
      job->Put(35 + k, ComBool(oo.ConvertNotes));
      job->Put(37 + k, ComBool(oo.SkipEmptyPages));
      job->Put(39 + k, 0);
      Wrapped(*job, [&] { Print(*job); });
      break;
    }
    case 14: {
      const auto& outlook = Config().OutlookPrintJob;
      auto job = Job(OutlookPrintJob);
      Common(*job, ui);
      job->Put(31 + k, ComBool(outlook.ConvertAttachments));
      if (V == 5) job->Put(33, ComBool(outlook.AttachAttachments));
      Wrapped(*job, [&] {
        PrintWithRetry(*job, {31 + k});
        // The attachments go into the finished PDF, so this must follow the print. A failure while
        // embedding passes through Wrapped and makes the whole print-out fail.
        if (ex && outlook.AttachAttachments) {
          Client.ReportStatus("Outlook Dateianhänge werden konvertiert");
          if (Client.EmbedMsgAttachments) Client.EmbedMsgAttachments(In, Out);
        }
      });
      break;
    }
    // Takes the kinds without a case, such as 0 and 11.
    default: {
      auto job = Job(PrintJob);
      Common(*job, ui);
      Wrapped(*job, [&] { Print(*job); });
      break;
    }
  }
}

void TBriscoMonitor::RunBranch(int kind, const std::string& in, const std::string& out) {
  // The server runs in a folder of its own: files go to it as absolute paths (web addresses as they are).
  std::error_code ec;
  // absolute gives an empty path when it fails, and the name as passed in is then used below.
  // Needs a bound server: PrintOut returns before this call when there is none.
  const std::string absoluteIn = FileExists(in) ? std::filesystem::absolute(in, ec).string() : in;
  const std::string absoluteOut = out.empty() ? out : std::filesystem::absolute(out, ec).string();
  TBranch{*this, printers_[BoundVersion()], BoundVersion(), absoluteIn.empty() ? in : absoluteIn,
          absoluteOut.empty() ? out : absoluteOut}
      .Run(kind);
}

bool TBriscoMonitor::PrintOut(const std::string& in, const std::string& out) {
  lastError_.clear();
  // Ends from an earlier print-out must go, or an old id could be taken for this job's.
  jobEnds_.clear();
  printedJob_ = 0;
  // Must be taken before printing; it is what later tells a newly written file from one that was
  // already there.
  const TFileStamp before = Stamp(out);
  std::string failure;
  try {
    SetActive(true);
    const int v = BoundVersion();
    int kind = 0;
    if (v >= 0) {
      try {
        const TServerValue answer = printers_[v]->Invoke(vendrel::printer_index::GetPrintJobTypeOf, {in});
        // A server that answers with something other than a number, or fails to answer, leads to
        // the generic kind 2.
        kind = std::holds_alternative<int32_t>(answer) ? std::get<int32_t>(answer) : 2;
      } catch (const std::exception&) {
        kind = 2;
      }
    }
    const std::string ext = LowerExt(in);
    // The extension overrules the server's answer: .wri on each version, the others on 7.0.2 only.
    if (ext == ".wri") kind = 8;
    if (v == 10) {
      if (ext == ".vcf") kind = 14;
      if (ext == ".htm" || ext == ".html" || ext == ".xhtml") kind = 9;
    }
    // Must follow the .wri rule, whose kind 8 is replaced here too. On 7.x, a .wri file with
    // office 15 present becomes kind 10; without office 12 or later it becomes kind 2.
    if (v >= 8 && kind == 8) kind = InstalledOfficeVersion(registry_) >= 12 ? 10 : 2;

    if (const char* status = BranchStatus(kind))
      ReportStatus(FormatMessageText(status, {kind == 3 && !FileExists(in) ? in : FilePart(in)}));
    if (v < 0) {
      // Nothing could be bound: the activation said why.
      failure =
          activationError_.empty() ? FormatMessageText(kStartFailed, {kNotInstalled}) : activationError_;
      ReportStatus("");
      // Only LastError is set: OnError was already raised during activation, so the caller hears
      // of the cause once.
      lastError_ = failure;
      return false;
    }
    if (!BranchHasJob(kind, v)) {
      ReportStatus("");
      failure = ConversionErrorText(-65, in);
    } else {
      // HandleEnd keeps job ends only while this is set, so it must be set before the print starts
      // and cleared on both ways out.
      printing_ = true;
      try {
        RunBranch(kind, in, out);
      } catch (...) {
        printing_ = false;
        throw;
      }
      printing_ = false;
      ReportStatus("");
      // The job counts when it announced its end without error and the file is a new one.
      const auto end = std::find_if(jobEnds_.begin(), jobEnds_.end(),
                                    [&](const auto& e) { return e.first == printedJob_; });
      const bool ended = end != jobEnds_.end() && end->second == 0;
      // With printedJob_ 12 and ends (11, 0) and (12, 0), the job has ended well. With (12, 5) the
      // text for code 5 is reported, and with no entry for 12 the text for -1. The file check is
      // left out with UiFileDialog, since the user may have saved somewhere other than out.
      if (end != jobEnds_.end() && end->second != 0)
        failure = PrinterErrorText(end->second);
      else if (!ended)
        failure = PrinterErrorText(-1);
      else if (!UiFileDialog && (!Stamp(out).Exists || Stamp(out) == before))
        failure = PrinterErrorText(-19);
      else
        return true;
    }
  } catch (const std::exception& e) {
    // Read the job codes the printer kept; reading them must not turn into a failure of its own.
    try {
      const int v = BoundVersion();
      if (v >= 0) {
        auto job = printers_[v]->GetObject(vendrel::printer_index::PrintJob);
        // The conversion error is asked first, and -1 there means there is nothing to tell; only
        // then is the printer's code read. If neither gives a text, the exception's own message is
        // used below.
        if (const int32_t code = job->GetInt(vendrel::job_index::ConversionError); code != -1)
          failure = ConversionErrorText(code, in);
        else if (const int32_t printerCode = job->GetInt(vendrel::job_index::PrinterError); printerCode != -1)
          failure = PrinterErrorText(printerCode);
      }
    } catch (...) {
    }
    // What the server said of its failed job (a limit, a crash, an office that cannot start) follows
    // the code's text, which says only what kind of failure it was.
    if (const auto* failed = dynamic_cast<const EPrintJobFailed*>(&e);
        failed && !failure.empty() && !failed->Cause().empty() &&
        failure.find(failed->Cause()) == std::string::npos)
      failure += " (" + failed->Cause() + ")";
    // A server that ended in the middle of the job (killed, crashed) answers nothing more.
    if (dynamic_cast<const EPrinterServerEnded*>(&e))
      failure = ConversionErrorText(-35, in) + " (" + e.what() + ")";
    if (failure.empty()) failure = e.what();
  } catch (...) {
    failure = PrinterErrorText(-1);
  }
  // Stored before OnError is raised, so its handler can already read LastError.
  lastError_ = failure;
  ReportError(failure);
  return false;
}
