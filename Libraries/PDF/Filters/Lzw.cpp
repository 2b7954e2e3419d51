// LZW decoding with and without early change.
//
// Every table entry is a string that has already been written: the previous code's output followed by
// the first byte of the next code's output, which comes right after it. So an entry is kept as an offset
// into the output and a length, and decoding a code copies earlier output; the output is the dictionary.
#include <array>

#include "Common/Numbers.h"
#include "Libraries/PDF/Filters/CodecSupport.h"
#include "Libraries/PDF/Filters/StreamUtils.h"

using filters_detail::CheckDecodeLimit;

namespace {

constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstFreeCode = 258;
constexpr unsigned kTableSize = 4096;

// Reads codes most significant bit first across byte boundaries.
class TCodeReader {
 public:
  explicit TCodeReader(std::span<const uint8_t> source) : source_(source) {}

  // False when fewer than width bits remain; those bits are ignored.
  bool Next(unsigned width, unsigned& code) {
    while (bitCount_ < width) {
      if (pos_ >= source_.size()) return false;
      bits_ = (bits_ << 8) | source_[pos_++];
      bitCount_ += 8;
    }
    bitCount_ -= width;
    code = unsigned(bits_ >> bitCount_) & ((1u << width) - 1);
    return true;
  }

  // Source bytes not yet touched by any code.
  size_t UnreadBytes() const { return source_.size() - pos_; }

 private:
  std::span<const uint8_t> source_;
  size_t pos_ = 0;
  uint32_t bits_ = 0;
  unsigned bitCount_ = 0;
};

struct TEntry {
  size_t offset;
  size_t length;
};

enum class TLzwMode { EarlyChange, NoEarlyChange };

// The code width for the next code: early change widens one entry sooner.
unsigned CodeWidth(unsigned nextFree, TLzwMode mode) {
  const unsigned early = mode == TLzwMode::EarlyChange ? 1 : 0;
  if (nextFree + early >= 2048) return 12;
  if (nextFree + early >= 1024) return 11;
  if (nextFree + early >= 512) return 10;
  return 9;
}

// Appends out[offset, offset + length) to out. The string may overlap its own copy (a code equal to the
// next free entry ends with the byte it starts with), so it is copied front to back.
void AppendEarlier(std::vector<uint8_t>& out, size_t offset, size_t length) {
  const size_t start = out.size();
  out.resize(start + length);
  uint8_t* data = out.data();
  if (offset + length <= start) {
    std::copy(data + offset, data + offset + length, data + start);
  } else {
    for (size_t i = 0; i < length; ++i)
      data[start + i] = data[offset + i];
  }
}

std::vector<uint8_t> Decode(std::span<const uint8_t> source, TLzwMode mode, size_t maxOutput) {
  std::vector<uint8_t> out;
  out.reserve(std::min(source.size() * 3, maxOutput));
  std::array<TEntry, kTableSize> table;
  TCodeReader reader(source);
  unsigned nextFree = kFirstFreeCode;
  bool havePrevious = false;
  TEntry previous{0, 0};  // where the previous code's output stands
  bool expectClear = false;
  unsigned code = 0;
  while (reader.Next(CodeWidth(nextFree, mode), code)) {
    if (code == kClearCode) {
      nextFree = kFirstFreeCode;
      havePrevious = false;
      expectClear = false;
      continue;
    }
    if (code == kEndCode) break;
    if (expectClear) throw Exception("Bad LZW stream - expected clear-table code");
    const bool known = code < 256 || code < nextFree;
    const bool selfReferring = code == nextFree && havePrevious;
    if (!known && !selfReferring) {
      if (mode == TLzwMode::EarlyChange) continue;  // dropped; the previous string stays current
      if (reader.UnreadBytes() <= 1) break;         // trailing garbage after the data proper
      throw Exception("Bad LZW stream - unexpected code: " + IntToStr(code));
    }
    const size_t start = out.size();
    size_t length;
    if (code < 256) {
      length = 1;
      CheckDecodeLimit(start + 1, maxOutput);
      out.push_back(uint8_t(code));
    } else {
      // A self-referring code is the previous string plus its own first byte, which is exactly the
      // entry that is about to be added.
      const TEntry entry = known ? table[code] : TEntry{previous.offset, previous.length + 1};
      length = entry.length;
      CheckDecodeLimit(start + length, maxOutput);
      AppendEarlier(out, entry.offset, entry.length);
    }
    if (havePrevious) {
      if (nextFree < kTableSize) {
        table[nextFree++] = TEntry{previous.offset, previous.length + 1};
      } else if (mode == TLzwMode::NoEarlyChange) {
        // The table is full: this code adds nothing, and the next one must clear the table.
        expectClear = true;
      }
    }
    previous = TEntry{start, length};
    havePrevious = true;
  }
  return out;
}

}  // namespace

std::vector<uint8_t> LZWDecode(std::span<const uint8_t> source, size_t maxOutput) {
  return Decode(source, TLzwMode::EarlyChange, maxOutput);
}

std::vector<uint8_t> LZWDecodeNoEarlyChange(std::span<const uint8_t> source, size_t maxOutput) {
  return Decode(source, TLzwMode::NoEarlyChange, maxOutput);
}
