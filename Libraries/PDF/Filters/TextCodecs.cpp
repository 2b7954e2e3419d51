// ASCIIHex, ASCII85 and run-length codecs.
#include <array>
#include <cstdio>

#include "Common/Numbers.h"
#include "Libraries/PDF/Filters/CodecSupport.h"
#include "Libraries/PDF/Filters/PieceDecoders.h"
#include "Libraries/PDF/Filters/StreamUtils.h"

using filters_detail::DecodeWhole;
using filters_detail::TDecodeOutput;

namespace {

// Converts byte data to and from ASCIIHex, ASCII85 and run-length form. The encoders turn a whole
// buffer into a new one in one pass, while each decoder is a state machine that takes its input in
// pieces and passes decoded bytes to a TDecodeOutput. Its members keep a digit pair, group,
// literal or run that a piece boundary splits, so Finish must follow the last Write to settle what
// is left. The piecewise factories and the whole-buffer functions share these decoder classes; the
// latter give them an empty sink.
constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Digit values of the hexadecimal alphabet; -1 for every other byte.
constexpr std::array<int8_t, 256> MakeHexValues() {
  std::array<int8_t, 256> values{};
  for (auto& v : values)
    v = -1;
  for (int c = '0'; c <= '9'; ++c)
    values[c] = int8_t(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    values[c] = int8_t(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    values[c] = int8_t(c - 'A' + 10);
  return values;
}
constexpr std::array<int8_t, 256> kHexValues = MakeHexValues();

bool IsHexWhiteSpace(uint8_t c) {
  return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// ASCII85 also skips the backspace character.
bool IsAscii85WhiteSpace(uint8_t c) {
  return c == 8 || IsHexWhiteSpace(c);
}

std::string HexByte(uint8_t c) {
  // Two digits and the terminating zero; a byte never needs more than "FF".
  char text[3];
  std::snprintf(text, sizeof text, "%02X", unsigned(c));
  return text;
}

}  // namespace

// ASCIIHex

std::vector<uint8_t> ASCIIHexEncode(std::span<const uint8_t> source) {
  std::vector<uint8_t> out;
  // This is the exact size: two digits per byte, a line feed after every 32 bytes and the closing
  // ">". For 64 bytes that is 128 + 2 + 1 = 131.
  out.reserve(source.size() * 2 + source.size() / 32 + 1);
  size_t onLine = 0;
  for (const uint8_t byte : source) {
    out.push_back(uint8_t(kLowerHexDigits[byte >> 4]));
    out.push_back(uint8_t(kLowerHexDigits[byte & 15]));
    if (++onLine == 32) {
      out.push_back('\n');
      onLine = 0;
    }
  }
  out.push_back('>');
  return out;
}

namespace {

// Joins hex digits in pairs. The first digit survives between Write calls, so "4" and "1" arriving
// in separate pieces still give 0x41. Whatever follows ">" is ignored, in later pieces too.
class TASCIIHexPieces : public TPieceDecoder {
 public:
  explicit TASCIIHexPieces(TPieceSink next) : out_(SIZE_MAX, std::move(next)) {}
  bool Write(std::span<const uint8_t> source) override {
    for (const uint8_t c : source) {
      if (ended_) break;
      if (IsHexWhiteSpace(c)) continue;
      if (c == '>') {
        ended_ = true;
        break;
      }
      const int value = kHexValues[c];
      if (value < 0)
        throw Exception("Ungültiges Zeichen im hexadizimal kodierten String oder Stream: #" + IntToStr(c));
      if (high_ < 0) {
        high_ = value;
      } else {
        out_.Push(uint8_t(high_ * 16 + value));
        high_ = -1;
      }
    }
    return !out_.Stopped();
  }
  bool Finish() override {
    // With an odd number of digits the missing last one counts as 0, so "7>" gives 0x70.
    if (high_ >= 0) out_.Push(uint8_t(high_ * 16));
    high_ = -1;
    return out_.Flush();
  }
  TDecodeOutput& Output() { return out_; }

 private:
  TDecodeOutput out_;
  int high_ = -1;  // the first digit of a pair, while its partner is awaited
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<TPieceDecoder> ASCIIHexPieces(TPieceSink next) {
  return std::make_unique<TASCIIHexPieces>(std::move(next));
}

std::vector<uint8_t> ASCIIHexDecode(std::span<const uint8_t> source) {
  TASCIIHexPieces decoder({});
  decoder.Output().Reserve(source.size() / 2 + 1);
  return DecodeWhole(decoder, source);
}

// ASCII85

std::vector<uint8_t> ASCII85Encode(std::span<const uint8_t> source) {
  std::vector<uint8_t> out;
  // A line break of two bytes follows at most every 52 source bytes, as 13 groups of 5 digits are
  // the first to exceed 64. The 8 spare bytes cover a short last group and the "~>" marker.
  out.reserve(source.size() / 4 * 5 + source.size() / 52 * 2 + 8);
  size_t lineLength = 0;
  for (size_t pos = 0; pos < source.size();) {
    const size_t n = std::min<size_t>(4, source.size() - pos);
    uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i)
      group = (group << 8) | (i < n ? source[pos + i] : 0);
    pos += n;
    // Only a full group may become "z", because the decoder expands it to four bytes. Two trailing
    // zero bytes are written as "!!!" instead.
    if (n == 4 && group == 0) {
      out.push_back('z');
      continue;
    }
    char digits[5];
    // The remainders come out lowest digit first, so the array is filled from its end. Digits 0 to
    // 84 map to "!" to "u".
    for (int i = 4; i >= 0; --i) {
      digits[i] = char(group % 85 + 33);
      group /= 85;
    }
    // A short last group of n bytes keeps n + 1 digits, from which the decoder can tell its
    // length: the single byte 0xFF becomes "rr".
    out.insert(out.end(), digits, digits + n + 1);
    lineLength += 5;
    if (lineLength > 64 && pos < source.size()) {
      out.push_back('\r');
      out.push_back('\n');
      lineLength = 0;
    }
  }
  out.push_back('~');
  out.push_back('>');
  return out;
}

namespace {

class TASCII85Pieces : public TPieceDecoder {
 public:
  TASCII85Pieces(TPieceSink next, size_t maxOutput) : out_(maxOutput, std::move(next)) {}
  bool Write(std::span<const uint8_t> source) override {
    for (const uint8_t c : source) {
      if (ended_) break;
      // Tested before the marker state, so that white space after "~" is passed over instead of
      // raising an error.
      if (IsAscii85WhiteSpace(c)) continue;
      if (tilde_) {
        // "~" ends the data when ">" follows it (white space between).
        if (c != '>') RaiseAssertion("ASCII85 Decoder: Invalid EOF marker $" + HexByte(c) + ".");
        ended_ = true;
        break;
      }
      if (c == '~') {
        tilde_ = true;
        continue;
      }
      if (c == 'z') {
        // A "z" stands for a whole group of zeros and is therefore accepted only between groups,
        // not after some digits of one.
        if (count_ != 0) RaiseAssertion("Illegal character in ASCII85Decode: $" + HexByte(c));
        out_.AppendRepeated(4, 0);
        continue;
      }
      // Other bytes outside the digit range are skipped without an error and do not count towards
      // a group.
      if (c < '!' || c > 'u') continue;
      digits_[count_++] = c - '!';
      if (count_ == 5) {
        // Groups above 2^32 - 1 wrap, as 32-bit arithmetic does.
        uint32_t value = 0;
        for (const uint32_t d : digits_)
          value = value * 85 + d;
        const uint8_t group[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                                  uint8_t(value)};
        out_.Append(group);
        count_ = 0;
      }
    }
    return !out_.Stopped();
  }
  bool Finish() override {
    // Data that end right after "~" report the "~" itself.
    if (tilde_ && !ended_) RaiseAssertion("ASCII85 Decoder: Invalid EOF marker $" + HexByte('~') + ".");
    const uint32_t* digits = digits_;
    switch (count_) {
      case 1:
        // One digit cannot come from the encoder, whose shortest group has two.
        throw Exception("Illegal length in ASCII85Decode.");
      case 2: {
        // The weights are 85^4 and 85^3. Dropping the lower digits made the value smaller, so any
        // remainder below the top byte rounds it up: "rr" gives 4277994750, top byte 254 with a
        // remainder, hence 255.
        const uint32_t v = digits[0] * 52200625u + digits[1] * 614125u;
        out_.Push(uint8_t((v >> 24) + ((v & 0xFFFFFF) != 0 ? 1 : 0)));
        break;
      }
      case 3: {
        // Adding 65535 rounds up to the next multiple of 65536, undoing the dropped digits. Bytes
        // 0, 1 are encoded as digits 0, 0, 9; 9 * 7225 + 65535 = 130560, and its upper half is 1
        // again.
        const uint32_t v = digits[0] * 52200625u + digits[1] * 614125u + digits[2] * 7225u + 65535u;
        const uint8_t tail[2] = {uint8_t(v >> 24), uint8_t(v >> 16)};
        out_.Append(tail);
        break;
      }
      case 4: {
        // The dropped fifth digit is taken as 84, the highest one. Bytes 0, 0, 1 leave digits 0,
        // 0, 0, 3; 3 * 85 + 84 = 339, which shifted right by 8 gives 1.
        const uint32_t v = ((digits[0] * 85 + digits[1]) * 85 + digits[2]) * 85 * 85 + digits[3] * 85 + 84;
        const uint8_t tail[3] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8)};
        out_.Append(tail);
        break;
      }
      default:
        break;
    }
    count_ = 0;
    return out_.Flush();
  }
  TDecodeOutput& Output() { return out_; }

 private:
  TDecodeOutput out_;
  uint32_t digits_[5] = {};
  int count_ = 0;
  bool tilde_ = false;  // "~" came; ">" must follow
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<TPieceDecoder> ASCII85Pieces(TPieceSink next, size_t maxOutput) {
  return std::make_unique<TASCII85Pieces>(std::move(next), maxOutput);
}

std::vector<uint8_t> ASCII85Decode(std::span<const uint8_t> source, size_t maxOutput) {
  TASCII85Pieces decoder({}, maxOutput);
  // An estimate for plain groups; each "z" yields four bytes from one character, so the result can
  // be longer.
  decoder.Output().Reserve(source.size() / 5 * 4 + 4);
  return DecodeWhole(decoder, source);
}

// Run-length

std::vector<uint8_t> RunLengthEncode(std::span<const uint8_t> source) {
  std::vector<uint8_t> out;
  if (source.empty()) return out;
  out.reserve(source.size() + source.size() / 127 + 2);
  const size_t size = source.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t first = source[i];
    size_t run = 1;
    while (run < 127 && i + run < size && source[i + run] == first)
      ++run;
    if (run >= 2) {
      // Runs of 2 to 127 give length bytes 255 down to 130, clear of the end marker 128. "aaab"
      // becomes 254, "a", 0, "b", 128.
      out.push_back(uint8_t(257 - run));
      out.push_back(first);
      i += run;
      continue;
    }
    // A literal ends before the next byte equal to its first byte, so that byte can start a run.
    size_t count = 1;
    while (count < 127 && i + count < size && source[i + count] != first)
      ++count;
    out.push_back(uint8_t(count - 1));
    out.insert(out.end(), source.begin() + i, source.begin() + i + count);
    i += count;
  }
  out.push_back(128);
  return out;
}

namespace {

// Reads a length byte, then the literal or the run byte it announces. Literals are buffered until
// complete, because Finish must be able to reread the bytes of one that was cut short.
class TRunLengthPieces : public TPieceDecoder {
 public:
  TRunLengthPieces(TPieceSink next, size_t maxOutput) : out_(maxOutput, std::move(next)) {}
  bool Write(std::span<const uint8_t> source) override {
    for (const uint8_t c : source) {
      if (ended_ || out_.Stopped()) break;
      if (literalLeft_ > 0) {
        literal_.push_back(c);
        if (--literalLeft_ == 0) out_.Append(literal_);
      } else if (runLength_ > 0) {
        out_.AppendRepeated(runLength_, c);
        runLength_ = 0;
      } else if (c == 128) {
        ended_ = true;
      } else if (c < 128) {
        literal_.clear();
        literalLeft_ = size_t(c) + 1;
      } else {
        // Length bytes 129 to 255 announce runs of 128 down to 2.
        runLength_ = 257 - size_t(c);
      }
    }
    return !out_.Stopped();
  }
  bool Finish() override {
    // A literal that the data cut short is skipped; its bytes are read as length bytes.
    while (literalLeft_ > 0 && !ended_) {
      // The bytes are moved out first because Write refills literal_. With 5, 254, 65 the literal
      // lacks four bytes, so 254, 65 is reread as a run of three 65s. Rereading may leave another
      // cut literal, but each round uses up at least one byte as a length, so the loop ends.
      const std::vector<uint8_t> cut = std::move(literal_);
      literal_.clear();
      literalLeft_ = 0;
      if (!Write(cut)) return false;
    }
    return out_.Flush();
  }
  TDecodeOutput& Output() { return out_; }

 private:
  TDecodeOutput out_;
  std::vector<uint8_t> literal_;  // the bytes of a literal so far
  size_t literalLeft_ = 0;        // bytes of the literal still to come
  size_t runLength_ = 0;          // a run's length, while its byte is awaited
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<TPieceDecoder> RunLengthPieces(TPieceSink next, size_t maxOutput) {
  return std::make_unique<TRunLengthPieces>(std::move(next), maxOutput);
}

std::vector<uint8_t> RunLengthDecode(std::span<const uint8_t> source, size_t maxOutput) {
  TRunLengthPieces decoder({}, maxOutput);
  decoder.Output().Reserve(source.size() * 2);
  return DecodeWhole(decoder, source);
}
