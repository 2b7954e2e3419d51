// The image XObjects of the corpus files against poppler's view of them: colour space, components,
// bits, size and compression as `pdfimages -list` reports them, and decoded samples equal to the
// pixels `pdfimages -png` writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Libraries/PDF/Content/PdfImage.h"
#include "Libraries/PDF/Document/PdfDocument.h"
#include "Libraries/PDF/File/ObjectManager.h"
#include "Libraries/PDF/File/PdfDictTrailer.h"
#include "support/TestSupport.h"

namespace {

struct TListedImage {
  int32_t Number = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  std::string Color;
  int32_t Components = 0;
  int32_t Bits = 0;
  std::string Encoding;
  int32_t Object = 0;
  int32_t Generation = 0;
};

// The image XObjects pdfimages lists (inline images are the content parser's).
std::vector<TListedImage> ListImages(const std::filesystem::path& file) {
  std::string out;
  RunProgram({"pdfimages", "-list", file.string()}, &out);
  std::vector<TListedImage> images;
  std::istringstream lines(out);
  std::string line;
  for (int header = 0; header < 2 && std::getline(lines, line); ++header) {
  }
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    TListedImage image;
    std::string page, type, interpolate, object;
    fields >> page >> image.Number >> type >> image.Width >> image.Height >> image.Color >>
        image.Components >> image.Bits >> image.Encoding >> interpolate >> object;
    if (!fields || object == "[inline]") continue;
    image.Object = std::stoi(object);
    fields >> image.Generation;
    images.push_back(image);
  }
  return images;
}

// The names pdfimages gives the space of an image and its compression.
std::string ColorLabel(const TPdfImage& image) {
  if (!image.ColorSpace()) return "-";
  switch (image.ColorSpace()->ColorSpaceType()) {
    case cstDeviceGray:
    case cstCalGray:
      return "gray";
    case cstDeviceRgb:
    case cstCalRgb:
      return "rgb";
    case cstDeviceCmyk:
      return "cmyk";
    case cstLab:
      return "lab";
    case cstIccBased:
      return "icc";
    case cstIndexed:
      return "index";
    case cstSeparation:
      return "sep";
    case cstDeviceN:
      return "devn";
    default:
      return "?";
  }
}

std::string EncodingLabel(const TPdfImage& image) {
  switch (image.ImageFilter()) {
    case sfDCT:
      return "jpeg";
    case sfCCITTFax:
      return "ccitt";
    case sfJBig2:
      return "jbig2";
    case sfJPeg2000:
      return "jpx";
    default:
      return "image";
  }
}

TPdfStream* StreamOf(TPdfDocument& document, int32_t object, int32_t generation) {
  TPdfBaseObject* found = document.PdfObjectManager().GetObjectByID(object, generation);
  TPdfBaseObject* resolved = found ? found->AsObject() : nullptr;
  return resolved && resolved->ObjectType() == otStream ? static_cast<TPdfStream*>(resolved) : nullptr;
}

class PdfImageCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_CORPUS();
    KV_REQUIRE_PROGRAMS("pdfimages");
  }
};

TEST_F(PdfImageCorpus, EveryImageHasTheListedSpaceComponentsAndSize) {
  int32_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf") continue;
    const std::string name = entry.path().filename().string();
    const std::vector<TListedImage> listed = ListImages(entry.path());
    if (listed.empty()) continue;
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument(entry.path().string(), true)) << name;
    for (const TListedImage& expected : listed) {
      SCOPED_TRACE(name + " object " + std::to_string(expected.Object));
      TPdfStream* stream = StreamOf(document, expected.Object, expected.Generation);
      ASSERT_NE(stream, nullptr);
      TPdfImage image(*stream);
      EXPECT_EQ(ColorLabel(image), expected.Color);
      EXPECT_EQ(image.ColorComponents(), expected.Components);
      ASSERT_NE(image.ColorSpace()->BaseColorSpace(), nullptr);
      EXPECT_EQ(image.BitsPerComponent(), expected.Bits);
      EXPECT_EQ(image.Width(), expected.Width);
      EXPECT_EQ(image.Height(), expected.Height);
      EXPECT_EQ(EncodingLabel(image), expected.Encoding);
      ++compared;
    }
  }
  EXPECT_GE(compared, 100);
}

