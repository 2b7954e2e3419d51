#include "Libraries/PDF/Fonts/FontManager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/TempFileManager.h"
#include "Common/TextFormat.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "Libraries/PDF/Fonts/PdfFontSubset.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallingFont = "Schrift %s wird installiert...";
constexpr const char* kInstallError = "Error installing font: %s\r\nFilename: %s";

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

TCachedFontItemPtr TPdfFontManager::AddSubsetFont(TPdfSubsetFont& font, int32_t numCodeBytes) {
  if (!font.Font) return nullptr;
  TCachedFontItemPtr item = AddFont(font.BaseFont, font.ObjectId, font.GenerationId, std::move(font.Font));
  if (item && font.SpaceWidth != 0)
    item->SetSpaceCharInfo(font.SpaceCode, numCodeBytes, font.SpaceWidth, font.SpaceWidth);
  return item;
}

TCachedFontItemPtr TPdfFontManager::CreateTrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) {
  if (!objectManager_ || !subsetData.LoadOpenTypeFont()) return nullptr;
  if (FitsSimpleSubset(subsetData)) return CreateSimpleTrueTypeSubset(subsetData);
  // The Type 0 form: glyph-index codes, the characters through a ToUnicode map.
  std::u32string characters;
  for (const TPdfTrueTypeFontSubsetGlyphData& glyph : subsetData.Glyphs)
    if (glyph.Unicode > 0) characters += char32_t(glyph.Unicode);
  TType0FontSubset result;
  if (characters.empty() ||
      !CreateType0TrueTypeFont(*objectManager_, subsetData.FaceName, subsetData.Styles.Contains(fsBold),
                               subsetData.Styles.Contains(fsItalic), characters, subsetData.FontEmbedding,
                               subsetData.CreateSubset, subsetId_, result))
    return nullptr;
  TPdfSubsetFont font;
  font.ObjectId = result.FontRef->ObjectID();
  font.GenerationId = result.FontRef->GenerationID();
  font.BaseFont = result.BaseFont;
  auto* dict = dynamic_cast<TPdfDictionary*>(result.FontRef->AsObject());
  if (!dict) return nullptr;
  auto type0 = std::make_unique<TPdfDictFontType0>(objectManager_, nullptr);
  type0->SetFontNameParam(std::to_string(font.ObjectId) + "_" + std::to_string(font.GenerationId));
  type0->SetIsSystemFont(true);
  type0->LoadFont(*dict);
  type0->PrepareEncoding();
  type0->FontEncoding().InitEncoding(true);
  type0->FontEncoding().InitReverseMapping();
  font.Font = std::move(type0);
  if (auto space = result.Glyphs.find(U' '); space != result.Glyphs.end()) {
    font.SpaceCode = space->second;
    font.SpaceWidth = font.Font->FontEncoding().GetPdfCharacterWidth(space->second);
  }
  hasTTFSubset_ = true;
  return AddSubsetFont(font, 2);
}

TCachedFontItemPtr TPdfFontManager::CreateSimpleTrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) {
  if (!objectManager_) return nullptr;
  TPdfSubsetFont font = ::CreateSimpleTrueTypeSubset(*objectManager_, subsetData, subsetId_);
  return AddSubsetFont(font, 1);
}

TCachedFontItemPtr TPdfFontManager::CreateType1Subset(TPdfType1FontSubsetData& subsetData) {
  if (!objectManager_) return nullptr;
  TPdfSubsetFont font = ::CreateType1Subset(*objectManager_, subsetData);
  TPdfDictBaseFont* baseFont = font.Font.get();
  TCachedFontItemPtr item = AddSubsetFont(font, 1);
  // The whole program shows every code of the range by the WinAnsi character of the code.
  if (item && baseFont)
    for (int32_t code = baseFont->FirstChar(); code <= baseFont->LastChar(); ++code) {
      const char* name = WinAnsiEncodingTable[size_t(code)];
      const int32_t unicode = name ? GlobalNameUnicodeMapper().GetUnicode(name) : -1;
      const int32_t width = baseFont->FontEncoding().GetPdfCharacterWidth(code);
      item->RememberUsedMapping(code, 1, unicode > 0 ? unicode : code, width, width);
    }
  return item;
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
  for (const std::string& line : lines)
    if (const size_t eq = line.find('='); eq != std::string::npos) UnRegisterFont(line.substr(eq + 1));
}

void TPdfFontManager::SetPrivateFontsDirectory(const std::string& folder) {
  privateFontInstallDirectory_ = folder;
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) return;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string extension = LowerExtension(entry.path());
    if (!entry.is_regular_file(error) ||
        (extension != ".ttf" && extension != ".otf" && extension != ".ttc" && extension != ".pfb"))
      continue;
    // Always for this process only, whatever InstallPrivate says.
    RegisterFontFile(entry.path().string(), true);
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
