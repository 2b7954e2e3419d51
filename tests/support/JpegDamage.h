// JPEG data damaged inside their entropy-coded data the way a flipped run of bytes damages them: the
// decoder reads codes that exist, out of step with the data, and is left with bytes before the marker
// that ends them. Found with djpeg, independently of the readers under test.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <initializer_list>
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

// A progressive gray picture of 1024 x 768 pixels of one shade, whose bands of AC coefficients are sent
// first at their tenth bit and then refined bit by bit, and that band sent and refined so again and again:
// the scans of the band repeated cycles times after the first scan. Each repeat reads as the first did
// (every coefficient of the band is zero), so the JPEG library reads the file without a warning, block by
// block ten times a cycle, from a few hundred bytes a cycle. Empty when the tools failed. folder holds
// the files made on the way.
inline std::string RefinedOverAndOver(const std::filesystem::path& folder, int cycles) {
  const std::filesystem::path pgm = folder / "flat.pgm", script = folder / "scans.txt",
                              jpeg = folder / "refined.jpg";
  if (RunProgram({"convert", "-size", "1024x768", "xc:gray60", pgm.string()}) != 0) return {};
  {
    std::ofstream scans(script);
    scans << "0: 0 0 0 0;\n0: 1 63 0 10;\n";
    for (int bit = 10; bit > 0; --bit)
      scans << "0: 1 63 " << bit << " " << bit - 1 << ";\n";
  }
  if (RunProgram(
          {"cjpeg", "-grayscale", "-scans", script.string(), "-outfile", jpeg.string(), pgm.string()}) != 0)
    return {};
  const std::string once = ReadFileText(jpeg);
  // The band's scans (with their tables) stand between the end of the first scan's data and the end marker.
  const size_t first = once.find("\xFF\xDA"), end = once.rfind("\xFF\xD9");
  const size_t band = first == std::string::npos ? std::string::npos : once.find("\xFF\xC4", first);
  if (band == std::string::npos || end == std::string::npos || end < band) return {};
  std::string repeated = once.substr(0, band);
  for (int i = 0; i < cycles; ++i)
    repeated += once.substr(band, end - band);
  return repeated + once.substr(end);
}

// JPEG data whose every scan costs the JPEG library a pass over the blocks it codes, from a few bytes a
// scan, made here byte by byte. Progressive: a gray picture of 512 x 512 pixels (4096 blocks) whose DC
// values come in its first scan and whose band of AC coefficients is then sent (its last bit left out)
// and refined to its last bit, again and again; each such scan is one run of empty bands over every
// block, which the library reads block by block. Sequential: a picture of three components of 256 x 256
// pixels (1024 blocks each) whose first component is sent again and again in scans of its own, two bits a
// block. scans counts them all; the scan numbered poison (from 1) is replaced by a marker no JPEG data
// hold (0xFF02), which the library refuses once it reads that far.
inline std::string JpegOfRepeatedScans(bool progressive, int scans, int poison = 0) {
  std::string out("\xFF\xD8", 2);
  const auto put = [&out](std::initializer_list<int> bytes) {
    for (const int b : bytes)
      out += char(b);
  };
  put({0xFF, 0xDB, 0x00, 0x43, 0x00});
  out += std::string(64, '\x01');
  const int size = progressive ? 512 : 256, components = progressive ? 1 : 3;
  put({0xFF, progressive ? 0xC2 : 0xC0, 0x00, 8 + 3 * components, 8, size >> 8, size & 0xFF, size >> 8,
       size & 0xFF, components});
  for (int c = 1; c <= components; ++c)
    put({c, 0x11, 0});
  // One code of one bit in each table: a DC difference of 0, and an AC symbol that ends the block (a
  // progressive one: a run of 4096 empty bands, its twelve bits of length following).
  put({0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  put({0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0,
       0,    0,    0,    0,    0,    0, 0, 0, 0, 0, progressive ? 0xC0 : 0x00});
  for (int scan = 1; scan <= scans; ++scan) {
    if (scan == poison) {
      put({0xFF, 0x02});
      continue;
    }
    if (!progressive) {
      put({0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0x00});
      out += std::string(1024 * 2 / 8, '\0');
    } else if (scan == 1) {
      put({0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0, 0x00});
      out += std::string(4096 / 8, '\0');
    } else {
      // Sent at its last bit but one, then refined by it; the code and twelve zero bits, padded with ones.
      put({0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 63, scan % 2 == 0 ? 0x01 : 0x10, 0x00, 0x07});
    }
  }
  put({0xFF, 0xD9});
  return out;
}
