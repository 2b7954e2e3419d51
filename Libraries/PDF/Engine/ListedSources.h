// The inputs of a join that its list names more than once: the same file (by device and inode), unchanged
// (in size and times) since the list was read. Each is read once: its document stays open from its first
// listing to its last, and what its copies can share (fonts, pictures, content streams, forms drawn on
// pages) is copied once and referred to by every copy of its pages. What belongs to one copy stays apart:
// the pages themselves, their annotations, the form fields (renamed as a join renames them), the
// bookmarks, and whatever leads to one of those (an action that goes to a page, a field's kids). Memory and
// output so grow with the files a list names, not with its lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Libraries/PDF/Engine/EngineFiles.h"
#include "Libraries/PDF/File/CopyObjects.h"

class TPdfDocument;
class TSourceCheck;

// What the copies of one source may share, learned from the copies made of it (ICopyRecorder): of the
// source objects the copier copied, those from which nothing leads to what belongs to one copy.
class TSharedCopies : public ICopyRecorder {
 public:
  void Copied(int32_t sourceId, const TPdfBaseObject& object) override;
  void Refers(int32_t holderId, int32_t sourceId) override;

  // After a copy of the source through map: the pairs of map later copies of the source share from now
  // on (Shared).
  void Learn(TPdfDocument& source, const TPdfObjectIdMap& map);
  const TPdfObjectIdMap& Shared() const { return shared_; }

 private:
  // Marks the source object as belonging to one copy, with everything that leads to it.
  void MarkPerCopy(int32_t sourceId);
  // The form fields of the source (its /Fields and their /Kids), looked up once.
  void NoteFields(TPdfDocument& source);

  std::unordered_set<int32_t> copied_;
  std::unordered_set<int32_t> actions_;  // go-to actions: their destination is a page of one copy
  std::unordered_map<int32_t, std::vector<int32_t>>
      referrers_;                                           // source object -> the copied ones holding it
  std::vector<std::pair<int32_t, int32_t>> newReferences_;  // (holder, held) since the last Learn
  std::unordered_set<int32_t> perCopy_;
  std::vector<int32_t> pending_;
  bool fieldsNoted_ = false;
  TPdfObjectIdMap shared_;
};

// One file listed more than once: its document while it is open, what its copies share, and what the
// check of its pages found (read once, said for every listing).
class TListedSource {
 public:
  TListedSource();
  ~TListedSource();
  TListedSource(const TListedSource&) = delete;
  TListedSource& operator=(const TListedSource&) = delete;

  // Lets go of the document (what was learned of the file stays).
  void Close();

  TInputIdentity Identity;
  int32_t Listings = 0;                    // not yet joined
  std::unique_ptr<TPdfDocument> Document;  // while open
  TSharedCopies Shared;
  std::unique_ptr<TSourceCheck> Check;  // reads the document: as long as it is open
  bool PartsCarried = false;            // its attachments went with an earlier listing
};

// The files listed again that a join holds open at a time: the one read longest ago is let go beyond
// it (what its copies share stays known, and it is opened again for its next listing).
inline constexpr size_t kMaxOpenListedSources = 8;

class TListedSources {
 public:
  // The inputs of the list, counted by the files they are: the identities of their names
  // (InputIdentities).
  explicit TListedSources(const std::vector<std::optional<TInputIdentity>>& identities);
  ~TListedSources();
  TListedSources(const TListedSources&) = delete;
  TListedSources& operator=(const TListedSources&) = delete;

  // The file as it is now, when the list names it more than once and it is unchanged since the list was
  // read: its entry, whose document is open when an earlier listing opened it; the listing is counted.
  // nullptr for a file listed once, and for one that changed.
  TListedSource* Listing(const std::string& fileName);
  // The file is one listed again whose document is open now (its next Listing finds it so).
  bool HoldsOpen(const TInputIdentity& identity) const;
  // The source's document was opened for a listing, or is used again: the documents of others beyond
  // kMaxOpenListedSources are let go, the one used longest ago first.
  void Opened(TListedSource& source);
  // The listing of the source is done: after its last listing the source is let go (and its entry with
  // it).
  void Done(TListedSource& source);

 private:
  std::unordered_map<TInputIdentity, std::unique_ptr<TListedSource>, TInputIdentityHash> sources_;
  std::vector<TListedSource*> open_;  // those with a document, the one used last at the end
};
