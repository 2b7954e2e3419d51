// CalRGB, Lab and ICC-based colours converted to sRGB and compared with Little CMS's own command-line
// calculator transicc (liblcms2-utils), which converts the same colours from the PDF's own definition
// (XYZ by the CalRGB formula, Lab values, the embedded profile file). Skipped when transicc is absent.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "PDF/Content/PsColorSpaceTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Runs transicc on one colour per line and returns the R, G, B values it prints.
std::vector<std::array<double, 3>> Transicc(const std::vector<std::string>& options,
                                            const std::string& input) {
  TScratchDir dir;
  WriteBytes(dir / "input.txt", input);
  std::vector<std::string> argv = {"sh", "-c", "exec transicc \"$@\" < \"$0\"", (dir / "input.txt").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string output;
  EXPECT_EQ(RunProgram(argv, &output), 0);
  std::vector<std::array<double, 3>> colours;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::array<double, 3> rgb{};
    int found = 0;
    for (const char* key : {"R=", "G=", "B="}) {
      const size_t at = line.find(key);
      if (at == std::string::npos) break;
      const char* begin = line.data() + at + 2;
      if (std::from_chars(begin, line.data() + line.size(), rgb[size_t(found)]).ec != std::errc()) break;
      ++found;
    }
    if (found == 3) colours.push_back(rgb);
  }
  return colours;
}

std::string Number(double value) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return std::string(text, end);
}

// Samples of 8 bits through the space's row transform to an sRGB display.
std::vector<uint32_t> Rows(TPsCustomColorSpace& space, const std::vector<uint8_t>& samples, void* display) {
  const int32_t width = int32_t(samples.size() / space.ColorComponents());
  EXPECT_TRUE(space.SetImageFormat(width, 8, 0xFF));
  EXPECT_TRUE(space.CreateColorTransform(nullptr, display, INTENT_RELATIVE_COLORIMETRIC));
  std::vector<uint32_t> pixels(size_t(width), 0);
  EXPECT_TRUE(space.RenderColorRowToRGBA(samples.data(), pixels.data(), width));
  return pixels;
}

// transicc does not clip colours outside sRGB; 8-bit output does.
void ExpectNear(uint32_t pixel, const std::array<double, 3>& expected, const std::string& where,
                double tolerance = 1) {
  const int channels[3] = {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF)};
  for (size_t c = 0; c < 3; ++c)
    EXPECT_NEAR(channels[c], std::clamp(expected[c], 0.0, 255.0), tolerance) << where << ", channel " << c;
}

// Rows go through Little CMS's precalculated grid, which keeps a megapixel of CMYK at a fifth of a
// second instead of nearly two; single colours do not. The grid's interpolation stays within 2
// inside the gamut and within a few levels where its cells straddle the edge (a channel near 0 or
// 255).
void ExpectRowPixelNear(uint32_t pixel, const std::array<double, 3>& expected, const std::string& where) {
  const bool inside =
      std::all_of(expected.begin(), expected.end(), [](double v) { return v >= 5 && v <= 250; });
  ExpectNear(pixel, expected, where, inside ? 2 : 10);
}

uint32_t Pixel(TColor color) {
  return (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}

// A spread of samples: the corners, greys and a few mixed colours.
std::vector<uint8_t> Samples(size_t components) {
  const uint8_t levels[] = {0, 37, 128, 200, 255};
  std::vector<uint8_t> samples;
  for (uint8_t a : levels)
    for (uint8_t b : levels)
      for (uint8_t c : levels) {
        const uint8_t colour[4] = {a, b, c, uint8_t((a + c) / 3)};
        samples.insert(samples.end(), colour, colour + components);
      }
  return samples;
}

class TransiccTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_PROGRAMS("transicc");
    srgb_ = cmsCreate_sRGBProfile();
  }
  void TearDown() override {
    if (srgb_) cmsCloseProfile(srgb_);
  }
  cmsHPROFILE srgb_ = nullptr;
};

TEST_F(TransiccTest, CalRgbRowsMatchXyzByTheFormula) {
  // D50 white, primaries of a wide gamut, a different gamma per channel; the second matrix is the
  // first scaled down, so its white input is a grey of Y 0.7.
  const double wide[9] = {0.6097, 0.3111, 0.0195, 0.2053, 0.6257, 0.0609, 0.1492, 0.0632, 0.7446};
  const double gamma[3] = {1.8, 2.2, 2.0};
  for (const double scale : {1.0, 0.7}) {
    double matrix[9];
    std::string matrixText;
    for (size_t i = 0; i < 9; ++i) {
      matrix[i] = wide[i] * scale;
      matrixText += Number(matrix[i]) + " ";
    }
    auto space = ColorSpaceFromText(
        "[/CalRGB << /WhitePoint [0.9642 1 0.8249] /Gamma [1.8 2.2 2.0] /Matrix [" + matrixText + "] >>]");
    const std::vector<uint8_t> samples = Samples(3);
    std::string input;
    for (size_t i = 0; i < samples.size(); i += 3) {
      double xyz[3] = {0, 0, 0};
      for (size_t channel = 0; channel < 3; ++channel) {
        const double value = std::pow(samples[i + channel] / 255.0, gamma[channel]);
        for (size_t k = 0; k < 3; ++k)
          xyz[k] += matrix[3 * channel + k] * value;
      }
      input += Number(xyz[0] * 100) + " " + Number(xyz[1] * 100) + " " + Number(xyz[2] * 100) + "\n";
    }
    const auto expected = Transicc({"-t", "1", "-i", "*XYZ", "-o", "*sRGB"}, input);
    ASSERT_EQ(expected.size(), samples.size() / 3);
    const auto pixels = Rows(*space, samples, srgb_);
    for (size_t i = 0; i < pixels.size(); ++i)
      ExpectRowPixelNear(pixels[i], expected[i],
                         "CalRGB scale " + Number(scale) + ", samples " + std::to_string(samples[3 * i]) +
                             " " + std::to_string(samples[3 * i + 1]) + " " +
                             std::to_string(samples[3 * i + 2]));
  }
}

