/*
 * Keeps the current entry for each object number in a page directory, or in an ordered map for
 * numbers above kMaxXRefObjectNumber, with earlier revisions chained behind it. Insertions go
 * through Add, which either replaces the version of the same revision or pushes the older one down
 * the chain, and raises the counters that numbering and /Size depend on. LoadUpdate feeds whole
 * revisions through Add, so they must arrive oldest first, and then relinks the free entries. The
 * Offset field doubles as the free-list link, so the list is current only after BuildFreeList.
 * Lookups start at the current entry and walk towards older revisions.
 */
#include "Libraries/PDF/File/XRefEntries.h"

#include <algorithm>

namespace {

// A free list longer than this is not searched for a reusable number; a new number is taken instead.
constexpr int kMaxFreeListSteps = 32769;

// The 64-bit parameter lets callers pass a generation plus one without overflow. Clamping comes
// before the narrowing, since a plain cast would turn 65536 into 0 and make a worn-out number look
// new.
uint16_t ClampGeneration(int64_t value) {
  return uint16_t(std::clamp<int64_t>(value, 0, kMaxXRefGeneration));
}

}  // namespace

void SetIndirectObjectID(TPdfBaseObject& object, int32_t objectId, int32_t generationId) {
  if (object.ObjectType() != otReference) object.SetID(objectId, generationId);
}

// ---- TXRef ----

TXRef::TXRef(int32_t objectId, int32_t generationId, int64_t offset, TXRefType refType, int32_t objectIndex,
             std::unique_ptr<TPdfBaseObject> directObject)
    : directObject_(std::move(directObject)),
      offset_(offset),
      objectId_(objectId),
      objectIndex_(objectIndex),
      generationId_(ClampGeneration(generationId)),
      refType_(refType) {}

TXRef::~TXRef() {
  FreePrevVersions();
}

void TXRef::FreePrevVersions() {
  // A long-lived document can pile up many revisions of one number; free them in a loop.
  std::unique_ptr<TXRef> next = std::move(prevVersion_);
  // The move assignment empties next->prevVersion_ before the old entry is destroyed, so that
  // entry's destructor finds no chain and the recursion depth stays constant.
  while (next)
    next = std::move(next->prevVersion_);
}

void TXRef::SetObjectID(int32_t value) {
  // The table finds an entry by its number: renumbering one that is in a table would lose it.
  KV_ASSERT_MSG(!inTable_, "TXRef.SetObjectID: entry is in an object table");
  objectId_ = value;
}

void TXRef::SetGenerationID(int32_t value) {
  generationId_ = ClampGeneration(value);
}

void TXRef::ReplaceDirectObject(std::unique_ptr<TPdfBaseObject> object) {
  // Without this check the assignment below would leave two owners for one object and free it
  // twice.
  if (object && object.get() == directObject_.get()) {
    (void)object.release();  // the object already held: it stays, this second owner lets go
    return;
  }
  directObject_ = std::move(object);
}

void TXRef::ReplaceObjectDigestObj(std::unique_ptr<TPdfBaseObject> object) {
  if (object && object.get() == digestObject_.get()) {
    (void)object.release();
    return;
  }
  digestObject_ = std::move(object);
}

// ---- TXRefEntries: storage ----

TXRefEntries::TXRefEntries(IPdfObjectResolver* objectManager)
    : objectManager_(objectManager), progress_(std::make_shared<TPdfProgressObject>()) {}

TXRefEntries::~TXRefEntries() {
  Clear();
}

// The counters return to their starting values together with the storage; the resolver and the
// progress hub stay as set.
void TXRefEntries::Clear() {
  pages_.clear();
  highEntries_.clear();
  entryCount_ = 0;
  firstFreeObjectId_ = 1;
  trailerSize_ = 1;
  reserved_.clear();
  reservedNext_ = 0;
}

std::unique_ptr<TXRef>* TXRefEntries::FindSlot(int32_t objectId) const {
  if (!ValidNumber(objectId)) return nullptr;
  if (!PagedNumber(objectId)) {
    const auto found = highEntries_.find(objectId);
    return found == highEntries_.end() ? nullptr : &found->second;
  }
  // The upper bits choose the page and the lower ten the slot: number 5000 lies in page 4, slot
  // 904. A slot on an existing page may still hold null, so callers test both the pointer and what
  // it points to.
  const size_t pageIndex = size_t(objectId) >> kPageBits;
  if (pageIndex >= pages_.size() || !pages_[pageIndex]) return nullptr;
  return &(*pages_[pageIndex])[size_t(objectId) & (kPageSize - 1)];
}

