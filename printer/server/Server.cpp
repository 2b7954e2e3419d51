#include "printer/server/Server.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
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
#include "Common/LockedFolders.h"
#include "Common/Stream.h"
#include "Common/TempFileManager.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "Platform/Registry.h"
#include "Platform/XdgFolders.h"
#include "printer/DBusPrinterServer.h"
#include "printer/PrinterConversion.h"
#include "printer/PrinterSettingsFile.h"
#include "printer/Protocol.h"
#include "printer/VariantText.h"
#include "printer/server/ChildTask.h"
#include "printer/server/Converter.h"
#include "printer/server/FontEmbedding.h"
#include "printer/server/OfficeInstance.h"
#include "printer/server/Reservations.h"
#include "printer/server/ServerConfig.h"

namespace fs = std::filesystem;
using namespace vendrel;

namespace {

// A build with AddressSanitizer limits its own reader processes' memory through the sanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kServerAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kServerAddressSanitized = true;
#else
constexpr bool kServerAddressSanitized = false;
#endif
#else
constexpr bool kServerAddressSanitized = false;
#endif

// The permission bits of a document's printed copy: at most the document's (the umask applies too), so
// that the copy gives nobody access that the document does not; none for execution. A document that
// cannot be looked at gives the owner's alone.
mode_t PrintedCopyMode(const fs::path& document) {
  struct stat info {};
  return stat(document.c_str(), &info) == 0 ? info.st_mode & 0666 : 0600;
}

// The name cut to at most `bytes` bytes, never inside a character of UTF-8.
std::string ShortenedName(const std::string& name, size_t bytes) {
  if (name.size() <= bytes) return name;
  size_t cut = bytes;
  if (IsValidUtf8(name))
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      --cut;
  return name.substr(0, cut);
}

// A damaged document: its name calls for a container it does not hold, and no import of the office reads
// it by its content (what it lacks, as the preparation names it), or the office cannot open it
// ("office"); in the language of the program that started the server, as its printed texts are.
std::string DamagedDocumentText(const std::string& kind, const fs::path& document) {
  static const std::map<std::string, const char*> texts{
      {"zip",
       "Dokument \"%s\" ist beschädigt: es ist kein lesbares ZIP-Paket, wie es die Dateiendung verlangt"},
      {"main-part", "Dokument \"%s\" ist beschädigt: seinem ZIP-Paket fehlt der Hauptteil des Dokuments"},
      {"compound",
       "Dokument \"%s\" ist beschädigt: es ist keine Verbunddatei, wie es die Dateiendung verlangt"},
      {"rtf",
       "Dokument \"%s\" ist beschädigt: es beginnt nicht mit \"{\\rtf\", wie es die Dateiendung verlangt"},
      {"office", "Dokument \"%s\" ist beschädigt: das Office kann es nicht öffnen"}};
  const auto found = texts.find(kind);
  return FormatMessageText(
      TranslateText(found != texts.end() ? found->second : "Dokument \"%s\" ist beschädigt"),
      {document.string()});
}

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
  // A job's settings whose client released them while clients still handle the job's events: they
  // go with the job's information.
  bool Orphan = false;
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

// Texts are bytes (file names need not be UTF-8): see printer/VariantText.h.
GVariant* ToVariant(const TValue& value) {
  if (const auto* i = std::get_if<int32_t>(&value)) return g_variant_new_int32(*i);
  return TextVariant(std::get<std::string>(value));
}

// The longest text a client may hand over: a path, a header line or a list of bookmark styles.
constexpr size_t kMaxTextValue = 32768;

// The most objects one client connection may hold at a time: printers, jobs and what is reached through
// them. A client releases what it no longer uses; a user's job releases its own when it ends.
constexpr size_t kMaxClientObjects = 512;
// The most event connections one printer's monitor object takes.
constexpr size_t kMaxMonitorConnections = 16;

TValue FromVariant(GVariant* v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return int32_t(g_variant_get_boolean(v) ? -1 : 0);
  if (auto text = VariantText(v)) {
    if (text->size() > kMaxTextValue)
      Fail("InvalidArgs", "a text of " + std::to_string(text->size()) + " bytes is longer than the " +
                              std::to_string(kMaxTextValue) + " a value may have");
    return std::move(*text);
  }
  Fail("InvalidArgs", "values are integers or texts");
}

// D-Bus error texts must be UTF-8; a file name in them is shown with replacement characters.
void ReturnError(GDBusMethodInvocation* invocation, const std::string& name, const std::string& message) {
  g_dbus_method_invocation_return_dbus_error(invocation, (std::string(kErrorPrefix) + name).c_str(),
                                             ToValidUtf8(message).c_str());
}

// A file name as a client or the settings give it, shown in texts.
std::string Quoted(const fs::path& path) {
  return "\"" + ToValidUtf8(path.string()) + "\"";
}

// What a client may put at a position of an object: the options the printer's interfaces have, each
// with its kind of value. Nothing else is kept, so a client cannot fill the server with values.
enum class TSlot { None, Int, Text, IntOrText };

bool Among(int index, std::initializer_list<int> list) {
  return std::find(list.begin(), list.end(), index) != list.end();
}

TSlot SettableSlot(const TObj& obj, int index) {
  using namespace printer_index;
  const int v = obj.Version;
  const int k = kServerVersions[v].Is7 ? 4 : 0;  // kind-specific positions move by four on 7.x
  const auto shifted = [&](std::initializer_list<int> list) {
    return std::any_of(list.begin(), list.end(), [&](int i) { return i + k == index; });
  };
  switch (obj.Kind) {
    case TKind::PrinterSetting:
      if (index == setting_index::OutputFolderMode) return TSlot::Int;
      if (index == setting_index::OutputFolderPath) return TSlot::Text;
      [[fallthrough]];
    case TKind::PdfSetting:
      return Among(index, {setting_index::FontEmbedding, setting_index::SecurityEnabled, 110,
                           setting_index::AskOutputLocation, 114, setting_index::SignatureEnabled, 138})
                 ? TSlot::Int
                 : TSlot::None;
    case TKind::SubSetting:
      return Among(index, {9, 11}) ? TSlot::IntOrText : index == 21 ? TSlot::Int : TSlot::None;
    case TKind::Job:
      break;
    default:
      return TSlot::None;
  }
  if (Among(index, {job_index::Timeout1, job_index::Timeout2, job_index::FileTimeout})) return TSlot::Int;
  bool known = false;
  switch (obj.JobIface) {
    case ExcelPrintJob:
    case PublisherPrintJob:
      known = shifted({29});
      break;
    case ExcelPrintJobEx:
      known = Among(index, {33, 59});
      break;
    case PowerPointPrintJob:
      known = shifted({29, 33, 35, 37, 39});
      break;
    case PowerPointPrintJobEx:
      known = Among(index, {33, 37, 39, 41, 53});
      break;
    case VisioPrintJob:
      known = shifted({28});
      break;
    case VisioPrintJobEx:
      known = Among(index, {32, 44});
      break;
    case WordPrintJob:
      if (index == 33) return TSlot::Text;  // the bookmark styles
      known = Among(index, {29, 31, 46, 48, 56});
      break;
    case IEExtendedPrintJob:
      known = shifted({42, 46}) || (v >= 10 && index == 55);
      break;
    case WordPrintJobEx:
      known = shifted({29, 31, 42, 64}) || (v >= 9 && Among(index, {52, 60})) ||
              (v >= 10 && Among(index, {54, 58, 64}));
      break;
    case OpenOfficePrintJob:
      known = shifted({29, 31, 33, 35, 37, 39});
      break;
    case OutlookPrintJob:
      known = shifted({31}) || (v == 5 && index == 33);
      break;
    default:
      break;
  }
  return known ? TSlot::Int : TSlot::None;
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
  // Watches the server's own program file: a server whose file is removed or replaced (an uninstall, an
  // upgrade) takes no new jobs and ends, with `loop`, once its running ones are done, so that the next
  // client starts the program installed now.
  void WatchOwnProgram(GMainLoop* loop);

 private:
  friend struct TJob;
  // Reads the configuration again when its file changed (a new file, one rewritten or gone) and, like an
  // installation, registers the printer classes of the versions it serves. The file is read once and
  // parsed once per change, however often clients call.
  void ReloadConfig() {
    const TSettingsFileStamp stamp = SettingsFileStamp(configFile_);
    if (configStamp_ && *configStamp_ == stamp) return;
    // A stamp that may not show the next change yet is not kept: the next call reads again.
    configStamp_.reset();
    if (stamp.Settled()) configStamp_ = stamp;
    const TSettingsFileText text = ReadSettingsFile(configFile_);
    config_ = ParseServerConfig(text.Bytes);
    if (text.Problem != configProblem_ && !text.Problem.empty())
      std::cerr << "vendrel-printer: " << text.Problem << "\n";
    configProblem_ = text.Problem;
    // The settings dialog's choices: when the file says something new, the printer-wide values take it,
    // those being edited and those stored alike.
    TBriscoPrinterConfiguration printer;
    ParsePrinterSettings(text.Bytes, printer);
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
  // Why the private temp folder cannot be had, empty when it can; asked for every job. A folder that
  // another user took at its name (or a link planted there) is never replaced by the temp folder all users
  // share: the job fails saying why. Once it can be had, the folders of servers that were killed or
  // crashed go (they hold converted documents), with the empty files their users' jobs had reserved and
  // the folders of joins killed while they converted; those of a server or a join that runs are locked
  // and stay.
  std::string PrivateRootProblem() {
    std::string problem =
        PrivateFolderProblem(tempBase_, "kein privater Ordner für Druckaufträge \"%s\": %s");
    if (problem.empty() && !cleared_) {
      cleared_ = true;
      for (const char* prefix : {"vendrel-job-", kOfficeFolderPrefix, kConversionFolderPrefix})
        RemoveAbandonedFolders(tempRoot_, prefix);
      RemoveAbandonedReservations(tempRoot_);
    }
    return problem;
  }
  // Store on the printer-wide settings: what was put there since becomes what new jobs start with,
  // and the values the settings file keeps are written into it.
  void StorePrinterSettings();
  // Makes room for new objects of a client: a connection holds at most kMaxClientObjects, so that a
  // client that never releases cannot fill the server.
  void RoomFor(const std::string& owner, size_t count) const {
    if (owner.empty()) return;
    const auto it = ownedCounts_.find(owner);
    const size_t held = it == ownedCounts_.end() ? 0 : it->second;
    if (held + count > kMaxClientObjects)
      Fail("TooManyObjects", "the client holds " + std::to_string(held) +
                                 " objects, as many as a connection " + "may hold (" +
                                 std::to_string(kMaxClientObjects) + "): release objects it no longer uses");
  }
  uint32_t Add(TObj obj) {
    RoomFor(obj.Owner, 1);
    if (!obj.Owner.empty()) ++ownedCounts_[obj.Owner];
    objects_.emplace(next_, std::move(obj));
    return next_++;
  }
  // The object no longer counts as its client's.
  void Disown(TObj& obj) {
    if (obj.Owner.empty()) return;
    const auto it = ownedCounts_.find(obj.Owner);
    if (it != ownedCounts_.end() && --it->second == 0) ownedCounts_.erase(it);
    obj.Owner.clear();
  }
  void Erase(std::map<uint32_t, TObj>::iterator it) {
    Disown(it->second);
    objects_.erase(it);
  }
  // Removes a printer or a job the way its client's release does, with the objects reached through it.
  void ReleaseTree(uint32_t id);
  TObj& Find(uint32_t id) {
    auto it = objects_.find(id);
    if (it == objects_.end()) Fail("UnknownObject", "no such object");
    return it->second;
  }
  uint32_t GetObject(const std::string& sender, uint32_t id, int index);
  GVariant* Get(const std::string& sender, uint32_t id, int index);
  void Put(const std::string& sender, uint32_t id, int index, TValue value);
  // Returns nullptr when the reply is sent later (print jobs).
  GVariant* Invoke(GDBusMethodInvocation* invocation, const std::string& sender, uint32_t id, int index,
                   const std::vector<TValue>& args);
  int JobTypeOf(const fs::path& file, int version) const;
  // userJob: a user's job, answered with the file written. record: the server reserved the output file
  // itself, empty, and noted it there; a failed job gives it back, and the job ends the record with it.
  void StartJob(GDBusMethodInvocation* invocation, uint32_t jobObj, fs::path in, fs::path out, bool userJob,
                std::unique_ptr<TReservationRecord> record = nullptr);
  // The file a user's job writes: a new name in the output folder, reserved by creating it empty, and
  // noted in the record when the server keeps records.
  fs::path UserJobTarget(const fs::path& document, TReservationRecord& record);
  // The object, when the calling client may use it: its own, the server's, or the settings of a running
  // job whose events it receives.
  TObj& Use(const std::string& sender, uint32_t id);
  bool Advised(const std::string& client) const;
  // Removes the object; a job's settings that a job's information still names stay until it goes.
  void EraseObject(uint32_t id);
  void ReleaseInfo(uint32_t info);

  // Job events. Each client connection has a queue of its own with one event in flight at a time, so
  // that it sees every job's events in order; a job waits only for the answers of the client that
  // started it. A client that does not answer within the event time limit is dropped from the events.
  struct TEventStep {
    size_t Left = 0;
    std::function<void()> Then;
  };
  struct TInfoHold;  // keeps a job's information while events that name it are on their way
  struct TDelivery {
    uint64_t Serial;
    std::string Path;
    int32_t Event;
    std::vector<int32_t> Args;
    std::shared_ptr<TEventStep> Step;  // the job waits for this answer; nullptr when it does not
    std::shared_ptr<TInfoHold> Hold;
  };
  struct TClientQueue {
    std::deque<TDelivery> Items;
    bool InFlight = false;
  };
  void Queue(const std::string& client, TDelivery delivery);
  void Deliver(const std::string& client);
  void Delivered(const std::string& client, uint64_t serial, bool timedOut);
  // The delivery is over (answered, failed or dropped): a job waiting for it may go on.
  static void Complete(TDelivery& delivery);
  // The client receives no more events: its connections are removed and its queue is emptied.
  void DropFromEvents(const std::string& client);

  // The server takes no new jobs and ends once its running ones are done (its program file went, or a
  // client of another program asked it to).
  void Retire(const std::string& why);
  void EndWhenIdle();
  // Whether the server's program file is still the one it runs.
  bool OwnProgramStands() const;
  // A retiring server's refusal of new jobs.
  void RefuseWhileRetiring() const {
    if (retiring_)
      Fail("Retiring",
           TranslateText("der Druckerserver nimmt keine neuen Aufträge an: er endet, sobald seine "
                         "laufenden fertig sind"));
  }

  GDBusConnection* conn_;
  GMainLoop* loop_ = nullptr;
  GFileMonitor* programMonitor_ = nullptr;
  fs::path programPath_;
  std::optional<std::pair<dev_t, ino_t>> programFile_;  // the program file it runs
  bool retiring_ = false;
  fs::path configFile_;
  TServerConfig config_;
  std::map<uint32_t, TObj> objects_;
  std::map<std::string, size_t> ownedCounts_;  // how many objects each client holds
  uint32_t next_ = 1, nextCookie_ = 1;
  int32_t nextJobId_ = 1;
  uint32_t printerSetting_ = 0;
  // The user's private temp folder, where job and office folders and the records of reservations are
  // kept, and the temp folder it is in.
  fs::path tempRoot_, tempBase_;
  bool cleared_ = false;  // what killed servers left in tempRoot_ was removed
  std::unique_ptr<TOfficePool> office_;
  TBriscoPrinterConfiguration printerConfig_;
  std::optional<std::tuple<TFolderMode, std::string, TFontEmbedding>> savedPrinterSettings_;
  // The printer-wide settings as last stored (or read from the file): a new job starts with these, not
  // with values a client put on the printer's settings without storing them.
  std::map<int, TValue> storedSettings_;
  std::set<TJob*> jobs_;  // running print jobs
  std::map<std::string, TClientQueue> queues_;
  uint64_t nextSerial_ = 1;
  std::string configProblem_;  // the last problem reported with the configuration file
  // The configuration file as it was last read, when that stamp shows every later change.
  std::optional<TSettingsFileStamp> configStamp_;
};

// Runs the function from the main loop, after the current dispatch.
void Later(std::function<void()> function) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
        (*f)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(function)));
}

