#include "printer/ConvertedFonts.h"

TConvertedFontKind ConvertedFontKind(const TConvertedFont& font) {
  if (font.Program.empty() || font.Subtype == "CIDFontType0" || font.Subtype == "CIDFontType2" ||
      font.Subtype == "Type3")
    return TConvertedFontKind::NoProgram;
  return font.Subtype == "TrueType" && font.Program == "FontFile2" ? TConvertedFontKind::SimpleTrueType
                                                                   : TConvertedFontKind::OtherKind;
}

bool KeptAsTheOfficeWroteIt(const TConvertedFont& font, TFontEmbedding embedding) {
  switch (ConvertedFontKind(font)) {
    case TConvertedFontKind::NoProgram:
      return false;
    case TConvertedFontKind::OtherKind:
      return true;
    case TConvertedFontKind::SimpleTrueType:
      // A changed font goes without its program under none; under full it carries the whole face
      // under its name without a tag (one the office embedded whole was whole already).
      return embedding == TFontEmbedding::feNone || font.SubsetTagged;
  }
  return false;
}

std::string OtherKindKeptText(const TConvertedFont& font) {
  const std::string kind = font.Subtype == "Type0" ? "composite"
                           : font.Subtype.empty()  ? "untyped"
                                                   : font.Subtype;
  const std::string form = font.Program == "FontFile3"   ? "CFF"
                           : font.Program == "FontFile2" ? "TrueType"
                                                         : "Type 1";
  return (font.Name.empty() ? "?" : font.Name) + ": a " + kind + " font with a " + form +
         " program keeps its subset (only simple TrueType fonts are changed)";
}
