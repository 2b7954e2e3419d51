#include "Codec/CodecTestSupport.h"
#include "Common/Stream.h"
#include "Common/WorkTally.h"
#include "Libraries/Codec/RasterFormats/Bmp.h"
#include "Libraries/Codec/RasterFormats/Jpeg.h"
#include "Libraries/Codec/RasterFormats/Png.h"
#include "Libraries/Codec/RasterFormats/Registration.h"
#include "Libraries/Codec/WindowsBitmap.h"

namespace {

void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A Windows bitmap file made by hand: the header size, depth, compression, masks and colour table
// as given, `gap` spare bytes before the pixels (whose offset the file header records).
struct TBmpSpec {
  uint32_t headerSize = 40;
  int32_t width = 2;
  int32_t height = 2;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> masks;  // stored after a 40-byte header, or inside a longer one
  std::vector<uint32_t> palette;
  size_t gap = 0;
  std::string pixels;
  int32_t pelsPerMeter = 2835;  // 72 dpi
};

std::string MakeBmp(const TBmpSpec& spec) {
  std::string info;
  Put32(info, spec.headerSize);
  Put32(info, uint32_t(spec.width));
  Put32(info, uint32_t(spec.height));
  Put16(info, 1);
  Put16(info, spec.bitCount);
  Put32(info, spec.compression);
  Put32(info, uint32_t(spec.pixels.size()));
  Put32(info, uint32_t(spec.pelsPerMeter));
  Put32(info, uint32_t(spec.pelsPerMeter));
  Put32(info, spec.colorsUsed);
  Put32(info, 0);
  std::string masks;
  for (uint32_t m : spec.masks)
    Put32(masks, m);
  if (spec.headerSize > 40) {
    info += masks;
    masks.clear();
    info.resize(spec.headerSize, '\0');
  } else if (spec.headerSize < 40) {
    info.resize(spec.headerSize);  // an OS/2 2.x header cut after the depth
  }
  std::string table;
  for (uint32_t c : spec.palette)
    Put32(table, c);
  const uint32_t offset = uint32_t(14 + info.size() + masks.size() + table.size() + spec.gap);
  std::string file = "BM";
  Put32(file, uint32_t(offset + spec.pixels.size()));
  Put32(file, 0);
  Put32(file, offset);
  return file + info + masks + table + std::string(spec.gap, '\x55') + spec.pixels;
}

TBitmap32 Decode(const std::string& file) {
  TBitmap32 b;
  ReadWindowsBitmap(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()), b);
  return b;
}

TEST(BmpFormat, DecodesWhatImageMagickDecodes) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto base = dir / "base.bmp";
  RunTool({"convert", "-seed", "3", "-size", "37x23", "plasma:", "BMP3:" + base.string()});
  // name, arguments that turn the base picture into it
  const std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"rgb24", {}},
      {"pal8", {"-colors", "200", "-type", "Palette"}},
      {"pal4", {"-colors", "12"}},
      {"mono1", {"-monochrome"}},
      {"rle8", {"-colors", "200", "-type", "Palette", "-compress", "RLE"}},
  };
  for (const auto& [name, args] : variants) {
    const auto file = dir / (name + ".bmp");
    std::vector<std::string> argv = {"convert", base.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("BMP3:" + file.string());
    RunTool(argv);
    SCOPED_TRACE(name);
    ExpectSamePixels(DecodeWithRegistry(file), ReferencePixels(file));
  }
  // Version 4 and 5 headers (pixel data at offset 122 or 138) and 16-bit colour masks.
  for (const auto& [name, define] : std::vector<std::pair<std::string, std::string>>{
           {"v5", "bmp:format=bmp"}, {"v4", "bmp:format=bmp4"}, {"rgb565", "bmp:subtype=RGB565"}}) {
    const auto file = dir / (name + ".bmp");
    RunTool({"convert", base.string(), "-define", define, "BMP:" + file.string()});
    SCOPED_TRACE(name);
    ExpectSamePixels(DecodeWithRegistry(file), ReferencePixels(file));
    TRasterImageProperties props;
    ASSERT_TRUE(RasterFormatClassOf<TBMPRasterFormat>().GetImageProperties(file, 1, props));
    EXPECT_EQ(props.Width, 37);
    EXPECT_EQ(props.Height, 23);
    EXPECT_EQ(props.XRes, 96);
  }
}

