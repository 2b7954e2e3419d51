#include <zlib.h>
#include <cstring>

#include "Codec/CodecTestSupport.h"
#include "Common/Stream.h"
#include "Libraries/Codec/PngCodec.h"
#include "Libraries/Codec/RasterFormats/Png.h"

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

TEST(PngFormat, DamagedFilesFailCleanly) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto file = dir / "good.png";
  RunTool({"convert", "-seed", "1", "-size", "64x64", "plasma:", file.string()});
  const std::vector<uint8_t> good = ReadBytes(file);
  TPNGRasterFormat format;
  TBitmap32 b;
  for (size_t cut : {size_t(8), size_t(20), size_t(40), good.size() / 2, good.size() - 13}) {
    TMemoryStream stream(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
    EXPECT_THROW(format.LoadImageFromStream(stream, b, 0), ERasterFormatError) << cut;
  }
  std::vector<uint8_t> flipped = good;
  flipped[good.size() / 2] ^= 0x55;  // inside the pixel data: the CRC no longer fits
  TMemoryStream damaged(flipped);
  EXPECT_THROW(format.LoadImageFromStream(damaged, b, 0), ERasterFormatError);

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
