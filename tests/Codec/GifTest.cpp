#include <algorithm>

#include "Codec/CodecTestSupport.h"
#include "Common/Stream.h"
#include "Libraries/Codec/RasterFormats/Gif.h"
#include "Libraries/Codec/RasterFormats/Png.h"

namespace {

TEST(GifFormat, DecodesWhatImageMagickDecodes) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto base = dir / "base.png";
  RunTool({"convert", "-seed", "7", "-size", "33x21", "plasma:", base.string()});
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"plain", {}}, {"interlaced", {"-interlace", "GIF"}}, {"few", {"-colors", "5"}}}) {
    const auto file = dir / (name + ".gif");
    std::vector<std::string> argv = {"convert", base.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file.string());
    RunTool(argv);
    SCOPED_TRACE(name);
    ExpectSamePixels(DecodeWithRegistry(file), ReferencePixels(file));
  }
}

// A GIF that ImageMagick writes of a colourful 16 x 9 picture with five transparent pixels in row 3.
std::filesystem::path HolesGif(const TScratchDir& dir) {
  TBitmap32 picture = PatternBitmap(16, 9);
  for (int x = 4; x < 9; ++x)
    picture.SetPixel(x, 3, clTransparent32);
  TPNGRasterFormat().SaveImageToFile(dir / "holes.png", picture);
  RunTool({"convert", (dir / "holes.png").string(), (dir / "holes.gif").string()});
  return dir / "holes.gif";
}

TEST(GifFormat, TransparentPixelsAndFrameOffsets) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto gif = HolesGif(dir);
  const TBitmap32 decoded = DecodeWithRegistry(gif);
  ExpectSamePixels(decoded, ReferencePixels(gif));
  EXPECT_EQ(decoded.Pixel(5, 3), clTransparent32);
  EXPECT_EQ(AlphaComponent(decoded.Pixel(5, 4)), 0xFF);

  // A first frame smaller than the screen: what it does not cover is transparent.
  const auto offset = dir / "offset.gif";
  RunTool({"convert", "-size", "6x4", "xc:lime", "-repage", "12x10+3+2", offset.string()});
  TGIFRasterFormat format;
  TBitmap32 b;
  format.LoadImageFromFile(offset, b, 0);
  EXPECT_EQ(format.Width(), 12);
  EXPECT_EQ(format.Height(), 10);
  EXPECT_EQ(b.Pixel(0, 0), clTransparent32);
  EXPECT_EQ(b.Pixel(3, 2), Color32(0, 255, 0));
  EXPECT_EQ(b.Pixel(8, 5), Color32(0, 255, 0));
  EXPECT_EQ(b.Pixel(9, 6), clTransparent32);
  EXPECT_THROW(format.LoadImageFromFile(offset, b, 1), ERasterFormatError);
}

// A GIF made by hand: 2 x 1 screen, global table of 256 entries, a comment holding commas, one
// frame whose two pixels are indices 1 and 2.
std::string HandMadeGif() {
  std::string gif = "GIF89a";
  gif += std::string("\x02\x00\x01\x00\xF7\x00\x00", 7);
  for (int i = 0; i < 256; ++i)
    gif += std::string{char(i), char(255 - i), char(i / 2)};
  gif += std::string("\x21\xFE\x05,,,,,\x00", 9);
  gif += std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00", 10);
  // LZW with 8-bit codes: clear (256), 1, 2, end (257), packed in 9-bit codes.
  gif += std::string("\x08\x05\x00\x03\x08\x08\x08\x00\x3B", 9);
  return gif;
}

TEST(GifFormat, PropertiesWalkTheBlocks) {
  const std::string gif = HandMadeGif();
  TGIFRasterFormat format;
  TMemoryStream stream(gif);
  EXPECT_TRUE(format.CanLoad(stream));
  TRasterImageProperties props;
  ASSERT_TRUE(format.GetImageProperties(stream, 1, props));
  EXPECT_EQ(props.Width, 2);
  EXPECT_EQ(props.Height, 1);
  EXPECT_EQ(props.XRes, 96);
  TBitmap32 b;
  stream.SetPosition(0);
  format.LoadImageFromStream(stream, b, 0);
  EXPECT_EQ(b.Pixel(0, 0), Color32(1, 254, 0));
  EXPECT_EQ(b.Pixel(1, 0), Color32(2, 253, 1));
  EXPECT_EQ(format.DPIX(), 72);

  TMemoryStream prefixed(std::string("abcdGIF89a"));
  EXPECT_TRUE(format.CanLoad(prefixed));
  TMemoryStream other(std::string("PNG image"));
  EXPECT_FALSE(format.CanLoad(other));
}

