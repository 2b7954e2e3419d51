// A CFF font set in memory: header, Name, Top DICT, String and Global Subr INDEXes, and per font its
// Top DICT with the glyph set (charset, encoding, charstrings), its Private DICT with the local
// subroutines, or for a CID-keyed font its FDArray and FDSelect.
//
// Reading: TCffFont::LoadFromStream reads a whole font set from a stream (a bare CFF program);
// every offset and count is checked against the data. Writing: TCffFont::SaveToStream lays out and
// writes the font set; the String INDEX and every SID are rebuilt from the texts held here.
//
// Building a new font (one font per set):
//   TCffFont cff;
//   TCffTopDictData& top = cff.AddFont("MyFont-Regular");
//   top.FullName = "My Font"; top.SetFontMatrix({0.001, 0, 0, 0.001, 0, 0}); top.FontBBox.SetItem(...);
//   top.PrivateDict().BlueValues.LoadFromValues({-10, 0, 700, 710});  // absolute values
//   top.PrivateDict().StdHW = 50;
//   top.PrivateDict().LocalSubrs().SetCount(n);  // then fill LocalSubrs().Items(i)
//   top.Charset().Add(".notdef", 0, charstring); top.Charset().Add("A", 65, charstring); ...
//   cff.SaveToStream(stream);
// Glyphs may be added in any order: the writer sorts them by SID (standard names first). A font
// with Type 1 charstrings sets top.CharStringType = 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/EnumSet.h"
#include "Libraries/Font/CffCharset.h"
#include "Libraries/Font/CffDict.h"
#include "Libraries/Font/CffIndex.h"

// The Top and font DICT entries, in the order they are written.
enum TFontDictEntry : uint8_t {
  tdeVersion,
  tdeNotice,
  tdeCopyright,
  tdeFullname,
  tdeFamilyname,
  tdeWeight,
  tdeIsFixesPitch,
  tdeItalicAngle,
  tdeUnderlinePosition,
  tdeUnderlineThickness,
  tdePaintType,
  tdeCharstringType,
  tdeUniqueID,
  tdeBaseFontname,
  tdeFontBBox,
  tdeFontMatrix,
  tdeStrokeWidth,
  tdeXUID,
  tdeEncoding,
  tdeCharset,
  tdeCharStrings,
  tdePrivate,
  tdeSyntheticBase,
  tdePostscript,
  tdeBaseFontBlend,
  tdeCidFontVersion,
  tdeCidFontRevision,
  tdeCidFontType,
  tdeCidCount,
  tdeUIDBase,
  tdeFdArray,
  tdeFdSelect,
  tdeCidFontName,
  tdeRosOperator,
  tdeUnknown
};
using TFontDictEntries = TSet<TFontDictEntry>;

class TCffPrivateDictData : public TCffDictData {
 public:
  TCffPrivateDictData() { Initialize(); }
  void Initialize();
  // Parses the DICT at privateDictOffset and reads its local subroutines.
  void LoadFromStream(TSfntReader& reader, uint32_t dataLength, uint32_t privateDictOffset);
  // Notes the position as the DICT's own and writes the entries.
  void SaveToStream(TSfntWriter& writer);
  void BuildDictEntries();
  // Builds the entries with this Subrs offset and returns the DICT's size.
  uint32_t ComputeSize(uint32_t localSubrsOffset);
  // The local Subr INDEX, which must follow the DICT at its Subrs offset.
  void WriteLocalSubrs(TSfntWriter& writer);
  uint32_t LocalSubrsSize() { return localSubrs_.Count() == 0 ? 0 : localSubrs_.GetByteSize(); }

  TCffDelta BlueValues, OtherBlues, FamilyBlues, FamilyOtherBlues, StemSnapH, StemSnapV;
  double BlueScale = 0.039625;
  int32_t BlueShift = 7;
  int32_t BlueFuzz = 1;
  double StdHW = -1;  // -1: absent
  double StdVW = -1;
  bool ForceBold = false;
  double ForceBoldThreshold = -1;
  int32_t LanguageGroup = 0;
  double ExpansionFactor = 0.06;
  int32_t InitialRandomSeed = 0;
  int32_t DefaultWidthX = 0;
  int32_t NominalWidthX = 0;
  // Offset of the local Subrs from the start of this DICT.
  uint32_t LocalSubrsOffset = 0;

