#include "Libraries/Font/CffCharset.h"

#include <algorithm>
#include <array>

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
const TEncodingRun kExpertRuns[] = {
    {32, 1, 1},    {33, 229, 2},  {36, 231, 8},  {44, 13, 3},   {47, 99, 1},    {48, 239, 10},  {58, 27, 2},
    {60, 249, 4},  {65, 253, 5},  {73, 258, 1},  {76, 259, 4},  {82, 263, 3},   {86, 266, 1},   {87, 109, 2},
    {89, 267, 3},  {93, 270, 4},  {97, 274, 30}, {161, 304, 3}, {166, 307, 5},  {172, 312, 1},  {175, 313, 1},
    {178, 314, 2}, {182, 316, 3}, {188, 158, 1}, {189, 155, 1}, {190, 163, 1},  {191, 319, 7},  {200, 326, 1},
    {201, 150, 1}, {202, 164, 1}, {203, 169, 1}, {204, 327, 6}, {210, 333, 14}, {224, 347, 32},
};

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

std::string FormatInt(const char* format, int64_t a, int64_t b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<long long>(a), static_cast<long long>(b));
  return text;
}

}  // namespace

int32_t CffStandardEncodingCode(int32_t sid) {
  return sid >= 0 && sid < 150 ? kStandardEncodingCodes[size_t(sid)] : 0;
}

int32_t CffExpertEncodingCode(int32_t sid) {
  return sid >= 0 && sid < 379 ? ExpertCodes()[size_t(sid)] : 0;
}

std::string TCffCharSetEntry::Charname() const {
  if (charname_.empty() && SID < kCffStandardStringCount) return CffStandardString(SID);
  return charname_;
}

int32_t TCffCharSetEntry::SupplementalCharCode(int32_t i) const {
  if (i < 0 || i >= NumSupplCharCodes())
    throw ECffError(FormatInt("error in GetSupplementalCharCode: %lld - %lld", i, NumSupplCharCodes()));
  return suppl_[size_t(i)];
}

TCffCharSetEntry& TCffCharsetList::Add() {
  list_.push_back(std::make_unique<TCffCharSetEntry>());
  return *list_.back();
}

TCffCharSetEntry& TCffCharsetList::Entry(int32_t i) const {
  CheckCffListIndex(i, list_.size());
  return *list_[size_t(i)];
}

void TCffCharsetList::SortBySID() {
  std::stable_sort(list_.begin(), list_.end(), [](const auto& a, const auto& b) {
    return a->SID != b->SID ? a->SID < b->SID : a->Charcode < b->Charcode;
  });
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

void TCffCharsetList::RemoveSupplementEncoding() {
  for (auto& glyph : list_)
    glyph->RemoveSupplementalCharCodes();
}

void TCffCharsetList::RepairCharcodes() {
  for (auto& glyph : list_)
    if (glyph->Charcode >= 256) glyph->Charcode = 0;
}

void TCffCharSetData::LoadFromStream(TSfntReader& reader, int32_t charstringCount) {
  if (charstringCount == 0) {
    TCffCharSetEntry& notdef = charset_.Add();
    notdef.SetCharname(".notdef");
    charstringCount = 1;
  }
  const int32_t n = std::min(charstringCount, charset_.Count());
  if (n == 0) return;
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
      if (format == 2 && glyph + nLeft >= n) throw ECffError(FormatInt("Charset SID out of range: %lld", n));
      for (int32_t k = 0; k <= nLeft && glyph < n; ++k, ++glyph)
        charset_.Entry(glyph).SID = uint16_t(first + k);
    }
  }
}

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

void TCffCharSetData::SaveStrings(TCffStringIndex& strings) {
  for (int32_t i = 0; i < charset_.Count(); ++i) {
    TCffCharSetEntry& glyph = charset_.Entry(i);
    glyph.SID = uint16_t(strings.AddString(glyph.Charname()));
  }
}

int32_t TCffCharSetData::CountRanges(int32_t maxLeft) const {
  int32_t ranges = 0, left = 0;
  for (int32_t i = 1; i < charset_.Count(); ++i) {
    if (i > 1 && charset_.Entry(i).SID == charset_.Entry(i - 1).SID + 1 && left < maxLeft) {
      ++left;
    } else {
      ++ranges;
      left = 0;
    }
  }
  return ranges;
}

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
  writer.U16(charset_.Entry(1).SID);
  int32_t left = 0;
  for (int32_t i = 2; i < n; ++i) {
    const uint16_t sid = charset_.Entry(i).SID;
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
      return uint32_t(2 * n - 1);
    case 1:
      return uint32_t(1 + 3 * CountRanges(255));
    default:
      return uint32_t(1 + 4 * CountRanges(65535));
  }
}

