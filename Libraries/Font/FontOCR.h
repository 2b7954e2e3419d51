// Glyphs handed to a font OCR service and the character codes it hands back, for fonts whose glyphs
// carry no usable Unicode values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/Stream.h"

enum TFontOCRMode : uint8_t { ocrNone, ocrAskForRemapping, ocrAutomatic };
enum TFontOcrResult : uint8_t { ocrSuccess, ocrCancel, ocrUseAutomatic };

// The two best recognised character codes with their probabilities.
struct TFontCharacterOcrData {
  int32_t OcrCode1 = -1;
  float OcrPropability1 = 0;
  int32_t OcrCode2 = -1;
  float OcrPropability2 = 0;
};

class TFontOcrCharacterListItem {
 public:
  TFontOcrCharacterListItem(int32_t glyphIndex, int32_t cid, bool hasContours)
      : glyphIndex_(glyphIndex), cid_(cid), hasContours_(hasContours) {}

  TFontCharacterOcrData CharacterOcrData;
  // A rendering of the glyph.
  TMemoryStream& GlyphBitmap() { return glyphBitmap_; }
  bool HasContours() const { return hasContours_; }
  int32_t GlyphIndex() const { return glyphIndex_; }
  int32_t CID() const { return cid_; }

 private:
  TMemoryStream glyphBitmap_;
  int32_t glyphIndex_ = -1;
  int32_t cid_ = -1;
  bool hasContours_ = true;
};

class TFontOcrDataList {
 public:
  TFontOcrCharacterListItem& Add(int32_t glyphIndex, int32_t cid, bool hasContours) {
    return *items_.emplace_back(std::make_unique<TFontOcrCharacterListItem>(glyphIndex, cid, hasContours));
  }
  int32_t Count() const { return int32_t(items_.size()); }
  // Raises for an index outside the list.
  TFontOcrCharacterListItem& GetItem(int32_t i) const { return *items_.at(size_t(i)); }
  void Clear() { items_.clear(); }

  std::string Fontname;

 private:
  std::vector<std::unique_ptr<TFontOcrCharacterListItem>> items_;
};

class IPdfProgress;

// A glyph recognizer a caller hands to a document's font service. The service asks it for the glyphs
// of an embedded font program, has it recognise them or load a stored mapping, and stores the result.
class IFontOCR {
 public:
  virtual ~IFontOCR() = default;
  // True with a new list of the program's glyphs (index, CID, contour flag, image).
  virtual bool LoadFontGlyphs(TStream& fontProgram, std::unique_ptr<TFontOcrDataList>& glyphs) = 0;
  // Ends the work on one font.
  virtual void FinishRecognition() = 0;
  // Fills the recognised codes from a stored mapping; true when usable.
  virtual bool LoadMapping(const std::string& fileName, TFontOcrDataList& glyphs) = 0;
  // Fills the recognised codes from the glyph images; true when usable.
  virtual bool RecognizeGlyphs(TFontOcrDataList& glyphs) = 0;
  // Lets the user look over a loaded mapping.
  virtual void ReviewMapping(TFontOcrDataList& glyphs) = 0;
  virtual void SaveMapping(const TFontOcrDataList& glyphs, const std::string& fileName) = 0;
  virtual void AttachProgress(std::shared_ptr<IPdfProgress> progress) = 0;
};

// The request to an OCR service: it fills the codes of the list's items and tells how it went.
using TFontOCRMappingEvent = std::function<void(const TFontOcrDataList& list, TFontOcrResult& result)>;
