// The joining program's settings: one process-wide object, read from and written to "Tallowin.xml"
// in Korvalen/Sandrel under the user's application-data folder.
//
// Passwords never reach the XML file: the known passwords and the output passwords are kept in the
// desktop's secret store when one answers, and are not kept at all otherwise. The file is written to a
// temporary file and renamed over the old one, under an advisory lock on "Tallowin.xml.lock" beside
// it that a second instance respects.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/XMLStorage/PersistentLists.h"
#include "apps/joiner/Settings/SecretStore.h"
#include "apps/joiner/Settings/TallowinTypes.h"

class TPdfOutputOptions : public TPersistent {
 public:
  TPdfOutputOptions() { Initialize(); }
  void Initialize();
  const TPropList& Properties() const override;

  std::string Title, Author, Subject, Keywords;
  std::string OwnerPassword, Userpassword;
  TPdfUserAccessPrivileges Permissions;
  TPdfCryptAlgorithm CryptAlgorithm = cmRC4;
  TEncryptionMethod EncryptionMethod = emRC4_128;
  bool SaveAsPDFA = false;
  TPdfVersionLevel SaveLevel = TPdfVersionLevel::vlPreserve;
  bool Linearize = false;
  // Stored: the settings last saved had a password here (the password itself goes to the secret store).
  bool PasswordsSet = false;
  // Not stored: the last Load found PasswordsSet but got no password back, so files are written
  // without the password the user set until it is set again.
  bool PasswordsLost = false;

 protected:
  void DoAssign(const TPersistent& source) override;
};

class TMergeOptions : public TPersistent {
 public:
  TMergeOptions() { Initialize(); }
  void Initialize();
  const TPropList& Properties() const override;

  TMergeEngine Engine = TMergeEngine::meNative;
  TMergeErrorMode ErrorMode = TMergeErrorMode::emIgnore;
  TMergeAction Action = TMergeAction::maOpenFile;
  TPdfOutputOptions OutputOptions;
  bool ImageOCR = false;
  int32_t OcrLanguage = 0;
  // Where missing OCR languages are fetched from; empty: never fetched.
  std::string LanguageServer;

 protected:
  void DoAssign(const TPersistent& source) override;
};

class TSplitOptions : public TPersistent {
 public:
  TSplitOptions() { Initialize(); }
  void Initialize();
  const TPropList& Properties() const override;

  TSplitMode Mode = TSplitMode::smBurst;
  TMergeErrorMode ErrorMode = TMergeErrorMode::emIgnore;
  TSplitAction Action = TSplitAction::saOpenFolder;
  bool SaveInSameFolder = true;
  std::string OutputDir;
  TPdfOutputOptions OutputOptions;
  int32_t AtPage = 1;
  int32_t AfterNPages = 1;

 protected:
  void DoAssign(const TPersistent& source) override;
};

class TTallowinConfiguration : public TPersistent {
 public:
  TTallowinConfiguration();
  // Resets every value, the nested options included, to its default.
  void Initialize();
  // Language := the user's interface language.
  void SetDefaultLanguage();
  const TPropList& Properties() const override;

  // Reads the file; a missing, locked, short (100 bytes or fewer) or unreadable file gives the
  // defaults. A value the file names wrongly (an enumeration value that does not exist) keeps its
  // default; every other value is read. Never raises.
  void Load();
  // Writes the file. Raises the directory message when the folder cannot be made; a file locked by
  // another instance for longer than the lock timeout is not written, silently. A file the last Load
  // found but could not read whole is first copied beside itself ("Tallowin.xml.bak", else
  // "Tallowin.xml.bak.1" and so on): when no copy can be made, it is not overwritten.
  void Save();

  int32_t Language = 0;
  TMergeSplitMode Mode = TMergeSplitMode::msmMerge;
  bool SavePasswords = true;
  TStringList Passwords;
  TMergeOptions MergeOptions;
  TSplitOptions SplitOptions;

  // The settings file: the default location unless one was set.
  std::filesystem::path FileName() const;
  void SetFileName(std::filesystem::path fileName) { fileName_ = std::move(fileName); }
  // The store of the passwords; the desktop's secret store unless one was set, none with nullptr.
  void SetSecretStore(std::shared_ptr<ISecretStore> store);
  // A secret store answers, so that passwords outlive the program (asked once, then as the last Load
  // or Save found it).
  bool KeepsPasswords();
  // How long Load and Save wait for another instance's lock; 4000 ms.
  void SetLockTimeout(std::chrono::milliseconds timeout) { lockTimeout_ = timeout; }

 protected:
  void DoAssign(const TPersistent& source) override;

 private:
  // False when the file was not read (locked, short); whole is false when values were passed over.
  bool ReadFile(const std::filesystem::path& path, bool& whole);
  // Copies the file beside itself under a name not yet taken; false when that fails.
  static bool KeepCopy(const std::filesystem::path& path);
  void LoadSecrets();
  void SaveSecrets();
  ISecretStore* Secrets();

  std::filesystem::path fileName_;
  std::shared_ptr<ISecretStore> secrets_;
  bool secretsSet_ = false;
  std::chrono::milliseconds lockTimeout_{4000};
  std::optional<bool> keepsPasswords_;
  // The file of the last Load could not be read whole: a copy is kept before it is overwritten.
  bool keepCopyBeforeSave_ = false;
};

// Passwords set in the output options while no secret store answers.
inline constexpr const char* kPasswordsNotKept =
    "Kein Schlüsselbund des Desktops ist erreichbar: die Kennwörter gelten nur bis zum Programmende. Nach "
    "einem Neustart werden Dateien ohne Kennwort geschrieben, bis die Kennwörter neu gesetzt sind.";
// At the next start, naming the tab ("PDF zusammenführen", "PDF auftrennen").
inline constexpr const char* kPasswordsLost =
    "Die Kennwörter der Ausgabeoptionen von \"%s\" sind nicht mehr da: kein Schlüsselbund hat sie "
    "aufbewahrt. Dateien werden ohne Kennwort geschrieben, bis die Kennwörter neu gesetzt sind.";
// One line of kPasswordsLost for each options whose passwords were lost (German, filled in).
std::vector<std::string> LostPasswordsTexts(const TTallowinConfiguration& config, bool mergeOnly);

// The process-wide settings, made on first use.
TTallowinConfiguration& TallowinConfig();

// "Korvalen/Sandrel/Tallowin.xml" under the application-data folder.
std::filesystem::path DefaultSettingsFileName();

// Every UTF-16 code unit complemented (x xor 0xFFFF); applying it twice gives the text back. Older
// settings files hold the known passwords in this form.
std::u16string ScramblePassword(std::u16string_view text);

// The passwords of the settings as one text for the secret store, and back. Unknown lines are ignored.
std::string EncodeSettingsSecrets(const TTallowinConfiguration& config);
void DecodeSettingsSecrets(std::string_view secret, TTallowinConfiguration& config);
