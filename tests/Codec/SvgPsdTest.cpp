/*
 * Checks the SVG and PSD raster formats against independent readers: an external tool or a
 * byte-editing helper makes a picture, the format decodes it directly or through the registry, and
 * the pixels are compared within a stated tolerance. PSD variants no tool writes are built by
 * nesting helpers, the Exif block inside an image resource inside an existing file. Damaged or
 * oversized input has to end in ERasterFormatError, while the probing calls answer false. Tests
 * share no state beyond the drawing constant; those that write files use a scratch directory of
 * their own.
 */
#include <zlib.h>

#include <cmath>

#include "Codec/CodecTestSupport.h"
#include "Common/Stream.h"
#include "Libraries/Codec/RasterFormats/Psd.h"
#include "Libraries/Codec/RasterFormats/Svg.h"
#include "support/HostileInputs.h"

namespace {

// An opaque rectangle over x 5 to 25, y 5 to 15, and a half-transparent circle on an otherwise
// empty page. Pixel (10, 10) lies in the rectangle and about 20 units from the circle's centre,
// beyond its radius of 9, so it shows the pure fill colour. Moving the shapes affects the pixel
// checks and the cut at 120 bytes below.
const char* const kDrawing =
    "<?xml version=\"1.0\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\" viewBox=\"0 0 40 30\">"
    "<rect x=\"5\" y=\"5\" width=\"20\" height=\"10\" fill=\"#3060c0\"/>"
    "<circle cx=\"28\" cy=\"18\" r=\"9\" fill=\"red\" fill-opacity=\"0.5\"/></svg>";

TEST(SvgFormat, DrawsWhatRsvgDrawsOnWhite) {
  KV_REQUIRE_TOOL("rsvg-convert");
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  WriteBytes(dir / "d.svg", kDrawing);
  RunTool({"rsvg-convert", "-b", "white", "-o", (dir / "d.png").string(), (dir / "d.svg").string()});
  TSVGRasterFormat format;
  TBitmap32 b;
  format.LoadImageFromFile(dir / "d.svg", b, 0);
  // One level of difference is allowed because blending rounds: red at half opacity over white
  // gives 127.5 in green and blue.
  ExpectSamePixels(b, ReferencePixels(dir / "d.png"), 1);
  EXPECT_EQ(format.Width(), 40);
  EXPECT_EQ(format.DPIX(), 72);
  EXPECT_EQ(b.Pixel(0, 0), clWhite32);
  EXPECT_EQ(b.Pixel(10, 10), Color32(0x30, 0x60, 0xC0));
}

TEST(SvgFormat, SizesFromTheViewBox) {
  const std::string fractional =
      "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100.6 50.2\">"
      "<rect width=\"100.6\" height=\"50.2\" fill=\"black\"/></svg>";
  TSVGRasterFormat format;
  TMemoryStream stream(fractional);
  // One stream serves the probe, the properties and the load without a rewind in between, so the
  // test also fails if one call leaves the document unreadable for the next.
  EXPECT_TRUE(format.CanLoad(stream));
  TRasterImageProperties props;
  ASSERT_TRUE(format.GetImageProperties(stream, 1, props));
  EXPECT_EQ(props.Width, 101);
  EXPECT_EQ(props.Height, 50);
  EXPECT_EQ(props.XRes, 72);
  TBitmap32 b;
  format.LoadImageFromStream(stream, b, 0);
  // The reported size and the bitmap differ here: 100.6 is reported as 101, yet the bitmap is 100
  // wide. Width() keeps the reported value even after the load, so code that walks the pixels has
  // to take its bounds from the bitmap.
  EXPECT_EQ(b.Width(), 100);
  EXPECT_EQ(b.Height(), 50);
  EXPECT_EQ(format.Width(), 101);
  EXPECT_EQ(b.Pixel(50, 25), clBlack32);
  // Without a view box the document's own size counts.
  TMemoryStream sized(std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"7\"/>"));
  ASSERT_TRUE(format.GetImageProperties(sized, 1, props));
  EXPECT_EQ(props.Width, 12);
  EXPECT_EQ(props.Height, 7);
}

