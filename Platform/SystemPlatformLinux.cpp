/*
 * Answers a program's questions to its desktop: language, screen figures, folders, and the handing
 * over of addresses, sounds, mail and file names to other programs. Locale and folder queries go
 * through shared lookup functions, while screen size, cursor and key methods give fixed answers
 * that a derived class can replace. OpenURI and the sound player start child processes whose exit
 * is reported later through a callback, so the state they share with it sits behind a mutex and
 * outlives the call. The sound player is one object for the whole process; the cached resolution
 * and the temp file managers belong to the platform object, each behind its own mutex.
 */
#include "Platform/SystemPlatformLinux.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/TempFileManager.h"
#include "Common/TextEncoding.h"
#include "Platform/MimeDatabase.h"
#include "Platform/PosixIO.h"
#include "Platform/Process.h"
#include "Platform/Registry.h"
#include "Platform/SystemUtils.h"
#include "Platform/XdgFolders.h"

namespace {

constexpr int kDefaultScreenWidth = 1920;
constexpr int kDefaultScreenHeight = 1080;
constexpr int kDefaultResolution = 96;
constexpr uint32_t kDefaultDoubleClickMs = 500;
constexpr size_t kMaxUserName = 1024;

// Text of blanks alone returns early, because there is no first or last character to measure from.
// For "  a b \n" first is 2 and last is 4, so substr(2, 3) keeps "a b" with its inner blank.
std::string Trim(std::string text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A local path rather than an address: no "scheme:" of two or more characters in front.
bool HasUriScheme(std::string_view text) {
  const size_t colon = text.find(':');
  // A colon at index 0 or 1 is no scheme, so "C:x" counts as a path, while "mailto:x" has its
  // colon at 6 and goes on to the character check.
  if (colon == std::string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The first character must be a letter; digits, '+', '-' and '.' count from the second on. A
    // slash or blank before the colon, as in "dir/a:b", makes the text a path.
    if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return false;
  }
  return true;
}

// The measurement setting of the user's locale for measures ("0" metric, "1" U.S.), from the country
// of LC_ALL, LC_MEASUREMENT or LANG; empty when no country is set.
std::string UserMeasurementSetting() {
  for (const char* name : {"LC_ALL", "LC_MEASUREMENT", "LANG"}) {
    const char* value = std::getenv(name);
    // An unset or empty variable passes the question on to the next name; the first one with a
    // value decides.
    if (!value || !*value) continue;
    std::string language, country;
    SplitLocaleName(value, language, country);
    // A value without a country ends the search, so a country in a later variable is not
    // consulted.
    if (country.empty()) return {};
    return (country == "US" || country == "LR" || country == "MM") ? "1" : "0";
  }
  return {};
}

// The sound that plays now: a new one stops it, SND_NOSTOP waits for nobody and fails instead.
class TSoundPlayer {
 public:
  static TSoundPlayer& Instance() {
    static TSoundPlayer player;
    return player;
  }

  // soundFile: the manager of a file made for this sound alone, deleted once it has played.
  bool Play(const std::string& file, uint32_t flags, std::shared_ptr<TTempFileManager> soundFile) {
    const std::string player = PlayerProgram();
    // Held in the asynchronous case until current_ has the new pid. The exit callback takes the
    // same mutex, so even a player that ends at once cannot report its exit before its pid is
    // stored.
    std::unique_lock lock(mutex_);
    if (player.empty() || (current_ != 0 && (flags & SND_NOSTOP))) return false;
    // Our own child, not yet reaped (the reaper clears current_ under this lock before reaping).
    if (current_ != 0) ::kill(current_, SIGTERM);
    TProcessOptions options;
    options.quiet = true;  // a sound server that is not there is no message of the program's
    if (flags & SND_ASYNC) {
      options.waitMs = 0;
      // The callback holds a share of soundFile, which keeps the temp file on disk after Play has
      // returned and until the player has ended.
      options.onExit = [this, soundFile](pid_t pid, int) {
        std::lock_guard exitLock(mutex_);
        // A player stopped by a newer sound reports its exit late. If 100 was replaced by 200,
        // current_ is already 200 when the exit of 100 arrives, and clearing it would lose track
        // of the running player.
        if (current_ == pid) current_ = 0;
        if (soundFile) soundFile->Clear();
      };
      const TProcessResult result = RunProcess({player, file}, options);
      if (!result.Started()) return false;
      current_ = result.pid;
      return true;
    }
    // Released before the blocking run, as other sounds and the exit callback of the player just
    // stopped need the mutex meanwhile. The soundFile parameter lives until the return, so the
    // file exists for the whole run.
    lock.unlock();
    return RunProcess({player, file}, options).Succeeded();
  }

 private:
  // The order of the names is the preference: aplay is used only when paplay is not on the path.
  // Play turns an empty result into false.
  static std::string PlayerProgram() {
    for (const char* name : {"paplay", "aplay"})
      if (std::string path = FindProgramOnPath(name); !path.empty()) return path;
    return {};
  }

  std::mutex mutex_;
  // Pid of the asynchronous player that still runs, 0 when there is none; read and written under
  // mutex_.
  pid_t current_ = 0;
};

// Writes the bytes to a new private file (mode 0600) in our temp folder, kept by a manager of its own
// that deletes it when it goes; nullptr when the file cannot be written.
std::shared_ptr<TTempFileManager> WritePrivateTempFile(const void* data, size_t size, const char* suffix) {
  auto files = std::make_shared<TTempFileManager>(TTempFolder::Private, "~snd", suffix);
  const std::filesystem::path file = files->CreateTempFile();
  if (file.empty()) return nullptr;
  // Opens the file CreateTempFile has just made: without O_CREAT a file that has vanished is an
  // error, and O_NOFOLLOW refuses a symbolic link put in its place.
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const bool written = WriteFully(fd, data, size);
  ::close(fd);
  // After a failed write the manager goes out of scope here and takes the partial file with it.
  return written ? files : nullptr;
}

// Runs a helper and returns its trimmed standard output, empty when it fails.
std::string HelperOutput(const std::vector<std::string>& argv) {
  std::string output;
  TProcessOptions options;
  options.waitMs = 5000;
  options.output = &output;
  const TProcessResult result = RunProcess(argv, options);
  return result.Succeeded() ? Trim(output) : std::string();
}

// The "Name" of the desktop entry with that id, empty when it cannot be found.
std::string DesktopEntryName(const std::string& desktopId) {
  // The id becomes part of a file path below, so one with a slash is refused; it could lead out of
  // the applications folder.
  if (desktopId.empty() || desktopId.find('/') != std::string::npos) return {};
  std::vector<std::string> dirs;
  // The user's folder comes first, so a user's own entry hides the system entry with the same id.
  if (std::string user = UserDataDir(); !user.empty()) dirs.push_back(user);
  for (const auto& dir : SystemDataDirs())
    dirs.push_back(dir);
  for (const auto& dir : dirs) {
    std::ifstream in(dir + "/applications/" + desktopId);
    if (!in) continue;
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') {
        // Entries may have further groups with a "Name=" of their own, such as actions, so only
        // lines of the main group count. Translated names like "Name[de]=" do not match the prefix
        // and are passed over.
        inEntry = line == "[Desktop Entry]";
        continue;
      }
      if (inEntry && line.compare(0, 5, "Name=") == 0) return Trim(line.substr(5));
    }
  }
  return {};
}

}  // namespace

