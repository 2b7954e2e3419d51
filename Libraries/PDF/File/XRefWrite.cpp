#include "Libraries/PDF/File/XRefWrite.h"

#include <algorithm>
#include <span>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Libraries/PDF/File/ObjectStream.h"

namespace {

// An integer number whose value does not fit 32 bits, written with all its digits.
class TPdfFileOffsetNumber : public TPdfNumber {
 public:
  TPdfFileOffsetNumber() = default;

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfFileOffsetNumber>();
  }
  std::string GetAsString() const override { return IntToStr(int64_t(AsSingle())); }
  void DoSaveToStream(TStream& stream, const TPdfSaveContext&) override { stream.WriteString(GetAsString()); }
};

// The lines of a table are gathered in blocks, not written with one stream call per line.
class TBlockWriter {
 public:
  explicit TBlockWriter(TStream& stream) : stream_(stream) { buffer_.reserve(kBlockSize + 64); }
  void Append(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kBlockSize) Flush();
  }
  void Flush() {
    stream_.WriteString(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr size_t kBlockSize = 64 * 1024;
  TStream& stream_;
  std::string buffer_;
};

// The objects of a section, written in list order (the first step of both section writers). Object
// streams and cross-reference streams are written by the object manager itself, free entries have no
// object. False when the save was cancelled.
bool SaveSectionObjects(std::span<const std::unique_ptr<TXRef>> entries, TStream& stream,
                        TPdfSaveContext& context, const std::shared_ptr<IPdfProgress>& progress) {
  for (const auto& entry : entries) {
    if (ProgressAborted(progress)) return false;
    const TPdfBaseObject* object = entry->DirectObject();
    const bool managerWrites = dynamic_cast<const TPdfObjectStream*>(object) != nullptr ||
                               dynamic_cast<const TPdfXRefStream*>(object) != nullptr;
    if (!managerWrites && entry->RefType() != xtFree) {
      entry->SetOffset(stream.Position());
      SaveXRefToStream(*entry, stream, context);
    }
    ++context.CurrentXrefEntry;
    if (progress)
      progress->RaiseProgressDetailEvent(CalcPercent(context.NumXrefEntries, context.CurrentXrefEntry));
  }
  return !ProgressAborted(progress);
}

std::vector<int32_t> ObjectIDs(std::span<const std::unique_ptr<TXRef>> entries) {
  std::vector<int32_t> ids;
  ids.reserve(entries.size());
  for (const auto& entry : entries)
    ids.push_back(entry->ObjectID());
  return ids;
}

// "xref" and the subsections. Every line is checked before the first byte is written, so a section
// that does not fit a table leaves the output as it was.
void SaveClassicTable(std::span<const std::unique_ptr<TXRef>> entries, TStream& stream) {
  for (const auto& entry : entries) {
    KV_ASSERT_MSG(entry->RefType() != xtCompressed, "Compressed entry in a cross-reference table");
    FormatXRefTableLine(entry->Offset(), entry->GenerationID(), entry->RefType() == xtUncompressed);
  }
  TBlockWriter writer(stream);
  writer.Append("xref\n");
  size_t index = 0;
  for (const TXRefRun& run : CollectXRefRuns(ObjectIDs(entries))) {
    writer.Append(IntToStr(run.FirstObjectID) + " " + IntToStr(run.Count) + "\r\n");
    for (int32_t i = 0; i < run.Count; ++i, ++index) {
      const TXRef& entry = *entries[index];
      writer.Append(
          FormatXRefTableLine(entry.Offset(), entry.GenerationID(), entry.RefType() == xtUncompressed));
    }
  }
  writer.Flush();
}

void SetPrev(TPdfDictionary& trailer, int64_t lastXRefPosition) {
  if (lastXRefPosition > 0) trailer.Add("Prev", CreateFileOffsetNumber(lastXRefPosition));
}

void SaveStartXRef(TStream& stream, int64_t position) {
  stream.WriteString("\nstartxref\n" + IntToStr(position) + "\n%%EOF");
}

// The fields of one cross-reference stream row.
struct TXRefRow {
  uint64_t Type;
  uint64_t Field2;
  uint64_t Field3;
};

TXRefRow RowOf(const TXRef& entry) {
  switch (entry.RefType()) {
    case xtUncompressed:
      return {1, uint64_t(std::max<int64_t>(entry.Offset(), 0)), uint32_t(entry.GenerationID())};
    case xtCompressed:
      return {2, uint64_t(std::max<int64_t>(entry.Offset(), 0)), uint32_t(entry.ObjectIndex())};
    default:
      return {0, 0, uint32_t(entry.GenerationID())};
  }
}

// Object 0, the head of the free list, has generation 65535; a one-byte field writes it as 255, which
// readers take back as 65535, so it does not widen the field on its own.
bool IsFreeListHead(const TXRef& entry) {
  return entry.RefType() == xtFree && entry.ObjectID() == 0;
}

}  // namespace

