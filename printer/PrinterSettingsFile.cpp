/*
 * Turns the printer's configuration file into a TBriscoPrinterConfiguration and back. Loading goes
 * from ReadSettingsFile, which yields the whole file or none of it, through ForEachSettingsLine
 * and KeyOf to a parser that leaves a field alone when its value is unusable. Saving reads the
 * file again, merges the eight keys from Values into its lines and hands the outcome to
 * WriteFileAtomically. The flags of TSettingsFileText decide whether a save refuses, copies the
 * file aside first or simply merges. SettingsFileStamp stands apart and tells whether the file's
 * entry changed.
 */
#include "printer/PrinterSettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/Stream.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Platform/GnuGetText.h"
#include "Platform/XdgFolders.h"
#include "printer/Protocol.h"

namespace fs = std::filesystem;

namespace {

// The key of a "key = value" line, empty for comments and other lines; the value as stored.
std::string KeyOf(std::string_view line, std::string* value = nullptr) {
  const std::string trimmed = TrimBlanks(line);
  // The first '=' splits the line, so a value may contain more of them: "output_folder = /a=b"
  // gives the value "/a=b".
  const size_t eq = trimmed.find('=');
  if (trimmed.empty() || trimmed[0] == '#' || eq == std::string::npos) return {};
  // Trimming comes before unquoting, so blanks inside the quotes survive as part of the value.
  if (value) *value = UnquoteSettingValue(TrimBlanks(trimmed.substr(eq + 1)));
  return TrimBlanks(trimmed.substr(0, eq));
}

// The whole text must be a number within low and high: "300dpi", an overflowing number or 2401
// against a high of 2400 is refused. `out` changes only on success, which is how a bad line keeps
// the configured value.
bool ParseInt(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  out = value;
  return true;
}

// Names match exactly, case included; without a match `out` keeps what it had.
template <typename E>
bool ParseChoice(const std::string& text, std::initializer_list<std::pair<const char*, E>> choices, E& out) {
  for (const auto& [name, value] : choices)
    if (text == name) {
      out = value;
      return true;
    }
  return false;
}

const char* FolderModeName(TFolderMode mode) {
  return mode == TFolderMode::fmMyDocs ? "documents" : mode == TFolderMode::fmSpecify ? "folder" : "desktop";
}

const char* EmbeddingName(TFontEmbedding embedding) {
  return embedding == TFontEmbedding::feNone      ? "none"
         : embedding == TFontEmbedding::feFullset ? "full"
                                                  : "subset";
}

// The keys must agree with those in ParsePrinterSettings and with the ordered list in
// SavePrinterSettings; one absent from that list would not be added to a file that lacks it. Only
// the folder is free text and needs quoting.
std::map<std::string, std::string> Values(const TBriscoPrinterConfiguration& config) {
  return {{"output_folder_mode", FolderModeName(config.General.FolderMode)},
          {"output_folder", QuoteSettingValue(config.General.OutputFolder)},
          {"pdfa", config.Standards.PdfA == TPdfAConformance::paNone ? "none" : "1b"},
          {"font_embedding", EmbeddingName(config.Font.FontEmbedding)},
          {"image_downscale", config.Image.Downscale ? "yes" : "no"},
          {"image_resolution", std::to_string(config.Image.Resolution)},
          {"image_compression", config.Image.Compression == TImageCompression::icZIP ? "zip" : "jpeg"},
          {"jpeg_quality", std::to_string(config.Image.JPEGQuality)}};
}

}  // namespace

std::string QuoteSettingValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Judged over the whole value: one invalid sequence makes plain() reject every byte from 0x80
  // up, so even its well-formed non-ASCII characters are escaped.
  const bool utf8 = IsValidUtf8(value);
  const auto plain = [&](unsigned char c) { return c >= 0x20 && c != 0x7f && (utf8 || c < 0x80); };
  // A leading '"' forces quoting because UnquoteSettingValue could take the bare value for a
  // quoted one. A backslash alone does not: without the quotes it is read back literally. An empty
  // value stays empty.
  const bool quote = !value.empty() && (TrimBlanks(value).size() != value.size() || value.front() == '"' ||
                                        !std::all_of(value.begin(), value.end(), plain));
  if (!quote) return std::string(value);
  std::string quoted = "\"";
  for (const unsigned char c : value) {
    if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += char(c);
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (plain(c)) {
      quoted += char(c);
    } else {
      quoted += "\\x";
      // High half first, two digits even for small bytes, as the reader expects: 0xE4 becomes \xe4
      // and a carriage return \x0d.
      quoted += kHex[c >> 4];
      quoted += kHex[c & 15];
    }
  }
  return quoted + '"';
}

