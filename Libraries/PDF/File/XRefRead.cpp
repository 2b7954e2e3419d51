#include "Libraries/PDF/File/XRefRead.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/FileErrorTexts.h"
#include "Libraries/PDF/File/XRefReadSupport.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

constexpr const char* kRepairStatus = "Dokument ist beschädigt und wird repariert..";
constexpr int64_t kMaxObjectNumber = std::numeric_limits<int32_t>::max();
// The shortest classic entry a writer may leave: "0 0 n" (the line end may be missing at the very end).
constexpr int64_t kMinClassicEntryLength = 5;
// Longer than any offset or generation field; a longer run is no field of an entry.
constexpr size_t kMaxEntryField = 24;
// Bytes before the first digit that a section may start with ("xref" and white space, or "trailer");
// more than this without a digit is no section.
constexpr size_t kMaxSectionPrefix = 4096;

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && IsXRefWhiteSpace(uint8_t(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && IsXRefWhiteSpace(uint8_t(text.back())))
    text.remove_suffix(1);
  return text;
}

// The leading decimal digits of a fixed field of a classic entry; -1 when it holds none.
int64_t ParseEntryField(std::string_view field, bool wholeField) {
  if (auto value = ParseInt(field); value && *value >= 0) return *value;
  if (wholeField) return -1;
  int64_t value = 0;
  size_t i = 0;
  for (; i < field.size() && i < 18 && IsXRefDigit(uint8_t(field[i])); ++i)
    value = value * 10 + (field[i] - '0');
  return i == 0 ? -1 : value;
}

// The entry for a row of a cross-reference stream (fields already gathered).
TXRefRecord RowRecord(uint64_t type, uint64_t field2, uint64_t field3, int32_t objectId) {
  TXRefRecord record;
  record.ObjectID = objectId;
  const int32_t field3Int = int32_t(std::min<uint64_t>(field3, uint64_t(kMaxObjectNumber)));
  switch (type) {
    case 1:
      record.RefType = xtUncompressed;
      record.Offset = field2 > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : int64_t(field2);
      record.GenerationID = field3Int;
      break;
    case 2:
      record.RefType = xtCompressed;
      record.Offset = int64_t(std::min<uint64_t>(field2, uint64_t(kMaxObjectNumber)));
      record.ObjectIndex = field3Int;
      break;
    default:
      // Type 0, and types a later format may define: such an object is not available to us, which is
      // what a free entry says. The next-free number of field 2 is not kept.
      record.RefType = xtFree;
      record.GenerationID = type == 0 ? field3Int : 0;
      break;
  }
  if (record.RefType == xtFree && objectId == 0) record.GenerationID = 65535;
  return record;
}

// Reads the rows of a cross-reference stream as the decoded bytes come, /Index pair after pair, into
// the section's entries, up to the allowance. A row begun when the data end is read with its missing
// bytes as 0; rows that do not begin within the data are not made.
class TXRefStreamRows {
 public:
  TXRefStreamRows(const TWidthArray& widths, const std::vector<std::pair<int64_t, int64_t>>& subsections,
                  int64_t allowance, TPdfXRefSection& section)
      : widths_(widths), allowance_(allowance), section_(section) {
    rowWidth_ = 0;
    for (const int32_t width : widths) {
      if (width < 0 || width > 8) valid_ = false;
      rowWidth_ += std::max(width, 0);
    }
    if (rowWidth_ == 0) valid_ = false;
    for (const auto& [first, count] : subsections) {
      // A pair whose numbers leave the 32-bit range ends the pairs (those before it are read).
      if (first < 0 || first > kMaxObjectNumber || (count > 0 && count - 1 > kMaxObjectNumber - first)) {
        complete_ = false;
        break;
      }
      if (count <= 0) continue;
      subsections_.emplace_back(first, count);
      rowsAsked_ = true;
    }
  }

  bool Valid() const { return valid_; }
  int64_t Count() const { return made_; }
  bool RowsAsked() const { return rowsAsked_; }
  // No pair was cut off for leaving the number range.
  bool Complete() const { return complete_; }
  // Rows were asked for beyond the allowance.
  bool OverBudget() const { return overBudget_; }

