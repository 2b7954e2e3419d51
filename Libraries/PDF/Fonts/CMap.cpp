/*
 * CMap programs are tokenized into lists of code ranges, which are then searched, joined,
 * inverted, merged or written back as text. A parse runs over a private copy of the stream:
 * ParseObjects dispatches on keywords, the block readers append ranges in file order, and
 * ParseToCMap1 sorts them and merges in the CMaps named by usecmap. FindRange searches by
 * bisection, so Lookup, GetUniCode and GetLigature need the list sorted after direct additions.
 * Codes and values are int32_t, while sums and differences of them are mostly taken in int64_t and
 * clamped or checked before they are stored. Nested parsers are linked through parent_, which
 * bounds recursion and the number of CMaps loaded.
 */
#include "Libraries/PDF/Fonts/CMap.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "Common/TextEncoding.h"
#include "Libraries/PDF/Fonts/ExternalCMaps.h"

namespace {

// Both limits are 64-bit so that they can be compared with wide sums before narrowing.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

int32_t Clamp32(int64_t value) {
  return int32_t(std::clamp(value, kInt32Min, kInt32Max));
}

// The most significant non-zero byte of a bound and how many bytes lie below it.
void HighByte(int32_t bound, int32_t& highByte, int32_t& shifts) {
  // The unsigned copy makes the shift bring in zeros for a negative bound, so the loop ends. For
  // 0x8140 one shift leaves high byte 0x81 and shifts 1.
  uint32_t value = uint32_t(bound);
  shifts = 0;
  while (value >= 256) {
    value >>= 8;
    ++shifts;
  }
  highByte = int32_t(value);
}

// A string's bytes as one big-endian number; -1 for more than 4 bytes.
int32_t StringValue(const std::string& bytes) {
  // Four bytes from 80000000 on come out negative, and an empty string gives 0.
  if (bytes.size() > 4) return -1;
  uint32_t value = 0;
  for (const char ch : bytes)
    value = (value << 8) | uint8_t(ch);
  return int32_t(value);
}

// Digits is a minimum: 0x41 with 4 digits gives 0041, while a longer number is left whole. A
// negative value is written as its unsigned 32-bit pattern, which takes 8 digits.
std::string Hex(int32_t value, int digits) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, uint32_t(value), 16);
  std::string text(buffer, result.ptr);
  for (char& ch : text)
    ch = char(std::toupper(static_cast<unsigned char>(ch)));
  if (int(text.size()) < digits) text.insert(0, size_t(digits - int(text.size())), '0');
  return text;
}

// Names count as text here because the operand of usecmap and the WMode key may be names. The
// result is a pointer, not a copy, so the object has to stay alive while it is used.
const std::string* TextOf(const TPdfBaseObject* object) {
  if (!object) return nullptr;
  if (object->ObjectType() == otString) return &static_cast<const TPdfString*>(object)->TextAsByteString();
  if (object->ObjectType() == otName) return &static_cast<const TPdfName*>(object)->Name();
  return nullptr;
}

// Operators arrive as string objects, the same type as codes, so they are told apart by their text
// alone. A null object is simply no keyword, which lets callers pass the result of Next unchecked.
bool IsKeyword(const TPdfBaseObject* object, std::string_view keyword) {
  return object && object->ObjectType() == otString &&
         SameTextAscii(static_cast<const TPdfString*>(object)->TextAsByteString(), keyword);
}

// Stricter than TextOf: a name is refused, since codes and destinations must be strings.
const std::string* StringBytes(const TPdfBaseObject* object) {
  if (!object || object->ObjectType() != otString) return nullptr;
  return &static_cast<const TPdfString*>(object)->TextAsByteString();
}

std::string BytesToHex(const std::string& bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char ch : bytes)
    hex += Hex(uint8_t(ch), 2);
  return hex;
}

// A destination of 4 or more bytes in pairs stands for a text of UTF-16 units; a longer one than we
// keep is taken as no text.
bool IsTextDestination(const std::string& bytes) {
  // By this test <0041> is the number 0x41, while <00660069> is the two-unit text "fi".
  return bytes.size() >= 4 && bytes.size() % 2 == 0 && bytes.size() <= kMaxCMapTextUnits * 2;
}

// A range to texts names one text per code: the codes of a range differ in their last byte only.
constexpr int64_t kMaxTextRangeCodes = 256;

