#include "printer/server/Server.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/Stream.h"
#include "Common/TempFileManager.h"
#include "Common/TextEncoding.h"
#include "Platform/Registry.h"
#include "Platform/XdgFolders.h"
#include "printer/PrinterSettingsFile.h"
#include "printer/Protocol.h"
#include "printer/server/Converter.h"
#include "printer/server/FontEmbedding.h"
#include "printer/server/MessageText.h"
#include "printer/server/OfficeInstance.h"
#include "printer/server/ServerConfig.h"

namespace fs = std::filesystem;
using namespace vendrel;

namespace {

using TValue = std::variant<int32_t, std::string>;

enum class TKind { Printer, PrinterSetting, PdfSetting, Job, SubSetting, Monitor, JobInfo };

struct TAdvise {
  uint32_t Cookie;
  std::string Owner, Path;
};

struct TObj {
  explicit TObj(TKind kind) : Kind(kind) {}
  TKind Kind;
  std::string Owner;  // the client's unique bus name; empty for objects of the server
  int Version = 0;
  int JobIface = 0;  // for jobs: the printer position the job was requested at
  std::map<int, TValue> Props;
  uint32_t Printer = 0, PdfSetting = 0, Sub = 0, Monitor = 0, Job = 0;
  int LastConversionError = -1, LastPrinterError = -1;  // printer: codes of its last job
  std::vector<TAdvise> Advises;                         // monitor
};

struct TError {
  std::string Name, Message;
};

[[noreturn]] void Fail(const char* name, std::string message) {
  throw TError{name, std::move(message)};
}

bool ExtIn(const std::string& ext, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == e; });
}

GVariant* ToVariant(const TValue& value) {
  if (const auto* i = std::get_if<int32_t>(&value)) return g_variant_new_int32(*i);
  return g_variant_new_string(std::get<std::string>(value).c_str());
}

TValue FromVariant(GVariant* v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return std::string(g_variant_get_string(v, nullptr));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return int32_t(g_variant_get_boolean(v) ? -1 : 0);
  Fail("InvalidArgs", "values are integers or texts");
}

struct TJob;

class TServer {
 public:
  TServer(GDBusConnection* conn, fs::path configFile);
  void Handle(GDBusMethodInvocation* invocation, const gchar* sender, const gchar* method, GVariant* params);
  // A client left the bus: its objects go, and its print jobs end (their conversions killed).
  void ClientVanished(const std::string& name);
  // The server is going: every conversion is killed and every job and instance folder removed.
  void Shutdown();

 private:
  friend struct TJob;
  // Reads the configuration again and, like an installation, registers the printer classes of the
  // versions it serves.
  void ReloadConfig() {
    config_ = LoadServerConfig(configFile_);
    // The settings dialog's choices: when the file says something new, the printer-wide values take it,
    // those being edited and those stored alike.
    TBriscoPrinterConfiguration printer;
    LoadPrinterSettings(configFile_, printer);
    const auto saved =
        std::make_tuple(printer.General.FolderMode, printer.General.OutputFolder, printer.Font.FontEmbedding);
    if (saved != savedPrinterSettings_) {
      savedPrinterSettings_ = saved;
      for (auto* props : {&objects_.at(printerSetting_).Props, &storedSettings_}) {
        (*props)[setting_index::OutputFolderMode] = static_cast<int32_t>(printer.General.FolderMode);
        (*props)[setting_index::OutputFolderPath] = printer.General.OutputFolder;
        (*props)[setting_index::FontEmbedding] = static_cast<int32_t>(printer.Font.FontEmbedding);
      }
    }
    printerConfig_ = printer;
    TRegistry registry;
    for (int v : config_.Versions) {
      const std::string key = std::string("CLSID\\") + kServerVersions[v].PrinterClass + "\\TypeLib";
      if (!registry.KeyExists(TRegistryRoot::ClassesRoot, key))
        registry.WriteString(TRegistryRoot::ClassesRoot, key, "", kServerVersions[v].PrinterClass);
    }
  }
  // Store on the printer-wide settings: what was put there since becomes what new jobs start with,
  // and the values the settings file keeps are written into it.
  void StorePrinterSettings();
  uint32_t Add(TObj obj) {
    objects_.emplace(next_, std::move(obj));
    return next_++;
  }
  TObj& Find(uint32_t id) {
    auto it = objects_.find(id);
    if (it == objects_.end()) Fail("UnknownObject", "no such object");
    return it->second;
  }
  uint32_t GetObject(const std::string& sender, uint32_t id, int index);
  GVariant* Get(uint32_t id, int index);
  void Put(uint32_t id, int index, TValue value);
  // Returns nullptr when the reply is sent later (print jobs).
  GVariant* Invoke(GDBusMethodInvocation* invocation, const std::string& sender, uint32_t id, int index,
                   const std::vector<TValue>& args);
  int JobTypeOf(const fs::path& file, int version) const;
  void StartJob(GDBusMethodInvocation* invocation, uint32_t jobObj, fs::path in, fs::path out, bool userJob);
  fs::path UserJobTarget(const fs::path& document);

