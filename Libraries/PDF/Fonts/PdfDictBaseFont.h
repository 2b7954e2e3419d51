// The common base of the font dictionary classes (TrueType, Type 1, Type 0, Type 3). A font object is a
// dictionary itself: a font made here writes its entries into the object, a document font keeps a
// pointer to its source dictionary (FontDict) and reads from that. Each font owns its encoding and holds
// the values of its font descriptor, the widths of a simple font and the embedded program stream.
//
// The font service creates a font object, sets the name parameter, calls LoadFont, then
// PrepareEncoding, then the encoding's InitEncoding with IsSubset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/EnumSet.h"
#include "Libraries/Font/ArrayTypes.h"
#include "Libraries/Font/FontPlatform.h"
#include "Libraries/Font/FontUtils.h"
#include "Libraries/Font/TTFOS2.h"
#include "Libraries/PDF/Fonts/FontTypes.h"
#include "Libraries/PDF/Fonts/PdfEncoding.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfObjectManager;
class TPdfStream;
class TTrueTypeSfntWrapper;
class TCffFont;
class IPdfProgress;

enum TBasefontInitState : uint8_t {
  bisLoaded,
  bisPrepareEncoding,
  bisInitEncoding,
  bisReverseEncoding,
  bisFontOcr,
  bisSubsetReplaced,
  bisInstalled
};
using TBasefontInitStates = TSet<TBasefontInitState>;

enum TFontDescriptorFlag : uint8_t {
  ffFixedPitch,
  ffSerif,
  ffSymbolic,
  ffScript,
  ffNonSymbolic,
  ffItalic,
  ffAllCap,
  ffSmallCap,
  ffForceBold
};
using TFontDescriptorFlags = TSet<TFontDescriptorFlag>;

// A character to add to a simple font's encoding, with the width (glyph units) wanted for it.
struct TUnicodeWithEntry {
  int32_t Unicode = -1;
  int32_t Width = 0;
};

// A font dictionary holds more than this many bytes of font program only when something is wrong.
constexpr int64_t kMaxFontProgramBytes = int64_t(64) << 20;
// The longest working base font name.
constexpr size_t kMaxBaseFontNameLength = 31;

class TPdfDictBaseFont : public TPdfDictionary {
 public:
  TPdfDictBaseFont(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfDictBaseFont() override;

  // Loads once from the font dictionary (callers of a font made here pass the object itself); later
  // calls return the first result. The dictionary must outlive the font object.
  bool LoadFont(TPdfDictionary& fontDict);
  bool PrepareEncoding();
  bool AddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes) {
    return DoAddCharactersToEncoding(unicodes);
  }
  void LoadEncoding(TStringArray& encoding) { DoLoadEncoding(encoding); }
  // Writes the 256 names as /Encoding: a standard name when they equal a standard table, else a new
  // encoding dictionary with /Differences.
  void SaveEncoding(const TStringArray& encoding);
  void LoadSimpleFontWidthArray(TIntArray& widths, double scaleFactor);
  void SaveSimpleFontWidthArray(const TIntArray& widths);
  void LoadBase14FontWidths(const std::string& standardFontName, const TStringArray& encoding,
                            TIntArray& widths);
  // The width of the text (UTF-8, written through the 8-bit code page) in glyph units; a code of
  // width 0 counts as 600.
  int32_t TextWidth(std::string_view text) const;

  void AddInitState(TBasefontInitState state) { initState_.Include(state); }
  bool HasInitState(TBasefontInitState state) const { return initState_.Contains(state); }
  void SetFontNameParam(const std::string& param) { fontNameParam_ = param; }
  // A new name parameter for a loaded font: its working name is formed again from its raw name.
  void RenameWithParam(const std::string& param) {
    fontNameParam_ = param;
    if (!rawBaseFontname_.empty()) SetBaseFontName(rawBaseFontname_);
  }
  void SetProgress(std::shared_ptr<IPdfProgress> progress);