// The text with its last character (a surrogate pair counts as one) advanced by offset; empty when that
// passes the last Unicode value.
std::u16string AdvancedText(std::u16string text, int32_t offset) {
  if (text.empty()) return text;
  size_t at = text.size() - 1;
  char32_t last = text[at];
  // Both halves must match before they are combined; a lone surrogate is treated as an ordinary
  // unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  if (at > 0 && text[at - 1] >= 0xD800 && text[at - 1] <= 0xDBFF && last >= 0xDC00 && last <= 0xDFFF) {
    --at;
    last = 0x10000 + ((char32_t(text[at]) - 0xD800) << 10) + (last - 0xDC00);
  }
  last += char32_t(offset);
  if (last > 0x10FFFF) return {};
  // Cuts off the old last character, be it one unit or a pair, and keeps the text before it. The
  // new one may need a different number of units, as when FFFF advances to 10000.
  text.resize(at);
  if (last < 0x10000) {
    text += char16_t(last);
  } else {
    text += char16_t(0xD800 + ((last - 0x10000) >> 10));
    text += char16_t(0xDC00 + ((last - 0x10000) & 0x3FF));
  }
  return text;
}

// Parsers reading further up a usecmap chain, so that a loop is stopped.
bool NameInChain(const std::string& name, const std::string& own, int depth) {
  // The depth test does not look at the names, so it also stops a long chain in which no name
  // repeats.
  return SameTextAscii(name, own) || depth >= kMaxUseCMapDepth;
}

}  // namespace

// --- code spaces and code ranges ------------------------------------------------------------------

void TCodeSpaceRangeEntryList::AddCodeSpace(int32_t startCode, int32_t endCode) {
  TCodeSpaceRangeEntry entry;
  entry.StartCode = startCode;
  entry.EndCode = endCode;
  int32_t shifts = 0;
  HighByte(startCode, entry.StartCodeHighByte, shifts);
  // This call overwrites the shift count of the start bound, so the end bound alone sets the byte
  // count. <8140> <9FFC> gives high bytes 0x81 and 0x9F and 2 code bytes.
  HighByte(endCode, entry.EndCodeHighByte, shifts);
  entry.NumCodeBytes = 1 + shifts;
  items_.push_back(entry);
}

void TCodeRangeList::Add(int32_t startCode, int32_t endCode, int32_t numEncodingBytes, int32_t mapCode,
                         std::u16string mapLigature) {
  // Entries are appended unchecked, inverted bounds included; those have a CodeCount of 0 and are
  // dropped by Optimize. The caller sorts before any lookup.
  items_.push_back({startCode, endCode, numEncodingBytes, mapCode, std::move(mapLigature)});
}

void TCodeRangeList::Sort() {
  // Stability matters: ranges with the same start stay in the order they were added, and FindRange
  // then picks the last of them, so a later definition wins.
  std::stable_sort(items_.begin(), items_.end(), [](const TCodeRangeEntry& a, const TCodeRangeEntry& b) {
    return a.StartCode < b.StartCode;
  });
}

int64_t TCodeRangeList::NumMapedCodes() const {
  int64_t total = 0;
  for (const TCodeRangeEntry& entry : items_)
    total += entry.CodeCount();
  return total;
}

int32_t TCodeRangeList::GetCharacterCode(int64_t index) const {
  if (index < 0) return -1;
  // Index is reduced by the size of each range passed. With ranges 0x20-0x22 and 0x41-0x42, index
  // 3 passes the first range, becomes 0 and gives 0x41.
  for (const TCodeRangeEntry& entry : items_) {
    if (index < entry.CodeCount()) return Clamp32(entry.StartCode + index);
    index -= entry.CodeCount();
  }
  return -1;
}

// --- TCMap -----------------------------------------------------------------------------------------

void TCMap::Assign(const TCMap& source) {
  codeSpaces_.Assign(source.codeSpaces_);
  codeRanges_.Assign(source.codeRanges_);
}

int32_t TCMap::GetNumCharCodeBytes(std::string_view str, int32_t strPos) const {
  if (strPos < 1 || size_t(strPos) > str.size()) return 0;
  const int32_t first = uint8_t(str[size_t(strPos) - 1]);
  for (int32_t i = 0; i < codeSpaces_.Count(); ++i) {
    const TCodeSpaceRangeEntry& range = codeSpaces_.Item(i);
    // Only the first byte is compared, and the first fitting range in list order decides. With
    // <00> <80> before <8140> <9FFC>, byte 0x80 is a one-byte code and 0x81 starts a two-byte one.
    if (first >= range.StartCodeHighByte && first <= range.EndCodeHighByte) return range.NumCodeBytes;
  }
  if (size_t(strPos) >= str.size()) return -1;
  // High bytes are at most 255, so the pair can match only when the first byte is 0: bytes 00 8E
  // give 0x8E, which may fit the high byte of a code space longer than two bytes.
  const int32_t pair = first * 256 + uint8_t(str[size_t(strPos)]);
  for (int32_t i = 0; i < codeSpaces_.Count(); ++i) {
    const TCodeSpaceRangeEntry& range = codeSpaces_.Item(i);
    if (pair >= range.StartCodeHighByte && pair <= range.EndCodeHighByte && range.NumCodeBytes > 2)
      return range.NumCodeBytes;
  }
  return 2;
}

