// One libFuzzer entry point per stream decoder, chosen at build time by KV_FUZZ_<decoder>.
//
// Decoders must never crash, hang or read out of bounds on any input; raising the library's own
// errors is fine. The output limit is lowered so that expanding inputs stay quick.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Libraries/PDF/Filters/StreamUtils.h"

namespace {

constexpr size_t kFuzzOutputLimit = size_t(16) << 20;

void Decode(std::span<const uint8_t> data) {
#if defined(KV_FUZZ_ASCIIHexDecode)
  ASCIIHexDecode(data);
#elif defined(KV_FUZZ_ASCII85Decode)
  ASCII85Decode(data, kFuzzOutputLimit);
#elif defined(KV_FUZZ_RunLengthDecode)
  RunLengthDecode(data, kFuzzOutputLimit);
#elif defined(KV_FUZZ_LZWDecode)
  LZWDecode(data, kFuzzOutputLimit);
#elif defined(KV_FUZZ_LZWDecodeNoEarlyChange)
  LZWDecodeNoEarlyChange(data, kFuzzOutputLimit);
#elif defined(KV_FUZZ_FlateDecode)
  FlateDecode(data, {}, kFuzzOutputLimit);
#elif defined(KV_FUZZ_PredictorDecode)
  // The first four bytes choose the parameters, the way a file's /DecodeParms would, including values
  // out of range.
  if (data.size() < 4) return;
  TPredictorParams params;
  params.Predictor = data[0] % 4 == 0 ? 2 : 10 + data[0] % 8;
  params.Colors = data[1] % 40;
  params.BitsPerComponent = data[2] % 18;
  params.Columns = data[3] * 37 + 1;
  PredictorDecode(data.subspan(4), params);
#else
#error "define KV_FUZZ_<decoder>"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Decode(std::span<const uint8_t>(data, size));
  } catch (const Exception&) {
    // A refused input is a correct answer.
  }
  return 0;
}
