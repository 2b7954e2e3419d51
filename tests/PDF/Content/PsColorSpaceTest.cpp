// Colour spaces: names and the factory, device and CIE conversions, ICC colour through Little CMS,
// Indexed, Separation and DeviceN with tint transforms, base spaces and nesting.
#include <gtest/gtest.h>
#include <lcms2.h>

#include "Libraries/PDF/Content/ColorRenderer.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"

namespace {

std::unique_ptr<TPdfBaseObject> ParseObject(const std::string& text) {
  TMemoryStream source{std::string_view(text)};
  TPdfTokenizer tokenizer(&source);
  return tokenizer.LoadCurrentObject();
}

std::unique_ptr<TPsCustomColorSpace> Space(const std::string& text) {
  auto object = ParseObject(text);
  return CreateColorSpace(object.get());
}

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
      Space(text);
      ADD_FAILURE() << text;
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), message) << text;
    }
  }
  EXPECT_EQ(Space("<< /Colorspace /DeviceCMYK >>")->ColorSpaceType(), cstDeviceCmyk);
  EXPECT_EQ(Space("[/DeviceRGB]")->ColorComponents(), 3);
  EXPECT_EQ(Space("/ICCBased")->ColorComponents(), 0);
}

TEST(PsColorSpace, DeviceSpaces) {
  auto cmyk = Space("/DeviceCMYK");
  EXPECT_EQ(cmyk->RenderColor(Color({0, 0, 0, 0})), 0xFFFFFFu);
  EXPECT_EQ(cmyk->RenderColor(Color({0, 0, 0, 255})), 0u);
  EXPECT_EQ(cmyk->RenderColor(Color({255, 0, 0, 0})), 0xEFAD00u);  // red 0, green 173, blue 239
  EXPECT_EQ(cmyk->GetDefaultColor(), Color({0, 0, 0, 255}));
  auto gray = Space("/DeviceGray");
  EXPECT_EQ(gray->RenderColor(Color({128})), 0x808080u);
  const uint8_t row[2] = {128, 255};
  uint32_t pixels[2] = {};
  ASSERT_TRUE(gray->SetImageFormat(2, 8, 255));
  ASSERT_TRUE(gray->RenderColorRowToRGBA(row, pixels, 2));
  EXPECT_EQ(pixels[0], 0xFF808080u);
  gray->SetImageFormat(2, 4, 255);
  EXPECT_FALSE(gray->RenderColorRowToRGBA(row, pixels, 2));
  auto rgb = Space("/RGB");
  EXPECT_EQ(rgb->RenderColor(Color({1, 2, 3})), 0x030201u);
  const uint8_t rgbRow[6] = {1, 2, 3, 4, 5, 6};
  rgb->SetImageFormat(2, 8, 0x80);
  ASSERT_TRUE(rgb->RenderColorRowToRGBA(rgbRow, pixels, 2));
  EXPECT_EQ(pixels[1], 0x80040506u);
  EXPECT_TRUE(rgb->IsEqual(*Space("/DeviceRGB")));
  EXPECT_FALSE(rgb->IsEqual(*gray));
  EXPECT_THROW(rgb->Clone(), EAssertionFailed);
}

