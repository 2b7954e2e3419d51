#include "Libraries/PDF/File/XRefChain.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Common/Exceptions.h"
#include "Libraries/PDF/File/FileErrorTexts.h"
#include "Libraries/PDF/File/TableWalk.h"
#include "Libraries/PDF/File/XRefReadSupport.h"
#include "Libraries/PDF/File/XRefRepair.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"

namespace {

constexpr const char* kFileEmpty = "Datei ist leer";
constexpr const char* kReadingStatus = "Inhaltsverzeichnis wird gelesen ...";
constexpr int32_t kAttempts = 5;

// Restores a stream's position on every way out.
class TPositionKeeper {
 public:
  explicit TPositionKeeper(TStream& stream) : stream_(stream), position_(stream.Position()) {}
  ~TPositionKeeper() { stream_.SetPosition(position_); }

 private:
  TStream& stream_;
  int64_t position_;
};

int64_t SearchBackwardFrom(TStream& stream, int64_t position, std::string_view pattern) {
  stream.SetPosition(position);
  return StreamSearchBackward(stream, pattern);
}

// The position of the "xref" before the last "trailer" at or before position (or the "trailer" itself
// when no "xref" precedes it); -1 when there is no "trailer" beyond the first bytes.
int64_t XRefBeforeTrailer(TStream& stream, int64_t position) {
  const int64_t trailer = SearchBackwardFrom(stream, position, "trailer");
  if (trailer <= 7) return -1;
  const int64_t xref = SearchBackwardFrom(stream, trailer, "xref");
  return xref > 4 ? xref : trailer;
}

}  // namespace

// Merges entries of one revision: for each object number the first entry met wins, except that an
// entry in use replaces a free one of another generation (a hybrid file lists its compressed objects
// as free in the table and in use in its stream). Outside the unnamed namespace, since the reader's
// sections hold one.
class TXRefMergeTable {
 public:
  void Clear() {
    records_.clear();
    dense_.clear();
    sparse_.clear();
  }
  void Add(const TXRef& entry) {
    TXRefRecord record{entry.ObjectID(), entry.GenerationID(), entry.Offset(), entry.RefType(),
                       entry.ObjectIndex()};
    const int64_t number = entry.ObjectID();
    size_t* slot = nullptr;
    if (number >= 0 && size_t(number) < dense_.size() && dense_[size_t(number)] != 0) {
      slot = &dense_[size_t(number)];
    } else if (const auto found = sparse_.find(entry.ObjectID()); found != sparse_.end()) {
      slot = &found->second;
    }
    if (slot == nullptr) {
      records_.push_back(record);
      // Object numbers run from 0 to about the number of objects: a table by number takes a small
      // part of what a hash map takes. Numbers far beyond the entries met go to the map.
      const size_t denseLimit = std::max<size_t>(kMinDenseNumbers, kDenseNumbersPerEntry * records_.size());
      if (number >= 0 && size_t(number) < denseLimit) {
        if (size_t(number) >= dense_.size()) dense_.resize(size_t(number) + 1, 0);
        dense_[size_t(number)] = records_.size();
      } else {
        sparse_.emplace(entry.ObjectID(), records_.size());
      }
      return;
    }
    TXRefRecord& existing = records_[*slot - 1];
    if (existing.GenerationID != record.GenerationID && existing.RefType == xtFree &&
        record.RefType != xtFree)
      existing = record;
  }
  // Moves the section's entries in; a repaired section lists headers in file order, and there the last
  // one of a number is the newest version.
  void TakeFrom(TPdfXRefSection& section, bool newestLast) {
    auto entries = section.TakeEntries();
    records_.reserve(records_.size() + entries.size());
    if (newestLast) {
      for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        Add(**it);
    } else {
      for (const auto& entry : entries)
        Add(*entry);
    }
  }
  // Gives the section one new entry per merged record, and lets go of the records (the memory of a
  // long table is not held while the next section, or the rest of the reading, takes its own).
  void RebuildSection(TPdfXRefSection& section) {
    section.Clear();
    section.Entries().reserve(records_.size());
    for (const TXRefRecord& record : records_)
      section.AddXRefEntry(MakeXRefEntry(record));
    *this = TXRefMergeTable();
  }

