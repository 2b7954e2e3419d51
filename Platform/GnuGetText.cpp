#include "Platform/GnuGetText.h"

#include "Common/SystemErrorText.h"
#include "Common/TextFormat.h"
#include "Platform/Languages.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <system_error>

namespace {

constexpr uint32_t kMagic = 0x950412DE;
constexpr uint32_t kMagicSwapped = 0xDE120495;
constexpr uintmax_t kMaxCatalogueSize = 64u * 1024 * 1024;
// Filled-in words are translated again, lines one by one. A message holds a few levels (the processor's
// error around the refusal to keep the old output, around the reason of each trash tried); the words of
// one level are disjoint parts of the text, so each level costs no more than the first.
constexpr int kMaxFilledDepth = 8;
// A text is matched against the entries whose first and last pieces it begins and ends with, which
// costs a few bytes per entry and the text's length for each of those few; a text of many lines is
// translated line by line up to this many lines, each line costing a few bytes per entry, and the rest
// is kept as it is.
constexpr size_t kMaxFilledLines = 16 * 1024;

// The literal pieces and placeholder kinds of a message pattern ("%%" is a percent sign); false when it
// has no placeholder.
bool SplitPattern(std::string_view text, std::vector<std::string>& pieces, std::string& kinds) {
  pieces.assign(1, std::string());
  kinds.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      const char kind = text[i + 1];
      if (kind == '%' || kind == 's' || kind == 'd') {
        ++i;
        if (kind == '%') {
          pieces.back() += '%';
        } else {
          kinds += kind;
          pieces.emplace_back();
        }
        continue;
      }
    }
    pieces.back() += text[i];
  }
  return !kinds.empty();
}

bool IsWholeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

struct TBoundCatalogue {
  std::shared_ptr<const TMoCatalogue> catalogue;
  std::string code = "de";
};

std::mutex& BoundMutex() {
  static std::mutex mutex;
  return mutex;
}

TBoundCatalogue& Bound() {
  static TBoundCatalogue bound;
  return bound;
}

// The longest plural rule read, and how deeply its parts may nest.
constexpr size_t kMaxPluralRuleLength = 1024;
constexpr int kMaxPluralDepth = 64;

// The "plural=" expression of a catalogue header's Plural-Forms line; empty when there is none.
std::string_view PluralRuleOf(std::string_view header) {
  const size_t line = header.find("Plural-Forms:");
  if (line == std::string_view::npos) return {};
  std::string_view rest = header.substr(line);
  rest = rest.substr(0, rest.find('\n'));
  const size_t at = rest.find("plural=");  // "nplurals=" does not hold it
  if (at == std::string_view::npos) return {};
  rest = rest.substr(at + 7);
  return rest.substr(0, rest.find(';'));
}

