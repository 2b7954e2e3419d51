/*
 * Repairs sfnt fonts so that font engines accept them, and wraps a bare CFF program into an
 * OpenType font. The repair paths end in the overload that takes a loaded font and a description,
 * which runs numbered steps: styles, name, extra glyphs, cmap, widths, names, validation. The
 * stream overloads load and check the font first, and the one without a description derives it
 * from the font's own tables; the file overload works on a copy in memory. WrapCFF fills the
 * tables itself before it enters the same steps. The description is both input and output, since
 * names, styles and codes found on the way are written back to it.
 */
#include "Libraries/Font/FontRepair.h"

#include <algorithm>
#include <cmath>

#include "Common/AtomicFile.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/Font/CffFont.h"

namespace {

constexpr const char* kMissingTable = "Der Schrift fehlt die Tabelle \"%s\".";
constexpr const char* kNoGlyphs = "Die Schrift enthält keine Glyphen.";
constexpr const char* kUnreadableCff = "Das CFF-Programm der Schrift kann nicht gelesen werden.";
constexpr const char* kNoMapping = "Die Schrift \"%s\" ordnet keinem Zeichen eine Glyphe zu.";

// The bullet: a circle of radius 60 around (512, 512) of a 1024 em, four quadratic arcs.
const std::vector<int32_t> kBulletCoords = {572, 512, 572, 478, 546, 452, 512, 452, 478, 452, 452, 478,
                                            452, 512, 452, 546, 478, 572, 512, 572, 546, 572, 572, 546};
// One flag for each x, y pair above. Two off-curve points in a row imply an on-curve point halfway
// between them, so (572, 478) and (546, 452) meet at (559, 465).
const std::vector<bool> kBulletOnCurve = {true, false, false, true, false, false,
                                          true, false, false, true, false, false};

// A plain substring test without word boundaries, so "semibold" counts as "bold". It is
// case-sensitive, which is why the full name is lowercased before it comes here.
bool Contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

bool HasCode(TCharCodeGlyphIndexList& list, int32_t code) {
  return std::any_of(list.Items().begin(), list.Items().end(),
                     [code](const auto& e) { return e.CharCode == code; });
}

std::string RunningProgramName() {
  std::error_code error;
  // The link names the running executable. The name is cut at its first dot, so "viewer.bin" gives
  // "viewer"; a name without a dot stays whole, because find then returns npos. The error_code
  // overload keeps a failed read from throwing.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::string name = error ? std::string("Korvalen") : self.filename().string();
  return name.substr(0, name.find('.'));
}

// A font-unit value for a 16-bit field, clamped to its range.
int16_t Clamp16(double value) {
  // Truncation goes toward zero, so 712.9 gives 712 and -10.7 gives -10. The clamp must come
  // before the cast, since converting a double outside the range of int16_t is undefined.
  return int16_t(std::clamp<double>(std::trunc(value), -32768, 32767));
}

// The CFF program made acceptable to font engines: names, matrix, charstrings, codes, and a CID-keyed
// font of fewer than 255 glyphs padded with copies of glyph 0 up to CID 254.
void RepairCffProgram(TCffFont& cff, TFontData& fontData) {
  if (cff.Count() == 0) return;
  // The name goes whichever way it is missing: a name in the description replaces the one in the
  // program, and an empty one is filled from the program.
  if (!fontData.FontName.empty())
    cff.SetFontname(0, fontData.FontName);
  else
    fontData.FontName = cff.Fontname(0);
  TCffTopDictData& top = cff.FontDict(0);
  if (top.IsCidFont()) top.RepairMatrix();
  cff.RepairCharstrings();
  top.RemoveSupplementEncoding();
  if (!top.IsCidFont()) top.RepairCharcodes();
  const int32_t glyphs = top.CharsetCount();
  if (!top.IsCidFont() || glyphs < 1 || glyphs > 254) return;
  top.SetCidCount(255);
  std::vector<bool> present(255, false);
  // Marks the CIDs already taken, so that padding doesn't give one of them twice. With two glyphs
  // of CIDs 0 and 5, the loop below adds 1 to 4 and 6 to 254, which makes 255 glyphs.
  for (int32_t i = 0; i < glyphs; ++i)
    if (top.CharsetEntry(i).SID < 255) present[top.CharsetEntry(i).SID] = true;
  TMemoryStream glyph0(top.CharsetEntry(0).Charstring().Bytes());
  for (int32_t cid = 0; cid < 255 && top.CharsetCount() < 255; ++cid)
    if (!present[size_t(cid)]) top.Charset().Add(cid, glyph0);
}

// The advance width of every glyph of the program in units of an em of unitsPerEm; 0 where the
// charstrings give none.
std::vector<uint16_t> ProgramWidths(TCffFont& cff, int32_t unitsPerEm) {
  TCffTopDictData& top = cff.FontDict(0);
  std::vector<uint16_t> widths(size_t(top.CharsetCount()), 0);
  try {
    cff.ComputeCharacterWidths();
  } catch (const Exception&) {
    // Unreadable charstrings don't stop the wrapping: the widths stay 0 and WrapCFF can still take
    // them from the description.
    return widths;
  }
  // The first matrix item turns charstring units into ems, and 0.001 is the CFF default. A width
  // of 500 with unitsPerEm 2048 gives 500 * 0.001 * 2048 = 1024.
  const double topScale = top.HasFontMatrix() ? top.FontMatrix().GetItem(0) : 0.001;
  for (int32_t i = 0; i < top.CharsetCount(); ++i) {
    double scale = topScale;
    if (top.IsCidFont()) {
      const int32_t fd = top.FdSelect().FontDictIndex(i);
      // A CID-keyed font may have a matrix in the font dictionary of the glyph as well. The two
      // multiply when both exist, for example 0.001 * 1; without a top matrix the factor is 1 and
      // not the default 0.001, which would scale the glyph down twice.
      if (fd < top.FdArray().Count() && top.FdArray().CidFontDict(fd).HasFontMatrix())
        scale = (top.HasFontMatrix() ? topScale : 1) * top.FdArray().CidFontDict(fd).FontMatrix().GetItem(0);
    }
    widths[size_t(i)] = uint16_t(
        std::clamp<double>(std::trunc(top.CharsetEntry(i).CharWidth * scale * unitsPerEm), 0, 65535));
  }
  return widths;
}

}  // namespace

