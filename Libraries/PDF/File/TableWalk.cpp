/*
 * Walks the object graph with an explicit stack and builds the operations on the whole
 * cross-reference table: dropping unused objects, compressing streams, undoing object streams and
 * listing the entries for a save. The walk itself remembers no visited objects. Its Reference
 * callback returns the object to enter or null to stop there, so each caller keeps its own set,
 * without which a cycle such as page and parent would never end. TLoadedStreamRelease follows the
 * same path: WillLoad before a reference is resolved, Note after it, Walked once the object's
 * references are collected.
 */
#include "Libraries/PDF/File/TableWalk.h"

#include <algorithm>
#include <utility>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/ObjectStream.h"
#include "Libraries/PDF/File/XRefEntries.h"
#include "Libraries/PDF/File/XRefRead.h"
#include "Libraries/PDF/File/XRefWrite.h"

namespace {

// A reference waiting on the work stack: numbers only, never a pointer into an object.
struct TPendingReference {
  int32_t ObjectID;
  int32_t GenerationID;
  IPdfObjectResolver* Resolver;
};

bool IsWalkedValue(TPdfObjectType type) {
  return type == otArray || type == otDictionary || type == otStream || type == otReference;
}

// The references inside the direct structure of object, in depth-first order. stack is the caller's
// work list, kept between calls so that it is allocated once for a whole walk.
void CollectReferences(TPdfBaseObject& object, const TObjectWalkEvents& events,
                       std::vector<TPendingReference>& found, std::vector<TPdfBaseObject*>& stack) {
  // assign also discards whatever an earlier call may have left behind when it ended with an
  // exception.
  stack.assign(1, &object);
  while (!stack.empty()) {
    TPdfBaseObject* current = stack.back();
    stack.pop_back();
    switch (current->ObjectType()) {
      case otBoolean:
      case otNumber:
      case otString:
      case otName:
      case otNull:
        break;
      case otReference: {
        const auto& reference = static_cast<const TPdfReference&>(*current);
        found.push_back({reference.ObjectID(), reference.GenerationID(), reference.Resolver()});
        break;
      }
      case otArray: {
        const auto items = static_cast<TPdfArray*>(current)->ItemList();
        // Pushed from last to first, so that they are popped in their written order: for [A B C]
        // the stack receives C, B, A and A is handled first.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
          const TPdfObjectType type = (*it)->ObjectType();
          if (type == otArray || type == otDictionary || type == otReference) stack.push_back(it->get());
        }
        break;
      }
      case otDictionary: {
        const auto& entries = static_cast<TPdfDictionary*>(current)->Entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
          TPdfBaseObject* value = it->Value.get();
          // A value of unknown type stops the walk with its own text as the message, since
          // references inside it could not be seen.
          if (value->ObjectType() == otUnknown) RaiseAssertion(value->AsString());
          if (IsWalkedValue(value->ObjectType())) stack.push_back(value);
        }
        break;
      }
      case otStream: {
        auto& stream = static_cast<TPdfStream&>(*current);
        // The event comes before the dictionary is searched, so a change made by the callback
        // counts: when RemoveUnusedObjects deletes /Length here, a reference held in it is not
        // collected and does not keep the length object alive.
        if (events.Stream) events.Stream(stream);
        if (stream.Dictionary()) stack.push_back(stream.Dictionary());
        break;
      }
      default:
        throw Exception("invalid or unknown object type");
    }
  }
}

void RaiseDetail(const std::shared_ptr<IPdfProgress>& progress, int32_t percent) {
  if (progress) progress->RaiseProgressDetailEvent(percent);
}

// Whether a stream is XMP metadata, which stays readable without decoding.
bool IsXmpMetadata(const TPdfStream& stream) {
  const TPdfDictionary* dictionary = stream.Dictionary();
  std::string type;
  std::string subtype;
  return dictionary && dictionary->LookupName("Type", type) && dictionary->LookupName("Subtype", subtype) &&
         SameTextAscii(type, "Metadata") && SameTextAscii(subtype, "XML");
}

}  // namespace

// ---- The walk ----

