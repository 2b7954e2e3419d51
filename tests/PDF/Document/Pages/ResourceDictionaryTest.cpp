// Resource dictionaries: own copies of /Font and /XObject, images with soft masks (also inside form
// XObjects), standard fonts, embedding installed fonts through the font platform, and the font list.
#include <gtest/gtest.h>

#include <filesystem>

#include "Libraries/Font/FontPlatform.h"
#include "Libraries/PDF/Content/PdfImageData.h"
#include "Libraries/PDF/Document/Pages/PdfDictResource.h"
#include "Libraries/PDF/Fonts/PdfDictFont.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "PagesTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace pages_test;

// An object's text on one line.
std::string Flat(const TPdfBaseObject& object) {
  // A newline turns into a space, but is dropped before '>' and at the very end, so "/Width
  // 2\n/Height 1\n>>" becomes "/Width 2 /Height 1>>". The expected dictionaries below are written
  // in that form.
  std::string text = object.AsString();
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] != '>') {
      out += ' ';
    }
  }
  return out;
}

// Each test gets a fresh empty document and a resource dictionary that belongs to no page. Tests
// that need a page tree open their own document instead.
class ResourceDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pdf_ = NewPdf();
    resources_ = std::make_unique<TPdfObjResourceDictionary>(pdf_->Manager.get(), nullptr);
  }

  // Refills the one shared image and returns a reference to it, so a second call overwrites what
  // the first one returned. Both buffers are cleared first because WriteString would otherwise add
  // to the bytes of the call before.
  TPdfImageData& Image(bool alpha) {
    image_.SetWidth(2);
    image_.SetHeight(1);
    image_.SetColorSpace("DeviceRGB");
    image_.ImageData().Clear();
    // The space after \xD8 also ends the hex escape. Only the two leading bytes are real JPEG, so
    // the text can be compared but never decoded to pixels.
    image_.ImageData().WriteString("\xFF\xD8 jpeg bytes");
    image_.AlphaData().Clear();
    // One byte for each pixel of the 2 x 1 image, which is what a mask of the same size with 8
    // bits per component needs.
    if (alpha) image_.AlphaData().WriteString("\x10\x20");
    return image_;
  }

  // Anything that is not a stream comes back as null, so callers assert on the result before using
  // it.
  TPdfStream* XObject(TPdfDictionary& xobjects, const char* name) {
    return dynamic_cast<TPdfStream*>(xobjects.LookupAndResolve(name));
  }

  // Declared before resources_, which holds a raw pointer to this document's manager: members are
  // destroyed in reverse order, so the dictionary goes first.
  std::unique_ptr<TOpenedPdf> pdf_;
  std::unique_ptr<TPdfObjResourceDictionary> resources_;
  TPdfImageData image_;
};

TEST_F(ResourceDictionaryTest, AddImageWithAndWithoutLeadingSlash) {
  // Both spellings must lead to the same key. The second call then finds a stream under that name
  // and replaces it, which leaves a count of 1 rather than 2.
  ASSERT_TRUE(resources_->AddImage("/Im1", Image(false)));
  ASSERT_TRUE(resources_->AddImage("Im1", Image(false)));
  TPdfDictionary& xobjects = *resources_->XObject();
  EXPECT_EQ(xobjects.Count(), 1);
  TPdfStream* stream = XObject(xobjects, "Im1");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(
      Flat(*stream->Dictionary()),
      "<</Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB>>");
  // The JPEG bytes are stored as they came, with the DCT filter naming their format, and reading
  // the decoded data hands them back unchanged.
  EXPECT_TRUE(stream->FilterList().HasFilter(sfDCT));
  EXPECT_EQ(Text(stream->DecodedData()), "\xFF\xD8 jpeg bytes");
  EXPECT_FALSE(stream->Dictionary()->ContainsKey("SMask"));
  // /ImageC once, however many images.
  resources_->AddImage("Im2", Image(false));
  EXPECT_EQ(resources_->ProcSet()->AsString(), "[/ImageC]");
  EXPECT_TRUE(resources_->Modified());
}

TEST_F(ResourceDictionaryTest, AlphaDataBecomesAGraySoftMask) {
  ASSERT_TRUE(resources_->AddImage("Im1", Image(true)));
  TPdfStream* image = XObject(*resources_->XObject(), "Im1");
  ASSERT_NE(image, nullptr);
  auto* mask = dynamic_cast<TPdfStream*>(image->Dictionary()->LookupAndResolve("SMask"));
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(
      Flat(*mask->Dictionary()),
      "<</Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray>>");
  // Decoding runs on a clone, so the filter check that follows looks at the mask as AddImage left
  // it.
  auto copy = mask->Clone();
  EXPECT_EQ(copy->DecodedStreamAsString(), "\x10\x20");
  EXPECT_TRUE(mask->FilterList().HasFilter(sfFlate));
}

