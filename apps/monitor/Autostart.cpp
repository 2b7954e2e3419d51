#include "apps/monitor/Autostart.h"

#include <filesystem>
#include <fstream>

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

// The entry's text as it is, empty when there is none (an entry is a few hundred bytes).
std::string ReadEntry(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(4096, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  return text;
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
  if (!systemDirs.empty() && fs::exists(fs::path(systemDirs.front()) / "autostart" / kAutostartFileName, ec))
    return {};
  const std::string config = UserConfigDir();
  if (config.empty()) throw Exception("no configuration folder of the user for the autostart entry");
  const fs::path user = fs::path(config) / "autostart" / kAutostartFileName;
  if (ReadEntry(user) != text) WriteEntry(user, text);
  return user.string();
}
