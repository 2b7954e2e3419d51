// Colour spaces: names and the factory, device and CIE conversions, ICC colour through Little CMS,
// Indexed, Separation and DeviceN with tint transforms, base spaces and nesting.
#include <gtest/gtest.h>
#include <lcms2.h>

#include "Libraries/PDF/Content/ColorRenderer.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "PDF/Content/PsColorSpaceTestSupport.h"
#include "support/HostileInputs.h"
#include "support/IccProfileSupport.h"
#include "support/PdfParseSupport.h"
#include "support/TestSupport.h"

namespace {

TPsColor Color(std::initializer_list<uint8_t> bytes) {
  TPsColor color{};
  std::copy(bytes.begin(), bytes.end(), color.begin());
  return color;
}

TEST(PsColorSpace, NamesAndFactory) {
  bool found = false;
  EXPECT_EQ(ColorSpaceTypeFromName("RGB", found), cstDeviceRgb);
  EXPECT_TRUE(found);
  EXPECT_EQ(ColorSpaceTypeFromName("G", found), cstDeviceGray);
  EXPECT_EQ(ColorSpaceTypeFromName("CMYK", found), cstDeviceCmyk);
  for (const char* name : {"I", "devicergb"}) {
    EXPECT_EQ(ColorSpaceTypeFromName(name, found), cstDeviceGray);
    EXPECT_FALSE(found) << name;
  }
  const std::pair<const char*, const char*> errors[] = {
      {"[]", "Ungültiges Color Space Array (TPdfArray)"},
      {"5", "Ungültiger Color Space Typ (TPdfNumber)"},
      {"/Foo", "Ungültiger Color Space (Foo)"},
      {"[/CalGray 5]", "Ungültiger Color Space ([/CalGray 5])"},
      {"[/Separation /Spot /DeviceRGB]", "Ungültiger Separation Color Space"},
      {"[/Separation (Spot) /DeviceRGB /Identity]", "Ungültiger Name für Separation Color Space"},
      {"[/Indexed [/Indexed /DeviceRGB 1 (abcdef)] 0 (a)]", "Invalid Base color space"},
      {"[/Indexed /DeviceRGB /x (abc)]", "Bad indexed color space (Hival)"},
      {"[/Indexed /DeviceRGB 1 5]", "Bad indexed color space (Lookup)"},
  };
  for (const auto& [text, message] : errors) {
    try {
      ColorSpaceFromText(text);
      ADD_FAILURE() << text;
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), message) << text;
    }
  }
  EXPECT_EQ(ColorSpaceFromText("<< /Colorspace /DeviceCMYK >>")->ColorSpaceType(), cstDeviceCmyk);
  EXPECT_EQ(ColorSpaceFromText("[/DeviceRGB]")->ColorComponents(), 3);
  EXPECT_EQ(ColorSpaceFromText("/ICCBased")->ColorComponents(), 0);
}

TEST(PsColorSpace, DeviceSpaces) {
  auto cmyk = ColorSpaceFromText("/DeviceCMYK");
  EXPECT_EQ(cmyk->RenderColor(Color({0, 0, 0, 0})), 0xFFFFFFu);
  EXPECT_EQ(cmyk->RenderColor(Color({0, 0, 0, 255})), 0u);
  EXPECT_EQ(cmyk->RenderColor(Color({255, 0, 0, 0})), 0xEFAD00u);  // red 0, green 173, blue 239
  EXPECT_EQ(cmyk->GetDefaultColor(), Color({0, 0, 0, 255}));
  auto gray = ColorSpaceFromText("/DeviceGray");
  EXPECT_EQ(gray->RenderColor(Color({128})), 0x808080u);
  const uint8_t row[2] = {128, 255};
  uint32_t pixels[2] = {};
  ASSERT_TRUE(gray->SetImageFormat(2, 8, 255));
  ASSERT_TRUE(gray->RenderColorRowToRGBA(row, pixels, 2));
  EXPECT_EQ(pixels[0], 0xFF808080u);
  gray->SetImageFormat(2, 4, 255);
  EXPECT_FALSE(gray->RenderColorRowToRGBA(row, pixels, 2));
  auto rgb = ColorSpaceFromText("/RGB");
  EXPECT_EQ(rgb->RenderColor(Color({1, 2, 3})), 0x030201u);
  const uint8_t rgbRow[6] = {1, 2, 3, 4, 5, 6};
  rgb->SetImageFormat(2, 8, 0x80);
  ASSERT_TRUE(rgb->RenderColorRowToRGBA(rgbRow, pixels, 2));
  EXPECT_EQ(pixels[1], 0x80040506u);
  EXPECT_TRUE(rgb->IsEqual(*ColorSpaceFromText("/DeviceRGB")));
  EXPECT_FALSE(rgb->IsEqual(*gray));
  auto copy = rgb->Clone();
  EXPECT_TRUE(copy->IsEqual(*rgb));
  auto separation = ColorSpaceFromText("[/Separation /Spot /DeviceRGB /Identity]");
  EXPECT_TRUE(separation->Clone()->IsEqual(*separation));
}

