#include "Codec/CodecTestSupport.h"
#include "Common/Stream.h"
#include "Libraries/Codec/RasterFormats/Icon.h"

namespace {

std::string Be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// An Apple icon file of the given elements (type and data each).
std::string Icns(const std::vector<std::pair<std::string, std::string>>& elements, int lengthError = 0) {
  std::string body;
  for (const auto& [type, data] : elements)
    body += type + Be32(uint32_t(data.size() + 8)) + data;
  return "icns" + Be32(uint32_t(body.size() + 8 + size_t(lengthError))) + body;
}

// it32 data: each plane one run of 128 x 128 / 128 = 128 runs of 128 bytes of one value.
std::string It32(uint8_t r, uint8_t g, uint8_t b, bool zeroPrefix) {
  std::string data = zeroPrefix ? std::string(4, '\0') : std::string();
  for (uint8_t v : {r, g, b})
    for (int run = 0; run < 128; ++run)
      data += std::string{char(0xFD), char(v)};  // 0xFD: 253 - 125 = 128 repeats
  return data;
}

TBitmap32 LoadIcns(const std::string& file) {
  TIcnsRasterFormat format;
  TMemoryStream stream(file);
  TBitmap32 b;
  format.LoadImageFromStream(stream, b, 0);
  return b;
}

TEST(IcoFormat, PicksTheLargestPicture) {
  KV_REQUIRE_TOOL("icotool");
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  std::vector<std::string> pngs;
  for (int size : {16, 48, 32, 256}) {
    const auto file = dir / ("p" + std::to_string(size) + ".png");
    RunTool({"convert", "-seed", std::to_string(size), "-size",
             std::to_string(size) + "x" + std::to_string(size), "plasma:", "-alpha", "set", "-channel", "A",
             "-fx", "i<w/4?0:1", "+channel", "PNG32:" + file.string()});
    pngs.push_back(file.string());
  }
  // Three pictures as Windows bitmaps: the 48-pixel one wins, its mask gives the transparency.
  RunTool({"icotool", "-c", "-o", (dir / "three.ico").string(), pngs[0], pngs[1], pngs[2]});
  ExpectSamePixels(DecodeWithRegistry(dir / "three.ico"), ReferencePixels(pngs[1]));
  // A 256-pixel PNG picture wins wherever it stands.
  RunTool({"icotool", "-c", "-o", (dir / "png.ico").string(), pngs[0], "-r", pngs[3], pngs[1]});
  TIcoRasterFormat format;
  TBitmap32 b;
  format.LoadImageFromFile(dir / "png.ico", b, 0);
  ExpectSamePixels(b, ReferencePixels(pngs[3]));
  EXPECT_EQ(format.DPIX(), 96);
  TRasterImageProperties props;
  ASSERT_TRUE(RasterFormatClassOf<TIcoRasterFormat>().GetImageProperties(dir / "png.ico", 1, props));
  EXPECT_EQ(props.Width, 256);
  // A 256-pixel picture stored as a Windows bitmap is not read, and nothing else is tried.
  RunTool({"icotool", "-c", "-o", (dir / "bmp256.ico").string(), pngs[0], pngs[3]});
  EXPECT_FALSE(RasterFormatClassOf<TIcoRasterFormat>().GetImageProperties(dir / "bmp256.ico", 1, props));
  EXPECT_THROW(format.LoadImageFromFile(dir / "bmp256.ico", b, 0), ERasterFormatError);
  // An 8-bit picture with a colour table and a mask.
  RunTool({"icotool", "-c", "-b", "8", "-o", (dir / "pal.ico").string(), pngs[2]});
  ExpectSamePixels(DecodeWithRegistry(dir / "pal.ico"), ReferencePixels(dir / "pal.ico"));
}

TEST(IcoFormat, RefusesWhatIsNoIcon) {
  TIcoRasterFormat format;
  TBitmap32 picture = PatternBitmap(16, 16, true);
  picture.SetPixel(0, 0, clTransparent32);
  TMemoryStream saved;
  format.SaveImageToStream(saved, picture);
  const std::string good = BytesOf(saved.Bytes());
  TBitmap32 b;
  {
    TMemoryStream stream(good);
    EXPECT_TRUE(format.CanLoad(stream));
    format.LoadImageFromStream(stream, b, 0);
    ExpectSamePixels(b, picture);
  }
  std::string cursor = good;
  cursor[2] = 2;
  std::string noEntries = good;
  noEntries[4] = 0;
  std::string outside = good;
  outside[18] = '\x7F';  // the picture's offset beyond the end
  std::string tooBig = good;
  tooBig[16] = '\xFF';  // the picture's size beyond the end
  tooBig[17] = '\xFF';
  std::string notSquare = good;
  notSquare[7] = 8;
  for (const auto& [name, file] :
       std::vector<std::pair<std::string, std::string>>{{"cursor", cursor},
                                                        {"no entries", noEntries},
                                                        {"outside", outside},
                                                        {"too big", tooBig},
                                                        {"not square", notSquare},
                                                        {"short", good.substr(0, 19)},
                                                        {"cut", good.substr(0, good.size() - 900)}}) {
    SCOPED_TRACE(name);
    TMemoryStream stream(file);
    TRasterImageProperties props;
    bool read = false;
    try {
      read = format.GetImageProperties(stream, 1, props);
    } catch (const ERasterFormatError&) {  // a picture that is not square raises
    }
    EXPECT_FALSE(read);
    EXPECT_THROW(format.LoadImageFromStream(stream, b, 0), ERasterFormatError);
  }
  TMemoryStream cursorStream(cursor);
  EXPECT_FALSE(format.CanLoad(cursorStream));
}

TEST(IcnsFormat, ReadsTheRunLengthPictureAndItsMask) {
  KV_REQUIRE_TOOL("png2icns");
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto png = dir / "p128.png";
  RunTool({"convert", "-seed", "4", "-size", "128x128", "plasma:", "-alpha", "set", "-channel", "A", "-fx",
           "i<64?1:0.5", "+channel", "PNG32:" + png.string()});
  RunTool({"png2icns", (dir / "t.icns").string(), png.string()});
  TBitmap32 decoded = DecodeWithRegistry(dir / "t.icns");
  ExpectSamePixels(decoded, ReferencePixels(png), 1);

  // it32 alone is opaque; with or without the four zero bytes in front.
  for (bool prefix : {true, false}) {
    const TBitmap32 b = LoadIcns(Icns({{"it32", It32(10, 20, 30, prefix)}}));
    ASSERT_EQ(b.Width(), 128);
    EXPECT_EQ(b.Pixel(127, 127), Color32(10, 20, 30));
  }
  const TBitmap32 masked =
      LoadIcns(Icns({{"it32", It32(1, 2, 3, true)}, {"t8mk", std::string(128 * 128, '\x40')}}));
  EXPECT_EQ(masked.Pixel(5, 5), Color32(1, 2, 3, 0x40));
}

TEST(IcnsFormat, RefusesDamagedContainers) {
  const std::string picture = It32(1, 2, 3, true);
  // Runs beyond the planes stop at the plane size; data that ends early and short masks fail.
  EXPECT_EQ(LoadIcns(Icns({{"it32", picture + std::string(200, '\xFF')}})).Width(), 128);
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"short data", Icns({{"it32", picture.substr(0, 300)}})},
      {"short mask", Icns({{"it32", picture}, {"t8mk", std::string(100, '\x40')}})},
      {"length +1", Icns({{"it32", picture}}, 1)},
      {"length -1", Icns({{"it32", picture}}, -1)},
      {"no picture", Icns({{"ICN#", std::string(256, '\0')}})},
      {"element too long", "icns" + Be32(24) + "it32" + Be32(4000) + std::string(8, '\0')},
      {"element length 0", "icns" + Be32(24) + "it32" + Be32(0) + std::string(8, '\0')},
      {"cut head", "icns" + Be32(12) + "it32"},
  };
  for (const auto& [name, file] : bad) {
    SCOPED_TRACE(name);
    TIcnsRasterFormat format;
    TMemoryStream stream(file);
    TRasterImageProperties props;
    EXPECT_FALSE(format.GetImageProperties(stream, 1, props));
    TBitmap32 b;
    EXPECT_THROW(format.LoadImageFromStream(stream, b, 0), ERasterFormatError);
  }
}

