#include "apps/joiner/Settings/TallowinConfig.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/MessageDialogTypes.h"
#include "Common/Stream.h"
#include "Common/SystemErrorText.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/XMLStorage/StorageXML.h"
#include "Platform/ErrorMessages.h"
#include "Platform/SystemPlatform.h"
#include "Platform/SystemUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootName = "Sandrel";
// A file of this size or smaller cannot hold settings (a crash while writing it leaves such stubs).
constexpr int64_t kMinSettingsSize = 100;
constexpr auto kLockRetryPause = std::chrono::milliseconds(50);
// Copies of files that could not be read whole, kept beside the settings file at most.
constexpr int kMaxKeptCopies = 100;
// Values and elements passed over that are named one by one; the rest are counted.
constexpr int kMaxSettingsNotes = 20;
constexpr const char* kFileCannotCreate = "Datei \"%s\" kann nicht erstellt werden. %s";
constexpr const char* kFileCannotOpenText = "Datei \"%s\" kann nicht geöffnet werden. %s";
constexpr const char* kSettingsNoCopy = "von \"%s\" ließ sich keine Sicherungskopie anlegen";

// The advisory lock on "<settings file>.lock" that stands in for an exclusive share mode: a writer
// holds it exclusively, a reader shared. Waits up to the timeout, sleeping between tries.
class TSettingsLock {
 public:
  TSettingsLock(const fs::path& file, bool exclusive, std::chrono::milliseconds timeout) {
    const std::string name = file.string() + ".lock";
    // Never waiting in open() for something that is no file (a FIFO under the name).
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd_ < 0) {
      error_ = errno;
      fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    }
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(kLockRetryPause);
    }
  }
  ~TSettingsLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  TSettingsLock(const TSettingsLock&) = delete;
  TSettingsLock& operator=(const TSettingsLock&) = delete;

  // The lock file could be opened at all (a read-only folder has none to open).
  bool Opened() const { return fd_ >= 0; }
  bool Locked() const { return locked_; }
  // Why the lock file could not be opened for writing; 0 when it could.
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
  int error_ = 0;
};

// The settings reader, which also tells whether the file held the root element at all (the store
// reads the owner once for the top-level call and once more for the root element it meets), and notes
// every value and element of the root it passes over, by its path of property names.
class TSettingsReader : public TXmlProperty {
 public:
  TSettingsReader(TPersistent* owner, std::string fileName, std::vector<std::string>& notes)
      : TXmlProperty(owner, kRootName), fileName_(std::move(fileName)), notes_(notes) {
    OnInvalidValue = [this](const std::string& name, const std::string& message) {
      Note(kSettingValueIgnored, {PathOf(name), fileName_, message});
    };
  }
  bool RootFound() const { return ownerReads_ > 1; }
  // The count of what was passed over beyond the notes, said in one note more.
  void NoteTheRest() {
    if (more_ > 0)
      notes_.push_back(FormatMessageText(kSettingsMoreIgnored, {std::to_string(more_), fileName_}));
  }

 protected:
  void BeginLoadObject(TPersistent* instance, const std::string& name) override {
    if (instance == OwnerInstance())
      ++ownerReads_;
    else
      path_.push_back(name);
    TXmlProperty::BeginLoadObject(instance, name);
  }
  void EndLoadObject(TPersistent* instance, const std::string& name) override {
    if (instance != OwnerInstance() && !path_.empty()) path_.pop_back();
    TXmlProperty::EndLoadObject(instance, name);
  }
  void SkipElement(TPersistent* instance, const std::string& name) override {
    // An element of the settings that no property takes; a stray end tag is no element.
    if (RootFound() && !name.empty() && name[0] != '/') Note(kSettingUnknown, {PathOf(name), fileName_});
    TXmlProperty::SkipElement(instance, name);
  }

 private:
  std::string PathOf(const std::string& name) const {
    std::string path;
    for (const std::string& part : path_)
      path += part + ".";
    return path + name;
  }
  void Note(const char* format, std::initializer_list<std::string_view> values) {
    if (shown_ < kMaxSettingsNotes) {
      ++shown_;
      notes_.push_back(FormatMessageText(format, values));
    } else {
      ++more_;
    }
  }

