// Reads an uncompressed Windows bitmap file from a stream one row at a time, in the row order the
// caller asks for, as 32-bit pixels, without holding the whole picture.
#pragma once

#include <cstdint>
#include <vector>

#include "Libraries/Codec/Bitmap32.h"

class TStream;

enum class TIncrementalWindowsBitmapRowOrder { roTopDown, roBottomUp };

class TIncrementalWindowsBitmap {
 public:
  int BitmapWidth() const { return width_; }
  int BitmapHeight() const { return height_; }
  int BitCount() const { return bitCount_; }
  TIncrementalWindowsBitmapRowOrder SaveMode() const { return saveMode_; }

  // Reads and checks the headers and the colour table (1, 8, 24 or 32 bits, no compression).
  bool ReadHeader(TStream* stream);
  // Starts a read; false when the stream holds no bitmap this reader takes.
  bool InitializeRead(TStream* source, TIncrementalWindowsBitmapRowOrder readMode);
  // Delivers the next row (width pixels at most the bitmap's width); false when none is left or
  // the row cannot be read.
  bool Read(TColor32* scanline, int width);
  // Ends the read; without allowPartialRead every row must have been delivered (else an assertion
  // fails). Returns whether all rows were delivered (true when partial reads are allowed).
  bool FinalizeRead(bool allowPartialRead);

 private:
  int width_ = 0;
  int height_ = 0;
  int bitCount_ = 0;
  TStream* source_ = nullptr;
  int64_t sourceSize_ = 0;
  int rowsDelivered_ = 0;
  int64_t pixelOffset_ = 0;
  TIncrementalWindowsBitmapRowOrder saveMode_ = TIncrementalWindowsBitmapRowOrder::roBottomUp;
  TIncrementalWindowsBitmapRowOrder readMode_ = TIncrementalWindowsBitmapRowOrder::roTopDown;
  std::vector<uint8_t> row_;
  std::vector<TColor32> colorTable_;
};
