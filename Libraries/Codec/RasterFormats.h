// The image format framework: format codes, the content sniffer, the process-wide registry of
// format classes with its lookups by content and by extension, and the base class of every format.
//
// The registry is filled once at start-up (RegisterRasterFormats in RasterFormats/Registration.h)
// and only read afterwards, from any thread, without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/EnumSet.h"
#include "Common/Object.h"
#include "Libraries/Codec/BilevelPicture.h"
#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/Codec/CmykPicture.h"
#include "Libraries/Codec/IndexedPicture.h"
#include "Libraries/Codec/RasterFormatError.h"

class TStream;

enum class TRasterImageFormat : uint8_t {
  rifUnknown,
  rifBitmap,
  rifEMF,
  rifJPEG,
  rifJPEG2000,
  rifTIFF,
  rifGIF,
  rifPNG,
  rifICO,
  rifSVG,
  rifPhotoshop
};

enum class TRasterImageOrientation : uint8_t {
  rioNotSpecified,
  rioFlipHorz,
  rioFlipVert,
  rioRotate90CCW,
  rioRotate180,
  rioRotate270CCW,
  rioTranspose,
  rioTransverse
};

// The orientation of an orientation tag value (tag 274 of Exif and TIFF).
TRasterImageOrientation OrientationFromTag(int tagValue);
// Turns a decoded picture upright as its orientation says; true when width and height changed places.
bool ApplyOrientation(TBitmap32& bitmap, TRasterImageOrientation orientation);
// The same for a black-and-white picture; a turned picture no longer has Group4 data.
bool ApplyOrientation(TBilevelPicture& picture, TRasterImageOrientation orientation);

enum class TRasterFormatOption : uint8_t {
  roLoadStream,
  roLoadFile,
  roSaveStream,
  roSaveFile,
  roHasThumb,
  roMultiPage,
  roHasAlpha,
  roToMetafile,
  roFlexSize,
  roLossy,
  roExif,
  roIptc,
  roComment,
  roXMPMetaData,
  roNoListing
};
using TRasterFormatOptions = TSet<TRasterFormatOption>;

using TRasterProgressEvent = std::function<void(TObject* sender, int position, int max)>;

// What a format reports about one image of a file without decoding its pixels (where it can).
struct TRasterImageProperties {
  int Width = 0;
  int Height = 0;
  int Pages = 1;
  int XRes = 72;
  int YRes = 72;
  TRasterImageOrientation Orientation = TRasterImageOrientation::rioNotSpecified;
  // Damage the reader met in the file as a whole and read past (a multi-page file cut short after some
  // of its pages): the pages it reports are those it can read, and the caller reports these.
  std::vector<std::string> Warnings;
};

class TRasterFormat;

// A format class: creates instances and answers the file-name questions, which create an instance
// for the purpose. An empty class (no format) converts to false.
class TRasterFormatClass {
 public:
  using TFactory = std::unique_ptr<TRasterFormat> (*)();
  constexpr TRasterFormatClass() = default;
  constexpr TRasterFormatClass(const char* name, TFactory factory) : name_(name), factory_(factory) {}

  explicit operator bool() const { return factory_ != nullptr; }
  bool operator==(const TRasterFormatClass& other) const { return factory_ == other.factory_; }
  const char* ClassName() const { return name_; }

  std::unique_ptr<TRasterFormat> Create() const { return factory_(); }
  // Whether the file holds this format; any error (the file cannot be opened...) gives false.
  bool CanLoad(const std::filesystem::path& fileName) const;
  // The properties of one image of the file; any error gives false, with its cause in *cause when
  // one is given (the reader's message, or what kept the file from being opened).
  bool GetImageProperties(const std::filesystem::path& fileName, int imageNo, TRasterImageProperties& props,
                          std::string* cause = nullptr) const;

 private:
  const char* name_ = "";
  TFactory factory_ = nullptr;
};

// The class of a format type.
template <class T>
TRasterFormatClass RasterFormatClassOf() {
  return TRasterFormatClass(T::kClassName,
                            []() -> std::unique_ptr<TRasterFormat> { return std::make_unique<T>(); });
}

// One format of the registry.
struct TFileFormat {
  TRasterFormatClass GraphicClass;
  std::string Extensions;  // ".bmp;.dib;" in lower case
  std::string FormatName;
  TRasterImageFormat ImageFormat = TRasterImageFormat::rifUnknown;
  TRasterFormatOptions Options;
};

