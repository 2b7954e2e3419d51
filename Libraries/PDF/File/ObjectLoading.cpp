// Loading objects from the source: on first resolution of a reference, by number, or all at once.
//
// Every path here runs under ObjectManagerLock, the cache test included: a cached object is read only
// while no other thread can be storing one.
#include <algorithm>
#include <array>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/File/ObjectStream.h"
#include "Libraries/PDF/File/XRefReadSupport.h"
#include "Libraries/PDF/File/XRefWrite.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

uint64_t ObjectKey(int32_t objectId, int32_t generationId) {
  return uint64_t(uint32_t(objectId)) << 32 | uint32_t(generationId);
}

std::string ObjectLoadMessage(int32_t objectId, int32_t generationId, const std::string& cause) {
  return "Fehler beim Einlesen eines Objektes (" + IntToStr(objectId) + " " + IntToStr(generationId) +
         " obj)\r\n" + cause;
}

const char* ClassNameOf(const TPdfBaseObject& object) {
  switch (object.ObjectType()) {
    case otBoolean:
      return "TPdfBoolean";
    case otNumber:
      return "TPdfNumber";
    case otString:
      return "TPdfString";
    case otName:
      return "TPdfName";
    case otArray:
      return "TPdfArray";
    case otDictionary:
      return "TPdfDictionary";
    case otStream:
      return "TPdfStream";
    case otNull:
      return "TPdfNull";
    case otReference:
      return "TPdfReference";
    default:
      return "TPdfBaseObject";
  }
}

// Marks an object as being parsed for the scope's life.
class TLoadingScope {
 public:
  TLoadingScope(std::vector<uint64_t>& loading, uint64_t key) : loading_(loading) { loading_.push_back(key); }
  ~TLoadingScope() { loading_.pop_back(); }
  TLoadingScope(const TLoadingScope&) = delete;
  TLoadingScope& operator=(const TLoadingScope&) = delete;

 private:
  std::vector<uint64_t>& loading_;
};

// Parses "N G obj" at the start of bytes (white space and comments before and between the parts).
bool IsObjectHeader(std::span<const uint8_t> bytes, int32_t objectId, int32_t generationId) {
  size_t pos = 0;
  auto skipSpace = [&] {
    while (pos < bytes.size()) {
      if (IsXRefWhiteSpace(bytes[pos])) {
        ++pos;
      } else if (bytes[pos] == '%') {
        while (pos < bytes.size() && bytes[pos] != 10 && bytes[pos] != 13)
          ++pos;
      } else {
        return;
      }
    }
  };
  auto number = [&](int64_t expected) {
    skipSpace();
    int64_t value = 0;
    int digits = 0;
    for (; pos < bytes.size() && IsXRefDigit(bytes[pos]) && digits < 12; ++pos, ++digits)
      value = value * 10 + (bytes[pos] - '0');
    return digits > 0 && digits < 12 && value == expected && pos < bytes.size() &&
           (IsXRefWhiteSpace(bytes[pos]) || bytes[pos] == '%');
  };
  if (!number(objectId) || !number(generationId)) return false;
  skipSpace();
  return pos + 3 <= bytes.size() && bytes[pos] == 'o' && bytes[pos + 1] == 'b' && bytes[pos + 2] == 'j';
}

}  // namespace

TPdfObjectHandle TPdfObjectManagerImpl::LoadIndirectObject(const TPdfReference& reference,
                                                           TLoadContext context, TObject* contextObject) {
  std::lock_guard lock(ObjectManagerLock());
  TXRef* entry = entries_->FindEntry(reference.ObjectID(), reference.GenerationID());
  if (!entry) {
    TXRef* current = entries_->FindCurrentEntryByObjectID(reference.ObjectID());
    if (!current)
      return LoadMissingObject(reference.ObjectID(), reference.GenerationID(), context, contextObject);
    // A number the table has under another generation was deleted or reused: the reference names
    // nothing, even where the old object still stands in the file. Unless the object at the entry's
    // offset carries the reference's generation (then a byte error changed the table's), or an update
    // cut short reused the number while older versions stand for what it lost: those refer to the
    // objects of their own revision.
    if (TXRef* older = OlderGenerationKept(reference.ObjectID(), reference.GenerationID()))
      entry = older;
    else if (MendEntryGeneration(*current, reference.GenerationID()))
      entry = current;
    else
      return {};
  }
  if (entry->RefType() == xtFree) return {};
  return LoadXRefObject(*entry, context, contextObject);
}

