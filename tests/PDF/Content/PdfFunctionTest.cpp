// PDF functions: the factory, exponential, stitching, sampled and calculator functions evaluated on
// tables of inputs, bad functions, copies and equality.
#include <gtest/gtest.h>

#include "Libraries/PDF/Content/PdfFunction.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/HostileInputs.h"
#include "support/PdfParseSupport.h"
#include "support/TestSupport.h"

namespace {

// A stream function: the dictionary in PDF syntax and the stream's bytes.
std::unique_ptr<TPdfStream> StreamOf(const std::string& dictionary, const std::string& bytes) {
  // The dictionary is parsed on its own and copied into a fresh stream, so a table row can give
  // readable PDF syntax and raw bytes separately. Filter entries in the dictionary apply to those
  // bytes, which is how the Flate tests below feed compressed data.
  auto parsed = ParsePdfObject(dictionary);
  auto stream = std::make_unique<TPdfStream>();
  stream->Dictionary()->Assign(*parsed, false);
  // The length is passed explicitly, so zero bytes in sample data are written like any others.
  stream->PdfStream().WriteBuffer(bytes.data(), int64_t(bytes.size()));
  return stream;
}

// The function writes into a buffer of eight bytes, whatever its output count; the result is then
// cut to the outputs the caller wants to compare. The default of one suits the single-output
// tables.
std::vector<uint8_t> Eval(TPdfCustomFunction& function, std::vector<uint8_t> in, size_t outputs = 1) {
  std::vector<uint8_t> out(8, 0);
  function.Transform(in, out);
  out.resize(outputs);
  return out;
}

// Builds the dictionary text only; callers hand the program bytes to StreamOf as its second
// argument. Range also sets the scale of the result: the output byte is the position of the value
// within Range, times 255.
std::string Calculator(const std::string& program, const std::string& range = "[0 1]",
                       const std::string& domain = "[0 1]") {
  return "<< /FunctionType 4 /Domain " + domain + " /Range " + range + " >>";
}

TEST(PdfFunction, FactoryAndIdentity) {
  // The parsed name is destroyed at the end of this statement, so the identity function is
  // evaluated after its source object is gone.
  auto identity = CreatePdfFunction(ParsePdfObject("/Identity").get());
  ASSERT_TRUE(identity && identity->isOk());
  EXPECT_EQ(identity->InputSize(), 8);
  EXPECT_EQ(Eval(*identity, {1, 2, 3, 4, 5, 6, 7, 8}, 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(CreatePdfFunction(nullptr), nullptr);

  // A wrong kind of object or function type throws, unlike a bad entry inside a known type, which
  // returns a function whose isOk is false. Names are case-sensitive, so /identity is refused
  // although /Identity works. An indirect reference standing for the type counts as no type. The
  // messages are compared word for word.
  const std::pair<const char*, const char*> errors[] = {
      {"/identity", "Funktionsverzeichnis oder Stream erwartet."},
      {"5", "Funktionsverzeichnis oder Stream erwartet."},
      {"<< /FunctionType 2 0 R /Domain [0 1] >>", "Fehlender oder falscher Funktionstyp"},
      {"<< /Domain [0 1] >>", "Fehlender oder falscher Funktionstyp"},
      {"<< /FunctionType 1 /Domain [0 1] >>", "Nicht unterstützter Funktionstyp (1)."},
  };
  for (const auto& [text, message] : errors) {
    auto object = ParsePdfObject(text);
    try {
      CreatePdfFunction(object.get());
      // Reached only when nothing was thrown; without it a silently accepted object would pass the
      // test.
      ADD_FAILURE() << text;
    } catch (const EPdfFunctionError& error) {
      EXPECT_STREQ(error.what(), message) << text;
    }
  }
}

TEST(PdfFunction, Exponential) {
  // In is the raw input byte, read as In / 255, and Out the first output byte expected.
  struct TCase {
    const char* Dictionary;
    uint8_t In;
    uint8_t Out;
  };
  // With N 2 the input 128 gives (128/255)^2 x 255 = 64.25, so 64. In the rows with Range [0 100]
  // the value itself is the byte: 128/255 x 100 = 50.2 gives 50. In the last row input 0 lies
  // below the domain and is raised to 0.5, and 127.5 rounds up to 128.
  const TCase cases[] = {
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>", 77, 77},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>", 128, 64},
      {"<< /FunctionType 2 /Domain [0 1] /Range [0 100] /C0 [0] /C1 [100] /N 1 >>", 255, 100},
      {"<< /FunctionType 2 /Domain [0 1] /Range [0 100] /C0 [0] /C1 [100] /N 1 >>", 128, 50},
      {"<< /FunctionType 2 /Domain [0 1] /C1 [2] >>", 255, 254},
      {"<< /FunctionType 2 /Domain [0.5 1] /N 1 >>", 0, 128},
  };
  for (const TCase& test : cases) {
    auto object = ParsePdfObject(test.Dictionary);
    auto function = CreatePdfFunction(object.get());
    ASSERT_TRUE(function->isOk()) << test.Dictionary;
    EXPECT_EQ(Eval(*function, {test.In})[0], test.Out) << test.Dictionary << " in " << int(test.In);
  }
  // With no Range and no C1, the length of C0 alone fixes the output count.
  auto three = ParsePdfObject("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] >>");
  EXPECT_EQ(CreatePdfFunction(three.get())->OutputSize(), 3);
  // In order: Range describes two outputs but C0 has three, two inputs where this type takes one,
  // no Domain, a name among the numbers, and nine outputs. These come back as unusable functions
  // and do not throw.
  for (const char* bad : {"<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1] /C0 [0 0 0] >>",
                          "<< /FunctionType 2 /Domain [0 1 0 1] >>", "<< /FunctionType 2 >>",
                          "<< /FunctionType 2 /Domain [0 1] /C0 [/x] >>",
                          "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0 0 0 0 0 0] >>"}) {
    auto object = ParsePdfObject(bad);
    EXPECT_FALSE(CreatePdfFunction(object.get())->isOk()) << bad;
  }
}

TEST(PdfFunction, Stitching) {
  auto object = ParsePdfObject(
      "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] >> << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] "
      ">>] >>");
  auto function = CreatePdfFunction(object.get());
  ASSERT_TRUE(function->isOk());
  // The two bytes next to the bound: 127/255 = 0.498 falls in the first subdomain and 128/255 =
  // 0.502 in the second. The constant subfunctions show which one was chosen.
  EXPECT_EQ(Eval(*function, {127})[0], 0);
  EXPECT_EQ(Eval(*function, {128})[0], 255);
  // Encode maps each subdomain onto the subfunction's input.
  auto ramp = ParsePdfObject(
      "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] /Functions ["
      "<< /FunctionType 2 /Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 >>] >>");
  auto ramped = CreatePdfFunction(ramp.get());
  // 64/255 = 0.251 lies halfway through [0, 0.5], so Encode stretches it to 0.502, byte 128. In
  // the second half Encode runs backwards, so the end of the domain becomes input 0.
  EXPECT_EQ(Eval(*ramped, {64})[0], 128);
  EXPECT_EQ(Eval(*ramped, {255})[0], 0);

  // A subfunction that cannot be built keeps its place: its subdomain passes the input through.
  auto broken = ParsePdfObject(
      "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
      "<< /FunctionType 2 /Domain [0 1 0 1] >> << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] >>] >>");
  auto kept = CreatePdfFunction(broken.get());
  ASSERT_TRUE(kept->isOk());
  // The raw input comes back, not the encoded one: Encode would have turned 100/255 = 0.392 into
  // 0.784, byte 200. The first subfunction is unusable because its Domain describes two inputs.
  EXPECT_EQ(Eval(*kept, {100})[0], 100);
  // The valid neighbour still answers for its own subdomain, so the broken entry did not shift the
  // list.
  EXPECT_EQ(Eval(*kept, {200})[0], 255);

  // In order: no Functions, no Bounds, an Encode with half a pair, and subfunctions that disagree
  // on the number of outputs (two against one). Here the whole function is unusable, whereas a
  // single subfunction that cannot be built is tolerated.
  for (const char* bad :
       {"<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] >>",
        "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] >>] /Encode [0 1] >>",
        "<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] >>] /Bounds [] "
        "/Encode [0] >>",
        "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
        "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] >> << /FunctionType 2 /Domain [0 1] >>] >>"}) {
    auto bad_object = ParsePdfObject(bad);
    EXPECT_FALSE(CreatePdfFunction(bad_object.get())->isOk()) << bad;
  }
}

TEST(PdfFunction, StitchingNestingIsLimited) {
  std::string text = "<< /FunctionType 2 /Domain [0 1] >>";
  // Wraps the text from the inside out, ending four levels past the limit. Each level maps 0..1
  // onto itself, so the expected value is 77 whether a level is evaluated or passed through.
  for (int i = 0; i < kMaxFunctionNesting + 4; ++i)
    text = "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" + text + "] >>";
  auto object = ParsePdfObject(text);
  auto function = CreatePdfFunction(object.get());
  ASSERT_TRUE(function->isOk());
  // The innermost levels are beyond the limit: their subdomain passes the input through.
  EXPECT_EQ(Eval(*function, {77})[0], 77);
}

TEST(PdfFunction, SharedSubfunctionsCountEveryFunctionBuilt) {
  // Stitching functions that each list the next one three times, 14 deep: 15 objects, 4.8 million
  // functions (minutes and gigabytes before anything counted them).
  TNumberedObjects objects;
  // The leaf of the chain. Fourteen levels with three references each reach it 3^14 = 4,782,969
  // times.
  objects.Add(15, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
  TPdfReference* top = nullptr;
  // Counts down so that each object names the one numbered after it; when the loop ends, top is
  // object 1, the outermost function.
  for (int n = 14; n >= 1; --n) {
    const std::string next = std::to_string(n + 1) + " 0 R ";
    top = objects.Add(
        n, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.3 0.6] /Encode [0 1 0 1 0 1] /Functions [" + next +
               next + next + "] >>");
  }
  std::string raised;
  {
    // The build stops at the first function past the budget.
    TPdfFunctionBudgetScope budget;
    // The scope is opened outside the lambda so that its counter can still be read after the
    // exception. It closes with this block, so the builds further down do not draw on the spent
    // budget.
    raised = RaisedBy([&] { CreatePdfFunction(top); });
    EXPECT_EQ(budget.FunctionsLeft, -1);
  }
  EXPECT_EQ(raised, "Function builds more than 4096 functions");
  // As the tint transform of a colour space the refusal reaches the caller with its cause.
  auto separation = ParsePdfObject("[/Separation /Spot /DeviceGray 1 0 R]");
  // The array was parsed apart from the numbered objects, so its reference 1 0 R has to be bound
  // to them before it can be resolved.
  objects.Bind(*separation);
  EXPECT_EQ(RaisedBy([&] { CreateColorSpace(separation.get()); }), raised);

  // A gradient of 200 stops listing one function 200 times stays well within the count.
  std::string bounds, encode, functions;
  // 200 functions need 199 bounds, hence the start at 1: 0.005, 0.010 and so on up to 0.995.
  // Encode needs a pair for each function, hence the start at 0 in the next loop.
  for (int i = 1; i < 200; ++i)
    bounds += std::to_string(i / 200.0) + " ";
  for (int i = 0; i < 200; ++i) {
    encode += "0 1 ";
    functions += "15 0 R ";
  }
  TPdfReference* gradient =
      objects.Add(20, "<< /FunctionType 3 /Domain [0 1] /Bounds [" + bounds + "] /Encode [" + encode +
                          "] /Functions [" + functions + "] >>");
  auto stops = CreatePdfFunction(gradient);
  ASSERT_TRUE(stops->isOk());
  // The cast relies on the dictionary being of type 3. Listing one object 200 times yields 200
  // subfunctions, far below the limit of 4096.
  EXPECT_EQ(static_cast<TPdfStitchingFunction&>(*stops).SubfunctionCount(), 200);

  // A sample table of 1 MB listed 80 times counts its bytes each time.
  objects.Add(30,
              StreamOf("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [1048576] /BitsPerSample 8 >>",
                       std::string(1 << 20, '\x7f')));
  // Both strings still hold the gradient's 200 entries and are reused for the next function.
  functions.clear();
  encode.clear();
  // 80 tables of 1 MB exceed the 64 MB limit, while 80 functions stay far under the function
  // count, so only the byte limit can be the one that refuses.
  for (int i = 0; i < 80; ++i) {
    functions += "30 0 R ";
    encode += "0 1 ";
  }
  TPdfReference* tables = objects.Add(31, "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [" + encode +
                                              "] /Functions [" + functions + "] >>");
  EXPECT_EQ(RaisedBy([&] { CreatePdfFunction(tables); }),
            "Function holds more than 64 MB of samples and programs");
}

TEST(PdfFunction, Sampled) {
  // In holds one byte for each input of the function, so rows with two inputs give two.
  struct TCase {
    const char* Dictionary;
    std::string Data;
    std::vector<uint8_t> In;
    uint8_t Out;
  };
  // The length is needed because the first byte is zero: built from the literal alone, the string
  // would be empty.
  const std::string ramp("\x00\xff", 2);
  // Decode [1 0] inverts: input 64 gives (1 - 64/255) x 255 = 191. Encode [-1 1] sends input 0 to
  // position -1, which is held at sample 0. Order 3 gives the same 128 as linear interpolation. A
  // 4-bit sample is scaled by 15, so 1 becomes 17, and the 16-bit sample 0x8000 becomes 128.
  const TCase cases[] = {
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", ramp, {128}, 128},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", ramp, {0}, 0},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", ramp, {255}, 255},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Order 3 >>",
       ramp,
       {128},
       128},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Decode [1 0] >>",
       ramp,
       {64},
       191},
      // Encode (0 1) on three samples uses only the first two.
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 /Encode [0 1] >>",
       std::string("\x00\x80\xff", 3),
       {255},
       128},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8 /Encode [-1 1] >>",
       std::string("\x00\x80\xff", 3),
       {0},
       0},
      // 4 bits: 0x1F 0xF0 gives 1/15, 15/15, 15/15.
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 4 >>", "\x1f\xf0", {0}, 17},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 4 >>", "\x1f\xf0", {255}, 255},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 16 >>",
       std::string("\x80\x00\x80\x00", 4),
       {0},
       128},
      // Two inputs, first varying fastest.
      {"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>",
       std::string("\x00\xff\xff\xff", 4),
       {128, 0},
       128},
      {"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>",
       std::string("\x00\xff\xff\xff", 4),
       {0, 0},
       0},
      // Short data read 0 for a small table.
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", "\xff", {255}, 0},
  };
  for (const TCase& test : cases) {
    auto stream = StreamOf(test.Dictionary, test.Data);
    auto function = CreatePdfFunction(stream.get());
    ASSERT_TRUE(function->isOk()) << test.Dictionary;
    EXPECT_EQ(Eval(*function, test.In)[0], test.Out) << test.Dictionary << " in " << int(test.In[0]);
  }
  // In order: a Size that is not an integer, even if whole, no Range, two sizes for one input, a
  // size of zero, no BitsPerSample, a name in Encode, and a domain of no width.
  const std::pair<const char*, std::string> bad[] = {
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2.0] /BitsPerSample 8 >>", ramp},
      {"<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 >>", ramp},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>", ramp},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8 >>", ramp},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] >>", ramp},
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Encode [0 /x] >>", ramp},
      {"<< /FunctionType 0 /Domain [1 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", ramp},
      // A table far larger than its data is refused before anything is allocated.
      {"<< /FunctionType 0 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] "
       "/Size [60000 60000 60000] /BitsPerSample 32 >>",
       ramp},
  };
  for (const auto& [dictionary, data] : bad) {
    auto stream = StreamOf(dictionary, data);
    EXPECT_FALSE(CreatePdfFunction(stream.get())->isOk()) << dictionary;
  }
  // The same entries as a valid table above, but in a plain dictionary, which has no stream to
  // hold samples.
  auto dictionaryOnly =
      ParsePdfObject("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>");
  EXPECT_FALSE(CreatePdfFunction(dictionaryOnly.get())->isOk());
}

