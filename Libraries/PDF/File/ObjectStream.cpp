#include "Libraries/PDF/File/ObjectStream.h"

#include <algorithm>
#include <limits>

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

bool IsDigit(uint8_t ch) {
  return ch >= '0' && ch <= '9';
}

bool IsDelimiter(uint8_t ch) {
  return ch == '(' || ch == ')' || ch == '<' || ch == '>' || ch == '[' || ch == ']' || ch == '{' ||
         ch == '}' || ch == '/' || ch == '%';
}

// One header pair as written: the object number and the offset counted from /First.
struct THeaderPair {
  int64_t Number;
  int64_t Relative;
};

// Reads the header of decoded object stream data as the bytes come: up to count pairs of unsigned
// integers (at most 18 digits, each followed by white space, a delimiter or the end of the data), with
// white space and comments between them. A pair must start before /First; a token that starts there is
// read whole. The first token that is not such an integer ends the header.
class TObjectStreamHeaderReader {
 public:
  TObjectStreamHeaderReader(int64_t count, int64_t first) : count_(count), first_(first) {
    done_ = count <= 0 || first <= 0;
    // A pair takes at least four bytes of the header ("1 0 "), so /First bounds what can be there,
    // whatever /N claims.
    if (!done_) pairs_.reserve(size_t(std::min(count, first / 4 + 1)));
  }

  bool Done() const { return done_; }
  const std::vector<THeaderPair>& Pairs() const { return pairs_; }

  // The bytes at position (the bytes before it were fed already).
  void Feed(std::span<const uint8_t> bytes, int64_t position) {
    for (size_t i = 0; i < bytes.size() && !done_; ++i)
      Take(bytes[i], position + int64_t(i));
  }
  // The data ended.
  void Finish() {
    if (!done_ && state_ == kInNumber) EndNumber();
    done_ = true;
  }

 private:
  enum TState { kBetween, kInComment, kInNumber };

  void Take(uint8_t ch, int64_t position) {
    if (state_ == kInComment) {
      if (ch == 10 || ch == 13) state_ = kBetween;
      return;
    }
    if (state_ == kInNumber) {
      if (IsDigit(ch)) {
        if (++digits_ > 18)
          done_ = true;
        else
          value_ = value_ * 10 + (ch - '0');
        return;
      }
      if (!IsWhiteSpace(ch) && !IsDelimiter(ch)) {
        done_ = true;
        return;
      }
      EndNumber();
      if (done_) return;
    }
    if (IsWhiteSpace(ch)) return;
    if (ch == '%') {
      state_ = kInComment;
      return;
    }
    // A pair starts before /First; anything but a digit ends the header.
    if ((!haveNumber_ && position >= first_) || !IsDigit(ch)) {
      done_ = true;
      return;
    }
    state_ = kInNumber;
    value_ = ch - '0';
    digits_ = 1;
  }

  void EndNumber() {
    state_ = kBetween;
    if (!haveNumber_) {
      number_ = value_;
      haveNumber_ = true;
      return;
    }
    pairs_.push_back({number_, value_});
    haveNumber_ = false;
    if (int64_t(pairs_.size()) >= count_) done_ = true;
  }

  int64_t count_;
  int64_t first_;
  bool done_ = false;
  TState state_ = kBetween;
  int64_t value_ = 0;
  int digits_ = 0;
  bool haveNumber_ = false;
  int64_t number_ = 0;
  std::vector<THeaderPair> pairs_;
};

// A pair that can be right apart from where its offset lies: a number above 0 that is not the stream's
// own (a stream cannot hold itself).
bool PlausiblePair(const THeaderPair& pair, int32_t ownObjectID) {
  return pair.Number > 0 && pair.Number <= INT32_MAX && pair.Number != ownObjectID;
}

// The pairs that can be right, for data of size bytes (offsets inside the data), in header order.
// damaged tells whether a pair was dropped or the offsets do not ascend.
std::vector<TObjectIDOffsetPair> SoundPairs(const std::vector<THeaderPair>& raw, int64_t first, int64_t size,
                                            int32_t ownObjectID, bool* damaged) {
  bool unsound = false;
  std::vector<TObjectIDOffsetPair> pairs;
  if (first < size) {
    pairs.reserve(raw.size());
    int64_t previousOffset = -1;
    for (const THeaderPair& pair : raw) {
      const int64_t offset = first + pair.Relative;
      if (!PlausiblePair(pair, ownObjectID) || offset >= size) {
        unsound = true;
        continue;
      }
      // Some writers list the objects out of order; each is still read at its own offset.
      if (offset <= previousOffset) unsound = true;
      pairs.push_back({int32_t(pair.Number), offset});
      previousOffset = offset;
    }
  }
  if (damaged) *damaged = unsound;
  return pairs;
}