// ---- TPdfXRefStream ----

void TPdfXRefStream::DoEncryptStream(IPdfSecurityHandler*, int32_t objectId, int32_t generationId,
                                     const std::string&) {
  TPdfStream::DoEncryptStream(nullptr, objectId, generationId, "");
}

std::unique_ptr<TPdfBaseObject> TPdfXRefStream::DoGetClassInstance() const {
  return std::make_unique<TPdfXRefStream>();
}

// ---- free functions ----

std::unique_ptr<TPdfNumber> CreateFileOffsetNumber(int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX) return TPdfNumber::CreateAsInteger(int32_t(value));
  auto number = std::make_unique<TPdfFileOffsetNumber>();
  number->SetAsString(IntToStr(value));
  return number;
}

void SaveXRefToStream(const TXRef& entry, TStream& stream, TPdfSaveContext& context) {
  context.ObjectID = entry.ObjectID();
  context.GenerationID = entry.GenerationID();
  const bool framed = entry.RefType() != xtCompressed;
  if (framed)
    stream.WriteString(IntToStr(entry.ObjectID()) + " " + IntToStr(entry.GenerationID()) + " obj\n");
  if (TPdfBaseObject* object = entry.DirectObject()) object->SaveToStream(stream, context);
  if (framed) stream.WriteString("\nendobj\n");
}

// ---- TPdfXRefSection: writing ----

void TPdfXRefSection::SortByObjectID() {
  std::stable_sort(list_.begin(), list_.end(),
                   [](const auto& a, const auto& b) { return a->ObjectID() < b->ObjectID(); });
}

void TPdfXRefSection::SaveToStream(TStream& stream, TPdfSaveContext& context, bool saveObject,
                                   int64_t lastXRefPosition, int64_t trailerSize) {
  if (saveObject && !SaveSectionObjects(list_, stream, context, progress_)) return;
  if (ProgressAborted(progress_)) return;
  SortByObjectID();
  const int64_t start = stream.Position();
  if (!list_.empty()) SaveClassicTable(list_, stream);
  startXRefPosition_ = start;
  stream.WriteString("trailer\n");
  for (const char* key : {"W", "Index", "Type", "Length", "DecodeParms", "Filter", "XRefStm", "Prev"})
    trailer_->DeleteKey(key);
  SetPrev(*trailer_, lastXRefPosition);
  trailer_->Add("Size", CreateFileOffsetNumber(trailerSize));
  trailer_->SaveToStream(stream, context);
  SaveStartXRef(stream, start);
}

