/*
 * Converts between the bytes of a CFF DICT and a list of entries, each an operator with the
 * operands that precede it. Loading collects operands on a stack until an operator byte turns them
 * into an entry; saving writes each entry's operands and then its operator. Operands are doubles
 * throughout, and the writer picks the shortest integer form or a real from the value alone.
 * CffDictOperandSize repeats that choice without writing, so it and CffWriteDictOperand have to
 * change together.
 */
#include "Libraries/Font/CffDict.h"

#include <cmath>

namespace {

// Infinity also passes this test, so callers check the magnitude as well before casting to an
// integer.
bool IsIntegral(double value) {
  return std::trunc(value) == value;
}

// A real operand: nibbles until the first 0xF nibble (both nibbles of that byte are processed).
double ReadReal(TSfntReader& reader, uint32_t& consumed, uint32_t dataLength) {
  // Digits gather in integer and fraction, with scale counting the fraction's decimal places. The
  // nibbles E 2 A 2 5 F give integer 2, fraction 25 and scale 100, hence -2.25.
  double integer = 0, fraction = 0, scale = 1;
  int32_t exponent = 0;
  bool negative = false, negativeExponent = false;
  enum { kInteger, kFraction, kExponent } part = kInteger;
  bool done = false;
  while (!done && consumed < dataLength && reader.Remaining() > 0) {
    const uint8_t b = reader.U8();
    ++consumed;
    for (const uint8_t nibble : {uint8_t(b >> 4), uint8_t(b & 0x0F)}) {
      if (nibble <= 9) {
        if (part == kInteger) {
          integer = integer * 10 + nibble;
        } else if (part == kFraction) {
          scale *= 10;
          fraction = fraction * 10 + nibble;
        } else if (exponent < 10000) {
          exponent = exponent * 10 + nibble;
        }
      } else if (nibble == 0xA) {
        part = kFraction;
      } else if (nibble == 0xB || nibble == 0xC) {
        part = kExponent;
        negativeExponent = nibble == 0xC;
      } else if (nibble == 0xE) {
        negative = true;
      } else if (nibble == 0xF) {
        done = true;
      }
    }
  }
  double value = (integer + fraction / scale) * std::pow(10.0, negativeExponent ? -exponent : exponent);
  return negative ? -value : value;
}

}  // namespace

// Each stored number is the difference from the value before it: 10, 5, -3 becomes 10, 15, 12.
// SetDelta1Entry does the reverse.
void TCffDelta::LoadDeltaValuesFromArray(const std::vector<double>& deltas) {
  values_.clear();
  double sum = 0;
  for (const double d : deltas)
    values_.push_back(sum += d);
}

int32_t TCffDictEntry::IntOperand(int32_t i) const {
  const double v = RealOperand(i);
  // Clamps before the cast, which is undefined for values outside the int range. The negated test
  // also catches NaN, which ends up as INT32_MIN.
  if (!(v > -2147483648.0 && v < 2147483648.0)) return v > 0 ? INT32_MAX : INT32_MIN;
  return int32_t(std::trunc(v));
}

void TCffDictEntry::SetString1Entry(uint16_t op, const std::string& value) {
  std::vector<double> operands;
  // One operand per byte; the cast to uint8_t keeps bytes above 127 from turning negative.
  for (const char c : value)
    operands.push_back(double(uint8_t(c)));
  Set(op, std::move(operands));
}

void TCffDictEntry::SetDelta1Entry(uint16_t op, const TCffDelta& value) {
  std::vector<double> operands;
  double previous = 0;
  for (const double v : value.Values()) {
    operands.push_back(v - previous);
    previous = v;
  }
  Set(op, std::move(operands));
}

TCffDictEntry& TCffDictData::AddEntry(uint16_t op, std::vector<double> operands) {
  entries_.emplace_back();
  entries_.back().Set(op, std::move(operands));
  return entries_.back();
}

bool TCffDictData::LoadFromStream(TSfntReader& reader, uint32_t dataLength) {
  entries_.clear();
  dictDataSize_ = dataLength;
  std::vector<double> stack;
  uint32_t consumed = 0;
  // A DICT that runs past the data ends where the data ends.
  while (consumed < dataLength && reader.Remaining() > 0) {
    const uint8_t b0 = reader.U8();
    ++consumed;
    double value = 0;
    if (b0 <= 21) {
      uint16_t op = b0;
      // 12 is an escape: the operator is identified by the byte that follows.
      if (b0 == 12) {
        op = CffEscaped(reader.U8());
        ++consumed;
      }
      AddEntry(op, std::move(stack));
      // A moved-from vector has no guaranteed content, so it is emptied explicitly for the next
      // operator.
      stack.clear();
      continue;
    } else if (b0 == 28) {
      value = reader.I16();
      consumed += 2;
    } else if (b0 == 29) {
      value = reader.I32();
      consumed += 4;
    } else if (b0 >= 32 && b0 <= 246) {
      value = int32_t(b0) - 139;
    } else if (b0 >= 247 && b0 <= 250) {
      // Covers 108 to 1131: bytes 250, 255 give 3 * 256 + 255 + 108. The next branch mirrors this
      // for -108 to -1131.
      value = (int32_t(b0) - 247) * 256 + reader.U8() + 108;
      ++consumed;
    } else if (b0 >= 251 && b0 <= 254) {
      value = -(int32_t(b0) - 251) * 256 - reader.U8() - 108;
      ++consumed;
    } else if (b0 == 30) {
      // ReadReal advances consumed itself, as a real has no fixed length.
      value = ReadReal(reader, consumed, dataLength);
    } else {
      continue;  // 22..27, 31 and 255 are reserved
    }
    // The CFF limit: further operands before one operator are dropped.
    if (stack.size() < size_t(kCffMaxOperands)) stack.push_back(value);
  }
  // Operands still on the stack with no operator after them are discarded.
  return true;
}