std::string UnquoteSettingValue(std::string_view stored) {
  // The size test keeps a lone '"', which is both first and last character, from being taken for
  // an empty quoted value.
  if (stored.size() < 2 || stored.front() != '"' || stored.back() != '"') return std::string(stored);
  const std::string_view inner = stored.substr(1, stored.size() - 2);
  std::string value;
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '"') return std::string(stored);  // not a quoted value: kept as it stands
    if (c != '\\') {
      value += c;
      continue;
    }
    // A backslash at the end of the inner text has escaped the closing quote, as in "abc\", so the
    // value was not properly closed and stands for itself.
    if (++i >= inner.size()) return std::string(stored);
    const char kind = inner[i];
    if (kind == '\\' || kind == '"') {
      value += kind;
    } else if (kind == 'n') {
      value += '\n';
    } else if (kind == 't') {
      value += '\t';
    } else if (kind == 'x' && i + 2 < inner.size() &&
               std::isxdigit(static_cast<unsigned char>(inner[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(inner[i + 2]))) {
      // Both digits were checked above, so the conversion cannot fail; the loop's own ++i then
      // steps past the last digit.
      unsigned byte = 0;
      std::from_chars(inner.data() + i + 1, inner.data() + i + 3, byte, 16);
      value += char(byte);
      i += 2;
    } else {
      return std::string(stored);
    }
  }
  return value;
}

TSettingsFileText ReadSettingsFile(const fs::path& file) {
  TSettingsFileText text;
  struct stat info {};
  // Errors other than ENOENT, such as a folder that may not be searched, count as existing.
  // SavePrinterSettings then sees something not known to be regular and returns false.
  text.Exists = stat(file.c_str(), &info) == 0 || errno != ENOENT;
  if (!text.Exists) return text;
  const auto refuse = [&](const std::string& pattern) {
    text.Problem = FormatMessageText(pattern, {file.string(), std::to_string(kMaxSettingsFile)});
    return text;
  };
  // A FIFO at the name must not hold the reader until someone writes into it: it is opened without
  // waiting, and whatever is not a regular file is refused before a byte is read.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return refuse(TranslateText("Die Datei \"%s\" kann nicht gelesen werden."));
  // Closes the descriptor on every return from here on, the refusals included.
  struct TClose {
    int fd;
    ~TClose() { close(fd); }
  } closeAtEnd{fd};
  // Asks the opened descriptor, not the name again: the name may have been given to another file
  // since the stat above.
  if (fstat(fd, &info) != 0) return refuse(TranslateText("Die Datei \"%s\" kann nicht gelesen werden."));
  if (!S_ISREG(info.st_mode))
    return refuse(TranslateText("Die Datei \"%s\" ist keine gewöhnliche Datei und wird nicht gelesen."));
  // Set before the size check, so a file that is too large still counts as regular and a save may
  // replace it after copying it aside.
  text.Regular = true;
  if (uint64_t(info.st_size) > kMaxSettingsFile)
    return refuse(TranslateText("Die Datei \"%s\" ist größer als %s Bytes und wird nicht gelesen."));
  // Read up to one byte past the limit: a file that grew meanwhile is refused, not read in part.
  std::string& bytes = text.Bytes;
  bytes.reserve(size_t(info.st_size) + 1);
  char chunk[65536];
  while (bytes.size() <= kMaxSettingsFile) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // A signal interrupted the read before any byte arrived; it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // SavePrinterSettings walks Bytes even when Whole is false, so a partial text must not stay
      // behind.
      bytes.clear();
      return refuse(TranslateText("Die Datei \"%s\" kann nicht gelesen werden."));
    }
    if (n == 0) break;
    bytes.append(chunk, size_t(n));
  }
  if (bytes.size() > kMaxSettingsFile) {
    bytes.clear();
    return refuse(TranslateText("Die Datei \"%s\" ist größer als %s Bytes und wird nicht gelesen."));
  }
  text.Whole = true;
  return text;
}

// A line end closes a line and does not open another: "a\n\nb\n" gives "a", "" and "b", and an
// empty text gives no call. A carriage return stays in the line.
void ForEachSettingsLine(std::string_view text, const std::function<void(std::string_view)>& line) {
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    line(text.substr(start, end - start));
    start = end + 1;
  }
}

