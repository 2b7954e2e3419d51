/*
 * Recognises picture files by their bytes, keeps the list of registered formats, and wraps loading
 * in common setup and error handling. Detection compares signatures and, for markup, looks for the
 * root element; its result, or the file's extension, then picks the first matching registry entry,
 * whose class creates the TRasterFormat that does the work. The public load methods reset the
 * warnings and the resolution flag, then call the matching Do method. The registry has no lock, so
 * registration must not overlap lookups on other threads.
 */
#include "Libraries/Codec/RasterFormats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <zlib.h>

#include "Common/AtomicFile.h"
#include "Common/Stream.h"
#include "Common/TextEncoding.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/ByteView.h"
#include "Libraries/Codec/WindowsBitmap.h"

namespace {

std::vector<TFileFormat>& Registry() {
  // Built on first use, so a registration made while other files' static objects are being
  // constructed still finds a live list.
  static std::vector<TFileFormat> formats;
  return formats;
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string ProgramName() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.filename().string();
}

// Takes the value of the TIFF and Exif orientation tag. The value 1 (upright), 0 and anything out
// of range give rioNotSpecified, for which ApplyOrientation does nothing.
TRasterImageOrientation OrientationFromTag(int tagValue) {
  using enum TRasterImageOrientation;
  switch (tagValue) {
    case 2:
      return rioFlipHorz;
    case 3:
      return rioRotate180;
    case 4:
      return rioFlipVert;
    case 5:
      return rioTranspose;
    case 6:
      return rioRotate90CCW;
    case 7:
      return rioTransverse;
    case 8:
      return rioRotate270CCW;
    default:
      return rioNotSpecified;
  }
}

// Returns whether width and height changed places, so that a caller can swap what goes with them,
// such as the two resolutions.
bool ApplyOrientation(TBitmap32& bitmap, TRasterImageOrientation orientation) {
  using enum TRasterImageOrientation;
  switch (orientation) {
    case rioFlipHorz:
      bitmap.FlipHorizontal();
      return false;
    case rioFlipVert:
      bitmap.FlipVertical();
      return false;
    case rioRotate180:
      bitmap.Rotate180();
      return false;
    case rioRotate90CCW:
      // Despite the CCW in its name this value is undone by a clockwise turn; the bilevel overload
      // below follows the same convention, and the two must stay in step.
      bitmap.RotateClockwise();
      return true;
    case rioRotate270CCW:
      bitmap.RotateCounterClockwise();
      return true;
    case rioTranspose:
      // The clockwise turn takes (x, y) to (h-1-y, x); the mirror across the new width h then
      // gives (y, x), an exchange of the axes.
      bitmap.RotateClockwise();
      bitmap.FlipHorizontal();
      return true;
    case rioTransverse:
      // After the turn to (h-1-y, x) the flip over the new height w gives (h-1-y, w-1-x), the
      // mirror along the other diagonal.
      bitmap.RotateClockwise();
      bitmap.FlipVertical();
      return true;
    case rioNotSpecified:
      break;
  }
  return false;
}

// Builds the turned picture in a second buffer, pixel by pixel, and moves it in at the end.
// Returns true when the sides changed places, as the bitmap overload does; an empty picture or no
// orientation leaves everything untouched, Group4 included.
bool ApplyOrientation(TBilevelPicture& picture, TRasterImageOrientation orientation) {
  using enum TRasterImageOrientation;
  if (orientation == rioNotSpecified || picture.Empty()) return false;
  picture.Group4.clear();
  const int w = picture.Width, h = picture.Height;
  const bool turned = orientation == rioRotate90CCW || orientation == rioRotate270CCW ||
                      orientation == rioTranspose || orientation == rioTransverse;
  const int outWidth = turned ? h : w, outHeight = turned ? w : h;
  const size_t inStride = picture.RowBytes(), outStride = (size_t(outWidth) + 7) / 8;
  // Zero bits are black, so only white pixels need copying. The padding bits at the end of each
  // row stay 0.
  std::vector<uint8_t> out(outStride * size_t(outHeight), 0);
  // Where pixel (x, y) goes: as the bitmap's turns and mirrors take it.
  auto target = [&](int x, int y, int& tx, int& ty) {
    switch (orientation) {
      case rioFlipHorz:
        tx = w - 1 - x, ty = y;
        break;
      case rioFlipVert:
        tx = x, ty = h - 1 - y;
        break;
      case rioRotate180:
        tx = w - 1 - x, ty = h - 1 - y;
        break;
      case rioRotate90CCW:  // turned clockwise
        tx = h - 1 - y, ty = x;
        break;
      case rioRotate270CCW:
        tx = y, ty = w - 1 - x;
        break;
      case rioTranspose:
        tx = y, ty = x;
        break;
      default:  // rioTransverse
        tx = h - 1 - y, ty = w - 1 - x;
        break;
    }
  };
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = picture.Rows.data() + size_t(y) * inStride;
    for (int x = 0; x < w; ++x) {
      if (!(row[x >> 3] & (0x80 >> (x & 7)))) continue;  // black: the new rows start black
      int tx = 0, ty = 0;
      target(x, y, tx, ty);
      // The leftmost pixel is the highest bit. For a 10 x 3 picture turned clockwise, pixel (9, 0)
      // goes to (2, 9): with a stride of 1 that is byte 9, bit 0x20.
      out[size_t(ty) * outStride + size_t(tx >> 3)] |= uint8_t(0x80 >> (tx & 7));
    }
  }
  picture.Rows = std::move(out);
  picture.Width = outWidth;
  picture.Height = outHeight;
  return turned;
}

