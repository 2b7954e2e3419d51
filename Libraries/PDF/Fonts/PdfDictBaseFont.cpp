/*
 * Holds the behaviour shared by the PDF font dictionary classes, with free helpers that turn sfnt
 * and CFF programs into charset entries. LoadFont drives the hook DoLoadFont once. PrepareEncoding
 * then passes the resulting name and pitch to the owned encoding object. The loaders read from the
 * source dictionary in fontDict_, while the save methods write to it, or to the font object itself
 * when none is set. Embedded programs go through DecodedFontProgram and LoadSfntProgram. Their
 * glyphs then reach the encoding through BuildTrueTypeCharset and AddSfntCharset, or through
 * AddCffCharset.
 */
#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"
#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/FindFont.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// The match is case-sensitive. The result points to a static table that nobody frees, and nullptr
// means the name is unknown.
const std::array<const char*, 256>* StandardTableByName(std::string_view name) {
  if (name == "MacRomanEncoding") return &MacRomanEncodingTable;
  if (name == "MacExpertEncoding") return &MacExpertEncodingTable;
  if (name == "WinAnsiEncoding") return &WinAnsiEncodingTable;
  if (name == "StandardEncoding") return &StandardEncodingTable;
  if (name == "Symbol") return &SymbolEncodingTable;
  if (name == "ZapfDingbats") return &ZapfDingbatsEncodingTable;
  return nullptr;
}

// A null slot in a table reads as an empty name, so tables can be compared with and copied into
// string arrays without null checks.
std::string_view TableName(const std::array<const char*, 256>& table, size_t code) {
  return table[code] ? table[code] : "";
}

bool IsGlyph(std::string_view name) {
  return !name.empty() && name != ".notdef";
}

// Adds a half and cuts the fraction, so 499.5 gives 500 and 278.4 gives 278. The limits of one
// thousand million keep the cast inside int32_t, where an out-of-range double would be undefined
// behaviour.
int32_t TruncHalfUp(double value) {
  const double v = std::trunc(value + 0.5);
  return v > 1e9 ? 1000000000 : v < -1e9 ? -1000000000 : int32_t(v);
}

}  // namespace

