// What the program knows about OCR language data: the table of languages with their identifiers,
// codes and German names, the folders searched for "<code>.traineddata", and the download of a missing
// language pack.
//
// Folders, searched in this order for each language: "Korvalen/Tesseract3_02/tessdata" in the user's
// application-data folder, "Tesseract3_02/tessdata" beside the program, then the system's data folder
// that Debian's tesseract-ocr-<code> packages fill. A language counts as installed when one of them
// holds its file; the engine then gets the folder above that "tessdata".
//
// Downloads happen only through a handler the caller passes (which asks the user first) and from the
// address the caller names; the archive is read completely and checked before anything is written,
// and only plain "<code>.traineddata" entries land in the user's data folder, each through a temporary
// file that is renamed into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Common/Object.h"

struct TLangID_Tesseract3OcrLang {
  int32_t LangID;
  int32_t Version;  // lowest engine version as major * 256 + minor; kOcrLangNever for none
  const char* OcrLang;
  const char* LocaleName;
};

inline constexpr int32_t kOcrLangNever = 65280;
// Croatian has an identifier of its own; 26 stays Serbian, as stored settings mean it.
inline constexpr int32_t kOcrLangIdSerbian = 26;
inline constexpr int32_t kOcrLangIdCroatian = 125;

// Sender; the addresses to try; the file to fill. True when one address was downloaded into the file.
using TKVGenericDownloadFileEvent =
    std::function<bool(TObject* sender, const std::vector<std::string>& urls, const std::string& fileName)>;

// The table in its stored order, and the identifiers in display order.
const std::vector<TLangID_Tesseract3OcrLang>& OcrLanguageTable();
const std::vector<int32_t>& OcrLanguageDisplayOrder();

// The engine version the language list is made for: 3.3.
bool GetTesseractVersion(int& major, int& minor);
// The data folders searched, in order (see above); AWithTessdata false gives the folders above them.
std::vector<std::filesystem::path> GetTessdataFolders(bool withTessdata);
// The folder a download writes into: the first of GetTessdataFolders.
std::filesystem::path GetTessdataFolder(bool withTessdata);
// Replaces the system's data folder (for tests); empty restores the default.
void SetSystemTessdataFolder(const std::filesystem::path& folder);

std::string GetOcrLanguageCode(int32_t langID);  // "eng" for an unknown identifier
std::string GetOcrLanguageName(int32_t langID);  // "--" for an unknown identifier
// The Debian package that holds the language's data ("tesseract-ocr-chi-sim" for "chi_sim").
std::string GetOcrLanguagePackage(int32_t langID);
// Whether the identifier is one of the table's.
bool IsKnownOcrLanguage(int32_t langID);
bool IsOcrLanguageInstalled(int32_t langID);
// The folder above the "tessdata" folder that holds the language; empty when none does.
std::string GetTesseractDataPath(int32_t langID);
// Names and identifiers of the languages offered, in display order, and whether their data is there.
struct TOcrLanguageEntry {
  std::string Name;
  int32_t LangID;
  bool Installed = false;
};
std::vector<TOcrLanguageEntry> GetTesseract3AvailableLanguages();
// The language identifier for a 16-bit interface language id (Croatian 0x041A gets its own).
int32_t OcrLanguageFromUiLanguage(int uiLanguage);

// Fetches "<baseAddress>/Tesseract/302/<code>.zip" through download into a private temporary file and
// unpacks it into GetTessdataFolder. False without a handler or an address, when the download fails,
// when the archive is damaged or holds an unsafe entry, or when the language is not installed after.
bool DownloadOcrLanguage(int32_t langID, const TKVGenericDownloadFileEvent& download,
                         const std::string& baseAddress);
// Unpacks the archive's "<code>.traineddata" entries into folder; raises, before writing anything, on a
// damaged or unsafe archive or one without the expected entry (when one is named). Returns the names
// written.
std::vector<std::string> ExtractOcrLanguagePack(const std::filesystem::path& archive,
                                                const std::filesystem::path& folder,
                                                const std::string& expected = {});
