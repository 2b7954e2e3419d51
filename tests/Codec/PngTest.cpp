#include <zlib.h>
#include <cstring>

#include "Codec/CodecTestSupport.h"
#include "Common/Stream.h"
#include "Libraries/Codec/PngCodec.h"
#include "Libraries/Codec/RasterFormats/Png.h"
#include "support/PngBytes.h"

namespace {

// Rewrites one chunk's data in place and fixes its CRC.
void PatchChunk(std::vector<uint8_t>& png, const char* type, size_t dataOffset, uint8_t value) {
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length = uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], type, 4) == 0) {
      png[at + 8 + dataOffset] = value;
      const uint32_t crc = uint32_t(crc32(0, &png[at + 4], length + 4));
      for (int i = 0; i < 4; ++i)
        png[at + 8 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
      return;
    }
    at += 12 + length;
  }
  FAIL() << "no chunk " << type;
}

TEST(PngFormat, DecodesWhatImageMagickDecodes) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto base = dir / "base.png";
  RunTool({"convert", "-seed", "5", "-size", "41x27", "plasma:", base.string()});
  const std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"rgb8", {"PNG24:"}},
      {"rgba8", {"-alpha", "set", "-channel", "A", "-fx", "(i+j)/68", "+channel", "PNG32:"}},
      {"gray8", {"-colorspace", "Gray", "PNG8:"}},
      {"gray1", {"-monochrome", "PNG:"}},
      {"palette-trns", {"-colors", "30", "-transparent", "white", "-fuzz", "30%", "PNG8:"}},
      {"rgb16", {"-depth", "16", "PNG48:"}},
      {"rgba16", {"-alpha", "set", "-channel", "A", "-fx", "i/41", "+channel", "-depth", "16", "PNG64:"}},
      {"interlaced", {"-interlace", "PNG", "PNG24:"}},
  };
  for (const auto& [name, args] : variants) {
    const auto file = dir / (name + ".png");
    std::vector<std::string> argv = {"convert", base.string()};
    argv.insert(argv.end(), args.begin(), args.end() - 1);
    argv.push_back(args.back() + file.string());
    RunTool(argv);
    SCOPED_TRACE(name);
    // 16-bit samples are scaled to 8 bits with rounding that may differ by one from ImageMagick's.
    ExpectSamePixels(DecodeWithRegistry(file), ReferencePixels(file),
                     name.find("16") != std::string::npos ? 1 : 0);
  }
}

TEST(PngFormat, ResolutionFromThePhysicalSizeChunk) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto file = dir / "dpi.png";
  RunTool({"convert", "-size", "4x3", "xc:red", "-units", "PixelsPerInch", "-density", "300", file.string()});
  std::string chunks;
  TPNGRasterFormat format;
  TRasterImageProperties props;
  ASSERT_TRUE(RasterFormatClassOf<TPNGRasterFormat>().GetImageProperties(file, 1, props));
  EXPECT_EQ(props.Width, 4);
  EXPECT_EQ(props.Height, 3);
  EXPECT_EQ(props.XRes, 300);  // 11811 pixels per metre
  EXPECT_EQ(props.YRes, 300);
  TBitmap32 b;
  format.LoadImageFromFile(file, b, 0);
  EXPECT_EQ(format.DPIX(), 300);
  EXPECT_EQ(b.Pixel(3, 2), Color32(255, 0, 0));

  // Unit 0 gives an aspect ratio only: 72 dots per inch.
  std::vector<uint8_t> bytes = ReadBytes(file);
  PatchChunk(bytes, "pHYs", 8, 0);
  WriteBytes(dir / "aspect.png", BytesOf(bytes));
  ASSERT_TRUE(RasterFormatClassOf<TPNGRasterFormat>().GetImageProperties(dir / "aspect.png", 1, props));
  EXPECT_EQ(props.XRes, 72);
  TPNGRasterFormat other;
  other.LoadImageFromFile(dir / "aspect.png", b, 0);
  EXPECT_EQ(other.DPIY(), 72);
}

