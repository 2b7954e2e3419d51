/*
 * Maps language ids to Tesseract codes, finds the data files of those languages and fetches
 * missing ones. Lookups go from the id to a row of kTable, to its code and on to a file name.
 * GetTessdataFolders sets the search order for the installed check and the data path, and its
 * first folder is where downloads are unpacked. DownloadOcrLanguage fetches a ZIP archive, lets
 * ExtractOcrLanguagePack check and write it, and then asks the installed check whether the
 * language is there. The system folder is the only state that changes, guarded by FolderLock.
 */
#include "Libraries/Tesseract/TesseractUtils.h"

#include "Common/ZipLibrary.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/TempFileManager.h"
#include "Platform/SystemUtils.h"

namespace {

// Each row holds the id, the lowest version that offers the language, the code that forms the data
// file's name, and the display name. Versions are major * 256 + minor, so 0x302 means 3.2. A new
// row also needs its id in kDisplayOrder, or GetTesseract3AvailableLanguages will not list it.
const std::vector<TLangID_Tesseract3OcrLang> kTable = {
    {98, 0x300, "chr", "Tscherokesisch"},
    {102, kOcrLangNever, "deu-frak", "Deutsch (Fraktur)"},
    {103, kOcrLangNever, "swe-frak", "Schwedisch (Fraktur)"},
    {260, 0x300, "chi_tra", "Chinesisch (traditionell)"},
    {516, 0x300, "chi_sim", "Chinesisch (vereinfacht)"},
    {33, 0x300, "ind", "Indonesisch"},
    {29, 0x300, "swe", "Schwedisch"},
    {24, 0x300, "ron", "Rumänisch"},
    {36, 0x300, "slv", "Slowenisch"},
    {26, 0x300, "srp", "Serbisch"},
    {99, 0x300, "tgl", "Philippinisch"},
    {31, 0x300, "tur", "Türkisch"},
    {14, 0x300, "hun", "Ungarisch"},
    {11, 0x300, "fin", "Finnisch"},
    {16, 0x300, "ita", "Italienisch"},
    {19, 0x300, "nld", "Holländisch"},
    {20, 0x300, "nor", "Norwegisch"},
    {17, 0x300, "jpn", "Japanisch"},
    {42, 0x300, "vie", "Vietnamesisch"},
    {10, 0x300, "spa", "Spanisch"},
    {34, 0x300, "ukr", "Ukrainisch"},
    {12, 0x300, "fra", "Französisch"},
    {27, 0x300, "slk", "Slowakisch"},
    {18, 0x300, "kor", "Koreanisch"},
    {8, 0x300, "ell", "Griechisch"},
    {25, 0x300, "rus", "Russisch"},
    {22, 0x300, "por", "Portugiesisch"},
    {2, 0x300, "bul", "Bulgarisch"},
    {38, 0x300, "lav", "Lettländisch"},
    {39, 0x300, "lit", "Litauisch"},
    {21, 0x300, "pol", "Polnisch"},
    {109, kOcrLangNever, "dan-frak", "Dänisch (Fraktur)"},
    {7, 0x300, "deu", "Deutsch"},
    {6, 0x300, "dan", "Dänisch"},
    {5, 0x300, "ces", "Tschechisch"},
    {3, 0x300, "cat", "Katalanisch"},
    {9, 0x300, "eng", "Englisch"},
    {100, 0x300, "ban", "Bengalesisch"},
    {104, kOcrLangNever, "grc", "Altgriechisch"},
    {105, kOcrLangNever, "heb-com", "Hebräisch (Amtssprache)"},
    {13, kOcrLangNever, "heb", "Hebräisch"},
    {96, 0x301, "hin", "Hindi"},
    {1, 0x301, "ara", "Arabisch"},
    {30, 0x301, "tha", "Thailändisch"},
    {106, kOcrLangNever, "slk-frak", "Slowakisch (Fraktur)"},
    {115, kOcrLangNever, "epo_alt", "alternatives Esperanto"},
    {119, kOcrLangNever, "tel", "Telugu"},
    {120, kOcrLangNever, "tam", "Tamil"},
    {121, kOcrLangNever, "swa", "Suaheli"},
    {28, kOcrLangNever, "sqi", "Albanisch"},
    {101, kOcrLangNever, "spa_old", "Alt-Spanisch"},
    {117, 0x302, "msa", "Malaiisch"},
    {107, kOcrLangNever, "mlt", "Maltesisch"},
    {110, kOcrLangNever, "mkd", "Mazedonisch"},
    {118, kOcrLangNever, "mal", "Malayalam"},
    {108, kOcrLangNever, "kan", "Kannada"},
    {124, kOcrLangNever, "ita_old", "Alt-Italienisch"},
    {15, 0x302, "isl", "Isländisch"},
    {125, 0x302, "hrv", "Kroatisch"},
    {112, kOcrLangNever, "glg", "Galicisch"},
    {123, kOcrLangNever, "frm", "Französisch - Renaissance (ca. 1400-1600)"},
    {116, kOcrLangNever, "frk", "Fränkisch"},
    {45, kOcrLangNever, "eus", "Baskisch"},
    {37, 0x302, "est", "Estnisch"},
    {114, kOcrLangNever, "epo", "Esperanto"},
    {122, kOcrLangNever, "enm", "Englisch - SpätMittelalter (1100-1500)"},
    {111, kOcrLangNever, "ben", "Bengalisch"},
    {35, 0x302, "bel", "Weissrussisch"},
    {113, kOcrLangNever, "aze", "Aserbaidschanisch"},
    {54, kOcrLangNever, "afr", "Afrikaans"},
};
// Ids in the order the language list shows them; an id without a row in kTable is skipped there.
const std::vector<int32_t> kDisplayOrder = {
    9,   7,   12,  22,  16,  10,  19,  8,   20,  29,  11,  6,   15,  25,  34,  27, 21,  2,
    38,  39,  37,  24,  36,  26,  14,  5,   35,  125, 31,  1,   17,  260, 516, 42, 18,  117,
    96,  33,  99,  30,  105, 13,  100, 3,   107, 112, 116, 45,  110, 28,  121, 54, 113, 111,
    119, 120, 108, 118, 98,  104, 101, 124, 123, 122, 102, 103, 109, 106, 114, 115};

constexpr const char* kFolderName = "Tesseract3_02";
constexpr const char* kDefaultSystemFolder = "/usr/share/tesseract-ocr/5/tessdata";
// Bounds of a language pack: entries, and bytes of one unpacked data file.
constexpr zip_int64_t kMaxPackEntries = 256;
// 1 << 30 is 1073741824 bytes. The bound holds for each file, not for the pack as a whole.
constexpr zip_uint64_t kMaxDataFileSize = zip_uint64_t(1) << 30;

// A static inside a function is built on first use, so the lock also works when called during the
// start-up of another source file.
std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}