// The caller must have checked the number with ValidNumber. The reference stays usable while other
// numbers are inserted, because growing pages_ moves only the pointers to the pages and map nodes
// do not move.
std::unique_ptr<TXRef>& TXRefEntries::SlotForInsert(int32_t objectId) {
  if (!PagedNumber(objectId)) return highEntries_[objectId];
  const size_t pageIndex = size_t(objectId) >> kPageBits;
  if (pageIndex >= pages_.size()) pages_.resize(pageIndex + 1);
  if (!pages_[pageIndex]) pages_[pageIndex] = std::make_unique<TPage>();
  return (*pages_[pageIndex])[size_t(objectId) & (kPageSize - 1)];
}

TXRef* TXRefEntries::Add(std::unique_ptr<TXRef> entry, int32_t updateNumber) {
  KV_ASSERT_MSG(entry != nullptr, "TXRefEntries.Add: no entry");
  const int32_t objectId = entry->objectId_;
  if (!ValidNumber(objectId)) return nullptr;

  std::unique_ptr<TXRef>& slot = SlotForInsert(objectId);
  // Whatever the entry brought along is replaced by the versions the table holds for its number.
  entry->FreePrevVersions();
  if (slot) {
    // Chains must fall in update number from the head down, because the revision lookups stop at
    // the first version that is old enough.
    KV_ASSERT_MSG(updateNumber >= slot->updateNumber_, "Update number mismatch");
    if (updateNumber == slot->updateNumber_) {
      // One version per revision: the new one takes the place of the old, which is freed.
      entry->prevVersion_ = std::move(slot->prevVersion_);
      slot.reset();
    } else {
      entry->prevVersion_ = std::move(slot);
    }
  } else {
    // Counts numbers, not versions: a further revision of a known number leaves it unchanged.
    ++entryCount_;
  }
  entry->updateNumber_ = updateNumber;
  entry->inTable_ = true;
  // The sum is made in 64 bits because the largest readable number, 2147483647, plus one does not
  // fit in 32.
  trailerSize_ = std::max(trailerSize_, int64_t(objectId) + 1);
  if (PagedNumber(objectId)) firstFreeObjectId_ = std::max(firstFreeObjectId_, objectId + 1);
  slot = std::move(entry);
  return slot.get();
}

int32_t TXRefEntries::LoadUpdate(std::vector<std::unique_ptr<TXRef>>& entries, int32_t updateNumber) {
  int32_t dropped = 0;
  for (std::unique_ptr<TXRef>& entry : entries) {
    if (!entry) continue;
    // BuildFreeList looks for the head by generation 65535, so the entry is normalised before it
    // is added. Its offset needs no care here, as the relinking overwrites it.
    if (entry->objectId_ == 0) {
      // Object 0 is the head of the free list whatever the file says about it.
      entry->generationId_ = kMaxXRefGeneration;
      entry->refType_ = xtFree;
      entry->objectIndex_ = 0;
    }
    // A number listed twice in one revision ends with the later entry, since Add replaces within
    // the same revision.
    if (!Add(std::move(entry), updateNumber)) ++dropped;
  }
  entries.clear();
  BuildFreeList(updateNumber);
  return dropped;
}

// Neither the next new number nor the trailer size goes back, so AddObject does not hand out the
// detached number again. Clearing the mark on each version allows SetObjectID on them once more.
std::unique_ptr<TXRef> TXRefEntries::DetachEntry(int32_t objectId) {
  std::unique_ptr<TXRef>* slot = FindSlot(objectId);
  if (!slot || !*slot) return nullptr;
  std::unique_ptr<TXRef> entry = std::move(*slot);
  if (!PagedNumber(objectId)) highEntries_.erase(objectId);
  --entryCount_;
  for (TXRef* version = entry.get(); version; version = version->prevVersion_.get())
    version->inTable_ = false;
  return entry;
}

// ---- TXRefEntries: numbering ----

void TXRefEntries::ReserveNumbers(std::vector<int32_t> numbers) {
  // Numbers below the next new one can no longer be handed out by TakeNewNumber, so keeping them
  // would serve nothing. Reservations not yet passed are merged in, so repeated calls add up.
  std::erase_if(numbers, [this](int32_t number) { return number < firstFreeObjectId_; });
  numbers.insert(numbers.end(), reserved_.begin() + std::ptrdiff_t(reservedNext_), reserved_.end());
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  reserved_ = std::move(numbers);
  reservedNext_ = 0;
}

