#include "Libraries/PDF/Document/Conformance/FileStructure.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Libraries/PDF/Document/Conformance/PdfConformance.h"

namespace {

constexpr int64_t kFileBlock = 1 << 16;

bool IsEol(int c) {
  return c == '\r' || c == '\n';
}

bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}

// The bytes of the file by position, read a block at a time; -1 outside the file.
class TFileBytes {
 public:
  explicit TFileBytes(TStream& stream) : stream_(stream), size_(std::max<int64_t>(stream.GetSize(), 0)) {}

  int64_t Size() const { return size_; }
  int At(int64_t position) {
    if (position < 0 || position >= size_) return -1;
    if (position < start_ || position >= start_ + int64_t(block_.size())) Load(position);
    return block_[size_t(position - start_)];
  }
  // Whether the bytes at position are the text.
  bool Holds(int64_t position, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
      if (At(position + int64_t(i)) != uint8_t(text[i])) return false;
    return true;
  }

 private:
  void Load(int64_t position) {
    start_ = position - position % kFileBlock;
    block_.resize(size_t(std::min(kFileBlock, size_ - start_)));
    stream_.SetPosition(start_);
    const int64_t read = stream_.Read(block_.data(), int64_t(block_.size()));
    block_.resize(size_t(std::max<int64_t>(read, 0)));
  }

  TStream& stream_;
  int64_t size_;
  int64_t start_ = 0;
  std::vector<uint8_t> block_;
};

class TFileStructureScan {
 public:
  TFileStructureScan(TStream& stream, int64_t maxObjects) : bytes_(stream), maxObjects_(maxObjects) {}

  std::vector<int32_t> Run() {
    Header();
    while (pos_ < bytes_.Size())
      TopLevel();
    End();
    return faults_;
  }

 private:
  enum TKind : uint8_t { tkEnd, tkNumber, tkName, tkString, tkOpen, tkClose, tkWord };
  struct TToken {
    TKind Kind = tkEnd;
    std::string Text;  // words, names and numbers (at most a few bytes kept of long ones)
    int64_t Start = 0;
  };
  // What a dictionary at the top of an object or trailer holds of what the scan asks for.
  struct TTop {
    bool Dictionary = false;
    std::unordered_map<std::string, std::string> Values;  // /Length, /Type, /Linearized, /ID as text
  };
  struct TLengthCheck {
    int64_t Object;
    int64_t Found;
  };

  void Fault(int32_t code) {
    if (std::find(faults_.begin(), faults_.end(), code) == faults_.end()) faults_.push_back(code);
  }

  // "%PDF-n.n" at the very start, its line ended, and a comment of four binary bytes on the next.
  void Header() {
    if (bytes_.At(0) != '%') {
      Fault(kConfHeaderNoPercent);
    } else if (!bytes_.Holds(0, "%PDF-") || !IsDigit(bytes_.At(5)) || bytes_.At(6) != '.' ||
               !IsDigit(bytes_.At(7))) {
      Fault(kConfHeaderNotPdf);
    }
    int64_t at = 8;
    while (bytes_.At(at) == ' ' || bytes_.At(at) == '\t')
      ++at;
    at = SkipEol(at);
    bool tagged = at >= 0 && bytes_.At(at) == '%';
    for (int64_t i = 1; tagged && i <= 4; ++i)
      tagged = bytes_.At(at + i) >= 128;
    if (!tagged) Fault(kConfHeaderNoBinaryTag);
    pos_ = 0;
  }

  // The position after the end of line at position (CR LF counting as one); -1 when there is none.
  int64_t SkipEol(int64_t at) {
    if (bytes_.At(at) == '\r') return bytes_.At(at + 1) == '\n' ? at + 2 : at + 1;
    if (bytes_.At(at) == '\n') return at + 1;
    return -1;
  }

  void SkipWhiteAndComments() {
    while (pos_ < bytes_.Size()) {
      const int c = bytes_.At(pos_);
      if (IsPdfWhiteByte(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < bytes_.Size() && !IsEol(bytes_.At(pos_)))
          ++pos_;
      } else {
        return;
      }
    }
  }