TEST(BmpFormat, ReadsEveryHeaderVersionAndTheDataOffset) {
  // Two rows of two 24-bit pixels, stored bottom-up, padded to 8 bytes.
  const std::string rows =
      std::string("\x00\x00\xFF\x00\xFF\x00\0\0", 8) + std::string("\xFF\x00\x00\xFF\xFF\xFF\0\0", 8);
  // 16 and 64 are the OS/2 2.x headers.
  for (uint32_t header : {16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    SCOPED_TRACE(header);
    TBmpSpec spec;
    spec.headerSize = header;
    spec.gap = 10;  // the pixels do not follow the header directly
    spec.pixels = rows;
    const TBitmap32 b = Decode(MakeBmp(spec));
    EXPECT_EQ(b.Pixel(0, 0), Color32(0, 0, 255));
    EXPECT_EQ(b.Pixel(1, 0), Color32(255, 255, 255));
    EXPECT_EQ(b.Pixel(0, 1), Color32(255, 0, 0));
    EXPECT_EQ(b.Pixel(1, 1), Color32(0, 255, 0));
  }
  TBmpSpec topDown;
  topDown.height = -2;
  topDown.pixels = rows;
  EXPECT_EQ(Decode(MakeBmp(topDown)).Pixel(0, 0), Color32(255, 0, 0));
  for (uint32_t header : {0u, 20u, 200u}) {
    TBmpSpec spec;
    spec.headerSize = header;
    spec.pixels = rows;
    EXPECT_THROW(Decode(MakeBmp(spec)), ERasterFormatError) << header;
  }
}

// OS/2 2.x bitmaps with a colour table decode as ImageMagick decodes them; their compressions from 3 on
// (Huffman coding, 24-bit runs) are refused with the cause.
TEST(BmpFormat, Os2BitmapsWithAColourTable) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  TBmpSpec spec;
  spec.headerSize = 64;
  spec.width = 5;
  spec.height = 3;
  spec.palette = {0x00000000, 0x00FF8000, 0x000080FF, 0x0040C040, 0x00FFFFFF};
  spec.colorsUsed = 5;
  for (uint16_t bits : {uint16_t(8), uint16_t(4)}) {
    SCOPED_TRACE(bits);
    spec.bitCount = bits;
    spec.pixels.clear();
    for (int y = 0; y < 3; ++y) {
      std::string row;
      for (int x = 0; x < 5; ++x) {
        const int index = (x + 2 * y) % 5;
        if (bits == 8)
          row += char(index);
        else if (x % 2 == 0)
          row += char(index << 4);
        else
          row.back() = char(row.back() | index);
      }
      row.resize((row.size() + 3) & ~size_t(3), '\0');
      spec.pixels += row;
    }
    // The colour table holds 4-byte entries, as in the format's definition (ImageMagick 6 reads them
    // as 3-byte ones and comes out with other colours, so the expected picture is computed here).
    const auto file = dir / ("os2-" + std::to_string(bits) + ".bmp");
    WriteBytes(file, MakeBmp(spec));
    TBitmap32 expected(5, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const uint32_t c = spec.palette[size_t((x + 2 * (2 - y)) % 5)];
        expected.SetPixel(x, y, Color32(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)));
      }
    ExpectSamePixels(DecodeWithRegistry(file), expected);
  }
  spec.compression = 3;
  try {
    Decode(MakeBmp(spec));
    ADD_FAILURE() << "Huffman-coded OS/2 bitmap decoded";
  } catch (const ERasterFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("OS/2-Bitmap-Kompression 3 wird nicht unterstützt"),
              std::string::npos)
        << e.what();
  }
}

TEST(BmpFormat, ColourMasksAndAlpha) {
  // 32 bits with masks in a 56-byte header: alpha in the low byte.
  TBmpSpec spec;
  spec.headerSize = 56;
  spec.width = 1;
  spec.height = 1;
  spec.bitCount = 32;
  spec.compression = biBitFields;
  spec.masks = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
  spec.pixels = std::string("\x80\x30\x20\x10", 4);
  EXPECT_EQ(Decode(MakeBmp(spec)).Pixel(0, 0), Color32(0x10, 0x20, 0x30, 0x80));
  // Masks after a 40-byte header: 5-6-5 with the bits repeated into 8.
  TBmpSpec rgb565;
  rgb565.width = 1;
  rgb565.height = 1;
  rgb565.bitCount = 16;
  rgb565.compression = biBitFields;
  rgb565.masks = {0xF800, 0x07E0, 0x001F};
  rgb565.pixels = std::string("\x1F\xF8\0\0", 4);  // full red and blue, no green
  EXPECT_EQ(Decode(MakeBmp(rgb565)).Pixel(0, 0), Color32(255, 0, 255));

  // Plain 32 bits: all alpha bytes 0 means no alpha; any other value is kept.
  TBmpSpec plain;
  plain.width = 2;
  plain.height = 1;
  plain.bitCount = 32;
  plain.pixels = std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8);
  TBitmap32 opaque = Decode(MakeBmp(plain));
  EXPECT_EQ(opaque.Pixel(0, 0), Color32(3, 2, 1));
  EXPECT_EQ(opaque.Pixel(1, 0), Color32(6, 5, 4));
  plain.pixels[7] = '\x40';
  TBitmap32 withAlpha = Decode(MakeBmp(plain));
  EXPECT_EQ(withAlpha.Pixel(0, 0), Color32(3, 2, 1, 0));
  EXPECT_EQ(withAlpha.Pixel(1, 0), Color32(6, 5, 4, 0x40));
}