// Keeps of decoded object stream data only what its objects need, as the bytes come: from the offset of
// each object to its end (its brackets closed, its string or token ended; an integer keeps the two
// tokens after it, which may make it a reference), with every run of white space outside strings
// shortened to one byte and comments dropped. Bytes where no object lies (runs of blanks or garbage
// between and after the objects) are not kept at all; one space stands for them. What the tokenizer
// reads from the kept bytes is what it reads from the whole data.
class TObjectTextCollector {
 public:
  // offsets: where objects start, ascending, each once.
  explicit TObjectTextCollector(std::vector<int64_t> offsets)
      : offsets_(std::move(offsets)), keptAt_(offsets_.size(), -1) {}

  // The bytes at position (the bytes before it were fed already); false once no object lies ahead.
  bool Feed(std::span<const uint8_t> bytes, int64_t position) {
    size_t i = 0;
    while (i < bytes.size()) {
      const int64_t at = position + int64_t(i);
      if (open_.empty() && tailTokens_ == 0) {
        // Between objects: straight to the next one.
        if (next_ >= offsets_.size()) return false;
        if (offsets_[next_] >= position + int64_t(bytes.size())) {
          gap_ = true;
          return true;
        }
        if (offsets_[next_] > at) gap_ = true;
        i = size_t(offsets_[next_] - position);
        state_ = kNormal;
        depth_ = 0;
        Open();
        continue;
      }
      if (next_ < offsets_.size() && offsets_[next_] == at) {
        Open();
        continue;
      }
      Take(bytes[i]);
      ++i;
    }
    return next_ < offsets_.size() || !open_.empty() || tailTokens_ > 0;
  }
  // The data ended.
  void Finish() {
    if (state_ == kInToken) EndToken(digitsOnly_);
  }

  std::vector<uint8_t>& Kept() { return kept_; }
  // Where the object at offsets[index] starts among the kept bytes; -1 for an offset the data never
  // reached.
  int64_t KeptAt(size_t index) const { return keptAt_[index]; }

 private:
  enum TState { kNormal, kInComment, kInString, kInHexString, kInToken, kAfterLess, kAfterGreater };

  void Open() {
    // A token that runs into the next object's offset ends there: the object starts afresh.
    if (state_ == kInToken) EndToken(digitsOnly_);
    if (state_ == kAfterLess || state_ == kAfterGreater) state_ = kNormal;
    if (gap_ && !kept_.empty() && !IsWhiteSpace(kept_.back())) kept_.push_back(' ');
    gap_ = false;
    keptAt_[next_++] = int64_t(kept_.size());
    open_.push_back(depth_);
  }

  void Keep(uint8_t ch) {
    kept_.push_back(ch);
    if (open_.empty() && tailTokens_ > 0 && --tailBytes_ <= 0) tailTokens_ = 0;
  }
  void KeepSpace() {
    if (!kept_.empty() && !IsWhiteSpace(kept_.back())) Keep(' ');
  }

  // A token, string or bracket ended at the current depth: every object open at or above it is
  // complete. An object that was one unsigned integer keeps the next two tokens ("0 R").
  void EndToken(bool integer) {
    state_ = kNormal;
    if (tailTokens_ > 0) --tailTokens_;
    bool completed = false;
    bool sameDepth = false;
    while (!open_.empty() && open_.back() >= depth_) {
      sameDepth = open_.back() == depth_;
      open_.pop_back();
      completed = true;
    }
    if (completed && integer && sameDepth) {
      tailTokens_ = 2;
      tailBytes_ = kTailBytes;
    }
  }

