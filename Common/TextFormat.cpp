/*
 * Fills message patterns, trims text and makes control characters visible, each time returning a
 * new string. HoldsControls and VisibleControls both rely on ControlLength, so they agree on what
 * a control is.
 */
#include "Common/TextFormat.h"

namespace {

// The length of the control character at the text's position (1 for C0 and DEL, 2 for a UTF-8 C1
// control), 0 for any other character.
size_t ControlLength(std::string_view text, size_t at) {
  const auto byte = uint8_t(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  if (byte == 0xC2 && at + 1 < text.size() && uint8_t(text[at + 1]) >= 0x80 && uint8_t(text[at + 1]) <= 0x9F)
    return 2;
  return 0;
}

}  // namespace

// "%d" and "%s" are treated alike, and surplus values are ignored. Inserted values are not scanned
// again, so a '%' in one stays as it is.
std::string FormatMessageText(std::string_view pattern, std::span<const std::string_view> values) {
  std::string text;
  text.reserve(pattern.size() + 64);
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      const char kind = pattern[i + 1];
      if (kind == '%') {
        text += '%';
        ++i;
        continue;
      }
      if ((kind == 'd' || kind == 's') && next < values.size()) {
        text += values[next++];
        ++i;
        continue;
      }
    }
    text += c;
  }
  return text;
}

std::string TrimSpaceAndControls(std::string_view text) {
  size_t first = 0, last = text.size();
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 letters
  // would be trimmed.
  while (first < last && uint8_t(text[first]) <= 0x20)
    ++first;
  while (last > first && uint8_t(text[last - 1]) <= 0x20)
    --last;
  return std::string(text.substr(first, last - first));
}

std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone ends here, so the search from the end below is sure to find something.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

bool HoldsControls(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at)
    if (ControlLength(text, at) > 0) return true;
  return false;
}

std::string VisibleControls(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const size_t length = ControlLength(text, at);
    if (length == 0) {
      shown += text[at];
      continue;
    }
    const auto byte = uint8_t(text[at + length - 1]);
    switch (length == 1 ? byte : 0) {
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      default:
        shown += length == 1 ? "\\x" : "\\u00";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0xF];
    }
    // The loop adds one itself; without this step the second byte of a C1 control would be copied
    // raw.
    at += length - 1;
  }
  return shown;
}
