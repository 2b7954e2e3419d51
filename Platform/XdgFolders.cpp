/*
 * Resolves the per-user and system folders from environment variables, with fixed fallbacks. The
 * config, data and state folders share one path: an absolute variable wins, otherwise a suffix is
 * put on the home folder, which itself comes from HOME or the account database. Named user folders
 * are looked up in a text file inside the config folder. An empty string means that no folder
 * could be determined, so callers must test for it before appending a name.
 */
#include "Platform/XdgFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value && value[0] == '/') ? std::string(value) : std::string();
}

// Stops at one character, so the root "/" survives.
std::string StripTrailingDelimiters(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// Relative and empty entries are dropped; if none remain, the defaults apply as if the variable
// were unset. "rel:/opt/x/:" gives just "/opt/x".
std::vector<std::string> DirList(const char* name, std::vector<std::string> defaults) {
  const char* value = std::getenv(name);
  if (!value || !*value) return defaults;
  std::vector<std::string> dirs;
  std::string_view list = value;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view dir = list.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') dirs.push_back(StripTrailingDelimiters(std::string(dir)));
    // After the last entry end is list.size(), so start passes it and the loop ends.
    start = end + 1;
  }
  return dirs.empty() ? defaults : dirs;
}

// relative must begin with "/". An unknown home gives an empty result, not a folder below the
// root.
std::string UnderHome(const char* relative) {
  const std::string home = HomeDir();
  return home.empty() ? std::string() : StripTrailingDelimiters(home) + relative;
}

// $variable when it names an absolute folder, else the folder below the home.
std::string XdgHome(const char* variable, const char* underHome) {
  if (std::string dir = AbsoluteEnv(variable); !dir.empty()) return StripTrailingDelimiters(dir);
  return UnderHome(underHome);
}

}  // namespace

std::string HomeDir() {
  if (std::string home = AbsoluteEnv("HOME"); !home.empty()) return StripTrailingDelimiters(home);
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A missing account also returns 0, with found left null. pw_dir points into buffer, so it is
  // copied into the result before buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return StripTrailingDelimiters(found->pw_dir);
  return {};
}

std::string UserConfigDir() {
  return XdgHome("XDG_CONFIG_HOME", "/.config");
}

std::string UserDataDir() {
  return XdgHome("XDG_DATA_HOME", "/.local/share");
}

std::string UserStateDir() {
  return XdgHome("XDG_STATE_HOME", "/.local/state");
}

std::vector<std::string> SystemConfigDirs() {
  return DirList("XDG_CONFIG_DIRS", {"/etc/xdg"});
}

std::vector<std::string> SystemDataDirs() {
  return DirList("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
}

std::string UserDir(std::string_view kind) {
  const std::string config = UserConfigDir();
  if (config.empty()) return {};
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string key = "XDG_" + std::string(kind) + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    // Must match from the first column, so lines commented out with "#" are skipped; the first
    // match decides.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) {
      const std::string home = HomeDir();
      if (home.empty()) return {};
      // With home "/home/ann", "$HOME/Docs" becomes "/home/ann/Docs".
      value = home + value.substr(5);
    }
    // Only absolute folders count; a value equal to the home folder itself means "not set".
    if (value.empty() || value[0] != '/') return {};
    // HomeDir() is stripped too, so "$HOME/" compares equal to it.
    value = StripTrailingDelimiters(value);
    return value == HomeDir() ? std::string() : value;
  }
  return {};
}

std::string IncludeTrailingPathDelimiter(std::string path) {
  if (path.empty()) return path;
  // Surplus delimiters go first: "/a//" becomes "/a/", and "//" becomes "/".
  while (path.size() > 1 && path.back() == '/' && path[path.size() - 2] == '/')
    path.pop_back();
  if (path.back() != '/') path += '/';
  return path;
}