// A plural rule computed for a count: the C expression on n that gettext reads (?:, ||, &&, comparisons,
// + - * / %, !, parentheses, decimal numbers). Every part is read and computed whatever the count, so a
// malformed rule fails for every count; a division by zero gives 0.
class TPluralRule {
 public:
  TPluralRule(std::string_view text, uint64_t n) : text_(text), n_(n) {}
  // False when the text is no such expression or nests deeper than kMaxPluralDepth.
  bool Compute(uint64_t& value) {
    value = Conditional();
    SkipSpace();
    return !failed_ && pos_ == text_.size();
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
      ++pos_;
  }
  bool Take(std::string_view token) {
    SkipSpace();
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  bool Enter() {
    if (++depth_ > kMaxPluralDepth) failed_ = true;
    return !failed_;
  }
  uint64_t Conditional() {
    if (!Enter()) return 0;
    uint64_t value = Binary();
    if (Take("?")) {
      const uint64_t yes = Conditional();
      if (!Take(":")) failed_ = true;
      const uint64_t no = Conditional();
      value = value != 0 ? yes : no;
    }
    --depth_;
    return value;
  }
  // The binary operators from the loosest to the tightest binding; the longer of two that begin alike
  // comes first.
  static constexpr std::string_view kOperatorLevels[][4] = {
      {"||"}, {"&&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"+", "-"}, {"*", "/", "%"}};
  static uint64_t Apply(std::string_view op, uint64_t left, uint64_t right) {
    if (op == "||") return left != 0 || right != 0;
    if (op == "&&") return left != 0 && right != 0;
    if (op == "==") return left == right;
    if (op == "!=") return left != right;
    if (op == "<=") return left <= right;
    if (op == ">=") return left >= right;
    if (op == "<") return left < right;
    if (op == ">") return left > right;
    if (op == "+") return left + right;
    if (op == "-") return left - right;
    if (op == "*") return left * right;
    if (right == 0) return 0;
    return op == "/" ? left / right : left % right;
  }
  // The operands joined by the operators of this level and those binding tighter, left to right.
  uint64_t Binary(size_t level = 0) {
    if (level == std::size(kOperatorLevels)) return Unary();
    uint64_t value = Binary(level + 1);
    for (bool more = true; more && !failed_;) {
      more = false;
      for (const std::string_view op : kOperatorLevels[level])
        if (!op.empty() && Take(op)) {
          value = Apply(op, value, Binary(level + 1));
          more = true;
          break;
        }
    }
    return value;
  }
  uint64_t Unary() {
    if (!Take("!")) return Primary();
    if (!Enter()) return 0;
    const uint64_t value = !Unary();
    --depth_;
    return value;
  }
  uint64_t Primary() {
    if (Take("(")) {
      const uint64_t value = Conditional();
      if (!Take(")")) failed_ = true;
      return value;
    }
    if (Take("n")) return n_;
    SkipSpace();
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), value);
    if (error != std::errc() || end == text_.data() + pos_) failed_ = true;
    pos_ = size_t(end - text_.data());
    return value;
  }

  std::string_view text_;
  size_t pos_ = 0;
  const uint64_t n_;
  int depth_ = 0;
  bool failed_ = false;
};

class TReader {
 public:
  TReader(std::string_view bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}
  bool Word(size_t offset, uint32_t& value) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
    value = swapped_ ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    return true;
  }
  // The string of a table entry (length, offset); the terminating zero must be inside the file.
  bool Entry(size_t table, uint32_t index, std::string_view& text) const {
    uint32_t length = 0, offset = 0;
    if (!Word(table + size_t(index) * 8, length) || !Word(table + size_t(index) * 8 + 4, offset))
      return false;
    if (offset > bytes_.size() || bytes_.size() - offset <= length) return false;
    text = bytes_.substr(offset, length);
    return true;
  }

 private:
  std::string_view bytes_;
  bool swapped_;
};

}  // namespace

bool TMoCatalogue::LoadFromFile(const std::filesystem::path& fileName) {
  texts_.clear();
  longestText_ = 0;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(fileName, error);
  if (error || size < 28 || size > kMaxCatalogueSize) return false;
  std::ifstream in(fileName, std::ios::binary);
  std::string bytes(size_t(size), '\0');
  if (!in.read(bytes.data(), std::streamsize(bytes.size()))) return false;
  return LoadFromBytes(bytes);
}

