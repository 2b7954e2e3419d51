/*
 * Serves the cross-reference readers' small reads from one window of bytes that is moved over the
 * stream on demand. Peeking, reading, skipping and digit collection all end in Fill, which brings
 * the byte at position_ into the window or reports the end of the data. Meanwhile the stream
 * itself stands wherever the last fill left it, so Sync must run before other code reads from it.
 */
#include "Libraries/PDF/File/XRefReadSupport.h"

#include <string_view>

#include "Libraries/PDF/Parser/PdfTokenizer.h"

TXRefByteReader::TXRefByteReader(TStream& stream)
    : stream_(stream), size_(stream.GetSize()), position_(stream.Position()) {
  if (position_ < 0) position_ = 0;
  if (position_ > size_) position_ = size_;
}

bool TXRefByteReader::Fill() {
  if (position_ >= size_) return false;
  // Stepping back within the window costs no stream call.
  if (position_ >= windowStart_ && position_ < windowStart_ + windowLength_) return true;
  windowStart_ = position_;
  windowLength_ = 0;
  if (stream_.Seek(position_, TSeekOrigin::Beginning) != position_) return false;
  const int64_t want = std::min<int64_t>(int64_t(window_.size()), size_ - position_);
  // A stream may deliver less than asked per call, so reading goes on until the window is full or
  // nothing more comes.
  while (windowLength_ < want) {
    const int64_t got = stream_.Read(window_.data() + windowLength_, want - windowLength_);
    if (got <= 0) break;
    windowLength_ += got;
  }
  if (windowLength_ == 0) {
    // The stream delivers less than its size claims: treat what is missing as the end of the data.
    size_ = position_;
    return false;
  }
  return true;
}

int TXRefByteReader::PeekByte() {
  if (!Fill()) return -1;
  return window_[size_t(position_ - windowStart_)];
}

int TXRefByteReader::ReadByte() {
  const int result = PeekByte();
  if (result >= 0) ++position_;
  return result;
}

const uint8_t* TXRefByteReader::PeekBytes(size_t count) {
  if (count > window_.size() || Remaining() < int64_t(count)) return nullptr;
  // With a window over bytes 0 to 4095, asking for 20 bytes at 4090 reloads it from 4090, so the
  // result is always contiguous.
  if (position_ < windowStart_ || position_ + int64_t(count) > windowStart_ + windowLength_) {
    windowLength_ = 0;  // the window is read again from here
    if (!Fill()) return nullptr;
  }
  if (position_ + int64_t(count) > windowStart_ + windowLength_) return nullptr;
  return window_.data() + (position_ - windowStart_);
}

void TXRefByteReader::SkipWhiteSpace() {
  for (int ch = PeekByte(); ch >= 0 && IsXRefWhiteSpace(ch); ch = PeekByte())
    ++position_;
}

int TXRefByteReader::ReadDigits(int64_t& value, int* endByte) {
  value = 0;
  int digits = 0;
  int ch = ReadByte();
  for (; ch >= 0 && IsXRefDigit(ch); ch = ReadByte()) {
    // Eighteen digits stay below 2^63, so the sum cannot overflow; the count stops at 19, which is
    // enough to mark the number as too long.
    if (digits < 18) value = value * 10 + (ch - '0');
    if (digits < 19) ++digits;
  }
  if (digits > 18) value = -1;
  if (endByte) *endByte = ch;
  return digits;
}

std::unique_ptr<TPdfBaseObject> ParseXRefObject(TStream& stream, TPdfObjectManager* objectManager,
                                                const TFontManagerPtr& fontManager,
                                                IPdfObjectResolver* resolver,
                                                const TObjectDamagedEvent& onDamaged) {
  TPdfTokenizer tokenizer(&stream, nullptr, objectManager, fontManager, resolver);
  tokenizer.OnObjectDamaged = onDamaged;
  return tokenizer.LoadCurrentObject();
}

bool ReadObjectHeader(TXRefByteReader& reader) {
  reader.SkipWhiteSpace();
  int64_t number = 0;
  int end = -1;
  // A number ended by the end of the data leaves -1 in end, which is no white space, so a
  // truncated header fails here.
  if (reader.ReadDigits(number, &end) == 0 || !IsXRefWhiteSpace(end)) return false;
  reader.SkipWhiteSpace();
  if (reader.ReadDigits(number, &end) == 0 || !IsXRefWhiteSpace(end)) return false;
  reader.SkipWhiteSpace();
  char keyword[3] = {};
  for (char& c : keyword)
    c = char(reader.ReadByte());
  return std::string_view(keyword, 3) == "obj";
}