void TCffTopDictEncoding::LoadFromStream(TSfntReader& reader, uint32_t encodingOffset) {
  const int32_t n = charset_.Count();
  if (n > 0) charset_.Entry(0).Charcode = 0;
  if (encodingOffset <= 1) {
    type_ = encodingOffset == 1 ? cffEtExpert : cffEtStandard;
    const std::vector<int32_t> codes = PredefinedCodes(encodingOffset == 1);
    for (int32_t i = 0; i < n; ++i)
      charset_.Entry(i).Charcode = codes[size_t(i)];
    return;
  }
  type_ = cffEtUserDefined;
  const uint8_t format = reader.U8();
  if ((format & 0x7F) == 0) {
    int32_t nCodes = reader.U8();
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
        const int32_t code = first + k;
        charset_.Entry(glyph).Charcode = code >= 256 ? 0 : code;
      }
    }
  }
  if (format & 0x80) {
    const int32_t nSups = reader.U8();
    for (int32_t s = 0; s < nSups; ++s) {
      const int32_t code = reader.U8();
      const int32_t sid = reader.U16();
      charset_.AddSupplementalCharCode(sid, code);
    }
  }
}

std::vector<int32_t> TCffTopDictEncoding::PredefinedCodes(bool expert) const {
  const int32_t n = charset_.Count();
  const int32_t limit = expert ? 379 : 150;
  std::vector<int32_t> codes(size_t(n), 0);
  std::vector<bool> used(256, false);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t sid = charset_.Entry(i).SID;
    if (sid < limit) {
      codes[size_t(i)] = expert ? CffExpertEncodingCode(sid) : CffStandardEncodingCode(sid);
      used[size_t(codes[size_t(i)])] = true;
    }
  }
  // Glyph indexes of 256 and above are no character codes: those glyphs get none.
  for (int32_t i = 1; i < n; ++i)
    if (charset_.Entry(i).SID >= limit && i < 256 && !used[size_t(i)]) codes[size_t(i)] = i;
  return codes;
}

bool TCffTopDictEncoding::MatchesPredefined(bool expert) const {
  const std::vector<int32_t> codes = PredefinedCodes(expert);
  for (int32_t i = 0; i < charset_.Count(); ++i)
    if (charset_.Entry(i).Charcode != codes[size_t(i)]) return false;
  return true;
}

void TCffTopDictEncoding::CheckCodes() const {
  for (int32_t i = 1; i < charset_.Count(); ++i) {
    const int32_t code = charset_.Entry(i).Charcode;
    if (code >= 0 && code <= 255) continue;
    if (i == 1) RaiseAssertion("CFF: invalid char code");
    RaiseAssertion("CFF: invalid char code: " + std::to_string(code));
  }
}

void TCffTopDictEncoding::ChooseEncodingFormat() {
  format_ = 0;
  ranges_ = 0;
  const bool supplements = charset_.GetNumberOfSupplementalEncodings() > 0;
  if (!supplements && MatchesPredefined(false)) {
    type_ = cffEtStandard;
    return;
  }
  if (!supplements && MatchesPredefined(true)) {
    type_ = cffEtExpert;
    return;
  }
  type_ = cffEtUserDefined;
  CheckCodes();
  const int32_t n = charset_.Count();
  if (n >= 2) {
    ranges_ = 1;
    for (int32_t i = 2; i < n && ranges_ < 255; ++i) {
      const int32_t code = charset_.Entry(i).Charcode;
      if (code == 0) break;
      if (code != charset_.Entry(i - 1).Charcode + 1) ++ranges_;
    }
  }
  format_ = supplements || 2 * ranges_ + 2 <= n + 1 ? 1 : 0;
}

