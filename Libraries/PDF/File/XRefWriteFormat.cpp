/*
 * Turns plain integers into fixed-width table text, runs of consecutive numbers and big-endian
 * fields; the functions share no state, and range errors are thrown before a line is built.
 */
#include "Libraries/PDF/File/XRefWriteFormat.h"

#include "Common/Numbers.h"

namespace {

// value as exactly `digits` decimal digits with leading zeros; value must fit.
void AppendZeroPadded(std::string& out, int64_t value, size_t digits) {
  // Text longer than digits would wrap this unsigned subtraction, so the caller's range checks
  // must come first.
  const std::string text = IntToStr(value);
  out.append(digits - text.size(), '0');
  out += text;
}

}  // namespace

std::string FormatXRefTableLine(int64_t offset, int32_t generation, bool inUse) {
  if (offset < 0 || offset > kMaxXRefTableOffset)
    throw EPdfXRefWriteError("Cross-reference offset " + IntToStr(offset) +
                             " does not fit a cross-reference table; write a cross-reference stream");
  if (generation < 0 || generation > kMaxXRefTableGeneration)
    throw EPdfXRefWriteError("Generation number " + IntToStr(generation) +
                             " does not fit a cross-reference table");
  std::string line;
  line.reserve(20);
  AppendZeroPadded(line, offset, 10);
  line += ' ';
  AppendZeroPadded(line, generation, 5);
  // The four characters here complete 10 + 1 + 5 to 20 bytes.
  line += inUse ? " n\r\n" : " f\r\n";
  return line;
}

std::vector<TXRefRun> CollectXRefRuns(std::span<const int32_t> sortedObjectIDs) {
  std::vector<TXRefRun> runs;
  for (const int32_t id : sortedObjectIDs) {
    // Widened to 64 bits because a run ending at INT32_MAX would overflow; 3, 4, 4, 7 gives {3,2},
    // {4,1}, {7,1}.
    if (runs.empty() || int64_t(id) != int64_t(runs.back().FirstObjectID) + runs.back().Count)
      runs.push_back({id, 0});
    ++runs.back().Count;
  }
  return runs;
}

int XRefFieldWidth(uint64_t value) {
  int width = 1;
  // Testing width first keeps the shift below 64 bits; 256 gives width 2.
  while (width < 8 && (value >> (8 * width)) != 0)
    ++width;
  return width;
}

void AppendXRefField(std::vector<uint8_t>& row, uint64_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    row.push_back(uint8_t(value >> shift));
}
