// Image XObjects: the dictionary as read, the samples through filters and predictors, and the sizes
// and data a hostile file can get wrong; the resource cache that keeps images, functions and colour
// spaces once per object.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <map>

#include "Libraries/Codec/JPegEx.h"
#include "Libraries/Codec/Jpeg2000Codec.h"
#include "Libraries/PDF/Content/PdfImage.h"
#include "Libraries/PDF/Content/PdfImageData.h"
#include "Libraries/PDF/Content/PdfResourceManager.h"
#include "Libraries/PDF/Filters/StreamUtils.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Parser/PdfTokenizer.h"
#include "support/PdfBuilder.h"
#include "support/PdfParseSupport.h"
#include "support/TestSupport.h"

namespace {

// Parses one PDF object out of literal text. The caller owns the result and has to know its kind,
// since the text alone decides whether it is a dictionary, an array or something else.
std::unique_ptr<TPdfBaseObject> ParseObject(const std::string& text) {
  TMemoryStream source{std::string_view(text)};
  TPdfTokenizer tokenizer(&source);
  return tokenizer.LoadCurrentObject();
}

// A stream read from a file: the dictionary and the raw (encoded) bytes.
std::unique_ptr<TPdfStream> Stream(const std::string& dictionary, const std::vector<uint8_t>& raw) {
  // Puts a stream together in memory without a file around it. No /Length is added, and the bytes
  // go in as given, so they must already be encoded the way /Filter in the text says.
  auto stream = std::make_unique<TPdfStream>();
  auto parsed = ParseObject(dictionary);
  // The cast is unchecked, so the text has to be a << >> dictionary. release() hands ownership
  // from the base pointer to the derived one.
  stream->SetDictionary(std::unique_ptr<TPdfDictionary>(static_cast<TPdfDictionary*>(parsed.release())));
  stream->PdfStream().WriteBuffer(raw);
  return stream;
}

TEST(PdfImage, DictionaryIsRead) {
  // 2 pixels of 3 components at 8 bits make the 6 bytes given.
  auto rgb = Stream("<< /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>",
                    ByteList({1, 2, 3, 4, 5, 6}));
  TPdfImage image(*rgb);
  EXPECT_EQ(image.Width(), 2);
  EXPECT_EQ(image.ColorComponents(), 3);
  EXPECT_EQ(image.ColorSpace()->ColorSpaceType(), cstDeviceRgb);
  // Without a /Decode key every component gets the pair 0 1, here three pairs for RGB.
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
  // With the key gone the same stream is accepted, which pins the exception above on the soft mask
  // reference. The palette itself is complete: 96 hex digits are 48 bytes, 16 RGB entries for the
  // indexes 0 to 15.
  indexed->Dictionary()->DeleteKey("SMask");
  TPdfImage palette(*indexed);
  EXPECT_EQ(palette.ColorComponents(), 1);
  EXPECT_EQ(palette.ColorSpace()->BaseColorSpace()->ColorSpaceType(), cstDeviceRgb);
  // For an indexed space the upper bound is the largest sample, 2^4 - 1 = 15, and not 1 as for the
  // device spaces.
  EXPECT_EQ(palette.Decode(), (std::vector<double>{0, 15}));
  EXPECT_EQ(palette.ColorKeyMask(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(palette.SoftMask(), nullptr);
  // The nibbles of 0x12 0xF0 are 1, 2, 15 and one of padding. Spread from 0..15 to 0..255 they are
  // multiplied by 17, giving 17, 34 and 255; the padding nibble yields no sample.
  EXPECT_EQ(palette.ReadSamples8(), ByteList({17, 34, 255}));

  // A stencil mask: one bit, no colour space; /Decode [1 0] inverts it.
  auto mask =
      Stream("<< /Width 10 /Height 2 /ImageMask true /Decode [1 0] >>", ByteList({0xFF, 0xC0, 0x00, 0x40}));
  TPdfImage stencil(*mask);
  EXPECT_TRUE(stencil.IsImageMask());
  EXPECT_EQ(stencil.ColorSpace(), nullptr);
  // Rows start on a byte boundary: 10 one-bit columns take 2 bytes, and the last 6 bits are
  // padding.
  EXPECT_EQ(stencil.RowBytes(), 2u);
  EXPECT_EQ(stencil.Decode(), (std::vector<double>{1, 0}));
  // One byte for each pixel, 10 x 2, with the row padding dropped. A set bit comes out as 255
  // although /Decode is [1 0], so the samples are spread but not run through the decode array;
  // that is left to the caller.
  const std::vector<uint8_t> bits = stencil.ReadSamples8();
  ASSERT_EQ(bits.size(), 20u);
  EXPECT_EQ(std::count(bits.begin(), bits.begin() + 10, 255), 10);
  // The second row is 0x00 0x40. Bit 0x40 of its second byte is column 9, hence index 10 + 9 = 19.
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
  // Each predicted row is a tag byte, 2 for Up, and three differences from the row above. The
  // first row counts from zero and gives 10 20 30; the second adds 1 to each and gives 11 21 31.
  const std::vector<uint8_t> flate = FlateEncode(predicted);
  // /Filter names the decoders in the order they are applied, so encoding runs the other way
  // round: hex goes on last and comes off first. The null in /DecodeParms keeps the predictor
  // entry in step with the second filter.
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
  // The image was made while the stream was still encoded. ReadSamples therefore has to look at
  // the state of the stream at the time of the call; running the filters again over decoded data
  // would fail.
  ASSERT_TRUE(stream->IsDecoded());
  EXPECT_EQ(image.ReadSamples(), ByteList({10, 20, 30, 11, 21, 31}));
}

TEST(PdfImage, JpegSamplesAndTheirSize) {
  TBitmap32 bitmap;
  bitmap.SetSize(16, 8);
  // Red grows with x, green with y and blue is constant, so swapped channels or axes show up. The
  // largest values, 15 * 16 = 240 and 7 * 32 = 224, still fit a byte.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      bitmap.SetPixel(x, y, 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 32) << 8 | 0x40);
  TJPEGImageEx jpeg;
  jpeg.Assign(bitmap);
  // JPEG loses precision even at the best quality, which is why the samples below are compared
  // within 6 and not exactly.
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
  // Offset of pixel x = 9, y = 5 in interleaved RGB rows of 16 pixels: 89 * 3 = 267. The expected
  // colour is 144, 160, 64.
  const size_t pixel = (5 * 16 + 9) * 3;
  EXPECT_NEAR(samples[pixel], 9 * 16, 6);
  EXPECT_NEAR(samples[pixel + 1], 5 * 32, 6);
  EXPECT_NEAR(samples[pixel + 2], 0x40, 6);

  // The JPEG header must agree with the dictionary, and broken data are an error, not a crash.
  for (const char* dictionary : {"<< /Width 17 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>",
                                 "<< /Width 16 /Height 8 /ColorSpace /DeviceGray /Filter /DCTDecode >>"}) {
    // The data are 16 pixels wide with three components. The first dictionary claims 17 columns,
    // the second a single component.
    auto wrong = Stream(dictionary, encoded.Bytes());
    EXPECT_THROW(TPdfImage(*wrong).ReadSamples(), EPdfImageError) << dictionary;
  }
  // Twenty bytes end before any picture data can begin.
  std::vector<uint8_t> cut(encoded.Bytes().begin(), encoded.Bytes().begin() + 20);
  auto broken = Stream("<< /Width 16 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>", cut);
  EXPECT_THROW(TPdfImage(*broken).ReadSamples(), EPdfImageError);
}

TEST(PdfImage, BadDictionariesAndDataAreRefused) {
  const std::string object = "Bild: ";
  // Each dictionary is paired with the end of the message it must cause. A missing
  // /BitsPerComponent is reported as -1. In the last case width and height are not refused one by
  // one, but together they need 200000 * 200000 * 4 components * 2 bytes, 320 GB.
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
    // The one byte of data plays no part: all these faults are found in the dictionary, while the
    // image is constructed.
    auto stream = Stream(dictionary, ByteList({0}));
    try {
      TPdfImage image(*stream);
      // Reached when the constructor accepts a bad dictionary. The failure is recorded without
      // leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << dictionary;
    } catch (const EPdfImageError& error) {
      EXPECT_EQ(error.Message(), object + message) << dictionary;
    }
  }
  // A few bytes claiming a large image are refused before the samples are allocated; a short last
  // row is padded.
  auto huge =
      Stream("<< /Width 20000 /Height 20000 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>", ByteList({1, 2}));
  // The dictionary asks for 20000 * 20000 * 3 bytes, 1.2 GB, against 2 bytes of data.
  EXPECT_THROW(TPdfImage(*huge).ReadSamples(), EPdfImageError);
  auto shortData =
      Stream("<< /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", ByteList({1, 2, 3}));
  // 3 of the 4 bytes are there; the missing one reads as 0.
  EXPECT_EQ(TPdfImage(*shortData).ReadSamples(), ByteList({1, 2, 3, 0}));
  auto fax = Stream("<< /Width 8 /Height 1 /ImageMask true /Filter /CCITTFaxDecode >>", ByteList({0}));
  TPdfImage faxImage(*fax);
  // Construction does not decode the data, so the image exists and knows its filter; the broken
  // fax data come to light when the samples are read.
  EXPECT_EQ(faxImage.ImageFilter(), sfCCITTFax);
  EXPECT_THROW(faxImage.ReadSamples(), EPdfImageError);
}

TEST(PdfResourceManager, ImagesAndFunctionsOncePerObject) {
  TNumberedObjects objects;
  // Add returns the reference to the numbered object. The cache is asked through such references
  // below, and the images name the same objects in their dictionaries as 3 0 R and 5 0 R.
  TPdfReference* space = objects.Add(3, ParseObject("[/ICCBased 4 0 R]"));
  objects.Add(4, Stream("<< /N 1 >>", ByteList({})));
  objects.Add(5, Stream("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace 3 0 R >>", ByteList({7})));
  TPdfReference* image = objects.Add(6, Stream("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace 3 0 R "
                                               "/SMask 5 0 R >>",
                                               ByteList({9})));
  TPdfReference* function = objects.Add(8, ParseObject("<< /FunctionType 2 /Domain [0 1] /N 1 >>"));
  TPdfResourceManager cache;
  int32_t id = 0;
  TPdfImage* first = cache.AddImageResource(image, id);
  ASSERT_NE(first, nullptr);
  // The image's colour space was built through the cache first and got number 1.
  EXPECT_EQ(id, 2);
  int32_t spaceId = 0;
  // Asking for object 3 directly finds the space the image registered through its /ColorSpace 3 0
  // R: the same pointer and the same number.
  EXPECT_EQ(cache.AddColorSpaceResource(space, spaceId), first->ColorSpace());
  EXPECT_EQ(spaceId, 1);
  EXPECT_EQ(cache.AddImageResource(image, id), first);
  EXPECT_EQ(id, 2);
  ASSERT_NE(first->SoftMask(), nullptr);
  // The soft mask is handed out as a stream, and the caller makes an image of it.
  EXPECT_EQ(TPdfImage(*first->SoftMask()).ReadSamples(), ByteList({7}));
  EXPECT_EQ(first->ReadSamples(), ByteList({9}));

  TPdfCustomFunction* exponential = cache.AddFunctionResource(function, id);
  ASSERT_NE(exponential, nullptr);
  // 3 follows the image's 2 directly, so the soft mask took no number of its own.
  EXPECT_EQ(id, 3);
  EXPECT_EQ(cache.AddFunctionResource(function, id), exponential);
  EXPECT_EQ(id, 3);
  // A direct object is registered once per text, an equal copy of it finds the same resource; bad
  // ones register nothing.
  auto direct = ParseObject("<< /FunctionType 2 /Domain [0 1] /N 2 >>");
  auto equalCopy = ParseObject("<< /FunctionType 2 /Domain [0 1] /N 2 >>");
  auto other = ParseObject("<< /FunctionType 2 /Domain [0 1] /N 3 >>");
  TPdfCustomFunction* once = cache.AddFunctionResource(direct.get(), id);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(cache.AddFunctionResource(equalCopy.get(), id), once);
  EXPECT_EQ(id, 4);
  // /N 3 in place of /N 2 is a different text and so a new resource.
  EXPECT_NE(cache.AddFunctionResource(other.get(), id), once);
  EXPECT_EQ(id, 5);
  auto notAFunction = ParseObject("<< /FunctionType 7 >>");
  EXPECT_THROW(cache.AddFunctionResource(notAFunction.get(), id), EPdfFunctionError);
  // Neither /BitsPerComponent nor /ColorSpace is given, so constructing the image throws.
  auto bad = Stream("<< /Width 1 /Height 1 >>", ByteList({}));
  EXPECT_THROW(cache.AddImageResource(bad.get(), id), EPdfImageError);
  // One colour space, one image and three functions. The two refused objects must leave no entry
  // behind.
  EXPECT_EQ(cache.ResourceCount(), 5);
  // A direct image reads the cache's own copy: its stream may go.
  auto directImage =
      Stream("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", ByteList({4}));
  TPdfImage* copied = cache.AddImageResource(directImage.get(), id);
  // Destroys the source before the samples are read. An image still pointing at it would read
  // freed memory.
  directImage.reset();
  EXPECT_EQ(copied->ReadSamples(), ByteList({4}));

  cache.Clear();
  EXPECT_EQ(cache.ResourceCount(), 0);
  EXPECT_EQ(cache.ImageResources().Count(), 0);
  // After Clear the numbering starts again at 1, so numbers and pointers obtained earlier must not
  // be carried over. The function's source object belongs to the test's object list and can be
  // registered again.
  cache.AddFunctionResource(function, id);
  EXPECT_EQ(id, 1);
}

TEST(PdfResourceManager, ColorSpaceResourcesCopyAndCompare) {
  TPdfResourceManager cache;
  // The two spaces differ in the last gamma, 2.2 against 2.2001. As texts they are different,
  // which gives two entries in the list, while IsEqual compares the values loosely enough to call
  // them equal.
  auto calRgb = ParseObject("[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]");
  auto nearCalRgb = ParseObject("[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2001] >>]");
  int32_t id = 0;
  cache.AddColorSpaceResource(calRgb.get(), id);
  cache.AddColorSpaceResource(nearCalRgb.get(), id);
  const TPdfResourceObjectList& list = cache.ColorSpaceResources();
  ASSERT_EQ(list.Count(), 2);
  // The cast is unchecked and relies on this list holding colour space resources.
  auto& one = static_cast<TPdfColorSpaceResource&>(*list.Items(0));
  EXPECT_TRUE(one.IsEqual(*list.Items(1)));  // equal spaces, though two objects
  std::unique_ptr<TPdfResourceObject> copy = one.Clone();
  auto& copied = static_cast<TPdfColorSpaceResource&>(*copy);
  // Clone builds a colour space of its own and does not share the pointer, so original and copy
  // can be destroyed independently.
  EXPECT_NE(copied.ColorSpace(), one.ColorSpace());
  EXPECT_TRUE(copied.IsEqual(one));
  // The copy keeps the number it had in the cache. The object number is -1 because the space came
  // from a direct object.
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
  // The bytes here and below are labels to tell the images apart, not pixels that fit the width
  // and height.
  first.ImageData().WriteString("one");
  first.AlphaData().WriteString("a");
  TPdfImageData second;
  second.ImageData().WriteString("second image");
  // The old content is longer than the new, so Assign has to cut the stream as well as overwrite
  // it; otherwise the tail of "second image" would remain.
  second.Assign(first);
  EXPECT_EQ(second.ImageData().Bytes(), ByteList({'o', 'n', 'e'}));
  EXPECT_TRUE(second.HasAlpha());
  // A holder whose image the cache keeps has no bytes of its own to copy.
  first.SetResourceID(4);
  // The number alone is taken over, and the bytes copied by the first Assign must go, or the
  // holder would carry an outdated picture beside the number.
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
  // The values are of the wrong kind for these keys on purpose: what matters is that the keys are
  // present before the image is assigned.
  xobject.Dictionary()->AddName("SMask", "Old");
  xobject.Dictionary()->AddInteger("Decode", 1);
  // Back to -1, meaning no cached resource, so that the image is written from its own bytes again.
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
  // A second image over the first: the filter list must not grow with every assignment, and the
  // colour space falls back to the DeviceRGB default because this image never set one.
  xobject.AssignImage(other);
  EXPECT_EQ(xobject.FilterList().Count(), 1);
  EXPECT_EQ(xobject.DecodedStreamAsString(), "two");
  EXPECT_TRUE(xobject.Dictionary()->LookupName("ColorSpace", space));
  EXPECT_EQ(space, "DeviceRGB");
  // An exact count also catches keys not looked up by name here, such as a left-over /SMask.
  EXPECT_EQ(xobject.Dictionary()->Count(), 6);
}

// Packed 1-bit rows of a picture with black (1) pixels on a diagonal band and a full row, the way a fax
// encoder takes them; the width is no multiple of 8.
constexpr uint32_t kFaxWidth = 37;
// The dictionaries in the tests below repeat 37 and 6 as literals, so a change of either size has
// to be made there too.
constexpr uint32_t kFaxHeight = 6;
std::vector<uint8_t> FaxPicture() {
  // Rounded up to whole bytes: (37 + 7) / 8 = 5, which leaves 3 spare bits at the end of each row.
  const size_t rowBytes = (kFaxWidth + 7) / 8;
  std::vector<uint8_t> rows(rowBytes * kFaxHeight, 0);
  // The band is 3 pixels in every 9 and moves 2 columns to the left per row; row 3 is black
  // throughout. The leftmost pixel is the highest bit: row 0 has columns 0 to 2 and 9 to 11 black,
  // so it starts 0xE0 0x70. Spare bits stay 0.
  for (uint32_t y = 0; y < kFaxHeight; ++y)
    for (uint32_t x = 0; x < kFaxWidth; ++x)
      if (y == 3 || (x + 2 * y) % 9 < 3) rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
  return rows;
}

// The raw strip libtiff writes for the picture under a fax compression.
std::vector<uint8_t> FaxEncode(uint16_t compression, uint32_t options, const std::filesystem::path& file) {
  const std::vector<uint8_t> picture = FaxPicture();
  const size_t rowBytes = (kFaxWidth + 7) / 8;
  TIFF* out = TIFFOpen(file.c_str(), "w");
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kFaxWidth);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, kFaxHeight);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
  // With this photometric 0 is white, so the 1 bits of the picture are its black pixels.
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // All rows go into one strip, so that reading strip 0 below returns the whole encoded picture.
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kFaxHeight);
  TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
  // The options tag belongs to the Group 3 codec and is known to libtiff only once that
  // compression is set, so this has to come after the line above.
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, options);
  for (uint32_t y = 0; y < kFaxHeight; ++y) {
    // TIFFWriteScanline takes a non-const buffer, so it gets a copy of the row.
    std::vector<uint8_t> row(picture.begin() + y * rowBytes, picture.begin() + (y + 1) * rowBytes);
    TIFFWriteScanline(out, row.data(), y, 0);
  }
  // Closing writes out the strip and the directory; the file cannot be read back before that.
  TIFFClose(out);
  TIFF* in = TIFFOpen(file.c_str(), "r");
  std::vector<uint8_t> raw(size_t(TIFFRawStripSize(in, 0)));
  // The raw read returns the strip still compressed. An error is reported as -1 and becomes an
  // empty result, which the test of all groups checks for.
  raw.resize(size_t(std::max<tmsize_t>(0, TIFFReadRawStrip(in, 0, raw.data(), tmsize_t(raw.size())))));
  TIFFClose(in);
  return raw;
}

