// SVG files, drawn at their view box size (or their own size without one) on white.
#pragma once

#include "Libraries/Codec/RasterFormats.h"

class TSVGRasterFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TSVGRasterFormat";

 protected:
  bool DoCanLoad(TStream& stream) override;
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;
};
