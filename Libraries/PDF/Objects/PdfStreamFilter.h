// The filter chain of a stream: one entry per /Filter name with its /DecodeParms dictionary, in the
// order of the /Filter array (the first entry is undone first when decoding).
//
// Names are read case-insensitively in their full and their abbreviated form (/Fl, /AHx, /A85, /LZW,
// /RL, /CCF, /DCT) and always written in the full form. A name outside the known set is kept as it was
// read and written back the same, so a stream whose filter we do not know is never relabelled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"

// The filter of a name (full or abbreviated, any letter case); sfUnknown for any other name.
TStreamFilter StreamFilterFromName(std::string_view name);
// The full name written for a filter; empty for sfUnknown.
std::string StreamFilterName(TStreamFilter filter);
// Whether the stream object can undo the filter (ASCIIHex, ASCII85, run-length, LZW, Flate). Data of
// the other filters pass through unchanged in both directions.
bool IsDecodableStreamFilter(TStreamFilter filter);

class TPdfStreamFilter {
 public:
  explicit TPdfStreamFilter(TStreamFilter filterType = sfUnknown);
  TPdfStreamFilter(const TPdfStreamFilter&) = delete;
  TPdfStreamFilter& operator=(const TPdfStreamFilter&) = delete;

  TStreamFilter FilterType() const { return filterType_; }
  void SetFilterType(TStreamFilter value);
  // The name written: the full name, or for sfUnknown the name it was given.
  std::string FilterName() const;
  void SetFilterName(std::string_view name);

  // The parameters; never absent, empty when there are none.
  TPdfDictionary& DecodeParams() const { return *decodeParams_; }
  // Replaces the parameters by a copy of source (a reference is followed); anything that is not a
  // dictionary leaves them as they are.
  void SetDecodeParams(const TPdfBaseObject* source);
  // Whether the parameters are written back: only filters that take parameters keep them.
  bool WritesDecodeParams() const;

  void Assign(const TPdfStreamFilter& source);

 private:
  TStreamFilter filterType_;
  std::string unknownName_;  // the name of an sfUnknown entry as read
  std::unique_ptr<TPdfDictionary> decodeParams_;
};

class TPdfStreamFilterList {
 public:
  TPdfStreamFilterList() = default;
  TPdfStreamFilterList(const TPdfStreamFilterList&) = delete;
  TPdfStreamFilterList& operator=(const TPdfStreamFilterList&) = delete;

  // Copies of the source's entries, and its changed flag.
  void Assign(const TPdfStreamFilterList& source);
  void Clear();
  // Appends a new sfUnknown entry.
  TPdfStreamFilter& Add();
  // Appends an entry of that type unless the chain already holds one.
  void Add(TStreamFilter filterType);
  // Turns every LZW entry into Flate (LZW cannot be written); True when any was turned.
  bool ReplaceLzwFilter();

  int32_t Count() const { return int32_t(list_.size()); }
  // The entry at index; EArgumentOutOfRangeException outside the chain.
  TPdfStreamFilter& GetFilter(int32_t index) const;
  TPdfStreamFilter* GetFilterByType(TStreamFilter filterType) const;
  bool HasFilter(TStreamFilter filterType) const;
  // Whether the written name of an entry equals name exactly.
  bool HasFilter(std::string_view name) const;

  // The chain was changed since it was read from the dictionary.
  bool FilterChanged() const { return filterChanged_; }
  void SetFilterChanged(bool value) { filterChanged_ = value; }

  // The values written for /Filter and /DecodeParms, the stream's crypt filter (may be nullptr) in
  // front; nullptr when the entry is not needed.
  std::unique_ptr<TPdfBaseObject> GetFilterNamesAsObject(const TPdfStreamFilter* cryptFilter) const;
  std::unique_ptr<TPdfBaseObject> GetFilterParmsAsObject(const TPdfStreamFilter* cryptFilter) const;

 private:
  // The entries that go into /Filter: an entry without a name has nothing to write.
  std::vector<const TPdfStreamFilter*> WrittenEntries() const;

  std::vector<std::unique_ptr<TPdfStreamFilter>> list_;
  bool filterChanged_ = false;
};