TEST(PngFormat, SavesWhatItLoadsAndOthersRead) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  for (bool alpha : {false, true}) {
    const TBitmap32 pattern = PatternBitmap(23, 11, alpha);
    TPNGRasterFormat format;
    format.SetDPIX(150);
    format.SetDPIY(300);
    format.Now = [] { return int64_t(1700000000); };
    const auto file = dir / (alpha ? "a.png" : "o.png");
    format.SaveImageToFile(file, pattern);
    ExpectSamePixels(ReferencePixels(file), pattern);
    std::string density;
    RunTool({"identify", "-units", "PixelsPerInch", "-format", "%[fx:round(resolution.x)] %y", file.string()},
            &density);
    EXPECT_EQ(density, "150 300") << density;
    // The same bitmap saved twice gives the same bytes: the time stamp comes from the clock.
    TMemoryStream again;
    format.SaveImageToStream(again, pattern);
    EXPECT_EQ(again.Bytes(), ReadBytes(file));
    EXPECT_NE(BytesOf(again.Bytes()).find(std::string("tIME\x07\xE7\x0B\x0E\x16\x0D\x14", 11)),
              std::string::npos);
    TBitmap32 back;
    TPNGRasterFormat reader;
    int progressCalls = 0;
    reader.OnProgress = [&](TObject*, int, int) { ++progressCalls; };
    reader.LoadImageFromFile(file, back, 0);
    ExpectSamePixels(back, pattern);
    EXPECT_GT(progressCalls, 1);
  }
}

// The offset of the first chunk of a type (its length field), or 0.
size_t ChunkAt(const std::vector<uint8_t>& png, const char* type) {
  for (size_t at = 8; at + 8 <= png.size();) {
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    at += 12 + (uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
  }
  return 0;
}

// Damage read past: rows before it are kept (those after it stay transparent) with a warning; a file
// with all its rows whose end is missing or whose checksum does not fit is read whole.
TEST(PngFormat, DamagedDataKeepTheRowsBeforeTheDamage) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto file = dir / "good.png";
  RunTool({"convert", "-seed", "1", "-size", "64x64", "plasma:", "-define", "png:compression-filter=0",
           "PNG24:" + file.string()});
  const std::vector<uint8_t> good = ReadBytes(file);
  const TBitmap32 whole = DecodeWithRegistry(file);
  const size_t idat = ChunkAt(good, "IDAT");
  ASSERT_NE(idat, 0u);
  const size_t idatLength = size_t(good[idat + 2]) << 8 | good[idat + 3];
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int read;  // 2: every row as it was, 1: the rows before the damage, the rest empty, 0: those rows
    const char* warns;  // part of the warning, or none
  };
  std::vector<TCase> cases;
  cases.push_back({"no end chunk", {good.begin(), good.end() - 12}, 2, nullptr});
  std::vector<uint8_t> crc = good;
  crc[idat + 8 + idatLength] ^= 0x01;
  cases.push_back({"bad checksum", crc, 2, "trotzdem ganz gelesen"});
  std::vector<uint8_t> flipped = good;
  flipped[idat + 8 + idatLength / 2] ^= 0x55;
  cases.push_back({"flipped byte", flipped, 0, ""});
  cases.push_back({"cut in the data",
                   {good.begin(), good.begin() + long(idat + 8 + idatLength / 2)},
                   1,
                   "von 64 Zeilen"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream stream(c.bytes);
    TPNGRasterFormat format;
    TBitmap32 bitmap;
    ASSERT_NO_THROW(format.LoadImageFromStream(stream, bitmap, 0));
    if (!c.warns) {
      EXPECT_TRUE(format.Warnings().empty());
    } else {
      ASSERT_EQ(format.Warnings().size(), 1u);
      EXPECT_NE(format.Warnings()[0].find(c.warns), std::string::npos) << format.Warnings()[0];
    }
    ASSERT_EQ(bitmap.Height(), 64);
    int same = 0;
    while (same < 64 && std::equal(whole.ScanLine(same), whole.ScanLine(same) + 64, bitmap.ScanLine(same)))
      ++same;
    if (c.read == 2) {
      EXPECT_EQ(same, 64);
    } else {
      EXPECT_GT(same, 8);
      EXPECT_LT(same, 64);
      if (c.read == 1) EXPECT_EQ(bitmap.Pixel(10, 63), TColor32(0));
    }
  }
}