int32_t TCMap::GetCharCode(std::string_view str, int32_t strPos) const {
  const int32_t count = GetNumCharCodeBytes(str, strPos);
  // For position 0 this wraps to a huge index, but the count is then 0 and neither read below
  // takes place.
  const size_t index = size_t(strPos) - 1;
  if (count == 1) return uint8_t(str[index]);
  if (count == 2 && index + 1 < str.size()) return uint8_t(str[index]) * 256 + uint8_t(str[index + 1]);
  return 0;
}

int32_t TCMap::GetNumCharCodeBytes(int32_t charCode) const {
  // A plain scan, so unlike FindRange it works on an unsorted list.
  for (const TCodeRangeEntry& entry : codeRanges_.Items())
    if (charCode >= entry.StartCode && charCode <= entry.EndCode) return entry.NumEncodingBytes;
  return 1;
}

const TCodeRangeEntry* TCMap::FindRange(int32_t charCode) const {
  const std::vector<TCodeRangeEntry>& items = codeRanges_.Items();
  // Finds the first range that starts after the code; the one before it has the greatest start not
  // above the code and is the only one tested. With ranges 10-19 and 30-39, code 25 leads to 10-19
  // and fails its end bound.
  const auto after =
      std::upper_bound(items.begin(), items.end(), charCode,
                       [](int32_t code, const TCodeRangeEntry& e) { return code < e.StartCode; });
  if (after == items.begin()) return nullptr;
  const TCodeRangeEntry& candidate = *(after - 1);
  return charCode <= candidate.EndCode ? &candidate : nullptr;
}

int32_t TCMap::Lookup(int32_t charCode) const {
  const TCodeRangeEntry* entry = FindRange(charCode);
  // The parser stores texts on single codes with MapCode -1, so those codes give -1 here and their
  // text comes from GetLigature.
  return entry ? Clamp32(int64_t(entry->MapCode) + (int64_t(charCode) - entry->StartCode)) : -1;
}

int32_t TCMap::GetUniCode(int32_t charCode) const {
  const int32_t value = Lookup(charCode);
  // 0xFFFD is the Unicode replacement character, which says nothing about the code, so the code
  // itself serves as the value.
  return value == 0xFFFD ? charCode : value;
}

std::u16string TCMap::GetLigature(int32_t charCode) const {
  const TCodeRangeEntry* entry = FindRange(charCode);
  return entry ? entry->MapLigature : std::u16string();
}

std::vector<int32_t> TCMap::FillMappingToArray() const {
  // The first pass finds only the highest code to store, so that the array is allocated once at
  // its final size. Without any such code, last stays -1 and the array has one element.
  int32_t last = -1;
  for (const TCodeRangeEntry& entry : codeRanges_.Items())
    if (entry.StartCode >= 0 && entry.StartCode <= 0xFFFF && entry.CodeCount() > 0)
      last = std::max(last, std::min(entry.EndCode, 0xFFFF));
  std::vector<int32_t> values(size_t(last + 1 > 0 ? last + 1 : 1), -1);
  for (const TCodeRangeEntry& entry : codeRanges_.Items()) {
    if (entry.StartCode < 0 || entry.StartCode > 0xFFFF) continue;
    // The end is capped at 0xFFFF, so even a range of billions of codes costs at most 65536 steps.
    // Where ranges overlap, the later one in the list overwrites the earlier.
    for (int32_t code = entry.StartCode; code <= std::min(entry.EndCode, 0xFFFF); ++code)
      values[size_t(code)] = Clamp32(int64_t(entry.MapCode) + (code - entry.StartCode));
  }
  return values;
}

void TCMap::Optimize() {
  std::vector<TCodeRangeEntry>& items = codeRanges_.Items();
  // Joining looks only at the previous kept range, so neighbours must be adjacent in the list
  // first. The reference items stays valid because sorting happens in place.
  codeRanges_.Sort();
  std::vector<TCodeRangeEntry> joined;
  joined.reserve(items.size());
  for (TCodeRangeEntry& entry : items) {
    if (entry.CodeCount() == 0) continue;
    if (!joined.empty()) {
      TCodeRangeEntry& back = joined.back();
      // Example: 0x41-0x42 to 0x61 followed by 0x43 to 0x63 becomes 0x41-0x43 to 0x61, since 0x43
      // is 0x42 + 1 and 0x63 is 0x61 + 2. The 64-bit sums keep an end code at the int32_t limit
      // from overflowing.
      if (back.MapLigature.empty() && entry.MapLigature.empty() &&
          back.NumEncodingBytes == entry.NumEncodingBytes &&
          int64_t(entry.StartCode) == int64_t(back.EndCode) + 1 &&
          int64_t(entry.MapCode) == int64_t(back.MapCode) + back.CodeCount()) {
        back.EndCode = entry.EndCode;
        continue;
      }
    }
    joined.push_back(std::move(entry));
  }
  items = std::move(joined);
}

