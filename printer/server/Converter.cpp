#include "printer/server/Converter.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>

#include "Common/TextEncoding.h"

namespace fs = std::filesystem;

std::string LowerExt(const fs::path& file) {
  return AsciiLower(file.extension().string());
}

namespace {

bool AnyOf(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == e) return true;
  return false;
}

const char* FilterFor(const fs::path& input) {
  const std::string ext = LowerExt(input);
  if (AnyOf(ext, {".xls", ".xlsx", ".xlsm", ".xlsb", ".ods", ".fods", ".csv"})) return "calc_pdf_Export";
  if (AnyOf(ext, {".ppt", ".pptx", ".pps", ".ppsx", ".pptm", ".odp", ".fodp"})) return "impress_pdf_Export";
  if (AnyOf(ext, {".odg", ".fodg", ".vsd", ".vsdx", ".pub"})) return "draw_pdf_Export";
  if (AnyOf(ext, {".htm", ".html", ".xhtml"})) return "writer_web_pdf_Export";
  return "writer_pdf_Export";
}

void AddOption(std::string& json, const char* name, const std::optional<bool>& value) {
  if (!value) return;
  if (json.size() > 1) json += ',';
  json += '"';
  json += name;
  json += "\":{\"type\":\"boolean\",\"value\":\"";
  json += *value ? "true" : "false";
  json += "\"}";
}

std::string FileUrl(const fs::path& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

void ChildSetup(gpointer) {
  // A group of its own, so a time-out kills the office suite's helper processes too.
  setpgid(0, 0);
}

struct TRunning {
  GPid Pid = 0;
  guint Timeout = 0;
  bool TimedOut = false;
  fs::path OutDir;
  TConversion::TDone Done;
};

fs::path FindPdf(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file(ec) && LowerExt(entry.path()) == ".pdf") return entry.path();
  return {};
}

}  // namespace

std::vector<std::string> OfficeCommand(const std::string& soffice, const fs::path& input,
                                       const fs::path& profileDir, const fs::path& outDir,
                                       const TConversionOptions& options) {
  std::string json = "{";
  AddOption(json, "ExportBookmarks", options.Bookmarks);
  AddOption(json, "UseTaggedPDF", options.Tagged);
  AddOption(json, "ExportFormFields", options.FormFields);
  AddOption(json, "ExportNotes", options.Notes);
  AddOption(json, "IsSkipEmptyPages", options.SkipEmptyPages);
  AddOption(json, "ExportNotesPages", options.NotesPages);
  AddOption(json, "ExportOnlyNotesPages", options.NotesPages);
  AddOption(json, "EmbedStandardFonts", options.EmbedStandardFonts);
  json += '}';
  return {soffice,
          "-env:UserInstallation=" + FileUrl(profileDir),
          "--headless",
          "--invisible",
          "--norestore",
          "--nologo",
          "--nolockcheck",
          "--nodefault",
          "--convert-to",
          std::string("pdf:") + FilterFor(input) + ":" + json,
          "--outdir",
          outDir.string(),
          fs::absolute(input).lexically_normal().string()};
}

void TConversion::Start(const fs::path& input, const fs::path& workDir, const TConversionOptions& options,
                        int timeoutMs, const std::string& soffice, const std::string& mutool, TDone done) {
  auto run = std::make_unique<TRunning>();
  run->OutDir = workDir / "out";
  run->Done = std::move(done);
  std::error_code ec;
  fs::create_directory(run->OutDir, ec);
  std::vector<std::string> argv;
  if (LowerExt(input) == ".xps" || LowerExt(input) == ".oxps")
    argv = {mutool,
            "convert",
            "-F",
            "pdf",
            "-o",
            (run->OutDir / "document.pdf").string(),
            fs::absolute(input).lexically_normal().string()};
  else
    argv = OfficeCommand(soffice, input, workDir / "profile", run->OutDir, options);

  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH |
                                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(workDir.c_str(), args.data(), nullptr, flags, ChildSetup, nullptr, &run->Pid, &error)) {
    TConversionResult result;
    result.ConversionError = -36;
    result.Message = std::string("cannot start ") + argv[0] + ": " + (error ? error->message : "");
    g_clear_error(&error);
    run->Done(std::move(result));
    return;
  }
  TRunning* raw = run.release();
  raw->Timeout = g_timeout_add(
      static_cast<guint>(timeoutMs),
      [](gpointer data) -> gboolean {
        auto* r = static_cast<TRunning*>(data);
        r->TimedOut = true;
        r->Timeout = 0;
        kill(-r->Pid, SIGKILL);
        kill(r->Pid, SIGKILL);
        return G_SOURCE_REMOVE;
      },
      raw);
  g_child_watch_add(
      raw->Pid,
      [](GPid pid, gint status, gpointer data) {
        std::unique_ptr<TRunning> r(static_cast<TRunning*>(data));
        if (r->Timeout) g_source_remove(r->Timeout);
        // Helpers the converter left behind in its group go with it.
        kill(-pid, SIGKILL);
        g_spawn_close_pid(pid);
        TConversionResult result;
        if (r->TimedOut) {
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