// Gray at one bit a pixel is read as bits, without a 32-bit picture: the memory of a large scan is a
// thirty-second of its bitmap's.
TEST(PngFormat, BlackAndWhitePicturesAreReadAsBits) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto small = dir / "small.png";
  RunTool({"convert", "-size", "37x5", "pattern:checkerboard", "-monochrome", "PNG:" + small.string()});
  TPNGRasterFormat format;
  TBilevelPicture picture;
  ASSERT_TRUE(format.LoadBilevelFromFile(small, picture, 0));
  EXPECT_EQ(format.Width(), 37);
  TBitmap32 bitmap;
  ExpandBilevelPicture(picture, bitmap);
  ExpectSamePixels(bitmap, ReferencePixels(small));
  for (int y = 0; y < 5; ++y)
    EXPECT_EQ(picture.Rows[size_t(y) * 5 + 4] & 0x07, 0) << y;  // nothing beyond the width
  // Any other kind of PNG is not read so.
  const auto gray = dir / "gray.png";
  RunTool({"convert", "-size", "37x5", "gradient:", "PNG8:" + gray.string()});
  EXPECT_FALSE(format.LoadBilevelFromFile(gray, picture, 0));

  // 8000 x 8000 pixels, white with a black bar over rows 100 to 199, written here with zlib.
  const auto large = dir / "large.png";
  const std::string png = PngOfRows(8000, 8000, 1, 0, "", [](uint32_t y) {
    return std::string(1000, y >= 100 && y < 200 ? '\x00' : '\xFF');
  });
  WriteBytes(large, png);
  const long bitmapKb = 8000L * 8000 * 4 / 1024;
  EXPECT_LT(ChildPeakGrowthKb([&] {
              TBilevelPicture bits;
              TPNGRasterFormat().LoadBilevelFromFile(large, bits, 0);
              if (bits.Rows.size() != 1000u * 8000) std::abort();
              if (bits.Rows[150 * 1000 + 500] != 0 || bits.Rows[50 * 1000] != 0xFF) std::abort();
            }),
            bitmapKb / 8);
}