  GDBusConnection* conn_;
  fs::path configFile_;
  TServerConfig config_;
  std::map<uint32_t, TObj> objects_;
  uint32_t next_ = 1, nextCookie_ = 1;
  int32_t nextJobId_ = 1;
  uint32_t printerSetting_ = 0;
  fs::path tempRoot_;
  std::unique_ptr<TOfficeInstance> office_;
  TBriscoPrinterConfiguration printerConfig_;
  std::optional<std::tuple<TFolderMode, std::string, TFontEmbedding>> savedPrinterSettings_;
  // The printer-wide settings as last stored (or read from the file): a new job starts with these, not
  // with values a client put on the printer's settings without storing them.
  std::map<int, TValue> storedSettings_;
  std::set<TJob*> jobs_;  // running print jobs
};

TServer::TServer(GDBusConnection* conn, fs::path configFile)
    : conn_(conn), configFile_(std::move(configFile)) {
  printerSetting_ = Add(TObj(TKind::PrinterSetting));
  auto& ps = objects_.at(printerSetting_).Props;
  ps[setting_index::OutputFolderMode] = 0;
  ps[setting_index::FontEmbedding] = 1;
  storedSettings_ = ps;
  const std::string base = TTempFileManager::SystemTempPath();
  tempRoot_ = TTempFileManager::ForcePrivateFolder(base, PrivateTempFolderName())
                  ? fs::path(base) / PrivateTempFolderName()
                  : fs::path(base);
  office_ = std::make_unique<TOfficeInstance>(tempRoot_);
  ReloadConfig();
}

