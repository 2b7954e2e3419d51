// The cmap table and its subtables, one class per subtable format.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "Libraries/Font/FontData.h"
#include "Libraries/Font/TTFTables.h"

enum TCmapFormatType : uint8_t {
  cftFormat0,
  cftFormat2,
  cftFormat4,
  cftFormat6,
  cftFormat8,
  cftFormat10,
  cftFormat12,
  cftFormat13,
  cftFormat14
};
enum TTrueTypeEncodingType : uint8_t {
  etUnknown,
  etSymbol,
  etUnicode,
  etShiftJIS,
  etPRC,
  etBIG5,
  etWansung,
  etJohab,
  etReserved,
  etUCS4
};
// Per glyph of a requested range, the character codes that map to it.
using TGlyphToCmapCodesMapping = std::vector<std::vector<int32_t>>;

class TCustomCMapItem {
 public:
  explicit TCustomCMapItem(TCmapFormatType format) : formatType_(format) {}
  virtual ~TCustomCMapItem() = default;

  TCmapFormatType FormatType() const { return formatType_; }
  TTrueTypeEncodingType EncodingType() const;

  // Reads the subtable from just after its format word.
  void LoadFromStream(TSfntReader& reader) { DoLoad(reader); }
  // Writes the subtable from its format word on.
  void SaveToStream(TSfntWriter& writer) { DoSave(writer); }
  int32_t CharacterCodeToGlyphIndex(int32_t code) const { return DoCharacterCodeToGlyphIndex(code); }
  virtual int32_t NumCharcodes() const { return 0; }
  int32_t GetCharCode(int32_t i) const { return DoGetCharCode(i); }
  void ExportMapping(TGlyphToCmapCodesMapping& unicodes, int32_t startIndex, int32_t endIndex) const {
    DoExportMapping(unicodes, startIndex, endIndex);
  }
  bool ExistsCharCodeInRange(int32_t startCode, int32_t endCode) const {
    return DoExistsCharCodeInRange(startCode, endCode);
  }
  void CalcFirstAndLastChar(int32_t& firstChar, int32_t& lastChar) const {
    DoCalcFirstAndLastChar(firstChar, lastChar);
  }
  // Visits every (code, glyph) pair the subtable maps.
  void VisitMappings(const std::function<void(uint32_t code, uint32_t glyph)>& visit) const {
    ForEachMapping(visit);
  }
  // The subtable's bytes as read (format word included); subtables the library does not rebuild are
  // written back from them.
  std::vector<uint8_t>& RawBytes() { return raw_; }

  int32_t PlatformID = 0;
  int32_t EncodingID = 0;
  uint32_t TableVersion = 0;
  uint32_t Language = 0;

 protected:
  virtual void DoLoad(TSfntReader& reader) = 0;
  virtual void DoSave(TSfntWriter& writer) { writer.Bytes(raw_); }
  virtual int32_t DoCharacterCodeToGlyphIndex(int32_t code) const = 0;
  virtual int32_t DoGetCharCode(int32_t) const { return 0; }
  virtual bool DoExistsCharCodeInRange(int32_t, int32_t) const { return false; }
  virtual void DoCalcFirstAndLastChar(int32_t& firstChar, int32_t& lastChar) const {
    firstChar = 0;
    lastChar = 0xFFFF;
  }
  // Visits every (code, glyph) pair the subtable maps; the base maps nothing.
  virtual void ForEachMapping(const std::function<void(uint32_t code, uint32_t glyph)>&) const {}
  virtual void DoExportMapping(TGlyphToCmapCodesMapping& unicodes, int32_t startIndex,
                               int32_t endIndex) const;

  std::vector<uint8_t> raw_;

 private:
  TCmapFormatType formatType_;
};

class TCMapItemFormat0 : public TCustomCMapItem {
 public:
  TCMapItemFormat0() : TCustomCMapItem(cftFormat0) {}
  void SetGlyphIndex(uint8_t glyphIndex, uint8_t charCode) { ids_[charCode] = glyphIndex; }
  int32_t NumCharcodes() const override { return 256; }