std::string RasterLoadErrorText(const std::filesystem::path& fileName, const std::string& cause) {
  std::string text = FormatMessageText("Bild \"%s\" konnte nicht geladen werden.", {fileName.string()});
  if (!cause.empty()) text += " " + cause;
  return text;
}

const std::vector<TFileFormat>& RasterFormatList() {
  return Registry();
}

// FindRasterFormatByExtension looks for the extension with its dot and a following semicolon, so
// the list must close every entry with one, the last too: ".tif;.tiff;". When entries overlap, the
// one registered first wins.
void RegisterRasterFormat(TRasterFormatClass graphicClass, TRasterImageFormat imageFormat,
                          const std::string& formatName, TRasterFormatOptions options,
                          const std::string& extensions) {
  Registry().push_back(TFileFormat{graphicClass, LowerAscii(extensions), formatName, imageFormat, options});
}

TRasterImageFormat DetectRasterImageFormat(std::span<const uint8_t> h) {
  using enum TRasterImageFormat;
  // The EMF test reads bytes 40 to 43, so 44 bytes are the least that all the tests below can work
  // on.
  if (h.size() < 44) return rifUnknown;
  auto starts = [&](const char* bytes, size_t n) { return std::memcmp(h.data(), bytes, n) == 0; };
  // The words are formed low byte first, so the JPEG bytes FF D8 read as 0xD8FF, and the
  // big-endian TIFF mark 00 2A as 0x2A00.
  const uint16_t first = uint16_t(h[0] | h[1] << 8);
  const uint16_t second = uint16_t(h[2] | h[3] << 8);
  if (first == 0x4949) return second == 0x002A ? rifTIFF : rifUnknown;  // "II"
  if (first == 0x4D42) return rifBitmap;                                // "BM"
  if (first == 0x4D4D) return second == 0x2A00 ? rifTIFF : rifUnknown;  // "MM"
  if (first == 0xD8FF) return rifJPEG;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return rifPNG;
  if (starts("\xD7\xCD\xC6\x9A", 4)) return rifEMF;
  if (starts("\x01\x00\x00\x00", 4) && std::memcmp(h.data() + 40, " EMF", 4) == 0) return rifEMF;
  if (starts("GIF", 3)) return rifGIF;
  if (starts("\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12)) return rifJPEG2000;
  if (starts("<?xml version=", 14)) return rifSVG;
  // This looks at the second word alone, so it has to stay behind the more specific signatures.
  if (second == 1) return rifICO;
  return rifUnknown;
}

// A wider test than DetectRasterImageFormat: it says only whether the bytes look like a picture,
// and takes in kinds that function does not name. Short signatures are backed by further fields,
// checked against fileSize where possible. Any length of h will do, as each test checks the size
// first.
bool HasRasterSignature(std::span<const uint8_t> h, uint64_t fileSize) {
  const auto starts = [&h](std::string_view bytes) {
    return h.size() >= bytes.size() && std::memcmp(h.data(), bytes.data(), bytes.size()) == 0;
  };
  // Reads four bytes, low byte first, without a bounds check; the caller must have made sure of at
  // + 4 bytes.
  const auto word = [&h](size_t at) {
    return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes inside these literals; as plain C strings they would end at
  // the first one.
  for (const std::string_view signature :
       {"\x89PNG\r\n\x1A\n"sv, "GIF87a"sv, "GIF89a"sv, "II*\0"sv, "MM\0*"sv, "\xFF\xD8\xFF"sv,
        "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A"sv, "\xFF\x4F\xFF\x51"sv, "8BPS\0\1"sv,
        "\x1F\x8B"sv})
    if (starts(signature)) return true;
  // "BM" alone could open ordinary text, so the header size must be a known one and the pixel
  // offset must lie behind the headers and within the file: at least 54 for a 40-byte header. The
  // 18 bytes cover the word at 14.
  if (starts("BM") && h.size() >= 18) {
    const uint32_t headerSize = word(14), pixels = word(10);
    constexpr uint32_t kHeaderSizes[] = {12, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(kHeaderSizes), std::end(kHeaderSizes), headerSize) != std::end(kHeaderSizes) &&
        pixels >= 14 + headerSize && pixels <= fileSize)
      return true;
  }
  if (starts("\0\0\x01\0"sv) && h.size() >= 6 && (h[4] | h[5]) != 0) return true;
  if (IsPackedDib(h, fileSize)) return true;
  if (starts("icns") && h.size() >= 8 &&
      (uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7]) == fileSize)
    return true;
  const std::string_view text(reinterpret_cast<const char*>(h.data()),
                              std::min<size_t>(h.size(), size_t(kXmlRootSearchBytes)));
  return XmlRootElementName(text) == "svg";
}

// Steps over a byte order mark, white space, processing instructions, comments and a DOCTYPE, then
// returns the first element's name without its prefix: "<svg:svg width=" gives "svg". The result
// is empty when other text comes first or the text ends too early. Each round returns or moves pos
// forward, so the loop ends.
std::string XmlRootElementName(std::string_view text) {
  size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto skipPast = [&](std::string_view end) {
    const size_t found = text.find(end, pos);
    // An unclosed construct moves pos to the end of the text, which makes the loop return an empty
    // name.
    pos = found == std::string_view::npos ? text.size() : found + end.size();
  };
  for (;;) {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
      ++pos;
    const std::string_view rest = text.substr(pos);
    if (rest.size() < 2 || rest[0] != '<') return {};
    if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.size() >= 9 && SameTextAscii(rest.substr(0, 9), "<!DOCTYPE")) {
      // Up to the '>' outside quotes and outside the internal subset's brackets.
      char quote = 0;
      int depth = 0;
      // In <!DOCTYPE svg [<!ENTITY a ">">]> the first '>' is quoted and the second stands at depth
      // 1, so only the last one ends the declaration.
      for (pos += 9; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          break;
        }
      }
      if (pos >= text.size()) return {};
      ++pos;
    } else {
      size_t end = 1;
      // strchr also matches the terminator of its list, so a zero byte ends the name as well.
      while (end < rest.size() && !std::strchr(" \t\r\n/>", rest[end]))
        ++end;
      // The whole name must be there: a name cut by the end of the text is no name.
      if (end == rest.size()) return {};
      const std::string_view name = rest.substr(1, end - 1);
      const size_t colon = name.rfind(':');
      return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
    }
    if (pos >= text.size()) return {};
  }
}

