#include "Libraries/PDF/Parser/PdfTokenizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <optional>
#include <span>
#include <typeinfo>
#include <vector>

#include "Common/BufferedStream.h"
#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/KV_Utils.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

std::atomic<TObjectManagerResolver> objectManagerResolver{nullptr};
std::atomic<TTypedStreamFactory> typedStreamFactory{nullptr};

// Block size of the window over streams that are not in memory: a few objects' worth, so that loading
// one object at a random offset reads little more than the object.
constexpr size_t kBlockSize = 8192;

// Byte classes.
enum : uint8_t {
  kWhite = 1,      // NUL TAB LF FF CR space
  kNameEnd = 2,    // what ends a name: white space except FF, and % ( ) / < > [ ] { }
  kNumberChar = 4  // - . + and the digits
};

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (int ch : {0, 9, 10, 12, 13, 32})
    classes[size_t(ch)] |= kWhite;
  for (int ch : {0, 9, 10, 13, 32, int('%'), int('('), int(')'), int('/'), int('<'), int('>'), int('['),
                 int(']'), int('{'), int('}')})
    classes[size_t(ch)] |= kNameEnd;
  for (int ch = '0'; ch <= '9'; ++ch)
    classes[size_t(ch)] |= kNumberChar;
  for (int ch : {int('-'), int('.'), int('+')})
    classes[size_t(ch)] |= kNumberChar;
  return classes;
}
constexpr std::array<uint8_t, 256> kByteClasses = MakeByteClasses();

inline bool IsWhite(int ch) {
  return ch >= 0 && (kByteClasses[size_t(ch)] & kWhite) != 0;
}
inline bool IsNameEnd(int ch) {
  return (kByteClasses[size_t(ch)] & kNameEnd) != 0;
}
inline bool IsNumberChar(int ch) {
  return ch >= 0 && (kByteClasses[size_t(ch)] & kNumberChar) != 0;
}
inline bool IsDigit(int ch) {
  return ch >= '0' && ch <= '9';
}
// Any white space stands between the parts of a reference "N G R": "12 0\tR" and a NUL that a bit error
// left there are references to every other reader too.
inline bool IsReferenceGap(int ch) {
  return IsWhite(ch);
}
inline int LowerAscii(int ch) {
  return (ch >= 'A' && ch <= 'Z') ? ch + ('a' - 'A') : ch;
}

// An optional "-" or "+" and at least one digit, nothing else.
bool IsIntegerText(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) { return IsDigit(ch); });
}

bool IsInfoTextKey(std::string_view key) {
  for (std::string_view name : {"Creator", "Title", "Author", "Producer", "Keywords", "Subject"})
    if (SameTextAscii(key, name)) return true;
  return false;
}