// Hands out a reference to the shared path, so hold FolderLock for as long as it is read or
// written.
std::filesystem::path& SystemFolder() {
  static std::filesystem::path folder = kDefaultSystemFolder;
  return folder;
}

const TLangID_Tesseract3OcrLang* FindRow(int32_t langID) {
  for (const auto& row : kTable)
    if (row.LangID == langID) return &row;
  return nullptr;
}

std::filesystem::path DataFileIn(const std::filesystem::path& folder, const std::string& code) {
  return folder / (code + ".traineddata");
}

bool FileExists(const std::filesystem::path& path) {
  // With an error code a missing or unreadable path simply counts as no file, and the search goes
  // on to the next folder instead of ending in an exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// A plain data file name: "<code>.traineddata" with a code of letters, digits, "_" and "-".
bool IsPlainDataFileName(std::string_view name) {
  constexpr std::string_view ext = ".traineddata";
  // The length test refuses a bare ".traineddata", whose code would be empty; "deu.traineddata"
  // leaves "deu" to be checked.
  if (name.size() <= ext.size() || !name.ends_with(ext)) return false;
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  return std::all_of(stem.begin(), stem.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// A name that would leave the target folder or is no plain file name.
bool IsUnsafeEntryName(std::string_view name) {
  // Two dots are refused anywhere, so even "a..b" counts as unsafe. Slash, backslash and colon
  // cover separators and drive prefixes.
  return name.empty() || name.find('/') != std::string_view::npos ||
         name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos ||
         name.find(':') != std::string_view::npos;
}

struct TZipCloser {
  // discard closes the archive without writing anything back, which suits one opened for reading
  // only.
  void operator()(zip_t* z) const { ZipLibrary().discard(z); }
};

}  // namespace

const std::vector<TLangID_Tesseract3OcrLang>& OcrLanguageTable() {
  return kTable;
}

const std::vector<int32_t>& OcrLanguageDisplayOrder() {
  return kDisplayOrder;
}

bool GetTesseractVersion(int& major, int& minor) {
  // Fixed numbers, not asked of the loaded library; they serve as the threshold for the versions
  // in kTable.
  major = 3;
  minor = 3;
  return true;
}

void SetSystemTessdataFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(FolderLock());
  // An empty folder restores the default. The path names the "tessdata" folder itself, since
  // GetTessdataFolders takes its parent when asked for the folder above.
  SystemFolder() = folder.empty() ? std::filesystem::path(kDefaultSystemFolder) : folder;
}

std::vector<std::filesystem::path> GetTessdataFolders(bool withTessdata) {
  std::vector<std::filesystem::path> folders;
  const std::string appData = GetAppDataDir();
  // The order is the search order: the user's data first, then the program's folder, then the
  // system's. Without an application data folder the program's folder moves to the front and
  // becomes the download target.
  if (!appData.empty()) folders.push_back(std::filesystem::path(appData) / "Korvalen" / kFolderName);
  folders.push_back(std::filesystem::path(ExtractFilePath(ProgramFileName())) / kFolderName);
  for (auto& folder : folders)
    if (withTessdata) folder /= "tessdata";
  // Only the system folder is shared, so the lock is taken just for the last entry.
  std::lock_guard lock(FolderLock());
  folders.push_back(withTessdata ? SystemFolder() : SystemFolder().parent_path());
  return folders;
}

std::filesystem::path GetTessdataFolder(bool withTessdata) {
  // The program and system folders are added unconditionally, so the list is never empty and front
  // is valid.
  return GetTessdataFolders(withTessdata).front();
}

std::string GetOcrLanguageCode(int32_t langID) {
  const auto* row = FindRow(langID);
  // An unknown id falls back to English, so callers that must tell the two apart have to test
  // FindRow or IsKnownOcrLanguage first.
  return row ? row->OcrLang : "eng";
}

std::string GetOcrLanguageName(int32_t langID) {
  const auto* row = FindRow(langID);
  return row ? row->LocaleName : "--";
}

std::string GetOcrLanguagePackage(int32_t langID) {
  std::string code = GetOcrLanguageCode(langID);
  // Debian package names allow no underscore: "chi_tra" becomes "tesseract-ocr-chi-tra".
  std::replace(code.begin(), code.end(), '_', '-');
  return "tesseract-ocr-" + code;
}

std::string GetTesseractDataPath(int32_t langID) {
  const std::string code = GetOcrLanguageCode(langID);
  // The first folder holding the file wins. The result is the parent of "tessdata" with a closing
  // slash, the form TOcr::SetDataPath expects; an empty string means that no folder has the file.
  for (const auto& folder : GetTessdataFolders(true))
    if (FileExists(DataFileIn(folder, code))) return folder.parent_path().string() + "/";
  return {};
}

bool IsKnownOcrLanguage(int32_t langID) {
  return FindRow(langID) != nullptr;
}

bool IsOcrLanguageInstalled(int32_t langID) {
  // Without the row test an unknown id would be looked up as "eng" and reported as installed
  // whenever English is.
  return FindRow(langID) && !GetTesseractDataPath(langID).empty();
}

std::vector<TOcrLanguageEntry> GetTesseract3AvailableLanguages() {
  int major = 0, minor = 0;
  GetTesseractVersion(major, minor);
  std::vector<TOcrLanguageEntry> result;
  for (const int32_t id : kDisplayOrder) {
    const auto* row = FindRow(id);
    // The threshold is 3 * 256 + 3 = 771, or 0x303, so rows from 0x300 to 0x302 are offered.
    if (row && row->Version <= major * 256 + minor)
      result.push_back({row->LocaleName, row->LangID, IsOcrLanguageInstalled(row->LangID)});
  }
  return result;
}

int32_t OcrLanguageFromUiLanguage(int uiLanguage) {
  // Croatian shares its low byte 0x1A with Serbian; without this case 0x041A would give 26, the
  // "srp" row.
  if ((uiLanguage & 0xFFFF) == 0x041A) return kOcrLangIdCroatian;
  // The low byte is the primary language: 0x0407 gives 7, the "deu" row. The result may have no
  // row, in which case GetOcrLanguageCode answers "eng".
  return uiLanguage & 0xFF;
}

std::vector<std::string> ExtractOcrLanguagePack(const std::filesystem::path& archive,
                                                const std::filesystem::path& folder,
                                                const std::string& expected) {
  int error = 0;
  // ZIP_CHECKCONS adds consistency checks on opening, so a damaged archive can be refused before
  // its entries are read.
  std::unique_ptr<zip_t, TZipCloser> zip(
      ZipLibrary().open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) throw Exception("Sprachpaket ist kein gültiges ZIP-Archiv: " + archive.string());
  const zip_int64_t count = ZipLibrary().get_num_entries(zip.get(), 0);
  if (count < 0 || count > kMaxPackEntries) throw Exception("Sprachpaket enthält zu viele Einträge");
  // First the whole directory: one unsafe name refuses the pack before a single file is written.
  std::vector<std::pair<zip_uint64_t, std::string>> wanted;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    ZipLibrary().stat_init(&st);
    // The name is used only when the valid bits say it was filled in.
    if (ZipLibrary().stat_index(zip.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      throw Exception("Sprachpaket ist beschädigt");
    const std::string_view name = st.name;
    // "tessdata/" is skipped here, while "a/b/" and "../" fail this test and are refused as names
    // below.
    if (name.ends_with("/") && name.find('/') == name.size() - 1 && name.find("..") == std::string_view::npos)
      continue;  // a plain folder entry writes nothing
    if (IsUnsafeEntryName(name))
      throw Exception("Sprachpaket enthält einen unzulässigen Namen: " + std::string(name));
    // Other harmless names, such as "readme.txt", are passed over without refusing the pack.
    if (!IsPlainDataFileName(name)) continue;
    // An early refusal by the size the directory states. That size may be absent, so the bytes are
    // counted again while unpacking.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxDataFileSize) throw Exception("Sprachpaket ist zu groß");
    wanted.emplace_back(zip_uint64_t(i), std::string(name));
  }
  // Also tested before writing, so a pack for another language leaves no files behind. An empty
  // expected name accepts whatever data files there are, even none.
  if (!expected.empty() &&
      std::none_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.second == expected; }))
    throw Exception("Sprachpaket enthält \"" + expected + "\" nicht");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::vector<std::string> written;
  for (const auto& [index, name] : wanted) {
    zip_file_t* file = ZipLibrary().fopen_index(zip.get(), index, 0);
    if (!file) throw Exception("Sprachpaket ist beschädigt: " + name);
    // Closes the entry at the end of each round, also after an exception, and before the archive
    // itself is discarded.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, ZipLibrary().fclose);
    WriteFileAtomically(folder / name, [&](TStream& out) {
      std::vector<uint8_t> buffer(1 << 16);
      zip_uint64_t total = 0;
      for (;;) {
        const zip_int64_t n = ZipLibrary().fread(file, buffer.data(), buffer.size());
        // A negative count is a read error and zero is the end of the entry; raising here keeps a
        // broken entry from being taken as complete.
        if (n < 0) throw Exception("Sprachpaket ist beschädigt: " + name);
        if (n == 0) break;
        total += zip_uint64_t(n);
        // Checked before the block is written, so no more than kMaxDataFileSize bytes reach the
        // file. With 65536-byte blocks the total cannot overflow before the test stops it.
        if (total > kMaxDataFileSize) throw Exception("Sprachpaket ist zu groß");
        out.WriteBuffer(buffer.data(), n);
      }
      return true;
    });
    // Names are added only once their file is written. If a later entry raises, the earlier files
    // stay in the folder.
    written.push_back(name);
  }
  return written;
}

