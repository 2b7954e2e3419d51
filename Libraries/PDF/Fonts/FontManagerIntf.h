// The per-document font service: the one interface through which a document, its object manager,
// parsers, font dictionaries, encodings, font items and the resource cache reach the fonts of their
// document.
//
// The object manager keeps the reference it is given and hands it to every tokenizer, cross-reference
// section, object stream and content parser it makes; those only hold it and pass it on. A null
// service is allowed everywhere (the repair scanner and the CMap reader work without one). The service
// is freed with its last reference.
//
// The header stays light: the types of the operations are only declared here; their users include the
// headers that define them (FontCache.h, PdfFontSubset.h, FontOCR.h, PdfTypes.h, FontPlatform.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/EnumSet.h"

class IPdfProgress;
class TPdfObjectManager;
class TPdfDictionary;
class TPdfReference;
class TPdfDictBaseFont;
class TPdfTrueTypeFontSubsetData;
class TPdfType1FontSubsetData;
class TFontOcrDataList;
class IFontOCR;
class IFontItem;
class IFonts;
class IFontManager;
struct TType0FontSubset;
struct TFontEmbedReport;
using TFontItemPtr = std::shared_ptr<IFontItem>;
using TFontsPtr = std::shared_ptr<IFonts>;

// Defined with their members in Libraries/Font/FontPlatform.h, Libraries/Font/FontOCR.h and
// Libraries/PDF/Objects/PdfTypes.h.
enum TFontStyle : uint8_t;
using TFontStyles = TSet<TFontStyle>;
enum TRenderType3Option : uint8_t;
using TRenderType3Options = TSet<TRenderType3Option>;
enum TFontOCRMode : uint8_t;
enum TFontOcrResult : uint8_t;
using TFontOCRMappingEvent = std::function<void(const TFontOcrDataList& list, TFontOcrResult& result)>;

// The events of the service; the sender is the service, except where noted.
// A font file was registered.
using TFontInstallEvent =
    std::function<void(IFontManager* sender, const std::string& fontName, const std::string& fontFile)>;
// Takes the place of the service's own registration of an extracted font file; `registered` tells
// whether the font now counts as installed.
using TRegisterFontEvent =
    std::function<void(IFontManager* sender, const std::string& fontName, const std::string& displayFontName,
                       const std::string& fontFilename, bool& registered)>;
// A document font failed to load: true goes on with a substitute font, false lets the error leave.
using TFontDamagedEvent =
    std::function<bool(IFontManager* sender, const std::string& fontName, const std::string& errorMsg)>;
// Asked before the glyphs of a font are recognised (the sender is the font item); true allows it.
using TInstallFontOcrLanguageEvent = std::function<bool(IFontItem* sender, int32_t langId)>;
// The set of registered fonts changed.
using TFontsChangedEvent = std::function<void(IFontManager* sender)>;

// What a save does with the fonts a document uses: keep them as they are, embed subsets, embed
// nothing, or embed whole font programs.
enum class TFontEmbeddingMode : uint8_t { feDoNotChange, feSubset, feNone, feFull };

class IFontManager {
 public:
  virtual ~IFontManager() = default;

  // ---- finding and adding fonts ----
  // The fonts of a resource dictionary as items of the cache (resource names "/F1"), prepared for text.
  virtual TFontsPtr AddFontResource(TPdfDictionary& resourceDict) = 0;
  // The same, followed by the inherited fonts whose resource names are not taken.
  virtual TFontsPtr AddFontResource(TPdfDictionary& resourceDict, const TFontsPtr& inheritedFonts) = 0;
  // An item for a font object that lives in the document under that object number.
  virtual TFontItemPtr AddFont(const std::string& psName, int32_t objectId, int32_t generationId,
                               std::unique_ptr<TPdfDictBaseFont> baseFont) = 0;
  // An item for a font object without object number.
  virtual TFontItemPtr AddFont(const std::string& psName, std::unique_ptr<TPdfDictBaseFont> baseFont) = 0;
  // A reference to the document's font dictionary for a name and styles, made on first request.
  virtual std::unique_ptr<TPdfReference> AddOrFindDocumentFontRef(const std::string& fontName,
                                                                  TFontStyles styles) = 0;

  // ---- glyph recognition and state ----
  virtual TFontOCRMode GetOcrMode() const = 0;
  virtual std::shared_ptr<IFontOCR> GetFontOcrIntf() const = 0;
  virtual TFontOCRMappingEvent GetFontOcrMappingEvent() const = 0;
  virtual TInstallFontOcrLanguageEvent GetInstallFontOcrLanguageEvent() const = 0;
  // The folder of the glyph-mapping cache with a delimiter, followed by the map name.
  virtual std::string GetFontMapFilepath() const = 0;
  virtual std::shared_ptr<IPdfProgress> GetProgress() const = 0;
  // A TrueType program was registered or extracted.
  virtual bool GetHasTTFSubset() const = 0;
  // Replaces the content of the list with the registered fonts, one "name=file" line each.
  virtual void GetRegisteredFonts(std::vector<std::string>& registeredFonts) const = 0;

  // ---- cache lookups (nullptr when not found) ----
  virtual TFontItemPtr GetFontByID(int32_t id) const = 0;
  virtual TFontItemPtr GetFontByObjectID(int32_t objectId, int32_t generationId) const = 0;
  virtual TFontItemPtr GetFontByName(const std::string& fontName, TFontStyles styles) const = 0;
  // Enters the cached font with that id into a /Font dictionary under psName.
  virtual bool AddFontToResourceDict(const std::string& psName, int32_t fontId, TPdfDictionary& fontDict) = 0;

