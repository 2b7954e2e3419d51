// Type 2 charstrings: what loads, the advance width and space test, subroutine calls and their
// limits, and the re-encoding without dotsection.
#include <gtest/gtest.h>

#include "Libraries/Font/Type2Charstring.h"

namespace {

constexpr int32_t kDefault = 500;
constexpr int32_t kNominal = 20;

struct TCase {
  const char* what;
  std::vector<uint8_t> bytes;
  bool loads;
  int32_t width;
  bool space;
};

// A subroutine array of count entries, entry i holding bytes.
TStreamArray Subrs(int32_t count, const std::vector<uint8_t>& bytes) {
  TStreamArray subrs;
  subrs.SetCount(count);
  for (int32_t i = 0; i < count; ++i)
    subrs.GetItem(i).WriteBuffer(bytes);
  return subrs;
}

}  // namespace

TEST(Type2CharstringTest, LoadWidthAndSpace) {
  const TCase cases[] = {
      {"empty", {}, false, kDefault, false},
      {"endchar alone", {14}, true, kDefault, true},
      {"width endchar", {239, 14}, true, 100 + kNominal, true},
      {"width and hstem", {239, 239, 189, 1, 14}, true, 100 + kNominal, true},
      {"vstem then endchar", {239, 189, 3, 14}, false, kDefault, false},
      {"odd hstem after the first stem", {239, 189, 1, 139, 139, 139, 1, 14}, false, kDefault, false},
      {"hintmask of three stems: one byte",
       {139, 189, 139, 189, 139, 189, 1, 19, 0xE0, 139, 139, 21, 14},
       true,
       kDefault,
       false},
      {"hintmask of nine stems: two bytes",
       {139, 150, 139, 150, 139, 150, 139, 150,  139,  150, 1,   139, 150, 139,
        150, 139, 150, 139, 150, 3,   19,  0xFF, 0x80, 139, 139, 21,  14},
       true,
       kDefault,
       false},
      {"hintmask before any stem", {19, 0, 139, 139, 21, 14}, false, kDefault, false},
      {"cntrmask that opens the hints",
       {139, 189, 139, 189, 20, 0xC0, 139, 139, 21, 14},
       true,
       kDefault,
       false},
      {"rlineto before a move", {139, 139, 5, 14}, false, kDefault, false},
      {"rmoveto after endchar", {14, 139, 139, 21}, false, kDefault, false},
      {"add", {139, 139, 12, 10, 139, 139, 21, 14}, false, kDefault, false},
      {"number as the last byte", {14, 139}, false, kDefault, false},
      {"escape as the last byte", {139, 139, 21, 12}, false, kDefault, false},
      {"fixed width", {255, 0x00, 0x64, 0x80, 0x00, 14}, true, 101 + kNominal, true},
      {"moves and curves",
       {139, 139, 21,  139, 150, 139, 150, 139, 150, 8,   150, 150, 150, 150, 31, 150, 6,
        150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 12,  35, 14},
       true,
       kDefault,
       false},
      {"seac-like endchar with four operands", {139, 139, 139, 139, 14}, true, kDefault, false},
  };
  const TStreamArray none;
  for (const TCase& c : cases) {
    TType2Charstring charstring;
    EXPECT_EQ(charstring.LoadFromStream(c.bytes, kDefault, kNominal, &none, &none), c.loads) << c.what;
    EXPECT_EQ(charstring.Width(), c.width) << c.what;
    EXPECT_EQ(c.loads && charstring.IsSpaceCharacter(), c.space) << c.what;
  }
  TType2Charstring charstring;
  EXPECT_FALSE(charstring.LoadFromStream(std::vector<uint8_t>{14}, 0, 0, nullptr, &none));
  EXPECT_FALSE(charstring.LoadFromStream(std::vector<uint8_t>(65536, 139), 0, 0, &none, &none));
}

TEST(Type2CharstringTest, OperandStackHoldsFortyEight) {
  const TStreamArray none;
  // 48 numbers and rlineto (after a move) load; 49 numbers do not.
  for (const auto& [count, loads] : {std::pair{48, true}, {49, false}}) {
    std::vector<uint8_t> bytes = {139, 139, 21};
    bytes.insert(bytes.end(), size_t(count), 140);
    bytes.insert(bytes.end(), {5, 14});
    TType2Charstring charstring;
    EXPECT_EQ(charstring.LoadFromStream(bytes, 0, 0, &none, &none), loads) << count;
  }
}