TEST(BmpFormat, ColourTablesAreBoundedAndIndicesChecked) {
  TBmpSpec spec;
  spec.width = 4;
  spec.height = 1;
  spec.bitCount = 8;
  spec.colorsUsed = 2;
  spec.palette = {0x00FF0000, 0x0000FF00};
  spec.pixels = std::string("\x00\x01\xC8\x02", 4);  // indices 200 and 2 lie beyond the table
  TBitmap32 b = Decode(MakeBmp(spec));
  EXPECT_EQ(b.Pixel(0, 0), Color32(255, 0, 0));
  EXPECT_EQ(b.Pixel(1, 0), Color32(0, 255, 0));
  EXPECT_EQ(b.Pixel(2, 0), clBlack32);
  EXPECT_EQ(b.Pixel(3, 0), clBlack32);
  // A colour count far beyond the depth reads no more than 2^depth entries.
  spec.colorsUsed = 0x7FFFFFFF;
  EXPECT_EQ(Decode(MakeBmp(spec)).Pixel(1, 0), Color32(0, 255, 0));
  const std::string file = MakeBmp(spec);
  const TBitmapInfo info =
      ParseBitmapInfo(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()), 14);
  EXPECT_LE(info.Palette.size(), 256u);
}

TEST(BmpFormat, DamagedFilesFailCleanly) {
  TBmpSpec good;
  good.pixels = std::string(16, '\x7F');
  const std::string file = MakeBmp(good);
  ASSERT_NO_THROW(Decode(file));
  for (size_t cut : {0, 2, 13, 20, 53, 60, 66})
    EXPECT_THROW(Decode(file.substr(0, cut)), ERasterFormatError) << cut;

  TBmpSpec huge;
  huge.width = 1 << 20;
  huge.height = 1 << 20;
  EXPECT_THROW(Decode(MakeBmp(huge)), ERasterFormatError);  // beyond the pixel limit, nothing allocated
  TBmpSpec wide;
  wide.width = 100000;
  wide.height = 1;
  EXPECT_THROW(Decode(MakeBmp(wide)), ERasterFormatError);  // pixel data missing
  std::string badOffset = file;
  badOffset[10] = '\x05';  // pixel data inside the headers
  EXPECT_THROW(Decode(badOffset), ERasterFormatError);
  TBmpSpec depth;
  depth.bitCount = 7;
  EXPECT_THROW(Decode(MakeBmp(depth)), ERasterFormatError);
  TBmpSpec jpeg;
  jpeg.compression = biJPEG;
  EXPECT_THROW(Decode(MakeBmp(jpeg)), ERasterFormatError);

  // Run-length data that jumps and overruns stops inside the picture.
  TBmpSpec rle;
  rle.width = 3;
  rle.height = 2;
  rle.bitCount = 8;
  rle.compression = biRLE8;
  rle.palette = {0x000000FF, 0x00FFFFFF};
  rle.pixels = std::string("\xFF\x01\x00\x02\x50\x50\x00\x03\x01", 9);
  TBitmap32 b = Decode(MakeBmp(rle));
  EXPECT_EQ(b.Pixel(0, 1), Color32(255, 255, 255));
  EXPECT_EQ(b.Pixel(0, 0), Color32(0, 0, 255));  // never reached: entry 0
}

