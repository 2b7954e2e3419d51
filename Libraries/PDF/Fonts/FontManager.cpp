#include "Libraries/PDF/Fonts/FontManager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/TempFileManager.h"
#include "Common/TextFormat.h"
#include "Libraries/Font/FontRepair.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallingFont = "Schrift %s wird installiert...";
constexpr const char* kInstallError = "Error installing font: %s\r\nFilename: %s";
constexpr const char* kCannotDelete = "Cannot delete fontfile \"%s\": %s";
constexpr const char* kRepairing = "Schrift %s wird repariert...";

std::string LowerExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension;
}

std::string WithDelimiter(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

TPdfFontManager::TPdfFontManager() {
  const TTempFileManager temp;
  fontInstallDirectory_ = WithDelimiter(temp.TempPath());
  progress_ = std::make_shared<TPdfProgressObject>();
}

TPdfFontManager::~TPdfFontManager() {
  cache_.Clear();
}

void TPdfFontManager::ClearCache() {
  cache_.Clear();
  hasTTFSubset_ = false;
}

void TPdfFontManager::SetFontInstallDirectory(const std::string& folder) {
  fontInstallDirectory_ = WithDelimiter(folder);
}

TCachedFontItemPtr TPdfFontManager::AddFont(const std::string& psName, int32_t objectId, int32_t generationId,
                                            std::unique_ptr<TPdfDictBaseFont> baseFont) {
  KV_ASSERT_MSG(baseFont, "AddFont: no font object");
  return cache_.CreateFontItem(psName, objectId, generationId, std::move(baseFont), false, nullptr);
}

TCachedFontItemPtr TPdfFontManager::AddFont(const std::string& psName,
                                            std::unique_ptr<TPdfDictBaseFont> baseFont) {
  KV_ASSERT_MSG(baseFont, "AddFont: no font object");
  if (TCachedFontItemPtr item = cache_.CreateFontItem(psName, baseFont.get(), false)) {
    // The cache holds this object already; the caller's ownership was only nominal.
    (void)baseFont.release();
    return item;
  }
  return cache_.CreateFontItem(psName, -1, -1, std::move(baseFont), false, nullptr);
}

void TPdfFontManager::RemoveBaseFontsFromCache(const TPdfDictionary& fontResources) {
  for (const auto& entry : fontResources.Entries())
    if (entry.Value && entry.Value->ObjectType() == otReference)
      cache_.RemoveBaseFontReference(static_cast<const TPdfReference&>(*entry.Value));
}

std::unique_ptr<TPdfReference> TPdfFontManager::AddOrFindDocumentFontRef(const std::string& fontName,
                                                                         TFontStyles styles) {
  if (!documentFontRefs_) documentFontRefs_ = std::make_unique<TDocumentFontReferenceList>(objectManager_);
  return documentFontRefs_->GetFontDictRef(fontName, styles);
}

TFontItemPtr TPdfFontManager::CreateStandardFontItem(const std::string& psName, const std::string& fontName) {
  return ::CreateStandardFontItem(psName, fontName);
}

bool TPdfFontManager::CreateType0TrueTypeSubset(TPdfObjectManager& target, const std::string& faceName,
                                                const std::u32string& characters, TType0FontSubset& result) {
  if (!CreateType0TrueTypeFont(target, faceName, false, false, characters, true, true, subsetId_, result))
    return false;
  hasTTFSubset_ = true;
  return true;
}

void TPdfFontManager::EmbedDocumentFonts() {
  const TFontEmbeddingMode mode = FontEmbedding();
  if (!objectManager_ || (mode != TFontEmbeddingMode::feSubset && mode != TFontEmbeddingMode::feFull)) return;
  ::EmbedDocumentFonts(*objectManager_, mode == TFontEmbeddingMode::feSubset, subsetId_);
}

std::string TPdfFontManager::WriteFontFile(const std::string& fontName, const std::string& extension,
                                           const std::vector<uint8_t>& program) {
  std::error_code error;
  const fs::path folder = fontInstallDirectory_;
  if (folder.empty() || (!fs::is_directory(folder, error) && !fs::create_directories(folder, error)))
    return {};
  const std::string base = FontFileNameForm(fontName);
  // The name never leaves the folder: the file-name form holds no path delimiter.
  for (int32_t n = 0; n < 10000; ++n) {
    const fs::path candidate = folder / (base + (n ? "_" + std::to_string(n) : std::string()) + extension);
    const bool exists = fs::exists(fs::symlink_status(candidate, error));
    if (exists) {
      if (fs::is_regular_file(fs::symlink_status(candidate, error)) &&
          fs::file_size(candidate, error) == program.size() && !error)
        return candidate.string();
      continue;
    }
    const bool written = WriteFileAtomically(candidate, [&](TStream& stream) {
      stream.WriteBuffer(program.data(), int64_t(program.size()));
      return true;
    });
    if (!written) return {};
    if (extension == ".ttf") hasTTFSubset_ = true;
    return candidate.string();
  }
  return {};
}

bool TPdfFontManager::RegisterFont(const std::string& fontName, const std::string& displayFontName,
                                   const std::string& fileName) {
  for (const std::string& line : registeredFonts_)
    if (const size_t eq = line.find('='); eq != std::string::npos && line.compare(0, eq, fontName) == 0)
      return false;
  if (progress_) progress_->RaiseStatusDetailEvent(FormatMessageText(kInstallingFont, {displayFontName}));
  if (!RegisterFontFile(fileName, installPrivate_))
    RaiseAssertion(FormatMessageText(kInstallError, {fontName, fileName}));
  if (LowerExtension(fileName) == ".ttf") hasTTFSubset_ = true;
  registeredFonts_.push_back(fontName + "=" + fileName);
  if (OnFontInstall) OnFontInstall(this, fontName, fileName);
  return true;
}

void TPdfFontManager::UnRegisterFont(const std::string& fileName) {
  std::error_code error;
  if (!fs::exists(fileName, error) || !UnRegisterFontFile(fileName, installPrivate_)) return;
  if (OnFontsChanged) OnFontsChanged(this);
  std::erase_if(registeredFonts_, [&](const std::string& line) {
    const size_t eq = line.find('=');
    return eq != std::string::npos && line.substr(eq + 1) == fileName;
  });
}

void TPdfFontManager::UnRegisterFonts() {
  const std::vector<std::string> lines = registeredFonts_;
  // The file of a line's font name: the value of the first line with that name.
  auto fileOf = [&](const std::string& line) {
    const std::string name = line.substr(0, line.find('='));
    for (const std::string& other : lines)
      if (const size_t eq = other.find('='); eq != std::string::npos && other.compare(0, eq, name) == 0)
        return other.substr(eq + 1);
    return std::string();
  };
  bool changed = false;
  std::error_code error;
  for (const std::string& line : lines)
    if (const std::string file = fileOf(line); !file.empty() && fs::exists(file, error))
      changed |= UnRegisterFontFile(file, installPrivate_);
  for (const uintptr_t handle : registeredMemFonts_)
    changed |= GetFontPlatform().UnRegisterFontFromMemory(handle);
  registeredMemFonts_.clear();
  if (changed && OnFontsChanged) OnFontsChanged(this);
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string file = line.substr(eq + 1);
    if (!fs::remove(file, error) && error)
      GetPdfPlatform().DebugPrint(FormatMessageText(kCannotDelete, {file, error.message()}));
  }
  registeredFonts_.clear();
  cache_.Clear();
}

