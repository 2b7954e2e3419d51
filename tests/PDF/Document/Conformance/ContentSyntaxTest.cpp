#include "Libraries/PDF/Document/Conformance/ContentSyntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint16_t FaultsOf(const std::string& content) {
  return ContentSyntaxFaults({reinterpret_cast<const uint8_t*>(content.data()), content.size()});
}

std::string Times(const std::string& text, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i)
    out += text;
  return out;
}

// Values are measured as a reader takes them (escapes, line ends and #xx of names counted as the bytes
// they stand for), numbers by their value whatever their spelling, and only what no operator of PDF
// 1.4 names counts as unknown; inline images are skipped where the parser ends them.
TEST(ContentSyntax, ValuesAreJudgedAsAReaderTakesThem) {
  struct TCase {
    const char* Name;
    std::string Content;
    uint16_t Faults;
  };
  const std::vector<TCase> cases = {
      {"operators, keywords and brackets",
       "q 1 0 0 1 0 0 cm BT /F1 9 Tf [(a) -2 (b)] TJ ET Q true false null", 0},
      {"escaped brackets and octal bytes", "BT (a\\)b\\(c\\101\\7) Tj ET", 0},
      {"string at the limit in octal escapes", "BT (" + Times("\\101", 65535) + ") Tj ET", 0},
      {"string beyond it", "BT (" + Times("\\101", 65536) + ") Tj ET", csfLongString},
      {"line continued in a string", "BT (" + Times("a", 65535) + "\\\n) Tj ET", 0},
      {"CR LF in a string is one byte", "BT (" + Times("\r\n", 65535) + ") Tj ET", 0},
      {"even hex digits apart", "BT <4 1 4 2> Tj ET", 0},
      {"odd hex digits", "BT <41 4> Tj ET", csfHexOddDigits},
      {"a letter past F", "BT <4G> Tj ET", csfHexBadDigit | csfHexOddDigits},
      {"a dictionary is no hex string", "/P << /MCID 0 >> BDC EMC", 0},
      {"name of escapes at the limit", "/" + Times("#41", 127) + " BMC EMC", 0},
      {"name beyond it", "/" + Times("#41", 128) + " BMC EMC", csfLongName},
      {"integers at their limits, leading zeros", "-2147483648 Tz 0002147483647 Tz +5 Tz", 0},
      {"integer below", "-2147483649 Tz", csfIntegerBelow},
      {"integer above", "2147483648 Tz", csfIntegerAbove},
      {"long integer of zeros", Times("0", 40) + "1 Tz", 0},
      {"reals at the limit", "32767.0 Tz -32767 Tz .5 Tz -.5 Tz", 0},
      {"real beyond", "32767.001 Tz", csfRealRange},
      {"no number", "1.2.3 Tz", csfUnknownOperator},
      {"unknown word", "0 0 m 9 9 l vivid S", csfUnknownOperator},
      {"braces", "{ 0 0 m }", csfUnknownOperator},
      {"PostScript", "(0 0 moveto) PS", csfPostScript},
      {"inline image data are no operators", "BI /W 2 /H 1 /BPC 8 /CS /G ID \xFF{}\x01 EI 0 0 m 9 9 l S", 0},
      {"inline image in hex", "BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx ID FFzz> EI Q", 0},
      {"dictionary of 4095 entries", "/P <<" + Times(" /K 1", 4095) + " >> BDC EMC", 0},
      {"dictionary of 4096 entries", "/P <<" + Times(" /K 1", 4096) + " >> BDC EMC", csfLargeDictionary},
      {"array in a dictionary counts as one value", "/P << /A [" + Times("1 ", 9000) + "] >> BDC EMC",
       csfLongArray},
  };
  for (const TCase& test : cases)
    EXPECT_EQ(FaultsOf(test.Content), test.Faults) << test.Name;
}

// Nesting far beyond what the parser reads is counted, not held: the scan ends and tells what it met.
TEST(ContentSyntax, NestingBeyondTheParsersLimitIsOnlyCounted) {
  EXPECT_EQ(FaultsOf(Times("[", 1 << 20) + Times("]", 1 << 20) + " vivid"), csfUnknownOperator);
  EXPECT_EQ(FaultsOf(Times("<<", 1 << 20) + "<4>" + Times(">>", 1 << 20)), csfHexOddDigits);
}

}  // namespace