  std::string fileName_;
  std::vector<std::string>& notes_;
  std::vector<std::string> path_;
  int ownerReads_ = 0;
  int shown_ = 0;
  int64_t more_ = 0;
};

template <class C>
void RegisterDefaults(TXmlProperty& store) {
  // The store resets every value to zero before reading; the defaults stand for absent elements.
  store.RegisterPropertyClass<C>([](TStream*, TPersistent* instance, const std::string&, const TPropInfo*,
                                    bool&) { static_cast<C*>(instance)->Initialize(); },
                                 {}, {});
}

void RegisterAllDefaults(TXmlProperty& store) {
  RegisterDefaults<TPdfOutputOptions>(store);
  RegisterDefaults<TMergeOptions>(store);
  RegisterDefaults<TSplitOptions>(store);
  RegisterDefaults<TTallowinConfiguration>(store);
}

bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// The password fields of the settings, taken out for the length of a write and put back afterwards,
// also when the write fails.
class TPasswordsTakenOut {
 public:
  explicit TPasswordsTakenOut(TTallowinConfiguration& config) : config_(config) {
    passwords_ = config.Passwords.Strings();
    config.Passwords.Clear();
    for (size_t i = 0; i < fields_.size(); ++i)
      fields_[i] = std::move(*Field(i));
  }
  ~TPasswordsTakenOut() {
    config_.Passwords.Clear();
    for (std::string& password : passwords_)
      config_.Passwords.Add(std::move(password));
    for (size_t i = 0; i < fields_.size(); ++i)
      *Field(i) = std::move(fields_[i]);
  }

 private:
  std::string* Field(size_t index) {
    TPdfOutputOptions& options =
        index < 2 ? config_.MergeOptions.OutputOptions : config_.SplitOptions.OutputOptions;
    return index % 2 == 0 ? &options.OwnerPassword : &options.Userpassword;
  }

  TTallowinConfiguration& config_;
  std::vector<std::string> passwords_;
  std::array<std::string, 4> fields_;
};

// Secret text: one "name=value" line per password, the value with "\" "\n" "\r" and NUL escaped.
std::string EscapeSecret(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeSecret(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      default:
        out += text[i];
    }
  }
  return out;
}

struct TSecretField {
  const char* name;
  std::string TPdfOutputOptions::*field;
  bool merge;
};
constexpr TSecretField kSecretFields[] = {
    {"MergeOptions.OwnerPassword", &TPdfOutputOptions::OwnerPassword, true},
    {"MergeOptions.Userpassword", &TPdfOutputOptions::Userpassword, true},
    {"SplitOptions.OwnerPassword", &TPdfOutputOptions::OwnerPassword, false},
    {"SplitOptions.Userpassword", &TPdfOutputOptions::Userpassword, false},
};

TPdfOutputOptions& OptionsOf(TTallowinConfiguration& config, const TSecretField& field) {
  return field.merge ? config.MergeOptions.OutputOptions : config.SplitOptions.OutputOptions;
}
const TPdfOutputOptions& OptionsOf(const TTallowinConfiguration& config, const TSecretField& field) {
  return field.merge ? config.MergeOptions.OutputOptions : config.SplitOptions.OutputOptions;
}

}  // namespace

// --- TPdfOutputOptions ---------------------------------------------------------------------------

void TPdfOutputOptions::Initialize() {
  Title.clear();
  Author.clear();
  Subject.clear();
  Keywords.clear();
  OwnerPassword.clear();
  Userpassword.clear();
  Permissions = {uaPrintDocument, uaModifyDocument, uaCopyContent};
  CryptAlgorithm = cmRC4;
  EncryptionMethod = emRC4_128;
  SaveAsPDFA = false;
  SaveLevel = TPdfVersionLevel::vlPreserve;
  Linearize = false;
  PasswordsSet = false;
  PasswordsLost = false;
  PasswordsLostCause.clear();
}