int TServer::JobTypeOf(const fs::path& file, int version) const {
  const std::string ext = LowerExt(file);
  if (ExtIn(ext, {".doc", ".docx", ".docm", ".dot", ".dotx", ".rtf", ".wri"})) return version >= 2 ? 10 : 8;
  if (ExtIn(ext,
            {".odt", ".ott", ".fodt", ".ods", ".ots", ".fods", ".odp", ".otp", ".fodp", ".odg", ".fodg"}))
    return version >= 5 ? 13 : 2;
  if (ExtIn(ext, {".xls", ".xlsx", ".xlsm", ".xlsb", ".csv"})) return 1;
  if (ExtIn(ext, {".ppt", ".pptx", ".pps", ".ppsx", ".pptm"})) return 5;
  if (ExtIn(ext, {".htm", ".html", ".xhtml", ".mht", ".mhtml"})) return 3;
  if (ExtIn(ext, {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff"})) return 4;
  if (ext == ".pub") return 6;
  if (ExtIn(ext, {".vsd", ".vsdx"})) return 7;
  if (ExtIn(ext, {".xps", ".oxps"})) return version >= 2 ? 12 : 0;
  if (ExtIn(ext, {".msg", ".eml", ".vcf"})) return version >= 5 ? 14 : 0;
  return 2;
}

uint32_t TServer::GetObject(const std::string& sender, uint32_t id, int index) {
  TObj& obj = Find(id);
  auto fresh = [&](TKind kind, int version) {
    TObj o(kind);
    o.Owner = sender;
    o.Version = version;
    return o;
  };
  switch (obj.Kind) {
    case TKind::Printer: {
      const int v = obj.Version;
      if (index == printer_index::PrinterSetting) return printerSetting_;
      if (index == printer_index::PrinterMonitor) {
        if (!obj.Monitor) {
          TObj m = fresh(TKind::Monitor, v);
          m.Printer = id;
          obj.Monitor = Add(std::move(m));
        }
        return obj.Monitor;
      }
      using namespace printer_index;
      const bool known =
          index == PrintJob || index == ExcelPrintJob || index == GenericPrintJob || index == IEPrintJob ||
          index == PowerPointPrintJob || index == VisioPrintJob || index == WordPrintJob ||
          index == PublisherPrintJob || index == IEExtendedPrintJob || (index == WordPrintJobEx && v >= 2) ||
          ((index == OpenOfficePrintJob || index == OutlookPrintJob) && v >= 5) ||
          ((index == ExcelPrintJobEx || index == PowerPointPrintJobEx || index == VisioPrintJobEx) && v >= 8);
      if (!known) Fail("UnknownMember", "the printer has no job at this position");
      TObj job = fresh(TKind::Job, v);
      job.JobIface = index;
      job.Printer = id;
      // A job starts with the printer-wide settings as stored; what it is given itself is its own.
      TObj setting = fresh(TKind::PdfSetting, v);
      setting.Props = storedSettings_;
      job.PdfSetting = Add(std::move(setting));
      return Add(std::move(job));
    }
    case TKind::Job:
      if (index == job_index::PDFSetting) return obj.PdfSetting;
      if (index == (kServerVersions[obj.Version].Is7 ? job_index::SubSetting7 : job_index::SubSetting6)) {
        if (!obj.Sub) obj.Sub = Add(fresh(TKind::SubSetting, obj.Version));
        return obj.Sub;
      }
      break;
    case TKind::JobInfo:
      if (index == jobinfo_index::PDFSetting) return obj.PdfSetting;
      break;
    default:
      break;
  }
  Fail("UnknownMember", "no object at this position");
}

GVariant* TServer::Get(uint32_t id, int index) {
  TObj& obj = Find(id);
  if (obj.Kind == TKind::Printer) {
    const auto& version = kServerVersions[obj.Version];
    if (index == printer_index::LibraryVersionMajor) return g_variant_new_int32(version.Major);
    if (index == printer_index::LibraryVersionMinor) return g_variant_new_int32(version.Minor);
    if (index == printer_index::TempPath)
      return g_variant_new_string(IncludeTrailingPathDelimiter(tempRoot_).c_str());
  }
  if (obj.Kind == TKind::Job && (index == job_index::ConversionError || index == job_index::PrinterError)) {
    // The codes of the printer's last job, as the printer keeps them.
    const TObj& printer = Find(obj.Printer);
    return g_variant_new_int32(index == job_index::ConversionError ? printer.LastConversionError
                                                                   : printer.LastPrinterError);
  }
  const auto it = obj.Props.find(index);
  if (it != obj.Props.end()) return ToVariant(it->second);
  if (obj.Kind == TKind::PrinterSetting && index == setting_index::OutputFolderPath)
    return g_variant_new_string("");
  return g_variant_new_int32(0);
}

void TServer::Put(uint32_t id, int index, TValue value) {
  TObj& obj = Find(id);
  if (obj.Kind == TKind::Monitor || obj.Kind == TKind::JobInfo || obj.Kind == TKind::Printer)
    Fail("ReadOnly", "the object has no settable properties");
  obj.Props[index] = std::move(value);
}

GVariant* TServer::Invoke(GDBusMethodInvocation* invocation, const std::string& sender, uint32_t id,
                          int index, const std::vector<TValue>& args) {
  TObj& obj = Find(id);
  auto text = [&](size_t i) -> std::string {
    if (i >= args.size() || !std::holds_alternative<std::string>(args[i]))
      Fail("InvalidArgs", "a text argument is missing");
    return std::get<std::string>(args[i]);
  };
  if (obj.Kind == TKind::Printer) {
    if (index == printer_index::Initialize) {
      if (text(0).empty()) Fail("InvalidArgs", "no printer name");
      return g_variant_new_int32(0);
    }
    if (index == printer_index::GetPrintJobTypeOf)
      return g_variant_new_int32(JobTypeOf(text(0), obj.Version));
  } else if (obj.Kind == TKind::Job && index == job_index::PrintFile) {
    StartJob(invocation, id, text(0), text(1), false);
    return nullptr;
  } else if (obj.Kind == TKind::PdfSetting || obj.Kind == TKind::PrinterSetting) {
    if (index == setting_index::Store && obj.Kind == TKind::PrinterSetting) StorePrinterSettings();
    if (index == setting_index::BeginEdit || index == setting_index::Store) return g_variant_new_int32(0);
    if (index == setting_index::ShowDialog) Fail("NotSupported", "Das Feature ist nicht verfügbar");
  } else if (obj.Kind == TKind::SubSetting && index == 7) {
    return g_variant_new_int32(0);
  }
  Fail("UnknownMember", "no operation at this position");
}

void TServer::StorePrinterSettings() {
  const auto& edited = objects_.at(printerSetting_).Props;
  TBriscoPrinterConfiguration file;
  LoadPrinterSettings(configFile_, file);
  TBriscoPrinterConfiguration stored = file;
  // Values out of their range are not stored: the file keeps what it says.
  if (const auto mode = edited.find(setting_index::OutputFolderMode); mode != edited.end())
    if (const auto* value = std::get_if<int32_t>(&mode->second); value && *value >= 0 && *value <= 2)
      stored.General.FolderMode = static_cast<TFolderMode>(*value);
  if (const auto folder = edited.find(setting_index::OutputFolderPath); folder != edited.end())
    if (const auto* value = std::get_if<std::string>(&folder->second)) stored.General.OutputFolder = *value;
  if (const auto embedding = edited.find(setting_index::FontEmbedding); embedding != edited.end())
    if (const auto* value = std::get_if<int32_t>(&embedding->second); value && *value >= 0 && *value <= 2)
      stored.Font.FontEmbedding = static_cast<TFontEmbedding>(*value);
  const auto values =
      std::make_tuple(stored.General.FolderMode, stored.General.OutputFolder, stored.Font.FontEmbedding);
  // The file is written only when it would say something else.
  if (values !=
          std::make_tuple(file.General.FolderMode, file.General.OutputFolder, file.Font.FontEmbedding) &&
      !SavePrinterSettings(configFile_, stored))
    Fail("StoreFailed", "the settings cannot be written to " + configFile_.string());
  savedPrinterSettings_ = values;
  storedSettings_ = edited;
  storedSettings_[setting_index::OutputFolderMode] = static_cast<int32_t>(stored.General.FolderMode);
  storedSettings_[setting_index::OutputFolderPath] = stored.General.OutputFolder;
  storedSettings_[setting_index::FontEmbedding] = static_cast<int32_t>(stored.Font.FontEmbedding);
}

// ---------------------------------------------------------------------------------------------------
// Print jobs

struct TJob {
  TJob(TServer* server, int32_t id, uint32_t jobObj, uint32_t printerObj, uint32_t info, fs::path in,
       fs::path out, GDBusMethodInvocation* invocation, bool userJob)
      : Owner(g_dbus_method_invocation_get_sender(invocation)
                  ? g_dbus_method_invocation_get_sender(invocation)
                  : ""),
        Server(server),
        Id(id),
        JobObj(jobObj),
        PrinterObj(printerObj),
        Info(info),
        In(std::move(in)),
        Out(std::move(out)),
        Invocation(invocation),
        UserJob(userJob) {}
  std::string Owner;  // the unique bus name of the client that started the job
  TServer* Server;
  int32_t Id;
  uint32_t JobObj, PrinterObj, Info;
  fs::path In, Out;
  GDBusMethodInvocation* Invocation;
  bool UserJob;
  fs::path WorkDir;
  TConversionResult Result;
  int PrinterError = -1;
  int Pages = 0;
  bool Cancelled = false;
  uint64_t OfficeTicket = 0, XpsTicket = 0;  // the running conversion, when there is one

  // Ends the job early: a running conversion is killed, one not yet begun never starts.
  void Cancel();
  void Broadcast(int32_t event, std::vector<int32_t> args, std::function<void()> then);
  void Run();
  void Converted(TConversionResult result);
  void PagesFrom(int page);
  void Finish();
  TConversionOptions Options() const;
  TPrinterFontEmbedding FontEmbedding() const;
  int TimeLimitMs() const;
};

std::optional<bool> Flag(const TObj& obj, int index) {
  const auto it = obj.Props.find(index);
  if (it == obj.Props.end() || !std::holds_alternative<int32_t>(it->second)) return std::nullopt;
  return std::get<int32_t>(it->second) != 0;
}

std::optional<int32_t> Int(const TObj& obj, int index) {
  const auto it = obj.Props.find(index);
  if (it == obj.Props.end() || !std::holds_alternative<int32_t>(it->second)) return std::nullopt;
  return std::get<int32_t>(it->second);
}

TConversionOptions TJob::Options() const {
  // Printing makes neither bookmarks nor tags unless the job asks for them.
  TConversionOptions options;
  options.Bookmarks = false;
  options.Tagged = false;
  const auto job = Server->objects_.find(JobObj);
  if (job == Server->objects_.end()) return options;
  const TObj& j = job->second;
  const int off = kServerVersions[j.Version].Is7 ? 4 : 0;
  using namespace printer_index;
  switch (j.JobIface) {
    case OpenOfficePrintJob:
      options.Bookmarks = Flag(j, 29 + off).value_or(false);
      options.Tagged = Flag(j, 31 + off).value_or(false);
      options.FormFields = Flag(j, 33 + off);
      options.Notes = Flag(j, 35 + off);
      options.SkipEmptyPages = Flag(j, 37 + off);
      break;
    case WordPrintJob:
      options.Bookmarks = Flag(j, 31).value_or(false);
      break;
    case WordPrintJobEx:
      options.Bookmarks = Flag(j, 31 + off).value_or(false);
      if (j.Version >= 10) options.Tagged = Flag(j, 64).value_or(false);
      break;
    case PowerPointPrintJob:
    case PowerPointPrintJobEx:
      if (const auto type = Int(j, j.JobIface == PowerPointPrintJobEx ? 41 : 39 + off))
        options.NotesPages = *type == 7;
      break;
    default:
      break;
  }
  const auto& printer = Server->printerConfig_;
  options.PdfA = printer.Standards.PdfA != TPdfAConformance::paNone;
  options.ReduceImages = printer.Image.Downscale;
  if (printer.Image.Downscale) options.MaxImageResolution = printer.Image.Resolution;
  options.Lossless = printer.Image.Compression == TImageCompression::icZIP;
  if (!*options.Lossless) options.JpegQuality = printer.Image.JPEGQuality;
  const auto setting = Server->objects_.find(j.PdfSetting);
  if (setting != Server->objects_.end())
    if (const auto embedding = Int(setting->second, setting_index::FontEmbedding))
      options.EmbedStandardFonts = *embedding == 2;
  return options;
}

TPrinterFontEmbedding TJob::FontEmbedding() const {
  const auto job = Server->objects_.find(JobObj);
  if (job == Server->objects_.end()) return TPrinterFontEmbedding::Subset;
  const auto setting = Server->objects_.find(job->second.PdfSetting);
  const auto value =
      setting == Server->objects_.end() ? std::nullopt : Int(setting->second, setting_index::FontEmbedding);
  // PDF/A needs every font embedded: there "none" keeps the office's subsets.
  if (value == 0 && Server->printerConfig_.Standards.PdfA != TPdfAConformance::paNone)
    return TPrinterFontEmbedding::Subset;
  return value == 0   ? TPrinterFontEmbedding::None
         : value == 2 ? TPrinterFontEmbedding::Full
                      : TPrinterFontEmbedding::Subset;
}

int TJob::TimeLimitMs() const {
  int limit = Server->config_.ConversionTimeoutMs;
  const auto job = Server->objects_.find(JobObj);
  if (job != Server->objects_.end())
    if (const auto asked = Int(job->second, job_index::FileTimeout); asked && *asked > 0)
      limit = std::min(limit, *asked);
  return limit;
}

void TJob::Broadcast(int32_t event, std::vector<int32_t> args, std::function<void()> then) {
  std::vector<TAdvise> targets;
  for (const auto& [id, obj] : Server->objects_)
    for (const auto& a : obj.Advises)
      targets.push_back(a);
  if (targets.empty()) {
    then();
    return;
  }
  struct TPending {
    size_t Left;
    std::function<void()> Then;
  };
  auto* pending = new TPending{targets.size(), std::move(then)};
  for (const auto& target : targets) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    for (int32_t a : args)
      g_variant_builder_add(&builder, "v", g_variant_new_int32(a));
    g_dbus_connection_call(
        Server->conn_, target.Owner.c_str(), target.Path.c_str(), kEventsInterface, "Event",
        g_variant_new("(iav)", event, &builder), G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        Server->config_.EventTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<TPending*>(data);
          GError* error = nullptr;
          if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error))
            g_variant_unref(reply);
          g_clear_error(&error);  // a client that failed or did not answer does not stop the job
          if (--p->Left == 0) {
            auto then = std::move(p->Then);
            delete p;
            then();
          }
        },
        pending);
  }
}

