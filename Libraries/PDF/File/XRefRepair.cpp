#include "Libraries/PDF/File/XRefRepair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "Common/Numbers.h"
#include "Libraries/PDF/File/ObjectStream.h"
#include "Libraries/PDF/File/XRefReadSupport.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"

namespace {

// A valid header is "number generation obj": anything longer before the first " obj" is no header.
constexpr size_t kMaxHeaderLength = 64;
constexpr int64_t kMinRepairableSize = 50;
// Cross-reference stream dictionaries parsed in search of a /Root, newest first; a hostile file with
// countless candidates (each parse may search far for "endstream") does not make the scan quadratic.
constexpr int kMaxXRefStreamCandidates = 64;
// Streams looked at to tell whether a file without an encryption dictionary is encrypted, and the
// most of them parsed for it.
constexpr int kEncryptionSamples = 16;
constexpr int kMaxEncryptionCandidates = 64;
// Strings of at least this many bytes are looked at, as many as kEncryptionSamples of them.
constexpr size_t kMinSampledString = 4;

bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!IsXRefDigit(uint8_t(c))) return false;
  return true;
}

// head ends with " obj"; adds the header when its number and generation are decimal numbers.
void AddHeader(std::string_view head, int64_t offset, std::vector<TObjectPosition>& headers) {
  const std::string_view header = head.substr(0, head.size() - 4);
  // Any white space parts number and generation: "3\0 0 obj" after a bit error is object 3 to other
  // readers too.
  const auto space =
      std::find_if(header.begin(), header.end(), [](char c) { return IsXRefWhiteSpace(uint8_t(c)); });
  if (space == header.end()) return;
  const std::string_view numberText = header.substr(0, size_t(space - header.begin()));
  std::string_view generationText = header.substr(numberText.size() + 1);
  while (!generationText.empty() && IsXRefWhiteSpace(uint8_t(generationText.front())))
    generationText.remove_prefix(1);
  while (!generationText.empty() && IsXRefWhiteSpace(uint8_t(generationText.back())))
    generationText.remove_suffix(1);
  if (!IsDecimal(numberText) || !IsDecimal(generationText)) return;
  const auto number = ParseInt(numberText);
  const auto generation = ParseInt(generationText);
  if (!number || !generation || *number > 2147483647 || *generation > 65535) return;
  headers.push_back({int32_t(*number), int32_t(*generation), offset});
}

// The last bytes read, newest in the low byte; a name the scan looks for is matched at its last byte.
constexpr uint64_t Tail(std::string_view text) {
  uint64_t value = 0;
  for (const char c : text)
    value = value << 8 | uint8_t(c);
  return value;
}
constexpr uint64_t TailMask(size_t length) {
  return length >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * length)) - 1;
}
bool EndsWith(uint64_t last, std::string_view text) {
  return (last & TailMask(text.size())) == Tail(text);
}

uint8_t MarkOf(uint64_t last, int ch) {
  switch (ch) {
    case 'm':
      return EndsWith(last, "/ObjStm") ? kMarkObjectStream : 0;
    case 'd':
      return EndsWith(last, "Standard") ? kMarkEncrypt : 0;
    case 'c':
      return EndsWith(last, "PubSec") ? kMarkEncrypt : 0;
    case 'g':
      return EndsWith(last, "/Catalog") ? kMarkCatalog : 0;
    case 'r':
      return EndsWith(last, "Producer") || EndsWith(last, "/Creator") || EndsWith(last, "/Author") ? kMarkInfo
                                                                                                   : 0;
    case 'e':
      if (EndsWith(last, "teDecode")) return kMarkFlate;
      return EndsWith(last, "/ModDate") || EndsWith(last, "tionDate") ? kMarkInfo : 0;
    case 'f':
      return EndsWith(last, "/XRef") ? kMarkXRefStream : 0;
    case 't':
      return EndsWith(last, "/Encrypt") ? kMarkEncryptKey : 0;
    default:
      return 0;
  }
}

bool IsName(const TPdfDictionary& dictionary, std::string_view key, std::string_view name) {
  std::string value;
  return dictionary.LookupName(key, value) && value == name;
}

