// Saving: full save, save into a file, incremental update, linearized hand-off, FDF save, and the
// encryption hooks. See ObjectManagerSave.h for the safe forms chosen here.
#include "Libraries/PDF/File/ObjectManagerSave.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "Common/AtomicFile.h"
#include "Common/BufferedStream.h"
#include "Common/Numbers.h"
#include "Common/TempFileManager.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/CopyObjects.h"
#include "Libraries/PDF/File/FileErrorTexts.h"
#include "Libraries/PDF/File/ObjectStream.h"
#include "Libraries/PDF/File/XRefChain.h"
#include "Libraries/PDF/File/XRefWrite.h"
#include "Libraries/PDF/Security/StandardSecurityHandler.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kMaxObjectsPerObjectStream = 100;

// The settings a caller asks for (the handler a set of parameters reports into is not among them).
void CopySecurityParams(const TSecurityParams& from, TSecurityParams& to) {
  to.BeginUpdate();
  to.SetFilter(from.Filter());
  to.SetEncryptMetadata(from.EncryptMetadata());
  to.SetPdfCryptAlgorithm(from.PdfCryptAlgorithm());
  to.SetEncryptionMethod(from.EncryptionMethod());
  to.SetKeyLength(from.KeyLength());
  to.SetPermissions(from.Permissions());
  to.SetFileID(from.FileID());
  to.SetUserPassword(from.UserPassword());
  to.SetOwnerPassword(from.OwnerPassword());
  to.EndUpdate();
}

// A view of a stream whose positions count from base: the offsets of an incremental update count from
// the header signature of the file it extends.
class TOffsetStream : public TStream {
 public:
  TOffsetStream(TStream& inner, int64_t base) : inner_(inner), base_(base) {}
  int64_t Read(void* buffer, int64_t count) override { return inner_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return inner_.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t position = inner_.Seek(origin == TSeekOrigin::Beginning ? offset + base_ : offset, origin);
    return position < 0 ? position : position - base_;
  }
  int64_t GetSize() override { return inner_.GetSize() - base_; }
  void SetSize(int64_t newSize) override { inner_.SetSize(newSize + base_); }

 private:
  TStream& inner_;
  int64_t base_;
};

// Empties the output and puts the position at its start.
void Rewind(TStream& stream) {
  stream.SetPosition(0);
  if (stream.GetSize() > 0) stream.SetSize(0);
}

void WriteHeader(TStream& stream, const char* signature, int32_t major, int32_t minor) {
  stream.WriteString(std::string(signature) + IntToStr(major) + "." + IntToStr(minor) + "\n");
  stream.WriteString("%\xE2\xE3\xCF\xD3\n");
}

void SetSignaturePositions(TPdfSaveContext& context, TStream& stream) {
  const int64_t last = stream.GetSize() - 1;
  for (int32_t i = 0; i < context.Count(); ++i)
    context.Items(i).LastPosition = last;
}

// The section's free entries linked among themselves in ascending number: a link never names a number
// that the section does not list.
void LinkSectionFreeList(TPdfXRefSection& section) {
  TXRef* previous = nullptr;
  for (const auto& entry : section.Entries()) {
    if (entry->RefType() != xtFree) continue;
    if (previous) previous->SetOffset(entry->ObjectID());
    previous = entry.get();
  }
  if (previous) previous->SetOffset(0);
}

