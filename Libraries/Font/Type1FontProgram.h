// A Type 1 font program: the values of its font dictionary, its font information, encoding, Private
// dictionary with the subroutines, and its glyph programs (still encrypted as stored). Loaded by running
// the program in the font-program interpreter and reading back the first font it defines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Libraries/Font/ArrayTypes.h"
#include "Libraries/Font/PostScriptInterpreter.h"

// A font program that cannot be used.
class EFontProgramException : public Exception {
 public:
  using Exception::Exception;
  std::string FontName;
};

enum TType1EncodingType : uint8_t { type1Encoding_StandardEncoding, type1Encoding_EncodingArray };

class TType1PrivateDict {
 public:
  TType1PrivateDict() { Clear(); }
  void Clear();

  TRealArray BlueValues, OtherBlues, FamilyBlues, FamilyOtherBlues;
  double StdHW = 0, StdVW = 0;
  TRealArray StemSnapH, StemSnapV;
  double BlueScale = 0.039625;
  int32_t BlueShift = 7;
  int32_t BlueFuzz = 1;
  bool ForceBold = false;
  TStreamArray Subrs;  // encrypted as stored
  int32_t UniqueID = 0;
  int32_t LanguageGroup = 0;
  int32_t Password = 0;
  int32_t LenIV = 4;
  TIntArray MinFeature;
  bool RndStemUp = false;
};

class TType1CharstringsDict {
 public:
  void Clear();
  int32_t Count() const { return int32_t(charstrings_.size()); }
  const std::string& GetCharName(int32_t i) const { return charNames_.at(size_t(i)); }
  // The stored (encrypted) charstring; owned by the dictionary.
  TMemoryStream& GetCharstring(int32_t i) const { return *charstrings_.at(size_t(i)); }
  void Add(std::string name, std::vector<uint8_t> charstring);

  // Decrypts a charstring or subroutine and appends the plain bytes without the lenIV leading bytes.
  // An empty source, or one not longer than lenIV, gives the single byte 14 (endchar); a negative
  // lenIV copies the bytes unchanged.
  static void DecodeCharstring(const TMemoryStream& charString, TStream& decoded, int32_t lenIV);
  void DecodeCharstring(int32_t i, TStream& decoded, int32_t lenIV) const;

 private:
  std::vector<std::string> charNames_;
  std::vector<std::unique_ptr<TMemoryStream>> charstrings_;
};

class TType1FontProgram {
 public:
  TType1FontProgram();

  void Initialize();
  // True when the program defines a font; raises EFontProgramException "0 fonts in fontprogram" when
  // it defines none. Scanner errors and failed assertions of the interpreter pass through.
  bool LoadFromStream(TStream& stream, const TPsLimits& limits = {});
  // The same, but False where LoadFromStream raises for a program without a font.
  bool TryLoadFromStream(TStream& stream, const TPsLimits& limits = {});

  std::string Version = "1.0";
  std::string Notice, FullName, FamilyName, Copyright, Weight;
  double ItalicAngle = 0;
  bool IsFixedPitch = false;
  int32_t UnderlinePosition = 0, UnderlineThickness = 0;
  int32_t Ascent = 0, Descent = 0, Em = 0;
  std::string BaseFontName;
  int32_t PaintType = 0, FontType = 0;
  std::string FontName;
  int32_t UniqueID = 0, StrokeWidth = 0, FontID = 0;
  TRealArray FontMatrix;
  TIntArray FontBBox;
  TType1EncodingType EncodingType = type1Encoding_StandardEncoding;
  TStringArray Encoding;
  TType1PrivateDict PrivateDict;
  TType1CharstringsDict CharstringsDict;
  // The number of fonts the program defined in its last load (the first of them was read).
  int32_t DefinedFontCount = 0;

 private:
  bool Load(TStream& stream, const TPsLimits& limits, bool raise);
  bool ReadFont(TPsInterpreter& ps, const std::string& fontName);
  static void LoadArray(TPsInterpreter& ps, const char* name, TRealArray& target);
};
