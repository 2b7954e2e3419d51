// The glyph set of a CFF font: one entry per glyph with its name or SID, charstring, character
// code, computed width and space flag; the charset, encoding and FDSelect tables read into it and
// written from it, each in its smallest format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Font/CffIndex.h"

constexpr uint16_t kCffNoSID = 65535;
// The character code of a glyph the encoding does not map.
constexpr int32_t kCffNoCharCode = -1;

class TCffCharSetEntry {
 public:
  // The name, or the standard string of a SID below 391 when no name is held.
  std::string Charname() const;
  void SetCharname(const std::string& name) { charname_ = name; }
  const std::string& HeldName() const { return charname_; }
  uint16_t SID = kCffNoSID;
  // The first code the encoding gives the glyph, kCffNoCharCode for none; further codes are
  // supplemental codes.
  int32_t Charcode = kCffNoCharCode;
  int32_t CharWidth = 0;
  bool IsSpaceChar = false;
  // The glyph's place in the CharStrings INDEX of the program it was read from (its glyph index there,
  // which the sorting of the glyph set does not change); -1 for a glyph added.
  int32_t CharstringIndex = -1;
  TMemoryStream& Charstring() { return charstring_; }
  const TMemoryStream& Charstring() const { return charstring_; }
  void AddSupplementalCharCode(int32_t code) { suppl_.push_back(code); }
  int32_t NumSupplCharCodes() const { return int32_t(suppl_.size()); }
  int32_t SupplementalCharCode(int32_t i) const;
  void RemoveSupplementalCharCodes() { suppl_.clear(); }
  // Every code that maps to the glyph: the first code, then the supplemental ones.
  std::vector<int32_t> Codes() const;

 private:
  std::string charname_;
  TMemoryStream charstring_;
  std::vector<int32_t> suppl_;
};

class TCffCharsetList {
 public:
  int32_t Count() const { return int32_t(list_.size()); }
  void Clear() { list_.clear(); }
  TCffCharSetEntry& Add();
  TCffCharSetEntry& Entry(int32_t i) const;
  int32_t CharCode(int32_t i) const { return Entry(i).Charcode; }
  // .notdef first, then the glyphs that have a code by that code, then the others by SID: the order
  // in which the encoding table can give every glyph its code.
  void SortGlyphs();
  // Adds the code to the first glyph with that SID; nothing when none has it.
  void AddSupplementalCharCode(int32_t sid, int32_t code);
  int32_t GetNumberOfSupplementalEncodings() const;
  // Supplemental code i counted over the glyphs in order, with the SID of its glyph; an index outside
  // the codes raises the list error.
  void GetSupplementalCode(int32_t i, int32_t& sid, int32_t& charCode) const;
  void RemoveSupplementEncoding();
  // Codes outside 0..255 are dropped.
  void RepairCharcodes();

 private:
  std::vector<std::unique_ptr<TCffCharSetEntry>> list_;
};

// The charset table over a glyph list it does not own.
class TCffCharSetData {
 public:
  explicit TCffCharSetData(TCffCharsetList& charset) : charset_(charset) {}
  void LoadFromStream(TSfntReader& reader, int32_t charstringCount);
  // One of the predefined charsets (0 ISOAdobe: glyph i has SID i; 1 Expert, 2 ExpertSubset) for the
  // first charstringCount glyphs; glyphs past a predefined charset's end keep no SID.
  void LoadDefaultCharSet(int32_t defaultCharset, int32_t charstringCount);
  void SaveToStream(TSfntWriter& writer) const;
  // Names of glyphs with custom SIDs from the String INDEX; "CID_n" in a CID-keyed set.
  void LoadStrings(const TCffStringIndex& strings, bool isCidFont);
  // Every glyph's SID from its name.
  void SaveStrings(TCffStringIndex& strings);
  uint32_t ByteSize() const;
  int32_t ChooseCharsetFormat() const;
  // The name and SID of glyph i; an index outside the glyphs raises the list error, or for the SID's
  // writer "Charset SID out of range: %d".
  std::string CharSetName(int32_t i) const { return charset_.Entry(i).Charname(); }
  void SetCharSetName(int32_t i, const std::string& name) { charset_.Entry(i).SetCharname(name); }
  uint16_t CharsetSID(int32_t i) const { return charset_.Entry(i).SID; }
  void SetCharsetSID(int32_t i, uint16_t sid);

 private:
  // The number of ranges over glyphs 1..N-1; maxLeft limits one range's nLeft.
  int32_t CountRanges(int32_t maxLeft) const;
  TCffCharsetList& charset_;
};

enum TCffFontEncodingType : uint8_t { cffEtStandard, cffEtExpert, cffEtUserDefined };

