/*
 * Reads, measures and writes the counted lists of byte strings that a CFF font is made of: names,
 * custom strings, subroutines and charstrings. The base type handles the shared header (count,
 * offset size, offset array), and each derived type moves its own entries to or from memory. The
 * offset array is only scratch state: it is filled from the data or computed from entry sizes,
 * used to find lengths or write the header, and cleared once the entries are done. So the offsets
 * must exist before a header is written or a size computed, and the entries follow in the same
 * order as their offsets. The standard strings come before the custom ones in one number range,
 * which the string list maps in both directions.
 */
#include "Libraries/Font/CffIndex.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "Libraries/Font/CffCharset.h"

namespace {

// The standard strings, SIDs 0 to 390.
const std::array<const char*, 391> kStandardStrings = {
    ".notdef",
    "space",
    "exclam",
    "quotedbl",
    "numbersign",
    "dollar",
    "percent",
    "ampersand",
    "quoteright",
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
    "quoteleft",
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
    "exclamdown",
    "cent",
    "sterling",
    "fraction",
    "yen",
    "florin",
    "section",
    "currency",
    "quotesingle",
    "quotedblleft",
    "guillemotleft",
    "guilsinglleft",
    "guilsinglright",
    "fi",
    "fl",
    "endash",
    "dagger",
    "daggerdbl",
    "periodcentered",
    "paragraph",
    "bullet",
    "quotesinglbase",
    "quotedblbase",
    "quotedblright",
    "guillemotright",
    "ellipsis",
    "perthousand",
    "questiondown",
    "grave",
    "acute",
    "circumflex",
    "tilde",
    "macron",
    "breve",
    "dotaccent",
    "dieresis",
    "ring",
    "cedilla",
    "hungarumlaut",
    "ogonek",
    "caron",
    "emdash",
    "AE",
    "ordfeminine",
    "Lslash",
    "Oslash",
    "OE",
    "ordmasculine",
    "ae",
    "dotlessi",
    "lslash",
    "oslash",
    "oe",
    "germandbls",
    "onesuperior",
    "logicalnot",
    "mu",
    "trademark",
    "Eth",
    "onehalf",
    "plusminus",
    "Thorn",
    "onequarter",
    "divide",
    "brokenbar",
    "degree",
    "thorn",
    "threequarters",
    "twosuperior",
    "registered",
    "minus",
    "eth",
    "multiply",
    "threesuperior",
    "copyright",
    "Aacute",
    "Acircumflex",
    "Adieresis",
    "Agrave",
    "Aring",
    "Atilde",
    "Ccedilla",
    "Eacute",
    "Ecircumflex",
    "Edieresis",
    "Egrave",
    "Iacute",
    "Icircumflex",
    "Idieresis",
    "Igrave",
    "Ntilde",
    "Oacute",
    "Ocircumflex",
    "Odieresis",
    "Ograve",
    "Otilde",
    "Scaron",
    "Uacute",
    "Ucircumflex",
    "Udieresis",
    "Ugrave",
    "Yacute",
    "Ydieresis",
    "Zcaron",
    "aacute",
    "acircumflex",
    "adieresis",
    "agrave",
    "aring",
    "atilde",
    "ccedilla",
    "eacute",
    "ecircumflex",
    "edieresis",
    "egrave",
    "iacute",
    "icircumflex",
    "idieresis",
    "igrave",
    "ntilde",
    "oacute",
    "ocircumflex",
    "odieresis",
    "ograve",
    "otilde",
    "scaron",
    "uacute",
    "ucircumflex",
    "udieresis",
    "ugrave",
    "yacute",
    "ydieresis",
    "zcaron",
    "exclamsmall",
    "Hungarumlautsmall",
    "dollaroldstyle",
    "dollarsuperior",
    "ampersandsmall",
    "Acutesmall",
    "parenleftsuperior",
    "parenrightsuperior",
    "twodotenleader",
    "onedotenleader",
    "zerooldstyle",
    "oneoldstyle",
    "twooldstyle",
    "threeoldstyle",
    "fouroldstyle",
    "fiveoldstyle",
    "sixoldstyle",
    "sevenoldstyle",
    "eightoldstyle",
    "nineoldstyle",
    "commasuperior",
    "threequartersemdash",
    "periodsuperior",
    "questionsmall",
    "asuperior",
    "bsuperior",
    "centsuperior",
    "dsuperior",
    "esuperior",
    "isuperior",
    "lsuperior",
    "msuperior",
    "nsuperior",
    "osuperior",
    "rsuperior",
    "ssuperior",
    "tsuperior",
    "ff",
    "ffi",
    "ffl",
    "parenleftinferior",
    "parenrightinferior",
    "Circumflexsmall",
    "hyphensuperior",
    "Gravesmall",
    "Asmall",
    "Bsmall",
    "Csmall",
    "Dsmall",
    "Esmall",
    "Fsmall",
    "Gsmall",
    "Hsmall",
    "Ismall",
    "Jsmall",
    "Ksmall",
    "Lsmall",
    "Msmall",
    "Nsmall",
    "Osmall",
    "Psmall",
    "Qsmall",
    "Rsmall",
    "Ssmall",
    "Tsmall",
    "Usmall",
    "Vsmall",
    "Wsmall",
    "Xsmall",
    "Ysmall",
    "Zsmall",
    "colonmonetary",
    "onefitted",
    "rupiah",
    "Tildesmall",
    "exclamdownsmall",
    "centoldstyle",
    "Lslashsmall",
    "Scaronsmall",
    "Zcaronsmall",
    "Dieresissmall",
    "Brevesmall",
    "Caronsmall",
    "Dotaccentsmall",
    "Macronsmall",
    "figuredash",
    "hypheninferior",
    "Ogoneksmall",
    "Ringsmall",
    "Cedillasmall",
    "questiondownsmall",
    "oneeighth",
    "threeeighths",
    "fiveeighths",
    "seveneighths",
    "onethird",
    "twothirds",
    "zerosuperior",
    "foursuperior",
    "fivesuperior",
    "sixsuperior",
    "sevensuperior",
    "eightsuperior",
    "ninesuperior",
    "zeroinferior",
    "oneinferior",
    "twoinferior",
    "threeinferior",
    "fourinferior",
    "fiveinferior",
    "sixinferior",
    "seveninferior",
    "eightinferior",
    "nineinferior",
    "centinferior",
    "dollarinferior",
    "periodinferior",
    "commainferior",
    "Agravesmall",
    "Aacutesmall",
    "Acircumflexsmall",
    "Atildesmall",
    "Adieresissmall",
    "Aringsmall",
    "AEsmall",
    "Ccedillasmall",
    "Egravesmall",
    "Eacutesmall",
    "Ecircumflexsmall",
    "Edieresissmall",
    "Igravesmall",
    "Iacutesmall",
    "Icircumflexsmall",
    "Idieresissmall",
    "Ethsmall",
    "Ntildesmall",
    "Ogravesmall",
    "Oacutesmall",
    "Ocircumflexsmall",
    "Otildesmall",
    "Odieresissmall",
    "OEsmall",
    "Oslashsmall",
    "Ugravesmall",
    "Uacutesmall",
    "Ucircumflexsmall",
    "Udieresissmall",
    "Yacutesmall",
    "Thornsmall",
    "Ydieresissmall",
    "001.000",
    "001.001",
    "001.002",
    "001.003",
    "Black",
    "Bold",
    "Book",
    "Light",
    "Medium",
    "Regular",
    "Roman",
    "Semibold",
};

// The format must take exactly one long long, such as %lld. The result is cut to 127 characters,
// since snprintf keeps room for the terminator.
std::string FormatText(const char* format, int64_t a) {
  char text[128];
  std::snprintf(text, sizeof text, format, static_cast<long long>(a));
  return text;
}

}  // namespace

