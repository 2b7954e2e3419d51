/*
 * Turns the operands that stand before a content stream operator into typed objects, and turns
 * those objects back into content text. The DoReadFromStack methods take operands off the end of a
 * shared TFasterStringList, so the operand written last is read first, and GetAsString puts them
 * back in stream order followed by the operator's text. Numbers pass through one locale-free
 * decimal parser, where malformed text becomes 0 and a value too large for a double throws
 * EPsOperandError. Operands that could not be written back as the same operator are flagged
 * through SetMalformed. An inline image needs two steps in order: DoReadFromStack fills filters_
 * from the dictionary entries, and LoadImage then uses filters_ to find where the image bytes end.
 */
#include "Libraries/PDF/Content/PsObjects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Objects/KV_Utils.h"
#include "Libraries/PDF/Objects/PdfTypes.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"

namespace {

constexpr size_t kMaxNumberLength = 65535;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Overflow is kept apart from Invalid because the callers treat them differently: invalid text
// ends up as 0, while overflow is thrown as an error.
enum class TParse : uint8_t { Ok, Invalid, Overflow };

// A decimal number: optional sign, digits with an optional point, optional exponent. Nothing else
// (no "inf", no hexadecimal), whatever the locale.
TParse ParseDecimal(std::string_view text, double& value) {
  value = 0;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "-" and "." alone are
  // refused further down.
  size_t digits = 0;
  // Leading zeros are left out: "007" counts 1 and "0.5" counts 0. The count gives the rough size
  // of the number when from_chars reports it out of range.
  size_t leadingDigits = 0;  // significant digits before the point
  bool significant = false;
  while (i < text.size() && IsDigit(text[i])) {
    significant = significant || text[i] != '0';
    if (significant) ++leadingDigits;
    ++i;
    ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return TParse::Invalid;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !IsDigit(text[i])) return TParse::Invalid;
    while (i < text.size() && IsDigit(text[i])) {
      // Growth stops once the exponent has six digits, so a long run of digits cannot overflow the
      // int64_t. The remaining digits are still stepped over, and any exponent that large is far
      // beyond a double anyway.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  if (i != text.size()) return TParse::Invalid;
  const char* begin = text.data();
  // std::from_chars takes a leading minus but no plus. The dereference is in bounds because at
  // least one digit has been seen by now.
  if (*begin == '+') ++begin;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  // from_chars gives the same code for too large and too small and leaves value untouched. The
  // digits before the point plus the exponent tell them apart: "1e400" gives 1 + 400 > 0, an
  // overflow, while "1e-400" gives 1 - 400, which becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small is just zero.
    if (int64_t(leadingDigits) + exponent > 0) return TParse::Overflow;
    value = 0;
    return TParse::Ok;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return TParse::Invalid;
  return TParse::Ok;
}

// Stricter than ParseOperandNumber in one way and looser in another: there is no second try at a
// doubled minus, and the result is not clamped to kMaxSingle. Malformed text gives 0, so overflow
// is the one case that throws.
double ReadDecimalOrThrow(std::string_view text) {
  double value = 0;
  const TParse result = ParseDecimal(text, value);
  if (result == TParse::Overflow) throw EPsOperandError("Floating point overflow");
  return result == TParse::Ok ? value : 0;
}

// A whole operand as a decimal integer; nullopt when it is none.
bool ParseInteger(std::string_view text, int64_t& value) {
  value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, ec] = std::from_chars(begin, end, value);
  // from_chars stops at the first character it cannot use, so "12.0" stops at the point and does
  // not count as an integer. The function then returns false with value at 0, which lets a caller
  // ignore the result and still get a defined number.
  const bool whole = ec == std::errc() && stop == end && begin != end;
  if (!whole) value = 0;
  return whole;
}

std::string NumbersText(const double* values, int count, int decimals) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += FormatOperandNumber(values[i], decimals);
  }
  return out;
}

// Puts the operands from index from onwards into one text, each ended by a line break so that
// neighbours cannot run together when the text is tokenized again.
std::string JoinStack(const TFasterStringList& stack, int32_t from) {
  std::string text;
  for (int32_t i = from; i < stack.Count(); ++i) {
    text += stack.Strings(i);
    text += "\r\n";
  }
  return text;
}

// The bytes of one string operand: "(...)" or "<...>".
std::string DecodeStringOperand(const std::string& operand) {
  const std::string text = TrimOperand(operand);
  if (text.empty()) return {};
  if (text[0] == '<') return DecodeHexOperand(text);
  // A single byte cannot hold both delimiters, and the subtraction below would wrap around for it.
  // The closing delimiter itself is not checked, just dropped with the first byte.
  if (text.size() < 2) return {};
  return DecodeLiteralOperand(std::string_view(text).substr(1, text.size() - 2));
}

// Removes up to count operands from the end (count < 0: every one) and returns them in stream order.
// Taken at once rather than one insert at the front each, which is quadratic on a long operand run.
std::vector<std::string> TakeLast(TFasterStringList& stack, int64_t count) {
  std::vector<std::string> taken;
  while (stack.Count() > 0 && (count < 0 || int64_t(taken.size()) < count))
    taken.push_back(PopOperand(stack));
  // Popping yields the last operand first, so the run is turned round to stream order.
  std::reverse(taken.begin(), taken.end());
  return taken;
}

