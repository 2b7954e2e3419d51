// Pictures and PDF/A through the runner a user runs, with either engine (the built-in one and the
// processor, chosen in the settings), as a batch without a display.
#include <cstdio>
#include <memory>
#include <sstream>

#include <jpeglib.h>

#include "Common/TextFormat.h"
#include "JoinerTestSupport.h"
#include "Libraries/Codec/RasterFormats/Png.h"
#include "Libraries/PDF/Document/Conformance/ConformanceFinding.h"
#include "Libraries/PDF/Document/SavePipeline.h"
#include "Libraries/PDF/Engine/Sandrel.h"
#include "apps/joiner/Engines/Processor/PdfProcessor.h"
#include "apps/joiner/Engines/Processor/ProcessorClient.h"
#include "apps/joiner/Runs/Runners.h"
#include "support/PngBytes.h"

namespace {

namespace fs = std::filesystem;

// A JPEG file of width x height pixels of one colour (YCbCr, 4:2:0), written a row at a time: its
// pixels are never held, however many they are.
bool WriteFlatJpeg(const fs::path& file, int width, int height) {
  const std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
  if (!out) return false;
  jpeg_compress_struct ci{};
  jpeg_error_mgr err{};
  ci.err = jpeg_std_error(&err);
  jpeg_create_compress(&ci);
  jpeg_stdio_dest(&ci, out.get());
  ci.image_width = JDIMENSION(width);
  ci.image_height = JDIMENSION(height);
  ci.input_components = 3;
  ci.in_color_space = JCS_RGB;
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, 50, TRUE);
  ci.dct_method = JDCT_IFAST;
  jpeg_start_compress(&ci, TRUE);
  std::vector<JSAMPLE> row(size_t(width) * 3);
  for (size_t x = 0; x < row.size(); x += 3) {
    row[x] = 200;
    row[x + 1] = 120;
    row[x + 2] = 40;
  }
  JSAMPROW rows[1] = {row.data()};
  while (ci.next_scanline < ci.image_height)
    jpeg_write_scanlines(&ci, rows, 1);
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  return true;
}

class PicturesRunTest : public TBatchJoinFixture {
 protected:
  void SetUp() override {
    for (const char* tool : {"qpdf", "pdfimages"})
      if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::vector<std::pair<TMergeEngine, std::string>> Engines() {
    return {{TMergeEngine::meNative, "built-in"}, {TMergeEngine::meBrisco, "processor"}};
  }
  // The images of the output as pdfimages -list lists them: width, height, colour and encoding of each.
  std::vector<std::string> Images() const {
    std::string list;
    EXPECT_EQ(RunProgram({"pdfimages", "-list", output_}, &list), 0);
    std::vector<std::string> images;
    std::istringstream lines(list);
    std::string line;
    for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
    }
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string field; fields >> field;)
        f.push_back(field);
      if (f.size() > 8) images.push_back(f[3] + "x" + f[4] + " " + f[5] + " " + f[8]);
    }
    return images;
  }

  // What the python statement prints for each image of the output, given its dictionary `d`, the objects
  // `o` (qpdf's JSON) and `data(ref)`, the decoded bytes of a stream; sys.argv[2] on are the arguments.
  std::string ForEachImage(const std::string& statement,
                           const std::vector<std::string>& arguments = {}) const {
    std::vector<std::string> argv = {
        "python3", "-c",
        "import base64,json,subprocess,sys\n"
        "o=json.loads(subprocess.run(['qpdf','--json=2','--json-stream-data=inline','--decode-level=all',"
        "sys.argv[1]],capture_output=True,check=True).stdout)['qpdf'][1]\n"
        "data=lambda ref: base64.b64decode(o['obj:'+ref]['stream']['data'])\n"
        "for v in o.values():\n"
        "  s=v.get('stream')\n"
        "  if s and s['dict'].get('/Subtype')=='/Image':\n"
        "    d=s['dict']\n"
        "    " +
            statement + "\n",
        output_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string printed;
    EXPECT_EQ(RunProgram(argv, &printed), 0);
    return printed;
  }
};

