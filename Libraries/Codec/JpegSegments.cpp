/*
 * Steps through a JPEG file from marker to marker without decoding any picture data.
 * WalkJpegSegments passes each segment to a callback and uses JpegScanDataEnd to jump over
 * entropy-coded data. JpegSegmentGaps runs that walk to collect the stretches between segments,
 * and InJpegSegmentGap searches the sorted result.
 */
#include "Libraries/Codec/JpegSegments.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA;

// These markers have no length field; reading one would take the bytes behind them for a length.
bool IsStandalone(uint8_t marker) {
  return marker == 0x01 || marker == kSOI || marker == kEOI || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

size_t JpegScanDataEnd(std::span<const uint8_t> file, size_t at) {
  while (at + 1 < file.size()) {
    // The last byte is left out of the search so that file[at + 1] exists for every FF found.
    const void* found = std::memchr(file.data() + at, 0xFF, file.size() - at - 1);
    if (!found) return file.size();
    at = size_t(static_cast<const uint8_t*>(found) - file.data());
    const uint8_t next = file[at + 1];
    if (next == 0xFF) {
      // One step only: the second FF may itself begin the marker.
      ++at;
    } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      at += 2;
    } else {
      return at;
    }
  }
  return file.size();
}

bool WalkJpegSegments(std::span<const uint8_t> file, const std::function<bool(const TJpegSegment&)>& visit) {
  if (file.size() < 2 || file[0] != 0xFF || file[1] != kSOI) return false;
  if (!visit({kSOI, 0, 2, {}})) return true;
  size_t at = 2;
  bool afterScan = false;
  while (at < file.size()) {
    if (file[at] != 0xFF) {
      if (afterScan) {
        at = JpegScanDataEnd(file, at);
        continue;
      }
      // Bytes between the segments of the header are stepped over to the next marker, as the JPEG
      // library steps over them (with a warning, and nothing lost).
      const void* found = std::memchr(file.data() + at, 0xFF, file.size() - at);
      if (!found) return false;
      at = size_t(static_cast<const uint8_t*>(found) - file.data());
    }
    // Fill bytes before a marker stay with the bytes between segments.
    while (at + 1 < file.size() && file[at + 1] == 0xFF)
      ++at;
    if (at + 1 >= file.size()) return afterScan;
    const uint8_t marker = file[at + 1];
    if (marker == 0x00) {  // a stuffed zero: scan data, or more bytes between segments
      at += 2;
      continue;
    }
    if (IsStandalone(marker)) {
      if (!visit({marker, at, 2, {}}) || marker == kEOI) return true;
      at += 2;
      continue;
    }
    if (at + 4 > file.size()) return afterScan;
    // The length counts its own two bytes but not the marker: 00 10 gives a Size of 18 and 14
    // bytes of Data.
    const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
    if (length < 2 || length > file.size() - at - 2) return afterScan;
    if (!visit({marker, at, length + 2, file.subspan(at + 4, length - 2)})) return true;
    at += length + 2;
    if (marker == kSOS) {
      afterScan = true;
      at = JpegScanDataEnd(file, at);
    }
  }
  return true;
}

std::vector<std::pair<size_t, size_t>> JpegSegmentGaps(std::span<const uint8_t> file) {
  std::vector<std::pair<size_t, size_t>> gaps;
  size_t end = 0;
  bool afterSegment = false;
  WalkJpegSegments(file, [&](const TJpegSegment& segment) {
    if (afterSegment && segment.Offset > end) gaps.emplace_back(end, segment.Offset);
    // What follows a scan header is picture data, so no gap may open there.
    afterSegment = segment.Marker != kSOS;
    end = segment.Offset + segment.Size;
    return true;
  });
  return gaps;
}

bool InJpegSegmentGap(const std::vector<std::pair<size_t, size_t>>& gaps, size_t at) {
  // Gaps are ascending and do not overlap, so only the first one ending at or after the position
  // can hold it. For the gap (20, 23), positions 21 to 23 match and 20 does not.
  const auto gap =
      std::lower_bound(gaps.begin(), gaps.end(), at,
                       [](const std::pair<size_t, size_t>& g, size_t v) { return g.second < v; });
  return gap != gaps.end() && gap->first < at && at <= gap->second;
}
