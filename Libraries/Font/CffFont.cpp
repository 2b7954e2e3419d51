/*
 * Reads a CFF font set into objects and writes it back. A load parses the header and four INDEXes,
 * and each Top DICT then fetches the tables its offsets name; string numbers become text only once
 * the String INDEX is read. A save runs the other way: texts are collected into new string
 * numbers, the layout is repeated until offsets and the sizes of the DICTs that hold them agree,
 * and the bytes are written in the order the layout assumed. Widths and repairs work on a loaded
 * font, glyph by glyph, through the Private DICT that belongs to the glyph.
 */
#include "Libraries/Font/CffFont.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Libraries/Font/CharstringBudget.h"
#include "Libraries/Font/Type1Charstring.h"
#include "Libraries/Font/Type2Charstring.h"

namespace {

// Layouts settle in a few rounds; one that keeps moving is a fault, not a reason to loop forever.
constexpr int kMaxLayoutRounds = 64;

std::string OffsetText(const char* what, uint64_t computed, uint64_t position) {
  return std::string("CFF: invalid ") + what + " offset. computed offset=" + std::to_string(computed) +
         ", stream.position=" + std::to_string(position);
}

// Layout and writing are separate passes that must agree on every position. A difference is raised
// here, before a table is written where no DICT entry points to it.
void CheckOffset(const char* what, uint64_t computed, const TSfntWriter& writer) {
  if (computed != writer.Position()) RaiseAssertion(OffsetText(what, computed, writer.Position()));
}

// A negative offset or size becomes 0. For the Private DICT, FDArray, FDSelect and local Subrs the
// loaders take offset 0 as "not there", so such an entry is skipped instead of turning into a huge
// unsigned position.
uint32_t ClampOffset(int32_t value) {
  return value < 0 ? 0 : uint32_t(value);
}

// What the DICTs of one font set may copy out of data of this size: each CharStrings and Subrs INDEX
// of a sound font is read once, so a font set that copies far more shares them to blow up memory.
uint64_t CffLoadLimit(uint64_t dataSize) {
  // The fixed 1 MiB gives small fonts room: 100,000 bytes of data allow 400,000 + 1,048,576 =
  // 1,448,576 held bytes. The sum is done in 64 bits so that it cannot wrap.
  return 4 * dataSize + (uint64_t(1) << 20);
}

}  // namespace

// ---- Private DICT ----

void TCffPrivateDictData::Initialize() {
  // These are the values a reader assumes when an operator is absent, and BuildDictEntries leaves
  // out fields that still hold them; the two lists have to stay in step. -1 in StdHW and StdVW
  // means that no width is given. The local Subrs are not touched here.
  for (TCffDelta* delta : {&BlueValues, &OtherBlues, &FamilyBlues, &FamilyOtherBlues, &StemSnapH, &StemSnapV})
    delta->Clear();
  BlueScale = 0.039625;
  BlueShift = 7;
  BlueFuzz = 1;
  StdHW = StdVW = -1;
  ForceBold = false;
  ForceBoldThreshold = -1;
  LanguageGroup = 0;
  ExpansionFactor = 0.06;
  InitialRandomSeed = 0;
  DefaultWidthX = NominalWidthX = 0;
  assigned_ = 0;
  LocalSubrsOffset = 0;
  writtenAt_ = 0;
}

void TCffPrivateDictData::LoadFromStream(TSfntReader& reader, uint32_t dataLength,
                                         uint32_t privateDictOffset) {
  // The fields are reset before the entries are applied, so an operator missing from this DICT
  // gets its default and not the value of an earlier load. Where a single-value operator is
  // repeated, the last one counts.
  reader.Seek(privateDictOffset);
  Initialize();
  TCffDictData::LoadFromStream(reader, dataLength);
  for (const TCffDictEntry& e : entries_) {
    switch (e.wOperator) {
      case 6:
        BlueValues.LoadDeltaValuesFromArray(e.Operands);
        break;
      case 7:
        OtherBlues.LoadDeltaValuesFromArray(e.Operands);
        break;
      case 8:
        FamilyBlues.LoadDeltaValuesFromArray(e.Operands);
        break;
      case 9:
        FamilyOtherBlues.LoadDeltaValuesFromArray(e.Operands);
        break;
      case CffEscaped(9):
        BlueScale = e.RealOperand(0);
        break;
      case CffEscaped(10):
        BlueShift = e.IntOperand(0);
        break;
      case CffEscaped(11):
        BlueFuzz = e.IntOperand(0);
        break;
      case 10:
        StdHW = e.RealOperand(0);
        break;
      case 11:
        StdVW = e.RealOperand(0);
        break;
      case CffEscaped(12):
        StemSnapH.LoadDeltaValuesFromArray(e.Operands);
        break;
      case CffEscaped(13):
        StemSnapV.LoadDeltaValuesFromArray(e.Operands);
        break;
      case CffEscaped(14):
        ForceBold = e.BoolOperand(0);
        break;
      case CffEscaped(15):
        ForceBoldThreshold = e.RealOperand(0);
        break;
      case CffEscaped(17):
        LanguageGroup = e.IntOperand(0);
        break;
      case CffEscaped(18):
        ExpansionFactor = e.RealOperand(0);
        break;
      case CffEscaped(19):
        InitialRandomSeed = e.IntOperand(0);
        break;
      case 19:
        // The operand counts from the start of the Private DICT, not from the start of the font
        // set. It is only noted here and followed after all entries have been applied.
        LocalSubrsOffset = ClampOffset(e.IntOperand(0));
        break;
      case 20:
        DefaultWidthX = e.IntOperand(0);
        break;
      case 21:
        NominalWidthX = e.IntOperand(0);
        break;
      default:
        break;
    }
  }
  // A stem snap array that does not grow by at least 1 at each step is cut to its first value.
  for (TCffDelta* snap : {&StemSnapH, &StemSnapV})
    for (int32_t i = 1; i < snap->Count(); ++i)
      if (snap->Items(i) < snap->Items(i - 1) + 1) {
        // The test compares neighbours: 80, 95, 95.5 fails at 95.5 < 96 and leaves just 80, while
        // 80, 95, 96 stays whole.
        snap->Truncate(1);
        break;
      }
  // Cleared even when no Subrs follow, so that a DICT without operator 19 does not keep the
  // subroutines of an earlier load.
  localSubrs_.Clear();
  if (LocalSubrsOffset != 0) {
    // The sum is 64 bits wide, so two large 32-bit offsets cannot wrap round to a position near
    // the start of the data.
    reader.Seek(uint64_t(privateDictOffset) + LocalSubrsOffset);
    localSubrs_.LoadFromStream(reader);
  }
}

