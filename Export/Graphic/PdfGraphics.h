// The graphic element model: elements of a page (texts, paths, images, annotations and regions that
// group other elements) with their bounds and stacking order, and lists that own or share them. In this
// system it carries the recognised words of an OCR run; regions, group regions, clip paths and marked
// content exist because elements refer to them.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/EnumSet.h"
#include "Common/Object.h"
#include "Libraries/Codec/Bitmap32ImageConv.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

enum TGraphicType : uint8_t { gtNone, gtText, gtPath, gtImage, gtAnnotation, gtRegion };
enum TGraphicHorzAlign : uint8_t { ghaNone, ghaLeft, ghaCenter, ghaRight, ghaBlock };
enum TGraphicVertAlign : uint8_t { gvaNone, gvaTop, gvaCenter, gvaBottom };
enum TItemSort : uint8_t {
  isUnsorted,
  isZOrder,
  isGraphicType,
  isTopLeft,
  isLeftTop,
  isBottomRight,
  isRightBottom,
  isNotRegionAssigned,
  isHasGroup,
  isHasMarkedContent,
  isPointer
};
enum TRegionType : uint8_t {
  rtNone,
  rtTOC,
  rtHeader,
  rtFooter,
  rtTable,
  rtTextLine,
  rtTextBlock,
  rtColumn,
  rtList,
  rtBackground,
  rtIndex,
  rtGroup
};
enum TPdfGroupType : uint8_t {
  grtNone,
  grtTransparency,
  grtShading,
  grtPattern,
  grtSoftmask,
  grtPagination,
  grtSmallImages,
  grtSegment,
  grtVector,
  grtType3,
  grtType3Char,
  grtTable
};
enum TPdfClipPathType : uint8_t { cptUnknown, cptPath, cptRect, cptText, cptTextOutline };
enum TMarkedContentType : uint8_t { mcPoint, mcSequence };

// The colour spaces a colour of the model can be in.
enum TPostscriptColorSpaceType : uint8_t {
  csCalRgb,
  csCalGray,
  csLab,
  csIccBased,
  csDeviceRgb,
  csDeviceCmyk,
  csDeviceGray,
  csSeparation,
  csDeviceN,
  csIndexed,
  csPattern
};

// A colour as the model keeps it: a 24-bit value (red in the lowest byte) and the components of its
// colour space.
struct TPostscriptColor {
  uint32_t RGB = 0x1FFFFFFF;  // the value for no colour
  TPostscriptColorSpaceType ColorSpaceType = csDeviceRgb;
  int32_t ResourceID = -1;
  uint8_t ColorComponents = 3;
  std::vector<uint8_t> ColorValues = {0, 0, 0};

  static TPostscriptColor None() { return {}; }
  static TPostscriptColor FromColor(uint32_t value) {
    return {value,
            csDeviceRgb,
            -1,
            3,
            {uint8_t(value & 0xFF), uint8_t((value >> 8) & 0xFF), uint8_t((value >> 16) & 0xFF)}};
  }
  bool operator==(const TPostscriptColor&) const = default;
};

class TMarkedContent;
class TPdfCustomGroupRegion;
class TPdfObjectClipPath;

// The smallest rectangle holding both (Left, Top, Right, Bottom; Y grows downwards).
TPdfRect UnionRect(const TPdfRect& a, const TPdfRect& b);

class TCustomGraphic : public TObject {
 public:
  ~TCustomGraphic() override = default;

