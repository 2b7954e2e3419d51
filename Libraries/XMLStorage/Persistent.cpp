/*
 * Holds the part of the property registry that needs no templates: the two-way lookup between
 * ordinals and value names, and the sorted property list. The list constructor fixes the order and
 * rejects names that differ only in ASCII case, so Find can stop at its first match.
 */
#include "Libraries/XMLStorage/Persistent.h"

#include <algorithm>

#include "Common/TextEncoding.h"

const TPropList& TPersistent::Properties() const {
  static const TPropList none;
  return none;
}

TEnumTypeInfo::TEnumTypeInfo(std::initializer_list<std::string_view> names)
    : names_(names.begin(), names.end()) {}

const std::string& TEnumTypeInfo::Name(int64_t ordinal) const {
  static const std::string none;
  return ordinal >= 0 && ordinal < int64_t(names_.size()) ? names_[size_t(ordinal)] : none;
}

int TEnumTypeInfo::Find(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (SameTextAscii(names_[i], name)) return int(i);
  return -1;
}

TPropList::TPropList(std::vector<TPropInfo> properties) : items_(std::move(properties)) {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const TPropInfo& a, const TPropInfo& b) { return CompareNames(a.Name, b.Name) < 0; });
  // Names equal ignoring case would make one of them unreadable: the reader matches ignoring case.
  for (size_t i = 1; i < items_.size(); ++i)
    KV_ASSERT_MSG(CompareNames(items_[i - 1].Name, items_[i].Name) != 0,
                  "Duplicate persistent property: " + items_[i].Name);
}

const TPropInfo* TPropList::Find(std::string_view name) const {
  for (const TPropInfo& info : items_)
    if (SameTextAscii(info.Name, name)) return &info;
  return nullptr;
}

int TPropList::CompareNames(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    // The unsigned byte puts UTF-8 bytes from 0x80 up after the ASCII letters even where char is
    // signed. Folding turns 'a' (0x61) into 0x41, so '_' (0x5F) sorts after the letters.
    const auto byte = uint8_t(c);
    return byte >= 'a' && byte <= 'z' ? uint8_t(byte & ~0x20) : byte;
  };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal beginning the shorter name comes first: "Out" before "Output".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
