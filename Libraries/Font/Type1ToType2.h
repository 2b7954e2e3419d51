// The Type 2 form of a loaded Type 1 font program: every glyph program decrypted once (subroutines and
// the standard-encoded glyphs that accented characters are built from), parsed and converted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Font/CffFont.h"
#include "Libraries/Font/CharstringBudget.h"
#include "Libraries/Font/Type1CharstringConverter.h"
#include "Libraries/Font/Type1FontProgram.h"

class TType1ToType2 {
 public:
  explicit TType1ToType2(const TType1FontProgram& program);

  int32_t GlyphCount() const { return program_.CharstringsDict.Count(); }
  // The decrypted glyph program of glyph i.
  TMemoryStream& DecodedGlyph(int32_t i);
  // False when the glyph cannot be converted; type2 then holds what the converter left (endchar).
  // Every conversion draws on one budget for the whole program; once it is spent, none succeeds.
  bool ConvertGlyph(int32_t i, TMemoryStream& type2);
  // The size of the program's glyph programs (charstrings and subroutines as stored).
  size_t ProgramBytes() const;
  // Every code of the program's encoding that names the glyph, in ascending order.
  std::vector<int32_t> FindEncodingCodes(const std::string& glyphName) const;

 private:
  bool GetDecodedSubr(int32_t index, TStream*& subr);
  bool GetDecodedStandardChar(int32_t code, TStream*& charstring);

  const TType1FontProgram& program_;
  TFontWorkBudget budget_;
  std::vector<std::unique_ptr<TMemoryStream>> decodedSubrs_;
  std::vector<std::unique_ptr<TMemoryStream>> decodedCharacters_;
  TType1CharstringParser parser_;
  TType1CharstringConverter converter_;
};

// Adds the program as a font to an empty CFF font set, with its font values, Private dictionary and
// glyphs. True when every glyph became a Type 2 charstring; otherwise (or for a program without glyphs)
// the font keeps Type 1 charstrings (CharstringType 1) with the subroutines as local subroutines, and
// such a font must not be embedded in a PDF file. A glyph program that is not sound becomes endchar.
bool ConvertType1ToCff(const TType1FontProgram& program, TCffFont& cff);