// Throws ECffError unless 0 <= index < count: with count 3 the indexes 0 to 2 pass, and an empty
// list rejects any index. Taking a signed 64-bit index lets the message show a negative value as
// it was given.
void CheckCffListIndex(int64_t index, size_t count) {
  if (index < 0 || uint64_t(index) >= count)
    throw ECffError(FormatText("List index out of bounds (%lld)", index));
}

// Only for SIDs 0 to 390. The at() call throws std::out_of_range for others, and a negative SID
// turns into a huge size_t and fails the same way. CffString is the lookup that also knows custom
// strings.
const char* CffStandardString(int32_t sid) {
  return kStandardStrings.at(size_t(sid));
}

// Looks the exact, case-sensitive text up in a map built once on the first call: "A" gives 34, "a"
// gives 66. Returns -1 if the text is not a standard string, which AddString takes as the sign to
// use a custom SID.
int32_t CffStandardStringSID(const std::string& text) {
  static const std::map<std::string, int32_t> map = [] {
    std::map<std::string, int32_t> m;
    for (int32_t i = 0; i < kCffStandardStringCount; ++i)
      m.emplace(kStandardStrings[size_t(i)], i);
    return m;
  }();
  const auto found = map.find(text);
  return found == map.end() ? -1 : found->second;
}