  TCffSubrIndex& LocalSubrs() { return localSubrs_; }
  const TCffSubrIndex& LocalSubrs() const { return localSubrs_; }
  int32_t Bias() const { return localSubrs_.Bias(); }
  uint32_t PrivatDictOffset() const { return writtenAt_; }

  // The writers by entry number (the Type 1 conversion fills the DICT through them): reals 4 BlueScale,
  // 7 StdHW, 8 StdVW, 12 ForceBoldThreshold, 14 ExpansionFactor; integers 5 BlueShift, 6 BlueFuzz,
  // 13 LanguageGroup, 15 InitialRandomSeed, 17 defaultWidthX, 18 nominalWidthX; 11 ForceBold; 0 copies
  // BlueValues. Each marks its number as assigned; any other number raises "unbekannter private dict
  // Eintrag %d".
  void SetRealProperty(int32_t index, double value);
  void SetIntegerProperty(int32_t index, int32_t value);
  void SetBooleanProperty(int32_t index, bool value);
  void SetDeltaProperty(int32_t index, const TCffDelta& value);
  // Bit i set: entry i was given through a writer (16 stands for Subrs).
  uint32_t AssignedEntries() const { return assigned_; }

 private:
  void MarkAssigned(int32_t index) { assigned_ |= 1u << index; }

  TCffSubrIndex localSubrs_;
  uint32_t assigned_ = 0;
  uint32_t writtenAt_ = 0;
};

class TCffCidFontIndex;
class TCffCidDictData;

// A Top DICT or a font DICT of an FDArray, as typed values.
class TCffFontDictData : public TCffDictData {
 public:
  TCffFontDictData();
  ~TCffFontDictData() override;
  void Initialize();
  // Parses the DICT at the reader's position and loads what it points to; false for an offset
  // beyond the data. The reader ends just after the DICT data.
  bool LoadFromStream(TSfntReader& reader, uint32_t dataLength);
  // Marks the font CID-keyed with this registry, ordering and supplement.
  void MakeCidKeyed(const std::string& registry, const std::string& ordering, int32_t supplement);
  bool IsCidFont() const { return rosRegistrySID_ != 0; }
  // Texts of the string SIDs (after the String INDEX was read); an FDArray entry resolves only its
  // own string entries.
  void ResolveStrings(const TCffStringIndex& strings);
  // SIDs of the texts, before writing.
  void CollectStrings(TCffStringIndex& strings);
  void BuildDictEntries();

  std::string Version, Notice, CopyRight, FullName, FamiliyName, Weight, Postscript, BaseFontName;
  std::string CidFontName;
  std::string XUID;  // one character per number
  bool IsFixedPitch = false;
  double ItalicAngle = 0;
  int32_t UnderLinePosition = -100;
  int32_t UnderLineThickness = 50;
  int32_t PaintType = 0;
  int32_t CharStringType = 2;
  int32_t UniqueID = -1;  // -1: absent
  int32_t StrokeWidth = 0;
  TIntArray FontBBox{4};
  TCffDelta BaseFontBlend;
  double CidFontVersion = 0;
  int32_t CidFontRevision = 0;
  int32_t CidFontType = 0;
  int32_t UIDBase = -1;
  int32_t SyntheticBase = -1;

  const TRealArray& FontMatrix() const { return fontMatrix_; }
  void SetFontMatrix(const std::vector<double>& values);
  bool HasFontMatrix() const { return hasFontMatrix_; }
  int32_t CidCount() const { return cidCount_; }
  // Also sizes the FDSelect's per-glyph array.
  void SetCidCount(int32_t count);

  // The writers by entry number, in TFontDictEntry order: texts 0 Version, 1 Notice, 2 CopyRight,
  // 3 FullName, 4 FamilyName, 5 Weight, 13 BaseFontName, 17 XUID, 23 PostScript, 32 FontName;
  // integers 7 ItalicAngle, 8 UnderlinePosition, 9 UnderlineThickness, 10 PaintType,
  // 11 CharstringType, 12 UniqueID, 16 StrokeWidth; 6 isFixedPitch. Any other number raises
  // "unbekannter top dict Eintrag %d".
  void SetStringProperty(int32_t index, const std::string& value);
  void SetIntegerProperty(int32_t index, int32_t value);
  void SetBooleanProperty(int32_t index, bool value);
  const std::string& RosRegistry() const { return rosRegistry_; }
  const std::string& RosOrdering() const { return rosOrdering_; }
  int32_t RosSupplement() const { return rosSupplement_; }

