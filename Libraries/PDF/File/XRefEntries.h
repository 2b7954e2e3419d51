// The object table of a document: for every object number whether the object is free, stored at a byte
// offset of the file or inside an object stream, its generation, the object itself once loaded, and the
// versions of the same number from earlier revisions of an incrementally updated file.
//
// How the table is built, and why:
//
// - Lookup by number is an index, not a search. Current entries up to kMaxXRefObjectNumber sit in a
//   two-level directory of pages of 1024 slots, so finding object n is two array reads, a sparse table
//   costs only the pages it touches, and a damaged file that names one huge number cannot make the table
//   allocate for every number below it. The few numbers above that (files other writers made, damaged
//   files) are kept one by one in an ordered map, so each costs one entry however large it is. Walks
//   visit the entries in ascending object number, so free lists and saves come out in number order.
//
// - Numbers from files are kept up to kMaxXRefReadObjectNumber, the largest a reference can name, so
//   that no object a file holds is lost; /Size (one more than the highest number) is counted in 64 bits
//   for that. Numbers outside 0..kMaxXRefReadObjectNumber are refused: LoadUpdate drops such entries (and
//   counts them) and Add returns nullptr. Generations are held in 0..65535; a larger or negative generation
//   read from a file is clamped when the entry is made.
//
// - New objects are numbered below kMaxXRefObjectNumber (8,388,607, the largest number a conforming file
//   may use), after the highest number in use up to that limit: one huge number in a file does not push
//   every new object past it. Numbering past the limit raises EPdfTooManyObjects.
//
// - Revisions. Update numbers count a document's revisions from the oldest, which is 1. Each current
//   entry heads a chain of its earlier versions, newest first, each with a smaller update number.
//   A revision holds at most one version of a number: inserting the same number again in the same
//   revision replaces (and frees) the version of that revision.
//
// - Ownership. The table owns every entry and every earlier version; an entry owns its object and its
//   digest object. Replacing an entry's object (for instance by a typed subclass of the dictionary that
//   was loaded) frees the old one; references hold no pointer to their target (see PdfObjects.h), so
//   nothing is left dangling.
//
// - Next numbers. GetTrailerSize is one more than the highest number the table has ever held (and at
//   least 1). Every insertion raises it, and the next new number with it (up to the limit), so AddObject
//   never lands on a number that is in use. Numbers a file refers to without holding their objects (a
//   file cut short, a dangling reference) can be reserved: a new object never takes one of them, since
//   every reference to the lost object would then lead to the new one.
//
// - An entry is kept small (48 bytes): files have millions of objects.
//
// Not thread-safe by itself; the object manager's lock serialises all use.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "Common/Exceptions.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

enum TXRefType : uint8_t { xtFree, xtCompressed, xtUncompressed };

// The largest number the table gives a new object.
inline constexpr int32_t kMaxXRefObjectNumber = 8388607;
// The largest object number the table keeps from a file.
inline constexpr int32_t kMaxXRefReadObjectNumber = INT32_MAX;
// Generations are held in 0..kMaxXRefGeneration; object 0, the head of the free list, has this one.
inline constexpr int32_t kMaxXRefGeneration = 65535;

// New objects cannot be numbered because the table reached kMaxXRefObjectNumber.
class EPdfTooManyObjects : public Exception {
 public:
  using Exception::Exception;
};

// Gives an object that a table entry holds the entry's number and generation. A reference stored as an
// indirect object keeps its own numbers (they name its target), so it is left alone.
void SetIndirectObjectID(TPdfBaseObject& object, int32_t objectId, int32_t generationId);

class TPdfXRefSection;

// One entry of the table, or one earlier version of an entry.
class TXRef {
 public:
  // The generation is clamped to 0..kMaxXRefGeneration.
  TXRef(int32_t objectId, int32_t generationId, int64_t offset, TXRefType refType, int32_t objectIndex = 0,
        std::unique_ptr<TPdfBaseObject> directObject = nullptr);
  // Frees the object, the digest object and every earlier version.
  ~TXRef();
  TXRef(const TXRef&) = delete;
  TXRef& operator=(const TXRef&) = delete;

