// Decoding a piece at a time gives, piece after piece, exactly what the whole decoders give.
#include "Libraries/PDF/Filters/PieceDecoders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

// Every filter fed in pieces of any size gives what its byte form gives, fails where it fails, and
// keeps its quirks across piece boundaries: an end marker split ("~" white space ">"), a lone hex
// digit, a run-length literal cut short (its bytes read as lengths), LZW trailing garbage.
TEST(DecodePieces, EveryFilterInPiecesGivesWhatItsByteFormGives) {
  using TWhole = std::function<std::vector<uint8_t>(std::span<const uint8_t>)>;
  using TMake = std::function<std::unique_ptr<TPieceDecoder>(TPieceSink)>;
  struct TCodec {
    const char* Name;
    TWhole Whole;
    TMake Make;
    std::vector<std::vector<uint8_t>> Sources;
  };
  const std::vector<uint8_t> text = Patterned(200000);
  const std::vector<TCodec> codecs = {
      {"ASCIIHex",
       [](auto s) { return ASCIIHexDecode(s); },
       [](TPieceSink n) { return ASCIIHexPieces(n); },
       {ASCIIHexEncode(text), Bytes("4 1\n4>zz"), Bytes("414"), Bytes("41 zz"), {}}},
      {"ASCII85",
       [](auto s) { return ASCII85Decode(s); },
       [](TPieceSink n) { return ASCII85Pieces(n); },
       {ASCII85Encode(text), Bytes("87cURD]i,\"Ebo80~ \n>rest"), Bytes("87cUR~"), Bytes("87cUR~x>"),
        Bytes("87c"), Bytes("8"), Bytes("zz!!z")}},
      {"RunLength",
       [](auto s) { return RunLengthDecode(s); },
       [](TPieceSink n) { return RunLengthPieces(n); },
       {RunLengthEncode(text),
        Bytes("\x02"
              "abc\xfex\x80zz"),
        Bytes("\x05"
              "ab\x01"
              "cd"),
        Bytes("\xfe")}},
      {"LZW",
       [](auto s) { return LZWDecode(s); },
       [](TPieceSink n) { return LZWPieces(n, true); },
       {FilterFixture("lzw-ec1.lzw"), FilterFixture("lzw-ec0.lzw")}},
      {"LZW without early change",
       [](auto s) { return LZWDecodeNoEarlyChange(s); },
       [](TPieceSink n) { return LZWPieces(n, false); },
       {FilterFixture("lzw-ec0.lzw"), FilterFixture("lzw-ec1.lzw"), FilterFixture("lzw-ec0-noclear.lzw")}},
      {"Flate",
       [](auto s) { return FlateDecode(s); },
       [](TPieceSink n) { return FlatePieces(n); },
       {FlateEncode(text), FilterFixture("truncated.zlib"), FilterFixture("corrupt.zlib")}},
  };
  for (const TCodec& codec : codecs)
    for (size_t k = 0; k < codec.Sources.size(); ++k) {
      SCOPED_TRACE(std::string(codec.Name) + " source " + std::to_string(k));
      const std::vector<uint8_t>& source = codec.Sources[k];
      std::string wholeError;
      std::vector<uint8_t> whole;
      try {
        whole = codec.Whole(source);
      } catch (const Exception& e) {
        wholeError = e.Message();
      }
      for (const size_t size : {size_t(1), size_t(3), size_t(4093), std::max<size_t>(source.size(), 1)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> out;
        std::string error;
        try {
          std::vector<std::unique_ptr<TPieceDecoder>> stages;
          stages.push_back(codec.Make([&](std::span<const uint8_t> piece) {
            EXPECT_LE(piece.size(), 65536u);
            out.insert(out.end(), piece.begin(), piece.end());
            return true;
          }));
          for (size_t at = 0; at < source.size(); at += size)
            stages[0]->Write(
                std::span<const uint8_t>(source).subspan(at, std::min(size, source.size() - at)));
          stages[0]->Finish();
        } catch (const Exception& e) {
          error = e.Message();
        }
        EXPECT_EQ(error, wholeError);
        if (wholeError.empty()) EXPECT_EQ(out, whole);
      }
    }
}

// A reader that stops after its first piece stops every stage before it: the Flate stage in front of
// a run-length stage inflates one piece, not the megabytes it holds, and nothing expands further.
TEST(DecodePieces, StoppingTheLastSinkStopsTheChain) {
  // 128 zeros for every two bytes: 2 MB of run-length data, 128 MB decoded, a few KB deflated.
  std::vector<uint8_t> runs;
  for (int i = 0; i < (1 << 20); ++i)
    runs.insert(runs.end(), {0x81, 0});
  const std::vector<uint8_t> deflated = FlateEncode(runs);
  size_t intoRunLength = 0;
  size_t pieces = 0;
  std::vector<std::unique_ptr<TPieceDecoder>> stages(2);
  stages[1] = RunLengthPieces([&](std::span<const uint8_t> piece) {
    ++pieces;
    EXPECT_LE(piece.size(), 65536u);
    return false;
  });
  stages[0] = FlatePieces([&](std::span<const uint8_t> piece) {
    intoRunLength += piece.size();
    return stages[1]->Write(piece);
  });
  EXPECT_FALSE(RunPieceChain(deflated, stages));
  EXPECT_EQ(pieces, 1u);
  EXPECT_LE(intoRunLength, 65536u);
}

}  // namespace