// Rebuilds the entries from the fields and leaves out those equal to the defaults of Initialize.
// The result depends on LocalSubrsOffset, so it must run again whenever that offset changes;
// ComputeSize does both.
void TCffPrivateDictData::BuildDictEntries() {
  entries_.clear();
  // A factor of 0 is replaced by the default in the field itself, and the comparison further down
  // then writes no entry for it.
  if (ExpansionFactor == 0) ExpansionFactor = 0.06;
  const std::pair<uint16_t, const TCffDelta*> blues[] = {
      {6, &BlueValues}, {7, &OtherBlues}, {8, &FamilyBlues}, {9, &FamilyOtherBlues}};
  for (const auto& [op, delta] : blues)
    if (delta->Count() > 0) entries_.emplace_back().SetDelta1Entry(op, *delta);
  // Real values are compared with a tolerance, since a default that was read from decimal digits
  // or computed need not be bit for bit the same as the constant.
  if (std::fabs(BlueScale - 0.039625) > 1e-8) AddEntry(CffEscaped(9), {BlueScale});
  if (BlueShift != 7) AddEntry(CffEscaped(10), {double(BlueShift)});
  if (BlueFuzz != 1) AddEntry(CffEscaped(11), {double(BlueFuzz)});
  if (StdHW != -1) AddEntry(10, {StdHW});
  if (StdVW != -1) AddEntry(11, {StdVW});
  if (StemSnapH.Count() > 0) entries_.emplace_back().SetDelta1Entry(CffEscaped(12), StemSnapH);
  if (StemSnapV.Count() > 0) entries_.emplace_back().SetDelta1Entry(CffEscaped(13), StemSnapV);
  if (ForceBold) AddEntry(CffEscaped(14), {1});
  if (LanguageGroup != 0) AddEntry(CffEscaped(17), {double(LanguageGroup)});
  if (std::fabs(ExpansionFactor - 0.06) > 1e-8) AddEntry(CffEscaped(18), {ExpansionFactor});
  if (InitialRandomSeed != 0) AddEntry(CffEscaped(19), {double(InitialRandomSeed)});
  // Presence depends on the Subrs themselves and not on the offset. The operator is therefore
  // counted already in the first layout round, when the offset is still 0, and only the length of
  // its operand can change afterwards.
  if (localSubrs_.Count() > 0) AddEntry(19, {double(LocalSubrsOffset)});
  if (DefaultWidthX != 0) AddEntry(20, {double(DefaultWidthX)});
  if (NominalWidthX != 0) AddEntry(21, {double(NominalWidthX)});
}

namespace {

// The field of a DICT writer's entry number; an entry number outside the writer's list raises the
// DICT's error text with the number.
template <class TField, size_t N>
TField& CffDictWriterField(const std::pair<int32_t, TField*> (&fields)[N], int32_t index, const char* error) {
  // Returns a reference, so the caller's assignment goes straight into the DICT field. The lists
  // are short and a linear search is enough.
  for (const auto& [number, field] : fields)
    if (number == index) return *field;
  throw ECffError(error + std::to_string(index));
}

constexpr char kCffUnknownPrivateEntry[] = "unbekannter private dict Eintrag ";
constexpr char kCffUnknownTopEntry[] = "unbekannter top dict Eintrag ";

}  // namespace

void TCffPrivateDictData::SetRealProperty(int32_t index, double value) {
  const std::pair<int32_t, double*> fields[] = {
      {4, &BlueScale}, {7, &StdHW}, {8, &StdVW}, {12, &ForceBoldThreshold}, {14, &ExpansionFactor}};
  // An unknown index throws in this line, so neither a field nor the set of assigned entries has
  // changed when the error leaves the method. The other setters of this class keep the same order.
  CffDictWriterField(fields, index, kCffUnknownPrivateEntry) = value;
  MarkAssigned(index);
}

void TCffPrivateDictData::SetIntegerProperty(int32_t index, int32_t value) {
  const std::pair<int32_t, int32_t*> fields[] = {{5, &BlueShift},      {6, &BlueFuzz},
                                                 {13, &LanguageGroup}, {15, &InitialRandomSeed},
                                                 {17, &DefaultWidthX}, {18, &NominalWidthX}};
  CffDictWriterField(fields, index, kCffUnknownPrivateEntry) = value;
  MarkAssigned(index);
}

void TCffPrivateDictData::SetBooleanProperty(int32_t index, bool value) {
  const std::pair<int32_t, bool*> fields[] = {{11, &ForceBold}};
  CffDictWriterField(fields, index, kCffUnknownPrivateEntry) = value;
  MarkAssigned(index);
}

void TCffPrivateDictData::SetDeltaProperty(int32_t index, const TCffDelta& value) {
  const std::pair<int32_t, TCffDelta*> fields[] = {{0, &BlueValues}};
  CffDictWriterField(fields, index, kCffUnknownPrivateEntry).Assign(value);
  MarkAssigned(index);
}

// Size of the DICT if its Subrs begin localSubrsOffset bytes after its start. The offset is itself
// an operand, so a larger one can make the DICT longer; callers repeat the call until the result
// fits the offset they passed.
uint32_t TCffPrivateDictData::ComputeSize(uint32_t localSubrsOffset) {
  LocalSubrsOffset = localSubrsOffset;
  BuildDictEntries();
  return ComputeDictSize();
}

void TCffPrivateDictData::SaveToStream(TSfntWriter& writer) {
  // The start is remembered because the Subrs offset is relative to it. In a font set the header
  // comes first, so a real start is never 0 and 0 can stand for "not saved yet".
  writtenAt_ = uint32_t(writer.Position());
  TCffDictData::SaveToStream(writer);
}

// Must follow SaveToStream of the same layout. Other data may lie between the two, as in an
// FDArray, where all Private DICTs come before the first Subrs; the position check covers both
// arrangements.
void TCffPrivateDictData::WriteLocalSubrs(TSfntWriter& writer) {
  KV_ASSERT_MSG(writtenAt_ != 0, "Private dict was not saved");
  if (localSubrs_.Count() == 0) return;
  KV_ASSERT_MSG(LocalSubrsOffset != 0, "CFF: local subrs offset is not computed");
  KV_ASSERT_MSG(writer.Position() == uint64_t(writtenAt_) + LocalSubrsOffset,
                "CFF: invalid local subrs offset");
  localSubrs_.SaveToStream(writer);
}

// ---- Top and font DICTs ----

TCffFontDictData::TCffFontDictData() : fdArray_(std::make_unique<TCffCidFontIndex>()) {
  Initialize();
}

TCffFontDictData::~TCffFontDictData() = default;

// Sets the values that hold when an operator is absent; UpdateAssignedEntries compares with the
// same constants to decide what is written. Table offsets of 0 mean that there is no such table
// yet. Whether a matrix was given is kept apart in hasFontMatrix_, which this method leaves alone.
void TCffFontDictData::Initialize() {
  versionSID_ = noticeSID_ = copyrightSID_ = fullnameSID_ = familynameSID_ = weightSID_ = postscriptSID_ =
      baseFontNameSID_ = 0;
  cidFontNameSID_ = 0;
  charsetOffset_ = charstringsOffset_ = fdArrayOffset_ = fdSelectOffset_ = privateDictOffset_ =
      encodingOffset_ = privateDictSize_ = 0;
  for (std::string* text : {&Version, &Notice, &CopyRight, &FullName, &FamiliyName, &Weight, &Postscript,
                            &BaseFontName, &CidFontName, &XUID})
    text->clear();
  IsFixedPitch = false;
  ItalicAngle = 0;
  UnderLinePosition = -100;
  UnderLineThickness = 50;
  PaintType = 0;
  CharStringType = 2;
  fontMatrix_.Assign(std::vector<double>{0.001, 0, 0, 0.001, 0, 0});
  UniqueID = -1;
  FontBBox.Assign(std::vector<int32_t>{0, 0, 0, 0});
  StrokeWidth = 0;
  SyntheticBase = -1;
  BaseFontBlend.Clear();
  CidFontVersion = 0;
  CidFontRevision = CidFontType = 0;
  cidCount_ = -1;
  UIDBase = -1;
  assigned_ = {};
}

// Takes any number of values: missing ones become 0 and those after the sixth are dropped. The
// matrix then counts as given and is written even if it equals the default.
void TCffFontDictData::SetFontMatrix(const std::vector<double>& values) {
  std::vector<double> six(6, 0.0);
  std::copy_n(values.begin(), std::min<size_t>(6, values.size()), six.begin());
  fontMatrix_.Assign(six);
  hasFontMatrix_ = true;
}

// Makes room in FDSelect for count glyphs. The count itself lasts only until the DICT is built,
// since BuildDictEntries derives it again from the charset of a CID font.
void TCffFontDictData::SetCidCount(int32_t count) {
  fdSelect_.Resize(count);
  cidCount_ = count;
}

