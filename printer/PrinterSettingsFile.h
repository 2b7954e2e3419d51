// The printer-wide settings that the printer's settings dialog edits, kept in the printer's
// configuration file (see printer/server/ServerConfig.h) beside the server's own keys:
//
//   output_folder_mode = desktop | documents | folder   where a user's print job is saved
//   output_folder = /path                                the folder of "folder"
//   pdfa = none | 1b                                     PDF/A-1b output
//   font_embedding = none | subset | full
//   image_downscale = yes | no                           pictures above image_resolution are reduced
//   image_resolution = 300                               dots per inch, 72 to 2400
//   image_compression = zip | jpeg                       lossless or JPEG (jpeg2000 counts as jpeg)
//   jpeg_quality = 85                                    1 to 100
//
// A key that is missing or unreadable keeps the configuration's value; a line that starts with '#' is
// a comment. A value is read back exactly as it was stored: one that the line could not hold as it is
// (a line end or another control character, a blank at either end, a leading '"', bytes that are not
// UTF-8) is stored in double quotes with \\, \", \n, \t and \xHH escapes; every other value is
// stored as it is. Saving rewrites these keys and keeps every other line of the file. The file is read whole
// or not at all: one larger than kMaxSettingsFile is refused with the cause, and a save over a file that
// was not read whole first keeps a copy of it ("<file>.bak"), so that no line of the user's is lost;
// something other than a regular file at its name is neither read nor replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "printer/VendrelConfig.h"

// A value as a line stores it, and what a stored value stands for (a quoted value that is not well
// formed stands for itself).
std::string QuoteSettingValue(std::string_view value);
std::string UnquoteSettingValue(std::string_view stored);

// The printer's configuration file: "<user config folder>/Korvalen/vendrel-printer.conf".
std::filesystem::path PrinterConfigFile();
inline constexpr uint64_t kMaxSettingsFile = 16u << 20;

// The configuration file, read whole: only a regular file (a FIFO, a device or a folder at its name is
// refused without being opened for reading), at most kMaxSettingsFile bytes.
struct TSettingsFileText {
  bool Exists = false;   // there is something of that name
  bool Regular = false;  // it is a regular file (or a link to one)
  bool Whole = false;    // every byte of it was read
  std::string Bytes;
  std::string Problem;  // why an existing file was not read whole (German, translated)
};
TSettingsFileText ReadSettingsFile(const std::filesystem::path& file);
// Calls `line` for each line of the text (without its line end), in order.
void ForEachSettingsLine(std::string_view text, const std::function<void(std::string_view)>& line);

// What the file's entry in its folder says of it, to tell whether it changed since it was read: a new
// file, a replaced one, a rewritten one (its size or its times) or one gone all differ.
struct TSettingsFileStamp {
  bool Exists = false;
  uint64_t Device = 0, Inode = 0, Size = 0, Mode = 0;
  int64_t ModifiedNs = 0, ChangedNs = 0;
  bool operator==(const TSettingsFileStamp&) const = default;
  // Whether the file's time lies far enough from now (before it, or after it for a file touched into
  // the future) that a further write shows in its times: the file system's clock moves in ticks, so
  // two writes of the same size within one tick leave the stamp as it was, and only a settled stamp
  // may stand for what the file says.
  bool Settled() const;
};
TSettingsFileStamp SettingsFileStamp(const std::filesystem::path& file);

// Reads the keys of the text's lines into the configuration; a key that is missing or unreadable keeps
// the configuration's value.
void ParsePrinterSettings(std::string_view text, TBriscoPrinterConfiguration& config);
// Reads the keys into the configuration; false when the file cannot be read whole (nothing is changed;
// *problem, when given, names the cause for a file that exists).
bool LoadPrinterSettings(const std::filesystem::path& file, TBriscoPrinterConfiguration& config,
                         std::string* problem = nullptr);
// Writes the configuration's keys into the file (created when missing) through a temporary file. A file
// that cannot be read whole is copied aside first; false, with the file unchanged, when that fails.
bool SavePrinterSettings(const std::filesystem::path& file, const TBriscoPrinterConfiguration& config);