// A run-length bitmap of 3 x 2 pixels with the colours black, red, green and blue; its codes to be given.
TBmpSpec RunLengthSpec() {
  TBmpSpec rle;
  rle.width = 3;
  rle.height = 2;
  rle.bitCount = 8;
  rle.compression = biRLE8;
  rle.palette = {0x00000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
  return rle;
}

// Run-length codes never draw outside their row: runs and groups are cut at the row's end, a delta past
// the row or the picture ends the picture. 17 MB of 255-pixel runs on a 1 x 1 picture moved the column
// past the end of an int before; now each code costs one step.
TEST(BmpFormat, RunLengthCodesStayInsideTheirRow) {
  TBmpSpec rle = RunLengthSpec();
  const TColor32 none = Color32(0, 0, 0), red = Color32(255, 0, 0), green = Color32(0, 255, 0),
                 blue = Color32(0, 0, 255);
  struct TCase {
    const char* name;
    std::string codes;
    std::vector<TColor32> bottom, top;
  };
  const std::vector<TCase> cases = {
      {"run past the row end, then the next row",
       std::string("\x05\x01\x02\x02\x00\x00\x01\x03", 8),
       {red, red, red},
       {blue, none, none}},
      {"group past the row end",
       std::string("\x00\x05\x01\x02\x03\x01\x02\x00\x00\x00\x02\x02", 12),
       {red, green, blue},
       {green, green, none}},
      {"delta inside the picture",
       std::string("\x00\x02\x02\x01\x01\x03", 6),
       {none, none, none},
       {none, none, blue}},
      {"delta past the row ends the picture",
       std::string("\x01\x01\x00\x02\x03\x00\x01\x03", 8),
       {red, none, none},
       {none, none, none}},
      {"delta past the top ends the picture",
       std::string("\x00\x02\x00\x03\x01\x03", 6),
       {none, none, none},
       {none, none, none}},
  };
  for (const TCase& c : cases) {
    rle.pixels = c.codes;
    const TBitmap32 b = Decode(MakeBmp(rle));
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(b.Pixel(x, 1), c.bottom[size_t(x)]) << c.name << " bottom " << x;
      EXPECT_EQ(b.Pixel(x, 0), c.top[size_t(x)]) << c.name << " top " << x;
    }
  }
  // What a run or group past its row's end loses is named (it was cut off without a word): the number of
  // such codes and the first row, from the top, they were met in. A code that only covers the padding of
  // the stored row (to 4 pixels here), as ImageMagick writes every row, loses nothing.
  for (const auto& [codes, warning] : std::vector<std::pair<std::string, const char*>>{
           {std::string("\x05\x01\x00\x00\x01\x03\x00\x01", 8), "reichen 1-mal über"},
           {std::string("\x00\x05\x01\x02\x03\x01\x02\x00\x00\x00\x06\x02\x00\x01", 14),
            "reichen 2-mal über"},
           {std::string("\x04\x01\x00\x00\x04\x02\x00\x01", 8), nullptr}}) {
    rle.pixels = codes;
    TBMPRasterFormat format;
    TBitmap32 b;
    TMemoryStream stream(MakeBmp(rle));
    format.LoadImageFromStream(stream, b, 0);
    if (!warning) {
      EXPECT_TRUE(format.Warnings().empty()) << format.Warnings().front();
      continue;
    }
    ASSERT_EQ(format.Warnings().size(), 1u);
    EXPECT_NE(format.Warnings()[0].find(warning), std::string::npos) << format.Warnings()[0];
    EXPECT_NE(format.Warnings()[0].find("(zuerst in Zeile 2)"), std::string::npos) << format.Warnings()[0];
  }
  // Four-bit runs alternate their two indices and stop at the row's end too.
  TBmpSpec four = rle;
  four.bitCount = 4;
  four.compression = biRLE4;
  four.pixels = std::string("\x07\x12\x00\x00\x00\x05\x32\x10\x00\x00\x00\x01", 12);
  const TBitmap32 b4 = Decode(MakeBmp(four));
  EXPECT_EQ(b4.Pixel(0, 1), red);
  EXPECT_EQ(b4.Pixel(1, 1), green);
  EXPECT_EQ(b4.Pixel(2, 1), red);
  EXPECT_EQ(b4.Pixel(0, 0), blue);
  EXPECT_EQ(b4.Pixel(1, 0), green);
  EXPECT_EQ(b4.Pixel(2, 0), red);

  // The hostile file: a 1 x 1 picture followed by 8.8 million runs of 255 pixels. Bound: one step per
  // code and one per pixel drawn, not one per pixel coded (2.2 billion).
  TBmpSpec bomb = rle;
  bomb.width = 1;
  bomb.height = 1;
  bomb.pixels.resize(17u << 20);
  for (size_t i = 0; i + 1 < bomb.pixels.size(); i += 2) {
    bomb.pixels[i] = '\xFF';
    bomb.pixels[i + 1] = '\x01';
  }
  const std::string file = MakeBmp(bomb);
  TWorkTally steps;
  const TBitmap32 one = Decode(file);
  EXPECT_LE(steps.Steps(), int64_t(bomb.pixels.size()));
  EXPECT_EQ(one.Pixel(0, 0), red);
}

