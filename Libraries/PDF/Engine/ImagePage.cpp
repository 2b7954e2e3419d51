/*
 * Turns a picture into a page: works out the page's size in points, appends a page that draws the
 * picture, and lifts a PNG file's compressed pixels out without decoding them. The computed size
 * serves both as the new page's size and as the matrix that stretches the image over it. The image
 * itself goes to the document's object manager, and the page's resources hold just a reference to
 * it. The PNG reader walks the file chunk by chunk and gives an empty vector as soon as something
 * does not match what was asked.
 */
#include "Libraries/PDF/Engine/ImagePage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Libraries/Codec/RasterFormats.h"
#include "Libraries/PDF/Document/PageCopy.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

// The side in points, not yet rounded: one point per pixel without a resolution a device has.
double PointsOf(int64_t pixels, int32_t dpi) {
  if (SoundDpi(dpi) == 0) return double(pixels);
  // 2480 pixels at 300 dpi give 595.2 points.
  return 72.0 / dpi * double(pixels);
}

}  // namespace

TImagePageSize ImagePageSize(int64_t pixelsX, int64_t pixelsY, int32_t dpiX, int32_t dpiY) {
  const double smallest = TPdfObjPageAttributes::kMinPageSide, largest = TPdfObjPageAttributes::kMaxPageSide;
  // Each side counts as at least one point, so the divisions by longer and shorter below never
  // meet a zero.
  double width = std::max(PointsOf(pixelsX, dpiX), 1.0), height = std::max(PointsOf(pixelsY, dpiY), 1.0);
  // The page grows or shrinks as a whole, keeping the picture's proportions; only a picture too long
  // and thin for both bounds at once is stretched along its short side.
  const double longer = std::max(width, height), shorter = std::min(width, height);
  double scale = 1;
  // The short side is compared after rounding, so one that rounds up to the smallest is not
  // scaled. When growing, the lower of the two factors wins, which keeps the long side within the
  // largest.
  if (longer > largest)
    scale = largest / longer;
  else if (std::round(shorter) < smallest)
    scale = std::min(smallest / shorter, largest / longer);
  width *= scale;
  height *= scale;
  // Shrinking can push the short side of a thin picture below the smallest; the clamp brings it
  // back up.
  return {int32_t(std::clamp(std::round(width), smallest, largest)),
          int32_t(std::clamp(std::round(height), smallest, largest))};
}

TOcrResolution OcrResolution(int64_t pixelsX, int64_t pixelsY, int32_t dpiX, int32_t dpiY, bool stated) {
  // Zero resolutions are ruled out before the divisions. 14400 pixels at 300 dpi make exactly 48
  // inches and keep their resolution; 4000 pixels at 72 dpi make 55.6 inches and get the default.
  if (!stated || SoundDpi(dpiX) == 0 || SoundDpi(dpiY) == 0 ||
      std::max(double(pixelsX) / dpiX, double(pixelsY) / dpiY) > kLargestScannedInches)
    return {};
  return {dpiX, dpiY};
}

std::unique_ptr<TPdfReference> AddXmpMetadataStream(TPdfObjectManager& manager, const std::string& xmp) {
  auto metadata = std::make_unique<TPdfStream>();
  metadata->Dictionary()->AddName("Type", "Metadata");
  metadata->Dictionary()->AddName("Subtype", "XML");
  metadata->PdfStream().WriteBuffer(xmp.data(), int64_t(xmp.size()));
  return manager.AddObjectRef(std::move(metadata));
}

