#include "Libraries/XMLStorage/StorageXML.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Common/WorkTally.h"

namespace {

constexpr std::string_view kLineFeed = "\r\n";
constexpr std::string_view kCommentLine =
    "<!-- created with Korvalen.Storage.XML V2.0 (https://korvalen.example/) -->";

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A byte of a name that is not UTF-8 (a file name on this system is bytes) is written as the
// noncharacter U+FDD0 followed by the character of the byte's number: "caf\xE9" as
// "caf&#xFDD0;&#xE9;". A character reference alone always means its character, as everywhere in XML
// ("&#xE9;" is "\u00E9"), and the mark itself, which no text means, is written twice where a text holds
// it, so nothing a user writes reads as a byte. Noncharacters are Unicode's own for such internal use,
// and the file stays valid UTF-8 and XML.
constexpr char32_t kByteMark = 0xFDD0;
constexpr std::string_view kByteMarkUtf8 = "\xEF\xB7\x90";
constexpr std::string_view kByteMarkReference = "&#xFDD0;";

void AppendByteReference(std::string& out, uint8_t byte) {
  out += "&#x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 15];
  out += ';';
}

// Appends text whose bytes need not be UTF-8: each valid sequence as it is, each byte that is not part
// of one (and the mark) in the form above.
template <class AppendAscii>
void AppendBytesAsUtf8(std::string& out, std::string_view bytes, AppendAscii appendAscii) {
  for (size_t pos = 0; pos < bytes.size();) {
    if (uint8_t(bytes[pos]) < 0x80) {
      appendAscii(out, bytes[pos++]);
      continue;
    }
    const size_t start = pos;
    const char32_t ch = NextUtf8Char(bytes, pos);
    const std::string_view sequence = bytes.substr(start, pos - start);
    if (ch == kByteMark) {
      out += kByteMarkReference;
      out += kByteMarkReference;
      continue;
    }
    if (ch != 0xFFFD || sequence == "\xEF\xBF\xBD") {
      out += sequence;
      continue;
    }
    // Not UTF-8: the first byte alone, the rest looked at again.
    out += kByteMarkReference;
    AppendByteReference(out, uint8_t(bytes[start]));
    pos = start + 1;
  }
}

// Earlier versions wrote such a byte as "&#xHH;" alone (two upper-case digits, 80 to FF), which reads
// as a character in standard XML. Where that form stands for a C1 control character (80 to 9F) in a
// value, the value is taken for one of those versions' and each such reference in it for its byte: no
// one writes a control character of that range into a title or a path, while a name in a legacy code
// page has such bytes. A value without one cannot be told from text that means the characters, and
// reads as characters.
std::optional<uint8_t> OldEscapedByte(std::string_view text) {
  const auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  if (text.size() < 6 || !text.starts_with("&#x") || digit(text[3]) < 0 || digit(text[4]) < 0 ||
      text[5] != ';')
    return std::nullopt;
  const int value = digit(text[3]) * 16 + digit(text[4]);
  return value >= 0x80 ? std::optional<uint8_t>(uint8_t(value)) : std::nullopt;
}

// A character reference ("&#xHH...;" or "&#DD...;") at the start of text: its length and the character,
// nullopt for a reference to none (NUL, a surrogate, beyond Unicode); nothing when text starts with none.
struct TCharacterReference {
  size_t Length;
  std::optional<char32_t> Char;
};
std::optional<TCharacterReference> CharacterReference(std::string_view text) {
  if (!text.starts_with("&#")) return std::nullopt;
  const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
  const size_t digits = hex ? 3 : 2;
  // Eight digits at most: the search never runs on through the rest of the value.
  const size_t end = text.substr(0, digits + 9).find(';', digits);
  if (end == std::string_view::npos || end == digits) return std::nullopt;
  uint32_t value = 0;
  const auto [stop, error] = std::from_chars(text.data() + digits, text.data() + end, value, hex ? 16 : 10);
  if (error != std::errc() || stop != text.data() + end) return std::nullopt;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return TCharacterReference{end + 1, {}};
  return TCharacterReference{end + 1, char32_t(value)};
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  return AsciiLower(text).find(AsciiLower(part)) != std::string::npos;
}

// The value of the version attribute of a declaration, or 1.0 when it has no number there.
double DeclarationVersion(std::string_view text) {
  const size_t name = AsciiLower(text).find("version");
  if (name == std::string::npos) return 1.0;
  size_t pos = text.find('=', name + 7);
  if (pos == std::string::npos) return 1.0;
  ++pos;
  while (pos < text.size() && uint8_t(text[pos]) <= ' ')
    ++pos;
  std::string_view value;
  if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
    const size_t close = text.find(text[pos], pos + 1);
    value = text.substr(pos + 1, close == std::string::npos ? std::string::npos : close - pos - 1);
  } else {
    const auto unquoted = [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
             c == '.' || c == '/' || c == ':' || c == '\\' || c == '_';
    };
    size_t end = pos;
    while (end < text.size() && unquoted(text[end]))
      ++end;
    value = text.substr(pos, end - pos);
  }
  const std::optional<double> version = ParseReal(value);
  return version && std::isfinite(*version) ? *version : 1.0;
}

