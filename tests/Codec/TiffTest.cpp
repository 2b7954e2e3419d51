#include <cstdlib>
#include <functional>

#include "Codec/CodecTestSupport.h"
#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Libraries/Codec/RasterFormats/Tiff.h"
#include "support/TiffBytes.h"

namespace {

std::filesystem::path MakeTiff(const TScratchDir& dir, const std::string& name, const std::string& size,
                               std::vector<std::string> options = {}) {
  const auto file = dir / name;
  std::vector<std::string> argv = {"convert", "-seed", "11", "-size", size, "plasma:", "-depth", "8"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file.string());
  RunTool(argv);
  return file;
}

std::string TiffInfo(const std::filesystem::path& file) {
  std::string out;
  RunTool({"tiffinfo", file.string()}, &out);
  return out;
}

#define EXPECT_HAS(text, part) \
  EXPECT_NE((text).find(part), std::string::npos) << "missing \"" << (part) << "\" in\n" << (text)

TEST(TiffFormat, DecodesWhatImageMagickDecodes) {
  KV_REQUIRE_TOOL("tiffcp");
  TScratchDir dir;
  const auto base = MakeTiff(dir, "base.tif", "37x23", {"-compress", "None"});
  const std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"lzw", {"-c", "lzw:2"}},     {"deflate", {"-c", "zip"}},     {"tiled", {"-t", "-w", "16", "-l", "16"}},
      {"strips-of-5", {"-r", "5"}}, {"planar", {"-p", "separate"}}, {"jpeg", {"-c", "jpeg"}},
  };
  for (const auto& [name, options] : variants) {
    SCOPED_TRACE(name);
    const auto file = dir / (name + ".tif");
    std::vector<std::string> argv = {"tiffcp"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(base.string());
    argv.push_back(file.string());
    RunTool(argv);
    ExpectSamePixels(DecodeWithRegistry(file), ReferencePixels(file), name == "jpeg" ? 1 : 0);
  }
  struct TMade {
    std::string name;
    std::vector<std::string> options;
  };
  const std::vector<TMade> made = {
      {"gray.tif", {"-colorspace", "Gray"}},
      {"palette.tif", {"-colors", "17", "-type", "Palette"}},
      {"bilevel-g4.tif", {"-monochrome", "-compress", "Group4"}},
      {"alpha.tif", {"-alpha", "set", "-channel", "A", "-fx", "0.5+(i+j)/120", "+channel"}},
      {"big-endian.tif", {"-endian", "MSB"}},
  };
  for (const TMade& m : made) {
    SCOPED_TRACE(m.name);
    const auto file = MakeTiff(dir, m.name, "37x23", m.options);
    // Colours under partial alpha come back from libtiff multiplied by it, within 1 after undoing that
    // while alpha is at least half; 16-bit palette entries are scaled to 8 bits a little differently.
    const bool rounded = m.name == "alpha.tif" || m.name == "palette.tif";
    ExpectSamePixels(DecodeWithRegistry(file), ReferencePixels(file), rounded ? 1 : 0);
  }
}

// Pages of CMYK samples are read as their inks, what ImageMagick reads of them (at 8 bits a sample), at
// 16 bits a sample (ImageMagick's depth for CMYK: refused as "damaged or not supported" before) and at 8,
// compressed, in tiles and in planes of their own, with the file's ICC profile; the bitmap of such a page
// is its inks on white. A page of RGB is none.
TEST(TiffFormat, CmykPagesAreReadAsTheirInks) {
  KV_REQUIRE_TOOL("tiffcp");
  TScratchDir dir;
  const auto base = MakeTiff(dir, "cmyk16.tif", "37x23", {"-colorspace", "CMYK", "-depth", "16"});
  const auto eight = MakeTiff(dir, "cmyk8.tif", "37x23", {"-colorspace", "CMYK"});
  EXPECT_HAS(TiffInfo(base), "Bits/Sample: 16");
  EXPECT_HAS(TiffInfo(base), "Photometric Interpretation: separated");
  const std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> variants = {
      {base, {"-c", "lzw"}},
      {base, {"-t", "-w", "16", "-l", "16"}},
      {eight, {"-c", "zip"}},
      {eight, {"-p", "separate"}},
      {eight, {"-t", "-w", "16", "-l", "16", "-p", "separate"}}};
  std::vector<std::filesystem::path> files = {base, eight};
  for (size_t i = 0; i < variants.size(); ++i) {
    files.push_back(dir / ("variant" + std::to_string(i) + ".tif"));
    std::vector<std::string> argv = {"tiffcp"};
    argv.insert(argv.end(), variants[i].second.begin(), variants[i].second.end());
    argv.push_back(variants[i].first.string());
    argv.push_back(files.back().string());
    RunTool(argv);
  }
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    TTIFFRasterFormat format;
    TCmykPicture picture;
    ASSERT_TRUE(format.LoadCmykFromFile(file, picture, 0));
    EXPECT_TRUE(format.Warnings().empty());
    EXPECT_FALSE(picture.Inverted);
    EXPECT_TRUE(picture.Profile.empty());
    ASSERT_EQ(picture.Width(), 37);
    ASSERT_EQ(picture.Height(), 23);
    std::string inks;
    RunTool({"convert", file.string(), "-depth", "8", "cmyk:-"}, &inks);
    ASSERT_EQ(inks.size(), picture.Samples.PixelCount() * 4);
    // 16-bit samples come to 8 bits rounded, ImageMagick's to within 1 of that.
    const bool wide = TiffInfo(file).find("Bits/Sample: 16") != std::string::npos;
    const auto* samples = reinterpret_cast<const uint8_t*>(picture.Samples.Bits());
    int far = 0;
    for (size_t i = 0; i < inks.size(); ++i)
      far += std::abs(int(samples[i]) - int(uint8_t(inks[i]))) > (wide ? 1 : 0);
    EXPECT_EQ(far, 0);
    TBitmap32 bitmap, shown;
    format.LoadImageFromFile(file, bitmap, 0);
    CmykToRgbBitmap(picture, shown);
    ExpectSamePixels(bitmap, shown);
  }
  // The profile the file holds goes with its inks.
  const std::filesystem::path profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (MachineHasFile(profile)) {
    const auto tagged =
        MakeTiff(dir, "tagged.tif", "9x7", {"-colorspace", "CMYK", "-profile", profile.string()});
    TCmykPicture picture;
    ASSERT_TRUE(TTIFFRasterFormat().LoadCmykFromFile(tagged, picture, 0));
    EXPECT_EQ(picture.Profile, ReadBytes(profile));
  }
  TCmykPicture none;
  EXPECT_FALSE(TTIFFRasterFormat().LoadCmykFromFile(MakeTiff(dir, "rgb.tif", "9x7"), none, 0));
  EXPECT_TRUE(none.Empty());
}

