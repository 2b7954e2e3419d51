#include "Platform/GnuGetText.h"

#include <fstream>
#include <mutex>
#include <system_error>

namespace {

constexpr uint32_t kMagic = 0x950412DE;
constexpr uint32_t kMagicSwapped = 0xDE120495;
constexpr uintmax_t kMaxCatalogueSize = 64u * 1024 * 1024;

struct TBoundCatalogue {
  std::shared_ptr<const TMoCatalogue> catalogue;
  std::string code = "de";
};

std::mutex& BoundMutex() {
  static std::mutex mutex;
  return mutex;
}

TBoundCatalogue& Bound() {
  static TBoundCatalogue bound;
  return bound;
}

class TReader {
 public:
  TReader(std::string_view bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}
  bool Word(size_t offset, uint32_t& value) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
    value = swapped_ ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    return true;
  }
  // The string of a table entry (length, offset); the terminating zero must be inside the file.
  bool Entry(size_t table, uint32_t index, std::string_view& text) const {
    uint32_t length = 0, offset = 0;
    if (!Word(table + size_t(index) * 8, length) || !Word(table + size_t(index) * 8 + 4, offset))
      return false;
    if (offset > bytes_.size() || bytes_.size() - offset <= length) return false;
    text = bytes_.substr(offset, length);
    return true;
  }

 private:
  std::string_view bytes_;
  bool swapped_;
};

}  // namespace

bool TMoCatalogue::LoadFromFile(const std::filesystem::path& fileName) {
  texts_.clear();
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(fileName, error);
  if (error || size < 28 || size > kMaxCatalogueSize) return false;
  std::ifstream in(fileName, std::ios::binary);
  std::string bytes(size_t(size), '\0');
  if (!in.read(bytes.data(), std::streamsize(bytes.size()))) return false;
  return LoadFromBytes(bytes);
}

bool TMoCatalogue::LoadFromBytes(std::string_view bytes) {
  texts_.clear();
  uint32_t magic = 0;
  if (!TReader(bytes, false).Word(0, magic) || (magic != kMagic && magic != kMagicSwapped)) return false;
  const TReader reader(bytes, magic == kMagicSwapped);
  uint32_t revision = 0, count = 0, originals = 0, translations = 0;
  if (!reader.Word(4, revision) || !reader.Word(8, count) || !reader.Word(12, originals) ||
      !reader.Word(16, translations))
    return false;
  // Only the major revision 0 is known; each entry needs 8 bytes in each table.
  if ((revision >> 16) != 0 || count > bytes.size() / 16) return false;
  std::unordered_map<std::string, std::string> texts;
  texts.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view original, translation;
    if (!reader.Entry(originals, i, original) || !reader.Entry(translations, i, translation)) return false;
    // A plural entry keys by its singular; its first form is the translation of the singular.
    original = original.substr(0, original.find('\0'));
    translation = translation.substr(0, translation.find('\0'));
    if (original.empty() || translation.empty()) continue;  // the header, untranslated entries
    texts.emplace(original, translation);
  }
  texts_ = std::move(texts);
  return true;
}

const std::string* TMoCatalogue::Find(std::string_view text) const {
  const auto found = texts_.find(std::string(text));
  return found == texts_.end() ? nullptr : &found->second;
}

bool BindTextDomainFile(const std::filesystem::path& fileName, std::string_view languageCode) {
  auto catalogue = std::make_shared<TMoCatalogue>();
  const bool loaded = !fileName.empty() && catalogue->LoadFromFile(fileName);
  std::lock_guard lock(BoundMutex());
  Bound().catalogue = loaded ? std::move(catalogue) : nullptr;
  Bound().code = loaded ? std::string(languageCode) : std::string("de");
  return loaded;
}

std::string CurrentLanguageCode() {
  std::lock_guard lock(BoundMutex());
  return Bound().code;
}

std::string TranslateText(std::string_view text) {
  std::shared_ptr<const TMoCatalogue> catalogue;
  {
    std::lock_guard lock(BoundMutex());
    catalogue = Bound().catalogue;
  }
  if (catalogue)
    if (const std::string* translation = catalogue->Find(text)) return *translation;
  return std::string(text);
}