  // The next token; strings and hex strings are read whole (hex strings judged on the way).
  TToken Next() {
    SkipWhiteAndComments();
    TToken token;
    token.Start = pos_;
    const int c = bytes_.At(pos_);
    if (c < 0) return token;
    if (c == '(') {
      ++pos_;
      int64_t depth = 1;
      while (pos_ < bytes_.Size() && depth > 0) {
        const int b = bytes_.At(pos_++);
        if (b == '\\')
          ++pos_;
        else if (b == '(')
          ++depth;
        else if (b == ')')
          --depth;
      }
      token.Kind = tkString;
    } else if (c == '<' && bytes_.At(pos_ + 1) == '<') {
      pos_ += 2;
      token.Kind = tkOpen;
      token.Text = "<<";
    } else if (c == '<') {
      ++pos_;
      int64_t digits = 0;
      while (pos_ < bytes_.Size() && bytes_.At(pos_) != '>') {
        const int b = bytes_.At(pos_++);
        if (IsDigit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'))
          ++digits;
        else if (!IsPdfWhiteByte(b))
          Fault(kConfHexBadDigit);
      }
      ++pos_;
      if (digits % 2 != 0) Fault(kConfHexOddDigits);
      token.Kind = tkString;
    } else if (c == '>' && bytes_.At(pos_ + 1) == '>') {
      pos_ += 2;
      token.Kind = tkClose;
      token.Text = ">>";
    } else if (c == '[' || c == ']' || c == '{' || c == '}') {
      ++pos_;
      token.Kind = c == '[' || c == '{' ? tkOpen : tkClose;
      token.Text = std::string(1, char(c));
    } else if (c == '/') {
      ++pos_;
      token.Kind = tkName;
      token.Text = "/" + Word();
    } else if (IsPdfDelimiterByte(c)) {
      ++pos_;  // a stray ")" or ">": nothing a reader takes
      token.Kind = tkWord;
    } else {
      token.Text = Word();
      token.Kind =
          IsDigit(token.Text[0]) || token.Text[0] == '-' || token.Text[0] == '+' || token.Text[0] == '.'
              ? tkNumber
              : tkWord;
    }
    return token;
  }

  // The regular bytes from the position on (the first 64 kept).
  std::string Word() {
    std::string word;
    while (pos_ < bytes_.Size() && !IsPdfWhiteByte(bytes_.At(pos_)) && !IsPdfDelimiterByte(bytes_.At(pos_))) {
      if (word.size() < 64) word += char(bytes_.At(pos_));
      ++pos_;
    }
    return word;
  }

  // A value from the token on; a dictionary at the top keeps the values of the keys the scan asks for.
  // The token after the value is returned.
  TToken Value(TToken token, TTop* top) {
    if (token.Kind != tkOpen) {
      // A number may begin a reference: "12 0 R" is one value.
      if (token.Kind == tkNumber) {
        const int64_t mark = pos_;
        TToken second = Next();
        if (second.Kind == tkNumber) {
          const int64_t markSecond = pos_;
          TToken third = Next();
          if (third.Kind == tkWord && third.Text == "R") return Next();
          pos_ = markSecond;
          return second;
        }
        pos_ = mark;
      }
      return Next();
    }
    const bool dictionary = token.Text == "<<";
    if (top) top->Dictionary = dictionary;
    // Items up to the closing bracket, nesting followed by a count (no recursion).
    int64_t depth = 1;
    std::string key;
    bool keyNext = true;
    TToken item = Next();
    while (item.Kind != tkEnd && depth > 0) {
      if (depth == 1 && top && dictionary) {
        if (keyNext && item.Kind == tkName) {
          key = item.Text;
          keyNext = false;
          item = Next();
          continue;
        }
        if (!keyNext && item.Kind != tkClose) {
          const int64_t start = item.Start;
          item = Value(item, nullptr);
          if (key == "/Length" || key == "/Type" || key == "/Linearized" || key == "/ID")
            top->Values[key] = Text(start, std::min(item.Start, start + 256));
          keyNext = true;
          continue;
        }
      }
      if (item.Kind == tkOpen) ++depth;
      if (item.Kind == tkClose) --depth;
      if (depth > 0) item = Next();
    }
    return Next();
  }

  std::string Text(int64_t from, int64_t to) {
    std::string text;
    for (int64_t i = from; i < to; ++i)
      text += char(bytes_.At(i));
    while (!text.empty() && IsPdfWhiteByte(uint8_t(text.back())))
      text.pop_back();
    return text;
  }

  void TopLevel() {
    SkipWhiteAndComments();
    if (pos_ >= bytes_.Size()) return;
    const int64_t start = pos_;
    if (IsDigit(bytes_.At(pos_)) && ObjectHeader()) return;
    pos_ = start;
    const TToken token = Next();
    if (token.Kind == tkWord && token.Text == "xref") {
      XRefTable(token.Start);
    } else if (token.Kind == tkWord && token.Text == "trailer") {
      TTop top;
      const TToken after = Value(Next(), &top);
      trailers_.push_back(top.Values.contains("/ID") ? top.Values["/ID"] : std::string());
      // The token after the dictionary was read: go back to it.
      pos_ = after.Start;
    } else if (token.Kind == tkWord && token.Text == "startxref") {
      const TToken offset = Next();
      if (offset.Kind == tkNumber && offset.Text.size() < 16) {
        const int64_t at = std::stoll(offset.Text);
        // A table begins with its keyword; anything else is a stream of cross-references.
        if (!bytes_.Holds(at, "xref")) Fault(kConfXRefStream);
      }
    } else if (token.Kind == tkEnd) {
      pos_ = bytes_.Size();
    }
  }

  // "n g obj" at the position, each part apart by one white-space byte, and its object to "endobj";
  // false when the position holds no object header.
  bool ObjectHeader() {
    const int64_t start = pos_;
    const auto digits = [&] {
      const int64_t from = pos_;
      std::string text;
      while (IsDigit(bytes_.At(pos_))) {
        if (text.size() < 16) text += char(bytes_.At(pos_));
        ++pos_;
      }
      return pos_ > from ? text : std::string();
    };
    const auto white = [&] {
      const int64_t from = pos_;
      while (IsPdfWhiteByte(bytes_.At(pos_)))
        ++pos_;
      return pos_ - from;
    };
    const std::string number = digits();
    const int64_t firstGap = white();
    const std::string generation = digits();
    const int64_t secondGap = white();
    if (number.empty() || generation.empty() || !firstGap || !secondGap || !bytes_.Holds(pos_, "obj") ||
        (!IsPdfWhiteByte(bytes_.At(pos_ + 3)) && !IsPdfDelimiterByte(bytes_.At(pos_ + 3)) &&
         pos_ + 3 < bytes_.Size()))
      return false;
    pos_ += 3;
    bool proper = firstGap == 1 && secondGap == 1 && (start == 0 || IsEol(bytes_.At(start - 1))) &&
                  IsEol(bytes_.At(pos_));
    const int64_t objectNumber = number.size() < 16 ? std::stoll(number) : maxObjects_ + 1;
    if (++objects_ > maxObjects_ || objectNumber > maxObjects_) Fault(kConfTooManyObjects);

    TTop top;
    const TToken first = Next();
    const int64_t valueStart = first.Start;
    TToken after = Value(first, &top);
    if (!top.Dictionary && first.Kind == tkNumber && after.Start > valueStart)
      integers_[objectNumber] = Text(valueStart, after.Start);
    if (top.Values["/Type"] == "/XRef") Fault(kConfXRefStream);
    if (objects_ == 1 && top.Values.contains("/Linearized")) linearized_ = true;
    if (after.Kind == tkWord && after.Text == "stream") {
      Stream(top);
      after = Next();
    }
    // Up to "endobj", whatever stands before it.
    while (after.Kind != tkEnd && !(after.Kind == tkWord && after.Text == "endobj"))
      after = Next();
    if (after.Kind == tkEnd) {
      proper = false;
    } else {
      proper =
          proper && IsEol(bytes_.At(after.Start - 1)) && (pos_ >= bytes_.Size() || IsEol(bytes_.At(pos_)));
    }
    if (!proper) Fault(kConfObjectSyntax);
    return true;
  }

  // The data of a stream, from after its keyword (pos_) to after "endstream".
  void Stream(TTop& top) {
    int64_t data = pos_;
    if (bytes_.At(data) == '\r' && bytes_.At(data + 1) == '\n') {
      data += 2;
    } else if (bytes_.At(data) == '\n') {
      data += 1;
    } else {
      Fault(kConfStreamKeywords);
      if (bytes_.At(data) == '\r') ++data;
    }
    const std::string length = top.Values["/Length"];
    const bool direct =
        !length.empty() && length.find_first_not_of("0123456789") == std::string::npos && length.size() < 16;
    // Where the data end by their length: an end of line, then the keyword.
    if (direct) {
      const int64_t end = data + std::stoll(length);
      const int64_t keyword = SkipEol(end);
      if (keyword >= 0 && bytes_.Holds(keyword, "endstream")) {
        pos_ = keyword + 9;
        return;
      }
    }
    // Otherwise the first "endstream" after the data ends them.
    int64_t keyword = data;
    while (keyword < bytes_.Size() && !bytes_.Holds(keyword, "endstream"))
      ++keyword;
    int64_t end = keyword;
    if (bytes_.At(end - 1) == '\n') --end;
    if (bytes_.At(end - 1) == '\r') --end;
    if (end == keyword) Fault(kConfStreamKeywords);
    const int64_t found = std::max<int64_t>(end - data, 0);
    if (direct) {
      if (found != std::stoll(length)) Fault(kConfStreamLength);
    } else {
      // "n g R": the object's integer, read when the scan is through; anything else is no length.
      const size_t blank = length.find(' ');
      if (blank != std::string::npos && length.ends_with(" R") && blank < 16 &&
          length.find_first_not_of("0123456789") == blank)
        lengths_.push_back({std::stoll(length.substr(0, blank)), found});
      else
        Fault(kConfStreamLength);
    }
    pos_ = std::min(keyword + 9, bytes_.Size());
  }

  // "xref", one end of line, then subsection headers of two numbers one space apart, each with its
  // entries.
  void XRefTable(int64_t keyword) {
    int64_t at = SkipEol(keyword + 4);
    if (at < 0 || IsPdfWhiteByte(bytes_.At(at))) Fault(kConfXRefFormat);
    pos_ = keyword + 4;
    while (true) {
      SkipWhiteAndComments();
      if (!IsDigit(bytes_.At(pos_))) return;
      const int64_t start = pos_;
      std::string first, count;
      while (IsDigit(bytes_.At(pos_)))
        first += char(bytes_.At(pos_++));
      int64_t gap = 0;
      while (bytes_.At(pos_) == ' ' || bytes_.At(pos_) == '\t') {
        ++gap;
        ++pos_;
      }
      while (IsDigit(bytes_.At(pos_)) && count.size() < 16)
        count += char(bytes_.At(pos_++));
      if (count.empty()) {
        pos_ = start;
        return;
      }
      if (gap != 1 || bytes_.At(start + int64_t(first.size())) != ' ') Fault(kConfXRefFormat);
      // The rest of the header's line, then the entries, one a line.
      const auto toLineEnd = [&] {
        while (pos_ < bytes_.Size() && !IsEol(bytes_.At(pos_)))
          ++pos_;
      };
      toLineEnd();
      for (int64_t entries = std::stoll(count); entries > 0 && pos_ < bytes_.Size(); --entries) {
        SkipWhiteAndComments();
        toLineEnd();
      }
    }
  }

  // Nothing after the last %%EOF but one end of line; the lengths given by reference; the identifiers
  // of a linearized file.
  void End() {
    int64_t end = bytes_.Size();
    if (bytes_.At(end - 1) == '\n') --end;
    if (bytes_.At(end - 1) == '\r') --end;
    if (end < 5 || !bytes_.Holds(end - 5, "%%EOF")) Fault(kConfDataAfterEof);
    for (const TLengthCheck& check : lengths_) {
      const auto value = integers_.find(check.Object);
      if (value == integers_.end() || value->second != std::to_string(check.Found)) Fault(kConfStreamLength);
    }
    if (linearized_ && !trailers_.empty()) {
      // The first trailer is the first page's: it must have the identifier, and the last the same one.
      if (trailers_.front().empty())
        Fault(kConfNoFileID);
      else if (!trailers_.back().empty() && Squeezed(trailers_.front()) != Squeezed(trailers_.back()))
        Fault(kConfLinearizedIds);
    }
  }

  // The text without white space.
  static std::string Squeezed(const std::string& text) {
    std::string out;
    for (const char c : text)
      if (!IsPdfWhiteByte(uint8_t(c))) out += c;
    return out;
  }

  TFileBytes bytes_;
  int64_t maxObjects_;
  int64_t pos_ = 0;
  int64_t objects_ = 0;
  bool linearized_ = false;
  std::vector<int32_t> faults_;
  std::vector<std::string> trailers_;  // the /ID of each trailer as written, empty without one
  std::unordered_map<int64_t, std::string> integers_;
  std::vector<TLengthCheck> lengths_;
};

}  // namespace

std::vector<int32_t> PdfAFileStructureFaults(TStream& file, int64_t maxObjects) {
  return TFileStructureScan(file, maxObjects).Run();
}