struct TServer::TInfoHold {
  TServer* Server;
  uint32_t Info;
  ~TInfoHold() { Server->ReleaseInfo(Info); }
};

TServer::TServer(GDBusConnection* conn, fs::path configFile)
    : conn_(conn), configFile_(std::move(configFile)) {
  printerSetting_ = Add(TObj(TKind::PrinterSetting));
  auto& ps = objects_.at(printerSetting_).Props;
  ps[setting_index::OutputFolderMode] = 0;
  ps[setting_index::FontEmbedding] = 1;
  storedSettings_ = ps;
  std::string base = TTempFileManager::SystemTempPath();
  // The office takes only folders named in UTF-8 (it is handed file addresses as texts), and the
  // office's and the jobs' folders lie below this one.
  if (!IsValidUtf8(base)) {
    std::cerr << "vendrel-printer: the temp folder " << Quoted(base)
              << " is not named in UTF-8; /tmp is used\n";
    base = "/tmp/";
  }
  tempBase_ = base;
  tempRoot_ = tempBase_ / PrivateTempFolderName();
  if (const std::string problem = PrivateRootProblem(); !problem.empty())
    std::cerr << "vendrel-printer: " << problem << "\n";
  // The links to the sockets of offices that ended with a killed server or helper go too.
  TOfficeInstance::RemoveLinksOfEndedOffices();
  office_ = std::make_unique<TOfficePool>(tempRoot_);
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

TObj& TServer::Use(const std::string& sender, uint32_t id) {
  TObj& obj = Find(id);
  if (obj.Owner.empty() || obj.Owner == sender) return obj;
  // A job's settings reach every client that receives the job's events, through the job's information.
  if (obj.Kind == TKind::PdfSetting && Advised(sender))
    for (const auto& [otherId, other] : objects_)
      if (other.Kind == TKind::JobInfo && other.PdfSetting == id) return obj;
  Fail("AccessDenied", "object " + std::to_string(id) + " belongs to another client");
}

bool TServer::Advised(const std::string& client) const {
  for (const auto& [id, obj] : objects_)
    for (const auto& a : obj.Advises)
      if (a.Owner == client) return true;
  return false;
}

void TServer::EraseObject(uint32_t id) {
  const auto it = objects_.find(id);
  if (it == objects_.end()) return;
  if (it->second.Kind == TKind::PdfSetting)
    for (const auto& [otherId, other] : objects_)
      if (other.Kind == TKind::JobInfo && other.PdfSetting == id) {
        Disown(it->second);
        it->second.Orphan = true;
        return;
      }
  Erase(it);
}

void TServer::ReleaseTree(uint32_t id) {
  const auto it = objects_.find(id);
  if (it == objects_.end() || (it->second.Kind != TKind::Printer && it->second.Kind != TKind::Job)) return;
  const uint32_t setting = it->second.Kind == TKind::Job ? it->second.PdfSetting : 0;
  const uint32_t sub = it->second.Sub;
  const uint32_t monitor = it->second.Kind == TKind::Printer ? it->second.Monitor : 0;
  Erase(it);
  for (uint32_t dependent : {setting, sub, monitor})
    if (dependent) EraseObject(dependent);
}

void TServer::ReleaseInfo(uint32_t info) {
  const auto it = objects_.find(info);
  if (it == objects_.end()) return;
  const uint32_t setting = it->second.PdfSetting;
  Erase(it);
  const auto orphan = objects_.find(setting);
  if (orphan != objects_.end() && orphan->second.Orphan) Erase(orphan);
}

uint32_t TServer::GetObject(const std::string& sender, uint32_t id, int index) {
  TObj& obj = Use(sender, id);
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
      RoomFor(sender, 2);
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

GVariant* TServer::Get(const std::string& sender, uint32_t id, int index) {
  TObj& obj = Use(sender, id);
  if (obj.Kind == TKind::Printer) {
    const auto& version = kServerVersions[obj.Version];
    if (index == printer_index::LibraryVersionMajor) return g_variant_new_int32(version.Major);
    if (index == printer_index::LibraryVersionMinor) return g_variant_new_int32(version.Minor);
    if (index == printer_index::TempPath) return TextVariant(IncludeTrailingPathDelimiter(tempRoot_));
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

void TServer::Put(const std::string& sender, uint32_t id, int index, TValue value) {
  TObj& obj = Use(sender, id);
  if (obj.Kind == TKind::Monitor || obj.Kind == TKind::JobInfo || obj.Kind == TKind::Printer)
    Fail("ReadOnly", "the object has no settable properties");
  const TSlot slot = SettableSlot(obj, index);
  if (slot == TSlot::None)
    Fail("UnknownMember", "the object has no setting at position " + std::to_string(index));
  const bool text = std::holds_alternative<std::string>(value);
  if ((slot == TSlot::Int && text) || (slot == TSlot::Text && !text))
    Fail("InvalidArgs", "the setting at position " + std::to_string(index) + " takes " +
                            (slot == TSlot::Int ? "an integer" : "a text"));
  obj.Props[index] = std::move(value);
}

GVariant* TServer::Invoke(GDBusMethodInvocation* invocation, const std::string& sender, uint32_t id,
                          int index, const std::vector<TValue>& args) {
  TObj& obj = Use(sender, id);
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
  int WorkLock = -1;  // holds the work folder's lock
  // The reserved output file of a user's job (its device and inode), removed again when the job fails,
  // and its record.
  std::optional<std::pair<dev_t, ino_t>> Reserved;
  std::unique_ptr<TReservationRecord> Record;
  std::shared_ptr<TServer::TInfoHold> Hold;  // the job's information, while its events name it
  TConversionResult Result;
  int PrinterError = -1;
  int Pages = 0;
  bool Cancelled = false;
  uint64_t OfficeTicket = 0, XpsTicket = 0;  // the running conversion, when there is one
  uint64_t ReaderTicket = 0;                 // the running reader process, when there is one
  bool PdfFinished = false;                  // the converted PDF's finishing is done
  mode_t DocumentMode = 0600;                // the mode the written PDF has at most (PrintedCopyMode)

  // Ends the job early: a running conversion is killed, one not yet begun never starts.
  void Cancel();
  // Gives back the reserved output unless something else took its place; the record goes either way.
  void GiveBackReservation();
  void Broadcast(int32_t event, std::vector<int32_t> args, std::function<void()> then);
  void Run();
  // Reads a document in a reader process (DocumentTask.h; with `helper`, the office helper's
  // preparation) with the job's limits: `then` receives its outcome and, when it failed, why (`what`
  // names the reader in that text).
  uint64_t Read(std::vector<std::string> args, const std::string& what,
                std::function<void(const TChildOutcome&, const std::string& failure)> then,
                bool helper = false);
  TChildLimits ReaderLimits() const;
  void Convert(std::filesystem::path document);
  void Fail(int code, std::string message);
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
  auto step = std::make_shared<TServer::TEventStep>();
  step->Then = std::move(then);
  std::vector<std::pair<std::string, TServer::TDelivery>> deliveries;
  for (const auto& [id, obj] : Server->objects_)
    for (const auto& a : obj.Advises) {
      // The job's own client is in its print call and answers at once; its handlers may set the job's
      // settings, so the job waits for it. Other clients get the event in their own time.
      const bool awaited = a.Owner == Owner;
      if (awaited) ++step->Left;
      deliveries.push_back({a.Owner, {0, a.Path, event, args, awaited ? step : nullptr, Hold}});
    }
  for (auto& [client, delivery] : deliveries)
    Server->Queue(client, std::move(delivery));
  if (step->Left == 0) Later(std::move(step->Then));
}

void TServer::Queue(const std::string& client, TDelivery delivery) {
  delivery.Serial = nextSerial_++;
  queues_[client].Items.push_back(std::move(delivery));
  Deliver(client);
}

void TServer::Deliver(const std::string& client) {
  const auto it = queues_.find(client);
  if (it == queues_.end()) return;
  TClientQueue& queue = it->second;
  if (queue.InFlight) return;
  if (queue.Items.empty()) {
    queues_.erase(it);
    return;
  }
  queue.InFlight = true;
  const TDelivery& d = queue.Items.front();
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  for (int32_t a : d.Args)
    g_variant_builder_add(&builder, "v", g_variant_new_int32(a));
  struct TTag {
    TServer* Server;
    std::string Client;
    uint64_t Serial;
  };
  g_dbus_connection_call(
      conn_, client.c_str(), d.Path.c_str(), kEventsInterface, "Event",
      g_variant_new("(iav)", d.Event, &builder), G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      config_.EventTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<TTag> tag(static_cast<TTag*>(data));
        GError* error = nullptr;
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error))
          g_variant_unref(reply);
        // A handler that failed answered all the same; only silence drops the client.
        bool silent = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        if (error && g_dbus_error_is_remote_error(error)) {
          gchar* remote = g_dbus_error_get_remote_error(error);
          silent = silent || std::string(remote ? remote : "") == "org.freedesktop.DBus.Error.NoReply";
          g_free(remote);
        }
        g_clear_error(&error);
        tag->Server->Delivered(tag->Client, tag->Serial, silent);
      },
      new TTag{this, client, d.Serial});
}

void TServer::Delivered(const std::string& client, uint64_t serial, bool timedOut) {
  const auto it = queues_.find(client);
  // A client dropped meanwhile has no queue, or a new one.
  if (it == queues_.end() || !it->second.InFlight || it->second.Items.front().Serial != serial) return;
  TDelivery done = std::move(it->second.Items.front());
  it->second.Items.pop_front();
  it->second.InFlight = false;
  Complete(done);
  if (timedOut) {
    std::cerr << "vendrel-printer: client " << client << " did not answer an event within "
              << config_.EventTimeoutMs << " ms and receives no more events\n";
    DropFromEvents(client);
    // Told to the client alone: once it answers again it may learn why its events stopped.
    g_dbus_connection_emit_signal(conn_, client.c_str(), kObjectPath, kPrinterInterface,
                                  kDroppedFromEventsSignal, nullptr, nullptr);
  } else {
    Deliver(client);
  }
}

void TServer::Complete(TDelivery& delivery) {
  if (delivery.Step && --delivery.Step->Left == 0) Later(std::move(delivery.Step->Then));
  delivery.Step.reset();
}

void TServer::DropFromEvents(const std::string& client) {
  for (auto& [id, obj] : objects_)
    std::erase_if(obj.Advises, [&](const TAdvise& a) { return a.Owner == client; });
  const auto it = queues_.find(client);
  if (it == queues_.end()) return;
  std::deque<TDelivery> items = std::move(it->second.Items);
  queues_.erase(it);
  for (TDelivery& d : items)
    Complete(d);
}

void TJob::Run() {
  Broadcast(evInit, {Id, static_cast<int32_t>(Info)}, [this] {
    Broadcast(evUpdate, {Id, static_cast<int32_t>(Info)}, [this] {
      Broadcast(evStart, {Id}, [this] {
        if (Cancelled) return Fail(-20, "the client went away");
        std::error_code ec;
        if (!fs::is_regular_file(In, ec)) return Fail(-37, "the document cannot be opened");
        if (std::string problem = Server->PrivateRootProblem(); !problem.empty()) return Fail(-49, problem);
        DocumentMode = PrintedCopyMode(In);
        std::string why;
        WorkLock = CreateLockedFolder(Server->tempRoot_, "vendrel-job-", WorkDir, why);
        if (WorkLock < 0) return Fail(-49, "no private work folder: " + why);
        Server->ReloadConfig();
        if (AsciiLower(In.extension().string()) != ".msg") return Convert(In);
        // A message prints as its text, which a reader process writes into the job's folder.
        const fs::path text = WorkDir / "message.txt";
        ReaderTicket = Read({"--read-message", In.string(), text.string()}, "the message reader",
                            [this, text](const TChildOutcome& outcome, const std::string& failure) {
                              if (!failure.empty()) return Fail(-37, failure);
                              for (const std::string& line : ChildOutputLines(outcome, "unread"))
                                std::cerr << "vendrel-printer: job " << Id << ": " << line << "\n";
                              Convert(text);
                            });
      });
    });
  });
}

void TJob::GiveBackReservation() {
  struct stat now {};
  if (Reserved && lstat(Out.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_size == 0 &&
      std::make_pair(now.st_dev, now.st_ino) == *Reserved)
    unlink(Out.c_str());
  Reserved.reset();
  Record.reset();
}

TChildLimits TJob::ReaderLimits() const {
  TChildLimits limits;
  limits.TimeMs = TimeLimitMs();
  limits.ProcessorSeconds =
      Server->config_.ReaderCpuSeconds > 0 ? Server->config_.ReaderCpuSeconds : (limits.TimeMs + 999) / 1000;
  limits.MemoryMb = Server->config_.ReaderMemoryMb;
  return limits;
}

uint64_t TJob::Read(std::vector<std::string> args, const std::string& what,
                    std::function<void(const TChildOutcome&, const std::string& failure)> then, bool helper) {
  // The office's helper prepares documents; the server's own program (or the one configured) reads the
  // rest.
  const std::string program =
      helper ? OfficeHelperProgram(Server->config_) : DocumentReaderProgram(Server->config_);
  TChildLimits limits = ReaderLimits();
  limits.AddressSanitized = !helper && kServerAddressSanitized && Server->config_.DocumentReader.empty();
  args.insert(args.begin(), program);
  return TChildTask::Start(args, WorkDir, {{"TMPDIR", WorkDir.string()}}, limits,
                           [this, limits, what, then = std::move(then)](TChildOutcome outcome) {
                             ReaderTicket = 0;
                             if (outcome.Cancelled) return Fail(-20, "the conversion was cancelled");
                             then(outcome,
                                  outcome.Succeeded() ? "" : ChildFailureText(outcome, limits, what));
                           });
}

void TJob::Fail(int code, std::string message) {
  TConversionResult result;
  result.ConversionError = code;
  result.Message = std::move(message);
  Converted(std::move(result));
}

void TJob::Convert(fs::path document) {
  if (IsXpsDocument(document)) {
    // mutool reads the document under the readers' limits, processor time among them (it converts on
    // one thread).
    XpsTicket = TConversion::Start(document, WorkDir, ReaderLimits(), Server->config_.Mutool,
                                   [this](TConversionResult r) {
                                     XpsTicket = 0;
                                     Converted(std::move(r));
                                   });
    return;
  }
  // The office gets a copy that the helper makes in the job's folder, in a process of its own with the
  // readers' limits: it reads what is needed to tell a web page (whatever its name) and takes out of a
  // web page what would load something, while other jobs go on. The copy has the document's name, or a
  // plain one where that is not UTF-8 (the office is handed texts).
  std::error_code ec;
  fs::create_directory(WorkDir / "prepared", ec);
  fs::create_directory(WorkDir / "out", ec);
  const std::string name = document.filename().string(), ext = document.extension().string();
  const fs::path copy = WorkDir / "prepared" /
                        (IsValidUtf8(name) ? name : "document" + (IsValidUtf8(ext) ? ext : std::string()));
  ReaderTicket = Read(
      {"--prepare", fs::absolute(document).lexically_normal().string(), copy.string(),
       IsNamedWebPage(document) ? "web" : "any"},
      "the document's preparation",
      [this, copy](const TChildOutcome& outcome, const std::string& failure) {
        if (Cancelled) return Fail(-20, "the conversion was cancelled");
        if (!failure.empty()) return Fail(-37, failure);
        // What the preparation did to keep the office's time bounded goes to the log.
        const auto log = [&](const char* key, const char* what, const char* unit) {
          for (const std::string& count : ChildOutputLines(outcome, key))
            std::cerr << "vendrel-printer: job " << Id << " (" << In.string() << "): " << what << " ("
                      << count << unit << ")\n";
        };
        log("flattened", "elements nested deeper than the office takes were flattened in its copy",
            " start tags left out");
        log("split",
            "lists and tables longer than the office takes go on in lists and tables of their own in its "
            "copy",
            " times");
        TConversionOptions options = Options();
        options.WebPage = ChildOutputLines(outcome, "prepared") == std::vector<std::string>{"html"};
        // A document without the container its name calls for goes to the office all the same, which
        // prints it where one of its imports reads it by its content (a PDF or a picture named as an
        // office document), and says it is damaged where none does.
        if (const auto lacks = ChildOutputLines(outcome, "lacks"); !lacks.empty())
          options.Container = lacks.front();
        OfficeTicket =
            Server->office_->Convert({OfficeHelperProgram(Server->config_), Server->config_.Soffice,
                                      Server->config_.OfficeMemoryMb, Server->config_.ReaderMemoryMb},
                                     copy, WorkDir / "out" / "document.pdf", options,
                                     {TimeLimitMs(), Server->config_.OfficeStartTimeoutMs,
                                      Server->config_.OfficeIdleMs, Server->config_.OfficeInstances},
                                     [this](TConversionResult r) {
                                       OfficeTicket = 0;
                                       Converted(std::move(r));
                                     });
      },
      true);
}

void TJob::Cancel() {
  Cancelled = true;
  if (OfficeTicket) Server->office_->Cancel(OfficeTicket);
  if (XpsTicket) TConversion::Kill(XpsTicket);
  if (ReaderTicket) TChildTask::Kill(ReaderTicket);
}

void TJob::Converted(TConversionResult result) {
  Result = std::move(result);
  // What the office found wrong with the document, in the words of the program that started the server.
  if (Result.Damage == "password")
    Result.Message = FormatMessageText(
        TranslateText("Dokument \"%s\" ist kennwortgeschützt: das Office öffnet es nur mit seinem Kennwort"),
        {In.string()});
  else if (!Result.Damage.empty())
    Result.Message = DamagedDocumentText(Result.Damage, In);
  if (Result.ConversionError == -1 && !PdfFinished) {
    // The office embeds subsets only; the job's other choices are made on its PDF, and its pages are
    // counted, by a reader process, which brings the job back here.
    const int embedding = IsXpsDocument(In) ? 1 : static_cast<int>(FontEmbedding());
    ReaderTicket =
        Read({"--finish-pdf", Result.Pdf.string(), std::to_string(embedding)}, "the PDF's finishing",
             [this](const TChildOutcome& outcome, const std::string& failure) {
               for (const std::string& font : ChildOutputLines(outcome, "kept"))
                 std::cerr << "vendrel-printer: job " << Id
                           << ": font kept as the office embedded it: " << font << "\n";
               const auto pages = ChildOutputLines(outcome, "pages");
               if (!pages.empty()) Pages = std::max(0, std::atoi(pages.front().c_str()));
               if (!failure.empty()) {
                 PrinterError = -49;
                 Result.Message = failure;
               }
               PdfFinished = true;
               Converted(std::move(Result));
             });
    return;
  }
  if (Result.ConversionError == -1 && PrinterError == -1) {
    try {
      TFileStream source(Result.Pdf, TFileMode::OpenRead);
      // A link at the output's name (planted in a folder others may write to) is replaced, never
      // followed.
      TAtomicWriteOptions options;
      options.FollowLink = false;
      // The copy gives nobody access that its document does not (a file it replaces keeps no more).
      options.NewFileMode = options.KeptModeMask = DocumentMode;
      // The name reserved for a user's job has the document's mode from the start, read-only ones too.
      options.ReplaceReadOnly = Reserved.has_value();
      WriteFileAtomically(
          Out, [&](TStream& target) { return target.CopyFrom(source, 0) >= 0; }, options);
      Reserved.reset();
    } catch (const std::exception& e) {
      PrinterError = -19;
      Result.Message = e.what();
    }
  }
  if (!WorkDir.empty()) {
    std::error_code ec;
    fs::remove_all(WorkDir, ec);
  }
  if (WorkLock >= 0) close(WorkLock);
  WorkLock = -1;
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
  Hold.reset();
  Server->jobs_.erase(this);
  if (Server->retiring_) Server->EndWhenIdle();
  // A failed user's job gives its reserved name back.
  GiveBackReservation();
  // The objects made for a user's job are the server's to release.
  if (UserJob) {
    Server->ReleaseTree(JobObj);
    Server->ReleaseTree(PrinterObj);
  }
  if (Result.ConversionError == -1 && PrinterError == -1) {
    if (UserJob)
      g_dbus_method_invocation_return_value(Invocation, g_variant_new("(@ay)", BytesVariant(Out.string())));
    else
      g_dbus_method_invocation_return_value(Invocation, g_variant_new("(v)", g_variant_new_int32(Id)));
  } else {
    std::cerr << "vendrel-printer: job " << Id << " (" << In.string() << "): " << Result.Message << "\n";
    ReturnError(Invocation, "PrintFailed", Result.Message);
  }
  delete this;
}

void TServer::ClientVanished(const std::string& name) {
  for (TJob* job : std::vector<TJob*>(jobs_.begin(), jobs_.end()))
    if (job->Owner == name) job->Cancel();
  DropFromEvents(name);
  std::vector<uint32_t> owned;
  for (const auto& [id, obj] : objects_)
    if (obj.Owner == name) owned.push_back(id);
  for (uint32_t id : owned)
    EraseObject(id);
}

void TServer::Shutdown() {
  office_->Stop();
  TChildTask::KillAll();
  std::error_code ec;
  for (TJob* job : jobs_) {
    if (!job->WorkDir.empty()) fs::remove_all(job->WorkDir, ec);
    job->GiveBackReservation();
  }
  // The private temp folder goes too when nothing else of this user is in it (never a file or a link that
  // took its name).
  if (cleared_) rmdir(tempRoot_.c_str());
}

void TServer::WatchOwnProgram(GMainLoop* loop) {
  loop_ = loop;
  struct stat info {};
  std::error_code ec;
  programPath_ = fs::read_symlink("/proc/self/exe", ec);
  if (ec || stat("/proc/self/exe", &info) != 0) return;
  programFile_ = std::make_pair(info.st_dev, info.st_ino);
  GFile* file = g_file_new_for_path(programPath_.c_str());
  programMonitor_ = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  g_object_unref(file);
  // Without a monitor (no inotify left), the file is looked at as clients come.
  if (programMonitor_)
    g_signal_connect(programMonitor_, "changed",
                     G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
                       auto* server = static_cast<TServer*>(data);
                       if (!server->OwnProgramStands())
                         server->Retire("its program file was removed or replaced");
                     }),
                     this);
}