// The number added to the operand of a Type 2 subroutine call to get the subroutine's index. It
// depends only on how many subroutines there are: with 100 of them the bias is 107, so operand
// -107 calls subroutine 0 and operand -8 calls subroutine 99.
int32_t CffSubrBias(int32_t n) {
  return n < 1240 ? 107 : n < 33900 ? 1131 : 32768;
}

// Fills offsets_ with count + 1 values, the last marking the end of the data, and leaves the
// reader at the first entry so that callers can read the entries one after another. On false the
// reader may stand anywhere in the header.
bool TCffIndexData::ReadIndexHeader(TSfntReader& reader) {
  const uint32_t count = reader.U16();
  if (reader.Short()) return false;
  // An empty INDEX consists of the two count bytes alone, so no offset size may be read here.
  if (count == 0) return true;
  const uint8_t offSize = reader.U8();
  // Offsets are gathered in a uint32_t, which holds at most four bytes.
  if (offSize < 1 || offSize > 4) return false;
  // The offsets themselves must be there before the array is sized.
  const uint64_t arrayBytes = uint64_t(count + 1) * offSize;
  if (!reader.Has(arrayBytes)) return false;
  offsets_.assign(count + 1, 0);
  // Offsets are stored high byte first: with offSize 2 the bytes 0x01 0x2C give 300.
  for (uint32_t& offset : offsets_) {
    uint32_t value = 0;
    for (uint8_t b = 0; b < offSize; ++b)
      value = value << 8 | reader.U8();
    offset = value;
  }
  // Data starts one byte before offset 1; every offset must lie within the data and none may
  // decrease, so no entry is read as a negative or oversized copy.
  const uint64_t dataStart = reader.Position();
  if (offsets_[0] < 1) return false;
  for (size_t i = 0; i < offsets_.size(); ++i) {
    if (dataStart + offsets_[i] - 1 > reader.Size()) return false;
    // Equal neighbours pass: they describe an entry of length 0.
    if (i > 0 && offsets_[i] < offsets_[i - 1]) return false;
  }
  // With a first offset of 1 this is dataStart itself; a larger one skips the bytes before the
  // first entry.
  reader.Seek(dataStart + offsets_[0] - 1);
  return true;
}

// For an INDEX the font cannot do without: a failed header becomes an ECffError instead of a false
// that a caller could pass over.
void TCffIndexData::RequireIndexHeader(TSfntReader& reader, const char* what) {
  const size_t start = reader.Position();
  if (ReadIndexHeader(reader)) return;
  // The failed read has moved the main reader, so a second reader over the same data fetches the
  // count again for the message.
  TSfntReader count(reader.Data());
  count.Seek(start);
  const uint32_t entries = count.U16();
  // The min keeps the unsigned subtraction from wrapping when start lies beyond the end; the
  // message then reports 0 bytes.
  throw ECffError(std::string(what) + " INDEX at offset " + std::to_string(start) + ": " +
                  std::to_string(entries) + " entries do not fit in the " +
                  std::to_string(reader.Size() - std::min(start, reader.Size())) +
                  " bytes from there to the end of the font");
}

// Turns entry lengths into running offsets that start at 1, with one more offset than entries.
// Sizes 3, 0, 5 give 1, 4, 4, 9; no sizes give the single offset 1, which counts as an empty
// INDEX.
void TCffIndexData::ComputeOffsets(const std::vector<uint32_t>& sizes) {
  offsets_.assign(1, 1);
  for (const uint32_t size : sizes)
    offsets_.push_back(offsets_.back() + size);
}

// The last offset is the largest because offsets do not decrease, so it alone decides the width:
// 255 fits in one byte, 256 needs two.
uint8_t TCffIndexData::ComputeOffSize() const {
  const uint32_t largest = offsets_.empty() ? 0 : offsets_.back();
  return largest < 0x100 ? 1 : largest < 0x10000 ? 2 : largest < 0x1000000 ? 3 : 4;
}

