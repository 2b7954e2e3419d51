// The page labels of a document made of pages of others (a join, a split part): each page keeps the
// label it had in its source (i, ii, A-1 ...), the ranges renumbered to the page indexes of the new
// document. A page whose source has no label for it is labelled with its number in the new document, as
// a reader would number it without labels. The new document gets /PageLabels only when some page it
// holds had a label.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Libraries/PDF/Document/Catalog/PdfDictCatalogTrees.h"

class TPdfDocument;

class TPageLabelCopy {
 public:
  // Starts over with the pages the target holds now, labelled as the target labels them.
  void Begin(TPdfDocument& target);
  // Source page sourcePage (0-based) became the target's page targetPage; pages are added in the
  // order of the target's pages. Pages passed over (pictures) have no label of their own.
  void AddPage(TPdfDocument& source, int32_t sourcePage, int32_t targetPage);
  // Writes the labels as the target's /PageLabels (replacing what it had) when any page had a label;
  // otherwise the target is left as it is.
  void WriteTo(TPdfDocument& target);

 private:
  struct TRange {
    int32_t FirstPage = 0;
    TPageLabelParts Parts;  // of the first page
  };
  void Add(const TPageLabelParts& parts, int32_t targetPage);
  void AddRange(const TPageLabelParts& parts, int32_t targetPage);

  std::vector<TRange> ranges_;
  int32_t nextPage_ = 0;  // the first target page not yet added
  bool labelled_ = false;
};