TEST(PsColorSpace, CieSpaces) {
  auto cal = ColorSpaceFromText(
      "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 "
      "0.0722 "
      "0.9505] >>]");
  const auto& calRgb = static_cast<const TPsColorSpaceCalRgb&>(*cal);
  EXPECT_EQ(calRgb.Gamma.X, 1);
  EXPECT_NEAR(calRgb.Matrix[1], 0.2126, 1e-6);
  EXPECT_EQ(cal->RenderColor(Color({10, 20, 30})), 0x1E140Au);
  auto twoNumbers = ColorSpaceFromText("[/CalRGB << /WhitePoint [0.9 1] >>]");
  EXPECT_EQ(static_cast<const TPsColorSpaceCalRgb&>(*twoNumbers).WhitePoint.X, 1);

  EXPECT_TRUE(ColorSpaceFromText("[/CalGray << /Gamma 2.2 >>]")
                  ->IsEqual(*ColorSpaceFromText("[/CalGray << /Gamma 2.201 >>]")));
  EXPECT_FALSE(ColorSpaceFromText("[/CalGray << /Gamma 2.2 >>]")
                   ->IsEqual(*ColorSpaceFromText("[/CalGray << /Gamma 2.2011 >>]")));

  auto lab = ColorSpaceFromText("[/Lab << /WhitePoint [0.9505 1 1.089] >>]");
  EXPECT_EQ(lab->GetDefaultColor(), Color({0, 0, 0}));
  const TColor white = lab->RenderColor(Color({100, 0, 0}));
  EXPECT_EQ(white, 0xFFFFFFu);
  EXPECT_EQ(lab->RenderColor(Color({0, 0, 0})), 0u);
  auto ranged = ColorSpaceFromText("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [10 50 -100 -20] >>]");
  EXPECT_EQ(ranged->GetDefaultColor(), Color({0, 10, 236}));
  // Negative a* and b* are two's-complement bytes: b* -20 is bluish, +20 yellowish; a* -20 greenish.
  const auto channels = [](TColor c) {
    return std::array<int, 3>{int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)};
  };
  const auto bluish = channels(lab->RenderColor(Color({50, 0, 236})));
  const auto yellowish = channels(lab->RenderColor(Color({50, 0, 20})));
  const auto greenish = channels(lab->RenderColor(Color({50, 236, 0})));
  EXPECT_GT(bluish[2], bluish[0]);
  EXPECT_LT(yellowish[2], yellowish[0]);
  EXPECT_GT(greenish[1], greenish[0]);
}

// Rows of 8-bit samples through a space's row transform to the display (sRGB here).
std::vector<uint32_t> Row(TPsCustomColorSpace& space, const std::vector<uint8_t>& samples, void* display,
                          bool expectTransform = true) {
  const int32_t width = int32_t(samples.size() / std::max<uint8_t>(space.ColorComponents(), 1));
  EXPECT_TRUE(space.SetImageFormat(width, 8, 0xFF));
  EXPECT_EQ(space.CreateColorTransform(nullptr, display, INTENT_RELATIVE_COLORIMETRIC), expectTransform);
  std::vector<uint32_t> pixels(size_t(width), 0);
  space.RenderColorRowToRGBA(samples.data(), pixels.data(), width);
  return pixels;
}

void ExpectPixel(uint32_t pixel, int red, int green, int blue, int tolerance, const std::string& where) {
  EXPECT_EQ(pixel >> 24, 0xFFu) << where;
  EXPECT_NEAR(int(pixel >> 16 & 0xFF), red, tolerance) << where;
  EXPECT_NEAR(int(pixel >> 8 & 0xFF), green, tolerance) << where;
  EXPECT_NEAR(int(pixel & 0xFF), blue, tolerance) << where;
}

std::string ProfileBytes(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
  std::string bytes(size, '\0');
  EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
  return bytes;
}

// Expected values: transicc -t 1 -i '*Lab' -o '*sRGB' (D50 Lab) and the sRGB encoding of linear light.
TEST(PsColorSpace, CieRowsThroughLittleCms) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // With the range -128..127 a* and b* samples are the value + 128; L* samples span 0..100.
  auto lab = ColorSpaceFromText("[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]");
  auto pixels = Row(*lab, {128, 148, 98, 255, 128, 128, 179, 108, 158}, srgb);
  ExpectPixel(pixels[0], 133, 109, 171, 1, "L 50.2 a 20 b -30");
  ExpectPixel(pixels[1], 255, 255, 255, 1, "L 100");
  ExpectPixel(pixels[2], 149, 181, 115, 1, "L 70.2 a -20 b 30");
  // The default range -100..100: a* sample 153 is 20, b* sample 51 is -60.
  auto defaultRange = ColorSpaceFromText("[/Lab << /WhitePoint [0.9642 1 0.8249] >>]");
  ExpectPixel(Row(*defaultRange, {128, 153, 51}, nullptr)[0], 97, 111, 223, 1, "default range");

  const std::string srgbLike =
      "/WhitePoint [0.9505 1 1.089] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505]";
  auto linear = ColorSpaceFromText("[/CalRGB << " + srgbLike + " >>]");
  pixels = Row(*linear, {128, 128, 128, 255, 0, 0, 0, 0, 0}, srgb);
  ExpectPixel(pixels[0], 188, 188, 188, 1, "linear gray");
  ExpectPixel(pixels[1], 255, 0, 0, 1, "red");
  ExpectPixel(pixels[2], 0, 0, 0, 0, "black");
  auto gamma = ColorSpaceFromText("[/CalRGB << " + srgbLike + " /Gamma [2.2 2.2 2.2] >>]");
  pixels = Row(*gamma, {128, 128, 128, 200, 200, 200}, srgb);
  ExpectPixel(pixels[0], 129, 129, 129, 1, "gamma 2.2, 128");
  ExpectPixel(pixels[1], 201, 201, 201, 1, "gamma 2.2, 200");
  auto gray = ColorSpaceFromText("[/CalGray << /WhitePoint [0.9505 1 1.089] >>]");
  ExpectPixel(Row(*gray, {128}, srgb)[0], 188, 188, 188, 1, "CalGray linear");

  // A copy converts as the original does.
  auto copy = gamma->Clone();
  EXPECT_TRUE(copy->IsEqual(*gamma));
  ExpectPixel(Row(*copy, {128, 128, 128}, srgb)[0], 129, 129, 129, 1, "copy");
  EXPECT_THROW(lab->AssignTo(*copy), EAssertionFailed);

  // No usable profile (white point of zero sum, colorants in a line): no transform; CalRGB and Lab
  // rows are marked blue, and samples of other than 8 bits are refused.
  auto flat = ColorSpaceFromText("[/CalRGB << /WhitePoint [0 0 0] >>]");
  EXPECT_EQ(Row(*flat, {1, 2, 3}, srgb, false)[0], 0xFF0000FFu);
  auto singular = ColorSpaceFromText("[/CalRGB << /Matrix [1 1 1 1 1 1 1 1 1] >>]");
  EXPECT_EQ(Row(*singular, {1, 2, 3}, srgb, false)[0], 0xFF0000FFu);
  ASSERT_TRUE(lab->SetImageFormat(2, 4, 0xFF));
  ASSERT_TRUE(lab->CreateColorTransform(nullptr, srgb, INTENT_RELATIVE_COLORIMETRIC));
  const uint8_t packed[3] = {0x12, 0x34, 0x56};
  uint32_t two[2] = {};
  EXPECT_FALSE(lab->RenderColorRowToRGBA(packed, two, 2));
  cmsCloseProfile(srgb);
}

