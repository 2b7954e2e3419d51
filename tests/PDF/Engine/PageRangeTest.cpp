#include "Libraries/PDF/Engine/PageRange.h"

#include "Libraries/PDF/Engine/Sandrel.h"

#include <gtest/gtest.h>

namespace {

// The 1-based pages a text selects in a document of pageCount pages; nullopt-like marker for "all".
std::vector<int32_t> Pages(const TPageSelection& selection, int32_t pageCount) {
  std::vector<int32_t> pages;
  for (int32_t i = 0; i < pageCount; ++i)
    if (IsPageSelected(i, selection)) pages.push_back(i + 1);
  return pages;
}

}  // namespace

TEST(PageRangeTest, SelectsThePagesOfEveryRangeForm) {
  struct TCase {
    const char* text;
    int32_t pageCount;
    bool all;  // the selection is "every page" rather than a list
    std::vector<int32_t> pages;
    std::vector<std::string> selectingNothing;  // the parts that select no page, as written
  };
  const std::vector<TCase> cases = {
      {"", 7, true, {1, 2, 3, 4, 5, 6, 7}, {}},
      {" \t ", 3, true, {1, 2, 3}, {}},
      {"even", 5, false, {2, 4}, {}},
      {"ODD", 5, false, {1, 3, 5}, {}},
      {"even", 1, false, {}, {"even"}},
      {"1-3;7", 10, false, {1, 2, 3, 7}, {}},
      {"8-", 10, false, {8, 9, 10}, {}},
      {"12", 10, false, {}, {"12"}},
      {"2 , 4", 10, false, {2, 4}, {}},
      {"50-60", 10, false, {}, {"50-60"}},
      {"9-7,12,2", 9, false, {2}, {"9-7", "12"}},
      {"1-3", 0, false, {}, {}},
      // A comma cuts before a semicolon does: "1;3" is one token that matches nothing.
      {"1;3,5", 10, false, {5}, {"1;3"}},
      {"1,3;5", 10, false, {1, 3, 5}, {}},
      {"-3", 10, false, {1, 2, 3}, {}},
      {"5-", 6, false, {5, 6}, {}},
      {"2-4-6", 6, false, {2, 3, 4, 5, 6}, {}},
      {"5-3", 10, false, {}, {"5-3"}},
      {"0", 3, false, {}, {"0"}},
      {"-0", 3, false, {}, {"-0"}},
      {"x-2", 4, false, {1, 2}, {}},
      {"abc", 4, false, {}, {"abc"}},
      // Only spaces are removed: a tab stays inside the token, which then reads as no number.
      {"2\t", 4, false, {}, {"2\t"}},
      // An empty part between two commas is no part that could have selected a page.
      {"1,,3", 4, false, {1, 3}, {}},
      {"99999999999999999999-", 3, false, {1, 2, 3}, {}},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string("\"") + test.text + "\" of " + std::to_string(test.pageCount));
    const TPageSelection selection = ParsePageRange(test.text, test.pageCount);
    EXPECT_EQ(selection.All, test.all);
    EXPECT_EQ(Pages(selection, test.pageCount), test.pages);
    EXPECT_EQ(RangePartsSelectingNothing(test.text, test.pageCount), test.selectingNothing);
    // The single-page test agrees with the selection on every page.
    for (int32_t page = 1; page <= test.pageCount; ++page)
      EXPECT_EQ(IsPageInRange(test.text, page, test.pageCount), IsPageSelected(page - 1, selection)) << page;
  }
}

TEST(PageRangeTest, PagesOutsideTheDocumentAreNeverInRange) {
  EXPECT_FALSE(IsPageInRange("", 0, 5));
  EXPECT_FALSE(IsPageInRange("", 6, 5));
  EXPECT_FALSE(IsPageInRange("-", -1, 5));
  EXPECT_TRUE(IsPageInRange("-", 5, 5));
}

// A range listing every page one by one (a hundred and twenty of them) takes every page; a text of
// many tokens on a document of many pages is read once, not once per page.
TEST(PageRangeTest, EveryTokenOfALongTextCounts) {
  std::string text;
  for (int page = 1; page <= 120; ++page)
    text += (page > 1 ? "," : "") + std::to_string(page);
  const TPageSelection all = ParsePageRange(text, 120);
  EXPECT_FALSE(all.All);
  EXPECT_EQ(all.Indexes.size(), 120u);
  EXPECT_EQ(all.Indexes.back(), 119);
  EXPECT_TRUE(IsPageInRange(text, 120, 120));
  std::string junk;
  for (int i = 0; i < 101; ++i)
    junk += "x,";
  EXPECT_TRUE(IsPageInRange(junk + "3", 3, 5));

  constexpr int32_t kPages = 300000;
  std::string many;
  for (int32_t page = kPages; page >= 1; page -= 3)
    many += std::to_string(page) + ";";
  many += "even";
  const TPageSelection selection = ParsePageRange(many, kPages);
  ASSERT_EQ(selection.Indexes.size(), size_t(kPages / 2 + kPages / 6));
  EXPECT_EQ(selection.Indexes.front(), 1);              // page 2 (even)
  EXPECT_TRUE(IsPageSelected(kPages - 1, selection));   // listed
  EXPECT_FALSE(IsPageSelected(kPages - 2, selection));  // odd and not listed
}

TEST(PageRangeTest, AnEmptySelectionIsNotAllPages) {
  const TPageSelection none = ParsePageRange("50-60", 10);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_FALSE(IsPageSelected(0, none));
  EXPECT_TRUE(IsPageSelected(123456, TPageSelection::AllPages()));
}

// Both engines say the same of a range: the parts that select no page, with the document and its number
// of pages (a warning), or the range itself where no part selects one (the error of the input).
TEST(PageRangeTest, WhatSelectsNoPageIsNamedWithItsDocumentAndItsPages) {
  const TPageRangeFinding some = PageRangeFinding("a.pdf", "9-7,12,2", 9);
  EXPECT_EQ(some.Warning,
            "Seitenbereich von \"a.pdf\", ohne Seite: \"9-7\", \"12\" (Seiten im Dokument: 9).");
  EXPECT_EQ(some.Error, "");
  const TPageRangeFinding none = PageRangeFinding("a.pdf", "50-60", 9);
  EXPECT_EQ(none.Error,
            "Der Seitenbereich \"50-60\" wählt keine Seite von \"a.pdf\" aus (Seiten im Dokument: 9).");
  EXPECT_EQ(none.Warning, "");
  for (const auto& [range, pages] :
       std::vector<std::pair<std::string, int32_t>>{{"", 9}, {"1-9", 9}, {"5", 0}}) {
    const TPageRangeFinding quiet = PageRangeFinding("a.pdf", range, pages);
    EXPECT_EQ(quiet.Warning + quiet.Error, "") << range << " of " << pages;
  }
  // A range pasted with many parts that select nothing names the first twenty.
  std::string many = "1";
  for (int page = 101; page <= 130; ++page)
    many += "," + std::to_string(page);
  const std::string warning = PageRangeFinding("a.pdf", many, 9).Warning;
  EXPECT_NE(warning.find("\"120\", …"), std::string::npos) << warning;
  EXPECT_EQ(warning.find("\"121\""), std::string::npos) << warning;
}
