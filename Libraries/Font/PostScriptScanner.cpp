/*
 * Cuts the bytes of a stream into tokens and turns token texts into numbers and strings. ScanToken
 * draws characters through PeekChar and NextChar, which refill buffer_ in chunks, and collects the
 * token in text_. The stream therefore runs ahead of the tokens, and bufferStart_ plus pos_ is the
 * position of the next unread byte. Code that wants to read the stream directly must call
 * SyncScannerStream first, while ReadInputBytes uses up the buffered bytes itself. The parsing and
 * decoding functions are static and depend only on their argument.
 */
#include "Libraries/Font/PostScriptScanner.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kChunk = 4096;

bool IsWhite(int c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
bool IsDelimiter(int c) {
  // strchr also finds the terminating NUL of its string, so zero has to be ruled out first.
  return c != 0 && std::strchr("%()/<>[]{}", c) != nullptr;
}
bool IsNameChar(int c) {
  // The test for c > 0 turns away the -1 of PeekChar at the end of the input, which is what ends
  // the name loops there.
  return c > 0 && !IsWhite(c) && !IsDelimiter(c);
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool AllDigits(const std::string& s, size_t from, size_t to) {
  // An empty run is no number, so a lone "-" is no integer and "16#" no radix number.
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (!IsDigit(s[i])) return false;
  return true;
}

// An optional "-", then digits, or digits "." digits with the first digits optional, then an optional
// exponent.
bool IsRealText(const std::string& s) {
  size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  const size_t start = i;
  while (i < s.size() && IsDigit(s[i]))
    ++i;
  const size_t intDigits = i - start;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t fracStart = i;
    while (i < s.size() && IsDigit(s[i]))
      ++i;
    // A point needs a digit after it: "-.5" is a real, while "5." falls through to a name.
    if (i == fracStart) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  return AllDigits(s, i, s.size());
}

bool IsIntegerText(const std::string& s) {
  const size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  return AllDigits(s, i, s.size());
}

bool IsRadixText(const std::string& s) {
  const size_t hash = s.find('#');
  return hash != std::string::npos && AllDigits(s, 0, hash) && AllDigits(s, hash + 1, s.size());
}

}  // namespace

void TPsScanner::SetInput(TStream* stream) {
  input_ = stream;
  ResetScanner();
}

void TPsScanner::ResetScanner() {
  buffer_.clear();
  pos_ = 0;
  atEnd_ = false;
  // The stream is not moved back, so buffered bytes that were not consumed are lost unless
  // SyncScannerStream repositions it first.
  bufferStart_ = input_ ? input_->Position() : 0;
  text_.clear();
}

void TPsScanner::Fill() {
  if (atEnd_ || !input_) return;
  // Runs when the whole buffer has been consumed, so the next chunk starts where the old one
  // ended: a full first chunk read from position 0 moves this to 4096. The old size must be added
  // before the resize.
  bufferStart_ += int64_t(buffer_.size());
  buffer_.resize(kChunk);
  const int64_t got = input_->Read(buffer_.data(), int64_t(kChunk));
  buffer_.resize(size_t(std::max<int64_t>(got, 0)));
  pos_ = 0;
  // Later peeks then return -1 without reading again, until ResetScanner clears the flag.
  if (buffer_.empty()) atEnd_ = true;
}

int TPsScanner::PeekChar() {
  if (pos_ >= buffer_.size()) Fill();
  if (pos_ >= buffer_.size()) return -1;
  return buffer_[pos_];
}

int TPsScanner::NextChar() {
  const int c = PeekChar();
  if (c >= 0) ++pos_;
  return c;
}

void TPsScanner::AppendText(int c) {
  if (text_.size() >= kMaxTokenLength) throw EPsScannerError("LexLib: input buffer overflow");
  text_.push_back(char(c));
}

int32_t TPsScanner::ScanToken() {
  for (;;) {
    text_.clear();
    const int c = NextChar();
    if (c < 0) return psTokEnd;
    // Stray angle brackets and closing parentheses count as white space here, so "<41>" yields the
    // integer 41.
    if (IsWhite(c) || c == '<' || c == '>' || c == ')') continue;
    // The first character stays in the text: a literal name keeps its slash, and a string keeps
    // the parentheses that DecodeStringToken asserts.
    AppendText(c);
    switch (c) {
      case '[':
        return psTokArrayOpen;
      case ']':
        return psTokArrayClose;
      case '{':
        return psTokProcOpen;
      case '}':
        return psTokProcClose;
      case '%': {
        // To the end of the line; a NUL or the end of the input drops the comment and ends the scan.
        for (;;) {
          const int d = NextChar();
          if (d <= 0) return psTokEnd;
          if (d == 10 || d == 12) return psTokCommentEnd;
          if (d == 13) {
            if (PeekChar() == 10) NextChar();
            return psTokCommentEnd;
          }
          AppendText(d);
        }
      }
      case '(': {
        // Nested parentheses belong to the string: in "(a(b)c)" the depth goes 1, 2, 1, 0 and the
        // whole text is one token.
        int depth = 1;
        for (;;) {
          const int d = NextChar();
          if (d <= 0) return psTokEnd;
          AppendText(d);
          if (d == '\\') {
            const int e = PeekChar();
            if (e == '(' || e == ')') AppendText(NextChar());
          } else if (d == '(') {
            ++depth;
          } else if (d == ')' && --depth == 0) {
            return psTokString;
          }
        }
      }
      case '/':
        while (IsNameChar(PeekChar()))
          AppendText(NextChar());
        return psTokLiteralName;
      default:
        while (IsNameChar(PeekChar()))
          AppendText(NextChar());
        // The integer test has to come first, because IsRealText accepts plain digits too.
        if (IsIntegerText(text_)) return psTokInteger;
        if (IsRealText(text_)) return psTokReal;
        if (IsRadixText(text_)) return psTokRadix;
        return psTokName;
    }
  }
}

void TPsScanner::SyncScannerStream() {
  if (!input_) return;
  input_->SetPosition(ConsumedPosition());
  uint8_t b = 0;
  // Reads one byte past the last token and steps back unless it is a separator. At the end of the
  // stream nothing is read and nothing is undone.
  if (input_->Read(&b, 1) == 1 && b != 10 && b != 13 && b != 32) input_->Seek(-1, TSeekOrigin::Current);
  // Has to come last, since it takes the stream's current position as the new bufferStart_.
  ResetScanner();
}

void TPsScanner::ReadInputBytes(TStream& target, int64_t count) {
  if (count <= 0) return;
  // Zero-filled at full size, so whatever a short read leaves untouched is already the padding.
  std::vector<uint8_t> bytes(size_t(count), 0);
  if (input_) {
    // Bytes still buffered come first: they have not been handed out as tokens.
    const size_t fromBuffer = std::min(buffer_.size() - pos_, size_t(count));
    std::memcpy(bytes.data(), buffer_.data() + pos_, fromBuffer);
    pos_ += fromBuffer;
    if (int64_t(fromBuffer) < count) {
      const int64_t got = input_->Read(bytes.data() + fromBuffer, count - int64_t(fromBuffer));
      // The read went past the buffer, so the stream's own position becomes the new base and the
      // empty buffer keeps ConsumedPosition exact.
      bufferStart_ = input_->Position();
      buffer_.clear();
      pos_ = 0;
      (void)got;
    }
  }
  target.WriteBuffer(bytes.data(), count);
}

int32_t TPsScanner::ParseInteger(const std::string& text) {
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12x" gives 0, as does 2147483648, which is one too large.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

double TPsScanner::ParseReal(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number outside the range of a double, such as 1e999, also gives 0.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Expects text that passed IsRadixText. For 16#12 the result is 1 * 16 + 2 = 18.
bool TPsScanner::ParseRadixNumber(const std::string& text, int32_t& value, bool& rangeCheck) {
  value = 0;
  rangeCheck = false;
  const size_t hash = text.find('#');
  const int32_t base = ParseInteger(text.substr(0, hash));
  if (base < 2 || base > 36) {
    rangeCheck = true;
    return false;
  }
  const std::string digits = text.substr(hash + 1);
  // Reading the digits as a decimal number serves only as the overflow test; its value is not
  // used. 16#99999999 passes, since 99999999 fits, and then wraps to -1717986919.
  int32_t check = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), check);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  // Digits are taken at face value, not compared with the base; the sum wraps in 32 bits.
  uint32_t sum = 0;
  for (char d : digits)
    sum = sum * uint32_t(base) + uint32_t(d - '0');
  value = int32_t(sum);
  return true;
}

std::string TPsScanner::DecodeStringToken(const std::string& text) {
  KV_ASSERT(text.size() >= 2 && text.front() == '(' && text.back() == ')');
  const std::string body = text.substr(1, text.size() - 2);
  if (body.find('\\') == std::string::npos) return body;
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    const uint8_t c = uint8_t(body[i]);
    if (c != '\\') {
      out.push_back(char(c));
      continue;
    }
    if (i + 1 >= body.size()) break;
    const uint8_t e = uint8_t(body[++i]);
    if (IsDigit(char(e))) {
      // Up to three digits are read in base 8 and the low eight bits kept: \101 goes 1, 8, 65, and
      // \777 is 511, which becomes 255.
      int code = e - '0';
      for (int k = 1; k < 3 && i + 1 < body.size() && IsDigit(body[i + 1]); ++k)
        code = code * 8 + (body[++i] - '0');
      out.push_back(char(uint8_t(code)));
      continue;
    }
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      default:
        // For other characters the backslash is dropped and the character stands for itself, as in
        // \( or \\. Control characters go too, so a backslash before a line feed joins the two
        // lines.
        if (e >= 32 && e <= 254) out.push_back(char(e));
        break;
    }
  }
  return out;
}