  uint32_t CharsetOffset() const { return charsetOffset_; }
  uint32_t CharstringsOffset() const { return charstringsOffset_; }
  uint32_t EncodingOffset() const { return encodingOffset_; }
  uint32_t PrivateDictOffset() const { return privateDictOffset_; }
  uint32_t PrivateDictSize() const { return privateDictSize_; }
  uint32_t FdArrayOffset() const { return fdArrayOffset_; }
  uint32_t FdSelectOffset() const { return fdSelectOffset_; }
  TFontDictEntries AssignedEntries() const { return assigned_; }

  TCffPrivateDictData& PrivateDict() { return privateDict_; }
  TCffCidFontIndex& FdArray() { return *fdArray_; }
  TCffFdSelect& FdSelect() { return fdSelect_; }
  TCffCharSet& Charset() { return charset_; }
  const TCffCharSet& Charset() const { return charset_; }
  // The bytes this DICT copied out of the data (charstrings, local subroutines, FDSelect).
  uint64_t HeldBytes() const;

 protected:
  // Loads only what a font DICT of an FDArray owns (its Private DICT).
  bool fdArrayEntry_ = false;
  void UpdateAssignedEntries();

  uint16_t versionSID_ = 0, noticeSID_ = 0, copyrightSID_ = 0, fullnameSID_ = 0, familynameSID_ = 0,
           weightSID_ = 0, postscriptSID_ = 0, baseFontNameSID_ = 0;
  int32_t rosRegistrySID_ = 0, rosOrderingSID_ = 0, cidFontNameSID_ = 0;
  uint32_t charsetOffset_ = 0, charstringsOffset_ = 0, fdArrayOffset_ = 0, fdSelectOffset_ = 0,
           privateDictOffset_ = 0, encodingOffset_ = 0, privateDictSize_ = 0;
  std::string rosRegistry_, rosOrdering_;
  int32_t rosSupplement_ = 0;
  int32_t cidCount_ = -1;
  TRealArray fontMatrix_{6};
  bool hasFontMatrix_ = false;
  TFontDictEntries assigned_;
  TCffCharSet charset_;
  TCffPrivateDictData privateDict_;
  std::unique_ptr<TCffCidFontIndex> fdArray_;
  TCffFdSelect fdSelect_;

 private:
  void ApplyEntry(const TCffDictEntry& entry);
  template <class F>
  void ForEachString(F&& f);
};

// A font DICT of the FDArray of a CID-keyed font.
class TCffCidDictData : public TCffFontDictData {
 public:
  TCffCidDictData() { fdArrayEntry_ = true; }
  // The DICT's size with its Private DICT at privateDictOffset.
  uint32_t GetByteSize(uint32_t privateDictOffset);
  uint32_t ComputePrivateDictSize(uint32_t localSubrsOffset) {
    return privateDict_.ComputeSize(localSubrsOffset);
  }
  uint32_t ComputeLocalSubrsSize() { return privateDict_.LocalSubrsSize(); }
  void SavePrivateDictToStream(TSfntWriter& writer) { privateDict_.SaveToStream(writer); }
  void SaveLocalSubrsToStream(TSfntWriter& writer) { privateDict_.WriteLocalSubrs(writer); }
  int32_t DefaultWidthX() const { return privateDict_.DefaultWidthX; }
  int32_t NominalWidthX() const { return privateDict_.NominalWidthX; }
  int32_t Bias() const { return privateDict_.Bias(); }
};

// The FDArray: an INDEX of font DICTs, their Private DICTs and local Subrs written after it.
class TCffCidFontIndex : public TCffIndexData {
 public:
  void Clear() {
    dicts_.clear();
    offsets_.clear();
  }
  TCffCidDictData& Add();
  bool LoadFromStream(TSfntReader& reader);
  void LoadStrings(const TCffStringIndex& strings);
  void SaveStrings(TCffStringIndex& strings);
  // Writes the INDEX at the writer's position, then the Private DICTs, then the local Subrs.
  void SaveToStream(TSfntWriter& writer);
  // The INDEX's size as if it started at offset (its Private DICTs and local Subrs not counted).
  uint32_t GetByteSize(uint32_t offset);
  int32_t Count() const { return int32_t(dicts_.size()); }
  TCffCidDictData& CidFontDict(int32_t i) const;

