// Image XObjects: the dictionary as read, the samples through filters and predictors, and the sizes
// and data a hostile file can get wrong; the resource cache that keeps images, functions and colour
// spaces once per object.
#include <gtest/gtest.h>

#include <map>

#include "Libraries/Codec/JPegEx.h"
#include "Libraries/PDF/Content/PdfImage.h"
#include "Libraries/PDF/Content/PdfImageData.h"
#include "Libraries/PDF/Content/PdfResourceManager.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/TestSupport.h"

namespace {

std::unique_ptr<TPdfBaseObject> ParseObject(const std::string& text) {
  TMemoryStream source{std::string_view(text)};
  TPdfTokenizer tokenizer(&source);
  return tokenizer.LoadCurrentObject();
}

// A stream read from a file: the dictionary and the raw (encoded) bytes.
std::unique_ptr<TPdfStream> Stream(const std::string& dictionary, const std::vector<uint8_t>& raw) {
  auto stream = std::make_unique<TPdfStream>();
  auto parsed = ParseObject(dictionary);
  stream->SetDictionary(std::unique_ptr<TPdfDictionary>(static_cast<TPdfDictionary*>(parsed.release())));
  stream->PdfStream().WriteBuffer(raw);
  return stream;
}

// Resolves object numbers to the objects it was given; each object knows its number.
class TObjects : public IPdfObjectResolver {
 public:
  TPdfReference* Add(int32_t number, std::unique_ptr<TPdfBaseObject> object) {
    object->SetID(number, 0);
    objects_[number] = std::move(object);
    references_.push_back(std::make_unique<TPdfReference>(number, 0, this));
    return references_.back().get();
  }
  TPdfObjectHandle LoadIndirectObject(const TPdfReference& reference, TLoadContext, TObject*) override {
    const auto found = objects_.find(reference.ObjectID());
    return TPdfObjectHandle::Borrow(found == objects_.end() ? nullptr : found->second.get());
  }

