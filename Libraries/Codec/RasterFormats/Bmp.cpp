#include "Libraries/Codec/RasterFormats/Bmp.h"

#include "Libraries/Codec/ByteView.h"
#include "Libraries/Codec/WindowsBitmap.h"

bool TBMPRasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  try {
    // The file header and the largest information header with its masks; the colour table is not
    // needed for the size.
    std::vector<uint8_t> head(14 + 124 + 16);
    stream.Seek(0, TSeekOrigin::Beginning);
    head.resize(size_t(ReadAtMost(stream, head.data(), int64_t(head.size()))));
    if (head.size() < 14 || head[0] != 'B' || head[1] != 'M') return Refuse("not a Windows bitmap file");
    const TBitmapInfo info = ParseBitmapInfo(head, 14);
    props.Width = info.Width;
    props.Height = info.Height;
    props.Pages = 1;
    props.XRes = props.YRes = 96;
    props.Orientation = TRasterImageOrientation::rioNotSpecified;
    return true;
  } catch (const std::exception& error) {
    return Refuse(error.what());
  }
}

void TBMPRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) {
  if (page > 0) RaisePageNotFound(page);
  bitmap.LoadFromStream(stream);
  width_ = bitmap.Width();
  height_ = bitmap.Height();
}

void TBMPRasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  bitmap.SaveToStream(stream);
}