// A 100 x 100 GIF of 256 colours whose pixel data use the given LZW minimum code size: every pixel a
// code of its own, the table cleared before it fills.
std::string WideCodeGif(int codeSize) {
  std::string gif = "GIF89a";
  gif += std::string("\x64\x00\x64\x00\xF7\x00\x00", 7);
  for (int i = 0; i < 256; ++i)
    gif += {char(i), char(255 - i), char(i * 7)};
  gif += std::string(",\0\0\0\0\x64\0\x64\0\0", 10);
  const int clear = 1 << codeSize;
  std::vector<int> codes = {clear};
  for (int n = 0; n < 100 * 100; ++n) {
    if (n && n % 500 == 0) codes.push_back(clear);
    codes.push_back((n % 100 + n / 100 * 3) % 256);
  }
  codes.push_back(clear + 1);
  // Codes grow by a bit when the table reaches the next power of two.
  std::string data;
  uint32_t bits = 0;
  int held = 0, width = codeSize + 1, next = clear + 2;
  bool first = true;
  for (const int code : codes) {
    bits |= uint32_t(code) << held;
    held += width;
    while (held >= 8) {
      data += char(bits & 0xFF);
      bits >>= 8;
      held -= 8;
    }
    if (code == clear) {
      width = codeSize + 1;
      next = clear + 2;
      first = true;
    } else if (first) {
      first = false;
    } else if (next < 4096 && ++next == 1 << width && width < 12) {
      ++width;
    }
  }
  if (held) data += char(bits & 0xFF);
  gif += char(codeSize);
  for (size_t i = 0; i < data.size(); i += 255) {
    const std::string block = data.substr(i, 255);
    gif += char(block.size());
    gif += block;
  }
  return gif + std::string("\0;", 2);
}

// Minimum code sizes up to 12 (13-bit codes, a table of the colours alone) are read as ImageMagick
// reads them; data cut off keep their rows. A larger one is refused with its own cause (12 was refused
// as a file that ends before its pixel data).
TEST(GifFormat, WideMinimumCodeSizes) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  for (const int codeSize : {8, 9, 11, 12}) {
    SCOPED_TRACE(codeSize);
    const std::string gif = WideCodeGif(codeSize);
    const auto file = dir / ("wide" + std::to_string(codeSize) + ".gif");
    WriteBytes(file, gif);
    TGIFRasterFormat format;
    TBitmap32 bitmap;
    format.LoadImageFromFile(file, bitmap, 0);
    EXPECT_TRUE(format.Warnings().empty());
    ExpectSamePixels(bitmap, ReferencePixels(file));
    // Cut half-way through its data: the rows read stay, the rest is transparent, and a warning says so.
    TMemoryStream cut(gif.substr(0, gif.size() / 2));
    TGIFRasterFormat cutFormat;
    cutFormat.LoadImageFromStream(cut, bitmap, 0);
    ASSERT_EQ(cutFormat.Warnings().size(), 1u);
    EXPECT_NE(cutFormat.Warnings()[0].find("von 100 Zeilen"), std::string::npos) << cutFormat.Warnings()[0];
    EXPECT_EQ(bitmap.Pixel(5, 0), Color32(5, 250, 35));
    EXPECT_EQ(bitmap.Pixel(5, 99), TColor32(0));
  }
  std::string thirteen = WideCodeGif(12);
  thirteen[6 + 7 + 768 + 10] = 13;
  TMemoryStream stream(thirteen);
  TBitmap32 bitmap;
  try {
    TGIFRasterFormat().LoadImageFromStream(stream, bitmap, 0);
    ADD_FAILURE() << "a minimum code size of 13 was read";
  } catch (const ERasterFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("die LZW-Mindestcodelänge 13 ist größer als 12"), std::string::npos)
        << e.what();
  }
}