TEST(PsColorSpace, CieSpaces) {
  auto cal = Space(
      "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 "
      "0.0722 "
      "0.9505] >>]");
  const auto& calRgb = static_cast<const TPsColorSpaceCalRgb&>(*cal);
  EXPECT_EQ(calRgb.Gamma.X, 1);
  EXPECT_NEAR(calRgb.Matrix[1], 0.2126, 1e-6);
  EXPECT_EQ(cal->RenderColor(Color({10, 20, 30})), 0x1E140Au);
  auto twoNumbers = Space("[/CalRGB << /WhitePoint [0.9 1] >>]");
  EXPECT_EQ(static_cast<const TPsColorSpaceCalRgb&>(*twoNumbers).WhitePoint.X, 1);

  EXPECT_TRUE(Space("[/CalGray << /Gamma 2.2 >>]")->IsEqual(*Space("[/CalGray << /Gamma 2.201 >>]")));
  EXPECT_FALSE(Space("[/CalGray << /Gamma 2.2 >>]")->IsEqual(*Space("[/CalGray << /Gamma 2.2011 >>]")));

  auto lab = Space("[/Lab << /WhitePoint [0.9505 1 1.089] >>]");
  EXPECT_EQ(lab->GetDefaultColor(), Color({0, 0, 0}));
  const TColor white = lab->RenderColor(Color({100, 0, 0}));
  EXPECT_EQ(white, 0xFFFFFFu);
  EXPECT_EQ(lab->RenderColor(Color({0, 0, 0})), 0u);
  auto ranged = Space("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [10 50 -100 -20] >>]");
  EXPECT_EQ(ranged->GetDefaultColor(), Color({0, 10, 236}));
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

TEST(PsColorSpace, IndexedSeparationDeviceN) {
  auto indexed = Space("[/Indexed /DeviceRGB 300 <FF000000FF00>]");
  EXPECT_EQ(static_cast<TPsColorSpaceIndexed&>(*indexed).HiValue(), 255);
  EXPECT_EQ(indexed->RenderColor(Color({1})), 0x00FF00u);
  EXPECT_EQ(indexed->RenderColor(Color({0})), 0x0000FFu);
  auto shortTable = Space("[/Indexed /DeviceRGB 3 <FF000000FF00>]");
  EXPECT_EQ(static_cast<TPsColorSpaceIndexed&>(*shortTable).Lookup().size(), 12u);
  EXPECT_EQ(shortTable->RenderColor(Color({9})), 0u);  // the last entry, padded with zeros
  // One bit per sample: five pixels from one byte.
  auto bits = Space("[/Indexed /DeviceGray 1 <00FF>]");
  const uint8_t row[1] = {0xA8};
  uint32_t pixels[5] = {};
  bits->SetImageFormat(5, 1, 255);
  ASSERT_TRUE(bits->RenderColorRowToRGBA(row, pixels, 5));
  EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[1], 0xFF000000u);
  EXPECT_EQ(pixels[3], 0xFF000000u);
  EXPECT_EQ(pixels[4], 0xFFFFFFFFu);

  const std::string magenta = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>";
  auto spot = Space("[/Separation /Spot /DeviceCMYK " + magenta + "]");
  EXPECT_EQ(spot->RenderColor(Color({255})), 0x8C00ECu);  // the magenta corner: 236, 0, 140
  EXPECT_EQ(spot->RenderColor(Color({0})), 0xFFFFFFu);
  TColorValues values{};
  EXPECT_EQ(spot->TransformColor(Color({255}), values), 4);
  EXPECT_EQ(values[1], 255);
  auto none = Space("[/Separation /none /DeviceCMYK " + magenta + "]");
  EXPECT_TRUE(static_cast<TPsColorSpaceSeparation&>(*none).IsNone());
  EXPECT_EQ(none->RenderColor(Color({255})), kNoColor);
  auto all = Space("[/Separation /All /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] >>]");
  EXPECT_EQ(all->RenderColorImage(Color({255})), 0xFFFFFFu);
  EXPECT_EQ(all->RenderColor(Color({255})), 0u);
  auto noFunction = Space("[/Separation /Spot /DeviceCMYK << /FunctionType 2 >>]");
  EXPECT_EQ(noFunction->RenderColor(Color({255})), kNoColor);

  auto nine = Space("[/DeviceN [/A /B /C /D /E /F /G /H /I] /DeviceCMYK /Identity]");
  EXPECT_EQ(nine->ColorComponents(), 8);
  auto broken = Space("[/DeviceN [/A 5] /DeviceCMYK /Identity]");
  EXPECT_EQ(broken->ColorComponents(), 0);
  EXPECT_EQ(static_cast<TPsColorSpaceDeviceN&>(*broken).Names(), std::vector<std::string>{"A"});
  auto twoInks = Space(
      "[/DeviceN [/Cyan /Magenta] /DeviceCMYK << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] "
      ">>]");
  EXPECT_EQ(twoInks->RenderColor(Color({255, 0})), 0x00FF00u);  // the tint transform is not a stream
  auto identity = Space("[/DeviceN [/C /M /Y /K] /DeviceCMYK /Identity]");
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
    auto object = ParseObject(text);
    bool found = false;
    EXPECT_EQ(GetBaseColorSpaceType(object.get(), found), type) << text;
    EXPECT_TRUE(found) << text;
  }
  auto bad = ParseObject("[/Indexed /DeviceRGB]");
  bool found = true;
  GetBaseColorSpaceType(bad.get(), found);
  EXPECT_FALSE(found);

  std::string deep = "/DeviceGray";
  for (int i = 0; i < kMaxColorSpaceNesting + 2; ++i)
    deep = "[/Separation /S " + deep + " /Identity]";
  EXPECT_THROW(Space(deep), EColorSpaceError);
  auto deepObject = ParseObject(deep);
  GetBaseColorSpaceType(deepObject.get(), found);
  EXPECT_FALSE(found);
  // Within the limit nested spaces are built and owned.
  std::string shallow = "/DeviceGray";
  for (int i = 0; i < 4; ++i)
    shallow = "[/Separation /S " + shallow + " /Identity]";
  EXPECT_EQ(Space(shallow)->BaseColorSpace()->ColorSpaceType(), cstDeviceGray);
}

}  // namespace

