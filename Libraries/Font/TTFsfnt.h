// One sfnt font program (TrueType, OpenType with CFF outlines, or a member of a collection): one
// object per table the library models, every other table as its bytes; read from a stream and
// written back as a complete, checksummed sfnt file. Also the subsetter and the table validation.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Libraries/Font/CustomFont.h"
#include "Libraries/Font/FontPlatform.h"
#include "Libraries/Font/TTFCMap.h"
#include "Libraries/Font/TTFGlyf.h"
#include "Libraries/Font/TTFName.h"
#include "Libraries/Font/TTFOS2.h"
#include "Libraries/Font/TTFTables.h"

constexpr uint32_t kSfntVersionTrueType = 0x00010000;
constexpr uint32_t kSfntVersionOpenType = 0x4F54544F;  // "OTTO"
// Glyph indexes are 16-bit numbers.
constexpr int32_t kMaxSfntGlyphs = 0xFFFF;

// The code points a subset keeps: bit c mod 8 of byte c div 8 for each code point c below 0x10000.
class TTrueTypeSubsetFontData {
 public:
  // The code points of the Basic Multilingual Plane, one bit each.
  const std::vector<uint8_t>& UsedUnicodes() const { return used_; }
  void SetUsedUnicodes(const std::vector<uint8_t>& bits);
  // A code point of any plane (up to U+10FFFF) whose glyph the subset keeps.
  void AddUnicode(uint32_t code);
  bool Uses(uint32_t code) const {
    if (code >= 0x10000) return supplementary_.count(code) != 0;
    return code / 8 < used_.size() && (used_[code / 8] >> (code % 8)) & 1;
  }
  const std::set<uint32_t>& SupplementaryUnicodes() const { return supplementary_; }
  // A glyph the subset keeps whether or not a code point reaches it.
  void AddGlyph(uint32_t glyph) { glyphs_.insert(glyph); }
  const std::set<uint32_t>& Glyphs() const { return glyphs_; }

 private:
  std::vector<uint8_t> used_;
  std::set<uint32_t> supplementary_;
  std::set<uint32_t> glyphs_;
};

class TTrueTypeSfntWrapper : public TCustomFont {
 public:
  TTrueTypeSfntWrapper();

  void Initialize(TOTFOutlineType outlineType);
  void Clear();
  void RemoveTable(uint32_t tag);
  // Empties the list of tables to write; the tables themselves stay.
  void ClearTableList() { tables_.clear(); }
  // Frees the tables the library does not model, and takes them off the list of tables to write too,
  // so that the list never points at a freed table.
  void ClearUnknownTableList();
  int32_t TableCount() const { return int32_t(tables_.size()); }
  TttCustomTable& GetTable(int32_t i) const;
  // The table with that tag in the table list, or nullptr.
  TttCustomTable* FindTable(uint32_t tag) const;
  TttUnknownTable* FindUnknownTable(uint32_t tag) const;
  // Whether the font last read had a table with that tag.
  bool HasTableRecord(uint32_t tag) const { return recordTags_.count(tag) != 0; }
  uint32_t SfntVersion() const { return sfntVersion_; }
  void SetSfntVersion(uint32_t version);
  int32_t SearchRange() const;
  int32_t EntrySelector() const;
  int32_t RangeShift() const { return 16 * TableCount() - SearchRange(); }
  bool ExistCmap(int32_t platformID, int32_t encodingID) const {
    return cmap_.ExistCmap(platformID, encodingID);
  }
  bool LoadFromSystem(const std::string& fontName, TFontStyles styles);

  // The new glyph's index; -1 when the font holds as many glyphs as it can number (and 0 for a copy of
  // a glyph that is not there).
  int32_t AddGlyph(const std::vector<int32_t>& coords, const std::vector<bool>& onCurve, int32_t unitsPerEm);
  int32_t CopyGlyph(int32_t glyphIndex);
  void CreateSubset(const TTrueTypeSubsetFontData& subset);
  void ValidateTables(TFontStyles styles);
  void GetFontMetricParams(TttGlyphMetric& metric) const;
  void ComputeAscentDescentFromGlyphBoundingBox(double& ascent, double& descent) const;

  TttHead& Header() { return head_; }
  TttCmap& CMap() { return cmap_; }
  TttName& Names() { return name_; }
  TttOS_2& Os_2() { return os2_; }
  TttPost& Post() { return post_; }
  TttHhea& Hhea() { return hhea_; }
  TttMaxp& Maxp() { return maxp_; }
  TttHmtx& Hmtx() { return hmtx_; }
  TttLoca& Loca() { return loca_; }
  TttGlyf& Glyph() { return glyf_; }
  TttCFF& CFF() { return cff_; }
  // Takes a copy of the CFF table's bytes, tag, offset and length.
  void SetCFF(const TttCFF& cff) { cff_.Assign(cff); }
  const TttGlyf& Glyph() const { return glyf_; }

  uint32_t FontIndex = 0;
  uint32_t FontCount() const { return fontCount_; }
  TOTFOutlineType OutlineType() const { return outlineType_; }
  bool LoadGlyphs = true;

 protected:
  void DoLoadFromStream(TStream& stream) override;
  void DoSaveToStream(TStream& stream) override;

 private:
  std::vector<TttCustomTable*> KnownTables();
  // Adds a glyph whose bytes follow the end of the last glyph loca points at: bytes of glyf past that
  // point (which no glyph owns) are dropped, and offsets past glyf's end are cut to it.
  int32_t AppendGlyph(std::span<const uint8_t> bytes, const TLongHorMetric& metric);
  void RebuildGlyphData(const std::vector<uint32_t>& keep);
  void MakeGlyphsSound();

  uint32_t sfntVersion_ = kSfntVersionTrueType;
  uint32_t fontCount_ = 0;
  TOTFOutlineType outlineType_ = otfTrueType;
  std::vector<std::unique_ptr<TttUnknownTable>> unknown_;
  std::vector<TttCustomTable*> tables_;
  std::set<uint32_t> recordTags_;
  TttHead head_;
  TttName name_;
  TttCmap cmap_;
  TttOS_2 os2_;
  TttPost post_;
  TttHhea hhea_;
  TttMaxp maxp_;
  TttHmtx hmtx_;
  TttLoca loca_;
  TttGlyf glyf_;
  TttCFF cff_;
};

// Whether the stream holds an sfnt font or collection (never raises).
bool IsSfntFontStream(TStream& stream);
// Whether two font programs are the same but for what a writer stamps with the time it writes: the
// dates in head and the checksums over them. Programs that are no sfnt fonts are compared whole.
bool SameFontProgram(std::span<const uint8_t> a, std::span<const uint8_t> b);
