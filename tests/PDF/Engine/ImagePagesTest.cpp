// Image inputs of a join: pictures of every format made with ImageMagick and exiftool, joined with a
// PDF, and the result read back with poppler's tools.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "Common/TextFormat.h"
#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/Codec/RasterFormatError.h"
#include "Libraries/Font/FontPlatform.h"
#include "Libraries/PDF/Engine/ImagePage.h"
#include "Libraries/PDF/Engine/Jbig2Encoder.h"
#include "Libraries/PDF/Engine/ParallelDeflate.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "support/IccProfileSupport.h"
#include "support/TestSupport.h"
#include "tests/PDF/Engine/EngineTestSupport.h"
#include "tests/support/PngBytes.h"

namespace fs = std::filesystem;
using namespace engine_test;

namespace {

#define KV_REQUIRE_IMAGE_TOOLS()                                                                    \
  do {                                                                                              \
    KV_REQUIRE_JOINING();                                                                           \
    for (const char* tool : {"convert", "exiftool", "pdfimages", "pdftoppm", "pdftotext", "cjpeg"}) \
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;                                       \
  } while (false)

void Tool(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::string joined;
  for (const std::string& arg : argv)
    joined += arg + " ";
  ASSERT_EQ(RunProgram(argv, out), 0) << joined;
}

std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  RunProgram(argv, &out);
  return out;
}

// One row of pdfimages -list.
struct TImageRow {
  int Page = 0;
  std::string Type, Color, Encoding, Interpolate;
  int Width = 0, Height = 0, Components = 0, Bits = 0;
};

std::vector<TImageRow> ImageList(const fs::path& pdf) {
  std::istringstream lines(Output({"pdfimages", "-list", pdf.string()}));
  std::vector<TImageRow> rows;
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    TImageRow row;
    int number = 0;
    fields >> row.Page >> number >> row.Type >> row.Width >> row.Height >> row.Color >> row.Components >>
        row.Bits >> row.Encoding >> row.Interpolate;
    rows.push_back(row);
  }
  return rows;
}

// "W x H" and the rotation of every page, from pdfinfo.
std::vector<std::string> PageSizes(const fs::path& pdf, int pages) {
  std::istringstream lines(Output({"pdfinfo", "-f", "1", "-l", std::to_string(pages), pdf.string()}));
  std::map<int, std::string> sizes, rotations;
  for (std::string line; std::getline(lines, line);) {
    int page = 0;
    char label[16] = {};
    if (std::sscanf(line.c_str(), "Page %d %15[a-z]:", &page, label) != 2) continue;
    std::string value = line.substr(line.find(':') + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (std::string(label) == "size") sizes[page] = value.substr(0, value.find(" pts"));
    if (std::string(label) == "rot") rotations[page] = value;
  }
  std::vector<std::string> out;
  for (const auto& [page, size] : sizes)
    out.push_back(size + " rot " + rotations[page]);
  return out;
}

// An RGB raster of a binary PPM file.
struct TRaster {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
};

TRaster ReadPpm(const std::string& bytes) {
  TRaster raster;
  std::istringstream in(bytes);
  std::string magic;
  int maxValue = 0;
  in >> magic >> raster.Width >> raster.Height >> maxValue;
  in.get();
  if (magic != "P6" || maxValue != 255) return {};
  raster.Rgb.resize(size_t(raster.Width) * size_t(raster.Height) * 3);
  in.read(reinterpret_cast<char*>(raster.Rgb.data()), std::streamsize(raster.Rgb.size()));
  return raster;
}

// The mean colour of each cell of a 4 x 4 grid.
std::vector<int> CoarseCells(const TRaster& raster) {
  std::vector<int> cells;
  for (int cy = 0; cy < 4; ++cy)
    for (int cx = 0; cx < 4; ++cx) {
      long sum[3] = {}, count = 0;
      // The inner part of the cell: edges of the picture are resampled differently by each tool.
      const int x0 = raster.Width * (4 * cx + 1) / 16, x1 = raster.Width * (4 * cx + 3) / 16;
      const int y0 = raster.Height * (4 * cy + 1) / 16, y1 = raster.Height * (4 * cy + 3) / 16;
      for (int y = y0; y <= y1 && y < raster.Height; ++y)
        for (int x = x0; x <= x1 && x < raster.Width; ++x, ++count)
          for (int c = 0; c < 3; ++c)
            sum[c] += raster.Rgb[(size_t(y) * size_t(raster.Width) + size_t(x)) * 3 + size_t(c)];
      for (int c = 0; c < 3; ++c)
        cells.push_back(count ? int(sum[c] / count) : -1);
    }
  return cells;
}

// Expects page (from 1) of the PDF to look like picture frame of the source, turned upright and
// put on white.
void ExpectRenderedLike(const fs::path& pdf, int page, const std::string& source) {
  SCOPED_TRACE("page " + std::to_string(page) + " from " + source);
  const std::string number = std::to_string(page);
  const TRaster rendered =
      ReadPpm(Output({"pdftoppm", "-scale-to", "240", "-f", number, "-l", number, pdf.string()}));
  ASSERT_GT(rendered.Width, 0);
  const std::string size = std::to_string(rendered.Width) + "x" + std::to_string(rendered.Height) + "!";
  const TRaster expected =
      ReadPpm(Output({"convert", source, "-auto-orient", "-strip", "-background", "white", "-flatten",
                      "-colorspace", "sRGB", "-resize", size, "-depth", "8", "ppm:-"}));
  ASSERT_EQ(expected.Width, rendered.Width);
  const std::vector<int> got = CoarseCells(rendered), want = CoarseCells(expected);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 40) << "cell " << i / 3 << " channel " << i % 3;
}

// The file less its APP1 to APP13 and COM segments before the first scan (the fixtures have none
// after it).
std::vector<uint8_t> WithoutMetadataSegments(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    const uint8_t marker = jpeg[at + 1];
    const size_t length = size_t(jpeg[at + 2] << 8 | jpeg[at + 3]);
    if (marker == 0xDA) break;
    if (!((marker >= 0xE1 && marker <= 0xED) || marker == 0xFE))
      out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
    at += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
  return out;
}

struct TFixtures {
  fs::path Dir;
  std::string operator()(const std::string& name) const { return (Dir / name).string(); }
};

// The pictures of the join test, each small except the gray page whose size is checked (made only when
// large is set).
void MakePictures(const TFixtures& f, bool large = true) {
  Tool({"convert", "-size", "60x40", "xc:red", "-fill", "blue", "-draw", "rectangle 30,0 59,39",
        f("turned.jpg")});
  Tool({"exiftool", "-q", "-overwrite_original", "-Orientation=6", "-n", "-Comment=a note",
        "-XMP-dc:Title=Probe", f("turned.jpg")});
  Tool({"convert", "-size", "40x30", "xc:red", "-fill", "yellow", "-draw", "rectangle 0,0 39,14",
        "-colorspace", "CMYK", f("cmyk.jpg")});
  Tool({"convert", "-size", "40x30", "xc:none", "-fill", "blue", "-draw", "rectangle 0,0 19,29",
        f("alpha.png")});
  Tool({"convert", "-size", "40x30", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 39,9", "-type",
        "bilevel", f("bilevel.png")});
  if (large)
    Tool({"convert", "-size", "2480x3508", "xc:gray60", "-fill", "gray20", "-draw", "rectangle 0,0 2479,1000",
          "-units", "PixelsPerInch", "-density", "300", "-compress", "zip", f("gray300.tif")});
  Tool({"convert", "-size", "30x20", "xc:red", "xc:lime", "xc:blue", f("three.tif")});
  Tool({"convert", "-size", "30x20", "xc:yellow", "-fill", "navy", "-draw", "rectangle 0,0 14,19",
        f("pic.gif")});
  Tool({"convert", "-size", "30x20", "gradient:red-blue", f("pic.bmp")});
  WriteBytes(
      f.Dir / "pic.svg",
      "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
      "<rect width='40' height='30' fill='#00ff00'/><rect width='20' height='30' fill='#ff00ff'/></svg>");
  Tool({"convert", "-size", "32x32", "xc:orange", f("pic.ico")});
  Tool({"convert", "-size", "30x20", "xc:purple", "-fill", "white", "-draw", "rectangle 0,0 29,9",
        f("pic.psd")});
}

TMergerOcrChar OcrWord(float x, float y, float size, const std::string& text) {
  TMergerOcrChar word;
  word.Position.X = x;
  word.Position.Y = y;
  word.FontSize = size;
  word.Text = text;
  return word;
}

std::vector<std::string> Texts(const std::vector<TImageRow>& rows, std::string TImageRow::*field) {
  std::vector<std::string> out;
  for (const TImageRow& row : rows)
    out.push_back(row.*field);
  return out;
}

}  // namespace