// The orientation of the file's Exif data (eXIf) is told as JPEG's and TIFF's is, and its ICC profile
// (iCCP) kept, by the properties and by every load; the pixels stay as stored (the page turns them).
TEST(PngFormat, TellsTheExifOrientationAndKeepsTheProfile) {
  TScratchDir dir;
  const std::string rgb = PngOfRows(3, 2, 8, 2, "", [](uint32_t y) { return std::string(9, char(y * 100)); });
  const std::string gray =
      PngOfRows(3, 2, 8, 0, "", [](uint32_t y) { return std::string(3, char(y * 100)); });
  using enum TRasterImageOrientation;
  struct TCase {
    const char* Name;
    std::string Png;
    TRasterImageOrientation Orientation;
    bool Gray = false;
  };
  for (const TCase& test : {
           TCase{"none", rgb, rioNotSpecified},
           TCase{"intel order, turned", PngWithChunks(rgb, ExifOrientationChunkOf(6, true)), rioRotate90CCW},
           TCase{"motorola order, upside down", PngWithChunks(rgb, ExifOrientationChunkOf(3, false)),
                 rioRotate180},
           // A directory claiming more entries than the data hold is read as far as they go.
           TCase{"gray, directory cut short", PngWithChunks(gray, ExifOrientationChunkOf(8, false, 0xFFFF)),
                 OrientationFromTag(8), true},
       }) {
    SCOPED_TRACE(test.Name);
    const auto file = dir / "turned.png";
    WriteBytes(file, test.Png);
    TPNGRasterFormat format;
    TRasterImageProperties properties;
    TFileStream stream(file, TFileMode::OpenRead);
    ASSERT_TRUE(format.GetImageProperties(stream, 1, properties));
    EXPECT_EQ(properties.Orientation, test.Orientation);
    TBitmap32 bitmap;
    format.LoadImageFromFile(file, bitmap, 0);
    EXPECT_EQ(format.Orientation(), test.Orientation);
    EXPECT_EQ(bitmap.Width(), 3);
    // Gray is read as its samples, and turned as well.
    TPNGRasterFormat asGray;
    std::vector<uint8_t> samples;
    ASSERT_EQ(asGray.LoadGrayFromFile(file, samples, 0), test.Gray);
    if (test.Gray) EXPECT_EQ(asGray.Orientation(), test.Orientation);
  }

  const std::vector<uint8_t> profile = WideRgbProfile();
  const auto file = dir / "wide.png";
  WriteBytes(file, PngWithChunks(rgb, IccpChunkOf(profile)));
  TPNGRasterFormat format;
  TRasterImageProperties properties;
  TFileStream stream(file, TFileMode::OpenRead);
  ASSERT_TRUE(format.GetImageProperties(stream, 1, properties));
  EXPECT_EQ(format.IccProfile(), profile);
  TPNGRasterFormat loaded;
  TBitmap32 bitmap;
  loaded.LoadImageFromFile(file, bitmap, 0);
  EXPECT_EQ(loaded.IccProfile(), profile);
}

// Gray without transparency, at every depth, is read as 8-bit samples equal to the decoded pixels (16-bit
// samples scaled down); colour, gray with alpha and gray with a transparent level are not read so.
TEST(PngFormat, GrayPicturesAreReadAtEightBits) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  TPNGRasterFormat format;
  for (const std::string depth : {"1", "2", "4", "8", "16"}) {
    SCOPED_TRACE(depth + " bits");
    const auto file = dir / ("gray" + depth + ".png");
    RunTool({"convert", "-size", "37x9", "gradient:black-white", "-depth", "8", "-define", "png:color-type=0",
             "-define", "png:bit-depth=" + depth, "-depth", depth, "-interlace",
             depth == "4" ? "PNG" : "None", "PNG:" + file.string()});
    std::vector<uint8_t> samples;
    ASSERT_TRUE(format.LoadGrayFromFile(file, samples, 0));
    ASSERT_EQ(format.Width(), 37);
    ASSERT_EQ(format.Height(), 9);
    ASSERT_EQ(samples.size(), 37u * 9u);
    const TBitmap32 expected = ReferencePixels(file);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 37; ++x)
        ASSERT_EQ(samples[size_t(y) * 37 + size_t(x)], RedComponent(expected.Pixel(x, y))) << x << "," << y;
  }
  const std::vector<std::vector<std::string>> others = {
      {"-size", "37x9", "gradient:red-blue", "-define", "png:color-type=2"},
      {"-size", "37x9", "gradient:black-white", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%",
       "-define", "png:color-type=4"},
      {"-size", "37x9", "gradient:black-white", "-depth", "8", "-transparent", "black", "-define",
       "png:color-type=0"}};
  for (size_t i = 0; i < others.size(); ++i) {
    SCOPED_TRACE(i);
    const auto file = dir / ("other" + std::to_string(i) + ".png");
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), others[i].begin(), others[i].end());
    argv.push_back("PNG:" + file.string());
    RunTool(argv);
    std::vector<uint8_t> samples;
    EXPECT_FALSE(format.LoadGrayFromFile(file, samples, 0));
    EXPECT_TRUE(samples.empty());
  }
}

