/*
 * Reads Windows bitmaps as 32-bit pixels, palette entries or CMYK samples, reports their
 * properties from the headers alone, and writes them. In the bitmap load the header's compression
 * decides the path: an embedded JPEG or PNG file goes to that format's own reader, anything else
 * to the Windows bitmap functions. The CMYK load accepts embedded JPEG data only. TakeHeader comes
 * last in a load, so size and resolution are set only once the picture has been decoded.
 */
#include "Libraries/Codec/RasterFormats/Bmp.h"

#include <algorithm>

#include "Common/Stream.h"
#include "Common/TextFormat.h"
#include "Libraries/Codec/ByteView.h"
#include "Libraries/Codec/RasterFormats/Jpeg.h"
#include "Libraries/Codec/RasterFormats/Png.h"
#include "Libraries/Codec/WindowsBitmap.h"

namespace {

// The file header and the largest information header with its masks: all the size and compression of a
// picture need (not its colour table).
constexpr size_t kBitmapHeadBytes = 14 + 124 + 16;

// The resolution a header states in pixels per metre, in dots per inch; fallback where it states none
// or one no device has.
int BitmapDpi(int32_t pixelsPerMetre, int fallback) {
  // A metre has 39.37 inches: 2835 pixels per metre give 72.01, so 72 dpi, while 50 give 1.27,
  // which SoundDpi turns into 0 and the fallback replaces.
  const int dpi = pixelsPerMetre > 0 ? SoundDpi(pixelsPerMetre / 39.37) : 0;
  return dpi ? dpi : fallback;
}

}  // namespace

bool TBMPRasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  try {
    std::vector<uint8_t> head(kBitmapHeadBytes);
    stream.Seek(0, TSeekOrigin::Beginning);
    // Cut to the bytes really read, so that a file shorter than 154 bytes is not parsed with the
    // zeros the buffer was filled with.
    head.resize(size_t(ReadAtMost(stream, head.data(), int64_t(head.size()))));
    // The head is only the start of the file, so the stream's full size is passed beside it; a
    // negative size counts as 0 instead of wrapping to a huge unsigned number.
    const TBitmapInfo info =
        ParseBitmapInfo(head, BitmapInfoOffset(head, uint64_t(std::max<int64_t>(stream.GetSize(), 0))));
    props.Width = info.Width;
    props.Height = info.Height;
    props.Pages = 1;
    // Without a usable resolution this reports 96 dpi, whereas TakeHeader sets 72 after a load.
    props.XRes = BitmapDpi(info.XPelsPerMeter, 96);
    props.YRes = BitmapDpi(info.YPelsPerMeter, 96);
    props.Orientation = TRasterImageOrientation::rioNotSpecified;
    return true;
  } catch (const std::exception& error) {
    return Refuse(error.what());
  }
}

void TBMPRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) {
  if (page > 0) RaisePageNotFound(page);
  const std::vector<uint8_t> file = stream.ReadToEnd();
  uint32_t pixelOffset = 0;
  // Also sets pixelOffset, which EmbeddedPictureData needs to find the embedded file.
  const TBitmapInfo headers = ReadBitmapHeaders(file, pixelOffset);
  if (headers.Compression == biJPEG || headers.Compression == biPNG) {
    ReadEmbeddedPicture(EmbeddedPictureData(file, pixelOffset, headers), headers, bitmap);
    TakeHeader(headers);
    return;
  }
  const TBitmapInfo info = ReadWindowsBitmap(file, bitmap, &warnings_);
  bitmap.Changed();
  TakeHeader(info);
}

void TBMPRasterFormat::RequireEmbeddedSignature(std::span<const uint8_t> data, const TBitmapInfo& info) {
  const bool png = info.Compression == biPNG;
  static constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length is tested first, so data shorter than the signature fail the test without being
  // read past their end.
  const bool signature = png ? data.size() >= 8 && std::equal(data.begin(), data.begin() + 8, kPngSignature)
                             : data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
  if (!signature)
    throw ERasterFormatError(
        FormatMessageText("die Bitmap soll ihr Bild als %s-Daten enthalten, ihre Bilddaten sind aber keine",
                          {png ? "PNG" : "JPEG"}));
}

void TBMPRasterFormat::RequireEmbeddedSize(int width, int height, const TBitmapInfo& info) {
  if (width != info.Width || height != info.Height)
    throw ERasterFormatError(
        FormatMessageText("das %s-Bild der Bitmap hat %d x %d Pixel, ihr Kopf nennt %d x %d",
                          {info.Compression == biPNG ? "PNG" : "JPEG", std::to_string(width),
                           std::to_string(height), std::to_string(info.Width), std::to_string(info.Height)}));
}