// A document information dictionary: no /Type, and one of the keys only such a dictionary has.
bool IsInfoDictionary(const TPdfDictionary& dictionary) {
  if (dictionary.ContainsKey("Type")) return false;
  for (const char* key : {"Producer", "Creator", "Author", "CreationDate", "ModDate"})
    if (dictionary.ContainsKey(key)) return true;
  return false;
}

// An encryption dictionary: a handler named by /Filter, a version, and the entries a handler keeps its
// keys in (the standard handler's /O and /U, a public-key handler's recipients or crypt filters).
bool IsEncryptionDictionary(const TPdfDictionary& dictionary) {
  std::string filter;
  if (!dictionary.LookupName("Filter", filter) || !dictionary.ContainsKey("V")) return false;
  return (dictionary.ContainsKey("O") && dictionary.ContainsKey("U")) ||
         dictionary.ContainsKey("Recipients") || dictionary.ContainsKey("CF");
}

// Whether the stream's data are read by Flate first (and nothing else decides how they are read).
bool IsPlainFlateStream(const TPdfStream& stream) {
  const TPdfDictionary& dictionary = *stream.Dictionary();
  if (IsName(dictionary, "Type", "XRef") || IsName(dictionary, "Type", "Metadata")) return false;
  const TPdfBaseObject* filter = dictionary.Lookup("Filter");
  if (filter && filter->ObjectType() == otArray && static_cast<const TPdfArray*>(filter)->Count() > 0)
    filter = static_cast<const TPdfArray*>(filter)->Items(0);
  return filter && filter->ObjectType() == otName &&
         static_cast<const TPdfName*>(filter)->Name() == "FlateDecode";
}

// The two bytes that begin zlib data: the deflate method with a window of at most 32 KB, and a check
// value that makes both a multiple of 31. Random bytes pass in about one case of a thousand.
bool BeginsAsZlibData(std::span<const uint8_t> data) {
  if (data.size() < 2) return false;
  return (data[0] & 0x0F) == 8 && (data[0] >> 4) <= 7 && ((data[0] << 8) | data[1]) % 31 == 0;
}

// Whether a string reads as text: UTF-16 text with its byte order mark, or nearly all of its bytes
// printable. An encrypted string reads as random bytes.
bool ReadsAsText(const std::string& bytes) {
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) return true;
  const size_t printable = size_t(std::count_if(bytes.begin(), bytes.end(), [](char c) {
    const auto byte = uint8_t(c);
    return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' || byte == '\r';
  }));
  return printable * 10 >= bytes.size() * 9;
}

// Counts the strings of object and of what it holds directly (of kMinSampledString bytes or more), and
// those among them that read as text. The file identifier and an encryption dictionary's keys are never
// encrypted and pass for nothing.
void CountStrings(const TPdfBaseObject& object, int& strings, int& text) {
  std::vector<const TPdfBaseObject*> work{&object};
  while (!work.empty() && strings < kEncryptionSamples) {
    const TPdfBaseObject* item = work.back();
    work.pop_back();
    switch (item->ObjectType()) {
      case otString: {
        const std::string& bytes = static_cast<const TPdfString*>(item)->TextAsByteString();
        if (bytes.size() < kMinSampledString) break;
        ++strings;
        if (ReadsAsText(bytes)) ++text;
        break;
      }
      case otArray:
        for (const auto& element : static_cast<const TPdfArray*>(item)->ItemList())
          work.push_back(element.get());
        break;
      case otStream:
        if (const TPdfDictionary* dictionary = static_cast<const TPdfStream*>(item)->Dictionary())
          work.push_back(dictionary);
        break;
      case otDictionary:
        for (const TPdfDictionary::TEntry& entry : static_cast<const TPdfDictionary*>(item)->Entries())
          if (entry.Key != "ID" && entry.Key != "O" && entry.Key != "U" && entry.Key != "OE" &&
              entry.Key != "UE" && entry.Key != "Perms")
            work.push_back(entry.Value.get());
        break;
      default:
        break;
    }
  }
}

// Half to even, as the progress percentages are rounded.
int32_t RoundPercent(size_t i, size_t n) {
  return int32_t(std::nearbyint(double(i) / double(n) * 100.0));
}

}  // namespace

