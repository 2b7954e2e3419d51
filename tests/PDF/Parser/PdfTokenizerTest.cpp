#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/PlainStream.h"

namespace {

// Runs check over the text once in memory and once behind a stream that is read in blocks.
template <class F>
void OnBothStreamKinds(const std::string& text, F&& check) {
  TMemoryStream memory(text);
  check(static_cast<TStream&>(memory));
  TPlainStream plain(text);
  check(static_cast<TStream&>(plain));
}

// Exposes the token level.
class TTestTokenizer : public TPdfTokenizer {
 public:
  using TPdfTokenizer::ReadToken;
  using TPdfTokenizer::TPdfTokenizer;
};

std::string Escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = uint8_t(c);
    if (b >= 0x20 && b < 0x7F && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// A compact text form of an object, for comparing whole structures in one assertion.
std::string Describe(const TPdfBaseObject* object) {
  if (!object) return "nil";
  switch (object->ObjectType()) {
    case otNull:
      return "null";
    case otBoolean:
      return static_cast<const TPdfBoolean*>(object)->Value() ? "true" : "false";
    case otNumber: {
      const auto* number = static_cast<const TPdfNumber*>(object);
      return number->IsInteger() ? IntToStr(int64_t(number->AsSingle()))
                                 : "r" + FormatReal(number->AsSingle(), 6);
    }
    case otString:
      return "(" + Escaped(static_cast<const TPdfString*>(object)->TextAsByteString()) + ")";
    case otName:
      return "/" + Escaped(static_cast<const TPdfName*>(object)->Name());
    case otReference:
      return IntToStr(object->ObjectID()) + " " + IntToStr(object->GenerationID()) + " R";
    case otArray: {
      std::string out = "[";
      for (const auto& item : static_cast<const TPdfArray*>(object)->ItemList())
        out += (out.size() > 1 ? " " : "") + Describe(item.get());
      return out + "]";
    }
    case otDictionary: {
      std::string out = "<<";
      for (const auto& entry : static_cast<const TPdfDictionary*>(object)->Entries())
        out += (out.size() > 2 ? " /" : "/") + entry.Key + " " + Describe(entry.Value.get());
      return out + ">>";
    }
    case otStream: {
      auto* stream = const_cast<TPdfStream*>(static_cast<const TPdfStream*>(object));
      const auto& raw = stream->PdfStream().Bytes();
      return "stream" + Describe(stream->Dictionary()) + "{" +
             Escaped(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())) + "}";
    }
    default:
      return "?";
  }
}

// Every token of the text, closing tokens as "close", until the end of the data.
std::string Tokens(const std::string& text) {
  TMemoryStream stream(text);
  TTestTokenizer tokenizer(&stream);
  std::string out;
  for (;;) {
    TPdfObjectType type = otUnknown;
    bool endOfData = false;
    auto token = tokenizer.ReadToken(type, endOfData, 0, 0, false);
    if (!token && endOfData) break;
    if (!out.empty()) out += " | ";
    out += token ? Describe(token.get()) : (type == otUnknown ? "close" : "endobj");
    if (endOfData) break;
  }
  return out;
}

// Every object of the text, read with LoadCurrentObject, on both kinds of stream; both must agree.
std::string Objects(const std::string& text) {
  std::vector<std::string> results;
  OnBothStreamKinds(text, [&](TStream& stream) {
    TPdfTokenizer tokenizer(&stream);
    std::string& out = results.emplace_back();
    while (stream.Position() < stream.GetSize()) {
      auto object = tokenizer.LoadCurrentObject();
      if (!object && stream.Position() >= stream.GetSize()) break;
      out += (out.empty() ? "" : " | ") + Describe(object.get());
    }
  });
  EXPECT_EQ(results[0], results[1]) << "memory and block reading differ for: " << text;
  return results[0];
}

std::string ErrorOf(const std::string& text) {
  try {
    Objects(text);
  } catch (const Exception& error) {
    return error.Message();
  }
  return "no error";
}

TEST(PdfTokenizerTest, Numbers) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"12 ", "12"},
      {"12", "12"},  // the last digit at the very end of the data belongs to the number
      {"7", "7"},
      {"-5 +7 ", "-5 | 7"},
      {"+.5 ", "r0.5"},
      {"-.002 ", "r-0.002"},
      {"4. ", "r4"},
      {"-. ", "r0"},
      {"1.2.3 ", "r0"},
      {"007.5 ", "r7.5"},         // digits, then what makes them a real
      {"0012 ", "12"},
      {"12/Name", "12 | /Name"},  // the delimiter is read again
      {"12abc ", "12 | (abc)"},
      {"2147483647 -2147483647 ", "2147483647 | -2147483647"},
      {"2147483648.5 ", "r2147483648.5"},  // reals are not clamped
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tokens(c.text), c.expected) << c.text;
}

