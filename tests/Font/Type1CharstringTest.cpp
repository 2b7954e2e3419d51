// Type 1 glyph programs: the checker that finds widths and spaces, the parser, and the Type 2 converter.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "Libraries/Font/Type1Charstring.h"
#include "Libraries/Font/Type1CharstringConverter.h"

namespace {

// Assembles a charstring from text: numbers and operator names ("esc7" for an unnamed escape, "b28"
// for a raw byte).
std::vector<uint8_t> Assemble(const std::string& text) {
  static const std::map<std::string, std::vector<uint8_t>> ops = {{"hstem", {1}},
                                                                  {"vstem", {3}},
                                                                  {"vmoveto", {4}},
                                                                  {"rlineto", {5}},
                                                                  {"hlineto", {6}},
                                                                  {"vlineto", {7}},
                                                                  {"rrcurveto", {8}},
                                                                  {"closepath", {9}},
                                                                  {"callsubr", {10}},
                                                                  {"return", {11}},
                                                                  {"hsbw", {13}},
                                                                  {"endchar", {14}},
                                                                  {"rmoveto", {21}},
                                                                  {"hmoveto", {22}},
                                                                  {"vhcurveto", {30}},
                                                                  {"hvcurveto", {31}},
                                                                  {"dotsection", {12, 0}},
                                                                  {"vstem3", {12, 1}},
                                                                  {"hstem3", {12, 2}},
                                                                  {"seac", {12, 6}},
                                                                  {"sbw", {12, 7}},
                                                                  {"div", {12, 12}},
                                                                  {"callothersubr", {12, 16}},
                                                                  {"pop", {12, 17}},
                                                                  {"setcurrentpoint", {12, 33}}};
  std::vector<uint8_t> out;
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    if (auto it = ops.find(w); it != ops.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    } else if (w.rfind("b", 0) == 0) {
      // A raw byte lets a case hold what no word here produces, such as the Type 2 hintmask 19
      // followed by its mask byte in "b19 b128".
      out.push_back(uint8_t(std::stoi(w.substr(1))));
    } else {
      const int32_t v = std::stoi(w);
      // Numbers take the shortest Type 1 form. One byte covers -107 to 107 as v + 139, so 100
      // becomes 239.
      if (v >= -107 && v <= 107) {
        out.push_back(uint8_t(v + 139));
      } else if (v >= 108 && v <= 1131) {
        // Two bytes carry v - 108 in base 256: 500 gives 392, which is 1 * 256 + 136, so the bytes
        // are 248 and 136. The negative range below mirrors this from 251 on.
        out.insert(out.end(), {uint8_t(247 + (v - 108) / 256), uint8_t((v - 108) % 256)});
      } else if (v >= -1131 && v <= -108) {
        out.insert(out.end(), {uint8_t(251 + (-v - 108) / 256), uint8_t((-v - 108) % 256)});
      } else {
        // Larger numbers follow 255 as a 32-bit integer, high byte first: 40000 becomes 255 0 0
        // 156 64. Type 2 reads the four bytes after 255 as 16.16 instead, so the expected Type 2
        // program spells them out as raw bytes.
        out.insert(out.end(), {255, uint8_t(uint32_t(v) >> 24), uint8_t(uint32_t(v) >> 16),
                               uint8_t(uint32_t(v) >> 8), uint8_t(v)});
      }
    }
  }
  return out;
}