std::string_view TrimWhite(std::string_view text) {
  while (!text.empty() && uint8_t(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && uint8_t(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

// Objects whose stream /Length is being resolved on this thread, innermost last. A /Length that leads
// back to one of them, directly or through other streams, is damage and is never resolved, so a loop
// of streams in a file cannot recurse without end; the chain is also bounded in length.
constexpr size_t kMaxLengthResolutionDepth = 32;
thread_local std::vector<int32_t> objectsResolvingLength;

class TLengthResolutionGuard {
 public:
  explicit TLengthResolutionGuard(int32_t objectId) { objectsResolvingLength.push_back(objectId); }
  ~TLengthResolutionGuard() { objectsResolvingLength.pop_back(); }
  TLengthResolutionGuard(const TLengthResolutionGuard&) = delete;
  TLengthResolutionGuard& operator=(const TLengthResolutionGuard&) = delete;

  static bool MayResolve(int32_t target) {
    return objectsResolvingLength.size() < kMaxLengthResolutionDepth &&
           std::find(objectsResolvingLength.begin(), objectsResolvingLength.end(), target) ==
               objectsResolvingLength.end();
  }
};

// Characters that are no hexadecimal digits passed over in one string before it counts as no string.
constexpr int kMaxStrayHexCharacters = 256;

// The parse error of a hexadecimal string holding a character that is no digit: the one error an object
// is read again for.
class EStrayHexCharacter : public EPdfParserError {
 public:
  using EPdfParserError::EPdfParserError;
};

std::string InvalidHexMessage(int ch, std::string_view digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string stack = "<";
  stack.append(digits.substr(0, 29));
  std::string message = kErrInvalidHexCharacter;
  message += ": \"";
  message += CodePageToUtf8(std::string(1, char(ch)));
  message += "\" (x";
  message += kHex[(ch >> 4) & 0xF];
  message += kHex[ch & 0xF];
  message += "h)\r\nStackwerte: ";
  message += CodePageToUtf8(stack);
  return message;
}

[[noreturn]] void RaiseUnexpectedEnd() {
  throw EPdfParserError(kErrUnexpectedEndOfFile);
}

// How far after a stream's data an "endobj" is looked for when "endstream" is not there: a damaged
// keyword and the line ends around it.
constexpr int64_t kDamagedEndStreamWindow = 24;

}  // namespace

void SetObjectManagerResolver(TObjectManagerResolver hook) {
  objectManagerResolver.store(hook);
}
void SetTypedStreamFactory(TTypedStreamFactory factory) {
  typedStreamFactory.store(factory);
}

// Brackets one public operation: the outermost scope takes the stream's position (and, for an in-memory
// stream, its current bytes) and puts the stream back where the reading stopped, also on an error.
class TPdfTokenizer::TReadScope {
 public:
  explicit TReadScope(TPdfTokenizer& tokenizer) : tokenizer_(tokenizer) {
    KV_ASSERT_MSG(tokenizer_.stream_ != nullptr, "PdfTokenizer: Stream not assigned");
    if (tokenizer_.readDepth_++ == 0) tokenizer_.BeginRead();
  }
  ~TReadScope() {
    if (--tokenizer_.readDepth_ == 0) tokenizer_.EndRead();
  }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

 private:
  TPdfTokenizer& tokenizer_;
};

TPdfTokenizer::TPdfTokenizer(TStream* stream, IPdfSecurityHandler* securityHandler,
                             TPdfObjectManager* objectManager, TFontManagerPtr fontManager,
                             IPdfObjectResolver* resolver)
    : stream_(stream),
      size_(stream ? stream->GetSize() : 0),
      securityHandler_(securityHandler),
      objectManager_(objectManager),
      fontManager_(std::move(fontManager)),
      resolver_(resolver),
      progress_(std::make_shared<TPdfProgressObject>()) {
  if (!resolver_ && objectManager_) {
    if (const TObjectManagerResolver hook = objectManagerResolver.load()) resolver_ = hook(objectManager_);
  }
  memoryStream_ = dynamic_cast<TMemoryStream*>(stream);
  if (stream && !memoryStream_) block_.resize(kBlockSize);
}

TPdfTokenizer::~TPdfTokenizer() = default;

// --- Window --------------------------------------------------------------------------------------

void TPdfTokenizer::BeginRead() {
  pos_ = std::max<int64_t>(0, stream_->Position());
  RefreshMemoryView();
}

void TPdfTokenizer::RefreshMemoryView() {
  if (memoryStream_) {
    // The bytes may have moved since the last call; bytes beyond the size taken at creation stay unseen.
    const std::span<const uint8_t> view = memoryStream_->View();
    size_ = std::min<int64_t>(size_, int64_t(view.size()));
    window_ = view.data();
    windowStart_ = 0;
    windowLength_ = uint64_t(size_);
  }
}

void TPdfTokenizer::EndRead() {
  try {
    stream_->SetPosition(pos_);
  } catch (...) {
    // Positioning a stream does not fail for a position inside its data; nothing to report here.
  }
}

int TPdfTokenizer::NextByteSlow() {
  if (pos_ >= size_ || memoryStream_) return -1;
  stream_->SetPosition(pos_);
  const int64_t want = std::min<int64_t>(int64_t(block_.size()), size_ - pos_);
  const int64_t got = stream_->Read(block_.data(), want);
  if (got <= 0) {
    // The stream holds less than it claimed: the data end here.
    size_ = pos_;
    return -1;
  }
  window_ = block_.data();
  windowStart_ = pos_;
  windowLength_ = uint64_t(got);
  ++pos_;
  return window_[0];
}

int TPdfTokenizer::PeekByte() {
  const int ch = NextByte();
  if (ch >= 0) --pos_;
  return ch;
}

int64_t TPdfTokenizer::CopyBytes(int64_t count, std::vector<uint8_t>& out) {
  count = std::min(count, size_ - pos_);
  int64_t copied = 0;
  while (copied < count) {
    const uint64_t index = uint64_t(pos_ - windowStart_);
    if (index < windowLength_) {
      const int64_t take = std::min<int64_t>(count - copied, int64_t(windowLength_ - index));
      out.insert(out.end(), window_ + index, window_ + index + take);
      pos_ += take;
      copied += take;
      continue;
    }
    if (!memoryStream_ && count - copied >= int64_t(block_.size())) {
      // Large bodies go straight from the stream into the target.
      const size_t old = out.size();
      out.resize(old + size_t(count - copied));
      stream_->SetPosition(pos_);
      const int64_t got = std::max<int64_t>(0, stream_->Read(out.data() + old, count - copied));
      out.resize(old + size_t(got));
      pos_ += got;
      copied += got;
      if (got == 0) {
        size_ = pos_;
        break;
      }
      continue;
    }
    if (NextByteSlow() < 0) break;
    --pos_;
  }
  return copied;
}

int64_t TPdfTokenizer::Search(std::string_view pattern, int64_t from) {
  if (from < 0 || from >= size_ || int64_t(pattern.size()) > size_ - from) return -1;
  if (memoryStream_) {
    const std::string_view data(reinterpret_cast<const char*>(window_), size_t(size_));
    const size_t found = data.find(pattern, size_t(from));
    return found == std::string_view::npos ? -1 : int64_t(found);
  }
  stream_->SetPosition(from);
  const int64_t found = StreamSearch(*stream_, pattern);
  return (found < 0 || found + int64_t(pattern.size()) > size_) ? -1 : found;
}

bool TPdfTokenizer::BytesAt(int64_t position, std::string_view pattern, bool ignoreCase) {
  const int64_t saved = pos_;
  pos_ = position;
  bool same = true;
  for (char expected : pattern) {
    const int ch = NextByte();
    if (ch < 0 || (ignoreCase ? LowerAscii(ch) != LowerAscii(uint8_t(expected)) : char(ch) != expected)) {
      same = false;
      break;
    }
  }
  pos_ = saved;
  return same;
}

// --- Tokens --------------------------------------------------------------------------------------

void TPdfTokenizer::SkipWhiteSpaceAndComments() {
  for (;;) {
    int ch = NextByte();
    if (ch < 0) return;
    if (ch == '%') {
      do
        ch = NextByte();
      while (ch >= 0 && ch != '\n' && ch != '\r');
      continue;
    }
    if (!IsWhite(ch)) {
      --pos_;
      return;
    }
  }
}

std::unique_ptr<TPdfBaseObject> TPdfTokenizer::ReadToken(TPdfObjectType& tokenType, bool& endOfData,
                                                         int32_t objectId, int32_t generationId,
                                                         bool decrypt) {
  TReadScope scope(*this);
  TToken token = ReadTok({objectId, generationId}, decrypt);
  tokenType = token.Type;
  endOfData = token.EndOfData;
  return std::move(token.Object);
}

TPdfTokenizer::TToken TPdfTokenizer::ReadTok(TIds ids, bool decrypt) {
  TToken token;
  SkipWhiteSpaceAndComments();
  const int ch = NextByte();
  if (ch < 0) {
    token.EndOfData = true;
    return token;
  }
  switch (ch) {
    case '(':
      ReadLiteralString(token, ids, decrypt);
      break;
    case '/':
      ReadName(token);
      break;
    case '<': {
      const int next = NextByte();
      if (next == '<') {
        token.Type = otDictionary;
        token.Kind = TTokenKind::Object;
        token.Object = std::make_unique<TPdfDictionary>();
      } else {
        ReadHexString(token, next, ids, decrypt);
      }
      break;
    }
    case '>':
      // A lone ">" consumes nothing more than a second ">".
      if (PeekByte() == '>') ++pos_;
      token.Kind = TTokenKind::Close;
      break;
    case '[':
      token.Type = otArray;
      token.Kind = TTokenKind::Object;
      token.Object = std::make_unique<TPdfArray>();
      break;
    case ']':
      token.Kind = TTokenKind::Close;
      break;
    default:
      if (IsNumberChar(ch))
        ReadNumberOrReference(token, ch);
      else
        ReadKeyword(token, ch);
      break;
  }
  return token;
}

void TPdfTokenizer::ReadNumberOrReference(TToken& token, int first) {
  int end = -1;
  bool hitEnd = false;
  // Most numbers are a few plain digits: their value is taken as they are read, up to as many digits
  // as 64 bits hold whatever they are, without a text; longer or other texts are read again and
  // parsed whole.
  constexpr size_t kMaxPlainDigits = 18;
  bool plainDigits = IsDigit(first);
  int64_t plainValue = first - '0';
  if (plainDigits) {
    const int64_t start = pos_;
    size_t digits = 1;
    for (;;) {
      end = NextByte();
      if (end < 0) {
        hitEnd = true;
        break;
      }
      if (!IsDigit(end) || digits == kMaxPlainDigits) break;
      plainValue = plainValue * 10 + (end - '0');
      ++digits;
    }
    if (!hitEnd && IsNumberChar(end)) {
      plainDigits = false;
      pos_ = start;
    }
  }
  if (!plainDigits) {
    builder_.assign(1, char(first));
    for (;;) {
      end = NextByte();
      if (end < 0) {
        hitEnd = true;
        break;
      }
      if (!IsNumberChar(end)) break;
      builder_ += char(end);
    }
  }
  token.Kind = TTokenKind::Object;
  const bool integerText = plainDigits || IsIntegerText(builder_);
  const std::optional<int64_t> integer = plainDigits   ? std::optional<int64_t>(plainValue)
                                         : integerText ? ParseInt(builder_)
                                                       : std::nullopt;

  // "N G R": only an unsigned object number followed by white space can start a reference.
  if (integer && IsDigit(first) && *integer <= INT32_MAX && IsWhite(end)) {
    int32_t generation = 0;
    if (ReadReferenceTail(generation)) {
      token.Type = otReference;
      token.Object = TPdfReference::CreateReference(int32_t(*integer), generation, resolver_);
      return;
    }
  }

  // The byte that ended the number is read again unless it is white space.
  if (!hitEnd && !IsWhite(end)) --pos_;
  token.Type = otNumber;
  token.EndOfData = hitEnd;
  if (!integerText) {
    token.Object = TPdfNumber::CreateAsString(builder_);
    return;
  }
  // Integers keep their exact value up to 2^53, so offsets and lengths of files over 4 GiB survive
  // (readers of 32-bit values get them clamped by AsInteger); larger ones are clamped, which is damage.
  constexpr int64_t kMaxExactInteger = int64_t(1) << 53;
  int64_t value = integer ? *integer : (builder_.front() == '-' ? INT64_MIN : INT64_MAX);
  const bool clamped = value > kMaxExactInteger || value < -kMaxExactInteger;
  value = std::clamp<int64_t>(value, -kMaxExactInteger, kMaxExactInteger);
  if (value >= -INT32_MAX && value <= INT32_MAX) {
    token.Object = TPdfNumber::CreateAsInteger(int32_t(value));
  } else {
    auto number = std::make_unique<TPdfNumber>();
    number->SetAsString(IntToStr(value));
    token.Object = std::move(number);
  }
  if (clamped) RaiseDamaged(true);
}

bool TPdfTokenizer::ReadReferenceTail(int32_t& generation) {
  const int64_t start = pos_;
  int ch;
  do
    ch = NextByte();
  while (IsReferenceGap(ch));
  int64_t value = 0;
  int digits = 0;
  for (; IsDigit(ch) && digits <= 10; ch = NextByte(), ++digits)
    value = value * 10 + (ch - '0');
  if (digits > 0 && digits <= 10 && value <= INT32_MAX && IsReferenceGap(ch)) {
    do
      ch = NextByte();
    while (IsReferenceGap(ch));
    if (ch == 'R' || ch == 'r') {
      generation = int32_t(value);
      return true;
    }
  }
  pos_ = start;
  return false;
}

void TPdfTokenizer::ReadLiteralString(TToken& token, TIds ids, bool decrypt) {
  builder_.clear();
  const int64_t start = pos_;
  int64_t afterLastClose = start;
  int depth = 1;
  bool escaped = false;
  bool terminated = false;
  // No ")" that counts lies ahead of a string that starts past the mark, or reaches it with no escape
  // pending: it runs to the end of the data as an earlier one did.
  bool runaway = start >= runawayFrom_;
  for (int ch = runaway ? -1 : NextByte(); ch >= 0; ch = NextByte()) {
    if (pos_ - 1 == runawayFrom_ && !escaped) {
      runaway = true;
      break;
    }
    if (escaped) {
      // The byte after a backslash is kept with it, whatever it is: "\)" and "\\" end nothing.
      escaped = false;
    } else if (ch == '\\') {
      escaped = true;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')') {
      afterLastClose = pos_;
      if (--depth == 0) {
        terminated = true;
        break;
      }
    }
    builder_ += char(ch);
  }
  if (runaway) pos_ = size_;
  if (!terminated) {
    // From here on no ")" counts for any string, whose first byte is read afresh as this scan read it:
    // a file of a thousand strings left open costs one pass over its data, not a thousand.
    runawayFrom_ = std::min(runawayFrom_, afterLastClose);
  }
  std::string bytes = UnescapePdfLiteral(builder_);
  if (decrypt && securityHandler_)
    bytes = securityHandler_->DecryptString(bytes, ids.ObjectId, ids.GenerationId);
  token.Type = otString;
  token.Kind = TTokenKind::Object;
  token.EndOfData = !terminated || AtEnd();
  token.Object = std::make_unique<TPdfString>(std::move(bytes), false, stByteString);
}

void TPdfTokenizer::ReadHexString(TToken& token, int first, TIds ids, bool decrypt) {
  builder_.clear();
  bool closed = false;
  int skipped = 0;
  for (int ch = first; ch >= 0; ch = NextByte()) {
    if (ch == '>') {
      closed = true;
      break;
    }
    if (IsWhite(ch)) continue;
    if (HexDigitValue(char32_t(ch)) < 0) {
      // A few stray characters are a damaged string; many are text that was never one (a "<" that a
      // bit error made of "<<"), which stays an error, and a scan for the ">" goes no further.
      if (!hexLenient_ || skipped == kMaxStrayHexCharacters)
        throw EStrayHexCharacter(InvalidHexMessage(ch, builder_));
      if (skipped++ == 0) RaiseDamaged(true);
      continue;
    }
    builder_ += char(ch);
  }
  if (!closed) RaiseUnexpectedEnd();
  if (builder_.size() % 2 != 0) builder_ += '0';
  std::string bytes = HexToBin(builder_);
  token.Type = otString;
  token.Kind = TTokenKind::Object;
  token.EndOfData = AtEnd();
  if (decrypt && securityHandler_) {
    bytes = securityHandler_->DecryptString(bytes, ids.ObjectId, ids.GenerationId);
    token.Object = std::make_unique<TPdfString>(std::move(bytes), false, stEncoded);
  } else {
    token.Object = std::make_unique<TPdfString>(std::move(bytes), false, stByteString);
  }
}

bool TPdfTokenizer::ReadNameText() {
  builder_.clear();
  bool hitEnd = false;
  for (;;) {
    const int ch = NextByte();
    if (ch < 0) {
      hitEnd = true;
      break;
    }
    if (IsNameEnd(ch)) {
      if (!IsWhite(ch)) --pos_;
      break;
    }
    builder_ += char(ch);
  }
  // "#" and two hexadecimal digits stand for a byte, in files of every version (as all readers of today
  // take them, and as names are written); decoded in place, the text only shrinks. A "#" without them is
  // kept as it is: cutting the name there would make /Im#1 and /Im#2 the same key and lose one of the
  // entries.
  if (builder_.find('#') == std::string::npos) return hitEnd;
  size_t out = 0;
  for (size_t i = 0; i < builder_.size(); ++i, ++out) {
    const int high =
        builder_[i] == '#' && i + 2 < builder_.size() ? HexDigitValue(uint8_t(builder_[i + 1])) : -1;
    const int low = high >= 0 ? HexDigitValue(uint8_t(builder_[i + 2])) : -1;
    if (low < 0) {
      builder_[out] = builder_[i];
    } else {
      builder_[out] = char(high * 16 + low);
      i += 2;
    }
  }
  builder_.resize(out);
  return hitEnd;
}

void TPdfTokenizer::ReadName(TToken& token) {
  token.EndOfData = ReadNameText();
  token.Type = otName;
  token.Kind = TTokenKind::Object;
  token.Object = std::make_unique<TPdfName>(builder_);
}

void TPdfTokenizer::ReadKeyword(TToken& token, int first) {
  builder_.assign(1, char(first));
  int end = -1;
  for (;;) {
    const int ch = NextByte();
    if (ch < 0) break;
    if (IsWhite(ch)) {
      end = ch;
      break;
    }
    if (IsNameEnd(ch)) {
      // A delimiter ends the keyword and is read again: "def>>" is "def" and then ">>".
      --pos_;
      end = ch;
      break;
    }
    builder_ += char(ch);
    // true, false and null end as soon as they are complete: "truex" is true and then x.
    if (builder_.size() == 4 && (SameTextAscii(builder_, "true") || SameTextAscii(builder_, "null"))) {
      const bool isNull = SameTextAscii(builder_, "null");
      token.Type = isNull ? otNull : otBoolean;
      token.Kind = TTokenKind::Object;
      if (isNull)
        token.Object = std::make_unique<TPdfNull>();
      else
        token.Object = std::make_unique<TPdfBoolean>(true);
      return;
    }
    if (builder_.size() == 5 && SameTextAscii(builder_, "false")) {
      token.Type = otBoolean;
      token.Kind = TTokenKind::Object;
      token.Object = std::make_unique<TPdfBoolean>(false);
      return;
    }
  }
  token.Type = otString;
  if (end < 0) {
    if (builder_ != "endobj") RaiseUnexpectedEnd();
    token.EndOfData = true;
  }
  if (builder_ == "endobj") return;  // no object: the end of an indirect object
  if (SameTextAscii(builder_, "stream")) {
    SkipRestOfStreamLine(end);
    token.Type = otStream;
    token.Kind = TTokenKind::Object;
    token.Object = std::make_unique<TPdfStream>();
    return;
  }
  token.Kind = TTokenKind::Keyword;
  token.Object = TPdfString::CreateFromByteString(builder_);
}

void TPdfTokenizer::SkipRestOfStreamLine(int endByte) {
  int ch = IsWhite(endByte) ? endByte : NextByte();
  while (ch >= 0 && ch != '\n' && ch != '\r')
    ch = NextByte();
  if (ch == '\r' && PeekByte() == '\n') ++pos_;
}

bool TPdfTokenizer::ConsumeStreamKeyword() {
  const int64_t start = pos_;
  SkipWhiteSpaceAndComments();
  if (BytesAt(pos_, "stream", true)) {
    pos_ += 6;
    const int end = PeekByte();
    if (IsWhite(end) || (end >= 0 && IsNameEnd(end))) return true;
  }
  pos_ = start;
  return false;
}

bool TPdfTokenizer::StreamKeywordCut() {
  static constexpr std::string_view kStream = "stream";
  const int64_t start = pos_;
  SkipWhiteSpaceAndComments();
  const int64_t at = pos_;
  pos_ = start;
  const int64_t left = size_ - at;
  return left >= 0 && left < int64_t(kStream.size()) &&
         (left == 0 || BytesAt(at, kStream.substr(0, size_t(left))));
}

int64_t TPdfTokenizer::StreamDataStart(int64_t keywordEnd) {
  pos_ = keywordEnd;
  while (PeekByte() == ' ' || PeekByte() == '\t')
    ++pos_;
  const int ch = PeekByte();
  if (ch == '\n') {
    ++pos_;
  } else if (ch == '\r') {
    ++pos_;
    if (PeekByte() == '\n') ++pos_;
  }
  return pos_;
}

bool TPdfTokenizer::EndStreamAt(int64_t position) {
  static constexpr std::string_view kEndStream = "endstream";
  pos_ = position;
  while (IsWhite(PeekByte()))
    ++pos_;
  return BytesAt(pos_, kEndStream);
}

// --- Containers ----------------------------------------------------------------------------------

void TPdfTokenizer::CountItem() {
  if (--itemsLeft_ < 0) throw EPdfParserError("Object holds more items than the data it comes from allow");
}

// Returns whether the array was closed. An array cut off by the end of the data is kept as far as it was
// read, unless its last token ran into the end.
bool TPdfTokenizer::ReadArray(TPdfArray& array, TIds ids, TLoadContext context) {
  TPdfNestingGuard guard;
  for (;;) {
    TToken token = ReadTok(ids, true);
    if (!token.Object) return !token.EndOfData;  // "]" (or ">>", "endobj"), or the end of the data
    CountItem();
    switch (token.Type) {
      case otDictionary: {
        auto dictionary =
            std::unique_ptr<TPdfDictionary>(static_cast<TPdfDictionary*>(token.Object.release()));
        const TDictEnd end = ReadDictionary(*dictionary, ids, context);
        if (end == TDictEnd::Closed && ConsumeStreamKeyword()) {
          auto stream = std::make_unique<TPdfStream>();
          ReadStreamBody(*stream, *dictionary, ids);
          stream->SetDictionary(std::move(dictionary));
          array.Add(std::move(stream));
        } else {
          array.Add(std::move(dictionary));
        }
        if (end == TDictEnd::StoppedByToken) return false;
        break;
      }
      case otArray: {
        auto& item = static_cast<TPdfArray&>(*array.Items(array.Add(std::move(token.Object))));
        if (!ReadArray(item, ids, context)) RaiseUnexpectedEnd();  // a nested array must be closed
        break;
      }
      default:
        array.Add(std::move(token.Object));
        break;
    }
    if (token.EndOfData) RaiseUnexpectedEnd();
    if (AtEnd()) return false;
  }
}

TPdfTokenizer::TDictEnd TPdfTokenizer::ReadDictionary(TPdfDictionary& dictionary, TIds ids,
                                                      TLoadContext context) {
  TPdfNestingGuard guard;
  std::string name;  // keys are read as text, not as name objects that would be freed at once
  for (;;) {
    SkipWhiteSpaceAndComments();
    if (PeekByte() == '/') {
      ++pos_;
      if (ReadNameText()) RaiseUnexpectedEnd();
      name.assign(builder_);
    } else {
      TToken key = ReadTok(ids, true);
      if (key.EndOfData) RaiseUnexpectedEnd();
      if (!key.Object && !ClosesArray(key))
        return dictionary.Count() > 0 ? TDictEnd::Closed : TDictEnd::Empty;
      if (key.Object && key.Kind == TTokenKind::Keyword &&
          SameTextAscii(static_cast<TPdfString&>(*key.Object).TextAsByteString(), "def"))
        continue;  // PostScript-style dictionaries of CMap programs
      return TDictEnd::StoppedByToken;
    }

    const bool keepEncrypted = context == lcSignatureDict && (name == "Contents" || name == "DigestValue");
    TToken value = ReadTok(ids, securityHandler_ != nullptr && !keepEncrypted);
    if (value.EndOfData) {
      if (IsInfoTextKey(name)) {
        dictionary.AddString("Creator", "Syntax error");
        return TDictEnd::StoppedAtEnd;
      }
      if (TrimWhite(name).empty()) return TDictEnd::StoppedAtEnd;
      throw EPdfParserError(std::string(kErrUnterminatedString) + " (\"" + CodePageToUtf8(name) + "\")");
    }
    // A closing token where a value belongs ends the dictionary; the key has no value. A "]" closes no
    // dictionary: it stands where something else was lost, like any stray token.
    if (ClosesArray(value)) return TDictEnd::StoppedByToken;
    if (!value.Object) return dictionary.Count() > 0 ? TDictEnd::Closed : TDictEnd::Empty;
    CountItem();
    if (value.Type == otArray) {
      ReadArray(static_cast<TPdfArray&>(*value.Object), ids, context);
    } else if (value.Type == otDictionary) {
      ReadNestedDictionary(static_cast<TPdfDictionary&>(*value.Object), ids, context);
    }
    dictionary.Add(name, std::move(value.Object));  // "/" alone is a valid key as well
    if (AtEnd()) return TDictEnd::StoppedAtEnd;
  }
}

TPdfTokenizer::TDictEnd TPdfTokenizer::ReadNestedDictionary(TPdfDictionary& dictionary, TIds ids,
                                                            TLoadContext context) {
  TDictEnd end;
  do {
    end = ReadDictionary(dictionary, ids, context);
    if (end == TDictEnd::StoppedAtEnd) RaiseUnexpectedEnd();
  } while (end == TDictEnd::StoppedByToken);
  return end;
}

// --- Objects -------------------------------------------------------------------------------------

std::unique_ptr<TPdfBaseObject> TPdfTokenizer::LoadCurrentObject(int32_t objectId, int32_t generationId,
                                                                 TLoadContext loadContext,
                                                                 TObject* loadContextObj) {
  TReadScope scope(*this);
  const int64_t start = pos_;
  try {
    return ReadCurrentObject(objectId, generationId, loadContext, loadContextObj);
  } catch (const EStrayHexCharacter&) {
    if (hexLenient_) throw;
  }
  // A stray character in a hexadecimal string (a flipped bit, a key written over): the object is read
  // once more with such characters passed over, as other readers do, and so is every later one of this
  // source, so no object is read more than twice.
  hexLenient_ = true;
  pos_ = start;
  return ReadCurrentObject(objectId, generationId, loadContext, loadContextObj);
}

std::unique_ptr<TPdfBaseObject> TPdfTokenizer::ReadCurrentObject(int32_t objectId, int32_t generationId,
                                                                 TLoadContext loadContext,
                                                                 TObject* loadContextObj) {
  const TIds ids{objectId, generationId};
  objectCutShort_ = false;
  TToken token = ReadTok(ids, true);
  if (token.EndOfData || !token.Object) return std::move(token.Object);
  if (token.Type == otArray) {
    objectCutShort_ = !ReadArray(static_cast<TPdfArray&>(*token.Object), ids, loadContext);
    return std::move(token.Object);
  }
  if (token.Type != otDictionary) return std::move(token.Object);

  auto dictionary = std::unique_ptr<TPdfDictionary>(static_cast<TPdfDictionary*>(token.Object.release()));
  TDictEnd end;
  // Stray tokens are passed over wherever they stand, before the first key too. A dictionary that held
  // any lost what stood in their place, as one the end of the data cut did.
  bool stray = false;
  do {
    end = ReadDictionary(*dictionary, ids, loadContext);
    stray = stray || end == TDictEnd::StoppedByToken;
  } while (end == TDictEnd::StoppedByToken);
  objectCutShort_ = end == TDictEnd::StoppedAtEnd || stray;

  if (dictionary->Type_() == "Annot") {
    if (auto annotation = CreateAnnotationObject(*dictionary, objectManager_, fontManager_, progress_))
      dictionary = std::move(annotation);
  }

  const int64_t beforeStream = pos_;
  if (!ConsumeStreamKeyword()) {
    // A stream whose keyword the end of the data cut off lost all its data.
    if (dictionary->ContainsKey("Length") && StreamKeywordCut()) objectCutShort_ = true;
    return dictionary;
  }
  if (disableStreamObjectLoading_) {
    pos_ = beforeStream;
    return nullptr;
  }
  if (loadContext == lcStreamDictionary) {
    pos_ = beforeStream;
    return dictionary;
  }
  std::unique_ptr<TPdfStream> stream = MakeStreamObject(*dictionary);
  ReadStreamBody(*stream, *dictionary, ids);
  objectCutShort_ = stray;  // the objects read for the stream's length are no part of it
  stream->SetDictionary(std::move(dictionary));
  if (loadContext != lcObjectDigest) stream->SetSecurityHandler(securityHandler_);
  return stream;
}

std::unique_ptr<TPdfStream> TPdfTokenizer::MakeStreamObject(const TPdfDictionary& dictionary) {
  const std::string type = dictionary.Type_();
  if (SameTextAscii(type, "XRef") || SameTextAscii(type, "ObjStm")) {
    if (const TTypedStreamFactory factory = typedStreamFactory.load())
      if (auto stream = factory(type, objectManager_, fontManager_)) return stream;
  }
  return std::make_unique<TPdfStream>();
}

int64_t TPdfTokenizer::StreamLength(const TPdfDictionary& dictionary, TIds ids, bool& damaged) {
  const char* key = "Length";
  const TPdfBaseObject* value = dictionary.Lookup(key);
  if (!value || (value->ObjectType() != otNumber && value->ObjectType() != otReference)) {
    key = "length";
    value = dictionary.Lookup(key);
  }
  if (!value) return 0;
  if (value->ObjectType() == otNumber) return static_cast<const TPdfNumber*>(value)->AsInteger();
  if (value->ObjectType() != otReference) return 0;

  const auto& reference = static_cast<const TPdfReference&>(*value);
  if (!reference.Resolver()) return 0;
  if (reference.ObjectID() == ids.ObjectId || !TLengthResolutionGuard::MayResolve(reference.ObjectID())) {
    damaged = true;
    return 0;
  }
  // Resolving may read this very stream (through this tokenizer, too): hand the stream over at the
  // current position and take the reading back where it stood.
  TLengthResolutionGuard resolving(ids.ObjectId);
  const int64_t saved = pos_;
  const int depth = readDepth_;
  stream_->SetPosition(pos_);
  readDepth_ = 0;
  struct TRestore {
    TPdfTokenizer& self;
    int64_t pos;
    int depth;
    ~TRestore() {
      self.readDepth_ = depth;
      self.RefreshMemoryView();
      self.pos_ = pos;
    }
  } restore{*this, saved, depth};
  int32_t length = 0;
  dictionary.LookupInteger(key, length);
  return length;
}

TStreamBodySource* TPdfTokenizer::BodySource() {
  if (!bodySourceLooked_) {
    bodySourceLooked_ = true;
    const auto* decorator = dynamic_cast<const TStreamDecorator*>(stream_);
    const auto* file = dynamic_cast<const TFileStream*>(decorator ? decorator->Stream() : stream_);
    if (file) bodySource_ = TStreamBodySource::ForDescriptor(file->Descriptor(), file->FileName());
    // The file must be the one read: a file written to since the open is read into memory.
    if (bodySource_ && bodySource_->Size() != size_) bodySource_.reset();
  }
  return bodySource_.get();
}

bool TPdfTokenizer::LeaveBodyInFile(TPdfStream& stream, int64_t start, int64_t length) {
  static constexpr std::string_view kEndStream = "endstream";
  // Small bodies are cheaper in memory than in a second read; encrypted ones are decrypted as they
  // are read; cross-reference and object streams are read at once anyway.
  if (length < kMinBodyInFile || securityHandler_ || typeid(stream) != typeid(TPdfStream) || !BodySource())
    return false;
  if (!EndStreamAt(start + length)) {
    pos_ = start;
    return false;
  }
  pos_ += int64_t(kEndStream.size());
  stream.SetRawBodyInFile(bodySource_, start, length);
  return true;
}

void TPdfTokenizer::ReadStreamBody(TPdfStream& stream, const TPdfDictionary& dictionary, TIds ids) {
  static constexpr std::string_view kEndStream = "endstream";
  stream.SetID(ids.ObjectId, ids.GenerationId);
  bool damaged = false;
  const int64_t keywordEnd = pos_;
  const int64_t length = StreamLength(dictionary, ids, damaged);
  // The data begin after the keyword's line end. Writers that end that line oddly (a lone CR, spaces
  // before it, the data on the keyword's own line, no line end at all) are met in real files: where the
  // length leads from another of the starts they make to "endstream", that start is the data's.
  int64_t start = StreamDataStart(keywordEnd);
  if (length > 0 && length < size_ - start && !EndStreamAt(start + length)) {
    // Other starts never take a line end for data: the rest of the keyword's line passed over, or a single
    // space after the keyword (the data begin with spaces themselves).
    pos_ = keywordEnd;
    const int64_t afterSpace = PeekByte() == ' ' || PeekByte() == '\t' ? keywordEnd + 1 : start;
    SkipRestOfStreamLine(NextByte());
    for (const int64_t other : {pos_, afterSpace}) {
      if (other != start && length < size_ - other && EndStreamAt(other + length)) {
        start = other;
        damaged = true;
        break;
      }
    }
  }
  pos_ = start;
  if (length > 0 && length < size_ - start && LeaveBodyInFile(stream, start, length)) return;
  TMemoryStream& rawStream = stream.PdfStream();
  std::vector<uint8_t>& raw = rawStream.Bytes();
  raw.clear();

  // The body up to the first "endstream" from the start; withEndOfLine keeps the end-of-line before it.
  const auto takeUpToEndStream = [&](bool withEndOfLine) {
    raw.clear();
    pos_ = start;
    const int64_t found = Search(kEndStream, start);
    if (found < 0) {
      CopyBytes(size_ - start, raw);
      return false;
    }
    CopyBytes(found - start, raw);
    pos_ = found + int64_t(kEndStream.size());
    if (withEndOfLine) {
      if (raw.size() == 2 && raw[0] == '\r' && raw[1] == '\n') raw.clear();
    } else if (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) {
      const bool crlf = raw.size() >= 2 && raw.back() == '\n' && raw[raw.size() - 2] == '\r';
      raw.resize(raw.size() - (crlf ? 2 : 1));
    }
    return true;
  };

  if (length > 0 && length < size_ - start) {
    raw.reserve(size_t(length));
    CopyBytes(length, raw);
    const int64_t afterData = pos_;
    while (IsWhite(PeekByte()))
      ++pos_;
    // Whether the bytes the length took hold "endstream" or run into it: the length was too long.
    const auto tookEndStream = [&] {
      if (std::search(raw.begin(), raw.end(), kEndStream.begin(), kEndStream.end()) != raw.end()) return true;
      for (int64_t at = std::max(start, afterData - int64_t(kEndStream.size()) + 1); at < afterData; ++at)
        if (BytesAt(at, kEndStream)) return true;
      return false;
    };
    if (BytesAt(pos_, kEndStream)) {
      pos_ += int64_t(kEndStream.size());
    } else if (tookEndStream()) {
      damaged = true;
      takeUpToEndStream(false);
    } else if (BytesAt(pos_, "endobj")) {
      // "endstream" is missing, but the object ends where /Length says: the length is right.
      damaged = true;
    } else {
      damaged = true;
      // "endobj" right after a word in the place of "endstream": the keyword is damaged ("e.dstream")
      // and the length is right. The body must not run on into the next object's stream.
      // An "endstream" before it means the length is wrong instead.
      int64_t endObj = -1;
      for (int64_t at = pos_; at < pos_ + kDamagedEndStreamWindow && !BytesAt(at, kEndStream); ++at) {
        if (BytesAt(at, "endobj")) {
          endObj = at;
          break;
        }
      }
      if (endObj >= 0) {
        pos_ = endObj;
      } else if (!takeUpToEndStream(false)) {
        // A wrong /Length: the body is what stands before "endstream". When there is none, the data
        // the length names are all there is.
        raw.resize(size_t(length));
        pos_ = afterData;
      }
    }
  } else {
    if (length != 0) damaged = true;  // past the end of the data, or negative
    if (!takeUpToEndStream(true)) {
      // No end before the end of the file: the file was cut inside the stream, and what followed is lost.
      stream.SetBodyCut(true);
      RaiseDamaged(false, TPdfRepair::prCutShort);
      damaged = false;
    }
  }
  rawStream.SetPosition(0);
  if (damaged) RaiseDamaged(true, TPdfRepair::prStreamLengths);
}

// --- Indirect objects ----------------------------------------------------------------------------

bool TPdfTokenizer::CheckNumber(int32_t expected) {
  SkipWhiteSpaceAndComments();
  int ch = NextByte();
  if (!IsDigit(ch)) return false;
  builder_.assign(1, char(ch));
  while (IsNumberChar(ch = NextByte()))
    builder_ += char(ch);
  if (ch >= 0 && !IsWhite(ch)) --pos_;
  const std::optional<int64_t> value = IsIntegerText(builder_) ? ParseInt(builder_) : std::nullopt;
  return value && *value == expected;
}

bool TPdfTokenizer::CheckObjKeyword() {
  SkipWhiteSpaceAndComments();
  if (!BytesAt(pos_, "obj", true)) return false;
  pos_ += 3;
  return true;
}

std::unique_ptr<TPdfBaseObject> TPdfTokenizer::LoadCurrentIndirectObject(int32_t objectId,
                                                                         int32_t generationId, bool& isValid,
                                                                         TLoadContext loadContext,
                                                                         TObject* loadContextObj) {
  TReadScope scope(*this);
  isValid = false;
  if (objectId < 0 || generationId < 0) return nullptr;
  const std::string header = IntToStr(objectId) + " " + IntToStr(generationId) + " obj";
  const int64_t start = pos_;
  if (size_ - start < int64_t(header.size())) return nullptr;

  if (BytesAt(start, header)) {
    pos_ = start + int64_t(header.size());
    isValid = true;
  } else {
    isValid = CheckNumber(objectId) && CheckNumber(generationId) && CheckObjKeyword();
  }
  if (!isValid) {
    // The offset was wrong: look for the header at the start of a line anywhere in the data.
    for (const char lineEnd : {'\n', '\r'}) {
      const int64_t found = Search(std::string(1, lineEnd) + header, 0);
      if (found < 0) continue;
      pos_ = found;
      isValid = CheckNumber(objectId) && CheckNumber(generationId) && CheckObjKeyword();
      break;
    }
  }
  if (!isValid) {
    pos_ = start;
    RaiseDamaged(false, TPdfRepair::prObjectsLost);
    return nullptr;
  }
  return LoadCurrentObject(objectId, generationId, loadContext, loadContextObj);
}

std::unique_ptr<TPdfBaseObject> TPdfTokenizer::FindNextIndirectObject(int32_t& objectId,
                                                                      int32_t& generationId,
                                                                      int64_t& streamPosition) {
  TReadScope scope(*this);
  // The last two unsigned integers read, with their offsets; a following "obj" makes them a header.
  struct TInteger {
    int64_t Position;
    int64_t Value;  // -1 when too long to be an object number
  };
  std::array<TInteger, 2> last{};
  int count = 0;
  while (!AtEnd()) {
    SkipWhiteSpaceAndComments();
    if (AtEnd()) break;
    const int64_t tokenPos = pos_;
    if (count == 2 && BytesAt(tokenPos, "obj")) {
      count = 0;
      const TInteger number = last[0], generation = last[1];
      if (number.Value >= 0 && number.Value <= INT32_MAX && generation.Value >= 0 &&
          generation.Value <= 65535) {
        pos_ = number.Position;
        bool isValid = false;
        auto object = LoadCurrentIndirectObject(int32_t(number.Value), int32_t(generation.Value), isValid,
                                                lcNormal, nullptr);
        if (isValid && object) {
          objectId = int32_t(number.Value);
          generationId = int32_t(generation.Value);
          streamPosition = number.Position;
          return object;
        }
        if (isValid) continue;  // an empty object: go on after it
      }
      pos_ = tokenPos + 3;
      continue;
    }
    if (IsDigit(PeekByte())) {
      int64_t value = 0;
      int digits = 0;
      int ch;
      while (IsDigit(ch = NextByte())) {
        if (digits++ < 11) value = value * 10 + (ch - '0');
      }
      if (!IsNumberChar(ch)) {
        if (ch >= 0 && !IsWhite(ch)) --pos_;
        if (count == 2) last[0] = last[1];
        last[count == 2 ? 1 : count] = {tokenPos, digits > 10 ? -1 : value};
        count = std::min(count + 1, 2);
        continue;
      }
      pos_ = tokenPos;  // a real or the like: read it as an object below
    }
    count = 0;
    LoadCurrentObject();
  }
  return nullptr;
}

void TPdfTokenizer::RaiseDamaged(bool isRepaired, TPdfRepair kind) {
  lastDamage_ = kind;
  if (OnObjectDamaged) OnObjectDamaged(this, isRepaired);
}