// Every picture kind becomes pages of its own, sized by its resolution, stored as its colours ask,
// turned upright and looking like the source; in the streamed and in the in-memory join alike.
TEST(ImagePagesTest, JoinsEveryPictureKind) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  MakePictures(f);
  const std::vector<std::string> pictures = {"turned.jpg",  "cmyk.jpg",  "alpha.png", "bilevel.png",
                                             "gray300.tif", "three.tif", "pic.gif",   "pic.bmp",
                                             "pic.svg",     "pic.ico",   "pic.psd"};
  for (const bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "streamed" : "in memory");
    TDocumentList list;
    list.Add(Corpus("11-pages.pdf"), "1", 0, true);
    for (const std::string& name : pictures)
      list.Add(f(name));
    const fs::path out = dir / (streamed ? "streamed.pdf" : "memory.pdf");
    TSandrel engine;
    engine.SetStreamedSave(streamed);
    std::vector<std::string> errors, statuses;
    engine.OnError = [&](TObject*, const std::string& text) { errors.push_back(text); };
    engine.OnStatus = [&](TObject*, const std::string& text) { statuses.push_back(text); };
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), false));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(QpdfCheckPasses(out));
    ASSERT_EQ(PageCountOf(out), 14);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Bild Nr.2 \"three.tif\" wird zusammengeführt.."),
              statuses.end());
    EXPECT_EQ(PdfInfoField(out, "Keywords:"),
              "11-pages.pdf, turned.jpg, cmyk.jpg, alpha.png, bilevel.png, gray300.tif, three.tif, pic.gif, "
              "pic.bmp, pic.svg, pic.ico, pic.psd");

    const std::vector<std::string> sizes = PageSizes(out, 14);
    ASSERT_EQ(sizes.size(), 14u);
    EXPECT_EQ(sizes[1], "60 x 40 rot 90");  // passed through, turned by the page
    EXPECT_EQ(sizes[2], "40 x 30 rot 0");
    EXPECT_EQ(sizes[5], "595 x 842 rot 0");  // 2480 x 3508 pixels at 300 dpi
    EXPECT_EQ(sizes[6], "30 x 20 rot 0");
    EXPECT_EQ(sizes[13], "30 x 20 rot 0");

    const std::vector<TImageRow> rows = ImageList(out);
    std::vector<TImageRow> images;
    for (const TImageRow& row : rows)
      if (row.Page > 1) images.push_back(row);
    // turned.jpg, cmyk.jpg, alpha.png and its mask, bilevel.png, gray300.tif, three.tif x 3, pic.gif,
    // pic.bmp, pic.svg, pic.ico, pic.psd.
    ASSERT_EQ(images.size(), 14u);
    EXPECT_EQ(Texts(images, &TImageRow::Type),
              (std::vector<std::string>{"image", "image", "image", "smask", "image", "image", "image",
                                        "image", "image", "image", "image", "image", "image", "image"}));
    EXPECT_EQ(Texts(images, &TImageRow::Encoding),
              (std::vector<std::string>{"jpeg", "jpeg", "image", "image", "image", "image", "image", "image",
                                        "image", "image", "image", "image", "image", "image"}));
    EXPECT_EQ(Texts(images, &TImageRow::Color),
              (std::vector<std::string>{"rgb", "cmyk", "index", "gray", "gray", "gray", "rgb", "rgb", "rgb",
                                        "index", "rgb", "rgb", "rgb", "rgb"}));
    // Passed-through JPEG files keep their data as they are; decoded pictures are smoothed.
    EXPECT_EQ(Texts(images, &TImageRow::Interpolate),
              (std::vector<std::string>{"no", "no", "yes", "no", "yes", "yes", "yes", "yes", "yes", "yes",
                                        "yes", "yes", "yes", "yes"}));
    EXPECT_EQ(images[4].Bits, 1);
    EXPECT_EQ(images[5].Bits, 8);
    EXPECT_EQ(images[5].Width, 2480);

    for (int page = 2; page <= 14; ++page) {
      static const std::vector<std::string> sources = {
          "turned.jpg",   "cmyk.jpg",     "alpha.png",    "bilevel.png", "gray300.tif",
          "three.tif[0]", "three.tif[1]", "three.tif[2]", "pic.gif",     "pic.bmp",
          "pic.svg",      "pic.ico",      "pic.psd[0]"};
      if (page - 2 < int(sources.size())) ExpectRenderedLike(out, page, f(sources[size_t(page - 2)]));
    }
  }

  // The passed-through file is the source less its metadata segments, byte for byte.
  Tool({"pdfimages", "-j", "-f", "2", "-l", "2", (dir / "streamed.pdf").string(), f("extracted")});
  EXPECT_EQ(ReadBytes(dir / "extracted-000.jpg"), WithoutMetadataSegments(ReadBytes(dir / "turned.jpg")));
}

// With OCR on, every picture is decoded and handed upright to the handler, whose words lie over the
// picture, where it shows them, as text a reader finds. A JPEG file read whole keeps its own data on its
// page as without OCR, byte for byte (it was decoded and written again at quality 95): turned by the
// page's /Rotate, its words turned with it. Without a handler, or when it finds nothing, the page stays
// as it is.
TEST(ImagePagesTest, OcrHandlerGetsUprightPicturesAndAddsTheirWords) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  MakePictures(f, false);
  Tool({"convert", f("pic.bmp"), "-quality", "80", f("plain.jpg")});
  TDocumentList list;
  for (const char* name : {"turned.jpg", "alpha.png", "plain.jpg"})
    list.Add(f(name));
  TSandrel engine;
  engine.SetImageOCR(true);
  std::vector<std::string> seen;
  std::vector<uint8_t> redOfTurned;
  engine.OnImageOcr = [&](TObject* sender, TBitmap32& image, float width, float height, TOcrResolution,
                          std::vector<TMergerOcrChar>& words) {
    EXPECT_EQ(sender, &engine);
    seen.push_back(std::to_string(image.Width()) + "x" + std::to_string(image.Height()) + " on " +
                   std::to_string(int(width)) + "x" + std::to_string(int(height)));
    if (seen.size() == 2) return false;
    // A word in the lower left corner of the picture as it is seen.
    words.push_back(OcrWord(2, 6, 4, "Straße"));
    return true;
  };
  const fs::path out = dir / "ocr.pdf";
  ASSERT_TRUE(engine.MergeFiles(list, out.string(), false));
  EXPECT_EQ(seen, (std::vector<std::string>{"40x60 on 40x60", "40x30 on 40x30", "30x20 on 30x20"}));
  EXPECT_EQ(PageSizes(out, 3),
            (std::vector<std::string>{"60 x 40 rot 90", "40 x 30 rot 0", "30 x 20 rot 0"}));
  const std::vector<TImageRow> rows = ImageList(out);
  ASSERT_EQ(rows.size(), 4u);
  for (const size_t jpeg : {size_t(0), size_t(3)}) {
    EXPECT_EQ(rows[jpeg].Encoding, "jpeg");  // passed through
    EXPECT_EQ(rows[jpeg].Interpolate, "no");
  }
  ExpectRenderedLike(out, 1, f("turned.jpg"));
  // The files' data under their words, as they are.
  for (const auto& [page, name] : {std::pair{1, "turned.jpg"}, std::pair{3, "plain.jpg"}}) {
    const std::string number = std::to_string(page);
    Tool({"pdfimages", "-j", "-f", number, "-l", number, out.string(), f("extracted" + number)});
    EXPECT_EQ(ReadBytes(dir / ("extracted" + number + "-000.jpg")),
              WithoutMetadataSegments(ReadBytes(f(name))))
        << name;
  }
  // The word lies in the lower left corner of each page as it is shown.
  for (const int page : {1, 3}) {
    SCOPED_TRACE(page);
    const std::string number = std::to_string(page);
    const std::string box = Output({"pdftotext", "-bbox", "-f", number, "-l", number, out.string(), "-"});
    double xMin = -1, yMin = -1, xMax = -1, yMax = -1;
    const size_t at = box.find("<word xMin=");
    ASSERT_NE(at, std::string::npos) << box;
    ASSERT_EQ(std::sscanf(box.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                          &xMin, &yMin, &xMax, &yMax),
              4)
        << box;
    const double shownHeight = page == 1 ? 60 : 20;
    EXPECT_NEAR(xMin, 2, 1);
    EXPECT_GT(xMax, xMin + 5);  // along the line, as it is seen
    EXPECT_NEAR(yMax, shownHeight - 6, 2.5);
    EXPECT_NE(box.find("Straße"), std::string::npos) << box;
  }
  EXPECT_EQ(Output({"pdftotext", "-f", "2", "-l", "2", out.string(), "-"}).find_first_not_of("\f\n "),
            std::string::npos);
}