// Palette pictures of 1, 4 and 8 bits, uncompressed and run-length, are read as their entries at their
// own depth, showing what the bitmap shows; a picture of other pixels is not read so.
TEST(BmpFormat, PalettePicturesAreReadAsTheirEntries) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto base = dir / "base.bmp";
  RunTool({"convert", "-seed", "3", "-size", "37x23", "plasma:", "BMP3:" + base.string()});
  const std::vector<std::tuple<std::string, std::vector<std::string>, int>> variants = {
      {"pal8", {"-colors", "200", "-type", "Palette"}, 8},
      {"pal4", {"-colors", "12"}, 4},
      {"mono1", {"-monochrome"}, 1},
      {"rle8", {"-colors", "200", "-type", "Palette", "-compress", "RLE"}, 8},
      {"rgb24", {}, 0},
  };
  for (const auto& [name, args, bits] : variants) {
    SCOPED_TRACE(name);
    const auto file = dir / (name + ".bmp");
    std::vector<std::string> argv = {"convert", base.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("BMP3:" + file.string());
    RunTool(argv);
    TBMPRasterFormat format;
    TIndexedPicture picture;
    if (!bits) {
      EXPECT_FALSE(format.LoadIndexedFromFile(file, picture, 0));
      continue;
    }
    ASSERT_TRUE(format.LoadIndexedFromFile(file, picture, 0));
    EXPECT_TRUE(format.Warnings().empty());
    EXPECT_EQ(picture.BitsPerPixel, bits);
    EXPECT_EQ(format.Width(), 37);
    ExpectIndexedLikeBitmap(picture, DecodeWithRegistry(file));
  }
  // Four-bit runs, made here.
  TBmpSpec four = RunLengthSpec();
  four.bitCount = 4;
  four.compression = biRLE4;
  four.pixels = std::string("\x03\x12\x00\x00\x00\x03\x32\x10\x00\x01", 10);
  const std::string file = MakeBmp(four);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  TIndexedPicture picture;
  TBitmapInfo info;
  ASSERT_TRUE(ReadWindowsBitmapIndexed(bytes, picture, info));
  EXPECT_EQ(picture.BitsPerPixel, 4);
  ExpectIndexedLikeBitmap(picture, Decode(file));
}

// The resolution a file states (pixels per metre) sizes its page where it is one a device has: a
// 300 dpi picture of 400 x 300 pixels is 96 x 72 points, not 400 x 300. None, or none a device has,
// leaves 72 dpi (96 in the properties).
TEST(BmpFormat, StatedResolutionIsTaken) {
  TBmpSpec spec;
  spec.pixels = std::string(16, '\x10');
  struct TCase {
    int32_t pelsPerMeter;
    int loaded, properties;
  };
  for (const TCase& c : std::vector<TCase>{{11811, 300, 300},
                                           {3780, 96, 96},
                                           {2835, 72, 72},
                                           {0, 72, 96},
                                           {-11811, 72, 96},
                                           {40, 72, 96},
                                           {787400, 20000, 20000},
                                           {1290000, 72, 96},  // 32766 dpi
                                           {2000000000, 72, 96}}) {
    SCOPED_TRACE(c.pelsPerMeter);
    spec.pelsPerMeter = c.pelsPerMeter;
    TMemoryStream stream(MakeBmp(spec));
    TBMPRasterFormat format;
    TBitmap32 b;
    format.LoadImageFromStream(stream, b, 0);
    EXPECT_EQ(format.DPIX(), c.loaded);
    EXPECT_EQ(format.DPIY(), c.loaded);
    TRasterImageProperties props;
    ASSERT_TRUE(format.GetImageProperties(stream, 1, props));
    EXPECT_EQ(props.XRes, c.properties);
    EXPECT_EQ(props.YRes, c.properties);
  }
  if (!MachineHasPrograms({"convert"})) return;
  TScratchDir dir;
  RunTool({"convert", "-size", "400x300", "xc:white", "-units", "PixelsPerInch", "-density", "300",
           "BMP3:" + (dir / "300.bmp").string()});
  TBMPRasterFormat format;
  TBitmap32 b;
  format.LoadImageFromFile(dir / "300.bmp", b, 0);
  EXPECT_EQ(format.DPIX(), 300);
}