const TPropList& TPdfOutputOptions::Properties() const {
  using T = TPdfOutputOptions;
  static const TPropList list = TPropListBuilder<T>(TPersistent::Properties())
                                    .Property("Title", &T::Title)
                                    .Property("Author", &T::Author)
                                    .Property("Subject", &T::Subject)
                                    .Property("Keywords", &T::Keywords)
                                    .Property("OwnerPassword", &T::OwnerPassword)
                                    .Property("Userpassword", &T::Userpassword)
                                    .Property("Permissions", &T::Permissions, PdfUserAccessPrivilegeType)
                                    .Property("CryptAlgorithm", &T::CryptAlgorithm, PdfCryptAlgorithmType)
                                    .Property("EncryptionMethod", &T::EncryptionMethod, EncryptionMethodType)
                                    .Property("SaveAsPDFA", &T::SaveAsPDFA)
                                    .Property("SaveLevel", &T::SaveLevel, PdfVersionLevelType)
                                    .Property("Linearize", &T::Linearize)
                                    .Property("PasswordsSet", &T::PasswordsSet)
                                    .Build();
  return list;
}

void TPdfOutputOptions::DoAssign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPdfOutputOptions*>(&source)) {
    Title = other->Title;
    Author = other->Author;
    Subject = other->Subject;
    Keywords = other->Keywords;
    OwnerPassword = other->OwnerPassword;
    Userpassword = other->Userpassword;
    Permissions = other->Permissions;
    CryptAlgorithm = other->CryptAlgorithm;
    EncryptionMethod = other->EncryptionMethod;
    SaveAsPDFA = other->SaveAsPDFA;
    SaveLevel = other->SaveLevel;
    Linearize = other->Linearize;
    PasswordsSet = other->PasswordsSet;
    PasswordsLost = other->PasswordsLost;
    PasswordsLostCause = other->PasswordsLostCause;
  }
}

// --- TMergeOptions -------------------------------------------------------------------------------

void TMergeOptions::Initialize() {
  Engine = TMergeEngine::meNative;
  ErrorMode = TMergeErrorMode::emIgnore;
  Action = TMergeAction::maOpenFile;
  OutputOptions.Initialize();
  ImageOCR = false;
  OcrLanguage = 0;
  LanguageServer.clear();
}

const TPropList& TMergeOptions::Properties() const {
  using T = TMergeOptions;
  static const TPropList list = TPropListBuilder<T>(TPersistent::Properties())
                                    .Property("Engine", &T::Engine, MergeEngineType)
                                    .Property("ErrorMode", &T::ErrorMode, MergeErrorModeType)
                                    .Property("Action", &T::Action, MergeActionType)
                                    .Property("OutputOptions", &T::OutputOptions)
                                    .Property("ImageOCR", &T::ImageOCR)
                                    .Property("OcrLanguage", &T::OcrLanguage)
                                    .Property("LanguageServer", &T::LanguageServer)
                                    .Build();
  return list;
}

void TMergeOptions::DoAssign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TMergeOptions*>(&source)) {
    Engine = other->Engine;
    ErrorMode = other->ErrorMode;
    Action = other->Action;
    OutputOptions.Assign(other->OutputOptions);
    ImageOCR = other->ImageOCR;
    OcrLanguage = other->OcrLanguage;
    LanguageServer = other->LanguageServer;
  }
}

// --- TSplitOptions -------------------------------------------------------------------------------

void TSplitOptions::Initialize() {
  Mode = TSplitMode::smBurst;
  ErrorMode = TMergeErrorMode::emIgnore;
  Action = TSplitAction::saOpenFolder;
  SaveInSameFolder = true;
  OutputDir.clear();
  OutputOptions.Initialize();
  AtPage = 1;
  AfterNPages = 1;
}

const TPropList& TSplitOptions::Properties() const {
  using T = TSplitOptions;
  static const TPropList list = TPropListBuilder<T>(TPersistent::Properties())
                                    .Property("Mode", &T::Mode, SplitModeType)
                                    .Property("ErrorMode", &T::ErrorMode, MergeErrorModeType)
                                    .Property("Action", &T::Action, SplitActionType)
                                    .Property("SaveInSameFolder", &T::SaveInSameFolder)
                                    .Property("OutputDir", &T::OutputDir)
                                    .Property("OutputOptions", &T::OutputOptions)
                                    .Property("AtPage", &T::AtPage)
                                    .Property("AfterNPages", &T::AfterNPages)
                                    .Build();
  return list;
}

