/*
 * Translates between filter names and filter kinds, and keeps a stream's filter chain as entries
 * that each own a parameter dictionary. One table serves both directions: reading accepts either
 * spelling, writing takes the full one. The chain builds its /Filter and /DecodeParms values from
 * the same selection of named entries, so that a filter and its parameters stand at the same
 * index. Adding, clearing and replacing through the list raise its changed flag, but an edit made
 * directly on an entry does not, so whoever makes one has to call SetFilterChanged.
 */
#include "Libraries/PDF/Objects/PdfStreamFilter.h"

#include <algorithm>

#include "Common/TextEncoding.h"

namespace {

struct TFilterNames {
  TStreamFilter Filter;
  const char* Name;
  const char* Abbreviation;  // nullptr when the filter has none
};

// sfUnknown has no row, so StreamFilterName gives an empty string for it and the entry must supply
// its own name.
constexpr TFilterNames kFilterNames[] = {
    {sfASCIIHex, "ASCIIHexDecode", "AHx"}, {sfRunLength, "RunLengthDecode", "RL"},
    {sfASCII85, "ASCII85Decode", "A85"},   {sfLZW, "LZWDecode", "LZW"},
    {sfCCITTFax, "CCITTFaxDecode", "CCF"}, {sfDCT, "DCTDecode", "DCT"},
    {sfFlate, "FlateDecode", "Fl"},        {sfJBig2, "JBIG2Decode", nullptr},
    {sfJPeg2000, "JPXDecode", nullptr},    {sfCrypt, "Crypt", nullptr},
};

// A filter's parameters are written back only when it can take any.
bool TakesDecodeParams(TStreamFilter filter) {
  switch (filter) {
    case sfLZW:
    case sfCCITTFax:
    case sfDCT:
    case sfFlate:
    case sfJBig2:
    case sfCrypt:
    case sfUnknown:  // a filter we do not know may need its parameters: keep them
      return true;
    // ASCIIHex, run-length, ASCII85 and JPX end up here: parameters set on such an entry stay in
    // memory but are not written.
    default:
      return false;
  }
}

}  // namespace

TStreamFilter StreamFilterFromName(std::string_view name) {
  for (const TFilterNames& entry : kFilterNames) {
    if (SameTextAscii(name, entry.Name) || (entry.Abbreviation && SameTextAscii(name, entry.Abbreviation)))
      return entry.Filter;
  }
  return sfUnknown;
}

std::string StreamFilterName(TStreamFilter filter) {
  for (const TFilterNames& entry : kFilterNames) {
    if (entry.Filter == filter) return entry.Name;
  }
  return {};
}

bool IsDecodableStreamFilter(TStreamFilter filter) {
  return filter == sfASCIIHex || filter == sfRunLength || filter == sfASCII85 || filter == sfLZW ||
         filter == sfFlate;
}

// TPdfStreamFilter

TPdfStreamFilter::TPdfStreamFilter(TStreamFilter filterType)
    : filterType_(filterType), decodeParams_(std::make_unique<TPdfDictionary>()) {}

void TPdfStreamFilter::SetFilterType(TStreamFilter value) {
  filterType_ = value;
  unknownName_.clear();
}

std::string TPdfStreamFilter::FilterName() const {
  return filterType_ == sfUnknown ? unknownName_ : StreamFilterName(filterType_);
}

void TPdfStreamFilter::SetFilterName(std::string_view name) {
  // The type goes first because SetFilterType clears unknownName_. "Fl" gives sfFlate, written as
  // FlateDecode; "Foo" gives sfUnknown and keeps "Foo".
  SetFilterType(StreamFilterFromName(name));
  if (filterType_ == sfUnknown) unknownName_ = name;
}

void TPdfStreamFilter::SetDecodeParams(const TPdfBaseObject* source) {
  const TPdfBaseObject* value = source ? source->AsObject() : nullptr;
  // The entry's own dictionary is turned away too, since it already holds those parameters.
  if (!value || value->ObjectType() != otDictionary || value == decodeParams_.get()) return;
  // A fresh dictionary without the source's object number: the parameters are written inline.
  auto copy = std::make_unique<TPdfDictionary>();
  copy->Assign(*value, false);
  decodeParams_ = std::move(copy);
}

bool TPdfStreamFilter::WritesDecodeParams() const {
  return TakesDecodeParams(filterType_);
}

void TPdfStreamFilter::Assign(const TPdfStreamFilter& source) {
  if (&source == this) return;
  filterType_ = source.filterType_;
  unknownName_ = source.unknownName_;
  SetDecodeParams(source.decodeParams_.get());
}

// TPdfStreamFilterList

void TPdfStreamFilterList::Assign(const TPdfStreamFilterList& source) {
  // Without this test, clearing the list would destroy the very entries about to be copied.
  if (&source == this) return;
  list_.clear();
  for (const auto& entry : source.list_) {
    auto copy = std::make_unique<TPdfStreamFilter>();
    copy->Assign(*entry);
    list_.push_back(std::move(copy));
  }
  filterChanged_ = source.filterChanged_;
}

