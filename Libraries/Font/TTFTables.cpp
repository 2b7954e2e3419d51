/*
 * Moves tables between bytes and fields. The public load, save and assign calls of the base class
 * wrap a reader or writer around the bytes, or check the class, and then hand over to each table's
 * virtual Do methods. Some tables cannot be read alone: hmtx needs counts from hhea and maxp, and
 * loca needs its offset count and offset format set beforehand. The head dates come from a
 * replaceable clock that a mutex guards for the whole process.
 */
#include "Libraries/Font/TTFTables.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <typeinfo>

void TttCustomTable::LoadFromStream(TStream& stream) {
  const int64_t count = Length > 0 ? Length : stream.GetSize() - stream.Position();
  const std::vector<uint8_t> bytes = ReadStreamBytes(stream, count);
  LoadFromBytes(bytes);
}

void TttCustomTable::LoadFromBytes(std::span<const uint8_t> bytes) {
  TSfntReader reader(bytes);
  DoLoad(reader);
}

void TttCustomTable::SaveToStream(TStream& stream) {
  // The table is built in memory first, so an error in DoSave leaves the stream unwritten.
  const std::vector<uint8_t> bytes = SaveToBytes();
  if (!bytes.empty()) stream.WriteBuffer(bytes);
}

void TttCustomTable::Assign(const TttCustomTable& source) {
  if (&source == this) return;
  // Compares the exact classes: a TttCFF does not accept a plain TttUnknownTable, although it
  // derives from it. The static_casts in the DoAssign overrides rely on this test.
  if (typeid(source) != typeid(*this))
    throw ESfntError("Cannot assign table '" + source.TableName() + "' to table '" + TableName() + "'");
  DoAssign(source);
}

// Not const, since DoSave may correct fields: TttHead clamps UnitsPerEm while writing.
std::vector<uint8_t> TttCustomTable::SaveToBytes() {
  std::vector<uint8_t> bytes;
  TSfntWriter writer(bytes);
  DoSave(writer);
  return bytes;
}

void TttUnknownTable::DoLoad(TSfntReader& reader) {
  const std::span<const uint8_t> bytes = reader.Bytes(reader.Remaining());
  data_.assign(bytes.begin(), bytes.end());
}

// ---- clock

namespace {

// Function-local statics are built on first use, so the clock also works during the static
// initialization of other units.
std::mutex& ClockLock() {
  static std::mutex lock;
  return lock;
}

TFontClock& InstalledClock() {
  static TFontClock clock;
  return clock;
}

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kSecondsTo1970 = 2082844800;

}  // namespace

int64_t FontNow() {
  {
    // The lock stays held while the installed clock runs, so that clock must not call FontNow or
    // SetFontClock itself: the mutex is not recursive.
    std::lock_guard guard(ClockLock());
    if (InstalledClock()) return InstalledClock()();
  }
  // The system clock counts from 1970, so the offset moves it to the 1904 epoch; 1970-01-01 00:00
  // gives 2082844800.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() + kSecondsTo1970;
}

void SetFontClock(TFontClock clock) {
  std::lock_guard guard(ClockLock());
  // An empty function tests false in FontNow, which then falls through to the system clock.
  InstalledClock() = std::move(clock);
}

// ---- head

namespace {

constexpr uint32_t kHeadMagic = 0x5F0F3CF5;
// Flag bits 0-5 and 11-13 in the order of TTrueTypeHeaderFlag.
constexpr int kHeaderFlagBits[] = {0, 1, 2, 3, 4, 5, 11, 12, 13};

}  // namespace

uint32_t TttHead::CalcCheckSum(std::span<const uint8_t> bytes) const {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  // Bytes 8 to 11 hold the checksum adjustment, which depends on the checksum of the whole font,
  // so head is summed with them as zero. The size test covers a table shorter than 12 bytes.
  for (size_t i = 8; i < 12 && i < copy.size(); ++i)
    copy[i] = 0;
  return SfntChecksum(copy);
}

