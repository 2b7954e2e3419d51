/*
 * Connects the JPEG and JPEG 2000 codecs to the raster format interface and collects what a JPEG
 * file says about itself. ReadJPEGProperties is the centre: it walks the segments before the first
 * scan, and both the property query and, through TakeProperties, the two JPEG loads rely on it. A
 * density is taken from the APP0 segment, else from the Photoshop resources, else from Exif.
 * Loading decodes first and then reads the properties from the compressed bytes the codec still
 * holds. The JPEG 2000 class gets only the picture size from its codec.
 */
#include "Libraries/Codec/RasterFormats/Jpeg.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include <libexif/exif-data.h>

#include "Common/Stream.h"
#include "Libraries/Codec/ByteView.h"
#include "Libraries/Codec/ExifLibrary.h"
#include "Libraries/Codec/ExifXmp.h"
#include "Libraries/Codec/JPegEx.h"
#include "Libraries/Codec/Jpeg2000Codec.h"
#include "Libraries/Codec/JpegSegments.h"

namespace {

// Dots per inch of a density per centimetre: times 2.54, plus 0.5, truncated.
int DpiFromPerCentimetre(double perCm) {
  // 118 per centimetre gives 299.72 + 0.5, truncated to 300.
  return int(perCm * 2.54 + 0.5);
}

// The resolution block (8BIM, 1005) of Photoshop resources: true when one was read.
bool ReadApp13Resolution(std::span<const uint8_t> segment, int& xRes, int& yRes) {
  // The length is given because the head ends in a zero byte, which a plain C string would lose.
  static constexpr std::string_view kHead("Photoshop 3.0\0", 14);
  if (segment.size() < kHead.size() || std::memcmp(segment.data(), kHead.data(), kHead.size()) != 0)
    return false;
  size_t at = kHead.size();
  // The smallest block: 4 bytes signature, 2 id, 2 for an empty name, 4 data length.
  while (at + 12 <= segment.size()) {
    const bool signature = std::memcmp(&segment[at], "8BIM", 4) == 0;
    const uint16_t id = BE16(segment, at + 4);
    const size_t nameLength = segment[at + 6];
    // The name's length byte counts towards the padding: a name of 0 takes 2 bytes, of 3 takes 4,
    // of 4 takes 6.
    size_t p = at + 6 + ((nameLength + 2) & ~size_t(1));  // Pascal name padded to even length
    if (p + 4 > segment.size()) return false;
    const size_t size = BE32(segment, p);
    p += 4;
    if (size > segment.size() - p) return false;
    // Other blocks are stepped over by their length. 14 bytes are needed because the second
    // density is read up to offset 13.
    if (signature && id == 1005 && size >= 14) {
      auto read = [&](size_t off) {
        // The density is a 16.16 fixed-point number whose fraction is dropped: 0x012C0000 gives
        // 300. The unit follows it, 2 meaning per centimetre.
        const int value = int(BE32(segment, p + off) >> 16);
        return BE16(segment, p + off + 4) == 2 ? DpiFromPerCentimetre(value) : value;
      };
      xRes = read(0);
      yRes = read(8);
      return true;
    }
    // Block data is padded to even length, so 15 bytes advance by 16.
    at = p + size + (size & 1);
  }
  return false;
}

struct TExifFree {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};

// Adds comment and orientation, and a density only where none is known yet. The segment must still
// carry its "Exif" head, which libexif looks for itself.
void ReadExif(std::span<const uint8_t> segment, TJPEGProperties& props) {
  std::unique_ptr<ExifData, TExifFree> exif(exif_data_new());
  if (!exif) return;
  // Read the tags as they stand: no tags made up where the file has none.
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif.get(), segment.data(), unsigned(segment.size()));
  // libexif leaves tag values in the byte order of the file, so each numeric read below needs it.
  const ExifByteOrder order = exif_data_get_byte_order(exif.get());
  props.Comment = ExifUserCommentText(exif_data_get_entry(exif.get(), EXIF_TAG_USER_COMMENT), order);

