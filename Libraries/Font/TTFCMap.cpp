/*
 * Reads, queries, edits and writes the cmap table of a TrueType or OpenType font, which maps
 * character codes to glyph indices. TttCmap owns one item for each subtable it loaded or was
 * given; its load reads the format word, creates the matching item and hands over the reader, so
 * the items' own loaders start at the field after that word. Lookups go through an item's
 * code-to-glyph method, while ForEachMapping walks a whole map for export and for merging. Format
 * 4 is the editable one: its segments may be changed freely, because RebuildSegments recasts them
 * and computes their offsets before each write. Saving first splits format 4 maps that exceed
 * their 16-bit length, then sorts the items and writes the records ahead of the subtables.
 */
#include "Libraries/Font/TTFCMap.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "Libraries/Font/FontUtils.h"

// Platform 3 encodings 0 to 6 are turned into the enum by adding them to etSymbol, so the
// enumerators after etSymbol must stay in encoding order.
TTrueTypeEncodingType TCustomCMapItem::EncodingType() const {
  if (PlatformID != 3) return etUnknown;
  if (EncodingID >= 0 && EncodingID <= 6) return TTrueTypeEncodingType(etSymbol + EncodingID);
  return EncodingID == 10 ? etUCS4 : etUnknown;
}

// Inverts the map: the codes of glyph g are appended at index g - startIndex, so a glyph reached
// from several codes lists them all. With startIndex 10, glyph 12 lands at index 2. An empty range
// leaves the output untouched.
void TCustomCMapItem::DoExportMapping(TGlyphToCmapCodesMapping& unicodes, int32_t startIndex,
                                      int32_t endIndex) const {
  if (endIndex < startIndex) return;
  unicodes.resize(size_t(endIndex - startIndex) + 1);
  ForEachMapping([&](uint32_t code, uint32_t glyph) {
    // The comparison is done in 64 bits so that a glyph number above the signed 32-bit range is
    // rejected instead of turning negative.
    if (int64_t(glyph) >= startIndex && int64_t(glyph) <= endIndex)
      unicodes[size_t(glyph - uint32_t(startIndex))].push_back(int32_t(code));
  });
}

// ---- format 0

void TCMapItemFormat0::DoLoad(TSfntReader& reader) {
  // The stated length includes six header bytes: 262 gives the full 256 codes, 100 gives 94, and
  // anything below 6 gives none. Codes without a byte keep glyph 0 from the fill below.
  const int32_t length = reader.U16();
  Language = reader.U16();
  int32_t count = length > 262 ? 256 : std::max(length - 6, 0);
  std::fill(std::begin(ids_), std::end(ids_), 0);
  const auto bytes = reader.Bytes(size_t(std::min(count, 256)));
  std::copy(bytes.begin(), bytes.end(), ids_);
}

void TCMapItemFormat0::DoSave(TSfntWriter& writer) {
  writer.U16(0);
  writer.U16(262);
  writer.U16(Language & 0xFFFF);
  writer.Bytes(ids_);
}

void TCMapItemFormat0::ForEachMapping(const std::function<void(uint32_t, uint32_t)>& visit) const {
  for (uint32_t code = 0; code < 256; ++code)
    visit(code, ids_[code]);
}

// ---- format 2

int32_t TCMapItemFormat2::DoCharacterCodeToGlyphIndex(int32_t code) const {
  // Each lookup parses the raw subtable bytes, so those must be set before the item is used. A
  // result of 0 covers unmapped codes, codes of the wrong byte length and truncated data alike.
  if (code < 0 || code > 0xFFFF) return 0;
  TSfntReader reader(raw_);
  // A two-byte code picks its subheader by its high byte, a one-byte code by the byte itself. The
  // stored keys are subheader indices times 8, hence the division.
  const uint32_t high = code > 0xFF ? uint32_t(code) >> 8 : uint32_t(code);
  reader.Seek(6 + 2 * high);
  const uint32_t subHeader = reader.U16() / 8;
  uint32_t low = uint32_t(code) & 0xFF;
  if (code <= 0xFF) {
    if (subHeader != 0) return 0;  // the first byte of a two-byte code
  } else if (subHeader == 0) {
    return 0;
  }
  // The subheaders follow the six header bytes and 256 two-byte keys (6 + 512 = 518), and each
  // takes 8 bytes.
  const size_t subHeaderAt = 518 + 8 * size_t(subHeader);
  reader.Seek(subHeaderAt);
  const uint32_t firstCode = reader.U16(), entryCount = reader.U16();
  const int16_t delta = reader.I16();
  const uint32_t rangeOffset = reader.U16();
  if (reader.Short() || low < firstCode || low >= firstCode + entryCount) return 0;
  // The range offset counts from its own position, which is 6 bytes into the subheader.
  reader.Seek(subHeaderAt + 6 + rangeOffset + 2 * (low - firstCode));
  const uint32_t glyph = reader.U16();
  if (reader.Short() || glyph == 0) return 0;
  // The signed delta is added modulo 65536: glyph 5 with delta -3 gives 2. A stored 0 has already
  // returned above, since it means no glyph and must not be shifted.
  return int32_t((glyph + uint32_t(delta)) & 0xFFFF);
}

void TCMapItemFormat2::ForEachMapping(const std::function<void(uint32_t, uint32_t)>& visit) const {
  for (uint32_t code = 0; code <= 0xFFFF; ++code)
    if (const int32_t glyph = DoCharacterCodeToGlyphIndex(int32_t(code))) visit(code, uint32_t(glyph));
}

// ---- format 4 segments

