// The program's JPEG graphic over libjpeg: keeps the compressed file and decodes it on demand, with
// the embedded ICC profile turned into sRGB through Little CMS, a fixed conversion of CMYK pictures
// without a profile, the JFIF resolution, scaled and grayscale decoding, and an encoder with
// quality, grayscale, progressive and resolution settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/Object.h"
#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/Codec/CmykPicture.h"
#include "Libraries/Codec/GraphicProgress.h"
#include "Libraries/Codec/RasterFormatError.h"

class TStream;

// An error of the JPEG library, with its German text.
class EJPEG : public ERasterFormatError {
 public:
  using ERasterFormatError::ERasterFormatError;
};

// Picture data whose check would take more memory or work than a check is allowed: they were not looked at.
class EJpegUnchecked : public EJPEG {
 public:
  using EJPEG::EJPEG;
};

// An operation a graphic does not allow.
class EInvalidGraphicOperation : public Exception {
 public:
  using Exception::Exception;
};

enum class TJPEGPixelFormat { jf24Bit, jf8Bit };
enum class TJPEGPerformance { jpBestQuality, jpBestSpeed };
enum class TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };
using TJPEGProgressEvent = TGraphicProgressEvent;

// The compressed file and what its header says; shared by graphics after Assign.
struct TJPEGDataEx {
  std::vector<uint8_t> Data;
  bool HasData = false;
  int Width = 0;
  int Height = 0;
  bool Grayscale = false;
};

class TJPEGImageEx : public TObject {
 public:
  TJPEGImageEx();

  // Shares the other graphic's compressed data and copies its decoded picture.
  void Assign(const TJPEGImageEx& source);
  // Takes the picture; it is compressed when the data is needed.
  void Assign(const TBitmap32& source);
  // The decoded picture (decoding now when needed).
  void AssignTo(TBitmap32& target);
  // Decodes straight into target, without keeping a decoded copy.
  void DecodeInto(TBitmap32& target);
  // Decodes a picture stored in four components (CMYK, or YCCK turned into CMYK) into the picture as
  // the file stores its samples, with whether they are inverted (an Adobe segment) and the file's ICC
  // profile; false, with nothing decoded and the picture untouched, for a picture of another colour
  // space. Memory its Samples held is let go before theirs is taken. Damage is read past and reported
  // in Warnings as by the other decodes.
  bool DecodeCmykInto(TCmykPicture& picture);

  // Equal when both hold the same compressed bytes, or share one data object.
  bool Equals(const TJPEGImageEx& other) const;
  bool Empty() const;
  int Width();
  int Height();
  // A JPEG graphic cannot be resized: both raise EInvalidGraphicOperation.
  void SetWidth(int width);
  void SetHeight(int height);

  // Everything from the stream's position to its end becomes the compressed data; the header is
  // read at once (raises EJPEG when it cannot be).
  void LoadFromStream(TStream& stream);
  void LoadFromBytes(std::vector<uint8_t> bytes);
  // Compresses when needed and writes the compressed bytes.
  void SaveToStream(TStream& stream);
  // A decoded picture is compressed straight into the file; otherwise the compressed data is written.
  void SaveToFile(const std::filesystem::path& fileName);
  // A 32-bit little-endian length and that many compressed bytes.
  void ReadData(TStream& stream);
  void WriteData(TStream& stream);

  // Makes new compressed data from the decoded picture.
  void Compress();
  void JPEGNeeded();
  const std::vector<uint8_t>& CompressedData() const { return image_->Data; }
  // What the last decode lost (data that end early, codes that do not decode, scans past the work
  // JpegScanWorkLimit allows, which are not read: the picture is what the scans before them make), at
  // most one text; empty when every row came from the data. Notices of the library that lose nothing are
  // not kept.
  const std::vector<std::string>& Warnings() const { return warnings_; }

