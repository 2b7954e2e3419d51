// The operating-system services object of a Linux desktop: the user's language from the environment,
// XDG folders, the desktop's opener, mail helper and sound player, the shared MIME database.
//
// Without a display it answers the screen questions as a common desktop would (1920 × 1080 pixels at
// 96 dots per inch, no work-area bars), has no folder dialog, no printer, no pressed keys and the
// cursor at (0, 0); the desktop shell derives from it and answers these itself.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "Common/TempFileManager.h"
#include "Platform/SystemPlatform.h"

class TSystemPlatformLinux : public TSystemPlatform {
 public:
  TSystemPlatformLinux();

  std::string GetPrimaryLang(uint32_t LocaleId) override;
  int GetIdOfPrimaryLang(const std::string& PrimaryLang) override;
  int GetSystemLocaleID() override;
  int GetSystemLangID() override;
  std::string GetSystemLangCode() override;
  std::string GetSystemLangCodeShort() override;
  std::string GetUserPreferedLangCode() override;
  std::string GetUserPreferedLangCodeShort() override;
  int GetUserUILanguage() override;
  TMeasurementUnit GetSystemMeasurementUnit() override;

  int GetScreenHeight() override;
  int GetScreenWidth() override;
  void GetScreenResolution(int& ResolutionX, int& ResolutionY) override;
  void GetScreenWorkArea(int& Height, int& Width) override;
  void GetPrinterResolution(int& ResolutionX, int& ResolutionY) override;

  std::string GetSystemAppSettingsPath() override;
  std::string GetDocumentsPath() override;
  bool FolderDialog(const std::string& ATitle, std::string& ADir) override;

  TOpenURIError OpenURI(const std::string& AURI, TOpenerFailedEvent onLateFailure = {}) override;
  // How long OpenURI waits for the opener's verdict; 3000 ms.
  void SetOpenerWait(std::chrono::milliseconds wait) { openerWait_ = wait; }
  TOpenURIError ShowDirectoryForFile(const std::string& AFilename,
                                     TOpenerFailedEvent onLateFailure = {}) override;
  std::string GetComputerUserName() override;
  void GetSystemFont(std::string& AFontname, int& AFontSize, uint32_t& AFontStyle) override;
  bool HideApplication() override;
  bool UnhideApplication() override;
  void HideOtherApplications() override;
  void UnhideAllApplications() override;
  std::string GetTempFileName() override;

  bool PlaySoundMem(const void* AMemory, size_t ASize, uint32_t AFlags) override;
  bool PlaySoundFile(const std::string& AFileName) override;

  bool GetFileExtForMimeType(const std::string& AMimeType, std::string& FileExt) override;
  bool SendEMail(const std::string& AFrom, const std::string& ATo, const std::string& ASubject,
                 const std::string& ABody, const std::vector<std::string>* AAttachments,
                 std::string* AErrorText = nullptr) override;
  std::string GetBuildInfo(const std::string& AFileName) override;
  std::string GetAssociatedAppFriendlyName(const std::string& AFileName) override;

  bool GetCursorPos(int& X, int& Y) override;
  void SetScreenCursor(int ACursor) override;
  uint32_t GetDoubleClickInterval() override;
  void ResetKeyboardBuffer() override;
  bool IsShiftKeyPressed() override;
  bool IsEscapeKeyPressed() override;
  bool IsControlKeyPressed() override;
  bool IsAltKeyPressed() override;

 protected:
  // Reads the screen's pixels per inch; GetScreenResolution keeps the answer once both are above 0.
  virtual void ReadScreenResolution(int& ResolutionX, int& ResolutionY);
  // Called every few milliseconds while OpenURI waits for the opener (a window keeps drawing itself).
  virtual void WhileWaitingForOpener() {}

 private:
  std::chrono::milliseconds openerWait_{3000};
  std::mutex resolutionMutex_;
  int FResolutionX = 0;
  int FResolutionY = 0;
  // The files GetTempFileName made, by temp folder: on the signal list while they exist, deleted with
  // this object (at the end of the program) unless their users deleted them first.
  std::mutex tempFilesMutex_;
  std::map<std::string, std::unique_ptr<TTempFileManager>> tempFiles_;
};