bool WalkObjectGraph(TPdfBaseObject& start, const TObjectWalkEvents& events,
                     const std::shared_ptr<IPdfProgress>& progress) {
  // Pending references outlast the objects they were found in, because Walked may let go of a
  // stream while its references still wait here. That is why the stack holds copied numbers.
  std::vector<TPendingReference> stack;
  std::vector<TPendingReference> found;
  std::vector<TPdfBaseObject*> inside;
  auto walkInto = [&](TPdfBaseObject& object, bool fromReference) {
    found.clear();
    CollectReferences(object, events, found, inside);
    // The start is not reported, since it came from no reference. By now the references are copied
    // to found, so the callback may release the object.
    if (fromReference && events.Walked) events.Walked(object);
    // Reversed again to keep the order: with 1, 2, 3 found, 1 ends on top and everything below it
    // is walked before 2.
    for (auto it = found.rbegin(); it != found.rend(); ++it)
      stack.push_back(*it);
  };

  if (ProgressAborted(progress)) return false;
  walkInto(start, false);
  while (!stack.empty()) {
    if (ProgressAborted(progress)) return false;
    const TPendingReference pending = stack.back();
    stack.pop_back();
    const TPdfReference reference(pending.ObjectID, pending.GenerationID, pending.Resolver);
    // Without a Reference callback the walk ends after the direct structure of the start.
    if (TPdfBaseObject* target = events.Reference ? events.Reference(reference) : nullptr)
      walkInto(*target, true);
  }
  return true;
}

void CompressUnfilteredStream(TPdfStream& stream) {
  if (IsXmpMetadata(stream) || stream.FilterList().Count() != 0) return;
  // Fetches the data while the filter list is still empty; once Flate is listed, the plain bytes
  // could be taken for compressed ones.
  stream.DecodedStream();
  stream.FilterList().Add(sfFlate);
  // The mark also keeps TLoadedStreamRelease::Walked from dropping the stream, which would lose
  // the new filter.
  stream.SetModified(true);
}

// The copy takes neither the object nor earlier versions, so a section can own it independently of
// the table.
std::unique_ptr<TXRef> CopyXRefEntry(const TXRef& entry) {
  return std::make_unique<TXRef>(entry.ObjectID(), entry.GenerationID(), entry.Offset(), entry.RefType(),
                                 entry.ObjectIndex());
}

TStatusScope::TStatusScope(const std::shared_ptr<IPdfProgress>& progress, const std::string& text)
    : progress_(progress) {
  if (!progress_) return;
  progress_->RaiseStatusDetailEventSaveMessage(text);
  progress_->RaiseProgressDetailEvent(0);
}

// As a destructor this also restores the message when the operation returns early or throws.
TStatusScope::~TStatusScope() {
  if (!progress_) return;
  progress_->RaiseProgressDetailEvent(0);
  progress_->RaiseStatusDetailEventRestoreMessage();
}

// ---- Streams loaded only for a walk ----

bool TLoadedStreamRelease::WillLoad(const TPdfReference& reference) const {
  // Has to be asked before the reference is resolved: afterwards the entry would hold its object,
  // and one loaded just now could not be told from one that was there before.
  if (!enabled_) return false;
  const TXRef* entry = table_.FindEntry(reference.ObjectID(), reference.GenerationID());
  return entry && entry->RefType() == xtUncompressed && !entry->DirectObject();
}

void TLoadedStreamRelease::Note(const TPdfReference& reference, const TPdfBaseObject& target,
                                bool loadedNow) {
  // One candidate is enough, because the walk enters an object directly after the Reference
  // callback returned it. Anything but a freshly loaded stream clears the previous candidate.
  candidate_ = loadedNow && target.ObjectType() == otStream
                   ? table_.FindEntry(reference.ObjectID(), reference.GenerationID())
                   : nullptr;
}

void TLoadedStreamRelease::Walked(TPdfBaseObject& object) {
  // An unmodified stream can be read from the source again, so memory need not hold it. A modified
  // one exists only here and stays.
  if (IsCandidate(object) && !object.Modified()) candidate_->ReplaceDirectObject(nullptr);
  candidate_ = nullptr;
}

// ---- Whole-table operations ----

void TXRefEntries::SaveUpdate(TPdfXRefSection& section) const {
  // An entry without an object in memory cannot have been changed, so it needs no line in an
  // incremental update.
  ForEachEntry([&](const TXRef& entry) {
    if (entry.RefType() != xtFree && entry.DirectObject() && entry.DirectObject()->Modified())
      section.AddXRefEntry(CopyXRefEntry(entry));
  });
}