TSettingsFileStamp SettingsFileStamp(const fs::path& file) {
  TSettingsFileStamp stamp;
  struct stat info {};
  // Any failure of stat, not just a missing file, gives the empty stamp with Exists false.
  if (stat(file.c_str(), &info) != 0) return stamp;
  stamp.Exists = true;
  stamp.Device = uint64_t(info.st_dev);
  stamp.Inode = uint64_t(info.st_ino);
  stamp.Size = uint64_t(info.st_size);
  stamp.Mode = uint64_t(info.st_mode);
  stamp.ModifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.ChangedNs = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

bool TSettingsFileStamp::Settled() const {
  constexpr int64_t kTickNs = 2'000'000'000;  // far more than any file system's clock tick
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nowNs = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
  // A write from now on sets the time to the clock's: a time far from it, before or after (a file
  // touched into the future), differs from any such write's.
  const int64_t distance = nowNs - ModifiedNs;
  // A file written half a second ago is not settled, one written three seconds ago is. A missing
  // file is settled at once, since creating it changes Exists whatever the clock says.
  return !Exists || distance > kTickNs || distance < -kTickNs;
}

fs::path PrinterConfigFile() {
  return fs::path(UserConfigDir()) / "Korvalen" / vendrel::kServerConfigName;
}

bool LoadPrinterSettings(const fs::path& file, TBriscoPrinterConfiguration& config, std::string* problem) {
  const TSettingsFileText text = ReadSettingsFile(file);
  // Also empties *problem on success and for a missing file; a false result with an empty text
  // therefore means there was no file.
  if (problem) *problem = text.Problem;
  if (!text.Whole) return false;
  ParsePrinterSettings(text.Bytes, config);
  return true;
}

// Lines apply in order, so for a repeated key the last usable value wins. Comments and unknown
// keys match no branch and are passed over.
void ParsePrinterSettings(std::string_view text, TBriscoPrinterConfiguration& config) {
  ForEachSettingsLine(text, [&](std::string_view line) {
    std::string value;
    const std::string key = KeyOf(line, &value);
    bool flag = false;
    if (key == "output_folder_mode") {
      ParseChoice(
          value,
          {std::pair{"desktop", TFolderMode::fmDesktop}, std::pair{"documents", TFolderMode::fmMyDocs},
           std::pair{"folder", TFolderMode::fmSpecify}},
          config.General.FolderMode);
    } else if (key == "output_folder") {
      // Taken without a check; "output_folder =" sets an empty folder.
      config.General.OutputFolder = value;
    } else if (key == "pdfa") {
      ParseChoice(value,
                  {std::pair{"none", TPdfAConformance::paNone}, std::pair{"1b", TPdfAConformance::pa1B}},
                  config.Standards.PdfA);
    } else if (key == "font_embedding") {
      ParseChoice(value,
                  {std::pair{"none", TFontEmbedding::feNone}, std::pair{"subset", TFontEmbedding::feSubset},
                   std::pair{"full", TFontEmbedding::feFullset}},
                  config.Font.FontEmbedding);
    } else if (key == "image_downscale") {
      if (ParseChoice(value, {std::pair{"yes", true}, std::pair{"no", false}}, flag))
        config.Image.Downscale = flag;
    } else if (key == "image_resolution") {
      ParseInt(value, 72, 2400, config.Image.Resolution);
    } else if (key == "image_compression") {
      ParseChoice(value,
                  {std::pair{"zip", TImageCompression::icZIP}, std::pair{"jpeg", TImageCompression::icJPEG}},
                  config.Image.Compression);
    } else if (key == "jpeg_quality") {
      ParseInt(value, 1, 100, config.Image.JPEGQuality);
    }
  });
}

bool SavePrinterSettings(const fs::path& file, const TBriscoPrinterConfiguration& config) {
  const TSettingsFileText text = ReadSettingsFile(file);
  // Something other than a file at the name is left alone (a copy of a FIFO would wait for a writer).
  if (text.Exists && !text.Regular) return false;
  // What was not read whole may hold the user's other keys: they stay in a copy.
  if (text.Exists && !text.Whole && !KeepBackupCopy(file)) return false;
  std::map<std::string, std::string> values = Values(config);
  std::error_code ec;
  // The error code keeps this from throwing and is not looked at; the result comes from the write
  // alone.
  fs::create_directories(file.parent_path(), ec);
  // Line by line from what was read into the new file: a large file is not held twice.
  return WriteFileAtomically(file, [&](TStream& stream) {
    ForEachSettingsLine(text.Bytes, [&](std::string_view line) {
      // Comments and blank lines have an empty key, which is not in the map, so they are copied
      // along with foreign keys.
      const auto it = values.find(KeyOf(line));
      if (it == values.end()) {
        stream.WriteString(line);
      } else {
        stream.WriteString(it->first + " = " + it->second);
        // What remains in the map after the walk are the keys the file lacked, which are appended
        // below.
        values.erase(it);
      }
      // The last line gets a line end even if it had none, so an appended key starts on a line of
      // its own.
      stream.WriteString("\n");
    });
    // New keys in a fixed order, so the file reads the same after every save.
    for (const char* key : {"output_folder_mode", "output_folder", "pdfa", "font_embedding",
                            "image_downscale", "image_resolution", "image_compression", "jpeg_quality"})
      if (const auto it = values.find(key); it != values.end())
        stream.WriteString(it->first + " = " + it->second + "\n");
    return true;
  });
}