TEST(PdfTokenizerTest, LargeIntegersKeepTheirValueUpTo2Pow53AndBeyondAreClampedAndReported) {
  const struct {
    const char* text;
    const char* expected;
    bool damaged;
  } cases[] = {
      {"2147483648 ", "2147483648", false},  // an offset past 2 GiB
      {"-2147483648 ", "-2147483648", false},
      {"5368709120 ", "5368709120", false},  // an offset past 4 GiB
      {"9007199254740993 ", "9007199254740992", true},
      {"999999999999999999 ", "9007199254740992", true},   // the most plain digits taken as read
      {"9999999999999999999 ", "9007199254740992", true},  // one more, past 64 bits when added up
      {"+9007199254740992 ", "9007199254740992", false},
      {"99999999999999999999999999 ", "9007199254740992", true},  // beyond 64 bits as well
      {"-99999999999999999999999999 ", "-9007199254740992", true},
  };
  for (const auto& c : cases) {
    TMemoryStream stream(std::string_view(c.text));
    TPdfTokenizer tokenizer(&stream);
    std::vector<bool> reports;
    tokenizer.OnObjectDamaged = [&](TObject* sender, bool repaired) {
      EXPECT_EQ(sender, &tokenizer);
      reports.push_back(repaired);
    };
    auto number = tokenizer.LoadCurrentObject();
    ASSERT_EQ(Describe(number.get()), c.expected) << c.text;
    EXPECT_TRUE(static_cast<TPdfNumber&>(*number).IsInteger());
    EXPECT_EQ(reports, c.damaged ? std::vector<bool>{true} : std::vector<bool>{}) << c.text;
  }
}

TEST(PdfTokenizerTest, References) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"12 0 R", "12 0 R"},
      {"12\n\r 3 \n R ", "12 3 R"},
      {"12 0 obj ", "12 | 0 | (obj)"},
      {"12 0R ", "12 | 0 | (R)"},
      {"12 R ", "12 | (R)"},
      {"12\t0\tR ", "12 0 R"},  // any white space stands between the parts
      {"12\f0\fR ", "12 0 R"},
      {"-12 0 R ", "-12 | 0 | (R)"},  // no object has a negative number
      {"12 1.5 R ", "12 | r1.5 | (R)"},
      {"12 99999999999 R ", "12 | 99999999999 | (R)"},  // no reference: the generation is too long
      {"0 0 R ", "0 0 R"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tokens(c.text), c.expected) << c.text;
  EXPECT_EQ(Tokens(std::string("170 0\0R ", 8)), "170 0 R");  // NUL is white space as well

  // The closing bracket after a number is never passed over on the way to a generation.
  EXPECT_EQ(Objects("[1 2]\n0 R "), "[1 2] | 0 | (R)");
  EXPECT_EQ(Objects("[1 2 3] [1 2 0 R] [5 0 R]"), "[1 2 3] | [1 2 0 R] | [5 0 R]");
}

TEST(PdfTokenizerTest, LiteralStrings) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"(plain)", "(plain)"},
      {"(a(b)c)", "(a(b)c)"},  // balanced parentheses stay
      {"(a(b(c))d) ", "(a(b(c))d)"},
      {R"((\(\)\\))", "(()\\x5C)"},
      {R"((\n\r\t\b\f))", "(\\x0A\\x0D\\x09\\x08\\x0C)"},
      {R"((\101\7\0011\53))", "(A\\x07\\x011+)"},  // one to three octal digits
      {"(ab\\\ncd)", "(abcd)"},                    // line continuations
      {"(ab\\\r\ncd)", "(abcd)"},
      {"(ab\\\rcd)", "(abcd)"},
      {"(a\\\\)b ", "(a\\x5C) | (b)"},  // an escaped backslash does not escape the ")"
      {"(\\q)", "(q)"},                 // an unknown escape stands for the character
      {"()", "()"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tokens(c.text), c.expected) << c.text;
}

