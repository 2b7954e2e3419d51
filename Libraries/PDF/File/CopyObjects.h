// Two operations on whole object graphs: the deep copy of an object and everything it references into
// another document, and the clean-up that a full save runs before it drops unreachable objects.
//
// Both walk graphs whose depth the file decides (page trees, outline levels, name trees, reference
// chains), so both run on explicit work stacks; every structure they follow is guarded by a set of the
// objects already seen, so cycles in damaged files end the walk instead of looping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Libraries/PDF/Objects/PdfObjects.h"

class TPdfObjectManager;

// What the copies made through a map took of their source, told to the map's recorder: which source
// objects the copier copied (their content walked) and the references each of them holds. A caller that
// copies one source several times learns from it which copies may be shared.
class ICopyRecorder {
 public:
  virtual ~ICopyRecorder() = default;
  // The copier copied the object of that number of the source (found whole: one that cannot be read is
  // not told).
  virtual void Copied(int32_t sourceId, const TPdfBaseObject& object) = 0;
  // An object the copier copied (holderId) refers to the object of that number, whether the copy follows
  // the reference, finds it copied before or refers to something in its place.
  virtual void Refers(int32_t holderId, int32_t sourceId) = 0;
};

// Object number in the source document -> object number in the destination, kept by the caller and
// shared between the copies of one transfer, so that an object reached from several places is copied
// once; with a recorder, the copies made through it say what they took.
class TPdfObjectIdMap : public std::unordered_map<int32_t, int32_t> {
 public:
  using std::unordered_map<int32_t, int32_t>::unordered_map;
  ICopyRecorder* Recorder = nullptr;
};

// The copy of object (nullptr for nullptr), owned by the caller, with every reference followed: each
// object reached through a reference is copied once into destination's object table with a new
// number of generation 0, and visitedRefs grows by the pair. Dictionaries and arrays are copied whole
// (/Parent included); streams keep their encoded bytes when they were not decoded, are decrypted from
// the source's key, and lose LZW (it is re-encoded with Flate when written); a stream whose body the end
// of its file cut off keeps what its filters still read (TPdfStream::KeepReadablePart). Every copy is
// marked modified. Errors of resolving a source reference propagate; the pairs and placeholders added so far
// stay in the destination.
std::unique_ptr<TPdfBaseObject> CopyObjects(const TPdfBaseObject* object, TPdfObjectManager& destination,
                                            TPdfObjectIdMap& visitedRefs);

// What a caller may ask of a copy beyond the plain deep copy.
struct TCopyHooks {
  // Asked about every source reference the copy reaches whose object visitedRefs does not map yet: a
  // destination number it returns is referred to in place of a copy (the object is not followed and
  // visitedRefs does not grow); 0 copies the object as usual.
  std::function<int32_t(const TPdfReference& source)> StandIn;
  // Receives the destination number of every indirect object the copy adds.
  std::vector<int32_t>* Added = nullptr;
};
std::unique_ptr<TPdfBaseObject> CopyObjects(const TPdfBaseObject* object, TPdfObjectManager& destination,
                                            TPdfObjectIdMap& visitedRefs, const TCopyHooks& hooks);

// Repairs what removing pages leaves behind, in the objects reachable from the trailer's /Root: article
// beads, outline items and named destinations that point to pages no longer in the page tree, and form
// fonts whose name begins with "KV_" that no field's default appearance selects. Nothing when the
// trailer has no /Root dictionary; malformed structures are skipped, nothing is raised of its own.
// writtenPages are pages of the tree that were written out before (their objects are gone): they count
// as pages of the tree.
void CleanupBeforeSave(const TPdfDictionary& trailer, const std::vector<int32_t>* writtenPages = nullptr);
