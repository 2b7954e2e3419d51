#include "Common/SystemErrorText.h"

#include <locale.h>
#include <string.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct TErrorLanguage {
  std::mutex Mutex;
  bool Set = false;
  locale_t Current = locale_t(0);  // 0: the C library's English texts
  // Every locale made stays for the process: a text being formatted on another thread may use it.
  std::map<std::string, locale_t, std::less<>> Made;
};

// Never destroyed: a text may be formatted while the program ends, and the locales stay reachable to
// the end (a map destroyed at exit would leave them to the leak checker).
TErrorLanguage& ErrorLanguage() {
  static TErrorLanguage& language = *new TErrorLanguage;
  return language;
}

// The locale the environment asks for messages, as the C library reads it.
std::string EnvironmentMessagesLocale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(variable); value && *value) return value;
  return {};
}

// A locale whose messages are the language's, with UTF-8 characters (the texts keep their letters
// whatever character set the messages' locale has); 0 when no locale of the language is installed.
locale_t MessagesLocaleOf(std::string_view code) {
  if (code.empty() || code == "en") return locale_t(0);
  std::string upper(code);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  const std::string name(code);
  std::vector<std::string> candidates;
  const std::string environment = EnvironmentMessagesLocale();
  if (environment.substr(0, environment.find_first_of("_.@")) == name) candidates.push_back(environment);
  for (const std::string& each : {name + "_" + upper + ".UTF-8", name + "_" + upper + ".utf8"})
    candidates.push_back(each);
  const locale_t characters = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (!characters) return locale_t(0);
  for (const std::string& candidate : candidates)
    if (const locale_t made = ::newlocale(LC_MESSAGES_MASK, candidate.c_str(), characters)) return made;
  ::freelocale(characters);
  return locale_t(0);
}

}  // namespace

std::string SystemErrorText(int error) {
  // Callers read errno beside the call (Fail(SystemErrorText(errno), errno)): it stays as it was.
  const int saved = errno;
  TErrorLanguage& language = ErrorLanguage();
  std::string text;
  {
    std::lock_guard lock(language.Mutex);
    // The C library's own texts where no language is set or no locale of it is installed: its messages
    // untranslated.
    static const locale_t english = ::newlocale(LC_MESSAGES_MASK, "C", locale_t(0));
    const locale_t messages = !language.Set ? locale_t(0) : language.Current ? language.Current : english;
    text = messages ? ::strerror_l(error, messages) : std::strerror(error);
  }
  errno = saved;
  return text;
}

void SetSystemErrorLanguage(std::string_view code) {
  TErrorLanguage& language = ErrorLanguage();
  std::lock_guard lock(language.Mutex);
  auto made = language.Made.find(code);
  if (made == language.Made.end())
    made = language.Made.emplace(std::string(code), MessagesLocaleOf(code)).first;
  language.Current = made->second;
  language.Set = true;
}