// Looks at the first character only. Whether the rest is a number is decided by
// ParseOperandNumber, which reads malformed text as 0.
bool StartsNumber(char c) {
  return IsDigit(c) || c == '-' || c == '.' || c == '+';
}

}  // namespace

std::string TrimOperand(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  // Strips every byte up to and including the space, so NUL and other control bytes go too. The
  // uint8_t cast matters where char is signed: without it, bytes from 0x80 up would compare as
  // negative and be trimmed as well.
  while (first < last && uint8_t(text[first]) <= ' ')
    ++first;
  while (last > first && uint8_t(text[last - 1]) <= ' ')
    --last;
  return std::string(text.substr(first, last - first));
}

// The table is indexed by the enum value, so its order must match TPostScriptCommand exactly. The
// static_assert catches a wrong number of entries but not two swapped ones. Entry 0 and values
// past the end give an empty text.
std::string_view OperatorText(TPostScriptCommand command) {
  static constexpr std::string_view kTexts[] = {
      "",   "d",  "gs", "i",  "j",  "J",  "M",  "ri",  "w",   "q",  "Q",   "cm",  "g",   "G",  "k",
      "K",  "rg", "RG", "CS", "cs", "sc", "SC", "scn", "SCN", "Tc", "Tf",  "TL",  "Tr",  "Ts", "Tw",
      "Tz", "Tj", "TJ", "'",  "\"", "Td", "TD", "Tm",  "T*",  "c",  "h",   "l",   "m",   "re", "v",
      "y",  "f",  "F",  "f*", "n",  "s",  "S",  "b",   "b*",  "B",  "B*",  "W",   "W*",  "sh", "Do",
      "PS", "BI", "ID", "EI", "BT", "ET", "BX", "EX",  "d0",  "d1", "BMC", "BDC", "EMC", "MP", "DP"};
  static_assert(std::size(kTexts) == size_t(psMarkedContentPointProps) + 1);
  return size_t(command) < std::size(kTexts) ? kTexts[command] : std::string_view();
}

// An empty stack gives an empty string instead of an error. Operators with missing operands
// therefore still read: a missing number becomes 0 and a missing name stays empty.
std::string PopOperand(TFasterStringList& stack) {
  if (stack.Count() == 0) return {};
  std::string text = stack.Strings(stack.Count() - 1);
  stack.Delete(stack.Count() - 1);
  return text;
}

// Reads an operand leniently. Text longer than kMaxNumberLength throws, and so does a value too
// large for a double; other malformed text, the empty string included, gives 0. The result is
// clamped to plus or minus kMaxSingle.
double ParseOperandNumber(std::string_view text) {
  if (text.size() > kMaxNumberLength)
    throw EPsOperandError("Invalid number (" + std::to_string(text.size()) + " digits)");
  double value = 0;
  TParse result = ParseDecimal(text, value);
  if (result == TParse::Invalid) {
    // A doubled minus gets a second try from its second sign on, and whatever stood before it is
    // dropped: "--5" is read as "-5", and "12--5" also gives -5.
    const size_t doubled = text.find("--");
    if (doubled != std::string_view::npos) result = ParseDecimal(text.substr(doubled + 1), value);
    if (result == TParse::Invalid) value = 0;
  }
  if (result == TParse::Overflow) throw EPsOperandError("Floating point overflow");
  if (value > kMaxSingle) value = kMaxSingle;
  if (value < -kMaxSingle) value = -kMaxSingle;
  return value;
}

// The decimals argument does not round anything: 0.123456 with decimals 3 is still written as
// "0.123456". Callers that pass it get the full digits.
std::string FormatOperandNumber(double value, int decimals) {
  (void)decimals;
  // Tiny values are written as zero, which also bounds the number of zeros after the point and so
  // the length the buffer below must hold.
  if (std::isnan(value) || std::fabs(value) < 1e-30) return "0";
  // The output is held within the 32-bit integer range, so 1e10 is written as "2147483647".
  // Infinities are caught by these two lines as well, so to_chars sees finite values only.
  if (value > 2147483646.0) return "2147483647";
  if (value < -2147483646.0) return "-2147483647";
  // The shortest plain decimal text that reads back as the same value: a number read from content is
  // written with its own digits, so rewriting never moves a mark on the page.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  std::string text(buffer, end);
  if (text == "-0") text = "0";
  return text;
}

