// JPEG and JPEG 2000 files. JPEG pictures decode through the program's JPEG graphic; their size,
// resolution, orientation, comment and XMP packet come from the file's own segments and Exif data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Libraries/Codec/RasterFormats.h"

// What the segments of a JPEG file say. Resolutions are 0 when the file states none.
struct TJPEGProperties {
  int Width = 0;
  int Height = 0;
  int XRes = 0;
  int YRes = 0;
  TRasterImageOrientation Orientation = TRasterImageOrientation::rioNotSpecified;
  std::string Comment;
  std::string XMP;
};

// Whether a marker begins a frame header (SOF0 to SOF15 less DHT, JPG and DAC): of every coding, also
// those the JPEG library declines (lossless, hierarchical), so that a file of such a frame is named
// for what it is.
bool IsJpegFrameMarker(uint8_t marker);

// Reads the properties of a JPEG file; true when a usable start-of-frame segment was found. Damaged
// data ends the reading with what was found so far.
bool ReadJPEGProperties(std::span<const uint8_t> file, TJPEGProperties& props);

class TJPEGRasterFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TJPEGRasterFormat";

  // Decodes a JPEG file's bytes as LoadCmykFromFile does (also for a file that holds one as its picture).
  bool LoadCmykFromBytes(std::vector<uint8_t> bytes, TCmykPicture& picture);

 protected:
  bool DoCanLoad(TStream& stream) override;
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;
  // A picture of four components (CMYK or YCCK) is read as its samples stand.
  bool DoLoadCmykFromFile(const std::filesystem::path& fileName, TCmykPicture& picture, int page) override;
  void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) override;

 private:
  // Takes what the file's segments say (size, resolution, orientation, comment, XMP).
  void TakeProperties(std::span<const uint8_t> file);
};

class TJPEG2000RasterFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TJPEG2000RasterFormat";

 protected:
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;
  void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) override;
};