// The registrations in the order they were made (which is the order of both lookups).
const std::vector<TFileFormat>& RasterFormatList();
void RegisterRasterFormat(TRasterFormatClass graphicClass, TRasterImageFormat imageFormat,
                          const std::string& formatName, TRasterFormatOptions options,
                          const std::string& extensions);

// The content sniffer over the first bytes of a file; fewer than 44 bytes give rifUnknown.
TRasterImageFormat DetectRasterImageFormat(std::span<const uint8_t> header);
// Sniffs the first 45 bytes from position 0; fewer than 45 give rifUnknown. A packed DIB (a bitmap without
// its file header) is rifBitmap when its sizes agree with the stream's (IsPackedDib). Text that begins with
// markup (an XML declaration, a comment, a document type or an element) is rifSVG exactly when its
// root element, found within the first kXmlRootSearchBytes, is svg (with or without a prefix); so is a
// gzip-compressed file (".svgz") whose text, inflated, is.
TRasterImageFormat DetectRasterImageFormatOfStream(TStream& stream);
inline constexpr int64_t kXmlRootSearchBytes = 64 * 1024;
// The local name of the first element of XML text, after an optional byte-order mark, declarations,
// processing instructions, comments and a document type; empty when the text does not show one.
std::string XmlRootElementName(std::string_view text);
// A missing or unreadable file gives rifUnknown.
TRasterImageFormat DetectRasterImageFormatOfFile(const std::filesystem::path& fileName);
// The bytes (from the start of a file of fileSize bytes) begin with the whole signature of a picture
// format the registry reads: PNG's eight bytes, "GIF87a" or "GIF89a", "II*\0" or "MM\0*", "BM" with
// a known header size and the pixels after the headers and within the file, JPEG's FF D8 FF, JPEG 2000's
// signature box or code stream, "8BPS" version 1, an icon directory, "icns" with the file's size, a
// packed DIB whose sizes agree with the file's (IsPackedDib: its first bytes hold NULs, as no text
// does), a gzip stream (".svgz"), or markup whose root element is svg. Unlike the sniffer, a few
// letters alike ("BM", "GIF", "MM") decide nothing.
bool HasRasterSignature(std::span<const uint8_t> head, uint64_t fileSize);

// The refusal of a picture file: "Bild "<file>" konnte nicht geladen werden." and the cause after it.
std::string RasterLoadErrorText(const std::filesystem::path& fileName, const std::string& cause);

// The first registered class whose code is the sniffed one, or an empty class.
TRasterFormatClass FindRasterFormatByContent(const std::filesystem::path& fileName);
// The first registered class whose extensions hold the name's extension (any case), or an empty class.
TRasterFormatClass FindRasterFormatByExtension(const std::filesystem::path& fileName);

// The base of the image formats. An instance reads one file; it is used by one thread at a time.
class TRasterFormat : public TObject {
 public:
  TRasterFormat();

