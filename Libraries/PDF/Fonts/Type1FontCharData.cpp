/*
 * Builds a name-sorted list of a Type 1 program's glyphs and attaches to each the codes of an
 * encoding. Fill sorts before it looks up names, since IndexOfName is a binary search; sortOrder_
 * records which order holds, so lookups re-sort only after a different sort.
 */
#include "Libraries/PDF/Fonts/Type1FontCharData.h"

#include <algorithm>

#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

size_t TType1FontCharData::CharStringSize() const {
  return charString_ ? charString_->Bytes().size() : 0;
}

const TType1FontCharData& TType1FontCharDataList::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return list_[size_t(index)];
}

void TType1FontCharDataList::Clear() {
  list_.clear();
  sortOrder_ = soNone;
}

void TType1FontCharDataList::Fill(const TType1FontProgram& program, const TStringArray& encoding) {
  Clear();
  const TType1CharstringsDict& charstrings = program.CharstringsDict;
  list_.reserve(size_t(charstrings.Count()));
  for (int32_t i = 0; i < charstrings.Count(); ++i) {
    std::string name = charstrings.GetCharName(i);
    if (name.starts_with('/')) name.erase(0, 1);
    // Only the address of the charstring is kept, so the program must outlive the list and stay
    // unchanged.
    list_.emplace_back(std::move(name), &charstrings.GetCharstring(i));
  }
  SortByName();
  for (int32_t code = 0; code < encoding.Count(); ++code) {
    const std::string& name = encoding.GetItem(code);
    if (name == ".notdef") continue;
    // A name used by several codes collects them in ascending order.
    if (const int32_t index = IndexOfName(name); index >= 0)
      list_[size_t(index)].CharcodeList().push_back(code);
  }
}

void TType1FontCharDataList::SortByName() {
  std::stable_sort(list_.begin(), list_.end(), [](const TType1FontCharData& a, const TType1FontCharData& b) {
    return a.Charname() < b.Charname();
  });
  sortOrder_ = soName;
}

void TType1FontCharDataList::SortByCharstringLength() {
  std::stable_sort(list_.begin(), list_.end(), [](const TType1FontCharData& a, const TType1FontCharData& b) {
    return a.CharStringSize() < b.CharStringSize();
  });
  sortOrder_ = soCharstringLen;
}

// May reorder the list, which makes indices obtained under another order stale. Of entries with
// equal names the first is returned.
int32_t TType1FontCharDataList::IndexOfName(std::string_view name) {
  if (sortOrder_ != soName) SortByName();
  const auto it =
      std::lower_bound(list_.begin(), list_.end(), name,
                       [](const TType1FontCharData& a, std::string_view n) { return a.Charname() < n; });
  return it != list_.end() && it->Charname() == name ? int32_t(it - list_.begin()) : -1;
}
