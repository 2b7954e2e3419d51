/*
 * Turns a loaded Type 1 font program into the one font of an empty CFF set. The font values are
 * copied first, then the glyphs are converted one by one to Type 2; the first failure empties the
 * charset again, and the glyphs are stored as decrypted Type 1 charstrings instead. Decrypted
 * subroutines and glyphs sit in slots filled on first use, which the glyph loops and the parser's
 * callbacks share. Budgets built from the program's own size bound the parsing over the whole
 * font.
 */
#include "Libraries/Font/Type1ToType2.h"

#include "Libraries/Font/Type1Charstring.h"

// The initialisers rely on the member order in the class: program_ has to be set before budget_,
// because ProgramBytes() reads it, and parser_ comes before converter_, which is built on it. The
// program is held by reference and must outlive this object.
TType1ToType2::TType1ToType2(const TType1FontProgram& program)
    : program_(program),
      budget_(ProgramBytes()),
      decodedSubrs_(size_t(program.PrivateDict.Subrs.Count())),
      decodedCharacters_(size_t(program.CharstringsDict.Count())),
      converter_(parser_) {
  // Both callbacks capture this, so the object has to stay at its address while the parser is in
  // use. The streams they hand out remain owned by the slots.
  parser_.OnGetSubr = [this](TType1CharstringParser&, int32_t index, TStream*& subr) {
    return GetDecodedSubr(index, subr);
  };
  parser_.OnGetChar = [this](TType1CharstringParser&, int32_t code, TStream*& charstring) {
    return GetDecodedStandardChar(code, charstring);
  };
  converter_.BlueValues = program.PrivateDict.BlueValues;
  converter_.OtherBlues = program.PrivateDict.OtherBlues;
}

// Decrypts on the first request and returns the same stream afterwards, so a glyph that is also a
// component of accented characters is decrypted once. An index out of range throws from at().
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

// Goes from code to standard name to glyph by a linear search in which the first glyph of that
// name wins. A font that lacks the glyph gives false and leaves charstring untouched.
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
  if (budget_.Exhausted()) return false;
  // The allowance has to be set before the parser runs, and the bytes it read are charged
  // afterwards whether or not the conversion worked, so failing glyphs use up the budget too.
  parser_.WorkBudget = budget_.ForNextCharstring();
  const bool converted = converter_.ConvertCharstring(DecodedGlyph(i), type2);
  budget_.Spend(parser_.ParsedBytes());
  return converted;
}

// Runs during construction to size budget_, so it may touch no member but program_.
size_t TType1ToType2::ProgramBytes() const {
  size_t total = StreamBytes(program_.PrivateDict.Subrs);
  for (int32_t i = 0; i < program_.CharstringsDict.Count(); ++i)
    total += size_t(program_.CharstringsDict.GetCharstring(i).GetSize());
  return total;
}

std::vector<int32_t> TType1ToType2::FindEncodingCodes(const std::string& glyphName) const {
  // Names are accepted with or without the leading slash: "/space" and "space" give the same
  // codes, for instance 32 and 160 in an encoding that has the glyph twice.
  const std::string name = (!glyphName.empty() && glyphName[0] == '/') ? glyphName.substr(1) : glyphName;
  std::vector<int32_t> codes;
  // .notdef fills the codes the encoding leaves out; it is never encoded itself.
  if (name == ".notdef") return codes;
  for (int32_t code = 0; code < 256 && code < program_.Encoding.Count(); ++code)
    if (program_.Encoding.GetItem(code) == name) codes.push_back(code);
  return codes;
}

