// Shadings: the entries every shading kind has, read from dictionaries and mesh streams, and copies.
#include <gtest/gtest.h>

#include "Libraries/PDF/Content/PsPattern.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/PdfParseSupport.h"

namespace {

// The smallest concrete kind: equal when the common entries are.
class TTestShading : public TPsCustomShading {
 public:
  using TPsCustomShading::TPsCustomShading;

 protected:
  // Equality here looks at kind and background alone, so the copy test below checks colour space
  // and box on their own.
  bool DoIsEqual(const TPsCustomShading& other) const override {
    return other.ShadingType() == ShadingType() && other.HasBackground() == HasBackground() &&
           other.Background() == Background();
  }
  // Clone() ends up here: the new shading starts with the same kind, and Assign brings over the
  // common entries.
  std::unique_ptr<TPsCustomShading> DoClone() const override {
    auto copy = std::make_unique<TTestShading>(ShadingType());
    copy->Assign(*this);
    return copy;
  }
};

TEST(PsShading, CommonEntries) {
  struct TCase {
    const char* dictionary;
    TPsColorSpaceType space;
    bool hasBackground;
    TPsColor background;
  };
  // Device colours are clamped to 0..1 and scaled to bytes: 0.5 x 255 = 127.5 becomes 128, 0.2
  // gives 51, while 2 and -1 end as 255 and 0. Two numbers for the three RGB components give no
  // background at all. In Lab, -20 is kept as the byte 256 - 20 = 236.
  const TCase cases[] = {
      {"<< /ColorSpace /DeviceRGB /Background [1 0.5 0] >>", cstDeviceRgb, true, {255, 128, 0}},
      {"<< /ColorSpace /DeviceRGB /Background [1 0.5] >>", cstDeviceRgb, false, {}},
      {"<< /ColorSpace /DeviceCMYK /Background [0 2 -1 0.2] >>", cstDeviceCmyk, true, {0, 255, 0, 51}},
      // Lab and Indexed colours hold their values themselves, not x 255.
      {"<< /ColorSpace [/Lab << >>] /Background [50 -20 30] >>", cstLab, true, {50, 236, 30}},
      {"<< /ColorSpace [/Indexed /DeviceRGB 3 <000000FFFFFF>] /Background [3] >>", cstIndexed, true, {3}},
  };
  for (const auto& item : cases) {
    auto object = ParsePdfObject(item.dictionary);
    TTestShading shading(stAxial);
    // With an empty resolver the shading makes the colour space itself and owns it.
    shading.ParseShading(object.get(), {});
    // A background with the wrong number of components is dropped without making the shading
    // invalid.
    EXPECT_TRUE(shading.IsValid()) << item.dictionary;
    ASSERT_TRUE(shading.ColorSpace()) << item.dictionary;
    EXPECT_EQ(shading.ColorSpace()->ColorSpaceType(), item.space) << item.dictionary;
    EXPECT_EQ(shading.HasBackground(), item.hasBackground) << item.dictionary;
    if (item.hasBackground) {
      EXPECT_EQ(shading.Background(), item.background) << item.dictionary;
    }
    EXPECT_FALSE(shading.AntiAlias());
    EXPECT_EQ(shading.BBox(), nullptr);
  }

  // A mesh shading is a stream; its entries are in the stream's dictionary.
  TPdfStream mesh;
  // The parsed dictionary is a temporary that is gone after this statement, so the mesh needs
  // entries of its own.
  mesh.Dictionary()->Assign(*ParsePdfObject("<< /ShadingType 4 /ColorSpace /DeviceGray /AntiAlias true "
                                         "/BBox [0 0 10 20] /BitsPerCoordinate 8 >>"),
                            false);
  TTestShading fromStream(stFreeForm);
  fromStream.ParseShading(&mesh, {});
  EXPECT_TRUE(fromStream.IsValid());
  EXPECT_EQ(fromStream.ColorSpace()->ColorSpaceType(), cstDeviceGray);
  EXPECT_TRUE(fromStream.AntiAlias());
  ASSERT_TRUE(fromStream.BBox());
  EXPECT_EQ(fromStream.BBox()->AsString(), "[0 0 10 20]");
  std::array<double, 4> box{};
  // The /BBox entry does not count as geometry; this kind defines none, so the call fails although
  // BBox() is set.
  EXPECT_FALSE(fromStream.GetShadingGeometryBBox(box));

  // Anything but a dictionary or stream is no shading.
  auto number = ParsePdfObject("5");
  TTestShading none(stFunction);
  none.ParseShading(number.get(), {});
  // A null object is accepted like the number before it, and neither call may leave a colour space
  // behind.
  none.ParseShading(nullptr, {});
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.ColorSpace(), nullptr);
}

TEST(PsShading, ResolverAndCopies) {
  // Declared before the shadings that will point to it, so it is destroyed after them.
  TPsColorSpaceDevRgb shared;
  auto object = ParsePdfObject("<< /ColorSpace /DeviceRGB /BBox [1 2 3 4] /Background [0 0 1] >>");
  TTestShading borrowed(stRadial);
  // The resolver's pointer is taken over as it is, without a copy or a change of ownership.
  borrowed.ParseShading(object.get(), [&](TPdfBaseObject*) -> TPsCustomColorSpace* { return &shared; });
  EXPECT_EQ(borrowed.ColorSpace(), &shared);

  // A copy has its own box; a borrowed space is shared, an owned one copied.
  auto copy = borrowed.Clone();
  EXPECT_EQ(copy->ShadingType(), stRadial);
  EXPECT_TRUE(copy->IsEqual(borrowed));
  EXPECT_EQ(copy->ColorSpace(), &shared);
  ASSERT_TRUE(copy->BBox());
  EXPECT_NE(copy->BBox(), borrowed.BBox());
  EXPECT_TRUE(copy->BBox()->IsEqual(*borrowed.BBox()));

  TTestShading owned(stAxial);
  owned.ParseShading(object.get(), {});
  TTestShading target(stTensor);
  // Assign also takes over the kind: the target was built as stTensor and must be stAxial
  // afterwards.
  target.Assign(owned);
  EXPECT_EQ(target.ShadingType(), stAxial);
  ASSERT_TRUE(target.ColorSpace());
  // Equal content at different addresses: if both shadings owned the same object, each would
  // delete it.
  EXPECT_NE(target.ColorSpace(), owned.ColorSpace());
  EXPECT_TRUE(target.ColorSpace()->IsEqual(*owned.ColorSpace()));
}

}  // namespace
