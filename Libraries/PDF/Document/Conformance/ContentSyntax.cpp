/*
 * Scans the raw bytes of content streams and of CMaps for values beyond the PDF/A-1 limits, and
 * content for broken syntax as well. The content scan picks a handler by the first byte of each
 * token; the handler moves the shared position past the token, adds its fault bits and counts the
 * value in the innermost open container. Between BI and ID the token texts are gathered too,
 * because the inline image reader needs them to find where the image data ends. The CMap scan is a
 * state machine fed with decoded pieces, and must be asked for its verdict after the last piece.
 * Neither scanner resets itself, so each run takes a new object.
 */
#include "Libraries/PDF/Document/Conformance/ContentSyntax.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "Libraries/PDF/Content/PostScriptParser.h"
#include "Libraries/PDF/Content/PsObjects.h"
#include "Libraries/PDF/Objects/FasterStringList.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Gives -1 for any other byte; since 0 is a valid digit, callers test for >= 0.
int HexDigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsOctalDigit(uint8_t c) {
  return c >= '0' && c <= '7';
}

// Whether the word is a number as content writes one: a sign, digits and at most one point, at least
// one digit.
bool IsNumberWord(std::string_view word, bool& real) {
  // At most one sign is skipped, so "-.5" is a real, while "-" (no digit), "1.2.3" (second point)
  // and "1e5" fail and are looked up as operators instead.
  size_t i = word.empty() || (word[0] != '+' && word[0] != '-') ? 0 : 1;
  bool digit = false;
  real = false;
  for (; i < word.size(); ++i) {
    if (word[i] >= '0' && word[i] <= '9') {
      digit = true;
    } else if (word[i] == '.' && !real) {
      real = true;
    } else {
      return false;
    }
  }
  return digit;
}

class TContentScan {
 public:
  explicit TContentScan(std::span<const uint8_t> data) : data_(data) {}

