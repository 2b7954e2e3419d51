#include "Libraries/Codec/RasterFormatError.h"

#include <atomic>
#include <climits>

namespace {
constexpr uint64_t kDefaultPixelLimit = uint64_t(1) << 28;
std::atomic<uint64_t> pixelLimit{kDefaultPixelLimit};
}  // namespace

uint64_t RasterPixelLimit() {
  return pixelLimit.load(std::memory_order_relaxed);
}

void SetRasterPixelLimit(uint64_t pixels) {
  pixelLimit.store(pixels == 0 ? kDefaultPixelLimit : pixels, std::memory_order_relaxed);
}

void CheckRasterSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX)
    throw ERasterFormatError("invalid image size " + std::to_string(width) + " x " + std::to_string(height));
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (pixels > RasterPixelLimit())
    throw ERasterFormatError("image of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels exceeds the limit of " + std::to_string(RasterPixelLimit()) +
                             " pixels");
}