// A small font for the checker and the parser: glyphs by name and subroutines by index.
struct TMiniFont {
  // Names and Glyphs run in parallel: the name at an index belongs to the program at the same
  // index, so AddGlyph appends to both.
  std::vector<std::string> Names;
  // Held by pointer so a stream keeps its address when the vector grows; GlyphPointers and
  // OnGetChar hand out bare addresses that this struct still owns.
  std::vector<std::unique_ptr<TMemoryStream>> Glyphs;
  TStreamArray Subrs;
  std::vector<const TMemoryStream*> GlyphPointers() const {
    std::vector<const TMemoryStream*> out;
    for (const auto& g : Glyphs)
      out.push_back(g.get());
    return out;
  }
  void AddGlyph(const std::string& name, const std::string& program) {
    Names.push_back(name);
    Glyphs.push_back(std::make_unique<TMemoryStream>(Assemble(program)));
  }
  void SetSubrs(const std::vector<std::string>& programs) {
    Subrs.SetCount(int32_t(programs.size()));
    for (size_t i = 0; i < programs.size(); ++i)
      Subrs.GetItem(int32_t(i)).Bytes() = Assemble(programs[i]);
  }
  // The handlers capture this font, which must therefore outlive the parser's use of them and stay
  // where it is. The stream put into s is lent, not given.
  void Hook(TType1CharstringParser& parser) {
    parser.OnGetSubr = [this](TType1CharstringParser&, int32_t i, TStream*& s) {
      // Returning false reports a missing subroutine without raising; the parser goes on after it,
      // as "9 callsubr" shows below.
      if (i < 0 || i >= Subrs.Count()) return false;
      s = &Subrs.GetItem(i);
      return true;
    };
    parser.OnGetChar = [this](TType1CharstringParser&, int32_t code, TStream*& s) {
      // These are the StandardEncoding codes of the three glyph names. A code known here still
      // fails when the font lacks the glyph, as 66 does in the tests that add no B.
      static const std::map<int32_t, std::string> names = {{65, "A"}, {66, "B"}, {194, "acute"}};
      const auto it = names.find(code);
      if (it == names.end()) return false;
      for (size_t i = 0; i < Names.size(); ++i)
        if (Names[i] == it->second) {
          s = Glyphs[i].get();
          return true;
        }
      return false;
    };
  }
};

enum TOutcome { kValid, kInvalid, kRaises };

}  // namespace

TEST(Type1Charstring, ChecksOperandsSubroutinesAndComponents) {
  TMiniFont font;
  font.AddGlyph("space", "0 250 hsbw endchar");
  font.AddGlyph("A", "10 600 hsbw 0 0 rmoveto 100 0 rlineto endchar");
  font.AddGlyph("acute", "20 300 hsbw 0 0 rmoveto endchar");
  // Subroutine 0 draws a line, 1 calls itself without end, 2 leaves a 5 on the stack when it
  // returns, and 3 reaches 0 through a nested call.
  font.SetSubrs({"1 2 rlineto return", "1 callsubr return", "5 return", "0 callsubr return"});
  // An operator needs enough operands but tolerates more: rlineto fails with one and passes with
  // three. "100 3 div" gives the width 33, and seac takes its width from the base glyph, 600 from
  // A rather than 300 from acute. Width and Space are not compared for a case that raises.
  struct Case {
    const char* Program;
    TOutcome Outcome;
    int32_t Width;
    bool Space;
  } cases[] = {
      {"", kValid, 0, false},
      {"0 500 hsbw endchar", kValid, 500, true},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25", kRaises, 0, false},
      {"0 500 hsbw 1 rlineto", kInvalid, 500, false},
      {"0 500 hsbw 3 4 5 rlineto endchar", kValid, 500, false},
      {"b2", kRaises, 0, false},
      {"b28", kRaises, 0, false},
      {"b15", kInvalid, 0, false},
      {"0 500 hsbw -1 callsubr", kInvalid, 500, false},
      {"0 500 hsbw 4 callsubr", kInvalid, 500, false},
      {"0 500 hsbw 1 callsubr endchar", kInvalid, 500, false},
      {"0 500 hsbw 0 callsubr endchar", kValid, 500, false},
      {"0 100 3 div hsbw endchar", kValid, 33, true},
      {"0 0 0 300 65 seac", kInvalid, 0, false},
      {"0 0 0 65 194 seac", kValid, 600, false},
      {"0 0 0 66 194 seac", kInvalid, 0, false},
      {"0 500 hsbw 5 1 3 callothersubr pop callsubr endchar", kValid, 500, false},
      {"0 500 hsbw pop", kInvalid, 500, false},
      {"0 500 hsbw 1 3 callothersubr", kRaises, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Program);
    TMemoryStream program(Assemble(c.Program));
    TType1Charstring charstring;
    if (c.Outcome == kRaises) {
      EXPECT_ANY_THROW(charstring.LoadFromStream(program, font.GlyphPointers(), font.Names, font.Subrs));
      continue;
    }
    charstring.LoadFromStream(program, font.GlyphPointers(), font.Names, font.Subrs);
    EXPECT_EQ(charstring.IsValid(), c.Outcome == kValid);
    EXPECT_EQ(charstring.Width(), c.Width);
    if (c.Outcome == kValid) EXPECT_EQ(charstring.IsSpaceCharacter(), c.Space);
  }

  // The overflow and underflow texts are the system's own.
  TMemoryStream overflow(Assemble("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25"));
  TType1Charstring charstring;
  try {
    // No glyphs are needed, since the program only pushes 25 numbers, one more than the Type 1
    // stack of 24 takes.
    charstring.LoadFromStream(overflow, {}, {}, font.Subrs);
    ADD_FAILURE();
  } catch (const TType1CharstringException& e) {
    // The literal is split after the UTF-8 bytes of the umlaut because a hex escape runs on as
    // long as hex digits follow: the b of "berlauf" would be taken into \xBC.
    EXPECT_STREQ(e.what(),
                 "Type1 Charstring Argumentstack\xC3\xBC"
                 "berlauf");
  }
}

