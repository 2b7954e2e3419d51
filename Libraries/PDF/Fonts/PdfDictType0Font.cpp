/*
 * Loads composite fonts, whose text codes pass through a CMap to CIDs and from there to the glyphs
 * of a single descendant font. Loading picks the descendant class by subtype, lets it read widths
 * and character collection, and notes the CMap and ToUnicode streams. Preparing the encoding comes
 * afterwards: it hands over the widths, settles where Unicode values come from and lets the
 * descendant add its glyphs. The parts meet in the font's encoding object, which new characters
 * later extend before the width array is written back. Program pointers refer to streams of the
 * document.
 */
#include "Libraries/PDF/Fonts/PdfDictType0Font.h"

#include <algorithm>
#include <cmath>

#include "Common/Exceptions.h"
#include "Libraries/Font/FindFont.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/Fonts/ExternalCMaps.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// A /W array holds at most this many exceptions; the rest is not read.
constexpr int64_t kMaxCIDWidthEntries = 1 << 20;

// One row ties a CMap name to its character collection and to the supplement that requests are
// compared with.
struct TPredefinedCMap {
  const char* Name;
  const char* Ordering;
  int32_t Supplement;
};

// The order of the rows is part of the result: GetPredefinedCMapName keeps the last row that fits,
// so moving one can change which CMap a collection gets.
constexpr TPredefinedCMap kPredefinedCMaps[] = {{"GB-EUC-H", "GB1", 0},
                                                {"GB-EUC-H", "GB1", 0},
                                                {"GB-EUC-V", "GB1", 0},
                                                {"GBpc-EUC-H", "GB1", 0},
                                                {"GBpc-EUC-V", "GB1", 0},
                                                {"GBK-EUC-H", "GB1", 2},
                                                {"GBK-EUC-V", "GB1", 2},
                                                {"GBKp-EUC-H", "GB1", 2},
                                                {"GBKp-EUC-V", "GB1", 2},
                                                {"GBK2K-H", "GB1", 4},
                                                {"GBK2K-V", "GB1", 4},
                                                {"UniGB-UCS2-H", "GB1", 4},
                                                {"UniGB-UCS2-V", "GB1", 4},
                                                {"UniGB-UTF16-H", "GB1", 4},
                                                {"UniGB-UTF16-V", "GB1", 4},
                                                {"B5pc-H", "CNS1", 0},
                                                {"B5pc-V", "CNS1", 0},
                                                {"HKscs-B5-H", "CNS1", 3},
                                                {"HKscs-B5-V", "CNS1", 3},
                                                {"ETen-B5-H", "CNS1", 0},
                                                {"ETen-B5-V", "CNS1", 0},
                                                {"ETenms-B5-H", "CNS1", 0},
                                                {"ETenms-B5-V", "CNS1", 0},
                                                {"CNS-EUC-H", "CNS1", 0},
                                                {"CNS-EUC-V", "CNS1", 0},
                                                {"UniCNS-UCS2-H", "CNS1", 3},
                                                {"UniCNS-UCS2-V", "CNS1", 3},
                                                {"UniCNS-UTF16-H", "CNS1", 4},
                                                {"UniCNS-UTF16-V", "CNS1", 4},
                                                {"83pv-RKSJ-H", "Japan1", 1},
                                                {"90ms-RKSJ-H", "Japan1", 2},
                                                {"90ms-RKSJ-V", "Japan1", 2},
                                                {"90msp-RKSJ-H", "Japan1", 2},
                                                {"90msp-RKSJ-V", "Japan1", 2},
                                                {"90pv-RKSJ-H", "Japan1", 1},
                                                {"Add-RKSJ-H", "Japan1", 1},
                                                {"Add-RKSJ-V", "Japan1", 1},
                                                {"EUC-H", "Japan1", 1},
                                                {"EUC-V", "Japan1", 1},
                                                {"Ext-RKSJ-H", "Japan1", 2},
                                                {"Ext-RKSJ-V", "Japan1", 2},
                                                {"H", "Japan1", 1},
                                                {"V", "Japan1", 1},
                                                {"UniJIS-UCS2-H", "Japan1", 4},
                                                {"UniJIS-UCS2-V", "Japan1", 4},
                                                {"UniJIS-UCS2-HW-H", "Japan1", 4},
                                                {"UniJIS-UCS2-HW-V", "Japan1", 4},
                                                {"UniJIS-UTF16-H", "Japan1", 5},
                                                {"UniJIS-UTF16-V", "Japan1", 5},
                                                {"KSC-EUC-H", "Korea1", 0},
                                                {"KSC-EUC-V", "Korea1", 0},
                                                {"KSCms-UHC-H", "Korea1", 1},
                                                {"KSCms-UHC-V", "Korea1", 1},
                                                {"KSCms-UHC-HW-H", "Korea1", 1},
                                                {"KSCms-UHC-HW-V", "Korea1", 1},
                                                {"KSCpc-EUC-H", "Korea1", 0},
                                                {"UniKS-UCS2-H", "Korea1", 1},
                                                {"UniKS-UCS2-V", "Korea1", 1},
                                                {"UniKS-UTF16-H", "Korea1", 2},
                                                {"UniKS-UTF16-V", "Korea1", 2},
                                                {"Identity-H", "Identity", 0},
                                                {"Identity-V", "Identity", 0}};