bool TServer::OwnProgramStands() const {
  struct stat now {};
  return !programFile_ ||
         (stat(programPath_.c_str(), &now) == 0 && std::make_pair(now.st_dev, now.st_ino) == *programFile_);
}

void TServer::Retire(const std::string& why) {
  if (!retiring_)
    std::cerr << "vendrel-printer: " << why << ": it takes no new jobs and ends once its " << jobs_.size()
              << " running ones are done\n";
  retiring_ = true;
  EndWhenIdle();
}

void TServer::EndWhenIdle() {
  // From the main loop, after the current call's answer went out.
  if (jobs_.empty() && loop_) Later([loop = loop_] { g_main_loop_quit(loop); });
}

void TServer::StartJob(GDBusMethodInvocation* invocation, uint32_t jobObj, fs::path in, fs::path out,
                       bool userJob, std::unique_ptr<TReservationRecord> record) {
  RefuseWhileRetiring();
  TObj& job = Find(jobObj);
  TObj& printer = Find(job.Printer);
  printer.LastConversionError = printer.LastPrinterError = -1;
  if (in.empty() || out.empty()) {
    printer.LastPrinterError = -4;
    Fail("PrintFailed", "no file name");
  }
  // The server runs in a folder of its own: relative names would mean other files than the client's.
  if (!out.is_absolute()) {
    printer.LastPrinterError = -4;
    Fail("PrintFailed", "the output file " + Quoted(out) + " is not named by a full path");
  }
  if (!in.is_absolute()) {
    printer.LastConversionError = -37;
    Fail("PrintFailed", "the document " + Quoted(in) + " is not named by a full path");
  }
  std::optional<std::pair<dev_t, ino_t>> reserved;
  if (record) {
    struct stat info {};
    if (lstat(out.c_str(), &info) == 0) reserved = std::make_pair(info.st_dev, info.st_ino);
  }
  // A job with an explicit output file never asks for a name, whatever AskOutputLocation says;
  // the server has no window of its own to ask with in any case.
  TObj info(TKind::JobInfo);
  info.PdfSetting = job.PdfSetting;
  info.Props[jobinfo_index::JobOutputFile] = out.string();
  auto* run = new TJob(this, nextJobId_++, jobObj, job.Printer, Add(std::move(info)), std::move(in),
                       std::move(out), invocation, userJob);
  run->Reserved = reserved;
  run->Record = std::move(record);
  run->Hold.reset(new TInfoHold{this, run->Info});
  jobs_.insert(run);
  run->Run();
}