 private:
  static constexpr size_t kMinDenseNumbers = 4096;
  static constexpr size_t kDenseNumbersPerEntry = 4;
  std::vector<TXRefRecord> records_;
  // Where each number's record is, plus one (0: none yet): by number for those within a few times the
  // entries met, in the map for the others.
  std::vector<size_t> dense_;
  std::unordered_map<int32_t, size_t> sparse_;
};

namespace {

// An offset-valued entry (/Prev, /XRefStm) as a 64-bit integer; false when it is no integer.
bool LookupOffset(const TPdfDictionary& dictionary, std::string_view key, int64_t& value) {
  value = 0;
  double number = 0;
  if (!dictionary.LookupReal(key, number) || !(number >= -9.0e15 && number <= 9.0e15)) return false;
  value = int64_t(number);
  return double(value) == number;
}

// The numbers of the references inside an object (its own structure only; nothing is resolved). The
// /Length of a stream read whole is no part of what it holds, nor is the /Parent an object names (a
// page's node, a field's parent field): what holds the object, not what it holds.
std::vector<int32_t> ReferencedNumbers(TPdfBaseObject& object) {
  std::vector<int32_t> numbers;
  TObjectWalkEvents events;
  events.Reference = [&numbers](const TPdfReference& reference) -> TPdfBaseObject* {
    numbers.push_back(reference.ObjectID());
    return nullptr;
  };
  try {
    WalkObjectGraph(object, events, nullptr);
  } catch (const Exception&) {
    // A kind the walk does not know: the references met before it are all there is.
  }
  const auto* stream = dynamic_cast<const TPdfStream*>(&object);
  const TPdfDictionary* dictionary =
      stream ? stream->Dictionary() : dynamic_cast<const TPdfDictionary*>(&object);
  for (const char* key : {"Length", "Parent"}) {
    if (!stream && std::string_view(key) == "Length") continue;
    const TPdfBaseObject* value = dictionary ? dictionary->Lookup(key) : nullptr;
    if (value && value->ObjectType() == otReference)
      if (const auto found = std::find(numbers.begin(), numbers.end(), value->ObjectID());
          found != numbers.end())
        numbers.erase(found);
  }
  return numbers;
}

// A /Pages node of a page tree, by its own /Type (nothing resolved).
bool IsPageTreeNode(const TPdfBaseObject& object) {
  if (object.ObjectType() != otDictionary) return false;
  const TPdfBaseObject* type = static_cast<const TPdfDictionary&>(object).Lookup("Type");
  return type && type->ObjectType() == otName && static_cast<const TPdfName*>(type)->Name() == "Pages";
}

bool HasXRefType(const TPdfDictionary& trailer) {
  std::string type;
  return trailer.LookupName("Type", type) && type == "XRef";
}

}  // namespace

struct TPdfXRefChainReader::TSections {
  std::vector<std::unique_ptr<TPdfXRefSection>> List;
  TXRefMergeTable Merge;
};

int64_t FindPdfHeaderPosition(TStream& stream) {
  TPositionKeeper keep(stream);
  std::array<char, 1024 + 16> head{};
  stream.SetPosition(0);
  int64_t length = 0;
  while (length < int64_t(head.size())) {
    const int64_t got = stream.Read(head.data() + length, int64_t(head.size()) - length);
    if (got <= 0) break;
    length += got;
  }
  const std::string_view text(head.data(), size_t(length));
  int64_t best = -1;
  for (const std::string_view signature : {"%PDF-", "%FDF-", "%PPKLITE-", "%CSO-"}) {
    const size_t found = text.find(signature);
    if (found != std::string_view::npos && found < 1024 && (best < 0 || int64_t(found) < best))
      best = int64_t(found);
  }
  return best < 0 ? 0 : best;
}

