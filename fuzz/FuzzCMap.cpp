// libFuzzer entry point for the CMap parser.
//
// The input is parsed as a CMap program or ToUnicode stream (usecmap goes through the named CMap store),
// then the CMap is sorted, joined, reversed, merged, written in both forms and read back, and its
// lookups run over the input bytes. Nothing may crash, hang, read out of bounds or grow with the size of
// a range; raising the library's own errors is fine, except a failed assertion while parsing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Libraries/PDF/Fonts/CMap.h"

namespace {

void Exercise(TCMap& cmap, std::string_view input) {
  for (int32_t pos = 1; pos <= int32_t(input.size()) && pos <= 64; ++pos) {
    cmap.GetNumCharCodeBytes(input, pos);
    const int32_t code = cmap.GetCharCode(input, pos);
    cmap.GetUniCode(code);
    cmap.GetLigature(code);
    cmap.GetNumCharCodeBytes(code);
  }
  cmap.FillMappingToArray();
  cmap.GetCharacterCode(cmap.NumDefinedCharCodes() / 2);
  TCMap copy;
  copy.Assign(cmap);
  copy.Optimize();
  copy.ReverseMapping();
  copy.GetUniCode(0x41);
  TCMap merged;
  merged.AddCodeRange(0x20, 0x7E, 1, 0x20);
  merged.MergeCMap(cmap);
  for (const bool unicode : {true, false}) {
    TMemoryStream written;
    if (unicode)
      cmap.SaveToUnicodeToStream(written);
    else
      cmap.SaveToStream(written);
    TCMap reread;
    try {
      TCMapParser::ParseCMapStream(written, reread);
    } catch (const Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  TCMap cmap;
  try {
    TMemoryStream stream(input);
    TCMapParser parser(&stream);
    parser.ParseToCMap1("Fuzzed", cmap);
  } catch (const EAssertionFailed&) {
    throw;  // damage in a CMap is a parse error (ECMapError), never a failed assertion
  } catch (const Exception&) {
  }
  try {
    cmap.Sort();
    Exercise(cmap, input);
  } catch (const Exception&) {
  }
  return 0;
}
