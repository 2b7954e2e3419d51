#include "Libraries/Codec/RasterFormats/Svg.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>

#include "Libraries/Codec/ByteView.h"

namespace {

constexpr double kSvgResolution = 72;

struct TGObjectUnref {
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
using THandle = std::unique_ptr<RsvgHandle, TGObjectUnref>;

// The parsed document, or the parser's message in error.
THandle OpenDocument(TStream& stream, std::string& error) {
  const std::vector<uint8_t> bytes = ReadWholeStream(stream);
  GError* failure = nullptr;
  THandle handle(rsvg_handle_new_from_data(bytes.data(), bytes.size(), &failure));
  if (!handle) {
    error = failure && failure->message ? failure->message : "not an SVG document";
    if (failure) g_error_free(failure);
    return nullptr;
  }
  rsvg_handle_set_dpi(handle.get(), kSvgResolution);
  return handle;
}

// The drawing size: the view box when the document has one, else its own width and height.
struct TSvgSize {
  double width = 0, height = 0;
};

TSvgSize DocumentSize(RsvgHandle* handle) {
  gboolean hasWidth = false, hasHeight = false, hasViewBox = false;
  RsvgLength width{}, height{};
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);
  if (hasViewBox) return {viewBox.width, viewBox.height};
  double w = 0, h = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h))
    throw ERasterFormatError("SVG document without a size or view box");
  return {w, h};
}

// Whole pixels of a size as the properties report it (rounded half up).
int Rounded(double v) {
  return std::isfinite(v) && v > 0 && v < 2e9 ? int(v + 0.5) : 0;
}

}  // namespace

bool TSVGRasterFormat::DoCanLoad(TStream& stream) {
  std::string error;
  return OpenDocument(stream, error) != nullptr;
}

bool TSVGRasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  try {
    std::string error;
    const THandle handle = OpenDocument(stream, error);
    if (!handle) return false;
    const TSvgSize size = DocumentSize(handle.get());
    props.Width = Rounded(size.width);
    props.Height = Rounded(size.height);
    props.Pages = 1;
    props.XRes = props.YRes = int(kSvgResolution);
    props.Orientation = TRasterImageOrientation::rioNotSpecified;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TSVGRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int) {
  std::string error;
  const THandle handle = OpenDocument(stream, error);
  if (!handle) throw ERasterFormatError("damaged SVG document: " + error);
  const TSvgSize size = DocumentSize(handle.get());
  width_ = Rounded(size.width);
  height_ = Rounded(size.height);
  dpiX_ = dpiY_ = int(kSvgResolution);
  // The bitmap takes the whole pixels of the drawing rectangle.
  const double w = std::isfinite(size.width) ? std::trunc(size.width) : 0;
  const double h = std::isfinite(size.height) ? std::trunc(size.height) : 0;
  CheckRasterSize(int64_t(std::min(w, 4e9)), int64_t(std::min(h, 4e9)));
  bitmap.SetSize(int(w), int(h));
  // On opaque white every pixel stays opaque, so cairo's premultiplied pixels are plain ARGB.
  bitmap.Clear(clWhite32);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(bitmap.Bits()), CAIRO_FORMAT_ARGB32, bitmap.Width(), bitmap.Height(),
      bitmap.Width() * 4);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, size.width, size.height};
  GError* failure = nullptr;
  const bool drawn = rsvg_handle_render_document(handle.get(), cr, &viewport, &failure);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  if (!drawn) {
    error = failure && failure->message ? failure->message : "drawing failed";
    if (failure) g_error_free(failure);
    throw ERasterFormatError("SVG document could not be drawn: " + error);
  }
  bitmap.Changed();
}