// Works byte by byte and keeps the length: "Arial (Bold)" becomes "Arial__Bold_", and a two-byte
// UTF-8 character becomes two underscores. The casts to uint8_t matter where char is signed, as
// bytes from 0x80 up would otherwise compare as negative.
std::string CleanPostscriptName(const std::string& name) {
  std::string clean = name;
  for (char& c : clean)
    if (uint8_t(c) < '!' || uint8_t(c) > '~' ||
        std::string_view("%()/<>[]{}").find(c) != std::string_view::npos)
      c = '_';
  return clean;
}

void TFontRepair::RebuildNames(TTrueTypeSfntWrapper& font, TFontData& fontData, TFontStyles styles) {
  TttName& names = font.Names();
  // Read before Clear, which would otherwise lose the version string that is written back below.
  const std::string version = names.GetByIndex(ntVersionString);
  // A name with characters a PostScript name cannot hold (a damaged name table gives any) is cleaned.
  const std::string postscript =
      CleanPostscriptName(fontData.PostscriptName.empty() ? fontData.FontName : fontData.PostscriptName);
  fontData.PostscriptName = postscript;
  const std::string style = styles.Contains(fsBold)     ? "Bold"
                            : styles.Contains(fsItalic) ? "Italic"
                                                        : "Regular";
  const std::string extractedBy = ProgramName.empty() ? RunningProgramName() : ProgramName;
  names.Clear();
  std::vector<std::pair<int32_t, int32_t>> seen;
  // One set of names goes in for the platform and encoding of each cmap subtable. The cmap must
  // therefore be final by now, and a font without subtables gets no names from this loop.
  for (int32_t i = 0; i < font.CMap().Count(); ++i) {
    const TCustomCMapItem& item = font.CMap().GetItem(i);
    names.SelectPlatformAndEncoding(item.PlatformID, item.EncodingID);
    names.AddName(ntFamilyName, fontData.FontName);
    names.AddName(ntSubFamilyName, style);
    names.AddName(ntFontIdentifier, fontData.FontName);
    names.AddName(ntFullFontName, fontData.FontName);
    names.AddName(ntVersionString, version);
    names.AddName(ntPostscriptName, postscript);
    const std::pair<int32_t, int32_t> pair{item.PlatformID, item.EncodingID};
    if (std::find(seen.begin(), seen.end(), pair) != seen.end())
      names.AddName(ntDescription, names.GetByIndex(ntDescription) + " (extracted by " + extractedBy + ")");
    else
      names.AddName(ntDescription, "extracted by " + extractedBy);
    seen.push_back(pair);
  }
}