void TXRefEntries::SaveIndirectObject(TXRef& entry, TStream& stream, TPdfSaveContext& context) const {
  switch (entry.RefType()) {
    case xtCompressed: {
      KV_ASSERT_MSG(entry.DirectObject() != nullptr, "SaveIndirectObject: compressed entry without object");
      // For a compressed entry, Offset is the number of its object stream and not a file position:
      // an Offset of 8 means that object 8 contains it.
      const TXRef* streamEntry = FindEntry(int32_t(entry.Offset()), 0);
      KV_ASSERT_MSG(streamEntry != nullptr, "SaveIndirectObject: object stream entry missing");
      auto* objectStream = dynamic_cast<TPdfObjectStream*>(streamEntry->DirectObject());
      KV_ASSERT_MSG(objectStream != nullptr, "SaveIndirectObject: entry is no object stream");
      objectStream->WriteObject(entry, context);
      break;
    }
    case xtUncompressed:
      // The position is taken before writing, as the entry must point to the first byte of the
      // object.
      entry.SetOffset(stream.Position());
      SaveXRefToStream(entry, stream, context);
      break;
    case xtFree:
      break;
  }
}

void TXRefEntries::ResetModified() {
  ForEachEntry([](TXRef& entry) {
    if (entry.RefType() != xtFree && entry.DirectObject()) entry.DirectObject()->SetModified(false);
  });
}

// Turns the table into a single revision. RemoveUnusedObjects asserts that no earlier versions are
// left, so this belongs before it.
void TXRefEntries::RemovePreviousVersion() {
  ForEachEntry([](TXRef& entry) {
    entry.FreePrevVersions();
    entry.updateNumber_ = 1;
  });
}

void TXRefEntries::RemoveV1_5Compression() {
  std::vector<int32_t> containers;
  std::vector<TXRef*> lost;
  ForEachEntry([&](TXRef& entry) {
    const TPdfBaseObject* object = entry.DirectObject();
    if (entry.RefType() == xtCompressed) {
      // The stream number must be noted before SetOffset below overwrites it. The offset of 0 is a
      // placeholder until SaveIndirectObject stores the real position.
      containers.push_back(int32_t(entry.Offset()));
      // Its object could not be read from its stream: an offset of 0 would point at the header, so
      // the number is freed instead.
      if (!object) lost.push_back(&entry);
      entry.SetRefType(xtUncompressed);
      entry.SetOffset(0);
      entry.SetObjectIndex(0);
    } else if (dynamic_cast<const TPdfObjectStream*>(object) || dynamic_cast<const TPdfXRefStream*>(object)) {
      containers.push_back(entry.ObjectID());
    }
  });
  // Removal waits until ForEachEntry has finished, so that the table does not change under the
  // iteration.
  for (TXRef* entry : lost)
    Remove(entry->ObjectID(), entry->GenerationID(), entry->UpdateNumber());
  // Objects usually share a stream, so numbers repeat: 8, 12, 8 becomes 8, 12 and each container
  // is detached once.
  std::sort(containers.begin(), containers.end());
  containers.erase(std::unique(containers.begin(), containers.end()), containers.end());
  for (const int32_t number : containers) {
    const TXRef* entry = FindCurrentEntryByObjectID(number);
    // A number named as an object stream whose entry holds something else is left alone.
    if (entry && entry->RefType() != xtFree &&
        (!entry->DirectObject() || dynamic_cast<const TPdfObjectStream*>(entry->DirectObject()) ||
         dynamic_cast<const TPdfXRefStream*>(entry->DirectObject())))
      DetachEntry(number);
  }
}

// Marks the objects of the last update as modified, so that SaveUpdate lists them again. The check
// runs over the whole table first, so nothing is marked when a newer entry exists.
void TXRefEntries::InvalidateLastUpdate(int32_t lastUpdateNumber) {
  ForEachEntry([&](const TXRef& entry) {
    KV_ASSERT_MSG(entry.UpdateNumber() <= lastUpdateNumber, "InvalidateLastUpdate: newer entry in the table");
  });
  ForEachEntry([&](TXRef& entry) {
    if (entry.UpdateNumber() == lastUpdateNumber && entry.DirectObject())
      entry.DirectObject()->SetModified(true);
  });
}

