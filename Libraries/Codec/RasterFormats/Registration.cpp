#include "Libraries/Codec/RasterFormats/Registration.h"

#include <mutex>

#include "Libraries/Codec/RasterFormats/Bmp.h"
#include "Libraries/Codec/RasterFormats/Png.h"

void RegisterRasterFormats() {
  static std::once_flag once;
  std::call_once(once, [] {
    using enum TRasterFormatOption;
    using enum TRasterImageFormat;
    // The order is the order of both lookups: it decides which class a shared code or extension finds.
    RegisterRasterFormat(RasterFormatClassOf<TBMPRasterFormat>(), rifBitmap, "Windows Bitmap",
                         {roLoadStream, roLoadFile, roSaveStream, roSaveFile}, ".bmp;.dib;");
    RegisterRasterFormat(RasterFormatClassOf<TPNGRasterFormat>(), rifPNG, "Portable Network Graphics",
                         {roLoadStream, roLoadFile, roSaveStream, roSaveFile, roHasAlpha}, ".png;");
  });
}
