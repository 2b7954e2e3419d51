/*
 * Reads an sfnt font into table objects, lets glyphs be added, copied or cut down to a subset, and
 * writes the result as a new file. What gets written is decided by tables_, a list of raw pointers
 * to the member tables and to the byte-only tables owned by unknown_, so a table must leave that
 * list before it is freed. Loading goes from the directory to the tables, with head, hhea and maxp
 * ahead of those whose layout depends on them. Glyph edits keep glyf_ and loca_ in step, and
 * saving works out checksums and directory afresh. The functions at the end examine raw font bytes
 * without a font object.
 */
#include "Libraries/Font/TTFsfnt.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "Common/Exceptions.h"
#include "Libraries/Font/FontUtils.h"

namespace {

constexpr uint32_t kCollectionTag = 0x74746366;  // "ttcf"
constexpr uint32_t kAppleTrueType = 0x74727565;  // "true"
constexpr uint32_t kChecksumMagic = 0xB1B0AFBA;

// Order numbers of the tables when a font is written.
int32_t WriteOrder(uint32_t tag, bool cffOrder) {
  static const std::map<uint32_t, int32_t> trueType = [] {
    std::map<uint32_t, int32_t> order;
    int32_t n = 0;
    for (const char* tag : {"head", "hhea", "maxp", "OS/2", "hmtx", "LTSH", "VDMX", "hdmx", "cmap", "fpgm",
                            "prep", "cvt ", "loca", "glyf", "kern", "name", "post", "gasp", "PCLT"})
      order[SfntTagOf(tag)] = n++;
    // The gap between the listed numbers and 100 leaves room for the 90 given to unlisted tags, so
    // DSIG comes after those as well.
    order[SfntTag("DSIG")] = 100;
    return order;
  }();
  static const std::map<uint32_t, int32_t> cff = [] {
    std::map<uint32_t, int32_t> order;
    int32_t n = 0;
    for (const char* tag :
         {"head", "hhea", "maxp", "OS/2", "gasp", "name", "cmap", "post", "CFF ", "loca", "LTSH",
          "VDMX", "prep", "fpgm", "cvt ", "hmtx", "hdmx", "glyf", "kern", "edt0", "PCLT", "EBDT",
          "EBLC", "BASE", "GDEF", "GPOS", "GSUB", "JSTF", "bdat", "bloc", "MTfn"})
      order[SfntTagOf(tag)] = n++;
    order[SfntTag("DSIG")] = 100;
    return order;
  }();
  const auto& table = cffOrder ? cff : trueType;
  const auto found = table.find(tag);
  // Unlisted tags share 90; DoSaveToStream then orders them among themselves by tag.
  return found == table.end() ? 90 : found->second;
}

struct TTableRecord {
  uint32_t tag = 0;
  uint32_t checksum = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  // Set when the table ran past the end of the stream and length was shortened to what is there.
  bool cut = false;
};

}  // namespace

// ---- subset data

void TTrueTypeSubsetFontData::SetUsedUnicodes(const std::vector<uint8_t>& bits) {
  // 8192 bytes hold 65536 bits, one for each code point below 0x10000.
  KV_ASSERT(bits.size() == 8192);
  used_ = bits;
}

// Code points above 0x10FFFF are ignored. Those from 0x10000 on go to a set, as the bit array ends
// at 0xFFFF.
void TTrueTypeSubsetFontData::AddUnicode(uint32_t code) {
  if (code > 0x10FFFF) return;
  if (code >= 0x10000) {
    supplementary_.insert(code);
    return;
  }
  // The array may still be empty here; growing it fills with zeros and keeps bits already set.
  // Code 0x41 (65) then sets bit 1 of byte 8.
  used_.resize(8192, 0);
  used_[code / 8] |= uint8_t(1u << (code % 8));
}

// ---- the font object

TTrueTypeSfntWrapper::TTrueTypeSfntWrapper() {
  fontType_ = fontType_TrueType;
}

// Holds both loca/glyf and CFF, whichever outline type is in use, so that the loader never makes a
// byte-only table for a tag that has a member object.
std::vector<TttCustomTable*> TTrueTypeSfntWrapper::KnownTables() {
  return {&head_, &cmap_, &name_, &os2_, &post_, &hhea_, &maxp_, &loca_, &glyf_, &cff_, &hmtx_};
}

