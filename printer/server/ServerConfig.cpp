/*
 * Turns the settings text into a TServerConfig and works out which programs do the office work and
 * the document reading. Loading reads the file and hands its bytes to the parser, which starts
 * from the defaults and lets each recognised line overwrite one field, so a later line wins over
 * an earlier one. Numbers it cannot use and empty program names leave the field as it was. The
 * program lookups work on the finished configuration and fall back only when their field is empty.
 */
#include "printer/server/ServerConfig.h"

#include <algorithm>
#include <charconv>

#include <unistd.h>

#include "Common/TextFormat.h"
#include "Platform/XdgFolders.h"
#include "printer/PrinterSettingsFile.h"
#include "printer/Protocol.h"

bool TServerConfig::Serves(int version) const {
  return std::find(Versions.begin(), Versions.end(), version) != Versions.end();
}

// Versions keeps the order of the file's list, so the newest is the highest position, not the last
// entry.
int TServerConfig::Newest() const {
  return Versions.empty() ? -1 : *std::max_element(Versions.begin(), Versions.end());
}

// Takes the value only when the whole text is a number that fits an int: "30s", an empty text or
// an overflow gives the fallback, as does a negative number, or 0 unless zeroAllowed. The parser
// passes the field's current value as fallback, so a bad line keeps what was set before.
static int ParseNumber(const std::string& text, int fallback, bool zeroAllowed = false) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && (value > 0 || (zeroAllowed && value == 0))
             ? value
             : fallback;
}

TServerConfig LoadServerConfig(const std::filesystem::path& file, std::string* problem) {
  const TSettingsFileText text = ReadSettingsFile(file);
  if (problem) *problem = text.Problem;
  return ParseServerConfig(text.Bytes);
}

TServerConfig ParseServerConfig(std::string_view text) {
  TServerConfig config;
  config.Versions = {static_cast<int>(vendrel::kServerVersions.size()) - 1};
  ForEachSettingsLine(text, [&](std::string_view line) {
    line = line.substr(0, line.find('#'));
    const auto eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = TrimBlanks(line.substr(0, eq));
    const std::string value = TrimBlanks(line.substr(eq + 1));
    if (key == "versions") {
      // Clearing first makes the line replace the default and any earlier list instead of adding
      // to them.
      config.Versions.clear();
      size_t start = 0;
      while (start <= value.size()) {
        // After the last comma the piece runs to the end of the value; start then passes
        // value.size() and the loop ends.
        const size_t comma = std::min(value.find(',', start), value.size());
        const int version = vendrel::FindServerVersion(TrimBlanks(value.substr(start, comma - start)));
        // Each version once: a line that names one a million times serves it once.
        if (version >= 0 && !config.Serves(version)) config.Versions.push_back(version);
        start = comma + 1;
      }
    } else if (key == "soffice" && !value.empty()) {
      config.Soffice = value;
    } else if (key == "office_helper" && !value.empty()) {
      config.OfficeHelper = value;
    } else if (key == "office_start_timeout_ms") {
      config.OfficeStartTimeoutMs = ParseNumber(value, config.OfficeStartTimeoutMs);
    } else if (key == "office_instances") {
      config.OfficeInstances = ParseNumber(value, config.OfficeInstances);
    } else if (key == "office_idle_ms") {
      config.OfficeIdleMs = ParseNumber(value, config.OfficeIdleMs, true);
    } else if (key == "mutool" && !value.empty()) {
      config.Mutool = value;
    } else if (key == "conversion_timeout_ms") {
      config.ConversionTimeoutMs = ParseNumber(value, config.ConversionTimeoutMs);
    } else if (key == "reader_memory_mb") {
      config.ReaderMemoryMb = ParseNumber(value, config.ReaderMemoryMb);
    } else if (key == "reader_cpu_seconds") {
      config.ReaderCpuSeconds = ParseNumber(value, config.ReaderCpuSeconds, true);
    } else if (key == "office_memory_mb") {
      config.OfficeMemoryMb = ParseNumber(value, config.OfficeMemoryMb, true);
    } else if (key == "document_reader" && !value.empty()) {
      config.DocumentReader = value;
    } else if (key == "event_timeout_ms") {
      config.EventTimeoutMs = ParseNumber(value, config.EventTimeoutMs);
    }
  });
  return config;
}

std::string OfficeHelperProgram(const TServerConfig& config) {
  if (!config.OfficeHelper.empty()) return config.OfficeHelper;
  std::error_code ec;
  const auto beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "vendrel-office";
  // When the link cannot be read, the path is only the relative name, which access would look up
  // in the working directory; hence the test of ec first.
  if (!ec && ::access(beside.c_str(), X_OK) == 0) return beside.string();
  return "vendrel-office";
}

std::string DocumentReaderProgram(const TServerConfig& config) {
  if (!config.DocumentReader.empty()) return config.DocumentReader;
  // The very file the server runs, also once it was removed or replaced (an uninstall or an upgrade
  // while the server finishes its jobs).
  return "/proc/self/exe";
}

std::filesystem::path DefaultServerConfigFile() {
  return PrinterConfigFile();
}
