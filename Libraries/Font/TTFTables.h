// The sfnt table base with its checksum rule, the raw-bytes tables and the fixed-layout tables head,
// hhea, hmtx, maxp and loca. One class per table; fields are read and written one by one through the
// bounds-checked reader and writer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Common/EnumSet.h"
#include "Common/Stream.h"
#include "Libraries/Font/SfntIO.h"

enum TOTFOutlineType { otfTrueType, otfPostscript };

class TttCustomTable {
 public:
  explicit TttCustomTable(uint32_t tag = 0) : tableTag_(tag) {}
  virtual ~TttCustomTable() = default;
  TttCustomTable(const TttCustomTable&) = delete;

  uint32_t TableTag() const { return tableTag_; }
  std::string TableName() const { return SfntTagName(tableTag_); }

  void Initialize(TOTFOutlineType outlineType) { DoInitialize(outlineType); }
  // Reads the table from the stream's position: Length bytes, or the rest of the stream when Length
  // is not positive (a single table handed over on its own).
  void LoadFromStream(TStream& stream);
  void LoadFromBytes(std::span<const uint8_t> bytes);
  void SaveToStream(TStream& stream);
  std::vector<uint8_t> SaveToBytes();
  // Copies another table of the same class: tag, checksum, offset, length and order number, and what
  // the class keeps of its own. A table of another class raises an error.
  void Assign(const TttCustomTable& source);
  // The checksum of the table's own padded bytes.
  virtual uint32_t CalcCheckSum(std::span<const uint8_t> bytes) const { return SfntChecksum(bytes); }

  uint32_t CheckSum = 0;
  uint32_t Offset = 0;
  int32_t Length = 0;
  int32_t TableIndex = 0;

 protected:
  void SetTableTag(uint32_t tag) { tableTag_ = tag; }
  // Whole-object copies, for the classes whose every field is part of an assignment.
  TttCustomTable& operator=(const TttCustomTable&) = default;
  virtual void DoInitialize(TOTFOutlineType) {}
  // Called with a source of this table's own class, never with the table itself.
  virtual void DoAssign(const TttCustomTable& source) { *this = source; }
  virtual void DoLoad(TSfntReader&) {}
  virtual void DoSave(TSfntWriter&) {}

 private:
  uint32_t tableTag_;
};

// A table the library does not model, kept as its bytes.
class TttUnknownTable : public TttCustomTable {
 public:
  explicit TttUnknownTable(uint32_t tag = 0) : TttCustomTable(tag) {}
  using TttCustomTable::SetTableTag;
  std::vector<uint8_t>& Data() { return data_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  // Set when the file ended before the length its table record gives.
  bool Truncated = false;

 protected:
  void DoInitialize(TOTFOutlineType) override { data_.clear(); }
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override { writer.Bytes(data_); }
  // The copy replaces the bytes held (it never adds the source's to them).
  void DoAssign(const TttCustomTable& source) override {
    *this = static_cast<const TttUnknownTable&>(source);
  }
  TttUnknownTable& operator=(const TttUnknownTable&) = default;

 private:
  std::vector<uint8_t> data_;
};

// The CFF program of an OpenType font, as raw bytes.
class TttCFF : public TttUnknownTable {
 public:
  TttCFF() : TttUnknownTable(SfntTag("CFF ")) {}
};

// The clock of the font library: seconds since 1904-01-01 00:00 UTC, the unit of head's dates.
using TFontClock = std::function<int64_t()>;
int64_t FontNow();
// Replaces the clock (nullptr restores the system clock); meant for tests.
void SetFontClock(TFontClock clock);

enum TTrueTypeHeaderFlag : uint8_t {
  hfBaseLine,
  hfSideBearing,
  hfPointInstructions,
  hfForcePPEM,
  hfAdvanceWidths,
  hfAppleSpec,
  hfLossless,
  hfConverted,
  hfClearTypeOptimized
};
using TTrueTypeHeaderFlags = TSet<TTrueTypeHeaderFlag>;
enum TMacStyle : uint8_t { msBold, msItalic, msUnderLine, msOutline, msShadow, msCondensed, msExtended };
using TMacStyles = TSet<TMacStyle>;
enum TFontDirectionHint : uint8_t {
  fdhMixedDirectional,
  fdhLeftToRight,
  fdhLeftToRightNeutrals,
  fdhRightToLeft,
  fdhRightToLeftNeutrals
};
enum TOffsetType : uint8_t { otSmall, otLong };

class TttHead : public TttCustomTable {
 public:
  TttHead() : TttCustomTable(SfntTag("head")) {}
  uint32_t CalcCheckSum(std::span<const uint8_t> bytes) const override;

