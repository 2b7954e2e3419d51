// A page's boxes, rotation, size and user unit, its content (one stream, an array, none) and an empty
// page with its thumbnail.
#include <gtest/gtest.h>

#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "PagesTestSupport.h"

namespace {

using namespace pages_test;

// A page whose entries are parsed from text ("/MediaBox [...] /Rotate 90").
std::unique_ptr<TOpenedPdf> OpenPage(const std::string& entries) {
  // Object 3 is the page itself, so the entries must not repeat Type or Parent. No object 4 exists
  // here, which makes "/MediaBox 4 0 R" a reference to nothing.
  auto pdf = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                          {3, "<< /Type /Page /Parent 2 0 R " + entries + " >>"}}));
  EXPECT_TRUE(pdf);
  EXPECT_EQ(pdf->Tree->PageCount(), 1);
  return pdf;
}

// Boxes are compared as text in the order left, top, right, bottom. Two decimals are enough for
// the values used here, and trailing zeros are dropped, so a half reads "0.5" and a whole number
// has no point.
std::string BoxText(const TBounds& box) {
  return FormatReal(box.Left, 2) + " " + FormatReal(box.Top, 2) + " " + FormatReal(box.Right(), 2) + " " +
         FormatReal(box.Bottom(), 2);
}

TEST(PageBoxes, MediaAndCropBoxesAreNormalised) {
  struct TCase {
    const char* Entries;
    const char* Media;
    const char* Crop;
  };
  // A media box that is missing, too short, not numeric or without area falls back as a whole to
  // 612 x 792: [0 0 100 0] does not keep its width of 100. Sides stop at 14400, so 20000 becomes
  // 14400. Without a usable crop box the media box stands in. A crop box has its corners sorted,
  // 300 400 10 20 giving 10 20 300 400, and is cut to the media box, so -10 -10 700 900 gives 0 0
  // 612 792.
  const TCase cases[] = {
      {"", "0 0 612 792", "0 0 612 792"},
      {"/MediaBox [612 792 0 0]", "0 0 612 792", "0 0 612 792"},
      {"/MediaBox [0 0 10 10]", "0 0 10 10", "0 0 10 10"},
      {"/MediaBox [0 0 1 0.5]", "0 0 1 0.5", "0 0 1 0.5"},
      {"/MediaBox [5 5 5 5]", "0 0 612 792", "0 0 612 792"},
      {"/MediaBox [0 0 0 0]", "0 0 612 792", "0 0 612 792"},
      {"/MediaBox [0 0 100 0]", "0 0 612 792", "0 0 612 792"},
      {"/MediaBox [0 0 20000 100]", "0 0 14400 100", "0 0 14400 100"},
      {"/MediaBox [0 0 612]", "0 0 612 792", "0 0 612 792"},
      {"/MediaBox [0 0 (a) 792]", "0 0 612 792", "0 0 612 792"},
      {"/MediaBox 4 0 R", "0 0 612 792", "0 0 612 792"},
      {"/CropBox [0 0 0 0]", "0 0 612 792", "0 0 612 792"},
      {"/MediaBox [0 0 612 792] /CropBox [-10 -10 700 900]", "0 0 612 792", "0 0 612 792"},
      {"/MediaBox [0 0 612 792] /CropBox [300 400 10 20]", "0 0 612 792", "10 20 300 400"},
  };
  for (const TCase& test : cases) {
    auto pdf = OpenPage(test.Entries);
    ASSERT_TRUE(pdf);
    const TPdfObjPageAttributes& page = *pdf->Tree->Page(0);
    EXPECT_EQ(BoxText(page.MediaBox()), test.Media) << test.Entries;
    EXPECT_EQ(BoxText(page.CropBox()), test.Crop) << test.Entries;
  }
}

