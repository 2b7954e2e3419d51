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

// The resolution of a Photoshop file: the Exif block of its image resources where it states one a device
// has, else its resolution resource (1005, in pixels per inch whatever unit it names for display);
// false, with dpiX and dpiY as they were, when neither states one.
bool ReadPhotoshopResolution(std::span<const uint8_t> file, int& dpiX, int& dpiY);
