// Languages and locales: a built-in table of the locale ids the programs use (the numbers of the
// language menu, the catalogue codes, the language switches of the command line) and the user's
// language read from the environment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/StringList.h"

struct TLocaleInfo {
  uint32_t lcid;            // locale id; its low 16 bits are the language id, the low 8 the language
  const char* isoLanguage;  // ISO 639 name ("de", "fil")
  const char* isoCountry;   // ISO 3166 name ("DE")
  const char*
      abbrevLanguage;  // abbreviated language name ("DEU"); the catalogue code is its first two letters
  const char* nativeLanguage;  // the language's own name ("Deutsch", "français")
};

// The table, ordered by locale id.
std::span<const TLocaleInfo> LocaleTable();
const TLocaleInfo* FindLocale(uint32_t lcid);
// The locale of a language and country ("de", "AT"); the language's first locale when the country is
// empty or not listed; nullptr for an unknown language.
const TLocaleInfo* FindLocale(std::string_view isoLanguage, std::string_view isoCountry);

// The user's language setting: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES, LANG; "C" when
// none is set.
std::string UserLocaleName();
// The languages the user asks for messages in, best first, as gettext takes them: the entries of
// LANGUAGE (separated by ":") when it is set, else the one of LC_ALL, LC_MESSAGES or LANG, whichever is
// set first. Each is a language code in lower case ("en" for "en_GB.UTF-8"); names that are no language
// ("C", "POSIX") are left out, so the list may be empty.
std::vector<std::string> UserMessageLanguages();
// The language ("de", lower case) and country ("DE", upper case) of a locale name such as
// "de_DE.UTF-8@euro"; both empty for "C", "POSIX" and names that are not a language.
void SplitLocaleName(std::string_view name, std::string& language, std::string& country);
// The locale id of the user's language setting; 0x0409 (English, United States) when it is "C" or a
// language the table does not know.
uint32_t UserDefaultLocaleId();

// Kinds of locale information for GetLocaleString.
constexpr uint32_t LOCALE_ILANGUAGE = 0x01;         // language id, four hexadecimal digits ("0407")
constexpr uint32_t LOCALE_SABBREVLANGNAME = 0x03;   // "DEU"
constexpr uint32_t LOCALE_SNATIVELANGNAME = 0x04;   // "Deutsch"
constexpr uint32_t LOCALE_IMEASURE = 0x0D;          // "0" metric, "1" U.S. units
constexpr uint32_t LOCALE_SISO639LANGNAME = 0x59;   // "de"
constexpr uint32_t LOCALE_SISO3166CTRYNAME = 0x5A;  // "DE"
constexpr uint32_t LOCALE_SNAME = 0x5C;             // "de-DE"

// The information text of a locale; empty for an unknown locale or kind.
std::string GetLocaleString(uint32_t Locale, uint32_t InfoType);

// The process-wide language list: one entry per language code, CODE=Name (for example "DE=Deutsch"),
// with the language number (low byte of the language id: 7 German, 9 English, 12 French) as object.
// Built on first use.
const TMyStringList& SystemLanguageList();
// Fills the list again from the locale table; the first locale of each code wins.
void BuildSystemLanguageList();

// The text with its first character in upper case (Latin, Greek and Cyrillic letters).
std::string UpperCaseFirst(std::string_view text);
