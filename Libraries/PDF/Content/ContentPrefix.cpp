#include "Libraries/PDF/Content/ContentPrefix.h"

#include <string_view>

namespace {

bool IsCutContentWhite(uint8_t c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool IsCutContentDelimiter(uint8_t c) {
  return std::string_view("()<>[]{}/%").find(char(c)) != std::string_view::npos;
}

bool IsCutContentRegular(uint8_t c) {
  return !IsCutContentWhite(c) && !IsCutContentDelimiter(c);
}

// A token that is an operand, not an operator: a number or one of the three keywords of values.
bool IsCutOperandWord(std::string_view word) {
  if (word == "true" || word == "false" || word == "null") return true;
  return word.find_first_not_of("+-.0123456789") == std::string_view::npos;
}

// Walks the content once, noting where the last whole operation ends and what is open there.
class TContentCut {
 public:
  explicit TContentCut(std::span<const uint8_t> data) : data_(data) {}

  std::vector<uint8_t> Prefix() {
    Walk();
    std::vector<uint8_t> result(data_.begin(), data_.begin() + std::ptrdiff_t(wholeEnd_));
    for (auto open = open_.rbegin(); open != open_.rend(); ++open) {
      const std::string_view closer = *open == 'q' ? "Q" : *open == 'T' ? "ET" : *open == 'M' ? "EMC" : "EX";
      result.push_back('\n');
      result.insert(result.end(), closer.begin(), closer.end());
    }
    if (!open_.empty()) result.push_back('\n');
    return result;
  }

 private:
  void Walk() {
    const size_t n = data_.size();
    while (pos_ < n) {
      const uint8_t c = data_[pos_];
      if (IsCutContentWhite(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < n && data_[pos_] != '\n' && data_[pos_] != '\r')
          ++pos_;
      } else if (c == '(') {
        if (!SkipLiteralString()) return;
      } else if (c == '<' && pos_ + 1 < n && data_[pos_ + 1] == '<') {
        pos_ += 2;
        ++nesting_;
      } else if (c == '<') {
        while (++pos_ < n && data_[pos_] != '>') {
        }
        if (pos_ == n) return;
        ++pos_;
      } else if (c == '>' && pos_ + 1 < n && data_[pos_ + 1] == '>') {
        pos_ += 2;
        nesting_ = nesting_ > 0 ? nesting_ - 1 : 0;
      } else if (c == '[' || c == '{') {
        ++pos_;
        ++nesting_;
      } else if (c == ']' || c == '}' || c == ')' || c == '>') {
        ++pos_;
        if (c == ']' || c == '}') nesting_ = nesting_ > 0 ? nesting_ - 1 : 0;
      } else if (c == '/') {
        while (++pos_ < n && IsCutContentRegular(data_[pos_])) {
        }
      } else {
        const size_t start = pos_;
        while (pos_ < n && IsCutContentRegular(data_[pos_]))
          ++pos_;
        // A word the data end in may be the start of a longer one ("T" of "Tj").
        if (pos_ == n) return;
        const std::string_view word(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start);
        if (nesting_ > 0 || IsCutOperandWord(word)) continue;
        if (!Operator(word)) return;
      }
    }
  }

  // False when the data end inside the operation (inline image data without their end).
  bool Operator(std::string_view word) {
    if (inlineImage_) {
      if (word != "ID") return true;
      inlineImage_ = false;
      return SkipInlineImageData();
    }
    if (word == "BI") {
      inlineImage_ = true;
      return true;
    }
    if (word == "q") {
      open_.push_back('q');
    } else if (word == "BT") {
      open_.push_back('T');
    } else if (word == "BMC" || word == "BDC") {
      open_.push_back('M');
    } else if (word == "BX") {
      open_.push_back('X');
    } else {
      // Only the innermost one is closed: a closer that matches nothing there is left as the content has it.
      const char closes = word == "Q"     ? 'q'
                          : word == "ET"  ? 'T'
                          : word == "EMC" ? 'M'
                          : word == "EX"  ? 'X'
                                          : 0;
      if (closes != 0 && !open_.empty() && open_.back() == closes) open_.pop_back();
    }
    wholeEnd_ = pos_;
    return true;
  }

  bool SkipLiteralString() {
    const size_t n = data_.size();
    int depth = 0;
    while (pos_ < n) {
      const uint8_t c = data_[pos_++];
      if (c == '\\') {
        if (pos_ == n) return false;
        ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  // The data of an inline image: after "ID" and one white byte, up to "EI" standing as a word of its own.
  bool SkipInlineImageData() {
    const size_t n = data_.size();
    size_t at = pos_ + 1;
    for (; at + 2 < n; ++at) {
      if (data_[at] == 'E' && data_[at + 1] == 'I' && IsCutContentWhite(data_[at - 1]) &&
          !IsCutContentRegular(data_[at + 2]))
        break;
    }
    if (at + 2 >= n) return false;
    pos_ = at + 2;
    wholeEnd_ = pos_;
    return true;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  size_t wholeEnd_ = 0;
  int64_t nesting_ = 0;  // arrays and dictionaries open at the position
  bool inlineImage_ = false;
  std::vector<char> open_;  // 'q', 'T' (BT), 'M' (BMC, BDC), 'X' (BX), innermost last
};

}  // namespace

std::vector<uint8_t> WholeContentPrefix(std::span<const uint8_t> content) {
  return TContentCut(content).Prefix();
}
