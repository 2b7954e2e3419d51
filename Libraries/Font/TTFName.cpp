/*
 * Holds the loading, editing and saving of two font tables: the text records of the name table and
 * the header and glyph names of the post table. Name records live in memory as UTF-8 entries;
 * DoLoad decodes them from the table's bytes, and DoSave encodes them again and lets records share
 * storage. Lookups and changes by name ID work on the platform, encoding and language selected
 * beforehand, which lookups fall back to choosing themselves but changes do not. The post half
 * keeps one name per glyph and turns it into an index, either into the fixed Macintosh list or
 * into strings stored after the indexes. Both savers derive offsets and indexes afresh from the
 * text, so what a load left in those fields does not matter.
 */
#include "Libraries/Font/TTFName.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "Common/TextEncoding.h"
#include "Common/WorkTally.h"

namespace {

// Bytes per character of a name string: two for the Unicode and Windows encodings, one for the
// Macintosh and ISO ones and for pairs this library does not know (kept byte for byte).
int32_t CharByteCount(int32_t platformID, int32_t encodingID) {
  // Platform 3 is two bytes wide whatever its encoding, symbol fonts (3, 0) included.
  if (platformID == 3) return 2;
  // Within platform 0 only encoding 2 is one byte wide. DecodeName and EncodeName must both get
  // their width from here, or a loaded name would be written back in another width.
  if (platformID == 0) return encodingID == 2 ? 1 : 2;
  return 1;
}

// The bytes become UTF-8, the form entries keep in memory. With one byte per character the byte's
// value is taken as the code point, so 0xE9 becomes U+00E9 without regard to the platform's own
// character set.
std::string DecodeName(std::span<const uint8_t> bytes, int32_t byteCount) {
  std::string text;
  if (byteCount == 1) {
    for (const uint8_t byte : bytes)
      AppendUtf8(text, char32_t(byte));
    return text;
  }
  std::u16string units;
  // Units are big-endian: 0x00 0x41 gives U+0041. Testing i + 1 leaves out an odd last byte, so
  // five bytes give two units and nothing is read past the end.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(char16_t(bytes[i] << 8 | bytes[i + 1]));
  return Utf16ToUtf8(units);
}

// The reverse of DecodeName. One-byte encodings take the low 8 bits of each code point, so U+0000
// to U+00FF come back as the byte they were read from.
std::vector<uint8_t> EncodeName(const std::string& text, int32_t byteCount) {
  std::vector<uint8_t> bytes;
  if (byteCount == 1) {
    // The loop has no step of its own because NextUtf8Char moves pos past the character it
    // returns.
    for (size_t pos = 0; pos < text.size();)
      bytes.push_back(uint8_t(NextUtf8Char(text, pos)));
    return bytes;
  }
  for (const char16_t unit : Utf8ToUtf16(text)) {
    bytes.push_back(uint8_t(unit >> 8));
    bytes.push_back(uint8_t(unit));
  }
  return bytes;
}

// The text all records of a table may refer to together. Records may share their bytes (a writer
// stores a name once and points every record of it there), so the floor leaves room for fonts that
// name themselves alike in a hundred languages; a table of a few KB whose thousands of records all
// point at one long string is refused instead of being decoded into gigabytes.
constexpr size_t kNameTextFloor = size_t(1) << 20;
// Added to the floor, not an alternative to it: a table of 10,000 bytes may refer to 1,048,576 +
// 160,000 = 1,208,576 bytes of text.
constexpr size_t kNameTextPerTableByte = 16;

// Bytes the writer may scan looking for a name inside the names stored before it; past that a name
// is stored again (the table only grows a little).
constexpr size_t kNameSearchFloor = size_t(16) << 20;
// Added to the floor for each byte of encoded text, so the scanning allowed grows in line with the
// names and not with their square.
constexpr size_t kNameSearchPerStoredByte = 16;

// Packs the four fields that identify a record into one number, 16 bits each: platform 3, encoding
// 1, language 1033 and name 4 give 0x0003000104090004. The casts to uint16_t keep a negative value
// from spreading its sign bits over the neighbouring fields.
uint64_t NameKey(int32_t platformID, int32_t encodingID, int32_t languageID, int32_t nameID) {
  return uint64_t(uint16_t(platformID)) << 48 | uint64_t(uint16_t(encodingID)) << 32 |
         uint64_t(uint16_t(languageID)) << 16 | uint16_t(nameID);
}

// Cuts plain spaces at both ends; tabs and other white space count as text.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  // Text of nothing but spaces ends here, since substr would throw when given npos as its start.
  // After this the search from the end is sure to find a character.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

const TttNameEntry& TttNameList::GetNameEntry(int32_t i) const {
  // The negative test has to come before the conversion to size_t, which would turn -1 into a huge
  // index.
  if (i < 0 || i >= Count()) throw Exception("List index out of bounds (" + std::to_string(i) + ")");
  return entries_[size_t(i)];
}

// Sets the selection that GetByIndex, SetByIndex and AddName work on. It does not look whether the
// table has such records, and the result is true in either case.
bool TttName::SelectPlatformAndEncoding(int32_t platformID, int32_t encodingID) {
  platformID_ = platformID;
  encodingID_ = encodingID;
  // The language goes back to the platform's English, 0 for Macintosh and 1033 (US English)
  // otherwise. A caller who wants another language has to set LanguageID after this call, not
  // before.
  LanguageID = platformID == 1 ? 0 : 1033;
  return true;
}

// Returns the text of the first matching record in list order, or an empty string when there is
// none. It can change the object: without a selection it makes one, and that selection stays for
// later calls.
std::string TttName::GetByIndex(int32_t nameID) {
  if (platformID_ < 0) {
    // Windows Unicode (3, 1) is preferred when its main names are there. Otherwise Macintosh Roman
    // (1, 0) is selected without a check, and the lookup comes back empty if it has no records.
    if (ExistsEncoding(3, 1))
      SelectPlatformAndEncoding(3, 1);
    else
      SelectPlatformAndEncoding(1, 0);
  }
  // A record of language 0 matches whatever language is selected. Where both it and one of the
  // selected language exist, the order of the list decides.
  for (const auto& entry : names_.entries_)
    if (entry.NameID == nameID && entry.PlatformID == platformID_ && entry.EncodingID == encodingID_ &&
        (entry.LanguageID == 0 || entry.LanguageID == LanguageID))
      return entry.NameValue;
  return {};
}

// Replaces the text of the record with exactly this platform, encoding, language and name ID, or
// appends a new one, so storing twice does not make a duplicate. Unlike GetByIndex, it does not
// take language 0 as a match for another language.
void TttName::Store(int32_t nameID, const std::string& value) {
  for (auto& entry : names_.entries_)
    if (entry.PlatformID == platformID_ && entry.EncodingID == encodingID_ &&
        entry.LanguageID == LanguageID && entry.NameID == nameID) {
      entry.NameValue = value;
      return;
    }
  names_.entries_.push_back({platformID_, encodingID_, LanguageID, nameID, value, 0});
}

void TttName::SetByIndex(int32_t nameID, const std::string& value) {
  // A negative platform means nothing was selected yet, and a record stored then would carry that
  // number as its platform. GetByIndex picks a default here, but a change needs an explicit
  // choice.
  KV_ASSERT_MSG(platformID_ >= 0, "select platform and encoding first");
  Store(nameID, value);
}

// Works as SetByIndex does: adding a name ID that the selection already has replaces its text.
void TttName::AddName(int32_t nameID, const std::string& value) {
  KV_ASSERT_MSG(platformID_ >= 0, "select Platform/encoding first");
  Store(nameID, value);
}

// Tells whether an encoding is filled well enough to read from, by counting its family (1), style
// (2) and full name (4) records. Languages are not compared, so records of different languages add
// up towards the three.
bool TttName::ExistsEncoding(int32_t platformID, int32_t encodingID) const {
  return std::count_if(names_.entries_.begin(), names_.entries_.end(), [&](const auto& e) {
           return e.PlatformID == platformID && e.EncodingID == encodingID &&
                  (e.NameID == 1 || e.NameID == 2 || e.NameID == 4);
         }) >= 3;
}

// Reorders the entries themselves, which changes the positions GetNameEntry answers to and which
// record GetByIndex meets first. DoSave does not need it, because it sorts a list of indexes of
// its own.
void TttName::SortByPlatformEncodingLanguageNameID() {
  std::stable_sort(names_.entries_.begin(), names_.entries_.end(), [](const auto& a, const auto& b) {
    return std::tie(a.PlatformID, a.EncodingID, a.LanguageID, a.NameID, a.NameValue) <
           std::tie(b.PlatformID, b.EncodingID, b.LanguageID, b.NameID, b.NameValue);
  });
}

void TttName::DoLoad(TSfntReader& reader) {
  names_.entries_.clear();
  // Only format 0 is read; a table of another format leaves the list empty and raises no error.
  if (reader.U16() != 0) return;
  const uint16_t count = reader.U16();
  const uint16_t stringOffset = reader.U16();
  const size_t textBudget = kNameTextFloor + kNameTextPerTableByte * reader.Size();
  size_t textReferenced = 0;
  std::unordered_map<uint64_t, size_t> byKey;
  // A record takes 12 bytes, six 16-bit fields. If the table ends before the announced count is
  // reached, the whole records read so far are kept.
  for (uint16_t i = 0; i < count && reader.Has(12); ++i) {
    TttNameEntry entry;
    entry.PlatformID = reader.U16();
    entry.EncodingID = reader.U16();
    entry.LanguageID = reader.U16();
    entry.NameID = reader.U16();
    const uint16_t length = reader.U16();
    const uint16_t offset = reader.U16();
    // Charged by the announced length and before decoding, so a table over the budget is refused
    // before the text that exceeds it is built.
    textReferenced += length;
    if (textReferenced > textBudget)
      throw ESfntError("name table: its records refer to more than " + std::to_string(textBudget) +
                       " bytes of text, far more than a table of " + std::to_string(reader.Size()) +
                       " bytes holds");
    // A second reader over the same bytes fetches the text, so the first one stays at the next
    // record. Text offsets count from the start of the string storage, hence the sum of both
    // offsets.
    TSfntReader text(reader.Data());
    text.Seek(size_t(stringOffset) + offset);
    entry.NameValue = DecodeName(text.Bytes(length), CharByteCount(entry.PlatformID, entry.EncodingID));
    // The map holds each key's position in entries_; the size taken here is the index the entry
    // gets if it is pushed below. A repeated key gives its text to the first record with that key,
    // which keeps its place, so the last text wins and keys stay unique.
    const auto [same, added] = byKey.try_emplace(
        NameKey(entry.PlatformID, entry.EncodingID, entry.LanguageID, entry.NameID), names_.entries_.size());
    if (!added)
      names_.entries_[same->second].NameValue = std::move(entry.NameValue);
    else
      names_.entries_.push_back(std::move(entry));
  }
}

// Encodes the names, lays their bytes out in one block with shared parts, then writes the header,
// the sorted records and the block. The entries change on the way: blank ones are removed and each
// remaining one gets its Offset.
void TttName::DoSave(TSfntWriter& writer) {
  // Trimming serves only the test for blank names; the names that stay are written with their
  // outer spaces. This must come before encoding, because encoded and entries_ are matched by
  // index from here on.
  std::erase_if(names_.entries_, [](const auto& e) { return Trimmed(e.NameValue).empty(); });
  std::vector<std::vector<uint8_t>> encoded(names_.entries_.size());
  for (size_t i = 0; i < names_.entries_.size(); ++i)
    encoded[i] = EncodeName(names_.entries_[i].NameValue,
                            CharByteCount(names_.entries_[i].PlatformID, names_.entries_[i].EncodingID));
  // Longest first, so shorter names found inside longer ones share their bytes.
  std::vector<size_t> order(names_.entries_.size());
  // Indexes are sorted instead of the names, so encoded[i] keeps belonging to entries_[i].
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // The stable sort leaves names of equal length in list order, so the same entries give the same
  // bytes on each save.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return encoded[a].size() > encoded[b].size(); });
  std::vector<uint8_t> storage;
  // Equal names are found at once; only a name met for the first time is searched for inside the
  // longer ones stored before it.
  std::unordered_map<std::string_view, size_t> stored;
  size_t total = 0;
  for (const auto& bytes : encoded)
    total += bytes.size();
  // With 1,000 bytes of encoded names the budget is 16,777,216 + 16,000 bytes.
  size_t searchLeft = kNameSearchFloor + kNameSearchPerStoredByte * total;
  for (const size_t i : order) {
    const std::vector<uint8_t>& bytes = encoded[i];
    // The key is a view into encoded, not a copy. The map stays valid only while those vectors are
    // neither changed nor moved, which holds until the end of the method.
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Starts as the end of the block, the right offset if the name has to be appended. With
    // one-byte names, "Arial Bold" goes to 0, then "Arial" is found at 0 and "Bold" at 6, and the
    // block stays 10 bytes long.
    size_t at = storage.size();
    if (const auto known = stored.find(key); known != stored.end()) {
      at = known->second;
    } else {
      const void* found = nullptr;
      // A search is charged the whole block, the most it can scan. Requiring that much to be left
      // also keeps the unsigned subtraction below from wrapping around.
      if (!bytes.empty() && !storage.empty() && storage.size() <= searchLeft) {
        searchLeft -= storage.size();
        TallyWork(int64_t(storage.size()));
        // A match may begin inside a two-byte character or run across two neighbouring names. That
        // does no harm, since records address plain bytes and the bytes found are the same.
        found = memmem(storage.data(), storage.size(), bytes.data(), bytes.size());
      }
      if (found) {
        at = size_t(static_cast<const uint8_t*>(found) - storage.data());
      } else {
        storage.insert(storage.end(), bytes.begin(), bytes.end());
      }
      // Remembers the place of both found and appended names, so a later equal name costs no
      // search.
      stored.emplace(key, at);
    }
    // A record holds its offset and length in 16 bits: what lies beyond cannot be written.
    if (at > 0xFFFF || bytes.size() > 0xFFFF)
      throw ESfntError("name table: the names need more than the 64 KB of text a table can address");
    // The check above makes sure this cast loses no bits.
    names_.entries_[i].Offset = uint16_t(at);
  }
  std::vector<size_t> records(names_.entries_.size());
  for (size_t i = 0; i < records.size(); ++i)
    records[i] = i;
  // The format wants records ordered by platform, encoding, language and name ID. Sorting indexes
  // gives that order in the file while the list in memory keeps its own.
  std::stable_sort(records.begin(), records.end(), [&](size_t a, size_t b) {
    const auto& x = names_.entries_[a];
    const auto& y = names_.entries_[b];
    return std::tie(x.PlatformID, x.EncodingID, x.LanguageID, x.NameID, x.NameValue) <
           std::tie(y.PlatformID, y.EncodingID, y.LanguageID, y.NameID, y.NameValue);
  });
  writer.U16(0);
  writer.U16(uint32_t(names_.entries_.size()));
  // Where the text begins, counted from the table's start: 6 bytes of header and 12 for each
  // record, so 66 with five records. It holds only as long as the records and the block follow
  // without a gap.
  writer.U16(uint32_t(6 + 12 * names_.entries_.size()));
  for (const size_t i : records) {
    const auto& e = names_.entries_[i];
    // The fields must go out in the order DoLoad reads them: these four, then length and offset.
    for (int32_t value : {e.PlatformID, e.EncodingID, e.LanguageID, e.NameID})
      writer.U16(uint32_t(value));
    writer.U16(uint32_t(encoded[i].size()));
    writer.U16(e.Offset);
  }
  writer.Bytes(storage);
}

// ---- post

const std::vector<std::string>& StandardMacGlyphNames() {
  // A name's position is its index in the post table, from .notdef at 0 to dmacron at 257. Adding,
  // removing or moving an entry would rename glyphs in loaded and saved fonts, and DoLoad counts
  // on all 258 being there. The list is built once, on the first call.
  static const std::vector<std::string> names = {".notdef",
                                                 ".null",
                                                 "CR",
                                                 "space",
                                                 "exclam",
                                                 "quotedbl",
                                                 "numbersign",
                                                 "dollar",
                                                 "percent",
                                                 "ampersand",
                                                 "quotesingle",
                                                 "parenleft",
                                                 "parenright",
                                                 "asterisk",
                                                 "plus",
                                                 "comma",
                                                 "hyphen",
                                                 "period",
                                                 "slash",
                                                 "zero",
                                                 "one",
                                                 "two",
                                                 "three",
                                                 "four",
                                                 "five",
                                                 "six",
                                                 "seven",
                                                 "eight",
                                                 "nine",
                                                 "colon",
                                                 "semicolon",
                                                 "less",
                                                 "equal",
                                                 "greater",
                                                 "question",
                                                 "at",
                                                 "A",
                                                 "B",
                                                 "C",
                                                 "D",
                                                 "E",
                                                 "F",
                                                 "G",
                                                 "H",
                                                 "I",
                                                 "J",
                                                 "K",
                                                 "L",
                                                 "M",
                                                 "N",
                                                 "O",
                                                 "P",
                                                 "Q",
                                                 "R",
                                                 "S",
                                                 "T",
                                                 "U",
                                                 "V",
                                                 "W",
                                                 "X",
                                                 "Y",
                                                 "Z",
                                                 "bracketleft",
                                                 "backslash",
                                                 "bracketright",
                                                 "asciicircum",
                                                 "underscore",
                                                 "grave",
                                                 "a",
                                                 "b",
                                                 "c",
                                                 "d",
                                                 "e",
                                                 "f",
                                                 "g",
                                                 "h",
                                                 "i",
                                                 "j",
                                                 "k",
                                                 "l",
                                                 "m",
                                                 "n",
                                                 "o",
                                                 "p",
                                                 "q",
                                                 "r",
                                                 "s",
                                                 "t",
                                                 "u",
                                                 "v",
                                                 "w",
                                                 "x",
                                                 "y",
                                                 "z",
                                                 "braceleft",
                                                 "bar",
                                                 "braceright",
                                                 "asciitilde",
                                                 "Adieresis",
                                                 "Aring",
                                                 "Ccedilla",
                                                 "Eacute",
                                                 "Ntilde",
                                                 "Odieresis",
                                                 "Udieresis",
                                                 "aacute",
                                                 "agrave",
                                                 "acircumflex",
                                                 "adieresis",
                                                 "atilde",
                                                 "aring",
                                                 "ccedilla",
                                                 "eacute",
                                                 "egrave",
                                                 "ecircumflex",
                                                 "edieresis",
                                                 "iacute",
                                                 "igrave",
                                                 "icircumflex",
                                                 "idieresis",
                                                 "ntilde",
                                                 "oacute",
                                                 "ograve",
                                                 "ocircumflex",
                                                 "odieresis",
                                                 "otilde",
                                                 "uacute",
                                                 "ugrave",
                                                 "ucircumflex",
                                                 "udieresis",
                                                 "dagger",
                                                 "degree",
                                                 "cent",
                                                 "sterling",
                                                 "section",
                                                 "bullet",
                                                 "paragraph",
                                                 "germandbls",
                                                 "registered",
                                                 "copyright",
                                                 "trademark",
                                                 "acute",
                                                 "dieresis",
                                                 "notequal",
                                                 "AE",
                                                 "Oslash",
                                                 "infinity",
                                                 "plusminus",
                                                 "lessequal",
                                                 "greaterequal",
                                                 "yen",
                                                 "mu",
                                                 "partialdiff",
                                                 "summation",
                                                 "product",
                                                 "pi",
                                                 "integral",
                                                 "ordfeminine",
                                                 "ordmasculine",
                                                 "Omega",
                                                 "ae",
                                                 "oslash",
                                                 "questiondown",
                                                 "exclamdown",
                                                 "logicalnot",
                                                 "radical",
                                                 "florin",
                                                 "approxequal",
                                                 "Delta",
                                                 "guillemotleft",
                                                 "guillemotright",
                                                 "ellipsis",
                                                 "nbspace",
                                                 "Agrave",
                                                 "Atilde",
                                                 "Otilde",
                                                 "OE",
                                                 "oe",
                                                 "endash",
                                                 "emdash",
                                                 "quotedblleft",
                                                 "quotedblright",
                                                 "quoteleft",
                                                 "quoteright",
                                                 "divide",
                                                 "lozenge",
                                                 "ydieresis",
                                                 "Ydieresis",
                                                 "fraction",
                                                 "currency",
                                                 "guilsinglleft",
                                                 "guilsinglright",
                                                 "fi",
                                                 "fl",
                                                 "daggerdbl",
                                                 "periodcentered",
                                                 "quotesinglbase",
                                                 "quotedblbase",
                                                 "perthousand",
                                                 "Acircumflex",
                                                 "Ecircumflex",
                                                 "Aacute",
                                                 "Edieresis",
                                                 "Egrave",
                                                 "Iacute",
                                                 "Icircumflex",
                                                 "Idieresis",
                                                 "Igrave",
                                                 "Oacute",
                                                 "Ocircumflex",
                                                 "apple",
                                                 "Ograve",
                                                 "Uacute",
                                                 "Ucircumflex",
                                                 "Ugrave",
                                                 "dotlessi",
                                                 "circumflex",
                                                 "tilde",
                                                 "macron",
                                                 "breve",
                                                 "dotaccent",
                                                 "ring",
                                                 "cedilla",
                                                 "hungarumlaut",
                                                 "ogonek",
                                                 "caron",
                                                 "Lslash",
                                                 "lslash",
                                                 "Scaron",
                                                 "scaron",
                                                 "Zcaron",
                                                 "zcaron",
                                                 "brokenbar",
                                                 "Eth",
                                                 "eth",
                                                 "Yacute",
                                                 "yacute",
                                                 "Thorn",
                                                 "thorn",
                                                 "minus",
                                                 "multiply",
                                                 "onesuperior",
                                                 "twosuperior",
                                                 "threesuperior",
                                                 "onehalf",
                                                 "onequarter",
                                                 "threequarters",
                                                 "franc",
                                                 "Gbreve",
                                                 "gbreve",
                                                 "Idot",
                                                 "Scedilla",
                                                 "scedilla",
                                                 "Cacute",
                                                 "cacute",
                                                 "Ccaron",
                                                 "ccaron",
                                                 "dmacron"};
  return names;
}

namespace {

// The same list turned round, from name to index, so that saving does not search 258 names for
// each glyph. Built on first use and then shared.
const std::unordered_map<std::string, uint16_t>& StandardMacGlyphIndexes() {
  static const std::unordered_map<std::string, uint16_t> indexes = [] {
    std::unordered_map<std::string, uint16_t> map;
    const auto& names = StandardMacGlyphNames();
    for (size_t i = 0; i < names.size(); ++i)
      map.emplace(names[i], uint16_t(i));
    return map;
  }();
  return indexes;
}

}  // namespace

// A negative index throws, while one past the end gives an empty string. The names are also
// missing altogether for post versions other than 2.0, so callers can ask for a glyph without
// knowing the version.
std::string TttPost::GetGlyphname(int32_t i) const {
  if (i < 0) throw Exception("List index out of bounds (" + std::to_string(i) + ")");
  return size_t(i) < names_.size() ? names_[size_t(i)].Name : std::string();
}

// Searches in glyph order and returns the first glyph of that name, or -1. Each call walks the
// list, so looking up many names this way is slow for large fonts.
int32_t TttPost::GetGlyphIndex(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i].Name == name) return int32_t(i);
  return -1;
}