// Strings left open run to the end of the data; a thousand of them cost about one pass over it, in
// whichever order their objects are read, and a string that closes is read as ever.
TEST(PdfTokenizerTest, StringsLeftOpenCostOnePassOverTheData) {
  std::string text = "(closed (inner) \\) x) ";
  std::vector<int64_t> starts;
  for (int i = 0; i < 1000; ++i) {
    starts.push_back(int64_t(text.size()));
    text += "[(open " + std::string(1000, 'a') + " ";
  }
  for (const bool backwards : {false, true}) {
    TPlainStream stream(text);
    TPdfTokenizer tokenizer(&stream);
    std::vector<int64_t> order = starts;
    if (backwards) std::reverse(order.begin(), order.end());
    for (const int64_t start : order) {
      stream.SetPosition(start);
      EXPECT_THROW(tokenizer.LoadCurrentObject(), EPdfParserError);
    }
    EXPECT_LT(stream.reads, 3000) << "backwards " << backwards;
    stream.SetPosition(0);
    EXPECT_EQ(Describe(tokenizer.LoadCurrentObject().get()), "(closed (inner) ) x)");
  }
}

TEST(PdfTokenizerTest, HexStrings) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"<4142>", "(AB)"},         {"<41 42 4>", "(AB@)"},  // an odd digit count is padded with 0
      {"<4\n1\t4\r2\f>", "(AB)"}, {"<>", "()"},           {"< >", "()"}, {"<6a6B>", "(jk)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tokens(c.text), c.expected) << c.text;

  // A token on its own fails on a character that is no digit; an object is read once more with such
  // characters passed over, and so are the objects after it.
  try {
    Tokens("<4G>");
    ADD_FAILURE() << "no error for <4G>";
  } catch (const Exception& error) {
    EXPECT_EQ(
        error.Message(),
        "Ungültiges Zeichen im hexadizimal kodierten String oder Stream: \"G\" (x47h)\r\nStackwerte: <4");
  }
  EXPECT_EQ(Objects("<4G> [<4(1> /N] <42>"), "(@) | [(A) /N] | (B)");
  // Past 256 such characters the text was never a string.
  EXPECT_EQ(Objects("<41" + std::string(256, 'x') + ">"), "(A)");
  EXPECT_NE(ErrorOf("<41" + std::string(257, 'x') + ">").find("hexadizimal"), std::string::npos);
  EXPECT_EQ(ErrorOf("<414"), "Unerwartetes Dateiende");
  EXPECT_EQ(ErrorOf("<"), "Unerwartetes Dateiende");
}

TEST(PdfTokenizerTest, NamesCommentsAndKeywords) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"/A#42", "/AB"},
      {"/Im#1 /Im#2 /A#ZZB", "/Im#1 | /Im#2 | /A#ZZB"},  // a stray "#" stays
      {"/Name/Other[", "/Name | /Other | []"},
      {"/A\fB ", "/A\\x0CB"},  // a form feed does not end a name
      {"/ 5", "/ | 5"},
      {"/Lang(x)", "/Lang | (x)"},
      {"% a comment\n12 %another\r13", "12 | 13"},
      {"TRUE Null false ", "true | null | false"},
      {"truex ", "true | (x)"},
      {"nullfalse", "null | false"},
      {"obj ] endstream ", "(obj) | close | (endstream)"},
      {"def>>endobj%c\n", "(def) | close | endobj"},  // delimiters end a keyword
      {"endobj ", "endobj"},
      {"<< >> [ ]", "<<>> | close | [] | close"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tokens(c.text), c.expected) << c.text;
  EXPECT_EQ(Tokens("/A#42"), "/AB");

  EXPECT_EQ(ErrorOf("12 0 obj"), "Unerwartetes Dateiende");  // a keyword at the end of the data
  EXPECT_EQ(ErrorOf("5 endobj"), "no error");                // except "endobj"
}

