// The name table (the font's names per platform, encoding and language) and the post table
// (PostScript data and glyph names).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Libraries/Font/TTFTables.h"

// The position of each enumerator is its name ID in the table, counted from ntCopyRight at 0, so
// ntPostscriptName is 6 and ntWWSSubfamilyName is 22. Inserting or reordering entries would make
// the accessors below address other names.
enum TNameType : uint8_t {
  ntCopyRight,
  ntFamilyName,
  ntSubFamilyName,
  ntFontIdentifier,
  ntFullFontName,
  ntVersionString,
  ntPostscriptName,
  ntTrademark,
  ntManufacturer,
  ntDesigner,
  ntDescription,
  ntURLVendor,
  ntURLDesigner,
  ntLicenseDescription,
  ntLicenseInfoURL,
  ntReserved,
  ntPreferredFamily,
  ntPreferredSubFamily,
  ntCompatibleFull,
  ntSampleText,
  ntPostScriptCID,
  ntWWSFamilyName,
  ntWWSSubfamilyName
};

// One name, identified by all four IDs together: the same NameID can occur once for each platform,
// encoding and language.
struct TttNameEntry {
  int32_t PlatformID = 0;
  int32_t EncodingID = 0;
  int32_t LanguageID = 0;
  int32_t NameID = 0;
  std::string NameValue;  // UTF-8
  // Sixteen bits wide, like the string offset in an OpenType name record, so it can't go beyond
  // 65535.
  uint16_t Offset = 0;
};

// The entries of a name table, in table order.
class TttNameList {
 public:
  int32_t Count() const { return int32_t(entries_.size()); }
  // The result refers to an element of the list, so it must not be kept across Clear, Assign or
  // the adding of entries.
  const TttNameEntry& GetNameEntry(int32_t i) const;
  void Clear() { entries_.clear(); }
  // Replaces the entries by copies of the other list's.
  void Assign(const TttNameList& other) {
    if (&other != this) entries_ = other.entries_;
  }

 private:
  // The list has no public way to add or change single entries; TttName does that directly on
  // entries_.
  friend class TttName;
  std::vector<TttNameEntry> entries_;
};

// Joins the list of entries with a current selection made of platformID_, encodingID_ and
// LanguageID. The accessors pass only a name ID, so which entry they reach depends on that
// selection.
class TttName : public TttCustomTable {
 public:
  TttName() : TttCustomTable(SfntTag("name")) {}

  int32_t Count() const { return names_.Count(); }
  const TttNameEntry& GetNameEntry(int32_t i) const { return names_.GetNameEntry(i); }
  const TttNameList& NameList() const { return names_; }
  // Drops the entries but leaves the selection as it was. DoInitialize goes through here too, so a
  // selection outlives initialization.
  void Clear() { names_.Clear(); }

  bool SelectPlatformAndEncoding(int32_t platformID, int32_t encodingID);
  // The language part of the selection can be set directly, while platform and encoding are
  // private and chosen through SelectPlatformAndEncoding.
  int32_t LanguageID = 0;
  // Not const because reading may change the selection, which is why the named getters below
  // aren't const either.
  std::string GetByIndex(int32_t nameID);
  void SetByIndex(int32_t nameID, const std::string& value);
  void AddName(int32_t nameID, const std::string& value);
  // The cast picks the int32_t overload; without it this function would call itself without end.
  void AddName(TNameType nameType, const std::string& value) { AddName(int32_t(nameType), value); }
  bool ExistsEncoding(int32_t platformID, int32_t encodingID) const;
  void SortByPlatformEncodingLanguageNameID();

