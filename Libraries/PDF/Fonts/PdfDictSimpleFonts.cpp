// The simple font classes: TrueType and Type 1.
#include <algorithm>
#include <cmath>

#include "Common/Exceptions.h"
#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/FindFont.h"
#include "Libraries/Font/TTFsfnt.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/Fonts/BuiltInFonts.h"
#include "Libraries/PDF/Fonts/NameUnicodeMapper.h"
#include "Libraries/PDF/Fonts/PdfDictTrueTypeFont.h"
#include "Libraries/PDF/Fonts/PdfDictType1Font.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// Scales by 1/1000, so a glyph coordinate of 500 comes out as 0.5. The count is set before the
// items so that six slots exist to be written.
void SetDefaultMatrix(TRealArray& matrix) {
  matrix.SetCount(6);
  const double values[6] = {0.001, 0, 0, 0.001, 0, 0};
  for (int32_t i = 0; i < 6; ++i)
    matrix.SetItem(i, values[i]);
}

// An empty slot and ".notdef" both mean that a code shows no glyph. The search for free codes, the
// named charset and the overlay of encodings all rest on this one test.
bool IsGlyphName(const std::string& name) {
  return !name.empty() && name != ".notdef";
}

// The shared two passes of adding characters to a simple font: names the font shows already keep
// their code; the others take free codes (no name, or width 0) from 1 upward.
template <class TNameOf, class TSetName>
bool AddCharactersToSimpleEncoding(TPdfDictBaseFont& font, const std::vector<TUnicodeWithEntry>& unicodes,
                                   TStringArray& searchTable, TIntArray& widths, bool trueType,
                                   TNameOf nameOf, TSetName setName) {
  TPdfEncoding& encoding = font.FontEncoding();
  // Reads both tables at the moment of the call. A code that was given a glyph name and a nonzero
  // width is therefore no longer free for the characters that follow. A code with a name but width
  // 0 does count as free and can be renamed.
  auto isFree = [&](int32_t c) { return !IsGlyphName(searchTable.GetItem(c)) || widths.GetItem(c) == 0; };
  auto findName = [&](const std::string& name) {
    // Scans upward, so a name held by several codes yields the lowest one; -1 means the name is
    // not in the table.
    for (int32_t c = 0; c < 256; ++c)
      if (searchTable.GetItem(c) == name) return c;
    return -1;
  };
  // Code 0 is left out of the count because the second pass does not hand it out either.
  int32_t freeCodes = 0;
  for (int32_t c = 1; c < 256; ++c)
    if (isFree(c)) ++freeCodes;
  // This pass finds out whether the characters fit before a code is assigned. Both callers return
  // on false before they save, so the font dictionary keeps its encoding and widths.
  for (const TUnicodeWithEntry& item : unicodes) {
    const std::string name = nameOf(item.Unicode);
    // A TrueType character without a glyph name rejects the whole request. For Type 1 such a
    // character goes on and is counted as one that needs a free code.
    if (trueType && !IsGlyphName(name)) return false;
    const int32_t code = name.empty() ? -1 : findName(name);
    if (code != -1) {
      // The name is there but its code has width 0, which isFree reads as available. Storing a
      // nonzero width here keeps the second pass from giving the code to another character.
      if (trueType && widths.GetItem(code) == 0) {
        widths.SetItem(code, item.Width);
        encoding.RememberUsedMapping(code, 1, item.Unicode, item.Width, item.Width);
      }
    } else if (freeCodes-- <= 0) {
      // The count is tested before it is lowered: with two free codes, two new names pass and the
      // third one finds 0 and ends here.
      return false;
    }
  }
  // Names are looked up again rather than remembered from the first pass, because setName changes
  // the table on the way. A character listed twice finds the name it was given the first time and
  // keeps that code.
  for (const TUnicodeWithEntry& item : unicodes) {
    const std::string name = nameOf(item.Unicode);
    int32_t code = name.empty() ? -1 : findName(name);
    if (code == -1) {
      // The lowest free code is taken, starting at 1.
      for (int32_t c = 1; c < 256 && code == -1; ++c)
        if (isFree(c)) code = c;
      if (code == -1) continue;
      setName(code, name);
    }
    // Runs for characters that already had a code too, so the width passed in replaces the one in
    // the table.
    encoding.MapCharcodeToUnicode(code, item.Unicode, item.Width);
    widths.SetItem(code, item.Width);
  }
  return true;
}

}  // namespace