// Pages of one bit a pixel are read as bits (a thirty-second of a bitmap's memory), whatever their
// codec, strips and polarity; the Group 4 data of a page in one strip with its bits from the highest are
// kept for storing as they stand. Bits and bitmap are what ImageMagick decodes; a page of colours is no
// black-and-white page.
TEST(TiffFormat, BlackAndWhitePagesAreReadAsBits) {
  KV_REQUIRE_TOOL("tiffcp");
  TScratchDir dir;
  const auto base = MakeTiff(dir, "base.tif", "77x45", {"-monochrome", "-compress", "Group4"});
  const auto blackIsZero =
      MakeTiff(dir, "min-is-black.tif", "77x45",
               {"-monochrome", "-define", "quantum:polarity=min-is-black", "-compress", "Group4"});
  struct TCase {
    std::string name;
    std::filesystem::path file;
    std::vector<std::string> tiffcp;  // options that make the file from the base
    bool group4;
    bool inverted;
  };
  const std::vector<TCase> cases = {
      {"one G4 strip", base, {}, true, false},
      {"G4 in strips of 8 rows", dir / "strips.tif", {"-c", "g4", "-r", "8"}, false, false},
      {"G3", dir / "g3.tif", {"-c", "g3"}, false, false},
      {"LZW", dir / "lzw.tif", {"-c", "lzw"}, false, false},
      {"bits from the lowest", dir / "lsb.tif", {"-c", "g4", "-f", "lsb2msb"}, false, false},
      {"min-is-black", blackIsZero, {}, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.tiffcp.empty()) {
      std::vector<std::string> argv = {"tiffcp"};
      argv.insert(argv.end(), c.tiffcp.begin(), c.tiffcp.end());
      argv.push_back(base.string());
      argv.push_back(c.file.string());
      RunTool(argv);
    }
    TTIFFRasterFormat format;
    TBilevelPicture picture;
    ASSERT_TRUE(format.LoadBilevelFromFile(c.file, picture, 0));
    EXPECT_TRUE(format.Warnings().empty());
    EXPECT_EQ(format.Width(), 77);
    TBitmap32 bits;
    ExpandBilevelPicture(picture, bits);
    const TBitmap32 reference = ReferencePixels(c.file);
    ExpectSamePixels(bits, reference);
    ExpectSamePixels(DecodeWithRegistry(c.file), reference);
    EXPECT_EQ(!picture.Group4.empty(), c.group4);
    EXPECT_EQ(picture.Group4Inverted, c.inverted);
    // The kept data are the page's strip as the file holds it.
    const std::vector<uint8_t> file = ReadBytes(c.file);
    if (c.group4)
      EXPECT_NE(std::search(file.begin(), file.end(), picture.Group4.begin(), picture.Group4.end()),
                file.end());
    // The bits beyond the width are 0.
    for (int y = 0; y < picture.Height; ++y)
      EXPECT_EQ(picture.Rows[size_t(y) * picture.RowBytes() + picture.RowBytes() - 1] & 0x07, 0) << y;
  }
  TBilevelPicture none;
  EXPECT_FALSE(TTIFFRasterFormat().LoadBilevelFromFile(MakeTiff(dir, "colour.tif", "8x8"), none, 0));
  EXPECT_TRUE(none.Empty());
}

// The file (little-endian, one page) with the values of its colour map replaced: as many as it has.
std::string WithColourMap(std::string file, const std::vector<uint16_t>& values) {
  auto number = [&file](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
      value = value << 8 | uint8_t(file.at(at + size_t(i)));
    return value;
  };
  const size_t directory = size_t(TiffChainOf(file).Directories.at(0));
  for (size_t entry = directory + 2; entry < directory + 2 + 12 * number(directory, 2); entry += 12) {
    if (number(entry, 2) != 320) continue;  // ColorMap
    EXPECT_EQ(number(entry + 4, 4), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      file.at(number(entry + 8, 4) + 2 * i) = char(values[i]);
      file.at(number(entry + 8, 4) + 2 * i + 1) = char(values[i] >> 8);
    }
    return file;
  }
  ADD_FAILURE() << "no colour map";
  return file;
}

// Pages of palette entries of 1, 2, 4 and 8 bits in strips are read as their entries, whatever their
// codec, strips and bit order, in the colours of the page's bitmap: the upper 8 bits of a colour map's
// 16-bit values, or its values as they are where none is above 255. Tiled pages and colour pages are not
// read so (their bitmap is).
TEST(TiffFormat, PalettePagesAreReadAsTheirEntries) {
  KV_REQUIRE_TOOL("tiffcp");
  TScratchDir dir;
  auto palette = [&](const std::string& name, const char* colours, std::vector<std::string> more) {
    more.insert(more.begin(), {"-colors", colours, "-type", "Palette"});
    return MakeTiff(dir, name, "37x23", more);
  };
  const auto one = palette("one.tif", "2", {"-compress", "None"});
  const std::string oneBytes = ReadFileText(one);
  WriteBytes(dir / "map8.tif", WithColourMap(oneBytes, {0, 200, 0, 100, 0, 50}));
  WriteBytes(dir / "map16.tif", WithColourMap(oneBytes, {0x00FF, 0x80FF, 0x0101, 0xFFFF, 0x7F80, 0x1234}));
  const auto four = palette("four.tif", "16", {"-compress", "LZW", "-define", "tiff:rows-per-strip=5"});
  RunTool({"tiffcp", "-c", "zip", "-f", "lsb2msb", four.string(), (dir / "lsb.tif").string()});
  RunTool({"tiffcp", "-t", "-w", "16", "-l", "16", four.string(), (dir / "tiled.tif").string()});
  struct TCase {
    std::filesystem::path file;
    int bits;                       // 0: not read as entries
    std::vector<TColor32> palette;  // when given, the colours of the entries
  };
  const std::vector<TCase> cases = {
      {one, 1, {}},
      {dir / "map8.tif", 1, {Color32(0, 0, 0), Color32(200, 100, 50)}},
      {dir / "map16.tif", 1, {Color32(0, 1, 127), Color32(128, 255, 18)}},
      {palette("two.tif", "4", {"-compress", "LZW"}), 2, {}},
      {four, 4, {}},
      {dir / "lsb.tif", 4, {}},
      {palette("eight.tif", "200", {"-compress", "Zip"}), 8, {}},
      {dir / "tiled.tif", 0, {}},
      {MakeTiff(dir, "colour.tif", "37x23"), 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    TTIFFRasterFormat format;
    TIndexedPicture picture;
    if (!c.bits) {
      EXPECT_FALSE(format.LoadIndexedFromFile(c.file, picture, 0));
      EXPECT_TRUE(picture.Empty());
      continue;
    }
    ASSERT_TRUE(format.LoadIndexedFromFile(c.file, picture, 0));
    EXPECT_TRUE(format.Warnings().empty());
    EXPECT_EQ(picture.BitsPerPixel, c.bits);
    EXPECT_EQ(format.Width(), 37);
    if (!c.palette.empty()) {
      EXPECT_EQ(picture.Palette, c.palette);
    }
    ExpectIndexedLikeBitmap(picture, DecodeWithRegistry(c.file));
  }
}

// A black-and-white picture turns as its bitmap does, for each orientation, and loses its Group 4 data.
TEST(TiffFormat, BlackAndWhitePicturesTurnAsBitmapsDo) {
  TBitmap32 bitmap(13, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 13; ++x)
      bitmap.SetPixel(x, y, (x * 3 + y * 5) % 7 < 3 ? clWhite32 : clBlack32);
  for (int tag = 1; tag <= 8; ++tag) {
    SCOPED_TRACE(tag);
    const TRasterImageOrientation orientation = OrientationFromTag(tag);
    TBilevelPicture picture = BilevelPictureOf(bitmap);
    picture.Group4 = {1, 2, 3};
    TBitmap32 turned = bitmap;
    EXPECT_EQ(ApplyOrientation(picture, orientation), ApplyOrientation(turned, orientation));
    TBitmap32 expanded;
    ExpandBilevelPicture(picture, expanded);
    ExpectSamePixels(expanded, turned);
    EXPECT_EQ(picture.Group4.empty(), tag != 1);
  }
}

// A fax page with a bad code word partway is read up to it, as other readers read it, with a warning
// naming the page; it was refused before.
TEST(TiffFormat, DamagedFaxDataAreReadUpToTheDamage) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  std::vector<std::string> argv = {"convert", "-size", "400x300",    "xc:white",
                                   "-fill",   "black", "-pointsize", "20"};
  for (int line = 1; line <= 12; ++line) {
    argv.insert(argv.end(),
                {"-annotate", "+20+" + std::to_string(line * 24), "Line " + std::to_string(line)});
  }
  const auto sound = dir / "sound.tif";
  argv.insert(argv.end(), {"-monochrome", "-compress", "Group4", sound.string()});
  RunTool(argv);
  std::vector<uint8_t> bytes = ReadBytes(sound);
  // The strip comes first, right after the header; zeros in its middle make no code of the fax coding.
  const size_t middle = 8 + (bytes.size() - 8) / 3;
  for (size_t i = middle; i < middle + 8; ++i)
    bytes[i] = 0;
  const auto damaged = dir / "damaged.tif";
  WriteBytes(damaged, BytesOf(bytes));
  for (const bool asBits : {true, false}) {
    SCOPED_TRACE(asBits ? "bits" : "bitmap");
    TTIFFRasterFormat format;
    TBitmap32 bitmap;
    if (asBits) {
      TBilevelPicture picture;
      ASSERT_TRUE(format.LoadBilevelFromFile(damaged, picture, 0));
      EXPECT_TRUE(picture.Group4.empty());  // damaged data are not stored as they stand
      ExpandBilevelPicture(picture, bitmap);
    } else {
      format.LoadImageFromFile(damaged, bitmap, 0);
    }
    ASSERT_EQ(format.Warnings().size(), 1u);
    EXPECT_HAS(format.Warnings()[0], "Bildseite 1");
    // The rows before the damage are the sound file's.
    const TBitmap32 whole = DecodeWithRegistry(sound);
    int same = 0;
    while (same < whole.Height() &&
           std::equal(whole.ScanLine(same), whole.ScanLine(same) + whole.Width(), bitmap.ScanLine(same)))
      ++same;
    EXPECT_GT(same, 50);
    EXPECT_LT(same, 300);
  }
}