// Replaces each "#" followed by two hex digits with the byte they stand for: "/A#20B" becomes "/A
// B". A "#" without two hex digits after it is copied as it is.
std::string UnescapeName(std::string_view name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '#' && i + 2 < name.size() + 0 && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
      out += char(hex(name[i + 1]) * 16 + hex(name[i + 2]));
      // Together with the loop's own step this passes all three characters, so a decoded "#" (from
      // "#23") is not taken as the start of another escape.
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

std::string DecodeLiteralOperand(std::string_view body) {
  return UnescapePdfLiteral(body);
}

// Expects the text with its angle brackets. Two or more characters without them throw
// EAssertionFailed, while shorter text is taken as bare digits. White space between digits is
// dropped, so "<4 1 5>" becomes "415" and, padded, "4150".
std::string DecodeHexOperand(std::string_view text) {
  std::string_view digits = text;
  if (digits.size() >= 2 && digits.front() == '<' && digits.back() == '>')
    digits = digits.substr(1, digits.size() - 2);
  else if (digits.size() >= 2)
    throw EAssertionFailed("wrong hex encoded string");
  std::string clean;
  clean.reserve(digits.size() + 1);
  for (const char c : digits)
    if (uint8_t(c) > ' ') clean += c;
  // An odd digit count reads as if a 0 followed.
  if (clean.size() % 2 != 0) clean += '0';
  return HexToBin(clean);
}

TPSObjectWrapper& TPSObjectList::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException("Index out of range");
  return *items_[size_t(index)];
}

// ---- numeric operators ----

TPSNumericOperator::TPSNumericOperator(TPostScriptCommand command, int count, int decimals,
                                       std::array<double, 6> initial)
    : TPSObjectWrapper(command), values_(initial), count_(count), decimals_(decimals) {}

// Fills values_ from the back because the last operand is on top. With too few operands the
// leading values become 0, replacing the initial ones: "5 6 7" before a six-number operator gives
// 0 0 0 5 6 7.
void TPSNumericOperator::DoReadFromStack(TFasterStringList& stack) {
  for (int i = count_ - 1; i >= 0; --i)
    values_[size_t(i)] = ParseOperandNumber(PopOperand(stack));
}

std::string TPSNumericOperator::GetAsString() const {
  return NumbersText(values_.data(), count_, decimals_) + " " + std::string(OperatorText(PostScriptType()));
}

void TPSPointOperator::DoReadFromStack(TFasterStringList& stack) {
  // With fewer than two operands nothing is read: X and Y keep their values and the stack keeps
  // its operand.
  if (stack.Count() < 2) return;
  const std::string& yText = stack.Strings(stack.Count() - 1);
  const std::string& xText = stack.Strings(stack.Count() - 2);
  // Points at the text being parsed, so the message in the catch block quotes the coordinate that
  // failed. Y is read before X.
  const std::string* reading = &yText;
  try {
    Y = ReadDecimalOrThrow(yText);
    reading = &xText;
    X = ReadDecimalOrThrow(xText);
  } catch (const EPsOperandError& error) {
    const std::string& bad = *reading;
    throw EPsOperandError(std::string("Invalid number in ") +
                          (PostScriptType() == psMoveTo ? "MoveTo" : "LineTo") + "-command: \"" +
                          bad.substr(0, 20) + "\", errormsg: " + error.what());
  }
  // Both operands are removed only after both have been read. If one overflows, the exception
  // leaves them on the stack, and until here the references above still point at live entries.
  stack.Delete(stack.Count() - 1);
  stack.Delete(stack.Count() - 1);
}

std::string TPSPointOperator::GetAsString() const {
  const double values[2] = {X, Y};
  return NumbersText(values, 2, 5) + " " + std::string(OperatorText(PostScriptType()));
}

// The size stands last and so comes off first. The name is kept exactly as written, slash
// included, which is why GetAsString can put it out without adding one.
void TPSTextSetFont::DoReadFromStack(TFasterStringList& stack) {
  size_ = ParseOperandNumber(PopOperand(stack));
  name_ = PopOperand(stack);
}

std::string TPSTextSetFont::GetAsString() const {
  return name_ + " " + FormatOperandNumber(size_, 3) + " Tf";
}

// ---- integer operators ----

void TPSSetLineCapStyle::DoReadFromStack(TFasterStringList& stack) {
  int64_t value = 0;
  ParseInteger(PopOperand(stack), value);
  // Keeps the low byte: 257 gives 1 and -1 gives 255. Text that is not a whole integer, such as
  // "1.0", has left value at 0.
  value_ = uint8_t(value & 0xFF);
}

std::string TPSSetLineCapStyle::GetAsString() const {
  return std::to_string(value_) + " J";
}

void TPSSetLineJoinStyle::DoReadFromStack(TFasterStringList& stack) {
  // Unlike the line cap, this operand is read as a decimal and cut towards zero, so "1.0" and
  // "1.9" both give 1.
  const double value = std::trunc(ParseOperandNumber(PopOperand(stack)));
  // The operand may be as large as kMaxSingle, which does not fit an int64_t. Taking the remainder
  // first keeps the cast defined; -1 stays -1 through fmod and the mask makes it 255.
  value_ = uint8_t(int64_t(std::fmod(value, 256.0)) & 0xFF);
}

std::string TPSSetLineJoinStyle::GetAsString() const {
  return std::to_string(value_) + " j";
}

void TPSTextSetRenderingMode::DoReadFromStack(TFasterStringList& stack) {
  int64_t value = 0;
  // A value outside the int32_t range is replaced by 0, not cut down to its low bits.
  if (!ParseInteger(PopOperand(stack), value) || value < INT32_MIN || value > INT32_MAX) value = 0;
  value_ = int32_t(value);
}

std::string TPSTextSetRenderingMode::GetAsString() const {
  return std::to_string(value_) + " Tr";
}