int64_t FindStartXRef(TStream& stream, int32_t index, int64_t startPosition, bool& repaired) {
  TPositionKeeper keep(stream);
  const int64_t size = stream.GetSize();
  int64_t result = -1;
  int32_t count = 0;
  int64_t searchFrom = size - 1;
  // A table and trailer after the last "startxref": the file was cut after the newest section, before
  // the pointer to it. That section is the newest revision, ahead of every pointer the file still has.
  // Only a trailer after that keyword is looked for: a file of cross-reference streams has none, and a
  // search back from its end would read all of it.
  if (const int64_t last = SearchBackwardFrom(stream, searchFrom, "startxref"); last >= 0 && index >= 0) {
    stream.SetPosition(last + 9);
    const int64_t xref = StreamSearch(stream, "trailer") >= 0 ? XRefBeforeTrailer(stream, size - 1) : -1;
    if (xref > last + 9) {
      repaired = true;
      if (index == 0) return xref - startPosition;
      --index;
    }
  }
  for (int32_t pass = 0; pass <= index && searchFrom >= 0; ++pass) {
    const int64_t keyword = SearchBackwardFrom(stream, searchFrom, "startxref");
    if (keyword < 0) break;  // no earlier occurrence either
    searchFrom = keyword - 1;

    // The value: the first run of digits after the keyword (a missing value is no value).
    int64_t value = -1;
    {
      stream.SetPosition(keyword + 9);
      TXRefByteReader reader(stream);
      if (reader.Remaining() >= 2) {
        int ch = reader.PeekByte();
        for (int skipped = 0; ch >= 0 && !IsXRefDigit(ch) && skipped < 256; ++skipped) {
          reader.ReadByte();
          ch = reader.PeekByte();
        }
        if (IsXRefDigit(ch)) reader.ReadDigits(value);
      }
    }
    bool valid = value >= 0 && value < size - startPosition;
    if (!valid) {
      // The value points nowhere: take the table before the last trailer.
      const int64_t xref = XRefBeforeTrailer(stream, keyword);
      if (xref >= startPosition) {
        value = xref - startPosition;
        valid = true;
        repaired = true;
      }
    }
    if (valid) {
      result = value;
      if (count == index) return result;
    }
    ++count;
  }
  // No (or not enough) "startxref": the table before the last trailer of the file.
  const int64_t xref = XRefBeforeTrailer(stream, size - 1);
  if (xref >= startPosition) {
    repaired = true;
    return xref - startPosition;
  }
  return result;
}

// ---- TPdfXRefChainReader ----

TPdfXRefChainReader::TPdfXRefChainReader(TStream& stream, TPdfObjectManager* objectManager,
                                         TFontManagerPtr fontManager, std::shared_ptr<IPdfProgress> progress)
    : stream_(stream),
      objectManager_(objectManager),
      fontManager_(std::move(fontManager)),
      progress_(progress ? std::move(progress) : std::make_shared<TPdfProgressObject>()) {}

int64_t TPdfXRefChainReader::FindStartXRef(int32_t index) {
  bool searched = false;
  const int64_t offset = ::FindStartXRef(stream_, index, startPosition_, searched);
  if (searched) Mend(TPdfRepair::prStartXRef);
  return offset;
}

void TPdfXRefChainReader::Mend(TPdfRepair kind) {
  repaired_ = true;
  repairs_.Include(kind);
}

TPdfRepairs TPdfXRefChainReader::Repairs() const {
  TPdfRepairs repairs = repairs_;
  if (repairCache_.TrailerMade()) repairs.Include(TPdfRepair::prTrailerMade);
  return repairs;
}