// The offsets of the directories of a classic little-endian TIFF file, in chain order.
std::vector<uint32_t> DirectoryOffsets(const std::vector<uint8_t>& bytes) {
  auto u16 = [&](size_t at) { return uint32_t(bytes.at(at) | bytes.at(at + 1) << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<uint32_t> offsets;
  for (uint32_t next = u32(4); next != 0 && offsets.size() < 100; next = u32(next + 2 + 12 * u16(next)))
    offsets.push_back(next);
  return offsets;
}

// How many rows from the top two bitmaps of one size share.
int SameTopRows(const TBitmap32& a, const TBitmap32& b) {
  int same = 0;
  while (same < a.Height() && std::equal(a.ScanLine(same), a.ScanLine(same) + a.Width(), b.ScanLine(same)))
    ++same;
  return same;
}

// A picture of lines of text on a light plasma, as a scanner gives it in colour.
std::filesystem::path ColourScan(const TScratchDir& dir, const std::string& name, int seed) {
  const auto file = dir / name;
  std::vector<std::string> argv = {
      "convert", "-seed", std::to_string(seed), "-size", "160x120", "plasma:white-lightblue",
      "-fill",   "black", "-pointsize",         "14"};
  for (int line = 1; line <= 6; ++line)
    argv.insert(argv.end(), {"-annotate", "+8+" + std::to_string(line * 18), "Line " + std::to_string(line)});
  argv.insert(argv.end(), {"-depth", "8", "-alpha", "off", file.string()});
  RunTool(argv);
  return file;
}

// Damage in the data of one strip or tile, whatever the compression: the page keeps the rows its
// codec decoded before the damage (the bands after it too), and one warning names the page; whether
// the codec reported an error or only warned (the JPEG library of corrupt data: an end marker in the
// middle of a strip's data ends it early, as a cut strip does).
TEST(TiffFormat, DamagedDataOfEveryCompressionAreReadUpToTheDamage) {
  KV_REQUIRE_TOOL("tiffcp");
  TScratchDir dir;
  const auto scan = ColourScan(dir, "scan.tif", 5);
  struct TCase {
    const char* name;
    std::vector<std::string> options;
  };
  const std::vector<TCase> cases = {{"lzw", {"-c", "lzw", "-r", "8"}},
                                    {"deflate", {"-c", "zip", "-r", "8"}},
                                    {"packbits", {"-c", "packbits", "-r", "8"}},
                                    {"jpeg", {"-c", "jpeg", "-r", "16"}},
                                    {"lzw-one-strip", {"-c", "lzw", "-r", "120"}},
                                    {"lzw-tiled", {"-c", "lzw", "-t", "-w", "32", "-l", "32"}},
                                    {"jpeg-tiled", {"-c", "jpeg", "-t", "-w", "32", "-l", "32"}}};
  const auto jpeg = [](const TCase& c) { return std::string(c.name).starts_with("jpeg"); };
  // Codes of all ones lie beyond LZW's table.
  const auto lzw = [](const TCase& c) { return std::string(c.name).starts_with("lzw"); };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sound = dir / (std::string(c.name) + ".tif");
    std::vector<std::string> argv = {"tiffcp"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {scan.string(), sound.string()});
    RunTool(argv);
    std::vector<uint8_t> bytes = ReadBytes(sound);
    // The data come first, the directory behind them: spoil bytes half-way through the data.
    const size_t at = 8 + (DirectoryOffsets(bytes).at(0) - 8) / 2;
    for (size_t i = at; i < at + 12; ++i)
      bytes[i] = jpeg(c) ? (i == at ? 0xFF : 0xD9) : lzw(c) ? 0xFF : bytes[i] ^ 0xA5;
    const auto damaged = dir / (std::string(c.name) + "-damaged.tif");
    WriteBytes(damaged, BytesOf(bytes));
    TTIFFRasterFormat format;
    TBitmap32 bitmap;
    format.LoadImageFromFile(damaged, bitmap, 0);
    ASSERT_EQ(format.Warnings().size(), 1u);
    EXPECT_HAS(format.Warnings()[0], "Bildseite 1");
    const TBitmap32 whole = DecodeWithRegistry(sound);
    ASSERT_EQ(bitmap.Width(), whole.Width());
    ASSERT_EQ(bitmap.Height(), whole.Height());
    const int same = SameTopRows(bitmap, whole);
    EXPECT_GE(same, std::string(c.name) == "lzw-one-strip" ? 20 : 32);
    EXPECT_LT(same, 120);
    // The last band is the sound file's again where the damage was in a band of its own.
    if (std::string(c.name) != "lzw-one-strip")
      EXPECT_TRUE(std::equal(whole.ScanLine(119), whole.ScanLine(119) + whole.Width(), bitmap.ScanLine(119)));
  }
}

// One damaged page of a multi-page file: the pages after it are read all the same.
TEST(TiffFormat, PagesAfterADamagedPageAreRead) {
  KV_REQUIRE_TOOL("tiffcp");
  TScratchDir dir;
  std::vector<std::string> argv = {"tiffcp", "-c", "lzw", "-r", "8"};
  for (int page = 0; page < 5; ++page)
    argv.push_back(ColourScan(dir, "p" + std::to_string(page) + ".tif", page + 1).string());
  const auto file = dir / "five.tif";
  argv.push_back(file.string());
  RunTool(argv);
  std::vector<uint8_t> bytes = ReadBytes(file);
  const std::vector<uint32_t> directories = DirectoryOffsets(bytes);
  ASSERT_EQ(directories.size(), 5u);
  // Page 2's data lie between page 1's directory (with its tables) and its own.
  const size_t at = (directories[0] + directories[1]) / 2;
  std::fill(bytes.begin() + long(at), bytes.begin() + long(at + 8), 0xFF);  // codes beyond LZW's table
  WriteBytes(file, BytesOf(bytes));
  TRasterImageProperties props;
  ASSERT_TRUE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(file, 1, props));
  EXPECT_EQ(props.Pages, 5);
  EXPECT_TRUE(props.Warnings.empty());
  TTIFFRasterFormat format;
  for (int page = 0; page < 5; ++page) {
    SCOPED_TRACE(page);
    TBitmap32 bitmap;
    format.LoadImageFromFile(file, bitmap, page);
    EXPECT_EQ(format.Warnings().size(), page == 1 ? 1u : 0u);
    if (page != 1) ExpectSamePixels(bitmap, DecodeWithRegistry(dir / ("p" + std::to_string(page) + ".tif")));
  }
}