void TSplitOptions::DoAssign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TSplitOptions*>(&source)) {
    Mode = other->Mode;
    ErrorMode = other->ErrorMode;
    Action = other->Action;
    SaveInSameFolder = other->SaveInSameFolder;
    OutputDir = other->OutputDir;
    OutputOptions.Assign(other->OutputOptions);
    AtPage = other->AtPage;
    AfterNPages = other->AfterNPages;
  }
}

// --- TTallowinConfiguration ----------------------------------------------------------------------

TTallowinConfiguration::TTallowinConfiguration() {
  Initialize();
}

void TTallowinConfiguration::Initialize() {
  SetDefaultLanguage();
  Mode = TMergeSplitMode::msmMerge;
  SavePasswords = true;
  Passwords.Clear();
  Passwords.CaseSensitive = true;
  MergeOptions.Initialize();
  SplitOptions.Initialize();
}

void TTallowinConfiguration::SetDefaultLanguage() {
  Language = GetSystemPlatform().GetUserUILanguage();
}

const TPropList& TTallowinConfiguration::Properties() const {
  using T = TTallowinConfiguration;
  static const TPropList list = TPropListBuilder<T>(TPersistent::Properties())
                                    .Property("Language", &T::Language)
                                    .Property("Mode", &T::Mode, MergeSplitModeType)
                                    .Property("SavePasswords", &T::SavePasswords)
                                    .Property("Passwords", &T::Passwords)
                                    .Property("MergeOptions", &T::MergeOptions)
                                    .Property("SplitOptions", &T::SplitOptions)
                                    .Build();
  return list;
}

void TTallowinConfiguration::DoAssign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TTallowinConfiguration*>(&source)) {
    Language = other->Language;
    Mode = other->Mode;
    SavePasswords = other->SavePasswords;
    Passwords.Assign(other->Passwords);
    MergeOptions.Assign(other->MergeOptions);
    SplitOptions.Assign(other->SplitOptions);
  }
}

fs::path TTallowinConfiguration::FileName() const {
  return fileName_.empty() ? DefaultSettingsFileName() : fileName_;
}

void TTallowinConfiguration::SetSecretStore(std::shared_ptr<ISecretStore> store) {
  secrets_ = std::move(store);
  secretsSet_ = true;
  keepsPasswords_.reset();
}

ISecretStore* TTallowinConfiguration::Secrets() {
  if (!secretsSet_) {
    secrets_ = CreateDesktopSecretStore();
    secretsSet_ = true;
  }
  return secrets_.get();
}