  // The names of the selected platform, encoding and language (reading selects one when none is).
  std::string CopyRight() { return GetByIndex(ntCopyRight); }
  std::string FamilyName() { return GetByIndex(ntFamilyName); }
  std::string SubFamilyName() { return GetByIndex(ntSubFamilyName); }
  std::string Identifier() { return GetByIndex(ntFontIdentifier); }
  std::string FullFontName() { return GetByIndex(ntFullFontName); }
  std::string Version() { return GetByIndex(ntVersionString); }
  std::string PostscriptName() { return GetByIndex(ntPostscriptName); }
  std::string Trademark() { return GetByIndex(ntTrademark); }
  std::string Manufacturer() { return GetByIndex(ntManufacturer); }
  std::string Designer() { return GetByIndex(ntDesigner); }
  std::string Description() { return GetByIndex(ntDescription); }
  std::string LicenseDescription() { return GetByIndex(ntLicenseDescription); }
  std::string SampleText() { return GetByIndex(ntSampleText); }
  void SetCopyRight(const std::string& value) { SetByIndex(ntCopyRight, value); }
  void SetFamilyName(const std::string& value) { SetByIndex(ntFamilyName, value); }
  void SetSubFamilyName(const std::string& value) { SetByIndex(ntSubFamilyName, value); }
  void SetIdentifier(const std::string& value) { SetByIndex(ntFontIdentifier, value); }
  void SetFullFontName(const std::string& value) { SetByIndex(ntFullFontName, value); }
  void SetVersion(const std::string& value) { SetByIndex(ntVersionString, value); }
  void SetPostscriptName(const std::string& value) { SetByIndex(ntPostscriptName, value); }
  void SetTrademark(const std::string& value) { SetByIndex(ntTrademark, value); }
  void SetManufacturer(const std::string& value) { SetByIndex(ntManufacturer, value); }
  void SetDesigner(const std::string& value) { SetByIndex(ntDesigner, value); }
  void SetDescription(const std::string& value) { SetByIndex(ntDescription, value); }
  void SetLicenseDescription(const std::string& value) { SetByIndex(ntLicenseDescription, value); }
  void SetSampleText(const std::string& value) { SetByIndex(ntSampleText, value); }

 protected:
  void DoInitialize(TOTFOutlineType) override { Clear(); }
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;
  // The entries; the selection stays this table's own.
  void DoAssign(const TttCustomTable& source) override {
    TttCustomTable::DoAssign(source);
    // The cast isn't checked at run time, so the source has to be a TttName.
    names_.Assign(static_cast<const TttName&>(source).names_);
  }

 private:
  void Store(int32_t nameID, const std::string& value);

  TttNameList names_;
  // -1 stands for no selection. Zero couldn't serve, as platform 0 is a valid ID (Unicode).
  int32_t platformID_ = -1;
  int32_t encodingID_ = -1;
};

struct TGlyphIndexName {
  uint16_t Index = 0;
  std::string Name;
};

// Holds the PostScript header values as plain fields and the glyph names as a list in which a name
// added through AddGlyphName gets its position as its index.
class TttPost : public TttCustomTable {
 public:
  TttPost() : TttCustomTable(SfntTag("post")) {}

  uint32_t Version = 0;
  // The degrees are multiplied by 65536: a slant of -12 degrees is stored as -786432.
  int32_t ItalicAngle = 0;  // 16.16 fixed point
  int32_t UnderlinePosition = 0;
  int32_t UnderlineThickness = 0;
  uint32_t IsFixedPitch = 0, MinMemType42 = 0, MaxMemType42 = 0, MinMemType1 = 0, MaxMemType1 = 0;

  int32_t GlyphCount() const { return int32_t(names_.size()); }
  // The index is the list size before the append, so the first name gets 0 and the third gets 2.
  // It has 16 bits, which covers 65536 names. Duplicate names are kept as separate entries.
  void AddGlyphName(const std::string& name) { names_.push_back({uint16_t(names_.size()), name}); }
  std::string GetGlyphname(int32_t i) const;
  int32_t GetGlyphIndex(const std::string& name) const;

 protected:
  void DoInitialize(TOTFOutlineType outlineType) override;
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;

 private:
  std::vector<TGlyphIndexName> names_;
};

// The 258 standard Macintosh glyph names in their order.
const std::vector<std::string>& StandardMacGlyphNames();
