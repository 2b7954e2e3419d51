#include "Libraries/PDF/File/ObjectStream.h"

#include <algorithm>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/XRefEntries.h"
#include "Libraries/PDF/File/XRefWrite.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"

namespace {

bool IsWhiteSpace(uint8_t ch) {
  return ch == 0 || ch == 9 || ch == 10 || ch == 12 || ch == 13 || ch == 32;
}

// Reads the unsigned decimal integers of an object stream header, passing white space and comments.
class THeaderScanner {
 public:
  explicit THeaderScanner(std::span<const uint8_t> data) : data_(data) {}

  size_t Position() const { return pos_; }

  // The next integer; false at the end of the data or at anything that is not an unsigned integer of
  // at most 18 digits followed by white space or a delimiter.
  bool Next(int64_t& value) {
    SkipSpaceAndComments();
    if (pos_ >= data_.size() || !IsDigit(data_[pos_])) return false;
    value = 0;
    int digits = 0;
    while (pos_ < data_.size() && IsDigit(data_[pos_])) {
      if (++digits > 18) return false;
      value = value * 10 + (data_[pos_++] - '0');
    }
    return pos_ >= data_.size() || IsWhiteSpace(data_[pos_]) || IsDelimiter(data_[pos_]);
  }

  void SkipSpaceAndComments() {
    while (pos_ < data_.size()) {
      if (IsWhiteSpace(data_[pos_])) {
        ++pos_;
      } else if (data_[pos_] == '%') {
        while (pos_ < data_.size() && data_[pos_] != 10 && data_[pos_] != 13)
          ++pos_;
      } else {
        return;
      }
    }
  }