void TCffFontDictData::SetStringProperty(int32_t index, const std::string& value) {
  const std::pair<int32_t, std::string*> fields[] = {
      {tdeVersion, &Version},           {tdeNotice, &Notice},
      {tdeCopyright, &CopyRight},       {tdeFullname, &FullName},
      {tdeFamilyname, &FamiliyName},    {tdeWeight, &Weight},
      {tdeBaseFontname, &BaseFontName}, {tdeXUID, &XUID},
      {tdePostscript, &Postscript},     {tdeCidFontName, &CidFontName}};
  CffDictWriterField(fields, index, kCffUnknownTopEntry) = value;
}

void TCffFontDictData::SetIntegerProperty(int32_t index, int32_t value) {
  // ItalicAngle also takes real values when a DICT is read, so it is set here and stays out of the
  // table of int32_t fields.
  if (index == tdeItalicAngle) {
    ItalicAngle = value;
    return;
  }
  const std::pair<int32_t, int32_t*> fields[] = {{tdeUnderlinePosition, &UnderLinePosition},
                                                 {tdeUnderlineThickness, &UnderLineThickness},
                                                 {tdePaintType, &PaintType},
                                                 {tdeCharstringType, &CharStringType},
                                                 {tdeUniqueID, &UniqueID},
                                                 {tdeStrokeWidth, &StrokeWidth}};
  CffDictWriterField(fields, index, kCffUnknownTopEntry) = value;
}

void TCffFontDictData::SetBooleanProperty(int32_t index, bool value) {
  const std::pair<int32_t, bool*> fields[] = {{tdeIsFixesPitch, &IsFixedPitch}};
  CffDictWriterField(fields, index, kCffUnknownTopEntry) = value;
}

void TCffFontDictData::MakeCidKeyed(const std::string& registry, const std::string& ordering,
                                    int32_t supplement) {
  rosRegistry_ = registry;
  rosOrdering_ = ordering;
  rosSupplement_ = supplement;
  // Any non-zero SID marks the font; the real ones are assigned when it is written.
  rosRegistrySID_ = rosOrderingSID_ = kCffStandardStringCount;
  charset_.IsCidFont = true;
}

// Carries one parsed operator into its field and notes it as assigned. Operands that are not there
// read as 0, unknown operators change no field, and a repeated operator overwrites the earlier
// value. Offsets are only stored; LoadFromStream follows them once all entries are in.
void TCffFontDictData::ApplyEntry(const TCffDictEntry& e) {
  // String numbers are 16 bits wide. Clamping keeps a bad operand from wrapping onto some other
  // string: 65537 becomes 65535, where a plain cast would give 1.
  auto sid = [&e] { return uint16_t(std::clamp(e.IntOperand(0), 0, 65535)); };
  TFontDictEntry entry = tdeUnknown;
  switch (e.wOperator) {
    case 0:
      versionSID_ = sid(), entry = tdeVersion;
      break;
    case 1:
      noticeSID_ = sid(), entry = tdeNotice;
      break;
    case CffEscaped(0):
      copyrightSID_ = sid(), entry = tdeCopyright;
      break;
    case 2:
      fullnameSID_ = sid(), entry = tdeFullname;
      break;
    case 3:
      familynameSID_ = sid(), entry = tdeFamilyname;
      break;
    case 4:
      weightSID_ = sid(), entry = tdeWeight;
      break;
    case CffEscaped(1):
      IsFixedPitch = e.IntOperand(0) != 0, entry = tdeIsFixesPitch;
      break;
    case CffEscaped(2):
      // A real operand can be too large for a double; an infinite or undefined angle is replaced
      // by upright.
      ItalicAngle = std::isfinite(e.RealOperand(0)) ? e.RealOperand(0) : 0, entry = tdeItalicAngle;
      break;
    case CffEscaped(3):
      UnderLinePosition = e.IntOperand(0), entry = tdeUnderlinePosition;
      break;
    case CffEscaped(4):
      UnderLineThickness = e.IntOperand(0), entry = tdeUnderlineThickness;
      break;
    case CffEscaped(5):
      PaintType = e.IntOperand(0), entry = tdePaintType;
      break;
    case CffEscaped(6):
      CharStringType = e.IntOperand(0), entry = tdeCharstringType;
      break;
    case CffEscaped(7):
      SetFontMatrix({e.RealOperand(0), e.RealOperand(1), e.RealOperand(2), e.RealOperand(3), e.RealOperand(4),
                     e.RealOperand(5)});
      entry = tdeFontMatrix;
      break;
    case 13:
      UniqueID = e.IntOperand(0), entry = tdeUniqueID;
      break;
    case 5:
      for (int32_t i = 0; i < 4; ++i)
        FontBBox.SetItem(i, e.IntOperand(i));
      entry = tdeFontBBox;
      break;
    case CffEscaped(8):
      StrokeWidth = e.IntOperand(0), entry = tdeStrokeWidth;
      break;
    case 15:
      charsetOffset_ = ClampOffset(e.IntOperand(0)), entry = tdeCharset;
      break;
    case 16:
      encodingOffset_ = ClampOffset(e.IntOperand(0)), entry = tdeEncoding;
      break;
    case 17:
      charstringsOffset_ = ClampOffset(e.IntOperand(0)), entry = tdeCharStrings;
      break;
    case 18:
      // The size comes before the offset: operands 45 1200 mean 45 bytes at offset 1200 of the
      // font set.
      privateDictSize_ = ClampOffset(e.IntOperand(0));
      privateDictOffset_ = ClampOffset(e.IntOperand(1));
      entry = tdePrivate;
      break;
    case CffEscaped(21):
      postscriptSID_ = sid(), entry = tdePostscript;
      break;
    case CffEscaped(22):
      baseFontNameSID_ = sid(), entry = tdeBaseFontname;
      break;
    case CffEscaped(30):
      rosRegistrySID_ = std::clamp(e.IntOperand(0), 0, 65535);
      rosOrderingSID_ = std::clamp(e.IntOperand(1), 0, 65535);
      rosSupplement_ = e.IntOperand(2);
      charset_.IsCidFont = true;
      entry = tdeRosOperator;
      break;
    case CffEscaped(31):
      CidFontVersion = e.RealOperand(0), entry = tdeCidFontVersion;
      break;
    case CffEscaped(32):
      CidFontRevision = e.IntOperand(0), entry = tdeCidFontRevision;
      break;
    case CffEscaped(33):
      CidFontType = e.IntOperand(0), entry = tdeCidFontType;
      break;
    case CffEscaped(34):
      cidCount_ = e.IntOperand(0), entry = tdeCidCount;
      break;
    case CffEscaped(35):
      UIDBase = e.IntOperand(0), entry = tdeUIDBase;
      break;
    case CffEscaped(36):
      fdArrayOffset_ = ClampOffset(e.IntOperand(0)), entry = tdeFdArray;
      break;
    case CffEscaped(37):
      fdSelectOffset_ = ClampOffset(e.IntOperand(0)), entry = tdeFdSelect;
      break;
    case CffEscaped(38):
      cidFontNameSID_ = sid(), entry = tdeCidFontName;
      break;
    default:
      break;
  }
  assigned_.Include(entry);
}

