/*
 * Streams finished parts of a document to the output and records them for the completing save. The
 * constructor writes the header and prepares the context; each Write walks from its starts, saves
 * objects as references lead to them, then drops them from memory. The numbers written collect in
 * ahead_, to which the context points. The writer methods at the end read such a record to renew
 * the header, mark the objects as written and list their table entries.
 */
#include "Libraries/PDF/File/StreamedSave.h"

#include <string>
#include <unordered_set>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/File/ObjectManagerSave.h"
#include "Libraries/PDF/File/TableWalk.h"

namespace {

// HeaderLine(1, 7) gives 9 bytes with the line break. The constructor and RewriteHeader share it,
// so their lengths can be compared; a minor version of 10 would need one byte more.
std::string HeaderLine(int32_t major, int32_t minor) {
  return "%PDF-" + IntToStr(major) + "." + IntToStr(minor) + "\n";
}

TPdfObjectManagerImpl& Implementation(TPdfObjectManager& manager) {
  auto* impl = dynamic_cast<TPdfObjectManagerImpl*>(&manager);
  KV_ASSERT_MSG(impl != nullptr, "TPdfStreamedSave: unknown object manager");
  return *impl;
}

}  // namespace

// firstNumber_ divides old objects from new ones: with a trailer size of 12, numbers below 12 are
// held back and 12 is the first that may be written. It reads manager_, which is declared, and so
// initialized, before it.
TPdfStreamedSave::TPdfStreamedSave(TPdfObjectManager& manager, TStream& stream, bool compressStreams)
    : manager_(Implementation(manager)),
      stream_(stream),
      compressStreams_(compressStreams),
      firstNumber_(int32_t(std::min<int64_t>(manager_.Entries().GetTrailerSize(), INT32_MAX))) {
  KV_ASSERT_MSG(stream.GetSize() == 0, "TPdfStreamedSave: the output is not empty");
  if (manager_.GetFileID().empty()) manager_.CreateNewFileID();
  int32_t major = 1;
  int32_t minor = 0;
  manager_.GetPdfVersion(major, minor);
  const std::string header = HeaderLine(major, minor);
  stream.WriteString(header);
  stream.WriteString("%\xE2\xE3\xCF\xD3\n");
  ahead_.HeaderLength = int64_t(header.size());
  context_.SecurityHandler = manager_.SecurityHandler();
  context_.MinorPdfVersion = minor;
  context_.CompressUncompressedStreams = compressStreams;
  // This points to a member, so the object must outlive the completing save that uses the context.
  context_.WrittenAhead = &ahead_;
}

std::vector<bool> TPdfStreamedSave::WritePages(const std::vector<TPdfBaseObject*>& pages,
                                               const TKeepObject& keep) {
  return Write(pages, keep, true);
}

std::vector<bool> TPdfStreamedSave::Write(const std::vector<TPdfBaseObject*>& starts, const TKeepObject& keep,
                                          bool writeStarts) {
  std::lock_guard lock(ObjectManagerLock());
  TXRefEntries& table = manager_.Entries();
  std::vector<TXRef*> written;
  // Guards one call only. Across calls, an object already written is recognized by its entry,
  // which no longer holds an object.
  std::unordered_set<int32_t> seen;
  // A start is written before what it refers to, as the walk writes every other object.
  std::vector<bool> startsWritten(starts.size(), false);
  const auto writeStart = [&](TPdfBaseObject& start) {
    const int32_t number = start.ObjectID();
    // A start must be new, of generation 0 and the very object its entry holds. seen is updated
    // last, so a start refused by the earlier tests is not marked as handled.
    TXRef* entry = number >= firstNumber_ && start.GenerationID() == 0 ? table.FindEntry(number, 0) : nullptr;
    if (!entry || entry->RefType() != xtUncompressed || entry->DirectObject() != &start ||
        !seen.insert(number).second)
      return false;
    table.SaveIndirectObject(*entry, stream_, context_);
    written.push_back(entry);
    ahead_.Objects.push_back(number);
    ahead_.Pages.push_back(number);
    return true;
  };
  TObjectWalkEvents events;
  events.Reference = [&](const TPdfReference& reference) -> TPdfBaseObject* {
    // Objects of another generation are no copies of this document's own making: they stay to the end.
    if (reference.GenerationID() != 0 || reference.ObjectID() < firstNumber_ ||
        !seen.insert(reference.ObjectID()).second)
      return nullptr;
    TXRef* entry = table.FindEntry(reference.ObjectID(), 0);
    // No object: written by an earlier part (or free).
    if (!entry || entry->RefType() != xtUncompressed || !entry->DirectObject()) return nullptr;
    TPdfBaseObject* object = entry->DirectObject();
    if (keep(reference.ObjectID(), *object)) return nullptr;
    if (compressStreams_ && object->ObjectType() == otStream)
      CompressUnfilteredStream(*static_cast<TPdfStream*>(object));
    table.SaveIndirectObject(*entry, stream_, context_);
    written.push_back(entry);
    ahead_.Objects.push_back(reference.ObjectID());
    return object;
  };
  for (size_t i = 0; i < starts.size(); ++i) {
    if (!starts[i]) continue;
    if (writeStarts) startsWritten[i] = writeStart(*starts[i]);
    WalkObjectGraph(*starts[i], events, nullptr);
  }
  // The walk is done with them: the entries keep their offsets in the output.
  for (TXRef* entry : written)
    entry->ReplaceDirectObject(nullptr);
  return startsWritten;
}

// ---- Completing the save (members of the full save's writer) ----

void TPdfDocumentWriter::RewriteHeader(TStream& stream, const TWrittenAhead& ahead) {
  const std::string header = HeaderLine(manager_.majorVersion_, manager_.minorVersion_);
  // Every offset after it is fixed already: the line must keep its length.
  if (int64_t(header.size()) != ahead.HeaderLength)
    RaiseAssertion("TPdfStreamedSave: the version changed the length of the header");
  // The second seek returns to the end, or the next write would land on the objects behind the
  // header.
  stream.Seek(0, TSeekOrigin::Beginning);
  stream.WriteString(header);
  stream.Seek(0, TSeekOrigin::End);
}

// These objects have left memory, so the writer has to take them as done. Generation 0 fits each
// of them, as Write accepts no other.
void TPdfDocumentWriter::EnterWrittenAhead(const TWrittenAhead& ahead) {
  KV_ASSERT_MSG(objectStreams_.empty(), "TPdfStreamedSave: object streams cannot follow a streamed part");
  for (const int32_t number : ahead.Objects)
    written_.Insert(number, 0);
}

// The entries still carry the offsets set when their objects were written, so copies of them are
// enough for the section.
void TPdfDocumentWriter::ListWrittenAhead(const TWrittenAhead& ahead) {
  for (const int32_t number : ahead.Objects) {
    const TXRef* entry = Table().FindEntry(number, 0);
    KV_ASSERT_MSG(entry != nullptr && entry->RefType() == xtUncompressed,
                  "TPdfStreamedSave: a written object lost its entry");
    section_->AddXRefEntry(CopyXRefEntry(*entry));
  }
}
