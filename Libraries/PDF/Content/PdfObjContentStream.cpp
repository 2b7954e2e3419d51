/*
 * Keeps a page content stream in two forms, its decoded bytes and the parser's object list, and
 * moves between them on demand. EnsureDecoded decodes once and records size and fingerprint;
 * PostScriptList parses those bytes, and WriteBackContent turns the list back into bytes.
 * SetContent and AppendContent change the bytes and clear parsed_, so the next PostScriptList call
 * parses again. damaged_ blocks writing back from content that was decoded only in part.
 */
#include "Libraries/PDF/Content/PdfObjContentStream.h"

#include <memory>
#include <vector>

#include "Libraries/PDF/Filters/StreamUtils.h"

namespace {

// FNV-1a, 64 bits: the exclusive or comes before the multiplication. Empty input gives the start
// value.
uint64_t Fnv1a(std::span<const uint8_t> bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (const uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

TPdfObjContentStream::TPdfObjContentStream(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : objectManager_(objectManager),
      fontManager_(std::move(fontManager)),
      parser_(std::make_unique<TPostScriptParser>(objectManager_, fontManager_)) {
  progress_ = parser_->Progress();
}

TPdfObjContentStream::~TPdfObjContentStream() = default;

void TPdfObjContentStream::SetProgress(std::shared_ptr<IPdfProgress> progress) {
  // Without a hub of the caller's the parser keeps its own.
  if (!progress) return;
  parser_->SetProgress(progress);
  progress_ = std::move(progress);
}

std::unique_ptr<TPdfBaseObject> TPdfObjContentStream::DoGetClassInstance() const {
  auto copy = std::make_unique<TPdfObjContentStream>(objectManager_, fontManager_);
  copy->SetProgress(progress_);
  return copy;
}

void TPdfObjContentStream::DoAssign(const TPdfBaseObject& source) {
  TPdfStream::DoAssign(source);
  // The parsed list is not copied; the copy decodes, takes its fingerprint and parses for itself,
  // and inherits only the damaged and changed marks.
  parser_->ObjectList().Clear();
  parsed_ = false;
  decodeTried_ = false;
  damaged_ = false;
  changed_ = false;
  loadedFingerprint_ = 0;
  loadedSize_ = -1;
  if (const auto* content = dynamic_cast<const TPdfObjContentStream*>(&source)) {
    damaged_ = content->damaged_;
    changed_ = content->changed_;
  }
}

void TPdfObjContentStream::EnsureDecoded() {
  if (decodeTried_) return;
  // Set before the attempt, so a decode that raised is not repeated; damaged_ remembers the
  // failure.
  decodeTried_ = true;
  if (!IsDecoded()) {
    InitFilterList();
    DecryptStream();
    try {
      DecodedStream();
    } catch (...) {
      damaged_ = true;
      throw;
    }
    // A Flate stage cut short gave only part of the content: never rewrite the page from it.
    if (!LastError().empty() || FlateCutShort()) damaged_ = true;
  }
  loadedSize_ = DecodedData().GetSize();
  loadedFingerprint_ = Fingerprint();
}

uint64_t TPdfObjContentStream::Fingerprint() {
  return Fnv1a(DecodedData().View());
}

TMemoryStream& TPdfObjContentStream::Content() {
  EnsureDecoded();
  return DecodedStream();
}

void TPdfObjContentStream::ClearContent() {
  parser_->ObjectList().Clear();
  // Also before the first decode: the stream is empty from now on, never its old bytes again.
  SetContent({});
}

TPSObjectList& TPdfObjContentStream::PostScriptList() {
  if (parsed_) return parser_->ObjectList();
  TMemoryStream& content = Content();
  content.Seek(0, TSeekOrigin::Beginning);
  parser_->LoadFromStream(content);
  if (!LastError().empty()) throw EPdfContentError(LastError());
  // An aborted parse leaves a partial list. It is dropped and parsed_ stays false, so the next
  // call starts over.
  if (parser_->Progress()->GetAborted())
    parser_->Clear();
  else
    parsed_ = true;
  return parser_->ObjectList();
}

bool TPdfObjContentStream::WriteBackContent() {
  if (!parsed_ || parser_->ObjectList().KeepOriginal() || !DecodedCleanly()) return false;
  std::string text;
  try {
    // The text is complete before the content is cleared, so a failure here leaves the old bytes
    // in place.
    text = parser_->SaveToString();
  } catch (const Exception&) {
    return false;
  }
  // changed_ is not set here; ContentChanged notices a rewrite by size or fingerprint.
  TMemoryStream& content = DecodedStream();
  content.Clear();
  content.WriteString(text);
  content.Seek(0, TSeekOrigin::Beginning);
  return true;
}

std::string TPdfObjContentStream::GetAsString() const {
  const_cast<TPdfObjContentStream*>(this)->WriteBackContent();
  return TPdfStream::GetAsString();
}

void TPdfObjContentStream::SetContent(std::span<const uint8_t> bytes) {
  InitFilterList();
  DecodedData().Clear();
  DecodedData().WriteBuffer(bytes);
  SetDecoded();
  // New content replaces the old whole: damage of the old no longer matters.
  decodeTried_ = true;
  damaged_ = false;
  changed_ = true;
  parsed_ = false;
}

void TPdfObjContentStream::AppendContent(std::span<const uint8_t> bytes) {
  TMemoryStream& content = Content();
  content.Seek(0, TSeekOrigin::End);
  content.WriteBuffer(bytes);
  changed_ = true;
  parsed_ = false;
}

bool TPdfObjContentStream::ContentChanged() {
  if (changed_) return true;
  // Content that was never decoded has no recorded state to differ from.
  if (!decodeTried_ || loadedSize_ < 0 || !IsDecoded()) return false;
  // The hash is computed only when the sizes agree, and catches edits that keep the length.
  return DecodedData().GetSize() != loadedSize_ || Fingerprint() != loadedFingerprint_;
}

bool TPdfObjContentStream::DecodedCleanly() {
  try {
    // A failure becomes the answer false instead of an exception.
    EnsureDecoded();
  } catch (const Exception&) {
    damaged_ = true;
  }
  return !damaged_;
}
