/*
 * Maps CMap names to streams of their text, filled in two stages. SetCMapDirectory only registers
 * names, each with an empty slot; the text is read when a name is first looked up and then stays
 * in its slot. A lookup tries the CMap folder tree, then the system tree, then the archive, while
 * the two identity CMaps come from built-in text. The system folder and archive path are set
 * first, because SetCMapDirectory reads them when it registers names. Lookups and registration
 * hold the same lock.
 */
#include "Libraries/PDF/Fonts/ExternalCMaps.h"

#include "Common/ZipLibrary.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Platform/SystemPlatform.h"

namespace fs = std::filesystem;

namespace {

// The root counts as depth 0, so folders up to 16 levels below it are read and deeper ones are
// passed over without an error.
constexpr int kMaxFolderDepth = 16;
// No CMap comes near this; a larger file or archive entry is not a CMap.
constexpr uint64_t kMaxCMapBytes = 64ull << 20;

// One dot anywhere is enough: "UniJIS-UCS2-H" registers, "readme.txt" does not. RegisterFolder
// asks this of folders too, so a folder with a dot in its name adds no names.
bool HasExtension(const std::string& fileName) {
  return fileName.find('.') != std::string::npos;
}

bool IsIdentityH(std::string_view name) {
  return SameTextAscii(name, "Identity-H");
}

// Maps 256 codes to the CIDs of equal value: 256 gives "<0100> <01FF> 256". The longest line, for
// 65280, has 21 characters and fits the buffer.
std::string FormatCidRangeLine(int32_t first) {
  char line[40];
  std::snprintf(line, sizeof line, "<%04X> <%04X> %d\r\n", first, first + 255, first);
  return line;
}

// Holds the archive open for one scope. Get() is null when opening failed, so callers test it
// first. Copying is barred because two owners would discard the same handle twice.
class TZipArchive {
 public:
  explicit TZipArchive(const fs::path& path) {
    int error = 0;
    archive_ = ZipLibrary().open(path.c_str(), ZIP_RDONLY, &error);
  }
  ~TZipArchive() {
    if (archive_) ZipLibrary().discard(archive_);
  }
  TZipArchive(const TZipArchive&) = delete;
  TZipArchive& operator=(const TZipArchive&) = delete;
  zip_t* Get() const { return archive_; }

 private:
  zip_t* archive_ = nullptr;
};

}  // namespace

bool IsPlainCMapName(std::string_view name) {
  // The length 4 is spelled out because the set contains a NUL; read as a C string it would end
  // there and lose the NUL and the colon.
  return !name.empty() && name.find_first_of(std::string_view("/\\\0:", 4)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// Makes "unijis-ucs2-h" and "UniJIS-UCS2-H" one key; the map keeps the spelling registered first.
bool TPdfExternalCMaps::TCaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return AsciiLower(a) < AsciiLower(b);
}

TPdfExternalCMaps::TPdfExternalCMaps() = default;
TPdfExternalCMaps::~TPdfExternalCMaps() = default;

// Clearing the map destroys the loaded streams, so pointers from GetCMapByName end here. The order
// of the registrations does not decide which source is read; Lookup does that.
void TPdfExternalCMaps::SetCMapDirectory(const fs::path& folder) {
  std::lock_guard guard(lock_);
  cmapList_.clear();
  cmapDir_ = folder;
  RegisterFolder(cmapDir_, 0);
  if (!systemDir_.empty()) RegisterFolder(systemDir_, 0);
  RegisterArchive();
}

void TPdfExternalCMaps::RegisterFolder(const fs::path& folder, int depth) {
  if (folder.empty() || depth > kMaxFolderDepth) return;
  std::error_code error;
  // A missing or unreadable folder sets the error code and simply adds no names.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (HasExtension(name) || IsIdentityH(name)) continue;
    // Kept apart from the walk's own error, so that one entry whose kind can't be read does not
    // end the loop.
    std::error_code kindError;
    if (it->is_symlink(kindError) && it->is_directory(kindError)) continue;  // no loops through links
    if (it->is_directory(kindError))
      RegisterFolder(it->path(), depth + 1);
    else if (it->is_regular_file(kindError))
      cmapList_[name] = nullptr;
  }
}