// Appends each entry followed by its earlier versions, newest first. The pointers belong to the
// table and are valid only as long as it keeps the entries.
void TXRefEntries::SaveEntriesToList(std::vector<TXRef*>& entryList) const {
  entryList.reserve(std::max<size_t>(entryList.capacity(), 32768));
  ForEachEntry([&](TXRef& entry) {
    for (TXRef* version = &entry; version; version = version->PrevVersion())
      entryList.push_back(version);
  });
}

// Marks what the trailer reaches, then detaches the rest: with objects 1 to 5 in use and 1, 2 and
// 4 reached, 3 and 5 go. False means that the walk was cancelled and no entry was detached.
bool TXRefEntries::RemoveUnusedObjects(const TPdfDictionary& trailer, bool releaseLoadedStreams) {
  ForEachEntry([](const TXRef& entry) {
    KV_ASSERT_MSG(entry.PrevVersion() == nullptr, "RemoveUnusedObjects: earlier versions left");
  });
  TStatusScope status(progress_, "Liste der verwendeten Objekte erzeugen...");
  const int32_t total = GetEntryCount(-1);
  int32_t count = 0;
  TObjectKeySet reached;
  TLoadedStreamRelease release(*this, releaseLoadedStreams);

  TObjectWalkEvents events;
  events.Reference = [&](const TPdfReference& reference) -> TPdfBaseObject* {
    const bool loadsNow = release.WillLoad(reference);
    const TPdfObjectHandle target = reference.Resolve(lcSingleStepResolve);
    // An owning handle would take its object along when this callback returns, so no pointer to it
    // may be handed to the walk.
    if (!target || target.IsOwned()) return nullptr;
    if (!reached.Insert(reference.ObjectID(), reference.GenerationID())) return nullptr;
    KV_ASSERT_MSG(FindEntry(reference.ObjectID(), reference.GenerationID()) != nullptr,
                  "RemoveUnusedObjects: reference without a table entry");
    RaiseDetail(progress_, CalcPercent(total, ++count));
    release.Note(reference, *target.Get(), loadsNow);
    return target.Get();
  };
  events.Stream = [&](TPdfStream& stream) {
    // Lengths are written anew, so an indirect /Length is no longer needed, unless the stream goes
    // back to the source, whose bytes still need it.
    if (!release.IsCandidate(stream)) stream.Dictionary()->DeleteKey("Length");
  };
  events.Walked = [&](TPdfBaseObject& object) { release.Walked(object); };

  // A cancelled walk has not seen everything: removing what it did not reach would lose objects.
  if (!WalkObjectGraph(const_cast<TPdfDictionary&>(trailer), events, progress_)) return false;

  // The numbers are collected first because DetachEntry must not change the table during
  // ForEachEntry.
  std::vector<int32_t> unused;
  ForEachEntry([&](const TXRef& entry) {
    if (entry.RefType() != xtFree && !reached.Contains(entry.ObjectID(), entry.GenerationID()))
      unused.push_back(entry.ObjectID());
  });
  for (const int32_t number : unused)
    DetachEntry(number);
  return true;
}

// A cancelled walk is no error here: the streams not reached yet simply stay uncompressed.
void TXRefEntries::CompressUncompressedStreams(const TPdfDictionary& trailer, bool releaseLoadedStreams) {
  TStatusScope status(progress_, "Objekte werden komprimiert...");
  const int32_t total = GetEntryCount(-1);
  int32_t count = 0;
  int32_t lastPercent = 0;
  TObjectKeySet visited;
  TLoadedStreamRelease release(*this, releaseLoadedStreams);

  TObjectWalkEvents events;
  events.Reference = [&](const TPdfReference& reference) -> TPdfBaseObject* {
    const int32_t percent = CalcPercent(total, ++count);
    // Progress is raised only when the percentage changes, which spares an event for every
    // reference.
    if (percent != lastPercent) {
      lastPercent = percent;
      RaiseDetail(progress_, percent);
    }
    const bool loadsNow = release.WillLoad(reference);
    const TPdfObjectHandle target = reference.Resolve(lcNormal);
    if (!target || target.IsOwned()) return nullptr;
    const TPdfBaseObject& object = *target.Get();
    // Resolving may end at an object with another number than the reference names. Its own number
    // is the key, so two references leading to it enter it once; an object without a number is
    // filed under the reference's.
    const int32_t id = object.ObjectID() > 0 ? object.ObjectID() : reference.ObjectID();
    const int32_t generation = object.ObjectID() > 0 ? object.GenerationID() : reference.GenerationID();
    if (!visited.Insert(id, generation)) return nullptr;
    release.Note(reference, object, loadsNow);
    return target.Get();
  };
  events.Stream = [](TPdfStream& stream) { CompressUnfilteredStream(stream); };
  events.Walked = [&](TPdfBaseObject& object) { release.Walked(object); };
  WalkObjectGraph(const_cast<TPdfDictionary&>(trailer), events, progress_);
}