// A file cut short: a directory whose tables were cut off is no page, and a page the file ends in the
// data of keeps the rows there are; both are warnings, not failures of the file. A page whose tables lie
// past the end before a page within the file is one the reader cannot read, and names why.
TEST(TiffFormat, AFileCutShortKeepsWhatItHolds) {
  KV_REQUIRE_TOOL("tiffcp");
  TScratchDir dir;
  std::vector<std::string> argv = {"tiffcp", "-c", "lzw", "-r", "8"};
  for (int page = 0; page < 3; ++page)
    argv.push_back(ColourScan(dir, "p" + std::to_string(page) + ".tif", page + 1).string());
  const auto file = dir / "three.tif";
  argv.push_back(file.string());
  RunTool(argv);
  const std::vector<uint8_t> bytes = ReadBytes(file);
  const std::vector<uint32_t> directories = DirectoryOffsets(bytes);
  ASSERT_EQ(directories.size(), 3u);
  // Cut right behind the third directory: its strip tables, which follow it, are gone.
  const auto cut = dir / "cut.tif";
  const size_t entries = bytes[directories[2]] | bytes[directories[2] + 1] << 8;
  WriteBytes(cut, std::string(bytes.begin(), bytes.begin() + long(directories[2] + 2 + 12 * entries + 4)));
  TRasterImageProperties props;
  ASSERT_TRUE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(cut, 1, props));
  EXPECT_EQ(props.Pages, 2);
  ASSERT_EQ(props.Warnings.size(), 1u);
  EXPECT_HAS(props.Warnings[0], "2 Bildseiten gelesen");
  for (int page = 0; page < 2; ++page) {
    TTIFFRasterFormat format;
    TBitmap32 bitmap;
    format.LoadImageFromFile(cut, bitmap, page);
    EXPECT_TRUE(format.Warnings().empty());
    ExpectSamePixels(bitmap, DecodeWithRegistry(dir / ("p" + std::to_string(page) + ".tif")));
  }
  // Not so a middle page whose strip table points past the end, with a page within the file after it:
  // that page cannot be read, and names why, while the page after it is read (the file counted as cut
  // short there before, and its last page was lost).
  std::vector<uint8_t> pastTheEnd = bytes;
  const size_t middleEntries = bytes[directories[1]] | bytes[directories[1] + 1] << 8;
  for (size_t entry = directories[1] + 2; entry < directories[1] + 2 + 12 * middleEntries; entry += 12)
    if (bytes[entry] == 17 && bytes[entry + 1] == 1)  // tag 273
      for (int i = 0; i < 4; ++i)
        pastTheEnd[entry + 8 + size_t(i)] = uint8_t((bytes.size() + 4096) >> (8 * i));
  const auto middle = dir / "middle-past-the-end.tif";
  WriteBytes(middle, BytesOf(pastTheEnd));
  ASSERT_TRUE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(middle, 1, props));
  EXPECT_EQ(props.Pages, 3);
  EXPECT_TRUE(props.Warnings.empty());
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    TTIFFRasterFormat format;
    TBitmap32 bitmap;
    if (page == 1) {
      try {
        format.LoadImageFromFile(middle, bitmap, page);
        ADD_FAILURE() << "read";
      } catch (const ERasterPageUnreadable& unreadable) {
        EXPECT_EQ(unreadable.Cause(), "die Bilddaten liegen außerhalb der Datei");
      }
      continue;
    }
    format.LoadImageFromFile(middle, bitmap, page);
    EXPECT_TRUE(format.Warnings().empty());
    ExpectSamePixels(bitmap, DecodeWithRegistry(dir / ("p" + std::to_string(page) + ".tif")));
  }

  // Directories ahead of the data (three pages of 40 x 30 gray pixels, uncompressed, 10 rows a strip),
  // the file cut in the second strip of page 2: page 3's data, which began behind the cut, are gone.
  std::string ahead("II*\0\x08\0\0\0", 8);
  constexpr uint32_t kDirectory = 2 + 9 * 12 + 4, kTables = 3 * 4 * 2;
  const uint32_t dataAt = 8 + 3 * (kDirectory + kTables);
  auto put32 = [&ahead](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      ahead += char(v >> (8 * i));
  };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put32(uint32_t(tag) | uint32_t(type) << 16);
    put32(count);
    put32(value);
  };
  for (uint32_t page = 0; page < 3; ++page) {
    const uint32_t directory = 8 + page * (kDirectory + kTables), tables = directory + kDirectory;
    ahead += char(9);
    ahead += char(0);
    entry(256, 3, 1, 40);
    entry(257, 3, 1, 30);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(273, 4, 3, tables);
    entry(277, 3, 1, 1);
    entry(278, 3, 1, 10);
    entry(279, 4, 3, tables + 12);
    put32(page < 2 ? directory + kDirectory + kTables : 0);
    for (uint32_t strip = 0; strip < 3; ++strip)
      put32(dataAt + page * 1200 + strip * 400);
    for (uint32_t strip = 0; strip < 3; ++strip)
      put32(400);
  }
  for (uint32_t page = 0; page < 3; ++page)
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        ahead += char(page * 80 + y * 2);
  ahead.resize(dataAt + 1200 + 600);
  const auto early = dir / "directories-ahead.tif";
  WriteBytes(early, ahead);
  ASSERT_TRUE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(early, 1, props));
  EXPECT_EQ(props.Pages, 2);
  ASSERT_EQ(props.Warnings.size(), 1u);
  EXPECT_HAS(props.Warnings[0], "2 Bildseiten gelesen");
  TTIFFRasterFormat format;
  TBitmap32 bitmap;
  format.LoadImageFromFile(early, bitmap, 0);
  EXPECT_TRUE(format.Warnings().empty());
  format.LoadImageFromFile(early, bitmap, 1);
  ASSERT_EQ(format.Warnings().size(), 1u);
  EXPECT_HAS(format.Warnings()[0], "die Datei endet in den Bilddaten der Bildseite 2");
  ASSERT_EQ(bitmap.Height(), 30);
  for (const int y : {0, 9, 14})  // 15 whole rows are in the file
    EXPECT_EQ(bitmap.Pixel(39, y), Color32(uint8_t(80 + y * 2), uint8_t(80 + y * 2), uint8_t(80 + y * 2)))
        << y;
}

