// The glyph list of a Type 1 program: names, charstrings and codes, its orders and name lookup.
#include <gtest/gtest.h>

#include "Common/Stream.h"
#include "Libraries/PDF/Fonts/Type1FontCharData.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

namespace {

TEST(Type1FontCharDataList, FillSortsByNameAndCollectsTheCodes) {
  TType1FontProgram program;
  // Names out of order, one with a leading slash, charstrings of different lengths.
  program.CharstringsDict.Add("b", {1, 2, 3});
  // The slash is not part of the stored name: this entry is expected back as "a" and collects the
  // codes of "a".
  program.CharstringsDict.Add("/a", {1, 2, 3, 4, 5});
  program.CharstringsDict.Add(".notdef", {1});
  program.CharstringsDict.Add("B", {9, 9});
  TStringArray encoding(256);
  // Code 0 points at .notdef, yet the list is expected to hold no code for it.
  encoding.SetItem(0, ".notdef");
  encoding.SetItem(65, "B");
  encoding.SetItem(97, "a");
  encoding.SetItem(98, "b");
  encoding.SetItem(200, "a");
  // A code whose name has no charstring adds no entry, so the lookup of "missing" further down
  // gives -1.
  encoding.SetItem(201, "missing");

  TType1FontCharDataList list;
  list.Fill(program, encoding);
  EXPECT_EQ(list.SortOrder(), soName);
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.Count(); ++i)
    names.push_back(list.Items(i).Charname());
  // Byte values decide: '.' is 0x2E, 'B' is 0x42 and 'a' is 0x61.
  EXPECT_EQ(names, (std::vector<std::string>{".notdef", "B", "a", "b"})) << "ordinal, case-sensitive";
  struct Case {
    const char* Name;
    std::vector<int32_t> Codes;
  };
  for (const Case& c : {Case{".notdef", {}}, Case{"B", {65}}, Case{"a", {97, 200}}, Case{"b", {98}}}) {
    const int32_t index = list.IndexOfName(c.Name);
    ASSERT_GE(index, 0) << c.Name;
    EXPECT_EQ(list.Items(index).CharcodeList(), c.Codes) << c.Name;
  }
  EXPECT_EQ(list.IndexOfName("missing"), -1);
  EXPECT_EQ(list.IndexOfName(""), -1);

  // By charstring length; IndexOfName sorts by name again before it searches.
  list.SortByCharstringLength();
  EXPECT_EQ(list.SortOrder(), soCharstringLen);
  std::vector<size_t> sizes;
  for (int32_t i = 0; i < list.Count(); ++i)
    sizes.push_back(list.Items(i).CharStringSize());
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 2, 3, 5}));
  EXPECT_EQ(list.Items(3).CharString()->Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // By length "b" stood at index 2, after .notdef and "B"; by name it is at 3. An index taken
  // before a name lookup may therefore point to another glyph after it.
  EXPECT_EQ(list.IndexOfName("b"), 3);
  EXPECT_EQ(list.SortOrder(), soName);

  EXPECT_THROW(list.Items(4), EArgumentOutOfRangeException);
  EXPECT_THROW(list.Items(-1), EArgumentOutOfRangeException);
  // Clearing drops the sort order too, back to soNone.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.SortOrder(), soNone);
}

}  // namespace
