/*
 * Checks a bitmap reader that hands out one row per call, in the row order the caller asks for,
 * against ImageMagick's decoding and against headers built by hand. Each read runs from
 * InitializeRead through calls of Read to FinalizeRead, whose argument says whether stopping
 * before the last row is acceptable. The tests cover this order of calls, colour tables and data
 * offsets, headers that must be refused, and the memory spent on a refusal.
 */
#include "Codec/CodecTestSupport.h"
#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Libraries/Codec/IncrementalWindowsBitmap.h"
#include "Libraries/Codec/WindowsBitmap.h"

namespace {

using enum TIncrementalWindowsBitmapRowOrder;

// A bitmap file of the pattern through ImageMagick in the given form.
std::vector<uint8_t> Fixture(const TScratchDir& dir, const std::string& name,
                             const std::vector<std::string>& args) {
  const auto png = dir / "pattern.bmp";
  {
    TMemoryStream out;
    PatternBitmap(10, 6).SaveToStream(out);
    out.SaveToFile(png);
  }
  std::vector<std::string> argv = {"convert", png.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The BMP3: prefix makes ImageMagick write the version 3 header, whatever extension the name
  // has.
  argv.push_back("BMP3:" + (dir / name).string());
  RunTool(argv);
  return ReadBytes(dir / name);
}

TEST(IncrementalWindowsBitmap, DeliversRowsInEitherOrder) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  // Ten pixels take 30, 10 and 2 bytes at 24, 8 and 1 bits, so at each depth a row needs padding
  // to a multiple of four.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"rgb24.bmp", {"-alpha", "off"}},
           {"pal8.bmp", {"-colors", "40", "-type", "Palette", "-compress", "None"}},
           {"mono1.bmp", {"-monochrome"}}}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = Fixture(dir, name, args);
    const TBitmap32 reference = ReferencePixels(dir / name);
    for (auto order : {roTopDown, roBottomUp}) {
      TMemoryStream stream(bytes);
      TIncrementalWindowsBitmap reader;
      ASSERT_TRUE(reader.InitializeRead(&stream, order));
      // The order stored in the file is reported, not the one requested, so it is the same in both
      // passes.
      EXPECT_EQ(reader.SaveMode(), roBottomUp);
      TBitmap32 rows(reader.BitmapWidth(), reader.BitmapHeight());
      for (int i = 0; i < reader.BitmapHeight(); ++i)
        ASSERT_TRUE(reader.Read(rows.ScanLine(order == roTopDown ? i : reader.BitmapHeight() - 1 - i), 10));
      // A read past the last row fails but leaves the finished state intact: FinalizeRead(false)
      // still succeeds.
      TColor32 spare[10];
      EXPECT_FALSE(reader.Read(spare, 10));
      EXPECT_TRUE(reader.FinalizeRead(false));
      ExpectSamePixels(rows, reference);
    }
  }
}