// ICC rows: an embedded sRGB profile to an sRGB display is the identity; a profile that is damaged,
// longer than its data, or for another component count falls back to the alternate.
TEST(PsColorSpace, IccRowsAndDamagedProfiles) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const std::string bytes = ProfileBytes(srgb);
  const std::vector<uint8_t> samples = {0, 0, 0, 255, 255, 255, 10, 200, 30, 128, 64, 250, 77, 1, 140};
  auto array = IccArray(bytes, 3);
  auto icc = CreateColorSpace(array.get());
  auto pixels = Row(*icc, samples, srgb);
  for (size_t i = 0; i < pixels.size(); ++i)
    ExpectPixel(pixels[i], samples[3 * i], samples[3 * i + 1], samples[3 * i + 2], 1, std::to_string(i));
  auto copy = icc->Clone();
  EXPECT_TRUE(copy->IsEqual(*icc));
  ExpectPixel(Row(*copy, {10, 200, 30}, srgb)[0], 10, 200, 30, 1, "copy");
  // Without a display the alternate (DeviceRGB) converts the row.
  EXPECT_EQ(Row(*icc, {1, 2, 3}, nullptr)[0], 0xFF010203u);

  std::string longer = bytes;  // header claims more bytes than the stream holds
  longer[0] = '\x7F';
  std::string garbled = bytes;  // tag count beyond any profile
  garbled.replace(128, 4, "\xFF\xFF\xFF\xFF");
  std::string unmarked = bytes;  // right size, but not marked as a profile
  unmarked.replace(36, 4, "xxxx");
  const std::pair<std::string, std::string> damaged[] = {
      {"truncated", bytes.substr(0, bytes.size() / 2)},
      {"header only", bytes.substr(0, 128)},
      {"too short", bytes.substr(0, 20)},
      {"size beyond data", longer},
      {"tag table", garbled},
      {"not a profile", std::string(400, 'x')},
      {"file signature", unmarked},
  };
  for (const auto& [name, data] : damaged) {
    auto bad = CreateColorSpace(IccArray(data, 3).get());
    EXPECT_EQ(Row(*bad, {1, 2, 3}, srgb, false)[0], 0xFF010203u) << name;
    TPsCmsProfile output{srgb, riRelativeColorimetric};
    auto single = CreateColorSpace(IccArray(data, 3).get(), &output);
    EXPECT_EQ(single->RenderColor(Color({1, 2, 3})), 0x030201u) << name;
    EXPECT_FALSE(static_cast<TPsColorSpaceIccBased&>(*single).ColorProfileValid()) << name;
  }
  // An RGB profile declared with /N 1 would read three bytes a sample from a gray row.
  auto mismatch = CreateColorSpace(IccArray(bytes, 1).get());
  EXPECT_EQ(Row(*mismatch, {0x40}, srgb, false)[0], 0xFF404040u);
  cmsCloseProfile(srgb);
}

// A CMYK output profile turns an RGB colour into inks; the colour shown is what those inks print, not
// the ink values read as the RGB alternate's components (red showed cyan, white black).
TEST(PsColorSpace, IccColoursThroughACmykOutputProfileShowTheirPrintedColour) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const std::string bytes = ProfileBytes(srgb);
  cmsCloseProfile(srgb);
  const std::vector<uint8_t> cmykBytes = SimpleCmykProfile();
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(cmykBytes.data(), cmsUInt32Number(cmykBytes.size()));
  ASSERT_NE(cmyk, nullptr);
  TPsCmsProfile output{cmyk, riRelativeColorimetric};
  auto icc = CreateColorSpace(IccArray(bytes, 3).get(), &output);

  TColorValues inks{};
  ASSERT_EQ(icc->TransformColor(Color({255, 0, 0}), inks), 4);
  EXPECT_LT(inks.Cyan(), 30);
  EXPECT_GT(inks.Magenta(), 220);
  EXPECT_GT(inks.Yellow(), 220);
  EXPECT_LT(inks.Black(), 30);

  struct TCase {
    const char* Name;
    TPsColor Input;
    uint8_t Red, Green, Blue;
  };
  const TCase cases[] = {
      {"red", Color({255, 0, 0}), 255, 0, 0},
      {"white", Color({255, 255, 255}), 255, 255, 255},
      {"black", Color({0, 0, 0}), 0, 0, 0},
  };
  for (const TCase& test : cases) {
    const TColor shown = icc->RenderColor(test.Input);
    // The profile's coarse grids lose a few levels on the way and back.
    EXPECT_NEAR(int(shown & 0xFF), test.Red, 24) << test.Name;
    EXPECT_NEAR(int(shown >> 8 & 0xFF), test.Green, 24) << test.Name;
    EXPECT_NEAR(int(shown >> 16 & 0xFF), test.Blue, 24) << test.Name;
  }
  icc.reset();
  cmsCloseProfile(cmyk);
}