TPdfObjectHandle TPdfObjectManagerImpl::LoadXRefObject(TXRef& entry, TLoadContext context,
                                                       TObject* contextObject) {
  std::lock_guard lock(ObjectManagerLock());
  if (entry.RefType() == xtFree) return {};
  switch (context) {
    case lcObjectDigest:
      if (entry.ObjectDigestObj()) return TPdfObjectHandle::Borrow(entry.ObjectDigestObj());
      break;
    case lcForceReLoad:
    case lcTempObject:
      break;
    default:
      if (entry.DirectObject()) return TPdfObjectHandle::Borrow(entry.DirectObject());
  }

  if (!OpenSource({}, true) || !tokenizer_) {
    // A document without a source (new, or from a stream that is gone) has only what it holds.
    if (context == lcTempObject)
      return entry.DirectObject() ? TPdfObjectHandle::Own(entry.DirectObject()->Clone()) : TPdfObjectHandle();
    return context == lcObjectDigest ? TPdfObjectHandle() : TPdfObjectHandle::Borrow(entry.DirectObject());
  }

  // An entry asked for while it is being parsed is a loop in the file (a /Length that leads back to its
  // stream, an object stream that holds itself): nothing comes of it, instead of endless recursion.
  const uint64_t key = ObjectKey(entry.ObjectID(), entry.GenerationID());
  if (std::find(loading_.begin(), loading_.end(), key) != loading_.end() ||
      loading_.size() >= size_t(kMaxNestedObjectLoads)) {
    DoObjectDamaged(this, false);
    return {};
  }
  TLoadingScope scope(loading_, key);
  return entry.RefType() == xtCompressed ? LoadCompressed(entry, context, contextObject)
                                         : LoadUncompressed(entry, context, contextObject);
}

TPdfObjectHandle TPdfObjectManagerImpl::LoadUncompressed(TXRef& entry, TLoadContext context,
                                                         TObject* contextObject) {
  const int32_t objectId = entry.ObjectID();
  const int32_t generationId = entry.GenerationID();
  int64_t position = entry.Offset() >= 0 ? startPosition_ + entry.Offset() : -1;
  if (position < 0 || !HeaderAt(position, objectId, generationId)) {
    // A wrong offset: the object is taken from where the scan of the file found its header.
    position = ScannedObjectPosition(objectId, generationId);
    DoObjectDamaged(this, position >= 0,
                    position >= 0 ? TPdfRepair::prObjectsMoved : TPdfRepair::prObjectsLost);
    if (position < 0)
      return context == lcTempObject || context == lcObjectDigest || context == lcStreamDictionary
                 ? TPdfObjectHandle()
                 : TPdfObjectHandle::Borrow(entry.DirectObject());
  }
  bool isValid = false;
  std::unique_ptr<TPdfBaseObject> object =
      ParseIndirectObject(position, objectId, generationId, isValid, context, contextObject);
  if (object && tokenizer_->ObjectCutShort()) objectsCutShort_.insert(objectId);
  if (context == lcStreamDictionary) {
    // Only the dictionary was wanted; nobody keeps it.
    if (object) SetIndirectObjectID(*object, objectId, generationId);
    return TPdfObjectHandle::Own(std::move(object));
  }
  return KeepLoaded(entry, std::move(object), context);
}

