// The name table (the font's names per platform, encoding and language) and the post table
// (PostScript data and glyph names).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Libraries/Font/TTFTables.h"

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

struct TttNameEntry {
  int32_t PlatformID = 0;
  int32_t EncodingID = 0;
  int32_t LanguageID = 0;
  int32_t NameID = 0;
  std::string NameValue;  // UTF-8
  uint16_t Offset = 0;
};

class TttName : public TttCustomTable {
 public:
  TttName() : TttCustomTable(SfntTag("name")) {}

  int32_t Count() const { return int32_t(entries_.size()); }
  const TttNameEntry& GetNameEntry(int32_t i) const;
  void Clear() { entries_.clear(); }

  bool SelectPlatformAndEncoding(int32_t platformID, int32_t encodingID);
  int32_t LanguageID = 0;
  std::string GetByIndex(int32_t nameID);
  void SetByIndex(int32_t nameID, const std::string& value);
  void AddName(int32_t nameID, const std::string& value);
  bool ExistsEncoding(int32_t platformID, int32_t encodingID) const;
  void SortByPlatformEncodingLanguageNameID();

  std::string FamilyName() { return GetByIndex(ntFamilyName); }
  std::string FullFontName() { return GetByIndex(ntFullFontName); }
  std::string PostscriptName() { return GetByIndex(ntPostscriptName); }

 protected:
  void DoInitialize(TOTFOutlineType) override { Clear(); }
  void DoLoad(TSfntReader& reader) override;
  void DoSave(TSfntWriter& writer) override;

 private:
  void Store(int32_t nameID, const std::string& value);

  std::vector<TttNameEntry> entries_;
  int32_t platformID_ = -1;
  int32_t encodingID_ = -1;
};

struct TGlyphIndexName {
  uint16_t Index = 0;
  std::string Name;
};

class TttPost : public TttCustomTable {
 public:
  TttPost() : TttCustomTable(SfntTag("post")) {}

  uint32_t Version = 0;
  int32_t ItalicAngle = 0;  // 16.16 fixed point
  int32_t UnderlinePosition = 0;
  int32_t UnderlineThickness = 0;
  uint32_t IsFixedPitch = 0, MinMemType42 = 0, MaxMemType42 = 0, MinMemType1 = 0, MaxMemType1 = 0;

  int32_t GlyphCount() const { return int32_t(names_.size()); }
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
