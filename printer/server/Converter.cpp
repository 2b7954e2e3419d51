#include "printer/server/Converter.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>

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
  if (json.size() > 1) json += ',';
  json += JsonText(name) + ':' + (*value ? "true" : "false");
}

void AddOption(std::string& json, const char* name, const std::optional<int>& value) {
  if (!value) return;
  if (json.size() > 1) json += ',';
  json += JsonText(name) + ':' + std::to_string(*value);
}

const char* ImportFilterFor(const fs::path& input) {
  const std::string ext = LowerExt(input);
  // Without it the office opens HTML as a web document, whose PDF loses the first block and gains a
  // blank first page.
  if (ext == ".htm" || ext == ".html" || ext == ".xhtml") return "HTML (StarWriter)";
  return "";
}

struct TRunning {
  uint64_t Ticket = 0;
  GPid Pid = 0;
  guint Timeout = 0;
  bool TimedOut = false, Killed = false;
  fs::path OutDir;
  TConversion::TDone Done;
};

// The converters still running, by ticket (main loop only).
std::map<uint64_t, TRunning*>& Running() {
  static std::map<uint64_t, TRunning*> running;
  return running;
}

void KillGroup(GPid pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

void ChildSetup(gpointer) {
  // A group of its own, so a time-out kills the converter's helper processes too.
  setpgid(0, 0);
}

fs::path FindPdf(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file(ec) && LowerExt(entry.path()) == ".pdf") return entry.path();
  return {};
}

}  // namespace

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
  AddOption(json, "ExportOnlyNotesPages", options.NotesPages);
  AddOption(json, "EmbedStandardFonts", options.EmbedStandardFonts);
  AddOption(json, "SelectPdfVersion", options.PdfA ? std::optional<int>(1) : std::nullopt);
  AddOption(json, "ReduceImageResolution", options.ReduceImages);
  AddOption(json, "MaxImageResolution", options.MaxImageResolution);
  AddOption(json, "UseLosslessCompression", options.Lossless);
  AddOption(json, "Quality", options.JpegQuality);
  json += '}';
  return "{\"in\":" + JsonText(fs::absolute(input).lexically_normal().string()) +
         ",\"out\":" + JsonText(fs::absolute(output).lexically_normal().string()) +
         ",\"import\":" + JsonText(ImportFilterFor(input)) + ",\"options\":" + json + "}";
}

uint64_t TConversion::Start(const fs::path& input, const fs::path& workDir, int timeoutMs,
                            const std::string& mutool, TDone done) {
  static uint64_t nextTicket = 1;
  auto run = std::make_unique<TRunning>();
  run->OutDir = workDir / "out";
  run->Done = std::move(done);
  std::error_code ec;
  fs::create_directory(run->OutDir, ec);
  std::vector<std::string> argv = {mutool,
                                   "convert",
                                   "-F",
                                   "pdf",
                                   "-o",
                                   (run->OutDir / "document.pdf").string(),
                                   fs::absolute(input).lexically_normal().string()};
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  // The job's folder is the converter's temp folder: what it leaves there goes with the job.
  gchar** env = g_environ_setenv(g_get_environ(), "TMPDIR", workDir.c_str(), TRUE);
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  const bool spawned =
      g_spawn_async(workDir.c_str(), args.data(), env, flags, ChildSetup, nullptr, &run->Pid, &error);
  g_strfreev(env);
  if (!spawned) {
    TConversionResult result;
    result.ConversionError = -36;
    result.Message = std::string("cannot start ") + argv[0] + ": " + (error ? error->message : "");
    g_clear_error(&error);
    run->Done(std::move(result));
    return 0;
  }
  TRunning* raw = run.release();
  raw->Ticket = nextTicket++;
  Running()[raw->Ticket] = raw;
  raw->Timeout = g_timeout_add(
      static_cast<guint>(timeoutMs),
      [](gpointer data) -> gboolean {
        auto* r = static_cast<TRunning*>(data);
        r->TimedOut = true;
        r->Timeout = 0;
        KillGroup(r->Pid);
        return G_SOURCE_REMOVE;
      },
      raw);
  g_child_watch_add(
      raw->Pid,
      [](GPid pid, gint status, gpointer data) {
        std::unique_ptr<TRunning> r(static_cast<TRunning*>(data));
        Running().erase(r->Ticket);
        if (r->Timeout) g_source_remove(r->Timeout);
        // Helpers the converter left behind in its group go with it.
        KillGroup(pid);
        g_spawn_close_pid(pid);
        TConversionResult result;
        if (r->Killed) {
          result.ConversionError = -20;
          result.Message = "the conversion was cancelled";
        } else if (r->TimedOut) {
          result.ConversionError = -17;
          result.Message = "the conversion did not end in time and was stopped";
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          result.ConversionError = -4;
          result.Message = "the converter failed";
        } else if ((result.Pdf = FindPdf(r->OutDir)).empty()) {
          result.ConversionError = -4;
          result.Message = "the converter wrote no PDF";
        }
        r->Done(std::move(result));
      },
      raw);
  return raw->Ticket;
}

void TConversion::Kill(uint64_t ticket) {
  const auto it = Running().find(ticket);
  if (it == Running().end()) return;
  it->second->Killed = true;
  KillGroup(it->second->Pid);
}

void TConversion::KillAll() {
  for (const auto& [ticket, run] : Running())
    KillGroup(run->Pid);
}

int CountPdfPages(const std::string& mutool, const fs::path& pdf) {
  std::string path = pdf.string();
  std::string tool = mutool;
  char show[] = "show";
  char key[] = "trailer/Root/Pages/Count";
  char* argv[] = {tool.data(), show, path.data(), key, nullptr};
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv, nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, &out, nullptr, &status, nullptr))
    return 0;
  int count = 0;
  if (out && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    const char* end = out + std::strlen(out);
    const char* p = out;
    while (p < end && (*p == ' ' || *p == '\n'))
      ++p;
    std::from_chars(p, end, count);
  }
  g_free(out);
  return count < 0 ? 0 : count;
}
