#include "Libraries/Codec/RasterFormats/Bmp.h"

#include <algorithm>

#include "Common/Stream.h"
#include "Libraries/Codec/ByteView.h"
#include "Libraries/Codec/WindowsBitmap.h"

namespace {

// The resolution a header states in pixels per metre, in dots per inch; fallback where it states none
// or one no device has.
int BitmapDpi(int32_t pixelsPerMetre, int fallback) {
  const int dpi = pixelsPerMetre > 0 ? SoundDpi(pixelsPerMetre / 39.37) : 0;
  return dpi ? dpi : fallback;
}

}  // namespace

bool TBMPRasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  try {
    // The file header and the largest information header with its masks; the colour table is not
    // needed for the size.
    std::vector<uint8_t> head(14 + 124 + 16);
    stream.Seek(0, TSeekOrigin::Beginning);
    head.resize(size_t(ReadAtMost(stream, head.data(), int64_t(head.size()))));
    if (head.size() < 14 || head[0] != 'B' || head[1] != 'M')
      return Refuse("die Datei ist keine Windows-Bitmap-Datei");
    const TBitmapInfo info = ParseBitmapInfo(head, 14);
    props.Width = info.Width;
    props.Height = info.Height;
    props.Pages = 1;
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
  const TBitmapInfo info = ReadWindowsBitmap(stream.ReadToEnd(), bitmap, &warnings_);
  bitmap.Changed();
  TakeHeader(info);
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
  resolutionStated_ = BitmapDpi(info.XPelsPerMeter, 0) && BitmapDpi(info.YPelsPerMeter, 0);
}

void TBMPRasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  bitmap.SaveToStream(stream);
}