// --- TrueType ---

bool TPdfDictFontTrueType::DoLoadFont(TPdfDictionary& fontDict) {
  // The order of the steps matters: the descriptor supplies the flags and the program, the
  // encoding comes next, and the fallbacks for standard fonts need both of them.
  subType_ = FontSubtype(fontDict);
  fontDict.LookupName("BaseFont", baseFontName_);
  rawBaseFontname_ = baseFontName_;
  fontDict.LookupName("Name", aliasName_);
  fontDict.LookupInteger("FirstChar", firstChar_);
  fontDict.LookupInteger("LastChar", lastChar_);
  fontDict.LookupReal("MissingWidth", missingWidth_);
  TPdfDictionary* descriptor = nullptr;
  if (fontDict.LookupDictionary("FontDescriptor", descriptor)) {
    LoadFontDescriptor(*descriptor);
    TPdfStream* stream = nullptr;
    if (descriptor->LookupStream("FontFile2", stream)) {
      fontFile_ = stream;
      fontFileId_ = StreamObjectID(*stream);
    }
    // A FontFile3 counts here only if its subtype is OpenType, in whatever case it is written.
    // Being read second, it replaces a FontFile2 found in the same descriptor.
    if (descriptor->LookupStream("FontFile3", stream) &&
        EqualsIgnoringCase(FontSubtype(*stream->Dictionary()), "OpenType")) {
      fontFile_ = stream;
      fontFileId_ = StreamObjectID(*stream);
    }
  }
  if (fontFile_) SetBaseFontName(baseFontName_);
  fontType_ = ftTrueType;
  SetDefaultMatrix(fontMatrix_);
  TPdfEncoding& encoding = FontEncoding();
  LoadSimpleFontWidthArray(encoding.Widths(), 1);
  encoding.SetEncodingType(etSimpleFontEncoding);
  LoadEncoding(encoding.EncodingArray());
  // A font that names no usable encoding (none, or /StandardEncoding) and is not symbolic shows its
  // codes by the standard encoding; an empty table would read every code as a space.
  const std::vector<std::string>& names = encoding.EncodingArray().Items();
  if (!fdFlags_.Contains(ffSymbolic) &&
      std::ranges::all_of(names, [](const std::string& n) { return n.empty(); }))
    LoadEncodingByName("StandardEncoding", encoding.EncodingArray());
  if (!fontFile_) {
    // A copy, because the name goes on from IsBuiltInFont to BuiltInFontByName while baseFontName_
    // has to keep what the dictionary says.
    std::string standard = baseFontName_;
    if (GlobalBuiltInFonts().IsBuiltInFont(standard)) {
      const TPdfBuiltInFont* builtIn = GlobalBuiltInFonts().BuiltInFontByName(standard);
      // An average width the descriptor supplied is kept; 0 stands for none given.
      if (builtIn && avgWidth_ == 0) avgWidth_ = builtIn->AvgWidth;
      // The published widths go in by glyph name, so the encoding array must be filled by now. A
      // Widths entry in the dictionary keeps them out altogether.
      if (!fontDict.ContainsKey("Widths"))
        LoadBase14FontWidths(standard, encoding.EncodingArray(), encoding.Widths());
    }
  }
  TPdfStream* toUnicode = nullptr;
  if (fontDict.LookupStream("ToUnicode", toUnicode))
    if (TStream* data = DecodedFontProgram(*toUnicode)) encoding.ReadToUnicodeCMap(data);
  if (fontFile_) {
    // The parsed font is dropped at the end of this block, and LoadEmbeddedCharset loads the
    // program again when the encoding is prepared. A stream that gives no data raises an error
    // here, unlike in the Type 1 class, which records the failure and goes on with the dictionary.
    TStream* data = DecodedFontProgram(*fontFile_);
    if (!data) throw ESfntError("The embedded font program of \"" + baseFontName_ + "\" cannot be read.");
    TTrueTypeSfntWrapper font;
    LoadSfntProgram(*data, font, false);
  }
  return true;
}

