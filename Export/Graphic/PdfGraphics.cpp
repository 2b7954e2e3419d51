#include "Export/Graphic/PdfGraphics.h"

#include <algorithm>

#include "Common/Exceptions.h"

void TCustomGraphicList::Forget() {
  dimRect_ = {};
  zOrdersKnown_ = false;
  horzAlign_ = ghaNone;
}

void TCustomGraphicList::Clear() {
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

void TCustomGraphicList::Assign(const TCustomGraphicList& source) {
  Clear();
  freeObjects_ = false;
  items_ = source.items_;
  pageRotation_ = source.pageRotation_;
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
  std::stable_sort(items_.begin(), items_.end(), [type](TCustomGraphic* a, TCustomGraphic* b) {
    const bool ta = a->GraphicType() == type, tb = b->GraphicType() == type;
    if (ta != tb) return ta;
    return a->ZOrder() < b->ZOrder();
  });
}

TPdfRect TCustomGraphicList::DoGetDimRect() {
  if (!IsZero(dimRect_) || items_.empty()) return dimRect_;
  TPdfRect r{double(INT_MAX), double(INT_MAX), -double(INT_MAX), -double(INT_MAX)};
  for (TCustomGraphic* item : items_) {
    const TPdfRect b = item->DimRect();
    r.Left = std::min(r.Left, b.Left);
    r.Top = std::min(r.Top, b.Top);
    r.Right = std::max(r.Right, b.Right);
    r.Bottom = std::max(r.Bottom, b.Bottom);
  }
  dimRect_ = r;
  return dimRect_;
}

int32_t TCustomGraphicList::DoGetZOrder() {
  if (!zOrdersKnown_) {
    cachedZOrder_ = cachedMaxZOrder_ = -1;
    for (size_t i = 0; i < items_.size(); ++i) {
      const int32_t z = items_[i]->ZOrder(), m = items_[i]->MaxZOrder();
      cachedZOrder_ = i == 0 ? z : std::min(cachedZOrder_, z);
      cachedMaxZOrder_ = i == 0 ? m : std::max(cachedMaxZOrder_, m);
    }
    zOrdersKnown_ = true;
  }
  return cachedZOrder_;
}

int32_t TCustomGraphicList::DoGetMaxZOrder() {
  DoGetZOrder();
  return cachedMaxZOrder_;
}