// An entry inside an archive folder registers with its path, which no lookup can match because
// plain names hold no slash.
void TPdfExternalCMaps::RegisterArchive() {
  std::error_code error;
  if (archive_.empty() || !fs::is_regular_file(archive_, error)) return;
  TZipArchive zip(archive_);
  if (!zip.Get()) return;
  const zip_int64_t count = ZipLibrary().get_num_entries(zip.Get(), 0);
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = ZipLibrary().get_name(zip.Get(), zip_uint64_t(i), 0)) cmapList_[name] = nullptr;
}

// Compares the names of existing entries instead of joining the wanted name to the folder, so
// letter case doesn't matter and the name never becomes part of a path. A match that is too large
// or can't be opened is passed over and the search goes on. An empty file counts as found, whereas
// LoadFromArchive refuses an empty entry.
bool TPdfExternalCMaps::LoadFromFolder(const fs::path& folder, const std::string& name, int depth,
                                       std::vector<uint8_t>& bytes) const {
  if (folder.empty() || depth > kMaxFolderDepth) return false;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (IsIdentityH(entry)) continue;
    std::error_code kindError;
    if (it->is_directory(kindError)) {
      if (!it->is_symlink(kindError) && LoadFromFolder(it->path(), name, depth + 1, bytes)) return true;
      continue;
    }
    // The file of the name in this folder, its letter case as the folder has it.
    if (!SameTextAscii(entry, name) || !it->is_regular_file(kindError)) continue;
    const uint64_t size = it->file_size(kindError);
    if (kindError || size > kMaxCMapBytes) continue;
    std::ifstream file(it->path(), std::ios::binary);
    if (!file) continue;
    bytes.resize(size_t(size));
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    // Keeps only the bytes really read, in case the file became shorter after its size was taken.
    bytes.resize(size_t(file.gcount()));
    return true;
  }
  return false;
}

bool TPdfExternalCMaps::LoadFromArchive(const std::string& name, std::vector<uint8_t>& bytes) const {
  std::error_code error;
  if (archive_.empty() || !fs::is_regular_file(archive_, error)) return false;
  TZipArchive zip(archive_);
  if (!zip.Get()) return false;
  const zip_int64_t index = ZipLibrary().name_locate(zip.Get(), name.c_str(), ZIP_FL_NOCASE);
  zip_stat_t stat;
  if (index < 0 || ZipLibrary().stat_index(zip.Get(), zip_uint64_t(index), 0, &stat) != 0) return false;
  // Only the fields flagged in valid are filled, so the size is tested after its flag.
  if (!(stat.valid & ZIP_STAT_SIZE) || stat.size == 0 || stat.size > kMaxCMapBytes) return false;
  zip_file_t* file = ZipLibrary().fopen_index(zip.Get(), zip_uint64_t(index), 0);
  if (!file) return false;
  bytes.resize(size_t(stat.size));
  const zip_int64_t read = ZipLibrary().fread(file, bytes.data(), stat.size);
  // Closed before the result is checked, so a failed read closes it too.
  ZipLibrary().fclose(file);
  if (read < 0) return false;
  bytes.resize(size_t(read));
  return !bytes.empty();
}

// The caller holds lock_. A name that was never registered returns nullptr without a disk search,
// and a failed load leaves the slot empty, so the next call tries again.
TPdfStream* TPdfExternalCMaps::Lookup(std::string_view cmapName) {
  auto makeGenerated = [this](const char* name, const std::string& text) {
    auto& slot = cmapList_[name];
    if (slot) return;
    slot = std::make_unique<TPdfStream>();
    slot->DecodedData().Bytes().assign(text.begin(), text.end());
    slot->SetDecoded();
  };
  // Both slots are filled before the requested name is searched, so the generated text wins over a
  // file or archive entry of the same name, and comes back after SetCMapDirectory has emptied the
  // map.
  if (!cmapList_.contains("Identity-H") || !cmapList_["Identity-H"])
    makeGenerated("Identity-H", IdentityHText());
  if (!cmapList_.contains("Adobe-Identity-UCS2") || !cmapList_["Adobe-Identity-UCS2"])
    makeGenerated("Adobe-Identity-UCS2", AdobeIdentityUcs2Text());
  if (!IsPlainCMapName(cmapName)) return nullptr;
  const auto found = cmapList_.find(std::string(cmapName));
  if (found == cmapList_.end()) return nullptr;
  if (found->second) return found->second.get();
  std::vector<uint8_t> bytes;
  if (!LoadFromFolder(cmapDir_, found->first, 0, bytes) &&
      !LoadFromFolder(systemDir_, found->first, 0, bytes) && !LoadFromArchive(found->first, bytes))
    return nullptr;
  found->second = std::make_unique<TPdfStream>();
  found->second->DecodedData().Bytes() = std::move(bytes);
  found->second->SetDecoded();
  return found->second.get();
}