// A CMYK JPEG keeps its four inks whichever way the join takes it: passed through (also when its words
// are recognised: its data byte for byte), or decoded where no reader need take its coding (arithmetic),
// its Exif orientation mirrors it, or its data are cut short; by the join itself or on picture threads.
// Each page is /DeviceCMYK under the decode array of the inverted samples, at the file's 150 dpi, and
// shows what the file passed through shows;
// the OCR handler gets black ink black. (Decoded, such pages were RGB with black ink at 183 and no text
// found on them, and the arithmetic one 600 x 400 points for 288 x 192.) So do the same inks held by a
// Windows bitmap as its JPEG picture (through the fixed formula before: black ink came out pale
// blue-grey) and stored in a TIFF file at 16 bits a sample (refused before), the TIFF's without the decode
// array, its samples being stored as they are.
TEST(ImagePagesTest, CmykPicturesKeepTheirInksOnEveryPath) {
  KV_REQUIRE_IMAGE_TOOLS();
  KV_REQUIRE_PROGRAMS("jpegtran");
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  Tool({"convert", "-seed", "2", "-size", "120x80", "plasma:", "-fill", "black", "-draw",
        "rectangle 10,10 60,30", "-colorspace", "CMYK", "-units", "PixelsPerInch", "-density", "150",
        "-quality", "90", f("cmyk.jpg")});
  Tool({"jpegtran", "-arithmetic", "-copy", "all", "-outfile", f("arithmetic.jpg"), f("cmyk.jpg")});
  // Stored mirrored, shown upright by its orientation.
  Tool({"jpegtran", "-flip", "horizontal", "-copy", "all", "-outfile", f("mirrored.jpg"), f("cmyk.jpg")});
  Tool({"exiftool", "-q", "-overwrite_original", "-Orientation=2", "-n", f("mirrored.jpg")});
  const std::vector<uint8_t> whole = ReadBytes(f("cmyk.jpg"));
  WriteBytes(dir / "cut.jpg", std::string(whole.begin(), whole.begin() + long(whole.size() * 3 / 5)));
  Tool({"convert", f("cmyk.jpg"), "-depth", "16", f("cmyk16.tif")});
  {
    // A bitmap file whose picture is the JPEG file (compression 4, depth 0), at 150 dpi (5906 per metre).
    std::string bmp = "BM";
    auto put = [&](uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i)
        bmp += char(value >> (8 * i));
    };
    for (const uint32_t value : {uint32_t(54 + whole.size()), 0u, 54u, 40u, 120u, 80u})
      put(value, 4);
    put(1, 2);
    put(0, 2);
    for (const uint32_t value : {4u, uint32_t(whole.size()), 5906u, 5906u, 0u, 0u})
      put(value, 4);
    WriteBytes(dir / "held.bmp", bmp + std::string(whole.begin(), whole.end()));
  }
  // What the file passed through shows.
  auto render = [&](const fs::path& pdf) { return Output({"pdftoppm", "-r", "150", pdf.string()}); };
  TDocumentList reference;
  reference.Add(f("cmyk.jpg"));
  ASSERT_TRUE(TSandrel().MergeFiles(reference, f("reference.pdf"), false));
  const std::string shown = render(dir / "reference.pdf");
  ASSERT_FALSE(shown.empty());
  struct TCase {
    std::string file;
    bool ocr;
    std::string encoding;  // as pdfimages names it
    bool damaged;
    bool inverted = true;  // stored inverted: under a decode array
  };
  const std::vector<TCase> cases = {
      {"cmyk.jpg", true, "jpeg", false},          {"arithmetic.jpg", false, "image", false},
      {"arithmetic.jpg", true, "image", false},   {"mirrored.jpg", false, "image", false},
      {"cut.jpg", false, "image", true},          {"held.bmp", false, "image", false},
      {"held.bmp", true, "image", false},         {"cmyk16.tif", false, "image", false, false},
      {"cmyk16.tif", true, "image", false, false}};
  // Decoded by the join itself, and on picture threads ahead of it.
  for (const unsigned threads : {1u, 3u})
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.file + (c.ocr ? " with OCR" : "") + " on threads " + std::to_string(threads));
      TDocumentList list;
      list.Add(f(c.file));
      TSandrel engine;
      engine.SetImageThreads(threads);
      std::vector<std::string> warnings;
      engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
      TColor32 ink = 0;
      engine.SetImageOCR(c.ocr);
      engine.OnImageOcr = [&](TObject*, TBitmap32& image, float, float, TOcrResolution,
                              std::vector<TMergerOcrChar>&) {
        ink = image.Pixel(30, 20);
        return false;
      };
      const fs::path out = dir / "out.pdf";
      ASSERT_TRUE(engine.MergeFiles(list, out.string(), false));
      EXPECT_EQ(warnings.size(), c.damaged ? 1u : 0u);
      EXPECT_EQ(PageSizes(out, 1), std::vector<std::string>{"58 x 38 rot 0"});
      const std::vector<TImageRow> rows = ImageList(out);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].Color, "cmyk");
      EXPECT_EQ(rows[0].Encoding, c.encoding);
      EXPECT_EQ(ReadFileText(out).find("/Decode[1 0 1 0 1 0 1 0]") != std::string::npos, c.inverted);
      if (c.ocr) {
        EXPECT_LE(RedComponent(ink), 8);
      }
      if (c.encoding == "jpeg") {
        Tool({"pdfimages", "-j", out.string(), f("extracted")});
        EXPECT_EQ(ReadBytes(dir / "extracted-000.jpg"), WithoutMetadataSegments(whole));
      }
      if (c.damaged) continue;
      const std::string got = render(out);
      ASSERT_EQ(got.size(), shown.size());
      int far = 0;
      for (size_t i = 0; i < got.size(); ++i)
        far += std::abs(int(uint8_t(got[i])) - int(uint8_t(shown[i]))) > 2;
      EXPECT_EQ(far, 0);
    }
}

namespace {

// A gray or sRGB ICC profile written by Little CMS.
void WriteProfile(const fs::path& file, bool gray) {
  cmsHPROFILE profile = nullptr;
  if (gray) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
  } else {
    profile = cmsCreate_sRGBProfile();
  }
  const std::vector<uint8_t> bytes = SaveProfile(profile);
  WriteBytes(file, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

// What is passed through and what is decoded: only what every reader decodes goes through, and a
// picture that cannot be read fails its item with a message that names it.
TEST(ImagePagesTest, PassesThroughOnlyWhatReadersDecode) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  MakePictures(f, false);
  Tool({"convert", "-size", "30x20", "xc:red", "-fill", "blue", "-draw", "rectangle 0,0 9,19",
        f("plain.ppm")});
  Tool({"cp", f("turned.jpg"), f("mirrored.jpg")});
  Tool({"exiftool", "-q", "-overwrite_original", "-Orientation=2", "-n", f("mirrored.jpg")});
  Tool({"cjpeg", "-progressive", "-outfile", f("progressive.jpg"), f("plain.ppm")});
  Tool({"cjpeg", "-arithmetic", "-outfile", f("arithmetic.jpg"), f("plain.ppm")});
  WriteProfile(dir / "gray.icc", true);
  WriteProfile(dir / "srgb.icc", false);
  Tool({"cjpeg", "-outfile", f("srgb.jpg"), f("plain.ppm")});
  Tool({"cp", f("srgb.jpg"), f("grayprofile.jpg")});
  Tool({"exiftool", "-q", "-overwrite_original", "-ICC_Profile<=" + f("srgb.icc"), f("srgb.jpg")});
  Tool({"exiftool", "-q", "-overwrite_original", "-ICC_Profile<=" + f("gray.icc"), f("grayprofile.jpg")});
  Tool({"convert", "-size", "1x1", "xc:gray40", "-units", "PixelsPerInch", "-density", "300", f("dot.png")});

  struct TCase {
    std::string file, range;
    std::string color, interpolate, size;  // of the one image and page
  };
  const std::vector<TCase> cases = {
      {"mirrored.jpg", "", "rgb", "yes", "60 x 40 rot 0"},
      {"progressive.jpg", "", "rgb", "no", "30 x 20 rot 0"},
      {"srgb.jpg", "", "icc", "no", "30 x 20 rot 0"},
      {"grayprofile.jpg", "", "rgb", "yes", "30 x 20 rot 0"},
      {"arithmetic.jpg", "", "rgb", "yes", "30 x 20 rot 0"},  // decoded: no reader need take the coding
      {"dot.png", "", "gray", "yes", "13 x 13 rot 0"},        // never a page of no size
      {"three.tif", "2", "rgb", "yes", "30 x 20 rot 0"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.file);
    TDocumentList list;
    list.Add(f(test.file), test.range, 0, true);
    const fs::path out = dir / (test.file + ".pdf");
    TSandrel engine;
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    EXPECT_EQ(PageSizes(out, 1), std::vector<std::string>{test.size});
    const std::vector<TImageRow> rows = ImageList(out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Color, test.color);
    EXPECT_EQ(rows[0].Interpolate, test.interpolate);
    ExpectRenderedLike(out, 1, test.file == "three.tif" ? f("three.tif[1]") : f(test.file));
  }

  // Four components get the decode array of inverted samples only when an Adobe segment says so.
  const std::vector<uint8_t> adobe = ReadBytes(dir / "cmyk.jpg");
  ASSERT_EQ(std::string(adobe.begin() + 6, adobe.begin() + 11), "Adobe");
  const size_t app14 = 4 + size_t(adobe[4] << 8 | adobe[5]);
  WriteBytes(dir / "plain-cmyk.jpg", "\xFF\xD8" + std::string(adobe.begin() + long(app14), adobe.end()));
  for (const auto& [name, inverted] : {std::pair{"cmyk.jpg", true}, std::pair{"plain-cmyk.jpg", false}}) {
    TDocumentList list;
    list.Add(f(name));
    const fs::path out = dir / (std::string(name) + ".pdf");
    TSandrel engine;
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    EXPECT_EQ(ImageList(out).at(0).Interpolate, "no") << name;
    EXPECT_EQ(ReadFileText(out).find("/Decode") != std::string::npos, inverted) << name;
  }

  // Unreadable pictures fail their item; the other items are joined.
  WriteBytes(dir / "broken.jpg", "\xFF\xD8\xFF\xE0" + std::string(80, 'x'));
  WriteBytes(dir / "broken.png", "\x89PNG\r\n\x1A\n" + std::string(80, 'x'));
  TDocumentList list;
  list.Add(f("broken.jpg"));
  list.Add(f("progressive.jpg"));
  list.Add(f("broken.png"));
  TSandrel engine;
  std::vector<std::string> errors;
  engine.OnError = [&](TObject*, const std::string& text) { errors.push_back(text); };
  ASSERT_TRUE(engine.MergeFiles(list, (dir / "some.pdf").string(), false));
  // Each refusal names its cause after the engine's text.
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& [error, name] : {std::pair{errors[0], "broken.jpg"}, std::pair{errors[1], "broken.png"}}) {
    const std::string head = FormatMessageText(kMergeImageNotLoaded, {f(name)}) + " ";
    EXPECT_EQ(error.substr(0, head.size()), head) << error;
    EXPECT_GT(error.size(), head.size()) << error;
  }
  EXPECT_EQ(PageCountOf(dir / "some.pdf"), 1);
}