TEST(SvgFormat, DamagedAndHugeDocumentsFailCleanly) {
  TSVGRasterFormat format;
  TBitmap32 b;
  TRasterImageProperties props;
  // The three texts end inside the root tag, hold no XML, and end inside the first rectangle's
  // attributes. In the last one the root tag is complete, so recognising a document takes more
  // than finding an opening svg tag.
  for (const std::string& text : {std::string("<?xml version=\"1.0\"?><svg"), std::string("plain text"),
                                  std::string(kDrawing).substr(0, 120)}) {
    TMemoryStream stream(text);
    EXPECT_FALSE(format.CanLoad(stream)) << text;
    EXPECT_FALSE(format.GetImageProperties(stream, 1, props)) << text;
    EXPECT_THROW(format.LoadImageFromStream(stream, b, 0), ERasterFormatError) << text;
  }
  // Well-formed, but 100000 x 100000 is 10^10 pixels, about 40 GB at four bytes each. The load has
  // to answer with the format's own error, not with a failed allocation.
  TMemoryStream huge(
      std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100000 100000\"/>"));
  EXPECT_THROW(format.LoadImageFromStream(huge, b, 0), ERasterFormatError);
}

// librsvg is handed no more than a bounded text: a compressed document that inflates past the bound,
// or one with too many elements (compressed or not), is refused with the cause before it is parsed;
// a compressed document within the bounds draws as the plain one.
TEST(SvgFormat, CompressedAndCrowdedDocumentsAreBoundedBeforeParsing) {
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">";
  std::string crowded = head;
  // 990000 elements of 28 characters make about 27.7 million bytes, well below 64 MB, so only the
  // element bound can refuse this text.
  for (int i = 0; i < 990000; ++i)
    crowded += "<rect width=\"1\" height=\"1\"/>";
  crowded += "</svg>";
  // 70 MB of blanks inside the root element: few elements, too much text.
  const std::string padded = head + std::string(size_t(70) << 20, ' ') + "</svg>";
  const std::vector<std::pair<std::string, std::string>> refused{
      {Gzipped(crowded), "mehr als 100000 Elemente"},
      {crowded, "mehr als 100000 Elemente"},
      {Gzipped(padded), "größer als 64 MB"},
  };
  TSVGRasterFormat format;
  TBitmap32 b;
  TRasterImageProperties props;
  for (const auto& [bytes, cause] : refused) {
    // The byte count tells the gzipped crowded document from the plain one, as both have the same
    // cause.
    SCOPED_TRACE(cause + " " + std::to_string(bytes.size()));
    TMemoryStream stream(bytes);
    EXPECT_TRUE(format.CanLoad(stream)) << "an SVG document, refused by the load";
    // The message is checked as well as the type, hence a catch block; a load that succeeds throws
    // nothing and has to be reported by hand.
    try {
      format.LoadImageFromStream(stream, b, 0);
      ADD_FAILURE() << "loaded";
    } catch (const ERasterFormatError& error) {
      EXPECT_NE(std::string(error.what()).find(cause), std::string::npos) << error.what();
    }
    EXPECT_FALSE(format.GetImageProperties(stream, 1, props));
  }
  TMemoryStream packed(Gzipped(kDrawing));
  TMemoryStream plain{std::string_view(kDrawing)};
  TBitmap32 fromPacked, fromPlain;
  format.LoadImageFromStream(packed, fromPacked, 0);
  format.LoadImageFromStream(plain, fromPlain, 0);
  // Stops here if nothing was drawn, since two empty bitmaps would compare as equal.
  ASSERT_EQ(fromPacked.Width(), 40);
  ExpectSamePixels(fromPacked, fromPlain, 0);
  // The gzip data end after 40 bytes, long before the compressed text does, so inflating cannot
  // finish.
  TMemoryStream truncated(Gzipped(kDrawing).substr(0, 40));
  EXPECT_THROW(format.LoadImageFromStream(truncated, b, 0), ERasterFormatError);
}

