// The glyphs of a Type 3 font: one entry per /CharProcs procedure, parsed into an operator list on
// first use, with the font matrix, the bbox, the largest glyph height and the Unicode value of each
// glyph name. Text extraction and rendering of Type 3 text read it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Content/PostScriptParser.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

class TPdfBaseObject;
class TPdfDictionary;
class TPdfEncoding;
class TPdfDictFontType3;

// A glyph procedure longer than this is not parsed.
constexpr int64_t kMaxType3GlyphBytes = int64_t(4) << 20;

class TType3Glyph {
 public:
  TType3Glyph(std::string charName, TPdfBaseObject* streamObj, int32_t objectId, int32_t generationId);

  // Parses the procedure once; false when it was parsed already, is no stream or yields no operator.
  bool Initialize();

  const std::string& CharName() const { return charName_; }
  uint32_t NameHash() const { return nameHash_; }
  int32_t UniCode() const { return uniCode_; }
  void SetUniCode(int32_t value) { uniCode_ = value; }
  double Height() const { return height_; }
  TPdfBaseObject* StreamObject() const { return streamObj_; }
  int32_t ObjectID() const { return objectId_; }
  int32_t GenerationID() const { return generationId_; }
  // nullptr before Initialize.
  TPSObjectList* PostscriptList() const { return parser_ ? &parser_->ObjectList() : nullptr; }

 private:
  std::unique_ptr<TPostScriptParser> parser_;
  uint32_t nameHash_ = 0;
  int32_t objectId_ = -1;
  int32_t generationId_ = 0;
  std::string charName_;
  int32_t uniCode_ = -1;
  double height_ = 0;
  TPdfBaseObject* streamObj_ = nullptr;  // not owned
  bool parsed_ = false;
};

class TType3GlyphCache {
 public:
  void Clear() { glyphs_.clear(); }
  void Initialize(TPdfDictFontType3& font);
  int32_t IndexOfName(std::string_view glyphName) const;
  static uint32_t HashName(std::string_view name);

  int32_t Count() const { return int32_t(glyphs_.size()); }
  TType3Glyph& Glyph(int32_t i) const { return *glyphs_.at(size_t(i)); }
  const std::string& Name() const { return name_; }
  TPdfEncoding* Encoding() const { return encoding_; }
  const std::array<double, 6>& FontMatrix() const { return fontMatrix_; }
  const TBounds& BBox() const { return bbox_; }
  double MaxGlyphHeight() const { return maxGlyphHeight_; }
  TPdfDictionary* ResourceDict() const { return resourceDict_; }
  bool ResourcesInitialized() const { return resourcesInitialized_; }
  void SetResourcesInitialized(bool value) { resourcesInitialized_ = value; }

 private:
  std::string name_;
  TPdfEncoding* encoding_ = nullptr;  // not owned
  std::vector<std::unique_ptr<TType3Glyph>> glyphs_;
  std::array<double, 6> fontMatrix_{1, 0, 0, 1, 0, 0};
  TBounds bbox_;
  double maxGlyphHeight_ = 0;
  TPdfDictionary* resourceDict_ = nullptr;  // not owned
  bool resourcesInitialized_ = false;
};