// An 8 KB Flate stream that inflates to 8 MB holds 64 million samples of one bit. The table stays as
// packed as the data: evaluating it reads the right bits, and building it costs about the inflated
// size, not eight bytes per sample.
TEST(PdfFunction, SampledTablesStayPacked) {
  std::string inflated(size_t(8) << 20, '\0');
  // Samples are packed from the highest bit down, so 0x80 sets the first sample of a byte and 0x01
  // the last. 8192 x 8192 one-bit samples fill exactly these 8 MB.
  inflated[0] = char(0x80);                    // sample 0 is 1
  inflated[inflated.size() - 1] = char(0x01);  // and so is the last one
  const std::string deflated = Deflated(inflated);
  ASSERT_LT(deflated.size(), 9000u);
  const std::string dictionary =
      "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [8192 8192] /BitsPerSample 1 "
      "/Filter /FlateDecode >>";
  auto stream = StreamOf(dictionary, deflated);
  auto function = CreatePdfFunction(stream.get());
  ASSERT_TRUE(function->isOk());
  EXPECT_EQ(Eval(*function, {0, 0})[0], 255);
  // An input inside the grid, where the neighbouring samples are zero. The two corners around it
  // reach sample 0 and the very last sample, number 67,108,863.
  EXPECT_EQ(Eval(*function, {128, 128})[0], 0);
  EXPECT_EQ(Eval(*function, {255, 255})[0], 255);
  EXPECT_TRUE(function->Copy()->IsEqual(*function));

  const int64_t growthKb = PeakMemoryGrowthKb([&] {
    auto again = StreamOf(dictionary, deflated);
    auto built = CreatePdfFunction(again.get());
    // A refused table would use little memory and meet the limit for the wrong reason, so a failed
    // build must not count as a measurement.
    if (!built->isOk()) throw 1;
  });
  // A negative growth would satisfy the upper limit without having measured anything.
  ASSERT_GE(growthKb, 0);
  EXPECT_LT(growthKb, 64 * 1024);  // the inflated data and its packed copy, not 512 MB of doubles
}

