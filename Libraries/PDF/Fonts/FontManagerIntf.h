// The per-document font service as the object layer sees it.
//
// The object manager keeps the reference it is given and hands it to every tokenizer, cross-reference
// section, object stream and content parser it makes; those only hold it and pass it on. A null
// service is allowed everywhere (the repair scanner and the CMap reader work without one). The service
// is freed with its last reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class IPdfProgress;
class TPdfObjectManager;
class IFontItem;
using TFontItemPtr = std::shared_ptr<IFontItem>;
struct TType0FontSubset;

// What a save does with the fonts a document uses: keep them as they are, embed subsets, embed
// nothing, or embed whole font programs.
enum class TFontEmbeddingMode : uint8_t { feDoNotChange, feSubset, feNone, feFull };

class IFontManager {
 public:
  virtual ~IFontManager() = default;

  // Empties the cache of loaded base-font items and forgets that a TrueType subset exists; the document
  // calls it on every close and when it is destroyed.
  virtual void ClearCache() = 0;
  // Only stores the object manager (nullptr unbinds it before the document goes away).
  virtual void SetPdfObjectManager(TPdfObjectManager* objectManager) = 0;
  // Only stores the progress hub.
  virtual void SetProgress(std::shared_ptr<IPdfProgress> progress) = 0;
  // The embedding the next save applies; a service that cannot embed keeps the fonts as they are.
  virtual void SetFontEmbedding(TFontEmbeddingMode mode) { embedding_ = mode; }
  TFontEmbeddingMode FontEmbedding() const { return embedding_; }
  // Writes the installed faces of the fonts without a program into the document, as the embedding
  // asks (subset or full); the save calls it before writing. Nothing for a service that cannot embed.
  virtual void EmbedDocumentFonts() {}

  // The encodings built for this document leave out the scripts that word processors lay out on their
  // own (combining marks, Hebrew to Tibetan, Myanmar, Hangul Jamo, Ethiopic, Cherokee, the ideographic
  // space) when they choose the Unicode values that stand for codes.
  virtual bool GetCheckMsWordUnicodeRanges() const { return false; }

  // A font item for a named face under a resource name, not entered in the document; nullptr when the
  // service knows no such face.
  virtual TFontItemPtr CreateStandardFontItem(const std::string& psName, const std::string& fontName) {
    return nullptr;
  }
  // A Type 0 font (glyph indices as two-byte codes, with a ToUnicode map) of an installed face for the
  // characters, written through `target` (the document that will use it) with the face's program
  // reduced to them; false when the service has no such face.
  virtual bool CreateType0TrueTypeSubset(TPdfObjectManager& target, const std::string& faceName,
                                         const std::u32string& characters, TType0FontSubset& result) {
    return false;
  }

 private:
  TFontEmbeddingMode embedding_ = TFontEmbeddingMode::feDoNotChange;
};
