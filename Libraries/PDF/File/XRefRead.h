// Reading one cross-reference section: a classic table ("xref", subsections of 20-byte entries,
// "trailer" and its dictionary) or a cross-reference stream (an indirect stream with /Type /XRef whose
// rows hold the entries). What stands at the given position decides; when it is neither, the whole
// file is rebuilt by the repair scanner (XRefRepair.h).
//
// Every count and width that the file states (subsection counts, /W, /Index, /Size) is checked against
// the bytes that exist before anything is allocated, and offsets are 64-bit throughout. The rows of a
// cross-reference stream are read as they are decoded, never held whole, and all streams of a file
// together give no more rows than the file can hold (TXRefRowBudget). Offsets in the
// entries count from the header signature (see SetStartPosition), as the file's own numbers do.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "Libraries/PDF/File/XRefEntries.h"
#include "Libraries/PDF/File/XRefRepair.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfObjectManager;
class TPdfSaveContext;

// The /W of a cross-reference stream.
using TWidthArray = std::array<int32_t, 3>;

// One entry as read, before it becomes a table entry.
struct TXRefRecord {
  int32_t ObjectID = 0;
  int32_t GenerationID = 0;
  int64_t Offset = 0;  // file offset, object stream number, or 0 for a free entry
  TXRefType RefType = xtFree;
  int32_t ObjectIndex = 0;
};

// Reads one classic subsection (header "first count" and its entries) at the reader's position into
// records. False when the subsection is damaged: a count the remaining bytes cannot hold, numbers
// beyond the 32-bit range, entries cut short by the end of the data, or an entry in use whose offset is
// no number.
bool ReadClassicSubsection(TStream& stream, std::vector<TXRefRecord>& records);

// Reads the rows of one /Index pair of a cross-reference stream from the decoded data, starting at
// cursor (which advances). Rows that do not start within the data are not created; a row cut short
// reads its missing bytes as 0. A row of a type other than 0, 1 and 2 is a free entry. False for widths
// outside 0..8 or all 0, and for object numbers outside 0..2^31-1.
bool ReadXRefStreamRows(std::span<const uint8_t> data, size_t& cursor, const TWidthArray& widths,
                        int64_t first, int64_t count, std::vector<TXRefRecord>& records);

// A new table entry for a record (no object).
std::unique_ptr<TXRef> MakeXRefEntry(const TXRefRecord& record);

// The rows the cross-reference streams of one file may give, all its sections together: one per byte
// of the file. An object takes several bytes of a file, also compressed in an object stream, and a
// free row stands for an object of an earlier revision, so rows beyond that describe nothing the file
// can hold; a few kilobytes of compressed rows that would make millions of entries (each a table
// entry of about a hundred bytes) make at most that many. The floor leaves small files the room of
// any sound table. A stream read again (another attempt at the chain) is allowed what it was allowed
// the first time.
class TXRefRowBudget {
 public:
  static constexpr int64_t kMinRows = 65536;

  // The rows the stream at position (of a file of fileSize bytes) may give.
  int64_t Allowance(int64_t position, int64_t fileSize) const;
  // Notes that the stream at position, allowed allowance rows, gave rows.
  void Spend(int64_t position, int64_t allowance, int64_t rows);

 private:
  std::unordered_map<int64_t, int64_t> allowed_;
  int64_t spent_ = 0;
};

class TPdfXRefSection : public TObject {
 public:
  TPdfXRefSection(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfXRefSection() override;
  TPdfXRefSection(const TPdfXRefSection&) = delete;
  TPdfXRefSection& operator=(const TPdfXRefSection&) = delete;

  void Clear() { list_.clear(); }
  int32_t Count() const { return int32_t(list_.size()); }
  // Range-tested (an assertion failure outside 0..Count-1).
  TXRef* GetXRefEntry(int32_t index) const;
  TXRef* GetXRefEntryList(int32_t index) const { return list_[size_t(index)].get(); }
  void AddXRefEntry(std::unique_ptr<TXRef> entry) { list_.push_back(std::move(entry)); }
  // Hands every entry over (to the object table); the section is empty afterwards.
  std::vector<std::unique_ptr<TXRef>> TakeEntries() { return std::exchange(list_, {}); }
  std::vector<std::unique_ptr<TXRef>>& Entries() { return list_; }

  TPdfDictTrailer* Trailer() const { return trailer_.get(); }
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }
  void SetProgress(std::shared_ptr<IPdfProgress> progress) { progress_ = std::move(progress); }
  int64_t StartXRefProsition() const { return startXRefPosition_; }
  void SetStartXRefProsition(int64_t position) { startXRefPosition_ = position; }
  bool XRefTableRepaired() const { return repaired_; }

