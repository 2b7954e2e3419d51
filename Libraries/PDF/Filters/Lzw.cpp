// LZW decoding with and without early change.
//
// Every table entry is a string that has already been written: the previous code's output followed by
// the first byte of the next code's output. So an entry is kept as the code of the string before its
// last byte and that byte, and the table never needs the output: the decoder runs in pieces.
#include <array>

#include "Common/Numbers.h"
#include "Libraries/PDF/Filters/CodecSupport.h"
#include "Libraries/PDF/Filters/PieceDecoders.h"
#include "Libraries/PDF/Filters/StreamUtils.h"

using filters_detail::DecodeWhole;
using filters_detail::TDecodeOutput;

namespace {

constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstFreeCode = 258;
constexpr unsigned kTableSize = 4096;

struct TEntry {
  uint16_t prefix;  // the code of the string without its last byte
  uint8_t first;
  uint8_t last;
  uint32_t length;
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

class TLzwPieces : public TPieceDecoder {
 public:
  TLzwPieces(TPieceSink next, TLzwMode mode, size_t maxOutput)
      : out_(maxOutput, std::move(next)), mode_(mode) {
    for (unsigned c = 0; c < 256; ++c)
      table_[c] = TEntry{0, uint8_t(c), uint8_t(c), 1};
  }
  bool Write(std::span<const uint8_t> source) override {
    if (ended_) return !out_.Stopped();
    input_.insert(input_.end(), source.begin(), source.end());
    // A code takes at most two new bytes: with four at hand, at least two are left untouched after it,
    // so the test for trailing garbage below sees data that go on.
    while (!ended_ && !out_.Stopped() && input_.size() - pos_ >= 4)
      if (!Step()) break;
    input_.erase(input_.begin(), input_.begin() + ptrdiff_t(pos_));
    pos_ = 0;
    return !out_.Stopped();
  }
  bool Finish() override {
    while (!ended_ && !out_.Stopped())
      if (!Step()) break;
    ended_ = true;
    return out_.Flush();
  }
  TDecodeOutput& Output() { return out_; }

 private:
  // False when fewer than width bits remain; those bits are ignored.
  bool NextCode(unsigned width, unsigned& code) {
    while (bitCount_ < width) {
      if (pos_ >= input_.size()) return false;
      bits_ = (bits_ << 8) | input_[pos_++];
      bitCount_ += 8;
    }
    bitCount_ -= width;
    code = unsigned(bits_ >> bitCount_) & ((1u << width) - 1);
    return true;
  }
  // Decodes one code; false when the input has no whole code left.
  bool Step() {
    unsigned code = 0;
    if (!NextCode(CodeWidth(nextFree_, mode_), code)) return false;
    if (code == kClearCode) {
      nextFree_ = kFirstFreeCode;
      havePrevious_ = false;
      expectClear_ = false;
      return true;
    }
    if (code == kEndCode) {
      ended_ = true;
      return true;
    }
    if (expectClear_) throw Exception("Bad LZW stream - expected clear-table code");
    const bool known = code < 256 || code < nextFree_;
    const bool selfReferring = code == nextFree_ && havePrevious_;
    if (!known && !selfReferring) {
      if (mode_ == TLzwMode::EarlyChange) return true;  // dropped; the previous string stays current
      if (input_.size() - pos_ <= 1) {                  // trailing garbage after the data proper
        ended_ = true;
        return true;
      }
      throw Exception("Bad LZW stream - unexpected code: " + IntToStr(code));
    }
    // A self-referring code is the previous string plus its own first byte, which is exactly the entry
    // that is about to be added.
    const TEntry& previous = table_[previous_];
    const TEntry entry =
        known ? table_[code]
              : TEntry{uint16_t(previous_), previous.first, previous.first, previous.length + 1};
    string_.resize(entry.length);
    string_[entry.length - 1] = entry.last;
    for (size_t i = entry.length - 1, at = entry.prefix; i-- > 0; at = table_[at].prefix)
      string_[i] = table_[at].last;
    out_.Append(string_);
    if (havePrevious_) {
      if (nextFree_ < kTableSize) {
        table_[nextFree_++] = TEntry{uint16_t(previous_), previous.first, entry.first, previous.length + 1};
      } else if (mode_ == TLzwMode::NoEarlyChange) {
        // The table is full: this code adds nothing, and the next one must clear the table.
        expectClear_ = true;
      }
    }
    previous_ = code;
    havePrevious_ = true;
    return true;
  }

  TDecodeOutput out_;
  TLzwMode mode_;
  std::array<TEntry, kTableSize> table_;
  std::vector<uint8_t> input_;  // input not yet read, from pos_
  size_t pos_ = 0;
  uint32_t bits_ = 0;
  unsigned bitCount_ = 0;
  std::vector<uint8_t> string_;
  unsigned nextFree_ = kFirstFreeCode;
  unsigned previous_ = 0;
  bool havePrevious_ = false;
  bool expectClear_ = false;
  bool ended_ = false;
};

std::vector<uint8_t> Decode(std::span<const uint8_t> source, TLzwMode mode, size_t maxOutput) {
  TLzwPieces decoder({}, mode, maxOutput);
  decoder.Output().Reserve(source.size() * 3);
  return DecodeWhole(decoder, source);
}

}  // namespace

std::unique_ptr<TPieceDecoder> LZWPieces(TPieceSink next, bool earlyChange, size_t maxOutput) {
  return std::make_unique<TLzwPieces>(
      std::move(next), earlyChange ? TLzwMode::EarlyChange : TLzwMode::NoEarlyChange, maxOutput);
}

std::vector<uint8_t> LZWDecode(std::span<const uint8_t> source, size_t maxOutput) {
  return Decode(source, TLzwMode::EarlyChange, maxOutput);
}

std::vector<uint8_t> LZWDecodeNoEarlyChange(std::span<const uint8_t> source, size_t maxOutput) {
  return Decode(source, TLzwMode::NoEarlyChange, maxOutput);
}
