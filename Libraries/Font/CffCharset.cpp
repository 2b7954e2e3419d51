/*
 * Reads and writes the charset, encoding and FDSelect tables of a CFF font. The charset and
 * encoding classes hold no glyphs of their own: both work on the one glyph list owned by
 * TCffCharSet, where the charset fills in SIDs and the encoding fills in codes. SIDs have to be
 * present before an encoding is loaded, because predefined codes and supplements are looked up by
 * SID, and sorting comes last because it needs the codes. When writing, SaveStrings gives the
 * glyphs their final SIDs before the charset or encoding is measured or saved. The size methods
 * must reach the same format choice as the writers.
 */
#include "Libraries/Font/CffCharset.h"

#include <algorithm>
#include <array>
#include <span>
#include <tuple>

namespace {

// The Standard Encoding's code of each SID below 150.
const std::array<uint8_t, 150> kStandardEncodingCodes = {
    0,   32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,
    50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,
    69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,
    88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106,
    107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125,
    126, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 177, 178, 179,
    180, 182, 183, 184, 185, 186, 187, 188, 189, 191, 193, 194, 195, 196, 197, 198, 199, 200, 202,
    203, 205, 206, 207, 208, 225, 227, 232, 233, 234, 235, 241, 245, 248, 249, 250, 251,
};

// The Expert Encoding as (code, SID) runs: each run gives count consecutive codes consecutive SIDs.
struct TEncodingRun {
  uint8_t code;
  uint16_t sid;
  uint8_t count;
};
// For example, {33, 229, 2} maps codes 33 and 34 to SIDs 229 and 230.
const TEncodingRun kExpertRuns[] = {
    {32, 1, 1},    {33, 229, 2},  {36, 231, 8},  {44, 13, 3},   {47, 99, 1},    {48, 239, 10},  {58, 27, 2},
    {60, 249, 4},  {65, 253, 5},  {73, 258, 1},  {76, 259, 4},  {82, 263, 3},   {86, 266, 1},   {87, 109, 2},
    {89, 267, 3},  {93, 270, 4},  {97, 274, 30}, {161, 304, 3}, {166, 307, 5},  {172, 312, 1},  {175, 313, 1},
    {178, 314, 2}, {182, 316, 3}, {188, 158, 1}, {189, 155, 1}, {190, 163, 1},  {191, 319, 7},  {200, 326, 1},
    {201, 150, 1}, {202, 164, 1}, {203, 169, 1}, {204, 327, 6}, {210, 333, 14}, {224, 347, 32},
};

// Turns the runs round into a table indexed by SID, built once on first use. An SID in no run
// keeps 0, which stands for "no code". The last run ends at SID 347 + 31 = 378, the table's last
// index, so a run with higher SIDs needs a larger array here and a larger bound in
// CffExpertEncodingCode.
const std::array<uint8_t, 379>& ExpertCodes() {
  static const std::array<uint8_t, 379> codes = [] {
    std::array<uint8_t, 379> table{};
    for (const TEncodingRun& run : kExpertRuns)
      for (int k = 0; k < run.count; ++k)
        table[size_t(run.sid + k)] = uint8_t(run.code + k);
    return table;
  }();
  return codes;
}

// The predefined Expert and ExpertSubset charsets: the SID of each glyph.
const uint16_t kExpertCharset[] = {
    0,   1,   229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 13,  14,  15,  99,  239, 240, 241, 242, 243,
    244, 245, 246, 247, 248, 27,  28,  249, 250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 260, 261, 262,
    263, 264, 265, 266, 109, 110, 267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 278, 279, 280, 281,
    282, 283, 284, 285, 286, 287, 288, 289, 290, 291, 292, 293, 294, 295, 296, 297, 298, 299, 300, 301, 302,
    303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316, 317, 318, 158, 155, 163, 319, 320,
    321, 322, 323, 324, 325, 326, 150, 164, 169, 327, 328, 329, 330, 331, 332, 333, 334, 335, 336, 337, 338,
    339, 340, 341, 342, 343, 344, 345, 346, 347, 348, 349, 350, 351, 352, 353, 354, 355, 356, 357, 358, 359,
    360, 361, 362, 363, 364, 365, 366, 367, 368, 369, 370, 371, 372, 373, 374, 375, 376, 377, 378,
};
const uint16_t kExpertSubsetCharset[] = {
    0,   1,   231, 232, 235, 236, 237, 238, 13,  14,  15,  99,  239, 240, 241, 242, 243, 244,
    245, 246, 247, 248, 27,  28,  249, 250, 251, 253, 254, 255, 256, 257, 258, 259, 260, 261,
    262, 263, 264, 265, 266, 109, 110, 267, 268, 269, 270, 272, 300, 301, 302, 305, 314, 315,
    158, 155, 163, 320, 321, 322, 323, 324, 325, 326, 150, 164, 169, 327, 328, 329, 330, 331,
    332, 333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345, 346,
};

// Both values are passed as long long, so the format must use %lld for them; a format with a
// single placeholder simply ignores b. Text beyond 159 characters is cut off.
std::string FormatInt(const char* format, int64_t a, int64_t b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<long long>(a), static_cast<long long>(b));
  return text;
}

}  // namespace