// A file cut in its pixel data keeps all it holds: the data were read in pieces of 4 KB, each whole or
// not at all, so that a cut file lost up to 4 KB and one of less pixel data was refused. An interlaced
// file keeps the passes read, the picture completed from them at lower detail (it was refused).
TEST(PngFormat, CutFilesKeepWhatTheyHold) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto small = dir / "small.png", interlaced = dir / "interlaced.png";
  RunTool({"convert", "-size", "64x64", "gradient:white-navy", "-fill", "red", "-draw", "rectangle 5,5 30,40",
           "PNG24:" + small.string()});
  RunTool({"convert", "-seed", "3", "-size", "96x80", "plasma:", "-blur", "0x2", "-interlace", "PNG",
           "PNG24:" + interlaced.string()});
  for (const auto& [file, keep, warns] : std::vector<std::tuple<std::filesystem::path, double, const char*>>{
           {small, 0.5, "von 64 Zeilen"}, {interlaced, 0.6, "des Zeilensprungs"}}) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<uint8_t> bytes = ReadBytes(file);
    const size_t idat = ChunkAt(bytes, "IDAT");
    const size_t length = size_t(bytes[idat + 2]) << 8 | bytes[idat + 3];
    if (file == small) ASSERT_LT(length, 4096u);
    TMemoryStream stream(
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(idat + 8 + size_t(double(length) * keep))));
    TPNGRasterFormat format;
    TBitmap32 bitmap;
    ASSERT_NO_THROW(format.LoadImageFromStream(stream, bitmap, 0));
    ASSERT_EQ(format.Warnings().size(), 1u);
    EXPECT_NE(format.Warnings()[0].find(warns), std::string::npos) << format.Warnings()[0];
    const TBitmap32 whole = DecodeWithRegistry(file);
    ASSERT_EQ(bitmap.Width(), whole.Width());
    if (file == small) {
      // Every row the data that are there hold: as many as zlib inflates whole rows from them.
      std::vector<uint8_t> rows(64 * 193);
      z_stream z{};
      ASSERT_EQ(inflateInit(&z), Z_OK);
      z.next_in = const_cast<Bytef*>(bytes.data() + idat + 8);
      z.avail_in = uInt(double(length) * keep);
      z.next_out = rows.data();
      z.avail_out = uInt(rows.size());
      inflate(&z, Z_SYNC_FLUSH);
      const int held = int(z.total_out / 193);
      inflateEnd(&z);
      int same = 0;
      while (same < 64 && std::equal(whole.ScanLine(same), whole.ScanLine(same) + 64, bitmap.ScanLine(same)))
        ++same;
      EXPECT_GT(held, 0);
      EXPECT_EQ(same, held);
      EXPECT_EQ(bitmap.Pixel(10, 63), TColor32(0));
      continue;
    }
    // The whole picture at lower detail: the first pass's pixels as they are, none left out, and every
    // pixel near the sound one.
    int64_t difference = 0;
    for (int y = 0; y < whole.Height(); ++y)
      for (int x = 0; x < whole.Width(); ++x) {
        const TColor32 a = bitmap.Pixel(x, y), b = whole.Pixel(x, y);
        ASSERT_EQ(AlphaComponent(a), 0xFF) << x << "," << y;
        if (x % 8 == 0 && y % 8 == 0) ASSERT_EQ(a, b) << x << "," << y;
        difference += std::abs(int(GreenComponent(a)) - int(GreenComponent(b)));
      }
    EXPECT_LT(difference / int64_t(whole.PixelCount()), 12);
  }
}