TEST(TiffFormat, ReadsEachPageOfAMultiPageFile) {
  KV_REQUIRE_TOOL("tiffcp");
  TScratchDir dir;
  const std::vector<std::string> sizes = {"30x20", "12x40", "25x25"};
  std::vector<std::string> argv = {"tiffcp"};
  for (size_t i = 0; i < sizes.size(); ++i)
    argv.push_back(MakeTiff(dir, "p" + std::to_string(i) + ".tif", sizes[i]).string());
  const auto multi = dir / "multi.tif";
  argv.push_back(multi.string());
  RunTool(argv);

  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    TTIFFRasterFormat format;
    TBitmap32 bitmap;
    format.LoadImageFromFile(multi, bitmap, page);
    EXPECT_EQ(format.ImageCount(), 3);
    ExpectSamePixels(bitmap, ReferencePixels(dir / ("p" + std::to_string(page) + ".tif")));
  }
  TRasterImageProperties props;
  ASSERT_TRUE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(multi, 2, props));
  EXPECT_EQ(props.Pages, 3);
  EXPECT_EQ(props.Width, 12);
  EXPECT_EQ(props.Height, 40);
  EXPECT_FALSE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(multi, 4, props));

  TTIFFRasterFormat format;
  TBitmap32 bitmap;
  try {
    format.LoadImageFromFile(multi, bitmap, 3);
    ADD_FAILURE() << "page 3 loaded";
  } catch (const ERasterFormatError& e) {
    EXPECT_HAS(std::string(e.what()), "Bild-Seite 3 nicht gefunden (Datei enthält 3 Bildseiten)");
  }
}

TEST(TiffFormat, ResolutionAndOrientationTags) {
  KV_REQUIRE_TOOL("tiffset");
  TScratchDir dir;
  struct TCase {
    std::string name;
    std::vector<std::string> options;
    int loadDpi, propertiesDpi;
  };
  const std::vector<TCase> cases = {
      {"per-cm", {"-units", "PixelsPerCentimeter", "-density", "118.11"}, 300, 300},
      {"per-inch", {"-units", "PixelsPerInch", "-density", "150"}, 150, 150},
      {"none", {}, 72, 96},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = MakeTiff(dir, c.name + ".tif", "8x8", c.options);
    TRasterImageProperties props;
    ASSERT_TRUE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(file, 1, props));
    EXPECT_EQ(props.XRes, c.propertiesDpi);
    EXPECT_EQ(props.YRes, c.propertiesDpi);
    EXPECT_EQ(props.Orientation, TRasterImageOrientation::rioNotSpecified);
    TTIFFRasterFormat format;
    TBitmap32 bitmap;
    format.LoadImageFromFile(file, bitmap, 0);
    EXPECT_EQ(format.DPIX(), c.loadDpi);
    EXPECT_EQ(format.DPIY(), c.loadDpi);
  }
  const auto turned = MakeTiff(dir, "turned.tif", "8x6");
  RunTool({"tiffset", "-s", "274", "8", turned.string()});
  TRasterImageProperties props;
  ASSERT_TRUE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(turned, 1, props));
  EXPECT_EQ(props.Orientation, TRasterImageOrientation::rioRotate270CCW);
}

// A little-endian TIFF of 1 x 1 gray pages made by hand: page i has the gray value 40 * (i + 1), and
// the link of its directory is what link(i, offsets of the directories) gives (0 ends the chain).
std::string ChainTiff(int pages, const std::function<uint32_t(int, const std::vector<uint32_t>&)>& link) {
  constexpr uint32_t kDirectorySize = 2 + 9 * 12 + 4;
  std::vector<uint32_t> directories;
  const uint32_t first = uint32_t(8 + ((pages + 1) & ~1));
  for (int i = 0; i < pages; ++i)
    directories.push_back(first + uint32_t(i) * kDirectorySize);
  std::string file("II\x2A\0", 4);
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      file += char(v >> (8 * i));
  };
  put(pages ? directories[0] : 0, 4);
  for (int i = 0; i < pages; ++i)
    file += char(40 * (i + 1));
  file.resize(first, '\0');
  for (int i = 0; i < pages; ++i) {
    put(9, 2);
    // tag, type (3 short, 4 long), count, value
    const uint32_t entries[9][4] = {{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8},
                                    {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, uint32_t(8 + i)},
                                    {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 1, 1}};
    for (const auto& e : entries) {
      put(e[0], 2);
      put(e[1], 2);
      put(e[2], 4);
      put(e[3], 4);
    }
    put(link(i, directories), 4);
  }
  return file;
}

