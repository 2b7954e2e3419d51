/*
 * Writes a font for a set of glyphs of an installed face into a PDF document and hands back the
 * font object loaded from the new dictionary. The TrueType and CFF paths share one course: the
 * glyph records are completed from the face, the program is written if wanted and permitted, the
 * descriptor, widths and character maps follow, and the font dictionary goes in after the objects
 * it refers to. The glyph data object carries state between the steps: it caches the loaded face,
 * and the creating functions fill in its records and may turn off its reduction flag.
 * FitsSimpleSubset comes first, to choose between one-byte codes and the Type 0 form. The Type 1
 * path takes its metrics and widths from the font platform instead and writes the program whole.
 */
#include "Libraries/PDF/Fonts/PdfFontSubset.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/CMap.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "Libraries/PDF/Fonts/PdfDictTrueTypeFont.h"
#include "Libraries/PDF/Fonts/PdfDictType0Font.h"
#include "Libraries/PDF/Fonts/PdfDictType1Font.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

namespace {

// Font units to thousandths of the em.
struct TUnitScale {
  // An em size of zero or less gives factor 1, so values pass unscaled instead of being divided by
  // zero. With 2048 units per em the factor is 0.48828125.
  double S = 1;
  explicit TUnitScale(double unitsPerEm) : S(unitsPerEm > 0 ? 1000.0 / unitsPerEm : 1) {}
  // Truncation goes towards zero, so it parts from Floor on negative values: -434 at 2048 units
  // per em is -211.9, which gives -211 here and -212 with Floor.
  int32_t Trunc(double v) const { return int32_t(std::trunc(v * S)); }
  int32_t Floor(double v) const { return int32_t(std::floor(v * S)); }
  int32_t Ceil(double v) const { return int32_t(std::ceil(v * S)); }
  // Adds one half before truncating, which rounds a non-negative advance to the nearest unit: 1251
  // at 2048 units per em is 610.8 and gives 611, where Trunc would give 610.
  int32_t Width(double v) const { return int32_t(std::trunc(v * S + 0.5)); }
};

// The tables a TrueType subset keeps.
constexpr const char* kSubsetTables[] = {"CFF ", "OS/2", "cmap", "cvt ", "fpgm", "glyf", "head",
                                         "hhea", "hmtx", "loca", "maxp", "name", "prep"};

// Only these two rights keep the program out of the document. A face that forbids subsetting
// passes here, and TrueTypeProgram then keeps it whole.
bool EmbeddingAllowed(TEmbeddingRights rights) {
  return rights != erRestrictedLicenseEmbedding && rights != erBitmapEmbeddingOnly;
}

// The code indexes the table directly, so it must lie within it; the callers here pass 0..255. A
// code without a name gives an empty string, which lets the result be compared without a null
// check.
std::string WinAnsiName(int32_t code) {
  const char* name = WinAnsiEncodingTable[size_t(code)];
  return name ? name : "";
}

// The tag is used first and advanced afterwards in the caller's own string, so passing the same
// string to the next call gives that font a different prefix. An untagged name leaves the tag
// where it was.
std::string SubsetName(const std::string& name, bool tagged, std::string& subsetTag) {
  if (!tagged) return name;
  std::string result = subsetTag + "+" + name;
  subsetTag = NextSubsetTag(subsetTag);
  return result;
}

std::unique_ptr<TPdfArray> IntegerArray(std::initializer_list<int32_t> values) {
  auto array = std::make_unique<TPdfArray>();
  for (const int32_t v : values)
    array->AddInteger(v);
  return array;
}

// Adds the object and returns the reference; `number` and `generation` receive its identity.
std::unique_ptr<TPdfReference> AddIndirect(TPdfObjectManager& objectManager,
                                           std::unique_ptr<TPdfBaseObject> object, int32_t* number = nullptr,
                                           int32_t* generation = nullptr) {
  // Ownership passes to the manager here, so a caller finishes the object first or keeps a plain
  // reference to it.
  std::unique_ptr<TPdfReference> ref = objectManager.AddObjectRef(std::move(object));
  if (number) *number = ref->ObjectID();
  if (generation) *generation = ref->GenerationID();
  return ref;
}

// The font object of a dictionary just written, loaded and its encoding initialised as for a subset.
void LoadWrittenFont(TPdfSubsetFont& result, std::unique_ptr<TPdfDictBaseFont> font, TPdfDictionary& dict) {
  // The name is built from the object identity, for example "12_0", so ObjectId and GenerationId
  // must have been filled by AddIndirect before this runs.
  font->SetFontNameParam(std::to_string(result.ObjectId) + "_" + std::to_string(result.GenerationId));
  font->SetIsSystemFont(true);
  font->LoadFont(dict);
  font->PrepareEncoding();
  font->FontEncoding().InitEncoding(true);
  font->FontEncoding().InitReverseMapping();
  result.Font = std::move(font);
}

// The program of a TrueType face, reduced to the code points of the glyphs when asked and allowed. The
// reduction keeps the glyphs the face's cmap reaches from those code points only, so a glyph given by
// index that no code point of its record reaches keeps the whole program.
std::vector<uint8_t> TrueTypeProgram(TPdfTrueTypeFontSubsetData& data, TTrueTypeSfntWrapper& face,
                                     const TCustomCMapItem* cmap) {
  // The flag is cleared in the caller's data, not in a copy, so it stays off after the call.
  if (face.Os_2().EmbeddingRights == erNoSubsetting) data.CreateSubset = false;
  TTrueTypeSubsetFontData used;
  for (const TPdfTrueTypeFontSubsetGlyphData& glyph : data.GlyphDataList) {
    // Glyph 0 and records left without a glyph ask nothing of the reduction and do not force the
    // whole program.
    if (glyph.GlyphIndex <= 0) continue;
    // The cmap must lead from the record's character back to the same glyph. If a record pairs
    // glyph 300 with U+0041 but the cmap gives glyph 36 for it, reducing by U+0041 would keep 36
    // and lose 300, so the reduction is given up.
    if (!cmap || glyph.Unicode <= 0 || glyph.Unicode >= 0x10000 ||
        cmap->CharacterCodeToGlyphIndex(glyph.Unicode) != glyph.GlyphIndex) {
      data.CreateSubset = false;
      break;
    }
    used.AddUnicode(uint32_t(glyph.Unicode));
  }
  if (data.CreateSubset) {
    // The tags are collected before anything is removed, because removing a table during the loop
    // would change the count and positions it walks by. Tags have four characters, hence the
    // trailing blanks in "CFF " and "cvt ".
    std::vector<uint32_t> drop;
    for (int32_t i = 0; i < face.TableCount(); ++i) {
      const uint32_t tag = face.GetTable(i).TableTag();
      if (std::none_of(std::begin(kSubsetTables), std::end(kSubsetTables),
                       [&](const char* keep) { return SfntTagOf(keep) == tag; }))
        drop.push_back(tag);
    }
    for (const uint32_t tag : drop)
      face.RemoveTable(tag);
    // The reduction changes the face itself, which is the one cached in the data object, so later
    // users of that object see the reduced face.
    face.CreateSubset(used);
  }
  TMemoryStream program;
  face.SaveToStream(program);
  return program.TakeBytes();
}

// The full name (ID 4) and family name (ID 1) of a face: the Windows Unicode names, the Macintosh ones
// for what is missing.
std::pair<std::string, std::string> FaceNames(TTrueTypeSfntWrapper& face) {
  // Each name falls back separately: a face with a Windows family name but no Windows full name
  // keeps the former and takes only the latter from the Macintosh records. Either can still be
  // empty on return.
  std::string fullName, familyName;
  if (face.Names().SelectPlatformAndEncoding(3, 1)) {
    fullName = face.Names().GetByIndex(4);
    familyName = face.Names().GetByIndex(1);
  }
  if ((fullName.empty() || familyName.empty()) && face.Names().SelectPlatformAndEncoding(1, 0)) {
    if (fullName.empty()) fullName = face.Names().GetByIndex(4);
    if (familyName.empty()) familyName = face.Names().GetByIndex(1);
  }
  return {fullName, familyName};
}

// The cmap the glyph records are completed from: (3,0) for a symbolic face, else (3,1), else (1,0).
const TCustomCMapItem* SubsetCmap(TTrueTypeSfntWrapper& face, bool symbolic) {
  // The result is null when the face has neither table; CompleteGlyph and TrueTypeProgram both
  // test for that.
  const TCustomCMapItem* cmap = face.CMap().FindCmap(3, symbolic ? 0 : 1);
  return cmap ? cmap : face.CMap().FindCmap(1, 0);
}

// Fills what a glyph record leaves open: the Unicode value from the first code the cmap gives the glyph
// (`codesOfGlyph`), the glyph from the cmap, the width from hmtx.
void CompleteGlyph(TPdfTrueTypeFontSubsetGlyphData& glyph, TTrueTypeSfntWrapper& face,
                   const TCustomCMapItem* cmap, const TGlyphToCmapCodesMapping& codesOfGlyph,
                   const TUnitScale& s) {
  // The Unicode value is settled first because the glyph lookup below starts from it. A record
  // given as glyph 36, whose only code in the cmap is 65, becomes U+0041; a glyph with several
  // codes takes the first in the list.
  if (glyph.Unicode == -1 && glyph.GlyphIndex >= 0 && size_t(glyph.GlyphIndex) < codesOfGlyph.size() &&
      !codesOfGlyph[size_t(glyph.GlyphIndex)].empty())
    glyph.Unicode = codesOfGlyph[size_t(glyph.GlyphIndex)].front();
  // A glyph the cmap does not reach, such as an alternate form, has no code to take, so its record
  // must bring its own Unicode value.
  KV_ASSERT_MSG(glyph.Unicode != -1, "a subset glyph without Unicode value");
  // A character the face lacks becomes glyph 0, the missing-glyph shape. Without a cmap the index
  // stays -1.
  if (glyph.GlyphIndex == -1 && cmap)
    glyph.GlyphIndex = std::max(cmap->CharacterCodeToGlyphIndex(glyph.Unicode), 0);
  // Only -1 asks for the face's advance; a given width of 0 is kept. A record still without a
  // glyph is measured as glyph 0.
  if (glyph.PdfCharWidth == -1)
    glyph.PdfCharWidth = s.Width(face.Hmtx().GetMetric(std::max(glyph.GlyphIndex, 0)).advanceWidth);
}

// The list is indexed by glyph and stays empty without a cmap or glyphs, so CompleteGlyph checks
// its size before looking. The count is held to 65536, the number of glyph indices two bytes can
// express, and the exported range includes its last index.
TGlyphToCmapCodesMapping CodesOfGlyphs(TTrueTypeSfntWrapper& face, const TCustomCMapItem* cmap) {
  TGlyphToCmapCodesMapping codesOfGlyph;
  const int32_t glyphCount = std::clamp(face.Maxp().NumGlyphs, 0, 65536);
  if (cmap && glyphCount > 0) cmap->ExportMapping(codesOfGlyph, 0, glyphCount - 1);
  return codesOfGlyph;
}

// The descriptor flags: symbolic or serif and non-symbolic, and fixed pitch and italic as the face is.
int32_t DescriptorFlags(bool symbolic, bool fixedPitch, double italicAngle) {
  // 34 is non-symbolic (32) plus serif (2), and 4 is symbolic, so exactly one of the two exclusive
  // bits is set. A fixed-pitch italic text face gives 34 + 1 + 64 = 99.
  return (symbolic ? 4 : 34) | (fixedPitch ? 1 : 0) | (italicAngle != 0 ? 64 : 0);
}

// The descriptor of a subset font without its program. The Type 0 form rounds the box's upper corner
// up and always names the family.
std::unique_ptr<TPdfDictionary> SubsetDescriptor(TTrueTypeSfntWrapper& face, const std::string& fullName,
                                                 const std::string& familyName, bool symbolic, bool type0) {
  // The sfnt values are in font units while a descriptor counts in thousandths of the em, so the
  // metrics and the box go through this scale; the weight and the angle do not.
  const TUnitScale s(face.Header().UnitsPerEm);
  TttOS_2& os2 = face.Os_2();
  const int32_t ascent = std::abs(s.Trunc(os2.usWinAscent));
  const int32_t capHeight = std::abs(s.Trunc(os2.sCapHeight));
  auto descriptor = std::make_unique<TPdfDictionary>();
  descriptor->AddName("Type", "FontDescriptor");
  descriptor->AddName("FontName", fullName);
  if (type0 || !familyName.empty()) descriptor->AddByteString("FontFamily", familyName);
  descriptor->AddInteger("FontWeight", os2.usWeightClass);
  const TttHead& head = face.Header();
  // An XMax of 2001 at 2048 units per em is 977.05, written as 977 in the simple form and 978 in
  // the Type 0 form. The lower corner is cut towards zero in both.
  descriptor->Add("FontBBox", IntegerArray({s.Trunc(head.XMin), s.Trunc(head.YMin),
                                            type0 ? s.Ceil(head.XMax) : s.Floor(head.XMax),
                                            type0 ? s.Ceil(head.YMax) : s.Floor(head.YMax)}));
  // The post table holds the angle as 16.16 fixed point: -786432 / 65536 is -12 degrees.
  const double italicAngle = face.Post().ItalicAngle / 65536.0;
  descriptor->AddNumber("ItalicAngle", italicAngle);
  descriptor->AddInteger("Ascent", ascent);
  // The table stores the depth below the baseline as a positive number, while the descriptor wants
  // it negative.
  descriptor->AddInteger("Descent", -std::abs(s.Trunc(os2.usWinDescent)));
  // A face that gives no capital height, or one that scales to 0, is described with its ascent
  // instead.
  descriptor->AddInteger("CapHeight", capHeight ? capHeight : ascent);
  // The tables read here give no stem width, so it is estimated from the weight class: 300 gives
  // 50, 400 to 700 give 70, and 900 gives 105.
  descriptor->AddInteger("StemV", os2.usWeightClass < 400 ? 50 : os2.usWeightClass > 700 ? 105 : 70);
  descriptor->AddInteger("Flags", DescriptorFlags(symbolic, face.Post().IsFixedPitch != 0, italicAngle));
  return descriptor;
}

}  // namespace