// An SID outside the table gives 0 just as .notdef does, so callers need no range check of their
// own.
int32_t CffStandardEncodingCode(int32_t sid) {
  return sid >= 0 && sid < 150 ? kStandardEncodingCodes[size_t(sid)] : 0;
}

int32_t CffExpertEncodingCode(int32_t sid) {
  return sid >= 0 && sid < 379 ? ExpertCodes()[size_t(sid)] : 0;
}

std::vector<int32_t> TCffCharSetEntry::Codes() const {
  std::vector<int32_t> codes;
  if (Charcode != kCffNoCharCode) codes.push_back(Charcode);
  codes.insert(codes.end(), suppl_.begin(), suppl_.end());
  return codes;
}

// A held name wins over the standard string. An SID from the String INDEX with no held name gives
// an empty string, as does kCffNoSID, and LoadStrings relies on that to find the glyphs it still
// has to name.
std::string TCffCharSetEntry::Charname() const {
  if (charname_.empty() && SID < kCffStandardStringCount) return CffStandardString(SID);
  return charname_;
}

int32_t TCffCharSetEntry::SupplementalCharCode(int32_t i) const {
  if (i < 0 || i >= NumSupplCharCodes())
    throw ECffError(FormatInt("error in GetSupplementalCharCode: %lld - %lld", i, NumSupplCharCodes()));
  return suppl_[size_t(i)];
}

// Entries sit behind unique_ptr, so the returned reference survives later additions and sorting,
// until the list is cleared.
TCffCharSetEntry& TCffCharsetList::Add() {
  list_.push_back(std::make_unique<TCffCharSetEntry>());
  return *list_.back();
}

// The list is const here but its entries are not: callers change glyphs through this reference.
TCffCharSetEntry& TCffCharsetList::Entry(int32_t i) const {
  CheckCffListIndex(i, list_.size());
  return *list_[size_t(i)];
}

void TCffCharsetList::SortGlyphs() {
  // Only the first code decides, so that dropping the supplemental codes keeps the order.
  auto key = [](const TCffCharSetEntry& glyph) {
    // Group 0 is .notdef, group 1 the glyphs with a code and group 2 those without. SIDs 0, 5
    // (code 70), 3 (no code) and 9 (code 65) are thus ordered 0, 9, 5, 3.
    const int32_t group = glyph.SID == 0 ? 0 : glyph.Charcode == kCffNoCharCode ? 2 : 1;
    // The code counts only within group 1, so a code on .notdef has no influence. The SID breaks
    // ties between glyphs that share a code and orders group 2; a glyph added by name still has
    // kCffNoSID there until SaveStrings has run.
    return std::tuple(group, group == 1 ? glyph.Charcode : 0, glyph.SID);
  };
  // Stability matters for glyphs with equal keys, such as several without code or SID: they keep
  // the order in which they were added.
  std::stable_sort(list_.begin(), list_.end(),
                   [&](const auto& a, const auto& b) { return key(*a) < key(*b); });
}

