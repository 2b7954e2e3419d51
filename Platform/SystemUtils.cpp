/*
 * Provides the file, folder, version and program-start helpers that the platform classes build on.
 * Folder listings all read through one sorted directory reader, and a wildcard matcher picks the
 * names; file type checks read only the head of a file where that is enough. Version queries know
 * one program, the running one, and compare files by identity rather than by path. Most functions
 * report trouble as false, 0 or empty text instead of throwing. The application data folder, once
 * found, is cached for the life of the process behind a mutex.
 */
#include "Platform/SystemUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>

#include <pugixml.hpp>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Platform/Process.h"
#include "Platform/Registry.h"
#include "Platform/Trash.h"
#include "Platform/XdgFolders.h"

namespace {

constexpr std::string_view kAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr std::string_view kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Folder walks stop this deep, so a folder tree cannot drive the recursion without bound.
constexpr int kMaxFolderDepth = 64;

// Changes only 'A' to 'Z' (65 + 32 = 97, 'a'), whatever the locale; bytes of multi-byte UTF-8
// characters stay as they are.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// For a symbolic link isDir describes its target, so a link to a folder has both flags set. The
// walks use that to leave such links alone, which could otherwise lead them in circles.
struct TFolderEntry {
  std::string name;
  bool isDir = false;
  bool isLink = false;
};

// The entries of a folder without "." and "..", sorted by name so listings do not depend on the
// file system's order.
std::vector<TFolderEntry> ReadFolder(const std::string& folder) {
  std::vector<TFolderEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened looks the same to callers as an empty one.
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    const std::string full = IncludeTrailingPathDelimiter(folder) + name;
    // An entry deleted between readdir and lstat is left out.
    if (::lstat(full.c_str(), &info) != 0) continue;
    TFolderEntry item{name, S_ISDIR(info.st_mode), S_ISLNK(info.st_mode)};
    if (item.isLink) {
      struct stat target {};
      // A link whose target is missing keeps isDir false and is therefore treated as a file.
      item.isDir = ::stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    entries.push_back(std::move(item));
  }
  ::closedir(dir);
  // Compares bytes, so "B" sorts before "a".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

void FindOldFilesIn(const std::string& folder, std::vector<std::string>& list, const std::string& mask,
                    bool recurse, int depth) {
  for (const auto& entry : ReadFolder(folder)) {
    // The mask applies to folders too: with "a*" a subfolder "sub" is not entered, whatever it
    // contains. ListFolderFilesIn differs here and tests files only.
    if (!MatchesMask(entry.name, mask)) continue;
    // Names with a leading dot are skipped in a flat search but taken in a recursive one.
    if (!recurse && entry.name[0] == '.') continue;
    const std::string full = IncludeTrailingPathDelimiter(folder) + entry.name;
    if (entry.isDir) {
      // The starting folder has depth 0, so folders down to depth 64 are read and nothing below
      // them.
      if (recurse && !entry.isLink && depth < kMaxFolderDepth)
        FindOldFilesIn(full, list, mask, recurse, depth + 1);
    } else if (ExtractFileExt(entry.name) == ".old") {
      list.push_back(full);
    }
  }
}

void ListFolderFilesIn(const std::string& folder, std::vector<std::string>& list, const std::string& mask,
                       bool recursive, int depth) {
  const auto entries = ReadFolder(folder);
  // Two passes over the same entries put a folder's own files ahead of those of its subfolders.
  // Files ending in ".old" are left to FindOldFiles, and a link to a folder is neither listed nor
  // entered.
  for (const auto& entry : entries)
    if (!entry.isDir && MatchesMask(entry.name, mask) && ExtractFileExt(entry.name) != ".old")
      list.push_back(IncludeTrailingPathDelimiter(folder) + entry.name);
  if (!recursive || depth >= kMaxFolderDepth) return;
  for (const auto& entry : entries)
    if (entry.isDir && !entry.isLink)
      ListFolderFilesIn(IncludeTrailingPathDelimiter(folder) + entry.name, list, mask, recursive, depth + 1);
}

// Reads up to count bytes from the start of a file; false when it cannot be opened.
bool ReadHead(const std::string& fileName, size_t count, std::string& head) {
  // Not waiting in open() for a writer when the name is a pipe: only a regular file is read.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  // Checks the opened descriptor rather than the name, so the file tested is the very one read
  // below.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  head.assign(count, '\0');
  size_t done = 0;
  // read may deliver less than asked, so the loop goes on until count bytes are there or the file
  // ends; a call interrupted by a signal is repeated.
  while (done < count) {
    const ssize_t n = ::read(fd, head.data() + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  // A shorter file gives a shorter head and still true, so callers that need a full length must
  // check the size themselves.
  head.resize(done);
  return true;
}

// Device and inode number together identify a file, so links and different spellings of a path
// count as the same file. If either cannot be read, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The build version of this system ("1.2.3" or "1.2.3.4"), its missing parts 0.
TFileVersionInfo BuildVersion() {
  TFileVersionInfo info;
  std::array<uint16_t*, 4> parts{&info.Major, &info.Minor, &info.Release, &info.Build};
  std::string_view text = KV_VERSION;
  for (auto* part : parts) {
    const size_t dot = text.find('.');
    *part = uint16_t(ParseInt(text.substr(0, dot)).value_or(0));
    // For "1.2.3" the third round finds no dot, takes "3" and stops, so Build keeps its initial
    // value.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return info;
}

}  // namespace

// --- Installed programs and folders ------------------------------------------------------------

std::string GetAppPathsDir(const std::string& ExeName) {
  const std::string key = std::string(kAppPathsKey) + ExtractFileName(ExeName);
  const TRegistry registry;
  // The first root that has the key decides, the machine's before the user's; the second is not
  // asked even if the first yields nothing useful.
  for (const auto root : {TRegistryRoot::LocalMachine, TRegistryRoot::CurrentUser}) {
    if (!registry.KeyExists(root, key)) continue;
    std::string result =
        IncludeTrailingPathDelimiter(ExtractFilePath(registry.ReadString(root, key, "").value_or("")));
    // The key's default value names the program file itself. When the program is not found in that
    // folder, the "Path" value replaces it, without a check of its own.
    if (result.empty() || result == "/" || ::access((result + ExeName).c_str(), F_OK) != 0) {
      if (auto path = registry.ReadString(root, key, "Path")) result = IncludeTrailingPathDelimiter(*path);
    }
    return result;
  }
  return {};
}

bool RegisterAppPath(const std::string& FileName) {
  const std::string name = ExtractFileName(FileName);
  if (name.empty()) return false;
  TRegistry registry;
  // Writes only "Path", the value GetAppPathsDir falls back to. "/opt/x/app" is stored under the
  // key "app" with "/opt/x/".
  return registry.WriteString(TRegistryRoot::LocalMachine, std::string(kAppPathsKey) + name, "Path",
                              IncludeTrailingPathDelimiter(ExtractFilePath(FileName)));
}

std::string GetSpecialFolder(TSpecialFolder Folder) {
  std::string folder;
  switch (Folder) {
    case TSpecialFolder::AppData:
      folder = UserConfigDir();
      break;
    case TSpecialFolder::LocalAppData:
      folder = UserDataDir();
      break;
    case TSpecialFolder::CommonAppData: {
      const auto dirs = SystemConfigDirs();
      if (!dirs.empty()) folder = dirs.front();
      break;
    }
    case TSpecialFolder::Documents:
    case TSpecialFolder::Desktop: {
      const bool documents = Folder == TSpecialFolder::Documents;
      folder = UserDir(documents ? "DOCUMENTS" : "DESKTOP");
      // Without a configured user folder the usual one under the home folder serves, but only if
      // it exists; otherwise the result stays empty.
      if (folder.empty() && !HomeDir().empty()) {
        const std::string standard = HomeDir() + (documents ? "/Documents" : "/Desktop");
        std::error_code ec;
        if (std::filesystem::is_directory(standard, ec)) folder = standard;
      }
      break;
    }
    case TSpecialFolder::Fonts:
      if (std::string data = UserDataDir(); !data.empty()) folder = data + "/fonts";
      break;
  }
  return IncludeTrailingPathDelimiter(folder);
}

// Tries the user's folder, then the system-wide one, then the registry, and takes the first that
// is not empty.
std::string FindAppDataFolder() {
  if (std::string folder = GetSpecialFolder(TSpecialFolder::AppData); !folder.empty()) return folder;
  if (std::string folder = GetSpecialFolder(TSpecialFolder::CommonAppData); !folder.empty()) return folder;
  const auto value = TRegistry().ReadString(TRegistryRoot::CurrentUser, kShellFoldersKey, "Common AppData");
  return value ? IncludeTrailingPathDelimiter(*value) : std::string();
}

std::string GetAppDataDir() {
  static std::mutex mutex;
  static std::string cache;
  std::lock_guard lock(mutex);
  // Only a found folder is kept: after an empty result the next call searches again. Once filled,
  // the cache does not follow later changes of the environment.
  if (cache.empty()) cache = FindAppDataFolder();
  return cache;
}

// --- Versions and files ------------------------------------------------------------------------

std::string ProgramFileName() {
  std::error_code ec;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

bool GetFileVersionInfo(const std::string& FileName, TFileVersionInfo& Info) {
  Info = {};
  // An empty name means the running program. Any file other than the running executable gives
  // false, with Info already reset.
  if (!FileName.empty() && !SameFile(FileName, ProgramFileName())) return false;
  Info = BuildVersion();
  return true;
}

bool GetFileVersion(const std::string& FileName, uint16_t& Major, uint16_t& Minor, uint16_t& Release,
                    uint16_t& Build) {
  TFileVersionInfo info;
  // The four parts are assigned even when the answer is false; they then hold the reset values,
  // not the caller's old ones.
  const bool found = GetFileVersionInfo(FileName, info);
  Major = info.Major;
  Minor = info.Minor;
  Release = info.Release;
  Build = info.Build;
  return found;
}

std::string GetFileVersionString(const std::string& FileName) {
  TFileVersionInfo info;
  GetFileVersionInfo(FileName, info);
  // Cleared so that FormatBuildInfo adds no " Beta"; this text is numbers and dots only.
  info.PreRelease = false;
  return FormatBuildInfo(info);
}

std::string FormatBuildInfo(const TFileVersionInfo& Info) {
  std::string text = IntToStr(Info.Major) + "." + IntToStr(Info.Minor) + "." + IntToStr(Info.Release) + "." +
                     IntToStr(Info.Build);
  if (Info.PreRelease) text += " Beta";
  return text;
}

int64_t GetFileSize64(const std::string& Path) {
  struct stat info {};
  // The literal name is tried first, so an existing file with '*' or '?' in its name is found as
  // itself. A folder counts as 0, as a missing file does.
  if (::stat(Path.c_str(), &info) == 0) return S_ISREG(info.st_mode) ? int64_t(info.st_size) : 0;
  const std::string name = ExtractFileName(Path);
  if (name.find_first_of("*?") == std::string::npos) return 0;
  const std::string folder = ExtractFilePath(Path);
  for (const auto& entry : ReadFolder(folder.empty() ? "." : folder)) {
    if (!MatchesMask(entry.name, name)) continue;
    const std::string full = folder + entry.name;
    // The first match in sorted order decides: with "a.txt" and "b.txt" the mask "*.txt" gives the
    // size of "a.txt". If that match is a folder, the result is 0 and no further entry is tried.
    return (::stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ? int64_t(info.st_size) : 0;
  }
  return 0;
}

bool IsExistingFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

bool HeadShowsPdf(std::string_view head) {
  // The signature may stand anywhere within these first bytes, so data ahead of it does no harm;
  // substr copes with a shorter head.
  head = head.substr(0, kPdfHeadSize);
  for (std::string_view signature : {"%PDF-1.", "!PS", "%PDF-2.", "%CSO-"})
    if (head.find(signature) != std::string_view::npos) return true;
  return false;
}

bool IsPdfFile(const std::string& FileName) {
  std::string head;
  return ReadHead(FileName, kPdfHeadSize, head) && HeadShowsPdf(head);
}

bool IsOleStorageFile(const std::string& FileName) {
  static constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  std::string head;
  // A compound file starts with its 512-byte header.
  return ReadHead(FileName, 512, head) && head.size() == 512 && head.compare(0, 8, kSignature) == 0;
}

bool IsOfficeOpenXmlFile(const std::string& FileName) {
  static constexpr std::string_view kExtensions[] = {".docx", ".docm", ".dotx", ".dotm", ".xlsx", ".xlsm",
                                                     ".xltx", ".xltm", ".xlsb", ".pptx", ".pptm", ".potx",
                                                     ".potm", ".ppsx", ".ppsm", ".xps"};
  const std::string ext = ExtractFileExt(FileName);
  // The extension is tested first, so files with other endings are not opened at all.
  if (std::none_of(std::begin(kExtensions), std::end(kExtensions),
                   [&](std::string_view e) { return SameTextAscii(e, ext); }))
    return false;
  std::string head;
  // These files are ZIP archives, recognised by the four bytes of a ZIP entry header. The contents
  // are not looked at, so another archive with such an extension passes too.
  return ReadHead(FileName, 4, head) && head == std::string_view("PK\x03\x04", 4);
}

bool IsOfficeXmlFile(const std::string& FileName) {
  if (!SameTextAscii(ExtractFileExt(FileName), ".xml")) return false;
  struct stat info {};
  // Tested before loading, as opening a pipe could wait for a writer without end.
  if (::stat(FileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  pugi::xml_document document;
  // parse_default drops processing instructions, so without parse_pi the loop below would find
  // none. Only the document's top level is searched, where Office puts its marker ahead of the
  // root element.
  if (!document.load_file(FileName.c_str(), pugi::parse_default | pugi::parse_pi)) return false;
  for (const auto& node : document.children())
    if (node.type() == pugi::node_pi && std::string_view(node.name()) == "mso-application") return true;
  return false;
}

bool MatchesMask(std::string_view Name, std::string_view Mask) {
  // "*.*" also matches names without a dot, following the Windows custom.
  if (Mask.empty() || Mask == "*.*") Mask = "*";
  // Greedy match with one backtrack point for the last "*": linear in practice, no recursion.
  size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
  while (n < Name.size()) {
    if (m < Mask.size() && Mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < Mask.size() && (Mask[m] == '?' || LowerAscii(Mask[m]) == LowerAscii(Name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      // On a mismatch the last "*" swallows one more character and matching resumes behind it.
      // With "abcb" and "a*b" the first 'b' uses up the mask at n = 2; the star then grows over
      // "b" and "c", and the final 'b' matches at n = 3.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < Mask.size() && Mask[m] == '*')
    ++m;
  return m == Mask.size();
}

void FindOldFiles(const std::string& Folder, std::vector<std::string>& List, const std::string& Mask,
                  bool Recurse) {
  // A flat search starts a fresh list, while a recursive one adds to what the caller passes in;
  // ListFolderFiles does the same.
  if (!Recurse) List.clear();
  FindOldFilesIn(Folder, List, Mask, Recurse, 0);
}

void ListFolderFiles(const std::string& Folder, std::vector<std::string>& List, const std::string& Mask,
                     bool Recursive) {
  if (!Recursive) List.clear();
  ListFolderFilesIn(Folder, List, Mask, Recursive, 0);
}

// --- Trash and the desktop's opener ------------------------------------------------------------

bool DeleteToRecycleBin(const std::string& Path, bool Confirm) {
  if (Path.empty()) return false;
  std::error_code ec;
  // Made absolute and freed of "." and ".." by text alone, without resolving links. Together with
  // lstat below this lets a link itself be trashed, even when its target is gone.
  const std::string full = std::filesystem::absolute(Path, ec).lexically_normal().string();
  struct stat info {};
  if (ec || ::lstat(full.c_str(), &info) != 0) return false;
  if (!FindProgramOnPath("gio").empty()) {
    TProcessOptions options;
    options.waitMs = 60000;
    options.quiet = true;  // a failure is said by the caller, in the program's words
    const TProcessResult result = RunProcess({"gio", "trash", "--", full}, options);
    // Once gio has run, its result is final. The built-in trash is used only if gio is not there
    // or could not be started.
    if (result.Started()) return result.Succeeded();
  }
  return MoveToHomeTrash(full);
}

bool ShellOpenFile(const std::string& FileName, const std::string& Application) {
  if (FileName.empty() || FileName[0] == '-') return false;
  const std::string folder = ExtractFilePath(FileName);
  if (Application.empty()) {
    return OpenWithDesktop(FileName, folder).Started();
  }
  TProcessOptions options;
  options.waitMs = 0;
  struct stat info {};
  // The program starts in the file's folder if that exists; otherwise workingDir stays unset. The
  // result tells only that the program started, as nothing waits for it.
  if (!folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    options.workingDir = folder;
  return RunProcess({Application, FileName}, options).Started();
}

// --- Others ------------------------------------------------------------------------------------

bool IsWindows64() {
  // True only for a 32-bit process on a 64-bit kernel; a 64-bit build answers false before asking
  // the system.
  if (sizeof(void*) != 4) return false;
  utsname system{};
  if (::uname(&system) != 0) return false;
  const std::string_view machine = system.machine;
  return machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "s390x";
}

std::string ExtractFilePath(std::string_view path) {
  const size_t slash = path.rfind('/');
  // The slash stays on the folder, so folder and ExtractFileName joined give the path again:
  // "/a/b.txt" splits into "/a/" and "b.txt".
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ExtractFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileExt(std::string_view path) {
  // The folder is cut off first, so the dot in "dir.d/file" does not count. "a.tar.gz" gives
  // ".gz", and a name that only starts with a dot, like ".old", is all extension.
  const std::string name = ExtractFileName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}