namespace {

// How a read of the settings file ended.
enum class TSettingsRead {
  srMissing,   // nothing at the name: the defaults
  srRead,      // read; values it passed over are noted
  srLocked,    // another program held the lock beyond the timeout: the defaults
  srNotAFile,  // a folder, a pipe, a device at the name: the defaults, and never replaced
  srNotRead,   // short, damaged or unreadable: the defaults
};

// Reads the file into the settings, which start from their defaults; what it passes over is noted. Under
// the shared lock when a timeout is given (a save reads under its own exclusive lock).
TSettingsRead ReadSettingsInto(TTallowinConfiguration& target, const fs::path& path,
                               std::optional<std::chrono::milliseconds> lockTimeout,
                               std::vector<std::string>& notes) {
  target.Initialize();
  std::optional<TSettingsLock> lock;
  if (lockTimeout) {
    lock.emplace(path, false, *lockTimeout);
    // Without a lock file (a folder we may not write) the file is still read, unguarded.
    if (lock->Opened() && !lock->Locked()) {
      notes.push_back(FormatMessageText(
          kSettingsLocked, {path.string(), std::to_string((lockTimeout->count() + 999) / 1000)}));
      return TSettingsRead::srLocked;
    }
  }
  // Never waiting in open() for a writer: a FIFO is opened without blocking and then passed over.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return TSettingsRead::srMissing;
    const std::optional<TFileObstacle> obstacle = ReadableFileObstacle(path.string());
    notes.push_back(FormatMessageText(
        kSettingsNotRead,
        {obstacle && obstacle->Kind != TFileObstacle::okMissing
             ? obstacle->Text(path.string(), kFileCannotOpenText)
             : FormatMessageText(kFileCannotOpenText, {path.string(), SystemErrorText(error)})}));
    return obstacle && obstacle->NoFile() ? TSettingsRead::srNotAFile : TSettingsRead::srNotRead;
  }
  TFileStream file(fd, path);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::optional<TFileObstacle> obstacle = ReadableFileObstacle(path.string());
    const char* kind = obstacle && obstacle->NoFile() ? obstacle->Format("") : kFileIsDevice;
    notes.push_back(FormatMessageText(kSettingsNotRead, {FormatMessageText(kind, {path.string()})}));
    return TSettingsRead::srNotAFile;
  }
  if (info.st_size <= kMinSettingsSize) {
    notes.push_back(FormatMessageText(kSettingsTooShort, {path.string(), std::to_string(info.st_size)}));
    return TSettingsRead::srNotRead;
  }
  TSettingsReader store(&target, path.string(), notes);
  RegisterAllDefaults(store);
  try {
    store.LoadFromStream(file);
  } catch (const std::exception& error) {
    target.Initialize();
    notes.push_back(FormatMessageText(kSettingsNotRead, {GetExceptionMessage(&error)}));
    return TSettingsRead::srNotRead;
  }
  if (!store.RootFound()) {
    target.Initialize();
    notes.push_back(FormatMessageText(kSettingsNone, {path.string()}));
    return TSettingsRead::srNotRead;
  }
  store.NoteTheRest();
  // Older files hold the known passwords complemented; what does not decode to text is dropped.
  TStringList& passwords = target.Passwords;
  for (int i = passwords.Count() - 1; i >= 0; --i) {
    const std::u16string plain = ScramblePassword(Utf8ToUtf16(passwords[i]));
    if (HasLoneSurrogate(plain))
      passwords.Delete(i);
    else
      passwords[i] = Utf16ToUtf8(plain);
  }
  return TSettingsRead::srRead;
}

// Sets in target each property whose value in mine differs from its value in base: nested objects
// property by property, lists of strings by the lines mine gained or lost.
void TakeChanges(TPersistent& target, const TPersistent& mine, const TPersistent& base, int depth = 0) {
  KV_ASSERT_MSG(depth <= TCustomProperty::MaxDepth, "Settings objects nested too deeply");
  if (auto* lines = dynamic_cast<TStringList*>(&target)) {
    const std::vector<std::string>& mineLines = static_cast<const TStringList&>(mine).Strings();
    const std::vector<std::string>& baseLines = static_cast<const TStringList&>(base).Strings();
    const auto holds = [](const std::vector<std::string>& list, const std::string& line) {
      return std::find(list.begin(), list.end(), line) != list.end();
    };
    for (int i = lines->Count() - 1; i >= 0; --i)
      if (holds(baseLines, (*lines)[i]) && !holds(mineLines, (*lines)[i])) lines->Delete(i);
    for (const std::string& line : mineLines)
      if (!holds(baseLines, line) && !holds(lines->Strings(), line)) lines->Add(line);
    return;
  }
  auto& mineObject = const_cast<TPersistent&>(mine);
  auto& baseObject = const_cast<TPersistent&>(base);
  const auto take = [&](const auto& get, const auto& set) {
    if (const auto value = get(mine); value != get(base)) set(target, value);
  };
  for (const TPropInfo& info : target.Properties().Items()) {
    switch (info.Kind) {
      case TPropKind::tkObject: {
        TPersistent* into = info.GetObject(target);
        TPersistent* from = info.GetObject(mineObject);
        TPersistent* was = info.GetObject(baseObject);
        if (into && from && was) TakeChanges(*into, *from, *was, depth + 1);
        break;
      }
      case TPropKind::tkFloat:
        take(info.GetFloat, info.SetFloat);
        break;
      case TPropKind::tkString:
        take(info.GetStr, info.SetStr);
        break;
      case TPropKind::tkWideString:
        take(info.GetWideStr, info.SetWideStr);
        break;
      case TPropKind::tkVariant:
        take(info.GetVariant, info.SetVariant);
        break;
      default:
        take(info.GetOrd, info.SetOrd);
        break;
    }
  }
}

