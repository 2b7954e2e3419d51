// The operating-system services object: languages, screen and printer metrics, folders, the folder
// dialog, hand-offs to the desktop, sounds, MIME extensions, e-mail, version texts and key states.
//
// One object serves the process; GetSystemPlatform makes it on first use (thread-safe) and it lives
// until the program ends. The object made is a TSystemPlatformLinux unless the program registered a
// factory before the first use: the desktop shell does so to answer the questions that need a
// display (screen metrics, folder dialog, cursor and keys), which a batch run without one answers
// with the defaults of TSystemPlatformLinux.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Object.h"

enum class TMeasurementUnit { muUnknown, muMetric, muInch };

enum class TOpenURIError {
  oeSuccess,
  oeUnknown,
  oeNotFound,
  oeAccessDenied,
  oeTooManyOpenFiles,
  oeExecFormatError,
  oeOutOfMemory,
};

// Called on another thread when an opener that OpenURI counted as started ends later with an error.
using TOpenerFailedEvent = std::function<void(TOpenURIError error)>;

// Passes calls made on other threads (an opener's late failure) to an owner that may be gone by then:
// while it lives, its post function queues them on its own thread; it closes the box when it ends.
class TCallbackBox {
 public:
  using TPost = std::function<void(std::function<void()>)>;
  explicit TCallbackBox(TPost post) : post_(std::move(post)) {}
  void Post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (post_) post_(std::move(call));
  }
  void Close() {
    std::lock_guard lock(mutex_);
    post_ = nullptr;
  }

 private:
  std::mutex mutex_;
  TPost post_;
};

// Sound flags of PlaySoundMem.
constexpr uint32_t SND_SYNC = 0x0000;
constexpr uint32_t SND_ASYNC = 0x0001;
constexpr uint32_t SND_NODEFAULT = 0x0002;
constexpr uint32_t SND_MEMORY = 0x0004;
constexpr uint32_t SND_LOOP = 0x0008;
constexpr uint32_t SND_NOSTOP = 0x0010;
constexpr uint32_t SND_FILENAME = 0x20000;

class TSystemPlatform : public TObject {
 public:
  TSystemPlatform() = default;
  TSystemPlatform(const TSystemPlatform&) = delete;
  TSystemPlatform& operator=(const TSystemPlatform&) = delete;

  // Languages. Locale and language ids are the numbers of the built-in locale table (Languages.h).
  // The two-letter code of a locale id ("de" for 0x0407); empty for an unknown id.
  virtual std::string GetPrimaryLang(uint32_t LocaleId) = 0;
  // The language number (low byte of the language id) of a language code ("de" gives 7); 0 for an
  // unknown code.
  virtual int GetIdOfPrimaryLang(const std::string& PrimaryLang) = 0;
  virtual int GetSystemLocaleID() = 0;
  // The low 8 bits of GetSystemLocaleID.
  virtual int GetSystemLangID() = 0;
  // The ISO 639 name of the user's language ("de"); "en" when none is set.
  virtual std::string GetSystemLangCode() = 0;
  virtual std::string GetSystemLangCodeShort() = 0;
  virtual std::string GetUserPreferedLangCode() = 0;
  virtual std::string GetUserPreferedLangCodeShort() = 0;
  // The 16-bit language id of the user's interface language.
  virtual int GetUserUILanguage() = 0;
  virtual TMeasurementUnit GetSystemMeasurementUnit();

  // Screen and printer.
  virtual int GetScreenHeight() = 0;
  virtual int GetScreenWidth() = 0;
  virtual void GetScreenResolution(int& ResolutionX, int& ResolutionY) = 0;
  // Note the order: height first.
  virtual void GetScreenWorkArea(int& Height, int& Width) = 0;
  // Raises an Exception when there is no printer.
  virtual void GetPrinterResolution(int& ResolutionX, int& ResolutionY) = 0;

  // Folders, all with a trailing delimiter.
  virtual std::string GetSystemAppSettingsPath() = 0;
  virtual std::string GetDocumentsPath() = 0;
  // The folder-browse dialog; true and ADir = the chosen folder when the user confirms.
  virtual bool FolderDialog(const std::string& ATitle, std::string& ADir) = 0;

