// The graphic element model: elements of a page (texts here) with their bounds and stacking order, and
// lists that own or share them. In this system it carries the recognised words of an OCR run.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Object.h"
#include "Libraries/Codec/Bitmap32ImageConv.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

enum TGraphicType : uint8_t { gtNone, gtText, gtPath, gtImage, gtAnnotation, gtRegion };
enum TGraphicHorzAlign : uint8_t { ghaNone, ghaLeft, ghaCenter, ghaRight, ghaJustify };
enum TGraphicVertAlign : uint8_t { gvaNone, gvaTop, gvaCenter, gvaBottom };
enum TColorSpaceKind : uint8_t { csDeviceGray, csDeviceRgb, csDeviceCmyk };

// A colour as the text model keeps it.
struct TPostscriptColor {
  uint32_t RGB = 0x1FFFFFFF;  // the value for no colour
  TColorSpaceKind ColorSpace = csDeviceRgb;
  int32_t ResourceID = -1;
  int32_t ComponentCount = 3;
  std::vector<uint8_t> ColorValues = {0, 0, 0};

  static TPostscriptColor None() { return {}; }
  static TPostscriptColor FromColor(uint32_t value) {
    return {value,
            csDeviceRgb,
            -1,
            3,
            {uint8_t(value & 0xFF), uint8_t((value >> 8) & 0xFF), uint8_t((value >> 16) & 0xFF)}};
  }
};

class TMarkedContent;
class TPdfCustomGroupRegion;

class TCustomGraphic : public TObject {
 public:
  ~TCustomGraphic() override = default;

  // Bounds in page units (Left, Top, Right, Bottom, Y growing downwards).
  TPdfRect DimRect() { return DoGetDimRect(); }
  int32_t ZOrder() { return DoGetZOrder(); }
  int32_t MaxZOrder() { return DoGetMaxZOrder(); }
  TGraphicType GraphicType() const { return graphicType_; }
  TPdfPoint Center() {
    const TPdfRect r = DimRect();
    return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
  }
  TMarkedContent* MarkedContent() const { return markedContent_; }
  TPdfCustomGroupRegion* GroupRegion() const { return groupRegion_; }
  std::unique_ptr<TCustomGraphic> Clone() const { return DoClone(); }

 protected:
  explicit TCustomGraphic(TGraphicType type) : graphicType_(type) {}
  TCustomGraphic(const TCustomGraphic&) = default;
  virtual TPdfRect DoGetDimRect() = 0;
  virtual int32_t DoGetZOrder() { return zOrder_; }
  virtual int32_t DoGetMaxZOrder() { return maxZOrder_ == -1 ? zOrder_ : maxZOrder_; }
  virtual std::unique_ptr<TCustomGraphic> DoClone() const = 0;
  static bool IsZero(const TPdfRect& r) { return r.Left == 0 && r.Top == 0 && r.Right == 0 && r.Bottom == 0; }

  int32_t zOrder_ = -1;
  int32_t maxZOrder_ = -1;
  TGraphicType graphicType_;
  TPdfRect dimRect_;  // all zero: not computed
  TGraphicHorzAlign horzAlign_ = ghaNone;
  TMarkedContent* markedContent_ = nullptr;
  TPdfCustomGroupRegion* groupRegion_ = nullptr;
};

// A list of elements that owns them (FreeObjects) or only refers to them.
class TCustomGraphicList : public TCustomGraphic {
 public:
  TCustomGraphicList() : TCustomGraphic(gtRegion) {}
  ~TCustomGraphicList() override { Clear(); }
  TCustomGraphicList(const TCustomGraphicList&) = delete;
  TCustomGraphicList& operator=(const TCustomGraphicList&) = delete;

  int32_t Count() const { return int32_t(items_.size()); }
  TCustomGraphic* Item(int32_t index) const { return items_[size_t(index)]; }
  bool FreeObjects() const { return freeObjects_; }
  void SetFreeObjects(bool value) { freeObjects_ = value; }
  int32_t PageRotation() const { return pageRotation_; }
  virtual void SetPageRotation(int32_t degrees) { pageRotation_ = degrees; }

  virtual void Clear();
  // Takes the element (owned when FreeObjects).
  virtual void Add(std::unique_ptr<TCustomGraphic> item);
  // Out of range: nothing.
  void DeleteItem(int32_t index);
  // Shares the source's elements without owning them.
  void Assign(const TCustomGraphicList& source);
  // Elements of the type first, each part by ascending stacking order.
  void SortGraphicType(TGraphicType type);

 protected:
  TPdfRect DoGetDimRect() override;
  int32_t DoGetZOrder() override;
  int32_t DoGetMaxZOrder() override;
  std::unique_ptr<TCustomGraphic> DoClone() const override;
  void Forget();
  void CloneItemsInto(TCustomGraphicList& target) const;

  std::vector<TCustomGraphic*> items_;
  bool freeObjects_ = true;
  int32_t pageRotation_ = 0;
  bool zOrdersKnown_ = false;
  int32_t cachedZOrder_ = -1, cachedMaxZOrder_ = -1;
};
