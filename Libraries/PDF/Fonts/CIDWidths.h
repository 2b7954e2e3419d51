// The glyph widths of a CID-keyed font: a default width plus a sorted list of exceptions, each one
// width for a run of CIDs. Gives the width of any CID and writes itself as the /W array of a CID font.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Libraries/PDF/Fonts/FontTypes.h"

class TPdfArray;

struct TCIDWidthExcep {
  int32_t First = 0;
  int32_t Last = 0;  // inclusive
  int32_t Width = 0;
};

struct TVerticalMetrics {
  int32_t Vector = 880;
  int32_t VerticalDisplacement = -1000;
};

class TCIDWidths {
 public:
  int32_t DefaultWidth = 0;
  double DefaultHeight = 0;
  double DefaultVY = 0;
  TWritingMode WritingMode = wmHorizontal;
  TVerticalMetrics DefaultVerticalMetrics;

  int32_t Count() const { return int32_t(exceps_.size()); }
  const TCIDWidthExcep& Item(int32_t index) const { return exceps_.at(size_t(index)); }
  // Frees the exceptions, keeps the defaults.
  void Clear() { exceps_.clear(); }
  void Add(const TCIDWidthExcep& excep) { exceps_.push_back(excep); }
  void Add(int32_t first, int32_t last, int32_t width) { exceps_.push_back({first, last, width}); }
  // Copies the exceptions, the defaults and the writing mode; the vertical metrics stay.
  void Assign(const TCIDWidths& source);
  // Appends one exception per code of a 256-entry width array whose width is not 0, then sorts; the
  // list is not cleared first. Another length is an assertion failure.
  void Assign(std::span<const int32_t> widths);
  // Sorts by first CID (lookups and the writer expect that, and no overlaps).
  void SortByEntry();
  // The width of a CID: its exception, else the default (the vertical displacement in vertical mode).
  int32_t GetCharWidth(int32_t cid) const;
  // Writes the /W array (cleared first): runs of one width as "first last width", other widths as
  // "first [w1 w2 ...]"; CIDs at defaultWidth are left out.
  void SaveToPdfArray(TPdfArray& widthArray, int32_t defaultWidth);

 private:
  std::vector<TCIDWidthExcep> exceps_;
};