// The output is clamped to Range and scaled to it. With [0 100], input 255 squared is 1, and 1/100
// x 255 = 2.55 gives 3. With [0 5], 7 2 idiv is 3 and -7 2 mod is -1, so the sum 2 gives 102.
TEST(PdfFunction, CalculatorPrograms) {
  struct TCase {
    const char* Program;
    const char* Range;
    uint8_t In;
    uint8_t Out;
  };
  // Number syntax is lenient: 1.2.3 reads as 1.2 and .3, whose sum 1.5 in [0 2] gives 191, and 5.
  // still counts as an integer for idiv. Halves round up, so -2.5 becomes -2. A right bitshift
  // fills with zeros: -8 by one place is 2147483644. Angles from atan run from 0 to 360, so -1 0
  // atan is 270. Operators are accepted in capitals too.
  const TCase cases[] = {
      {"{ 2 mul }", "[0 1]", 64, 128},
      {"{ 2 mul }", "[0 1]", 200, 255},
      {"{ dup mul }", "[0 100]", 255, 3},
      {"{ pop .5 }", "[0 1]", 0, 128},
      {"{ pop 1 2 add 3 eq { 1 } { 0 } ifelse }", "[0 1]", 0, 255},
      {"{ pop 1 2.5 add 3.5 eq { 1 } { 0 } ifelse }", "[0 1]", 0, 255},
      {"{ pop 2 3 exp 8 div }", "[0 1]", 0, 255},
      {"{ pop 2.5 2 exp 6.25 sub abs 0.001 lt { 1 } { 0 } ifelse }", "[0 1]", 0, 255},
      {"{ pop -2.5 round -2 eq 2.5 round 3 eq and 2.5 cvi 2 eq and 3.5 cvi 3 eq and -3.5 cvi -3 eq and { 1 } "
       "if }",
       "[0 1]", 0, 255},
      {"{ pop 0 1 atan 360 div }", "[0 1]", 0, 0},
      {"{ pop -1 0 atan 360 div }", "[0 1]", 0, 191},
      {"{ pop -8 -1 bitshift 2147483644 eq { 1 } { 0 } ifelse }", "[0 1]", 0, 255},
      {"{ pop 1 2 3 3 1 roll 2 eq { 1 } { 0 } ifelse }", "[0 1]", 0, 255},
      {"{ pop 1.2.3 add }", "[0 2]", 0, 191},
      {"{ pop --5 add }", "[-10 0]", 0, 128},
      {"{ pop 5. 2 idiv 1.0 add }", "[0 3]", 0, 255},
      {"{ pop 1 2 3 3 1 roll pop pop 3 eq { 1 } { 0 } ifelse }", "[0 1]", 0, 255},
      {"{ 0.5 gt { 1 } { 0 } IFELSE }", "[0 1]", 200, 255},
      {"{ dup 0.5 lt { 2 mul } if }", "[0 1]", 64, 128},
      {"{ 1 2 }", "[0 1]", 0, 255},
      {"{ 1 2 roll 1 -3 roll }", "[0 1]", 77, 77},
      {"{ 360 mul sin 2 div 0.5 add }", "[0 1]", 64, 255},
      {"{ pop 7 2 idiv -7 2 mod add }", "[0 5]", 0, 102},
      {"{ pop 5 neg 3 sub -8 eq { 1 } if }", "[0 1]", 0, 255},
      {"{ % a comment\n 2 mul }", "[0 1]", 64, 128},
  };
  for (const TCase& test : cases) {
    auto stream = StreamOf(Calculator(test.Program, test.Range), test.Program);
    auto function = CreatePdfFunction(stream.get());
    ASSERT_TRUE(function->isOk()) << test.Program;
    EXPECT_EQ(Eval(*function, {test.In})[0], test.Out) << test.Program << " in " << int(test.In);
  }
}