TEST(PageBoxes, WrittenMediaBoxKeepsFractionsAndMarksThePage) {
  // The three starting states are a box of the page's own, no box at all, and a box shared by
  // reference with the second page. Writing into the shared array in place would also resize that
  // second page.
  for (const char* entries : {"/MediaBox [0 0 612 792]", "", "/MediaBox 4 0 R"}) {
    auto pdf =
        OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                     {2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"},
                                     {3, std::string("<< /Type /Page /Parent 2 0 R ") + entries + " >>"},
                                     {4, "[0 0 612 792]"},
                                     {5, "<< /Type /Page /Parent 2 0 R /MediaBox 4 0 R >>"}}));
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->Tree->PageCount(), 2);
    TPdfObjPageAttributes& page = *pdf->Tree->Page(0);
    // Checked before the setter runs, so that the flag seen afterwards can only come from
    // SetMediaBox and not from opening the file.
    EXPECT_FALSE(page.Modified());
    page.SetMediaBox(TBounds{0, 0, 595.28, 841.89});
    EXPECT_TRUE(page.Modified()) << entries;
    EXPECT_EQ(page.Lookup("MediaBox")->AsString(), "[0 0 595.28 841.89]") << entries;
    EXPECT_EQ(BoxText(page.MediaBox()), "0 0 595.28 841.89");
    // A box shared through a reference stays as the other page has it.
    EXPECT_EQ(BoxText(pdf->Tree->Page(1)->MediaBox()), "0 0 612 792") << entries;
  }
  auto pdf = OpenPage("/CropBox [0 0 100 100]");
  TPdfObjPageAttributes& page = *pdf->Tree->Page(0);
  page.SetCropBox(TBounds{10.5, 20, 300.25, 400});
  EXPECT_EQ(page.Lookup("CropBox")->AsString(), "[10.5 20 300.25 400]");
  EXPECT_TRUE(page.Modified());
}

TEST(PageRotation, ReadNormalisesButKeepsOddAngles) {
  // Reading brings the angle into one turn: -90 + 360 = 270 and 450 - 360 = 90. An angle that is
  // no multiple of 90, such as 45, is reported unchanged.
  const std::pair<const char*, int32_t> cases[] = {
      {"/Rotate 90", 90}, {"/Rotate -90", 270}, {"/Rotate 450", 90}, {"/Rotate 45", 45}, {"", 0}};
  for (const auto& [entries, expected] : cases)
    EXPECT_EQ(OpenPage(entries)->Tree->Page(0)->Rotate(), expected) << entries;
}

TEST(PageRotation, WriteNormalisesAndOnlyChangesWhatTheViewerShows) {
  // Writing is stricter than reading: 45 is stored as 0, because only quarter turns are written.
  const std::pair<int32_t, const char*> cases[] = {
      {450, "90"}, {-90, "270"}, {45, "0"}, {360, "0"}, {180, "180"}};
  for (const auto& [value, written] : cases) {
    // The page starts at 90 with a thumbnail. Setting 450 comes to 90 again, so nothing visible
    // changes and the thumbnail stays; any other result drops it, since it would show the page the
    // old way round.
    auto pdf = OpenPage("/Rotate 90 /Thumb << >>");
    TPdfObjPageAttributes& page = *pdf->Tree->Page(0);
    page.SetRotate(value);
    EXPECT_EQ(page.Lookup("Rotate")->AsString(), written) << value;
    // The std::string is needed because == on two char pointers would compare addresses, not text.
    EXPECT_EQ(page.ContainsKey("Thumb"), std::string(written) == "90") << value;
  }
  // 0 on a page without /Rotate adds nothing.
  auto plain = OpenPage("");
  plain->Tree->Page(0)->SetRotate(0);
  EXPECT_FALSE(plain->Tree->Page(0)->ContainsKey("Rotate"));
  EXPECT_FALSE(plain->Manager->IsModified());
  // 0 on a page that inherits 90 must undo the inherited rotation.
  auto inheriting = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                 {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90 >>"},
                                                 {3, "<< /Type /Page /Parent 2 0 R >>"}}));
  ASSERT_EQ(inheriting->Tree->PageCount(), 1);
  TPdfObjPageAttributes& page = *inheriting->Tree->Page(0);
  ASSERT_EQ(page.Rotate(), 90);
  // Leaving /Rotate out, as on the plain page above, would let the 90 of the parent node show
  // through again, so here the 0 has to take effect on the page itself.
  page.SetRotate(0);
  EXPECT_EQ(page.Rotate(), 0);
  EXPECT_TRUE(page.Modified());
  EXPECT_TRUE(inheriting->Manager->IsModified());
}

