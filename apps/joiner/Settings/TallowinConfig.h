// The joining program's settings: one process-wide object, read from and written to "Tallowin.xml"
// in Korvalen/Sandrel under the user's application-data folder.
//
// Passwords never reach the XML file: the known passwords and the output passwords are kept in the
// desktop's secret store when one answers, and are not kept at all otherwise. The file is written to a
// temporary file and renamed over the old one, under an advisory lock on "Tallowin.xml.lock" beside
// it that a second instance respects. A save writes what this process changed since it read the file
// over the file as it is then, so that two programs on one home folder keep each other's changes.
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
  // Not stored: the last Load found PasswordsSet but got no password back; nothing is written with
  // these options until the passwords are set again. The cause, filled in (German).
  bool PasswordsLost = false;
  std::string PasswordsLostCause;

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
  // defaults, and so does anything at its name that is no regular file (a FIFO is never opened so that
  // it could block). A value the file names wrongly (an enumeration value that does not exist, a word
  // where a number or Boolean belongs) or an element it does not know keeps its default; every other
  // value is read. What was not read is in LoadNotes. Never raises.
  void Load();
  // German texts, filled in: each value, element or file the last Load passed over, and why.
  const std::vector<std::string>& LoadNotes() const { return loadNotes_; }
  // The last Load found the file locked by another program for longer than the lock timeout.
  bool LoadLocked() const { return loadLocked_; }
  // Writes what changed since the last Load or Save (every property whose value differs from what that
  // one left; the lines a list of strings gained or lost) over the file as it is now, read under the
  // lock (the defaults where it is missing or was not read). A file that could not be read whole is
  // first copied beside itself ("Tallowin.xml.bak", else "Tallowin.xml.bak.1" and so on): when no copy
  // can be made, it is not overwritten. Raises the directory message when the folder cannot be made;
  // raises kSettingsNotSaved with the cause when the file is locked for longer than the lock timeout,
  // cannot be written, or is no regular file (which is never replaced).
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
  // That wait in whole seconds, rounded up, as the messages name it.
  int64_t LockSeconds() const { return (lockTimeout_.count() + 999) / 1000; }

 protected:
  void DoAssign(const TPersistent& source) override;

 private:
  // The passwords the store keeps for the file into target, and the secret text as kept; nothing when
  // no store answered. Passwords the file says were set and the store did not give are lost, with the
  // cause.
  std::optional<std::string> LoadSecrets(TTallowinConfiguration& target);
  ISecretStore* Secrets();

  std::filesystem::path fileName_;
  std::shared_ptr<ISecretStore> secrets_;
  bool secretsSet_ = false;
  std::chrono::milliseconds lockTimeout_{4000};
  std::optional<bool> keepsPasswords_;
  std::vector<std::string> loadNotes_;
  bool loadLocked_ = false;
  // The values the last Load read or the last Save wrote; none before either (the defaults).
  std::shared_ptr<const TTallowinConfiguration> baseline_;
};

// What Load passed over (LoadNotes): a value (its path of property names, the file, why), an element
// it does not know, a file without settings or too short for any, the lock another program held, a
// file that could not be read or is no file (why).
inline constexpr const char* kSettingValueIgnored =
    "Einstellung \"%s\" in \"%s\" nicht gelesen (%s); es gilt ihre Voreinstellung";
inline constexpr const char* kSettingUnknown = "Unbekannte Einstellung \"%s\" in \"%s\" nicht gelesen";
inline constexpr const char* kSettingsMoreIgnored = "%s weitere Einstellungen in \"%s\" nicht gelesen";
inline constexpr const char* kSettingsNone =
    "\"%s\" enthält keine Einstellungen; es gelten die Voreinstellungen";
inline constexpr const char* kSettingsTooShort =
    "\"%s\" ist zu kurz für Einstellungen (%s Bytes); es gelten die Voreinstellungen";
inline constexpr const char* kSettingsLocked =
    "Die Einstellungen \"%s\" sind seit über %s s von einem anderen Programm gesperrt und wurden nicht "
    "gelesen; es gelten die Voreinstellungen";
inline constexpr const char* kSettingsNotRead =
    "Einstellungen nicht gelesen, es gelten die Voreinstellungen: %s";
// Raised by Save, with the cause: the lock held by another program, or why the file cannot be written.
inline constexpr const char* kSettingsNotSaved = "Die Einstellungen wurden nicht gespeichert: %s";
inline constexpr const char* kSettingsFileLocked =
    "\"%s\" ist seit über %s s von einem anderen Programm gesperrt";

// Passwords set in the output options while no secret store answers.
inline constexpr const char* kPasswordsNotKept =
    "Kein Schlüsselbund des Desktops ist erreichbar: die Kennwörter gelten nur bis zum Programmende. Nach "
    "einem Neustart wird mit diesen Ausgabeoptionen nichts geschrieben, bis die Kennwörter neu gesetzt "
    "sind.";
// At the next start, naming the tab ("PDF zusammenführen", "PDF auftrennen") and the cause.
inline constexpr const char* kPasswordsLost =
    "Die Kennwörter der Ausgabeoptionen von \"%s\" sind nicht zu haben: %s. Bis sie in den "
    "Ausgabeoptionen neu gesetzt sind, wird mit ihnen nichts geschrieben.";
// A run with those options refuses to start, with the cause: nothing is written.
inline constexpr const char* kPasswordsUnavailable =
    "Die Kennwörter der Ausgabeoptionen sind nicht zu haben: %s; nichts wird geschrieben, bis sie in den "
    "Ausgabeoptionen neu gesetzt sind";
// The causes: no store answered (why, when known), or the store that answered holds none for the file.
inline constexpr const char* kKeyringUnreachable = "der Schlüsselbund des Desktops ist nicht erreichbar";
inline constexpr const char* kKeyringUnreachableBecause =
    "der Schlüsselbund des Desktops ist nicht erreichbar (%s)";
inline constexpr const char* kKeyringHoldsNone = "der Schlüsselbund des Desktops hat sie nicht aufbewahrt";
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
