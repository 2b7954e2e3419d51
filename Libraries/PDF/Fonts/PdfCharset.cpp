/*
 * Stores the glyph entries of a font and indexes them. TPdfCharset owns its entries, while
 * TCharsetHashTable holds raw pointers that must not outlive what they point to. The used-mapping
 * table stores its records by value. Both tables search a bucket from the back to meet the newest
 * entry first; TNoContourGlyphList is scanned from the front, so there the oldest match wins.
 */
#include "Libraries/PDF/Fonts/PdfCharset.h"

#include <algorithm>

namespace {

// The mask equals a modulo only while kCharsetHashBuckets is a power of two. Keys 0x0841 and
// 0x0041 both land in bucket 0x41, so a chain mixes keys and its nodes must be compared by key.
size_t Bucket(int32_t key) {
  return size_t(uint32_t(key) & uint32_t(kCharsetHashBuckets - 1));
}

}  // namespace

void TPdfCharsetEntry::AddCharCode(int32_t code) {
  if (std::find(charcodes_.begin(), charcodes_.end(), code) == charcodes_.end()) charcodes_.push_back(code);
}

void TPdfCharsetEntry::Clear() {
  charcodes_.clear();
  fontFileCharcodes_.clear();
}

// Entries are allocated one by one, so the returned reference survives growth of the vector.
TPdfCharsetEntry& TPdfCharset::Add() {
  entries_.push_back(std::make_unique<TPdfCharsetEntry>());
  return *entries_.back();
}

void TCharsetHashTable::AddEntry(int32_t key, TPdfCharsetEntry* entry) {
  if (key == -1) return;
  buckets_[Bucket(key)].push_back({key, entry});
}

TPdfCharsetEntry* TCharsetHashTable::LookupEntry(int32_t key) const {
  if (key == -1) return nullptr;
  const std::vector<TNode>& chain = buckets_[Bucket(key)];
  for (auto node = chain.rbegin(); node != chain.rend(); ++node)
    if (node->Key == key) return node->Entry;
  return nullptr;
}

void TCharsetHashTable::RemoveEntry(int32_t key) {
  std::vector<TNode>& chain = buckets_[Bucket(key)];
  for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
    if (node->Key == key) {
      // base() of a reverse iterator points one past its node, hence the std::next. Erasing
      // invalidates the iterators, so the loop must end here; an older entry for the key becomes
      // visible again.
      chain.erase(std::next(node).base());
      return;
    }
  }
}

void TCharsetHashTable::Clear() {
  for (std::vector<TNode>& chain : buckets_)
    chain.clear();
}

// The result points into a bucket's vector, so a later AddEntry or Clear can invalidate it.
const TUsedMappingHashEntry* TUsedMappingHashTable::Lookup(int32_t unicode) const {
  if (unicode == -1) return nullptr;
  const std::vector<TUsedMappingHashEntry>& chain = buckets_[Bucket(unicode)];
  for (auto node = chain.rbegin(); node != chain.rend(); ++node)
    if (node->Unicode == unicode) return &*node;
  return nullptr;
}

void TUsedMappingHashTable::AddEntry(int32_t unicode, int32_t charCode, int32_t numCharcodeBytes,
                                     int32_t pdfCharWidth, int32_t fontCharWidth) {
  if (unicode == -1) return;
  if (const TUsedMappingHashEntry* newest = Lookup(unicode)) {
    // Only the newest mapping is compared: codes 5, 7, 5 for one value leave three entries, and
    // just the first has IsUniqueMapping set.
    if (newest->CharCode == charCode) {
      auto* same = const_cast<TUsedMappingHashEntry*>(newest);
      same->PdfCharWidth = pdfCharWidth;
      same->FontCharWidth = fontCharWidth;
      return;
    }
    buckets_[Bucket(unicode)].push_back(
        {unicode, charCode, numCharcodeBytes, pdfCharWidth, fontCharWidth, false});
    return;
  }
  buckets_[Bucket(unicode)].push_back(
      {unicode, charCode, numCharcodeBytes, pdfCharWidth, fontCharWidth, true});
}

bool TUsedMappingHashTable::LookupCharcode(int32_t unicode, int32_t& charCode, int32_t& numCharcodeBytes,
                                           int32_t& pdfCharWidth, int32_t& fontCharWidth) const {
  charCode = -1;
  numCharcodeBytes = 1;
  pdfCharWidth = 0;
  fontCharWidth = 0;
  const TUsedMappingHashEntry* entry = Lookup(unicode);
  if (!entry) return false;
  charCode = entry->CharCode;
  numCharcodeBytes = entry->NumCharcodeBytes;
  pdfCharWidth = entry->PdfCharWidth;
  fontCharWidth = entry->FontCharWidth;
  return true;
}

void TUsedMappingHashTable::Clear() {
  for (std::vector<TUsedMappingHashEntry>& chain : buckets_)
    chain.clear();
}

int32_t TNoContourGlyphList::GetMappedCode(int32_t pdfWidth, int32_t fontWidth) const {
  for (const TNoContourGlyphDesc& item : items_)
    if (item.GlyphWidth == fontWidth && item.PdfWidth == pdfWidth) return item.MappedCode;
  return -1;
}

void TNoContourGlyphList::SetMappedCode(int32_t pdfWidth, int32_t fontWidth, int32_t mappedCode) {
  for (TNoContourGlyphDesc& item : items_) {
    if (item.GlyphWidth == fontWidth && item.PdfWidth == pdfWidth) {
      item.MappedCode = mappedCode;
      return;
    }
  }
}