TEST(PageSize, RotationSwapsWidthAndHeight) {
  auto pdf = OpenPage("/MediaBox [0 0 612 792] /CropBox [0 0 300 400] /Rotate 90");
  const TPdfObjPageAttributes& page = *pdf->Tree->Page(0);
  // The argument picks the box: false measures the media box, true the crop box. At 90 degrees the
  // 612 x 792 media box reports 792 x 612, and the 300 x 400 crop box 400 x 300.
  EXPECT_EQ(page.GetPageWidth(false), 792);
  EXPECT_EQ(page.GetPageHeight(false), 612);
  EXPECT_EQ(page.GetPageWidth(true), 400);
  EXPECT_EQ(page.GetPageHeight(true), 300);
}

TEST(PageSize, UserUnitIsLimited) {
  auto pdf = OpenPage("");
  TPdfObjPageAttributes& page = *pdf->Tree->Page(0);
  EXPECT_EQ(page.UserUnit(), 1);
  // Values are held between 1 and 75000: 0.5 is raised, 100000 is cut and 2.5 passes. Only the
  // first pair names its type; the list takes its element type from it.
  for (const auto& [value, stored] : {std::pair{0.5, 1.0}, {100000.0, 75000.0}, {2.5, 2.5}}) {
    page.SetUserUnit(value);
    EXPECT_EQ(page.UserUnit(), stored);
  }
}

// A line feed goes in only after a part that does not already end a line. "a" gets one, "b\r" and
// "c\n" do not, and nothing follows the last part "d". Part 6 is compressed, so parts are decoded
// before they are joined.
TEST(PageContent, ArrayIsJoinedWithLineFeedsWhereNeeded) {
  auto pdf = OpenPdf(
      BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 9 0 R 5 0 R 6 0 R 7 0 R] >>"},
                           {4, StreamBody("", "a")},
                           {5, StreamBody("", "b\r")},
                           {6, FlateStreamBody("c\n")},
                           {7, StreamBody("", "d")}}));
  ASSERT_EQ(pdf->Tree->PageCount(), 1);
  // 9 0 R names no object: it adds nothing, not even a line feed.
  EXPECT_EQ(Text(pdf->Tree->Page(0)->ContentStream()), "a\nb\rc\nd");
  // Neither the reference to nothing nor the joining counts against the content: it is still
  // cleanly decoded and unchanged.
  EXPECT_TRUE(pdf->Tree->Page(0)->Content()->DecodedCleanly());
  EXPECT_FALSE(pdf->Tree->Page(0)->Content()->ContentChanged());
}

TEST(PageContent, MissingContentsGetAnEmptyFlateStream) {
  auto pdf = OpenPage("");
  TPdfObjPageAttributes& page = *pdf->Tree->Page(0);
  EXPECT_TRUE(page.PageEmpty());
  auto* contents = dynamic_cast<TPdfStream*>(page.LookupAndResolve("Contents"));
  ASSERT_NE(contents, nullptr);
  EXPECT_TRUE(contents->FilterList().HasFilter(sfFlate));
  // No setter was called; gaining the /Contents entry is itself a change to the page.
  EXPECT_TRUE(page.Modified());
  // ClearContent forgets the parsed content; the next access reads /Contents again.
  page.ClearContent();
  // This must come before PageEmpty, which loads the content again.
  EXPECT_FALSE(page.HasContentObject());
  EXPECT_TRUE(page.PageEmpty());
}

