// PDF functions of types 0, 2, 3 and 4 evaluated on tables of inputs and compared with Ghostscript,
// which builds the same function dictionaries with its own function code (.buildfunction, reachable
// while binding is delayed) and prints every output. Skipped when gs is not installed.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <sstream>

#include "Libraries/PDF/Content/PdfFunction.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/PdfParseSupport.h"
#include "support/TestSupport.h"

namespace {

// Bounds of stitching functions lie between input bytes: at a bound itself the function jumps and
// the side taken is a matter of floating-point noise.
// One function: its dictionary (the same text is PDF and PostScript), the stream data of a sampled
// function or the program of a calculator function, and its input and output counts. Outputs all
// have the range 0..1, so an output byte is the real output x 255, rounded.
struct TFunctionCase {
  const char* name;
  std::string dictionary;
  std::string samples;  // type 0: the sample bytes
  std::string program;  // type 4: the program, braces included
  int inputs;
  int outputs;
};

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text = "<";
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text + ">";
}

std::unique_ptr<TPdfCustomFunction> Build(const TFunctionCase& function,
                                          std::unique_ptr<TPdfBaseObject>& holder) {
  holder = ParsePdfObject(function.dictionary);
  if (function.samples.empty() && function.program.empty()) return CreatePdfFunction(holder.get());
  auto stream = std::make_unique<TPdfStream>();
  stream->Dictionary()->Assign(*holder, false);
  const std::string& data = function.samples.empty() ? function.program : function.samples;
  stream->PdfStream().WriteBuffer(data.data(), int64_t(data.size()));
  holder = std::move(stream);
  return CreatePdfFunction(holder.get());
}

// The dictionary as Ghostscript takes it: sampled data as a string, the program as a procedure.
std::string GhostscriptDictionary(const TFunctionCase& function) {
  std::string text = function.dictionary;
  const size_t end = text.rfind(">>");
  if (!function.samples.empty()) text.insert(end, " /DataSource " + Hex(function.samples) + " ");
  if (!function.program.empty()) text.insert(end, " /Function " + function.program + " ");
  return text;
}

// The input bytes each function is evaluated on: every byte for one input, a grid for two.
std::vector<std::vector<int>> Inputs(int count) {
  std::vector<std::vector<int>> inputs;
  if (count == 1) {
    for (int b = 0; b < 256; ++b)
      inputs.push_back({b});
  } else {
    for (int a = 0; a < 256; a += 17)
      for (int b = 0; b < 256; b += 51)
        inputs.push_back({a, b});
  }
  return inputs;
}

std::string SampleBytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes += char(v);
  return bytes;
}