void TttHead::DoInitialize(TOTFOutlineType) {
  Version = FontRevision = 0x00010000;
  Flags = {};
  UnitsPerEm = 2048;
  XMin = YMin = XMax = YMax = 0;
  MacStyles = {};
  // One clock reading serves both dates, so a new font has them equal.
  CreationDate = ModificationDate = FontNow();
  LowestRecPPEM = 0;
  FontDirectionHint = fdhLeftToRight;
  OffsetType = otLong;
  GlyphDataFormat = 0;
}

void TttHead::DoLoad(TSfntReader& reader) {
  // 54 bytes is the fixed length of head. The test comes before the first assignment, so a short
  // table leaves the fields as they were.
  if (reader.Size() < 54)
    throw ESfntError("Ungültige Länge im TrueType Header (" + std::to_string(reader.Size()) + " Bytes).");
  Version = reader.U32();
  FontRevision = reader.U32();
  // Skips the checksum adjustment; it is not kept, and DoSave writes 0 in its place.
  reader.U32();
  if (reader.U32() != kHeadMagic) throw ESfntError("Magische Zahl im TrueType Header nicht gefunden.");
  const uint16_t flags = reader.U16();
  Flags = {};
  // Maps file bits to enum positions: 0x0801 has bits 0 and 11 and gives hfBaseLine and
  // hfLossless, the entry at index 6. Bits missing from the list are dropped and do not return on
  // a save.
  for (size_t i = 0; i < std::size(kHeaderFlagBits); ++i)
    if (flags & (1u << kHeaderFlagBits[i])) Flags.Include(TTrueTypeHeaderFlag(i));
  UnitsPerEm = reader.U16();
  CreationDate = reader.I64();
  ModificationDate = reader.I64();
  XMin = reader.I16();
  YMin = reader.I16();
  XMax = reader.I16();
  YMax = reader.I16();
  MacStyles = TMacStyles::FromBits(reader.U16() & 0x7F);
  LowestRecPPEM = reader.U16();
  switch (reader.I16()) {
    case 0:
      FontDirectionHint = fdhMixedDirectional;
      break;
    case 1:
      FontDirectionHint = fdhLeftToRight;
      break;
    case -1:
      FontDirectionHint = fdhRightToLeft;
      break;
    case -2:
      FontDirectionHint = fdhRightToLeftNeutrals;
      break;
    default:
      FontDirectionHint = fdhLeftToRightNeutrals;
      break;
  }
  // Any nonzero format counts as long. TttLoca decodes by its own OffsetType, which has to agree
  // with this one before loca is read.
  OffsetType = reader.I16() == 0 ? otSmall : otLong;
  GlyphDataFormat = reader.I16();
}

void TttHead::DoSave(TSfntWriter& writer) {
  // The clamped value stays in the object, so saving with UnitsPerEm 0 leaves it at 16.
  UnitsPerEm = std::clamp(UnitsPerEm, 16, 16384);
  writer.U32(Version);
  writer.U32(FontRevision);
  writer.U32(0);
  writer.U32(kHeadMagic);
  uint32_t flags = 0;
  for (size_t i = 0; i < std::size(kHeaderFlagBits); ++i)
    if (Flags.Contains(TTrueTypeHeaderFlag(i))) flags |= 1u << kHeaderFlagBits[i];
  writer.U16(flags);
  writer.U16(uint32_t(UnitsPerEm));
  writer.I64(CreationDate);
  writer.I64(ModificationDate);
  writer.I16(XMin);
  writer.I16(YMin);
  writer.I16(XMax);
  writer.I16(YMax);
  writer.U16(uint32_t(MacStyles.Bits() & 0x7F));
  writer.U16(uint32_t(LowestRecPPEM));
  // Writes 2 whatever FontDirectionHint holds, so a font read with hint 1 comes back as
  // fdhLeftToRightNeutrals after a save.
  writer.I16(2);
  writer.I16(OffsetType == otLong ? 1 : 0);
  writer.I16(GlyphDataFormat);
}

// ---- hhea

void TttHhea::DoInitialize(TOTFOutlineType) {
  Version = 0x00010000;
  Ascender = Descender = LineGap = AdvanceWidthMax = MinLeftSideBearing = MinRightSideBearing = XMaxExtent =
      0;
  CaretSlopeRise = 0;
  CaretSlopeRun = 1;
  MetricDataFormat = 0;
  NumberOfHMetrics = 0;
}