void TJob::Run() {
  Broadcast(evInit, {Id, static_cast<int32_t>(Info)}, [this] {
    Broadcast(evUpdate, {Id, static_cast<int32_t>(Info)}, [this] {
      Broadcast(evStart, {Id}, [this] {
        const auto fail = [this](int code, std::string message) {
          TConversionResult r;
          r.ConversionError = code;
          r.Message = std::move(message);
          Converted(std::move(r));
        };
        if (Cancelled) return fail(-20, "the client went away");
        std::error_code ec;
        if (!fs::is_regular_file(In, ec)) return fail(-37, "the document cannot be opened");
        std::string dir = (Server->tempRoot_ / "vendrel-job-XXXXXX").string();
        if (!g_mkdtemp_full(dir.data(), 0700)) return fail(-49, "no private work folder");
        WorkDir = dir;
        Server->ReloadConfig();
        // A message prints as its text, written into the job's folder.
        fs::path document = In;
        if (AsciiLower(In.extension().string()) == ".msg") {
          document = WorkDir / "message.txt";
          try {
            for (const std::string& line : WriteMessageText(In, document))
              std::cerr << "vendrel-printer: job " << Id << ": " << line << "\n";
          } catch (const std::exception& e) {
            return fail(-37, e.what());
          }
        }
        auto done = [this](TConversionResult r) {
          OfficeTicket = XpsTicket = 0;
          Converted(std::move(r));
        };
        if (IsXpsDocument(document)) {
          XpsTicket = TConversion::Start(document, WorkDir, TimeLimitMs(), Server->config_.Mutool, done);
        } else {
          fs::create_directory(WorkDir / "out", ec);
          OfficeTicket = Server->office_->Convert(
              {OfficeHelperProgram(Server->config_), Server->config_.Soffice}, document,
              WorkDir / "out" / "document.pdf", Options(),
              {TimeLimitMs(), Server->config_.OfficeStartTimeoutMs, Server->config_.OfficeIdleMs}, done);
        }
      });
    });
  });
}