void TCffCharsetList::AddSupplementalCharCode(int32_t sid, int32_t code) {
  for (auto& glyph : list_)
    if (glyph->SID == sid) {
      glyph->AddSupplementalCharCode(code);
      return;
    }
}

int32_t TCffCharsetList::GetNumberOfSupplementalEncodings() const {
  int32_t count = 0;
  for (const auto& glyph : list_)
    count += glyph->NumSupplCharCodes();
  return count;
}

// Uses up i glyph by glyph. With 2, 0 and 3 supplemental codes on three glyphs, i = 3 leaves rest
// = 1 after the first two, which is the second supplemental code of the third glyph.
void TCffCharsetList::GetSupplementalCode(int32_t i, int32_t& sid, int32_t& charCode) const {
  int32_t rest = i;
  if (rest >= 0)
    for (const auto& glyph : list_) {
      if (rest < glyph->NumSupplCharCodes()) {
        sid = glyph->SID;
        charCode = glyph->SupplementalCharCode(rest);
        return;
      }
      rest -= glyph->NumSupplCharCodes();
    }
  // Reached only when i is negative or not below the total, so this check raises the error; sid
  // and charCode are then untouched.
  CheckCffListIndex(i, size_t(GetNumberOfSupplementalEncodings()));
}

void TCffCharsetList::RemoveSupplementEncoding() {
  for (auto& glyph : list_)
    glyph->RemoveSupplementalCharCodes();
}

// Looks at the first code alone. A glyph that loses it keeps its supplemental codes, and Codes()
// then starts with those.
void TCffCharsetList::RepairCharcodes() {
  for (auto& glyph : list_)
    if (glyph->Charcode < 0 || glyph->Charcode > 255) glyph->Charcode = kCffNoCharCode;
}

// Expects the reader at the start of the table and the glyph entries already in the list, except
// that a font without charstrings is given a single .notdef entry here.
void TCffCharSetData::LoadFromStream(TSfntReader& reader, int32_t charstringCount) {
  if (charstringCount == 0) {
    TCffCharSetEntry& notdef = charset_.Add();
    notdef.SetCharname(".notdef");
    charstringCount = 1;
  }
  // Limits the work to entries that exist, since Entry raises an error for an index past the list.
  const int32_t n = std::min(charstringCount, charset_.Count());
  if (n == 0) return;
  // The table does not store glyph 0, whose SID is always 0, so reading starts with glyph 1.
  charset_.Entry(0).SID = 0;
  const uint8_t format = reader.U8();
  int32_t glyph = 1;
  if (format == 0) {
    for (; glyph < n; ++glyph)
      charset_.Entry(glyph).SID = reader.U16();
  } else if (format == 1 || format == 2) {
    // Each range names at least one glyph, so this ends after at most n ranges.
    while (glyph < n) {
      const uint16_t first = reader.U16();
      const int32_t nLeft = format == 1 ? reader.U8() : reader.U16();
      // The range's last glyph is glyph + nLeft, which has to stay below n: with n = 10 and glyph
      // = 8, nLeft = 1 fits and nLeft = 2 raises. An overlong format 1 range is instead cut off by
      // the loop below.
      if (format == 2 && glyph + nLeft >= n) throw ECffError(FormatInt("Charset SID out of range: %lld", n));
      for (int32_t k = 0; k <= nLeft && glyph < n; ++k, ++glyph)
        charset_.Entry(glyph).SID = uint16_t(first + k);
    }
  }
}