// The mode is read from the name alone: "V" itself or an ending "-V" is vertical, and everything
// else, "H" included, is horizontal.
TWritingMode NameWritingMode(std::string_view name) {
  return name == "V" || name.ends_with("-V") ? wmVertical : wmHorizontal;
}

}  // namespace

// Returns an empty name when the registry is not Adobe, the ordering is unknown or no row reaches
// the supplement. For Adobe, GB1, supplement 2 and horizontal writing, the rows from GBK-EUC-H on
// fit and the last of them, UniGB-UTF16-H, is returned. Japan1 with supplement 6 finds none.
std::string GetPredefinedCMapName(std::string_view registry, std::string_view ordering, int32_t supplement,
                                  TWritingMode writingMode) {
  if (!EqualsIgnoringCase(registry, "Adobe")) return {};
  static constexpr std::string_view kOrderings[] = {"Japan1", "GB1", "CNS1", "Korea1", "Identity"};
  // The ordering is matched without regard to case, but it is the spelling from this list that
  // gets compared with the rows, where case does count.
  const auto known =
      std::ranges::find_if(kOrderings, [&](std::string_view o) { return EqualsIgnoringCase(o, ordering); });
  if (known == std::end(kOrderings)) return {};
  std::string result;
  // Runs to the end without stopping at a match, so that later rows replace earlier ones.
  for (const TPredefinedCMap& row : kPredefinedCMaps)
    if (*known == row.Ordering && NameWritingMode(row.Name) == writingMode && row.Supplement >= supplement)
      result = row.Name;
  return result;
}

// --- CID fonts ---

TCustomCIDFont::TCustomCIDFont() {
  widths_.WritingMode = wmHorizontal;
}

// Names the map that leads from CIDs to Unicode. Listed CMaps have a fixed answer, Identity-H and
// an empty name build one from the collection, and other names come back unchanged.
std::string TCustomCIDFont::GetUnicodeMapname(std::string_view cmapName) const {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"90ms-RKSJ-H", "Adobe-Japan1-UCS2"},    {"90ms-RKSJ-V", "Adobe-Japan1-UCS2"},
      {"90msp-RKSJ-H", "Adobe-Japan1-UCS2"},   {"UniJIS-UCS2-H", "Adobe-Japan1-UCS2"},
      {"UniJIS-UTF16-H", "Adobe-Japan1-UCS2"}, {"UniJIS-UCS2-V", "Adobe-Japan1-UCS2"},
      {"ETen-B5-H", "Adobe-CNS1-UCS2"},        {"ETenms-B5-H", "Adobe-CNS1-UCS2"},
      {"UniCNS-UCS2-H", "Adobe-CNS1-UCS2"},    {"GBK-EUC-H", "Adobe-GB1-UCS2"},
      {"UniGB-UCS2-H", "Adobe-GB1-UCS2"},      {"KSC-EUC-H", "Adobe-Korea1-UCS2"},
      {"UniKS-UCS2-H", "Adobe-Korea1-UCS2"}};
  for (const auto& [name, map] : kNames)
    if (cmapName == name) return std::string(map);
  // Identity-H says nothing about the characters, so the collection decides: Adobe and Japan1 give
  // "Adobe-Japan1-UCS2". The pair Adobe and UCS keeps the identity map.
  if (cmapName == "Identity-H") {
    if (registry_ == "Adobe" && ordering_ == "UCS") return "Identity-H";
    return registry_ + "-" + ordering_ + "-UCS2";
  }
  if (cmapName.empty()) return registry_ + "-" + ordering_ + "-UCS2";
  return std::string(cmapName);
}

