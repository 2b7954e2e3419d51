// The list of the font dictionaries named in a resource dictionary's /Font, in the dictionary's order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfObjectManager;

class TPdfFonts {
 public:
  TPdfFonts(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  TPdfFonts(const TPdfFonts&) = delete;
  TPdfFonts& operator=(const TPdfFonts&) = delete;

  // Reads the rows anew from the resource dictionary's /Font unless the list was just assigned: one
  // row per entry, the key as name and the entry resolved to its object.
  void Initialize(const TPdfDictionary* resourceDictionary);
  // Takes the source's non-empty rows, named by the fonts' base-font names; nullptr does nothing.
  void Assign(const TPdfFonts* source);

  int32_t Count() const { return int32_t(rows_.size()); }
  // The font dictionary of a row (nullptr when the entry is no dictionary); EArgumentOutOfRangeException
  // outside the list. The objects belong to the object table or to their resource dictionary.
  TPdfDictionary* GetFont(int32_t index) const;
  TPdfDictionary* Items(int32_t index) const { return GetFont(index); }
  const std::string& Names(int32_t index) const;
  // The row of a name; -1 when absent.
  int32_t IndexOf(std::string_view name) const;

  bool IsInitialized() const { return initialized_; }
  const TPdfDictionary* OwnerResource() const { return ownerResource_; }

 private:
  struct TRow {
    std::string Name;
    TPdfBaseObject* Object;
  };

  std::vector<TRow> rows_;
  bool initialized_ = false;
  const TPdfDictionary* ownerResource_ = nullptr;
  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
};
