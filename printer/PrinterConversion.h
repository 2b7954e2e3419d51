// Converting the documents of one join through the printer: every document becomes a PDF inside one
// private folder of the run (mode 0700, created exclusively under the user's private temp folder, locked
// while the run lasts; Common/LockedFolders.h), which is removed with everything in it when the object
// goes or a signal ends the program. The folders that killed runs left are removed at the next start of a
// program (RemoveFoldersOfEndedRuns) and whenever a folder is made.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Common/LockedFolders.h"
#include "printer/BriscoMonitor.h"

class TPrinterConversionFolder {
 public:
  // server: where the printer clients connect (the D-Bus server when it returns nullptr or is empty).
  explicit TPrinterConversionFolder(std::function<std::shared_ptr<IPrinterServer>()> server = {});
  ~TPrinterConversionFolder();
  TPrinterConversionFolder(const TPrinterConversionFolder&) = delete;
  TPrinterConversionFolder& operator=(const TPrinterConversionFolder&) = delete;

  // Prints the document to a new PDF in the folder on a fresh printer client (no file dialog, no
  // security, no signature). The font embedding, when given, goes to the job's own settings as it
  // starts (servers 6.3.2.1 and later); the printer's settings are left as they are. Returns the PDF's
  // path, or an empty path with the reason in `error`.
  std::filesystem::path Convert(const std::string& document, std::optional<TFontEmbedding> embedding,
                                std::string& error, const TBriscoMonitor::TStatusEvent& onStatus = {});
  // Empty when the folder could not be made; Convert then fails.
  const std::filesystem::path& Folder() const { return folder_.Path(); }

  // Removes the folders of runs that ended without removing theirs (killed); those of live runs stay.
  static void RemoveFoldersOfEndedRuns();

 private:
  std::function<std::shared_ptr<IPrinterServer>()> server_;
  TRunFolder folder_;
  int count_ = 0;
};
