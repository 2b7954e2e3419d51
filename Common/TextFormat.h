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

// The text with its control characters written as escapes ("\n", "\t", "\x1b", and "\u009b" for the
// controls of UTF-8's second block), everything else as it is: a name shown in a message stays on the
// message's line and cannot move a terminal's cursor, whatever it holds.
std::string VisibleControls(std::string_view text);
// Whether the text holds a character that VisibleControls writes as an escape.
bool HoldsControls(std::string_view text);
