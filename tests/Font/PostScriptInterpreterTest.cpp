// The font-program interpreter: tokens, operators, eexec, and the bounds that stop hostile programs.
#include <gtest/gtest.h>

#include <string>

#include "Common/WorkTally.h"
#include "Libraries/Font/PostScriptInterpreter.h"
#include "Libraries/Font/Type1FontProgram.h"
#include "support/TestSupport.h"

namespace {

std::string Render(const TPLObject& o) {
  switch (o.ObjectType()) {
    case pltInteger:
      return std::to_string(o.IntValue());
    case pltNumber:
      return "r" + std::to_string(o.RealValue()).substr(0, 5);
    case pltBoolean:
      return o.BoolValue() ? "true" : "false";
    case pltName:
      return (o.IsExecutable() ? "" : "/") + o.NameValue();
    case pltString:
      return o.VMString()->FString.size() > 100 ? "(...)" : "(" + o.AsString() + ")";
    case pltArray:
      return "[" + std::to_string(o.Count()) + "]";
    case pltDictionary:
      return "dict";
    case pltMark:
      return "mark";
    case pltNull:
      return "null";
    default:
      return "?";
  }
}

struct TRun {
  TPLResult Result;
  std::string Stack;
};

// The eexec encryption, with four leading bytes that are no hexadecimal digits in the plain text.
std::string Encrypt(const std::string& plain) {
  return Type1Encrypt(plain);
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes)
    out += {digits[b >> 4], digits[b & 15]};
  return out;
}

TRun RunPostScript(const std::string& program, TPsLimits limits = {}) {
  TPsInterpreter ps(limits);
  TMemoryStream stream("%!\n" + program);
  std::vector<TPLObject> left;
  TRun run{ps.Execute(stream, &left), {}};
  for (const TPLObject& o : left)
    run.Stack += (run.Stack.empty() ? "" : " ") + Render(o);
  return run;
}

}  // namespace

