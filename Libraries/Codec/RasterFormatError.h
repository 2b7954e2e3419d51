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

// A picture of more pixels than this, with more than kBombPixelsPerByte pixels for every byte of the
// file it is decoded from, is refused as a decompression bomb: a blank page scanned at 600 dpi and
// stored as fax data has some 32,000 pixels per byte, no picture of a real file has 65,536.
constexpr uint64_t kBombFloorPixels = uint64_t(1) << 24;
constexpr uint64_t kBombPixelsPerByte = uint64_t(1) << 16;

// Raises ERasterFormatError unless width and height are positive, fit a bitmap, and their product
// (formed in 64 bits) stays within the pixel limit and, while a decode scope is open on this thread,
// in proportion to the bytes it decodes (above). Then tells the allocation hook of this thread, if
// any, which may wait or raise.
void CheckRasterSize(int64_t width, int64_t height);

// The bytes a decode on this thread reads, from construction to destruction (scopes nest: an inner
// one, a picture inside a file, holds while it is open).
class TRasterDecodeScope {
 public:
  explicit TRasterDecodeScope(uint64_t inputBytes);
  ~TRasterDecodeScope();
  TRasterDecodeScope(const TRasterDecodeScope&) = delete;
  TRasterDecodeScope& operator=(const TRasterDecodeScope&) = delete;

 private:
  uint64_t outer_;
};

// Called on this thread by CheckRasterSize with the pixels of a picture a decoder is about to
// allocate, while the scope is open: it may wait for memory, or raise to end the decode.
class TRasterAllocationScope {
 public:
  explicit TRasterAllocationScope(std::function<void(uint64_t pixels)> hook);
  ~TRasterAllocationScope();
  TRasterAllocationScope(const TRasterAllocationScope&) = delete;
  TRasterAllocationScope& operator=(const TRasterAllocationScope&) = delete;

 private:
  std::function<void(uint64_t)> hook_;
  const std::function<void(uint64_t)>* outer_;
};