std::vector<uint8_t> CffEncodeReal(double x) {
  // A real has no form for infinity or NaN (a number read as 1E999 is infinite): such a value is
  // written as 0, never as the digits of "inf".
  if (!std::isfinite(x)) x = 0;
  std::vector<uint8_t> nibbles;
  if (x < 0) {
    nibbles.push_back(0xE);
    x = -x;
  }
  double integer = std::trunc(x);
  double f = x - integer;
  std::string digits;
  if (integer > 0) {
    // Large enough for the largest double, which has 309 digits before the point.
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", integer);
    digits = text;
  }
  for (const char c : digits)
    nibbles.push_back(uint8_t(c - '0'));
  // Zero needs one explicit digit, while a pure fraction has no leading 0: -0.5 becomes E A 5 F,
  // the bytes EA 5F.
  if (digits.empty() && !(f > 0)) nibbles.push_back(0);
  if (f > 0) nibbles.push_back(0xA);
  // Writes up to ten decimals and stops early once the remainder is within 1e-10 of 0 or 1, where
  // further digits would only be rounding noise.
  for (int written = 0; f > 1e-10 && 1 - f > 1e-10 && written < 10; ++written) {
    // The small addition lets a product just under a whole digit, such as 2.9999999, count as 3;
    // the minimum keeps the result a single digit.
    const int d = std::min(9, int(std::trunc(f * 10 + 1e-6)));
    nibbles.push_back(uint8_t(d));
    f = f * 10 - d;
  }
  nibbles.push_back(0xF);
  // A real fills whole bytes, so an odd number of nibbles is padded with a second 0xF.
  if (nibbles.size() % 2) nibbles.push_back(0xF);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < nibbles.size(); i += 2)
    bytes.push_back(uint8_t(nibbles[i] << 4 | nibbles[i + 1]));
  return bytes;
}

void CffWriteDictOperand(TSfntWriter& writer, double value) {
  // The magnitude test keeps the cast below within range and sends infinities to the real form.
  if (!IsIntegral(value) || std::fabs(value) > 2147483647.0) {
    writer.U8(30);
    writer.Bytes(CffEncodeReal(value));
    return;
  }
  const int32_t v = int32_t(value);
  if (CffWriteShortInteger(writer, v)) return;
  if (v >= -32768 && v <= 32767) {
    writer.U8(28);
    writer.I16(v);
  } else {
    writer.U8(29);
    writer.U32(uint32_t(v));
  }
}

// Writes nothing and returns false outside -1131..1131, so the caller can go on to a longer form.
// 500 becomes 248, 136, since 500 - 108 = 392 = 256 + 136.
bool CffWriteShortInteger(TSfntWriter& writer, int32_t v) {
  if (v >= -107 && v <= 107) {
    writer.U8(uint32_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    writer.U8(uint32_t(247 + (v - 108) / 256));
    writer.U8(uint32_t((v - 108) % 256));
  } else if (v >= -1131 && v <= -108) {
    writer.U8(uint32_t(251 + (-v - 108) / 256));
    writer.U8(uint32_t((-v - 108) % 256));
  } else {
    return false;
  }
  return true;
}

uint32_t CffDictOperandSize(double value) {
  if (!IsIntegral(value) || std::fabs(value) > 2147483647.0) return 1 + uint32_t(CffEncodeReal(value).size());
  const int32_t v = int32_t(value);
  if (v >= -107 && v <= 107) return 1;
  if (v >= -1131 && v <= 1131) return 2;
  if (v >= -32768 && v <= 32767) return 3;
  return 5;
}

void TCffDictData::SaveToStream(TSfntWriter& writer) const {
  for (const TCffDictEntry& entry : entries_) {
    for (const double operand : entry.Operands)
      CffWriteDictOperand(writer, operand);
    // An escaped operator carries 12 in its high byte, which goes out first; the low byte follows
    // for every operator.
    if (entry.wOperator >> 8 == 12) writer.U8(12);
    writer.U8(entry.wOperator & 0xFF);
  }
}

// Also stores the result, replacing the length recorded when the DICT was loaded.
uint32_t TCffDictData::ComputeDictSize() {
  uint32_t size = 0;
  for (const TCffDictEntry& entry : entries_) {
    size += entry.wOperator >> 8 == 12 ? 2 : 1;
    for (const double operand : entry.Operands)
      size += CffDictOperandSize(operand);
  }
  return dictDataSize_ = size;
}