uint32_t TCMapItemFormat4Segment::Map(uint32_t code) const {
  // Without ids the glyph is the code plus Delta modulo 65536: code 0x41 with Delta 0xFFC2 gives
  // 0x10003, cut to glyph 3. With ids, Delta is added only to a nonzero id, so that 0 keeps
  // meaning no glyph.
  if (GlyphIds.empty()) return (code + Delta) & 0xFFFF;
  const uint32_t id = GetGlyphIndex(code - StartCode);
  return id ? (id + Delta) & 0xFFFF : 0;
}

// Replaces the id of a code inside the segment, or grows the segment by one code at either end. A
// code that is neither inside nor adjacent is ignored, so the caller has to pick the right
// segment.
void TCMapItemFormat4Segment::AddCharCode(uint16_t charCode, uint16_t glyphIndex) {
  if (charCode >= StartCode && charCode <= EndCode) {
    if (size_t(charCode - StartCode) < GlyphIds.size()) GlyphIds[charCode - StartCode] = glyphIndex;
  } else if (charCode + 1 == StartCode) {
    GlyphIds.insert(GlyphIds.begin(), glyphIndex);
    StartCode = charCode;
  } else if (charCode == EndCode + 1) {
    GlyphIds.push_back(glyphIndex);
    EndCode = charCode;
  }
}

// The ids of the next segment are appended to this one's, so it has to begin at the code right
// after EndCode.
bool TCMapItemFormat4Segment::AddSegment(const TCMapItemFormat4Segment& next) {
  KV_ASSERT(EndCode + 1 == next.StartCode);
  EndCode = next.EndCode;
  GlyphIds.insert(GlyphIds.end(), next.GlyphIds.begin(), next.GlyphIds.end());
  return true;
}

// ---- format 4

namespace {

// More glyph ids than codes exist means overlapping arrays in a damaged subtable; the rest is dropped.
constexpr size_t kMaxFormat4GlyphIds = 0x10000;

}  // namespace

// The fields lie as parallel arrays, all end codes first, then the start codes, deltas and range
// offsets, so each array is read in a pass of its own.
void TCMapItemFormat4::DoLoad(TSfntReader& reader) {
  segments_.clear();
  reader.U16();
  Language = reader.U16();
  const size_t segCount = reader.U16() / 2;
  // Skips the three binary search fields, which are recomputed when the subtable is written.
  reader.Skip(6);
  if (segCount == 0) return;
  segments_.resize(segCount);
  for (auto& segment : segments_)
    segment.EndCode = reader.U16();
  // A padding word separates the end codes from the start codes.
  reader.U16();
  for (auto& segment : segments_)
    segment.StartCode = reader.U16();
  for (auto& segment : segments_)
    segment.Delta = reader.U16();
  const size_t rangeOffsetsAt = reader.Position();
  for (auto& segment : segments_)
    segment.RangeOffset = reader.U16();
  size_t idsRead = 0;
  for (size_t k = 0; k < segCount; ++k) {
    auto& segment = segments_[k];
    if (segment.RangeOffset == 0 || segment.EndCode < segment.StartCode) continue;
    const size_t wanted = size_t(segment.EndCode - segment.StartCode) + 1;
    // A range offset counts from its own field, which is why 2 * k is added. With three segments,
    // the second one (k = 1) and offset 4 lead to byte 6 after the start of the offsets, the first
    // word behind all three.
    reader.Seek(rangeOffsetsAt + 2 * k + segment.RangeOffset);
    // Only ids that exist are kept (the rest map to 0), and only as many as there are codes.
    const size_t count = std::min({wanted, reader.Remaining() / 2, kMaxFormat4GlyphIds - idsRead});
    segment.GlyphIds.resize(count);
    for (auto& id : segment.GlyphIds)
      id = reader.U16();
    idsRead += count;
    if (count == 0) segment.GlyphIds.push_back(0);  // still a segment that carries ids
  }
  // Runs last because cutting a segment also cuts its id array, which has to be loaded by then.
  ClipOverlappingSegments();
}

// The segments of a sound subtable rise and do not overlap. In a damaged one a code may stand in
// several: the first segment that holds it maps it, as a lookup finds it, and later segments are cut
// to the codes no earlier one holds (into pieces where an earlier one lies inside). Every code then
// belongs to one segment at most, so walking all segments stays within 65,536 codes, however many
// full-range segments a hostile font repeats.
void TCMapItemFormat4::ClipOverlappingSegments() {
  // Runs are kept disjoint and also merged when they merely touch, so the last codes rise along
  // with the first codes and one step back from a search finds the only run that can reach a given
  // code.
  std::map<uint32_t, uint32_t> covered;  // first code -> last code of disjoint runs
  std::vector<TCMapItemFormat4Segment> kept;
  kept.reserve(segments_.size());
  bool clipped = false;
  for (const auto& segment : segments_) {
    // Lookups end at the segment that starts at 0xFFFF; what follows it is never read.
    if (!kept.empty() && kept.back().StartCode == 0xFFFF) {
      clipped = true;
      break;
    }
    if (segment.EndCode < segment.StartCode) {
      clipped = true;
      continue;
    }
    uint32_t from = segment.StartCode;
    const uint32_t to = segment.EndCode;
    auto run = covered.upper_bound(from);
    // upper_bound gives the first run starting after the code; the run before it matters only if
    // it extends to that code.
    if (run != covered.begin() && std::prev(run)->second >= from) --run;
    // Alternates between jumping over a covered run and keeping the gap up to the next one. With
    // 10 to 20 covered, a segment from 5 to 30 yields the pieces 5 to 9 and 21 to 30.
    while (from <= to) {
      if (run != covered.end() && run->first <= from) {
        from = run->second + 1;
        ++run;
        clipped = true;
        continue;
      }
      const uint32_t last = run != covered.end() ? std::min(to, run->first - 1) : to;
      TCMapItemFormat4Segment piece;
      piece.StartCode = uint16_t(from);
      piece.EndCode = uint16_t(last);
      piece.Delta = segment.Delta;
      piece.RangeOffset = segment.RangeOffset;
      if (!segment.GlyphIds.empty()) {
        // Ids are indexed from the segment's start, so a piece takes the slice at its own distance
        // from there. Both ends are clamped because a segment may hold fewer ids than codes. A
        // piece without ids needs no adjustment, since Delta applies to the code itself.
        const size_t first = std::min<size_t>(from - segment.StartCode, segment.GlyphIds.size());
        const size_t end = std::min<size_t>(last - segment.StartCode + 1, segment.GlyphIds.size());
        piece.GlyphIds.assign(segment.GlyphIds.begin() + ptrdiff_t(first),
                              segment.GlyphIds.begin() + ptrdiff_t(end));
        if (piece.GlyphIds.empty()) piece.GlyphIds.push_back(0);  // still a segment that carries ids
      }
      kept.push_back(std::move(piece));
      from = last + 1;
    }
    // The segment's codes join the covered runs, merged with the runs they touch.
    uint32_t first = segment.StartCode;
    uint32_t last = segment.EndCode;
    auto low = covered.lower_bound(first);
    // Adding 1 also catches a run that ends right before this segment, so neighbouring runs become
    // one.
    if (low != covered.begin() && std::prev(low)->second + 1 >= first) --low;
    auto high = low;
    for (; high != covered.end() && high->first <= last + 1; ++high) {
      first = std::min(first, high->first);
      last = std::max(last, high->second);
    }
    covered.erase(low, high);
    covered.emplace(first, last);
  }
  // When nothing was cut, the loaded segments stay as they are, in their file order. Otherwise the
  // pieces are sorted, because pieces of a later segment may lie before those of an earlier one.
  if (!clipped) return;
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.StartCode < b.StartCode; });
  segments_ = std::move(kept);
}