TEST(PdfTokenizerTest, Containers) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"<</A 1/B[1 (x)/N]/C<</D<41>>>>>", "<</A 1 /B [1 (x) /N] /C <</D (A)>>>>"},
      {"[<<>>]", "[<<>>]"},
      {"[<</A 1>> 2]", "[<</A 1>> 2]"},
      {"<</A 1 /A 2>>", "<</A 2>>"},                    // a repeated key keeps the last value
      {"<</A 1 /B>>", "<</A 1>>"},                      // a key without a value ends the dictionary
      {"<</A 1 junk /B 2>>", "<</A 1 /B 2>>"},          // stray tokens are passed over
      {"<</A 1 ] /B 2>>", "<</A 1 /B 2>>"},             // a "]" among them: it closes no dictionary
      {"<</A ] /B 2>>", "<</B 2>>"},                    // where a value belongs either
      {"<< 2 0 R /Pages 3 0 R>>", "<</Pages 3 0 R>>"},  // before the first key too
      {"<</A << 1 /B 2>> /C 3>>", "<</A <</B 2>> /C 3>>"},
      {"<</A <</B 1 junk /C 2>> /D 3>>", "<</A <</B 1 /C 2>> /D 3>>"},
      {"<</Registry (Adobe) def /Ordering (X) def>>", "<</Registry (Adobe) /Ordering (X)>>"},
      {"<</A 1 endobj\n", "<</A 1>>"},
      {"[1 2 ", "[1 2]"},
      {"<</ 5 /A 1>>", "<</ 5 /A 1>>"},  // "/" is a key like any other
  };
  for (const auto& c : cases)
    EXPECT_EQ(Objects(c.text), c.expected) << c.text;

  // A dictionary that held stray tokens lost what stood in their place; one closed by ">>" did not.
  for (const auto& [text, cut] : {std::pair{"<</A 1 ] /B 2>>", true}, std::pair{"<</A 1 junk /B 2>>", true},
                                  std::pair{"<</A 1 /B [2]>>", false}}) {
    TMemoryStream stream{std::string(text)};
    TPdfTokenizer tokenizer(&stream);
    ASSERT_TRUE(tokenizer.LoadCurrentObject()) << text;
    EXPECT_EQ(tokenizer.ObjectCutShort(), cut) << text;
  }

  EXPECT_EQ(ErrorOf("[1 [2 3"), "Unerwartetes Dateiende");
  EXPECT_EQ(ErrorOf("<</A <</B 1 "), "Unerwartetes Dateiende");
  EXPECT_EQ(ErrorOf("<</A 1 %"), "Unerwartetes Dateiende");
  EXPECT_EQ(Objects("<</A 1 "), "<</A 1>>");  // the outermost dictionary is kept as far as it goes
  EXPECT_EQ(ErrorOf("<</A 1 /B "), "Nicht abgeschlossener String (\"B\")");
  EXPECT_EQ(ErrorOf("<</A 1 /B (open"), "Nicht abgeschlossener String (\"B\")");
  // A damaged information string at the end of the data is kept as a syntax error.
  EXPECT_EQ(Objects("<</Producer (open"), "<</Creator (Syntax error)>>");
}

TEST(PdfTokenizerTest, NestingIsBounded) {
  for (const std::string& open : {std::string("["), std::string("<</A ")}) {
    std::string deep;
    for (int i = 0; i < kMaxPdfNesting + 10; ++i)
      deep += open;
    TMemoryStream stream(deep);
    TPdfTokenizer tokenizer(&stream);
    EXPECT_THROW(tokenizer.LoadCurrentObject(), EPdfNestingTooDeep) << open;
  }
  std::string fine = std::string(400, '[') + std::string(400, ']');
  TMemoryStream stream(fine);
  TPdfTokenizer tokenizer(&stream);
  auto array = tokenizer.LoadCurrentObject();
  ASSERT_TRUE(array);
  EXPECT_EQ(stream.Position(), int64_t(fine.size()));
}

