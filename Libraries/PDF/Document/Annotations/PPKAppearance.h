// The appearance object of a signature field, as far as existing fields need it: it finds the field's
// normal appearance stream. Building the layered appearance of a new signature (layers n0 to n4 below
// a /FRM form) extends this class.
#pragma once

#include <memory>
#include <string_view>

#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfAppearance {
 public:
  TPdfAppearance();

  // Finds the normal appearance stream in the field's /AP dictionary: /N itself when it is a stream,
  // else, when /N is a dictionary of states, the stream of the state named appearanceState. Nothing
  // else changes; without such a stream the appearance keeps what it had.
  void Initialize(const TPdfDictionary& appearanceDictionary, std::string_view appearanceState);

  // Not owned: it lives in the document. A stream reached through a reference is looked up anew at
  // every call, so a table entry that is reloaded or replaced never leaves a dangling pointer here.
  TPdfStream* AppearanceStream() const;
  // True until content is added.
  bool IsEmpty() const { return isEmpty_; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress) { progress_ = std::move(progress); }

 private:
  // Where the stream was found: a reference to it, or (for a direct stream) the stream itself.
  std::unique_ptr<TPdfReference> streamReference_;
  TPdfStream* directStream_ = nullptr;
  bool isEmpty_ = true;
  std::shared_ptr<IPdfProgress> progress_;
};
