// libFuzzer entry point for cross-reference reading: the whole chain (start search, classic tables,
// cross-reference streams, hybrid files, /Prev links, repair by scanning) over the input as a file.
// Reading must never crash, hang or read out of bounds; raising the library's own errors is fine.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Libraries/PDF/File/XRefChain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  TXRefEntries table(nullptr);
  TPdfUpdateList updates;
  TPdfXRefChainReader reader(stream, nullptr, nullptr, nullptr);
  reader.SetStartPosition(FindPdfHeaderPosition(stream));
  reader.IsUsableTrailer = [](const TPdfDictTrailer& trailer) { return trailer.ContainsKey("Root"); };
  try {
    reader.ReadXRefChain(table, updates);
  } catch (const Exception&) {
  }
  return 0;
}