  TXRefType RefType() const { return refType_; }
  void SetRefType(TXRefType value) { refType_ = value; }
  int32_t ObjectID() const { return objectId_; }
  // Only for entries that are in no table yet (a reader renumbering what it read).
  void SetObjectID(int32_t value);
  int32_t GenerationID() const { return generationId_; }
  // Clamped to 0..kMaxXRefGeneration.
  void SetGenerationID(int32_t value);
  // xtUncompressed: byte offset of the object's first line; xtCompressed: number of the object stream;
  // xtFree: number of the next free entry (0 ends the free list).
  int64_t Offset() const { return offset_; }
  void SetOffset(int64_t value) { offset_ = value; }
  // xtCompressed: index of the object inside its object stream; else 0.
  int32_t ObjectIndex() const { return objectIndex_; }
  void SetObjectIndex(int32_t value) { objectIndex_ = value; }

  // The revision this version belongs to (1 = oldest); set when the entry is inserted into a table.
  int32_t UpdateNumber() const { return updateNumber_; }
  // The same object number as of an earlier revision, or nullptr.
  TXRef* PrevVersion() const { return prevVersion_.get(); }

  // The loaded object, or nullptr.
  TPdfBaseObject* DirectObject() const { return directObject_.get(); }
  // Frees the held object and keeps the new one (nullptr leaves the entry empty). Handing back the
  // object already held keeps it.
  void ReplaceDirectObject(std::unique_ptr<TPdfBaseObject> object);
  // A second object kept for digest computation.
  TPdfBaseObject* ObjectDigestObj() const { return digestObject_.get(); }
  void ReplaceObjectDigestObj(std::unique_ptr<TPdfBaseObject> object);

 private:
  friend class TXRefEntries;

  // Frees the chain of earlier versions without recursion.
  void FreePrevVersions();

  std::unique_ptr<TPdfBaseObject> directObject_;
  std::unique_ptr<TPdfBaseObject> digestObject_;
  std::unique_ptr<TXRef> prevVersion_;
  int64_t offset_;
  int32_t objectId_;
  int32_t objectIndex_;
  int32_t updateNumber_ = 0;
  uint16_t generationId_ = 0;
  TXRefType refType_;
  bool inTable_ = false;
};

class TXRefEntries {
 public:
  // objectManager: the resolver that references made by the table are bound to (not owned).
  explicit TXRefEntries(IPdfObjectResolver* objectManager);
  ~TXRefEntries();
  TXRefEntries(const TXRefEntries&) = delete;
  TXRefEntries& operator=(const TXRefEntries&) = delete;

  // Frees every entry and every earlier version; the next new number is 1 again.
  void Clear();

  // Takes every entry out of the list (which is left empty) as revision updateNumber, in list order:
  // object 0 becomes the free-list head (free, generation 65535), entries with a number outside
  // 0..kMaxXRefReadObjectNumber are dropped; then BuildFreeList. Revisions are loaded oldest first.
  // Returns the number of entries dropped.
  int32_t LoadUpdate(std::vector<std::unique_ptr<TXRef>>& entries, int32_t updateNumber);
  // Inserts the entry as revision updateNumber (see the top of this file) and returns it. An update
  // number below that of the number's current entry is an assertion failure ("Update number mismatch")
  // that leaves the table as it was. An entry whose number is outside 0..kMaxXRefReadObjectNumber is
  // freed and the result is nullptr.
  TXRef* Add(std::unique_ptr<TXRef> entry, int32_t updateNumber);