// The named views read and write the bytes of their component.
TEST(PsColorSpace, ColourViewsNameTheirBytes) {
  TPsColor color{};
  color.Cyan() = 1;
  color.Magenta() = 2;
  color.Yellow() = 3;
  color.Black() = 4;
  EXPECT_EQ(color, Color({1, 2, 3, 4}));
  EXPECT_EQ(color.Red(), 1);
  EXPECT_EQ(color.Green(), 2);
  EXPECT_EQ(color.Blue(), 3);
  EXPECT_EQ(color.Gray(), 1);
  EXPECT_EQ(color.X(), 1);
  EXPECT_EQ(color.Y(), 2);
  EXPECT_EQ(color.Z(), 3);
  color.Values()[7] = 9;
  EXPECT_EQ(color[7], 9);
}

// DeviceN keeps the alternate's values of the last colour while a rendering run lasts.
TEST(PsColorSpace, DeviceNKeepsTheAlternateValuesBetweenPrepareAndCleanUp) {
  auto inks = ColorSpaceFromText("[/DeviceN [/C /M /Y /K] /DeviceCMYK /Identity]");
  auto& deviceN = static_cast<TPsColorSpaceDeviceN&>(*inks);
  EXPECT_TRUE(deviceN.TransformedValues().empty());
  deviceN.PrepareRender();
  ASSERT_EQ(deviceN.TransformedValues().size(), 4u);
  EXPECT_EQ(inks->RenderColor(Color({255, 0, 0, 0})), 0xEFAD00u);
  EXPECT_EQ(deviceN.TransformedValues(), (std::vector<uint8_t>{255, 0, 0, 0}));
  TColorValues values{};
  EXPECT_EQ(inks->TransformColor(Color({0, 7, 0, 9}), values), 4);
  EXPECT_EQ(deviceN.TransformedValues(), (std::vector<uint8_t>{0, 7, 0, 9}));
  deviceN.CleanUpRender();
  EXPECT_TRUE(deviceN.TransformedValues().empty());
  // Outside a run colours still convert.
  EXPECT_EQ(inks->RenderColor(Color({255, 0, 0, 0})), 0xEFAD00u);

  auto noAlternate = ColorSpaceFromText("[/DeviceN [/A] << >> /Identity]");
  noAlternate->PrepareRender();
  EXPECT_TRUE(static_cast<TPsColorSpaceDeviceN&>(*noAlternate).TransformedValues().empty());
}

// An ICC-based space whose embedded profile is an sRGB profile made by Little CMS, rendered to an
// sRGB output profile: colours come back within rounding.
TEST(PsColorSpace, IccBasedThroughLittleCms) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(srgb, nullptr, &size));
  std::string bytes(size, '\0');
  ASSERT_TRUE(cmsSaveProfileToMem(srgb, bytes.data(), &size));

  TPdfStream stream;
  stream.Dictionary()->AddInteger("N", 3);
  stream.PdfStream().WriteBuffer(bytes.data(), int64_t(bytes.size()));
  auto array = std::make_unique<TPdfArray>();
  array->AddName("ICCBased");
  array->Add(stream.Clone());

  TPsCmsProfile output{srgb, riRelativeColorimetric};
  auto icc = CreateColorSpace(array.get(), &output);
  EXPECT_EQ(icc->ColorComponents(), 3);
  auto& space = static_cast<TPsColorSpaceIccBased&>(*icc);
  ASSERT_NE(space.Alternate(), nullptr);
  EXPECT_EQ(space.Alternate()->ColorSpaceType(), cstDeviceRgb);
  const TColor color = icc->RenderColor(Color({10, 200, 30}));
  EXPECT_TRUE(space.ColorProfileValid());
  EXPECT_NEAR(int(color & 0xFF), 10, 1);
  EXPECT_NEAR(int(color >> 8 & 0xFF), 200, 1);
  EXPECT_NEAR(int(color >> 16 & 0xFF), 30, 1);
  TColorValues values{};
  EXPECT_EQ(icc->TransformColor(Color({10, 200, 30}), values), 3);
  EXPECT_NEAR(values[1], 200, 1);

  // Without an output profile the alternate renders.
  auto plain = CreateColorSpace(array.get());
  EXPECT_EQ(plain->RenderColor(Color({10, 200, 30})), 0x1EC80Au);
  bool found = false;
  EXPECT_EQ(GetBaseColorSpaceType(array.get(), found), cstDeviceRgb);
  EXPECT_TRUE(found);
  cmsCloseProfile(srgb);

  // /N 2 is no component count: N stays 1 with a gray alternate; a range gives the default colour.
  TPdfStream two;
  two.Dictionary()->AddInteger("N", 2);
  auto twoArray = std::make_unique<TPdfArray>();
  twoArray->AddName("ICCBased");
  twoArray->Add(two.Clone());
  auto oddN = CreateColorSpace(twoArray.get());
  EXPECT_EQ(oddN->ColorComponents(), 0);
  EXPECT_EQ(static_cast<TPsColorSpaceIccBased&>(*oddN).Alternate()->ColorSpaceType(), cstDeviceGray);
}

