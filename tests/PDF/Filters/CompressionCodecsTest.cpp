#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "Common/WorkTally.h"
#include "Libraries/PDF/Filters/DecodePieces.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "PDF/Filters/FilterTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Packs codes most significant bit first, each with its own width.
std::vector<uint8_t> PackCodes(std::initializer_list<std::pair<unsigned, unsigned>> codes) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  unsigned count = 0;
  for (const auto& [code, width] : codes) {
    bits = (bits << width) | code;
    count += width;
    while (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
    }
  }
  if (count > 0) out.push_back(uint8_t(bits << (8 - count)));
  return out;
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// Flate vectors were made by Python's zlib module.
TEST(Flate, DecodesZlibAndEncodesAtBestLevel) {
  const auto sample = FilterFixture("sample.bin");
  EXPECT_EQ(FlateDecode(FilterFixture("sample.zlib")), sample);
  const auto encoded = FlateEncode(sample);
  ASSERT_GE(encoded.size(), 2u);
  EXPECT_EQ(encoded[0], 0x78);
  EXPECT_EQ(encoded[1], 0xDA) << "zlib header of the best compression level";
  EXPECT_EQ(FlateDecode(encoded), sample);
  EXPECT_EQ(FlateDecode(FlateEncode({})), std::vector<uint8_t>{});
}

TEST(Flate, ResultsKeepNoSpareRoom) {
  // A document holds the decoded content of every page it has touched: a result must not carry the
  // room its work buffer had (at least 64 KB, four times the source, or the last doubling).
  std::vector<uint8_t> large(3 << 20);
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = uint8_t((i * 7) >> 5);
  for (const auto& data : {Bytes("q 1 0 0 1 72 720 cm BT /F1 12 Tf (page) Tj ET Q"), large}) {
    const auto encoded = FlateEncode(data);
    EXPECT_EQ(encoded.capacity(), encoded.size()) << data.size();
    const auto decoded = FlateDecode(encoded);
    EXPECT_EQ(decoded, data);
    EXPECT_EQ(decoded.capacity(), decoded.size()) << data.size();
  }
}

TEST(Flate, DamagedDataKeepWhatInflates) {
  // What Python's zlib gets out of a stream cut in half, and of one whose second block is invalid.
  EXPECT_EQ(FlateDecode(FilterFixture("truncated.zlib")), FilterFixture("truncated.expected"));
  EXPECT_EQ(FlateDecode(FilterFixture("corrupt.zlib")), FilterFixture("corrupt.expected"));
  // A wrong checksum at the very end still gives all the data.
  auto badSum = FilterFixture("sample.zlib");
  badSum.back() ^= 0xFF;
  EXPECT_EQ(FlateDecode(badSum), FilterFixture("sample.bin"));
  EXPECT_TRUE(FlateDecode(Bytes("not zlib at all")).empty());
  EXPECT_TRUE(FlateDecode({}).empty());
}

TEST(Flate, OutputLimitStopsABomb) {
  const std::vector<uint8_t> zeros(4 << 20, 0);
  const auto bomb = FlateEncode(zeros);
  ASSERT_LT(bomb.size(), 8000u);
  EXPECT_THROW(FlateDecode(bomb, {}, 1 << 20), EDecodeLimitExceeded);
  EXPECT_EQ(FlateDecode(bomb, {}, zeros.size()).size(), zeros.size()) << "exactly the limit is allowed";
  // Cut short, it still ends at the limit instead of being salvaged past it.
  const std::vector<uint8_t> cut(bomb.begin(), bomb.end() - 10);
  EXPECT_THROW(FlateDecode(cut, {}, 1 << 20), EDecodeLimitExceeded);
  EXPECT_THROW(LZWDecode(FilterFixture("lzw-ec1.lzw"), 1000), EDecodeLimitExceeded);
}

TEST(Flate, LargeOutputIsNotCopiedAgainWhileItGrows) {
  // 32 MB from 32 KB: grown in one buffer, every doubling copied all bytes so far again, twice the
  // copying of the decoded bytes and more. Each byte is copied once, into the result.
  const std::vector<uint8_t> packed = FlateEncode(std::vector<uint8_t>(32 << 20, 0x5A));
  ASSERT_LT(packed.size(), 40000u);
  TWorkTally copied;
  EXPECT_EQ(FlateDecode(packed).size(), 32u << 20);
  EXPECT_LE(copied.Steps(), int64_t(32) << 20);
}

TEST(Flate, PrefixInflatesNoFurtherThanAsked) {
  // 64 MB from 64 KB, of which the first 2048 bytes come from the first few dozen bytes of the data:
  // a decode that goes on reads the bytes past the first 4 KB, which cannot be read.
  const std::vector<uint8_t> bomb = FlateEncode(std::vector<uint8_t>(64 << 20, 9));
  ASSERT_GT(bomb.size(), 8u * 4096);
  EXPECT_TRUE(ReadsNoFurtherThan(bomb, 4096, [](std::span<const uint8_t> data) {
    return FlateDecodePrefix(data, 2048) == std::vector<uint8_t>(2048, 9);
  }));
  // Data that end or turn bad first give what inflates, as a whole decode does.
  EXPECT_EQ(FlateDecodePrefix(FilterFixture("truncated.zlib"), 1 << 20), FilterFixture("truncated.expected"));
  EXPECT_EQ(FlateDecodePrefix(FilterFixture("corrupt.zlib"), 1 << 20), FilterFixture("corrupt.expected"));
  const auto sample = FilterFixture("sample.bin");
  EXPECT_EQ(FlateDecodePrefix(FilterFixture("sample.zlib"), 100),
            std::vector<uint8_t>(sample.begin(), sample.begin() + 100));
  EXPECT_TRUE(FlateDecodePrefix(FilterFixture("sample.zlib"), 0).empty());
  EXPECT_TRUE(FlateDecodePrefix(Bytes("not zlib at all"), 10).empty());
}

