#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <lcms2.h>

#include <map>
#include <sstream>

#include "Codec/CodecTestSupport.h"
#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Libraries/Codec/JPegEx.h"
#include "Libraries/Codec/JpegProgressiveScans.h"
#include "Libraries/Codec/JpegSegments.h"
#include "Libraries/Codec/RasterFormatError.h"
#include "Libraries/Codec/RasterFormats/Jpeg.h"
#include "support/IccProfileSupport.h"
#include "support/JpegDamage.h"

namespace {

// A binary PPM or PGM as djpeg writes it.
TBitmap32 ParsePnm(const std::string& pnm) {
  std::istringstream in(pnm);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  const bool gray = magic == "P5";
  TBitmap32 bitmap(w, h);
  const size_t channels = gray ? 1 : 3;
  const size_t offset = size_t(in.tellg());
  EXPECT_EQ(pnm.size() - offset, size_t(w) * size_t(h) * channels) << "PNM size";
  if (pnm.size() - offset != size_t(w) * size_t(h) * channels) return bitmap;
  const auto* p = reinterpret_cast<const uint8_t*>(pnm.data()) + offset;
  for (size_t i = 0; i < bitmap.PixelCount(); ++i, p += channels)
    bitmap.Bits()[i] = gray ? Color32(p[0], p[0], p[0]) : Color32(p[0], p[1], p[2]);
  return bitmap;
}

TBitmap32 DjpegPixels(const std::filesystem::path& file, std::vector<std::string> options = {}) {
  std::vector<std::string> argv = {"djpeg", "-pnm"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file.string());
  std::string out;
  RunTool(argv, &out);
  return ParsePnm(out);
}

TRasterImageProperties PropertiesOf(const std::filesystem::path& file) {
  TRasterImageProperties props;
  EXPECT_TRUE(RasterFormatClassOf<TJPEGRasterFormat>().GetImageProperties(file, 1, props)) << file;
  return props;
}

// A JPEG with a JFIF header of units 0 (cjpeg's default) made from a plasma picture.
std::filesystem::path PlainJpeg(const TScratchDir& dir, const std::string& name,
                                const std::string& size = "40x30") {
  const auto ppm = dir / (name + ".ppm");
  RunTool({"convert", "-seed", "3", "-size", size, "plasma:", ppm.string()});
  RunTool({"cjpeg", "-outfile", (dir / name).string(), ppm.string()});
  return dir / name;
}

// The JPEG with an APP13 segment after its JFIF header: Photoshop resources holding a block the
// reader must pass over and the resolution block.
std::string WithPhotoshopResolution(const std::vector<uint8_t>& jpeg, int resolution, bool perCm) {
  std::string block("Photoshop 3.0\0", 14);
  auto be16 = [&](int v) {
    block += char(v >> 8);
    block += char(v & 0xFF);
  };
  block += "8BIM";
  be16(0x0425);  // a digest, odd name length padding included
  block += std::string("\1x", 2);
  block += std::string("\0\0\0\3abc\0", 8);
  block += "8BIM";
  be16(1005);
  block += std::string(2, '\0');
  block += std::string("\0\0\0\x10", 4);
  for (int i = 0; i < 2; ++i) {
    be16(resolution);
    be16(0);
    be16(perCm ? 2 : 1);
    be16(1);
  }
  const size_t jfifEnd = 4 + (size_t(jpeg[4]) << 8 | jpeg[5]);
  std::string out(jpeg.begin(), jpeg.begin() + long(jfifEnd));
  out += "\xff\xed";
  out += char((block.size() + 2) >> 8);
  out += char((block.size() + 2) & 0xFF);
  out += block;
  out.append(jpeg.begin() + long(jfifEnd), jpeg.end());
  return out;
}

TEST(JpegFormat, ResolutionComesFromJfifThenPhotoshopThenExif) {
  KV_REQUIRE_TOOL("cjpeg");
  KV_REQUIRE_TOOL("exiftool");
  TScratchDir dir;
  struct TCase {
    std::string name;
    std::vector<std::string> convertArgs;  // empty: cjpeg's JFIF with units 0
    std::vector<std::string> exiftoolArgs;
    int dpi;
  };
  const std::vector<TCase> cases = {
      {"jfif-cm", {"-units", "PixelsPerCentimeter", "-density", "118"}, {}, 300},
      {"jfif-inch", {"-units", "PixelsPerInch", "-density", "96"}, {}, 96},
      {"jfif-wins-over-exif",
       {"-units", "PixelsPerInch", "-density", "96"},
       {"-EXIF:XResolution=300", "-EXIF:YResolution=300", "-EXIF:ResolutionUnit=inches"},
       96},
      {"exif-inch",
       {},
       {"-EXIF:XResolution=300", "-EXIF:YResolution=300", "-EXIF:ResolutionUnit=inches"},
       300},
      {"exif-cm",
       {},
       {"-EXIF:XResolution=118.11", "-EXIF:YResolution=118.11", "-EXIF:ResolutionUnit=cm"},
       300},
      {"photoshop", {}, {"photoshop:300"}, 300},
      {"photoshop-per-cm", {}, {"photoshop:118:cm"}, 300},
      {"photoshop-before-exif",
       {},
       {"photoshop:150", "-EXIF:XResolution=300", "-EXIF:YResolution=300", "-EXIF:ResolutionUnit=inches"},
       150},
      {"units-0", {}, {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file;
    if (c.convertArgs.empty()) {
      file = PlainJpeg(dir, c.name + ".jpg");
    } else {
      file = dir / (c.name + ".jpg");
      std::vector<std::string> argv = {"convert", "-size", "16x8", "gradient:red-blue"};
      argv.insert(argv.end(), c.convertArgs.begin(), c.convertArgs.end());
      argv.push_back(file.string());
      RunTool(argv);
    }
    std::vector<std::string> exiftoolArgs = c.exiftoolArgs;
    if (!exiftoolArgs.empty() && exiftoolArgs[0].starts_with("photoshop:")) {
      const std::string spec = exiftoolArgs[0].substr(10);
      WriteBytes(file, WithPhotoshopResolution(ReadBytes(file), std::stoi(spec), spec.ends_with(":cm")));
      exiftoolArgs.erase(exiftoolArgs.begin());
    }
    if (!exiftoolArgs.empty()) {
      std::vector<std::string> argv = {"exiftool", "-q", "-overwrite_original"};
      argv.insert(argv.end(), exiftoolArgs.begin(), exiftoolArgs.end());
      argv.push_back(file.string());
      RunTool(argv);
    }
    const TRasterImageProperties props = PropertiesOf(file);
    EXPECT_EQ(props.XRes, c.dpi);
    EXPECT_EQ(props.YRes, c.dpi);
    // The load reports the same, and 0 stays 0 (the engine takes that as 72).
    TJPEGRasterFormat format;
    TBitmap32 bitmap;
    format.LoadImageFromFile(file, bitmap, 0);
    EXPECT_EQ(format.DPIX(), c.dpi);
    EXPECT_EQ(format.DPIY(), c.dpi);
    EXPECT_EQ(format.Width(), bitmap.Width());
    EXPECT_EQ(format.Height(), bitmap.Height());
  }
}

TEST(JpegFormat, ReportsEachExifOrientationCommentAndXmp) {
  KV_REQUIRE_TOOL("exiftool");
  TScratchDir dir;
  using enum TRasterImageOrientation;
  const TRasterImageOrientation expected[] = {rioNotSpecified, rioNotSpecified, rioFlipHorz,
                                              rioRotate180,    rioFlipVert,     rioTranspose,
                                              rioRotate90CCW,  rioTransverse,   rioRotate270CCW};
  const auto base = PlainJpeg(dir, "base.jpg");
  for (int tag = 1; tag <= 8; ++tag) {
    SCOPED_TRACE(tag);
    const auto file = dir / ("o" + std::to_string(tag) + ".jpg");
    RunTool({"exiftool", "-q", "-o", file.string(), "-Orientation#=" + std::to_string(tag),
             "-EXIF:UserComment=Kommentar " + std::to_string(tag), "-XMP-dc:Title=Titel", base.string()});
    EXPECT_EQ(PropertiesOf(file).Orientation, expected[tag]);
    TJPEGRasterFormat format;
    TBitmap32 bitmap;
    format.LoadImageFromFile(file, bitmap, 0);
    EXPECT_EQ(format.Orientation(), expected[tag]);
    EXPECT_EQ(format.Comment(), "Kommentar " + std::to_string(tag));
    EXPECT_NE(format.XMP().find("Titel"), std::string::npos) << format.XMP();
  }
  EXPECT_EQ(PropertiesOf(base).Orientation, rioNotSpecified);
}

TEST(JpegFormat, DecodesWhatDjpegDecodes) {
  KV_REQUIRE_TOOL("djpeg");
  TScratchDir dir;
  const auto png = dir / "base.png";
  RunTool({"convert", "-seed", "7", "-size", "53x37", "plasma:", png.string()});
  const std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"baseline", {"-quality", "85"}},
      {"subsampled-420", {"-sampling-factor", "2x2", "-quality", "70"}},
      {"progressive", {"-interlace", "JPEG"}},
      {"gray", {"-colorspace", "Gray"}},
      {"restart", {"-define", "jpeg:restart-interval=1"}},
  };
  for (const auto& [name, args] : variants) {
    SCOPED_TRACE(name);
    const auto file = dir / (name + ".jpg");
    std::vector<std::string> argv = {"convert", png.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file.string());
    RunTool(argv);
    ExpectSamePixels(DecodeWithRegistry(file), DjpegPixels(file));
  }
  // Arithmetic coding, sequential and progressive (as archiving tools write it): a picture whose header
  // the properties read (the join refused it for want of a frame header before).
  RunTool({"convert", png.string(), (dir / "base.ppm").string()});
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"arithmetic", {"-arithmetic"}}, {"arithmetic-progressive", {"-arithmetic", "-progressive"}}}) {
    SCOPED_TRACE(name);
    const auto file = dir / (name + ".jpg");
    std::vector<std::string> argv = {"cjpeg"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-outfile", file.string(), (dir / "base.ppm").string()});
    RunTool(argv);
    const TRasterImageProperties props = PropertiesOf(file);
    EXPECT_EQ(props.Width, 53);
    EXPECT_EQ(props.Height, 37);
    TJPEGRasterFormat format;
    TBitmap32 bitmap;
    format.LoadImageFromFile(file, bitmap, 0);
    EXPECT_TRUE(format.Warnings().empty()) << format.Warnings().front();
    ExpectSamePixels(bitmap, DjpegPixels(file));
  }

  // Scaled and fast decoding follow the library's own options.
  const auto file = dir / "baseline.jpg";
  TJPEGImageEx jpeg;
  TFileStream in(file, TFileMode::OpenRead);
  jpeg.LoadFromStream(in);
  jpeg.SetScale(TJPEGScale::jsQuarter);
  EXPECT_EQ(jpeg.Width(), 14);
  EXPECT_EQ(jpeg.Height(), 10);
  TBitmap32 quarter;
  jpeg.AssignTo(quarter);
  ExpectSamePixels(quarter, DjpegPixels(file, {"-scale", "1/4"}));
  jpeg.SetScale(TJPEGScale::jsFullSize);
  jpeg.SetPerformance(TJPEGPerformance::jpBestSpeed);
  TBitmap32 fast;
  jpeg.AssignTo(fast);
  ExpectSamePixels(fast, DjpegPixels(file, {"-dct", "fast"}));
  // The 8-bit pixel format asks the library for 236 colours, also of a picture read scan by scan.
  jpeg.SetPerformance(TJPEGPerformance::jpBestQuality);
  jpeg.SetPixelFormat(TJPEGPixelFormat::jf8Bit);
  TBitmap32 quantized;
  jpeg.AssignTo(quantized);
  ExpectSamePixels(quantized, DjpegPixels(file, {"-colors", "236"}));
  TJPEGImageEx progressive;
  progressive.LoadFromBytes(ReadBytes(dir / "progressive.jpg"));
  progressive.SetPixelFormat(TJPEGPixelFormat::jf8Bit);
  progressive.AssignTo(quantized);
  ExpectSamePixels(quantized, DjpegPixels(dir / "progressive.jpg", {"-colors", "236"}));
}