std::vector<TObjectPosition> ScanObjectHeaders(TStream& stream, int64_t from) {
  std::vector<TObjectPosition> headers;
  stream.SetPosition(from);
  TXRefByteReader reader(stream);
  static constexpr std::string_view kEndObj = "endobj";

  // The scan runs through the bytes once. A "line" starts after a line end, or after "endobj" and one
  // more byte of the same line; only its first bytes can form a header, so no line is ever held whole.
  int64_t lineStart = stream.Position();
  std::string head;
  bool headDone = false;
  size_t endObjMatched = 0;
  bool skipOne = false;
  uint64_t last = 0;
  for (;;) {
    const int ch = reader.ReadByte();
    if (ch < 0) break;
    last = last << 8 | uint8_t(ch);
    if (!headers.empty()) headers.back().Marks |= MarkOf(last, ch);
    if (ch == '\r' || ch == '\n') {
      const int next = reader.PeekByte();
      if ((ch == '\r' && next == '\n') || (ch == '\n' && next == '\r')) reader.ReadByte();
      lineStart = reader.Position();
      head.clear();
      headDone = false;
      endObjMatched = 0;
      skipOne = false;
      continue;
    }
    if (skipOne) {
      skipOne = false;
      lineStart = reader.Position();
      head.clear();
      headDone = false;
      continue;
    }
    if (!headDone) {
      head.push_back(char(ch));
      if (head.size() >= 4 && head.compare(head.size() - 4, 4, " obj") == 0) {
        AddHeader(head, lineStart, headers);
        headDone = true;
      } else if (head.size() > kMaxHeaderLength) {
        headDone = true;
      }
    }
    if (ch == kEndObj[endObjMatched]) {
      if (++endObjMatched == kEndObj.size()) {
        endObjMatched = 0;
        headDone = true;
        skipOne = true;
      }
    } else {
      endObjMatched = ch == kEndObj[0] ? 1 : 0;
    }
  }
  headers.shrink_to_fit();
  return headers;
}

// ---- Referenced numbers ----

void TReferenceNumberScanner::Feed(std::span<const uint8_t> bytes) {
  for (const uint8_t byte : bytes)
    Step(byte);
  // A file that names a few numbers very often keeps the list short.
  if (numbers_.size() > 2 * compactedSize_ + 4096) {
    std::sort(numbers_.begin(), numbers_.end());
    numbers_.erase(std::unique(numbers_.begin(), numbers_.end()), numbers_.end());
    compactedSize_ = numbers_.size();
  }
}

void TReferenceNumberScanner::Step(uint8_t byte) {
  if (IsPdfDelimiter(byte)) {
    EndToken();
    if (byte == '/')
      token_ = TToken::Other;  // a name runs to the next delimiter; digits in it are no number
    else if (!IsXRefWhiteSpace(byte))
      Push(-1);
    return;
  }
  const bool digit = byte >= '0' && byte <= '9';
  switch (token_) {
    case TToken::None:
      token_ = digit ? TToken::Digits : byte == 'R' ? TToken::R : TToken::Other;
      value_ = digit ? byte - '0' : 0;
      return;
    case TToken::Digits:
      if (!digit) {
        token_ = TToken::Other;
        return;
      }
      // Past the largest number the value only has to stay past it.
      value_ = std::min<int64_t>(value_ * 10 + (byte - '0'), int64_t(1) << 40);
      return;
    case TToken::R:
      token_ = TToken::Other;
      return;
    case TToken::Other:
      return;
  }
}

void TReferenceNumberScanner::EndToken() {
  switch (token_) {
    case TToken::None:
      return;
    case TToken::Digits:
      Push(value_);
      break;
    case TToken::R:
      if (previous_ >= 0 && previous_ <= kMaxXRefGeneration && beforePrevious_ >= std::max(from_, 1) &&
          beforePrevious_ <= kMaxXRefObjectNumber)
        numbers_.push_back(int32_t(beforePrevious_));
      Push(-1);
      break;
    case TToken::Other:
      Push(-1);
      break;
  }
  token_ = TToken::None;
}

void TReferenceNumberScanner::Push(int64_t value) {
  beforePrevious_ = previous_;
  previous_ = value;
}