// The JBIG2 encoder is taken only from the program's own library folder, never from the current one.
TEST(ImagePagesTest, TakesNoEncoderFromTheCurrentFolder) {
  TScratchDir dir;
  fs::create_directories(dir / "lib");
  WriteBytes(dir / "jbig2enc.dll", "not a library");
  WriteBytes(dir / "lib" / "libjbig2enc.so", "not a library");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.Path());
  TSandrel engine;
  fs::current_path(previous);
  EXPECT_FALSE(engine.JBIG2Compression());
  EXPECT_TRUE(Jbig2LibraryPath().is_absolute());
  EXPECT_NE(Jbig2LibraryPath().parent_path().parent_path(), dir.Path());
}

// Page sizes of pictures: by resolution, one point per pixel without one, never 0 and never beyond
// the largest page side.
TEST(ImagePagesTest, PageSizeFollowsTheResolution) {
  struct TCase {
    int64_t x, y;
    int32_t dpiX, dpiY;
    int32_t width, height;
  };
  for (const TCase& c : std::vector<TCase>{{2480, 3508, 300, 300, 595, 842},
                                           {3000, 2000, 300, 300, 720, 480},
                                           {640, 480, 0, 1, 640, 480},
                                           {1, 1, 300, 300, 13, 13},
                                           {100000, 1000, 72, 72, 14400, 144},
                                           // grown to the smallest side as a whole, as shrinking does
                                           {100, 10, 72, 72, 130, 13},
                                           {2480, 30, 300, 300, 1075, 13},
                                           {10, 2480, 300, 300, 13, 3224},
                                           // too thin for both bounds: the short side alone grows
                                           {20000, 1, 300, 300, 14400, 13},
                                           // resolutions no device has count as none
                                           {400, 300, 32768, 32768, 400, 300},
                                           {400, 300, 20001, 20001, 400, 300},
                                           {400, 300, 20000, 20000, 17, 13}}) {
    const TImagePageSize size = ImagePageSize(c.x, c.y, c.dpiX, c.dpiY);
    EXPECT_EQ(size.Width, c.width) << c.x;
    EXPECT_EQ(size.Height, c.height) << c.y;
  }
}

// Pictures deflated block by block on several cores make one zlib stream that inflates to the data.
TEST(ImagePagesTest, DeflatesLargePicturesInOneStream) {
  for (const size_t size : {size_t(0), size_t(1), size_t(1) << 20, (size_t(7) << 19) + 12345}) {
    std::vector<uint8_t> data(size);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
      state = state * 1103515245 + 12345;
      data[i] = i % 3000 < 1500 ? uint8_t(i / 7) : uint8_t(state >> 24);
    }
    const std::vector<uint8_t> encoded = DeflateInParallel(data);
    EXPECT_EQ(encoded, DeflateInParallel(data)) << size;
    std::vector<uint8_t> decoded(size + 1);
    uLongf length = uLongf(decoded.size());
    ASSERT_EQ(uncompress(decoded.data(), &length, encoded.data(), uLong(encoded.size())), Z_OK) << size;
    decoded.resize(length);
    EXPECT_EQ(decoded, data) << size;
  }
}

// An 8-bit gray or RGB PNG and a palette PNG keep their own compressed rows (read with the PNG
// predictor); every other PNG is decoded and compressed anew. Either way a reader gets the very pixels
// of the file.
TEST(ImagePagesTest, PngRowsAreTakenAsTheyStand) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  const std::string gradient = "gradient:white-navy";
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    bool Kept;
  } cases[] = {
      {"rgb.png", {"-depth", "8", "PNG24:"}, true},
      {"gray.png", {"-colorspace", "Gray", "-depth", "8", "PNG:"}, true},
      {"interlaced.png", {"-depth", "8", "-interlace", "PNG", "PNG24:"}, false},
      {"palette.png", {"-colors", "16", "PNG8:"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"convert", "-size", "37x23", gradient,
                                     "-fill",   "red",   "-draw", "rectangle 3,3 12,9"};
    argv.insert(argv.end(), c.Options.begin(), c.Options.end() - 1);
    argv.push_back(c.Options.back() + f(c.Name));
    Tool(argv);
  }
  // Cut short inside its pixel data, a file is none to take.
  std::string bytes = ReadFileText(f("rgb.png"));
  EXPECT_FALSE(PngPixelStream(f("rgb.png"), true, 37, 23).empty());
  EXPECT_TRUE(PngPixelStream(f("rgb.png"), false, 37, 23).empty());
  EXPECT_TRUE(PngPixelStream(f("rgb.png"), true, 37, 22).empty());
  WriteBytes(f.Dir / "short.png", bytes.substr(0, bytes.size() - 20));
  EXPECT_TRUE(PngPixelStream(f("short.png"), true, 37, 23).empty());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDocumentList one;
    one.Add(f(c.Name));
    TSandrel engine;
    const fs::path out = dir / (std::string(c.Name) + ".pdf");
    ASSERT_TRUE(engine.MergeFiles(one, out.string(), true));
    Tool({"qpdf", "--qdf", "--stream-data=preserve", out.string(), f("plain.pdf")});
    // Kept: the file's compressed rows stand in the page's stream (every picture is stored behind PNG
    // filters, so the predictor alone does not tell).
    const std::string file = ReadFileText(f(c.Name));
    const size_t idat = file.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    const size_t length = size_t(uint8_t(file[idat - 4])) << 24 | size_t(uint8_t(file[idat - 3])) << 16 |
                          size_t(uint8_t(file[idat - 2])) << 8 | uint8_t(file[idat - 1]);
    EXPECT_EQ(ReadFileText(f("plain.pdf")).find(file.substr(idat + 4, length)) != std::string::npos, c.Kept);
    EXPECT_NE(ReadFileText(f("plain.pdf")).find("/Predictor 15"), std::string::npos);
    Tool({"pdfimages", "-png", out.string(), f("x")});
    std::string differing;
    RunProgram({"sh", "-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1", f(c.Name), f("x-000.png")},
               &differing);
    EXPECT_EQ(differing, "0");
  }
}

// The pixels of the first picture pdfimages finds on page of the PDF equal those ImageMagick decodes from
// the source, turned upright.
void ExpectSameImagePixels(const fs::path& pdf, int page, const std::string& source, const fs::path& dir) {
  SCOPED_TRACE(source);
  const std::string number = std::to_string(page), prefix = (dir / ("page" + number)).string();
  Tool({"pdfimages", "-png", "-f", number, "-l", number, pdf.string(), prefix});
  std::string differing;
  RunProgram({"sh", "-c", "convert \"$0\" -auto-orient \"$1\" && compare -metric AE \"$1\" \"$2\" null: 2>&1",
              source, prefix + "-source.png", prefix + "-000.png"},
             &differing);
  EXPECT_EQ(differing, "0");
}