TPdfObjectHandle TPdfObjectManagerImpl::LoadCompressed(TXRef& entry, TLoadContext context,
                                                       TObject* contextObject) {
  const int32_t objectId = entry.ObjectID();
  const int64_t streamNumber = entry.Offset();
  // Objects in object streams have generation 0 and never lie in a stream of their own number.
  if (streamNumber <= 0 || streamNumber > kMaxXRefReadObjectNumber || streamNumber == objectId ||
      entry.GenerationID() != 0) {
    DoObjectDamaged(this, false, TPdfRepair::prObjectsLost);
    return {};
  }
  // The key comes first: the object stream's data are encrypted as a whole.
  if (securityHandler_ && !authenticated_ &&
      securityHandler_->AuthenticateWithPermissions(passwordHandler_, amOpenDocument, {})) {
    authenticated_ = true;
    LoadDocumentInfo();
  }

  TObjectStreamLoadGuard guard{int32_t(streamNumber)};
  if (!guard.Entered()) {
    DoObjectDamaged(this, false);
    return {};
  }
  TPdfObjectHandle streamHandle;
  try {
    if (TXRef* streamEntry = entries_->FindEntry(int32_t(streamNumber), 0))
      streamHandle = LoadXRefObject(*streamEntry, lcNormal, nullptr);
  } catch (const Exception& error) {
    throw EPdfObjectLoadError(ObjectLoadMessage(objectId, 0, error.Message()));
  }
  if (!streamHandle)
    return context == lcTempObject || context == lcObjectDigest
               ? TPdfObjectHandle()
               : TPdfObjectHandle::Borrow(entry.DirectObject());
  auto* objectStream = dynamic_cast<TPdfObjectStream*>(streamHandle.Get());
  if (!objectStream) objectStream = AdoptedObjectStream(int32_t(streamNumber), *streamHandle.Get());
  if (!objectStream)
    throw EPdfObjectLoadError("Fehler beim Einlesen eines Objektstreams (" + IntToStr(streamNumber) +
                              " 0 obj; " + ClassNameOf(*streamHandle.Get()) + ")");

  std::unique_ptr<TPdfBaseObject> object;
  try {
    // Once read, the stream's data are decrypted (and what its objects need is kept apart).
    if (!objectStream->IsDecoded() && !objectStream->HeaderRead())
      objectStream->SetSecurityHandler(securityHandler_.get());
    objectStream->InitObjects();
    if (!objectStream->LastError().empty()) throw Exception(objectStream->LastError());
    if (objectStream->TakeHeaderDamage()) DoObjectDamaged(this, true);
    object = objectStream->ReadObject(objectId, 0);
    if (!object) object = ReadAtTableIndex(*objectStream, entry, int32_t(streamNumber));
  } catch (const Exception& error) {
    throw EPdfObjectLoadError(ObjectLoadMessage(objectId, 0, error.Message()));
  }
  return KeepLoaded(entry, std::move(object), context);
}

std::unique_ptr<TPdfBaseObject> TPdfObjectManagerImpl::ReadAtTableIndex(TPdfObjectStream& objectStream,
                                                                        const TXRef& entry,
                                                                        int32_t streamNumber) {
  // A header whose number was damaged no longer names the object, but the table's index into the
  // stream still leads to it. The pair there is taken only when its own number is no object the table
  // places in this stream: then it is surely the damaged one.
  const std::vector<TObjectIDOffsetPair>& pairs = objectStream.ObjectOffsets();
  const int32_t index = entry.ObjectIndex();
  if (index < 0 || size_t(index) >= pairs.size()) return nullptr;
  const TXRef* named = entries_->FindEntry(pairs[size_t(index)].ObjectID, 0);
  if (named && named->RefType() == xtCompressed && named->Offset() == streamNumber) return nullptr;
  DoObjectDamaged(this, true);
  return objectStream.ReadObjectAt(size_t(index));
}