// Rebuilds the write list for one outline type: ten tables with loca and glyf, nine with CFF.
// Byte-only tables drop off the list, though unknown_ still owns them. The tables' own contents
// are not touched.
void TTrueTypeSfntWrapper::Initialize(TOTFOutlineType outlineType) {
  outlineType_ = outlineType;
  tables_ = {&head_, &name_, &cmap_, &os2_, &post_, &hhea_, &hmtx_, &maxp_};
  if (outlineType == otfPostscript) {
    tables_.push_back(&cff_);
  } else {
    tables_.push_back(&loca_);
    tables_.push_back(&glyf_);
  }
}

// The pointer list goes before the owned tables, so it never points at freed ones. Of the member
// tables only name_ and cmap_ are emptied; the others keep their values.
void TTrueTypeSfntWrapper::Clear() {
  tables_.clear();
  unknown_.clear();
  recordTags_.clear();
  name_.Clear();
  cmap_.Clear();
}

// A member table is only taken off the list, while a byte-only table is also destroyed. A tag that
// is not there changes nothing.
void TTrueTypeSfntWrapper::RemoveTable(uint32_t tag) {
  const auto listed =
      std::find_if(tables_.begin(), tables_.end(), [tag](auto* t) { return t->TableTag() == tag; });
  if (listed != tables_.end()) tables_.erase(listed);
  const auto owned =
      std::find_if(unknown_.begin(), unknown_.end(), [tag](auto& t) { return t->TableTag() == tag; });
  if (owned != unknown_.end()) {
    // The search above drops just the first entry with this tag, so the pointer itself is erased
    // here too, before its table is freed.
    std::erase(tables_, owned->get());
    unknown_.erase(owned);
  }
}

void TTrueTypeSfntWrapper::ClearUnknownTableList() {
  // Has to run before unknown_.clear(), since it compares against the pointers still owned there.
  std::erase_if(tables_, [this](TttCustomTable* table) {
    return std::any_of(unknown_.begin(), unknown_.end(),
                       [table](auto& owned) { return owned.get() == table; });
  });
  unknown_.clear();
}

TttCustomTable& TTrueTypeSfntWrapper::GetTable(int32_t i) const {
  if (i < 0 || i >= TableCount()) throw Exception("List index out of bounds (" + std::to_string(i) + ")");
  return *tables_[size_t(i)];
}

TttCustomTable* TTrueTypeSfntWrapper::FindTable(uint32_t tag) const {
  for (auto* table : tables_)
    if (table->TableTag() == tag) return table;
  return nullptr;
}

TttUnknownTable* TTrueTypeSfntWrapper::FindUnknownTable(uint32_t tag) const {
  for (const auto& table : unknown_)
    if (table->TableTag() == tag) return table.get();
  return nullptr;
}

// Any version but kSfntVersionTrueType initializes the listed tables as PostScript. Neither
// outlineType_ nor the choice of listed tables changes.
void TTrueTypeSfntWrapper::SetSfntVersion(uint32_t version) {
  sfntVersion_ = version;
  for (auto* table : tables_)
    table->Initialize(version != kSfntVersionTrueType ? otfPostscript : otfTrueType);
}

// Sixteen times the largest power of two not above the table count. Eleven tables give 8 and so
// 128, and RangeShift() is then 176 - 128 = 48. An empty list gives 0.
int32_t TTrueTypeSfntWrapper::SearchRange() const {
  int32_t power = 1;
  while (power * 2 <= TableCount())
    power *= 2;
  return TableCount() ? 16 * power : 0;
}

// The base-2 logarithm of SearchRange() / 16: 128 gives 3, because 16 << 3 is 128 and 16 << 4
// exceeds it. An empty list gives 0.
int32_t TTrueTypeSfntWrapper::EntrySelector() const {
  int32_t selector = 0;
  while ((16 << (selector + 1)) <= SearchRange())
    ++selector;
  return selector;
}

bool TTrueTypeSfntWrapper::LoadFromSystem(const std::string& fontName, TFontStyles styles) {
  const std::unique_ptr<TStream> stream = GetFontPlatform().LoadFontFromSystem(fontName, styles);
  // No stream or an empty one means the font was not found; the object keeps what it held before.
  if (!stream || stream->GetSize() == 0) return false;
  stream->SetPosition(0);
  LoadFromStream(*stream);
  return true;
}

