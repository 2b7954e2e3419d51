/*
 * Keeps a flat list of names and font objects, to which the rows point without owning them.
 * Initialize names a row by its resource key, Assign by the font's base-font name, so what IndexOf
 * finds depends on which of them filled the list.
 */
#include "Libraries/PDF/Document/Pages/PdfFonts.h"

#include "Libraries/PDF/Fonts/PdfDictFont.h"

TPdfFonts::TPdfFonts(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : objectManager_(objectManager), fontManager_(std::move(fontManager)) {}

void TPdfFonts::Initialize(const TPdfDictionary* resourceDictionary) {
  ownerResource_ = resourceDictionary;
  if (initialized_) return;
  // Cleared before the lookup, so resources without /Font give an empty list, not old rows.
  rows_.clear();
  TPdfDictionary* fonts = nullptr;
  if (!resourceDictionary || !resourceDictionary->LookupDictionary("Font", fonts)) return;
  rows_.reserve(size_t(fonts->Count()));
  for (const TPdfDictionary::TEntry& entry : fonts->Entries())
    rows_.push_back({entry.Key, entry.Value ? entry.Value->AsObject() : nullptr});
}

void TPdfFonts::Assign(const TPdfFonts* source) {
  if (!source || source == this) return;
  // Built aside and moved in at the end, so an exception on the way leaves the present rows
  // intact.
  std::vector<TRow> rows;
  for (const TRow& row : source->rows_) {
    if (!row.Object) continue;
    std::string name;
    // A loaded font tells its own name; another dictionary is asked for /BaseFont, and without one
    // the row's name stays empty.
    if (const auto* font = dynamic_cast<const TPdfDictBaseFont*>(row.Object); font && font->Loaded())
      name = font->BaseFontName();
    else if (row.Object->ObjectType() == otDictionary)
      static_cast<const TPdfDictionary*>(row.Object)->LookupName("BaseFont", name);
    rows.push_back({std::move(name), row.Object});
  }
  rows_ = std::move(rows);
  ownerResource_ = source->ownerResource_;
  initialized_ = source->initialized_;
}

TPdfDictionary* TPdfFonts::GetFont(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  TPdfBaseObject* object = rows_[size_t(index)].Object;
  return object && object->ObjectType() == otDictionary ? static_cast<TPdfDictionary*>(object) : nullptr;
}

const std::string& TPdfFonts::Names(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return rows_[size_t(index)].Name;
}

int32_t TPdfFonts::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Name == name) return int32_t(i);
  return -1;
}
