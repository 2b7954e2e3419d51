// Patterns and shadings: the common part of the pattern kinds (tiling, shading) and of the seven
// shading kinds. A shading reads the entries every kind has - its colour space, background, bounding
// box and anti-aliasing flag - and leaves its geometry and colour function to the concrete kind.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "Common/Object.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

enum TPsPatternType : uint8_t { ptTilingPattern, ptShadingPattern };

class TPsCustomPattern : public TObject {
 public:
  explicit TPsCustomPattern(TPsPatternType type) : patternType_(type) {}
  TPsCustomPattern(const TPsCustomPattern&) = delete;
  TPsCustomPattern& operator=(const TPsCustomPattern&) = delete;

  TPsPatternType PatternType() const { return patternType_; }
  // Reads the pattern object (a tiling pattern's stream, a shading pattern's dictionary).
  void Parse(TPdfBaseObject* patternObj, const TAddColorSpaceResourceCB& resolver) {
    DoParsePattern(patternObj, resolver);
  }
  bool IsEqual(const TPsCustomPattern& other) const { return DoIsEqual(other); }

 protected:
  virtual void DoParsePattern(TPdfBaseObject* patternObj, const TAddColorSpaceResourceCB& resolver) = 0;
  virtual bool DoIsEqual(const TPsCustomPattern& other) const = 0;

 private:
  TPsPatternType patternType_;
};

enum TPsShadingType : uint8_t {
  stFunction,
  stAxial,
  stRadial,
  stFreeForm,
  stLatticeForm,
  stCoonPatch,
  stTensor
};

class TPsCustomShading : public TObject {
 public:
  explicit TPsCustomShading(TPsShadingType type) : shadingType_(type) {}
  TPsCustomShading(const TPsCustomShading&) = delete;
  TPsCustomShading& operator=(const TPsCustomShading&) = delete;

  // The shading object was a dictionary (or a stream with one) and its common entries are read.
  bool IsValid() const { return isValid_; }
  TPsShadingType ShadingType() const { return shadingType_; }
  TPsCustomColorSpace* ColorSpace() const { return colorSpace_.Get(); }
  // The background as a colour of ColorSpace (bytes as the space holds them).
  const TPsColor& Background() const { return background_; }
  bool HasBackground() const { return hasBackground_; }
  TPdfArray* BBox() const { return bbox_.get(); }
  bool AntiAlias() const { return antiAlias_; }

  // Reads the shading's dictionary; /ShadingType is the concrete kind's.
  void ParseShading(TPdfBaseObject* shadingObj, const TAddColorSpaceResourceCB& resolver) {
    DoParseShading(shadingObj, resolver);
  }
  bool IsEqual(const TPsCustomShading& other) const { return DoIsEqual(other); }
  std::unique_ptr<TPsCustomShading> Clone() const { return DoClone(); }
  // The box (x0, y0, x1, y1) the shading's geometry covers; False when the kind does not know it.
  bool GetShadingGeometryBBox(std::array<double, 4>& box) const { return DoGetShadingGeometryBBox(box); }
  // Copies the common entries: the kind, background, anti-aliasing, an own copy of the box, and the
  // colour space (shared when borrowed, cloned when owned).
  virtual void Assign(const TPsCustomShading& source);

 protected:
  // The colour space comes from the resolver (borrowed) or, without one, is built and owned.
  virtual void DoParseShading(TPdfBaseObject* shadingObj, const TAddColorSpaceResourceCB& resolver);
  virtual bool DoIsEqual(const TPsCustomShading& other) const = 0;
  virtual std::unique_ptr<TPsCustomShading> DoClone() const = 0;
  virtual bool DoGetShadingGeometryBBox(std::array<double, 4>&) const { return false; }

 private:
  bool isValid_ = false;
  TPsShadingType shadingType_;
  TNestedColorSpace colorSpace_;
  TPsColor background_{};
  bool hasBackground_ = false;
  std::unique_ptr<TPdfArray> bbox_;
  bool antiAlias_ = false;
};

// The resolver through which a shading pattern obtains its shading; the result belongs to its owner.
using TAddShadingResourceCB = std::function<TPsCustomShading*(TPdfBaseObject*)>;