TPdfStream* TPdfExternalCMaps::GetCMapByName(std::string_view cmapName) {
  std::lock_guard guard(lock_);
  return Lookup(cmapName);
}

bool TPdfExternalCMaps::GetCMapText(std::string_view cmapName, std::vector<uint8_t>& text) {
  std::lock_guard guard(lock_);
  TPdfStream* stream = Lookup(cmapName);
  if (!stream) return false;
  // Copied under the lock, so the caller's text outlasts a later change of folder, unlike the
  // pointer GetCMapByName returns.
  text = stream->DecodedData().Bytes();
  return true;
}

std::string TPdfExternalCMaps::IdentityHText() {
  std::string text =
      "/CIDInit /ProcSet findresource begin\r\n12 dict begin\r\nbegincmap\r\n/CIDSystemInfo 3 dict dup "
      "begin\r\n"
      "  /Registry (Adobe) def\r\n  /Ordering (Identity) def\r\n  /Supplement 0 def\r\nend def\r\n"
      "/CMapName /Identity-H def\r\n/CMapVersion 10.001 def\r\n/CMapType 1 def\r\n/XUID [1 10 25404 9999] "
      "def\r\n"
      "/WMode 0 def\r\n1 begincodespacerange\r\n<0000> <FFFF>\r\nendcodespacerange\r\n";
  int32_t first = 0;
  // The 256 ranges are split because a CMap block holds at most 100. The code runs on across
  // blocks, which start at 0000, 6400 and C800, and 256 ranges of 256 codes cover 0000 to FFFF.
  for (const int lines : {100, 100, 56}) {
    text += std::to_string(lines) + " begincidrange\r\n";
    for (int i = 0; i < lines; ++i, first += 256)
      text += FormatCidRangeLine(first);
    text += "endcidrange\r\n";
  }
  text +=
      "endcmap\r\nCMapName currentdict /CMap defineresource pop\r\nend\r\nend\r\n%%EndResource\r\n%%EOF\r\n";
  return text;
}

std::string TPdfExternalCMaps::AdobeIdentityUcs2Text() {
  return "/CIDInit /ProcSet findresource begin\r\n12 dict begin\r\nbegincmap\r\n/CIDSystemInfo 3 dict dup "
         "begin\r\n"
         "  /Registry (Adobe) def\r\n  /Ordering (UCS2) def\r\n  /Supplement 0 def\r\nend def\r\n"
         "/CMapName /Adobe-Identity-UCS2 def\r\n/CMapVersion 1.0 def\r\n/CMapType 2 def\r\n"
         "2 begincodespacerange\r\n<0000> <FFFF>\r\nendcodespacerange\r\nendcmap\r\n"
         "CMapName currentdict /CMap defineresource pop\r\nend\r\nend\r\n%%EndResource\r\n%%EOF\r\n";
}

TPdfExternalCMaps& GlobalExternalCMaps() {
  static TPdfExternalCMaps store;
  static std::once_flag once;
  // The first caller sets up the store while others wait. SetCMapDirectory comes last because it
  // registers from the two paths set before it.
  std::call_once(once, [] {
    const fs::path program = GetSystemPlatform().GetProgramPath();
    store.SetSystemDirectory("/usr/share/poppler/cMap");
    store.SetArchivePath(program / "CMAPs.zip");
    store.SetCMapDirectory(program / "CMap");
  });
  return store;
}