// Parses the DICT at the reader's position, then follows its offsets to the tables. False means
// that an offset lies outside the data; the reader then stays where it was, and the object may be
// partly filled.
bool TCffFontDictData::LoadFromStream(TSfntReader& reader, uint32_t dataLength) {
  Initialize();
  const uint64_t start = reader.Position();
  TCffDictData::LoadFromStream(reader, dataLength);
  // Only an operator in the DICT makes the matrix count as given. Initialize has already put the
  // default into fontMatrix_, so the values can be used either way.
  hasFontMatrix_ = false;
  assigned_ = {};
  for (const TCffDictEntry& e : entries_)
    ApplyEntry(e);
  // The next DICT starts at this entry's end, whatever the operands read.
  const uint64_t end = start + dataLength;
  const uint64_t size = reader.Size();
  if (charsetOffset_ >= size || charstringsOffset_ >= size || encodingOffset_ >= size) return false;
  // A font DICT of an FDArray owns only its Private DICT: charstrings, charsets and a nested FDArray
  // there would let a font refer to itself without end.
  if (!fdArrayEntry_) charset_.LoadFromStream(reader, charsetOffset_, charstringsOffset_, encodingOffset_);
  if (privateDictOffset_ != 0) privateDict_.LoadFromStream(reader, privateDictSize_, privateDictOffset_);
  if (!fdArrayEntry_ && fdArrayOffset_ != 0) {
    if (fdArrayOffset_ >= size) return false;
    reader.Seek(fdArrayOffset_);
    fdArray_->LoadFromStream(reader);
  }
  if (!fdArrayEntry_ && fdSelectOffset_ != 0) {
    if (fdSelectOffset_ >= size) return false;
    reader.Seek(fdSelectOffset_);
    // FDSelect has one font DICT number per glyph and needs the glyph count, so the charset must
    // have been loaded before this.
    fdSelect_.LoadFromStream(reader, charset_.Count());
  }
  // Following the offsets has moved the reader far away. The INDEX loaders read the next DICT from
  // where this one ends.
  reader.Seek(end);
  return true;
}

// Pairs each text with its string number and passes both by reference, so the same walk serves
// reading, where the number gives the text, and saving, where the text gives the number. A new
// string field belongs here, or it is lost in both directions.
template <class F>
void TCffFontDictData::ForEachString(F&& f) {
  f(Version, versionSID_);
  f(Notice, noticeSID_);
  f(CopyRight, copyrightSID_);
  f(FullName, fullnameSID_);
  f(FamiliyName, familynameSID_);
  f(Weight, weightSID_);
  f(Postscript, postscriptSID_);
  f(BaseFontName, baseFontNameSID_);
  // This number is held in a wider type than the others, so f works on a 16-bit copy that is
  // stored back afterwards.
  uint16_t cidName = uint16_t(cidFontNameSID_);
  f(CidFontName, cidName);
  cidFontNameSID_ = cidName;
}

// Needs the loaded String INDEX, which comes after the Top DICTs in the data; that is why texts
// are filled in a second pass. Number 0 is taken as "no text" and leaves the field as it is.
void TCffFontDictData::ResolveStrings(const TCffStringIndex& strings) {
  ForEachString([&strings](std::string& text, uint16_t& sid) {
    if (sid != 0) text = strings.CffString(sid);
  });
  // Font DICTs of an FDArray stop here: they have no charset or nested FDArray of their own to
  // resolve.
  if (fdArrayEntry_) return;
  if (rosRegistrySID_ != 0) rosRegistry_ = strings.CffString(rosRegistrySID_);
  if (rosOrderingSID_ != 0) rosOrdering_ = strings.CffString(rosOrderingSID_);
  charset_.LoadStrings(strings, IsCidFont());
  fdArray_->LoadStrings(strings);
}

// Derives from the current values which operators the DICT needs, leaving out defaults. Offsets
// count as present once they are not 0, so the answer differs before and after the layout. CID
// fonts get FDArray and FDSelect, other fonts get Encoding and Private, never both kinds.
void TCffFontDictData::UpdateAssignedEntries() {
  TFontDictEntries set;
  const bool cid = IsCidFont();
  auto add = [&set](bool present, TFontDictEntry entry) {
    if (present) set.Include(entry);
  };
  add(!Version.empty(), tdeVersion);
  add(!Notice.empty(), tdeNotice);
  add(!CopyRight.empty(), tdeCopyright);
  add(!FullName.empty(), tdeFullname);
  add(!FamiliyName.empty(), tdeFamilyname);
  add(!Weight.empty(), tdeWeight);
  add(IsFixedPitch, tdeIsFixesPitch);
  add(ItalicAngle != 0, tdeItalicAngle);
  add(UnderLinePosition != -100, tdeUnderlinePosition);
  add(UnderLineThickness != 50, tdeUnderlineThickness);
  add(PaintType != 0, tdePaintType);
  add(CharStringType != 2, tdeCharstringType);
  add(UniqueID != -1, tdeUniqueID);
  add(!BaseFontName.empty(), tdeBaseFontname);
  add(!FontBBox.AllZero(), tdeFontBBox);
  add(hasFontMatrix_, tdeFontMatrix);
  add(StrokeWidth != 0, tdeStrokeWidth);
  add(!XUID.empty(), tdeXUID);
  add(!cid && encodingOffset_ != 0, tdeEncoding);
  add(charsetOffset_ != 0, tdeCharset);
  add(charstringsOffset_ != 0, tdeCharStrings);
  add(!cid && privateDictOffset_ != 0, tdePrivate);
  add(!Postscript.empty(), tdePostscript);
  add(BaseFontBlend.Count() > 0, tdeBaseFontBlend);
  add(CidFontVersion != 0, tdeCidFontVersion);
  add(CidFontRevision != 0, tdeCidFontRevision);
  add(CidFontType != 0, tdeCidFontType);
  add(cid && cidCount_ != -1, tdeCidCount);
  add(UIDBase != -1, tdeUIDBase);
  add(cid && fdArrayOffset_ != 0, tdeFdArray);
  add(cid && fdSelectOffset_ != 0, tdeFdSelect);
  add(!CidFontName.empty(), tdeCidFontName);
  add(cid, tdeRosOperator);
  assigned_ = set;
}

// Gives each text its number in the new String INDEX. It has to run before the layout, because the
// numbers are DICT operands and their length is part of the DICT size.
void TCffFontDictData::CollectStrings(TCffStringIndex& strings) {
  UpdateAssignedEntries();
  ForEachString([&strings](std::string& text, uint16_t& sid) {
    sid = text.empty() ? 0 : uint16_t(strings.AddString(text));
  });
  if (fdArrayEntry_) return;
  if (!IsCidFont()) {
    // Glyphs of a CID font are identified by number, so only other fonts add glyph names to the
    // strings.
    charset_.SaveStrings(strings);
    return;
  }
  rosRegistrySID_ = strings.AddString(rosRegistry_);
  rosOrderingSID_ = strings.AddString(rosOrdering_);
  fdArray_->SaveStrings(strings);
}