  // Whether the stream holds this format (the base answers true).
  bool CanLoad(TStream& stream) { return DoCanLoad(stream); }
  // The properties of image imageNo (1 is the first); false when they cannot be read, with the cause in
  // LastError where the format names one.
  bool GetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) {
    lastError_.clear();
    props.Warnings.clear();
    return DoGetImageProperties(stream, imageNo, props);
  }
  const std::string& LastError() const { return lastError_; }
  // Decodes page (from 0) into the bitmap and fills Width, Height, ImageCount, the resolution and
  // what else the format knows. A file that cannot be opened raises the file error; one the format
  // cannot load raises ERasterFormatError naming the file and the cause.
  void LoadImageFromFile(const std::filesystem::path& fileName, TBitmap32& bitmap, int page);
  // A picture out of all proportion to the stream's size is refused (CheckRasterSize).
  void LoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page);
  // Decodes page as LoadImageFromFile does, but into a black-and-white picture when the file stores it
  // at one bit a pixel; false, with nothing read, when it does not (or the format has no such reading).
  bool LoadBilevelFromFile(const std::filesystem::path& fileName, TBilevelPicture& picture, int page);
  // The same for a file storing page as gray without transparency: its samples at 8 bits, a byte a pixel
  // from the top left, Width() x Height() of them.
  bool LoadGrayFromFile(const std::filesystem::path& fileName, std::vector<uint8_t>& samples, int page);
  // The same for a file storing page as palette entries: the entries as they stand, with the palette.
  bool LoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture, int page);
  // The same for a file storing page in CMYK: its samples as they stand, with their inversion and the
  // file's profile (CmykPicture.h).
  bool LoadCmykFromFile(const std::filesystem::path& fileName, TCmykPicture& picture, int page);
  // Writes the bitmap in this format; the file is replaced only once it is complete.
  void SaveImageToStream(TStream& stream, const TBitmap32& bitmap) { DoSaveImageToStream(stream, bitmap); }
  void SaveImageToFile(const std::filesystem::path& fileName, const TBitmap32& bitmap);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int ImageCount() const { return imageCount_; }
  TRasterFormatOptions Options() const { return options_; }
  int DPIX() const { return dpiX_; }
  int DPIY() const { return dpiY_; }
  // Whether the last load took the resolution from the file (else DPIX and DPIY are the format's default).
  bool ResolutionStated() const { return resolutionStated_; }
  void SetDPIX(int dpi) { dpiX_ = dpi; }
  void SetDPIY(int dpi) { dpiY_ = dpi; }
  const std::string& Comment() const { return comment_; }
  void SetComment(const std::string& text) { comment_ = text; }
  const std::string& XMP() const { return xmp_; }
  void SetXMP(const std::string& packet) { xmp_ = packet; }
  TRasterImageOrientation Orientation() const { return orientation_; }
  void SetOrientation(TRasterImageOrientation o) { orientation_ = o; }
  // The ICC profile the last load found the picture's colours given in; empty when the file names none
  // (or the format keeps none).
  const std::vector<uint8_t>& IccProfile() const { return iccProfile_; }
  // What the last load decoded despite damage (its reader's warnings); empty for a sound picture.
  const std::vector<std::string>& Warnings() const { return warnings_; }

  TRasterProgressEvent OnProgress;

 protected:
  virtual bool DoCanLoad(TStream& stream);
  virtual bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props);
  // The base opens the file for reading and loads from that stream.
  virtual void DoLoadImageFromFile(const std::filesystem::path& fileName, TBitmap32& bitmap, int page);
  virtual void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page);
  // The base reads no picture as black and white.
  virtual bool DoLoadBilevelFromFile(const std::filesystem::path& fileName, TBilevelPicture& picture,
                                     int page);
  // Nor any as gray.
  virtual bool DoLoadGrayFromFile(const std::filesystem::path& fileName, std::vector<uint8_t>& samples,
                                  int page);
  // Nor any as palette entries.
  virtual bool DoLoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture,
                                     int page);
  // Nor any as CMYK.
  virtual bool DoLoadCmykFromFile(const std::filesystem::path& fileName, TCmykPicture& picture, int page);
  virtual void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap);

  void DoProgress(int position, int max);
  // Records why GetImageProperties refuses the data; returns false.
  bool Refuse(std::string cause) {
    lastError_ = std::move(cause);
    return false;
  }
  // Raises ERasterFormatError "Bild-Seite %d nicht gefunden".
  [[noreturn]] static void RaisePageNotFound(int page);

  int width_ = 0;
  int height_ = 0;
  int dpiX_ = 72;
  int dpiY_ = 72;
  bool resolutionStated_ = false;
  int imageCount_ = 1;
  std::string comment_;
  std::string xmp_;
  TRasterImageOrientation orientation_ = TRasterImageOrientation::rioNotSpecified;
  std::vector<uint8_t> iccProfile_;
  TRasterFormatOptions options_;
  std::vector<std::string> warnings_;

 private:
  std::string lastError_;
};

// The file name of the running program, without folder (empty when it cannot be found).
std::string ProgramName();

// The resolution in dots per inch of a density in pixels per metre, rounded half to even.
int DpiFromPixelsPerMetre(double pixelsPerMetre);

// A resolution in dots per inch rounded half to even, or 0 when it is none a device has (below 2, above
// 20000, or no number): a page is then sized as if none were stated.
int SoundDpi(double dpi);
// No scanner, printer or screen reaches 20000 dots per inch: a field that reads more is damaged or holds
// something else (32768 is a 16.16 fixed-point number whose upper half went wrong).
inline constexpr double kMostSoundDpi = 20000;