void TttPost::DoInitialize(TOTFOutlineType outlineType) {
  // Version 3.0 carries no glyph names, and 1.0 stands for the standard Macintosh order. DoSave
  // writes just the fixed header for both.
  Version = outlineType == otfPostscript ? 0x00030000 : 0x00010000;
  ItalicAngle = 0;
  UnderlinePosition = -100;
  UnderlineThickness = 50;
  IsFixedPitch = MinMemType42 = MaxMemType42 = MinMemType1 = MaxMemType1 = 0;
  names_.clear();
}

// The header is read for every version, the glyph names only for 2.0. Clearing first keeps the
// names of an earlier load from staying behind when the new table has none.
void TttPost::DoLoad(TSfntReader& reader) {
  names_.clear();
  Version = reader.U32();
  ItalicAngle = reader.I32();
  UnderlinePosition = reader.I16();
  UnderlineThickness = reader.I16();
  IsFixedPitch = reader.U32();
  MinMemType42 = reader.U32();
  MaxMemType42 = reader.U32();
  MinMemType1 = reader.U32();
  MaxMemType1 = reader.U32();
  if (Version != 0x00020000) return;
  // The count comes from the table itself and is not compared with the font's number of glyphs
  // here.
  const uint16_t count = reader.U16();
  names_.resize(count);
  size_t extra = 0;
  for (auto& entry : names_) {
    entry.Index = reader.U16();
    // Indexes up to 257 mean the standard list, higher ones a string of the table. Uses are
    // counted, not distinct strings: two glyphs sharing one string count as two, so the loop below
    // also has to stop at the end of the table.
    if (entry.Index > 257) ++extra;
  }
  std::vector<std::string> strings;
  while (strings.size() < extra && reader.Remaining() > 0) {
    const uint8_t length = reader.U8();
    const auto bytes = reader.Bytes(length);
    // Each string is a length byte and that many characters. One cut off by the end of the table
    // raises an error instead of giving a shortened name; a string of length 0 is kept, as it
    // takes up an index too.
    if (bytes.size() < length)
      throw ESfntError("LoadFormat20: Stream errror (" + std::to_string(length) + " - " +
                       std::to_string(bytes.size()) + ")");
    strings.emplace_back(bytes.begin(), bytes.end());
  }
  const auto& standard = StandardMacGlyphNames();
  // Names can be resolved only now, because the strings come after all the indexes. Index 258 is
  // the first string and 260 is strings[2]; an index without a string leaves the name empty.
  for (auto& entry : names_) {
    if (entry.Index < 258)
      entry.Name = standard[entry.Index];
    else if (size_t(entry.Index - 258) < strings.size())
      entry.Name = strings[entry.Index - 258];
  }
}