// A JPEG file too large for the bitmap its words would be recognised on (17000 x 17000 pixels, a
// panorama or a large scan) is passed through as without OCR, with either engine, and named as left
// without text; nothing decodes its pixels (their bitmap alone would take 1.1 GB).
TEST_F(PicturesRunTest, AJpegTooLargeToRecogniseIsPassedThroughWithoutText) {
  constexpr int kSide = 17000;
  const std::string photo = Path("panorama.jpg");
  ASSERT_TRUE(WriteFlatJpeg(photo, kSide, kSide));
  config_.MergeOptions.ImageOCR = true;
  const std::string side = std::to_string(kSide);
  const std::vector<std::string> named = {FormatMessageText(
      kMergeImageNoText, {photo, "1", FormatMessageText(kMergeImageTooLargeForOcr, {side, side})})};
  for (const auto& [engine, name] : Engines()) {
    SCOPED_TRACE(name);
    TRunResult result;
    const int64_t grewKiB = PeakMemoryGrowthKiB([&] { result = Join(engine, {{photo, ""}}); });
    EXPECT_TRUE(result.Succeeded()) << testing::PrintToString(result.Errors);
    EXPECT_EQ(result.Warnings, named);
    EXPECT_EQ(Images(), std::vector<std::string>{side + "x" + side + " rgb jpeg"});
    if (grewKiB >= 0) EXPECT_LT(grewKiB, 256 * 1024) << "the picture was decoded";
  }
}

