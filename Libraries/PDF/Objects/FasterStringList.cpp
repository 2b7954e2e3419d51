/*
 * Keeps texts, each with an object pointer beside it, in one vector that works in two modes. In
 * sorted mode Add and IndexOf rely on the binary search in Find, so the items must be in byte
 * order while sorted_ is set; SetSorted and Assign sort when needed, Add inserts at the found
 * place and Insert refuses. An unsorted list appends and is searched from the front. The objects
 * are plain pointers that the list does not free.
 */
#include "Libraries/PDF/Objects/FasterStringList.h"

#include <algorithm>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

void TFasterStringList::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit)
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TFasterStringList::Strings(int32_t index) const {
  CheckIndex(index, Count());
  return items_[size_t(index)].text;
}

TObject* TFasterStringList::Objects(int32_t index) const {
  CheckIndex(index, Count());
  return items_[size_t(index)].object;
}

void TFasterStringList::SetObjects(int32_t index, TObject* object) {
  CheckIndex(index, Count());
  items_[size_t(index)].object = object;
}

int32_t TFasterStringList::Add(std::string text, TObject* object) {
  if (!sorted_) {
    items_.push_back({std::move(text), object});
    return Count() - 1;
  }
  int32_t index = 0;
  // Find sets index even when the text is missing, so a new text and an accepted duplicate both go
  // in at that position, a duplicate before its equals.
  if (Find(text, index)) {
    if (Duplicates == dupIgnore) return index;
    if (Duplicates == dupError) throw EListError("String list does not allow duplicates");
  }
  items_.insert(items_.begin() + index, {std::move(text), object});
  return index;
}

void TFasterStringList::Insert(int32_t index, std::string text, TObject* object) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  // The limit is one past the last item, so index equal to Count() appends.
  CheckIndex(index, Count() + 1);
  items_.insert(items_.begin() + index, {std::move(text), object});
}

void TFasterStringList::Delete(int32_t index) {
  CheckIndex(index, Count());
  items_.erase(items_.begin() + index);
}

bool TFasterStringList::Find(std::string_view text, int32_t& index) const {
  const auto it = std::lower_bound(items_.begin(), items_.end(), text,
                                   [](const TItem& item, std::string_view key) { return item.text < key; });
  index = int32_t(it - items_.begin());
  return it != items_.end() && it->text == text;
}

int32_t TFasterStringList::IndexOf(std::string_view text) const {
  if (sorted_) {
    int32_t index = 0;
    return Find(text, index) ? index : -1;
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    const bool equal = caseSensitive_ ? items_[i].text == text : SameTextAscii(items_[i].text, text);
    if (equal) return int32_t(i);
  }
  return -1;
}

void TFasterStringList::Sort() {
  // A stable sort keeps entries with equal texts in the order they were added.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const TItem& a, const TItem& b) { return a.text < b.text; });
}

void TFasterStringList::SetSorted(bool value) {
  if (value && !sorted_) Sort();
  sorted_ = value;
}

// A sorted source is already in byte order, so its order is kept as it is.
void TFasterStringList::Assign(const TFasterStringList& source) {
  if (&source == this) return;
  items_ = source.items_;
  // Only the items are taken over; the target keeps its own sorted_, and so has to restore byte
  // order itself.
  if (sorted_ && !source.sorted_) Sort();
}

std::string TFasterStringList::Text() const {
  std::string text;
  for (const TItem& item : items_) {
    text += item.text;
    text += "\r\n";
  }
  return text;
}
