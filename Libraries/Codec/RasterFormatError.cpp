/*
 * Guards picture allocations against data that claims more pixels than it could hold or than
 * memory should bear. A decoder opens a scope naming its input size; CheckRasterSize then weighs a
 * claimed size against that scope and the process-wide limit, and last tells the allocation hook.
 * The limit is shared by all threads, while scope values and hook belong to one thread, so a check
 * must run on the thread that opened the scope.
 */
#include "Libraries/Codec/RasterFormatError.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "Common/TextFormat.h"

namespace {
constexpr uint64_t kDefaultPixelLimit = uint64_t(1) << 28;
std::atomic<uint64_t> pixelLimit{kDefaultPixelLimit};
thread_local uint64_t decodedBytes = 0;  // 0: no decode scope open
thread_local uint64_t decodedRatio = kBombPixelsPerByte;
thread_local const std::function<void(uint64_t)>* allocationHook = nullptr;

// The most pixels so many bytes may give at the ratio, above the floor.
uint64_t AllowedPixels(uint64_t bytes, uint64_t ratio) {
  // At 65,536 pixels a byte the floor of 2^24 covers inputs up to 256 bytes, and 1,000 bytes allow
  // 65,536,000 pixels. Capping the bytes at 2^40 keeps the product within 64 bits for ratios below
  // 2^24.
  return std::max(kBombFloorPixels, ratio * std::min(bytes, uint64_t(1) << 40));
}

}  // namespace

uint64_t RasterPixelLimit() {
  return pixelLimit.load(std::memory_order_relaxed);
}

void SetRasterPixelLimit(uint64_t pixels) {
  pixelLimit.store(pixels == 0 ? kDefaultPixelLimit : pixels, std::memory_order_relaxed);
}

uint64_t RasterBytes(int64_t width, int64_t height, int bitsPerPixel) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t bits = uint64_t(std::clamp(bitsPerPixel, 1, 64));
  // Each row is rounded up by itself: 10 pixels at 1 bit take 2 bytes, so 3 such rows take 6.
  return (uint64_t(width) * bits + 7) / 8 * uint64_t(height);
}

void CheckRasterSize(int64_t width, int64_t height, int bitsPerPixel) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX)
    throw ERasterFormatError(FormatMessageText("ungültige Bildgröße %d x %d Pixel", {w, h}));
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  // The proportion to the data first: it names the cause of a picture a small file cannot fill.
  if (decodedBytes > 0 && pixels > AllowedPixels(decodedBytes, decodedRatio))
    throw ERasterFormatError(FormatMessageText(
        "ein Bild von %d x %d Pixeln aus %d Bytes Daten wird als mögliche Dekompressionsbombe abgelehnt "
        "(mehr als %d Pixel je Byte)",
        {w, h, std::to_string(decodedBytes), std::to_string(decodedRatio)}));
  // The limit is that of a bitmap's bytes; a picture of fewer bits a pixel may have more pixels.
  const uint64_t bytes = RasterBytes(width, height, bitsPerPixel);
  const uint64_t bits = uint64_t(std::clamp(bitsPerPixel, 1, 32));
  // The cap keeps limit * 4 and limit * 32 from overflowing. With the default of 2^28 the bound is
  // 2^30 bytes.
  const uint64_t limit = std::min(RasterPixelLimit(), UINT64_MAX / 32);
  if (bytes > limit * 4)
    throw ERasterTooLarge(
        FormatMessageText("ein Bild von %d x %d Pixeln überschreitet die Grenze von %d Pixeln",
                          {w, h, std::to_string(limit * 32 / bits)}));
  if (allocationHook) (*allocationHook)(bytes);
}

void ReserveRasterWork(uint64_t bytes) {
  if (allocationHook) (*allocationHook)(bytes);
}

void CheckRasterPagesSize(uint64_t pixels, uint64_t fileBytes) {
  if (pixels > AllowedPixels(std::max<uint64_t>(fileBytes, 1), kBombPixelsPerByte))
    throw ERasterFormatError(FormatMessageText(
        "die Bildseiten der Datei mit zusammen %d Pixeln aus %d Bytes werden als mögliche "
        "Dekompressionsbombe abgelehnt (mehr als %d Pixel je Byte)",
        {std::to_string(pixels), std::to_string(fileBytes), std::to_string(kBombPixelsPerByte)}));
}

TRasterDecodeScope::TRasterDecodeScope(uint64_t inputBytes, uint64_t pixelsPerByte)
    : outerBytes_(decodedBytes), outerRatio_(decodedRatio) {
  // Zero means that no scope is open, so an empty input counts as one byte and stays guarded.
  decodedBytes = std::max<uint64_t>(inputBytes, 1);
  decodedRatio = std::max<uint64_t>(pixelsPerByte, 1);
}

TRasterDecodeScope::~TRasterDecodeScope() {
  decodedBytes = outerBytes_;
  decodedRatio = outerRatio_;
}

TRasterAllocationScope::TRasterAllocationScope(std::function<void(uint64_t bytes)> hook)
    : hook_(std::move(hook)), outer_(allocationHook) {
  // The hook is held by address, which is why the scope cannot be copied. An outer hook is not
  // called while this one is open.
  allocationHook = &hook_;
}

TRasterAllocationScope::~TRasterAllocationScope() {
  allocationHook = outer_;
}