// Stream bodies: the tokenizer must take exactly the data, whatever the /Length says.
TEST(PdfTokenizerTest, StreamBodies) {
  const struct {
    const char* text;
    const char* expected;
    int damage;  // 1: damage worked around; 100: the data end inside the stream, which is marked cut
  } cases[] = {
      {"<</Length 4>>stream\nDATAendstream", "stream<</Length 4>>{DATA}", 0},
      {"<</Length 4>>stream\r\nDATA\r\nendstream", "stream<</Length 4>>{DATA}", 0},
      {"<</Length 4>> stream\nDATA\n  endstream", "stream<</Length 4>>{DATA}", 0},
      // too short: the body runs on to "endstream", less the end-of-line before it
      {"<</Length 2>>stream\nDATA\nendstream", "stream<</Length 2>>{DATA}", 1},
      // too long: the body ends at the first "endstream", not in a later object
      {"<</Length 40>>stream\nDATA\nendstream endobj 2 0 obj <</Length 3>>stream\nXYZ\nendstream",
       "stream<</Length 40>>{DATA}", 1},
      // past the end of the data
      {"<</Length 999>>stream\nDATA\nendstream", "stream<</Length 999>>{DATA\\x0A}", 1},
      // no /Length: everything before "endstream", end-of-line included
      {"<<>>stream\nDATA\nendstream", "stream<<>>{DATA\\x0A}", 0},
      {"<<>>stream\r\n\r\nendstream", "stream<<>>{}", 0},
      // no "endstream" at all: the rest of the data, what followed it is lost
      {"<<>>stream\nDATA", "stream<<>>{DATA}", 100},
      {"<</Length 4>>stream\nDATA\nendobj", "stream<</Length 4>>{DATA}", 1},
      // a damaged "endstream" before the object's end: the length is right, and the body does not run
      // on into the next object's stream
      {"<</Length 4>>stream\nDATA\ne.dstream\nendobj 2 0 obj <</Length 3>>stream\nXYZ\nendstream",
       "stream<</Length 4>>{DATA}", 1},
      {"<</Length 1>>stream\nDATA\nendstream\nendobj", "stream<</Length 1>>{DATA}", 1},
      // too long by the end-of-line and a little more: the body ends before "endstream" all the same
      {"<</Length 6>>stream\nDATA\nendstream\nendobj", "stream<</Length 6>>{DATA}", 1},
      {"<</Length 9>>stream\nDATA\r\nendstream\nendobj", "stream<</Length 9>>{DATA}", 1},
      // the keyword's line ended oddly: a lone CR, spaces before the end-of-line, the data on the
      // keyword's own line or right after it; where the length says so the data begin there
      {"<</Length 4>>stream\rDATA\nendstream", "stream<</Length 4>>{DATA}", 0},
      {"<</Length 4>>stream  \r\nDATA\nendstream", "stream<</Length 4>>{DATA}", 0},
      {"<</Length 12>>stream (Potato) Tj\nendstream", "stream<</Length 12>>{(Potato) Tj\\x0A}", 0},
      {"<</Length 9>>stream%comment\nendstream", "stream<</Length 9>>{%comment\\x0A}", 0},
      {"<</Length 4>>stream \x01\nDATA\nendstream", "stream<</Length 4>>{DATA}", 1},
      {"<<>>stream (Potato) Tj\nendstream", "stream<<>>{(Potato) Tj\\x0A}", 0},
      // "endstream" inside the data does not cut a body whose /Length is right
      {"<</Length 14>>stream\nab endstream c\nendstream", "stream<</Length 14>>{ab endstream c}", 0},
      {"<</length 4>>stream\nDATAendstream", "stream<</length 4>>{DATA}", 0},
      {"<</Length (x)>>stream\nDATAendstream", "stream<</Length (x)>>{DATA}", 0},
  };
  for (const auto& c : cases) {
    OnBothStreamKinds(c.text, [&](TStream& stream) {
      TPdfTokenizer tokenizer(&stream);
      int damage = 0;
      tokenizer.OnObjectDamaged = [&](TObject*, bool repaired) { damage += repaired ? 1 : 100; };
      auto object = tokenizer.LoadCurrentObject(7, 0, lcNormal, nullptr);
      EXPECT_EQ(Describe(object.get()), c.expected) << c.text;
      EXPECT_EQ(damage, c.damage) << c.text;
      ASSERT_TRUE(object && object->ObjectType() == otStream);
      EXPECT_EQ(static_cast<const TPdfStream&>(*object).BodyCut(), c.damage == 100) << c.text;
      EXPECT_EQ(object->ObjectID(), 7);
    });
  }
  // The position is left after "endstream", so the next object follows.
  EXPECT_EQ(Objects("<</Length 1>>stream\nA\nendstream\nendobj 5"), "stream<</Length 1>>{A} | nil | 5");
  EXPECT_EQ(Objects("<</Length 40>>stream\nDATA\nendstream 5"), "stream<</Length 40>>{DATA\\x0A} | 5");
}

