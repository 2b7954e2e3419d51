#include "Libraries/PDF/Engine/ImagePage.h"

#include <algorithm>
#include <cmath>

#include "Common/Exceptions.h"
#include "Common/Numbers.h"
#include "Libraries/PDF/Document/PageCopy.h"
#include "Libraries/PDF/Document/Pages/PdfObjPageAttributes.h"
#include "Libraries/PDF/Objects/PdfStream.h"

namespace {

int64_t PointsOf(int64_t pixels, int32_t dpi) {
  if (dpi < 2) return pixels;
  return int64_t(72.0 / dpi * double(pixels) + 0.5);
}

}  // namespace

TImagePageSize ImagePageSize(int64_t pixelsX, int64_t pixelsY, int32_t dpiX, int32_t dpiY) {
  const auto smallest = int64_t(TPdfObjPageAttributes::kMinPageSide);
  const auto largest = int64_t(TPdfObjPageAttributes::kMaxPageSide);
  double width = double(std::max<int64_t>(PointsOf(pixelsX, dpiX), 1));
  double height = double(std::max<int64_t>(PointsOf(pixelsY, dpiY), 1));
  const double longer = std::max(width, height);
  if (longer > double(largest)) {
    width *= double(largest) / longer;
    height *= double(largest) / longer;
  }
  return {int32_t(std::clamp<int64_t>(std::llround(width), smallest, largest)),
          int32_t(std::clamp<int64_t>(std::llround(height), smallest, largest))};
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
    procSet->AddName(name);
  resources->SetModified(true);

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