// The first bytes of a gzip-compressed text, inflated up to kXmlRootSearchBytes (less when the stream
// ends or is damaged there).
std::string InflatedStart(TStream& stream) {
  if (stream.Seek(0, TSeekOrigin::Beginning) != 0) return {};
  std::string text(kXmlRootSearchBytes, '\0');
  z_stream z{};
  // 15 is the largest window and the added 16 makes zlib expect a gzip header. The zeroed z_stream
  // selects zlib's own allocator.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  z.next_out = reinterpret_cast<Bytef*>(text.data());
  z.avail_out = uInt(text.size());
  uint8_t packed[4096];
  int status = Z_OK;
  // Each round either fills the output or takes a block of input, so the reading ends.
  while (status == Z_OK && z.avail_out > 0) {
    const int64_t got = ReadAtMost(stream, packed, sizeof packed);
    if (got <= 0) break;
    z.next_in = packed;
    z.avail_in = uInt(got);
    while (z.avail_in > 0 && z.avail_out > 0 && status == Z_OK)
      status = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible with the buffers given. It is not
    // fatal, so the next block is tried; any other status than Z_OK ends the reading.
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  // avail_out is the part left unfilled; without the cut, the text would end in zero bytes.
  text.resize(text.size() - z.avail_out);
  inflateEnd(&z);
  return text;
}

// Always starts from the beginning of the stream and does not restore the position, so a caller
// has to seek before it decodes. The gzip test comes before the length test, since a compressed
// picture is judged by its inflated text.
TRasterImageFormat DetectRasterImageFormatOfStream(TStream& stream) {
  uint8_t header[45];
  if (stream.Seek(0, TSeekOrigin::Beginning) != 0) return TRasterImageFormat::rifUnknown;
  const int64_t headerBytes = ReadAtMost(stream, header, 45);
  // A compressed SVG picture (".svgz"): the root element of the text it holds.
  if (headerBytes >= 2 && header[0] == 0x1F && header[1] == 0x8B)
    return XmlRootElementName(InflatedStart(stream)) == "svg" ? TRasterImageFormat::rifSVG
                                                              : TRasterImageFormat::rifUnknown;
  if (headerBytes < 45) return TRasterImageFormat::rifUnknown;
  const TRasterImageFormat sniffed = DetectRasterImageFormat(std::span<const uint8_t>(header, 45));
  // A bitmap without its file header (as the clipboard holds one), known by its sizes agreeing.
  if (sniffed == TRasterImageFormat::rifUnknown &&
      IsPackedDib(std::span<const uint8_t>(header, 45), uint64_t(std::max<int64_t>(stream.GetSize(), 0))))
    return TRasterImageFormat::rifBitmap;
  // Text that opens with markup is an SVG picture only when its root element is svg: flat office
  // documents and XHTML pages begin with the same XML declaration, and go to the conversion.
  const std::string_view start(reinterpret_cast<const char*>(header), 45);
  const size_t first = start.find_first_not_of(" \t\r\n", start.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  // Anything that does not open with '<' keeps its signature's result. A signature of rifSVG is
  // only a guess from the XML declaration and must still pass the root test: with <html> as root
  // it becomes rifUnknown.
  if (sniffed != TRasterImageFormat::rifSVG && (first == std::string_view::npos || start[first] != '<'))
    return sniffed;
  std::string text(kXmlRootSearchBytes, '\0');
  if (stream.Seek(0, TSeekOrigin::Beginning) != 0) return TRasterImageFormat::rifUnknown;
  text.resize(size_t(ReadAtMost(stream, text.data(), int64_t(text.size()))));
  return XmlRootElementName(text) == "svg" ? TRasterImageFormat::rifSVG : TRasterImageFormat::rifUnknown;
}

TRasterImageFormat DetectRasterImageFormatOfFile(const std::filesystem::path& fileName) {
  if (fileName.empty()) return TRasterImageFormat::rifUnknown;
  // Failing to open or read is no error here: a std::exception makes the format unknown, and the
  // lookup by content then gives an empty class.
  try {
    TFileStream stream(fileName, TFileMode::OpenRead);
    return DetectRasterImageFormatOfStream(stream);
  } catch (const std::exception&) {
    return TRasterImageFormat::rifUnknown;
  }
}

TRasterFormatClass FindRasterFormatByContent(const std::filesystem::path& fileName) {
  const TRasterImageFormat format = DetectRasterImageFormatOfFile(fileName);
  if (format == TRasterImageFormat::rifUnknown) return {};
  for (const TFileFormat& entry : Registry())
    if (entry.ImageFormat == format) return entry.GraphicClass;
  return {};
}

TRasterFormatClass FindRasterFormatByExtension(const std::filesystem::path& fileName) {
  const std::string name = fileName.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  // The closing semicolon keeps ".tif" from matching inside ".tiff;". "PHOTO.TIF" is looked up as
  // ".tif;".
  const std::string key = LowerAscii(name.substr(dot)) + ";";
  for (const TFileFormat& entry : Registry())
    if (entry.Extensions.find(key) != std::string::npos) return entry.GraphicClass;
  return {};
}

bool TRasterFormatClass::CanLoad(const std::filesystem::path& fileName) const {
  try {
    TFileStream stream(fileName, TFileMode::OpenRead);
    return Create()->CanLoad(stream);
  } catch (const std::exception&) {
    return false;
  }
}

bool TRasterFormatClass::GetImageProperties(const std::filesystem::path& fileName, int imageNo,
                                            TRasterImageProperties& props, std::string* cause) const {
  try {
    TFileStream stream(fileName, TFileMode::OpenRead);
    // The instance is kept in a variable because its LastError is asked for after a failure. On
    // success cause is left as it was.
    const std::unique_ptr<TRasterFormat> format = Create();
    if (format->GetImageProperties(stream, imageNo, props)) return true;
    if (cause)
      *cause =
          format->LastError().empty() ? "der Kopf des Bildes kann nicht gelesen werden" : format->LastError();
  } catch (const std::exception& error) {
    if (cause) *cause = error.what();
  }
  return false;
}

TRasterFormat::TRasterFormat() : comment_(ProgramName()) {}

namespace {

// Runs a load of the file; its format and stream errors are raised again with the file's name.
template <class TLoad>
auto NamingTheFile(const std::filesystem::path& fileName, TLoad load) {
  // The handlers go from derived to base: behind ERasterFormatError, the too-large and
  // unreadable-page errors would lose their type, and the latter its Cause. Stream errors come out
  // as ERasterFormatError; other exceptions pass unchanged.
  try {
    return load();
  } catch (const EFOpenError&) {
    throw;  // the file error names the file and its cause already
  } catch (const ERasterTooLarge& error) {
    throw ERasterTooLarge(RasterLoadErrorText(fileName, error.Message()));
  } catch (const ERasterPageUnreadable& error) {
    throw ERasterPageUnreadable(RasterLoadErrorText(fileName, error.Message()), error.Cause());
  } catch (const ERasterFormatError& error) {
    throw ERasterFormatError(RasterLoadErrorText(fileName, error.Message()));
  } catch (const EStreamError& error) {
    throw ERasterFormatError(RasterLoadErrorText(fileName, error.Message()));
  }
}

}  // namespace

// The reset happens here as well as in LoadImageFromStream, because a DoLoadImageFromFile that
// reads the file its own way need not pass through the stream method.
void TRasterFormat::LoadImageFromFile(const std::filesystem::path& fileName, TBitmap32& bitmap, int page) {
  warnings_.clear();
  resolutionStated_ = false;
  NamingTheFile(fileName, [&] { DoLoadImageFromFile(fileName, bitmap, page); });
}

void TRasterFormat::DoLoadImageFromFile(const std::filesystem::path& fileName, TBitmap32& bitmap, int page) {
  TFileStream stream(fileName, TFileMode::OpenRead);
  LoadImageFromStream(stream, bitmap, page);
}

void TRasterFormat::LoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) {
  warnings_.clear();
  resolutionStated_ = false;
  // Ties the pixel count to the stream's size for the whole decode. The other load methods here
  // open no such scope, so a Do method that reads the file itself has to open its own. A negative
  // size counts as 0, which the scope raises to 1.
  const TRasterDecodeScope scope(uint64_t(std::max<int64_t>(stream.GetSize(), 0)));
  DoLoadImageFromStream(stream, bitmap, page);
}

bool TRasterFormat::LoadBilevelFromFile(const std::filesystem::path& fileName, TBilevelPicture& picture,
                                        int page) {
  warnings_.clear();
  resolutionStated_ = false;
  return NamingTheFile(fileName, [&] { return DoLoadBilevelFromFile(fileName, picture, page); });
}

// The default for a format without bilevel pictures: false, without opening the file. The gray,
// indexed and CMYK defaults below work alike.
bool TRasterFormat::DoLoadBilevelFromFile(const std::filesystem::path&, TBilevelPicture&, int) {
  return false;
}

bool TRasterFormat::LoadGrayFromFile(const std::filesystem::path& fileName, std::vector<uint8_t>& samples,
                                     int page) {
  warnings_.clear();
  resolutionStated_ = false;
  return NamingTheFile(fileName, [&] { return DoLoadGrayFromFile(fileName, samples, page); });
}

bool TRasterFormat::DoLoadGrayFromFile(const std::filesystem::path&, std::vector<uint8_t>&, int) {
  return false;
}

bool TRasterFormat::LoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture,
                                        int page) {
  warnings_.clear();
  resolutionStated_ = false;
  return NamingTheFile(fileName, [&] { return DoLoadIndexedFromFile(fileName, picture, page); });
}

