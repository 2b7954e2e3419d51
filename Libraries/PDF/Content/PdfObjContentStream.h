// The content object of a page: a stream with a parser of its own, so that the operator list is made
// only when somebody asks for it.
//
// Why it tracks changes and clean decoding: a page's content is written back into the document only
// when a caller changed it. A stream that could not be decoded completely (a filter failed, or Flate
// data that end before their end marker, which the Flate codec salvages silently) must never replace
// the original, because writing it back would cut the page short. So the object remembers whether its
// content decoded cleanly, and a fingerprint of the content as loaded: ContentChanged compares against
// it, which also catches callers that wrote into the decoded buffer directly.
//
// Writing the operator list back (WriteBackContent, and AsString) replaces the decoded bytes with the
// list's text, but only from a complete parse of content that decoded cleanly: content with operands
// no operator took, an inline image without its end, or an operator that cannot be written stays byte
// for byte as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Libraries/PDF/Content/PostScriptParser.h"
#include "Libraries/PDF/Objects/PdfStream.h"

// The content's filters failed while decoding; the text is the stream's LastError.
class EPdfContentError : public Exception {
 public:
  using Exception::Exception;
};

class TPdfObjContentStream : public TPdfStream {
 public:
  TPdfObjContentStream(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfObjContentStream() override;

  void SetProgress(std::shared_ptr<IPdfProgress> progress);
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }

  // The decoded content, decoded on first use; errors of the stream layer pass through (a single
  // failing filter raises).
  TMemoryStream& Content();
  // Empties the operator list and the decoded data; the content counts as not parsed.
  void ClearContent();
  // The operator list, parsed from the content on first use. A decoding error recorded by the stream
  // is raised after the parse (and again on the next request); a parse that failed or was aborted
  // leaves the content unparsed.
  TPSObjectList& PostScriptList();
  bool IsParsed() const { return parsed_; }
  // Writes the parsed list back into the decoded bytes; False (bytes untouched) when the content is
  // not parsed, the parse was incomplete or the list cannot be written.
  bool WriteBackContent();

  // Replaces or extends the content (marks it changed).
  void SetContent(std::span<const uint8_t> bytes);
  void AppendContent(std::span<const uint8_t> bytes);

  // Whether a caller changed the content since it was loaded.
  bool ContentChanged();
  // False when decoding failed or stopped early: such content is kept as it stands in the document.
  bool DecodedCleanly();
  // Lets the joined content of several streams record damage found in one of them.
  void SetDamaged() { damaged_ = true; }

  TPdfObjectManager* PdfObjectManager() const { return objectManager_; }
  const TFontManagerPtr& PdfFontManager() const { return fontManager_; }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  std::string GetAsString() const override;

 private:
  // Decodes once, notes a decode that lost content, and takes the fingerprint.
  void EnsureDecoded();
  uint64_t Fingerprint();

  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  std::shared_ptr<IPdfProgress> progress_;
  std::unique_ptr<TPostScriptParser> parser_;
  bool parsed_ = false;
  bool decodeTried_ = false;
  bool damaged_ = false;
  bool changed_ = false;
  uint64_t loadedFingerprint_ = 0;
  int64_t loadedSize_ = 0;
};