std::shared_ptr<const TTallowinConfiguration> Snapshot(const TTallowinConfiguration& config) {
  auto copy = std::make_shared<TTallowinConfiguration>();
  copy->Assign(config);
  return copy;
}

}  // namespace

void TTallowinConfiguration::Load() {
  loadNotes_.clear();
  loadLocked_ = false;
  const fs::path path = FileName();
  TSettingsRead read = TSettingsRead::srMissing;
  if (path.empty()) {
    Initialize();
  } else {
    try {
      read = ReadSettingsInto(*this, path, lockTimeout_, loadNotes_);
    } catch (const std::exception& error) {
      Initialize();
      loadNotes_.push_back(FormatMessageText(kSettingsNotRead, {GetExceptionMessage(&error)}));
      read = TSettingsRead::srNotRead;
    }
  }
  loadLocked_ = read == TSettingsRead::srLocked;
  if (read == TSettingsRead::srRead) keepsPasswords_ = LoadSecrets(*this).has_value();
  baseline_ = Snapshot(*this);
}

void TTallowinConfiguration::Save() {
  const fs::path path = FileName();
  const fs::path folder = path.parent_path();
  std::error_code error;
  if (path.empty() || folder.empty() ||
      (!fs::is_directory(folder, error) && !fs::create_directories(folder, error)))
    throw Exception(FormatDirectoryMessage(folder.string(), "Das Verzeichnis konnte nicht angelegt werden"));
  const auto notSaved = [](const std::string& cause) {
    return Exception(FormatMessageText(kSettingsNotSaved, {cause}));
  };

  const TSettingsLock lock(path, true, lockTimeout_);
  if (!lock.Opened())
    throw notSaved(
        FormatMessageText(kFileCannotCreate, {path.string() + ".lock", SystemErrorText(lock.Error())}));
  if (!lock.Locked())
    throw notSaved(FormatMessageText(kSettingsFileLocked, {path.string(), std::to_string(LockSeconds())}));
  // The file as it is now, with the passwords the store keeps for it: what this program changed goes
  // over it, and nothing else of this program's.
  TTallowinConfiguration current;
  std::vector<std::string> notes;
  const TSettingsRead read = ReadSettingsInto(current, path, std::nullopt, notes);
  // Something else at the name (a FIFO, a folder) is never replaced.
  if (read == TSettingsRead::srNotAFile) {
    const std::optional<TFileObstacle> obstacle = ReadableFileObstacle(path.string());
    throw notSaved(obstacle && obstacle->NoFile() ? obstacle->Text(path.string(), "") : path.string());
  }
  const std::optional<std::string> kept = LoadSecrets(current);
  const TTallowinConfiguration defaults;
  const TTallowinConfiguration& base = baseline_ ? *baseline_ : defaults;
  TakeChanges(current, *this, base);
  for (const auto& [into, mineOf, baseOf] :
       {std::tuple(&current.MergeOptions.OutputOptions, &MergeOptions.OutputOptions,
                   &base.MergeOptions.OutputOptions),
        std::tuple(&current.SplitOptions.OutputOptions, &SplitOptions.OutputOptions,
                   &base.SplitOptions.OutputOptions)}) {
    // Passwords this program could not have stay recorded as set until the user sets them anew (or
    // confirms the options without them).
    const bool mineChanged = mineOf->OwnerPassword != baseOf->OwnerPassword ||
                             mineOf->Userpassword != baseOf->Userpassword ||
                             (baseOf->PasswordsLost && !mineOf->PasswordsLost);
    if (mineChanged) into->PasswordsLost = false;
    into->PasswordsSet = !into->OwnerPassword.empty() || !into->Userpassword.empty() || into->PasswordsLost;
  }
  // A file that was not read whole is kept beside itself first.
  if (read != TSettingsRead::srMissing && (read != TSettingsRead::srRead || !notes.empty()) &&
      !KeepBackupCopy(path, kMaxKeptCopies))
    throw notSaved(FormatMessageText(kSettingsNoCopy, {path.string()}));
  {
    TPasswordsTakenOut takenOut(current);
    TXmlProperty store(&current, kRootName);
    try {
      store.SaveToFile(path);
    } catch (const std::exception& failure) {
      throw notSaved(GetExceptionMessage(&failure));
    }
  }
  // The passwords go to the store when it answers; they are not kept otherwise.
  ISecretStore* secrets = Secrets();
  keepsPasswords_ = false;
  if (secrets && kept) {
    const std::string secret = EncodeSettingsSecrets(current);
    keepsPasswords_ = secret == *kept || (secret.empty() ? secrets->Clear(FileName().string())
                                                         : secrets->Store(FileName().string(), secret));
  }
  baseline_ = Snapshot(*this);
}