TEST(IncrementalWindowsBitmap, HonoursTheDataOffsetAndChecksIndices) {
  // 8 bits, 16 colours used, pixel data 6 bytes after the table; one pixel uses index 200.
  std::string file = "BM";
  auto u16 = [&](uint32_t v) { file += char(v & 0xFF), file += char(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  // File header, info header, 16 table entries of 4 bytes and the gap: 14 + 40 + 64 + 6 = 124.
  const uint32_t offset = 14 + 40 + 16 * 4 + 6;
  u32(offset + 4);
  u32(0);
  u32(offset);
  u32(40), u32(3), u32(1), u16(1), u16(8), u32(0), u32(4), u32(0), u32(0), u32(16), u32(0);
  // Colours are stored blue first, so i * 0x10 sets blue alone; entry 1 becomes (0, 0, 0x10).
  for (int i = 0; i < 16; ++i)
    u32(uint32_t(i * 0x10));
  file += std::string(6, '\x77');
  // The explicit length keeps the final zero byte, which pads the three indices to a four-byte
  // row.
  file += std::string("\x01\xC8\x02\x00", 4);
  TMemoryStream stream(file);
  TIncrementalWindowsBitmap reader;
  ASSERT_TRUE(reader.InitializeRead(&stream, roTopDown));
  EXPECT_EQ(reader.BitCount(), 8);
  TColor32 row[3];
  ASSERT_TRUE(reader.Read(row, 3));
  EXPECT_EQ(row[0], Color32(0, 0, 0x10));
  // Index 200 lies outside the 16 entries and gives black instead of failing the row.
  EXPECT_EQ(row[1], clBlack32);
  EXPECT_EQ(row[2], Color32(0, 0, 0x20));
  EXPECT_TRUE(reader.FinalizeRead(false));
}

TEST(IncrementalWindowsBitmap, RefusesWhatItCannotRead) {
  const TBitmap32 picture = PatternBitmap(5, 4);
  TMemoryStream saved;
  picture.SaveToStream(saved);
  const std::vector<uint8_t> good = saved.Bytes();
  TIncrementalWindowsBitmap reader;
  EXPECT_FALSE(reader.InitializeRead(nullptr, roTopDown));
  auto patched = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // Offsets 30, 28 and 26 hold the compression, bit count and plane count; 50 bytes end before the
  // 54 bytes of both headers.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
           {"run-length", patched(30, 1)},
           {"16 bits", patched(28, 16)},
           {"two planes", patched(26, 2)},
           {"short", std::vector<uint8_t>(good.begin(), good.begin() + 50)}}) {
    TMemoryStream stream(bytes);
    // A refusal leaves no read open, or the next round's InitializeRead would raise.
    EXPECT_FALSE(reader.InitializeRead(&stream, roTopDown)) << name;
  }
  // A partial read must be allowed explicitly; a new read waits for the old one to end.
  TMemoryStream stream(good);
  ASSERT_TRUE(reader.InitializeRead(&stream, roBottomUp));
  TColor32 row[5];
  ASSERT_TRUE(reader.Read(row, 5));
  EXPECT_FALSE(reader.Read(row, 6));  // wider than the bitmap
  TMemoryStream other(good);
  EXPECT_THROW(reader.InitializeRead(&other, roTopDown), EAssertionFailed);
  // One of four rows was read, so this raises, yet it also ends the read: the next InitializeRead
  // succeeds.
  EXPECT_THROW(reader.FinalizeRead(false), EAssertionFailed);
  ASSERT_TRUE(reader.InitializeRead(&other, roTopDown));
  ASSERT_TRUE(reader.Read(row, 5));
  EXPECT_TRUE(reader.FinalizeRead(true));
  // A file cut inside its rows delivers the rows that exist.
  TMemoryStream cut(std::vector<uint8_t>(good.begin(), good.end() - 30));
  // Missing rows do not prevent the start; the failure comes when such a row is requested.
  ASSERT_TRUE(reader.InitializeRead(&cut, roTopDown));
  EXPECT_FALSE(reader.Read(row, 5));  // the top row is stored last
  EXPECT_TRUE(reader.FinalizeRead(true));
}

// The row buffer comes from the header: a 54-byte file asking for rows of 1 GiB (2^28 pixels of 32 bits)
// or 8 GiB is refused before anything is allocated, as is a picture beyond the other readers' pixel
// limit. Bound: the refusal costs less than 16 MiB of memory.
TEST(IncrementalWindowsBitmap, RowBufferIsBoundedByTheFile) {
  auto header = [](uint32_t width, uint32_t height, uint16_t bits) {
    std::vector<uint8_t> bytes(54, 0);
    auto put = [&](size_t at, uint32_t v, int n) {
      // Writes the low byte first: 54 in four bytes becomes 36 00 00 00 in hexadecimal.
      for (int i = 0; i < n; ++i)
        bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, 54, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, bits, 2);
    return bytes;
  };
  TIncrementalWindowsBitmap reader;
  // The third case has rows of only 8 KiB but 2^32 pixels, a count that wraps to 0 in 32 bits; the
  // last needs 300 bytes where none follow the header.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
           {"1 GiB row", header(1u << 28, 1, 32)},
           {"8 GiB row", header(0x7FFFFFFF, 1, 32)},
           {"beyond the pixel limit", header(1u << 16, 1u << 16, 1)},
           {"no complete row", header(100, 1, 24)}}) {
    TMemoryStream stream(bytes);
    EXPECT_FALSE(reader.InitializeRead(&stream, roTopDown)) << name;
  }
  const long growth = ChildPeakGrowthKb([&] {
    TMemoryStream stream(header(1u << 28, 1, 32));
    TIncrementalWindowsBitmap child;
    child.InitializeRead(&stream, roTopDown);
  });
  EXPECT_LT(growth, 16 * 1024);
}

}  // namespace