void TJob::Cancel() {
  Cancelled = true;
  if (OfficeTicket) Server->office_->Cancel(OfficeTicket);
  if (XpsTicket) TConversion::Kill(XpsTicket);
}

void TJob::Converted(TConversionResult result) {
  Result = std::move(result);
  if (Result.ConversionError == -1 && !IsXpsDocument(In)) {
    // The office embeds subsets only; the job's other choices are made on its PDF.
    std::string why;
    std::vector<std::string> kept;
    const bool applied = ApplyFontEmbedding(Result.Pdf, FontEmbedding(), why, &kept);
    for (const std::string& font : kept)
      std::cerr << "vendrel-printer: job " << Id << ": font kept as the office embedded it: " << font << "\n";
    if (!applied) {
      PrinterError = -49;
      Result.Message = "font embedding failed: " + why;
    }
  }
  if (Result.ConversionError == -1 && PrinterError == -1) {
    Pages = CountPdfPages(Server->config_.Mutool, Result.Pdf);
    try {
      TFileStream source(Result.Pdf, TFileMode::OpenRead);
      WriteFileAtomically(Out, [&](TStream& target) { return target.CopyFrom(source, 0) >= 0; });
    } catch (const std::exception& e) {
      PrinterError = -19;
      Result.Message = e.what();
    }
  }
  if (!WorkDir.empty()) {
    std::error_code ec;
    fs::remove_all(WorkDir, ec);
  }
  PagesFrom(0);
}