TEST(PdfFunction, BadCalculatorPrograms) {
  // Programs that cannot be read leave the function unusable.
  for (const char* program : {"2 mul }", "{ 2 mul", "{ 2 foo }", "{ 2\tmul }", "{ { 1 } { 2 } if }",
                              "{ { 1 } ifelse }", "{ { 1 } 2 }", "{ 1 % no line end", ""}) {
    // Refused while reading, so the function exists but is not ok. Among the reasons are a missing
    // brace, an unknown operator, a tab as separator, the wrong number of procedures before if or
    // ifelse, and a comment that runs to the end and swallows the closing brace.
    auto stream = StreamOf(Calculator(program), program);
    EXPECT_FALSE(CreatePdfFunction(stream.get())->isOk()) << program;
  }
  // Range is required for a calculator function, and so is a stream: the plain dictionary after it
  // has no program to read.
  auto noRange = StreamOf("<< /FunctionType 4 /Domain [0 1] >>", "{ }");
  EXPECT_FALSE(CreatePdfFunction(noRange.get())->isOk());
  auto notStream = ParsePdfObject(Calculator("{ }"));
  EXPECT_FALSE(CreatePdfFunction(notStream.get())->isOk());

  // The reason a program cannot be read is kept.
  auto unknown = StreamOf(Calculator("{ 2 foo }"), "{ 2 foo }");
  EXPECT_EQ(CreatePdfFunction(unknown.get())->LastError(), "Unbekannter Wert 'foo' in PostSkript Funktion.");

  // A program longer than 1 MB, or of more than 65,536 operators and numbers, is refused with its
  // cause: each evaluation would run all of it.
  std::string longer = "{ ";
  // 200,000 repeats of six characters make 1.2 million bytes, past the limit of 1,048,576. Size
  // limits throw, while syntax errors only leave the function unusable.
  for (int i = 0; i < 200000; ++i)
    longer += "1 pop ";
  longer += "}";
  auto tooLong = StreamOf(Calculator(longer), longer);
  EXPECT_EQ(RaisedBy([&] { CreatePdfFunction(tooLong.get()); }),
            "PostScript function of more than 1048576 bytes");
  // Deflated, a program of 64 MB in 64 KB is refused once a byte past the limit is inflated.
  std::string huge = "{ ";
  while (huge.size() < (size_t(64) << 20))
    huge += "1 pop 2 pop 3 pop 4 pop ";
  // The dictionary is written out because Calculator adds no Filter entry.
  auto packed =
      StreamOf("<< /FunctionType 4 /Domain [0 1] /Range [0 1] /Filter /FlateDecode >>", Deflated(huge));
  huge.clear();
  // clear alone keeps the capacity, so this asks for the 64 MB to be given back before memory use
  // is measured below.
  huge.shrink_to_fit();
  std::string refused;
  // The 16 MB allowed here is far less than the 64 MB program, so inflating it whole before
  // checking its length would fail the test.
  EXPECT_LT(PeakMemoryGrowthKiB([&] { refused = RaisedBy([&] { CreatePdfFunction(packed.get()); }); }),
            16 * 1024);
  EXPECT_EQ(refused, "PostScript function of more than 1048576 bytes");
  // Cuts the text after 40,000 repeats, that is 80,000 operators and numbers in about 240 KB. That
  // is over the count limit but under the byte limit, so the refusal must come from the count.
  const std::string many = longer.substr(0, 2 + 40000 * 6) + "}";
  auto tooMany = StreamOf(Calculator(many), many);
  EXPECT_EQ(RaisedBy([&] { CreatePdfFunction(tooMany.get()); }),
            "PostScript function of more than 65536 operators and numbers");

  // Nesting beyond the limit is refused.
  std::string deep;
  // Opens two procedures more than the limit, besides the outer braces; the second loop closes the
  // same number, so the program is balanced and only its depth can be at fault.
  for (int i = 0; i <= kMaxCalculatorNesting + 1; ++i)
    deep += "true { ";
  for (int i = 0; i <= kMaxCalculatorNesting + 1; ++i)
    deep += "} if ";
  auto nested = StreamOf(Calculator("{ " + deep + "}"), "{ " + deep + "}");
  EXPECT_FALSE(CreatePdfFunction(nested.get())->isOk());

  // Programs that fail while running raise to the caller.
  const std::pair<const char*, const char*> failing[] = {
      {"{ 3 cvr 2 idiv }", "Typkonflikt in PostSkript Funktion. Erwartet: Integer; gefunden: Double"},
      {"{ 5 9 roll }", "Stack overflow in PostScript function (Type 4)."},
      {"{ 0 div }", "Division by zero"},
      {"{ pop 1 0 idiv }", "Division by zero"},
      {"{ 1000 { dup } repeat }", nullptr},  // no such operator: refused while reading
      {"{ 999 { } if }", "Typkonflikt in PostSkript Funktion. Erwartet: Boolean; gefunden: Integer"},
  };
  for (const auto& [program, message] : failing) {
    auto stream = StreamOf(Calculator(program), program);
    auto function = CreatePdfFunction(stream.get());
    if (!message) {
      EXPECT_FALSE(function->isOk()) << program;
      continue;
    }
    ASSERT_TRUE(function->isOk()) << program;
    try {
      // The exception comes from Transform, so code that evaluates a calculator function must
      // expect one even after isOk returned true.
      Eval(*function, {10});
      ADD_FAILURE() << program;
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), message) << program;
    }
  }
  // The operand stack is bounded.
  auto flood = StreamOf(
      Calculator("{ 1 1 1 1 1 1 1 1 1 1 11 copy 22 copy 44 copy 88 copy 176 copy 352 copy 704 copy }"),
      "{ 1 1 1 1 1 1 1 1 1 1 11 copy 22 copy 44 copy 88 copy 176 copy 352 copy 704 copy }");
  // The input and ten ones make 11 values, and each copy doubles them: 22, 44, 88 and so on up to
  // 1408. The program is short and well formed, so the limit can only show during evaluation.
  auto flooding = CreatePdfFunction(flood.get());
  ASSERT_TRUE(flooding->isOk());
  EXPECT_THROW(Eval(*flooding, {0}), EPdfFunctionError);
}