// Photoshop files store numbers with the highest byte first. Each cast keeps the low 8 bits: 300
// (0x12C) becomes 00 00 01 2C.
std::string BigEndian32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Inserts an image resource (id, empty name, data) into a Photoshop file.
std::string WithResource(const std::string& psd, uint16_t id, const std::string& data) {
  // Signature, id, a zero-length name padded to two bytes, the data's length, then the data. Id
  // 1047 (0x0417) is written as 04 17.
  std::string resource =
      "8BIM" + std::string{char(id >> 8), char(id), '\0', '\0'} + BigEndian32(uint32_t(data.size())) + data;
  // Resources are padded to an even size. The padding is counted in the section's length but not
  // in the resource's own length field, which is already written.
  if (resource.size() % 2) resource += '\0';
  // The colour mode data follow the 26-byte header with their length in front, so the resource
  // section starts at 30 plus that length: 30 for an RGB file without such data, 798 for an
  // indexed file with its 768-byte table. The casts to uint8_t keep bytes above 127 from being
  // extended as negative numbers. The file must be complete up to here; nothing checks its size.
  const size_t modeLength = size_t(uint8_t(psd[26])) << 24 | size_t(uint8_t(psd[27])) << 16 |
                            size_t(uint8_t(psd[28])) << 8 | uint8_t(psd[29]);
  const size_t resourcesAt = 30 + modeLength;
  const uint32_t oldLength = uint32_t(uint8_t(psd[resourcesAt])) << 24 |
                             uint32_t(uint8_t(psd[resourcesAt + 1])) << 16 |
                             uint32_t(uint8_t(psd[resourcesAt + 2])) << 8 | uint8_t(psd[resourcesAt + 3]);
  // The new resource goes ahead of the existing ones, and the old 4-byte length is replaced by the
  // enlarged one. Without that, a reader would take the tail of the resources for the next
  // section.
  return psd.substr(0, resourcesAt) + BigEndian32(oldLength + uint32_t(resource.size())) + resource +
         psd.substr(resourcesAt + 4);
}

// Inserts an Exif block (resource 1058) with the given resolution into a Photoshop file.
std::string WithExifResolution(const std::string& psd, uint32_t x, uint32_t y, uint16_t unit) {
  auto le16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
  auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  // Little-endian TIFF: one directory with three entries, the two rationals after it.
  std::string tiff = "II*" + std::string(1, '\0') + le32(8) + le16(3);
  tiff += le16(282) + le16(5) + le32(1) + le32(50);
  tiff += le16(283) + le16(5) + le32(1) + le32(58);
  // A 16-bit value stands in the entry itself, filled up to four bytes. Unit 2 means inches, 3
  // centimetres.
  tiff += le16(296) + le16(3) + le32(1) + le16(unit) + le16(0);
  tiff += le32(0) + le32(x) + le32(1) + le32(y) + le32(1);
  return WithResource(psd, 1058, tiff);
}