// "%2.1f" without the locale.
std::string FormatVersion(double version) {
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, version, std::chars_format::fixed, 1);
  std::string out(text, result.ptr);
  if (out.size() < 2) out.insert(0, 2 - out.size(), ' ');
  return out;
}

std::string VariantText(const TVariant& value) {
  struct {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(int64_t v) const { return IntToStr(v); }
    std::string operator()(double v) const { return FormatFloatGeneral(v); }
    std::string operator()(const std::string& v) const { return v; }
  } visitor;
  return std::visit(visitor, value);
}

}  // namespace

std::string FormatFloatGeneral(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  // d.dddddddddddddde[+-]x: the value rounded to 15 significant digits.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 14);
  std::string_view scientific(text, size_t(result.ptr - text));
  const bool negative = scientific.front() == '-';
  if (negative) scientific.remove_prefix(1);
  const size_t e = scientific.find('e');
  std::string digits(1, scientific[0]);
  digits += scientific.substr(2, e - 2);
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(size_t(-exponent - 1), '0');
      out += digits;
    } else {
      const size_t whole = size_t(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
      } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
      }
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    if (exponent < 0) out += '-';
    out += IntToStr(std::abs(exponent));
  }
  return out;
}

std::string XmlEscape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 16);
  AppendBytesAsUtf8(out, utf8, [](std::string& to, char c) {
    switch (c) {
      case '"':
        to += "&quot;";
        break;
      case '&':
        to += "&amp;";
        break;
      case '<':
        to += "&lt;";
        break;
      case '>':
        to += "&gt;";
        break;
      default:
        to += c;
    }
  });
  return out;
}

namespace {

// Decodes a value written by XmlEscape (and what a hand may have written). With oldBytes, the old
// form of a byte reads as that byte; oldControlMet, where given, tells whether a value holds the old
// form of a C1 control character outside the mark's form.
std::string DecodeXmlValue(std::string_view raw, bool oldBytes, bool* oldControlMet) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}};
  std::string bytes;
  bytes.reserve(raw.size());
  bool marked = false;  // the character before was the mark: this one may be a byte
  const auto putChar = [&](char32_t ch, std::string_view sequence) {
    if (marked) {
      marked = false;
      if (ch == kByteMark) {
        bytes += kByteMarkUtf8;
        return;
      }
      if (ch >= 0x80 && ch <= 0xFF) {
        bytes += char(ch);
        return;
      }
      bytes += kByteMarkUtf8;  // a mark before anything else stands for itself
    }
    if (ch == kByteMark) {
      marked = true;
    } else if (sequence.empty()) {
      AppendUtf8(bytes, ch);
    } else {
      bytes += sequence;
    }
  };
  const auto putByte = [&](char byte) {
    if (marked) bytes += kByteMarkUtf8;
    marked = false;
    bytes += byte;
  };
  for (size_t pos = 0; pos < raw.size();) {
    if (raw[pos] != '&') {
      const size_t start = pos;
      const char32_t ch = NextUtf8Char(raw, pos);
      const std::string_view sequence = raw.substr(start, pos - start);
      if (ch != 0xFFFD || sequence == "\xEF\xBF\xBD") {
        putChar(ch, sequence);
      } else {
        putByte(raw[start]);  // a byte that is not UTF-8, met unescaped, stays as it is
        pos = start + 1;
      }
      continue;
    }
    const std::string_view rest = raw.substr(pos);
    const auto* entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                      [&](const auto& e) { return rest.starts_with(e.first); });
    if (entity != std::end(kEntities)) {
      putChar(char32_t(entity->second), {});
      pos += entity->first.size();
      continue;
    }
    if (const std::optional<uint8_t> old = marked ? std::nullopt : OldEscapedByte(rest)) {
      if (oldControlMet && *old < 0xA0) *oldControlMet = true;
      if (oldBytes) {
        putByte(char(*old));
        pos += 6;
        continue;
      }
    }
    if (const std::optional<TCharacterReference> reference = CharacterReference(rest)) {
      // Any character reference stands for its character, control characters included; one to no
      // character stands for nothing.
      if (reference->Char) putChar(*reference->Char, {});
      pos += reference->Length;
    } else {
      ++pos;  // a lone "&" is dropped, the bytes after it stay
    }
  }
  if (marked) bytes += kByteMarkUtf8;
  return bytes;
}

}  // namespace

