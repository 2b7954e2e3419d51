#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Libraries/PDF/Filters/StreamUtils.h"
#include "PDF/Filters/FilterTestSupport.h"

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct TPredictorCase {
  TPredictorParams params;
  std::vector<uint8_t> raw;
  std::vector<uint8_t> predicted;
};

// Made by tests/fixtures/filters/generate.py; qpdf turned every predicted form back into its rows.
std::vector<TPredictorCase> PredictorCases() {
  std::ifstream in(std::string(KV_FIXTURE_DIR) + "/filters/predictors.txt");
  std::vector<TPredictorCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    TPredictorCase c;
    std::string raw, predicted;
    fields >> c.params.Predictor >> c.params.Colors >> c.params.BitsPerComponent >> c.params.Columns >> raw >>
        predicted;
    c.raw = FromHex(raw);
    c.predicted = FromHex(predicted);
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string Describe(const TPredictorParams& p) {
  return "predictor " + std::to_string(p.Predictor) + " colors " + std::to_string(p.Colors) + " bpc " +
         std::to_string(p.BitsPerComponent) + " columns " + std::to_string(p.Columns);
}

TEST(Predictor, PngAndTiffUndoneAndApplied) {
  const auto cases = PredictorCases();
  ASSERT_EQ(cases.size(), 16u);
  for (const auto& c : cases) {
    EXPECT_EQ(PredictorDecode(c.predicted, c.params), c.raw) << Describe(c.params);
    // The encoder must choose exactly the filters the reference chose, the optimum's included.
    EXPECT_EQ(PredictorEncode(c.raw, c.params), c.predicted) << Describe(c.params);
  }
}

uint64_t Fnv1a64(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const uint8_t b : bytes)
    h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// Streams of real files written by other tools; qpdf's decoding of each is kept as size and hash.
TEST(Predictor, StreamsOfRealFiles) {
  KV_REQUIRE_CORPUS();
  std::ifstream in(std::string(KV_FIXTURE_DIR) + "/filters/corpus-streams.txt");
  int checked = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string file, hash;
    size_t offset = 0, length = 0, size = 0;
    TPredictorParams p;
    fields >> file >> offset >> length >> p.Predictor >> p.Colors >> p.BitsPerComponent >> p.Columns >>
        size >> hash;
    const auto whole = ReadBytes(CorpusDir() / "pdf" / file);
    ASSERT_LE(offset + length, whole.size()) << line;
    const std::span<const uint8_t> raw(whole.data() + offset, length);
    const auto decoded = PredictorDecode(FlateDecode(raw), p);
    EXPECT_EQ(decoded.size(), size) << line;
    EXPECT_EQ(Fnv1a64(decoded), std::stoull(hash, nullptr, 16)) << line;
    ++checked;
  }
  EXPECT_EQ(checked, 13);
}

TEST(Predictor, RowTagsAndShortData) {
  const TPredictorParams up{12, 1, 8, 3};
  // Tags 0-4 and 10-14 both select a filter; the first row is un-filtered against zeros.
  const std::vector<uint8_t> rows{2, 1, 2, 3, 12, 1, 1, 1, 0, 9, 9, 9};
  EXPECT_EQ(PredictorDecode(rows, up), (std::vector<uint8_t>{1, 2, 3, 2, 3, 4, 9, 9, 9}));
  // An unknown tag leaves its row as it is.
  EXPECT_EQ(PredictorDecode(B{2, 1, 2, 3, 7, 5, 5, 5}, up), (std::vector<uint8_t>{1, 2, 3, 5, 5, 5}));
  // A last row cut short is returned as far as it goes, never padded from earlier rows.
  EXPECT_EQ(PredictorDecode(B{2, 1, 2, 3, 2, 1}, up), (std::vector<uint8_t>{1, 2, 3, 2}));
  EXPECT_EQ(PredictorDecode(B{1, 2, 3}, {1, 0, 0, 0}), (std::vector<uint8_t>{1, 2, 3})) << "1 copies";
  EXPECT_TRUE(PredictorDecode(B{}, up).empty());
  // A huge column count costs no memory when the data are small.
  EXPECT_EQ(PredictorDecode(B{0, 7, 8}, {10, 32, 16, kMaxPredictorColumns}), (std::vector<uint8_t>{7, 8}));
}

TEST(Predictor, ParametersFromTheFileAreChecked) {
  const TPredictorParams bad[] = {{12, 0, 8, 1},  {12, 33, 8, 1}, {12, 1, 3, 1},
                                  {12, 1, 32, 1}, {12, 1, 8, 0},  {2, 1, 8, kMaxPredictorColumns + 1}};
  for (const auto& p : bad) {
    EXPECT_THROW(PredictorDecode(B{0, 1, 2}, p), Exception) << Describe(p);
    EXPECT_THROW(PredictorEncode(B{1, 2}, p), Exception) << Describe(p);
  }
  EXPECT_THROW(PredictorEncode(B{1, 2, 3}, {12, 1, 8, 2}), EAssertionFailed) << "not whole rows";
  EXPECT_THROW(PredictorEncode(B{1, 2}, {5, 1, 8, 2}), Exception) << "no such predictor to write";
}

TEST(Predictor, PngRowFunctions) {
  // On the first row (previous row zero) Paeth is the same as Sub.
  const std::vector<uint8_t> zeros(6, 0);
  std::vector<uint8_t> paeth{10, 20, 30, 40, 50, 60};
  std::vector<uint8_t> sub = paeth;
  PngUnfilterRow(4, 2, zeros, paeth);
  PngUnfilterRow(1, 2, zeros, sub);
  EXPECT_EQ(paeth, sub);
  EXPECT_EQ(sub, (std::vector<uint8_t>{10, 20, 40, 60, 90, 120}));

  struct Case {
    uint8_t a, b, c, expected;
  } cases[] = {{10, 20, 10, 20}, {20, 10, 10, 20}, {10, 10, 20, 10}, {5, 5, 5, 5}, {0, 255, 128, 128}};
  for (const auto& c : cases)
    EXPECT_EQ(PaethPredictor(c.a, c.b, c.c), c.expected) << int(c.a) << " " << int(c.b) << " " << int(c.c);

  std::vector<uint8_t> empty;
  try {
    PngUnfilterRow(1, 1, zeros, empty);
    ADD_FAILURE() << "an empty row must fail";
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().starts_with("RowLength must be greater than zero")) << e.Message();
  }
}

}  // namespace
