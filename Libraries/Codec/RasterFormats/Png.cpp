/*
 * Reads and writes PNG pictures for the raster format base class and leaves the coding itself to
 * the functions of PngCodec. A full load and a successful as-stored load (bits, gray or palette
 * entries) both go through TakeHeader, which puts size, resolution, orientation and profile into
 * the object's fields. A query of the properties fills the caller's record instead and keeps only
 * the profile. Saving writes the resolution held in those fields.
 */
#include "Libraries/Codec/RasterFormats/Png.h"

#include <algorithm>
#include <ctime>

#include "Common/Stream.h"
#include "Libraries/Codec/PngCodec.h"

namespace {

// 72 dots per inch unless the file gives its density in pixels per metre; whether it does.
bool ResolutionOf(const TPngHeader& header, int& dpiX, int& dpiY) {
  dpiX = dpiY = 72;
  // With any other unit the two numbers give only the pixel's aspect ratio, so 72 stands. In
  // pixels per metre, 11811 is about 300 dots per inch.
  if (!header.HasPhysicalSize || header.PhysicalUnit != 1) return false;
  dpiX = DpiFromPixelsPerMetre(header.PixelsPerUnitX);
  dpiY = DpiFromPixelsPerMetre(header.PixelsPerUnitY);
  return true;
}

}  // namespace

bool TPNGRasterFormat::DoCanLoad(TStream& stream) {
  return IsPngStream(stream);
}

bool TPNGRasterFormat::DoGetImageProperties(TStream& stream, int, TRasterImageProperties& props) {
  TPngHeader header = ReadPngHeader(stream);
  props.Width = header.Width;
  props.Height = header.Height;
  props.Pages = 1;
  props.Orientation = OrientationFromTag(header.ExifOrientation);
  ResolutionOf(header, props.XRes, props.YRes);
  // The picture's profile is known as well as after a load: a page may take the file's pixel data as
  // they stand.
  iccProfile_ = std::move(header.IccProfile);
  return true;
}

void TPNGRasterFormat::TakeHeader(TPngHeader& header) {
  width_ = header.Width;
  height_ = header.Height;
  imageCount_ = 1;
  // The flag tells a file that states 72 dots per inch from one that states nothing, since dpiX_
  // and dpiY_ are 72 in both cases.
  resolutionStated_ = ResolutionOf(header, dpiX_, dpiY_);
  orientation_ = OrientationFromTag(header.ExifOrientation);
  iccProfile_ = std::move(header.IccProfile);
}

void TPNGRasterFormat::DoLoadImageFromStream(TStream& stream, TBitmap32& bitmap, int) {
  TPngHeader header = ReadPng(
      stream, bitmap, [this](int percent) { DoProgress(percent, 100); }, &warnings_);
  TakeHeader(header);
  DoProgress(0, 0);
}

template <class TPicture, class TRead>
bool TPNGRasterFormat::LoadAsStored(const std::filesystem::path& fileName, TPicture& picture, TRead read) {
  TFileStream stream(fileName, TFileMode::OpenRead);
  // A size below 0 is raised to 0 first, as the cast would turn -1 into 18446744073709551615. The
  // scope lasts until the function returns, so it spans the read.
  const TRasterDecodeScope scope(uint64_t(std::max<int64_t>(stream.GetSize(), 0)));
  TPngHeader header;
  // On false the fields keep what an earlier load left in them.
  if (!read(stream, picture, header, warnings_)) return false;
  TakeHeader(header);
  DoProgress(0, 0);
  return true;
}

bool TPNGRasterFormat::DoLoadBilevelFromFile(const std::filesystem::path& fileName, TBilevelPicture& picture,
                                             int) {
  return LoadAsStored(fileName, picture, ReadPngBits);
}

bool TPNGRasterFormat::DoLoadGrayFromFile(const std::filesystem::path& fileName,
                                          std::vector<uint8_t>& samples, int) {
  return LoadAsStored(fileName, samples, ReadPngGray);
}

bool TPNGRasterFormat::DoLoadIndexedFromFile(const std::filesystem::path& fileName, TIndexedPicture& picture,
                                             int) {
  return LoadAsStored(fileName, picture, ReadPngIndexed);
}

void TPNGRasterFormat::DoSaveImageToStream(TStream& stream, const TBitmap32& bitmap) {
  // An empty Now would throw when called, so the system clock steps in.
  WritePng(stream, bitmap, dpiX_, dpiY_, Now ? Now() : int64_t(std::time(nullptr)));
  DoProgress(0, 0);
}
