// The colour renderer: display and output-intent profiles, the transform between them, and what an
// output intent that cannot serve does.
#include <gtest/gtest.h>
#include <lcms2.h>

#include "Libraries/PDF/Content/ColorRenderer.h"
#include "support/IccProfileSupport.h"
#include "support/TestSupport.h"

namespace {

// A small CMYK output profile: CLUTs of two grid points between CMYK and Lab.
std::vector<uint8_t> CmykProfile() {
  cmsHPROFILE profile = NewCmykOutputProfile();
  cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 4, 3);
  // Two grid points on each of four inks make 16 nodes, with three Lab values per node.
  std::vector<cmsUInt16Number> table(16 * 3);
  for (int i = 0; i < 16; ++i) {
    // Each bit of the node number stands for one ink at full strength, so the bit count is the
    // number of inks. Lightness falls from 65535 on bare paper to 65535 - 4 * 16000 = 1535 under
    // all four, just above zero; the black point test needs that remainder.
    const int inked = __builtin_popcount(unsigned(i));
    table[size_t(i) * 3] = cmsUInt16Number(65535 - inked * 16000);
    table[size_t(i) * 3 + 1] = 0x8080;
    table[size_t(i) * 3 + 2] = 0x8080;
  }
  cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, table.data()));
  // Writing the tag stores a copy of the pipeline, so the pipeline is still ours to free.
  cmsWriteTag(profile, cmsSigAToB0Tag, toLab);
  cmsPipelineFree(toLab);
  cmsPipeline* fromLab = cmsPipelineAlloc(nullptr, 3, 4);
  // Eight Lab nodes with four inks each, all zero: every Lab colour maps to bare paper. The
  // direction only has to exist for the profile to work as an output profile.
  std::vector<cmsUInt16Number> back(8 * 4, 0);
  cmsPipelineInsertStage(fromLab, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 3, 4, back.data()));
  cmsWriteTag(profile, cmsSigBToA0Tag, fromLab);
  // The same table serves the perceptual and the relative colorimetric intent.
  cmsWriteTag(profile, cmsSigBToA1Tag, fromLab);
  cmsPipelineFree(fromLab);
  return SaveProfile(profile);
}

std::vector<uint8_t> GrayProfile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  // The gray profile holds its own copy of the curve.
  cmsFreeToneCurve(gamma);
  return SaveProfile(profile);
}

cmsColorSpaceSignature SpaceOf(const TCmsProfile& profile) {
  return cmsGetColorSpace(profile.Handle.get());
}

TEST(ColorRenderer, EmptyDisplayNameTurnsColourManagementOff) {
  TColorRenderer renderer;
  TMemoryStream intent(BuiltInRgbProfile());
  // Switching colour management off counts as success, and the valid output intent passed along is
  // left unused.
  EXPECT_TRUE(renderer.Initialize("", &intent));
  EXPECT_FALSE(renderer.OutputProfile());
  EXPECT_FALSE(renderer.DisplayProfile());
  EXPECT_EQ(renderer.Transform(), nullptr);
  EXPECT_EQ(renderer.NumChannels(), 0);
}