// Returns -1 when no segment holds the code, and 0 when one holds it but gives it no glyph.
// LookupGlyphIndex relies on the difference: only -1 starts its symbol fallback.
int32_t TCMapItemFormat4::GetGlyphIndex(uint16_t charCode) const {
  for (const auto& segment : segments_) {
    if (segment.StartCode == 0xFFFF) break;
    if (charCode >= segment.StartCode && charCode <= segment.EndCode) return int32_t(segment.Map(charCode));
  }
  return -1;
}

int32_t TCMapItemFormat4::DoCharacterCodeToGlyphIndex(int32_t code) const {
  if (code < 0) return 0;
  if (code > 0xFFFF) return -1;
  return GetGlyphIndex(uint16_t(code));
}

// Unlike the glyph lookup, this does not stop at the segment starting at 0xFFFF and can return it.
const TCMapItemFormat4Segment* TCMapItemFormat4::GetSegment(uint16_t charCode) const {
  for (const auto& segment : segments_)
    if (charCode >= segment.StartCode && charCode <= segment.EndCode) return &segment;
  return nullptr;
}

TCMapItemFormat4Segment* TCMapItemFormat4::FindSegment(uint32_t charCode) {
  // The wider parameter lets AddCharCode ask for the code after 0xFFFF and get nullptr instead of
  // code 0.
  if (charCode > 0xFFFF) return nullptr;
  return const_cast<TCMapItemFormat4Segment*>(GetSegment(uint16_t(charCode)));
}

// Puts the segment before the first one that starts behind it, so a list in rising order stays in
// rising order. CombineSegments needs that order, as it compares list neighbours only.
bool TCMapItemFormat4::InsertSegment(TCMapItemFormat4Segment segment) {
  auto at = segments_.begin();
  for (; at != segments_.end(); ++at) {
    const bool overlaps = (segment.StartCode >= at->StartCode && segment.StartCode <= at->EndCode) ||
                          (segment.EndCode >= at->StartCode && segment.EndCode <= at->EndCode);
    KV_ASSERT(!overlaps);
    if (at->StartCode > segment.EndCode) break;
  }
  segments_.insert(at, std::move(segment));
  return true;
}

void TCMapItemFormat4::AddCharCode(uint16_t charCode, uint16_t glyphIndex) {
  // Looks for a segment holding the code, then for one ending just before it, then for one
  // starting just after it. Only when all three fail is the code isolated, and then it gets a
  // segment of its own that touches no other and needs no merging.
  TCMapItemFormat4Segment* segment = FindSegment(charCode);
  if (!segment && charCode > 0) segment = FindSegment(uint32_t(charCode) - 1);
  if (!segment) segment = FindSegment(uint32_t(charCode) + 1);
  if (!segment) {
    TCMapItemFormat4Segment fresh;
    fresh.StartCode = fresh.EndCode = charCode;
    // Merely a nonzero mark here; the real offset is computed in RebuildSegments.
    fresh.RangeOffset = 1;
    fresh.GlyphIds = {glyphIndex};
    InsertSegment(std::move(fresh));
    return;
  }
  segment->AddCharCode(charCode, glyphIndex);
  // A change at an edge may have closed the gap to a neighbour, for example when 66 is added
  // between 65 and 67.
  if (charCode == segment->StartCode || charCode == segment->EndCode) CombineSegments();
}

void TCMapItemFormat4::CombineSegments() {
  // Goes from the back so that erasing entry i does not move the pairs still to be compared, and a
  // chain of touching segments collapses in one pass.
  for (size_t i = segments_.size(); i-- > 1;) {
    auto& segment = segments_[i - 1];
    if (uint32_t(segment.EndCode) + 1 == segments_[i].StartCode) {
      segment.AddSegment(segments_[i]);
      segments_.erase(segments_.begin() + ptrdiff_t(i));
    }
  }
}

int32_t TCMapItemFormat4::NumCharcodes() const {
  int32_t count = 0;
  for (const auto& segment : segments_) {
    if (segment.StartCode == 0xFFFF) break;
    count += std::max(0, segment.EndCode - segment.StartCode + 1);
  }
  return count;
}

