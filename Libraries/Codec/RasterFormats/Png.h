// PNG files.
#pragma once

#include "Libraries/Codec/RasterFormats.h"

class TPNGRasterFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TPNGRasterFormat";

 protected:
  bool DoCanLoad(TStream& stream) override;
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;
  void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) override;
};