  void Take(uint8_t ch) {
    switch (state_) {
      case kInComment:
        if (ch == 10 || ch == 13) {
          state_ = kNormal;
          KeepSpace();
        }
        return;
      case kInString:
        Keep(ch);
        if (escaped_) {
          escaped_ = false;
        } else if (ch == '\\') {
          escaped_ = true;
        } else if (ch == '(') {
          ++parentheses_;
        } else if (ch == ')' && --parentheses_ == 0) {
          EndToken(false);
        }
        return;
      case kInHexString:
        if (IsWhiteSpace(ch)) {
          KeepSpace();
          return;
        }
        Keep(ch);
        if (ch == '>') EndToken(false);
        return;
      case kInToken:
        if (!IsWhiteSpace(ch) && !IsDelimiter(ch)) {
          Keep(ch);
          digitsOnly_ = digitsOnly_ && IsDigit(ch);
          return;
        }
        EndToken(digitsOnly_);
        break;  // the byte that ended the token is read as a byte of its own
      case kAfterLess:
        if (ch == '<') {
          Keep(ch);
          ++depth_;
          state_ = kNormal;
          return;
        }
        state_ = kInHexString;
        Take(ch);
        return;
      case kAfterGreater:
        state_ = kNormal;
        if (ch == '>') {
          Keep(ch);
          --depth_;
          EndToken(false);
          return;
        }
        break;
      case kNormal:
        break;
    }
    if (IsWhiteSpace(ch)) {
      KeepSpace();
      return;
    }
    switch (ch) {
      case '%':
        state_ = kInComment;
        return;
      case '(':
        Keep(ch);
        state_ = kInString;
        parentheses_ = 1;
        escaped_ = false;
        return;
      case '<':
        Keep(ch);
        state_ = kAfterLess;
        return;
      case '>':
        Keep(ch);
        state_ = kAfterGreater;
        return;
      case '[':
        Keep(ch);
        ++depth_;
        return;
      case ']':
        Keep(ch);
        --depth_;
        EndToken(false);
        return;
      default:
        // A name, a number, a keyword, or a stray delimiter that starts a token of its own.
        Keep(ch);
        state_ = kInToken;
        digitsOnly_ = IsDigit(ch);
        return;
    }
  }

  // What an integer keeps after it at most: "65535 R" and the white space around it.
  static constexpr int32_t kTailBytes = 32;

  std::vector<int64_t> offsets_;
  std::vector<int64_t> keptAt_;
  size_t next_ = 0;
  std::vector<uint8_t> kept_;
  std::vector<int64_t> open_;  // the depth each open object started at, innermost last
  bool gap_ = false;           // bytes were left out since the last one kept
  TState state_ = kNormal;
  int64_t depth_ = 0;
  int64_t parentheses_ = 0;
  bool escaped_ = false;
  bool digitsOnly_ = false;
  int32_t tailTokens_ = 0;
  int32_t tailBytes_ = 0;
};

// Numbers of the object streams being loaded on this thread, innermost last.
thread_local std::vector<int32_t> loadingObjectStreams;

}  // namespace