fs::path TServer::UserJobTarget(const fs::path& document, TReservationRecord& record) {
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
  if (folder.empty())
    Fail("PrintFailed", std::string("Ausgabedatei kann nicht angelegt werden: ") +
                            (mode == 2 ? "no output folder is set" : "the user's folder is unknown"));
  // The server runs in a folder of its own: a relative output folder lies in the user's home.
  if (folder.is_relative()) folder = fs::path(HomeDir()) / folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The name is taken by creating the file, exclusively: two jobs of one document name, or a name
  // another program takes meanwhile, get names of their own, and a link planted at the name is never
  // followed (the finished job replaces the reserved file without following links).
  // The record is made first, so that no name is taken without one (a record without a name is
  // simply removed at the next start).
  std::string why;
  if (std::string problem = PrivateRootProblem(); !problem.empty()) Fail("PrintFailed", problem);
  if (!record.Begin(tempRoot_, why))
    Fail("PrintFailed", "Ausgabedatei kann nicht angelegt werden: no record of the reservation: " + why);
  // A name too long for the folder's file system with its number is shortened: "<stem> (1).pdf" fits
  // where "<stem>.txt" did.
  const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t nameMax = longest > 0 ? size_t(longest) : 255;
  const std::string stem = document.stem().string();
  for (int n = 0; n < 10000; ++n) {
    const std::string suffix = n == 0 ? ".pdf" : " (" + std::to_string(n) + ").pdf";
    const fs::path target =
        folder / (ShortenedName(stem, nameMax - std::min(nameMax, suffix.size())) + suffix);
    const int fd =
        open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PrintedCopyMode(document));
    if (fd >= 0) {
      struct stat identity {};
      if (fstat(fd, &identity) == 0) record.Note(target, identity);
      close(fd);
      return target;
    }
    if (errno != EEXIST)
      Fail("PrintFailed",
           "Ausgabedatei kann nicht angelegt werden: " + Quoted(target) + ": " + std::strerror(errno));
  }
  Fail("PrintFailed", "Ausgabedatei kann nicht angelegt werden: " + Quoted(folder) + " has no free name");
}

