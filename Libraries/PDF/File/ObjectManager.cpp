/*
 * Keeps a PDF document's objects in a table keyed by object number and generation, and loads an
 * object when it is asked for by number. NewDocument and NewFDFDocument build a document in
 * memory, while SetFileName attaches a source file and leaves the table as it is. The catalog and
 * the information dictionary can exist twice, as a member of the manager and as an object in the
 * table, and their setters write both. CloseDocument brings the manager back to its empty state;
 * both New methods and the destructor start with it. Code that looks up or changes table entries
 * holds one recursive lock, because these methods call each other.
 */
#include "Libraries/PDF/File/ObjectManager.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <utility>

#include "Common/Numbers.h"
#include "Libraries/PDF/File/ObjectManagerImpl.h"
#include "Libraries/PDF/File/ObjectStream.h"
#include "Libraries/PDF/File/XRefChain.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Libraries/PDF/Security/PdfCrypto.h"
#include "Platform/SystemUtils.h"

namespace {

// A plain function, so that its address can be stored as the parser's hook; the return converts
// the manager to the resolver interface.
IPdfObjectResolver* ResolverOfManager(TPdfObjectManager* objectManager) {
  return objectManager;
}

// The parser binds references to the manager it was given and makes object streams of this layer.
// Stored again by every new manager (the hooks are atomic), so a test or a layer that put the fallback
// back meanwhile cannot leave a manager whose object streams read as plain streams.
void RegisterParserHooks() {
  SetObjectManagerResolver(&ResolverOfManager);
  RegisterTypedFileStreams();
}

// A Count of 0 agrees with the empty Kids array, so the node is consistent before the first page
// is added.
std::unique_ptr<TPdfDictionary> NewPagesDictionary(bool withKids) {
  auto pages = std::make_unique<TPdfDictionary>();
  pages->AddName("Type", "Pages");
  pages->AddInteger("Count", 0);
  if (withKids) pages->Add("Kids", std::make_unique<TPdfArray>());
  return pages;
}

}  // namespace

// One lock serves all managers in the process, so work on two documents also waits for each other.
// It has to be recursive: NewDocument holds it while it calls CloseDocument and AddObjectRef,
// which lock again. The function-local static is constructed on first use, so no static
// initialisation order matters.
std::recursive_mutex& ObjectManagerLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The flag is set before the event, so a handler that asks already sees the document as modified.
// The event is raised on repeated calls too, not just on the first change.
void TPdfObjectManager::SetModified() {
  isModified_ = true;
  RaiseEvent(OnModified, this);
}

// The new manager has no document open; NewDocument, NewFDFDocument or SetFileName comes next.
std::unique_ptr<TPdfObjectManager> CreatePdfObjectManager() {
  return std::make_unique<TPdfObjectManagerImpl>();
}

// ---- Creation and destruction ----

TPdfObjectManagerImpl::TPdfObjectManagerImpl()
    : entries_(std::make_unique<TXRefEntries>(this)),
      pagesRootRef_(std::make_unique<TPdfReference>(this)),
      documentInfo_(std::make_unique<TPdfDictionary>()),
      catalog_(CreateCatalogObject(this)),
      documentInfoRef_(std::make_unique<TPdfReference>(this)),
      rootRef_(std::make_unique<TPdfReference>(this)) {
  RegisterParserHooks();
  // Belongs in the body, not the initialiser list, because SetProgress passes the object on to
  // entries_, which must exist by then.
  SetProgress(std::make_shared<TPdfProgressObject>());
}

TPdfObjectManagerImpl::~TPdfObjectManagerImpl() {
  CloseDocument();
}

// ---- Revisions and the object table ----

TPdfDictTrailer* TPdfObjectManagerImpl::GetUpdate(int32_t index) {
  // Index 0 is the last element of updateList_, so callers count from the back: with three
  // updates, index 0 reads slot 2 and index 2 reads slot 0.
  const int32_t count = GetUpdateCount();
  if (index < 0 || index >= count) throw EArgumentOutOfRangeException();
  return updateList_[size_t(count - index - 1)].get();
}

int32_t TPdfObjectManagerImpl::GetLinearizedPageCount() {
  // -1 means that no linearization data is held, which keeps it apart from a real page count.
  return linearizationInfo_ ? linearizationInfo_->PageCount() : -1;
}