TEST(PostScriptScanner, TokensAndValues) {
  struct Case {
    const char* Text;
    std::vector<int32_t> Tokens;
  } cases[] = {
      {"abc\r\ndef", {psTokName, psTokName}},
      {"12. 1.e5 .5 -.5 1e5 1.5E-3 +5 16#FF 8#17 -8#17",
       {psTokName, psTokName, psTokReal, psTokReal, psTokReal, psTokReal, psTokName, psTokName, psTokRadix,
        psTokName}},
      {"/a/b // x", {psTokLiteralName, psTokLiteralName, psTokLiteralName, psTokLiteralName, psTokName}},
      {"(a(b)c) (a\\)b) (a\\\\)b)", {psTokString, psTokString, psTokString}},
      {"<41> ) [ ] { } % note\n-5",
       {psTokInteger, psTokArrayOpen, psTokArrayClose, psTokProcOpen, psTokProcClose, psTokCommentEnd,
        psTokInteger}},
      {"(unterminated", {}},
      {"a\0b", {psTokName, psTokName}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // "a" stands for the three bytes a, NUL, b.
    TMemoryStream stream(std::string(c.Text) == "a" ? std::string("a\0b", 3) : std::string(c.Text));
    TPsScanner scanner;
    scanner.SetInput(&stream);
    std::vector<int32_t> tokens;
    for (int32_t t; (t = scanner.ScanToken()) != psTokEnd;)
      tokens.push_back(t);
    EXPECT_EQ(tokens, c.Tokens);
  }

  EXPECT_EQ(TPsScanner::ParseInteger("2147483648"), 0);
  EXPECT_EQ(TPsScanner::ParseInteger("-17"), -17);
  EXPECT_DOUBLE_EQ(TPsScanner::ParseReal("1.5E-3"), 0.0015);
  int32_t value = 0;
  bool range = false;
  EXPECT_TRUE(TPsScanner::ParseRadixNumber("2#19", value, range));
  EXPECT_EQ(value, 11);
  EXPECT_FALSE(TPsScanner::ParseRadixNumber("37#1", value, range));
  EXPECT_TRUE(range);
  EXPECT_FALSE(TPsScanner::ParseRadixNumber("8#99999999999", value, range));
  EXPECT_FALSE(range);
  EXPECT_EQ(TPsScanner::DecodeStringToken("(\\101\\9\\n\\(x\\\\\\\ny)"), std::string("A\t\n(x\\y"));
  EXPECT_EQ(TPsScanner::DecodeStringToken("(a(b)c)"), "a(b)c");
}

TEST(PostScriptScanner, SyncPutsTheStreamAfterTheLastToken) {
  TMemoryStream stream("RD xyz");
  TPsScanner scanner;
  scanner.SetInput(&stream);
  ASSERT_EQ(scanner.ScanToken(), psTokName);
  EXPECT_EQ(scanner.TokenText(), "RD");
  scanner.SyncScannerStream();
  EXPECT_EQ(stream.Position(), 3);

  TMemoryStream target;
  scanner.ReadInputBytes(target, 5);
  EXPECT_EQ(target.Bytes(), (std::vector<uint8_t>{'x', 'y', 'z', 0, 0}));
}

TEST(PostScriptInterpreter, OperatorsLeaveTheExpectedStack) {
  struct Case {
    const char* Program;
    const char* Stack;
    TPLResult Result;
  } cases[] = {
      {"/a 1 def a a", "1 1", plrSuccess},
      {"/p {1 2} def p", "1 2", plrSuccess},
      {"/p {1 2} def {1 2} p", "[2] 1 2", plrSuccess},
      {"/q {undefinedname} def q", "", plrUndefined},
      {"1 2 idiv -7 2 idiv -7 2 mod", "0 -3 -1", plrSuccess},
      {"1 0 idiv", "", plrUndefinedResult},
      {"0 1 3 {} for", "0 1 2 3", plrSuccess},
      {"3 1 0 {} for", "", plrSuccess},
      {"mark 1 2 cleartomark 7", "7", plrSuccess},
      {"1 2 cleartomark", "", plrUnmatchedmark},
      {"end end 5", "5", plrSuccess},
      {"StandardEncoding 65 get StandardEncoding 0 get", "/A /.notdef", plrSuccess},
      {"/RD {string currentfile exch readstring pop} def 3 RD abcd", "(abc)", plrUndefined},
      {"[1 2 3] 1 2 getinterval 0 get", "2", plrSuccess},
      {"true not false true or 1 1 eq 1 1.0 eq (a) (a) eq", "false true true false false", plrSuccess},
      {"/FontInfo 9 dict dup begin /a 1 def end readonly def FontInfo /b 2 put FontInfo /b get", "2",
       plrSuccess},
      {"/FontInfo 9 dict dup begin /a 1 def end readonly def FontInfo begin /c 3 def", "", plrInvalidAccess},
      {"1 2 3 2 index count", "1 2 3 1 4", plrSuccess},
      {"/x 5 def /x where { /x get } if", "5", plrSuccess},
      {"{/a load} bind type 70000 string", "/arraytype", plrLimitCheck},
      {"/F 1 dict def /F1 F definefont pop /F1 findfont F eq /G findfont", "true", plrInvalidFont},
      // Keys of every kind: integers and reals apart, reals within a millionth, strings and
      // dictionaries by identity, the first of several near reals, a replaced key found by its new value.
      {"/d 9 dict def d 1 (i) put d 1.0 (r) put d 1 get d 1.0000005 get", "(i) (r)", plrSuccess},
      {"/d 9 dict def /s (a) def d s 1 put d s get d (a) known d d 2 put d d get", "1 false 2", plrSuccess},
      {"/d 9 dict def d true 1 put d false 2 put d true get d /n 3 put d /n get", "1 3", plrSuccess},
      {"/d 9 dict def d 0.0 /x put d 0.0000015 /y put d 0.0000008 get", "/x", plrSuccess},
      {"/d 9 dict def d 0.0 /x put d 0.0000009 /z put d -0.0000005 known d 0.0000012 get", "false /z",
       plrSuccess},
      {"/d 9 dict def d [1] 1 put d [1] known d /a 1 put d /a 2 put d /a get", "false 2", plrSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Program);
    const TRun run = RunPostScript(c.Program);
    EXPECT_EQ(run.Result, c.Result);
    EXPECT_EQ(run.Stack, c.Stack);
  }
}

// Operands, keys and objects the program chooses are checked like any other input: a kind or a value
// the operator does not take ends the run with the error for it, never with an assertion.
TEST(PostScriptInterpreter, OperandsTheOperatorsDoNotTakeEndTheRunWithAnError) {
  const struct {
    const char* Program;
    TPLResult Result;
  } cases[] = {
      {"0 1.5 3 {} for", plrTypeCheck},
      {"0.5 1 3 {} for", plrTypeCheck},
      {"0 1 2.5 {} for", plrTypeCheck},
      {"0 0 3 {} for", plrRangeCheck},
      {"3 -1 0 {} for", plrRangeCheck},
      {"(key) 1 def", plrTypeCheck},
      {"5 not", plrTypeCheck},
      {"1 2 or", plrTypeCheck},
      {"mark dup", plrTypeCheck},
      {"(abc) 0 65 put", plrTypeCheck},
      {"(abc) 0 get", plrTypeCheck},
      {"(abc) 0 1 getinterval", plrTypeCheck},
      {"1 0 2 putinterval", plrTypeCheck},
      {"(ab) 0 (c) putinterval", plrTypeCheck},
      {"(abc) eexec", plrTypeCheck},
      // Objects made executable that only names, procedures, files and operators can be.
      {"(abc) cvx exec", plrTypeCheck},
      {"currentdict cvx exec", plrTypeCheck},
      {"mark cvx exec", plrTypeCheck},
      {"/x (abc) cvx def x", plrTypeCheck},
      {"/p {1} def /p load 0 currentdict cvx put p", plrTypeCheck},
      {"0 1 1 (abc) cvx for", plrTypeCheck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Program);
    TRun run{};
    EXPECT_NO_THROW(run = RunPostScript(c.Program));
    EXPECT_EQ(run.Result, c.Result);
  }
}

// The value readers run the program's procedures after its file has ended (and, for a segmented
// program, after the joined text is gone): a file the program kept reads nothing then, and asking for
// the current file fails like any other operator.
TEST(PostScriptInterpreter, ProceduresRunByTheReadersFindNoFile) {
  const std::string text =
      "%!\n/F currentfile def /C {currentfile} def /R {F 3 string readstring pop} def /X {F cvx exec} def "
      "/E {F eexec} def\n";
  const uint32_t size = uint32_t(text.size());
  const std::string segmented = std::string("\x80\x01", 2) + char(size & 255) + char(size >> 8) +
                                std::string(2, '\0') + text + std::string("\x80\x03", 2);
  for (const std::string& program : {text, segmented}) {
    SCOPED_TRACE(program.size());
    TPsInterpreter ps;
    TMemoryStream stream(program);
    EXPECT_EQ(ps.Execute(stream), plrSuccess);
    std::string value;
    EXPECT_NO_THROW(EXPECT_FALSE(ps.GetStringValue("C", value, "")));
    EXPECT_NO_THROW(EXPECT_TRUE(ps.GetStringValue("R", value, "")));
    EXPECT_EQ(value, std::string(3, '\0'));
    EXPECT_NO_THROW(EXPECT_FALSE(ps.GetStringValue("X", value, "")));
    EXPECT_NO_THROW(EXPECT_FALSE(ps.GetStringValue("E", value, "")));
  }
}

// The loader keeps a font that was defined before the program failed, and names a program that failed
// before defining one as no font; a procedure that fails when its entry is read leaves that entry out.
TEST(PostScriptInterpreter, TheLoaderTakesTheErrorsOfAFailingProgram) {
  const std::string font = "/Mini 4 dict dup begin /FontType 1 def /PaintType 0 def ";
  const std::string define = "end definefont pop\n";
  TType1FontProgram program;
  for (const std::string& fault : {"0 1.5 3 {} for", "(key) 1 def", "(abc) cvx exec"}) {
    SCOPED_TRACE(fault);
    TMemoryStream after("%!\n" + font + "/FontName /Mini def " + define + fault);
    EXPECT_NO_THROW(EXPECT_TRUE(program.LoadFromStream(after)));
    EXPECT_EQ(program.FontName, "Mini");
    TMemoryStream before("%!\n" + fault + " " + font + define);
    EXPECT_THROW(program.LoadFromStream(before), EFontProgramException);
  }
  TMemoryStream reader("%!\n" + font + "/FontName {currentfile} def " + define);
  EXPECT_NO_THROW(EXPECT_TRUE(program.LoadFromStream(reader)));
  EXPECT_EQ(program.FontName, "");
  EXPECT_EQ(program.FontType, 1);
}

TEST(PostScriptInterpreter, HostileProgramsEndWithTheLimitErrorQuickly) {
  const char* programs[] = {
      "/a {a} def a",                               // endless recursion
      "/a /a cvx def a",                            // a name that stands for itself
      "0 1 2147483646 {pop} for",                   // an endless loop
      "0 1 2147483646 {} for",                      // a stack that grows without end
      "/p {0 1 2147483646 {p} for} def p",          // loops inside recursion
      "0 1 100000 {pop 65535 string} for",          // memory
      "0 1 100000 {pop 65535 array} for",           // memory through arrays
      "/a {x} def /a load dup 0 /a load put bind",  // a procedure inside itself
      "/d {1 dict begin d} def d",                  // dictionary stack
      // Steps that each cost much: a dictionary of a million integer keys (each lookup once walked
      // every entry), a whole array copied over itself, a long string read into again and again.
      "/d 10 dict def d begin 0 1 1000000 {dup def} for end",
      "/A 65535 array def 0 1 2000000 {pop A 0 A putinterval} for",
      "/s 65535 string def 0 1 2000000 {pop currentfile s readstring pop pop} for",
  };
  std::vector<std::string> all(std::begin(programs), std::end(programs));
  all.push_back("/b " + std::string(1000, '{'));  // procedures inside procedures
  // A name of almost a megabyte looked up, and compared with another of the same text, in loops.
  const std::string longName(TPsScanner::kMaxTokenLength - 8, 'n');
  all.push_back("/" + longName + " 1 def 0 1 2000000 {pop " + longName + " pop} for");
  all.push_back("/" + longName + " /" + longName + " 0 1 2000000 {pop 1 index 1 index eq pop} for");
  // A name looked up through sixty dictionaries in a loop: every dictionary searched is a step.
  std::string deep = "/x 1 def ";
  for (int i = 0; i < 60; ++i)
    deep += "1 dict begin ";
  all.push_back(deep + "0 1 100000 {pop x pop} for");
  // eexec inside eexec, a hundred times.
  std::string nested;
  for (int i = 0; i < 100; ++i)
    nested = Encrypt("zzzz currentfile eexec\n" + nested);
  all.push_back("currentfile eexec\n" + nested);
  // Without the limits these run for minutes.
  for (const std::string& program : all) {
    SCOPED_TRACE(program.substr(0, 80));
    EXPECT_EQ(RunPostScript(program).Result, plrLimitCheck);
  }
}

// The steps of the programs above that each cost much count what they cost, so that the bound on the
// work holds them too: a program with such steps spends at least that much more than the same program
// with cheap ones.
TEST(PostScriptInterpreter, CostlyStepsCountWhatTheyCost) {
  const auto operations = [](const std::string& program) {
    TPsInterpreter ps;
    TMemoryStream stream("%!\n" + program);
    EXPECT_EQ(ps.Execute(stream), plrSuccess) << program.substr(0, 80);
    return ps.OperationCount();
  };
  const std::string longName(TPsScanner::kMaxTokenLength - 8, 'n');
  const int64_t longNameSteps = int64_t(longName.size()) / TPsInterpreter::kBytesPerStep;
  std::string deep;
  for (int i = 0; i < 60; ++i)
    deep += "1 dict begin ";
  struct TCase {
    const char* Name;
    std::string Costly;
    std::string Cheap;
    int64_t AtLeast;
  };
  const TCase cases[] = {
      {"an array copied over itself", "/A 65535 array def A 0 A putinterval",
       "/A 65535 array def A 0 A pop pop pop", 65000},
      {"a long string read into",
       "/s 65535 string def currentfile s readstring" + std::string(70000, ' ') + "pop pop",
       "/s 65535 string def currentfile s pop pop", 65535 / TPsInterpreter::kBytesPerStep},
      {"a long name looked up", "/" + longName + " 1 def 0 1 99 {pop " + longName + " pop} for",
       "/" + longName + " 1 def 0 1 99 {pop 1 pop} for", 100 * longNameSteps},
      {"long names compared", "/" + longName + " /" + longName + " 0 1 99 {pop 1 index 1 index eq pop} for",
       "/a /a 0 1 99 {pop 1 index 1 index eq pop} for", 100 * longNameSteps},
      {"a name looked up through sixty dictionaries", "/x 1 def " + deep + "0 1 999 {pop x pop} for",
       "/x 1 def 0 1 999 {pop x pop} for", 1000 * 59},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_GE(operations(c.Costly) - operations(c.Cheap), c.AtLeast);
  }
}

// A dictionary of many integer keys finds each key at once: searched entry by entry, the 100,000
// definitions below looked at some five billion keys.
TEST(PostScriptInterpreter, ALookupInALargeDictionaryLooksAtAFewKeys) {
  TWorkTally keysLookedAt;
  EXPECT_EQ(RunPostScript("/d 10 dict def d begin 0 1 99999 {1 def} for end").Result, plrSuccess);
  EXPECT_LE(keysLookedAt.Steps(), 20 * 100000);
}

TEST(PostScriptInterpreter, CopiesOfALongNameShareItsText) {
  // A name of almost a megabyte pushed 20,000 times: copied byte for byte that took 20 GB.
  const std::string program = "mark /" + std::string(TPsScanner::kMaxTokenLength - 8, 'n') +
                              " 0 1 20000 {pop dup} for count /c exch def cleartomark c";
  TRun run{};
  const int64_t growth = PeakMemoryGrowthKiB([&] { run = RunPostScript(program); });
  EXPECT_EQ(run.Result, plrSuccess);
  EXPECT_EQ(run.Stack, "20003");
  EXPECT_LT(growth, 64 * 1024);
}

TEST(PostScriptInterpreter, EexecRunsTheBinaryAndTheHexadecimalSection) {
  const std::string plain = "zzzz7 8 mark currentfile closefile";
  for (const std::string& section : {Encrypt(plain), Hex(Encrypt(plain))}) {
    const TRun run = RunPostScript("1 currentfile eexec\n" + section + "\n0000\ncleartomark");
    EXPECT_EQ(run.Stack.substr(0, 5), "1 7 8");
  }
}
