#include "apps/joiner/PrintCommand.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <filesystem>
#include <fstream>

#include "Platform/XdgFolders.h"

namespace {

namespace fs = std::filesystem;

std::string TrimSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of key in the group of a desktop-entry style file; empty when either is missing.
std::string IniValue(const fs::path& file, const std::string& group, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    line = TrimSpaces(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inGroup = line == "[" + group + "]";
      continue;
    }
    const size_t equals = line.find('=');
    if (inGroup && equals != std::string::npos && TrimSpaces(line.substr(0, equals)) == key)
      return TrimSpaces(line.substr(equals + 1));
  }
  return {};
}

std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= value.size()) {
    const size_t end = std::min(value.find(';', start), value.size());
    if (std::string item = TrimSpaces(value.substr(start, end - start)); !item.empty())
      items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

std::vector<fs::path> ApplicationDirs() {
  std::vector<fs::path> dirs;
  if (const std::string user = UserDataDir(); !user.empty()) dirs.push_back(fs::path(user) / "applications");
  for (const std::string& dir : SystemDataDirs())
    dirs.push_back(fs::path(dir) / "applications");
  return dirs;
}

// The desktop entry of an id that is installed and not hidden; empty when there is none.
fs::path DesktopEntry(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos || id.starts_with('.')) return {};
  for (const fs::path& dir : ApplicationDirs()) {
    const fs::path entry = dir / id;
    std::error_code error;
    if (!fs::is_regular_file(entry, error)) continue;
    // The first entry of an id hides those after it, even when it is itself hidden.
    if (IniValue(entry, "Desktop Entry", "Hidden") == "true") return {};
    return IniValue(entry, "Desktop Entry", "Exec").empty() ? fs::path() : entry;
  }
  return {};
}

// The first installed application of the lists for mimeType: defaults, then added associations of
// every mimeapps.list, then the caches.
fs::path ApplicationFor(const std::string& mimeType) {
  std::vector<fs::path> lists;
  if (const std::string user = UserConfigDir(); !user.empty())
    lists.push_back(fs::path(user) / "mimeapps.list");
  for (const std::string& dir : SystemConfigDirs())
    lists.push_back(fs::path(dir) / "mimeapps.list");
  for (const fs::path& dir : ApplicationDirs())
    lists.push_back(dir / "mimeapps.list");
  for (const char* group : {"Default Applications", "Added Associations"})
    for (const fs::path& list : lists)
      for (const std::string& id : SplitList(IniValue(list, group, mimeType)))
        if (fs::path entry = DesktopEntry(id); !entry.empty()) return entry;
  for (const fs::path& dir : ApplicationDirs())
    for (const std::string& id : SplitList(IniValue(dir / "mimeinfo.cache", "MIME Cache", mimeType)))
      if (fs::path entry = DesktopEntry(id); !entry.empty()) return entry;
  return {};
}

// Unquotes one argument of an Exec value: a backslash in quotes takes the next character literally.
bool SplitExec(const std::string& exec, std::vector<std::string>& arguments) {
  std::string current;
  bool inArgument = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else if (c == '"') {
      quoted = inArgument = true;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (quoted) return false;
  if (inArgument) arguments.push_back(std::move(current));
  return true;
}

}  // namespace

std::vector<std::string> ExecArguments(const std::string& exec, const std::string& fileName) {
  std::vector<std::string> split;
  if (!SplitExec(exec, split)) return {};
  std::vector<std::string> arguments;
  bool placed = false;
  for (const std::string& argument : split) {
    std::string expanded;
    bool dropped = false;
    for (size_t i = 0; i < argument.size(); ++i) {
      if (argument[i] != '%' || i + 1 == argument.size()) {
        expanded += argument[i];
        continue;
      }
      const char code = argument[++i];
      if (code == '%') {
        expanded += '%';
      } else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
        expanded += fileName;
        placed = true;
      } else if (argument.size() == 2) {
        dropped = true;  // %i, %c, %k and the old codes stand alone and go with their argument
      }
    }
    if (!dropped) arguments.push_back(std::move(expanded));
  }
  if (arguments.empty()) return {};
  if (!placed) arguments.push_back(fileName);
  return arguments;
}

std::vector<std::string> FindPrintCommand(const std::string& fileName) {
  if (fileName.empty()) return {};
  // A full path, so that no name is taken for an option of the command.
  std::error_code error;
  const std::string path = fs::absolute(fileName, error).string();
  if (error) return {};
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QFileInfo(QString::fromStdString(path)));
  if (!type.isValid()) return {};
  const fs::path entry = ApplicationFor(type.name().toStdString());
  if (entry.empty()) return {};
  for (const std::string& action : SplitList(IniValue(entry, "Desktop Entry", "Actions"))) {
    QString name = QString::fromStdString(action);
    if (name.compare("print", Qt::CaseInsensitive) != 0) continue;
    if (const std::string exec = IniValue(entry, "Desktop Action " + action, "Exec"); !exec.empty())
      return ExecArguments(exec, path);
  }
  return ExecArguments(IniValue(entry, "Desktop Entry", "Exec"), path);
}