  // Whether a name denotes a standard encoding table and which; false leaves the table unchanged.
  static bool LoadEncodingByName(std::string_view encodingName, TStringArray& encoding);
  // Puts the names of a /Differences array into the table at their codes (codes outside it ignored).
  static void ApplyDifferences(const TPdfArray& differences, TStringArray& encoding);
  static TFontDescriptorFlags ConvertFontDescriptorFlags(int32_t flags);
  // The name without a subset prefix, with "#xx" escapes turned into "_", cut so that the name
  // parameter still fits.
  static std::string CleanBaseFontName(const std::string& name, const std::string& param);

  // --- Properties ---
  bool IsValidFont() const { return isValidFont_; }
  TBasefontInitStates InitState() const { return initState_; }
  void SetInitState(TBasefontInitStates states) { initState_ = states; }
  bool Loaded() const { return HasInitState(bisLoaded); }
  bool IsFixedPitch() const { return isFixedPitch_; }
  bool IsSubset() const { return isSubset_; }
  TPdfDictionary* FontDict() const { return fontDict_; }
  const std::string& FontFileName() const { return fontFileName_; }
  void SetFontFileName(const std::string& name) { fontFileName_ = name; }
  TFontStyles FontStyles() const { return fontStyles_; }
  const std::string& FontID() const { return fontId_; }
  void SetFontID(const std::string& id) { fontId_ = id; }
  const std::string& FontFileID() const { return fontFileId_; }
  void SetFontFileID(const std::string& id) { fontFileId_ = id; }
  const std::string& SubType() const { return subType_; }
  const std::string& BaseFontName() const { return baseFontName_; }
  const std::string& RawBaseFontname() const { return rawBaseFontname_; }
  int32_t FirstChar() const { return firstChar_; }
  int32_t LastChar() const { return lastChar_; }
  TRealArray& FontMatrix() { return fontMatrix_; }
  const TRealArray& FontMatrix() const { return fontMatrix_; }
  const std::string& AliasName() const { return aliasName_; }
  TWritingMode WritingMode() const { return writingMode_; }
  void SetWritingMode(TWritingMode mode) { writingMode_ = mode; }
  bool IsCidKeyed() const { return isCidKeyed_; }
  bool IsTrueType() const { return isTrueTypeFont_; }
  bool IsPdfEmbedable() const { return isPdfEmbedable_; }
  int32_t UnitsPerEM() const { return unitsPerEM_; }
  int32_t LineGap() const { return lineGap_; }
  const std::string& FontName() const { return fontName_; }
  const std::string& FontFamily() const { return fontFamily_; }
  const std::string& FontStretch() const { return fontStretch_; }
  int32_t FontWeight() const { return fontWeight_; }
  TFontDescriptorFlags FontFlags() const { return fdFlags_; }
  TIntArray& FontBBox() { return fontBBox_; }
  const TIntArray& FontBBox() const { return fontBBox_; }
  double ItalicAngle() const { return italicAngle_; }
  double Ascent() const { return ascent_; }
  double Descent() const { return descent_; }
  double Leading() const { return leading_; }
  double CapHeight() const { return capHeight_; }
  double XHeight() const { return xHeight_; }
  double StemV() const { return stemV_; }
  double StemH() const { return stemH_; }
  double AvgWidth() const { return avgWidth_; }
  double MaxWidth() const { return maxWidth_; }
  double MissingWidth() const { return missingWidth_; }
  TPdfStream* FontFile() const { return fontFile_; }
  TPdfFontType FontType() const { return fontType_; }
  bool IsSystemFont() const { return systemFont_; }
  void SetIsSystemFont(bool value) { systemFont_ = value; }
  TEmbeddingRights EmbeddingRights() const { return embeddingRights_; }
  void SetEmbeddingRights(TEmbeddingRights value) { embeddingRights_ = value; }
  // Whether the font's program was registered with the system (from its extracted file or from
  // memory); the extraction step having run is the state bisInstalled.
  bool Registered() const { return registered_; }
  void SetRegistered() { registered_ = true; }
  TPdfEncoding& FontEncoding() const { return *fontEncoding_; }
  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  const TFontManagerPtr& PdfFontManager() const { return fontManager_; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }

  // Kept for callers that read a code's width straight from the font.
  int32_t CharWidth(uint8_t code) const { return fontEncoding_->GetPdfCharacterWidth(code); }
  bool HasFontProgram() const { return fontFile_ != nullptr; }

