#include "Libraries/Font/Type1ToType2.h"

TType1ToType2::TType1ToType2(const TType1FontProgram& program)
    : program_(program),
      decodedSubrs_(size_t(program.PrivateDict.Subrs.Count())),
      decodedCharacters_(size_t(program.CharstringsDict.Count())),
      converter_(parser_) {
  parser_.OnGetSubr = [this](TType1CharstringParser&, int32_t index, TStream*& subr) {
    return GetDecodedSubr(index, subr);
  };
  parser_.OnGetChar = [this](TType1CharstringParser&, int32_t code, TStream*& charstring) {
    return GetDecodedStandardChar(code, charstring);
  };
  converter_.BlueValues = program.PrivateDict.BlueValues;
  converter_.OtherBlues = program.PrivateDict.OtherBlues;
}

TMemoryStream& TType1ToType2::DecodedGlyph(int32_t i) {
  std::unique_ptr<TMemoryStream>& slot = decodedCharacters_.at(size_t(i));
  if (!slot) {
    slot = std::make_unique<TMemoryStream>();
    program_.CharstringsDict.DecodeCharstring(i, *slot, program_.PrivateDict.LenIV);
  }
  return *slot;
}

bool TType1ToType2::GetDecodedSubr(int32_t index, TStream*& subr) {
  if (index < 0 || size_t(index) >= decodedSubrs_.size()) return false;
  std::unique_ptr<TMemoryStream>& slot = decodedSubrs_[size_t(index)];
  if (!slot) {
    slot = std::make_unique<TMemoryStream>();
    TType1CharstringsDict::DecodeCharstring(program_.PrivateDict.Subrs.GetItem(index), *slot,
                                            program_.PrivateDict.LenIV);
  }
  subr = slot.get();
  return true;
}

bool TType1ToType2::GetDecodedStandardChar(int32_t code, TStream*& charstring) {
  if (code < 0 || code > 255) return false;
  const std::string& name = StandardEncodingName(code);
  for (int32_t i = 0; i < GlyphCount(); ++i) {
    if (program_.CharstringsDict.GetCharName(i) == name) {
      charstring = &DecodedGlyph(i);
      return true;
    }
  }
  return false;
}

bool TType1ToType2::ConvertGlyph(int32_t i, TMemoryStream& type2) {
  return converter_.ConvertCharstring(DecodedGlyph(i), type2);
}

int32_t TType1ToType2::FindEncodingCode(const std::string& glyphName) const {
  const std::string name = (!glyphName.empty() && glyphName[0] == '/') ? glyphName.substr(1) : glyphName;
  for (int32_t code = 0; code < 256 && code < program_.Encoding.Count(); ++code)
    if (program_.Encoding.GetItem(code) == name) return code;
  return -1;
}
