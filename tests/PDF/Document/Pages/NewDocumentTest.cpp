// A new one-page document with an image (and its soft mask) and a standard font, checked in memory and,
// written out plainly object by object, by qpdf, pdffonts and pdfimages.
#include <gtest/gtest.h>

#include "Libraries/PDF/Content/PdfImageData.h"
#include "Libraries/PDF/Content/PdfObjContentStream.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "PagesTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace pages_test;

// The bytes of a real 40 x 48 RGB JPEG image from the corpus; a placeholder when the corpus is absent.
std::vector<uint8_t> CorpusJpeg() {
  if (!MachineHasCorpus()) return {0xFF, 0xD8, 0xFF, 0xD9};
  auto source = OpenPdfFile((CorpusDir() / "pdf" / "image-streams-small.pdf").string());
  auto* stream = source ? dynamic_cast<TPdfStream*>(source->Manager->GetObjectByID(22, 0)) : nullptr;
  std::string filter;
  if (!stream || !stream->Dictionary()->LookupName("Filter", filter) || filter != "DCTDecode") return {};
  return stream->PdfStream().Bytes();
}

TEST(NewDocument, OnePageWithImageAndStandardFont) {
  const std::vector<uint8_t> jpeg = CorpusJpeg();
  ASSERT_FALSE(jpeg.empty());
  auto pdf = NewPdf();
  TPdfObjPageAttributes& page = *pdf->Tree->InsertPage(0);
  TPdfObjResourceDictionary& resources = *page.Resources();
  TPdfDictFontType1* font = resources.AddBase14Font("Helvetica", "F1");
  ASSERT_NE(font, nullptr);
  TPdfImageData image;
  image.SetWidth(40);
  image.SetHeight(48);
  image.SetColorSpace("DeviceRGB");
  image.ImageData().WriteBuffer(jpeg);
  image.AlphaData().WriteBuffer(std::vector<uint8_t>(40 * 48, 0x80));
  ASSERT_TRUE(resources.AddImage("Im1", image));
  const std::string text = "q 200 0 0 100 50 600 cm /Im1 Do Q BT /F1 24 Tf 50 500 Td (Hello) Tj ET";
  page.Content()->SetContent(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  pdf->Tree->PrepareWriting();

  // In memory: the page names its font and image, and its content is the new stream.
  TPdfDictionary* written = nullptr;
  ASSERT_TRUE(page.LookupDictionary("Resources", written));
  TPdfDictionary* fonts = nullptr;
  ASSERT_TRUE(written->LookupDictionary("Font", fonts));
  EXPECT_EQ(fonts->LookupAndResolve("F1"), font);
  TPdfDictionary* xobjects = nullptr;
  ASSERT_TRUE(written->LookupDictionary("XObject", xobjects));
  EXPECT_NE(dynamic_cast<TPdfStream*>(xobjects->LookupAndResolve("Im1")), nullptr);
  auto* contents = dynamic_cast<TPdfStream*>(page.LookupAndResolve("Contents"));
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(contents->Clone()->DecodedStreamAsString(), text);
  EXPECT_TRUE(pdf->Tree->CheckTreeIsValid());

  KV_REQUIRE_CORPUS();
  KV_REQUIRE_PROGRAMS("qpdf", "pdffonts", "pdfimages");
  TScratchDir dir;
  const std::string file = (dir / "new.pdf").string();
  WriteBytes(file, WritePlainly(*pdf->Manager));
  std::string out;
  EXPECT_EQ(RunProgram({"qpdf", "--check", file}, &out), 0) << out;
  EXPECT_EQ(RunProgram({"pdffonts", file}, &out), 0);
  EXPECT_NE(out.find("Helvetica"), std::string::npos) << out;
  EXPECT_NE(out.find("Type 1"), std::string::npos) << out;
  EXPECT_NE(out.find("WinAnsi"), std::string::npos) << out;
  EXPECT_EQ(RunProgram({"pdfimages", "-list", file}, &out), 0);
  EXPECT_NE(out.find("image      40    48  rgb"), std::string::npos) << out;
  EXPECT_NE(out.find("smask      40    48  gray"), std::string::npos) << out;
}

}  // namespace