TSystemPlatformLinux::TSystemPlatformLinux() = default;

// --- Languages ---------------------------------------------------------------------------------

std::string TSystemPlatformLinux::GetPrimaryLang(uint32_t LocaleId) {
  // A locale name starts with its language, so "de-DE" gives "de".
  return GetLocaleString(LocaleId, LOCALE_SNAME).substr(0, 2);
}

int TSystemPlatformLinux::GetIdOfPrimaryLang(const std::string& PrimaryLang) {
  const TLocaleInfo* locale = FindLocale(PrimaryLang, "");
  // The low byte of the locale id carries the language and the higher bits the country variant:
  // 0x0407 gives 7. An unknown language gives 0.
  return locale ? int(locale->lcid & 0xFF) : 0;
}

int TSystemPlatformLinux::GetSystemLocaleID() {
  return int(UserDefaultLocaleId());
}

int TSystemPlatformLinux::GetSystemLangID() {
  return GetSystemLocaleID() & 0xFF;
}

std::string TSystemPlatformLinux::GetSystemLangCode() {
  std::string language, country;
  SplitLocaleName(UserLocaleName(), language, country);
  // "en" stands in when the locale name has no language, so callers do not get an empty code.
  return language.empty() ? "en" : language;
}

std::string TSystemPlatformLinux::GetSystemLangCodeShort() {
  return GetSystemLangCode().substr(0, 2);
}