// Lists the entries reachable from the section's trailer, then turns the unlisted numbers between
// them into free entries and adds the free list. The table itself changes too, since unreachable
// objects in the gaps are removed from it.
void TXRefEntries::SaveMainCrossRefSection(TPdfXRefSection& section, int32_t currentUpdateNumber) {
  section.Clear();
  std::vector<std::pair<int32_t, int32_t>> taken;
  taken.reserve(1000);
  {
    TStatusScope status(progress_, "Liste der verwendeten Objekte erzeugen...");
    const int32_t total = GetEntryCount(-1);
    TObjectKeySet scratch;
    TObjectWalkEvents events;
    events.Reference = [&](const TPdfReference& reference) -> TPdfBaseObject* {
      const TXRef* entry = FindEntry(reference.ObjectID(), reference.GenerationID());
      if (!entry || entry->RefType() == xtFree ||
          !scratch.Insert(reference.ObjectID(), reference.GenerationID()))
        return nullptr;
      // Listed before the target is resolved, so an entry in use gets its place even when no
      // object can be walked into.
      taken.emplace_back(reference.ObjectID(), reference.GenerationID());
      RaiseDetail(progress_, CalcPercent(total, int32_t(taken.size())));
      const TPdfObjectHandle target = reference.Resolve(lcSingleStepResolve);
      return target && !target.IsOwned() ? target.Get() : nullptr;
    };
    if (section.Trailer()) WalkObjectGraph(*section.Trailer(), events, progress_);
  }
  {
    TStatusScope status(progress_, "Erstelle Objekttabelle...");
    const auto last = int32_t(taken.size()) - 1;
    for (int32_t i = 0; i <= last; ++i) {
      if (ProgressAborted(progress_)) break;
      const TXRef* entry = FindEntry(taken[size_t(i)].first, taken[size_t(i)].second);
      KV_ASSERT_MSG(entry != nullptr, "SaveMainCrossRefSection: entry vanished");
      section.AddXRefEntry(CopyXRefEntry(*entry));
      RaiseDetail(progress_, CalcPercent(last, i));
    }
  }

  // The gap search below relies on ascending numbers. With 1, 2 and 5 listed, it handles 0, 3 and
  // 4.
  section.SortByObjectID();
  int32_t expected = 0;
  for (const auto& entry : section.Entries()) {
    for (int32_t gap = expected; gap < entry->ObjectID(); ++gap) {
      // A number the table does not know gets a new free entry, one still in use is removed, and
      // one already free stays as it is.
      const TXRef* current = FindCurrentEntryByObjectID(gap);
      if (!current)
        Add(std::make_unique<TXRef>(gap, 0, 0, xtFree), currentUpdateNumber);
      else if (current->RefType() != xtFree)
        Remove(gap, current->GenerationID(), currentUpdateNumber);
    }
    // max keeps expected from falling back; a second entry with the same number leaves it
    // unchanged.
    expected = std::max(expected, entry->ObjectID() + 1);
  }

  BuildFreeList(currentUpdateNumber);
  const TXRef* head = FindEntry(0, kMaxXRefGeneration);
  KV_ASSERT_MSG(head != nullptr, "SaveMainCrossRefSection: no free list head");
  section.AddXRefEntry(CopyXRefEntry(*head));
  // In a free entry, Offset is the number of the next free one, and 0 ends the list: a head with
  // 3, entry 3 with 4 and entry 4 with 0 add 3 and 4.
  for (const TXRef* free = head; free->Offset() != 0;) {
    const TXRef* next = FindCurrentEntryByObjectID(int32_t(free->Offset()));
    // An entry that names itself would repeat forever, so the list ends before it, as it does at a
    // number that is missing or in use.
    if (!next || next->RefType() != xtFree || next->Offset() == next->ObjectID()) break;
    section.AddXRefEntry(CopyXRefEntry(*next));
    free = next;
  }
}
