/*
 * Computes bounds and stacking ranges for page elements and manages the lists that own or borrow
 * them. A list derives both values from its children on first request and keeps them until Forget,
 * which the calls that change its membership run at their end. Cloning goes through
 * CloneItemsInto, which deep-copies the children into a new owning list, whereas assigning one
 * list to another shares the pointers. Group regions answer with values set on them rather than
 * derived ones, and clip paths compute their boxes afresh on each call.
 */
#include "Export/Graphic/PdfGraphics.h"

#include <algorithm>

#include "Common/Exceptions.h"

TPdfRect UnionRect(const TPdfRect& a, const TPdfRect& b) {
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
          std::max(a.Bottom, b.Bottom)};
}

void TCustomGraphic::Assign(const TCustomGraphic& source) {
  if (&source == this) return;
  // The marked content, link, group and clip path are copied as pointers, so both elements then
  // refer to the same objects.
  zOrder_ = source.zOrder_;
  maxZOrder_ = source.maxZOrder_;
  graphicType_ = source.graphicType_;
  regionAssigned_ = source.regionAssigned_;
  dimRect_ = source.dimRect_;
  horzAlign_ = source.horzAlign_;
  vertAlign_ = source.vertAlign_;
  markedContent_ = source.markedContent_;
  linkAnnotation_ = source.linkAnnotation_;
  groupRegion_ = source.groupRegion_;
  objectClipPath_ = source.objectClipPath_;
  extendedGraphicStateID_ = source.extendedGraphicStateID_;
  isExtStateEminent_ = source.isExtStateEminent_;
}

void TCustomGraphicList::Forget() {
  dimRect_ = {};
  zOrdersKnown_ = false;
  horzAlign_ = ghaNone;
  currentSort_ = isUnsorted;
}

void TCustomGraphicList::Clear() {
  // Borrowed elements are only dropped from the list; deleting them here would leave their owner
  // with dangling pointers.
  if (freeObjects_)
    for (TCustomGraphic* item : items_)
      delete item;
  items_.clear();
  Forget();
}

void TCustomGraphicList::Add(std::unique_ptr<TCustomGraphic> item) {
  KV_ASSERT_MSG(freeObjects_, "TCustomGraphicList.Add: list does not own its items");
  items_.push_back(item.release());
  Forget();
}

void TCustomGraphicList::DeleteItem(int32_t index) {
  if (index < 0 || index >= Count()) return;
  if (freeObjects_) delete items_[size_t(index)];
  items_.erase(items_.begin() + index);
  Forget();
}

void TCustomGraphicList::Assign(const TCustomGraphic& source) {
  if (&source == this) return;
  const auto* list = dynamic_cast<const TCustomGraphicList*>(&source);
  if (!list) {
    TCustomGraphic::Assign(source);
    return;
  }
  // Clear has to run before the flag changes: it deletes the elements this list still owns, and
  // the shared ones that follow must not be deleted by it.
  Clear();
  freeObjects_ = false;
  items_ = list->items_;
  pageRotation_ = list->pageRotation_;
  Forget();
}

void TCustomGraphicList::CloneItemsInto(TCustomGraphicList& target) const {
  target.pageRotation_ = pageRotation_;
  for (const TCustomGraphic* item : items_)
    target.Add(item->Clone());
}

std::unique_ptr<TCustomGraphic> TCustomGraphicList::DoClone() const {
  auto copy = std::make_unique<TCustomGraphicList>();
  CloneItemsInto(*copy);
  return copy;
}

void TCustomGraphicList::SortGraphicType(TGraphicType type) {
  // For gtText, a path at 1 and texts at 5 and 2 end up as text 2, text 5, path 1. Elements that
  // compare equal keep their order.
  std::stable_sort(items_.begin(), items_.end(), [type](TCustomGraphic* a, TCustomGraphic* b) {
    const bool ta = a->GraphicType() == type, tb = b->GraphicType() == type;
    if (ta != tb) return ta;
    return a->ZOrder() < b->ZOrder();
  });
  currentSort_ = isGraphicType;
}

TPdfRect TCustomGraphicList::DoGetDimRect() {
  // An all-zero rectangle doubles as the "not computed" mark, so a list whose union really is all
  // zero is measured again on each call.
  if (!IsZero(dimRect_) || items_.empty()) return dimRect_;
  // The inverted start rectangle loses every comparison with ordinary page coordinates: boxes (10,
  // 10, 20, 20) and (5, 15, 12, 30) give (5, 10, 20, 30).
  TPdfRect r{double(INT_MAX), double(INT_MAX), -double(INT_MAX), -double(INT_MAX)};
  for (TCustomGraphic* item : items_)
    r = UnionRect(r, item->DimRect());
  dimRect_ = r;
  return dimRect_;
}