namespace {

// Resolves one object number to a colour-space object.
class TOneObjectResolver : public IPdfObjectResolver {
 public:
  explicit TOneObjectResolver(std::unique_ptr<TPdfBaseObject> object) : object_(std::move(object)) {}
  TPdfObjectHandle LoadIndirectObject(const TPdfReference&, TLoadContext, TObject*) override {
    return TPdfObjectHandle::Borrow(object_.get());
  }

 private:
  std::unique_ptr<TPdfBaseObject> object_;
};

TEST(PdfResourceManager, ColorSpacesOncePerObject) {
  TPdfResourceManager cache;
  TOneObjectResolver resolver(ParseObject("[/Indexed /DeviceRGB 1 <FF000000FF00>]"));
  TPdfReference reference(12, 0, &resolver);
  int32_t first = 0;
  int32_t second = 0;
  TPsCustomColorSpace* a = cache.AddColorSpaceResource(&reference, first);
  TPsCustomColorSpace* b = cache.AddColorSpaceResource(&reference, second);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);

  auto direct = ParseObject("[/CalGray << >>]");
  int32_t id = 0;
  TPsCustomColorSpace* one = cache.AddColorSpaceResource(direct.get(), id);
  EXPECT_EQ(id, 2);
  EXPECT_NE(cache.AddColorSpaceResource(direct.get(), id), one);
  EXPECT_EQ(id, 3);

  for (const char* name : {"/DeviceRGB", "/DeviceCMYK", "/CalCMYK", "/DeviceGray", "/Pattern"}) {
    auto object = ParseObject(name);
    EXPECT_NE(cache.AddColorSpaceResource(object.get(), id), nullptr) << name;
    EXPECT_EQ(id, -1) << name;
  }
  auto lower = ParseObject("/devicergb");
  EXPECT_THROW(cache.AddColorSpaceResource(lower.get(), id), EColorSpaceError);
  // After a factory error the cache still works, and Clear starts the numbers again.
  auto pattern = ParseObject("[/Pattern /DeviceRGB]");
  TPsCustomColorSpace* patternSpace = cache.AddColorSpaceResource(pattern.get(), id);
  EXPECT_EQ(patternSpace->ColorComponents(), 3);
  EXPECT_EQ(patternSpace->BaseColorSpace()->ColorSpaceType(), cstDeviceRgb);
  cache.Clear();
  cache.AddColorSpaceResource(direct.get(), id);
  EXPECT_EQ(id, 1);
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
  auto gray = ParseObject("/DeviceGray");
  EXPECT_NE(cache.AddColorSpaceResource(gray.get(), id), nullptr);
}

}  // namespace