  bool Grayscale() const { return grayscale_; }
  void SetGrayscale(bool value);
  bool ProgressiveEncoding() const { return progressiveEncoding_; }
  void SetProgressiveEncoding(bool value) { progressiveEncoding_ = value; }
  int CompressionQuality() const { return quality_; }
  void SetCompressionQuality(int value);
  TJPEGPixelFormat PixelFormat() const { return pixelFormat_; }
  void SetPixelFormat(TJPEGPixelFormat value);
  // Intermediate passes have no canvas to be shown on here; the setting is kept for callers.
  bool ProgressiveDisplay() const { return progressiveDisplay_; }
  void SetProgressiveDisplay(bool value) { progressiveDisplay_ = value; }
  TJPEGPerformance Performance() const { return performance_; }
  void SetPerformance(TJPEGPerformance value);
  TJPEGScale Scale() const { return scale_; }
  void SetScale(TJPEGScale value);
  bool Smoothing() const { return smoothing_; }
  void SetSmoothing(bool value);
  bool UseCustomResolution() const { return useCustomResolution_; }
  void SetUseCustomResolution(bool value) { useCustomResolution_ = value; }
  int DPIX() const { return dpiX_; }
  void SetDPIX(int value) { dpiX_ = value; }
  int DPIY() const { return dpiY_; }
  void SetDPIY(int value) { dpiY_ = value; }

  TNotifyEvent OnChange;
  TJPEGProgressEvent OnProgress;

 private:
  void ReadHeader(std::vector<uint8_t> bytes);
  // Decodes into target; with cmyk (whose Samples target is), only a picture of four components, kept
  // as they are stored (false for any other).
  bool Decode(TBitmap32& target, TCmykPicture* cmyk = nullptr);
  void DropBitmap();
  void Changed();
  std::vector<uint8_t> EncodeBitmap(const TBitmap32& bitmap) const;

  std::shared_ptr<TJPEGDataEx> image_;
  std::vector<std::string> warnings_;
  std::unique_ptr<TBitmap32> bitmap_;
  std::optional<std::pair<int, int>> scaledSize_;
  bool smoothing_ = true;
  bool grayscale_ = false;
  TJPEGPixelFormat pixelFormat_ = TJPEGPixelFormat::jf24Bit;
  int quality_ = 90;
  bool progressiveDisplay_ = false;
  bool progressiveEncoding_ = false;
  TJPEGPerformance performance_ = TJPEGPerformance::jpBestQuality;
  TJPEGScale scale_ = TJPEGScale::jsFullSize;
  bool useCustomResolution_ = false;
  int dpiX_ = 72;
  int dpiY_ = 72;
};

// The ICC profile of saved APP2 segments (data after each marker's length), in file order: empty
// when there is none or when a chunk is missing.
std::vector<uint8_t> AssembleIccProfile(const std::vector<std::span<const uint8_t>>& app2Segments);

// What reading the whole of data loses (data that end before the picture does, codes that do not
// decode, restart markers out of place), as the decode would report it; empty when every row comes
// from the data, also when only the end marker is missing or the library noted something that loses
// nothing (an unknown JFIF version or Adobe transform, bytes between segments, also between scans).
// Arithmetic-coded data that end inside a scan count as cut short: their decoder cannot tell. Costs the
// entropy decoding of every scan, not a full decode; the scans of a progressive Huffman-coded picture are
// read without its coefficients (JpegProgressiveScans.h), up to their first loss. Raises EJPEG for data
// the library refuses, EJpegUnchecked for a picture whose check would take more than 256 MB (a progressive
// one) or whose scans would take more work than JpegScanWorkLimit allows.
std::string JpegDataLoss(std::span<const uint8_t> data);

// JPEG data decoded to their components: rows of Width x Components bytes, gray, RGB or CMYK, with no
// colour conversion beyond the one the data ask for (YCbCr to RGB, YCCK to CMYK). colorTransform tells
// whether three or four components were transformed (0 no, 1 yes), -1 leaving it to the data. Decoded
// only when the header states the width, height and components expected (else Decoded is false, with
// what the header states). Raises EJPEG for data the library refuses, and for scans that would take more
// work than JpegScanWorkLimit allows.
struct TJpegSamples {
  bool Decoded = false;
  int Width = 0;
  int Height = 0;
  int Components = 0;
  std::vector<uint8_t> Samples;
};
TJpegSamples DecodeJpegSamples(std::span<const uint8_t> data, int colorTransform, int width, int height,
                               int components);
