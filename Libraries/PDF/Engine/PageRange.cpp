#include "Libraries/PDF/Engine/PageRange.h"

#include <algorithm>
#include <optional>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"

namespace {

bool IsBlankText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) <= 0x20; });
}

// What one token selects: the even pages, the odd pages, and the pages First..Last (none when First is
// above Last). A number selects itself; a token with a hyphen the pages between its two sides.
struct TTokenPages {
  bool Even = false, Odd = false;
  int64_t First = 1, Last = 0;
};

TTokenPages TokenPages(std::string_view token, int32_t pageCount) {
  TTokenPages pages;
  pages.Even = SameTextAscii(token, "even");
  pages.Odd = SameTextAscii(token, "odd");
  const size_t hyphen = token.find('-');
  if (hyphen == std::string_view::npos) {
    if (const std::optional<int64_t> number = ParseInt(token)) pages.First = pages.Last = *number;
    return pages;
  }
  // A number with a hyphen is negative and names no page; what counts is the range.
  pages.First = ParseInt(token.substr(0, hyphen)).value_or(0);
  pages.Last = ParseInt(token.substr(hyphen + 1)).value_or(pageCount);
  return pages;
}

// Whether the token selects a page of a document of pageCount pages.
bool SelectsAny(const TTokenPages& pages, int32_t pageCount) {
  return (pages.Even && pageCount >= 2) || (pages.Odd && pageCount >= 1) ||
         std::max<int64_t>(pages.First, 1) <= std::min<int64_t>(pages.Last, pageCount);
}

bool Selects(const TTokenPages& pages, int64_t page) {
  return (pages.Even && page % 2 == 0) || (pages.Odd && page % 2 == 1) ||
         (pages.First <= page && page <= pages.Last);
}

// Hands each token of the text (spaces removed) to take, in order, until take returns true; whether
// one did. Every token is looked at, however many the text holds: each costs the work of its own
// characters.
template <class TTake>
bool AnyToken(std::string_view rangeText, TTake take) {
  std::string rest;
  rest.reserve(rangeText.size());
  for (const char c : rangeText)
    if (c != ' ') rest += c;
  std::string_view s = rest;
  while (!s.empty()) {
    // A comma ends a token before a semicolon does.
    size_t separator = s.find(',');
    if (separator == std::string_view::npos) separator = s.find(';');
    if (take(s.substr(0, separator))) return true;
    s = separator == std::string_view::npos ? std::string_view() : s.substr(separator + 1);
  }
  return false;
}

}  // namespace

bool IsPageInRange(std::string_view rangeText, int64_t pageNumber, int32_t pageCount) {
  if (pageNumber < 1 || pageNumber > pageCount) return false;
  if (IsBlankText(rangeText)) return true;
  return AnyToken(rangeText,
                  [&](std::string_view token) { return Selects(TokenPages(token, pageCount), pageNumber); });
}

TPageSelection ParsePageRange(std::string_view rangeText, int32_t pageCount) {
  if (IsBlankText(rangeText)) return TPageSelection::AllPages();
  TPageSelection selection;
  selection.All = false;
  if (pageCount <= 0) return selection;
  // The text is read once: each token marks where its run of pages begins and ends, so the work is
  // the length of the text plus the number of pages, whatever the number of tokens.
  bool even = false, odd = false;
  std::vector<int64_t> starts(size_t(pageCount) + 2, 0);
  AnyToken(rangeText, [&](std::string_view token) {
    const TTokenPages pages = TokenPages(token, pageCount);
    even = even || pages.Even;
    odd = odd || pages.Odd;
    const int64_t first = std::max<int64_t>(pages.First, 1);
    const int64_t last = std::min<int64_t>(pages.Last, pageCount);
    if (first <= last) {
      ++starts[size_t(first)];
      --starts[size_t(last) + 1];
    }
    return even && odd;  // every page is selected already
  });
  int64_t open = 0;
  for (int32_t page = 1; page <= pageCount; ++page) {
    open += starts[size_t(page)];
    if (open > 0 || (even && page % 2 == 0) || (odd && page % 2 == 1)) selection.Indexes.push_back(page - 1);
  }
  return selection;
}

bool IsPageSelected(int32_t index, const TPageSelection& selection) {
  // The list is ascending, so a binary search gives the same answer as a scan in far less time on
  // documents of thousands of pages.
  return selection.All || std::binary_search(selection.Indexes.begin(), selection.Indexes.end(), index);
}

std::vector<std::string> RangePartsSelectingNothing(std::string_view rangeText, int32_t pageCount) {
  std::vector<std::string> parts;
  if (pageCount <= 0 || IsBlankText(rangeText)) return parts;
  AnyToken(rangeText, [&](std::string_view token) {
    if (!token.empty() && !SelectsAny(TokenPages(token, pageCount), pageCount)) parts.emplace_back(token);
    return false;
  });
  return parts;
}
