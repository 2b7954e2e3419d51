// The external JBIG2 encoder for black-and-white image pages. Debian ships none, so it is optional:
// the library is looked for only under its absolute path in the program's own library folder (never
// in the current folder or the loader's search path, where anybody could place one), loaded for
// each call and unloaded after it. Without it bilevel pictures are stored with Flate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "Libraries/Codec/BilevelPicture.h"
#include "Libraries/Codec/Bitmap32.h"

// "lib/libjbig2enc.so" in the folder of the running program.
std::filesystem::path Jbig2LibraryPath();

// Encodes the picture as 1-bit rows (a pixel whose red component is below 128 is black) into JBIG2
// data that a PDF reader decodes with /JBIG2Decode and no parameters. False, with encoded empty, when
// the library or its function is missing, the picture is empty or the encoder gives nothing.
bool JBig2Encode(const TBitmap32& bitmap, std::vector<uint8_t>& encoded);
// The same for a picture read at one bit a pixel.
bool JBig2Encode(const TBilevelPicture& picture, std::vector<uint8_t>& encoded);
