// The glyf table: the glyph data as one block of bytes, with single glyphs interpreted on demand as
// empty, simple or composite glyph objects.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Libraries/Font/FontPlatform.h"
#include "Libraries/Font/TTFTables.h"

enum TGlyphType : uint8_t { gtUnknownGlyphType, gtEmptyGlyph, gtSimpleGlyph, gtCompositeGlyph };

class TGlyphData {
 public:
  explicit TGlyphData(TGlyphType type) : glyphType_(type) {}
  virtual ~TGlyphData() = default;

  TGlyphType GlyphType() const { return glyphType_; }
  // The number of bytes the last load consumed.
  uint32_t GlyphLength() const { return glyphLength_; }

  // False when the bytes do not hold a whole glyph of this kind.
  bool LoadFromGlyphData(std::span<const uint8_t> bytes) { return DoLoad(bytes); }
  void SaveToStream(TSfntWriter& writer) { DoSave(writer); }
  std::vector<uint8_t> SaveToBytes();
  uint32_t GetSize() const { return DoGetSize(); }
  virtual bool IsSpace() const { return false; }
  virtual bool HasEqualContours(const TGlyphData& other) const = 0;
  virtual bool HasSimilarContours(const TGlyphData& other) const = 0;
  virtual int32_t InstructionLength() const { return 0; }

  int16_t NumberOfContours = 0;
  int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;

 protected:
  virtual bool DoLoad(std::span<const uint8_t> bytes);
  virtual void DoSave(TSfntWriter& writer);
  virtual uint32_t DoGetSize() const { return 10; }
  // Reads the 10-byte header; false when it is not there.
  bool LoadHeader(TSfntReader& reader);

  uint32_t glyphLength_ = 0;

 private:
  TGlyphType glyphType_;
};

class TEmptyGlyphData : public TGlyphData {
 public:
  TEmptyGlyphData() : TGlyphData(gtEmptyGlyph) {}
  bool IsSpace() const override { return true; }
  bool HasEqualContours(const TGlyphData& other) const override { return other.NumberOfContours == 0; }
  bool HasSimilarContours(const TGlyphData& other) const override { return other.NumberOfContours == 0; }

 protected:
  bool DoLoad(std::span<const uint8_t>) override {
    glyphLength_ = 0;
    return true;
  }
  void DoSave(TSfntWriter&) override {}
  uint32_t DoGetSize() const override { return 0; }
};

struct TSimpleGlyphDataPoint {
  uint8_t Flag = 0;  // bit 0: on the curve
  int32_t xCoord = 0;
  int32_t yCoord = 0;
};

class TSimpleGlyphContour {
 public:
  int32_t PointCount() const { return int32_t(points_.size()); }
  void SetPointCount(int32_t count) { points_.resize(size_t(std::max(count, 0))); }
  const TSimpleGlyphDataPoint& GetItem(int32_t i) const { return points_.at(size_t(i)); }
  void SetItem(int32_t i, const TSimpleGlyphDataPoint& point) { points_.at(size_t(i)) = point; }
  bool IsEqual(const TSimpleGlyphContour& other, int32_t xDiff) const;
  std::vector<TSimpleGlyphDataPoint>& Points() { return points_; }
  const std::vector<TSimpleGlyphDataPoint>& Points() const { return points_; }

 private:
  std::vector<TSimpleGlyphDataPoint> points_;
};

// A simple glyph. Points hold their positions in font units: each stored delta continues from the
// point before it, across contour ends, and the writer turns positions back into deltas the same way.
class TSimpleGlyphData : public TGlyphData {
 public:
  TSimpleGlyphData() : TGlyphData(gtSimpleGlyph) {}

