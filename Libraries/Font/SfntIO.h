// Big-endian readers and writers over font bytes. Every read is checked against the bytes that
// exist: a read past the end yields zeros and marks the reader short, so callers decide whether a
// short table is an error or simply ends there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Stream.h"

// A font program that cannot be read.
class ESfntError : public Exception {
 public:
  using Exception::Exception;
};

class TSfntReader {
 public:
  explicit TSfntReader(std::span<const uint8_t> data) : data_(data) {}

  size_t Position() const { return position_; }
  std::span<const uint8_t> Data() const { return data_; }
  size_t Size() const { return data_.size(); }
  size_t Remaining() const { return position_ < data_.size() ? data_.size() - position_ : 0; }
  bool Has(size_t count) const { return count <= Remaining(); }
  // True once a read ran past the end.
  bool Short() const { return short_; }
  // Moves to an absolute position; a position past the end leaves nothing to read.
  void Seek(size_t position) { position_ = position; }
  void Skip(size_t count) { position_ = count > Remaining() ? data_.size() : position_ + count; }

  uint8_t U8();
  int8_t I8() { return int8_t(U8()); }
  uint16_t U16();
  int16_t I16() { return int16_t(U16()); }
  uint32_t U32();
  int32_t I32() { return int32_t(U32()); }
  int64_t I64();
  // Up to count bytes (fewer at the end, which marks the reader short).
  std::span<const uint8_t> Bytes(size_t count);

 private:
  std::span<const uint8_t> data_;
  size_t position_ = 0;
  bool short_ = false;
};

class TSfntWriter {
 public:
  explicit TSfntWriter(std::vector<uint8_t>& out) : out_(out) {}

  size_t Position() const { return out_.size(); }
  void U8(uint32_t value) { out_.push_back(uint8_t(value)); }
  void U16(uint32_t value);
  void I16(int32_t value) { U16(uint32_t(value)); }
  void U32(uint32_t value);
  void I64(int64_t value);
  void Bytes(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void Zeros(size_t count) { out_.insert(out_.end(), count, 0); }
  // Zero bytes up to the next multiple of 4.
  void Pad4() { Zeros((4 - out_.size() % 4) % 4); }
  void PutU16(size_t at, uint32_t value);
  void PutU32(size_t at, uint32_t value);

 private:
  std::vector<uint8_t>& out_;
};

// The four characters of a tag as a big-endian number ("head" is 0x68656164).
constexpr uint32_t SfntTag(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
         uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}
std::string SfntTagName(uint32_t tag);
// The tag of up to four characters, blank-padded.
uint32_t SfntTagOf(std::string_view text);
// Whether the four bytes are printable characters, as the tag of a table is.
constexpr bool IsTagText(uint32_t tag) {
  for (int shift = 0; shift < 32; shift += 8)
    if (((tag >> shift) & 0xFF) < 0x20 || ((tag >> shift) & 0xFF) > 0x7E) return false;
  return true;
}

// The sum of the bytes as big-endian 32-bit words, a final partial word padded with zeros, modulo 2^32.
uint32_t SfntChecksum(std::span<const uint8_t> bytes);

// Reads up to count bytes from the stream's position (fewer at its end); count is checked against
// the stream's size before anything is allocated.
std::vector<uint8_t> ReadStreamBytes(TStream& stream, int64_t count);