std::string TSystemPlatformLinux::GetUserPreferedLangCode() {
  return GetSystemLangCode();
}

std::string TSystemPlatformLinux::GetUserPreferedLangCodeShort() {
  return GetSystemLangCodeShort();
}

int TSystemPlatformLinux::GetUserUILanguage() {
  // Keeps the low 16 bits, language and country variant together, where GetSystemLangID keeps only
  // the low 8.
  return int(UserDefaultLocaleId() & 0xFFFF);
}

TMeasurementUnit TSystemPlatformLinux::GetSystemMeasurementUnit() {
  return MeasurementUnitFromSetting(UserMeasurementSetting());
}

// --- Screen and printer ------------------------------------------------------------------------

int TSystemPlatformLinux::GetScreenHeight() {
  return kDefaultScreenHeight;
}

int TSystemPlatformLinux::GetScreenWidth() {
  return kDefaultScreenWidth;
}

void TSystemPlatformLinux::GetScreenResolution(int& ResolutionX, int& ResolutionY) {
  std::lock_guard lock(resolutionMutex_);
  // 0 means not read yet; a reading that leaves either value at 0 is repeated at the next call.
  // ReadScreenResolution is virtual and runs with resolutionMutex_ held, so an override must not
  // call GetScreenResolution, or it would lock the mutex twice.
  if (FResolutionX == 0 || FResolutionY == 0) ReadScreenResolution(FResolutionX, FResolutionY);
  ResolutionX = FResolutionX;
  ResolutionY = FResolutionY;
}

void TSystemPlatformLinux::ReadScreenResolution(int& ResolutionX, int& ResolutionY) {
  ResolutionX = kDefaultResolution;
  ResolutionY = kDefaultResolution;
}

void TSystemPlatformLinux::GetScreenWorkArea(int& Height, int& Width) {
  // Asks the virtual getters rather than the constants, so a derived class that overrides only
  // those gets a matching work area. Note the parameter order: height first.
  Height = GetScreenHeight();
  Width = GetScreenWidth();
}

void TSystemPlatformLinux::GetPrinterResolution(int& ResolutionX, int& ResolutionY) {
  // Throws at every call and leaves both parameters untouched; callers must be ready for the
  // exception.
  throw Exception("Es ist kein Drucker installiert");
}

// --- Folders -----------------------------------------------------------------------------------

std::string TSystemPlatformLinux::GetSystemAppSettingsPath() {
  try {
    // Looks the folder up at each call instead of using the cache of GetAppDataDir, and turns an
    // exception into an empty path.
    return FindAppDataFolder();
  } catch (...) {
    return {};
  }
}

std::string TSystemPlatformLinux::GetDocumentsPath() {
  const std::string documents = GetSpecialFolder(TSpecialFolder::Documents);
  return documents.empty() ? GetProgramPath() + "Output" : documents;
}

bool TSystemPlatformLinux::FolderDialog(const std::string& ATitle, std::string& ADir) {
  return false;
}

// --- Desktop hand-offs -------------------------------------------------------------------------

