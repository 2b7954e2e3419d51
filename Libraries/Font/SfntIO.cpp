/*
 * Converts between big-endian font bytes and integers, with the wider reads and writes built from
 * the 16-bit ones. An integer read that does not fit sets short_ and moves to the end, so the
 * reads after it give zeros until the caller seeks back; the flag stays set even then.
 */
#include "Libraries/Font/SfntIO.h"

#include <algorithm>

uint8_t TSfntReader::U8() {
  if (!Has(1)) {
    short_ = true;
    position_ = data_.size();
    return 0;
  }
  return data_[position_++];
}

uint16_t TSfntReader::U16() {
  if (!Has(2)) {
    short_ = true;
    position_ = data_.size();
    return 0;
  }
  const uint16_t value = uint16_t(data_[position_] << 8 | data_[position_ + 1]);
  position_ += 2;
  return value;
}

uint32_t TSfntReader::U32() {
  // The high half is read in its own statement because C++ does not fix the order in which the
  // operands of | are evaluated. With only the bytes 01 02 03 left, the result is 0x01020000.
  const uint32_t high = U16();
  return high << 16 | U16();
}

int64_t TSfntReader::I64() {
  const uint64_t high = U32();
  return int64_t(high << 32 | U32());
}

std::span<const uint8_t> TSfntReader::Bytes(size_t count) {
  if (!Has(count)) short_ = true;
  const size_t n = std::min(count, Remaining());
  // A view into the reader's data, not a copy, so it lives only as long as those bytes.
  const std::span<const uint8_t> bytes = n ? data_.subspan(position_, n) : std::span<const uint8_t>();
  position_ += n;
  return bytes;
}

void TSfntWriter::U16(uint32_t value) {
  out_.push_back(uint8_t(value >> 8));
  out_.push_back(uint8_t(value));
}

void TSfntWriter::U32(uint32_t value) {
  U16(value >> 16);
  U16(value & 0xFFFF);
}

void TSfntWriter::I64(int64_t value) {
  U32(uint32_t(uint64_t(value) >> 32));
  U32(uint32_t(uint64_t(value) & 0xFFFFFFFFu));
}

void TSfntWriter::PutU16(size_t at, uint32_t value) {
  // Patches bytes already written; at() throws if the position is not there yet.
  out_.at(at) = uint8_t(value >> 8);
  out_.at(at + 1) = uint8_t(value);
}

void TSfntWriter::PutU32(size_t at, uint32_t value) {
  PutU16(at, value >> 16);
  PutU16(at + 2, value & 0xFFFF);
}

std::string SfntTagName(uint32_t tag) {
  return {char(tag >> 24), char(tag >> 16 & 0xFF), char(tag >> 8 & 0xFF), char(tag & 0xFF)};
}

uint32_t SfntTagOf(std::string_view text) {
  uint32_t tag = 0;
  for (size_t i = 0; i < 4; ++i)
    tag = tag << 8 | (i < text.size() ? uint8_t(text[i]) : uint8_t(' '));
  return tag;
}

uint32_t SfntChecksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4)
    sum +=
        uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
  uint32_t last = 0;
  // One to three left-over bytes fill the word from the top: 01 02 03 adds 0x01020300.
  for (size_t shift = 24; i < bytes.size(); ++i, shift -= 8)
    last |= uint32_t(bytes[i]) << shift;
  return sum + last;
}

std::vector<uint8_t> ReadStreamBytes(TStream& stream, int64_t count) {
  const int64_t available = std::max<int64_t>(0, stream.GetSize() - stream.Position());
  const int64_t n = std::clamp<int64_t>(count, 0, available);
  std::vector<uint8_t> bytes(size_t(n), 0);
  // Cuts the buffer down when the stream delivers fewer bytes than its size promised.
  if (n > 0) bytes.resize(size_t(stream.Read(bytes.data(), n)));
  return bytes;
}
