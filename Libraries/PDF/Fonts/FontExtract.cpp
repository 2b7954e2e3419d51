/*
 * Takes the font programs embedded in a PDF, repairs them into usable font files and hands them to
 * the font manager, either from memory or as files on disk. ExtractAndInstallFonts drives the run:
 * it decodes each font's program and passes it to ExtractFontProgram, which repairs a copy,
 * registers or writes it, and returns the file name. The repair draws on a TFontData that
 * FillRepairFontData must fill beforehand from the program and the font dictionary. The
 * bisInstalled state on each font is shared between these steps and keeps a font from being
 * handled twice.
 */
#include "Libraries/PDF/Fonts/FontExtract.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "Common/Exceptions.h"
#include "Common/TextFormat.h"
#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/FontData.h"
#include "Libraries/Font/FontRepair.h"
#include "Libraries/PDF/Fonts/FontManager.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRepairFailed = "Schrift \"%s\" konnte nicht repariert werden:\r\n%s";

// The kind of program a font carries: a simple Type 1 font may hold a CFF or OpenType program.
TPdfFontType ProgramType(const TPdfDictBaseFont& font) {
  if (const auto* type1 = dynamic_cast<const TPdfDictFontType1*>(&font))
    if (type1->EmbeddedFontType() == ftType1C || type1->EmbeddedFontType() == ftOpenType)
      return type1->EmbeddedFontType();
  return font.FontType();
}

// Gives ftUnknownFont for a font that is not Type 0 or has no descendant, so callers can compare
// the result without a null check.
TPdfFontType DescendantType(const TPdfDictBaseFont& font) {
  const auto* type0 = dynamic_cast<const TPdfDictFontType0*>(&font);
  const TCustomCIDFont* descendant = type0 ? type0->DescendantFont() : nullptr;
  return descendant ? descendant->FontType() : ftUnknownFont;
}

// A null Status means that no message is raised for the font.
struct TProgramKind {
  const char* Status = nullptr;
  const char* Extension = ".dat";
};

// A Type 0 font is a wrapper, so its extension follows the descendant: over a TrueType descendant
// it gives ".ttf", over an unknown one ".dat".
TProgramKind KindOf(TPdfFontType type, TPdfFontType descendant) {
  switch (type) {
    case ftType0:
      return {"CID-Schrift %s wird gespeichert.", descendant == ftTrueType ? ".ttf"
                                                  : descendant == ftType1C || descendant == ftOpenType
                                                      ? ".otf"
                                                      : ".dat"};
    case ftType1:
      return {"Postscript-Schrift %s wird gespeichert.", ".pfb"};
    case ftTrueType:
      return {"TrueType-Schrift %s wird gespeichert.", ".ttf"};
    case ftType1C:
      return {"Type1C-Schrift %s wird gespeichert.", ".otf"};
    case ftOpenType:
      return {"OpenType-Schrift %s wird gespeichert.", ".otf"};
    default:
      return {};
  }
}

// Rewrites the program in place. Kinds other than TrueType, OpenType and Type1C pass through
// unchanged, so a Type 0 font has to come in under its descendant's kind to be repaired.
void Repair(TPdfFontType kind, TMemoryStream& program, TFontData& data) {
  TFontRepair repair;
  if (kind == ftTrueType || kind == ftOpenType) {
    repair.RepairOptions = {fontRepairOption_Cmap,           fontRepairOption_Hmtx,
                            fontRepairOption_Name,           fontRepairOption_Glyph0Mapping,
                            fontRepairOption_AddBulletGlyph, fontRepairOption_RemapBulletAndParagraphSign};
    repair.RepairTrueTypeFont(&program, data);
  } else if (kind == ftType1C) {
    repair.WrapCFF(program, program, &data);
  }
}

// Family, weight and underline of the first font of a CFF program.
void FillFromCff(TPdfDictBaseFont& font, TFontData& data) {
  // The decoded stream is only borrowed here. When it is missing or not readable as CFF, data
  // keeps its cleared values and the caller's fallbacks to the dictionary apply.
  TStream* program = font.FontFile() ? DecodedFontProgram(*font.FontFile()) : nullptr;
  if (!program) return;
  program->SetPosition(0);
  TCffFont cff;
  if (!cff.LoadFromStream(*program)) return;
  KV_ASSERT_MSG(cff.TopDictIndex().Count() > 0, "CFF program without Top DICT");
  const TCffTopDictData& top = cff.FontDict(0);
  data.FamilyName = top.FamiliyName;
  data.Weight = top.Weight == "Light" ? 300 : top.Weight == "Medium" ? 500 : 400;
  data.UnderlinePosition = top.UnderLinePosition;
  data.UnderlineThickness = top.UnderLineThickness;
  // The first matrix element is the size of one glyph unit: 0.001 gives 1000 units per em,
  // 0.00048828125 gives 2048. Rounding absorbs the inexact division; a missing, zero or negative
  // scale ends at 1000.
  const double scale = font.FontMatrix().Count() > 0 ? font.FontMatrix().GetItem(0) : 0;
  const int32_t unitsPerEm = scale > 0 ? int32_t(std::nearbyint(1 / scale)) : 0;
  data.UPM = unitsPerEm > 0 ? unitsPerEm : 1000;
}

}  // namespace