  // Numbers a new object with the next never-used number, generation 0, and keeps it in a new
  // xtUncompressed entry of revision updateNumber; the object gets its number (SetIndirectObjectID).
  TXRef* AddObject(std::unique_ptr<TPdfBaseObject> object, int32_t updateNumber);
  // As AddObject; returns a new reference to the object (number, generation 0, bound to the manager).
  std::unique_ptr<TPdfReference> AddObjectRef(std::unique_ptr<TPdfBaseObject> object, int32_t updateNumber);
  // As AddObject, but reuses the first free number of generation 0 on the free list (which is unlinked
  // from the list); returns the number.
  int32_t AddObjectWithGenID0(std::unique_ptr<TPdfBaseObject> object, int32_t updateNumber);
  // Marks entry (objectId, generation 0) as stored in object stream objectStreamObjectId; a missing
  // entry is an assertion failure.
  void SetCompressed(int32_t objectId, int32_t objectStreamObjectId);
  // Frees the number as of revision currentUpdateNumber: in the entry's own revision the entry becomes
  // free with generation generationId + 1 and its objects are freed; in a later revision a new free
  // version is added and the old one stays reachable as an earlier version. False when the number has
  // no entry. An update number below the entry's is an assertion failure.
  bool Remove(int32_t objectId, int32_t generationId, int32_t currentUpdateNumber);

  // The current entry with that number and generation; generationId -1 takes any generation.
  TXRef* FindEntry(int32_t objectId, int32_t generationId) const;
  // The newest version with that number and generation whose update number is at most
  // maxUpdateNumber; updateNumber receives its update number, -1 when there is none.
  TXRef* FindEntry(int32_t objectId, int32_t generationId, int32_t maxUpdateNumber,
                   int32_t& updateNumber) const;
  // The version in force in revision updateNumber (the newest one not newer than it), when it has that
  // generation (-1: any); nullptr when the number did not exist then or had another generation.
  TXRef* FindEntry(int32_t objectId, int32_t generationId, int32_t updateNumber) const;
  // The current entry of the number, whatever its generation.
  TXRef* FindCurrentEntryByObjectID(int32_t objectId) const;
  // The current entry that holds the object and is not free (O(1) for an object that carries its entry's
  // number, a scan of the table otherwise).
  TXRef* FindEntryByObject(const TPdfBaseObject* object) const;
  // As FindEntryByObject; a new reference to the entry's number and generation bound to the manager, or
  // nullptr.
  std::unique_ptr<TPdfReference> FindReferenceByObject(const TPdfBaseObject* object) const;

  // Makes sure the head (0, 65535) exists (inserting it as revision lastUpdateNumber when not), then
  // links every current free entry in ascending number order through Offset; the last link is 0.
  // Earlier versions are not linked.
  void BuildFreeList(int32_t lastUpdateNumber);

  // The number of current entries; for an update number other than -1 only those that have a version
  // of that revision or an earlier one.
  int32_t GetEntryCount(int32_t updateNumber = -1) const;
  // One more than the highest number ever held: the trailer's /Size.
  int64_t GetTrailerSize() const { return trailerSize_; }
  // One more than the highest number up to kMaxXRefObjectNumber: no new object gets a number below it.
  int32_t NextObjectNumber() const { return firstFreeObjectId_; }
  // New objects never get these numbers (any order, repeats allowed; numbers already passed count for
  // nothing). Clear forgets them.
  void ReserveNumbers(std::vector<int32_t> numbers);

  // Visits every current entry in ascending object number; a visitor that returns bool stops the walk
  // by returning false. The visitor must not insert or remove entries.
  template <class F>
  void ForEachEntry(F&& visit) const;
  // Takes the current entry of the number out of the table together with its earlier versions; nullptr
  // when there is none. The caller owns (and usually just frees) the result.
  std::unique_ptr<TXRef> DetachEntry(int32_t objectId);

  // ---- Whole-table operations of a save (TableWalk.cpp) ----
  // They visit the current entries in ascending number. The walks over the object graph follow
  // references depth first with an explicit work stack (TableWalk.h), each target once, and bracket
  // their own status on the progress hub. Sections receive copies of entries (number, generation,
  // offset, kind) without objects; the objects stay in the table.