void TFontRepair::RepairTrueTypeFont(TTrueTypeSfntWrapper& font, TFontData& fontData) {
  const bool trueType = font.OutlineType() == otfTrueType;
  TCharCodeGlyphIndexList& list = fontData.CharCodeGlyphIndexList();
  // Whether the font came without widths, before glyphs added here bring some.
  bool withoutWidths = true;
  // Stops at the first glyph with an advance, so a single non-zero width is enough for the font to
  // count as having widths. A table without metrics counts as having none.
  for (int32_t g = 0; g < font.Hmtx().NumGlyphs() && withoutWidths; ++g)
    withoutWidths = font.Hmtx().GetMetric(g).advanceWidth == 0;
  // 1. Styles from the full name, else from the OS/2 selection.
  TttName& names = font.Names();
  const std::string fullName = AsciiLower(names.GetByIndex(ntFullFontName));
  TFontStyles styles;
  for (const char* word : {"bold", "fett", "heavy", "black"})
    if (Contains(fullName, word)) styles.Include(fsBold);
  for (const char* word : {"italic", "kursiv"})
    if (Contains(fullName, word)) styles.Include(fsItalic);
  // The selection bits count only when the name gave nothing: a font named "Arial Bold" with the
  // italic bit set stays bold only. Bit 0 is italic and bit 5 is bold.
  if (styles.Empty()) {
    if (font.Os_2().fsSelection & 0x01) styles.Include(fsItalic);
    if (font.Os_2().fsSelection & 0x20) styles.Include(fsBold);
  }
  // Italic holds only if both the post table and the caret slope show a slant, whatever the name
  // or the selection says.
  if (font.Post().ItalicAngle == 0 || font.Hhea().CaretSlopeRun == 0) styles.Exclude(fsItalic);
  fontData.FontStyles = styles;
  // 2. A name.
  if (fontData.FontName.empty()) fontData.FontName = names.GetByIndex(ntFullFontName);
  if (fontData.FontName.empty()) fontData.FontName = "NewFont";
  // 3. Glyph 0 is .notdef: characters mapped to it get a copy.
  if (RepairOptions.Contains(fontRepairOption_Glyph0Mapping) &&
      std::any_of(list.Items().begin(), list.Items().end(),
                  [](const auto& e) { return e.CharCode != 0 && e.GlyphIndex == 0; })) {
    // A font that cannot take another glyph keeps the characters on glyph 0.
    const int32_t copy = font.CopyGlyph(0);
    for (int32_t i = 0; i < list.Count() && copy >= 0; ++i)
      if (list.GetCharCode(i) != 0 && list.GetGlyphIndex(i) == 0) list.SetGlyphIndex(i, copy);
  }
  // 4. The bullet glyph.
  if (RepairOptions.Contains(fontRepairOption_AddBulletGlyph) && trueType) {
    KV_ASSERT_MSG(RepairOptions.Contains(fontRepairOption_Cmap), "can only be used with repair cmap option");
    KV_ASSERT_MSG(!cmapRepaired_, "do before repair cmap");
    KV_ASSERT_MSG(!bulletRemapped_, "do before bullet is remapped");
    const int32_t bullet = font.AddGlyph(kBulletCoords, kBulletOnCurve, 1024);
    if (bullet >= 0 && !HasCode(list, 183)) list.Add(183, bullet, 0);
  }
  // 5. Bullet and paragraph sign on the space glyph.
  if (RepairOptions.Contains(fontRepairOption_RemapBulletAndParagraphSign)) {
    KV_ASSERT_MSG(RepairOptions.Contains(fontRepairOption_Cmap), "can only be used with repair cmap option");
    KV_ASSERT_MSG(!cmapRepaired_, "do before repair cmap");
    int32_t space = 0;
    // A font without a space character leaves this at glyph 0. If several entries have code 32,
    // the last one counts.
    for (const auto& entry : list.Items())
      if (entry.CharCode == 32) space = entry.GlyphIndex;
    if (!trueType && !HasCode(list, 183)) {
      list.Add(183, space, 0);
      bulletRemapped_ = true;
    } else if (trueType && !HasCode(list, 182)) {
      list.Add(182, space, 0);
    }
  }
  // 6. The cmap from the description.
  // Codes of glyphs the font does not hold map to nothing.
  const int32_t glyphCount = font.Maxp().NumGlyphs;
  if (RepairOptions.Contains(fontRepairOption_Cmap)) {
    TCharCodeGlyphIndexList held;
    for (const auto& entry : list.Items())
      if (entry.GlyphIndex >= 0 && entry.GlyphIndex < glyphCount)
        held.Add(entry.CharCode, entry.GlyphIndex, entry.CharWidth);
    // Raised before the old cmap is cleared. A description without any codes ends here too, not
    // only one whose glyphs are all out of range.
    if (held.Count() == 0) throw ESfntError(FormatMessageText(kNoMapping, {fontData.FontName}));
    font.CMap().Clear();
    font.CMap().Add_1_0_Map(held);
    font.CMap().Add_3_1_Map(held);
    // The bullet steps assert that this is still false: codes they add to the list after the cmap
    // is built would not reach the font.
    cmapRepaired_ = true;
  }
  // 7. Widths from the description when the font has none: every glyph gets an entry, the glyphs the
  // description gives a width that width.
  if (RepairOptions.Contains(fontRepairOption_Hmtx) && withoutWidths) {
    list.SortByGlyphIndex();
    font.Hmtx().SetNumGlyphs(glyphCount);
    // Description widths are in thousandths of an em. A width of 500 in a font of 2048 units gives
    // 500 * 2.048 = 1024.
    const double scale = font.Header().UnitsPerEm / 1000.0;
    for (const auto& entry : list.Items())
      if (entry.GlyphIndex >= 0 && entry.GlyphIndex < font.Hmtx().NumGlyphs() && entry.CharWidth > 0)
        font.Hmtx().SetMetric(entry.GlyphIndex, {uint16_t(int32_t(entry.CharWidth * scale)), 0});
  }
  // 8. Names.
  if (RepairOptions.Contains(fontRepairOption_Name)) RebuildNames(font, fontData, styles);
  // 9. A last glyph with an outline.
  TttLoca& loca = font.Loca();
  // The loca table has one offset more than there are glyphs, so with 4 offsets the last glyph is
  // 2. If it is empty, a copy of the first glyph with an outline is requested, and the loop ends
  // there because one copy is enough.
  if (loca.OffsetCount() >= 2 && font.Glyph().IsEmptyGlyph(loca.OffsetCount() - 2))
    for (int32_t i = 0; i + 1 < loca.OffsetCount(); ++i)
      if (!font.Glyph().IsEmptyGlyph(i)) {
        font.CopyGlyph(i);
        break;
      }
  // 10.
  font.ValidateTables(styles);
}