int32_t TCustomGraphicList::DoGetZOrder() {
  if (!zOrdersKnown_) {
    cachedZOrder_ = cachedMaxZOrder_ = -1;
    for (size_t i = 0; i < items_.size(); ++i) {
      // Children report a range, since one may itself be a list: ranges 3 to 7 and 5 to 5 give 3
      // and 7. An empty list stays at -1.
      const int32_t z = items_[i]->ZOrder(), m = items_[i]->MaxZOrder();
      cachedZOrder_ = i == 0 ? z : std::min(cachedZOrder_, z);
      cachedMaxZOrder_ = i == 0 ? m : std::max(cachedMaxZOrder_, m);
    }
    zOrdersKnown_ = true;
  }
  return cachedZOrder_;
}

int32_t TCustomGraphicList::DoGetMaxZOrder() {
  // Called for its side effect of filling both cached values.
  DoGetZOrder();
  return cachedMaxZOrder_;
}

// ---- regions ----

std::unique_ptr<TCustomGraphic> TCustomGraphicRegion::DoClone() const {
  auto copy = std::make_unique<TCustomGraphicRegion>(regionType_);
  CloneItemsInto(*copy);
  return copy;
}

void TCustomGraphicRegion::DoDissolveSegmentGroups() {
  // Only a list that owns its elements can replace one by another.
  if ((regionType_ != rtNone && regionType_ != rtTextBlock) || !freeObjects_) return;
  // The reference to the pointer lets the replacement take the group's slot, so the order of the
  // children is kept.
  for (TCustomGraphic*& item : items_) {
    auto* group = dynamic_cast<TPdfCustomGroupRegion*>(item);
    if (!group || group->RegionType() != rtGroup || group->GroupType() != grtSegment) continue;
    auto plain = std::make_unique<TCustomGraphicRegion>(rtNone);
    plain->freeObjects_ = group->freeObjects_;
    plain->items_ = std::move(group->items_);
    // The group's destructor deletes what its list still holds when it owns its elements; emptying
    // it first keeps the moved ones alive in the plain region.
    group->items_.clear();
    delete group;
    item = plain.release();
  }
  Forget();
}

std::unique_ptr<TCustomGraphic> TPdfCustomGroupRegion::DoClone() const {
  // The concrete kind supplies the empty object, so the copy keeps its dynamic type; the values
  // held at this level are filled in here.
  std::unique_ptr<TPdfCustomGroupRegion> copy = CloneGroup();
  copy->SetRegionType(RegionType());
  copy->groupZOrder_ = groupZOrder_;
  copy->groupMaxZOrder_ = groupMaxZOrder_;
  copy->groupRect_ = groupRect_;
  CloneItemsInto(*copy);
  return copy;
}

TPdfRect TPdfCustomGroupRegion::DoGetDimRect() {
  // An explicitly set rectangle wins over the children's union; all zero means none was set.
  return IsZero(groupRect_) ? TCustomGraphicList::DoGetDimRect() : groupRect_;
}

int32_t TPdfCustomGroupRegion::DoGetZOrder() {
  KV_ASSERT(groupZOrder_ != -1);
  return groupZOrder_;
}

int32_t TPdfCustomGroupRegion::DoGetMaxZOrder() {
  KV_ASSERT(groupMaxZOrder_ != -1);
  return groupMaxZOrder_;
}

// ---- clip paths ----

namespace {

// Grows the box of points; `any` tells whether it holds one yet.
void IncludePoint(TPdfRect& box, bool& any, const TPdfPoint& point) {
  // Without the flag the all-zero box would pull the origin in: a first point (50, 60) must give
  // (50, 60, 50, 60), not (0, 0, 50, 60).
  if (!any) {
    box = {point.X, point.Y, point.X, point.Y};
    any = true;
    return;
  }
  box = UnionRect(box, {point.X, point.Y, point.X, point.Y});
}

}  // namespace

TPdfRect TPdfClipPath::DimRect() const {
  TPdfRect box;
  bool any = false;
  switch (ClipPathType) {
    case cptPath:
      for (const TPdfShape& shape : ClipPath) {
        IncludePoint(box, any, shape.StartPoint);
        // A curve can bulge beyond its end points, so the flattened points in between count too.
        if (shape.LineType == ltBezier) {
          TPdfBezierPoints points;
          FlattenBezier(shape, points);
          for (const TPdfBezierPoint& point : points)
            IncludePoint(box, any, point.Point);
        }
        IncludePoint(box, any, shape.EndPoint);
      }
      return box;
    case cptRect:
      return ClipRect;
    case cptText:
      return ClipText ? ClipText->DimRect() : box;
    case cptTextOutline:
      for (const TPdfPolygon& polygon : ClipTextOutline)
        for (const TPdfPoint& point : polygon)
          IncludePoint(box, any, point);
      return box;
    default:
      return box;
  }
}

TPdfRect TPdfClipPathCmd::DimRect() const {
  TPdfRect box;
  // The first box is taken as it is, so that the zero default does not enter the union.
  for (size_t i = 0; i < ClipList.size(); ++i)
    box = i == 0 ? ClipList[i].DimRect() : UnionRect(box, ClipList[i].DimRect());
  return box;
}