// Black-and-white scans are read and stored at one bit a pixel: a page of one Group 4 strip keeps its
// data as they stand (white runs shown black when the file says so), any other (strips, another codec, a
// turned page) is Flate-encoded from its bits; pages and pixels are the same with pictures decoded ahead
// and with OCR on, which decodes a bitmap for the handler.
TEST(ImagePagesTest, BlackAndWhiteScansStayOneBit) {
  KV_REQUIRE_IMAGE_TOOLS();
  KV_REQUIRE_PROGRAMS("tiffcp", "tiffset");
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  std::vector<std::string> argv = {"convert", "-size", "600x840",    "xc:white",
                                   "-fill",   "black", "-pointsize", "24"};
  for (int line = 1; line <= 20; ++line)
    argv.insert(argv.end(),
                {"-annotate", "+40+" + std::to_string(line * 40), "Line " + std::to_string(line)});
  std::vector<std::string> g4 = argv;
  g4.insert(g4.end(), {"-monochrome", "-density", "300", "-units", "PixelsPerInch", "-compress", "Group4",
                       f("g4.tif")});
  Tool(g4);
  std::vector<std::string> black = argv;
  black.insert(black.end(), {"-monochrome", "-define", "quantum:polarity=min-is-black", "-compress", "Group4",
                             f("black.tif")});
  Tool(black);
  Tool({"tiffcp", "-c", "g4", "-r", "64", f("g4.tif"), f("strips.tif")});
  Tool({"tiffcp", "-c", "lzw", f("g4.tif"), f("lzw.tif")});
  Tool({"tiffcp", f("g4.tif"), f("turned.tif")});
  Tool({"tiffset", "-s", "274", "6", f("turned.tif")});
  Tool({"convert", f("g4.tif"), "-monochrome", "PNG:" + f("bits.png")});
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"g4.tif", "ccitt"},  {"black.tif", "ccitt"},  {"strips.tif", "image"},
      {"lzw.tif", "image"}, {"turned.tif", "image"}, {"bits.png", "image"}};
  for (const bool ocr : {false, true})
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(ocr ? "OCR, " : "") + std::to_string(threads) + " threads");
      TDocumentList list;
      for (const auto& page : pages)
        list.Add(f(page.first));
      TSandrel engine;
      engine.SetImageThreads(threads);
      std::atomic<int> recognised{0};
      if (ocr) {
        engine.SetImageOCR(true);
        engine.OnImageOcr = [&recognised](TObject*, TBitmap32& bitmap, float, float, TOcrResolution,
                                          std::vector<TMergerOcrChar>&) {
          EXPECT_EQ(bitmap.Pixel(0, 0), clWhite32);
          ++recognised;
          return false;
        };
      }
      const fs::path out = dir / "out.pdf";
      ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
      EXPECT_EQ(recognised, ocr ? int(pages.size()) : 0);
      const std::vector<TImageRow> rows = ImageList(out);
      ASSERT_EQ(rows.size(), pages.size());
      for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].first);
        EXPECT_EQ(rows[i].Bits, 1);
        EXPECT_EQ(rows[i].Color, "gray");
        EXPECT_EQ(rows[i].Encoding, ocr ? "image" : pages[i].second);
        ExpectSameImagePixels(out, int(i) + 1, f(pages[i].first), dir.Path());
      }
      const std::vector<std::string> sizes = PageSizes(out, 5);
      EXPECT_EQ(sizes[0], "144 x 202 rot 0");  // 600 x 840 pixels at 300 dpi
      EXPECT_EQ(sizes[4], "202 x 144 rot 0");  // turned upright
    }
}

// A damaged page of a multi-page TIFF is joined with what its codec decoded and a warning naming it; the
// pages after it are joined as they are.
// Gray PNGs of every depth are read at 8 bits a pixel without a 32-bit bitmap and stored as 8-bit gray
// with the source's pixels (16-bit samples scaled down); a gray PNG of only black and white stays one bit.
TEST(ImagePagesTest, GrayPngsOfEveryDepthStayGray) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  std::vector<std::string> files;
  for (const std::string depth : {"2", "4", "8", "16"}) {
    files.push_back("gray" + depth + ".png");
    // 8-bit levels first, so that 16-bit samples are those levels times 257 and scale down exactly.
    Tool({"convert", "-size", "61x47", "gradient:black-white", "-depth", "8", "-define", "png:color-type=0",
          "-define", "png:bit-depth=" + depth, "-depth", depth, "PNG:" + f(files.back())});
  }
  files.push_back("interlaced.png");
  Tool({"convert", f("gray8.png"), "-interlace", "PNG", "PNG:" + f(files.back())});
  files.push_back("twotone.png");
  Tool({"convert", "-size", "61x47", "pattern:checkerboard", "-threshold", "50%", "-define",
        "png:color-type=0", "-define", "png:bit-depth=4", "-depth", "4", "PNG:" + f(files.back())});
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TDocumentList list;
    for (const std::string& file : files)
      list.Add(f(file));
    TSandrel engine;
    engine.SetImageThreads(threads);
    const fs::path out = dir / "out.pdf";
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
    const std::vector<TImageRow> rows = ImageList(out);
    ASSERT_EQ(rows.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      EXPECT_EQ(rows[i].Color, "gray");
      EXPECT_EQ(rows[i].Bits, files[i] == "twotone.png" ? 1 : 8);
      EXPECT_EQ(rows[i].Width, 61);
      ExpectSameImagePixels(out, int(i) + 1, f(files[i]), dir.Path());
    }
  }
  // Cut off in its data: the rows before the cut are kept, gray, with a warning.
  Tool({"convert", "-seed", "3", "-size", "200x150", "plasma:", "-colorspace", "gray", "-depth", "8",
        "-define", "png:color-type=0", "-define", "png:bit-depth=16", "-depth", "16",
        "PNG:" + f("whole.png")});
  std::vector<uint8_t> bytes = ReadBytes(f("whole.png"));
  bytes.resize(bytes.size() / 2);
  WriteBytes(f("cut.png"), std::string(bytes.begin(), bytes.end()));
  TDocumentList list;
  list.Add(f("cut.png"));
  TSandrel engine;
  std::vector<std::string> warnings;
  engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
  const fs::path out = dir / "cut.pdf";
  ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("cut.png"), std::string::npos) << warnings[0];
  const std::vector<TImageRow> rows = ImageList(out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Color, "gray");
  EXPECT_EQ(rows[0].Bits, 8);
  // The top rows are those of the whole file.
  Tool({"pdfimages", "-png", out.string(), (dir / "cut").string()});
  std::string differing;
  RunProgram({"sh", "-c", "compare -metric AE \"$0\"[200x20+0+0] \"$1\"[200x20+0+0] null: 2>&1",
              f("whole.png"), (dir / "cut-000.png").string()},
             &differing);
  EXPECT_EQ(differing, "0");
}

// A large 16-bit gray PNG joins in a fraction of the memory of its 32-bit bitmap.
TEST(ImagePagesTest, LargeGrayPngJoinsWithoutItsBitmap) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  constexpr int kWidth = 8192, kHeight = 4096;  // a bitmap of 128 MiB, 32 MiB of 8-bit samples
  Tool({"convert", "-size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "gradient:black-white",
        "-define", "png:color-type=0", "-define", "png:bit-depth=16", "-depth", "16",
        "PNG:" + f("large.png")});
  TDocumentList list;
  list.Add(f("large.png"));
  TSandrel engine;
  bool done = false;
  const int64_t grewKiB =
      PeakMemoryGrowthKiB([&] { done = engine.MergeFiles(list, (dir / "out.pdf").string(), true); });
  if (grewKiB < 0) KV_SKIP_MISSING() << "the peak resident memory cannot be measured (/proc/self/clear_refs)";
  ASSERT_TRUE(done);
  // Below the 32-bit bitmap alone, with room for what a sanitizer keeps of freed blocks.
  EXPECT_LT(grewKiB, 120 * 1024) << "the 32-bit bitmap alone would take 128 MiB";
  const std::vector<TImageRow> rows = ImageList(dir / "out.pdf");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Color, "gray");
  EXPECT_EQ(rows[0].Bits, 8);
  EXPECT_EQ(rows[0].Width, kWidth);
}