void TCMap::ReverseMapping() {
  // The fields are 64-bit because the last value of a range, MapCode + count - 1, can pass the
  // int32_t limit.
  struct TReversed {
    int64_t First, Last;  // values
    int64_t Code;         // the code of the first value
    int32_t Bytes;
  };
  std::vector<TReversed> reversed;
  for (const TCodeRangeEntry& entry : codeRanges_.Items()) {
    const int64_t count = entry.CodeCount();
    if (count == 0 || !entry.MapLigature.empty()) continue;  // a text has no value to invert
    TReversed r{entry.MapCode, int64_t(entry.MapCode) + count - 1, entry.StartCode, entry.NumEncodingBytes};
    // Value and code move on together: codes 5-7 with values -1, 0, 1 become values 0-1 starting
    // at code 6.
    if (r.First == -1) {  // the value -1 stands for no value
      ++r.First;
      ++r.Code;
      if (r.First > r.Last) continue;
    }
    reversed.push_back(r);
  }
  // Ties keep list order, so of two ranges starting at the same value the earlier one in the list
  // supplies the codes.
  std::stable_sort(reversed.begin(), reversed.end(),
                   [](const TReversed& a, const TReversed& b) { return a.First < b.First; });
  std::vector<TCodeRangeEntry> rebuilt;
  bool any = false;
  int64_t coveredEnd = 0;
  // A sweep over ascending values; coveredEnd is the last value that already has a code. If values
  // 10-19 come from code 0 and 15-24 from code 100, the second range loses 5 values and becomes
  // 20-24 from code 105.
  for (TReversed r : reversed) {
    if (any && r.Last <= coveredEnd) continue;  // every value already has its code
    if (any && r.First <= coveredEnd) {
      const int64_t skip = coveredEnd + 1 - r.First;
      r.First += skip;
      r.Code += skip;
    }
    // Reached once coveredEnd is the int32_t limit. Later ranges start no lower, so none of them
    // has a value left to add.
    if (r.First > kInt32Max) break;
    r.Last = std::min(r.Last, kInt32Max);
    coveredEnd = r.Last;
    any = true;
    // Joins under the same conditions as Optimize, here with the values in the role of codes.
    if (!rebuilt.empty()) {
      TCodeRangeEntry& back = rebuilt.back();
      if (back.NumEncodingBytes == r.Bytes && r.First == int64_t(back.EndCode) + 1 &&
          r.Code == int64_t(back.MapCode) + back.CodeCount()) {
        back.EndCode = int32_t(r.Last);
        continue;
      }
    }
    rebuilt.push_back({int32_t(r.First), int32_t(r.Last), r.Bytes, Clamp32(r.Code), {}});
  }
  // The rebuilt ranges are disjoint and ascending by construction, so lookups work without another
  // sort.
  codeRanges_.Items() = std::move(rebuilt);
}

void TCMap::MergeCMap(const TCMap& used) {
  // The codes this CMap maps, as disjoint intervals (first -> last), grown by every piece taken over.
  std::map<int64_t, int64_t> covered;
  // Adds an interval and fuses it with those it overlaps or touches, so the map stays disjoint.
  // With 1-3 and 6-8 present, adding 4-5 leaves the single interval 1-8.
  auto cover = [&covered](int64_t first, int64_t last) {
    auto it = covered.upper_bound(first);
    if (it != covered.begin() && std::prev(it)->second >= first - 1) --it;
    while (it != covered.end() && it->first <= last + 1) {
      first = std::min(first, it->first);
      last = std::max(last, it->second);
      it = covered.erase(it);
    }
    covered[first] = last;
  };
  for (const TCodeRangeEntry& entry : codeRanges_.Items())
    if (entry.CodeCount() > 0) cover(entry.StartCode, entry.EndCode);
  for (const TCodeRangeEntry& entry : used.codeRanges_.Items()) {
    if (entry.CodeCount() == 0) continue;
    // Walks the covered intervals and collects the gaps. If this CMap has codes 5-6 and the used
    // range is 3-9 mapping to 100, the pieces are 3-4 to 100 and 7-9 to 104.
    int64_t next = entry.StartCode;
    const int64_t last = entry.EndCode;
    // The pieces are gathered before any is added, because cover erases and inserts map entries
    // and would invalidate the iterator of the walk.
    std::vector<std::pair<int64_t, int64_t>> pieces;
    auto it = covered.upper_bound(next);
    // The interval before may start at or below next and still reach past it.
    if (it != covered.begin()) --it;
    for (; it != covered.end() && it->first <= last && next <= last; ++it) {
      if (it->second < next) continue;
      if (it->first > next) pieces.emplace_back(next, it->first - 1);
      next = it->second + 1;
    }
    if (next <= last) pieces.emplace_back(next, last);
    // Each piece is marked as covered at once, so where ranges of the used CMap overlap, the
    // earlier one in its list keeps the code.
    for (const auto& [first, end] : pieces) {
      // A numeric range is shifted to the start of the piece. A text belongs to the range as a
      // whole, so it and its MapCode are taken over unchanged.
      const int32_t mapCode = entry.MapLigature.empty()
                                  ? Clamp32(int64_t(entry.MapCode) + (first - entry.StartCode))
                                  : entry.MapCode;
      codeRanges_.Add(int32_t(first), int32_t(end), entry.NumEncodingBytes, mapCode, entry.MapLigature);
      cover(first, end);
    }
  }
  // The pieces were appended at the end of the list; the sort inside Optimize restores the order
  // that FindRange depends on.
  Optimize();
}

