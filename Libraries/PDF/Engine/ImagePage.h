// Pages that show one picture: the page size of a picture at its resolution, and a new last page of a
// document that draws an image XObject over its whole area.
//
// The page's content and resources are written straight into the objects the page refers to, so that
// the page is complete as soon as it is made: a streamed join writes it and its picture to the file at
// once instead of holding every picture of the run until the save.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/PDF/Document/PdfDocument.h"

class TPdfObjPageAttributes;

struct TImagePageSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

// Whole points: one point per pixel when the resolution is none a device has (SoundDpi), else
// Trunc(72 / dpi * pixels + 0.5). A page whose longer side would exceed the largest page side shrinks
// as a whole, and one whose shorter side would be below the smallest page side grows as a whole, both
// keeping the picture's proportions (rounded to whole points); only where both bounds cannot hold at
// once is the short side brought up to the smallest.
TImagePageSize ImagePageSize(int64_t pixelsX, int64_t pixelsY, int32_t dpiX, int32_t dpiY);

// The resolution a picture is recognised at: its own where its file states one a device has under which
// the picture is no larger than the largest sheet a scanner takes (48 inches on its longer side);
// else (none stated, or one that makes a camera's photo larger than a poster) 300 dots per inch, at which
// recognition needs no enlargement.
struct TOcrResolution {
  int32_t X = 300;
  int32_t Y = 300;
};
inline constexpr double kLargestScannedInches = 48;
TOcrResolution OcrResolution(int64_t pixelsX, int64_t pixelsY, int32_t dpiX, int32_t dpiY, bool stated);

// A stream /Type /Metadata /Subtype /XML holding the XMP text, registered in the document.
std::unique_ptr<TPdfReference> AddXmpMetadataStream(TPdfObjectManager& manager, const std::string& xmp);

// Appends a page of the size (an ImagePageSize) that shows image (registered here) as /Im1 over the whole
// page; procSets the /ProcSet does not hold yet are appended to it, and the page has no /Font. Returns
// the page.
TPdfObjPageAttributes* AppendImagePage(TPdfDocument& document, TImagePageSize size,
                                       std::unique_ptr<TPdfStream> image,
                                       std::initializer_list<const char*> procSets);

// The pixel data of a PNG file as they stand in the file (its zlib stream, rows with their PNG
// filters), for a picture that a PDF reader decodes to the same samples with /Predictor 15: not
// interlaced, of the colour type (0 gray, 2 RGB, 3 palette) and bit depth asked, of the given size, and
// without a transparency chunk unless it is allowed (a palette's alphas go into a soft mask of their
// own). Empty when the file is none such (or cannot be read).
std::vector<uint8_t> PngPixelStream(const std::string& fileName, int colorType, int bitDepth, int32_t width,
                                    int32_t height, bool transparencyAllowed = false);
// 8-bit gray or RGB without a transparent colour.
inline std::vector<uint8_t> PngPixelStream(const std::string& fileName, bool rgb, int32_t width,
                                           int32_t height) {
  return PngPixelStream(fileName, rgb ? 2 : 0, 8, width, height);
}