  // The next decoded bytes; false once every row asked for (or allowed) is read.
  bool Take(std::span<const uint8_t> piece) {
    pending_.insert(pending_.end(), piece.begin(), piece.end());
    size_t cursor = 0;
    while (Wanted() > 0) {
      const int64_t whole = int64_t(pending_.size() - cursor) / rowWidth_;
      if (whole == 0) break;
      Read(cursor, std::min(whole, Wanted()));
    }
    pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(cursor));
    return Wanted() > 0;
  }
  // The data ended.
  void Finish() {
    if (Wanted() > 0 && !pending_.empty()) {
      size_t cursor = 0;
      Read(cursor, 1);
    }
    pending_.clear();
  }

 private:
  // Rows still to read of the current pair, within the allowance; 0 when done.
  int64_t Wanted() {
    while (pair_ < subsections_.size() && done_ >= subsections_[pair_].second) {
      ++pair_;
      done_ = 0;
    }
    if (pair_ >= subsections_.size()) return 0;
    if (made_ >= allowance_) {
      overBudget_ = true;
      return 0;
    }
    return std::min(subsections_[pair_].second - done_, allowance_ - made_);
  }

  void Read(size_t& cursor, int64_t rows) {
    records_.clear();
    ReadXRefStreamRows(pending_, cursor, widths_, subsections_[pair_].first + done_, rows, records_);
    for (const TXRefRecord& record : records_)
      section_.AddXRefEntry(MakeXRefEntry(record));
    done_ += int64_t(records_.size());
    made_ += int64_t(records_.size());
    cursor = std::min(cursor, pending_.size());
  }

  TWidthArray widths_;
  int64_t rowWidth_;
  int64_t allowance_;
  TPdfXRefSection& section_;
  std::vector<std::pair<int64_t, int64_t>> subsections_;
  size_t pair_ = 0;
  int64_t done_ = 0;  // rows read of the current pair
  int64_t made_ = 0;
  bool valid_ = true;
  bool complete_ = true;
  bool rowsAsked_ = false;
  bool overBudget_ = false;
  std::vector<uint8_t> pending_;
  std::vector<TXRefRecord> records_;
};

}  // namespace

// ---- the row budget ----

int64_t TXRefRowBudget::Allowance(int64_t position, int64_t fileSize) const {
  if (const auto found = allowed_.find(position); found != allowed_.end()) return found->second;
  return std::max<int64_t>(0, std::max(kMinRows, fileSize) - spent_);
}

void TXRefRowBudget::Spend(int64_t position, int64_t allowance, int64_t rows) {
  if (allowed_.try_emplace(position, allowance).second) spent_ += rows;
}

// ---- plain readers ----

namespace {

// The entry of objectId from the values of its fields (-1: no number), as a classic table gives them;
// false for an object in use whose offset is no number (the table cannot be trusted then).
bool AddClassicEntry(int32_t objectId, int64_t offset, int64_t generation, int kind,
                     std::vector<TXRefRecord>& records) {
  TXRefRecord record;
  record.ObjectID = objectId;
  record.Offset = offset;
  record.GenerationID = int32_t(std::clamp<int64_t>(generation, 0, 65535));
  record.RefType = (kind == 'n' || kind == 'N') ? xtUncompressed : xtFree;
  if (record.RefType == xtUncompressed && record.Offset < 0) return false;
  records.push_back(record);
  return true;
}

// An entry as nearly every writer leaves it: ten digits, a space, five digits, a space, the kind and a
// line end of two bytes (" \r", " \n" or "\r\n"). Read at once, as the reading by fields below would
// read it; anything else is left to that reading.
bool ReadUsualEntry(TXRefByteReader& reader, int32_t objectId, std::vector<TXRefRecord>& records) {
  constexpr size_t kUsualEntryLength = 20;
  const uint8_t* entry = reader.PeekBytes(kUsualEntryLength);
  if (!entry || entry[10] != ' ' || entry[16] != ' ') return false;
  const uint8_t kind = entry[17];
  if (kind != 'n' && kind != 'N' && kind != 'f' && kind != 'F') return false;
  const bool lineEnd = (entry[18] == ' ' && (entry[19] == '\r' || entry[19] == '\n')) ||
                       (entry[18] == '\r' && entry[19] == '\n');
  // The value of a field of digits only, -1 for any other.
  const auto digits = [](const uint8_t* field, size_t length) {
    int64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
      if (!IsXRefDigit(field[i])) return int64_t(-1);
      value = value * 10 + (field[i] - '0');
    }
    return value;
  };
  const int64_t offset = digits(entry, 10), generation = digits(entry + 11, 5);
  if (!lineEnd || offset < 0 || generation < 0) return false;
  AddClassicEntry(objectId, offset, generation, kind, records);  // digits are always an offset
  reader.Skip(kUsualEntryLength);
  return true;
}

}  // namespace

