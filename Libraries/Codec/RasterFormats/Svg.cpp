#include "Libraries/Codec/RasterFormats/Svg.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <cmath>

#include "Common/DynamicLibrary.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/ByteView.h"

namespace {

constexpr double kSvgResolution = 72;

// librsvg brings cairo, pango, GLib and ICU with it: some ten megabytes in every process that maps them,
// and most runs never see an SVG file. So the library is loaded on the first SVG document; its
// dependencies (cairo, GObject, GLib) answer through the same handle.
struct TSvgApi {
  RsvgHandle* (*handle_new_from_data)(const guint8*, gsize, GError**) = nullptr;
  void (*handle_set_dpi)(RsvgHandle*, double) = nullptr;
  void (*handle_get_intrinsic_dimensions)(RsvgHandle*, gboolean*, RsvgLength*, gboolean*, RsvgLength*,
                                          gboolean*, RsvgRectangle*) = nullptr;
  gboolean (*handle_get_intrinsic_size_in_pixels)(RsvgHandle*, gdouble*, gdouble*) = nullptr;
  gboolean (*handle_render_document)(RsvgHandle*, cairo_t*, const RsvgRectangle*, GError**) = nullptr;
  void (*object_unref)(gpointer) = nullptr;
  void (*error_free)(GError*) = nullptr;
  cairo_surface_t* (*image_surface_create_for_data)(unsigned char*, cairo_format_t, int, int, int) = nullptr;
  cairo_t* (*create)(cairo_surface_t*) = nullptr;
  void (*destroy)(cairo_t*) = nullptr;
  void (*surface_finish)(cairo_surface_t*) = nullptr;
  void (*surface_destroy)(cairo_surface_t*) = nullptr;
  std::string LoadError;
};

// The bound library; raises the reason when it cannot be loaded.
const TSvgApi& SvgApi() {
  static const TSvgApi api =
      BindLibraryOnFirstUse<TSvgApi>("librsvg-2.so.2", "SVG", [](void* library, TSvgApi& t) {
        return BindSymbol(library, "rsvg_handle_new_from_data", t.handle_new_from_data) &&
               BindSymbol(library, "rsvg_handle_set_dpi", t.handle_set_dpi) &&
               BindSymbol(library, "rsvg_handle_get_intrinsic_dimensions",
                          t.handle_get_intrinsic_dimensions) &&
               BindSymbol(library, "rsvg_handle_get_intrinsic_size_in_pixels",
                          t.handle_get_intrinsic_size_in_pixels) &&
               BindSymbol(library, "rsvg_handle_render_document", t.handle_render_document) &&
               BindSymbol(library, "g_object_unref", t.object_unref) &&
               BindSymbol(library, "g_error_free", t.error_free) &&
               BindSymbol(library, "cairo_image_surface_create_for_data", t.image_surface_create_for_data) &&
               BindSymbol(library, "cairo_create", t.create) &&
               BindSymbol(library, "cairo_destroy", t.destroy) &&
               BindSymbol(library, "cairo_surface_finish", t.surface_finish) &&
               BindSymbol(library, "cairo_surface_destroy", t.surface_destroy);
      });
  if (!api.LoadError.empty()) throw ERasterFormatError(api.LoadError);
  return api;
}

struct TGObjectUnref {
  void operator()(RsvgHandle* handle) const { SvgApi().object_unref(handle); }
};
using THandle = std::unique_ptr<RsvgHandle, TGObjectUnref>;

// The library's message is English and stays out of the texts, which say what failed.
void FreeError(GError* failure) {
  if (failure) SvgApi().error_free(failure);
}

constexpr const char* kSvgDamaged = "das SVG-Dokument ist beschädigt";

// librsvg inflates a compressed document whole and keeps every element it parses (some kilobytes
// each), so what it is handed is bounded first: the text, inflated, and the number of its elements.
constexpr size_t kSvgMaxTextBytes = size_t(64) << 20;
constexpr size_t kSvgMaxElements = 100000;

// A document beyond those bounds.
class ESvgTooLarge : public ERasterFormatError {
 public:
  using ERasterFormatError::ERasterFormatError;
};

[[noreturn]] void RefuseLargeText() {
  throw ESvgTooLarge(FormatMessageText("das SVG-Dokument ist entpackt größer als %d MB",
                                       {std::to_string(kSvgMaxTextBytes >> 20)}));
}

// The text of a gzip-compressed document, inflated up to the bound.
std::vector<uint8_t> Inflated(const std::vector<uint8_t>& packed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) throw ERasterFormatError(kSvgDamaged);
  std::vector<uint8_t> text;
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = uInt(packed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    if (text.size() >= kSvgMaxTextBytes) {
      inflateEnd(&z);
      RefuseLargeText();
    }
    const size_t done = text.size();
    text.resize(std::min(kSvgMaxTextBytes, done + (size_t(1) << 16)));
    z.next_out = text.data() + done;
    z.avail_out = uInt(text.size() - done);
    status = inflate(&z, Z_NO_FLUSH);
    text.resize(text.size() - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_in > 0) status = Z_OK;  // only the output was full
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) throw ERasterFormatError(kSvgDamaged);
  return text;
}

