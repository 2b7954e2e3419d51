// A list of texts with an integer object per entry, looked up without regard to ASCII letter case.
//
// Entries of the form name=value can be looked up by name. The list keeps its order and, like the
// unsorted lists it stands in for, does not reject duplicates by itself: callers that want one entry
// per name test IndexOfName before they add.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TMyStringList {
 public:
  int Add(std::string text, intptr_t object = 0);
  // Adds name=value.
  int AddPair(std::string_view name, std::string_view value, intptr_t object = 0);
  void Clear() { items_.clear(); }
  int Count() const { return int(items_.size()); }

  const std::string& Strings(int index) const { return items_.at(size_t(index)).text; }
  intptr_t Objects(int index) const { return items_.at(size_t(index)).object; }
  // The text before the first "=" (the whole text when there is none) and the text after it.
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  // The value of the first entry with that name, empty when there is none.
  std::string Values(std::string_view name) const;

  int IndexOf(std::string_view text) const;
  int IndexOfName(std::string_view name) const;
  int IndexOfObject(intptr_t object) const;

 private:
  struct TItem {
    std::string text;
    intptr_t object = 0;
  };
  std::vector<TItem> items_;
};