TEST(PdfImage, FaxSamplesOfEveryGroup) {
  TScratchDir dir;
  const std::vector<uint8_t> picture = FaxPicture();
  std::vector<uint8_t> blackIsZero = picture;
  // Without /BlackIs1 black reads as 0, so the expected samples are the inverted picture. In every
  // fifth byte the 3 spare bits are masked off again, since inverting would set them: in the black
  // row 0xF8 turns into 0x07 and then 0x00.
  for (size_t i = 0; i < blackIsZero.size(); ++i)
    blackIsZero[i] = uint8_t(~blackIsZero[i] & (i % 5 == 4 ? 0xF8 : 0xFF));  // 37 columns: 5 bits used
  struct TCase {
    const char* name;
    uint16_t compression;
    uint32_t options;
    const char* params;
    bool blackIs1;
  };
  // /K must match the encoder: negative for Group 4, 0 for one-dimensional rows, positive for
  // mixed ones. The last three cases find their rows by line ends or by byte alignment.
  const TCase cases[] = {
      {"group 4", COMPRESSION_CCITTFAX4, 0, "/K -1 /Columns 37", false},
      {"group 4, black is 1", COMPRESSION_CCITTFAX4, 0, "/K -1 /Columns 37 /Rows 6 /BlackIs1 true", true},
      {"group 3 1-D", COMPRESSION_CCITTFAX3, 0, "/K 0 /Columns 37 /EndOfLine true", false},
      {"group 3 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, "/K 4 /Columns 37 /EndOfLine true", false},
      {"aligned rows", COMPRESSION_CCITTRLE, 0, "/K 0 /Columns 37 /EncodedByteAlign true", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same scratch file; the bytes are already in memory when the next
    // one starts.
    const std::vector<uint8_t> raw = FaxEncode(c.compression, c.options, dir / "fax.tif");
    ASSERT_FALSE(raw.empty());
    auto stream = Stream(
        std::string("<< /Width 37 /Height 6 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << ") +
            c.params + " >> >>",
        raw);
    TPdfImage image(*stream);
    EXPECT_EQ(image.ReadSamples(), c.blackIs1 ? picture : blackIsZero);
  }

  // Rows of fewer columns than the image is wide are padded (black, 0), rows of more are cut.
  const std::vector<uint8_t> g4 = FaxEncode(COMPRESSION_CCITTFAX4, 0, dir / "fax.tif");
  auto wider = Stream(
      "<< /Width 45 /Height 6 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
      "/Columns 37 >> >>",
      g4);
  auto narrower = Stream(
      "<< /Width 9 /Height 6 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
      "/Columns 37 >> >>",
      g4);
  const std::vector<uint8_t> wide = TPdfImage(*wider).ReadSamples();
  const std::vector<uint8_t> narrow = TPdfImage(*narrower).ReadSamples();
  // 45 columns take 6 bytes and 9 columns take 2, each over 6 rows.
  ASSERT_EQ(wide.size(), 36u);
  ASSERT_EQ(narrow.size(), 12u);
  // In the wide image columns 37 to 44 are padding: the 3 spare bits of the fifth byte, already 0
  // in the expected rows, and the whole sixth byte. The narrow image keeps columns 0 to 8, so just
  // the top bit of its second byte survives.
  for (size_t row = 0; row < 6; ++row) {
    EXPECT_TRUE(std::equal(wide.begin() + std::ptrdiff_t(row * 6), wide.begin() + std::ptrdiff_t(row * 6 + 5),
                           blackIsZero.begin() + std::ptrdiff_t(row * 5)));
    EXPECT_EQ(wide[row * 6 + 5], 0);
    EXPECT_EQ(narrow[row * 2], blackIsZero[row * 5]);
    EXPECT_EQ(narrow[row * 2 + 1], blackIsZero[row * 5 + 1] & 0x80);
  }

  // Group 3 rows without line ends cannot be found; the columns must be a width; a JBIG2 image has no
  // decoder.
  for (const char* dictionary :
       {"<< /Width 37 /Height 6 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K 1 /Columns 37 >> "
        ">>",
        "<< /Width 37 /Height 6 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 0 >> "
        ">>",
        "<< /Width 37 /Height 6 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
        "/DecodeParms << /K -1 /Columns 37 >> >>",
        "<< /Width 37 /Height 6 /ImageMask true /Filter /JBIG2Decode >>"}) {
    auto stream = Stream(dictionary, g4);
    // Constructor and read share the macro, so the image may be refused at either step.
    EXPECT_THROW(TPdfImage(*stream).ReadSamples(), EPdfImageError) << dictionary;
  }
  // Data cut short: whatever rows were decoded, or an image error; never a crash.
  for (size_t length : {size_t(1), g4.size() / 2}) {
    auto cut = Stream(
        "<< /Width 37 /Height 6 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
        "/Columns 37 >> >>",
        std::vector<uint8_t>(g4.begin(), g4.begin() + std::ptrdiff_t(length)));
    try {
      // Even when few rows could be decoded the result has its full size of 30 bytes, so callers
      // can index it by width and height.
      EXPECT_EQ(TPdfImage(*cut).ReadSamples().size(), picture.size());
    } catch (const EPdfImageError&) {
    }
  }
}

// A lossless JPEG 2000 file of 5 x 3 RGB pixels (x * 50, y * 100, x * y * 10).
std::vector<uint8_t> JpxPicture() {
  // The largest values are 200, 200 and 80, so nothing wraps around in a byte, and the three
  // channels differ enough to reveal a wrong order.
  TBitmap32 bitmap(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      bitmap.SetPixel(x, y, Color32(uint8_t(x * 50), uint8_t(y * 100), uint8_t(x * y * 10)));
  // Lossless, because the tests compare the samples for equality and not within a tolerance.
  return EncodeJpeg2000(bitmap, true, 100);
}

TEST(PdfImage, Jpeg2000Samples) {
  const std::vector<uint8_t> jpx = JpxPicture();
  // The expected samples: rows from the top, three interleaved bytes per pixel.
  std::vector<uint8_t> rgb;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      rgb.insert(rgb.end(), {uint8_t(x * 50), uint8_t(y * 100), uint8_t(x * y * 10)});
  // With the colour space of the dictionary, and with the one of the code stream.
  for (const char* dictionary :
       {"<< /Width 5 /Height 3 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /JPXDecode >>",
        "<< /Width 5 /Height 3 /Filter /JPXDecode >>"}) {
    auto stream = Stream(dictionary, jpx);
    TPdfImage image(*stream);
    EXPECT_EQ(image.ReadSamples(), rgb) << dictionary;
    EXPECT_EQ(image.ReadSamples8(), rgb) << dictionary;
  }

  TBitmap32 gray(2, 2);
  const uint8_t levels[] = {0, 90, 180, 255};
  for (int i = 0; i < 4; ++i)
    gray.SetPixel(i % 2, i / 2, Color32(levels[i], levels[i], levels[i]));
  auto grayStream =
      Stream("<< /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /JPXDecode >>",
             EncodeJpeg2000(gray, true, 100));
  // The bitmap carries three equal channels, but a DeviceGray image must give one sample per
  // pixel, 4 bytes in all.
  EXPECT_EQ(TPdfImage(*grayStream).ReadSamples(), ByteList({0, 90, 180, 255}));

  std::vector<uint8_t> cut(jpx.begin(), jpx.begin() + std::ptrdiff_t(jpx.size() / 3));
  // In order: a width of 6 against 5 in the code stream, four components against three, a file cut
  // to a third, and nothing more than the beginning of the signature box.
  const std::pair<const char*, std::vector<uint8_t>> refused[] = {
      {"<< /Width 6 /Height 3 /Filter /JPXDecode >>", jpx},
      {"<< /Width 5 /Height 3 /ColorSpace /DeviceCMYK /Filter /JPXDecode >>", jpx},
      {"<< /Width 5 /Height 3 /Filter /JPXDecode >>", cut},
      {"<< /Width 5 /Height 3 /Filter /JPXDecode >>", ByteList({0, 0, 0, 12, 'j', 'P'})},
  };
  for (const auto& [dictionary, data] : refused) {
    auto stream = Stream(dictionary, data);
    EXPECT_THROW(TPdfImage(*stream).ReadSamples(), EPdfImageError) << dictionary;
  }
}

// Fax and JPEG 2000 images in a file of our own, read by us and by pdfimages.
TEST(PdfImage, FaxAndJpeg2000SamplesEqualWhatPdfimagesWrites) {
  KV_REQUIRE_PROGRAMS("pdfimages", "convert");
  TScratchDir dir;
  const std::string fax =
      "/Width 37 /Height 6 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode ";
  // The entries are evaluated from first to last and FaxEncode returns the bytes themselves, so
  // the three encodings can share one scratch file.
  const std::pair<std::string, std::vector<uint8_t>> images[] = {
      {fax + "/DecodeParms << /K -1 /Columns 37 >>", FaxEncode(COMPRESSION_CCITTFAX4, 0, dir / "fax.tif")},
      {fax + "/DecodeParms << /K 4 /Columns 37 /EndOfLine true /BlackIs1 true >>",
       FaxEncode(COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, dir / "fax.tif")},
      {fax + "/DecodeParms << /K 0 /Columns 37 /EncodedByteAlign true >>",
       FaxEncode(COMPRESSION_CCITTRLE, 0, dir / "fax.tif")},
      {"/Width 5 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode", JpxPicture()},
  };
  // Objects 1 to 4 are the catalog, the page tree, the page and its content; the images follow
  // from 5 on. Page and content are added after the loop because it collects the resource names
  // and drawing operators they need. Numbers are given explicitly, so the order in the vector is
  // free.
  std::vector<std::pair<int32_t, std::string>> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}};
  std::string names;
  std::string content;
  for (size_t i = 0; i < std::size(images); ++i) {
    const std::string number = std::to_string(5 + i);
    names += "/Im" + number + " " + number + " 0 R ";
    // Draws the image as a 40-unit square, 50 units right of the previous one; the last starts at
    // 150, inside the 300-unit page.
    content += "q 40 0 0 40 " + std::to_string(50 * i) + " 0 cm /Im" + number + " Do Q\n";
    const auto& [dictionary, data] = images[i];
    objects.push_back({int32_t(5 + i), "<< /Type /XObject /Subtype /Image " + dictionary + " /Length " +
                                           std::to_string(data.size()) + " >>\nstream\n" +
                                           std::string(data.begin(), data.end()) + "\nendstream"});
  }
  objects.push_back({3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /XObject << " +
                            names + ">> >> /Contents 4 0 R >>"});
  // The content already ends in a line break, which /Length counts, so endstream can follow at
  // once. For the images above the break is added separately and not counted.
  objects.push_back(
      {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"});
  const std::filesystem::path file = dir / "images.pdf";
  WriteBytes(file, BuildPdfFromObjects(objects));
  const std::string prefix = (dir / "image").string();
  ASSERT_EQ(RunProgram({"pdfimages", "-png", file.string(), prefix}), 0);

  for (size_t i = 0; i < std::size(images); ++i) {
    SCOPED_TRACE(i);
    const auto& [dictionary, data] = images[i];
    // The same dictionary and bytes as in the file, but read without it, so the comparison covers
    // the image code and not the parsing of the document.
    auto stream = Stream("<< " + dictionary + " >>", data);
    const std::vector<uint8_t> samples = TPdfImage(*stream).ReadSamples8();
    std::string pixels;
    // pdfimages pads its numbers to three digits, so the fixed "-00" holds for fewer than ten
    // images. Index 3 is the JPEG 2000 image, the one in colour.
    ASSERT_EQ(RunProgram({"convert", prefix + "-00" + std::to_string(i) + ".png", "-depth", "8",
                          i == 3 ? "rgb:-" : "gray:-"},
                         &pixels),
              0);
    // This must stop the test on a mismatch: std::equal below reads as many pixels as there are
    // samples and would run past a shorter buffer.
    ASSERT_EQ(samples.size(), pixels.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), reinterpret_cast<const uint8_t*>(pixels.data())));
  }
}

}  // namespace