TPdfTrueTypeFontSubsetGlyphData& TPdfTrueTypeFontSubsetGlyphDataList::Items(int32_t index) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return list_[size_t(index)];
}

const TPdfTrueTypeFontSubsetGlyphData& TPdfTrueTypeFontSubsetGlyphDataList::Items(int32_t index) const {
  // Shares the range check of the other overload, which changes nothing in the list, so casting
  // away const has no effect on it.
  return const_cast<TPdfTrueTypeFontSubsetGlyphDataList&>(*this).Items(index);
}

// Resetting the flags is what makes a changed Fontname or FontStyles take effect, since the
// loaders otherwise return what they cached. Pointers obtained from them earlier end with the next
// successful load.
void TPdfTrueTypeFontSubsetData::Clear() {
  GlyphDataList.Clear();
  openTypeTried_ = false;
  cffTried_ = false;
}

TTrueTypeSfntWrapper* TPdfTrueTypeFontSubsetData::LoadOpenTypeFont() {
  // The flag is set before the attempt, so a face that failed to load is not searched for again at
  // each call. A standard exception during loading counts as a failure and reaches the caller as
  // nullptr.
  if (openTypeTried_) return openType_.get();
  openTypeTried_ = true;
  auto face = std::make_unique<TTrueTypeSfntWrapper>();
  try {
    if (face->LoadFromSystem(Fontname, FontStyles)) openType_ = std::move(face);
  } catch (const std::exception&) {
  }
  return openType_.get();
}

