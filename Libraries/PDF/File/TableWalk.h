// Depth-first walks over the object graph of a document, as the save and the table operations of a
// save need them (the operations themselves are members of TXRefEntries, defined in TableWalk.cpp).
//
// How a walk runs, and why:
//
// - No recursion. A file decides how deep its references nest (a page tree a million levels deep, an
//   outline chain of a million items), so the walk keeps its own work stack of references; the direct
//   structure of one object (its arrays and dictionaries) is flattened with a second explicit stack.
//
// - Depth-first order. When an object is walked, the references inside it are collected in order (an
//   array's items, a dictionary's values in key order, a stream's dictionary) and then followed one by
//   one, each completely before the next, exactly as a recursive walk would: a save writes each object
//   before the objects it refers to, in the same order every time.
//
// - Nothing is held across a step. The stack holds numbers, not pointers into objects, so a walker may
//   let go of an object once its references were collected (a stream loaded only to be written), and
//   a reload of it later can never leave a dangling pointer behind.
//
// - Cancelling. The walk polls the progress hub before each step and stops when it reports an abort.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Libraries/PDF/File/XRefEntries.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

// What a walk asks of its walker.
struct TObjectWalkEvents {
  // A reference met in the graph. Returns the object to walk into, or nullptr to pass over it (the
  // walker resolves the reference and decides whether it has seen the target already).
  std::function<TPdfBaseObject*(const TPdfReference& reference)> Reference;
  // A stream met inside an object being walked, before its dictionary is walked.
  std::function<void(TPdfStream& stream)> Stream;
  // The object that Reference returned, after the references inside it were collected: nothing of it
  // is used by the walk from here on.
  std::function<void(TPdfBaseObject& object)> Walked;
};

// Walks the graph from start (which is walked itself, as if Reference had returned it). Values of kind
// otUnknown inside a dictionary fail an assertion with their text; an object of a kind the walk does
// not know raises "invalid or unknown object type". False when the progress hub reported an abort.
bool WalkObjectGraph(TPdfBaseObject& start, const TObjectWalkEvents& events,
                     const std::shared_ptr<IPdfProgress>& progress);

// Object number and generation as one key.
inline uint64_t ObjectNumberKey(int32_t objectId, int32_t generationId) {
  return uint64_t(uint32_t(objectId)) << 32 | uint32_t(generationId);
}

// A set of (number, generation) pairs, sized for large documents from the start.
class TObjectKeySet {
 public:
  TObjectKeySet() { keys_.reserve(32768); }
  // False when the pair was in the set already.
  bool Insert(int32_t objectId, int32_t generationId) {
    return keys_.insert(ObjectNumberKey(objectId, generationId)).second;
  }
  bool Contains(int32_t objectId, int32_t generationId) const {
    return keys_.count(ObjectNumberKey(objectId, generationId)) != 0;
  }
  size_t Size() const { return keys_.size(); }
  void Clear() { keys_.clear(); }

 private:
  std::unordered_set<uint64_t> keys_;
};

// Gives a stream without filters a Flate filter (XMP metadata stays readable as it is).
void CompressUnfilteredStream(TPdfStream& stream);

// A copy of an entry's number, generation, offset, kind and index, without its object: what a
// cross-reference section holds while the table keeps the object.
std::unique_ptr<TXRef> CopyXRefEntry(const TXRef& entry);

// Lets go of streams that a walk loaded only to look into them: the stream is loaded again from the
// source when somebody needs it, so a walk over a large file holds one stream at a time. Only
// uncompressed entries whose object was not in memory before the walk, and only streams the walk did
// not change, are let go.
class TLoadedStreamRelease {
 public:
  TLoadedStreamRelease(TXRefEntries& table, bool enabled) : table_(table), enabled_(enabled) {}
  // Before the reference is resolved: whether resolving it loads the object now.
  bool WillLoad(const TPdfReference& reference) const;
  // After it was resolved to target: a stream loaded now becomes the candidate.
  void Note(const TPdfReference& reference, const TPdfBaseObject& target, bool loadedNow);
  bool IsCandidate(const TPdfBaseObject& object) const {
    return candidate_ && candidate_->DirectObject() == &object;
  }
  // The candidate's references are collected: it goes unless it was changed.
  void Walked(TPdfBaseObject& object);

 private:
  TXRefEntries& table_;
  bool enabled_;
  TXRef* candidate_ = nullptr;
};

// Brackets a status of its own on the progress hub: the caller's status and percentage come back
// when the scope ends, also on errors.
class TStatusScope {
 public:
  TStatusScope(const std::shared_ptr<IPdfProgress>& progress, const std::string& text);
  ~TStatusScope();
  TStatusScope(const TStatusScope&) = delete;
  TStatusScope& operator=(const TStatusScope&) = delete;

 private:
  std::shared_ptr<IPdfProgress> progress_;
};