void TPdfXRefChainReader::CheckCancelled() {
  if (IsSourceCancelled && IsSourceCancelled()) throw EAbort(kUserAbort);
}

void TPdfXRefChainReader::StartNewUpdate(TPdfUpdateList& updates, IPdfObjectResolver* resolver) {
  auto trailer = updates.empty() ? std::make_unique<TPdfDictTrailer>(resolver) : updates.front()->Clone();
  updates.insert(updates.begin(), std::move(trailer));
}

bool TPdfXRefChainReader::DefaultIsUsableTrailer(const TPdfDictTrailer& trailer) const {
  try {
    TPdfDictionary* dictionary = nullptr;
    if (trailer.LookupDictionary("Encrypt", dictionary)) return true;
    TPdfDictionary* root = nullptr;
    if (!trailer.LookupDictionary("Root", root)) return false;
    if (root->LookupDictionary("Pages", dictionary) || root->LookupDictionary("FDF", dictionary)) return true;
    std::string type;
    return root->LookupName("Type", type) && type == "Catalog";
  } catch (const Exception&) {
    // A /Root that cannot even be loaded is no catalog; the next candidate is tried.
    return false;
  }
}

std::unique_ptr<TPdfDictionary> TPdfXRefChainReader::SearchTrailerAfter(int64_t position) {
  const int64_t size = stream_.GetSize();
  // Only forward: a trailer before the section belongs to an older revision, and taking it would
  // drop every revision between.
  stream_.SetPosition(position < size ? position : 0);
  const int64_t found = StreamSearch(stream_, "trailer");
  if (found < 0 || size - found <= 7) return nullptr;
  stream_.SetPosition(found + 7);
  std::unique_ptr<TPdfBaseObject> object;
  try {
    object = ParseXRefObject(stream_, objectManager_, fontManager_, resolver_, OnRepair);
  } catch (const Exception&) {
    return nullptr;
  }
  if (!object || object->ObjectType() != otDictionary) return nullptr;
  return std::unique_ptr<TPdfDictionary>(static_cast<TPdfDictionary*>(object.release()));
}

void TPdfXRefChainReader::TakeTrailer(TPdfXRefSection& section, const TPdfDictionary& trailer) {
  TPdfDictTrailer& own = *section.Trailer();
  own.Assign(trailer, true);
  TPdfArray* id = nullptr;
  if (own.LookupArray("ID", id)) {
    if (fileId_.empty()) fileId_ = own.GetID();
  } else if (!fileId_.empty()) {
    own.AddID(fileId_);
  }
}

std::unique_ptr<TPdfXRefSection> TPdfXRefChainReader::NewSection() {
  auto section = std::make_unique<TPdfXRefSection>(objectManager_, fontManager_);
  section->SetResolver(resolver_);
  section->SetProgress(progress_);
  section->SetStartPosition(startPosition_);
  section->SetRepairCache(&repairCache_);
  section->SetRowBudget(&rowBudget_);
  section->OnRepair = OnRepair;
  return section;
}

