// CMaps: byte sequences of PDF strings to numbers, to CIDs (the /Encoding CMap of a composite font) or
// to Unicode values and texts (a ToUnicode CMap). TCMap holds one parsed CMap: its code-space ranges,
// which tell how many bytes make one code, and its code ranges, each mapping a run of codes to a run
// of values or to one text. TCMapParser reads CMap programs and ToUnicode streams into a TCMap,
// following usecmap through the named CMap store; TCMap writes itself back as CMap text.
//
// Hostile input: a range is kept as a range and never expanded code by code, whatever its size
// (sorting, joining, reversing and merging work on whole ranges); usecmap chains stop at a CMap that
// is already being read and at kMaxUseCMapDepth; a CMap that names one CMap again and again reads it
// once, and one parse reads at most kMaxUsedCMaps named CMaps in all; destination texts longer than
// kMaxCMapTextUnits are not taken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/PDF/Fonts/FontTypes.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"

class ECMapError : public Exception {
 public:
  using Exception::Exception;
};

constexpr int kMaxUseCMapDepth = 8;
constexpr int kMaxUsedCMaps = 16;
constexpr size_t kMaxCMapTextUnits = 256;

struct TCodeSpaceRangeEntry {
  int32_t StartCode = 0;
  int32_t EndCode = 0;
  // The most significant non-zero byte of each bound.
  int32_t StartCodeHighByte = 0;
  int32_t EndCodeHighByte = 0;
  // 1 plus the number of bytes below the end bound's high byte (<0000> <00FF> counts as one byte).
  int32_t NumCodeBytes = 1;
};

class TCodeSpaceRangeEntryList {
 public:
  void AddCodeSpace(int32_t startCode, int32_t endCode);
  int32_t Count() const { return int32_t(items_.size()); }
  const TCodeSpaceRangeEntry& Item(int32_t index) const { return items_.at(size_t(index)); }
  void Assign(const TCodeSpaceRangeEntryList& source) { items_ = source.items_; }
  void Clear() { items_.clear(); }

 private:
  std::vector<TCodeSpaceRangeEntry> items_;
};

struct TCodeRangeEntry {
  int32_t StartCode = 0;
  int32_t EndCode = 0;
  int32_t NumEncodingBytes = 1;
  // Code c maps to MapCode + (c - StartCode); -1 when the range stands for MapLigature.
  int32_t MapCode = -1;
  std::u16string MapLigature;

  int64_t CodeCount() const { return EndCode < StartCode ? 0 : int64_t(EndCode) - StartCode + 1; }
};

class TCodeRangeList {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  const TCodeRangeEntry& Item(int32_t index) const { return items_.at(size_t(index)); }
  std::vector<TCodeRangeEntry>& Items() { return items_; }
  const std::vector<TCodeRangeEntry>& Items() const { return items_; }
  void Add(int32_t startCode, int32_t endCode, int32_t numEncodingBytes, int32_t mapCode,
           std::u16string mapLigature = {});
  void Clear() { items_.clear(); }
  void Assign(const TCodeRangeList& source) { items_ = source.items_; }
  // By start code, ascending.
  void Sort();
  // The number of codes of all ranges.
  int64_t NumMapedCodes() const;
  // The i-th code when the codes of the ranges are counted in list order; -1 beyond the last.
  int32_t GetCharacterCode(int64_t index) const;

 private:
  std::vector<TCodeRangeEntry> items_;
};

class TCMap {
 public:
  TCMap() = default;
  TCMap(const TCMap&) = delete;
  TCMap& operator=(const TCMap&) = delete;

  // Copies code spaces and code ranges; the writing mode stays.
  void Assign(const TCMap& source);

  void AddCodeSpaceRange(int32_t startCode, int32_t endCode) { codeSpaces_.AddCodeSpace(startCode, endCode); }
  void AddCodeRange(int32_t startCode, int32_t endCode, int32_t numEncodingBytes, int32_t mapCode,
                    std::u16string mapLigature = {}) {
    codeRanges_.Add(startCode, endCode, numEncodingBytes, mapCode, std::move(mapLigature));
  }