void TttHhea::DoLoad(TSfntReader& reader) {
  // A table of another length is passed over without an error, and the fields keep their earlier
  // values.
  if (reader.Size() != 36) return;
  Version = reader.U32();
  if (Version != 0x00010000) Version = 0x00010000;
  Ascender = reader.I16();
  Descender = reader.I16();
  LineGap = reader.I16();
  AdvanceWidthMax = reader.U16();
  MinLeftSideBearing = reader.I16();
  MinRightSideBearing = reader.I16();
  XMaxExtent = reader.I16();
  CaretSlopeRise = reader.I16();
  CaretSlopeRun = reader.I16();
  CaretOffset = reader.I16();
  // Four reserved 16-bit fields, which DoSave writes as zeros.
  reader.Skip(8);
  MetricDataFormat = reader.I16();
  NumberOfHMetrics = reader.U16();
}

void TttHhea::DoSave(TSfntWriter& writer) {
  writer.U32(Version);
  // The list follows the file layout: 4 version bytes and 16 values of 2 bytes make the 36 that
  // DoLoad expects.
  for (int32_t value :
       {Ascender, Descender, LineGap, AdvanceWidthMax, MinLeftSideBearing, MinRightSideBearing, XMaxExtent,
        CaretSlopeRise, CaretSlopeRun, CaretOffset, 0, 0, 0, 0, MetricDataFormat, NumberOfHMetrics})
    writer.I16(value);
}

// ---- hmtx

void TttHmtx::SetLoadParams(int32_t numHorizMetrics, int32_t numGlyphs) {
  loadNumHorizMetrics_ = numHorizMetrics;
  loadNumGlyphs_ = numGlyphs;
}

void TttHmtx::DoLoad(TSfntReader& reader) {
  // Both counts start at -1, so a read without SetLoadParams fails here.
  if (loadNumHorizMetrics_ < 0 || loadNumGlyphs_ < 0) throw ESfntError("Load Params not set");
  const int64_t length = int64_t(reader.Size());
  // Cuts the count to what the bytes can hold. With 10 bytes, 5 long metrics and 6 glyphs, the
  // count becomes 2, one more bearing follows, and glyphs 3 to 5 keep zero records.
  if (length / 4 < loadNumHorizMetrics_) loadNumHorizMetrics_ = int32_t(length / 4);
  const int32_t glyphs = loadNumGlyphs_;
  const int32_t longCount = std::min(loadNumHorizMetrics_, glyphs);
  const int64_t further = std::max<int64_t>(
      0, std::min<int64_t>(glyphs - longCount, (length - 4 * int64_t(loadNumHorizMetrics_)) / 2));
  metrics_.assign(size_t(glyphs), {});
  // Without a long metric (hhea counts none, or the font no glyph) no width can be read.
  if (longCount <= 0) return;
  for (int32_t i = 0; i < longCount; ++i) {
    metrics_[size_t(i)].advanceWidth = reader.U16();
    metrics_[size_t(i)].lsb = reader.I16();
  }
  for (int64_t i = longCount; i < longCount + further; ++i) {
    // Glyphs after the long metrics store only a bearing and share the last long metric's width.
    metrics_[size_t(i)].advanceWidth = metrics_[size_t(longCount - 1)].advanceWidth;
    metrics_[size_t(i)].lsb = reader.I16();
  }
}

int32_t TttHmtx::NumHorizontalMetrics() const {
  if (metrics_.empty()) return 0;
  const uint16_t last = metrics_.back().advanceWidth;
  // Searches back for the last width that differs from the final one. Widths 500, 600, 600, 600
  // stop at index 0 and give 2: the 500 and the first 600. If none differs, one long metric is
  // enough.
  for (size_t i = metrics_.size(); i-- > 0;)
    if (metrics_[i].advanceWidth != last) return int32_t(i) + 2;
  return 1;
}

void TttHmtx::DoSave(TSfntWriter& writer) {
  // A reader needs this same count from hhea, so NumberOfHMetrics has to match
  // NumHorizontalMetrics when the font is written.
  const size_t longCount = size_t(NumHorizontalMetrics());
  for (size_t i = 0; i < metrics_.size(); ++i) {
    if (i < longCount) writer.U16(metrics_[i].advanceWidth);
    writer.I16(metrics_[i].lsb);
  }
}