// The encoding is built from the fontManager parameter before that parameter is moved into the
// member. This depends on fontEncoding_ being declared ahead of fontManager_ in the class, because
// members are initialised in declaration order.
TPdfDictBaseFont::TPdfDictBaseFont(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : fontEncoding_(std::make_unique<TPdfEncoding>(objectManager, fontManager)),
      objectManager_(objectManager),
      fontManager_(std::move(fontManager)) {
  Initialize();
}

TPdfDictBaseFont::~TPdfDictBaseFont() {
  fontDict_ = nullptr;
}

void TPdfDictBaseFont::DoAssign(const TPdfBaseObject& source) {
  TPdfDictionary::DoAssign(source);
  // What was read belongs to the entries just replaced; a copy of a font made here is read again.
  initState_.Exclude(bisLoaded);
}

void TPdfDictBaseFont::SetProgress(std::shared_ptr<IPdfProgress> progress) {
  progress_ = progress;
  fontEncoding_->SetProgress(std::move(progress));
}

// The result is remembered even when it is false, so a font that failed is not tried again until
// DoAssign clears bisLoaded. That state is set last: if DoLoadFont throws, the next call loads
// afresh. fontDict_ must be set before DoLoadFont, since the encoding and width loaders read from
// it.
bool TPdfDictBaseFont::LoadFont(TPdfDictionary& fontDict) {
  if (HasInitState(bisLoaded)) return isValidFont_;
  isPdfEmbedable_ = true;
  fontDict_ = &fontDict;
  isValidFont_ = DoLoadFont(fontDict);
  // Subset here means that an embedded program was found, whatever the font name says.
  isSubset_ = fontFile_ != nullptr;
  if (fdFlags_.Contains(ffItalic) && !fontFile_) fontStyles_.Include(fsItalic);
  if (fdFlags_.Contains(ffForceBold) && !isSubset_) fontStyles_.Include(fsBold);
  // Without an embedded program another font may be used for drawing, so the styles of the
  // substitute are added to those taken from the descriptor flags.
  if (!isSubset_) {
    std::string face;
    TFontStyles styles;
    if (FindSubstituteFont(baseFontName_, face, styles)) fontStyles_ = fontStyles_ | styles;
  }
  AddInitState(bisLoaded);
  return isValidFont_;
}

// The name and pitch are handed over after DoPrepareEncoding, so whatever an override leaves in
// those fields is what the encoding receives.
bool TPdfDictBaseFont::PrepareEncoding() {
  const bool result = DoPrepareEncoding();
  fontEncoding_->SetBasefontname(baseFontName_);
  fontEncoding_->SetIsFixedPitch(isFixedPitch_);
  return result;
}

// Reaching this base version is a programming error; a font class that supports added characters
// has to override it.
bool TPdfDictBaseFont::DoAddCharactersToEncoding(const std::vector<TUnicodeWithEntry>&) {
  KV_ASSERT(false);
  return false;
}

bool TPdfDictBaseFont::DoLoadFont(TPdfDictionary&) {
  return false;
}

// On success the array has exactly 256 items, and codes without a glyph in the table hold an empty
// string, replacing any earlier name.
bool TPdfDictBaseFont::LoadEncodingByName(std::string_view encodingName, TStringArray& encoding) {
  const std::array<const char*, 256>* table = StandardTableByName(encodingName);
  if (!table) return false;
  encoding.SetCount(256);
  for (size_t c = 0; c < 256; ++c)
    encoding.SetItem(int32_t(c), std::string(TableName(*table, c)));
  return true;
}

// A number sets the current code and each name after it takes the next one: 65 /A /B 97 /a puts A
// at 65, B at 66 and a at 97. Names before the first number start at code 0. Items of other types
// are skipped without advancing the code.
void TPdfDictBaseFont::ApplyDifferences(const TPdfArray& differences, TStringArray& encoding) {
  int64_t code = 0;
  int64_t offset = 0;
  for (int32_t i = 0; i < differences.Count(); ++i) {
    TPdfBaseObject* item = differences.Items(i)->AsObject();
    if (!item) continue;
    if (item->ObjectType() == otNumber) {
      code = static_cast<TPdfNumber*>(item)->AsInteger();
      offset = 0;
    } else if (item->ObjectType() == otName) {
      // The sum is 64-bit so that a huge code in the document cannot overflow before the range
      // test. The offset still advances for names outside the table, which keeps later names at
      // their right codes.
      const int64_t at = code + offset;
      if (at >= 0 && at < 256 && at < encoding.Count())
        encoding.SetItem(int32_t(at), static_cast<TPdfName*>(item)->Name());
      ++offset;
    }
  }
}

// The base table is loaded first because /Differences overrides single codes of it. When
// /BaseEncoding is absent or unknown, the differences go on top of the names the caller already
// put in the array. A dictionary without /Type is accepted, one with another type is ignored.
void TPdfDictBaseFont::DoLoadEncoding(TStringArray& encoding) {
  if (!fontDict_) return;
  TPdfBaseObject* value = fontDict_->LookupAndResolve("Encoding");
  if (!value) return;
  if (value->ObjectType() == otName) {
    LoadEncodingByName(static_cast<TPdfName*>(value)->Name(), encoding);
  } else if (value->ObjectType() == otDictionary) {
    auto* dict = static_cast<TPdfDictionary*>(value);
    std::string type;
    if (dict->LookupName("Type", type) && type != "Encoding") return;
    std::string base;
    if (dict->LookupName("BaseEncoding", base)) LoadEncodingByName(base, encoding);
    TPdfArray* differences = nullptr;
    if (dict->LookupArray("Differences", differences)) ApplyDifferences(*differences, encoding);
  }
}

// Narrower than LoadEncodingByName: StandardEncoding, Symbol and ZapfDingbats can be loaded as
// tables but give false here. A dictionary passes on its type alone, without a look at its base or
// differences.
bool TPdfDictBaseFont::GetCanUseUnicodesFromEncoding() const {
  if (!fontDict_) return false;
  TPdfBaseObject* value = fontDict_->LookupAndResolve("Encoding");
  if (!value) return false;
  if (value->ObjectType() == otName) {
    const std::string& name = static_cast<TPdfName*>(value)->Name();
    return name == "WinAnsiEncoding" || name == "MacRomanEncoding" || name == "MacExpertEncoding";
  }
  if (value->ObjectType() == otDictionary) {
    std::string type;
    return !static_cast<TPdfDictionary*>(value)->LookupName("Type", type) || type == "Encoding";
  }
  return false;
}

// Several bits can be set at once: 96 is 64 + 32 and gives ffItalic and ffNonSymbolic. Bits not in
// the table are dropped.
TFontDescriptorFlags TPdfDictBaseFont::ConvertFontDescriptorFlags(int32_t flags) {
  static constexpr std::pair<int32_t, TFontDescriptorFlag> kBits[] = {
      {1, ffFixedPitch}, {2, ffSerif},      {4, ffSymbolic},      {8, ffScript},        {32, ffNonSymbolic},
      {64, ffItalic},    {65536, ffAllCap}, {131072, ffSmallCap}, {262144, ffForceBold}};
  TFontDescriptorFlags result;
  for (const auto& [bit, flag] : kBits)
    if (flags & bit) result.Include(flag);
  return result;
}

bool TPdfDictBaseFont::LoadFontDescriptor(TPdfDictionary& descriptor) {
  if (!descriptor.LookupName("FontName", fontName_)) descriptor.LookupName("Fontname", fontName_);
  descriptor.LookupString("FontFamily", fontFamily_);
  descriptor.LookupName("FontStretch", fontStretch_);
  descriptor.LookupInteger("FontWeight", fontWeight_);
  int32_t flags = 0;
  if (descriptor.LookupInteger("Flags", flags)) fdFlags_ = ConvertFontDescriptorFlags(flags);
  TPdfArray* bbox = nullptr;
  // The box is taken only when all four items read as numbers; otherwise fontBBox_ keeps its
  // values. Values are clamped before the cast, which also drops fractions.
  if (descriptor.LookupArray("FontBBox", bbox) && bbox->Count() == 4) {
    std::array<double, 4> values{};
    bool numbers = true;
    for (int32_t i = 0; i < 4 && numbers; ++i)
      numbers = bbox->GetDoubleValue(i, values[size_t(i)]);
    if (numbers) {
      std::array<int32_t, 4> box{};
      for (size_t i = 0; i < 4; ++i)
        box[i] = int32_t(std::clamp(values[i], -1e9, 1e9));
      bool swapped = false;
      // Item i is paired with i + 2, so the lower left corner ends up first: 500 -200 -100 900
      // becomes -100 -200 500 900.
      for (size_t i = 0; i < 2; ++i)
        if (box[i] > box[i + 2]) {
          std::swap(box[i], box[i + 2]);
          swapped = true;
        }
      for (size_t i = 0; i < 4; ++i)
        fontBBox_.SetItem(int32_t(i), box[i]);
      // Swapped corners are also corrected in the document's own array, as integers. Loading a
      // font can therefore change its descriptor, and both objects are marked modified for that
      // reason.
      if (swapped) {
        bbox->Clear();
        for (const int32_t value : box)
          bbox->AddInteger(value);
        bbox->SetModified(true);
        descriptor.SetModified(true);
      }
    }
  }
  double italic = 0;
  if (descriptor.LookupReal("ItalicAngle", italic)) italicAngle_ = italic;
  descriptor.LookupReal("Ascent", ascent_);
  descriptor.LookupReal("Descent", descent_);
  int32_t value = 0;
  if (descriptor.LookupInteger("Leading", value)) leading_ = value;
  if (descriptor.LookupInteger("CapHeight", value)) capHeight_ = value;
  if (descriptor.LookupInteger("XHeight", value)) xHeight_ = value;
  descriptor.LookupReal("StemV", stemV_);
  descriptor.LookupReal("StemH", stemH_);
  descriptor.LookupReal("AvgWidth", avgWidth_);
  descriptor.LookupReal("MaxWidth", maxWidth_);
  descriptor.LookupReal("MissingWidth", missingWidth_);
  return true;
}

// ABCDEF+Arial becomes Arial, and Times#20New becomes Times_New. The prefix is removed only when
// six capitals stand before the plus and at least one character follows it, so the name is not
// emptied by this step.
std::string TPdfDictBaseFont::CleanBaseFontName(const std::string& name, const std::string& param) {
  std::string result = name;
  if (result.size() >= 8 && result[6] == '+' &&
      std::all_of(result.begin(), result.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    result.erase(0, 7);
  std::string cleaned;
  cleaned.reserve(result.size());
  for (size_t i = 0; i < result.size(); ++i) {
    if (result[i] == '#' && i + 2 < result.size() && IsAsciiHexDigit(result[i + 1]) &&
        IsAsciiHexDigit(result[i + 2])) {
      cleaned += '_';
      // Together with the loop's own increment this passes all three characters of the escape.
      i += 2;
    } else {
      cleaned += result[i];
    }
  }
  // The limit is 30 because SetBaseFontName adds one underscore between the parts. With a
  // parameter of 8 characters the name is cut to 22, and 22 + 1 + 8 gives the permitted 31.
  if (cleaned.size() + param.size() > 30) cleaned.resize(param.size() >= 30 ? 0 : 30 - param.size());
  return cleaned;
}

// Without a parameter the name is used as it is, neither cleaned nor cut. The raw name is kept so
// that RenameWithParam can start again from it instead of appending to an already formed name.
void TPdfDictBaseFont::SetBaseFontName(const std::string& name) {
  rawBaseFontname_ = name;
  if (fontNameParam_.empty()) {
    baseFontName_ = name;
    return;
  }
  baseFontName_ = CleanBaseFontName(name, fontNameParam_) + "_" + fontNameParam_;
  // Holds for parameters of up to 30 characters; a longer one exceeds the limit even with the name
  // cut to nothing.
  KV_ASSERT(baseFontName_.size() <= kMaxBaseFontNameLength);
}

// The array must hold 256 names, since every code is read. The old entry is deleted first, so just
// one of the forms below remains.
void TPdfDictBaseFont::SaveEncoding(const TStringArray& encoding) {
  TPdfDictionary* dict = fontDict_ ? fontDict_ : this;
  dict->DeleteKey("Encoding");
  auto equals = [&](const std::array<const char*, 256>& table) {
    for (size_t c = 0; c < 256; ++c)
      if (encoding.GetItem(int32_t(c)) != TableName(table, c)) return false;
    return true;
  };
  static constexpr std::pair<const char*, const std::array<const char*, 256>*> kTables[] = {
      {"WinAnsiEncoding", &WinAnsiEncodingTable},
      {"StandardEncoding", &StandardEncodingTable},
      {"MacRomanEncoding", &MacRomanEncodingTable},
      {"MacExpertEncoding", &MacExpertEncodingTable},
      {"Symbol", &SymbolEncodingTable},
      {"ZapfDingbats", &ZapfDingbatsEncodingTable}};
  for (const auto& [name, table] : kTables)
    if (equals(*table)) {
      dict->AddName("Encoding", name);
      dict->SetModified(true);
      return;
    }
  // WinAnsiEncoding can serve as the base only if it gives no glyph to a code that has none here.
  // More than one entry must also agree with it, or naming a base would save nothing.
  bool winAnsiBase = true;
  int32_t sameCount = 0;
  for (size_t c = 0; c < 256; ++c) {
    const std::string& own = encoding.GetItem(int32_t(c));
    const std::string_view win = TableName(WinAnsiEncodingTable, c);
    if (!IsGlyph(own) && IsGlyph(win)) winAnsiBase = false;
    if (own == win) ++sameCount;
  }
  winAnsiBase = winAnsiBase && sameCount > 1;
  auto encodingDict = std::make_unique<TPdfDictionary>();
  encodingDict->AddName("Type", "Encoding");
  if (winAnsiBase) encodingDict->AddName("BaseEncoding", "WinAnsiEncoding");
  auto differences = std::make_unique<TPdfArray>();
  // Starting at -2 makes code 0 count as the start of a run, so its number is written. A start of
  // -1 would leave it out.
  int32_t previous = -2;
  for (int32_t c = 0; c < 256; ++c) {
    const std::string& own = encoding.GetItem(c);
    // With a base only the deviations are listed; without one, every code that has a real glyph.
    const bool listed = winAnsiBase ? own != TableName(WinAnsiEncodingTable, size_t(c)) : IsGlyph(own);
    if (!listed) continue;
    // A number is written only where a run begins, so names at 65, 66 and 97 give 65, two names,
    // 97 and one name. ApplyDifferences reads this form back.
    if (c != previous + 1) differences->AddInteger(c);
    differences->AddName(own);
    previous = c;
  }
  differences->SetModified(true);
  encodingDict->Add("Differences", std::move(differences));
  encodingDict->SetModified(true);
  // With an object manager the dictionary is added as a reference to an object of its own; without
  // one it is stored directly in the font.
  if (objectManager_)
    dict->Add("Encoding", objectManager_->AddObjectRef(std::move(encodingDict)));
  else
    dict->Add("Encoding", std::move(encodingDict));
  dict->SetModified(true);
}

// The missing width is laid down first and /Widths then overrides the codes it covers. firstChar_
// must be set beforehand. Unless missingWidth_ is positive, the caller must also have sized the
// array, because codes beyond its count are skipped.
void TPdfDictBaseFont::LoadSimpleFontWidthArray(TIntArray& widths, double scaleFactor) {
  if (missingWidth_ > 0) {
    if (widths.Count() < 256) widths.SetCount(256);
    for (int32_t c = 0; c < 256; ++c)
      widths.SetItem(c, TruncHalfUp(missingWidth_));
  }
  TPdfArray* array = nullptr;
  if (!fontDict_ || !fontDict_->LookupArray("Widths", array)) return;
  // Starts as true for a non-empty array and is cleared by the first width that differs from the
  // previous one. Zero widths do not take part: 600 0 600 stays fixed pitch, 600 500 does not.
  isFixedPitch_ = array->Count() > 0;
  int64_t sum = 0;
  int32_t count = 0;
  int32_t previous = 0;
  for (int32_t i = 0; i < array->Count(); ++i) {
    const int64_t code = int64_t(firstChar_) + i;
    if (code < 0 || code >= widths.Count()) continue;
    double value = 0;
    array->GetDoubleValue(i, value);
    if (value == 0) {
      // A reference to a number, as some writers give.
      if (TPdfBaseObject* item = array->Items(i)->AsObject(); item && item->ObjectType() == otNumber)
        value = static_cast<TPdfNumber*>(item)->AsSingle();
    }
    // A factor of 1000 turns a width of 0.5 into 500.
    const int32_t width = TruncHalfUp(scaleFactor * value);
    widths.SetItem(int32_t(code), width);
    if (width == 0) continue;
    if (previous != 0 && width != previous) isFixedPitch_ = false;
    previous = width;
    sum += width;
    ++count;
  }
  // Zero widths are left out of the mean, and 600 stands in when no width is left. An average
  // already given by the descriptor is kept.
  const int32_t average = count > 0 ? int32_t(sum / count) : 600;
  if (avgWidth_ == 0) avgWidth_ = average;
}

// Only the span from the first to the last non-zero width is written. If those are at 32 and 126,
// /Widths gets 95 items, with zeros inside the span kept so that positions still match codes. When
// all widths are zero, the dictionary and the range fields stay as they were.
void TPdfDictBaseFont::SaveSimpleFontWidthArray(const TIntArray& widths) {
  TPdfDictionary* dict = fontDict_ ? fontDict_ : this;
  int32_t first = -1, last = -1;
  for (int32_t c = 0; c < widths.Count(); ++c)
    if (widths.GetItem(c) != 0) {
      if (first == -1) first = c;
      last = c;
    }
  if (first == -1) return;
  firstChar_ = first;
  lastChar_ = last;
  dict->AddInteger("FirstChar", first);
  dict->AddInteger("LastChar", last);
  TPdfArray* array = nullptr;
  // An existing array is refilled in place; a new one is owned by the dictionary, and the pointer
  // is only borrowed.
  if (!dict->LookupArray("Widths", array)) array = dict->Add("Widths", std::make_unique<TPdfArray>());
  array->Clear();
  for (int32_t c = first; c <= last; ++c)
    array->AddInteger(widths.GetItem(c));
  array->SetModified(true);
  dict->SetModified(true);
}

// Widths are looked up by glyph name, so the encoding must be filled before this call. An unknown
// font name leaves the widths untouched.
void TPdfDictBaseFont::LoadBase14FontWidths(const std::string& standardFontName, const TStringArray& encoding,
                                            TIntArray& widths) {
  const TPdfBuiltInFont* font = GlobalBuiltInFonts().BuiltInFontByName(standardFontName);
  if (!font) return;
  if (widths.Count() < 256) widths.SetCount(256);
  for (int32_t c = 0; c < 256 && c < encoding.Count(); ++c)
    widths.SetItem(c, font->GetCharWidth(encoding.GetItem(c)));
}

int32_t TPdfDictBaseFont::TextWidth(std::string_view text) const {
  const std::string bytes = Utf8ToCodePage(text);
  int32_t total = 0;
  // Positions count from 1, hence the comparison with <= against the byte count.
  int32_t pos = 1;
  while (size_t(pos) <= bytes.size()) {
    int32_t length = 1;
    const int32_t code = fontEncoding_->GetCharcode(bytes, pos, length);
    const int32_t width = fontEncoding_->GetPdfCharacterWidth(code);
    total += width == 0 ? 600 : width;
    // Moving by at least one byte guarantees that the loop ends even if a code reports no length.
    pos += std::max(length, 1);
  }
  return total;
}

// The result points to data held by the stream, so the caller must not delete it or use it after
// the stream is gone. It is rewound because an earlier reader may have left the position
// elsewhere.
TMemoryStream* DecodedFontProgram(TPdfStream& stream) {
  // The raw length bounds what a filter may inflate to only loosely; the decoded length is checked.
  try {
    TMemoryStream& data = stream.DecodedStream();
    if (data.GetSize() > kMaxFontProgramBytes) return nullptr;
    data.SetPosition(0);
    return &data;
  } catch (const Exception&) {
    return nullptr;
  }
}

// The encoding is marked before the program is looked for, so these settings stay in force even
// when the result is false. IgnoreErrors has to be set before the load, which is when the cmap is
// read.
bool TPdfDictBaseFont::LoadEmbeddedSfnt(TTrueTypeSfntWrapper& font, bool symbolic) {
  fontEncoding_->SetIsSymbolFontEncoding(symbolic);
  fontEncoding_->SetEncodingMapType(emtUnicode);
  TStream* data = fontFile_ ? DecodedFontProgram(*fontFile_) : nullptr;
  if (!data) return false;
  font.CMap().IgnoreErrors = true;
  LoadSfntProgram(*data, font, true);
  return true;
}

std::string TPdfDictBaseFont::StreamObjectID(const TPdfStream& stream) {
  return std::to_string(stream.ObjectID()) + "_" + std::to_string(stream.GenerationID());
}

// The glyph option must be set before loading. Rewinding lets the same data be loaded more than
// once.
void LoadSfntProgram(TStream& data, TTrueTypeSfntWrapper& font, bool loadGlyphs) {
  font.LoadGlyphs = loadGlyphs;
  data.SetPosition(0);
  font.LoadFromStream(data);
}

// Entry i describes glyph i, and glyphs without codes or outlines get an entry too. The Windows
// cmap is preferred, symbol or Unicode as asked, then the Macintosh one. With that fallback the
// codes are Macintosh character codes, and with no cmap at all the entries have no codes.
void BuildTrueTypeCharset(TTrueTypeSfntWrapper& font, bool symbolic, TttCharset& charset) {
  charset.Clear();
  const int32_t n = std::clamp(font.Maxp().NumGlyphs, 0, 65536);
  const bool cff = font.OutlineType() == otfPostscript;
  const TCustomCMapItem* cmap = font.CMap().FindCmap(3, symbolic ? 0 : 1);
  if (!cmap) cmap = font.CMap().FindCmap(1, 0);
  TGlyphToCmapCodesMapping mapping;
  if (cmap && n > 0) cmap->ExportMapping(mapping, 0, n - 1);
  const int32_t unitsPerEm = font.Header().UnitsPerEm;
  const TttLoca& loca = font.Loca();
  for (int32_t g = 0; g < n; ++g) {
    TttCharsetEntry& entry = charset.Add();
    if (cff) {
      entry.HasContours = true;
      entry.IsSpaceChar = false;
    } else {
      // In the loca table two equal neighbouring offsets mean a glyph without an outline. The last
      // glyph needs the offset after it, hence the test of the count.
      entry.HasContours = g + 1 < loca.OffsetCount() && loca.GetOffset(g) != loca.GetOffset(g + 1);
      try {
        // An error in one glyph's data only makes that glyph count as no space; the rest of the
        // charset is still built.
        entry.IsSpaceChar = font.Glyph().GlyphCount > g && font.Glyph().IsSpace(g);
      } catch (const Exception&) {
        entry.IsSpaceChar = false;
      }
    }
    if (!symbolic) entry.Charname = font.Post().GetGlyphname(g);
    if (size_t(g) < mapping.size())
      for (int32_t code : mapping[size_t(g)]) {
        // Symbol fonts often place their codes in the private range: 0xF041 becomes 0x41, the byte
        // used in the text.
        if (symbolic && code >= 0xF000 && code <= 0xF0FF) code &= 0xFF;
        entry.AddCharcode(code);
      }
    const double advance = font.Hmtx().GetMetric(g).advanceWidth;
    // Widths are brought to 1000 units per em: an advance of 1024 at 2048 units gives 500. Without
    // a valid em size the advance is taken unscaled.
    entry.Width = unitsPerEm > 0 ? advance * 1000.0 / unitsPerEm : advance;
    entry.GlyphIndex = g;
  }
}

void AddSfntCharset(const TttCharset& charset, TPdfEncoding& encoding) {
  for (int32_t i = 0; i < charset.Count(); ++i) {
    const TttCharsetEntry& entry = *charset.GetCharsetEntry(i);
    std::vector<int32_t> codes;
    codes.reserve(size_t(entry.NumCharcodes()));
    for (int32_t k = 0; k < entry.NumCharcodes(); ++k)
      codes.push_back(entry.GetCharcode(k));
    encoding.AddTrueTypeCharsetEntry(entry.Charname, codes, entry.GlyphIndex, entry.HasContours, entry.Width,
                                     entry.IsSpaceChar);
  }
}

// An empty program returns before the encoding is touched. Otherwise the widths must be computed
// before any entry is read.
double AddCffCharset(TCffFont& cff, TPdfEncoding& encoding, bool cidForm) {
  if (cff.Count() <= 0) return 0;
  cff.ComputeCharacterWidths();
  TCffTopDictData& top = cff.FontDict(0);
  const bool cidKeyed = top.IsCidFont();
  const double m0 = top.FontMatrix().Count() > 0 ? top.FontMatrix().GetItem(0) : 0;
  // A matrix value of 0.001 gives a scale of 1. With 0.0005 the scale is 2, so a glyph width of
  // 1000 becomes 500. The CID form and a missing or non-positive value leave widths unscaled.
  const double scale = !cidForm && m0 > 0 ? 1 / (m0 * 1000) : 1;
  encoding.SetEncodingMapType(emtCharName);
  encoding.SetIsCidKeyedFont(cidKeyed);
  double sum = 0;
  int32_t count = 0;
  std::vector<int32_t> codes;
  for (int32_t j = 0; j < top.CharsetCount(); ++j) {
    const TCffCharSetEntry& glyph = top.CharsetEntry(j);
    codes.clear();
    // For a CID-keyed program the SID field holds the CID. The first entry does not use it, and
    // the position j is the last resort when the charstring index is negative.
    if (cidForm) {
      // A program that is not CID-keyed draws CID n with its glyph n: the glyph's place in the program,
      // not in the glyph set sorted by code.
      codes.push_back(j > 0 && cidKeyed            ? int32_t(glyph.SID)
                      : glyph.CharstringIndex >= 0 ? glyph.CharstringIndex
                                                   : j);
    } else if (j == 0) {
      // The first entry is the .notdef glyph in CFF, so it is tied to code 0 whatever codes it
      // lists.
      codes.push_back(0);
    } else if (cidKeyed) {
      codes.push_back(glyph.SID);
    } else {
      codes = glyph.Codes();
    }
    const double scaled = std::trunc(glyph.CharWidth / scale);
    const int32_t width = scaled > 1e9 ? 1000000000 : scaled < -1e9 ? -1000000000 : int32_t(scaled);
    encoding.AddCffCharsetEntry(glyph.Charname(), codes, j, width, glyph.IsSpaceChar);
    // Glyphs without a positive width still become entries but do not pull the mean down.
    if (width > 0) {
      sum += width;
      ++count;
    }
  }
  return count > 0 ? sum / count : 0;
}

// Any failure to load gives an empty result, so callers need not tell broken data from a font with
// TrueType outlines. The bytes are returned by value because the font object ends with this call.
std::vector<uint8_t> SfntCffTable(TStream& data) {
  TTrueTypeSfntWrapper font;
  try {
    LoadSfntProgram(data, font, true);
  } catch (const std::exception&) {
    return {};
  }
  if (font.OutlineType() != otfPostscript) return {};
  return font.CFF().Data();
}

std::string FontSubtype(const TPdfDictionary& dict) {
  std::string subtype;
  if (!dict.LookupName("Subtype", subtype)) dict.LookupName("SubType", subtype);
  return subtype;
}

// Lengths are compared first because std::equal reads as many characters from b as a has. The cast
// to uint8_t matters since tolower is undefined for negative values, which bytes above 127 can be
// as plain char.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
         });
}