void TServer::Handle(GDBusMethodInvocation* invocation, const gchar* senderName, const gchar* method,
                     GVariant* params) {
  const std::string sender = senderName ? senderName : "";
  const std::string name = method;
  try {
    GVariant* result = nullptr;
    if (name == "Retire") {
      // A client of another program file found this server: it ends once its jobs are done, and says
      // whether that is now.
      Retire("a client of another program file, " + sender + ", asked it to end");
      result = g_variant_new("(b)", jobs_.empty());
    } else if (name == "CreatePrinter") {
      if (!OwnProgramStands()) Retire("its program file was removed or replaced");
      RefuseWhileRetiring();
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
      Put(sender, id, index, FromVariant(value));
    } else if (name == "Get") {
      guint32 id;
      gint32 index;
      g_variant_get(params, "(ui)", &id, &index);
      result = g_variant_new("(v)", Get(sender, id, index));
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
      TObj& monitor = Use(sender, id);
      if (monitor.Kind != TKind::Monitor || std::string(iid) != kServerVersions[monitor.Version].EventsIid)
        Fail("NoConnectionPoint", "the object has no connection point for these events");
      if (monitor.Advises.size() >= kMaxMonitorConnections)
        Fail("TooManyObjects", "the object has " + std::to_string(kMaxMonitorConnections) +
                                   " connections already, as many as it takes");
      monitor.Advises.push_back({nextCookie_, sender, path});
      result = g_variant_new("(u)", nextCookie_++);
    } else if (name == "Unadvise") {
      guint32 id, cookie;
      g_variant_get(params, "(uu)", &id, &cookie);
      auto& advises = Use(sender, id).Advises;
      const auto it =
          std::find_if(advises.begin(), advises.end(), [&](const TAdvise& a) { return a.Cookie == cookie; });
      if (it == advises.end()) Fail("NoConnection", "no such connection");
      if (it->Owner != sender) Fail("AccessDenied", "the connection belongs to another client");
      const std::string path = it->Path;
      advises.erase(it);
      // Events still queued for that connection are not sent.
      if (const auto queue = queues_.find(sender); queue != queues_.end()) {
        std::vector<TDelivery> dropped;
        auto& items = queue->second.Items;
        for (auto item = items.begin(); item != items.end();) {
          const bool inFlight = queue->second.InFlight && item == items.begin();
          if (item->Path == path && !inFlight) {
            dropped.push_back(std::move(*item));
            item = items.erase(item);
          } else {
            ++item;
          }
        }
        for (TDelivery& d : dropped)
          Complete(d);
      }
    } else if (name == "Release") {
      guint32 id;
      g_variant_get(params, "(u)", &id);
      // Refused as every other call on an object the client may not use. Printers and jobs go with their
      // client's release, and the objects reached through them go with them; those objects themselves
      // stay as long as what they belong to.
      Use(sender, id);
      ReleaseTree(id);
    } else if (name == "SubmitJob" || name == "SubmitJobTo") {
      // A user's job: into the printer's output folder, or into the file the user chose (the program
      // that submits it has asked where, having a window to ask with).
      const bool chosen = name == "SubmitJobTo";
      if (!OwnProgramStands()) Retire("its program file was removed or replaced");
      RefuseWhileRetiring();
      GVariant *fileValue = nullptr, *outputValue = nullptr;
      if (chosen)
        g_variant_get(params, "(@ay@ay)", &fileValue, &outputValue);
      else
        g_variant_get(params, "(@ay)", &fileValue);
      const std::optional<std::string> file = VariantText(fileValue);
      const std::optional<std::string> output = outputValue ? VariantText(outputValue) : std::nullopt;
      g_variant_unref(fileValue);
      if (outputValue) g_variant_unref(outputValue);
      if (!file || file->empty()) Fail("PrintFailed", "no file name");
      const fs::path document = *file;
      // The server runs in a folder of its own: a relative name would mean another file.
      if (!document.is_absolute())
        Fail("PrintFailed", "the document " + Quoted(document) + " is not named by a full path");
      if (chosen && (!output || !fs::path(*output).is_absolute() || fs::path(*output).filename().empty()))
        Fail("PrintFailed",
             "the output file " + Quoted(output.value_or("")) + " is not named by a full path");
      ReloadConfig();
      const int version = config_.Newest();
      if (version < 0) Fail("ClassNotRegistered", "no printer");
      TObj printer(TKind::Printer);
      printer.Owner = sender;
      printer.Version = version;
      const uint32_t printerId = Add(std::move(printer));
      uint32_t jobId = 0;
      try {
        jobId = GetObject(sender, printerId, printer_index::PrintJob);
        if (chosen) {
          StartJob(invocation, jobId, document, *output, true);
        } else {
          auto record = std::make_unique<TReservationRecord>();
          const fs::path target = UserJobTarget(document, *record);
          StartJob(invocation, jobId, document, target, true, std::move(record));
        }
      } catch (...) {
        // A job that could not start leaves no objects behind.
        if (jobId) ReleaseTree(jobId);
        ReleaseTree(printerId);
        throw;
      }
      return;
    } else {
      Fail("UnknownMethod", "no such method");
    }
    g_dbus_method_invocation_return_value(invocation, result);
  } catch (const TError& e) {
    ReturnError(invocation, e.Name, e.Message);
  } catch (const std::exception& e) {
    ReturnError(invocation, "Failed", e.what());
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
  server->WatchOwnProgram(loop);
  g_main_loop_run(loop);
  server->Shutdown();
  // The last answers (a retiring server's) go out before it ends.
  g_dbus_connection_flush_sync(conn, nullptr, nullptr);
  // Jobs still waiting for event replies are dropped with the process.
  _exit(0);
}

int SubmitPrintJob(const fs::path& document) {
  // The printer is started as every client starts it, when none answers; this process's bus is the
  // session bus, else a bus of its own that ends with it and takes the server it started along.
  GDBusConnection* conn = PrinterBusConnection();
  try {
    EnsurePrinterServer();
  } catch (const EPrinterServerError& e) {
    std::string text = FormatMessageText(TranslateText(kPrinterStartFailedText), {e.what()});
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
      text.erase(at, 1);
    std::cerr << "vendrel-printer: " << document.string() << ": " << text << "\n";
    if (conn) g_object_unref(conn);
    return 1;
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      conn, kBusName, kObjectPath, kPrinterInterface, "SubmitJob",
      g_variant_new("(@ay)", BytesVariant(fs::absolute(document).string())), G_VARIANT_TYPE("(ay)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, &error);
  if (!reply) {
    // The bus's own answer when the server went in the middle of the job (killed, crashed) says so in the
    // run's words.
    const bool ended = PrinterServerEndedWithoutReply(error);
    if (error) g_dbus_error_strip_remote_error(error);
    std::cerr << "vendrel-printer: " << document.string() << ": "
              << (ended   ? TranslateText(kPrinterServerEndedText)
                  : error ? error->message
                          : "?")
              << "\n";
    g_clear_error(&error);
    g_object_unref(conn);
    return 1;
  }
  g_object_unref(conn);
  GVariant* out = nullptr;
  g_variant_get(reply, "(@ay)", &out);
  std::cout << VariantText(out).value_or("") << "\n";
  g_variant_unref(out);
  g_variant_unref(reply);
  return 0;
}