TEST(PsdFormat, CompositeAndResolution) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto base = dir / "base.png";
  RunTool({"convert", "-seed", "9", "-size", "29x17", "plasma:", base.string()});
  // Writers differ in how they blend the colours of partly transparent pixels; a mask of clear and
  // opaque pixels shows the alpha channel without that question. 16-bit samples would round
  // differently to 8 bits.
  RunTool({"convert", base.string(), "-depth", "8", (dir / "rgb.psd").string()});
  // Columns 0 to 9 become fully clear, the others fully opaque.
  RunTool({"convert", base.string(), "-alpha", "set", "-channel", "A", "-fx", "i<10?0:1", "+channel",
           "-depth", "8", (dir / "rgba.psd").string()});
  RunTool({"convert", base.string(), "-colorspace", "Gray", "-depth", "8", (dir / "gray.psd").string()});
  RunTool({"convert", base.string(), "-depth", "16", (dir / "rgb16.psd").string()});
  for (const char* name : {"rgb.psd", "rgba.psd", "gray.psd", "rgb16.psd"}) {
    SCOPED_TRACE(name);
    // The fourth character is '1' only in "rgb16.psd", which gets a tolerance of 1; the 8-bit
    // files have to match exactly.
    ExpectSamePixels(DecodeWithRegistry(dir / name), ReferencePixels(dir / name), name[3] == '1' ? 1 : 0);
  }
  TRasterImageProperties props;
  ASSERT_TRUE(RasterFormatClassOf<TPSDRasterFormat>().GetImageProperties(dir / "rgb.psd", 1, props));
  EXPECT_EQ(props.Width, 29);
  EXPECT_EQ(props.Height, 17);
  EXPECT_EQ(props.XRes, 72);  // no Exif block, a resolution resource of 72 dpi

  // Without Exif data, the resolution resource: in pixels per inch, whatever unit it names for display.
  for (const char* units : {"PixelsPerInch", "PixelsPerCentimeter"}) {
    SCOPED_TRACE(units);
    const auto dense = dir / (std::string(units) + ".psd");
    // The tenth character is 'I' for inches and 'C' for centimetres. Both densities are the same
    // resolution: 118.11 x 2.54 is 299.9994, which rounds to 300.
    RunTool({"convert", base.string(), "-units", units, "-density", units[9] == 'I' ? "300" : "118.11",
             "-depth", "8", dense.string()});
    ASSERT_TRUE(RasterFormatClassOf<TPSDRasterFormat>().GetImageProperties(dense, 1, props));
    EXPECT_EQ(props.XRes, 300);
    TPSDRasterFormat format;
    TBitmap32 b;
    format.LoadImageFromFile(dense, b, 0);
    EXPECT_EQ(format.DPIX(), 300);
    EXPECT_EQ(format.DPIY(), 300);
    std::string identified;
    RunTool({"identify", "-units", "PixelsPerInch", "-format", "%x", dense.string() + "[0]"}, &identified);
    EXPECT_EQ(std::lround(std::stod(identified)), 300);
  }

  const std::string psd = BytesOf(ReadBytes(dir / "rgb.psd"));
  // The file already carries a 72 dpi resolution resource, so these values show that Exif data
  // take precedence. X and Y differ so that a mix-up would be noticed. In the centimetre file 118
  // x 2.54 = 299.72 gives 300, and 40 x 2.54 = 101.6 gives 102.
  WriteBytes(dir / "inch.psd", WithExifResolution(psd, 300, 150, 2));
  WriteBytes(dir / "cm.psd", WithExifResolution(psd, 118, 40, 3));
  ASSERT_TRUE(RasterFormatClassOf<TPSDRasterFormat>().GetImageProperties(dir / "inch.psd", 1, props));
  EXPECT_EQ(props.XRes, 300);
  EXPECT_EQ(props.YRes, 150);
  TPSDRasterFormat format;
  TBitmap32 b;
  format.LoadImageFromFile(dir / "cm.psd", b, 0);
  EXPECT_EQ(format.DPIX(), 300);  // 118 per centimetre
  EXPECT_EQ(format.DPIY(), 102);
  ExpectSamePixels(b, DecodeWithRegistry(dir / "rgb.psd"));
}