bool DownloadOcrLanguage(int32_t langID, const TKVGenericDownloadFileEvent& download,
                         const std::string& baseAddress) {
  // The row test keeps an unknown id from fetching the English pack through the "eng" fallback.
  if (!download || baseAddress.empty() || !FindRow(langID)) return false;
  const std::filesystem::path folder = GetTessdataFolder(true);
  if (folder.empty()) return false;
  std::string address = baseAddress;
  // Closing slashes are removed so that the path added below does not start with a double one.
  while (!address.empty() && address.back() == '/')
    address.pop_back();
  address += "/Tesseract/302/" + GetOcrLanguageCode(langID) + ".zip";
  TTempFileManager temp;
  const std::filesystem::path archive = temp.CreateTempFile();
  if (archive.empty()) return false;
  if (!download(nullptr, {address}, archive.string())) return false;
  try {
    // Asks for exactly this language's file, so a pack that lacks it raises and ends as false.
    // Only errors derived from Exception are turned into a result; others reach the caller.
    ExtractOcrLanguagePack(archive, folder, GetOcrLanguageCode(langID) + ".traineddata");
  } catch (const Exception&) {
    return false;
  }
  // Success is judged by finding the file in the search folders, not by the unpacking alone.
  return IsOcrLanguageInstalled(langID);
}