// Codes are numbered across the segments in list order, with the same stop and the same sizes as
// NumCharcodes. With segments 32 to 34 and 65 to 70, index 4 passes the first three codes and
// gives 66. An index outside the count gives 0.
int32_t TCMapItemFormat4::DoGetCharCode(int32_t i) const {
  if (i < 0) return 0;
  for (const auto& segment : segments_) {
    if (segment.StartCode == 0xFFFF) break;
    const int32_t size = std::max(0, segment.EndCode - segment.StartCode + 1);
    if (i < size) return segment.StartCode + i;
    i -= size;
  }
  return 0;
}

bool TCMapItemFormat4::DoExistsCharCodeInRange(int32_t startCode, int32_t endCode) const {
  return std::any_of(segments_.begin(), segments_.end(),
                     [&](const auto& s) { return s.EndCode >= startCode && s.StartCode <= endCode; });
}

void TCMapItemFormat4::DoCalcFirstAndLastChar(int32_t& firstChar, int32_t& lastChar) const {
  // These starting values remain if no segment qualifies, so the first code then exceeds the last.
  firstChar = 0xFFFF;
  lastChar = 0;
  for (const auto& segment : segments_) {
    // Segments ending at 0xFFFF or wholly below the space character do not count; one that
    // straddles 32 counts from 32 on.
    if (segment.EndCode == 0xFFFF || segment.EndCode < 32) continue;
    firstChar = std::min<int32_t>(firstChar, std::max<int32_t>(segment.StartCode, 32));
    lastChar = std::max<int32_t>(lastChar, segment.EndCode);
  }
}

void TCMapItemFormat4::ForEachMapping(const std::function<void(uint32_t, uint32_t)>& visit) const {
  for (const auto& segment : segments_) {
    if (segment.StartCode == 0xFFFF) break;
    // The counter is wider than 16 bits so that a segment ending at 0xFFFF ends the loop instead
    // of wrapping to 0. Codes mapped to glyph 0 are visited too.
    for (uint32_t code = segment.StartCode; code <= segment.EndCode; ++code)
      visit(code, segment.Map(code));
  }
}

namespace {

// Lies above every 16-bit glyph index, so it cannot be confused with a mapped glyph, not even with
// glyph 0.
constexpr uint32_t kUnmapped = 0xFFFFFFFF;

// Runs of at least this many codes with consecutive glyphs become segments without glyph ids.
constexpr uint32_t kMinDeltaRun = 21;

}  // namespace

// Flattens the segments into one glyph per code and builds a new list from that: long runs of
// consecutive glyphs first, then id arrays for the rest, then the closing segment and the range
// offsets. Pointers and references to segments do not survive it. Codes mapped to glyph 0 are
// dropped, except code 0.
void TCMapItemFormat4::RebuildSegments() {
  std::vector<uint32_t> map(0x10000, kUnmapped);
  for (const auto& segment : segments_) {
    if (segment.StartCode == 0xFFFF) continue;
    for (uint32_t code = segment.StartCode; code <= segment.EndCode; ++code)
      if (const uint32_t glyph = segment.Map(code); glyph != 0 || code == 0) map[code] = glyph;
  }
  segments_.clear();
  std::vector<bool> taken(0x10000, false);
  auto addDelta = [&](uint32_t start, uint32_t end) {
    TCMapItemFormat4Segment segment;
    segment.StartCode = uint16_t(start);
    segment.EndCode = uint16_t(end);
    // The difference is stored modulo 65536: code 32 with glyph 3 gives 0xFFE3, and 32 + 0xFFE3 is
    // 0x10003, which Map cuts back to 3.
    segment.Delta = uint16_t((map[start] - start) & 0xFFFF);
    segments_.push_back(segment);
    for (uint32_t code = start; code <= end; ++code)
      taken[code] = true;
  };
  // Runs of consecutive glyphs; every code of a run shorter than the minimum is left to the arrays.
  auto deltaPass = [&](uint32_t minRun, auto include) {
    uint32_t start = kUnmapped;
    for (uint32_t code = 0; code <= 0x10000; ++code) {
      const bool continues = code < 0x10000 && start != kUnmapped && map[code] != kUnmapped && !taken[code] &&
                             include(code) && map[code] == map[code - 1] + 1;
      if (continues) continue;
      if (start != kUnmapped && code - start >= minRun && code <= 0xFFFF) addDelta(start, code - 1);
      start = code < 0x10000 && map[code] != kUnmapped && !taken[code] && include(code) ? code : kUnmapped;
    }
  };
  deltaPass(kMinDeltaRun, [](uint32_t) { return true; });
  auto arrayPass = [&](auto include) {
    std::vector<TCMapItemFormat4Segment> arrays;
    for (uint32_t code = 0; code < 0xFFFF; ++code) {
      if (map[code] == kUnmapped || taken[code] || !include(code)) continue;
      TCMapItemFormat4Segment segment;
      segment.StartCode = uint16_t(code);
      // Takes every mapped, free code up to the first gap, whatever its glyph. The code it stops
      // at is unmapped, taken or excluded, so the outer loop can step past it without losing
      // anything.
      for (; code <= 0xFFFF && map[code] != kUnmapped && !taken[code] && include(code); ++code)
        segment.GlyphIds.push_back(uint16_t(map[code]));
      segment.EndCode = uint16_t(code - 1);
      for (uint32_t c = segment.StartCode; c <= segment.EndCode; ++c)
        taken[c] = true;
      segments_.push_back(std::move(segment));
    }
  };
  arrayPass([](uint32_t) { return true; });

  // idRangeOffset is 16 bits: when the arrays reach too far, the codes of the arrays from there on
  // become delta segments of their own (one per run of consecutive glyphs, however short).
  for (;;) {
    // Offsets depend on the final order, so the sort is repeated each round. Every round turns at
    // least one array into delta segments and creates no new array, so the loop ends; another
    // round is needed because the added segments push the remaining arrays further away.
    std::sort(segments_.begin(), segments_.end(),
              [](const auto& a, const auto& b) { return a.EndCode < b.EndCode; });
    // Counts the closing segment that is appended after the loop, so that the distances tested
    // here equal the offsets stored later.
    const size_t segCount =
        segments_.size() + (segments_.empty() || segments_.back().EndCode != 0xFFFF ? 1 : 0);
    size_t idsBefore = 0;
    size_t overflowAt = segments_.size();
    for (size_t i = 0; i < segments_.size(); ++i) {
      if (segments_[i].GlyphIds.empty()) continue;
      if (2 * (segCount - i) + 2 * idsBefore >= 0x10000) {
        overflowAt = i;
        break;
      }
      idsBefore += segments_[i].GlyphIds.size();
    }
    if (overflowAt == segments_.size()) break;
    const uint16_t from = segments_[overflowAt].StartCode;
    // The codes must be freed before their arrays are erased, because the delta pass skips taken
    // codes.
    for (auto& segment : segments_)
      if (!segment.GlyphIds.empty() && segment.StartCode >= from)
        for (uint32_t c = segment.StartCode; c <= segment.EndCode; ++c)
          taken[c] = false;
    std::erase_if(segments_, [&](const auto& s) { return !s.GlyphIds.empty() && s.StartCode >= from; });
    deltaPass(1, [from](uint32_t code) { return code >= from; });
  }
  // The format demands a last segment ending at 0xFFFF. Delta 1 maps that code to 0, as 0xFFFF + 1
  // wraps.
  if (segments_.empty() || segments_.back().EndCode != 0xFFFF) {
    TCMapItemFormat4Segment terminator;
    terminator.StartCode = terminator.EndCode = 0xFFFF;
    terminator.Delta = 1;
    segments_.push_back(terminator);
  }
  size_t idsBefore = 0;
  for (size_t i = 0; i < segments_.size(); ++i) {
    auto& segment = segments_[i];
    if (segment.GlyphIds.empty()) {
      segment.RangeOffset = 0;
      continue;
    }
    // The distance from this offset field to the segment's ids: the fields from here to the end
    // plus the ids of earlier arrays. With 3 segments, index 1 and 5 ids before, it is 4 + 10 = 14
    // bytes.
    segment.RangeOffset = uint16_t(2 * (segments_.size() - i) + 2 * idsBefore);
    idsBefore += segment.GlyphIds.size();
  }
}

