// A Type 1 program file (segmented binary .pfb, or clear text with a binary part as in .t1) in the form
// a PDF font file stream takes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// A Type 1 program as a PDF font file takes it: clear text, binary part and trailer with their lengths.
struct TEmbeddableType1 {
  std::string Data;
  size_t Length1 = 0, Length2 = 0, Length3 = 0;
};

inline TEmbeddableType1 EmbeddableType1(const std::vector<uint8_t>& file) {
  TEmbeddableType1 out;
  if (!file.empty() && file[0] == 0x80) {
    // Segments: 0x80, type (1 text, 2 binary, 3 end), length (4 bytes, low byte first).
    for (size_t pos = 0; pos + 6 <= file.size() && file[pos] == 0x80 && file[pos + 1] != 3;) {
      const size_t length =
          file[pos + 2] | file[pos + 3] << 8 | file[pos + 4] << 16 | size_t(file[pos + 5]) << 24;
      const std::string segment(file.begin() + long(pos + 6),
                                file.begin() + long(std::min(file.size(), pos + 6 + length)));
      (file[pos + 1] == 2 ? out.Length2 : out.Length2 == 0 ? out.Length1 : out.Length3) += segment.size();
      out.Data += segment;
      pos += 6 + length;
    }
    return out;
  }
  // Clear text up to the line end after "eexec", the binary part, the trailer of zeros.
  const std::string text(file.begin(), file.end());
  const size_t binary = text.find_first_not_of("\r\n\t ", text.find("eexec") + 5);
  size_t end = text.rfind("cleartomark");
  while (end > binary && std::string("0\r\n ").find(text[end - 1]) != std::string::npos)
    --end;
  out.Data = text;
  out.Length1 = binary;
  out.Length2 = end - binary;
  out.Length3 = text.size() - end;
  return out;
}
