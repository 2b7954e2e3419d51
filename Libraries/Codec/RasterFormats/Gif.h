// GIF files: the first frame is the picture.
#pragma once

#include "Libraries/Codec/RasterFormats.h"

class TGIFRasterFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TGIFRasterFormat";

  // When saving, pixels whose alpha is below this value become transparent.
  uint8_t AlphaTreshold() const { return alphaTreshold_; }
  void SetAlphaTreshold(uint8_t value) { alphaTreshold_ = value; }
  // The colour stored in the palette slot of the transparent index.
  TColor32 BackColor() const { return backColor_; }
  void SetBackColor(TColor32 color) { backColor_ = color; }

 protected:
  bool DoCanLoad(TStream& stream) override;
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;
  // The first frame as palette entries (at the fewest bits its colours need).
  bool DoLoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture,
                             int page) override;
  void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) override;

 private:
  uint8_t alphaTreshold_ = 32;
  TColor32 backColor_ = clBlack32;
};
