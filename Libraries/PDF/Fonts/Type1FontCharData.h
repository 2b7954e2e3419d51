// The glyphs of a Type 1 program as a list: each glyph's name, its charstring inside the program and
// the codes an encoding gives it. Sorted by name for lookups, or by charstring length to pair the glyphs
// of two programs whose charstrings are equal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/Font/ArrayTypes.h"
#include "Libraries/Font/Type1FontProgram.h"

class TMemoryStream;

enum TType1FontCharDataListSortOrder { soNone, soName, soCharstringLen };

class TType1FontCharData {
 public:
  TType1FontCharData(std::string charname, const TMemoryStream* charString)
      : charname_(std::move(charname)), charString_(charString) {}

  std::vector<int32_t>& CharcodeList() { return charcodes_; }
  const std::vector<int32_t>& CharcodeList() const { return charcodes_; }
  const std::string& Charname() const { return charname_; }
  // The charstring as stored in the program (not owned); nullptr for none.
  const TMemoryStream* CharString() const { return charString_; }
  size_t CharStringSize() const;

 private:
  std::vector<int32_t> charcodes_;
  std::string charname_;
  const TMemoryStream* charString_;
};

class TType1FontCharDataList {
 public:
  int32_t Count() const { return int32_t(list_.size()); }
  // The entry at index; EArgumentOutOfRangeException outside 0..Count-1.
  const TType1FontCharData& Items(int32_t index) const;
  TType1FontCharDataListSortOrder SortOrder() const { return sortOrder_; }
  void Clear();
  // One entry per CharStrings entry of the program (name without a leading "/"), sorted by name; then
  // every code of the table whose name is no ".notdef" goes to the code list of the entry of that name
  // (names the program lacks are skipped). The list is cleared first.
  void Fill(const TType1FontProgram& program, const TStringArray& encoding);
  // Ordinal, case-sensitive order of the names.
  void SortByName();
  // Ascending charstring size; entries of one size keep their order.
  void SortByCharstringLength();
  // The index of the entry with that name (sorting by name first), -1 when there is none.
  int32_t IndexOfName(std::string_view name);

 private:
  std::vector<TType1FontCharData> list_;
  TType1FontCharDataListSortOrder sortOrder_ = soNone;
};