int32_t TXRefEntries::TakeNewNumber() {
  // Relies on reserved_ being sorted. With next number 10 and 10, 11 and 13 reserved, the loop
  // steps to 12 and stops at 13; 12 is returned, and the following call skips 13 and returns 14.
  // Reservations that insertions have already overtaken are passed without effect.
  for (; reservedNext_ < reserved_.size() && reserved_[reservedNext_] <= firstFreeObjectId_; ++reservedNext_)
    if (reserved_[reservedNext_] == firstFreeObjectId_) ++firstFreeObjectId_;
  if (firstFreeObjectId_ > kMaxXRefObjectNumber)
    throw EPdfTooManyObjects("Die Objekttabelle ist voll (höchstens " + std::to_string(kMaxXRefObjectNumber) +
                             " Objekte)");
  return firstFreeObjectId_++;
}

TXRef* TXRefEntries::InsertNewObject(int32_t objectId, std::unique_ptr<TPdfBaseObject> object,
                                     int32_t updateNumber) {
  // The object is numbered before ownership moves into the entry. A null object is accepted and
  // gives an entry in use that holds nothing yet.
  if (object) SetIndirectObjectID(*object, objectId, 0);
  return Add(std::make_unique<TXRef>(objectId, 0, 0, xtUncompressed, 0, std::move(object)), updateNumber);
}

TXRef* TXRefEntries::AddObject(std::unique_ptr<TPdfBaseObject> object, int32_t updateNumber) {
  return InsertNewObject(TakeNewNumber(), std::move(object), updateNumber);
}

std::unique_ptr<TPdfReference> TXRefEntries::AddObjectRef(std::unique_ptr<TPdfBaseObject> object,
                                                          int32_t updateNumber) {
  const TXRef* entry = AddObject(std::move(object), updateNumber);
  return TPdfReference::CreateReference(entry->objectId_, 0, objectManager_);
}

// Walks the free list from object 0, remembering the previous entry so that the chosen one can be
// unlinked. With links 0 to 4 to 7 to 9, where 4 has generation 1 and 7 has generation 0, entry 4
// is made to point to 9 and 7 is reused. When nothing fits, a new number is taken.
int32_t TXRefEntries::AddObjectWithGenID0(std::unique_ptr<TPdfBaseObject> object, int32_t updateNumber) {
  TXRef* previous = FindCurrentEntryByObjectID(0);
  int32_t reused = 0;
  // The step limit also ends the walk when damaged links form a loop.
  for (int step = 0; previous && previous->offset_ != 0 && step < kMaxFreeListSteps; ++step) {
    const int64_t link = previous->offset_;
    if (link <= 0 || link > kMaxXRefReadObjectNumber) break;
    TXRef* candidate = FindCurrentEntryByObjectID(int32_t(link));
    // A link to an entry in use (or back to the head) means the list is out of date: stop there.
    if (!candidate || candidate->refType_ != xtFree || candidate->objectId_ == 0) break;
    // A free entry of a later revision cannot be taken over by this one.
    if (candidate->generationId_ == 0 && candidate->updateNumber_ <= updateNumber) {
      previous->offset_ = candidate->offset_;
      candidate->offset_ = 0;
      reused = candidate->objectId_;
      break;
    }
    previous = candidate;
  }
  const int32_t objectId = reused != 0 ? reused : TakeNewNumber();
  // Add replaces the free entry if it belongs to this revision; otherwise the free entry stays
  // behind the new one as an earlier version.
  InsertNewObject(objectId, std::move(object), updateNumber);
  return objectId;
}

// Offset changes meaning here from a byte position to the number of the object stream; the index
// inside that stream is left as it was.
void TXRefEntries::SetCompressed(int32_t objectId, int32_t objectStreamObjectId) {
  TXRef* entry = FindEntry(objectId, 0);
  KV_ASSERT(entry != nullptr);
  entry->refType_ = xtCompressed;
  entry->offset_ = objectStreamObjectId;
}

bool TXRefEntries::Remove(int32_t objectId, int32_t generationId, int32_t currentUpdateNumber) {
  TXRef* entry = FindCurrentEntryByObjectID(objectId);
  if (!entry) return false;
  KV_ASSERT(currentUpdateNumber >= entry->updateNumber_);
  // Builds on the generation passed in, not the one stored: freeing generation 3 leaves a free
  // entry of generation 4, and 65535 stays 65535. The freed entry has link 0 and joins the free
  // list at the next BuildFreeList.
  const int64_t nextGeneration = int64_t(generationId) + 1;
  if (currentUpdateNumber == entry->updateNumber_) {
    entry->refType_ = xtFree;
    entry->generationId_ = ClampGeneration(nextGeneration);
    entry->offset_ = 0;
    entry->objectIndex_ = 0;
    entry->directObject_.reset();
    entry->digestObject_.reset();
  } else {
    Add(std::make_unique<TXRef>(objectId, int32_t(ClampGeneration(nextGeneration)), 0, xtFree),
        currentUpdateNumber);
  }
  return true;
}

