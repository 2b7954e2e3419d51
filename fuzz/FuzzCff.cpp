// libFuzzer entry point for the CFF font set reader.
//
// The input is read as a bare CFF program; a font that loads is measured (every charstring through
// the Type 2 reader), repaired, written back and read again. Nothing may crash, hang or read out of
// bounds; raising the library's own errors is fine.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Libraries/Font/CffFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TCffFont font;
    if (!font.LoadFromBytes(std::span<const uint8_t>(data, size))) return 0;
    font.ComputeCharacterWidths();
    font.RepairMatrix();
    font.RepairCharstrings();
    font.RemoveSupplementEncoding();
    font.RepairCharcodes();
    const std::vector<uint8_t> written = font.SaveToBytes();
    TCffFont again;
    again.LoadFromBytes(written);
  } catch (const Exception&) {
  }
  return 0;
}