bool TMoCatalogue::LoadFromBytes(std::string_view bytes) {
  texts_.clear();
  longestText_ = 0;
  uint32_t magic = 0;
  if (!TReader(bytes, false).Word(0, magic) || (magic != kMagic && magic != kMagicSwapped)) return false;
  const TReader reader(bytes, magic == kMagicSwapped);
  uint32_t revision = 0, count = 0, originals = 0, translations = 0;
  if (!reader.Word(4, revision) || !reader.Word(8, count) || !reader.Word(12, originals) ||
      !reader.Word(16, translations))
    return false;
  // Only the major revision 0 is known; each entry needs 8 bytes in each table.
  if ((revision >> 16) != 0 || count > bytes.size() / 16) return false;
  std::unordered_map<std::string, std::string> texts;
  std::unordered_map<std::string, std::vector<std::string>> plurals;
  std::string_view pluralRule;
  texts.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view original, translation;
    if (!reader.Entry(originals, i, original) || !reader.Entry(translations, i, translation)) return false;
    if (original.empty()) pluralRule = PluralRuleOf(translation);  // the header
    // A plural entry keys by its singular; its first form is the translation of the singular.
    const bool plural = original.find('\0') != std::string_view::npos;
    original = original.substr(0, original.find('\0'));
    if (plural && !original.empty()) {
      std::vector<std::string>& forms = plurals[std::string(original)];
      for (std::string_view rest = translation;; rest.remove_prefix(rest.find('\0') + 1)) {
        forms.emplace_back(rest.substr(0, rest.find('\0')));
        if (rest.find('\0') == std::string_view::npos) break;
      }
    }
    translation = translation.substr(0, translation.find('\0'));
    if (original.empty() || translation.empty()) continue;  // the header, untranslated entries
    texts.emplace(original, translation);
  }
  texts_ = std::move(texts);
  plurals_ = std::move(plurals);
  longestText_ = 0;
  for (const auto& entry : texts_)
    longestText_ = std::max(longestText_, entry.first.size());
  uint64_t ignored = 0;
  pluralRule_.clear();
  if (pluralRule.size() <= kMaxPluralRuleLength && TPluralRule(pluralRule, 0).Compute(ignored))
    pluralRule_ = pluralRule;
  patterns_.clear();
  for (const auto& [original, translation] : texts_) {
    // A plural's first form would say a filled-in count of any size in the singular.
    if (plurals_.contains(original)) continue;
    TPattern pattern;
    std::vector<std::string> translated;
    std::string translatedKinds;
    if (!SplitPattern(original, pattern.Pieces, pattern.Kinds)) continue;
    SplitPattern(translation, translated, translatedKinds);
    // Adjacent placeholders cannot be told apart, and a translation must take the same values.
    bool usable = translatedKinds.size() == pattern.Kinds.size();
    for (size_t i = 1; usable && i + 1 < pattern.Pieces.size(); ++i)
      usable = !pattern.Pieces[i].empty();
    for (const std::string& piece : pattern.Pieces)
      pattern.Literal += piece.size();
    if (!usable || pattern.Literal < 3) continue;
    pattern.Translation = translation;
    pattern.MultiLine = original.find('\n') != std::string::npos;
    patterns_.push_back(std::move(pattern));
  }
  return true;
}

bool TMoCatalogue::Match(const TPattern& pattern, std::string_view text,
                         std::vector<std::string_view>& values) const {
  const std::string& first = pattern.Pieces.front();
  const std::string& last = pattern.Pieces.back();
  if (text.size() < first.size() + last.size() || text.substr(0, first.size()) != first ||
      text.substr(text.size() - last.size()) != last)
    return false;
  values.clear();
  const size_t end = text.size() - last.size();
  size_t at = first.size();
  for (size_t i = 1; i < pattern.Pieces.size(); ++i) {
    size_t found = end;
    if (i + 1 < pattern.Pieces.size()) {
      found = text.find(pattern.Pieces[i], at);
      if (found == std::string_view::npos || found + pattern.Pieces[i].size() > end) return false;
    }
    const std::string_view value = text.substr(at, found - at);
    if (pattern.Kinds[i - 1] == 'd' && !IsWholeNumber(value)) return false;
    // A one-line text filled with a value of several lines is read line by line instead: its pieces
    // could otherwise match inside the lines ("... (%s)" around "a (b)\r\nc (1 0 obj)") and take
    // parts of two texts for one value, which then match nothing.
    if (!pattern.MultiLine && value.find('\n') != std::string_view::npos) return false;
    values.push_back(value);
    at = found + pattern.Pieces[i].size();
  }
  return true;
}

std::string TMoCatalogue::FindFilled(std::string_view text) const {
  return FindFilled(text, 0);
}