  // The byte count of the code at the 1-based position of the string, by the code-space ranges: 0
  // beyond the string, -1 when no range holds the byte and no second byte follows.
  int32_t GetNumCharCodeBytes(std::string_view str, int32_t strPos) const;
  // The code at the 1-based position: one byte, or a big-endian pair for two; 0 otherwise.
  int32_t GetCharCode(std::string_view str, int32_t strPos) const;
  // The byte count of the first range (in list order) that holds the code; 1 when none does.
  int32_t GetNumCharCodeBytes(int32_t charCode) const;
  // The value a code maps to; -1 when no range holds it. The ranges must be sorted.
  int32_t Lookup(int32_t charCode) const;
  // Lookup, with U+FFFD replaced by the code itself.
  int32_t GetUniCode(int32_t charCode) const;
  // The text of the range holding the code; empty when none.
  std::u16string GetLigature(int32_t charCode) const;
  int32_t GetCharacterCode(int64_t index) const { return codeRanges_.GetCharacterCode(index); }
  // Per code 0..65535 its value, -1 elsewhere; the length is the largest end code below 65536 plus 1
  // (1 without ranges). Codes from 65536 on are left out.
  std::vector<int32_t> FillMappingToArray() const;

  void Sort() { codeRanges_.Sort(); }
  // Sorts and joins neighbouring ranges whose codes and values both go on by one (same byte count, no
  // text).
  void Optimize();
  // Replaces the mapping by its inverse (values to codes); of several codes with one value the first
  // in value order stays; text ranges are dropped.
  void ReverseMapping();
  // Adds the codes of a used CMap that this one does not map yet, then optimizes.
  void MergeCMap(const TCMap& used);

  // The CMap body from "begincmap" to "endcmap": code spaces and cidrange blocks.
  void SaveToStream(TStream& stream);
  // The same with bfrange blocks, as a ToUnicode CMap.
  void SaveToUnicodeToStream(TStream& stream);

  TCodeSpaceRangeEntryList& CodeSpaceRanges() { return codeSpaces_; }
  const TCodeSpaceRangeEntryList& CodeSpaceRanges() const { return codeSpaces_; }
  TCodeRangeList& CodeRanges() { return codeRanges_; }
  const TCodeRangeList& CodeRanges() const { return codeRanges_; }
  int64_t NumDefinedCharCodes() const { return codeRanges_.NumMapedCodes(); }
  TWritingMode WritingMode() const { return writingMode_; }
  void SetWritingMode(TWritingMode mode) { writingMode_ = mode; }

 private:
  const TCodeRangeEntry* FindRange(int32_t charCode) const;
  void WriteCodeSpaces(std::string& text) const;

  TCodeSpaceRangeEntryList codeSpaces_;
  TCodeRangeList codeRanges_;
  TWritingMode writingMode_ = wmHorizontal;
};

class TCMapParser : public TPdfTokenizer {
 public:
  // The stream is not owned; only the security handler is kept of the rest.
  TCMapParser(TStream* stream, IPdfSecurityHandler* securityHandler = nullptr,
              TPdfObjectManager* objectManager = nullptr, TFontManagerPtr fontManager = nullptr);

  // Parses the whole stream into cmap; cmapName is the name of the CMap being read (a usecmap of it is
  // ignored). Malformed blocks raise ECMapError; cmap then holds what was read so far.
  void ParseToCMap1(std::string_view cmapName, TCMap& cmap);
  static void ParseCMapStream(TStream& stream, TCMap& cmap);
  // Parses the named CMap of the store into cmap; nothing when the store has none, when the name is
  // already being read further up the chain, when the chain is too deep, or when the parse this one
  // belongs to has read kMaxUsedCMaps named CMaps already.
  void LoadUsedCMap(TCMap& cmap, std::string_view cmapName);
  // Groups of four hexadecimal digits as UTF-16 units; empty unless the length is a positive multiple
  // of 4.
  static std::u16string HexToUnicodeString(std::string_view hex);

 private:
  void ParseObjects(TCMap& cmap, TCMap& used, bool& hasUsed);
  void ReadCharBlock(TCMap& cmap, std::string_view endKeyword);
  void ReadRangeBlock(TCMap& cmap, std::string_view endKeyword);
  void ReadCodeSpaceBlock(TCMap& cmap);
  std::unique_ptr<TPdfBaseObject> Next(bool& endOfData);
  // The first object of a block entry: nullptr at the block's end keyword; the end of the data raises.
  std::unique_ptr<TPdfBaseObject> FirstOfEntry(std::string_view endKeyword);
  // A further object of an entry: the end of the data or the end keyword raise the error text.
  std::unique_ptr<TPdfBaseObject> NextOfEntry(std::string_view endKeyword, const char* error);

  std::string cmapName_;
  const TCMapParser* parent_ = nullptr;  // the parser whose usecmap made this one
  int depth_ = 0;
  // Named CMaps the parse may still read; counted on the parser at the top of the chain.
  mutable int usedCMapsLeft_ = kMaxUsedCMaps;
};