bool IsObjectStreamCandidate(const TPdfBaseObject& object) {
  switch (object.ObjectType()) {
    case otBoolean:
    case otNumber:
    case otString:
    case otName:
    case otArray:
    case otDictionary:
    case otNull:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- The manager's operations ----

bool TPdfObjectManagerImpl::SaveDocument(TStream& stream, TPdfSaveContext& context) {
  return TPdfDocumentWriter(*this).SaveDocument(stream, context, nullptr);
}
bool TPdfObjectManagerImpl::SaveToFile(const std::string& fileName, TPdfSaveContext& context) {
  return TPdfDocumentWriter(*this).SaveToFile(fileName, context);
}
bool TPdfObjectManagerImpl::SaveUpdate(TStream& stream, TPdfSaveContext& context) {
  return TPdfDocumentWriter(*this).SaveUpdate(stream, context);
}
void TPdfObjectManagerImpl::InvalidateLastUpdate() {
  TPdfDocumentWriter(*this).InvalidateLastUpdate();
}
bool TPdfObjectManagerImpl::SaveDocumentLinearized(TStream& stream, TPdfSaveContext& context) {
  return TPdfDocumentWriter(*this).SaveDocumentLinearized(stream, context);
}
bool TPdfObjectManagerImpl::SaveFDFDocument(TStream& stream, TPdfSaveContext& context) {
  return TPdfDocumentWriter(*this).SaveFDFDocument(stream, context);
}
void TPdfObjectManagerImpl::AddSecurity(TSecurityParams* securityParams, TPasswordHandler* passwordHandler) {
  if (securityParams) TPdfDocumentWriter(*this).AddSecurity(*securityParams, passwordHandler);
}
void TPdfObjectManagerImpl::GetSecurityParams(TSecurityParams& securityParams) {
  TPdfDocumentWriter(*this).GetSecurityParams(securityParams);
}
void TPdfObjectManagerImpl::DecryptDocument() {
  TPdfDocumentWriter(*this).DecryptDocument();
}
TEncryptionMethod TPdfObjectManagerImpl::GetBestEncryptionMethod() {
  return TPdfDocumentWriter(*this).GetBestEncryptionMethod();
}

// ---- Full save ----

bool TPdfDocumentWriter::LoadForSave(bool streamed) {
  if (!streamed) return manager_.allObjectsLoaded_ || manager_.ReadAllObjects();
  // Objects in object streams cannot be read once the save has taken their streams apart.
  std::vector<TXRef*> compressed;
  Table().ForEachEntry([&](TXRef& entry) {
    if (entry.RefType() == xtCompressed && !entry.DirectObject()) compressed.push_back(&entry);
  });
  for (TXRef* entry : compressed) {
    if (Aborted()) return false;
    manager_.LoadXRefObject(*entry, lcNormal, nullptr);
  }
  return true;
}

bool TPdfDocumentWriter::SaveDocument(TStream& stream, TPdfSaveContext& context,
                                      std::vector<TReleasedStream>* released) {
  std::lock_guard lock(ObjectManagerLock());
  TPdfObjectManagerImpl& m = manager_;
  m.lastSave_.reset();
  auto trailer = std::make_unique<TPdfDictTrailer>(&m);
  const TWrittenAhead* ahead = context.WrittenAhead;
  // Objects written ahead are encrypted already: their method stands.
  if (!ahead) SettleCompatibleSecurity();
  // Streaming needs a source that can be read again with its key.
  if (released && !(m.OpenSource({}, true) && m.GetStream() && !m.KeyUnknown())) released = nullptr;
  if (!ahead && !LoadForSave(released != nullptr)) return false;

  if (ahead) {
    RewriteHeader(stream, *ahead);
  } else {
    Rewind(stream);
    WriteHeader(stream, "%PDF-", m.majorVersion_, m.minorVersion_);
  }
  context.SecurityHandler = m.securityHandler_.get();
  context.MinorPdfVersion = m.minorVersion_;
  if (Aborted()) return false;

  trailer->AddReferenceCopy("Root", *m.rootRef_);
  if (m.documentInfoRef_->ObjectID() != 0) trailer->AddReferenceCopy("Info", *m.documentInfoRef_);
  if (m.fileId_.empty()) m.fileId_ = NewFileID();
  trailer->AddID(m.fileId_);

  TXRefEntries& table = Table();
  table.RemoveV1_5Compression();
  objectStreams_.clear();
  table.RemovePreviousVersion();
  CleanupBeforeSave(*trailer, ahead ? &ahead->Pages : nullptr);
  // After a streamed part the walk would only meet objects the output holds; what the table holds
  // and nothing reaches is dropped once the body is written.
  if ((!ahead && !table.RemoveUnusedObjects(*trailer, released != nullptr)) || Aborted()) return false;

  // Added once nothing can cancel the preparation any more: a cancelled save leaves no orphan behind.
  if (m.securityHandler_) {
    auto encryption = std::make_unique<TPdfEncryptionDictionary>();
    m.securityHandler_->SaveToDictionary(*encryption);
    encryption->SetModified(true);
    // Revision 1, like every entry after the preparation.
    std::unique_ptr<TPdfReference> reference = table.AddObjectRef(std::move(encryption), 1);
    m.encryptObjectId_ = reference->ObjectID();
    trailer->Add("Encrypt", std::move(reference));
  }

  try {
    if (context.CompressToObjectStream) {
      context.CompressXRef = true;
      CompressToObjectStreams(*trailer, released != nullptr);
    }
    if (context.CompressUncompressedStreams) table.CompressUncompressedStreams(*trailer, released != nullptr);
    if (ahead) EnterWrittenAhead(*ahead);
    WriteObjects(*trailer, stream, context, released);
    if (ahead) ListWrittenAhead(*ahead);
    DropUnwritten();
    WriteXRef(*trailer, stream, context);
  } catch (...) {
    UndoObjectStreams();
    throw;
  }

  TPdfObjectManagerImpl::TLastSave record;
  record.Full = true;
  record.WasModified = m.isModified_;
  record.WasRepaired = m.isRepaired_;
  record.Repairs = m.repairs_;
  m.lastSave_ = std::move(record);
  table.ResetModified();
  m.updateList_.clear();
  SetSignaturePositions(context, stream);
  m.CloseSource();
  TPdfXRefChainReader::StartNewUpdate(m.updateList_, &m);
  m.updateList_.front()->Assign(*trailer, false);
  m.isRepaired_ = false;
  m.repairs_ = {};
  m.isModified_ = false;
  return true;
}

void TPdfDocumentWriter::CompressToObjectStreams(TPdfDictTrailer& trailer, bool releaseLoadedStreams) {
  TPdfObjectManagerImpl& m = manager_;
  TXRefEntries& table = Table();
  TObjectKeySet visited;
  TLoadedStreamRelease release(table, releaseLoadedStreams);
  int32_t currentNumber = 0;
  int32_t currentCount = 0;

  auto moveIntoStream = [&](int32_t objectId) {
    if (currentNumber == 0 || currentCount >= kMaxObjectsPerObjectStream) {
      auto objectStream = std::make_unique<TPdfObjectStream>(&m, m.fontManager_);
      objectStream->FilterList().Add(sfFlate);
      objectStream->SetDecoded();
      currentNumber = table.AddObjectWithGenID0(std::move(objectStream), 1);
      currentCount = 0;
      objectStreams_.push_back(currentNumber);
    }
    table.SetCompressed(objectId, currentNumber);
    ++currentCount;
  };
  auto markVisited = [&](const TPdfBaseObject& object) {
    return object.ObjectID() <= 0 || visited.Insert(object.ObjectID(), object.GenerationID());
  };

  TPdfDictionary* root = DictionaryOf(trailer.Lookup("Root"));
  if (!root) return;
  markVisited(*root);
  // The page tree stays plain: its nodes are what a reader needs first.
  std::vector<TPdfBaseObject*> starts;
  std::vector<TPdfDictionary*> nodes;
  if (TPdfDictionary* pages = DictionaryOf(root->Lookup("Pages"))) nodes.push_back(pages);
  std::unordered_set<const TPdfBaseObject*> seenNodes;
  while (!nodes.empty()) {
    TPdfDictionary* node = nodes.back();
    nodes.pop_back();
    if (!seenNodes.insert(node).second) continue;
    markVisited(*node);
    std::string kind = node->Type_();
    if (kind.empty()) kind = node->ContainsKey("Kids") ? "Pages" : "Page";
    TPdfArray* kids = nullptr;
    if (kind != "Pages") {
      starts.push_back(node);
    } else if (node->LookupArray("Kids", kids)) {
      for (int32_t i = kids->Count() - 1; i >= 0; --i)
        if (kids->Items(i)->ObjectType() == otReference)
          if (TPdfDictionary* kid = DictionaryOf(kids->Items(i))) nodes.push_back(kid);
    }
  }
  for (const auto& entry : root->Entries())
    if (entry.Key != "Pages") starts.push_back(entry.Value.get());

  TObjectWalkEvents events;
  events.Reference = [&](const TPdfReference& reference) -> TPdfBaseObject* {
    if (visited.Contains(reference.ObjectID(), reference.GenerationID())) return nullptr;
    const bool loadsNow = release.WillLoad(reference);
    const TPdfObjectHandle target = reference.Resolve(lcSingleStepResolve);
    if (!target || target.IsOwned() || !visited.Insert(reference.ObjectID(), reference.GenerationID()))
      return nullptr;
    const TXRef* entry = table.FindEntry(reference.ObjectID(), reference.GenerationID());
    if (reference.GenerationID() == 0 && entry && entry->RefType() == xtUncompressed &&
        IsObjectStreamCandidate(*target.Get()))
      moveIntoStream(reference.ObjectID());
    release.Note(reference, *target.Get(), loadsNow);
    return target.Get();
  };
  events.Walked = [&](TPdfBaseObject& object) { release.Walked(object); };
  for (TPdfBaseObject* start : starts)
    WalkObjectGraph(*start, events, nullptr);
}

void TPdfDocumentWriter::WriteObjects(TPdfDictTrailer& trailer, TStream& stream, TPdfSaveContext& context,
                                      std::vector<TReleasedStream>* released) {
  TPdfObjectManagerImpl& m = manager_;
  TXRefEntries& table = Table();
  section_ = std::make_unique<TPdfXRefSection>(&m, m.fontManager_);
  const int64_t total = std::max<int64_t>(table.GetTrailerSize(), 1);
  int32_t count = 0;
  TStatusScope status(m.progress_, "Dokument speichern");

  // A stream loaded only to be written goes back to the source once its references are collected.
  TXRef* releasing = nullptr;
  int64_t sourceOffset = 0;

  TObjectWalkEvents events;
  events.Reference = [&](const TPdfReference& reference) -> TPdfBaseObject* {
    if (written_.Contains(reference.ObjectID(), reference.GenerationID())) return nullptr;
    TXRef* entry = table.FindEntry(reference.ObjectID(), reference.GenerationID());
    const bool loadsNow = released && entry && entry->RefType() == xtUncompressed && !entry->DirectObject();
    const TPdfObjectHandle target = reference.Resolve(lcSingleStepResolve);
    if (!target || target.IsOwned()) return nullptr;
    entry = table.FindEntry(reference.ObjectID(), reference.GenerationID());
    KV_ASSERT_MSG(entry != nullptr, "WriteObjects: reference without a table entry");
    written_.Insert(reference.ObjectID(), reference.GenerationID());
    releasing = loadsNow && target->ObjectType() == otStream && !target->Modified() ? entry : nullptr;
    sourceOffset = entry->Offset();
    table.SaveIndirectObject(*entry, stream, context);
    section_->AddXRefEntry(CopyXRefEntry(*entry));
    if (++count % 256 == 0 && m.progress_ &&
        !m.progress_->RaiseProgressDetailEvent(int32_t(int64_t(count) * 100 / total)))
      throw EAbort(kUserAbort);
    return target.Get();
  };
  events.Walked = [&](TPdfBaseObject& object) {
    if (!releasing || releasing->DirectObject() != &object) return;
    released->push_back({releasing->ObjectID(), releasing->Offset()});
    releasing->SetOffset(sourceOffset);
    releasing->ReplaceDirectObject(nullptr);
    releasing = nullptr;
  };

  // /Root first, then the other references of the trailer (/Info, /Encrypt) in key order.
  TPdfArray starts;
  if (TPdfReference* root = trailer.Root()) starts.Add(root->Clone());
  for (const auto& entry : trailer.Entries())
    if (entry.Key != "Root" && entry.Value->ObjectType() == otReference) starts.Add(entry.Value->Clone());
  if (!WalkObjectGraph(starts, events, m.progress_)) throw EAbort(kUserAbort);
}

void TPdfDocumentWriter::DropUnwritten() {
  std::vector<int32_t> unwritten;
  Table().ForEachEntry([&](const TXRef& entry) {
    if (entry.RefType() != xtFree && !written_.Contains(entry.ObjectID(), entry.GenerationID()) &&
        std::find(objectStreams_.begin(), objectStreams_.end(), entry.ObjectID()) == objectStreams_.end())
      unwritten.push_back(entry.ObjectID());
  });
  for (const int32_t number : unwritten)
    Table().DetachEntry(number);
}

void TPdfDocumentWriter::WriteXRef(TPdfDictTrailer& trailer, TStream& stream, TPdfSaveContext& context) {
  TXRefEntries& table = Table();
  TPdfXRefSection& section = *section_;
  TXRef* head = table.FindEntry(0, kMaxXRefGeneration);
  if (!head) head = table.Add(std::make_unique<TXRef>(0, kMaxXRefGeneration, 0, xtFree), 1);
  section.AddXRefEntry(CopyXRefEntry(*head));

  // Object streams go last: their content was gathered while the other objects were written.
  for (const int32_t number : objectStreams_) {
    TXRef* entry = number != 0 ? table.FindEntry(number, 0) : nullptr;
    KV_ASSERT_MSG(entry != nullptr, "WriteXRef: object stream without an entry");
    table.SaveIndirectObject(*entry, stream, context);
    section.AddXRefEntry(CopyXRefEntry(*entry));
  }

  section.SortByObjectID();
  std::vector<int32_t> gaps;
  int64_t expected = 0;  // one more than 2147483647, the largest number, is counted too
  // Numbers above those new objects get (a file that used huge ones) are written as subsections of
  // their own: the gap before them is never filled, however large.
  const int32_t ordinaryEnd = table.NextObjectNumber();
  for (const auto& entry : section.Entries()) {
    for (int64_t gap = expected; gap < entry->ObjectID() && gap < ordinaryEnd; ++gap)
      gaps.push_back(int32_t(gap));
    expected = std::max(expected, int64_t(entry->ObjectID()) + 1);
  }
  for (const int32_t gap : gaps) {
    // A number freed before keeps its generation, so that an old reference to it never reaches an
    // object that reuses the number later.
    TXRef* entry = table.FindCurrentEntryByObjectID(gap);
    if (!entry || entry->RefType() != xtFree)
      entry = table.Add(std::make_unique<TXRef>(gap, 0, 0, xtFree), 1);
    if (entry) section.AddXRefEntry(CopyXRefEntry(*entry));
  }
  section.SortByObjectID();
  const int64_t size = expected;
  table.BuildFreeList(1);
  LinkSectionFreeList(section);
  section.Trailer()->Assign(trailer, false);

  if (context.CompressXRef) {
    auto xrefStream = std::make_unique<TPdfXRefStream>();
    xrefStream->FilterList().Add(sfFlate);
    // The stream takes the number after the highest; after 2147483647 there is none, and it takes the
    // next number a new object gets, below /Size all the same.
    const bool afterHighest = size <= kMaxXRefReadObjectNumber;
    TXRef* entry =
        afterHighest
            ? table.Add(
                  std::make_unique<TXRef>(int32_t(size), 0, 0, xtUncompressed, 0, std::move(xrefStream)), 1)
            : table.AddObject(std::move(xrefStream), 1);
    KV_ASSERT(entry != nullptr);
    entry->SetRefType(xtUncompressed);
    auto copy = CopyXRefEntry(*entry);
    copy->SetOffset(stream.Position());
    section.AddXRefEntry(std::move(copy));
    section.SaveXRefStreamToStream(stream, context, false, 0, afterHighest ? size + 1 : size, entry);
  } else {
    section.SaveToStream(stream, context, false, 0, size);
  }
  trailer.Assign(*section.Trailer(), false);
}

void TPdfDocumentWriter::UndoObjectStreams() {
  if (objectStreams_.empty()) return;
  objectStreams_.clear();
  Table().RemoveV1_5Compression();
}

// ---- Save into a file ----

void TPdfDocumentWriter::ApplyReleased(const std::vector<TReleasedStream>& released,
                                       const std::string& fileName) {
  TPdfObjectManagerImpl& m = manager_;
  for (const TReleasedStream& item : released)
    if (TXRef* entry = Table().FindCurrentEntryByObjectID(item.ObjectID)) entry->SetOffset(item.OutputOffset);
  m.SetFileName(fileName);
  // The written file starts with its header; its objects are read with the key it was written with.
  m.startPosition_ = 0;
  m.allObjectsLoaded_ = released.empty() && m.allObjectsLoaded_;
}

bool TPdfDocumentWriter::SaveToFile(const std::string& fileName, TPdfSaveContext& context) {
  std::lock_guard lock(ObjectManagerLock());
  std::vector<TReleasedStream> released;
  bool saved = false;
  bool committed = false;
  try {
    committed = WriteFileAtomically(fileName, [&](TStream& file) {
      TBufferedStream buffered(&file, false);
      buffered.SetBufferSize(256 * 1024);
      saved = SaveDocument(buffered, context, &released);
      buffered.Flush();
      return saved && !Aborted();
    });
  } catch (...) {
    if (saved) InvalidateLastUpdate();
    throw;
  }
  if (!committed) {
    if (saved) InvalidateLastUpdate();
    return false;
  }
  ApplyReleased(released, fileName);
  return true;
}

// ---- Incremental update ----

bool TPdfDocumentWriter::SaveUpdate(TStream& stream, TPdfSaveContext& context) {
  std::lock_guard lock(ObjectManagerLock());
  TPdfObjectManagerImpl& m = manager_;
  m.lastSave_.reset();
  TXRefEntries& table = Table();
  int32_t xrefStreams = 0;
  for (const auto& trailer : m.updateList_) {
    std::string type;
    if (trailer->LookupName("Type", type) && type == "XRef") ++xrefStreams;
  }
  const bool asXRefStream = !m.updateList_.empty() && xrefStreams == int32_t(m.updateList_.size());

  auto section = std::make_unique<TPdfXRefSection>(&m, m.fontManager_);
  if (m.updateList_.empty()) throw Exception("SaveUpdate: do not call for new documents");
  table.SaveUpdate(*section);
  if (section->Count() == 0) return false;

  if (!m.OpenSource({}, true) || !m.GetStream()) throw Exception("SaveUpdate: no source to update");
  TStream& source = *m.GetStream();
  Rewind(stream);
  source.SetPosition(0);
  stream.CopyFrom(source, 0);
  bool repaired = false;
  const int64_t previous = FindStartXRef(source, 0, m.startPosition_, repaired);
  stream.Seek(0, TSeekOrigin::End);
  stream.WriteString("\n");

  context.SecurityHandler = m.securityHandler_.get();
  context.MinorPdfVersion = m.minorVersion_;
  if (Aborted()) return false;

  TOffsetStream output(stream, m.startPosition_);
  // The entries as they stand in the source, for taking the update back.
  TPdfObjectManagerImpl::TLastSave record;
  record.WasModified = m.isModified_;
  for (const auto& copy : section->Entries())
    record.Written.push_back(
        {copy->ObjectID(), copy->GenerationID(), copy->Offset(), copy->RefType(), copy->ObjectIndex()});
  for (const auto& copy : section->Entries()) {
    if (copy->RefType() != xtCompressed) continue;
    copy->SetRefType(xtUncompressed);
    copy->SetObjectIndex(0);
    if (TXRef* entry = table.FindEntry(copy->ObjectID(), copy->GenerationID())) {
      entry->SetRefType(xtUncompressed);
      entry->SetObjectIndex(0);
    }
  }

  TPdfDictTrailer& working = *m.updateList_.front();
  working.AddReferenceCopy("Root", *m.rootRef_);
  if (m.fileId_.empty()) m.fileId_ = NewFileID();
  working.AddID(m.fileId_);
  if (m.documentInfoRef_->ObjectID() != 0) working.AddReferenceCopy("Info", *m.documentInfoRef_);
  // A hybrid file's pointer to its cross-reference stream belongs to the section it came from.
  working.DeleteKey("XRefStm");
  section->Trailer()->Assign(working, false);

  TXRef* xrefStreamEntry = nullptr;
  try {
    if (asXRefStream) {
      auto xrefStream = std::make_unique<TPdfXRefStream>();
      xrefStream->FilterList().Add(sfFlate);
      xrefStreamEntry = table.AddObject(std::move(xrefStream), m.GetUpdateCount());
      record.XRefStreamID = xrefStreamEntry->ObjectID();
    }
    {
      TStatusScope status(m.progress_, "Dokument speichern");
      for (const auto& copy : section->Entries()) {
        TXRef* entry = table.FindEntry(copy->ObjectID(), copy->GenerationID());
        KV_ASSERT_MSG(entry != nullptr, "SaveUpdate: entry vanished");
        table.SaveIndirectObject(*entry, output, context);
        copy->SetOffset(entry->Offset());
      }
    }
    if (xrefStreamEntry) {
      auto copy = CopyXRefEntry(*xrefStreamEntry);
      copy->SetOffset(output.Position());
      section->AddXRefEntry(std::move(copy));
      section->SaveXRefStreamToStream(output, context, false, previous, table.GetTrailerSize(),
                                      xrefStreamEntry);
    } else {
      section->SaveToStream(output, context, false, previous, table.GetTrailerSize());
    }
  } catch (...) {
    // A write that failed or was cancelled half way leaves the table as the source describes it, with
    // every change still to be written.
    RestoreWrittenEntries(record);
    throw;
  }

  m.lastSave_ = std::move(record);
  table.ResetModified();
  SetSignaturePositions(context, stream);
  m.CloseSource();
  TPdfXRefChainReader::StartNewUpdate(m.updateList_, &m);
  m.isModified_ = false;
  return true;
}

void TPdfDocumentWriter::InvalidateLastUpdate() {
  TPdfObjectManagerImpl& m = manager_;
  if (!m.lastSave_) return;
  const TPdfObjectManagerImpl::TLastSave last = std::move(*m.lastSave_);
  m.lastSave_.reset();
  TXRefEntries& table = Table();
  m.isRepaired_ = m.isRepaired_ || last.WasRepaired;
  m.repairs_ = m.repairs_ | last.Repairs;
  if (last.Full) {
    // The table describes a file that was never stored. Its object streams are taken apart again and
    // every object counts as changed, so the next save writes all of it, whatever its kind.
    table.RemoveV1_5Compression();
    table.ForEachEntry([](TXRef& entry) {
      if (entry.RefType() != xtFree && entry.DirectObject()) entry.DirectObject()->SetModified(true);
    });
    m.isModified_ = m.isModified_ || last.WasModified;
    return;
  }
  // Every object the update wrote is changed again, objects of older revisions included, and points
  // into the source as before; the update's own cross-reference stream goes.
  if (!m.updateList_.empty()) m.updateList_.erase(m.updateList_.begin());
  RestoreWrittenEntries(last);
  table.InvalidateLastUpdate(m.GetUpdateCount());
  m.isModified_ = true;
}

void TPdfDocumentWriter::RestoreWrittenEntries(const TPdfObjectManagerImpl::TLastSave& update) {
  TXRefEntries& table = Table();
  if (update.XRefStreamID != 0) table.DetachEntry(update.XRefStreamID);
  for (const TPdfObjectManagerImpl::TSavedEntry& saved : update.Written) {
    TXRef* entry = table.FindEntry(saved.ObjectID, saved.GenerationID);
    if (!entry) continue;
    entry->SetOffset(saved.Offset);
    entry->SetRefType(saved.RefType);
    entry->SetObjectIndex(saved.ObjectIndex);
    if (entry->DirectObject()) entry->DirectObject()->SetModified(true);
  }
}

// ---- Linearized save ----

bool IsWholeLinearizedFile(const std::string& fileName) {
  std::error_code error;
  if (fs::file_size(fileName, error) == 0 || error) return false;
  try {
    const std::unique_ptr<TPdfObjectManager> reader = CreatePdfObjectManager();
    const bool whole =
        reader->OpenDocument(fileName, true) && !reader->IsRepaired() && reader->LinearizedPageCount() >= 0;
    reader->CloseDocument();
    return whole;
  } catch (const Exception&) {
    return false;
  }
}

bool TPdfDocumentWriter::SaveDocumentLinearized(TStream& stream, TPdfSaveContext& context) {
  TPdfObjectManagerImpl& m = manager_;
  // An earlier save is no longer what a failure here could take back.
  m.lastSave_.reset();
  // Created exclusively in the private temp folder, deleted with the manager.
  TTempFileManager temporaryFiles;
  const fs::path input = temporaryFiles.CreateTempFile();
  const fs::path output = temporaryFiles.CreateTempFile();
  if (input.empty() || output.empty()) throw EFCreateError("Temporäre Datei kann nicht erstellt werden.");
  {
    TFileStream file(input, TFileMode::OpenReadWrite);
    TBufferedStream buffered(&file, false);
    if (!SaveDocument(buffered, context, nullptr)) return false;
    buffered.Flush();
  }

  std::string password;
  TPdfCustomSecurityHandler* handler = m.securityHandler_.get();
  if (handler && handler->Handlertype() == shtStandard) {
    TSecurityParams params;
    handler->GetSecurityParams(params);
    password = params.OwnerPassword();
  }

  bool linearized = false;
  if (m.OnLinearize) {
    try {
      linearized = m.OnLinearize(&m, input.string(), output.string(), password);
    } catch (const Exception&) {
      linearized = false;
    }
  }
  linearized = linearized && IsWholeLinearizedFile(output.string());
  if (!linearized && m.progress_) m.progress_->RaiseStatusDetailEvent(kSaveNotLinearized);

  TFileStream result(linearized ? output : input, TFileMode::OpenRead);
  Rewind(stream);
  stream.CopyFrom(result, 0);
  return true;
}

// ---- FDF save ----

bool TPdfDocumentWriter::SaveFDFDocument(TStream& stream, TPdfSaveContext& context) {
  std::lock_guard lock(ObjectManagerLock());
  TPdfObjectManagerImpl& m = manager_;
  TXRefEntries& table = Table();
  if (!m.allObjectsLoaded_) m.ReadAllObjects();

  Rewind(stream);
  stream.WriteString("%FDF-" + IntToStr(m.majorVersion_) + "." + IntToStr(m.minorVersion_) + "\n");
  stream.WriteString("%\xE2\xE3\xCF\xD3\n");
  context.SecurityHandler = nullptr;
  context.MinorPdfVersion = m.minorVersion_;

  TPdfXRefTableList list(&m, m.fontManager_);
  list.SetProgress(m.progress_);
  TPdfXRefSection& section = *list.Add();
  TPdfDictTrailer& trailer = *section.Trailer();
  if (!m.updateList_.empty()) trailer.Assign(*m.updateList_.front(), false);
  for (const char* key : {"Encrypt", "XRefStm", "Prev"})
    trailer.DeleteKey(key);
  trailer.AddReferenceCopy("Root", *m.rootRef_);
  if (m.documentInfoRef_->ObjectID() != 0) trailer.AddReferenceCopy("Info", *m.documentInfoRef_);
  if (!m.fileId_.empty()) trailer.AddID(m.fileId_);

  table.SaveMainCrossRefSection(section, m.GetUpdateCount());
  int32_t highest = 0;
  for (const auto& copy : section.Entries()) {
    highest = std::max(highest, copy->ObjectID());
    if (copy->RefType() == xtFree) continue;
    TXRef* entry = table.FindEntry(copy->ObjectID(), copy->GenerationID());
    KV_ASSERT_MSG(entry != nullptr, "SaveFDFDocument: entry vanished");
    if (entry->RefType() == xtCompressed) entry->SetRefType(xtUncompressed);
    copy->SetRefType(xtUncompressed);
    table.SaveIndirectObject(*entry, stream, context);
    copy->SetOffset(entry->Offset());
  }
  section.SaveToStream(stream, context, false, 0, highest + 1);

  table.ResetModified();
  m.CloseSource();
  return true;
}

// ---- Encryption ----

void TPdfDocumentWriter::AddSecurity(TSecurityParams& params, TPasswordHandler* passwordHandler) {
  std::lock_guard lock(ObjectManagerLock());
  TPdfObjectManagerImpl& m = manager_;
  if (!m.allObjectsLoaded_ && !m.ReadAllObjects()) throw EAbort(kUserAbort);
  if (m.securityHandler_) DecryptDocument();
  std::unique_ptr<TSecurityParams> asked;
  if (params.EncryptionMethod() == emDocCompatible) {
    asked = std::make_unique<TSecurityParams>();
    CopySecurityParams(params, *asked);
  }

  if (SameTextAscii(params.Filter(), "Standard")) {
    // The identifier feeds the key: it comes from the cryptographic random source.
    if (m.fileId_.empty()) m.fileId_ = NewFileID();
    params.SetFileID(m.fileId_);
  }
  m.securityHandler_.reset();
  m.compatibleSecurity_.reset();
  if (m.tokenizer_) m.tokenizer_->SetSecurityHandler(nullptr);

  // Permissions that only revision 3 of the standard handler can write need PDF 1.4; the document
  // facade raises its version the same way before it gets here.
  if (SameTextAscii(params.Filter(), "Standard") && m.majorVersion_ == 1 && m.minorVersion_ < 4 &&
      PermissionsNeedRevision3(params.Permissions()))
    m.minorVersion_ = 4;
  if (params.EncryptionMethod() == emDocCompatible) {
    params.SetEncryptionMethod(GetBestEncryptionMethod());
    // RC4 is written the way every reader of its versions knows it, without crypt filters: those would
    // need the metadata in clear text, and a linearizer that copies the encryption takes them for AES.
    if (params.EncryptionMethod() == emRC4_40 || params.EncryptionMethod() == emRC4_128)
      params.SetEncryptMetadata(true);
  }
  const int32_t minor = FeatureMinorVersion();
  if (minor < 5) params.SetEncryptMetadata(true);
  // Fill forms, extract for accessibility, assemble and high-quality print came with PDF 1.4.
  if (minor < 4) params.SetPermissions(params.Permissions() & ~uint32_t(0xF00));
  if (params.EncryptionMethod() == emRC4_40) params.SetEncryptMetadata(true);

  const std::string& filter = params.Filter();
  if (!filter.empty() && !SameTextAscii(filter, "None")) {
    const TPdfSecurityHandlerClass handlerClass = FindSecurityHandlerClass(filter);
    if (!handlerClass)
      throw Exception("Nicht unterstützte Verschlüsselungsmethode (Filtername: \"" + filter + "\")");
    std::shared_ptr<TPdfCustomSecurityHandler> handler = handlerClass();
    handler->Initialize(params);
    handler->SetProgress(m.progress_);
    if (m.fileId_.empty()) m.fileId_ = params.FileID();
    m.securityHandler_ = std::move(handler);
    m.encryptObjectId_ = 0;
    m.authenticated_ = true;
    m.compatibleSecurity_ = std::move(asked);
    m.compatibleMinor_ = minor;
  }
  if (passwordHandler) m.UsePasswordHandler(passwordHandler);
}

void TPdfDocumentWriter::SettleCompatibleSecurity() {
  std::lock_guard lock(ObjectManagerLock());
  TPdfObjectManagerImpl& m = manager_;
  if (!m.compatibleSecurity_ || FeatureMinorVersion() == m.compatibleMinor_) return;
  TSecurityParams params;
  CopySecurityParams(*m.compatibleSecurity_, params);
  AddSecurity(params, nullptr);
}

void TPdfDocumentWriter::GetSecurityParams(TSecurityParams& params) {
  std::lock_guard lock(ObjectManagerLock());
  params.BeginUpdate();
  params.Clear();
  params.EndUpdate();
  if (manager_.securityHandler_) manager_.securityHandler_->GetSecurityParams(params);
}

void TPdfDocumentWriter::DecryptDocument() {
  std::lock_guard lock(ObjectManagerLock());
  TPdfObjectManagerImpl& m = manager_;
  if (!m.allObjectsLoaded_ && !m.ReadAllObjects()) throw EAbort(kUserAbort);
  if (!m.securityHandler_) return;
  TStatusScope status(m.progress_, "Dokument wird entschlüsselt..");
  Table().ForEachEntry([](TXRef& entry) {
    if (entry.DirectObject()) entry.DirectObject()->Decrypt();
  });
  m.securityHandler_.reset();
  m.compatibleSecurity_.reset();
  if (m.tokenizer_) m.tokenizer_->SetSecurityHandler(nullptr);
}

int32_t TPdfDocumentWriter::FeatureMinorVersion() const {
  // A version 2 or later has everything that came with the minor versions of 1.
  return manager_.majorVersion_ >= 2 ? 7 : manager_.minorVersion_;
}

TEncryptionMethod TPdfDocumentWriter::GetBestEncryptionMethod() const {
  const int32_t minor = FeatureMinorVersion();
  if (minor <= 0) return emNoEncryption;
  if (minor <= 3) return emRC4_40;
  if (minor <= 5) return emRC4_128;
  if (minor == 6) return emAES_128;
  return emAES_256;
}