// The page does not list Im1 itself; it is found through Fm2 (object 6) as object 7. Form 4 names
// itself as Fm1, so a search that did not remember visited forms would never end.
TEST_F(ResourceDictionaryTest, ImageOfANestedFormIsReplacedInPlace) {
  auto pdf = OpenPdf(BuildPdfFromObjects(
      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
       {3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Fm1 4 0 R /Fm2 6 0 R >> >> >>"},
       {4, StreamBody("/Type /XObject /Subtype /Form /Resources << /XObject << /Fm1 4 0 R /Fm2 6 0 R >> >>",
                      "")},
       {6, StreamBody("/Type /XObject /Subtype /Form /Resources << /XObject << /Im1 7 0 R >> >>", "")},
       {7, StreamBody("/Type /XObject /Subtype /Image /Width 1 /Height 1", "x")}}));
  ASSERT_EQ(pdf->Tree->PageCount(), 1);
  TPdfObjResourceDictionary& resources = *pdf->Tree->Page(0)->Resources();
  ASSERT_TRUE(resources.AddImage("Im1", Image(false)));
  EXPECT_FALSE(resources.XObject()->ContainsKey("Im1"));
  auto* nested = static_cast<TPdfStream*>(pdf->Manager->GetObjectByID(7, 0));
  int32_t width = 0;
  ASSERT_TRUE(nested->Dictionary()->LookupInteger("Width", width));
  // The width was 1 in the file and is 2 in the new image, which shows that object 7 was rewritten
  // under its old number.
  EXPECT_EQ(width, 2);
  EXPECT_TRUE(nested->Modified());
}

// A stream under the name may be replaced, as the tests above show; the integer here makes
// AddImage give up.
TEST_F(ResourceDictionaryTest, NameTakenByAnythingButAStreamFails) {
  resources_->XObject()->AddInteger("Im1", 5);
  EXPECT_FALSE(resources_->AddImage("Im1", Image(false)));
}

TEST_F(ResourceDictionaryTest, OwnFontDictionaryIsMadeOnceUntilRemoved) {
  auto shared = std::make_unique<TPdfDictionary>();
  shared->AddName("F1", "Dummy");
  std::unique_ptr<TPdfReference> sharedRef = pdf_->Manager->AddObjectRef(std::move(shared));
  resources_->Add("Font", sharedRef->Clone());
  // The /Font entry is a reference to a shared object. The call copies its entries into a new
  // indirect object, so F1 is carried over while later additions stay out of the shared one.
  TPdfDictionary* own = resources_->CreateNewFontDict();
  ASSERT_NE(own, sharedRef->AsObject());
  EXPECT_TRUE(own->ContainsKey("F1"));
  EXPECT_GT(own->ObjectID(), 0);
  EXPECT_EQ(resources_->CreateNewFontDict(), own);
  own->AddName("F2", "Other");
  EXPECT_FALSE(static_cast<TPdfDictionary*>(sharedRef->AsObject())->ContainsKey("F2"));
  resources_->RemoveFontDict();
  EXPECT_EQ(resources_->Font(), nullptr);
  // With /Font removed there is nothing to copy, so the new dictionary starts empty.
  TPdfDictionary* third = resources_->CreateNewFontDict();
  EXPECT_NE(third, own);
  EXPECT_EQ(third->Count(), 0);
}

TEST_F(ResourceDictionaryTest, StandardFontAndTakenNames) {
  TPdfDictFontType1* font = resources_->AddBase14Font("Helvetica", "F1");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(Flat(*font), "<</Type /Font /Subtype /Type1 /Encoding /WinAnsiEncoding /BaseFont /Helvetica>>");
  EXPECT_EQ(font->BaseFontName(), "Helvetica");
  // Helvetica's widths for H, e, l, l and o in thousandths of the font size, 2278 in all.
  EXPECT_EQ(font->TextWidth("Hello"), 722 + 556 + 222 + 222 + 556);
  // Taken before the refused call, so that any half-made entry or overwritten F1 would show as a
  // difference.
  const std::string before = resources_->Font()->AsString();
  EXPECT_EQ(resources_->AddBase14Font("Times-Roman", "F1"), nullptr);
  EXPECT_EQ(resources_->Font()->AsString(), before);
  EXPECT_EQ(resources_->EmbeddOpenTypeFont("Arial", "F1"), nullptr);
}

TEST_F(ResourceDictionaryTest, InstalledFontsFailClearlyWithoutAFontPlatform) {
  SetFontPlatform(nullptr);  // cases before this one in the process may have installed one
  EXPECT_EQ(resources_->EmbeddOpenTypeFont("Segoe UI", "F1"), nullptr);
  // The message must name the font asked for and say, in German, that it is not available.
  EXPECT_NE(resources_->LastError().find("Segoe UI"), std::string::npos);
  EXPECT_NE(resources_->LastError().find("nicht verfügbar"), std::string::npos);
  // Nothing was left behind: the name is still free.
  EXPECT_FALSE(resources_->Font()->ContainsKey("F1"));
}

