/*
 * Prepares office conversions and runs XPS conversions. For the office it only builds the JSON
 * request text, leaving out options that are not set. For XPS, TConversion starts mutool through
 * TChildTask, and the completion callback turns the child's outcome into an error code with a
 * message or the path of the PDF found in the job's "out" folder. No state is kept here; a running
 * conversion is known by its TChildTask ticket.
 */
#include "printer/server/Converter.h"

#include <cctype>

#include "Common/TextEncoding.h"

namespace fs = std::filesystem;

std::string LowerExt(const fs::path& file) {
  return AsciiLower(file.extension().string());
}

namespace {

// A JSON string: quotes, backslashes and control characters escaped, other bytes as they are.
std::string JsonText(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + '"';
}

void AddOption(std::string& json, const char* name, const std::optional<bool>& value) {
  if (!value) return;
  // A size of 1 means only the opening brace is there, so the first option gets no comma.
  if (json.size() > 1) json += ',';
  json += JsonText(name) + ':' + (*value ? "true" : "false");
}

void AddOption(std::string& json, const char* name, const std::optional<int>& value) {
  if (!value) return;
  if (json.size() > 1) json += ',';
  json += JsonText(name) + ':' + std::to_string(*value);
}

fs::path FindPdf(const fs::path& dir) {
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty loop and so an empty path,
  // which the caller reports as no PDF.
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file(ec) && LowerExt(entry.path()) == ".pdf") return entry.path();
  return {};
}

}  // namespace

bool IsNamedWebPage(const fs::path& file) {
  const std::string ext = LowerExt(file);
  return ext == ".htm" || ext == ".html" || ext == ".xhtml";
}

bool IsXpsDocument(const fs::path& file) {
  const std::string ext = LowerExt(file);
  return ext == ".xps" || ext == ".oxps";
}

std::string OfficeRequest(const fs::path& input, const fs::path& output, const TConversionOptions& options) {
  std::string json = "{";
  AddOption(json, "ExportBookmarks", options.Bookmarks);
  AddOption(json, "UseTaggedPDF", options.Tagged);
  AddOption(json, "ExportFormFields", options.FormFields);
  AddOption(json, "ExportNotes", options.Notes);
  AddOption(json, "IsSkipEmptyPages", options.SkipEmptyPages);
  AddOption(json, "ExportNotesPages", options.NotesPages);
  // One setting drives both keys, so notes pages are exported alone or not at all.
  AddOption(json, "ExportOnlyNotesPages", options.NotesPages);
  AddOption(json, "EmbedStandardFonts", options.EmbedStandardFonts);
  // False leaves the key out instead of sending another version number.
  AddOption(json, "SelectPdfVersion", options.PdfA ? std::optional<int>(1) : std::nullopt);
  AddOption(json, "ReduceImageResolution", options.ReduceImages);
  AddOption(json, "MaxImageResolution", options.MaxImageResolution);
  AddOption(json, "UseLosslessCompression", options.Lossless);
  AddOption(json, "Quality", options.JpegQuality);
  json += '}';
  // Paths and names go through JsonText, so a quote in a file name cannot end its string early.
  // The container key appears only when there is one to name.
  return "{\"in\":" + JsonText(fs::absolute(input).lexically_normal().string()) +
         ",\"out\":" + JsonText(fs::absolute(output).lexically_normal().string()) +
         // Without it the office opens HTML as a web document, whose PDF loses the first block and gains a
         // blank first page.
         ",\"import\":" + JsonText(options.WebPage || IsNamedWebPage(input) ? "HTML (StarWriter)" : "") +
         (options.Container.empty() ? std::string() : ",\"container\":" + JsonText(options.Container)) +
         ",\"options\":" + json + "}";
}

uint64_t TConversion::Start(const fs::path& input, const fs::path& workDir, const TChildLimits& limits,
                            const std::string& mutool, TDone done) {
  // Kept apart from the temp folder around it: FindPdf looks only in here and does not go deeper,
  // so a stray temporary PDF is not taken for the result.
  const fs::path outDir = workDir / "out";
  std::error_code ec;
  fs::create_directory(outDir, ec);
  // The job's folder is the converter's temp folder: what it leaves there goes with the job.
  return TChildTask::Start(
      {mutool, "convert", "-F", "pdf", "-o", (outDir / "document.pdf").string(),
       fs::absolute(input).lexically_normal().string()},
      workDir, {{"TMPDIR", workDir.string()}}, limits,
      [outDir, limits, done = std::move(done)](TChildOutcome outcome) {
        TConversionResult result;
        // Cancel and timeout come before the general failure, because a killed process fails
        // Succeeded too and would get -4.
        if (outcome.Cancelled) {
          result.ConversionError = -20;
          result.Message = "the conversion was cancelled";
        } else if (outcome.TimedOut) {
          result.ConversionError = -17;
          result.Message = "the conversion did not end in time and was stopped";
        } else if (!outcome.StartError.empty()) {
          result.ConversionError = -36;
          result.Message = outcome.StartError;
        } else if (!outcome.Succeeded()) {
          result.ConversionError = -4;
          result.Message = ChildFailureText(outcome, limits, "the converter");
        } else if ((result.Pdf = FindPdf(outDir)).empty()) {
          // A clean exit is not enough: without a PDF in the folder the job fails with the same
          // code as a failed converter.
          result.ConversionError = -4;
          result.Message = "the converter wrote no PDF";
        }
        // Reached on every branch, even when the process could not start and the ticket was 0.
        done(std::move(result));
      },
      true);
}

void TConversion::Kill(uint64_t ticket) {
  TChildTask::Kill(ticket);
}
