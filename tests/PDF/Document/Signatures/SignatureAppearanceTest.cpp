/*
 * Checks the PDF content that a visible signature field produces, from single number texts up to a
 * rendered page. The fixture adds a signature to a small page, saves it, opens the result again
 * and hands the field's widget dictionary to the test. The test then follows the appearance from
 * its outer stream into the nested forms and their layers, comparing boxes and operators, and
 * finally measures the ink in a picture of the page. Separate tests format numbers and build
 * layers by hand without saving a document.
 */
#include "Libraries/PDF/Document/Annotations/PPKAppearance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Numbers.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageTree.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/Document/Signatures/PdfSignature.h"
#include "Libraries/PDF/Document/Signatures/SignatureCollection.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(SignatureAppearance, NumberAndColourTexts) {
  // The texts depend on the value's size and sign: zero keeps one decimal, small and negative
  // values get ten, and 1e12 is held at the largest 32-bit integer.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0.0"}, {0.00005, "0.0000500000"}, {-3, "-3.0000000000"},  {12.5, "12.5"},
      {72, "72"}, {1e12, "2147483647"},      {-1e12, "-2147483647"}, {1.0 / 3, "0.333333333333333"}};
  // German writes a comma as the decimal separator, so a formatter that followed the locale would
  // give 12,5, which is not a valid number in PDF.
  TScopedLocale german("de_DE.UTF-8");
  for (const auto& [value, text] : cases)
    EXPECT_EQ(SignatureNumberText(value), text) << value;
  EXPECT_EQ(SignatureColorComponent(255), "1.0000");
  EXPECT_EQ(SignatureColorComponent(0), "0.0000");
  // 128 / 255 is 0.50196, which rounds to 0.5020 at four decimals.
  EXPECT_EQ(SignatureColorComponent(128), "0.5020");
}

// The stream under the key of the dictionary, decoded.
std::string Content(const TPdfDictionary& holder, const std::string& key) {
  TPdfStream* stream = nullptr;
  // A missing stream gives a marker text instead of a failure here, so the caller's comparison
  // reports which key was absent.
  if (!holder.LookupStream(key, stream)) return "<missing " + key + ">";
  return stream->DecodedStreamAsString();
}

// Follows Resources and then XObject, giving a null pointer when either is missing; callers assert
// on it before looking up a form.
TPdfDictionary* XObjects(const TPdfDictionary& form) {
  TPdfDictionary* resources = nullptr;
  TPdfDictionary* xobjects = nullptr;
  if (!form.LookupDictionary("Resources", resources) || !resources->LookupDictionary("XObject", xobjects))
    return nullptr;
  return xobjects;
}

// Joins the array's numbers with blanks so that a whole box compares as one text. An element that
// is not a number counts as 0.
std::string Box(const TPdfDictionary& dictionary, const std::string& key) {
  TPdfArray* array = nullptr;
  if (!dictionary.LookupArray(key, array)) return "<none>";
  std::string text;
  for (int32_t i = 0; i < array->Count(); ++i) {
    double value = 0;
    if (TPdfBaseObject* item = array->Items(i)->AsObject(); item && item->ObjectType() == otNumber)
      value = static_cast<TPdfNumber*>(item)->AsSingle();
    text += (i ? " " : "") + FormatReal(value, 5);
  }
  return text;
}