// Leaves the table as it was when the dictionary has no Encoding or names one other than the two
// accepted below. DoLoadFont relies on that: it looks for a table without names to decide on the
// standard encoding.
void TPdfDictFontTrueType::DoLoadEncoding(TStringArray& encoding) {
  if (!fontDict_) return;
  TPdfBaseObject* value = fontDict_->LookupAndResolve("Encoding");
  if (!value) return;
  if (value->ObjectType() == otName) {
    const std::string& name = static_cast<TPdfName*>(value)->Name();
    if (name == "WinAnsiEncoding" || name == "MacRomanEncoding") LoadEncodingByName(name, encoding);
  } else if (value->ObjectType() == otDictionary) {
    auto* dict = static_cast<TPdfDictionary*>(value);
    std::string type;
    // A missing Type is accepted; a Type that says something else makes the whole dictionary
    // ignored.
    if (dict->LookupName("Type", type) && type != "Encoding") return;
    // The order sets the precedence: StandardEncoding serves where BaseEncoding is absent, and the
    // Differences go last so that they override single codes of either.
    LoadEncodingByName("StandardEncoding", encoding);
    std::string base;
    if (dict->LookupName("BaseEncoding", base)) LoadEncodingByName(base, encoding);
    TPdfArray* differences = nullptr;
    if (dict->LookupArray("Differences", differences)) ApplyDifferences(*differences, encoding);
  }
}

// Without a program there is no charset to read and the encoding rests on the dictionary alone,
// which is no failure.
bool TPdfDictFontTrueType::DoPrepareEncoding() {
  if (fontFile_) LoadEmbeddedCharset();
  return true;
}

void TPdfDictFontTrueType::LoadEmbeddedCharset() {
  TPdfEncoding& encoding = FontEncoding();
  // Starts from the descriptor's flag and also treats a font without an Encoding entry as
  // symbolic. One of the two named encodings then overrules the flag: a font flagged symbolic with
  // WinAnsiEncoding is read through its (3,1) cmap, not (3,0).
  bool symbolic = fdFlags_.Contains(ffSymbolic) || !fontDict_ || !fontDict_->ContainsKey("Encoding");
  std::string encodingName;
  if (fontDict_ && fontDict_->LookupName("Encoding", encodingName) &&
      (encodingName == "WinAnsiEncoding" || encodingName == "MacRomanEncoding"))
    symbolic = false;
  TTrueTypeSfntWrapper font;
  // A program that does not load ends the method with the encoding untouched.
  if (!LoadEmbeddedSfnt(font, symbolic)) return;
  isTrueTypeFont_ = font.OutlineType() == otfTrueType;
  lineGap_ = font.Os_2().sTypoLineGap;
  unitsPerEM_ = font.Header().UnitsPerEm;
  // Symbolic fonts prefer cmap (3,0) and the others (3,1). Both fall back to (1,0), and
  // cmt_unknown remains when neither is there.
  if (symbolic)
    encoding.SetTTCmap(font.ExistCmap(3, 0) ? cmt_3_0 : font.ExistCmap(1, 0) ? cmt_1_0 : cmt_unknown);
  else
    encoding.SetTTCmap(font.ExistCmap(3, 1) ? cmt_3_1 : font.ExistCmap(1, 0) ? cmt_1_0 : cmt_unknown);
  TttCharset charset;
  BuildTrueTypeCharset(font, symbolic, charset);
  double sum = 0;
  AddSfntCharset(charset, encoding);
  for (int32_t i = 0; i < charset.Count(); ++i)
    sum += charset.GetCharsetEntry(i)->Width;
  // The plain mean over the charset's entries, those of width 0 included. It replaces the average
  // from the descriptor, and an empty charset gives 0 instead of a division by zero.
  avgWidth_ = charset.Count() > 0 ? sum / charset.Count() : 0;
  // The header's box stands in just where the descriptor left four zeros.
  if (fontBBox_.AllZero()) {
    fontBBox_.SetItem(0, font.Header().XMin);
    fontBBox_.SetItem(1, font.Header().YMin);
    fontBBox_.SetItem(2, font.Header().XMax);
    fontBBox_.SetItem(3, font.Header().YMax);
  }
}