void TTrueTypeSfntWrapper::DoLoadFromStream(TStream& stream) {
  Clear();
  fontCount_ = 1;
  const int64_t size = stream.GetSize();
  const std::vector<uint8_t> header = ReadStreamBytes(stream, 12);
  TSfntReader head(header);
  uint32_t directory = 0;
  if (head.U32() == kCollectionTag) {
    const uint32_t version = head.U32();
    if (version < 0x1000)
      throw ESfntError("TrueType collection has invalid version: " + std::to_string(int32_t(version)));
    fontCount_ = head.U32();
    // A collection without fonts leaves the table list empty, in which case DoSaveToStream writes
    // nothing.
    if (fontCount_ == 0) return;
    if (FontIndex >= fontCount_)
      throw ESfntError("Invalid font index in TrueType collection: " + std::to_string(FontIndex));
    // The member offsets follow the 12-byte collection header, four bytes each, so FontIndex 2 is
    // read at 20.
    stream.SetPosition(12 + 4 * int64_t(FontIndex));
    const std::vector<uint8_t> entry = ReadStreamBytes(stream, 4);
    TSfntReader offset(entry);
    directory = offset.U32();
    if (offset.Short()) throw ESfntError("Ungültiges TrueType-Format");
  }
  stream.SetPosition(directory);
  const std::vector<uint8_t> offsetTable = ReadStreamBytes(stream, 12);
  TSfntReader reader(offsetTable);
  uint32_t version = reader.U32();
  // Folded into the one TrueType number, which the tests below compare with and which a later save
  // writes.
  if (version == kAppleTrueType) version = kSfntVersionTrueType;
  if (version != kSfntVersionTrueType && version != kSfntVersionOpenType)
    throw ESfntError("Ungültiges TrueType-Format (SFNT-Version: " + std::to_string(int32_t(version)) + ")");
  sfntVersion_ = version;
  fontType_ = version == kSfntVersionOpenType ? fontType_OpenType : fontType_TrueType;
  Initialize(version == kSfntVersionTrueType ? otfTrueType : otfPostscript);
  unknown_.clear();
  const uint16_t numTables = reader.U16();
  // The sum is made in 64 bits, as directory can be near the top of the 32-bit range and would
  // wrap.
  if (numTables == 0 || reader.Short() || int64_t(directory) + 12 + 16 * int64_t(numTables) > size)
    throw ESfntError("Ungültiges TrueType-Format");
  const std::vector<uint8_t> recordBytes = ReadStreamBytes(stream, 16 * int64_t(numTables));
  TSfntReader records(recordBytes);
  // A count larger than the font's tables reads table data as records: the directory ends at the first
  // record whose tag is no tag, and no table lies inside the directory.
  uint16_t count = 0;
  while (count < numTables &&
         IsTagText(TSfntReader(std::span(recordBytes).subspan(16 * size_t(count))).U32()))
    ++count;
  // Built from the records accepted above, not from numTables, so table data that follows a
  // shorter directory is not taken for part of it.
  const int64_t directoryEnd = int64_t(directory) + 12 + 16 * int64_t(count);
  std::vector<TTableRecord> list;
  for (uint16_t i = 0; i < count; ++i) {
    // Braced initializers are evaluated left to right, which is what makes the four reads match
    // the stored order: tag, checksum, offset, length.
    TTableRecord record{records.U32(), records.U32(), records.U32(), records.U32()};
    if (record.tag == kSfntVersionTrueType || (record.length > 0 && int64_t(record.offset) < directoryEnd))
      continue;
    // A table starting inside the stream but running past it is kept in part: with size 1000,
    // offset 900 and length 200, length becomes 100. One that starts at or after the end is
    // dropped.
    if (int64_t(record.offset) + int64_t(record.length) > size) {
      if (int64_t(record.offset) >= size) continue;
      record.length = uint32_t(size - record.offset);
      record.cut = true;
    }
    // Lengths beyond 2 GB cannot be held; such a font is not usable anyway.
    if (record.length > 0x7FFFFFFF) continue;
    list.push_back(record);
  }
  // The first glyf or CFF record in directory order settles the outline type, overriding the one
  // derived from the version.
  for (const auto& record : list) {
    if (record.tag == SfntTag("glyf")) {
      outlineType_ = otfTrueType;
      break;
    }
    if (record.tag == SfntTag("CFF ")) {
      outlineType_ = otfPostscript;
      break;
    }
  }
  for (const auto& record : list)
    recordTags_.insert(record.tag);
  std::set<uint32_t> known;
  for (auto* table : KnownTables())
    known.insert(table->TableTag());
  // A repeated unknown tag gets one object only, and recordOf below returns the first record with
  // a tag, so later duplicates are ignored.
  for (const auto& record : list)
    if (!known.count(record.tag) && !FindUnknownTable(record.tag)) {
      // unknown_ holds pointers, so the tables stay at their addresses while it grows and the raw
      // pointers in tables_ remain valid.
      tables_.push_back(unknown_.emplace_back(std::make_unique<TttUnknownTable>(record.tag)).get());
      unknown_.back()->Initialize(outlineType_);
    }
  auto recordOf = [&](uint32_t tag) -> const TTableRecord* {
    for (const auto& record : list)
      if (record.tag == tag) return &record;
    return nullptr;
  };
  // Returns false, leaving the table as it is, when the directory has no record for it. Offset,
  // Length and CheckSum are set before the table reads its data.
  auto load = [&](TttCustomTable& table) {
    const TTableRecord* record = recordOf(table.TableTag());
    if (!record) return false;
    stream.SetPosition(record->offset);
    table.Offset = record->offset;
    table.Length = int32_t(record->length);
    table.CheckSum = record->checksum;
    if (table.Length == 0) {
      table.LoadFromBytes({});
      return true;
    }
    table.LoadFromStream(stream);
    return true;
  };
  load(head_);
  load(cmap_);
  load(name_);
  load(os2_);
  // Only post is allowed to fail: an ESfntError from the other tables ends the load.
  try {
    // A font without post gets the table a new font has, not one of version 0.
    if (!load(post_)) post_.Initialize(outlineType_);
  } catch (const ESfntError&) {
    // A damaged glyph name list keeps what was read.
  }
  load(hhea_);
  load(maxp_);
  // More metrics than glyphs cannot be used: 300 metrics for 250 glyphs become 250. hmtx stores no
  // counts of its own, so both numbers must be known before it is loaded.
  hhea_.NumberOfHMetrics = std::min(hhea_.NumberOfHMetrics, maxp_.NumGlyphs);
  hmtx_.SetLoadParams(hhea_.NumberOfHMetrics, maxp_.NumGlyphs);
  load(hmtx_);
  if (LoadGlyphs) {
    // loca has one offset more than there are glyphs, the last marking the end of the final glyph.
    // The count and the entry width come from maxp and head, so those are loaded first; glyf in
    // turn finds its glyphs through loca.
    loca_.SetOffsetCount(maxp_.NumGlyphs + 1);
    loca_.OffsetType = head_.OffsetType;
    load(loca_);
    glyf_.Loca = &loca_;
    glyf_.GlyphCount = maxp_.NumGlyphs;
    load(glyf_);
    load(cff_);
  }
  for (auto& table : unknown_) {
    load(*table);
    if (const TTableRecord* record = recordOf(table->TableTag())) table->Truncated = record->cut;
  }
  // Set again because the block above is skipped when LoadGlyphs is false.
  glyf_.Loca = &loca_;
  if (!loca_.IsWellOrdered()) glyf_.ResortGlyphTable();
}