// Measures by rebuilding, so the segments are changed by the call. The fixed fields take 16 bytes:
// 2 segments with 10 ids make 16 + 16 + 20 = 52.
size_t TCMapItemFormat4::WrittenSize() {
  RebuildSegments();
  size_t idCount = 0;
  for (const auto& segment : segments_)
    idCount += segment.GlyphIds.size();
  return 16 + 8 * segments_.size() + 2 * idCount;
}

void TCMapItemFormat4::DropCodesFrom(uint32_t limit) {
  // Has to come first: every segment left then starts below the limit, so the subtractions that
  // follow cannot go below zero. A limit of 0 empties the list, and the closing segment returns
  // with the next rebuild.
  std::erase_if(segments_, [limit](const auto& segment) { return segment.StartCode >= limit; });
  for (auto& segment : segments_) {
    if (segment.EndCode < limit) continue;
    segment.EndCode = uint16_t(limit - 1);
    if (segment.GlyphIds.size() > size_t(limit - segment.StartCode))
      segment.GlyphIds.resize(limit - segment.StartCode);
  }
}

void TCMapItemFormat4::DoSave(TSfntWriter& writer) {
  // Must precede all writing, since it settles the number of segments, their order and their range
  // offsets.
  RebuildSegments();
  const size_t segCount = segments_.size();
  size_t idCount = 0;
  for (const auto& segment : segments_)
    idCount += segment.GlyphIds.size();
  // The search fields derive from the largest power of two not above the segment count. For 5
  // segments the range is 8, the selector 2 and the remaining shift 10 - 8 = 2.
  uint32_t searchRange = 2;
  while (searchRange * 2 <= 2 * segCount)
    searchRange *= 2;
  uint32_t entrySelector = 0;
  while ((2u << entrySelector) < searchRange)
    ++entrySelector;
  writer.U16(4);
  // The length field is 16 bits; the cmap table splits a larger map before it gets here, and a subtable
  // written on its own keeps the low bits (readers take the segment arrays from segCountX2).
  writer.U16(uint32_t((16 + 8 * segCount + 2 * idCount) & 0xFFFF));
  writer.U16(Language & 0xFFFF);
  writer.U16(uint32_t(2 * segCount));
  writer.U16(searchRange);
  writer.U16(entrySelector);
  writer.U16(uint32_t(2 * segCount - searchRange));
  for (const auto& segment : segments_)
    writer.U16(segment.EndCode);
  writer.U16(0);
  for (const auto& segment : segments_)
    writer.U16(segment.StartCode);
  for (const auto& segment : segments_)
    writer.U16(segment.Delta);
  for (const auto& segment : segments_)
    writer.U16(segment.RangeOffset);
  for (const auto& segment : segments_)
    for (const uint16_t id : segment.GlyphIds)
      writer.U16(id);
}

// ---- formats 6 and 10

void TCMapItemFormat6::DoLoad(TSfntReader& reader) {
  reader.U16();
  Language = reader.U16();
  FirstCode = reader.U16();
  const size_t count = reader.U16();
  // The stated count is cut to the words left in the data, so a damaged count cannot force a large
  // allocation.
  GlyphIds.resize(std::min(count, reader.Remaining() / 2));
  for (auto& id : GlyphIds)
    id = reader.U16();
}