// The modes of a print shop's files decode to the pixels ImageMagick decodes: CMYK without a
// profile by the plain formula, bitmap (1 bit, a set bit is ink) and 16-bit samples (rounded: they
// may differ by one); an indexed file (which ImageMagick cannot read back) to the colours it was made of.
TEST(PsdFormat, PrintShopModes) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  // One run writes every file, one more decodes them (ImageMagick is slow to start).
  const int w = 300, h = 7;
  const struct {
    const char* name;
    std::vector<std::string> options;
    int tolerance;
  } cases[] = {
      {"cmyk.psd", {"-colorspace", "CMYK", "-depth", "8"}, 1},
      {"cmyk16.psd", {"-colorspace", "CMYK", "-depth", "16"}, 1},
      {"bitmap.psd", {"-monochrome", "-depth", "1"}, 0},
      {"gray16.psd", {"-colorspace", "Gray", "-depth", "16"}, 1},
  };
  std::vector<std::string> make{"convert", "-seed", "4", "-size", std::to_string(w) + "x" + std::to_string(h),
                                "plasma:"};
  std::vector<std::string> decode{"convert"};
  // Each case works on a clone that is written and then deleted, leaving the base picture for the
  // next. The order of the decode list numbers the raw files: case k ends up in ref-k.
  for (const auto& c : cases) {
    make.push_back("(");
    make.push_back("+clone");
    make.insert(make.end(), c.options.begin(), c.options.end());
    make.insert(make.end(), {"-write", (dir / c.name).string(), "+delete", ")"});
    decode.push_back((dir / c.name).string() + "[0]");
  }
  // The 16-colour picture is saved as PNG before it becomes an indexed PSD, and that PNG is its
  // reference. It is decoded last, after the four cases, and so becomes ref-4.
  make.insert(make.end(),
              {"(", "+clone", "-colors", "16", "-write", (dir / "16.png").string(), "-type", "Palette",
               "-depth", "8", "-write", (dir / "indexed.psd").string(), "+delete", ")", "null:"});
  RunTool(make);
  decode.insert(decode.end(),
                {(dir / "16.png").string(), "-depth", "8", "+adjoin", "rgba:" + (dir / "ref-%d").string()});
  RunTool(decode);
  auto reference = [&](size_t k) {
    const std::vector<uint8_t> rgba = ReadBytes(dir / ("ref-" + std::to_string(k)));
    TBitmap32 bitmap(w, h);
    EXPECT_EQ(rgba.size(), bitmap.PixelCount() * 4);
    // A size mismatch does not stop the test, so the loop also ends where a short file does.
    for (size_t i = 0; i < bitmap.PixelCount() && i * 4 + 3 < rgba.size(); ++i)
      bitmap.Bits()[i] = Color32(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]);
    return bitmap;
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    ExpectSamePixels(DecodeWithRegistry(dir / cases[k].name), reference(k), cases[k].tolerance);
  }
  const TBitmap32 opaque = DecodeWithRegistry(dir / "indexed.psd");
  ExpectSamePixels(opaque, reference(std::size(cases)));
  // Photoshop's transparent index of an indexed picture.
  const std::string indexed = BytesOf(ReadBytes(dir / "indexed.psd"));
  // The index of the first pixel's colour in the colour table (which follows the header).
  const size_t tableAt = 30;
  int index = -1;
  // The table holds 256 reds, then 256 greens, then 256 blues, so entry i is spread over offsets
  // i, 256 + i and 512 + i. The search ends at the first match.
  for (int i = 0; i < 256 && index < 0; ++i)
    if (Color32(uint8_t(indexed[tableAt + size_t(i)]), uint8_t(indexed[tableAt + 256 + size_t(i)]),
                uint8_t(indexed[tableAt + 512 + size_t(i)])) == opaque.Pixel(0, 0))
      index = i;
  ASSERT_GE(index, 0);
  TMemoryStream withIndex(WithResource(indexed, 1047, std::string{'\0', char(index)}));
  TBitmap32 keyed;
  TPSDRasterFormat().LoadImageFromStream(withIndex, keyed, 0);
  // Checked in both directions: a pixel is clear exactly when it has the first pixel's colour.
  for (int y = 0; y < keyed.Height(); ++y)
    for (int x = 0; x < keyed.Width(); ++x)
      EXPECT_EQ(AlphaComponent(keyed.Pixel(x, y)) == 0, opaque.Pixel(x, y) == opaque.Pixel(0, 0))
          << x << "," << y;
}

