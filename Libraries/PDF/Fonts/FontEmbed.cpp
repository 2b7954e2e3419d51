/*
 * Gives the fonts of a PDF document the programs of installed faces, and builds new composite
 * fonts from such faces. EmbedDocumentFonts walks the page tree and nested forms and hands the
 * font dictionaries it meets to EmbedSimpleFont, while EmbedFontProgram takes a single font and
 * tries a Type 1 program before a TrueType one. The TrueType paths load a face, find glyphs
 * through its Unicode cmap, build a descriptor from its tables and then call AddProgram.
 * AddProgram changes the loaded face, so names, widths and glyph indices have to be read before
 * it. The caller holds the shared state: subsetTag moves on with each tagged name, and
 * TEmbeddedPrograms remembers written Type 1 streams so that fonts can share them.
 */
#include "Libraries/PDF/Fonts/FontEmbed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/FindFont.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/CMap.h"
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"
#include "Libraries/PDF/Fonts/Type1EmbeddedFont.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfStreamFilter.h"

namespace {

// Bounds two separate recursions: the descent through page tree nodes in Walk and the nesting of
// form XObjects in EmbedResources. Levels 0 to 32 are handled, and the count for forms starts
// again at 0 on each page.
constexpr int kMaxResourceDepth = 32;
// Font descriptor flags.
constexpr int32_t kFontFlagFixedPitch = 1, kFontFlagSerif = 2, kFontFlagSymbolic = 4,
                  kFontFlagNonSymbolic = 32, kFontFlagItalic = 64;

// Characters from 0x10000 on become a surrogate pair. For U+1F600, v is 0xF600, its upper bits
// give 0xD83D and its lower ten bits 0xDE00.
std::u16string Utf16(char32_t ch) {
  if (ch < 0x10000) return std::u16string(1, char16_t(ch));
  const char32_t v = ch - 0x10000;
  return {char16_t(0xD800 + (v >> 10)), char16_t(0xDC00 + (v & 0x3FF))};
}

// Prefers the (3,10) subtable because it can map characters beyond the first plane, which (3,1)
// cannot; (0,3) is the last resort. The result belongs to the face's cmap table, so it must not be
// used once AddProgram has cleared that table.
TCustomCMapItem* UnicodeCmap(TTrueTypeSfntWrapper& face) {
  TttCmap& cmap = face.CMap();
  if (TCustomCMapItem* item = cmap.FindCmap(3, 10)) return item;
  if (TCustomCMapItem* item = cmap.FindCmap(3, 1)) return item;
  return cmap.FindCmap(0, 3);
}

// Folds a missing cmap, character 0 and an unmapped character into glyph 0, the .notdef glyph.
// Callers therefore test for a glyph above 0 and need no separate null check.
int32_t GlyphOf(const TCustomCMapItem* cmap, char32_t ch) {
  if (!cmap || ch == 0) return 0;
  const int32_t glyph = cmap->CharacterCodeToGlyphIndex(int32_t(ch));
  return glyph > 0 ? glyph : 0;
}

// A face that forbids subsetting still passes here; AddProgram looks at that right again and then
// writes the program whole.
bool EmbeddingAllowed(TTrueTypeSfntWrapper& face) {
  const TEmbeddingRights rights = face.Os_2().EmbeddingRights;
  return rights != erRestrictedLicenseEmbedding && rights != erBitmapEmbeddingOnly;
}

// Scales font units to thousandths of the em.
struct TScale {
  // The factor from font units to thousandths: 1000 / 2048 = 0.488 for a 2048-unit em. A
  // units-per-em of zero or less leaves values unscaled, which avoids a division by zero.
  double S = 1;
  explicit TScale(int32_t unitsPerEm) : S(unitsPerEm > 0 ? 1000.0 / unitsPerEm : 1) {}
  // Trunc drops the fraction towards zero, so 434 units of a 2048-unit em, 211.9 scaled, become
  // 211.
  int32_t Trunc(double v) const { return int32_t(std::trunc(v * S)); }
  int32_t Ceil(double v) const { return int32_t(std::ceil(v * S)); }
  // Adds a half before truncating, which rounds a non-negative advance to the nearest whole
  // number: 1366 of 2048 units is 666.99 and gives 667, where Trunc would give 666.
  int32_t Width(double v) const { return int32_t(std::trunc(v * S + 0.5)); }
};

std::string NameWithoutSpaces(std::string name) {
  std::erase_if(name, [](char c) { return c == ' '; });
  return name;
}

// Uses the current tag and then moves the caller's tag on, so the next font gets a different one.
// With the tag AAAAAA and the name Arial the result is AAAAAA+Arial and the tag becomes AAAAAB. An
// untagged name uses up no tag.
std::string TaggedName(const std::string& name, bool tagged, std::string& subsetTag) {
  if (!tagged) return name;
  std::string result = subsetTag + "+" + name;
  subsetTag = NextSubsetTag(subsetTag);
  return result;
}

// An angle of a font program in degrees as a descriptor holds it: to a hundredth, whole numbers as
// integers.
void AddItalicAngle(TPdfDictionary& descriptor, double angle) {
  // Rounding comes before the test for a whole number, so -12.004 is written as the integer -12,
  // while -9.5 stays a real number.
  const double rounded = std::round(angle * 100) / 100;
  if (rounded == std::trunc(rounded))
    descriptor.AddInteger("ItalicAngle", int32_t(rounded));
  else
    descriptor.AddNumber("ItalicAngle", rounded);
}

// The descriptor flags of a TrueType face from its own tables: fixed pitch (post), serif (the IBM
// family class of OS/2, else its PANOSE serif style), italic (slant, style bits), non-symbolic.
int32_t TrueTypeFlags(TTrueTypeSfntWrapper& face) {
  TttOS_2& os2 = face.Os_2();
  // Starts from non-symbolic; EmbedSimpleFont swaps that bit for the symbolic one when the font
  // ends up without an encoding.
  int32_t flags = kFontFlagNonSymbolic;
  if (face.Post().IsFixedPitch != 0) flags |= kFontFlagFixedPitch;
  // The class sits in the high byte and the subclass in the low one, so 0x0805 is class 8, which
  // is not in the serif ranges tested below. Class 0 means unclassified, and then PANOSE decides:
  // family 2 is Latin text, and its serif styles 2 to 10 are the ones with serifs.
  const int32_t familyClass = os2.sFamilyClass >> 8;
  const bool serif = familyClass == 0 ? os2.Panose[0] == 2 && os2.Panose[1] >= 2 && os2.Panose[1] <= 10
                                      : (familyClass >= 1 && familyClass <= 5) || familyClass == 7;
  if (serif) flags |= kFontFlagSerif;
  // One sign of slant is enough: a non-zero post angle, the italic bit 0 of fsSelection, or the
  // italic style in the head table.
  if (face.Post().ItalicAngle != 0 || (os2.fsSelection & 1) || face.Header().MacStyles.Contains(msItalic))
    flags |= kFontFlagItalic;
  return flags;
}

// The font descriptor of an installed face, without the program.
std::unique_ptr<TPdfDictionary> Descriptor(TTrueTypeSfntWrapper& face, const std::string& fontName) {
  // Reads the face's tables as they stand at the time of the call. The callers run it before
  // AddProgram and afterwards add the program to the descriptor it returns.
  const TScale s(face.Header().UnitsPerEm);
  TttOS_2& os2 = face.Os_2();
  auto descriptor = std::make_unique<TPdfDictionary>();
  descriptor->AddName("Type", "FontDescriptor");
  descriptor->AddName("FontName", fontName);
  if (const std::string family = face.Names().FamilyName(); !family.empty())
    descriptor->AddByteString("FontFamily", family);
  if (os2.usWeightClass > 0) descriptor->AddInteger("FontWeight", os2.usWeightClass);
  auto box = std::make_unique<TPdfArray>();
  box->AddInteger(s.Trunc(face.Header().XMin));
  box->AddInteger(s.Trunc(face.Header().YMin));
  box->AddInteger(s.Ceil(face.Header().XMax));
  box->AddInteger(s.Ceil(face.Header().YMax));
  descriptor->Add("FontBBox", std::move(box));
  // The post table holds the angle as a 16.16 fixed-point number, so -786432 / 65536 gives -12
  // degrees.
  AddItalicAngle(*descriptor, face.Post().ItalicAngle / 65536.0);
  const int32_t ascent = std::abs(s.Trunc(os2.usWinAscent));
  descriptor->AddInteger("Ascent", ascent);
  // OS/2 stores the descent as a positive distance, while a PDF descriptor wants it negative below
  // the baseline: 434 of 2048 units becomes -211.
  descriptor->AddInteger("Descent", -std::abs(s.Trunc(os2.usWinDescent)));
  const int32_t capHeight = std::abs(s.Trunc(os2.sCapHeight));
  // A cap height of 0 means that the face gives none, as with older OS/2 tables, so the ascent
  // takes its place.
  descriptor->AddInteger("CapHeight", capHeight ? capHeight : ascent);
  // The tables read here hold no stem width, so it is estimated from the weight class: 300 gives
  // 50, 400 to 700 give 70, and 900 gives 105.
  descriptor->AddInteger("StemV", os2.usWeightClass < 400 ? 50 : os2.usWeightClass > 700 ? 105 : 70);
  descriptor->AddInteger("Flags", TrueTypeFlags(face));
  return descriptor;
}

// Adds the face's program (whole, or only the glyphs of the characters) as /FontFile2. With
// symbolCodes the program's cmap becomes one (3,0) subtable that maps each code, from 0xF000 on, to
// its glyph.
void AddProgram(TPdfObjectManager& objectManager, TTrueTypeSfntWrapper& face, TPdfDictionary& descriptor,
                const std::set<char32_t>& characters, bool subset,
                const std::map<int32_t, uint16_t>* symbolCodes = nullptr) {
  // Where the licence forbids subsetting, the whole program is written even though a subset was
  // asked for. A caller therefore can't conclude from its own subset argument that the program
  // holds only the glyphs it named.
  if (subset && face.Os_2().EmbeddingRights != erNoSubsetting) {
    // Each character's glyph is kept by its index, whatever plane the character is in.
    const TCustomCMapItem* cmap = UnicodeCmap(face);
    // Collects both the glyph and its character. Characters without a glyph are left out, so
    // .notdef is not requested on their behalf.
    TTrueTypeSubsetFontData data;
    for (const char32_t ch : characters)
      if (const int32_t glyph = GlyphOf(cmap, ch); glyph > 0) {
        data.AddGlyph(uint32_t(glyph));
        data.AddUnicode(ch);
      }
    // Cuts down the face object itself, and the calls below save that same object. The callers'
    // glyph indices come from before this call and are used after it in cmaps, widths and CIDs, so
    // the subset must leave glyph numbers as they were.
    face.CreateSubset(data);
  }
  // Comes after the subset step, which needs the face's Unicode cmap, and before SaveToStream,
  // which must see the new table.
  if (symbolCodes) {
    auto map = std::make_unique<TCMapItemFormat4>();
    map->PlatformID = 3;
    map->EncodingID = 0;
    // Codes of a simple font run from 0 to 255, so the subtable covers 0xF000 to 0xF0FF; code 0x41
    // is found under 0xF041.
    for (const auto& [code, glyph] : *symbolCodes)
      map->AddCharCode(uint16_t(0xF000 + code), glyph);
    face.CMap().Clear();
    face.CMap().AddCMap(std::move(map));
  }
  TMemoryStream program;
  face.SaveToStream(program);
  std::unique_ptr<TPdfStream> stream = FlateStream(program.Bytes());
  // Length1 is the size of the program before compression, so it is taken from the saved bytes and
  // not from the encoded stream.
  stream->Dictionary()->AddInteger("Length1", int32_t(program.Bytes().size()));
  descriptor.Add("FontFile2", objectManager.AddObjectRef(std::move(stream)));
}

// The /CIDSet of a CID font whose CIDs stand for the glyphs of a TrueType program through cidToGid
// (nullptr: each CID is its glyph index): CID 0, and every CID whose glyph the program holds, by its
// outline or as one of kept (glyphs a subset keeps without an outline, such as a space). The bit of CID
// c is bit 7 - c mod 8 of byte c div 8.
std::vector<uint8_t> CidSetBits(TTrueTypeSfntWrapper& program, const std::vector<uint16_t>* cidToGid,
                                const std::set<uint16_t>& kept) {
  const TttLoca& loca = program.Loca();
  // The glyph count comes from the font file, so it is clamped before it bounds the loop below.
  // The comparison with OffsetCount guards the loca table separately, as that table may be shorter
  // than maxp says.
  const int32_t glyphCount = std::clamp(program.Maxp().NumGlyphs, 0, kMaxSfntGlyphs + 1);
  // Neighbouring loca offsets enclose a glyph's outline, so equal offsets mean an empty glyph,
  // which counts only if it is in kept. Glyph 0 is refused here because CID 0 has its bit from the
  // start, and other CIDs mapped to glyph 0 have nothing of their own to show.
  const auto present = [&](int32_t glyph) {
    return glyph != 0 &&
           (kept.contains(uint16_t(glyph)) || (glyph < glyphCount && glyph + 1 < loca.OffsetCount() &&
                                               loca.GetOffset(glyph) != loca.GetOffset(glyph + 1)));
  };
  // 0x80 is the bit of CID 0, so the set has at least one byte even for a program without
  // outlines.
  std::vector<uint8_t> bits(1, 0x80);
  // Grows the bytes as needed, so CIDs may come in any order. CID 10 lands in byte 1 as 0x80 >> 2
  // = 0x20.
  const auto include = [&bits](size_t cid) {
    if (bits.size() <= cid / 8) bits.resize(cid / 8 + 1, 0);
    bits[cid / 8] |= uint8_t(0x80 >> (cid % 8));
  };
  if (cidToGid) {
    for (size_t cid = 1; cid < cidToGid->size(); ++cid)
      if (present((*cidToGid)[cid])) include(cid);
  } else {
    // The range reaches past the program's glyph count when a kept glyph has a higher index; the
    // set is ordered, so its last element is the highest. Such a glyph is accepted through kept
    // and does not touch loca.
    const int32_t count = std::max(glyphCount, kept.empty() ? 0 : int32_t(*kept.rbegin()) + 1);
    for (int32_t glyph = 1; glyph < count; ++glyph)
      if (present(glyph)) include(size_t(glyph));
  }
  return bits;
}

std::unique_ptr<TPdfStream> CidSetStream(TTrueTypeSfntWrapper& program, const std::vector<uint16_t>* cidToGid,
                                         const std::set<uint16_t>& kept) {
  return FlateStream(CidSetBits(program, cidToGid, kept));
}

// The free family with the same metrics as a common face, where the face itself is not installed.
const char* MetricCompatibleFamily(const std::string& faceName) {
  static constexpr std::pair<const char*, const char*> kFamilies[] = {{"Arial", "Liberation Sans"},
                                                                      {"Helvetica", "Liberation Sans"},
                                                                      {"Times New Roman", "Liberation Serif"},
                                                                      {"Times", "Liberation Serif"},
                                                                      {"Courier New", "Liberation Mono"},
                                                                      {"Courier", "Liberation Mono"}};
  // Returns nullptr for a name outside the table, which LoadTrueTypeFace takes as having no second
  // family to try.
  for (const auto& [face, family] : kFamilies)
    if (SameTextAscii(faceName, face)) return family;
  return nullptr;
}

// A false result comes with a reason. The licence is checked last, so a face refused for it is
// already loaded and usable; CreateType0TrueTypeFont relies on this to name a font that it may not
// embed.
bool LoadTrueTypeFace(TTrueTypeSfntWrapper& face, const std::string& faceName, TFontStyles styles,
                      std::string& reason) {
  try {
    const char* compatible = MetricCompatibleFamily(faceName);
    // The requested face comes first, and the family with the same metrics is tried only when that
    // one can't be loaded.
    if (!face.LoadFromSystem(faceName, styles) && !(compatible && face.LoadFromSystem(compatible, styles))) {
      reason = kFontEmbedNoFace;
      return false;
    }
  } catch (const std::exception&) {
    reason = kFontEmbedUnreadable;
    return false;
  }
  // The program is later written as FontFile2, which holds TrueType outlines, so a face with
  // another kind of outline can't be used.
  if (face.OutlineType() != otfTrueType || face.Glyph().GlyphCount <= 0) {
    reason = kFontEmbedNoTrueType;
    return false;
  }
  if (!EmbeddingAllowed(face)) {
    reason = kFontEmbedLicence;
    return false;
  }
  return true;
}

// The glyph names of the codes of a simple font: its base encoding (or the font's own, the standard
// encoding unless given) with the differences applied.
std::array<std::string, 256> CodeNames(const TPdfDictionary& font,
                                       const std::array<const char*, 256>& builtIn = StandardEncodingTable) {
  // Points at a static table until a name in the font chooses another, so a missing or unknown
  // encoding name keeps the built-in names.
  const std::array<const char*, 256>* base = &builtIn;
  std::string name;
  TPdfDictionary* encoding = nullptr;
  const TPdfArray* differences = nullptr;
  const auto pick = [&](const std::string& baseName) {
    if (baseName == "WinAnsiEncoding") base = &WinAnsiEncodingTable;
    if (baseName == "MacRomanEncoding") base = &MacRomanEncodingTable;
    if (baseName == "MacExpertEncoding") base = &MacExpertEncodingTable;
  };
  if (font.LookupName("Encoding", name)) {
    pick(name);
  } else if (font.LookupDictionary("Encoding", encoding)) {
    if (encoding->LookupName("BaseEncoding", name)) pick(name);
    TPdfArray* array = nullptr;
    if (encoding->LookupArray("Differences", array)) differences = array;
  }
  std::array<std::string, 256> names;
  // A null entry in a table becomes an empty string, which later code treats like .notdef: a code
  // without a glyph.
  for (size_t code = 0; code < 256; ++code)
    names[code] = (*base)[code] ? (*base)[code] : "";
  if (differences) {
    // In Differences a number sets the current code and each following name takes the next one:
    // [65 /A /B 200 /eacute] sets 65, 66 and 200. The start value -1 makes names ahead of the
    // first number drop out.
    int32_t code = -1;
    for (int32_t i = 0; i < differences->Count(); ++i) {
      int32_t number = 0;
      if (differences->GetIntValue(i, number)) {
        code = number;
      } else if (differences->GetNameValue(i, name)) {
        // A code outside 0 to 255 stores nothing but still counts on, so the names array can't be
        // overrun.
        if (code >= 0 && code < 256) names[size_t(code)] = name;
        if (code >= 0) ++code;
      }
    }
  }
  return names;
}

// Whether the table names each code as names does: the same glyph name, or one of the same character;
// a code without a glyph in one has none in the other.
bool SameCodeNames(const std::array<std::string, 256>& names, const std::vector<int32_t>& codes,
                   const std::array<const char*, 256>& table) {
  // The codes index both tables directly, so they must lie between 0 and 255. An empty list of
  // codes matches whatever table is passed.
  const TNameUnicodeMapper& mapper = GlobalNameUnicodeMapper();
  const auto named = [](std::string_view name) { return !name.empty() && name != ".notdef"; };
  for (const int32_t code : codes) {
    const std::string& mine = names[size_t(code)];
    const std::string_view theirs = table[size_t(code)] ? table[size_t(code)] : "";
    if (!named(mine) && !named(theirs)) continue;
    if (!named(mine) || !named(theirs)) return false;
    if (mine == theirs) continue;
    // Two spellings may stand for one character, so differing names are compared by their Unicode
    // value. A name without a known value can't be shown to be equal and counts as different.
    const int32_t unicode = mapper.GetUnicode(mine);
    if (unicode <= 0 || unicode != mapper.GetUnicode(std::string(theirs))) return false;
  }
  return true;
}

// A ToUnicode map of the codes by the characters their glyph names stand for.
void AddCodeToUnicode(TPdfObjectManager& objectManager, TPdfDictionary& font,
                      const std::array<std::string, 256>& names, const std::vector<int32_t>& codes) {
  const TNameUnicodeMapper& mapper = GlobalNameUnicodeMapper();
  TCMap toUnicode;
  // The codes are single bytes, which matches the code length 1 given to AddCodeRange below; a
  // composite font uses two bytes in both places.
  toUnicode.AddCodeSpaceRange(0, 0xFF);
  bool any = false;
  for (const int32_t code : codes)
    if (const int32_t unicode = mapper.GetUnicode(names[size_t(code)]); unicode > 0) {
      const std::u16string text = Utf16(char32_t(unicode));
      // Text of one UTF-16 unit is passed as a number. A surrogate pair doesn't fit that form, so
      // it goes as a string with 0 in place of the number.
      toUnicode.AddCodeRange(code, code, 1, text.size() == 1 ? int32_t(text[0]) : 0,
                             text.size() == 1 ? std::u16string() : text);
      any = true;
    }
  // Leaves the font without a ToUnicode entry rather than with a map that says nothing.
  if (!any) return;
  toUnicode.Optimize();
  font.Add("ToUnicode", objectManager.AddObjectRef(FlateStream(ToUnicodeProgram(toUnicode))));
}

bool IsSymbolFontName(std::string name) {
  // Drops whatever stands before the first plus sign, whether or not it has the form of a subset
  // tag, unlike WithoutSubsetTag.
  if (const size_t plus = name.find('+'); plus != std::string::npos) name.erase(0, plus + 1);
  return name == "Symbol" || name == "ZapfDingbats" || name.starts_with("Wingdings") ||
         name.starts_with("Webdings");
}

// The installed face that stands in for each standard Type 1 font, with the descriptor values the
// standard metrics give (flags: 1 fixed pitch, 2 serif, 4 symbolic, 32 non-symbolic, 64 italic); the
// pitch and slant bits follow the program that is embedded.
struct TStandardFace {
  const char* Font;
  const char* Family;
  bool Bold;
  bool Italic;
  // Sums of the bits above: 98 for Times-Italic is 2 + 32 + 64, and 99 for Courier-Oblique adds 1
  // for the fixed pitch.
  int32_t Flags;
  // 0 means that there is no value, and EmbedStandardType1 then uses the ascent.
  int32_t CapHeight;
};
constexpr TStandardFace kStandardFaces[] = {
    {"Times-Roman", "Nimbus Roman", false, false, 34, 662},
    {"Times-Bold", "Nimbus Roman", true, false, 34, 676},
    {"Times-Italic", "Nimbus Roman", false, true, 98, 653},
    {"Times-BoldItalic", "Nimbus Roman", true, true, 98, 669},
    {"Helvetica", "Nimbus Sans", false, false, 32, 718},
    {"Helvetica-Bold", "Nimbus Sans", true, false, 32, 718},
    {"Helvetica-Oblique", "Nimbus Sans", false, true, 96, 718},
    {"Helvetica-BoldOblique", "Nimbus Sans", true, true, 96, 718},
    {"Courier", "Nimbus Mono PS", false, false, 35, 562},
    {"Courier-Bold", "Nimbus Mono PS", true, false, 35, 562},
    {"Courier-Oblique", "Nimbus Mono PS", false, true, 99, 562},
    {"Courier-BoldOblique", "Nimbus Mono PS", true, true, 99, 562},
    {"Symbol", "Standard Symbols PS", false, false, 4, 0},
    {"ZapfDingbats", "D050000L", false, false, 4, 0},
};

// Compares the whole name after removing a subset tag: ABCDEF+Helvetica is found, while
// Helvetica,Bold is not and takes the route of an ordinary font.
const TStandardFace* StandardFaceOf(const std::string& baseFont) {
  const std::string name = WithoutSubsetTag(baseFont);
  for (const TStandardFace& face : kStandardFaces)
    if (name == face.Font) return &face;
  return nullptr;
}

// Looks only for the presence of one of the three keys; the stream behind it is not opened or
// checked.
bool HasProgramInDescriptor(const TPdfDictionary& font) {
  TPdfDictionary* descriptor = nullptr;
  return font.LookupDictionary("FontDescriptor", descriptor) &&
         (descriptor->ContainsKey("FontFile") || descriptor->ContainsKey("FontFile2") ||
          descriptor->ContainsKey("FontFile3"));
}

// The stream of the installed Type 1 program of a face (a family or PostScript name with styles),
// written once per document under key. With fontName the program must carry exactly that name.
const TEmbeddedPrograms::TType1Program* Type1ProgramOf(TPdfObjectManager& objectManager,
                                                       const std::string& key, const std::string& face,
                                                       TFontStyles styles, const std::string& fontName,
                                                       TEmbeddedPrograms& written, std::string& reason) {
  // A remembered entry counts only while the document still holds the very same stream object
  // under that number. If the object was removed or replaced, the program is loaded and written
  // again. The key can't mix the two kinds of caller: standard fonts use their standard names, and
  // EmbedFontProgram doesn't send those names to EmbedInstalledType1.
  if (const auto found = written.Type1.find(key);
      found != written.Type1.end() &&
      objectManager.GetObjectByID(found->second.ObjectId, found->second.GenerationId) == found->second.Stream)
    return &found->second;
  TType1EmbeddedFont type1;
  auto fontFile = std::make_unique<TPdfStream>();
  try {
    if (!type1.SaveToPDFStream(face, styles, *fontFile)) {
      reason = kFontEmbedNoType1;
      return nullptr;
    }
  } catch (const std::exception&) {
    reason = kFontEmbedUnreadable;
    return nullptr;
  }
  const TType1FontProgram& program = type1.Type1FontProgram();
  if (!fontName.empty() && program.FontName != fontName) {
    reason = kFontEmbedNoType1;
    return nullptr;
  }
  TEmbeddedPrograms::TType1Program entry;
  // The raw pointer is taken before the stream moves into the object manager. It serves later as
  // the identity that the check at the top compares.
  entry.Stream = fontFile.get();
  entry.FontBBox = program.FontBBox.Items();
  entry.ItalicAngle = program.ItalicAngle;
  entry.FixedPitch = program.IsFixedPitch;
  entry.StemV = program.PrivateDict.StdVW;
  const std::unique_ptr<TPdfReference> reference = objectManager.AddObjectRef(std::move(fontFile));
  entry.ObjectId = reference->ObjectID();
  entry.GenerationId = reference->GenerationID();
  entry.StandardEncoding = program.EncodingType == type1Encoding_StandardEncoding;
  // Assigning by key also overwrites an entry found stale above. The returned pointer refers to
  // the element inside written, so it is of use only as long as that element stays there.
  return &(written.Type1[key] = std::move(entry));
}

// The styles a font's name speaks of ("Bold", "Italic", "Oblique" in any case) join styles.
void AddStylesNamedIn(const std::string& name, TFontStyles& styles) {
  // Styles are only added, so those found by an earlier font lookup stay. The cast to unsigned
  // char matters because tolower is undefined for negative values, which bytes above 127 would be
  // on some platforms.
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (lower.find("bold") != std::string::npos) styles.Include(fsBold);
  if (lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos)
    styles.Include(fsItalic);
}

// Descriptor values a Type 1 font without them gets with its program.
struct TType1Metrics {
  int32_t Flags = kFontFlagNonSymbolic;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t CapHeight = 0;
  // Serves only to estimate the stem width when the program states none: 140 for bold, else 80.
  bool Bold = false;
};

// Gives the font the program as /FontFile of its descriptor (made when missing); the descriptor's own
// values stay, those it lacks come from the program and values.
void AttachType1Program(TPdfObjectManager& objectManager, TPdfDictionary& font,
                        const TEmbeddedPrograms::TType1Program& program, const TType1Metrics& values) {
  // Changes the font at once and reports no failure, so the callers get their program first and
  // call this when nothing can go wrong any more.
  std::string baseFont;
  font.LookupName("BaseFont", baseFont);
  TPdfDictionary* descriptor = nullptr;
  // Owns a newly made descriptor while it is filled; descriptor points either into it or to the
  // font's existing one, so the code below treats both alike.
  std::unique_ptr<TPdfDictionary> fresh;
  if (!font.LookupDictionary("FontDescriptor", descriptor)) {
    fresh = std::make_unique<TPdfDictionary>();
    descriptor = fresh.get();
  }
  const auto setDefault = [&](const char* key, int32_t value) {
    if (!descriptor->ContainsKey(key)) descriptor->AddInteger(key, value);
  };
  descriptor->AddName("Type", "FontDescriptor");
  if (!descriptor->ContainsKey("FontName")) descriptor->AddName("FontName", baseFont);
  setDefault("Flags", values.Flags);
  const std::vector<int32_t>& box = program.FontBBox;
  // A box without exactly four numbers is no rectangle and is left out.
  if (!descriptor->ContainsKey("FontBBox") && box.size() == 4) {
    auto array = std::make_unique<TPdfArray>();
    for (const int32_t value : box)
      array->AddInteger(value);
    descriptor->Add("FontBBox", std::move(array));
  }
  if (!descriptor->ContainsKey("ItalicAngle")) AddItalicAngle(*descriptor, program.ItalicAngle);
  setDefault("Ascent", values.Ascent);
  setDefault("Descent", values.Descent);
  setDefault("CapHeight", values.CapHeight);
  setDefault("StemV", program.StemV > 0 ? int32_t(std::lround(program.StemV)) : (values.Bold ? 140 : 80));
  // A glyph list would have to name every glyph of the whole program written.
  descriptor->DeleteKey("CharSet");
  // Refers to the stream by its object number, so several fonts with the same program share one
  // copy in the document.
  descriptor->Add("FontFile",
                  TPdfReference::CreateReference(program.ObjectId, program.GenerationId, &objectManager));
  descriptor->SetModified(true);
  // Comes after the last use of the raw pointer, because this call hands the descriptor over to
  // the object manager.
  if (fresh) font.Add("FontDescriptor", objectManager.AddObjectRef(std::move(fresh)));
  font.SetModified(true);
}

// The standard font gets the installed Type 1 program of its face; its encoding, widths and name stay.
bool EmbedStandardType1(TPdfObjectManager& objectManager, TPdfDictionary& font, const TStandardFace& face,
                        TEmbeddedPrograms& written, std::string& reason) {
  TFontStyles styles;
  if (face.Bold) styles.Include(fsBold);
  if (face.Italic) styles.Include(fsItalic);
  // Happens before the font is touched, so a failure leaves the dictionary as it was and
  // EmbedFontProgram can still try a TrueType face.
  const TEmbeddedPrograms::TType1Program* program =
      Type1ProgramOf(objectManager, face.Font, face.Family, styles, {}, written, reason);
  if (!program) return false;
  const TPdfBuiltInFont* metrics = GlobalBuiltInFonts().BuiltInFontByName(face.Font);
  // A standard font may omit its widths and rely on the reader's own metrics. With an embedded
  // program they are written out, taken from the built-in metrics so that the text keeps its
  // spacing.
  if (!font.ContainsKey("Widths") && metrics) {
    // A symbolic font has its own code table, so its names start from that one; for text fonts the
    // standard encoding is the base. The font's own Encoding entry is applied on top in both
    // cases.
    const bool symbolic = (face.Flags & 4) != 0;
    const std::array<std::string, 256> names =
        CodeNames(font, symbolic ? metrics->EncodingTable() : StandardEncodingTable);
    // Finds the first and last code with a glyph name. The Widths array has to cover the whole
    // range between them, so unnamed codes inside it get width 0, as do names that the metrics
    // don't know.
    int32_t firstChar = -1, lastChar = -1;
    for (int32_t code = 0; code < 256; ++code)
      if (!names[size_t(code)].empty() && names[size_t(code)] != ".notdef") {
        if (firstChar < 0) firstChar = code;
        lastChar = code;
      }
    if (firstChar >= 0) {
      auto widths = std::make_unique<TPdfArray>();
      for (int32_t code = firstChar; code <= lastChar; ++code) {
        const auto found = metrics->NamesWidth().find(names[size_t(code)]);
        widths->AddInteger(found != metrics->NamesWidth().end() ? found->second : 0);
      }
      font.AddInteger("FirstChar", firstChar);
      font.AddInteger("LastChar", lastChar);
      font.Add("Widths", objectManager.AddObjectRef(std::move(widths)));
    }
  }

  // The pitch and slant the program states; serif and symbolic as the standard font is known to be.
  const std::vector<int32_t>& box = program->FontBBox;
  // The standard metrics come first, and a value of 0 there counts as absent. The program's box is
  // the substitute: its top edge here and its bottom edge for the descent below.
  const int32_t ascent = metrics && metrics->Ascent ? metrics->Ascent : (box.size() == 4 ? box[3] : 0);
  TType1Metrics values;
  // Clears the pitch and slant bits of the table and sets them again from the program.
  // Courier-Oblique has 99; without 1 and 64 that leaves 34, and a fixed-pitch, slanted program
  // brings it back to 99.
  values.Flags = (face.Flags & ~(kFontFlagFixedPitch | kFontFlagItalic)) |
                 (program->FixedPitch ? kFontFlagFixedPitch : 0) |
                 (program->ItalicAngle != 0 ? kFontFlagItalic : 0);
  values.Ascent = ascent;
  values.Descent = metrics && metrics->Descent ? metrics->Descent : (box.size() == 4 ? box[1] : 0);
  values.CapHeight = face.CapHeight ? face.CapHeight : ascent;
  values.Bold = face.Bold;
  AttachType1Program(objectManager, font, *program, values);
  return true;
}

// A simple Type 1 font without a program whose name is exactly that of an installed Type 1 program
// gets that program; its encoding and widths stay (a font that is no standard font has widths).
bool EmbedInstalledType1(TPdfObjectManager& objectManager, TPdfDictionary& font, TEmbeddedPrograms& written,
                         std::string& reason) {
  std::string baseFont;
  font.LookupName("BaseFont", baseFont);
  const std::string name = WithoutSubsetTag(baseFont);
  // Returns without a reason, as this is no error and EmbedFontProgram goes on to a TrueType face.
  // The test for an empty name also matters below, since an empty fontName would turn off the
  // exact comparison in Type1ProgramOf.
  if (name.empty() || !font.ContainsKey("Widths")) return false;
  TFontStyles styles;
  AddStylesNamedIn(name, styles);
  // One name serves as the key, as the face to look for and as the name that the program must
  // carry.
  const TEmbeddedPrograms::TType1Program* program =
      Type1ProgramOf(objectManager, name, name, styles, name, written, reason);
  if (!program) return false;
  const std::vector<int32_t>& box = program->FontBBox;
  TType1Metrics values;
  // A program with the standard encoding counts as a text font; one with its own encoding is
  // marked symbolic.
  values.Flags = (program->StandardEncoding ? kFontFlagNonSymbolic : kFontFlagSymbolic) |
                 (program->FixedPitch ? kFontFlagFixedPitch : 0) |
                 (program->ItalicAngle != 0 ? kFontFlagItalic : 0);
  values.Ascent = box.size() == 4 ? box[3] : 0;
  values.Descent = box.size() == 4 ? box[1] : 0;
  values.CapHeight = values.Ascent;
  values.Bold = styles.Contains(fsBold);
  AttachType1Program(objectManager, font, *program, values);
  return true;
}

void Walk(TPdfObjectManager& objectManager, TPdfDictionary* node, TPdfDictionary* inherited, bool subset,
          std::string& subsetTag, TFontEmbedReport& report, std::set<const void*>& visited, int depth);

void EmbedResources(TPdfObjectManager& objectManager, TPdfDictionary* resources, bool subset,
                    std::string& subsetTag, TFontEmbedReport& report, std::set<const void*>& visited,
                    int depth) {
  // visited holds the addresses of resource dictionaries, fonts and page nodes together. It makes
  // shared objects count once and stops forms that refer back to themselves. The depth is tested
  // first, so a dictionary that is refused as too deep is not marked as done.
  if (!resources || depth > kMaxResourceDepth || !visited.insert(resources).second) return;
  TPdfDictionary* fonts = nullptr;
  // EmbedSimpleFont changes the font and adds objects to the document but leaves this dictionary
  // of fonts alone, so iterating over its entries stays valid.
  if (resources->LookupDictionary("Font", fonts))
    for (const auto& entry : fonts->Entries()) {
      TPdfBaseObject* value = entry.Value ? entry.Value->AsObject() : nullptr;
      if (!value || value->ObjectType() != otDictionary || !visited.insert(value).second) continue;
      auto& font = static_cast<TPdfDictionary&>(*value);
      // The old name is read before embedding because EmbedSimpleFont replaces BaseFont; the
      // report thus lists fonts under the names the document used.
      std::string baseFont, reason;
      font.LookupName("BaseFont", baseFont);
      if (EmbedSimpleFont(objectManager, font, subset, subsetTag, reason))
        report.Embedded.push_back(baseFont);
      else if (!reason.empty())
        report.Skipped.emplace_back(baseFont, reason);
    }
  TPdfDictionary* xobjects = nullptr;
  if (resources->LookupDictionary("XObject", xobjects))
    for (const auto& entry : xobjects->Entries()) {
      TPdfBaseObject* value = entry.Value ? entry.Value->AsObject() : nullptr;
      if (!value || value->ObjectType() != otStream) continue;
      TPdfDictionary* form = static_cast<TPdfStream*>(value)->Dictionary();
      TPdfDictionary* formResources = nullptr;
      std::string subtype;
      // Only forms carry resources of their own to follow; images and other streams are passed
      // over.
      if (form && form->LookupName("Subtype", subtype) && subtype == "Form" &&
          form->LookupDictionary("Resources", formResources))
        EmbedResources(objectManager, formResources, subset, subsetTag, report, visited, depth + 1);
    }
}

void Walk(TPdfObjectManager& objectManager, TPdfDictionary* node, TPdfDictionary* inherited, bool subset,
          std::string& subsetTag, TFontEmbedReport& report, std::set<const void*>& visited, int depth) {
  if (!node || depth > kMaxResourceDepth || !visited.insert(node).second) return;
  // Resources are inherited down the page tree. This relies on LookupDictionary leaving the
  // variable alone when the node has no entry of its own, so that the parent's dictionary stays in
  // force.
  TPdfDictionary* resources = inherited;
  node->LookupDictionary("Resources", resources);
  TPdfArray* kids = nullptr;
  // A node with Kids is an inner one: its resources are handed down and not processed here, so a
  // dictionary that no page below it uses is not touched.
  if (node->LookupArray("Kids", kids)) {
    for (int32_t i = 0; i < kids->Count(); ++i) {
      TPdfDictionary* kid = nullptr;
      if (kids->GetDictionaryValue(i, kid))
        Walk(objectManager, kid, resources, subset, subsetTag, report, visited, depth + 1);
    }
    return;
  }
  // Pages that inherit one dictionary all arrive here with it, and visited lets the first of them
  // do the work.
  EmbedResources(objectManager, resources, subset, subsetTag, report, visited, 0);
}

std::vector<uint8_t> ToBytes(const std::string& text) {
  return {text.begin(), text.end()};
}

}  // namespace