TCffFont* TPdfTrueTypeFontSubsetData::LoadCffFont() {
  // Needs LoadOpenTypeFont to have succeeded. TrueType outlines and a table that cannot be parsed
  // both end in nullptr, and the outcome is kept either way.
  if (cffTried_) return cff_.get();
  KV_ASSERT_MSG(openType_, "LoadCffFont: the face is not loaded");
  cffTried_ = true;
  auto cff = std::make_unique<TCffFont>();
  try {
    if (openType_->OutlineType() == otfPostscript && cff->LoadFromBytes(openType_->CFF().Data()))
      cff_ = std::move(cff);
  } catch (const std::exception&) {
  }
  return cff_.get();
}

// Works on the records as the caller gave them, before the creating functions complete them. When
// the face cannot be loaded, only the codes are checked.
bool FitsSimpleSubset(TPdfTrueTypeFontSubsetData& data) {
  TTrueTypeSfntWrapper* face = data.LoadOpenTypeFont();
  const bool checkNames =
      face && !face->ExistCmap(3, 0) && face->OutlineType() == otfTrueType && !data.IsSymbolFont;
  const TNameUnicodeMapper& mapper = GlobalNameUnicodeMapper();
  std::array<bool, 256> taken{};
  for (const TPdfTrueTypeFontSubsetGlyphData& glyph : data.GlyphDataList) {
    KV_ASSERT_MSG(glyph.Charcode >= 0, "a subset glyph without code");
    if (glyph.Charcode > 255 || taken[size_t(glyph.Charcode)]) return false;
    // The simple form may have to reach a TrueType glyph through its name in /Differences, and
    // ".notdef" would not lead to it.
    if (checkNames && mapper.GetGlyphName(glyph.Unicode) == ".notdef") return false;
    taken[size_t(glyph.Charcode)] = true;
  }
  return true;
}