void TPdfXRefChainReader::PrependObjectsAfterLastTable(TSections& sections) {
  if (sections.List.empty()) return;
  const int64_t keyword = SearchBackwardFrom(stream_, stream_.GetSize() - 1, "startxref");
  if (keyword < 0) return;
  std::vector<TObjectPosition> headers = ScanObjectHeaders(stream_, keyword);
  if (headers.empty()) return;
  // Only whole objects count: the last one of a file cut short is not, and its older version stays.
  TPdfTokenizer tokenizer(&stream_);
  std::unordered_map<int32_t, size_t> newest;
  // The numbers each whole object refers to, and the objects the update lost (cut short).
  std::unordered_map<int32_t, std::vector<int32_t>> refersTo;
  std::unordered_set<int32_t> lost;
  std::unordered_set<int32_t> pageNodes;
  auto section = NewSection();
  // The objects a section lists were read with it (a section after the last pointer is read as the
  // newest): they are no update cut short.
  std::unordered_set<int64_t> listed;
  for (const auto& entry : sections.List.front()->Entries())
    if (entry->RefType() == xtUncompressed) listed.insert(entry->Offset() + startPosition_);
  for (const TObjectPosition& header : headers) {
    if (header.Offset < startPosition_ || header.ObjID <= 0 || listed.count(header.Offset)) continue;
    CheckCancelled();
    stream_.SetPosition(header.Offset);
    std::unique_ptr<TPdfBaseObject> object;
    try {
      bool isValid = false;
      object = tokenizer.LoadCurrentIndirectObject(header.ObjID, header.GenID, isValid, lcNormal, nullptr);
      if (!isValid) object.reset();
    } catch (const Exception&) {
      object.reset();
    }
    bool whole = object != nullptr;
    if (whole) {
      TXRefByteReader reader(stream_);
      reader.SkipWhiteSpace();
      static constexpr std::string_view kEndObj = "endobj";
      for (const char c : kEndObj)
        whole = whole && reader.ReadByte() == c;
    }
    // Objects after the last table are damage, whether any of them stands or not.
    Mend(TPdfRepair::prUpdateCut);
    if (!whole) {
      lost.insert(header.ObjID);
      continue;
    }
    refersTo[header.ObjID] = ReferencedNumbers(*object);
    if (IsPageTreeNode(*object))
      pageNodes.insert(header.ObjID);
    else
      pageNodes.erase(header.ObjID);
    auto entry =
        std::make_unique<TXRef>(header.ObjID, header.GenID, header.Offset - startPosition_, xtUncompressed);
    if (const auto found = newest.find(header.ObjID); found != newest.end()) {
      section->Entries()[found->second] = std::move(entry);  // a later copy in the same update wins
    } else {
      newest.emplace(header.ObjID, size_t(section->Count()));
      section->AddXRefEntry(std::move(entry));
    }
  }
  DropObjectsLeadingToLostOnes(*section, sections, {refersTo, pageNodes}, lost);
  if (!olderVersionsTaken_.empty()) {
    std::unordered_map<int32_t, int32_t> olderGeneration;
    for (const auto& olderSection : sections.List)
      for (const auto& entry : olderSection->Entries())
        if (entry->RefType() != xtFree) olderGeneration.try_emplace(entry->ObjectID(), entry->GenerationID());
    for (const auto& entry : section->Entries())
      if (const auto found = olderGeneration.find(entry->ObjectID());
          found != olderGeneration.end() && found->second != entry->GenerationID())
        olderGenerationsKept_.insert(entry->ObjectID());
  }
  if (section->Count() == 0) return;
  TakeTrailer(*section, *sections.List.front()->Trailer());
  sections.List.insert(sections.List.begin(), std::move(section));
  Mend(TPdfRepair::prUpdateCut);
}

