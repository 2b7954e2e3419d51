// System utilities shared by every program: installed programs and folders, file versions, document
// files recognised by content, folder listings, the trash and the desktop's opener, command-line
// switches, the language list, and user texts for errors.
//
// The functions report failure by an empty text, 0 or false and raise nothing, except where a
// comment says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/CommandLine.h"
#include "Platform/ErrorMessages.h"
#include "Platform/Languages.h"
#include "Platform/Mail.h"
#include "Platform/StringList.h"

// --- Installed programs and folders ------------------------------------------------------------

// The folder registered for a program under "SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\"
// + its file name in the registry store, the local-machine root first, then the current user's: the
// folder of the key's default value when that folder holds ExeName, else the key's "Path" value;
// with a trailing delimiter; empty when neither root has the key. The first key found ends the search.
std::string GetAppPathsDir(const std::string& ExeName);
// Writes the folder of FileName (with a trailing delimiter) as "Path" under the program's App Paths key
// of the local-machine root, creating the key.
bool RegisterAppPath(const std::string& FileName);

enum class TSpecialFolder {
  AppData,        // the user's settings: $XDG_CONFIG_HOME
  LocalAppData,   // the user's data: $XDG_DATA_HOME
  CommonAppData,  // the settings of all users: the first of $XDG_CONFIG_DIRS
  Documents,      // the user's documents folder (user-dirs.dirs, else ~/Documents when it exists)
  Desktop,        // the user's desktop folder (likewise)
  Fonts,          // the user's fonts: $XDG_DATA_HOME/fonts
};
// The folder with a trailing delimiter; empty when it cannot be determined.
std::string GetSpecialFolder(TSpecialFolder Folder);
// The user's application-data folder, else that of all users, else the registry store's value
// "Common AppData" of HKEY_CURRENT_USER "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell
// Folders"; with a trailing delimiter, empty when none is known. Not cached.
std::string FindAppDataFolder();
// FindAppDataFolder, kept after the first non-empty answer (process-wide, thread-safe).
std::string GetAppDataDir();

// --- Versions and files ------------------------------------------------------------------------

// The running program's file.
std::string ProgramFileName();

struct TFileVersionInfo {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
  bool PreRelease = false;
};
// The version of a program of this system: only the running program carries one (its build version);
// FileName empty or naming the running program. False for every other file.
bool GetFileVersionInfo(const std::string& FileName, TFileVersionInfo& Info);
bool GetFileVersion(const std::string& FileName, uint16_t& Major, uint16_t& Minor, uint16_t& Release,
                    uint16_t& Build);
// "major.minor.release.build"; "0.0.0.0" for a file without a version.
std::string GetFileVersionString(const std::string& FileName);
// The four numbers, plus " Beta" for a pre-release.
std::string FormatBuildInfo(const TFileVersionInfo& Info);

// The 64-bit size of the file the path names (the name part may hold the wildcards "*" and "?": the
// first matching entry counts); 0 when there is none or it is a folder.
int64_t GetFileSize64(const std::string& Path);
// An existing file that is no folder.
bool IsExistingFile(const std::string& path);

// The first 256 bytes of the file hold "%PDF-1.", "%PDF-2.", "!PS" or "%CSO-" somewhere.
bool IsPdfFile(const std::string& FileName);
// The first bytes of a file (the first kPdfHeadSize of them count) hold a PDF signature, as IsPdfFile
// looks for it.
inline constexpr size_t kPdfHeadSize = 256;
bool HeadShowsPdf(std::string_view head);
// The file is a compound (OLE2 structured storage) file: the compound-file signature and a whole header.
bool IsOleStorageFile(const std::string& FileName);
// One of the 16 Office Open XML extensions (".docx" ... ".xps", any case) and a ZIP container.
bool IsOfficeOpenXmlFile(const std::string& FileName);
// A well-formed ".xml" document with a top-level "mso-application" processing instruction.
bool IsOfficeXmlFile(const std::string& FileName);

// Name matches a file mask of "*" and "?" wildcards, ignoring ASCII case ("*.*" matches every name).
bool MatchesMask(std::string_view Name, std::string_view Mask);
// The full paths of the files with the extension ".old" (exact case) whose names match Mask in Folder.
// Without Recurse the list is emptied first and hidden entries are skipped; with Recurse the list is
// kept and matching folders are searched too (symbolic links to folders are not followed).
void FindOldFiles(const std::string& Folder, std::vector<std::string>& List, const std::string& Mask,
                  bool Recurse);
// The full paths of the files matching Mask in Folder, leaving out folders and files with the
// extension ".old" (exact case). Without Recursive the list is emptied first; with it the list is
// kept and every sub-folder is listed the same way (symbolic links to folders are not followed).
void ListFolderFiles(const std::string& Folder, std::vector<std::string>& List, const std::string& Mask,
                     bool Recursive);

// --- Trash and the desktop's opener ------------------------------------------------------------

// Moves a file or folder to the trash ("gio trash" when installed, else the freedesktop trash in
// $XDG_DATA_HOME/Trash). Confirm is kept for callers; nothing ever asks.
bool DeleteToRecycleBin(const std::string& Path, bool Confirm);
// With an Application: starts it with FileName as its one argument; without: hands FileName to the
// desktop's opener. Both start in the file's folder when it exists. A FileName that begins with "-"
// is refused.
bool ShellOpenFile(const std::string& FileName, const std::string& Application);

// --- Others ------------------------------------------------------------------------------------

// True when this is a 32-bit process on a 64-bit system.
bool IsWindows64();

// The folder part of a path (up to and with its last "/"), and the name part.
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
// The extension of a name with its dot ("a.old" gives ".old"), empty when there is none.
std::string ExtractFileExt(std::string_view path);