// Palette pictures of 1, 2, 4 and 8 bits, PNG, GIF, BMP and TIFF, stay palette pictures (an indexed image
// of their depth, with their entries' alpha as a soft mask), those of black and white entries become
// 1-bit pictures, and a reader gets the very pixels of the file. A large two-colour picture, PNG or TIFF,
// joins without its 32-bit bitmap (16384 x 16384 pixels took 1.09 GB).
TEST(ImagePagesTest, PalettePicturesStayIndexed) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  struct TCase {
    const char* name;
    std::vector<std::string> picture;
    const char* color;
    int bits;
    bool mask;
  };
  const std::vector<std::string> plasma = {"-seed", "6", "-size", "37x23", "plasma:white-navy"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), plasma.begin(), plasma.end());
    return more;
  };
  // Colours of 8 bits (ImageMagick writes a TIFF colour map of its own 16-bit values otherwise), at the
  // fewest bits a pixel their count needs.
  auto tiff = [&](const char* colours, std::vector<std::string> more) {
    more.insert(more.begin(), {"-colors", colours, "-depth", "8", "-type", "Palette"});
    return with(more);
  };
  const std::vector<TCase> cases = {
      {"one.png", with({"-colors", "2", "-define", "png:bit-depth=1"}), "index", 1, false},
      {"two.png", with({"-colors", "4", "-define", "png:bit-depth=2"}), "index", 2, false},
      {"four.png", with({"-colors", "16", "-define", "png:bit-depth=4", "-interlace", "PNG"}), "index", 4,
       false},
      {"eight.png", with({"-colors", "200", "-define", "png:bit-depth=8"}), "index", 8, false},
      {"clear.png",
       {"-size", "37x23", "xc:none", "-fill", "blue", "-draw", "rectangle 0,0 19,22"},
       "index",
       8,
       true},
      {"black-white.png", with({"-monochrome", "-define", "png:bit-depth=1"}), "gray", 1, false},
      {"four.gif", with({"-colors", "4"}), "index", 2, false},
      {"twelve.bmp", with({"-colors", "12"}), "index", 4, false},
      {"rle.bmp", with({"-colors", "200", "-type", "Palette", "-compress", "RLE"}), "index", 8, false},
      {"one.tif", tiff("2", {"-compress", "None"}), "index", 1, false},
      {"two.tif", tiff("4", {"-compress", "LZW"}), "index", 2, false},
      {"four.tif", tiff("16", {"-compress", "LZW", "-define", "tiff:rows-per-strip=5"}), "index", 4, false},
      {"eight.tif", tiff("200", {"-compress", "Zip"}), "index", 8, false},
      {"black-white.tif", with({"-monochrome", "-type", "Palette"}), "gray", 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view name = c.name;
    const bool png = name.ends_with(".png");
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), c.picture.begin(), c.picture.end());
    if (png)
      argv.insert(argv.end(), {"-define", "png:color-type=3", "PNG8:" + f(c.name)});
    else
      argv.push_back((name.ends_with(".bmp")   ? "BMP3:"
                      : name.ends_with(".gif") ? "GIF:"
                                               : "TIFF:") +
                     f(c.name));
    Tool(argv);
    if (png) {
      ASSERT_NE(ReadFileText(f.Dir / c.name).find("PLTE"), std::string::npos);
    }
    if (name.ends_with(".tif")) {
      const std::string info = Output({"tiffinfo", f(c.name)});
      ASSERT_NE(info.find("Photometric Interpretation: palette"), std::string::npos) << info;
      ASSERT_NE(info.find("Bits/Sample: " + std::to_string(c.bits)), std::string::npos) << info;
    }
    TDocumentList one;
    one.Add(f(c.name));
    TSandrel engine;
    const fs::path out = dir / (std::string(c.name) + ".pdf");
    ASSERT_TRUE(engine.MergeFiles(one, out.string(), true));
    const std::vector<TImageRow> rows = ImageList(out);
    ASSERT_EQ(rows.size(), c.mask ? 2u : 1u);
    EXPECT_EQ(rows[0].Color, c.color);
    EXPECT_EQ(rows[0].Bits, c.bits);
    if (c.mask) {
      EXPECT_EQ(rows[1].Type, "smask");
    }
    Tool({"pdfimages", "-png", out.string(), f("x")});
    if (std::string(c.color) == "index" && c.bits == 1) {
      // pdfimages shows a 1-bit picture in black and white, whatever its palette: each pixel of the first
      // pixel's shade where the source pixel is the first pixel's entry, of the other where it is not.
      const std::string source = Output({"convert", f(c.name), "-depth", "8", "rgb:-"}),
                        shown = Output({"convert", f("x-000.png"), "-depth", "8", "gray:-"});
      ASSERT_EQ(shown.size() * 3, source.size());
      std::set<std::string> entries;
      for (size_t i = 0; i < shown.size(); ++i) {
        entries.insert(source.substr(i * 3, 3));
        ASSERT_EQ(source.substr(i * 3, 3) == source.substr(0, 3), shown[i] == shown[0]) << i;
      }
      EXPECT_EQ(entries.size(), 2u);
      continue;
    }
    std::string differing;
    RunProgram(
        {"sh", "-c", "compare -metric AE -alpha off \"$0\" \"$1\" null: 2>&1", f(c.name), f("x-000.png")},
        &differing);
    EXPECT_EQ(differing, "0");
  }

  constexpr uint32_t kSide = 8192;  // a bitmap of 256 MiB, 8 MiB of entries
  // Two entries, red and navy, in bands of 64 rows.
  auto band = [](uint32_t y) { return std::string(kSide / 8, (y / 64) % 2 ? '\xFF' : '\x0F'); };
  WriteBytes(f.Dir / "large.png", PngOfRows(kSide, kSide, 1, 3, std::string("\xFF\0\0\0\0\x80", 6), band));
  {
    const std::unique_ptr<TIFF, void (*)(TIFF*)> out(TIFFOpen(f("large.tif").c_str(), "w"), TIFFClose);
    ASSERT_TRUE(out);
    TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(out.get(), TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(out.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(out.get(), TIFFTAG_ROWSPERSTRIP, 64);
    uint16_t red[2] = {0xFFFF, 0}, green[2] = {0, 0}, blue[2] = {0, 0x8080};
    TIFFSetField(out.get(), TIFFTAG_COLORMAP, red, green, blue);
    for (uint32_t y = 0; y < kSide; ++y) {
      std::string row = band(y);
      ASSERT_EQ(TIFFWriteScanline(out.get(), row.data(), y, 0), 1) << y;
    }
  }
  for (const char* name : {"large.png", "large.tif"}) {
    SCOPED_TRACE(name);
    TDocumentList list;
    list.Add(f(name));
    TSandrel engine;
    bool done = false;
    const fs::path out = dir / (std::string(name) + ".pdf");
    const int64_t grewKiB = PeakMemoryGrowthKiB([&] { done = engine.MergeFiles(list, out.string(), true); });
    if (grewKiB < 0)
      KV_SKIP_MISSING() << "the peak resident memory cannot be measured (/proc/self/clear_refs)";
    ASSERT_TRUE(done);
    EXPECT_LT(grewKiB, 96 * 1024) << "the 32-bit bitmap alone would take 256 MiB";
    const std::vector<TImageRow> rows = ImageList(out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Color, "index");
    EXPECT_EQ(rows[0].Bits, 1);
  }
}

// Black-and-white and palette pictures of more pixels than a bitmap may have (2^28) are joined when the
// memory they need, at their bits a pixel, is modest (they were refused by their pixel count): a palette
// PNG and a black-and-white TIFF of 16400 x 16400 pixels at one bit a pixel, 32 MiB each where their
// bitmap would take 1 GiB. With OCR, for which no bitmap of them can be made, they are joined all the
// same, named as left without text.
TEST(ImagePagesTest, OneBitPicturesPastTheBitmapLimitJoin) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  constexpr uint32_t kSide = 16400;
  ASSERT_GT(uint64_t(kSide) * kSide, RasterPixelLimit());
  // Bands of 64 rows, each row with a few bytes of its own (so that the data are no decompression bomb).
  auto row = [](uint32_t y) {
    std::string bytes(kSide / 8, (y / 64) % 2 ? '\xFF' : '\x0F');
    for (uint32_t i = 0; i < 16; ++i)
      bytes[(y * 37 + i * 101) % bytes.size()] = char((y * 2654435761u + i * 40503u) >> 13);
    return bytes;
  };
  WriteBytes(f.Dir / "palette.png", PngOfRows(kSide, kSide, 1, 3, std::string("\xFF\0\0\0\0\x80", 6), row));
  {
    const std::unique_ptr<TIFF, void (*)(TIFF*)> out(TIFFOpen(f("bilevel.tif").c_str(), "w"), TIFFClose);
    ASSERT_TRUE(out);
    TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(out.get(), TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(out.get(), TIFFTAG_ROWSPERSTRIP, 64);
    for (uint32_t y = 0; y < kSide; ++y) {
      std::string bytes = row(y);
      ASSERT_EQ(TIFFWriteScanline(out.get(), bytes.data(), y, 0), 1) << y;
    }
  }
  for (const auto& [name, color] : {std::pair{"palette.png", "index"}, std::pair{"bilevel.tif", "gray"}}) {
    SCOPED_TRACE(name);
    TDocumentList list;
    list.Add(f(name));
    TSandrel engine;
    std::vector<std::string> errors, warnings;
    engine.OnError = [&](TObject*, const std::string& text) { errors.push_back(text); };
    engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
    bool done = false;
    const fs::path out = dir / (std::string(name) + ".pdf");
    const int64_t grewKiB = PeakMemoryGrowthKiB([&] { done = engine.MergeFiles(list, out.string(), false); });
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    ASSERT_TRUE(done);
    if (grewKiB >= 0) EXPECT_LT(grewKiB, 256 * 1024) << "the 32-bit bitmap alone would take 1 GiB";
    const std::vector<TImageRow> rows = ImageList(out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Color, color);
    EXPECT_EQ(rows[0].Bits, 1);
    EXPECT_EQ(rows[0].Width, int(kSide));
    // With OCR, which needs a bitmap, the picture is joined as it is stored and named as left without text.
    engine.SetImageOCR(true);
    int recognised = 0;
    engine.OnImageOcr = [&](TObject*, TBitmap32&, float, float, TOcrResolution,
                            std::vector<TMergerOcrChar>&) {
      ++recognised;
      return false;
    };
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), false));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(recognised, 0);
    EXPECT_EQ(warnings,
              std::vector<std::string>{FormatMessageText(
                  kMergeImageNoText, {f(name), "1",
                                      FormatMessageText(kMergeImageTooLargeForOcr,
                                                        {std::to_string(kSide), std::to_string(kSide)})})});
    EXPECT_EQ(ImageList(out).at(0).Bits, 1);
  }
}

