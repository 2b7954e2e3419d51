// What is kept of a content stream the end of its file cut off: its whole operations byte for byte, and
// the closing operators of what they left open, innermost first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libraries/PDF/Content/ContentPrefix.h"

namespace {

std::string WholePrefixOf(const std::string& content) {
  const std::vector<uint8_t> bytes(content.begin(), content.end());
  const std::vector<uint8_t> prefix = WholeContentPrefix(bytes);
  return std::string(prefix.begin(), prefix.end());
}

}  // namespace

TEST(ContentPrefix, KeepsTheWholeOperationsAndClosesWhatTheyLeftOpen) {
  struct TCase {
    const char* Name;
    std::string Content;
    std::string Kept;
  };
  const std::vector<TCase> cases = {
      {"cut inside a string", "BT\n/F1 24 Tf\n72 720 Td\n(Potato 4", "BT\n/F1 24 Tf\n72 720 Td\nET\n"},
      {"cut inside an escape", "BT (a) Tj (b\\", "BT (a) Tj\nET\n"},
      {"a string whose parentheses nest", "BT (a (b) c) Tj (d", "BT (a (b) c) Tj\nET\n"},
      {"cut inside a hexadecimal string", "q <414", "q\nQ\n"},
      // The last word may be the start of a longer one: "B" of "BT".
      {"an operator without a delimiter after it", "0 0 m 5 5 l S B", "0 0 m 5 5 l S"},
      {"an operand cut", "1 0 0 1 20 3", ""},
      {"nested states, innermost closed first", "q 1 w q BT /P <</MCID 0>> BDC (x) Tj (y",
       "q 1 w q BT /P <</MCID 0>> BDC (x) Tj\nEMC\nET\nQ\nQ\n"},
      {"what was closed stays closed", "q BT (a) Tj ET Q BX 0 g EX 2 w\n", "q BT (a) Tj ET Q BX 0 g EX 2 w"},
      {"a closer that matches nothing inside is left as it is", "q BT Q (a) Tj ", "q BT Q (a) Tj\nET\nQ\n"},
      {"an operand array cut", "BT [(a) 120 (b", "BT\nET\n"},
      {"a dictionary operand cut", "/Span <</ActualText (x", ""},
      {"a comment at the cut", "0 g % a note", "0 g"},
      {"inline image data cut", "q BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 E", "q\nQ\n"},
      {"inline image cut before its data", "0 g BI /W 2 /H 1 /BPC 8 /CS /G I", "0 g"},
      {"a whole inline image whose data hold \"EI\" inside a word",
       "BI /W 4 /H 1 /BPC 8 /CS /G ID xEIy EI Q\n1 g 0 0 m", "BI /W 4 /H 1 /BPC 8 /CS /G ID xEIy EI Q\n1 g"},
      {"nothing whole", "(never closed", ""},
      {"nothing", "", ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    EXPECT_EQ(WholePrefixOf(test.Content), test.Kept);
  }
}

// The walk is linear whatever the nesting: a hundred thousand saved states are closed one by one.
TEST(ContentPrefix, DeepNestingIsClosedWhole) {
  std::string content;
  for (int i = 0; i < 100000; ++i)
    content += "q ";
  content += "(cut";
  const std::string kept = WholePrefixOf(content);
  std::string expected = content.substr(0, content.size() - 5);
  for (int i = 0; i < 100000; ++i)
    expected += "\nQ";
  EXPECT_EQ(kept, expected + "\n");
}