TEST(PdfFunction, CalculatorEvaluatesRepeatedInputsAlike) {
  // Many inputs, repeated past the 256 remembered results, give what a fresh evaluation gives.
  auto stream = StreamOf(Calculator("{ 2 mul }"), "{ 2 mul }");
  auto function = CreatePdfFunction(stream.get());
  // 37 is odd, so the first 256 steps visit every byte value once and the later ones repeat them
  // in the same order.
  for (int i = 0; i < 600; ++i) {
    const uint8_t in = uint8_t((i * 37) % 256);
    // The expected byte is worked out here from the formula, not taken from an earlier result, so
    // a wrong remembered value cannot confirm itself. From input 128 on the doubled value is
    // clamped to 1.
    EXPECT_EQ(Eval(*function, {in})[0], RoundToByte(std::min(1.0, in / 255.0 * 2) * 255)) << i;
  }
}

TEST(PdfFunction, CopyAndEquality) {
  auto six = ParsePdfObject(
      "<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1 0 1 0 1 0 1 0 1] /C0 [0 0 0 0 0 0] >>");
  auto function = CreatePdfFunction(six.get());
  auto copy = function->Copy();
  EXPECT_TRUE(copy->IsEqual(*function));
  EXPECT_EQ(copy->OutputSize(), 6);
  // Equality allows a small tolerance on the domain: a difference of 0.0005 still counts as equal,
  // 0.002 does not.
  auto near = ParsePdfObject(
      "<< /FunctionType 2 /Domain [0 1.0005] /Range [0 1 0 1 0 1 0 1 0 1 0 1] /C0 [0 0 0 0 0 0] >>");
  auto far = ParsePdfObject(
      "<< /FunctionType 2 /Domain [0 1.002] /Range [0 1 0 1 0 1 0 1 0 1 0 1] /C0 [0 0 0 0 0 0] >>");
  EXPECT_TRUE(CreatePdfFunction(near.get())->IsEqual(*function));
  EXPECT_FALSE(CreatePdfFunction(far.get())->IsEqual(*function));

  auto sampled = StreamOf("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>",
                          std::string("\x00\xff", 2));
  auto sampledFunction = CreatePdfFunction(sampled.get());
  auto sampledCopy = sampledFunction->Copy();
  EXPECT_TRUE(sampledCopy->IsEqual(*sampledFunction));
  // Evaluating the copy shows that it can read the samples, beyond merely comparing equal.
  EXPECT_EQ(Eval(*sampledCopy, {128})[0], 128);
  // Functions of different types are unequal.
  EXPECT_FALSE(sampledCopy->IsEqual(*function));

  auto program = StreamOf(Calculator("{ 2 mul }"), "{ 2 mul }");
  auto other = StreamOf(Calculator("{ 3 mul }"), "{ 3 mul }");
  auto calc = CreatePdfFunction(program.get());
  EXPECT_TRUE(calc->Copy()->IsEqual(*calc));
  // Both dictionaries have the same text and the programs differ only in one number, so the
  // comparison has to look at the program itself.
  EXPECT_FALSE(CreatePdfFunction(other.get())->IsEqual(*calc));
}

}  // namespace