TPdfObjectStream* TPdfObjectManagerImpl::AdoptedObjectStream(int32_t number, const TPdfBaseObject& object) {
  for (auto& [adoptedNumber, adopted] : adoptedObjectStreams_)
    if (adoptedNumber == number) return adopted.get();
  // Writers that put a wrong /Type on an object stream still give /N and /First; the table that
  // names the stream says what it is.
  const auto* stream = dynamic_cast<const TPdfStream*>(&object);
  int32_t count = 0, first = 0;
  if (!stream || dynamic_cast<const TPdfXRefStream*>(stream) || !stream->Dictionary() ||
      !stream->Dictionary()->LookupInteger("N", count) ||
      !stream->Dictionary()->LookupInteger("First", first))
    return nullptr;
  auto adopted = std::make_unique<TPdfObjectStream>(this, fontManager_);
  adopted->Assign(*stream, true);
  DoObjectDamaged(this, true);
  adoptedObjectStreams_.emplace_back(number, std::move(adopted));
  return adoptedObjectStreams_.back().second.get();
}

TPdfObjectHandle TPdfObjectManagerImpl::KeepLoaded(TXRef& entry, std::unique_ptr<TPdfBaseObject> object,
                                                   TLoadContext context) {
  if (object) SetIndirectObjectID(*object, entry.ObjectID(), entry.GenerationID());
  if (context == lcObjectDigest) {
    entry.ReplaceObjectDigestObj(std::move(object));
    return TPdfObjectHandle::Borrow(entry.ObjectDigestObj());
  }
  if (context == lcTempObject) return TPdfObjectHandle::Own(std::move(object));
  // A nested load may have filled the entry meanwhile; the first object stays, so nothing handed out
  // is freed under its holder.
  if (object && (!entry.DirectObject() || context == lcForceReLoad)) {
    const bool stream = object->ObjectType() == otStream;
    entry.ReplaceDirectObject(std::move(object));
    if (!keyKnown_) parsedWithoutKey_.push_back(entry.ObjectID());
    if (stream) streamsRead_.push_back(entry.ObjectID());
  }
  return TPdfObjectHandle::Borrow(entry.DirectObject());
}

TPdfObjectHandle TPdfObjectManagerImpl::LoadMissingObject(int32_t objectId, int32_t generationId,
                                                          TLoadContext context, TObject* contextObject) {
  if (objectId <= 0 || objectId > kMaxXRefReadObjectNumber || generationId < 0 ||
      generationId > kMaxXRefGeneration || !xrefRead_ || !tokenizer_)
    return {};
  const uint64_t key = ObjectKey(objectId, generationId);
  if (std::find(loading_.begin(), loading_.end(), key) != loading_.end() ||
      loading_.size() >= size_t(kMaxNestedObjectLoads))
    return {};
  // Damaged files name objects their table lacks. The one scan of the file answers every such
  // reference; a number the scan did not find costs a lookup from then on.
  const int64_t position = ScannedObjectPosition(objectId, generationId);
  if (position < 0) return {};
  TLoadingScope scope(loading_, key);
  bool isValid = false;
  std::unique_ptr<TPdfBaseObject> object =
      ParseIndirectObject(position, objectId, generationId, isValid, context, contextObject);
  if (!isValid || !object) return {};
  DoObjectDamaged(this, true, TPdfRepair::prObjectsMoved);
  SetIndirectObjectID(*object, objectId, generationId);
  object->SetModified(true);
  if (context == lcTempObject || context == lcStreamDictionary)
    return TPdfObjectHandle::Own(std::move(object));
  // The found object joins the revision being built, so a save writes it where the table can find it.
  TXRef* entry = entries_->Add(std::make_unique<TXRef>(objectId, generationId, position - startPosition_,
                                                       xtUncompressed, 0, std::move(object)),
                               std::max(GetUpdateCount(), 1));
  if (!entry) return {};
  if (!keyKnown_) parsedWithoutKey_.push_back(objectId);
  return context == lcObjectDigest ? TPdfObjectHandle() : TPdfObjectHandle::Borrow(entry->DirectObject());
}