// Works on tables read afresh from the dictionary, not on those the encoding holds. They are
// written back at the end, after the characters have found their codes.
bool TPdfDictFontTrueType::DoAddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes) {
  TStringArray names(256);
  LoadEncoding(names);
  TIntArray widths(256);
  LoadSimpleFontWidthArray(widths, 1);
  const TNameUnicodeMapper& mapper = GlobalNameUnicodeMapper();
  // One table serves both purposes here: it is searched for names and codes, and it is what
  // SaveEncoding receives. The Type 1 class needs two.
  const bool ok = AddCharactersToSimpleEncoding(
      *this, unicodes, names, widths, true, [&](int32_t unicode) { return mapper.GetGlyphName(unicode); },
      [&](int32_t code, const std::string& name) { names.SetItem(code, name); });
  if (!ok) return false;
  SaveEncoding(names);
  SaveSimpleFontWidthArray(widths);
  return true;
}

// --- Type 1 ---

TPdfDictFontType1::TPdfDictFontType1(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : TPdfDictBaseFont(objectManager, std::move(fontManager)),
      embeddedFont_(std::make_unique<TType1EmbeddedFont>()) {}

TPdfDictFontType1::~TPdfDictFontType1() = default;

// After false, programError_ holds the reader's own reason, which DoLoadFont wraps in a longer
// message. A later success does not clear it, so a caller that tries a second kind has to do so
// itself.
bool TPdfDictFontType1::LoadProgram(TPdfFontType kind, TPdfStream& stream) {
  // Programs come from documents: whatever the readers raise means only that this one cannot be used.
  try {
    if (embeddedFont_->LoadEmbeddedFontFile(kind, &stream)) return true;
    programError_ = "the program does not load";
  } catch (const std::exception& error) {
    programError_ = error.what();
  }
  return false;
}

bool TPdfDictFontType1::DoLoadFont(TPdfDictionary& fontDict) {
  subType_ = FontSubtype(fontDict);
  fontDict.LookupName("Name", aliasName_);
  fontDict.LookupName("BaseFont", baseFontName_);
  rawBaseFontname_ = baseFontName_;
  fontDict.LookupInteger("FirstChar", firstChar_);
  fontDict.LookupInteger("LastChar", lastChar_);
  fontType_ = ftType1;
  // Not the same as having a fontFile_. A FontFile counts as embedded even if its program fails to
  // load, a FontFile3 only if it decodes to some data. The flag decides below whether the
  // fallbacks for standard fonts apply.
  bool embedded = false;
  TPdfDictionary* descriptor = nullptr;
  if (fontDict.LookupDictionary("FontDescriptor", descriptor)) {
    LoadFontDescriptor(*descriptor);
    TPdfStream* stream = nullptr;
    if (descriptor->LookupStream("FontFile", stream)) {
      fontFile_ = stream;
      fontFileId_ = StreamObjectID(*stream);
      embedded = true;
      if (!LoadProgram(ftType1, *stream))
        programError_ = "Loading embedded FontFile for Type1 font failed (font: \"" + baseFontName_ +
                        "\"; object-ID: " + std::to_string(stream->ObjectID()) + "): " + programError_;
    } else if (descriptor->LookupStream("FontFile3", stream)) {
      fontFile_ = stream;
      fontFileId_ = StreamObjectID(*stream);
      TStream* data = DecodedFontProgram(*stream);
      if (data && data->GetSize() > 0) {
        embedded = true;
        if (LoadProgram(ftType1C, *stream)) {
        } else if (LoadProgram(ftType1, *stream)) {
          // A Type 1 program filed as CFF: file it as what it is.
          programError_.clear();
          // Both spellings of the key go, since the stream will no longer be filed as a CFF
          // program.
          stream->Dictionary()->DeleteKey("Subtype");
          stream->Dictionary()->DeleteKey("SubType");
          std::unique_ptr<TPdfBaseObject> moved;
          // The value is cloned before its key is deleted, because the descriptor owns the
          // original and drops it with the key.
          if (TPdfBaseObject* value = descriptor->Lookup("FontFile3")) moved = value->Clone();
          descriptor->DeleteKey("FontFile3");
          if (moved) descriptor->Add("FontFile", std::move(moved));
          descriptor->SetModified(true);
          // A stream held in the descriptor itself was copied.
          if (descriptor->LookupStream("FontFile", stream)) fontFile_ = stream;
        } else {
          programError_ = "Loading embedded FontFile for Type1C font failed (font: \"" + baseFontName_ +
                          "\"): " + programError_;
        }
      }
    }
  }
  const TPdfFontType programType = embeddedFont_->EmbeddedFontType();
  // A program that did not load reports no known type, and the font then stays ftType1.
  if (embedded && programType != ftUnknownFont) fontType_ = programType;
  if (embedded) {
    std::string cleaned = baseFontName_;
    // Bytes outside '!' to '~' and the PDF delimiters become underscores: "My Font(1)" turns into
    // "My_Font_1_". Bytes from 0x80 up are caught whether char is signed or not.
    for (char& c : cleaned)
      if (c < '!' || c > '~' || std::string_view("%()/<>[]{}").find(c) != std::string_view::npos) c = '_';
    SetBaseFontName(cleaned);
    isTrueTypeFont_ = false;
  } else {
    std::string face;
    TFontStyles styles;
    if (FindSubstituteFont(baseFontName_, face, styles)) isTrueTypeFont_ = false;
  }
  // Matrix and box of the program where the dictionary gives none.
  const bool fromProgram =
      programType == ftType1 || (programType == ftType1C && embeddedFont_->CffFont().Count() > 0);
  // fromProgram has already made sure that the CFF data holds at least one font, so index 0
  // exists.
  if (programType == ftType1C && fromProgram) isCidKeyed_ = embeddedFont_->CffFont().FontDict(0).IsCidFont();
  // The matrix is settled in three steps: what the dictionary gave, then the program's, then the
  // 1/1000 default. Each step runs only while the matrix is still all zero.
  if (fromProgram && fontMatrix_.AllZero()) {
    const TRealArray& matrix = embeddedFont_->FontMatrix();
    for (int32_t i = 0; i < 6 && i < matrix.Count(); ++i)
      fontMatrix_.SetItem(i, matrix.GetItem(i));
  }
  if (fontMatrix_.AllZero()) SetDefaultMatrix(fontMatrix_);
  if (fromProgram && fontBBox_.AllZero()) {
    const TIntArray& box = embeddedFont_->FontBBox();
    for (int32_t i = 0; i < 4 && i < box.Count(); ++i)
      fontBBox_.SetItem(i, box.GetItem(i));
  }
  if (fontBBox_.AllZero()) {
    // The last resort when neither descriptor nor program has a box: 1000 units wide and 1100
    // high.
    const int32_t box[4] = {-100, -250, 900, 850};
    for (int32_t i = 0; i < 4; ++i)
      fontBBox_.SetItem(i, box[i]);
  }
  TPdfEncoding& encoding = FontEncoding();
  encoding.SetEncodingType(etSimpleFontEncoding);
  if (!embedded) encoding.SetStandardFontName(baseFontName_);
  // Must come before the widths, because LoadBase14FontWidths finds them through the glyph names
  // in this array.
  LoadEncoding(encoding.EncodingArray());
  if (fontDict.ContainsKey("Widths")) {
    LoadSimpleFontWidthArray(encoding.Widths(), 1);
  } else if (!embedded) {
    std::string standard = baseFontName_;
    // A font that is neither embedded nor standard and lists no widths takes those of Helvetica,
    // so its text can still be measured.
    if (!GlobalBuiltInFonts().IsBuiltInFont(standard)) standard = "Helvetica";
    if (const TPdfBuiltInFont* builtIn = GlobalBuiltInFonts().BuiltInFontByName(standard)) {
      if (avgWidth_ == 0) avgWidth_ = builtIn->AvgWidth;
      LoadBase14FontWidths(builtIn->FontName, encoding.EncodingArray(), encoding.Widths());
    }
  }
  TPdfStream* toUnicode = nullptr;
  if (fontDict.LookupStream("ToUnicode", toUnicode))
    if (TStream* data = DecodedFontProgram(*toUnicode)) encoding.ReadToUnicodeCMap(data);
  if (fontFile_) fdFlags_.Exclude(ffForceBold);
  // A program that cannot be read leaves the font to its dictionary: names, widths and ToUnicode.
  return true;
}

// Two tables are in play. The base encoding of a font without a program goes into the font's own
// array, while the dictionary's entries go into the one passed in. In DoLoadFont these are the
// same array, so the dictionary overlays the base. DoAddCharactersToEncoding passes a separate
// table.
void TPdfDictFontType1::DoLoadEncoding(TStringArray& encoding) {
  TPdfEncoding& own = FontEncoding();
  bool namedAllowed = true;
  if (!fontFile_) {
    std::string standard = baseFontName_;
    // The result is dropped on purpose: the call matters for what it does to the name, which is
    // compared right after.
    GlobalBuiltInFonts().IsBuiltInFont(standard);
    if (standard == "ZapfDingbats" || standard == "Symbol") {
      LoadEncodingByName(standard, own.EncodingArray());
      // Symbol and ZapfDingbats keep their built-in encoding: a named encoding or BaseEncoding is
      // passed over, while Differences still apply.
      namedAllowed = false;
    } else {
      LoadEncodingByName("StandardEncoding", own.EncodingArray());
    }
  }
  own.SetCanUseUnicodesFromEncoding(GetCanUseUnicodesFromEncoding());
  if (!fontDict_) return;
  TPdfBaseObject* value = fontDict_->LookupAndResolve("Encoding");
  if (!value) return;
  if (value->ObjectType() == otName) {
    if (namedAllowed) LoadEncodingByName(static_cast<TPdfName*>(value)->Name(), encoding);
  } else if (value->ObjectType() == otDictionary) {
    auto* dict = static_cast<TPdfDictionary*>(value);
    std::string type;
    if (dict->LookupName("Type", type) && type != "Encoding") return;
    std::string base;
    if (namedAllowed && dict->LookupName("BaseEncoding", base)) LoadEncodingByName(base, encoding);
    TPdfArray* differences = nullptr;
    if (dict->LookupArray("Differences", differences)) ApplyDifferences(*differences, encoding);
  }
}

// Turns the Type 1 program into CFF in a new stream. The object keeps that stream in
// convertedFontFile_, because fontFile_ is a bare pointer and owns nothing.
void TPdfDictFontType1::ConvertType1Program() {
  auto converted = std::make_unique<TPdfStream>();
  if (!converted->Dictionary()) converted->SetDictionary(std::make_unique<TPdfDictionary>());
  bool ok = false;
  try {
    ok = embeddedFont_->ConvertType1FontFile(fontFile_, converted.get());
  } catch (const std::exception&) {
    ok = false;
  }
  // Taken over before the check below, so it is updated after a failed conversion as well.
  isPdfEmbedable_ = embeddedFont_->IsPdfEmbedable();
  // On failure the font keeps its Type 1 program.
  if (!ok || embeddedFont_->EmbeddedFontType() != ftType1C) return;
  converted->Dictionary()->AddName("Subtype", "Type1C");
  // Moving the unique_ptr leaves the stream at its address, so the pointer taken from it next
  // stays valid as long as convertedFontFile_ holds it.
  convertedFontFile_ = std::move(converted);
  fontFile_ = convertedFontFile_.get();
  fontType_ = ftType1C;
}

bool TPdfDictFontType1::DoPrepareEncoding() {
  if (!fontFile_) return true;
  // Has to precede LoadEmbeddedCharset, which branches on the program's type: a converted program
  // is read as CFF, one that stayed Type 1 through its charstrings.
  if (embeddedFont_->EmbeddedFontType() == ftType1) ConvertType1Program();
  try {
    LoadEmbeddedCharset();
  } catch (const std::exception& error) {
    // A program that fails while its glyphs are read: the names of the font's encoding stand in.
    programError_ = error.what();
    // Entries added before the error are removed, or the named ones would be put on top of them.
    FontEncoding().Charset().Clear();
    FontEncoding().SetEncodingMapType(emtCharName);
    LoadNamedCharset();
  }
  return true;
}

void TPdfDictFontType1::LoadEmbeddedCharset() {
  TPdfEncoding& encoding = FontEncoding();
  switch (embeddedFont_->EmbeddedFontType()) {
    case ftType1C: {
      lineGap_ = 0;
      const double average = AddCffCharset(embeddedFont_->CffFont(), encoding, false);
      encoding.SetIsSymbolFontEncoding(fdFlags_.Contains(ffSymbolic));
      // A charset without widths gives no positive average, and the descriptor's value then stays.
      if (average > 0) avgWidth_ = average;
      break;
    }
    case ftOpenType: {
      TTrueTypeSfntWrapper font;
      if (!LoadEmbeddedSfnt(font, fdFlags_.Contains(ffSymbolic))) break;
      // An OpenType file may carry either kind of outline. With PostScript outlines its CFF table
      // is read like a bare CFF program; otherwise the glyphs come through the sfnt tables and a
      // cmap.
      if (font.OutlineType() == otfPostscript) {
        // The glyphs of the CFF table, held for those that subset or extract the program.
        if (embeddedFont_->LoadCffProgram(font.CFF().Data())) {
          lineGap_ = 0;
          const double average = AddCffCharset(embeddedFont_->CffFont(), encoding, false);
          if (average > 0) avgWidth_ = average;
        }
        break;
      }
      lineGap_ = font.Os_2().sTypoLineGap;
      encoding.SetTTCmap(font.ExistCmap(3, 1) ? cmt_3_1 : font.ExistCmap(1, 0) ? cmt_1_0 : cmt_unknown);
      TttCharset charset;
      BuildTrueTypeCharset(font, fdFlags_.Contains(ffSymbolic), charset);
      AddSfntCharset(charset, encoding);
      break;
    }
    case ftType1:
      encoding.SetEncodingMapType(emtCharName);
      LoadType1Charset();
      break;
    // Reached among others when the program did not load: the glyph names of the encoding are then
    // what is left to build from.
    default:
      encoding.SetEncodingMapType(emtCharName);
      LoadNamedCharset();
      break;
  }
}

void TPdfDictFontType1::LoadNamedCharset() {
  // Every glyph name the font's encoding uses becomes one entry; the codes are assigned by name when
  // the encoding is built.
  TPdfEncoding& encoding = FontEncoding();
  std::vector<std::string> names;
  for (int32_t c = 0; c < 256; ++c) {
    const std::string& name = encoding.EncodingArray().GetItem(c);
    // A name used by several codes is entered once, at its first appearance. The linear search is
    // cheap, as there are at most 256 names.
    if (IsGlyphName(name) && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  // Running numbers, not glyph indices of a program. They start at 1 because IsGlyphName has
  // filtered out ".notdef", whose place is 0.
  int32_t glyph = 1;
  for (const std::string& name : names)
    encoding.AddTrueTypeCharsetEntry(name, {}, glyph++, true, 0, name == "space");
}

void TPdfDictFontType1::LoadType1Charset() {
  const TType1FontProgram& program = embeddedFont_->Type1FontProgram();
  const TType1CharstringsDict& glyphs = program.CharstringsDict;
  TPdfEncoding& encoding = FontEncoding();
  std::vector<int32_t> codes;
  for (int32_t g = 0; g < glyphs.Count(); ++g) {
    std::string name = glyphs.GetCharName(g);
    // The slash is cut off so that the name can equal the ones in the encoding table compared
    // below.
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    codes.clear();
    // Collects each code that shows the glyph: a space encoded at 32 and 160 gets both. A glyph
    // without a code is still entered, with an empty list.
    for (int32_t c = 0; c < 256 && c < program.Encoding.Count(); ++c)
      if (program.Encoding.GetItem(c) == name) codes.push_back(c);
    encoding.AddCffCharsetEntry(name, codes, g, 0, name == "space");
  }
}

bool TPdfDictFontType1::DoAddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes) {
  TStringArray names(256);
  LoadEncoding(names);
  TIntArray widths(256);
  LoadSimpleFontWidthArray(widths, 1);
  // What the font really shows, as opposed to names, which holds what the dictionary says. Keeping
  // them apart lets the search see built-in glyphs without copying those names into the saved
  // encoding.
  TStringArray effective(256);
  LoadEncodingByName("StandardEncoding", effective);
  // Empty and ".notdef" slots are skipped, so the layer beneath shows through.
  auto overlay = [&](const TStringArray& table) {
    for (int32_t c = 0; c < 256 && c < table.Count(); ++c)
      if (IsGlyphName(table.GetItem(c))) effective.SetItem(c, table.GetItem(c));
  };
  // Later layers win: the standard encoding, then the program's built-in one, then the dictionary.
  overlay(FontEncoding().BuiltInEncoding());
  overlay(names);
  TPdfEncoding& encoding = FontEncoding();
  const bool ok = AddCharactersToSimpleEncoding(
      *this, unicodes, effective, widths, false,
      [&](int32_t unicode) { return encoding.GetCharacterNameForUnicode(unicode); },
      [&](int32_t code, const std::string& name) {
        // Both tables take the new name: names so that it is saved, effective so that later
        // characters find it and see the code as taken.
        names.SetItem(code, name);
        effective.SetItem(code, name);
      });
  if (!ok) return false;
  SaveEncoding(names);
  SaveSimpleFontWidthArray(widths);
  return true;
}
