/*
 * Answers questions about locales from one constant table and works out the user's language from
 * environment variables. FindLocale is the common way into the table: GetLocaleString uses it to
 * give one field as text, and UserDefaultLocaleId uses it to turn the environment's locale name,
 * taken apart by SplitLocaleName, into an id. The process-wide language list is derived from the
 * same table through GetLocaleString and is filled under one mutex. Row order matters, because the
 * first row of a language is its default both in FindLocale and in the list.
 */
#include "Platform/Languages.h"

#include <cstdlib>
#include <mutex>

#include "Common/TextEncoding.h"

namespace {

// Ordered by locale id, so the main locale of a language (de-DE) precedes its regional ones (de-AT).
constexpr TLocaleInfo kLocales[] = {
    {0x0401, "ar", "SA", "ARA", "العربية"},
    {0x0402, "bg", "BG", "BGR", "български"},
    {0x0403, "ca", "ES", "CAT", "català"},
    {0x0404, "zh", "TW", "CHT", "中文(繁體)"},
    {0x0405, "cs", "CZ", "CSY", "čeština"},
    {0x0406, "da", "DK", "DAN", "dansk"},
    {0x0407, "de", "DE", "DEU", "Deutsch"},
    {0x0408, "el", "GR", "ELL", "Ελληνικά"},
    {0x0409, "en", "US", "ENU", "English"},
    {0x040A, "es", "ES", "ESP", "español"},
    {0x040B, "fi", "FI", "FIN", "suomi"},
    {0x040C, "fr", "FR", "FRA", "français"},
    {0x040D, "he", "IL", "HEB", "עברית"},
    {0x040E, "hu", "HU", "HUN", "magyar"},
    {0x040F, "is", "IS", "ISL", "íslenska"},
    {0x0410, "it", "IT", "ITA", "italiano"},
    {0x0411, "ja", "JP", "JPN", "日本語"},
    {0x0412, "ko", "KR", "KOR", "한국어"},
    {0x0413, "nl", "NL", "NLD", "Nederlands"},
    {0x0414, "nb", "NO", "NOR", "norsk (bokmål)"},
    {0x0415, "pl", "PL", "PLK", "polski"},
    {0x0416, "pt", "BR", "PTB", "português"},
    {0x0418, "ro", "RO", "ROM", "română"},
    {0x0419, "ru", "RU", "RUS", "русский"},
    {0x041A, "hr", "HR", "HRV", "hrvatski"},
    {0x041B, "sk", "SK", "SKY", "slovenčina"},
    {0x041C, "sq", "AL", "SQI", "shqipe"},
    {0x041D, "sv", "SE", "SVE", "svenska"},
    {0x041E, "th", "TH", "THA", "ไทย"},
    {0x041F, "tr", "TR", "TRK", "Türkçe"},
    {0x0420, "ur", "PK", "URD", "اُردو"},
    {0x0421, "id", "ID", "IND", "Bahasa Indonesia"},
    {0x0422, "uk", "UA", "UKR", "українська"},
    {0x0423, "be", "BY", "BEL", "беларуская"},
    {0x0424, "sl", "SI", "SLV", "slovenski"},
    {0x0425, "et", "EE", "ETI", "eesti"},
    {0x0426, "lv", "LV", "LVI", "latviešu"},
    {0x0427, "lt", "LT", "LTH", "lietuvių"},
    {0x0429, "fa", "IR", "FAR", "فارسى"},
    {0x042A, "vi", "VN", "VIT", "Tiếng Việt"},
    {0x042B, "hy", "AM", "HYE", "Հայերեն"},
    {0x042D, "eu", "ES", "EUQ", "euskara"},
    {0x042F, "mk", "MK", "MKI", "македонски јазик"},
    {0x0436, "af", "ZA", "AFK", "Afrikaans"},
    {0x0437, "ka", "GE", "KAT", "ქართული"},
    {0x0439, "hi", "IN", "HIN", "हिंदी"},
    {0x043E, "ms", "MY", "MSL", "Bahasa Melayu"},
    {0x043F, "kk", "KZ", "KKZ", "Қазақ"},
    {0x0441, "sw", "KE", "SWK", "Kiswahili"},
    {0x0456, "gl", "ES", "GLC", "galego"},
    {0x0464, "fil", "PH", "FPO", "Filipino"},
    {0x0804, "zh", "CN", "CHS", "中文(简体)"},
    {0x0807, "de", "CH", "DES", "Deutsch"},
    {0x0809, "en", "GB", "ENG", "English"},
    {0x080A, "es", "MX", "ESM", "español"},
    {0x080C, "fr", "BE", "FRB", "français"},
    {0x0810, "it", "CH", "ITS", "italiano"},
    {0x0813, "nl", "BE", "NLB", "Nederlands"},
    {0x0814, "nn", "NO", "NON", "norsk (nynorsk)"},
    {0x0816, "pt", "PT", "PTG", "português"},
    {0x081A, "sr", "RS", "SRL", "srpski"},
    {0x0C07, "de", "AT", "DEA", "Deutsch"},
    {0x0C09, "en", "AU", "ENA", "English"},
    {0x0C0A, "es", "ES", "ESN", "español"},
    {0x0C0C, "fr", "CA", "FRC", "français"},
    {0x0C1A, "sr", "RS", "SRB", "српски"},
    {0x1007, "de", "LU", "DEL", "Deutsch"},
    {0x1009, "en", "CA", "ENC", "English"},
    {0x100C, "fr", "CH", "FRS", "français"},
    {0x1407, "de", "LI", "DEC", "Deutsch"},
    {0x1409, "en", "NZ", "ENZ", "English"},
    {0x1809, "en", "IE", "ENI", "English"},
    {0x4009, "en", "IN", "ENN", "English"},
};

constexpr uint32_t kEnglishUS = 0x0409;

// Countries that measure in U.S. units.
bool UsesInches(std::string_view country) {
  // The comparison is exact in case, which suits the upper-case codes of the table; of its rows
  // only en-US answers yes.
  return country == "US" || country == "LR" || country == "MM";
}

// Maps one code point by fixed distances between the cases; a character outside the ranges below
// comes back unchanged.
char32_t UpperCaseChar(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  // 0xF7 is the division sign; without the exception it would turn into the multiplication sign
  // 0xD7.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;                  // Latin-1
  // Upper and lower case alternate here, but which of them is even changes along the block. Up to
  // 0x137 and from 0x14A to 0x178 the capital is even, so U+010D (č) becomes U+010C; in the other
  // stretches it is odd, so U+013E (ľ) becomes U+013D. The three excluded characters have no
  // partner next to them and would upset the pairing.
  if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149) {  // Latin Extended-A pairs
    const bool evenUpper = (c < 0x138) || (c > 0x148 && c < 0x179);
    if (evenUpper ? (c % 2 == 1) : (c % 2 == 0)) return c - 1;
    return c;
  }
  // 0x3C2 is the final sigma; 0x20 below it there is no letter, so it stays as it is.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// Guards the filling of LanguageList(). As a static inside a function it is constructed on first
// use, so it is ready even when another file's static initialiser asks for the list.
std::mutex& LanguageListMutex() {
  static std::mutex mutex;
  return mutex;
}

TMyStringList& LanguageList() {
  static TMyStringList list;
  return list;
}

// Clears the list first, so filling it again replaces the entries instead of adding to them. The
// row 0x0807 with "DES", for example, gives the number 0x07 and the code "DE", but is passed over
// because 0x0407 with "DEU" has already taken that code.
void FillLanguageList(TMyStringList& list) {
  list.Clear();
  for (const auto& locale : kLocales) {
    const std::string lcidText = GetLocaleString(locale.lcid, LOCALE_ILANGUAGE);
    const intptr_t language = intptr_t(std::strtoul(lcidText.c_str(), nullptr, 16) & 0xFF);
    const std::string code = GetLocaleString(locale.lcid, LOCALE_SABBREVLANGNAME).substr(0, 2);
    const std::string name = UpperCaseFirst(GetLocaleString(locale.lcid, LOCALE_SNATIVELANGNAME));
    if (name.empty() || code.empty()) continue;
    if (list.IndexOfName(code) < 0) list.AddPair(code, name, language);
  }
}

}  // namespace