void TCffCharSetData::LoadDefaultCharSet(int32_t defaultCharset, int32_t charstringCount) {
  const int32_t count = std::min(charstringCount, charset_.Count());
  if (defaultCharset == 0) {
    // The cap at 65534 keeps a glyph index from becoming kCffNoSID, which would mark the glyph as
    // having no SID.
    for (int32_t i = 0; i < count; ++i)
      charset_.Entry(i).SID = uint16_t(std::min(i, 65534));
    return;
  }
  if (defaultCharset != 1 && defaultCharset != 2) return;
  const std::span<const uint16_t> sids = defaultCharset == 1
                                             ? std::span<const uint16_t>(kExpertCharset)
                                             : std::span<const uint16_t>(kExpertSubsetCharset);
  for (int32_t i = 0; i < count && size_t(i) < sids.size(); ++i)
    charset_.Entry(i).SID = sids[size_t(i)];
}

void TCffCharSetData::SetCharsetSID(int32_t i, uint16_t sid) {
  if (i < 0 || i >= charset_.Count()) throw ECffError(FormatInt("Charset SID out of range: %lld", i));
  charset_.Entry(i).SID = sid;
}

// Needs the SIDs to be loaded. In a CID-keyed set the name is rebuilt from the SID even if one is
// held; otherwise a held name or a standard string stays, and only glyphs still nameless are
// looked up in the String INDEX.
void TCffCharSetData::LoadStrings(const TCffStringIndex& strings, bool isCidFont) {
  for (int32_t i = 0; i < charset_.Count(); ++i) {
    TCffCharSetEntry& glyph = charset_.Entry(i);
    if (glyph.SID == kCffNoSID) continue;
    if (isCidFont)
      glyph.SetCharname("CID_" + std::to_string(glyph.SID));
    else if (glyph.Charname().empty())
      glyph.SetCharname(strings.CffString(glyph.SID));
  }
}

// Replaces each SID by the one the string index returns for the name. Custom names must be held by
// then, because a glyph with a custom SID and no held name would hand over an empty string. Since
// the SIDs change, the charset's size and format have to be computed after this.
void TCffCharSetData::SaveStrings(TCffStringIndex& strings) {
  for (int32_t i = 0; i < charset_.Count(); ++i) {
    TCffCharSetEntry& glyph = charset_.Entry(i);
    glyph.SID = uint16_t(strings.AddString(glyph.Charname()));
  }
}

// Glyphs 1 to 5 with SIDs 10, 11, 12, 20, 21 make two ranges. A range covers maxLeft + 1 glyphs at
// most, so 300 consecutive SIDs need two ranges with maxLeft 255 but one with 65535.
int32_t TCffCharSetData::CountRanges(int32_t maxLeft) const {
  int32_t ranges = 0, left = 0;
  for (int32_t i = 1; i < charset_.Count(); ++i) {
    // The i > 1 test keeps glyph 1 from joining .notdef: SID 1 follows SID 0, but glyph 0 is not
    // part of the table.
    if (i > 1 && charset_.Entry(i).SID == charset_.Entry(i - 1).SID + 1 && left < maxLeft) {
      ++left;
    } else {
      ++ranges;
      left = 0;
    }
  }
  return ranges;
}

// Compares the bytes after the format byte: 2 per glyph in format 0, 3 per range in format 1, 4
// per range in format 2. Five glyphs in two ranges cost 10, 6 and 8 bytes, so format 1 is chosen.
// Ties go to the lower format number.
int32_t TCffCharSetData::ChooseCharsetFormat() const {
  const int32_t n = charset_.Count() - 1;
  const int32_t r1 = CountRanges(255), r2 = CountRanges(65535);
  if (2 * n <= 3 * r1 && 2 * n <= 4 * r2) return 0;
  return 3 * r1 <= 4 * r2 ? 1 : 2;
}