void TCustomCIDFont::DoLoadCidFontDict(TPdfDictionary& cidFontDict) {
  // Defaults are set before the dictionary is consulted, so an absent DW leaves a width of 1000.
  widths_.DefaultWidth = 1000;
  widths_.DefaultHeight = -1.0;
  widths_.DefaultVY = 0.88;
  int32_t dw = 0;
  if (cidFontDict.LookupInteger("DW", dw)) widths_.DefaultWidth = dw;
  TPdfArray* dw2 = nullptr;
  // DW2 is a pair, the vertical position and the displacement; an array of another length is
  // ignored as a whole.
  if (cidFontDict.LookupArray("DW2", dw2) && dw2->Count() == 2) {
    int32_t v = 0, w = 0;
    if (dw2->GetIntValue(0, v)) widths_.DefaultVerticalMetrics.Vector = v;
    if (dw2->GetIntValue(1, w)) widths_.DefaultVerticalMetrics.VerticalDisplacement = w;
  }
  TPdfArray* w = nullptr;
  if (cidFontDict.LookupArray("W", w)) {
    LoadWidthArray(*w);
  } else if (cidFontDict.LookupArray("W2", w)) {
    LoadWidthArray(*w);
    SetWritingMode(wmVertical);
  }
  existsUnicodemap_ = cidFontDict.ContainsKey("ToUnicode");
  cidFontDict.LookupName("BaseFont", baseFont_);
  if (TPdfBaseObject* info = cidFontDict.LookupAndResolve("CIDSystemInfo")) LoadCIDSystemInfo(*info);
}

// Reads the two forms a width list can mix: "first last width" and "first [w w ...]". From [10 20
// 500 30 [400 600]] come 500 for CIDs 10 to 20, 400 for 30 and 600 for 31. An element that fits
// neither form raises an exception.
void TCustomCIDFont::LoadWidthArray(const TPdfArray& widthArray) {
  widths_.Clear();
  // Reports false past the end, for an unresolved item and for one that is not a number. The loop
  // can thus probe the three-number form without checking the length first.
  auto number = [&](int32_t i, double& value) {
    if (i >= widthArray.Count()) return false;
    TPdfBaseObject* item = widthArray.Items(i)->AsObject();
    if (!item || item->ObjectType() != otNumber) return false;
    value = static_cast<TPdfNumber*>(item)->AsSingle();
    return true;
  };
  // Converting a double that int32_t cannot hold is undefined behaviour, and the numbers come from
  // the document. The bound of 2e9 lies just inside the type's range.
  auto clampInt = [](double v) { return int32_t(std::clamp(v, -2e9, 2e9)); };
  int64_t entries = 0;
  int32_t i = 0;
  const int32_t count = widthArray.Count();
  // Both forms need at least two elements, so a single one left at the end is ignored.
  while (i + 1 < count && entries < kMaxCIDWidthEntries) {
    double first = 0, second = 0, width = 0;
    // Tried first. The array form cannot pass by mistake, since its second element is not a
    // number.
    if (number(i, first) && number(i + 1, second) && number(i + 2, width)) {
      widths_.Add(clampInt(first), clampInt(second), clampInt(width));
      ++entries;
      i += 3;
      continue;
    }
    // Safe to index, because the loop condition has checked i + 1.
    TPdfBaseObject* next = widthArray.Items(i + 1)->AsObject();
    if (number(i, first) && next && next->ObjectType() == otArray) {
      const auto* inner = static_cast<TPdfArray*>(next);
      int32_t cid = clampInt(first);
      for (int32_t k = 0; k < inner->Count() && entries < kMaxCIDWidthEntries; ++k) {
        TPdfBaseObject* item = inner->Items(k)->AsObject();
        if (!item || item->ObjectType() != otNumber)
          throw Exception("Error parsing widths array (Type0 font)");
        widths_.Add(cid, cid, clampInt(static_cast<TPdfNumber*>(item)->AsSingle()));
        ++entries;
        if (cid == INT32_MAX) break;
        ++cid;
      }
      i += 2;
      continue;
    }
    throw Exception("Error parsing widths array (Type0 font)");
  }
  // Until here the entries stand in document order, and a document need not list its CIDs in
  // ascending order.
  widths_.SortByEntry();
}

void TCustomCIDFont::LoadCIDSystemInfo(TPdfBaseObject& systemInfo) {
  auto read = [&](TPdfDictionary& dict) {
    dict.LookupString("Registry", registry_);
    dict.LookupString("Ordering", ordering_);
    dict.LookupInteger("Supplement", supplement_);
  };
  if (systemInfo.ObjectType() == otDictionary) {
    read(static_cast<TPdfDictionary&>(systemInfo));
  } else if (systemInfo.ObjectType() == otArray) {
    auto& array = static_cast<TPdfArray&>(systemInfo);
    // Each dictionary of the array is read into the same fields, so a later one overrides the
    // values of an earlier one.
    for (int32_t i = 0; i < array.Count(); ++i) {
      TPdfDictionary* dict = nullptr;
      if (array.GetDictionaryValue(i, dict)) read(*dict);
    }
  }
  SetWritingMode(wmHorizontal);
  // Stays empty for a collection that the table of predefined CMaps does not cover.
  cmapName_ = GetPredefinedCMapName(registry_, ordering_, supplement_, wmHorizontal);
}