  uint16_t Run() {
    while (pos_ < data_.size()) {
      const uint8_t c = data_[pos_];
      if (IsPdfWhiteByte(c)) {
        ++pos_;
      } else if (c == '%') {
        // Stops before the end of line, which the main loop then skips as white space. A "%"
        // inside a string never gets here, as the string handler has consumed it.
        while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r')
          ++pos_;
      } else if (c == '(') {
        ++pos_;
        LiteralString();
      } else if (c == '<') {
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
          pos_ += 2;
          Open(true, "<<");
        } else {
          ++pos_;
          HexString();
        }
      } else if (c == '>') {
        pos_ += pos_ + 1 < data_.size() && data_[pos_ + 1] == '>' ? 2 : 1;
        Close(true, ">>");
      } else if (c == '[') {
        ++pos_;
        Open(false, "[");
      } else if (c == ']') {
        ++pos_;
        Close(false, "]");
      } else if (c == '/') {
        ++pos_;
        Name();
      } else if (c == '{' || c == '}' || c == ')') {
        // Braces belong to PostScript functions, a lone ")" to nothing: no content operator takes them.
        ++pos_;
        faults_ |= csfUnknownOperator;
      } else {
        Word();
      }
    }
    return faults_;
  }

 private:
  struct TOpen {
    bool Dictionary;
    // Keys and values of a dictionary count separately here; Close halves the sum.
    int64_t Items;
  };

  // One value more in the array or dictionary open, and its text for an inline image's dictionary.
  void Item(std::string_view text) {
    if (!open_.empty()) ++open_.back().Items;
    if (inImage_) imageTokens_.Add(std::string(text));
  }

  void Open(bool dictionary, std::string_view text) {
    if (inImage_) imageTokens_.Add(std::string(text));
    // Deeper than the parser reads, the content is unreadable anyway: the levels are only counted.
    if (open_.size() >= size_t(kMaxContentNesting))
      ++beyond_;
    else
      open_.push_back({dictionary, 0});
  }

  // The levels that were only counted are the innermost ones, so they close first, with no check
  // of their kind. A closer that does not match the innermost container is ignored and leaves that
  // container open.
  void Close(bool dictionary, std::string_view text) {
    if (beyond_ > 0) {
      --beyond_;
      return;
    }
    if (open_.empty() || open_.back().Dictionary != dictionary) return;
    const int64_t items = open_.back().Items;
    open_.pop_back();
    // Rounded up, so a key without a value counts as an entry: 8190 items are 4095 entries and
    // pass, 8191 make 4096 and are a fault.
    if (dictionary && (items + 1) / 2 > pdfa_limits::kMaxDictionaryEntries) faults_ |= csfLargeDictionary;
    if (!dictionary && items > pdfa_limits::kMaxArrayItems) faults_ |= csfLongArray;
    // The closed container is itself one item of the one around it.
    if (!open_.empty()) ++open_.back().Items;
    if (inImage_) imageTokens_.Add(std::string(text));
  }

  // Entered just past the "(". The length counts the bytes the string stands for, not those
  // written: "(a\051b)" has length 3. Balanced inner parentheses belong to the string and count;
  // the closing one does not.
  void LiteralString() {
    const size_t start = pos_ - 1;
    size_t length = 0;
    int64_t depth = 1;
    while (pos_ < data_.size()) {
      const uint8_t c = data_[pos_++];
      if (c == '\\') {
        if (pos_ >= data_.size()) break;
        const uint8_t escaped = data_[pos_++];
        if (IsOctalDigit(escaped)) {
          // An octal escape has at most three digits, the first already read: "\0534" is one byte
          // followed by the character 4.
          for (int more = 0; more < 2 && pos_ < data_.size() && IsOctalDigit(data_[pos_]); ++more)
            ++pos_;
          ++length;
        } else if (escaped == '\r') {
          // A line continued: the end of line stands for nothing.
          if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
        } else if (escaped != '\n') {
          ++length;
        }
        continue;
      }
      if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      } else if (c == '\r' && pos_ < data_.size() && data_[pos_] == '\n') {
        ++pos_;  // an end of line of two bytes is one byte of the string
      }
      ++length;
    }
    if (length > pdfa_limits::kMaxStringBytes) faults_ |= csfLongString;
    // Outside an inline image only the count of items matters, so a placeholder saves copying the
    // string.
    Item(inImage_ ? std::string_view(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start)
                  : std::string_view("()"));
  }

  void HexString() {
    size_t digits = 0;
    while (pos_ < data_.size() && data_[pos_] != '>') {
      const uint8_t c = data_[pos_++];
      if (HexDigitValue(c) >= 0)
        ++digits;
      else if (!IsPdfWhiteByte(c))
        faults_ |= csfHexBadDigit;
    }
    if (pos_ < data_.size()) ++pos_;
    // A missing last digit still makes a byte: "<901>" has three digits, which is a fault, and
    // counts as two bytes.
    if (digits % 2 != 0) faults_ |= csfHexOddDigits;
    if ((digits + 1) / 2 > pdfa_limits::kMaxStringBytes) faults_ |= csfLongString;
    Item("<>");
  }

  void Name() {
    const size_t start = pos_;
    size_t length = 0;
    while (pos_ < data_.size() && !IsPdfWhiteByte(data_[pos_]) && !IsPdfDelimiterByte(data_[pos_])) {
      // An escape counts as the one byte it stands for, so "A#42" has length 2. A "#" without two
      // hex digits after it counts as itself.
      if (data_[pos_] == '#' && pos_ + 2 < data_.size() && HexDigitValue(data_[pos_ + 1]) >= 0 &&
          HexDigitValue(data_[pos_ + 2]) >= 0)
        pos_ += 3;
      else
        ++pos_;
      ++length;
    }
    if (length > pdfa_limits::kMaxNameBytes) faults_ |= csfLongName;
    Item("/" + std::string(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start));
  }

  // Relies on IsNumberWord having accepted the word, so it is not empty and holds a digit.
  void Number(std::string_view word, bool real) {
    if (real) {
      if (std::fabs(std::strtod(std::string(word).c_str(), nullptr)) > pdfa_limits::kMaxReal)
        faults_ |= csfRealRange;
      return;
    }
    const bool negative = word[0] == '-';
    size_t first = word[0] == '-' || word[0] == '+' ? 1 : 0;
    // Leading zeros must not count towards the length test below; the last digit stays, so "000"
    // becomes "0".
    while (first + 1 < word.size() && word[first] == '0')
      ++first;
    const std::string_view digits = word.substr(first);
    // More than ten digits is out of range whatever they are, and ten always fit in 64 bits, so
    // the conversion cannot overflow. "-2147483648" passes, "2147483648" sets csfIntegerAbove.
    const bool beyond = digits.size() > 10 || [&] {
      const int64_t value = std::strtoll(std::string(digits).c_str(), nullptr, 10);
      return negative ? -value < pdfa_limits::kMinInteger : value > pdfa_limits::kMaxInteger;
    }();
    if (beyond) faults_ |= negative ? csfIntegerBelow : csfIntegerAbove;
  }

  // Every delimiter and white-space byte is handled before this is called, so at least one byte is
  // consumed and the main loop always advances.
  void Word() {
    const size_t start = pos_;
    while (pos_ < data_.size() && !IsPdfWhiteByte(data_[pos_]) && !IsPdfDelimiterByte(data_[pos_]))
      ++pos_;
    const std::string_view word(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start);
    bool real = false;
    if (IsNumberWord(word, real)) {
      Number(word, real);
      Item(word);
      return;
    }
    if (word == "true" || word == "false" || word == "null") {
      Item(word);
      return;
    }
    // Only an ID that follows a BI starts image data; any other goes through the operator lookup.
    if (word == "ID" && inImage_) {
      ImageData();
      return;
    }
    switch (FindOperator(word)) {
      case psNone:
        faults_ |= csfUnknownOperator;
        break;
      case psBeginImage:
        inImage_ = true;
        imageTokens_.Clear();
        break;
      case psInlineObject:
        faults_ |= csfPostScript;
        break;
      default:
        break;
    }
  }

  // The data of an inline image, skipped as the content parser skips it.
  void ImageData() {
    inImage_ = false;
    // Just one white-space byte separates ID from the data; a second may already be a byte of the
    // image.
    if (pos_ < data_.size() && IsPdfWhiteByte(data_[pos_])) ++pos_;
    TPSInLineImage image(nullptr, nullptr);
    image.ReadFromStack(imageTokens_);
    imageTokens_.Clear();
    pos_ = image.LoadImage(data_, pos_);
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  uint16_t faults_ = 0;
  std::vector<TOpen> open_;
  int64_t beyond_ = 0;
  bool inImage_ = false;
  TFasterStringList imageTokens_;
};