TEST(Type2CharstringTest, SubroutineCallsAreBiasedBoundedAndNestAtMostTenDeep) {
  const TStreamArray none;
  // Subroutine 0 draws a line and leaves two operands for the caller's rlineto.
  const TStreamArray local = Subrs(1, {150, 150, 5, 140, 140, 11});
  TType2Charstring charstring;
  ASSERT_TRUE(
      charstring.LoadFromStream(std::vector<uint8_t>{139, 139, 21, 32, 10, 5, 14}, 0, 0, &local, &none));
  EXPECT_EQ(charstring.Operators().Count(), 4);  // rmoveto, callsubr, rlineto, endchar
  EXPECT_EQ(charstring.Operators().GetOperator(2).Args.size(), 2u);
  // Global subroutines with the global bias; indexes outside the array fail.
  EXPECT_TRUE(
      charstring.LoadFromStream(std::vector<uint8_t>{139, 139, 21, 32, 29, 5, 14}, 0, 0, &none, &local));
  for (const uint8_t index : {uint8_t(31), uint8_t(33)}) {
    TType2Charstring outside;
    EXPECT_FALSE(
        outside.LoadFromStream(std::vector<uint8_t>{139, 139, 21, index, 10, 14}, 0, 0, &local, &none));
  }
  // Each subroutine calls the next: ten levels load, eleven do not.
  for (const auto& [depth, loads] : {std::pair{10, true}, {11, false}}) {
    TStreamArray chain;
    chain.SetCount(depth);
    for (int32_t i = 0; i < depth; ++i) {
      if (i + 1 < depth)
        chain.GetItem(i).WriteBuffer(std::vector<uint8_t>{uint8_t(139 - 107 + i + 1), 10, 11});
      else
        chain.GetItem(i).WriteBuffer(std::vector<uint8_t>{139, 139, 21, 11});
    }
    TType2Charstring nested;
    EXPECT_EQ(nested.LoadFromStream(std::vector<uint8_t>{32, 10, 14}, 0, 0, &chain, &none), loads) << depth;
  }
  // Calls that multiply (each subroutine calling the next many times) end within the budget.
  TStreamArray fan;
  fan.SetCount(10);
  for (int32_t i = 0; i < 10; ++i) {
    std::vector<uint8_t> body;
    for (int k = 0; k < 200 && i + 1 < 10; ++k)
      body.insert(body.end(), {uint8_t(139 - 107 + i + 1), 10});
    body.push_back(11);
    fan.GetItem(i).WriteBuffer(body);
  }
  TType2Charstring fanned;
  EXPECT_FALSE(fanned.LoadFromStream(std::vector<uint8_t>{32, 10, 14}, 0, 0, &fan, &none));
}

TEST(Type2CharstringTest, RepairDropsDotsectionAndKeepsNumbers) {
  const TStreamArray none;
  const TStreamArray local = Subrs(1, {150, 150, 5, 11});
  // w 100 50 hstem 0 0 rmoveto dotsection endchar, with a fixed number kept as it was.
  TMemoryStream stream(
      std::vector<uint8_t>{239, 239, 189, 1, 255, 0xFF, 0xFF, 0x80, 0x00, 139, 21, 12, 0, 14});
  TType2Charstring charstring;
  ASSERT_TRUE(charstring.RepairCharstring(stream, kDefault, 0, &none, &none));
  EXPECT_EQ(stream.Bytes(),
            (std::vector<uint8_t>{239, 239, 189, 1, 255, 0xFF, 0xFF, 0x80, 0x00, 139, 21, 14}));
  EXPECT_EQ(charstring.Operators().GetOperator(1).Args[0]->Value, -0.5);
  // Nothing to repair: loaded, not rewritten.
  TMemoryStream clean(std::vector<uint8_t>{139, 139, 21, 14});
  EXPECT_TRUE(charstring.RepairCharstring(clean, 0, 0, &none, &none));
  EXPECT_EQ(clean.Bytes(), (std::vector<uint8_t>{139, 139, 21, 14}));
  // A dotsection with a subroutine call cannot be re-encoded: false, unchanged.
  const std::vector<uint8_t> calling = {139, 139, 21, 12, 0, 32, 10, 14};
  TMemoryStream withCall(calling);
  EXPECT_FALSE(charstring.RepairCharstring(withCall, 0, 0, &local, &none));
  EXPECT_EQ(withCall.Bytes(), calling);
}

// nominalWidthX comes from the font's DICT: a width operand added to an extreme one is clamped to 32
// bits, and repairing such a charstring writes the operand back as it was read.
TEST(Type2CharstringTest, WidthOfAnExtremeNominalWidthIsClamped) {
  const TStreamArray none;
  struct {
    std::vector<uint8_t> bytes;
    int32_t nominal;
    int32_t width;
  } cases[] = {
      {{239, 14}, 50, 150},                                    // 100 endchar
      {{239, 14}, INT32_MAX, INT32_MAX},                       // 100 + the largest nominal width
      {{39, 14}, INT32_MIN, INT32_MIN},                        // -100 + the smallest
      {{255, 0, 0, 0x80, 0, 14}, INT32_MAX, INT32_MAX},        // 0.5 as 16.16
      {{255, 0xFF, 0xFF, 0x80, 0, 14}, INT32_MIN, INT32_MIN},  // -0.5 as 16.16
  };
  for (const auto& c : cases) {
    TType2Charstring charstring;
    ASSERT_TRUE(charstring.LoadFromStream(c.bytes, kDefault, c.nominal, &none, &none));
    EXPECT_EQ(charstring.Width(), c.width) << c.nominal;
  }
  TMemoryStream dotted(std::vector<uint8_t>{239, 139, 139, 21, 12, 0, 14});
  TType2Charstring charstring;
  ASSERT_TRUE(charstring.RepairCharstring(dotted, kDefault, INT32_MAX, &none, &none));
  EXPECT_EQ(dotted.Bytes(), (std::vector<uint8_t>{239, 139, 139, 21, 14}));
}