// Needs offsets_ computed beforehand, as both the count and the width come from it. For no entries
// it stops after the count, which matches the 2 bytes ComputeIndexSize reports.
void TCffIndexData::WriteIndexHeader(TSfntWriter& writer) const {
  const int32_t count = EntryCount();
  writer.U16(uint32_t(count));
  if (count == 0) return;
  const uint8_t offSize = ComputeOffSize();
  writer.U8(offSize);
  // Writes each offset high byte first, the reverse of ReadIndexHeader: 300 in two bytes uses
  // shifts 8 and 0 and goes out as 0x01 0x2C.
  for (const uint32_t offset : offsets_)
    for (int shift = 8 * (offSize - 1); shift >= 0; shift -= 8)
      writer.U8(offset >> shift);
}

// Must agree byte for byte with what a save writes, since layouts are computed from it. The 3
// stands for the count (2 bytes) and the offset size (1 byte). Offsets 1, 4, 4, 9 give 3 + 4 * 1 +
// 8 = 15.
uint32_t TCffIndexData::ComputeIndexSize() const {
  if (offsets_.size() < 2) return 2;
  return 3 + uint32_t(offsets_.size()) * ComputeOffSize() + (offsets_.back() - offsets_.front());
}

void TCffStringListIndex::ComputeStringOffsets() {
  std::vector<uint32_t> sizes;
  for (const std::string& s : strings_)
    sizes.push_back(uint32_t(s.size()));
  ComputeOffsets(sizes);
}

// The offsets are computed afresh from the current texts, so edits since loading are included. The
// text bytes follow the header without separators or terminators; only the offsets tell where one
// ends.
void TCffStringListIndex::SaveToStream(TSfntWriter& writer) {
  ComputeStringOffsets();
  WriteIndexHeader(writer);
  for (const std::string& s : strings_)
    writer.Bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  offsets_.clear();
}

// Goes through the same offset calculation as SaveToStream but writes nothing, so the result holds
// only until a text is added or changed.
uint32_t TCffStringListIndex::GetByteSize() {
  ComputeStringOffsets();
  const uint32_t size = ComputeIndexSize();
  offsets_.clear();
  return size;
}