// The codes are the caller's own, at most 256 of them. Tables indexed by code gather the character
// and width of each record, and the widths, encoding and ToUnicode map are then written from those
// tables.
TPdfSubsetFont CreateSimpleTrueTypeSubset(TPdfObjectManager& objectManager, TPdfTrueTypeFontSubsetData& data,
                                          std::string& subsetTag) {
  TPdfSubsetFont result;
  TTrueTypeSfntWrapper* loaded = data.LoadOpenTypeFont();
  if (!loaded) return result;
  TTrueTypeSfntWrapper& face = *loaded;
  const bool cffOutlines = face.OutlineType() == otfPostscript;
  const bool symbolic = face.ExistCmap(3, 0);
  const TUnitScale s(face.Header().UnitsPerEm);
  TttOS_2& os2 = face.Os_2();

  const auto [fullName, familyName] = FaceNames(face);
  const TCustomCMapItem* cmap = SubsetCmap(face, symbolic);

  // The tables by code; every glyph record completed from the face.
  std::array<int32_t, 256> unicodes;
  // -1 marks a code no record uses. It cannot be mistaken for a character, because CompleteGlyph
  // does not let a record through with that value.
  unicodes.fill(-1);
  std::array<int32_t, 256> widths{};
  const TGlyphToCmapCodesMapping codesOfGlyph = CodesOfGlyphs(face, cmap);
  int32_t spaceWidth = 0;
  for (TPdfTrueTypeFontSubsetGlyphData& glyph : data.GlyphDataList) {
    // Completes the caller's record in place. TrueTypeProgram relies on this, since it compares
    // the glyph and Unicode value of each record.
    CompleteGlyph(glyph, face, cmap, codesOfGlyph, s);
    KV_ASSERT_MSG(glyph.Charcode >= 0 && glyph.Charcode <= 255, "a simple subset code outside 0..255");
    // One code can show only one glyph. FitsSimpleSubset returns false for such a list, so
    // checking with it first avoids this error.
    KV_ASSERT_MSG(unicodes[size_t(glyph.Charcode)] == -1, "a simple subset code used twice");
    unicodes[size_t(glyph.Charcode)] = glyph.Unicode;
    widths[size_t(glyph.Charcode)] = glyph.PdfCharWidth;
    if (glyph.Unicode == 32) spaceWidth = glyph.PdfCharWidth;
  }

  // The program.
  std::string programKey;
  std::unique_ptr<TPdfStream> program;
  if (data.FontEmbedding && EmbeddingAllowed(os2.EmbeddingRights)) {
    if (cffOutlines) {
      // The CFF table is written as it stands; CreateSubset has no effect on it.
      program = FlateStream(face.CFF().Data());
      program->Dictionary()->AddName("Subtype", "Type1C");
      programKey = "FontFile3";
    } else {
      const std::vector<uint8_t> bytes = TrueTypeProgram(data, face, cmap);
      program = FlateStream(bytes);
      // /Length1 is the length of the program before compression, so it is taken from the bytes
      // and not from the stream.
      program->Dictionary()->AddInteger("Length1", int32_t(bytes.size()));
      programKey = "FontFile2";
    }
  }
  result.BaseFont = SubsetName(fullName, data.FontEmbedding, subsetTag);

  std::unique_ptr<TPdfDictionary> descriptor = SubsetDescriptor(face, fullName, familyName, symbolic, false);
  // The program has to be attached before the descriptor is handed to the manager on the next
  // step.
  if (program) descriptor->Add(programKey, AddIndirect(objectManager, std::move(program)));
  std::unique_ptr<TPdfReference> descriptorRef = AddIndirect(objectManager, std::move(descriptor));

  int32_t firstChar = -1, lastChar = -1;
  for (int32_t c = 0; c < 256; ++c)
    if (unicodes[size_t(c)] != -1) {
      if (firstChar == -1) firstChar = c;
      lastChar = c;
    }
  // Each completed record has marked a code, so no first code means the glyph list was empty.
  if (firstChar == -1) return result;
  std::unique_ptr<TPdfReference> widthsRef;
  if (lastChar > 0) {
    auto array = std::make_unique<TPdfArray>();
    // /Widths has one entry for each code from first to last, gaps included: with codes 65 and 67
    // in use it holds the width of 65, a 0, and the width of 67.
    for (int32_t c = firstChar; c <= lastChar; ++c)
      array->AddInteger(widths[size_t(c)]);
    widthsRef = AddIndirect(objectManager, std::move(array));
  }

  // The glyph names of a code: the standard name of its Unicode value (TrueType outlines), or the
  // charset names of the glyphs given for it (CFF outlines).
  const TNameUnicodeMapper& mapper = GlobalNameUnicodeMapper();
  TCffFont* cff = cffOutlines ? data.LoadCffFont() : nullptr;
  // With TrueType outlines the list has exactly one name, which lets agrees take the front without
  // a check. With CFF outlines it can be empty.
  auto namesOf = [&](int32_t code) {
    std::vector<std::string> names;
    if (!cffOutlines) {
      names.push_back(mapper.GetGlyphName(unicodes[size_t(code)]));
      return names;
    }
    if (!cff || cff->Count() != 1) return names;
    const TCffTopDictData& top = cff->FontDict(0);
    for (const TPdfTrueTypeFontSubsetGlyphData& glyph : data.GlyphDataList)
      if (glyph.Unicode == unicodes[size_t(code)] && glyph.GlyphIndex >= 0 &&
          glyph.GlyphIndex < top.CharsetCount())
        names.push_back(top.CharsetEntry(glyph.GlyphIndex).Charname());
    return names;
  };
  // Tells whether WinAnsiEncoding alone already leads from the code to the glyph. Code 65 with
  // U+0041 agrees through the name "A"; code 1 with U+0041 does not and needs an entry of its own.
  // The second test accepts a different name for the same character. With CFF outlines an empty
  // name list agrees, while an unreadable charset makes each code disagree.
  auto agrees = [&](int32_t code) {
    const std::string winAnsi = WinAnsiName(code);
    if (cffOutlines) {
      if (!cff || cff->Count() != 1) return false;
      const std::vector<std::string> names = namesOf(code);
      return std::ranges::all_of(names, [&](const std::string& n) { return n == winAnsi; });
    }
    const std::string name = namesOf(code).front();
    return name == winAnsi || (!winAnsi.empty() && mapper.GetUnicode(winAnsi) == unicodes[size_t(code)]);
  };
  bool fits = true;
  for (int32_t c = 0; c < 256 && fits; ++c)
    if (unicodes[size_t(c)] != -1 && !agrees(c)) fits = false;

  std::unique_ptr<TPdfReference> encodingRef, toUnicodeRef;
  // A symbolic face gets neither an encoding nor a ToUnicode map. For the others, one code that
  // disagrees is enough to have both written.
  if (!symbolic && !fits) {
    auto differences = std::make_unique<TPdfArray>();
    // Starting at -2 makes code 0 count as the start of a run; with -1 it would look like a
    // continuation and its number would be left out.
    int32_t previous = -2;
    TCMap toUnicode;
    toUnicode.AddCodeSpaceRange(0, 0xFF);
    for (int32_t c = 0; c < 256; ++c) {
      // This stands before the skip below, so the map also covers the codes that agree with
      // WinAnsiEncoding.
      if (unicodes[size_t(c)] > 0) toUnicode.AddCodeRange(c, c, 1, unicodes[size_t(c)], std::u16string());
      if (unicodes[size_t(c)] == -1 || agrees(c)) continue;
      // A number is written only where a run starts, and the names after it count upwards: codes
      // 1, 2 and 5 give 1 /A /B 5 /C.
      if (c != previous + 1) differences->AddInteger(c);
      for (const std::string& name : namesOf(c))
        differences->AddName(name);
      previous = c;
    }
    auto encoding = std::make_unique<TPdfDictionary>();
    encoding->AddName("Type", "Encoding");
    encoding->AddName("BaseEncoding", "WinAnsiEncoding");
    encoding->Add("Differences", std::move(differences));
    encodingRef = AddIndirect(objectManager, std::move(encoding));
    toUnicode.Optimize();
    toUnicodeRef = AddIndirect(objectManager, FlateStream(ToUnicodeProgram(toUnicode)));
  }

  auto fontDict = std::make_unique<TPdfDictionary>();
  // The reference outlives the move of fontDict into the manager, as moving a unique_ptr leaves
  // the object where it is. LoadWrittenFont reads the dictionary through it after it has been
  // added.
  TPdfDictionary& dict = *fontDict;
  dict.AddName("Type", "Font");
  dict.AddName("Subtype", cffOutlines ? "Type1" : "TrueType");
  dict.AddName("BaseFont", result.BaseFont);
  dict.AddInteger("FirstChar", firstChar);
  dict.AddInteger("LastChar", lastChar);
  if (widthsRef) dict.Add("Widths", std::move(widthsRef));
  dict.Add("FontDescriptor", std::move(descriptorRef));
  if (!symbolic) {
    if (encodingRef)
      dict.Add("Encoding", std::move(encodingRef));
    else
      dict.AddName("Encoding", "WinAnsiEncoding");
    if (toUnicodeRef) dict.Add("ToUnicode", std::move(toUnicodeRef));
  }
  result.FontRef = AddIndirect(objectManager, std::move(fontDict), &result.ObjectId, &result.GenerationId);
  std::unique_ptr<TPdfDictBaseFont> font;
  // The class has to match the /Subtype written above, as it is the one that reads the dictionary
  // back.
  if (cffOutlines)
    font = std::make_unique<TPdfDictFontType1>(&objectManager, nullptr);
  else
    font = std::make_unique<TPdfDictFontTrueType>(&objectManager, nullptr);
  LoadWrittenFont(result, std::move(font), dict);
  result.SpaceCode = 32;
  result.SpaceWidth = spaceWidth;
  return result;
}