// Finds the program and tells its format from the first bytes. Each successful path returns on its
// own; falling through to the end marks the font as not valid. A missing descriptor or FontFile3
// is no error and returns early.
TCIDFontType0::TCIDFontType0(TPdfDictionary* descriptor)
    : embeddedFont_(std::make_unique<TType1EmbeddedFont>()) {
  if (!descriptor) return;
  // A Type 1 program under a CID font is not a form this reader takes.
  KV_ASSERT(!descriptor->ContainsKey("FontFile"));
  TPdfStream* stream = nullptr;
  if (!descriptor->LookupStream("FontFile3", stream)) return;
  fontFile_ = stream;
  if (!stream->Dictionary()->ContainsKey("Subtype") && !stream->Dictionary()->ContainsKey("SubType")) return;
  TMemoryStream* data = DecodedFontProgram(*stream);
  // The format is decided by four bytes, so a shorter program cannot be classified.
  if (!data || data->GetSize() < 4) {
    isValidFont_ = false;
    return;
  }
  uint8_t head[4] = {};
  data->SetPosition(0);
  data->ReadBuffer(head, 4);
  // Reading the tag moved the stream; the readers below need it from the start.
  data->SetPosition(0);
  // Programs come from documents: a reader's error only makes this one unusable.
  try {
    // "OTTO" is the tag of an OpenType file with CFF outlines. The view is given its length
    // because head has no terminating zero.
    if (std::string_view(reinterpret_cast<const char*>(head), 4) == "OTTO") {
      TTrueTypeSfntWrapper font;
      // The parsed font is discarded: this only shows that the file can be read. Its CFF table is
      // loaded later, in DoAddCharSetToEncoding.
      LoadSfntProgram(*data, font, false);
      fontType_ = ftOpenType;
      return;
    }
    // The program is read under the CFF subtype whatever the stream's own says.
    if (embeddedFont_->LoadCffProgram(data->Bytes()) && embeddedFont_->CffFont().Count() > 0) {
      isCidKeyed_ = embeddedFont_->CffFont().FontDict(0).IsCidFont();
      fontType_ = ftType1C;
      return;
    }
  } catch (const std::exception&) {
  }
  // Reached when the CFF reader refused the data, found no font in it or threw.
  isValidFont_ = false;
}

TCIDFontType0::~TCIDFontType0() = default;

void TCIDFontType0::DoAddCharSetToEncoding(TPdfEncoding& encoding) {
  if (!fontFile_) return;
  // A bare CFF program was already loaded by the constructor. For an OpenType file the CFF table
  // has to be taken out and loaded now, before the charset can be read from it.
  if (fontType_ == ftOpenType) {
    TStream* data = DecodedFontProgram(*fontFile_);
    if (!data || !embeddedFont_->LoadCffProgram(SfntCffTable(*data))) return;
  } else if (fontType_ != ftType1C) {
    return;
  }
  try {
    AddCffCharset(embeddedFont_->CffFont(), encoding, true);
  } catch (const std::exception&) {
    // Glyphs that cannot be read: the CIDs stay without entries, the widths of the dictionary count.
    encoding.Charset().Clear();
  }
}

TCIDFontType2::TCIDFontType2(TPdfDictionary* descriptor) {
  if (!descriptor) return;
  TPdfStream* stream = nullptr;
  if (descriptor->LookupStream("FontFile2", stream) || descriptor->LookupStream("FontFile", stream))
    fontFile_ = stream;
}

void TCIDFontType2::DoLoadCidFontDict(TPdfDictionary& cidFontDict) {
  TCustomCIDFont::DoLoadCidFontDict(cidFontDict);
  TPdfBaseObject* map = cidFontDict.LookupAndResolve("CIDToGIDMap");
  // A map given as a name or left out sets no stream, and DoAddCharSetToEncoding then takes CID
  // and glyph number as equal.
  if (map && map->ObjectType() == otStream)
    cidToGidStream_ = DecodedFontProgram(*static_cast<TPdfStream*>(map));
}

// Decodes the map, which stores one big-endian 16-bit glyph index for each CID in turn: the bytes
// 00 03 00 05 send CID 0 to glyph 3 and CID 1 to glyph 5. Without a map stream the result is
// empty.
std::vector<uint16_t> TCIDFontType2::CidToGidMap() const {
  if (!cidToGidStream_) return {};
  const int64_t size = cidToGidStream_->GetSize();
  // Bounds the buffer at two bytes for each permitted entry, however long the stream is, and turns
  // a negative size into 0.
  std::vector<uint8_t> bytes(size_t(std::clamp<int64_t>(size, 0, int64_t(2) * kMaxCidToGidEntries)));
  cidToGidStream_->SetPosition(0);
  cidToGidStream_->ReadBuffer(bytes.data(), int64_t(bytes.size()));
  // Rewound again so that the next reader of the shared stream starts at its beginning.
  cidToGidStream_->SetPosition(0);
  // The halved size drops an odd last byte, which keeps the access to 2 * cid + 1 within the
  // buffer.
  std::vector<uint16_t> map(bytes.size() / 2);
  for (size_t cid = 0; cid < map.size(); ++cid)
    map[cid] = uint16_t(bytes[2 * cid] << 8 | bytes[2 * cid + 1]);
  return map;
}

