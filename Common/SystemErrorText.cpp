#include "Common/SystemErrorText.h"

#include <locale.h>
#include <string.h>

#include <cstring>
#include <mutex>

namespace {

struct TErrorLanguage {
  std::mutex Mutex;
  // The C library's own (English) texts, made once and kept for the process: a text being formatted on
  // another thread may use them.
  locale_t English = locale_t(0);
  bool InEnglish = false;
};

TErrorLanguage& ErrorLanguage() {
  static TErrorLanguage language;
  return language;
}

}  // namespace

std::string SystemErrorText(int error) {
  TErrorLanguage& language = ErrorLanguage();
  std::lock_guard lock(language.Mutex);
  if (language.InEnglish && language.English) return ::strerror_l(error, language.English);
  return std::strerror(error);
}

void SetSystemErrorLanguage(std::string_view code) {
  TErrorLanguage& language = ErrorLanguage();
  std::lock_guard lock(language.Mutex);
  language.InEnglish = code == "en";
  if (language.InEnglish && !language.English)
    language.English = ::newlocale(LC_MESSAGES_MASK, "C", locale_t(0));
}