// An RGB profile far from sRGB (wide primaries, gamma 1.8).
std::vector<uint8_t> WideGamutProfile() {
  const cmsCIExyY white = {0.3457, 0.3585, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  std::vector<uint8_t> bytes = SaveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(gamma);
  return bytes;
}

// A gray profile of gamma 1.0, far from sRGB's curve.
std::vector<uint8_t> LinearGrayProfile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.0);
  std::vector<uint8_t> bytes = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  return bytes;
}

TEST(JpegFormat, EmbeddedProfileIsConvertedToSrgbAsJpgiccDoes) {
  KV_REQUIRE_TOOL("jpgicc");
  KV_REQUIRE_TOOL("exiftool");
  TScratchDir dir;
  struct TCase {
    std::string name;
    std::vector<uint8_t> profile;
    std::vector<std::string> picture;
  };
  const std::vector<TCase> cases = {
      {"rgb", WideGamutProfile(), {"gradient:#20c040-#f08010"}},
      {"gray", LinearGrayProfile(), {"gradient:#202020-#e0e0e0", "-colorspace", "Gray"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto icc = dir / (c.name + ".icc");
    WriteBytes(icc, BytesOf(c.profile));
    const auto file = dir / (c.name + "-tagged.jpg");
    std::vector<std::string> argv = {"convert", "-size", "48x32"};
    argv.insert(argv.end(), c.picture.begin(), c.picture.end());
    argv.insert(argv.end(), {"-quality", "95", file.string()});
    RunTool(argv);
    RunTool({"exiftool", "-q", "-overwrite_original", "-ICC_Profile<=" + icc.string(), file.string()});
    // jpgicc converts the same rows with intent 1; its output is compressed again at quality 100, so
    // the comparison is against what djpeg makes of that file.
    const auto converted = dir / (c.name + "-srgb.jpg");
    RunTool({"jpgicc", "-t", "1", "-q", "100", file.string(), converted.string()});
    const TBitmap32 ours = DecodeWithRegistry(file);
    ExpectSamePixels(ours, DjpegPixels(converted), 1);
    // Without the profile the pixels are the stored ones, which differ a lot.
    const TBitmap32 raw = DjpegPixels(file);
    int far = 0;
    for (size_t i = 0; i < raw.PixelCount(); ++i)
      far += std::abs(int(RedComponent(raw.Bits()[i])) - int(RedComponent(ours.Bits()[i]))) > 10;
    EXPECT_GT(far, int(raw.PixelCount() / 2));
  }
}

TEST(JpegFormat, IccProfileNeedsAllItsChunks) {
  auto chunk = [](int sequence, int count, const std::string& data) {
    std::string s("ICC_PROFILE\0", 12);
    s += char(sequence);
    s += char(count);
    return s + data;
  };
  const std::vector<std::string> four = {chunk(2, 4, "bb"), chunk(1, 4, "aa"), chunk(4, 4, "dd"),
                                         chunk(3, 4, "cc")};
  auto assemble = [](const std::vector<std::string>& segments) {
    std::vector<std::span<const uint8_t>> spans;
    for (const auto& s : segments)
      spans.emplace_back(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    const std::vector<uint8_t> p = AssembleIccProfile(spans);
    return std::string(p.begin(), p.end());
  };
  EXPECT_EQ(assemble(four), "aabbccdd");
  EXPECT_EQ(assemble({four[0], four[1], four[2]}), "");               // third chunk missing
  EXPECT_EQ(assemble({four[0], four[1], four[2], four[2]}), "");      // one chunk twice
  EXPECT_EQ(assemble({chunk(0, 1, "xx"), chunk(1, 1, "yy")}), "yy");  // chunks count from 1
  EXPECT_EQ(assemble({chunk(1, 0, "xx")}), "");                       // a count of 0
  EXPECT_EQ(assemble({std::string("ICC_PROFILE\0\1\1", 14)}), "");    // no data after the head
}

// A 16 x 16 CMYK JPEG of one stored colour, kept as CMYK (no YCCK transform), with or without the
// Adobe marker.
void WriteCmykJpeg(const std::filesystem::path& file, const uint8_t stored[4], bool adobeMarker) {
  jpeg_compress_struct ci{};
  jpeg_error_mgr err{};
  ci.err = jpeg_std_error(&err);
  jpeg_create_compress(&ci);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&ci, &out, &size);
  ci.image_width = ci.image_height = 16;
  ci.input_components = 4;
  ci.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&ci);
  jpeg_set_colorspace(&ci, JCS_CMYK);
  ci.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&ci, 100, TRUE);
  jpeg_start_compress(&ci, TRUE);
  uint8_t row[16 * 4];
  for (int x = 0; x < 16; ++x)
    std::memcpy(row + x * 4, stored, 4);
  while (ci.next_scanline < 16) {
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&ci, rows, 1);
  }
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  WriteBytes(file, std::string(out, out + size));
  std::free(out);
}