void TCffCharSetData::SaveToStream(TSfntWriter& writer) const {
  const int32_t n = charset_.Count();
  const int32_t format = n < 2 ? 0 : ChooseCharsetFormat();
  writer.U8(uint32_t(format));
  if (format == 0) {
    for (int32_t i = 1; i < n; ++i)
      writer.U16(charset_.Entry(i).SID);
    return;
  }
  const int32_t maxLeft = format == 1 ? 255 : 65535;
  auto writeLeft = [&](int32_t left) {
    format == 1 ? writer.U8(uint32_t(left)) : writer.U16(uint32_t(left));
  };
  // A format other than 0 is chosen only for two or more glyphs, so entry 1 exists and opens the
  // first range.
  writer.U16(charset_.Entry(1).SID);
  int32_t left = 0;
  // A range's first SID is written when the range opens, but its nLeft is known only once the next
  // one starts. That is why the last nLeft is written after the loop.
  for (int32_t i = 2; i < n; ++i) {
    const uint16_t sid = charset_.Entry(i).SID;
    // Ranges must break exactly where CountRanges breaks them, or ByteSize would differ from the
    // bytes written. The sum is an int, so a previous SID of 65535 gives 65536 and no range wraps
    // round to 0.
    if (sid != charset_.Entry(i - 1).SID + 1 || left == maxLeft) {
      writeLeft(left);
      writer.U16(sid);
      left = 0;
    } else {
      ++left;
    }
  }
  writeLeft(left);
}

uint32_t TCffCharSetData::ByteSize() const {
  const int32_t n = charset_.Count();
  if (n < 2) return 1;
  switch (ChooseCharsetFormat()) {
    case 0:
      // The format byte plus two bytes for each glyph but .notdef: 1 + 2 * (n - 1).
      return uint32_t(2 * n - 1);
    case 1:
      return uint32_t(1 + 3 * CountRanges(255));
    default:
      return uint32_t(1 + 4 * CountRanges(65535));
  }
}

// Offsets 0 and 1 name the predefined encodings and read nothing. For any other offset the caller
// must have moved the reader to the table, as the offset itself is not used for seeking here.
void TCffTopDictEncoding::LoadFromStream(TSfntReader& reader, uint32_t encodingOffset) {
  const int32_t n = charset_.Count();
  for (int32_t i = 0; i < n; ++i)
    charset_.Entry(i).Charcode = kCffNoCharCode;
  if (encodingOffset <= 1) {
    type_ = encodingOffset == 1 ? cffEtExpert : cffEtStandard;
    for (int32_t i = 1; i < n; ++i)
      charset_.Entry(i).Charcode = PredefinedCode(encodingOffset == 1, charset_.Entry(i).SID);
    return;
  }
  type_ = cffEtUserDefined;
  const uint8_t format = reader.U8();
  // The low seven bits select the layout; the top bit announces supplements after it and is tested
  // separately below.
  if ((format & 0x7F) == 0) {
    int32_t nCodes = reader.U8();
    // Glyph 0 takes no code, so at most n - 1 entries can receive one.
    if (nCodes >= n) nCodes = n - 1;
    for (int32_t i = 1; i <= nCodes; ++i)
      charset_.Entry(i).Charcode = reader.U8();
  } else if ((format & 0x7F) == 1) {
    const int32_t nRanges = reader.U8();
    int32_t glyph = 1;
    for (int32_t r = 0; r < nRanges; ++r) {
      const int32_t first = reader.U8();
      const int32_t nLeft = reader.U8();
      for (int32_t k = 0; k <= nLeft; ++k, ++glyph) {
        // Codes stop at 255. A range with first = 250 and nLeft = 10 covers eleven glyphs: six get
        // 250 to 255, the other five get none.
        const int32_t code = first + k;
        charset_.Entry(glyph).Charcode = code >= 256 ? kCffNoCharCode : code;
      }
    }
  }
  if (format & 0x80) {
    const int32_t nSups = reader.U8();
    for (int32_t s = 0; s < nSups; ++s) {
      const int32_t code = reader.U8();
      const int32_t sid = reader.U16();
      // Supplements name their glyph by SID rather than by index, so the charset must already be
      // loaded; a code for an SID not in the set is dropped.
      charset_.AddSupplementalCharCode(sid, code);
    }
  }
}

// The lookup tables use 0 for "no code" while glyphs use kCffNoCharCode; translating here lets
// MatchesPredefined compare the two directly.
int32_t TCffTopDictEncoding::PredefinedCode(bool expert, int32_t sid) {
  const int32_t code = expert ? CffExpertEncodingCode(sid) : CffStandardEncodingCode(sid);
  return code != 0 ? code : kCffNoCharCode;
}

