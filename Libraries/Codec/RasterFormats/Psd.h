// Photoshop files: the composite picture.
#pragma once

#include "Libraries/Codec/RasterFormats.h"

class TPSDRasterFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TPSDRasterFormat";

 protected:
  bool DoCanLoad(TStream& stream) override;
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;
  void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) override;
};

// The resolution in the Exif block of a Photoshop file's image resources; false when there is none.
bool ReadPhotoshopExifResolution(std::span<const uint8_t> file, int& dpiX, int& dpiY);