TOpenURIError TSystemPlatformLinux::OpenURI(const std::string& AURI, TOpenerFailedEvent onLateFailure) {
  if (AURI.empty()) return TOpenURIError::oeNotFound;
  // The target is handed to an opener program as an argument, where a leading '-' would be read as
  // an option.
  if (AURI[0] == '-') return TOpenURIError::oeAccessDenied;
  if (!HasUriScheme(AURI) && ::access(AURI.c_str(), F_OK) != 0) return TOpenURIError::oeNotFound;
  // The opener's exit status is its only word on failure (no program for the kind, no browser), and it
  // says so soon; an opener that runs on has handed the target to a program in its own foreground.
  struct TVerdict {
    std::mutex Mutex;
    std::condition_variable Ended;
    std::optional<int> ExitCode;
    bool Answered = false;  // OpenURI has returned success
    TOpenerFailedEvent OnLateFailure;
  };
  // Shared with the callback, which may run long after OpenURI has returned and its locals are
  // gone. OnLateFailure is stored before the start, so the callback finds it however early it
  // runs.
  auto verdict = std::make_shared<TVerdict>();
  verdict->OnLateFailure = std::move(onLateFailure);
  const TProcessResult result = OpenWithDesktop(AURI, {}, [verdict](int exitCode) {
    bool late = false;
    {
      std::lock_guard lock(verdict->Mutex);
      verdict->ExitCode = exitCode;
      late = verdict->Answered;
    }
    verdict->Ended.notify_all();
    // An opener ended by a signal was stopped, it did not fail to open.
    const TOpenURIError error = exitCode < 0 ? TOpenURIError::oeSuccess : OpenURIErrorFromExit(exitCode);
    // Called after the mutex is released, so the handler runs without holding up anyone who needs
    // the verdict.
    if (late && error != TOpenURIError::oeSuccess && verdict->OnLateFailure) verdict->OnLateFailure(error);
  });
  if (!result.Started()) return OpenURIErrorFromSpawn(result.spawnError);
  const auto deadline = std::chrono::steady_clock::now() + openerWait_;
  std::unique_lock lock(verdict->Mutex);
  while (!verdict->ExitCode && std::chrono::steady_clock::now() < deadline) {
    // WhileWaitingForOpener may take its time, so it runs unlocked and the callback can store the
    // exit code meanwhile. The loop condition is checked again under the lock; with the wait of
    // 3000 ms and steps of 10 ms there are at most about 300 rounds.
    lock.unlock();
    WhileWaitingForOpener();
    lock.lock();
    verdict->Ended.wait_for(lock, std::chrono::milliseconds(10),
                            [&] { return verdict->ExitCode.has_value(); });
  }
  if (verdict->ExitCode) return OpenURIErrorFromExit(*verdict->ExitCode);
  // Set under the mutex the callback takes to store its code, so an exit is seen on one side only:
  // either ExitCode was there and is returned above, or the callback finds Answered true and
  // reports a failure itself.
  verdict->Answered = true;
  return TOpenURIError::oeSuccess;
}

TOpenURIError TSystemPlatformLinux::ShowDirectoryForFile(const std::string& AFilename,
                                                         TOpenerFailedEvent onLateFailure) {
  // "/a/b.txt" opens "/a/"; a bare file name has no folder part and counts as not found.
  const std::string folder = ExtractFilePath(AFilename);
  return folder.empty() ? TOpenURIError::oeNotFound : OpenURI(folder, std::move(onLateFailure));
}

std::string TSystemPlatformLinux::GetComputerUserName() {
  std::string name;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // The account of the effective user id comes first; the environment, which a user can set
  // freely, is asked only when that gives no name. found->pw_name points into buffer, so it is
  // copied into name here.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    name = found->pw_name;
  if (name.empty()) {
    for (const char* variable : {"USER", "LOGNAME"}) {
      const char* value = std::getenv(variable);
      if (value && *value) {
        name = value;
        break;
      }
    }
  }
  // A name above 1024 bytes is dropped altogether, not cut.
  return name.size() > kMaxUserName ? std::string() : name;
}

void TSystemPlatformLinux::GetSystemFont(std::string& AFontname, int& AFontSize, uint32_t& AFontStyle) {
  AFontname = "Segoe UI";
  AFontSize = 13;
  AFontStyle = 0;
}

bool TSystemPlatformLinux::HideApplication() {
  return false;
}

bool TSystemPlatformLinux::UnhideApplication() {
  return false;
}

void TSystemPlatformLinux::HideOtherApplications() {}

void TSystemPlatformLinux::UnhideAllApplications() {}

std::string TSystemPlatformLinux::GetTempFileName() {
  std::lock_guard guard(tempFilesMutex_);
  // The temp folder as it is now, as the system's service reads it at every call.
  std::unique_ptr<TTempFileManager>& files = tempFiles_[TTempFileManager::SystemTempPath()];
  // The map holds one manager for each temp folder seen so far. When the temp path changes, a new
  // manager is added and the earlier ones go on looking after their files.
  if (!files) files = std::make_unique<TTempFileManager>(TTempFolder::System, "tmp");
  // The caller owns the file and deletes it when done; those already deleted leave the list here.
  files->ForgetVanishedFiles();
  const std::filesystem::path file = files->CreateTempFile();  // O_EXCL, mode 0600
  if (file.empty()) RaiseAssertion("Assertion fehlgeschlagen");
  return file.string();
}

