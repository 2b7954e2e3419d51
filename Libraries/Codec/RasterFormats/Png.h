// PNG files.
#pragma once

#include <cstdint>
#include <functional>

#include "Libraries/Codec/PngCodec.h"
#include "Libraries/Codec/RasterFormats.h"

class TPNGRasterFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TPNGRasterFormat";

  // The clock that stamps saved files with their modification time (seconds since 1970, UTC);
  // tests set a fixed one.
  std::function<int64_t()> Now;

 protected:
  bool DoCanLoad(TStream& stream) override;
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;
  // Gray at one bit a pixel is read as it stands.
  bool DoLoadBilevelFromFile(const std::filesystem::path& fileName, TBilevelPicture& picture,
                             int page) override;
  // So is gray without transparency, at 8 bits.
  bool DoLoadGrayFromFile(const std::filesystem::path& fileName, std::vector<uint8_t>& samples,
                          int page) override;
  // And palette entries, at their own depth.
  bool DoLoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture,
                             int page) override;
  void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) override;

 private:
  // Takes the size, resolution, orientation and profile of the file read.
  void TakeHeader(TPngHeader& header);
  // Reads the file with read (ReadPngBits, ReadPngGray, ReadPngIndexed) and takes its size and resolution.
  template <class TPicture, class TRead>
  bool LoadAsStored(const std::filesystem::path& fileName, TPicture& picture, TRead read);
};