// Turns the fields into DICT entries, using the offsets set just before by the layout. It runs
// once per layout round, since new offsets can add entries or lengthen operands.
void TCffFontDictData::BuildDictEntries() {
  entries_.clear();
  const bool cid = IsCidFont();
  if (cid) {
    // CFF wants this operator first in the DICT of a CID-keyed font, so nothing may be added
    // before it.
    AddEntry(CffEscaped(30), {double(rosRegistrySID_), double(rosOrderingSID_), double(rosSupplement_)});
    int32_t largest = -1;
    for (int32_t i = 0; i < charset_.Count(); ++i)
      largest = std::max<int32_t>(largest, charset_.SID(i));
    // The count is one more than the highest CID and not the number of glyphs: CIDs 0, 5 and 9
    // give 10.
    cidCount_ = largest + 1;
  }
  if (!cid && privateDictOffset_ != 0) {
    // The Private entry holds the size of the Private DICT, which is therefore rebuilt and
    // measured first, with the Subrs offset it was last given.
    privateDict_.BuildDictEntries();
    privateDictSize_ = privateDict_.ComputeDictSize();
  }
  // Must come after the CID count above, whose value decides whether its entry is written.
  UpdateAssignedEntries();
  const TFontDictEntries set = assigned_;
  auto sidEntry = [&](TFontDictEntry entry, uint16_t op, uint16_t sid) {
    if (set.Contains(entry)) AddEntry(op, {double(sid)});
  };
  auto intEntry = [&](TFontDictEntry entry, uint16_t op, double value) {
    if (set.Contains(entry)) AddEntry(op, {value});
  };
  sidEntry(tdeVersion, 0, versionSID_);
  sidEntry(tdeNotice, 1, noticeSID_);
  sidEntry(tdeCopyright, CffEscaped(0), copyrightSID_);
  sidEntry(tdeFullname, 2, fullnameSID_);
  sidEntry(tdeFamilyname, 3, familynameSID_);
  sidEntry(tdeWeight, 4, weightSID_);
  // The entry exists only when the flag is true, so its operand is simply 1.
  intEntry(tdeIsFixesPitch, CffEscaped(1), 1);
  intEntry(tdeItalicAngle, CffEscaped(2), ItalicAngle);
  intEntry(tdeUnderlinePosition, CffEscaped(3), UnderLinePosition);
  intEntry(tdeUnderlineThickness, CffEscaped(4), UnderLineThickness);
  intEntry(tdePaintType, CffEscaped(5), PaintType);
  intEntry(tdeCharstringType, CffEscaped(6), CharStringType);
  intEntry(tdeUniqueID, 13, UniqueID);
  sidEntry(tdeBaseFontname, CffEscaped(22), baseFontNameSID_);
  if (set.Contains(tdeFontBBox))
    AddEntry(5, {double(FontBBox.GetItem(0)), double(FontBBox.GetItem(1)), double(FontBBox.GetItem(2)),
                 double(FontBBox.GetItem(3))});
  if (set.Contains(tdeFontMatrix)) AddEntry(CffEscaped(7), fontMatrix_.Items());
  intEntry(tdeStrokeWidth, CffEscaped(8), StrokeWidth);
  if (set.Contains(tdeXUID)) entries_.emplace_back().SetString1Entry(14, XUID);
  intEntry(tdeEncoding, 16, encodingOffset_);
  intEntry(tdeCharset, 15, charsetOffset_);
  intEntry(tdeCharStrings, 17, charstringsOffset_);
  if (set.Contains(tdePrivate)) AddEntry(18, {double(privateDictSize_), double(privateDictOffset_)});
  sidEntry(tdePostscript, CffEscaped(21), postscriptSID_);
  if (set.Contains(tdeBaseFontBlend)) entries_.emplace_back().SetDelta1Entry(CffEscaped(23), BaseFontBlend);
  intEntry(tdeCidFontVersion, CffEscaped(31), CidFontVersion);
  intEntry(tdeCidFontRevision, CffEscaped(32), CidFontRevision);
  intEntry(tdeCidFontType, CffEscaped(33), CidFontType);
  intEntry(tdeCidCount, CffEscaped(34), cidCount_);
  intEntry(tdeUIDBase, CffEscaped(35), UIDBase);
  intEntry(tdeFdArray, CffEscaped(36), fdArrayOffset_);
  intEntry(tdeFdSelect, CffEscaped(37), fdSelectOffset_);
  sidEntry(tdeCidFontName, CffEscaped(38), uint16_t(cidFontNameSID_));
}

// Memory this DICT has copied out of the data, for comparison with CffLoadLimit. The fixed 8 bytes
// per subroutine and 16 per glyph make empty items count too: 1000 glyphs without a charstring
// still add 16,000.
uint64_t TCffFontDictData::HeldBytes() const {
  uint64_t bytes = uint64_t(privateDict_.LocalSubrs().Count()) * 8;
  for (int32_t i = 0; i < privateDict_.LocalSubrs().Count(); ++i)
    bytes += uint64_t(privateDict_.LocalSubrs().Items(i).GetSize());
  for (int32_t i = 0; i < charset_.Count(); ++i)
    bytes += 16 + uint64_t(charset_.CharsetEntry(i).Charstring().GetSize());
  return bytes + fdSelect_.Size();
}

// ---- FDArray ----

uint32_t TCffCidDictData::GetByteSize(uint32_t privateDictOffset) {
  // A font DICT points to nothing but its Private DICT, so all other offsets are zeroed and their
  // entries vanish. With offset 0, as in the first layout round, the Private entry is missing too
  // and the size grows in the next round.
  privateDictOffset_ = privateDictOffset;
  charsetOffset_ = charstringsOffset_ = fdArrayOffset_ = fdSelectOffset_ = encodingOffset_ = 0;
  BuildDictEntries();
  return ComputeDictSize();
}

TCffCidDictData& TCffCidFontIndex::Add() {
  // Each DICT has its own allocation, so a returned reference stays valid when later additions
  // move the list.
  dicts_.push_back(std::make_unique<TCffCidDictData>());
  return *dicts_.back();
}

TCffCidDictData& TCffCidFontIndex::CidFontDict(int32_t i) const {
  CheckCffListIndex(i, dicts_.size());
  return *dicts_[size_t(i)];
}

bool TCffCidFontIndex::LoadFromStream(TSfntReader& reader) {
  RequireIndexHeader(reader, "FDArray");
  uint64_t held = 0;
  for (int32_t i = 0; i < EntryCount(); ++i) {
    const uint32_t length = EntryLength(i);
    if (length > reader.Size()) return true;
    TCffCidDictData& dict = Add();
    dict.LoadFromStream(reader, length);
    // Font DICTs that share one Subrs INDEX would copy it again and again.
    held += dict.HeldBytes();
    if (held > CffLoadLimit(reader.Size())) return false;
  }
  // The offsets served only to cut the data into DICTs; a save computes new ones.
  offsets_.clear();
  return true;
}

void TCffCidFontIndex::LoadStrings(const TCffStringIndex& strings) {
  for (auto& dict : dicts_)
    dict->ResolveStrings(strings);
}

void TCffCidFontIndex::SaveStrings(TCffStringIndex& strings) {
  for (auto& dict : dicts_)
    dict->CollectStrings(strings);
}

// Fixes the positions of the font DICTs, their Private DICTs and the local Subrs for an INDEX that
// begins at start. Offsets are operands, so positions depend on DICT sizes and sizes on positions.
// The rounds begin with zeros and stop when neither list has changed, so the entries built in the
// last round already hold the final numbers.
void TCffCidFontIndex::ComputeLayout(uint32_t start) {
  const size_t n = dicts_.size();
  KV_ASSERT(n > 0);
  std::vector<uint32_t> positions(n, 0), privateSizes(n, 0), subrsSizes(n, 0), subrsOffsets(n, 0);
  for (int round = 0;; ++round) {
    KV_ASSERT_MSG(round < kMaxLayoutRounds, "CFF: font dict layout does not settle");
    const std::vector<uint32_t> lastPositions = positions, lastSubrsOffsets = subrsOffsets;
    offsets_.assign(n + 1, 0);
    // Offsets in an INDEX count from the byte before its data, so the first is 1 and the last is
    // the data size plus 1.
    uint32_t e = 1;
    for (size_t i = 0; i < n; ++i) {
      offsets_[i] = e;
      e += dicts_[i]->GetByteSize(positions[i]);
    }
    offsets_[n] = e;
    // The INDEX takes two bytes of count, one of offset size, n + 1 offsets and the DICTs. With
    // one DICT of 40 bytes and one-byte offsets it ends at start + 3 + 2 + 40.
    const uint32_t end = start + 3 + uint32_t(n + 1) * ComputeOffSize() + (e - 1);
    uint32_t position = end;
    for (size_t i = 0; i < n; ++i) {
      positions[i] = position;
      privateSizes[i] = dicts_[i]->ComputePrivateDictSize(subrsOffsets[i]);
      subrsSizes[i] = dicts_[i]->ComputeLocalSubrsSize();
      position += privateSizes[i];
    }
    // From Private DICT i to its local Subrs: the later Private DICTs and the earlier Subrs.
    uint32_t privatesFromHere = 0, subrsBefore = 0;
    for (const uint32_t size : privateSizes)
      privatesFromHere += size;
    for (size_t i = 0; i < n; ++i) {
      // With Private DICTs of 20 and 30 bytes and Subrs of 100 and 50, the first offset is 0 + 50
      // = 50 and the second 100 + 30 = 130. SaveToStream must keep this order: all Private DICTs,
      // then all Subrs.
      subrsOffsets[i] = subrsBefore + privatesFromHere;
      subrsBefore += subrsSizes[i];
      privatesFromHere -= privateSizes[i];
    }
    if (positions == lastPositions && subrsOffsets == lastSubrsOffsets) break;
  }
  privateDictOffsets_ = positions;
}