TStream* TPdfObjectManagerImpl::GetStream() {
  // The pointer is borrowed from the protocol handler. CloseDocument and SetFileName drop that
  // handler, so don't keep the stream across either call.
  return protocolHandler_ ? protocolHandler_->Stream() : nullptr;
}

void TPdfObjectManagerImpl::RemoveIndirectObject(const TPdfReference& reference) {
  std::lock_guard lock(ObjectManagerLock());
  entries_->Remove(reference.ObjectID(), reference.GenerationID(), GetUpdateCount());
}

void TPdfObjectManagerImpl::AddObject(std::unique_ptr<TPdfBaseObject> object) {
  KV_ASSERT(object != nullptr);
  std::lock_guard lock(ObjectManagerLock());
  ReserveReferencedNumbers();
  object->SetModified(true);
  entries_->AddObject(std::move(object), GetUpdateCount());
}

void TPdfObjectManagerImpl::AddTempObject(std::unique_ptr<TPdfBaseObject> object) {
  std::lock_guard lock(ObjectManagerLock());
  // The entry has object number 0 and stays outside entries_, so lookups by number do not find it.
  // The object lives until CloseDocument clears the list.
  tempObjects_.push_back(std::make_unique<TXRef>(0, 0, 0, xtUncompressed, 0, std::move(object)));
}

std::unique_ptr<TPdfReference> TPdfObjectManagerImpl::AddObjectRef(std::unique_ptr<TPdfBaseObject> object) {
  KV_ASSERT(object != nullptr);
  if (object->ParentObject()) {
    // An object inside a container belongs to the container: it is let go, never freed here, so the
    // container still frees it once.
    object.release();
    RaiseAssertion("Assertion fehlgeschlagen");
  }
  std::lock_guard lock(ObjectManagerLock());
  // Runs before the table takes the object, as in AddObject; keep this order in both.
  ReserveReferencedNumbers();
  object->SetModified(true);
  return entries_->AddObjectRef(std::move(object), GetUpdateCount());
}

void TPdfObjectManagerImpl::ReplaceDirectObject(const TPdfBaseObject* oldObject,
                                                std::unique_ptr<TPdfBaseObject> newObject) {
  std::lock_guard lock(ObjectManagerLock());
  // The entry is found by the object's identity, not its number. If the old object has no entry,
  // nothing changes and the new object is destroyed on return.
  TXRef* entry = oldObject ? entries_->FindEntryByObject(oldObject) : nullptr;
  if (!entry || !newObject) return;
  // The replacement takes over the old number and generation, so existing references now lead to
  // it. This must precede the move, which empties newObject.
  SetIndirectObjectID(*newObject, entry->ObjectID(), entry->GenerationID());
  entry->ReplaceDirectObject(std::move(newObject));
}

void TPdfObjectManagerImpl::RemoveDirectObject(const TPdfBaseObject* object) {
  std::lock_guard lock(ObjectManagerLock());
  // Drops just the object held in memory; the table entry stays, unlike in RemoveIndirectObject,
  // which goes by number and removes from the table itself.
  if (TXRef* entry = object ? entries_->FindEntryByObject(object) : nullptr)
    entry->ReplaceDirectObject(nullptr);
}

std::unique_ptr<TPdfReference> TPdfObjectManagerImpl::FindObjectByReference(const TPdfBaseObject*) {
  RaiseAssertion("deprecated. use GetReferenceForIndirectObject");
}

void TPdfObjectManagerImpl::GetReferenceForIndirectObject(const TPdfBaseObject& object,
                                                          TPdfReference& reference) {
  // Only an object that stands on its own and already has a number can be referred to. The table
  // is not consulted, so no lock is needed.
  KV_ASSERT(object.ParentObject() == nullptr);
  KV_ASSERT(object.ObjectID() > 0);
  reference.SetID(object.ObjectID(), object.GenerationID());
}

