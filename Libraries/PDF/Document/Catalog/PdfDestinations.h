// Where a destination leads: the explicit destination (an array whose first element names the page)
// behind a destination value, a named destination or a go-to action. Bookmarks and links of most real
// files are written with names or actions rather than with arrays.
#pragma once

#include <cstdint>

#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfCatalog;

// The explicit destination a destination value stands for: an array as it is; a name or a string looked
// up in the document's named destinations (the catalog's /Dests dictionary first, then the /Names /Dests
// tree), whose value is an array or a dictionary whose /D is one. A name that leads to another name is
// followed a few steps only. nullptr when nothing usable is found.
const TPdfArray* ResolveExplicitDestination(TPdfCatalog& catalog, const TPdfBaseObject* destination);

// The destination value of an outline item or a link annotation: /Dest, else the /D of a GoTo action
// in /A; nullptr when there is neither.
const TPdfBaseObject* DestinationValue(const TPdfDictionary& dictionary);

// Where on its page a destination shows the page.
enum TDestinationType : uint8_t { dtXYZ, dtFit, dtFitH, dtFitV, dtFitR, dtFitB, dtFitBH, dtFitBV };

struct TRectF {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
};

// A destination as read from a document: the 1-based page (-1: none; 0: a page outside the tree), the
// kind of view and its numbers.
class TPdfDestination {
 public:
  int32_t PageNo = -1;
  TDestinationType Location = dtXYZ;
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
  float ZoomFactor = 0;

  TRectF DestRectF() const { return {Left, Top, Right, Bottom}; }
  void Assign(const TPdfDestination& source) { *this = source; }
};