// Every image stream of every corpus file, damaged ones included, is read or refused with an image
// error: never a crash, never another exception.
TEST_F(PdfImageCorpus, EveryImageStreamIsReadOrRefused) {
  int32_t read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "pdf")) {
    if (entry.path().extension() != ".pdf") continue;
    TPdfDocument document;
    if (!document.OpenDocument(entry.path().string(), true)) continue;
    TPdfObjectManager& objects = document.PdfObjectManager();
    int32_t size = 0;
    if (TPdfDictTrailer* trailer = objects.GetUpdate(objects.UpdateCount() - 1))
      trailer->LookupInteger("Size", size);
    for (int32_t number = 1; number < std::min(size, 5000); ++number) {
      TPdfStream* stream = nullptr;
      try {
        stream = StreamOf(document, number, 0);
      } catch (const Exception&) {
        continue;  // damaged objects are the parser's business
      }
      std::string subtype;
      if (!stream || !stream->Dictionary()->LookupName("Subtype", subtype) || subtype != "Image") continue;
      try {
        TPdfImage image(*stream);
        image.ReadSamples();
        ++read;
      } catch (const EPdfImageError&) {
      }
    }
  }
  EXPECT_GE(read, 100);
}

// The samples of gray and RGB images equal the pixels of the PNG files pdfimages writes (it turns
// CMYK into RGB with a conversion of its own, so CMYK images are left out). Samples of fewer than 8 bits are
// compared spread over 0..255, as pdfimages writes them.
TEST_F(PdfImageCorpus, SamplesEqualThePixelsPdfimagesWrites) {
  KV_REQUIRE_PROGRAMS("convert");
  TScratchDir dir;
  int32_t compared = 0;
  int32_t faxCompared = 0;
  for (const char* file :
       {"image-streams-small.pdf", "png-filters.pdf", "empty-decode-parms.pdf", "numeric-and-string-1.pdf"}) {
    const std::filesystem::path path = CorpusDir() / "pdf" / file;
    const std::string prefix = (dir / std::filesystem::path(file).stem()).string();
    ASSERT_EQ(RunProgram({"pdfimages", "-png", path.string(), prefix}), 0) << file;
    TPdfDocument document;
    ASSERT_TRUE(document.OpenDocument(path.string(), true)) << file;
    for (const TListedImage& listed : ListImages(path)) {
      if (listed.Color != "gray" && listed.Color != "rgb") continue;
      SCOPED_TRACE(std::string(file) + " object " + std::to_string(listed.Object));
      char number[16];
      std::snprintf(number, sizeof number, "-%03d.png", listed.Number);
      TPdfStream* stream = StreamOf(document, listed.Object, listed.Generation);
      ASSERT_NE(stream, nullptr);
      const TPdfImage image(*stream);
      std::string pixels;
      std::vector<uint8_t> samples;
      if (listed.Bits == 16) {
        // pdfimages writes 16-bit images wrongly (pdftoppm draws them right): the samples are
        // compared with the stream data qpdf decodes instead.
        ASSERT_EQ(RunProgram({"qpdf", "--show-object=" + std::to_string(listed.Object),
                              "--filtered-stream-data", path.string()},
                             &pixels),
                  0);
        samples = image.ReadSamples();
      } else {
        ASSERT_EQ(RunProgram({"convert", prefix + number, "-depth", "8",
                              (listed.Color == "gray" ? "gray:-" : "rgb:-")},
                             &pixels),
                  0);
        samples = image.ReadSamples8();
      }
      ASSERT_EQ(samples.size(), pixels.size());
      EXPECT_TRUE(
          std::equal(samples.begin(), samples.end(), reinterpret_cast<const uint8_t*>(pixels.data())));
      ++compared;
      if (listed.Encoding == "ccitt") ++faxCompared;
    }
  }
  EXPECT_GE(compared, 15);
  EXPECT_EQ(faxCompared, 2);  // the two Group 4 pages of numeric-and-string-1.pdf
}

}  // namespace
