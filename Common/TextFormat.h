// Message texts with placeholders, and trimming of user-given text.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// Fills the "%s" and "%d" placeholders of a message pattern in order ("%%" is a percent sign);
// placeholders beyond the values given stay as they are.
std::string FormatMessageText(std::string_view pattern, std::span<const std::string_view> values);
inline std::string FormatMessageText(std::string_view pattern,
                                     std::initializer_list<std::string_view> values) {
  return FormatMessageText(pattern, std::span<const std::string_view>(values.begin(), values.size()));
}

// The text without leading and trailing blanks, tabs and line ends.
std::string TrimBlanks(std::string_view text);
// The text without the characters up to the space (controls included) at both ends.
std::string TrimSpaceAndControls(std::string_view text);