 protected:
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;
  int32_t DoCharacterCodeToGlyphIndex(int32_t code) const override {
    return code >= 0 && code < 256 ? ids_[size_t(code)] : 0;
  }
  void ForEachMapping(const std::function<void(uint32_t, uint32_t)>& visit) const override;

 private:
  uint8_t ids_[256] = {};
};

// High-byte mapping through subheaders; looked up in the bytes as read and written back unchanged.
class TCMapItemFormat2 : public TCustomCMapItem {
 public:
  TCMapItemFormat2() : TCustomCMapItem(cftFormat2) {}
  int32_t NumCharcodes() const override { return 2; }

 protected:
  void DoLoad(TSfntReader&) override {}
  int32_t DoCharacterCodeToGlyphIndex(int32_t code) const override;
  void ForEachMapping(const std::function<void(uint32_t, uint32_t)>& visit) const override;
};

struct TCMapItemFormat4Segment {
  uint16_t StartCode = 0;
  uint16_t EndCode = 0;
  uint16_t Delta = 0;
  uint16_t RangeOffset = 0;
  std::vector<uint16_t> GlyphIds;

  uint16_t GetGlyphIndex(uint32_t index) const { return index < GlyphIds.size() ? GlyphIds[index] : 0; }
  // The glyph of a code inside the segment.
  uint32_t Map(uint32_t code) const;
  void AddCharCode(uint16_t charCode, uint16_t glyphIndex);
  // Takes over a segment that starts right after this one; false when the two do not touch.
  bool AddSegment(const TCMapItemFormat4Segment& next);
};

class TCMapItemFormat4 : public TCustomCMapItem {
 public:
  TCMapItemFormat4() : TCustomCMapItem(cftFormat4) {}

  int32_t Count() const { return int32_t(segments_.size()); }
  const TCMapItemFormat4Segment& Segment(int32_t i) const { return segments_.at(size_t(i)); }
  void Clear() { segments_.clear(); }
  void AddSegment(TCMapItemFormat4Segment segment) { segments_.push_back(std::move(segment)); }
  bool InsertSegment(TCMapItemFormat4Segment segment);
  int32_t GetGlyphIndex(uint16_t charCode) const;
  const TCMapItemFormat4Segment* GetSegment(uint16_t charCode) const;
  void AddCharCode(uint16_t charCode, uint16_t glyphIndex);
  void CombineSegments();
  int32_t NumCharcodes() const override;
  // The bytes the subtable takes once written (its segments rebuilt as the writer does).
  size_t WrittenSize();
  // Drops the mapping of every code from limit on.
  void DropCodesFrom(uint32_t limit);
  const std::vector<TCMapItemFormat4Segment>& Segments() const { return segments_; }
  void SetSegments(std::vector<TCMapItemFormat4Segment> segments) { segments_ = std::move(segments); }

 protected:
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;
  int32_t DoCharacterCodeToGlyphIndex(int32_t code) const override;
  int32_t DoGetCharCode(int32_t i) const override;
  bool DoExistsCharCodeInRange(int32_t startCode, int32_t endCode) const override;
  void DoCalcFirstAndLastChar(int32_t& firstChar, int32_t& lastChar) const override;
  void ForEachMapping(const std::function<void(uint32_t, uint32_t)>& visit) const override;

 private:
  TCMapItemFormat4Segment* FindSegment(uint32_t charCode);
  void RebuildSegments();
  void ClipOverlappingSegments();

  std::vector<TCMapItemFormat4Segment> segments_;
};

// Trimmed table mapping: first code and a run of glyph ids (format 10 with 32-bit codes).
class TCMapItemFormat6 : public TCustomCMapItem {
 public:
  TCMapItemFormat6() : TCustomCMapItem(cftFormat6) {}
  uint32_t FirstCode = 0;
  std::vector<uint16_t> GlyphIds;

 protected:
  explicit TCMapItemFormat6(TCmapFormatType format) : TCustomCMapItem(format) {}
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;
  int32_t DoCharacterCodeToGlyphIndex(int32_t code) const override;
  void ForEachMapping(const std::function<void(uint32_t, uint32_t)>& visit) const override;
};