TEST(Type1CharstringParser, ValidatesOrderOperandsAndHintSets) {
  TMiniFont font;
  font.AddGlyph("A", "10 600 hsbw 0 0 rmoveto 100 0 rlineto endchar");
  font.AddGlyph("acute", "20 300 hsbw 0 0 rmoveto endchar");
  // Subroutine 5 declares a stem and serves the hint replacement cases, which call it through
  // OtherSubr 3.
  font.SetSubrs({"1 2 rlineto return", "1 callsubr return", "5 return", "0 callsubr return", "return",
                 "0 10 hstem return"});
  // Here hsbw has to come before the drawing, endchar has to end the program, and what follows
  // endchar does no harm. Unlike the checker, the parser lets a call to a missing subroutine pass.
  // An operand left over at endchar is refused. Replacing hints adds a set: subroutine 5 alone
  // gives 1, with a stem declared before it 2.
  struct Case {
    const char* Program;
    bool Valid;
    int32_t HintSets;
  } cases[] = {
      {"0 500 hsbw endchar", true, 0},
      {"50 500 hsbw 100 0 rlineto endchar", true, 0},
      {"100 0 rlineto 0 500 hsbw endchar", false, 0},
      {"0 500 hsbw 1 endchar", false, 0},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 endchar", false, 0},
      {"0 500 hsbw 0 0 rmoveto", false, 0},
      {"0 500 hsbw 9 callsubr endchar", true, 0},
      {"0 500 hsbw 0 1 callothersubr endchar", true, 0},
      {"0 500 hsbw 1 1 callothersubr endchar", false, 0},
      {"0 500 hsbw 5 1 3 callothersubr pop callsubr endchar", true, 1},
      {"0 500 hsbw 0 20 hstem 5 1 3 callothersubr pop callsubr 0 0 rmoveto endchar", true, 2},
      {"0 500 hsbw endchar return 1 2 rlineto", true, 0},
      {"0 500 hsbw return endchar", false, 0},
      {"0 0 0 65 194 seac", true, 0},
      {"0 0 0 65 66 seac", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Program);
    TType1CharstringParser parser;
    font.Hook(parser);
    TMemoryStream program(Assemble(c.Program));
    EXPECT_EQ(parser.ParseCharstring(program), c.Valid);
    EXPECT_EQ(parser.HintSet().Count(), c.HintSets);
  }

  TType1CharstringParser parser;
  TMemoryStream noMove(Assemble("50 500 hsbw 100 0 rlineto endchar"));
  ASSERT_TRUE(parser.ParseCharstring(noMove));
  // Three operators yield four commands: rlineto with no move before it gets an hmoveto put in
  // front, at index 1 after hsbw.
  ASSERT_EQ(parser.CommandCount(), 4);
  EXPECT_EQ(parser.Commands().GetItem(1)->CommandType, t1CmdHMoveTo);
  EXPECT_EQ(parser.SidebearingPoint().x, 50);

  // With no handler set, a subroutine call fails, whereas a handler that returns false lets
  // parsing go on.
  TMemoryStream noHandler(Assemble("0 500 hsbw 0 callsubr endchar"));
  EXPECT_FALSE(parser.ParseCharstring(noHandler));
  // OtherSubr 0 ends a flex and takes three operands; a count of 2 raises instead of returning
  // false.
  TMemoryStream flexCount(Assemble("0 500 hsbw 50 500 0 2 0 callothersubr endchar"));
  EXPECT_ANY_THROW(parser.ParseCharstring(flexCount));
}