uint32_t TCffCidFontIndex::GetByteSize(uint32_t offset) {
  ComputeLayout(offset);
  const uint32_t size = ComputeIndexSize();
  offsets_.clear();
  return size;
}

void TCffCidFontIndex::SaveToStream(TSfntWriter& writer) {
  // The layout is done again for the real position, because the Private offsets in the DICTs are
  // absolute and an earlier measurement may have assumed another start.
  ComputeLayout(uint32_t(writer.Position()));
  WriteIndexHeader(writer);
  const uint64_t data = writer.Position();
  for (size_t i = 0; i < dicts_.size(); ++i) {
    KV_ASSERT_MSG(writer.Position() == data + offsets_[i] - 1, "CFF: invalid font dict offset");
    dicts_[i]->SaveToStream(writer);
  }
  KV_ASSERT_MSG(writer.Position() == data + offsets_.back() - 1, "CFF: invalid font dict offset");
  for (size_t i = 0; i < dicts_.size(); ++i) {
    KV_ASSERT_MSG(writer.Position() == privateDictOffsets_[i], "CFF: invalid private dict offset");
    dicts_[i]->SavePrivateDictToStream(writer);
  }
  for (auto& dict : dicts_)
    dict->SaveLocalSubrsToStream(writer);
  offsets_.clear();
}

// ---- Top DICT ----

TCffPrivateDictData& TCffTopDictData::GlyphPrivateDict(int32_t i) {
  if (!IsCidFont()) return privateDict_;
  const int32_t fd = fdSelect_.FontDictIndex(i);
  KV_ASSERT_MSG(fd >= 0 && fd < fdArray_->Count(), "CFF: invalid font index");
  return fdArray_->CidFontDict(fd).PrivateDict();
}

int32_t TCffTopDictData::DefaultWidthX(int32_t i) {
  return GlyphPrivateDict(i).DefaultWidthX;
}

int32_t TCffTopDictData::NominalWidthX(int32_t i) {
  return GlyphPrivateDict(i).NominalWidthX;
}

// The list borrows the charstrings of the glyph entries and is good only as long as the charset
// stays as it is. It runs parallel to the list of FillCharnamesIntoList, so one index fits both.
void TCffTopDictData::FillCharstringsIntoList(std::vector<const TMemoryStream*>& list) {
  list.clear();
  for (int32_t i = 0; i < charset_.Count(); ++i)
    list.push_back(&charset_.CharsetEntry(i).Charstring());
}

void TCffTopDictData::FillCharnamesIntoList(std::vector<std::string>& list) {
  list.clear();
  for (int32_t i = 0; i < charset_.Count(); ++i)
    list.push_back(charset_.CharsetEntry(i).Charname());
}

namespace {

// The glyph programs of one font: its charstrings with the subroutines they may call.
size_t GlyphProgramBytes(TCffTopDictData& top, const TStreamArray& globalSubrs) {
  // The sum scales the work budget with the size of the font. Each subroutine counts once, however
  // often it is called: 1000 bytes of global Subrs, 5000 of charstrings and 2000 of local Subrs
  // give 8000.
  size_t total = StreamBytes(globalSubrs);
  for (int32_t i = 0; i < top.CharsetCount(); ++i)
    total += size_t(top.CharsetEntry(i).Charstring().GetSize());
  if (!top.IsCidFont()) return total + StreamBytes(top.PrivateDict().LocalSubrs().Subrs());
  for (int32_t fd = 0; fd < top.FdArray().Count(); ++fd)
    total += StreamBytes(top.FdArray().CidFontDict(fd).PrivateDict().LocalSubrs().Subrs());
  return total;
}

}  // namespace

void TCffTopDictData::ComputeType1CharacterWidths() {
  // Accented characters refer to their parts by name, so every glyph is at hand.
  std::vector<const TMemoryStream*> charstrings;
  std::vector<std::string> names;
  FillCharstringsIntoList(charstrings);
  FillCharnamesIntoList(names);
  TType1Charstring reader;
  TFontWorkBudget budget(GlyphProgramBytes(*this, TStreamArray()));
  for (int32_t i = 0; i < charset_.Count(); ++i) {
    TCffCharSetEntry& glyph = charset_.CharsetEntry(i);
    TCffPrivateDictData& priv = GlyphPrivateDict(i);
    // The default is set first, so a glyph that is skipped or proves invalid still has a usable
    // width.
    glyph.CharWidth = priv.DefaultWidthX;
    glyph.IsSpaceChar = false;
    // Once the font's budget is spent the remaining glyphs keep the default width.
    if (budget.Exhausted()) continue;
    reader.Clear();
    reader.WorkBudget = budget.ForNextCharstring();
    try {
      reader.LoadFromStream(glyph.Charstring(), charstrings, names, priv.LocalSubrs().Subrs());
      if (reader.IsValid()) {
        glyph.CharWidth = reader.Width();
        glyph.IsSpaceChar = reader.IsSpaceCharacter();
      }
    } catch (const std::exception&) {
      // The error may come after the new width was stored, so both values go back together. It is
      // caught per glyph, and the glyphs after it are still measured.
      glyph.CharWidth = priv.DefaultWidthX;
      glyph.IsSpaceChar = false;
    }
    // What a charstring read before it raised counts as well.
    budget.Spend(reader.ParsedBytes());
  }
}

void TCffTopDictData::ComputeCharacterWidths(const TStreamArray& globalSubrs) {
  // Any charstring type other than 2 is read as Type 1, which gets its subroutines from the
  // Private DICT alone and needs no global ones.
  if (CharStringType != 2) {
    ComputeType1CharacterWidths();
    return;
  }
  TType2Charstring reader;
  TFontWorkBudget budget(GlyphProgramBytes(*this, globalSubrs));
  for (int32_t i = 0; i < charset_.Count(); ++i) {
    TCffCharSetEntry& glyph = charset_.CharsetEntry(i);
    TCffPrivateDictData& priv = GlyphPrivateDict(i);
    glyph.CharWidth = priv.DefaultWidthX;
    glyph.IsSpaceChar = false;
    if (budget.Exhausted()) continue;
    reader.Clear();
    reader.WorkBudget = budget.ForNextCharstring();
    // A Type 2 charstring gives its width as a difference from NominalWidthX, or omits it to mean
    // DefaultWidthX. With a nominal width of 500, a leading 56 stands for 556, so both values must
    // come from this glyph's own Private DICT.
    const bool loaded = reader.LoadFromStream(glyph.Charstring().View(), priv.DefaultWidthX,
                                              priv.NominalWidthX, &priv.LocalSubrs().Subrs(), &globalSubrs);
    budget.Spend(reader.ParsedBytes());
    if (loaded) {
      glyph.CharWidth = reader.Width();
      glyph.IsSpaceChar = reader.IsSpaceCharacter();
    }
  }
}