TEST(JpegFormat, CmykPicturesUseTheFixedFormula) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  auto channel = [](int c, int m, int y, int k, int wc, int wm, int wy, int wk) {
    return uint8_t(std::max(0, 254 - ((wc * c + wm * m + wy * y + wk * k) >> 7)));
  };
  // Stored bytes are inverted ink, as Adobe writes them: 255 is no ink.
  auto expected = [&](const uint8_t s[4]) {
    const int c = 255 - s[0], m = 255 - s[1], y = 255 - s[2], k = 255 - s[3];
    return Color32(channel(c, m, y, k, 111, 2, 7, 36), channel(c, m, y, k, 30, 87, 15, 30),
                   channel(c, m, y, k, 15, 44, 80, 24));
  };
  const uint8_t none[4] = {255, 255, 255, 255}, all[4] = {0, 0, 0, 0}, mixed[4] = {204, 153, 102, 230};
  EXPECT_EQ(expected(none), Color32(254, 254, 254));
  EXPECT_EQ(expected(all), Color32(0, 0, 0));
  for (const uint8_t* stored : {none, all, mixed}) {
    for (const bool adobe : {true, false}) {
      SCOPED_TRACE(std::to_string(stored[0]) + (adobe ? " with Adobe marker" : " without"));
      const auto file = dir / "cmyk.jpg";
      WriteCmykJpeg(file, stored, adobe);
      TBitmap32 want(16, 16);
      want.Clear(expected(stored));
      ExpectSamePixels(DecodeWithRegistry(file), want, 1);
    }
  }
  // ImageMagick writes CMYK as YCCK with the Adobe marker; the library turns it back into CMYK.
  const auto ycck = dir / "ycck.jpg";
  RunTool({"convert", "-size", "16x16", "xc:cmyk(51,102,153,25)", "-quality", "100", ycck.string()});
  TBitmap32 want(16, 16);
  want.Clear(expected(mixed));
  ExpectSamePixels(DecodeWithRegistry(ycck), want, 2);
}