// Loads indirect objects from the data by offset through a tokenizer over the same stream, as the object
// manager does.
class TOffsetResolver : public IPdfObjectResolver {
 public:
  TPdfObjectHandle LoadIndirectObject(const TPdfReference& reference, TLoadContext context,
                                      TObject*) override {
    ++loads;
    const auto it = offsets.find(reference.ObjectID());
    if (it == offsets.end()) return {};
    tokenizer->Stream()->SetPosition(it->second);
    bool valid = false;
    auto object = tokenizer->LoadCurrentIndirectObject(reference.ObjectID(), reference.GenerationID(), valid,
                                                       context, nullptr);
    kept.push_back(std::move(object));
    return TPdfObjectHandle::Borrow(kept.back().get());
  }
  std::map<int32_t, int64_t> offsets;
  TPdfTokenizer* tokenizer = nullptr;
  std::vector<std::unique_ptr<TPdfBaseObject>> kept;
  int loads = 0;
};

TEST(PdfTokenizerTest, IndirectLengths) {
  const std::string text =
      "1 0 obj <</Length 2 0 R>> stream\nABCDE\nendstream endobj\n"
      "2 0 obj 5 endobj\n"
      "3 0 obj <</Length 3 0 R>> stream\nSELF\nendstream endobj\n"
      "4 0 obj <</Length 5 0 R>> stream\nFOUR\nendstream endobj\n"
      "5 0 obj <</Length 4 0 R>> stream\nFIVE\nendstream endobj\n";
  OnBothStreamKinds(text, [&](TStream& stream) {
    TOffsetResolver resolver;
    TPdfTokenizer tokenizer(&stream, nullptr, nullptr, nullptr, &resolver);
    resolver.tokenizer = &tokenizer;
    int damage = 0;
    tokenizer.OnObjectDamaged = [&](TObject*, bool) { ++damage; };
    for (int32_t n = 1; n <= 5; ++n)
      resolver.offsets[n] = int64_t(text.find(IntToStr(n) + " 0 obj"));

    const auto load = [&](int32_t n) {
      stream.SetPosition(resolver.offsets[n]);
      bool valid = false;
      auto object = tokenizer.LoadCurrentIndirectObject(n, 0, valid, lcNormal, nullptr);
      EXPECT_TRUE(valid);
      return object;
    };
    // Resolved through the same tokenizer, which then goes on where it stood.
    auto first = load(1);
    EXPECT_EQ(Describe(first.get()), "stream<</Length 2 0 R>>{ABCDE}");
    EXPECT_EQ(stream.Position(), int64_t(text.find(" endobj\n2 0 obj")));
    EXPECT_EQ(damage, 0);
    // A length that refers to its own object, or to one that refers back: the bodies are found by
    // "endstream" and nothing recurses.
    EXPECT_EQ(Describe(load(3).get()), "stream<</Length 3 0 R>>{SELF\\x0A}");
    EXPECT_EQ(damage, 1);
    EXPECT_EQ(Describe(load(4).get()), "stream<</Length 5 0 R>>{FOUR\\x0A}");
    EXPECT_EQ(Describe(resolver.kept.back().get()), "stream<</Length 4 0 R>>{FIVE\\x0A}");
    EXPECT_EQ(damage, 2);
  });
}

TEST(PdfTokenizerTest, StreamKindsAndContexts) {
  struct TXRefStreamStub : TPdfStream {};
  SetTypedStreamFactory(
      [](std::string_view type, TPdfObjectManager*, const TFontManagerPtr&) -> std::unique_ptr<TPdfStream> {
        return type == "XRef" ? std::make_unique<TXRefStreamStub>() : nullptr;
      });
  const auto load = [](const std::string& text, TLoadContext context, bool disableStreams = false) {
    TMemoryStream stream(text);
    TPdfTokenizer tokenizer(&stream);
    tokenizer.SetDisableStreamObjectLoading(disableStreams);
    auto object = tokenizer.LoadCurrentObject(3, 0, context, nullptr);
    return std::make_pair(std::move(object), stream.Position());
  };
  const std::string xref = "<</Type/XRef/Length 1>>stream\nA\nendstream";
  EXPECT_NE(dynamic_cast<TXRefStreamStub*>(load(xref, lcNormal).first.get()), nullptr);
  auto metadata = load("<</Type/Metadata>>stream\nA\nendstream", lcNormal);
  ASSERT_EQ(metadata.first->ObjectType(), otStream);
  EXPECT_TRUE(static_cast<const TPdfStream&>(*metadata.first).IsMetadata());
  auto plain = load("<</Type/ObjStm>>stream\nA\nendstream", lcNormal);
  const TPdfBaseObject& plainObject = *plain.first;
  EXPECT_EQ(typeid(plainObject), typeid(TPdfStream));
  SetTypedStreamFactory(nullptr);

  // Only the dictionary: the position stays before "stream".
  auto dictionaryOnly = load(xref, lcStreamDictionary);
  EXPECT_EQ(Describe(dictionaryOnly.first.get()), "<</Type /XRef /Length 1>>");
  EXPECT_EQ(dictionaryOnly.second, int64_t(xref.find("stream")));
  auto disabled = load(xref, lcNormal, true);
  EXPECT_EQ(disabled.first, nullptr);
  EXPECT_EQ(disabled.second, int64_t(xref.find("stream")));
}