TEST(PageContent, EmptyPageHasAWhiteThumbnailOfTheRightShape) {
  // A page made here is at least 13 and at most 14400 points a side.
  for (const auto& [width, height, thumbWidth, thumbHeight, box] :
       {std::tuple{842, 595, 99, 76, "[0 0 842 595]"}, std::tuple{595, 842, 76, 99, "[0 0 595 842]"},
        std::tuple{1, 0, 76, 99, "[0 0 13 13]"}, std::tuple{20000, 10, 99, 76, "[0 0 14400 13]"}}) {
    auto pdf = NewPdf();
    TPdfObjPageAttributes& page = *pdf->Tree->InsertPage(0);
    // The thumbnail follows orientation, not exact proportions: wider pages get 99 x 76, others 76
    // x 99. The 1 x 0 page becomes 13 x 13 and, being square, takes the upright form.
    page.InitEmptyPage(width, height);
    EXPECT_EQ(page.Lookup("MediaBox")->AsString(), box);
    auto* thumb = dynamic_cast<TPdfStream*>(page.LookupAndResolve("Thumb"));
    ASSERT_NE(thumb, nullptr);
    int32_t value = 0;
    // The && matters: value is shared by both lookups, so it is compared only after a lookup that
    // succeeded.
    EXPECT_TRUE(thumb->Dictionary()->LookupInteger("Width", value) && value == thumbWidth);
    EXPECT_TRUE(thumb->Dictionary()->LookupInteger("Height", value) && value == thumbHeight);
    auto copy = thumb->Clone();
    const std::vector<uint8_t> pixels = copy->DecodedStreamAsByteArray();
    // 99 * 76 * 3 = 22572 bytes, three per pixel in either orientation. With the next check, every
    // byte is 0xFF.
    EXPECT_EQ(pixels.size(), 22572u);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xFF), 22572);
    EXPECT_TRUE(page.PageEmpty());
    EXPECT_NE(page.Resources()->Font(), nullptr);
    EXPECT_NE(page.Resources()->ProcSet()->IndexOf("PDF"), -1);
  }
}

// A signature field that records what the page did with it.
class TFakeSignature : public IPdfPageSignature {
 public:
  void SetPage(TPdfObjPageAttributes* page) override { Page = page; }
  void SaveToDictionary(TPdfDictionary& fieldDict, TPdfDictionary&) override {
    fieldDict.AddName("FT", "Sig");
  }
  // Not owned. Null until AddSignature sets it, and null again after RemoveSignatures.
  TPdfObjPageAttributes* Page = nullptr;
};

TEST(PageSignatures, AddSignatureRegistersFieldAndAnnotation) {
  auto pdf = OpenPdf(BuildPdfFromObjects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                          {3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>"},
                                          {4, "<< /Type /Annot /Subtype /Text >>"}}));
  ASSERT_EQ(pdf->Tree->PageCount(), 1);
  TPdfObjPageAttributes& page = *pdf->Tree->Page(0);
  // An empty dictionary apart from the document's own catalog, so AcroForm and Fields must both be
  // created by AddSignature.
  TPdfDictionary catalog;
  TFakeSignature signature;
  page.AddSignature(signature, catalog);
  EXPECT_EQ(signature.Page, &page);
  TPdfDictionary* acroForm = nullptr;
  ASSERT_TRUE(catalog.LookupDictionary("AcroForm", acroForm));
  TPdfArray* fields = nullptr;
  ASSERT_TRUE(acroForm->LookupArray("Fields", fields));
  ASSERT_EQ(fields->Count(), 1);
  EXPECT_EQ(page.AnnotationCount(), 2);
  // Field and annotation are one and the same object, compared by address. It sits at index 1,
  // behind the annotation the page already had.
  EXPECT_EQ(page.Annots()->Items(1)->AsObject(), fields->Items(0)->AsObject());
  std::string name;
  // The existing annotation has no /NM in the source, so the name found here was added on the way.
  EXPECT_TRUE(static_cast<TPdfDictionary*>(page.Annots()->Items(0)->AsObject())->LookupString("NM", name));
  page.RemoveSignatures();
  EXPECT_EQ(signature.Page, nullptr);
}

}  // namespace