// A CMYK file with its profile goes to sRGB through that profile, as a colour-managed reader does.
TEST(PsdFormat, CmykThroughItsProfile) {
  KV_REQUIRE_TOOL("convert");
  const std::filesystem::path icc("/usr/share/color/icc/ghostscript");
  if (!std::filesystem::exists(icc / "default_cmyk.icc") || !std::filesystem::exists(icc / "srgb.icc"))
    KV_SKIP_MISSING() << "ghostscript's profiles are not installed (scripts/setup.sh)";
  TScratchDir dir;
  const auto file = dir / "profiled.psd";
  // The first profile says what the plasma's colours mean, the second converts them to CMYK and
  // stays embedded in the file.
  RunTool({"convert", "-seed", "5", "-size", "40x30", "plasma:", "-profile", (icc / "srgb.icc").string(),
           "-profile", (icc / "default_cmyk.icc").string(), "-depth", "8", file.string()});
  std::string pixels;
  RunTool({"convert", file.string() + "[0]", "-intent", "Relative", "-profile", (icc / "srgb.icc").string(),
           "-depth", "8", "rgba:-"},
          &pixels);
  ASSERT_EQ(pixels.size(), size_t(40 * 30 * 4));
  TBitmap32 expected(40, 30);
  for (size_t i = 0; i < expected.PixelCount(); ++i)
    expected.Bits()[i] =
        Color32(uint8_t(pixels[i * 4]), uint8_t(pixels[i * 4 + 1]), uint8_t(pixels[i * 4 + 2]));
  const TBitmap32 decoded = DecodeWithRegistry(file);
  ExpectSamePixels(decoded, expected, 3);
  // The plain formula gives other colours: the profile is what made these.
  const TBitmap32 plain = ReferencePixels(file);
  // Counts pixels whose green is more than 8 levels away from the managed result. That is beyond
  // the tolerance of 3 above, so a decoder that ignored the profile could not have passed there.
  int far = 0;
  for (size_t i = 0; i < plain.PixelCount(); ++i)
    far += std::abs(int(GreenComponent(plain.Bits()[i])) - int(GreenComponent(expected.Bits()[i]))) > 8;
  EXPECT_GT(far, 100);
}

TEST(PsdFormat, SavesWhatOthersRead) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  TPSDRasterFormat format;
  const TBitmap32 opaque = PatternBitmap(14, 9);
  format.SaveImageToFile(dir / "opaque.psd", opaque);
  ExpectSamePixels(ReferencePixels(dir / "opaque.psd"), opaque);
  // This second picture is compared only with the format's own reading, a round trip that has to
  // return each pixel unchanged.
  const TBitmap32 pattern = PatternBitmap(14, 9, true);
  format.SaveImageToFile(dir / "out.psd", pattern);
  TBitmap32 back;
  format.LoadImageFromFile(dir / "out.psd", back, 0);
  ExpectSamePixels(back, pattern);
}

TEST(PsdFormat, DamagedFilesFailCleanly) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  RunTool({"convert", "-seed", "2", "-size", "20x20", "plasma:", "-depth", "8", (dir / "a.psd").string()});
  const std::string psd = BytesOf(ReadBytes(dir / "a.psd"));
  TPSDRasterFormat format;
  TBitmap32 b;
  // The cuts leave the signature alone, part of the header, the header with the colour mode length
  // but no resource section, and half of the file.
  for (size_t cut : {size_t(4), size_t(12), size_t(30), psd.size() / 2}) {
    TMemoryStream stream(psd.substr(0, cut));
    EXPECT_THROW(format.LoadImageFromStream(stream, b, 0), ERasterFormatError) << cut;
  }
  TMemoryStream good(psd);
  EXPECT_TRUE(format.CanLoad(good));
  // Probing has to leave the stream at its start, ready for a load.
  EXPECT_EQ(good.Position(), 0);
  std::string wrongVersion = psd;
  // Bytes 4 and 5 hold the version; a PSD file has 1.
  wrongVersion[5] = 2;
  TMemoryStream bad(wrongVersion);
  EXPECT_FALSE(format.CanLoad(bad));
  std::string huge = psd;
  // Bytes 14 to 17 are the height, 18 to 21 the width. With the low byte left at 20, each becomes
  // 0x7F7F14, or 8355604, which makes about 7 x 10^13 pixels from a small file.
  for (int i : {14, 15, 16, 18, 19, 20})
    huge[size_t(i)] = i == 14 || i == 18 ? '\0' : '\x7F';
  TMemoryStream bomb(huge);
  EXPECT_THROW(format.LoadImageFromStream(bomb, b, 0), ERasterFormatError);
}

}  // namespace
