#include "Common/SystemErrorText.h"

#include <locale.h>
#include <string.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

struct TErrorLanguage {
  std::mutex Mutex;
  locale_t Current = locale_t(0);
  // Every locale made stays for the process: a text being formatted on another thread may use it.
  std::map<std::string, locale_t, std::less<>> Made;
};

TErrorLanguage& ErrorLanguage() {
  static TErrorLanguage language;
  return language;
}

// The messages of the language's locale; 0 when none is installed.
locale_t MessagesLocaleOf(std::string_view code) {
  if (code.empty()) return locale_t(0);
  if (code == "en") return ::newlocale(LC_MESSAGES_MASK, "C", locale_t(0));
  std::string upper(code);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  const std::string name(code);
  for (const std::string& candidate : {name + "_" + upper + ".UTF-8", name + "_" + upper + ".utf8",
                                       name + "_" + upper, name + ".UTF-8", name})
    if (const locale_t made = ::newlocale(LC_MESSAGES_MASK, candidate.c_str(), locale_t(0))) return made;
  return locale_t(0);
}

}  // namespace

std::string SystemErrorText(int error) {
  TErrorLanguage& language = ErrorLanguage();
  std::lock_guard lock(language.Mutex);
  if (language.Current) return ::strerror_l(error, language.Current);
  return std::strerror(error);
}

void SetSystemErrorLanguage(std::string_view code) {
  TErrorLanguage& language = ErrorLanguage();
  std::lock_guard lock(language.Mutex);
  auto made = language.Made.find(code);
  if (made == language.Made.end())
    made = language.Made.emplace(std::string(code), MessagesLocaleOf(code)).first;
  language.Current = made->second;
}
