// Decoding a piece at a time gives, piece after piece, exactly what the whole decoders give.
#include "Libraries/PDF/Filters/DecodePieces.h"

#include <gtest/gtest.h>

#include "PDF/Filters/FilterTestSupport.h"

namespace {

struct TCollected {
  std::vector<uint8_t> Bytes;
  size_t Pieces = 0;
  size_t Largest = 0;
};

// The pieces of a run, joined; the sink stops once stopAfter pieces came (0: never).
TCollected Inflate(const std::vector<uint8_t>& source, bool* reachedEnd = nullptr, size_t stopAfter = 0,
                   bool* finished = nullptr) {
  TCollected out;
  const bool result = FlateDecodeInPieces(
      source,
      [&](std::span<const uint8_t> piece) {
        out.Bytes.insert(out.Bytes.end(), piece.begin(), piece.end());
        out.Largest = std::max(out.Largest, piece.size());
        return ++out.Pieces != stopAfter;
      },
      kMaxDecodedStreamSize, reachedEnd);
  if (finished) *finished = result;
  return out;
}

std::vector<uint8_t> Patterned(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i)
    data[i] = uint8_t((i * 7) >> 5 ^ (i * 13) >> 9);
  return data;
}

TEST(DecodePieces, FlateGivesWhatTheWholeDecoderGives) {
  auto badSum = FilterFixture("sample.zlib");
  badSum.back() ^= 0xFF;
  const auto large = FlateEncode(Patterned(3 << 20));
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Source;
    bool ReachesEnd;
  };
  for (const TCase& c : std::vector<TCase>{{"sample", FilterFixture("sample.zlib"), true},
                                           {"cut in half", FilterFixture("truncated.zlib"), false},
                                           {"invalid second block", FilterFixture("corrupt.zlib"), false},
                                           {"wrong checksum", badSum, false},
                                           {"no zlib", Bytes("not zlib at all"), false},
                                           {"empty", {}, false},
                                           {"three megabytes", large, true}}) {
    SCOPED_TRACE(c.Name);
    bool reachedEnd = !c.ReachesEnd;
    bool finished = false;
    const TCollected pieces = Inflate(c.Source, &reachedEnd, 0, &finished);
    EXPECT_EQ(pieces.Bytes, FlateDecode(c.Source));
    EXPECT_EQ(reachedEnd, c.ReachesEnd);
    EXPECT_TRUE(finished);
    EXPECT_LE(pieces.Largest, 65536u);
  }
  // A sink that has what it wants stops the inflating: the rest is never produced.
  bool finished = true;
  const TCollected first = Inflate(large, nullptr, 1, &finished);
  EXPECT_FALSE(finished);
  EXPECT_EQ(first.Pieces, 1u);
  EXPECT_EQ(first.Bytes.size(), 65536u);
  // The limit counts all pieces, as the whole decoder's does.
  const auto bomb = FlateEncode(std::vector<uint8_t>(4 << 20, 0));
  EXPECT_THROW(FlateDecodeInPieces(
                   bomb, [](auto) { return true; }, 1 << 20),
               EDecodeLimitExceeded);
}

TEST(DecodePieces, PredictorsGiveWhatTheWholeDecoderGives) {
  // Rows of every PNG filter type (the optimum picks per row) and of the TIFF predictor, long enough
  // for several blocks, whole and with the last row cut short, fed in pieces of many sizes.
  const std::vector<uint8_t> rows = Patterned(7 * 12011);
  for (const TPredictorParams params :
       {TPredictorParams{15, 1, 8, 7}, TPredictorParams{12, 1, 8, 7}, TPredictorParams{2, 1, 8, 7},
        TPredictorParams{1, 1, 8, 7}, TPredictorParams{14, 3, 8, 1000}}) {
    SCOPED_TRACE(params.Predictor);
    const size_t rowBytes = size_t(params.Colors * params.BitsPerComponent / 8 * params.Columns);
    const std::vector<uint8_t> whole =
        params.Predictor == 1 ? rows
                              : PredictorEncode({rows.data(), rows.size() / rowBytes * rowBytes}, params);
    for (const size_t cut : {size_t(0), size_t(3)}) {
      const std::vector<uint8_t> predicted(whole.begin(), whole.end() - ptrdiff_t(cut));
      for (const size_t pieceSize : {size_t(7), size_t(4093), size_t(65539), predicted.size()}) {
        SCOPED_TRACE(pieceSize);
        std::vector<uint8_t> out;
        TPredictorPieces pieces(params, [&](std::span<const uint8_t> piece) {
          out.insert(out.end(), piece.begin(), piece.end());
          return true;
        });
        for (size_t at = 0; at < predicted.size(); at += pieceSize)
          ASSERT_TRUE(pieces.Write(
              std::span<const uint8_t>(predicted).subspan(at, std::min(pieceSize, predicted.size() - at))));
        ASSERT_TRUE(pieces.Finish());
        EXPECT_EQ(out, PredictorDecode(predicted, params));
      }
    }
  }
  EXPECT_THROW(TPredictorPieces({12, 1, 8, 0}, [](auto) { return true; }), Exception);
}

}  // namespace
