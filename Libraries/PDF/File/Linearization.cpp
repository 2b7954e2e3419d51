#include "Libraries/PDF/File/Linearization.h"

#include <cmath>

#include "Common/Exceptions.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

namespace {

// An integer-valued number of the dictionary (a reference followed), as a 64-bit value: /L of a file
// past 2 GiB does not fit 32 bits, and a 32-bit read would clamp it and make a valid file look broken.
bool LookupWholeNumber(const TPdfDictionary& dictionary, std::string_view key, int64_t& value) {
  value = 0;
  const TPdfBaseObject* object = dictionary.LookupAndResolve(key);
  if (!object || object->ObjectType() != otNumber) return false;
  const auto& number = static_cast<const TPdfNumber&>(*object);
  const double real = number.AsSingle();
  if (!number.IsInteger() || !std::isfinite(real) || std::fabs(real) > 9.0e15) return false;
  value = int64_t(real);
  return true;
}

bool LookupInt32(const TPdfDictionary& dictionary, std::string_view key, int32_t& value) {
  int64_t wide = 0;
  value = 0;
  if (!LookupWholeNumber(dictionary, key, wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  value = int32_t(wide);
  return true;
}

}  // namespace

bool ReadLinearizedPageClaims(const TPdfDictionary& linearizationDict, int32_t& pageCount,
                              int32_t& firstPageObjectNumber) {
  return LookupInt32(linearizationDict, "N", pageCount) && pageCount >= 0 &&
         LookupInt32(linearizationDict, "O", firstPageObjectNumber);
}

bool TPdfLinearization::Parse(const TPdfDictionary& linearizationDict) {
  KV_ASSERT(objectManager_ != nullptr);
  TStream* source = objectManager_->GetStream();
  KV_ASSERT(source != nullptr);

  int64_t length = 0;
  if (LookupWholeNumber(linearizationDict, "L", length) && length != source->GetSize()) return false;

  int32_t value = 0;
  // A negative page count would read as "not parsed"; such parameters are no use.
  if (!LookupInt32(linearizationDict, "N", value) || value < 0) return false;
  pageCount_ = value;
  if (!LookupInt32(linearizationDict, "O", value)) return false;
  firstPageObjectNumber_ = value;
  if (!LookupInt32(linearizationDict, "E", value)) return false;
  TPdfArray* hints = nullptr;
  if (!linearizationDict.LookupArray("H", hints)) return false;
  return hints->Count() == 2 || hints->Count() == 4;
}
