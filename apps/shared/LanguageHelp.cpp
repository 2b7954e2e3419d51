/*
 * Turns a language number into a program's catalogue and help, lists the catalogues on disk for a
 * language menu, and opens help and web pages. SwitchLanguage settles the language code first and
 * derives both paths from it, so catalogue and help agree even after the fallback to English. The
 * opening functions supply only the wording of a failure and leave opening and reporting to
 * OpenWithReport.
 */
#include "apps/shared/LanguageHelp.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "Platform/GnuGetText.h"
#include "Platform/Languages.h"
#include "Platform/SystemPlatform.h"
#include "Platform/SystemUtils.h"

namespace {

namespace fs = std::filesystem;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// An empty folder stays empty, which keeps the joined path relative instead of rooting it at "/".
std::string Folder(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// The error_code overload makes a missing or unreadable path count as no folder instead of
// throwing.
bool IsDirectory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The entry of the language list for a language number; -1 when it has none.
int LanguageIndex(int language) {
  return SystemLanguageList().IndexOfObject(intptr_t(language));
}

}  // namespace

std::string CatalogueFileName(const std::string& programFolder, const std::string& code,
                              const std::string& domain) {
  return Folder(programFolder) + "Language/" + domain + "." + code;
}

std::string HelpFileName(const std::string& programFolder, const std::string& code,
                         const std::string& helpName) {
  const std::string base = Folder(programFolder) + "Help/" + helpName;
  if (Lower(code) != "de" && !code.empty() && IsDirectory(base + "_" + code)) return base + "_" + code;
  return base;
}

TLanguageSwitch SwitchLanguage(int32_t languageId, const std::string& programFolder,
                               const std::string& domain, const std::string& helpName) {
  TLanguageSwitch result;
  // The low byte is the primary language: 1031 is 0x407, which gives 7, kGermanLanguage.
  const int language = languageId & 0xFF;
  const int index = LanguageIndex(language);
  // Leaves before anything is bound, so the catalogue in use stays and HelpFile is empty.
  if (index < 0) return result;
  result.Known = true;
  result.Code = Lower(SystemLanguageList().Names(index));
  std::string catalogue = CatalogueFileName(programFolder, result.Code, domain);
  // The code changes together with the path, so the help chosen below follows the fallback as
  // well.
  if (!IsExistingFile(catalogue) && language != kGermanLanguage) {
    result.Code = "en";
    catalogue = CatalogueFileName(programFolder, result.Code, domain);
  }
  result.Loaded = BindTextDomainFile(catalogue, result.Code);
  result.HelpFile = HelpFileName(programFolder, result.Code, helpName);
  return result;
}

std::vector<TLanguageMenuItem> LanguageMenuItems(const std::string& programFolder, int32_t storedLanguage,
                                                 const std::string& domain) {
  const int stored = storedLanguage & 0xFF;
  std::vector<TLanguageMenuItem> items{{"&Deutsch", kGermanMenuTag, stored == kGermanLanguage}};
  std::vector<std::string> names;
  std::error_code error;
  // A missing Language folder sets error at once, the loop never runs, and the menu holds German
  // alone.
  for (fs::directory_iterator it(Folder(programFolder) + "Language", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(domain + ".", 0) == 0 && it->is_regular_file(error)) names.push_back(name);
  }
  // A directory is read in no particular order; sorting keeps the menu the same from one call to
  // the next.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // The prefix test above keeps the start within the name, so substr cannot throw:
    // "Vendrelwatch.en" gives "en", while "Vendrelwatch.e" gives one character and is dropped.
    const std::string code = name.substr(domain.size() + 1, 2);
    if (code.size() != 2) continue;
    const int index = SystemLanguageList().IndexOfName(code);
    if (index < 0) continue;
    const int id = int(SystemLanguageList().Objects(index));
    if (id == kGermanLanguage) continue;  // the first item is German
    items.push_back({"&" + SystemLanguageList().ValueFromIndex(index), id, id == stored});
  }
  return items;
}

std::string HelpTopicTarget(const std::string& helpFile, const std::string& topic) {
  // The empty result fits OpenHelpPage, which does nothing for an empty page.
  if (!IsDirectory(helpFile)) return {};
  for (const std::string& page : {Folder(helpFile) + topic, Folder(helpFile) + kHelpIndexTopic})
    if (IsExistingFile(page)) return page;
  return helpFile;
}

void OpenHelpPage(const std::string& page, TLateOpenError onLateError) {
  if (page.empty()) return;
  // The lambda holds its own copy of page, because a late failure builds its text after this call
  // has returned.
  OpenWithReport(
      page,
      [page](TOpenURIError error) {
        return "Fehler beim Öffnen der Hilfe \"" + page + "\"\r\nFehlermeldung: " + OpenURIErrorText(error);
      },
      std::move(onLateError));
}

void OpenWebPage(const std::string& address, TLateOpenError onLateError) {
  OpenWithReport(
      address,
      [address](TOpenURIError error) {
        return "Die Adresse konnte nicht geöffnet werden: " + address +
               "\r\nFehlermeldung: " + OpenURIErrorText(error);
      },
      std::move(onLateError));
}
