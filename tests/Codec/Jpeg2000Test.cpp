#include "Codec/CodecTestSupport.h"
#include "Common/Stream.h"
#include "Libraries/Codec/Jpeg2000Codec.h"
#include "Libraries/Codec/RasterFormats/Jpeg.h"

namespace {

void AppendBig32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    s.push_back(char(v >> shift));
}

// The start of a code stream: its marker and the size segment of a picture and its tiles, with
// components of 8 bits and no subsampling.
std::string CodeStreamStart(uint32_t width, uint32_t height, uint32_t tileWidth, uint32_t tileHeight,
                            int components) {
  std::string code("\xFF\x4F\xFF\x51", 4);
  code += char(0);
  code += char(38 + 3 * components);
  code += std::string(2, '\0');
  for (const uint32_t v : {width, height, 0u, 0u, tileWidth, tileHeight, 0u, 0u})
    AppendBig32(code, v);
  code += {char(0), char(components)};
  for (int i = 0; i < components; ++i)
    code += std::string("\x07\x01\x01", 3);
  return code;
}

// What opj_decompress makes of a file, read back as PNG.
TBitmap32 OpjPixels(const TScratchDir& dir, const std::filesystem::path& file) {
  const auto png = dir / (file.stem().string() + "-opj.png");
  RunTool({"opj_decompress", "-i", file.string(), "-o", png.string()});
  return ReferencePixels(png);
}

TEST(Jpeg2000Format, DecodesWhatOpjDecompressDecodes) {
  KV_REQUIRE_TOOL("opj_compress");
  TScratchDir dir;
  const auto rgb = dir / "rgb.png";
  RunTool({"convert", "-seed", "4", "-size", "45x33", "plasma:", "-depth", "8", "PNG24:" + rgb.string()});
  const auto gray = dir / "gray.png";
  RunTool({"convert", rgb.string(), "-colorspace", "Gray", "-depth", "8", "PNG8:" + gray.string()});
  const auto rgba = dir / "rgba.png";
  RunTool({"convert", rgb.string(), "-alpha", "set", "-channel", "A", "-fx", "(i+j)/76", "+channel",
           "PNG32:" + rgba.string()});
  struct TCase {
    std::string name;
    std::filesystem::path source;
    std::vector<std::string> options;
  };
  const std::vector<TCase> cases = {
      {"lossless.jp2", rgb, {}},           {"codestream.j2k", rgb, {}}, {"lossy.jp2", rgb, {"-r", "20"}},
      {"tiled.jp2", rgb, {"-t", "32,32"}}, {"gray.jp2", gray, {}},      {"rgba.jp2", rgba, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    std::vector<std::string> argv = {"opj_compress", "-i", c.source.string(), "-o", file.string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    RunTool(argv);
    const TBitmap32 ours = DecodeWithRegistry(file);
    ExpectSamePixels(ours, OpjPixels(dir, file));
    TRasterImageProperties props;
    ASSERT_TRUE(RasterFormatClassOf<TJPEG2000RasterFormat>().GetImageProperties(file, 1, props));
    EXPECT_EQ(props.Width, 45);
    EXPECT_EQ(props.Height, 33);
    EXPECT_EQ(props.XRes, 72);
    EXPECT_EQ(props.Pages, 1);
  }
}

TEST(Jpeg2000Format, DamagedDataFailsAndSavesAreLossless) {
  KV_REQUIRE_TOOL("opj_compress");
  TScratchDir dir;
  const auto png = dir / "p.png";
  RunTool({"convert", "-seed", "9", "-size", "64x48", "plasma:", "-depth", "8", "PNG24:" + png.string()});
  for (const std::string name : {"p.jp2", "p.j2k"}) {
    SCOPED_TRACE(name);
    const auto file = dir / name;
    RunTool({"opj_compress", "-i", png.string(), "-o", file.string()});
    const std::vector<uint8_t> bytes = ReadBytes(file);
    const auto cut = dir / ("cut-" + name);
    // Cut in its header, the file holds no picture; cut in its picture data (shorter than its boxes
    // say), it is read as far as it goes, with a warning.
    for (size_t keep : {size_t(40), bytes.size() / 3, bytes.size() - 10}) {
      SCOPED_TRACE(keep);
      WriteBytes(cut, std::string(bytes.begin(), bytes.begin() + long(keep)));
      TJPEG2000RasterFormat format;
      TBitmap32 bitmap;
      if (keep == 40) {
        try {
          format.LoadImageFromFile(cut, bitmap, 0);
          ADD_FAILURE() << "truncated JPEG 2000 loaded";
        } catch (const ERasterFormatError& e) {
          EXPECT_NE(std::string(e.what()).find("die JPEG-2000-Daten können nicht gelesen werden"),
                    std::string::npos)
              << e.what();
        }
        continue;
      }
      format.LoadImageFromFile(cut, bitmap, 0);
      EXPECT_EQ(bitmap.Width(), 64);
      EXPECT_EQ(format.Warnings(),
                std::vector<std::string>{"die JPEG-2000-Daten enden vorzeitig oder sind beschädigt"});
    }
    TJPEG2000RasterFormat whole;
    TBitmap32 sound;
    whole.LoadImageFromFile(file, sound, 0);
    EXPECT_TRUE(whole.Warnings().empty());
    SetRasterPixelLimit(64 * 47);
    TBitmap32 bitmap;
    EXPECT_THROW(TJPEG2000RasterFormat().LoadImageFromFile(file, bitmap, 0), ERasterFormatError);
    SetRasterPixelLimit(0);
  }
  TRasterImageProperties props;
  EXPECT_FALSE(RasterFormatClassOf<TJPEG2000RasterFormat>().GetImageProperties(png, 1, props));
  EXPECT_TRUE(RasterFormatClassOf<TJPEG2000RasterFormat>().CanLoad(png));

  // Saved pictures are lossless JP2 files, with alpha when the picture has any.
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    const TBitmap32 picture = PatternBitmap(23, 17, alpha);
    const auto saved = dir / (alpha ? "saved-alpha.jp2" : "saved.jp2");
    TJPEG2000RasterFormat().SaveImageToFile(saved, picture);
    ExpectSamePixels(OpjPixels(dir, saved), picture);
    ExpectSamePixels(DecodeWithRegistry(saved), picture);
  }
  const std::vector<uint8_t> lossy = EncodeJpeg2000(PatternBitmap(64, 64), false, 30);
  TBitmap32 back;
  DecodeJpeg2000(lossy, back);
  EXPECT_EQ(back.Width(), 64);
  EXPECT_LT(lossy.size(), EncodeJpeg2000(PatternBitmap(64, 64), true, 90).size());
}

// A header of a few bytes that names tens of thousands of tiles is refused before the decoder sets
// them all up, as a bare code stream and inside a JP2 file.
TEST(Jpeg2000Format, HeadersNamingTooManyTilesAreRefused) {
  std::string code = CodeStreamStart(655384, 16, 24, 16, 3);
  code += std::string("\xFF\x52\x00\x0C\x00\x00\x00\x01\x01\x01\x04\x04\x00\x01\xFF\xD9", 16);
  std::string jp2("\x00\x00\x00\x0CjP  \x0D\x0A\x87\x0A", 12);
  jp2 += std::string(
      "\x00\x00\x00\x14"
      "ftypjp2 \x00\x00\x00\x00jp2 ",
      20);
  AppendBig32(jp2, uint32_t(8 + code.size()));
  jp2 += "jp2c" + code;
  for (const std::string& data : {code, jp2}) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    TBitmap32 bitmap;
    try {
      DecodeJpeg2000(bytes, bitmap);
      ADD_FAILURE() << "a picture of 27,308 tiles decoded";
    } catch (const ERasterFormatError& e) {
      EXPECT_NE(std::string(e.what()).find("zu viele Kacheln"), std::string::npos) << e.what();
    }
  }
}

