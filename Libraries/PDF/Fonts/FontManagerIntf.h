// The per-document font service as the object layer sees it.
//
// The object manager keeps the reference it is given and hands it to every tokenizer, cross-reference
// section, object stream and content parser it makes; those only hold it and pass it on. A null
// service is allowed everywhere (the repair scanner and the CMap reader work without one). The service
// is freed with its last reference.
#pragma once

#include <cstdint>
#include <memory>

class IPdfProgress;
class TPdfObjectManager;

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

 private:
  TFontEmbeddingMode embedding_ = TFontEmbeddingMode::feDoNotChange;
};