std::vector<TObjectIDOffsetPair> ReadObjectStreamHeader(std::span<const uint8_t> data, int64_t count,
                                                        int64_t first, int32_t ownObjectID, bool* damaged) {
  if (count > kMaxObjectStreamObjects) throw EPdfObjectStreamError("Too many objects in an object stream");
  const int64_t size = int64_t(data.size());
  if (count <= 0 || first <= 0 || first >= size) {
    if (damaged) *damaged = false;
    return {};
  }
  TObjectStreamHeaderReader reader(count, first);
  reader.Feed(data, 0);
  reader.Finish();
  return SoundPairs(reader.Pairs(), first, size, ownObjectID, damaged);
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
  kept_.clear();
  keptStarts_.clear();
  sortedKeptStarts_.clear();
  pairsById_.clear();
  writing_ = false;
  const int64_t count = WholeNumberOr(*Dictionary(), "N", 0);
  if (count <= 0) return;
  if (count > kMaxObjectStreamObjects) throw EPdfObjectStreamError("Too many objects in an object stream");
  const int64_t first = WholeNumberOr(*Dictionary(), "First", 0);
  // The data are read as they are decoded. Data of the size their compression makes likely are kept as
  // they are; beyond that only what the objects need is kept, from a second pass, so that a few
  // kilobytes that expand to hundreds of megabytes (of blanks, of garbage between the objects) cost
  // what the objects hold.
  const size_t keepWhole = std::max<size_t>(kKeepWholeMinimum, size_t(std::max<int64_t>(Length(), 0)) * 16);
  TObjectStreamHeaderReader header(count, first);
  std::vector<uint8_t> whole;
  bool wholeKept = true;
  int64_t size = 0;
  const bool decoded = Decode([&](std::span<const uint8_t> piece) {
    header.Feed(piece, size);
    size += int64_t(piece.size());
    if (wholeKept && whole.size() + piece.size() <= keepWhole) {
      whole.insert(whole.end(), piece.begin(), piece.end());
    } else if (wholeKept) {
      wholeKept = false;
      std::vector<uint8_t>().swap(whole);
    }
    return wholeKept || !header.Done();
  });
  if (!decoded) return;
  header.Finish();
  std::vector<int64_t> starts;
  if (wholeKept) {
    objectOffsets_ = SoundPairs(header.Pairs(), first, size, ObjectID(), &headerDamaged_);
    for (const TObjectIDOffsetPair& pair : objectOffsets_)
      starts.push_back(pair.Offset);
    kept_ = std::move(whole);
  } else {
    std::vector<int64_t> offsets;
    for (const THeaderPair& pair : header.Pairs())
      if (PlausiblePair(pair, ObjectID())) offsets.push_back(first + pair.Relative);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    TObjectTextCollector collector(offsets);
    int64_t position = 0;
    bool stopped = false;
    if (!Decode([&](std::span<const uint8_t> piece) {
          const bool more = collector.Feed(piece, position);
          position += int64_t(piece.size());
          stopped = !more;
          return more;
        }))
      return;
    collector.Finish();
    // Decoding stops once no object lies ahead, so every offset it did not reach lies past the end.
    objectOffsets_ =
        SoundPairs(header.Pairs(), first, stopped ? std::numeric_limits<int64_t>::max() : position,
                   ObjectID(), &headerDamaged_);
    for (const TObjectIDOffsetPair& pair : objectOffsets_)
      starts.push_back(collector.KeptAt(
          size_t(std::lower_bound(offsets.begin(), offsets.end(), pair.Offset) - offsets.begin())));
    kept_ = std::move(collector.Kept());
    kept_.shrink_to_fit();
  }
  keptStarts_ = starts;
  sortedKeptStarts_ = std::move(starts);
  std::sort(sortedKeptStarts_.begin(), sortedKeptStarts_.end());
  pairsById_.reserve(objectOffsets_.size());
  for (size_t i = 0; i < objectOffsets_.size(); ++i)
    pairsById_.emplace_back(objectOffsets_[i].ObjectID, i);
  // The first pair of a number is the one read.
  std::stable_sort(pairsById_.begin(), pairsById_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool TPdfObjectStream::Decode(const TPieceSink& sink) {
  try {
    DecodeInPieces(sink);
  } catch (const Exception& e) {
    headerError_ = "error decompressing object stream: " + e.Message();
  }
  // A chain of filters keeps its failure in the stream instead of raising; its partial output is no
  // header to trust either.
  if (headerError_.empty() && !TPdfStream::LastError().empty())
    headerError_ = "error decompressing object stream: " + TPdfStream::LastError();
  if (headerError_.empty()) return true;
  GetPdfPlatform().DebugPrint(headerError_);
  objectOffsets_.clear();
  return false;
}

std::unique_ptr<TPdfBaseObject> TPdfObjectStream::ReadObject(int32_t objectId, int32_t generationId) {
  KV_ASSERT(generationId == 0);
  // Objects gathered for writing are not readable until the stream has been written.
  if (writing_) return nullptr;
  InitObjects();
  const auto found = std::lower_bound(pairsById_.begin(), pairsById_.end(), objectId,
                                      [](const auto& entry, int32_t id) { return entry.first < id; });
  if (found == pairsById_.end() || found->first != objectId) return nullptr;
  return ReadObjectAt(found->second);
}

std::unique_ptr<TPdfBaseObject> TPdfObjectStream::ReadObjectAt(size_t index) {
  if (writing_) return nullptr;
  InitObjects();
  if (index >= keptStarts_.size()) return nullptr;
  const int64_t begin = keptStarts_[index];
  const int64_t size = int64_t(kept_.size());
  if (begin < 0 || begin >= size) return nullptr;
  auto parse = [&](int64_t end) -> std::unique_ptr<TPdfBaseObject> {
    TMemoryStream slice(
        std::vector<uint8_t>(kept_.begin() + ptrdiff_t(begin), kept_.begin() + ptrdiff_t(end)));
    TPdfTokenizer tokenizer(&slice, nullptr, objectManager_, fontManager_);
    tokenizer.SetItemBudget(
        std::max(kObjectStreamMinItems, kObjectStreamItemsPerByte * std::max<int64_t>(Length(), 0)));
    return tokenizer.LoadCurrentObject();
  };
  // The object ends where the object at the next higher offset starts, whatever the header's order.
  const auto next = std::upper_bound(sortedKeptStarts_.begin(), sortedKeptStarts_.end(), begin);
  const int64_t end = next == sortedKeptStarts_.end() ? size : *next;
  if (end == size) return parse(end);
  // Offsets that are out of order may be wrong as well: an object the slice cannot hold is read up to
  // the end of the data.
  try {
    if (std::unique_ptr<TPdfBaseObject> object = parse(end)) return object;
  } catch (const Exception&) {
  }
  return parse(size);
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
  kept_.clear();
  keptStarts_.clear();
  sortedKeptStarts_.clear();
  pairsById_.clear();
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