namespace {

// Copies raw bytes without converting any encoding; zero bytes are kept as part of the string.
std::string ReadByteString(TSfntReader& reader, uint32_t length) {
  const std::span<const uint8_t> bytes = reader.Bytes(length);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

bool TCffNameIndex::LoadFromStream(TSfntReader& reader) {
  if (!ReadIndexHeader(reader)) return false;
  for (int32_t i = 0; i < EntryCount(); ++i) {
    const uint32_t length = EntryLength(i);
    KV_ASSERT(length > 0);
    // A name of 2048 bytes or more is not stored, but its bytes must still be skipped so that the
    // reader stands at the next entry.
    if (length < 2048)
      strings_.push_back(ReadByteString(reader, length));
    else
      reader.Skip(length);
  }
  // Cleared only after the loop, which takes its count and lengths from the offsets.
  offsets_.clear();
  return true;
}

const std::string& TCffNameIndex::FontNames(int32_t i) const {
  CheckCffListIndex(i, strings_.size());
  return strings_[size_t(i)];
}

void TCffNameIndex::SetFontNames(int32_t i, const std::string& name) {
  CheckCffListIndex(i, strings_.size());
  strings_[size_t(i)] = name;
}

// A custom SID is a position in strings_, and loading appends. The list must therefore be empty
// beforehand for the SIDs in the font's DICTs and charset to find their texts.
bool TCffStringIndex::LoadFromStream(TSfntReader& reader) {
  if (!ReadIndexHeader(reader)) return false;
  for (int32_t i = 0; i < EntryCount(); ++i)
    strings_.push_back(ReadByteString(reader, EntryLength(i)));
  offsets_.clear();
  return true;
}

// Returns the SID for a text and stores it only if it is neither standard nor already present. The
// first custom text gets 391, the next 392, and adding the first again returns 391. SIDs handed
// out stay valid because new texts go to the end.
int32_t TCffStringIndex::AddString(const std::string& str) {
  const int32_t standard = CffStandardStringSID(str);
  if (standard >= 0) return standard;
  for (size_t i = 0; i < strings_.size(); ++i)
    if (strings_[i] == str) return kCffStandardStringCount + int32_t(i);
  strings_.push_back(str);
  return kCffStandardStringCount + int32_t(strings_.size()) - 1;
}

// The reverse of AddString: SID 392 gives strings_[1]. An SID outside both ranges yields an empty
// string rather than an error.
std::string TCffStringIndex::CffString(int32_t sid) const {
  if (sid >= 0 && sid < kCffStandardStringCount) return kStandardStrings[size_t(sid)];
  // Done in 64 bits so that a very negative SID cannot overflow in the subtraction.
  const int64_t custom = int64_t(sid) - kCffStandardStringCount;
  if (custom >= 0 && custom < int64_t(strings_.size())) return strings_[size_t(custom)];
  return {};
}

// Keeps the subroutines in file order, because charstrings call them by index. An empty INDEX
// returns early and leaves subrs_ as it was.
bool TCffSubrIndex::LoadFromStream(TSfntReader& reader) {
  if (!ReadIndexHeader(reader)) return false;
  const int32_t count = EntryCount();
  if (count == 0) return true;
  subrs_.SetCount(count);
  for (int32_t i = 0; i < count; ++i)
    subrs_.GetItem(i).WriteBuffer(reader.Bytes(EntryLength(i)));
  offsets_.clear();
  return true;
}

void TCffSubrIndex::ComputeSubrOffsets() {
  std::vector<uint32_t> sizes;
  for (int32_t i = 0; i < subrs_.Count(); ++i)
    sizes.push_back(uint32_t(subrs_.GetItem(i).GetSize()));
  ComputeOffsets(sizes);
}

void TCffSubrIndex::SaveToStream(TSfntWriter& writer) {
  ComputeSubrOffsets();
  WriteIndexHeader(writer);
  for (int32_t i = 0; i < subrs_.Count(); ++i)
    writer.Bytes(subrs_.GetItem(i).View());
  offsets_.clear();
}

uint32_t TCffSubrIndex::GetByteSize() {
  ComputeSubrOffsets();
  const uint32_t size = ComputeIndexSize();
  offsets_.clear();
  return size;
}

// Follows the current count, so it can change while a font is being built: growing from 1239 to
// 1240 subroutines raises it from 107 to 1131, and Type 2 calls encoded for the old bias then
// reach other subroutines.
int32_t TCffSubrIndex::Bias() const {
  return CffSubrBias(subrs_.Count());
}

// Creates one charset entry per charstring, in INDEX order, which ties a glyph's index to its
// charstring. Failures are thrown as ECffError, so the only value returned is true.
bool TCffCharStringsIndex::LoadFromStream(TSfntReader& reader) {
  // A count the data cannot hold would leave the font with one empty glyph, loaded as if sound.
  RequireIndexHeader(reader, "CharStrings");
  for (int32_t i = 0; i < EntryCount(); ++i) {
    TCffCharSetEntry& glyph = charset_.Add();
    const uint32_t length = EntryLength(i);
    const std::span<const uint8_t> bytes = reader.Bytes(length);
    glyph.Charstring().WriteBuffer(bytes);
    // The length came from the checked offsets; this compares it with what the reader really
    // delivered, so a shortened charstring does not pass as a whole one.
    if (bytes.size() != length)
      throw ECffError("Error reading charstring stream (" + std::to_string(length) +
                      " - Size: " + std::to_string(bytes.size()) + ")");
  }
  offsets_.clear();
  return true;
}

int32_t TCffCharStringsIndex::Count() const {
  return charset_.Count();
}

// The charstrings live in the charset's entries, so the returned stream is the glyph's own and
// changes made through it show up in the next save.
TMemoryStream& TCffCharStringsIndex::Items(int32_t i) const {
  return charset_.Entry(i).Charstring();
}

TCffCharSetEntry& TCffCharStringsIndex::CharSet(int32_t i) const {
  return charset_.Entry(i);
}

void TCffCharStringsIndex::ComputeCharstringOffsets() {
  std::vector<uint32_t> sizes;
  for (int32_t i = 0; i < charset_.Count(); ++i)
    sizes.push_back(uint32_t(charset_.Entry(i).Charstring().GetSize()));
  ComputeOffsets(sizes);
}

// Writes in the charset's current order. Reordering the charset between this and writing other
// data listed by glyph would pair charstrings with the wrong glyphs.
void TCffCharStringsIndex::SaveToStream(TSfntWriter& writer) {
  ComputeCharstringOffsets();
  WriteIndexHeader(writer);
  for (int32_t i = 0; i < charset_.Count(); ++i)
    writer.Bytes(charset_.Entry(i).Charstring().View());
  offsets_.clear();
}

// Depends on the charstring lengths at the time of the call, so changing a charstring afterwards
// makes a layout based on this size stale.
uint32_t TCffCharStringsIndex::GetByteSize() {
  ComputeCharstringOffsets();
  const uint32_t size = ComputeIndexSize();
  offsets_.clear();
  return size;
}