// Works through the Type 2 charstrings and stops at the first that cannot be repaired. Glyphs
// handled before that are not rolled back, so after false the font may be partly changed.
bool TCffTopDictData::RepairCharstrings(const TStreamArray& globalSubrs) {
  if (CharStringType != 2) return false;
  TType2Charstring reader;
  TFontWorkBudget budget(GlyphProgramBytes(*this, globalSubrs));
  for (int32_t i = 0; i < charset_.Count(); ++i) {
    TCffPrivateDictData& priv = GlyphPrivateDict(i);
    reader.Clear();
    reader.WorkBudget = budget.ForNextCharstring();
    const bool repaired =
        reader.RepairCharstring(charset_.CharsetEntry(i).Charstring(), priv.DefaultWidthX, priv.NominalWidthX,
                                &priv.LocalSubrs().Subrs(), &globalSubrs);
    budget.Spend(reader.ParsedBytes());
    // A spent budget fails the next charstring, which ends the repair.
    if (!repaired) return false;
  }
  return true;
}

void TCffTopDictData::RepairCharcodes() {
  if (!IsCidFont()) charset_.RepairCharcodes();
}

// Moves the scaling of a CID font from the Top DICT into font DICT 0, and only if both give a
// matrix. Top 0.001 0 0 0.001 0 0 with font DICT 1 0 0 1 0 0 ends as 0.001 in the font DICT and
// identity at the top. A second run multiplies by the identity and changes nothing more.
void TCffTopDictData::RepairMatrix() {
  if (!IsCidFont() || fdArray_->Count() == 0) return;
  TCffCidDictData& fd = fdArray_->CidFontDict(0);
  if (!hasFontMatrix_ || !fd.HasFontMatrix()) return;
  // The product in single precision, as the transforms compute it.
  std::array<float, 6> t, f;
  for (size_t k = 0; k < 6; ++k) {
    t[k] = float(fontMatrix_.GetItem(int32_t(k)));
    f[k] = float(fd.FontMatrix().GetItem(int32_t(k)));
  }
  const std::vector<double> r = {f[0] * t[0] + f[1] * t[2],        f[0] * t[1] + f[1] * t[3],
                                 f[2] * t[0] + f[3] * t[2],        f[2] * t[1] + f[3] * t[3],
                                 f[4] * t[0] + f[5] * t[2] + t[4], f[4] * t[1] + f[5] * t[3] + t[5]};
  fd.SetFontMatrix(r);
  // The identity has to be present in the DICT: without a FontMatrix entry a reader would assume
  // the 0.001 default and scale a second time.
  SetFontMatrix({1, 0, 0, 1, 0, 0});
}

void TCffTopDictData::SortAndCheckCharset() {
  charset_.SortGlyphs();
  // CFF reserves glyph 0 for .notdef, whose string number is 0, and the stored charset does not
  // list that glyph. Another glyph in this place would shift the names of the rest.
  if (!IsCidFont() && charset_.Count() > 0) KV_ASSERT_MSG(charset_.SID(0) == 0, "CFF: invalid charset order");
}

// Lays out the tables of one font from absolute position p and stores their offsets for the DICT.
// With a predefined encoding, p = 200, a charset of 51 bytes and charstrings of 1000, the charset
// is at 200, the charstrings at 251 and the Private DICT at 1251. WriteSubData must write in the
// same order.
void TCffTopDictData::ComputeSubDataOffsets(uint32_t p) {
  SortAndCheckCharset();
  const bool cid = IsCidFont();
  encodingOffset_ = 0;
  if (!cid) {
    TCffTopDictEncoding& encoding = charset_.Encoding();
    encoding.ChooseEncodingFormat();
    if (encoding.EncodingType() == cffEtUserDefined) {
      encodingOffset_ = p;
      p += encoding.ByteSize();
    } else {
      // 0 and 1 are not positions: they name the predefined Standard and Expert encodings, which
      // take no room in the file.
      encodingOffset_ = encoding.EncodingType() == cffEtExpert ? 1 : 0;
    }
  }
  charsetOffset_ = p;
  p += charset_.CharsetDataByteSize();
  fdSelectOffset_ = 0;
  if (cid) {
    fdSelectOffset_ = p;
    p += fdSelect_.GetByteSize(charset_.Count());
  }
  charstringsOffset_ = p;
  p += charset_.CharstringsByteSize();
  fdArrayOffset_ = privateDictOffset_ = 0;
  if (cid) {
    fdArrayOffset_ = p;
    return;
  }
  privateDictOffset_ = p;
  // The local Subrs follow the Private DICT directly, so the Subrs offset is the DICT's own size.
  uint32_t subrsOffset = 0;
  for (int round = 0;; ++round) {
    KV_ASSERT_MSG(round < kMaxLayoutRounds, "CFF: private dict layout does not settle");
    // With Subrs present, a DICT of 108 bytes at offset 0 grows to 109, as 108 is the first
    // operand that needs two bytes; at offset 109 it stays 109 and the loop ends. Without Subrs
    // the offset is not written and the second round settles it.
    const uint32_t size = privateDict_.ComputeSize(subrsOffset);
    if (size == subrsOffset) break;
    subrsOffset = size;
  }
  privateDictSize_ = privateDict_.DictDataSize();
}

// Relies on the encoding format and Private entries chosen by ComputeSubDataOffsets, so it is
// called after that one in the same layout round.
uint32_t TCffTopDictData::ComputeSubDataSize() {
  uint32_t size = charset_.CharsetDataByteSize() + charset_.CharstringsByteSize();
  if (IsCidFont()) return size + fdSelect_.GetByteSize(charset_.Count()) + fdArray_->GetByteSize(0);
  return size + charset_.EncodingByteSize() + privateDict_.ComputeDictSize() + privateDict_.LocalSubrsSize();
}

void TCffTopDictData::WriteSubData(TSfntWriter& writer) {
  SortAndCheckCharset();
  const bool cid = IsCidFont();
  if (!cid) {
    // Values 0 and 1 stand for predefined encodings and have no position to compare.
    if (encodingOffset_ > 1) CheckOffset("encoding", encodingOffset_, writer);
    charset_.Encoding().SaveToStream(writer);
  }
  CheckOffset("charset", charsetOffset_, writer);
  charset_.CharsetData().SaveToStream(writer);
  if (cid) {
    CheckOffset("fd select", fdSelectOffset_, writer);
    fdSelect_.SaveToStream(writer, charset_.Count());
  }
  CheckOffset("charstrings", charstringsOffset_, writer);
  charset_.CharstringsIndex().SaveToStream(writer);
  if (cid) {
    CheckOffset("fd array", fdArrayOffset_, writer);
    fdArray_->SaveToStream(writer);
    return;
  }
  CheckOffset("private dict", privateDictOffset_, writer);
  // The Private DICT notes its start while it is saved, and WriteLocalSubrs checks its own
  // position against that, so these two calls cannot be swapped.
  privateDict_.SaveToStream(writer);
  privateDict_.WriteLocalSubrs(writer);
}

// ---- Top DICT INDEX ----

TCffTopDictData& TCffTopDictIndex::Add() {
  dicts_.push_back(std::make_unique<TCffTopDictData>());
  return *dicts_.back();
}

TCffTopDictData& TCffTopDictIndex::TopDict(int32_t i) const {
  CheckCffListIndex(i, dicts_.size());
  return *dicts_[size_t(i)];
}

bool TCffTopDictIndex::LoadFromStream(TSfntReader& reader) {
  if (!ReadIndexHeader(reader)) return false;
  uint64_t held = 0;
  for (int32_t i = 0; i < EntryCount(); ++i) {
    const uint32_t length = EntryLength(i);
    // A DICT cannot be longer than all the data. This raises an error with the entry's number,
    // while the other failures in this loop return false.
    if (length > reader.Size()) throw ECffError("Ungültiger private dict Eintrag " + std::to_string(i));
    TCffTopDictData& dict = Add();
    if (!dict.LoadFromStream(reader, length)) return false;
    // Top DICTs that share their CharStrings would copy them again and again.
    held += dict.HeldBytes();
    if (held > CffLoadLimit(reader.Size())) return false;
  }
  return true;
}

