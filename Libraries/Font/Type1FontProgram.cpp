/*
 * Runs a font program in a fresh interpreter and copies the values it left behind into plain
 * fields. Both public load methods go through Load, which resets the glyph list, rewinds and
 * executes the stream, then has ReadFont walk the font dictionary, FontInfo, Private and
 * CharStrings in that order. ReadFont depends on which dictionary is currently selected, so each
 * select needs its matching unselect. Charstrings and subroutines stay encrypted here;
 * DecodeCharstring decrypts one when asked, using the lenIV passed by its caller.
 */
#include "Libraries/Font/Type1FontProgram.h"

#include <cmath>
#include <string>

namespace {
constexpr uint16_t kCharstringKey = 4330;
}

// Also serves as the constructor's body. The values for BlueScale, BlueShift, BlueFuzz and LenIV
// are repeated in the header's initializers and in the getter calls of ReadFont, so a change to
// one has to be made in all three.
void TType1PrivateDict::Clear() {
  BlueValues.Clear();
  OtherBlues.Clear();
  FamilyBlues.Clear();
  FamilyOtherBlues.Clear();
  StdHW = StdVW = 0;
  StemSnapH.Clear();
  StemSnapV.Clear();
  BlueScale = 0.039625;
  BlueShift = 7;
  BlueFuzz = 1;
  ForceBold = false;
  Subrs.Clear();
  UniqueID = 0;
  LanguageGroup = 0;
  Password = 0;
  LenIV = 4;
  MinFeature.Clear();
  RndStemUp = false;
}

void TType1CharstringsDict::Clear() {
  charNames_.clear();
  charstrings_.clear();
}

// Both vectors grow together, so one index gives a glyph's name and its program. The streams are
// held by pointer, so a reference from GetCharstring survives later additions, until Clear.
void TType1CharstringsDict::Add(std::string name, std::vector<uint8_t> charstring) {
  charNames_.push_back(std::move(name));
  charstrings_.push_back(std::make_unique<TMemoryStream>(std::move(charstring)));
}

void TType1CharstringsDict::DecodeCharstring(const TMemoryStream& charString, TStream& decoded,
                                             int32_t lenIV) {
  const std::vector<uint8_t>& cipher = charString.Bytes();
  // Testing lenIV for a negative value first keeps the cast to size_t from turning it into a huge
  // number. Past this check the source is longer than lenIV: with lenIV 4, a 4-byte source yields
  // endchar, while 10 plain bytes append the last 6.
  if (cipher.empty() || (lenIV >= 0 && size_t(lenIV) >= cipher.size())) {
    const uint8_t endchar = 14;
    decoded.WriteBuffer(&endchar, 1);
    return;
  }
  if (lenIV < 0) {
    decoded.WriteBuffer(cipher.data(), int64_t(cipher.size()));
    return;
  }
  const std::vector<uint8_t> plain = Type1Decrypt(cipher, kCharstringKey);
  decoded.WriteBuffer(plain.data() + lenIV, int64_t(plain.size()) - lenIV);
}

void TType1CharstringsDict::DecodeCharstring(int32_t i, TStream& decoded, int32_t lenIV) const {
  DecodeCharstring(GetCharstring(i), decoded, lenIV);
}

TType1FontProgram::TType1FontProgram() {
  // Scales glyph units by a thousandth, so an x of 500 becomes 0.5.
  FontMatrix.Assign(std::vector<double>{0.001, 0, 0, 0.001, 0, 0});
  FontBBox.SetCount(4);
  Encoding.SetCount(256);
}

void TType1FontProgram::Initialize() {
  // ReadFont only appends glyphs, so without this a second load would add its glyphs behind those
  // of the first.
  CharstringsDict.Clear();
  Version = "1.0";
  Notice.clear();
}

bool TType1FontProgram::LoadFromStream(TStream& stream, const TPsLimits& limits) {
  return Load(stream, limits, true);
}

bool TType1FontProgram::TryLoadFromStream(TStream& stream, const TPsLimits& limits) {
  return Load(stream, limits, false);
}

bool TType1FontProgram::Load(TStream& stream, const TPsLimits& limits, bool raise) {
  Initialize();
  TPsInterpreter ps(limits);
  stream.SetPosition(0);
  // Programs usually end their run with an error after the encrypted section; the result is not
  // what decides whether a font was defined.
  (void)ps.Execute(stream);
  DefinedFontCount = ps.FontCount();
  if (ps.FontCount() > 0) {
    ReadFont(ps, ps.GetFontname(0));
    return true;
  }
  if (raise) throw EFontProgramException(std::to_string(ps.FontCount()) + " fonts in fontprogram");
  return false;
}