bool ReadClassicSubsection(TStream& stream, std::vector<TXRefRecord>& records) {
  TXRefByteReader reader(stream);
  int64_t first = 0;
  int64_t count = 0;
  reader.ReadDigits(first);
  reader.SkipWhiteSpace();
  reader.ReadDigits(count);
  reader.SkipWhiteSpace();
  if (first < 0 || count < 0) return false;
  if (count == 0) return true;
  // The count must fit the bytes that are there and the numbers the 32-bit range, before anything is
  // reserved for it.
  if (count > reader.Remaining() / kMinClassicEntryLength) return false;
  if (first + count - 1 > kMaxObjectNumber) return false;
  records.reserve(records.size() + size_t(count) + 10);

  // An entry is read by its fields, not by its width: writers give fields of other widths, tabs or
  // several spaces between them, and line ends of one to three bytes. Only the three fields in their
  // order must be there.
  auto isBlank = [](int ch) { return ch == ' ' || ch == '\t' || ch == 0 || ch == 12; };
  auto readField = [&](std::string& field) {
    field.clear();
    for (int ch = reader.PeekByte(); ch >= 0 && !IsXRefWhiteSpace(ch) && field.size() < kMaxEntryField;
         ch = reader.PeekByte())
      field.push_back(char(reader.ReadByte()));
    return !field.empty();
  };
  auto skipBlanks = [&] {
    while (isBlank(reader.PeekByte()))
      reader.ReadByte();
  };
  std::string offsetField, generationField;
  for (int64_t i = 0; i < count; ++i) {
    reader.SkipWhiteSpace();
    if (ReadUsualEntry(reader, int32_t(first + i), records)) continue;
    if (!readField(offsetField)) return false;
    skipBlanks();
    if (!readField(generationField)) return false;
    skipBlanks();
    const int kind = reader.ReadByte();
    if (kind != 'n' && kind != 'N' && kind != 'f' && kind != 'F') return false;
    skipBlanks();
    if (!AddClassicEntry(int32_t(first + i), ParseEntryField(offsetField, true),
                         ParseEntryField(generationField, false), kind, records))
      return false;
  }
  // The line end of the last entry.
  while (reader.PeekByte() == '\r' || reader.PeekByte() == '\n')
    reader.ReadByte();
  return true;
}

bool ReadXRefStreamRows(std::span<const uint8_t> data, size_t& cursor, const TWidthArray& widths,
                        int64_t first, int64_t count, std::vector<TXRefRecord>& records) {
  int64_t rowWidth = 0;
  for (const int32_t width : widths) {
    if (width < 0 || width > 8) return false;
    rowWidth += width;
  }
  if (rowWidth == 0 || first < 0 || first > kMaxObjectNumber) return false;
  if (count <= 0) return true;
  if (count - 1 > kMaxObjectNumber - first) return false;
  // Only rows that begin within the data exist; the count a file states is no reason to allocate.
  const int64_t available = cursor >= data.size() ? 0 : int64_t(data.size() - cursor);
  const int64_t rows = std::min(count, (available + rowWidth - 1) / rowWidth);
  records.reserve(records.size() + size_t(rows));

  for (int64_t i = 0; i < rows; ++i) {
    uint64_t fields[3] = {0, 0, 0};
    for (int f = 0; f < 3; ++f) {
      for (int32_t b = 0; b < widths[f]; ++b) {
        const uint8_t byte = cursor < data.size() ? data[cursor] : 0;
        ++cursor;
        fields[f] = (fields[f] << 8) | byte;
      }
    }
    const uint64_t type = widths[0] == 0 ? 1 : fields[0];
    records.push_back(RowRecord(type, fields[1], fields[2], int32_t(first + i)));
  }
  return true;
}