bool TCffTopDictEncoding::MatchesPredefined(bool expert) const {
  // Glyph 0 is never encoded; every other glyph has exactly the code the encoding gives its SID.
  for (int32_t i = 1; i < charset_.Count(); ++i) {
    const TCffCharSetEntry& glyph = charset_.Entry(i);
    // A predefined encoding is saved without any table, so a supplemental code would be lost and
    // rules it out. A set with no glyph past .notdef matches trivially.
    if (glyph.NumSupplCharCodes() > 0 || glyph.Charcode != PredefinedCode(expert, glyph.SID)) return false;
  }
  return true;
}

// Runs before ChooseEncodingFormat uses the codes as indices into a 256-entry array and narrows
// them to bytes.
void TCffTopDictEncoding::CheckCodes() const {
  for (int32_t i = 1; i < charset_.Count(); ++i) {
    const TCffCharSetEntry& glyph = charset_.Entry(i);
    for (const int32_t code : glyph.Codes()) {
      if (code >= 0 && code <= 255) continue;
      if (i == 1) RaiseAssertion("CFF: invalid char code");
      RaiseAssertion("CFF: invalid char code: " + std::to_string(code));
    }
  }
}

// Rebuilds the whole layout from the glyphs on each call, so changes to codes or SIDs are picked
// up. Standard is tried before Expert and therefore wins when both match.
void TCffTopDictEncoding::ChooseEncodingFormat() {
  format_ = 0;
  ranges_ = 0;
  mainCodes_.clear();
  supplements_.clear();
  if (MatchesPredefined(false)) {
    type_ = cffEtStandard;
    return;
  }
  if (MatchesPredefined(true)) {
    type_ = cffEtExpert;
    return;
  }
  type_ = cffEtUserDefined;
  CheckCodes();
  // The main table holds the first code of glyphs 1..n, as long as each of them has one (at most
  // 255); every other code is a supplement, each code once (256 codes leave at most 255 for them).
  const int32_t count = charset_.Count();
  std::array<bool, 256> written{};
  int32_t glyph = 1;
  for (; glyph < count && mainCodes_.size() < 255; ++glyph) {
    // Codes() also covers a glyph that has only supplemental codes: the first of them goes into
    // the main table.
    const std::vector<int32_t> codes = charset_.Entry(glyph).Codes();
    // The main table assigns codes by glyph position and cannot skip a glyph, so it ends at the
    // first one without a code. SortGlyphs puts the coded glyphs in front to make it as long as
    // possible.
    if (codes.empty()) break;
    mainCodes_.push_back(uint8_t(codes.front()));
    written[size_t(codes.front())] = true;
  }
  const int32_t mainEnd = glyph;
  for (int32_t i = 1; i < count; ++i) {
    const TCffCharSetEntry& entry = charset_.Entry(i);
    const std::vector<int32_t> codes = entry.Codes();
    // Glyphs in the main table skip their first code, later ones offer all of theirs. With codes
    // {65, 97}, {66}, {} and {67} on glyphs 1 to 4, the main table is 65, 66 and the supplements
    // are 97 for glyph 1 and 67 for glyph 4.
    for (size_t k = i < mainEnd ? 1 : 0; k < codes.size() && supplements_.size() < 255; ++k)
      if (!written[size_t(codes[k])]) {
        written[size_t(codes[k])] = true;
        supplements_.emplace_back(uint8_t(codes[k]), entry.SID);
      }
  }
  // Each code that does not follow its predecessor by one opens a range: 65, 66, 67, 80 make two.
  for (size_t i = 0; i < mainCodes_.size(); ++i)
    if (i == 0 || mainCodes_[i] != mainCodes_[i - 1] + 1) ++ranges_;
  // A range costs two bytes and a single code one, so four codes in two ranges tie and take format
  // 1. The range count has to fit a byte, and an empty main table stays in format 0 with a count
  // of 0.
  format_ = ranges_ <= 255 && 2 * size_t(ranges_) <= mainCodes_.size() && ranges_ > 0 ? 1 : 0;
}