TEST(Type1CharstringConverter, WritesType2Programs) {
  TMiniFont font;
  font.AddGlyph("A", "10 600 hsbw 0 50 hstem 0 0 rmoveto 100 0 rlineto endchar");
  font.AddGlyph("acute", "20 300 hsbw 400 30 hstem 0 0 rmoveto 0 10 rlineto endchar");
  font.AddGlyph("B", "10 600 hsbw 0 0 rmoveto 100 0 rlineto endchar");
  font.SetSubrs({"return", "return", "return", "return", "return", "0 40 hstem return"});
  // A failed conversion still writes a program, a bare endchar. Type 2 has no side bearing, so the
  // 20 of hsbw goes into the first move and "0 100 rmoveto" becomes "20 100 rmoveto". 40000 does
  // not fit a Type 2 integer, so its division by 20 is worked out to 2000, while "1000 3 div" is
  // kept as it is.
  struct Case {
    const char* Program;
    bool Converts;
    // When hints are replaced within a glyph, the stems go out as hstemhm and hintmask turns on
    // one set at a time: 128 picks the first stem, 64 the second.
    const char* Type2;  // empty: not compared
  } cases[] = {
      {"0 500 hsbw endchar", true, "500 endchar"},
      {"20 500 hsbw 0 100 rmoveto 10 hlineto endchar", true, "500 20 100 rmoveto 10 hlineto endchar"},
      {"0 500 hsbw 0 30 hstem 0 0 rmoveto 10 hlineto endchar", true,
       "500 0 30 hstem 0 0 rmoveto 10 hlineto endchar"},
      {"0 500 hsbw 0 30 hstem 0 0 rmoveto 5 1 3 callothersubr pop callsubr 10 hlineto endchar", true,
       "500 0 30 hstemhm 0 40 hstemhm b19 b128 0 0 rmoveto b19 b64 10 hlineto endchar"},
      {"0 40000 20 div hsbw endchar", true, "b255 b7 b208 b0 b0 endchar"},  // 2000 as 16.16
      {"0 1000 3 div hsbw endchar", true, "1000 3 div endchar"},
      {"0 500 hsbw 0 0 rmoveto 10 hlineto closepath 10 hlineto endchar", false, "endchar"},
      {"0 500 hsbw 0 0 rmoveto 0 1 callothersubr 0 1 callothersubr endchar", false, "endchar"},
      {"0 500 hsbw 0 0 rmoveto 0 1 callothersubr 1 1 rmoveto 0 2 callothersubr 50 0 0 3 0 callothersubr pop "
       "pop "
       "setcurrentpoint endchar",
       false, "endchar"},
      {"0 0 0 65 194 seac", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Program);
    TType1CharstringParser parser;
    font.Hook(parser);
    TType1CharstringConverter converter(parser);
    converter.BlueValues.Assign(std::vector<double>{-15, 0, 500, 515});
    TMemoryStream program(Assemble(c.Program)), type2;
    EXPECT_EQ(converter.ConvertCharstring(program, type2), c.Converts);
    if (*c.Type2) {
      // Type 2 operators share the Type 1 codes for the ones used here, except those written below.
      std::string expected = c.Type2;
      for (const auto& [from, to] :
           std::map<std::string, std::string>{{"hstemhm", "b18"}, {"div", "b12 b12"}}) {
        // The loop ends because neither replacement contains the name it replaces. Plain hstem is
        // left alone, as the search is for the longer hstemhm.
        for (size_t at; (at = expected.find(from)) != std::string::npos;)
          expected.replace(at, from.size(), to);
      }
      EXPECT_EQ(type2.Bytes(), Assemble(expected));
    }
  }

  // Mask bits follow the sorted stems: stems 0 and 2 of the set give the two highest odd bits.
  TType2StemList stems;
  TType1Command h0(t1cmdHStem), h1(t1cmdHStem), h2(t1cmdHStem);
  for (auto [cmd, pos] : {std::pair{&h0, 0}, std::pair{&h1, 100}, std::pair{&h2, 200}}) {
    cmd->AddOperand(std::make_unique<TType1IntOperand>(pos));
    cmd->AddOperand(std::make_unique<TType1IntOperand>(10));
  }
  // The second argument is the hint set: h0 and h2 belong to set 0, h1 to set 1. The mask for set
  // 0 is then 128 + 32 = 0xA0, with the 64 of h1 left out.
  stems.AddStemCommand(h0, 0, {});
  stems.AddStemCommand(h1, 1, {});
  stems.AddStemCommand(h2, 0, {});
  std::vector<uint8_t> mask(1, 0);
  EXPECT_TRUE(stems.GetHintmask(0, 7, mask));
  EXPECT_EQ(mask[0], 0xA0);

  // Ghost stems at the baseline and at the top zone.
  TType1CharstringParser parser;
  TType1CharstringConverter converter(parser);
  converter.BlueValues.Assign(std::vector<double>{-15, 0, 500, 515});
  // The stem 21 wide from 0 is written from its top edge down, as 21 with width -21; the one 20
  // wide from 495 becomes 515 with -20. Type 2 uses these two negative widths to mark a stem with
  // a single real edge.
  for (const auto& [program, expected] :
       {std::pair{"0 500 hsbw 0 21 hstem endchar", "500 21 -21 hstem endchar"},
        std::pair{"0 500 hsbw 495 20 hstem endchar", "500 515 -20 hstem endchar"}}) {
    TMemoryStream in(Assemble(program)), out;
    EXPECT_TRUE(converter.ConvertCharstring(in, out));
    EXPECT_EQ(out.Bytes(), Assemble(expected)) << program;
  }
}