// --- Sounds, MIME types, mail, versions --------------------------------------------------------

bool TSystemPlatformLinux::PlaySoundMem(const void* AMemory, size_t ASize, uint32_t AFlags) {
  if (!AMemory || ASize == 0) return false;
  std::shared_ptr<TTempFileManager> sound = WritePrivateTempFile(AMemory, ASize, ".wav");
  if (!sound) return false;
  // Read out before the call that moves sound away. The manager was made for this one file, so
  // front() is the file just written.
  const std::string file = sound->Files().front().string();
  return TSoundPlayer::Instance().Play(file, AFlags, std::move(sound));
}

bool TSystemPlatformLinux::PlaySoundFile(const std::string& AFileName) {
  if (AFileName.empty() || AFileName[0] == '-') return false;
  // The null manager marks a file that belongs to the caller: it is played but not deleted.
  return TSoundPlayer::Instance().Play(AFileName, SND_ASYNC | SND_FILENAME, nullptr);
}

bool TSystemPlatformLinux::GetFileExtForMimeType(const std::string& AMimeType, std::string& FileExt) {
  try {
    // A registered extension wins over the MIME database. FileExt is written only on success, so
    // after false the caller still has its old value.
    const auto registered = TRegistry().ReadString(TRegistryRoot::ClassesRoot,
                                                   "MIME\\Database\\Content Type\\" + AMimeType, "Extension");
    if (registered && !registered->empty()) {
      FileExt = *registered;
      return true;
    }
    std::string ext = ExtensionForMimeType(AMimeType);
    if (Trim(ext).empty()) return false;
    FileExt = std::move(ext);
    return true;
  } catch (...) {
    return false;
  }
}

bool TSystemPlatformLinux::SendEMail(const std::string& AFrom, const std::string& ATo,
                                     const std::string& ASubject, const std::string& ABody,
                                     const std::vector<std::string>* AAttachments, std::string* AErrorText) {
  TMyStringList values;
  values.AddPair("from", AFrom);
  values.AddPair("to", ATo);
  values.AddPair("subject", ASubject);
  values.AddPair("body", ABody);
  if (AAttachments)
    for (size_t i = 0; i < AAttachments->size(); ++i)
      values.AddPair("attachment" + IntToStr(int64_t(i)), (*AAttachments)[i]);
  return SendMapiMail(values, AErrorText);
}

std::string TSystemPlatformLinux::GetBuildInfo(const std::string& AFileName) {
  TFileVersionInfo info;
  return GetFileVersionInfo(AFileName, info) ? FormatBuildInfo(info) : std::string();
}

std::string TSystemPlatformLinux::GetAssociatedAppFriendlyName(const std::string& AFileName) {
  if (AFileName.empty() || AFileName[0] == '-') return {};
  std::string mimeType;
  if (::access(AFileName.c_str(), F_OK) == 0)
    mimeType = HelperOutput({"xdg-mime", "query", "filetype", AFileName});
  // Reached for a file that does not exist or whose type xdg-mime could not tell; the extension
  // alone then decides.
  if (mimeType.empty()) mimeType = MimeTypeForExtension(ExtractFileExt(AFileName));
  if (mimeType.empty() || mimeType[0] == '-') return {};
  const std::string desktopId = HelperOutput({"xdg-mime", "query", "default", mimeType});
  // Only the first line of the answer is taken as the id; without a line break find gives npos and
  // substr keeps the whole text.
  return DesktopEntryName(desktopId.substr(0, desktopId.find('\n')));
}

// --- Cursor and keys ---------------------------------------------------------------------------

bool TSystemPlatformLinux::GetCursorPos(int& X, int& Y) {
  X = 0;
  Y = 0;
  return true;
}

void TSystemPlatformLinux::SetScreenCursor(int ACursor) {}

uint32_t TSystemPlatformLinux::GetDoubleClickInterval() {
  return kDefaultDoubleClickMs;
}

void TSystemPlatformLinux::ResetKeyboardBuffer() {}

bool TSystemPlatformLinux::IsShiftKeyPressed() {
  return false;
}

bool TSystemPlatformLinux::IsEscapeKeyPressed() {
  return false;
}

bool TSystemPlatformLinux::IsControlKeyPressed() {
  return false;
}

bool TSystemPlatformLinux::IsAltKeyPressed() {
  return false;
}