class TCMapItemFormat10 : public TCMapItemFormat6 {
 public:
  TCMapItemFormat10() : TCMapItemFormat6(cftFormat10) {}

 protected:
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override { TCustomCMapItem::DoSave(writer); }
};

// A subtable kept as read that maps nothing: mixed 16/32-bit coverage (format 8) and Unicode
// variation sequences (format 14).
class TCMapItemKept : public TCustomCMapItem {
 public:
  using TCustomCMapItem::TCustomCMapItem;

 protected:
  void DoLoad(TSfntReader&) override {}
  int32_t DoCharacterCodeToGlyphIndex(int32_t) const override { return 0; }
};

class TCMapItemFormat8 : public TCMapItemKept {
 public:
  TCMapItemFormat8() : TCMapItemKept(cftFormat8) {}
};

class TCMapItemFormat14 : public TCMapItemKept {
 public:
  TCMapItemFormat14() : TCMapItemKept(cftFormat14) {}
};

struct TCMapGroup {
  uint32_t StartCharCode = 0;
  uint32_t EndCharCode = 0;
  uint32_t StartGlyphID = 0;
};

// Segmented coverage; format 13 maps every code of a group to the group's one glyph.
class TCMapItemFormat12 : public TCustomCMapItem {
 public:
  TCMapItemFormat12() : TCustomCMapItem(cftFormat12) {}
  std::vector<TCMapGroup> Groups;
  int32_t NumCharcodes() const override { return 2; }
  // Replaces the groups by the fewest that map these codes (ascending) to their glyphs.
  void SetMappings(const std::map<uint32_t, uint32_t>& codes);

 protected:
  explicit TCMapItemFormat12(TCmapFormatType format) : TCustomCMapItem(format) {}
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;
  int32_t DoCharacterCodeToGlyphIndex(int32_t code) const override;
  void ForEachMapping(const std::function<void(uint32_t, uint32_t)>& visit) const override;
  bool ManyToOne() const { return FormatType() == cftFormat13; }
};

class TCMapItemFormat13 : public TCMapItemFormat12 {
 public:
  TCMapItemFormat13() : TCMapItemFormat12(cftFormat13) {}
};

class TttCmap : public TttCustomTable {
 public:
  TttCmap() : TttCustomTable(SfntTag("cmap")) {}

  int32_t Count() const { return int32_t(items_.size()); }
  TCustomCMapItem& GetItem(int32_t i) const;
  void Clear() { items_.clear(); }
  TCustomCMapItem* FindCmap(int32_t platformID, int32_t encodingID) const;
  bool ExistCmap(int32_t platformID, int32_t encodingID) const { return FindCmap(platformID, encodingID); }
  TCustomCMapItem& AddCMap(std::unique_ptr<TCustomCMapItem> item);
  int32_t GetGlyphIndex(int32_t charCode) const;
  bool ExistsCharacterCodeInRange(int32_t startCode, int32_t endCode) const;
  void CalcFirstAndLastChar(int32_t& firstChar, int32_t& lastChar) const;
  void Add_1_0_Map(TCharCodeGlyphIndexList& list);
  void Add_3_1_Map(TCharCodeGlyphIndexList& list);

  // A subtable of an unknown format is passed over instead of failing the read.
  bool IgnoreErrors = false;

 protected:
  void DoInitialize(TOTFOutlineType) override { Clear(); }
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;

 private:
  // A format 4 subtable holds at most 65,535 bytes: one whose map is larger keeps the codes below the
  // first one that does not fit, and its whole map goes to a format 12 subtable of the same platform.
  void SplitOversizedFormat4();
  std::vector<std::unique_ptr<TCustomCMapItem>> items_;
};

// The glyph of a code in one subtable, as the subsetter looks codes up (0 for no subtable).
int32_t LookupGlyphIndex(const TCustomCMapItem* item, int32_t code, bool remapToMacRoman,
                         bool symbolFallback);