void TCMapItemFormat6::DoSave(TSfntWriter& writer) {
  writer.U16(6);
  writer.U16(uint32_t(2 * GlyphIds.size() + 10));
  writer.U16(Language & 0xFFFF);
  writer.U16(FirstCode);
  writer.U16(uint32_t(GlyphIds.size()));
  for (const uint16_t id : GlyphIds)
    writer.U16(id);
}

int32_t TCMapItemFormat6::DoCharacterCodeToGlyphIndex(int32_t code) const {
  // The 64-bit difference keeps a negative code, or one below FirstCode, negative so that the
  // range check rejects it. Such codes give 0 here, not the -1 of format 4.
  const int64_t index = int64_t(code) - FirstCode;
  return index >= 0 && index < int64_t(GlyphIds.size()) ? GlyphIds[size_t(index)] : 0;
}

void TCMapItemFormat6::ForEachMapping(const std::function<void(uint32_t, uint32_t)>& visit) const {
  for (size_t k = 0; k < GlyphIds.size(); ++k)
    visit(FirstCode + uint32_t(k), GlyphIds[k]);
}

void TCMapItemFormat10::DoLoad(TSfntReader& reader) {
  reader.U16();
  reader.U32();
  Language = reader.U32();
  FirstCode = reader.U32();
  const size_t count = reader.U32();
  GlyphIds.resize(std::min(count, reader.Remaining() / 2));
  for (auto& id : GlyphIds)
    id = reader.U16();
}

// ---- formats 12 and 13

void TCMapItemFormat12::DoLoad(TSfntReader& reader) {
  reader.U16();
  reader.U32();
  Language = reader.U32();
  // Each group takes 12 bytes, so the stated count is capped by what remains of the data before
  // memory is allotted.
  const size_t count = std::min<size_t>(reader.U32(), reader.Remaining() / 12);
  Groups.resize(count);
  for (auto& group : Groups) {
    group.StartCharCode = reader.U32();
    group.EndCharCode = reader.U32();
    group.StartGlyphID = reader.U32();
  }
}

void TCMapItemFormat12::DoSave(TSfntWriter& writer) {
  // Formats 12 and 13 share one layout; ManyToOne only decides whether a group's glyph rises with
  // the code or serves the whole group.
  writer.U16(ManyToOne() ? 13 : 12);
  writer.U16(0);
  writer.U32(uint32_t(16 + 12 * Groups.size()));
  writer.U32(Language);
  writer.U32(uint32_t(Groups.size()));
  for (const auto& group : Groups) {
    writer.U32(group.StartCharCode);
    writer.U32(group.EndCharCode);
    writer.U32(group.StartGlyphID);
  }
}

// Relies on the map's rising order: a code extends the last group only if both code and glyph go
// on by one. 65 to 10, 66 to 11 and 68 to 13 give the groups 65-66 from glyph 10 and 68-68 from
// glyph 13.
void TCMapItemFormat12::SetMappings(const std::map<uint32_t, uint32_t>& codes) {
  Groups.clear();
  for (const auto& [code, glyph] : codes) {
    if (!Groups.empty() && Groups.back().EndCharCode + 1 == code &&
        Groups.back().StartGlyphID + (code - Groups.back().StartCharCode) == glyph)
      Groups.back().EndCharCode = code;
    else
      Groups.push_back({code, code, glyph});
  }
}

int32_t TCMapItemFormat12::DoCharacterCodeToGlyphIndex(int32_t code) const {
  const uint32_t c = uint32_t(code);
  for (const auto& group : Groups)
    if (code >= 0 && group.StartCharCode <= c && c <= group.EndCharCode)
      return int32_t(ManyToOne() ? group.StartGlyphID : group.StartGlyphID + (c - group.StartCharCode));
  return 0;
}

void TCMapItemFormat12::ForEachMapping(const std::function<void(uint32_t, uint32_t)>& visit) const {
  // Groups of a sound subtable never overlap, so no more codes are visited than Unicode has; a damaged
  // subtable stops there.
  uint64_t budget = 0x110000;
  for (const auto& group : Groups)
    for (uint64_t c = group.StartCharCode; c <= group.EndCharCode && c <= 0x10FFFF && budget > 0;
         ++c, --budget)
      visit(uint32_t(c),
            ManyToOne() ? group.StartGlyphID : group.StartGlyphID + uint32_t(c - group.StartCharCode));
}

// ---- the table

TCustomCMapItem& TttCmap::GetItem(int32_t i) const {
  if (i < 0 || i >= Count()) throw Exception("List index out of bounds (" + std::to_string(i) + ")");
  return *items_[size_t(i)];
}

// Returns the first match, still owned by the table, or nullptr.
TCustomCMapItem* TttCmap::FindCmap(int32_t platformID, int32_t encodingID) const {
  for (const auto& item : items_)
    if (item->PlatformID == platformID && item->EncodingID == encodingID) return item.get();
  return nullptr;
}

// Takes ownership. The returned reference survives later additions, because the list holds
// pointers and the item itself does not move.
TCustomCMapItem& TttCmap::AddCMap(std::unique_ptr<TCustomCMapItem> item) {
  return *items_.emplace_back(std::move(item));
}

// Asks the subtables in list order until one gives a real glyph; glyph 0 is accepted only for code
// 0. Otherwise the last subtable's answer, 0 or -1, is returned, and -1 if there are none.
int32_t TttCmap::GetGlyphIndex(int32_t charCode) const {
  int32_t result = -1;
  for (const auto& item : items_) {
    result = item->CharacterCodeToGlyphIndex(charCode);
    if (result > 0 || (result == 0 && charCode == 0)) break;
  }
  return result;
}

