#include "printer/PrinterConversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Common/SystemErrorText.h"
#include "Common/TempFileManager.h"
#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "printer/MonitorLink.h"
#include "printer/Protocol.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoConversionFolderText = "kein privater Ordner für konvertierte Dokumente \"%s\": %s";

}  // namespace

std::string PrivateFolderProblem(const fs::path& base, const char* text) {
  const std::string name = PrivateTempFolderName();
  if (TTempFileManager::ForcePrivateFolder(base.string(), name)) return {};
  const int error = errno;
  const fs::path folder = base / name;
  std::string cause;
  struct stat info {};
  if (error == EPERM && lstat(folder.c_str(), &info) == 0)
    cause = TranslateText(S_ISLNK(info.st_mode)    ? "an seiner Stelle steht ein symbolischer Link"
                          : !S_ISDIR(info.st_mode) ? "an seiner Stelle steht eine Datei"
                                                   : "er gehört einem anderen Benutzer");
  else
    cause = SystemErrorText(error);
  return FormatMessageText(TranslateText(text), {folder.string(), cause});
}

TPrinterConversionFolder::TPrinterConversionFolder(std::function<std::shared_ptr<IPrinterServer>()> server)
    : server_(std::move(server)) {
  const fs::path base = TTempFileManager::SystemTempPath();
  folderProblem_ = PrivateFolderProblem(base, kNoConversionFolderText);
  if (!folderProblem_.empty()) return;
  const fs::path root = base / PrivateTempFolderName();
  folder_ =
      std::make_unique<TRunFolder>(root, vendrel::kConversionFolderPrefix + std::to_string(getpid()) + "-");
  if (folder_->Path().empty())
    folderProblem_ =
        FormatMessageText(TranslateText(kNoConversionFolderText), {root.string(), folder_->Error()});
  RemoveFoldersOfEndedRuns();
}

void TPrinterConversionFolder::RemoveFoldersOfEndedRuns() {
  RemoveAbandonedRunFolders(vendrel::kConversionFolderPrefix);
}

TPrinterConversionFolder::~TPrinterConversionFolder() = default;

fs::path TPrinterConversionFolder::Convert(const std::string& document,
                                           std::optional<TFontEmbedding> embedding, std::string& error,
                                           const TBriscoMonitor::TStatusEvent& onStatus) {
  error.clear();
  if (!folderProblem_.empty()) {
    error = folderProblem_;
    return {};
  }
  // Numbered names: nothing of the document's own name reaches the file system but its content.
  const fs::path out = folder_->Path() / (std::to_string(++count_) + ".pdf");
  try {
    std::shared_ptr<IPrinterServer> server = server_ ? server_() : nullptr;
    const bool onBus = server == nullptr;
    TBriscoMonitor client(std::move(server));
    client.UiFileDialog = false;
    client.Configuration().Security.Enabled = false;
    client.Configuration().Signature.Enabled = false;
    if (embedding) client.Configuration().Font.FontEmbedding = *embedding;
    client.OnStatus = onStatus;
    // A failure without a job (no printer at all) leaves LastError empty and is only reported.
    client.OnError = [&error](TBriscoMonitor&, const std::string& text) {
      if (error.empty()) error = text;
    };
    // The embedding is this job's own: it goes to the job's settings as the job starts, on every server
    // that announces its jobs (6.3.2.1 and later), and never to the printer's settings, which every
    // later job of every program would inherit.
    for (size_t version = static_cast<size_t>(TInstalledPrinterDriver::pdPrinter6321);
         version <= client.OnInitPrintJob.size(); ++version)
      client.OnInitPrintJob[version - 1] = [embedding](TBriscoMonitor&, int32_t,
                                                       const std::shared_ptr<IServerObject>& info) {
        if (embedding)
          info->GetObject(vendrel::jobinfo_index::PDFSetting)
              ->Put(vendrel::setting_index::FontEmbedding, static_cast<int32_t>(*embedding));
        return true;
      };
    client.SetActive(true);
    // The monitor beside the printer leaves this job to us (the printer gets the absolute path).
    std::error_code absoluteError;
    if (onBus) AnnounceOwnPrintJob(fs::absolute(out, absoluteError).string());
    if (client.PrintOut(document, out.string()) && fs::exists(out)) return out;
    if (!client.LastError().empty()) error = client.LastError();
    if (error.empty()) error = "PDF-Drucker nicht verfügbar";
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::error_code ec;
  fs::remove(out, ec);
  return {};
}