void TPdfXRefChainReader::DropObjectsLeadingToLostOnes(TPdfXRefSection& section, const TSections& older,
                                                       const TCutUpdate& update,
                                                       std::unordered_set<int32_t> lost) {
  const auto& refersTo = update.RefersTo;
  // An object of the update is lost when the cut went through it, or when the update refers to it and
  // neither the update nor an older revision has it (it lay after the cut). A whole copy stands.
  std::unordered_set<int32_t> known;
  for (const auto& olderSection : older.List)
    for (const auto& entry : olderSection->Entries())
      if (entry->RefType() != xtFree) known.insert(entry->ObjectID());
  for (const auto& [number, targets] : refersTo) {
    lost.erase(number);
    for (const int32_t target : targets)
      if (target > 0 && !refersTo.count(target) && !known.count(target)) lost.insert(target);
  }
  if (lost.empty()) return;
  olderVersionsTaken_.insert(lost.begin(), lost.end());
  // Whatever leads to a lost object, directly or through other objects of the update, yields to its
  // older version: a page whose new contents were cut shows the contents it had before, as other
  // readers show it, instead of none. An object without an older version stays as the update has it
  // (taking it out would lose the rest of it too), and so does a page tree node: the update's tree keeps
  // its whole pages, and the page tree stands in for a lost kid. Nothing leads on through a node.
  std::unordered_map<int32_t, std::vector<int32_t>> referredBy;
  for (const auto& [number, targets] : refersTo)
    for (const int32_t target : targets)
      referredBy[target].push_back(number);
  std::unordered_set<int32_t> leading;
  std::vector<int32_t> work(lost.begin(), lost.end());
  while (!work.empty()) {
    const int32_t number = work.back();
    work.pop_back();
    const auto found = referredBy.find(number);
    if (found == referredBy.end()) continue;
    for (const int32_t from : found->second)
      if (!update.PageNodes.count(from) && leading.insert(from).second) work.push_back(from);
  }
  std::unordered_set<int32_t> yielding;
  for (const int32_t number : leading)
    if (known.count(number)) yielding.insert(number);
  olderVersionsTaken_.insert(yielding.begin(), yielding.end());
  auto& entries = section.Entries();
  std::erase_if(entries,
                [&](const std::unique_ptr<TXRef>& entry) { return yielding.count(entry->ObjectID()) != 0; });
}

void TPdfXRefChainReader::AppendRepairedSection(TSections& sections) {
  auto section = NewSection();
  std::unique_ptr<TPdfDictionary> trailer;
  if (!section->RunRepair(stream_, trailer)) return;
  Mend(TPdfRepair::prXRefRebuilt);
  sections.Merge.Clear();
  sections.Merge.TakeFrom(*section, true);
  sections.Merge.RebuildSection(*section);
  // The scanned trailer stands for the oldest revision; without /Root it would be taken for the main
  // section of a linearized file.
  if (trailer) TakeTrailer(*section, *trailer);
  sections.List.push_back(std::move(section));
}