bool TttCmap::ExistsCharacterCodeInRange(int32_t startCode, int32_t endCode) const {
  for (const auto& item : items_)
    if (item->PlatformID == 3 && item->EncodingID == 1 && item->ExistsCharCodeInRange(startCode, endCode))
      return true;
  return false;
}

void TttCmap::CalcFirstAndLastChar(int32_t& firstChar, int32_t& lastChar) const {
  // The full range stands when there is no Windows Unicode subtable (platform 3, encoding 1).
  firstChar = 0;
  lastChar = 0xFFFF;
  for (const auto& item : items_)
    if (item->PlatformID == 3 && item->EncodingID == 1) item->CalcFirstAndLastChar(firstChar, lastChar);
}

namespace {

std::unique_ptr<TCustomCMapItem> CreateCMapItem(uint16_t format) {
  switch (format) {
    case 0:
      return std::make_unique<TCMapItemFormat0>();
    case 2:
      return std::make_unique<TCMapItemFormat2>();
    case 4:
      return std::make_unique<TCMapItemFormat4>();
    case 6:
      return std::make_unique<TCMapItemFormat6>();
    case 8:
      return std::make_unique<TCMapItemFormat8>();
    case 10:
      return std::make_unique<TCMapItemFormat10>();
    case 12:
      return std::make_unique<TCMapItemFormat12>();
    case 13:
      return std::make_unique<TCMapItemFormat13>();
    case 14:
      return std::make_unique<TCMapItemFormat14>();
    default:
      return nullptr;
  }
}

// The length a subtable states for itself (its format decides where), cut to the table.
size_t SubtableLength(std::span<const uint8_t> table, size_t at, uint16_t format) {
  TSfntReader reader(table);
  // Skips the format word. Formats up to 6 have a 16-bit length next and format 14 a 32-bit one;
  // the others put a reserved word before their 32-bit length. A length of 50 stated 80 bytes into
  // a 100-byte table is cut to 20.
  reader.Seek(at + 2);
  size_t length = 0;
  if (format <= 6)
    length = reader.U16();
  else if (format == 14)
    length = reader.U32();
  else {
    reader.U16();
    length = reader.U32();
  }
  return std::min(length, table.size() - std::min(at, table.size()));
}

// Fonts carry a handful of subtables. Each one read costs up to a full code map in memory, and a damaged
// or hostile table can point thousands of records at one large subtable: records past this are passed
// over.
constexpr uint16_t kMaxCmapRecords = 64;

}  // namespace

void TttCmap::DoLoad(TSfntReader& reader) {
  Clear();
  const uint16_t version = reader.U16();
  const uint16_t count = reader.U16();
  struct TRecord {
    uint16_t platform, encoding;
    uint32_t offset;
  };
  // All records are collected before any subtable is read, as reading a subtable moves the same
  // reader elsewhere.
  std::vector<TRecord> records;
  for (uint16_t i = 0; i < count && i < kMaxCmapRecords && reader.Has(8); ++i) {
    const uint16_t platform = reader.U16(), encoding = reader.U16();
    records.push_back({platform, encoding, reader.U32()});
  }
  for (const TRecord& record : records) {
    // A record pointing outside the table (a damaged font) is passed over.
    if (size_t(record.offset) + 2 > reader.Size()) continue;
    reader.Seek(record.offset);
    const uint16_t format = reader.U16();
    std::unique_ptr<TCustomCMapItem> item = CreateCMapItem(format);
    if (!item) {
      // Only that subtable is lost: the others map as they did.
      if (IgnoreErrors) continue;
      throw ESfntError("Unbekannte CMAP Tabelle (Formatnummer: " + std::to_string(format) + ")");
    }
    item->TableVersion = version;
    item->PlatformID = record.platform;
    item->EncodingID = record.encoding;
    // A format 0 subtable filed under platform 0, encoding 0 is treated as a Macintosh one, and is
    // also saved that way.
    if (record.platform == 0 && record.encoding == 0 && format == 0) item->PlatformID = 1;
    const auto raw =
        reader.Data().subspan(record.offset, SubtableLength(reader.Data(), record.offset, format));
    // The raw bytes are set before loading because format 2 answers its lookups from them.
    item->RawBytes().assign(raw.begin(), raw.end());
    item->LoadFromStream(reader);
    AddCMap(std::move(item));
  }
}

void TttCmap::SplitOversizedFormat4() {
  constexpr size_t kMaxFormat4Size = 0xFFFF;
  // The count is fixed up front, so format 12 items appended below are not visited.
  const size_t count = items_.size();
  for (size_t i = 0; i < count; ++i) {
    if (items_[i]->FormatType() != cftFormat4) continue;
    // Stays valid when an item is appended below, since only the pointer list may be reallocated.
    auto& narrow = static_cast<TCMapItemFormat4&>(*items_[i]);
    if (narrow.WrittenSize() <= kMaxFormat4Size) continue;
    // The whole map, with what a format 12 subtable of the full repertoire already holds, goes there.
    if (narrow.PlatformID == 0 || narrow.PlatformID == 3) {
      const int32_t encoding = narrow.PlatformID == 0 ? 4 : 10;
      TCustomCMapItem* existing = FindCmap(narrow.PlatformID, encoding);
      TCMapItemFormat12* wide = existing && existing->FormatType() == cftFormat12
                                    ? static_cast<TCMapItemFormat12*>(existing)
                                    : nullptr;
      std::map<uint32_t, uint32_t> codes;
      // Existing entries go in first, and emplace does not overwrite, so they win over the format
      // 4 entries for the same code.
      if (wide) wide->VisitMappings([&](uint32_t code, uint32_t glyph) { codes.emplace(code, glyph); });
      narrow.VisitMappings([&](uint32_t code, uint32_t glyph) {
        if (glyph != 0) codes.emplace(code, glyph);
      });
      if (!wide) {
        auto made = std::make_unique<TCMapItemFormat12>();
        made->PlatformID = narrow.PlatformID;
        made->EncodingID = encoding;
        made->TableVersion = narrow.TableVersion;
        wide = made.get();
        items_.push_back(std::move(made));
      }
      wide->SetMappings(codes);
    }
    // The format 4 keeps the codes below the highest limit that fits (found by halving).
    const std::vector<TCMapItemFormat4Segment> all = narrow.Segments();
    // The map cut at fits is known to fit and the one cut at tooLarge is not: an empty map takes
    // 24 bytes, and the full one was measured above. The gap halves each round until the two are
    // neighbours.
    uint32_t fits = 0, tooLarge = 0x10000;
    while (tooLarge - fits > 1) {
      const uint32_t limit = fits + (tooLarge - fits) / 2;
      // Each trial starts again from the full copy, because both the cut and the measuring change
      // the segments.
      narrow.SetSegments(all);
      narrow.DropCodesFrom(limit);
      (narrow.WrittenSize() <= kMaxFormat4Size ? fits : tooLarge) = limit;
    }
    narrow.SetSegments(all);
    narrow.DropCodesFrom(fits);
  }
}

