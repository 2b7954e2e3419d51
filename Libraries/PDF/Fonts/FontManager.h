// The font service of one document: its settings, the font-item cache, the fonts added by name, the
// fonts created from installed faces (with their six-letter subset tags), the embedding of installed
// faces at save time, and the font files it writes and registers.
//
// Font files are written only into the install folder the caller names, through a temporary file in
// that folder that is renamed into place; registration is for this process only (the platform's
// application font set), never for the whole system.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Libraries/Font/FontOCR.h"
#include "Libraries/PDF/Fonts/FontCache.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/FontManagerIntf.h"

class TMemoryStream;
class TPdfFontManager;
struct TPdfSubsetFont;

class TPdfFontManager : public IFontManager, public std::enable_shared_from_this<TPdfFontManager> {
 public:
  TPdfFontManager();
  ~TPdfFontManager() override;

  // ---- life cycle ----
  void ClearCache() override;
  void SetPdfObjectManager(TPdfObjectManager* objectManager) override { objectManager_ = objectManager; }
  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress) override { progress_ = std::move(progress); }
  std::shared_ptr<IPdfProgress> GetProgress() const override { return progress_; }

  // ---- settings ----
  TFontOCRMode GetOcrMode() const override { return ocrMode_; }
  TFontOCRMode CurrentOcrMode() const { return currentOcrMode_; }
  void SetOcrMode(TFontOCRMode mode) override { ocrMode_ = currentOcrMode_ = mode; }
  bool GetHasTTFSubset() const override { return hasTTFSubset_; }
  // The folder set, or by default this user's private folder below the temporary folder.
  std::string FontInstallDirectory() const;
  void SetFontInstallDirectory(const std::string& folder) override;
  bool ExtractSubsets() const { return extractSubsets_; }
  void SetExtractSubsets(bool value) override { extractSubsets_ = value; }
  bool InstallFonts() const { return installFonts_; }
  void SetInstallFonts(bool value) override { installFonts_ = value; }
  bool InstallPrivate() const { return installPrivate_; }
  void SetInstallPrivate(bool value) override { installPrivate_ = value; }
  bool InstallFontsFromMem() const { return installFontsFromMem_; }
  void SetInstallFontsFromMem(bool value) override { installFontsFromMem_ = value; }
  bool ReplaceSubsetFont() const { return replaceSubsetFont_; }
  void SetReplaceSubsetFont(bool value) override { replaceSubsetFont_ = value; }
  bool GetCheckMsWordUnicodeRanges() const override { return checkMsWordUnicodeRanges_; }
  void SetCheckMsWordUnicodeRanges(bool value) override { checkMsWordUnicodeRanges_ = value; }
  const std::string& FontMappingCachePath() const { return fontMappingCachePath_; }
  void SetFontMappingCachePath(const std::string& value) override { fontMappingCachePath_ = value; }
  const std::string& FontMapDirectoryName() const { return fontMapDirectoryName_; }
  void SetFontMapDirectoryName(const std::string& mapName) override { fontMapDirectoryName_ = mapName; }
  TRenderType3Options RenderType3Options() const { return renderType3Options_; }
  void SetRenderType3Options(TRenderType3Options options) override { renderType3Options_ = options; }
  // Build the Unicode-to-code maps of the encodings loaded from resources (on by default).
  void SetNeedReverseMapping(bool value) { needReverseMapping_ = value; }

  // ---- glyph recognition ----
  std::shared_ptr<IFontOCR> GetFontOcrIntf() const override { return fontOcr_; }
  void SetFontOCR(std::shared_ptr<IFontOCR> recognizer) override { fontOcr_ = std::move(recognizer); }
  void SetCurrentOcrMode(TFontOCRMode mode) { currentOcrMode_ = mode; }
  // The cache folder with a delimiter, followed by the map name; empty without a cache folder or when
  // the folder cannot be made.
  std::string GetFontMapFilepath() const override;
  void FontOCR(int32_t fontId) override;
  // Recognition of one item of this service (its font must belong to this service).
  void RecognizeFontItem(TPdfFontItem& item);
  TFontOCRMappingEvent GetFontOcrMappingEvent() const override { return onFontOcrMapping_; }
  TInstallFontOcrLanguageEvent GetInstallFontOcrLanguageEvent() const override {
    return onInstallFontOcrLanguage_;
  }

  // ---- events ----
  void SetOnFontOcrMapping(TFontOCRMappingEvent event) override { onFontOcrMapping_ = std::move(event); }
  void SetOnFontsChanged(TFontsChangedEvent event) override { onFontsChanged_ = std::move(event); }
  void SetOnFontInstallEvent(TFontInstallEvent event) override { onFontInstall_ = std::move(event); }
  // Takes the place of RegisterFont for extracted files.
  void SetOnRegisterFontEvent(TRegisterFontEvent event) override { onRegisterFont_ = std::move(event); }
  const TRegisterFontEvent& OnRegisterFont() const { return onRegisterFont_; }
  // Asked once per AddFontResource call when a document font fails to load; without a handler the
  // load goes on with a substitute font.
  void SetOnFontDamaged(TFontDamagedEvent event) override { onFontDamaged_ = std::move(event); }
  void SetOnInstallFontOcrLanguageEvent(TInstallFontOcrLanguageEvent event) override {
    onInstallFontOcrLanguage_ = std::move(event);
  }

  // The tag the next embedded subset gets.
  const std::string& SubsetID() const { return subsetId_; }

  // ---- finding and adding fonts ----
  TFontItemPtr AddFont(const std::string& psName, int32_t objectId, int32_t generationId,
                       std::unique_ptr<TPdfDictBaseFont> baseFont) override;
  // A font object without object number: a further item when the cache holds it already.
  TFontItemPtr AddFont(const std::string& psName, std::unique_ptr<TPdfDictBaseFont> baseFont) override;
  TFontItemPtr GetFontByID(int32_t id) const override { return cache_.GetFontByID(id); }
  TFontItemPtr GetFontByObjectID(int32_t objectId, int32_t generationId) const override {
    return cache_.GetFontByObjectID(objectId, generationId);
  }
  TFontItemPtr GetFontByName(const std::string& fontName, TFontStyles styles) const override {
    return cache_.GetFontByName(fontName, styles);
  }
  // False as well for an item that is no item of a font service.
  bool GetObjectIDAndGenID(const IFontItem& fontItem, int32_t& objectId,
                           int32_t& generationId) const override;
  bool AddFontToResourceDict(const std::string& psName, int32_t fontId, TPdfDictionary& fontDict) override {
    return cache_.AddFontToResourceDict(psName, fontId, fontDict, objectManager_);
  }
  void RemoveBaseFontsFromCache(const TPdfDictionary& fontResources) override;
  std::unique_ptr<TPdfReference> AddOrFindDocumentFontRef(const std::string& fontName,
                                                          TFontStyles styles) override;
  // A font item for a named face (an object of its own, with /WinAnsiEncoding), not entered in the
  // cache or the document; never nullptr.
  TFontItemPtr CreateStandardFontItem(const std::string& psName, const std::string& fontName) override;
  // The fonts of a resource dictionary as items of the cache (resource names "/F1"), prepared for text,
  // followed by the inherited fonts whose resource names are not taken. Empty when the progress reports
  // an abort; a damaged font is replaced by a substitute unless the damaged-font event answers false
  // (the load error then leaves).
  TFontsPtr AddFontResource(TPdfDictionary& resourceDict) override {
    return AddFontResource(resourceDict, nullptr);
  }
  TFontsPtr AddFontResource(TPdfDictionary& resourceDict, const TFontsPtr& inheritedFonts) override;
  // Copies a font of another document (item and service of that document) into this document once
  // per display face (letter case ignored) and, for a font with a program, per program; nullptr when
  // the source has no font dictionary or is not a Type1, TrueType or Type0 font.
  TFontItemPtr ImportFont(const TFontItemPtr& fontItem,
                          const std::shared_ptr<IFontManager>& sourceFontManager) override;
  TPdfBaseFontItemCache& Cache() { return cache_; }

  // ---- fonts from installed faces ----
  bool CreateType0TrueTypeSubset(TPdfObjectManager& target, const std::string& faceName,
                                 const std::u32string& characters, TType0FontSubset& result) override;
  // A font of the installed face for the glyphs, written into the document: the simple form when every
  // code fits one byte once (and, for a non-symbolic TrueType face, every character has a glyph name),
  // else the Type 0 form. nullptr when the face cannot be loaded or no glyph can be written.
  TFontItemPtr CreateTrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) override;
  TFontItemPtr CreateSimpleTrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) override;
  // The Type 0 form: glyph-index codes, the characters through a ToUnicode map; nullptr when no glyph
  // has a Unicode value or the face has none of them.
  TFontItemPtr CreateType0TrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) override;
  // A simple font carrying the installed Type 1 face whole; nullptr without glyphs or face.
  TFontItemPtr CreateType1Subset(TPdfType1FontSubsetData& subsetData) override;
  void EmbedDocumentFonts() override;
  void EmbedFonts(const std::vector<TPdfDictionary*>& fonts, TFontEmbedReport& report) override;

  // ---- font files and registration ----
  // Makes sure the install folder is there. The default one is this user's private folder below the
  // temporary folder (made with mode 0700; a folder of that name that is a link or belongs to another
  // user is never used); false when the folder cannot be made or used.
  bool EnsureFontInstallDirectory();
  // Writes a font program into the install folder under the file-name form of the name (a free
  // "_1", "_2", ... name when another file is there; a file that holds the same program is taken as it
  // is); returns the file, empty when the folder cannot be made or no file can be written there. The
  // file goes with UnRegisterFonts, or with this service, or (when a font was registered from it, for
  // the process) when the process ends.
  std::string WriteFontFile(const std::string& fontName, const std::string& extension,
                            const std::vector<uint8_t>& program);
  // Registers a font file for this process; false when a font of that name is registered already.
  // A file the platform refuses raises an error.
  bool RegisterFont(const std::string& fontName, const std::string& displayFontName,
                    const std::string& fileName) override;
  void UnRegisterFont(const std::string& fileName) override;
  // Unregisters every file and program this manager registered, deletes the files it extracted (never
  // a file registered from elsewhere) and empties the font-item cache.
  void UnRegisterFonts() override;
  void GetRegisteredFonts(std::vector<std::string>& registeredFonts) const override {
    registeredFonts = registeredFonts_;
  }
  const std::vector<std::string>& RegisteredFonts() const { return registeredFonts_; }
  // Registers every font file of the folder for this process (creating the folder when missing); a
  // file the platform refuses is repaired in place and tried once more.
  void SetPrivateFontsDirectory(const std::string& folder) override;
  void SendFontsChangedEvent() override;
  // Registers a font program held in memory for this process; the handle is kept until
  // UnRegisterFonts. False when the platform refuses it.
  bool RegisterFontFromMemory(const TMemoryStream& program);
  // A ".ttf" program was extracted.
  void SetHasTTFSubset() { hasTTFSubset_ = true; }
  // A font was registered from the file: it stays when this service goes, until UnRegisterFonts or the
  // end of the process.
  void KeepFontFile(const std::string& file) { keptFontFiles_.push_back(file); }

 private:
  bool RepairPrivateFont(const std::filesystem::path& file);
  // Lets go of an extracted file; the last service that used it deletes it.
  void ReleaseFontFile(const std::string& file);
  std::vector<std::string> keptFontFiles_;  // files a font was registered from
  TCachedFontItemPtr AddSubsetFont(TPdfSubsetFont& font, int32_t numCodeBytes);
  void RaiseFontsChanged() {
    if (onFontsChanged_) onFontsChanged_(this);
  }

  TPdfObjectManager* objectManager_ = nullptr;
  std::shared_ptr<IPdfProgress> progress_;
  TPdfBaseFontItemCache cache_;
  std::unique_ptr<TDocumentFontReferenceList> documentFontRefs_;
  std::string fontInstallDirectory_;  // the default one is looked up when first needed
  std::string privateFontInstallDirectory_;
  std::string fontMappingCachePath_;
  std::string fontMapDirectoryName_;
  std::string subsetId_ = "AAAAAA";
  TEmbeddedPrograms embeddedPrograms_;  // the font programs EmbedFonts wrote into the document
  bool defaultInstallDirectory_ = true;
  std::vector<std::string> registeredFonts_;
  std::vector<std::string> fontFiles_;  // the files WriteFontFile gave out
  std::vector<uintptr_t> registeredMemFonts_;
  // Imported display faces (compared without case) with the font id of their copy.
  std::vector<std::pair<std::string, int32_t>> importedFonts_;
  std::shared_ptr<IFontOCR> fontOcr_;
  TFontOCRMappingEvent onFontOcrMapping_;
  TFontsChangedEvent onFontsChanged_;
  TFontInstallEvent onFontInstall_;
  TRegisterFontEvent onRegisterFont_;
  TFontDamagedEvent onFontDamaged_;
  TInstallFontOcrLanguageEvent onInstallFontOcrLanguage_;
  TRenderType3Options renderType3Options_;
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

  // The substitute font object for a face name: /TrueType dictionary entries with /WinAnsiEncoding read
  // as a Type 1 font, loaded from itself.
  std::unique_ptr<TPdfDictBaseFont> CreateSubstituteFont(const std::string& fontName);
  // A font object of this service by subtype (letter case ignored); nullptr for another subtype.
  std::unique_ptr<TPdfDictBaseFont> NewFontObject(const std::string& subtype);
  void CollectResourceFonts(TPdfDictionary& fontResources, std::vector<TCachedFontItemPtr>& loaded);
  bool Aborted() const;
  void Status(const std::string& text) const;
  void Detail(int32_t percent) const;
  TFontManagerPtr Self() { return weak_from_this().lock(); }
};

// The font service a new document gets.
std::shared_ptr<IFontManager> CreateFontManager();

// The file-name form of a font name: the "+" after a subset tag and the characters that file names
// cannot hold become "_".
std::string FontFileNameForm(const std::string& fontName);

// Tags the working name of a font loaded with its program by that program (the same at every load,
// other for another program), so that the extracted files of one font keep one name.
void TagFontName(TPdfDictBaseFont& font, const std::string& fontId);