void TXRefEntries::BuildFreeList(int32_t lastUpdateNumber) {
  TXRef* head = FindEntry(0, kMaxXRefGeneration);
  // The head must be inserted before the walk below, whose visitor may not add entries.
  if (!head) head = Add(std::make_unique<TXRef>(0, kMaxXRefGeneration, 0, xtFree), lastUpdateNumber);
  head->refType_ = xtFree;
  TXRef* previous = head;
  // Each free entry is written into the link of the one before it, so free numbers 3 and 7 give 0
  // to 3, 3 to 7 and 7 to 0.
  ForEachEntry([&](TXRef& entry) {
    if (entry.objectId_ == 0 || entry.refType_ != xtFree) return;
    previous->offset_ = entry.objectId_;
    previous = &entry;
  });
  previous->offset_ = 0;
}

// ---- TXRefEntries: lookups ----

TXRef* TXRefEntries::FindCurrentEntryByObjectID(int32_t objectId) const {
  const std::unique_ptr<TXRef>* slot = FindSlot(objectId);
  return slot ? slot->get() : nullptr;
}

TXRef* TXRefEntries::FindEntry(int32_t objectId, int32_t generationId) const {
  TXRef* entry = FindCurrentEntryByObjectID(objectId);
  if (!entry || (generationId != -1 && entry->GenerationID() != generationId)) return nullptr;
  return entry;
}

TXRef* TXRefEntries::FindEntry(int32_t objectId, int32_t generationId, int32_t maxUpdateNumber,
                               int32_t& updateNumber) const {
  updateNumber = -1;
  // Versions of another generation are skipped and the search goes on. If revision 3 holds
  // generation 1 and revision 1 generation 0, asking for generation 0 up to revision 3 finds
  // revision 1.
  for (TXRef* version = FindCurrentEntryByObjectID(objectId); version; version = version->PrevVersion()) {
    if (version->updateNumber_ > maxUpdateNumber) continue;
    if (generationId != -1 && version->GenerationID() != generationId) continue;
    updateNumber = version->updateNumber_;
    return version;
  }
  return nullptr;
}

TXRef* TXRefEntries::FindEntry(int32_t objectId, int32_t generationId, int32_t updateNumber) const {
  TXRef* version = FindCurrentEntryByObjectID(objectId);
  while (version && version->updateNumber_ > updateNumber)
    version = version->PrevVersion();
  // The generation is tested only on the version in force, without looking further back: in the
  // same example, generation 0 in revision 3 gives nullptr.
  if (!version || (generationId != -1 && version->GenerationID() != generationId)) return nullptr;
  return version;
}

TXRef* TXRefEntries::FindEntryByObject(const TPdfBaseObject* object) const {
  if (!object) return nullptr;
  // An object the table numbered carries its entry's number; only references and objects that were
  // given another number need the scan.
  TXRef* entry = FindCurrentEntryByObjectID(object->ObjectID());
  // A matching number is no proof, because the object may be a replaced one or a reference
  // carrying its target's number, so identity is decided by pointer.
  if (!entry || entry->DirectObject() != object) {
    entry = nullptr;
    ForEachEntry([&](TXRef& candidate) {
      if (candidate.DirectObject() != object) return true;
      entry = &candidate;
      return false;
    });
  }
  return entry && entry->refType_ != xtFree ? entry : nullptr;
}

std::unique_ptr<TPdfReference> TXRefEntries::FindReferenceByObject(const TPdfBaseObject* object) const {
  const TXRef* entry = FindEntryByObject(object);
  if (!entry) return nullptr;
  return TPdfReference::CreateReference(entry->ObjectID(), entry->GenerationID(), objectManager_);
}

int32_t TXRefEntries::GetEntryCount(int32_t updateNumber) const {
  if (updateNumber == -1) return entryCount_;
  int32_t count = 0;
  ForEachEntry([&](const TXRef& entry) {
    // The chain's last version tells when the number first appeared. Entries freed since then, and
    // object 0, are counted too.
    const TXRef* oldest = &entry;
    while (oldest->PrevVersion())
      oldest = oldest->PrevVersion();
    if (oldest->updateNumber_ <= updateNumber) ++count;
  });
  return count;
}

// Tables of millions of objects keep one entry per number; an entry must not grow unnoticed.
static_assert(sizeof(void*) != 8 || sizeof(TXRef) <= 48, "TXRef grew");