void TCIDFontType2::DoAddCharSetToEncoding(TPdfEncoding& encoding) {
  if (!fontFile_) return;
  encoding.SetEncodingMapType(emtUnicode);
  TStream* data = DecodedFontProgram(*fontFile_);
  if (!data || data->GetSize() == 0) return;
  TTrueTypeSfntWrapper font;
  // Has to be set before the program is loaded, since the cmap is read during loading.
  font.CMap().IgnoreErrors = true;
  try {
    // An error is swallowed and the charset is built from whatever the wrapper holds by then.
    LoadSfntProgram(*data, font, true);
  } catch (const Exception&) {
  }
  TttCharset charset;
  BuildTrueTypeCharset(font, false, charset);
  const int32_t glyphCount = charset.Count();
  std::vector<std::vector<int32_t>> cidsOfGlyph;
  // The map leads from CID to glyph but the charset is walked by glyph, so it is inverted first.
  // Several CIDs may share a glyph, hence a list for each. Glyph 0 and indices past the charset
  // are left out.
  if (cidToGidStream_) {
    cidsOfGlyph.resize(size_t(glyphCount));
    const std::vector<uint16_t> map = CidToGidMap();
    for (size_t cid = 0; cid < map.size(); ++cid)
      if (map[cid] != 0 && map[cid] < glyphCount) cidsOfGlyph[map[cid]].push_back(int32_t(cid));
  }
  for (int32_t g = 0; g < glyphCount; ++g) {
    const TttCharsetEntry& entry = *charset.GetCharsetEntry(g);
    std::vector<int32_t> codes;
    // With a map, a glyph that no CID points to is entered under code 0. Without one, the glyph's
    // position is its CID.
    if (cidToGidStream_)
      codes = cidsOfGlyph[size_t(g)].empty() ? std::vector<int32_t>{0} : cidsOfGlyph[size_t(g)];
    else
      codes = {g};
    encoding.AddTrueTypeCharsetEntry(entry.Charname, codes, entry.GlyphIndex, entry.HasContours, entry.Width,
                                     entry.IsSpaceChar);
  }
}

// --- Type 0 font ---