// Run-length data stored from the top (as some writers store them, though the format says bottom-up)
// read as the same rows stored from the bottom; data that end before the picture does are read as far
// as they go, with a warning; data whose last row lacks its end of line need none.
TEST(BmpFormat, RunLengthRowsFromTheTopAndDataThatEndEarly) {
  TBmpSpec rle = RunLengthSpec();
  const std::string first("\x03\x01\x00\x00", 4), second("\x01\x02\x02\x03\x00\x00", 6), end("\x00\x01", 2);
  rle.pixels = first + second + end;
  const TBitmap32 bottomUp = Decode(MakeBmp(rle));
  rle.height = -2;
  rle.pixels = second + first + end;
  ExpectSamePixels(Decode(MakeBmp(rle)), bottomUp);
  EXPECT_EQ(bottomUp.Pixel(0, 1), Color32(255, 0, 0));
  EXPECT_EQ(bottomUp.Pixel(2, 0), Color32(0, 0, 255));

  rle.height = 2;
  struct TCase {
    const char* name;
    std::string codes;
    bool warned;
  };
  for (const TCase& c :
       std::vector<TCase>{{"whole", first + second + end, false},
                          {"no end of picture", first + second, false},
                          {"last row without its end of line", first + "\x03\x02", false},
                          {"cut in the last row", first + "\x01\x02", true},
                          {"cut after the first row", first, true},
                          {"a group cut short", first + std::string("\x00\x03\x01", 3), true}}) {
    SCOPED_TRACE(c.name);
    rle.pixels = c.codes;
    TMemoryStream stream(MakeBmp(rle));
    TBMPRasterFormat format;
    TBitmap32 b;
    format.LoadImageFromStream(stream, b, 0);
    EXPECT_EQ(b.Pixel(1, 1), Color32(255, 0, 0));
    EXPECT_EQ(format.Warnings().size(), c.warned ? 1u : 0u);
  }
}

// Pixels of palette entries the colour table lacks are painted black, and said: a table that declares 256
// colours but has room for 16 before the pixel data (painted so in silence before), read as a bitmap and
// as its entries alike; a sound table gives no word.
TEST(BmpFormat, PixelsBeyondTheColourTableAreNamed) {
  TBmpSpec spec;
  spec.width = 4;
  spec.height = 2;
  spec.bitCount = 8;
  for (uint32_t i = 0; i < 16; ++i)
    spec.palette.push_back(i * 0x101010);
  spec.pixels = std::string("\x03\x0F\xC8\x10\x01\x02\x03\x04", 8);  // 200 and 16 lie beyond the table
  for (const uint32_t declared : {0u, 256u}) {
    SCOPED_TRACE(declared);
    spec.colorsUsed = declared;
    const std::string file = MakeBmp(spec);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    const std::string said =
        "2 Pixel verweisen auf Farben hinter den 16 Einträgen der Farbtabelle (angegeben sind 256) und "
        "wurden "
        "schwarz gemalt";
    std::vector<std::string> warnings;
    TBitmap32 bitmap;
    ReadWindowsBitmap(bytes, bitmap, &warnings);
    EXPECT_EQ(warnings, std::vector<std::string>{said});
    EXPECT_EQ(bitmap.Pixel(1, 1), Color32(0xF0, 0xF0, 0xF0));  // the rows are stored from the bottom
    EXPECT_EQ(bitmap.Pixel(2, 1), clBlack32);
    EXPECT_EQ(bitmap.Pixel(3, 1), clBlack32);
    warnings.clear();
    TIndexedPicture picture;
    TBitmapInfo info;
    ASSERT_TRUE(ReadWindowsBitmapIndexed(bytes, picture, info, &warnings));
    EXPECT_EQ(warnings, std::vector<std::string>{said});
    ExpectIndexedLikeBitmap(picture, bitmap);
  }
  spec.pixels = std::string("\x03\x0F\x00\x01\x01\x02\x03\x04", 8);
  std::vector<std::string> warnings;
  TBitmap32 bitmap;
  const std::string sound = MakeBmp(spec);
  ReadWindowsBitmap(std::span(reinterpret_cast<const uint8_t*>(sound.data()), sound.size()), bitmap,
                    &warnings);
  EXPECT_TRUE(warnings.empty());
}

