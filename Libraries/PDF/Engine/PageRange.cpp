#include "Libraries/PDF/Engine/PageRange.h"

#include <algorithm>
#include <optional>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"

namespace {

// Only this many tokens of one text are looked at, so a hostile text costs bounded time per page.
constexpr int kMaxTokens = 101;

bool IsBlankText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) <= 0x20; });
}

bool TokenMatches(std::string_view token, int64_t page, int32_t pageCount) {
  if ((SameTextAscii(token, "even") && page % 2 == 0) || (SameTextAscii(token, "odd") && page % 2 == 1))
    return true;
  if (const std::optional<int64_t> number = ParseInt(token); number && *number == page) return true;
  const size_t hyphen = token.find('-');
  if (hyphen == std::string_view::npos) return false;
  const int64_t first = ParseInt(token.substr(0, hyphen)).value_or(0);
  const int64_t last = ParseInt(token.substr(hyphen + 1)).value_or(pageCount);
  return first <= page && page <= last;
}

}  // namespace

bool IsPageInRange(std::string_view rangeText, int64_t pageNumber, int32_t pageCount) {
  if (pageNumber < 1 || pageNumber > pageCount) return false;
  if (IsBlankText(rangeText)) return true;
  std::string rest;
  rest.reserve(rangeText.size());
  for (const char c : rangeText)
    if (c != ' ') rest += c;
  std::string_view s = rest;
  for (int round = 0; round < kMaxTokens && !s.empty(); ++round) {
    size_t separator = s.find(',');
    if (separator == std::string_view::npos) separator = s.find(';');
    const std::string_view token = s.substr(0, separator);
    if (TokenMatches(token, pageNumber, pageCount)) return true;
    s = separator == std::string_view::npos ? std::string_view() : s.substr(separator + 1);
  }
  return false;
}

TPageSelection ParsePageRange(std::string_view rangeText, int32_t pageCount) {
  if (IsBlankText(rangeText)) return TPageSelection::AllPages();
  TPageSelection selection;
  selection.All = false;
  for (int32_t i = 0; i < pageCount; ++i)
    if (IsPageInRange(rangeText, int64_t(i) + 1, pageCount)) selection.Indexes.push_back(i);
  return selection;
}

bool IsPageSelected(int32_t index, const TPageSelection& selection) {
  // The list is ascending, so a binary search gives the same answer as a scan in far less time on
  // documents of thousands of pages.
  return selection.All || std::binary_search(selection.Indexes.begin(), selection.Indexes.end(), index);
}