// ---- name operators ----

std::string TPSNameOperator::GetAsString() const {
  return name_ + " " + std::string(OperatorText(PostScriptType()));
}

void TPSPaintFill::DoReadFromStack(TFasterStringList& stack) {
  name_ = PopOperand(stack);
  // The name is held without its slash. An operand that lacks one is kept as it is but flagged.
  if (!name_.empty() && name_[0] == '/')
    name_.erase(0, 1);
  else
    SetMalformed();
}

void TPSInvokeXObject::DoReadFromStack(TFasterStringList& stack) {
  const std::string operand = PopOperand(stack);
  // Two forms are kept: written_ has the name as it stood in the content, with its "#" escapes,
  // and xobject_ has it decoded. "/Im#31" gives "/Im#31" and "/Im1".
  written_ = TrimOperand(operand);
  xobject_ = UnescapeName(written_);
  // Control bytes trimmed from the name would be lost when written back, and what is left may read
  // otherwise ("\0EMC" becomes the operator "EMC"); an operand of control bytes only trims to nothing.
  if (written_.empty() || written_.size() != operand.size()) SetMalformed();
}

// ---- list operators ----

void TPSSetDash::DoReadFromStack(TFasterStringList& stack) {
  dashGap_.Clear();
  // The phase follows the array, so it comes off first.
  phase_ = ParseOperandNumber(PopOperand(stack));
  std::vector<std::string> items;
  // Pops back to the opening bracket and drops both brackets. For "[ 3 2 ] 0" the phase is 0 and
  // items becomes 2, 3, which the loop below adds in reverse as 3, 2. Without a "[" the whole
  // stack is used up.
  while (stack.Count() > 0) {
    std::string item = PopOperand(stack);
    if (item == "[") break;
    if (item != "]") items.push_back(std::move(item));
  }
  for (auto item = items.rbegin(); item != items.rend(); ++item)
    dashGap_.Add(std::move(*item));
}

std::string TPSSetDash::GetAsString() const {
  std::string out = "[";
  for (int32_t i = 0; i < dashGap_.Count(); ++i) {
    if (i > 0) out += ' ';
    out += dashGap_.Strings(i);
  }
  return out + "]" + FormatOperandNumber(phase_, 3) + " d";
}

// argumentCount_ limits how many operands are taken, and a negative count takes the whole stack.
// The items keep their text, so GetAsString writes them back unchanged.
void TPSSetCIEBasedColor::DoReadFromStack(TFasterStringList& stack) {
  for (std::string& item : TakeLast(stack, argumentCount_))
    arguments_.Add(std::move(item));
  CheckArguments();
}

void TPSSetCIEBasedColor::CheckArguments() {
  // Colour operands are numbers and a pattern name. Without one the operator writes nothing back; a
  // string or bracket among them would not read back as the same operator.
  if (arguments_.Count() == 0) SetMalformed();
  for (int32_t i = 0; i < arguments_.Count(); ++i)
    if (const std::string& argument = arguments_.Strings(i);
        !argument.empty() &&
        (argument[0] == '(' || argument[0] == '<' || argument[0] == '[' || argument[0] == ']'))
      SetMalformed();
}

void TPSSetICCBasedColor::DoReadFromStack(TFasterStringList& stack) {
  arguments_.Clear();
  for (std::string& item : TakeLast(stack, argumentCount_)) {
    // Only a number is split from the name run into it: another word before the "/" ("cm/P0") would
    // read back as an operator of its own.
    const size_t slash = item.find('/', 1);
    if (slash != std::string::npos && StartsNumber(item[0])) {
      arguments_.Add(item.substr(0, slash));
      arguments_.Add(item.substr(slash));
      // The split made two arguments out of one operand, so the count grows along with arguments_.
      ++argumentCount_;
    } else {
      arguments_.Add(std::move(item));
    }
  }
  CheckArguments();
}

std::string TPSSetCIEBasedColor::GetAsString() const {
  // Without arguments nothing is written, not even the operator, which would otherwise stand there
  // without its operands.
  if (arguments_.Count() == 0) return {};
  std::string out;
  for (int32_t i = 0; i < arguments_.Count(); ++i) {
    if (i > 0) out += ' ';
    out += arguments_.Strings(i);
  }
  return out + " " + std::string(OperatorText(PostScriptType()));
}

// ---- text showing ----

void TPSTextShowPosition::DoReadFromStack(TFasterStringList& stack) {
  // Only the string operand: operands before it are no part of this operator and stay for the parser
  // to report.
  text_ = DecodeStringOperand(PopOperand(stack));
}

// The decoded bytes are written as an escaped literal even when they were read as hex: "<41>"
// comes back as "(A)". The closing parenthesis ends the operand, so no space is needed before the
// operator.
std::string TPSTextShowPosition::GetAsString() const {
  return "(" + EscapePdfLiteral(text_) + ")" + std::string(OperatorText(PostScriptType()));
}

// The operands stand in the order word spacing, character spacing, string, so they come off in the
// opposite order. GetAsString writes them in stream order again.
void TPSTextNextLineShowSpacing::DoReadFromStack(TFasterStringList& stack) {
  text_ = DecodeStringOperand(PopOperand(stack));
  characterSpacing_ = ParseOperandNumber(PopOperand(stack));
  wordSpacing_ = ParseOperandNumber(PopOperand(stack));
}