// The darkest region of a gray PGM page picture: the smallest box holding every pixel below 128
// (left, top, right, bottom in pixels from the top left); all -1 when there is none.
struct TInk {
  int left = -1, top = -1, right = -1, bottom = -1;
};
TInk InkOf(const fs::path& pgm) {
  const std::vector<uint8_t> bytes = ReadBytes(pgm);
  // The size fields stand at the start of the file, so 64 bytes are enough to parse them as text;
  // the rest is binary pixel data.
  std::string header(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  std::istringstream in(header);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  // Exactly one whitespace byte separates the maximum value from the first pixel.
  const size_t start = size_t(in.tellg()) + 1;
  TInk ink;
  if (magic != "P5" || bytes.size() < start + size_t(width) * size_t(height)) return ink;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (bytes[start + size_t(y) * size_t(width) + size_t(x)] < 128) {
        if (ink.left < 0 || x < ink.left) ink.left = x;
        // Rows are read downwards, so the first dark row fixes the top, while the bottom moves
        // with every later dark pixel.
        if (ink.top < 0) ink.top = y;
        ink.right = std::max(ink.right, x);
        ink.bottom = y;
      }
  return ink;
}

class AppearanceFileTest : public ::testing::TestWithParam<int32_t> {
 protected:
  // A page of 300 x 400 turned by the parameter, with one visible field at (50, 60) of 150 x 72 in the
  // page as shown, saved to a new file and opened again.
  TPdfDictionary& SaveAndReopen(TSignatureItem& (*configure)(TSignatureItem&)) {
    const fs::path source = scratch_ / "page.pdf";
    WriteBytes(source, BuildPdfFromObjects({
                           {1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate " +
                                   IntToStr(GetParam()) + " >>"},
                       }));
    TPdfDocument document;
    EXPECT_TRUE(document.OpenDocument(source.string()));
    // No width or height is set, so the 150 x 72 that the tests expect rests on the item's
    // defaults.
    TSignatureItem& item = document.Signatures().Add();
    item.SetVisibility(svPage);
    item.SetPageNumber(1);
    item.SetXOffset(50);
    item.SetYOffset(60);
    item.SetSignername("Max Muster");
    // Runs after the common settings, so a test can override them before the file is written.
    configure(item);
    saved_ = scratch_ / "signed.pdf";
    document.SaveToFile(saved_.string(), {});
    EXPECT_TRUE(reopened_.OpenDocument(saved_.string())) << reopened_.LastError();
    TPdfArray* annots = reopened_.Pages().Page(0)->Annots();
    EXPECT_TRUE(annots && annots->Count() == 1);
    return *static_cast<TPdfDictionary*>(annots->Items(0)->AsObject());
  }

  TScratchDir scratch_;
  fs::path saved_;
  // A member because the widget reference returned to the test points into this document and must
  // outlive SaveAndReopen.
  TPdfDocument reopened_;
};

// On the turned page a point (X, Y) of page space is shown at (Y, 300 - X), so the shown corners
// (50, 60) and (200, 132) come from (240, 50) and (168, 200).
TEST_P(AppearanceFileTest, LayersRotationAndRendering) {
  const int32_t rotate = GetParam();
  TPdfDictionary& widget = SaveAndReopen([](TSignatureItem& item) -> TSignatureItem& {
    item.SetBorder = true;
    return item;
  });
  // The widget's rectangle lies in the unturned page: on a page turned by 90 the field shown at (50, 60)
  // of 150 x 72 is the rectangle 168 50 240 200 of the page's own space.
  EXPECT_EQ(Box(widget, "Rect"), rotate == 0 ? "50 60 200 132" : "168 50 240 200");
  TPdfDictionary* mk = nullptr;
  ASSERT_TRUE(widget.LookupDictionary("MK", mk));
  int32_t r = 0;
  // An unturned page must have no R entry at all; r then keeps its initial 0, which the next check
  // relies on.
  EXPECT_EQ(mk->LookupInteger("R", r), rotate != 0);
  EXPECT_EQ(r, rotate);
  int32_t flags = 0;
  EXPECT_TRUE(widget.LookupInteger("F", flags));
  // 132 is 4 + 128, the Print and Locked annotation flags.
  EXPECT_EQ(flags, 132);

  TPdfDictionary* ap = nullptr;
  ASSERT_TRUE(widget.LookupDictionary("AP", ap));
  TPdfStream* normal = nullptr;
  ASSERT_TRUE(ap->LookupStream("N", normal));
  // The matrix takes (x, y) to (72 - y, x), so the corner (150, 72) of the inner form lands on (0,
  // 150), inside the 72 x 150 outer box.
  EXPECT_EQ(Content(*ap, "N"), rotate == 0 ? "/FRM Do\r\n" : "q\r\n0 1 -1 0 72 0 cm/FRM Do\r\nQ\r\n");
  EXPECT_EQ(Box(*normal->Dictionary(), "BBox"), rotate == 0 ? "0 0 150 72" : "0 0 72 150");
  TPdfDictionary* outer = XObjects(*normal->Dictionary());
  ASSERT_NE(outer, nullptr);
  TPdfStream* frm = nullptr;
  ASSERT_TRUE(outer->LookupStream("FRM", frm));
  EXPECT_EQ(Box(*frm->Dictionary(), "BBox"), "0 0 150 72");
  EXPECT_EQ(Content(*outer, "FRM"), "q /n0 Do Q q /n4 Do Q ");
  TPdfDictionary* layers = XObjects(*frm->Dictionary());
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(Content(*layers, "n0"), "q 0.7529 0.7529 0.7529 rg 0.3 G 0.5 w 1 1 148 70 re s Q ");
  const std::string text = Content(*layers, "n4");
  // Searching backwards from position 0 tests only the start of the text. The scaling numbers
  // between this and the cm operator are left open.
  EXPECT_EQ(text.rfind("q ", 0), 0u) << text;
  EXPECT_NE(text.find(" cm BT /F1 1 Tf \r\n(Digital unterschrieben von) Tj 0 -1 Td \r\n(Max Muster) Tj 0 -1 "
                      "Td \r\nET Q "),
            std::string::npos)
      << text;

  if (MachineHasPrograms({"qpdf"})) {
    std::string report;
    EXPECT_EQ(RunProgram({"qpdf", "--check", saved_.string()}, &report), 0) << report;
  }
  KV_REQUIRE_PROGRAMS("pdftoppm");
  const fs::path picture = scratch_ / "page";
  // At 72 dots per inch one pixel equals one PDF unit, so the ink can be compared with page
  // coordinates directly.
  ASSERT_EQ(RunProgram({"pdftoppm", "-gray", "-r", "72", "-singlefile", saved_.string(), picture.string()}),
            0);
  const TInk ink = InkOf(scratch_ / "page.pgm");
  // The field as shown: 50 .. 200 across, 60 .. 132 up from the bottom of a page shown 300 or 400 high.
  const int pageHeight = rotate == 0 ? 400 : 300;
  ASSERT_GE(ink.left, 0) << "nothing was drawn";
  EXPECT_GE(ink.left, 50 - 1);
  EXPECT_LE(ink.right, 200 + 1);
  // Picture rows count from the top, so heights are subtracted from the page height: unturned, the
  // field covers rows 268 to 340, with one pixel of tolerance.
  EXPECT_GE(ink.top, pageHeight - 132 - 1);
  EXPECT_LE(ink.bottom, pageHeight - 60 + 1);
  // The text is there and upright: ink spreads over most of the field's width.
  EXPECT_GT(ink.right - ink.left, 100);
}

// The expected values distinguish only 0 from anything else, so another angle would need its own
// set.
INSTANTIATE_TEST_SUITE_P(Rotations, AppearanceFileTest, ::testing::Values(0, 90));

TEST(SignatureAppearance, BackgroundImageAndLogoFragments) {
  TPdfDocument document;
  document.NewDocument();
  TPdfObjectManager& objects = document.PdfObjectManager();

  TPdfAnnotationLayer layer;
  TPdfImageData image;
  image.SetWidth(100);
  image.SetHeight(50);
  image.SetBitsPerComponent(8);
  image.SetColorSpace("DeviceGray");
  image.ImageData().WriteBuffer(std::vector<uint8_t>(100 * 50, 0x80));
  // The 100 x 50 image keeps its proportions: scaled by 0.6 it becomes 60 x 30 and is centred with
  // 15 units below.
  layer.AddImage(image, TRect{0, 60, 60, 0});
  // Red is the low byte of the colour, so 0x8000FF gives 1, 0, 0.5020. The filled rectangle is one
  // unit larger on each side than the one passed in.
  layer.SetBackground(TRect{2, 70, 148, 2}, 0x8000FF);
  // The last argument is height over width: 80 * 0.25 gives a height of 20, centred in 40 with an
  // offset of 10.
  layer.AddPostscript("0 0 m 1 1 l S", TRect{0, 40, 80, 0}, 0.25);
  TPdfStream stream;
  layer.SaveToPdfStream(stream, TRect{0, 72, 150, 0}, document.PdfFontManager(), &objects);
  const std::string content(stream.DecodedData().Bytes().begin(), stream.DecodedData().Bytes().end());
  EXPECT_EQ(content,
            "q 60 0 0 30 0.0 15 cm /IM1 Do Q "
            "q 1.0000 0.0000 0.5020 rg 1 1 148 70 re f Q "
            "q 80 0 0 20 0.0 10 cm 0 0 m 1 1 l S Q ");
  TPdfDictionary* xobjects = XObjects(*stream.Dictionary());
  ASSERT_NE(xobjects, nullptr);
  // The content draws IM1 by name, so the stream's own resources must hold an entry for it.
  EXPECT_TRUE(xobjects->ContainsKey("IM1"));

  // Layer indexes outside 0..4 are ignored, an image of width 0 draws nothing.
  TPdfAppearanceLayerSet set;
  set.AddText(7, {"x"}, TRect{0, 10, 10, 0}, "Helvetica");
  TPdfAnnotationLayer empty;
  TPdfImageData none;
  empty.AddImage(none, TRect{0, 10, 10, 0});
  TPdfStream nothing;
  empty.SaveToPdfStream(nothing, TRect{0, 10, 10, 0}, document.PdfFontManager(), &objects);
  // Not even an empty q Q pair may be written.
  EXPECT_TRUE(nothing.DecodedData().Bytes().empty());
  TPdfStream setStream;
  set.SaveToPdfStream(setStream, TRect{0, 10, 10, 0}, document.PdfFontManager(), &objects);
  EXPECT_TRUE(setStream.DecodedData().Bytes().empty());
}

}  // namespace
