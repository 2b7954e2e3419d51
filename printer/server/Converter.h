// Turning one document into PDF: office documents go to the server's pool of office instances (see
// OfficeInstance.h), XPS files to mutool, one process per document with the limits of ChildTask.h.
//
// Every job runs in its own private folder (created exclusively, mode 0700), which holds the output
// and is the converter's TMPDIR. A converter process runs in a process group of its own, and when it
// is still running at the time limit, or the job is cancelled, the whole group is killed. The
// document path reaches the converter as one entry of its argument vector (or one JSON text), made
// absolute so it can never be taken for an option.
#pragma once

#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "printer/server/ChildTask.h"

struct TConversionOptions {
  std::optional<bool> Bookmarks, Tagged, FormFields, Notes, SkipEmptyPages, NotesPages, EmbedStandardFonts;
  // The printer's settings: PDF/A-1b, pictures reduced to a resolution, lossless or JPEG at a quality.
  bool PdfA = false;
  std::optional<bool> ReduceImages, Lossless;
  std::optional<int> MaxImageResolution, JpegQuality;
  // The document is a web page, by its name or by what it holds: Writer's HTML import reads it.
  bool WebPage = false;
  // The container its name calls for and it does not hold (a kind of damage, as the preparation names
  // it): the office prints it only where one of its imports reads it by its content, and says it is
  // damaged where none does.
  std::string Container;
};

struct TConversionResult {
  int ConversionError = -1;   // -1: none
  std::filesystem::path Pdf;  // the written PDF inside the work folder on success
  std::string Message;        // why it failed, for the log and the D-Bus error
  // A document found damaged (-37) or locked with a password (-53) by the office: the kind of damage
  // ("office": the office could not open it, or the container it lacks), or "password".
  std::string Damage;
};

// The request line for the office helper: the absolute document and output paths, the import filter
// (a web page goes through Writer's HTML import, so that the page holds the whole document) and the PDF
// export options, as one JSON object.
std::string OfficeRequest(const std::filesystem::path& input, const std::filesystem::path& output,
                          const TConversionOptions& options);
// Whether the document is one for mutool (XPS) rather than the office suite.
bool IsXpsDocument(const std::filesystem::path& file);
// Whether the document's name says it is a web page.
bool IsNamedWebPage(const std::filesystem::path& file);

class TConversion {
 public:
  using TDone = std::function<void(TConversionResult)>;
  // Starts converting the XPS input inside workDir (which must exist, private) with the limits and
  // calls done from the main loop when the converter ended or was killed. Returns a ticket for Kill
  // (0: none ran).
  static uint64_t Start(const std::filesystem::path& input, const std::filesystem::path& workDir,
                        const TChildLimits& limits, const std::string& mutool, TDone done);
  // Kills the ticket's converter, if it still runs; its done reports the cancel.
  static void Kill(uint64_t ticket);
};
// The file's extension in lower case, with its dot ("" when it has none).
std::string LowerExt(const std::filesystem::path& file);