  // Hands a document, folder or address to the desktop's opener. A target beginning with "-" is
  // refused (oeAccessDenied); a local file that does not exist gives oeNotFound. An opener that ends
  // with an error soon after its start (no program for the kind, no browser) gives its failure; one
  // still running then (it keeps the program in its foreground) counts as success, and a failure it
  // ends with later, however late, goes to onLateFailure.
  virtual TOpenURIError OpenURI(const std::string& AURI, TOpenerFailedEvent onLateFailure = {}) = 0;
  // OpenURI for text from a document or another untrusted source: only "http", "https" and
  // "mailto" addresses without control characters are opened; anything else gives oeAccessDenied.
  TOpenURIError OpenUntrustedURI(const std::string& AURI);
  // Opens the folder of the file: OpenURI of the folder, its result and late failure as there.
  virtual TOpenURIError ShowDirectoryForFile(const std::string& AFilename,
                                             TOpenerFailedEvent onLateFailure = {});
  virtual std::string GetComputerUserName() = 0;
  // Not available: fails an assertion.
  virtual std::string GetUserLoginName();
  // AFontStyle is a set of style bits; the system font has none.
  virtual void GetSystemFont(std::string& AFontname, int& AFontSize, uint32_t& AFontStyle) = 0;
  virtual bool HideApplication() = 0;
  virtual bool UnhideApplication() = 0;
  virtual void HideOtherApplications() = 0;
  virtual void UnhideAllApplications() = 0;
  // The folder of the running program.
  virtual std::string GetProgramPath();
  // A new, empty file "tmp…" made exclusively (mode 0600) in the temp folder; fails an assertion when
  // none can be made. The caller deletes it when done; what it leaves goes with this object at the end
  // of the program, or with a signal that ends the program (Common/RemoveOnSignal.h).
  virtual std::string GetTempFileName() = 0;

  // Sounds: played by the desktop's sound player when one is installed ("paplay", else "aplay");
  // false (and nothing else) without one. A new sound stops the one playing unless SND_NOSTOP is
  // given, which makes the call fail while a sound plays. ASize bytes are played, never more.
  virtual bool PlaySoundMem(const void* AMemory, size_t ASize, uint32_t AFlags) = 0;
  virtual bool PlaySoundFile(const std::string& AFileName) = 0;

  // The extension registered for a MIME type, with its dot; false when there is none.
  virtual bool GetFileExtForMimeType(const std::string& AMimeType, std::string& FileExt) = 0;
  // Hands the message to the mail program: True when it took it. The attachments are full paths. On
  // failure *AErrorText (when given) receives the text to show the user.
  virtual bool SendEMail(const std::string& AFrom, const std::string& ATo, const std::string& ASubject,
                         const std::string& ABody, const std::vector<std::string>* AAttachments,
                         std::string* AErrorText = nullptr) = 0;
  // "major.minor.release.build" (+ " Beta" for a pre-release) of a program (empty name: the running
  // one); empty for a file without a version.
  virtual std::string GetBuildInfo(const std::string& AFileName) = 0;
  // The name of the program that opens the file; empty when there is none.
  virtual std::string GetAssociatedAppFriendlyName(const std::string& AFileName) = 0;

  // Cursor and keys.
  virtual bool GetCursorPos(int& X, int& Y) = 0;
  virtual void SetScreenCursor(int ACursor) = 0;
  virtual uint32_t GetDoubleClickInterval() = 0;
  virtual void ResetKeyboardBuffer() = 0;
  virtual bool IsShiftKeyPressed() = 0;
  virtual bool IsEscapeKeyPressed() = 0;
  virtual bool IsControlKeyPressed() = 0;
  virtual bool IsAltKeyPressed() = 0;

  // The screen has fewer pixels than an image of AWidth × AHeight (64-bit products).
  bool IsLargeSize(int AWidth, int AHeight);
};

using TSystemPlatformFactory = std::function<std::unique_ptr<TSystemPlatform>()>;

// The process-wide object, made on first use; callers never free it.
TSystemPlatform& GetSystemPlatform();
// Registers the factory of the process-wide object; false when the object exists already.
bool SetSystemPlatformFactory(TSystemPlatformFactory factory);

// The measurement unit of a locale's measurement setting: "0" metric, "1" inch, anything else unknown;
// blanks around the digit are ignored.
TMeasurementUnit MeasurementUnitFromSetting(std::string_view setting);
// The opener's result for a start that failed with errno.
TOpenURIError OpenURIErrorFromSpawn(int error);
// The opener's result for its exit code: 0 success, 2 (the target does not exist) oeNotFound, any
// other (no program for the kind, the program failed) oeUnknown.
TOpenURIError OpenURIErrorFromExit(int exitCode);
// The text of an opener's failure: the system's message for it, or (German, translated where shown)
// that no program could open the file.
std::string OpenURIErrorText(TOpenURIError error);
