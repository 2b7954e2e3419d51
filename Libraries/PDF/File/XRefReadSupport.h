// Byte-level helpers shared by the cross-reference readers: a forward reader with a small window over
// any stream, so that sections and the "startxref" value are parsed byte by byte without a stream call
// per byte, while the stream's own position stays where the parsing logically stands.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "Common/Stream.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Objects/PdfObjects.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

// NUL, TAB, LF, FF, CR and space.
inline bool IsXRefWhiteSpace(int ch) {
  return ch == 0 || ch == 9 || ch == 10 || ch == 12 || ch == 13 || ch == 32;
}
inline bool IsXRefDigit(int ch) {
  return ch >= '0' && ch <= '9';
}

class TXRefByteReader {
 public:
  // Starts at the stream's current position; the size is taken once.
  explicit TXRefByteReader(TStream& stream);
  // Moves the stream to where the reader stands.
  ~TXRefByteReader() { Sync(); }
  TXRefByteReader(const TXRefByteReader&) = delete;
  TXRefByteReader& operator=(const TXRefByteReader&) = delete;

  int64_t Position() const { return position_; }
  int64_t Size() const { return size_; }
  int64_t Remaining() const { return size_ - position_; }
  void SetPosition(int64_t position) { position_ = position < 0 ? 0 : (position > size_ ? size_ : position); }
  // The next byte, -1 at the end of the data.
  int ReadByte();
  int PeekByte();
  void StepBack(int64_t count = 1) { SetPosition(position_ - count); }
  // Skips white space; stops before the first other byte.
  void SkipWhiteSpace();
  // Collects decimal digits into value and consumes the first byte that is not a digit. Returns the
  // number of digits; value is -1 when there were more than 18 (no offset or number of a file is that
  // long). The byte that ended the digits is in *endByte (-1 at the end of the data).
  int ReadDigits(int64_t& value, int* endByte = nullptr);
  // The next count bytes (count at most 4096), read into the window where needed, without moving on;
  // nullptr where the data end before them.
  const uint8_t* PeekBytes(size_t count);
  void Skip(int64_t count) { SetPosition(position_ + count); }
  // Puts the stream where the reader stands.
  void Sync() { stream_.SetPosition(position_); }

 private:
  bool Fill();

  TStream& stream_;
  int64_t size_;
  int64_t position_;
  int64_t windowStart_ = 0;
  int64_t windowLength_ = 0;
  std::array<uint8_t, 4096> window_{};
};

// Parses one object at the stream's position with a tokenizer that has no security handler (cross-
// reference data is never encrypted); the stream is left after the object.
// Reads an object header "number generation obj" at the reader's position (white space allowed
// around the numbers); true when it is there. The reader stands after what it read.
bool ReadObjectHeader(TXRefByteReader& reader);

// resolver, when given, is bound into the references instead of the object manager's own.
std::unique_ptr<TPdfBaseObject> ParseXRefObject(TStream& stream, TPdfObjectManager* objectManager,
                                                const TFontManagerPtr& fontManager,
                                                IPdfObjectResolver* resolver,
                                                const TObjectDamagedEvent& onDamaged = {});