bool TPdfXRefChainReader::ReadSections(int32_t attempt, TXRefEntries& table, TSections& sections,
                                       int64_t linearizationEnd) {
  progress_->RaiseStatusDetailEvent(kReadingStatus);
  table.Clear();
  olderVersionsTaken_.clear();
  olderGenerationsKept_.clear();
  const int64_t size = stream_.GetSize();

  int64_t offset = -1;
  if (linearizationEnd >= 0) {
    // The first-page section follows the linearization dictionary's "endobj".
    stream_.SetPosition(linearizationEnd);
    ParseXRefObject(stream_, objectManager_, fontManager_, resolver_, OnRepair);
    offset = stream_.Position() - startPosition_;
  } else {
    offset = FindStartXRef(attempt);
  }
  if (offset == 0) {
    // A "startxref 0": the table is rebuilt from the last trailer's position.
    const int64_t trailer = SearchBackwardFrom(stream_, size - 1, "trailer");
    if (trailer > 0 && size - trailer > 7 && trailer > startPosition_) offset = trailer - startPosition_;
    // Without a trailer there is nothing to rebuild from but the scan.
    if (offset == 0) offset = -1;
  }
  CheckCancelled();
  if (size < 2) throw Exception(kFileEmpty);
  if (offset < 0 || offset >= size - startPosition_) {
    // Nothing leads to cross-reference data (no "startxref", no "trailer"): the scan of the whole file
    // is all there is.
    AppendRepairedSection(sections);
    if (sections.List.empty()) throw Exception(kCannotRepair);
    progress_->RaiseProgressDetailEvent(0);
    return true;
  }

  std::unordered_set<int64_t> visited;
  bool streamChain = false;
  while (offset != 0) {
    const auto n = int32_t(sections.List.size());
    progress_->RaiseProgressDetailEvent(int32_t(int64_t(n + 1) * 100 / (n + 2)));
    if (progress_->GetAborted()) return false;
    if (n >= kMaxXRefSections) {
      Mend(TPdfRepair::prXRefRebuilt);
      return true;
    }
    sections.Merge.Clear();
    const bool first = n == 0;
    if (offset < 0 || offset >= size - startPosition_ || !visited.insert(offset).second) {
      if (first) throw Exception(kCannotRepair);
      // /Prev past the end, before the header or back to a section already read: what the earlier
      // revisions held comes from a scan.
      AppendRepairedSection(sections);
      Mend(TPdfRepair::prXRefRebuilt);
      break;
    }
    stream_.SetPosition(startPosition_ + offset);
    CheckCancelled();

    sections.List.push_back(NewSection());
    TPdfXRefSection& section = *sections.List.back();
    std::unique_ptr<TPdfDictionary> trailer;
    try {
      section.LoadFromStream(stream_, trailer);
    } catch (const Exception&) {
      if (first) throw;
      // An older section that cannot be read even by scanning: keep the newer revisions.
      sections.List.pop_back();
      Mend(TPdfRepair::prXRefRebuilt);
      break;
    }
    if (section.XRefTableRepaired()) Mend(TPdfRepair::prXRefRebuilt);
    CheckCancelled();
    sections.Merge.TakeFrom(section, section.XRefTableRepaired());

    if (!trailer) {
      trailer = SearchTrailerAfter(stream_.Position());
      if (trailer) Mend(TPdfRepair::prXRefRebuilt);
    }
    CheckCancelled();
    if (!trailer) {
      // No trailer: the chain cannot go on, and what the older revisions held comes from a scan.
      sections.Merge.RebuildSection(section);
      AppendRepairedSection(sections);
      Mend(TPdfRepair::prXRefRebuilt);
      break;
    }
    TakeTrailer(section, *trailer);
    const bool isStream = HasXRefType(*trailer);
    if (first)
      streamChain = isStream;
    else if (isStream != streamChain)
      Mend(TPdfRepair::prXRefRebuilt);

    int64_t xrefStm = 0;
    if (LookupOffset(*trailer, "XRefStm", xrefStm) && xrefStm > 0 && xrefStm < size - startPosition_) {
      // A hybrid file: the stream's entries fill in what the table does not name.
      auto streamSection = NewSection();
      stream_.SetPosition(startPosition_ + xrefStm);
      std::unique_ptr<TPdfDictionary> ignored;
      try {
        // Only a cross-reference stream is taken here, never a scan.
        bool header = false;
        {
          TXRefByteReader reader(stream_);
          header = ReadObjectHeader(reader);
        }
        if (header) streamSection->ReadXRefStream(stream_, ignored);
      } catch (const Exception&) {
        Mend(TPdfRepair::prXRefRebuilt);
      }
      sections.Merge.TakeFrom(*streamSection, false);
      CheckCancelled();
    }
    sections.Merge.RebuildSection(section);

    // A /Prev that names this section or one read before is caught at the top of the loop; one that is
    // no number leads nowhere either.
    int64_t prev = 0;
    if (!LookupOffset(*trailer, "Prev", prev) && trailer->ContainsKey("Prev")) prev = -1;
    offset = prev;
  }
  // Objects after the last "startxref" belong to an update whose table was cut off (a download that
  // stopped, a writer that died while appending): they are the newest revision, for other readers too.
  if (attempt == 0 && linearizationEnd < 0) PrependObjectsAfterLastTable(sections);
  progress_->RaiseProgressDetailEvent(0);
  return true;
}