// The document's text as librsvg may have it: inflated when it is compressed, and within the bounds.
std::vector<uint8_t> DocumentText(TStream& stream) {
  std::vector<uint8_t> bytes = ReadWholeStream(stream);
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) bytes = Inflated(bytes);
  if (bytes.size() > kSvgMaxTextBytes) RefuseLargeText();
  // Every "<" that opens no end tag, comment, declaration or instruction starts an element: text holds
  // none of its own, so only comments and text sections can hold more, and those are counted too.
  size_t elements = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == '<' && bytes[i + 1] != '/' && bytes[i + 1] != '!' && bytes[i + 1] != '?' &&
        ++elements > kSvgMaxElements)
      throw ESvgTooLarge(
          FormatMessageText("das SVG-Dokument hat mehr als %d Elemente", {std::to_string(kSvgMaxElements)}));
  return bytes;
}

// The parsed document, or null.
THandle OpenDocument(TStream& stream) {
  const TSvgApi& api = SvgApi();
  const std::vector<uint8_t> bytes = DocumentText(stream);
  GError* failure = nullptr;
  THandle handle(api.handle_new_from_data(bytes.data(), bytes.size(), &failure));
  FreeError(failure);
  if (handle) api.handle_set_dpi(handle.get(), kSvgResolution);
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
  SvgApi().handle_get_intrinsic_dimensions(handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox,
                                           &viewBox);
  if (hasViewBox) return {viewBox.width, viewBox.height};
  double w = 0, h = 0;
  if (!SvgApi().handle_get_intrinsic_size_in_pixels(handle, &w, &h))
    throw ERasterFormatError("das SVG-Dokument hat weder eine Größe noch einen Ansichtsbereich");
  return {w, h};
}

// Whole pixels of a size as the properties report it (rounded half up).
int Rounded(double v) {
  return std::isfinite(v) && v > 0 && v < 2e9 ? int(v + 0.5) : 0;
}

}  // namespace

bool TSVGRasterFormat::DoCanLoad(TStream& stream) {
  try {
    return OpenDocument(stream) != nullptr;
  } catch (const ESvgTooLarge&) {
    return true;  // an SVG document, which loading refuses with the cause
  } catch (const ERasterFormatError&) {
    return false;
  }
}

bool TSVGRasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  try {
    const THandle handle = OpenDocument(stream);
    if (!handle) return Refuse(kSvgDamaged);
    const TSvgSize size = DocumentSize(handle.get());
    props.Width = Rounded(size.width);
    props.Height = Rounded(size.height);
    props.Pages = 1;
    props.XRes = props.YRes = int(kSvgResolution);
    props.Orientation = TRasterImageOrientation::rioNotSpecified;
    return true;
  } catch (const std::exception& error) {
    return Refuse(error.what());
  }
}

void TSVGRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int) {
  const THandle handle = OpenDocument(stream);
  if (!handle) throw ERasterFormatError(kSvgDamaged);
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
  const TSvgApi& api = SvgApi();
  cairo_surface_t* surface =
      api.image_surface_create_for_data(reinterpret_cast<unsigned char*>(bitmap.Bits()), CAIRO_FORMAT_ARGB32,
                                        bitmap.Width(), bitmap.Height(), bitmap.Width() * 4);
  cairo_t* cr = api.create(surface);
  const RsvgRectangle viewport{0, 0, size.width, size.height};
  GError* failure = nullptr;
  const bool drawn = api.handle_render_document(handle.get(), cr, &viewport, &failure);
  api.destroy(cr);
  api.surface_finish(surface);
  api.surface_destroy(surface);
  FreeError(failure);
  if (!drawn) throw ERasterFormatError("das SVG-Dokument kann nicht gezeichnet werden");
  bitmap.Changed();
}
