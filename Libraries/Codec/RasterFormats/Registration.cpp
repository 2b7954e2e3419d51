/*
 * Enters the raster format classes in the program's list, each with its format code, display name,
 * options and file extensions. The work is done by one function that may be called repeatedly and
 * from several threads, as a once flag lets a single run complete. A new format needs an entry
 * here, and its place matters when it shares a code or an extension with another.
 */
#include "Libraries/Codec/RasterFormats/Registration.h"

#include <mutex>

#include "Libraries/Codec/RasterFormats/Bmp.h"
#include "Libraries/Codec/RasterFormats/Gif.h"
#include "Libraries/Codec/RasterFormats/Icon.h"
#include "Libraries/Codec/RasterFormats/Jpeg.h"
#include "Libraries/Codec/RasterFormats/Png.h"
#include "Libraries/Codec/RasterFormats/Psd.h"
#include "Libraries/Codec/RasterFormats/Svg.h"
#include "Libraries/Codec/RasterFormats/Tiff.h"

void RegisterRasterFormats() {
  static std::once_flag once;
  // Threads that arrive during the first run wait until it ends, so no caller returns to a
  // half-filled list. If a registration throws, the flag stays unset and the next call starts
  // again from the first entry.
  std::call_once(once, [] {
    using enum TRasterFormatOption;
    using enum TRasterImageFormat;
    // The order is the order of both lookups: it decides which class a shared code or extension finds.
    RegisterRasterFormat(RasterFormatClassOf<TBMPRasterFormat>(), rifBitmap, "Windows Bitmap",
                         {roLoadStream, roLoadFile, roSaveStream, roSaveFile}, ".bmp;.dib;");
    RegisterRasterFormat(RasterFormatClassOf<TPNGRasterFormat>(), rifPNG, "Portable Network Graphics",
                         {roLoadStream, roLoadFile, roSaveStream, roSaveFile, roHasAlpha}, ".png;");
    RegisterRasterFormat(
        RasterFormatClassOf<TGIFRasterFormat>(), rifGIF, "Compuserve GIF",
        {roLoadStream, roLoadFile, roSaveStream, roSaveFile, roMultiPage, roHasAlpha, roComment}, ".gif;");
    RegisterRasterFormat(RasterFormatClassOf<TSVGRasterFormat>(), rifSVG, "Scalable Vector Graphic (SVG)",
                         {roLoadStream, roLoadFile, roHasAlpha}, ".svg;.svgz;");
    // This entry has to stay ahead of the Apple icons: both carry rifICO, and a lookup by code is
    // meant to end here.
    RegisterRasterFormat(RasterFormatClassOf<TIcoRasterFormat>(), rifICO, "Windows Icon/Cursor",
                         {roLoadStream, roLoadFile, roSaveStream, roSaveFile}, ".ico;.cur;");
    // Apple icons share the icon code, so only their extension finds them.
    RegisterRasterFormat(RasterFormatClassOf<TIcnsRasterFormat>(), rifICO, "Apple Icon Image",
                         {roLoadStream, roLoadFile}, ".icns;");
    RegisterRasterFormat(
        RasterFormatClassOf<TJPEGRasterFormat>(), rifJPEG, "JPEG Image",
        {roLoadStream, roLoadFile, roSaveStream, roSaveFile, roLossy, roExif, roIptc, roComment},
        ".jpg;.jpeg;.jpe;.jfif;.jif;");
    RegisterRasterFormat(RasterFormatClassOf<TJPEG2000RasterFormat>(), rifJPEG2000, "JPEG 2000 Image",
                         {roLoadStream, roLoadFile, roSaveStream, roSaveFile, roXMPMetaData}, ".jp2;.j2k;");
    // ".pdd" files reach this class through the substring search of the extension lookup.
    RegisterRasterFormat(RasterFormatClassOf<TPSDRasterFormat>(), rifPhotoshop, "Photoshop Image",
                         {roLoadStream, roLoadFile, roSaveStream, roSaveFile}, ".psd;*.pdd;");
    // TIFF has roSaveFile without roSaveStream, so it is offered for saving to a file but not to a
    // stream.
    RegisterRasterFormat(RasterFormatClassOf<TTIFFRasterFormat>(), rifTIFF, "TIFF Bilder",
                         {roLoadStream, roLoadFile, roSaveFile, roMultiPage, roHasAlpha}, ".tiff;.tif;");
  });
}