void TJob::PagesFrom(int page) {
  if (Result.ConversionError != -1 || PrinterError != -1 || page >= Pages) {
    Broadcast(evEnd, {Id, Result.ConversionError != -1 ? -1 : (PrinterError != -1 ? PrinterError : 0)},
              [this] { Finish(); });
    return;
  }
  Broadcast(evPageStart, {Id, page}, [this, page] { PagesFrom(page + 1); });
}

void TJob::Finish() {
  auto printer = Server->objects_.find(PrinterObj);
  if (printer != Server->objects_.end()) {
    printer->second.LastConversionError = Result.ConversionError;
    printer->second.LastPrinterError = PrinterError;
  }
  Server->objects_.erase(Info);
  Server->jobs_.erase(this);
  if (Result.ConversionError == -1 && PrinterError == -1) {
    if (UserJob)
      g_dbus_method_invocation_return_value(Invocation, g_variant_new("(s)", Out.c_str()));
    else
      g_dbus_method_invocation_return_value(Invocation, g_variant_new("(v)", g_variant_new_int32(Id)));
  } else {
    std::cerr << "vendrel-printer: job " << Id << " (" << In.string() << "): " << Result.Message << "\n";
    g_dbus_method_invocation_return_dbus_error(
        Invocation, (std::string(kErrorPrefix) + "PrintFailed").c_str(), Result.Message.c_str());
  }
  delete this;
}

void TServer::ClientVanished(const std::string& name) {
  for (TJob* job : std::vector<TJob*>(jobs_.begin(), jobs_.end()))
    if (job->Owner == name) job->Cancel();
  for (auto it = objects_.begin(); it != objects_.end();) {
    auto& advises = it->second.Advises;
    advises.erase(
        std::remove_if(advises.begin(), advises.end(), [&](const TAdvise& a) { return a.Owner == name; }),
        advises.end());
    it = it->second.Owner == name ? objects_.erase(it) : std::next(it);
  }
}

void TServer::Shutdown() {
  office_->Stop();
  TConversion::KillAll();
  std::error_code ec;
  for (TJob* job : jobs_)
    if (!job->WorkDir.empty()) fs::remove_all(job->WorkDir, ec);
  // The private temp folder goes too when nothing else of this user is in it.
  if (tempRoot_.filename() == PrivateTempFolderName()) fs::remove(tempRoot_, ec);
}

void TServer::StartJob(GDBusMethodInvocation* invocation, uint32_t jobObj, fs::path in, fs::path out,
                       bool userJob) {
  TObj& job = Find(jobObj);
  TObj& printer = Find(job.Printer);
  printer.LastConversionError = printer.LastPrinterError = -1;
  if (in.empty() || out.empty()) {
    printer.LastPrinterError = -4;
    Fail("PrintFailed", "no file name");
  }
  // A job with an explicit output file never asks for a name, whatever AskOutputLocation says;
  // the server has no window of its own to ask with in any case.
  TObj info(TKind::JobInfo);
  info.PdfSetting = job.PdfSetting;
  info.Props[jobinfo_index::JobOutputFile] = out.string();
  auto* run = new TJob(this, nextJobId_++, jobObj, job.Printer, Add(std::move(info)), std::move(in),
                       std::move(out), invocation, userJob);
  jobs_.insert(run);
  run->Run();
}