// A palette picture is read as its entries, at its own depth, with its palette and the alpha of its
// entries: a large two-colour picture takes a thirty-second of its bitmap's memory.
TEST(PngFormat, PalettePicturesAreReadAsTheirEntries) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  for (const int depth : {1, 2, 4, 8}) {
    SCOPED_TRACE(depth);
    const auto file = dir / ("palette" + std::to_string(depth) + ".png");
    RunTool({"convert", "-seed", "2", "-size", "37x9", "plasma:", "-colors", std::to_string(1 << depth),
             "-define", "png:bit-depth=" + std::to_string(depth), "-define", "png:color-type=3", "-interlace",
             depth == 4 ? "PNG" : "None", "PNG8:" + file.string()});
    TPNGRasterFormat format;
    TIndexedPicture picture;
    ASSERT_TRUE(format.LoadIndexedFromFile(file, picture, 0));
    EXPECT_TRUE(format.Warnings().empty());
    EXPECT_EQ(picture.BitsPerPixel, depth);
    EXPECT_EQ(picture.Palette.size(), size_t(1) << depth);
    EXPECT_EQ(picture.Rows.size(), picture.RowBytes() * 9);
    const TBitmap32 expected = ReferencePixels(file);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 37; ++x)
        ASSERT_EQ(picture.Palette[picture.Index(x, y)], expected.Pixel(x, y)) << x << "," << y;
  }
  TIndexedPicture none;
  const auto rgb = dir / "rgb.png";
  RunTool({"convert", "-size", "8x8", "gradient:red-blue", "PNG24:" + rgb.string()});
  EXPECT_FALSE(TPNGRasterFormat().LoadIndexedFromFile(rgb, none, 0));

  // 8000 x 8000 pixels of two entries, written here with zlib.
  const auto large = dir / "large.png";
  const std::string png =
      PngOfRows(8000, 8000, 1, 3, std::string("\x20\x40\x60\xF0\xE0\xD0", 6),
                [](uint32_t y) { return std::string(1000, y >= 100 && y < 200 ? '\x0F' : '\xFF'); });
  WriteBytes(large, png);
  const long bitmapKb = 8000L * 8000 * 4 / 1024;
  EXPECT_LT(ChildPeakGrowthKb([&] {
              TIndexedPicture entries;
              TPNGRasterFormat().LoadIndexedFromFile(large, entries, 0);
              if (entries.Rows.size() != 1000u * 8000) std::abort();
              if (entries.Index(3, 150) != 0 || entries.Index(4, 150) != 1 || entries.Index(3, 50) != 1)
                std::abort();
            }),
            bitmapKb / 8);
}

TEST(PngFormat, DamagedFilesFailCleanly) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto file = dir / "good.png";
  RunTool({"convert", "-seed", "1", "-size", "64x64", "plasma:", file.string()});
  const std::vector<uint8_t> good = ReadBytes(file);
  TPNGRasterFormat format;
  TBitmap32 b;
  // Cut before the first row: nothing to keep.
  for (size_t cut : {size_t(8), size_t(20), size_t(40)}) {
    TMemoryStream stream(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
    EXPECT_THROW(format.LoadImageFromStream(stream, b, 0), ERasterFormatError) << cut;
  }

  // A header announcing 30000 x 30000 pixels is refused before anything is allocated.
  std::vector<uint8_t> bomb = good;
  PatchChunk(bomb, "IHDR", 0, 0);
  PatchChunk(bomb, "IHDR", 1, 0);
  PatchChunk(bomb, "IHDR", 2, 0x75);
  PatchChunk(bomb, "IHDR", 3, 0x30);
  PatchChunk(bomb, "IHDR", 6, 0x75);
  PatchChunk(bomb, "IHDR", 7, 0x30);
  TMemoryStream bombStream(bomb);
  try {
    format.LoadImageFromStream(bombStream, b, 0);
    ADD_FAILURE() << "picture above the limit loaded";
  } catch (const ERasterFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("Dekompressionsbombe"), std::string::npos) << e.what();
  }
  TMemoryStream text(std::string("not a png at all, not at all"));
  EXPECT_FALSE(format.CanLoad(text));
  EXPECT_THROW(format.LoadImageFromStream(text, b, 0), ERasterFormatError);
  TRasterImageProperties props;
  WriteBytes(dir / "text.png", "not a png");
  EXPECT_FALSE(RasterFormatClassOf<TPNGRasterFormat>().GetImageProperties(dir / "text.png", 1, props));
}

}  // namespace
