// Windows bitmap files (.bmp, .dib).
#pragma once

#include "Libraries/Codec/RasterFormats.h"

class TBMPRasterFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TBMPRasterFormat";

 protected:
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;
  void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) override;
};