// The first frame is read as its entries, at the fewest bits its colours need, showing what the bitmap
// shows: transparent pixels, a frame smaller than its screen (the rest gets an entry of no alpha of its
// own), 13-bit codes and a file cut in its pixel data. A cut file whose table is full and has no
// transparent entry is left to the bitmap (nothing would show the rows lost).
TEST(GifFormat, FramesAreReadAsTheirEntries) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  HolesGif(dir);
  RunTool({"convert", "-size", "6x4", "xc:lime", "-repage", "12x10+3+2", (dir / "offset.gif").string()});
  RunTool({"convert", "-size", "30x20", "pattern:checkerboard", (dir / "two.gif").string()});
  WriteBytes(dir / "wide.gif", WideCodeGif(12));
  const std::string full = WideCodeGif(9);
  WriteBytes(dir / "cut-full.gif", full.substr(0, full.size() / 2));
  RunTool(
      {"convert", "-seed", "4", "-size", "100x80", "plasma:", "-colors", "64", (dir / "few.gif").string()});
  const std::string few = ReadFileText(dir / "few.gif");
  WriteBytes(dir / "cut-few.gif", few.substr(0, few.size() / 2));
  for (const auto& [name, bits] : std::vector<std::pair<std::string, int>>{{"holes.gif", 8},
                                                                           {"offset.gif", 2},
                                                                           {"two.gif", 1},
                                                                           {"wide.gif", 8},
                                                                           {"cut-few.gif", 8},
                                                                           {"cut-full.gif", 0}}) {
    SCOPED_TRACE(name);
    TGIFRasterFormat format;
    TIndexedPicture picture;
    if (!bits) {
      EXPECT_FALSE(format.LoadIndexedFromFile(dir / name, picture, 0));
      continue;
    }
    ASSERT_TRUE(format.LoadIndexedFromFile(dir / name, picture, 0));
    EXPECT_EQ(picture.BitsPerPixel, bits);
    EXPECT_EQ(format.Warnings().empty(), !name.starts_with("cut"));
    ExpectIndexedLikeBitmap(picture, DecodeWithRegistry(dir / name));
  }
}

TEST(GifFormat, DamagedFilesFailCleanly) {
  const std::string gif = HandMadeGif();
  TGIFRasterFormat format;
  TBitmap32 b;
  for (size_t cut : {size_t(3), size_t(12), size_t(100), gif.size() - 12, gif.size() - 5}) {
    TMemoryStream stream(gif.substr(0, cut));
    EXPECT_THROW(format.LoadImageFromStream(stream, b, 0), ERasterFormatError) << cut;
    TRasterImageProperties props;
    if (cut < gif.size() - 12) {
      EXPECT_FALSE(format.GetImageProperties(stream, 1, props)) << cut;
    }
  }
  std::string bomb = gif;
  bomb[6] = bomb[7] = bomb[8] = bomb[9] = '\xFF';  // a 65535 x 65535 screen
  TMemoryStream stream(bomb);
  EXPECT_THROW(format.LoadImageFromStream(stream, b, 0), ERasterFormatError);
}

