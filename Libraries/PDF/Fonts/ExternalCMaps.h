// The named CMaps: composite fonts name their encoding CMap ("UniJIS-UCS2-H") instead of embedding it,
// and CMap programs refer to others with usecmap. The store finds a CMap by name in the folder "CMap"
// beside the program (with subfolders), in the system's CMap folder (with subfolders), in the archive
// "CMAPs.zip" beside the program, or, for "Identity-H" and "Adobe-Identity-UCS2", in text made here.
// Names compare ignoring case. Only plain names are looked up: a name with a path separator or ".."
// is never found, and only files inside the folders are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TPdfStream;

class TPdfExternalCMaps {
 public:
  TPdfExternalCMaps();
  ~TPdfExternalCMaps();

  const std::filesystem::path& CMapDirectory() const { return cmapDir_; }
  // Forgets every entry and loaded text and registers the names found in the folder tree, the system
  // folder tree and the archive.
  void SetCMapDirectory(const std::filesystem::path& folder);
  // The second folder tree searched after the CMap folder; takes effect at the next SetCMapDirectory.
  void SetSystemDirectory(const std::filesystem::path& folder) { systemDir_ = folder; }
  void SetArchivePath(const std::filesystem::path& archive) { archive_ = archive; }

  // The stream whose decoded data hold the named CMap's text; nullptr when the name is not known or
  // its text cannot be found. The store keeps the stream until the folder is set again.
  TPdfStream* GetCMapByName(std::string_view cmapName);
  // A copy of the named CMap's text; false when there is none.
  bool GetCMapText(std::string_view cmapName, std::vector<uint8_t>& text);

  // The generated texts.
  static std::string IdentityHText();
  static std::string AdobeIdentityUcs2Text();

 private:
  struct TCaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  void RegisterFolder(const std::filesystem::path& folder, int depth);
  void RegisterArchive();
  bool LoadFromFolder(const std::filesystem::path& folder, const std::string& name, int depth,
                      std::vector<uint8_t>& bytes) const;
  bool LoadFromArchive(const std::string& name, std::vector<uint8_t>& bytes) const;
  TPdfStream* Lookup(std::string_view cmapName);

  std::recursive_mutex lock_;
  std::map<std::string, std::unique_ptr<TPdfStream>, TCaseInsensitiveLess> cmapList_;
  std::filesystem::path cmapDir_;
  std::filesystem::path systemDir_;
  std::filesystem::path archive_;
};

// The process-wide store: the folder "CMap" and the archive "CMAPs.zip" beside the program, and the
// system folder of CMaps (/usr/share/poppler/cMap).
TPdfExternalCMaps& GlobalExternalCMaps();

// Whether a CMap name may be looked up at all: not empty, no path separator, no "..", no NUL.
bool IsPlainCMapName(std::string_view name);
