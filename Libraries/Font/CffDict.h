// DICT data of a CFF font set: entries of an operator with the numbers before it, the parsing of
// DICT bytes, the shortest encoding of numbers when they are written back, and the delta arrays of
// blue zones and stem snaps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Font/ArrayTypes.h"
#include "Libraries/Font/SfntIO.h"

// An escaped operator 12 x is held as 3072 + x.
constexpr uint16_t CffEscaped(uint8_t x) {
  return uint16_t(12 * 256 + x);
}
constexpr int32_t kCffMaxOperands = 48;

// Absolute values of a delta-coded array.
class TCffDelta {
 public:
  void Clear() { values_.clear(); }
  void Assign(const TCffDelta& other) { values_ = other.values_; }
  void LoadFromArray(const TRealArray& values) { values_ = values.Items(); }
  void LoadFromValues(const std::vector<double>& values) { values_ = values; }
  // Takes delta-coded values and stores their running sums.
  void LoadDeltaValuesFromArray(const std::vector<double>& deltas);
  int32_t Count() const { return int32_t(values_.size()); }
  double Items(int32_t i) const { return values_.at(size_t(i)); }
  const std::vector<double>& Values() const { return values_; }
  void Truncate(size_t count) { values_.resize(std::min(count, values_.size())); }

 private:
  std::vector<double> values_;
};

class TCffDictEntry {
 public:
  uint16_t wOperator = 0;
  std::vector<double> Operands;

  int32_t OperandCount() const { return int32_t(Operands.size()); }
  // Operand i truncated toward zero; 0 for an operand that is not there.
  int32_t IntOperand(int32_t i) const;
  double RealOperand(int32_t i) const { return i >= 0 && i < OperandCount() ? Operands[size_t(i)] : 0.0; }
  bool BoolOperand(int32_t i) const { return RealOperand(i) == 1.0; }

  void SetInt1Entry(uint16_t op, int32_t value) { Set(op, {double(value)}); }
  void SetReal1Entry(uint16_t op, double value) { Set(op, {value}); }
  void SetBool1Entry(uint16_t op, bool value) { Set(op, {value ? 1.0 : 0.0}); }
  // One operand per character code.
  void SetString1Entry(uint16_t op, const std::string& value);
  // Value 0, then each value minus the one before.
  void SetDelta1Entry(uint16_t op, const TCffDelta& value);
  void Set(uint16_t op, std::vector<double> operands) {
    wOperator = op;
    Operands = std::move(operands);
  }
};

class TCffDictData {
 public:
  virtual ~TCffDictData() = default;
  void Clear() { entries_.clear(); }
  // Parses dataLength bytes from the reader's position (at most those that exist).
  bool LoadFromStream(TSfntReader& reader, uint32_t dataLength);
  void SaveToStream(TSfntWriter& writer) const;
  // The bytes SaveToStream writes for the current entries; also kept as the DICT's size.
  uint32_t ComputeDictSize();
  uint32_t DictDataSize() const { return dictDataSize_; }
  const std::vector<TCffDictEntry>& Entries() const { return entries_; }
  TCffDictEntry& AddEntry(uint16_t op, std::vector<double> operands);

 protected:
  uint32_t dictDataSize_ = 0;
  std::vector<TCffDictEntry> entries_;
};

// The nibble bytes of a real operand, without the leading 30.
std::vector<uint8_t> CffEncodeReal(double x);
// Appends one DICT operand in its shortest form.
void CffWriteDictOperand(TSfntWriter& writer, double value);
uint32_t CffDictOperandSize(double value);
// The one- and two-byte integer forms that DICTs and charstrings share (-1131..1131); false for a
// value outside them, which writes nothing.
bool CffWriteShortInteger(TSfntWriter& writer, int32_t v);
