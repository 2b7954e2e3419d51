#include "Libraries/Codec/RasterFormats/Tiff.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "Common/AtomicFile.h"
#include "Common/Exceptions.h"
#include "Common/Stream.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/Bitmap32ImageConv.h"
#include "Libraries/Codec/ByteView.h"

// libtiff reports errors through handlers given to each open file (never the process-wide ones, so
// that two files on two threads keep their messages apart). The handlers only record the first
// error; it is raised once the library call has returned.

namespace {

// libtiff's largest single allocation for one file (strip buffers, tag arrays).
constexpr tmsize_t kTiffMaxSingleAlloc = tmsize_t(256) << 20;

struct TTiffLog {
  bool hasError = false;
  char message[1001] = {};
  char module[256] = {};
};

int RecordTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* log = static_cast<TTiffLog*>(user);
  if (!log->hasError) {
    log->hasError = true;
    std::vsnprintf(log->message, sizeof log->message, fmt, ap);
    std::snprintf(log->module, sizeof log->module, "%s", module ? module : "");
  }
  return 1;
}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// What the client procedures work on: a stream, and for reading the same bytes as a mapped view
// (libtiff reads some layouts, tiles at the picture's edges among them, only through a mapping).
struct TTiffClient {
  TStream* stream = nullptr;
  std::span<const uint8_t> mapped;
};

TStream* StreamOf(thandle_t h) {
  return static_cast<TTiffClient*>(h)->stream;
}

// Client procedures over a TStream; stream errors become the library's failure results.
tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t size) {
  try {
    return tmsize_t(ReadAtMost(*StreamOf(h), buffer, size));
  } catch (const std::exception&) {
    return -1;
  }
}

tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t size) {
  try {
    return tmsize_t(StreamOf(h)->Write(buffer, size));
  } catch (const std::exception&) {
    return -1;
  }
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  try {
    TStream* stream = StreamOf(h);
    const TSeekOrigin origin = whence == SEEK_CUR   ? TSeekOrigin::Current
                               : whence == SEEK_END ? TSeekOrigin::End
                                                    : TSeekOrigin::Beginning;
    // Past the end of a stream being written, the gap is filled on the next write.
    if (origin == TSeekOrigin::Beginning && int64_t(offset) > stream->GetSize())
      stream->SetSize(int64_t(offset));
    return toff_t(stream->Seek(int64_t(offset), origin));
  } catch (const std::exception&) {
    return toff_t(-1);
  }
}

int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t h) {
  try {
    return toff_t(StreamOf(h)->GetSize());
  } catch (const std::exception&) {
    return 0;
  }
}

int MapProc(thandle_t h, void** base, toff_t* size) {
  const std::span<const uint8_t> mapped = static_cast<TTiffClient*>(h)->mapped;
  if (mapped.empty()) return 0;
  *base = const_cast<uint8_t*>(mapped.data());
  *size = toff_t(mapped.size());
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

struct TTiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffClose>;

TTiffHandle OpenTiff(TTiffClient& client, const char* name, const char* mode, TTiffLog& log) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) throw ERasterFormatError("TIFF: out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options, RecordTiffError, &log);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffMaxSingleAlloc);
  if (mode[0] == 'r') client.stream->Seek(0, TSeekOrigin::Beginning);
  TTiffHandle tif(TIFFClientOpenExt(name, mode, &client, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                    MapProc, UnmapProc, options));
  TIFFOpenOptionsFree(options);
  return tif;
}

// A file being read: its bytes in memory, as stream and as mapping.
struct TTiffInput {
  TMemoryStream memory;
  TTiffClient client;
  explicit TTiffInput(TStream& stream) : memory(ReadWholeStream(stream)) {
    client.stream = &memory;
    client.mapped = memory.Bytes();
  }
};

// The reader's error text.
[[noreturn]] void RaiseReadError(const TTiffLog& log) {
  throw ERasterFormatError(std::string("Fehler beim Laden der TIFF-Grafik: \r\n") + log.message + "(" +
                           log.module + ")");
}

// Resolution in dots per inch of the current directory, or 0 when it states none.
int TiffResolution(TIFF* tif, ttag_t tag) {
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  float value = 0;
  if (!TIFFGetField(tif, tag, &value) || !std::isfinite(value)) return 0;
  double dpi = value;
  if (unit == RESUNIT_CENTIMETER) dpi *= 2.54;
  if (dpi <= 0 || dpi > 1e6) return 0;
  return int(dpi + 0.5);
}