TEST_F(TransiccTest, LabRowsMatchTheirLabValues) {
  // Samples span L* 0..100 and a*, b* over the range; -128..127 makes a sample the value + 128.
  for (const std::string range : {"[-128 127 -128 127]", "[-100 100 -60 90]"}) {
    auto space = ColorSpaceFromText("[/Lab << /WhitePoint [0.9642 1 0.8249] /Range " + range + " >>]");
    auto& lab = static_cast<TPsColorSpaceLab&>(*space);
    const std::vector<uint8_t> samples = Samples(3);
    std::string input;
    for (size_t i = 0; i < samples.size(); i += 3) {
      const double a = lab.RangeFromA + (lab.RangeToA - lab.RangeFromA) * samples[i + 1] / 255.0;
      const double b = lab.RangeFromB + (lab.RangeToB - lab.RangeFromB) * samples[i + 2] / 255.0;
      // The 8-bit Lab encoding takes whole a* and b* values.
      input += Number(samples[i] * 100.0 / 255) + " " + Number(std::nearbyint(a)) + " " +
               Number(std::nearbyint(b)) + "\n";
    }
    const auto expected = Transicc({"-t", "1", "-i", "*Lab", "-o", "*sRGB"}, input);
    ASSERT_EQ(expected.size(), samples.size() / 3);
    const auto pixels = Rows(*space, samples, srgb_);
    for (size_t i = 0; i < pixels.size(); ++i)
      ExpectRowPixelNear(pixels[i], expected[i],
                         "Lab range " + range + ", samples " + std::to_string(samples[3 * i]) + " " +
                             std::to_string(samples[3 * i + 1]) + " " + std::to_string(samples[3 * i + 2]));
  }
}

// The ICC profiles Ghostscript installs serve as embedded profiles of another maker.
std::filesystem::path GhostscriptProfile(const std::string& name) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/ghostscript", error)) {
    const auto candidate = entry.path() / "iccprofiles" / name;
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}

TEST_F(TransiccTest, IccColoursAndRowsMatchTheProfile) {
  struct TProfileCase {
    const char* file;
    int n;
    double inputScale;  // transicc reads CMYK in percent and RGB in 0..255
  };
  const TProfileCase profiles[] = {{"default_cmyk.icc", 4, 100.0 / 255}, {"a98.icc", 3, 1.0}};
  int compared = 0;
  for (const auto& profile : profiles) {
    const auto path = GhostscriptProfile(profile.file);
    if (path.empty()) continue;
    TPsCmsProfile output{srgb_, riRelativeColorimetric};
    const std::vector<uint8_t> bytes = ReadBytes(path);
    auto array =
        IccArray(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), profile.n);
    auto space = CreateColorSpace(array.get(), &output);
    ASSERT_EQ(space->ColorComponents(), profile.n) << profile.file;
    const std::vector<uint8_t> samples = Samples(size_t(profile.n));
    std::string input;
    for (size_t i = 0; i < samples.size(); i += size_t(profile.n)) {
      for (int c = 0; c < profile.n; ++c)
        input += Number(samples[i + size_t(c)] * profile.inputScale) + " ";
      input += "\n";
    }
    const auto expected = Transicc({"-t", "1", "-i", path.string(), "-o", "*sRGB"}, input);
    ASSERT_EQ(expected.size(), samples.size() / size_t(profile.n)) << profile.file;
    for (size_t i = 0; i < expected.size(); ++i) {
      TPsColor colour{};
      std::copy_n(samples.begin() + ptrdiff_t(i * size_t(profile.n)), profile.n, colour.begin());
      ExpectNear(Pixel(space->RenderColor(colour)), expected[i],
                 std::string(profile.file) + " colour " + std::to_string(i));
    }
    const auto pixels = Rows(*space, samples, srgb_);
    for (size_t i = 0; i < pixels.size(); ++i)
      ExpectRowPixelNear(pixels[i], expected[i],
                         std::string(profile.file) + " row sample " + std::to_string(i));
    ++compared;
  }
  if (compared == 0) KV_SKIP_MISSING() << "no ICC profiles of Ghostscript installed";
}

}  // namespace