std::optional<std::string> TTallowinConfiguration::LoadSecrets(TTallowinConfiguration& target) {
  ISecretStore* store = Secrets();
  const std::optional<std::string> secret = store ? store->Lookup(FileName().string()) : std::nullopt;
  if (secret) DecodeSettingsSecrets(*secret, target);
  std::string cause = kKeyringHoldsNone;
  if (!secret) {
    const std::string why = store ? store->WhyUnanswered() : std::string();
    cause =
        why.empty() ? std::string(kKeyringUnreachable) : FormatMessageText(kKeyringUnreachableBecause, {why});
  }
  // Passwords the last save had and no store gave back: said, and nothing is written with these
  // options until they are set again, so that nobody takes a file for protected that is not.
  for (TPdfOutputOptions* options :
       {&target.MergeOptions.OutputOptions, &target.SplitOptions.OutputOptions}) {
    options->PasswordsLost =
        options->PasswordsSet && options->OwnerPassword.empty() && options->Userpassword.empty();
    options->PasswordsLostCause = options->PasswordsLost ? cause : std::string();
  }
  return secret;
}

bool TTallowinConfiguration::KeepsPasswords() {
  if (!keepsPasswords_) {
    ISecretStore* store = Secrets();
    keepsPasswords_ = store && store->Lookup(FileName().string()).has_value();
  }
  return *keepsPasswords_;
}

TTallowinConfiguration& TallowinConfig() {
  static TTallowinConfiguration config;
  return config;
}

fs::path DefaultSettingsFileName() {
  const std::string appData = GetAppDataDir();
  if (appData.empty()) return {};
  return fs::path(appData) / "Korvalen" / "Sandrel" / "Tallowin.xml";
}

std::vector<std::string> LostPasswordsTexts(const TTallowinConfiguration& config, bool mergeOnly) {
  std::vector<std::string> texts;
  const TPdfOutputOptions& merge = config.MergeOptions.OutputOptions;
  const TPdfOutputOptions& split = config.SplitOptions.OutputOptions;
  if (merge.PasswordsLost)
    texts.push_back(FormatMessageText(kPasswordsLost, {"PDF zusammenführen", merge.PasswordsLostCause}));
  if (!mergeOnly && split.PasswordsLost)
    texts.push_back(FormatMessageText(kPasswordsLost, {"PDF auftrennen", split.PasswordsLostCause}));
  return texts;
}

std::u16string ScramblePassword(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& unit : out)
    unit = char16_t(unit ^ 0xFFFF);
  return out;
}

std::string EncodeSettingsSecrets(const TTallowinConfiguration& config) {
  std::string out;
  for (const std::string& password : config.Passwords.Strings())
    out += "Password=" + EscapeSecret(password) + "\n";
  for (const TSecretField& field : kSecretFields) {
    const std::string& value = OptionsOf(config, field).*field.field;
    if (!value.empty()) out += std::string(field.name) + "=" + EscapeSecret(value) + "\n";
  }
  return out;
}

void DecodeSettingsSecrets(std::string_view secret, TTallowinConfiguration& config) {
  size_t start = 0;
  while (start < secret.size()) {
    size_t end = secret.find('\n', start);
    if (end == std::string_view::npos) end = secret.size();
    const std::string_view line = secret.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, equals);
    std::string value = UnescapeSecret(line.substr(equals + 1));
    if (name == "Password") {
      if (config.Passwords.IndexOf(value) < 0) config.Passwords.Add(std::move(value));
      continue;
    }
    for (const TSecretField& field : kSecretFields)
      if (name == field.name) OptionsOf(config, field).*field.field = value;
  }
}