TXRef* TPdfObjectManagerImpl::OlderGenerationKept(int32_t objectId, int32_t generationId) const {
  if (!entries_ || !olderGenerationsKept_.count(objectId)) return nullptr;
  int32_t updateNumber = -1;
  TXRef* older = entries_->FindEntry(objectId, generationId, INT32_MAX, updateNumber);
  return older && older->RefType() != xtFree ? older : nullptr;
}

bool TPdfObjectManagerImpl::MendEntryGeneration(TXRef& entry, int32_t generationId) {
  if (entry.RefType() != xtUncompressed || entry.DirectObject() || entry.Offset() < 0 || generationId < 0 ||
      generationId > kMaxXRefGeneration || !OpenSource({}, true) || !tokenizer_)
    return false;
  const int64_t position = startPosition_ + entry.Offset();
  if (!HeaderAt(position, entry.ObjectID(), generationId) ||
      HeaderAt(position, entry.ObjectID(), entry.GenerationID()))
    return false;
  entry.SetGenerationID(generationId);
  DoObjectDamaged(this, true, TPdfRepair::prObjectsMoved);
  return true;
}

int64_t TPdfObjectManagerImpl::ScannedObjectPosition(int32_t objectId, int32_t generationId) {
  if (!scannedPositionsBuilt_) {
    TStream* stream = GetStream();
    if (!stream) return -1;
    const int64_t saved = stream->Position();
    const std::vector<TObjectPosition>& headers = repairCacheInUse_->Headers(*stream);
    stream->SetPosition(saved);
    scannedPositions_.clear();
    scannedPositions_.reserve(headers.size());
    for (const TObjectPosition& header : headers)
      if (header.Offset >= startPosition_)
        scannedPositions_.emplace_back(ObjectKey(header.ObjID, header.GenID), header.Offset);
    // Headers come in file order; of several with the same numbers the last one is the newest.
    std::stable_sort(scannedPositions_.begin(), scannedPositions_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    scannedPositionsBuilt_ = true;
  }
  const uint64_t key = ObjectKey(objectId, generationId);
  auto end = std::upper_bound(scannedPositions_.begin(), scannedPositions_.end(), key,
                              [](uint64_t value, const auto& item) { return value < item.first; });
  if (end == scannedPositions_.begin() || std::prev(end)->first != key) return -1;
  return std::prev(end)->second;
}

bool TPdfObjectManagerImpl::HeaderAt(int64_t position, int32_t objectId, int32_t generationId) {
  TStream& stream = *tokenizer_->Stream();
  if (position < 0 || position >= tokenizer_->StreamSize()) return false;
  std::array<uint8_t, 128> bytes{};
  stream.SetPosition(position);
  int64_t length = 0;
  while (length < int64_t(bytes.size())) {
    const int64_t got = stream.Read(bytes.data() + length, int64_t(bytes.size()) - length);
    if (got <= 0) break;
    length += got;
  }
  return IsObjectHeader(std::span<const uint8_t>(bytes.data(), size_t(length)), objectId, generationId);
}

std::unique_ptr<TPdfBaseObject> TPdfObjectManagerImpl::ParseIndirectObject(int64_t position, int32_t objectId,
                                                                           int32_t generationId,
                                                                           bool& isValid,
                                                                           TLoadContext context,
                                                                           TObject* contextObject) {
  IPdfSecurityHandler* const handler = tokenizer_->SecurityHandler();
  // The /Encrypt dictionary is never encrypted: its strings are what the key is made from.
  if (!handler || (encryptObjectId_ != 0 && objectId == encryptObjectId_))
    return ParseWithHandler(nullptr, position, objectId, generationId, isValid, context, contextObject);
  std::unique_ptr<TPdfBaseObject> object =
      ParseWithHandler(handler, position, objectId, generationId, isValid, context, contextObject);
  if (!object || object->ObjectType() != otStream) return object;
  auto* stream = static_cast<TPdfStream*>(object.get());
  std::string type;
  stream->Dictionary()->LookupName("Type", type);
  if (SameTextAscii(type, "XRef")) {
    // A cross-reference stream is written in clear text, its dictionary's strings (the /ID) included;
    // only knowing the type tells, so it is read once more without the key.
    return ParseWithHandler(nullptr, position, objectId, generationId, isValid, context, contextObject);
  }
  if (stream->IsMetadata() && securityHandler_ && !securityHandler_->EncryptMetadata() &&
      stream->CryptFiltername().empty())
    stream->SetSecurityHandler(nullptr);  // metadata the document leaves in clear text
  return object;
}

std::unique_ptr<TPdfBaseObject> TPdfObjectManagerImpl::ParseWithHandler(IPdfSecurityHandler* handler,
                                                                        int64_t position, int32_t objectId,
                                                                        int32_t generationId, bool& isValid,
                                                                        TLoadContext context,
                                                                        TObject* contextObject) {
  IPdfSecurityHandler* const saved = tokenizer_->SecurityHandler();
  tokenizer_->SetSecurityHandler(handler);
  struct TRestore {
    TPdfTokenizer* tokenizer;
    IPdfSecurityHandler* handler;
    ~TRestore() { tokenizer->SetSecurityHandler(handler); }
  } restore{tokenizer_.get(), saved};
  tokenizer_->Stream()->SetPosition(position);
  try {
    return tokenizer_->LoadCurrentIndirectObject(objectId, generationId, isValid, context, contextObject);
  } catch (const EPdfNestingTooDeep& error) {
    throw EPdfObjectLoadError(ObjectLoadMessage(objectId, generationId, error.Message()), true);
  } catch (const Exception& error) {
    throw EPdfObjectLoadError(ObjectLoadMessage(objectId, generationId, error.Message()));
  }
}

bool TPdfObjectManagerImpl::ReadAllObjects() {
  std::lock_guard lock(ObjectManagerLock());
  if (!AuthenticateWithPermissions(amOpenDocument, requiredPermissions_) && !progress_->GetAborted()) {
    // A password was accepted, but it does not grant what the caller needs.
    if (securityHandler_ && securityHandler_->Authenticated())
      throw Exception("Keine ausreichende Berechtigung.");
    throw Exception("Verschlüsseltes Dokument konnte nicht geöffnet werden.");
  }
  progress_->RaiseStatusDetailEventSaveMessage("Seiten werden initialisiert ...");
  progress_->RaiseProgressDetailEvent(0);
  auto finish = [this] {
    progress_->RaiseProgressDetailEvent(0);
    progress_->RaiseStatusDetailEventRestoreMessage();
  };

  // File order: the source is read front to back once, which a buffered file and a download that is
  // still running serve best.
  std::vector<TXRef*> list;
  list.reserve(size_t(entries_->GetEntryCount()));
  entries_->ForEachEntry([&](TXRef& entry) { list.push_back(&entry); });
  std::stable_sort(list.begin(), list.end(), [](const TXRef* a, const TXRef* b) {
    return uint32_t(a->Offset()) < uint32_t(b->Offset());
  });

  const auto last = int32_t(list.size()) - 1;
  int32_t previousPercent = -1;
  try {
    for (int32_t i = 0; i <= last; ++i) {
      const int32_t percent = CalcPercent(last, i);
      if (percent != previousPercent) {
        previousPercent = percent;
        progress_->RaiseProgressDetailEvent(percent);
        if (progress_->GetAborted()) return false;
      }
      try {
        LoadXRefObject(*list[size_t(i)], lcNormal, nullptr);
      } catch (const EPdfObjectLoadError&) {
        // One object of a damaged file that cannot be parsed stays unread; the others are read, and
        // whoever asks for that one meets its error.
        DoObjectDamaged(this, false, TPdfRepair::prObjectsLost);
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  allObjectsLoaded_ = true;
  return true;
}
