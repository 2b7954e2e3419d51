// JPEG 2000 reading and writing through OpenJPEG: JP2 files and bare code streams.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Libraries/Codec/Bitmap32.h"

// Whether the bytes begin with the JP2 signature box or a code stream's first markers.
bool IsJpeg2000(std::span<const uint8_t> data);

// The picture size from the headers. Raises ERasterFormatError for data OpenJPEG cannot read.
void ReadJpeg2000Size(std::span<const uint8_t> data, int& width, int& height);

// Decodes the picture (gray, gray with alpha, RGB or RGBA) into the bitmap. Data that end early or
// are damaged are read as far as the decoder gets, with a warning added to warnings when given; data
// it gets nothing from and pictures above the pixel limit raise ERasterFormatError.
void DecodeJpeg2000(std::span<const uint8_t> data, TBitmap32& bitmap,
                    std::vector<std::string>* warnings = nullptr);

// A JP2 file of the bitmap (with an alpha channel when some pixel is not opaque); lossless, or
// lossy at the quality (1 to 100).
std::vector<uint8_t> EncodeJpeg2000(const TBitmap32& bitmap, bool lossless, int quality);
