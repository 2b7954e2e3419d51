#include <cstring>

#include "Codec/CodecTestSupport.h"
#include "Common/Stream.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Libraries/Codec/RasterFormats/Registration.h"
#include "support/HostileInputs.h"

namespace {

using enum TRasterImageFormat;

std::vector<uint8_t> Header(std::string_view start, size_t size = 45) {
  std::vector<uint8_t> bytes(size, 0x20);
  std::memcpy(bytes.data(), start.data(), std::min(start.size(), size));
  return bytes;
}

TEST(RasterSniffer, RecognisesSignaturesInOrder) {
  struct Case {
    std::string start;
    TRasterImageFormat expected;
  };
  const std::vector<Case> cases = {
      {std::string("II*\0", 4), rifTIFF},
      {std::string("II+\0GIF", 7), rifUnknown},  // "II" decides even when a later signature would match
      {std::string("MM\0*", 4), rifTIFF},
      {std::string("MM*\0\x89PNG", 8), rifUnknown},
      {"BMxx", rifBitmap},
      {"\xFF\xD8\xFF\xE0", rifJPEG},
      {"\x89PNG\r\n\x1A\n", rifPNG},
      {"\xD7\xCD\xC6\x9A", rifEMF},
      {"GIF89a", rifGIF},
      {std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), rifJPEG2000},
      {std::string("\xFF\x4F\xFF\x51", 4), rifUnknown},  // a bare JPEG 2000 code stream
      {"<?xml version=\"1.0\"?><svg", rifSVG},
      {"<svg xmlns=", rifUnknown},
      {std::string("\0\0\1\0\1\0", 6), rifICO},
      {std::string("xx\1\0", 4), rifICO},
      {"8BPS", rifUnknown},
      {"icns", rifUnknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DetectRasterImageFormat(Header(c.start)), c.expected) << "start " << c.start;

  std::vector<uint8_t> emf = Header(std::string("\1\0\0\0", 4));
  std::memcpy(emf.data() + 40, " EMF", 4);
  EXPECT_EQ(DetectRasterImageFormat(emf), rifEMF);
  // 44 bytes are enough for the sniffer itself, 43 are not; a stream must deliver 45.
  EXPECT_EQ(DetectRasterImageFormat(Header("BM", 44)), rifBitmap);
  EXPECT_EQ(DetectRasterImageFormat(Header("BM", 43)), rifUnknown);
  TMemoryStream short44(BytesOf(Header("\x89PNG\r\n\x1A\n", 44)));
  EXPECT_EQ(DetectRasterImageFormatOfStream(short44), rifUnknown);
  TMemoryStream full(BytesOf(Header("\x89PNG\r\n\x1A\n", 45)));
  full.Seek(7, TSeekOrigin::Beginning);
  EXPECT_EQ(DetectRasterImageFormatOfStream(full), rifPNG);
  EXPECT_EQ(DetectRasterImageFormatOfFile(""), rifUnknown);
  EXPECT_EQ(DetectRasterImageFormatOfFile("/nonexistent/file.png"), rifUnknown);
}

// A file that opens with markup is an SVG picture by its root element, not by its XML declaration:
// flat office documents and XHTML pages open the same way. The root is looked for in the first
// kXmlRootSearchBytes only.
TEST(RasterSniffer, KnowsSvgByItsRootElement) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
  struct Case {
    const char* name;
    std::string text;
    TRasterImageFormat expected;
  };
  const std::vector<Case> cases = {
      {"declaration and svg", declaration + svg, rifSVG},
      {"svg alone", svg + std::string(40, ' '), rifSVG},
      {"byte-order mark, blanks, prefix",
       "\xEF\xBB\xBF \n<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>", rifSVG},
      {"comment, instruction and document type with its own subset",
       declaration +
           "<!-- made by hand > -->\n<?xml-stylesheet href=\"a.css\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD "
           "SVG 1.1//EN\" "
           "\"x.dtd\" [ <!ENTITY ns \"]>\"> ]>\n" +
           svg,
       rifSVG},
      {"flat text document",
       declaration + "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                     "office:mimetype=\"application/vnd.oasis.opendocument.text\"/>",
       rifUnknown},
      {"XHTML page",
       declaration + "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\">\n"
                     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><svg/></body></html>",
       rifUnknown},
      {"another root whose name begins so", declaration + "<svgx/>" + std::string(20, ' '), rifUnknown},
      {"root past the bound", declaration + "<!--" + std::string(kXmlRootSearchBytes, '-') + "-->" + svg,
       rifUnknown},
      {"plain text", "Text that mentions <svg> later on, in a sentence.", rifUnknown},
      // Compressed (".svgz"): by the text it holds, however short.
      {"compressed svg", Gzipped(declaration + svg), rifSVG},
      {"compressed svg, no declaration", Gzipped(svg), rifSVG},
      {"compressed flat text document",
       Gzipped(declaration +
               "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>"),
       rifUnknown},
      {"compressed, cut short", Gzipped(declaration + svg).substr(0, 30), rifUnknown},
      {"compressed text of no markup", Gzipped(std::string(1 << 20, 'x')), rifUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream stream(c.text);
    EXPECT_EQ(DetectRasterImageFormatOfStream(stream), c.expected);
    EXPECT_LE(stream.Position(), kXmlRootSearchBytes);
  }
}

TEST(RasterRegistry, RegistersTheFormatsInLookupOrder) {
  RegisterRasterFormats();
  RegisterRasterFormats();  // a second call adds nothing
  struct Row {
    std::string className, name, extensions;
    TRasterImageFormat code;
    uint64_t options;
  };
  const std::vector<Row> expected = {
      {"TBMPRasterFormat", "Windows Bitmap", ".bmp;.dib;", rifBitmap, 15},
      {"TPNGRasterFormat", "Portable Network Graphics", ".png;", rifPNG, 79},
      {"TGIFRasterFormat", "Compuserve GIF", ".gif;", rifGIF, 4207},
      {"TSVGRasterFormat", "Scalable Vector Graphic (SVG)", ".svg;.svgz;", rifSVG, 67},
      {"TIcoRasterFormat", "Windows Icon/Cursor", ".ico;.cur;", rifICO, 15},
      {"TIcnsRasterFormat", "Apple Icon Image", ".icns;", rifICO, 3},
      {"TJPEGRasterFormat", "JPEG Image", ".jpg;.jpeg;.jpe;.jfif;.jif;", rifJPEG, 7695},
      {"TJPEG2000RasterFormat", "JPEG 2000 Image", ".jp2;.j2k;", rifJPEG2000, 8207},
      {"TPSDRasterFormat", "Photoshop Image", ".psd;*.pdd;", rifPhotoshop, 15},
      {"TTIFFRasterFormat", "TIFF Bilder", ".tiff;.tif;", rifTIFF, 107},
  };
  const auto& list = RasterFormatList();
  ASSERT_GE(list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_STREQ(list[i].GraphicClass.ClassName(), expected[i].className.c_str());
    EXPECT_EQ(list[i].FormatName, expected[i].name);
    EXPECT_EQ(list[i].Extensions, expected[i].extensions);
    EXPECT_EQ(list[i].ImageFormat, expected[i].code);
    EXPECT_EQ(list[i].Options.Bits(), expected[i].options) << expected[i].className;
  }
}

TEST(RasterRegistry, FindsClassesByExtension) {
  RegisterRasterFormats();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.bmp", "TBMPRasterFormat"},
      {"dir.x/A.DIB", "TBMPRasterFormat"},
      {"b.PNG", "TPNGRasterFormat"},
      {"noext", ""},
      {"trailing.", ""},
      {"c.pn", ""},
      {"d.txt", ""},
      {"e.Gif", "TGIFRasterFormat"},
      {"f.svg", "TSVGRasterFormat"},
      {"g.ico", "TIcoRasterFormat"},
      {"h.JPE", "TJPEGRasterFormat"},
      {"i.j2k", "TJPEG2000RasterFormat"},
      {"j.TIF", "TTIFFRasterFormat"},
      {"h.CUR", "TIcoRasterFormat"},
      {"i.icns", "TIcnsRasterFormat"},
      {"j.psd", "TPSDRasterFormat"},
      {"k.pdd", "TPSDRasterFormat"},
      {"l.ic", ""},
  };
  for (const auto& [name, className] : cases) {
    const TRasterFormatClass cls = FindRasterFormatByExtension(name);
    EXPECT_EQ(std::string(cls ? cls.ClassName() : ""), className) << name;
  }
  EXPECT_FALSE(FindRasterFormatByExtension(""));
}

