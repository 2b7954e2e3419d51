// Reading the chain of cross-reference sections of a file at open: find where the newest section
// begins ("startxref", with fallbacks), follow /Prev (and /XRefStm of hybrid files) from the newest
// revision back to the oldest, and turn the sections into the revisions of the object table and the
// list of trailers (index 0 the newest).
//
// Damaged files are expected. A wrong or missing "startxref" value, a section without a trailer, a
// /Prev that points past the end, back to a section already read or to garbage, a chain of mixed
// kinds: each has a fallback that marks the document repaired instead of raising. Only a file with
// nothing readable at all raises.
//
// The object manager drives this through TPdfXRefChainReader; what the reader needs of the manager
// (cancellation of the source, the check whether a trailer leads to a catalog) comes in as callbacks,
// so the reader works and is tested on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "Libraries/PDF/File/XRefEntries.h"
#include "Libraries/PDF/File/XRefRead.h"
#include "Libraries/PDF/File/XRefRepair.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfObjectManager;

// The trailers of a document's revisions, index 0 the newest.
using TPdfUpdateList = std::vector<std::unique_ptr<TPdfDictTrailer>>;

// Sections read from one chain are limited to this many; a longer chain is damage.
inline constexpr int32_t kMaxXRefSections = 255;

// The position of the "%PDF-", "%FDF-", "%PPKLITE-" or "%CSO-" signature when it lies within the first
// 1024 bytes, else 0. Offsets in a file count from there. The stream's position is kept.
int64_t FindPdfHeaderPosition(TStream& stream);

// Where the cross-reference data of the index-th "startxref" counted from the end (0 = the last one)
// begins, as an offset counting from startPosition; -1 when nothing was found. A value that points
// nowhere is replaced by the position of the "xref" before the last "trailer" (repaired is then set).
// The stream's position is kept.
int64_t FindStartXRef(TStream& stream, int32_t index, int64_t startPosition, bool& repaired);

class TPdfXRefChainReader : public TObject {
 public:
  TPdfXRefChainReader(TStream& stream, TPdfObjectManager* objectManager, TFontManagerPtr fontManager,
                      std::shared_ptr<IPdfProgress> progress);

  // Where offsets count from (see FindPdfHeaderPosition); 0 by default.
  void SetStartPosition(int64_t position) { startPosition_ = position; }
  int64_t StartPosition() const { return startPosition_; }

  // Binds the references of the trailers (and of everything the sections parse) to this resolver
  // instead of the object manager's own.
  void SetResolver(IPdfObjectResolver* resolver) { resolver_ = resolver; }

  // True when the source was cancelled (the open then raises "Benutzerabbruch").
  std::function<bool()> IsSourceCancelled;
  // Whether a revision's trailer leads to a usable document. The default: an /Encrypt dictionary, or a
  // /Root dictionary that has a /Pages or an /FDF dictionary or /Type /Catalog (references resolved
  // through the object manager the tokenizer bound them to; an object that cannot be loaded counts as
  // absent).
  std::function<bool(const TPdfDictTrailer&)> IsUsableTrailer;
  // The damage notice of the tokenizers of a repair (the object manager's OnRepair).
  TObjectDamagedEvent OnRepair;

  int64_t FindStartXRef(int32_t index);

  // Reads the chain into the table (cleared first) and the trailer list, then starts a new revision
  // (StartNewUpdate). linearizationEnd is the file position just after the linearization dictionary
  // of a linearized file (the section that follows it is read first), or -1. Raises "Benutzerabbruch",
  // "Datei ist leer" or "Datei ist beschädigt und kann nicht repariert werden"; false when the progress
  // hub reported an abort.
  bool ReadXRefChain(TXRefEntries& table, TPdfUpdateList& updates, int64_t linearizationEnd = -1);

  // Inserts at index 0 a copy of the trailer at index 0 (an empty trailer when the list is empty).
  static void StartNewUpdate(TPdfUpdateList& updates, IPdfObjectResolver* resolver = nullptr);

  bool IsRepaired() const { return repaired_; }
  // What the reading mended.
  TPdfRepairs Repairs() const;
  const std::vector<uint8_t>& FileID() const { return fileId_; }
  void SetFileID(std::vector<uint8_t> id) { fileId_ = std::move(id); }
  // The scan result of this source, shared by every repair of the open (and later object loading).
  TXRefRepairCache& RepairCache() { return repairCache_; }
  // The objects whose newer version, in an update cut short, was lost: their older version stands.
  const std::unordered_set<int32_t>& OlderVersionsTaken() const { return olderVersionsTaken_; }
  // The numbers that such an update gave a new generation while an older revision holds the object of an
  // older one, when older versions stand for what it lost: an older version that stands refers to the
  // object of its own revision, which is still there.
  const std::unordered_set<int32_t>& OlderGenerationsKept() const { return olderGenerationsKept_; }

 private:
  struct TSections;

  bool ReadSections(int32_t attempt, TXRefEntries& table, TSections& sections, int64_t linearizationEnd);
  // A section for entries rebuilt by scanning, appended when /Prev leads nowhere.
  void AppendRepairedSection(TSections& sections);
  // The whole objects that follow the last "startxref", as the newest section (with the newest
  // trailer) ahead of the others; none when there are none.
  void PrependObjectsAfterLastTable(TSections& sections);
  // What the objects after the last table hold: the numbers each whole object refers to, and the page
  // tree nodes among them.
  struct TCutUpdate {
    const std::unordered_map<int32_t, std::vector<int32_t>>& RefersTo;
    const std::unordered_set<int32_t>& PageNodes;
  };
  // Takes out of the cut update's section every object that leads to an object the cut lost and has an
  // older version, so that the older version stands (lost: the objects the cut went through). Page tree
  // nodes stay: a node keeps its whole pages, and a lost kid is the page tree's to stand in for.
  void DropObjectsLeadingToLostOnes(TPdfXRefSection& section, const TSections& older,
                                    const TCutUpdate& update, std::unordered_set<int32_t> lost);
  void MergeLinearizedSections(TSections& sections);
  bool LoadUpdates(TXRefEntries& table, TPdfUpdateList& updates, TSections& sections);
  // The first trailer dictionary after position that can be parsed, when the section had none.
  std::unique_ptr<TPdfDictionary> SearchTrailerAfter(int64_t position);
  void TakeTrailer(TPdfXRefSection& section, const TPdfDictionary& trailer);
  std::unique_ptr<TPdfXRefSection> NewSection();
  void CheckCancelled();
  // Notes damage the reading worked around.
  void Mend(TPdfRepair kind);
  bool DefaultIsUsableTrailer(const TPdfDictTrailer& trailer) const;

  TStream& stream_;
  TPdfObjectManager* objectManager_;
  IPdfObjectResolver* resolver_ = nullptr;
  TFontManagerPtr fontManager_;
  std::shared_ptr<IPdfProgress> progress_;
  int64_t startPosition_ = 0;
  bool repaired_ = false;
  TPdfRepairs repairs_;
  std::vector<uint8_t> fileId_;
  TXRefRepairCache repairCache_;
  TXRefRowBudget rowBudget_;
  std::unordered_set<int32_t> olderVersionsTaken_;
  std::unordered_set<int32_t> olderGenerationsKept_;
};