// Writes nothing for a predefined encoding; EncodingType() then tells which one applies.
void TCffTopDictEncoding::SaveToStream(TSfntWriter& writer) {
  ChooseEncodingFormat();
  if (type_ != cffEtUserDefined) return;
  writer.U8(uint32_t(format_ | (supplements_.empty() ? 0 : 0x80)));
  if (format_ == 0) {
    writer.U8(uint32_t(mainCodes_.size()));
    for (const uint8_t code : mainCodes_)
      writer.U8(code);
  } else {
    writer.U8(uint32_t(ranges_));
    for (size_t i = 0; i < mainCodes_.size();) {
      size_t end = i + 1;
      while (end < mainCodes_.size() && mainCodes_[end] == mainCodes_[end - 1] + 1)
        ++end;
      writer.U8(mainCodes_[i]);
      // The stored count leaves out the range's first code: 65, 66, 67 is written as 65, 2.
      writer.U8(uint32_t(end - i - 1));
      i = end;
    }
  }
  if (!supplements_.empty()) {
    writer.U8(uint32_t(supplements_.size()));
    for (const auto& [code, sid] : supplements_) {
      writer.U8(code);
      writer.U16(sid);
    }
  }
}

// Not const, because the trial write also refreshes the type and layout. The result is 0 for a
// predefined encoding.
uint32_t TCffTopDictEncoding::ByteSize() {
  // Measured by writing, so the size always matches the bytes.
  std::vector<uint8_t> scratch;
  TSfntWriter writer(scratch);
  SaveToStream(writer);
  return uint32_t(scratch.size());
}

// IsCidFont must be set before this call, as it decides whether an encoding is read and the glyphs
// are sorted.
void TCffCharSet::LoadFromStream(TSfntReader& reader, uint32_t charsetOffset, uint32_t charStringsOffset,
                                 uint32_t encodingOffset) {
  if (charStringsOffset != 0) {
    reader.Seek(charStringsOffset);
    charstrings_.LoadFromStream(reader);
  }
  const int32_t count = list_.Count();
  // Recorded before SortGlyphs moves the entries, while list position and charstring index still
  // agree.
  for (int32_t i = 0; i < count; ++i)
    list_.Entry(i).CharstringIndex = i;
  // Values 0 to 2 are numbers of predefined charsets, not positions in the data.
  if (charsetOffset <= 2) {
    data_.LoadDefaultCharSet(int32_t(charsetOffset), count);
  } else {
    reader.Seek(charsetOffset);
    data_.LoadFromStream(reader, count);
  }
  // A CID-keyed set has no encoding and keeps its order, which the FDSelect table depends on
  // because it assigns FDs by glyph index.
  if (!IsCidFont) {
    if (encodingOffset > 1) reader.Seek(encodingOffset);
    encoding_.LoadFromStream(reader, encodingOffset);
    SortGlyphs();
  }
}

void TCffCharSet::Add(const std::string& charname, int32_t charCode, TStream& charstring) {
  Add(charname, std::vector<int32_t>{charCode}, charstring);
}

void TCffCharSet::Add(const std::string& charname, const std::vector<int32_t>& charCodes,
                      TStream& charstring) {
  if (charname.empty()) return;
  TCffCharSetEntry& glyph = list_.Add();
  glyph.SetCharname(charname[0] == '/' ? charname.substr(1) : charname);
  // Codes outside 0..255 are passed over, so the first valid one becomes Charcode: {-1, 65, 300,
  // 97} gives 65 with 97 as a supplemental code.
  for (const int32_t code : charCodes) {
    if (code < 0 || code > 255) continue;
    if (glyph.Charcode == kCffNoCharCode)
      glyph.Charcode = code;
    else
      glyph.AddSupplementalCharCode(code);
  }
  // Rewinds the caller's stream so that the copy starts at its first byte wherever it stood
  // before.
  charstring.SetPosition(0);
  glyph.Charstring().CopyFrom(charstring, charstring.GetSize());
}