bool TRasterFormat::DoLoadIndexedFromFile(const std::filesystem::path&, TIndexedPicture&, int) {
  return false;
}

bool TRasterFormat::LoadCmykFromFile(const std::filesystem::path& fileName, TCmykPicture& picture, int page) {
  warnings_.clear();
  resolutionStated_ = false;
  return NamingTheFile(fileName, [&] { return DoLoadCmykFromFile(fileName, picture, page); });
}

bool TRasterFormat::DoLoadCmykFromFile(const std::filesystem::path&, TCmykPicture&, int) {
  return false;
}

void TRasterFormat::SaveImageToFile(const std::filesystem::path& fileName, const TBitmap32& bitmap) {
  WriteFileAtomically(fileName, [&](TStream& stream) {
    SaveImageToStream(stream, bitmap);
    return true;
  });
}

bool TRasterFormat::DoCanLoad(TStream&) {
  return true;
}

// Fills in a single page and no orientation, yet returns false because no size is known; the
// file-level GetImageProperties then reports LastError or its general text.
bool TRasterFormat::DoGetImageProperties(TStream&, int, TRasterImageProperties& props) {
  props.Pages = 1;
  props.Orientation = TRasterImageOrientation::rioNotSpecified;
  return false;
}

void TRasterFormat::DoLoadImageFromStream(TStream&, TBitmap32&, int) {
  // A plain Exception is caught by none of the handlers in NamingTheFile, so it reaches the caller
  // without the file's name.
  throw Exception("not implemented");
}