void TPdfXRefChainReader::MergeLinearizedSections(TSections& sections) {
  if (sections.List.size() != 2 || sections.List[1]->Trailer()->ContainsKey("Root")) return;
  // One revision written in two parts: the first-page section and the main section. The first entry of
  // a number wins whatever its generation.
  std::vector<TXRefRecord> records;
  std::unordered_set<int32_t> seen;
  for (const auto& section : sections.List) {
    for (const auto& entry : section->Entries()) {
      if (!seen.insert(entry->ObjectID()).second) continue;
      records.push_back({entry->ObjectID(), entry->GenerationID(), entry->Offset(), entry->RefType(),
                         entry->ObjectIndex()});
    }
  }
  sections.List.pop_back();
  TPdfXRefSection& first = *sections.List.front();
  first.Clear();
  for (const TXRefRecord& record : records)
    first.AddXRefEntry(MakeXRefEntry(record));
}

bool TPdfXRefChainReader::LoadUpdates(TXRefEntries& table, TPdfUpdateList& updates, TSections& sections) {
  const auto count = int32_t(sections.List.size());
  for (int32_t i = count - 1; i >= 0; --i) {
    TPdfXRefSection& section = *sections.List[size_t(i)];
    if (section.Count() == 0) continue;
    updates.insert(updates.begin(), section.Trailer()->Clone());
    // Numbers no table can hold are damage the document must report.
    if (table.LoadUpdate(section.Entries(), count - i) > 0) Mend(TPdfRepair::prXRefRebuilt);
  }
  const auto& usable = IsUsableTrailer
                           ? IsUsableTrailer
                           : std::function<bool(const TPdfDictTrailer&)>(
                                 [this](const TPdfDictTrailer& t) { return DefaultIsUsableTrailer(t); });
  while (!updates.empty()) {
    if (usable(*updates.front())) return true;
    updates.erase(updates.begin());
  }
  return false;
}

bool TPdfXRefChainReader::ReadXRefChain(TXRefEntries& table, TPdfUpdateList& updates,
                                        int64_t linearizationEnd) {
  table.Clear();
  updates.clear();
  bool result = false;
  std::unordered_set<int64_t> triedOffsets;
  auto readAttempt = [&](int32_t attempt) {
    TSections sections;
    updates.clear();
    result = ReadSections(attempt, table, sections, linearizationEnd);
    MergeLinearizedSections(sections);
    return LoadUpdates(table, updates, sections);
  };
  for (int32_t attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      // Another "startxref" is worth a try only when it leads somewhere new.
      if (linearizationEnd >= 0) break;
      bool ignored = false;
      const int64_t offset = ::FindStartXRef(stream_, attempt, startPosition_, ignored);
      if (offset < 0 || !triedOffsets.insert(offset).second) break;
    } else if (linearizationEnd < 0) {
      bool ignored = false;
      triedOffsets.insert(::FindStartXRef(stream_, 0, startPosition_, ignored));
    }
    if (attempt == 0) {
      if (readAttempt(0)) break;
      continue;
    }
    try {
      if (readAttempt(attempt)) break;
    } catch (const Exception&) {
      // An earlier "startxref" that leads nowhere: what the newest one gave stands.
      readAttempt(0);
      break;
    }
  }
  if (updates.empty() && result && linearizationEnd < 0) {
    // The tables lead to no catalog (entries marked free, numbers that name other objects): the
    // objects the scan finds in the file may. When they do not either, what the tables gave stands.
    TSections sections;
    table.Clear();
    olderVersionsTaken_.clear();
    olderGenerationsKept_.clear();
    AppendRepairedSection(sections);
    if (sections.List.empty() || !LoadUpdates(table, updates, sections)) {
      updates.clear();
      readAttempt(0);
    }
  }

  if (!table.FindEntry(0, 65535)) {
    table.Add(std::make_unique<TXRef>(0, 65535, 0, xtFree), std::max<int32_t>(1, int32_t(updates.size())));
    repaired_ = linearizationEnd < 0;
    if (repaired_) repairs_.Include(TPdfRepair::prXRefRebuilt);
  }
  StartNewUpdate(updates, resolver_);
  return result;
}
