// TIFF files over libtiff: the format class that reads any page of a multi-page file, the writer of
// bitmaps as TIFF pages, and the bitmap that loads a TIFF file by name.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Libraries/Codec/GraphicProgress.h"
#include "Libraries/Codec/RasterFormats.h"

enum class TTIFFCompressionMethod { cmNone, cmAdobeDeflate, cmLZW, cmJPEG, cmFaxG4 };
enum class TTiffImageFormat { tifAuto, tifRGBAlpha, tifRGB, tifGrayscale, tifMonochrome };

struct TTiffSource;

// Pages are read as they are stored and report their orientation (tag 274) for the caller to apply.
// Loading from a file keeps it open for the next page of the same file; pages are read from the file,
// not from a copy of it.
class TTIFFRasterFormat : public TRasterFormat {
 public:
  static constexpr const char* kClassName = "TTIFFRasterFormat";
  TTIFFRasterFormat();
  ~TTIFFRasterFormat() override;

 protected:
  bool DoCanLoad(TStream& stream) override;
  bool DoGetImageProperties(TStream& stream, int imageNo, TRasterImageProperties& props) override;
  void DoLoadImageFromFile(const std::filesystem::path& fileName, TBitmap32& bitmap, int page) override;
  void DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int page) override;
  // A page of one bit a pixel in strips is read as it is stored, with its Group 4 data where they serve.
  bool DoLoadBilevelFromFile(const std::filesystem::path& fileName, TBilevelPicture& picture,
                             int page) override;
  // A page of palette entries of 1, 2, 4 or 8 bits in strips is read as it is stored, with its colour map.
  bool DoLoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture,
                             int page) override;
  // A page of CMYK samples of 8 or 16 bits is read as its inks, with its ICC profile.
  bool DoLoadCmykFromFile(const std::filesystem::path& fileName, TCmykPicture& picture, int page) override;
  // Writes one LZW page in the picture's own format; the file save goes through it.
  void DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) override;

 private:
  // What a page is read into: the bitmap, bilevel when it is stored in black and white, indexed when it is
  // stored as palette entries, cmyk when it is stored in CMYK (each only when given).
  struct TPageTargets {
    TBitmap32* bitmap = nullptr;
    TBilevelPicture* bilevel = nullptr;
    TIndexedPicture* indexed = nullptr;
    TCmykPicture* cmyk = nullptr;
  };
  // Reads page into bilevel or indexed where it is so stored and they are given, else into the bitmap;
  // false when no target given suits it.
  bool ReadPage(TTiffSource& source, TPageTargets into, int page);
  bool ReadPageOfFile(const std::filesystem::path& fileName, TPageTargets into, int page);
  std::unique_ptr<TTiffSource> source_;
};

struct TTiffOutput;

// Writes bitmaps as the pages of one TIFF file. Library errors raise Exception with the text
// "TIFF error in file : ..." once the library call has returned.
class TTiffWrapper : public TObject {
 public:
  TTiffWrapper();
  ~TTiffWrapper() override;
  TTiffWrapper(const TTiffWrapper&) = delete;
  TTiffWrapper& operator=(const TTiffWrapper&) = delete;

  // Starts a file of pageCount pages; the file replaces fileName only when Close completes it.
  bool New(const std::filesystem::path& fileName, int pageCount);
  // Starts a file on the stream (which must allow reading back what was written).
  bool New(TStream& stream, int pageCount);
  // Writes one page: pageNo 0 a single picture, 1 up to PageCount a page of a multi-page file.
  // False for an empty bitmap or a strip the library cannot write (the file is then dropped).
  bool WriteImage(const TBitmap32& bitmap, double xRes, double yRes, int pageNo);
  // Completes the file (the last directory) and, for a named file, moves it into place. Raises
  // when the named file cannot be written.
  void Close();

  int PageCount() const { return pageCount_; }
  TTIFFCompressionMethod CompressionMethod = TTIFFCompressionMethod::cmLZW;
  TTiffImageFormat ImageFormat = TTiffImageFormat::tifRGB;
  // Written as software and image description when not blank.
  std::string Description;
  TGraphicProgressEvent OnProgress;
  // The time written as the date of each page; tests set a fixed one.
  std::function<std::time_t()> Now;

 private:
  bool Start(int pageCount);
  void Discard();
  std::unique_ptr<TTiffOutput> out_;
  int pageCount_ = 0;
};

// A bitmap loaded from a TIFF file by name (its first page).
class TTIFFGraphic : public TBitmap32 {
 public:
  // Raises Exception "Datei \"...\" kann nicht geöffnet werden." or "Error reading TIFF image".
  void LoadFromFile(const std::filesystem::path& fileName);
};