  // ---- font files and registration ----
  virtual void UnRegisterFont(const std::string& fileName) = 0;
  virtual void UnRegisterFonts() = 0;
  virtual bool RegisterFont(const std::string& fontName, const std::string& displayFontName,
                            const std::string& fileName) = 0;

  // Empties the cache of loaded base-font items and forgets that a TrueType subset exists; the document
  // calls it on every close and when it is destroyed.
  virtual void ClearCache() = 0;
  // Drops the cached fonts that the references of a /Font dictionary point at.
  virtual void RemoveBaseFontsFromCache(const TPdfDictionary& fontResources) = 0;
  virtual void SendFontsChangedEvent() = 0;
  // A font item for a named face under a resource name, not entered in the document or the cache.
  virtual TFontItemPtr CreateStandardFontItem(const std::string& psName, const std::string& fontName) = 0;

  // ---- fonts from installed faces (nullptr when nothing can be written) ----
  virtual TFontItemPtr CreateTrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) = 0;
  virtual TFontItemPtr CreateSimpleTrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) = 0;
  virtual TFontItemPtr CreateType0TrueTypeSubset(TPdfTrueTypeFontSubsetData& subsetData) = 0;
  virtual TFontItemPtr CreateType1Subset(TPdfType1FontSubsetData& subsetData) = 0;

  // Recognises the glyphs of the cached font with that id.
  virtual void FontOCR(int32_t fontId) = 0;
  // Copies a font of another document (item and service of that document) into this document.
  virtual TFontItemPtr ImportFont(const TFontItemPtr& fontItem,
                                  const std::shared_ptr<IFontManager>& sourceFontManager) = 0;
  // Object number and generation of the font object of a cached item; false when it has none.
  virtual bool GetObjectIDAndGenID(const IFontItem& fontItem, int32_t& objectId,
                                   int32_t& generationId) const = 0;

  // ---- settings ----
  // Sets the mode and the mode in force.
  virtual void SetOcrMode(TFontOCRMode mode) = 0;
  virtual void SetFontOCR(std::shared_ptr<IFontOCR> recognizer) = 0;
  // Stored with a trailing path delimiter.
  virtual void SetFontInstallDirectory(const std::string& folder) = 0;
  // Registers every font file of the folder for this process.
  virtual void SetPrivateFontsDirectory(const std::string& folder) = 0;
  virtual void SetExtractSubsets(bool value) = 0;
  virtual void SetInstallFonts(bool value) = 0;
  virtual void SetInstallPrivate(bool value) = 0;
  virtual void SetInstallFontsFromMem(bool value) = 0;
  virtual void SetFontMappingCachePath(const std::string& value) = 0;
  virtual void SetFontMapDirectoryName(const std::string& mapName) = 0;
  virtual void SetReplaceSubsetFont(bool value) = 0;
  virtual void SetRenderType3Options(TRenderType3Options options) = 0;
  // The encodings built for this document leave out the scripts that word processors lay out on their
  // own (combining marks, Hebrew to Tibetan, Myanmar, Hangul Jamo, Ethiopic, Cherokee, the ideographic
  // space) when they choose the Unicode values that stand for codes.
  virtual bool GetCheckMsWordUnicodeRanges() const = 0;
  virtual void SetCheckMsWordUnicodeRanges(bool value) = 0;
  // Only stores the object manager (nullptr unbinds it before the document goes away).
  virtual void SetPdfObjectManager(TPdfObjectManager* objectManager) = 0;
  // Only stores the progress hub.
  virtual void SetProgress(std::shared_ptr<IPdfProgress> progress) = 0;

  // ---- events ----
  virtual void SetOnFontOcrMapping(TFontOCRMappingEvent event) = 0;
  virtual void SetOnFontsChanged(TFontsChangedEvent event) = 0;
  virtual void SetOnFontInstallEvent(TFontInstallEvent event) = 0;
  virtual void SetOnRegisterFontEvent(TRegisterFontEvent event) = 0;
  virtual void SetOnFontDamaged(TFontDamagedEvent event) = 0;
  virtual void SetOnInstallFontOcrLanguageEvent(TInstallFontOcrLanguageEvent event) = 0;

  // ---- saving ----
  // The embedding the next save applies; a service that cannot embed keeps the fonts as they are.
  virtual void SetFontEmbedding(TFontEmbeddingMode mode) { embedding_ = mode; }
  TFontEmbeddingMode FontEmbedding() const { return embedding_; }
  // Writes the installed faces of the fonts without a program into the document, as the embedding
  // asks (subset or full); the save calls it before writing. Nothing for a service that cannot embed.
  virtual void EmbedDocumentFonts() {}
  // Gives each of the fonts (font dictionaries of the document) that carries no program the program of
  // the installed face that stands in for it, whatever the embedding setting: for files that must hold
  // every font they show. The report names the fonts embedded and those left without a program, with the
  // reason. Nothing for a service that cannot embed.
  virtual void EmbedFonts(const std::vector<TPdfDictionary*>& fonts, TFontEmbedReport& report) {}
  // A Type 0 font (glyph indices as two-byte codes, with a ToUnicode map) of an installed face for the
  // characters, written through `target` (the document that will use it) with the face's program
  // reduced to them; false when the service has no such face.
  virtual bool CreateType0TrueTypeSubset(TPdfObjectManager& target, const std::string& faceName,
                                         const std::u32string& characters, TType0FontSubset& result) = 0;

 private:
  TFontEmbeddingMode embedding_ = TFontEmbeddingMode::feDoNotChange;
};