fs::path TServer::UserJobTarget(const fs::path& document) {
  // Where the stored printer-wide settings say, like every other setting of a job without options.
  const auto& ps = storedSettings_;
  const auto modeIt = ps.find(setting_index::OutputFolderMode);
  const int32_t mode = modeIt != ps.end() && std::holds_alternative<int32_t>(modeIt->second)
                           ? std::get<int32_t>(modeIt->second)
                           : 0;
  fs::path folder;
  if (mode == 2) {
    const auto it = ps.find(setting_index::OutputFolderPath);
    if (it != ps.end() && std::holds_alternative<std::string>(it->second))
      folder = std::get<std::string>(it->second);
  } else {
    folder = UserDir(mode == 1 ? "DOCUMENTS" : "DESKTOP");
    if (folder.empty()) folder = fs::path(HomeDir()) / (mode == 1 ? "Documents" : "Desktop");
  }
  if (folder.empty()) Fail("PrintFailed", "Ausgabedatei kann nicht angelegt werden");
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string stem = document.stem().string();
  fs::path target = folder / (stem + ".pdf");
  for (int n = 1; fs::exists(target, ec); ++n)
    target = folder / (stem + " (" + std::to_string(n) + ").pdf");
  return target;
}

void TServer::Handle(GDBusMethodInvocation* invocation, const gchar* senderName, const gchar* method,
                     GVariant* params) {
  const std::string sender = senderName ? senderName : "";
  const std::string name = method;
  try {
    GVariant* result = nullptr;
    if (name == "CreatePrinter") {
      const gchar* text = nullptr;
      g_variant_get(params, "(&s)", &text);
      ReloadConfig();
      const int version = FindServerVersion(text);
      if (version < 0 || !config_.Serves(version))
        Fail("ClassNotRegistered", std::string("Klasse nicht registriert: ") + text);
      TObj printer(TKind::Printer);
      printer.Owner = sender;
      printer.Version = version;
      result = g_variant_new("(u)", Add(std::move(printer)));
    } else if (name == "Invoke") {
      guint32 id;
      gint32 index;
      GVariantIter* iter = nullptr;
      g_variant_get(params, "(uiav)", &id, &index, &iter);
      std::vector<TValue> args;
      GVariant* item = nullptr;
      try {
        while (g_variant_iter_next(iter, "v", &item)) {
          args.push_back(FromVariant(item));
          g_variant_unref(item);
          item = nullptr;
        }
      } catch (...) {
        if (item) g_variant_unref(item);
        g_variant_iter_free(iter);
        throw;
      }
      g_variant_iter_free(iter);
      GVariant* value = Invoke(invocation, sender, id, index, args);
      if (!value) return;  // answered when the job ends
      result = g_variant_new("(v)", value);
    } else if (name == "Put") {
      guint32 id;
      gint32 index;
      GVariant* value = nullptr;
      g_variant_get(params, "(uiv)", &id, &index, &value);
      std::unique_ptr<GVariant, decltype(&g_variant_unref)> hold(value, g_variant_unref);
      Put(id, index, FromVariant(value));
    } else if (name == "Get") {
      guint32 id;
      gint32 index;
      g_variant_get(params, "(ui)", &id, &index);
      result = g_variant_new("(v)", Get(id, index));
    } else if (name == "GetObject") {
      guint32 id;
      gint32 index;
      g_variant_get(params, "(ui)", &id, &index);
      result = g_variant_new("(u)", GetObject(sender, id, index));
    } else if (name == "Advise") {
      guint32 id;
      const gchar* iid = nullptr;
      const gchar* path = nullptr;
      g_variant_get(params, "(u&s&o)", &id, &iid, &path);
      TObj& monitor = Find(id);
      if (monitor.Kind != TKind::Monitor || std::string(iid) != kServerVersions[monitor.Version].EventsIid)
        Fail("NoConnectionPoint", "the object has no connection point for these events");
      monitor.Advises.push_back({nextCookie_, sender, path});
      result = g_variant_new("(u)", nextCookie_++);
    } else if (name == "Unadvise") {
      guint32 id, cookie;
      g_variant_get(params, "(uu)", &id, &cookie);
      auto& advises = Find(id).Advises;
      const auto it =
          std::find_if(advises.begin(), advises.end(), [&](const TAdvise& a) { return a.Cookie == cookie; });
      if (it == advises.end()) Fail("NoConnection", "no such connection");
      advises.erase(it);
    } else if (name == "Release") {
      guint32 id;
      g_variant_get(params, "(u)", &id);
      const auto it = objects_.find(id);
      if (it != objects_.end() && it->second.Owner == sender &&
          (it->second.Kind == TKind::Printer || it->second.Kind == TKind::Job)) {
        const uint32_t setting = it->second.Kind == TKind::Job ? it->second.PdfSetting : 0;
        const uint32_t sub = it->second.Sub;
        const uint32_t monitor = it->second.Kind == TKind::Printer ? it->second.Monitor : 0;
        objects_.erase(it);
        for (uint32_t dependent : {setting, sub, monitor})
          if (dependent) objects_.erase(dependent);
      }
    } else if (name == "SubmitJob") {
      const gchar* file = nullptr;
      g_variant_get(params, "(&s)", &file);
      ReloadConfig();
      const int version = config_.Newest();
      if (version < 0) Fail("ClassNotRegistered", "no printer");
      TObj printer(TKind::Printer);
      printer.Owner = sender;
      printer.Version = version;
      const uint32_t printerId = Add(std::move(printer));
      const uint32_t jobId = GetObject(sender, printerId, printer_index::PrintJob);
      const fs::path document = fs::absolute(file);
      StartJob(invocation, jobId, document, UserJobTarget(document), true);
      return;
    } else {
      Fail("UnknownMethod", "no such method");
    }
    g_dbus_method_invocation_return_value(invocation, result);
  } catch (const TError& e) {
    g_dbus_method_invocation_return_dbus_error(invocation, (std::string(kErrorPrefix) + e.Name).c_str(),
                                               e.Message.c_str());
  } catch (const std::exception& e) {
    g_dbus_method_invocation_return_dbus_error(invocation, (std::string(kErrorPrefix) + "Failed").c_str(),
                                               e.what());
  }
}

}  // namespace