// The pages are found by a walk of the directory chain that visits each directory once: a chain that
// loops, directories whose links point at each other or into one another, and links out of the file
// end the chain where they break it, and the properties say so (pages behind a loop cannot be reached;
// a loop was taken for the chain's end in silence before); every page found loads by itself. Bound:
// the walk is a few reads per directory, at most 65535 directories.
TEST(TiffFormat, DirectoryChainIsWalkedOnceAndBounded) {
  TScratchDir dir;
  using TLinks = const std::vector<uint32_t>&;
  struct TCase {
    const char* name;
    int pages;
    std::function<uint32_t(int, TLinks)> link;
    int found;
    const char* warning;  // what the properties say was lost; nullptr: nothing
  };
  const char* cut = "Bildseiten gelesen, danach ist die Datei abgeschnitten oder beschädigt";
  const std::vector<TCase> cases = {
      {"a plain chain", 3, [](int i, TLinks d) { return i < 2 ? d[size_t(i) + 1] : 0; }, 3, nullptr},
      {"the last links back to the first", 3, [](int i, TLinks d) { return i < 2 ? d[size_t(i) + 1] : d[0]; },
       3, "die Verzeichniskette führt nach Bildseite 3 zurück zu Bildseite 1"},
      {"the first links to itself", 2, [](int, TLinks d) { return d[0]; }, 1,
       "die Verzeichniskette führt nach Bildseite 1 zurück zu Bildseite 1"},
      {"two link to each other", 2, [](int i, TLinks d) { return d[size_t(1 - i)]; }, 2,
       "die Verzeichniskette führt nach Bildseite 2 zurück zu Bildseite 1"},
      {"a link into the middle of a directory", 2, [](int i, TLinks d) { return i ? d[0] + 14 : d[1]; }, 2,
       cut},
      {"a link into the header", 2, [](int i, TLinks d) { return i ? 4 : d[1]; }, 2, cut},
      {"a link beyond the file", 2, [](int i, TLinks d) { return i ? 0x7FFFFFF0 : d[1]; }, 2, cut},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / (std::string(c.name) + ".tif");
    WriteBytes(file, ChainTiff(c.pages, c.link));
    TRasterImageProperties props;
    ASSERT_TRUE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(file, 1, props));
    EXPECT_EQ(props.Pages, c.found);
    ASSERT_EQ(props.Warnings.size(), c.warning ? 1u : 0u);
    if (c.warning) EXPECT_HAS(props.Warnings[0], c.warning);
    TTIFFRasterFormat format;
    for (int page = 0; page < c.found; ++page) {
      TBitmap32 bitmap;
      format.LoadImageFromFile(file, bitmap, page);
      EXPECT_EQ(format.ImageCount(), c.found);
      EXPECT_EQ(bitmap.Pixel(0, 0),
                Color32(uint8_t(40 * (page + 1)), uint8_t(40 * (page + 1)), uint8_t(40 * (page + 1))));
    }
    TBitmap32 bitmap;
    EXPECT_THROW(format.LoadImageFromFile(file, bitmap, c.found), ERasterFormatError);
  }
  // No directory inside the file: a refusal with its cause.
  WriteBytes(dir / "none.tif", ChainTiff(0, [](int, TLinks) { return 0u; }));
  TRasterImageProperties props;
  std::string cause;
  EXPECT_FALSE(
      RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(dir / "none.tif", 1, props, &cause));
  EXPECT_HAS(cause, "keine Bildseite liegt innerhalb der Datei");

  // A scan interrupted after two of its three pages: the two are read, and the properties say so.
  if (!MachineHasPrograms({"tiffcp"})) return;
  const auto page = MakeTiff(dir, "page.tif", "40x30", {"-compress", "LZW"});
  const auto three = dir / "three.tif";
  RunTool({"tiffcp", page.string(), page.string(), page.string(), three.string()});
  const std::vector<uint8_t> bytes = ReadBytes(three);
  WriteBytes(dir / "cut.tif", std::string(bytes.begin(), bytes.begin() + long(bytes.size() * 2 / 3 + 100)));
  ASSERT_TRUE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(dir / "cut.tif", 1, props));
  EXPECT_EQ(props.Pages, 2);
  ASSERT_EQ(props.Warnings.size(), 1u);
  EXPECT_HAS(props.Warnings[0], "2 Bildseiten gelesen");
  ASSERT_TRUE(RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(three, 1, props));
  EXPECT_EQ(props.Pages, 3);
  EXPECT_TRUE(props.Warnings.empty());
}

// Pages are read as stored and report their orientation; turned upright they are what ImageMagick's
// -auto-orient gives for each of the eight values (5 to 8 came out mirrored instead of turned).
TEST(TiffFormat, EachOrientationTurnsAsImageMagickTurnsIt) {
  KV_REQUIRE_TOOL("tiffset");
  TScratchDir dir;
  for (int value = 1; value <= 8; ++value) {
    SCOPED_TRACE(value);
    const auto file = MakeTiff(dir, "o" + std::to_string(value) + ".tif", "7x4");
    RunTool({"tiffset", "-s", "274", std::to_string(value), file.string()});
    const auto upright = dir / ("o" + std::to_string(value) + ".png");
    RunTool({"convert", file.string(), "-auto-orient", upright.string()});
    TTIFFRasterFormat format;
    TBitmap32 bitmap;
    format.LoadImageFromFile(file, bitmap, 0);
    EXPECT_EQ(format.Orientation(), OrientationFromTag(value));
    ApplyOrientation(bitmap, format.Orientation());
    ExpectSamePixels(bitmap, ReferencePixels(upright));
    TTIFFGraphic graphic;
    graphic.LoadFromFile(file);
    ExpectSamePixels(graphic, ReferencePixels(upright));
  }
}

// The pages of a multi-page file are read from the file itself: a join decodes them on several threads,
// each with a reader of its own, and a scan of many pages may be larger than all else it holds. Counted
// in the bytes read from files, for a file of 40 pages of 360 000 bytes each: a page read reads its page
// and less than half the file (a copy of the file reads all of it), and a reader for each page reads
// less than one file's size more than one reader reading them all (a copy each reads it 40 times).
TEST(TiffFormat, PagesAreReadFromTheFileNotFromACopy) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  std::vector<std::string> argv = {"convert"};
  for (int i = 0; i < 40; ++i) {
    const std::string shade = std::to_string(i * 6);
    argv.insert(argv.end(), {"-size", "600x600", "xc:rgb(" + shade + "," + shade + "," + shade + ")"});
  }
  const auto file = dir / "pages.tif";
  argv.insert(argv.end(), {"-colorspace", "Gray", "-compress", "None", file.string()});
  RunTool(argv);
  const int64_t fileBytes = int64_t(std::filesystem::file_size(file)), pageBytes = 600 * 600;
  ASSERT_GT(fileBytes, 40 * pageBytes);
  auto readAll = [&](bool readerEach) {
    std::vector<std::unique_ptr<TTIFFRasterFormat>> readers(1);
    readers.back() = std::make_unique<TTIFFRasterFormat>();
    TBitmap32 page;
    for (int i = 0; i < 40; ++i) {
      if (readerEach) readers.push_back(std::make_unique<TTIFFRasterFormat>());
      readers.back()->LoadImageFromFile(file, page, i);
      if (i % 13 == 0)
        EXPECT_EQ(page.Pixel(5, 5), Color32(uint8_t(i * 6), uint8_t(i * 6), uint8_t(i * 6))) << i;
    }
  };
  const std::optional<int64_t> each = BytesReadBy([&] { readAll(true); });
  if (!each) KV_SKIP_MISSING() << "the kernel's count of the bytes a thread reads (/proc/thread-self/io)";
  const std::optional<int64_t> one = BytesReadBy([&] { readAll(false); });
  const std::optional<int64_t> last = BytesReadBy([&] {
    TBitmap32 page;
    TTIFFRasterFormat().LoadImageFromFile(file, page, 39);
  });
  ASSERT_TRUE(one && last);
  EXPECT_GE(*last, pageBytes);
  EXPECT_LT(*last, fileBytes / 2);
  EXPECT_GE(*one, 40 * pageBytes);
  EXPECT_LT(*each - *one, fileBytes);
}

