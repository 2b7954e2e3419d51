// A program's interface language and its help, apart from any window: which catalogue and help a
// language takes, what the language menu lists, and how help and the product's pages are opened. Each
// program names its own catalogue ("Tallowin", "Vendrelwatch") and help ("Tallowin", "Vendrel"); its
// window shows the results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apps/shared/Opener.h"

// The German item of the language menu carries the full German language id.
constexpr int kGermanMenuTag = 1031;
constexpr uint8_t kGermanLanguage = 7;

// The catalogue of a language code: <program folder>/Language/<domain>.<code>.
std::string CatalogueFileName(const std::string& programFolder, const std::string& code,
                              const std::string& domain);

// The help of a language: the folder <program folder>/Help/<helpName>_<code> when the language is not
// German and that folder exists, else <program folder>/Help/<helpName>. Its pages are HTML, opened in
// the desktop's browser.
std::string HelpFileName(const std::string& programFolder, const std::string& code,
                         const std::string& helpName);

struct TLanguageSwitch {
  bool Known = false;    // the id names a language of the language list
  std::string Code;      // the catalogue code, lower case
  bool Loaded = false;   // a catalogue was bound (German may have none)
  std::string HelpFile;  // the help of the language
};
// Binds the catalogue of a language (its low byte is what counts). A language without catalogue falls
// back to English; German without catalogue keeps the program's own texts. An id the language list
// does not know changes nothing.
TLanguageSwitch SwitchLanguage(int32_t languageId, const std::string& programFolder,
                               const std::string& domain, const std::string& helpName);

struct TLanguageMenuItem {
  std::string Caption;
  int Tag = 0;
  bool Checked = false;
};
// The items of the language menu: "&Deutsch" first, then one item per catalogue in the Language
// folder whose code the language list knows, in the order of their names.
std::vector<TLanguageMenuItem> LanguageMenuItems(const std::string& programFolder, int32_t storedLanguage,
                                                 const std::string& domain);

// The page a help topic opens: the topic inside the help folder when it exists, else the index page,
// else the folder itself; empty when there is no help.
std::string HelpTopicTarget(const std::string& helpFile, const std::string& topic);
inline constexpr const char* kHelpIndexTopic = "HTML/index.htm";
// Opens a help page with the desktop's opener; raises when that fails,
// naming the page and the cause ("Fehler beim Öffnen der Hilfe ..."), and gives the same text to
// onLateError when the opener fails later. Nothing happens for "".
void OpenHelpPage(const std::string& page, TLateOpenError onLateError);
// Opens an address of the product's pages; raises "Die Adresse konnte nicht geöffnet werden: ..."
// when that fails, now or later (to onLateError).
void OpenWebPage(const std::string& address, TLateOpenError onLateError);
