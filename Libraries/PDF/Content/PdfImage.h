// An image XObject as a reader sees it: its dictionary (/Width, /Height, /BitsPerComponent,
// /ColorSpace, /Decode, /ImageMask, /SMask, /Mask and the filter chain) and its samples.
//
// The reader trusts nothing in the file: sizes are checked for range and overflow before anything is
// read, the decoded data are compared with the size the dictionary claims before the sample buffer is
// allocated, and a JPEG whose own header disagrees with the dictionary is refused. Reading the samples
// never changes the stream, so a save still writes its bytes as they were read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Exceptions.h"
#include "Libraries/PDF/Content/PsColorSpace.h"
#include "Libraries/PDF/Objects/PdfStream.h"

class EPdfImageError : public Exception {
 public:
  using Exception::Exception;
};

// Width and height beyond this many pixels are taken for damage.
inline constexpr int32_t kMaxImageDimension = 1 << 18;
// The packed samples of one image are at most this many bytes.
inline constexpr uint64_t kMaxImageBytes = uint64_t(512) << 20;
// Data shorter than the image claims are padded with zero bytes, but only up to this many; an image
// whose data are missing beyond that is refused rather than allocated from its dictionary alone.
inline constexpr uint64_t kMaxMissingImageBytes = uint64_t(1) << 20;

class TPdfImage {
 public:
  // Reads the image dictionary of stream (which must outlive the image). The colour space comes from
  // resolver when one is given (and belongs to it), else the image builds and owns it; outputProfile
  // goes to ICC-based spaces built here. Raises EPdfImageError naming the object and the cause.
  explicit TPdfImage(TPdfStream& stream, const TAddColorSpaceResourceCB& resolver = {},
                     const TPsCmsProfile* outputProfile = nullptr);
  TPdfImage(const TPdfImage&) = delete;
  TPdfImage& operator=(const TPdfImage&) = delete;

  TPdfStream& Stream() const { return *stream_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // 1, 2, 4, 8 or 16; for a JPEG 2000 image without the key, 0 (the code stream says).
  int32_t BitsPerComponent() const { return bitsPerComponent_; }
  bool IsImageMask() const { return imageMask_; }
  // nullptr for an image mask, and for a JPEG 2000 image that leaves its colours to the code stream.
  TPsCustomColorSpace* ColorSpace() const { return colorSpace_; }
  // Components per pixel: 1 for an image mask and an Indexed space, 0 when the code stream decides.
  int32_t ColorComponents() const { return components_; }
  // Two values per component: the /Decode array, or the default for the colour space.
  const std::vector<double>& Decode() const { return decode_; }
  // The filter whose output is the image itself (DCT, CCITT fax, JBIG2, JPEG 2000); sfUnknown when
  // the decodable filters alone give the samples.
  TStreamFilter ImageFilter() const { return imageFilter_; }
  TPdfStream* SoftMask() const { return softMask_; }
  // /Mask as an explicit mask image, or as colour-key ranges (two integers per component).
  TPdfStream* MaskImage() const { return maskImage_; }
  const std::vector<int32_t>& ColorKeyMask() const { return colorKeyMask_; }

  // Bytes of one row of packed samples.
  uint64_t RowBytes() const;
  // The samples as the image stores them: Height rows of RowBytes, each row starting on a byte, 16-bit
  // values big-endian. CCITT fax data come as 1-bit rows like any other; JPEG 2000 data as 8-bit
  // samples, gray for a one-component colour space, else RGB (its components decoded to display
  // colours; a four-component space is refused). JBIG2 data are refused. Raises EPdfImageError when
  // the data cannot be decoded or are missing.
  std::vector<uint8_t> ReadSamples() const;
  // The samples one byte per component: values of fewer bits spread over 0..255 (v * 255 / (2^bits -
  // 1)), 16-bit values cut to their high byte; the /Decode array is not applied.
  std::vector<uint8_t> ReadSamples8() const;

 private:
  [[noreturn]] void Fail(const std::string& cause) const;
  void ReadDictionary(const TAddColorSpaceResourceCB& resolver, const TPsCmsProfile* outputProfile);
  void ReadColorSpace(const TAddColorSpaceResourceCB& resolver, const TPsCmsProfile* outputProfile);
  void ReadDecode();
  void ReadMasks();
  std::vector<uint8_t> DecodedData() const;
  std::vector<uint8_t> DecodeJpeg(const std::vector<uint8_t>& jpeg) const;
  std::vector<uint8_t> DecodeFax(const std::vector<uint8_t>& fax) const;
  std::vector<uint8_t> DecodeJpx(const std::vector<uint8_t>& jpx) const;

  TPdfStream* stream_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bitsPerComponent_ = 0;
  bool imageMask_ = false;
  int32_t components_ = 0;
  TPsCustomColorSpace* colorSpace_ = nullptr;
  std::unique_ptr<TPsCustomColorSpace> ownedColorSpace_;
  std::vector<double> decode_;
  TStreamFilter imageFilter_ = sfUnknown;
  TPdfStream* softMask_ = nullptr;
  TPdfStream* maskImage_ = nullptr;
  std::vector<int32_t> colorKeyMask_;
};
