#include "Common/TextFormat.h"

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
  while (first < last && uint8_t(text[first]) <= 0x20)
    ++first;
  while (last > first && uint8_t(text[last - 1]) <= 0x20)
    --last;
  return std::string(text.substr(first, last - first));
}

std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}