void TFontRepair::LoadFont(TStream& fontStream, TTrueTypeSfntWrapper& font) const {
  // Set before loading so that it already applies while the cmap is read; the repair may replace
  // that table anyway.
  font.CMap().IgnoreErrors = true;
  fontStream.SetPosition(0);
  font.LoadFromStream(fontStream);
  // Without these nothing tells the glyphs, their size or their metrics: such a font is not made up.
  std::vector<const char*> needed = {"head", "hhea", "maxp"};
  if (font.OutlineType() == otfTrueType)
    needed.insert(needed.end(), {"loca", "glyf"});
  else
    needed.push_back("CFF ");
  // A missing hmtx is tolerated only when the repair is allowed to fill in widths itself.
  if (!RepairOptions.Contains(fontRepairOption_Hmtx)) needed.push_back("hmtx");
  for (const char* tag : needed)
    if (!font.HasTableRecord(SfntTagOf(tag)))
      throw ESfntError(FormatMessageText(kMissingTable, {std::string_view(tag, 4)}));
  if (font.Maxp().NumGlyphs <= 0) throw ESfntError(kNoGlyphs);
}

// A null or empty stream is left alone without an error. Loading and repair errors are thrown
// before the save, so the stream's content is not overwritten by then.
void TFontRepair::RepairTrueTypeFont(TStream* fontStream, TFontData& fontData) {
  if (!fontStream || fontStream->GetSize() == 0) return;
  TTrueTypeSfntWrapper font;
  LoadFont(*fontStream, font);
  RepairTrueTypeFont(font, fontData);
  font.SaveToStream(*fontStream);
}