// The names decide what is written: each Index is worked out again from Name, so a changed name
// needs no care for its old index. Versions other than 2.0 end after the 32 bytes of header.
void TttPost::DoSave(TSfntWriter& writer) {
  writer.U32(Version);
  writer.U32(uint32_t(ItalicAngle));
  writer.I16(UnderlinePosition);
  writer.I16(UnderlineThickness);
  for (uint32_t value : {IsFixedPitch, MinMemType42, MaxMemType42, MinMemType1, MaxMemType1})
    writer.U32(value);
  if (Version != 0x00020000) return;
  const auto& standard = StandardMacGlyphIndexes();
  std::vector<std::string> strings;
  // Lets glyphs of the same name share one string, and finds it without searching the strings.
  std::unordered_map<std::string, uint16_t> stringIndex;
  writer.U16(uint32_t(names_.size()));
  for (auto& entry : names_) {
    const auto found = standard.find(entry.Name);
    if (found != standard.end()) {
      entry.Index = found->second;
    } else if (entry.Name.empty()) {
      // A glyph without a name is written as .notdef, so after another load it has that name and
      // no longer an empty one.
      entry.Index = 0;
    } else {
      // The length is stored in one byte, so a name is cut to 255 bytes. Cutting before the lookup
      // makes names that differ only after that point share a string.
      const std::string name = entry.Name.substr(0, 255);
      const auto known = stringIndex.find(name);
      if (known != stringIndex.end()) {
        entry.Index = known->second;
      } else if (strings.size() < 0x10000 - 258) {
        // The index is the position the string is about to take, so it must be worked out before
        // the push_back below. The limit of 65,278 strings makes the last index 258 + 65,277 =
        // 65,535.
        entry.Index = uint16_t(258 + strings.size());
        stringIndex.emplace(name, entry.Index);
        strings.push_back(name);
      } else {
        // Past the last index a 16-bit field holds, a new name is left out (.notdef).
        entry.Index = 0;
      }
    }
    writer.U16(entry.Index);
  }
  // The strings follow the complete index array in the order their indexes were given, since a
  // reader finds them only by counting.
  for (const auto& text : strings) {
    writer.U8(uint32_t(text.size()));
    writer.Bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
}