void TCffTopDictIndex::LoadStrings(const TCffStringIndex& strings) {
  for (auto& dict : dicts_)
    dict->ResolveStrings(strings);
}

void TCffTopDictIndex::SaveStrings(TCffStringIndex& strings) {
  for (auto& dict : dicts_)
    dict->CollectStrings(strings);
}

// Finds DICT sizes and table offsets that fit each other. start is the position of this INDEX plus
// the bytes that will lie between it and the tables, so b is where the first table begins. The
// DICTs are built for an assumed b, and the rounds end when their size leads back to the same b.
void TCffTopDictIndex::ComputeLayout(uint32_t start) {
  const size_t n = dicts_.size();
  offsets_.assign(n + 1, 0);
  subdataOffsets_.assign(n, 0);
  if (n == 0) return;
  // A first guess that need not be exact. With start 100 and one DICT of 40 bytes it gives 104 +
  // 40 = 144; the first round then finds 100 + 3 + 2 + 40 = 145, and the second confirms 145 if
  // the DICT keeps its size.
  uint32_t b = start + 3 + uint32_t(n);
  for (auto& dict : dicts_) {
    dict->ComputeSubDataOffsets(b);
    dict->BuildDictEntries();
    b += dict->ComputeDictSize();
  }
  for (int round = 0;; ++round) {
    KV_ASSERT_MSG(round < kMaxLayoutRounds, "CFF: top dict layout does not settle");
    uint32_t d = b, e = 1;
    for (size_t k = 0; k < n; ++k) {
      offsets_[k] = e;
      // The tables of the fonts follow one another, so a change in one font moves those of all
      // fonts after it.
      subdataOffsets_[k] = d;
      dicts_[k]->ComputeSubDataOffsets(d);
      dicts_[k]->BuildDictEntries();
      e += dicts_[k]->ComputeDictSize();
      d += dicts_[k]->ComputeSubDataSize();
    }
    offsets_[n] = e;
    const uint32_t next = start + 3 + uint32_t(n + 1) * ComputeOffSize() + (e - 1);
    if (next == b) break;
    b = next;
  }
}

// offset is the size of the String and Global Subr INDEXes, which are written between these DICTs
// and the tables. Only the DICTs are written here; SaveSubDataToStream has to follow once those
// INDEXes are out.
void TCffTopDictIndex::SaveToStream(TSfntWriter& writer, uint32_t offset) {
  ComputeLayout(offset + uint32_t(writer.Position()));
  WriteIndexHeader(writer);
  const uint64_t data = writer.Position();
  for (size_t k = 0; k < dicts_.size(); ++k) {
    KV_ASSERT_MSG(writer.Position() == data + offsets_[k] - 1, "CFF: invalid top dict offset");
    dicts_[k]->SaveToStream(writer);
  }
}

void TCffTopDictIndex::SaveSubDataToStream(TSfntWriter& writer) {
  for (auto& dict : dicts_)
    dict->WriteSubData(writer);
}

// ---- Font set ----

void TCffFont::Clear() {
  Major = 1;
  Minor = 0;
  HdrSize = 4;
  OffSize = 1;
  names_.Clear();
  topDicts_.Clear();
  strings_.Clear();
  globalSubrs_.Clear();
}

bool TCffFont::LoadFromBytes(std::span<const uint8_t> bytes) {
  Clear();
  if (bytes.size() < 4) return false;
  TSfntReader reader(bytes);
  Major = reader.U8();
  Minor = reader.U8();
  HdrSize = reader.U8();
  OffSize = reader.U8();
  if (Major == 0 || Minor != 0) return false;
  // The header states its own length, so a longer one is skipped over to the Name INDEX.
  reader.Seek(HdrSize);
  // The order is fixed: each INDEX begins where the one before it ended, and the first failure
  // skips the rest. What was read up to then stays in the object.
  if (!names_.LoadFromStream(reader) || !topDicts_.LoadFromStream(reader) ||
      !strings_.LoadFromStream(reader) || !globalSubrs_.LoadFromStream(reader))
    return false;
  topDicts_.LoadStrings(strings_);
  return true;
}

bool TCffFont::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const std::vector<uint8_t> bytes = stream.ReadToEnd();
  return LoadFromBytes(bytes);
}

// Builds the whole font set in memory. The writer starts at position 0, so its positions are at
// the same time the offsets CFF counts from the start of the font set. Strings and numbers are
// renewed on each save, which changes the DICT objects as well.
std::vector<uint8_t> TCffFont::SaveToBytes() {
  std::vector<uint8_t> out;
  TSfntWriter writer(out);
  // A header shorter than its own four bytes would put the Name INDEX inside it.
  const uint8_t hdrSize = std::max<uint8_t>(HdrSize, 4);
  writer.U8(Major);
  writer.U8(Minor);
  writer.U8(hdrSize);
  writer.U8(OffSize);
  // A header length of 6 gives two zero bytes here, and one of 2 was raised to 4 and gives none.
  // The byte written above thus matches the place where a loader looks for the Name INDEX.
  writer.Zeros(hdrSize - 4u);
  strings_.Clear();
  topDicts_.SaveStrings(strings_);
  // Without strings of its own the font set still gets one entry, to which no DICT refers. It is
  // added before the size is taken below, so the table offsets allow for it.
  if (strings_.Count() == 0) strings_.AddString("dummy");
  // Can be computed only when all strings are collected. Any change to the strings or global Subrs
  // after this would shift the tables away from the offsets in the Top DICTs.
  const uint32_t between = strings_.GetByteSize() + globalSubrs_.GetByteSize();
  names_.SaveToStream(writer);
  topDicts_.SaveToStream(writer, between);
  strings_.SaveToStream(writer);
  globalSubrs_.SaveToStream(writer);
  topDicts_.SaveSubDataToStream(writer);
  return out;
}

void TCffFont::SaveToStream(TStream& stream) {
  stream.WriteBuffer(SaveToBytes());
}

// Adds name and Top DICT as a pair, which keeps both lists the same length, as Count requires. The
// reference belongs to the font set and ends with Clear or a new load.
TCffTopDictData& TCffFont::AddFont(const std::string& fontName) {
  names_.Add(fontName);
  return topDicts_.Add();
}

int32_t TCffFont::Count() const {
  KV_ASSERT_MSG(names_.Count() == topDicts_.Count(), "each font name belongs to font dictionary");
  return names_.Count();
}

void TCffFont::ComputeCharacterWidths() {
  for (int32_t i = 0; i < topDicts_.Count(); ++i)
    topDicts_.TopDict(i).ComputeCharacterWidths(globalSubrs_.Subrs());
}

// Ends at the first font that fails; the fonts after it are left untouched.
bool TCffFont::RepairCharstrings() {
  for (int32_t i = 0; i < topDicts_.Count(); ++i)
    if (!topDicts_.TopDict(i).RepairCharstrings(globalSubrs_.Subrs())) return false;
  return true;
}

void TCffFont::RepairCharcodes() {
  for (int32_t i = 0; i < topDicts_.Count(); ++i)
    topDicts_.TopDict(i).RepairCharcodes();
}

void TCffFont::RepairMatrix() {
  for (int32_t i = 0; i < topDicts_.Count(); ++i)
    topDicts_.TopDict(i).RepairMatrix();
}

void TCffFont::RemoveSupplementEncoding() {
  for (int32_t i = 0; i < topDicts_.Count(); ++i)
    topDicts_.TopDict(i).RemoveSupplementEncoding();
}

// Decides by a complete load and not by a signature, so it costs as much as opening the font. The
// stream is read from its start and its position is not put back.
bool IsCffFontStream(TStream& stream) {
  TCffFont font;
  return font.LoadFromStream(stream);
}