// Sizes the headers state are held against the data and a memory budget before the decoder is set up:
// a tile-part that claims 3.5 GB in a file of 157 bytes is read as what the file holds of it (the
// decoder allocated the stated length), and a header whose precincts and code-blocks would take
// gigabytes of bookkeeping for a picture of a few megapixels is refused with the memory it asks for.
TEST(Jpeg2000Format, SizesFromTheHeadersAreHeldToTheDataAndABudget) {
  const std::vector<uint8_t> longPart =
      ReadBytes(std::filesystem::path(KV_FIXTURE_DIR) / "pictures" / "tile-part-longer-than-file.j2k");
  ASSERT_EQ(longPart.size(), 157u);
  const long grown = ChildPeakGrowthKb([&] {
    TBitmap32 bitmap;
    std::vector<std::string> warnings;
    try {
      DecodeJpeg2000(longPart, bitmap, &warnings);
    } catch (const ERasterFormatError&) {
    }
  });
  EXPECT_LT(grown, 64 * 1024);
  TBitmap32 bitmap;
  std::vector<std::string> warnings;
  try {
    DecodeJpeg2000(longPart, bitmap, &warnings);
    EXPECT_EQ(bitmap.Width(), 768);
    EXPECT_EQ(warnings, std::vector<std::string>{"die JPEG-2000-Daten enden vorzeitig oder sind beschädigt"});
  } catch (const ERasterFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("die JPEG-2000-Daten können nicht gelesen werden"),
              std::string::npos)
        << e.what();
  }

  // 4096 x 4096 gray pixels in precincts of 2 x 2 and code-blocks of 4 x 4, in 65535 layers.
  std::string code = CodeStreamStart(4096, 4096, 4096, 4096, 1);
  code += std::string("\xFF\x52\x00\x12\x01\x00\xFF\xFF\x00\x05\x00\x00\x00\x01", 14);
  code += std::string(6, '\x11');
  code += std::string("\xFF\xD9", 2);
  try {
    DecodeJpeg2000(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(code.data()), code.size()),
                   bitmap);
    ADD_FAILURE() << "a header of tiny precincts decoded";
  } catch (const ERasterFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("das Dekodieren bräuchte"), std::string::npos) << e.what();
  }
}

}  // namespace