TEST(Flate, ProgressReportsAndCancels) {
  std::vector<uint8_t> data(6 << 20);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t((i * 31) >> 7);
  TMemoryStream source(data);
  TMemoryStream packed;
  std::vector<TObject*> senders;
  FlateEncode(source, packed, [&](TObject* sender) { senders.push_back(sender); });
  ASSERT_GE(senders.size(), 2u);
  EXPECT_EQ(senders.front(), &source);

  TMemoryStream unpacked;
  int calls = 0;
  FlateDecode(packed, unpacked, [&](TObject*) { ++calls; });
  EXPECT_GE(calls, 2);
  EXPECT_EQ(unpacked.Bytes(), data);

  const TCodecProgress cancel{[](TObject*) { throw EAbort("cancelled"); }};
  EXPECT_THROW(FlateDecode(packed.View(), cancel), EAbort);
  EXPECT_THROW(FlateEncode(source.View(), cancel), EAbort);
}

TEST(Flate, EveryEncodeStartsAfresh) {
  // Whatever ran before (a large stream, one cancelled halfway), an encode gives the bytes zlib's own
  // one-shot compression at the best level gives.
  const auto reference = [](const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(compressBound(uLong(data.size())));
    uLongf size = uLongf(out.size());
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), Z_BEST_COMPRESSION), Z_OK);
    out.resize(size);
    return out;
  };
  std::vector<uint8_t> large(3 << 20);
  for (size_t i = 0; i < large.size(); ++i)
    large[i] = uint8_t((i * 13) >> 6);
  const auto small = Bytes("BT /F1 12 Tf 72 720 Td (again) Tj ET");
  const TCodecProgress cancel{[](TObject*) { throw EAbort("cancelled"); }};
  EXPECT_EQ(FlateEncode(large), reference(large));
  EXPECT_EQ(FlateEncode(small), reference(small));
  EXPECT_THROW(FlateEncode(large, cancel), EAbort);
  EXPECT_EQ(FlateEncode(small), reference(small));
  EXPECT_EQ(FlateEncode({}), reference({}));
  EXPECT_EQ(FlateEncode(large), reference(large));
}

// The LZW vectors come from an encoder of ours and were decoded by qpdf before they were kept.
TEST(Lzw, EarlyChangeDecidesTheCodeWidths) {
  const auto plain = FilterFixture("lzw.bin");
  const auto early = FilterFixture("lzw-ec1.lzw");
  const auto late = FilterFixture("lzw-ec0.lzw");
  EXPECT_EQ(LZWDecode(early), plain);
  EXPECT_EQ(LZWDecodeNoEarlyChange(late), plain);
  EXPECT_NE(LZWDecode(late), plain) << "past the 9/10-bit switch the widths differ";
  EXPECT_NE(ErrorOf([&] { LZWDecodeNoEarlyChange(early); }), "(no error)");

  TMemoryStream source(early);
  TMemoryStream dest;
  LZWDecode(source, dest);
  EXPECT_EQ(dest.Bytes(), plain);
}

TEST(Lzw, SmallStreamsAndBadCodes) {
  // 45 45 45 45 45 65 45 45 45 66 from the well-known example; its codes stay 9 bits wide.
  const std::vector<uint8_t> example{0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
  const std::vector<uint8_t> expected{0x2D, 0x2D, 0x2D, 0x2D, 0x2D, 0x41, 0x2D, 0x2D, 0x2D, 0x42};
  EXPECT_EQ(LZWDecode(example), expected);
  EXPECT_EQ(LZWDecodeNoEarlyChange(example), expected);

  // Code 300 lies beyond the table: early change 1 drops it, early change 0 refuses it.
  const auto beyond = PackCodes({{256, 9}, {'A', 9}, {300, 9}, {'B', 9}, {257, 9}});
  EXPECT_EQ(BytesText(LZWDecode(beyond)), "AB");
  EXPECT_EQ(ErrorOf([&] { LZWDecodeNoEarlyChange(beyond); }), "Bad LZW stream - unexpected code: 300");
  // ...unless it is trailing garbage with at most one byte after it.
  EXPECT_EQ(BytesText(LZWDecodeNoEarlyChange(PackCodes({{256, 9}, {'A', 9}, {300, 9}}))), "A");
  // A code equal to the next free entry is the previous string plus its own first byte.
  EXPECT_EQ(BytesText(LZWDecode(PackCodes({{'A', 9}, {258, 9}, {257, 9}}))), "AAA");
  // Codes run on without an end code; leftover bits are ignored.
  EXPECT_EQ(BytesText(LZWDecode(PackCodes({{'A', 9}, {'B', 9}}))), "AB");

  EXPECT_EQ(ErrorOf([] { LZWDecodeNoEarlyChange(FilterFixture("lzw-ec0-noclear.lzw")); }),
            "Bad LZW stream - expected clear-table code");
  TMemoryStream source, dest;
  EXPECT_EQ(ErrorOf([&] { LZWEncode(source, dest); }), "LZW Kompression nicht unterstützt");
}

}  // namespace