  // Bounds in page units (Left, Top, Right, Bottom, Y growing downwards).
  TPdfRect DimRect() { return DoGetDimRect(); }
  int32_t ZOrder() { return DoGetZOrder(); }
  int32_t MaxZOrder() { return DoGetMaxZOrder(); }
  TGraphicHorzAlign HorzAlign() { return DoGetHorzAlign(); }
  void SetHorzAlign(TGraphicHorzAlign value) { horzAlign_ = value; }
  TGraphicVertAlign VertAlign() const { return vertAlign_; }
  void SetVertAlign(TGraphicVertAlign value) { vertAlign_ = value; }
  TGraphicType GraphicType() const { return graphicType_; }
  bool RegionAssigned() const { return regionAssigned_; }
  void SetRegionAssigned(bool value) { regionAssigned_ = value; }
  TPdfPoint Center() {
    const TPdfRect r = DimRect();
    return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
  }
  TMarkedContent* MarkedContent() const { return markedContent_; }
  TObject* LinkAnnotation() const { return linkAnnotation_; }
  TPdfCustomGroupRegion* GroupRegion() const { return groupRegion_; }
  TPdfObjectClipPath* ObjectClipPath() const { return objectClipPath_; }
  int32_t ExtendedGraphicStateID() const { return extendedGraphicStateID_; }
  bool IsExtStateEminent() const { return isExtStateEminent_; }
  // The element is a group region of a soft mask.
  bool IsSoftmaskGroupRegion() const { return DoIsSoftmaskGroupRegion(); }
  // Copies the element's own values (stacking order, bounds, alignment, references).
  virtual void Assign(const TCustomGraphic& source);
  std::unique_ptr<TCustomGraphic> Clone() const { return DoClone(); }

 protected:
  explicit TCustomGraphic(TGraphicType type) : graphicType_(type) {}
  TCustomGraphic(const TCustomGraphic&) = default;
  TCustomGraphic& operator=(const TCustomGraphic&) = default;
  virtual TPdfRect DoGetDimRect() = 0;
  virtual int32_t DoGetZOrder() { return zOrder_; }
  virtual int32_t DoGetMaxZOrder() { return maxZOrder_ == -1 ? zOrder_ : maxZOrder_; }
  virtual TGraphicHorzAlign DoGetHorzAlign() { return horzAlign_; }
  virtual bool DoIsSoftmaskGroupRegion() const { return false; }
  virtual std::unique_ptr<TCustomGraphic> DoClone() const = 0;
  static bool IsZero(const TPdfRect& r) { return r.Left == 0 && r.Top == 0 && r.Right == 0 && r.Bottom == 0; }

  int32_t zOrder_ = -1;
  int32_t maxZOrder_ = -1;
  TGraphicType graphicType_;
  bool regionAssigned_ = false;
  TPdfRect dimRect_;  // all zero: not computed
  TGraphicHorzAlign horzAlign_ = ghaNone;
  TGraphicVertAlign vertAlign_ = gvaNone;
  TMarkedContent* markedContent_ = nullptr;
  TObject* linkAnnotation_ = nullptr;
  TPdfCustomGroupRegion* groupRegion_ = nullptr;
  TPdfObjectClipPath* objectClipPath_ = nullptr;
  int32_t extendedGraphicStateID_ = -1;
  bool isExtStateEminent_ = false;
};

class TCustomGraphicList;
// Sender and the two elements to merge; sender and the element left out.
using TMergeItemsEvent =
    std::function<void(TCustomGraphicList* sender, TCustomGraphic* a, TCustomGraphic* b)>;
using TDiscardedItemEvent = std::function<void(TCustomGraphicList* sender, TCustomGraphic* item)>;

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
  TItemSort CurrentSort() const { return currentSort_; }

  virtual void Clear();
  // Takes the element (owned when FreeObjects).
  virtual void Add(std::unique_ptr<TCustomGraphic> item);
  // Out of range: nothing.
  void DeleteItem(int32_t index);
  // From another list: shares its elements without owning them.
  void Assign(const TCustomGraphic& source) override;
  // Elements of the type first, each part by ascending stacking order.
  void SortGraphicType(TGraphicType type);

  TMergeItemsEvent OnMergeItems;
  TDiscardedItemEvent OnDiscardedItem;

 protected:
  explicit TCustomGraphicList(TGraphicType type) : TCustomGraphic(type) {}
  TPdfRect DoGetDimRect() override;
  int32_t DoGetZOrder() override;
  int32_t DoGetMaxZOrder() override;
  std::unique_ptr<TCustomGraphic> DoClone() const override;
  void Forget();
  void CloneItemsInto(TCustomGraphicList& target) const;

  TItemSort currentSort_ = isUnsorted;
  std::vector<TCustomGraphic*> items_;
  bool freeObjects_ = true;
  int32_t pageRotation_ = 0;
  bool zOrdersKnown_ = false;
  int32_t cachedZOrder_ = -1, cachedMaxZOrder_ = -1;
};