void TttCmap::DoSave(TSfntWriter& writer) {
  // Comes before the sort and the count, since it can add items.
  SplitOversizedFormat4();
  std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
    return std::tie(a->PlatformID, a->EncodingID, a->TableVersion) <
           std::tie(b->PlatformID, b->EncodingID, b->TableVersion);
  });
  writer.U16(0);
  writer.U16(uint32_t(items_.size()));
  std::vector<uint8_t> buffer;
  TSfntWriter subtables(buffer);
  std::vector<uint32_t> offsets;
  for (const auto& item : items_) {
    // Offsets count from the start of the table: a 4-byte header, 8 bytes per record, then the
    // subtables so far. With two subtables, the first taking 262 bytes, they are 20 and 282.
    offsets.push_back(uint32_t(4 + 8 * items_.size() + buffer.size()));
    item->SaveToStream(subtables);
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    writer.U16(uint32_t(items_[i]->PlatformID));
    writer.U16(uint32_t(items_[i]->EncodingID));
    writer.U32(offsets[i]);
  }
  writer.Bytes(buffer);
}

// Builds a byte-sized map from the list, which is left sorted by code. Glyphs from 256 up do not
// fit into a byte and are skipped, as are codes from 256 up other than the Euro sign (8364), which
// is entered at its Mac Roman position 219.
void TttCmap::Add_1_0_Map(TCharCodeGlyphIndexList& list) {
  if (list.Count() == 0) return;
  list.SortByCharCode();
  auto item = std::make_unique<TCMapItemFormat0>();
  item->PlatformID = 1;
  item->EncodingID = 0;
  // The lowest code (usually .notdef's) is not entered.
  for (int32_t i = 1; i < list.Count(); ++i) {
    const int32_t code = list.GetCharCode(i), glyph = list.GetGlyphIndex(i);
    if (glyph < 0 || glyph >= 256) continue;
    if (code >= 0 && code < 256)
      item->SetGlyphIndex(uint8_t(glyph), uint8_t(code));
    else if (code == 8364)
      item->SetGlyphIndex(uint8_t(glyph), 219);
  }
  AddCMap(std::move(item));
}

void TttCmap::Add_3_1_Map(TCharCodeGlyphIndexList& list) {
  if (list.Count() == 0) return;
  list.SortByCharCode();
  auto item = std::make_unique<TCMapItemFormat4>();
  item->PlatformID = 3;
  item->EncodingID = 1;
  TCMapItemFormat4Segment segment;
  bool open = false;
  for (const auto& entry : list.Items()) {
    // Code 0xFFFF is left out because it belongs to the closing segment, which is added on
    // writing.
    if (entry.CharCode < 0 || entry.CharCode >= 0xFFFF) continue;
    // With the codes sorted, each one either extends the open segment, repeats its last code or
    // starts a new one: 65, 66, 66, 70 give the segments 65 to 66 and 70. The open flag keeps the
    // first code from being compared with a segment that does not exist yet.
    if (open && entry.CharCode == segment.EndCode + 1) {
      segment.EndCode = uint16_t(entry.CharCode);
      segment.GlyphIds.push_back(uint16_t(entry.GlyphIndex));
      continue;
    }
    if (open && entry.CharCode == segment.EndCode) continue;  // a repeated code keeps its first glyph
    if (open) item->AddSegment(std::move(segment));
    segment = {};
    segment.StartCode = segment.EndCode = uint16_t(entry.CharCode);
    segment.GlyphIds = {uint16_t(entry.GlyphIndex)};
    open = true;
  }
  if (open) item->AddSegment(std::move(segment));
  AddCMap(std::move(item));
}

int32_t LookupGlyphIndex(const TCustomCMapItem* item, int32_t code, bool remapToMacRoman,
                         bool symbolFallback) {
  if (!item) return 0;
  // Codes outside one byte have no Mac Roman counterpart and become -1, which no subtable maps.
  if (remapToMacRoman) code = code < 0 || code > 255 ? -1 : WinAnsiToMacRoman(code);
  int32_t glyph = item->CharacterCodeToGlyphIndex(code);
  // Symbol fonts often keep their characters at 0xF000 to 0xF0FF, so a code no segment holds is
  // tried at its twin: 0x41 at 0xF041, and 0xF041 at 0x41. A result of 0 does not lead here, and
  // the second try may still return -1.
  if (glyph == -1 && symbolFallback) {
    if (code >= 0 && code < 256)
      glyph = item->CharacterCodeToGlyphIndex(code | 0xF000);
    else if (code >= 0xF000)
      glyph = item->CharacterCodeToGlyphIndex(code & 0xFF);
  }
  return glyph;
}