void TPdfStreamFilterList::Clear() {
  // Clearing an empty chain changes nothing, so the flag keeps its value.
  if (!list_.empty()) filterChanged_ = true;
  list_.clear();
}

TPdfStreamFilter& TPdfStreamFilterList::Add() {
  list_.push_back(std::make_unique<TPdfStreamFilter>());
  filterChanged_ = true;
  return *list_.back();
}

void TPdfStreamFilterList::Add(TStreamFilter filterType) {
  // A second entry of a type is refused without raising the flag; the overload without arguments
  // appends regardless.
  if (HasFilter(filterType)) return;
  Add().SetFilterType(filterType);
}

bool TPdfStreamFilterList::ReplaceLzwFilter() {
  bool replaced = false;
  for (const auto& entry : list_) {
    if (entry->FilterType() != sfLZW) continue;
    // Only the entry is relabelled; bytes already encoded with LZW are not touched here. An LZW
    // entry with /Predictor 12 and /EarlyChange 0 becomes Flate with /Predictor 12.
    entry->SetFilterType(sfFlate);
    // /EarlyChange means nothing to Flate; the other parameters (a predictor) still describe the data.
    entry->DecodeParams().DeleteKey("EarlyChange");
    replaced = true;
  }
  if (replaced) filterChanged_ = true;
  return replaced;
}

TPdfStreamFilter& TPdfStreamFilterList::GetFilter(int32_t index) const {
  // Negative values must be caught before the cast to size_t, which would turn them into huge
  // indexes.
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return *list_[size_t(index)];
}

TPdfStreamFilter* TPdfStreamFilterList::GetFilterByType(TStreamFilter filterType) const {
  for (const auto& entry : list_) {
    if (entry->FilterType() == filterType) return entry.get();
  }
  return nullptr;
}

bool TPdfStreamFilterList::HasFilter(TStreamFilter filterType) const {
  return GetFilterByType(filterType) != nullptr;
}

bool TPdfStreamFilterList::HasFilter(std::string_view name) const {
  // Abbreviations are not resolved here: "FlateDecode" finds a Flate entry, "Fl" does not.
  return std::any_of(list_.begin(), list_.end(),
                     [&](const auto& entry) { return entry->FilterName() == name; });
}

std::vector<const TPdfStreamFilter*> TPdfStreamFilterList::WrittenEntries() const {
  std::vector<const TPdfStreamFilter*> entries;
  for (const auto& entry : list_) {
    // An entry fresh from Add() has no name yet and is skipped until it gets one.
    if (!entry->FilterName().empty()) entries.push_back(entry.get());
  }
  return entries;
}

std::unique_ptr<TPdfBaseObject> TPdfStreamFilterList::GetFilterNamesAsObject(
    const TPdfStreamFilter* cryptFilter) const {
  const std::vector<const TPdfStreamFilter*> entries = WrittenEntries();
  // Without a crypt filter an empty chain gives no value and a single filter a bare name; with one
  // the result is an array, even if it holds only /Crypt.
  if (!cryptFilter) {
    if (entries.empty()) return nullptr;
    if (entries.size() == 1) return std::make_unique<TPdfName>(entries[0]->FilterName());
  }
  auto names = std::make_unique<TPdfArray>();
  if (cryptFilter) names->AddName(StreamFilterName(sfCrypt));
  for (const TPdfStreamFilter* entry : entries)
    names->AddName(entry->FilterName());
  return names;
}

std::unique_ptr<TPdfBaseObject> TPdfStreamFilterList::GetFilterParmsAsObject(
    const TPdfStreamFilter* cryptFilter) const {
  const std::vector<const TPdfStreamFilter*> entries = WrittenEntries();
  auto written = [](const TPdfStreamFilter& entry) {
    return entry.WritesDecodeParams() && entry.DecodeParams().Count() > 0;
  };
  std::string cryptName;
  const bool cryptNamed = cryptFilter && cryptFilter->DecodeParams().LookupName("Name", cryptName);
  // Identity is what a crypt filter without /Name means, so that name alone does not call for
  // /DecodeParms.
  bool needed = cryptNamed && cryptName != "Identity";
  for (const TPdfStreamFilter* entry : entries)
    needed = needed || written(*entry);
  if (!needed) return nullptr;

  auto parms = std::make_unique<TPdfArray>();
  if (cryptFilter) {
    if (cryptNamed)
      parms->Add(cryptFilter->DecodeParams().Clone());
    else
      parms->Add(std::make_unique<TPdfNull>());
  }
  // Nulls hold the places of filters without parameters: ASCII85 followed by Flate with /Predictor
  // 12 gives [null, dictionary].
  for (const TPdfStreamFilter* entry : entries) {
    if (written(*entry))
      parms->Add(entry->DecodeParams().Clone());
    else
      parms->Add(std::make_unique<TPdfNull>());
  }
  // A lone element is a dictionary, not null, because needed was true. It is cloned since the
  // array that owns it is destroyed on return.
  if (parms->Count() == 1) return parms->Items(0)->Clone();
  return parms;
}