// Marks what it decrypts and records the numbers it was given.
class TMarkingSecurityHandler : public IPdfSecurityHandler {
 public:
  std::string EncryptString(std::string_view bytes, int32_t, int32_t) override { return std::string(bytes); }
  std::string DecryptString(std::string_view bytes, int32_t objectId, int32_t generationId) override {
    ids.push_back(IntToStr(objectId) + "/" + IntToStr(generationId));
    return "d:" + std::string(bytes);
  }
  void EncryptStream(TMemoryStream&, int32_t, int32_t, const std::string&) override {}
  void DecryptStream(TMemoryStream&, int32_t, int32_t, const std::string&) override {}
  std::vector<std::string> ids;
};

TEST(PdfTokenizerTest, StringsAreDecryptedAsTheyAreRead) {
  const std::string text = "<</Contents <41> /DigestValue (B) /Other (C) /Hex <44> /N /Name /A [(E)]>>";
  TMarkingSecurityHandler handler;
  for (const TLoadContext context : {lcNormal, lcSignatureDict}) {
    TMemoryStream stream(text);
    TPdfTokenizer tokenizer(&stream, &handler);
    auto object = tokenizer.LoadCurrentObject(12, 3, context, nullptr);
    if (context == lcNormal) {
      EXPECT_EQ(Describe(object.get()),
                "<</Contents (d:A) /DigestValue (d:B) /Other (d:C) /Hex (d:D) /N /Name /A [(d:E)]>>");
    } else {
      EXPECT_EQ(Describe(object.get()),
                "<</Contents (A) /DigestValue (B) /Other (d:C) /Hex (d:D) /N /Name /A [(d:E)]>>");
    }
    auto* hex = static_cast<TPdfString*>(static_cast<TPdfDictionary&>(*object).Lookup("Hex"));
    EXPECT_EQ(hex->StringType(), stEncoded);  // a decrypted hexadecimal string
    EXPECT_FALSE(hex->IsHexEncoded());
  }
  EXPECT_EQ(handler.ids, std::vector<std::string>(8, "12/3"));

  // Without a handler a hexadecimal string is a byte string.
  TMemoryStream stream(std::string_view("<41>"));
  TPdfTokenizer tokenizer(&stream);
  auto plain = tokenizer.LoadCurrentObject(12, 3, lcNormal, nullptr);
  EXPECT_EQ(static_cast<TPdfString&>(*plain).StringType(), stByteString);
}

TEST(PdfTokenizerTest, AnnotationsBecomeTypedObjects) {
  struct TAnnotationStub : TPdfDictionary {};
  SetAnnotationFactory([](const TPdfDictionary& source, TPdfObjectManager*,
                          const TFontManagerPtr&) -> std::unique_ptr<TPdfDictionary> {
    auto annotation = std::make_unique<TAnnotationStub>();
    annotation->Assign(source, false);
    return annotation;
  });
  const auto load = [](const char* text) {
    TMemoryStream stream{std::string_view(text)};
    return TPdfTokenizer(&stream).LoadCurrentObject();
  };
  auto annotation = load("<</Type/Annot/Subtype/Link>>");
  EXPECT_NE(dynamic_cast<TAnnotationStub*>(annotation.get()), nullptr);
  EXPECT_EQ(Describe(annotation.get()), "<</Type /Annot /Subtype /Link>>");
  EXPECT_EQ(dynamic_cast<TAnnotationStub*>(load("<</Type/annot>>").get()), nullptr);
  EXPECT_EQ(dynamic_cast<TAnnotationStub*>(load("[<</Type/Annot>>]").get()), nullptr);  // direct ones stay
  SetAnnotationFactory(nullptr);
}