// Subroutines that each call the next a thousand times stay within the nesting bound, but their calls
// multiply without end: both readers stop at the byte budget of one charstring, and a glyph drawn in
// a few subroutine calls of its own still reads.
TEST(Type1Charstring, CallsThatMultiplyEndAtTheCharstringBudget) {
  TMiniFont font;
  std::vector<std::string> subrs;
  for (int level = 0; level < 8; ++level) {
    std::string body;
    // Levels 0 to 6 call the next one 1000 times and level 7 only returns, so one call of
    // subroutine 0 would lead to 1000^7 calls of the last level at a nesting depth of only eight.
    for (int k = 0; k < 1000 && level < 7; ++k)
      body += std::to_string(level + 1) + " callsubr ";
    subrs.push_back(body + "return");
  }
  subrs.push_back("10 0 rlineto return");
  font.SetSubrs(subrs);
  font.AddGlyph("A", "10 600 hsbw 0 0 rmoveto 8 callsubr 8 callsubr endchar");
  for (const auto& [program, valid] :
       {std::pair{"0 500 hsbw 0 0 rmoveto 0 callsubr endchar", false},
        std::pair{"0 500 hsbw 0 0 rmoveto 8 callsubr 8 callsubr 8 callsubr endchar", true}}) {
    SCOPED_TRACE(program);
    TMemoryStream charstring(Assemble(program));
    TType1Charstring check;
    // The checker and the parser get the same stream with no rewind between them, so the parser
    // must start from its beginning by itself.
    check.LoadFromStream(charstring, font.GlyphPointers(), font.Names, font.Subrs);
    EXPECT_EQ(check.IsValid(), valid);
    EXPECT_LE(check.ParsedBytes(), kCharstringWorkBudget);

    TType1CharstringParser parser;
    font.Hook(parser);
    EXPECT_EQ(parser.ParseCharstring(charstring), valid);
    EXPECT_LE(parser.ParsedBytes(), kCharstringWorkBudget);
  }
  // An accented character reads its components on the budget of the charstring that names them.
  font.AddGlyph("acute", "20 300 hsbw 0 0 rmoveto endchar");
  TType1CharstringParser parser;
  font.Hook(parser);
  TMemoryStream seac(Assemble("0 0 0 65 194 seac"));
  ASSERT_TRUE(parser.ParseCharstring(seac));
  const size_t needed = parser.ParsedBytes();
  // The seac takes 8 bytes, A 12, two runs of the 4-byte subroutine 8 another 8, and acute 8,
  // which makes 36. A subroutine counts each time it is called, not once.
  EXPECT_EQ(needed,
            seac.Bytes().size() + font.Glyphs[0]->Bytes().size() + 2 * 4 + font.Glyphs[1]->Bytes().size());
  // One byte short, 35 in place of 36, is enough to fail, because the components draw on the same
  // budget instead of starting their own.
  parser.WorkBudget = needed - 1;
  EXPECT_FALSE(parser.ParseCharstring(seac));
}