// A packed DIB (a bitmap without its 14-byte file header, as the clipboard writes it) reads as the bitmap
// it came from, by content whatever its name; it is known only where its sizes agree with the file's
// (one byte more or less and it is none), and its first bytes, holding NULs, are no text.
TEST(BmpFormat, PackedDibsAreReadByTheirContent) {
  TScratchDir dir;
  RegisterRasterFormats();
  TBmpSpec colour;
  colour.width = 3;
  colour.height = 2;
  colour.pixels = std::string(
      "\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00\x00\x00\x00"
      "\xFF\xFF\xFF\x10\x20\x30\x80\x80\x80\x00\x00\x00",
      24);
  TBmpSpec palette = colour;
  palette.bitCount = 4;
  palette.palette = {0x00FF0000, 0x0000FF00, 0x000000FF};
  palette.colorsUsed = 3;
  palette.pixels = std::string("\x01\x20\x00\x00\x21\x00\x00\x00", 8);
  TBmpSpec masks = colour;
  masks.bitCount = 16;
  masks.compression = biBitFields;
  masks.masks = {0xF800, 0x07E0, 0x001F};
  masks.pixels = std::string("\x00\xF8\xE0\x07\x1F\x00\x00\x00\xFF\xFF\x00\x00\x00\x00\x00\x00", 16);
  for (const TBmpSpec& spec : {colour, palette, masks}) {
    SCOPED_TRACE(spec.bitCount);
    const std::string bmp = MakeBmp(spec), dib = bmp.substr(14);
    const auto bytes = [](const std::string& s) {
      return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    EXPECT_TRUE(IsPackedDib(bytes(dib), dib.size()));
    EXPECT_TRUE(HasRasterSignature(bytes(dib), dib.size()));
    for (const uint64_t size : {dib.size() - 1, dib.size() + 1})
      EXPECT_FALSE(IsPackedDib(bytes(dib), size));
    WriteBytes(dir / "clip", dib);  // no extension: found by its content
    EXPECT_EQ(DetectRasterImageFormatOfFile(dir / "clip"), TRasterImageFormat::rifBitmap);
    EXPECT_STREQ(FindRasterFormatByContent(dir / "clip").ClassName(), TBMPRasterFormat::kClassName);
    TRasterImageProperties props;
    ASSERT_TRUE(RasterFormatClassOf<TBMPRasterFormat>().GetImageProperties(dir / "clip", 1, props));
    EXPECT_EQ(props.Width, 3);
    EXPECT_EQ(props.Height, 2);
    TBitmap32 read;
    TBMPRasterFormat().LoadImageFromFile(dir / "clip", read, 0);
    ExpectSamePixels(read, Decode(bmp));
    WriteBytes(dir / "clip", dib + "x");  // its sizes no longer agree
    EXPECT_EQ(DetectRasterImageFormatOfFile(dir / "clip"), TRasterImageFormat::rifUnknown);
  }
}

// A bitmap that holds its picture as a PNG or JPEG file (compression 5 or 4, depth 0) is read through that
// format's reader (it was refused as "a bitmap depth of 0 bits"); one whose data are no such file, or of
// another size than its header states, is refused naming that.
TEST(BmpFormat, PicturesHeldAsPngOrJpegAreReadThroughTheirReader) {
  TScratchDir dir;
  const TBitmap32 pattern = PatternBitmap(6, 5, false);
  TMemoryStream png, jpeg;
  TPNGRasterFormat().SaveImageToStream(png, pattern);
  TJPEGRasterFormat().SaveImageToStream(jpeg, pattern);
  TBitmap32 fromJpeg;
  {
    TMemoryStream copy(jpeg.Bytes());
    TJPEGRasterFormat().LoadImageFromStream(copy, fromJpeg, 0);
  }
  auto holding = [](const std::vector<uint8_t>& data, uint32_t compression, int width) {
    TBmpSpec spec;
    spec.width = width;
    spec.height = 5;
    spec.bitCount = 0;
    spec.compression = compression;
    spec.pixels.assign(data.begin(), data.end());
    return MakeBmp(spec);
  };
  struct TCase {
    std::string file;
    const TBitmap32* expected;  // nullptr: refused
    const char* cause;
  };
  const std::vector<TCase> cases = {
      {holding(png.Bytes(), biPNG, 6), &pattern, nullptr},
      {holding(jpeg.Bytes(), biJPEG, 6), &fromJpeg, nullptr},
      {holding(png.Bytes(), biJPEG, 6), nullptr, "die Bitmap soll ihr Bild als JPEG-Daten enthalten"},
      {holding(png.Bytes(), biPNG, 7), nullptr,
       "das PNG-Bild der Bitmap hat 6 x 5 Pixel, ihr Kopf nennt 7 x 5"},
  };
  for (const TCase& c : cases) {
    WriteBytes(dir / "held.bmp", c.file);
    TBMPRasterFormat format;
    TBitmap32 read;
    if (c.expected) {
      format.LoadImageFromFile(dir / "held.bmp", read, 0);
      ExpectSamePixels(read, *c.expected);
      EXPECT_TRUE(format.Warnings().empty());
      continue;
    }
    try {
      format.LoadImageFromFile(dir / "held.bmp", read, 0);
      ADD_FAILURE() << c.cause;
    } catch (const ERasterFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
    }
  }
}

// A bitmap that holds a CMYK JPEG file is read as that file's inks, as the JPEG file on its own is read
// (its pixels went through the fixed formula before, which shows black ink pale blue-grey), at the
// bitmap's resolution; one that holds an RGB JPEG file, and a bitmap of its own pixels, are none.
TEST(BmpFormat, ACmykJpegHeldIsReadAsItsInks) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  RunTool({"convert", "-seed", "3", "-size", "24x16", "plasma:", "-fill", "black", "-draw",
           "rectangle 2,2 9,9", "-colorspace", "CMYK", "-quality", "92", (dir / "cmyk.jpg").string()});
  RunTool({"convert", "-seed", "3", "-size", "24x16", "plasma:", (dir / "rgb.jpg").string()});
  auto holding = [&](const char* name) {
    TBmpSpec spec;
    spec.width = 24;
    spec.height = 16;
    spec.bitCount = 0;
    spec.compression = biJPEG;
    spec.pelsPerMeter = 5906;  // 150 dpi
    const std::vector<uint8_t> jpeg = ReadBytes(dir / name);
    spec.pixels.assign(jpeg.begin(), jpeg.end());
    return MakeBmp(spec);
  };
  WriteBytes(dir / "cmyk.bmp", holding("cmyk.jpg"));
  TCmykPicture alone, held;
  ASSERT_TRUE(TJPEGRasterFormat().LoadCmykFromFile(dir / "cmyk.jpg", alone, 0));
  TBMPRasterFormat format;
  ASSERT_TRUE(format.LoadCmykFromFile(dir / "cmyk.bmp", held, 0));
  EXPECT_TRUE(format.Warnings().empty());
  EXPECT_EQ(held.Inverted, alone.Inverted);
  ExpectSamePixels(held.Samples, alone.Samples);
  EXPECT_EQ(format.DPIX(), 150);
  TBitmap32 rgb;
  CmykToRgbBitmap(held, rgb);
  EXPECT_LE(RedComponent(rgb.Pixel(5, 5)), 8);  // black ink is black
  WriteBytes(dir / "rgb.bmp", holding("rgb.jpg"));
  TBmpSpec own;
  own.pixels = std::string(16, '\x40');
  WriteBytes(dir / "own.bmp", MakeBmp(own));
  for (const char* name : {"rgb.bmp", "own.bmp"}) {
    TCmykPicture none;
    EXPECT_FALSE(TBMPRasterFormat().LoadCmykFromFile(dir / name, none, 0)) << name;
    EXPECT_TRUE(none.Empty());
  }
}