  void SetNumberOfContours(int32_t count);
  int32_t ContourCount() const { return int32_t(contours_.size()); }
  TSimpleGlyphContour& GetItem(int32_t i) { return contours_.at(size_t(i)); }
  const TSimpleGlyphContour& GetItem(int32_t i) const { return contours_.at(size_t(i)); }
  int32_t PointCount() const;
  std::vector<uint8_t>& Instructions() { return instructions_; }
  int32_t InstructionLength() const override { return int32_t(instructions_.size()); }
  bool IsSpace() const override;
  bool HasEqualContours(const TGlyphData& other) const override;
  bool HasSimilarContours(const TGlyphData& other) const override;
  // Whether the last load took bytes that font engines refuse: flag repeats running past the last
  // point, contours without points, or more points than a signed end point can number.
  bool ReadLeniently() const { return lenient_; }
  void RemoveEmptyContours();

 protected:
  bool DoLoad(std::span<const uint8_t> bytes) override;
  void DoSave(TSfntWriter& writer) override;
  uint32_t DoGetSize() const override;

 private:
  // The run-length coded flags and the coordinate bytes of the points as deltas.
  void Encode(std::vector<uint8_t>& flags, std::vector<uint8_t>& xs, std::vector<uint8_t>& ys) const;

  std::vector<TSimpleGlyphContour> contours_;
  std::vector<uint8_t> instructions_;
  bool lenient_ = false;
};

struct TCompositeGlyphData {
  uint16_t Flags = 0;
  uint16_t GlyphIndex = 0;
  int32_t XOffset = 0;
  int32_t YOffset = 0;
  double Scale = 0, XScale = 0, YScale = 0, Scale01 = 0, Scale10 = 0;
  uint32_t GetSize() const;
};

class TCompositeGlyphList : public TGlyphData {
 public:
  TCompositeGlyphList() : TGlyphData(gtCompositeGlyph) {}

  int32_t Count() const { return int32_t(components_.size()); }
  const TCompositeGlyphData& GetItem(int32_t i) const { return components_.at(size_t(i)); }
  std::vector<TCompositeGlyphData>& Components() { return components_; }
  std::vector<uint8_t>& Instructions() { return instructions_; }
  int32_t InstructionLength() const override { return int32_t(instructions_.size()); }
  void Clear() { components_.clear(); }
  bool HasEqualContours(const TGlyphData&) const override { return false; }
  bool HasSimilarContours(const TGlyphData&) const override { return false; }
  // Whether a component before the last one announced instructions, which only the last one can.
  bool ReadLeniently() const { return lenient_; }

 protected:
  bool DoLoad(std::span<const uint8_t> bytes) override;
  void DoSave(TSfntWriter& writer) override;
  uint32_t DoGetSize() const override;

 private:
  std::vector<TCompositeGlyphData> components_;
  std::vector<uint8_t> instructions_;
  bool lenient_ = false;
};

struct TttGlyphMetric {
  int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  int32_t NumberOfSimpleContours = 0, NumberOfSimplePoints = 0, NumberOfCompositeContours = 0,
          NumberOfCompositePoints = 0, NumberOfComponentElements = 0, ComponentDepth = 0, InstructionSize = 0;
  int32_t AdvanceWidthMax = 0, MinLeftSideBearing = 0, MinRightSideBearing = 0, xMaxExtent = 0,
          xAvgCharWidth = 0;
};

// How deep composite glyphs may nest before the rest is ignored.
constexpr int32_t kMaxComponentDepth = 16;
// The points a glyph may have, its components' included: engines number them with signed 16-bit end
// points.
constexpr int32_t kMaxGlyphPoints = 0x8000;
// How many components adding up or comparing one composite glyph may visit. Components may share
// their own components, so a few levels of a few components each fan out far beyond the depth bound.
constexpr int32_t kMaxComponentVisits = 1024;

