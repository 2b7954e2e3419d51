#include "Libraries/Codec/RasterFormatError.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace {
constexpr uint64_t kDefaultPixelLimit = uint64_t(1) << 28;
std::atomic<uint64_t> pixelLimit{kDefaultPixelLimit};
thread_local uint64_t decodedBytes = 0;  // 0: no decode scope open
thread_local const std::function<void(uint64_t)>* allocationHook = nullptr;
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
  if (decodedBytes > 0 && pixels > kBombFloorPixels &&
      pixels > kBombPixelsPerByte * std::min(decodedBytes, uint64_t(1) << 40))
    throw ERasterFormatError("image of " + std::to_string(width) + " x " + std::to_string(height) +
                             " pixels from " + std::to_string(decodedBytes) +
                             " bytes of data is refused as a possible decompression bomb (more than " +
                             std::to_string(kBombPixelsPerByte) + " pixels per byte)");
  if (allocationHook) (*allocationHook)(pixels);
}

TRasterDecodeScope::TRasterDecodeScope(uint64_t inputBytes) : outer_(decodedBytes) {
  decodedBytes = std::max<uint64_t>(inputBytes, 1);
}

TRasterDecodeScope::~TRasterDecodeScope() {
  decodedBytes = outer_;
}

TRasterAllocationScope::TRasterAllocationScope(std::function<void(uint64_t pixels)> hook)
    : hook_(std::move(hook)), outer_(allocationHook) {
  allocationHook = &hook_;
}

TRasterAllocationScope::~TRasterAllocationScope() {
  allocationHook = outer_;
}