std::string TPSTextNextLineShowSpacing::GetAsString() const {
  return FormatOperandNumber(wordSpacing_, 5) + " " + FormatOperandNumber(characterSpacing_, 5) + " (" +
         EscapePdfLiteral(text_) + ") \"";
}

void TPSTextExt::DoReadFromStack(TFasterStringList& stack) {
  // The array from its "[" on; without one, every operand.
  int32_t from = 0;
  // Searches from the end, so the nearest "[" wins and operands before it stay on the stack.
  for (int32_t i = stack.Count() - 1; i >= 0; --i)
    if (stack.Strings(i) == "[") {
      from = i;
      break;
    }
  std::vector<std::string> work;
  // The operands are copied before the stack is cut back, since they are needed in forward order
  // below.
  for (int32_t i = from; i < stack.Count(); ++i)
    work.push_back(stack.Strings(i));
  while (stack.Count() > from)
    stack.Delete(stack.Count() - 1);

  // Points into list_, which holds because nothing is added to the list while pending is set: a
  // string fills the item, a number adds to it and "]" clears the pointer. For "[ -120 -30 (A) (B)
  // 50 ]" the result is A with -150, B with 0, and an empty text with 50.
  TPSTextItem* pending = nullptr;  // an item that has its offset and waits for its string
  for (const std::string& raw : work) {
    const std::string item = TrimOperand(raw);
    if (item.empty()) continue;
    if (item[0] == '(' || item[0] == '<') {
      if (pending) {
        pending->Text = DecodeStringOperand(item);
        pending = nullptr;
      } else {
        list_.push_back({DecodeStringOperand(item), 0});
      }
    } else if (StartsNumber(item[0])) {
      const double offset = ParseOperandNumber(item[0] == '+' ? std::string_view(item).substr(1) : item);
      // Numbers in a row add up, as they do when the text is shown.
      if (pending) {
        pending->GlyphOffset += offset;
      } else {
        list_.push_back({{}, offset});
        pending = &list_.back();
      }
    } else if (item[0] == ']') {
      pending = nullptr;
    }
  }
}

std::string TPSTextExt::GetAsString() const {
  std::string out = "[";
  for (size_t i = 0; i < list_.size(); ++i) {
    if (i > 0 || list_[i].GlyphOffset != 0) {
      // An offset too small to write reads back as none: a leading "0" would add an item.
      const std::string offset = FormatOperandNumber(list_[i].GlyphOffset, 3);
      // The first item leaves out a zero offset, while later ones write it: A with 0 and B with 0
      // give "[(A)0(B)]TJ". A number with no string after it comes back with an empty one, as in
      // "50()".
      if (i > 0 || offset != "0") out += offset;
    }
    out += "(" + EscapePdfLiteral(list_[i].Text) + ")";
  }
  return out + "]TJ";
}

// ---- marked content ----

void TPSMarkedContentTag::DoReadFromStack(TFasterStringList& stack) {
  tagName_ = PopOperand(stack);
  // The tag is a name; anything else would be written back as a name followed by something else.
  if (tagName_.empty() || tagName_[0] != '/') SetMalformed();
  // The slash is dropped for storage and GetAsString puts it back. The rest stays as read, with
  // any "#" escapes still in it, so it is written out without encoding.
  const size_t slash = tagName_.find('/');
  if (slash != std::string::npos) tagName_.erase(slash, 1);
}

std::string TPSMarkedContentTag::GetAsString() const {
  return "/" + tagName_ + " " + std::string(OperatorText(PostScriptType()));
}

void TPSMarkedContentProps::DoReadFromStack(TFasterStringList& stack) {
  // The tag and the property list are the last two operands; earlier ones are not ours.
  const int32_t from = std::max(0, stack.Count() - 2);
  // The two operands are put together as text and tokenized again, because the property list may
  // be a whole dictionary that has to become an object. The text also serves the debug message on
  // failure.
  const std::string text = JoinStack(stack, from);
  try {
    TMemoryStream source{std::string_view(text)};
    TPdfTokenizer tokenizer(&source, nullptr,
                            PostScriptType() == psMarkedContentPropsBegin ? objectManager_ : nullptr);
    std::unique_ptr<TPdfBaseObject> first = tokenizer.LoadCurrentObject();
    if (first) {
      if (first->ObjectType() == otName) tagName_ = static_cast<TPdfName&>(*first).Name();
      // A tag that is no name, no property list, or more than the two objects cannot be written back
      // as the same operator.
      if (first->ObjectType() != otName) SetMalformed();
      first.reset();
      properties_ = tokenizer.LoadCurrentObject();
      // The second load checks that nothing follows the property list; a third object means the
      // operands held more than a tag and one property.
      if (!properties_ || tokenizer.LoadCurrentObject()) SetMalformed();
    } else {
      SetMalformed();
    }
  } catch (const Exception& error) {
    GetPdfPlatform().DebugPrint(PostScriptType() == psMarkedContentPropsBegin
                                    ? "error parsing begin marked content sequence (BDC): %s (%s)"
                                    : "Error parsing marked content point (DP): %s (%s)",
                                std::string(error.what()), text);
    SetMalformed();
    // Returns before the stack is cut, so after a parse error the operands stay on it. Operands
    // that were merely flagged as malformed are still removed below.
    return;
  }
  while (stack.Count() > from)
    stack.Delete(stack.Count() - 1);
}