// The work of following composite glyphs: a count of visits per glyph and, for a walk over all glyphs
// of a font, the bytes and points of the components read, a multiple of the font's glyph data.
class TComponentBudget {
 public:
  explicit TComponentBudget(size_t fontWork) : fontWorkLeft_(fontWork) {}
  void StartGlyph() { visitsLeft_ = kMaxComponentVisits; }
  // False once the glyph's visits or the font's work are spent: the component is not followed.
  bool Visit() {
    if (visitsLeft_ == 0 || fontWorkLeft_ == 0) return false;
    --visitsLeft_;
    return true;
  }
  void Spend(size_t work) { fontWorkLeft_ -= std::min(work, fontWorkLeft_); }

 private:
  int32_t visitsLeft_ = kMaxComponentVisits;
  size_t fontWorkLeft_;
};

class TttGlyf : public TttCustomTable {
 public:
  TttGlyf() : TttCustomTable(SfntTag("glyf")) {}

  TttLoca* Loca = nullptr;
  int32_t GlyphCount = 0;

  std::vector<uint8_t>& GlyphData() { return data_; }
  const std::vector<uint8_t>& GlyphData() const { return data_; }
  void Clear() { data_.clear(); }
  // The loca values stay as the data was given.
  void CalcLocaValues() {}
  void LoadGlyphDataFromBytes(std::vector<uint8_t> bytes) {
    data_ = std::move(bytes);
    Length = int32_t(data_.size());
  }

  bool IsEmptyGlyph(int32_t glyphIndex) const;
  bool IsCompositeGlyph(int32_t glyphIndex) const;
  bool GetCompositeGlyph(int32_t glyphIndex, TCompositeGlyphList& composite) const;
  // The glyph's bytes as loca gives them, cut to the block.
  std::span<const uint8_t> GlyphBytes(int32_t glyphIndex) const;
  bool GetGlyphLength(int32_t glyphIndex, uint32_t& length) const;
  std::unique_ptr<TGlyphData> CreateGlyphData(int32_t glyphIndex) const;

  bool CompareGlyphsBinary(int32_t glyphIndex, const TttGlyf& other, int32_t otherIndex) const;
  bool EqualContours(int32_t glyphIndex, const TttGlyf& other, int32_t otherIndex) const;
  bool SimilarContours(int32_t glyphIndex, const TttGlyf& other, int32_t otherIndex) const;
  bool GetMaxBBox(TFontRect& box) const;
  bool GetGlyphMetrics(int32_t glyphIndex, TttGlyphMetric& metric) const;
  // The same within a budget shared by the glyphs of one walk over the font (see ComponentBudget).
  bool GetGlyphMetrics(int32_t glyphIndex, TttGlyphMetric& metric, TComponentBudget& budget) const;
  // A budget for one walk over all glyphs of this font.
  TComponentBudget ComponentBudget() const;
  bool IsSpace(int32_t glyphIndex) const { return CreateGlyphData(glyphIndex)->IsSpace(); }
  // Lays the glyphs out again in glyph order when loca is out of order.
  void ResortGlyphTable();
  // Every glyph as font engines accept it, for a font of glyphCount glyphs: its own bytes (without
  // what loca adds past its end) where they are sound; rewritten where a simple glyph was read
  // leniently or a composite glyph names components that do not exist, that lead back to the glyph,
  // nest too deep, add up to too many points or match points that are not there (those components
  // go); empty where nothing of it can be read. False when every glyph stays as its bytes are.
  bool SoundGlyphs(int32_t glyphCount, std::vector<std::vector<uint8_t>>& glyphs) const;

 protected:
  void DoInitialize(TOTFOutlineType) override { data_.clear(); }
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override { writer.Bytes(data_); }

 private:
  bool CompareContours(int32_t glyphIndex, const TttGlyf& other, int32_t otherIndex, bool similar,
                       int32_t depth, TComponentBudget& budget) const;
  void AddComponentTotals(int32_t glyphIndex, int32_t depth, std::vector<int32_t>& path,
                          TttGlyphMetric& metric, int32_t& deepest, TComponentBudget& budget) const;

  std::vector<uint8_t> data_;
};
