// The font service of one document: its settings, the font-item cache, the fonts added by name, the
// fonts created from installed faces (with their six-letter subset tags), the embedding of installed
// faces at save time, and the font files it writes and registers.
//
// Font files are written only into the install folder the caller names, through a temporary file in
// that folder that is renamed into place; registration is for this process only (the platform's
// application font set), never for the whole system.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Libraries/Font/FontOCR.h"
#include "Libraries/PDF/Fonts/FontCache.h"
#include "Libraries/PDF/Fonts/FontManagerIntf.h"

class TPdfTrueTypeFontSubsetData;
class TPdfType1FontSubsetData;
struct TPdfSubsetFont;

class TPdfFontManager : public IFontManager {
 public:
  TPdfFontManager();
  ~TPdfFontManager() override;

  // ---- life cycle ----
  void ClearCache() override;
  void SetPdfObjectManager(TPdfObjectManager* objectManager) override { objectManager_ = objectManager; }
  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress) override { progress_ = std::move(progress); }
  const std::shared_ptr<IPdfProgress>& GetProgress() const { return progress_; }

  // ---- settings ----
  TFontOCRMode GetOcrMode() const { return ocrMode_; }
  TFontOCRMode CurrentOcrMode() const { return currentOcrMode_; }
  void SetOcrMode(TFontOCRMode mode) { ocrMode_ = currentOcrMode_ = mode; }
  bool GetHasTTFSubset() const { return hasTTFSubset_; }
  const std::string& FontInstallDirectory() const { return fontInstallDirectory_; }
  // Stored with a trailing path delimiter.
  void SetFontInstallDirectory(const std::string& folder);
  bool ExtractSubsets() const { return extractSubsets_; }
  void SetExtractSubsets(bool value) { extractSubsets_ = value; }
  bool InstallFonts() const { return installFonts_; }
  void SetInstallFonts(bool value) { installFonts_ = value; }
  bool InstallPrivate() const { return installPrivate_; }
  void SetInstallPrivate(bool value) { installPrivate_ = value; }
  bool InstallFontsFromMem() const { return installFontsFromMem_; }
  void SetInstallFontsFromMem(bool value) { installFontsFromMem_ = value; }
  bool ReplaceSubsetFont() const { return replaceSubsetFont_; }
  void SetReplaceSubsetFont(bool value) { replaceSubsetFont_ = value; }
  bool GetCheckMsWordUnicodeRanges() const { return checkMsWordUnicodeRanges_; }
  void SetCheckMsWordUnicodeRanges(bool value) { checkMsWordUnicodeRanges_ = value; }
  const std::string& FontMappingCachePath() const { return fontMappingCachePath_; }
  void SetFontMappingCachePath(const std::string& value) { fontMappingCachePath_ = value; }
  const std::string& FontMapDirectoryName() const { return fontMapDirectoryName_; }
  void SetFontMapDirectoryName(const std::string& value) { fontMapDirectoryName_ = value; }
  // The tag the next embedded subset gets.
  const std::string& SubsetID() const { return subsetId_; }

  // ---- finding and adding fonts ----
  TCachedFontItemPtr AddFont(const std::string& psName, int32_t objectId, int32_t generationId,
                             std::unique_ptr<TPdfDictBaseFont> baseFont);
  // A font object without object number: a further item when the cache holds it already.
  TCachedFontItemPtr AddFont(const std::string& psName, std::unique_ptr<TPdfDictBaseFont> baseFont);
  TCachedFontItemPtr GetFontByID(int32_t id) const { return cache_.GetFontByID(id); }
  TCachedFontItemPtr GetFontByObjectID(int32_t objectId, int32_t generationId) const {
    return cache_.GetFontByObjectID(objectId, generationId);
  }
  TCachedFontItemPtr GetFontByName(const std::string& fontName, TFontStyles styles) const {
    return cache_.GetFontByName(fontName, styles);
  }
  bool GetObjectIDAndGenID(const TPdfCachedFontItem& item, int32_t& objectId, int32_t& generationId) const {
    return cache_.GetObjectID(item.BaseFont(), objectId, generationId);
  }
  bool AddFontToResourceDict(const std::string& psName, int32_t fontId, TPdfDictionary& fontDict) const {
    return cache_.AddFontToResourceDict(psName, fontId, fontDict, objectManager_);
  }
  // Drops the cached fonts that the references of a /Font dictionary point at.
  void RemoveBaseFontsFromCache(const TPdfDictionary& fontResources);
  std::unique_ptr<TPdfReference> AddOrFindDocumentFontRef(const std::string& fontName, TFontStyles styles);
  TFontItemPtr CreateStandardFontItem(const std::string& psName, const std::string& fontName) override;
  TPdfBaseFontItemCache& Cache() { return cache_; }

  // ---- fonts from installed faces ----
  bool CreateType0TrueTypeSubset(TPdfObjectManager& target, const std::string& faceName,
                                 const std::u32string& characters, TType0FontSubset& result) override;
  // A font of the installed face for the glyphs, written into the document: the simple form when every
  // code fits one byte once (and, for a non-symbolic TrueType face, every character has a glyph name),
  // else the Type 0 form. nullptr when the face cannot be loaded or no glyph can be written.
  TCachedFontItemPtr CreateTrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData);
  TCachedFontItemPtr CreateSimpleTrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData);
  // A simple font carrying the installed Type 1 face whole; nullptr without glyphs or face.
  TCachedFontItemPtr CreateType1Subset(TPdfType1FontSubsetData& subsetData);
  void EmbedDocumentFonts() override;

  // ---- font files and registration ----
  // Writes a font program into the install folder under the file-name form of the name (a free
  // "_1", "_2", ... name when a different file is there; a file of the same size is taken as it is);
  // returns the file, empty when the folder cannot be made or written.
  std::string WriteFontFile(const std::string& fontName, const std::string& extension,
                            const std::vector<uint8_t>& program);
  // Registers a font file for this process; false when a font of that name is registered already.
  // A file the platform refuses raises an error.
  bool RegisterFont(const std::string& fontName, const std::string& displayFontName,
                    const std::string& fileName);
  void UnRegisterFont(const std::string& fileName);
  // Unregisters every file this manager registered (the files stay where they are).
  void UnRegisterFonts();
  // Lines "name=file".
  std::vector<std::string> GetRegisteredFonts() const { return registeredFonts_; }
  // Registers every font file of the folder for this process.
  void SetPrivateFontsDirectory(const std::string& folder);
  void SendFontsChangedEvent();

  std::function<void(TPdfFontManager*)> OnFontsChanged;
  std::function<void(TPdfFontManager*, const std::string& fontName, const std::string& fileName)>
      OnFontInstall;

 private:
  TCachedFontItemPtr AddSubsetFont(TPdfSubsetFont& font, int32_t numCodeBytes);

  TPdfObjectManager* objectManager_ = nullptr;
  std::shared_ptr<IPdfProgress> progress_;
  TPdfBaseFontItemCache cache_;
  std::unique_ptr<TDocumentFontReferenceList> documentFontRefs_;
  std::string fontInstallDirectory_;
  std::string privateFontInstallDirectory_;
  std::string fontMappingCachePath_;
  std::string fontMapDirectoryName_;
  std::string subsetId_ = "AAAAAA";
  std::vector<std::string> registeredFonts_;
  TFontOCRMode ocrMode_ = TFontOCRMode::ocrNone;
  TFontOCRMode currentOcrMode_ = TFontOCRMode::ocrNone;
  bool extractSubsets_ = false;
  bool installFonts_ = false;
  bool installPrivate_ = false;
  bool installFontsFromMem_ = false;
  bool replaceSubsetFont_ = true;
  bool needReverseMapping_ = true;
  bool checkMsWordUnicodeRanges_ = false;
  bool hasTTFSubset_ = false;
};

// The font service a new document gets.
std::shared_ptr<IFontManager> CreateFontManager();

// The file-name form of a font name: the "+" after a subset tag and the characters that file names
// cannot hold become "_".
std::string FontFileNameForm(const std::string& fontName);
