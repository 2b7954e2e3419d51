// Page-range texts: which pages of a document (or images of a multi-image file) an input item takes.
//
// Syntax: tokens separated by "," (or, in a token without a comma, by ";"); a token is a page number,
// "even", "odd" (any case) or a range "a-b" where a missing or unreadable start means 1 and a missing or
// unreadable end means the last page. Space characters are removed first; a text that is blank selects
// every page. A text whose tokens select nothing selects no page, which is different from all pages.
// Every token of a text counts, however many there are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 0-based page indexes of a source document. Handed to TSandrel::AppendDocument, an empty array
// selects every page.
using TPageIndexArray = std::vector<int32_t>;

// A parsed selection: every page, or the ascending indexes listed (possibly none).
struct TPageSelection {
  bool All = true;
  TPageIndexArray Indexes;

  static TPageSelection AllPages() { return {}; }
  bool IsEmpty() const { return !All && Indexes.empty(); }
};

// Whether the 1-based page of a document with pageCount pages is selected by the text.
bool IsPageInRange(std::string_view rangeText, int64_t pageNumber, int32_t pageCount);
// The selection the text makes in a document of pageCount pages.
TPageSelection ParsePageRange(std::string_view rangeText, int32_t pageCount);
// True for every index when the selection is all pages, else whether it lists the index.
bool IsPageSelected(int32_t index, const TPageSelection& selection);
// The parts of the text (its tokens as written, spaces removed, in order) that select no page of a
// document of pageCount pages: a page past the last, a reversed range, a word the syntax does not know.
// None for a blank text, an empty part (two separators in a row) or a document without pages.
std::vector<std::string> RangePartsSelectingNothing(std::string_view rangeText, int32_t pageCount);