  // Binds the references of what this section parses (and its trailer) to this resolver instead of the
  // object manager's own.
  void SetResolver(IPdfObjectResolver* resolver);
  IPdfObjectResolver* Resolver() const { return resolver_; }
  // Where the file's offsets count from (the header signature's position); 0 by default.
  void SetStartPosition(int64_t position) { startPosition_ = position; }
  // The scan result shared by every section of one open, so that a file is scanned at most once.
  void SetRepairCache(TXRefRepairCache* cache) { repairCache_ = cache; }
  // The rows shared by every section of one open; without one, each stream has a budget of its own.
  void SetRowBudget(TXRefRowBudget* budget) { rowBudget_ = budget; }
  // Raised by the tokenizer of the repair when it meets damage (the object manager's OnRepair).
  TObjectDamagedEvent OnRepair;

  // Reads the section at the stream's position. trailer receives the section's trailer dictionary
  // (owned by the caller) or stays empty. Raises "Datei ist beschädigt und kann nicht repariert werden"
  // when the position holds nothing readable and the repair finds nothing either.
  void LoadFromStream(TStream& stream, std::unique_ptr<TPdfDictionary>& trailer);
  // Reads a cross-reference stream whose header ("N G obj") has just been read. Its rows are read as
  // they are decoded, never more than the row budget allows; a stream that asks for more is damage
  // (reported through OnRepair) and gives the rows allowed.
  bool ReadXRefStream(TStream& stream, std::unique_ptr<TPdfDictionary>& trailer);
  // Reads one /Index pair of rows from decoded data positioned at the first row.
  bool ReadXRefStreamSection(TStream& decoded, const TWidthArray& widths, int64_t first, int64_t count);

  // Writing (defined with the cross-reference writer).
  void SaveToStream(TStream& stream, TPdfSaveContext& context, bool saveObject, int64_t lastXRefPosition,
                    int64_t trailerSize);
  void SaveXRefStreamToStream(TStream& stream, TPdfSaveContext& context, bool saveObjects,
                              int64_t lastXRefPosition, int64_t trailerSize, TXRef* xrefStreamXRef);
  void SortByObjectID();

  // Rebuilds the section by scanning the whole file (entries in file order, the trailer found, marked
  // repaired); false when the scan finds nothing usable.
  bool RunRepair(TStream& stream, std::unique_ptr<TPdfDictionary>& trailer);

 private:
  std::unique_ptr<TPdfBaseObject> ParseObject(TStream& stream);
  void AppendRecords(const std::vector<TXRefRecord>& records);
  void ReportRepairProgress(int32_t percent, bool& cancel);

  std::vector<std::unique_ptr<TXRef>> list_;
  std::unique_ptr<TPdfDictTrailer> trailer_;
  TPdfObjectManager* objectManager_;
  IPdfObjectResolver* resolver_ = nullptr;
  TFontManagerPtr fontManager_;
  std::shared_ptr<IPdfProgress> progress_;
  int64_t startXRefPosition_ = 0;
  int64_t startPosition_ = 0;
  bool repaired_ = false;
  TXRefRepairCache* repairCache_ = nullptr;
  TXRefRowBudget* rowBudget_ = nullptr;
};

// Reads one classic subsection into an entry list it does not own.
class TPdfXRefSubsection {
 public:
  explicit TPdfXRefSubsection(std::vector<std::unique_ptr<TXRef>>& entryList) : entryList_(entryList) {}
  // Raises the assertion "Check damaged document" when the subsection is damaged (see
  // ReadClassicSubsection); the section reader turns that into a repair.
  void LoadFromStream(TStream& stream);
  // Replaces the list's contents by the entries of another list, in order.
  void Assign(std::vector<std::unique_ptr<TXRef>>& source);

 private:
  std::vector<std::unique_ptr<TXRef>>& entryList_;
};
