// One Type 2 charstring read into a tree of operators: the glyph's advance width, whether it draws
// nothing, and the re-encoding that drops the obsolete dotsection operator. The reader validates as
// it goes: operator order through a parse state, operand counts, subroutine calls (nesting at most
// 10 deep, a budget on the bytes read through calls), stem hints that size the hint masks. It never
// draws and refuses the arithmetic operators.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Common/EnumSet.h"
#include "Libraries/Font/ArrayTypes.h"
#include "Libraries/Font/CharstringBudget.h"

enum TType2NodeType : uint8_t { ntOperator, ntArgument };
enum TCharStringParseState : uint8_t {
  cs_width,
  cs_hstem,
  cs_hstemhm,
  cs_vstem,
  cs_vstemhm,
  cs_cntrmask,
  cs_hintmask,
  cs_path,
  cs_endchar
};
enum TType2CharstringRepairOption : uint8_t { t2cro_RemoveDotSection, t2cro_InvalidHstem, t2cro_Width };
using TType2CharstringRepairOptions = TSet<TType2CharstringRepairOption>;

// The kinds of operator nodes.
enum TType2OpKind : uint8_t { okPlain, okPath, okHint, okSubr, okMask };

class TType2OpList;

// A number (ntArgument) or an operator (ntOperator) with its arguments in stack order.
class TType2Node {
 public:
  TType2NodeType NodeType = ntArgument;
  // A number: its value, and whether it came from an integer encoding (not 16.16 fixed).
  double Value = 0;
  bool IsIntVal = true;
  // An operator: the code (3072 + x for 12 x), its kind, its arguments; a subroutine call holds the
  // operators parsed from the subroutine; a mask operator its mask bytes.
  uint16_t Operator = 0;
  TType2OpKind Kind = okPlain;
  std::vector<std::unique_ptr<TType2Node>> Args;
  std::unique_ptr<TType2OpList> Subr;
  int32_t SubrNum = 0;
  std::vector<uint8_t> MaskValues;

  // A number truncated toward zero; 0 for an operator.
  int32_t IntValue() const;
};

class TType2OpList {
 public:
  int32_t Count() const { return int32_t(nodes_.size()); }
  const TType2Node& GetOperator(int32_t i) const { return *nodes_.at(size_t(i)); }
  void AddOp(std::unique_ptr<TType2Node> node) { nodes_.push_back(std::move(node)); }
  void Clear() { nodes_.clear(); }

 private:
  std::vector<std::unique_ptr<TType2Node>> nodes_;
};

class TType2Charstring {
 public:
  static constexpr int32_t kMaxStack = 48;
  static constexpr int32_t kMaxSubrNesting = 10;
  static constexpr int32_t kMaxStemHints = 96;
  static constexpr size_t kMaxCharstringSize = 0xFFFF;
  static constexpr int32_t kMaxSubrs = 65536;

  void Clear();
  // Parses the charstring; true when all of it parsed and ended in endchar. Missing subroutine
  // arrays make it false at once.
  bool LoadFromStream(std::span<const uint8_t> charstring, int32_t defaultWidth, int32_t nominalWidth,
                      const TStreamArray* localSubrs, const TStreamArray* globalSubrs);
  // Loads with dotsection removal; when one was dropped, re-encodes and replaces the charstring's
  // bytes. False when the charstring does not load or cannot be re-encoded (then it is unchanged).
  bool RepairCharstring(TMemoryStream& charstring, int32_t defaultWidth, int32_t nominalWidth,
                        const TStreamArray* localSubrs, const TStreamArray* globalSubrs);
  // Only stems and a final endchar without arguments.
  bool IsSpaceCharacter() const;

  int32_t Width() const { return width_; }
  const TType2OpList& Operators() const { return ops_; }
  TType2CharstringRepairOptions RepairOptions;
  // Bytes the last load read through all its subroutine calls; a load that would read more than
  // WorkBudget fails, which ends charstrings whose calls multiply.
  size_t ParsedBytes() const { return parsed_; }
  size_t WorkBudget = kCharstringWorkBudget;
  bool NeedsRepair() const { return needsRepair_; }
  // The operator list written back as a charstring; false when it cannot be.
  bool Encode(std::vector<uint8_t>& out);

 private:
  bool Parse(std::span<const uint8_t> data, TType2OpList& target);
  bool Number(std::span<const uint8_t> data, size_t& pos, uint8_t b0);
  bool Operator(uint16_t op, std::span<const uint8_t> data, size_t& pos, TType2OpList& target);
  bool CallSubr(bool global, TType2OpList& target);
  bool Push(std::unique_ptr<TType2Node> node);
  void TakeWidth();
  std::unique_ptr<TType2Node> MakeOp(uint16_t op, TType2OpKind kind);

  TType2OpList ops_;
  int32_t width_ = 0;
  TCharStringParseState state_ = cs_width;
  int32_t bias_ = 0, gbias_ = 0;
  int32_t numHints_ = 0;
  int32_t defaultWidth_ = 0, nominalWidth_ = 0;
  const TStreamArray* localSubrs_ = nullptr;
  const TStreamArray* globalSubrs_ = nullptr;
  std::vector<std::unique_ptr<TType2Node>> stack_;
  int32_t subrNesting_ = 0;
  size_t parsed_ = 0;
  bool hasWidthEntry_ = false;
  double widthOperand_ = 0;
  bool needsRepair_ = false;
};
