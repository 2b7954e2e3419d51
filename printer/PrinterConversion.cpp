#include "printer/PrinterConversion.h"

#include <glib.h>

#include "Common/TempFileManager.h"
#include "printer/MonitorLink.h"
#include "printer/Protocol.h"

namespace fs = std::filesystem;

TPrinterConversionFolder::TPrinterConversionFolder(std::function<std::shared_ptr<IPrinterServer>()> server)
    : server_(std::move(server)) {
  std::string base = TTempFileManager::SystemTempPath();
  if (TTempFileManager::ForcePrivateFolder(base, PrivateTempFolderName()))
    base += PrivateTempFolderName() + "/";
  std::string pattern = base + "convert-XXXXXX";
  if (g_mkdtemp_full(pattern.data(), 0700)) folder_ = pattern;
}

TPrinterConversionFolder::~TPrinterConversionFolder() {
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

fs::path TPrinterConversionFolder::Convert(const std::string& document, TFontEmbedding embedding,
                                           std::string& error, const TBriscoMonitor::TStatusEvent& onStatus) {
  error.clear();
  if (folder_.empty()) {
    error = "no private folder for converted documents";
    return {};
  }
  // Numbered names: nothing of the document's own name reaches the file system but its content.
  const fs::path out = folder_ / (std::to_string(++count_) + ".pdf");
  std::shared_ptr<IPrinterServer> server = server_ ? server_() : nullptr;
  const bool onBus = server == nullptr;
  TBriscoMonitor client(std::move(server));
  client.UiFileDialog = false;
  client.Configuration().Security.Enabled = false;
  client.Configuration().Signature.Enabled = false;
  client.Configuration().Font.FontEmbedding = embedding;
  client.OnStatus = onStatus;
  for (auto& onInit : client.OnInitPrintJob)
    onInit = [embedding](TBriscoMonitor&, int32_t, const std::shared_ptr<IServerObject>& info) {
      info->GetObject(vendrel::jobinfo_index::PDFSetting)
          ->Put(vendrel::setting_index::FontEmbedding, static_cast<int32_t>(embedding));
      return true;
    };
  // The monitor beside the printer leaves this job to us (the printer gets the absolute path).
  std::error_code absoluteError;
  if (onBus) AnnounceOwnPrintJob(fs::absolute(out, absoluteError).string());
  if (client.PrintOut(document, out.string())) return out;
  error = client.LastError();
  std::error_code ec;
  fs::remove(out, ec);
  return {};
}