// This font object serves only to build the description. The overload called at the end rewinds
// the stream and loads the font again.
void TFontRepair::RepairTrueTypeFont(TStream* fontStream) {
  if (!fontStream || fontStream->GetSize() == 0) return;
  TTrueTypeSfntWrapper font;
  LoadFont(*fontStream, font);
  TFontData data;
  TttName& names = font.Names();
  const bool windows = font.Os_2().usWinAscent != 0;
  using TPair = std::pair<int32_t, int32_t>;
  // The pairs are platform and encoding: 3, 1 is Windows Unicode, 3, 0 Windows symbol, 1, 0
  // Macintosh Roman and 0, 3 Unicode. A non-zero usWinAscent puts the Windows entries first.
  const std::vector<TPair> nameOrder =
      windows ? std::vector<TPair>{{3, 1}, {3, 0}, {1, 0}} : std::vector<TPair>{{0, 3}, {1, 0}};
  const std::vector<TPair> cmapOrder = windows ? std::vector<TPair>{{3, 1}, {3, 0}, {0, 3}, {1, 0}}
                                               : std::vector<TPair>{{0, 3}, {1, 0}, {3, 1}, {3, 0}};
  if (windows) {
    if (font.Os_2().fsSelection & 0x01) data.FontStyles.Include(fsItalic);
    if (font.Os_2().fsSelection & 0x20) data.FontStyles.Include(fsBold);
  } else {
    if (font.Header().MacStyles.Contains(msItalic)) data.FontStyles.Include(fsItalic);
    if (font.Header().MacStyles.Contains(msBold)) data.FontStyles.Include(fsBold);
  }
  // Goes on to the next encoding until one gives a full name. Each encoding tried overwrites the
  // family and PostScript names as well, so the three come from the same encoding.
  for (const auto& [platformID, encodingID] : nameOrder) {
    if (!data.FontName.empty()) break;
    if (!names.ExistsEncoding(platformID, encodingID)) continue;
    names.SelectPlatformAndEncoding(platformID, encodingID);
    data.FontName = names.GetByIndex(ntFullFontName);
    data.FamilyName = names.GetByIndex(ntFamilyName);
    data.PostscriptName = names.GetByIndex(ntPostscriptName);
  }
  const TCustomCMapItem* map = nullptr;
  for (const auto& [platformID, encodingID] : cmapOrder)
    if (!map) map = font.CMap().FindCmap(platformID, encodingID);
  if (!map && font.CMap().Count() > 0) map = &font.CMap().GetItem(0);
  const int32_t glyphCount = font.Maxp().NumGlyphs;
  if (map && glyphCount > 0) {
    TGlyphToCmapCodesMapping codes;
    // The export is indexed by glyph, and one glyph may have several codes. If codes 65 and 913
    // share glyph 36, both are added with glyph 36. Width 0 means that the description gives none.
    map->ExportMapping(codes, 0, glyphCount - 1);
    for (size_t glyph = 0; glyph < codes.size(); ++glyph)
      for (const int32_t code : codes[glyph])
        data.AddCharcode(code, int32_t(glyph), 0);
  }
  RepairTrueTypeFont(fontStream, data);
}

