// The encoding of one font: it joins the character codes of PDF strings, the CIDs of a composite font,
// the glyphs of the font program (names, glyph indices, widths) and the Unicode values the text stands
// for. The font dictionaries fill it and call InitEncoding; text extraction asks it for the Unicode of a
// code, text writing for the code (and byte count) of a Unicode value, and both for widths.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/Font/ArrayTypes.h"
#include "Libraries/Font/FontPlatform.h"
#include "Libraries/PDF/Fonts/CIDWidths.h"
#include "Libraries/PDF/Fonts/CMap.h"
#include "Libraries/PDF/Fonts/FontTypes.h"
#include "Libraries/PDF/Fonts/PdfCharset.h"
#include "Libraries/PDF/Objects/PdfFactories.h"

class TPdfObjectManager;
class TTrueTypeSfntWrapper;
class TFontOcrDataList;
class IPdfProgress;

enum TEncodingMapType : uint8_t { emtUnknown, emtCharName, emtUnicode };
enum TEncodingType : uint8_t {
  etUnknownEncoding,
  etSimpleFontEncoding,
  etCIDFontEncoding,
  etType3AsTextEncoding
};
enum T_tt_cmap_type : uint8_t { cmt_unknown, cmt_3_1, cmt_3_0, cmt_1_0 };
enum TCmapToUnicodeMapOption : uint8_t { umoReplaceAllLigatures, umoReplaceNonUnicodeLigatures };
using TCmapToUnicodeMapOptions = TSet<TCmapToUnicodeMapOption>;