std::span<const TLocaleInfo> LocaleTable() {
  return kLocales;
}

// Compares the whole id, so a bare language number such as 0x0007 finds nothing. The pointer leads
// into the constant table: it stays valid for the whole run and is not to be freed.
const TLocaleInfo* FindLocale(uint32_t lcid) {
  for (const auto& locale : kLocales)
    if (locale.lcid == lcid) return &locale;
  return nullptr;
}

// Remembers the language's first row while looking on for the country. For "de" and "AT" it notes
// 0x0407 and goes on to return 0x0C07; for "de" and "BE" no row fits the country and 0x0407 is the
// answer.
const TLocaleInfo* FindLocale(std::string_view isoLanguage, std::string_view isoCountry) {
  const TLocaleInfo* first = nullptr;
  for (const auto& locale : kLocales) {
    if (!SameTextAscii(locale.isoLanguage, isoLanguage)) continue;
    if (!first) first = &locale;
    if (!isoCountry.empty() && SameTextAscii(locale.isoCountry, isoCountry)) return &locale;
  }
  return first;
}

namespace {

// The first of LC_ALL, LC_MESSAGES and LANG that is set, as the C library takes them; nullptr when none is.
const char* MessageLocaleVariable() {
  // A variable set to an empty string counts as unset and gives way to the next. The pointer leads
  // into the environment's own storage, so copy the text before anything changes the environment.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return nullptr;
}

}  // namespace

