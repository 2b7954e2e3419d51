#include "apps/monitor/Autostart.h"

#include <filesystem>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Platform/XdgFolders.h"

namespace fs = std::filesystem;

namespace {

// A value of a desktop entry: backslash and control characters escaped.
std::string EntryValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// The program as one quoted argument of an Exec key, "%" doubled for the field codes.
std::string ExecArgument(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

void WriteEntry(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  WriteFileAtomically(file, [&](TStream& target) {
    target.WriteString(text);
    return true;
  });
}

}  // namespace

std::string AutostartEntry(const std::string& title, const std::string& programPath) {
  if (title.find_first_of("\r\n") != std::string::npos ||
      programPath.find_first_of("\r\n") != std::string::npos)
    throw Exception("line break in the autostart entry: " + programPath);
  return "[Desktop Entry]\nType=Application\nName=" + EntryValue(title) +
         "\nExec=" + EntryValue(ExecArgument(programPath)) + "\nTerminal=false\nNoDisplay=true\n";
}

std::string RegisterAutostart(const std::string& title, const std::string& programPath) {
  const std::string text = AutostartEntry(title, programPath);
  const std::vector<std::string> systemDirs = SystemConfigDirs();
  std::error_code ec;
  if (!systemDirs.empty()) {
    const fs::path machine = fs::path(systemDirs.front()) / "autostart" / kAutostartFileName;
    if (fs::exists(machine, ec)) return {};
    try {
      WriteEntry(machine, text);
      return machine.string();
    } catch (const std::exception&) {
      // no write access for all users: the user's own entry below
    }
  }
  const fs::path user = fs::path(UserConfigDir()) / "autostart" / kAutostartFileName;
  WriteEntry(user, text);
  return user.string();
}