  // Appends a copy of every current entry that is not free and holds an object marked modified.
  void SaveUpdate(TPdfXRefSection& section) const;
  // Writes one entry: an uncompressed one with its framing at the stream's position (its Offset
  // becomes that position), a compressed one into its object stream; a free one not at all.
  void SaveIndirectObject(TXRef& entry, TStream& stream, TPdfSaveContext& context) const;
  // Clears the modified mark of the object of every current entry that is not free.
  void ResetModified();
  // Frees every earlier version; every current entry becomes revision 1.
  void RemovePreviousVersion();
  // Turns every compressed entry into an uncompressed one and frees the entries of object streams and
  // cross-reference streams. Compressed objects must be loaded first; one that could not be read
  // becomes a free entry.
  void RemoveV1_5Compression();
  // Marks the objects of revision lastUpdateNumber modified, so that the next update writes them again.
  void InvalidateLastUpdate(int32_t lastUpdateNumber);
  // Every entry, each current one followed by its earlier versions newest first.
  void SaveEntriesToList(std::vector<TXRef*>& entryList) const;
  // Frees the entries that cannot be reached from the trailer (free entries stay). A cancelled walk
  // removes nothing and gives false. With releaseLoadedStreams, a stream that the walk had to load
  // and did not change is let go again once walked, so that a large file is never held whole.
  bool RemoveUnusedObjects(const TPdfDictionary& trailer, bool releaseLoadedStreams = false);
  // Gives every reachable stream without a filter the Flate filter (XMP metadata excepted).
  void CompressUncompressedStreams(const TPdfDictionary& trailer, bool releaseLoadedStreams = false);
  // The one section of an FDF save: the entries reachable from the section's trailer, the gaps
  // between them as free entries, and the free list.
  void SaveMainCrossRefSection(TPdfXRefSection& section, int32_t currentUpdateNumber);

  IPdfObjectResolver* ObjectManager() const { return objectManager_; }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> value) { progress_ = std::move(value); }

 private:
  static constexpr int kPageBits = 10;
  static constexpr int32_t kPageSize = int32_t(1) << kPageBits;
  using TPage = std::array<std::unique_ptr<TXRef>, kPageSize>;

  static bool ValidNumber(int32_t objectId) { return objectId >= 0 && objectId <= kMaxXRefReadObjectNumber; }
  static bool PagedNumber(int32_t objectId) { return objectId <= kMaxXRefObjectNumber; }
  // The slot of the number, nullptr when it has none (or the number is out of range).
  std::unique_ptr<TXRef>* FindSlot(int32_t objectId) const;
  // The slot of a valid number, made when needed.
  std::unique_ptr<TXRef>& SlotForInsert(int32_t objectId);
  // The next never-used number, reserved; EPdfTooManyObjects past the limit.
  int32_t TakeNewNumber();
  TXRef* InsertNewObject(int32_t objectId, std::unique_ptr<TPdfBaseObject> object, int32_t updateNumber);

  IPdfObjectResolver* objectManager_;
  std::vector<std::unique_ptr<TPage>> pages_;
  // Numbers above kMaxXRefObjectNumber; an empty slot is erased, so the map holds entries only.
  mutable std::map<int32_t, std::unique_ptr<TXRef>> highEntries_;
  int32_t entryCount_ = 0;
  int32_t firstFreeObjectId_ = 1;  // the next new number
  // Numbers no new object takes, ascending; those before reservedNext_ are passed already.
  std::vector<int32_t> reserved_;
  size_t reservedNext_ = 0;
  int64_t trailerSize_ = 1;
  std::shared_ptr<IPdfProgress> progress_;
};

template <class F>
void TXRefEntries::ForEachEntry(F&& visit) const {
  auto call = [&](TXRef& entry) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, TXRef&>, bool>) {
      return visit(entry);
    } else {
      visit(entry);
      return true;
    }
  };
  for (const auto& page : pages_) {
    if (!page) continue;
    for (int32_t i = 0; i < kPageSize; ++i) {
      TXRef* entry = (*page)[i].get();
      if (entry && !call(*entry)) return;
    }
  }
  for (const auto& [number, entry] : highEntries_)
    if (entry && !call(*entry)) return;
}
