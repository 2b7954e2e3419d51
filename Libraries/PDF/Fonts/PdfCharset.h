// The glyphs of one font as the encoding model holds them, and the hash tables that index them: by
// character code (or CID), by mapped Unicode-like key, and the codes actually used to write a Unicode
// value with the font, so that a value is written the same way every time.
//
// Both tables have 2048 buckets chosen by the key's low 11 bits; in a bucket the newest entry for a
// key hides the earlier ones, and the key -1 is never stored.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/PDF/Fonts/FontTypes.h"

class TPdfCharsetEntry {
 public:
  std::string Charname;
  int32_t GlyphIndex = -1;
  bool HasContours = true;
  // The key under which the glyph is presented to text users: normally its Unicode value, otherwise a
  // private value; -1 when it has none.
  int32_t MappedCharcode = -1;
  // The Unicode value the glyph stands for (several glyphs may share one).
  int32_t UniCode = -1;
  // The Unicode value glyph recognition found.
  int32_t OcrCode = -1;
  // The advance width in 1/1000 em from the font program.
  int32_t FontWidth = 0;
  TPdfCharsetEntry* NextPdfCharsetEntry = nullptr;  // not owned
  bool IsSpaceChar = false;
  // The text the glyph stands for when that is more than one character.
  std::u16string Ligatures;
  TFontCharacterOcrData OcrData;
  double OcrPropapbility = 0;

  // The PDF codes (or CIDs) that select the glyph, in the order added, without repeats.
  const std::vector<int32_t>& CharcodeList() const { return charcodes_; }
  void AddCharCode(int32_t code);
  int32_t Charcode() const { return charcodes_.empty() ? -1 : charcodes_.front(); }
  // The codes under which the font program itself maps the glyph; repeats are kept.
  const std::vector<int32_t>& FontFileCharcodes() const { return fontFileCharcodes_; }
  void AddFontFileCharcode(int32_t code) { fontFileCharcodes_.push_back(code); }
  int32_t FirstFontfileCharcode() const {
    return fontFileCharcodes_.empty() ? -1 : fontFileCharcodes_.front();
  }
  // Empties both code lists.
  void Clear();

 private:
  std::vector<int32_t> charcodes_;
  std::vector<int32_t> fontFileCharcodes_;
};

class TPdfCharset {
 public:
  TPdfCharsetEntry& Add();
  int32_t Count() const { return int32_t(entries_.size()); }
  TPdfCharsetEntry& GetCharsetItem(int32_t index) const { return *entries_.at(size_t(index)); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::unique_ptr<TPdfCharsetEntry>> entries_;
};

constexpr int32_t kCharsetHashBuckets = 2048;

// Key to charset entry (not owned).
class TCharsetHashTable {
 public:
  void AddEntry(int32_t key, TPdfCharsetEntry* entry);
  // The newest entry for the key; nullptr for -1 or when there is none.
  TPdfCharsetEntry* LookupEntry(int32_t key) const;
  // Removes the newest entry for the key.
  void RemoveEntry(int32_t key);
  void Clear();

 private:
  struct TNode {
    int32_t Key;
    TPdfCharsetEntry* Entry;
  };
  // Per bucket its chain, the newest node last.
  std::array<std::vector<TNode>, kCharsetHashBuckets> buckets_;
};

struct TUsedMappingHashEntry {
  int32_t Unicode = -1;
  int32_t CharCode = -1;
  int32_t NumCharcodeBytes = 1;
  int32_t PdfCharWidth = 0;
  int32_t FontCharWidth = 0;
  // No other code was recorded for the Unicode value before this one.
  bool IsUniqueMapping = false;
};

class TUsedMappingHashTable {
 public:
  // Records the code that wrote a Unicode value: the same code again only updates the widths, another
  // code becomes the newest mapping of the value. Nothing for Unicode -1.
  void AddEntry(int32_t unicode, int32_t charCode, int32_t numCharcodeBytes, int32_t pdfCharWidth,
                int32_t fontCharWidth);
  // The newest mapping of the value; false (and -1, 1, 0, 0) when there is none.
  bool LookupCharcode(int32_t unicode, int32_t& charCode, int32_t& numCharcodeBytes, int32_t& pdfCharWidth,
                      int32_t& fontCharWidth) const;
  const TUsedMappingHashEntry* Lookup(int32_t unicode) const;
  // Copies every mapping of every bucket, in the order of its chain.
  void Assign(const TUsedMappingHashTable& source) { buckets_ = source.buckets_; }
  void Clear();

 private:
  std::array<std::vector<TUsedMappingHashEntry>, kCharsetHashBuckets> buckets_;
};

struct TNoContourGlyphDesc {
  int32_t GlyphWidth = 0;
  int32_t PdfWidth = 0;
  int32_t MappedCode = -1;
};

// Glyphs without outline keyed by their font and PDF widths.
class TNoContourGlyphList {
 public:
  void Add(const TNoContourGlyphDesc& desc) { items_.push_back(desc); }
  int32_t Count() const { return int32_t(items_.size()); }
  // The mapped code of the first glyph with these widths; -1 when none.
  int32_t GetMappedCode(int32_t pdfWidth, int32_t fontWidth) const;
  // Sets it on the first glyph with these widths; nothing when none.
  void SetMappedCode(int32_t pdfWidth, int32_t fontWidth, int32_t mappedCode);

 private:
  std::vector<TNoContourGlyphDesc> items_;
};