TPdfDictFontType0::TPdfDictFontType0(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : TPdfDictBaseFont(objectManager, std::move(fontManager)) {}

TPdfDictFontType0::~TPdfDictFontType0() = default;

// Accepts an array of exactly one descendant and gives null otherwise, which the callers have to
// test. The dictionary still belongs to the document.
TPdfDictionary* TPdfDictFontType0::DescendantDict() const {
  if (!fontDict_) return nullptr;
  TPdfArray* descendants = nullptr;
  if (!fontDict_->LookupArray("DescendantFonts", descendants) || descendants->Count() != 1) return nullptr;
  TPdfDictionary* dict = nullptr;
  return descendants->GetDictionaryValue(0, dict) ? dict : nullptr;
}

// Chooses the descendant class by subtype, refiling a misplaced CFF program first, and then works
// out the CMap. An unknown subtype returns false, but the CMap fields are set even so.
bool TPdfDictFontType0::LoadDescendantFont(TPdfDictionary& fontDict) {
  (void)fontDict;
  TPdfDictionary* cidFontDict = DescendantDict();
  if (!cidFontDict) return false;
  TPdfDictionary* descriptor = nullptr;
  // The descendant's descriptor is loaded into this object, so flags and font name here describe
  // the descendant.
  if (cidFontDict->LookupDictionary("FontDescriptor", descriptor)) LoadFontDescriptor(*descriptor);
  std::string subtype = FontSubtype(*cidFontDict);
  if (descriptor && subtype == "CIDFontType2") {
    // A CFF program filed as TrueType is moved to where a CFF program belongs.
    TPdfStream* stream = nullptr;
    if (descriptor->LookupStream("FontFile2", stream))
      if (TStream* data = DecodedFontProgram(*stream);
          data && !IsSfntFontStream(*data) && data->GetSize() >= 4) {
        // The four header bytes are read from the start, and the stream is rewound for whoever
        // decodes it next.
        data->SetPosition(0);
        uint8_t head[4] = {};
        data->ReadBuffer(head, 4);
        data->SetPosition(0);
        // A CFF header: major version 1, header size at least 4, offset size 1..4.
        if (head[0] == 1 && head[2] >= 4 && head[3] >= 1 && head[3] <= 4) {
          // These changes belong together: the descendant's subtype, the stream's subtype and the
          // descriptor key must agree. The local subtype follows, so that the branch below creates
          // the CFF class, whose constructor looks for FontFile3.
          cidFontDict->AddName("Subtype", "CIDFontType0");
          stream->Dictionary()->AddName("Subtype", "CIDFontType0C");
          std::unique_ptr<TPdfBaseObject> moved;
          // Cloned before the key is deleted, as the descriptor owns the value.
          if (TPdfBaseObject* value = descriptor->Lookup("FontFile2")) moved = value->Clone();
          descriptor->DeleteKey("FontFile2");
          if (moved) descriptor->Add("FontFile3", std::move(moved));
          subtype = "CIDFontType0";
        }
      }
  }
  if (subtype == "CIDFontType0") {
    // The descriptor may be null here; both descendant constructors accept that and then have no
    // program.
    auto font = std::make_unique<TCIDFontType0>(descriptor);
    isCidKeyed_ = font->IsCidKeyed();
    descendantFont_ = std::move(font);
  } else if (subtype == "CIDFontType2") {
    descendantFont_ = std::make_unique<TCIDFontType2>(descriptor);
  }
  bool result = false;
  if (descendantFont_) {
    descendantFont_->LoadCidFontDict(*cidFontDict);
    result = true;
  }
  // Cleared first, so that a second load does not keep the CMap of the one before.
  cmapName_.clear();
  cmapStream_ = nullptr;
  TPdfBaseObject* encoding = fontDict_->LookupAndResolve("Encoding");
  if (encoding && encoding->ObjectType() == otStream)
    cmapStream_ = DecodedFontProgram(*static_cast<TPdfStream*>(encoding));
  else if (encoding && encoding->ObjectType() == otName)
    cmapName_ = static_cast<TPdfName*>(encoding)->Name();
  // After this line either a name or a stream is set, which the code that follows can count on.
  if (cmapName_.empty() && !cmapStream_) cmapName_ = writingMode_ == wmVertical ? "Identity-V" : "Identity-H";
  fontFile_ = descendantFont_ ? descendantFont_->FontFile() : nullptr;
  return result;
}

bool TPdfDictFontType0::DoLoadFont(TPdfDictionary& fontDict) {
  subType_ = FontSubtype(fontDict);
  TPdfDictionary* descriptor = nullptr;
  if (fontDict.LookupDictionary("FontDescriptor", descriptor)) LoadFontDescriptor(*descriptor);
  const bool valid = LoadDescendantFont(fontDict);
  if (valid) {
    // A program that is present but decodes to nothing fails the load, whereas a font without a
    // program goes on.
    if (fontFile_) {
      TStream* data = DecodedFontProgram(*fontFile_);
      if (!data || data->GetSize() == 0) return false;
    }
    writingMode_ = descendantFont_->WritingMode();
    isTrueTypeFont_ = dynamic_cast<TCIDFontType2*>(descendantFont_.get()) != nullptr;
    fontType_ = ftType0;
  }
  std::string baseFont;
  fontDict.LookupName("BaseFont", baseFont);
  if (fontFile_) {
    fontFileId_ = StreamObjectID(*fontFile_);
    if (!baseFont.empty()) SetBaseFontName(baseFont);
  } else {
    // Without a program the descriptor's font name is preferred to BaseFont, and this name is what
    // the search for an installed font uses later.
    baseFontName_ = !fontName_.empty() ? fontName_ : baseFont;
    rawBaseFontname_ = baseFontName_;
  }
  TPdfEncoding& encoding = FontEncoding();
  encoding.SetEncodingType(etCIDFontEncoding);
  encoding.SetIsCidKeyedFont(true);
  encoding.SetIsSymbolFontEncoding(fdFlags_.Contains(ffSymbolic));
  if (!cmapName_.empty()) {
    // The name comes from the document and is checked before it is used for a lookup. If no such
    // CMap is found, the encoding is left without one and no error is raised.
    if (IsPlainCMapName(cmapName_))
      if (TPdfStream* stream = GlobalExternalCMaps().GetCMapByName(cmapName_))
        if (TStream* data = DecodedFontProgram(*stream)) encoding.SetCMap(data);
  } else if (cmapStream_) {
    encoding.SetCMap(cmapStream_);
  }
  TPdfStream* toUnicode = nullptr;
  if (fontDict.LookupStream("ToUnicode", toUnicode)) {
    // Kept as a member because DoPrepareEncoding asks later whether the document brought its own
    // map.
    unicodeMap_ = DecodedFontProgram(*toUnicode);
    if (unicodeMap_) encoding.ReadToUnicodeCMap(unicodeMap_);
  }
  return valid;
}

// Decides where the Unicode values come from, then lets the descendant add its glyphs. Without a
// descendant there is nothing to prepare, and that counts as success.
bool TPdfDictFontType0::DoPrepareEncoding() {
  TPdfEncoding& encoding = FontEncoding();
  if (!descendantFont_) return true;
  // Two tables start out with the same widths. One stands for what the document states and the
  // other for what the font has.
  encoding.SetPdfCIDCharacterWidths(descendantFont_->CIDWidths());
  encoding.SetFontCIDCharacterWidths(descendantFont_->CIDWidths());
  // The encoding has the final say on the writing mode, and both the descendant and this object
  // follow it.
  descendantFont_->SetWritingMode(encoding.WritingMode());
  writingMode_ = encoding.WritingMode();
  bool useNamedMap = false;
  const bool identity = cmapName_ == "Identity-H" || cmapName_ == "Identity-V";
  // The document's own ToUnicode, where it maps anything, wins over every map named after the CMap.
  const TCMap* ownMap = encoding.ToUnicodeCmap();
  // A ToUnicode stream that maps nothing does not count as an own map, so the named maps remain
  // open to it.
  const bool hasOwnMap = unicodeMap_ && ownMap && ownMap->CodeRanges().Count() > 0;
  if (descendantFont_->FontFile()) {
    useNamedMap = !hasOwnMap;
  } else if (systemFont_) {
    KV_ASSERT(unicodeMap_ != nullptr);
  } else if (hasOwnMap) {
    useNamedMap = false;
  } else if (!identity) {
    useNamedMap = true;
  } else {
    const std::string& registry = descendantFont_->Registry();
    const std::string& ordering = descendantFont_->Ordering();
    // With an identity CMap and no program, the codes have a known meaning only in these Adobe
    // collections. Adobe with Korea1, for example, leads to the map "Adobe-Korea1-UCS2".
    useNamedMap = registry == "Adobe" &&
                  (ordering == "Japan1" || ordering == "Korea1" || ordering == "GB1" || ordering == "CNS1");
    if (!useNamedMap && !unicodeMap_) {
      std::string face;
      TFontStyles styles;
      // Last choice: codes that belong to no known collection are read as glyph numbers of an
      // installed font that resembles this one.
      if (FindSubstituteFont(baseFontName_, face, styles)) BuildToUnicodeFromInstalledFont(face, styles);
    }
  }
  if (!descendantFont_->FontFile() && isTrueTypeFont_) AdjustWidthsFromInstalledFont();
  if (useNamedMap) {
    const std::string name = descendantFont_->GetUnicodeMapname(cmapName_);
    // Both directions are set from the same name, so that reading text and finding codes for
    // characters agree.
    encoding.SetToUnicodeMap(name);
    encoding.SetReverseUnicodeMap(name);
  }
  descendantFont_->AddCharSetToEncoding(encoding);
  return true;
}

// Takes each glyph number of the installed font as a two-byte code and maps it to the character
// its cmap gives. If glyph 36 shows U+0041, code 0x0024 becomes "A". The result is written out as
// ToUnicode text and read back, since the encoding takes its map from a stream. A font that cannot
// be loaded leaves the encoding as it was.
void TPdfDictFontType0::BuildToUnicodeFromInstalledFont(const std::string& faceName, TFontStyles styles) {
  TTrueTypeSfntWrapper font;
  font.CMap().IgnoreErrors = true;
  try {
    if (!font.LoadFromSystem(faceName, styles)) return;
  } catch (const Exception&) {
    return;
  }
  const TCustomCMapItem* cmap = font.CMap().FindCmap(3, 1);
  if (!cmap) cmap = font.CMap().FindCmap(3, 0);
  // Glyph numbers have to fit in two bytes, and n - 1 below needs at least one glyph.
  const int32_t n = std::clamp(font.Maxp().NumGlyphs, 0, 65536);
  if (!cmap || n == 0) return;
  TGlyphToCmapCodesMapping mapping;
  cmap->ExportMapping(mapping, 0, n - 1);
  TCMap unicodeMap;
  unicodeMap.AddCodeSpaceRange(0, 0xFFFF);
  // A glyph reached from several characters keeps the first one, because a code can stand for a
  // single entry here. Glyphs without a character are skipped.
  for (size_t g = 0; g < mapping.size(); ++g)
    if (!mapping[g].empty()) unicodeMap.AddCodeRange(int32_t(g), int32_t(g), 2, mapping[g].front());
  unicodeMap.Optimize();
  TMemoryStream text;
  unicodeMap.SaveToUnicodeToStream(text);
  FontEncoding().ReadToUnicodeCMap(&text);
}

// Compares the document's widths with those of the installed font that will stand in. Each
// character of that font goes back through the reverse map to a code and through the CMap to a
// CID, whose width is then checked. Characters that either step does not know are skipped.
void TPdfDictFontType0::AdjustWidthsFromInstalledFont() {
  TPdfEncoding& encoding = FontEncoding();
  TCMap* reverse = encoding.ReverseToUnicodeCmap();
  TCMap* cmap = encoding.Cmap();
  if (!reverse || !cmap) return;
  std::string face;
  TFontStyles styles;
  if (!FindSubstituteFont(baseFontName_, face, styles)) return;
  TTrueTypeSfntWrapper font;
  // The comparison needs metrics and the cmap but no outlines, so the glyphs are not loaded.
  font.LoadGlyphs = false;
  font.CMap().IgnoreErrors = true;
  try {
    if (!font.LoadFromSystem(face, styles)) return;
  } catch (const Exception&) {
    return;
  }
  const TCustomCMapItem* unicodeCmap = font.CMap().FindCmap(3, 1);
  const int32_t n = std::clamp(font.Maxp().NumGlyphs, 0, 65536);
  if (!unicodeCmap || n == 0) return;
  const int32_t unitsPerEm = font.Header().UnitsPerEm;
  TGlyphToCmapCodesMapping mapping;
  unicodeCmap->ExportMapping(mapping, 0, n - 1);
  TCIDWidths adjusted;
  for (size_t g = 0; g < mapping.size(); ++g)
    for (const int32_t u : mapping[g]) {
      const int32_t code = reverse->Lookup(u);
      if (code == -1) continue;
      const int32_t cid = cmap->Lookup(code);
      if (cid == -1) continue;
      const double advance = font.Hmtx().GetMetric(int32_t(g)).advanceWidth;
      // Converts font units to thousandths of the em and rounds: an advance of 1229 at 2048 units
      // per em is 600.1 and gives 600. Without a valid em size the raw advance is used, which
      // avoids a division by zero.
      const int32_t width =
          unitsPerEm > 0 ? int32_t(std::trunc(advance * 1000 / unitsPerEm + 0.5)) : int32_t(advance);
      // A difference of 1 is put down to rounding: 600 against 601 is left alone, 600 against 602
      // is recorded.
      if (std::abs(width - encoding.PdfCidWidths().GetCharWidth(cid)) > 1) adjusted.Add(cid, cid, width);
    }
  if (adjusted.Count() > 0) encoding.SetFontAdjustCIDCharacterWidths(adjusted);
}

// Gives new characters their widths and Unicode values and then rewrites the descendant's W array.
// The codes themselves come from the existing CMap, so no new ones are made up.
bool TPdfDictFontType0::DoAddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes) {
  TPdfEncoding& encoding = FontEncoding();
  TPdfDictionary* cidFontDict = DescendantDict();
  // Without a CMap no CID can be found, and without a descendant dictionary there is nowhere to
  // write the widths.
  if (!encoding.Cmap() || unicodes.empty() || !cidFontDict || !descendantFont_) return false;
  const int32_t defaultWidth = descendantFont_->CIDWidths().DefaultWidth;
  TCIDWidths& pdfWidths = encoding.PdfCidWidths();
  TCIDWidths& fontWidths = encoding.FontCidWidths();
  for (const TUnicodeWithEntry& item : unicodes) {
    int32_t code, bytes, pdfWidth, fontWidth;
    encoding.GetCharacterEncoding(item.Unicode, 0, code, bytes, pdfWidth, fontWidth);
    if (code == -1) {
      KV_ASSERT(false);
      return false;
    }
    // Width 0 or the default suggests that the CID has no entry of its own yet. A CID with another
    // width is already described and is left as it is.
    if (pdfWidth == 0 || pdfWidth == defaultWidth) {
      const int32_t cid = encoding.Cmap()->Lookup(code);
      pdfWidths.Add(cid, cid, item.Width);
      fontWidths.Add(cid, cid, item.Width);
      encoding.MapCharcodeToUnicode(code, item.Unicode, item.Width);
    }
  }
  // The new entries were appended, so both tables are put back in order before the array is made
  // from one of them.
  pdfWidths.SortByEntry();
  fontWidths.SortByEntry();
  auto array = std::make_unique<TPdfArray>();
  // Writes the complete table, old entries and new ones, which is why the former W can be deleted
  // and not merged.
  pdfWidths.SaveToPdfArray(*array, defaultWidth);
  cidFontDict->DeleteKey("W");
  cidFontDict->Add("W", std::move(array));
  cidFontDict->SetModified(true);
  return true;
}