// --- writers ---------------------------------------------------------------------------------------

namespace {

// Items in blocks of at most 100: full blocks while more than 100 remain, then one with the rest (which
// may be 100, or none).
template <typename TWriteItem>
void WriteBlocks(std::string& text, size_t count, std::string_view begin, std::string_view end,
                 TWriteItem writeItem) {
  // The index runs on across blocks, so 250 items are written as blocks of 100, 100 and 50.
  size_t index = 0;
  while (count - index > 100) {
    text += "100 ";
    text += begin;
    text += "\r\n";
    for (size_t i = 0; i < 100; ++i)
      writeItem(index++);
    text += end;
    text += "\r\n";
  }
  text += std::to_string(count - index) + " ";
  text += begin;
  text += "\r\n";
  while (index < count)
    writeItem(index++);
  text += end;
  text += "\r\n";
}

void WriteText(TStream& stream, const std::string& text) {
  stream.WriteBuffer(text.data(), int64_t(text.size()));
}

}  // namespace

void TCMap::WriteCodeSpaces(std::string& text) const {
  // The lambda appends to the same string that WriteBlocks writes to, which puts each entry
  // between the begin and end lines. Both bounds use the byte count of the range, so <0000> <00FF>
  // is written as <00> <FF>.
  WriteBlocks(text, size_t(codeSpaces_.Count()), "begincodespacerange", "endcodespacerange", [&](size_t i) {
    const TCodeSpaceRangeEntry& range = codeSpaces_.Item(int32_t(i));
    text += "<" + Hex(range.StartCode, 2 * range.NumCodeBytes) + "> <" +
            Hex(range.EndCode, 2 * range.NumCodeBytes) + ">\r\n";
  });
}

void TCMap::SaveToStream(TStream& stream) {
  // Reorders the object itself, which is why saving is not const.
  codeRanges_.Sort();
  std::string text = "begincmap\r\n";
  WriteCodeSpaces(text);
  const std::vector<TCodeRangeEntry>& items = codeRanges_.Items();
  WriteBlocks(text, items.size(), "begincidrange", "endcidrange", [&](size_t i) {
    const TCodeRangeEntry& e = items[i];
    // Codes are padded to their encoding length, so a two-byte 0x41 is written as <0041>; the
    // value follows as a decimal number.
    text += "<" + Hex(e.StartCode, 2 * e.NumEncodingBytes) + "> <" + Hex(e.EndCode, 2 * e.NumEncodingBytes) +
            "> " + std::to_string(e.MapCode) + "\r\n";
  });
  text += "endcmap\r\n";
  WriteText(stream, text);
}

void TCMap::SaveToUnicodeToStream(TStream& stream) {
  codeRanges_.Sort();
  std::string text = "begincmap\r\n";
  WriteCodeSpaces(text);
  const std::vector<TCodeRangeEntry>& items = codeRanges_.Items();
  WriteBlocks(text, items.size(), "beginbfrange", "endbfrange", [&](size_t i) {
    const TCodeRangeEntry& e = items[i];
    std::string destination;
    // A text is written as four digits per UTF-16 unit, so "fi" becomes <00660069>, the form
    // IsTextDestination recognizes on reading.
    if (!e.MapLigature.empty()) {
      for (const char16_t unit : e.MapLigature)
        destination += Hex(unit, 4);
    } else {
      destination = Hex(e.MapCode, 4);
    }
    text += "<" + Hex(e.StartCode, 2 * e.NumEncodingBytes) + "> <" + Hex(e.EndCode, 2 * e.NumEncodingBytes) +
            "> <" + destination + ">\r\n";
  });
  text += "endcmap\r\n";
  WriteText(stream, text);
}