// Damage is what the data do, not what libtiff remarks on: pages it reads whole with a notice (an
// old-style JPEG page, a JPEG page whose last strip holds the strip's full height) are read once,
// without a warning, to the pixels their data hold. They were called damaged and read a second time,
// band by band, before.
TEST(TiffFormat, NoticesWithoutLossAreNoDamage) {
  KV_REQUIRE_TOOL("cjpeg");
  TScratchDir dir;
  RunTool({"convert", "-seed", "3", "-size", "32x24", "plasma:", "-colorspace", "Gray", "-depth", "8",
           (dir / "page.pgm").string()});
  RunTool(
      {"convert", (dir / "page.pgm").string(), "-crop", "32x16+0+0", "+repage", (dir / "top.pgm").string()});
  // The last strip of 8 rows stored as a JPEG picture of 16.
  RunTool({"convert", (dir / "page.pgm").string(), "-crop", "32x8+0+16", "+repage", "-background", "white",
           "-extent", "32x16", (dir / "bottom.pgm").string()});
  for (const char* name : {"page", "top", "bottom"})
    RunTool({"cjpeg", "-grayscale", "-outfile", (dir / (std::string(name) + ".jpg")).string(),
             (dir / (std::string(name) + ".pgm")).string()});
  const std::string page = BytesOf(ReadBytes(dir / "page.jpg"));
  const std::vector<TTiffEntry> gray = {
      {256, 3, 1, 32}, {257, 3, 1, 24}, {258, 3, 1, 8}, {262, 3, 1, 1}, {277, 3, 1, 1}};
  auto with = [&](std::vector<TTiffEntry> more) {
    more.insert(more.begin(), gray.begin(), gray.end());
    return more;
  };
  // The sixteen rows of the top strip, then the first eight of the bottom one.
  TBitmap32 strips(32, 24);
  const TBitmap32 top = ReferencePixels(dir / "top.jpg"), bottom = ReferencePixels(dir / "bottom.jpg");
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      strips.SetPixel(x, y, y < 16 ? top.Pixel(x, y) : bottom.Pixel(x, y - 16));
  struct TCase {
    const char* name;
    std::string file;
    TBitmap32 pixels;
  };
  const std::vector<TCase> cases = {
      {"old-style JPEG",
       PageOfBlobs(
           with({{259, 3, 1, 6}, {278, 3, 1, 24}, {513, 4, 1, 8}, {514, 4, 1, uint32_t(page.size())}}),
           {page}),
       ReferencePixels(dir / "page.jpg")},
      {"JPEG, last strip at full height",
       PageOfBlobs(with({{259, 3, 1, 7}, {278, 3, 1, 16}}),
                   {BytesOf(ReadBytes(dir / "top.jpg")), BytesOf(ReadBytes(dir / "bottom.jpg"))}),
       strips},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "page.tif";
    WriteBytes(file, c.file);
    TTIFFRasterFormat format;
    TBitmap32 bitmap;
    format.LoadImageFromFile(file, bitmap, 0);
    EXPECT_TRUE(format.Warnings().empty()) << format.Warnings().front();
    ExpectSamePixels(bitmap, c.pixels);
  }
}

// A damaged page of a large multi-page file is read again, band by band, from the file: not from a
// copy of the whole file in memory. Bound: reading the damaged page of a 40-page file of 12 MB reads
// less than half the file's bytes.
TEST(TiffFormat, ADamagedPageIsReadAgainFromTheFile) {
  KV_REQUIRE_TOOL("tiffcp");
  TScratchDir dir;
  const auto noise = dir / "noise.tif";
  RunTool({"convert", "-seed", "2", "-size", "600x600", "xc:gray", "+noise", "Random", "-colorspace", "Gray",
           "-depth", "8", "-compress", "LZW", "-define", "tiff:rows-per-strip=16", noise.string()});
  std::vector<std::string> argv = {"tiffcp"};
  for (int page = 0; page < 40; ++page)
    argv.push_back(noise.string());
  const auto file = dir / "pages.tif";
  argv.push_back(file.string());
  RunTool(argv);
  std::vector<uint8_t> bytes = ReadBytes(file);
  const long fileKb = long(bytes.size() / 1024);
  ASSERT_GT(fileKb, 10000);
  const std::vector<uint32_t> directories = DirectoryOffsets(bytes);
  ASSERT_EQ(directories.size(), 40u);
  // Codes beyond LZW's table in the middle of page 20's data, which lie before its directory.
  const size_t at = (directories[18] + directories[19]) / 2;
  std::fill(bytes.begin() + long(at), bytes.begin() + long(at + 8), 0xFF);
  WriteBytes(file, BytesOf(bytes));
  TTIFFRasterFormat format;
  TBitmap32 bitmap;
  format.LoadImageFromFile(file, bitmap, 19);
  ASSERT_EQ(format.Warnings().size(), 1u);
  EXPECT_HAS(format.Warnings()[0], "Bildseite 20");
  const std::optional<int64_t> read =
      BytesReadBy([&] { TTIFFRasterFormat().LoadImageFromFile(file, bitmap, 19); });
  if (!read) KV_SKIP_MISSING() << "the kernel's count of the bytes a thread reads (/proc/thread-self/io)";
  EXPECT_GE(*read, int64_t(directories[19] - directories[18]));
  EXPECT_LT(*read, int64_t(bytes.size() / 2));
}

TEST(TiffFormat, DamagedDataFailsWithTheReaderText) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  // Cutting the file loses the directory or the strips.
  const auto file = MakeTiff(dir, "good.tif", "64x64", {"-compress", "LZW"});
  const std::vector<uint8_t> bytes = ReadBytes(file);
  const auto cut = dir / "cut.tif";
  for (size_t keep : {size_t(8), size_t(200), bytes.size() / 2}) {
    SCOPED_TRACE(keep);
    WriteBytes(cut, std::string(bytes.begin(), bytes.begin() + long(keep)));
    TTIFFRasterFormat format;
    TBitmap32 bitmap;
    try {
      format.LoadImageFromFile(cut, bitmap, 0);
      ADD_FAILURE() << "damaged TIFF loaded";
    } catch (const ERasterFormatError& e) {
      EXPECT_HAS(std::string(e.what()), "Fehler beim Laden der TIFF-Grafik: ");
      EXPECT_EQ(std::string(e.what()).find_first_of("\r\n"), std::string::npos);  // it stands inside a line
      EXPECT_HAS(std::string(e.what()), "cut.tif");
    }
  }
  // The strips' data cut off while the directory stays: the file is moved behind its strips.
  const auto stripsLost = dir / "strips-lost.tif";
  RunTool({"tiffcp", "-c", "none", file.string(), stripsLost.string()});
  std::vector<uint8_t> lost = ReadBytes(stripsLost);
  lost.resize(lost.size() - 64 * 64);
  WriteBytes(stripsLost, std::string(lost.begin(), lost.end()));
  TBitmap32 bitmap;
  EXPECT_THROW(TTIFFRasterFormat().LoadImageFromFile(stripsLost, bitmap, 0), ERasterFormatError);

  SetRasterPixelLimit(64 * 63);
  EXPECT_THROW(TTIFFRasterFormat().LoadImageFromFile(file, bitmap, 0), ERasterFormatError);
  SetRasterPixelLimit(0);

  // A directory whose strip table lies far past the end of the file: reading fails, and the stream
  // being read is never grown to the offset the directory names.
  std::string farTable("II*\0\x08\0\0\0\x06\0", 10);
  const auto entry = [&farTable](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    for (uint32_t v : {uint32_t(tag) | uint32_t(type) << 16, count, value})
      for (int i = 0; i < 4; ++i)
        farTable += char(v >> (8 * i));
  };
  entry(256, 3, 1, 2);
  entry(257, 3, 1, 2);
  entry(258, 3, 1, 8);
  entry(262, 3, 1, 1);
  entry(273, 4, 2, 64u << 20);
  entry(279, 4, 2, 64u << 20);
  farTable.append(4, '\0');
  TMemoryStream far(farTable);
  TRasterImageProperties farProps;
  EXPECT_FALSE(TTIFFRasterFormat().GetImageProperties(far, 1, farProps));
  EXPECT_EQ(far.GetSize(), int64_t(farTable.size()));

  // A classic file whose last entry claims a 64-bit number in place, where only 4 bytes are (a fuzz
  // finding): the walk read past the directory's entries.
  const auto long8 = std::filesystem::path(KV_FIXTURE_DIR) / "pictures" / "long8-in-a-classic-entry.tif";
  TRasterImageProperties long8Props;
  RasterFormatClassOf<TTIFFRasterFormat>().GetImageProperties(long8, 1, long8Props);
  EXPECT_THROW(TTIFFRasterFormat().LoadImageFromFile(long8, bitmap, 0), ERasterFormatError);

  TMemoryStream notTiff(std::string("II+\0xxxxxxxxx", 13));
  EXPECT_FALSE(TTIFFRasterFormat().CanLoad(notTiff));
  TMemoryStream bigEndian(std::string("MM\0*xxxxxxxxx", 13));
  EXPECT_TRUE(TTIFFRasterFormat().CanLoad(bigEndian));
}