  uint32_t Version = 0;
  uint32_t FontRevision = 0;
  TTrueTypeHeaderFlags Flags;
  int32_t UnitsPerEm = 0;
  // Seconds since 1904-01-01 00:00 UTC, as the file holds them.
  int64_t CreationDate = 0;
  int64_t ModificationDate = 0;
  int16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  TMacStyles MacStyles;
  int32_t LowestRecPPEM = 0;
  TFontDirectionHint FontDirectionHint = fdhMixedDirectional;
  TOffsetType OffsetType = otSmall;
  int32_t GlyphDataFormat = 0;

 protected:
  void DoInitialize(TOTFOutlineType) override;
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;
  void DoAssign(const TttCustomTable& source) override { *this = static_cast<const TttHead&>(source); }
  TttHead& operator=(const TttHead&) = default;
};

class TttHhea : public TttCustomTable {
 public:
  TttHhea() : TttCustomTable(SfntTag("hhea")) {}

  uint32_t Version = 0;
  int32_t Ascender = 0, Descender = 0, LineGap = 0, AdvanceWidthMax = 0, MinLeftSideBearing = 0,
          MinRightSideBearing = 0, XMaxExtent = 0, CaretSlopeRise = 0, CaretSlopeRun = 0, CaretOffset = 0,
          MetricDataFormat = 0, NumberOfHMetrics = 0;

 protected:
  void DoInitialize(TOTFOutlineType) override;
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;
  void DoAssign(const TttCustomTable& source) override { *this = static_cast<const TttHhea&>(source); }
  TttHhea& operator=(const TttHhea&) = default;
};

struct TLongHorMetric {
  uint16_t advanceWidth = 0;
  int16_t lsb = 0;
};

class TttHmtx : public TttCustomTable {
 public:
  TttHmtx() : TttCustomTable(SfntTag("hmtx")) {}

  // The hhea numberOfHMetrics and the maxp numGlyphs for the next read.
  void SetLoadParams(int32_t numHorizMetrics, int32_t numGlyphs);
  int32_t NumGlyphs() const { return int32_t(metrics_.size()); }
  void SetNumGlyphs(int32_t count) { metrics_.resize(size_t(std::max(count, 0))); }
  // The long metrics to write: trailing entries repeating the last advance width collapse into one.
  int32_t NumHorizontalMetrics() const;
  // Entry i; past the end the last entry; a zero record for a negative index or an empty table.
  TLongHorMetric GetMetric(int32_t i) const;
  void SetMetric(int32_t i, TLongHorMetric value) { metrics_.at(size_t(i)) = value; }
  void ComputeMetrics(int32_t glyphIndex, int32_t xMin, int32_t xMax, int32_t& advanceWidth,
                      int32_t& leftSideBearing, int32_t& rightSideBearing, int32_t& xExtent) const;

 protected:
  void DoInitialize(TOTFOutlineType) override { metrics_.clear(); }
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;

 private:
  std::vector<TLongHorMetric> metrics_;
  int32_t loadNumHorizMetrics_ = -1;
  int32_t loadNumGlyphs_ = -1;
};

class TttMaxp : public TttCustomTable {
 public:
  TttMaxp() : TttCustomTable(SfntTag("maxp")) {}

  uint32_t Version = 0;
  int32_t NumGlyphs = 0;
  int32_t MaxPoints = 0, MaxContours = 0, MaxCompositePoints = 0, MaxCompositeContours = 0, MaxZones = 0,
          MaxTwilightPoints = 0, MaxStorage = 0, MaxFunctionDefs = 0, MaxInstructionDefs = 0,
          MaxStackElements = 0, MaxSizeOfInstructions = 0, MaxComponentElements = 0, MaxComponentDepth = 0;

 protected:
  void DoInitialize(TOTFOutlineType outlineType) override;
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;
  // The maxima come along only from a version 1.0 table, the only one that holds them.
  void DoAssign(const TttCustomTable& source) override;
  TttMaxp& operator=(const TttMaxp&) = default;

 private:
  std::vector<int32_t*> Maxima();
};

class TttLoca : public TttCustomTable {
 public:
  TttLoca() : TttCustomTable(SfntTag("loca")) {}

  TOffsetType OffsetType = otSmall;
  int32_t OffsetCount() const { return int32_t(offsets_.size()); }
  void SetOffsetCount(int32_t count) { offsets_.resize(size_t(std::max(count, 0))); }
  uint32_t GetOffset(int32_t i) const { return i >= 0 && i < OffsetCount() ? offsets_[size_t(i)] : 0; }
  void SetOffset(int32_t i, uint32_t offset) {
    if (i >= 0 && i < OffsetCount()) offsets_[size_t(i)] = offset;
  }
  bool IsWellOrdered() const;
  std::vector<uint32_t>& Offsets() { return offsets_; }

 protected:
  void DoInitialize(TOTFOutlineType) override { offsets_.clear(); }
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;

 private:
  std::vector<uint32_t> offsets_;
};