// --- parser ----------------------------------------------------------------------------------------

TCMapParser::TCMapParser(TStream* stream, IPdfSecurityHandler* securityHandler, TPdfObjectManager*,
                         TFontManagerPtr)
    : TPdfTokenizer(stream, securityHandler) {}

std::u16string TCMapParser::HexToUnicodeString(std::string_view hex) {
  if (hex.size() < 4 || hex.size() % 4 != 0) return {};
  std::u16string text;
  text.reserve(hex.size() / 4);
  for (size_t i = 0; i < hex.size(); i += 4) {
    uint32_t unit = 0;
    const auto result = std::from_chars(hex.data() + i, hex.data() + i + 4, unit, 16);
    // Both checks are needed: from_chars succeeds on the leading digits of a group such as 12G4,
    // and only the end pointer shows that it stopped early. A bad group becomes a zero unit, which
    // keeps the later units in place.
    text.push_back(result.ec == std::errc() && result.ptr == hex.data() + i + 4 ? char16_t(unit) : u'\0');
  }
  return text;
}

void TCMapParser::ParseCMapStream(TStream& stream, TCMap& cmap) {
  TCMapParser parser(&stream);
  parser.ParseToCMap1("", cmap);
}

std::unique_ptr<TPdfBaseObject> TCMapParser::Next(bool& endOfData) {
  endOfData = false;
  while (true) {
    // Without an object, the loop goes on only if the position moved past this one; otherwise it
    // would read the same spot forever.
    const int64_t before = Stream()->Position();
    std::unique_ptr<TPdfBaseObject> object;
    try {
      object = LoadCurrentObject();
    } catch (const Exception&) {
      endOfData = true;  // unreadable data ends the CMap as its end would
      return nullptr;
    }
    if (object) return object;
    // A stray closing bracket gives no object; anything else without one is the end.
    if (Stream()->Position() <= before || Stream()->Position() >= StreamSize()) {
      endOfData = true;
      return nullptr;
    }
  }
}

void TCMapParser::ParseToCMap1(std::string_view cmapName, TCMap& cmap) {
  cmapName_ = std::string(cmapName);
  TStream& stream = *Stream();
  const int64_t size = stream.GetSize();
  // Such a stream leaves cmap as it was and raises nothing.
  if (size < 2) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), size);
  stream.SetPosition(0);
  bool utf16 = true;
  // Every second byte must be 0 for this to hold, so ordinary CMap text fails at the first pair
  // and is used as it stands.
  for (size_t i = 1; i < bytes.size() && utf16; i += 2)
    utf16 = bytes[i] == 0;
  if (utf16) {
    // Text stored as UTF-16 little-endian: read its low bytes.
    size_t kept = 0;
    // Compacts in place, which works because the write index never passes the read index: 62 00 65
    // 00 becomes 62 65.
    for (size_t i = 0; i < bytes.size(); i += 2)
      bytes[kept++] = bytes[i];
    bytes.resize(kept);
  }
  // The text is read from a copy that ends in a line end, so that a keyword at the very end of the
  // data is read as a keyword (the caller's stream stays as it is).
  bytes.push_back('\n');
  TMemoryStream text(std::move(bytes));
  // The reader does the actual parsing. It takes over name, parent and depth so that the chain
  // checks in LoadUsedCMap see it in place of this parser. The count of CMaps left is not copied:
  // a top-level reader starts with the full number on each parse.
  TCMapParser reader(&text, SecurityHandler());
  reader.cmapName_ = cmapName_;
  reader.parent_ = parent_;
  reader.depth_ = depth_;
  // Used mappings are held apart from the own ones, so the own ones win wherever usecmap stands in
  // the program.
  TCMap used;
  bool hasUsed = false;
  try {
    reader.ParseObjects(cmap, used, hasUsed);
  } catch (...) {
    // After an error the ranges read so far are still sorted, so the partial cmap can be searched.
    // The used mappings are not merged in that case.
    cmap.Sort();
    throw;
  }
  cmap.Sort();
  if (hasUsed) cmap.MergeCMap(used);
}