TEST(PdfTokenizerTest, IndirectObjects) {
  const std::string text =
      "%PDF-1.4\n"
      "1 0 obj\n<</A 1>>\nendobj\n"
      "\n\n2  0  obj 42\n"  // no endobj
      "3 0 obj (three) endobj\n"
      "4 1 obj [4] endobj\n";
  const auto load = [&](int64_t offset, int32_t number, int32_t generation, bool& valid, int& damage) {
    TMemoryStream stream(text);
    TPdfTokenizer tokenizer(&stream);
    tokenizer.OnObjectDamaged = [&](TObject*, bool repaired) { damage += repaired ? 1 : 100; };
    stream.SetPosition(offset);
    return Describe(tokenizer.LoadCurrentIndirectObject(number, generation, valid, lcNormal, nullptr).get());
  };
  const struct {
    int64_t offset;
    int32_t number, generation;
    const char* expected;
    bool valid;
    int damage;
  } cases[] = {
      {int64_t(text.find("1 0 obj")), 1, 0, "<</A 1>>", true, 0},
      {int64_t(text.find("\n\n2")), 2, 0, "42", true, 0},  // blank lines and double spaces
      {0, 3, 0, "(three)", true, 0},                       // a wrong offset: found by the search
      {int64_t(text.find("4 1 obj")), 4, 1, "[4]", true, 0},
      {int64_t(text.find("4 1 obj")), 4, 0, "nil", false, 100},  // a generation that is not there
      {int64_t(text.size() - 3), 1, 0, "nil", false, 0},         // too few bytes left for a header
  };
  for (const auto& c : cases) {
    bool valid = !c.valid;
    int damage = 0;
    EXPECT_EQ(load(c.offset, c.number, c.generation, valid, damage), c.expected) << c.number;
    EXPECT_EQ(valid, c.valid) << c.number;
    EXPECT_EQ(damage, c.damage) << c.number;
  }
}

TEST(PdfTokenizerTest, FindNextIndirectObject) {
  const std::string text =
      "%PDF-1.7\n7 junk 5 12 0 obj <</Length 17>>stream\n9 0 obj (hidden) \nendstream endobj\n"
      "13 0 obj(x)endobj 14 0 obj endobj 15 2 obj true endobj trailer\n";
  TMemoryStream stream(text);
  TPdfTokenizer tokenizer(&stream);
  std::vector<std::string> found;
  int32_t number = -1, generation = -1;
  int64_t position = -1;
  while (auto object = tokenizer.FindNextIndirectObject(number, generation, position)) {
    found.push_back(IntToStr(number) + " " + IntToStr(generation) + "@" + IntToStr(position) + " " +
                    Describe(object.get()));
  }
  // The stray integers before 12 do not hide it, the header inside the stream body is not taken, and
  // the empty object 14 is passed over.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "12 0@" + IntToStr(text.find("12 0")) + " stream<</Length 17>>{9 0 obj (hidden) }",
                       "13 0@" + IntToStr(text.find("13 0")) + " (x)",
                       "15 2@" + IntToStr(text.find("15 2")) + " true",
                   }));
}

// Tokenizing must not cost a stream call per byte: the data are read in blocks.
TEST(PdfTokenizerTest, ReadsInBlocks) {
  std::string text = "[";
  for (int i = 0; i < 20000; ++i)
    text += "/Name" + IntToStr(i) + " (string " + IntToStr(i) + ") " + IntToStr(i) + " 0 R 1.5 ";
  text += "]";
  TPlainStream stream(text);
  TPdfTokenizer tokenizer(&stream);
  auto array = tokenizer.LoadCurrentObject();
  ASSERT_TRUE(array);
  EXPECT_EQ(static_cast<TPdfArray&>(*array).Count(), 80000);
  EXPECT_EQ(stream.Position(), int64_t(text.size()));
  EXPECT_LT(stream.reads, int(text.size() / 4096) + 10);
}

TEST(PdfTokenizerTest, MissingStreamIsAnAssertion) {
  TPdfTokenizer tokenizer(nullptr);
  EXPECT_THROW(tokenizer.LoadCurrentObject(), EAssertionFailed);
}

}  // namespace