 private:
  static bool IsDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }
  static bool IsDelimiter(uint8_t ch) {
    return std::string_view("()<>[]{}/%").find(char(ch)) != std::string_view::npos;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// Numbers of the object streams being loaded on this thread, innermost last.
thread_local std::vector<int32_t> loadingObjectStreams;

}  // namespace

std::vector<TObjectIDOffsetPair> ReadObjectStreamHeader(std::span<const uint8_t> data, int64_t count,
                                                        int64_t first, int32_t ownObjectID, bool* damaged) {
  if (count > kMaxObjectStreamObjects) throw EPdfObjectStreamError("Too many objects in an object stream");
  bool unsound = false;
  std::vector<TObjectIDOffsetPair> pairs;
  const int64_t size = int64_t(data.size());
  if (count <= 0 || first <= 0 || first >= size) return pairs;
  // A pair takes at least four bytes of the header ("1 0 "), so /First bounds what can be there,
  // whatever /N claims.
  pairs.reserve(size_t(std::min(count, first / 4 + 1)));
  THeaderScanner scanner(data);
  int64_t previousOffset = -1;
  for (int64_t i = 0; i < count; ++i) {
    // A pair starts before /First; a token that starts there is read whole.
    scanner.SkipSpaceAndComments();
    if (int64_t(scanner.Position()) >= first) break;
    int64_t number = 0;
    int64_t relative = 0;
    if (!scanner.Next(number) || !scanner.Next(relative)) break;
    const int64_t offset = first + relative;
    if (number <= 0 || number > INT32_MAX || number == ownObjectID || offset >= size) {
      unsound = true;
      continue;
    }
    // Some writers list the objects out of order; each is still read at its own offset.
    if (offset <= previousOffset) unsound = true;
    pairs.push_back({int32_t(number), offset});
    previousOffset = offset;
  }
  if (damaged) *damaged = unsound;
  return pairs;
}

TObjectStreamLoadGuard::TObjectStreamLoadGuard(int32_t objectStreamNumber) : number_(objectStreamNumber) {
  entered_ = loadingObjectStreams.size() < size_t(kMaxObjectStreamNesting) &&
             std::find(loadingObjectStreams.begin(), loadingObjectStreams.end(), number_) ==
                 loadingObjectStreams.end();
  if (entered_) loadingObjectStreams.push_back(number_);
}

TObjectStreamLoadGuard::~TObjectStreamLoadGuard() {
  if (entered_) loadingObjectStreams.pop_back();
}

// ---- TPdfObjectStream ----

namespace {

// An integer-valued entry of the dictionary as a 64-bit value; fallback when absent or no integer.
int64_t WholeNumberOr(const TPdfDictionary& dictionary, std::string_view key, int64_t fallback) {
  const TPdfBaseObject* object = dictionary.LookupAndResolve(key);
  if (!object || object->ObjectType() != otNumber) return fallback;
  const double value = static_cast<const TPdfNumber&>(*object).AsSingle();
  if (!(value > -9.0e15 && value < 9.0e15)) return fallback;
  return int64_t(value);
}

}  // namespace

TPdfObjectStream::TPdfObjectStream(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : objectManager_(objectManager), fontManager_(std::move(fontManager)) {
  Dictionary()->AddName("Type", "ObjStm");
}

TPdfObjectStream::~TPdfObjectStream() = default;

void TPdfObjectStream::Clear() {
  objectOffsets_.clear();
  tmpObjectStream_.Clear();
  writing_ = false;
  Dictionary()->AddInteger("N", 0);
}

void TPdfObjectStream::InitObjects() {
  if (headerRead_) return;
  headerRead_ = true;
  headerError_.clear();
  objectOffsets_.clear();
  writing_ = false;
  const int64_t count = WholeNumberOr(*Dictionary(), "N", 0);
  if (count <= 0) return;
  if (count > kMaxObjectStreamObjects) throw EPdfObjectStreamError("Too many objects in an object stream");
  try {
    DecodedStream();
  } catch (const Exception& e) {
    headerError_ = "error decompressing object stream: " + e.Message();
  }
  // A chain of filters keeps its failure in the stream instead of raising; its partial output is no
  // header to trust either.
  if (headerError_.empty() && !TPdfStream::LastError().empty())
    headerError_ = "error decompressing object stream: " + TPdfStream::LastError();
  if (!headerError_.empty()) {
    GetPdfPlatform().DebugPrint(headerError_);
    return;
  }
  const int64_t first = WholeNumberOr(*Dictionary(), "First", 0);
  objectOffsets_ = ReadObjectStreamHeader(DecodedData().View(), count, first, ObjectID(), &headerDamaged_);
  sortedOffsets_.clear();
  sortedOffsets_.reserve(objectOffsets_.size());
  for (const auto& pair : objectOffsets_)
    sortedOffsets_.push_back(pair.Offset);
  std::sort(sortedOffsets_.begin(), sortedOffsets_.end());
}

std::unique_ptr<TPdfBaseObject> TPdfObjectStream::ReadObject(int32_t objectId, int32_t generationId) {
  KV_ASSERT(generationId == 0);
  // Objects gathered for writing are not readable until the stream has been written.
  if (writing_) return nullptr;
  // A save encodes the data again and drops the decoded copy: read them anew.
  if (!IsDecoded()) headerRead_ = false;
  InitObjects();
  const auto& data = DecodedData().Bytes();
  const auto pair = std::find_if(objectOffsets_.begin(), objectOffsets_.end(),
                                 [&](const TObjectIDOffsetPair& p) { return p.ObjectID == objectId; });
  if (pair == objectOffsets_.end()) return nullptr;
  const int64_t begin = pair->Offset;
  if (begin < 0 || begin >= int64_t(data.size())) return nullptr;
  auto parse = [&](int64_t end) -> std::unique_ptr<TPdfBaseObject> {
    TMemoryStream slice(std::vector<uint8_t>(data.begin() + ptrdiff_t(begin), data.begin() + ptrdiff_t(end)));
    TPdfTokenizer tokenizer(&slice, nullptr, objectManager_, fontManager_);
    return tokenizer.LoadCurrentObject();
  };
  // The object ends where the object at the next higher offset starts, whatever the header's order.
  const auto next = std::upper_bound(sortedOffsets_.begin(), sortedOffsets_.end(), begin);
  const int64_t end = next == sortedOffsets_.end() ? int64_t(data.size()) : *next;
  if (end == int64_t(data.size())) return parse(end);
  // Offsets that are out of order may be wrong as well: an object the slice cannot hold is read up to
  // the end of the data.
  try {
    if (std::unique_ptr<TPdfBaseObject> object = parse(end)) return object;
  } catch (const Exception&) {
  }
  return parse(int64_t(data.size()));
}

void TPdfObjectStream::WriteObject(TXRef& xref, const TPdfSaveContext& context) {
  KV_ASSERT_MSG(xref.RefType() == xtCompressed, "Object stream entry is not compressed");
  if (!writing_) {
    // A new writing pass: the header read from a file no longer describes what will be written.
    objectOffsets_.clear();
    tmpObjectStream_.Clear();
    writing_ = true;
    headerRead_ = true;
  }
  const int32_t index = int32_t(objectOffsets_.size());
  objectOffsets_.push_back({xref.ObjectID(), tmpObjectStream_.Position()});
  xref.SetObjectIndex(index);
  TPdfSaveContext plain;
  plain.Assign(context);
  plain.SecurityHandler = nullptr;
  SaveXRefToStream(xref, tmpObjectStream_, plain);
  // Two objects written one after the other must stay separate tokens.
  tmpObjectStream_.WriteString("\n");
  Dictionary()->AddInteger("N", index + 1);
}

void TPdfObjectStream::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  if (writing_) {
    std::string header;
    for (const auto& pair : objectOffsets_)
      header += IntToStr(pair.ObjectID) + " " + IntToStr(pair.Offset) + " ";
    header += "\r\n";
    TMemoryStream& decoded = DecodedData();
    decoded.Clear();
    decoded.WriteString(header);
    decoded.WriteBuffer(tmpObjectStream_.View());
    tmpObjectStream_.Clear();
    SetDecoded();
    Dictionary()->AddInteger("N", int32_t(objectOffsets_.size()));
    Dictionary()->AddInteger("First", int32_t(header.size()));
    // The data now hold what was written; a later read takes the header from them.
    objectOffsets_.clear();
    writing_ = false;
    headerRead_ = false;
  }
  TPdfStream::DoSaveToStream(stream, context);
}

TPdfObjectStream* TPdfObjectStream::Extends() const {
  auto* target = dynamic_cast<TPdfObjectStream*>(Dictionary()->LookupAndResolve("Extends"));
  return target == this ? nullptr : target;
}

std::vector<TPdfObjectStream*> TPdfObjectStream::ExtendsChain() const {
  std::vector<TPdfObjectStream*> chain;
  const TPdfObjectStream* current = this;
  while (chain.size() < size_t(kMaxObjectStreamNesting)) {
    TPdfObjectStream* next = current->Extends();
    if (!next || next == this || std::find(chain.begin(), chain.end(), next) != chain.end()) break;
    chain.push_back(next);
    current = next;
  }
  return chain;
}

std::unique_ptr<TPdfBaseObject> TPdfObjectStream::DoGetClassInstance() const {
  return std::make_unique<TPdfObjectStream>(objectManager_, fontManager_);
}

void TPdfObjectStream::DoAssign(const TPdfBaseObject& source) {
  TPdfStream::DoAssign(source);
  // A copy reads its own header from the data it got.
  objectOffsets_.clear();
  tmpObjectStream_.Clear();
  writing_ = false;
  headerRead_ = false;
  headerDamaged_ = false;
  sortedOffsets_.clear();
  headerError_.clear();
}

std::unique_ptr<TPdfStream> CreateTypedFileStream(std::string_view type, TPdfObjectManager* objectManager,
                                                  const TFontManagerPtr& fontManager) {
  if (SameTextAscii(type, "ObjStm")) return std::make_unique<TPdfObjectStream>(objectManager, fontManager);
  if (SameTextAscii(type, "XRef")) return std::make_unique<TPdfXRefStream>();
  return nullptr;
}

void RegisterTypedFileStreams() {
  SetTypedStreamFactory(&CreateTypedFileStream);
}