// A camera's photograph in a PDF/A-1b join keeps its XMP packet as far as the packet keeps the rules:
// its TIFF and Exif properties and its title and city stay, the two properties of schemas the XMP standard
// of 2004 does not know go, both named in one warning, and the file claims PDF/A-1b, which the program's
// own checker finds it keeps. The processor writes no PDF/A, says so, and keeps the packet whole.
TEST_F(PicturesRunTest, APdfAJoinKeepsWhatACameraPacketHoldsThatKeepsTheRules) {
  for (const char* tool : {"convert", "exiftool", "pdfinfo", "python3"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  const std::string photo = Path("camera.jpg");
  ASSERT_EQ(RunProgram({"convert", "-seed", "4", "-size", "64x48", "plasma:", photo}), 0);
  ASSERT_EQ(RunProgram({"exiftool", "-q", "-overwrite_original", "-Make=Kamerawerk", "-Model=KW 100",
                        "-DateTimeOriginal=2021:05:04 10:11:12", "-FNumber=2.8", "-ISO=200", "-Flash=25",
                        "-XMP-dc:Title=Probe", "-XMP-photoshop:City=Wien",
                        "-XMP-lr:HierarchicalSubject=Orte|Wien", "-XMP-xmpDM:Artist=Jemand", photo}),
            0);
  for (const auto& [engine, name] : Engines()) {
    SCOPED_TRACE(name);
    const TRunResult result = Join(engine, {{photo, ""}}, true);
    EXPECT_TRUE(result.Succeeded()) << testing::PrintToString(result.Errors);
    const std::string packet = ForEachImage("if '/Metadata' in d: print(data(d['/Metadata']).decode())");
    for (const char* kept : {">Kamerawerk<", ">KW 100<", "FNumber", ">Probe<", ">Wien<"})
      EXPECT_NE(packet.find(kept), std::string::npos) << kept << " in\n" << packet;
    std::string meta;
    RunProgram({"pdfinfo", "-meta", output_}, &meta);
    if (engine == TMergeEngine::meBrisco) {
      EXPECT_EQ(result.Warnings, std::vector<std::string>{ProcessorJoinNotPdfAText});
      EXPECT_NE(packet.find("hierarchicalSubject"), std::string::npos) << packet;
      continue;
    }
    ASSERT_EQ(result.Warnings.size(), 1u) << testing::PrintToString(result.Warnings);
    const std::string& warning = result.Warnings[0];
    EXPECT_TRUE(warning.starts_with(FormatMessageText(kMergePdfARemoved, {"XMP"}))) << warning;
    for (const char* named : {"lr:hierarchicalSubject", "xmpDM:artist", "camera.jpg"})
      EXPECT_NE(warning.find(named), std::string::npos) << named << " in " << warning;
    for (const char* gone : {"hierarchicalSubject", "xmpDM:artist"})
      EXPECT_EQ(packet.find(gone), std::string::npos) << gone << " in\n" << packet;
    EXPECT_NE(meta.find("pdfaid:part"), std::string::npos) << meta;
    const std::vector<TConformanceFinding> findings = CheckWrittenPdfA(output_);
    EXPECT_TRUE(findings.empty()) << findings.front().Code << " " << findings.front().Subject;
  }
}

// A PNG turned by its Exif data comes upright, as a JPEG does, and one whose colours are given in a profile
// (a wide RGB space) keeps it: its image's colour space is that profile, with either engine, whether the
// picture is decoded (turned) or its pixel data serve as they stand.
TEST_F(PicturesRunTest, APngIsTurnedAsItsExifSaysAndKeepsItsProfile) {
  for (const char* tool : {"pdftoppm", "python3"})
    if (!ProgramAvailable(tool)) KV_SKIP_MISSING() << tool;
  // 4 x 2 pixels: the first column green, the others gray.
  const std::string png = PngOfRows(
      4, 2, 8, 2, "", [](uint32_t) { return std::string("\x00\xFF\x00", 3) + std::string(9, '\x80'); });
  const std::vector<uint8_t> profile = WideRgbProfile();
  const std::string turned = Path("turned.png"), wide = Path("wide.png"), icc = Path("wide.icc");
  WriteBytes(turned, PngWithChunks(png, IccpChunkOf(profile) + ExifOrientationChunkOf(6, true)));
  WriteBytes(wide, PngWithChunks(png, IccpChunkOf(profile)));
  WriteBytes(icc, std::string(profile.begin(), profile.end()));
  for (const auto& [engine, name] : Engines()) {
    SCOPED_TRACE(name);
    const TRunResult result = Join(engine, {{turned, ""}, {wide, ""}});
    EXPECT_TRUE(result.Succeeded()) << testing::PrintToString(result.Errors);
    EXPECT_EQ(result.Warnings, std::vector<std::string>{});
    EXPECT_EQ(Images(), (std::vector<std::string>{"2x4 icc image", "4x2 icc image"}));
    // Each image's profile is the file's, whole.
    const std::string profiles = ForEachImage(
        "c=d['/ColorSpace']; print(c[0],o['obj:'+c[1]]['stream']['dict']['/N'],"
        "data(c[1])==open(sys.argv[2],'rb').read())",
        {icc});
    EXPECT_EQ(profiles, "/ICCBased 3 True\n/ICCBased 3 True\n");
    // The first page upright: the picture's first column is its top row.
    const fs::path rendered = dir_ / "page";
    ASSERT_EQ(RunProgram({"pdftoppm", "-f", "1", "-l", "1", "-scale-to-x", "20", "-scale-to-y", "40", "-png",
                          output_, rendered.string()}),
              0);
    TBitmap32 page;
    TPNGRasterFormat().LoadImageFromFile(dir_ / "page-1.png", page, 0);
    ASSERT_EQ(page.Width(), 20);
    for (const auto& [y, green] : {std::pair(2, true), std::pair(37, false)}) {
      const TColor32 pixel = page.Pixel(10, y);
      EXPECT_EQ(GreenComponent(pixel) > RedComponent(pixel) + 60, green) << y;
    }
  }
}

}  // namespace
