// TIFF files written byte by byte for the picture tests: one page over strips or tiles given as they
// stand (JPEG pictures, old-style JPEG streams, raw rows), and the directory chain of a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// One entry of a directory: tag, type (3 SHORT, 4 LONG), count and the value in place.
struct TTiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

// A little-endian TIFF of one page whose strips (or tiles) are the blobs, stored one after the other
// behind the header, then their offset and byte-count tables (under offsetTag and countTag), then the
// directory of the entries, sorted by tag.
inline std::string PageOfBlobs(std::vector<TTiffEntry> entries, const std::vector<std::string>& blobs,
                               uint16_t offsetTag = 273, uint16_t countTag = 279) {
  std::string file("II*\0\0\0\0\0", 8);
  auto put32 = [&file](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      file += char(v >> (8 * i));
  };
  std::vector<uint32_t> offsets;
  for (const std::string& blob : blobs) {
    offsets.push_back(uint32_t(file.size()));
    file += blob;
    if (file.size() % 2) file += '\0';
  }
  const uint32_t count = uint32_t(blobs.size());
  if (count == 1) {
    entries.push_back({offsetTag, 4, 1, offsets[0]});
    entries.push_back({countTag, 4, 1, uint32_t(blobs[0].size())});
  } else {
    entries.push_back({offsetTag, 4, count, uint32_t(file.size())});
    for (const uint32_t offset : offsets)
      put32(offset);
    entries.push_back({countTag, 4, count, uint32_t(file.size())});
    for (const std::string& blob : blobs)
      put32(uint32_t(blob.size()));
  }
  std::sort(entries.begin(), entries.end(),
            [](const TTiffEntry& a, const TTiffEntry& b) { return a.tag < b.tag; });
  const uint32_t directory = uint32_t(file.size());
  file.replace(
      4, 4, std::string{char(directory), char(directory >> 8), char(directory >> 16), char(directory >> 24)});
  file += char(entries.size());
  file += '\0';
  for (const TTiffEntry& e : entries) {
    put32(uint32_t(e.tag) | uint32_t(e.type) << 16);
    put32(e.count);
    put32(e.value);
  }
  put32(0);
  return file;
}

// The offsets of the directories of a TIFF file (classic or 64-bit, little-endian), in chain order, and
// where each one's link to the next lies; at most 100.
struct TTiffChain {
  bool Big = false;
  std::vector<uint64_t> Directories, Links;
};

inline TTiffChain TiffChainOf(const std::string& file) {
  auto number = [&file](size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
      value = value << 8 | uint8_t(file.at(at + size_t(i)));
    return value;
  };
  TTiffChain chain;
  chain.Big = number(2, 2) == 43;
  const int offsetBytes = chain.Big ? 8 : 4, countBytes = chain.Big ? 8 : 2, entryBytes = chain.Big ? 20 : 12;
  for (uint64_t next = number(chain.Big ? 8 : 4, offsetBytes); next != 0 && chain.Directories.size() < 100;) {
    const uint64_t link =
        next + uint64_t(countBytes) + number(size_t(next), countBytes) * uint64_t(entryBytes);
    chain.Directories.push_back(next);
    chain.Links.push_back(link);
    next = number(size_t(link), offsetBytes);
  }
  return chain;
}

// The file with the link of directory `from` (from 0) pointing at directory `to`.
inline std::string WithTiffLink(std::string file, size_t from, size_t to) {
  const TTiffChain chain = TiffChainOf(file);
  const uint64_t target = chain.Directories.at(to);
  for (int i = 0; i < (chain.Big ? 8 : 4); ++i)
    file.at(size_t(chain.Links.at(from)) + size_t(i)) = char(target >> (8 * i));
  return file;
}