std::string XmlUnescape(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos && raw.find(kByteMarkUtf8) == std::string_view::npos)
    return std::string(raw);
  bool oldControlMet = false;
  std::string decoded = DecodeXmlValue(raw, false, &oldControlMet);
  return oldControlMet ? DecodeXmlValue(raw, true, nullptr) : decoded;
}

// TXmlProperty

TXmlProperty::TXmlProperty(TPersistent* AOwner, std::string AOwnerName)
    : TCustomProperty(AOwner, std::move(AOwnerName)) {
  RegisterPropertyClass<TStringList>(
      [](TStream*, TPersistent* instance, const std::string&, const TPropInfo*, bool&) {
        static_cast<TStringList*>(instance)->Clear();
      },
      [this](TStream*, TPersistent* instance, const std::string& name, const TPropInfo*, bool& processed) {
        if (name != "String") return;
        static_cast<TStringList*>(instance)->Add(XmlUnescape(LoadNextPropValue()));
        processed = true;
      },
      [this](TStream*, TPersistent* instance, const std::string&, const TPropInfo*, bool&) {
        for (const std::string& line : static_cast<TStringList*>(instance)->Strings()) {
          StoreIdent();
          StoreTag("String");
          WriteText(line);
          Write("</String>");
          StoreLineFeed();
        }
      });
  RegisterPropertyClass<TCollection>(
      [](TStream*, TPersistent* instance, const std::string&, const TPropInfo*, bool&) {
        static_cast<TCollection*>(instance)->Clear();
      },
      [this](TStream*, TPersistent* instance, const std::string& name, const TPropInfo*, bool& processed) {
        if (name != "Item") return;
        LoadClass("Item", &static_cast<TCollection*>(instance)->Add(), false);
        processed = true;
      },
      [this](TStream*, TPersistent* instance, const std::string&, const TPropInfo*, bool&) {
        const auto* collection = static_cast<TCollection*>(instance);
        for (int i = 0; i < collection->Count(); ++i)
          StoreClass("Item", &collection->Item(i));
      });
}

void TXmlProperty::Write(std::string_view bytes) {
  KV_ASSERT_MSG(Stream() != nullptr, "XmlProp: no save running");
  Stream()->WriteString(bytes);
}

void TXmlProperty::WriteText(std::string_view utf8) {
  KV_ASSERT(encodingType_ == TXmlEncodingType::etUTF8);
  Write(XmlEscape(utf8));
}

void TXmlProperty::StoreIdent() {
  Write(std::string(size_t(std::max(ident_, 0)), ' '));
}
void TXmlProperty::StoreTag(std::string_view AName) {
  Write(Tag(AName));
}
void TXmlProperty::StoreLineFeed() {
  Write(kLineFeed);
}