std::string UserLocaleName() {
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string first(language);
    // Without a colon find gives npos and the whole value is taken. A value that begins with a
    // colon has an empty first entry and falls through to the locale variables.
    first = first.substr(0, first.find(':'));
    if (!first.empty()) return first;
  }
  const char* locale = MessageLocaleVariable();
  return locale ? locale : "C";
}

std::vector<std::string> UserMessageLanguages() {
  // These views point into the environment's strings; the language codes put together further down
  // are copies that outlive them.
  std::vector<std::string_view> names;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    for (std::string_view rest = list; !rest.empty();) {
      const size_t colon = rest.find(':');
      names.push_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  } else if (const char* locale = MessageLocaleVariable()) {
    names.push_back(locale);
  }
  std::vector<std::string> languages;
  for (const std::string_view name : names) {
    std::string language, country;
    SplitLocaleName(name, language, country);
    // Empty entries, as between two colons, drop out here too, since SplitLocaleName gives no
    // language for them. Repeated languages stay: "de_AT:de:en" gives "de", "de", "en".
    if (!language.empty()) languages.push_back(std::move(language));
  }
  return languages;
}

void SplitLocaleName(std::string_view name, std::string& language, std::string& country) {
  // Both results are cleared first, so each early return below leaves them empty rather than
  // holding a caller's old values.
  language.clear();
  country.clear();
  // Codeset and modifier go first, then the rest is split: "de_DE.UTF-8@euro" becomes "de_DE",
  // then "de" and "DE".
  const size_t end = name.find_first_of(".@");
  name = name.substr(0, end);
  const size_t sep = name.find_first_of("_-");
  const std::string_view lang = name.substr(0, sep);
  if (lang.size() < 2 || lang.size() > 8) return;
  for (char c : lang)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return;
  // "POSIX" has five letters and passes the tests above, so it has to be ruled out by name.
  if (SameTextAscii(lang, "C") || SameTextAscii(lang, "POSIX")) return;
  language = AsciiLower(lang);
  if (sep != std::string_view::npos) {
    const std::string_view rest = name.substr(sep + 1);
    // Only a two-character remainder is taken as a country; "zh-Hant-TW" leaves "Hant-TW" and so
    // an empty country.
    if (rest.size() == 2) country = AsciiUpper(rest);
  }
}

uint32_t UserDefaultLocaleId() {
  std::string language, country;
  SplitLocaleName(UserLocaleName(), language, country);
  const TLocaleInfo* locale = language.empty() ? nullptr : FindLocale(language, country);
  return locale ? locale->lcid : kEnglishUS;
}

std::string GetLocaleString(uint32_t Locale, uint32_t InfoType) {
  const TLocaleInfo* locale = FindLocale(Locale);
  if (!locale) return {};
  switch (InfoType) {
    case LOCALE_ILANGUAGE: {
      static const char kHex[] = "0123456789abcdef";
      std::string text(4, '0');
      // Writes the lowest four bits to the last place and works forward: for 0x0407 the 7 goes to
      // index 3 and the 4 to index 1. The leading zeros come from the four digits the text starts
      // with.
      for (int i = 0; i < 4; ++i)
        text[size_t(3 - i)] = kHex[(locale->lcid >> (4 * i)) & 0xF];
      return text;
    }
    case LOCALE_SABBREVLANGNAME:
      return locale->abbrevLanguage;
    case LOCALE_SNATIVELANGNAME:
      return locale->nativeLanguage;
    case LOCALE_IMEASURE:
      return UsesInches(locale->isoCountry) ? "1" : "0";
    case LOCALE_SISO639LANGNAME:
      return locale->isoLanguage;
    case LOCALE_SISO3166CTRYNAME:
      return locale->isoCountry;
    case LOCALE_SNAME:
      return std::string(locale->isoLanguage) + "-" + locale->isoCountry;
    default:
      return {};
  }
}

const TMyStringList& SystemLanguageList() {
  static std::once_flag built;
  std::call_once(built, [] {
    std::lock_guard lock(LanguageListMutex());
    // A list that BuildSystemLanguageList filled before the first call here is kept, not built a
    // second time.
    if (LanguageList().Count() == 0) FillLanguageList(LanguageList());
  });
  return LanguageList();
}

void BuildSystemLanguageList() {
  std::lock_guard lock(LanguageListMutex());
  FillLanguageList(LanguageList());
}

std::string UpperCaseFirst(std::string_view text) {
  if (text.empty()) return {};
  size_t pos = 0;
  // Decodes a whole character, not a byte, and moves pos behind it; the rest is then appended
  // untouched. "čeština" thus becomes "Čeština" although its first letter takes two bytes.
  const char32_t first = NextUtf8Char(text, pos);
  std::string out;
  AppendUtf8(out, UpperCaseChar(first));
  out.append(text.substr(pos));
  return out;
}