bool TPdfFontManager::RegisterFontFromMemory(const TMemoryStream& program) {
  const uintptr_t handle = GetFontPlatform().RegisterFontFromMemory(program);
  if (handle == 0) return false;
  registeredMemFonts_.push_back(handle);
  if (OnFontsChanged) OnFontsChanged(this);
  return true;
}

void TPdfFontManager::SetPrivateFontsDirectory(const std::string& folder) {
  const size_t first = folder.find_first_not_of(" \t");
  const std::string trimmed = first == std::string::npos
                                  ? std::string()
                                  : folder.substr(first, folder.find_last_not_of(" \t") - first + 1);
  if (trimmed.empty() || trimmed == "\\" || trimmed == "/") return;
  std::error_code error;
  if (!fs::is_directory(trimmed, error) && !fs::create_directories(trimmed, error)) return;
  privateFontInstallDirectory_ = folder;
  // Always for this process only, whatever InstallPrivate says; links are not followed.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(trimmed, error))
    if (entry.is_regular_file(error) && !entry.is_symlink(error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const char* extension : {".ttf", ".ttc", ".otf"})
    for (const fs::path& file : files)
      if (LowerExtension(file) == extension && !RegisterFontFile(file.string(), true) &&
          RepairPrivateFont(file))
        RegisterFontFile(file.string(), true);
  for (const fs::path& file : files) {
    if (LowerExtension(file) != ".pfb") continue;
    fs::path metrics = file;
    metrics.replace_extension(".pfm");
    if (fs::is_regular_file(metrics, error)) RegisterFontFile(metrics.string() + "|" + file.string(), true);
  }
}

bool TPdfFontManager::RepairPrivateFont(const fs::path& file) {
  try {
    if (progress_)
      progress_->RaiseStatusDetailEvent(FormatMessageText(kRepairing, {file.filename().string()}));
    TFontRepair repair;
    repair.RepairOptions = {fontRepairOption_Cmap, fontRepairOption_Name};
    repair.RepairTrueTypeFont(file);
    if (progress_) progress_->RaiseStatusDetailEvent("");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TPdfFontManager::SendFontsChangedEvent() {
  if (OnFontsChanged && !registeredFonts_.empty()) OnFontsChanged(this);
}

std::shared_ptr<IFontManager> CreateFontManager() {
  return std::make_shared<TPdfFontManager>();
}

std::string FontFileNameForm(const std::string& fontName) {
  std::string name = fontName;
  if (name.size() > 6 && name[6] == '+') name[6] = '_';
  for (char& ch : name)
    if (std::string_view(" \"*,./:;<>?\\|").find(ch) != std::string_view::npos) ch = '_';
  if (name.empty() || name == "..") name = "_";
  return name;
}