void TTrueTypeSfntWrapper::DoSaveToStream(TStream& stream) {
  if (tables_.empty()) return;
  // Runs backwards because RemoveTable shortens tables_ during the loop. The comparison with cff_
  // keeps the CFF table listed even without data.
  for (size_t i = tables_.size(); i-- > 0;) {
    auto* unknown = dynamic_cast<TttUnknownTable*>(tables_[i]);
    if (unknown && unknown != &cff_ && unknown->Data().empty()) RemoveTable(unknown->TableTag());
  }
  // A short loca holds even offsets up to 131070 only.
  const auto& offsets = loca_.Offsets();
  // The short form stores half of each offset in 16 bits, and 131070 / 2 is 65535. A single offset
  // of 131072 therefore switches the whole table to long.
  if (head_.OffsetType == otSmall &&
      std::any_of(offsets.begin(), offsets.end(), [](uint32_t o) { return o % 2 || o > 0x1FFFE; }))
    head_.OffsetType = otLong;
  // head and loca must agree on the entry width before either is turned into bytes, or a reader
  // would misread the offsets.
  loca_.OffsetType = head_.OffsetType;
  glyf_.Loca = &loca_;
  glyf_.CalcLocaValues();
  // hhea tells readers how many long metrics hmtx has, so it is brought up to date before both are
  // written.
  hhea_.NumberOfHMetrics = hmtx_.NumHorizontalMetrics();

  const bool cffOrder = sfntVersion_ == kSfntVersionOpenType;
  for (auto* table : tables_)
    table->TableIndex = WriteOrder(table->TableTag(), cffOrder);
  std::vector<TttCustomTable*> order = tables_;
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) {
    return a->TableIndex != b->TableIndex ? a->TableIndex < b->TableIndex : a->TableTag() < b->TableTag();
  });
  std::vector<uint8_t> data;
  std::vector<uint32_t> relative(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    TttCustomTable& table = *order[i];
    std::vector<uint8_t> bytes = table.SaveToBytes();
    table.Length = int32_t(bytes.size());
    // A listed table that yields no bytes is written as 100 zero bytes, with its Length set to
    // match.
    if (bytes.empty()) {
      table.Length = 100;
      bytes.assign(100, 0);
    }
    // Padding to four bytes aligns the next table. The directory keeps the unpadded length: 10
    // bytes are stored as 12 but recorded as 10.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    table.CheckSum = table.CalcCheckSum(bytes);
    relative[i] = uint32_t(data.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> out;
  TSfntWriter writer(out);
  writer.U32(sfntVersion_);
  writer.U16(uint32_t(TableCount()));
  writer.U16(uint32_t(SearchRange()));
  writer.U16(uint32_t(EntrySelector()));
  writer.U16(uint32_t(RangeShift()));
  // The header takes 12 bytes and each record 16, so ten tables put the data at 172. Offsets stay
  // relative until here and are multiples of 4 both before and after the shift.
  const uint32_t dataStart = uint32_t(12 + 16 * order.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i]->Offset = dataStart + relative[i];
  std::vector<TttCustomTable*> byTag = order;
  // The directory is sorted by tag, as a binary search needs, while the data keeps the order from
  // WriteOrder.
  std::sort(byTag.begin(), byTag.end(), [](auto* a, auto* b) { return a->TableTag() < b->TableTag(); });
  for (auto* table : byTag) {
    writer.U32(table->TableTag());
    writer.U32(table->CheckSum);
    writer.U32(table->Offset);
    writer.U32(uint32_t(table->Length));
  }
  writer.Bytes(data);
  // Done last because the sum covers the whole file, directory included. The result goes into
  // checkSumAdjustment, 8 bytes into head, with the subtraction wrapping modulo 2^32. If head is
  // not listed, its Offset does not belong to this file and nothing is patched.
  if (std::find(tables_.begin(), tables_.end(), &head_) != tables_.end() && head_.Offset + 12 <= out.size())
    writer.PutU32(head_.Offset + 8, kChecksumMagic - SfntChecksum(out));
  stream.WriteBuffer(out);
}

// ---- glyphs

int32_t TTrueTypeSfntWrapper::AppendGlyph(std::span<const uint8_t> bytes, const TLongHorMetric& metric) {
  auto& data = glyf_.GlyphData();
  const int32_t index = std::max(maxp_.NumGlyphs, 0);
  if (index >= kMaxSfntGlyphs) return -1;
  // Makes sure there is an entry at index, the end of the last present glyph, before it is read
  // below.
  loca_.SetOffsetCount(index + 1);
  const uint32_t end = std::min<uint32_t>(loca_.GetOffset(index), uint32_t(data.size()));
  for (uint32_t& offset : loca_.Offsets())
    offset = std::min(offset, end);
  data.resize(end);
  data.insert(data.end(), bytes.begin(), bytes.end());
  // Keeps glyph offsets even, as the short loca form requires.
  data.resize((data.size() + 3) / 4 * 4, 0);
  glyf_.Length = int32_t(data.size());
  // maxp, glyf, hmtx and loca each carry the glyph count in some form, so all four are raised
  // together; loca gets one entry more for the new end.
  maxp_.NumGlyphs = index + 1;
  glyf_.GlyphCount = maxp_.NumGlyphs;
  hmtx_.SetNumGlyphs(maxp_.NumGlyphs);
  hmtx_.SetMetric(index, metric);
  loca_.SetOffsetCount(index + 2);
  loca_.SetOffset(index + 1, uint32_t(data.size()));
  return index;
}

// Makes a glyph of one contour from x, y pairs. Points are scaled to this font's em and moved
// vertically by the descender: for 1000 units into 2048 with Descender -400, the point (500, 500)
// becomes (1024, 624). A unitsPerEm of 0 means no scaling.
int32_t TTrueTypeSfntWrapper::AddGlyph(const std::vector<int32_t>& coords, const std::vector<bool>& onCurve,
                                       int32_t unitsPerEm) {
  KV_ASSERT(coords.size() == 2 * onCurve.size());
  const double scale = unitsPerEm ? double(head_.UnitsPerEm) / unitsPerEm : 1.0;
  TSimpleGlyphData glyph;
  glyph.SetNumberOfContours(1);
  auto& points = glyph.GetItem(0).Points();
  for (size_t i = 0; i < onCurve.size(); ++i)
    points.push_back({uint8_t(onCurve[i] ? 1 : 0), int32_t(std::nearbyint(scale * coords[2 * i])),
                      int32_t(std::nearbyint(scale * coords[2 * i + 1] + hhea_.Descender))});
  if (!points.empty()) {
    auto [minX, maxX] = std::minmax_element(points.begin(), points.end(),
                                            [](auto& a, auto& b) { return a.xCoord < b.xCoord; });
    auto [minY, maxY] = std::minmax_element(points.begin(), points.end(),
                                            [](auto& a, auto& b) { return a.yCoord < b.yCoord; });
    glyph.xMin = int16_t(minX->xCoord);
    glyph.xMax = int16_t(maxX->xCoord);
    glyph.yMin = int16_t(minY->yCoord);
    glyph.yMax = int16_t(maxY->yCoord);
  }
  // The advance width is the glyph's right edge, or 0 if that lies left of the origin.
  return AppendGlyph(glyph.SaveToBytes(), {uint16_t(std::max<int32_t>(glyph.xMax, 0)), 0});
}

int32_t TTrueTypeSfntWrapper::CopyGlyph(int32_t glyphIndex) {
  if (loca_.OffsetCount() <= 1 || glyphIndex < 0 || glyphIndex >= loca_.OffsetCount() - 1) return 0;
  // Tested before the name is added, so that a full font does not end up with a name for a glyph
  // it never got.
  if (maxp_.NumGlyphs >= kMaxSfntGlyphs) return -1;
  const auto bytes = glyf_.GlyphBytes(glyphIndex);
  // A separate copy, because AppendGlyph resizes the glyph data that bytes may still refer to.
  const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  // Names are extended only while there is one per glyph. This must precede AppendGlyph, which
  // raises NumGlyphs and would make the comparison fail.
  if (post_.Version == 0x00020000 && post_.GlyphCount() == maxp_.NumGlyphs)
    post_.AddGlyphName(post_.GetGlyphname(glyphIndex));
  return AppendGlyph(copy, hmtx_.GetMetric(glyphIndex));
}

// ---- subset

void TTrueTypeSfntWrapper::RebuildGlyphData(const std::vector<uint32_t>& keep) {
  const int32_t glyphCount = glyf_.GlyphCount;
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets(size_t(std::max(glyphCount, 0)) + 1, 0);
  int32_t next = 0;
  for (const uint32_t g : keep) {
    if (int32_t(g) >= glyphCount) continue;
    const auto bytes = glyf_.GlyphBytes(int32_t(g));
    for (; next <= int32_t(g); ++next)
      offsets[size_t(next)] = uint32_t(data.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
    data.resize((data.size() + 3) / 4 * 4, 0);
  }
  for (int32_t i = next; i <= glyphCount; ++i)
    offsets[size_t(i)] = uint32_t(data.size());
  // Trailing glyphs nobody uses collapse into one long metric.
  for (int32_t i = next; i < glyphCount && i < hmtx_.NumGlyphs(); ++i)
    hmtx_.SetMetric(i, {});
  // Offsets are multiples of 4 here, so below this size their halves fit 16 bits. Larger data
  // leaves the type alone, and DoSaveToStream switches to long where needed.
  if (data.size() < 131070) head_.OffsetType = otSmall;
  // The old offsets and data are replaced only now because GlyphBytes reads from them throughout
  // the loop.
  loca_.Offsets() = std::move(offsets);
  glyf_.LoadGlyphDataFromBytes(std::move(data));
}

void TTrueTypeSfntWrapper::CreateSubset(const TTrueTypeSubsetFontData& subset) {
  TCustomCMapItem* windows = cmap_.FindCmap(3, 1);
  TCustomCMapItem* mac = cmap_.FindCmap(1, 0);
  TCustomCMapItem* unicode = cmap_.FindCmap(0, 3);
  TCustomCMapItem* symbol = cmap_.FindCmap(3, 0);
  // The subtable of every plane: (3,10), else a Unicode full-repertoire one.
  TCustomCMapItem* wide = cmap_.FindCmap(3, 10);
  if (!wide) wide = cmap_.FindCmap(0, 4);
  if (!wide) wide = cmap_.FindCmap(0, 6);
  std::vector<uint32_t> glyphs;
  std::set<uint32_t> listed;
  // The set filters out repeats, while the vector collects the glyphs for the component walk and
  // the rebuild.
  auto addGlyph = [&](uint32_t glyph) {
    if (listed.insert(glyph).second) glyphs.push_back(glyph);
  };
  for (const uint32_t glyph : subset.Glyphs())
    addGlyph(glyph);
  if (windows || mac || unicode || symbol || wide) {
    auto map = std::make_unique<TCMapItemFormat4>();
    std::map<uint32_t, uint32_t> allCodes;
    // A code point without a glyph trips the assertion rather than being left out. Format 4 codes
    // have 16 bits, so higher ones go to allCodes alone.
    auto take = [&](uint32_t c, int32_t glyph) {
      KV_ASSERT_MSG(glyph >= 0, "Unicode: " + std::to_string(c) + "; GlyphIndex: " + std::to_string(glyph));
      addGlyph(uint32_t(glyph));
      allCodes.emplace(c, uint32_t(glyph));
      if (c < 0x10000) map->AddCharCode(uint16_t(c), uint16_t(glyph));
    };
    for (uint32_t c = 0; c < 0x10000; ++c) {
      if (!subset.Uses(c)) continue;
      KV_ASSERT_MSG(c != 0, "invalid unicode Null");
      int32_t glyph = -1;
      // Each further subtable is asked only while the result is still -1, so the order of these
      // lines is the order of preference.
      if (windows) glyph = LookupGlyphIndex(windows, int32_t(c), false, false);
      if (glyph == -1 && mac) glyph = LookupGlyphIndex(mac, int32_t(c), true, false);
      if (glyph == -1 && unicode) glyph = LookupGlyphIndex(unicode, int32_t(c), false, false);
      if (glyph == -1 && symbol) glyph = LookupGlyphIndex(symbol, int32_t(c), false, true);
      if (glyph == -1 && wide) glyph = wide->CharacterCodeToGlyphIndex(int32_t(c));
      take(c, glyph);
    }
    // Only a subtable of every plane can map these; without one, -1 is passed on and trips the
    // assertion in take.
    for (const uint32_t c : subset.SupplementaryUnicodes())
      take(c, wide ? wide->CharacterCodeToGlyphIndex(int32_t(c)) : -1);
    map->PlatformID = 3;
    map->EncodingID = symbol ? 0 : 1;
    // The lookups through the old subtables must be finished by now, because the pointers found
    // above come from the list being cleared.
    cmap_.Clear();
    cmap_.AddCMap(std::move(map));
    // Code points beyond the first plane need a subtable of every plane, which holds all of them.
    if (!subset.SupplementaryUnicodes().empty()) {
      auto all = std::make_unique<TCMapItemFormat12>();
      all->PlatformID = 3;
      all->EncodingID = 10;
      all->SetMappings(allCodes);
      cmap_.AddCMap(std::move(all));
    }
  }
  // Components of composite glyphs, through every level; a component already listed is not followed
  // again, so glyphs that refer to each other end the walk.
  std::vector<std::pair<uint32_t, int32_t>> pending;
  for (const uint32_t g : glyphs)
    pending.push_back({g, 0});
  // A composite glyph refers to others by index, so a component left out would be emptied and part
  // of the shape lost. If glyph 20 is built from 5 and 8, both are added and then searched for
  // components of their own. This needs the old glyph data, hence its place before
  // RebuildGlyphData.
  while (!pending.empty()) {
    const auto [glyph, depth] = pending.back();
    pending.pop_back();
    TCompositeGlyphList composite;
    if (int32_t(glyph) >= glyf_.GlyphCount || depth >= kMaxComponentDepth ||
        !glyf_.GetCompositeGlyph(int32_t(glyph), composite))
      continue;
    for (const auto& component : composite.Components())
      if (!listed.count(component.GlyphIndex)) {
        addGlyph(component.GlyphIndex);
        pending.push_back({component.GlyphIndex, depth + 1});
      }
  }
  // RebuildGlyphData relies on ascending order, whereas components were appended as they were
  // found.
  std::sort(glyphs.begin(), glyphs.end());
  RebuildGlyphData(glyphs);

  // Names are read from (3,1), gaps among ids 0, 1, 2, 4 and 6 are filled from (1,0), and the
  // table is then rebuilt with (3,1) entries for six ids. Other names are dropped, so all reading
  // has to come before Clear.
  name_.SelectPlatformAndEncoding(3, 1);
  std::map<int32_t, std::string> names;
  for (int32_t id : {4, 3, 1, 2, 0, 6})
    names[id] = name_.GetByIndex(id);
  name_.SelectPlatformAndEncoding(1, 0);
  for (int32_t id : {4, 1, 2, 0, 6})
    if (names[id].empty()) names[id] = name_.GetByIndex(id);
  name_.Clear();
  name_.SelectPlatformAndEncoding(3, 1);
  for (int32_t id : {0, 1, 2, 3, 4, 6})
    name_.AddName(id, names[id]);
}

// ---- the collection test

bool IsSfntFontStream(TStream& stream) {
  try {
    stream.SetPosition(0);
    const int64_t size = stream.GetSize();
    if (size < 4) return false;
    // Sixteen bytes reach the first member offset of a collection, which is therefore judged by
    // its first font.
    const std::vector<uint8_t> start = ReadStreamBytes(stream, 16);
    TSfntReader reader(start);
    int64_t directory = 0;
    bool candidate = false;
    if (reader.U32() == kCollectionTag) {
      candidate = true;
      if (reader.I32() < 1) return false;
      reader.U32();
      directory = reader.U32();
      if (reader.Short()) return false;
    }
    if (directory + 4 >= size) return false;
    stream.SetPosition(directory);
    const std::vector<uint8_t> offsetTable = ReadStreamBytes(stream, 12);
    TSfntReader table(offsetTable);
    uint32_t version = table.U32();
    if (version == kAppleTrueType) version = kSfntVersionTrueType;
    if (version == kSfntVersionTrueType || version == kSfntVersionOpenType) candidate = true;
    if (!candidate) return false;
    const uint16_t numTables = table.U16();
    // The cap of 100 tables, together with the size test, turns away other data that happens to
    // begin with a matching version number.
    if (numTables == 0 || numTables > 100 || directory + 12 + 16 * int64_t(numTables) > size) return false;
    const std::vector<uint8_t> records = ReadStreamBytes(stream, 16 * int64_t(numTables));
    TSfntReader list(records);
    for (uint16_t i = 0; i < numTables; ++i) {
      // A head record is what finally decides. After the 4-byte tag, skipping 12 leads to the next
      // 16-byte record.
      if (list.U32() == SfntTag("head")) return true;
      list.Skip(12);
    }
    return false;
  } catch (const Exception&) {
    return false;
  }
}

bool SameFontProgram(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Works on copies so the varying fields can be zeroed in both. head is located in a alone; if b
  // has it elsewhere, the offsets in the directories still differ and the comparison fails.
  std::vector<uint8_t> left(a.begin(), a.end()), right(b.begin(), b.end());
  TSfntReader reader(a);
  reader.Seek(4);
  const uint16_t tables = reader.U16();
  // Data too short for the directory ends the loop, and without a head record nothing is zeroed,
  // which leaves a plain byte comparison.
  for (uint16_t i = 0; i < tables && !reader.Short(); ++i) {
    reader.Seek(12 + 16 * size_t(i));
    if (reader.U32() != SfntTag("head")) continue;
    const size_t record = 12 + 16 * size_t(i);
    reader.Skip(4);
    const size_t offset = reader.U32();
    // The record's checksum, checkSumAdjustment, and the creation and modification dates.
    for (const auto& [at, count] :
         {std::pair{record + 4, size_t(4)}, {offset + 8, size_t(4)}, {offset + 20, size_t(16)}})
      if (!reader.Short() && at + count <= left.size()) {
        std::fill_n(left.begin() + std::ptrdiff_t(at), count, 0);
        std::fill_n(right.begin() + std::ptrdiff_t(at), count, 0);
      }
    break;
  }
  return left == right;
}