std::vector<int32_t> TReferenceNumberScanner::Finish() {
  EndToken();
  previous_ = beforePrevious_ = -1;
  std::vector<int32_t> numbers = std::move(numbers_);
  numbers_.clear();
  compactedSize_ = 0;
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::vector<int32_t> ScanReferencedNumbers(TStream& stream, int32_t from) {
  const int64_t saved = stream.Position();
  TReferenceNumberScanner scanner(from);
  std::vector<uint8_t> chunk(size_t(1) << 16);
  stream.SetPosition(0);
  for (;;) {
    const int64_t got = stream.Read(chunk.data(), int64_t(chunk.size()));
    if (got <= 0) break;
    scanner.Feed(std::span<const uint8_t>(chunk.data(), size_t(got)));
  }
  stream.SetPosition(saved);
  return scanner.Finish();
}

// ---- TXRefRepairCache ----

const std::vector<TObjectPosition>& TXRefRepairCache::Headers(TStream& stream) {
  if (!headers_) {
    headers_ = ScanObjectHeaders(stream);
    ++scanCount_;
  }
  return *headers_;
}

void TXRefRepairCache::Clear() {
  headers_.reset();
  trailer_.reset();
  trailerMade_ = false;
  scanCount_ = 0;
}

// ---- TPdfXRefTableRepair ----

TPdfXRefTableRepair::TPdfXRefTableRepair() = default;
TPdfXRefTableRepair::~TPdfXRefTableRepair() = default;

std::unique_ptr<TPdfBaseObject> TPdfXRefTableRepair::ParseAtPosition(bool& damaged) {
  if (!tokenizer_) {
    tokenizer_ = std::make_unique<TPdfTokenizer>(stream_, nullptr, objectManager_, nullptr, resolver_);
    tokenizer_->OnObjectDamaged = [this](TObject* sender, bool repaired) {
      tokenizerReportedDamage_ = true;
      if (OnObjectDamaged) OnObjectDamaged(sender, repaired);
    };
  }
  tokenizerReportedDamage_ = false;
  std::unique_ptr<TPdfBaseObject> object = tokenizer_->LoadCurrentObject();
  damaged = tokenizerReportedDamage_;
  return object;
}

std::unique_ptr<TPdfDictionary> TPdfXRefTableRepair::FindTrailer() {
  TStream& stream = *stream_;
  const int64_t size = stream.GetSize();
  int64_t from = 0;
  while (from < size) {
    stream.SetPosition(from);
    const int64_t found = StreamSearch(stream, "trailer");
    if (found <= 0) return nullptr;
    stream.SetPosition(found + 7);
    from = found + 7;
    std::unique_ptr<TPdfBaseObject> object;
    bool damaged = false;
    try {
      object = ParseAtPosition(damaged);
    } catch (const Exception&) {
      // A damaged trailer candidate: a later one may still be whole.
      continue;
    }
    // What a whole dictionary spans holds no trailer; a damaged one may have run over the next.
    if (!damaged) from = std::max(from, stream.Position());
    // A /Root that a bit error made into something else ("1\"0 R" reads as the number 1) names no
    // catalog: the newest catalog of the file stands in for it, as when there is no trailer.
    const TPdfBaseObject* root = object && object->ObjectType() == otDictionary
                                     ? static_cast<TPdfDictionary*>(object.get())->Lookup("Root")
                                     : nullptr;
    if (root && (root->ObjectType() == otReference || root->ObjectType() == otDictionary))
      return std::unique_ptr<TPdfDictionary>(static_cast<TPdfDictionary*>(object.release()));
  }
  return nullptr;
}

std::unique_ptr<TPdfBaseObject> TPdfXRefTableRepair::ParseScannedObject(const TObjectPosition& header) {
  TStream& stream = *stream_;
  stream.SetPosition(header.Offset);
  {
    TXRefByteReader reader(stream);
    if (!ReadObjectHeader(reader)) return nullptr;
  }
  try {
    bool damaged = false;
    return ParseAtPosition(damaged);
  } catch (const Exception&) {
    return nullptr;
  }
}

std::vector<TStreamObjectPosition> TPdfXRefTableRepair::ReadStreamObjects(
    const std::vector<TObjectPosition>& headers,
    std::vector<std::pair<size_t, std::unique_ptr<TPdfBaseObject>>>& streams) {
  std::vector<TStreamObjectPosition> found;
  for (size_t i = 0; i < headers.size(); ++i) {
    const TObjectPosition& header = headers[i];
    if (!(header.Marks & kMarkObjectStream) || header.Offset < startPosition_ || header.GenID != 0) continue;
    std::unique_ptr<TPdfBaseObject> object = ParseScannedObject(header);
    auto* stream = dynamic_cast<TPdfStream*>(object.get());
    if (!stream || !stream->Dictionary() || !IsName(*stream->Dictionary(), "Type", "ObjStm")) continue;
    auto objectStream = std::make_unique<TPdfObjectStream>(objectManager_);
    objectStream->Assign(*stream, false);
    objectStream->SetID(header.ObjID, 0);
    try {
      objectStream->InitObjects();
    } catch (const Exception&) {
      continue;
    }
    if (!objectStream->LastError().empty()) continue;
    const auto& pairs = objectStream->ObjectOffsets();
    for (size_t k = 0; k < pairs.size(); ++k)
      found.push_back({pairs[k].ObjectID, header.ObjID, int32_t(k), i});
    if (!pairs.empty()) streams.emplace_back(i, std::move(objectStream));
  }
  return found;
}

std::unique_ptr<TPdfDictionary> TPdfXRefTableRepair::TrailerFromXRefStreams(
    const std::vector<TObjectPosition>& headers, const std::vector<TStreamObjectPosition>& packed) {
  int candidates = 0;
  for (size_t i = headers.size(); i-- > 0;) {
    const TObjectPosition& header = headers[i];
    if (header.Offset < startPosition_) break;
    if (!(header.Marks & kMarkXRefStream)) continue;
    if (++candidates > kMaxXRefStreamCandidates) break;
    // The dictionary is all that is needed: rows that cannot be decoded do not matter here.
    const std::unique_ptr<TPdfBaseObject> object = ParseScannedObject(header);
    const auto* stream = dynamic_cast<const TPdfStream*>(object.get());
    const TPdfDictionary* dictionary = stream ? stream->Dictionary() : nullptr;
    if (!dictionary || !IsName(*dictionary, "Type", "XRef")) continue;
    const TPdfBaseObject* root = dictionary->Lookup("Root");
    if (!root || root->ObjectType() != otReference) continue;
    auto trailer = std::make_unique<TPdfDictionary>();
    int32_t highest = 0;
    for (const TObjectPosition& item : headers)
      highest = std::max(highest, item.ObjID);
    for (const TStreamObjectPosition& item : packed)
      highest = std::max(highest, item.ObjID);
    trailer->AddInteger("Size", highest < INT32_MAX ? highest + 1 : highest);
    for (const char* key : {"Root", "Info", "ID", "Encrypt"})
      if (const TPdfBaseObject* value = dictionary->Lookup(key)) trailer->Add(key, value->Clone());
    return trailer;
  }
  return nullptr;
}

std::unique_ptr<TPdfDictionary> TPdfXRefTableRepair::TrailerFromObjects(
    const std::vector<TObjectPosition>& headers,
    std::vector<std::pair<size_t, std::unique_ptr<TPdfBaseObject>>>& streams) {
  int32_t rootId = -1, rootGen = 0, infoId = -1, infoGen = 0, encryptId = -1, encryptGen = 0, highest = 0;
  for (const TObjectPosition& header : headers)
    highest = std::max(highest, header.ObjID);
  // Newest first: a later object in the file is a later revision. The objects of an object stream
  // count as lying where the stream lies.
  auto take = [&](const TPdfBaseObject* object, int32_t objectId, int32_t generationId) {
    if (!object || object->ObjectType() != otDictionary) return;
    const auto& dictionary = static_cast<const TPdfDictionary&>(*object);
    if (rootId < 0 && IsName(dictionary, "Type", "Catalog")) {
      rootId = objectId;
      rootGen = generationId;
    } else if (infoId < 0 && IsInfoDictionary(dictionary)) {
      infoId = objectId;
      infoGen = generationId;
    }
  };
  auto stream = streams.rbegin();
  for (size_t i = headers.size(); i-- > 0 && (rootId < 0 || infoId < 0);) {
    const TObjectPosition& header = headers[i];
    if (header.Offset < startPosition_) break;
    if (header.Marks & (kMarkCatalog | kMarkInfo)) {
      const std::unique_ptr<TPdfBaseObject> object = ParseScannedObject(header);
      take(object.get(), header.ObjID, header.GenID);
    }
    for (; stream != streams.rend() && stream->first >= i; ++stream) {
      auto& objectStream = static_cast<TPdfObjectStream&>(*stream->second);
      const auto& pairs = objectStream.ObjectOffsets();
      for (size_t k = pairs.size(); k-- > 0;) {
        highest = std::max(highest, pairs[k].ObjectID);
        std::unique_ptr<TPdfBaseObject> object;
        try {
          object = objectStream.ReadObject(pairs[k].ObjectID, 0);
        } catch (const Exception&) {
          continue;
        }
        take(object.get(), pairs[k].ObjectID, 0);
      }
    }
  }
  if (rootId < 0) return nullptr;
  // The encryption dictionary is referred to by the trailer alone: without it every string and stream
  // would be read as it stands in the file, encrypted.
  for (size_t i = headers.size(); i-- > 0 && encryptId < 0;) {
    const TObjectPosition& header = headers[i];
    if (header.Offset < startPosition_) break;
    if (!(header.Marks & kMarkEncrypt)) continue;
    const std::unique_ptr<TPdfBaseObject> object = ParseScannedObject(header);
    if (object && object->ObjectType() == otDictionary &&
        IsEncryptionDictionary(static_cast<const TPdfDictionary&>(*object))) {
      encryptId = header.ObjID;
      encryptGen = header.GenID;
    }
  }
  // Written out and parsed, so that its references are bound like those of a trailer read from the file.
  std::string text = "<< /Size " + IntToStr(highest < INT32_MAX ? highest + 1 : highest) + " /Root " +
                     IntToStr(rootId) + " " + IntToStr(rootGen) + " R";
  if (infoId >= 0) text += " /Info " + IntToStr(infoId) + " " + IntToStr(infoGen) + " R";
  if (encryptId >= 0) text += " /Encrypt " + IntToStr(encryptId) + " " + IntToStr(encryptGen) + " R";
  text += " >>";
  TMemoryStream source(text);
  std::unique_ptr<TPdfBaseObject> trailer = ParseXRefObject(source, objectManager_, nullptr, resolver_);
  if (!trailer || trailer->ObjectType() != otDictionary) return nullptr;
  return std::unique_ptr<TPdfDictionary>(static_cast<TPdfDictionary*>(trailer.release()));
}

bool TPdfXRefTableRepair::LooksEncrypted() {
  if (!stream_) return false;
  TXRefRepairCache& cache = cache_ ? *cache_ : ownCache_;
  const int64_t restore = stream_->Position();
  const std::vector<TObjectPosition>& headers = cache.Headers(*stream_);
  struct TRestore {
    TStream& stream;
    int64_t position;
    ~TRestore() { stream.SetPosition(position); }
  } restorer{*stream_, restore};
  // An /Encrypt in a trailer or a cross-reference stream (a name only they hold, and only encryption
  // dictionaries hold names that begin so), or an encryption dictionary among the objects.
  int parsed = 0;
  for (const TObjectPosition& header : headers) {
    if (header.Offset < startPosition_) continue;
    if (header.Marks & kMarkEncryptKey) return true;
    if (!(header.Marks & kMarkEncrypt) || parsed >= kMaxEncryptionCandidates) continue;
    ++parsed;
    const std::unique_ptr<TPdfBaseObject> object = ParseScannedObject(header);
    if (object && object->ObjectType() == otDictionary &&
        IsEncryptionDictionary(static_cast<const TPdfDictionary&>(*object)))
      return true;
  }
  // Strings and streams that read as random throughout: Flate streams that do not begin as zlib data
  // (encrypted data do so about once in a thousand streams; damaged ones of a plain file keep their
  // first bytes as a rule), and strings that are no text.
  int sampled = 0, zlibData = 0, strings = 0, text = 0;
  parsed = 0;
  for (const TObjectPosition& header : headers) {
    if ((sampled >= kEncryptionSamples && strings >= kEncryptionSamples) ||
        parsed >= kMaxEncryptionCandidates)
      break;
    if (header.Offset < startPosition_ || (header.Marks & (kMarkObjectStream | kMarkXRefStream))) continue;
    const bool flate = (header.Marks & kMarkFlate) && sampled < kEncryptionSamples;
    if (!flate && strings >= kEncryptionSamples) continue;
    ++parsed;
    const std::unique_ptr<TPdfBaseObject> object = ParseScannedObject(header);
    if (!object) continue;
    CountStrings(*object, strings, text);
    auto* stream = dynamic_cast<TPdfStream*>(object.get());
    if (!flate || !stream || !stream->Dictionary() || !IsPlainFlateStream(*stream)) continue;
    const std::span<const uint8_t> raw = stream->PdfStream().View();
    if (raw.size() < 2) continue;
    ++sampled;
    if (BeginsAsZlibData(raw)) ++zlibData;
  }
  // Encrypted data may pass for zlib data, and a string for text, by chance.
  return sampled > 0 && zlibData * 4 < sampled && text * 4 <= strings;
}

bool TPdfXRefTableRepair::Repair() {
  Clear();
  trailer_.reset();
  tokenizer_.reset();  // the data may have grown since an earlier run
  if (!stream_ || stream_->GetSize() < kMinRepairableSize) return false;
  bool cancel = false;
  if (OnRepairProgress) OnRepairProgress(this, 10, cancel);

  TXRefRepairCache& cache = cache_ ? *cache_ : ownCache_;
  const int64_t restore = stream_->Position();
  const std::vector<TObjectPosition>& headers = cache.Headers(*stream_);
  // The object streams stay at hand until the trailer is known: the catalog may lie in one.
  std::vector<std::pair<size_t, std::unique_ptr<TPdfBaseObject>>> streams;
  if (!cache.StreamObjects()) cache.StreamObjects() = ReadStreamObjects(headers, streams);
  const std::vector<TStreamObjectPosition>& streamObjects = *cache.StreamObjects();

  const size_t n = headers.size();
  int32_t lastPercent = -1;
  objectList_.reserve(n + streamObjects.size());
  size_t nextStreamObject = 0;
  for (size_t i = 0; i < n; ++i) {
    // The handler runs when the percentage changes, not for each of possibly millions of objects.
    const int32_t percent = RoundPercent(i, n);
    if (OnRepairProgress && percent != lastPercent) {
      lastPercent = percent;
      cancel = false;
      OnRepairProgress(this, percent, cancel);
      if (cancel) {
        Clear();
        stream_->SetPosition(restore);
        return false;
      }
    }
    const TObjectPosition& header = headers[i];
    // Offsets count from the header signature; a header inside leading junk is no object of the file.
    if (header.Offset < startPosition_) continue;
    objectList_.push_back(
        std::make_unique<TXRef>(header.ObjID, header.GenID, header.Offset - startPosition_, xtUncompressed));
    // The objects of an object stream follow it in file order.
    for (; nextStreamObject < streamObjects.size() && streamObjects[nextStreamObject].HeaderIndex == i;
         ++nextStreamObject) {
      const TStreamObjectPosition& object = streamObjects[nextStreamObject];
      objectList_.push_back(
          std::make_unique<TXRef>(object.ObjID, 0, object.StreamID, xtCompressed, object.Index));
    }
  }
  if (objectList_.empty()) {
    stream_->SetPosition(restore);
    return false;
  }

  if (!cache.Trailer()) {
    std::unique_ptr<TPdfDictionary> found = FindTrailer();
    // No trailer keyword: the newest cross-reference stream names the document's objects, and without
    // one the newest catalog stands for a trailer, as other readers take it.
    if (!found) found = TrailerFromXRefStreams(headers, streamObjects);
    if (!found) {
      found = TrailerFromObjects(headers, streams);
      if (found) cache.SetTrailerMade();
    }
    cache.Trailer() = std::move(found);
  }
  const std::unique_ptr<TPdfDictionary>& trailer = *cache.Trailer();
  stream_->SetPosition(restore);
  if (!trailer) {
    Clear();
    return false;
  }
  trailer_ = trailer->Clone();
  return true;
}