// With OCR, a JPEG file too large for a bitmap (here under a lowered pixel limit) is passed through as
// without OCR, colour or gray, and named as left without text; one the pass-through does not take (a
// mirrored one) is refused as without OCR. Whether the pictures are read ahead or not.
TEST(ImagePagesTest, AJpegTooLargeForOcrIsPassedThrough) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  Tool({"convert", "-seed", "2", "-size", "200x150", "plasma:", f("colour.jpg")});
  Tool({"convert", "-seed", "2", "-size", "200x150", "plasma:", "-colorspace", "Gray", f("gray.jpg")});
  Tool({"convert", "-seed", "2", "-size", "200x150", "plasma:", f("mirrored.jpg")});
  Tool({"exiftool", "-q", "-overwrite_original", "-Orientation=2", "-n", f("mirrored.jpg")});
  struct TLimit {
    TLimit() { SetRasterPixelLimit(100 * 100); }
    ~TLimit() { SetRasterPixelLimit(0); }
  } limit;
  const std::string tooLarge = FormatMessageText(kMergeImageTooLargeForOcr, {"200", "150"});
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<std::string> refusedWithout;
    for (const bool ocr : {false, true}) {
      SCOPED_TRACE(ocr ? "with OCR" : "without OCR");
      TDocumentList list;
      for (const char* name : {"colour.jpg", "gray.jpg", "mirrored.jpg"})
        list.Add(f(name));
      TSandrel engine;
      engine.SetImageThreads(threads);
      engine.SetImageOCR(ocr);
      int recognised = 0;
      engine.OnImageOcr = [&](TObject*, TBitmap32&, float, float, TOcrResolution,
                              std::vector<TMergerOcrChar>&) {
        ++recognised;
        return false;
      };
      std::vector<std::string> errors, warnings;
      engine.OnError = [&](TObject*, const std::string& text) { errors.push_back(text); };
      engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
      const fs::path out = dir / "out.pdf";
      ASSERT_TRUE(engine.MergeFiles(list, out.string(), false));
      EXPECT_EQ(Texts(ImageList(out), &TImageRow::Encoding), (std::vector<std::string>{"jpeg", "jpeg"}));
      EXPECT_EQ(Texts(ImageList(out), &TImageRow::Color), (std::vector<std::string>{"rgb", "gray"}));
      EXPECT_EQ(recognised, 0);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(f("mirrored.jpg")), std::string::npos) << errors[0];
      if (!ocr) {
        refusedWithout = errors;
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        continue;
      }
      EXPECT_EQ(errors, refusedWithout);
      EXPECT_EQ(warnings, (std::vector<std::string>{
                              FormatMessageText(kMergeImageNoText, {f("colour.jpg"), "1", tooLarge}),
                              FormatMessageText(kMergeImageNoText, {f("gray.jpg"), "1", tooLarge})}));
    }
  }
}

TEST(ImagePagesTest, ADamagedPageDoesNotEndItsFile) {
  KV_REQUIRE_IMAGE_TOOLS();
  KV_REQUIRE_PROGRAMS("tiffcp");
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  std::vector<std::string> argv = {"tiffcp", "-c", "lzw", "-r", "16"};
  for (int page = 0; page < 5; ++page) {
    const std::string name = "p" + std::to_string(page) + ".tif";
    Tool({"convert", "-seed", std::to_string(page + 1), "-size", "200x150", "plasma:", "-depth", "8",
          f(name)});
    argv.push_back(f(name));
  }
  argv.push_back(f("five.tif"));
  Tool(argv);
  std::vector<uint8_t> bytes = ReadBytes(f("five.tif"));
  // The first directory (behind page 1's data) and its tables, then page 2's data: spoil them there.
  const uint32_t first = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
  const size_t at = first + 2 + 12 * size_t(bytes[first] | bytes[first + 1] << 8) + 4 + 2000;
  std::fill(bytes.begin() + long(at), bytes.begin() + long(at + 8), 0xFF);
  WriteBytes(f("five.tif"), std::string(bytes.begin(), bytes.end()));
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    TDocumentList list;
    list.Add(f("five.tif"));
    TSandrel engine;
    engine.SetImageThreads(threads);
    std::vector<std::string> errors, warnings;
    engine.OnError = [&](TObject*, const std::string& text) { errors.push_back(text); };
    engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
    const fs::path out = dir / "out.pdf";
    ASSERT_TRUE(engine.MergeFiles(list, out.string(), false));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(PageCountOf(out), 5);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Bildseite 2"), std::string::npos) << warnings[0];
    for (const int page : {1, 3, 5})
      ExpectSameImagePixels(out, page, f("p" + std::to_string(page - 1) + ".tif"), dir.Path());
  }
}

// Colour, gray and transparency are stored behind PNG filters (/Predictor 15), which a reader undoes to
// the very pixels: the samples of scans and photographs take far less room so than as they stand.
TEST(ImagePagesTest, ColourGrayAndMasksAreStoredBehindPngFilters) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  Tool({"convert", "-seed", "3", "-size", "120x90", "plasma:", "-depth", "8", "-compress", "lzw",
        f("colour.tif")});
  Tool({"convert", "-seed", "4", "-size", "120x90", "plasma:", "-colorspace", "Gray", "-depth", "8",
        f("gray.bmp")});
  Tool({"convert", "-size", "120x90", "gradient:red-blue", "-alpha", "set", "-channel", "A", "-fx", "i/120",
        "+channel", "PNG32:" + f("alpha.png")});
  TDocumentList list;
  for (const char* name : {"colour.tif", "gray.bmp", "alpha.png"})
    list.Add(f(name));
  TSandrel engine;
  const fs::path out = dir / "out.pdf";
  ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
  Tool({"qpdf", "--qdf", "--stream-data=preserve", out.string(), f("plain.pdf")});
  const std::string plain = ReadFileText(f("plain.pdf"));
  size_t predicted = 0;
  for (size_t at = plain.find("/Predictor 15"); at != std::string::npos;
       at = plain.find("/Predictor 15", at + 1))
    ++predicted;
  EXPECT_EQ(predicted, 4u);  // three pictures and a mask
  ExpectSameImagePixels(out, 1, f("colour.tif"), dir.Path());
  ExpectSameImagePixels(out, 2, f("gray.bmp"), dir.Path());
  EXPECT_EQ(Texts(ImageList(out), &TImageRow::Type),
            (std::vector<std::string>{"image", "image", "image", "smask"}));
}

// An OCR handler that leaves pictures without text for a cause the run must report (its language is
// missing) raises EImageOcrSkipped: the pages are joined without text, and one warning for the file names
// its pages so left and the cause; whether the pictures are recognised ahead or not.
TEST(ImagePagesTest, PagesLeftWithoutTextAreNamed) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  Tool({"convert", "-size", "30x20", "xc:red", "xc:lime", "xc:blue", "xc:navy", f("four.tif")});
  for (const unsigned threads : {1u, 4u})
    for (const auto& [range, pages] :
         std::vector<std::pair<std::string, std::string>>{{"", "1-4"}, {"1,3-4", "1, 3-4"}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, range " + range);
      TDocumentList list;
      list.Add(f("four.tif"), range, 0, true);
      TSandrel engine;
      engine.SetImageThreads(threads);
      engine.SetImageOCR(true);
      engine.OnImageOcr = [](TObject*, TBitmap32&, float, float, TOcrResolution,
                             std::vector<TMergerOcrChar>&) -> bool {
        throw EImageOcrSkipped("OCR-Sprachpaket \"Französisch\" ist nicht installiert");
      };
      std::vector<std::string> errors, warnings;
      engine.OnError = [&](TObject*, const std::string& text) { errors.push_back(text); };
      engine.OnWarning = [&](TObject*, const std::string& text) { warnings.push_back(text); };
      const fs::path out = dir / "out.pdf";
      ASSERT_TRUE(engine.MergeFiles(list, out.string(), false));
      EXPECT_TRUE(errors.empty()) << errors.front();
      EXPECT_EQ(PageCountOf(out), range.empty() ? 4 : 3);
      EXPECT_EQ(warnings, std::vector<std::string>{FormatMessageText(
                              kMergeImageNoText, {f("four.tif"), pages,
                                                  "OCR-Sprachpaket \"Französisch\" ist nicht installiert"})});
    }
}

// The words of the OCR handler as the page's content writes them: positions as offsets from the
// previous word, a new size only when it differs by more than half a point, WinAnsi bytes and escapes.
TEST(ImagePagesTest, TextLayerWritesTheWordsAsInvisibleText) {
  KV_REQUIRE_IMAGE_TOOLS();
  // Without a font platform a word no WinAnsi font can show is written as spaces (with the platform it
  // gets a Type 0 font of an installed face: FontEmbeddingTest.CyrillicOcrLayerIsFoundByPdftotext).
  SetFontPlatform(nullptr);
  TScratchDir dir;
  Tool({"convert", "-size", "600x800", "xc:white", (dir / "page.png").string()});
  TDocumentList list;
  list.Add((dir / "page.png").string());
  TSandrel engine;
  engine.SetImageOCR(true);
  engine.OnImageOcr = [](TObject*, TBitmap32&, float, float, TOcrResolution,
                         std::vector<TMergerOcrChar>& words) {
    const std::vector<std::tuple<float, float, float, std::string>> found = {
        {72, 700, 12, "Hallo"},   {110.5f, 700, 12, "Welt"},   {150, 680, 12.4f, "Straße"},
        {200, 680, 12.8f, "€ 5"}, {250, 680, 13.4f, "(a\\b)"}, {300, 660, 13.4f, "Привет"}};
    for (const auto& [x, y, size, text] : found) {
      TMergerOcrChar word;
      word.Position.X = x;
      word.Position.Y = y;
      word.FontSize = size;
      word.Text = text;
      words.push_back(word);
    }
    return true;
  };
  const fs::path out = dir / "layer.pdf";
  ASSERT_TRUE(engine.MergeFiles(list, out.string(), true));
  Tool({"qpdf", "--qdf", "--normalize-content=n", "--object-streams=disable", out.string(),
        (dir / "plain.pdf").string()});
  const std::string text = ReadFileText(dir / "plain.pdf");
  EXPECT_NE(
      text.find(
          "q\nBT\n1 0 0 1 72 700 Tm\n0 0 0 rg\n3 Tr\n/F1 12 Tf\n(Hallo) Tj\n38.5 0 Td\n(Welt) Tj\n"
          "39.5 -20 Td\n(Stra\xDF"
          "e) Tj\n50 0 Td\n(\x80 5) Tj\n50 0 Td\n/F1 13.4 Tf\n(\\(a\\\\b\\)) Tj\n50 -20 Td\n(      ) Tj\n"
          "ET\nQ\n"),
      std::string::npos);
  EXPECT_NE(text.find("/BaseFont /Helvetica"), std::string::npos);
}