// The CID is kept in the SID field, and the entry holds no name until LoadStrings builds one from
// it.
void TCffCharSet::Add(int32_t cid, TStream& charstring) {
  TCffCharSetEntry& glyph = list_.Add();
  glyph.SID = uint16_t(cid);
  charstring.SetPosition(0);
  glyph.Charstring().CopyFrom(charstring, charstring.GetSize());
}

void TCffCharSet::SortGlyphs() {
  if (!IsCidFont) list_.SortGlyphs();
}

void TCffFdSelect::LoadFromStream(TSfntReader& reader, int32_t numGlyphs) {
  // Every glyph starts with FD 0, which remains for glyphs no range covers and for formats other
  // than 0 and 3.
  fds_.assign(size_t(std::max(numGlyphs, 0)), 0);
  const uint8_t format = reader.U8();
  if (format == 0) {
    for (uint8_t& fd : fds_)
      fd = reader.U8();
  } else if (format == 3) {
    const int32_t nRanges = reader.U16();
    std::vector<std::pair<int32_t, uint8_t>> ranges;
    bool ended = false;
    for (int32_t r = 0; r < nRanges && !reader.Short(); ++r) {
      const int32_t first = reader.U16();
      const uint8_t fd = reader.U8();
      // Once a range starts past the glyphs, it and all later ones are ignored, but their bytes
      // are still read so that the sentinel is found after them.
      if (first >= numGlyphs) ended = true;
      if (!ended) ranges.emplace_back(first, fd);
    }
    const int32_t sentinel = reader.U16();
    for (size_t r = 0; r < ranges.size(); ++r) {
      // A range ends where the next begins, and the last one ends at the sentinel. Ranges (0, FD
      // 1) and (5, FD 2) with sentinel 8 give glyphs 0 to 4 FD 1 and glyphs 5 to 7 FD 2.
      int32_t end = r + 1 < ranges.size() ? ranges[r + 1].first : (sentinel <= numGlyphs ? sentinel : 0);
      for (int32_t g = ranges[r].first; g < end && g < numGlyphs; ++g)
        fds_[size_t(g)] = ranges[r].second;
    }
  }
}

// Compares through FontDictIndex, so glyphs beyond the stored array count as FD 0, just as they
// are written.
int32_t TCffFdSelect::CountRuns(int32_t numGlyphs) const {
  int32_t runs = 0;
  for (int32_t g = 0; g < numGlyphs; ++g)
    if (g == 0 || FontDictIndex(g) != FontDictIndex(g - 1)) ++runs;
  return runs;
}

// Format 0 takes a format byte and one byte per glyph. Format 3 takes three bytes per run plus
// five for format, run count and sentinel. Ten glyphs in two runs need 11 bytes either way, and a
// tie goes to format 3.
uint32_t TCffFdSelect::GetByteSize(int32_t numGlyphs) const {
  const int32_t runs = CountRuns(numGlyphs);
  return numGlyphs + 1 < 3 * runs + 5 ? uint32_t(numGlyphs + 1) : uint32_t(3 * runs + 5);
}

void TCffFdSelect::SaveToStream(TSfntWriter& writer, int32_t numGlyphs) const {
  const int32_t runs = CountRuns(numGlyphs);
  // This must stay the same test as in GetByteSize, or the reported size would not match the
  // output.
  if (numGlyphs + 1 < 3 * runs + 5) {
    writer.U8(0);
    for (int32_t g = 0; g < numGlyphs; ++g)
      writer.U8(uint32_t(FontDictIndex(g)));
    return;
  }
  writer.U8(3);
  writer.U16(uint32_t(runs));
  for (int32_t g = 0; g < numGlyphs; ++g)
    if (g == 0 || FontDictIndex(g) != FontDictIndex(g - 1)) {
      writer.U16(uint32_t(g));
      writer.U8(uint32_t(FontDictIndex(g)));
    }
  // The sentinel, one past the last glyph, closes the last run.
  writer.U16(uint32_t(numGlyphs));
}
