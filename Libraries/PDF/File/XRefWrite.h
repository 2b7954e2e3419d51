// Writing cross-reference data: the framing of one indirect object, a section's objects followed by a
// classic table or a cross-reference stream with the trailer and the closing "startxref" lines, the
// stream class of cross-reference streams, and a list of sections written oldest first and chained
// by /Prev.
//
// The section class itself (TPdfXRefSection, XRefRead.h) is shared with the reader; its writing
// operations SaveToStream, SaveXRefStreamToStream and SortByObjectID are defined in XRefWrite.cpp.
//
// Rules every writer here keeps:
// - Output is deterministic: entries are sorted by object number with a stable sort, so entries with
//   the same number keep their list order.
// - Offsets are 64-bit. A classic table line holds 10 digits; a section that would need more is refused
//   with EPdfXRefWriteError before any table byte is written (a cross-reference stream has no such
//   limit: its fields grow to 8 bytes). /Prev values past 2^31 are written as whole integers.
// - A cross-reference stream is never encrypted, whatever the save context says.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/File/XRefEntries.h"
#include "Libraries/PDF/File/XRefRead.h"
#include "Libraries/PDF/File/XRefWriteFormat.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfSaveContext.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfObjectManager;

// The stream class of cross-reference streams. Its data are never encrypted: the encryption step of a
// save only encodes them through the filters, and an attached security handler is ignored.
class TPdfXRefStream : public TPdfStream {
 public:
  TPdfXRefStream() = default;
  std::unique_ptr<TPdfXRefStream> Clone() const { return CloneAs(*this); }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoDecrypt() override {}
  // Only encodes: the handler and the crypt filter name are ignored.
  void DoEncryptStream(IPdfSecurityHandler* handler, int32_t objectId, int32_t generationId,
                       const std::string& cryptFilterName) override;
};

// A number object for a byte position: a 32-bit integer when it fits, else an integer of its full
// 64-bit value (a plain TPdfNumber writes integers clamped to 32 bits).
std::unique_ptr<TPdfNumber> CreateFileOffsetNumber(int64_t value);

// Writes one indirect object with its framing ("N G obj" ... "endobj"); a compressed entry writes only
// its object, without framing (it goes into an object stream). Sets the context's object numbers.
void SaveXRefToStream(const TXRef& entry, TStream& stream, TPdfSaveContext& context);

// Several sections of one file, index 0 the newest and the last index the oldest.
class TPdfXRefTableList : public TObject {
 public:
  TPdfXRefTableList(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfXRefTableList() override;
  TPdfXRefTableList(const TPdfXRefTableList&) = delete;
  TPdfXRefTableList& operator=(const TPdfXRefTableList&) = delete;

  // Frees every section.
  void Clear() { list_.clear(); }
  // Appends a new section bound to the list's managers and progress.
  TPdfXRefSection* Add();
  // Frees and removes the section at index (an assertion failure outside 0..Count-1).
  void Remove(int32_t index);
  TPdfXRefSection* GetItems(int32_t index) const;
  int32_t Count() const { return int32_t(list_.size()); }

  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  // Stores the hub and gives it to every section.
  void SetProgress(std::shared_ptr<IPdfProgress> value);

  // Writes every section with its objects as a classic table, the oldest first; each later section
  // points to the one written before it through /Prev, and its /Size is at least the earlier one's.
  void SaveToStream(TStream& stream, TPdfSaveContext& context);

 private:
  std::vector<std::unique_ptr<TPdfXRefSection>> list_;
  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  std::shared_ptr<IPdfProgress> progress_;
};