  // Checks format, count and size before touching the data; on false `value` keeps what it held.
  auto shortOf = [&](ExifTag tag, int& value) {
    ExifEntry* e = exif_content_get_entry(exif->ifd[EXIF_IFD_0], tag);
    if (!e || e->format != EXIF_FORMAT_SHORT || e->components < 1 || e->size < 2) return false;
    value = exif_get_short(e->data, order);
    return true;
  };
  if (props.XRes == 0 && props.YRes == 0) {
    // Without a unit tag this stays 0 and no density is taken: inches are not assumed.
    int unit = 0;
    shortOf(EXIF_TAG_RESOLUTION_UNIT, unit);
    if (unit == 2 || unit == 3) {
      auto resolution = [&](ExifTag tag, int& value) {
        ExifEntry* e = exif_content_get_entry(exif->ifd[EXIF_IFD_0], tag);
        if (!e || e->format != EXIF_FORMAT_RATIONAL || e->size < 8) return;
        const ExifRational r = exif_get_rational(e->data, order);
        if (r.denominator == 0) return;
        // Unit 3 is per centimetre: 118/1 becomes 299.72 and is rounded to 300 below.
        const double v = double(r.numerator) / double(r.denominator) * (unit == 3 ? 2.54 : 1.0);
        // A density no device has is a damaged tag, not a number to convert.
        if (v >= 1.0 && v <= kMostSoundDpi) value = int(std::nearbyint(v));
      };
      resolution(EXIF_TAG_X_RESOLUTION, props.XRes);
      resolution(EXIF_TAG_Y_RESOLUTION, props.YRes);
    }
  }
  int orientation = 0;
  if (shortOf(EXIF_TAG_ORIENTATION, orientation)) props.Orientation = OrientationFromTag(orientation);
}

// The XMP packet's XML; a complete packet without any schema counts as none.
std::string XmpOf(std::span<const uint8_t> xml) {
  std::string text(xml.begin(), xml.end());
  // Only a packet that has its end mark can be dropped; one cut short is returned as it stands.
  const bool complete = text.find("<?xpacket end=") != std::string::npos;
  if (complete && text.find("rdf:Description") == std::string::npos) return {};
  return text;
}

}  // namespace

// C4, C8 and CC lie in the same range but are not frame headers: Huffman tables, a reserved code
// and arithmetic coding conditions.
bool IsJpegFrameMarker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// True means that a frame header was found, nothing more: metadata may be missing or half read.
// `props` is reset first, so nothing of an earlier file remains.
bool ReadJPEGProperties(std::span<const uint8_t> file, TJPEGProperties& props) {
  props = TJPEGProperties();
  bool found = false;
  std::span<const uint8_t> exif, xmp;
  try {
    // The segments before the first scan: the frame header and the metadata stand there.
    WalkJpegSegments(file, [&](const TJpegSegment& segment) {
      const uint8_t marker = segment.Marker;
      const std::span<const uint8_t> data = segment.Data;
      // False ends the walk; from here on compressed picture data follows.
      if (marker == 0xDA) return false;
      if (IsJpegFrameMarker(marker)) {
        // One byte of sample precision, then height at 1 and width at 3. A zero leaves the value
        // as it was.
        if (data.size() < 6) return true;
        if (const int w = BE16(data, 3)) props.Width = w;
        if (const int h = BE16(data, 1)) props.Height = h;
        found = true;
      } else if (marker == 0xE0) {
        if (data.size() < 14) return true;
        const uint16_t x = BE16(data, 8), y = BE16(data, 10);
        // Unit 1 is per inch, 2 per centimetre. With any other unit the two numbers are no density
        // and are passed over.
        if (data[7] == 1) {
          if (x) props.XRes = x;
          if (y) props.YRes = y;
        } else if (data[7] == 2) {
          if (x) props.XRes = DpiFromPerCentimetre(x);
          if (y) props.YRes = DpiFromPerCentimetre(y);
        }
      } else if (marker == 0xED) {
        if (props.XRes == 0 && props.YRes == 0) ReadApp13Resolution(data, props.XRes, props.YRes);
      } else if (marker == 0xE1) {
        static constexpr std::string_view kExif("Exif\0\0", 6), kXmp("http://ns.adobe.com/xap/1.0/\0", 29);
        // The first segment of each kind is kept, and only as a view into `file`; it is evaluated
        // after the walk.
        if (exif.empty() && data.size() > kExif.size() &&
            std::memcmp(data.data(), kExif.data(), kExif.size()) == 0)
          exif = data;
        else if (xmp.empty() && data.size() > kXmp.size() &&
                 std::memcmp(data.data(), kXmp.data(), kXmp.size()) == 0)
          xmp = data.subspan(kXmp.size());
      }
      return true;
    });
    // Waiting until the walk is over lets a density from any other segment come before Exif, even
    // if the Exif segment stands first. XMP goes ahead, so it is kept if reading Exif throws.
    if (!xmp.empty()) props.XMP = XmpOf(xmp);
    if (!exif.empty()) ReadExif(exif, props);
  } catch (const std::exception&) {
    // Damaged metadata: what was read so far stands.
  }
  return found;
}