void TCMapParser::ParseObjects(TCMap& cmap, TCMap& used, bool& hasUsed) {
  std::string previousText;
  bool previousIsText = false;
  bool sawEndCMap = false;
  // A name used again adds nothing the first reading did not: it is read once.
  std::set<std::string> usedNames;
  while (true) {
    bool endOfData = false;
    std::unique_ptr<TPdfBaseObject> object = Next(endOfData);
    if (!object) return;
    if (IsKeyword(object.get(), "usecmap") && previousIsText && !previousText.empty() &&
        previousText != cmapName_ && usedNames.insert(AsciiLower(previousText)).second) {
      LoadUsedCMap(used, previousText);
      // Replaces any code spaces read before the usecmap. After a second usecmap, used holds the
      // ranges of both CMaps.
      cmap.CodeSpaceRanges().Assign(used.CodeSpaceRanges());
      hasUsed = true;
    }
    // Must follow the usecmap test, which needs the text of the object before the operator.
    const std::string* text = TextOf(object.get());
    previousText = text ? *text : std::string();
    previousIsText = text != nullptr;
    // The object after WMode is consumed as its value. Anything but the numbers 0 and 1 leaves the
    // writing mode unchanged.
    if (SameTextAscii(previousText, "WMode")) {
      std::unique_ptr<TPdfBaseObject> mode = Next(endOfData);
      if (mode && mode->ObjectType() == otNumber) {
        const double value = static_cast<TPdfNumber*>(mode.get())->AsSingle();
        if (value == 0) cmap.SetWritingMode(wmHorizontal);
        if (value == 1) cmap.SetWritingMode(wmVertical);
      }
      continue;
    }
    if (object->ObjectType() != otString) continue;
    // An "end" before endcmap closes a dictionary in the header and must not stop the parse.
    if (IsKeyword(object.get(), "end") && sawEndCMap) return;
    if (IsKeyword(object.get(), "endcmap")) {
      sawEndCMap = true;
    } else if (IsKeyword(object.get(), "beginbfchar")) {
      // The count written before a begin operator is ignored; a block runs until its end keyword.
      ReadCharBlock(cmap, "endbfchar");
    } else if (IsKeyword(object.get(), "begincidchar")) {
      ReadCharBlock(cmap, "endcidchar");
    } else if (IsKeyword(object.get(), "beginbfrange")) {
      ReadRangeBlock(cmap, "endbfrange");
    } else if (IsKeyword(object.get(), "begincidrange")) {
      ReadRangeBlock(cmap, "endcidrange");
    } else if (IsKeyword(object.get(), "begincodespacerange")) {
      // The code spaces come from the used CMap; a block of its own after it is damage.
      if (hasUsed) throw ECMapError("invalid CMAP codespace range");
      ReadCodeSpaceBlock(cmap);
    }
  }
}

std::unique_ptr<TPdfBaseObject> TCMapParser::NextOfEntry(std::string_view endKeyword, const char* error) {
  bool endOfData = false;
  std::unique_ptr<TPdfBaseObject> object = Next(endOfData);
  // Next gives no object only at the end of the data, so callers may use the result without a null
  // check.
  if (endOfData || IsKeyword(object.get(), endKeyword)) throw ECMapError(error);
  return object;
}

std::unique_ptr<TPdfBaseObject> TCMapParser::FirstOfEntry(std::string_view endKeyword) {
  bool endOfData = false;
  std::unique_ptr<TPdfBaseObject> object = Next(endOfData);
  if (endOfData) throw ECMapError("error parsing CMAP");
  // The null result is what ends the while loops of the block readers.
  return IsKeyword(object.get(), endKeyword) ? nullptr : std::move(object);
}

void TCMapParser::ReadCharBlock(TCMap& cmap, std::string_view endKeyword) {
  while (std::unique_ptr<TPdfBaseObject> source = FirstOfEntry(endKeyword)) {
    std::unique_ptr<TPdfBaseObject> destination = NextOfEntry(endKeyword, "invalid unicode CMAP-block");
    const std::string* sourceBytes = StringBytes(source.get());
    // A source that is not a string is still stored, as code -1 with a length of one byte.
    const int32_t code = sourceBytes ? StringValue(*sourceBytes) : -1;
    const int32_t codeBytes = sourceBytes ? int32_t(sourceBytes->size()) : 1;
    int32_t mapCode = -1;
    std::u16string text;
    if (const std::string* bytes = StringBytes(destination.get())) {
      // A text leaves mapCode at -1, which marks the range as having no number.
      if (IsTextDestination(*bytes))
        text = HexToUnicodeString(BytesToHex(*bytes));
      else
        mapCode = StringValue(*bytes);
    } else if (destination->ObjectType() == otNumber) {
      mapCode = static_cast<TPdfNumber*>(destination.get())->AsInteger();
    }
    cmap.AddCodeRange(code, code, codeBytes, mapCode, std::move(text));
  }
}