// The encoding table over a glyph list it does not own.
class TCffTopDictEncoding {
 public:
  explicit TCffTopDictEncoding(TCffCharsetList& charset) : charset_(charset) {}
  void LoadFromStream(TSfntReader& reader, uint32_t encodingOffset);
  void SaveToStream(TSfntWriter& writer);
  uint32_t ByteSize();
  TCffFontEncodingType EncodingType() const { return type_; }
  // Determines the type (and for a custom encoding its layout) from the glyphs' codes.
  void ChooseEncodingFormat();

 private:
  // The code a predefined encoding gives the glyph of a SID, kCffNoCharCode for none.
  static int32_t PredefinedCode(bool expert, int32_t sid);
  bool MatchesPredefined(bool expert) const;
  void CheckCodes() const;
  TCffCharsetList& charset_;
  TCffFontEncodingType type_ = cffEtStandard;
  // A custom encoding: the first codes of glyphs 1..n (each of which has one), and every other code
  // with the SID of its glyph as a supplement.
  int32_t format_ = 0;
  int32_t ranges_ = 0;
  std::vector<uint8_t> mainCodes_;
  std::vector<std::pair<uint8_t, uint16_t>> supplements_;
};

class TCffCharSet {
 public:
  TCffCharSet() : data_(list_), charstrings_(list_), encoding_(list_) {}
  bool IsCidFont = false;

  void Clear() { list_.Clear(); }
  void LoadFromStream(TSfntReader& reader, uint32_t charsetOffset, uint32_t charStringsOffset,
                      uint32_t encodingOffset);
  void LoadStrings(const TCffStringIndex& strings, bool isCidFont) { data_.LoadStrings(strings, isCidFont); }
  void SaveStrings(TCffStringIndex& strings) { data_.SaveStrings(strings); }
  // A named glyph (a leading "/" dropped) with a copy of the charstring from its start; nothing for
  // an empty name; a code outside 0..255 gives the glyph no code.
  void Add(const std::string& charname, int32_t charCode, TStream& charstring);
  // The same with every code of the glyph: the first one, the others as supplemental codes.
  void Add(const std::string& charname, const std::vector<int32_t>& charCodes, TStream& charstring);
  // A glyph of a CID-keyed font with a copy of the charstring.
  void Add(int32_t cid, TStream& charstring);
  void SortGlyphs();
  // The same: whether the set is CID-keyed is its own flag's to say, the argument is not consulted.
  void Sort(bool /*isCidFont*/) { SortGlyphs(); }
  void RemoveSupplementEncoding() { list_.RemoveSupplementEncoding(); }
  void RepairCharcodes() { list_.RepairCharcodes(); }

  int32_t Count() const { return list_.Count(); }
  TCffCharSetEntry& CharsetEntry(int32_t i) const { return list_.Entry(i); }
  uint16_t SID(int32_t i) const { return list_.Entry(i).SID; }
  TCffCharsetList& List() { return list_; }
  TCffCharSetData& CharsetData() { return data_; }
  TCffCharStringsIndex& CharstringsIndex() { return charstrings_; }
  TCffTopDictEncoding& Encoding() { return encoding_; }
  TCffFontEncodingType EncodingType() const { return encoding_.EncodingType(); }
  uint32_t CharsetDataByteSize() const { return data_.ByteSize(); }
  uint32_t CharstringsByteSize() { return charstrings_.GetByteSize(); }
  uint32_t EncodingByteSize() { return encoding_.ByteSize(); }

 private:
  TCffCharsetList list_;
  TCffCharSetData data_;
  TCffCharStringsIndex charstrings_;
  TCffTopDictEncoding encoding_;
};

// The FD of each glyph of a CID-keyed font.
class TCffFdSelect {
 public:
  void LoadFromStream(TSfntReader& reader, int32_t numGlyphs);
  void SaveToStream(TSfntWriter& writer, int32_t numGlyphs) const;
  uint32_t GetByteSize(int32_t numGlyphs) const;
  // 0 outside the array.
  int32_t FontDictIndex(int32_t i) const { return i >= 0 && size_t(i) < fds_.size() ? fds_[size_t(i)] : 0; }
  std::vector<uint8_t>& FdValues() { return fds_; }
  void Resize(int32_t count) { fds_.resize(size_t(std::max(count, 0)), 0); }
  size_t Size() const { return fds_.size(); }

 private:
  int32_t CountRuns(int32_t numGlyphs) const;
  std::vector<uint8_t> fds_;
};

// The code the Standard or the Expert Encoding gives the glyph of a SID, 0 for none.
int32_t CffStandardEncodingCode(int32_t sid);
int32_t CffExpertEncodingCode(int32_t sid);