class TPdfEncoding {
 public:
  TPdfEncoding(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfEncoding();
  TPdfEncoding(const TPdfEncoding&) = delete;
  TPdfEncoding& operator=(const TPdfEncoding&) = delete;

  // --- Set-up, before InitEncoding ---

  // One glyph of a CFF or Type 1 program: every code becomes a font-file code, and codes 0..255 name
  // the glyph in the built-in encoding.
  void AddCffCharsetEntry(const std::string& charname, const std::vector<int32_t>& charcodes,
                          int32_t glyphIndex, int32_t width, bool isSpaceChar);
  // One glyph of an sfnt program; an empty name becomes "Char_<glyph index>", the width is rounded up.
  void AddTrueTypeCharsetEntry(const std::string& charname, const std::vector<int32_t>& charcodes,
                               int32_t glyphIndex, bool hasContours, double width, bool isSpaceChar);
  // Makes this the encoding of a composite font; with a stream (read from its position 0), its CMap
  // becomes the encoding CMap.
  void SetCMap(TStream* cmapStream);
  // The ToUnicode CMap of the font dictionary; false for nullptr.
  bool ReadToUnicodeCMap(TStream* unicodeMap);
  // A named Unicode CMap of the store as ToUnicode CMap (keyed by CID), and reversed as the reverse map.
  void SetToUnicodeMap(std::string_view unicodeMapName);
  void SetReverseUnicodeMap(std::string_view unicodeMapName);
  void SetPdfCIDCharacterWidths(const TCIDWidths& widths);
  void SetFontCIDCharacterWidths(const TCIDWidths& widths);
  void SetFontAdjustCIDCharacterWidths(const TCIDWidths& widths);
  void SetBasefontname(const std::string& name) { baseFontname_ = name; }
  void SetStandardFontName(const std::string& name) { standardFontName_ = name; }
  // Loads the installed face (without outlines) when the platform has it as an sfnt font.
  void SetInstalledFont(const std::string& fontName, TFontStyles fontStyles);

  // Builds the charset (once).
  void InitEncoding(bool isSubSet);
  // Indexes the entries by mapped code (once; queries that need it run it).
  void InitReverseMapping();
  // Glyph recognition: the glyphs to recognise, and the recognised values handed back.
  void InitOcrDataList(TFontOcrDataList& fontOcrDataList, bool useCID);
  void SetFontOcrUnicodes(const TFontOcrDataList& fontOcrDataList);

  // --- Queries ---

  int32_t GetCID(int32_t charcode) const;
  bool MapCharcodeToCID(int32_t charcode, int32_t& cid) const;
  // The code at the 1-based position of a shown string, and its byte count.
  int32_t GetCharcode(std::string_view str, int32_t strPos, int32_t& numCharCodeBytes) const;
  bool GetUnicode(int32_t charcode, int32_t cid, int32_t& unicode);
  int32_t GetUnicode(int32_t charcode, int32_t cid);
  // The text the ToUnicode CMap gives a code (or CID), a character beyond 16 bits as a surrogate pair;
  // empty where it gives none.
  std::u16string ToUnicodeText(int32_t key) const;
  bool HasMultipleByteCharCode() const { return encodingType_ == etCIDFontEncoding; }
  std::string GetCharacterNameForUnicode(int32_t unicode);
  // The code that writes a Unicode value (requested width 0: any), -1 when none.
  void GetCharacterEncoding(int32_t unicode, int32_t requestedCharWidth, int32_t& charcode,
                            int32_t& numCharcodeBytes, int32_t& pdfCharWidth, int32_t& fontCharWidth);
  bool IsCharacterMappedInFont(int32_t unicode);
  bool IsCharacterPdfEncoded(int32_t unicode, int32_t charWidth);
  // Mapped codes (UTF-16) to the Unicode text they stand for.
  std::u16string MappedCodeStringToUnicodeString(std::u16string_view mappedCodeStr,
                                                 TCmapToUnicodeMapOptions mapOptions);
  void MapCharcodeToUnicode(int32_t charcode, int32_t unicode, int32_t fontCharWidth);
  void RememberUsedMapping(int32_t charcode, int32_t numCharcodeBytes, int32_t unicode, int32_t pdfCharWidth,
                           int32_t fontCharWidth);
  void CopyUsedMapping(const TPdfEncoding& source);
  int32_t GetPdfCharacterWidth(int32_t charcode) const;
  int32_t GetFontCharacterWidth(int32_t charcode) const;
  int32_t GetAdjustedFontCharacterWidth(int32_t charcode) const;
  double GetAdjustedFontCharacterScale(int32_t charcode) const;
  bool GetTextWidth(std::u16string_view text, double fontSize, double& textWidth) const;
  void GetVerticalDisplacement(int32_t charcode, int32_t& w1y, int32_t& vx, int32_t& vy) const;

  // --- Properties ---

  int32_t NumCharsetEntries() const { return charset_.Count(); }
  TPdfCharsetEntry& GetCharsetEntry(int32_t i) const { return charset_.GetCharsetItem(i); }
  TPdfCharset& Charset() { return charset_; }
  TStringArray& EncodingArray() { return encodingArray_; }
  TStringArray& BuiltInEncoding() { return builtInEncoding_; }
  TIntArray& Widths() { return widths_; }
  TEncodingMapType EncodingMapType() const { return encodingMapType_; }
  void SetEncodingMapType(TEncodingMapType value) { encodingMapType_ = value; }
  TEncodingType EncodingType() const { return encodingType_; }
  void SetEncodingType(TEncodingType value) { encodingType_ = value; }
  bool Initialized() const { return initialized_; }
  TCIDWidths& PdfCidWidths() { return pdfCIDWidths_; }
  TCIDWidths& FontCidWidths() { return fontCIDWidths_; }
  bool IsSymbolFontEncoding() const { return isSymbolFontEncoding_; }
  void SetIsSymbolFontEncoding(bool value) { isSymbolFontEncoding_ = value; }
  bool IsCidKeyedFont() const { return isCidKeyed_; }
  void SetIsCidKeyedFont(bool value) { isCidKeyed_ = value; }
  bool IsFixedPitch() const { return isFixedPitch_; }
  void SetIsFixedPitch(bool value) { isFixedPitch_ = value; }
  bool IsStandardFont() const { return isStandardFont_; }
  TCMap* ToUnicodeCmap() const { return toUnicodeMap_.get(); }
  // Whether the ToUnicode CMap is keyed by character code (the font's own), not by CID (a collection's).
  bool ToUnicodeMapsCharcode() const { return toUnicodeMapsCharcode_; }
  TCMap* ReverseToUnicodeCmap() const { return reverseToUnicodeMap_.get(); }
  TCMap* Cmap() const { return cmap_.get(); }
  TCMap* ReverseCmap() const { return reverseCmap_.get(); }
  bool CanUseUnicodesFromEncoding() const { return canUseUnicodesFromEncoding_; }
  void SetCanUseUnicodesFromEncoding(bool value) { canUseUnicodesFromEncoding_ = value; }
  TWritingMode WritingMode() const { return writingMode_; }
  void SetWritingMode(TWritingMode value) { writingMode_ = value; }
  T_tt_cmap_type TTCmap() const { return ttCmap_; }
  void SetTTCmap(T_tt_cmap_type value) { ttCmap_ = value; }
  bool DifferentPdfAndFontCharWidth() const { return differentPdfAndFontCharWidth_; }
  bool NeedsUnicodeRemap() const { return needsUnicodeRemap_; }
  bool OcrMode() const { return ocrMode_; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress) { progress_ = std::move(progress); }
  TTrueTypeSfntWrapper* InstalledFont() const { return installedFont_.get(); }
  const std::string& BaseFontname() const { return baseFontname_; }
  const std::string& StandardFontName() const { return standardFontName_; }

 private:
  class TBuilder;
  friend class TBuilder;

  TPdfCharsetEntry* EntryForUnicode(int32_t unicode);
  // The key under which text users get a text: its one character, or for several characters a
  // private-use value of this encoding; -1 when none is left.
  int32_t TextKey(const std::u16string& text);

  TPdfCharset charset_;
  TCharsetHashTable charcodeHashtable_;
  TCharsetHashTable unicodeHashtable_;
  TUsedMappingHashTable usedMappingHashTable_;
  TStringArray encodingArray_{256};
  TStringArray builtInEncoding_{256};
  TEncodingMapType encodingMapType_ = emtUnknown;
  bool initialized_ = false;
  bool reverseMappingInitialized_ = false;
  TEncodingType encodingType_ = etSimpleFontEncoding;
  TIntArray widths_{256};
  std::array<int32_t, 256> adjustedFontWidths_{};
  TCIDWidths pdfCIDWidths_;
  TCIDWidths fontCIDWidths_;
  TCIDWidths fontAdjustCIDWidths_;
  bool isSymbolFontEncoding_ = false;
  bool isStandardFont_ = false;
  bool isCidKeyed_ = false;
  std::string baseFontname_;
  std::string standardFontName_;
  bool isFixedPitch_ = false;
  bool toUnicodeMapsCharcode_ = false;
  std::unique_ptr<TCMap> toUnicodeMap_;
  std::unique_ptr<TCMap> reverseToUnicodeMap_;
  std::unique_ptr<TCMap> cmap_;
  std::unique_ptr<TCMap> reverseCmap_;
  bool canUseUnicodesFromEncoding_ = true;
  TWritingMode writingMode_ = wmHorizontal;
  bool ocrMode_ = false;
  T_tt_cmap_type ttCmap_ = cmt_unknown;
  std::array<int32_t, 256> standardFontUnicodes_{};
  bool differentPdfAndFontCharWidth_ = false;
  bool needsUnicodeRemap_ = false;
  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  std::shared_ptr<IPdfProgress> progress_;
  std::unique_ptr<TTrueTypeSfntWrapper> installedFont_;
  std::map<std::u16string, int32_t> textKeys_;
  std::unordered_map<int32_t, std::u16string> keyTexts_;
  int32_t nextTextKey_ = 0xE000;
};