void TCMapParser::ReadRangeBlock(TCMap& cmap, std::string_view endKeyword) {
  while (std::unique_ptr<TPdfBaseObject> low = FirstOfEntry(endKeyword)) {
    std::unique_ptr<TPdfBaseObject> high = NextOfEntry(endKeyword, "invalid unicode CMAP-range");
    std::unique_ptr<TPdfBaseObject> destination = NextOfEntry(endKeyword, "invalid unicode CMAP-range");
    const std::string* lowBytes = StringBytes(low.get());
    const std::string* highBytes = StringBytes(high.get());
    const int32_t first = lowBytes ? StringValue(*lowBytes) : -1;
    const int32_t last = highBytes ? StringValue(*highBytes) : -1;
    const int32_t codeBytes = lowBytes ? int32_t(lowBytes->size()) : 1;
    if (destination->ObjectType() == otNumber) {
      cmap.AddCodeRange(first, last, codeBytes, static_cast<TPdfNumber*>(destination.get())->AsInteger());
    } else if (const std::string* bytes = StringBytes(destination.get())) {
      if (!IsTextDestination(*bytes)) {
        // A string that is neither a text nor at most 4 bytes long adds nothing, and reading goes
        // on with the next entry.
        if (bytes->size() <= 4) cmap.AddCodeRange(first, last, codeBytes, StringValue(*bytes));
      } else {
        // Codes to texts (several characters, a surrogate pair): each code its own text, as in a char
        // block, the last character advanced by the code's place in the range.
        const std::u16string text = HexToUnicodeString(BytesToHex(*bytes));
        // Inverted bounds give a count of 0 or less and so no entries. For codes 0x10-0x12 and
        // <00660069> the loop adds "fi", "fj" and "fk".
        const int64_t count = std::min<int64_t>(int64_t(last) - first + 1, kMaxTextRangeCodes);
        for (int64_t offset = 0; offset < count; ++offset)
          if (std::u16string advanced = AdvancedText(text, int32_t(offset)); !advanced.empty())
            cmap.AddCodeRange(Clamp32(first + offset), Clamp32(first + offset), codeBytes, -1,
                              std::move(advanced));
      }
    } else if (destination->ObjectType() == otArray) {
      const auto& items = static_cast<TPdfArray*>(destination.get())->ItemList();
      if (items.empty()) throw ECMapError("invalid unicode CMAP-range");
      // The number of items, not the high bound, sets how many codes are mapped. An item that is
      // not a string is skipped but still uses up its code.
      for (size_t i = 0; i < items.size(); ++i) {
        const std::string* bytes = StringBytes(items[i].get());
        if (!bytes) continue;
        const int32_t code = Clamp32(int64_t(first) + int64_t(i));
        if (bytes->size() <= 4)
          cmap.AddCodeRange(code, code, codeBytes, StringValue(*bytes));
        else if (bytes->size() <= kMaxCMapTextUnits * 2)
          cmap.AddCodeRange(code, code, codeBytes, -1, HexToUnicodeString(BytesToHex(*bytes)));
      }
    }
  }
}

void TCMapParser::ReadCodeSpaceBlock(TCMap& cmap) {
  while (true) {
    bool endOfData = false;
    std::unique_ptr<TPdfBaseObject> low = Next(endOfData);
    const std::string* lowBytes = StringBytes(low.get());
    // Where a low bound is due, the end of the data or any object that is not a string closes the
    // block quietly, whereas a pair broken off after its low bound raises.
    if (endOfData || !lowBytes || IsKeyword(low.get(), "endcodespacerange")) return;
    std::unique_ptr<TPdfBaseObject> high = Next(endOfData);
    const std::string* highBytes = StringBytes(high.get());
    if (endOfData || !highBytes || IsKeyword(high.get(), "endcodespacerange"))
      throw ECMapError("invalid CMAP codespace range");
    // Only the numbers are passed on, so AddCodeSpace derives the byte count from the value, not
    // from the length of the string.
    cmap.AddCodeSpaceRange(StringValue(*lowBytes), StringValue(*highBytes));
  }
}

void TCMapParser::LoadUsedCMap(TCMap& cmap, std::string_view cmapName) {
  const std::string name(cmapName);
  // The reader of ParseToCMap1 has the chain of the parser that made it.
  const TCMapParser* root = this;
  // Climbs from this parser to the top, comparing the name with each CMap being read; root ends as
  // the topmost parser, which holds the shared count.
  for (const TCMapParser* parser = this; parser; parser = parser->parent_) {
    if (NameInChain(name, parser->cmapName_, depth_)) return;
    root = parser;
  }
  if (root->usedCMapsLeft_ <= 0) return;
  // Charged before the store is asked, so a name it does not have uses up the count as well.
  --root->usedCMapsLeft_;
  std::vector<uint8_t> text;
  if (!GlobalExternalCMaps().GetCMapText(name, text)) return;
  TMemoryStream stream(std::move(text));
  TCMapParser parser(&stream, SecurityHandler());
  // The pointer is not owned. It stays valid because the nested parser is a local that ends before
  // this call returns.
  parser.parent_ = this;
  parser.depth_ = depth_ + 1;
  // Ranges are appended to what cmap already holds, and the nested parse follows further usecmap
  // operators in the same way.
  parser.ParseToCMap1(name, cmap);
}