TEST(ColorRenderer, OutputIntentsByColourSpace) {
  TScratchDir dir;
  const std::string display = (dir / "display.icc").string();
  WriteBytes(display, std::string(BuiltInRgbProfile().begin(), BuiltInRgbProfile().end()));
  struct TCase {
    const char* name;
    std::vector<uint8_t> profile;
    bool answer;
    int32_t channels;
    bool deviceRgb;
  };
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // A missing intent gives device RGB with three channels, while a refused one gives no channels,
  // no output profile and no transform. The display profile is expected in every row.
  const TCase cases[] = {
      {"no stream", {}, true, 3, true},
      {"rgb", BuiltInRgbProfile(), true, 3, false},
      {"gray", GrayProfile(), true, 1, false},
      {"cmyk", CmykProfile(), true, 4, false},
      {"garbage", std::vector<uint8_t>(700, 'g'), false, 0, false},
      // A Lab output intent describes no device colours: refused like an unreadable one.
      {"lab", SaveProfile(lab), false, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TColorRenderer renderer;
    TMemoryStream stream(c.profile);
    EXPECT_EQ(renderer.Initialize(display, &stream), c.answer);
    EXPECT_EQ(renderer.DisplayProfileName(), display);
    EXPECT_EQ(SpaceOf(renderer.DisplayProfile()), cmsSigRgbData);
    EXPECT_EQ(renderer.NumChannels(), c.channels);
    EXPECT_EQ(renderer.IsDeviceRGB(), c.deviceRgb);
    EXPECT_EQ(bool(renderer.OutputProfile()), c.answer);
    EXPECT_EQ(renderer.Transform() != nullptr, c.answer);
    // A refused intent leaves no transform to run.
    if (!c.answer) continue;
    // The transform takes output-intent colours to display RGB: white stays white.
    const uint8_t white[4] = {255, 255, 255, 0};
    // White is no ink in CMYK but full value in RGB and gray. The gray transform reads just the
    // first byte of the other array.
    const uint8_t paper[4] = {0, 0, 0, 0};
    uint8_t rgb[3] = {};
    // Converts a single pixel. The limit of 250 leaves room for rounding on the way through the
    // profiles.
    cmsDoTransform(renderer.Transform(), c.channels == 4 ? paper : white, rgb, 1);
    for (uint8_t value : rgb)
      EXPECT_GE(value, 250);
  }
}

TEST(ColorRenderer, DisplayProfileFallsBackToSrgb) {
  TScratchDir dir;
  const std::string cmyk = (dir / "cmyk.icc").string();
  const std::vector<uint8_t> bytes = CmykProfile();
  WriteBytes(cmyk, std::string(bytes.begin(), bytes.end()));
  const std::string garbage = (dir / "garbage.icc").string();
  WriteBytes(garbage, std::string(300, 'x'));
  // Four ways to have no usable display file: a name that is no path, a profile that is not RGB, a
  // file that is no profile, and a folder.
  for (const std::string& name : {std::string("sRGB"), cmyk, garbage, (dir / "folder").string()}) {
    SCOPED_TRACE(name);
    // Creating a folder that already exists is no error, so repeating this on each pass does no
    // harm.
    std::filesystem::create_directory(dir / "folder");
    TColorRenderer renderer;
    std::vector<std::string> messages;
    renderer.OnError = [&](TObject*, const std::string& text) { messages.push_back(text); };
    ASSERT_TRUE(renderer.Initialize(name, nullptr));
    EXPECT_EQ(SpaceOf(renderer.DisplayProfile()), cmsSigRgbData);
    // Falling back is silent: OnError is not called for any of these names.
    EXPECT_TRUE(messages.empty());
    // Only a file that opened as a profile is remembered.
    EXPECT_EQ(renderer.DisplayProfileName(), name == cmyk ? cmyk : "");
  }
}

TEST(ColorRenderer, EmptyStreamIsNoStreamAndCopiesOutliveInitialize) {
  TColorRenderer renderer;
  TMemoryStream empty;
  ASSERT_TRUE(renderer.Initialize("sRGB", &empty));
  EXPECT_TRUE(renderer.IsDeviceRGB());
  // The copy shares the open profile, which the second Initialize replaces in the renderer.
  const TCmsProfile copy = renderer.OutputProfile();
  TPdfExponentialFunction function;
  // Filled by hand so that the next Initialize has something to clear.
  renderer.TransferFuncs = {&function, &function, nullptr, nullptr};
  TMemoryStream gray(GrayProfile());
  ASSERT_TRUE(renderer.Initialize("sRGB", &gray));
  EXPECT_EQ(renderer.TransferFuncs[0], nullptr);
  EXPECT_FALSE(renderer.IsDeviceRGB());
  // The first profile is still open for whoever kept a copy.
  EXPECT_EQ(SpaceOf(copy), cmsSigRgbData);
  EXPECT_EQ(SpaceOf(renderer.OutputProfile()), cmsSigGrayData);
  renderer.Finalize();
  EXPECT_FALSE(renderer.OutputProfile());
  EXPECT_EQ(renderer.Transform(), nullptr);
}

TEST(ColorRenderer, BlackPointCompensationSwitch) {
  // Full ink of the CMYK profile is a dark gray, not black; compensation maps it onto display black.
  const uint8_t fullInk[4] = {255, 255, 255, 255};
  uint8_t rgb[2][3] = {};
  for (const bool compensate : {false, true}) {
    TColorRenderer renderer;
    // Set before Initialize, which builds the transform.
    renderer.SetBlackPointCompensation(compensate);
    TMemoryStream cmyk(CmykProfile());
    ASSERT_TRUE(renderer.Initialize("sRGB", &cmyk));
    // The flag picks the row: 0 without compensation, 1 with it.
    cmsDoTransform(renderer.Transform(), fullInk, rgb[compensate], 1);
  }
  // Without compensation the leftover lightness of full ink (1535 of 65535, about 2 percent) must
  // show as at least 5 in each channel; with it, at most 1 may remain.
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(rgb[false][i], 5) << i;
    EXPECT_LE(rgb[true][i], 1) << i;
  }

  TMemoryStream cmyk(CmykProfile());
  TICCInfo info;
  // Profile details can be read without a renderer.
  ASSERT_TRUE(TColorRenderer::GetICCInfo(&cmyk, info));
  EXPECT_DOUBLE_EQ(info.Version, 2.1);
  EXPECT_EQ(info.ColorSpace, dcsCMYK);
}

TEST(ColorRenderer, ColourCacheIsForgottenByInitialize) {
  TColorRenderer renderer;
  EXPECT_FALSE(renderer.Cache().Valid);
  std::unique_ptr<TPsCustomColorSpace> rgb = CreateColorSpaceOfType(cstDeviceRgb);
  // One pass with colour management on and one with it off: the cache must be emptied even when
  // Initialize sets up no transform.
  for (const std::string& display : {std::string("sRGB"), std::string()}) {
    SCOPED_TRACE(display);
    // The entry holds a bare pointer to a colour space the test owns, so the pointer has to go
    // along with the valid flag.
    renderer.Cache() = {true, rgb.get(), TPsColor{1, 2, 3}, 0x030201};
    renderer.Initialize(display, nullptr);
    EXPECT_FALSE(renderer.Cache().Valid);
    EXPECT_EQ(renderer.Cache().ColorSpace, nullptr);
  }
}

}  // namespace