// A list of elements that stand together on the page (a line, a block, a table...).
class TCustomGraphicRegion : public TCustomGraphicList {
 public:
  explicit TCustomGraphicRegion(TRegionType type = rtNone) : regionType_(type) {}
  TRegionType RegionType() const { return regionType_; }
  void SetRegionType(TRegionType type) { regionType_ = type; }
  // In a region of no type or a text block, each child group of type rtGroup that is a segment group
  // becomes a plain region holding the group's elements.
  void DissolveSegmentGroups() { DoDissolveSegmentGroups(); }

 protected:
  std::unique_ptr<TCustomGraphic> DoClone() const override;
  virtual void DoDissolveSegmentGroups();

 private:
  TRegionType regionType_;
};

// A region that a group of the content (a transparency group, a pattern, a soft mask...) forms; the
// concrete kinds give CloneGroup.
class TPdfCustomGroupRegion : public TCustomGraphicRegion {
 public:
  explicit TPdfCustomGroupRegion(TPdfGroupType groupType)
      : TCustomGraphicRegion(rtGroup), groupType_(groupType) {}
  TPdfGroupType GroupType() const { return groupType_; }
  int32_t GroupZOrder() const { return groupZOrder_; }
  int32_t GroupMaxZOrder() const { return groupMaxZOrder_; }
  void SetGroupZOrders(int32_t zOrder, int32_t maxZOrder) {
    groupZOrder_ = zOrder;
    groupMaxZOrder_ = maxZOrder;
  }
  const TPdfRect& GroupRect() const { return groupRect_; }
  void SetGroupRect(const TPdfRect& rect) { groupRect_ = rect; }

 protected:
  // A new, empty group of the same kind.
  virtual std::unique_ptr<TPdfCustomGroupRegion> CloneGroup() const = 0;
  std::unique_ptr<TCustomGraphic> DoClone() const override;
  TPdfRect DoGetDimRect() override;
  // The group's own; an unset one is an assertion failure.
  int32_t DoGetZOrder() override;
  int32_t DoGetMaxZOrder() override;
  bool DoIsSoftmaskGroupRegion() const override { return groupType_ == grtSoftmask; }

 private:
  TPdfGroupType groupType_;
  int32_t groupZOrder_ = -1;
  int32_t groupMaxZOrder_ = -1;
  TPdfRect groupRect_;
};

// A marked-content point or sequence of the content an element belongs to.
class TMarkedContent : public TObject {
 public:
  TMarkedContent* Parent = nullptr;
  TMarkedContentType Type = mcSequence;
  std::string Name;
  std::string Properties;
  bool OCGDisabled = false;
};

using TPdfPolygon = std::vector<TPdfPoint>;

// One clip path: shapes of lines and curves, a rectangle, a text or its outline polygons.
class TPdfClipPath {
 public:
  TPdfClipPathType ClipPathType = cptUnknown;
  std::vector<TPdfShape> ClipPath;
  TPdfRect ClipRect;
  TCustomGraphic* ClipText = nullptr;  // not owned
  std::vector<TPdfPolygon> ClipTextOutline;
  bool IsClosed = false;
  bool HasClipPath = false;
  int32_t PathDirection = 0;
  // The box of what the type names; all zero when there is nothing.
  TPdfRect DimRect() const;
};

// The clip paths one clipping operator set.
class TPdfClipPathCmd {
 public:
  std::vector<TPdfClipPath> ClipList;
  int32_t ClipMode = 0;
  bool IsCmdClipCalculated = false;
  std::vector<TPdfPolygon> CmdClippingShapes;
  // The union of the clip paths' boxes.
  TPdfRect DimRect() const;
};

// The clipping in effect for an element: the commands in content order.
class TPdfObjectClipPath {
 public:
  std::vector<TPdfClipPathCmd> ObjectClipPath;
  TCustomGraphic* Parent = nullptr;
  TPdfRect DimRect;
  bool IsPathClipCalculated = false;
  std::vector<TPdfPolygon> PathClippingShapes;
};