// An ICC space whose profile cannot be used renders through its alternate, which reads the samples of
// the profile's /N: an alternate of more components would read past each row, and one of no known
// components has no row to fill.
TEST(PsColorSpace, AlternatesReadOnlyTheSamplesOfTheRow) {
  struct TCase {
    const char* space;
    bool grayWithCmykAlternate;  // else a profile without /N
    uint8_t components;
  };
  for (const TCase& test :
       {TCase{"[/ICCBased 5 0 R]", true, 1}, TCase{"[/DeviceN [/A /B] [/ICCBased 5 0 R] 6 0 R]", false, 2}}) {
    SCOPED_TRACE(test.space);
    TNumberedObjects objects;
    auto profile = std::make_unique<TPdfStream>();
    if (test.grayWithCmykAlternate) {
      profile->Dictionary()->AddInteger("N", 1);
      profile->Dictionary()->AddName("Alternate", "DeviceCMYK");
    }
    profile->PdfStream().WriteString(std::string(200, '\0'));
    objects.Add(5, std::move(profile));
    auto tint = std::make_unique<TPdfStream>();
    tint->Dictionary()->AddInteger("FunctionType", 4);
    tint->Dictionary()->Add("Domain", ParsePdfObject("[0 1 0 1]"));
    tint->Dictionary()->Add("Range", ParsePdfObject("[0 1 0 1 0 1]"));
    tint->PdfStream().WriteString("{ 2 copy add }");
    objects.Add(6, std::move(tint));
    auto array = ParsePdfObject(test.space);
    objects.Bind(*array);
    std::unique_ptr<TPsCustomColorSpace> space = CreateColorSpace(array.get());
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->ColorComponents(), test.components);
    // Exactly the row's samples, on the heap, so that a read past them is caught.
    const int32_t width = 3;
    std::vector<uint8_t> row(size_t(width) * test.components, 0x80);
    std::vector<uint32_t> pixels(width);
    if (space->SetImageFormat(width, 8, 255)) space->RenderColorRowToRGBA(row.data(), pixels.data(), width);
  }
}

TEST(PsColorSpace, IndexedTableIsReadOnlyAsFarAsHival) {
  // A lookup stream of 32 KB that inflates to 32 MiB, where 256 RGB entries need 768 bytes: it was
  // decoded, kept and rendered whole (seconds and 100 MB for this one; minutes and GB at 512 MiB).
  TNumberedObjects objects;
  auto stream = std::make_unique<TPdfStream>();
  stream->Dictionary()->AddName("Filter", "FlateDecode");
  const std::string packed = Deflated(std::string(32 << 20, '\x40'));
  ASSERT_LT(packed.size(), 40000u);
  stream->PdfStream().WriteBuffer(packed.data(), int64_t(packed.size()));
  const TPdfStream* table = stream.get();
  objects.Add(5, std::move(stream));
  auto array = ParsePdfObject("[/Indexed /DeviceRGB 255 5 0 R]");
  objects.Bind(*array);
  std::unique_ptr<TPsCustomColorSpace> space;
  uint32_t pixels[4] = {};
  const int64_t growth = PeakMemoryGrowthKiB([&] {
    space = CreateColorSpace(array.get());
    space->SetImageFormat(4, 8, 255);
    const uint8_t row[4] = {0, 7, 200, 255};
    space->RenderColorRowToRGBA(row, pixels, 4);
  });
  EXPECT_LT(growth, 8 * 1024);
  EXPECT_EQ(static_cast<TPsColorSpaceIndexed&>(*space).Lookup().size(), 768u);
  EXPECT_EQ(space->RenderColor(Color({200})), 0x404040u);
  EXPECT_EQ(pixels[3], 0xFF404040u);
  EXPECT_FALSE(table->IsDecoded());  // the table's stream stays as it was read
  // A string table longer than hival needs is cut as well.
  auto longString = ColorSpaceFromText("[/Indexed /DeviceGray 1 <00FF8080>]");
  EXPECT_EQ(static_cast<TPsColorSpaceIndexed&>(*longString).Lookup().size(), 2u);
}

TEST(PsColorSpace, IndexedSeparationDeviceN) {
  auto indexed = ColorSpaceFromText("[/Indexed /DeviceRGB 300 <FF000000FF00>]");
  EXPECT_EQ(static_cast<TPsColorSpaceIndexed&>(*indexed).HiValue(), 255);
  EXPECT_EQ(indexed->RenderColor(Color({1})), 0x00FF00u);
  EXPECT_EQ(indexed->RenderColor(Color({0})), 0x0000FFu);
  auto shortTable = ColorSpaceFromText("[/Indexed /DeviceRGB 3 <FF000000FF00>]");
  EXPECT_EQ(static_cast<TPsColorSpaceIndexed&>(*shortTable).Lookup().size(), 12u);
  EXPECT_EQ(shortTable->RenderColor(Color({9})), 0u);  // the last entry, padded with zeros
  // One bit per sample: five pixels from one byte.
  auto bits = ColorSpaceFromText("[/Indexed /DeviceGray 1 <00FF>]");
  const uint8_t row[1] = {0xA8};
  uint32_t pixels[5] = {};
  bits->SetImageFormat(5, 1, 255);
  ASSERT_TRUE(bits->RenderColorRowToRGBA(row, pixels, 5));
  EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[1], 0xFF000000u);
  EXPECT_EQ(pixels[3], 0xFF000000u);
  EXPECT_EQ(pixels[4], 0xFFFFFFFFu);

  const std::string magenta = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>";
  auto spot = ColorSpaceFromText("[/Separation /Spot /DeviceCMYK " + magenta + "]");
  EXPECT_EQ(spot->RenderColor(Color({255})), 0x8C00ECu);  // the magenta corner: 236, 0, 140
  EXPECT_EQ(spot->RenderColor(Color({0})), 0xFFFFFFu);
  TColorValues values{};
  EXPECT_EQ(spot->TransformColor(Color({255}), values), 4);
  EXPECT_EQ(values[1], 255);
  auto none = ColorSpaceFromText("[/Separation /none /DeviceCMYK " + magenta + "]");
  EXPECT_TRUE(static_cast<TPsColorSpaceSeparation&>(*none).IsNone());
  EXPECT_EQ(none->RenderColor(Color({255})), kNoColor);
  auto all = ColorSpaceFromText(
      "[/Separation /All /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] >>]");
  EXPECT_EQ(all->RenderColorImage(Color({255})), 0xFFFFFFu);
  EXPECT_EQ(all->RenderColor(Color({255})), 0u);
  auto noFunction = ColorSpaceFromText("[/Separation /Spot /DeviceCMYK << /FunctionType 2 >>]");
  EXPECT_EQ(noFunction->RenderColor(Color({255})), kNoColor);

  auto nine = ColorSpaceFromText("[/DeviceN [/A /B /C /D /E /F /G /H /I] /DeviceCMYK /Identity]");
  EXPECT_EQ(nine->ColorComponents(), 8);
  auto broken = ColorSpaceFromText("[/DeviceN [/A 5] /DeviceCMYK /Identity]");
  EXPECT_EQ(broken->ColorComponents(), 0);
  EXPECT_EQ(static_cast<TPsColorSpaceDeviceN&>(*broken).Names(), std::vector<std::string>{"A"});
  auto twoInks = ColorSpaceFromText(
      "[/DeviceN [/Cyan /Magenta] /DeviceCMYK << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] "
      ">>]");
  EXPECT_EQ(twoInks->RenderColor(Color({255, 0})), 0x00FF00u);  // the tint transform is not a stream
  auto identity = ColorSpaceFromText("[/DeviceN [/C /M /Y /K] /DeviceCMYK /Identity]");
  EXPECT_EQ(identity->RenderColor(Color({255, 0, 0, 0})), 0xEFAD00u);
}