TPdfBaseObject* TPdfObjectManagerImpl::GetObjectByID(int32_t objectId, int32_t generationId) {
  std::lock_guard lock(ObjectManagerLock());
  TXRef* entry = entries_->FindEntry(objectId, generationId);
  // An unknown number gives null, not an exception. The pointer does not own the object:
  // ReleaseUnchangedStreams may later take an unchanged stream out of its entry.
  return entry ? LoadXRefObject(*entry, lcNormal, nullptr).Get() : nullptr;
}

TPdfBaseObject* TPdfObjectManagerImpl::GetObjectByID(int32_t objectId, int32_t generationId,
                                                     int32_t updateNumber) {
  std::lock_guard lock(ObjectManagerLock());
  TXRef* entry = entries_->FindEntry(objectId, generationId, updateNumber);
  return entry ? LoadXRefObject(*entry, lcNormal, nullptr).Get() : nullptr;
}

TPdfBaseObject* TPdfObjectManagerImpl::GetObjectByID(int32_t objectId, int32_t generationId,
                                                     int32_t maxUpdateNumber, int32_t& updateNumber) {
  std::lock_guard lock(ObjectManagerLock());
  TXRef* entry = entries_->FindEntry(objectId, generationId, maxUpdateNumber, updateNumber);
  return entry ? LoadXRefObject(*entry, lcNormal, nullptr).Get() : nullptr;
}

int32_t TPdfObjectManagerImpl::GetDocumentRevision(const TPdfBaseObject* object) {
  // Null stands for the document as a whole and gives the highest revision number, counted from 0:
  // three updates give 2.
  if (!object) return GetUpdateCount() - 1;
  std::lock_guard lock(ObjectManagerLock());
  const TXRef* entry = entries_->FindEntryByObject(object);
  KV_ASSERT_MSG(entry != nullptr, "GetDocumentRevision: object is not in the object table");
  return entry->UpdateNumber();
}

std::vector<std::pair<int32_t, int32_t>> TPdfObjectManagerImpl::GetObjectsInFileOrder() {
  std::lock_guard lock(ObjectManagerLock());
  struct TPlace {
    int64_t Position;  // in the source; past every real one for objects made since opening
    int32_t Index;     // within an object stream
    int32_t ObjectId;
    int32_t GenerationId;
  };
  // The largest value sorts objects without a place in the source behind all the others.
  constexpr int64_t kNotInSource = INT64_MAX;
  const auto sourcePosition = [](const TXRef& entry) {
    return entry.RefType() == xtUncompressed && entry.Offset() > 0 ? entry.Offset() : kNotInSource;
  };
  std::vector<TPlace> places;
  entries_->ForEachEntry([&](TXRef& entry) {
    if (entry.ObjectID() <= 0 || entry.RefType() == xtFree) return;
    if (entry.RefType() == xtUncompressed) {
      places.push_back({sourcePosition(entry), 0, entry.ObjectID(), entry.GenerationID()});
      return;
    }
    // For an object inside an object stream, Offset holds the number of that stream, not a byte
    // position. The range check protects the narrowing to 32 bits; a number outside it counts as
    // having no container.
    const int64_t stream = entry.Offset();
    const TXRef* container =
        stream > 0 && stream <= INT32_MAX ? entries_->FindEntry(int32_t(stream), 0) : nullptr;
    // The object sorts at its container's position. A container that is not itself stored
    // uncompressed has no position, so the lookup goes one level deep and cannot loop.
    places.push_back({container ? sourcePosition(*container) : kNotInSource, entry.ObjectIndex(),
                      entry.ObjectID(), entry.GenerationID()});
  });
  // Example: stream 9 at offset 200 holds objects 3 (index 0) and 4 (index 1), and object 7 is at
  // 500. The result is 3, 9, 4, 7, because 3 and 9 tie on position and index and the lower number
  // wins. That last comparison also gives unplaced objects a repeatable order, which std::sort
  // alone does not promise for ties.
  std::sort(places.begin(), places.end(), [](const TPlace& a, const TPlace& b) {
    if (a.Position != b.Position) return a.Position < b.Position;
    if (a.Index != b.Index) return a.Index < b.Index;
    return a.ObjectId < b.ObjectId;
  });
  std::vector<std::pair<int32_t, int32_t>> result;
  result.reserve(places.size());
  for (const TPlace& place : places)
    result.emplace_back(place.ObjectId, place.GenerationId);
  return result;
}