void TType1FontProgram::LoadArray(TPsInterpreter& ps, const char* name, TRealArray& target) {
  // A missing array empties the target, so no earlier values stay in it.
  std::vector<double> values;
  if (ps.LoadNumberArray(name, values))
    target.Assign(values);
  else
    target.Clear();
}

bool TType1FontProgram::ReadFont(TPsInterpreter& ps, const std::string& fontName) {
  if (!ps.SelectFontDictionary(fontName)) return false;
  ps.GetNameValue("FontName", FontName, "");
  // From here on, a missing required entry ends the reading with true: fields already read are
  // kept, and later ones, glyphs included, are not loaded.
  if (!ps.GetIntegerValue("FontType", FontType, 0)) return true;
  if (!ps.GetIntegerValue("PaintType", PaintType, 0)) return true;
  ps.GetIntegerValue("StrokeWidth", StrokeWidth, 0);
  ps.GetIntegerValue("UniqueID", UniqueID, 0);

  std::vector<std::string> encoding;
  if (!ps.LoadNameArray("Encoding", encoding)) return true;
  if (!encoding.empty()) {
    // Pads a short array with empty names and cuts a long one, so codes 0 to 255 can all be looked
    // up. An empty array leaves Encoding as it was.
    encoding.resize(256);
    Encoding.Assign(encoding);
  }
  EncodingType = type1Encoding_EncodingArray;

  std::vector<double> matrix;
  if (!ps.LoadNumberArray("FontMatrix", matrix) || matrix.size() != 6) return true;
  FontMatrix.Assign(matrix);
  std::vector<int32_t> box;
  if (!ps.LoadIntegerArray("FontBBox", box) || box.size() != 4) return true;
  FontBBox.Assign(box);

  if (ps.SelectDictionary("FontInfo")) {
    ps.GetStringValue("Notice", Notice, "");
    ps.GetStringValue("version", Version, "");
    ps.GetStringValue("FamilyName", FamilyName, "");
    ps.GetStringValue("FullName", FullName, "");
    ps.GetStringValue("Weight", Weight, "");
    if (!ps.GetNumberValue("ItalicAngle", ItalicAngle, 0) || !std::isfinite(ItalicAngle)) ItalicAngle = 0;
    // Programs write the key with a small i; a capital one is taken where that is missing.
    if (!ps.GetBoolValue("isFixedPitch", IsFixedPitch, false))
      ps.GetBoolValue("IsFixedPitch", IsFixedPitch, false);
    ps.GetIntegerValue("UnderlinePosition", UnderlinePosition, 0);
    ps.GetIntegerValue("UnderlineThickness", UnderlineThickness, 0);
    if (!ps.UnselectDictionary()) return true;
  }

  if (!ps.SelectDictionary("Private")) return true;
  TType1PrivateDict& priv = PrivateDict;
  LoadArray(ps, "BlueValues", priv.BlueValues);
  LoadArray(ps, "OtherBlues", priv.OtherBlues);
  LoadArray(ps, "FamilyBlues", priv.FamilyBlues);
  LoadArray(ps, "FamilyOtherBlues", priv.FamilyOtherBlues);
  ps.GetNumberValue("BlueScale", priv.BlueScale, 0.039625);
  ps.GetIntegerValue("BlueShift", priv.BlueShift, 7);
  ps.GetIntegerValue("BlueFuzz", priv.BlueFuzz, 1);
  // Each width is stored as an array of one number; any other length, or no array, gives 0.
  for (auto [name, target] : {std::pair{"StdHW", &priv.StdHW}, std::pair{"StdVW", &priv.StdVW}}) {
    std::vector<double> values;
    *target = (ps.LoadNumberArray(name, values) && values.size() == 1) ? values[0] : 0;
  }
  LoadArray(ps, "StemSnapH", priv.StemSnapH);
  LoadArray(ps, "StemSnapV", priv.StemSnapV);
  ps.GetBoolValue("ForceBold", priv.ForceBold, false);
  ps.GetIntegerValue("lenIV", priv.LenIV, 4);
  ps.GetIntegerValue("password", priv.Password, 0);
  std::vector<std::vector<uint8_t>> subrs;
  if (ps.LoadStringArray("Subrs", subrs)) {
    // Subroutines are called by number, so each keeps its position in the array.
    priv.Subrs.SetCount(int32_t(subrs.size()));
    for (size_t i = 0; i < subrs.size(); ++i)
      priv.Subrs.GetItem(int32_t(i)).Bytes() = std::move(subrs[i]);
  }
  // Returns to the font dictionary, where CharStrings is looked up next.
  if (!ps.UnselectDictionary()) return true;

  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> charstrings;
  if (ps.LoadNameStringDictionary("CharStrings", names, charstrings) && names.size() == charstrings.size())
    for (size_t i = 0; i < names.size(); ++i)
      CharstringsDict.Add(std::move(names[i]), std::move(charstrings[i]));
  return true;
}
