// libFuzzer entry point for Type 1 font programs.
//
// The input runs through the font-program interpreter as a whole program; when it defines a font,
// every glyph is checked, parsed and converted to Type 2, and the font is written as a CFF font. Nothing may
// crash, hang or read out of bounds; the library's own errors (limit errors, scanner errors, and the
// charstring classes' failed assertions) are fine. The program itself only ever ends its run with an
// error: a failed assertion while it is loaded is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "Libraries/Font/Type1Charstring.h"
#include "Libraries/Font/Type1ToType2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPsLimits limits;
  limits.MaxOperations = 200000;  // keeps each run short; the bound itself is what is under test
  TMemoryStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    TType1FontProgram program;
    try {
      if (!program.TryLoadFromStream(stream, limits)) return 0;
    } catch (const EAssertionFailed&) {
      std::abort();
    }
    TType1ToType2 glyphs(program);
    std::vector<const TMemoryStream*> charstrings;
    std::vector<std::string> names;
    for (int32_t i = 0; i < glyphs.GlyphCount() && i < 500; ++i) {
      charstrings.push_back(&glyphs.DecodedGlyph(i));
      names.push_back(program.CharstringsDict.GetCharName(i));
    }
    for (int32_t i = 0; i < int32_t(charstrings.size()); ++i) {
      try {
        TType1Charstring check;
        check.LoadFromStream(glyphs.DecodedGlyph(i), charstrings, names, program.PrivateDict.Subrs);
        TMemoryStream type2;
        glyphs.ConvertGlyph(i, type2);
      } catch (const Exception&) {
      }
    }
    if (glyphs.GlyphCount() <= 500) {
      TCffFont cff;
      ConvertType1ToCff(program, cff);
      cff.SaveToBytes();
    }
  } catch (const Exception&) {
  }
  return 0;
}