std::string TMoCatalogue::FindFilled(std::string_view text, int depth) const {
  // A text longer than every entry is none of them (and is not copied to be looked up).
  if (text.size() <= longestText_)
    if (const std::string* exact = Find(text)) return *exact;
  if (depth >= kMaxFilledDepth) return std::string(text);
  const TPattern* best = nullptr;
  std::vector<std::string_view> values, bestValues;
  for (const TPattern& pattern : patterns_)
    if ((!best || pattern.Literal > best->Literal) && Match(pattern, text, values)) {
      best = &pattern;
      bestValues = values;
    }
  if (best) {
    std::vector<std::string> filled;
    for (size_t i = 0; i < bestValues.size(); ++i)
      filled.push_back(best->Kinds[i] == 's' ? FindFilled(bestValues[i], depth + 1)
                                             : std::string(bestValues[i]));
    std::vector<std::string_view> views(filled.begin(), filled.end());
    return FormatMessageText(best->Translation, views);
  }
  if (text.find('\n') == std::string_view::npos) return std::string(text);
  std::string result;
  size_t start = 0;
  for (size_t lines = 0; start <= text.size(); ++lines) {
    if (lines == kMaxFilledLines) {
      result += text.substr(start);
      break;
    }
    size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    const bool cr = stop > start && text[stop - 1] == '\r';
    result += FindFilled(text.substr(start, stop - start - (cr ? 1 : 0)), depth + 1);
    if (stop == text.size()) break;
    result += cr ? "\r\n" : "\n";
    start = stop + 1;
  }
  return result;
}

const std::string* TMoCatalogue::Find(std::string_view text) const {
  const auto found = texts_.find(std::string(text));
  return found == texts_.end() ? nullptr : &found->second;
}

size_t TMoCatalogue::PluralIndex(uint64_t count) const {
  uint64_t index = count != 1;
  if (!pluralRule_.empty()) TPluralRule(pluralRule_, count).Compute(index);
  return size_t(std::min<uint64_t>(index, SIZE_MAX));
}

const std::string* TMoCatalogue::FindPlural(std::string_view singular, uint64_t count) const {
  const auto found = plurals_.find(std::string(singular));
  if (found == plurals_.end()) return nullptr;
  const size_t index = PluralIndex(count);
  if (index >= found->second.size() || found->second[index].empty()) return nullptr;
  return &found->second[index];
}

bool BindTextDomainFile(const std::filesystem::path& fileName, std::string_view languageCode) {
  auto catalogue = std::make_shared<TMoCatalogue>();
  const bool loaded = !fileName.empty() && catalogue->LoadFromFile(fileName);
  std::lock_guard lock(BoundMutex());
  Bound().catalogue = loaded ? std::move(catalogue) : nullptr;
  Bound().code = loaded ? std::string(languageCode) : std::string("de");
  // The system's causes inside the texts follow: an English run's are English whatever the environment's
  // language (SystemErrorText).
  SetSystemErrorLanguage(Bound().code);
  return loaded;
}

std::string BindEnvironmentCatalogue(const std::filesystem::path& folder, std::string_view domain) {
  for (const std::string& language : UserMessageLanguages()) {
    if (language == "de") break;
    const std::filesystem::path catalogue = folder / (std::string(domain) + "." + language);
    if (BindTextDomainFile(catalogue, language)) return language;
  }
  BindTextDomainFile({}, "de");
  return "de";
}

std::string CurrentLanguageCode() {
  std::lock_guard lock(BoundMutex());
  return Bound().code;
}

std::string TranslateText(std::string_view text) {
  std::shared_ptr<const TMoCatalogue> catalogue;
  {
    std::lock_guard lock(BoundMutex());
    catalogue = Bound().catalogue;
  }
  if (catalogue)
    if (const std::string* translation = catalogue->Find(text)) return *translation;
  return std::string(text);
}

std::string TranslatePlural(std::string_view singular, std::string_view plural, uint64_t count) {
  std::shared_ptr<const TMoCatalogue> catalogue;
  {
    std::lock_guard lock(BoundMutex());
    catalogue = Bound().catalogue;
  }
  if (catalogue)
    if (const std::string* translation = catalogue->FindPlural(singular, count)) return *translation;
  return std::string(count == 1 ? singular : plural);
}

std::string TranslateFilledText(std::string_view text) {
  std::shared_ptr<const TMoCatalogue> catalogue;
  {
    std::lock_guard lock(BoundMutex());
    catalogue = Bound().catalogue;
  }
  return catalogue ? catalogue->FindFilled(text) : std::string(text);
}
