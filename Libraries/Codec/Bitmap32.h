// The 32-bit bitmap of the image and OCR code: one 32-bit value per pixel with alpha in the top
// byte, then red, green and blue (0xAARRGGBB), rows from top to bottom without padding.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Common/Object.h"

class TStream;

using TColor32 = uint32_t;

constexpr TColor32 Color32(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 0xFF) {
  return TColor32(alpha) << 24 | TColor32(red) << 16 | TColor32(green) << 8 | blue;
}
constexpr uint8_t AlphaComponent(TColor32 c) {
  return uint8_t(c >> 24);
}
constexpr uint8_t RedComponent(TColor32 c) {
  return uint8_t(c >> 16);
}
constexpr uint8_t GreenComponent(TColor32 c) {
  return uint8_t(c >> 8);
}
constexpr uint8_t BlueComponent(TColor32 c) {
  return uint8_t(c);
}
// The gray value the image code uses everywhere: (77 red + 150 green + 29 blue) / 256.
constexpr uint8_t GrayOf(TColor32 c) {
  return uint8_t((77u * RedComponent(c) + 150u * GreenComponent(c) + 29u * BlueComponent(c)) >> 8);
}

constexpr TColor32 clBlack32 = 0xFF000000;
constexpr TColor32 clWhite32 = 0xFFFFFFFF;
constexpr TColor32 clTransparent32 = 0x00000000;

// A 2D affine map: x' = A x + C y + E, y' = B x + D y + F.
struct TAffineTransform {
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;

  // Appends a rotation by degrees about (cx, cy); a positive angle turns counter-clockwise on
  // screen (y pointing down).
  void Rotate(double cx, double cy, double degrees);
  void Translate(double dx, double dy);
  // The inverse map; a singular map raises.
  TAffineTransform Inverse() const;
  void Map(double x, double y, double& outX, double& outY) const {
    outX = A * x + C * y + E;
    outY = B * x + D * y + F;
  }
};

class TBitmap32 : public TObject {
 public:
  TBitmap32() = default;
  TBitmap32(int width, int height) { SetSize(width, height); }
  TBitmap32(const TBitmap32& other) { Assign(other); }
  TBitmap32& operator=(const TBitmap32& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  TBitmap32(TBitmap32&&) noexcept = default;
  TBitmap32& operator=(TBitmap32&&) noexcept = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  size_t PixelCount() const { return size_t(width_) * size_t(height_); }

  // Resizes; every pixel becomes transparent black. Negative sizes and sizes whose bytes do not fit
  // in memory raise. A size of 0 in either direction leaves an empty bitmap.
  void SetSize(int width, int height);
  // As SetSize, but the pixels are left as the memory holds them (a bitmap of as many pixels keeps its
  // memory): for a decoder that writes every one.
  void SetSizeUncleared(int width, int height);

  TColor32* Bits() { return bits_.get(); }
  const TColor32* Bits() const { return bits_.get(); }
  TColor32* ScanLine(int y) { return bits_.get() + size_t(y) * size_t(width_); }
  const TColor32* ScanLine(int y) const { return bits_.get() + size_t(y) * size_t(width_); }
  TColor32 Pixel(int x, int y) const { return ScanLine(y)[x]; }
  void SetPixel(int x, int y, TColor32 color) { ScanLine(y)[x] = color; }

  void Assign(const TBitmap32& other);
  void Clear(TColor32 color);
  // Sets the alpha byte of every pixel.
  void ResetAlpha(uint8_t alpha = 0xFF);

  // Quarter turns and mirrors, in place.
  void RotateClockwise();
  void RotateCounterClockwise();
  void Rotate180();
  void FlipHorizontal();
  void FlipVertical();

  // Bilinear resampling of the whole picture into target at the given size.
  void ResampleTo(TBitmap32& target, int width, int height) const;
  // Draws source through the map (source position to position in this bitmap) with bilinear
  // sampling; pixels whose source position lies outside the source keep their value.
  void DrawTransformed(const TBitmap32& source, const TAffineTransform& map);

  // Windows bitmap file reading and writing (writes 32 bits per pixel, bottom-up).
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  // Change notification: Changed raises OnChange unless an update is open.
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  void Changed();
  TNotifyEvent OnChange;

 private:
  void Allocate(int width, int height, bool cleared);
  struct FreeDeleter {
    void operator()(TColor32* p) const { std::free(p); }
  };
  std::unique_ptr<TColor32, FreeDeleter> bits_;
  int width_ = 0;
  int height_ = 0;
  int updateCount_ = 0;
};