TEST(PsColorSpace, BaseSpacesAndNesting) {
  const std::pair<const char*, TPsColorSpaceType> cases[] = {
      {"/DeviceGray", cstDeviceGray},
      {"/Pattern", cstPattern},
      {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", cstDeviceRgb},
      {"[/Separation /Spot /DeviceCMYK /Identity]", cstDeviceCmyk},
      {"[/DeviceN [/A] /DeviceCMYK /Identity]", cstDeviceN},
      {"[/Lab << >>]", cstLab},
  };
  for (const auto& [text, type] : cases) {
    auto object = ParsePdfObject(text);
    bool found = false;
    EXPECT_EQ(GetBaseColorSpaceType(object.get(), found), type) << text;
    EXPECT_TRUE(found) << text;
  }
  auto bad = ParsePdfObject("[/Indexed /DeviceRGB]");
  bool found = true;
  GetBaseColorSpaceType(bad.get(), found);
  EXPECT_FALSE(found);

  std::string deep = "/DeviceGray";
  for (int i = 0; i < kMaxColorSpaceNesting + 2; ++i)
    deep = "[/Separation /S " + deep + " /Identity]";
  EXPECT_THROW(ColorSpaceFromText(deep), EColorSpaceError);
  auto deepObject = ParsePdfObject(deep);
  GetBaseColorSpaceType(deepObject.get(), found);
  EXPECT_FALSE(found);
  // Within the limit nested spaces are built and owned.
  std::string shallow = "/DeviceGray";
  for (int i = 0; i < 4; ++i)
    shallow = "[/Separation /S " + shallow + " /Identity]";
  EXPECT_EQ(ColorSpaceFromText(shallow)->BaseColorSpace()->ColorSpaceType(), cstDeviceGray);
}

// An RGB output intent describes device samples (gray and CMYK once made RGB); without one, or with
// an intent of another colour space, rows keep their plain conversion.
TEST(PsColorSpace, DeviceRowsThroughRgbOutputIntent) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsCIExyY white{0.3127, 0.3290, 1};
  cmsCIExyYTRIPLE wide{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE intent = cmsCreateRGBProfile(&white, &wide, curves);
  cmsFreeToneCurve(curve);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM check = cmsCreateTransform(intent, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  auto expected = [&](std::array<uint8_t, 3> rgb) {
    std::array<uint8_t, 3> out{};
    cmsDoTransform(check, rgb.data(), out.data(), 1);
    return 0xFF000000u | uint32_t(out[0]) << 16 | uint32_t(out[1]) << 8 | out[2];
  };
  struct TCase {
    const char* space;
    std::vector<uint8_t> samples;
    uint32_t plain;
    std::array<uint8_t, 3> asRgb;
  };
  const TCase cases[] = {
      {"/DeviceGray", {100}, 0xFF646464u, {100, 100, 100}},
      {"/DeviceRGB", {200, 30, 60}, 0xFFC81E3Cu, {200, 30, 60}},
      {"/DeviceCMYK", {0, 255, 0, 0}, 0xFFEC008Cu, {236, 0, 140}},
  };
  for (const auto& item : cases) {
    auto space = ColorSpaceFromText(item.space);
    uint32_t pixel = 0;
    ASSERT_TRUE(space->SetImageFormat(1, 8, 0xFF));
    ASSERT_TRUE(space->CreateColorTransform(intent, srgb, INTENT_PERCEPTUAL)) << item.space;
    ASSERT_TRUE(space->RenderColorRowToRGBA(item.samples.data(), &pixel, 1));
    EXPECT_EQ(pixel, expected(item.asRgb)) << item.space;
    EXPECT_NE(pixel, item.plain) << item.space;
    for (void* other : {static_cast<void*>(nullptr), static_cast<void*>(lab)}) {
      ASSERT_TRUE(space->CreateColorTransform(other, srgb, INTENT_PERCEPTUAL));
      ASSERT_TRUE(space->RenderColorRowToRGBA(item.samples.data(), &pixel, 1));
      EXPECT_EQ(pixel, item.plain) << item.space;
    }
    ASSERT_TRUE(space->SetImageFormat(1, 4, 0xFF));
    EXPECT_FALSE(space->CreateColorTransform(intent, srgb, INTENT_PERCEPTUAL)) << item.space;
  }

  // An Indexed palette goes through its base's row conversion, transform included; samples beyond
  // the table take its last entry.
  auto indexed = ColorSpaceFromText("[/Indexed /DeviceRGB 1 <C81E3C 0000FF>]");
  ASSERT_TRUE(indexed->SetImageFormat(3, 8, 0xFF));
  ASSERT_TRUE(indexed->CreateColorTransform(intent, srgb, INTENT_PERCEPTUAL));
  const uint8_t indices[3] = {0, 1, 7};
  uint32_t pixels[3] = {};
  ASSERT_TRUE(indexed->RenderColorRowToRGBA(indices, pixels, 3));
  EXPECT_EQ(pixels[0], expected({200, 30, 60}));
  EXPECT_EQ(pixels[1], expected({0, 0, 255}));
  EXPECT_EQ(pixels[2], pixels[1]);
  cmsDeleteTransform(check);
  for (cmsHPROFILE profile : {srgb, intent, lab})
    cmsCloseProfile(profile);
}

// Separation and DeviceN rows: every sample through the tint function, then the alternate's rows.
TEST(PsColorSpace, TintRows) {
  const std::string magenta = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>";
  auto spot = ColorSpaceFromText("[/Separation /Spot /DeviceCMYK " + magenta + "]");
  auto none = ColorSpaceFromText("[/Separation /None /DeviceCMYK " + magenta + "]");
  auto inks = ColorSpaceFromText("[/DeviceN [/C /M /Y /K] /DeviceCMYK /Identity]");
  struct TCase {
    TPsCustomColorSpace* space;
    std::vector<uint8_t> samples;
    std::vector<uint32_t> pixels;
  };
  const TCase cases[] = {
      {spot.get(), {0, 255}, {0xFFFFFFFFu, 0xFFEC008Cu}},
      {none.get(), {0, 255}, {0u, 0u}},
      {inks.get(), {255, 0, 0, 0, 0, 0, 0, 0}, {0xFF00ADEFu, 0xFFFFFFFFu}},
  };
  for (const auto& item : cases) {
    std::vector<uint32_t> pixels(2, 0x12345678u);
    ASSERT_TRUE(item.space->SetImageFormat(2, 8, 0xFF));
    ASSERT_TRUE(item.space->CreateColorTransform(nullptr, nullptr, INTENT_PERCEPTUAL));
    ASSERT_TRUE(item.space->RenderColorRowToRGBA(item.samples.data(), pixels.data(), 2));
    EXPECT_EQ(pixels, item.pixels);
  }
  // Packed tints are not bytes: the row is refused rather than read past its end.
  const uint8_t packed[1] = {0xF0};
  uint32_t two[2] = {};
  ASSERT_TRUE(spot->SetImageFormat(2, 4, 0xFF));
  EXPECT_FALSE(spot->RenderColorRowToRGBA(packed, two, 2));
}

// Copies of the special spaces are equal and convert alike; their nested spaces, functions and
// colorants are copies of their own where the original owns them.
TEST(PsColorSpace, CopiesOfSpecialSpaces) {
  const char* texts[] = {
      "[/Separation /S [/DeviceN [/C /M /Y /K] /DeviceCMYK /Identity] /Identity]",
      "[/DeviceN [/A] /DeviceGray /Identity << /Colorants << /A [/Separation /A /DeviceGray /Identity] >> "
      ">>]",
      "[/Indexed [/CalRGB << /Gamma [2.2 2.2 2.2] >>] 1 <FF0000 00FF00>]",
  };
  for (const char* text : texts) {
    auto original = ColorSpaceFromText(text);
    auto copy = original->Clone();
    ASSERT_TRUE(copy) << text;
    EXPECT_TRUE(copy->IsEqual(*original)) << text;
    EXPECT_EQ(copy->ColorComponents(), original->ColorComponents()) << text;
    for (uint8_t value : {0, 1, 128, 255})
      EXPECT_EQ(copy->RenderColor(Color({value, 0, 0, 0})), original->RenderColor(Color({value, 0, 0, 0})))
          << text;
    EXPECT_NE(copy->BaseColorSpace(), original->BaseColorSpace()) << text;
  }
  auto deviceN = ColorSpaceFromText(texts[1]);
  auto deviceNCopy = deviceN->Clone();
  auto& colorants = *static_cast<TPsColorSpaceDeviceN&>(*deviceNCopy).Colorants();
  EXPECT_NE(&colorants, static_cast<TPsColorSpaceDeviceN&>(*deviceN).Colorants());
  EXPECT_EQ(colorants.AsString(), static_cast<TPsColorSpaceDeviceN&>(*deviceN).Colorants()->AsString());
  auto otherColorants = ColorSpaceFromText(
      "[/DeviceN [/A] /DeviceGray /Identity << /Colorants << /A [/Separation /B /DeviceGray /Identity] >> "
      ">>]");
  EXPECT_FALSE(otherColorants->IsEqual(*deviceN));

  // A Pattern space borrows its underlying space, and so does its copy.
  TPsColorSpaceDevRgb rgb;
  auto pattern = CreateColorSpace(ParsePdfObject("[/Pattern /DeviceRGB]").get(), nullptr,
                                  [&](TPdfBaseObject*) -> TPsCustomColorSpace* { return &rgb; });
  auto patternCopy = pattern->Clone();
  EXPECT_EQ(static_cast<TPsColorSpacePattern&>(*patternCopy).UnderlyingColorSpace(), &rgb);
  EXPECT_EQ(patternCopy->ColorComponents(), 3);
  TPsColorSpaceDevCmyk cmyk;
  static_cast<TPsColorSpacePattern&>(*patternCopy).SetUnderlyingColorSpace(&cmyk);
  EXPECT_EQ(patternCopy->ColorComponents(), 4);
  EXPECT_FALSE(patternCopy->IsEqual(*pattern));

  // The ICC-based space's device kind follows N; only the three device kinds set it.
  TPsColorSpaceIccBased icc;
  EXPECT_EQ(icc.AlternateType(), cstDeviceGray);
  icc.SetAlternateType(cstDeviceCmyk);
  EXPECT_EQ(icc.N(), 4);
  icc.SetAlternateType(cstLab);
  EXPECT_EQ(icc.AlternateType(), cstDeviceCmyk);
}

}  // namespace

namespace {

TEST(PdfResourceManager, ColorSpacesOncePerObject) {
  TPdfResourceManager cache;
  TOneObjectResolver resolver(ParsePdfObject("[/Indexed /DeviceRGB 1 <FF000000FF00>]"));
  TPdfReference reference(12, 0, &resolver);
  int32_t first = 0;
  int32_t second = 0;
  TPsCustomColorSpace* a = cache.AddColorSpaceResource(&reference, first);
  TPsCustomColorSpace* b = cache.AddColorSpaceResource(&reference, second);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);

  // A direct array is registered once per text: the same array written in another place is the same
  // space with the same number, another array another space.
  auto direct = ParsePdfObject("[/CalGray << >>]");
  auto sameText = ParsePdfObject("[/CalGray << >>]");
  auto other = ParsePdfObject("[/CalGray << /Gamma 2.2 >>]");
  int32_t id = 0;
  TPsCustomColorSpace* one = cache.AddColorSpaceResource(direct.get(), id);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(cache.AddColorSpaceResource(sameText.get(), id), one);
  EXPECT_EQ(id, 2);
  EXPECT_NE(cache.AddColorSpaceResource(other.get(), id), one);
  EXPECT_EQ(id, 3);

  for (const char* name : {"/DeviceRGB", "/DeviceCMYK", "/CalCMYK", "/DeviceGray", "/Pattern"}) {
    auto object = ParsePdfObject(name);
    EXPECT_NE(cache.AddColorSpaceResource(object.get(), id), nullptr) << name;
    EXPECT_EQ(id, -1) << name;
  }
  auto lower = ParsePdfObject("/devicergb");
  EXPECT_THROW(cache.AddColorSpaceResource(lower.get(), id), EColorSpaceError);
  // After a factory error the cache still works, and Clear starts the numbers again.
  auto pattern = ParsePdfObject("[/Pattern /DeviceRGB]");
  TPsCustomColorSpace* patternSpace = cache.AddColorSpaceResource(pattern.get(), id);
  EXPECT_EQ(patternSpace->ColorComponents(), 3);
  EXPECT_EQ(patternSpace->BaseColorSpace()->ColorSpaceType(), cstDeviceRgb);
  cache.Clear();
  cache.AddColorSpaceResource(direct.get(), id);
  EXPECT_EQ(id, 1);
}

TEST(PdfResourceManager, NestedDirectSpacesKeepOneProfile) {
  // 500 Indexed spaces whose base is the direct array [/ICCBased 5 0 R] over a profile of 1 MiB:
  // built anew on every lookup, each base kept a copy of the profile of its own (500 MB).
  TNumberedObjects objects;
  auto profile = std::make_unique<TPdfStream>();
  profile->Dictionary()->AddInteger("N", 3);
  profile->PdfStream().WriteBuffer(std::vector<uint8_t>(1 << 20, 0x33));
  objects.Add(5, std::move(profile));
  TPdfResourceManager cache;
  std::vector<std::unique_ptr<TPdfBaseObject>> arrays;
  TPsCustomColorSpace* base = nullptr;
  const int64_t growth = PeakMemoryGrowthKiB([&] {
    for (int i = 0; i < 500; ++i) {
      arrays.push_back(ParsePdfObject("[/Indexed [/ICCBased 5 0 R] 0 <" + std::to_string(100000 + i) + ">]"));
      objects.Bind(*arrays.back());
      auto& indexed = static_cast<TPsColorSpaceIndexed&>(*cache.AddColorSpaceResource(arrays.back().get()));
      if (!base) base = indexed.Base();
      EXPECT_EQ(indexed.Base(), base);
    }
  });
  EXPECT_EQ(cache.ColorSpaceResources().Count(), 501);
  EXPECT_LT(growth, 64 * 1024);
}

TEST(PdfResourceManager, ColorSpaceThatRefersToItselfEnds) {
  TPdfResourceManager cache;
  // Object 7 is a Separation whose alternate is object 7 again.
  TOneObjectResolver* resolverPointer = nullptr;
  auto selfArray = std::make_unique<TPdfArray>();
  selfArray->AddName("Separation");
  selfArray->AddName("S");
  TOneObjectResolver resolver(std::move(selfArray));
  resolverPointer = &resolver;
  auto* target =
      static_cast<TPdfArray*>(resolverPointer->LoadIndirectObject(TPdfReference(), lcNormal, nullptr).Get());
  target->Add(std::make_unique<TPdfReference>(7, 0, &resolver));
  target->AddName("Identity");
  TPdfReference reference(7, 0, &resolver);
  int32_t id = 0;
  EXPECT_THROW(cache.AddColorSpaceResource(&reference, id), EColorSpaceError);
  auto gray = ParsePdfObject("/DeviceGray");
  EXPECT_NE(cache.AddColorSpaceResource(gray.get(), id), nullptr);
}

}  // namespace
