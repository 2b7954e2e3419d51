// JPEG data damaged inside their entropy-coded data the way a flipped run of bytes damages them: the
// decoder reads codes that exist, out of step with the data, and is left with bytes before the marker
// that ends them. Found with djpeg, independently of the readers under test.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/TestSupport.h"

// The stream (a JPEG interchange stream, or a TIFF strip's) with 8 bytes inverted from a third into the
// entropy-coded data of its first scan, or from the first place after that where djpeg then reports
// nothing but bytes left before a marker ("extraneous bytes"); empty when no place of the first 64 does.
// Not every such flip shows: the codes may end exactly where the data do, and then no decoder can tell.
// scratch is a file the tries are written to; tables, when given, are the JPEGTables of a TIFF file,
// which make a full stream of a strip for djpeg.
inline std::string FlipWhereTheDecoderLosesStep(const std::string& jpeg, const std::filesystem::path& scratch,
                                                const std::string& tables = "") {
  const size_t scan = jpeg.find("\xFF\xDA");
  if (scan == std::string::npos || scan + 4 > jpeg.size()) return {};
  const size_t data = scan + 2 + (size_t(uint8_t(jpeg[scan + 2])) << 8 | uint8_t(jpeg[scan + 3]));
  const size_t end = jpeg.rfind("\xFF\xD9");
  if (end == std::string::npos || end <= data) return {};
  for (size_t at = data + (end - data) / 3; at + 8 <= end && at < data + (end - data) / 3 + 64; ++at) {
    std::string flipped = jpeg;
    for (size_t i = at; i < at + 8; ++i)
      flipped[i] = char(~flipped[i]);
    // A strip of a TIFF file: behind the tables (less their end marker), without its own start marker.
    WriteBytes(scratch, tables.empty() ? flipped : tables.substr(0, tables.size() - 2) + flipped.substr(2));
    std::string said;
    RunProgram({"sh", "-c", "djpeg -outfile /dev/null \"$0\" 2>&1", scratch.string()}, &said);
    if (said.find("extraneous bytes before marker") != std::string::npos &&
        said.find('\n') + 1 == said.size())
      return flipped;
  }
  return {};
}