std::string TPSMarkedContentProps::GetAsString() const {
  std::string comment;
  if (IsCommentObject(*this, comment)) {
    // A comment stays a comment; a line end inside it would end it early.
    for (char& c : comment)
      if (c == '\r' || c == '\n') c = ' ';
    // An empty comment keeps one byte, as a comment needs one to be read back.
    return comment.empty() ? "% " : "%" + comment;
  }
  // Reading may have left no property object, for example after a parse error or with a lone tag.
  // Writing such an operator throws, so callers need to look at the malformed state first.
  if (!properties_)
    throw EAssertionFailed(PostScriptType() == psMarkedContentPropsBegin ? "Tag properties not assigned"
                                                                         : "tag properties not assigned");
  if (PostScriptType() == psMarkedContentPropsBegin)
    return "/" + EncodePdfName(tagName_) + " " + properties_->AsString() + " BDC";
  return "/" + EncodePdfName(tagName_) + " " + TrimOperand(properties_->AsString()) + " DP";
}

// Represents a content comment as a marked content point whose dictionary holds a single "Content"
// string. IsCommentObject recognizes exactly this shape, and GetAsString then writes "%" and the
// text instead of a DP operator, so the two functions must change together.
std::unique_ptr<TPSMarkedContentPointProps> MakeCommentObject(std::string text) {
  auto object = std::make_unique<TPSMarkedContentPointProps>();
  object->SetTagName(kCommentTag);
  auto properties = std::make_unique<TPdfDictionary>();
  properties->Add("Content", TPdfString::CreateFromByteString(std::move(text)));
  object->SetTagProperties(std::move(properties));
  return object;
}

// Sets text only when it returns true. The static casts rest on the checks before them: the
// command type for the operator, and ObjectType for the dictionary and the string.
bool IsCommentObject(const TPSObjectWrapper& object, std::string& text) {
  if (object.PostScriptType() != psMarkedContentPointProps) return false;
  const auto& point = static_cast<const TPSMarkedContentProps&>(object);
  if (point.TagName() != kCommentTag || !point.TagProperties() ||
      point.TagProperties()->ObjectType() != otDictionary)
    return false;
  const auto& properties = static_cast<const TPdfDictionary&>(*point.TagProperties());
  const TPdfBaseObject* content = properties.Lookup("Content");
  // The dictionary must hold nothing besides "Content". With a further entry the object counts as
  // an ordinary marked content point, so that entry is not lost in writing.
  if (properties.Count() != 1 || !content || content->ObjectType() != otString) return false;
  text = static_cast<const TPdfString&>(*content).TextAsByteString();
  return true;
}

// ---- inline images ----