TEST(PdfFunction, OutputsWithinRoundingOfGhostscript) {
  KV_REQUIRE_PROGRAMS("gs");
  const std::vector<TFunctionCase> cases = {
      {"exponential N 1", "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>", "", "", 1, 1},
      {"exponential N 2.2, three outputs",
       "<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1 0 1] /C0 [0.1 0.9 0] /C1 [0.8 0.2 1] /N 2.2 >>", "",
       "", 1, 3},
      {"exponential N 0.5 on a narrow domain",
       "<< /FunctionType 2 /Domain [0.2 0.6] /Range [0 1] /C0 [1] /C1 [0] /N 0.5 >>", "", "", 1, 1},
      {"sampled, 8 bits, one input",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Size [4] /BitsPerSample 8 >>",
       SampleBytes({0, 255, 64, 32, 200, 100, 255, 0}), "", 1, 2},
      {"sampled, encode and decode",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [5] /BitsPerSample 8 /Encode [4 0] "
       "/Decode [0.2 0.8] >>",
       SampleBytes({0, 10, 100, 200, 255}), "", 1, 1},
      {"sampled, 4 bits, two inputs",
       "<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [3 2] /BitsPerSample 4 >>",
       SampleBytes({0x0F, 0x37, 0xA5}), "", 2, 1},
      {"sampled, 16 bits", "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 16 >>",
       SampleBytes({0x00, 0x00, 0xC0, 0x00, 0x40, 0x00}), "", 1, 1},
      {"stitching of two exponentials",
       "<< /FunctionType 3 /Domain [0 1] /Bounds [0.41] /Encode [0 1 1 0] /Functions ["
       "<< /FunctionType 2 /Domain [0 1] /C0 [0 0.2] /C1 [1 0.6] /N 1 >> "
       "<< /FunctionType 2 /Domain [0 1] /C0 [0.3 0] /C1 [0.9 1] /N 2 >> ] >>",
       "", "", 1, 2},
      {"stitching of three",
       "<< /FunctionType 3 /Domain [0 1] /Bounds [0.25 0.75] /Encode [0 1 0 1 0 1] /Functions ["
       "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.5] /N 1 >> "
       "<< /FunctionType 2 /Domain [0 1] /C0 [0.5] /C1 [0.7] /N 1 >> "
       "<< /FunctionType 2 /Domain [0 1] /C0 [0.7] /C1 [1] /N 3 >> ] >>",
       "", "", 1, 1},
      {"calculator, square", "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "", "{ dup mul }", 1, 1},
      {"calculator, sine and branches", "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1] >>", "",
       "{ dup 360 mul sin 2 div 0.5 add exch dup 0.5 gt { 1 exch sub } { 2 mul 0.1 add } ifelse }", 1, 2},
      {"calculator, two inputs", "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>", "",
       "{ 2 copy mul 3 1 roll add 2 div exch 1 index sqrt }", 2, 3},
      // cvi drops the fraction; round takes an exact half up (both ends of the domain are halves).
      {"calculator, cvi and mod", "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "",
       "{ 100 mul 0.3 add cvi 7 mod 6 div }", 1, 1},
      {"calculator, round", "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "",
       "{ 2.5 sub round 3 add 4 div }", 1, 1},
  };

  // One PostScript program evaluates every case on its inputs and prints one output per line.
  std::ostringstream program;
  program << "/show { 20 string cvs print (\\n) print } def\n";
  for (const auto& function : cases) {
    program << GhostscriptDictionary(function) << " .buildfunction /f exch def\n";
    for (const auto& input : Inputs(function.inputs)) {
      for (int b : input)
        program << b << " 255 div ";
      program << "f";
      for (int j = 0; j < function.outputs; ++j)
        program << " " << function.outputs << " " << j << " sub -1 roll show";
      program << "\n";
    }
  }
  program << "quit\n";
  TScratchDir dir;
  WriteBytes(dir / "functions.ps", program.str());
  std::string output;
  ASSERT_EQ(RunProgram({"gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-dDELAYBIND", "-dBATCH",
                        (dir / "functions.ps").string()},
                       &output),
            0)
      << output;

  std::istringstream lines(output);
  for (const auto& function : cases) {
    std::unique_ptr<TPdfBaseObject> holder;
    auto built = Build(function, holder);
    ASSERT_TRUE(built && built->isOk()) << function.name;
    int worst = 0;
    for (const auto& input : Inputs(function.inputs)) {
      std::vector<uint8_t> in(input.begin(), input.end());
      std::vector<uint8_t> out(8, 0);
      built->Transform(in, out);
      for (int j = 0; j < function.outputs; ++j) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << function.name;
        double value = 0;
        ASSERT_EQ(std::from_chars(line.data(), line.data() + line.size(), value).ec, std::errc()) << line;
        const int expected = int(std::lround(std::clamp(value, 0.0, 1.0) * 255));
        worst = std::max(worst, std::abs(int(out[size_t(j)]) - expected));
        EXPECT_NEAR(int(out[size_t(j)]), expected, 1)
            << function.name << ", input " << input[0]
            << (input.size() > 1 ? "," + std::to_string(input[1]) : "") << ", output " << j << ", gs "
            << value;
      }
    }
    RecordProperty(function.name, worst);
  }
  std::string rest;
  EXPECT_FALSE(std::getline(lines, rest)) << "gs printed more than expected: " << rest;
}

}  // namespace