void TPdfXRefSection::SaveXRefStreamToStream(TStream& stream, TPdfSaveContext& context, bool saveObjects,
                                             int64_t lastXRefPosition, int64_t trailerSize,
                                             TXRef* xrefStreamXRef) {
  if (saveObjects && !SaveSectionObjects(list_, stream, context, progress_)) return;
  if (list_.empty()) return;
  auto* xrefStream = xrefStreamXRef ? dynamic_cast<TPdfXRefStream*>(xrefStreamXRef->DirectObject()) : nullptr;
  KV_ASSERT_MSG(xrefStream != nullptr, "Cross-reference stream entry without a cross-reference stream");
  SortByObjectID();

  // The stream's own entry is normally in the section: its row carries the offset set here.
  const int64_t start = stream.Position();
  xrefStreamXRef->SetOffset(start);
  startXRefPosition_ = start;

  int w2 = 1;
  int w3 = 1;
  for (const auto& entry : list_) {
    if (IsFreeListHead(*entry)) continue;
    const TXRefRow row = RowOf(*entry);
    w2 = std::max(w2, XRefFieldWidth(row.Field2));
    w3 = std::max(w3, XRefFieldWidth(row.Field3));
  }
  const int rowSize = 1 + w2 + w3;

  std::vector<uint8_t> rows;
  rows.reserve(list_.size() * size_t(rowSize));
  auto index = std::make_unique<TPdfArray>();
  for (const TXRefRun& run : CollectXRefRuns(ObjectIDs(list_))) {
    index->AddInteger(run.FirstObjectID);
    index->AddInteger(run.Count);
  }
  for (const auto& entry : list_) {
    const TXRefRow row = RowOf(*entry);
    AppendXRefField(rows, row.Type, 1);
    AppendXRefField(rows, row.Field2, w2);
    AppendXRefField(rows, row.Field3, w3);
  }
  trailer_->DeleteKey("Prev");
  trailer_->AddName("Type", "XRef");
  trailer_->Add("Size", CreateFileOffsetNumber(trailerSize));
  SetPrev(*trailer_, lastXRefPosition);
  trailer_->Add("Index", std::move(index));
  auto widths = std::make_unique<TPdfArray>();
  for (const int width : {1, w2, w3})
    widths->AddInteger(width);
  trailer_->Add("W", std::move(widths));
  TPdfArray* id = nullptr;
  if (trailer_->LookupArray("ID", id) && id->Count() == 2)
    for (int32_t i = 0; i < 2; ++i)
      if (id->Items(i)->ObjectType() == otString) static_cast<TPdfString*>(id->Items(i))->EncodeHex();

  // The stream's dictionary becomes a copy of the trailer. The stream reads its filters from the
  // dictionary it is given, so the filters it was made with go into the copy first; their parameters
  // do not (a predictor of an earlier write would no longer describe the rows).
  auto dictionary = std::make_unique<TPdfDictionary>();
  dictionary->Assign(*trailer_, true);
  for (const char* key : {"Filter", "DecodeParms", "Length"})
    dictionary->DeleteKey(key);
  if (auto filters = xrefStream->FilterList().GetFilterNamesAsObject(nullptr))
    dictionary->Add("Filter", std::move(filters));
  xrefStream->SetDictionary(std::move(dictionary));

  TMemoryStream& decoded = xrefStream->DecodedData();
  decoded.Clear();
  decoded.WriteBuffer(rows);
  xrefStream->SetDecoded();
  // Long tables compress far better with the rows as differences to the row above.
  if (trailerSize >= 500 && xrefStream->FilterList().HasFilter(sfFlate))
    xrefStream->AddPredictor(rowSize, 12);

  TPdfSaveContext plain;
  plain.Assign(context);
  plain.SecurityHandler = nullptr;
  SaveXRefToStream(*xrefStreamXRef, stream, plain);
  SaveStartXRef(stream, start);
}

// ---- TPdfXRefTableList ----

TPdfXRefTableList::TPdfXRefTableList(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : objectManager_(objectManager), fontManager_(std::move(fontManager)) {
  list_.reserve(20);
  SetProgress(std::make_shared<TPdfProgressObject>());
}

TPdfXRefTableList::~TPdfXRefTableList() = default;

TPdfXRefSection* TPdfXRefTableList::Add() {
  auto section = std::make_unique<TPdfXRefSection>(objectManager_, fontManager_);
  section->SetProgress(progress_);
  list_.push_back(std::move(section));
  return list_.back().get();
}

void TPdfXRefTableList::Remove(int32_t index) {
  KV_ASSERT(index >= 0 && index < Count());
  list_.erase(list_.begin() + index);
}

TPdfXRefSection* TPdfXRefTableList::GetItems(int32_t index) const {
  KV_ASSERT(index >= 0 && index < Count());
  return list_[size_t(index)].get();
}

void TPdfXRefTableList::SetProgress(std::shared_ptr<IPdfProgress> value) {
  progress_ = std::move(value);
  for (const auto& section : list_)
    section->SetProgress(progress_);
}

void TPdfXRefTableList::SaveToStream(TStream& stream, TPdfSaveContext& context) {
  // The caller's status comes back however the save ends.
  struct TStatusScope {
    IPdfProgress& progress;
    ~TStatusScope() {
      progress.RaiseProgressDetailEvent(0);
      progress.RaiseStatusDetailEventRestoreMessage();
    }
  };
  progress_->RaiseStatusDetailEventSaveMessage("Dokument erzeugen: Objektliste wird gespeichert...");
  TStatusScope status{*progress_};
  progress_->RaiseProgressDetailEvent(0);
  context.CurrentXrefEntry = 0;
  int64_t total = 0;
  for (const auto& section : list_)
    total += section->Count();
  context.NumXrefEntries = int32_t(std::min<int64_t>(total, INT32_MAX));

  int64_t trailerSize = 0;
  int64_t previousStart = 0;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TPdfXRefSection& section = *list_[size_t(i)];
    section.SetProgress(progress_);
    int64_t highest = -1;
    for (const auto& entry : section.Entries())
      highest = std::max<int64_t>(highest, entry->ObjectID());
    trailerSize = std::max(trailerSize, highest + 1);
    section.SaveToStream(stream, context, true, previousStart, trailerSize);
    previousStart = section.StartXRefProsition();
    if (i > 0) stream.WriteString("\n");
  }
}