// The CID mappings of a CMap, read a piece at a time: every hex string and integer after a
// begincidrange, begincidchar or beginnotdefrange up to its end keyword, as the groups of each (a range
// gives its first and last code and its first CID, a single code its CID).
class TCMapCidScan {
 public:
  // False once a CID beyond the limit was met.
  bool Feed(std::span<const uint8_t> piece) {
    // The state lives in members, so a word or hex string split between two pieces is still read
    // as one.
    for (const uint8_t c : piece) {
      if (inHex_) {
        if (c == '>') {
          inHex_ = false;
          Value(code_);
        } else if (HexDigitValue(c) >= 0) {
          // Codes are at most four bytes; longer ones only keep their last digits.
          code_ = (code_ << 4 | HexDigitValue(c)) & 0xFFFFFFFFLL;
        }
      } else if (c == '<') {
        EndWord();
        inHex_ = true;
        code_ = 0;
      } else if (IsPdfWhiteByte(c) || IsPdfDelimiterByte(c)) {
        EndWord();
      } else if (word_.size() < 32) {
        word_ += char(c);
      }
      if (beyond_) return false;
    }
    return true;
  }
  // A word that ends with the data has no delimiter after it to complete it, so it is judged here.
  bool Beyond() {
    EndWord();
    return beyond_;
  }

 private:
  void EndWord() {
    if (word_.empty()) return;
    if (word_ == "begincidrange" || word_ == "beginnotdefrange" || word_ == "begincidchar") {
      group_ = word_ == "begincidchar" ? 2 : 3;
      values_.clear();
    } else if (word_.starts_with("end")) {
      group_ = 0;
    } else if (group_ && word_.find_first_not_of("0123456789") == std::string::npos) {
      Value(word_.size() > 12 ? std::numeric_limits<int64_t>::max() / 2 : std::stoll(word_));
    }
    word_.clear();
  }
  // A value of the group read; the group judged when complete.
  void Value(int64_t value) {
    // Values outside the three sections, such as those of a codespace range, are dropped.
    if (!group_) return;
    values_.push_back(value);
    if (int32_t(values_.size()) < group_) return;
    // The highest CID of a range is its first plus the distance between the codes: <0000> <00FF>
    // 65300 reaches 65555 and is beyond the limit. A range with its codes reversed counts as a
    // single code.
    const int64_t last =
        group_ == 3 ? values_[2] + std::max<int64_t>(0, values_[1] - values_[0]) : values_[1];
    if (last > pdfa_limits::kMaxCid) beyond_ = true;
    values_.clear();
  }

  std::string word_;
  std::vector<int64_t> values_;
  int64_t code_ = 0;
  int32_t group_ = 0;
  bool inHex_ = false;
  bool beyond_ = false;
};

}  // namespace

uint16_t ContentSyntaxFaults(std::span<const uint8_t> content) {
  return TContentScan(content).Run();
}

bool CMapCidsBeyondLimit(TPdfStream& cmap) {
  TCMapCidScan scan;
  // Grows with the stored size: a CMap of 1000 bytes may decode to 16777216 + 64000 bytes.
  const int64_t limit = kMaxCMapBytes + 64 * cmap.Length();
  int64_t read = 0;
  try {
    cmap.DecodeInPieces([&](std::span<const uint8_t> piece) {
      read += int64_t(piece.size());
      return read <= limit && scan.Feed(piece);
    });
  } catch (const Exception&) {
    return true;
  }
  // Beyond comes last because it completes the final word, and it also reports a CID that made
  // Feed return false earlier.
  return read > limit || !cmap.LastError().empty() || scan.Beyond();
}
