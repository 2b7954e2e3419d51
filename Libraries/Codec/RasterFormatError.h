// The error of the image formats and the guard every decoder puts before its pixel allocation.
#pragma once

#include <cstdint>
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

// Raises ERasterFormatError unless width and height are positive, fit a bitmap, and their product
// (formed in 64 bits) stays within the pixel limit.
void CheckRasterSize(int64_t width, int64_t height);
