// Turning one document into PDF with the office suite (headless) or, for XPS, with mutool.
//
// Every conversion runs in its own private folder (created exclusively, mode 0700): a fresh office
// profile, so that conversions never share or wait for each other's profile lock, and the output
// folder. The converter runs in a process group of its own, and when it is still running at the time
// limit the whole group is killed. The document path reaches the converter as one entry of its
// argument vector, made absolute so it can never be taken for an option.
#pragma once

#include <glib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TConversionOptions {
  std::optional<bool> Bookmarks, Tagged, FormFields, Notes, SkipEmptyPages, NotesPages, EmbedStandardFonts;
};

struct TConversionResult {
  int ConversionError = -1;   // -1: none
  std::filesystem::path Pdf;  // the written PDF inside the work folder on success
  std::string Message;        // why it failed, for the log and the D-Bus error
};

// The argument vector for the office suite: filter by the document's extension, options as the
// JSON filter data the suite reads after the filter name.
std::vector<std::string> OfficeCommand(const std::string& soffice, const std::filesystem::path& input,
                                       const std::filesystem::path& profileDir,
                                       const std::filesystem::path& outDir,
                                       const TConversionOptions& options);

class TConversion {
 public:
  using TDone = std::function<void(TConversionResult)>;
  // Starts converting input inside workDir (which must exist, private) and calls done from the main
  // loop when the converter ended or was killed.
  static void Start(const std::filesystem::path& input, const std::filesystem::path& workDir,
                    const TConversionOptions& options, int timeoutMs, const std::string& soffice,
                    const std::string& mutool, TDone done);
};

// Number of pages of a PDF (by mutool), 0 when it cannot be read.
int CountPdfPages(const std::string& mutool, const std::filesystem::path& pdf);
// The file's extension in lower case, with its dot ("" when it has none).
std::string LowerExt(const std::filesystem::path& file);
