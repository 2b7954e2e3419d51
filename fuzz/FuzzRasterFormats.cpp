// libFuzzer entry point for the image format readers: BMP, Windows icon, Apple icon, GIF,
// Photoshop, JPEG, JPEG 2000 and TIFF files, chosen by the KV_FUZZ_<format> definition.
//
// Each input goes through the format's content test, its properties and its load, and a JPEG file also
// through the check of its picture data (JpegDataLoss, which reads progressive scans without their
// coefficients). The readers must never crash, hang or read out of bounds; raising ERasterFormatError
// (or a stream error) is fine.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/Codec/JPegEx.h"
#include "Libraries/Codec/RasterFormats/Bmp.h"
#include "Libraries/Codec/RasterFormats/Gif.h"
#include "Libraries/Codec/RasterFormats/Icon.h"
#include "Libraries/Codec/RasterFormats/Jpeg.h"
#include "Libraries/Codec/RasterFormats/Psd.h"
#include "Libraries/Codec/RasterFormats/Tiff.h"

namespace {

#if defined(KV_FUZZ_Bmp)
using TFormat = TBMPRasterFormat;
#elif defined(KV_FUZZ_Ico)
using TFormat = TIcoRasterFormat;
#elif defined(KV_FUZZ_Icns)
using TFormat = TIcnsRasterFormat;
#elif defined(KV_FUZZ_Gif)
using TFormat = TGIFRasterFormat;
#elif defined(KV_FUZZ_Psd)
using TFormat = TPSDRasterFormat;
#elif defined(KV_FUZZ_Jpeg)
using TFormat = TJPEGRasterFormat;
#elif defined(KV_FUZZ_Jpeg2000)
using TFormat = TJPEG2000RasterFormat;
#elif defined(KV_FUZZ_Tiff)
using TFormat = TTIFFRasterFormat;
#else
#error "define the format to fuzz"
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small pictures keep every run short; the limit is the same guard the program has.
  SetRasterPixelLimit(1 << 22);
  TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  TFormat format;
  try {
    format.CanLoad(stream);
  } catch (const Exception&) {
  }
  TRasterImageProperties props;
  try {
    format.GetImageProperties(stream, 1, props);
  } catch (const Exception&) {
  }
#if defined(KV_FUZZ_Jpeg)
  try {
    JpegDataLoss({data, size});
  } catch (const Exception&) {
  }
#endif
  // The first page, and the last one of a file of several (a TIFF read by its directory offsets).
  for (int page : {0, props.Pages > 1 ? props.Pages - 1 : -1}) {
    if (page < 0) continue;
    try {
      stream.SetPosition(0);
      TBitmap32 bitmap;
      format.LoadImageFromStream(stream, bitmap, page);
      ApplyOrientation(bitmap, format.Orientation());
    } catch (const Exception&) {
    }
  }
  return 0;
}