 protected:
  void DoInitialize(TPdfDictType& dictType) override { dictType = dtFont; }
  void DoAssign(const TPdfBaseObject& source) override;

  virtual bool DoAddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes);
  virtual bool DoLoadFont(TPdfDictionary& fontDict);
  virtual void DoLoadEncoding(TStringArray& encoding);
  virtual bool DoPrepareEncoding() { return false; }

  bool LoadFontDescriptor(TPdfDictionary& descriptor);
  bool GetCanUseUnicodesFromEncoding() const;
  void SetBaseFontName(const std::string& name);
  // Marks the encoding as one of an sfnt program addressed by Unicode (or symbol codes) and loads the
  // embedded program with its glyphs, cmap errors ignored; false when the stream does not decode. The
  // font library's error passes when the data is no sfnt font.
  bool LoadEmbeddedSfnt(TTrueTypeSfntWrapper& font, bool symbolic);
  // "%d_%d" of the stream's object id and generation.
  static std::string StreamObjectID(const TPdfStream& stream);

  bool isValidFont_ = false;
  TBasefontInitStates initState_;
  bool isFixedPitch_ = false;
  bool isSubset_ = false;
  TPdfDictionary* fontDict_ = nullptr;
  std::string fontFileName_;
  TFontStyles fontStyles_;
  std::string fontNameParam_;
  bool registered_ = false;
  std::string fontId_;
  std::string fontFileId_;
  std::string subType_;
  std::string baseFontName_;
  std::string rawBaseFontname_;
  int32_t firstChar_ = 0;
  int32_t lastChar_ = 0;
  TRealArray fontMatrix_{6};
  std::string aliasName_;
  TWritingMode writingMode_ = wmHorizontal;
  bool isCidKeyed_ = false;
  bool isTrueTypeFont_ = true;
  bool isPdfEmbedable_ = false;
  int32_t unitsPerEM_ = 0;
  int32_t lineGap_ = 0;
  std::string fontName_;
  std::string fontFamily_;
  std::string fontStretch_;
  int32_t fontWeight_ = 0;
  TFontDescriptorFlags fdFlags_;
  TIntArray fontBBox_{4};
  double italicAngle_ = 0, ascent_ = 905.0, descent_ = -212.0, leading_ = 0, capHeight_ = 0, xHeight_ = 0,
         stemV_ = 0, stemH_ = 0, avgWidth_ = 0, maxWidth_ = 0, missingWidth_ = 0;
  TPdfStream* fontFile_ = nullptr;
  TPdfFontType fontType_ = ftUnknownFont;
  bool systemFont_ = false;
  TEmbeddingRights embeddingRights_ = erRestrictedLicenseEmbedding;
  std::unique_ptr<TPdfEncoding> fontEncoding_;
  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  std::shared_ptr<IPdfProgress> progress_;
};

// One charset entry per glyph of an sfnt program, as the encodings of TrueType and CID fonts take them.
void BuildTrueTypeCharset(TTrueTypeSfntWrapper& font, bool symbolic, TttCharset& charset);
// Hands the entries of BuildTrueTypeCharset to the encoding.
void AddSfntCharset(const TttCharset& charset, TPdfEncoding& encoding);
// The glyphs of the first font of a CFF program as charset entries, addressed by name. The simple form
// gives a glyph its character codes (the program's built-in encoding) and widths scaled by the font
// matrix to glyph units; the CID form gives it its CID (its glyph index when the program is not
// CID-keyed). Returns the mean of the positive widths, 0 when there is none or no font.
double AddCffCharset(TCffFont& cff, TPdfEncoding& encoding, bool cidForm);
// The bytes of an sfnt font's CFF table; empty when the font is none or has no such table.
std::vector<uint8_t> SfntCffTable(TStream& data);
// The stream's decoded data, bounded; nullptr when the stream cannot be decoded or is too long.
TMemoryStream* DecodedFontProgram(TPdfStream& stream);
// /Subtype, or /SubType as some writers spell it.
std::string FontSubtype(const TPdfDictionary& dict);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// Loads the decoded program as an sfnt font; raises the font library's error when it is none.
void LoadSfntProgram(TStream& data, TTrueTypeSfntWrapper& font, bool loadGlyphs);
