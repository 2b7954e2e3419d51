// The byte formats of cross-reference data as our writer produces them: the 20-byte lines of a classic
// table, the cutting of sorted object numbers into subsections, and the big-endian rows of a
// cross-reference stream. Kept apart from the section classes so that every format rule can be checked
// on plain values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Common/Exceptions.h"

// Raised when data cannot be written in the form asked for; nothing of the section is written then.
class EPdfXRefWriteError : public Exception {
 public:
  using Exception::Exception;
};

// A classic table line holds a 10-digit offset and a 5-digit generation; larger values would shift
// every following line and break the table.
inline constexpr int64_t kMaxXRefTableOffset = 9'999'999'999;
inline constexpr int32_t kMaxXRefTableGeneration = 99'999;

// One table line, exactly 20 bytes: "oooooooooo ggggg n\r\n" (or "f" for a free entry, whose offset is
// the next free object number). Values outside the line's digits raise EPdfXRefWriteError.
std::string FormatXRefTableLine(int64_t offset, int32_t generation, bool inUse);

// A run of consecutive object numbers: one classic subsection or one /Index pair.
struct TXRefRun {
  int32_t FirstObjectID = 0;
  int32_t Count = 0;
};

// Cuts object numbers in ascending order into runs; a number that is not the previous one + 1 (also a
// repeated number) starts a new run.
std::vector<TXRefRun> CollectXRefRuns(std::span<const int32_t> sortedObjectIDs);

// The byte width of a cross-reference stream field that must hold value: 1 to 8 (offsets of files
// past 4 GiB need more than 4 bytes).
int XRefFieldWidth(uint64_t value);

// Appends value as width big-endian bytes; a value wider than the field keeps its low bytes.
void AppendXRefField(std::vector<uint8_t>& row, uint64_t value, int width);