TEST(RasterRegistry, FindsClassesByContent) {
  RegisterRasterFormats();
  TScratchDir dir;
  WriteBytes(dir / "image.dat", BytesOf(Header("BM")));
  WriteBytes(dir / "text.dat", BytesOf(Header("hello")));
  // Apple icons share the icon code: content finds the Windows icon class, which comes first.
  WriteBytes(dir / "icon.icns", BytesOf(Header(std::string("\0\0\1\0", 4))));
  EXPECT_STREQ(FindRasterFormatByContent(dir / "icon.icns").ClassName(), "TIcoRasterFormat");
  EXPECT_STREQ(FindRasterFormatByContent(dir / "image.dat").ClassName(), "TBMPRasterFormat");
  EXPECT_FALSE(FindRasterFormatByContent(dir / "text.dat"));
  EXPECT_FALSE(FindRasterFormatByContent(dir / "missing.bmp"));
}

TEST(RasterOrientation, MapsTheOrientationTag) {
  using enum TRasterImageOrientation;
  const TRasterImageOrientation expected[] = {rioNotSpecified, rioNotSpecified, rioFlipHorz,    rioRotate180,
                                              rioFlipVert,     rioTranspose,    rioRotate90CCW, rioTransverse,
                                              rioRotate270CCW, rioNotSpecified};
  for (int tag = 0; tag <= 9; ++tag)
    EXPECT_EQ(OrientationFromTag(tag), expected[tag]) << tag;
}

