/*
 * Replaces embedded subset fonts by Type 0 fonts that name an installed face and carry no font
 * program, provided the outlines in use are found again in that face. ReplaceSubsetFonts walks the
 * loaded cache items and hands a TrueType or Type 1 subset to its replacer, which loads the
 * embedded program once, looks up installed faces by name and tries them in four styles until one
 * matches. The old codes or CIDs become the CIDs of the new font, so the text strings of the
 * document stay valid; widths and text come from the document first. A search can succeed and
 * still yield no replacement when the progress asks to stop, so the caller goes by the pointer and
 * not by the returned bool.
 */
#include "Libraries/PDF/Fonts/FontReplace.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Common/TextFormat.h"
#include "Libraries/Font/SystemFonts.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/FontEmbed.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Fonts/Type1EmbeddedFont.h"
#include "Libraries/PDF/Fonts/Type1FontCharData.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

namespace {

constexpr const char* kReplacing = "Eingebette Schriften ersetzen...";
constexpr const char* kComparing = "Vergleiche %s mit %s";
// The Unicode list of a matched glyph that the installed face maps to no code.
constexpr int32_t kNoUnicode = 0xFFFFFF;
// The end of the Unicode range. kNoUnicode lies above it, so AddUnicodeMapping drops that marker
// without a test of its own.
constexpr int32_t kMaxUnicode = 0x10FFFF;

// The result of comparing one embedded glyph; its position in the record vector is the embedded
// glyph number. GlyphIndex and GlyphWidth belong to the installed face, the width in that face's
// own units. CharCodes holds character codes for a simple font and CIDs for a Type 0 font.
// GlyphIndex stays -1 when no counterpart was found.
struct TGlyphMappingData {
  int32_t GlyphIndex = -1;
  int32_t GlyphWidth = -1;
  std::vector<int32_t> CharCodes;
  std::vector<int32_t> Unicodes;
};

// The same data turned round for writing, one entry per code: a glyph with the codes 45 and 173
// yields two entries with equal glyph, width and Unicodes.
struct TCharcodeMappingData {
  int32_t GlyphIndex = -1;
  int32_t GlyphWidth = -1;
  int32_t CharCode = -1;
  std::vector<int32_t> Unicodes;
};

// Several CIDs may draw the same glyph. If the CIDs 5 and 9 both lead to glyph 3, the entry of
// glyph 3 holds Cid 5 and the supplemental CID 9; Cid is -1 for a glyph that has none.
struct TGidToCidMapping {
  int32_t Cid = -1;
  std::vector<int32_t> SupplementalCIDs;
};

// An installed glyph filed under its advance width. Sorting by width and then by glyph lets Match
// pick out the glyphs of one width by binary search and try them in ascending glyph order.
struct TMetricsToGid {
  int32_t MetricKey = 0;
  int32_t GlyphIndex = 0;
  bool operator<(const TMetricsToGid& other) const {
    return MetricKey != other.MetricKey ? MetricKey < other.MetricKey : GlyphIndex < other.GlyphIndex;
  }
};

const std::string kEmpty;

void Status(const std::shared_ptr<IPdfProgress>& progress, const std::string& text) {
  if (progress) progress->RaiseStatusDetailEvent(text);
}

void Percent(const std::shared_ptr<IPdfProgress>& progress, int32_t percent) {
  if (progress) progress->RaiseProgressDetailEvent(std::clamp(percent, 0, 100));
}

// The name without a leading subset tag of six capitals and "+".
std::string WithoutSubsetTag(const std::string& name) {
  // "ABCDEF+Serif" becomes "Serif", while "Abcdef+Serif" stays as it is. A bare tag such as
  // "ABCDEF+" yields an empty name, which the caller has to skip.
  if (name.size() >= 7 && name[6] == '+' &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    return name.substr(7);
  return name;
}

// A stream of the bytes, without filter.
std::unique_ptr<TPdfStream> PlainStream(const std::vector<uint8_t>& bytes) {
  auto stream = std::make_unique<TPdfStream>();
  stream->FilterList().Clear();
  TMemoryStream source(bytes);
  stream->EncodeStream(source);
  return stream;
}

// A CMap of one-byte codes that maps every code to the CID of the same number.
std::unique_ptr<TPdfStream> IdentityByteCMapStream() {
  // A simple font's strings use one byte per character and are not rewritten, so the Type 0 font
  // that takes over must read single bytes too. Byte 65 gives CID 65, the number under which the
  // width array and the glyph map file that code.
  TCMap cmap;
  cmap.AddCodeSpaceRange(0, 0xFF);
  cmap.AddCodeRange(0, 0xFF, 1, 0);
  return PlainStream(CMapProgram(cmap, false));
}

// Values outside the Unicode range, among them -1 and kNoUnicode, leave the code without a
// mapping. Up to 0xFFFF the value is stored as a number; above that it becomes a surrogate pair.
void AddUnicodeMapping(TCMap& map, int32_t code, int32_t bytes, int32_t unicode) {
  if (unicode < 0 || unicode > kMaxUnicode) return;
  if (unicode < 0x10000) {
    map.AddCodeRange(code, code, bytes, unicode);
    return;
  }
  // U+1F600 leaves 0xF600 here: the upper bits 0x3D give 0xD83D and the lower ten bits 0x200 give
  // 0xDE00.
  const int32_t v = unicode - 0x10000;
  map.AddCodeRange(code, code, bytes, -1, {char16_t(0xD800 + (v >> 10)), char16_t(0xDC00 + (v & 0x3FF))});
}

// The text the document's ToUnicode gives a code of the font (a collection's map is keyed by CID);
// empty where it gives none.
std::u16string DocumentText(TPdfDictBaseFont& font, int32_t code) {
  TPdfEncoding& encoding = font.FontEncoding();
  // A simple font's map is asked with the code itself, as is a Type 0 font's map that is keyed by
  // character code. Otherwise the code is first turned into its CID, and a code without CID has no
  // text.
  int32_t key = code;
  if (font.FontType() == ftType0 && !encoding.ToUnicodeMapsCharcode() &&
      !encoding.MapCharcodeToCID(code, key))
    return {};
  return encoding.ToUnicodeText(key);
}

// The text of a code of the replaced font in the replacement's ToUnicode map: the document's, else the
// character given.
void AddCodeText(TCMap& map, TPdfDictBaseFont& font, int32_t code, int32_t bytes, int32_t unicode) {
  // One UTF-16 unit goes in as a number, which the map can join into ranges later. Longer text,
  // such as a ligature's letters or a surrogate pair, goes in as a string, with -1 in the place of
  // the number.
  if (const std::u16string text = DocumentText(font, code); text.size() == 1)
    map.AddCodeRange(code, code, bytes, text[0]);
  else if (!text.empty())
    map.AddCodeRange(code, code, bytes, -1, text);
  else
    AddUnicodeMapping(map, code, bytes, unicode);
}

// The installed glyph of every CID (the old codes become the CIDs): without it a reader takes the
// CIDs for glyph indices of the installed face and draws the wrong glyphs.
std::unique_ptr<TPdfStream> CidToGidStream(const std::vector<TCharcodeMappingData>& codes) {
  // The table has two bytes for each CID from 0 up to the highest one with a real glyph, which
  // bounds it to 131072 bytes. CIDs in between without a glyph stay zero and so show glyph 0. With
  // no usable entry, last stays -1 and the table is empty.
  int32_t last = -1;
  for (const auto& entry : codes)
    if (entry.GlyphIndex > 0 && entry.CharCode <= 0xFFFF) last = std::max(last, entry.CharCode);
  std::vector<uint8_t> map(size_t(last + 1) * 2);
  for (const auto& entry : codes)
    if (entry.GlyphIndex > 0 && entry.CharCode >= 0 && entry.CharCode <= last) {
      // The high byte comes first, as a CIDToGIDMap requires: CID 3 with glyph 0x0141 puts 0x01 at
      // offset 6 and 0x41 at offset 7.
      map[size_t(entry.CharCode) * 2] = uint8_t(entry.GlyphIndex >> 8);
      map[size_t(entry.CharCode) * 2 + 1] = uint8_t(entry.GlyphIndex);
    }
  return PlainStream(map);
}

// Identity states that the CIDs belong to no character collection. That holds here, because they
// are the old font's codes or CIDs and have a meaning only through the maps written beside them.
std::unique_ptr<TPdfDictionary> IdentitySystemInfo() {
  auto info = std::make_unique<TPdfDictionary>();
  info->AddByteString("Registry", std::string_view("Adobe"));
  info->AddByteString("Ordering", std::string_view("Identity"));
  info->AddInteger("Supplement", 0);
  return info;
}

// The descriptor bits ForceBold (bit 19) and Italic (bit 7); bold italic gives 262208. No other
// descriptor flag is set.
int32_t DescriptorStyleFlags(TFontStyles styles) {
  return (styles.Contains(fsBold) ? 262144 : 0) + (styles.Contains(fsItalic) ? 64 : 0);
}

// The Type 0 dictionary around a CID font, entered as a temporary object; the font object made from
// it, or nullptr when the progress asks to stop.
std::unique_ptr<TPdfDictFontType0> FinishType0(TPdfFontManager& manager, const TPdfDictBaseFont& old,
                                               const std::string& baseFont,
                                               std::unique_ptr<TPdfDictionary> cidFont,
                                               std::unique_ptr<TPdfBaseObject> encoding,
                                               std::unique_ptr<TPdfStream> toUnicode) {
  auto type0 = std::make_unique<TPdfDictionary>();
  type0->AddName("Type", "Font");
  type0->AddName("Subtype", "Type0");
  type0->AddName("BaseFont", baseFont);
  type0->Add("Encoding", std::move(encoding));
  auto descendants = std::make_unique<TPdfArray>();
  descendants->Add(std::move(cidFont));
  type0->Add("DescendantFonts", std::move(descendants));
  type0->Add("ToUnicode", std::move(toUnicode));
  // Taken before the dictionary is moved away: the object manager becomes the owner, but LoadFont
  // below still needs the address.
  TPdfDictionary* dict = type0.get();
  // The font object reads its dictionary for as long as it lives: the object manager keeps it.
  TPdfObjectManager* objectManager = manager.PdfObjectManager();
  // Checked before the object manager receives anything, so a stop frees the unfinished dictionary
  // together with its local owner and leaves no temporary object behind.
  if (!objectManager || ProgressAborted(manager.GetProgress())) return nullptr;
  objectManager->AddTempObject(std::move(type0));
  auto font = std::make_unique<TPdfDictFontType0>(objectManager, old.PdfFontManager());
  font->SetIsSystemFont(true);
  font->LoadFont(*dict);
  return font;
}

// ---- TrueType ----

class TTrueTypeReplacer {
 public:
  // The two progress values are the percent range reserved for this font; Run divides it among the
  // candidate faces.
  TTrueTypeReplacer(TPdfFontManager& manager, TPdfDictBaseFont& font, int32_t progressMin,
                    int32_t progressMax)
      : manager_(manager),
        font_(font),
        progress_(manager.GetProgress()),
        rangeMin_(progressMin),
        rangeMax_(progressMax) {}

  // True means that a face matched. The replacement can still be null then, if the user stopped
  // before it was finished. keepOldItem is written only on a match.
  bool Run(std::unique_ptr<TPdfDictFontType0>& replacement, bool& keepOldItem);

 private:
  bool TryFace(const TSystemFont& face, TFontStyles styles, std::unique_ptr<TPdfDictFontType0>& replacement,
               bool& keepOldItem);
  bool Match(TTrueTypeSfntWrapper& installed, std::vector<TGlyphMappingData>& records, bool& keepOldItem);
  bool RebuildCmapFromPost();
  void BuildCodeTable(const TCustomCMapItem& cmap, bool macRoman);
  std::vector<int32_t> CodesOfKey(int32_t key) const;
  std::vector<TGidToCidMapping> GlyphToCids() const;
  std::unique_ptr<TPdfDictFontType0> BuildReplacement(TTrueTypeSfntWrapper& installed,
                                                      const TSystemFont& face, TFontStyles styles,
                                                      const std::vector<TGlyphMappingData>& records);
  std::unique_ptr<TPdfStream> ToUnicodeStream(const std::vector<TCharcodeMappingData>& codes) const;

  bool IsType0() const { return font_.FontType() == ftType0; }

  TPdfFontManager& manager_;
  TPdfDictBaseFont& font_;
  std::shared_ptr<IPdfProgress> progress_;
  // Loaded once in Run and compared with one candidate after another. RebuildCmapFromPost alters
  // its cmap, and the rebuilt tables stay there for the candidates that follow.
  TTrueTypeSfntWrapper embedded_;
  // Points into the cmap of embedded_ and owns nothing. Match looks it up anew for each candidate;
  // clearing the cmap makes it stale. It may stay null for a Type 0 font, whose codes come from
  // CIDs.
  TCustomCMapItem* embeddedCmap_ = nullptr;
  // Starts as the font's Symbolic flag on each Match and is dropped once a Unicode cmap is chosen.
  // While set, the codes of a simple font are read straight from the cmap keys; otherwise they are
  // found through the glyph names of the encoding.
  bool symbolic_ = false;
  // Code and key pairs of a simple font, sorted by key.
  std::vector<std::pair<int32_t, int32_t>> codeTable_;
  int32_t rangeMin_, rangeMax_;
};

// Tries each candidate face in each of the four styles and stops at the first match. A font
// without an embedded program, or with one that cannot be read, counts as not replaceable and
// raises no error.
bool TTrueTypeReplacer::Run(std::unique_ptr<TPdfDictFontType0>& replacement, bool& keepOldItem) {
  if ((font_.FontType() != ftTrueType && font_.FontType() != ftType0) || !font_.FontFile()) return false;
  TStream* data = DecodedFontProgram(*font_.FontFile());
  if (!data) return false;
  data->SetPosition(0);
  // Has to be set before the program is loaded. A Type 0 font can be matched without its cmap,
  // because its codes come from CIDs, so a damaged cmap need not stop it; a simple font depends on
  // that table.
  embedded_.CMap().IgnoreErrors = IsType0();
  try {
    LoadSfntProgram(*data, embedded_, true);
  } catch (const std::exception&) {
    return false;
  }

  // The names in the font program come before those in the PDF dictionary. Subset tags are removed
  // first, so that a tagged and an untagged spelling of one name collapse into a single search
  // key; empty names are left out.
  std::vector<std::string> names;
  for (const std::string& raw : {embedded_.Names().FullFontName(), embedded_.Names().PostscriptName(),
                                 font_.FontName(), font_.FontFamily()}) {
    const std::string name = WithoutSubsetTag(raw);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::vector<const TSystemFont*> candidates;
  GetSystemFonts().FindTrueTypeFonts(names, embedded_.Hhea().Ascender, embedded_.Hhea().Descender,
                                     embedded_.Header().UnitsPerEm, candidates);
  const int32_t count = int32_t(candidates.size());
  for (int32_t i = 0; i < count; ++i) {
    const TSystemFont& face = *candidates[size_t(i)];
    Status(progress_, FormatMessageText(kComparing, {font_.FontName(), face.Name()}) + " ...");
    // With the range 50 to 100 and four candidates, the second one reports 50 + 50 * 1 / 4 = 62.
    // Inside the loop count is at least 1, so the division is defined.
    Percent(progress_, rangeMin_ + (rangeMax_ - rangeMin_) * i / count);
    // The regular style comes first. The others are tried as well, since a family name does not
    // tell from which style the subset was cut.
    for (const TFontStyles styles :
         {TFontStyles{}, TFontStyles{fsBold}, TFontStyles{fsItalic}, TFontStyles{fsBold, fsItalic}})
      if (TryFace(face, styles, replacement, keepOldItem)) return true;
  }
  Status(progress_, "");
  return false;
}

// Loads the face in one style and compares it. The records are made anew for each attempt, so
// nothing of a failed comparison reaches the next, and keepOldItem is passed on only after a
// match. The return value stays true when BuildReplacement yields nullptr, which ends the search.
bool TTrueTypeReplacer::TryFace(const TSystemFont& face, TFontStyles styles,
                                std::unique_ptr<TPdfDictFontType0>& replacement, bool& keepOldItem) {
  TTrueTypeSfntWrapper installed;
  if (!installed.LoadFromSystem(face.Name(), styles)) return false;
  std::vector<TGlyphMappingData> records(size_t(std::max(embedded_.Glyph().GlyphCount, 0)));
  bool keep = false;
  if (!Match(installed, records, keep)) return false;
  keepOldItem = keep;
  replacement = BuildReplacement(installed, face, styles, records);
  return true;
}

// Gives a simple font without a usable cmap a new one, by joining the glyph names of its post
// table with the names of the PDF encoding. The keys of the new tables are therefore PDF codes,
// also in the table marked as Unicode; BuildCodeTable copes with that through the glyph names.
bool TTrueTypeReplacer::RebuildCmapFromPost() {
  TttPost& post = embedded_.Post();
  if (post.Version == 0x00010000) {
    // A version 1.0 table names the standard Macintosh glyphs only; such a subset has no usable names.
    RaiseAssertion("post table version 1.0 cannot rebuild a cmap");
  }
  // The names are read from a version 2.0 table, which stores them per glyph; with other versions
  // the font cannot be matched this way.
  if (post.Version != 0x00020000) return false;
  const TStringArray& names = font_.FontEncoding().EncodingArray();
  std::vector<std::pair<int32_t, int32_t>> pairs;  // code, glyph
  const int32_t glyphs = std::min(post.GlyphCount(), embedded_.Glyph().GlyphCount);
  for (int32_t glyph = 0; glyph < glyphs; ++glyph) {
    const std::string name = post.GetGlyphname(glyph);
    int32_t code = -1;
    // The loop runs to the end, so the highest code with the name wins: if 32 and 160 carry the
    // same name, the glyph is entered under 160. Code 0 is not entered, in line with CodesOfKey,
    // which accepts 1 to 255.
    for (int32_t c = 0; c < names.Count(); ++c)
      if (names.GetItem(c) == name) code = c;
    if (code > 0) pairs.emplace_back(code, glyph);
  }
  if (pairs.empty()) return false;
  TttCmap& cmap = embedded_.CMap();
  cmap.Clear();
  auto unicode = std::make_unique<TCMapItemFormat4>();
  unicode->PlatformID = 3;
  unicode->EncodingID = 1;
  auto mac = std::make_unique<TCMapItemFormat0>();
  mac->PlatformID = 1;
  mac->EncodingID = 0;
  for (const auto& [code, glyph] : pairs) {
    unicode->AddCharCode(uint16_t(code), uint16_t(glyph));
    // A format 0 table stores the glyph number in one byte, so glyphs from 256 on appear in the
    // format 4 table alone.
    if (glyph < 256) mac->SetGlyphIndex(uint8_t(glyph), uint8_t(code));
  }
  cmap.AddCMap(std::move(unicode));
  cmap.AddCMap(std::move(mac));
  return true;
}

// Finds for each of the 256 codes the key under which the embedded cmap files its glyph: a Mac
// Roman code, or a Unicode value derived from the glyph name. The table is then sorted by key, so
// that Match can go from a cmap key back to the codes.
void TTrueTypeReplacer::BuildCodeTable(const TCustomCMapItem& cmap, bool macRoman) {
  const TNameUnicodeMapper& mapper = GlobalNameUnicodeMapper();
  const TStringArray& names = font_.FontEncoding().EncodingArray();
  codeTable_.assign(256, {0, 0});
  TGlyphToCmapCodesMapping codes;
  if (!macRoman) cmap.ExportMapping(codes, 0, std::max(embedded_.Maxp().NumGlyphs - 1, 0));
  for (int32_t c = 0; c < 256; ++c) {
    codeTable_[size_t(c)].first = c;
    const std::string& name = c < names.Count() ? names.GetItem(c) : kEmpty;
    if (macRoman) {
      // An unnamed code gets -1, a key that no cmap entry has, so it is never tied to a glyph.
      codeTable_[size_t(c)].second = name.empty() ? -1 : MacRomanCodeFromName(name);
      continue;
    }
    // A code to which the PDF gives no width keeps the key 0 from the initial fill instead of
    // being tied to a glyph by its name.
    if (font_.FontEncoding().GetPdfCharacterWidth(c) == 0) continue;
    int32_t key = mapper.GetUnicode(name);
    // If the name's Unicode value leads to no glyph, the post table finds the glyph by name and
    // the first cmap key of that glyph is used. In a rebuilt cmap, code 128 named "Euro" sits
    // under key 128: U+20AC is not found there, post gives the glyph, and its key 128 becomes the
    // key of the code.
    if (cmap.CharacterCodeToGlyphIndex(key) <= 0 && !name.empty() && name != ".notdef") {
      const int32_t glyph = embedded_.Post().GetGlyphIndex(name);
      if (glyph >= 0 && size_t(glyph) < codes.size() && !codes[size_t(glyph)].empty())
        key = codes[size_t(glyph)].front();
    }
    codeTable_[size_t(c)].second = key;
  }
  // In Mac Roman 202 is the no-break space. When both codes carry the key of the space, code 32
  // alone keeps it; the entry put in place of 202 has code 0 and key -1, which CodesOfKey does not
  // return. This must come before the sort, as the position equals the code only until then.
  if (macRoman && codeTable_[32].second == 32 && codeTable_[202].second == 32) codeTable_[202] = {0, -1};
  std::stable_sort(codeTable_.begin(), codeTable_.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
}

// Needs the table sorted by key. If the codes 45 and 173 share the key 45, asking for 45 returns
// both; an unknown key returns an empty list.
std::vector<int32_t> TTrueTypeReplacer::CodesOfKey(int32_t key) const {
  std::vector<int32_t> result;
  auto it = std::lower_bound(codeTable_.begin(), codeTable_.end(), key,
                             [](const auto& entry, int32_t k) { return entry.second < k; });
  for (; it != codeTable_.end() && it->second == key; ++it)
    if (it->first >= 1 && it->first <= 255) result.push_back(it->first);
  return result;
}

// Inverts the way from CID to glyph. Without a CIDToGIDMap stream the CID is the glyph number;
// with one, the stream is read backwards.
std::vector<TGidToCidMapping> TTrueTypeReplacer::GlyphToCids() const {
  const int32_t glyphs = std::max(embedded_.Glyph().GlyphCount, 0);
  std::vector<TGidToCidMapping> map(static_cast<size_t>(glyphs));
  auto* type0 = dynamic_cast<TPdfDictFontType0*>(&font_);
  auto* cid = type0 ? dynamic_cast<TCIDFontType2*>(type0->DescendantFont()) : nullptr;
  if (cid && cid->CidToGidStream()) {
    // The same CIDs the font's encoding reads: a longer map reaches no CID of the font.
    const std::vector<uint16_t> cidToGid = cid->CidToGidMap();
    for (int32_t c = 0; c < int32_t(cidToGid.size()); ++c) {
      const int32_t gi = cidToGid[size_t(c)];
      // Zero in the map stands for a CID without a glyph, so glyph 0 collects no CIDs here.
      // Numbers beyond the embedded glyphs would index outside the result.
      if (gi == 0 || gi >= glyphs) continue;
      // The CIDs are visited in ascending order, so Cid receives the lowest one and later ones are
      // added as supplements.
      if (map[size_t(gi)].Cid == -1)
        map[size_t(gi)].Cid = c;
      else
        map[size_t(gi)].SupplementalCIDs.push_back(c);
    }
  } else {
    for (int32_t k = 0; k < glyphs; ++k)
      map[size_t(k)].Cid = k;
  }
  // A glyph whose Cid is reached by no code of the font is never shown through it. Clearing the
  // entry leaves the glyph without codes in Match, where it then cannot make the comparison fail
  // for want of a counterpart.
  if (const TCMap* reverse = font_.FontEncoding().ReverseCmap())
    for (TGidToCidMapping& entry : map)
      if (entry.Cid >= 0 && reverse->Lookup(entry.Cid) < 0) entry.Cid = -1;
  return map;
}

// Looks for each embedded glyph in the installed face and fills its record. It succeeds if at
// least one glyph has an outline and each outlined glyph with codes, apart from glyph 0, has a
// counterpart. One missing glyph rejects the face, since text using it would change its look.
bool TTrueTypeReplacer::Match(TTrueTypeSfntWrapper& installed, std::vector<TGlyphMappingData>& records,
                              bool& keepOldItem) {
  keepOldItem = false;
  const int32_t embeddedGlyphs = embedded_.Glyph().GlyphCount;
  const int32_t installedGlyphs = installed.Glyph().GlyphCount;
  // Advance widths are read for each glyph number below, so a metrics table with fewer glyphs than
  // the outline table is refused first.
  if (embedded_.Hmtx().NumGlyphs() < embeddedGlyphs || installed.Hmtx().NumGlyphs() < installedGlyphs)
    return false;

  symbolic_ = font_.FontFlags().Contains(ffSymbolic);
  TttCmap& ecmap = embedded_.CMap();
  // The order of choice is the symbol table (3,0) for a symbolic font, then the Unicode tables
  // (3,1) and (0,3), then Mac Roman (1,0). Choosing a Unicode table clears symbolic_, because its
  // keys are characters and no longer codes.
  embeddedCmap_ = symbolic_ ? ecmap.FindCmap(3, 0) : nullptr;
  if (!embeddedCmap_) {
    embeddedCmap_ = ecmap.FindCmap(3, 1);
    if (!embeddedCmap_) embeddedCmap_ = ecmap.FindCmap(0, 3);
    if (embeddedCmap_) symbolic_ = false;
  }
  if (!embeddedCmap_) embeddedCmap_ = ecmap.FindCmap(1, 0);
  // Rebuilding is tried for a simple encoding only. The table is fetched again afterwards, because
  // the rebuild replaced the contents of the cmap. Other fonts go on with a null pointer.
  if (!embeddedCmap_ && font_.FontEncoding().EncodingType() == etSimpleFontEncoding) {
    if (!RebuildCmapFromPost()) return false;
    embeddedCmap_ = ecmap.FindCmap(3, 1);
    if (!embeddedCmap_) return false;
  }
  TGlyphToCmapCodesMapping embeddedCodes;
  if (embeddedCmap_)
    embeddedCmap_->ExportMapping(embeddedCodes, 0, std::max(embedded_.Maxp().NumGlyphs - 1, 0));

  TttCmap& icmap = installed.CMap();
  // Depends on symbolic_ and so has to follow the choice of the embedded cmap. This table supplies
  // the Unicode values of the matched glyphs and the space glyph; without one the face cannot be
  // used.
  TCustomCMapItem* installedCmap = symbolic_ ? icmap.FindCmap(3, 0) : icmap.FindCmap(3, 1);
  if (!installedCmap) installedCmap = icmap.FindCmap(0, 3);
  if (!installedCmap) installedCmap = icmap.FindCmap(3, 0);
  if (!installedCmap) return false;
  TGlyphToCmapCodesMapping installedCodes;
  installedCmap->ExportMapping(installedCodes, 0, std::max(installedGlyphs - 1, 0));

  const bool simple = !IsType0();
  if (simple && !symbolic_ && embeddedCmap_)
    BuildCodeTable(*embeddedCmap_, embeddedCmap_->PlatformID == 1 && embeddedCmap_->EncodingID == 0);
  std::vector<TGidToCidMapping> cids;
  if (!simple) cids = GlyphToCids();

  // The installed glyphs in order of advance width. Comparing outlines is the costly part, and
  // this index limits it to glyphs of the same width.
  std::vector<TMetricsToGid> widths(size_t(std::max(installedGlyphs, 0)));
  for (int32_t g = 0; g < installedGlyphs; ++g)
    widths[size_t(g)] = {installed.Hmtx().GetMetric(g).advanceWidth, g};
  std::sort(widths.begin(), widths.end());
  const int32_t spaceGlyph = std::max(installedCmap->CharacterCodeToGlyphIndex(0x20), 0);

  const TttGlyf& eglyf = embedded_.Glyph();
  const TttGlyf& iglyf = installed.Glyph();
  auto installedWidth = [&](int32_t g) { return int32_t(installed.Hmtx().GetMetric(g).advanceWidth); };
  auto codesOf = [](const TGlyphToCmapCodesMapping& map, int32_t g) -> const std::vector<int32_t>* {
    return g >= 0 && size_t(g) < map.size() ? &map[size_t(g)] : nullptr;
  };

  // Stays false if the subset holds nothing but empty glyphs. Such a font would otherwise match
  // any face, as no outline was ever compared.
  bool compared = false;
  for (int32_t g = 0; g < embeddedGlyphs; ++g) {
    // A stop counts as no match, so the records filled so far are not used.
    if (ProgressAborted(progress_)) return false;
    TGlyphMappingData& record = records[size_t(g)];
    record = {};
    const std::vector<int32_t>* own = codesOf(embeddedCodes, g);
    // Symbol tables commonly file their glyphs from 0xF000 on, and the low byte is the code:
    // 0xF041 gives 65. The first key of a glyph is used; glyph 0 without a key takes code 0.
    if (simple && symbolic_) {
      if (own && !own->empty())
        record.CharCodes.push_back(own->front() & 0xFF);
      else if (g == 0)
        record.CharCodes.push_back(0);
    } else if (simple) {
      // A glyph can have several keys, and a key several codes, so the same code can turn up
      // twice; it is entered once.
      if (own)
        for (const int32_t u : *own)
          for (const int32_t code : CodesOfKey(u))
            if (std::find(record.CharCodes.begin(), record.CharCodes.end(), code) == record.CharCodes.end())
              record.CharCodes.push_back(code);
    } else if (size_t(g) < cids.size() && cids[size_t(g)].Cid >= 0) {
      record.CharCodes.push_back(cids[size_t(g)].Cid);
      record.CharCodes.insert(record.CharCodes.end(), cids[size_t(g)].SupplementalCIDs.begin(),
                              cids[size_t(g)].SupplementalCIDs.end());
    }

    // An empty glyph offers nothing to compare, so it becomes the installed space, or glyph 0 if
    // the face has no space. It does not count as compared.
    if (eglyf.IsEmptyGlyph(g)) {
      record.Unicodes = {32};
      record.GlyphIndex = spaceGlyph;
      record.GlyphWidth = installedWidth(spaceGlyph);
      continue;
    }
    compared = true;
    // No code leads to this glyph directly, so it needs no counterpart. Having no codes, its
    // record adds nothing to the new font.
    if (record.CharCodes.empty()) {
      record.GlyphIndex = 0;
      record.GlyphWidth = 0;
      continue;
    }
    int32_t hit = -1;
    // The same glyph number is tried first, which settles subsets that kept the numbering of their
    // face without a search. A glyph in use whose number lies beyond the installed glyphs rejects
    // the face.
    if (g < installedGlyphs) {
      const int32_t width = embedded_.Hmtx().GetMetric(g).advanceWidth;
      if (uint16_t(width) == uint16_t(installedWidth(g)) &&
          (eglyf.CompareGlyphsBinary(g, iglyf, g) || eglyf.EqualContours(g, iglyf, g))) {
        hit = g;
      } else {
        // The comparator looks at the width alone, so the 0 in the search value does not matter
        // and the range covers all installed glyphs of that width.
        const auto [first, last] = std::equal_range(
            widths.begin(), widths.end(), TMetricsToGid{width, 0},
            [](const TMetricsToGid& a, const TMetricsToGid& b) { return a.MetricKey < b.MetricKey; });
        // The strictest test runs over the whole range before a looser one begins: identical
        // bytes, then equal contours, then similar contours. An identical glyph late in the range
        // thus wins over a merely similar one before it.
        for (int pass = 0; pass < 3 && hit < 0; ++pass)
          for (auto it = first; it != last && hit < 0; ++it) {
            const int32_t h = it->GlyphIndex;
            if (pass == 0   ? eglyf.CompareGlyphsBinary(g, iglyf, h)
                : pass == 1 ? eglyf.EqualContours(g, iglyf, h)
                            : eglyf.SimilarContours(g, iglyf, h))
              hit = h;
          }
      }
    } else {
      return false;
    }
    if (hit >= 0) {
      record.GlyphIndex = hit;
      record.GlyphWidth = installedWidth(hit);
      if (const std::vector<int32_t>* theirs = codesOf(installedCodes, hit); theirs && !theirs->empty()) {
        record.Unicodes = *theirs;
      } else {
        // The outline matched, but the face files it under no character. The marker keeps the
        // Unicode list filled without producing a mapping, and a single such glyph is enough to
        // have the old font item kept beside the new one.
        record.Unicodes = {kNoUnicode};
        keepOldItem = true;
      }
    } else if (g != 0) {
      return false;
    }
  }
  return compared;
}

// Writes the text of each code for searching and copying. A Type 0 font gets two-byte codes, each
// led to its CID by the old CMap; a simple font gets one-byte codes.
std::unique_ptr<TPdfStream> TTrueTypeReplacer::ToUnicodeStream(
    const std::vector<TCharcodeMappingData>& codes) const {
  TCMap map;
  // The installed face may give one glyph to several characters (Latin and Greek, an Arabic letter and
  // its presentation forms): its character is taken only where the document has none.
  auto add = [&](int32_t code, int32_t bytes, int32_t unicode) {
    AddCodeText(map, font_, code, bytes, unicode);
  };
  if (IsType0()) {
    map.AddCodeSpaceRange(0, 0xFFFF);
    // The first entry with Unicodes for a CID counts, as emplace does not overwrite. The stored
    // pointers reach into codes, which stays unchanged during this call.
    std::map<int32_t, const std::vector<int32_t>*> byCid;
    for (const TCharcodeMappingData& entry : codes)
      if (!entry.Unicodes.empty()) byCid.emplace(entry.CharCode, &entry.Unicodes);
    // Every two-byte code once, whatever number of ranges the old CMap has.
    if (const TCMap* cmap = font_.FontEncoding().Cmap())
      for (int32_t code = 0; code <= 0xFFFF; ++code)
        if (const auto it = byCid.find(cmap->Lookup(code)); it != byCid.end())
          add(code, 2, it->second->front());
  } else {
    map.AddCodeSpaceRange(0, 0xFF);
    const TNameUnicodeMapper& mapper = GlobalNameUnicodeMapper();
    const TStringArray& names = font_.FontEncoding().EncodingArray();
    for (const TCharcodeMappingData& entry : codes) {
      if (entry.CharCode < 0 || entry.CharCode > 0xFF || entry.Unicodes.empty()) continue;
      int32_t unicode = entry.Unicodes.front();
      // If the installed glyph stands for several characters, the glyph name in the encoding
      // decides. With the Unicodes 0x41 and 0x391 and the name "Alpha", 0x391 is taken; if the
      // name's value is not in the list, the first one stays.
      if (!symbolic_ && entry.Unicodes.size() > 1 && entry.CharCode >= 1 && entry.CharCode < names.Count()) {
        const int32_t named = mapper.GetUnicode(names.GetItem(entry.CharCode));
        if (std::find(entry.Unicodes.begin(), entry.Unicodes.end(), named) != entry.Unicodes.end())
          unicode = named;
      }
      add(entry.CharCode, 1, unicode);
    }
  }
  map.Optimize();
  return PlainStream(ToUnicodeProgram(map));
}

// Builds the CID font dictionary for the matched face. The descriptor gets no font file, so a
// reader has to find the face by name, and the glyph map fits that face's numbering. The encoding
// keeps the document's codes valid.
std::unique_ptr<TPdfDictFontType0> TTrueTypeReplacer::BuildReplacement(
    TTrueTypeSfntWrapper& installed, const TSystemFont& face, TFontStyles styles,
    const std::vector<TGlyphMappingData>& records) {
  std::vector<TCharcodeMappingData> codes;
  for (const TGlyphMappingData& record : records)
    for (const int32_t code : record.CharCodes)
      codes.push_back({record.GlyphIndex, record.GlyphWidth, code, record.Unicodes});
  // Brings entries of the same code together, which the width list below relies on to skip
  // repeats. Stability keeps them in the order of the embedded glyphs.
  std::stable_sort(codes.begin(), codes.end(),
                   [](const auto& a, const auto& b) { return a.CharCode < b.CharCode; });
  // Without a positive em size the face is treated as having 1000 units, so the scale is 1 and no
  // division by zero can occur.
  const int32_t unitsPerEm = installed.Header().UnitsPerEm > 0 ? installed.Header().UnitsPerEm : 1000;
  const double s = installed.Header().UnitsPerEm > 0 ? 1000.0 / installed.Header().UnitsPerEm : 1;
  // For an em of 2048 units, 1139 becomes 556.15, and adding a half before cutting off gives 556.
  auto rounded = [s](double v) { return int32_t(std::trunc(v * s + 0.5)); };

  auto descriptor = std::make_unique<TPdfDictionary>();
  descriptor->AddName("Type", "FontDescriptor");
  descriptor->AddName("FontName", face.Name());
  descriptor->AddInteger("Flags", DescriptorStyleFlags(styles));
  // Upper-left and lower-right corners.
  auto box = std::make_unique<TPdfArray>();
  const TttHead& head = installed.Header();
  for (const int32_t v : {int32_t(head.XMin), int32_t(head.YMax), int32_t(head.XMax), int32_t(head.YMin)})
    box->AddInteger(rounded(v));
  descriptor->Add("FontBBox", std::move(box));
  // The installed face's ascent and descent are in thousandths of the em already; the descent lies
  // below the baseline.
  descriptor->AddInteger("Ascent", face.Ascender());
  descriptor->AddInteger("Descent", -std::abs(face.Descender()));
  // In hmtx, glyphs after the long metrics repeat the last advance. They are left out, so that a
  // long tail of equal widths does not pull the average.
  const int32_t longMetrics = std::min(installed.Hmtx().NumHorizontalMetrics(), installed.Hmtx().NumGlyphs());
  double sum = 0;
  for (int32_t g = 0; g < longMetrics; ++g)
    sum += installed.Hmtx().GetMetric(g).advanceWidth;
  descriptor->AddInteger("AvgWidth", longMetrics > 0 ? rounded(sum / longMetrics) : 0);

  // The width of each code: the document's, so that text written with the installed face keeps its
  // place; the installed glyph's (rounded up to 1/1000 em) where the document gives none.
  auto pdfWidth = [unitsPerEm](int32_t w) { return int32_t(std::ceil(double(w) / unitsPerEm * 1000)); };
  TCustomCIDFont* descendant = IsType0() ? static_cast<TPdfDictFontType0&>(font_).DescendantFont() : nullptr;
  // A result of -1 means that no width is known. For a Type 0 font the descendant's width list is
  // asked by CID. For a simple font a width of 0 or less falls back to the installed glyph, where
  // 1139 of 2048 units gives 557.
  auto codeWidth = [&](const TCharcodeMappingData& entry) {
    if (descendant) return descendant->CIDWidths().GetCharWidth(entry.CharCode);
    if (const int32_t old = font_.FontEncoding().GetPdfCharacterWidth(entry.CharCode); old > 0) return old;
    return entry.GlyphWidth == -1 ? -1 : pdfWidth(entry.GlyphWidth);
  };
  // The most frequent width of the codes (the smaller of equally frequent ones) is the default.
  std::map<int32_t, int32_t> frequency;
  for (const TCharcodeMappingData& entry : codes)
    if (entry.CharCode >= 0 && codeWidth(entry) != -1) ++frequency[codeWidth(entry)];
  // The map runs through the widths in ascending order and a later one must be strictly more
  // frequent to win: if 500 and 556 occur three times each, 500 becomes the default. With no known
  // width, DW is left out.
  int32_t defaultWidth = -1, best = 0;
  for (const auto& [width, n] : frequency)
    if (n > best) {
      best = n;
      defaultWidth = width;
    }

  auto cidFont = std::make_unique<TPdfDictionary>();
  cidFont->AddName("Type", "Font");
  cidFont->AddName("Subtype", "CIDFontType2");
  cidFont->AddName("BaseFont", face.Name());
  cidFont->Add("CIDSystemInfo", IdentitySystemInfo());
  cidFont->Add("FontDescriptor", std::move(descriptor));
  if (defaultWidth != -1) cidFont->AddInteger("DW", defaultWidth);
  TCIDWidths widths;
  int32_t lastCode = -1;
  for (const TCharcodeMappingData& entry : codes) {
    const int32_t width = entry.CharCode >= 0 ? codeWidth(entry) : -1;
    // Widths equal to DW need no entry, which keeps the array short. A code that occurs again
    // directly after its first entry is not listed twice.
    if (width == -1 || width == defaultWidth || entry.CharCode == lastCode) continue;
    lastCode = entry.CharCode;
    widths.Add(entry.CharCode, entry.CharCode, width);
  }
  auto w = std::make_unique<TPdfArray>();
  widths.SaveToPdfArray(*w, -1);
  if (w->Count() > 0) cidFont->Add("W", std::move(w));
  cidFont->Add("CIDToGIDMap", CidToGidStream(codes));

  std::unique_ptr<TPdfBaseObject> encoding;
  // A Type 0 font keeps its own CMap, because the strings in the pages are coded for it. An
  // embedded CMap is cloned, as the old dictionary still holds the original; otherwise the CMap is
  // referred to by name.
  if (IsType0()) {
    TPdfStream* embeddedCMap = nullptr;
    if (font_.FontDict() && font_.FontDict()->LookupStream("Encoding", embeddedCMap) && embeddedCMap)
      encoding = embeddedCMap->Clone();
    else
      encoding = std::make_unique<TPdfName>(static_cast<TPdfDictFontType0&>(font_).CmapName());
  } else {
    encoding = IdentityByteCMapStream();
  }
  return FinishType0(manager_, font_, face.Name(), std::move(cidFont), std::move(encoding),
                     ToUnicodeStream(codes));
}

// ---- Type 1 ----

// The glyphs of a Type 1 program with the codes of an encoding, shortest charstring first.
TType1FontCharDataList CharDataList(const TType1FontProgram& program, const TStringArray& encoding) {
  // The order by length is what TryStyle needs to walk two such lists side by side.
  TType1FontCharDataList list;
  list.Fill(program, encoding);
  list.SortByCharstringLength();
  return list;
}

std::string Lower(std::string text) {
  // Taking the character as unsigned matters: std::tolower is undefined for negative values, which
  // bytes from 128 on can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Matches Type 1 fonts by comparing charstrings byte for byte, with no tolerance for outlines that
// merely look alike. Run loads the embedded program once for all candidates.
class TType1Replacer {
 public:
  TType1Replacer(TPdfFontManager& manager, TPdfDictBaseFont& font) : manager_(manager), font_(font) {}

  bool Run(std::unique_ptr<TPdfDictFontType0>& replacement);

 private:
  bool TryFace(const TSystemFont& face, std::unique_ptr<TPdfDictFontType0>& replacement);
  bool TryStyle(const TSystemFont& face, int32_t style, std::unique_ptr<TPdfDictFontType0>& replacement);

  TPdfFontManager& manager_;
  TPdfDictBaseFont& font_;
  TType1EmbeddedFont embedded_;
};

// Searches by font name, full name and family name in this order and stops at the first face that
// fits. A program that cannot be loaded means that the font stays as it is.
bool TType1Replacer::Run(std::unique_ptr<TPdfDictFontType0>& replacement) {
  try {
    if (!font_.FontFile() || !embedded_.LoadEmbeddedFontFile(ftType1, font_.FontFile())) return false;
  } catch (const std::exception&) {
    return false;
  }
  const TType1FontProgram& program = embedded_.Type1FontProgram();
  for (const std::string& name : {program.FontName, program.FullName, program.FamilyName}) {
    if (name.empty()) continue;
    std::vector<const TSystemFont*> faces;
    GetSystemFonts().FindType1Fonts(name, faces);
    for (const TSystemFont* face : faces)
      if (TryFace(*face, replacement)) return true;
  }
  return false;
}

// Guesses the style from the weight and the English or German words in the full name, so that the
// likely one is loaded first; the other three follow. Bit 0 is bold and bit 1 italic: a full name
// with "Kursiv" and no sign of bold gives 2, and the order is 2, 0, 1, 3.
bool TType1Replacer::TryFace(const TSystemFont& face, std::unique_ptr<TPdfDictFontType0>& replacement) {
  const TType1FontProgram& program = embedded_.Type1FontProgram();
  const std::string fullName = Lower(program.FullName);
  auto contains = [&](const char* word) { return fullName.find(word) != std::string::npos; };
  const bool bold = Lower(program.Weight) == "bold" || contains("bold") || contains("fett") ||
                    contains("heavy") || contains("black");
  const bool italic = contains("italic") || contains("kursiv");
  const int32_t guessed = (bold ? 1 : 0) | (italic ? 2 : 0);
  if (TryStyle(face, guessed, replacement)) return true;
  for (int32_t style = 0; style < 4; ++style)
    if (style != guessed && TryStyle(face, style, replacement)) return true;
  return false;
}

bool TType1Replacer::TryStyle(const TSystemFont& face, int32_t style,
                              std::unique_ptr<TPdfDictFontType0>& replacement) {
  TFontStyles styles;
  if (style & 1) styles.Include(fsBold);
  if (style & 2) styles.Include(fsItalic);
  TType1EmbeddedFont installedFont;
  if (!installedFont.LoadFromSystem(face.Name(), styles)) return false;
  const TType1FontProgram& installed = installedFont.Type1FontProgram();
  const TType1FontProgram& embedded = embedded_.Type1FontProgram();
  // These header values must all agree before any glyph is compared. It is a cheap way to discard
  // other styles and other designs.
  if (installed.UniqueID != embedded.UniqueID || installed.Em != embedded.Em ||
      installed.Ascent != embedded.Ascent || installed.Descent != embedded.Descent ||
      installed.Weight != embedded.Weight || installed.ItalicAngle != embedded.ItalicAngle)
    return false;

  // The encoding in effect: the PDF's glyph name where it gives a real one, else the name built
  // into the font program. It decides which embedded glyphs have codes and must therefore be
  // found.
  TStringArray encoding(256);
  for (int32_t c = 0; c < 256; ++c) {
    const std::string& pdfName = c < font_.FontEncoding().EncodingArray().Count()
                                     ? font_.FontEncoding().EncodingArray().GetItem(c)
                                     : kEmpty;
    encoding.SetItem(c, !pdfName.empty() && pdfName != ".notdef"
                            ? pdfName
                            : (c < embedded.Encoding.Count() ? embedded.Encoding.GetItem(c) : kEmpty));
  }
  const TType1FontCharDataList own = CharDataList(embedded, encoding);
  const TType1FontCharDataList theirs = CharDataList(installed, installed.Encoding);
  if (theirs.Count() == 0) return false;

  TCMap toUnicode;
  toUnicode.AddCodeSpaceRange(0, 0xFF);
  // Both lists ascend by charstring length, so the search for the next glyph starts behind the
  // last hit and ends at the first longer charstring. An installed glyph is used for one embedded
  // glyph at most.
  int32_t from = 0;
  for (int32_t i = 0; i < own.Count(); ++i) {
    const TType1FontCharData& glyph = own.Items(i);
    const std::vector<uint8_t>& charstring = glyph.CharString()->Bytes();
    int32_t hit = theirs.Count();
    for (int32_t j = from; j < theirs.Count() && theirs.Items(j).CharStringSize() <= charstring.size(); ++j)
      if (theirs.Items(j).CharString()->Bytes() == charstring) {
        hit = j;
        break;
      }
    // A glyph that no code uses may be missing in the installed face; one with a code rejects this
    // style.
    if (hit == theirs.Count()) {
      if (!glyph.CharcodeList().empty()) return false;
      continue;
    }
    from = hit + 1;
    // The text of each code: what the document's ToUnicode says, else the Unicode of the glyph's name.
    const int32_t byName = GlobalNameUnicodeMapper().GetUnicode(glyph.Charname());
    for (const int32_t code : glyph.CharcodeList())
      AddCodeText(toUnicode, font_, code, 1, byName);
  }

  auto descriptor = std::make_unique<TPdfDictionary>();
  descriptor->AddName("Type", "FontDescriptor");
  descriptor->AddName("FontName", face.Name());
  descriptor->AddInteger("Flags", DescriptorStyleFlags(styles));
  auto box = std::make_unique<TPdfArray>();
  const TIntArray& b = installed.FontBBox;
  // The font program lists lower left x and y, then upper right x and y. This order writes the
  // upper left and lower right corners, as for TrueType; a missing value becomes 0.
  for (const int32_t i : {0, 3, 2, 1})
    box->AddInteger(i < b.Count() ? b.GetItem(i) : 0);
  descriptor->Add("FontBBox", std::move(box));
  descriptor->AddInteger("Ascent", face.Ascender());
  descriptor->AddInteger("Descent", -std::abs(face.Descender()));

  TCIDWidths widths;
  // All 256 widths come from the document, so the text keeps its spacing whatever the installed
  // face says. The CIDs equal the codes, hence the position in the vector is the CID.
  std::vector<int32_t> codeWidths(256);
  for (int32_t c = 0; c < 256; ++c)
    codeWidths[size_t(c)] = font_.FontEncoding().GetPdfCharacterWidth(c);
  widths.Assign(codeWidths);
  auto w = std::make_unique<TPdfArray>();
  widths.SaveToPdfArray(*w, 0);

  auto cidFont = std::make_unique<TPdfDictionary>();
  cidFont->AddName("Type", "Font");
  cidFont->AddName("Subtype", "CIDFontType0");
  cidFont->AddName("BaseFont", installed.FamilyName);
  cidFont->Add("CIDSystemInfo", IdentitySystemInfo());
  cidFont->Add("FontDescriptor", std::move(descriptor));
  cidFont->AddInteger("DW", 0);
  if (w->Count() > 0) cidFont->Add("W", std::move(w));
  toUnicode.Optimize();
  replacement = FinishType0(manager_, font_, installed.FamilyName, std::move(cidFont),
                            IdentityByteCMapStream(), PlainStream(ToUnicodeProgram(toUnicode)));
  return true;
}

// The widths the old font gave its codes, for the replacement's encoding.
TCIDWidths OldWidths(TPdfDictBaseFont& font) {
  // The list is keyed as the new font's CIDs are: by CID for a Type 0 font, by code for a TrueType
  // font. It stays empty for other types and for a Type 0 font without a descendant.
  TCIDWidths widths;
  if (font.FontType() == ftType0) {
    if (auto* descendant = static_cast<TPdfDictFontType0&>(font).DescendantFont())
      widths.Assign(descendant->CIDWidths());
  } else if (font.FontType() == ftTrueType) {
    std::vector<int32_t> codeWidths(256);
    for (int32_t c = 0; c < 256; ++c)
      codeWidths[size_t(c)] = font.FontEncoding().GetPdfCharacterWidth(c);
    widths.Assign(codeWidths);
  }
  return widths;
}

}  // namespace

// Tries to find an installed TrueType face for the font and spends the given percent range on it.
// An exception from a damaged font or face ends as false with both outputs reset, so one bad font
// does not stop a whole run.
bool CanReplaceTrueTypeEmbeddedFont(TPdfFontManager& manager, TPdfDictBaseFont& font,
                                    std::unique_ptr<TPdfDictFontType0>& replacement, bool& keepOldItem,
                                    int32_t progressMin, int32_t progressMax) {
  replacement.reset();
  keepOldItem = false;
  try {
    return TTrueTypeReplacer(manager, font, progressMin, progressMax).Run(replacement, keepOldItem);
  } catch (const std::exception&) {
    replacement.reset();
    keepOldItem = false;
    return false;
  }
}

// The Type 1 counterpart, with the same handling of exceptions. There is no keepOldItem here, as a
// Type 1 match does not ask for the old item to be kept.
bool CanReplaceType1EmbeddedFont(TPdfFontManager& manager, TPdfDictBaseFont& font,
                                 std::unique_ptr<TPdfDictFontType0>& replacement) {
  replacement.reset();
  try {
    return TType1Replacer(manager, font).Run(replacement);
  } catch (const std::exception&) {
    replacement.reset();
    return false;
  }
}

// Replaces entries of the list in place, so the caller goes on with the new items. Fonts that are
// no subsets, have another type or find no face keep their entry. A stop ends the loop between two
// fonts; replacements made before it remain.
void ReplaceSubsetFonts(TPdfFontManager& manager, std::vector<TCachedFontItemPtr>& loaded) {
  if (loaded.empty()) return;
  const std::shared_ptr<IPdfProgress>& progress = manager.GetProgress();
  Percent(progress, 0);
  Status(progress, kReplacing);
  TPdfBaseFontItemCache& cache = manager.Cache();
  const int32_t n = int32_t(loaded.size());
  for (int32_t i = 0; i < n && !ProgressAborted(progress); ++i) {
    // The fonts share the progress bar evenly: with three fonts, the second covers 33 to 66
    // percent.
    const int32_t rangeMin = i * 100 / n, rangeMax = (i + 1) * 100 / n;
    Percent(progress, rangeMin);
    // A copy of the pointer, not a reference into the list: the item and its font are still read
    // after the replacement is made, while the cache may drop the item and the list slot is
    // overwritten at the end.
    const TCachedFontItemPtr old = loaded[size_t(i)];
    TPdfDictBaseFont* font = old ? old->BaseFont() : nullptr;
    // The mark is set on fonts for which the search brought no replacement, so the costly
    // comparison is not repeated for them.
    if (!font || font->HasInitState(bisSubsetReplaced)) continue;
    // A Type 0 font qualifies through its descendant: without a TrueType based CID font there are
    // no TrueType outlines to compare.
    const bool trueType =
        font->FontType() == ftTrueType ||
        (font->FontType() == ftType0 &&
         dynamic_cast<TCIDFontType2*>(static_cast<TPdfDictFontType0*>(font)->DescendantFont()));
    const bool type1 = font->FontType() == ftType1;
    if (!trueType && !type1) continue;
    int32_t objectId = -1, generationId = -1;
    // A font without an object number can still be replaced; known keeps its missing numbers from
    // being used. With a number, the cache is asked first, and a font found there ends the work on
    // this entry.
    const bool known = cache.GetObjectID(font, objectId, generationId);
    if (!font->IsSubset() || (known && cache.LookupBaseFont(objectId, generationId, true))) continue;

    std::unique_ptr<TPdfDictFontType0> replacement;
    bool keepOldItem = false;
    if (trueType)
      CanReplaceTrueTypeEmbeddedFont(manager, *font, replacement, keepOldItem, rangeMin, rangeMax);
    else
      CanReplaceType1EmbeddedFont(manager, *font, replacement);
    // The pointer decides, not the returned bool, because a match that was stopped before
    // completion also ends here without a font.
    if (!replacement) {
      font->AddInitState(bisSubsetReplaced);
      continue;
    }
    // Hands the document's old widths to the new encoding, so that text is measured as before.
    // OldWidths has no list for Type 1, and there the call is left out.
    if (font->FontType() != ftType1) replacement->FontEncoding().SetPdfCIDCharacterWidths(OldWidths(*font));
    // The new item takes over the resource name and the object numbers of the old one, so
    // references to the font lead to the replacement; -1 stands for no number. The old item is
    // passed along when some matched glyphs have no character in the installed face.
    TCachedFontItemPtr item =
        cache.CreateFontItem(old->GetPsName(), known ? objectId : -1, known ? generationId : -1,
                             std::move(replacement), true, keepOldItem ? TFontItemPtr(old) : nullptr);
    // The old item leaves the cache only after the new one exists, and not at all if the new one
    // was given it to keep.
    if (!keepOldItem) cache.RemoveFontItem(*old);
    loaded[size_t(i)] = item;
  }
  Percent(progress, 0);
  Status(progress, "");
}