// Reads the current directory into the bitmap, top row first; false when libtiff could not.
bool ReadRgba(TIFF* tif, const TTiffLog& log, TBitmap32& bitmap) {
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  CheckRasterSize(width, height);
  try {
    bitmap.SetSize(int(width), int(height));
  } catch (const std::exception&) {
    throw Exception(FormatMessageText("Nicht genügend Speicher für TIFF-Grafik (%d x %d Pixel)",
                                      {std::to_string(width), std::to_string(height)}));
  }
  auto* raster = reinterpret_cast<uint32_t*>(bitmap.Bits());
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 0) || log.hasError)
    return false;
  // libtiff gives red in the low byte and colours multiplied by alpha; the bitmap holds them apart.
  for (size_t i = 0; i < bitmap.PixelCount(); ++i) {
    const uint32_t p = raster[i];
    const unsigned a = TIFFGetA(p);
    unsigned r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
    if (a != 0 && a != 255) {
      r = std::min(255u, (r * 255 + a / 2) / a);
      g = std::min(255u, (g * 255 + a / 2) / a);
      b = std::min(255u, (b * 255 + a / 2) / a);
    }
    bitmap.Bits()[i] = Color32(uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a));
  }
  return true;
}

}  // namespace

bool TTIFFRasterFormat::DoCanLoad(TStream& stream) {
  uint8_t head[4];
  stream.Seek(0, TSeekOrigin::Beginning);
  const bool ok =
      ReadAtMost(stream, head, 4) == 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 0x2A) ||
                                           (head[0] == 'M' && head[1] == 'M' && head[2] == 0));
  stream.Seek(0, TSeekOrigin::Beginning);
  return ok;
}

bool TTIFFRasterFormat::DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) {
  TTiffLog log;
  TTiffInput input(stream);
  TTiffHandle tif = OpenTiff(input.client, "TIFF", "r", log);
  if (!tif) return false;
  props.Pages = int(TIFFNumberOfDirectories(tif.get()));
  if (imageNo < 1 || imageNo > props.Pages || !TIFFSetDirectory(tif.get(), tdir_t(imageNo - 1))) return false;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  props.Width = int(std::min<uint32_t>(width, INT32_MAX));
  props.Height = int(std::min<uint32_t>(height, INT32_MAX));
  props.XRes = TiffResolution(tif.get(), TIFFTAG_XRESOLUTION);
  props.YRes = TiffResolution(tif.get(), TIFFTAG_YRESOLUTION);
  if (props.XRes == 0) props.XRes = 96;
  if (props.YRes == 0) props.YRes = 96;
  uint16_t orientation = 0;
  props.Orientation = TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation)
                          ? OrientationFromTag(orientation)
                          : TRasterImageOrientation::rioNotSpecified;
  return !log.hasError;
}

void TTIFFRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) {
  TTiffLog log;
  TTiffInput input(stream);
  TTiffHandle tif = OpenTiff(input.client, "TIFF", "r", log);
  if (!tif) {
    if (!log.hasError) std::snprintf(log.message, sizeof log.message, "%s", "the data is no TIFF file");
    RaiseReadError(log);
  }
  DoProgress(10, 100);
  imageCount_ = int(TIFFNumberOfDirectories(tif.get()));
  if (page < 0 || page >= imageCount_)
    throw ERasterFormatError(FormatMessageText("Bild-Seite %d nicht gefunden (Datei enthält %d Bildseiten)",
                                               {std::to_string(page), std::to_string(imageCount_)}));
  if (!TIFFSetDirectory(tif.get(), tdir_t(page)) || log.hasError) RaiseReadError(log);
  const int dpiX = TiffResolution(tif.get(), TIFFTAG_XRESOLUTION);
  const int dpiY = TiffResolution(tif.get(), TIFFTAG_YRESOLUTION);
  dpiX_ = dpiX ? dpiX : 72;
  dpiY_ = dpiY ? dpiY : 72;
  DoProgress(20, 100);
  DoProgress(30, 100);
  if (!ReadRgba(tif.get(), log, bitmap)) {
    if (!log.hasError) std::snprintf(log.message, sizeof log.message, "%s", "the picture cannot be read");
    RaiseReadError(log);
  }
  width_ = bitmap.Width();
  height_ = bitmap.Height();
  DoProgress(90, 100);
  DoProgress(0, 100);
}

void TTIFFRasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  TTiffWrapper writer;
  writer.CompressionMethod = TTIFFCompressionMethod::cmLZW;
  writer.ImageFormat = TTiffImageFormat::tifAuto;
  writer.Description = ProgramName();
  writer.New(stream, 1);
  if (!writer.WriteImage(bitmap, dpiX_, dpiY_, 0))
    throw ERasterFormatError("the picture cannot be written as TIFF");
  writer.Close();
}