// Values from a CFF program go in first, and the dictionary then fills family, weight, angle and
// box only where they are still empty or zero. Pitch, ascent, descent, line gap and the character
// range come from the dictionary regardless.
void FillRepairFontData(TPdfDictBaseFont& font, TFontData& data) {
  data.Clear();
  if (ProgramType(font) == ftType1C || (font.FontType() == ftType0 && DescendantType(font) == ftType1C))
    FillFromCff(font, data);

  TPdfEncoding& encoding = font.FontEncoding();
  struct TSymbolEntry {
    int32_t Code, Glyph, Width;
  };
  std::vector<TSymbolEntry> symbolEntries;
  for (int32_t i = 0; i < encoding.NumCharsetEntries(); ++i) {
    const TPdfCharsetEntry& entry = encoding.GetCharsetEntry(i);
    const int32_t width = std::max(entry.FontWidth, 0);
    data.MaxCharWidth = std::max(data.MaxCharWidth, width);
    const int32_t code = entry.MappedCharcode;
    // A glyph without contours is dropped unless it is the space, which is blank by nature. The
    // maximum width above has already counted the dropped entries.
    if (code < 0 || code > 0xFFFF || (!entry.HasContours && code != 32)) continue;
    data.AddCharcode(code, entry.GlyphIndex, width);
    if (code >= 0xF020 && code <= 0xF0FF) {
      symbolEntries.push_back({code, entry.GlyphIndex, width});
    }
  }
  if (encoding.IsSymbolFontEncoding()) {
    // Symbol fonts map their glyphs at U+F020..U+F0FF; the low byte shows them as well. A low byte
    // another entry maps stays with that entry.
    std::set<int32_t> taken;
    // All entries are scanned before the first alias is added, so the outcome does not depend on
    // their order. For example, U+F041 is also mapped at 0x41 unless some entry already has 0x41;
    // of two symbol entries with the same low byte, the first wins.
    for (int32_t i = 0; i < encoding.NumCharsetEntries(); ++i) {
      const int32_t code = encoding.GetCharsetEntry(i).MappedCharcode;
      if (code >= 32 && code <= 255) taken.insert(code);
    }
    for (const TSymbolEntry& entry : symbolEntries)
      if (taken.insert(entry.Code & 0xFF).second)
        data.AddCharcode(entry.Code & 0xFF, entry.Glyph, entry.Width);
  }

  if (data.FontName.empty()) data.FontName = font.BaseFontName();
  if (data.FamilyName.empty()) data.FamilyName = font.FontFamily();
  data.IsFixedPitch = font.IsFixedPitch();
  if (data.ItalicAngle == 0) data.ItalicAngle = font.ItalicAngle();
  if (data.Weight == 0) data.Weight = font.FontWeight() != 0 ? font.FontWeight() : 400;
  TIntArray& box = data.FontBBox();
  if (box.AllZero())
    for (int32_t i = 0; i < 4 && i < font.FontBBox().Count(); ++i)
      box.SetItem(i, font.FontBBox().GetItem(i));
  data.Ascent = int32_t(std::nearbyint(font.Ascent()));
  data.Descent = int32_t(std::nearbyint(font.Descent()));
  data.LineGap = font.Leading();
  data.FirstChar = font.FirstChar();
  data.LastChar = font.LastChar();
}