void TXmlProperty::BeginStore() {
  ident_ = 0;
  std::string declaration = "<?xml version=\"" + FormatVersion(version_) + "\"";
  if (encodingType_ == TXmlEncodingType::etUTF8) declaration += " encoding=\"UTF-8\"";
  if (encodingType_ == TXmlEncodingType::etISO88591) declaration += " encoding=\"ISO-8859-1\"";
  if (standAlone_) declaration += " standalone=\"yes\"";
  declaration += " ?>";
  Write(declaration);
  StoreLineFeed();
  Write(kCommentLine);
  StoreLineFeed();
}

void TXmlProperty::EndStore() {
  ident_ = 0;
}

void TXmlProperty::BeginStoreObject(TPersistent*, const std::string& Name) {
  StoreIdent();
  StoreTag(Name);
  StoreLineFeed();
  ident_ += 2;
}

void TXmlProperty::EndStoreObject(TPersistent*, const std::string& Name) {
  ident_ -= 2;
  StoreIdent();
  Write("</" + Name + ">");
  StoreLineFeed();
}

void TXmlProperty::BeginStoreValue(const std::string& PropertyName) {
  StoreIdent();
  StoreTag(PropertyName);
}

void TXmlProperty::EndStoreValue(const std::string& PropertyName) {
  Write("</" + PropertyName + ">");
  StoreLineFeed();
}

void TXmlProperty::StoreInteger(const std::string&, int32_t Value) {
  Write(IntToStr(Value));
}
void TXmlProperty::StoreInt64(const std::string&, int64_t Value) {
  Write(IntToStr(Value));
}
void TXmlProperty::StoreBoolean(const std::string&, bool Value) {
  Write(Value ? "True" : "False");
}
void TXmlProperty::StoreFloat(const std::string&, double Value) {
  Write(FormatFloatGeneral(Value));
}
void TXmlProperty::StoreString(const std::string&, const std::string& Value) {
  WriteText(Value);
}
void TXmlProperty::StoreVariant(const std::string&, const TVariant& Value) {
  WriteText(VariantText(Value));
}

void TXmlProperty::StoreChar(const std::string&, char16_t Value) {
  // Character 0 is written as nothing (which reads back as 0): a NUL byte would make the file
  // unreadable for every XML tool.
  std::string text;
  if (Value != 0) AppendUtf8(text, Value);
  WriteText(text);
}

void TXmlProperty::StoreEnumeration(const std::string&, int64_t, const std::string& ValueName) {
  WriteText(ValueName);
}

void TXmlProperty::StoreWideString(const std::string&, const std::u16string& Value) {
  WriteText(Utf16ToUtf8(Value));
}

void TXmlProperty::StoreSet(const std::string&, uint64_t, const std::string& Members) {
  Write("[" + Members + "]");
}

void TXmlProperty::BeginLoad() {
  data_.clear();
  pos_ = 0;
  endTags_.clear();
  endTagsBuilt_ = false;
  char block[65536];
  for (;;) {
    const int64_t n = Stream()->Read(block, sizeof block);
    if (n <= 0) break;
    if (int64_t(data_.size()) + n > MaxXmlSettingsSize)
      throw EReadError("Settings data larger than " + IntToStr(MaxXmlSettingsSize) + " bytes");
    data_.append(block, size_t(n));
  }
}

void TXmlProperty::EndLoad() {
  endTags_.clear();
  endTagsBuilt_ = false;
  std::string().swap(data_);
  pos_ = 0;
}

std::string TXmlProperty::ReadNextElementName(const std::string& ParentName) {
  for (;;) {
    const size_t open = data_.find('<', pos_);
    if (open == std::string::npos) {
      pos_ = data_.size();
      return {};
    }
    const size_t close = data_.find('>', open + 1);
    const size_t end = close == std::string::npos ? data_.size() : close;
    const std::string_view text = TrimStorageText(std::string_view(data_).substr(open + 1, end - open - 1));
    pos_ = close == std::string::npos ? data_.size() : close + 1;
    if (text.empty()) continue;  // "<>" names nothing; it must not end the parent

    if (text.front() == '?' || text.front() == '!') {
      // A comment ends at "-->" only, so a commented-out element with a ">" inside stays comment.
      if (text.starts_with("!--") && !(text.size() >= 5 && text.ends_with("--"))) {
        const size_t commentEnd = data_.find("-->", open + 4);
        pos_ = commentEnd == std::string::npos ? data_.size() : commentEnd + 3;
        continue;
      }
      if (ContainsIgnoringCase(text, "?xml")) version_ = DeclarationVersion(text);
      continue;
    }
    if (text.size() == ParentName.size() + 1 && text.front() == '/' &&
        SameTextAscii(text.substr(1), ParentName))
      return {};
    return std::string(text);
  }
}