// ---- Version and file identifier ----

void TPdfObjectManagerImpl::GetPdfVersion(int32_t& majorVersion, int32_t& minorVersion) {
  majorVersion = majorVersion_;
  minorVersion = minorVersion_;
}

void TPdfObjectManagerImpl::SetPdfVersion(int32_t majorVersion, int32_t minorVersion) {
  majorVersion_ = majorVersion;
  minorVersion_ = minorVersion;
}

void TPdfObjectManagerImpl::CreateNewFileID() {
  // A document without a file name counts as size 0, so the file system is not asked about an
  // empty path.
  const int64_t size = filename_.empty() ? 0 : GetFileSize64(filename_);
  // A random number below 2^31 - 1, the file, its size and the information dictionary: the digest only
  // has to be unique, and the random part makes it so even for two new documents.
  const TBytes random = RandomBytes(4);
  // Each byte is widened before the shift, since a byte of 128 or more shifted by 24 would
  // overflow a signed int. The remainder lies between 0 and 2147483646; four bytes of 0xFF, for
  // instance, give 1.
  const uint32_t number = (uint32_t(random[0]) << 24 | uint32_t(random[1]) << 16 | uint32_t(random[2]) << 8 |
                           uint32_t(random[3])) %
                          0x7FFFFFFFu;
  std::string text = IntToStr(number) + filename_ + IntToStr(size) + documentInfo_->AsString();
  fileId_ = Md5Digest({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// ---- Closing and new documents ----

void TPdfObjectManagerImpl::CloseDocument() {
  std::lock_guard lock(ObjectManagerLock());
  // The tokenizer reads from the protocol handler's stream, so it must go before the handler.
  tokenizer_.reset();
  protocolHandler_.reset();
  securityHandler_.reset();
  compatibleSecurity_.reset();
  tempObjects_.clear();
  updateList_.clear();
  try {
    entries_->Clear();
  } catch (const Exception&) {
    // The rest of the close must still happen.
  }
  // These members are emptied, not replaced, so they stay non-null for the manager's whole life.
  // The progress object is not touched and survives a close.
  catalog_->Clear();
  documentInfo_->Clear();
  documentInfo_->SetModified(false);
  pagesRootRef_->Clear();
  documentInfoRef_->Clear();
  rootRef_->Clear();
  linearizationInfo_.reset();
  claimedPages_ = {};
  majorVersion_ = 1;
  minorVersion_ = 1;
  fileId_.clear();
  filename_.clear();
  repairCache_.Clear();
  olderVersionsTaken_.clear();
  objectsCutShort_.clear();
  olderGenerationsKept_.clear();
  scannedPositions_.clear();
  scannedPositionsBuilt_ = false;
  encryptObjectId_ = 0;
  parsedWithoutKey_.clear();
  streamsRead_.clear();
  adoptedObjectStreams_.clear();
  // With no document there is no key to wait for, so this flag rests at true while the others
  // around it rest at false.
  keyKnown_ = true;
  xrefRead_ = false;
  numbersReserved_ = false;
  loading_.clear();
  allObjectsLoaded_ = false;
  authenticated_ = false;
  isOpen_ = false;
  isModified_ = false;
  isRepaired_ = false;
  repairs_ = {};
  lastSave_.reset();
}

void TPdfObjectManagerImpl::NewDocument() {
  std::lock_guard lock(ObjectManagerLock());
  CloseDocument();
  // There is no source to read from, so whatever the table holds counts as loaded.
  allObjectsLoaded_ = true;
  isOpen_ = true;
  catalog_->AddName("Type", "Catalog");
  // The PDF format requires object 0 to be a free entry that heads the free list.
  entries_->Add(std::make_unique<TXRef>(0, kMaxXRefGeneration, 0, xtFree), 0);
  // Comes before the first AddObjectRef, which passes the current update count to the table.
  TPdfXRefChainReader::StartNewUpdate(updateList_, this);

  std::unique_ptr<TPdfReference> pages = AddObjectRef(NewPagesDictionary(true));
  // The numbers are copied first, because the next line moves the reference into the catalog.
  pagesRootRef_->SetID(pages->ObjectID(), pages->GenerationID());
  catalog_->Add("Pages", std::move(pages));
  // Cloned only once Pages is in place. From here on catalog_ and the table's catalog are separate
  // objects, so a change to one does not reach the other; SetCatalog updates both.
  const std::unique_ptr<TPdfReference> root = AddObjectRef(catalog_->Clone());
  rootRef_->SetID(root->ObjectID(), root->GenerationID());
  CreateNewFileID();
}

void TPdfObjectManagerImpl::NewFDFDocument() {
  std::lock_guard lock(ObjectManagerLock());
  CloseDocument();
  allObjectsLoaded_ = true;
  isOpen_ = true;
  entries_->Add(std::make_unique<TXRef>(0, kMaxXRefGeneration, 0, xtFree), 0);
  TPdfXRefChainReader::StartNewUpdate(updateList_, this);

  std::unique_ptr<TPdfReference> fdf = AddObjectRef(std::make_unique<TPdfDictionary>());
  // The FDF dictionary takes the place of the page tree root, so GetPageTreeRoot returns it for
  // such a document.
  pagesRootRef_->SetID(fdf->ObjectID(), fdf->GenerationID());
  catalog_->Clear();
  catalog_->AddName("Type", "Catalog");
  catalog_->Add("FDF", std::move(fdf));
  catalog_->AddDate("M", PdfNow());
  const std::unique_ptr<TPdfReference> root = AddObjectRef(catalog_->Clone());
  rootRef_->SetID(root->ObjectID(), root->GenerationID());
  majorVersion_ = 1;
  minorVersion_ = 2;
  // Set directly, so OnModified is not raised. NewDocument, by contrast, does not set this flag
  // itself.
  isModified_ = true;
}

// ---- Catalog, information dictionary, page tree ----

TPdfDictionary* TPdfObjectManagerImpl::GetInfoObject(bool) {
  std::lock_guard lock(ObjectManagerLock());
  // Runs before the dictionary is handed out, and its result is not checked. The pointer is to the
  // manager's own copy, so edits made through it do not reach the table object; SetDocumentInfo
  // writes both.
  AuthenticateWithPermissions(amOpenDocument, {});
  return documentInfo_.get();
}

TPdfBaseObject* TPdfObjectManagerImpl::GetPageTreeRoot() {
  std::lock_guard lock(ObjectManagerLock());
  // A number of 0 or less means that no page tree is known, as after CloseDocument.
  if (pagesRootRef_->ObjectID() <= 0) return nullptr;
  return pagesRootRef_->AsObject();
}

void TPdfObjectManagerImpl::InvalidatePagesReference() {
  std::lock_guard lock(ObjectManagerLock());
  // References hold no target of their own, so only the table's catalog object is read anew. A catalog
  // that was changed in memory is kept: reading it again would lose the change.
  if (rootRef_->ObjectID() <= 0) return;
  TXRef* entry = entries_->FindEntry(rootRef_->ObjectID(), rootRef_->GenerationID());
  if (!entry || entry->RefType() == xtFree) return;
  const TPdfBaseObject* catalog = entry->DirectObject();
  // A catalog not yet in memory needs no reload, as it is read when next asked for. The type test
  // must come before the cast, and an empty dictionary is left alone.
  if (!catalog || catalog->Modified() || catalog->ObjectType() != otDictionary ||
      static_cast<const TPdfDictionary*>(catalog)->Count() == 0)
    return;
  LoadXRefObject(*entry, lcForceReLoad, nullptr);
}

// Returns the table's dictionary behind the reference, making one if the reference is unset or
// leads to something else; in that case the reference itself is changed to the new number. The
// callers already hold the lock.
TPdfDictionary& TPdfObjectManagerImpl::TableDictionary(TPdfReference& reference) {
  TPdfBaseObject* target = reference.ObjectID() > 0 ? reference.AsObject() : nullptr;
  if (target && target->ObjectType() == otDictionary) {
    // The mark also keeps InvalidatePagesReference from rereading a catalog that is about to be
    // changed.
    target->SetModified(true);
    return static_cast<TPdfDictionary&>(*target);
  }
  const std::unique_ptr<TPdfReference> added = AddObjectRef(std::make_unique<TPdfDictionary>());
  reference.SetID(added->ObjectID(), added->GenerationID());
  // Ownership went to the table with AddObjectRef, so the dictionary is fetched back through the
  // updated reference.
  return static_cast<TPdfDictionary&>(*reference.AsObject());
}

void TPdfObjectManagerImpl::SetCatalog(const TPdfDictionary& newCatalog) {
  std::lock_guard lock(ObjectManagerLock());
  catalog_->Assign(newCatalog, true);
  TableDictionary(*rootRef_).Assign(newCatalog, false);
  TPdfReference* pages = nullptr;
  // If the new catalog has no Pages reference, pagesRootRef_ keeps its former target.
  if (catalog_->LookupReference("Pages", pages))
    pagesRootRef_->SetID(pages->ObjectID(), pages->GenerationID());
}

void TPdfObjectManagerImpl::SetDocumentInfo(const TPdfDictionary& infoDict) {
  std::lock_guard lock(ObjectManagerLock());
  documentInfo_->Assign(infoDict, true);
  documentInfo_->SetModified(true);
  TableDictionary(*documentInfoRef_).Assign(infoDict, false);
}

// ---- Services ----

void TPdfObjectManagerImpl::SetProgress(std::shared_ptr<IPdfProgress> progress) {
  progress_ = std::move(progress);
  entries_->SetProgress(progress_);
}

int64_t TPdfObjectManagerImpl::GetDocumentSize() {
  std::lock_guard lock(ObjectManagerLock());
  // The source may not be open yet, so it is opened first. The size is that of the source, without
  // changes made in memory.
  TStream* stream = OpenSource({}, true) ? GetStream() : nullptr;
  KV_ASSERT_MSG(stream != nullptr, "GetDocumentSize: no source");
  return stream->GetSize();
}

void TPdfObjectManagerImpl::ReleaseUnchangedStreams() {
  std::lock_guard lock(ObjectManagerLock());
  // Only the streams read since the last call are looked at: a join calls this every few pages, and
  // a walk of the whole table each time made a source of many pages cost their square.
  const std::vector<int32_t> read = std::exchange(streamsRead_, {});
  // Without a source a dropped stream could not be read again. Encrypted documents keep their
  // streams, and the trailers are checked as well because Encrypt may be present while no security
  // handler is set.
  if (!protocolHandler_ || securityHandler_) return;
  for (const auto& trailer : updateList_)
    if (trailer->ContainsKey("Encrypt")) return;
  for (const int32_t objectId : read) {
    TXRef* entry = entries_->FindCurrentEntryByObjectID(objectId);
    const TPdfBaseObject* object = entry ? entry->DirectObject() : nullptr;
    // Only a stream that can be read again unchanged is dropped: one at offset 1200 is loaded anew
    // on the next GetObjectByID. One added through AddObject is marked as modified and stays,
    // since memory holds its only copy.
    if (object && object->ObjectType() == otStream && !object->Modified() &&
        entry->RefType() == xtUncompressed && entry->Offset() > 0)
      entry->ReplaceDirectObject(nullptr);
  }
}

void TPdfObjectManagerImpl::SetFileName(const std::string& fileName) {
  std::error_code error;
  // The overload with an error code returns false instead of throwing, so a bad path ends in this
  // assertion before the manager's state has changed.
  KV_ASSERT_MSG(std::filesystem::is_regular_file(fileName, error),
                "TPdfObjectManager.SetFileName: File does not exist");
  std::lock_guard lock(ObjectManagerLock());
  filename_ = fileName;
  // The parser reads the old source's stream: it goes first.
  tokenizer_.reset();
  protocolHandler_ = std::make_unique<TFileProtocolHandler>(fileName, false);
  // What was gathered from the previous source must not be applied to the new one, so it goes
  // together with the handler.
  repairCache_.Clear();
  scannedPositions_.clear();
  scannedPositionsBuilt_ = false;
}

std::string TPdfObjectManagerImpl::ComputeHashForByteRanges(const TByteRanges&, std::string_view) {
  RaiseAssertion("compiled without PdfSignature support");
}

std::string TPdfObjectManagerImpl::ComputeObjectDigest(TPdfHashAlgorithm, TPdfTransformMethod,
                                                       const TPdfDictionary*, TLoadContext) {
  return {};
}
