// Converting the documents of one join through the printer: every document becomes a PDF inside one
// private folder of the run (mode 0700, created exclusively under the user's private temp folder, locked
// while the run lasts; Common/LockedFolders.h), which is removed with everything in it when the object
// goes or a signal ends the program. The folders that killed runs left are removed at the next start of a
// program (RemoveFoldersOfEndedRuns) and whenever a folder is made. Where the private temp folder cannot
// be had (another user's file or link at its name, a temp folder that is missing), nothing is converted
// and each conversion says why: a folder all users share is never used in its place.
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
  // Empty when the folder could not be made; Convert then fails, saying why.
  std::filesystem::path Folder() const { return folder_ ? folder_->Path() : std::filesystem::path(); }

  // Removes the folders of runs that ended without removing theirs (killed); those of live runs stay.
  static void RemoveFoldersOfEndedRuns();

 private:
  std::function<std::shared_ptr<IPrinterServer>()> server_;
  std::unique_ptr<TRunFolder> folder_;
  std::string folderProblem_;  // why there is no folder, in the run's language
  int count_ = 0;
};

// Why the user's private temp folder ("Korvalen-<uid>" below `base`, made with mode 0700 where it is
// missing) cannot be had: empty when it can; else the folder and the cause, in the run's language, filled
// into `text` (a link, a file or another user's folder at its name, or the system's cause).
std::string PrivateFolderProblem(const std::filesystem::path& base, const char* text);