// A picture stored in CMYK is read as its inks stand, in baseline and arithmetic coding alike: ImageMagick
// reads the same inks (the samples are stored inverted, an Adobe segment says so), and its RGB pixels are
// those djpeg gives, black ink alone black (the fixed formula of the bitmap decode makes it 183, text too
// pale to read). Without an Adobe segment the samples are not inverted; a profile of the file comes with
// them, and its RGB pixels go through it as jpgicc converts them. A picture of other colours is no CMYK
// picture.
TEST(JpegFormat, CmykPicturesKeepTheirInks) {
  for (const char* tool : {"convert", "djpeg", "jpegtran", "exiftool", "jpgicc"})
    KV_REQUIRE_TOOL(tool);
  TScratchDir dir;
  const auto baseline = dir / "cmyk.jpg", arithmetic = dir / "arithmetic.jpg";
  RunTool({"convert", "-seed", "3", "-size", "48x32", "plasma:", "-fill", "black", "-draw",
           "rectangle 4,4 20,12", "-colorspace", "CMYK", "-quality", "92", baseline.string()});
  RunTool({"jpegtran", "-arithmetic", "-copy", "all", "-outfile", arithmetic.string(), baseline.string()});
  for (const auto& file : {baseline, arithmetic}) {
    SCOPED_TRACE(file.filename().string());
    TJPEGRasterFormat format;
    TCmykPicture picture;
    ASSERT_TRUE(format.LoadCmykFromFile(file, picture, 0));
    EXPECT_TRUE(format.Warnings().empty()) << format.Warnings().front();
    EXPECT_TRUE(picture.Inverted);
    EXPECT_TRUE(picture.Profile.empty());
    ASSERT_EQ(picture.Width(), 48);
    ASSERT_EQ(picture.Height(), 32);
    std::string inks;
    RunTool({"convert", file.string(), "-depth", "8", "cmyk:-"}, &inks);
    ASSERT_EQ(inks.size(), picture.Samples.PixelCount() * 4);
    const auto* samples = reinterpret_cast<const uint8_t*>(picture.Samples.Bits());
    int far = 0;
    for (size_t i = 0; i < inks.size(); ++i)
      far += std::abs(int(uint8_t(~samples[i])) - int(uint8_t(inks[i]))) > 1;
    EXPECT_EQ(far, 0);
    TBitmap32 rgb;
    CmykToRgbBitmap(picture, rgb);
    ExpectSamePixels(rgb, DjpegPixels(file));
    EXPECT_LE(RedComponent(rgb.Pixel(10, 8)), 8);
    // Converted in place, the samples become the same pixels.
    CmykToRgbBitmap(picture, picture.Samples);
    ExpectSamePixels(picture.Samples, rgb);
  }
  // Without an Adobe segment: the stored bytes are the inks.
  const uint8_t stored[4] = {10, 200, 30, 70};
  WriteCmykJpeg(dir / "plain-cmyk.jpg", stored, false);
  TCmykPicture plain;
  ASSERT_TRUE(TJPEGRasterFormat().LoadCmykFromFile(dir / "plain-cmyk.jpg", plain, 0));
  EXPECT_FALSE(plain.Inverted);
  const auto* first = reinterpret_cast<const uint8_t*>(plain.Samples.Bits());
  for (int c = 0; c < 4; ++c)
    EXPECT_NEAR(first[c], stored[c], 1) << c;
  // With a CMYK profile the RGB pixels are its colours.
  const std::filesystem::path cmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (MachineHasFile(cmykProfile)) {
    const auto tagged = dir / "tagged.jpg", converted = dir / "tagged-srgb.jpg";
    std::filesystem::copy_file(baseline, tagged);
    RunTool(
        {"exiftool", "-q", "-overwrite_original", "-ICC_Profile<=" + cmykProfile.string(), tagged.string()});
    TCmykPicture picture;
    ASSERT_TRUE(TJPEGRasterFormat().LoadCmykFromFile(tagged, picture, 0));
    EXPECT_EQ(picture.Profile, ReadBytes(cmykProfile));
    TBitmap32 rgb;
    CmykToRgbBitmap(picture, rgb);
    // jpgicc's output is compressed again at quality 100.
    RunTool({"jpgicc", "-t", "1", "-q", "100", tagged.string(), converted.string()});
    ExpectSamePixels(rgb, DjpegPixels(converted), 3);
    EXPECT_GT(RedComponent(rgb.Pixel(10, 8)), 30);  // the profile's black, not the formula's
  }
  // An RGB picture is none.
  TCmykPicture none;
  EXPECT_FALSE(TJPEGRasterFormat().LoadCmykFromFile(PlainJpeg(dir, "rgb.jpg"), none, 0));
  EXPECT_TRUE(none.Empty());
}

