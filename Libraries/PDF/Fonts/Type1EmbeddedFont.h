// The font program of a Type 1 font dictionary: loads the program of a font file stream (FontFile: a
// Type 1 program; FontFile3: a bare CFF program or an OpenType font), converts a Type 1 program into a
// CFF font with Type 2 charstrings, loads an installed Type 1 font, and writes an installed Type 1 font
// into a font file stream with its Length1, Length2 and Length3 entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/FontPlatform.h"
#include "Libraries/Font/Type1FontProgram.h"
#include "Libraries/PDF/Fonts/FontTypes.h"

class TPdfBaseObject;
class TPdfStream;

class TType1EmbeddedFont {
 public:
  // program ftType1 reads fontFile as a Type 1 program, ftType1C as a FontFile3 stream (by its /Subtype
  // a CFF program, or an sfnt font checked to load); any other kind gives False. The exceptions of the
  // program reader pass to the caller.
  bool LoadEmbeddedFontFile(TPdfFontType program, TPdfBaseObject* fontFile);
  // Loads the Type 1 program of fontFile (unless it is the one held) and converts it; newFontFile (when
  // given) receives the CFF font as its decoded data, and the CFF font held is then read back from it,
  // so that its glyph order is that of the program written. The caller sets the stream's /Subtype.
  bool ConvertType1FontFile(TPdfStream* fontFile, TPdfStream* newFontFile);
  // Reads the bytes as the CFF program held (the CFF table of an OpenType font); false when they are
  // none. Every offset and count is checked by the reader.
  bool LoadCffProgram(std::span<const uint8_t> bytes);
  // The installed face's Type 1 program (the platform is asked for that format, beside which the face
  // may be installed in others); any failure gives False.
  bool LoadFromSystem(const std::string& fontName, TFontStyles fontStyles);
  // Writes the installed face's Type 1 program into stream (Flate-encoded on save) with Length1 (clear text),
  // Length2 (encrypted part) and Length3 = 0; the zeros and cleartomark that close it are left out.
  bool SaveToPDFStream(const std::string& fontName, TFontStyles fontStyles, TPdfStream& stream);

  const TType1FontProgram& Type1FontProgram() const { return program_; }
  TCffFont& CffFont() { return cff_; }
  TPdfFontType EmbeddedFontType() const { return embeddedFontType_; }
  bool IsPdfEmbedable() const { return isPdfEmbedable_; }
  // Of the Type 1 program when one is loaded, else of the CFF font's first font.
  const TRealArray& FontMatrix() const;
  const TIntArray& FontBBox() const;

 private:
  bool LoadType1FontFile(TPdfStream* fontFile);
  bool LoadFontFile3(TPdfBaseObject* fontFile);
  bool ConvertToCff(TPdfStream* newFontFile);

  TType1FontProgram program_;
  TPdfFontType embeddedFontType_ = ftUnknownFont;
  const TPdfStream* type1Source_ = nullptr;  // the stream program_ was read from
  bool isPdfEmbedable_ = true;
  TCffFont cff_;
};

// Where the parts of a Type 1 program lie: the clear text ends at Length1, the encrypted part follows
// for Length2 bytes, and the rest (zeros and cleartomark) is the trailer.
struct TType1ProgramParts {
  int64_t Length1 = 0;
  int64_t Length2 = 0;
};
TType1ProgramParts FindType1ProgramParts(const std::vector<uint8_t>& program);
