// The error of the image formats and the guard every decoder puts before its pixel allocation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Common/Exceptions.h"

class ERasterFormatError : public Exception {
 public:
  using Exception::Exception;
};

// The largest picture, in pixels, that a decoder will allocate (a decompression-bomb guard);
// process-wide, default 2^28 pixels. 0 restores the default.
uint64_t RasterPixelLimit();
void SetRasterPixelLimit(uint64_t pixels);

// A picture of more pixels than this, with more pixels for every byte of the data it is decoded from
// than the decode allows, is refused as a decompression bomb. In general that is kBombPixelsPerByte: a
// blank page scanned at 600 dpi and stored as fax data has some 32,000 pixels per byte, no picture of a
// real file has 65,536. A format whose coding cannot give as many (each code of its data yields at most
// so many pixels) allows fewer, so that a file of a few kilobytes never declares a picture of hundreds
// of megabytes that its data could not fill.
constexpr uint64_t kBombFloorPixels = uint64_t(1) << 24;
constexpr uint64_t kBombPixelsPerByte = uint64_t(1) << 16;

// Raises ERasterFormatError unless width and height are positive, fit a bitmap, and their product
// (formed in 64 bits) stays, while a decode scope is open on this thread, in proportion to the bytes it
// decodes (above). Raises ERasterTooLarge when the picture, held at bitsPerPixel (32 for a bitmap, 1 for
// a black-and-white picture, the bits of its entries for a palette one), needs more memory than a bitmap
// of the pixel limit: a bound by the bytes a picture needs, not by its pixels. Then tells the allocation
// hook of this thread, if any, those bytes; the hook may wait or raise.
void CheckRasterSize(int64_t width, int64_t height, int bitsPerPixel = 32);

// The refusal of a picture that needs more memory than the pixel limit allows (CheckRasterSize).
class ERasterTooLarge : public ERasterFormatError {
 public:
  using ERasterFormatError::ERasterFormatError;
};

// The refusal of one page of a file whose other pages may still be read (its compression is one the
// library lacks): a caller joining the file's pages may leave this one out, naming Cause (the reason
// without the file's name).
class ERasterPageUnreadable : public ERasterFormatError {
 public:
  ERasterPageUnreadable(std::string message, std::string cause)
      : ERasterFormatError(std::move(message)), cause_(std::move(cause)) {}
  explicit ERasterPageUnreadable(const std::string& cause) : ERasterPageUnreadable(cause, cause) {}
  const std::string& Cause() const { return cause_; }

 private:
  std::string cause_;
};

// The bytes a picture of so many pixels takes at bitsPerPixel, its rows padded to whole bytes.
uint64_t RasterBytes(int64_t width, int64_t height, int bitsPerPixel);

// Tells the allocation hook of this thread, if any, the bytes the work about to start holds at most
// besides what it was handed (its working copies of a picture, an engine's own memory); the hook may
// wait or raise. Without a hook nothing happens.
void ReserveRasterWork(uint64_t bytes);

// Raises ERasterFormatError when the pictures of one file (the pages of a TIFF file) together have more
// pixels than the floor and more than kBombPixelsPerByte for every byte of the file: a file whose pages
// share their data is bounded as one picture is.
void CheckRasterPagesSize(uint64_t pixels, uint64_t fileBytes);

// The bytes a decode on this thread reads, from construction to destruction, and the most pixels it
// may give for each of them (scopes nest: an inner one, a picture inside a file or a format's own
// tighter bound, holds while it is open).
class TRasterDecodeScope {
 public:
  explicit TRasterDecodeScope(uint64_t inputBytes, uint64_t pixelsPerByte = kBombPixelsPerByte);
  ~TRasterDecodeScope();
  TRasterDecodeScope(const TRasterDecodeScope&) = delete;
  TRasterDecodeScope& operator=(const TRasterDecodeScope&) = delete;

 private:
  uint64_t outerBytes_;
  uint64_t outerRatio_;
};

// Called on this thread by CheckRasterSize with the bytes of a bitmap a decoder is about to allocate, and
// by ReserveRasterWork, while the scope is open: it may wait for memory, or raise to end the work.
class TRasterAllocationScope {
 public:
  explicit TRasterAllocationScope(std::function<void(uint64_t bytes)> hook);
  ~TRasterAllocationScope();
  TRasterAllocationScope(const TRasterAllocationScope&) = delete;
  TRasterAllocationScope& operator=(const TRasterAllocationScope&) = delete;

 private:
  std::function<void(uint64_t)> hook_;
  const std::function<void(uint64_t)>* outer_;
};