std::unique_ptr<TXRef> MakeXRefEntry(const TXRefRecord& record) {
  return std::make_unique<TXRef>(record.ObjectID, record.GenerationID, record.Offset, record.RefType,
                                 record.ObjectIndex);
}

// ---- TPdfXRefSubsection ----

void TPdfXRefSubsection::LoadFromStream(TStream& stream) {
  std::vector<TXRefRecord> records;
  const bool ok = ReadClassicSubsection(stream, records);
  entryList_.reserve(entryList_.size() + records.size());
  for (const TXRefRecord& record : records)
    entryList_.push_back(MakeXRefEntry(record));
  KV_ASSERT_MSG(ok, "Check damaged document");
}

void TPdfXRefSubsection::Assign(std::vector<std::unique_ptr<TXRef>>& source) {
  entryList_.clear();
  entryList_.reserve(source.size());
  for (auto& entry : source)
    entryList_.push_back(std::move(entry));
  source.clear();
}

// ---- TPdfXRefSection ----

TPdfXRefSection::TPdfXRefSection(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : trailer_(std::make_unique<TPdfDictTrailer>()),
      objectManager_(objectManager),
      fontManager_(std::move(fontManager)),
      progress_(std::make_shared<TPdfProgressObject>()) {
  list_.reserve(1000);
}

TPdfXRefSection::~TPdfXRefSection() = default;

void TPdfXRefSection::SetResolver(IPdfObjectResolver* resolver) {
  resolver_ = resolver;
  auto trailer = std::make_unique<TPdfDictTrailer>(resolver);
  trailer->Assign(*trailer_, true);
  trailer_ = std::move(trailer);
}

std::unique_ptr<TPdfBaseObject> TPdfXRefSection::ParseObject(TStream& stream) {
  return ParseXRefObject(stream, objectManager_, fontManager_, resolver_, OnRepair);
}

TXRef* TPdfXRefSection::GetXRefEntry(int32_t index) const {
  KV_ASSERT(index >= 0 && index < Count());
  return list_[size_t(index)].get();
}

void TPdfXRefSection::AppendRecords(const std::vector<TXRefRecord>& records) {
  list_.reserve(list_.size() + records.size());
  for (const TXRefRecord& record : records)
    list_.push_back(MakeXRefEntry(record));
}

void TPdfXRefSection::ReportRepairProgress(int32_t percent, bool& cancel) {
  if (!progress_) return;
  progress_->RaiseStatusDetailEvent(kRepairStatus);
  progress_->RaiseProgressDetailEvent(percent);
  cancel = progress_->GetAborted();
}

bool TPdfXRefSection::RunRepair(TStream& stream, std::unique_ptr<TPdfDictionary>& trailer) {
  TPdfXRefTableRepair repair;
  repair.SetStream(&stream);
  repair.SetPdfObjectManager(objectManager_);
  repair.SetResolver(resolver_);
  repair.SetStartPosition(startPosition_);
  repair.SetCache(repairCache_);
  repair.OnObjectDamaged = OnRepair;
  repair.OnRepairProgress = [this](TObject*, int32_t percent, bool& cancel) {
    ReportRepairProgress(percent, cancel);
  };
  if (!repair.Repair()) return false;
  list_ = std::move(repair.ObjectList());
  trailer = repair.TakeTrailer();
  if (trailer) repaired_ = true;
  return true;
}

void TPdfXRefSection::LoadFromStream(TStream& stream, std::unique_ptr<TPdfDictionary>& trailer) {
  trailer.reset();
  auto repairOrRaise = [&] {
    if (!RunRepair(stream, trailer)) throw Exception(kCannotRepair);
  };

  // What stands before the first digit tells the kind of section.
  std::string prefix;
  bool trailerKeyword = false;
  {
    TXRefByteReader reader(stream);
    while (reader.Remaining() > 0) {
      const int ch = reader.ReadByte();
      if (IsXRefDigit(ch)) {
        reader.StepBack();
        break;
      }
      prefix.push_back(char(ch));
      if (prefix.size() >= 7 && prefix.compare(prefix.size() - 7, 7, "trailer") == 0) {
        trailerKeyword = true;
        break;
      }
      if (prefix.size() > kMaxSectionPrefix) break;
    }
  }

  if (trailerKeyword) {
    // A trailer without a table: the entries must come from a scan (also when the trailer itself is
    // damaged beyond parsing).
    bool dictionary = true;
    try {
      const auto object = ParseObject(stream);
      dictionary = object && object->ObjectType() == otDictionary;
    } catch (const Exception&) {
    }
    if (dictionary) RunRepair(stream, trailer);
    return;
  }

  const std::string_view trimmed = TrimWhiteSpace(prefix);
  if (trimmed.empty()) {
    // Nothing but white space before the first digit: the header "N G obj" of a cross-reference stream.
    const int64_t start = stream.Position();
    bool header = false;
    {
      TXRefByteReader reader(stream);
      header = ReadObjectHeader(reader);
    }
    if (header) {
      const bool ok = ReadXRefStream(stream, trailer);
      // Something other than a cross-reference stream at the start of a section: rebuild by scanning
      // (when that fails too, the chain reader decides with what it has).
      if (!ok && list_.empty()) {
        std::unique_ptr<TPdfDictionary> repaired;
        if (RunRepair(stream, repaired)) trailer = std::move(repaired);
      }
      return;
    }
    stream.SetPosition(start);
  }

  if (trimmed.substr(0, 4) != "xref") {
    repairOrRaise();
    return;
  }

  // Subsections, one after the other while a digit follows.
  {
    std::vector<TXRefRecord> records;
    for (;;) {
      if (stream.Position() >= stream.GetSize() - 2) break;
      if (!ReadClassicSubsection(stream, records)) {
        // A table cut short or with counts its bytes cannot hold: the scan knows better.
        repairOrRaise();
        return;
      }
      TXRefByteReader reader(stream);
      const int64_t end = reader.Position();
      reader.SkipWhiteSpace();
      if (!IsXRefDigit(reader.PeekByte())) {
        reader.SetPosition(end);
        break;
      }
    }
    AppendRecords(records);
  }

  // The trailer keyword and its dictionary (or, in some damaged files, a cross-reference stream).
  const int64_t afterTable = stream.Position();
  bool keyword = false;
  {
    TXRefByteReader reader(stream);
    reader.SkipWhiteSpace();
    if (reader.Remaining() > 7) {
      char text[7];
      for (char& c : text)
        c = char(reader.ReadByte());
      keyword = std::string_view(text, 7) == "trailer";
    }
    if (!keyword) reader.SetPosition(afterTable);
  }
  if (keyword) {
    std::unique_ptr<TPdfBaseObject> object;
    try {
      object = ParseObject(stream);
    } catch (const Exception&) {
      // A damaged trailer: the chain reader looks for another one.
    }
    if (object && object->ObjectType() == otDictionary) {
      trailer.reset(static_cast<TPdfDictionary*>(object.release()));
    } else if (object && object->ObjectType() == otStream) {
      const TPdfDictionary* dictionary = static_cast<TPdfStream*>(object.get())->Dictionary();
      if (dictionary && dictionary->Type_() == "XRef") trailer = dictionary->Clone();
    }
    if (trailer) trailer->DeleteKey("Type");
  }

  // A single table numbered from 1 where the file meant 0.
  int32_t size = 0;
  if (trailer && !trailer->ContainsKey("Prev") && trailer->LookupInteger("Size", size) && size > 0 &&
      size == Count() && list_.front()->ObjectID() != 0) {
    for (int32_t i = 0; i < Count(); ++i)
      list_[size_t(i)]->SetObjectID(i);
  }

  if (!trailer) stream.SetPosition(afterTable);
}

bool TPdfXRefSection::ReadXRefStream(TStream& stream, std::unique_ptr<TPdfDictionary>& trailer) {
  trailer.reset();
  const int64_t position = stream.Position();
  auto object = ParseObject(stream);
  if (!object || object->ObjectType() != otStream) return false;
  auto& xrefStream = static_cast<TPdfStream&>(*object);
  const TPdfDictionary* dictionary = xrefStream.Dictionary();
  if (!dictionary) return false;
  std::string type;
  if (!dictionary->LookupName("Type", type) || !SameTextAscii(type, "XRef")) return false;
  trailer = dictionary->Clone();

  auto* sizeObject = dictionary->LookupAndResolve("Size");
  TPdfArray* widthArray = nullptr;
  if (!sizeObject || sizeObject->ObjectType() != otNumber || !dictionary->LookupArray("W", widthArray) ||
      widthArray->Count() < 3)
    return false;
  const int32_t size = static_cast<TPdfNumber*>(sizeObject)->AsInteger();
  TWidthArray widths{};
  for (int i = 0; i < 3; ++i) {
    double value = 0;
    if (!widthArray->GetDoubleValue(i, value)) return false;
    widths[size_t(i)] = int32_t(std::clamp(value, -1.0, 1e6));
  }
  // The /Index pairs in order; one that is no pair of integers ends them, and the stream counts as
  // damaged once the rows before it are read.
  std::vector<std::pair<int64_t, int64_t>> subsections;
  bool complete = true;
  TPdfArray* index = nullptr;
  if (!dictionary->LookupArray("Index", index)) {
    subsections.emplace_back(0, size);
  } else {
    for (int32_t i = 0; i + 1 < index->Count(); i += 2) {
      auto* firstItem = dynamic_cast<TPdfNumber*>(index->Items(i));
      auto* countItem = dynamic_cast<TPdfNumber*>(index->Items(i + 1));
      if (!firstItem || !countItem || !firstItem->IsInteger() || !countItem->IsInteger()) {
        complete = false;
        break;
      }
      subsections.emplace_back(firstItem->AsInteger(), countItem->AsInteger());
    }
  }

  TXRefRowBudget ownBudget;
  TXRefRowBudget& budget = rowBudget_ ? *rowBudget_ : ownBudget;
  const int64_t allowance = budget.Allowance(position, stream.GetSize());
  TXRefStreamRows rows(widths, subsections, allowance, *this);
  if (!rows.Valid()) return false;
  // Data that cannot be decoded give no rows; data that break off give the rows before the break.
  try {
    xrefStream.DecodeInPieces([&](std::span<const uint8_t> piece) { return rows.Take(piece); }, true);
  } catch (const Exception&) {
    if (rows.Count() == 0) return false;
    complete = false;
  }
  if (!xrefStream.LastError().empty() && rows.Count() == 0) return false;
  rows.Finish();
  budget.Spend(position, allowance, rows.Count());
  if (rows.OverBudget() && OnRepair) OnRepair(this, true);
  // Data that decode to no row at all where rows are asked for are as damaged as data that cannot be
  // decoded: the stream gives no entries either way.
  return complete && rows.Complete() && (rows.Count() > 0 || !rows.RowsAsked());
}

bool TPdfXRefSection::ReadXRefStreamSection(TStream& decoded, const TWidthArray& widths, int64_t first,
                                            int64_t count) {
  std::vector<TXRefRecord> records;
  bool ok = false;
  if (auto* memory = dynamic_cast<TMemoryStream*>(&decoded)) {
    size_t cursor = size_t(std::max<int64_t>(memory->Position(), 0));
    ok = ReadXRefStreamRows(memory->View(), cursor, widths, first, count, records);
    memory->SetPosition(int64_t(std::min(cursor, memory->View().size())));
  } else {
    std::vector<uint8_t> rest = decoded.ReadToEnd();
    size_t cursor = 0;
    const int64_t end = decoded.Position();
    ok = ReadXRefStreamRows(rest, cursor, widths, first, count, records);
    decoded.SetPosition(end - int64_t(rest.size()) + int64_t(std::min(cursor, rest.size())));
  }
  AppendRecords(records);
  return ok;
}