void TCffTopDictEncoding::SaveToStream(TSfntWriter& writer) {
  ChooseEncodingFormat();
  const int32_t n = charset_.Count();
  const int32_t nSups = charset_.GetNumberOfSupplementalEncodings();
  if (type_ != cffEtUserDefined || (n < 2 && nSups == 0)) return;
  writer.U8(uint32_t(format_ | (nSups > 0 ? 0x80 : 0)));
  if (format_ == 0) {
    const int32_t nCodes = std::min(n - 1, 255);
    writer.U8(uint32_t(nCodes));
    for (int32_t i = 1; i <= nCodes; ++i)
      writer.U8(uint32_t(charset_.Entry(i).Charcode));
  } else {
    writer.U8(uint32_t(ranges_));
    if (n > 1 && ranges_ > 0) {
      writer.U8(uint32_t(charset_.Entry(1).Charcode));
      int32_t left = 0, started = 1;
      for (int32_t i = 2; i < n; ++i) {
        const int32_t code = charset_.Entry(i).Charcode;
        if (code == 0) break;
        if (code == charset_.Entry(i - 1).Charcode + 1 && left < 255) {
          ++left;
          continue;
        }
        if (started == ranges_) break;
        writer.U8(uint32_t(left));
        writer.U8(uint32_t(code));
        left = 0;
        ++started;
      }
      writer.U8(uint32_t(left));
    }
  }
  if (nSups > 0) {
    writer.U8(uint32_t(nSups));
    for (int32_t i = 0; i < n; ++i) {
      const TCffCharSetEntry& glyph = charset_.Entry(i);
      for (int32_t k = 0; k < glyph.NumSupplCharCodes(); ++k) {
        writer.U8(uint32_t(glyph.SupplementalCharCode(k)));
        writer.U16(glyph.SID);
      }
    }
  }
}

uint32_t TCffTopDictEncoding::ByteSize() {
  // Measured by writing, so the size always matches the bytes.
  std::vector<uint8_t> scratch;
  TSfntWriter writer(scratch);
  SaveToStream(writer);
  return uint32_t(scratch.size());
}

void TCffCharSet::LoadFromStream(TSfntReader& reader, uint32_t charsetOffset, uint32_t charStringsOffset,
                                 uint32_t encodingOffset) {
  if (charStringsOffset != 0) {
    reader.Seek(charStringsOffset);
    charstrings_.LoadFromStream(reader);
  }
  const int32_t count = list_.Count();
  if (charsetOffset == 0) {
    for (int32_t i = 0; i < count; ++i)
      list_.Entry(i).SID = uint16_t(std::min(i, 65534));
  } else if (charsetOffset > 2) {
    reader.Seek(charsetOffset);
    data_.LoadFromStream(reader, count);
  }
  if (!IsCidFont) {
    if (encodingOffset > 1) reader.Seek(encodingOffset);
    encoding_.LoadFromStream(reader, encodingOffset);
    SortBySID();
  }
}

void TCffCharSet::Add(const std::string& charname, int32_t charCode, TStream& charstring) {
  if (charname.empty()) return;
  TCffCharSetEntry& glyph = list_.Add();
  glyph.SetCharname(charname[0] == '/' ? charname.substr(1) : charname);
  glyph.Charcode = charCode >= 0 && charCode <= 255 ? charCode : 0;
  charstring.SetPosition(0);
  glyph.Charstring().CopyFrom(charstring, charstring.GetSize());
}

void TCffCharSet::Add(int32_t cid, TStream& charstring) {
  TCffCharSetEntry& glyph = list_.Add();
  glyph.SID = uint16_t(cid);
  charstring.SetPosition(0);
  glyph.Charstring().CopyFrom(charstring, charstring.GetSize());
}

void TCffCharSet::SortBySID() {
  if (!IsCidFont) list_.SortBySID();
}

void TCffFdSelect::LoadFromStream(TSfntReader& reader, int32_t numGlyphs) {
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
      if (first >= numGlyphs) ended = true;
      if (!ended) ranges.emplace_back(first, fd);
    }
    const int32_t sentinel = reader.U16();
    for (size_t r = 0; r < ranges.size(); ++r) {
      int32_t end = r + 1 < ranges.size() ? ranges[r + 1].first : (sentinel <= numGlyphs ? sentinel : 0);
      for (int32_t g = ranges[r].first; g < end && g < numGlyphs; ++g)
        fds_[size_t(g)] = ranges[r].second;
    }
  }
}

int32_t TCffFdSelect::CountRuns(int32_t numGlyphs) const {
  int32_t runs = 0;
  for (int32_t g = 0; g < numGlyphs; ++g)
    if (g == 0 || FontDictIndex(g) != FontDictIndex(g - 1)) ++runs;
  return runs;
}

uint32_t TCffFdSelect::GetByteSize(int32_t numGlyphs) const {
  const int32_t runs = CountRuns(numGlyphs);
  return numGlyphs + 1 < 3 * runs + 5 ? uint32_t(numGlyphs + 1) : uint32_t(3 * runs + 5);
}

void TCffFdSelect::SaveToStream(TSfntWriter& writer, int32_t numGlyphs) const {
  const int32_t runs = CountRuns(numGlyphs);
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
  writer.U16(uint32_t(numGlyphs));
}