TEST(RasterFormatBase, StartsWith72DpiAndHasNoLoadOrSave) {
  TRasterFormat format;
  EXPECT_EQ(format.DPIX(), 72);
  EXPECT_EQ(format.DPIY(), 72);
  EXPECT_EQ(format.ImageCount(), 1);
  EXPECT_FALSE(format.Comment().empty());  // the program's file name
  TMemoryStream stream;
  TBitmap32 bitmap;
  TRasterImageProperties props;
  EXPECT_FALSE(format.GetImageProperties(stream, 1, props));
  EXPECT_THROW(format.LoadImageFromStream(stream, bitmap, 0), Exception);
  TScratchDir dir;
  try {
    format.SaveImageToFile(dir / "out.img", bitmap);
    ADD_FAILURE() << "saving did not fail";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "not implemented");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.img"));  // nothing half-written is left behind
}

TEST(RasterLimits, RefusesSizesAboveThePixelLimit) {
  EXPECT_NO_THROW(CheckRasterSize(16384, 16384));
  EXPECT_THROW(CheckRasterSize(65536, 65536), ERasterTooLarge);  // 2^32 pixels, formed in 64 bits
  EXPECT_THROW(CheckRasterSize(0, 5), ERasterFormatError);
  SetRasterPixelLimit(100);
  EXPECT_THROW(CheckRasterSize(11, 10), ERasterFormatError);
  EXPECT_NO_THROW(CheckRasterSize(10, 10));
  SetRasterPixelLimit(0);
  EXPECT_EQ(RasterPixelLimit(), uint64_t(1) << 28);
}

// The limit bounds the bytes a picture needs at its bits a pixel, a bitmap's of the pixel limit (1 GiB):
// black-and-white and palette pictures of more pixels pass while they need no more, and the allocation
// hook is told their bytes; a header of absurd size is refused at any depth.
TEST(RasterLimits, BoundsTheBytesAPictureNeeds) {
  struct TCase {
    int64_t width, height;
    int bits;
    uint64_t bytes;  // 0: refused
  };
  const std::vector<TCase> cases = {
      {16384, 16384, 32, uint64_t(1) << 30},
      {16385, 16384, 32, 0},
      {30000, 30000, 1, 3750ull * 30000},
      {20000, 20000, 8, 400000000},
      {20000, 20000, 4, 200000000},
      {65536, 65536, 1, uint64_t(1) << 29},
      {65536, 65536, 8, 0},
      {92682, 92682, 1, 0},  // 1 GiB and a little more at one bit a pixel
      {INT32_MAX, INT32_MAX, 1, 0},
      {3, 2, 1, 2},  // rows padded to whole bytes
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                 std::to_string(c.bits));
    uint64_t told = 0;
    const TRasterAllocationScope hook([&](uint64_t bytes) { told = bytes; });
    if (c.bytes == 0) {
      EXPECT_THROW(CheckRasterSize(c.width, c.height, c.bits), ERasterTooLarge);
      EXPECT_EQ(told, 0u);
    } else {
      EXPECT_NO_THROW(CheckRasterSize(c.width, c.height, c.bits));
      EXPECT_EQ(told, c.bytes);
    }
  }
}

// While a decode reads a file of so many bytes, a picture above 2^24 pixels needs a byte for every
// 65,536 of its pixels; an inner scope (a picture inside a file) holds while it is open.
TEST(RasterLimits, RefusesPicturesOutOfProportionToTheirFile) {
  const struct {
    uint64_t bytes;
    int width, height;
    bool refused;
  } cases[] = {
      {35, 16000, 16000, true},  // a screen of 256 million pixels declared by a tiny GIF
      {35, 4096, 4096, false},   // up to 2^24 pixels, whatever the file
      {35, 4097, 4096, true},
      {3906, 16000, 16000, true},  // 256,000,000 > 65,536 x 3,906
      {3907, 16000, 16000, false},
      {1102, 4961, 7016, false},  // a blank A4 page at 600 dpi, stored as fax data
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + std::to_string(c.width) + " x " +
                 std::to_string(c.height));
    const TRasterDecodeScope scope(c.bytes);
    if (c.refused) {
      try {
        CheckRasterSize(c.width, c.height);
        ADD_FAILURE() << "not refused";
      } catch (const ERasterFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("Dekompressionsbombe"), std::string::npos) << e.what();
      }
    } else {
      EXPECT_NO_THROW(CheckRasterSize(c.width, c.height));
    }
  }
  EXPECT_NO_THROW(CheckRasterSize(16000, 16000));  // no decode scope: only the pixel limit
  const TRasterDecodeScope outer(1'000'000);
  {
    const TRasterDecodeScope inner(35);
    EXPECT_THROW(CheckRasterSize(16000, 16000), ERasterFormatError);
  }
  EXPECT_NO_THROW(CheckRasterSize(16000, 16000));
}

}  // namespace