// The open output: the library handle, its log and, for a named file, the bytes to move into place.
struct TTiffOutput {
  TTiffLog log;
  std::filesystem::path fileName;
  TMemoryStream memory;
  TTiffClient client;
  TTiffHandle tif;

  // Raises the wrapper's text of a recorded library error.
  void RaiseIfError() {
    if (!log.hasError) return;
    log.hasError = false;
    const std::string module = std::filesystem::path(log.module).filename().string();
    throw Exception(FormatMessageText("TIFF error in file : \"%s\": %s", {module, log.message}));
  }
};

TTiffWrapper::TTiffWrapper() : Description(ProgramName().substr(0, ProgramName().find('.'))) {}

TTiffWrapper::~TTiffWrapper() {
  Discard();
}

bool TTiffWrapper::New(const std::filesystem::path& fileName, int pageCount) {
  Discard();
  auto out = std::make_unique<TTiffOutput>();
  out->fileName = fileName;
  out->client.stream = &out->memory;
  out_ = std::move(out);
  return Start(pageCount);
}

bool TTiffWrapper::New(TStream& stream, int pageCount) {
  Discard();
  out_ = std::make_unique<TTiffOutput>();
  out_->client.stream = &stream;
  return Start(pageCount);
}

bool TTiffWrapper::Start(int pageCount) {
  const std::string name = out_->fileName.empty() ? "TIFF" : out_->fileName.string();
  out_->tif = OpenTiff(out_->client, name.c_str(), "w", out_->log);
  pageCount_ = pageCount;
  if (!out_->tif) {
    out_.reset();
    return false;
  }
  return true;
}

void TTiffWrapper::Discard() {
  out_.reset();
}

void TTiffWrapper::Close() {
  if (!out_) return;
  std::unique_ptr<TTiffOutput> out = std::move(out_);
  TIFFClose(out->tif.release());
  // A file the library could not complete is not moved into place.
  out->RaiseIfError();
  if (!out->fileName.empty()) {
    WriteFileAtomically(out->fileName, [&](TStream& file) {
      file.WriteBuffer(out->memory.Bytes().data(), int64_t(out->memory.Bytes().size()));
      return true;
    });
  }
}

namespace {

struct TPageLayout {
  TTiffImageFormat format;
  TTIFFCompressionMethod compression;
};

TPageLayout ChoosePageLayout(const TBitmap32& bitmap, TTiffImageFormat format,
                             TTIFFCompressionMethod compression) {
  using enum TTiffImageFormat;
  using enum TTIFFCompressionMethod;
  if (format == tifAuto) {
    TBitmapColorClass colorClass = bccColor;
    bool hasAlpha = false;
    ClassifyBitmapColorsAndAlpha(bitmap, colorClass, hasAlpha);
    format = hasAlpha                      ? tifRGBAlpha
             : colorClass == bccColor      ? tifRGB
             : colorClass == bccGray       ? tifGrayscale
             : colorClass == bccBlackWhite ? tifMonochrome
                                           : tifRGB;
  }
  if (compression == cmLZW && format == tifMonochrome) compression = cmFaxG4;
  // JPEG holds neither single bits nor an alpha channel: those pages are written as RGB.
  if (compression == cmJPEG && format != tifRGB) format = tifRGB;
  if (compression == cmFaxG4) format = tifMonochrome;
  return {format, compression};
}

// One row of the page in its sample layout.
void PackRow(const TColor32* src, int width, TTiffImageFormat format, uint8_t* dst) {
  switch (format) {
    case TTiffImageFormat::tifRGBAlpha:
      for (int x = 0; x < width; ++x, dst += 4) {
        dst[0] = RedComponent(src[x]);
        dst[1] = GreenComponent(src[x]);
        dst[2] = BlueComponent(src[x]);
        dst[3] = AlphaComponent(src[x]);
      }
      break;
    case TTiffImageFormat::tifGrayscale:
      for (int x = 0; x < width; ++x)
        dst[x] = uint8_t(RedComponent(src[x]) * 0.3 + GreenComponent(src[x]) * 0.59 +
                         BlueComponent(src[x]) * 0.11);
      break;
    case TTiffImageFormat::tifMonochrome:
      // Black is 0, white 1 (photometric min-is-black); the picture is already black and white.
      std::memset(dst, 0, size_t(width + 7) / 8);
      for (int x = 0; x < width; ++x)
        if (src[x] & 0xFFFFFF) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
      break;
    default:
      for (int x = 0; x < width; ++x, dst += 3) {
        dst[0] = RedComponent(src[x]);
        dst[1] = GreenComponent(src[x]);
        dst[2] = BlueComponent(src[x]);
      }
      break;
  }
}

}  // namespace

