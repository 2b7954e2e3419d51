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
// a comment. Saving rewrites these keys and keeps every other line of the file.
#pragma once

#include <filesystem>

#include "printer/VendrelConfig.h"

// The printer's configuration file: "<user config folder>/Korvalen/vendrel-printer.conf".
std::filesystem::path PrinterConfigFile();
// Reads the keys into the configuration; false when the file cannot be read (nothing is changed).
bool LoadPrinterSettings(const std::filesystem::path& file, TBriscoPrinterConfiguration& config);
// Writes the configuration's keys into the file (created when missing) through a temporary file.
bool SavePrinterSettings(const std::filesystem::path& file, const TBriscoPrinterConfiguration& config);
