/*
 * Decodes the name character by character and starts over at each separator, so "a/b\c.txt" gives
 * "c.txt".
 */
#include "Common/FileNames.h"

#include "Common/TextEncoding.h"

std::string PlainFileName(std::string_view name) {
  std::string plain;
  for (size_t pos = 0; pos < name.size();) {
    const char32_t ch = NextUtf8Char(name, pos);
    if (ch == '/' || ch == '\\')
      plain.clear();
    else if (ch >= 0x20 && (ch < 0x7F || ch > 0x9F))
      AppendUtf8(plain, ch);
  }
  // Tested last, since dropped control characters can leave only dots.
  if (plain == "." || plain == "..") plain.clear();
  return plain;
}