TEST(BmpFormat, PagesPropertiesAndFileErrors) {
  TScratchDir dir;
  TBmpSpec spec;
  spec.height = -2;
  spec.pixels = std::string(16, '\x10');
  WriteBytes(dir / "a.bmp", MakeBmp(spec));
  TBMPRasterFormat format;
  TBitmap32 b;
  format.LoadImageFromFile(dir / "a.bmp", b, 0);
  EXPECT_EQ(format.Width(), 2);
  EXPECT_EQ(format.Height(), 2);
  EXPECT_EQ(format.DPIX(), 72);
  try {
    format.LoadImageFromFile(dir / "a.bmp", b, 1);
    ADD_FAILURE() << "page 1 loaded";
  } catch (const ERasterFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("Bild-Seite 1 nicht gefunden"), std::string::npos) << e.what();
  }
  TRasterImageProperties props;
  ASSERT_TRUE(RasterFormatClassOf<TBMPRasterFormat>().GetImageProperties(dir / "a.bmp", 1, props));
  EXPECT_EQ(props.Height, 2);  // a top-down file reports its height, not a negative number
  WriteBytes(dir / "bad.bmp", "BM but nothing else");
  EXPECT_FALSE(RasterFormatClassOf<TBMPRasterFormat>().GetImageProperties(dir / "bad.bmp", 1, props));
  try {
    format.LoadImageFromFile(dir / "bad.bmp", b, 0);
    ADD_FAILURE() << "damaged file loaded";
  } catch (const ERasterFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("konnte nicht geladen werden."), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("bad.bmp"), std::string::npos) << e.what();
  }
  EXPECT_THROW(format.LoadImageFromFile(dir / "missing.bmp", b, 0), EFOpenError);
  // Saving writes a file that reads back the same.
  const TBitmap32 pattern = PatternBitmap(5, 4, true);
  format.SaveImageToFile(dir / "out.bmp", pattern);
  format.LoadImageFromFile(dir / "out.bmp", b, 0);
  ExpectSamePixels(b, pattern);
}

}  // namespace