TEST(IcnsFormat, CompressedPicturesInTheirOrder) {
  KV_REQUIRE_TOOL("png2icns");
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  RunTool({"convert", "-seed", "6", "-size", "64x64", "plasma:", "PNG32:" + (dir / "p.png").string()});
  const std::string png = BytesOf(ReadBytes(dir / "p.png"));
  // ic10 comes before it32.
  const TBitmap32 b = LoadIcns(Icns({{"it32", It32(1, 2, 3, true)}, {"ic10", png}}));
  ExpectSamePixels(b, ReferencePixels(dir / "p.png"));
  // A damaged picture gives way to the next kind.
  EXPECT_EQ(LoadIcns(Icns({{"ic10", png.substr(0, 100)}, {"it32", It32(1, 2, 3, true)}})).Width(), 128);

  // JPEG 2000 pictures (png2icns writes 256-pixel pictures so) decode through the JPEG 2000 codec.
  RunTool({"convert", "-size", "256x256", "xc:teal", "PNG32:" + (dir / "p256.png").string()});
  RunTool({"png2icns", (dir / "j.icns").string(), (dir / "p256.png").string()});
  TIcnsRasterFormat format;
  TBitmap32 out;
  format.LoadImageFromFile(dir / "j.icns", out, 0);
  ExpectSamePixels(out, ReferencePixels(dir / "p256.png"));
  TMemoryStream notIcns(std::string("icn"));
  EXPECT_FALSE(format.CanLoad(notIcns));
}

}  // namespace
