// Icon files: Windows icons (.ico, .cur) and Apple icon images (.icns). Both give the largest
// picture of the file as their one page.
#pragma once

#include <span>

#include "Libraries/Codec/RasterFormats.h"

// Where the best picture of an icon file goes: decoded into Bitmap, or, without one, only its size read
// from its own header (so that the properties of a file cost what its header costs).
struct TIconTarget {
  TBitmap32* Bitmap = nullptr;
  int Width = 0;
  int Height = 0;
};

// Read the best picture of a Windows icon or an Apple icon file. They return false with the reason in
// `why` when the file holds no picture they can read. A picture inside the file is bounded by its own
// data (CheckRasterSize), as the same picture alone would be.
bool ReadBestIcon(std::span<const uint8_t> file, TIconTarget& target, std::string& why);
bool ReadBestIcns(std::span<const uint8_t> file, TIconTarget& target, std::string& why);

// What both icon formats share: the properties and the load of the best picture at 96 dpi.
class TIconFileRasterFormat : public TRasterFormat {
 protected:
  using TReader = bool (*)(std::span<const uint8_t> file, TIconTarget& target, std::string& why);
  explicit TIconFileRasterFormat(TReader reader) : reader_(reader) {}
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;

 private:
  TReader reader_;
};

class TIcoRasterFormat : public TIconFileRasterFormat {
 public:
  static constexpr const char* kClassName = "TIcoRasterFormat";
  TIcoRasterFormat() : TIconFileRasterFormat(ReadBestIcon) {}

 protected:
  bool DoCanLoad(TStream& stream) override;
  void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) override;
};

class TIcnsRasterFormat : public TIconFileRasterFormat {
 public:
  static constexpr const char* kClassName = "TIcnsRasterFormat";
  TIcnsRasterFormat() : TIconFileRasterFormat(ReadBestIcns) {}

 protected:
  bool DoCanLoad(TStream& stream) override;
};