void TRasterFormat::DoSaveImageToStream(TStream&, const TBitmap32&) {
  throw Exception("not implemented");
}

void TRasterFormat::DoProgress(int position, int max) {
  RaiseEvent(OnProgress, this, position, max);
}

void TRasterFormat::RaisePageNotFound(int page) {
  // Raised as ERasterFormatError so that a load from a file puts the file's name in front.
  throw ERasterFormatError(FormatMessageText("Bild-Seite %d nicht gefunden", {std::to_string(page)}));
}

int DpiFromPixelsPerMetre(double pixelsPerMetre) {
  // An inch is 1/39.37 of a metre: 11811 pixels per metre give 300, and 2835 give 72. The clamp
  // turns negative values into 0 and keeps large ones within an int.
  return int(std::nearbyint(std::clamp(pixelsPerMetre / 39.37, 0.0, 1e9)));
}

int SoundDpi(double dpi) {
  // Infinity and NaN must go first, as converting them to int is undefined.
  if (!std::isfinite(dpi) || dpi > kMostSoundDpi) return 0;
  const int rounded = int(std::nearbyint(std::max(dpi, 0.0)));
  // Results below 2 become 0: 1.4 rounds to 1 and gives 0, while 1.6 gives 2.
  return rounded >= 2 ? rounded : 0;
}