// Data the JPEG library decodes with a warning is a picture, read as the library reads it. Damage is
// what the data lose, not what the library notes: a file with junk after a segment (also junk holding a
// stuffed zero, whose FF 00 the properties read as a segment that swallowed the frame header, and junk
// between the scans of a progressive file, called damage before), an APP13 or APP14
// segment shorter than its bytes, an unknown JFIF version or Adobe transform, or without its end marker
// (also a progressive one) gives every row and no warning; a file cut in half, one whose codes do not
// decode, one whose decoder lost step with its data (bytes flipped, left over before the end marker:
// read as sound before), a progressive one cut before its last scan, and an arithmetic-coded one cut
// short (read as sound before) give one warning naming the loss. The properties (which the join asks first)
// refuse none of them, and the check without a full decode finds the same.
TEST(JpegFormat, OnlyDataLostIsDamage) {
  KV_REQUIRE_TOOL("cjpeg");
  TScratchDir dir;
  const auto file = PlainJpeg(dir, "good.jpg", "64x48");
  const std::vector<uint8_t> bytes = ReadBytes(file);
  RunTool({"cjpeg", "-progressive", "-outfile", (dir / "progressive.jpg").string(),
           (dir / "good.jpg.ppm").string()});
  const std::vector<uint8_t> progressive = ReadBytes(dir / "progressive.jpg");
  const size_t jfifEnd = 4 + (size_t(bytes[4]) << 8 | bytes[5]);
  auto inserted = [&](const std::string& segment) {
    return std::string(bytes.begin(), bytes.begin() + long(jfifEnd)) + segment +
           std::string(bytes.begin() + long(jfifEnd), bytes.end());
  };
  // Stuffed bytes of all ones in the middle of the picture data: the file is whole, its codes are not.
  auto badCodes = [&] {
    std::string data(bytes.begin(), bytes.end());
    const size_t scan = data.find("\xFF\xDA");
    data.replace(scan + (data.size() - scan) / 2, 8, std::string("\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 8));
    return data;
  };
  std::string jfif2(bytes.begin(), bytes.end());
  ASSERT_EQ(jfif2.substr(6, 5), std::string("JFIF\0", 5));
  jfif2[11] = 2, jfif2[12] = 1;
  const std::string lastScanMissing(
      progressive.begin(),
      progressive.begin() + long(std::string(progressive.begin(), progressive.end()).rfind("\xFF\xDA")));
  // Junk after the table segment that follows the first scan, between the scans of a progressive file.
  std::string betweenScans(progressive.begin(), progressive.end());
  {
    const size_t table = betweenScans.find("\xFF\xC4", betweenScans.find("\xFF\xDA"));
    ASSERT_NE(table, std::string::npos);
    const size_t end =
        table + 2 + (size_t(uint8_t(betweenScans[table + 2])) << 8 | uint8_t(betweenScans[table + 3]));
    betweenScans.insert(end, "xyz");
  }
  // Arithmetic coding cut at 60 %: its decoder reads on through zeros without a warning of its own.
  RunTool({"cjpeg", "-arithmetic", "-outfile", (dir / "arithmetic.jpg").string(),
           (dir / "good.jpg.ppm").string()});
  const std::vector<uint8_t> arithmetic = ReadBytes(dir / "arithmetic.jpg");
  // An Adobe segment of an unknown colour transform in place of the JFIF header (which would decide).
  const std::string adobeInstead = std::string(bytes.begin(), bytes.begin() + 2) +
                                   std::string(
                                       "\xFF\xEE\x00\x0E"
                                       "Adobe\x00\x64\x00\x00\x00\x00\x07",
                                       16) +
                                   std::string(bytes.begin() + long(jfifEnd), bytes.end());
  struct TCase {
    const char* name;
    std::string data;
    const char* loss;  // nullptr: none
  };
  const std::string flipped =
      FlipWhereTheDecoderLosesStep(std::string(bytes.begin(), bytes.end()), dir / "try.jpg");
  ASSERT_FALSE(flipped.empty()) << "no flip djpeg reads out of step";
  const std::vector<TCase> cases = {
      {"junk after a segment", inserted("xyz"), nullptr},
      {"junk holding a stuffed zero between segments", inserted(std::string("x\xFF\x00y", 4)), nullptr},
      {"progressive, junk between its scans", betweenScans, nullptr},
      {"short APP13",
       inserted(std::string("\xFF\xED\x00\x04"
                            "8B"
                            "IM\x03\xED",
                            10)),
       nullptr},
      {"short APP14",
       inserted(std::string("\xFF\xEE\x00\x05"
                            "Ado"
                            "be\x00\x64\x00",
                            11)),
       nullptr},
      {"JFIF version 2.01", jfif2, nullptr},
      {"unknown Adobe transform", adobeInstead, nullptr},
      {"no end marker", std::string(bytes.begin(), bytes.end() - 2), nullptr},
      {"progressive, no end marker", std::string(progressive.begin(), progressive.end() - 2), nullptr},
      {"cut in half", std::string(bytes.begin(), bytes.begin() + long(bytes.size() / 2)),
       "die JPEG-Datei endet vorzeitig"},
      {"codes no table holds", badCodes(), "ungültiger Huffman-Code"},
      {"bytes flipped in the picture data", flipped, "überzählige Bytes vor einer Marke"},
      {"progressive, last scan missing", lastScanMissing, "die JPEG-Datei endet vorzeitig"},
      {"arithmetic, cut at 60 %",
       std::string(arithmetic.begin(), arithmetic.begin() + long(arithmetic.size() * 3 / 5)),
       "die JPEG-Datei endet vorzeitig"},
      // Eleven bytes of its picture data replaced: a magnitude no coefficient has (the warning had no text).
      {"arithmetic codes that do not decode",
       BytesOf(ReadBytes(std::filesystem::path(KV_FIXTURE_DIR) / "pictures" / "bad-arithmetic-code.jpg")),
       "beschädigte JPEG-Daten: ungültiger arithmetischer Code"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto damaged = dir / "damaged.jpg";
    WriteBytes(damaged, c.data);
    TRasterImageProperties props;
    std::string cause;
    EXPECT_TRUE(RasterFormatClassOf<TJPEGRasterFormat>().GetImageProperties(damaged, 1, props, &cause))
        << cause;
    EXPECT_EQ(props.Width, 64);
    TJPEGRasterFormat format;
    TBitmap32 bitmap;
    ASSERT_NO_THROW(format.LoadImageFromFile(damaged, bitmap, 0));
    const std::string loss =
        JpegDataLoss(std::span(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()));
    if (c.loss) {
      ASSERT_EQ(format.Warnings().size(), 1u);
      EXPECT_NE(format.Warnings().front().find(c.loss), std::string::npos) << format.Warnings().front();
      EXPECT_EQ(loss, format.Warnings().front());
    } else {
      EXPECT_TRUE(format.Warnings().empty()) << format.Warnings().front();
      EXPECT_EQ(loss, "");
    }
    // djpeg decodes the same pixels and notes each of them with its exit status 2 (warnings).
    std::string pnm;
    EXPECT_EQ(RunProgram({"djpeg", "-pnm", damaged.string()}, &pnm), 2);
    ExpectSamePixels(bitmap, ParsePnm(pnm));
  }
  // A sound file has no warnings; one reader's warnings do not stay for the next picture.
  TJPEGRasterFormat format;
  TBitmap32 bitmap;
  WriteBytes(dir / "cut.jpg", cases.back().data);
  format.LoadImageFromFile(dir / "cut.jpg", bitmap, 0);
  ASSERT_FALSE(format.Warnings().empty());
  format.LoadImageFromFile(file, bitmap, 0);
  EXPECT_TRUE(format.Warnings().empty());
  EXPECT_EQ(JpegDataLoss(bytes), "");
}

// The scans of a progressive picture are checked without its coefficients (JpegProgressiveScans.h) as
// the JPEG library reads them: cut at every few bytes from its first scan on, and with a byte or eight
// bytes inverted at every few places of its picture data, the check names the very loss the full decode
// names, and none where it names none; where the decode refuses the data the check does not find them
// sound. Pictures of four kinds: colour with subsampled chroma, the same with a restart marker after every
// row of units, gray, and CMYK as ImageMagick writes it.
TEST(JpegFormat, ProgressiveCheckMeetsWhatTheDecodeMeets) {
  KV_REQUIRE_TOOL("cjpeg");
  TScratchDir dir;
  RunTool({"convert", "-seed", "9", "-size", "96x72", "plasma:", (dir / "p.ppm").string()});
  RunTool({"convert", (dir / "p.ppm").string(), "-colorspace", "gray", (dir / "p.pgm").string()});
  RunTool({"cjpeg", "-progressive", "-outfile", (dir / "colour.jpg").string(), (dir / "p.ppm").string()});
  RunTool({"cjpeg", "-progressive", "-restart", "1", "-outfile", (dir / "restarts.jpg").string(),
           (dir / "p.ppm").string()});
  RunTool({"cjpeg", "-progressive", "-outfile", (dir / "gray.jpg").string(), (dir / "p.pgm").string()});
  RunTool({"convert", (dir / "p.ppm").string(), "-colorspace", "CMYK", "-interlace", "JPEG", "-quality", "80",
           (dir / "cmyk.jpg").string()});
  size_t sound = 0, refused = 0;
  std::map<std::string, size_t> losses;  // by the words of the loss, less its numbers
  for (const char* name : {"colour.jpg", "restarts.jpg", "gray.jpg", "cmyk.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = ReadBytes(dir / name);
    const std::string text(whole.begin(), whole.end());
    const size_t scan = text.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    std::vector<std::vector<uint8_t>> variants;
    for (size_t keep = scan; keep < whole.size(); keep += 5)
      variants.emplace_back(whole.begin(), whole.begin() + long(keep));
    for (size_t at = scan + 12; at + 8 < whole.size(); at += 9)
      for (const size_t count : {size_t(1), size_t(8)}) {
        std::vector<uint8_t> flipped = whole;
        for (size_t i = at; i < at + count; ++i)
          flipped[i] = uint8_t(~flipped[i]);
        variants.push_back(std::move(flipped));
      }
    for (const std::vector<uint8_t>& data : variants) {
      std::string decodeLoss;
      bool decodeRefused = false;
      try {
        TJPEGRasterFormat format;
        TBitmap32 bitmap;
        TMemoryStream stream(data);
        format.LoadImageFromStream(stream, bitmap, 0);
        if (!format.Warnings().empty()) decodeLoss = format.Warnings().front();
      } catch (const ERasterFormatError&) {
        decodeRefused = true;
      }
      std::string checkLoss;
      bool checkRefused = false;
      try {
        checkLoss = JpegDataLoss(data);
      } catch (const EJPEG&) {
        checkRefused = true;
      }
      const std::string where = "length " + std::to_string(data.size());
      if (decodeRefused) {
        ++refused;
        EXPECT_TRUE(checkRefused || !checkLoss.empty()) << where;
      } else {
        EXPECT_FALSE(checkRefused) << where;
        EXPECT_EQ(checkLoss, decodeLoss) << where;
        if (decodeLoss.empty())
          ++sound;
        else
          ++losses[decodeLoss.substr(0, decodeLoss.find_first_of("0123456789"))];
      }
    }
  }
  // Every kind of loss was met, and sound and refused data too.
  for (const char* kind :
       {"die JPEG-Datei endet vorzeitig", "beschädigte JPEG-Daten: ungültiger Huffman-Code",
        "beschädigte JPEG-Daten: ein Datensegment endet vorzeitig",
        "beschädigte JPEG-Daten: eine Neustartmarke fehlt", "beschädigte JPEG-Daten: "})
    EXPECT_GT(losses[kind], 0u) << kind;
  EXPECT_GT(sound, 4u);
  EXPECT_GT(refused, 0u);
  std::printf("progressive variants: %zu sound, %zu refused\n", sound, refused);
  for (const auto& [kind, count] : losses)
    std::printf("  %zu: %s\n", count, kind.c_str());
}

// The check of a progressive picture holds a bit for each coefficient its AC scans reach, made once the
// component's first AC scan begins (a picture of 512 x 384 announces 24 KB to the allocation hook where
// the JPEG library holds 384 KB), and no more than it is allowed: beyond, it stops without looking further.
// It reads no more than a hundred passes over the picture's blocks: a file whose band of coefficients is
// refined over and over from a few hundred bytes a cycle is read whole up to that (nine cycles: ninety
// passes) and left unchecked beyond (ten cycles, and a thousand, which the library would read block by
// block ten thousand times). A header of 30000 x 30000 pixels over the data of 512 x 384 is found short in
// its first scan, before any bit is allocated.
TEST(JpegFormat, ProgressiveCheckIsBoundedInMemoryAndWork) {
  KV_REQUIRE_TOOL("cjpeg");
  TScratchDir dir;
  RunTool({"convert", "-seed", "4", "-size", "512x384", "plasma:", "-colorspace", "gray",
           (dir / "gray.pgm").string()});
  RunTool({"cjpeg", "-progressive", "-outfile", (dir / "gray.jpg").string(), (dir / "gray.pgm").string()});
  const std::vector<uint8_t> gray = ReadBytes(dir / "gray.jpg");
  uint64_t announced = 0;
  {
    const TRasterAllocationScope hook([&](uint64_t bytes) { announced = std::max(announced, bytes); });
    EXPECT_EQ(JpegDataLoss(gray), "");
  }
  const uint64_t blocks = (512 / 8) * (384 / 8);
  EXPECT_EQ(announced, blocks * 8);
  const TJpegScansReading tight = ReadProgressiveScans(gray, JpegSegmentGaps(gray), blocks * 8 - 1, 100);
  EXPECT_EQ(tight.Outcome, TJpegScansReading::jsoTooMuch);
  EXPECT_TRUE(tight.MemoryBound);
  EXPECT_EQ(tight.MemoryNeeded, blocks * 8);

  for (const int cycles : {9, 10, 1000}) {
    SCOPED_TRACE(cycles);
    const std::string refined = RefinedOverAndOver(dir.Path(), cycles);
    ASSERT_FALSE(refined.empty());
    WriteBytes(dir / "refined.jpg", refined);
    std::string said;
    if (cycles < 1000) {
      EXPECT_EQ(
          RunProgram({"sh", "-c", "djpeg -outfile /dev/null \"$0\" 2>&1", (dir / "refined.jpg").string()},
                     &said),
          0);
      EXPECT_EQ(said, "");
    }
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(refined.data()), refined.size());
    if (cycles == 9) {
      EXPECT_EQ(JpegDataLoss(bytes), "");
      continue;
    }
    try {
      JpegDataLoss(bytes);
      ADD_FAILURE() << "checked whole";
    } catch (const EJpegUnchecked& unchecked) {
      EXPECT_EQ(unchecked.Message(), "die Bilddaten haben zu viele Durchgänge für eine Prüfung");
    }
  }

  std::vector<uint8_t> bomb = gray;
  const size_t frame = std::string(bomb.begin(), bomb.end()).find("\xFF\xC2");
  ASSERT_NE(frame, std::string::npos);
  for (const size_t at : {frame + 5, frame + 7}) {
    bomb[at] = uint8_t(30000 >> 8);
    bomb[at + 1] = uint8_t(30000 & 0xFF);
  }
  announced = 0;
  {
    const TRasterAllocationScope hook([&](uint64_t bytes) { announced = std::max(announced, bytes); });
    EXPECT_EQ(JpegDataLoss(bomb), "beschädigte JPEG-Daten: ein Datensegment endet vorzeitig");
  }
  EXPECT_EQ(announced, 0u);
}

// The JPEG library reads the scans of a picture of several scans up to a hundred passes over its blocks
// (a scan counted by the blocks it codes, when its header has been read): a file that sends and refines
// the same coefficients over and over from a few bytes a scan, thousands of times, was read scan by
// scan to its end. The decode makes the picture of the scans before the one past the bound and names how
// many it read; the data past it are never read (a marker the library refuses there is not met, one just
// before it is). A decode of the samples, and a check of data the library reads for it, stop there and say
// why. So for a progressive picture (a hundred scans of its 4096 blocks) and a sequential one whose first
// component is sent again and again (four hundred scans of a third of its blocks).
TEST(JpegFormat, ScansAreReadUpToAHundredPassesOverThePicture) {
  struct TCase {
    const char* name;
    bool progressive;
    int scans, poison;
    int read;             // the scans a decode reads before it stops; 0: all of them
    const char* refused;  // the library's refusal, met before the bound
  };
  const char* const kBadMarker = "JPEG Fehler: unbekannte JPEG-Marke 2 (Fehlercode: ";
  for (const TCase& c : std::vector<TCase>{
           {"progressive, a hundred passes", true, 100, 0, 0, nullptr},
           {"progressive, thousands of scans", true, 3000, 0, 100, nullptr},
           {"progressive, a bad marker after a hundred", true, 300, 101, 0, kBadMarker},
           {"progressive, a bad marker after the scan past them", true, 300, 102, 100, nullptr},
           {"sequential, a hundred passes", false, 400, 0, 0, nullptr},
           {"sequential, a thousand scans", false, 1000, 0, 400, nullptr},
           {"sequential, a bad marker after four hundred", false, 500, 401, 0, kBadMarker},
           {"sequential, a bad marker after the scan past them", false, 500, 402, 400, nullptr}}) {
    SCOPED_TRACE(c.name);
    const std::string jpeg = JpegOfRepeatedScans(c.progressive, c.scans, c.poison);
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
    TJPEGRasterFormat format;
    TBitmap32 bitmap;
    TMemoryStream stream(std::vector<uint8_t>(data.begin(), data.end()));
    try {
      format.LoadImageFromStream(stream, bitmap, 0);
      EXPECT_EQ(c.refused, nullptr);
      EXPECT_EQ(format.Warnings(),
                c.read ? std::vector<std::string>{"die Bilddaten haben zu viele Durchgänge; nur die ersten " +
                                                  std::to_string(c.read) + " wurden gelesen"}
                       : std::vector<std::string>{});
      // Every scan read whole: the picture is the one shade its DC values give.
      const int size = c.progressive ? 512 : 256;
      ASSERT_EQ(bitmap.Width(), size);
      EXPECT_EQ(std::count(bitmap.Bits(), bitmap.Bits() + bitmap.PixelCount(),
                           c.progressive ? Color32(128, 128, 128) : bitmap.Bits()[0]),
                int64_t(size) * size);
    } catch (const ERasterFormatError& error) {
      ASSERT_NE(c.refused, nullptr) << error.Message();
      EXPECT_NE(error.Message().find(c.refused), std::string::npos) << error.Message();
    }

    try {
      const TJpegSamples samples = DecodeJpegSamples(data, -1, c.progressive ? 512 : 256,
                                                     c.progressive ? 512 : 256, c.progressive ? 1 : 3);
      EXPECT_TRUE(samples.Decoded);
      EXPECT_TRUE(c.read == 0 && c.refused == nullptr);
    } catch (const EJPEG& error) {
      EXPECT_EQ(error.Message().rfind(
                    c.refused ? c.refused : "JPEG Fehler: die Bilddaten haben zu viele Durchgänge", 0),
                0u)
          << error.Message();
    }

    // The check of a progressive Huffman-coded picture reads its scans itself (above); the library reads
    // the others.
    if (c.progressive) continue;
    try {
      EXPECT_EQ(JpegDataLoss(data), "");
      EXPECT_TRUE(c.read == 0 && c.refused == nullptr);
    } catch (const EJpegUnchecked& unchecked) {
      EXPECT_NE(c.read, 0);
      EXPECT_EQ(unchecked.Message(), "die Bilddaten haben zu viele Durchgänge für eine Prüfung");
    } catch (const EJPEG& error) {
      ASSERT_NE(c.refused, nullptr) << error.Message();
      EXPECT_EQ(error.Message().rfind(c.refused, 0), 0u) << error.Message();
    }
  }
}

TEST(JpegFormat, DamagedAndUnsupportedDataFailWithTheLibraryText) {
  KV_REQUIRE_TOOL("cjpeg");
  TScratchDir dir;
  const auto file = PlainJpeg(dir, "good.jpg", "64x64");
  const std::vector<uint8_t> bytes = ReadBytes(file);
  // Cut before its frame header, the file holds no picture at all.
  for (size_t keep : {size_t(2), size_t(120)}) {
    SCOPED_TRACE(keep);
    const auto cut = dir / "cut.jpg";
    WriteBytes(cut, std::string(bytes.begin(), bytes.begin() + long(keep)));
    TJPEGRasterFormat format;
    TBitmap32 bitmap;
    try {
      format.LoadImageFromFile(cut, bitmap, 0);
      ADD_FAILURE() << "truncated JPEG loaded";
    } catch (const ERasterFormatError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("cut.jpg"), std::string::npos) << text;
      EXPECT_NE(text.find("JPEG Fehler"), std::string::npos) << text;
      EXPECT_NE(text.find("(Fehlercode: "), std::string::npos) << text;
    }
  }
  // A picture above the pixel limit is refused before its pixels are allocated.
  SetRasterPixelLimit(64 * 63);
  TBitmap32 bitmap;
  EXPECT_THROW(TJPEGRasterFormat().LoadImageFromFile(file, bitmap, 0), ERasterFormatError);
  SetRasterPixelLimit(0);

  EXPECT_TRUE(RasterFormatClassOf<TJPEGRasterFormat>().CanLoad(file));
  EXPECT_FALSE(RasterFormatClassOf<TJPEGRasterFormat>().CanLoad(dir / "good.jpg.ppm"));

  // Frames the library does not decode have a header all the same: the properties read it, and the load
  // fails with the library's cause, on one line (it stands inside the join's message).
  auto withFrame = [&](uint8_t marker, uint8_t precision) {
    std::string data(bytes.begin(), bytes.end());
    const size_t frame = data.find("\xFF\xC0");
    data[frame + 1] = char(marker);
    data[frame + 4] = char(precision);
    return data;
  };
  struct TCase {
    const char* name;
    std::string data;
    const char* cause;
  };
  for (const TCase& c : std::vector<TCase>{
           {"lossless", withFrame(0xC3, 8), "diese Art von JPEG-Datei wird nicht unterstützt"},
           {"hierarchical", withFrame(0xC5, 8), "diese Art von JPEG-Datei wird nicht unterstützt"},
           {"12 bits", withFrame(0xC0, 12), "die Genauigkeit von 12 Bit wird nicht unterstützt"}}) {
    SCOPED_TRACE(c.name);
    const auto odd = dir / "odd.jpg";
    WriteBytes(odd, c.data);
    const TRasterImageProperties props = PropertiesOf(odd);
    EXPECT_EQ(props.Width, 64);
    TBitmap32 picture;
    try {
      TJPEGRasterFormat().LoadImageFromFile(odd, picture, 0);
      ADD_FAILURE() << "loaded";
    } catch (const ERasterFormatError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("JPEG Fehler: " + std::string(c.cause) + " (Fehlercode: "), std::string::npos)
          << text;
      EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    }
  }
}

TEST(JpegGraphic, HeaderDensityAndSizeRules) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  int loads = 0;
  auto load = [&](const std::vector<std::string>& args) {
    const auto file = dir / ("d" + std::to_string(loads++) + ".jpg");
    std::vector<std::string> argv = {"convert", "-size", "20x10", "xc:olive"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file.string());
    RunTool(argv);
    auto jpeg = std::make_unique<TJPEGImageEx>();
    TFileStream in(file, TFileMode::OpenRead);
    jpeg->LoadFromStream(in);
    return jpeg;
  };
  EXPECT_EQ(load({"-units", "PixelsPerCentimeter", "-density", "28"})->DPIX(), 71);
  EXPECT_EQ(load({"-units", "PixelsPerInch", "-density", "150x75"})->DPIY(), 75);
  auto undefined = load({"-units", "Undefined", "-density", "1"});
  EXPECT_EQ(undefined->DPIX(), 0);
  EXPECT_EQ(undefined->Width(), 20);
  EXPECT_EQ(undefined->Height(), 10);
  EXPECT_FALSE(undefined->Empty());
  EXPECT_FALSE(undefined->ProgressiveEncoding());
  EXPECT_TRUE(load({"-interlace", "JPEG"})->ProgressiveEncoding());
  try {
    undefined->SetWidth(5);
    ADD_FAILURE() << "width changed";
  } catch (const EInvalidGraphicOperation& e) {
    EXPECT_STREQ(e.what(), "Die Größe einer JPEG-Grafik kann nicht verändert werden");
  }
  EXPECT_THROW(undefined->SetHeight(5), EInvalidGraphicOperation);

  // A picture loaded and never decoded is saved as the very bytes it came from.
  const auto copy = dir / "copy.jpg";
  undefined->SaveToFile(copy);
  EXPECT_EQ(ReadBytes(copy), ReadBytes(dir / "d2.jpg"));

  // Shared data compares equal; stored and reloaded data is the same picture.
  TJPEGImageEx shared;
  shared.Assign(*undefined);
  EXPECT_TRUE(shared.Equals(*undefined));
  TMemoryStream stored;
  undefined->WriteData(stored);
  stored.SetPosition(0);
  TJPEGImageEx reloaded;
  reloaded.ReadData(stored);
  EXPECT_TRUE(reloaded.Equals(*undefined));
  TMemoryStream lying;
  lying.WriteBuffer("\xff\xff\x00\x00\xff\xd8", 6);
  lying.SetPosition(0);
  EXPECT_THROW(reloaded.ReadData(lying), EJPEG);
}

