/*
 * Keeps entries in a vector in the order they were added and finds them by linear search, so the
 * first match wins. The name and value methods split an entry's text at its first "=" on each
 * call.
 */
#include "Platform/StringList.h"

#include "Common/TextEncoding.h"

int TMyStringList::Add(std::string text, intptr_t object) {
  items_.push_back({std::move(text), object});
  return Count() - 1;
}

int TMyStringList::AddPair(std::string_view name, std::string_view value, intptr_t object) {
  std::string text(name);
  text += '=';
  text += value;
  return Add(std::move(text), object);
}

std::string TMyStringList::Names(int index) const {
  const std::string& text = Strings(index);
  // Without "=" find gives npos, and substr then returns the whole text.
  return text.substr(0, text.find('='));
}

std::string TMyStringList::ValueFromIndex(int index) const {
  const std::string& text = Strings(index);
  const size_t eq = text.find('=');
  return eq == std::string::npos ? std::string() : text.substr(eq + 1);
}

std::string TMyStringList::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  // A missing name and an empty value look the same here; IndexOfName tells them apart.
  return index < 0 ? std::string() : ValueFromIndex(index);
}

int TMyStringList::IndexOf(std::string_view text) const {
  for (int i = 0; i < Count(); ++i)
    if (SameTextAscii(items_[size_t(i)].text, text)) return i;
  return -1;
}

int TMyStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& text = items_[size_t(i)].text;
    const size_t eq = text.find('=');
    // Entries without "=" are passed over, although Names returns their whole text.
    if (eq != std::string::npos && SameTextAscii(std::string_view(text).substr(0, eq), name)) return i;
  }
  return -1;
}

int TMyStringList::IndexOfObject(intptr_t object) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[size_t(i)].object == object) return i;
  return -1;
}
