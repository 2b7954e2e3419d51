// Small helpers of the font library: the glyph charset list, byte strings, the usable-Unicode test,
// the WinAnsi to MacRoman table and the Unicode ranges of the OS/2 table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Stream.h"

// One glyph of a font program with the character codes that map to it.
class TttCharsetEntry {
 public:
  void AddCharcode(int32_t code) { charcodes_.push_back(code); }
  int32_t GetCharcode(int32_t i) const;
  int32_t NumCharcodes() const { return int32_t(charcodes_.size()); }

  std::string Charname;
  int32_t GlyphIndex = 0;
  bool HasContours = false;
  double Width = 0;
  bool IsSpaceChar = false;

 private:
  std::vector<int32_t> charcodes_;
};

class TttCharset {
 public:
  TttCharsetEntry& Add() { return *entries_.emplace_back(std::make_unique<TttCharsetEntry>()); }
  int32_t Count() const { return int32_t(entries_.size()); }
  // Nothing while the charset is empty; raises for any other index outside the list.
  TttCharsetEntry* GetCharsetEntry(int32_t index) const;
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::unique_ptr<TttCharsetEntry>> entries_;
};

// length bytes as one character each (bytes missing at the end give code 0).
std::string ReadByteString(TStream& stream, int32_t length);
void WriteByteString(TStream& stream, const std::string& text);

bool IsUsableUnicode(int32_t code, bool restrictScripts);

// The MacRoman code of a WinAnsi character, -1 where there is none or outside 0..255.
int32_t WinAnsiToMacRoman(int32_t code);

struct TUnicodeRange {
  uint32_t First;
  uint32_t Last;
  int32_t Bit;
};
constexpr int32_t kUnicodeRangeCount = 104;
// Row i of the Unicode range table, 1 <= i <= 104.
const TUnicodeRange& GetUnicodeRange(int32_t i);