TPSInLineImage::TPSInLineImage(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : TPSObjectWrapper(psImageData), objectManager_(objectManager), fontManager_(std::move(fontManager)) {
  // These defaults describe a 0 by 0 image, and GetAsString writes them as they stand until
  // DoReadFromStack replaces the list.
  for (const char* item : {"<<", "/W 0", "/H 0", "/CS G", "/BPC 8", "/F []", ">>"})
    commandList_.Add(item);
}

void TPSInLineImage::DoReadFromStack(TFasterStringList& stack) {
  commandList_.Clear();
  // A count of -1 takes the whole stack, since every operand before the image data belongs to its
  // dictionary.
  for (std::string& item : TakeLast(stack, -1)) {
    if (TrimOperand(item).empty()) {
      // A value of control bytes only cannot be written back: the entries after it would pair anew.
      if (!item.empty()) SetMalformed();
      continue;
    }
    if (item != "EI") commandList_.Add(std::move(item));
  }

  static constexpr std::pair<std::string_view, TStreamFilter> kFilters[] = {
      {"/AHx", sfASCIIHex},      {"/ASCIIHexDecode", sfASCIIHex},
      {"/A85", sfASCII85},       {"/ASCII85Decode", sfASCII85},
      {"/LZW", sfLZW},           {"/LZWDecode", sfLZW},
      {"/Fl", sfFlate},          {"/FlateDecode", sfFlate},
      {"/RL", sfRunLength},      {"/RunLengthDecode", sfRunLength},
      {"/CCF", sfCCITTFax},      {"/CCITTFaxDecode", sfCCITTFax},
      {"/DCT", sfDCT},           {"/DCTDecode", sfDCT},
      {"/JBIG2Decode", sfJBig2}, {"/JPXDecode", sfJPeg2000}};
  // Must be done before LoadImage, which picks its way of finding the data's end from filters_.
  // Comparing the entries after the key one by one covers both a single name and an array of
  // names.
  const int32_t filterKey = IndexOfKey("/F", "/Filter");
  if (filterKey >= 0)
    for (int32_t i = filterKey + 1; i < commandList_.Count(); ++i)
      for (const auto& [name, filter] : kFilters)
        if (commandList_.Strings(i) == name) filters_.Include(filter);

  const int32_t decodeKey = IndexOfKey("/D", "/Decode");
  if (decodeKey >= 0) {
    decodeArray_.clear();
    // The offset of 2 steps over the key and the opening bracket: "/D [ 1 0 ]" gives 1 and 0.
    // Without the key decodeArray_ keeps what it had.
    for (int32_t i = decodeKey + 2; i < commandList_.Count() && commandList_.Strings(i) != "]"; ++i)
      decodeArray_.push_back(ParseOperandNumber(commandList_.Strings(i)));
  }
}

namespace {

// Returns the index just past the "~>" marker, or the data size when there is none. The test on i
// + 1 keeps the second byte in range and also holds for empty data.
size_t FindEndOfAscii85Data(std::span<const uint8_t> data, size_t start) {
  for (size_t i = start; i + 1 < data.size(); ++i)
    if (data[i] == '~' && data[i + 1] == '>') return i + 2;
  return data.size();
}

bool IsImageWhite(uint8_t c) {
  return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

}  // namespace

// Stores the image bytes from position on in imageData_ and returns where parsing goes on, just
// past "EI" when that was found. Only ASCII85 data has an end marker that is used here; other
// data, ASCIIHex included, is searched for an "EI" that looks like the operator and not like image
// bytes.
size_t TPSInLineImage::LoadImage(std::span<const uint8_t> data, size_t position) {
  const bool textData = filters_.Contains(sfASCII85) || filters_.Contains(sfASCIIHex);
  if (textData)
    while (position < data.size() && IsImageWhite(data[position]))
      ++position;
  // The position may lie past the end of the data; clamping it keeps the iterators below valid.
  const size_t start = std::min(position, data.size());
  endFound_ = true;

  if (filters_.Contains(sfASCII85)) {
    const size_t end = FindEndOfAscii85Data(data, start);
    // The "~>" marker stays part of the image data, so GetAsString writes it back with the rest.
    imageData_.assign(data.begin() + ptrdiff_t(start), data.begin() + ptrdiff_t(end));
    size_t next = end;
    while (next < data.size() && IsImageWhite(data[next]))
      ++next;
    if (next + 1 < data.size() + 0 && data[next] == 'E' && data[next + 1] == 'I') {
      // The "EI" is consumed here. When "~>" was found but no "EI" follows, endFound_ stays true
      // and parsing resumes at the next byte that is not white space.
      next += 2;
    } else if (end >= data.size()) {
      endFound_ = false;
    }
    return next;
  }

  // State 0 looks for "E", 1 wants "I" next, 2 wants a line end or space, and 3 checks that what
  // follows looks like content text. Any mismatch goes back to 0, because the letters "EI" can
  // occur by chance in binary data.
  int state = 0;
  int count = 0;
  size_t candidate = 0;
  size_t end = data.size();
  bool accepted = false;
  for (size_t i = start; i < data.size() && !accepted; ++i) {
    // Too few bytes remain for the full check, so the candidate is accepted. In "xEI Q" plus a
    // line end, the "E" is at 1 and the last byte is reached in state 3: the image is "x" and the
    // result is 3.
    if (i + 1 == data.size() && (state == 2 || state == 3)) {
      end = candidate;
      accepted = true;
      break;
    }
    const uint8_t c = data[i];
    switch (state) {
      case 0:
        if (c == 'E') {
          candidate = i;
          state = 1;
        }
        break;
      case 1:
        state = c == 'I' ? 2 : 0;
        break;
      case 2:
        if (c == '\n' || c == '\r' || c == ' ') {
          state = 3;
          count = 0;
        } else {
          state = 0;
        }
        break;
      default:
        if (c == 8 || c == '\n' || c == '\r') {
          ++count;
        } else if (c < 0x20 || c > 0x7E || c == ';' || c == '?' || c == 'A' || c == 'D' || c == 'Z') {
          state = 0;
        } else {
          ++count;
        }
        // Ten acceptable bytes in a row after the separator settle it.
        if (state == 3 && count >= 10) {
          end = candidate;
          accepted = true;
        }
        break;
    }
  }
  // No end was found, so everything left becomes image data and endFound_ tells the caller.
  if (!accepted) {
    endFound_ = false;
    imageData_.assign(data.begin() + ptrdiff_t(start), data.end());
    return data.size();
  }
  imageData_.assign(data.begin() + ptrdiff_t(start), data.begin() + ptrdiff_t(end));
  // White space before "EI" remains in imageData_, which is why GetAsString can append "EI "
  // directly after the bytes.
  return end + 2;
}

std::string TPSInLineImage::GetAsString() const {
  std::string out = "BI\n";
  for (int32_t i = 0; i < commandList_.Count(); ++i) {
    const std::string& item = commandList_.Strings(i);
    // The opening "BI" has been written above, so one that came in with the entries is left out.
    if (item == "/BI" || (i == 0 && item == "BI")) continue;
    out += item;
    out += ' ';
  }
  out += "ID ";
  out += imageData_;
  out += "EI ";
  return out;
}

// Keys are looked for where keys stand: a name among the values (the /I of an indexed colour space, the
// /DCT of a filter list) is no key.
int32_t TPSInLineImage::IndexOfKey(std::string_view shortKey, std::string_view longKey) const {
  const int32_t count = commandList_.Count();
  for (int32_t i = 0; i < count;) {
    const std::string& item = commandList_.Strings(i);
    if (item == "<<" || item == ">>" || item == "BI" || item == "/BI") {
      ++i;
      continue;
    }
    if (SameTextAscii(item, shortKey) || SameTextAscii(item, longKey)) return i;
    // Past the value: one token, or an array or dictionary to its matching end.
    if (++i >= count) break;
    int32_t depth = 0;
    // Runs at least once, so a value of one token is passed too. In "/CS [ /I /RGB 1 ] /W 8" the
    // depth goes to 1 at "[" and back to 0 at "]", and the search resumes at "/W" without having
    // compared "/I".
    do {
      const std::string& token = commandList_.Strings(i);
      if (token == "[" || token == "<<") ++depth;
      // The depth is not taken below zero, so a stray closing token counts as a plain value.
      if ((token == "]" || token == ">>") && depth > 0) --depth;
      ++i;
    } while (depth > 0 && i < count);
  }
  return -1;
}

// Gives an empty string both for a missing key and for a key without a value, where IntegerOf and
// BooleanOf go through ValueAfter and throw in the second case.
std::string TPSInLineImage::ValueOf(std::string_view shortKey, std::string_view longKey) const {
  const int32_t index = IndexOfKey(shortKey, longKey);
  return index >= 0 && index + 1 < commandList_.Count() ? commandList_.Strings(index + 1) : std::string();
}

const std::string& TPSInLineImage::ValueAfter(int32_t index) const {
  return commandList_.Strings(index + 1);  // EListError for a key without value
}

int32_t TPSInLineImage::IntegerOf(std::string_view shortKey, std::string_view longKey) const {
  const int32_t index = IndexOfKey(shortKey, longKey);
  if (index < 0) return 0;
  int64_t value = 0;
  // A value that is no whole integer or does not fit an int32_t reads as 0, the same as a missing
  // key.
  if (!ParseInteger(ValueAfter(index), value) || value < INT32_MIN || value > INT32_MAX) return 0;
  return int32_t(value);
}

bool TPSInLineImage::BooleanOf(std::string_view shortKey, std::string_view longKey) const {
  const int32_t index = IndexOfKey(shortKey, longKey);
  return index >= 0 && SameTextAscii(ValueAfter(index), "true");
}

std::string TPSInLineImage::ColorSpaceName() const {
  // The name is worked out once and then kept, so later changes to commandList_ are not seen. An
  // empty result is not remembered and is worked out again on the next call.
  if (!colorSpaceName_.empty()) return colorSpaceName_;
  auto anywhere = [this](std::string_view name) {
    for (int32_t i = 0; i < commandList_.Count(); ++i)
      if (SameTextAscii(commandList_.Strings(i), name)) return true;
    return false;
  };
  auto byDepth = [this]() -> std::string {
    switch (BitsPerComponent()) {
      case 1:
        return "DeviceGray";
      case 3:
        return "DeviceRGB";
      case 4:
        return "DeviceCMYK";
      default:
        return "";
    }
  };
  auto map = [](const std::string& item) -> std::string {
    if (item == "/I" || item == "/Indexed") return "Indexed";
    if (item == "/CMYK" || item == "/DeviceCMYK") return "DeviceCMYK";
    if (item == "/G" || item == "/DeviceGray") return "DeviceGray";
    if (item == "/RGB" || item == "/DeviceRGB") return "DeviceRGB";
    return {};
  };
  std::string result;
  int32_t key = -1;
  for (int32_t i = 0; i < commandList_.Count() && key < 0; ++i)
    if (SameTextAscii(commandList_.Strings(i), "/CS")) key = i;
  if (key < 0) {
    // Without a "/CS" key the entries are searched for a known name. "/Indexed" must come first,
    // because an indexed space also names its base: "[ /Indexed /DeviceRGB" has to give "Indexed".
    if (anywhere("/Indexed"))
      result = "Indexed";
    else if (anywhere("/CMYK") || anywhere("/DeviceCMYK"))
      result = "DeviceCMYK";
    else if (anywhere("/G") || anywhere("/DeviceGray"))
      result = "DeviceGray";
    else if (anywhere("/RGB") || anywhere("/DeviceRGB"))
      result = "DeviceRGB";
    else
      result = byDepth();
  } else {
    const std::string& value = ValueAfter(key);
    if (value == "[" && key + 2 < commandList_.Count()) {
      // The entry at key + 2 is the first one inside the array and names the kind of space: "/CS [
      // /I /RGB" gives "Indexed".
      result = map(commandList_.Strings(key + 2));
      if (result.empty()) result = byDepth();
    } else {
      result = map(value);
      // An unknown name is kept as the result, so a resource name such as "/CS0" ends up as "CS0"
      // once the slash is removed below.
      if (result.empty()) result = value;
    }
  }
  if (result.size() > 1 && result[0] == '/') result.erase(0, 1);
  colorSpaceName_ = result;
  return result;
}
