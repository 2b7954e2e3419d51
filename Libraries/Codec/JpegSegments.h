// The marker segments of a JPEG file, walked as the JPEG library reads them: one walker for every reader
// of a file's segments (its properties, its ICC profile and Exif data, the pass-through's copy, the
// damage check of its picture data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

// One marker segment of a JPEG file: its marker, where it starts (at its FF byte) and how many bytes
// it takes with the marker and length; Data is what follows the length.
struct TJpegSegment {
  uint8_t Marker = 0;
  size_t Offset = 0;
  size_t Size = 0;
  std::span<const uint8_t> Data;
};

// Calls visit for every segment in file order, from SOI to EOI, stepping over the entropy-coded data
// after each scan header and over bytes between segments (a stuffed zero FF 00 among them, which is no
// marker), as the JPEG library does; visit returns false to stop. False when the file does not begin with
// SOI or a segment is cut short or damaged before the first scan; a file that ends inside scan data (no
// EOI) is walked to its end and counts as whole.
bool WalkJpegSegments(std::span<const uint8_t> file, const std::function<bool(const TJpegSegment&)>& visit);

// The position of the marker that ends the entropy-coded data from at: an FF that is neither a stuffed
// zero, a restart marker nor a fill byte; the end of the file when there is none.
size_t JpegScanDataEnd(std::span<const uint8_t> file, size_t at);

// Where bytes between segments may stand: the end of each segment other than a scan header and the start
// of the segment after it, where that lies further on, in file order. Bytes the JPEG library steps over
// there stand between segments; bytes it steps over after a scan header were left over by its decoder.
std::vector<std::pair<size_t, size_t>> JpegSegmentGaps(std::span<const uint8_t> file);

// Whether a run of bytes that ends at `at` (the position after its last byte) lies in one of gaps (as
// JpegSegmentGaps gives them): bytes stepped over there stand between segments.
bool InJpegSegmentGap(const std::vector<std::pair<size_t, size_t>>& gaps, size_t at);
