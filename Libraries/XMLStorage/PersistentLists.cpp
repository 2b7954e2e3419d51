/*
 * Implements lookup, bounds checks and copying for the two containers. Copying goes through
 * Assign, which ignores a source of another class or the object itself.
 */
#include "Libraries/XMLStorage/PersistentLists.h"

#include <stdexcept>

#include "Common/TextEncoding.h"

int TStringList::IndexOf(std::string_view text) const {
  for (size_t i = 0; i < strings_.size(); ++i)
    if (CaseSensitive ? strings_[i] == text : SameTextAscii(strings_[i], text)) return int(i);
  return -1;
}

void TStringList::DoAssign(const TPersistent& source) {
  // CaseSensitive is not copied; the target keeps its own setting.
  if (const auto* other = dynamic_cast<const TStringList*>(&source); other && other != this)
    strings_ = other->strings_;
}

ptrdiff_t TStringList::CheckedIndex(int index) const {
  if (index < 0 || size_t(index) >= strings_.size()) throw std::out_of_range("TStringList index");
  return index;
}

TCollectionItem& TCollection::Add() {
  std::unique_ptr<TCollectionItem> item = factory_();
  KV_ASSERT(item != nullptr);
  return *items_.emplace_back(std::move(item));
}

void TCollection::Delete(int index) {
  if (index < 0 || size_t(index) >= items_.size()) throw std::out_of_range("TCollection index");
  items_.erase(items_.begin() + index);
}

void TCollection::DoAssign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TCollection*>(&source);
  // The self test must come before Clear, which would otherwise destroy the items about to be
  // copied.
  if (!other || other == this) return;
  Clear();
  // The new items come from this collection's own factory, not from the source's.
  for (const auto& item : other->items_)
    Add().Assign(*item);
}