namespace {

// Joins the fixtures of the names, in that order, into out with the engine; true when it succeeded.
bool JoinFixtures(TSandrel& engine, const TFixtures& f, std::initializer_list<const char*> names,
                  const std::string& out) {
  TDocumentList list;
  for (const char* name : names)
    list.Add(f(name));
  return engine.MergeFiles(list, out, false);
}

// What each page's resources hold, read with qpdf: "/ProcSet names; font names" per page.
std::vector<std::string> PageResources(const fs::path& pdf) {
  static const char* const kScript = R"(
import json, subprocess, sys
data = json.loads(subprocess.run(['qpdf', '--json=2', '--json-key=pages', '--json-key=qpdf', sys.argv[1]],
                                 capture_output=True, check=True).stdout)
objects = data['qpdf'][1]
def value(v):
    return objects['obj:' + v]['value'] if isinstance(v, str) and v.endswith(' R') else v
for page in data['pages']:
    resources = value(value(page['object'])['/Resources'])
    procset = ' '.join(value(resources.get('/ProcSet', [])))
    fonts = ' '.join(sorted(value(resources['/Font']).keys())) if '/Font' in resources else '-'
    print(procset + '; ' + fonts)
)";
  std::istringstream lines(Output({"python3", "-c", kScript, pdf.string()}));
  std::vector<std::string> pages;
  for (std::string line; std::getline(lines, line);)
    pages.push_back(line);
  return pages;
}

}  // namespace

// An image page names each procedure set once, the ones its picture needs (and text for a text layer),
// and has a font dictionary only for its text layer.
TEST(ImagePagesTest, ResourcesHoldOnlyWhatThePageUses) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  Tool({"convert", "-size", "30x20", "gradient:red-blue", f("colour.png")});
  Tool({"convert", "-size", "30x20", "gradient:white-black", "-colorspace", "Gray", f("gray.png")});
  Tool({"convert", "-size", "30x20", "xc:orange", f("photo.jpg")});
  TSandrel engine;
  ASSERT_TRUE(JoinFixtures(engine, f, {"colour.png", "gray.png", "photo.jpg"}, f("plain.pdf")));
  EXPECT_EQ(PageResources(f("plain.pdf")),
            (std::vector<std::string>{"/PDF /ImageC; -", "/PDF /ImageB; -", "/PDF; -"}));

  TSandrel ocrEngine;
  ocrEngine.SetImageOCR(true);
  int pictures = 0;
  ocrEngine.OnImageOcr = [&](TObject*, TBitmap32&, float, float, TOcrResolution,
                             std::vector<TMergerOcrChar>& words) {
    if (++pictures > 1) return false;  // words on the first picture only
    words.push_back(OcrWord(2, 5, 6, "Wort"));
    return true;
  };
  ASSERT_TRUE(JoinFixtures(ocrEngine, f, {"colour.png", "gray.png", "photo.jpg"}, f("ocr.pdf")));
  // The JPEG file is passed through as without OCR.
  EXPECT_EQ(PageResources(f("ocr.pdf")),
            (std::vector<std::string>{"/PDF /ImageC /Text; /F1", "/PDF /ImageB; -", "/PDF; -"}));
}

namespace {

// The XMP metadata of the picture on each page, read with qpdf: written to pageN.xmp in the folder
// (nothing for a page whose picture has none).
void ExtractPictureMetadata(const fs::path& pdf, const fs::path& folder) {
  static const char* const kScript = R"(
import base64, json, subprocess, sys
data = json.loads(subprocess.run(['qpdf', '--json=2', '--json-stream-data=inline', '--decode-level=all',
                                  sys.argv[1]], capture_output=True, check=True).stdout)
objects = data['qpdf'][1]
def value(v):
    return objects['obj:' + v]['value'] if isinstance(v, str) and v.endswith(' R') else v
for n, page in enumerate(data['pages'], 1):
    resources = value(value(page['object'])['/Resources'])
    image = objects['obj:' + value(resources['/XObject'])['/Im1']]['stream']
    if '/Metadata' in image['dict']:
        metadata = objects['obj:' + image['dict']['/Metadata']]['stream']
        open('%s/page%d.xmp' % (sys.argv[2], n), 'wb').write(base64.b64decode(metadata['data']))
)";
  Tool({"python3", "-c", kScript, pdf.string(), folder.string()});
}

// exiftool's reading of an XMP file: "-Group:Tag=value" lines, values as numbers.
std::string ExiftoolXmp(const fs::path& xmp) {
  return Output({"exiftool", "-args", "-G1", "-n", "-XMP:all", xmp.string()});
}

}  // namespace

// A JPEG passed through brings its XMP packet as the picture's metadata, rewritten to carry the values
// of its Exif data (Exif wins where both say something; the rest of the packet stays); a file with Exif
// data and no packet gets one; one without Exif keeps its packet as it is.
TEST(ImagePagesTest, PassedThroughMetadataCarriesTheExifValues) {
  KV_REQUIRE_IMAGE_TOOLS();
  TScratchDir dir;
  const TFixtures f{dir.Path()};
  Tool({"convert", "-size", "16x12", "xc:teal", f("both.jpg")});
  // Exif text as 8-bit bytes, as many cameras write it.
  Tool({"exiftool",
        "-q",
        "-overwrite_original",
        "-n",
        "-charset",
        "exif=Latin",
        "-Make=Kamerawerk",
        "-Model=KW 100",
        "-Orientation=3",
        "-Artist=J\xC3\xB6rg Gro\xC3\x9F",
        "-Copyright=(c) 2021 KW",
        "-DateTimeOriginal=2021:05:04 10:11:12",
        "-ExposureTime=0.004",
        "-FNumber=2.8",
        "-ISO=200",
        "-Flash=25",
        "-GPSLatitude=48.1375",
        "-GPSLatitudeRef=N",
        "-GPSLongitude=11.575",
        "-GPSLongitudeRef=E",
        "-XMP-dc:Title=Probe",
        "-XMP-tiff:Make=Old maker",
        f("both.jpg")});
  fs::copy_file(f("both.jpg"), f("exif-only.jpg"));
  Tool({"exiftool", "-q", "-overwrite_original", "-XMP:all=", f("exif-only.jpg")});
  fs::copy_file(f("both.jpg"), f("xmp-only.jpg"));
  Tool({"exiftool", "-q", "-overwrite_original", "-EXIF:all=", f("xmp-only.jpg")});
  TSandrel engine;
  ASSERT_TRUE(JoinFixtures(engine, f, {"both.jpg", "exif-only.jpg", "xmp-only.jpg"}, f("out.pdf")));
  ASSERT_EQ(Texts(ImageList(f("out.pdf")), &TImageRow::Encoding),
            (std::vector<std::string>{"jpeg", "jpeg", "jpeg"}));  // all three passed through
  ExtractPictureMetadata(f("out.pdf"), dir.Path());

  const std::string both = ExiftoolXmp(dir / "page1.xmp");
  for (const char* line :
       {"-XMP-tiff:Make=Kamerawerk\n", "-XMP-tiff:Model=KW 100\n", "-XMP-tiff:Orientation=3\n",
        "-XMP-dc:Creator=J\xC3\xB6rg Gro\xC3\x9F\n", "-XMP-dc:Rights=(c) 2021 KW\n",
        "-XMP-exif:DateTimeOriginal=2021:05:04 10:11:12\n", "-XMP-exif:ExposureTime=0.004\n",
        "-XMP-exif:FNumber=2.8\n", "-XMP-exif:ISO=200\n", "-XMP-exif:FlashFired=True\n",
        "-XMP-exif:FlashMode=3\n", "-XMP-exif:GPSLatitude=48.1375\n", "-XMP-exif:GPSLongitude=11.575\n",
        "-XMP-dc:Title=Probe\n"})
    EXPECT_NE(both.find(line), std::string::npos) << line << "in\n" << both;
  EXPECT_EQ(both.find("Old maker"), std::string::npos) << both;

  const std::string exifOnly = ExiftoolXmp(dir / "page2.xmp");
  EXPECT_NE(exifOnly.find("-XMP-tiff:Make=Kamerawerk\n"), std::string::npos) << exifOnly;
  EXPECT_EQ(exifOnly.find("Probe"), std::string::npos) << exifOnly;

  const std::string xmpOnly = ExiftoolXmp(dir / "page3.xmp");
  EXPECT_NE(xmpOnly.find("-XMP-tiff:Make=Old maker\n"), std::string::npos) << xmpOnly;
  EXPECT_NE(xmpOnly.find("-XMP-dc:Title=Probe\n"), std::string::npos) << xmpOnly;
}