// The codes in the page content are glyph indices, so the number of characters is not bound to 256
// and the caller's codes play no part. The records are gathered by glyph, and widths and ToUnicode
// are written from that map.
TPdfSubsetFont CreateType0TrueTypeSubset(TPdfObjectManager& objectManager, TPdfTrueTypeFontSubsetData& data,
                                         std::string& subsetTag) {
  TPdfSubsetFont result;
  TTrueTypeSfntWrapper* loaded = data.LoadOpenTypeFont();
  // Returns before anything is written, so the document and the subset tag are unchanged.
  if (!loaded || data.GlyphDataList.Count() == 0) return result;
  TTrueTypeSfntWrapper& face = *loaded;
  const bool cffOutlines = face.OutlineType() == otfPostscript;
  const bool symbolic = face.ExistCmap(3, 0);
  const TUnitScale s(face.Header().UnitsPerEm);
  const auto [fullName, familyName] = FaceNames(face);
  const TCustomCMapItem* cmap = SubsetCmap(face, symbolic);

  // Every record completed; its code is its Unicode value, its CID its glyph index (the first record
  // of a glyph gives the glyph's width and character).
  const TGlyphToCmapCodesMapping codesOfGlyph = CodesOfGlyphs(face, cmap);
  // Keyed by glyph, so widths and characters come out in ascending order with one entry each.
  // emplace ignores a later record of a glyph: if glyph 3 comes first with U+0020 and again with
  // U+00A0, it keeps U+0020.
  std::map<int32_t, std::pair<int32_t, int32_t>> byGlyph;  // glyph -> (width, Unicode)
  for (TPdfTrueTypeFontSubsetGlyphData& glyph : data.GlyphDataList) {
    CompleteGlyph(glyph, face, cmap, codesOfGlyph, s);
    glyph.Charcode = glyph.Unicode;
    // A larger index would not fit the two-byte codes.
    if (glyph.GlyphIndex >= 0 && glyph.GlyphIndex < 0x10000)
      byGlyph.emplace(glyph.GlyphIndex, std::make_pair(glyph.PdfCharWidth, glyph.Unicode));
    // The space code is the glyph index here, as that is what the text will contain: a space at
    // glyph 3 gives 3, not 32.
    if (glyph.Unicode == 32 && glyph.GlyphIndex >= 0) {
      result.SpaceCode = glyph.GlyphIndex;
      result.SpaceWidth = glyph.PdfCharWidth;
    }
  }

  // The program: TrueType outlines under /FontFile2; a face with CFF outlines keeps its whole OpenType
  // program under /FontFile3 (a CFF program under /FontFile2 would be unreadable).
  std::unique_ptr<TPdfDictionary> descriptor = SubsetDescriptor(face, fullName, familyName, symbolic, true);
  const bool embedded = data.FontEmbedding && EmbeddingAllowed(face.Os_2().EmbeddingRights);
  if (embedded) {
    std::unique_ptr<TPdfStream> program;
    if (cffOutlines) {
      TMemoryStream whole;
      face.SaveToStream(whole);
      program = FlateStream(whole.Bytes());
      program->Dictionary()->AddName("Subtype", "OpenType");
    } else {
      // The codes and CIDs are the glyph indices of the installed face, so the reduced program has
      // to keep the glyph numbering.
      const std::vector<uint8_t> bytes = TrueTypeProgram(data, face, cmap);
      program = FlateStream(bytes);
      program->Dictionary()->AddInteger("Length1", int32_t(bytes.size()));
    }
    descriptor->Add(cffOutlines ? "FontFile3" : "FontFile2", AddIndirect(objectManager, std::move(program)));
  }
  result.BaseFont = SubsetName(fullName, data.FontEmbedding, subsetTag);

  auto systemInfo = std::make_unique<TPdfDictionary>();
  systemInfo->AddByteString("Registry", "Adobe");
  systemInfo->AddByteString("Ordering", "Identity");
  systemInfo->AddInteger("Supplement", 0);

  TCIDWidths widths;
  std::vector<int32_t> allWidths;
  for (const auto& [glyph, info] : byGlyph) {
    widths.Add(glyph, glyph, info.first);
    allWidths.push_back(info.first);
  }
  // The default goes into /DW and is also passed to SaveToPdfArray, so both must use the same
  // value for the widths to read back correctly.
  const int32_t defaultWidth = DefaultCIDWidth(allWidths);
  auto cidFont = std::make_unique<TPdfDictionary>();
  cidFont->AddName("Type", "Font");
  cidFont->AddName("Subtype", cffOutlines ? "CIDFontType0" : "CIDFontType2");
  cidFont->AddName("BaseFont", result.BaseFont);
  cidFont->Add("CIDSystemInfo", AddIndirect(objectManager, std::move(systemInfo)));
  cidFont->Add("FontDescriptor", AddIndirect(objectManager, std::move(descriptor)));
  // 1000 is what a reader assumes when /DW is absent, so it need not be written.
  if (defaultWidth != 1000) cidFont->AddInteger("DW", defaultWidth);
  auto w = std::make_unique<TPdfArray>();
  widths.SaveToPdfArray(*w, defaultWidth);
  if (w->Count() > 0) cidFont->Add("W", AddIndirect(objectManager, std::move(w)));

  // The characters of the glyph codes. A ToUnicode stream also when no program is written: /ToUnicode
  // must be a stream, a name there is no valid entry.
  TCMap toUnicode;
  toUnicode.AddCodeSpaceRange(0, 0xFFFF);
  for (const auto& [glyph, info] : byGlyph) {
    if (info.second <= 0 || info.second > 0x10FFFF) continue;
    // The detour through UTF-8 yields the UTF-16 units. U+0041 is one unit and goes in as a
    // number; U+1F600 becomes the pair D83D DE00 and goes in as text, since a single unit cannot
    // hold it.
    std::string utf8;
    AppendUtf8(utf8, char32_t(info.second));
    const std::u16string text = Utf8ToUtf16(utf8);
    toUnicode.AddCodeRange(glyph, glyph, 2, text.size() == 1 ? int32_t(text[0]) : 0,
                           text.size() == 1 ? std::u16string() : text);
  }
  toUnicode.Optimize();

  auto descendants = std::make_unique<TPdfArray>();
  descendants->Add(AddIndirect(objectManager, std::move(cidFont)));
  auto fontDict = std::make_unique<TPdfDictionary>();
  TPdfDictionary& dict = *fontDict;
  dict.AddName("Type", "Font");
  dict.AddName("Subtype", "Type0");
  dict.AddName("BaseFont", result.BaseFont);
  dict.Add("DescendantFonts", AddIndirect(objectManager, std::move(descendants)));
  // Identity-H takes each two-byte code as the CID unchanged: 0x0024 in the text is CID 36, and so
  // glyph 36.
  dict.AddName("Encoding", "Identity-H");
  dict.Add("ToUnicode", AddIndirect(objectManager, FlateStream(ToUnicodeProgram(toUnicode))));
  result.FontRef = AddIndirect(objectManager, std::move(fontDict), &result.ObjectId, &result.GenerationId);
  LoadWrittenFont(result, std::make_unique<TPdfDictFontType0>(&objectManager, nullptr), dict);
  return result;
}

