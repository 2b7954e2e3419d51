// Windows bitmap files (.bmp, .dib).
#pragma once

#include "Libraries/Codec/RasterFormats.h"
#include "Libraries/Codec/WindowsBitmap.h"

class TBMPRasterFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TBMPRasterFormat";

 protected:
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;
  // A picture of palette entries is read as its entries.
  bool DoLoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture,
                             int page) override;
  // A picture held as a CMYK JPEG file (compression biJPEG) is read as that file's inks.
  bool DoLoadCmykFromFile(const std::filesystem::path& fileName, TCmykPicture& picture, int page) override;
  void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) override;

 private:
  // Takes the size and resolution of the header read last.
  void TakeHeader(const TBitmapInfo& info);
  // Decodes the JPEG or PNG file a bitmap holds as its picture (compression biJPEG or biPNG), which must
  // be of the size its header states.
  void ReadEmbeddedPicture(std::span<const uint8_t> data, const TBitmapInfo& info, TBitmap32& bitmap);
  // Raises unless data begin as a file of the kind the header's compression names.
  static void RequireEmbeddedSignature(std::span<const uint8_t> data, const TBitmapInfo& info);
  // Raises unless the embedded picture has the size the header states.
  static void RequireEmbeddedSize(int width, int height, const TBitmapInfo& info);
};
