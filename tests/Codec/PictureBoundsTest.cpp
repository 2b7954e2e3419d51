// Pictures of a few kilobytes that announce hundreds of megapixels (some 5 KB: the general bound of
// 65,536 pixels a byte lets such files through): each format refuses what its data cannot fill before
// it allocates the picture, so that such a file costs a few megabytes (peak memory of a child process
// that loads it, from getrusage), and the pages of a TIFF file that share their data are bounded
// together as one picture is.
#include <zlib.h>

#include <cstring>
#include <functional>

#include "Codec/CodecTestSupport.h"
#include "Common/Stream.h"
#include "Libraries/Codec/RasterFormats/Bmp.h"
#include "Libraries/Codec/RasterFormats/Gif.h"
#include "Libraries/Codec/RasterFormats/Icon.h"
#include "Libraries/Codec/RasterFormats/Jpeg.h"
#include "Libraries/Codec/RasterFormats/Png.h"
#include "Libraries/Codec/RasterFormats/Tiff.h"

namespace {

using TBytes = std::string;

void PutLe(TBytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += char(value >> (8 * i));
}

void PutBe(TBytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out += char(value >> (8 * i));
}

TBytes Deflated(size_t zeros) {
  const std::vector<uint8_t> raw(zeros, 0);
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
  return TBytes(out.begin(), out.begin() + long(size));
}

// A run-length bitmap of width x height whose data are only ends of lines: some 5 KB.
TBytes RunLengthBitmap(int width, int height) {
  TBytes data;
  for (int row = 0; row < 2500; ++row)
    data += TBytes("\0\0", 2);
  data += TBytes("\0\1", 2);
  TBytes file = "BM";
  PutLe(file, 14 + 40 + 8 + data.size(), 4);
  PutLe(file, 0, 4);
  PutLe(file, 14 + 40 + 8, 4);
  for (uint64_t v : {uint64_t(40), uint64_t(width), uint64_t(height)})
    PutLe(file, v, 4);
  PutLe(file, 1, 2);
  PutLe(file, 8, 2);
  for (uint64_t v : std::initializer_list<uint64_t>{1, data.size(), 0, 0, 2, 0})  // RLE8, two colours
    PutLe(file, v, 4);
  file += TBytes("\0\0\0\0\xFF\xFF\xFF\0", 8);
  return file + data;
}

// A GIF whose logical screen is width x height with a frame of one pixel, padded by a comment to some
// 5 KB.
TBytes GifScreen(int width, int height) {
  TBytes file = "GIF89a";
  PutLe(file, uint64_t(width), 2);
  PutLe(file, uint64_t(height), 2);
  file += TBytes("\x80\0\0\0\0\0\xFF\xFF\xFF", 9);
  file += "\x21\xFE";
  for (int block = 0; block < 20; ++block)
    file += char(250) + TBytes(250, 'c');
  file += TBytes("\0\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 17);
  return file;
}

TBytes PngChunk(const char* type, const TBytes& data) {
  TBytes chunk;
  PutBe(chunk, data.size(), 4);
  TBytes body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  chunk += body;
  PutBe(chunk, crc, 4);
  return chunk;
}

// A PNG of width x height (colour type and depth as given) whose picture data are rawBytes of zeros
// deflated: a picture its data fill only when rawBytes covers its rows.
TBytes Png(int width, int height, int colourType, int depth, size_t rawBytes) {
  TBytes header;
  PutBe(header, uint64_t(width), 4);
  PutBe(header, uint64_t(height), 4);
  header += char(depth);
  header += char(colourType);
  header += TBytes(3, '\0');
  TBytes file = "\x89PNG\r\n\x1A\n" + PngChunk("IHDR", header);
  if (colourType == 3) file += PngChunk("PLTE", TBytes("\0\0\0\xFF\xFF\xFF", 6));
  return file + PngChunk("IDAT", Deflated(rawBytes)) + PngChunk("IEND", "");
}

// A Windows icon whose one picture (256 pixels, so a PNG) is png.
TBytes IcoWith(const TBytes& png) {
  TBytes file("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0", 14);
  PutLe(file, png.size(), 4);
  PutLe(file, 22, 4);
  return file + png;
}

// An Apple icon whose one picture (ic10) is png.
TBytes IcnsWith(const TBytes& png) {
  TBytes file = "icns";
  PutBe(file, 8 + 8 + png.size(), 4);
  file += "ic10";
  PutBe(file, 8 + png.size(), 4);
  return file + png;
}

// A little-endian TIFF with one strip of data and `pages` directories that all show it as a picture
// of width x height, 8-bit gray.
TBytes TiffSharingAStrip(int pages, int width, int height, const TBytes& strip, int compression) {
  TBytes file("II\x2A\0", 4);
  PutLe(file, 8 + strip.size(), 4);
  file += strip;
  constexpr int kEntries = 8;
  for (int page = 0; page < pages; ++page) {
    const uint64_t next = page + 1 < pages ? file.size() + 2 + kEntries * 12 + 4 : 0;
    PutLe(file, kEntries, 2);
    const uint32_t entries[kEntries][4] = {{256, 4, 1, uint32_t(width)},
                                           {257, 4, 1, uint32_t(height)},
                                           {258, 3, 1, 8},
                                           {259, 3, 1, uint32_t(compression)},
                                           {262, 3, 1, 1},
                                           {273, 4, 1, 8},
                                           {278, 4, 1, uint32_t(height)},
                                           {279, 4, 1, uint32_t(strip.size())}};
    for (const auto& e : entries) {
      PutLe(file, e[0], 2);
      PutLe(file, e[1], 2);
      PutLe(file, e[2], 4);
      PutLe(file, e[3], 4);
    }
    PutLe(file, next, 4);
  }
  return file;
}

template <class TFormat>
void Load(const TBytes& bytes) {
  TMemoryStream stream(bytes);
  TBitmap32 bitmap;
  TFormat().LoadImageFromStream(stream, bitmap, 0);
}

template <class TFormat>
bool Properties(const TBytes& bytes, std::string& cause) {
  TMemoryStream stream(bytes);
  TFormat format;
  TRasterImageProperties props;
  const bool ok = format.GetImageProperties(stream, 1, props);
  cause = format.LastError();
  return ok;
}

#define EXPECT_HAS(text, part) \
  EXPECT_NE((text).find(part), std::string::npos) << "missing \"" << (part) << "\" in\n" << (text)

TEST(PictureBounds, FilesOfAFewKilobytesAreRefusedBeforeTheirPicture) {
  const TBytes bigPng = Png(16384, 16384, 3, 8, 5'000'000);  // a palette picture, its data cut short
  TBytes jpeg;
  {
    TScratchDir dir;
    if (MachineHasPrograms({"convert"})) {
      RunTool({"convert", "-size", "16x16", "xc:gray", (dir / "small.jpg").string()});
      jpeg = ReadFileText(dir / "small.jpg");
      // The frame header announces 16384 x 16384 pixels for a few hundred bytes of picture data, behind
      // a comment of 5000 bytes.
      const size_t frame = jpeg.find("\xFF\xC0");
      ASSERT_NE(frame, TBytes::npos);
      jpeg.replace(frame + 5, 4, TBytes("\x40\x00\x40\x00", 4));
      jpeg.insert(2, TBytes("\xFF\xFE\x13\x8A", 4) + TBytes(5000, 'c'));
    }
  }
  // A TIFF of 16384 x 16384 pixels of uncompressed RGB whose strip lies beyond the file.
  TBytes tiffStrip("II\x2A\0\x08\0\0\0", 8);
  PutLe(tiffStrip, 8, 2);
  const uint32_t entries[8][4] = {{256, 4, 1, 16384}, {257, 4, 1, 16384},     {258, 3, 1, 8},
                                  {259, 3, 1, 1},     {262, 3, 1, 2},         {273, 4, 1, 4096},
                                  {277, 3, 1, 3},     {279, 4, 1, 0x30000000}};
  for (const auto& e : entries) {
    PutLe(tiffStrip, e[0], 2);
    PutLe(tiffStrip, e[1], 2);
    PutLe(tiffStrip, e[2], 4);
    PutLe(tiffStrip, e[3], 4);
  }
  PutLe(tiffStrip, 0, 4);
  tiffStrip.resize(5120, '\0');
  struct TCase {
    const char* name;
    TBytes bytes;
    std::function<void(const TBytes&)> load;
  };
  std::vector<TCase> cases = {
      {"run-length bitmap", RunLengthBitmap(16384, 16384), Load<TBMPRasterFormat>},
      {"GIF screen", GifScreen(16384, 16384), Load<TGIFRasterFormat>},
      {"PNG", bigPng, Load<TPNGRasterFormat>},
      {"PNG in an icon", IcoWith(bigPng), Load<TIcoRasterFormat>},
      {"PNG in an Apple icon", IcnsWith(bigPng), Load<TIcnsRasterFormat>},
      {"TIFF strip", tiffStrip, Load<TTIFFRasterFormat>},
  };
  if (!jpeg.empty()) cases.push_back({"JPEG", jpeg, Load<TJPEGRasterFormat>});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(c.bytes.size(), 8u * 1024);
    try {
      c.load(c.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const ERasterFormatError& e) {
      EXPECT_HAS(std::string(e.what()), "Dekompressionsbombe");
    }
    EXPECT_LT(ChildPeakGrowthKb([&] { c.load(c.bytes); }), 16 * 1024);
  }

  // What the data can fill still loads: a screen of up to 2^24 pixels, whatever the file.
  TMemoryStream screen(GifScreen(4096, 4096));
  TBitmap32 bitmap;
  TGIFRasterFormat().LoadImageFromStream(screen, bitmap, 0);
  EXPECT_EQ(bitmap.Width(), 4096);
  // A picture inside an icon file costs what it costs alone: its properties read its header, not its
  // pixels (a white 1-bit picture of 16 megapixels in some 2 KB).
  const TBytes blank = Png(4096, 4096, 0, 1, 4096 * (1 + 512));
  std::string cause;
  ASSERT_TRUE(Properties<TIcoRasterFormat>(IcoWith(blank), cause)) << cause;
  ASSERT_TRUE(Properties<TIcnsRasterFormat>(IcnsWith(blank), cause)) << cause;
  EXPECT_LT(ChildPeakGrowthKb([&] { Properties<TIcoRasterFormat>(IcoWith(blank), cause); }), 8 * 1024);
  EXPECT_LT(ChildPeakGrowthKb([&] { Properties<TIcnsRasterFormat>(IcnsWith(blank), cause); }), 8 * 1024);
}

// 300 directories of 4096 x 4096 pixels that share one deflated strip: a file of some 50 KB that would
// give 300 pictures of 16 megapixels. The pages of a file are bounded together like one picture; a
// few pages sharing their data, within the bound, still load.
TEST(PictureBounds, TiffPagesSharingTheirDataAreBoundedTogether) {
  const TBytes strip = Deflated(size_t(4096) * 4096);
  const TBytes many = TiffSharingAStrip(300, 4096, 4096, strip, 8);
  EXPECT_LT(many.size(), 64u * 1024);
  std::string cause;
  EXPECT_FALSE(Properties<TTIFFRasterFormat>(many, cause));
  EXPECT_HAS(cause, "Dekompressionsbombe");
  const auto load = [&](int page) {
    TMemoryStream stream(many);
    TBitmap32 bitmap;
    TTIFFRasterFormat().LoadImageFromStream(stream, bitmap, page);
  };
  for (int page = 0; page < 300; ++page)
    EXPECT_THROW(load(page), ERasterFormatError) << page;
  // Refused without decoding a page: one page decoded holds its strip of 16 MB and a bitmap of 64 MB.
  EXPECT_LT(ChildPeakGrowthKb([&] {
              for (const int page : {0, 150, 299})
                try {
                  load(page);
                } catch (const ERasterFormatError&) {
                }
            }),
            32 * 1024);

  const TBytes few = TiffSharingAStrip(3, 512, 512, Deflated(512 * 512), 8);
  TMemoryStream stream(few);
  TRasterImageProperties props;
  TTIFFRasterFormat format;
  ASSERT_TRUE(format.GetImageProperties(stream, 1, props)) << format.LastError();
  EXPECT_EQ(props.Pages, 3);
  EXPECT_TRUE(props.Warnings.empty());
  TBitmap32 bitmap;
  format.LoadImageFromStream(stream, bitmap, 2);
  EXPECT_EQ(bitmap.Pixel(511, 511), clBlack32);
}

}  // namespace
