// The font program of a Type 1 font dictionary: loads the program of a font file stream (FontFile: a
// Type 1 program; FontFile3: a bare CFF program or an OpenType font), converts a Type 1 program into a
// CFF font with Type 2 charstrings, loads an installed Type 1 font, and writes an installed Type 1 font
// into a font file stream with its Length1, Length2 and Length3 entries.
#pragma once

#include <cstdint>
#include <string>

#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/FontPlatform.h"
#include "Libraries/Font/Type1FontProgram.h"

class TPdfBaseObject;
class TPdfStream;

// The kind of program held.
enum TType1EmbeddedProgram : uint8_t { t1epUnknown, t1epType1, t1epType1C, t1epOpenType };

class TType1EmbeddedFont {
 public:
  // program t1epType1 reads fontFile as a Type 1 program, t1epType1C as a FontFile3 stream; any other
  // kind gives False. The exceptions of the program reader pass to the caller.
  bool LoadEmbeddedFontFile(TType1EmbeddedProgram program, TPdfBaseObject* fontFile);
  // Loads the Type 1 program of fontFile and converts it; newFontFile (when given) receives the CFF
  // font as its decoded data. The caller sets the stream's /Subtype.
  bool ConvertType1FontFile(TPdfStream* fontFile, TPdfStream* newFontFile);
  // The installed font's program, when it is a Type 1 program; any failure gives False.
  bool LoadFromSystem(const std::string& fontName, TFontStyles fontStyles);
  // Writes the installed font's program into stream (Flate-encoded on save) with Length1 (clear text),
  // Length2 (encrypted part) and Length3 = 0; the zeros and cleartomark that close it are left out.
  bool SaveToPDFStream(const std::string& fontName, TFontStyles fontStyles, TPdfStream& stream);

  const TType1FontProgram& Type1FontProgram() const { return program_; }
  TCffFont& CffFont() { return cff_; }
  TType1EmbeddedProgram EmbeddedFontType() const { return embeddedFontType_; }
  bool IsPdfEmbedable() const { return isPdfEmbedable_; }
  // Of the Type 1 program when one is loaded, else of the CFF font's first font.
  const TRealArray& FontMatrix() const;
  const TIntArray& FontBBox() const;

 private:
  bool LoadType1FontFile(TPdfStream* fontFile);
  bool LoadFontFile3(TPdfBaseObject* fontFile);
  bool ConvertToCff(TPdfStream* newFontFile);

  TType1FontProgram program_;
  TType1EmbeddedProgram embeddedFontType_ = t1epUnknown;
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