// The file is written only after the repair in memory has succeeded, so a font that cannot be
// repaired leaves it as it was.
void TFontRepair::RepairTrueTypeFont(const std::filesystem::path& fileName) {
  TMemoryStream stream(ReadFileBytes(fileName));
  RepairTrueTypeFont(&stream);
  WriteFileAtomically(fileName, [&stream](TStream& target) {
    target.WriteBuffer(stream.View());
    return true;
  });
}

// Changes all three arguments: fontStream receives the font, cffStream is replaced by the repaired
// program, and the description gets cleaned names and the styles found by the repair.
void TFontRepair::WrapCFF(TStream& cffStream, TStream& fontStream, TFontData* fontData) {
  KV_ASSERT_MSG(fontData, "FontData must be assigned.");
  TFontData& data = *fontData;
  // The description measures in thousandths of an em and the tables in font units: with UPM 2048,
  // an ascent of 750 becomes 1536.
  const double scale = data.UPM / 1000.0;
  // 1. 2.
  data.PostscriptName = CleanPostscriptName(data.PostscriptName);
  // 3.
  TTrueTypeSfntWrapper font;
  font.Initialize(otfPostscript);
  font.SetSfntVersion(kSfntVersionOpenType);
  TttHead& head = font.Header();
  head.FontRevision = 0x00010000;
  // 4. The box, each value clamped to the 16-bit fields.
  TIntArray& box = data.FontBBox();
  head.XMin = Clamp16(box.GetItem(0) * scale);
  head.YMin = Clamp16(box.GetItem(1) * scale);
  head.XMax = Clamp16(box.GetItem(2) * scale);
  head.YMax = Clamp16(box.GetItem(3) * scale);
  // Mends an inverted box. XMin 100 with XMax 50 gives XMin 0, while XMin 10 with XMax -20 gives
  // XMin -20, so XMin doesn't end up above XMax.
  if (head.XMax < head.XMin) head.XMin = head.XMax > 0 ? 0 : head.XMax;
  if (head.YMax < head.YMin) head.YMin = 0;
  if (box.GetItem(2) < data.MaxCharWidth) head.XMax = Clamp16(data.MaxCharWidth * scale);
  head.MacStyles = {};
  head.LowestRecPPEM = 3;
  head.FontDirectionHint = fdhLeftToRightNeutrals;
  head.OffsetType = otSmall;
  head.UnitsPerEm = data.UPM;
  // 5.
  TttHhea& hhea = font.Hhea();
  hhea.Ascender = data.Ascent != 0 ? Clamp16(data.Ascent * scale) : head.YMax;
  hhea.Descender = data.Descent != 0 ? Clamp16(data.Descent * scale) : -head.YMin;
  hhea.LineGap = int32_t(std::nearbyint(data.LineGap));
  hhea.MinLeftSideBearing = hhea.MinRightSideBearing = 0;
  hhea.XMaxExtent = 2048;
  hhea.CaretSlopeRise = 1;
  hhea.CaretSlopeRun = 0;
  hhea.MetricDataFormat = 0;
  // 6. 7. 8.
  TttMaxp& maxp = font.Maxp();
  // Version 0.5, the one for fonts with CFF outlines. The post version 3.0 below carries no glyph
  // names.
  maxp.Version = 0x00005000;
  TttPost& post = font.Post();
  post.Version = 0x00030000;
  // The field is 16.16 fixed point, so -12 degrees is stored as -786432.
  post.ItalicAngle = int32_t(std::lround(data.ItalicAngle * 65536.0));
  post.UnderlinePosition = data.UnderlinePosition;
  post.UnderlineThickness = data.UnderlineThickness;
  post.IsFixedPitch = 0;
  TttOS_2& os2 = font.Os_2();
  os2.Version = 2;
  os2.usWinAscent = hhea.Ascender;
  os2.usWinDescent = hhea.Descender;
  os2.usWidthClass = 5;
  os2.usWeightClass = data.Weight != 0 ? data.Weight : 400;
  os2.fsSelection = 0x40;
  // 9. 10. The CFF program repaired in place. The font has the glyphs of the program, each with the
  // width its charstring gives unless the description has one.
  TCffFont cff;
  if (!cff.LoadFromStream(cffStream) || cff.Count() == 0) throw ESfntError(kUnreadableCff);
  RepairCffProgram(cff, data);
  // Must follow the repair, which can add glyphs and change charstrings. The size of this list
  // sets the glyph count in hhea, maxp and hmtx alike.
  const std::vector<uint16_t> widths = ProgramWidths(cff, data.UPM);
  const std::vector<uint8_t> repaired = cff.SaveToBytes();
  // Emptied first, so that no old bytes remain behind a shorter program. The stream and the CFF
  // table then hold the same bytes.
  cffStream.SetSize(0);
  cffStream.SetPosition(0);
  cffStream.WriteBuffer(repaired);
  font.CFF().Data() = repaired;
  const int32_t n = int32_t(widths.size());
  // 11. 12.
  hhea.NumberOfHMetrics = n;
  maxp.NumGlyphs = n;
  font.Hmtx().SetNumGlyphs(n);
  for (size_t g = 0; g < widths.size(); ++g)
    font.Hmtx().SetMetric(int32_t(g), {widths[g], 0});
  if (data.FontName.size() > 31) data.FontName.resize(31);
  font.Names().SelectPlatformAndEncoding(3, 1);
  font.Names().AddName(ntFamilyName, data.FontName);
  // 13.
  TCharCodeGlyphIndexList& list = data.CharCodeGlyphIndexList();
  list.SortByGlyphIndex();
  hhea.AdvanceWidthMax = 0;
  for (const uint16_t width : widths)
    hhea.AdvanceWidthMax = std::max<int32_t>(hhea.AdvanceWidthMax, width);
  for (const TCharCodeGlyphIndex& entry : list.Items()) {
    // A missing or negative width becomes 0 and leaves the program's width in place. A positive
    // one replaces it, and the maximum covers both sources.
    const uint16_t width = uint16_t(int32_t(std::max(entry.CharWidth, 0) * scale));
    hhea.AdvanceWidthMax = std::max<int32_t>(hhea.AdvanceWidthMax, width);
    if (entry.GlyphIndex >= 0 && entry.GlyphIndex < n && width > 0)
      font.Hmtx().SetMetric(entry.GlyphIndex, {width, 0});
  }
  // 14.
  RepairTrueTypeFont(font, data);
  font.SaveToStream(fontStream);
}