TPdfObjPageAttributes* AppendImagePage(TPdfDocument& document, TImagePageSize size,
                                       std::unique_ptr<TPdfStream> image,
                                       std::initializer_list<const char*> procSets) {
  TPdfObjectManager& manager = document.PdfObjectManager();
  TPdfObjPageAttributes* page = InsertPage(document, document.PageCount(), size.Width, size.Height);
  TPdfDictionary* resources = nullptr;
  TPdfStream* contents = nullptr;
  KV_ASSERT(page->LookupDictionary("Resources", resources) && page->LookupStream("Contents", contents));
  auto xObjects = std::make_unique<TPdfDictionary>();
  xObjects->Add("Im1", manager.AddObjectRef(std::move(image)));
  resources->Add("XObject", std::move(xObjects));
  TPdfArray* procSet = nullptr;
  if (!resources->LookupArray("ProcSet", procSet))
    procSet = resources->Add("ProcSet", std::make_unique<TPdfArray>());
  for (const char* name : procSets)
    if (procSet->IndexOf(name) < 0) procSet->AddName(name);
  // A picture needs no font: the empty font dictionary of a new page goes (a text layer adds its own).
  TPdfDictionary* fonts = nullptr;
  if (resources->LookupDictionary("Font", fonts) && fonts->Count() == 0) resources->DeleteKey("Font");
  resources->SetModified(true);

  // An image XObject fills a square of one unit, so the matrix scales it to the page: 595 by 842
  // points gives "595 0 0 842 0 0 cm". The q and Q keep that scaling from reaching content added
  // later.
  const std::string drawing =
      "q\n" + IntToStr(size.Width) + " 0 0 " + IntToStr(size.Height) + " 0 0 cm\n/Im1 Do\nQ\n";
  contents->DecodedData().Clear();
  contents->DecodedData().WriteBuffer(drawing.data(), int64_t(drawing.size()));
  contents->SetDecoded();
  contents->EncodeStream();
  contents->SetModified(true);
  // The page's own copy of its content was read before the drawing went in; the next reader loads
  // the drawing.
  page->ClearContent();
  return page;
}

std::vector<uint8_t> PngPixelStream(const std::string& fileName, int colorType, int bitDepth, int32_t width,
                                    int32_t height, bool transparencyAllowed) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return {};
  file.seekg(0, std::ios::end);
  const std::streamoff fileSize = file.tellg();
  file.seekg(0);
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t signature[8] = {};
  if (fileSize < 8 || !file.read(reinterpret_cast<char*>(signature), 8) ||
      std::memcmp(signature, kSignature, 8) != 0)
    return {};
  auto big = [](const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  std::vector<uint8_t> data;
  std::streamoff position = 8;
  bool header = false;
  for (;;) {
    uint8_t head[8];
    // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. This test also
    // keeps the subtraction below from going negative, and ends the walk with an empty result when
    // the file stops before IEND.
    if (position + 12 > fileSize || !file.read(reinterpret_cast<char*>(head), 8)) return {};
    const uint32_t length = big(head);
    const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    // The chunk with its checksum must lie within the file.
    if (length > uint64_t(fileSize - position - 12)) return {};
    if (!header) {
      uint8_t ihdr[13];
      // IHDR must come first. Its bytes 8, 9 and 12 are the bit depth, colour type and interlace
      // method.
      if (type != "IHDR" || length != 13 || !file.read(reinterpret_cast<char*>(ihdr), 13)) return {};
      if (big(ihdr) != uint32_t(width) || big(ihdr + 4) != uint32_t(height) || ihdr[8] != bitDepth ||
          ihdr[9] != colorType || ihdr[12] != 0)
        return {};
      header = true;
      file.seekg(4, std::ios::cur);
    } else if (type == "IDAT") {
      const size_t start = data.size();
      // The zlib stream may be split over several IDAT chunks, so their data are joined in file
      // order. The length was checked against the file's size, which bounds this allocation.
      data.resize(start + length);
      if (!file.read(reinterpret_cast<char*>(data.data() + start), length)) return {};
      file.seekg(4, std::ios::cur);
    } else if (type == "tRNS" && !transparencyAllowed) {
      return {};
    } else if (type == "IEND") {
      return data;
    } else {
      file.seekg(std::streamoff(length) + 4, std::ios::cur);
    }
    // Keeps step with the read position, which every branch leaves behind the checksum: 8 after
    // the signature, 33 after IHDR (8 + 13 + 12).
    position += std::streamoff(length) + 12;
  }
}