TBitmap32 BlackWhite(int width, int height) {
  TBitmap32 bitmap(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap.SetPixel(x, y, ((x / 4 + y / 4) & 1) ? clWhite32 : clBlack32);
  return bitmap;
}

TEST(TiffWriter, WritesTheTagsOfEachPictureFormat) {
  KV_REQUIRE_TOOL("tiffinfo");
  TScratchDir dir;
  TBitmap32 gray(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint8_t v = uint8_t(x * 6);
      gray.SetPixel(x, y, Color32(v, v, v));
    }
  TBitmap32 withAlpha = BlackWhite(40, 30);
  withAlpha.SetPixel(3, 3, Color32(0, 0, 0, 100));
  struct TCase {
    std::string name;
    TBitmap32 bitmap;
    TTIFFCompressionMethod compression;
    TTiffImageFormat format;
    std::vector<std::string> expected;
    int tolerance;  // against the bitmap as ImageMagick reads the file back; -1: not compared
  };
  using enum TTIFFCompressionMethod;
  using enum TTiffImageFormat;
  const std::vector<TCase> cases = {
      {"bilevel",
       BlackWhite(40, 30),
       cmLZW,
       tifAuto,
       {"Compression Scheme: CCITT Group 4", "Bits/Sample: 1", "min-is-black", "Rows/Strip: 30"},
       0},
      {"alpha",
       withAlpha,
       cmLZW,
       tifAuto,
       {"Compression Scheme: LZW", "Samples/Pixel: 4", "Extra Samples: 1<unassoc-alpha>",
        "Predictor: horizontal"},
       0},
      {"gray-jpeg",
       gray,
       cmJPEG,
       tifAuto,
       {"Compression Scheme: JPEG", "Photometric Interpretation: RGB color", "Samples/Pixel: 3",
        "Rows/Strip: 32"},
       4},
      {"gray",
       gray,
       cmAdobeDeflate,
       tifAuto,
       {"Compression Scheme: AdobeDeflate", "min-is-black", "Bits/Sample: 8", "Samples/Pixel: 1"},
       1},
      {"rgb", PatternBitmap(40, 30), cmNone, tifRGB, {"Compression Scheme: None", "Samples/Pixel: 3"}, 0},
      {"wide-rgb", PatternBitmap(1000, 100), cmLZW, tifRGB, {"Rows/Strip: 87"}, -1},
      {"wide-jpeg", PatternBitmap(1000, 100), cmJPEG, tifRGB, {"Rows/Strip: 88"}, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / (c.name + ".tif");
    TTiffWrapper writer;
    writer.CompressionMethod = c.compression;
    writer.ImageFormat = c.format;
    writer.Description = "Tallowin";
    writer.Now = [] { return std::time_t(1700000000); };
    ASSERT_TRUE(writer.New(file, 1));
    const TBitmap32 before = c.bitmap;
    ASSERT_TRUE(writer.WriteImage(c.bitmap, 300, 300, 0));
    writer.Close();
    const std::string info = TiffInfo(file);
    for (const std::string& part : c.expected)
      EXPECT_HAS(info, part);
    EXPECT_HAS(info, "Resolution: 300, 300 pixels/inch");
    EXPECT_HAS(info, "Software: Tallowin");
    EXPECT_HAS(info, "ImageDescription: Tallowin");
    EXPECT_HAS(info, "DateTime: 2023:11:");
    ExpectSamePixels(c.bitmap, before);  // the caller's picture is left alone
    if (c.tolerance >= 0) {
      TBitmap32 expected = c.bitmap;
      ExpectSamePixels(ReferencePixels(file), expected, c.tolerance);
      ExpectSamePixels(DecodeWithRegistry(file), expected, c.tolerance);
    }
  }
}

TEST(TiffWriter, WritesPagesAndRefusesWhatItCannot) {
  KV_REQUIRE_TOOL("tiffinfo");
  TScratchDir dir;
  const auto file = dir / "pages.tif";
  TTiffWrapper writer;
  TBitmap32 empty;
  try {
    writer.WriteImage(PatternBitmap(4, 4), 0, 0, 0);
    ADD_FAILURE() << "written without a file";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TIFF filename not assigned");
  }
  ASSERT_TRUE(writer.New(file, 2));
  EXPECT_EQ(writer.PageCount(), 2);
  EXPECT_FALSE(writer.WriteImage(empty, 0, 0, 1));
  ASSERT_TRUE(writer.WriteImage(PatternBitmap(20, 10), 0, 0, 1));
  ASSERT_TRUE(writer.WriteImage(PatternBitmap(7, 9), 0, 0, 2));
  EXPECT_FALSE(std::filesystem::exists(file));  // only a complete file is put in place
  writer.Close();
  const std::string info = TiffInfo(file);
  EXPECT_HAS(info, "Page Number: 0-2");
  EXPECT_HAS(info, "Page Number: 1-2");
  EXPECT_HAS(info, "Subfile Type: multi-page document");
  EXPECT_EQ(info.find("Resolution:"), std::string::npos) << info;
  TTIFFRasterFormat format;
  TBitmap32 page;
  format.LoadImageFromFile(file, page, 1);
  ExpectSamePixels(page, PatternBitmap(7, 9));

  // The format's save: LZW in the picture's own format, with its resolution.
  const auto saved = dir / "saved.tif";
  TTIFFRasterFormat saver;
  saver.SetDPIX(200);
  saver.SetDPIY(100);
  saver.SaveImageToFile(saved, PatternBitmap(9, 5, true));
  const std::string savedInfo = TiffInfo(saved);
  EXPECT_HAS(savedInfo, "Resolution: 200, 100 pixels/inch");
  EXPECT_HAS(savedInfo, "Extra Samples: 1<unassoc-alpha>");
  ExpectSamePixels(ReferencePixels(saved), PatternBitmap(9, 5, true));
  // libtiff hands colours back multiplied by alpha: faint pixels lose precision on the way.
  ExpectSamePixels(DecodeWithRegistry(saved), PatternBitmap(9, 5, true), 8);
}

TEST(TiffGraphic, LoadsTheFirstPageByName) {
  KV_REQUIRE_TOOL("convert");
  TScratchDir dir;
  const auto file = MakeTiff(dir, "g.tif", "19x11");
  TTIFFGraphic graphic;
  graphic.LoadFromFile(file);
  ExpectSamePixels(graphic, ReferencePixels(file));
  try {
    graphic.LoadFromFile(dir / "missing.tif");
    ADD_FAILURE() << "missing file loaded";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Datei \"" + (dir / "missing.tif").string() + "\" kann nicht geöffnet werden.");
  }
}

}  // namespace
