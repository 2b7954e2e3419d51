/*
 * Checks the headers of an uncompressed bitmap and then hands out its pixel rows one by one,
 * holding a single row in memory. A read runs as InitializeRead, then Read once for each row, then
 * FinalizeRead, and another cannot start before the last is finalized. ReadHeader can also be
 * called alone to learn the size and format. The caller keeps the stream alive and, when both row
 * orders agree, must not move it between reads, because rows are then taken from wherever it
 * stands.
 */
#include "Libraries/Codec/IncrementalWindowsBitmap.h"

#include "Common/Exceptions.h"
#include "Libraries/Codec/ByteView.h"
#include "Libraries/Codec/WindowsBitmap.h"

bool TIncrementalWindowsBitmap::ReadHeader(TStream* stream) {
  if (!stream) return false;
  KV_ASSERT(stream != source_);
  try {
    // The file header, the largest information header with masks, and the largest colour table.
    std::vector<uint8_t> head(14 + 124 + 12 + 256 * 4);
    stream->Seek(0, TSeekOrigin::Beginning);
    // A small file gives fewer bytes than asked for, so the buffer is cut to what was read before
    // its size is tested.
    head.resize(size_t(ReadAtMost(*stream, head.data(), int64_t(head.size()))));
    if (head.size() < 54 || head[0] != 'B' || head[1] != 'M' || LE16(head, 6) != 0 || LE16(head, 8) != 0)
      return false;
    const uint32_t pixelOffset = LE32(head, 10);
    const TBitmapInfo info = ParseBitmapInfo(head, 14, pixelOffset);
    if (info.Planes != 1 || info.Compression != biRGB) return false;
    if (info.BitCount != 1 && info.BitCount != 8 && info.BitCount != 24 && info.BitCount != 32) return false;
    if (pixelOffset < 14 + info.HeaderSize) return false;
    // The row buffer is sized from the header: the picture must stay within the pixel limit of the
    // other readers, and at least its first row must be in the file.
    CheckRasterSize(info.Width, info.Height);
    if (int64_t(DibRowSize(uint64_t(info.Width), info.BitCount)) > stream->GetSize() - int64_t(pixelOffset))
      return false;
    // The fields change only once every check has passed.
    width_ = info.Width;
    height_ = info.Height;
    bitCount_ = info.BitCount;
    saveMode_ = info.TopDown ? TIncrementalWindowsBitmapRowOrder::roTopDown
                             : TIncrementalWindowsBitmapRowOrder::roBottomUp;
    colorTable_ = info.Palette;
    pixelOffset_ = pixelOffset;
    return true;
  } catch (const ERasterFormatError&) {
    return false;
  }
}

bool TIncrementalWindowsBitmap::InitializeRead(TStream* source, TIncrementalWindowsBitmapRowOrder readMode) {
  KV_ASSERT_MSG(source_ == nullptr, "previous read not finalized");
  width_ = height_ = bitCount_ = 0;
  if (!source) return false;
  if (!ReadHeader(source)) return false;
  // Set only after the headers are accepted, so after a failed start Read returns false and no
  // FinalizeRead is needed.
  source_ = source;
  sourceSize_ = source->GetSize();
  source->Seek(pixelOffset_, TSeekOrigin::Beginning);
  rowsDelivered_ = 0;
  readMode_ = readMode;
  row_.resize(size_t(DibRowSize(uint64_t(width_), unsigned(bitCount_))));
  return true;
}

bool TIncrementalWindowsBitmap::Read(TColor32* scanline, int width) {
  if (!source_ || rowsDelivered_ >= height_) return false;
  if (readMode_ != saveMode_) {
    // With a height of 5, the first row delivered is file row 4, the last one stored.
    const int64_t fileRow = height_ - rowsDelivered_ - 1;
    const int64_t at = pixelOffset_ + fileRow * int64_t(row_.size());
    if (at + int64_t(row_.size()) > sourceSize_) return false;
    source_->Seek(at, TSeekOrigin::Beginning);
  }
  ++rowsDelivered_;
  if (width > width_ || width < 0) return false;
  // The whole stored row is read even for a smaller width, which leaves the stream at the start of
  // the next row.
  if (ReadAtMost(*source_, row_.data(), int64_t(row_.size())) != int64_t(row_.size())) return false;
  const uint8_t* p = row_.data();
  auto lookup = [&](unsigned index) { return index < colorTable_.size() ? colorTable_[index] : clBlack32; };
  for (int x = 0; x < width; ++x) {
    switch (bitCount_) {
      case 1:
        // The leftmost pixel is the highest bit: x = 10 takes byte 1 shifted right by 5.
        scanline[x] = lookup((p[x / 8] >> (7 - x % 8)) & 1);
        break;
      case 8:
        scanline[x] = lookup(p[x]);
        break;
      case 24:
        // The file stores blue, green, red.
        scanline[x] = Color32(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
        break;
      default:
        scanline[x] = Color32(p[4 * x + 2], p[4 * x + 1], p[4 * x]);
        break;
    }
  }
  return true;
}

bool TIncrementalWindowsBitmap::FinalizeRead(bool allowPartialRead) {
  const bool complete = rowsDelivered_ >= height_;
  // Cleared before the assertion, so a new read can start even if it fails.
  source_ = nullptr;
  KV_ASSERT(allowPartialRead || complete);
  return allowPartialRead || complete;
}
