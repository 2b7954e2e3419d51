// The settings registry: a small key-value store of our own with the key paths the programs use on
// other systems ("SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\..." and so on).
//
// Keys are backslash-separated paths below one of three roots and are compared without regard to
// ASCII letter case; each key holds named text values, the empty name being the key's default value.
// The store is one text file, "registry.ini" in the folder "Korvalen" of the user's config folder,
// read on every query so that two programs see each other's changes. A change locks the store
// (flock on a lock file beside it), reads it, and writes the whole store to a temporary file in the
// same folder that is then renamed over the old one, so a crash never leaves half a file.
//
// File format, one entry a line:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\...]     a key
//   @=text                                its default value
//   "name"=text                           a named value
// Names escape '"' and '\' with a backslash; values escape '\', line feed and carriage return as
// "\\", "\n" and "\r". Lines the reader does not understand are skipped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TRegistryRoot { ClassesRoot, CurrentUser, LocalMachine };

class TRegistry {
 public:
  // The user's store.
  TRegistry();
  // A store in the given file (its folder is created when a value is written).
  explicit TRegistry(std::filesystem::path file);

  // The key exists, also when only keys below it were written.
  bool KeyExists(TRegistryRoot root, std::string_view key) const;
  // The value, nothing when the key or the value is missing.
  std::optional<std::string> ReadString(TRegistryRoot root, std::string_view key,
                                        std::string_view name) const;
  // Writes the value, creating the key; false when the store cannot be written or the key path or
  // name holds a line break.
  bool WriteString(TRegistryRoot root, std::string_view key, std::string_view name, std::string_view value);
  bool CreateKey(TRegistryRoot root, std::string_view key);
  // Deletes the key with every key below it; false when there was none or the store cannot be written.
  bool DeleteKey(TRegistryRoot root, std::string_view key);
  bool DeleteValue(TRegistryRoot root, std::string_view key, std::string_view name);

  const std::filesystem::path& FileName() const { return file_; }
  // "<user config folder>/Korvalen/registry.ini".
  static std::filesystem::path DefaultFile();

 private:
  std::filesystem::path file_;
};
