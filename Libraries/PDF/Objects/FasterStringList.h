// An ordered list of texts with an object per entry, optionally sorted. Sorting and the binary search
// compare bytes exactly, whatever the case setting; IndexOf of an unsorted list honours it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Object.h"

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TFasterStringList {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  // Index outside the list: EListError.
  const std::string& Strings(int32_t index) const;
  TObject* Objects(int32_t index) const;
  void SetObjects(int32_t index, TObject* object);

  // Appends, or on a sorted list inserts at the sorted place (duplicates as Duplicates says); returns
  // the index.
  int32_t Add(std::string text, TObject* object = nullptr);
  // Inserts at index (0..Count); not allowed on a sorted list.
  void Insert(int32_t index, std::string text, TObject* object = nullptr);
  void Delete(int32_t index);
  void Clear() { items_.clear(); }

  // Binary search: index is the first position whose text is not less than text; True when an equal
  // text exists there.
  bool Find(std::string_view text, int32_t& index) const;
  int32_t IndexOf(std::string_view text) const;
  void Sort();
  void Assign(const TFasterStringList& source);
  // Every text followed by CR LF.
  std::string Text() const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool value) { caseSensitive_ = value; }
  TDuplicates Duplicates = dupIgnore;

 private:
  struct TItem {
    std::string text;
    TObject* object = nullptr;
  };
  void CheckIndex(int32_t index, int32_t limit) const;

  std::vector<TItem> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
};