// A palette GIF whose file ends right after its pixel data (no block terminator, no trailer) is read as
// ImageMagick reads it; one that ends inside its pixel data is refused with giflib's cause, as
// ImageMagick refuses it.
TEST(GifFormat, FileEndingAfterItsPixelDataIsRead) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto whole = dir / "whole.gif";
  RunTool({"convert", "-seed", "4", "-size", "100x100", "plasma:", "-colors", "64", whole.string()});
  const std::vector<uint8_t> bytes = ReadBytes(whole);
  ASSERT_EQ(bytes.back(), 0x3B);
  ASSERT_EQ(bytes[bytes.size() - 2], 0x00);
  for (size_t cut : {size_t(1), size_t(2)}) {
    SCOPED_TRACE(cut);
    const auto file = dir / ("cut" + std::to_string(cut) + ".gif");
    WriteBytes(file, std::string(bytes.begin(), bytes.end() - long(cut)));
    ExpectSamePixels(DecodeWithRegistry(file), ReferencePixels(file));
  }
  // Data that end early give the rows they reach, the others transparent, and a warning with the count
  // (ImageMagick refuses such a file; img2pdf shows what it has).
  const auto half = dir / "half.gif";
  WriteBytes(half, std::string(bytes.begin(), bytes.begin() + long(bytes.size() / 2)));
  TGIFRasterFormat format;
  TBitmap32 bitmap;
  format.LoadImageFromFile(half, bitmap, 0);
  ASSERT_EQ(format.Warnings().size(), 1u);
  EXPECT_NE(format.Warnings()[0].find("die Bilddaten enden nach "), std::string::npos)
      << format.Warnings()[0];
  EXPECT_NE(format.Warnings()[0].find(" von 100 Zeilen"), std::string::npos) << format.Warnings()[0];
  const int rows = std::stoi(format.Warnings()[0].substr(format.Warnings()[0].find("nach ") + 5));
  EXPECT_GT(rows, 10);
  EXPECT_LT(rows, 100);
  const TBitmap32 sound = DecodeWithRegistry(whole);
  for (int y = 0; y < 100; ++y) {
    const TColor32* row = bitmap.ScanLine(y);
    if (y < rows)
      EXPECT_TRUE(std::equal(row, row + 100, sound.ScanLine(y))) << y;
    else
      EXPECT_TRUE(std::all_of(row, row + 100, [](TColor32 p) { return p == clTransparent32; })) << y;
  }
  EXPECT_NE(RunProgram({"convert", half.string(), (dir / "half.png").string()}), 0);
  // Data that give no row at all are refused.
  size_t at = 13 + ((bytes[10] & 0x80) ? 3u << ((bytes[10] & 7) + 1) : 0);
  while (bytes[at] == 0x21) {  // extensions: their blocks up to the empty one
    at += 2;
    while (bytes[at] != 0)
      at += 1 + bytes[at];
    ++at;
  }
  ASSERT_EQ(bytes[at], 0x2C);
  const auto head = dir / "head.gif";
  WriteBytes(head, std::string(bytes.begin(), bytes.begin() + long(at + 10 + 1)));  // up to the code size
  EXPECT_THROW(TGIFRasterFormat().LoadImageFromFile(head, bitmap, 0), ERasterFormatError);
}

TEST(GifFormat, SavesWithTransparency) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  TBitmap32 picture = PatternBitmap(20, 12);
  TGIFRasterFormat format;
  format.SaveImageToFile(dir / "opaque.gif", picture);
  EXPECT_EQ(BytesOf(ReadBytes(dir / "opaque.gif")).find("\x21\xF9"), std::string::npos);  // no control block
  ExpectSamePixels(DecodeWithRegistry(dir / "opaque.gif"), ReferencePixels(dir / "opaque.gif"));

  picture.SetPixel(3, 4, Color32(10, 20, 30, 31));  // below the threshold of 32
  picture.SetPixel(4, 4, Color32(10, 20, 30, 32));
  format.SaveImageToFile(dir / "alpha.gif", picture);
  const TBitmap32 reference = ReferencePixels(dir / "alpha.gif");
  EXPECT_EQ(AlphaComponent(reference.Pixel(3, 4)), 0);
  EXPECT_EQ(AlphaComponent(reference.Pixel(4, 4)), 0xFF);
  int transparent = 0;
  for (size_t i = 0; i < reference.PixelCount(); ++i)
    transparent += AlphaComponent(reference.Bits()[i]) == 0;
  EXPECT_EQ(transparent, 1);

  // Many colours: the palette is reduced and the error diffused, so the shades keep their mean.
  const TBitmap32 shades = PatternBitmap(256, 64);
  format.SaveImageToFile(dir / "shades.gif", shades);
  const TBitmap32 reduced = DecodeWithRegistry(dir / "shades.gif");
  ASSERT_EQ(reduced.Width(), 256);
  for (int shift : {0, 8, 16}) {
    double original = 0, decoded = 0;
    for (size_t i = 0; i < shades.PixelCount(); ++i) {
      original += (shades.Bits()[i] >> shift) & 0xFF;
      decoded += (reduced.Bits()[i] >> shift) & 0xFF;
    }
    EXPECT_NEAR(decoded / double(shades.PixelCount()), original / double(shades.PixelCount()), 1.0) << shift;
  }
}

}  // namespace