namespace {

void CopyFontValues(const TType1FontProgram& program, TCffTopDictData& top) {
  top.BaseFontName = program.FontName;
  top.Version = program.Version;
  top.Notice = program.Notice;
  top.FullName = program.FullName;
  top.FamiliyName = program.FamilyName;
  top.Weight = program.Weight;
  top.ItalicAngle = program.ItalicAngle;
  top.IsFixedPitch = program.IsFixedPitch;
  top.UnderLinePosition = program.UnderlinePosition;
  top.UnderLineThickness = program.UnderlineThickness;
  top.PaintType = program.PaintType;
  top.StrokeWidth = program.StrokeWidth;
  // 0 is what a program without the entry gives; the CFF font then has none either.
  top.UniqueID = program.UniqueID != 0 ? program.UniqueID : -1;
  top.SetFontMatrix(program.FontMatrix.Items());
  top.FontBBox.Assign(program.FontBBox.Items());

  const TType1PrivateDict& from = program.PrivateDict;
  TCffPrivateDictData& to = top.PrivateDict();
  to.BlueValues.LoadFromArray(from.BlueValues);
  to.OtherBlues.LoadFromArray(from.OtherBlues);
  to.FamilyBlues.LoadFromArray(from.FamilyBlues);
  to.FamilyOtherBlues.LoadFromArray(from.FamilyOtherBlues);
  to.StemSnapH.LoadFromArray(from.StemSnapH);
  to.StemSnapV.LoadFromArray(from.StemSnapV);
  to.BlueScale = from.BlueScale;
  to.BlueShift = from.BlueShift;
  to.BlueFuzz = from.BlueFuzz;
  // A zero stem width is turned into -1, the same way as a zero UniqueID above.
  to.StdHW = from.StdHW != 0 ? from.StdHW : -1;
  to.StdVW = from.StdVW != 0 ? from.StdVW : -1;
  to.ForceBold = from.ForceBold;
  to.LanguageGroup = from.LanguageGroup;
  // With a nominal width of 0, the width operand of a Type 2 charstring is the advance width
  // itself, and a charstring without one has width 0.
  to.DefaultWidthX = 0;
  to.NominalWidthX = 0;
}

bool ConvertCharstrings(const TType1FontProgram& program, TCffTopDictData& top) {
  if (program.CharstringsDict.Count() == 0) return false;
  TType1ToType2 glyphs(program);
  for (int32_t i = 0; i < glyphs.GlyphCount(); ++i) {
    const std::string& name = program.CharstringsDict.GetCharName(i);
    TMemoryStream type2;
    if (!glyphs.ConvertGlyph(i, type2)) {
      // The glyphs added so far are Type 2. They must go, because the fallback adds the whole font
      // again from glyph 0 to this same charset.
      top.Charset().Clear();
      return false;
    }
    top.Charset().Add(name, glyphs.FindEncodingCodes(name), type2);
  }
  return true;
}

// The fallback: Type 1 charstrings, checked one by one.
void KeepType1Charstrings(const TType1FontProgram& program, TCffTopDictData& top) {
  const int32_t lenIV = program.PrivateDict.LenIV;
  TCffSubrIndex& subrs = top.PrivateDict().LocalSubrs();
  subrs.SetCount(program.PrivateDict.Subrs.Count());
  for (int32_t i = 0; i < subrs.Count(); ++i)
    TType1CharstringsDict::DecodeCharstring(program.PrivateDict.Subrs.GetItem(i), subrs.Items(i), lenIV);
  top.CharStringType = 1;

  TType1ToType2 glyphs(program);
  std::vector<const TMemoryStream*> charstrings;
  std::vector<std::string> names;
  for (int32_t i = 0; i < glyphs.GlyphCount(); ++i) {
    // The pointers stay valid through the checks below: each stream lives in its own slot of
    // glyphs, which is not refilled.
    charstrings.push_back(&glyphs.DecodedGlyph(i));
    const std::string& name = program.CharstringsDict.GetCharName(i);
    names.push_back((!name.empty() && name[0] == '/') ? name.substr(1) : name);
  }
  TType1Charstring check;
  // A fresh budget for the checks, independent of what the failed conversion spent.
  TFontWorkBudget budget(glyphs.ProgramBytes());
  for (int32_t i = 0; i < glyphs.GlyphCount(); ++i) {
    // A glyph left unchecked when the budget is spent counts as not sound.
    bool sound = false;
    if (!budget.Exhausted()) {
      check.Clear();
      check.WorkBudget = budget.ForNextCharstring();
      check.LoadFromStream(glyphs.DecodedGlyph(i), charstrings, names, subrs.Subrs());
      budget.Spend(check.ParsedBytes());
      sound = check.IsValid();
    }
    // 14 is the endchar operator, so the replacement draws nothing while the glyph keeps its name,
    // its codes and its place in the order.
    TMemoryStream endchar(std::vector<uint8_t>{14});
    TMemoryStream& charstring = sound ? glyphs.DecodedGlyph(i) : endchar;
    top.Charset().Add(names[size_t(i)], glyphs.FindEncodingCodes(names[size_t(i)]), charstring);
  }
}

}  // namespace

// The set must be empty on entry. A false result still leaves a filled font behind, with its
// values copied and its glyphs in Type 1 form.
bool ConvertType1ToCff(const TType1FontProgram& program, TCffFont& cff) {
  KV_ASSERT(cff.Count() == 0);
  TCffTopDictData& top = cff.AddFont(program.FontName);
  CopyFontValues(program, top);
  if (ConvertCharstrings(program, top)) return true;
  KeepType1Charstrings(program, top);
  return false;
}