// Rewinds before and after the test, so the stream is at its start whatever the answer.
bool TJPEGRasterFormat::DoCanLoad(TStream& stream) {
  uint8_t head[2];
  stream.Seek(0, TSeekOrigin::Beginning);
  const bool ok = ReadAtMost(stream, head, 2) == 2 && head[0] == 0xFF && head[1] == 0xD8;
  stream.Seek(0, TSeekOrigin::Beginning);
  return ok;
}

bool TJPEGRasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  const std::vector<uint8_t> file = ReadWholeStream(stream);
  TJPEGProperties jpeg;
  const bool ok = ReadJPEGProperties(file, jpeg);
  props.Pages = 1;
  props.Width = jpeg.Width;
  props.Height = jpeg.Height;
  props.XRes = jpeg.XRes;
  props.YRes = jpeg.YRes;
  props.Orientation = jpeg.Orientation;
  return ok ? true : Refuse("vor den Bilddaten steht kein Bildkopf");
}

void TJPEGRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int) {
  TJPEGImageEx jpeg;
  jpeg.OnProgress = [this](TObject*, TProgressStage, int percent) { DoProgress(percent, 100); };
  jpeg.LoadFromBytes(stream.ReadToEnd());
  jpeg.DecodeInto(bitmap);
  warnings_ = jpeg.Warnings();
  DoProgress(0, 0);
  // The stream has been read to its end by now, so the properties come from the bytes kept by the
  // codec.
  TakeProperties(jpeg.CompressedData());
}

bool TJPEGRasterFormat::DoLoadCmykFromFile(const std::filesystem::path& fileName, TCmykPicture& picture,
                                           int) {
  return LoadCmykFromBytes(ReadFileBytes(fileName), picture);
}

bool TJPEGRasterFormat::LoadCmykFromBytes(std::vector<uint8_t> bytes, TCmykPicture& picture) {
  // Cleared first, so that a false result does not leave the warnings of an earlier picture.
  warnings_.clear();
  TJPEGImageEx jpeg;
  jpeg.OnProgress = [this](TObject*, TProgressStage, int percent) { DoProgress(percent, 100); };
  jpeg.LoadFromBytes(std::move(bytes));
  // Needs the loaded bytes for its size and has to enclose the decode below.
  const TRasterDecodeScope scope(jpeg.CompressedData().size());
  if (!jpeg.DecodeCmykInto(picture)) return false;
  warnings_ = jpeg.Warnings();
  DoProgress(0, 0);
  TakeProperties(jpeg.CompressedData());
  return true;
}

// The result is ignored: the pixels are already decoded, and the fields take whatever was found.
void TJPEGRasterFormat::TakeProperties(std::span<const uint8_t> file) {
  TJPEGProperties props;
  ReadJPEGProperties(file, props);
  width_ = props.Width;
  height_ = props.Height;
  dpiX_ = props.XRes;
  dpiY_ = props.YRes;
  // Both axes must pass; the dpi fields above are stored either way.
  resolutionStated_ = SoundDpi(props.XRes) && SoundDpi(props.YRes);
  orientation_ = props.Orientation;
  comment_ = props.Comment;
  xmp_ = props.XMP;
}

void TJPEGRasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  TJPEGImageEx jpeg;
  jpeg.SetCompressionQuality(95);
  // Only the pixels and the quality reach the encoder; density, comment and XMP held by this
  // object are not passed on.
  jpeg.Assign(bitmap);
  jpeg.SaveToStream(stream);
  DoProgress(0, 0);
}

bool TJPEG2000RasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  try {
    // An exception from the size reader becomes a refusal with the same text, so a damaged file
    // does not throw here.
    ReadJpeg2000Size(ReadWholeStream(stream), props.Width, props.Height);
  } catch (const std::exception& error) {
    return Refuse(error.what());
  }
  props.Pages = 1;
  // Fixed values; no density is read from the file.
  props.XRes = props.YRes = 72;
  return true;
}

void TJPEG2000RasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int) {
  DecodeJpeg2000(stream.ReadToEnd(), bitmap, &warnings_);
  width_ = bitmap.Width();
  height_ = bitmap.Height();
  DoProgress(0, 0);
}

void TJPEG2000RasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  // Encoding is complete before the first byte is written, so an exception from the encoder leaves
  // the stream untouched.
  const std::vector<uint8_t> bytes = EncodeJpeg2000(bitmap, true, 90);
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  DoProgress(0, 0);
}