TEST(JpegGraphic, EncoderWritesItsSettings) {
  KV_REQUIRE_TOOL("identify");
  KV_REQUIRE_TOOL("exiftool");
  TScratchDir dir;
  TBitmap32 source(33, 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 33; ++x)
      source.SetPixel(x, y, Color32(uint8_t(x * 7), uint8_t(y * 12), 60));
  struct TCase {
    std::string name;
    bool gray, progressive, custom;
    std::string expected;  // colour space, interlace, JFIF unit and densities
  };
  const std::vector<TCase> cases = {
      {"plain", false, false, false, "sRGB None None 1 1"},
      {"gray", true, false, false, "Gray None None 1 1"},
      {"progressive", false, true, false, "sRGB JPEG None 1 1"},
      {"density", false, false, true, "sRGB None inches 150 300"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TJPEGImageEx jpeg;
    jpeg.Assign(source);
    jpeg.SetGrayscale(c.gray);
    jpeg.SetProgressiveEncoding(c.progressive);
    jpeg.SetUseCustomResolution(c.custom);
    jpeg.SetDPIX(150);
    jpeg.SetDPIY(300);
    jpeg.SetCompressionQuality(100);
    const auto viaStream = dir / (c.name + "-stream.jpg");
    {
      TFileStream out(viaStream, TFileMode::Create);
      jpeg.SaveToStream(out);
    }
    const auto direct = dir / (c.name + "-direct.jpg");
    jpeg.SaveToFile(direct);
    for (const auto& file : {viaStream, direct}) {
      std::string info, density;
      RunTool({"identify", "-format", "%[colorspace] %[interlace] ", file.string()}, &info);
      RunTool({"exiftool", "-s3", "-JFIF:ResolutionUnit", "-JFIF:XResolution", "-JFIF:YResolution",
               file.string()},
              &density);
      std::replace(density.begin(), density.end(), '\n', ' ');
      EXPECT_EQ(info + density, c.expected + " ") << file;
      // Red stays red: the rows go to the library in RGB order.
      if (!c.gray) ExpectSamePixels(ReferencePixels(file), source, 6);
    }
  }
  // The format class saves at quality 95.
  const auto saved = dir / "format.jpg";
  TJPEGRasterFormat().SaveImageToFile(saved, source);
  std::string quality;
  RunTool({"identify", "-format", "%Q", saved.string()}, &quality);
  EXPECT_EQ(quality, "95");
}

// So also while the scans of a progressive picture are read, before any row is put out.
TEST(JpegGraphic, ProgressHandlerCanCancelOrFailTheDecode) {
  KV_REQUIRE_TOOL("cjpeg");
  TScratchDir dir;
  const auto file = PlainJpeg(dir, "p.jpg", "64x48");
  RunTool({"cjpeg", "-progressive", "-outfile", (dir / "progressive.jpg").string(),
           (dir / "p.jpg.ppm").string()});
  for (const auto& [cancel, picture] : std::vector<std::pair<bool, std::filesystem::path>>{
           {true, file}, {false, file}, {true, dir / "progressive.jpg"}, {false, dir / "progressive.jpg"}}) {
    SCOPED_TRACE(picture.filename().string() + (cancel ? " cancelled" : " failed"));
    TJPEGImageEx jpeg;
    jpeg.LoadFromBytes(ReadBytes(picture));
    std::vector<TProgressStage> stages;
    jpeg.OnProgress = [&](TObject* sender, TProgressStage stage, int) {
      EXPECT_EQ(sender, &jpeg);
      stages.push_back(stage);
      if (stage != TProgressStage::psRunning) return;
      if (cancel) throw EAbort("abgebrochen");
      throw Exception("handler failed");
    };
    TBitmap32 bitmap;
    if (cancel) {
      // A cancelled decode ends quietly.
      jpeg.DecodeInto(bitmap);
    } else {
      EXPECT_THROW(jpeg.DecodeInto(bitmap), Exception);
    }
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0], TProgressStage::psStarting);
  }
  // Without a handler the same graphic decodes completely.
  TJPEGImageEx jpeg;
  jpeg.LoadFromBytes(ReadBytes(file));
  TBitmap32 bitmap;
  jpeg.AssignTo(bitmap);
  ExpectSamePixels(bitmap, DjpegPixels(file));
}

}  // namespace