 private:
  std::map<int32_t, std::unique_ptr<TPdfBaseObject>> objects_;
  std::vector<std::unique_ptr<TPdfReference>> references_;
};

TEST(PdfImage, DictionaryIsRead) {
  auto rgb = Stream("<< /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>",
                    ByteList({1, 2, 3, 4, 5, 6}));
  TPdfImage image(*rgb);
  EXPECT_EQ(image.Width(), 2);
  EXPECT_EQ(image.ColorComponents(), 3);
  EXPECT_EQ(image.ColorSpace()->ColorSpaceType(), cstDeviceRgb);
  EXPECT_EQ(image.Decode(), (std::vector<double>{0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(image.ImageFilter(), sfUnknown);
  EXPECT_EQ(image.ReadSamples(), ByteList({1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(rgb->IsDecoded());  // reading leaves the stream as it was read

  // Indexed: one component, the default decode reads indexes as they stand; colour-key ranges.
  auto indexed = Stream("<< /Width 3 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 15 <" +
                            std::string(96, '0') + ">] /Mask [1 2] /SMask 9 0 R >>",
                        ByteList({0x12, 0xF0}));
  // A reference that cannot be followed is a fault of the image.
  EXPECT_THROW(TPdfImage{*indexed}, EPdfImageError);
  indexed->Dictionary()->DeleteKey("SMask");
  TPdfImage palette(*indexed);
  EXPECT_EQ(palette.ColorComponents(), 1);
  EXPECT_EQ(palette.ColorSpace()->BaseColorSpace()->ColorSpaceType(), cstDeviceRgb);
  EXPECT_EQ(palette.Decode(), (std::vector<double>{0, 15}));
  EXPECT_EQ(palette.ColorKeyMask(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(palette.SoftMask(), nullptr);
  EXPECT_EQ(palette.ReadSamples8(), ByteList({17, 34, 255}));

  // A stencil mask: one bit, no colour space; /Decode [1 0] inverts it.
  auto mask =
      Stream("<< /Width 10 /Height 2 /ImageMask true /Decode [1 0] >>", ByteList({0xFF, 0xC0, 0x00, 0x40}));
  TPdfImage stencil(*mask);
  EXPECT_TRUE(stencil.IsImageMask());
  EXPECT_EQ(stencil.ColorSpace(), nullptr);
  EXPECT_EQ(stencil.RowBytes(), 2u);
  EXPECT_EQ(stencil.Decode(), (std::vector<double>{1, 0}));
  const std::vector<uint8_t> bits = stencil.ReadSamples8();
  ASSERT_EQ(bits.size(), 20u);
  EXPECT_EQ(std::count(bits.begin(), bits.begin() + 10, 255), 10);
  EXPECT_EQ(std::count(bits.begin() + 10, bits.end(), 255), 1);
  EXPECT_EQ(bits[19], 255);

  // 16 bits: big-endian pairs, the high byte in the 8-bit form.
  auto deep =
      Stream("<< /Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray >>", ByteList({0xAB, 0xCD}));
  EXPECT_EQ(TPdfImage(*deep).ReadSamples8(), ByteList({0xAB}));
}

TEST(PdfImage, FiltersAndPredictorsAreUndone) {
  // Two gray rows of 3 under the PNG Up predictor, then Flate, then ASCIIHex.
  const std::vector<uint8_t> predicted = ByteList({2, 10, 20, 30, 2, 1, 1, 1});
  const std::vector<uint8_t> flate = FlateEncode(predicted);
  const std::vector<uint8_t> hex = ASCIIHexEncode(flate);
  auto stream = Stream(
      "<< /Width 3 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter [/AHx /Fl] "
      "/DecodeParms [null << /Predictor 12 /Columns 3 >>] >>",
      hex);
  TPdfImage image(*stream);
  EXPECT_EQ(image.ReadSamples(), ByteList({10, 20, 30, 11, 21, 31}));
  EXPECT_FALSE(stream->IsDecoded());
  // A stream somebody decoded already (predicted data still predicted) gives the same samples.
  stream->DecodedStream();
  ASSERT_TRUE(stream->IsDecoded());
  EXPECT_EQ(image.ReadSamples(), ByteList({10, 20, 30, 11, 21, 31}));
}

TEST(PdfImage, JpegSamplesAndTheirSize) {
  TBitmap32 bitmap;
  bitmap.SetSize(16, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      bitmap.SetPixel(x, y, 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 32) << 8 | 0x40);
  TJPEGImageEx jpeg;
  jpeg.Assign(bitmap);
  jpeg.SetCompressionQuality(100);
  TMemoryStream encoded;
  jpeg.SaveToStream(encoded);

  auto stream =
      Stream("<< /Width 16 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>", encoded.Bytes());
  TPdfImage image(*stream);
  EXPECT_EQ(image.BitsPerComponent(), 8);  // the key may be left out under DCT
  EXPECT_EQ(image.ImageFilter(), sfDCT);
  const std::vector<uint8_t> samples = image.ReadSamples();
  ASSERT_EQ(samples.size(), 16u * 8u * 3u);
  const size_t pixel = (5 * 16 + 9) * 3;
  EXPECT_NEAR(samples[pixel], 9 * 16, 6);
  EXPECT_NEAR(samples[pixel + 1], 5 * 32, 6);
  EXPECT_NEAR(samples[pixel + 2], 0x40, 6);

  // The JPEG header must agree with the dictionary, and broken data are an error, not a crash.
  for (const char* dictionary : {"<< /Width 17 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>",
                                 "<< /Width 16 /Height 8 /ColorSpace /DeviceGray /Filter /DCTDecode >>"}) {
    auto wrong = Stream(dictionary, encoded.Bytes());
    EXPECT_THROW(TPdfImage(*wrong).ReadSamples(), EPdfImageError) << dictionary;
  }
  std::vector<uint8_t> cut(encoded.Bytes().begin(), encoded.Bytes().begin() + 20);
  auto broken = Stream("<< /Width 16 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>", cut);
  EXPECT_THROW(TPdfImage(*broken).ReadSamples(), EPdfImageError);
}

TEST(PdfImage, BadDictionariesAndDataAreRefused) {
  const std::string object = "Bild: ";
  const std::pair<const char*, const char*> cases[] = {
      {"<< /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", "ungültige Breite"},
      {"<< /Width 0 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", "ungültige Breite"},
      {"<< /Width 1 /Height 1000000 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", "ungültige Höhe"},
      {"<< /Width 1 /Height 1 /BitsPerComponent 3 /ColorSpace /DeviceGray >>",
       "ungültige Bits pro Komponente (3)"},
      {"<< /Width 1 /Height 1 /ColorSpace /DeviceGray >>", "ungültige Bits pro Komponente (-1)"},
      {"<< /Width 1 /Height 1 /BitsPerComponent 8 >>", "kein Farbraum"},
      {"<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /Pattern >>", "Musterfarbraum"},
      {"<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /Foo >>", "Ungültiger Color Space (Foo)"},
      {"<< /Width 1 /Height 1 /ImageMask true /BitsPerComponent 8 >>", "Maske mit 8 Bits"},
      {"<< /Subtype /Form /Width 1 /Height 1 >>", "kein Bild (/Form)"},
      {"<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter [/DCTDecode /FlateDecode] "
       ">>",
       "Filter nach dem Bildfilter DCTDecode"},
      {"<< /Width 200000 /Height 200000 /BitsPerComponent 16 /ColorSpace /DeviceCMYK >>", "Bild zu groß"},
  };
  for (const auto& [dictionary, message] : cases) {
    auto stream = Stream(dictionary, ByteList({0}));
    try {
      TPdfImage image(*stream);
      ADD_FAILURE() << dictionary;
    } catch (const EPdfImageError& error) {
      EXPECT_EQ(error.Message(), object + message) << dictionary;
    }
  }
  // A few bytes claiming a large image are refused before the samples are allocated; a short last
  // row is padded.
  auto huge =
      Stream("<< /Width 20000 /Height 20000 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>", ByteList({1, 2}));
  EXPECT_THROW(TPdfImage(*huge).ReadSamples(), EPdfImageError);
  auto shortData =
      Stream("<< /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", ByteList({1, 2, 3}));
  EXPECT_EQ(TPdfImage(*shortData).ReadSamples(), ByteList({1, 2, 3, 0}));
  auto fax = Stream("<< /Width 8 /Height 1 /ImageMask true /Filter /CCITTFaxDecode >>", ByteList({0}));
  TPdfImage faxImage(*fax);
  EXPECT_EQ(faxImage.ImageFilter(), sfCCITTFax);
  EXPECT_THROW(faxImage.ReadSamples(), EPdfImageError);
}

TEST(PdfResourceManager, ImagesAndFunctionsOncePerObject) {
  TObjects objects;
  TPdfReference* space = objects.Add(3, ParseObject("[/ICCBased 4 0 R]"));
  objects.Add(4, Stream("<< /N 1 >>", ByteList({})));
  objects.Add(5, Stream("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace 3 0 R >>", ByteList({7})));
  TPdfReference* image = objects.Add(6, Stream("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace 3 0 R "
                                               "/SMask 5 0 R >>",
                                               ByteList({9})));
  TPdfReference* function = objects.Add(8, ParseObject("<< /FunctionType 2 /Domain [0 1] /N 1 >>"));
  // The tokenizer binds references to no resolver: rebind the nested ones.
  for (int32_t number : {5, 6}) {
    TPdfReference reference(number, 0, &objects);
    auto* dictionary = static_cast<TPdfStream*>(reference.AsObject())->Dictionary();
    static_cast<TPdfReference*>(dictionary->Lookup("ColorSpace"))->SetResolver(&objects);
    if (auto* mask = dictionary->Lookup("SMask")) static_cast<TPdfReference*>(mask)->SetResolver(&objects);
  }
  static_cast<TPdfReference*>(static_cast<TPdfArray*>(space->AsObject())->Items(1))->SetResolver(&objects);

  TPdfResourceManager cache;
  int32_t id = 0;
  TPdfImage* first = cache.AddImageResource(image, id);
  ASSERT_NE(first, nullptr);
  // The image's colour space was built through the cache first and got number 1.
  EXPECT_EQ(id, 2);
  int32_t spaceId = 0;
  EXPECT_EQ(cache.AddColorSpaceResource(space, spaceId), first->ColorSpace());
  EXPECT_EQ(spaceId, 1);
  EXPECT_EQ(cache.AddImageResource(image, id), first);
  EXPECT_EQ(id, 2);
  ASSERT_NE(first->SoftMask(), nullptr);
  EXPECT_EQ(TPdfImage(*first->SoftMask()).ReadSamples(), ByteList({7}));
  EXPECT_EQ(first->ReadSamples(), ByteList({9}));

  TPdfCustomFunction* exponential = cache.AddFunctionResource(function, id);
  ASSERT_NE(exponential, nullptr);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(cache.AddFunctionResource(function, id), exponential);
  EXPECT_EQ(id, 3);
  // Direct objects are registered anew on every call; bad ones register nothing.
  auto direct = ParseObject("<< /FunctionType 2 /Domain [0 1] /N 2 >>");
  EXPECT_NE(cache.AddFunctionResource(direct.get(), id), cache.AddFunctionResource(direct.get(), id));
  EXPECT_EQ(id, 5);
  auto notAFunction = ParseObject("<< /FunctionType 7 >>");
  EXPECT_THROW(cache.AddFunctionResource(notAFunction.get(), id), EPdfFunctionError);
  auto bad = Stream("<< /Width 1 /Height 1 >>", ByteList({}));
  EXPECT_THROW(cache.AddImageResource(bad.get(), id), EPdfImageError);
  EXPECT_EQ(cache.ResourceCount(), 5);
  // A direct image reads the cache's own copy: its stream may go.
  auto directImage =
      Stream("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", ByteList({4}));
  TPdfImage* copied = cache.AddImageResource(directImage.get(), id);
  directImage.reset();
  EXPECT_EQ(copied->ReadSamples(), ByteList({4}));

  cache.Clear();
  EXPECT_EQ(cache.ResourceCount(), 0);
  EXPECT_EQ(cache.ImageResources().Count(), 0);
  cache.AddFunctionResource(function, id);
  EXPECT_EQ(id, 1);
}

TEST(PdfResourceManager, ColorSpaceResourcesCopyAndCompare) {
  TPdfResourceManager cache;
  auto calRgb = ParseObject("[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]");
  int32_t id = 0;
  cache.AddColorSpaceResource(calRgb.get(), id);
  cache.AddColorSpaceResource(calRgb.get(), id);
  const TPdfResourceObjectList& list = cache.ColorSpaceResources();
  ASSERT_EQ(list.Count(), 2);
  auto& one = static_cast<TPdfColorSpaceResource&>(*list.Items(0));
  EXPECT_TRUE(one.IsEqual(*list.Items(1)));  // equal spaces, though two objects
  std::unique_ptr<TPdfResourceObject> copy = one.Clone();
  auto& copied = static_cast<TPdfColorSpaceResource&>(*copy);
  EXPECT_NE(copied.ColorSpace(), one.ColorSpace());
  EXPECT_TRUE(copied.IsEqual(one));
  EXPECT_EQ(copied.ResourceID(), 1);
  EXPECT_EQ(copied.ObjectID(), -1);
  // The base kind compares names only and cannot be copied.
  TPdfResourceObject plain;
  EXPECT_FALSE(plain.IsEqual(one));
  EXPECT_THROW(plain.Clone(), EAssertionFailed);
}

TEST(PdfImageData, CopiesAndRewritesTheImage) {
  TPdfImageData first;
  first.SetWidth(1);
  first.SetHeight(1);
  first.SetColorSpace("DeviceGray");
  first.ImageData().WriteString("one");
  first.AlphaData().WriteString("a");
  TPdfImageData second;
  second.ImageData().WriteString("second image");
  second.Assign(first);
  EXPECT_EQ(second.ImageData().Bytes(), ByteList({'o', 'n', 'e'}));
  EXPECT_TRUE(second.HasAlpha());
  // A holder whose image the cache keeps has no bytes of its own to copy.
  first.SetResourceID(4);
  second.Assign(first);
  EXPECT_TRUE(second.ImageData().Bytes().empty());
  EXPECT_FALSE(second.HasAlpha());
  EXPECT_EQ(second.ResourceID(), 4);

  std::string space;
  TPdfImageData fresh;
  EXPECT_TRUE(fresh.IsEmpty());
  EXPECT_FALSE(fresh.HasAlpha());
  EXPECT_EQ(fresh.ColorSpace(), "DeviceRGB");
  EXPECT_EQ(fresh.BitsPerComponent(), 8);

  // Keys an earlier image left in the dictionary go.
  TPdfObjXObjectDictionary xobject;
  xobject.Dictionary()->AddName("SMask", "Old");
  xobject.Dictionary()->AddInteger("Decode", 1);
  first.SetResourceID(-1);
  xobject.AssignImage(first);
  int32_t size = 0;
  EXPECT_FALSE(xobject.Dictionary()->LookupInteger("Decode", size));
  EXPECT_TRUE(xobject.Dictionary()->LookupInteger("Width", size));
  EXPECT_EQ(size, 1);
  EXPECT_TRUE(xobject.Dictionary()->LookupName("ColorSpace", space));
  EXPECT_EQ(space, "DeviceGray");
  TPdfImageData other;
  other.SetWidth(2);
  other.SetHeight(1);
  other.ImageData().WriteString("two");
  xobject.AssignImage(other);
  EXPECT_EQ(xobject.FilterList().Count(), 1);
  EXPECT_EQ(xobject.DecodedStreamAsString(), "two");
  EXPECT_TRUE(xobject.Dictionary()->LookupName("ColorSpace", space));
  EXPECT_EQ(space, "DeviceRGB");
  EXPECT_EQ(xobject.Dictionary()->Count(), 6);
}

}  // namespace