std::string WithoutSubsetTag(const std::string& name) {
  // A tag is six capital letters and a plus sign, and something must follow it: ABCDEF+Arial gives
  // Arial, while ABCDEF+ alone and Abcdef+Arial come back unchanged.
  if (name.size() > 7 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    return name.substr(7);
  return name;
}

std::unique_ptr<TPdfStream> FlateStream(const std::vector<uint8_t>& bytes) {
  auto stream = std::make_unique<TPdfStream>();
  // The filter list must be set before EncodeStream, which compresses by it; the Filter entry then
  // tells readers how to decode the bytes.
  stream->FilterList().Clear();
  stream->FilterList().Add(sfFlate);
  TMemoryStream source(bytes);
  stream->EncodeStream(source);
  stream->Dictionary()->AddName("Filter", "FlateDecode");
  return stream;
}

std::vector<uint8_t> ToUnicodeProgram(TCMap& map) {
  return CMapProgram(map, true);
}

// Wraps the map's own body between a PostScript header and a trailer. The header opens two
// dictionaries with begin and the trailer closes them with two ends, so a change to one needs the
// matching change to the other.
std::vector<uint8_t> CMapProgram(TCMap& map, bool toUnicode) {
  TMemoryStream body;
  if (toUnicode)
    map.SaveToUnicodeToStream(body);
  else
    map.SaveToStream(body);
  std::string text = toUnicode
                         ? "/CIDInit /ProcSet findresource begin\r\n12 dict begin\r\n"
                           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\r\n"
                           "/CMapName /Adobe-Identity-UCS def\r\n/CMapType 2 def\r\n"
                         : "/CIDInit /ProcSet findresource begin\r\n12 dict begin\r\n"
                           "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\r\n"
                           "/CMapName /Adobe-Identity-Codes def\r\n/CMapType 1 def\r\n";
  text.append(body.Bytes().begin(), body.Bytes().end());
  text += "CMapName currentdict /CMap defineresource pop\r\nend\r\nend\r\n";
  return ToBytes(text);
}

// Picks the most frequent width, to become the font's default so that glyphs with it need no entry
// of their own. It must occur more than ten times: eleven glyphs of 600 give 600, ten give 1000.
// Counts are visited by rising width, so a tie goes to the smaller one, and an empty list gives
// 1000.
int32_t DefaultCIDWidth(const std::vector<int32_t>& widths) {
  std::map<int32_t, int32_t> counts;
  for (const int32_t w : widths)
    ++counts[w];
  int32_t best = 1000, bestCount = 0;
  for (const auto& [width, count] : counts)
    if (count > bestCount) {
      best = width;
      bestCount = count;
    }
  return bestCount > 10 ? best : 1000;
}

// The font stays as it was until the face is loaded and has a Unicode cmap, so a false result
// leaves both the dictionary and subsetTag unchanged. False with an empty reason means that the
// font is not a case for this function or already has a program.
bool EmbedSimpleFont(TPdfObjectManager& objectManager, TPdfDictionary& font, bool subset,
                     std::string& subsetTag, std::string& reason) {
  reason.clear();
  std::string subtype, baseFont;
  if (!font.LookupName("Subtype", subtype) || (subtype != "Type1" && subtype != "TrueType")) return false;
  if (!font.LookupName("BaseFont", baseFont) || baseFont.empty()) {
    reason = kFontEmbedNoName;
    return false;
  }
  TPdfDictionary* oldDescriptor = nullptr;
  if (font.LookupDictionary("FontDescriptor", oldDescriptor) &&
      (oldDescriptor->ContainsKey("FontFile") || oldDescriptor->ContainsKey("FontFile2") ||
       oldDescriptor->ContainsKey("FontFile3")))
    return false;
  if (IsSymbolFontName(baseFont)) {
    reason = kFontEmbedSymbol;
    return false;
  }
  std::string faceName;
  TFontStyles styles;
  // Without a substitute or an installed family the font's own name is tried, cut at a comma:
  // Arial,Bold becomes Arial. The style isn't lost, since AddStylesNamedIn below reads the uncut
  // name.
  if (!FindSubstituteFont(baseFont, faceName, styles) && !FindInstalledFamily(baseFont, faceName, styles)) {
    faceName = baseFont;
    if (const size_t comma = faceName.find(','); comma != std::string::npos) faceName.erase(comma);
  }
  AddStylesNamedIn(baseFont, styles);
  TTrueTypeSfntWrapper face;
  if (!LoadTrueTypeFace(face, faceName, styles, reason)) return false;

  // The codes the font can show: those with a width, else every named code of its encoding.
  const std::array<std::string, 256> names = CodeNames(font);
  int32_t firstChar = 0, lastChar = -1;
  TPdfArray* widths = nullptr;
  std::vector<int32_t> codes;
  // A width of 0 is taken to mean that the code is unused: FirstChar 32 with widths 278, 0, 355
  // gives codes 32 and 34. Positions below 0 or above 255 are skipped, so the codes can index the
  // names.
  if (font.LookupInteger("FirstChar", firstChar) && font.LookupArray("Widths", widths)) {
    for (int32_t i = 0; i < widths->Count() && firstChar + i < 256; ++i) {
      double width = 0;
      if (firstChar + i >= 0 && widths->GetDoubleValue(i, width) && width != 0)
        codes.push_back(firstChar + i);
    }
  } else {
    // FirstChar or Widths is missing. The null pointer tells the later step to write both from the
    // face, even if an earlier lookup succeeded for one of them.
    widths = nullptr;
    for (int32_t code = 32; code < 256; ++code)
      if (!names[size_t(code)].empty() && names[size_t(code)] != ".notdef") codes.push_back(code);
  }
  const TNameUnicodeMapper& mapper = GlobalNameUnicodeMapper();
  std::set<char32_t> characters;
  for (const int32_t code : codes)
    if (const int32_t unicode = mapper.GetUnicode(names[size_t(code)]); unicode > 0)
      characters.insert(char32_t(unicode));
  // Stays in use until the glyphs of the codes are settled below; AddProgram may replace the table
  // behind it.
  const TCustomCMapItem* cmap = UnicodeCmap(face);
  if (!cmap) {
    reason = kFontEmbedNoUnicode;
    return false;
  }

  const std::string psName = NameWithoutSpaces(
      !face.Names().PostscriptName().empty() ? face.Names().PostscriptName() : face.Names().FullFontName());
  // From here on the call succeeds, so this is the point where the subset tag may be used up.
  const std::string fontName = TaggedName(psName, subset, subsetTag);
  // Widths of the face where the font gives none (and the range of codes they cover).
  if (!widths && !codes.empty()) {
    const TScale s(face.Header().UnitsPerEm);
    // The codes were gathered in ascending order, so the first and last of them bound the range.
    // Codes between them without a character or a glyph get width 0, which keeps the array aligned
    // with FirstChar.
    firstChar = codes.front();
    lastChar = codes.back();
    auto array = std::make_unique<TPdfArray>();
    for (int32_t code = firstChar; code <= lastChar; ++code) {
      const int32_t unicode = mapper.GetUnicode(names[size_t(code)]);
      const int32_t glyph = unicode > 0 ? GlyphOf(cmap, char32_t(unicode)) : 0;
      array->AddInteger(glyph > 0 ? s.Width(face.Hmtx().GetMetric(glyph).advanceWidth) : 0);
    }
    font.AddInteger("FirstChar", firstChar);
    font.AddInteger("LastChar", lastChar);
    font.Add("Widths", objectManager.AddObjectRef(std::move(array)));
  }
  // A TrueType font names its codes by WinAnsiEncoding or MacRomanEncoding, where one of them names
  // every code it shows as its encoding did; otherwise it is a symbolic font without an encoding,
  // whose program maps each code (in the range from 0xF000) to its glyph by one (3,0) subtable.
  const char* base = SameCodeNames(names, codes, WinAnsiEncodingTable)    ? "WinAnsiEncoding"
                     : SameCodeNames(names, codes, MacRomanEncodingTable) ? "MacRomanEncoding"
                                                                          : nullptr;
  // Maps codes to glyph indices for the (3,0) subtable. It has to be filled while cmap is still
  // the face's Unicode table, and glyphs that don't fit 16 bits are left out.
  std::map<int32_t, uint16_t> codeGlyphs;
  if (!base) {
    for (const int32_t code : codes)
      if (const int32_t unicode = mapper.GetUnicode(names[size_t(code)]); unicode > 0)
        if (const int32_t glyph = GlyphOf(cmap, char32_t(unicode)); glyph > 0 && glyph < 0x10000)
          codeGlyphs.emplace(code, uint16_t(glyph));
    // Deleting Encoding removes the glyph names from the document, so the characters are saved in
    // a ToUnicode map first; a map the font already has is kept. The names array is a copy and
    // stays valid after the deletion.
    if (!font.ContainsKey("ToUnicode")) AddCodeToUnicode(objectManager, font, names, codes);
    font.DeleteKey("Encoding");
  } else {
    font.AddName("Encoding", base);
  }
  std::unique_ptr<TPdfDictionary> descriptor = Descriptor(face, fontName);
  if (!base) {
    int32_t flags = 0;
    descriptor->LookupInteger("Flags", flags);
    // The two bits exclude each other, so one is cleared as the other is set: a serif face with 34
    // becomes 6.
    descriptor->AddInteger("Flags", (flags & ~kFontFlagNonSymbolic) | kFontFlagSymbolic);
  }
  // The last step that needs the face. It may cut the glyphs down and replace the cmap, so widths,
  // names and descriptor values had to be read before.
  AddProgram(objectManager, face, *descriptor, characters, subset, base ? nullptr : &codeGlyphs);
  // A Type1 font becomes a TrueType font here, because its kind must agree with the FontFile2
  // program. BaseFont likewise takes the name already given to the descriptor.
  font.AddName("Subtype", "TrueType");
  font.AddName("BaseFont", fontName);
  font.Add("FontDescriptor", objectManager.AddObjectRef(std::move(descriptor)));
  font.SetModified(true);
  return true;
}

bool HasFontProgram(const TPdfDictionary& font) {
  std::string subtype;
  font.LookupName("Subtype", subtype);
  // A Type3 font draws its glyphs by content streams of its own, so it needs no font file.
  if (subtype == "Type3") return true;
  if (subtype != "Type0") return HasProgramInDescriptor(font);
  TPdfArray* descendants = nullptr;
  TPdfDictionary* cidFont = nullptr;
  // A composite font has no descriptor itself; the program hangs on its descendant font, and the
  // first entry of the array is the one examined.
  return font.LookupArray("DescendantFonts", descendants) && descendants->Count() > 0 &&
         descendants->GetDictionaryValue(0, cidFont) && HasProgramInDescriptor(*cidFont);
}

// The result says whether the font has a program afterwards, and added says whether this call
// provided it. A font that had one from the start gives true with added false.
bool EmbedFontProgram(TPdfObjectManager& objectManager, TPdfDictionary& font, std::string& subsetTag,
                      TEmbeddedPrograms& written, std::string& reason, bool& added) {
  reason.clear();
  added = false;
  if (HasFontProgram(font)) return true;
  std::string subtype, baseFont;
  font.LookupName("Subtype", subtype);
  font.LookupName("BaseFont", baseFont);
  if (subtype == "Type0") {
    reason = kFontEmbedComposite;
    return false;
  }
  if (subtype != "Type1" && subtype != "MMType1" && subtype != "TrueType") {
    reason = kFontEmbedKind;
    return false;
  }
  // A standard font keeps its encoding and widths with the Type 1 program of its face, also where the
  // file called it a TrueType font (readers draw both with the same stand-in).
  if (const TStandardFace* face = StandardFaceOf(baseFont)) {
    if (EmbedStandardType1(objectManager, font, *face, written, reason)) {
      font.AddName("Subtype", "Type1");
      added = true;
      return true;
    }
    // A symbol font has no TrueType stand-in; a text font is tried as TrueType below.
    if (face->Flags & 4) return false;
  } else if ((subtype == "Type1" || subtype == "MMType1") &&
             EmbedInstalledType1(objectManager, font, written, reason)) {
    font.AddName("Subtype", "Type1");
    added = true;
    return true;
  }
  // EmbedSimpleFont accepts only Type1 and TrueType and would return false without a reason for
  // MMType1.
  if (subtype == "MMType1") font.AddName("Subtype", "Type1");
  added = EmbedSimpleFont(objectManager, font, true, subsetTag, reason);
  return added;
}

TFontEmbedReport EmbedDocumentFonts(TPdfObjectManager& objectManager, bool subset, std::string& subsetTag) {
  TFontEmbedReport report;
  TPdfBaseObject* root = objectManager.GetPageTreeRoot();
  // The root may come as a reference, so it is resolved before its type is tested; a document
  // without a page tree gives an empty report.
  if (root) root = root->AsObject();
  if (!root || root->ObjectType() != otDictionary) return report;
  // One set serves the whole walk, so a font shared by several pages is embedded and reported
  // once.
  std::set<const void*> visited;
  Walk(objectManager, static_cast<TPdfDictionary*>(root), nullptr, subset, subsetTag, report, visited, 0);
  return report;
}

std::string InstalledFaceWithCharacters(const std::string& baseFont, const std::u32string& characters) {
  // Each candidate is a font file read whole: a few, the closest first.
  constexpr size_t kMaxFaceCandidates = 6;
  // Runs from the closest match outwards: the font's own name, its substitute, then families that
  // the platform offers for these characters. The first that passes is returned, so the order
  // decides the result.
  std::vector<std::string> candidates;
  const std::string name = WithoutSubsetTag(baseFont);
  std::string standIn;
  TFontStyles styles;
  if (!name.empty()) candidates.push_back(name);
  if (FindSubstituteFont(name, standIn, styles) || FindInstalledFamily(name, standIn, styles))
    candidates.push_back(standIn);
  for (std::string& family : GetFontPlatform().FamiliesWithCharacters(standIn.empty() ? name : standIn,
                                                                      characters, kMaxFaceCandidates))
    candidates.push_back(std::move(family));
  std::set<std::string> tried;
  for (const std::string& candidate : candidates) {
    // The platform may name a family that is already in the list; loading it again would read a
    // font file for nothing.
    if (!tried.insert(candidate).second) continue;
    TTrueTypeSfntWrapper face;
    std::string reason;
    // Loads the face without styles. Faces that can't be embedded drop out here too, as
    // LoadTrueTypeFace checks the licence.
    if (!LoadTrueTypeFace(face, candidate, {}, reason)) continue;
    const TCustomCMapItem* cmap = UnicodeCmap(face);
    // One missing character rules a face out. The limit of 16 bits matches the glyph indices that
    // CreateType0TrueTypeFont stores. With no characters given, the first face that loads is
    // returned.
    if (std::all_of(characters.begin(), characters.end(), [&](char32_t ch) {
          const int32_t glyph = GlyphOf(cmap, ch);
          return glyph > 0 && glyph < 0x10000;
        }))
      return candidate;
  }
  return {};
}

bool CreateType0TrueTypeFont(TPdfObjectManager& objectManager, const std::string& faceName, bool bold,
                             bool italic, const std::u32string& characters, bool embed, bool subset,
                             std::string& subsetTag, TType0FontSubset& result) {
  result = {};
  TFontStyles styles;
  if (bold) styles.Include(fsBold);
  if (italic) styles.Include(fsItalic);
  TTrueTypeSfntWrapper face;
  std::string reason;
  if (!LoadTrueTypeFace(face, faceName, styles, reason)) {
    // A face whose licence forbids embedding still serves as a named font.
    if (embed || !face.Glyph().GlyphCount) return false;
  }
  const TCustomCMapItem* cmap = UnicodeCmap(face);
  std::set<char32_t> used;
  // Characters without a glyph are left out and don't fail the call; the caller sees from
  // result.Glyphs which ones the font can show. The font is refused only when none of them can be
  // shown.
  for (const char32_t ch : characters)
    if (const int32_t glyph = GlyphOf(cmap, ch); glyph > 0 && glyph < 0x10000) {
      result.Glyphs.emplace(ch, uint16_t(glyph));
      used.insert(ch);
    }
  if (result.Glyphs.empty()) return false;

  const TScale s(face.Header().UnitsPerEm);
  const bool writeProgram = embed && EmbeddingAllowed(face);
  const std::string psName = NameWithoutSpaces(
      !face.Names().PostscriptName().empty() ? face.Names().PostscriptName() : face.Names().FullFontName());
  result.BaseFont = TaggedName(psName, embed, subsetTag);

  // Widths and ToUnicode by glyph index (one glyph may stand for several characters: the first wins).
  std::map<uint16_t, int32_t> widths;
  TCMap toUnicode;
  toUnicode.AddCodeSpaceRange(0, 0xFFFF);
  for (const auto& [ch, glyph] : result.Glyphs) {
    // Emplacing fails for a glyph seen before, and this skips its ToUnicode entry too, so a code
    // is not mapped to two texts.
    if (!widths.emplace(glyph, s.Width(face.Hmtx().GetMetric(glyph).advanceWidth)).second) continue;
    const std::u16string text = Utf16(ch);
    // Codes are two bytes here, as Identity-H demands, against one byte in a simple font.
    toUnicode.AddCodeRange(glyph, glyph, 2, text.size() == 1 ? int32_t(text[0]) : 0,
                           text.size() == 1 ? std::u16string() : text);
  }
  std::vector<int32_t> allWidths;
  for (const auto& [glyph, width] : widths)
    allWidths.push_back(width);
  result.Widths = widths;
  const int32_t defaultWidth = DefaultCIDWidth(allWidths);

  std::unique_ptr<TPdfDictionary> descriptor = Descriptor(face, result.BaseFont);
  if (writeProgram) {
    AddProgram(objectManager, face, *descriptor, used, subset);
    // The tagged name says subset also where the licence kept the program whole: the set names what
    // the program holds either way, the glyphs of the characters among them, outlined or not.
    std::set<uint16_t> shown;
    for (const auto& [ch, glyph] : result.Glyphs)
      shown.insert(glyph);
    // Must follow AddProgram, because the set is read from the face as that call left it, after
    // any subsetting. Without a CID map, each CID is taken as the glyph index.
    descriptor->Add("CIDSet", objectManager.AddObjectRef(CidSetStream(face, nullptr, shown)));
  }

  auto systemInfo = std::make_unique<TPdfDictionary>();
  systemInfo->AddByteString("Registry", "Adobe");
  systemInfo->AddByteString("Ordering", "Identity");
  systemInfo->AddInteger("Supplement", 0);

  auto cidFont = std::make_unique<TPdfDictionary>();
  cidFont->AddName("Type", "Font");
  cidFont->AddName("Subtype", "CIDFontType2");
  cidFont->AddName("BaseFont", result.BaseFont);
  cidFont->Add("CIDSystemInfo", objectManager.AddObjectRef(std::move(systemInfo)));
  cidFont->Add("FontDescriptor", objectManager.AddObjectRef(std::move(descriptor)));
  // The codes are glyph indices (Identity-H), and so are the CIDs.
  cidFont->AddName("CIDToGIDMap", "Identity");
  // 1000 is the default that PDF assumes when DW is missing, so it needs no entry.
  if (defaultWidth != 1000) cidFont->AddInteger("DW", defaultWidth);
  // /W in the list form: a first CID, then the widths of consecutive CIDs.
  auto w = std::make_unique<TPdfArray>();
  TPdfArray* run = nullptr;
  // -2 + 1 is -1, which is no glyph index, so the first width and the first after a skipped
  // default open a new list; run is thus set before it is used. With default 1000, glyphs 36 and
  // 37 of 667, 40 of 722 and 41 of 1000 give [36 [667 667] 40 [722]].
  int32_t previous = -2;
  for (const auto& [glyph, width] : widths) {
    if (width == defaultWidth) {
      previous = -2;
      continue;
    }
    if (glyph != previous + 1) {
      w->AddInteger(glyph);
      auto list = std::make_unique<TPdfArray>();
      run = list.get();
      w->Add(std::move(list));
    }
    run->AddInteger(width);
    previous = glyph;
  }
  if (w->Count() > 0) cidFont->Add("W", objectManager.AddObjectRef(std::move(w)));

  auto descendants = std::make_unique<TPdfArray>();
  descendants->Add(objectManager.AddObjectRef(std::move(cidFont)));

  auto type0 = std::make_unique<TPdfDictionary>();
  type0->AddName("Type", "Font");
  type0->AddName("Subtype", "Type0");
  type0->AddName("BaseFont", result.BaseFont);
  type0->AddName("Encoding", "Identity-H");
  type0->Add("DescendantFonts", objectManager.AddObjectRef(std::move(descendants)));
  // A ToUnicode stream also when no program is written: a name there would tell a reader nothing.
  toUnicode.Optimize();
  type0->Add("ToUnicode", objectManager.AddObjectRef(FlateStream(ToUnicodeProgram(toUnicode))));
  result.FontRef = objectManager.AddObjectRef(std::move(type0));
  return true;
}

// The bits are a result only when true is returned. FontFile3 is tried before FontFile2, and a
// program that can't be decoded or read gives false, not an exception, as far as the loaders throw
// standard ones.
bool ProgramCidSet(TPdfDictionary& cidFont, std::vector<uint8_t>& bits) {
  TPdfDictionary* descriptor = nullptr;
  if (!cidFont.LookupDictionary("FontDescriptor", descriptor)) return false;
  TPdfStream* file = nullptr;
  if (descriptor->LookupStream("FontFile3", file) && file) {
    const TMemoryStream* data = DecodedFontProgram(*file);
    TCffFont program;
    try {
      if (!data || !program.LoadFromBytes(data->Bytes()) || program.Count() <= 0) return false;
    } catch (const std::exception&) {
      return false;
    }
    const TCffTopDictData& top = program.FontDict(0);
    bits.assign(1, 0x80);
    const auto include = [&bits](size_t cid) {
      // Caps the size of the set, since a charset entry from the file could otherwise make the
      // array grow to fit a high CID.
      if (cid >= kMaxCidSetCids) return;
      if (bits.size() <= cid / 8) bits.resize(cid / 8 + 1, 0);
      bits[cid / 8] |= uint8_t(0x80 >> (cid % 8));
    };
    // A CID-keyed program names each glyph's CID in its charset; any other draws CID n with glyph n.
    for (int32_t i = 0; i < top.CharsetCount(); ++i)
      include(top.IsCidFont() ? top.CharsetEntry(i).SID : size_t(i));
    return true;
  }
  if (!descriptor->LookupStream("FontFile2", file) || !file) return false;
  std::vector<uint16_t> map;
  TPdfBaseObject* mapObject = cidFont.LookupAndResolve("CIDToGIDMap");
  // The stream holds two bytes for each CID, high byte first: bytes 10 and 11 with 0x00 and 0x24
  // map CID 5 to glyph 36. An odd last byte is ignored.
  const bool mapped = mapObject && mapObject->ObjectType() == otStream;
  if (mapped) {
    const TMemoryStream* bytes = DecodedFontProgram(*static_cast<TPdfStream*>(mapObject));
    if (!bytes) return false;
    const size_t count = std::min(bytes->Bytes().size() / 2, kMaxCidSetCids);
    map.resize(count);
    for (size_t cid = 0; cid < count; ++cid)
      map[cid] = uint16_t(bytes->Bytes()[2 * cid] << 8 | bytes->Bytes()[2 * cid + 1]);
  } else if (mapObject && !(mapObject->ObjectType() == otName &&
                            static_cast<const TPdfName*>(mapObject)->Name() == "Identity")) {
    // A missing entry or the name Identity means that CIDs are glyph indices; another kind of
    // value can't be interpreted, so no set is made.
    return false;
  }
  TMemoryStream* data = DecodedFontProgram(*file);
  if (!data) return false;
  TTrueTypeSfntWrapper program;
  // Set before loading, because the cmap plays no part in the set and a faulty one should not
  // prevent it.
  program.CMap().IgnoreErrors = true;
  try {
    LoadSfntProgram(*data, program, true);
  } catch (const std::exception&) {
    return false;
  }
  if (program.OutlineType() != otfTrueType) return false;
  // No kept set is passed, so the outlines in loca alone decide which glyphs count as present.
  bits = CidSetBits(program, mapped ? &map : nullptr, {});
  return true;
}

bool AddCidSet(TPdfObjectManager& objectManager, TPdfDictionary& cidFont) {
  std::vector<uint8_t> bits;
  TPdfDictionary* descriptor = nullptr;
  // The set is computed in full before the descriptor is touched, so a failure leaves an existing
  // CIDSet as it was.
  if (!ProgramCidSet(cidFont, bits) || !cidFont.LookupDictionary("FontDescriptor", descriptor)) return false;
  descriptor->Add("CIDSet", objectManager.AddObjectRef(FlateStream(bits)));
  descriptor->SetModified(true);
  return true;
}

// Counts up like a number with the last letter as the lowest digit: AAAAAZ becomes AAAABA, since
// the letters after the raised one go back to A. A tag of Z alone, or an empty one, is returned
// unchanged.
std::string NextSubsetTag(std::string tag) {
  for (size_t i = tag.size(); i-- > 0;) {
    if (tag[i] < 'Z') {
      ++tag[i];
      for (size_t j = i + 1; j < tag.size(); ++j)
        tag[j] = 'A';
      return tag;
    }
  }
  return tag;
}

bool RegisterFontFile(const std::string& fileName, bool privately) {
  return GetFontPlatform().RegisterFont(fileName, privately ? fsPrivate : fsGlobal);
}

bool UnRegisterFontFile(const std::string& fileName, bool privately) {
  // Chooses the scope as RegisterFontFile does, so passing the same value of privately to both
  // calls withdraws the font from the scope it was registered in.
  return GetFontPlatform().UnRegisterFont(fileName, privately ? fsPrivate : fsGlobal);
}