void TXmlProperty::BuildEndTagIndex() {
  endTagsBuilt_ = true;
  const std::string_view data(data_);
  TallyWork(int64_t(data.size()));  // one pass
  size_t gt = 0;
  for (size_t p = data.find("</"); p != std::string_view::npos; p = data.find("</", p + 1)) {
    // The first ">" after each "</" ends its name; it is searched again only once passed, so the
    // index is built in one pass however the tags overlap.
    if (gt < p + 2) gt = data.find('>', p + 2);
    if (gt == std::string_view::npos) break;
    endTags_[data.substr(p + 2, gt - p - 2)].push_back(p);
  }
}

void TXmlProperty::SkipElement(TPersistent*, const std::string& Name) {
  // Continues inside the first "</Name>" (exact case) from here; without one, nothing is skipped.
  if (!endTagsBuilt_) BuildEndTagIndex();
  TallyWork(1);
  const auto found = endTags_.find(std::string_view(Name));
  if (found == endTags_.end()) return;
  const std::vector<size_t>& positions = found->second;
  const auto next = std::lower_bound(positions.begin(), positions.end(), pos_);
  if (next != positions.end()) pos_ = *next + 1;
}

std::string TXmlProperty::LoadNextPropValue() {
  const size_t open = data_.find('<', pos_);
  const size_t end = open == std::string::npos ? data_.size() : open;
  std::string value = data_.substr(pos_, end - pos_);
  pos_ = open == std::string::npos ? data_.size() : open + 1;
  return value;
}

// Where invalid values are reported, a text that is no value of its kind is one; elsewhere it reads as
// 0 or False.
int32_t TXmlProperty::LoadInteger() {
  const std::string raw = LoadNextPropValue();
  const std::optional<int64_t> value = ParseInt(TrimStorageText(raw));
  if (value && *value >= INT32_MIN && *value <= INT32_MAX) return int32_t(*value);
  if (OnInvalidValue) RaiseInvalidElement(TrimStorageText(raw));
  return 0;
}

int64_t TXmlProperty::LoadInt64() {
  const std::string raw = LoadNextPropValue();
  const std::optional<int64_t> value = ParseInt(TrimStorageText(raw));
  if (!value && OnInvalidValue) RaiseInvalidElement(TrimStorageText(raw));
  return value.value_or(0);
}

double TXmlProperty::LoadFloat() {
  const std::string raw = LoadNextPropValue();
  const std::optional<double> value = ParseReal(TrimStorageText(raw));
  if (!value && OnInvalidValue) RaiseInvalidElement(TrimStorageText(raw));
  return value.value_or(0.0);
}

bool TXmlProperty::LoadBoolean() {
  const std::string raw = LoadNextPropValue();
  const std::string_view text = TrimStorageText(raw);
  if (SameTextAscii(text, "True")) return true;
  if (OnInvalidValue && !SameTextAscii(text, "False")) RaiseInvalidElement(text);
  return false;
}

char16_t TXmlProperty::LoadChar() {
  const std::u16string text = Utf8ToUtf16(LoadString());
  return text.empty() ? char16_t(0) : text.front();
}

std::string TXmlProperty::LoadString() {
  return XmlUnescape(LoadNextPropValue());
}
std::u16string TXmlProperty::LoadWideString() {
  return Utf8ToUtf16(LoadString());
}
std::string TXmlProperty::LoadEnumeration() {
  return LoadNextPropValue();
}
std::string TXmlProperty::LoadSet() {
  return LoadNextPropValue();
}

// Decoded like a string: the writer escapes the variant's text, so a raw read would not give it back.
TVariant TXmlProperty::LoadVariant() {
  return TVariant(LoadString());
}
