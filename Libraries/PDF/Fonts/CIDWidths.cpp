#include "Libraries/PDF/Fonts/CIDWidths.h"

#include <algorithm>
#include <memory>

#include "Common/Exceptions.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

void TCIDWidths::Assign(const TCIDWidths& source) {
  exceps_ = source.exceps_;
  DefaultWidth = source.DefaultWidth;
  DefaultHeight = source.DefaultHeight;
  DefaultVY = source.DefaultVY;
  WritingMode = source.WritingMode;
}

void TCIDWidths::Assign(std::span<const int32_t> widths) {
  KV_ASSERT(widths.size() == 256);
  for (size_t code = 0; code < widths.size(); ++code)
    if (widths[code] != 0) Add(int32_t(code), int32_t(code), widths[code]);
  SortByEntry();
}

void TCIDWidths::SortByEntry() {
  std::stable_sort(exceps_.begin(), exceps_.end(),
                   [](const TCIDWidthExcep& a, const TCIDWidthExcep& b) { return a.First < b.First; });
}

int32_t TCIDWidths::GetCharWidth(int32_t cid) const {
  const int32_t fallback =
      WritingMode == wmVertical ? DefaultVerticalMetrics.VerticalDisplacement : DefaultWidth;
  if (exceps_.empty() || cid < exceps_.front().First) return fallback;
  // The last exception whose first CID is not above the CID.
  const auto after = std::upper_bound(exceps_.begin(), exceps_.end(), cid,
                                      [](int32_t c, const TCIDWidthExcep& e) { return c < e.First; });
  const TCIDWidthExcep& candidate = *(after - 1);
  return cid <= candidate.Last ? candidate.Width : fallback;
}

void TCIDWidths::SaveToPdfArray(TPdfArray& widthArray, int32_t defaultWidth) {
  SortByEntry();
  widthArray.Clear();
  struct TRange {
    int32_t First, Last, Width;
  };
  bool rangeOpen = false;
  TRange range{};
  TPdfArray* list = nullptr;  // the open list, already appended
  int32_t listLast = 0;
  auto writeRange = [&] {
    if (!rangeOpen) return;
    widthArray.AddInteger(range.First);
    widthArray.AddInteger(range.Last);
    widthArray.AddInteger(range.Width);
    rangeOpen = false;
  };
  // The pairs (CID, width) in ascending order, walked without expanding them into memory: an
  // exception may span any number of CIDs.
  for (size_t e = 0; e < exceps_.size(); ++e) {
    const TCIDWidthExcep& excep = exceps_[e];
    for (int64_t cid64 = excep.First; cid64 <= excep.Last; ++cid64) {
      const int32_t c = int32_t(cid64);
      const int32_t w = excep.Width;
      if (w == defaultWidth) {
        writeRange();
        list = nullptr;
        // The rest of this exception has the same width: skip it at once.
        break;
      }
      if (rangeOpen) {
        if (w == range.Width && int64_t(c) == int64_t(range.Last) + 1) {
          range.Last = excep.Last;  // the rest of the exception continues the range
          break;
        }
        writeRange();
      }
      // The next pair: within this exception, else the first CID of the next one.
      bool nextSame = false;
      if (cid64 < excep.Last) {
        nextSame = true;
      } else if (e + 1 < exceps_.size()) {
        const TCIDWidthExcep& next = exceps_[e + 1];
        nextSame = next.First <= next.Last && next.Width == w && int64_t(next.First) == cid64 + 1;
      }
      if (nextSame) {
        range = {c, cid64 < excep.Last ? excep.Last : c, w};
        rangeOpen = true;
        list = nullptr;
        if (cid64 < excep.Last) break;
        continue;
      }
      if (list && int64_t(c) == int64_t(listLast) + 1) {
        list->AddInteger(w);
      } else {
        KV_ASSERT(!list || c > listLast);
        widthArray.AddInteger(c);
        auto fresh = std::make_unique<TPdfArray>();
        fresh->AddInteger(w);
        list = fresh.get();
        widthArray.Add(std::move(fresh));
      }
      listLast = c;
    }
  }
  writeRange();
}