// A platform that knows one font with round metrics.
class TFakeFontPlatform : public TFontPlatform {
 public:
  TFontMetrics GetFontMetrics(const std::string& name, TFontStyles) override {
    if (name != "Segoe UI") throw EFontPlatformError("unknown");
    TFontMetrics metrics;
    metrics.fomEMSquare = 2048;
    metrics.fomAscent = 2210;
    metrics.fomDescent = 514;
    metrics.fomCapEmHeight = 1434;
    metrics.fomItalicAngle = 0;
    // The order is left, top, right, bottom, in units of 2048 to the em.
    metrics.fomBBox = {-1024, 2048, 2048, -512};  // Top is the highest y
    metrics.fomAvgCharWidth = 1100;
    metrics.fomFirstChar = 32;
    metrics.fomLastChar = 34;
    return metrics;
  }
  bool GetCharacterWidths(const std::string&, TFontStyles, int32_t first, int32_t last,
                          std::vector<int32_t>& widths) override {
    // The range includes both ends, so 32 to 34 gives three widths.
    widths.assign(size_t(last - first + 1), 500);
    return true;
  }
  // The program of an installed sfnt font stands in (loading the font reads it).
  std::unique_ptr<TStream> LoadFontFromSystem(const std::string&, TFontStyles) override {
    return std::make_unique<TMemoryStream>(std::string_view(program));
  }
  std::string program;
  const std::vector<std::string>& ScreenFonts() override { return names_; }

 private:
  std::vector<std::string> names_{"Segoe UI"};
};

TEST_F(ResourceDictionaryTest, EmbeddedFontCarriesScaledMetricsAndProgram) {
  const std::filesystem::path file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(file)) KV_SKIP_MISSING() << "DejaVuSans.ttf is not installed";
  TFakeFontPlatform platform;
  const std::vector<uint8_t> bytes = ReadBytes(file);
  platform.program.assign(bytes.begin(), bytes.end());
  // The platform is a local object behind a process-wide pointer. It is unset right after the
  // call, before an assertion can leave the test and let the pointer outlive it.
  SetFontPlatform(&platform);
  TPdfDictFontTrueType* font = resources_->EmbeddOpenTypeFont("Segoe UI", "F1");
  SetFontPlatform(nullptr);
  ASSERT_NE(font, nullptr) << resources_->LastError();
  EXPECT_EQ(font->BaseFontName(), "Segoe UI");
  TPdfDictionary* descriptor = nullptr;
  ASSERT_TRUE(font->LookupDictionary("FontDescriptor", descriptor));
  std::string name;
  ASSERT_TRUE(descriptor->LookupName("FontName", name));
  // The descriptor's name has a six-letter tag and no space, while BaseFontName still answers with
  // the name that was asked for.
  EXPECT_EQ(name, "KVABCD+SegoeUI");
  // 2210/2048*1000 = 1079.1; 514 -> 251; the box -500 -250 1000 1000; 1100 -> 537.
  EXPECT_EQ(descriptor->Lookup("Ascent")->AsString(), "1079");
  EXPECT_EQ(descriptor->Lookup("Descent")->AsString(), "-251");
  // The platform's left, top, right, bottom become left, bottom, right, top: -1024, -512, 2048,
  // 2048, each divided by 2048 and multiplied by 1000.
  EXPECT_EQ(descriptor->Lookup("FontBBox")->AsString(), "[-500 -250 1000 1000]");
  EXPECT_EQ(font->Lookup("MissingWidth")->AsString(), "537");
  // Character widths are taken over as they are; scaled like the other metrics, 500 would have
  // become 244.
  EXPECT_EQ(font->LookupAndResolve("Widths")->AsString(), "[500 500 500]");
  auto* program = dynamic_cast<TPdfStream*>(descriptor->LookupAndResolve("FontFile3"));
  ASSERT_NE(program, nullptr);
  ASSERT_TRUE(program->Dictionary()->LookupName("Subtype", name));
  EXPECT_EQ(name, "OpenType");
  // The whole font program is embedded, byte for byte, although the tagged name looks like that of
  // a subset.
  EXPECT_EQ(program->Clone()->DecodedStreamAsString(), platform.program);
  EXPECT_TRUE(font->HasFontProgram());
}

TEST_F(ResourceDictionaryTest, FontListFollowsFontAndAssignRenamesByBaseFont) {
  resources_->AddBase14Font("Helvetica", "F1");
  resources_->AddBase14Font("Courier-Bold", "F2");
  TPdfFonts& fonts = resources_->Fonts();
  ASSERT_EQ(fonts.Count(), 2);
  EXPECT_EQ(fonts.Names(0), "F1");
  EXPECT_EQ(fonts.Names(1), "F2");
  resources_->AddBase14Font("Symbol", "F3");
  EXPECT_EQ(resources_->Fonts().Count(), 3);  // read anew
  TPdfFonts assigned(pdf_->Manager.get(), nullptr);
  // Assign names the entries by base font instead of by resource key, so F1 becomes Helvetica. The
  // font objects are shared, not copied, as the pointer comparison at the end shows.
  assigned.Assign(&resources_->Fonts());
  ASSERT_EQ(assigned.Count(), 3);
  EXPECT_EQ(assigned.Names(0), "Helvetica");
  EXPECT_EQ(assigned.Names(1), "Courier-Bold");
  EXPECT_EQ(assigned.GetFont(2), resources_->Fonts().GetFont(2));
}

}  // namespace