TLongHorMetric TttHmtx::GetMetric(int32_t i) const {
  if (i < 0 || metrics_.empty()) return {};
  return size_t(i) < metrics_.size() ? metrics_[size_t(i)] : metrics_.back();
}

void TttHmtx::ComputeMetrics(int32_t glyphIndex, int32_t xMin, int32_t xMax, int32_t& advanceWidth,
                             int32_t& leftSideBearing, int32_t& rightSideBearing, int32_t& xExtent) const {
  advanceWidth = leftSideBearing = rightSideBearing = xExtent = 0;
  if (glyphIndex < 0 || size_t(glyphIndex) >= metrics_.size()) return;
  advanceWidth = metrics_[size_t(glyphIndex)].advanceWidth;
  leftSideBearing = metrics_[size_t(glyphIndex)].lsb;
  // Only the box width counts: advance 1000, bearing 50 and a box from 100 to 900 give a right
  // bearing of 150 and an extent of 850.
  rightSideBearing = advanceWidth - leftSideBearing - (xMax - xMin);
  xExtent = leftSideBearing + (xMax - xMin);
}

// ---- maxp

std::vector<int32_t*> TttMaxp::Maxima() {
  // The order is the file order, which DoLoad and DoSave share, so moving an entry changes the
  // format. The pointers lead into this object and must not outlive it.
  return {&MaxPoints,
          &MaxContours,
          &MaxCompositePoints,
          &MaxCompositeContours,
          &MaxZones,
          &MaxTwilightPoints,
          &MaxStorage,
          &MaxFunctionDefs,
          &MaxInstructionDefs,
          &MaxStackElements,
          &MaxSizeOfInstructions,
          &MaxComponentElements,
          &MaxComponentDepth};
}

void TttMaxp::DoInitialize(TOTFOutlineType outlineType) {
  NumGlyphs = 0;
  // Version 0.5 holds the glyph count alone, so the maxima are left as they are.
  if (outlineType == otfPostscript) {
    Version = 0x00005000;
    return;
  }
  Version = 0x00010000;
  for (int32_t* field : Maxima())
    *field = 0;
  MaxFunctionDefs = 64;
}

void TttMaxp::DoAssign(const TttCustomTable& source) {
  const auto& other = static_cast<const TttMaxp&>(source);
  if (other.Version == 0x00010000) {
    *this = other;
    return;
  }
  // The base copy brings the tag, checksum, offset, length and index; this table's own maxima
  // stay.
  TttCustomTable::DoAssign(source);
  Version = other.Version;
  NumGlyphs = other.NumGlyphs;
}

void TttMaxp::DoLoad(TSfntReader& reader) {
  Version = reader.U32();
  NumGlyphs = reader.U16();
  if (Version != 0x00010000) return;
  for (int32_t* field : Maxima())
    *field = reader.U16();
  if (MaxFunctionDefs == 0) MaxFunctionDefs = 64;
  if (MaxComponentElements == 0) MaxComponentElements = 16;
}

void TttMaxp::DoSave(TSfntWriter& writer) {
  writer.U32(Version);
  writer.U16(uint32_t(NumGlyphs));
  if (Version != 0x00010000) return;
  for (int32_t* field : Maxima())
    writer.U16(uint32_t(*field));
}

// ---- loca

bool TttLoca::IsWellOrdered() const {
  // Equal neighbours pass, as they mark an empty glyph.
  return std::is_sorted(offsets_.begin(), offsets_.end());
}

void TttLoca::DoLoad(TSfntReader& reader) {
  // Reads as many entries as the vector already has, so SetOffsetCount must come first. The short
  // format stores half the offset: 50 in the file means byte 100.
  for (uint32_t& offset : offsets_)
    offset = OffsetType == otSmall ? uint32_t(reader.U16()) * 2 : reader.U32();
}

void TttLoca::DoSave(TSfntWriter& writer) {
  // The short format loses the lowest bit and reaches no further than 131070, so offsets must be
  // even and within that range.
  for (const uint32_t offset : offsets_)
    if (OffsetType == otSmall)
      writer.U16(offset >> 1);
    else
      writer.U32(offset);
}
