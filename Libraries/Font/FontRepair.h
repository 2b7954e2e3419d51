// Turns TrueType and OpenType programs taken from PDF files into installable fonts: a cmap, metrics
// and names rebuilt from the PDF-side font description, glyph 0 no longer used for real characters,
// an optional bullet glyph, then the table validation.
#pragma once

#include <filesystem>

#include "Common/EnumSet.h"
#include "Common/Stream.h"
#include "Libraries/Font/FontData.h"
#include "Libraries/Font/TTFsfnt.h"

enum TFontRepairOption : uint8_t {
  fontRepairOption_Cmap,
  fontRepairOption_Hmtx,
  fontRepairOption_Name,
  fontRepairOption_Glyph0Mapping,
  fontRepairOption_AddBulletGlyph,
  fontRepairOption_RemapBulletAndParagraphSign
};
using TFontRepairOptions = TSet<TFontRepairOption>;

class TFontRepair {
 public:
  TFontRepairOptions RepairOptions;

  // Reads the font from the stream, repairs it and writes it back into the same stream from position
  // 0; a missing or empty stream is left alone.
  void RepairTrueTypeFont(TStream* fontStream, TFontData& fontData);
  // The same with a description built from the font itself.
  void RepairTrueTypeFont(TStream* fontStream);
  // A font file repaired in place (written through a temporary file).
  void RepairTrueTypeFont(const std::filesystem::path& fileName);
  void RepairTrueTypeFont(TTrueTypeSfntWrapper& font, TFontData& fontData);
  // Builds an OpenType font with CFF outlines around the bare CFF program in cffStream (repaired and
  // written back into it), repairs it with the description and writes it into fontStream. The two
  // may be the same stream. A program that does not load as CFF raises the cause.
  void WrapCFF(TStream& cffStream, TStream& fontStream, TFontData* fontData);

  // The name used in the extracted-by name entry; the running program's name by default.
  std::string ProgramName;

 private:
  // Reads the font to repair; raises, naming the cause, for a font without the tables that tell its
  // glyphs, size and metrics.
  void LoadFont(TStream& fontStream, TTrueTypeSfntWrapper& font) const;
  void RebuildNames(TTrueTypeSfntWrapper& font, TFontData& fontData, TFontStyles styles);

  bool bulletRemapped_ = false;
  bool cmapRepaired_ = false;
};

// The PostScript name with every character outside "!".."~" and each of %()/<>[]{} replaced by "_".
std::string CleanPostscriptName(const std::string& name);
