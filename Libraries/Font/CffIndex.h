// The INDEX structures of a CFF font set: the shared header reading and writing, the Name, String,
// Subr and CharStrings INDEXes, and the 391 standard strings.
//
// Reading works on a bounded reader over the whole CFF data: every count and offset is checked
// against the bytes that exist before anything is allocated or copied. Writing appends to a byte
// vector whose positions are the offsets from the start of the CFF data.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Libraries/Font/ArrayTypes.h"
#include "Libraries/Font/SfntIO.h"

// A CFF program that cannot be read or written as asked.
class ECffError : public Exception {
 public:
  using Exception::Exception;
};

// Raises the list error for an index outside 0..count-1.
void CheckCffListIndex(int64_t index, size_t count);

class TCffCharsetList;
class TCffCharSetEntry;

// The offsets of one INDEX, 1-based as in the file, count + 1 entries while it is read or written.
class TCffIndexData {
 public:
  // Reads count, offSize and the offsets and leaves the reader at the first data byte. Count 0 is
  // success with no entries. False when the offsets do not fit the data or decrease.
  bool ReadIndexHeader(TSfntReader& reader);
  // ReadIndexHeader for an INDEX a font cannot do without: one whose offsets do not fit raises
  // ECffError naming the INDEX (what), its count and the bytes there are.
  void RequireIndexHeader(TSfntReader& reader, const char* what);
  // Offsets from the sizes of the entries: 1, 1 + size 0, ...
  void ComputeOffsets(const std::vector<uint32_t>& sizes);
  // The smallest offSize that holds the largest offset.
  uint8_t ComputeOffSize() const;
  void WriteIndexHeader(TSfntWriter& writer) const;
  // The bytes of the whole INDEX.
  uint32_t ComputeIndexSize() const;
  int32_t EntryCount() const { return offsets_.size() < 2 ? 0 : int32_t(offsets_.size() - 1); }
  uint32_t EntryLength(int32_t i) const { return offsets_[size_t(i) + 1] - offsets_[size_t(i)]; }
  std::vector<uint32_t>& Offsets() { return offsets_; }

 protected:
  std::vector<uint32_t> offsets_;
};

// An INDEX of byte strings (the Name and String INDEXes share the writing).
class TCffStringListIndex : public TCffIndexData {
 public:
  int32_t Count() const { return int32_t(strings_.size()); }
  void Clear() {
    strings_.clear();
    offsets_.clear();
  }
  void SaveToStream(TSfntWriter& writer);
  uint32_t GetByteSize();

 protected:
  void ComputeStringOffsets();
  std::vector<std::string> strings_;
};

class TCffNameIndex : public TCffStringListIndex {
 public:
  void Add(const std::string& fontName) { strings_.push_back(fontName); }
  bool LoadFromStream(TSfntReader& reader);
  const std::string& FontNames(int32_t i) const;
  void SetFontNames(int32_t i, const std::string& name);
};

constexpr int32_t kCffStandardStringCount = 391;
// The standard string of a SID below 391.
const char* CffStandardString(int32_t sid);
// The SID of a standard string, or -1.
int32_t CffStandardStringSID(const std::string& text);

class TCffStringIndex : public TCffStringListIndex {
 public:
  bool LoadFromStream(TSfntReader& reader);
  // The SID of the text: a standard SID, an existing custom string, or a new one.
  int32_t AddString(const std::string& str);
  // The text of a SID; the empty string for a SID that names nothing.
  std::string CffString(int32_t sid) const;
};

// One stream per subroutine.
class TCffSubrIndex : public TCffIndexData {
 public:
  void Clear() {
    subrs_.Clear();
    offsets_.clear();
  }
  bool LoadFromStream(TSfntReader& reader);
  void SaveToStream(TSfntWriter& writer);
  uint32_t GetByteSize();
  void SetCount(int32_t count) { subrs_.SetCount(count); }
  int32_t Count() const { return subrs_.Count(); }
  TMemoryStream& Items(int32_t i) const { return subrs_.GetItem(i); }
  TStreamArray& Subrs() { return subrs_; }
  const TStreamArray& Subrs() const { return subrs_; }
  int32_t Bias() const;

 private:
  void ComputeSubrOffsets();
  TStreamArray subrs_;
};

// The bias of a subroutine array of n entries.
int32_t CffSubrBias(int32_t n);

// The charstrings, one per glyph of the glyph list it works on (not owned).
class TCffCharStringsIndex : public TCffIndexData {
 public:
  explicit TCffCharStringsIndex(TCffCharsetList& charset) : charset_(charset) {}
  // Appends one glyph per entry, each with a copy of its charstring.
  bool LoadFromStream(TSfntReader& reader);
  void SaveToStream(TSfntWriter& writer);
  uint32_t GetByteSize();
  int32_t Count() const;
  // The charstring and the glyph entry of glyph i (the list error outside the glyphs).
  TMemoryStream& Items(int32_t i) const;
  TCffCharSetEntry& CharSet(int32_t i) const;

 private:
  void ComputeCharstringOffsets();
  TCffCharsetList& charset_;
};