// Returns the path of the written file. An empty result can mean that nothing was extracted, that
// the font was registered from memory, or that no file could be made; the font's registered state
// tells these apart.
std::string ExtractFontProgram(TPdfFontManager& manager, TPdfDictBaseFont& font, TStream& program) {
  const TPdfFontType type = ProgramType(font);
  if (font.Registered() || type == ftType3 || !manager.ExtractSubsets()) return {};
  const TPdfFontType descendant = DescendantType(font);
  TPdfFontType repairKind = type;
  // Only the repair looks through to the descendant; type stays ftType0 for the status message and
  // the registration test below.
  if (type == ftType0 && (descendant == ftTrueType || descendant == ftType1C || descendant == ftOpenType))
    repairKind = descendant;

  TFontData data;
  FillRepairFontData(font, data);
  const std::string fontName = data.FontName;
  // The repair overwrites its stream, so it works on a copy and the caller's decoded program stays
  // intact.
  TMemoryStream copy;
  program.SetPosition(0);
  copy.CopyFrom(program, program.GetSize());
  try {
    Repair(repairKind, copy, data);
  } catch (const std::exception& error) {
    // Without a name the message would identify nothing, so the original exception goes on
    // unchanged.
    if (font.RawBaseFontname().empty()) throw;
    throw Exception(FormatMessageText(kRepairFailed, {font.RawBaseFontname(), error.what()}));
  }

  // Success here ends the work without a file; a failed registration falls through to writing one.
  if (manager.InstallFontsFromMem() && manager.RegisterFontFromMemory(copy)) {
    font.AddInitState(bisInstalled);
    font.SetRegistered();
    return {};
  }
  const TProgramKind kind = KindOf(type, descendant);
  if (kind.Status && manager.GetProgress())
    manager.GetProgress()->RaiseStatusDetailEvent(FormatMessageText(kind.Status, {fontName}));
  if (std::string_view(kind.Extension) == ".ttf") manager.SetHasTTFSubset();

  const std::string file = manager.WriteFontFile(fontName, kind.Extension, copy.Bytes());
  if (file.empty()) {
    // No file can be made (the folder cannot be made, or holds no new file): the program may still be
    // registered from memory.
    if (manager.RegisterFontFromMemory(copy)) {
      font.AddInitState(bisInstalled);
      font.SetRegistered();
    }
    return {};
  }

  // A plain Type 1 program is written as a file but not registered from it.
  const bool registrable = type == ftType0 || type == ftTrueType || type == ftType1C || type == ftOpenType;
  if (manager.InstallFonts() && registrable) {
    bool installed = false;
    // A handler replaces the manager's own registration. It reports through installed, which stays
    // false if the handler leaves it alone.
    if (manager.OnRegisterFont())
      manager.OnRegisterFont()(&manager, fontName, FontFileNameForm(fontName), file, installed);
    else
      installed = manager.RegisterFont(fontName, FontFileNameForm(fontName), file);
    if (installed) {
      font.AddInitState(bisInstalled);
      font.SetRegistered();
      manager.KeepFontFile(file);
    }
  }
  return file;
}

void ExtractAndInstallFonts(TPdfFontManager& manager, const std::vector<TCachedFontItemPtr>& distinct) {
  const std::shared_ptr<IPdfProgress>& progress = manager.GetProgress();
  if (progress) progress->RaiseProgressDetailEvent(0);
  const size_t n = distinct.size();
  for (size_t i = 0; i < n; ++i) {
    // Leaves the loop rather than the function, so the progress display is still reset at the end.
    if (progress && progress->GetAborted()) break;
    const TCachedFontItemPtr& item = distinct[i];
    TPdfDictBaseFont* font = item ? item->BaseFont() : nullptr;
    if (font && !font->HasInitState(bisInstalled)) {
      const std::string name = item->GetWinFontName();
      const TFontStyles styles = item->GetFontStyles();
      std::vector<TPdfDictBaseFont*> fonts{font};
      // The item may stand in for another font; that one's base font is then processed too, under
      // the same installed name and styles.
      if (const auto* original = dynamic_cast<const TPdfCachedFontItem*>(item->OriginalFont().get()))
        if (original->BaseFont() && original->BaseFont() != font) fonts.push_back(original->BaseFont());
      for (TPdfDictBaseFont* each : fonts) {
        // The original may already have been handled through an earlier item.
        if (each->HasInitState(bisInstalled)) continue;
        if (each->FontFile())
          if (TStream* program = DecodedFontProgram(*each->FontFile()))
            each->SetFontFileName(ExtractFontProgram(manager, *each, *program));
        // Done for fonts without a program as well: they too are tied to the installed face and
        // marked, so a later run passes over them.
        each->FontEncoding().SetInstalledFont(name, styles);
        each->AddInitState(bisInstalled);
      }
    }
    if (progress)
      progress->RaiseProgressDetailEvent(int32_t(std::nearbyint(double(i + 1) / double(n) * 100)));
  }
  if (progress) {
    progress->RaiseStatusDetailEvent("");
    progress->RaiseProgressDetailEvent(0);
  }
}