void TBMPRasterFormat::ReadEmbeddedPicture(std::span<const uint8_t> data, const TBitmapInfo& info,
                                           TBitmap32& bitmap) {
  // The picture is a whole JPEG or PNG file: its own reader decodes it, with its own checks and warnings.
  RequireEmbeddedSignature(data, info);
  std::unique_ptr<TRasterFormat> reader;
  if (info.Compression == biPNG)
    reader = std::make_unique<TPNGRasterFormat>();
  else
    reader = std::make_unique<TJPEGRasterFormat>();
  // The view points into the caller's file buffer; the stream gets a copy of its own.
  TMemoryStream stream(std::vector<uint8_t>(data.begin(), data.end()));
  reader->LoadImageFromStream(stream, bitmap, 0);
  // Checked only after decoding, when the embedded picture's real size is known; on a mismatch the
  // bitmap has already been filled.
  RequireEmbeddedSize(bitmap.Width(), bitmap.Height(), info);
  warnings_.insert(warnings_.end(), reader->Warnings().begin(), reader->Warnings().end());
}

bool TBMPRasterFormat::DoLoadCmykFromFile(const std::filesystem::path& fileName, TCmykPicture& picture,
                                          int page) {
  if (page > 0) RaisePageNotFound(page);
  TFileStream stream(fileName, TFileMode::OpenRead);
  // Only a bitmap that holds a JPEG file is read on: the headers tell (a damaged one is refused by the
  // reading of its pixels).
  std::vector<uint8_t> head(kBitmapHeadBytes);
  head.resize(size_t(ReadAtMost(stream, head.data(), int64_t(head.size()))));
  try {
    if (ParseBitmapInfo(head, BitmapInfoOffset(head, uint64_t(std::max<int64_t>(stream.GetSize(), 0))))
            .Compression != biJPEG)
      return false;
  } catch (const ERasterFormatError&) {
    // Only format errors become false here; a file that cannot be opened or read still raises.
    return false;
  }
  // Reading the head moved the position, and the embedded file is located from the start of the
  // whole file.
  stream.Seek(0, TSeekOrigin::Beginning);
  const std::vector<uint8_t> file = stream.ReadToEnd();
  uint32_t pixelOffset = 0;
  const TBitmapInfo headers = ReadBitmapHeaders(file, pixelOffset);
  if (headers.Compression != biJPEG) return false;
  const std::span<const uint8_t> data = EmbeddedPictureData(file, pixelOffset, headers);
  RequireEmbeddedSignature(data, headers);
  // The JPEG file's reader takes its inks as a CMYK JPEG file's own are taken.
  TJPEGRasterFormat reader;
  // When the JPEG reader declines, false is returned before the warnings, size and resolution of
  // this object are touched.
  if (!reader.LoadCmykFromBytes(std::vector<uint8_t>(data.begin(), data.end()), picture)) return false;
  RequireEmbeddedSize(picture.Width(), picture.Height(), headers);
  warnings_ = reader.Warnings();
  TakeHeader(headers);
  return true;
}

bool TBMPRasterFormat::DoLoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture,
                                             int page) {
  if (page > 0) RaisePageNotFound(page);
  TFileStream stream(fileName, TFileMode::OpenRead);
  const TRasterDecodeScope scope(uint64_t(std::max<int64_t>(stream.GetSize(), 0)));
  TBitmapInfo info;
  if (!ReadWindowsBitmapIndexed(stream.ReadToEnd(), picture, info, &warnings_)) return false;
  TakeHeader(info);
  return true;
}

void TBMPRasterFormat::TakeHeader(const TBitmapInfo& info) {
  width_ = info.Width;
  height_ = info.Height;
  dpiX_ = BitmapDpi(info.XPelsPerMeter, 72);
  dpiY_ = BitmapDpi(info.YPelsPerMeter, 72);
  // With a fallback of 0, a missing or unsound value counts as false, and both axes must be
  // stated: 2835 across and 0 down give 72 and 72 dpi, but not a stated resolution.
  resolutionStated_ = BitmapDpi(info.XPelsPerMeter, 0) && BitmapDpi(info.YPelsPerMeter, 0);
}

void TBMPRasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  // The bitmap writes itself; the resolution held in this object is not passed on.
  bitmap.SaveToStream(stream);
}
