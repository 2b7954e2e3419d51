// The parameters of a linearized file: the dictionary that stands as the first object of such a file
// (/Linearized 1) gives its length, page count and the number of the first page's object. Linearized
// files are only read; nothing here writes them.
#pragma once

#include <cstdint>

#include "Common/Object.h"
#include "Common/Stream.h"

class TPdfDictionary;

// What the parameters need of the object manager: the source whose size /L must match.
class IPdfSourceStreamProvider {
 public:
  virtual ~IPdfSourceStreamProvider() = default;
  // The opened source, nullptr when there is none.
  virtual TStream* GetStream() = 0;
};

// /N (at least 0) and /O of linearization parameters, whatever else they say (a file cut short no longer
// has the length /L gives); false when either is missing or no integer.
bool ReadLinearizedPageClaims(const TPdfDictionary& linearizationDict, int32_t& pageCount,
                              int32_t& firstPageObjectNumber);

class TPdfLinearization : public TObject {
 public:
  explicit TPdfLinearization(IPdfSourceStreamProvider* objectManager) : objectManager_(objectManager) {}

  // Reads /L, /N, /O, /E and /H. True when the parameters are usable: /L (when present) equals the
  // source size, /N, /O and /E are integers and /H is an array of 2 or 4 elements. Values read before
  // a failing check stay stored. A missing manager or source is an assertion failure.
  bool Parse(const TPdfDictionary& linearizationDict);

  // /N; -1 until parsed.
  int32_t PageCount() const { return pageCount_; }
  // /O.
  int32_t FirstPageObjectNumber() const { return firstPageObjectNumber_; }

 private:
  IPdfSourceStreamProvider* objectManager_;  // not owned
  int32_t pageCount_ = -1;
  int32_t firstPageObjectNumber_ = 0;
};