bool TTiffWrapper::WriteImage(const TBitmap32& bitmap, double xRes, double yRes, int pageNo) {
  if (!out_) throw Exception("TIFF filename not assigned");
  if (bitmap.Empty()) return false;
  TIFF* tif = out_->tif.get();
  auto progress = [&](TProgressStage stage, int percent) {
    if (OnProgress) OnProgress(this, stage, percent);
  };
  progress(TProgressStage::psStarting, 0);

  const auto [format, compression] = ChoosePageLayout(bitmap, ImageFormat, CompressionMethod);
  // The black-and-white page comes from a thresholded copy; the caller's bitmap stays as it is.
  TBitmap32 monochrome;
  if (format == TTiffImageFormat::tifMonochrome) {
    monochrome.Assign(bitmap);
    ReplaceTransparentPixels(monochrome, clWhite32);
    AdaptiveThreshold(monochrome, monochrome);
  }
  const TBitmap32& source = format == TTiffImageFormat::tifMonochrome ? monochrome : bitmap;

  const uint32_t width = uint32_t(bitmap.Width()), height = uint32_t(bitmap.Height());
  struct TLayout {
    uint64_t bytesPerRow;
    uint16_t photometric, samples, bits;
  };
  const TLayout layout = format == TTiffImageFormat::tifRGBAlpha    ? TLayout{4ull * width, 2, 4, 8}
                         : format == TTiffImageFormat::tifRGB       ? TLayout{3ull * width, 2, 3, 8}
                         : format == TTiffImageFormat::tifGrayscale ? TLayout{width, 1, 1, 8}
                                                                    : TLayout{(width + 7ull) / 8, 1, 1, 1};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  switch (compression) {
    case TTIFFCompressionMethod::cmNone:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      break;
    case TTIFFCompressionMethod::cmAdobeDeflate:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      break;
    case TTIFFCompressionMethod::cmLZW:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    case TTIFFCompressionMethod::cmJPEG:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      break;
    case TTIFFCompressionMethod::cmFaxG4:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      break;
  }
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (format == TTiffImageFormat::tifRGBAlpha) {
    // The fourth sample is alpha, not premultiplied; without this tag the file would be malformed.
    const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  uint32_t rowsPerStrip = uint32_t(std::clamp<uint64_t>(262144 / layout.bytesPerRow, 1, height));
  if (compression == TTIFFCompressionMethod::cmJPEG) rowsPerStrip = (rowsPerStrip / 8 + 1) * 8;
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  if (xRes != 0 && yRes != 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(xRes));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(yRes));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (Description.find_first_not_of(" \t\r\n") != std::string::npos) {
    TIFFSetField(tif, TIFFTAG_SOFTWARE, Description.c_str());
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, Description.c_str());
  }
  const std::time_t now = Now ? Now() : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[20];
  std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &local);
  TIFFSetField(tif, TIFFTAG_DATETIME, date);
  if (pageNo != 0) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(pageNo - 1), uint16_t(pageCount_));
  }
  out_->RaiseIfError();

  std::vector<uint8_t> strip(size_t(layout.bytesPerRow) * rowsPerStrip);
  uint32_t stripNo = 0;
  for (uint32_t y = 0; y < height; y += rowsPerStrip, ++stripNo) {
    progress(TProgressStage::psRunning, int(std::nearbyint(double(y) / height * 100)));
    const uint32_t rows = std::min(rowsPerStrip, height - y);
    for (uint32_t r = 0; r < rows; ++r)
      PackRow(source.ScanLine(int(y + r)), int(width), format, strip.data() + size_t(r * layout.bytesPerRow));
    if (TIFFWriteEncodedStrip(tif, stripNo, strip.data(), tmsize_t(rows * layout.bytesPerRow)) < 0) {
      Discard();
      return false;
    }
  }
  if (pageNo != 0 && !TIFFWriteDirectory(tif)) out_->RaiseIfError();
  out_->RaiseIfError();
  progress(TProgressStage::psEnding, 0);
  return true;
}

void TTIFFGraphic::LoadFromFile(const std::filesystem::path& fileName) {
  std::unique_ptr<TTiffInput> input;
  TTiffLog log;
  TTiffHandle tif;
  try {
    TFileStream file(fileName, TFileMode::OpenRead);
    input = std::make_unique<TTiffInput>(file);
    tif = OpenTiff(input->client, fileName.string().c_str(), "r", log);
  } catch (const std::exception&) {
  }
  if (!tif)
    throw Exception(FormatMessageText("Datei \"%s\" kann nicht geöffnet werden.", {fileName.string()}));
  TBitmap32 picture;
  if (!ReadRgba(tif.get(), log, picture)) throw Exception("Error reading TIFF image");
  *static_cast<TBitmap32*>(this) = std::move(picture);
}