int RunPrinterServer(const fs::path& configFile) {
  // A helper that went away shows as the end of its output, not as a signal.
  signal(SIGPIPE, SIG_IGN);
  GError* error = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!conn) {
    std::cerr << "vendrel-printer: no session bus: " << (error ? error->message : "") << "\n";
    g_clear_error(&error);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPrinterIntrospection, nullptr);
  auto server = std::make_unique<TServer>(conn, configFile);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
         GVariant* params, GDBusMethodInvocation* invocation,
         gpointer data) { static_cast<TServer*>(data)->Handle(invocation, sender, method, params); },
      nullptr,
      nullptr,
      {}};
  if (!g_dbus_connection_register_object(conn, kObjectPath, node->interfaces[0], &vtable, server.get(),
                                         nullptr, &error)) {
    std::cerr << "vendrel-printer: " << (error ? error->message : "") << "\n";
    return 1;
  }
  g_dbus_connection_signal_subscribe(
      conn, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         gpointer data) {
        const gchar *name, *oldOwner, *newOwner;
        g_variant_get(params, "(&s&s&s)", &name, &oldOwner, &newOwner);
        if (name[0] == ':' && newOwner[0] == '\0') static_cast<TServer*>(data)->ClientVanished(name);
      },
      server.get(), nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kBusName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, &error);
  guint32 answer = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  if (answer != 1) {  // another server runs already
    g_clear_error(&error);
    return 3;
  }
  // The server ends with its bus (a private bus goes with the program that started it) and on the
  // usual signals (Ctrl-C reaches the whole process group); its conversions and folders go with it.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(conn, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                     g_main_loop_quit(static_cast<GMainLoop*>(data));
                   }),
                   loop);
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_CONTINUE;
        },
        loop);
  g_main_loop_run(loop);
  server->Shutdown();
  // Jobs still waiting for event replies are dropped with the process.
  _exit(0);
}

int SubmitPrintJob(const fs::path& document) {
  GError* error = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GVariant* reply = conn ? g_dbus_connection_call_sync(
                               conn, kBusName, kObjectPath, kPrinterInterface, "SubmitJob",
                               g_variant_new("(s)", fs::absolute(document).c_str()), G_VARIANT_TYPE("(s)"),
                               G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &error)
                         : nullptr;
  if (!reply) {
    gchar* remote = error ? g_dbus_error_get_remote_error(error) : nullptr;
    if (error) g_dbus_error_strip_remote_error(error);
    std::cerr << "vendrel-printer: " << document.string() << ": "
              << (error ? error->message : "no session bus") << "\n";
    g_free(remote);
    g_clear_error(&error);
    return 1;
  }
  const gchar* out = nullptr;
  g_variant_get(reply, "(&s)", &out);
  std::cout << out << "\n";
  g_variant_unref(reply);
  return 0;
}