 private:
  void ComputeLayout(uint32_t start);
  std::vector<std::unique_ptr<TCffCidDictData>> dicts_;
  std::vector<uint32_t> privateDictOffsets_;
};

// The Top DICT of one font with what it owns.
class TCffTopDictData : public TCffFontDictData {
 public:
  int32_t CharsetCount() const { return charset_.Count(); }
  TCffCharSetEntry& CharsetEntry(int32_t i) const { return charset_.CharsetEntry(i); }
  // The width parameters of glyph i (a CID-keyed font: of the glyph's font DICT).
  int32_t DefaultWidthX(int32_t i);
  int32_t NominalWidthX(int32_t i);
  // The Private DICT that holds glyph i's local subroutines.
  TCffPrivateDictData& GlyphPrivateDict(int32_t i);

  void ComputeCharacterWidths(const TStreamArray& globalSubrs);
  // Every glyph's charstring and name in glyph order (for Type 1 charstrings, whose accented characters
  // name their parts).
  void FillCharstringsIntoList(std::vector<const TMemoryStream*>& list);
  void FillCharnamesIntoList(std::vector<std::string>& list);
  bool RepairCharstrings(const TStreamArray& globalSubrs);
  void RepairCharcodes();
  void RepairMatrix();
  void RemoveSupplementEncoding() { charset_.RemoveSupplementEncoding(); }

  // The writer's layout of everything this font writes after the String and Global Subr INDEXes.
  void ComputeSubDataOffsets(uint32_t start);
  uint32_t ComputeSubDataSize();
  void WriteSubData(TSfntWriter& writer);

 private:
  void ComputeType1CharacterWidths();
  void SortAndCheckCharset();
};

class TCffTopDictIndex : public TCffIndexData {
 public:
  void Clear() {
    dicts_.clear();
    offsets_.clear();
    subdataOffsets_.clear();
  }
  TCffTopDictData& Add();
  bool LoadFromStream(TSfntReader& reader);
  void LoadStrings(const TCffStringIndex& strings);
  void SaveStrings(TCffStringIndex& strings);
  // offset: the bytes of the String and Global Subr INDEXes, which lie between this INDEX and the
  // first font's sub-data.
  void SaveToStream(TSfntWriter& writer, uint32_t offset);
  void SaveSubDataToStream(TSfntWriter& writer);
  int32_t Count() const { return int32_t(dicts_.size()); }
  TCffTopDictData& TopDict(int32_t i) const;

 private:
  void ComputeLayout(uint32_t start);
  std::vector<std::unique_ptr<TCffTopDictData>> dicts_;
  std::vector<uint32_t> subdataOffsets_;
};

class TCffFont {
 public:
  TCffFont() = default;
  void Clear();
  // Reads a whole font set from the stream's start; false when it is no CFF font set.
  bool LoadFromStream(TStream& stream);
  bool LoadFromBytes(std::span<const uint8_t> bytes);
  // Writes the font set at the stream's position.
  void SaveToStream(TStream& stream);
  std::vector<uint8_t> SaveToBytes();
  // A new font with default Top and Private DICTs.
  TCffTopDictData& AddFont(const std::string& fontName);

  void ComputeCharacterWidths();
  bool RepairCharstrings();
  void RepairCharcodes();
  void RepairMatrix();
  void RemoveSupplementEncoding();

  int32_t Count() const;
  const std::string& Fontname(int32_t i) const { return names_.FontNames(i); }
  void SetFontname(int32_t i, const std::string& name) { names_.SetFontNames(i, name); }
  TCffTopDictData& FontDict(int32_t i) const { return topDicts_.TopDict(i); }

  uint8_t Major = 1, Minor = 0, HdrSize = 4, OffSize = 1;
  TCffTopDictIndex& TopDictIndex() { return topDicts_; }
  TCffStringIndex& StringIndex() { return strings_; }
  TCffSubrIndex& GlobalSubRoutinesIndex() { return globalSubrs_; }

 private:
  TCffNameIndex names_;
  TCffTopDictIndex topDicts_;
  TCffStringIndex strings_;
  TCffSubrIndex globalSubrs_;
};

// Whether the stream holds a CFF font set that loads.
bool IsCffFontStream(TStream& stream);