// No subset tag is involved, as the program is not reduced. The records contribute only their
// codes; their glyph, Unicode and width fields are not read.
TPdfSubsetFont CreateType1Subset(TPdfObjectManager& objectManager, TPdfType1FontSubsetData& data) {
  TPdfSubsetFont result;
  if (data.GlyphDataList.Count() == 0) return result;
  // The bounds start crossed, so the first record sets both. Codes 65 and 300 give the range 65 to
  // 255, as 300 is capped.
  int32_t firstChar = 255, lastChar = 0;
  for (const TPdfTrueTypeFontSubsetGlyphData& glyph : data.GlyphDataList) {
    firstChar = std::min(firstChar, std::min(glyph.Charcode, 255));
    lastChar = std::max(lastChar, std::min(glyph.Charcode, 255));
  }
  // A record whose code was left at -1 would otherwise start the range below 0.
  firstChar = std::max(firstChar, 0);
  TType1EmbeddedFont type1;
  if (!type1.LoadFromSystem(data.Fontname, data.FontStyles)) return result;
  const TType1FontProgram& program = type1.Type1FontProgram();
  TFontPlatform& platform = GetFontPlatform();
  const TFontMetrics metrics = platform.GetFontMetrics(data.Fontname, data.FontStyles);
  const TUnitScale s(metrics.fomEMSquare);
  std::vector<int32_t> widths;
  // A short list is refused as well, because the loop that writes /Widths reads one entry for each
  // code of the range.
  if (!platform.GetCharacterWidths(data.Fontname, data.FontStyles, firstChar, lastChar, widths) ||
      widths.size() < size_t(lastChar - firstChar + 1))
    throw EFontPlatformError("Font widths for \"" + data.Fontname +
                             "\" not obtainable (the font platform cannot measure the face)");

  auto fontFile = std::make_unique<TPdfStream>();
  // Nothing has been added to the document up to here, so a failure leaves it unchanged.
  if (!type1.SaveToPDFStream(data.Fontname, data.FontStyles, *fontFile)) return result;
  // The PostScript name the program defines is the one a Type 1 font goes by.
  result.BaseFont = !program.FontName.empty() ? program.FontName : data.Fontname;
  const TIntArray& box = program.FontBBox;
  auto descriptor = std::make_unique<TPdfDictionary>();
  descriptor->AddName("Type", "FontDescriptor");
  descriptor->AddName("FontName", result.BaseFont);
  descriptor->AddByteString("FontFamily", data.Fontname);
  // The lower corner is cut towards zero and the upper one rounded up. The ascent and descent
  // below are taken from the same box, so they agree with it.
  descriptor->Add("FontBBox", IntegerArray({s.Trunc(box.GetItem(0)), s.Trunc(box.GetItem(1)),
                                            s.Ceil(box.GetItem(2)), s.Ceil(box.GetItem(3))}));
  descriptor->AddInteger("Flags",
                         DescriptorFlags(data.IsSymbolFont, program.IsFixedPitch, program.ItalicAngle));
  descriptor->AddNumber("ItalicAngle", program.ItalicAngle);
  descriptor->AddInteger("Ascent", s.Ceil(box.GetItem(3)));
  descriptor->AddInteger("Descent", s.Trunc(box.GetItem(1)));
  // Rounds to the nearest unit with the bare factor, unlike the box values.
  descriptor->AddInteger("CapHeight", int32_t(std::lround(metrics.fomCapEmHeight * s.S)));
  // The dominant vertical stem of the program, where it says.
  const double stemV = program.PrivateDict.StdVW;
  // The program's own stem width is rounded but not scaled; 70 stands in when it gives none.
  descriptor->AddInteger("StemV", stemV > 0 ? int32_t(std::lround(stemV)) : 70);
  descriptor->Add("FontFile", AddIndirect(objectManager, std::move(fontFile)));

  auto widthArray = std::make_unique<TPdfArray>();
  // The platform's list starts at firstChar, so code 65 in a range from 65 is entry 0.
  for (int32_t c = firstChar; c <= lastChar; ++c)
    widthArray->AddInteger(widths[size_t(c - firstChar)]);
  auto fontDict = std::make_unique<TPdfDictionary>();
  TPdfDictionary& dict = *fontDict;
  dict.AddName("Type", "Font");
  dict.AddName("Subtype", "Type1");
  dict.AddName("BaseFont", result.BaseFont);
  dict.AddInteger("FirstChar", firstChar);
  dict.AddInteger("LastChar", lastChar);
  dict.AddName("Encoding", "WinAnsiEncoding");
  dict.Add("Widths", AddIndirect(objectManager, std::move(widthArray)));
  dict.Add("FontDescriptor", AddIndirect(objectManager, std::move(descriptor)));
  result.FontRef = AddIndirect(objectManager, std::move(fontDict), &result.ObjectId, &result.GenerationId);
  LoadWrittenFont(result, std::make_unique<TPdfDictFontType1>(&objectManager, nullptr), dict);
  return result;
}
