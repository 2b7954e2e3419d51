#include "apps/joiner/Settings/TallowinConfig.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/MessageDialogTypes.h"
#include "Common/Stream.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/XMLStorage/StorageXML.h"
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

// The advisory lock on "<settings file>.lock" that stands in for an exclusive share mode: a writer
// holds it exclusively, a reader shared. Waits up to the timeout, sleeping between tries.
class TSettingsLock {
 public:
  TSettingsLock(const fs::path& file, bool exclusive, std::chrono::milliseconds timeout) {
    const std::string name = file.string() + ".lock";
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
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

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// The settings reader, which also tells whether the file held the root element at all: the store
// reads the owner once for the top-level call and once more for the root element it meets.
class TSettingsReader : public TXmlProperty {
 public:
  using TXmlProperty::TXmlProperty;
  bool RootFound() const { return ownerReads_ > 1; }

 protected:
  void BeginLoadObject(TPersistent* instance, const std::string& name) override {
    if (instance == OwnerInstance()) ++ownerReads_;
    TXmlProperty::BeginLoadObject(instance, name);
  }

 private:
  int ownerReads_ = 0;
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

void TTallowinConfiguration::Load() {
  keepCopyBeforeSave_ = false;
  const fs::path path = FileName();
  std::error_code error;
  if (path.empty() || !fs::exists(path, error)) {
    Initialize();
    return;
  }
  bool read = false, whole = false;
  try {
    read = ReadFile(path, whole);
  } catch (...) {
    read = false;
  }
  keepCopyBeforeSave_ = !read || !whole;
  if (!read) {
    Initialize();
    return;
  }
  // Older files hold the known passwords complemented; what does not decode to text is dropped.
  for (int i = Passwords.Count() - 1; i >= 0; --i) {
    const std::u16string plain = ScramblePassword(Utf8ToUtf16(Passwords[i]));
    if (HasLoneSurrogate(plain))
      Passwords.Delete(i);
    else
      Passwords[i] = Utf16ToUtf8(plain);
  }
  LoadSecrets();
  // Passwords the last save had and no store gave back: said at start, so that nobody writes a file
  // believed protected.
  for (TPdfOutputOptions* options : {&MergeOptions.OutputOptions, &SplitOptions.OutputOptions})
    options->PasswordsLost =
        options->PasswordsSet && options->OwnerPassword.empty() && options->Userpassword.empty();
}

bool TTallowinConfiguration::ReadFile(const fs::path& path, bool& whole) {
  whole = false;
  const TSettingsLock lock(path, false, lockTimeout_);
  // Without a lock file (a folder we may not write) the file is still read, unguarded.
  if (lock.Opened() && !lock.Locked()) return false;
  TFileStream file(path, TFileMode::OpenRead);
  if (file.GetSize() <= kMinSettingsSize) return false;
  TSettingsReader store(this, kRootName);
  RegisterAllDefaults(store);
  // A value the file names wrongly keeps its default; the user's other settings are read.
  bool passedOver = false;
  store.OnInvalidValue = [&passedOver](const std::string&, const std::string&) { passedOver = true; };
  store.LoadFromStream(file);
  whole = store.RootFound() && !passedOver;
  return true;
}

bool TTallowinConfiguration::KeepCopy(const fs::path& path) {
  return KeepBackupCopy(path, kMaxKeptCopies);
}

void TTallowinConfiguration::Save() {
  const fs::path path = FileName();
  const fs::path folder = path.parent_path();
  std::error_code error;
  if (path.empty() || folder.empty() ||
      (!fs::is_directory(folder, error) && !fs::create_directories(folder, error)))
    throw Exception(FormatDirectoryMessage(folder.string(), "Das Verzeichnis konnte nicht angelegt werden"));

  const TSettingsLock lock(path, true, lockTimeout_);
  if (!lock.Locked()) return;
  // What could not be read whole may still hold the user's settings: it is never lost to a save.
  if (keepCopyBeforeSave_ && !KeepCopy(path)) return;
  for (TPdfOutputOptions* options : {&MergeOptions.OutputOptions, &SplitOptions.OutputOptions})
    options->PasswordsSet = !options->OwnerPassword.empty() || !options->Userpassword.empty();
  {
    TPasswordsTakenOut takenOut(*this);
    TXmlProperty store(this, kRootName);
    try {
      store.SaveToFile(path);
    } catch (const EFCreateError&) {
      return;  // the file cannot be made: nothing is saved, as with a locked file
    }
  }
  keepCopyBeforeSave_ = false;
  SaveSecrets();
}

void TTallowinConfiguration::LoadSecrets() {
  ISecretStore* store = Secrets();
  keepsPasswords_ = false;
  if (!store) return;
  const std::optional<std::string> secret = store->Lookup(FileName().string());
  keepsPasswords_ = secret.has_value();
  if (secret) DecodeSettingsSecrets(*secret, *this);
}

void TTallowinConfiguration::SaveSecrets() {
  ISecretStore* store = Secrets();
  keepsPasswords_ = false;
  if (!store) return;
  const std::string secret = EncodeSettingsSecrets(*this);
  // Without a store that answers the passwords are not kept: the settings file never holds them.
  keepsPasswords_ =
      secret.empty() ? store->Clear(FileName().string()) : store->Store(FileName().string(), secret);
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
  if (config.MergeOptions.OutputOptions.PasswordsLost)
    texts.push_back(FormatMessageText(kPasswordsLost, {"PDF zusammenführen"}));
  if (!mergeOnly && config.SplitOptions.OutputOptions.PasswordsLost)
    texts.push_back(FormatMessageText(kPasswordsLost, {"PDF auftrennen"}));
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
